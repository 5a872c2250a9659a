"""Matrices, shapes, figures, paths and regions: affine arithmetic against hand-computed values, bounds
computed from points, region tests with the out-of-line is_visible overloads, the shapes and shapesegments
modules, and the root package's order after the drawing types."""

import math

import pytest

from conftest import journal_fixture, python_name, raises, short_names

SHORT = short_names(["Region", "Matrix"])


journal = journal_fixture(SHORT)


def approx(values):
    return pytest.approx(list(values), abs=1e-5)


def rect(r):
    return (r.x, r.y, r.width, r.height)


# ---- Matrix -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("steps, expected", [
    # [x y 1] * M: a prepended step runs first, an appended one last
    (lambda m, o: m.translate(10, 20), [1, 2, 3, 4, 75, 106]),
    (lambda m, o: m.translate(10, 20, o.APPEND), [1, 2, 3, 4, 15, 26]),
    (lambda m, o: m.scale(2, 3), [2, 4, 9, 12, 5, 6]),
    (lambda m, o: m.scale(2, 3, o.APPEND), [2, 6, 6, 12, 10, 18]),
    (lambda m, o: m.rotate(90, o.APPEND), [-2, 1, -4, 3, -6, 5]),
    (lambda m, o: m.reset(), [1, 0, 0, 1, 0, 0]),
], ids=["translate", "translate appended", "scale", "scale appended", "rotate appended", "reset"])
def test_matrix_arithmetic(psd, steps, expected):
    m = psd.Matrix(1, 2, 3, 4, 5, 6)
    steps(m, psd.MatrixOrder)
    assert m.elements[:] == approx(expected) and m.get_elements()[:] == approx(expected)


def test_multiply_in_both_orders_and_rotate_at(psd):
    a, b = psd.Matrix(1, 2, 3, 4, 5, 6), psd.Matrix(0, 1, 1, 0, 7, 8)
    prepended, appended = psd.Matrix(a), psd.Matrix(a)
    prepended.multiply(b)                                # b first: b * a
    appended.multiply(b, psd.MatrixOrder.APPEND)         # a first: a * b
    assert prepended.elements[:] == approx([3, 4, 1, 2, 36, 52])
    assert appended.elements[:] == approx([2, 1, 4, 3, 13, 13])
    r = psd.Matrix()
    r.rotate_at(90, psd.PointF(1, 1))                    # (2, 1) turns about (1, 1) to (1, 2)
    pts = psd.shapes.PolygonShape([psd.PointF(2, 1)]).points
    r.transform_points(pts)
    assert (pts[0].x, pts[0].y) == pytest.approx((1, 2), abs=1e-5)


def test_transform_points_changes_a_managed_array_in_place_only(psd):
    poly = psd.shapes.PolygonShape([psd.PointF(1, 1), psd.PointF(2, 3)])
    m = psd.Matrix(2, 0, 0, 2, 1, 0)
    pts = poly.points
    m.transform_points(pts)
    assert [(p.x, p.y) for p in poly.points] == [(3, 2), (5, 6)]    # the shape's own array
    items = [psd.PointF(1, 1)]
    m.transform_points(items)                                       # a Python list is read, not written
    assert (items[0].x, items[0].y) == (1, 1)
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'pts')",
           m.transform_points, None)


def test_matrix_constructors_and_faults(psd, journal):
    par = psd.Matrix(psd.RectangleF(0, 0, 2, 4), [psd.PointF(1, 1), psd.PointF(5, 1), psd.PointF(1, 3)])
    assert par.elements[:] == approx([2, 0, 0, 0.5, 1, 1])
    raises(RuntimeError, "Proxy error(System.ArgumentException): The rectangle is empty: the matrix would be singular.",
           psd.Matrix, psd.RectangleF(0, 0, 0, 4), [psd.PointF(0, 0)] * 3)
    assert psd.Matrix(1e39, -1e39, 0, 1, 0, 0).elements[:2] == [math.inf, -math.inf]
    with pytest.raises(TypeError) as info:
        psd.Matrix(True, 0, 0, 1, 0, 0)
    assert len(info.value.args[0]) == 5 and info.value.args[0][1] == "numeric argument expected, got 'bool'"
    journal.clear()
    with pytest.raises(TypeError) as info:
        par.scale(2.0, 3.0, 1)
    assert len(info.value.args[0]) == 2 and [m for _, m, _ in journal()] == []


def test_equals_is_static_and_constants_are_read_each_time(psd, journal):
    a, b = psd.Matrix(), psd.Matrix()
    assert psd.Matrix.equals(a, b) is True
    b.translate(1, 0)
    assert psd.Matrix.equals(a=a, b=b) is False
    with pytest.raises(TypeError):
        a.equals(b)                                      # the static method wants both matrices
    journal.clear()
    assert (psd.Matrix.TYPE_IDENTITY, psd.Matrix.TYPE_GENERAL_TRANSFORM, a.TYPE_FLIP) == (0, 127, 64)
    assert [m for _, m, _ in journal()] == ["getsa_TypeIdentity", "getsa_TypeGeneralTransform", "getsa_TypeFlip"]


# ---- shapes, figures and paths ------------------------------------------------------------------------

def test_shape_bounds_come_from_their_points(psd):
    s = psd.shapes
    poly = s.PolygonShape([psd.PointF(1, 2), psd.PointF(5, -1), psd.PointF(3, 7)], True)
    assert rect(poly.bounds) == (1, -1, 4, 8) and (poly.center.x, poly.center.y) == (3, 3)
    assert (poly.start_point.x, poly.end_point.x, poly.is_closed) == (1, 3, True)
    poly.reverse()
    assert (poly.start_point.x, poly.end_point.x) == (3, 1)
    ellipse = s.EllipseShape(psd.RectangleF(1, 2, 3, 4))
    assert rect(ellipse.bounds) == (1, 2, 3, 4) and (ellipse.left_top.x, ellipse.right_bottom.y) == (1, 6)
    assert ellipse.rectangle_width == 3.0 and type(ellipse.rectangle_width) is float
    doubled = psd.Matrix()
    doubled.scale(2, 2)
    assert rect(ellipse.get_bounds(doubled)) == (2, 4, 6, 8)
    assert rect(ellipse.get_bounds(None, psd.Pen(psd.Color.black, 2))) == (0, 1, 5, 6)   # the pen's half width
    curve = s.CurveShape([psd.PointF(0, 0), psd.PointF(2, 2)], 0.3)
    assert curve.tension == pytest.approx(0.30000001192092896) and rect(curve.bounds) == (0, 0, 2, 2)


def test_figures_and_paths_unite_their_parts(psd):
    f = psd.Figure()
    f.add_shape(psd.shapes.RectangleShape(psd.RectangleF(0, 0, 2, 2)))
    f.add_shapes([psd.shapes.PolygonShape([psd.PointF(5, 5), psd.PointF(6, 9)])])
    assert rect(f.bounds) == (0, 0, 6, 9) and len(f.shapes) == 2
    assert all(type(x) is psd.Shape for x in f.shapes)           # the declared element type
    path = psd.GraphicsPath([f], psd.FillMode.WINDING)
    assert rect(path.bounds) == (0, 0, 6, 9) and path.fill_mode is psd.FillMode.WINDING
    assert all(type(x) is psd.Figure for x in path.figures)
    move = psd.Matrix(1, 0, 0, 1, 10, 0)
    path.transform(move)
    assert rect(path.get_bounds(None)) == (10, 0, 6, 9) and rect(f.bounds) == (10, 0, 6, 9)
    raises(TypeError, "can't build Shape value from 'brimle.psd.PointF'", f.add_shape, psd.PointF(0, 0))


def test_reverse_runs_shapes_figures_and_paths_the_other_way(psd):
    s = psd.shapes
    poly, arc = s.PolygonShape([psd.PointF(1, 2), psd.PointF(3, 4), psd.PointF(5, 0)]), s.ArcShape(
        psd.RectangleF(0, 0, 4, 2), 30.0, 90.0)
    before = rect(arc.bounds)
    arc.reverse()
    assert (arc.start_angle, arc.sweep_angle) == (120.0, -90.0) and rect(arc.bounds) == before
    f = psd.Figure()
    f.add_shapes([poly, arc])
    path = psd.GraphicsPath([f, psd.Figure()], psd.FillMode.ALTERNATE)
    path.reverse()
    assert not path.figures[0].shapes  # the figures' order is reversed: the empty one first
    shapes = path.figures[1].shapes
    assert s.ArcShape._is_assignable(shapes[0]) and s.PolygonShape._is_assignable(shapes[1])
    assert s.ArcShape._cast_to(shapes[0]).value.start_angle == 30.0  # each shape reversed: the arc back
    assert [(p.x, p.y) for p in poly.points] == [(5, 0), (3, 4), (1, 2)]
    psd.IOrderedShape._cast_to(poly).value.reverse()
    assert [(p.x, p.y) for p in poly.points] == [(1, 2), (3, 4), (5, 0)]
    assert path.is_visible(1, 1) == path.is_visible(1.0, 1.0)


@pytest.mark.parametrize("make, texts", [
    (lambda p: p.shapes.RectangleShape(1), 2),
    (lambda p: p.shapes.ArcShape(p.RectangleF(0, 0, 1, 1), 0.0, 90.0, 1), 3),
    (lambda p: p.shapes.CurveShape([], True, 0.5), 5),
    (lambda p: p.GraphicsPath([], 1), 4),
    (lambda p: p.Region(1), 4),
], ids=["rectangle", "arc", "curve", "path", "region"])
def test_constructors_list_every_refused_overload(psd, make, texts):
    with pytest.raises(TypeError) as info:
        make(psd)
    assert len(info.value.args[0]) == texts


def test_inherited_members_run_the_base_binding_with_the_derived_handle(psd, probe):
    arc = psd.shapes.ArcShape(psd.RectangleF(0, 0, 4, 2), 0.0, 90.0, True)
    probe.clear_journal()
    assert (arc.left_top.x, arc.start_angle, arc.is_closed) == (0, 0.0, True)
    owners = [python_name(t) for t, m, a in probe.journal()
              if m.startswith("get_") and (python_name(t) or "").startswith("shapes.")]
    assert owners == ["shapes.RectangleProjectedShape", "shapes.PieShape", "shapes.ArcShape"]
    raises(TypeError, "can't build bool from 'int'", setattr, arc, "is_closed", 1)
    assert psd.IOrderedShape in psd.shapes.ArcShape.__dict__["_additional_interfaces"]


def test_points_refused_during_the_read_back_and_huge_sequences(psd):
    raises(TypeError, "can't build PointF value from 'int'", psd.shapes.PolygonShape, [psd.PointF(0, 0), 5])
    with pytest.raises(TypeError) as info:
        psd.shapes.PolygonShape(psd.PointF(0, 0))              # a single point is no array
    assert info.value.args[0][1:] == ["can't build Array value from 'brimle.psd.PointF'"] * 2

    class Endless:
        def __len__(self):
            return 2 ** 31 + 5

        def __getitem__(self, i):
            return psd.PointF(0, 0)
    raises(RuntimeError, "Proxy error(System.OutOfMemoryException): Array dimensions exceeded supported range.",
           psd.shapes.PolygonShape, Endless())


@pytest.mark.parametrize("how", ["list", "seq"])
@pytest.mark.parametrize("index, status", [(-1, "-2"), (-3, "-2"), (0, "0"), (1, "0"), (2, "-2")])
def test_read_back_indexes_outside_the_items_are_past_the_end(probe, psd, how, index, status):
    """The managed side's index is a position: -1 answers "past the end", never the last item."""
    items = (psd.PointF(1, 1), psd.PointF(2, 2))
    position = 35  # PointF in the read-back table
    source = list(items) if how == "list" else items
    assert probe.marshal("ReadBackAt", source, how, index * 64 + position) == status


# ---- regions --------------------------------------------------------------------------------------------

def test_region_combinations_answer_point_tests(psd):
    r = psd.Region(psd.RectangleF(0, 0, 10, 10))
    r.exclude(psd.Rectangle(2, 2, 2, 2))
    r.union(psd.RectangleF(20, 0, 1, 1))
    r.xor(psd.Rectangle(9, 9, 2, 2))
    assert [r.is_visible(x, y) for x, y in [(1, 1), (3, 3), (20.5, 0.5), (9.5, 9.5), (10.5, 10.5), (15, 15)]] == [
        True, False, True, False, True, False]
    r.translate(1, 0)
    assert r.is_visible(1.5, 1) and not r.is_visible(0.5, 1)
    clone = r.deep_clone()
    r.make_empty()
    assert not r.is_visible(1.5, 1) and clone.is_visible(1.5, 1)


@pytest.mark.parametrize("args, member", [
    (lambda p, g: (1, 2), "call_000_IsVisible"),
    (lambda p, g: (1, 2, 3, 4), "call_004_IsVisible"),                 # floats before int32 overload 011
    (lambda p, g: (1, 2, 3, 4, g), "call_006_IsVisible"),
    (lambda p, g: (1, 2, g), "call_002_IsVisible"),
    (lambda p, g: (p.Point(1, 1),), "call_009_IsVisible"),             # out of line from here
    (lambda p, g: (p.Point(1, 1), g), "call_010_IsVisible"),
    (lambda p, g: (p.Rectangle(0, 0, 2, 2),), "call_012_IsVisible"),
    (lambda p, g: (p.Rectangle(0, 0, 2, 2), g), "call_014_IsVisible"),
    (lambda p, g: (p.RectangleF(0, 0, 2, 2), g), "call_007_IsVisible"),
], ids=["xy", "four floats", "four floats and g", "xy and g", "point", "point and g", "rect", "rect and g",
        "rectf and g"])
def test_is_visible_overloads(psd, journal, args, member):
    r = psd.Region(psd.RectangleF(0, 0, 5, 5))
    journal.clear()
    assert r.is_visible(*args(psd, None)) is True
    assert [m for t, m, _ in journal() if t == "Region"] == [member]


def test_is_visible_refusal_lists_fifteen_texts(psd):
    with pytest.raises(TypeError) as info:
        psd.Region().is_visible("x")
    assert len(info.value.args[0]) == 15
    assert info.value.args[0][9] == "can't build Point value from 'str'"


def test_region_constructors_and_nulls(psd, journal):
    journal.clear()
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'path')",
           psd.Region, None)                                  # the rectangle overloads refuse None
    assert [m for t, m, _ in journal() if t == "Region"] == ["ctor_003_Region"]
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'g')",
           psd.Region().is_infinite, None)                    # g is required: None passes a null handle
    with pytest.raises(TypeError):
        psd.Region().equals(psd.Region())


# ---- modules and the package ----------------------------------------------------------------------------

@pytest.mark.parametrize("name, types", [
    ("shapes", ["ArcShape", "BezierShape", "CurveShape", "EllipseShape", "PieShape", "PolygonShape",
                "RectangleProjectedShape", "RectangleShape", "TextShape"]),
    ("shapesegments", ["BezierSegment", "LineSegment"]),
])
def test_shape_module_trees(psd, name, types):
    module = getattr(psd, name)
    assert module.__name__ == "brimle.psd." + name and module.__package__ == "brimle.psd"
    assert not hasattr(module, "__path__")
    assert [k for k in vars(module) if not k.startswith("__")] == types
    for t in types:
        cls = getattr(module, t)
        assert cls.__module__ == "brimle.psd." + name and cls.__dict__["_brimle_clr_host"] is None
    import importlib
    assert importlib.import_module("brimle.psd." + name) is module


def test_root_types_after_the_drawing_types(psd):
    names = [k for k, v in vars(psd).items() if isinstance(v, type) and not k.startswith("_")
             and v.__module__ == "brimle.psd" and not hasattr(v, "__members__")]
    assert names == sorted(names, key=lambda n: n.encode("utf-16-be"))
    for n in ["Blend", "Brush", "ColorMatrix", "Figure", "Font", "Graphics", "GraphicsPath", "IObjectWithBounds",
              "IOrderedShape", "Matrix", "ObjectWithBounds", "Pen", "Region", "Shape", "ShapeSegment", "StringFormat"]:
        assert n in names
    keys = list(vars(psd))
    assert keys.index("shapesegments") + 1 == keys.index("shapes") < keys.index("sources")
    assert keys.index("StringFormatFlags") < keys.index("Blend")     # enumerations before the classes
    for cls in (psd.Image, psd.RasterImage, psd.RasterCachedImage, psd.VectorImage):
        assert psd.IObjectWithBounds in cls.__dict__["_additional_interfaces"]
        assert psd.IObjectWithBounds in cls.__dict__["_implicit_interfaces"]
