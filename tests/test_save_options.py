"""The save and load option classes and their enumerations: types and marks, copy constructors, the PNG
static field, properties at their widths and their refusals (the option keeps its value), and the options
a save is made with, observed through the stand-in's journal."""

import io
import re

import pytest

from conftest import container, raises, result_or_refusal, wrapped, wrapper

OPTS = "brimle.psd.imageoptions"
RUNTIME = "Brimle.PSD.ImageOptions."


@pytest.fixture
def io_(psd):
    return psd.imageoptions


# ---- types ---------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, base, disposable, constructible", [
    ("BmpOptions", "ImageOptionsBase", True, True), ("GifOptions", "ImageOptionsBase", True, True),
    ("Jpeg2000Options", "ImageOptionsBase", True, True), ("JpegOptions", "ImageOptionsBase", True, True),
    ("PngOptions", "ImageOptionsBase", True, True), ("PsdOptions", "ImageOptionsBase", True, True),
    ("PdfOptions", "ImageOptionsBase", True, True), ("TiffOptions", "ImageOptionsBase", True, True),
    ("CmxRasterizationOptions", "VectorRasterizationOptions", True, True),
    ("GraphicsOptions", None, False, True), ("RdOptimizerSettings", None, False, True),
    ("RenderResult", None, False, True), ("TiffOptionsUtils", None, False, True),
])
def test_option_types_and_marks(psd, io_, name, base, disposable, constructible):
    cls = getattr(io_, name)
    expected_base = object if base is None else getattr(psd, base, None) or getattr(io_, base)
    assert cls.__module__ == OPTS and cls.__base__ is expected_base
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    assert ("_implicit_interfaces" in cls.__dict__) is disposable and ("__enter__" in cls.__dict__) is disposable
    if disposable:
        assert cls.__dict__["_additional_interfaces"] == {psd._kovrin._interop._IDisposableWrapper}


def test_option_modules_add_enumerations_then_classes_in_name_order(psd):
    assert [n for n in vars(psd.imageoptions) if not n.startswith("__")] == [
        "MultiPageMode", "PositioningTypes", "RenderErrorCode", "TiffOptionsError", "TypeOfEntities", "BmpOptions",
        "CmxRasterizationOptions", "GifOptions", "GraphicsOptions", "Jpeg2000Options", "JpegOptions",
        "MultiPageOptions", "PdfOptions", "PngOptions", "PsdOptions", "RdOptimizerSettings", "RenderResult",
        "TiffOptions", "TiffOptionsUtils", "VectorRasterizationOptions"]
    assert [n for n in vars(psd.imageloadoptions) if not n.startswith("__")] == [
        "ReadOnlyMode", "Jpeg2000LoadOptions", "PngLoadOptions", "PsdLoadOptions"]
    for module in (psd.imageoptions, psd.imageloadoptions, psd.interfaces):
        assert module.__package__ == "brimle.psd" and not hasattr(module, "__path__")
    assert [n for n in vars(psd.interfaces) if not n.startswith("__")] == ["IObjectWithSizeF"]


@pytest.mark.parametrize("name", ["Jpeg2000LoadOptions", "PngLoadOptions", "PsdLoadOptions"])
def test_load_option_types(psd, calls, name):
    cls = getattr(psd.imageloadoptions, name)
    assert cls.__base__ is psd.LoadOptions and "__enter__" not in cls.__dict__
    assert type(cls()) is cls
    calls.clear()
    for call in (lambda: cls(True), lambda: cls(strict_mode=True)):
        raises(TypeError, None, call)
    assert calls() == []


@pytest.mark.parametrize("module, name, members", [
    ("imageoptions", "MultiPageMode", [("PAGES", 0), ("TITLES", 1), ("RANGE", 2), ("ALL_PAGES", 3)]),
    ("imageoptions", "PositioningTypes", [("DEFINED_BY_DOCUMENT", 0), ("DEFINED_BY_OPTIONS", 1), ("RELATIVE", 2)]),
    ("imageoptions", "TypeOfEntities", [("ENTITIES_2D", 0), ("ENTITIES_3D", 1)]),
    ("imageloadoptions", "ReadOnlyMode", [("NONE", 0), ("DEFAULT", 1), ("METADATA_EDIT", 2)]),
])
def test_option_enumerations(psd, module, name, members):
    enum = getattr(getattr(psd, module), name)
    assert [(m.name, m.value) for m in enum] == members and enum.__name__ == name
    assert enum.__dict__["_brimle_clr_castable_obj"] is Ellipsis


def test_tiff_options_error_members(psd):
    enum = psd.imageoptions.TiffOptionsError
    assert enum(8) is enum.BASELINE_6_OPTIONS_MISMATCH and len(enum) == 9
    raises(ValueError, None, enum, 9)


# ---- copy constructors ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, keyword, number, prop, value", [
    ("BmpOptions", "bmp_options", "001", "bits_per_pixel", 24),
    ("GifOptions", "gif_options", "001", "max_diff", 3),
    ("Jpeg2000Options", "jpeg_2000_options", "001", "irreversible", True),
    ("JpegOptions", "jpeg_options", "001", "quality", 80),
    ("PngOptions", "png_options", "001", "compression_level", 7),
    ("PsdOptions", "options", "001", "channels_count", 5),
])
def test_copy_constructors_copy_every_setting(psd, io_, calls, name, keyword, number, prop, value):
    cls = getattr(io_, name)
    source = cls()
    setattr(source, prop, value)
    source.buffer_size_hint = 11
    for copy in (lambda: cls(source), lambda: cls(**{keyword: source})):
        calls.clear()
        made = copy()
        assert calls() == [(name, f"ctor_{number}_{name}", "#")]
        assert type(made) is cls and made != source
        assert getattr(made, prop) == value and made.buffer_size_hint == 11
    setattr(source, prop, 1 if prop == "quality" else type(value)(0))  # a JPEG quality is 1 to 100
    assert getattr(made, prop) == value  # a copy, not a view of the source


@pytest.mark.parametrize("name, parameter", [
    ("PngOptions", "pngOptions"), ("BmpOptions", "bmpOptions"), ("PsdOptions", "options"), ("TiffOptions", "options")])
def test_a_null_source_is_a_managed_error(psd, io_, calls, name, parameter):
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. "
                         f"(Parameter '{parameter}')", getattr(io_, name), None)
    assert [m for _, m, a in calls() if m.startswith("ctor_")] == [f"ctor_00{2 if name == 'TiffOptions' else 1}_{name}"]


def test_copy_constructor_refuses_other_options(psd, io_, calls):
    e = raises(TypeError, None, io_.PngOptions, io_.JpegOptions())
    (reasons,) = e.args
    assert reasons == ["function takes at most 0 arguments (1 given)",
                       "can't build PngOptions value from 'brimle.psd.imageoptions.JpegOptions'"]
    e = raises(TypeError, None, io_.BmpOptions, 1)
    assert e.args[0][1] == "can't build BmpOptions value from 'int'"


def test_a_clone_passes_as_its_own_kind(psd, io_, calls):
    png = io_.PngOptions()
    png.compression_level = 4
    clone = png.clone()
    assert type(clone) is psd.ImageOptionsBase
    assert io_.PngOptions(clone).compression_level == 4


# ---- PngOptions.DEFAULT_COMPRESSION_LEVEL --------------------------------------------------------------------

def test_default_compression_level_is_read_anew_without_a_setter(psd, io_, calls):
    png = io_.PngOptions()
    calls.clear()
    assert io_.PngOptions.DEFAULT_COMPRESSION_LEVEL == 6 and png.DEFAULT_COMPRESSION_LEVEL == 6
    assert calls() == [("PngOptions", "getsa_DefaultCompressionLevel", "")] * 2
    assert not hasattr(io_.PngOptions, "set_DEFAULT_COMPRESSION_LEVEL")
    raises(AttributeError, None, setattr, png, "DEFAULT_COMPRESSION_LEVEL", 1)
    assert type(io_.PngOptions.__dict__["DEFAULT_COMPRESSION_LEVEL"]).__name__ == "_FieldDescrType"


# ---- properties ------------------------------------------------------------------------------------------------

ENUMS = {"BitmapCompression": "fileformats.bmp", "Jpeg2000Codec": "fileformats.jpeg2000",
         "JpegCompressionMode": "fileformats.jpeg", "JpegCompressionColorMode": "fileformats.jpeg",
         "JpegLsInterleaveMode": "fileformats.jpeg", "SampleRoundingMode": "fileformats.jpeg",
         "PngColorType": "fileformats.png", "PngFilterType": "fileformats.png", "CompressionMethod": "fileformats.psd",
         "PsdVersion": "fileformats.psd", "ColorModes": "fileformats.psd", "ResolutionUnit": "",
         "MultiPageMode": "imageoptions", "PositioningTypes": "imageoptions", "RenderErrorCode": "imageoptions",
         "ReadOnlyMode": "imageloadoptions", "SmoothingMode": "", "InterpolationMode": "",
         **{name: "fileformats.tiff.enums" for name in ("TiffCompressions", "TiffByteOrder", "TiffNewSubFileTypes",
                                                         "Group3Options", "TiffPredictor", "TiffFileStandards")}}


def enum_class(psd, name):
    module = psd
    for part in filter(None, ENUMS[name].split(".")):
        module = getattr(module, part)
    return getattr(module, name)


def make(psd, probe, name):
    module = psd.imageloadoptions if name.endswith("LoadOptions") else psd.imageoptions
    if name == "TiffOptions":  # a stand-in object, made without a constructor call
        return wrapped(probe, RUNTIME + name)
    return getattr(module, name)()


# (class, property, enumeration, member): the member's value crosses at the property's width.
@pytest.mark.parametrize("name, prop, enum, member", [
    ("BmpOptions", "compression", "BitmapCompression", "DXT1"),
    ("Jpeg2000Options", "codec", "Jpeg2000Codec", "JPT"),
    ("JpegOptions", "compression_type", "JpegCompressionMode", "JPEG_LS"),
    ("JpegOptions", "color_type", "JpegCompressionColorMode", "YCCK"),
    ("JpegOptions", "jpeg_ls_interleave_mode", "JpegLsInterleaveMode", "SAMPLE"),
    ("JpegOptions", "sample_rounding_mode", "SampleRoundingMode", "TRUNCATE"),
    ("JpegOptions", "resolution_unit", "ResolutionUnit", "CM"),
    ("PngOptions", "color_type", "PngColorType", "TRUECOLOR_WITH_ALPHA"),
    ("PngOptions", "filter_type", "PngFilterType", "ADAPTIVE"),
    ("PsdOptions", "compression_method", "CompressionMethod", "RLE"),
    ("PsdOptions", "psd_version", "PsdVersion", "PSB"),
    ("PsdOptions", "color_mode", "ColorModes", "CMYK"),
    ("MultiPageOptions", "mode", "MultiPageMode", "ALL_PAGES"),
    ("CmxRasterizationOptions", "positioning", "PositioningTypes", "RELATIVE"),
    ("RenderResult", "render_code", "RenderErrorCode", "MISSING_STYLES"),
    ("GraphicsOptions", "interpolation_mode", "InterpolationMode", "HIGH"),
    ("PsdLoadOptions", "read_only_type", "ReadOnlyMode", "METADATA_EDIT"),
    ("TiffOptions", "compression", "TiffCompressions", "LZW"),
    ("TiffOptions", "byte_order", "TiffByteOrder", "LITTLE_ENDIAN"),
    ("TiffOptions", "file_standard", "TiffFileStandards", "EXTENDED"),
    ("TiffOptions", "predictor", "TiffPredictor", "HORIZONTAL"),
    ("TiffOptions", "sub_file_type", "TiffNewSubFileTypes", "FILE_TYPE_PAGE"),
    ("TiffOptions", "fax_t4_options", "Group3Options", "FILL_BITS"),
])
def test_enumeration_properties(psd, probe, calls, name, prop, enum, member):
    options = make(psd, probe, name)
    cls = enum_class(psd, enum)
    value = cls[member]
    calls.clear()
    setattr(options, prop, value)
    (setter,) = [c for c in calls() if c[1].startswith("set_")]
    assert setter[2] == f"#, {int(value)}"
    got = getattr(options, prop)
    assert got is value
    # A plain int, or a member of another enumeration, is refused and changes nothing.
    png = psd.fileformats.png
    other = png.PngFilterType.SUB if enum != "PngFilterType" else png.PngColorType.GRAYSCALE
    calls.clear()
    for wrong, shown in ((int(value), "int"), (other, type(other).__name__)):
        raises(TypeError, f"can't build {enum} value from '{shown}'", setattr, options, prop, wrong)
    assert [c for c in calls() if c[1].startswith("set_")] == []
    assert getattr(options, prop) is value


# (class, property, a value the setter refuses, the error, its text): the option keeps the value it had.
@pytest.mark.parametrize("name, prop, good, bad, error, message", [
    ("GifOptions", "color_resolution", 255, 256, OverflowError, "value '256' is out of the UINT8 range"),
    ("GifOptions", "color_resolution", 255, -1, OverflowError, "can't convert negative value to unsigned int"),
    ("GifOptions", "interlaced", True, 1, TypeError, "can't build bool from 'int'"),
    ("GifOptions", "max_diff", 9, 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("JpegOptions", "comment", "note", 5, TypeError, "can't build String from 'int'"),
    ("JpegOptions", "bits_per_channel", 12, 1.5, TypeError, "integer argument expected, got 'float'"),
    ("JpegOptions", "horizontal_sampling", bytearray(b"\x01\x02"), "ab", TypeError, "can't build byte[] from 'str'"),
    ("PsdOptions", "channels_count", 4, 40000, OverflowError, "value '40000' is out of the INT16 range"),
    ("PsdOptions", "update_metadata", False, None, TypeError, "can't build bool from 'NoneType'"),
    ("TiffOptions", "rows_per_strip", 2 ** 32 - 1, 2 ** 32, OverflowError,
     "value '4294967296' is out of the UINT32 range"),
    ("TiffOptions", "artist", "me", b"me", TypeError, "can't build String from 'bytes'"),
    ("TiffOptions", "bits_per_sample", None, 8, TypeError, "can't build Array value from 'int'"),
    ("Jpeg2000Options", "compression_ratios", None, 5, TypeError, "can't build Array value from 'int'"),
    ("RdOptimizerSettings", "bpp_max", 2.5, "2", TypeError, "numeric argument expected, got 'str'"),
    ("PdfOptions", "page_size", "size", 1, TypeError, "can't build SizeF value from 'int'"),
    ("PdfOptions", "pdf_core_options", None, 1, TypeError, "can't build PdfCoreOptions value from 'int'"),
    ("JpegOptions", "jfif", None, "x", TypeError, "can't build JFIFData value from 'str'"),
    ("JpegOptions", "rd_opt_settings", None, 1.0, TypeError, "can't build RdOptimizerSettings value from 'float'"),
    ("PsdLoadOptions", "allow_warp_repaint", True, 1, TypeError, "can't build bool from 'int'"),
    ("Jpeg2000LoadOptions", "maximum_decoding_time", 5, 2 ** 31, OverflowError,
     "value '2147483648' is out of the INT32 range"),
])
def test_refused_values_leave_the_option_unchanged(psd, probe, calls, name, prop, good, bad, error, message):
    options = make(psd, probe, name)
    good = psd.SizeF(1, 2) if good == "size" else good
    setattr(options, prop, good)
    calls.clear()
    raises(error, message, setattr, options, prop, bad)
    assert [c for c in calls() if c[1].startswith("set_")] == []
    assert getattr(options, prop) == good


@pytest.mark.parametrize("name, prop", [
    ("JpegOptions", "scaled_quality"), ("RdOptimizerSettings", "min_q"), ("RdOptimizerSettings", "psnr_max"),
    ("TiffOptions", "total_pages"), ("TiffOptions", "is_valid"), ("TiffOptions", "samples_per_pixel"),
    ("TiffOptions", "valid_tag_count"),
])
def test_read_only_properties(psd, probe, name, prop):
    options = make(psd, probe, name)
    value = getattr(options, prop)
    raises(AttributeError, None, setattr, options, prop, value)
    assert getattr(options, prop) == value


@pytest.mark.parametrize("name, prop, value, text, back", [
    ("TiffOptions", "image_width", 2 ** 32 - 1, "#, 4294967295", 4294967295),
    ("TiffOptions", "bits_per_sample", [8, 8, 65535], "#, python object", [8, 8, 65535]),
    ("TiffOptions", "strip_offsets", (1, 2 ** 32 - 1), "#, sequence", [1, 4294967295]),
    ("TiffOptions", "xp_title", "héllo", "#, 'héllo'", "héllo"),
    ("PsdOptions", "channel_bits_count", -32768, "#, -32768", -32768),
    ("JpegOptions", "horizontal_sampling", memoryview(b"\x01\x02"), "#, bytes[2]", bytearray(b"\x01\x02")),
    ("Jpeg2000Options", "comments", ["a", "b"], "#, python object", ["a", "b"]),
    ("RdOptimizerSettings", "bpp_max", 2, "#, 2", 2.0),
])
def test_properties_cross_at_their_widths(psd, probe, calls, name, prop, value, text, back):
    options = make(psd, probe, name)
    calls.clear()
    setattr(options, prop, value)
    assert [c[2] for c in calls() if c[1].startswith("set_")] == [text]
    got = getattr(options, prop)
    assert (list(got) if isinstance(back, list) else got) == back and type(got) is not bool


# ---- TiffOptions ----------------------------------------------------------------------------------------------

@pytest.fixture
def tiff(psd):
    return psd.fileformats.tiff


@pytest.mark.parametrize("args, kwargs, number, text", [
    (("DEFAULT", "BIG_ENDIAN"), {}, "000", "0, 19789"),
    ((), {"expected_format": "TIFF_LZW_RGB", "byte_order": "LITTLE_ENDIAN"}, "000", "2, 18761"),
    (("TIFF_LZW_BW",), {}, "001", "1"),
    (("other",), {}, "002", "#"),
    (([],), {}, "003", "python object"),
    ((), {"tags": None}, "003", "null"),
])
def test_tiff_constructor_trials(psd, io_, tiff, calls, args, kwargs, number, text):
    enums = tiff.enums
    other = io_.TiffOptions(enums.TiffExpectedFormat.DEFAULT)

    def value(v):
        if v == "other":
            return other
        return enums.TiffExpectedFormat[v] if v in enums.TiffExpectedFormat.__members__ else enums.TiffByteOrder[v]
    args = [value(a) if isinstance(a, str) else a for a in args]
    kwargs = {k: value(v) if isinstance(v, str) else v for k, v in kwargs.items()}
    calls.clear()
    assert type(io_.TiffOptions(*args, **kwargs)) is io_.TiffOptions
    assert [c for c in calls() if c[1].startswith("ctor_")] == [("TiffOptions", f"ctor_{number}_TiffOptions", text)]


@pytest.mark.parametrize("args, kwargs, first", [
    ((), {}, "function missing required argument 'expected_format' (pos 1)"),
    ((1,), {}, "can't build TiffExpectedFormat value from 'int'"),
    ((), {"byte_order": "order"}, "function missing required argument 'expected_format' (pos 1)"),
])
def test_tiff_constructor_refusals_list_four_overloads(psd, io_, tiff, calls, args, kwargs, first):
    kwargs = {k: tiff.enums.TiffByteOrder.BIG_ENDIAN for k in kwargs}
    e = raises(TypeError, None, lambda: io_.TiffOptions(*args, **kwargs))
    (reasons,) = e.args
    assert len(reasons) == 4 and reasons[0] == first
    if args == (1,):
        assert reasons[1:] == [first,
                               "can't build TiffOptions value from 'int'", "can't build Array value from 'int'"]
    assert [c for c in calls() if c[1].startswith("ctor_")] == []


def test_tiff_tag_methods(psd, io_, tiff, probe, calls):
    opts = make(psd, probe, "TiffOptions")
    tag = tiff.enums.TiffTags.IMAGE_WIDTH
    calls.clear()
    assert opts.is_tag_present(tag) is False and opts.remove_tag(tag=tag) is False
    assert opts.get_tag_by_type(tag) is None and opts.validate() is None
    # A null tag or array is the managed ArgumentNullException, after the call is recorded.
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'tagToAdd')",
           opts.add_tag, None)
    assert opts.add_tags([]) is None
    assert io_.TiffOptions.get_valid_tags_count([]) == 0
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'tags')",
           lambda: opts.get_valid_tags_count(tags=None))
    assert io_.TiffOptionsUtils.get_valid_tags_count(tags=[]) == 0
    assert [(c[0], c[1], c[2]) for c in calls()] == [
        ("TiffOptions", "call_000_IsTagPresent", "#, 256"), ("TiffOptions", "call_000_RemoveTag", "#, 256"),
        ("TiffOptions", "call_000_GetTagByType", "#, 256"), ("TiffOptions", "call_000_Validate", "#"),
        ("TiffOptions", "call_000_AddTag", "#, null"), ("TiffOptions", "call_000_AddTags", "#, python object"),
        ("TiffOptions", "call_000_GetValidTagsCount", "python object"),
        ("TiffOptions", "call_000_GetValidTagsCount", "null"),
        ("TiffOptionsUtils", "call_000_GetValidTagsCount", "python object")]
    calls.clear()
    raises(TypeError, "can't build TiffTags value from 'int'", opts.is_tag_present, 256)
    raises(TypeError, "can't build TiffDataType value from 'int'", opts.add_tag, 1)
    raises(TypeError, "can't build Array value from 'int'", io_.TiffOptions.get_valid_tags_count, 1)
    assert calls() == []


def test_shadowed_members_run_through_their_own_binding(psd, probe, calls):
    packet = psd.xmp.XmpPacketWrapper()
    for name, owner in (("PngOptions", "PngOptions"), ("BmpOptions", "ImageOptionsBase"),
                        ("PsdOptions", "PsdOptions"), ("PdfOptions", "ImageOptionsBase"),
                        ("TiffOptions", "TiffOptions")):
        options = make(psd, probe, name)
        calls.clear()
        options.xmp_data = packet
        assert options.xmp_data == packet
        assert [c[0] for c in calls() if c[1] in ("set_XmpData", "get_XmpData")] == [owner, owner]
    tiff = make(psd, probe, "TiffOptions")
    calls.clear()
    tiff.resolution_settings, tiff.multi_page_options = psd.ResolutionSetting(), None
    assert [(c[0], c[1]) for c in calls() if c[1].startswith("set_")] == [
        ("TiffOptions", "set_ResolutionSettings"), ("ImageOptionsBase", "set_MultiPageOptions")]


def test_tiff_palette_comes_back_by_its_runtime_type(psd, probe):
    tiff = make(psd, probe, "TiffOptions")
    assert tiff.palette is None
    palette = psd.ColorPalette([-16711936])
    tiff.palette = palette
    back = tiff.palette
    assert type(back) is psd.ColorPalette and back == palette


def test_rasterization_subclass_reaches_the_base_binding(psd, io_, calls):
    cmx = io_.CmxRasterizationOptions()
    assert isinstance(cmx, io_.VectorRasterizationOptions)
    calls.clear()
    cmx.page_width = 100
    assert calls() == [("VectorRasterizationOptions", "set_PageWidth", "#, 100")] and cmx.page_width == 100.0
    holder = io_.PngOptions()
    holder.vector_rasterization_options = cmx
    back = holder.vector_rasterization_options
    assert type(back) is io_.VectorRasterizationOptions
    assert type(io_.CmxRasterizationOptions._cast_to(back).value) is io_.CmxRasterizationOptions


def test_rd_optimizer_settings(psd, io_, calls):
    made = result_or_refusal(io_.RdOptimizerSettings.create)
    assert calls()[-1] == ("RdOptimizerSettings", "call_000_Create", "")
    assert made == "RdOptimizerSettings.Create" or type(made) is io_.RdOptimizerSettings
    jpeg, rd = io_.JpegOptions(), io_.RdOptimizerSettings()
    jpeg.rd_opt_settings = rd
    assert type(jpeg.rd_opt_settings) is io_.RdOptimizerSettings and jpeg.rd_opt_settings == rd
    raises(TypeError, None, io_.GraphicsOptions, 1)


def test_multi_page_options_of_one_page(psd, io_, calls):
    one = io_.MultiPageOptions(3)
    area = io_.MultiPageOptions(page=4, export_area=psd.Rectangle(1, 2, 3, 4))
    assert list(one.pages) == [3] and one.mode is io_.MultiPageMode.PAGES and one.export_area is None
    assert list(area.pages) == [4] and area.export_area == psd.Rectangle(1, 2, 3, 4)


def test_multi_page_mode_property(psd, io_, calls):
    m = io_.MultiPageOptions()
    assert m.mode is io_.MultiPageMode.PAGES
    m.mode = io_.MultiPageMode.TITLES
    assert m.mode is io_.MultiPageMode.TITLES
    raises(TypeError, "can't build MultiPageMode value from 'int'", setattr, m, "mode", 2)


# ---- the options a save is made with ----------------------------------------------------------------------------

@pytest.fixture
def image(psd, tmp_path):
    p = tmp_path / "one.brsi"
    p.write_bytes(container(1, 1, [0xFF000000]))
    return psd.Image.load(str(p))


def saves(probe):
    return [(t, a) for t, m, a in probe.journal() if m == "SaveOptions"]


def test_save_journals_the_options_runtime_type_and_settings(psd, io_, probe, image, tmp_path, calls):
    png = io_.PngOptions()
    png.compression_level, png.progressive = 9, True
    png.filter_type = psd.fileformats.png.PngFilterType.PAETH
    calls.clear()
    image.save(str(tmp_path / "out.png"), png)
    image.save(io.BytesIO(), io_.PngOptions(png))
    settings = "CompressionLevel=Int64:9, FilterType=Int64:4, Progressive=UInt64:1"
    assert saves(probe) == [(RUNTIME + "PngOptions", settings)] * 2
    assert (tmp_path / "out.png").read_bytes().startswith(b"\x89PNG\r\n")  # raster options export the pixels


@pytest.mark.parametrize("name", ["BmpOptions", "TiffOptions", "PsdOptions", "PdfOptions", "CmxRasterizationOptions"])
def test_save_takes_every_save_option(psd, probe, image, calls, name):
    options = make(psd, probe, name)
    options.buffer_size_hint = 2
    calls.clear()
    image.save(io.BytesIO(), options, psd.Rectangle(0, 0, 1, 1))
    page = ", PageSize=Object:Brimle.PSD.SizeF" if name == "PdfOptions" else ""
    assert saves(probe) == [(RUNTIME + name, "BufferSizeHint=Int64:2" + page)]


def test_save_with_no_options(psd, probe, image, calls):
    image.save(io.BytesIO(), None)
    assert saves(probe) == [("null", "")]


# ---- casting services ------------------------------------------------------------------------------------------

PNG_WRAPPER = wrapper("imageoptions.PngOptions")


@pytest.mark.parametrize("member, service, status", [
    ("btp_CastTo", "_cast_to", 0), ("btp_CastTo", "_cast_to", 1), ("btp_CastAs", "_cast_as", 0),
    ("btp_CastAs", "_cast_as", 3), ("btp_IsAssignable", "_is_assignable", 1), ("btp_TypeOf", "_type_of", 0),
])
def test_casting_services_fail_whenever_an_error_is_pending(psd, io_, probe, calls, member, service, status):
    png = io_.PngOptions()
    probe.inject_exception(PNG_WRAPPER, member, "System.InvalidCastException", "no", status)
    args = () if service == "_type_of" else (png,)
    raises(RuntimeError, "Proxy error(System.InvalidCastException): no", getattr(io_.PngOptions, service), *args)
    probe.clear_injections()
    assert getattr(io_.PngOptions, service)(*args) is not None


def test_casting_services_of_the_options(psd, io_):
    png = io_.PngOptions()
    base = psd.ImageOptionsBase._cast_to(png).value
    assert type(base) is psd.ImageOptionsBase
    back = io_.PngOptions._cast_to(base)
    assert back.status == 1 and type(back.value) is io_.PngOptions and back.value == png
    assert io_.JpegOptions._cast_as(png).status == 0 and io_.JpegOptions._is_assignable(png) is False
    assert png._cast_from(io_.PngOptions._type_of()).status == 0
    raises(TypeError, None, io_.PngOptions._reinterpret_obj, 1)


@pytest.mark.parametrize("kwargs, number, text", [({"options": None}, "001", "null"), ({"image": None}, "002", "null")])
def test_psd_options_constructor_overloads_by_keyword(psd, io_, calls, kwargs, number, text):
    try:
        io_.PsdOptions(**kwargs)
    except RuntimeError:
        pass  # a null source may be refused by the managed side
    assert [c for c in calls() if c[1].startswith("ctor_")] == [("PsdOptions", f"ctor_{number}_PsdOptions", text)]


def test_psd_options_resources_and_background(psd, io_, calls):
    opts = io_.PsdOptions()
    assert opts.resources is None and opts.background_contents is None
    opts.resources = []
    assert list(opts.resources) == []
    raises(TypeError, "can't build RawColor value from 'int'", setattr, opts, "background_contents", 1)
    e = raises(TypeError, None, io_.PsdOptions, 1)
    assert e.args[0][1:] == ["can't build PsdOptions value from 'int'", "can't build PsdImage value from 'int'"]


def test_missing_members_fail_their_class_and_the_classes_over_it():
    from conftest import run_child, missing_member
    base, png, size = wrapper("ImageOptionsBase"), PNG_WRAPPER, wrapper("interfaces.IObjectWithSizeF")
    r = run_child(f"""
        assert try_import() is None
        import brimle.psd as psd
        io_ = psd.imageoptions
        out = []
        size_f = psd.interfaces.IObjectWithSizeF
        for make in (lambda: io_.PngOptions.DEFAULT_COMPRESSION_LEVEL, lambda: io_.PngOptions(),
                     lambda: io_.JpegOptions(), lambda: io_.MultiPageOptions(), lambda: size_f(),
                     lambda: size_f._reinterpret_obj(1)):
            try:
                make()
                out.append(None)
            except TypeError as e:
                out.append([str(e), str(e.__cause__) if e.__cause__ else None])
        import brimle_standin_probe as p
        emit([out, [m for (a, t, m, rc) in p.bindings() if t == {size!r}]])
    """, env={"BRIMLE_STANDIN_HIDE": f"{png}::getsa_DefaultCompressionLevel;{base}::set_FullFrame;"
                                     f"{size}::get_WidthF"})
    out, bound = r.value
    own = [missing_member(png, "getsa_DefaultCompressionLevel"), None]
    chained = ["one or more refereced type is not initialized", missing_member(base, "set_FullFrame")]
    assert out == [own, own, chained, None, [missing_member(size, "get_WidthF"), None],
                   ["cannot convert from  'int' to 'brimle.psd.interfaces.IObjectWithSizeF'", None]]
    assert bound == ["get_SizeF", "get_WidthF"]


def test_psd_options_from_a_psd_image(psd, io_, calls):
    image = psd.fileformats.psd.PsdImage(10, 10)
    calls.clear()
    assert type(io_.PsdOptions(image)) is io_.PsdOptions
    # The options overload asks whether the image is PSD options, then the image overload takes it.
    assert [(c[0], c[1]) for c in calls()] == [("PsdOptions", "btp_IsAssignable"),
                                               ("PsdOptions", "ctor_002_PsdOptions")]


def test_a_value_result_that_cannot_be_wrapped_is_released_as_a_value():
    from conftest import run_child
    size = wrapper("SizeF")
    r = run_child("""
        assert try_import() is None
        import brimle.psd as psd
        import brimle_standin_probe as p
        pdf = psd.imageoptions.PdfOptions()
        base = p.live_handles()
        p.clear_journal()
        try:
            pdf.page_size
            failed = None
        except TypeError as e:
            failed = str(e)
        frees = [a for t, m, a in p.journal() if m == "FreeInstance"]
        emit([failed is not None, [f.split(" ")[0] for f in frees], p.live_handles() - base])
    """, env={"BRIMLE_STANDIN_HIDE": f"{size}::btp_IsAssignable"})
    assert r.value == [True, ["value"], 0]


def test_value_results_and_value_objects_go_through_the_struct_release(psd, io_, probe):
    import gc
    pdf = io_.PdfOptions()
    assert (pdf.page_size.width, pdf.page_size.height) == (595.0, 842.0)
    gc.collect()  # garbage of earlier tests is released before the journal is read
    probe.clear_journal()
    size = pdf.page_size
    del size
    gc.collect()
    assert [a.split(" ")[0] for t, m, a in probe.journal() if m == "FreeInstance"] == ["value"]
