#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ (run from the repo root).

Pictures are shrunk copies of the sample photos; the record targets get
hand-made records in front of which the picture bytes the target reads first
(see FuzzInput) are spelled out.
"""
import json
import os
import random
import shutil
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "..", "tests", "data", "samples")


def out(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def picture_prefix(w, h, pixels_seed=1, max_side=12):
    """Bytes that FuzzInput's tinyPicture reads as a w x h picture."""
    rng = random.Random(pixels_seed)
    b = bytes([0, (w - 1) % max_side, 0, (h - 1) % max_side])
    b += bytes(rng.randrange(256) for _ in range(16))
    b += bytes(rng.randrange(4) for _ in range(w * h))
    return b


def shrink(sample, fmt, size, extra=()):
    tmp = os.path.join("/tmp", "halvex-seed." + fmt)
    subprocess.run(["convert", os.path.join(SAMPLES, sample), "-resize", size, *extra, tmp], check=True)
    with open(tmp, "rb") as f:
        return f.read()


def clip(codec, ext, extra=()):
    """Half a second of FFmpeg's 16 x 16 test pattern."""
    tmp = os.path.join("/tmp", "halvex-seed." + ext)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=16x16:rate=6:duration=0.5",
                    "-c:v", codec, *extra, tmp], check=True)
    with open(tmp, "rb") as f:
        return f.read()


def main():
    shutil.rmtree(os.path.join(ROOT, "corpus"), ignore_errors=True)
    out("decode-png", "chelsea-16.png", shrink("chelsea.png", "png", "16x16"))
    out("decode-png", "gray-8.png", shrink("camera-gray.png", "png", "8x8"))
    out("decode-png", "alpha-12.png", shrink("astronaut-alpha.png", "png", "12x12"))
    out("decode-png", "indexed-16.png", shrink("chelsea.png", "png", "16x16", ["-colors", "8", "-type", "Palette"]))
    out("decode-png", "deep-8.png", shrink("chelsea-16bit.png", "png", "8x8", ["-depth", "16"]))
    with open(os.path.join(SAMPLES, "bad-cut.png"), "rb") as f:
        out("decode-png", "bad-cut.png", f.read())
    out("decode-jpeg", "baboon-16.jpg", shrink("baboon.jpg", "jpg", "16x16"))
    out("decode-jpeg", "baboon-progressive.jpg", shrink("baboon.jpg", "jpg", "24x24", ["-interlace", "JPEG"]))
    out("decode-jpeg", "gray-8.jpg", shrink("camera-gray.png", "jpg", "8x8", ["-colorspace", "Gray"]))
    with open(os.path.join(SAMPLES, "bad-truncated.jpg"), "rb") as f:
        out("decode-jpeg", "bad-truncated.jpg", f.read())
    out("decode-webp", "chelsea-16.webp", shrink("chelsea.webp", "webp", "16x16"))
    out("decode-webp", "lossless-8.webp", shrink("chelsea.png", "webp", "8x8", ["-define", "webp:lossless=true"]))
    out("decode-webp", "alpha-8.webp", shrink("astronaut-alpha.png", "webp", "8x8"))
    with open(os.path.join(SAMPLES, "tiny-anim.gif"), "rb") as f:
        out("decode-gif", "tiny-anim.gif", f.read())
    out("decode-gif", "chelsea-8.gif", shrink("chelsea.png", "gif", "8x8"))
    out("video-open", "tiny.webm", clip("libvpx-vp9", "webm", ["-b:v", "50k"]))
    out("video-open", "tiny.mp4", clip("libx264", "mp4", ["-pix_fmt", "yuv420p"]))
    with open(os.path.join(SAMPLES, "tiny-anim.gif"), "rb") as f:
        out("video-open", "tiny-anim.gif", f.read())
    out("video-open", "text.txt", "not a video")
    # palette-file: the format byte (0 GIMP, 1 paint.NET, 2 JASC, 3 hex, 4 Adobe), then a file as those programs write it.
    palettes = os.path.join(ROOT, "..", "tests", "data", "palettes")
    for index, name in enumerate(["sunset-four.gpl", "sunset-four.txt", "sunset-four.pal", "sunset-four.hex",
                                  "mixed-models.ase"]):
        with open(os.path.join(palettes, name), "rb") as f:
            out("palette-file", name, bytes([index]) + f.read())

    params = {"category": "ordered", "algorithm": "bayer-4x4",
              "palette": [[15, 56, 15], [48, 98, 48], [139, 172, 15], [155, 188, 15]],
              "scale": 2, "lineScale": 1, "smoothing": 0, "blend": 100, "contrast": 55, "midtones": 50,
              "highlights": 50, "threshold": 50, "blur": 0, "depth": 0, "invert": False}
    out("params-json", "full.json", json.dumps(params))
    out("params-json", "partial.json", '{"scale":32,"lineScale":0.2,"blur":10}')
    out("params-json", "bad-range.json", '{"contrast":101}')
    out("params-json", "matching.json", '{"match":"ciede2000","linear":true}')

    effects = {"scanlineShiftEnabled": True, "blockShiftEnabled": True, "blockShiftHeight": 4,
               "rgbSplitEnabled": True, "rgbSplitAngle": 90, "interlaceEnabled": True, "corruptionEnabled": True,
               "hueRotate": 120, "saturation": 150, "temperature": -40, "chromaticEnabled": True,
               "grainEnabled": True, "grainSize": 3, "vignetteEnabled": True, "scanlinesEnabled": True,
               "waveEnabled": True, "scatterEnabled": True, "barrelEnabled": True, "barrelAmount": -60}
    out("effects-json", "many.bin", picture_prefix(6, 5) + json.dumps(effects).encode())
    out("effects-json", "edges.bin", picture_prefix(1, 9, 2) +
        b'{"waveEnabled":true,"waveAmpX":30,"waveFreqY":20,"blockShiftEnabled":true,"blockShiftHeight":0}')

    matrix = {"matrix": [[0, 0, 7], [3, 5, 1]], "originX": 1, "originY": 0, "divisor": 16}
    out("custom-records", "matrix.bin", b"\x01" + picture_prefix(5, 4, max_side=10) + json.dumps(matrix).encode())
    out("custom-records", "map.bin", b"\x00" + picture_prefix(7, 3, 3, max_side=10) + b'{"map":[[0,2],[3,1]]}')
    out("custom-records", "bare-map.bin", b"\x00" + picture_prefix(2, 2, 4, max_side=10) + b"[[0,8,2],[12,4,14],[3,11,1]]")

    palettes = {"mine": {"name": "Mine", "colors": [[0, 0, 0], [255, 128, 0]]}, "two": {"colors": [[1, 2, 3]]}}
    presets = {"user-1": {"name": "A", "settings": {"category": "ordered", "algorithm": "bayer-8x8",
                                                    "paletteCategory": "custom", "palette": "mine", "scale": 4,
                                                    "lineScale": 0.5, "smoothing": 10, "blend": 50, "contrast": 60,
                                                    "midtones": 40, "highlights": 70, "threshold": 30, "blur": 1.5,
                                                    "depth": 2, "invert": True}},
               "user-2": {"name": 7, "settings": {"scale": 1e9, "algorithm": "nope"}}}
    out("settings-store", "both.bin", json.dumps(palettes) + "\0" + json.dumps(presets))
    out("settings-store", "palettes-only.bin", json.dumps(palettes))

    rng = random.Random(7)
    for i in range(4):
        out("svg-builder", "random-%d.bin" % i, bytes(rng.randrange(256) for _ in range(64 + 400 * i)))
        out("process", "random-%d.bin" % i, bytes(rng.randrange(256) for _ in range(80 + 300 * i)))


if __name__ == "__main__":
    main()
