#!/bin/sh
# Replays every action sequence the monkey once failed on (tests/monkey/regressions/*.actions):
# each must run to its end without a crash, a sanitizer report or a hang.
binary=$1
folder=$2
found=0
failed=0
for sequence in "$folder"/*.actions; do
  [ -e "$sequence" ] || continue
  found=1
  if ! "$binary" --replay "$sequence"; then
    echo "monkey replay failed: $sequence"
    failed=1
  fi
done
[ "$found" -eq 1 ] || { echo "no recorded sequences"; exit 77; }
exit "$failed"
