"""Drawing at its edges: every drawing member that takes a number, given NaN, an infinity or a huge value,
refuses it with ArgumentException or draws nothing, in bounded time (and, in the sanitizer stage, with no
undefined behaviour); and the drawn cases that were wrong at their edges against their references: a wide
line's flat ends square to it (cairo's polygon stroke), a path gradient's anti-aliased edge and far-out
points, triangle dash caps, a turned and moved polygon, an aliased polygon whose corners lie on pixel centres
and a Bezier stroke within its hull."""

import math
import time

import numpy
import pytest


def pointf_array(psd, points):
    """A managed array of PointF: the PointF overload of draw_lines and draw_beziers takes it (a list is
    the Point overload's, the first)."""
    import brimle_standin_probe as probe
    holder, error = probe.entry("olist.write_ilist", probe.marshal("GenericArray", points, "9B7EDA9E"))
    assert error is None
    return psd._kovrin._generic._ArrayWrapper_9B7EDA9E._cast_to(holder).value


W, H = 120, 90


def alpha(img):
    import brimle.psd as psd
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, img.width, img.height))
    return (numpy.fromiter(px, numpy.int64, img.width * img.height).reshape(img.height, img.width) >> 24) & 0xFF


def red(p):
    return p.brushes.SolidBrush(p.Color.red)


def pen(p, width=3):
    return p.Pen(p.Color.red, width)


def shape_path(p, shape):
    figure = p.Figure()
    figure.add_shape(shape)
    path = p.GraphicsPath()
    path.add_figure(figure)
    return path


def path_brush(p, pts):
    return p.brushes.PathGradientBrush([p.PointF(x, y) for x, y in pts])


# Each member that takes a number, with the number `v` in the place the id names; a coordinate that is no
# number draws nothing, a setting that is none draws as the value given after the member (its default).
MEMBERS = [
    ("draw_line x", lambda p, g, v: g.draw_line(pen(p), v, 10.0, 50.0, 60.0)),
    ("draw_line pen width", lambda p, g, v: g.draw_line(pen(p, v), 10.0, 10.0, 50.0, 60.0)),
    ("fill_rectangle width", lambda p, g, v: g.fill_rectangle(red(p), 10.0, 10.0, v, 20.0)),
    ("draw_rectangle y", lambda p, g, v: g.draw_rectangle(pen(p), 10.0, v, 20.0, 20.0)),
    ("draw_ellipse height", lambda p, g, v: g.draw_ellipse(pen(p), 10.0, 10.0, 30.0, v)),
    ("fill_ellipse x", lambda p, g, v: g.fill_ellipse(red(p), v, 10.0, 30.0, 20.0)),
    ("draw_arc start", lambda p, g, v: g.draw_arc(pen(p), 10.0, 10.0, 60.0, 50.0, v, 90.0)),
    ("draw_arc sweep", lambda p, g, v: g.draw_arc(pen(p), 10.0, 10.0, 60.0, 50.0, 30.0, v)),
    ("draw_pie start", lambda p, g, v: g.draw_pie(pen(p), 10.0, 10.0, 60.0, 50.0, v, 90.0)),
    ("fill_pie start", lambda p, g, v: g.fill_pie(red(p), 10.0, 10.0, 60.0, 50.0, v, 90.0)),
    ("fill_pie sweep", lambda p, g, v: g.fill_pie(red(p), p.RectangleF(10, 10, 60, 50), 0.0, v)),
    ("draw_bezier", lambda p, g, v: g.draw_bezier(pen(p), 10.0, 10.0, v, 40.0, 60.0, 80.0, 100.0, 20.0)),
    ("draw_curve tension", lambda p, g, v: g.draw_curve(pen(p), [p.PointF(10, 10), p.PointF(50, 70), p.PointF(90, 20)], v)),
    ("draw_closed_curve tension",
     lambda p, g, v: g.draw_closed_curve(pen(p), [p.PointF(10, 10), p.PointF(50, 70), p.PointF(90, 20)], v)),
    ("fill_closed_curve tension", lambda p, g, v: g.fill_closed_curve(
        red(p), [p.PointF(10, 10), p.PointF(50, 70), p.PointF(90, 20)], p.FillMode.ALTERNATE, v)),
    ("fill_polygon point", lambda p, g, v: g.fill_polygon(red(p), [p.PointF(10, 10), p.PointF(v, 70), p.PointF(90, 20)])),
    ("translate_transform", lambda p, g, v: (g.translate_transform(v, 0.0), g.fill_ellipse(red(p), 10.0, 10.0, 30.0, 20.0))),
    ("translate_transform append", lambda p, g, v: (g.translate_transform(0.0, v, p.MatrixOrder.APPEND),
                                                    g.fill_rectangle(red(p), 10.0, 10.0, 30.0, 20.0))),
    ("scale_transform", lambda p, g, v: (g.scale_transform(v, 1.0), g.draw_line(pen(p), 10.0, 10.0, 50.0, 60.0))),
    ("rotate_transform", lambda p, g, v: (g.rotate_transform(v), g.fill_pie(red(p), 10.0, 10.0, 60.0, 50.0, 0.0, 90.0))),
    ("a matrix's element", lambda p, g, v: (setattr(g, "transform", p.Matrix(1, 0, 0, 1, v, 0)),
                                            g.draw_ellipse(pen(p), 10.0, 10.0, 30.0, 20.0))),
    ("page_scale", lambda p, g, v: (setattr(g, "page_scale", v), g.fill_rectangle(red(p), 10.0, 10.0, 30.0, 20.0)), 1.0),
    ("pen dash offset", lambda p, g, v: (lambda q: (setattr(q, "dash_style", p.DashStyle.DASH),
                                                    setattr(q, "dash_offset", v), g.draw_line(q, 10.0, 10.0, 90.0, 60.0)))(pen(p)), 0.0),
    ("pen miter limit", lambda p, g, v: (lambda q: (setattr(q, "miter_limit", v),
                                                    g.draw_lines(q, pointf_array(p, [p.PointF(10, 10), p.PointF(60, 12), p.PointF(10, 14)]))))(pen(p)), 10.0),
    ("path gradient point", lambda p, g, v: g.fill_rectangle(path_brush(p, [(0, 0), (v, 0), (60, 60)]), 0.0, 0.0, 120.0, 90.0)),
    ("path gradient centre", lambda p, g, v: (lambda b: (setattr(b, "center_point", p.PointF(v, 5)),
                                                         g.fill_rectangle(b, 0.0, 0.0, 120.0, 90.0)))(
        path_brush(p, [(0, 0), (100, 0), (60, 60)]))),
    ("linear gradient angle", lambda p, g, v: g.fill_rectangle(
        p.brushes.LinearGradientBrush(p.RectangleF(0, 0, 50, 50), p.Color.red, p.Color.blue, v), 0.0, 0.0, 120.0, 90.0)),
    ("draw_image x", lambda p, g, v: g.draw_image(__import__("brimle.psd.fileformats.psd", fromlist=["PsdImage"]).PsdImage(8, 8),
                                                  v, 5.0, 20.0, 20.0)),
    ("arc shape", lambda p, g, v: g.draw_path(pen(p), shape_path(p, p.shapes.ArcShape(p.RectangleF(10, 10, 50, 40), v, 120.0)))),
    ("pie shape", lambda p, g, v: g.fill_path(red(p), shape_path(p, p.shapes.PieShape(p.RectangleF(10, 10, 50, 40), 20.0, v)))),
]

VALUES = [("nan", math.nan), ("inf", math.inf), ("-inf", -math.inf), ("1e300", 1e300), ("-3e38", -3e38)]


def drawn(p, member, value):
    """The image's alpha after the member with the value, or the text of its refusal."""
    from brimle.psd.fileformats.psd import PsdImage
    img = PsdImage(W, H)
    try:
        member(p, p.Graphics(img), value)
    except RuntimeError as error:
        return str(error)
    return alpha(img)


@pytest.mark.parametrize("value", [v for _, v in VALUES], ids=[n for n, _ in VALUES])
@pytest.mark.parametrize("case", MEMBERS, ids=[c[0] for c in MEMBERS])
def test_non_finite_and_huge_numbers_are_refused_or_draw_nothing(psd, case, value):
    member, default = case[1], case[2] if len(case) > 2 else None
    start = time.monotonic()
    got = drawn(psd, member, value)
    assert time.monotonic() - start < 5
    if isinstance(got, str):
        assert "System.ArgumentException" in got or "System.ArgumentOutOfRangeException" in got, got
    elif not math.isfinite(value) or abs(value) > 3.5e38:   # beyond a float: an infinity
        if default is None:
            assert not got.any()
        else:
            assert (got == drawn(psd, member, default)).all()
    assert got.shape == (H, W) if not isinstance(got, str) else True


# ---- drawn cases at their edges ---------------------------------------------------------------------------

def draw(p, call, smooth=True, side=(W, H)):
    from brimle.psd.fileformats.psd import PsdImage
    img = PsdImage(*side)
    g = p.Graphics(img)
    g.smoothing_mode = p.SmoothingMode.ANTI_ALIAS if smooth else p.SmoothingMode.NONE
    call(g)
    return alpha(img)


@pytest.mark.parametrize("smooth", [True, False], ids=["anti-aliased", "aliased"])
@pytest.mark.parametrize("width, ends", [(6, (20.0, 20.0, 90.0, 80.0)), (8, (10.3, 70.2, 110.5, 15.1)),
                                         (4.5, (60.0, 5.0, 40.0, 85.0)), (12, (30.0, 30.0, 31.0, 80.0))],
                         ids=["45 degrees", "shallow", "steep", "nearly upright"])
def test_a_wide_lines_flat_ends_are_square_to_it(psd, smooth, width, ends):
    """A line's own fast path against the same points stroked as a polyline (cairo's stroke)."""
    x0, y0, x1, y1 = ends
    line = draw(psd, lambda g: g.draw_line(psd.Pen(psd.Color.black, width), x0, y0, x1, y1), smooth)
    lines = draw(psd, lambda g: g.draw_lines(psd.Pen(psd.Color.black, width), pointf_array(psd, [psd.PointF(x0, y0), psd.PointF(x1, y1)])), smooth)
    diff = numpy.abs(line - lines)
    if smooth:
        assert diff.max() <= 40 and line.sum() == pytest.approx(lines.sum(), rel=0.01)
    else:                                             # pixel centres on the outline may go either way
        assert (diff > 0).sum() <= 8


def gradient_fill(p, pts, wrap):
    brush = p.brushes.PathGradientBrush([p.PointF(x, y) for x, y in pts], wrap)
    brush.center_color = p.Color.red
    brush.surround_colors = [p.Color.blue]
    return draw(p, lambda g: g.fill_polygon(brush, [p.PointF(x, y) for x, y in pts]))


@pytest.mark.parametrize("wrap", ["CLAMP", "TILE"])
@pytest.mark.parametrize("pts", [[(10.3, 8.2), (110.6, 20.1), (70.2, 85.7), (5.5, 60.4)],
                                 [(60, 5), (110.5, 80.5), (9.5, 70.2)], [(60, 5), (70, 40), (110, 45), (70, 55), (60, 85),
                                                                          (50, 55), (10, 45), (50, 40)]],
                         ids=["quadrilateral", "triangle", "star"])
def test_a_path_gradient_paints_its_whole_anti_aliased_edge(psd, pts, wrap):
    solid = draw(psd, lambda g: g.fill_polygon(psd.brushes.SolidBrush(psd.Color.red), [psd.PointF(x, y) for x, y in pts]))
    shaded = gradient_fill(psd, pts, getattr(psd.WrapMode, wrap))
    edge = (solid > 0) & (solid < 255)
    missed = edge & (shaded == 0)
    assert missed.sum() <= 0.015 * edge.sum() and (solid[missed] <= 24).all()
    assert numpy.abs(solid - shaded).max() <= 24


@pytest.mark.parametrize("far", [1e4, 1e8, 1e30, 3e38])
def test_a_path_gradient_with_far_out_points_draws_the_part_shown_in_bounded_time(psd, far):
    brush = psd.brushes.PathGradientBrush([psd.PointF(-far, -far), psd.PointF(far, -far), psd.PointF(0, far)])
    brush.center_color, brush.surround_colors = psd.Color.red, [psd.Color.blue]
    start = time.monotonic()
    got = draw(psd, lambda g: g.fill_rectangle(brush, 0.0, 0.0, float(W), float(H)))
    assert time.monotonic() - start < 2
    if far <= 1e8:                                   # its centre lies on the surface: painted whole
        assert got[1:, 1:].min() == 255            # the first row and column are half covered


def test_triangle_dash_caps_point_along_the_line(psd):
    """Each dash ends in a triangle half the pen's width long: between a flat and a round cap's area, its
    tip on the line."""
    def dashed(cap):
        def call(g):
            pen = psd.Pen(psd.Color.black, 10)
            pen.dash_style, pen.dash_cap = psd.DashStyle.DASH, cap
            g.draw_line(pen, 5.0, 45.0, 115.0, 45.0)
        return draw(psd, call)
    flat, round_, triangle = (dashed(getattr(psd.DashCap, c)).astype(float) for c in ("FLAT", "ROUND", "TRIANGLE"))
    # every dash end adds a triangle of 5 x 10 / 2 = 25 pixels (a round one a half disc of 39)
    ends = (numpy.diff((flat[45] > 128).astype(int)) != 0).sum()
    assert (triangle.sum() - flat.sum()) / 255 == pytest.approx(ends * 25, rel=0.1)
    assert (round_.sum() - flat.sum()) / 255 == pytest.approx(ends * 12.5 * math.pi, rel=0.1)
    assert (triangle[40] < triangle[45]).any() and (triangle != round_).any()


@pytest.mark.parametrize("smooth", [True, False], ids=["anti-aliased", "aliased"])
@pytest.mark.parametrize("turn", [90, 180, 270])
def test_a_turned_and_moved_polygon_is_the_polygon_turned(psd, turn, smooth):
    """Pixel centres lie on whole coordinates, so a quarter turn maps pixel (x, y) to (-y, x): the drawing
    turned and moved by APPEND is the unturned drawing turned by numpy and moved."""
    pts = [psd.PointF(x, y) for x, y in [(10.3, 20.2), (60.7, 25.1), (40.2, 70.6), (20, 50)]]
    brush = psd.brushes.SolidBrush(psd.Color.red)
    base = draw(psd, lambda g: g.fill_polygon(brush, pts), smooth, (200, 200))
    def turned(g):
        g.rotate_transform(turn)
        g.translate_transform(100, 100, psd.MatrixOrder.APPEND)
        g.fill_polygon(brush, pts)
    got = draw(psd, turned, smooth, (200, 200))
    want = numpy.zeros_like(base)
    ys, xs = numpy.nonzero(base)
    for _ in range(turn // 90):
        xs, ys = -ys, xs
    want[ys + 100, xs + 100] = base[numpy.nonzero(base)]
    diff = numpy.abs(got - want)
    assert (diff > 24).sum() <= 2 and got.sum() == pytest.approx(want.sum(), rel=0.01)


def top_left_rule(corners, side):
    """The pixels whose centres (whole coordinates) lie inside the polygon, with those on its left and top edges
    and without those on its right and bottom ones: each centre is tested a hair to the right and a smaller hair
    lower, by the even-odd count of the edges its row crosses left of it."""
    w, h = side
    hx, hy = 1e-6, 0.618e-6
    inside = numpy.zeros((h, w), bool)
    xs = numpy.arange(w) + hx
    for y in range(h):
        py = y + hy
        count = numpy.zeros(w, int)
        for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
            if (y0 <= py) != (y1 <= py):
                count += xs > x0 + (py - y0) * (x1 - x0) / (y1 - y0)
        inside[y] = count % 2 == 1
    return inside


def cairo_columns(corners, matrix, side):
    """The first and last column cairo paints, aliased, filling the path under the matrix by its own pixel grid."""
    cairo = pytest.importorskip("cairo")
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, *side)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.transform(cairo.Matrix(*matrix))
    cr.move_to(*corners[0])
    for c in corners[1:]:
        cr.line_to(*c)
    cr.close_path()
    cr.fill()
    surface.flush()
    painted = numpy.frombuffer(surface.get_data(), numpy.uint32).reshape(side[1], side[0]) >> 24
    cols = numpy.nonzero(painted.any(0))[0]
    return cols[0], cols[-1]


TRIANGLE = [(20, 10), (80, 20), (40, 40)]


@pytest.mark.parametrize("turned", [False, True], ids=["as given", "turned and moved"])
def test_an_aliased_polygon_with_corners_on_pixel_centres_paints_by_the_top_left_rule(psd, turned):
    """Corners at whole numbers lie on pixel centres, and so do the edges' crossings of many of them. Turned a
    quarter and moved 150 to the right, the triangle lies over x 110..140: it paints columns 110 to 139, as
    cairo fills the same path under the same matrix and as the ellipse over the same box lands; its tip at
    (140, 20) is no pixel of it."""
    side = (200, 100)

    def call(g):
        if turned:
            g.rotate_transform(90.0)
            g.translate_transform(150.0, 0.0, psd.MatrixOrder.APPEND)
        g.fill_polygon(red(psd), [psd.PointF(x, y) for x, y in TRIANGLE])
    got = draw(psd, call, False, side)
    assert set(numpy.unique(got)) == {0, 255}
    corners = [(150 - y, x) for x, y in TRIANGLE] if turned else TRIANGLE
    assert (got.astype(bool) == top_left_rule(corners, side)).all()
    if not turned:
        return
    cols = numpy.nonzero(got.any(0))[0]
    assert (cols[0], cols[-1]) == (110, 139) == cairo_columns(TRIANGLE, (0, 1, -1, 0, 150, 0), side)

    def ellipse(g):
        g.rotate_transform(90.0)
        g.translate_transform(150.0, 0.0, psd.MatrixOrder.APPEND)
        g.fill_ellipse(red(psd), psd.RectangleF(20.0, 10.0, 60.0, 30.0))
    assert tuple(numpy.nonzero(draw(psd, ellipse, False, side).any(0))[0][[0, -1]]) == (110, 139)


@pytest.mark.parametrize("turn", [0, 90, 180, 270])
def test_an_aliased_rectangle_as_a_polygon_paints_what_fill_rectangle_paints(psd, turn):
    """The tie rule of the outlines is the spans' rule: under every quarter turn the four corners of a
    rectangle, filled as a polygon, paint exactly the rectangle's pixels."""
    def call(polygon):
        def run(g):
            g.rotate_transform(float(turn))
            g.translate_transform(100.0, 100.0, psd.MatrixOrder.APPEND)
            if polygon:
                g.fill_polygon(red(psd), [psd.PointF(x, y) for x, y in [(12, 7), (61, 7), (61, 43), (12, 43)]])
            else:
                g.fill_rectangle(red(psd), psd.RectangleF(12.0, 7.0, 49.0, 36.0))
        return draw(psd, run, False, (200, 200))
    rect, poly = call(False), call(True)
    assert rect.sum() == 49 * 36 * 255 and (poly == rect).all()


@pytest.mark.parametrize("join, reach", [("ROUND", 1.5), ("MITER", 15.0)])
def test_a_bezier_chain_stays_within_its_control_hull_and_the_pens_reach(psd, join, reach):
    """Within the hull of its control points widened by half the pen (a round join), or by the miter limit's
    ten half widths where a miter joins two pieces at an angle; plus a pixel's half diagonal."""
    from scipy.spatial import ConvexHull
    rng = numpy.random.default_rng(5)
    worst = 0.0
    for _ in range(12):
        cp = rng.uniform(20, 180, (7, 2))
        def call(g):
            pen = psd.Pen(psd.Color.red, 3)
            pen.line_join = getattr(psd.LineJoin, join)
            g.draw_beziers(pen, pointf_array(psd, [psd.PointF(float(x), float(y)) for x, y in cp]))
        ys, xs = numpy.nonzero(draw(psd, call, True, (200, 200)))
        eq = ConvexHull(cp).equations
        worst = max(worst, (eq[:, 0][None] * xs[:, None] + eq[:, 1][None] * ys[:, None] + eq[:, 2][None]).max())
    assert worst <= reach + 0.75
