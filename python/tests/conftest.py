"""Shared fixtures: the sample pictures and the `halvex` program whose
results the module must equal (HALVEX_BINARY, set by CTest)."""

import json
import os
import pathlib
import subprocess

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SAMPLES = pathlib.Path(os.environ.get("HALVEX_SAMPLES_DIR", HERE.parents[1] / "tests" / "data" / "samples"))


@pytest.fixture(scope="session")
def samples():
    return SAMPLES


class Cli:
    """Runs `halvex` with an empty settings folder, as a user with no saved presets."""

    def __init__(self, binary, config):
        self.binary = binary
        self.env = dict(os.environ, HALVEX_CONFIG_DIR=str(config), HALVEX_GPU="off")

    def run(self, *args, check=True):
        done = subprocess.run([self.binary, *map(str, args)], env=self.env, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"halvex {' '.join(map(str, args))} failed: {done.stderr}")
        return done

    def dither(self, picture, out, *options):
        self.run("dither", picture, "-o", out, "-q", *options)
        return pathlib.Path(out)

    def list(self, what):
        return json.loads(self.run("list", what, "--json").stdout)


@pytest.fixture(scope="session")
def cli(tmp_path_factory):
    binary = os.environ.get("HALVEX_BINARY")
    if not binary or not os.access(binary, os.X_OK):
        pytest.skip("no halvex program to compare with (HALVEX_BINARY)")
    return Cli(binary, tmp_path_factory.mktemp("config"))
