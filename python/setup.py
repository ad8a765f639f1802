"""Builds the halvex Python package against an installed libhalvex.

    make install                                   # the library, header and halvex.pc
    pip install --no-build-isolation ./python      # this package, offline

The library is found with pkg-config (PKG_CONFIG_PATH for another prefix);
the extension remembers the library's folder (rpath), so no ldconfig or
LD_LIBRARY_PATH is needed. The type stubs are written from the built
module's settings table.
"""

import os
import shlex
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_ext import build_ext

try:
    from pybind11.setup_helpers import Pybind11Extension
except ImportError:  # pragma: no cover
    sys.exit("halvex: the build needs pybind11 (Debian: python3-pybind11)")


def pkg_config(*args):
    try:
        out = subprocess.run(["pkg-config", *args, "halvex"], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        sys.exit("halvex: libhalvex not found by pkg-config; install it first (make install), "
                 "or point PKG_CONFIG_PATH at its lib/pkgconfig folder")
    return shlex.split(out)


flags = pkg_config("--cflags", "--libs")
libdir = os.path.realpath(pkg_config("--variable=libdir")[0])


class BuildWithStubs(build_ext):
    """build_ext, then the stubs from the module just built."""

    def run(self):
        super().run()
        build_lib = os.path.abspath(self.build_lib)
        env = dict(os.environ, PYTHONPATH=build_lib + os.pathsep + os.environ.get("PYTHONPATH", ""))
        # From inside build_lib, so that the package just built is the one imported.
        subprocess.run([sys.executable, "-m", "halvex._stubs", os.path.join(build_lib, "halvex", "__init__.pyi")],
                       check=True, env=env, cwd=build_lib)


setup(
    name="halvex",
    version=pkg_config("--modversion")[0],
    description="The Halvex dithering engine on NumPy arrays, with Dask for folders",
    packages=["halvex"],
    package_data={"halvex": ["py.typed"]},
    ext_modules=[
        Pybind11Extension(
            "halvex._halvex",
            ["src/halvex_module.cpp"],
            include_dirs=[f[2:] for f in flags if f.startswith("-I")],
            library_dirs=[f[2:] for f in flags if f.startswith("-L")],
            libraries=[f[2:] for f in flags if f.startswith("-l")],
            runtime_library_dirs=[libdir],
            cxx_std=17,
        )
    ],
    cmdclass={"build_ext": BuildWithStubs},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"dask": ["dask", "distributed"], "pillow": ["Pillow"]},
)
