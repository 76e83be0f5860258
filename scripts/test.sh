#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build, the self-test, then the core tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

./build/src/app/tavrel --selftest

# ctest names a skipped test but not why; GoogleTest wrote the reason into the test log.
skip_reasons() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk '/: Skipped$/ {grab = 1; reason = ""; next}
       grab && /^\[  SKIPPED \]/ {printf "skipped: %s: %s\n", $4, reason; grab = 0; next}
       grab && NF {reason = reason (reason == "" ? "" : " ") $0}' "$log"
}

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build-asan -G Ninja -DTAVREL_SANITIZE=ON -DTAVREL_GUI=OFF -DTAVREL_BENCH=OFF \
      -DTAVREL_WERROR=$werror -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan
(cd build-asan && ctest --output-on-failure -j2)
skip_reasons build-asan

(cd build && ctest --output-on-failure -j2)
skip_reasons build
