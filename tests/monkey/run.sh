#!/usr/bin/env bash
# make monkey: the window on a virtual X display of its own (Xvfb), driven at
# random for MINUTES minutes (SECONDS when given) under the sanitizers of the
# binary given. Fails on a crash, a sanitizer report or a window that stops
# answering for 5 s, and then prints the seed and the last actions; the whole
# sequence stays in the log named, and replays with --replay.
set -u
binary=$1
minutes=${2:-1}
seed=${3:-}
seconds=${MONKEY_SECONDS:-$(( minutes * 60 ))}
[ -n "$seed" ] || seed=$(( $(date +%s%N) % 1000000007 ))
command -v Xvfb >/dev/null 2>&1 || { echo "make monkey: Xvfb is missing (scripts/install-deps installs it)"; exit 1; }
log="$(cd "$(dirname "$binary")" && pwd)/monkey-$seed.log"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "make monkey: ${seconds} s, seed $seed (log: $log)"
"$(dirname "$0")/../support/with_xvfb.sh" "$binary" --seconds "$seconds" --seed "$seed" --log "$log"
status=$?
if [ "$status" -ne 0 ]; then
  echo "make monkey: FAILED with status $status; seed $seed; the last actions:"
  tail -n 40 "$log" | sed 's/^/  /'
  echo "make monkey: replay with: $binary --replay $log   (or: make monkey SEED=$seed MINUTES=$minutes)"
  exit 1
fi
rm -f "$log"
