"""Halvex: 59 dithering algorithms, 29 palettes and the post-processing effects
of the Halvex program, on NumPy arrays, with the same results to the bit as
``halvex dither``.

    >>> import halvex, numpy
    >>> from PIL import Image
    >>> out = halvex.dither(Image.open("photo.png"), preset="retro-gameboy", contrast=60)
    >>> Image.fromarray(out).save("out.png")

``halvex.dither`` takes every setting of the parameters record as a keyword
(``help(halvex.dither)`` lists them with their ranges); ``halvex.algorithms()``,
``halvex.palettes()`` and ``halvex.presets()`` list what there is;
``halvex.read`` / ``halvex.write`` use the program's own picture codecs; and
``halvex.dask.dither_files`` spreads a folder over a Dask cluster.
"""

import json as _json
import numbers as _numbers

import numpy as _np

from . import _halvex
from ._halvex import Cancelled, DecodeError, UnsupportedFormat

__version__ = _halvex.version()

__all__ = [
    "dither", "params_record", "algorithms", "categories", "palettes", "presets", "settings",
    "read", "decode", "encode", "write", "set_thread_limit", "keep_picture_buffers",
    "Cancelled", "DecodeError", "UnsupportedFormat", "__version__",
]


def settings():
    """Every setting ``dither`` takes as a keyword, in record order: dicts with
    ``key``, ``label``, ``help``, ``kind`` (text, palette, number, switch,
    choice), ``default`` and, for numbers, ``min``, ``max`` and ``step``."""
    return _halvex.settings()


def categories():
    """The dithering categories: dicts with ``id`` and ``name``."""
    return _halvex.categories()


def algorithms():
    """Every algorithm: dicts with ``id``, ``name``, ``description`` and ``category``."""
    return _halvex.algorithms()


def palettes():
    """The built-in palettes: dicts with ``category``, ``id``, ``name`` and
    ``colors`` (a list of (r, g, b)). ``palette="CATEGORY/ID"`` chooses one."""
    return _halvex.palettes()


def presets():
    """The built-in presets: dicts with ``id``, ``name`` and ``params`` (the
    processing parameters record the preset stands for)."""
    out = []
    for row in _halvex.presets():
        p = _halvex.Params()
        p.apply_preset(row["id"])
        out.append(dict(row, params=_json.loads(p.to_json())))
    return out


def _as_json(value):
    return value if isinstance(value, str) else _json.dumps(value)


def _set_palette(p, palette):
    if isinstance(palette, str):
        p.set_string("colors" if palette.startswith("#") else "palette", palette)
        return
    colors = _np.asarray(palette)
    if colors.ndim != 2 or colors.shape[1] != 3 or colors.shape[0] < 1 or not _np.issubdtype(colors.dtype, _np.integer):
        raise ValueError("palette must be 'CATEGORY/ID', '#rrggbb,...' or a list of (r, g, b) whole numbers")
    p.set_colors([tuple(int(v) for v in c) for c in colors])


def _set_one(p, key, value):
    if isinstance(value, (bool, _np.bool_)):
        p.set_bool(key, bool(value))
    elif isinstance(value, _numbers.Real):
        p.set_number(key, float(value))
    elif isinstance(value, str):
        p.set_string(key, value)
    else:
        # The record's own check names the key and the type it takes.
        p.apply_json(_json.dumps({key: value}, default=str))


def _make_params(algorithm=None, category=None, palette=None, preset=None, params=None, effects=None,
                 matrix=None, threshold_map=None, **settings):
    p = _halvex.Params()
    if preset is not None:
        p.apply_preset(preset)
    if params is not None:
        p.apply_json(_as_json(params))
    if category is not None:
        p.set_string("category", category)
    if algorithm is not None:
        p.set_string("algorithm", algorithm)
    if palette is not None:
        _set_palette(p, palette)
    for key, value in settings.items():
        _set_one(p, key, value)
    if matrix is not None:
        p.set_matrix(_as_json(matrix))
    if threshold_map is not None:
        p.set_threshold_map(_as_json(threshold_map))
    if effects is not None:
        p.set_effects(_as_json(effects))
    return p


def _pixels(image):
    a = _np.asarray(image)
    if a.dtype != _np.uint8 and _np.issubdtype(a.dtype, _np.integer) and a.size and 0 <= a.min() and a.max() <= 255:
        a = a.astype(_np.uint8)  # whole numbers 0..255 of another type (nested lists of ints)
    if a.dtype != _np.uint8 or a.ndim != 3 or a.shape[2] not in (3, 4):
        raise ValueError(f"expected an H x W x 3 or H x W x 4 array of uint8, got shape {a.shape} of {a.dtype}")
    return _np.ascontiguousarray(a)


def dither(image, algorithm=None, category=None, palette=None, preset=None, params=None, effects=None,
           matrix=None, threshold_map=None, single_thread=False, **settings):
    # The docstring is generated from the settings table below.
    p = _make_params(algorithm=algorithm, category=category, palette=palette, preset=preset, params=params,
                     effects=effects, matrix=matrix, threshold_map=threshold_map, **settings)
    return _halvex.process(p, _pixels(image), single_thread)


def params_record(algorithm=None, category=None, palette=None, preset=None, params=None, **settings):
    """The processing parameters record (a dict, the ``--params`` format) that
    ``dither`` would use for these settings."""
    p = _make_params(algorithm=algorithm, category=category, palette=palette, preset=preset, params=params,
                     **settings)
    return _json.loads(p.to_json())


def read(path):
    """Decodes a PNG, JPEG or WebP file with the program's codecs (EXIF
    orientation applied) into an H x W x 4 uint8 array. GIF and CMYK JPEG
    raise UnsupportedFormat (read them with Pillow)."""
    return _halvex.read(str(path))


def decode(data):
    """``read`` for bytes in memory."""
    return _halvex.decode(bytes(data))


def encode(image, format="png", quality=92):
    """The bytes ``halvex dither`` writes for these pixels: format "png",
    "jpg" or "webp"; quality 1..100 for JPEG and WebP."""
    return _halvex.encode(_pixels(image), format, quality)


def write(path, image, quality=92):
    """Encodes in the format of the path's extension and writes the file
    atomically (a temporary file renamed over it when complete)."""
    _halvex.write(str(path), _pixels(image), quality)


def set_thread_limit(threads):
    """How many threads one ``dither`` call may use at most (0: every core)."""
    _halvex.set_thread_limit(int(threads))


def keep_picture_buffers():
    """From now on the library keeps the picture-sized buffers it frees (up to
    1 GiB) for the next picture, as the command line does: faster batches,
    at the cost of that memory staying with the process. Cannot be undone."""
    _halvex.keep_picture_buffers()


def _format_number(v):
    return f"{v:g}"


def _dither_doc():
    lines = [
        "Dithers a picture as ``halvex dither`` would, to the same bytes.",
        "",
        "image: an H x W x 3 or H x W x 4 uint8 array, or anything numpy.asarray",
        "    turns into one (a Pillow RGB or RGBA image). Returns a new array of",
        "    the same shape.",
        "",
        "Settings are layered as on the command line: the defaults, then",
        "``preset`` (a built-in preset id), then ``params`` (a parameters record,",
        "dict or JSON text), then the single settings. Unknown keys and values",
        "out of range raise ValueError with the command line's message.",
        "",
        "palette: 'CATEGORY/ID' (see palettes()), '#rrggbb,#rrggbb,...' or a list",
        "    of (r, g, b).",
        "effects: an effect parameters record (dict or JSON), as --effects reads it;",
        "    the effects are switched on unless it sets \"enabled\": False.",
        "matrix, threshold_map: a custom error-diffusion matrix",
        "    ({\"matrix\": [[0, 0, 7], [3, 5, 1]], \"originX\": 1, \"originY\": 0, \"divisor\": 16})",
        "    or threshold map ([[0, 2], [3, 1]]), as --matrix / --threshold-map read;",
        "    the picture is then dithered as given with the palette.",
        "single_thread: run on the calling thread only (same result).",
        "",
        "Settings (keyword = default, range):",
    ]
    for s in _halvex.settings():
        if s["kind"] == "number":
            value = f"{_format_number(s['default'])}, {_format_number(s['min'])}..{_format_number(s['max'])}"
            if s["step"] >= 1:
                value += ", whole numbers"
        elif s["kind"] == "switch":
            value = str(s["default"])
        elif s["kind"] == "choice":
            value = f"{s['default']!r}, one of {', '.join(repr(c) for c in s['choices'])}"
        else:
            value = repr(s["default"])
        lines.append(f"    {s['key']} = {value}")
        lines.append(f"        {s['label']}: {s['help']}")
    lines += ["", "The GIL is released while the picture is processed."]
    return "\n".join(lines)


dither.__doc__ = _dither_doc()
