"""Value semantics of the geometry and colour types: construction overloads, components, equality and
hash by value, the geometry operations, named colours, CMYK conversions, the colour translator's
round trips and the integer range's checks; mixed methods through the class and through an object;
the standard palettes and the palette searches."""

import io

import pytest

import icc_reference as ref
from conftest import handles_left, wrapper

RECT_WRAPPER = wrapper("Rectangle")


def rect(r):
    return (r.x, r.y, r.width, r.height)


def pair(p):
    return (p.x, p.y) if hasattr(p, "x") else (p.width, p.height)


def argb(v):
    """An ARGB number written unsigned, as the signed 32-bit value the colour methods use."""
    return v - (1 << 32) if v >= 1 << 31 else v


# ---- points and sizes -----------------------------------------------------------------------------------

@pytest.mark.parametrize("make, expected", [
    (lambda p: p.Point(3, 4), (3, 4)),
    (lambda p: p.Point(x=-3, y=4), (-3, 4)),
    (lambda p: p.Point(p.Size(5, 6)), (5, 6)),
    (lambda p: p.Point(0x00020001), (1, 2)),
    (lambda p: p.Point(-1), (-1, -1)),
    (lambda p: p.Point(0x7FFF8000), (-32768, 32767)),
    (lambda p: p.Point(), (0, 0)),
    (lambda p: p.Point.empty, (0, 0)),
    (lambda p: p.PointF(1.5, 2), (1.5, 2.0)),
    (lambda p: p.PointF(), (0.0, 0.0)),
    (lambda p: p.Size(p.Point(7, 8)), (7, 8)),
    (lambda p: p.Size(width=3, height=4), (3, 4)),
    (lambda p: p.Size(), (0, 0)),
    (lambda p: p.SizeF(p.SizeF(1.5, 2.5)), (1.5, 2.5)),
    (lambda p: p.SizeF(p.PointF(0.25, 3)), (0.25, 3.0)),
    (lambda p: p.SizeF(1, 2), (1.0, 2.0)),
    (lambda p: p.SizeF.empty, (0.0, 0.0)),
], ids=["point xy", "point keywords", "point from size", "point packed", "point packed negative",
        "point packed halves", "point default", "point empty", "pointf xy", "pointf default", "size from point",
        "size keywords", "size default", "sizef copy", "sizef from pointf", "sizef ints", "sizef empty"])
def test_construction(psd, make, expected):
    assert pair(make(psd)) == expected


@pytest.mark.parametrize("call, type_name, expected", [
    (lambda p: p.Point.add(p.Point(1, 2), p.Size(10, 20)), "Point", (11, 22)),
    (lambda p: p.Point(0, 0).add(p.Point(1, 2), p.Size(10, 20)), "Point", (11, 22)),
    (lambda p: p.Point.subtract(point=p.Point(1, 2), size=p.Size(10, 20)), "Point", (-9, -18)),
    (lambda p: p.Point.add(p.Point(2**31 - 1, 0), p.Size(1, 0)), "Point", (-2**31, 0)),
    (lambda p: p.Point.ceiling(p.PointF(1.25, -1.75)), "Point", (2, -1)),
    (lambda p: p.Point.truncate(p.PointF(1.75, -1.75)), "Point", (1, -1)),
    (lambda p: p.Point.round(p.PointF(2.5, 3.5)), "Point", (2, 4)),
    (lambda p: p.Point.round(p.PointF(-1.6, 1.4)), "Point", (-2, 1)),
    (lambda p: p.PointF.add(p.PointF(0.5, 1), p.Size(1, 2)), "PointF", (1.5, 3.0)),
    (lambda p: p.PointF.add(p.PointF(0.5, 1), p.SizeF(0.25, 0.5)), "PointF", (0.75, 1.5)),
    (lambda p: p.PointF.subtract(p.PointF(0.5, 1), p.Size(1, 2)), "PointF", (-0.5, -1.0)),
    (lambda p: p.PointF.subtract(p.PointF(0.5, 1), p.SizeF(0.25, 0.5)), "PointF", (0.25, 0.5)),
    (lambda p: p.Size.add(size1=p.Size(1, 2), size2=p.Size(3, 4)), "Size", (4, 6)),
    (lambda p: p.Size.subtract(p.Size(1, 2), p.Size(3, 4)), "Size", (-2, -2)),
    (lambda p: p.Size.ceiling(p.SizeF(0.1, 2)), "Size", (1, 2)),
    (lambda p: p.Size.truncate(p.SizeF(1.9, -1.9)), "Size", (1, -1)),
    (lambda p: p.Size.round(p.SizeF(1.5, 0.5)), "Size", (2, 0)),
    (lambda p: p.SizeF.add(p.SizeF(1.5, 2), p.SizeF(1, 0.25)), "SizeF", (2.5, 2.25)),
    (lambda p: p.SizeF.subtract(p.SizeF(1.5, 2), p.SizeF(1, 0.25)), "SizeF", (0.5, 1.75)),
    (lambda p: p.SizeF(1.5, -2.5).to_point_f(), "PointF", (1.5, -2.5)),
    (lambda p: p.SizeF(1.5, -2.5).to_size(), "Size", (1, -2)),
], ids=["add", "add on instance", "subtract", "add wraps", "ceiling", "truncate", "round half even",
        "round", "pointf add size", "pointf add sizef", "pointf subtract size", "pointf subtract sizef",
        "size add", "size subtract", "size ceiling", "size truncate", "size round", "sizef add",
        "sizef subtract", "to point f", "to size"])
def test_point_and_size_arithmetic(psd, call, type_name, expected):
    got = call(psd)
    assert type(got) is getattr(psd, type_name) and pair(got) == expected


@pytest.mark.parametrize("make, empty", [
    (lambda p: p.Point(), True), (lambda p: p.Point(0, 1), False),
    (lambda p: p.PointF(0, 0), True), (lambda p: p.PointF(0.5, 0), False),
    (lambda p: p.Size(), True), (lambda p: p.Size(1, 0), False),
    (lambda p: p.SizeF(), True), (lambda p: p.SizeF(0, -0.5), False),
])
def test_point_and_size_is_empty(psd, make, empty):
    assert make(psd).is_empty is empty


# One behaviour serves a member of both element types: what it makes is a value of the member's own type,
# integer sizes wrapping to 32 bits and float ones computed in float32.
@pytest.mark.parametrize("make, type_name, expected", [
    (lambda p: p.Point(), "Point", (0, 0)),
    (lambda p: p.PointF(), "PointF", (0, 0)),
    (lambda p: p.Size(), "Size", (0, 0)),
    (lambda p: p.SizeF(), "SizeF", (0, 0)),
    (lambda p: p.Point.empty, "Point", (0, 0)),
    (lambda p: p.PointF.empty, "PointF", (0, 0)),
    (lambda p: p.Size.empty, "Size", (0, 0)),
    (lambda p: p.SizeF.empty, "SizeF", (0, 0)),
    (lambda p: p.Size.add(p.Size(2**31 - 1, 1), p.Size(1, 2)), "Size", (-2**31, 3)),
    (lambda p: p.Size.subtract(p.Size(-2**31, 0), p.Size(1, -5)), "Size", (2**31 - 1, 5)),
    (lambda p: p.SizeF.add(p.SizeF(0.1, 1), p.SizeF(0.2, 2)), "SizeF", (0.3, 3)),
    (lambda p: p.SizeF.subtract(p.SizeF(0.5, 1), p.SizeF(0.25, 2)), "SizeF", (0.25, -1)),
], ids=["point", "pointf", "size", "sizef", "point empty", "pointf empty", "size empty", "sizef empty",
        "size add wraps", "size subtract wraps", "sizef add", "sizef subtract"])
def test_shared_behaviours_make_the_members_own_type(psd, make, type_name, expected):
    got, kind = make(psd), getattr(psd, type_name)
    assert kind._is_assignable(got) is True and got == kind(*expected)


def test_point_offset_mutates_the_object(psd):
    p = psd.Point(1, 2)
    assert p.offset(psd.Point(10, 20)) is None and pair(p) == (11, 22)
    assert p.offset(-1, -2) is None and pair(p) == (10, 20)
    p.x = 7
    assert pair(p) == (7, 20)


# ---- equality and hash by value -------------------------------------------------------------------------

@pytest.mark.parametrize("make_a, make_b, equal", [
    (lambda p: p.Point(1, 2), lambda p: p.Point(x=1, y=2), True),
    (lambda p: p.Point(), lambda p: p.Point.empty, True),
    (lambda p: p.Point(1, 2), lambda p: p.Point(2, 1), False),
    (lambda p: p.PointF(1, 2), lambda p: p.PointF(1.0, 2.0), True),
    (lambda p: p.Size(3, 4), lambda p: p.Size(p.Point(3, 4)), True),
    (lambda p: p.SizeF(), lambda p: p.SizeF.empty, True),
    (lambda p: p.Rectangle(1, 2, 3, 4), lambda p: p.Rectangle(p.Point(1, 2), p.Size(3, 4)), True),
    (lambda p: p.Rectangle(), lambda p: p.Rectangle.empty, True),
    (lambda p: p.Rectangle(1, 2, 3, 4), lambda p: p.Rectangle(1, 2, 3, 5), False),
    (lambda p: p.RectangleF(1, 2, 3, 4), lambda p: p.RectangleF(p.PointF(1, 2), p.SizeF(3, 4)), True),
    (lambda p: p.Color.red, lambda p: p.Color.red, True),
    (lambda p: p.Color.red, lambda p: p.Color.from_known_color(p.KnownColor.RED), True),
    (lambda p: p.Color.red, lambda p: p.Color.from_name("RED"), True),
    (lambda p: p.Color.from_argb(255, 0, 0), lambda p: p.Color.from_argb(-65536), True),
    (lambda p: p.Color.red, lambda p: p.Color.from_argb(255, 0, 0), False),  # a known colour keeps its name
    (lambda p: p.Color(), lambda p: p.Color.empty, True),
    (lambda p: p.Color.empty, lambda p: p.Color.from_argb(0), False),
    (lambda p: p.CmykColor(), lambda p: p.CmykColor.empty, True),
    (lambda p: p.CmykColor.from_params(1, 2, 3, 4), lambda p: p.CmykColor.from_params(1, 2, 3, 4), True),
])
def test_equality_and_hash(psd, make_a, make_b, equal):
    a, b = make_a(psd), make_b(psd)
    assert a is not b and (a == b) is equal and (a != b) is not equal
    if equal:
        assert hash(a) == hash(b)


# ---- rectangles -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("op, expected", [
    (lambda R: R.intersect(R(0, 0, 10, 10), R(5, 5, 10, 10)), (5, 5, 5, 5)),
    (lambda R: R.intersect(a=R(0, 0, 10, 10), b=R(10, 0, 5, 5)), (10, 0, 0, 5)),  # touching edges
    (lambda R: R.intersect(R(0, 0, 10, 10), R(20, 20, 1, 1)), (0, 0, 0, 0)),
    (lambda R: R.union(R(0, 0, 10, 10), R(5, 5, 10, 10)), (0, 0, 15, 15)),
    (lambda R: R.union(R(-5, 2, 1, 1), R(3, -4, 2, 2)), (-5, -4, 10, 7)),
    (lambda R: R.inflate(R(1, 2, 3, 4), 1, 2), (0, 0, 5, 8)),
    (lambda R: R.inflate(rect=R(1, 2, 3, 4), x=-1, y=-1), (2, 3, 1, 2)),
    (lambda R: R.from_points(R(0, 0, 0, 0).location, R(3, 4, 0, 0).location), (0, 0, 3, 4)),
    (lambda R: R.from_points(R(5, 1, 0, 0).location, R(2, 7, 0, 0).location), (2, 1, 3, 6)),
    (lambda R: R.from_left_top_right_bottom(left=1, top=2, right=11, bottom=7), (1, 2, 10, 5)),
], ids=["intersect", "intersect touching", "intersect disjoint", "union", "union negative", "inflate",
        "deflate", "from points", "from points reversed", "from edges"])
def test_rectangle_static_operations(psd, op, expected):
    got = op(psd.Rectangle)
    assert type(got) is psd.Rectangle and rect(got) == expected


@pytest.mark.parametrize("op, expected", [
    (lambda R, P, S: R.intersect(R(0, 0, 1, 1), R(0.5, 0.5, 1, 1)), (0.5, 0.5, 0.5, 0.5)),
    (lambda R, P, S: R.intersect(R(0, 0, 1, 1), R(2, 2, 1, 1)), (0.0, 0.0, 0.0, 0.0)),
    (lambda R, P, S: R.union(R(0, 0, 1, 1), R(0.5, 0.5, 1, 1)), (0.0, 0.0, 1.5, 1.5)),
    (lambda R, P, S: R.inflate(R(1, 1, 1, 1), 0.5, 0.25), (0.5, 0.75, 2.0, 1.5)),
    (lambda R, P, S: R.from_points(P(2.5, 0), P(0.5, 1)), (0.5, 0.0, 2.0, 1.0)),
    (lambda R, P, S: R.from_left_top_right_bottom(0.5, 1, 2, 4), (0.5, 1.0, 1.5, 3.0)),
], ids=["intersect", "intersect disjoint", "union", "inflate", "from points", "from edges"])
def test_rectangle_f_static_operations(psd, op, expected):
    got = op(psd.RectangleF, psd.PointF, psd.SizeF)
    assert type(got) is psd.RectangleF and rect(got) == expected


@pytest.mark.parametrize("name, expected", [
    ("ceiling", (2, -1, 3, 1)), ("truncate", (1, -1, 2, 0)), ("round", (2, -2, 2, 0)),
])
def test_rectangle_from_float_rectangle(psd, name, expected):
    got = getattr(psd.Rectangle, name)(psd.RectangleF(1.5, -1.5, 2.5, 0.5))
    assert type(got) is psd.Rectangle and rect(got) == expected


@pytest.mark.parametrize("mutate, expected", [
    (lambda r, p: r.inflate(1, 2), (0, 0, 5, 8)),
    (lambda r, p: r.inflate(width=1, height=2), (0, 0, 5, 8)),
    (lambda r, p: r.inflate(p.Size(1, 1)), (0, 1, 5, 6)),
    (lambda r, p: r.intersect(p.Rectangle(2, 3, 10, 10)), (2, 3, 2, 3)),
    (lambda r, p: r.intersect(p.Rectangle(100, 100, 1, 1)), (0, 0, 0, 0)),
    (lambda r, p: r.offset(p.Point(1, -1)), (2, 1, 3, 4)),
    (lambda r, p: r.offset(-1, 1), (0, 3, 3, 4)),
    (lambda r, p: setattr(r, "location", p.Point(7, 8)), (7, 8, 3, 4)),
    (lambda r, p: setattr(r, "size", p.Size(7, 8)), (1, 2, 7, 8)),
    (lambda r, p: setattr(r, "left", 0), (0, 2, 4, 4)),
    (lambda r, p: setattr(r, "top", 5), (1, 5, 3, 1)),
    (lambda r, p: setattr(r, "right", 10), (1, 2, 9, 4)),
    (lambda r, p: setattr(r, "bottom", 0), (1, 2, 3, -2)),
    (lambda r, p: setattr(r, "width", -3) or r.normalize(), (-2, 2, 3, 4)),
], ids=["inflate", "inflate keywords", "inflate size", "intersect", "intersect disjoint", "offset point",
        "offset xy", "location", "size", "left", "top", "right", "bottom", "normalize"])
def test_rectangle_instance_operations(psd, mutate, expected):
    r = psd.Rectangle(1, 2, 3, 4)
    assert mutate(r, psd) is None and rect(r) == expected


@pytest.mark.parametrize("mutate, expected", [
    (lambda r, p: r.inflate(0.5, 1), (0.5, 1.0, 4.0, 6.0)),
    (lambda r, p: r.inflate(x=0.5, y=1), (0.5, 1.0, 4.0, 6.0)),
    (lambda r, p: r.inflate(p.SizeF(0.25, 0)), (0.75, 2.0, 3.5, 4.0)),
    (lambda r, p: r.intersect(p.RectangleF(2.5, 0, 10, 3)), (2.5, 2.0, 1.5, 1.0)),
    (lambda r, p: r.offset(p.PointF(0.5, 0.5)), (1.5, 2.5, 3.0, 4.0)),
    (lambda r, p: r.offset(-1, -2), (0.0, 0.0, 3.0, 4.0)),
    (lambda r, p: setattr(r, "right", 1.5), (1.0, 2.0, 0.5, 4.0)),
    (lambda r, p: setattr(r, "left", 3.5), (3.5, 2.0, 0.5, 4.0)),
    (lambda r, p: setattr(r, "height", -1) or r.normalize(), (1.0, 1.0, 3.0, 1.0)),
], ids=["inflate", "inflate keywords", "inflate size", "intersect", "offset point", "offset xy", "right",
        "left", "normalize"])
def test_rectangle_f_instance_operations(psd, mutate, expected):
    r = psd.RectangleF(1, 2, 3, 4)
    assert mutate(r, psd) is None and rect(r) == expected


def test_rectangle_derived_properties(psd):
    r = psd.Rectangle(1, 2, 3, 4)
    assert (r.left, r.top, r.right, r.bottom) == (1, 2, 4, 6)
    assert type(r.location) is psd.Point and r.location == psd.Point(1, 2) and r.location is not r.location
    assert type(r.size) is psd.Size and r.size == psd.Size(3, 4)
    rf = psd.RectangleF(0.5, 1, 2, 3)
    assert (rf.left, rf.top, rf.right, rf.bottom) == (0.5, 1.0, 2.5, 4.0)
    assert rf.location == psd.PointF(0.5, 1) and rf.size == psd.SizeF(2, 3)


@pytest.mark.parametrize("make, empty", [
    (lambda p: p.Rectangle(), True), (lambda p: p.Rectangle(1, 0, 0, 0), False),
    (lambda p: p.Rectangle(0, 0, 0, 5), False),
    (lambda p: p.RectangleF(), True), (lambda p: p.RectangleF(1, 1, 0, 5), True),
    (lambda p: p.RectangleF(0, 0, 1, -1), True), (lambda p: p.RectangleF(0, 0, 0.5, 0.5), False),
])
def test_rectangle_is_empty(psd, make, empty):
    assert make(psd).is_empty is empty


@pytest.mark.parametrize("args, inside", [
    ((0, 0), True), ((9, 9), True), ((10, 5), False), ((-1, 0), False), ((5, 10), False),
])
def test_rectangle_contains_points(psd, args, inside):
    r = psd.Rectangle(0, 0, 10, 10)
    assert r.contains(*args) is inside and r.contains(psd.Point(*args)) is inside
    rf = psd.RectangleF(0, 0, 10, 10)
    assert rf.contains(*args) is inside and rf.contains(psd.PointF(*args)) is inside


@pytest.mark.parametrize("other, inside, meets", [
    ((2, 2, 3, 3), True, True), ((0, 0, 10, 10), True, True), ((5, 5, 10, 10), False, True),
    ((10, 0, 5, 5), False, False), ((-3, -3, 2, 2), False, False),
])
def test_rectangle_contains_and_intersects_rectangles(psd, other, inside, meets):
    r, o = psd.Rectangle(0, 0, 10, 10), psd.Rectangle(*other)
    assert r.contains(o) is inside and r.intersects_with(o) is meets
    rf, of = psd.RectangleF(0, 0, 10, 10), psd.RectangleF(*other)
    assert rf.contains(of) is inside and rf.intersects_with(of) is meets


def test_mixed_methods_reach_the_static_or_the_instance_member(psd, probe):
    R = psd.Rectangle
    a, b = R(0, 0, 10, 10), R(5, 5, 10, 10)
    probe.clear_journal()
    assert rect(R.intersect(a, b)) == (5, 5, 5, 5) and rect(a) == (0, 0, 10, 10)
    assert rect(type(a).inflate(a, 1, 1)) == (-1, -1, 12, 12) and rect(a) == (0, 0, 10, 10)
    assert a.intersect(b) is None and rect(a) == (5, 5, 5, 5)
    assert a.inflate(1, 1) is None and a.inflate(psd.Size(1, 0)) is None and rect(a) == (3, 4, 9, 7)
    calls = [m for t, m, _ in probe.journal() if t == RECT_WRAPPER and m.startswith("call_")]
    assert calls == ["call_000_Intersect", "call_000_Inflate", "call_001_Intersect", "call_001_Inflate",
                     "call_002_Inflate"]


# ---- colours --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, components, value", [
    (lambda C: C.from_argb(argb(0x80102030)), (0x80, 0x10, 0x20, 0x30), argb(0x80102030)),
    (lambda C: C.from_argb(argb=0x7F000001), (0x7F, 0, 0, 1), 0x7F000001),
    (lambda C: C.from_argb(128, 255, 0, 1), (128, 255, 0, 1), argb(0x80FF0001)),
    (lambda C: C.from_argb(alpha=1, red=2, green=3, blue=4), (1, 2, 3, 4), 0x01020304),
    (lambda C: C.from_argb(128, C.red), (128, 255, 0, 0), argb(0x80FF0000)),
    (lambda C: C.from_argb(alpha=0, base_color=C.white), (0, 255, 255, 255), 0x00FFFFFF),
    (lambda C: C.from_argb(255, 0, 0), (255, 255, 0, 0), argb(0xFFFF0000)),
    (lambda C: C.from_argb(red=1, green=2, blue=3), (255, 1, 2, 3), argb(0xFF010203)),
    (lambda C: C(), (0, 0, 0, 0), 0),
], ids=["argb", "argb keyword", "four", "four keywords", "alpha and base", "alpha and base keywords",
        "three", "three keywords", "default"])
def test_color_components(psd, make, components, value):
    c = make(psd.Color)
    assert (c.a, c.r, c.g, c.b) == components and c.to_argb() == value


@pytest.mark.parametrize("args", [
    lambda C: (256, 0, 0), lambda C: (0, -1, 0, 0), lambda C: (300, C.red),
], ids=["red", "alpha", "base"])
def test_color_components_out_of_range_raise(psd, args):
    with pytest.raises(RuntimeError, match=r"Proxy error\(System\.ArgumentException\)"):
        psd.Color.from_argb(*args(psd.Color))


@pytest.mark.parametrize("field, known, name, value", [
    ("transparent", "TRANSPARENT", "Transparent", 0x00FFFFFF),
    ("alice_blue", "ALICE_BLUE", "AliceBlue", 0xFFF0F8FF),
    ("black", "BLACK", "Black", 0xFF000000),
    ("cornflower_blue", "CORNFLOWER_BLUE", "CornflowerBlue", 0xFF6495ED),
    ("dark_goldenrod", "DARK_GOLDENROD", "DarkGoldenrod", 0xFFB8860B),
    ("gray", "GRAY", "Gray", 0xFF808080),
    ("green", "GREEN", "Green", 0xFF008000),
    ("light_goldenrod_yellow", "LIGHT_GOLDENROD_YELLOW", "LightGoldenrodYellow", 0xFFFAFAD2),
    ("light_gray", "LIGHT_GRAY", "LightGray", 0xFFD3D3D3),
    ("light_green", "LIGHT_GREEN", "LightGreen", 0xFF90EE90),
    ("lime", "LIME", "Lime", 0xFF00FF00),
    ("red", "RED", "Red", 0xFFFF0000),
    ("sea_shell", "SEA_SHELL", "SeaShell", 0xFFFFF5EE),
    ("white", "WHITE", "White", 0xFFFFFFFF),
    ("yellow_green", "YELLOW_GREEN", "YellowGreen", 0xFF9ACD32),
])
def test_named_colours(psd, field, known, name, value):
    C = psd.Color
    c = getattr(C, field)
    assert type(c) is C and c is not getattr(C, field) and c == getattr(C.empty, field)
    assert c.to_argb() == argb(value) and c.name == name
    assert c.is_known_color and c.is_named_color and not c.is_empty
    assert c.to_known_color() is getattr(psd.KnownColor, known)
    assert C.from_known_color(getattr(psd.KnownColor, known)) == c
    assert C.from_name(name.upper()) == c


def test_every_named_colour_has_its_known_colour(psd):
    for member in psd.KnownColor:
        c = getattr(psd.Color, member.name.lower())
        assert c.to_known_color() is member and c.name.upper() == member.name.replace("_", "")


@pytest.mark.parametrize("make, empty, known, named, name", [
    (lambda C: C.empty, True, False, False, "0"),
    (lambda C: C(), True, False, False, "0"),
    (lambda C: C.from_argb(0), False, False, False, "0"),
    (lambda C: C.from_argb(255, 0, 0), False, False, False, "ffff0000"),
    (lambda C: C.from_argb(0x0A0B0C), False, False, False, "a0b0c"),
    (lambda C: C.from_name("NoSuchColour"), False, False, True, "NoSuchColour"),
    (lambda C: C.from_name("navy"), False, True, True, "Navy"),
], ids=["empty", "default", "zero", "opaque red", "small", "unknown name", "known name"])
def test_color_state(psd, make, empty, known, named, name):
    c = make(psd.Color)
    assert (c.is_empty, c.is_known_color, c.is_named_color, c.name) == (empty, known, named, name)


def test_unknown_name_and_components_without_a_known_colour(psd):
    C = psd.Color
    assert C.from_name("NoSuchColour").to_argb() == 0
    with pytest.raises(ValueError, match="0 is not a valid KnownColor"):
        C.from_argb(255, 0, 0).to_known_color()  # the managed answer 0 names no member
    with pytest.raises(RuntimeError, match=r"ArgumentNullException"):
        C.from_name(None)


@pytest.mark.parametrize("field, hue, saturation, brightness", [
    ("red", 0.0, 1.0, 0.5), ("lime", 120.0, 1.0, 0.5), ("blue", 240.0, 1.0, 0.5),
    ("yellow", 60.0, 1.0, 0.5), ("magenta", 300.0, 1.0, 0.5), ("white", 0.0, 0.0, 1.0), ("black", 0.0, 0.0, 0.0),
])
def test_color_hue_saturation_brightness(psd, field, hue, saturation, brightness):
    c = getattr(psd.Color, field)
    assert (c.get_hue(), c.get_saturation(), c.get_brightness()) == (hue, saturation, brightness)


# ---- CMYK -----------------------------------------------------------------------------------------------

CMYK_CASES = [
    (0xFFFF0000, (0, 255, 255, 0)),
    (0xFFFFFFFF, (0, 0, 0, 0)),
    (0xFF000000, (0, 0, 0, 255)),
    (0xFF808080, (0, 0, 0, 127)),
    (0xFFFF8000, (0, 127, 255, 0)),
    (0x00336699, (170, 85, 0, 102)),
]


@pytest.mark.parametrize("value, cmyk", CMYK_CASES)
def test_cmyk_from_argb(psd, value, cmyk):
    packed = cmyk[0] << 24 | cmyk[1] << 16 | cmyk[2] << 8 | cmyk[3]
    color = psd.Color.from_argb(argb(value))
    # The ICC members convert through profiles (test_icc_colour_members.py), these by the formula.
    for c in (psd.CmykColor.to_cmyk(argb(value)), psd.Color.to_cmyk(color)):
        assert type(c) is psd.CmykColor and (c.c, c.m, c.y, c.k) == cmyk and c.to_value() == packed
    assert type(psd.Color.to_cmyk_icc(pixel=color)) is psd.CmykColor
    for got in (psd.CmykColorHelper.to_cmyk(argb(value)), psd.CmykColorHelper.to_cmyk(color)):
        assert got == argb(packed)
    h = psd.CmykColorHelper
    assert (h.get_c(argb(packed)), h.get_m(argb(packed)), h.get_y(argb(packed)), h.get_k(argb(packed))) == cmyk
    assert h.from_components(*cmyk) == argb(packed)


@pytest.mark.parametrize("cmyk, value", [
    ((0, 255, 255, 0), 0xFFFF0000), ((0, 0, 0, 0), 0xFFFFFFFF), ((0, 0, 0, 255), 0xFF000000),
    ((0, 0, 0, 127), 0xFF808080), ((255, 0, 0, 0), 0xFF00FFFF), ((128, 64, 0, 51), 0xFF6699CC),
])
def test_argb_from_cmyk(psd, cmyk, value):
    c = psd.CmykColor.from_params(*cmyk)
    packed = psd.CmykColorHelper.from_components(*cmyk)
    for got in (psd.CmykColor.to_color(c), psd.CmykColorHelper.to_argb(packed)):
        assert type(got) is psd.Color and got.to_argb() == argb(value) and not got.is_known_color


def test_cmyk_empty_and_range_checks(psd):
    assert psd.CmykColor().is_empty and psd.CmykColor.empty.is_empty
    assert not psd.CmykColor.from_params(0, 0, 0, 1).is_empty
    assert psd.CmykColor.from_params(cyan=255, magenta=255, yellow=255, black=255).to_value() == 0xFFFFFFFF
    for call in (lambda: psd.CmykColor.from_params(256, 0, 0, 0),
                 lambda: psd.CmykColorHelper.from_components(0, 0, 0, -1)):
        with pytest.raises(RuntimeError, match=r"ArgumentOutOfRangeException"):
            call()


# ---- colour translator ----------------------------------------------------------------------------------

@pytest.mark.parametrize("make, html", [
    (lambda C: C.red, "Red"), (lambda C: C.alice_blue, "AliceBlue"), (lambda C: C.empty, ""),
    (lambda C: C.from_argb(255, 1, 0xAB, 0xCD), "#01ABCD"), (lambda C: C.from_argb(0x10FF0000), "#FF0000"),
    (lambda C: C.from_name("Custom"), "Custom"),
])
def test_to_html(psd, make, html):
    assert psd.ColorTranslator.to_html(make(psd.Color)) == html


@pytest.mark.parametrize("html, expected", [
    ("#01ABCD", lambda C: C.from_argb(255, 1, 0xAB, 0xCD)),
    ("#01abcd", lambda C: C.from_argb(255, 1, 0xAB, 0xCD)),
    ("#F0a", lambda C: C.from_argb(255, 0xFF, 0, 0xAA)),
    ("red", lambda C: C.red), ("LightGoldenrodYellow", lambda C: C.light_goldenrod_yellow),
    ("", lambda C: C.empty), (None, lambda C: C.empty),
])
def test_from_html(psd, html, expected):
    assert psd.ColorTranslator.from_html(html_color=html) == expected(psd.Color)


@pytest.mark.parametrize("html", ["#12345", "#GGGGGG", "nocolour"])
def test_from_html_refuses_what_it_cannot_read(psd, html):
    with pytest.raises(RuntimeError, match=r"Proxy error\(System\.ArgumentException\)"):
        psd.ColorTranslator.from_html(html)


@pytest.mark.parametrize("make, number", [
    (lambda C: C.red, 0x0000FF), (lambda C: C.blue, 0xFF0000), (lambda C: C.from_argb(0x10123456), 0x563412),
    (lambda C: C.empty, 0),
])
def test_ole_and_win32(psd, make, number):
    T = psd.ColorTranslator
    c = make(psd.Color)
    assert T.to_ole(c) == T.to_win32(c) == number
    back = (c.to_argb() | 0xFF000000) & 0xFFFFFFFF
    assert T.from_ole(number).to_argb() == T.from_win32(win_32_color=number).to_argb() == argb(back)


@pytest.mark.parametrize("value", [0, 0x123456, 0xFFFFFF, 0x7F00FF00])
def test_translator_round_trips(psd, value):
    T = psd.ColorTranslator
    assert T.to_win32(T.from_win32(value)) == value & 0xFFFFFF
    assert T.to_ole(T.from_ole(ole_color=value)) == value & 0xFFFFFF
    c = psd.Color.from_argb(255, value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF)
    assert T.from_html(T.to_html(c)) == c
    assert T.from_html(T.to_html(psd.Color.orchid)) == psd.Color.orchid


# ---- integer range --------------------------------------------------------------------------------------

def test_int_range_constructors(psd, probe):
    probe.clear_journal()
    psd.IntRange(0, 10)
    psd.IntRange(start=5, count=0, delta=-2)
    calls = [(m, a) for t, m, a in probe.journal() if "IntRange" in t and m.startswith("ctor")]
    assert calls == [("ctor_000_IntRange", "0, 10"), ("ctor_001_IntRange", "5, 0, -2")]
    for args in ((0, -1), (0, -1, 1)):
        with pytest.raises(RuntimeError, match=r"ArgumentOutOfRangeException"):
            psd.IntRange(*args)


def test_each_static_field_read_asks_the_managed_getter(psd, probe):
    probe.clear_journal()
    psd.Color.peru, psd.Color.red.sea_shell, psd.Rectangle.empty
    calls = [m for _, m, _ in probe.journal() if m.startswith("getsa_")]
    assert calls == ["getsa_Peru", "getsa_Red", "getsa_SeaShell", "getsa_Empty"]


# ---- overload choice, float32 values and setters ----------------------------------------------------------

POINT, SIZEF, RECTF = wrapper("Point"), wrapper("SizeF"), wrapper("RectangleF")
COLOR, CMYK, CMYK_HELPER = wrapper("Color"), wrapper("CmykColor"), wrapper("CmykColorHelper")
PALETTE, IPALETTE = wrapper("ColorPalette"), wrapper("IColorPalette")


@pytest.fixture
def calls(probe):
    """The managed members one wrapper type was called with since the fixture started: (member, args)."""
    probe.clear_journal()
    return lambda wrapper: [(m, a) for t, m, a in probe.journal() if t == wrapper]


def unsigned(c):
    return c.to_argb() & 0xFFFFFFFF


@pytest.mark.parametrize("wrapper, argument, make, member", [
    (POINT, lambda p: p.Size(1, 2), lambda p, a: p.Point(a), "ctor_001_Point"),
    (POINT, None, lambda p, a: p.Point(7), "ctor_002_Point"),  # a plain int is the packed form, not a size
    (SIZEF, lambda p: p.PointF(1, 2), lambda p, a: p.SizeF(a), "ctor_001_SizeF"),
    (SIZEF, lambda p: p.SizeF(1, 2), lambda p, a: p.SizeF(a), "ctor_000_SizeF"),
    (RECTF, None, lambda p, a: p.RectangleF(1, 2, 3, 4), "ctor_000_RectangleF"),
    (COLOR, None, lambda p, a: p.Color.from_argb(7), "call_000_FromArgb"),
    (COLOR, None, lambda p, a: p.Color.from_argb(1, 2, 3, 4), "call_001_FromArgb"),
    (COLOR, lambda p: p.Color.red, lambda p, a: p.Color.from_argb(1, a), "call_002_FromArgb"),
    (COLOR, None, lambda p, a: p.Color.from_argb(1, 2, 3), "call_003_FromArgb"),
])
def test_the_overload_that_parses_is_called(psd, probe, wrapper, argument, make, member):
    arg = argument(psd) if argument else None
    probe.clear_journal()
    make(psd, arg)
    assert [m for t, m, _ in probe.journal() if t == wrapper and m.startswith(("ctor_", "call_"))] == [member]


@pytest.mark.parametrize("call, expected", [
    (lambda p: p.Point.ceiling(p.PointF(1e30, float("nan"))), (2**31 - 1, 0)),
    (lambda p: p.Point.round(p.PointF(-1e30, float("-inf"))), (-2**31, -2**31)),
    (lambda p: p.Size.truncate(p.SizeF(float("inf"), 3e9)), (2**31 - 1, 2**31 - 1)),
    (lambda p: p.SizeF(-3e9, float("nan")).to_size(), (-2**31, 0)),
    (lambda p: p.Rectangle.round(p.RectangleF(3e9, -3e9, float("nan"), 1)).location, (2**31 - 1, -2**31)),
])
def test_float_to_int_conversions_saturate(psd, call, expected):
    assert pair(call(psd)) == expected


def test_float_values_are_float32(psd):
    x = psd.PointF(0.1, 0).x
    assert x == pytest.approx(0.1, abs=1e-8) and x != 0.1


def test_setters_store_and_refuse_wrong_numbers(psd):
    p = psd.Point(1, 2)
    p.x, p.y = -7, 2**31 - 1
    assert pair(p) == (-7, 2**31 - 1)
    with pytest.raises(TypeError, match="integer argument expected, got 'float'"):
        p.x = 1.5
    with pytest.raises(OverflowError):
        p.y = 2**31
    s = psd.SizeF(0, 0)
    s.width = 3  # an int is narrowed to float32
    assert s.width == 3.0 and type(s.width) is float


# ---- value semantics --------------------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda p: p.Point(), lambda p: p.SizeF(), lambda p: p.Rectangle(), lambda p: p.Color.empty,
    lambda p: p.CmykColor(),
])
def test_values_never_equal_other_objects(psd, make):
    v = make(psd)
    assert v != 0 and not v == 0 and v != None and v != psd.PointF()  # noqa: E711
    with pytest.raises(TypeError):
        v < v


def test_a_value_read_is_a_copy(psd):
    r = psd.Rectangle(1, 2, 3, 4)
    loc = r.location
    loc.x = 100
    assert r.x == 1 and r.location == psd.Point(1, 2)
    empty = psd.Point.empty
    empty.x = 5
    assert psd.Point.empty == psd.Point()
    r.location = loc
    loc.y = -1
    assert r.location == psd.Point(100, 2)  # the setter stored the value, not the object


def test_a_cast_gives_a_copy_of_the_value(psd):
    p = psd.Point(1, 2)
    q = psd.Point._cast_to(p).value
    q.x = 9
    assert (p.x, q.x) == (1, 9) and psd.Point._cast_as(q).value == q


def test_no_handle_outlives_its_values(psd, probe):
    def burst():
        r = psd.Rectangle(0, 0, 10, 10)
        r.location, r.size = r.location, r.size
        psd.Rectangle.union(r, psd.Rectangle.intersect(r, r)).contains(psd.Point(1, 1))
        psd.CmykColor.to_color(psd.Color.to_cmyk(psd.Color.teal)).get_hue()
        psd.ColorPaletteHelper.create_8_bit().get_color(3)
        psd.ColorPalette.copy_palette(psd.ColorPaletteHelper.create_monochrome())
    assert handles_left(probe, burst) == 0


# ---- mixed methods and refused arguments --------------------------------------------------------------------

def test_float_rectangle_mixed_methods(psd, calls):
    R = psd.RectangleF
    r = R(5, 5, 2, 2)
    assert rect(R.inflate(r, 1, 1)) == (4.0, 4.0, 4.0, 4.0) and rect(r) == (5.0, 5.0, 2.0, 2.0)
    assert r.inflate(psd.SizeF(1, 1)) is None and rect(R.intersect(r, R(0, 0, 5, 5))) == (4.0, 4.0, 1.0, 1.0)
    assert r.intersect(R(0, 0, 5, 5)) is None and rect(r) == (4.0, 4.0, 1.0, 1.0)
    assert [m for m, _ in calls(RECTF) if m.startswith("call_")] == [
        "call_000_Inflate", "call_002_Inflate", "call_000_Intersect", "call_001_Intersect"]


@pytest.mark.parametrize("call", [
    lambda p: p.Rectangle(0, 0, 1, 1).inflate(p.Rectangle(0, 0, 1, 1), 1, 2),  # the static signature
    lambda p: p.RectangleF(0, 0, 1, 1).inflate(p.RectangleF(0, 0, 1, 1), 1, 2),
    lambda p: p.RectangleF(0, 0, 1, 1).inflate(width=1.0, height=2.0),  # the integer rectangle's keywords
])
def test_instance_inflate_refuses_other_signatures(psd, call):
    with pytest.raises(TypeError) as info:
        call(psd)
    assert len(info.value.args[0]) == 2


@pytest.mark.parametrize("call, name", [
    (lambda p: p.Point.add(None, p.Size(1, 1)), "Point"),
    (lambda p: p.PointF.add(p.PointF(), None), "SizeF"),
    (lambda p: p.Size.ceiling(None), "SizeF"),
    (lambda p: p.Rectangle(None, p.Size(1, 1)), "Point"),
    (lambda p: p.Rectangle(1, 1, 1, 1).contains(None), "Rectangle"),
    (lambda p: p.Rectangle.intersect(p.Rectangle(), None), "Rectangle"),
    (lambda p: p.Rectangle(1, 1, 1, 1).intersect(None), "Rectangle"),
    (lambda p: setattr(p.Rectangle(), "size", None), "Size"),
    (lambda p: setattr(p.RectangleF(), "location", None), "PointF"),
    (lambda p: p.Color.from_argb(128, None), "Color"),
    (lambda p: p.Color.to_cmyk(pixel=None), "Color"),
    (lambda p: p.CmykColor.to_color(cmyk_pixel=None), "CmykColor"),
    (lambda p: p.CmykColorHelper.to_cmyk_icc(pixel=None), "Color"),
    (lambda p: p.ColorTranslator.to_ole(None), "Color"),
    (lambda p: p.ColorPaletteHelper.create_monochrome().get_nearest_color_index(color=None), "Color"),
])
def test_value_parameters_refuse_none_without_a_managed_call(psd, probe, call, name):
    probe.clear_journal()
    with pytest.raises(TypeError) as info:
        call(psd)
    assert f"can't build {name} value from 'NoneType'" in str(info.value)
    assert [m for _, m, _ in probe.journal() if m.startswith("call_") and "Create" not in m] == []


# ---- colours ----------------------------------------------------------------------------------------------

def test_from_argb_takes_no_unsigned_bool_or_float_values(psd):
    for value in (2**31, True, 1.0):
        with pytest.raises(TypeError) as info:
            psd.Color.from_argb(value)
        assert len(info.value.args[0]) == 4
    assert psd.Color.from_known_color(psd.KnownColor.PERU) == psd.Color.peru
    with pytest.raises(TypeError, match="can't build KnownColor value from 'int'"):
        psd.Color.from_known_color(136)


@pytest.mark.parametrize("components, hue, saturation, brightness", [
    ((0, 255, 255), 180.0, 1.0, 0.5),
    ((255, 128, 0), 30.117647, 1.0, 0.5),
    ((128, 128, 128), 0.0, 0.0, 0.501961),
    ((51, 102, 153), 210.0, 0.5, 0.4),
    ((200, 100, 150), 330.0, 0.4761905, 0.5882353),
])
def test_hue_saturation_brightness_of_mixed_colours(psd, components, hue, saturation, brightness):
    c = psd.Color.from_argb(*components)
    assert c.get_hue() == pytest.approx(hue, abs=1e-4)
    assert c.get_saturation() == pytest.approx(saturation, abs=1e-5)
    assert c.get_brightness() == pytest.approx(brightness, abs=1e-5)


def test_cmyk_round_trip_of_every_named_colour_is_within_one_step(psd):
    for member in psd.KnownColor:
        c = getattr(psd.Color, member.name.lower())
        back = psd.CmykColor.to_color(psd.Color.to_cmyk(c))
        assert back.a == 255 and all(abs(getattr(back, ch) - getattr(c, ch)) <= 1 for ch in "rgb"), member


def test_conversions_with_profile_streams_pass_the_streams_in_their_places(psd, calls):
    # The streams of the default profiles convert as the overloads without streams (sRGB as ICC bytes holds
    # its colorants to 16 fractional bits: a level apart at most); a null stream reaches the managed side.
    srgb = lambda: io.BytesIO(ref.profile_bytes("srgb"))  # noqa: E731
    press = lambda: io.BytesIO(open(ref.PRESS_PROFILE, "rb").read())  # noqa: E731
    red = psd.Color.red

    def near(a, b):
        return all(abs(x - y) <= 1 for x, y in zip(a, b))

    c = psd.Color.to_cmyk_icc(red, srgb(), press())
    plain = psd.Color.to_cmyk_icc(red)
    assert near((c.c, c.m, c.y, c.k), (plain.c, plain.m, plain.y, plain.k))
    v, w = psd.CmykColorHelper.to_cmyk_icc(red, rgb_icc_stream=srgb(), cmyk_icc_stream=press()), \
        psd.CmykColorHelper.to_cmyk_icc(red)
    assert near([v >> s & 255 for s in (24, 16, 8, 0)], [w >> s & 255 for s in (24, 16, 8, 0)])
    packed = psd.CmykColorHelper.to_cmyk(red)
    a, b = psd.CmykColorHelper.to_argb_icc(packed, press(), srgb()), psd.CmykColorHelper.to_argb_icc(packed)
    assert near((a.r, a.g, a.b), (b.r, b.g, b.b))
    cmyk = psd.Color.to_cmyk(red)
    a, b = psd.CmykColor.to_color_icc(cmyk, press(), srgb()), psd.CmykColor.to_color_icc(cmyk)
    assert near((a.r, a.g, a.b), (b.r, b.g, b.b))
    with pytest.raises(RuntimeError, match=r"ArgumentNullException.*'cmykIccStream'"):
        psd.Color.to_cmyk_icc(red, srgb(), None)
    assert [a.split(", ", 1)[1] for m, a in calls(COLOR) if m == "call_003_ToCmykIcc"] == [
        "python object, python object", "python object, null"]
    assert [a.split(", ", 1)[1] for m, a in calls(CMYK_HELPER) if m.startswith("call_003")] == [
        "python object, python object", "python object, python object"]
    assert [m for m, _ in calls(CMYK) if "ToColorIcc" in m] == ["call_003_ToColorIcc", "call_001_ToColorIcc"]
    with pytest.raises(TypeError, match="can't build Stream from 'bytes'"):
        psd.Color.to_cmyk_icc(pixel=red, rgb_icc_stream=b"icc", cmyk_icc_stream=None)


# ---- colour translator ------------------------------------------------------------------------------------

def test_html_spells_light_gray_light_grey(psd):
    T, gray = psd.ColorTranslator, psd.Color.light_gray
    assert T.to_html(gray) == "LightGrey"
    assert T.from_html("LightGrey") == T.from_html("lightgrey") == T.from_html("LightGray") == gray
    assert T.from_html("#abc") == psd.Color.from_argb(0xAA, 0xBB, 0xCC)


def test_ole_and_win32_values_of_known_colours_read_back_as_those_colours(psd):
    T = psd.ColorTranslator
    assert T.from_ole(0x0000FF) == psd.Color.red and T.from_win32(0x00FFFF) == psd.Color.yellow
    assert T.from_win32(0xFFFF00).name == "Aqua"  # the first of two colours with that value
    assert T.from_ole(0x030201) == psd.Color.from_argb(1, 2, 3) and not T.from_ole(0x030201).is_known_color
    assert T.from_ole(-1) == psd.Color.white  # only the low three bytes count


def test_translator_round_trips_of_every_named_colour(psd):
    T = psd.ColorTranslator
    for member in psd.KnownColor:
        c = getattr(psd.Color, member.name.lower())
        assert T.from_html(T.to_html(c)) == c, member
        if c.a == 255:
            assert unsigned(T.from_ole(T.to_ole(c))) == unsigned(c) == unsigned(T.from_win32(T.to_win32(c)))
            plain = psd.Color.from_argb(c.to_argb())
            assert T.from_html(T.to_html(plain)) == plain


# ---- palettes ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("create, count, picks", [
    (lambda h: h.create_monochrome(), 2, {0: 0xFF000000, 1: 0xFFFFFFFF}),
    (lambda h: h.create_4_bit(), 16, {0: 0xFF000000, 7: 0xFFC0C0C0, 9: 0xFFFF0000, 15: 0xFFFFFFFF}),
    (lambda h: h.create_4_bit_grayscale(False), 16, {0: 0xFF000000, 1: 0xFF111111, 15: 0xFFFFFFFF}),
    (lambda h: h.create_4_bit_grayscale(min_is_white=True), 16, {0: 0xFFFFFFFF, 15: 0xFF000000}),
    (lambda h: h.create_8_bit(), 256, {0: 0xFF000000, 0b11100000: 0xFFFF0000, 0b00011100: 0xFF00FF00,
                                       0b00000011: 0xFF0000FF, 255: 0xFFFFFFFF}),
    (lambda h: h.create_8_bit_grayscale(False), 256, {0: 0xFF000000, 128: 0xFF808080, 255: 0xFFFFFFFF}),
    (lambda h: h.create_8_bit_grayscale(True), 256, {0: 0xFFFFFFFF, 255: 0xFF000000}),
])
def test_standard_palettes(psd, create, count, picks):
    p = create(psd.ColorPaletteHelper)
    assert type(p) is psd.ColorPalette and p.entries_count == count and p.is_compact_palette is False
    for index, value in picks.items():
        assert p.get_argb_32_color(index) == argb(value) and unsigned(p.get_color(index=index)) == value
    assert psd.ColorPaletteHelper.has_transparent_colors(p) is False


@pytest.mark.parametrize("color, index", [
    (lambda p: p.Color.red, 9), (lambda p: p.Color.from_argb(250, 5, 5), 9), (lambda p: p.Color.navy, 4),
    (lambda p: p.Color.from_argb(100, 100, 100), 8), (lambda p: p.Color.from_argb(0, 0, 0, 0), 0),
])
def test_nearest_colour_index(psd, calls, color, index):
    p, c = psd.ColorPaletteHelper.create_4_bit(), color(psd)
    assert p.get_nearest_color_index(c) == index == p.get_nearest_color_index(argb_32_color=c.to_argb())
    assert [m for m, _ in calls(PALETTE) if m.startswith("call_")] == ["call_001_GetNearestColorIndex",
                                                                        "call_000_GetNearestColorIndex"]


def test_palette_copies(psd):
    source = psd.ColorPaletteHelper.create_4_bit()
    compact = psd.ColorPalette.copy_palette(source, True)
    assert compact.is_compact_palette is True and compact.entries_count == 16 and compact != source
    assert psd.ColorPalette.copy_palette(color_palette=compact).is_compact_palette is True  # keeps the flag
    assert psd.ColorPalette.copy_palette(compact, use_compact_palette=False).is_compact_palette is False
    assert [compact.get_argb_32_color(i) for i in range(16)] == [source.get_argb_32_color(i) for i in range(16)]
    assert psd.ColorPalette.copy_palette(None) is None


def test_palette_interface_members_work_on_the_palette(psd, calls):
    p = psd.ColorPaletteHelper.create_monochrome()
    ip = psd.IColorPalette._cast_to(p).value
    assert type(ip) is psd.IColorPalette
    assert (ip.entries_count, ip.is_compact_palette, unsigned(ip.get_color(1)),
            ip.get_nearest_color_index(psd.Color.gray)) == (2, False, 0xFFFFFFFF, 1)
    assert [m for m, _ in calls(IPALETTE)][:4] == ["btp_CastTo", "get_EntriesCount", "get_IsCompactPalette",
                                                   "call_000_GetColor"]
    assert psd.ColorPalette.copy_palette(ip).entries_count == 2


def test_the_psd_palette_interface_carries_the_palette_interface_in_both_sets(psd, calls):
    d = psd.IPsdColorPalette.__dict__
    assert d["_additional_interfaces"] == d["_implicit_interfaces"] == {psd.IColorPalette}
    assert "_additional_interfaces" not in psd.IColorPalette.__dict__
    made = psd.fileformats.psd.PsdColorPalette(b"\0\0\0\xff\xff\xff", 1)
    ipsd = psd.IPsdColorPalette._cast_to(made).value
    assert type(ipsd) is psd.IPsdColorPalette and not isinstance(ipsd, psd.IColorPalette)
    options = psd.imageoptions.PngOptions()
    calls(IPALETTE)
    # Taken as an IColorPalette by its marks: no assignability question reaches the palette interface.
    options.palette = ipsd
    assert calls(IPALETTE) == [] and options.palette == made


@pytest.mark.parametrize("call, error, text", [
    (lambda p: p.ColorPaletteHelper.create_monochrome().get_color(2), RuntimeError, "ArgumentOutOfRangeException"),
    (lambda p: p.ColorPaletteHelper.create_monochrome().get_argb_32_color(-1), RuntimeError,
     "ArgumentOutOfRangeException"),
    (lambda p: p.ColorPaletteHelper.has_transparent_colors(None), RuntimeError, "ArgumentNullException"),
    (lambda p: p.ColorPaletteHelper.create_4_bit_grayscale(1), TypeError, "can't build bool from 'int'"),
    (lambda p: p.ColorPalette.copy_palette(p.Color.red), TypeError, "can't build IColorPalette value from"),
])
def test_palette_failures(psd, call, error, text):
    with pytest.raises(error, match=text):
        call(psd)
