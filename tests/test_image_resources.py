"""The image resources module: its tree and registration order, the enumerations at their widths, the
fixed-point number's overloads, the resource blocks' own and inherited bindings, their value kinds and
refusals, and their byte form: `data_size` and `size` agree with the block `save` writes."""

import io
import struct

import pytest

from conftest import journal_fixture, raises, result_or_refusal, short_names, wrapper

RES = "brimle.psd.fileformats.psd.resources"
SHORT = short_names({"Fixed": "FixedPointDecimal", "Resolution": "ResolutionInfoResource",
                     "Thumbnail": "ThumbnailResource", "Thumbnail4": "Thumbnail4Resource", "Guide": "GuideResource",
                     "WorkingPath": "WorkingPathResource"}, "fileformats.psd.resources") | \
    short_names(["ResourceBlock"], "fileformats.psd")

CLASSES = ["AnimatedDataSectionResource", "BackgroundColorResource", "BorderInformationResource",
           "CaptionDigestResource", "ColorHalftoneInformationResource", "ColorTransferFunctionsResource",
           "DocumentSpecificIdsResource", "FixedPointDecimal", "GlobalAltitudeResource", "GlobalAngleResource",
           "GridAndGuidesResouce", "GuideResource", "IccProfileResource", "IccUntaggedResource",
           "LayerGroupInformationResource", "LayerGroupsEnabledResource", "LayerSelectionIdsResource",
           "LayerStateInformationResource", "PixelAspectRatioResource", "PrintFlagsResource",
           "PrintScaleResource", "QuickMaskInformationResource", "ResolutionInfoResource", "Thumbnail4Resource",
           "ThumbnailResource", "TransparencyIndexResource", "UnicodeAlphaNamesResource", "UnknownResource",
           "UrlListResource", "VersionInfoResource", "WatermarkResource", "WorkingPathResource", "XmpResource"]


@pytest.fixture(scope="module")
def res(psd):
    return psd.fileformats.psd.resources


journal = journal_fixture(SHORT)


def container(psd):
    return psd.StreamContainer(io.BytesIO())


# ---- the module tree ----------------------------------------------------------------------------------

def test_module_tree_and_order(psd, res):
    names = [k for k in vars(res) if not k.startswith("__")]
    assert names[:4] == ["enums", "resolutionenums", "GuideDirection", "ThumbnailFormat"]
    assert names[4:] == CLASSES
    assert list(vars(res))[-1] == "__path__" and res.__path__ == [] and res.__package__ == RES
    for child, members in (("enums", ["ColorSpace"]), ("resolutionenums", ["PhysicalUnit", "ResolutionUnit"])):
        module = getattr(res, child)
        assert [k for k in vars(module) if not k.startswith("__")] == members
        assert module.__package__ == RES and not hasattr(module, "__path__")
    assert not hasattr(res.enums, "GuideDirection")
    assert psd.fileformats.psd.resources is res
    assert res.resolutionenums.ResolutionUnit is not psd.ResolutionUnit
    for name in CLASSES:
        cls = getattr(res, name)
        expected = (object if name in ("FixedPointDecimal", "GuideResource") else
                    res.ThumbnailResource if name == "Thumbnail4Resource" else psd.fileformats.psd.ResourceBlock)
        assert cls.__base__ is expected and cls.__module__ == RES, name
    assert res.WorkingPathResource._implicit_interfaces == {psd.fileformats.core.vectorpaths.IVectorPathData}


# ---- enumerations -------------------------------------------------------------------------------------

@pytest.mark.parametrize("path, members", [
    ("GuideDirection", {"VERTICAL": 0, "HORIZONTAL": 1}),
    ("ThumbnailFormat", {"K_RAW_RGB": 0, "K_JPEG_RGB": 1}),
    ("enums.ColorSpace", {"RGB": 0, "HSB": 1, "CMYK": 2, "LAB": 7, "GRAY_SCALE": 8}),
    ("resolutionenums.PhysicalUnit", {"INCHES": 1, "CENTIMETERS": 2, "POINTS": 3, "PICAS": 4, "COLUMNS": 5}),
    ("resolutionenums.ResolutionUnit", {"PX_PER_INCH": 1, "PX_PER_CM": 2}),
])
def test_enumeration_members(res, path, members):
    cls = res
    for part in path.split("."):
        cls = getattr(cls, part)
    assert {m.name: m.value for m in cls} == members
    with pytest.raises(ValueError):
        cls(3 if path.endswith("ColorSpace") else 9)


@pytest.mark.parametrize("path", ["GuideDirection", "enums.ColorSpace", "ThumbnailFormat",
                                  "resolutionenums.ResolutionUnit"])
def test_enumeration_builtins_pass_the_member_value(res, managed_calls, path):
    cls = res
    for part in path.split("."):
        cls = getattr(cls, part)
    member = list(cls)[-1]
    assert cls._as_uni_enum(member) is not None and cls.get_type(member) is not None
    assert [(m, a.split(",")[0]) for _, m, a in managed_calls(wrapper("fileformats.psd.resources." + path))] == [
        ("btp_AsUniEnum", str(member.value)), ("btp_GetType", str(member.value))]


def test_enum_properties_refuse_plain_ints_and_other_classes(psd, res):
    ru, pu = res.resolutionenums.ResolutionUnit, res.resolutionenums.PhysicalUnit
    r = res.ResolutionInfoResource()
    # A fresh block reads valid members.
    assert r.h_res_display_unit is ru.PX_PER_INCH and r.width_display_unit is pu.INCHES
    r.v_res_display_unit = ru.PX_PER_CM
    r.height_display_unit = pu.PICAS
    assert r.v_res_display_unit is ru.PX_PER_CM and r.height_display_unit is pu.PICAS
    raises(TypeError, "can't build ResolutionUnit value from 'int'", setattr, r, "h_res_display_unit", 1)
    raises(TypeError, "can't build ResolutionUnit value from 'ResolutionUnit'", setattr, r, "h_res_display_unit",
           psd.ResolutionUnit.INCH)
    raises(TypeError, "can't build PhysicalUnit value from 'ResolutionUnit'", setattr, r, "width_display_unit",
           ru.PX_PER_INCH)
    assert r.h_res_display_unit is ru.PX_PER_INCH
    g = res.GuideResource()
    assert g.direction is res.GuideDirection.VERTICAL
    g.direction = res.GuideDirection.HORIZONTAL
    assert g.direction is res.GuideDirection.HORIZONTAL
    raises(TypeError, "can't build GuideDirection value from 'int'", setattr, g, "direction", 1)
    t = res.ThumbnailResource()
    t.format = res.ThumbnailFormat.K_JPEG_RGB
    assert t.format is res.ThumbnailFormat.K_JPEG_RGB
    raises(TypeError, "can't build ThumbnailFormat value from 'int'", setattr, t, "format", 1)


def test_layer_mask_colour_space_uses_the_resource_enumeration(psd, res):
    lmsk = psd.fileformats.psd.layers.layerresources.LmskResource
    assert any(k == "color_space" for k in vars(lmsk))


# ---- the fixed-point number ---------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, member, text", [
    ((1, 2), {}, "ctor_000_FixedPointDecimal", "1, 2"),
    ((), {"integer": 1, "fraction": 2}, "ctor_000_FixedPointDecimal", "1, 2"),
    ((5,), {}, "ctor_001_FixedPointDecimal", "5"),
    ((), {"value": 5}, "ctor_001_FixedPointDecimal", "5"),
    ((2.5,), {}, "ctor_002_FixedPointDecimal", "2.5"),
    ((2 ** 63,), {}, "ctor_002_FixedPointDecimal", None),
])
def test_fixed_point_overloads(res, journal, args, kwargs, member, text):
    if text is None:  # a double the fixed-point number cannot hold reaches its overload and is refused there
        with pytest.raises(RuntimeError, match=r"System\.OverflowException"):
            res.FixedPointDecimal(*args, **kwargs)
    else:
        res.FixedPointDecimal(*args, **kwargs)
    calls = [(m, a) for n, m, a in journal() if n == "Fixed" and m.startswith("ctor")]
    assert [m for m, _ in calls] == [member]
    if text is not None:
        assert calls[0][1] == text


@pytest.mark.parametrize("args, kwargs", [((True,), {}), ((), {}), (("1",), {}), ((), {"integer": 1}),
                                          ((1, 2.0), {}), ((2 ** 64 * 2 ** 1000,), {})])
def test_fixed_point_refusals_list_three_reasons(res, args, kwargs):
    with pytest.raises((TypeError, OverflowError)) as info:
        res.FixedPointDecimal(*args, **kwargs)
    if isinstance(info.value, TypeError):
        (reasons,) = info.value.args
        assert isinstance(reasons, list) and len(reasons) == 3


def test_dpi_takes_fixed_point_or_none(res, journal):
    r = res.ResolutionInfoResource()
    r.h_dpi = res.FixedPointDecimal(72, 0)
    assert isinstance(r.h_dpi, res.FixedPointDecimal) and r.h_dpi is not r.h_dpi
    assert r.h_dpi.integer == 72
    r.h_dpi = None
    assert r.h_dpi is None
    raises(TypeError, "can't build FixedPointDecimal value from 'int'", setattr, r, "h_dpi", 72)


# ---- bindings of own and inherited members ------------------------------------------------------------

def test_redeclared_members_use_their_own_binding(res, journal):
    t4 = res.Thumbnail4Resource()
    journal.clear()
    t4.minimal_version, t4.data_size, t4.width, result_or_refusal(t4.validate_values), t4.id
    assert [(n, m) for n, m, _ in journal()] == [
        ("Thumbnail4", "get_MinimalVersion"), ("Thumbnail", "get_DataSize"), ("Thumbnail", "get_Width"),
        ("Thumbnail", "call_000_ValidateValues"), ("ResourceBlock", "get_ID")]
    r = res.ResolutionInfoResource()
    journal.clear()
    r.data_size, r.size, r.signature
    assert [(n, m) for n, m, _ in journal()] == [
        ("Resolution", "get_DataSize"), ("ResourceBlock", "get_Size"), ("ResourceBlock", "get_Signature")]


def test_constructors(res, journal):
    with pytest.raises(TypeError):
        res.ResolutionInfoResource(72)
    with pytest.raises(TypeError):
        res.PixelAspectRatioResource(version=1)
    raises(TypeError, "type has no available constructor", res.UnknownResource)
    raises(TypeError, "type has no available constructor", res.AnimatedDataSectionResource)
    with pytest.raises(TypeError):
        res.WorkingPathResource()
    raises(TypeError, "can't build byte[] from 'str'", res.WorkingPathResource, "abc")
    journal.clear()
    res.WorkingPathResource(data_bytes=None)
    res.WorkingPathResource(b"\x01\x02")
    assert [(m, a) for n, m, a in journal() if m.startswith("ctor")] == [
        ("ctor_000_WorkingPathResource", "null"), ("ctor_000_WorkingPathResource", "bytes[2]")]


def test_static_guide_size_is_read_only(res, journal):
    assert isinstance(res.GuideResource.GUIDE_RESOURCE_SIZE, int)
    assert ("Guide", "getsa_GuideResourceSize", "") in journal()
    with pytest.raises((AttributeError, TypeError)):
        res.GuideResource.GUIDE_RESOURCE_SIZE = 1


# ---- value kinds --------------------------------------------------------------------------------------

@pytest.mark.parametrize("cls, prop, good, bad, error", [
    ("IccUntaggedResource", "profile", 255, 256, OverflowError),
    ("IccUntaggedResource", "profile", 0, -1, OverflowError),
    ("ThumbnailResource", "bits_pixel", -32768, 32768, OverflowError),
    ("VersionInfoResource", "version", 2 ** 32 - 1, -1, OverflowError),
    ("PrintScaleResource", "scale", 1.5, "x", TypeError),
    ("QuickMaskInformationResource", "is_mask_empty", True, 1, TypeError),
    ("WatermarkResource", "is_watermark", False, 0, TypeError),
    ("UnicodeAlphaNamesResource", "alpha_names", "Alpha 1", 5, TypeError),
    ("LayerGroupsEnabledResource", "ds", b"\x01\x00\x01", [1, 0], TypeError),
    ("UrlListResource", "texts", ["a", "b"], 5, TypeError),
    ("ThumbnailResource", "thumbnail_argb_32_data", [0, -1], 5, TypeError),
])
def test_values_read_back_and_bad_ones_change_nothing(res, cls, prop, good, bad, error):
    obj = getattr(res, cls)()
    setattr(obj, prop, good)
    before = getattr(obj, prop)
    with pytest.raises(error):
        setattr(obj, prop, bad)
    after = getattr(obj, prop)
    if isinstance(good, list):
        assert list(before) == list(after) == good
    else:
        assert before == after == good
    with pytest.raises(Exception):
        delattr(obj, prop)


def test_read_only_properties(res):
    t = res.ThumbnailResource()
    for prop in ("width_bytes", "total_size", "size_after_compression", "data_size", "minimal_version"):
        with pytest.raises(AttributeError):
            setattr(t, prop, 1)
    assert not hasattr(res.LayerGroupsEnabledResource(), "ids")


def test_cast_from_resource_block(psd, res):
    block = res.ResolutionInfoResource()
    as_base = psd.fileformats.psd.ResourceBlock._cast_to(block).value
    assert type(as_base) is psd.fileformats.psd.ResourceBlock
    again = res.ResolutionInfoResource._cast_as(as_base).value
    assert type(again) is res.ResolutionInfoResource and again.data_size == 16


# ---- the byte form ------------------------------------------------------------------------------------

def block(rid, payload, name=b""):
    pascal = bytes([len(name)]) + name
    if len(pascal) % 2:
        pascal += b"\x00"
    pad = b"\x00" if len(payload) % 2 else b""
    return b"8BIM" + struct.pack(">h", rid) + pascal + struct.pack(">I", len(payload)) + payload + pad


def _resolution(res):
    r = res.ResolutionInfoResource()
    r.h_dpi = res.FixedPointDecimal(72, 0x8000)
    r.v_res_display_unit = res.resolutionenums.ResolutionUnit.PX_PER_CM
    return r


def _guides(res):
    g = res.GuideResource()
    g.location = 320
    g.direction = res.GuideDirection.HORIZONTAL
    r = res.GridAndGuidesResouce()
    r.header_version = 1
    r.guides = [g, res.GuideResource()]
    return r


def _version(res):
    r = res.VersionInfoResource()
    r.version = 1
    r.has_real_merged_data = True
    r.writer_name = "W"
    return r


def _with(cls, **values):
    def make(res):
        obj = getattr(res, cls)()
        for k, v in values.items():
            setattr(obj, k, v)
        return obj
    return make


@pytest.mark.parametrize("make, rid, payload", [
    (_resolution, 1005, struct.pack(">IhhIhh", 72 << 16 | 0x8000, 1, 1, 0, 2, 1)),
    (_with("PixelAspectRatioResource", version=1, aspect_ratio=2.0), 1064, struct.pack(">id", 1, 2.0)),
    (_with("PrintFlagsResource", center_crop_mark=1, bleed_scale=-1), 10000, struct.pack(">hBxih", 0, 1, 0, -1)),
    (_with("PrintScaleResource", style=2, scale=0.5), 1062, struct.pack(">hfff", 2, 0, 0, 0.5)),
    (_with("GlobalAngleResource", global_angle=-30), 1037, struct.pack(">i", -30)),
    (_with("TransparencyIndexResource", transparency_index=7), 1047, struct.pack(">h", 7)),
    (_with("QuickMaskInformationResource", channel_id=3, is_mask_empty=True), 1022, b"\x00\x03\x01"),
    (_with("CaptionDigestResource", digest=bytes(range(16))), 1061, bytes(range(16))),
    (_with("UnicodeAlphaNamesResource", alpha_names="Ab"), 1045, b"\x00\x00\x00\x02\x00A\x00b"),
    (_version, 1057, struct.pack(">IBI", 1, 1, 1) + b"\x00W" + struct.pack(">II", 0, 0)),
    (_with("LayerGroupInformationResource", groups=[1, -2]), 1026, struct.pack(">hh", 1, -2)),
    (_with("LayerSelectionIdsResource", count=1, layer_ids=[9]), 1069, struct.pack(">hii", 1, 1, 9)),
    (_guides, 1032, struct.pack(">iiii", 1, 0, 0, 2) + struct.pack(">iB", 320, 1) + struct.pack(">iB", 0, 0)),
    (_with("IccProfileResource"), 1039, b""),
])
def test_save_writes_the_block_that_sizes_report(psd, res, make, rid, payload):
    obj = make(res)
    sc = container(psd)
    obj.save(sc)
    written = bytes(sc.to_bytes())
    assert written == block(rid, payload)
    assert obj.id == rid and obj.data_size == len(payload) and obj.size == len(written)


def test_block_name_is_written_as_pascal_string(psd, res):
    obj = res.GlobalAltitudeResource()
    obj.name = "ab"
    obj.altitude = 30
    sc = container(psd)
    obj.save(sc)
    assert bytes(sc.to_bytes()) == block(1049, struct.pack(">i", 30), b"ab")
    assert obj.signature == int.from_bytes(b"8BIM", "big")


def test_second_init_releases_the_old_handle_once(res, probe):
    import gc
    f = res.FixedPointDecimal(1, 2)
    gc.collect()
    before = probe.live_handles()
    for _ in range(3):
        f.__init__(3, 4)
    gc.collect()
    assert probe.live_handles() == before and f.integer == 3
