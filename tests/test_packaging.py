"""The package as a user installs it: the wheel's build step and its refusals, and, given an installed wheel
(the wheel's CI stage sets BRIMLE_WHEEL and BRIMLE_INSTALLED_PYTHON), the package working from a fresh venv
outside the checkout, its size, its uninstall and the installs it refuses."""

import json
import os
import shutil
import subprocess
import sys
import tomllib
import zipfile

import pytest

from conftest import INSTALLED_PYTHON, ROOT, package_run, readme_usage, startup_error

WHEEL = os.environ.get("BRIMLE_WHEEL")
installed = pytest.mark.skipif(not (WHEEL and INSTALLED_PYTHON),
                               reason="no installed wheel (the wheel's CI stage, scripts/check-wheel, gives one)")


def setup_py(args, tmp_path, path):
    env = {k: v for k, v in os.environ.items() if k != "CXX"}
    env.update(PATH=path, BRIMLE_WHEEL_BUILD=str(tmp_path / "wheel-build"))
    return subprocess.run([sys.executable, os.path.join(ROOT, "setup.py"), *args], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=120)


def test_the_project_declares_its_version_and_the_freezing_tools_entry_point(psd, tmp_path):
    project = tomllib.load(open(os.path.join(ROOT, "pyproject.toml"), "rb"))
    assert project["build-system"]["build-backend"] == "setuptools.build_meta"
    assert project["project"]["entry-points"]["pyinstaller40"] == {"hook-dirs": "brimle.psd:get_pyinstaller_hook_dirs"}
    proc = setup_py(["--version"], tmp_path, os.environ["PATH"])
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip().splitlines()[-1] == str(psd.VERSION)


def test_a_build_without_its_tools_says_which_to_install(tmp_path):
    (tmp_path / "bin").mkdir()
    proc = setup_py(["build_ext"], tmp_path, str(tmp_path / "bin"))
    assert proc.returncode != 0
    assert "Traceback" not in proc.stderr
    assert ("error: building brimle needs cmake (Debian package cmake), ninja (Debian package ninja-build), "
            "c++ (Debian package g++), strip (Debian package binutils): install them") in proc.stderr


@installed
def test_the_wheel_holds_the_package_within_its_size():
    name = os.path.basename(WHEEL)
    assert name.startswith("brimle-") and name.endswith("-cp311-cp311-linux_x86_64.whl")
    assert os.path.getsize(WHEEL) <= 60 * 2**20
    wheel = zipfile.ZipFile(WHEEL)
    files = wheel.namelist()
    for needed in ("brimle/__init__.py", "brimle/psd.cpython-311-x86_64-linux-gnu.so",
                   "brimle/runtime/netcore8.0/libcoreclr.so", "brimle/runtime/netcore8.0/libbrimle.embed.coreclrwrap.so",
                   "brimle/assemblies/psd/WrpInterop.Brimle.PSD.so", "brimle/__pyinstaller/hook-brimle.psd.py"):
        assert needed in files
    # Stripped: no library keeps its debugging sections (their names go with them).
    libraries = [name for name in files if name.endswith(".so")]
    assert len(libraries) == 8 and not [name for name in libraries if b".debug_info" in wheel.read(name)]


@installed
def test_the_readme_runs_unchanged_from_the_installed_package(tmp_path):
    proc = package_run(["-c", readme_usage(tmp_path)], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "96 64 RGB" in proc.stdout and proc.stdout.rstrip().endswith("From a PNG")


@installed
def test_the_installed_package_finds_its_own_folders(tmp_path):
    proc = package_run(["-c", """if True:
        import json, os, brimle.psd
        print(json.dumps([brimle.psd.__file__, os.environ["NETCORE_WRAPPER_NETCORE_DIR_brimle"],
                          os.environ["NETCORE_WRAPPER_ASSEMBLY_DIR_brimle"],
                          sorted({l.split()[-1] for l in open("/proc/self/maps") if "brimle" in l})]))
    """], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    module, runtime, assemblies, mapped = json.loads(proc.stdout)
    package = os.path.dirname(module)
    assert not module.startswith(ROOT) and "site-packages" in module
    assert (runtime, assemblies) == (os.path.join(package, "runtime"), os.path.join(package, "assemblies"))
    assert mapped and all(path.startswith(package) for path in mapped), mapped


@installed
def test_the_corpus_opens_from_the_installed_package(tmp_path):
    from psd_corpus import CORPUS, READABLE, REFERENCE
    if not READABLE:
        pytest.skip("the document corpus is not on this machine")
    proc = package_run(["-c", """if True:
        import json, os, sys
        from brimle.psd.fileformats.psd import PsdImage
        facts = {}
        for name in sys.argv[2:]:
            with PsdImage(os.path.join(sys.argv[1], name)) as doc:
                facts[name] = [doc.width, doc.height, [layer.name for layer in doc.layers]]
        print(json.dumps(facts))
    """, CORPUS, *READABLE], cwd=tmp_path, timeout=300)
    assert proc.returncode == 0, proc.stderr
    facts = json.loads(proc.stdout)
    for name in READABLE:
        ref = REFERENCE[name]
        assert facts[name][:2] == [ref["width"], ref["height"]], name
        assert len(facts[name][2]) >= len(ref["layers"]), name


@installed
def test_a_package_copied_without_its_runtime_folder_fails_to_start(tmp_path):
    proc = package_run(["-c", "import brimle.psd; print(brimle.psd.__file__)"], cwd=tmp_path)
    package = os.path.dirname(proc.stdout.strip())
    shutil.copytree(package, tmp_path / "copy" / "brimle", ignore=shutil.ignore_patterns("runtime"))
    # The copy comes first on the path (the current folder of -c), before the installed package.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("NETCORE_WRAPPER", "PYTHON"))}
    proc = subprocess.run([INSTALLED_PYTHON, "-c", "import brimle.psd"], cwd=tmp_path / "copy", env=env,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 1
    assert f"ImportError: {startup_error(-1007)}" in proc.stderr
    assert "TypeError: DynamicLibrary::load" in proc.stderr


def venv(tmp_path):
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(tmp_path / "venv")], check=True,
                   timeout=120)
    return str(tmp_path / "venv" / "bin" / "python")


@installed
def test_the_wheel_installs_within_its_size_and_uninstalls_every_file(tmp_path):
    python = venv(tmp_path)
    pip = [python, "-m", "pip", "--disable-pip-version-check", "--no-input"]
    subprocess.run([*pip, "install", "--no-index", "--no-deps", WHEEL], check=True, capture_output=True, timeout=300)
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                          check=True, capture_output=True, text=True).stdout.strip()
    before = set(os.listdir(site))
    installed_size = sum(os.path.getsize(os.path.join(folder, name))
                         for folder, _, names in os.walk(os.path.join(site, "brimle")) for name in names)
    assert installed_size <= 150 * 2**20
    # An import leaves compiled files of the glue behind, which the uninstall takes too.
    subprocess.run([python, "-c", "import brimle.psd"], check=True, cwd=tmp_path, timeout=60)
    subprocess.run([*pip, "uninstall", "-y", "brimle"], check=True, capture_output=True, timeout=120)
    assert {"brimle", "brimle-" + os.path.basename(WHEEL).split("-")[1] + ".dist-info"} <= before
    assert not [name for name in os.listdir(site) if name.startswith("brimle")]


@installed
def test_a_wheel_for_this_interpreter_is_refused_by_another_version(tmp_path):
    proc = subprocess.run([INSTALLED_PYTHON, "-m", "pip", "--disable-pip-version-check", "install", "--dry-run",
                           "--no-index", "--no-deps", "--only-binary=:all:", "--python-version", "3.12",
                           "--target", str(tmp_path / "target"), WHEEL], capture_output=True, text=True, timeout=120)
    assert proc.returncode != 0
    assert "is not a supported wheel on this platform" in proc.stderr


MAPPED = """if True:
    import json, sys
    def mapped():
        return sorted({line.split()[-1].rsplit("/", 1)[-1].split(".so")[0] for line in open("/proc/self/maps")
                       if ".so" in line.rsplit("/", 1)[-1]})
    steps = {"bare": mapped()}
    import brimle.psd
    steps["import"] = mapped()
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imageoptions import JpegOptions, TiffOptions
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat
    with PsdImage(sys.argv[1]) as doc:
        doc.save(sys.argv[2] + ".jpg", JpegOptions())
        steps["jpeg"] = mapped()
        doc.save(sys.argv[2] + ".tif", TiffOptions(TiffExpectedFormat.DEFAULT))
        steps["tiff"] = mapped()
    print(json.dumps(steps))
"""


def test_the_import_maps_no_codec_or_drawing_library_until_one_is_used(tmp_path):
    from conftest import ROOT
    proc = package_run(["-c", MAPPED, os.path.join(ROOT, "examples", "sample.psd"), str(tmp_path / "saved")],
                       cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    steps = json.loads(proc.stdout)
    bare = steps["bare"]
    # The import adds the package's own libraries and the C++ runtime, nothing else.
    added = set(steps["import"]) - set(bare)
    assert added == {"psd.cpython-311-x86_64-linux-gnu", "sendarlow.cpython-311-x86_64-linux-gnu",
                     "trondelmique.cpython-311-x86_64-linux-gnu", "ruvo.cpython-311-x86_64-linux-gnu",
                     "libcoreclr", "libbrimle.embed.coreclrwrap", "WrpInterop.Brimle.PSD",
                     "libstdc++", "libgcc_s", "libm"} - set(bare), added
    # The first save of a format loads its library, and the file it writes is whole.
    assert "libjpeg" in set(steps["jpeg"]) - set(steps["import"])
    assert "libtiff" in set(steps["tiff"]) - set(steps["jpeg"])
    from PIL import Image
    for suffix in (".jpg", ".tif"):
        with Image.open(str(tmp_path / "saved") + suffix) as saved:
            assert saved.size == (96, 64)


# A stand-in for a machine without libjpeg: the loader refuses to open it.
NO_JPEG = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
void* dlopen(const char* name, int flags) {
    if (name && strstr(name, "libjpeg")) return NULL;
    void* (*real)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return real(name, flags);
}
"""


def test_a_library_that_cannot_be_loaded_fails_the_member_that_needs_it(tmp_path):
    from conftest import ROOT
    (tmp_path / "no_jpeg.c").write_text(NO_JPEG)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(tmp_path / "no_jpeg.so"), str(tmp_path / "no_jpeg.c"), "-ldl"],
                   check=True, timeout=60)
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(tmp_path / "no_jpeg.so")]))
    proc = package_run(["-c", """if True:
        import sys
        from brimle.psd.fileformats.psd import PsdImage
        from brimle.psd.imageoptions import JpegOptions, PngOptions
        doc = PsdImage(sys.argv[1])
        for options in (JpegOptions(), PngOptions(), JpegOptions()):
            try:
                doc.save(sys.argv[2], options)
                print("saved")
            except RuntimeError as error:
                print(error)
    """, os.path.join(ROOT, "examples", "sample.psd"), str(tmp_path / "saved")], cwd=tmp_path,
        env={"LD_PRELOAD": preload})
    assert proc.returncode == 0, proc.stderr
    failed = ("Proxy error(Brimle.PSD.CoreExceptions.ImageSaveException): Image saving failed: libjpeg.so.62 could "
              "not be loaded (no reason given): install the Debian package libjpeg62-turbo.")
    assert proc.stdout.splitlines() == [failed, "saved", failed]
