#!/usr/bin/env bash
# Sets up, builds and opens Tavrel on its demo instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "No display found. Run it under a virtual one:  xvfb-run -a bash scripts/run.sh" >&2
  echo "(or set QT_QPA_PLATFORM=offscreen to run without showing anything)" >&2
  exit 1
fi
exec ./build/src/app/tavrel --demo "$@"
