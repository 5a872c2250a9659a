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


LAYER_SET = ["IObjectWithBounds", "IRasterImageArgb32PixelLoader", "IRasterImageRawDataLoader", "_IDisposableWrapper"]


@pytest.mark.parametrize("path, marks", [
    ("PsdImage", LAYER_SET),
    ("PsdColorPalette", ["IColorPalette", "IPsdColorPalette"]),
    ("layers.Layer", LAYER_SET),
    ("layers.LayerGroup", LAYER_SET),
    ("layers.ShapeLayer", LAYER_SET + ["IShapeLayer"]),
    ("layers.filllayers.FillLayer", LAYER_SET),
    ("layers.smartobjects.SmartObjectLayer", LAYER_SET),
    ("ResourceBlock", None),
    ("SmartObjectProvider", None),
    ("layers.BlendRange", None),
    ("layers.ILayerResourceLoader", None),
])
def test_interface_marks(fmt, path, marks):
    cls = fmt
    for part in path.split("."):
        cls = getattr(cls, part)
    d = cls.__dict__
    assert d["_brimle_clr_host"] is None and d["_brimle_clr_castable_obj"] is None
    if marks is None:
        assert "_additional_interfaces" not in d and "_implicit_interfaces" not in d
    else:
        assert sorted(t.__name__ for t in d["_additional_interfaces"]) == sorted(marks)
        assert d["_implicit_interfaces"] == d["_additional_interfaces"]


def test_resource_block_state_lives_in_the_class(fmt):
    state = fmt.ResourceBlock.__dict__["ResourceBlockState"]
    assert [(m.name, m.value) for m in state] == [("NORMAL", 0), ("CACHED", 1)]
    assert not hasattr(fmt, "ResourceBlockState")
    assert state.__dict__["_brimle_clr_castable_obj"] is Ellipsis


@pytest.mark.parametrize("cls, fields", [
    ("PsdImage", ["DEFAULT_VERSION"]),
    ("ResourceBlock", ["RESOUCE_BLOCK_SIGNATURE", "RESOUCE_BLOCK_ME_SA_SIGNATURE"]),
    ("layers.Layer", ["LAYER_HEADER_SIZE", "BLEND_SIGNATURE"]),
    ("layers.LayerResource", ["RESOURCE_SIGNATURE", "PSB_RESOURCE_SIGNATURE"]),
    ("layers.LayerResourcesRegistry", ["registered_descriptors"]),
    ("core.rawcolor.ColorComponent", ["permitted_full_names"]),
])
def test_static_fields_are_read_only_descriptors(psd, fmt, cls, fields):
    owner = fmt
    for part in cls.split("."):
        owner = getattr(owner, part)
    for name in fields:
        assert type(owner.__dict__[name]) is psd._FieldDescrType
        assert not hasattr(owner, "set_" + name)
    assert not hasattr(fmt.ResourceBlock, "RESOURCE_BLOCK_SIGNATURE")


@pytest.mark.parametrize("full_name, path", [
    ("Brimle.PSD.FileFormats.Psd.PsdImage", "PsdImage"),
    ("Brimle.PSD.FileFormats.Psd.Layers.TextLayer", "layers.TextLayer"),
    ("Brimle.PSD.FileFormats.Psd.Layers.LayerGroup", "layers.LayerGroup"),
    ("Brimle.PSD.FileFormats.Psd.Layers.Animation.Timeline", "layers.animation.Timeline"),
    ("Brimle.PSD.FileFormats.Psd.Core.RawColor.RawColor", "core.rawcolor.RawColor"),
])
def test_type_map_keys(fmt, probe, full_name, path):
    from conftest import wrapped
    cls = fmt
    for part in path.split("."):
        cls = getattr(cls, part)
    assert type(wrapped(probe, full_name)) is cls


@pytest.mark.parametrize("full_name", ["Brimle.PSD.FileFormats.Psd.Layers.LayerFlags",
                                       "Brimle.PSD.FileFormats.Psd.ColorModes"])
def test_enumerations_are_not_in_the_type_map(probe, full_name):
    from conftest import type_key
    _, err = probe.entry("tpo.write", probe.make_object(full_name), type_key(full_name))
    assert err == ("TypeError", "unknown wrapper type")
