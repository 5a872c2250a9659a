"""The PSD document: the constructors' trial order and refusals, the methods' fall-through to the image
helpers, the layer factories and their declared result types, the document's properties with their
converters, and the stand-in's documents of the declared size that own their layers."""

import io
import pathlib
import struct

import pytest

from conftest import Unimplemented, journal_fixture, member_name, refusals, result_or_refusal, short_names, wrapper

SHORT = short_names(["PsdImage"], "fileformats.psd") | short_names(["RasterImage", "Image", "RasterCachedImage"])


journal = journal_fixture(SHORT)


@pytest.fixture(scope="module")
def fmt(psd):
    return psd.fileformats.psd


@pytest.fixture
def doc(fmt):
    return fmt.PsdImage(40, 30)


def container(width, height, pixels):
    return b"BRSI" + struct.pack(f"<II{len(pixels)}I", width, height, *pixels)


@pytest.fixture
def path(tmp_path):
    p = tmp_path / "doc.brsi"
    p.write_bytes(container(2, 1, [0xFF112233, 0x80445566]))
    return str(p)


# ---- constructors ------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, member, args", [
    (lambda f, p: f.PsdImage(p), "ctor_000_PsdImage", "PATH"),
    (lambda f, p: f.PsdImage(path=p), "ctor_000_PsdImage", "PATH"),
    (lambda f, p: f.PsdImage(p, f.ColorModes.CMYK, 8, 4, 2, f.CompressionMethod.RLE), "ctor_001_PsdImage",
     "PATH, 4, 8, 4, 2, 1"),
    (lambda f, p: f.PsdImage(open(p, "rb")), "ctor_002_PsdImage", None),
    (lambda f, p: f.PsdImage(io.BytesIO(open(p, "rb").read()), f.ColorModes.GRAYSCALE, 16, 1, 1,
                             f.CompressionMethod.RAW), "ctor_003_PsdImage", None),
    (lambda f, p: f.PsdImage(f.PsdImage(3, 4)), "ctor_004_PsdImage", "#"),
    (lambda f, p: f.PsdImage(100, 200), "ctor_006_PsdImage", "100, 200"),
    (lambda f, p: f.PsdImage(width=100, height=200), "ctor_006_PsdImage", "100, 200"),
    (lambda f, p: f.PsdImage(100, 200, None, f.ColorModes.RGB, 8, 3, 2, f.CompressionMethod.RAW),
     "ctor_007_PsdImage", "100, 200, null, 3, 8, 3, 2, 0"),
], ids=["path", "path keyword", "path and settings", "file object", "stream and settings", "raster image",
        "size", "size keywords", "size and palette"])
def test_constructor_trial_order(fmt, path, journal, make, member, args):
    make(fmt, path)
    called = [(m, a) for _, m, a in journal() if m.startswith("ctor_")]
    assert called[-1][0] == member
    if args is not None:
        assert called[-1][1] == args.replace("PATH", repr(path))


def test_none_is_a_null_path_and_never_reaches_the_stream(fmt, journal):
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        fmt.PsdImage(None)
    assert [(m, a) for _, m, a in journal()] == [("ctor_000_PsdImage", "null")]


@pytest.mark.parametrize("args, kwargs, expected", [
    ((pathlib.Path("x.psd"),), {}, "can't build String from 'PosixPath'"),
    (("x.psd", 3, 8, 3, 2, 0), {}, "can't build ColorModes value from 'int'"),
    ((3.5,), {}, "integer argument expected, got 'float'"),
    ((1, 2, None, "RGB", 8, 3, 2, 0), {}, "can't build ColorModes value from 'str'"),
], ids=["path object", "int colour mode", "float", "str colour mode"])
def test_eight_refusals_when_no_constructor_parses(fmt, journal, args, kwargs, expected):
    reasons = refusals(fmt.PsdImage, *args, **kwargs)
    assert len(reasons) == 8 and expected in reasons
    assert journal() == []


def test_bit_depth_beyond_int16_is_among_the_refusals(fmt):
    reasons = refusals(fmt.PsdImage, "x.psd", fmt.ColorModes.RGB, 40000, 3, 2, fmt.CompressionMethod.RAW)
    assert "value '40000' is out of the INT16 range" in reasons


def test_a_constructor_that_makes_nothing_fails(fmt, probe):
    with pytest.raises(RuntimeError, match="no object"):
        with_status(probe, "ctor_006_PsdImage", 0, lambda: fmt.PsdImage(1, 2))


def with_status(probe, member, status, fn):
    probe.inject_status(wrapper("fileformats.psd.PsdImage"), member, status)
    try:
        return fn()
    finally:
        probe.clear_injections()


def test_second_init_releases_the_old_handle_once(fmt, probe):
    import gc
    doc = fmt.PsdImage(3, 4)
    gc.collect()
    before = probe.live_handles()
    doc.__init__(5, 6)
    gc.collect()
    assert probe.live_handles() == before and doc.width == 5
    with pytest.raises(TypeError):
        doc.__init__(3.5)
    assert doc.width == 5  # a failed __init__ keeps the document


# ---- the stand-in's documents ----------------------------------------------------------------------

def test_a_new_document_has_the_declared_size_and_colour_mode(fmt):
    doc = fmt.PsdImage(7, 5, None, fmt.ColorModes.CMYK, 8, 5, 2, fmt.CompressionMethod.RLE)
    assert (doc.width, doc.height, doc.version) == (7, 5, 2)
    assert doc.color_mode is fmt.ColorModes.CMYK and doc.compression is fmt.CompressionMethod.RLE
    assert len(doc.layers) == 0 and doc.is_flatten is False


def test_a_document_from_a_container_holds_one_layer_with_its_pixels(fmt, path):
    doc = fmt.PsdImage(path)
    (layer,) = list(doc.layers)
    assert (doc.width, doc.height) == (2, 1) and layer.name == "Background"
    assert [layer.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(2)] == [0xFF112233, 0x80445566]


def test_a_document_from_a_raster_image_copies_its_pixels(fmt, psd, path):
    image = psd.RasterImage._cast_to(psd.Image.load(path)).value
    doc = fmt.PsdImage(image)
    assert doc.get_argb_32_pixel(0, 0) & 0xFFFFFFFF == 0xFF112233
    doc.set_argb_32_pixel(0, 0, 0)
    assert image.get_argb_32_pixel(0, 0) & 0xFFFFFFFF == 0xFF112233


def test_a_document_of_no_size_is_refused(fmt):
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        fmt.PsdImage(0, 5)


# ---- methods ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, expected", [
    (lambda d, p: d.crop(p.Rectangle(0, 0, 5, 5)), ("PsdImage", "call_000_Crop")),
    (lambda d, p: d.crop(1, 2, 3, 4), ("RasterImage", "call_001_Crop")),
    (lambda d, p: d.crop(left_shift=1, right_shift=2, top_shift=3, bottom_shift=4), ("RasterImage", "call_001_Crop")),
    (lambda d, p: d.resize_height_proportionally(60), ("Image", "call_000_ResizeHeightProportionally")),
    (lambda d, p: d.resize_height_proportionally(60, p.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE),
     ("PsdImage", "call_001_ResizeHeightProportionally")),
    (lambda d, p: d.resize_width_proportionally(60), ("Image", "call_000_ResizeWidthProportionally")),
    (lambda d, p: d.dither(p.DitheringMethod.THRESHOLD_DITHERING, 4), ("RasterImage", "call_000_Dither")),
    (lambda d, p: d.dither(p.DitheringMethod.THRESHOLD_DITHERING, 4, None), ("PsdImage", "call_000_Dither")),
    (lambda d, p: d.replace_color(1, 10, 2), ("PsdImage", "call_000_ReplaceColor")),
    (lambda d, p: d.replace_color(p.Color.from_argb(1), 10, p.Color.from_argb(2)), ("RasterImage", "call_000_ReplaceColor")),
    (lambda d, p: d.replace_non_transparent_colors(p.Color.from_argb(1)),
     ("RasterImage", "call_000_ReplaceNonTransparentColors")),
    (lambda d, p: d.rotate(90), ("PsdImage", "call_000_Rotate")),
    (lambda d, p: d.binarize_bradley(0.15), ("PsdImage", "call_001_BinarizeBradley")),
    (lambda d, p: d.binarize_bradley(0.15, 10), ("PsdImage", "call_000_BinarizeBradley")),
    (lambda d, p: d.adjust_gamma(1.5), ("PsdImage", "call_000_AdjustGamma")),
], ids=["crop rect", "crop shifts", "crop keywords", "resize height", "resize height type", "resize width",
        "dither helper", "dither palette", "replace ints", "replace colours", "replace non-transparent",
        "rotate", "bradley 1", "bradley 0", "gamma"])
def test_overloads_fall_through_to_the_image_helpers(psd, doc, journal, call, expected):
    journal.clear()
    result = result_or_refusal(call, doc, psd)
    assert [(c, m) for c, m, _ in journal() if m.startswith("call_")][-1] == expected
    assert not isinstance(result, Unimplemented) or result == member_name(*expected)


@pytest.mark.parametrize("call, count, expected", [
    (lambda d, p: d.crop(1, 2), 2, None),
    (lambda d, p: d.resize_height_proportionally(1.5), 3, "integer argument expected, got 'float'"),
    (lambda d, p: d.replace_color(2**31, 10, 1), 2, "value '2147483648' is out of the INT32 range"),
    (lambda d, p: d.replace_non_transparent_colors(0xFF000000), 2, "value '4278190080' is out of the INT32 range"),
    (lambda d, p: d.rotate(90, True, None), 2, "can't build Color value from 'NoneType'"),
    (lambda d, p: d.binarize_bradley("x"), 2, None),
], ids=["crop", "resize height", "argb over int32", "non-transparent argb", "rotate none colour", "bradley"])
def test_refusal_lists_hold_own_and_helper_errors(psd, doc, journal, call, count, expected):
    reasons = refusals(call, doc, psd)
    assert len(reasons) == count and (expected is None or expected in reasons)
    assert [m for _, m, _ in journal() if m.startswith("call_")] == []


@pytest.mark.parametrize("call, error, text", [
    (lambda d, p: d.binarize_fixed(256), OverflowError, "value '256' is out of the UINT8 range"),
    (lambda d, p: d.add_layer(1), TypeError, "can't build Layer value from 'int'"),
    (lambda d, p: d.add_brightness_contrast_adjustment_layer(True, 5) if hasattr(d, "add_brightness_contrast_adjustment_layer")
     else d.adjust_brightness(True), TypeError, "integer argument expected, got 'bool'"),
], ids=["uint8", "layer", "bool for int32"])
def test_single_signature_refusals(psd, doc, call, error, text):
    with pytest.raises(error) as info:
        call(doc, psd)
    assert str(info.value) == text


@pytest.mark.parametrize("factory, kind", [
    (lambda d, p: d.add_regular_layer(), "Layer"),
    (lambda d, p: d.add_text_layer("hello", p.Rectangle(1, 2, 3, 4)), "TextLayer"),
    (lambda d, p: d.add_shape_layer(), "ShapeLayer"),
    (lambda d, p: d.add_layer_group("group", 0, False), "LayerGroup"),
], ids=["regular", "text", "shape", "group"])
def test_factories_return_their_declared_type_and_add_the_layer(psd, fmt, doc, factory, kind):
    layer = factory(doc, psd)
    assert type(layer) is getattr(fmt.layers, kind)
    # A group stands in the flat list as its divider and its own record.
    *divider, item = list(doc.layers)
    assert type(item) is fmt.layers.Layer and item == layer and str(item) == f"Brimle.PSD.FileFormats.Psd.Layers.{kind}"
    assert [str(x) for x in divider] == (["Brimle.PSD.FileFormats.Psd.Layers.SectionDividerLayer"] if kind == "LayerGroup" else [])


def test_merge_layers_returns_a_layer_and_composites(psd, fmt, doc):
    bottom = doc.add_regular_layer()
    top = doc.add_regular_layer()
    top.set_argb_32_pixel(1, 1, -0x10000)  # opaque red
    merged = doc.merge_layers(bottom, top)
    assert type(merged) is fmt.layers.Layer and merged == bottom
    assert [x.name for x in doc.layers] == ["Layer 1"]
    assert bottom.get_argb_32_pixel(1, 1) & 0xFFFFFFFF == 0xFFFF0000


def test_a_text_layer_merges_as_the_document_draws_it(psd, doc):
    """Its text drawn from its type data, as the document's export shows it."""
    from PIL import Image
    bottom = doc.add_regular_layer()
    doc.add_text_layer("Tx", psd.Rectangle(2, 2, 30, 20))

    def png():
        out = io.BytesIO()
        doc.save(out, psd.imageoptions.PngOptions())
        return list(Image.open(io.BytesIO(out.getvalue())).convert("RGBA").getdata())

    before = png()
    assert any(p[3] for p in before)
    doc.merge_layers(bottom, doc.layers[1])
    assert len(doc.layers) == 1 and png() == before


def test_merge_layers_refuses_none_and_foreign_layers(fmt, doc, journal):
    doc.add_regular_layer()
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        doc.merge_layers(None, None)
    assert ("PsdImage", "call_000_MergeLayers", "#, null, null") in journal()
    with pytest.raises(RuntimeError, match="ArgumentException"):
        doc.merge_layers(doc.layers[0], fmt.layers.Layer())
    assert len(doc.layers) == 1


def test_flatten_composites_the_visible_layers_into_one(psd, doc):
    a, b = doc.add_regular_layer(), doc.add_regular_layer()
    a.set_argb_32_pixel(0, 0, -0x1000000)  # opaque black
    b.set_argb_32_pixel(0, 0, 0x7FFFFFFF)  # white at half alpha
    c = doc.add_regular_layer()
    c.set_argb_32_pixel(0, 0, -1)
    c.is_visible = False
    doc.flatten_image()
    (flat,) = list(doc.layers)
    assert doc.is_flatten and (flat.width, flat.height) == (40, 30)
    assert flat.get_argb_32_pixel(0, 0) & 0xFFFFFFFF == 0xFF7F7F7F == doc.get_argb_32_pixel(0, 0) & 0xFFFFFFFF


def test_add_layer_appends_any_layer_kind_and_refuses_none(psd, fmt, doc):
    group = doc.add_layer_group("g", 0, True)
    text = fmt.layers.TextLayer._cast_to(doc.add_text_layer("t", psd.Rectangle(0, 0, 1, 1))).value
    doc.add_layer(fmt.layers.Layer())
    doc.add_layer(text)  # a layer the document holds moves to the top
    assert [x.name for x in doc.layers] == ["</Layer group>", "g", "", "t"]
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        doc.add_layer(None)
    # A group stands once, and its divider only with it.
    with pytest.raises(RuntimeError, match="ArgumentException.*stands once"):
        doc.add_layer(group)
    with pytest.raises(RuntimeError, match="ArgumentException.*section divider"):
        doc.add_layer(doc.layers[0])
    assert len(doc.layers) == 4


def test_add_layer_group_index_out_of_range(doc):
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        doc.add_layer_group("g", 1, True)
    assert len(doc.layers) == 0


# ---- properties -----------------------------------------------------------------------------------

def test_layers_is_an_array_of_layer_wrappers_with_their_runtime_types(psd, fmt, doc):
    doc.add_layer_group("g", 0, True)
    doc.add_text_layer("t", psd.Rectangle(0, 0, 1, 1))
    layers = doc.layers
    assert type(layers) is psd._kovrin._generic._ArrayWrapper_0D30925B
    assert [type(x) for x in layers] == [fmt.layers.Layer] * 3
    group = fmt.layers.LayerGroup._cast_to(layers[1]).value
    assert type(group) is fmt.layers.LayerGroup and group.is_open is True
    assert fmt.layers.SectionDividerLayer._cast_to(layers[0]).value.get_related_layer_group() == group
    assert fmt.layers.TextLayer._cast_to(layers[2]).value.text == "t"
    assert fmt.layers.TextLayer._cast_as(layers[1]).value is None
    with pytest.raises(IndexError):
        layers[3]


def test_layers_reorder_and_a_failed_assignment_changes_nothing(fmt, doc, journal):
    a, b = doc.add_regular_layer(), doc.add_regular_layer()
    doc.layers = [b, a]
    assert [x.name for x in doc.layers] == ["Layer 2", "Layer 1"]
    with pytest.raises(TypeError, match="can't build Layer value from 'int'"):
        doc.layers = [a, 5]
    assert [x.name for x in doc.layers] == ["Layer 2", "Layer 1"]
    with pytest.raises(TypeError, match="can't build Array value from 'int'"):
        doc.layers = 5
    doc.layers = None
    assert doc.layers is None


@pytest.mark.parametrize("name, value, member, args", [
    ("color_mode", "CMYK", "set_ColorMode", "4"),
    ("version", 2, "set_Version", "2"),
    ("global_angle", -30, "set_GlobalAngle", "-30"),
    ("has_transparency_data", True, "set_HasTransparencyData", "1"),
    ("horizontal_resolution", 300, "set_HorizontalResolution", "300"),
    ("active_layer", None, "set_ActiveLayer", "null"),
    ("rgb_color_profile", None, "set_RgbColorProfile", "null"),
    ("xmp_data", None, "set_XmpData", "null"),
], ids=["colour mode", "version", "angle", "transparency", "resolution", "active layer", "profile", "xmp"])
def test_property_setters_reach_the_managed_side(fmt, doc, journal, name, value, member, args):
    if name == "color_mode":
        value = fmt.ColorModes[value]
    journal.clear()
    setattr(doc, name, value)
    assert [(m, a) for _, m, a in journal() if m.startswith("set_")] == [(member, "#, " + args)]
    got = getattr(doc, name)
    assert got == value or (got is None and value is None)


@pytest.mark.parametrize("name, value, text", [
    ("color_mode", 4, "can't build ColorModes value from 'int'"),
    ("color_mode", "CompressionMethod.RLE", "can't build ColorModes value from 'CompressionMethod'"),
    ("has_transparency_data", 1, "can't build bool from 'int'"),
    ("version", True, "integer argument expected, got 'bool'"),
    ("version", 2**31, "value '2147483648' is out of the INT32 range"),
    ("active_layer", 1, "can't build Layer value from 'int'"),
    ("image_resources", 5, "can't build Array value from 'int'"),
], ids=["int mode", "other enum", "int bool", "bool int", "int32 range", "layer", "array"])
def test_property_setters_refuse_and_change_nothing(fmt, doc, journal, name, value, text):
    if value == "CompressionMethod.RLE":
        value = fmt.CompressionMethod.RLE
    journal.clear()
    with pytest.raises((TypeError, OverflowError)) as info:
        setattr(doc, name, value)
    assert str(info.value) == text and journal() == []


@pytest.mark.parametrize("name", ["width", "file_format", "compression", "timeline"])
def test_read_only_properties(doc, name):
    with pytest.raises(AttributeError):
        setattr(doc, name, 1)


def test_active_layer_reads_back_as_a_layer(psd, fmt, doc):
    text = doc.add_text_layer("t", psd.Rectangle(0, 0, 1, 1))
    doc.active_layer = text
    assert type(doc.active_layer) is fmt.layers.Layer and doc.active_layer == text


def test_default_version_is_read_on_every_access(fmt, doc, journal):
    assert fmt.PsdImage.DEFAULT_VERSION == doc.DEFAULT_VERSION == 1
    assert [m for _, m, _ in journal()] == ["getsa_DefaultVersion"] * 2
    assert "set_DEFAULT_VERSION" not in dir(fmt.PsdImage)


def test_the_document_services(fmt, doc):
    assert type(doc.timeline) is fmt.layers.animation.Timeline
    assert type(doc.global_layer_mask_info) is fmt.layers.GlobalLayerMaskInfo
    assert type(doc.smart_object_provider) is fmt.SmartObjectProvider
    assert type(doc.linked_layers_manager) is fmt.layers.LinkedLayersManager
