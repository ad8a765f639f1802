#!/bin/sh
# The window tests that need a real X server (focus, grabs and popups of the
# X server, real input through XTEST), on a virtual display of their own.
# Skipped (77) where Xvfb is missing.
runner=$1
HALVEX_GUI_TEST_CLASSES=${HALVEX_GUI_TEST_CLASSES:-DialogKeysTest} \
  exec "$(dirname "$0")/../support/with_xvfb.sh" "$runner"
