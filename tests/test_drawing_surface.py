"""The drawing surface: overload trial orders of the drawing members observed through the journal (draw_image
with its out-of-line overloads and the 24-entry refusal list), the quality-mode properties, and clearing and
filling the pixels of a raster image."""

import struct

import pytest

from conftest import journal_fixture, raises, refusals, short_names

SHORT = short_names(["Graphics", "Pen"])


journal = journal_fixture(SHORT)


@pytest.fixture
def image(psd, tmp_path):
    """A 4 x 3 raster image of transparent black pixels, loaded from the stand-in's container."""
    path = tmp_path / "blank.brsi"
    path.write_bytes(b"BRSI" + struct.pack("<II", 4, 3) + bytes(48))
    return psd.RasterCachedImage._cast_to(psd.Image.load(str(path))).value


@pytest.fixture
def g(psd, image):
    return psd.Graphics(image)


def drawn(journal, member):
    """The members of the drawing surface named like `member` called since the last clear."""
    return [(m, a) for t, m, a in journal() if t == "Graphics" and m.endswith(member)]


# ---- overload trial orders ---------------------------------------------------------------------------

def _draw_image_cases(p, img):
    r, rf = p.Rectangle(0, 0, 2, 2), p.RectangleF(0, 0, 2, 2)
    unit, attrs = p.GraphicsUnit.PIXEL, p.ImageAttributes()
    return [
        ((img, p.PointF(1, 2)), {}, "call_000_DrawImage"),
        ((img, 10, 20), {}, "call_001_DrawImage"),             # ints pass the float overload before 021
        ((img, rf), {}, "call_002_DrawImage"),
        ((img, r, unit), {}, "call_003_DrawImage"),
        ((img, rf, unit, attrs), {}, "call_006_DrawImage"),
        ((img, r, r, unit, attrs), {}, "call_009_DrawImage"),   # the first overload tried out of line
        ((img, rf, rf, unit, attrs), {}, "call_010_DrawImage"),
        ((), {"image": img, "dest_points": [p.Point(1, 2)]}, "call_011_DrawImage"),
        ((), {"image": img, "dest_points": [], "src_rect": rf}, "call_016_DrawImage"),
        ((img, 1.5, 2, 3, 4), {}, "call_019_DrawImage"),       # floats before the int32 overload 023
        ((img, p.Point(1, 2)), {}, "call_020_DrawImage"),
        ((img, r), {}, "call_022_DrawImage"),
    ]


@pytest.mark.parametrize("case", range(12))
def test_draw_image_tries_its_24_overloads_in_order(psd, g, image, journal, case):
    args, kwargs, member = _draw_image_cases(psd, image)[case]
    journal.clear()
    try:
        g.draw_image(*args, **kwargs)
    except RuntimeError as error:   # degenerate destination points are refused after the overload was chosen
        assert "ArgumentException" in str(error) or "NotImplementedException" in str(error)
    assert [m for m, _ in drawn(journal, "DrawImage")] == [member]


def test_draw_image_refusal_lists_every_overload(psd, g, image, journal):
    journal.clear()
    with pytest.raises(TypeError) as info:
        g.draw_image(source_image=image, dest_points=[])
    (reasons,) = info.value.args
    assert len(reasons) == 24 and all(isinstance(r, str) for r in reasons)
    # overloads 11 to 18 name the image "image"; the out-of-line ones report their own parse errors
    assert reasons[11] == reasons[15] == "function missing required argument 'image' (pos 1)"
    assert reasons[20] == "function missing required argument 'point' (pos 2)"
    assert drawn(journal, "DrawImage") == []


@pytest.mark.parametrize("method, args, member, text", [
    ("draw_line", lambda p: (0, 0, 10, 10), "call_002_DrawLine", "0, 0, 10, 10"),
    ("draw_line", lambda p: (0.5, 0, 10, 10), "call_003_DrawLine", "0.5, 0, 10, 10"),
    ("draw_lines", lambda p: ([p.Point(1, 2), p.Point(3, 1)],), "call_000_DrawLines", "python object"),
    ("draw_lines", lambda p: (None,), "call_000_DrawLines", "null"),
    ("draw_polygon", lambda p: ((p.PointF(1, 2), p.PointF(3, 1)),), "call_000_DrawPolygon", "sequence"),
    ("draw_arc", lambda p: (0, 0, 1, 1, 0, 90), "call_000_DrawArc", "0, 0, 1, 1, 0, 90"),
    ("draw_bezier", lambda p: tuple(p.Point(k, k) for k in range(4)), "call_002_DrawBezier", None),
], ids=["ints", "a float", "point list", "null array", "pointf tuple", "float arc", "point bezier"])
def test_pen_members_select_by_order(psd, g, journal, method, args, member, text):
    pen = psd.Pen(psd.Color.black)
    journal.clear()
    if text == "null":
        raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'points')",
               getattr(g, method), pen, *args(psd))
    else:
        getattr(g, method)(pen, *args(psd))
    calls = [(m, a.split(", ", 2)[2]) for t, m, a in journal() if t == "Graphics"]
    assert calls[0][0] == member and (text is None or calls[0][1] == text)


# (method, the first array overload's element type, the other one's, the other overload's member)
SECOND_ARRAYS = [
    ("draw_lines", "Point", "PointF", "call_001_DrawLines"),
    ("draw_beziers", "Point", "PointF", "call_001_DrawBeziers"),
    ("draw_polygon", "PointF", "Point", "call_001_DrawPolygon"),
    ("draw_curve", "PointF", "Point", "call_004_DrawCurve"),
    ("draw_closed_curve", "PointF", "Point", "call_002_DrawClosedCurve"),
    ("fill_polygon", "PointF", "Point", "call_002_FillPolygon"),
    ("fill_closed_curve", "PointF", "Point", "call_003_FillClosedCurve"),
    ("draw_rectangles", "RectangleF", "Rectangle", "call_001_DrawRectangles"),
    ("fill_rectangles", "Rectangle", "RectangleF", "call_001_FillRectangles"),
]


# The array wrappers of the point types (rectangle arrays cross only as lists).
ARRAY_TAGS = {"Point": "25E8868A", "PointF": "9B7EDA9E"}


def items_of(psd, kind):
    make = getattr(psd, kind)
    return [make(0, 0, 3, 2), make(1, 1, 2, 2)] if "Rectangle" in kind else [make(k % 3, k // 2) for k in range(4)]


def tool_for(psd, method):
    return psd.brushes.SolidBrush(psd.Color.red) if method.startswith("fill") else psd.Pen(psd.Color.red)


@pytest.mark.parametrize("method, first, second, member", SECOND_ARRAYS)
def test_a_list_of_the_second_element_type_takes_the_first_array_overload(psd, g, image, journal, method, first,
                                                                          second, member):
    """A list passes every array conversion: the first array overload takes it whatever its items, and they
    fail as its managed member reads them; nothing is drawn."""
    journal.clear()
    raises(TypeError, f"can't build {first} value from 'brimle.psd.{second}'", getattr(g, method),
           tool_for(psd, method), items_of(psd, second))
    called = [m for t, m, a in journal() if t == "Graphics" and m.startswith("call_")]
    assert len(called) == 1 and called[0].startswith("call_00") and called[0] != member
    assert not any(image.load_argb_32_pixels(psd.Rectangle(0, 0, 4, 3)))


@pytest.mark.parametrize("method, first, second, member", [c for c in SECOND_ARRAYS if c[2] in ARRAY_TAGS])
def test_a_managed_array_of_the_second_element_type_reaches_its_overload(psd, g, image, journal, generic_array,
                                                                         method, first, second, member):
    """A managed array the first overload's conversion does not find assignable fails its parse, and the
    overload of its element type draws it."""
    array = generic_array(items_of(psd, second), ARRAY_TAGS[second])
    journal.clear()
    getattr(g, method)(tool_for(psd, method), array)
    called = [m for t, m, a in journal() if t == "Graphics" and m.startswith("call_")]
    assert called == [member]
    assert any(b != 0 for b in image.load_argb_32_pixels(psd.Rectangle(0, 0, 4, 3)))


def test_fill_members_select_by_order_and_keyword(psd, g, journal):
    brush = psd.Pen(psd.Color.red).brush
    pts = [psd.PointF(0, 0), psd.PointF(2, 0), psd.PointF(1, 2)]
    journal.clear()
    g.fill_rectangle(brush, 0, 0, 1, 1)                       # floats: 003 is never reached by ints
    g.fill_polygon(brush, pts, fill_mode=psd.FillMode.WINDING)
    g.fill_closed_curve(brush, pts, psd.FillMode.ALTERNATE, 0.5)
    assert [m for t, m, _ in journal() if t == "Graphics"] == [
        "call_002_FillRectangle", "call_001_FillPolygon", "call_002_FillClosedCurve"]
    # fill_closed_curve spells its keyword "fillmode": the fill_polygon spelling matches none of its six
    with pytest.raises(TypeError) as info:
        g.fill_closed_curve(brush, pts, fill_mode=psd.FillMode.WINDING)
    assert len(info.value.args[0]) == 6


def test_unscaled_overflow_is_one_text_of_the_list(psd, g, image, journal):
    journal.clear()
    with pytest.raises(TypeError) as info:
        g.draw_image_unscaled(image, 2 ** 31, 0)
    reasons = info.value.args[0]
    assert len(reasons) == 4 and reasons[1] == "value '2147483648' is out of the INT32 range"
    assert drawn(journal, "DrawImageUnscaled") == []


def test_single_members_raise_their_converter_error(psd, g):
    brush = psd.Pen(psd.Color.red).brush
    raises(TypeError, "can't build Pen value from 'brimle.psd.Brush'", g.draw_path, brush, psd.GraphicsPath())
    raises(TypeError, "can't build Region value from 'int'", g.fill_region, brush, 3)


# ---- construction and properties ----------------------------------------------------------------------

def test_construction_refusals(psd):
    raises(TypeError, "can't build Image value from 'int'", psd.Graphics, 42)
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'sourceImage')",
           psd.Graphics, None)
    with pytest.raises(TypeError):
        psd.Graphics()


def test_properties_round_trip_and_refuse_plain_ints(psd, g, journal):
    assert g.page_unit is psd.GraphicsUnit.PIXEL and g.dpi_x == 96.0 and g.clip is None
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    g.page_scale = 2
    assert g.smoothing_mode is psd.SmoothingMode.ANTI_ALIAS and g.page_scale == 2.0
    journal.clear()
    raises(TypeError, "can't build GraphicsUnit value from 'int'", setattr, g, "page_unit", 3)
    raises(TypeError, "numeric argument expected, got 'bool'", setattr, g, "page_scale", True)
    with pytest.raises(AttributeError):
        del g.page_scale
    assert journal() == []
    assert type(g.image) is psd.Image          # the declared type, not the runtime one
    g.begin_update()
    assert g.is_in_begin_update_call is True
    g.end_update()
    assert g.is_in_begin_update_call is False


def test_rotate_transform_refuses_a_plain_order(psd, g):
    with pytest.raises(TypeError) as info:
        g.rotate_transform(30, 1)
    assert info.value.args[0][1] == "can't build MatrixOrder value from 'int'"


# ---- painting ---------------------------------------------------------------------------------------

def pixels(img):
    return [[img.get_argb_32_pixel(x, y) & 0xFFFFFFFF for x in range(img.width)] for y in range(img.height)]


def test_clear_then_fill_rectangle_paints_the_raster_pixels(psd, g, image, journal):
    journal.clear()
    g.clear(psd.Color.from_argb(255, 1, 2, 3))
    g.fill_rectangle(psd.Pen(psd.Color.red).brush, psd.Rectangle(1, 1, 2, 1))
    back, red = 0xFF010203, 0xFFFF0000
    assert pixels(image) == [[back] * 4, [back, red, red, back], [back] * 4]
    assert [m for t, m, _ in journal() if t == "Graphics"] == ["call_000_Clear", "call_000_FillRectangle"]


def test_fill_follows_the_surface_transform_and_clips(psd, g, image):
    g.translate_transform(2, 1)
    g.fill_rectangle(psd.Pen(psd.Color.lime).brush, 0, 0, 5, 5)   # moved to (2, 1), clipped to the image
    lime = 0xFF00FF00
    assert pixels(image) == [[0] * 4, [0, 0, lime, lime], [0, 0, lime, lime]]
    assert list(g.transform.elements) == [1, 0, 0, 1, 2, 1]
    g.reset_transform()
    assert list(g.transform.elements) == [1, 0, 0, 1, 0, 0]


def test_a_solid_brush_paints_its_colour(psd, g, image):
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.blue), psd.RectangleF(0, 2, 1, 1))
    assert pixels(image)[2] == [0xFF0000FF, 0, 0, 0]
    g.fill_rectangle(psd.brushes.SolidBrush(), 0, 0, 4, 3)       # a brush without a colour paints nothing
    assert pixels(image)[2] == [0xFF0000FF, 0, 0, 0]
