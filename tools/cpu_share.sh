#!/usr/bin/env bash
# What the program costs while it runs as a user runs it: its CPU time over a window of SECONDS
# (user plus system time from /proc, so other load on the machine slows it but does not bill it),
# as a share of one core, and its resident memory at the end. Cases:
#   demo     --demo, its window on a virtual display (Xvfb)
#   board    against the real firmware streaming in avrboard (simulated Mega, real-time pace), the
#            settings the program sends on connecting, then its autoset of the default signals
#   board30k the same with --fa3: two channels at 15 kS/s each, the board's 30 kS/s limit, no autoset
#   roll     against the streaming firmware: after the autoset, four channels rolling at 1 s/div
#            (set over the remote control, a free port on loopback)
#
# Usage: [CASES="demo board board30k roll"] tools/cpu_share.sh [BUILD_DIR] [SECONDS]
# The board cases need root: the simulated board and the program run in a /dev of their own
# (tools/private_dev.sh), so neither meets another simulated board on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-30}
warmup=${WARMUP:-10}
cases=${CASES:-demo board board30k roll}
program=$build/src/app/tavrel
avrboard=$build/tools/avrboard/avrboard
tck=$(getconf CLK_TCK)

[ -x "$program" ] || { echo "build $program first" >&2; exit 2; }

ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# Measures one running program: waits out the warm-up, then bills its ticks over the window.
# Prints "share% rss_kB cpu_s", and the simulator's share when one is given.
measure() {
  local pid=$1 sim=${2:-}
  sleep "$warmup"
  kill -0 "$pid" || { echo "the program ended during the warm-up" >&2; return 1; }
  local t0 s0=0 t1 s1=0
  t0=$(ticks "$pid")
  [ -n "$sim" ] && s0=$(ticks "$sim")
  sleep "$seconds"
  t1=$(ticks "$pid")
  [ -n "$sim" ] && s1=$(ticks "$sim")
  awk -v d=$((t1 - t0)) -v s=$((s1 - s0)) -v tck="$tck" -v secs="$seconds" -v rss="$(rss "$pid")" -v sim="$sim" \
    'BEGIN {printf "%5.1f %% of a core (%.2f s CPU in %d s), RSS %d kB", 100 * d / tck / secs, d / tck, secs, rss;
            if (sim != "") printf "; avrboard %.0f %%", 100 * s / tck / secs; printf "\n"}'
}

out=$(mktemp -d /tmp/tavrel-cpu-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A virtual display of the program's own; -displayfd names a free display number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$out/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 300); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$out/display")"
unset QT_QPA_PLATFORM

run_case() {
  local name=$1
  local home="$out/$name"
  mkdir -p "$home/config" "$home/run"
  chmod 700 "$home/run"
  local env=(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" DISPLAY="$DISPLAY")
  case $name in
    demo)
      "${env[@]}" "$program" --demo >"$home/app.out" 2>&1 &
      local app=$!
      pids+=($app)
      echo "demo:     $(measure $app)"
      kill $app
      ;;
    board | board30k | roll)
      [ -x "$avrboard" ] || { echo "$name: build $avrboard first" >&2; return; }
      [ "$(id -u)" -eq 0 ] || { echo "$name: needs root for its own /dev" >&2; return; }
      local flags=()
      [ "$name" = board30k ] && flags=(--fa3)
      local port=$((20000 + RANDOM % 20000))
      [ "$name" = roll ] && flags=(--remote=$port)
      # The namespace's shell starts both and reports; the program finds the board at /dev/ttyACM0.
      tools/private_dev.sh bash -c '
        "$1" --link /dev/ttyACM0 --quiet &
        sim=$!
        sleep 1
        shift
        "$@" &
        app=$!
        echo "$app $sim" >"'"$home"'/pids"
        wait $app' _ "$avrboard" "${env[@]}" "$program" "${flags[@]}" >"$home/app.out" 2>&1 &
      local ns=$!
      pids+=($ns)
      for _ in $(seq 300); do [ -s "$home/pids" ] && break; sleep 0.1; done
      local app sim
      read -r app sim <"$home/pids"
      pids+=($app $sim)
      if [ "$name" = roll ]; then
        # The autoset after connecting is over within a few seconds; the warm-up covers the rest.
        sleep 5
        exec 5<>"/dev/tcp/127.0.0.1/$port"
        printf ':CHAN3:DISP ON;:CHAN4:DISP ON;:TIM:SCAL 1\n' >&5
        exec 5>&-
      fi
      printf '%-9s %s\n' "$name:" "$(measure "$app" "$sim")"
      kill "$app" "$sim" 2>/dev/null || true
      wait "$ns" 2>/dev/null || true
      ;;
    *) echo "unknown case $name" >&2 ;;
  esac
}

echo "CPU time of the program over $seconds s after ${warmup} s of warm-up, as a share of one core ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
for c in $cases; do run_case "$c"; done
rm -rf "$out"
