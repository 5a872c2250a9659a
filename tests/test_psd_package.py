"""The PSD format package and the layer package: the module tree with its package marks, the package
enumerations with their widths, and the type-map registration and marks of their classes."""

import enum

import pytest

PSD = "brimle.psd.fileformats.psd"


@pytest.fixture(scope="module")
def fmt(psd):
    return psd.fileformats.psd


@pytest.mark.parametrize("path, package, is_package", [
    ("", PSD, True),
    ("core", PSD + ".core", True),
    ("core.rawcolor", PSD + ".core", False),
    ("layers", PSD + ".layers", True),
    ("layers.animation", PSD + ".layers", False),
    ("layers.filllayers", PSD + ".layers", False),
    ("layers.smartobjects", PSD + ".layers", False),
])
def test_module_tree_and_package_marks(fmt, path, package, is_package):
    module = fmt
    for part in filter(None, path.split(".")):
        module = getattr(module, part)
    assert module.__name__ == ".".join(filter(None, [PSD, path]))
    assert module.__package__ == package
    if is_package:
        assert module.__path__ == []
    else:
        assert not hasattr(module, "__path__")


def test_submodules_import_by_dotted_name(fmt):
    import brimle.psd.fileformats.psd.layers.animation as animation
    from brimle.psd.fileformats.psd.core import rawcolor
    assert animation is fmt.layers.animation and rawcolor is fmt.core.rawcolor


def test_children_come_before_the_enumerations(fmt):
    names = [k for k in vars(fmt) if not k.startswith("__")]
    assert names[:2] == ["core", "layers"]
    assert names.index("AutoKerning") > names.index("layers")


@pytest.mark.parametrize("name, members", [
    ("AutoKerning", [("MANUAL", 0), ("METRIC", 1), ("OPTICAL", 2)]),
    ("ColorModes", [("BITMAP", 0), ("GRAYSCALE", 1), ("INDEXED", 2), ("RGB", 3), ("CMYK", 4),
                    ("MULTICHANNEL", 7), ("DUOTONE", 8), ("LAB", 9)]),
    ("CompressionMethod", [("RAW", 0), ("RLE", 1), ("ZIP_WITHOUT_PREDICTION", 2), ("ZIP_WITH_PREDICTION", 3)]),
    ("FontBaseline", [("NONE", 0), ("SUPERSCRIPT", 1), ("SUBSCRIPT", 2)]),
    ("FontCaps", [("NONE", 0), ("SMALL_CAPS", 1), ("ALL_CAPS", 2)]),
    ("JustificationMode", [("LEFT", 0), ("RIGHT", 1), ("CENTER", 2)]),
    ("LeadingType", [("BOTTOM_TO_BOTTOM", 0), ("TOP_TO_TOP", 1)]),
    ("PsdVersion", [("PSD", 1), ("PSB", 2)]),
    ("TextOrientation", [("HORIZONTAL", 0), ("VERTICAL", 2)]),
])
def test_package_enumerations(fmt, name, members):
    cls = getattr(fmt, name)
    assert cls.__bases__ == (enum.IntEnum,) and cls.__name__ == name
    assert [(m.name, m.value) for m in cls] == members
    assert cls.__dict__["_brimle_clr_castable_obj"] is Ellipsis


def test_enumerations_cross_at_their_widths(fmt, probe, managed_calls):
    fmt.ColorModes.LAB.get_type()
    fmt.PsdVersion.PSB._as_uni_enum()
    calls = [(m, a) for t, m, a in managed_calls() if m in ("btp_GetType", "btp_AsUniEnum")]
    assert calls == [("btp_GetType", "9, out"), ("btp_AsUniEnum", "2, out")]
