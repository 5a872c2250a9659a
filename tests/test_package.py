"""The package module: its attributes, the packaging hook and imports of its submodules."""

import os

import pytest


def test_package_attributes(psd):
    assert psd.__package__ == "brimle.psd"
    assert psd.__path__ == [] or isinstance(psd.__path__, list)
    assert psd._kovrin.__name__ == "brimle.psd._kovrin"
    assert psd._kovrin._interop.__name__ == "brimle.psd._kovrin._interop"
    assert psd._kovrin._generic.__name__ == "brimle.psd._kovrin._generic"


def test_pyinstaller_hook_dirs(psd):
    dirs = psd.get_pyinstaller_hook_dirs()
    folder = os.path.dirname(psd.__file__)
    assert dirs == [os.path.join(folder, "__pyinstaller")] + [
        os.path.join(folder, name, "__pyinstaller") for name in ("psd", "sendarlow", "trondelmique", "ruvo", "tolvex")]
    assert psd.get_pyinstaller_hook_dirs.__doc__ == (
        "Function required by PyInstaller. Returns paths to module\n"
        "PyInstaller hooks. Not intended to be called explicitly.\n\n")
    with pytest.raises(TypeError):
        psd.get_pyinstaller_hook_dirs(1)


def test_submodules_import_by_dotted_name(psd):
    import brimle.psd._kovrin._interop as interop
    from brimle.psd._kovrin import _generic
    assert interop is psd._kovrin._interop
    assert _generic is psd._kovrin._generic
    with pytest.raises(ModuleNotFoundError):
        import brimle.psd.no_such_namespace  # noqa: F401
    with pytest.raises(ModuleNotFoundError):
        import brimle.psd.VERSION  # an attribute that is no module


def test_package_glue_respects_user_settings():
    from conftest import run_child
    r = run_child("""
        import os
        import brimle
        emit(os.environ["NETCORE_WRAPPER_NETCORE_DIR_brimle"])
    """, env={"NETCORE_WRAPPER_NETCORE_DIR_brimle": "/chosen"})
    assert r.value == "/chosen"


def test_example_program_prints_the_version():
    import subprocess
    import sys
    from conftest import ROOT, STAGE
    out = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "show_version.py")],
                         env={**os.environ, "PYTHONPATH": STAGE}, capture_output=True, text=True, check=True)
    assert out.stdout == "brimle.psd 25.10.0.0 (compatible back to 22.6.0.0)\n"


def test_package_attributes_follow_the_build_order(psd):
    keys = list(vars(psd))
    built = keys[keys.index("get_pyinstaller_hook_dirs"):keys.index("__path__") + 1]
    assert built[:3] == ["get_pyinstaller_hook_dirs", "_FieldDescrType", "_MixMethodDescrType"]
    modules = [k for k in built if type(getattr(psd, k)).__name__ == "module"]
    assert modules == ["asynctask", "brushes", "coreexceptions", "customfonthandler", "dithering", "exif",
                       "extensions", "fileformats", "flatarray", "imagefilters", "imageloadoptions", "imageoptions",
                       "interfaces", "memorymanagement", "multithreading", "palettehelper", "progressmanagement",
                       "shapesegments", "shapes", "sources", "xmp"]
    assert built.index("CacheType") > built.index("progressmanagement")
    assert built[-1] == "__path__" and psd.__path__ == [] and psd.__package__ == "brimle.psd"
    assert keys.index("_kovrin") > keys.index("__path__")


@pytest.mark.parametrize("name", ["asynctask", "dithering", "memorymanagement"])
def test_leaf_namespaces_name_their_parent_as_package(psd, name):
    module = getattr(psd, name)
    assert module.__name__ == "brimle.psd." + name and module.__package__ == "brimle.psd"


def test_the_package_glue_imports_only_what_it_needs():
    """Importing the package in a fresh interpreter pulls neither typing nor importlib.resources (the glue's
    finder and loader are plain classes), and deep imports still resolve."""
    from conftest import run_child
    r = run_child("""
        import sys
        before = {"typing", "importlib.resources", "importlib.abc"} & set(sys.modules)
        import brimle.psd
        from brimle.psd.fileformats import psd as _
        emit(sorted(({"typing", "importlib.resources", "importlib.abc"} & set(sys.modules)) - before))
    """)
    assert r.returncode == 0, r.stderr
    assert r.value == []
