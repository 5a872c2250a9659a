"""Stroke and path geometry: a compound pen's bands against its fractions, a widened path filled against the
same path drawn with the pen (pixels, bounds and point tests), warps of known points, shapes laid out by a
rectangle turned by a transform (bounds and area against the analytic figure, read back with Pillow), pen
alignments, copies of paths that stay apart, and bad geometry refused or drawing nothing in bounded time."""

import math
import time

import numpy
import pytest
from PIL import Image

from conftest import raises
from test_drawing_paint import argb, painted

W, H = 130, 110


def image():
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(W, H)


def graphics(psd, img, smooth=True):
    g = psd.Graphics(img)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS if smooth else psd.SmoothingMode.NONE
    return g


def alpha(img):
    return ((argb(img) >> 24) & 0xFF).astype(int)


def path_of(psd, *shapes, closed=False):
    f = psd.Figure()
    f.add_shapes(list(shapes))
    f.is_closed = closed
    return psd.GraphicsPath([f], psd.FillMode.ALTERNATE)


def polyline(psd, pts, closed=False):
    return path_of(psd, psd.shapes.PolygonShape([psd.PointF(x, y) for x, y in pts], closed), closed=closed)


def ellipse(psd):
    return path_of(psd, psd.shapes.EllipseShape(psd.RectangleF(20, 20, 80, 60)))


def zigzag(psd):
    return polyline(psd, [(10, 10), (60, 80), (100, 15), (120, 95)])


def triangle(psd):
    return polyline(psd, [(10, 10), (110, 30), (40, 100)], closed=True)


def pen(psd, width, scale=None, **settings):
    p = psd.Pen(psd.Color.red, width)
    for name, value in settings.items():
        setattr(p, name, value)
    if scale:
        p.scale_transform(*scale)
    return p


def drawn(psd, make, p, smooth=True):
    img = image()
    graphics(psd, img, smooth).draw_path(p, make(psd))
    return img


# ---- compound pens ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("bands", [[0, 0.25, 0.5, 1], [0, 0.1, 0.9, 1], [0.3, 0.7], [0, 1]],
                         ids=["two bands", "two rails", "a middle band", "whole width"])
@pytest.mark.parametrize("make", [
    lambda p: polyline(p, [(10, 55), (120, 55)]),
    ellipse,
    triangle,
], ids=["line", "ellipse", "triangle"])
def test_compound_bands_paint_their_share_of_the_width(psd, bands, make):
    solid = painted(drawn(psd, make, pen(psd, 16)))[1]
    striped = drawn(psd, make, pen(psd, 16, compound_array=bands))
    share = sum(b - a for a, b in zip(bands[::2], bands[1::2]))
    assert painted(striped)[1] == pytest.approx(share * solid, rel=0.04)


def test_compound_bands_lie_across_the_line_where_their_fractions_say(psd):
    img = drawn(psd, lambda p: polyline(p, [(10, 50), (120, 50)]), pen(psd, 20, compound_array=[0, 0.25, 0.5, 1]),
                smooth=False)
    rows = numpy.nonzero(alpha(img)[:, 60])[0].tolist()
    # the width runs from y 40 to 60, its fractions counted from the line's left (y 40 as it runs right)
    assert rows == list(range(40, 45)) + list(range(50, 60))
    assert not alpha(img)[:, 5].any() and not alpha(img)[:, 125].any()     # the bands end flat at the ends


@pytest.mark.parametrize("bad", [[0.5], [0, 0.5, 0.2, 1], [0, 1.5], [-0.1, 1], [0, 0.2, 0.4], [], [0, float("nan")]],
                         ids=["one", "decreasing", "beyond 1", "below 0", "odd", "empty", "NaN"])
def test_a_compound_array_that_cannot_be_drawn_is_refused(psd, bad):
    p = pen(psd, 4, compound_array=[0, 0.5])
    with pytest.raises(RuntimeError, match=r"ArgumentException\): A compound array holds an even number"):
        p.compound_array = bad
    assert list(p.compound_array) == [0, 0.5]
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'value')",
           setattr, p, "compound_array", None)


# ---- widening ------------------------------------------------------------------------------------------

WIDEN = [
    ("ellipse", ellipse, lambda p: pen(p, 6)),
    ("miter zigzag, square caps", zigzag, lambda p: pen(p, 7, start_cap=p.LineCap.SQUARE, end_cap=p.LineCap.SQUARE)),
    ("round zigzag, round caps", zigzag, lambda p: pen(p, 7, line_join=p.LineJoin.ROUND, start_cap=p.LineCap.ROUND,
                                                           end_cap=p.LineCap.ROUND)),
    ("bevel triangle", triangle, lambda p: pen(p, 9, line_join=p.LineJoin.BEVEL)),
    ("miter beyond its limit", triangle, lambda p: pen(p, 9, miter_limit=1.2)),
    ("dashes", zigzag, lambda p: pen(p, 4, dash_style=p.DashStyle.DASH_DOT, dash_cap=p.DashCap.ROUND)),
    ("inset", triangle, lambda p: pen(p, 8, alignment=p.PenAlignment.INSET)),
    ("pen transform", triangle, lambda p: pen(p, 3, scale=(3, 1))),
    ("anchors", zigzag, lambda p: pen(p, 5, start_cap=p.LineCap.ROUND_ANCHOR, end_cap=p.LineCap.ARROW_ANCHOR)),
    ("compound", ellipse, lambda p: pen(p, 12, compound_array=[0, 0.3, 0.7, 1])),
]


@pytest.mark.parametrize("smooth", [False, True], ids=["aliased", "anti-aliased"])
@pytest.mark.parametrize("case", WIDEN, ids=[c[0] for c in WIDEN])
def test_a_widened_path_fills_what_the_pen_draws(psd, case, smooth):
    _, make, make_pen = case
    p = make_pen(psd)
    path = make(psd)
    path.widen(p, None, 0.1)
    assert path.fill_mode is psd.FillMode.WINDING
    filled = image()
    graphics(psd, filled, smooth).fill_path(psd.brushes.SolidBrush(psd.Color.red), path)
    a, b = alpha(drawn(psd, make, p, smooth)), alpha(filled)
    # round ends and joins are polygons within the flatness of the circle they follow
    assert b.sum() == pytest.approx(a.sum(), rel=0.02)
    assert numpy.abs(a - b).sum() <= 0.03 * a.sum()


def test_a_widened_path_answers_bounds_and_point_tests_as_its_stroke(psd):
    p = pen(psd, 10)
    stroke = ellipse(psd).get_bounds(None, p)
    path = ellipse(psd)
    path.widen(p)
    b = path.bounds
    assert [b.x, b.y, b.width, b.height] == pytest.approx([stroke.x, stroke.y, stroke.width, stroke.height], abs=0.3)
    mask = alpha(drawn(psd, ellipse, p, smooth=False)) > 0
    for x in range(0, W, 3):
        for y in range(0, H, 3):
            near_edge = mask[max(y - 1, 0):y + 2, max(x - 1, 0):x + 2]
            if near_edge.all() or not near_edge.any():
                assert path.is_visible(float(x), float(y)) == mask[y, x], (x, y)
    assert not path.is_visible(60.0, 50.0)          # the ellipse's inside is no part of its stroke


def test_widen_applies_its_matrix_first_and_keeps_the_pen_width(psd):
    p = pen(psd, 4)
    moved = polyline(psd, [(10, 10), (50, 10)])
    moved.widen(p, psd.Matrix(2, 0, 0, 2, 5, 0))
    b = moved.bounds
    assert [b.x, b.y, b.width, b.height] == pytest.approx([25, 18, 80, 4])
    coarse, fine = ellipse(psd), ellipse(psd)
    coarse.widen(p, None, 2.0)
    fine.widen(p, None, 0.05)
    points = lambda path: sum(len(psd.shapes.PolygonShape._cast_to(s).value.points) for f in path.figures for s in f.shapes)
    assert points(fine) > 2 * points(coarse)
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'pen')",
           ellipse(psd).widen, None)


# ---- warping -------------------------------------------------------------------------------------------

def corners_after(psd, dest, *rest):
    path = polyline(psd, [(10, 20), (50, 20), (50, 40), (10, 40)], closed=True)
    path.warp([psd.PointF(x, y) for x, y in dest], psd.RectangleF(10, 20, 40, 20), *rest)
    (fig,) = path.figures
    return [(q.x, q.y) for q in psd.shapes.PolygonShape._cast_to(fig.shapes[0]).value.points]


QUAD = [(5, 5), (80, 10), (0, 60), (90, 100)]


@pytest.mark.parametrize("mode", ["PERSPECTIVE", "BILINEAR"])
def test_a_warp_takes_the_rectangle_corners_to_its_points(psd, mode):
    expected = [QUAD[0], QUAD[1], QUAD[3], QUAD[2]]                   # the outline runs round the rectangle
    assert corners_after(psd, QUAD, None, getattr(psd.WarpMode, mode)) == pytest.approx(expected, abs=1e-4)
    # three points: the parallelogram, its fourth corner across from the first
    assert corners_after(psd, QUAD[:3], None, getattr(psd.WarpMode, mode))[2] == pytest.approx((75, 65))


def test_perspective_and_bilinear_warps_differ_inside_the_rectangle(psd):
    def centre(mode):
        path = polyline(psd, [(30, 30), (31, 30)])
        path.warp([psd.PointF(x, y) for x, y in QUAD], psd.RectangleF(10, 20, 40, 20), None, mode)
        return psd.shapes.PolygonShape._cast_to(path.figures[0].shapes[0]).value.points[0]
    b, p = centre(psd.WarpMode.BILINEAR), centre(psd.WarpMode.PERSPECTIVE)
    assert (b.x, b.y) == pytest.approx((43.75, 43.75))               # the mean of the four points
    # a projective map keeps lines: the centre goes where the quadrilateral's diagonals cross
    (x0, y0), (x1, y1), (x2, y2), (x3, y3) = QUAD
    t = ((x2 - x0) * (y2 - y1) - (y2 - y0) * (x2 - x1)) / ((x3 - x0) * (y2 - y1) - (y3 - y0) * (x2 - x1))
    assert (p.x, p.y) == pytest.approx((x0 + t * (x3 - x0), y0 + t * (y3 - y0)), abs=1e-3)


def test_a_warp_flattens_curves_after_its_matrix(psd):
    path = ellipse(psd)
    path.warp([psd.PointF(0, 0), psd.PointF(100, 0), psd.PointF(0, 100)], psd.RectangleF(0, 0, 100, 100),
              psd.Matrix(1, 0, 0, 1, 5, 0), psd.WarpMode.PERSPECTIVE, 0.5)
    pts = psd.shapes.PolygonShape._cast_to(path.figures[0].shapes[0]).value.points
    assert len(pts) > 12 and all(abs(((q.x - 65) / 40) ** 2 + ((q.y - 50) / 30) ** 2 - 1) < 0.03 for q in pts)


@pytest.mark.parametrize("args, text", [
    (lambda p: ([p.PointF(0, 0), p.PointF(1, 0)], p.RectangleF(0, 0, 1, 1)), "three or four destination points"),
    (lambda p: ([p.PointF(k, 0) for k in range(5)], p.RectangleF(0, 0, 1, 1)), "three or four destination points"),
    (lambda p: ([p.PointF(float("nan"), 0), p.PointF(1, 0), p.PointF(0, 1)], p.RectangleF(0, 0, 1, 1)),
     "each a finite point"),
    (lambda p: ([p.PointF(0, 0), p.PointF(1, 0), p.PointF(0, 1)], p.RectangleF(0, 0, 0, 1)), "a width and a height"),
    (lambda p: ([p.PointF(0, 0), p.PointF(1, 0), p.PointF(0, 1)], p.RectangleF(0, 0, 1, 1), None,
                p.WarpMode.BILINEAR, 0.0), "The flatness must be a positive number"),
    (lambda p: (None, p.RectangleF(0, 0, 1, 1)), "Value cannot be null. (Parameter 'destPoints')"),
], ids=["two points", "five points", "NaN point", "empty rectangle", "no flatness", "no points"])
def test_a_warp_that_cannot_map_is_refused_and_leaves_the_path(psd, args, text):
    path = triangle(psd)
    with pytest.raises(RuntimeError, match="Exception") as info:
        path.warp(*args(psd))
    assert text in str(info.value)
    b = path.bounds
    assert (b.x, b.y, b.width, b.height) == (10, 10, 100, 90)


# ---- shapes laid out by a rectangle, transformed ---------------------------------------------------------

def turned(psd, shape, degrees=30, at=(65, 55)):
    m = psd.Matrix()
    m.rotate(degrees)
    m.translate(*at, psd.MatrixOrder.APPEND)
    shape.transform(m)
    return shape


def test_a_rotated_ellipse_is_the_ellipse_turned(psd, tmp_path):
    a, b, t = 45, 15, math.radians(30)
    e = turned(psd, psd.shapes.EllipseShape(psd.RectangleF(-a, -b, 2 * a, 2 * b)))
    hw, hh = math.hypot(a * math.cos(t), b * math.sin(t)), math.hypot(a * math.sin(t), b * math.cos(t))
    box = e.bounds
    assert [box.x, box.y, box.width, box.height] == pytest.approx([65 - hw, 55 - hh, 2 * hw, 2 * hh], abs=0.05)
    assert (e.rectangle_width, e.rectangle_height) == pytest.approx((2 * a, 2 * b))
    assert (e.left_top.x, e.left_top.y) == pytest.approx((65 - a * math.cos(t) + b * math.sin(t),
                                                          55 - a * math.sin(t) - b * math.cos(t)), abs=1e-4)
    img = image()
    graphics(psd, img).fill_path(psd.brushes.SolidBrush(psd.Color.blue), path_of(psd, e))
    assert painted(img)[1] == pytest.approx(math.pi * a * b, rel=0.03)
    img.save(str(tmp_path / "turned.png"), __import__("brimle.psd.imageoptions", fromlist=["PngOptions"]).PngOptions())
    px = numpy.asarray(Image.open(tmp_path / "turned.png").convert("RGBA"))
    ex, ey = math.cos(t), math.sin(t)
    along = [px[round(55 + ey * s), round(65 + ex * s), 3] for s in (-40, -20, 20, 40)]   # on the turned axis
    assert all(v == 255 for v in along)
    assert px[round(55 - hh + 3), round(65 + hw - 3), 3] == 0       # the bounding box's corners off the axis
    assert px[round(55 + hh - 3), round(65 - hw + 3), 3] == 0       # stay empty


@pytest.mark.parametrize("make, area", [
    (lambda p: p.shapes.RectangleShape(p.RectangleF(-30, -15, 60, 30)), 60 * 30),
    (lambda p: p.shapes.PieShape(p.RectangleF(-40, -40, 80, 80), 0.0, 90.0), math.pi * 40 * 40 / 4),
], ids=["rectangle", "pie"])
def test_other_rotated_shapes_paint_their_own_area(psd, make, area):
    img = image()
    graphics(psd, img).fill_path(psd.brushes.SolidBrush(psd.Color.blue), path_of(psd, turned(psd, make(psd), 40)))
    assert painted(img)[1] == pytest.approx(area, rel=0.03)


# ---- alignment, copies ---------------------------------------------------------------------------------

@pytest.mark.parametrize("alignment", ["OUTSET", "LEFT", "RIGHT"])
def test_the_alignments_but_inset_draw_centred(psd, alignment):
    centred = alpha(drawn(psd, triangle, pen(psd, 7)))
    assert (alpha(drawn(psd, triangle, pen(psd, 7, alignment=getattr(psd.PenAlignment, alignment)))) == centred).all()


def test_a_copied_path_changes_apart_from_its_source(psd):
    source = triangle(psd)
    clone = source.deep_clone()
    clone.transform(psd.Matrix(1, 0, 0, 1, 100, 0))
    other = psd.GraphicsPath()
    other.add_path(source)
    source.transform(psd.Matrix(1, 0, 0, 1, 0, 50))
    assert [source.bounds.x, clone.bounds.x, other.bounds.y] == [10, 110, 10]


# ---- bad geometry ----------------------------------------------------------------------------------------

BAD = [
    ("pen of 1e9", lambda p: zigzag(p), lambda p: pen(p, 1e9, line_join=p.LineJoin.ROUND)),
    ("far coordinates", lambda p: polyline(p, [(-1e9, 5), (1e9, 5), (10, 1e9)]), lambda p: pen(p, 3)),
    ("NaN", lambda p: polyline(p, [(float("nan"), 5), (1, 5)]), lambda p: pen(p, 3)),
    ("empty", lambda p: p.GraphicsPath(), lambda p: pen(p, 3)),
    ("one point", lambda p: polyline(p, [(5, 5), (5, 5)]), lambda p: pen(p, 3)),
    ("dashes beyond count", lambda p: polyline(p, [(0, 0), (2e6, 0)]),
     lambda p: pen(p, 1, dash_pattern=[0.25, 0.25], dash_style=p.DashStyle.CUSTOM)),
    ("wide round joins on 20,000 points", lambda p: polyline(p, [((k * 37) % 130, (k * 53) % 110) for k in range(20000)]),
     lambda p: pen(p, 1e6, line_join=p.LineJoin.ROUND)),
]


@pytest.mark.parametrize("compound", [False, True], ids=["plain", "compound"])
@pytest.mark.parametrize("case", BAD, ids=[c[0] for c in BAD])
def test_bad_geometry_widens_or_draws_cleanly_in_bounded_time(psd, case, compound):
    _, make, make_pen = case
    p = make_pen(psd)
    if compound:
        p.compound_array = [0, 0.4, 0.6, 1]
    img = image()
    start = time.monotonic()
    for step in (lambda: make(psd).widen(p), lambda: graphics(psd, img).draw_path(p, make(psd))):
        try:
            step()
        except RuntimeError as error:
            assert "ArgumentException): The outline" in str(error)
    assert time.monotonic() - start < 10
    assert argb(img).shape == (H, W)
