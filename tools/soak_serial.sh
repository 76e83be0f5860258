#!/usr/bin/env bash
# Soak run of the serial link against a simulated board: the real program streams from a board on
# /dev/ttyACM0 that is unplugged every minute and plugged back in 2 s later. With SIM=boardsim (the
# default) the board corrupts 1 % of its packets and adds line noise before 1 %; with
# SIM=avrboard it is the real firmware in simavr. Samples the program's memory, open descriptors
# and the link thread's CPU time, then checks that the program survived and that every replug was
# followed by a reconnection with the whole configuration. Both run in a /dev of their own
# (tools/private_dev.sh), so the program meets no other board and no other program meets this one.
#
# Usage: [SIM=boardsim|avrboard] [UNPLUG_EVERY=60] tools/soak_serial.sh [BUILD_DIR] [SECONDS]   (root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
duration=${2:-660}
program=$build/src/app/tavrel
case ${SIM:=boardsim} in
  boardsim) sim=$build/tools/boardsim/boardsim ;;
  avrboard) sim=$build/tools/avrboard/avrboard ;;
  *) echo "SIM is boardsim or avrboard" >&2; exit 2 ;;
esac
[ -x "$program" ] && [ -x "$sim" ] || { echo "build $program and $sim first" >&2; exit 2; }
[ "${TAVREL_PRIVATE_DEV:-}" = 1 ] || exec tools/private_dev.sh tools/soak_serial.sh "$@"

dev=/dev/ttyACM0
out=$(mktemp -d /tmp/tavrel-soak-XXXXXX)
mkdir -p "$out/config/Tavrel" "$out/run"
chmod 700 "$out/run"
printf '[General]\nlastPort=%s\n' "$dev" >"$out/config/Tavrel/Tavrel.conf"

faults=()
[ "$SIM" = boardsim ] && faults=(--banner-on-open 0.2 --corrupt 1 --noise 1)
"$sim" --link "$dev" --log "$out/sim.log" --quiet "${faults[@]}" \
  --unplug-after "${UNPLUG_EVERY:-60}" --replug-after 2 --cycles 0 --seed 7 &
sim_pid=$!
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ -L "$dev" ]; then rm -f "$dev"; fi
}
trap cleanup EXIT
for _ in $(seq 50); do [ -L "$dev" ] && break; sleep 0.1; done
[ -L "$dev" ] || { echo "the simulated board did not start" >&2; exit 1; }

QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$out/config" HOME="$out" XDG_RUNTIME_DIR="$out/run" \
  "$program" >"$out/app.out" 2>&1 &
app_pid=$!

link_ticks() {
  for t in /proc/"$app_pid"/task/*; do
    if [ "$(cat "$t/comm" 2>/dev/null)" = "Tavrel serial" ]; then
      # utime and stime are fields 14 and 15; the name in parentheses has a blank in it.
      sed 's/^.*) //' "$t/stat" | awk '{print $12 + $13}'
      return
    fi
  done
  echo 0
}

# settled: the board has been plugged in for 10 s and more (the simulator's log names each plug and
# unplug as it happens), so the program shows the connected screen again.
echo "seconds,rss_kb,fds,link_ticks,process_ticks,settled" >"$out/samples.csv"
plugs=0
plugged_at=0
start=$(date +%s)
while [ $(($(date +%s) - start)) -lt "$duration" ]; do
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended" >&2; break; }
  rss=$(awk '/^VmRSS/ {print $2}' /proc/"$app_pid"/status)
  fds=$(ls /proc/"$app_pid"/fd | wc -l)
  proc=$(sed 's/^.*) //' /proc/"$app_pid"/stat | awk '{print $12 + $13}')
  now=$(($(date +%s) - start))
  events=$(grep -E '^# (plugged in|unplugged)' "$out/sim.log" || true)
  n=$(grep -c '^# plugged in' <<<"$events" || true)
  [ "$n" != "$plugs" ] && plugs=$n && plugged_at=$now
  settled=0
  [ "$(tail -n 1 <<<"$events")" != "# unplugged" ] && [ $((now - plugged_at)) -ge 10 ] && settled=1
  echo "$now,$rss,$fds,$(link_ticks),$proc,$settled" >>"$out/samples.csv"
  sleep 5
done

alive=no
kill -0 "$app_pid" 2>/dev/null && alive=yes
unplugs=$(grep -c '^# unplugged' "$out/sim.log" || true)
opens=$(grep -c '^# port opened' "$out/sim.log" || true)
# Every open must be followed by the whole configuration, "MODE S" first.
configs=$(awk '/^# port opened/ {want=1; next} want && !/^#/ {if ($0 == "MODE S") c++; want=0} END {print c+0}' "$out/sim.log")
{
  echo "output folder: $out"
  echo "board: $SIM; duration: $duration s; program alive at the end: $alive"
  echo "unplugs: $unplugs; port opens (reconnections + first): $opens; configurations sent after an open: $configs"
  # The first minute's RSS: its highest sample from 30 s (the start-up is over) to 55 s (before the
  # first unplug, whose few seconds without a board take 2 to 4 MB that go back on reconnecting).
  # Without a board the plot is a few pixels taller and its images some 48 kB larger, so the end is
  # also given as the last sample with the board plugged in and settled, as in the first minute:
  # like with like.
  awk -F, 'NR == 2 {f = $2} NR > 1 && $1 >= 30 && $1 <= 55 && $2 > m {m = $2} NR > 1 {if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2; l = $2; fd = $3; lt = $4; pt = $5; s = $1}
           NR > 1 && $1 > 55 && $6 == 1 {lc = $2; lcs = $1}
           END {printf "RSS kB: first %d, at the first minute %d, min %d, max %d, last %d (%+d since the first minute); open fds at the end %d\n", f, m, min, max, l, l - m, fd;
                printf "RSS kB with the board plugged in and settled: last %d at %d s (%+d since the first minute)\n", lc, lcs, lc - m;
                printf "CPU over %d s: link thread %d ticks, whole program %d ticks\n", s, lt, pt}' "$out/samples.csv"
} | tee "$out/summary.txt"
[ "$alive" = yes ] || exit 1
# The run may end while the board is unplugged: then there are as many opens as unplugs.
{ [ "$opens" -eq $((unplugs + 1)) ] || [ "$opens" -eq "$unplugs" ]; } && [ "$configs" -eq "$opens" ]
