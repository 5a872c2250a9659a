"""The extension classes: static classes whose results the drawing sibling's converters make (value
records, handles, the RotateFlipType value), the library's own array and rectangle results, the trial
order of the overloaded methods, and the validity check that runs before any argument is parsed."""

import pytest

from conftest import MEMBER_NOT_FOUND, journal_fixture, raises, result_or_refusal, run_child, wrapper

# The classes and their managed wrapper types.
CLASSES = {name: wrapper("extensions." + name) for name in [
    "BrushExtensions", "ColorBlendExtensions", "ColorExtensions", "ColorMapExtensions", "ColorMatrixExtensions",
    "FileFormatExtensions", "FontExtensions", "GraphicsPathExtensions", "ImageAttributesExtensions",
    "ImageExtensions", "MatrixExtensions", "PenExtensions", "PointExtensions", "RectangleExtensions",
    "RegionExtensions", "RotateFlipExtensions", "StringFormatExtensions"]}
# One method of each class, called with an argument its converter refuses: a valid class gets that far.
FIRST = {"BrushExtensions": "to_gdi_brush", "ColorBlendExtensions": "to_gdi_color_blend",
         "ColorExtensions": "to_gdi_color", "ColorMapExtensions": "to_gdi_color_map",
         "ColorMatrixExtensions": "to_gdi_color_matrix", "FileFormatExtensions": "is_single_format_defined",
         "FontExtensions": "to_gdi_font", "GraphicsPathExtensions": "to_gdi_graphics_path",
         "ImageAttributesExtensions": "to_gdi_image_attributes", "ImageExtensions": "to_gdi_image",
         "MatrixExtensions": "to_gdi_matrix", "PenExtensions": "to_gdi_pen", "PointExtensions": "to_points_array",
         "RectangleExtensions": "to_gdi_rectangle", "RegionExtensions": "to_gdi_region",
         "RotateFlipExtensions": "to_gdi_rotate_flip_type", "StringFormatExtensions": "to_gdi_string_format"}


journal = journal_fixture({v: k for k, v in CLASSES.items()})


@pytest.fixture(scope="module")
def ext(psd):
    import brimle.psd.extensions
    return brimle.psd.extensions


def test_static_classes(ext):
    assert [n for n in vars(ext) if not n.startswith("__")] == sorted(CLASSES)
    for name in CLASSES:
        cls = getattr(ext, name)
        raises(TypeError, "type has no available constructor", cls)
        assert cls._is_assignable(1) is False and vars(cls)["_brimle_clr_host"] is None


def test_validity_before_parsing():
    """Every class checks its own binding before it looks at the arguments."""
    hide = ";".join(f"{v}::btp_TypeOf" for v in CLASSES.values())
    value = run_child(f"""
        import brimle.psd.extensions as ext
        out = {{}}
        for name, method in {FIRST!r}.items():
            try:
                getattr(getattr(ext, name), method)(object(), object(), object())
            except TypeError as e:
                out[name] = str(e)
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": hide}).value
    assert value == {name: (f"While initializing the host for the '{v} (Assembly=WrpInterop.Brimle.PSD)' "
                            f"type, an error occurred - Method 'btp_TypeOf' not found (error={MEMBER_NOT_FOUND})")
                     for name, v in CLASSES.items()}


def test_value_record_results(psd, ext):
    import brimle.sendarlow as shl
    color = ext.ColorExtensions.to_gdi_color(psd.Color.from_argb(255, 1, 2, 3))
    assert type(color) is shl.Color and color.argb == 0xFF010203
    point = ext.PointExtensions.to_gdi_point(psd.PointF(1.5, 2.0))
    assert type(point) is shl.PointF and (point.x, point.y) == (1.5, 2.0)
    rect = ext.RectangleExtensions.to_gdi_rectangle(psd.Rectangle(1, 2, 3, 4))
    assert type(rect) is shl.Rectangle and (rect.x, rect.y, rect.width, rect.height) == (1, 2, 3, 4)
    rect_f = ext.RectangleExtensions.to_gdi_rectangle(rectangle=psd.RectangleF(1.5, 2, 3, 4))
    assert type(rect_f) is shl.RectangleF and rect_f.x == 1.5
    error = raises(TypeError, None, ext.RectangleExtensions.to_gdi_rectangle, 5)
    assert error.args[0] == ["can't build Rectangle value from 'int'", "can't build RectangleF value from 'int'"]
    raises(TypeError, "can't build Color value from 'NoneType'", ext.ColorExtensions.to_gdi_color, None)


def test_library_and_sibling_enum_results(psd, ext, journal):
    union = ext.RectangleExtensions.union_with(psd.RectangleF(0, 0, 1, 1), psd.RectangleF(2, 2, 1, 1))
    assert type(union) is psd.RectangleF and (union.x, union.width, union.height) == (0, 3, 3)
    flip = ext.RotateFlipExtensions.to_gdi_rotate_flip_type(psd.RotateFlipType(1))
    assert flip == 1  # what the stand-in sibling makes of the int32 value
    raises(TypeError, "can't build RotateFlipType value from 'int'", ext.RotateFlipExtensions.to_gdi_rotate_flip_type, 1)
    single = next(m for m in psd.FileFormat if m.value and m.value & (m.value - 1) == 0)
    assert ext.FileFormatExtensions.is_single_format_defined(single) is True
    raises(TypeError, "can't build FileFormat value from 'int'", ext.FileFormatExtensions.is_single_format_defined,
           int(single))
    journal.clear()
    # A null handle, handed to the sibling's converter.
    assert result_or_refusal(ext.BrushExtensions.to_gdi_brush, None) in (None, "BrushExtensions.ToGdiBrush")
    assert result_or_refusal(ext.ColorExtensions.to_gdi_colors, None) in (None, "ColorExtensions.ToGdiColors")
    assert list(result_or_refusal(ext.PointExtensions.to_gdi_points, [])) == []
    assert [(m, a) for _, m, a in journal()] == [("call_000_ToGdiBrush", "null"), ("call_000_ToGdiColors", "null"),
                                                 ("call_000_ToGdiPoints", "python object")]
    raises(TypeError, "can't build Brush value from 'int'", ext.BrushExtensions.to_gdi_brush, 5)
    raises(TypeError, "can't build Array value from 'int'", ext.ColorExtensions.to_gdi_colors, 5)


def test_font_overloads(psd, ext, journal):
    journal.clear()
    result_or_refusal(ext.FontExtensions.to_gdi_font, font=None)
    result_or_refusal(ext.FontExtensions.to_gdi_font, None, psd.GraphicsUnit(2))
    assert [m for _, m, _ in journal()] == ["call_000_ToGdiFont", "call_001_ToGdiFont"]
    error = raises(TypeError, None, ext.FontExtensions.to_gdi_font, 5)
    assert error.args[0][0] == "can't build Font value from 'int'"
