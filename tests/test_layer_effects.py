"""The layer effects module: its types and marks, the blending options that add effects to a layer's
effect list, the effect array set from None, a wrapper, a list and a tuple, the interface members that
IShadowEffect shares with ILayerEffect (called through ILayerEffect's binding), the effects' own members,
the refusals of bad values, which leave the managed side unchanged, and a failed binding of a shared
interface (or base class) chained under the types that depend on it."""

import pytest

from conftest import journal_fixture, missing_member, raises, result_or_refusal, run_child, short_names, wrapped, wrapper
from style_modules import fs, le  # noqa: F401 (fixtures)

SHORT = short_names(["BlendingOptions", "ILayerEffect", "IShadowEffect", "DropShadowEffect", "StrokeEffect",
                     "OuterGlowEffect"], "fileformats.psd.layers.layereffects")
EFFECT = wrapper("fileformats.psd.layers.layereffects.ILayerEffect")
GRADIENT = wrapper("fileformats.psd.layers.gradient.BaseGradient")
EFFECTS = ["ColorOverlayEffect", "DropShadowEffect", "GradientOverlayEffect", "InnerShadowEffect", "OuterGlowEffect",
           "PatternOverlayEffect", "StrokeEffect"]


journal = journal_fixture(SHORT)


@pytest.fixture
def options(probe, le):
    return wrapped(probe, "Brimle.PSD.FileFormats.Psd.Layers.LayerEffects.BlendingOptions")


# ---- the module -------------------------------------------------------------------------------------------

def test_module_tree(psd, le):
    import brimle.psd.fileformats.psd.layers as layers
    assert layers.layereffects is le and le.__name__ == "brimle.psd.fileformats.psd.layers.layereffects"
    assert le.__package__ == "brimle.psd.fileformats.psd.layers" and not hasattr(le, "__path__")
    names = sorted(k for k in vars(le) if not k.startswith("__"))
    assert names == sorted(["BlendingOptions", "ILayerEffect", "IShadowEffect", "LayerEffectsTypes", "StrokePosition"]
                           + EFFECTS)
    assert [m.name for m in le.LayerEffectsTypes] == ["DROP_SHADOW", "OUTER_GLOW", "PATTERN_OVERLAY", "GRADIENT_OVERLAY",
                                                      "COLOR_OVERLAY", "SATIN", "INNER_GLOW", "INNER_SHADOW",
                                                      "STROKE", "BEVEL_EMBOSS"]
    assert le.StrokePosition(1) is le.StrokePosition.CENTER and le.LayerEffectsTypes.BEVEL_EMBOSS == 9


@pytest.mark.parametrize("name, marks", [("BlendingOptions", None), ("ILayerEffect", None),
                                         ("IShadowEffect", {"ILayerEffect"}),
                                         ("DropShadowEffect", {"IShadowEffect", "ILayerEffect"}),
                                         ("InnerShadowEffect", {"IShadowEffect", "ILayerEffect"}),
                                         ("OuterGlowEffect", {"ILayerEffect"}), ("StrokeEffect", {"ILayerEffect"})])
def test_marks_and_no_constructor(le, name, marks):
    cls = getattr(le, name)
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    if marks is None:
        assert "_additional_interfaces" not in cls.__dict__ and "_implicit_interfaces" not in cls.__dict__
    else:
        assert {t.__name__ for t in cls._additional_interfaces} == marks
        assert cls._implicit_interfaces == cls._additional_interfaces
    assert cls.__base__ is object and "__enter__" not in cls.__dict__
    raises(TypeError, "type has no available constructor", cls)


# ---- blending options: the effect list ---------------------------------------------------------------------

@pytest.mark.parametrize("method, cls, kind", [
    ("add_color_overlay", "ColorOverlayEffect", "COLOR_OVERLAY"), ("add_gradient_overlay", "GradientOverlayEffect",
                                                                   "GRADIENT_OVERLAY"),
    ("add_pattern_overlay", "PatternOverlayEffect", "PATTERN_OVERLAY"), ("add_drop_shadow", "DropShadowEffect",
                                                                         "DROP_SHADOW"),
    ("add_outer_glow", "OuterGlowEffect", "OUTER_GLOW"), ("add_inner_shadow", "InnerShadowEffect", "INNER_SHADOW")])
def test_add_methods_give_their_class_and_grow_the_list(le, options, journal, method, cls, kind):
    first, second = getattr(options, method)(), getattr(options, method)()
    assert type(first) is getattr(le, cls) and first is not second and first != second
    assert first.effect_type is le.LayerEffectsTypes[kind]
    assert [type(e) for e in options.effects] == [getattr(le, cls)] * 2 and options.effects[0] == first
    managed = "call_000_" + "".join(word.title() for word in method.split("_"))
    assert [m for t, m, _ in journal() if t == "BlendingOptions"] == [managed] * 2 + ["get_Effects"] * 2


def test_add_stroke_takes_a_fill_type(le, fs, options, journal):
    stroke = options.add_stroke(fill_type=fs.FillType.PATTERN)
    assert type(stroke) is le.StrokeEffect and stroke.effect_type is le.LayerEffectsTypes.STROKE
    # Declared as the base class: the runtime class is reached through its casting services.
    fill = stroke.fill_settings
    assert type(fill) is fs.BaseFillSettings and fill.fill_type is fs.FillType.PATTERN
    assert type(fs.PatternFillSettings._cast_to(fill).value) is fs.PatternFillSettings
    journal.clear()
    raises(TypeError, "can't build FillType value from 'int'", options.add_stroke, 2)
    raises(TypeError, "can't build FillType value from 'GradientType'", options.add_stroke, fs.GradientType.ANGLE)
    assert journal() == [] and len(options.effects) == 1


def test_an_interface_result_comes_back_as_its_registered_class(fs, options):
    glow = options.add_outer_glow()
    assert type(glow.fill_color) is fs.ColorFillSettings
    glow.fill_color = fs.GradientFillSettings()
    assert type(glow.fill_color) is fs.GradientFillSettings
    glow.fill_color = None
    assert glow.fill_color is None
    raises(TypeError, "can't build IFillSettings value from 'int'", setattr, glow, "fill_color", 3)


@pytest.mark.parametrize("form", ["none", "wrapper", "list", "tuple"])
def test_effects_set_from_none_a_wrapper_a_list_and_a_tuple(le, options, probe, journal, form):
    shadow, stroke = options.add_drop_shadow(), options.add_inner_shadow()
    source = {"none": None, "wrapper": options.effects, "list": [stroke, shadow], "tuple": (stroke, shadow)}[form]
    journal.clear()
    options.effects = source
    assert [(t, m) for t, m, _ in journal()] == [("BlendingOptions", "set_Effects")]
    got = options.effects
    if form == "none":
        assert got is None
    else:
        expect = [shadow, stroke] if form == "wrapper" else [stroke, shadow]
        assert list(got) == expect and [type(e) for e in got] == [type(e) for e in expect]


@pytest.mark.parametrize("bad, message", [(5, "can't build ILayerEffect value from 'int'"),
                                          ("x", "can't build ILayerEffect value from 'str'")])
def test_a_wrong_element_leaves_the_effects_as_they_were(le, options, bad, message):
    shadow = options.add_drop_shadow()
    raises(TypeError, message, setattr, options, "effects", [shadow, bad])
    raises(TypeError, message, setattr, options, "effects", (bad,))
    assert list(options.effects) == [shadow]
    raises(TypeError, "can't build Array value from 'int'", setattr, options, "effects", 5)
    with pytest.raises(Exception):
        del options.effects
    assert list(options.effects) == [shadow]


def test_the_element_conversion_asks_the_managed_side_and_refuses_a_zero_answer(fs, options, journal):
    shadow = options.add_drop_shadow()
    journal.clear()
    # Effects pass by their marks; an unrelated wrapped object is put to ILayerEffect's assignability test.
    raises(TypeError, "can't build ILayerEffect value from "
                      "'brimle.psd.fileformats.psd.layers.fillsettings.ColorFillSettings'",
           setattr, options, "effects", [shadow, fs.ColorFillSettings()])
    assert [(t, m) for t, m, _ in journal() if t == "ILayerEffect"] == [("ILayerEffect", "btp_IsAssignable")]
    assert list(options.effects) == [shadow]


def test_a_layer_keeps_its_effects(le, psd):
    from brimle.psd.fileformats.psd import PsdImage
    image = PsdImage(4, 4)
    layer, other, adjustment = (image.add_regular_layer(), image.add_regular_layer(),
                                image.add_invert_adjustment_layer())
    options = layer.blending_options
    assert type(options) is le.BlendingOptions and list(options.effects) == [] and options.are_effects_enabled
    shadow = layer.blending_options.add_drop_shadow()
    adjustment.blending_options.add_outer_glow()
    assert list(layer.blending_options.effects) == [shadow] and options == layer.blending_options
    assert list(other.blending_options.effects) == []
    assert [type(e) for e in adjustment.blending_options.effects] == [le.OuterGlowEffect]


# ---- shared interface members ------------------------------------------------------------------------------

def test_shared_members_go_through_the_binding_that_declares_them(le, psd, options, journal):
    shadow = options.add_drop_shadow()
    view = le.IShadowEffect._cast_to(shadow).value
    assert type(view) is le.IShadowEffect
    journal.clear()
    view.opacity = 200
    view.angle = 30
    view.is_visible = True
    assert (view.opacity, view.effect_type, shadow.opacity, shadow.angle) == (200, le.LayerEffectsTypes.DROP_SHADOW,
                                                                           200, 30)
    rect = psd.Rectangle(1, 2, 3, 4)
    result_or_refusal(view.get_effect_bounds, rect, 120)
    result_or_refusal(shadow.get_effect_bounds, layer_bounds=rect, global_angle=120)
    assert [(t, m) for t, m, _ in journal()] == [
        ("ILayerEffect", "set_Opacity"), ("IShadowEffect", "set_Angle"), ("ILayerEffect", "set_IsVisible"),
        ("ILayerEffect", "get_Opacity"), ("ILayerEffect", "get_EffectType"), ("DropShadowEffect", "get_Opacity"),
        ("DropShadowEffect", "get_Angle"), ("ILayerEffect", "call_000_GetEffectBounds"),
        ("DropShadowEffect", "call_000_GetEffectBounds")]
    assert list(vars(le.IShadowEffect)).index("color") < list(vars(le.IShadowEffect)).index("opacity")


def test_effects_read_through_the_interface_come_back_as_their_classes(le, fs, options):
    options.add_stroke(fs.FillType.COLOR)
    options.add_inner_shadow()
    generic = le.ILayerEffect._cast_to(options.effects[1]).value
    assert type(generic) is le.ILayerEffect
    options.effects = [generic]
    assert type(options.effects[0]) is le.InnerShadowEffect


# ---- conversions of the effect properties ------------------------------------------------------------------

@pytest.mark.parametrize("attr, value, exc, message", [
    ("opacity", 256, OverflowError, "value '256' is out of the UINT8 range"),
    ("opacity", True, TypeError, "integer argument expected, got 'bool'"),
    ("blend_mode", 1852797549, TypeError, "can't build BlendMode value from 'int'"),
    ("is_visible", 1, TypeError, "can't build bool from 'int'"),
    ("knocks_out", 1, TypeError, "can't build bool from 'int'"),
    ("angle", 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("color", None, TypeError, "can't build Color value from 'NoneType'"),
])
def test_refused_values_make_no_managed_call(options, journal, attr, value, exc, message):
    shadow = options.add_drop_shadow()
    journal.clear()
    raises(exc, message, setattr, shadow, attr, value)
    assert journal() == []


def test_effect_values_cross_at_their_widths(psd, le, fs, options, journal):
    from brimle.psd.fileformats.core.blending import BlendMode
    stroke = options.add_stroke(fs.FillType.COLOR)
    journal.clear()
    stroke.opacity, stroke.blend_mode, stroke.position = 255, BlendMode.DARKEN, le.StrokePosition.OUTSIDE
    assert (stroke.opacity, stroke.blend_mode, stroke.position) == (255, BlendMode.DARKEN, le.StrokePosition.OUTSIDE)
    assert [a.split(", ")[1] for t, m, a in journal() if m.startswith("set_")] == ["255", "1684107883", "2"]
    raises(TypeError, "can't build StrokePosition value from 'int'", setattr, stroke, "position", 1)
    raises(TypeError, "can't build StrokePosition value from 'LayerEffectsTypes'", setattr, stroke, "position",
           le.LayerEffectsTypes.STROKE)
    with pytest.raises(AttributeError):
        stroke.effect_type = le.LayerEffectsTypes.STROKE
    stroke.fill_settings = fs.GradientFillSettings()
    assert stroke.fill_settings.fill_type is fs.FillType.GRADIENT
    stroke.fill_settings = None
    assert stroke.fill_settings is None
    got = stroke.get_effect_bounds(psd.Rectangle(0, 0, 1, 1), 0)  # a new stroke: 3 pixels outside
    assert (got.x, got.y, got.width, got.height) == (-3, -3, 7, 7)
    raises(OverflowError, "value '2147483648' is out of the INT32 range", stroke.get_effect_bounds,
           psd.Rectangle(0, 0, 1, 1), 2 ** 31)


def test_a_failed_interface_binding_is_chained_under_the_interfaces_that_share_it():
    r = run_child("""
        assert try_import() is None
        from brimle.psd.fileformats.psd.layers import layereffects as le, gradient as gr
        out = []
        for use in (le.IShadowEffect._type_of, gr.SolidGradient, gr.SolidGradient.generate_lfx_2_resource_nodes,
                    le.ILayerEffect._type_of):
            try:
                use()
                out.append(None)
            except TypeError as e:
                out.append([str(e), None if e.__cause__ is None else str(e.__cause__)])
        out.append(le.DropShadowEffect._type_of() is not None)
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": f"{EFFECT}::get_EffectType;"
                                     f"{GRADIENT}::get_GradientMode"})
    effect_text = missing_member(EFFECT, "get_EffectType")
    gradient_text = missing_member(GRADIENT, "get_GradientMode")
    chained = "one or more refereced type is not initialized"
    assert r.value == [[chained, effect_text], [chained, gradient_text], [chained, gradient_text],
                       [effect_text, None], True]
