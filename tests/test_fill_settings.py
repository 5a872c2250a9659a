"""The fill settings module: its types and marks, the fill kinds each class reports (through its own binding,
or through IFillSettings' binding for the derived interfaces), interface results resolved to their
registered classes, the pattern data array set from None, a wrapper, a list and a tuple, the gradient
colour point's two constructors, a failed re-initialisation that keeps the object's handle, and the
refusals of bad values."""

import gc
import pytest

from conftest import journal_fixture, raises, short_names
from style_modules import fs  # noqa: F401 (fixtures)

SHORT = short_names(["IFillSettings", "IColorFillSettings", "ColorFillSettings", "PatternFillSettings",
                     "GradientFillSettings", "GradientColorPoint"], "fileformats.psd.layers.fillsettings")


journal = journal_fixture(SHORT)


def test_module_tree(psd, fs):
    import brimle.psd.fileformats.psd.layers as layers
    assert layers.fillsettings is fs and fs.__package__ == "brimle.psd.fileformats.psd.layers"
    assert not hasattr(fs, "__path__")
    assert sorted(k for k in vars(fs) if not k.startswith("__")) == sorted([
        "BaseFillSettings", "ColorFillSettings", "FillType", "GradientColorPoint", "GradientFillSettings",
        "GradientMapSettings", "GradientTransparencyPoint", "GradientType", "IColorFillSettings", "IFillSettings",
        "IGradientFillSettings", "IGradientTransparencyPoint", "IPatternFillSettings", "PatternFillSettings"])
    assert [m.name for m in fs.GradientType] == ["LINEAR", "RADIAL", "ANGLE", "REFLECTED", "DIAMOND", "SHAPE_BURST"]
    assert fs.FillType(1) is fs.FillType.GRADIENT and fs.FillType.__dict__["_brimle_clr_castable_obj"] is Ellipsis


@pytest.mark.parametrize("name, marks, base", [
    ("BaseFillSettings", {"IFillSettings"}, None), ("ColorFillSettings", {"IFillSettings", "IColorFillSettings"},
                                                    "BaseFillSettings"),
    ("GradientFillSettings", {"IFillSettings", "IGradientFillSettings"}, "BaseFillSettings"),
    ("PatternFillSettings", {"IFillSettings", "IPatternFillSettings"}, "BaseFillSettings"),
    ("GradientTransparencyPoint", {"IGradientTransparencyPoint"}, None), ("GradientMapSettings", None, None),
    ("IFillSettings", None, None), ("IGradientTransparencyPoint", None, None),
    ("IPatternFillSettings", {"IFillSettings"}, None)])
def test_marks_and_bases(fs, name, marks, base):
    cls = getattr(fs, name)
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    assert cls.__base__ is (getattr(fs, base) if base else object)
    if marks is None:
        assert "_additional_interfaces" not in cls.__dict__ and "_implicit_interfaces" not in cls.__dict__
    else:
        assert {t.__name__ for t in cls._implicit_interfaces} == marks
        assert cls._implicit_interfaces == cls._additional_interfaces


@pytest.mark.parametrize("name, kind", [("ColorFillSettings", "COLOR"), ("GradientFillSettings", "GRADIENT"),
                                        ("PatternFillSettings", "PATTERN")])
def test_each_fill_reports_its_kind_through_its_own_binding(fs, journal, name, kind):
    fill = getattr(fs, name)()
    assert fill.fill_type is fs.FillType[kind]
    assert [(t, m) for t, m, _ in journal()] == [(name, f"ctor_000_{name}"), (name, "get_FillType")]
    raises(TypeError, None, getattr(fs, name), 1)
    with pytest.raises(AttributeError):
        fill.fill_type = fs.FillType.COLOR


def test_derived_interfaces_read_the_fill_kind_through_ifillsettings(fs, psd, journal):
    view = fs.IColorFillSettings._cast_to(fs.ColorFillSettings()).value
    assert type(view) is fs.IColorFillSettings
    journal.clear()
    view.color = psd.Color.from_argb(1, 2, 3, 4)
    assert view.fill_type is fs.FillType.COLOR and view.color == psd.Color.from_argb(1, 2, 3, 4)
    assert [(t, m) for t, m, _ in journal()] == [("IColorFillSettings", "set_Color"), ("IFillSettings", "get_FillType"),
                                                 ("IColorFillSettings", "get_Color")]
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd.fileformats.psd.layers.fillsettings.IFillSettings'",
           fs.IFillSettings._reinterpret_obj, 1)


def test_gradient_results_are_of_the_declared_class(psd, fs):
    from brimle.psd.fileformats.psd.layers import gradient
    fill = fs.GradientFillSettings()
    g = fill.gradient
    assert type(g) is gradient.BaseGradient and g.gradient_mode is gradient.GradientKind.SOLID
    assert not hasattr(g, "color_points") and type(gradient.SolidGradient._cast_to(g).value) is gradient.SolidGradient
    fill.gradient = gradient.NoiseGradient()
    assert fill.gradient.gradient_mode is gradient.GradientKind.NOISE
    fill.gradient = None
    assert fill.gradient is None
    raises(TypeError, "can't build BaseGradient value from 'int'", setattr, fill, "gradient", 1)
    raises(TypeError, "can't build GradientType value from 'int'", setattr, fill, "gradient_type", 1)
    fill.gradient_type = fs.GradientType.DIAMOND
    assert fill.gradient_type is fs.GradientType.DIAMOND


@pytest.mark.parametrize("form", ["none", "wrapper", "list", "tuple"])
def test_pattern_data_set_from_none_a_wrapper_a_list_and_a_tuple(fs, generic_array, journal, form):
    fill = fs.PatternFillSettings()
    source = {"none": None, "wrapper": generic_array([7, 8, 9]), "list": [7, 8, 9], "tuple": (7, 8, 9)}[form]
    journal.clear()
    fill.pattern_data = source
    assert [m for _, m, _ in journal()] == ["set_PatternData"]
    assert (fill.pattern_data is None) if form == "none" else (list(fill.pattern_data) == [7, 8, 9])


def test_a_wrong_pattern_element_leaves_the_data_as_it_was(fs):
    fill = fs.PatternFillSettings()
    fill.pattern_data = [1, 2]
    raises(TypeError, "integer argument expected, got 'str'", setattr, fill, "pattern_data", [3, "x"])
    raises(OverflowError, "value '2147483648' is out of the INT32 range", setattr, fill, "pattern_data", (2 ** 31,))
    raises(TypeError, "can't build Array value from 'str'", setattr, fill, "pattern_data", "12")
    assert list(fill.pattern_data) == [1, 2]


@pytest.mark.parametrize("cls, attr, value, exc, message", [
    ("GradientFillSettings", "dither", 1, TypeError, "can't build bool from 'int'"),
    ("GradientFillSettings", "scale", 1.5, TypeError, "integer argument expected, got 'float'"),
    ("GradientFillSettings", "scale", 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("PatternFillSettings", "point_type", 5, TypeError, "can't build String from 'int'"),
    ("PatternFillSettings", "linked", 1, TypeError, "can't build bool from 'int'"),
    ("ColorFillSettings", "color", None, TypeError, "can't build Color value from 'NoneType'"),
])
def test_refused_values_make_no_managed_call(fs, journal, cls, attr, value, exc, message):
    fill = getattr(fs, cls)()
    journal.clear()
    raises(exc, message, setattr, fill, attr, value)
    assert journal() == []


def test_pattern_values_cross_as_their_types(fs, journal):
    fill = fs.PatternFillSettings()
    fill.scale, fill.point_type, fill.horizontal_offset = 2, None, -3
    assert (fill.scale, fill.point_type, fill.horizontal_offset) == (2.0, None, -3)
    assert type(fill.scale) is float


def test_gradient_colour_point_constructors(psd, fs, journal):
    c = psd.Color.from_argb(255, 1, 2, 3)
    assert fs.GradientColorPoint().location == 0
    by_position, by_keyword = fs.GradientColorPoint(c, 10, 50), fs.GradientColorPoint(
        color=c, location=10, median_point_location=50)
    assert (by_keyword.location, by_keyword.median_point_location, by_keyword.color) == (10, 50, c)
    assert [m for _, m, _ in journal() if m.startswith("ctor")] == ["ctor_000_GradientColorPoint"] + [
        "ctor_001_GradientColorPoint"] * 2
    error = raises(TypeError, None, fs.GradientColorPoint, None, 0, 50)
    assert len(error.args[0]) == 2 and "can't build Color value from 'NoneType'" in error.args[0][1]
    assert len(raises(TypeError, None, fs.GradientColorPoint, c).args[0]) == 2
    raises(OverflowError, "value '40000' is out of the INT16 range", setattr, by_position, "color_mode", 40000)
    by_position.color_mode = -5
    assert by_position.color_mode == -5


def test_a_failed_reinitialisation_keeps_the_handle(fs, probe, journal):
    point = fs.GradientTransparencyPoint()
    point.opacity = 50
    gc.collect()  # the garbage of earlier tests released now, not between the two counts
    live = probe.live_handles()
    raises(TypeError, None, point.__init__, 1)
    assert probe.live_handles() == live and point.opacity == 50.0
    point.__init__()
    assert probe.live_handles() == live and point.opacity == 0.0
