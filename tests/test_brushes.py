"""The brush classes: their tree, marks and disposal, constructor trials in the order of each class (Point
before PointF in the linear gradients, RectangleF before Rectangle in the texture brush, PointF arrays
before Point arrays in the path gradients), settings kept by the managed brush, and enumeration refusals."""

import pytest

from conftest import journal_fixture, raises, result_or_refusal, short_names

SHORT = short_names(["HatchBrush", "SolidBrush", "TextureBrush", "TransformBrush", "LinearGradientBrush",
                     "PathGradientBrush", "LinearMulticolorGradientBrush"], "brushes")
SHORT["Brimle.Kovrin.Interop.ObjectHost"] = "ObjectHost"


journal = journal_fixture(SHORT)


@pytest.fixture(scope="module")
def b(psd):
    import brimle.psd.brushes
    return brimle.psd.brushes


def test_tree_and_marks(psd, b):
    disposable = psd._kovrin._interop._IDisposableWrapper
    names = [n for n in vars(b) if not n.startswith("__")]
    assert names == sorted(names) and len(names) == 10
    for name in names:
        cls = getattr(b, name)
        assert issubclass(cls, psd.Brush) and vars(cls)["_implicit_interfaces"] == {disposable}
        methods = [k for k, v in vars(cls).items() if type(v).__name__ == "method_descriptor"]
        assert methods[:2] == ["__enter__", "__exit__"]
    assert b.TextureBrush.__mro__[1] is b.TransformBrush and b.SolidBrush.__mro__[1] is psd.Brush
    for name in ("TransformBrush", "LinearGradientBrushBase", "PathGradientBrushBase"):
        raises(TypeError, "type has no available constructor", getattr(b, name))


def test_with_disposes(b, journal):
    with b.SolidBrush() as brush:
        journal.clear()
    assert brush is not None and [(t, m) for t, m, _ in journal()] == [("ObjectHost", "Dispose")]


def points(psd):
    return psd.Point(1, 2), psd.PointF(1.5, 2.5), psd.Rectangle(0, 0, 4, 4), psd.RectangleF(0, 0, 4, 4)


CTORS = [
    ("SolidBrush", lambda psd, c, p, pf, r, rf: (), {}, "ctor_000_SolidBrush"),
    ("SolidBrush", lambda psd, c, p, pf, r, rf: (), lambda psd, c, p, pf, r, rf: {"color": c}, "ctor_001_SolidBrush"),
    ("LinearGradientBrush", lambda psd, c, p, pf, r, rf: (p, p, c, c), {}, "ctor_001_LinearGradientBrush"),
    ("LinearGradientBrush", lambda psd, c, p, pf, r, rf: (pf, pf, c, c), {}, "ctor_002_LinearGradientBrush"),
    ("LinearGradientBrush", lambda psd, c, p, pf, r, rf: (r, c, c, 45), {}, "ctor_003_LinearGradientBrush"),
    ("LinearGradientBrush", lambda psd, c, p, pf, r, rf: (rf, c, c, 45.0, True), {}, "ctor_006_LinearGradientBrush"),
    ("LinearMulticolorGradientBrush", lambda psd, c, p, pf, r, rf: (rf, 30.0), {}, "ctor_004_LinearMulticolorGradientBrush"),
    ("TextureBrush", lambda psd, c, p, pf, r, rf: (None,), {}, "ctor_000_TextureBrush"),
    ("TextureBrush", lambda psd, c, p, pf, r, rf: (None, psd.WrapMode.TILE, rf), {}, "ctor_002_TextureBrush"),
    ("TextureBrush", lambda psd, c, p, pf, r, rf: (None, psd.WrapMode.TILE, r), {}, "ctor_003_TextureBrush"),
    ("TextureBrush", lambda psd, c, p, pf, r, rf: (), lambda psd, c, p, pf, r, rf: {
        "image": None, "destination_rectangle": rf, "image_attributes": None}, "ctor_005_TextureBrush"),
    ("PathGradientBrush", lambda psd, c, p, pf, r, rf: ([pf, pf, pf],), {}, "ctor_000_PathGradientBrush"),
    ("PathGradientBrush", lambda psd, c, p, pf, r, rf: (None,), {}, "ctor_000_PathGradientBrush"),
    ("PathGradientBrush", lambda psd, c, p, pf, r, rf: (), lambda psd, c, p, pf, r, rf: {
        "points": (pf, pf), "wrap_mode": psd.WrapMode.CLAMP}, "ctor_001_PathGradientBrush"),
]


@pytest.mark.parametrize("name, args, kwargs, member", CTORS, ids=[f"{r[0]}-{r[3][5:8]}" for r in CTORS])
def test_constructor_trials(psd, b, journal, name, args, kwargs, member):
    color = psd.Color.from_argb(255, 1, 2, 3)
    p, pf, r, rf = points(psd)
    kw = kwargs(psd, color, p, pf, r, rf) if callable(kwargs) else kwargs
    journal.clear()
    try:
        getattr(b, name)(*args(psd, color, p, pf, r, rf), **kw)
    except RuntimeError as error:   # no points: refused by the member the trial reached
        assert "ArgumentNullException" in str(error)
    assert [m for t, m, _ in journal() if t == name] == [member]


def test_constructor_errors(psd, b):
    assert raises(TypeError, None, b.SolidBrush, None).args[0][1] == "can't build Color value from 'NoneType'"
    raises(TypeError, "function takes at most 0 arguments (1 given)", b.HatchBrush, 1)
    color = psd.Color.from_argb(255, 1, 2, 3)
    r = psd.Rectangle(0, 0, 4, 4)
    with pytest.raises(TypeError) as info:
        b.LinearGradientBrush(rect=r, color1=color, color2=color, angle=45, is_angle_scalable=1)
    texts = info.value.args[0]
    assert len(texts) == 7 and texts[5] == "can't build bool from 'int'"


def test_settings_and_enumerations(psd, b, journal):
    brush = b.LinearGradientBrush()
    journal.clear()
    result_or_refusal(brush.rotate_transform, 30)
    result_or_refusal(brush.rotate_transform, 30, psd.MatrixOrder.APPEND)
    result_or_refusal(brush.translate_transform, dx=1.0, dy=2.0, order=psd.MatrixOrder.PREPEND)
    assert [(m, a) for _, m, a in journal()] == [("call_000_RotateTransform", "#, 30"),
                                                 ("call_001_RotateTransform", "#, 30, 1"),
                                                 ("call_001_TranslateTransform", "#, 1, 2, 0")]
    assert raises(TypeError, None, brush.rotate_transform, 30, 1).args[0][1] == "can't build MatrixOrder value from 'int'"
    assert raises(TypeError, None, brush.rotate_transform, True).args[0][0] == "numeric argument expected, got 'bool'"
    brush.wrap_mode = psd.WrapMode.CLAMP
    assert brush.wrap_mode is psd.WrapMode.CLAMP
    raises(TypeError, "can't build WrapMode value from 'int'", setattr, brush, "wrap_mode", 1)
    brush.is_angle_scalable = True
    assert brush.is_angle_scalable is True
    raises(TypeError, "can't build bool from 'int'", setattr, brush, "is_angle_scalable", 1)
    raises(TypeError, "can't build Array value from 'int'", setattr, brush, "linear_colors", 5)
    brush.angle = 12.5
    assert brush.angle == 12.5
    hatch = b.HatchBrush()
    hatch.hatch_style = psd.HatchStyle(1)
    assert hatch.hatch_style is psd.HatchStyle(1)
    raises(TypeError, "can't build HatchStyle value from 'int'", setattr, hatch, "hatch_style", 1)
