#!/usr/bin/env bash
# Streamed runs of large pictures: time and peak memory (/usr/bin/time -v) of
# `halvex dither` Floyd–Steinberg to black and white, PNG to PNG, against
# ImageMagick's `convert` of the same picture with the same dither, and
# libvips' `vips copy` (decode and encode alone: the floor a streamed run can
# reach).
#
#   bench/large.sh [SIZE...]       default: 20000 40000 (square pictures)
#
# Pictures are made once by bench/large_png.py into $LARGE_DIR (default
# /tmp/halvex-large; 40000 x 40000 takes about 5 GB and a few minutes).
# Needs /usr/bin/time; ImageMagick and libvips-tools (Debian: imagemagick,
# libvips-tools) are compared when installed. ImageMagick runs only up to
# 20000 x 20000 (it holds the picture), with a policy of its own that lifts
# Debian's 16K-pixel and 128-megapixel bounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
halvex=${HALVEX:-$root/build/halvex}
dir=${LARGE_DIR:-/tmp/halvex-large}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20000 40000)
mkdir -p "$dir"
[ -x "$halvex" ] || { echo "build halvex first (make build)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: time)"; exit 1; }

measure() {  # label, command... -> one line: wall seconds, peak RSS MB, output size MB
  local label=$1 log
  shift
  log=$(mktemp)
  if /usr/bin/time -v "$@" >/dev/null 2>"$log"; then
    local wall rss out
    wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log")
    rss=$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$log")
    out=$(stat -c %s "${@: -1}" 2>/dev/null | awk '{printf "%.1f", $1 / 1048576}')
    printf '%-40s %8.1f s %8s MB peak   output %s MB\n' "$label" "$wall" "$rss" "${out:-?}"
  else
    printf '%-40s failed: %s\n' "$label" "$(tail -n 3 "$log" | tr '\n' ' ')"
  fi
  rm -f "$log"
}

printf 'machine: %s cores, load %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
  in=$dir/in$n.png
  [ -f "$in" ] || python3 "$root/bench/large_png.py" "$n" "$n" "$in"
  printf '%s x %s, %s MB PNG\n' "$n" "$n" "$(stat -L -c %s "$in" | awk '{printf "%.0f", $1 / 1048576}')"
  measure "halvex FS default/bw" "$halvex" dither "$in" --category error-diffusion --algorithm floyd-steinberg \
    --palette default/bw -q --overwrite -o "$dir/out-halvex.png"
  if command -v vips >/dev/null; then
    measure "vips copy (decode + encode)" vips copy "$in" "$dir/out-vips.png"
  fi
  if command -v convert >/dev/null && [ "$n" -le 20000 ]; then
    { echo "P3 2 1 255"; echo "0 0 0"; echo "255 255 255"; } >"$dir/bw.ppm"
    convert "$dir/bw.ppm" "PNG24:$dir/bw.png"
    mkdir -p "$dir/magick"
    printf '%s\n' '<policymap>' '  <policy domain="resource" name="width" value="64KP"/>' \
      '  <policy domain="resource" name="height" value="64KP"/>' '  <policy domain="resource" name="area" value="2GP"/>' \
      '  <policy domain="resource" name="memory" value="16GiB"/>' '  <policy domain="resource" name="map" value="32GiB"/>' \
      '  <policy domain="resource" name="disk" value="64GiB"/>' '</policymap>' >"$dir/magick/policy.xml"
    MAGICK_CONFIGURE_PATH=$dir/magick measure "ImageMagick FloydSteinberg -remap bw" \
      convert "$in" -dither FloydSteinberg -remap "$dir/bw.png" "$dir/out-magick.png"
  fi
  rm -f "$dir"/out-*.png
done
