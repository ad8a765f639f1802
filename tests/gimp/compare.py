"""The GIMP plug-in's results (gimp-NAME.png) against `halvex dither` on the
same pixels (cli/NAME.png): whole layers identical, a selection identical
inside and untouched outside (source-NAME.png), an indexed image still
indexed when the colormap is its palette."""
import sys

import numpy as np
from PIL import Image

SELECTION = (96, 80, 200, 150)  # x, y, width, height, as dither_cases.scm selects
INDEXED = 2                     # GIMP's base type of an indexed image


def rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def main(out, cli):
    failures = []

    def check(name, ok, detail=""):
        print(("ok: " if ok else "FAIL: ") + name + (f" ({detail})" if detail and not ok else ""))
        if not ok:
            failures.append(name)

    def differing(a, b):
        return int(np.count_nonzero(np.any(a != b, axis=-1)))

    for name in ("ordered", "preset", "gimp-palette", "oklab", "pixel-sort", "indexed"):
        ours, theirs = rgba(f"{out}/gimp-{name}.png"), rgba(f"{cli}/{name}.png")
        check(f"{name}: identical to halvex dither", ours.shape == theirs.shape and differing(ours, theirs) == 0,
              f"{differing(ours, theirs) if ours.shape == theirs.shape else ours.shape} pixels differ")

    source, ours, theirs = (rgba(p) for p in (f"{out}/source-astronaut.png", f"{out}/gimp-selection.png",
                                              f"{cli}/selection.png"))
    x, y, w, h = SELECTION
    inside = np.zeros(ours.shape[:2], bool)
    inside[y:y + h, x:x + w] = True
    check("selection: identical to halvex dither inside", differing(ours[inside], theirs[inside]) == 0,
          f"{differing(ours[inside], theirs[inside])} pixels differ")
    check("selection: untouched outside", differing(ours[~inside], source[~inside]) == 0,
          f"{differing(ours[~inside], source[~inside])} pixels changed")
    check("selection: dithered inside", differing(ours[inside], source[inside]) > 0)

    check("indexed: the image stays indexed", open(f"{out}/mode-indexed.txt").read().strip() == str(INDEXED))
    colormap = open(f"{out}/colormap-indexed.txt").read().strip().split(",")
    used = {"#%02x%02x%02x" % tuple(p) for p in rgba(f"{out}/gimp-indexed.png")[..., :3].reshape(-1, 3)}
    check("indexed: only colormap colours", used <= set(colormap), f"{sorted(used - set(colormap))[:4]}")

    gray = np.asarray(Image.open(f"{out}/gimp-gray.png"))
    check("gray: the layer stays grey", gray.ndim == 2, f"{gray.shape}")
    theirs = rgba(f"{cli}/gray.png")
    check("gray: identical to halvex dither", gray.ndim == 2 and np.array_equal(gray, theirs[..., 0]))

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
