"""The Python module against the command line: same pixels and bytes for a
table of settings, the command line's messages for what it refuses, Pillow
in and out, listings, and threads."""

import json
import pathlib
import threading

import numpy as np
import pytest
from PIL import Image

import halvex

MATRIX = {"matrix": [[0, 0, 7], [3, 5, 1]], "originX": 1, "originY": 0, "divisor": 16}
MAP = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]

# (name, keywords of halvex.dither, options of `halvex dither`); files named
# @NAME.json are written from the keyword of that name.
CASES = [
    ("defaults", {}, []),
    ("ordered-ega", dict(category="ordered", algorithm="bayer-8x8", palette="retro/ega", contrast=60, scale=2),
     ["--category", "ordered", "--algorithm", "bayer-8x8", "--palette", "retro/ega", "--contrast", "60", "--scale", "2"]),
    ("preset", dict(preset="retro-gameboy", threshold=40, invert=True),
     ["--preset", "retro-gameboy", "--threshold", "40", "--invert"]),
    ("params-record", dict(params={"category": "halftone", "algorithm": "dot-halftone", "lineScale": 1.5,
                                   "palette": [[20, 20, 40], [240, 230, 200]]}, blur=1.5),
     ["--params", "@params.json", "--blur", "1.5"]),
    ("colours-oklab-linear", dict(palette="#1b1b1b,#e04040,#f0f0e0", match="oklab", linear=True,
                                  algorithm="atkinson"),
     ["--colors", "#1b1b1b,#e04040,#f0f0e0", "--match", "oklab", "--linear", "--algorithm", "atkinson"]),
    ("ciede2000-list", dict(palette=[(0, 0, 0), (255, 0, 0), (255, 255, 255)], match="ciede2000",
                            category="noise", algorithm="blue-noise"),
     ["--colors", "#000000,#ff0000,#ffffff", "--match", "ciede2000", "--category", "noise",
      "--algorithm", "blue-noise"]),
    ("effects", dict(preset="comic-book", effects={"vignetteEnabled": True, "grainEnabled": True, "grainAmount": 60,
                                                   "rgbSplitEnabled": True}),
     ["--preset", "comic-book", "--effects", "@effects.json"]),
    ("matrix", dict(palette="retro/gameboy", matrix=MATRIX), ["--palette", "retro/gameboy", "--matrix", "@matrix.json"]),
    ("threshold-map", dict(palette="default/bw", threshold_map=MAP),
     ["--palette", "default/bw", "--threshold-map", "@threshold_map.json"]),
    ("creative", dict(category="creative", algorithm="reaction-diffusion", palette="themed/cyberpunk", scale=3),
     ["--category", "creative", "--algorithm", "reaction-diffusion", "--palette", "themed/cyberpunk", "--scale", "3"]),
]


def cli_options(options, keywords, folder):
    out = []
    for option in options:
        if option.startswith("@"):
            name = option[1:-5]
            path = folder / option[1:]
            path.write_text(json.dumps(keywords[name]))
            option = str(path)
        out.append(option)
    return out


@pytest.fixture(scope="module")
def astronaut(samples):
    return halvex.read(samples / "astronaut.png")


@pytest.mark.parametrize("name,keywords,options", CASES, ids=[c[0] for c in CASES])
def test_same_pixels_and_bytes_as_the_command_line(name, keywords, options, astronaut, samples, cli, tmp_path):
    expected_file = cli.dither(samples / "astronaut.png", tmp_path / "cli.png",
                               *cli_options(options, keywords, tmp_path))
    result = halvex.dither(astronaut, **keywords)
    assert result.shape == astronaut.shape and result.dtype == np.uint8
    expected = halvex.read(expected_file)
    if not np.array_equal(result, expected):
        y, x = np.argwhere((result != expected).any(axis=2))[0]
        pytest.fail(f"{name}: first different pixel ({x}, {y}): {result[y, x]} != {expected[y, x]}")
    assert halvex.encode(result, "png") == expected_file.read_bytes()


def test_transparent_picture_keeps_its_alpha_as_the_command_line(samples, cli, tmp_path):
    picture = samples / "astronaut-alpha.png"
    expected = halvex.read(cli.dither(picture, tmp_path / "cli.png", "--palette", "retro/c64", "--smoothing", "20"))
    result = halvex.dither(halvex.read(picture), palette="retro/c64", smoothing=20)
    assert np.array_equal(result, expected)
    assert len(np.unique(result[..., 3])) > 2  # the soft border went through


def test_pillow_round_trip(samples, cli, tmp_path):
    with Image.open(samples / "chelsea.png") as im:
        result = halvex.dither(im, preset="newspaper")
        assert result.shape == (im.height, im.width, 3)
    Image.fromarray(result).save(tmp_path / "py.png")
    with Image.open(tmp_path / "py.png") as back:
        assert np.array_equal(np.asarray(back), result)
    expected = halvex.read(cli.dither(samples / "chelsea.png", tmp_path / "cli.png", "--preset", "newspaper"))
    assert np.array_equal(result, expected[..., :3])
    # Anything numpy.asarray takes: nested lists of whole numbers 0..255 too.
    small = [[[0, 0, 0], [255, 255, 255]], [[128, 128, 128], [64, 64, 64]]]
    assert halvex.dither(small).tolist() == [[[0, 0, 0], [255, 255, 255]], [[255, 255, 255], [0, 0, 0]]]
    with pytest.raises(ValueError, match="array of uint8"):
        halvex.dither([[[0, 0, 256]]])


# (keywords, the message; None: the same text `halvex dither --params` prints for that record)
REFUSED = [
    (dict(contrast=150), "'contrast' must be between 0 and 100 (got 150)"),
    (dict(scale=0.5), "'scale' must be between 1 and 32 (got 0.5)"),
    (dict(lineScale=9), "'lineScale' must be between 0.2 and 8 (got 9)"),
    (dict(blur=float("nan")), None),
    (dict(sharpness=3), "unknown member 'sharpness' in the parameters record"),
    (dict(invert="yes"), "'invert' must be true or false"),
    (dict(contrast="high"), "'contrast' must be a number"),
    (dict(match="lab"), "'match' must be \"srgb\", \"oklab\" or \"ciede2000\""),
    (dict(algorithm="nope"), 'unknown algorithm "nope" in category "error-diffusion" (see: halvex list algorithms)'),
    (dict(category="nope"), 'unknown category "nope" (did you mean none?)'),
    (dict(params={"palette": [[0, 0, 300]]}), "palette colour 1 has a component outside the whole numbers 0..255"),
    (dict(params={"palette": []}), None),
    (dict(preset="nope"), 'unknown preset "nope" (see: halvex list presets)'),
    (dict(palette="retro/nope"), 'unknown palette "retro/nope" (did you mean retro/nes?)'),
    (dict(palette="#12345g"), None),
    (dict(matrix={"matrix": []}), "Custom matrix:"),
    (dict(threshold_map=[[0, 1], [2]]), "Threshold map:"),
    (dict(matrix=MATRIX, contrast=60), "'contrast' does not apply"),
    (dict(threshold_map=MAP, algorithm="atkinson"), "'algorithm' does not apply"),
    (dict(effects={"grainAmount": "lots"}), "grainAmount"),
    (dict(effects={"sparkle": True}), "sparkle"),
]


@pytest.mark.parametrize("keywords,message", REFUSED, ids=[str(k) for k, _ in REFUSED])
def test_refused_settings_raise_value_error(keywords, message, astronaut):
    with pytest.raises(ValueError) as raised:
        halvex.dither(astronaut[:8, :8], **keywords)
    if message:
        assert message in str(raised.value)


@pytest.mark.parametrize("record", [{"contrast": 150}, {"scale": 33}, {"sharpness": 3}, {"invert": 1},
                                    {"palette": []}, {"algorithm": "nope"}, {"match": "lab"}])
def test_messages_are_the_command_lines(record, samples, cli, tmp_path):
    (tmp_path / "params.json").write_text(json.dumps(record))
    done = cli.run("dither", samples / "astronaut.png", "-o", tmp_path / "out.png", "--params",
                   tmp_path / "params.json", check=False)
    assert done.returncode == 1
    with pytest.raises(ValueError) as raised:
        halvex.dither(np.zeros((4, 4, 3), np.uint8), params=record)
    assert done.stderr.strip() == f"halvex: {raised.value}"
    with pytest.raises(ValueError) as single:  # the same value as a keyword
        halvex.dither(np.zeros((4, 4, 3), np.uint8), **record)
    if "palette" not in record:  # as a keyword, a palette may also be an id
        assert str(single.value) == str(raised.value)


@pytest.mark.parametrize("image", [np.zeros((4, 4), np.uint8), np.zeros((4, 4, 2), np.uint8),
                                   np.zeros((4, 4, 3), np.float32), np.zeros((0, 4, 3), np.uint8),
                                   np.full((4, 4, 3), -1)],
                         ids=["grey", "two-channels", "float", "empty", "negative"])
def test_arrays_that_are_not_pictures_are_refused(image):
    with pytest.raises(ValueError, match="H x W x 3 or H x W x 4"):
        halvex.dither(image)


def test_codec_errors(samples, tmp_path):
    with pytest.raises(halvex.DecodeError, match="Cannot decode"):
        halvex.read(samples / "bad-cut.png")
    with pytest.raises(halvex.UnsupportedFormat):
        halvex.read(samples / "tiny-anim.gif")
    with pytest.raises(OSError, match="no such file"):
        halvex.read(tmp_path / "missing.png")
    with pytest.raises(ValueError, match="Unsupported output format"):
        halvex.write(tmp_path / "out.bmp", np.zeros((2, 2, 3), np.uint8))
    with pytest.raises(OSError):
        halvex.write(tmp_path / "no-such-folder" / "out.png", np.zeros((2, 2, 3), np.uint8))
    assert list(tmp_path.iterdir()) == []


def test_listings_match_the_command_line(cli):
    assert halvex.algorithms() == [{k: a[k] for k in ("id", "name", "description", "category")}
                                   for a in cli.list("algorithms")]
    # 59 algorithms, and the pass-through of "none" (--no-dither).
    assert len([a for a in halvex.algorithms() if a["category"] != "none"]) == 59
    assert [c["id"] for c in halvex.categories()] == [c["id"] for c in cli.list("categories")]
    palettes = halvex.palettes()
    assert len(palettes) == 29
    assert [{"category": p["category"], "id": p["id"], "name": p["name"],
             "colors": ["#%02X%02X%02X" % c for c in p["colors"]]} for p in palettes] == cli.list("palettes")
    presets = halvex.presets()
    assert len(presets) == 21
    assert [(p["id"], p["name"]) for p in presets] == [(p["id"], p["name"]) for p in cli.list("presets")]
    gameboy = next(p for p in presets if p["id"] == "retro-gameboy")["params"]
    assert (gameboy["algorithm"], gameboy["scale"], gameboy["palette"][0]) == ("bayer-4x4", 2, [15, 56, 15])


def test_settings_table_drives_keywords_docstring_and_stubs():
    table = halvex.settings()
    keys = [s["key"] for s in table]
    # Every key of the record the command line reads, and no other.
    assert keys == [k for k in halvex.params_record(match="oklab", linear=True)]
    doc = halvex.dither.__doc__
    for s in table:
        assert f"    {s['key']} = " in doc
    assert "contrast = 50, 0..100, whole numbers" in doc
    assert "lineScale = 1, 0.2..8" in doc
    assert "match = 'srgb', one of 'srgb', 'oklab', 'ciede2000'" in doc
    from halvex import _stubs
    stub = _stubs.stub_text()
    for s in table:
        if s["key"] not in ("category", "algorithm", "palette"):
            assert f"    {s['key']}: " in stub
    written = pathlib.Path(halvex.__file__).with_name("__init__.pyi")
    if written.exists():  # built by CMake or setup.py (not in sanitizer builds)
        assert written.read_text() == stub


def test_two_threads_at_once_give_the_serial_results(astronaut):
    jobs = [dict(category="error-diffusion", algorithm="stucki", palette="retro/ega"),
            dict(preset="vaporwave", effects={"waveEnabled": True})]
    serial = [halvex.dither(astronaut, **job) for job in jobs]
    results = [None, None]
    start = threading.Barrier(2)

    def run(i):
        start.wait()
        for _ in range(3):
            out = halvex.dither(astronaut, **jobs[i])
            if results[i] is None or np.array_equal(results[i], out):
                results[i] = out
            else:
                results[i] = "changed between runs"

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, serial):
        assert isinstance(got, np.ndarray) and np.array_equal(got, want)
