#!/usr/bin/env bash
# Compares two folders of capture-screens.mjs pictures file by file and prints
# ImageMagick's absolute-error count (pixels that differ) for each.
#   tests/e2e/compare-screens.sh DIR_A DIR_B
set -uo pipefail
a=$1
b=$2
status=0
for f in "$a"/*.png; do
  name=$(basename "$f")
  if [ ! -f "$b/$name" ]; then
    echo "$name: missing in $b"
    status=1
    continue
  fi
  # compare writes the figure on standard error and exits 1 when the
  # pictures differ, 2 on a real error.
  ae=$(compare -metric AE "$f" "$b/$name" null: 2>&1)
  [ $? -gt 1 ] && status=1
  echo "$name: $ae"
done
exit $status
