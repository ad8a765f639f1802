"""halvex.dask.dither_files on a local distributed cluster of two worker
processes: the same files as `halvex dither` on the same folder, a broken
file reported while the rest are written, and nothing written over an input."""

import os
import shutil

import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

import halvex.dask  # noqa: E402

SETTINGS = dict(palette="retro/ega", category="ordered", algorithm="bayer-8x8", contrast=60,
                effects={"scanlinesEnabled": True})
CLI_OPTIONS = ["--palette", "retro/ega", "--category", "ordered", "--algorithm", "bayer-8x8", "--contrast", "60",
               "--fx", "scanlinesEnabled=true"]


# Under AddressSanitizer (HALVEX_SANITIZED, set by CTest) worker processes do
# not come up beside the preloaded runtime: the two workers then run as
# threads of the test process, which still runs every task through the library.
PROCESSES = not os.environ.get("HALVEX_SANITIZED")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=PROCESSES, dashboard_address=None,
                                       silence_logs=50)
    with cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture
def folder(samples, tmp_path):
    pictures = tmp_path / "in"
    pictures.mkdir()
    for name in ("astronaut.png", "chelsea.png", "baboon.jpg", "chelsea.webp", "bad-cut.png"):
        shutil.copy(samples / name, pictures / name.replace("chelsea.webp", "chelsea-webp.webp"))
    return pictures


def snapshot(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


def test_files_equal_the_command_lines_and_a_broken_one_is_reported(client, folder, cli, tmp_path):
    inputs = sorted(folder.iterdir())
    before = snapshot(folder)
    report = halvex.dask.dither_files(inputs, tmp_path / "out", client=client, **SETTINGS)
    assert [r["input"] for r in report] == [str(p) for p in inputs]
    failed = [r for r in report if not r["ok"]]
    assert [os.path.basename(r["input"]) for r in failed] == ["bad-cut.png"]
    assert failed[0]["error"].startswith(f"Cannot decode {folder / 'bad-cut.png'}")

    (tmp_path / "cli").mkdir()
    done = cli.run("dither", folder, "-o", tmp_path / "cli", "-q", *CLI_OPTIONS, check=False)
    assert done.returncode == 1  # the same broken file
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(p.name for p in (tmp_path / "cli").iterdir())
    for r in report:
        if r["ok"]:
            name = os.path.basename(r["output"])
            assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes(), name
    assert snapshot(folder) == before
    assert not [p for p in (tmp_path / "out").iterdir() if not p.name.endswith(".png")]  # no temporary files left


def test_nothing_is_written_over_an_input(client, folder, tmp_path):
    before = snapshot(folder)
    inputs = [folder / "astronaut.png", folder / "baboon.jpg"]
    with pytest.raises(ValueError, match="refusing to write over inputs: .*astronaut.png is the input"):
        halvex.dask.dither_files(inputs, folder, client=client, **SETTINGS)
    # Through a link to the input folder too.
    (tmp_path / "link").symlink_to(folder)
    with pytest.raises(ValueError, match="refusing to write over inputs"):
        halvex.dask.dither_files(inputs, tmp_path / "link", client=client, format="jpg", **SETTINGS)
    with pytest.raises(ValueError, match="two inputs would both be written to"):
        halvex.dask.dither_files([folder / "chelsea.png", tmp_path / "chelsea.png"], tmp_path / "out", client=client)
    with pytest.raises(ValueError, match="'contrast' must be between 0 and 100"):
        halvex.dask.dither_files(inputs, tmp_path / "out", client=client, contrast=101)
    assert snapshot(folder) == before
    assert not (tmp_path / "out").exists()


def test_a_gif_is_read_with_pillow_and_the_suffix_names_outputs(client, samples, tmp_path):
    report = halvex.dask.dither_files([samples / "tiny-anim.gif", samples / "chelsea.png"], tmp_path,
                                      client=client, suffix="-dithered", format="webp", preset="newspaper")
    assert all(r["ok"] for r in report), report
    assert sorted(p.name for p in tmp_path.iterdir()) == ["chelsea-dithered.webp", "tiny-anim-dithered.webp"]
    assert halvex.read(tmp_path / "tiny-anim-dithered.webp").shape[:2] == (25, 14)
