#!/bin/sh
# The GIMP plug-in against the command line: GIMP in batch mode
# (gimp-console-2.10) with a private profile in WORK (the plug-in, Script-Fu
# and the PNG plug-in registered there, one GIMP palette of its own) runs
# tests/gimp/dither_cases.scm, which calls plug-in-halvex-dither on samples:
# whole layers (RGB, RGBA, grey), a rectangular selection, an indexed image
# with its colormap, a GIMP palette. compare.py checks every result against
# `halvex dither` on the pixels GIMP held; refused settings must fail with the
# command line's message. Exit 77 (skipped) without gimp-console-2.10.
# Usage: gimp_test.sh WORK PLUGIN HALVEX SOURCE_DIR GIMP_LIB_DIR GIMP_DATA_DIR PYTHON
set -eu
work=$1 plugin=$2 halvex=$3 source=$(cd "$4" && pwd) gimp_lib=$5 gimp_data=$6 python=$7
command -v gimp-console-2.10 >/dev/null 2>&1 || { echo "skipped: gimp-console-2.10 not found (apt install gimp)"; exit 77; }
"$python" -c 'import numpy, PIL' 2>/dev/null || { echo "skipped: $python lacks NumPy or Pillow"; exit 77; }

rm -rf "$work"
profile="$work/profile" out="$work/out" cli="$work/cli"
mkdir -p "$profile/plug-ins/halvex-gimp" "$profile/scripts" "$profile/palettes" "$profile/empty" "$out" "$cli"
# Only the plug-ins the test needs: GIMP queries each new plug-in at start.
ln -s "$plugin" "$profile/plug-ins/halvex-gimp/halvex-gimp"
for p in script-fu file-png; do ln -s "$gimp_lib/plug-ins/$p" "$profile/plug-ins/$p"; done
for f in script-fu.init script-fu-compat.init plug-in-compat.init; do ln -s "$gimp_data/scripts/$f" "$profile/scripts/$f"; done
ln -s "$source/tests/gimp/dither_cases.scm" "$profile/scripts/halvex-dither-cases.scm"
cat >"$profile/palettes/halvex-test.gpl" <<'GPL'
GIMP Palette
Name: Halvex Test
Columns: 3
#
 17  34  51	ink
250 240 200	paper
200  40  40	red
 30 140  90	green
 40  60 200	blue
255 200   0	gold
GPL
empty="$profile/empty"
cat >"$profile/gimprc" <<RC
(plug-in-path "$profile/plug-ins")
(script-fu-path "$profile/scripts")
(palette-path "$profile/palettes")
(brush-path "$empty")
(dynamics-path "$empty")
(mypaint-brush-path "$empty")
(pattern-path "$empty")
(gradient-path "$empty")
(tool-preset-path "$empty")
(font-path "$empty")
(module-path "$empty")
(interpreter-path "$empty")
(environ-path "$empty")
(brush-path-writable "$empty")
(dynamics-path-writable "$empty")
(mypaint-brush-path-writable "$empty")
(pattern-path-writable "$empty")
(gradient-path-writable "$empty")
(tool-preset-path-writable "$empty")
(font-path-writable "$empty")
RC

export GIMP2_DIRECTORY="$profile" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
samples="$source/tests/data/samples"
log="$work/gimp.log"
status=0
gimp-console-2.10 -i -f --no-splash --stack-trace-mode never \
  -b "(halvex-dither-cases \"$out\" \"$samples\")" \
  -b "(halvex-refused-cases \"$out\")" \
  -b '(gimp-quit 0)' >"$log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$log"; echo "gimp-console-2.10 exited with $status"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The command line on the pixels GIMP held: NAME, the source's name, then
# halvex dither's options.
dither() {
  name=$1 from=$2; shift 2
  "$halvex" dither "$out/source-$from.png" -o "$cli/$name.png" "$@" || fail "halvex dither for $name"
}
dither ordered astronaut --category ordered --algorithm bayer-8x8 --palette retro/ega --contrast 60 --scale 2
dither preset astronaut-alpha --preset retro-gameboy --threshold 40
dither gimp-palette astronaut --category error-diffusion --algorithm atkinson \
  --palette-file "$profile/palettes/halvex-test.gpl"
dither oklab astronaut-alpha --category error-diffusion --algorithm jarvis-judice-ninke --palette retro/nes \
  --match oklab --linear
dither pixel-sort astronaut-alpha --category creative --algorithm pixel-sort --palette modern/sunset --threshold 30
dither selection astronaut --category error-diffusion --algorithm floyd-steinberg --palette retro/c64
if [ -f "$out/colormap-indexed.txt" ]; then
  dither indexed indexed --category ordered --algorithm bayer-4x4 --colors "$(cat "$out/colormap-indexed.txt")"
else
  fail "no colormap saved for the indexed image"
fi
dither gray camera-gray --category halftone --algorithm dot-halftone --line-scale 1.5

"$python" "$source/tests/gimp/compare.py" "$out" "$cli" || failures=$((failures + 1))

# Refused settings are GIMP errors with the command line's message, and
# leave the layer as it was.
for name in range member algorithm palette colormap; do
  said=$(cat "$out/refused-$name.txt" 2>/dev/null || echo "not run")
  if [ "$said" = "refused unchanged" ]; then echo "ok: $name: refused, layer unchanged"; else fail "$name: $said"; fi
done
# The command line's message for the same settings (after "halvex: ").
cli_message() {
  "$halvex" dither "$samples/astronaut.png" -o "$cli/refused.png" "$@" 2>&1 >/dev/null | sed -n 's/^halvex: //p' | head -n 1
}
said() {  # said MESSAGE: GIMP reported it
  if [ -n "$1" ] && grep -qF "$1" "$log"; then echo "ok: GIMP reports: $1"; else fail "no GIMP error saying: '$1'"; fi
}
echo '{"contrast":150}' >"$cli/range.json"
echo '{"sharpness":1}' >"$cli/member.json"
said "$(cli_message --params "$cli/range.json")"
said "$(cli_message --params "$cli/member.json")"
said "$(cli_message --category ordered --algorithm atkinson)"
said "$(cli_message --palette 'No Such Palette'), and no GIMP palette has that name"
said 'the palette "colormap" takes the colours of an indexed image, and this image is not indexed'
[ ! -e "$cli/refused.png" ] || fail "halvex dither wrote an output for refused settings"

[ "$failures" -eq 0 ] || { echo "--- GIMP's output:"; cat "$log"; }
echo "$failures failed"
[ "$failures" -eq 0 ]
