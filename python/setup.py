"""Builds the compiled module _tavrorec and the command-line tool with the
project's CMake: the repository around this folder is configured (tests and
benchmarks off) and only those two targets are built, then copied into the
package (the tool as tavrorec/_bin/tavrorec, which the package's tavrorec
command runs)."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(TavroRec VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not os.path.exists(os.path.join(ROOT, "src")) or not os.path.exists(os.path.join(ROOT, "CMakeLists.txt")):
            sys.exit(f"tavrorec: the library's sources are not around {HERE}; build from the repository "
                     "(pip install --no-build-isolation ./python in a clone)")
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DTAVROREC_BUILD_TESTS=OFF", "-DTAVROREC_BUILD_BENCH=OFF",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 2, 6))
        subprocess.check_call(["cmake", "--build", build, "--target", "_tavrorec", "tavrorec", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "tavrorec", "_tavrorec*.so"))
        if len(built) != 1:
            sys.exit(f"tavrorec: the compiled module was not built in {build} (is pybind11-dev installed?)")
        tool = os.path.join(build, "tools", "tavrorec")
        if not os.access(tool, os.X_OK):
            sys.exit(f"tavrorec: the command-line tool was not built in {build} (see the cmake output above)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)
        bin_dir = os.path.join(os.path.dirname(target), "_bin")
        os.makedirs(bin_dir, exist_ok=True)
        shutil.copyfile(tool, os.path.join(bin_dir, "tavrorec"))
        os.chmod(os.path.join(bin_dir, "tavrorec"), 0o755)


setup(version=project_version(), ext_modules=[Extension("tavrorec._tavrorec", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
