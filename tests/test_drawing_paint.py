"""What the drawing surface paints: the area of each member's shape against its analytic area, end points and
spline points painted and nothing beyond the hull, outlines one pixel wider than their rectangle, transforms
and the clip moving and cutting the painted pixels exactly, smoothing, every surface kind saved and read back
with Pillow and psd-tools, and bad input refused or painting nothing outside the image in bounded time."""

import io
import math
import time

import numpy
import pytest
from PIL import Image

from conftest import raises

W, H = 120, 100


@pytest.fixture
def doc(psd):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(W, H)


def argb(img, w=None, h=None):
    w, h = w or img.width, h or img.height
    px = img.load_argb_32_pixels(__import__("brimle.psd", fromlist=["Rectangle"]).Rectangle(0, 0, w, h))
    return numpy.fromiter(px, numpy.int64, w * h).reshape(h, w) & 0xFFFFFFFF


def painted(img):
    """The mask of pixels with any alpha, and the painted area counting partial coverage."""
    a = (argb(img) >> 24) & 0xFF
    return a > 0, a.sum() / 255.0


def shoelace(pts):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]))) / 2


# ---- areas of the member groups -------------------------------------------------------------------------

AREAS = [
    ("ellipse", lambda p, g, b: g.fill_ellipse(b, 10, 10, 80, 60), math.pi * 40 * 30),
    ("ellipse ints", lambda p, g, b: g.fill_ellipse(b, p.Rectangle(20, 20, 50, 50)), math.pi * 25 * 25),
    ("pie quarter", lambda p, g, b: g.fill_pie(b, 10, 10, 80, 80, 0, 90), math.pi * 40 * 40 / 4),
    ("pie negative sweep", lambda p, g, b: g.fill_pie(b, p.RectangleF(10, 10, 80, 80), 0.0, -270.0),
     math.pi * 40 * 40 * 3 / 4),
    ("polygon", lambda p, g, b: g.fill_polygon(b, [p.PointF(10, 10), p.PointF(100, 20), p.PointF(60, 90)]),
     shoelace([(10, 10), (100, 20), (60, 90)])),
    ("rectangles", lambda p, g, b: g.fill_rectangles(b, [p.Rectangle(0, 0, 10, 10), p.Rectangle(20, 20, 5, 4)]), 120),
    ("closed curve", lambda p, g, b: g.fill_closed_curve(b, [p.PointF(20, 20), p.PointF(80, 20), p.PointF(80, 80),
                                                           p.PointF(20, 80)], p.FillMode.ALTERNATE, 0.0), 3600),
]


@pytest.mark.parametrize("case", AREAS, ids=[c[0] for c in AREAS])
@pytest.mark.parametrize("smooth", [False, True], ids=["aliased", "anti-aliased"])
def test_filled_area_is_the_analytic_area(psd, doc, case, smooth):
    _, draw, area = case
    g = psd.Graphics(doc)
    if smooth:
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    draw(psd, g, psd.brushes.SolidBrush(psd.Color.red))
    mask, covered = painted(doc)
    assert covered == pytest.approx(area, rel=0.03)


def test_fill_modes_differ_on_a_self_crossing_polygon(psd, doc):
    # a pentagram: alternate leaves the centre empty, winding fills it
    pts = [psd.PointF(60 + 45 * math.sin(k * 4 * math.pi / 5), 50 - 45 * math.cos(k * 4 * math.pi / 5)) for k in range(5)]
    g = psd.Graphics(doc)
    g.fill_polygon(psd.brushes.SolidBrush(psd.Color.red), pts, psd.FillMode.ALTERNATE)
    assert not painted(doc)[0][50, 60]
    g.fill_polygon(psd.brushes.SolidBrush(psd.Color.red), pts, psd.FillMode.WINDING)
    assert painted(doc)[0][50, 60]


def test_an_outline_covers_one_pixel_more_than_its_rectangle(psd, doc):
    g = psd.Graphics(doc)
    g.draw_rectangle(psd.Pen(psd.Color.blue), 10, 20, 30, 15)
    mask, _ = painted(doc)
    ys, xs = numpy.nonzero(mask)
    assert (xs.min(), xs.max(), ys.min(), ys.max()) == (10, 40, 20, 35)
    assert mask.sum() == 2 * (31 + 16) - 4


@pytest.mark.parametrize("draw, points", [
    ("line", [(5, 5), (100, 80)]),
    ("bezier", [(10, 90), (30, 10), (90, 10), (110, 90)]),
    ("curve", [(10, 50), (40, 20), (70, 70), (100, 30)]),
    ("arc", None),
], ids=["line", "bezier", "curve", "arc"])
def test_strokes_pass_through_their_points_and_stay_in_their_hull(psd, doc, draw, points):
    g = psd.Graphics(doc)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS   # an end point's pixel is half covered by a flat cap
    pen = psd.Pen(psd.Color.black, 3)
    if draw == "arc":
        g.draw_arc(pen, 20, 20, 60, 60, 0, 90)   # from (80, 50) clockwise (y down) to (50, 80)
        points, hull = [(80, 50), (50, 80)], (20, 50, 82, 82)
    else:
        pts = [psd.PointF(x, y) for x, y in points]
        {"line": lambda: g.draw_line(pen, pts[0], pts[1]), "bezier": lambda: g.draw_bezier(pen, *pts),
         "curve": lambda: g.draw_curve(pen, pts)}[draw]()
        xs, ys = [x for x, _ in points], [y for _, y in points]
        hull = (min(xs) - 3, min(ys) - 3 - (12 if draw == "curve" else 0), max(xs) + 3, max(ys) + 3 + (12 if draw == "curve" else 0))
    mask, _ = painted(doc)
    for x, y in points if draw != "bezier" else points[::3]:   # a Bezier piece passes through its ends only
        assert mask[y, x], (x, y)
    ys, xs = numpy.nonzero(mask)
    assert xs.min() >= hull[0] and ys.min() >= hull[1] and xs.max() <= hull[2] and ys.max() <= hull[3]


@pytest.mark.parametrize("style, share", [("DASH", 3 / 4), ("DOT", 1 / 2), ("DASH_DOT", 4 / 6),
                                          ("DASH_DOT_DOT", 5 / 8), ("CUSTOM", 2 / 5)])
def test_dashes_paint_part_of_a_solid_line(psd, style, share):
    from brimle.psd.fileformats.psd import PsdImage
    solid, dashed = PsdImage(W, H), PsdImage(W, H)
    psd.Graphics(solid).draw_line(psd.Pen(psd.Color.black, 2), 0, 50, 119, 50)
    pen = psd.Pen(psd.Color.black, 2)
    pen.dash_style = getattr(psd.DashStyle, style)
    if style == "CUSTOM":
        pen.dash_pattern = [2, 3]
    psd.Graphics(dashed).draw_line(pen, 0, 50, 119, 50)
    ratio = painted(dashed)[0].sum() / painted(solid)[0].sum()
    assert ratio == pytest.approx(share, abs=0.05)


# ---- state: transforms, clip, smoothing -----------------------------------------------------------------

def test_a_rotated_rectangle_paints_its_own_area(psd, doc):
    g = psd.Graphics(doc)
    g.translate_transform(30, 10)
    g.rotate_transform(30)
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 0, 0, 80, 40)
    mask, _ = painted(doc)
    assert mask.sum() == pytest.approx(3200, rel=0.02)   # its bounding box would be 6,660
    # its centre (40, 20) lands at (54.6, 47.3); the corners of its bounding box stay empty
    assert mask[47, 54] and not mask[12, 12] and not mask[84, 12] and not mask[12, 97] and not mask[82, 97]


def test_a_translation_moves_the_pixels_exactly(psd):
    from brimle.psd.fileformats.psd import PsdImage
    a, b = PsdImage(W, H), PsdImage(W, H)
    ga, gb = psd.Graphics(a), psd.Graphics(b)
    for g in (ga, gb):
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    gb.translate_transform(7, 5)
    for g in (ga, gb):
        g.fill_ellipse(psd.brushes.SolidBrush(psd.Color.red), 10.3, 10.7, 40, 30)
        g.draw_bezier(psd.Pen(psd.Color.blue, 2), 5.5, 60, 30, 20, 60, 90, 90, 60)
    pa, pb = argb(a), argb(b)
    assert pa.any() and (pb[5:, 7:] == pa[:-5, :-7]).all()


def test_the_clip_cuts_what_is_painted(psd, doc):
    g = psd.Graphics(doc)
    region = psd.Region(psd.Rectangle(0, 0, 60, 100))
    region.exclude(psd.Rectangle(20, 20, 10, 10))
    g.clip = region
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 0, 0, W, H)
    mask, _ = painted(doc)
    assert mask[:, :60].sum() == 60 * 100 - 100 and not mask[:, 60:].any() and not mask[25, 25]
    g.clip = None
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 0, 0, W, H)
    assert painted(doc)[0].all()


def test_smoothing_gives_partial_edges(psd):
    from brimle.psd.fileformats.psd import PsdImage
    counts = []
    for mode in (psd.SmoothingMode.NONE, psd.SmoothingMode.ANTI_ALIAS):
        img = PsdImage(W, H)
        g = psd.Graphics(img)
        g.smoothing_mode = mode
        g.fill_ellipse(psd.brushes.SolidBrush(psd.Color.red), 10, 10, 80, 60)
        a = (argb(img) >> 24) & 0xFF
        counts.append(((a > 0) & (a < 255)).sum())
    assert counts[0] == 0 and counts[1] > 100


# ---- surfaces -------------------------------------------------------------------------------------------

def png_bytes(w, h, colour):
    out = io.BytesIO()
    Image.new("RGBA", (w, h), colour).save(out, "PNG")
    return out.getvalue()


def test_a_made_document_saves_what_was_drawn(psd, doc, tmp_path):
    from brimle.psd.imageoptions import PngOptions
    g = psd.Graphics(doc)
    g.clear(psd.Color.white)
    g.fill_ellipse(psd.brushes.SolidBrush(psd.Color.red), 10, 10, 40, 40)
    doc.save(str(tmp_path / "a.png"), PngOptions())
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.blue), 80, 0, 20, 20)   # drawn after a save: kept too
    doc.save(str(tmp_path / "b.png"), PngOptions())
    a, b = Image.open(tmp_path / "a.png").convert("RGBA"), Image.open(tmp_path / "b.png").convert("RGBA")
    assert a.getpixel((30, 30)) == (255, 0, 0, 255) and a.getpixel((90, 10)) == (255, 255, 255, 255)
    assert b.getpixel((30, 30)) == (255, 0, 0, 255) and b.getpixel((90, 10)) == (0, 0, 255, 255)


def test_a_loaded_raster_file_saves_what_was_drawn(psd, tmp_path):
    from brimle.psd.imageoptions import PngOptions
    path = tmp_path / "in.png"
    path.write_bytes(png_bytes(40, 30, (0, 128, 0, 255)))
    img = psd.Image.load(str(path))
    psd.Graphics(img).fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 0, 0, 10, 10)
    img.save(str(tmp_path / "out.png"), PngOptions())
    out = Image.open(tmp_path / "out.png").convert("RGBA")
    assert out.getpixel((5, 5)) == (255, 0, 0, 255) and out.getpixel((20, 20)) == (0, 128, 0, 255)


def test_a_layer_grows_to_the_canvas_where_a_drawing_reaches_beyond_it(psd, doc, tmp_path):
    from psd_tools import PSDImage
    from brimle.psd.fileformats.psd.layers import Layer
    layer = Layer(io.BytesIO(png_bytes(20, 10, (0, 0, 255, 255))))
    layer.left, layer.top = 30, 40
    doc.add_layer(layer)
    below = doc.add_regular_layer()
    g = psd.Graphics(layer)
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 30, 40, 5, 5)      # inside: the layer keeps its bounds
    assert (layer.left, layer.top, layer.width, layer.height) == (30, 40, 20, 10)
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 0, 0, 10, 10)      # beyond: it grows to the canvas
    assert (layer.left, layer.top, layer.width, layer.height) == (0, 0, W, H)
    doc.save(str(tmp_path / "d.psd"))
    back = PSDImage.open(tmp_path / "d.psd")
    top = [l for l in back if l.name == layer.name][0]
    assert top.bbox == (0, 0, W, H)
    pix = numpy.asarray(top.topil().convert("RGBA"))
    assert tuple(pix[5, 5]) == (255, 0, 0, 255) and tuple(pix[42, 32]) == (255, 0, 0, 255)
    assert tuple(pix[45, 45]) == (0, 0, 255, 255) and pix[70, 100, 3] == 0
    assert numpy.asarray(back.composite().convert("RGBA"))[5, 5][:3].tolist() == [255, 0, 0]
    assert not (argb(below) >> 24).any()   # drawing changes that layer only


def test_a_document_with_layers_draws_on_its_active_or_top_raster_layer(psd, doc, tmp_path):
    from psd_tools import PSDImage
    first, second = doc.add_regular_layer(), doc.add_regular_layer()
    psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 0, 0, 10, 10)
    assert (argb(second)[5, 5] >> 24) == 255 and not (argb(first) >> 24).any()
    doc.active_layer = first
    psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.blue), 20, 0, 10, 10)
    assert argb(first)[5, 25] == 0xFF0000FF and argb(second)[5, 25] == 0
    doc.save(str(tmp_path / "d.psd"))
    merged = numpy.asarray(PSDImage.open(tmp_path / "d.psd").composite().convert("RGBA"))
    assert merged[5, 5].tolist() == [255, 0, 0, 255] and merged[5, 25].tolist() == [0, 0, 255, 255]


# ---- bad input ------------------------------------------------------------------------------------------

BAD = [
    ("pen of 1e9", lambda p, g, b: g.draw_line(p.Pen(p.Color.red, 1e9), 10, 10, 20, 20)),
    ("far coordinates", lambda p, g, b: g.fill_polygon(b, [p.PointF(-1e9, -1e9), p.PointF(1e9, 5), p.PointF(5, 1e9)])),
    ("NaN", lambda p, g, b: g.fill_ellipse(b, float("nan"), 0, 10, 10)),
    ("infinity", lambda p, g, b: g.draw_line(p.Pen(p.Color.red), 0, 0, float("inf"), 5)),
    ("200,000 points", lambda p, g, b: g.fill_polygon(b, [p.PointF((k * 37) % 120, (k * 53) % 100) for k in range(200000)])),
    ("empty path", lambda p, g, b: g.fill_path(b, p.GraphicsPath())),
    ("zero-size ellipse", lambda p, g, b: g.fill_ellipse(b, 10, 10, 0, 0)),
    ("a singular transform", lambda p, g, b: (g.scale_transform(0, 0), g.draw_ellipse(p.Pen(p.Color.red, 3), 0, 0, 9, 9))),
]


@pytest.mark.parametrize("case", BAD, ids=[c[0] for c in BAD])
def test_bad_input_paints_within_the_image_in_bounded_time(psd, doc, case):
    g = psd.Graphics(doc)
    start = time.monotonic()
    try:
        case[1](psd, g, psd.brushes.SolidBrush(psd.Color.red))
    except RuntimeError as error:
        assert "Exception" in str(error)
    assert time.monotonic() - start < 10
    assert doc.width == W and doc.height == H and argb(doc).shape == (H, W)


@pytest.mark.parametrize("call, text", [
    (lambda p, g: g.draw_lines(p.Pen(p.Color.red), [p.Point(1, 1)]), "At least 2 points are needed."),
    (lambda p, g: g.draw_closed_curve(p.Pen(p.Color.red), [p.PointF(1, 1), p.PointF(2, 2)]), "At least 3 points"),
    (lambda p, g: g.draw_beziers(p.Pen(p.Color.red), [p.Point(k, k) for k in range(5)]), "A Bezier chain takes 4"),
    (lambda p, g: g.draw_curve(p.Pen(p.Color.red), [p.PointF(k, k) for k in range(3)], 1, 2),
     "The offset and the number of segments"),
    (lambda p, g: g.fill_ellipse(None, 0, 0, 5, 5), "Value cannot be null. (Parameter 'brush')"),
    (lambda p, g: g.draw_rectangle(None, 0, 0, 5, 5), "Value cannot be null. (Parameter 'pen')"),
], ids=["one point", "closed curve of two", "bezier of five", "curve beyond its points", "no brush", "no pen"])
def test_degenerate_arguments_are_refused(psd, doc, call, text):
    with pytest.raises(RuntimeError) as info:
        call(psd, psd.Graphics(doc))
    assert text in str(info.value)
    assert not (argb(doc) >> 24).any()


@pytest.mark.parametrize("smooth", [False, True], ids=["aliased", "anti-aliased"])
@pytest.mark.parametrize("draw", [
    lambda p, g: g.fill_ellipse(p.brushes.SolidBrush(p.Color.from_argb(200, 255, 0, 0)), 10.3, 12.6, 70.5, 41.2),
    lambda p, g: g.draw_line(p.Pen(p.Color.blue, 1), 3.2, 90.7, 110.1, 4.4),      # shallow
    lambda p, g: g.draw_line(p.Pen(p.Color.blue, 2.5), 60.5, 2, 50.2, 97.3),      # steep
    lambda p, g: g.draw_line(p.Pen(p.Color.blue, 1), 4.3, 20.2, 115.6, -14.9),    # leaving through the top
    lambda p, g: g.draw_line(p.Pen(p.Color.blue, 1.5), 9.7, 3.1, -12.4, 96.2),    # through the left side
    lambda p, g: [g.draw_line(p.Pen(p.Color.blue, 1), 20.3 + 9 * k, 40.6 + 3 * k, 22.1 + 9.7 * k, 43.5 - 1.1 * k)
                  for k in range(9)],                                             # short: both ends cut every column
    lambda p, g: g.draw_line(p.Pen(p.Color.blue, 2), 12.6, 80.3, 101.4, 30.8),    # two pixels wide, at 30 degrees
], ids=["ellipse", "shallow line", "steep line", "shallow line over the edge", "steep line over the edge",
        "short lines", "two-pixel line"])
def test_solid_spans_paint_as_the_general_path_does(psd, draw, smooth):
    """Solid ellipses and lines take spans of their own; a clip sends them through cairo's general path."""
    from brimle.psd.fileformats.psd import PsdImage
    fast, general = PsdImage(W, H), PsdImage(W, H)
    for img, clip in ((fast, None), (general, psd.Region())):
        g = psd.Graphics(img)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS if smooth else psd.SmoothingMode.NONE
        g.clip = clip
        g.translate_transform(1.5, -0.5)
        draw(psd, g)
    a, b = (argb(fast) >> 24) & 0xFF, (argb(general) >> 24) & 0xFF
    assert a.sum() == pytest.approx(b.sum(), rel=0.03)
    assert (numpy.abs(a - b) > 64).sum() <= 0.02 * (b > 0).sum() + 4


def test_the_page_unit_and_scale_scale_the_drawing(psd, doc):
    g = psd.Graphics(doc)
    g.page_unit = psd.GraphicsUnit.MILLIMETER
    g.page_scale = 0.5
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 0, 0, 10, 10)   # 5 mm: 18.9 pixels
    mask, _ = painted(doc)
    assert mask.sum() == 19 * 19


def test_start_and_end_caps_anchors_and_custom_caps(psd):
    from brimle.psd.fileformats.psd import PsdImage
    def line(start, end, custom=None):
        img = PsdImage(W, H)
        pen = psd.Pen(psd.Color.black, 6)
        pen.start_cap, pen.end_cap = start, end
        if custom is not None:
            pen.custom_end_cap = custom
        psd.Graphics(img).draw_line(pen, 30, 50, 90, 50)
        return painted(img)[0]
    cap = psd.LineCap
    m = line(cap.ROUND, cap.FLAT)
    assert m[50, 28] and not m[50, 92] and not m[50, 90]          # round beyond the start only
    m = line(cap.FLAT, cap.ARROW_ANCHOR)
    assert m[46, 80] and not m[46, 60] and not m[50, 29]  # an arrow head wider than the line, its tip at the end
    fig = psd.Figure()
    fig.add_shape(psd.shapes.RectangleShape(psd.RectangleF(-1, 0, 2, 2)))   # two widths out along the line
    m = line(cap.FLAT, cap.CUSTOM, psd.CustomLineCap(psd.GraphicsPath([fig]), None))
    assert m[50, 100] and not m[50, 104]


def test_an_inset_pen_draws_inside_its_shape(psd, doc):
    pen = psd.Pen(psd.Color.black, 6)
    pen.alignment = psd.PenAlignment.INSET
    psd.Graphics(doc).draw_rectangle(pen, 20, 20, 40, 30)
    mask, _ = painted(doc)
    ys, xs = numpy.nonzero(mask)
    assert xs.min() >= 20 and ys.min() >= 20 and xs.max() <= 60 and ys.max() <= 50 and mask[22, 22] and not mask[35, 40]


@pytest.mark.parametrize("smooth", [False, True], ids=["aliased", "anti-aliased"])
def test_a_pen_draws_the_colour_or_brush_it_was_last_given(psd, doc, smooth):
    """Setting a pen's colour makes it a pen of that colour; setting its brush draws with that brush and takes
    the brush's colour where it has one."""
    g = psd.Graphics(doc)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS if smooth else psd.SmoothingMode.NONE
    pen = psd.Pen(psd.Color.red, 3.0)
    pen.color = psd.Color.blue
    g.draw_line(pen, 10, 20, 100, 20)
    pen.brush = psd.brushes.SolidBrush(psd.Color.lime)
    assert pen.color.to_argb() == psd.Color.lime.to_argb()
    g.draw_line(pen, 10, 60, 100, 60)
    px = argb(doc)
    assert px[20, 50] == 0xFF0000FF and px[60, 50] == 0xFF00FF00
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'value')",
           setattr, pen, "brush", None)
    assert pen.color.to_argb() == psd.Color.lime.to_argb()
