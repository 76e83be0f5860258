#!/usr/bin/env bash
# Fails when a source the format check covers differs from what clang-format makes of it
# (.clang-format at the top, firmware/.clang-format for the firmware). It covers the files listed
# in tools/format_checked.txt; a file joins the list once it is formatted (clang-format -i), so
# work in flight on other branches is not failed for files it did not format.
#
# Usage: tools/check_format.sh [--list]   (--list: print the sources that would pass now)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check_format: clang-format is missing" >&2; exit 2; }
if [ "${1:-}" = "--list" ]; then
  git ls-files -- 'src/*' 'tests/*' 'tools/*' 'bench/*' 'fuzz/*' 'firmware/*' | grep -E '\.(c|h|cpp|hpp)$' |
    while read -r f; do clang-format --dry-run -Werror "$f" 2>/dev/null && echo "$f"; done
  exit 0
fi
bad=0
n=0
while read -r f; do
  case $f in '' | '#'*) continue ;; esac
  n=$((n + 1))
  if [ ! -f "$f" ]; then
    echo "listed but missing: $f (take it off tools/format_checked.txt)"
    bad=1
  elif ! clang-format --dry-run -Werror "$f" 2>/dev/null; then
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
  fi
done <tools/format_checked.txt
[ "$bad" -eq 0 ] && echo "check_format: $n files formatted"
exit "$bad"
