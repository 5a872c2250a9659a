"""The real geometry of paths and regions: bounds of curves (not of their control points) and of their
stroke, point tests by a path's outline and fill mode, regions combining paths and other regions exactly
(not by outer rectangles) for point tests and when filled, and regions transformed."""

import math

import numpy
import pytest

W, H = 100, 80


def ellipse_path(psd, box, mode=None):
    fig = psd.Figure()
    fig.add_shape(psd.shapes.EllipseShape(box))
    path = psd.GraphicsPath([fig]) if mode is None else psd.GraphicsPath([fig], mode)
    return path


def test_bounds_are_those_of_the_curves_and_their_stroke(psd):
    arc = psd.shapes.ArcShape(psd.RectangleF(0, 0, 100, 100), 0, 90)   # a quarter from (100, 50) to (50, 100)
    b = arc.bounds
    assert (round(b.x, 1), round(b.y, 1), round(b.width, 1), round(b.height, 1)) == (50.0, 50.0, 50.0, 50.0)
    bez = psd.shapes.BezierShape([psd.PointF(0, 0), psd.PointF(0, 100), psd.PointF(100, 100), psd.PointF(100, 0)])
    assert bez.bounds.height == pytest.approx(75, abs=0.5)            # its control points reach 100
    wide = bez.get_bounds(psd.Matrix(), psd.Pen(psd.Color.black, 10))
    assert wide.height == pytest.approx(80, abs=1) and wide.x == pytest.approx(-5, abs=1)


def test_a_path_tests_points_by_its_outline(psd):
    path = ellipse_path(psd, psd.RectangleF(0, 0, 40, 20))
    assert path.is_visible(20.0, 10.0) and not path.is_visible(1.0, 1.0)   # inside the box, outside the ellipse
    assert path.is_outline_visible(40.0, 10.0, psd.Pen(psd.Color.black, 2)) and not path.is_outline_visible(
        20.0, 10.0, psd.Pen(psd.Color.black, 2))


def test_regions_combine_paths_and_regions_exactly(psd):
    g = psd.Graphics(__import__("brimle.psd.fileformats.psd", fromlist=["PsdImage"]).PsdImage(4, 4))
    region = psd.Region(ellipse_path(psd, psd.RectangleF(0, 0, 40, 40)))
    assert region.is_visible(20.0, 20.0) and not region.is_visible(2.0, 2.0)
    hole = psd.Region(psd.RectangleF(15, 15, 10, 10))
    region.exclude(hole)
    assert not region.is_visible(20.0, 20.0) and region.is_visible(10.0, 20.0)
    other = psd.Region(ellipse_path(psd, psd.RectangleF(60, 0, 20, 20)))
    region.union(other)
    assert region.is_visible(70.0, 10.0) and not region.is_visible(61.0, 1.0)
    hole.translate(100, 100)                         # the region took a copy: it does not follow
    assert not region.is_visible(20.0, 20.0) and not region.is_empty(g)


def test_fill_region_paints_its_exact_area(psd):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    region = psd.Region(ellipse_path(psd, psd.RectangleF(10, 10, 60, 60)))
    region.xor(psd.RectangleF(40, 40, 50, 30))
    psd.Graphics(doc).fill_region(psd.brushes.SolidBrush(psd.Color.red), region)
    px = doc.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    mask = ((numpy.fromiter(px, numpy.int64, W * H).reshape(H, W) >> 24) & 0xFF) > 0
    overlap = sum(1 for y in range(40, 70) for x in range(40, 70) if (x + 0.5 - 40) ** 2 + (y + 0.5 - 40) ** 2 < 900)
    expected = math.pi * 900 + 1500 - 2 * overlap
    assert mask.sum() == pytest.approx(expected, rel=0.03)
    assert not mask[12, 12] and mask[65, 85] and not mask[50, 50]


def test_a_transformed_region_moves_its_paths(psd):
    region = psd.Region(psd.RectangleF(0, 0, 10, 10))
    region.union(ellipse_path(psd, psd.RectangleF(20, 0, 10, 10)))
    m = psd.Matrix()
    m.rotate(90)                                     # (x, y) to (-y, x)
    region.transform(m)
    assert region.is_visible(-5.0, 5.0) and region.is_visible(-5.0, 25.0) and not region.is_visible(5.0, 5.0)
    clone = region.deep_clone()
    region.translate(100, 0)
    assert clone.is_visible(-5.0, 25.0) and not clone.is_visible(95.0, 25.0) and region.is_visible(95.0, 25.0)


def test_flatten_add_path_and_reverse(psd):
    path = ellipse_path(psd, psd.RectangleF(0, 0, 40, 20))
    path.flatten()
    (fig,) = path.figures
    (poly,) = fig.shapes
    pts = psd.shapes.PolygonShape._cast_to(poly).value.points
    assert len(pts) > 16 and all(abs(((p.x - 20) / 20) ** 2 + ((p.y - 10) / 10) ** 2 - 1) < 0.05 for p in pts)
    other = ellipse_path(psd, psd.RectangleF(50, 0, 10, 10))
    path.add_path(other)
    assert len(path.figures) == 2 and path.is_visible(55.0, 5.0)
    other.figures[0].add_shape(psd.shapes.RectangleShape(psd.RectangleF(80, 0, 5, 5)))
    assert not path.is_visible(82.0, 2.0)           # its own copy of the added figure
    first = path.figures[0]
    path.reverse()
    assert path.figures[1] == first


def test_segments_are_the_outline_pieces(psd):
    ellipse = psd.shapes.EllipseShape(psd.RectangleF(0, 0, 40, 20))
    segs = ellipse.segments
    assert len(segs) == 4 and ellipse.has_segments
    from brimle.psd.shapesegments import BezierSegment, LineSegment
    b = BezierSegment._cast_to(segs[0]).value
    assert (b.start_point.x, b.start_point.y) == (40, 10) and (b.end_point.x, b.end_point.y) == (20, 20)
    assert b.first_control_point.x == 40 and 14 < b.first_control_point.y < 16
    poly = psd.shapes.PolygonShape([psd.PointF(0, 0), psd.PointF(10, 0), psd.PointF(10, 10)], True)
    lines = [LineSegment._cast_to(s).value for s in poly.segments]
    assert [(l.end_point.x, l.end_point.y) for l in lines] == [(10, 0), (10, 10), (0, 0)]
    fig = psd.Figure()
    fig.add_shapes([ellipse, poly])
    assert len(fig.segments) == 7
    assert not psd.shapes.PolygonShape([psd.PointF(1, 1)]).has_segments
