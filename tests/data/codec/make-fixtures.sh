#!/usr/bin/env bash
# Writes the small codec fixtures with ImageMagick: one picture in every PNG,
# JPEG and WebP layout the decoders must agree on. Run from this folder.
set -euo pipefail
src=(-size 37x23 gradient:'#f80'-'#08f' \( -size 37x23 radial-gradient:white-'#204060' \) -compose multiply -composite)
alpha=(\( -size 37x23 gradient:white-'rgba(0,0,0,0.2)' -rotate 0 \) -alpha off -compose copy_opacity -composite)
convert "${src[@]}" -strip PNG24:rgb8.png
convert "${src[@]}" "${alpha[@]}" -strip PNG32:rgba8.png
convert "${src[@]}" -colorspace gray -strip -define png:color-type=0 -depth 8 gray8.png
convert "${src[@]}" -colorspace gray "${alpha[@]}" -strip -define png:color-type=4 -depth 8 graya8.png
for d in 1 2 4; do convert "${src[@]}" -colorspace gray -strip -define png:color-type=0 -depth $d gray$d.png; done
convert "${src[@]}" -strip -colors 16 -define png:color-type=3 -define png:bit-depth=4 palette4.png
convert "${src[@]}" "${alpha[@]}" -strip -colors 32 PNG8:palette-trns.png
convert "${src[@]}" -strip -depth 16 PNG48:rgb16.png
convert "${src[@]}" "${alpha[@]}" -strip -depth 16 PNG64:rgba16.png
convert "${src[@]}" -colorspace gray -strip -define png:color-type=0 -depth 16 gray16.png
convert "${src[@]}" -strip -interlace PNG PNG24:interlaced.png
convert "${src[@]}" -strip -quality 90 -sampling-factor 2x2 baseline420.jpg
convert "${src[@]}" -strip -quality 90 -sampling-factor 1x1 baseline444.jpg
convert "${src[@]}" -strip -quality 80 -interlace JPEG progressive.jpg
convert "${src[@]}" -strip -colorspace gray -quality 85 gray.jpg
convert "${src[@]}" -strip -colorspace cmyk -quality 90 cmyk.jpg
python3 add-chunks.py
convert "${src[@]}" -strip -quality 80 lossy.webp
convert "${src[@]}" "${alpha[@]}" -strip -define webp:lossless=true lossless-alpha.webp
convert "${src[@]}" "${alpha[@]}" -strip -quality 70 lossy-alpha.webp
convert -delay 10 rgb8.png \( rgb8.png -negate \) -loop 0 anim.webp
# TIFF: the lossless ones hold the pixels of the PNG of the same name.
convert rgb8.png -compress lzw rgb8-lzw.tif
convert rgb8.png -compress zip -define tiff:tile-geometry=16x16 rgb8-tiled.tif
convert rgb8.png -compress none TIFF64:rgb8-bigtiff.tif
convert rgba8.png -compress zip rgba8.tif
convert gray8.png -compress none gray8.tif
convert gray1.png -compress group4 gray1-g4.tif
convert gray16.png -compress zip gray16.tif
convert rgb16.png -compress lzw rgb16.tif
convert palette4.png -type palette -compress lzw palette4.tif
convert rgb8.png -compress jpeg -quality 90 rgb8-jpeg.tif
