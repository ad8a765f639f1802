"""Dithering many files on a Dask cluster, with the command line's guards.

    from dask.distributed import Client
    import halvex.dask

    client = Client("tcp://scheduler:8786")          # or Client() for this machine
    report = halvex.dask.dither_files(paths, "out/", preset="newspaper", format="png")
    failed = [r for r in report if not r["ok"]]

Each file is read, dithered and written by the library on whichever worker
runs it. As with ``halvex dither``: nothing is ever written over an input (a
plan that would is refused before any work starts), every output is written
to a temporary file and renamed into place when complete, and one failure
does not stop the rest.
"""

import os
import time

import dask

from . import _halvex, _make_params, _pixels

__all__ = ["dither_files", "plan_outputs"]

_FORMATS = ("png", "jpg", "jpeg", "webp")


def _identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


def plan_outputs(paths, out_dir, format="png", suffix=""):
    """Each input's output in ``out_dir``: ``<stem><suffix>.<format>``.

    Raises ValueError, before anything is written, for two inputs that would
    write the same output or an output that is one of the inputs (by any path
    or link), with the command line's messages."""
    fmt = format[1:] if format.startswith(".") else format
    if fmt not in _FORMATS:
        raise ValueError(f"unknown format '{format}': use png, jpg, jpeg or webp")
    out_dir = os.fspath(out_dir)
    jobs, writer = [], {}
    for path in map(os.fspath, paths):
        stem = os.path.splitext(os.path.basename(path))[0]
        out = os.path.join(out_dir, f"{stem}{suffix}.{fmt}")
        if out in writer:
            raise ValueError(f"two inputs would both be written to {out}: {writer[out]} and {path}; "
                             "nothing was written")
        writer[out] = path
        jobs.append((path, out))
    inputs = {}
    for path, _ in jobs:
        ident = _identity(path)
        if ident:
            inputs.setdefault(ident, path)
    conflicts = [f"{out} is the input {inputs[_identity(out)]}" for _, out in jobs if _identity(out) in inputs]
    if conflicts:
        raise ValueError(f"refusing to write over inputs: {', '.join(conflicts)}; nothing was written "
                         "(choose another output directory)")
    return jobs


def _read(path):
    """The picture as H x W x 4, with the program's codecs; GIF and CMYK JPEG
    (which the program reads through Qt) with Pillow."""
    try:
        return _halvex.read(path)
    except _halvex.UnsupportedFormat:
        import numpy
        from PIL import Image
        with Image.open(path) as im:
            return numpy.asarray(im.convert("RGBA"))


def _dither_one(job, settings, quality):
    source, output = job
    started = time.perf_counter()
    # A worker dithers picture after picture: keep their buffers, as the command line does.
    _halvex.keep_picture_buffers()
    try:
        p = _make_params(**settings)
        pixels = _read(source)
        result = _halvex.process(p, _pixels(pixels), True)
        # The plan refused outputs that were inputs; the file system may have
        # changed since, so look again just before the rename.
        if _identity(output) is not None and _identity(output) == _identity(source):
            raise ValueError(f"refusing to replace the input with its result: {output} is the input {source}")
        _halvex.write(output, result, quality)
        return {"input": source, "output": output, "ok": True, "error": None,
                "seconds": time.perf_counter() - started}
    except Exception as e:  # one failure does not stop the rest: it is reported
        return {"input": source, "output": output, "ok": False, "error": str(e),
                "seconds": time.perf_counter() - started}


def dither_files(paths, out_dir, *, format="png", suffix="", quality=92, client=None, **settings):
    """Dithers every file of ``paths`` into ``out_dir`` (made when missing) on
    the Dask cluster of ``client`` (default: the current client, or Dask's
    default scheduler when there is none).

    ``settings`` are those of ``halvex.dither`` (preset, params, palette,
    effects, matrix, contrast=..., ...); they are checked here first, so a bad
    setting raises ValueError before any work starts.

    Returns one dict per input, in order: ``input``, ``output``, ``ok``,
    ``error`` (the message, or None) and ``seconds``."""
    _make_params(**settings)
    jobs = plan_outputs(paths, out_dir, format, suffix)
    os.makedirs(os.fspath(out_dir), exist_ok=True)
    tasks = [dask.delayed(_dither_one, pure=False)(job, settings, quality) for job in jobs]
    if client is not None:
        return client.gather(client.compute(tasks))
    return list(dask.compute(*tasks))
