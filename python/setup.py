"""Builds the compiled module with the project's own CMake build.

OBSFORGE_BUILD_DIR names an existing build folder to build it in (the demo
script reuses its release build); by default a folder under setuptools' build
directory is configured for the module alone.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Obsforge VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("OBSFORGE_BUILD_DIR")
        build_dir = Path(given or Path(self.build_temp) / "cmake").resolve()
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DOBSFORGE_PYTHON=ON",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        if not (build_dir / "CMakeCache.txt").exists():
            configure += ["-DCMAKE_BUILD_TYPE=Release", "-DOBSFORGE_TESTS=OFF", "-DOBSFORGE_BENCH=OFF",
                          "-DOBSFORGE_APP=OFF"]
            if shutil.which("ninja"):
                configure += ["-G", "Ninja"]
            if shutil.which("ccache"):
                configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_core", "--parallel",
                        str(os.cpu_count() or 1)], check=True)
        built = next((build_dir / "python" / "obsforge").glob("_core*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["obsforge"],
    ext_modules=[CMakeExtension("obsforge._core")],
    cmdclass={"build_ext": CMakeBuild},
)
