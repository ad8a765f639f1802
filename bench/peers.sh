#!/usr/bin/env bash
# Whole-process timing of `halvex dither` (PNG in, PNG out) against the tools a
# user would otherwise pick, on the same 3840 × 2160 photo. Runs alternate
# between the two commands; the figures are medians.
#
#   bench/peers.sh [RUNS] [GROUP]     GROUP: classic (default), families, video, all
#
# The video group renders a 720p clip of 10 s (the shared WebM sample, looped
# and scaled) with `halvex render` to VP9 WebM against FFmpeg's paletteuse
# with the same encoder settings, and reports frames per second.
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
  compare "no dithering (PNG to PNG)" "--no-dither" \
    "FFmpeg PNG to PNG" "ffmpeg -v error -y -i '$work/in.png' '$work/out-p.png'"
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

if [ "$group" = video ] || [ "$group" = all ]; then
  command -v ffprobe >/dev/null || { echo "needs ffprobe"; exit 1; }
  ffmpeg -v error -y -stream_loop 4 -i "$samples/megamind-2.5s.webm" -t 10 -vf scale=1280:720 -an \
    -c:v libx264 -preset veryfast -crf 18 "$work/in720.mp4"
  frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
  video_compare() {  # label, halvex render args (string)
    local label=$1 hargs=$2 h=() p=()
    for _ in $(seq "$runs"); do
      h+=("$(seconds bash -c "\"$halvex\" render \"$work/in720.mp4\" $hargs --quality 8 -q -o \"$work/out-h.webm\" --overwrite")")
      p+=("$(seconds ffmpeg -v error -y -i "$work/in720.mp4" -i "$work/ega256.png" -lavfi paletteuse=dither=floyd_steinberg \
        -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 8M "$work/out-p.webm")")
    done
    local hm pm hf pf
    hm=$(printf '%s\n' "${h[@]}" | median)
    pm=$(printf '%s\n' "${p[@]}" | median)
    hf=$(echo "scale=2; $(frames "$work/out-h.webm") / $hm" | bc)
    pf=$(echo "scale=2; $(frames "$work/out-p.webm") / $pm" | bc)
    printf '%-34s halvex %6.1f fps   %-28s %6.1f fps   speed-up %5.1fx\n' "$label" "$hf" "FFmpeg paletteuse FS VP9" "$pf" \
      "$(echo "scale=3; $hf / $pf" | bc)"
  }
  video_compare "720p 10 s FS retro/ega q8 VP9" "--category error-diffusion --algorithm floyd-steinberg --palette retro/ega"
  video_compare "720p 10 s Atkinson retro/ega q8 VP9" "--category error-diffusion --algorithm atkinson --palette retro/ega"
fi
