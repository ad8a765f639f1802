#!/usr/bin/env bash
# Whole-process timing of `halvex dither` (PNG in, PNG out) against the tools a
# user would otherwise pick, on the same 3840 × 2160 photo. Runs alternate
# between the two commands; the figures are medians.
#
#   bench/peers.sh [RUNS] [GROUP]     GROUP: classic (default), families, all
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
group=${2:-classic}
halvex=${HALVEX:-$root/build/halvex}
samples=$root/../shared/samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v convert >/dev/null || { echo "needs ImageMagick (convert)"; exit 1; }
command -v ffmpeg >/dev/null || { echo "needs ffmpeg"; exit 1; }
[ -x "$halvex" ] || { echo "build halvex first (make build)"; exit 1; }

convert "$samples/astronaut.png" -resize '3840x2160!' "$work/in.png"
# Palettes as plain PPM text: black and white, the 16 EGA colours, and the same
# colours each 16 times as the 256-entry palette FFmpeg's paletteuse wants.
ega=(000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA 555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF)
rgb() { printf '%d %d %d\n' "0x${1:0:2}" "0x${1:2:2}" "0x${1:4:2}"; }
{ echo "P3 2 1 255"; rgb 000000; rgb FFFFFF; } > "$work/bw.ppm"
{ echo "P3 16 1 255"; for c in "${ega[@]}"; do rgb "$c"; done; } > "$work/ega.ppm"
{ echo "P3 16 16 255"; for c in "${ega[@]}"; do for _ in $(seq 16); do rgb "$c"; done; done; } > "$work/ega256.ppm"
for f in bw ega ega256; do convert "$work/$f.ppm" "PNG24:$work/$f.png"; done

seconds() {  # command... -> elapsed seconds
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo "scale=4; ($t1 - $t0) / 1000000000" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

compare() {  # label, halvex args (string), peer label, peer command (string)
  local label=$1 hargs=$2 plabel=$3 pcmd=$4 h=() p=()
  for _ in $(seq "$runs"); do
    h+=("$(seconds bash -c "\"$halvex\" dither \"$work/in.png\" $hargs -o \"$work/out-h.png\"")")
    p+=("$(seconds bash -c "$pcmd")")
  done
  local hm pm
  hm=$(printf '%s\n' "${h[@]}" | median)
  pm=$(printf '%s\n' "${p[@]}" | median)
  printf '%-34s halvex %6.3f s   %-28s %6.3f s   speed-up %5.1fx\n' "$label" "$hm" "$plabel" "$pm" \
    "$(echo "scale=3; $pm / $hm" | bc)"
}

if [ "$group" = classic ] || [ "$group" = all ]; then
  compare "floyd-steinberg default/bw" "--category error-diffusion --algorithm floyd-steinberg --palette default/bw" \
    "ImageMagick FloydSteinberg" "convert '$work/in.png' -dither FloydSteinberg -remap '$work/bw.png' '$work/out-p.png'"
  compare "floyd-steinberg retro/ega" "--category error-diffusion --algorithm floyd-steinberg --palette retro/ega" \
    "ImageMagick FloydSteinberg" "convert '$work/in.png' -dither FloydSteinberg -remap '$work/ega.png' '$work/out-p.png'"
  compare "floyd-steinberg retro/ega" "--category error-diffusion --algorithm floyd-steinberg --palette retro/ega" \
    "FFmpeg paletteuse FS" "ffmpeg -v error -y -i '$work/in.png' -i '$work/ega256.png' -lavfi paletteuse=dither=floyd_steinberg '$work/out-p.png'"
  compare "bayer-8x8 retro/ega" "--category ordered --algorithm bayer-8x8 --palette retro/ega" \
    "FFmpeg paletteuse bayer" "ffmpeg -v error -y -i '$work/in.png' -i '$work/ega256.png' -lavfi paletteuse=dither=bayer:bayer_scale=2 '$work/out-p.png'"
fi

if [ "$group" = families ] || [ "$group" = all ]; then
  peer="convert '$work/in.png' -ordered-dither o8x8 -remap '$work/ega.png' '$work/out-p.png'"
  for category in halftone noise pattern threshold; do
    for algorithm in $("$halvex" list algorithms | awk -v c="$category" '$1 == c {print $2}'); do
      compare "$category/$algorithm retro/ega" "--category $category --algorithm $algorithm --palette retro/ega" \
        "ImageMagick o8x8 -remap" "$peer"
    done
  done
fi
