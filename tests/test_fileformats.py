"""The format modules of brimle.psd.fileformats (ai, bmp, core with blending and vectorpaths, jpeg, jpeg2000,
pdf, png), their enumerations, the AI image and sections, the vector path records and the JPEG and PDF data
classes; with the flat-array exception and the float-size interface, observed through the journal."""

import re

import pytest

from conftest import container, raises, wrapped

AI_UNSUPPORTED = ("Proxy error(System.NotSupportedException): AI images are not supported by this library: it reads "
                  "and writes no AI files.")

FMT = "brimle.psd.fileformats"


@pytest.fixture
def ff(psd):
    return psd.fileformats


# ---- the module tree ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("path, package, is_package, contents", [
    ("ai", FMT, False, ["AiDataSection", "AiFinalizeSection", "AiFormatVersion", "AiHeader", "AiImage",
                        "AiLayerSection", "AiRasterImageSection", "AiSection", "AiSetupSection"]),
    ("bmp", FMT, False, ["BitmapCompression"]),
    ("core", FMT + ".core", True, ["blending", "vectorpaths"]),
    ("core.blending", FMT + ".core", False, ["BlendMode"]),
    ("core.vectorpaths", FMT + ".core", False, [
        "BezierKnotRecord", "ClipboardRecord", "IVectorPathData", "InitialFillRuleRecord", "LengthRecord",
        "PathFillRuleRecord", "PathOperations", "VectorPathRecord", "VectorPathRecordFactory", "VectorPathType",
        "VectorShapeBoundingBox", "VectorShapeOriginSettings", "VectorShapeRadiiRectangle", "VectorShapeTransform"]),
    ("jpeg", FMT, False, ["JFIFData", "JfifDensityUnits", "JpegCompressionColorMode", "JpegCompressionMode",
                          "JpegLsInterleaveMode", "JpegLsPresetCodingParameters", "SampleRoundingMode"]),
    ("jpeg2000", FMT, False, ["Jpeg2000Codec", "Jpeg2000CustomException"]),
    ("pdf", FMT, False, ["PdfCoreOptions", "PdfDocumentInfo"]),
    ("png", FMT, False, ["PngColorType", "PngFilterType"]),
])
def test_module_tree(psd, ff, path, package, is_package, contents):
    module = ff
    for part in path.split("."):
        module = getattr(module, part)
    assert module.__name__ == f"{FMT}.{path}" and module.__package__ == package
    assert (getattr(module, "__path__", None) == []) is is_package and hasattr(module, "__path__") is is_package
    assert sorted(n for n in vars(module) if not n.startswith("__")) == contents


def test_format_modules_import_by_path(psd):
    from brimle.psd.fileformats.core.vectorpaths import LengthRecord
    import brimle.psd.fileformats.core.blending as blending
    assert LengthRecord is psd.fileformats.core.vectorpaths.LengthRecord and blending.BlendMode.NORMAL


def test_registered_keys_give_the_format_types(psd, ff, probe):
    for full, cls in (("Brimle.PSD.FileFormats.Core.VectorPaths.LengthRecord", ff.core.vectorpaths.LengthRecord),
                      ("Brimle.PSD.FileFormats.Jpeg.JFIFData", ff.jpeg.JFIFData),
                      ("Brimle.PSD.FileFormats.Ai.AiLayerSection", ff.ai.AiLayerSection)):
        assert type(wrapped(probe, full)) is cls


@pytest.mark.parametrize("cls, marks", [
    ("ai.AiImage", {"IObjectWithBounds", "_IDisposableWrapper"}), ("ai.AiDataSection", {"_IDisposableWrapper"}),
    ("ai.AiLayerSection", {"_IDisposableWrapper"}), ("ai.AiHeader", None), ("ai.AiSection", None),
    ("core.vectorpaths.VectorPathRecord", None), ("core.vectorpaths.IVectorPathData", None),
    ("core.vectorpaths.VectorPathRecordFactory", None), ("jpeg.JFIFData", None), ("pdf.PdfCoreOptions", None),
    ("jpeg2000.Jpeg2000CustomException", None),
])
def test_class_marks(psd, ff, cls, marks):
    module, name = cls.rsplit(".", 1)
    for part in module.split("."):
        ff = getattr(ff, part)
    t = getattr(ff, name)
    assert t.__dict__["_brimle_clr_host"] is None and t.__dict__["_brimle_clr_castable_obj"] is None
    if marks is None:
        assert "_additional_interfaces" not in t.__dict__ and "_implicit_interfaces" not in t.__dict__
    else:
        assert {i.__name__ for i in t.__dict__["_additional_interfaces"]} == marks
        assert t.__dict__["_implicit_interfaces"] == t.__dict__["_additional_interfaces"]


# ---- enumerations ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("path, members", [
    ("bmp.BitmapCompression", [("RGB", 0), ("RLE8", 1), ("RLE4", 2), ("BITFIELDS", 3), ("JPEG", 4), ("PNG", 5),
                               ("ALPHA_BITFIELDS", 6), ("DXT1", 827611204)]),
    ("png.PngColorType", [("GRAYSCALE", 0), ("TRUECOLOR", 2), ("INDEXED_COLOR", 3), ("GRAYSCALE_WITH_ALPHA", 4),
                          ("TRUECOLOR_WITH_ALPHA", 6)]),
    ("png.PngFilterType", [("NONE", 0), ("SUB", 1), ("UP", 2), ("AVG", 3), ("PAETH", 4), ("ADAPTIVE", 5)]),
    ("jpeg2000.Jpeg2000Codec", [("J2K", 0), ("JP2", 1), ("JPT", 2)]),
    ("jpeg.JfifDensityUnits", [("NO_UNITS", 0), ("PIXELS_PER_INCH", 1), ("PIXELS_PER_CM", 2)]),
    ("jpeg.JpegCompressionMode", [("BASELINE", 0), ("PROGRESSIVE", 1), ("LOSSLESS", 2), ("JPEG_LS", 3)]),
    ("jpeg.SampleRoundingMode", [("EXTRAPOLATE", 0), ("TRUNCATE", 1)]),
    ("ai.AiFormatVersion", [("PS_ADOBE_EPSF", 0), ("PS_ADOBE20", 1), ("PS_ADOBE30", 2), ("PDF14", 3), ("PDF15", 4),
                            ("PDF16", 5), ("PDF17", 6)]),
    ("core.vectorpaths.PathOperations", [("EXCLUDE_OVERLAPPING_SHAPES", 0), ("COMBINE_SHAPES", 1),
                                         ("SUBTRACT_FRONT_SHAPE", 2), ("INTERSECT_SHAPE_AREAS", 3)]),
])
def test_enumeration_members(ff, path, members):
    module, name = path.rsplit(".", 1)
    for part in module.split("."):
        ff = getattr(ff, part)
    enum = getattr(ff, name)
    assert [(m.name, m.value) for m in enum] == members
    assert enum.__dict__["_brimle_clr_castable_obj"] is Ellipsis
    raises(ValueError, None, enum, 7 if name != "BitmapCompression" else 827611205)


def test_blend_modes_are_their_keys_big_endian(ff):
    blend = ff.core.blending.BlendMode
    keys = ["norm", "dark", "lite", "hue ", "sat ", "colr", "lum ", "mul ", "scrn", "diss", "over", "hLit", "sLit",
            "diff", "smud", "div ", "idiv", "lbrn", "lddg", "vLit", "lLit", "pLit", "hMix", "pass", "dkCl", "lgCl",
            "fsub", "fdiv"]
    assert [m.value for m in blend][:-1] == [int.from_bytes(k.encode(), "big") for k in keys]
    assert blend.ABSENT == 0 and len(blend) == 29 and blend(0x70617373) is blend.PASS_THROUGH
    assert blend._is_assignable(1) is False and blend.NORMAL._cast_from(1).status == 0


def test_unsigned_enumerations_cross_as_unsigned(psd, calls):
    bmp = psd.imageoptions.BmpOptions()
    bmp.compression = psd.fileformats.bmp.BitmapCompression.DXT1
    assert calls()[-1] == ("BmpOptions", "set_Compression", "#, 827611204")
    assert bmp.compression is psd.fileformats.bmp.BitmapCompression.DXT1


def test_enumeration_casting_services(psd, ff, calls):
    mode = ff.jpeg.JpegCompressionMode
    assert type(mode._type_of()).__name__ == "Type" and type(mode.LOSSLESS.get_type()).__name__ == "Type"
    assert type(mode.LOSSLESS._as_uni_enum()).__name__ == "Enum"
    assert [(m, a) for _, m, a in calls()] == [("btp_TypeOf", "out"), ("btp_GetType", "2, out"),
                                               ("btp_AsUniEnum", "2, out")]


# ---- AiImage and its sections ----------------------------------------------------------------------------------

@pytest.fixture
def ai(psd):
    return psd.fileformats.ai


@pytest.mark.parametrize("args, owner, member, text", [
    ((10, 20), "Image", "call_000_Resize", "#, 10, 20"),
    ((10, 20, "nearest"), "AiImage", "call_000_Resize", "#, 10, 20, 7"),
    ((10, 20, None), "AiImage", "call_001_Resize", "#, 10, 20, null"),
    ((10, 20, "settings"), "AiImage", "call_001_Resize", "#, 10, 20, #"),
])
def test_ai_resize_trials_fall_through_to_the_image_helper(psd, ai, calls, args, owner, member, text):
    values = {"nearest": psd.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE, "settings": psd.ImageResizeSettings()}
    image = ai.AiImage()
    calls.clear()
    if owner == "AiImage":
        raises(RuntimeError, AI_UNSUPPORTED, image.resize, *[values.get(a, a) for a in args])
    else:
        image.resize(*[values.get(a, a) for a in args])  # the image's own pixels: none
    assert calls() == [(owner, member, text)]


def test_ai_resize_refusal_lists_three_overloads(psd, ai, calls):
    image = ai.AiImage()
    calls.clear()
    e = raises(TypeError, None, image.resize, 10, 20, 3)
    assert e.args == (["can't build ResizeType value from 'int'", "can't build ImageResizeSettings value from 'int'",
                       "function takes at most 2 arguments (3 given)"],)
    assert calls() == []


def test_ai_image_members(psd, ai, calls):
    image = ai.AiImage()
    assert isinstance(image, psd.Image) and ai.AiImage.__base__ is psd.Image
    raises(TypeError, None, ai.AiImage, 1)
    calls.clear()
    # No AI file is read or written here: what would change one refuses, saying so.
    raises(RuntimeError, AI_UNSUPPORTED, image.rotate_flip, psd.RotateFlipType.ROTATE_90_FLIP_NONE)
    raises(RuntimeError, AI_UNSUPPORTED, image.set_palette, None, True)
    raises(RuntimeError, AI_UNSUPPORTED, image.add_layer, None)
    raises(RuntimeError, AI_UNSUPPORTED, image.cache_data)
    image.active_page_index = 2
    assert [m for _, m, _ in calls()] == ["call_000_RotateFlip", "call_000_SetPalette", "call_000_AddLayer",
                                          "call_000_CacheData", "set_ActivePageIndex"]
    assert image.active_page_index == 2 and image.version is ai.AiFormatVersion.PS_ADOBE_EPSF
    assert image.header is None and image.layers is None and image.xmp_data is None
    raises(TypeError, "can't build bool from 'int'", image.set_palette, None, 1)
    raises(TypeError, "integer argument expected, got 'bool'", setattr, image, "active_page_index", True)
    raises(AttributeError, None, setattr, image, "page_count", 1)
    with image as entered:
        assert entered is image


def test_ai_sections(psd, ai, probe, calls):
    for name in ("AiHeader", "AiSection", "AiDataSection", "AiLayerSection", "AiRasterImageSection"):
        raises(TypeError, "type has no available constructor", getattr(ai, name))
    assert not issubclass(ai.AiDataSection, ai.AiSection) and issubclass(ai.AiLayerSection, psd.DisposableObject)
    setup = wrapped(probe, "Brimle.PSD.FileFormats.Ai.AiSetupSection")
    layer = wrapped(probe, "Brimle.PSD.FileFormats.Ai.AiLayerSection")
    calls.clear()
    raises(RuntimeError, AI_UNSUPPORTED, setup.get_data)
    raises(RuntimeError, AI_UNSUPPORTED, layer.get_data)
    layer.is_locked, layer.red, layer.name = True, -1, None
    raises(RuntimeError, AI_UNSUPPORTED, layer.add_raster_image, None)
    assert calls() == [("AiSection", "call_000_GetData", "#"), ("AiDataSection", "call_000_GetData", "#"),
                       ("AiLayerSection", "set_IsLocked", "#, 1"), ("AiLayerSection", "set_Red", "#, -1"),
                       ("AiLayerSection", "set_Name", "#, null"),
                       ("AiLayerSection", "call_000_AddRasterImage", "#, null")]
    raises(TypeError, "can't build bool from 'int'", setattr, layer, "is_locked", 1)
    raises(TypeError, "can't build AiRasterImageSection value from 'brimle.psd.fileformats.ai.AiLayerSection'",
           layer.add_raster_image, layer)
    raises(OverflowError, None, setattr, layer, "red", 2 ** 31)
    assert layer.is_locked is True and layer.red == -1


def test_ai_header_boxes(psd, ai, probe):
    header = wrapped(probe, "Brimle.PSD.FileFormats.Ai.AiHeader")
    header.bounding_box, header.tile_box, header.title = psd.Rectangle(1, 2, 3, 4), psd.RectangleF(), "t"
    assert header.bounding_box == psd.Rectangle(1, 2, 3, 4) and type(header.tile_box) is psd.RectangleF
    raises(TypeError, "can't build Rectangle value from 'NoneType'", setattr, header, "bounding_box", None)
    raises(TypeError, "can't build String from 'int'", setattr, header, "title", 5)
    assert header.title == "t"


# ---- vector path records -------------------------------------------------------------------------------------

@pytest.fixture
def vp(psd):
    return psd.fileformats.core.vectorpaths


@pytest.mark.parametrize("name, args, kwargs, number, text", [
    ("BezierKnotRecord", (), {}, "000", ""),
    ("BezierKnotRecord", (), {"data": b"\x00\x01"}, "001", "bytes[2]"),
    ("BezierKnotRecord", (bytearray(3),), {}, "001", "bytes[3]"),
    ("ClipboardRecord", (None,), {}, "001", "null"),
    ("InitialFillRuleRecord", (True,), {}, "001", "1"),
    ("InitialFillRuleRecord", (b"x",), {}, "002", "bytes[1]"),
    ("LengthRecord", (), {}, "001", ""),
    ("LengthRecord", (b"ab",), {}, "000", "bytes[2]"),
    ("PathFillRuleRecord", (memoryview(b"abcd"),), {}, "001", "bytes[4]"),
])
def test_record_constructor_trials(vp, calls, name, args, kwargs, number, text):
    record = getattr(vp, name)(*args, **kwargs)
    assert isinstance(record, vp.VectorPathRecord)
    assert [c for c in calls() if c[1].startswith("ctor_")] == [(name, f"ctor_{number}_{name}", text)]


def test_record_constructor_refusals(vp, calls):
    e = raises(TypeError, None, vp.InitialFillRuleRecord, 1)
    assert e.args == (["function takes at most 0 arguments (1 given)", "can't build bool from 'int'",
                       "can't build byte[] from 'int'"],)
    e = raises(TypeError, None, lambda: vp.BezierKnotRecord(data=b"x", extra=1))
    assert len(e.args[0]) == 2
    raises(TypeError, "type has no available constructor", vp.VectorPathRecord)
    assert calls() == []


def test_record_properties(psd, vp, calls):
    length, knot, clip = vp.LengthRecord(), vp.BezierKnotRecord(), vp.ClipboardRecord()
    point, rect = psd.PointF(1, 2), psd.RectangleF(0, 0, 1, 1)
    calls.clear()
    length.path_operations, length.record_count, length.shape_index = vp.PathOperations.COMBINE_SHAPES, 65535, 0
    knot.is_closed, knot.path_points, knot.points = False, [point], None
    clip.resolution, clip.bounding_rect = 300, rect
    assert [(c[1], c[2]) for c in calls() if c[1].startswith("set_")] == [
        ("set_PathOperations", "#, 1"), ("set_RecordCount", "#, 65535"), ("set_ShapeIndex", "#, 0"),
        ("set_IsClosed", "#, 0"), ("set_PathPoints", "#, python object"), ("set_Points", "#, null"),
        ("set_Resolution", "#, 300"), ("set_BoundingRect", "#, value #")]
    assert length.path_operations is vp.PathOperations.COMBINE_SHAPES and clip.resolution == 300.0
    assert list(knot.path_points) == [psd.PointF(1, 2)] and knot.points is None
    for obj, prop, value, error, message in (
            (length, "path_operations", 1, TypeError, "can't build PathOperations value from 'int'"),
            (length, "record_count", 65536, OverflowError, "value '65536' is out of the UINT16 range"),
            (length, "record_count", True, TypeError, "integer argument expected, got 'bool'"),
            (knot, "is_closed", 1, TypeError, "can't build bool from 'int'"),
            (knot, "path_points", 5, TypeError, "can't build Array value from 'int'"),
            (clip, "resolution", "x", TypeError, "numeric argument expected, got 'str'")):
        before = getattr(obj, prop)
        raises(error, message, setattr, obj, prop, value)
        assert getattr(obj, prop) == before or (before is not None and list(getattr(obj, prop)) == list(before))
    raises(AttributeError, None, setattr, knot, "type", vp.VectorPathType.CLIPBOARD_RECORD)


@pytest.mark.parametrize("selector, kind", [(0, "LengthRecord"), (1, "BezierKnotRecord"), (5, "BezierKnotRecord"),
                                            (6, "PathFillRuleRecord"), (7, "ClipboardRecord"),
                                            (8, "InitialFillRuleRecord")])
def test_record_factory_gives_the_declared_class(vp, calls, selector, kind):
    data = selector.to_bytes(2, "big") + bytes(24)
    record = vp.VectorPathRecordFactory.produce_path_record(data)
    assert type(record) is vp.VectorPathRecord and record.type is vp.VectorPathType(selector)
    derived = getattr(vp, kind)._cast_to(record)
    assert derived.status == 1 and type(derived.value) is getattr(vp, kind)
    assert calls()[0] == ("VectorPathRecordFactory", "call_000_ProducePathRecord", "bytes[26]")


def test_record_factory_refusals(vp, calls):
    factory = vp.VectorPathRecordFactory
    raises(TypeError, "can't build byte[] from 'int'", factory.produce_path_record, 1)
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'data')",
           factory.produce_path_record, None)
    raises(RuntimeError, "Proxy error(System.ArgumentException): A path record is 26 bytes long. (Parameter 'data')",
           factory.produce_path_record, bytearray(3))
    raises(TypeError, "type has no available constructor", factory)
    assert factory._is_assignable(vp.LengthRecord()) is False and factory._cast_to(None).status == 0
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd.fileformats.core.vectorpaths."
                      "VectorPathRecordFactory'", factory._reinterpret_obj, 1)


def test_path_data_interface(psd, vp, probe, calls):
    data = vp.IVectorPathData
    raises(TypeError, "type has no available constructor", data)
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd.fileformats.core.vectorpaths.IVectorPathData'",
           data._reinterpret_obj, 1)
    assert data._is_assignable(5) is False and data._cast_as(None).status == 0
    calls.clear()
    assert data._cast_to(None).value is None
    assert calls() == [("IVectorPathData", "btp_CastTo", "null, out")]


def test_shape_settings(psd, vp, calls):
    origin = vp.VectorShapeOriginSettings(origin_index=5, is_shape_invalidated=False)
    assert calls()[-1] == ("VectorShapeOriginSettings", "ctor_000_VectorShapeOriginSettings", "0, 5")
    e = raises(TypeError, None, vp.VectorShapeOriginSettings, 1, 5)
    assert e.args == (["can't build bool from 'int'", "function takes at most 0 arguments (2 given)"],)
    box, transform = vp.VectorShapeBoundingBox(), vp.VectorShapeTransform()
    origin.origin_shape_box, origin.transform, origin.origin_box_corners = box, transform, [0.0, 1.5, 2.0]
    assert type(origin.origin_shape_box) is vp.VectorShapeBoundingBox and origin.origin_shape_box == box
    assert list(origin.origin_box_corners) == [0.0, 1.5, 2.0]
    origin.transform = None
    assert origin.transform is None
    box.left, box.bounds = 3, psd.Rectangle(0, 0, 2, 2)
    assert box.left == 3.0 and box.bounds == psd.Rectangle(0, 0, 2, 2)
    raises(TypeError, "numeric argument expected, got 'bool'", setattr, box, "left", True)
    raises(TypeError, "can't build Rectangle value from 'NoneType'", setattr, box, "bounds", None)
    units = psd.fileformats.psd.layers.layerresources.typetoolinfostructures.UnitTypes
    box.points_unit_type = units.DISTANCE
    assert box.points_unit_type is units.DISTANCE and calls()[-2][1:] == ("set_PointsUnitType", "#, 592604276")
    raises(TypeError, "can't build UnitTypes value from 'int'", setattr, box, "points_unit_type", 592604276)
    raises(AttributeError, None, setattr, origin, "is_transform_present", True)
    raises(TypeError, None, vp.VectorShapeBoundingBox, 1)


# ---- JPEG, JPEG 2000 and PDF classes ----------------------------------------------------------------------------

def test_jfif_data(psd, ff, calls, tmp_path):
    jfif = ff.jpeg.JFIFData()
    raises(TypeError, None, ff.jpeg.JFIFData, 1)
    jfif.density_units = ff.jpeg.JfifDensityUnits.PIXELS_PER_CM
    jfif.x_density, jfif.y_density = 32767, -1
    assert calls()[-3:] == [("JFIFData", "set_DensityUnits", "#, 2"), ("JFIFData", "set_XDensity", "#, 32767"),
                            ("JFIFData", "set_YDensity", "#, -1")]
    assert jfif.density_units is ff.jpeg.JfifDensityUnits.PIXELS_PER_CM and jfif.y_density == -1
    for prop, value, error, message in (
            ("density_units", 1, TypeError, "can't build JfifDensityUnits value from 'int'"),
            ("x_density", 32768, OverflowError, "value '32768' is out of the INT16 range"),
            ("version", True, TypeError, "integer argument expected, got 'bool'"),
            ("thumbnail", jfif, TypeError,
             "can't build RasterImage value from 'brimle.psd.fileformats.jpeg.JFIFData'")):
        raises(error, message, setattr, jfif, prop, value)
    p = tmp_path / "t.brsi"
    p.write_bytes(container(1, 1, [0]))
    jfif.thumbnail = psd.Image.load(str(p))
    assert type(jfif.thumbnail) is psd.RasterImage
    jfif.thumbnail = None
    assert jfif.thumbnail is None
    jpeg = psd.imageoptions.JpegOptions()
    jpeg.jfif = jfif
    assert type(jpeg.jfif) is ff.jpeg.JFIFData and jpeg.jfif == jfif


def test_jpeg_ls_preset_and_exif(psd, ff):
    preset = ff.jpeg.JpegLsPresetCodingParameters()
    preset.threshold3 = -2147483648
    raises(OverflowError, "value '2147483648' is out of the INT32 range", setattr, preset, "threshold3", 2 ** 31)
    assert preset.threshold3 == -2147483648
    jpeg = psd.imageoptions.JpegOptions()
    jpeg.jpeg_ls_preset = preset
    assert jpeg.jpeg_ls_preset == preset and jpeg.exif_data is None


def test_pdf_classes(psd, ff, calls):
    core, info = ff.pdf.PdfCoreOptions(), ff.pdf.PdfDocumentInfo()
    raises(TypeError, None, ff.pdf.PdfCoreOptions, 1)
    raises(TypeError, None, lambda: ff.pdf.PdfDocumentInfo(title="x"))
    core.jpeg_quality, core.pdf_compliance = 85, psd.PdfComplianceVersion(0)
    info.title, info.author = None, "ünïcode"
    assert core.jpeg_quality == 85 and core.pdf_compliance is psd.PdfComplianceVersion(0)
    assert info.title is None and info.author == "ünïcode"
    raises(TypeError, "can't build PdfComplianceVersion value from 'int'", setattr, core, "pdf_compliance", 0)
    raises(TypeError, "integer argument expected, got 'float'", setattr, core, "jpeg_quality", 85.0)
    raises(TypeError, "can't build String from 'bytes'", setattr, info, "title", b"x")
    pdf = psd.imageoptions.PdfOptions()
    pdf.pdf_core_options, pdf.pdf_document_info = core, info
    assert type(pdf.pdf_core_options) is ff.pdf.PdfCoreOptions and pdf.pdf_document_info == info
    pdf.pdf_core_options = None
    assert pdf.pdf_core_options is None


@pytest.mark.parametrize("cls", ["jpeg2000.Jpeg2000CustomException", "flatarray"])
def test_wrapped_exception_classes_are_no_python_exceptions(psd, probe, calls, cls):
    if cls == "flatarray":
        t, full = psd.flatarray.exceptions.FlatArrayException, "Brimle.PSD.FlatArray.Exceptions.FlatArrayException"
        assert psd.flatarray.exceptions.__package__ == "brimle.psd.flatarray" and psd.flatarray.__path__ == []
    else:
        t = psd.fileformats.jpeg2000.Jpeg2000CustomException
        full = "Brimle.PSD.FileFormats.Jpeg2000.Jpeg2000CustomException"
    raises(TypeError, "type has no available constructor", t)
    assert not issubclass(t, BaseException) and t.__base__ is object
    obj = wrapped(probe, full)
    assert type(obj) is t and t._cast_to(obj).value == obj and t._cast_to(None).value is None


# ---- the float-size interface ---------------------------------------------------------------------------------

def test_float_size_interface(psd, probe, calls):
    iface = psd.interfaces.IObjectWithSizeF
    assert iface.__module__ == "brimle.psd.interfaces" and iface.__dict__["_brimle_clr_host"] is None
    assert iface in psd.VectorImage.__dict__["_implicit_interfaces"]
    raises(TypeError, "type has no available constructor", iface)
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd.interfaces.IObjectWithSizeF'",
           iface._reinterpret_obj, 1)
    vector = wrapped(probe, "Brimle.PSD.VectorImage")
    as_iface = iface._cast_to(vector)
    assert as_iface.status == 1 and type(as_iface.value) is iface
    calls.clear()
    assert as_iface.value.width_f == 0.0 and as_iface.value.size_f is None
    assert [(c[0], c[1]) for c in calls()] == [("IObjectWithSizeF", "get_WidthF"), ("IObjectWithSizeF", "get_SizeF")]
    assert iface._is_assignable(vector) is True and iface._is_assignable(1) is False
