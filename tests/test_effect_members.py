"""The small members of effects and adjustment layers: an effect's bounds on the canvas (a shadow off by its
distance at the light's angle and blurred by its size, a glow and an outside stroke grown by their size,
overlays within the layer), an animation layer state's effects added, removed by index and cleared, an
adjustment merged into a layer's pixels by its formula, and new shape layers."""

import pytest


@pytest.fixture(scope="module")
def ly(fmt):
    return fmt.layers


@pytest.fixture
def options(fmt):
    doc = fmt.PsdImage(16, 16)
    return doc.add_regular_layer().blending_options


def bounds(psd, effect, angle=120):
    r = effect.get_effect_bounds(psd.Rectangle(10, 20, 30, 40), angle)
    return (r.x, r.y, r.width, r.height)


def test_effect_bounds_follow_each_effects_reach(psd, ly, options):
    shadow = options.add_drop_shadow()
    shadow.distance, shadow.size, shadow.use_global_light = 10, 4, True
    # the light from above (90 degrees): the shadow falls 10 pixels down, its blur 4 pixels about it
    assert bounds(psd, shadow, 90) == (6, 20, 38, 54)
    shadow.use_global_light, shadow.angle = False, 180  # its own angle: light from the left, shadow to the right
    assert bounds(psd, shadow, 90) == (10, 16, 44, 48)
    glow = options.add_outer_glow()
    glow.size = 7
    assert bounds(psd, glow) == (3, 13, 44, 54)
    stroke = options.add_stroke(ly.fillsettings.FillType.COLOR)
    stroke.size = 6
    assert bounds(psd, stroke) == (4, 14, 42, 52)
    stroke.position = ly.layereffects.StrokePosition.CENTER
    assert bounds(psd, stroke) == (7, 17, 36, 46)
    stroke.position = ly.layereffects.StrokePosition.INSIDE
    for effect in (stroke, options.add_color_overlay(), options.add_inner_shadow(), options.add_gradient_overlay()):
        assert bounds(psd, effect) == (10, 20, 30, 40)
    with pytest.raises((TypeError, RuntimeError)):
        shadow.get_effect_bounds(None, 0)


def test_a_layer_states_effects_are_added_removed_and_cleared(ly):
    import brimle.psd.fileformats.psd.layers.animation as animation
    layer_state = animation.LayerState()
    state = layer_state.state_effects
    assert list(state.effects) == [] and layer_state.state_effects == state
    shadow, glow = state.add_drop_shadow(), state.add_outer_glow()
    stroke = state.add_stroke(ly.fillsettings.FillType.GRADIENT)
    assert [type(e).__name__ for e in state.effects] == ["DropShadowEffect", "OuterGlowEffect", "StrokeEffect"]
    assert ly.fillsettings.GradientFillSettings._is_assignable(stroke.fill_settings)
    for bad in (99, 3, -1):
        with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
            state.remove_effect_at(bad)
    assert len(state.effects) == 3
    state.remove_effect_at(1)
    assert list(state.effects) == [shadow, stroke] and glow not in list(state.effects)
    state.clear_layer_style()
    assert list(state.effects) == []


def test_an_adjustment_merges_into_a_layers_pixels(psd, fmt, tmp_path):
    doc = fmt.PsdImage(4, 4)
    target = doc.add_regular_layer()
    area = psd.Rectangle(0, 0, target.width, target.height)
    target.save_argb_32_pixels(area, [int.from_bytes(bytes([200, 10, 100, 250]), "big", signed=True)] * 16)
    invert = doc.add_invert_adjustment_layer()
    invert.merge_layer_to(target)
    pixels = {p & 0xFFFFFFFF for p in target.load_argb_32_pixels(area)}
    assert pixels == {0xC8F59B05}  # each colour 255 - itself, the alpha kept
    threshold = doc.add_threshold_adjustment_layer()
    threshold.level = 128
    threshold.opacity = 255
    threshold.merge_layer_to(target)
    assert {p & 0xFFFFFFFF for p in target.load_argb_32_pixels(area)} == {0xC8FFFFFF}  # (245, 155, 5) is light
    before = list(target.load_argb_32_pixels(area))
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        invert.merge_layer_to(None)
    assert list(target.load_argb_32_pixels(area)) == before


def test_a_created_shape_layer_is_a_new_shape(ly):
    shape = ly.ShapeLayer.create_instance()
    assert type(shape) is ly.ShapeLayer and (shape.width, shape.height) == (0, 0)
    with pytest.raises(RuntimeError, match="InvalidOperationException.*cannot be drawn anew: it is in no document"):
        shape.update()
