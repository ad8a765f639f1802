#!/bin/sh
# The C example of docs/ against an installed libhalvex: install the library
# into a scratch prefix, compile docs/example.c with pkg-config, run it, and
# compare its files with what `halvex dither` writes for the same settings.
# Usage: example_test.sh BUILD_DIR HALVEX_BINARY SOURCE_DIR [EXTRA_CFLAGS]
set -eu
build=$1 halvex=$2 source=$3 extra=${4:-}
command -v pkg-config >/dev/null || { echo "skipped: no pkg-config"; exit 77; }
cc=${CC:-cc}
command -v "$cc" >/dev/null || { echo "skipped: no C compiler"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --component library >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo none)/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $extra "$source/docs/example.c" $(pkg-config --cflags --libs halvex) \
  -o "$work/example"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir halvex)"
export LD_LIBRARY_PATH HALVEX_CONFIG_DIR="$work/config" HALVEX_STATE_DIR="$work/state"

# The library exports its C functions and nothing else, under its SONAME.
libdir=$LD_LIBRARY_PATH
if command -v nm >/dev/null; then
  others=$(nm -D --defined-only "$libdir/libhalvex.so.1" | awk '{print $3}' | grep -v -e '^halvex_' -e '^HALVEX_1$' || true)
  [ -z "$others" ] || { echo "exported besides halvex_*: $others"; exit 1; }
  nm -D --defined-only "$libdir/libhalvex.so.1" | grep -q ' T halvex_process@@HALVEX_1$' || { echo "no halvex_process"; exit 1; }
fi
if command -v readelf >/dev/null; then
  readelf -d "$libdir/libhalvex.so.1" | grep -q 'Library soname: \[libhalvex.so.1\]' || { echo "SONAME is not libhalvex.so.1"; exit 1; }
fi

picture="$source/tests/data/samples/astronaut.png"
printf '{"matrix":[[0,0,7],[3,5,1]],"originX":1,"originY":0,"divisor":16}' >"$work/matrix.json"
failures=0
# compare NAME "EXAMPLE SETTINGS" "HALVEX DITHER OPTIONS"
compare() {
  # shellcheck disable=SC2086
  eval "\"$work/example\" \"$picture\" \"$work/$1-lib.png\" $2"
  # shellcheck disable=SC2086
  eval "\"$halvex\" dither \"$picture\" -o \"$work/$1-cli.png\" $3"
  if cmp -s "$work/$1-lib.png" "$work/$1-cli.png"; then
    echo "same bytes: $1"
  else
    echo "DIFFERENT: $1"
    failures=$((failures + 1))
  fi
}
compare defaults "" ""
compare ordered "category=ordered algorithm=bayer-8x8 palette=retro/ega contrast=60 scale=2" \
  "--category ordered --algorithm bayer-8x8 --palette retro/ega --contrast 60 --scale 2"
compare preset-effects "preset=retro-gameboy threshold=40 'effects={\"vignetteEnabled\":true,\"grainEnabled\":true}'" \
  "--preset retro-gameboy --threshold 40 --fx vignetteEnabled=true --fx grainEnabled=true"
compare matrix "palette=retro/gameboy \"matrix=\$(cat '$work/matrix.json')\"" \
  "--palette retro/gameboy --matrix '$work/matrix.json'"
compare linear "colors=#000000,#ffffff linear=true match=oklab" "--colors '#000000,#ffffff' --linear --match oklab"

# A value out of range is refused with the command line's message.
if "$work/example" "$picture" "$work/bad.png" contrast=150 2>"$work/err"; then
  echo "contrast=150 was accepted"; failures=$((failures + 1))
fi
grep -q "'contrast' must be between 0 and 100 (got 150)" "$work/err" || { cat "$work/err"; failures=$((failures + 1)); }
[ ! -e "$work/bad.png" ] || { echo "a refused run wrote its output"; failures=$((failures + 1)); }
echo "$failures failed"
[ "$failures" -eq 0 ]
