#!/usr/bin/env bash
# Fails when a C or C++ source the format check covers differs from what clang-format makes of it
# (.clang-format at the top, firmware/.clang-format for the firmware). It covers every source
# under src, tests, tools, bench, fuzz and firmware except those listed in
# tools/format_pending.txt, files written before the check that are formatted when next worked
# on (and then taken off the list).
#
# Usage: tools/check_format.sh            (from anywhere in the checkout; needs clang-format and git)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check_format: clang-format is missing" >&2; exit 2; }
pending=tools/format_pending.txt
mapfile -t files < <(git ls-files -- 'src/*' 'tests/*' 'tools/*' 'bench/*' 'fuzz/*' 'firmware/*' |
  grep -E '\.(c|h|cpp|hpp)$' | grep -vxF -f <(grep -v '^#' "$pending" | sed '/^$/d') || true)
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  clang-format --dry-run -Werror "$f" 2>/dev/null || { echo "not formatted: $f (clang-format -i $f)"; bad=1; }
done
[ "$bad" -eq 0 ] && echo "check_format: ${#files[@]} files formatted"
exit "$bad"
