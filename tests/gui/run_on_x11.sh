#!/bin/sh
# The window tests that need a real X server (focus, grabs and popups of the
# X server, real input through XTEST), on a virtual display of their own.
# Skipped (77) where Xvfb is missing.
runner=$1
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is not installed: skipped"; exit 77; }
HALVEX_GUI_TEST_CLASSES=${HALVEX_GUI_TEST_CLASSES:-DialogKeysTest} QT_QPA_PLATFORM=xcb \
  exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$runner"
