"""Builds the extension module labelspread with the project's CMake build (the
same compiler flags as the programs, so the module computes what they
compute) and installs it with the pure-Python package labelspread_studio."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))
# The command line's video path, which the studio's video job runs: shipped
# in the package beside the studio's code.
VIDEO_SCRIPT = "video-from-strokes.sh"


def wheel_command_available():
    """pip builds the module with the command bdist_wheel, which setuptools
    has from version 70.1 on and older ones from the package wheel."""
    for module in ("setuptools.command.bdist_wheel", "wheel.bdist_wheel"):
        try:
            __import__(module)
            return True
        except ImportError:
            pass
    return False


if {"bdist_wheel", "dist_info", "editable_wheel"} & set(sys.argv) and not wheel_command_available():
    sys.exit("labelspread: this Python (" + sys.executable + ") has neither the package wheel nor a setuptools "
             "that builds wheels, so pip cannot build the module here. Make the virtual environment from Debian's "
             "Python, which has them from python3-wheel and python3-setuptools:\n"
             "    /usr/bin/python3 -m venv --system-site-packages ~/venv-labelspread\n"
             "    ~/venv-labelspread/bin/pip install -v --no-build-isolation .")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(labelspread VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("LABELSPREAD_BUILD_JOBS", "2")
        print("labelspread: building the module with CMake in " + build_dir + " (" + jobs +
              " jobs; about 3 minutes on two cores)", flush=True)
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                               "-DBUILD_TESTING=OFF", "-DPython3_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build_dir, "-j" + jobs, "--target", "labelspread_python"])
        built = [n for n in os.listdir(os.path.join(build_dir, "python")) if n.startswith("labelspread.")]
        if len(built) != 1:
            raise RuntimeError("the CMake build made no single module in " + build_dir + "/python: " + str(built))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build_dir, "python", built[0]), target)


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "labelspread_studio", VIDEO_SCRIPT)
        self.copy_file(os.path.join(ROOT, "examples", VIDEO_SCRIPT), target)


setup(version=project_version(),
      ext_modules=[Extension("labelspread", sources=[])],
      cmdclass={"build_ext": CMakeBuild, "build_py": BuildPy},
      options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}})
