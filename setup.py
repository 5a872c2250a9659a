"""The wheel's build step: the project's CMake build in Release mode, its staged tree copied and stripped."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution
from setuptools.errors import SetupError

ROOT = os.path.dirname(os.path.abspath(__file__))
# The CMake tree of the wheel's build, beside the developers' build/ and apart from it (other settings), or
# where BRIMLE_WHEEL_BUILD says.
BUILD = os.environ.get("BRIMLE_WHEEL_BUILD", os.path.join(ROOT, "build-wheel"))


def package_version():
    """The package's VERSION, as the module's start-up adds it."""
    with open(os.path.join(ROOT, "host", "module_entry.cpp"), encoding="utf-8") as source:
        found = re.search(r'add_version\(package, "VERSION", [^"]*"([0-9.]+)"\)', source.read())
    if found is None:
        raise SetupError("host/module_entry.cpp no longer adds the package's VERSION in the form setup.py reads")
    return found.group(1)


def require_tools():
    """The build's tools, each missing one named with the Debian package that brings it."""
    missing = [f"{tool} (Debian package {package})" for tool, package in (
        ("cmake", "cmake"), ("ninja", "ninja-build"), (os.environ.get("CXX", "c++"), "g++"), ("strip", "binutils"))
        if shutil.which(tool) is None]
    if missing:
        raise SetupError("building brimle needs " + ", ".join(missing) + ": install them, e.g. "
                         "`scripts/ensure-packages` with the package names, or run `scripts/build` once")


def run(command):
    try:
        subprocess.run(command, cwd=ROOT, check=True)
    except subprocess.CalledProcessError as error:
        raise SetupError(f"the CMake build failed (its output is above): {' '.join(command)} "
                         f"exited with {error.returncode}") from None


class BuildStagedTree(build_ext):
    """Builds the package with CMake and lays its staged tree (package, extension modules, the stand-in's
    runtime and assembly folders, the hook folders, the type stubs) into the wheel's tree, stripped."""

    def run(self):
        require_tools()
        run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             f"-DPython3_EXECUTABLE={sys.executable}"])
        run(["cmake", "--build", BUILD, "--target", "brimle_package"])
        stage = os.path.join(BUILD, "stage", "brimle")
        target = os.path.join(self.build_lib, "brimle")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(stage, target, ignore=shutil.ignore_patterns("__pycache__"))
        libraries = [os.path.join(folder, name) for folder, _, names in os.walk(target)
                     for name in names if name.endswith(".so")]
        run(["strip", "--strip-unneeded", *libraries])


class BinaryDistribution(Distribution):
    """The wheel holds extension modules: it is tagged for this interpreter and platform."""

    def has_ext_modules(self):
        return True


os.makedirs(BUILD, exist_ok=True)
setup(version=package_version(), distclass=BinaryDistribution, cmdclass={"build_ext": BuildStagedTree},
      packages=[], options={"build": {"build_base": os.path.join(BUILD, "setuptools")}, "egg_info": {"egg_base": BUILD}})
