#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: Xvfb picks a free display
# number itself (-displayfd), so runs beside other X servers never collide.
# Exit status 77 when Xvfb is missing; otherwise the command's.
set -u
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed (scripts/install-deps installs it)"; exit 77; }
scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 200); do
  [ -s "$scratch/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "Xvfb did not start:"; cat "$scratch/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$scratch/display")"
export QT_QPA_PLATFORM=xcb
"$@"
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  kill -0 "$server" 2>/dev/null || echo "(the X server $DISPLAY had ended)"
  [ -s "$scratch/xvfb.log" ] && { echo "X server log:"; tail -n 20 "$scratch/xvfb.log"; }
fi
exit "$status"
