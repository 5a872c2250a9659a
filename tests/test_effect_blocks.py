"""Layer effects written to the 'lfx2' block: effects added through a layer's blending options, changed
through their properties or removed from its effect list are read back by the independent reader with
their values; a loaded layer's blending options hold the effects of its block, which stays byte for byte
while none of them changes."""

import os

import pytest

from psd_corpus import CORPUS

psd_tools = pytest.importorskip("psd_tools")


def their_effects(path, index=None):
    """The effects the independent reader finds on a layer (the last one unless `index`), by their class name."""
    image = psd_tools.PSDImage.open(str(path))
    layers = list(image.descendants())
    return {type(e).__name__: e for e in layers[-1 if index is None else index].effects}


def their_descriptors(path, index):
    """The effect descriptors of a layer's 'lfx2' block (shown or not), by key, as the independent reader reads them."""
    layer = list(psd_tools.PSDImage.open(str(path)).descendants())[index]
    block = layer.tagged_blocks.get_data(b"lfx2")
    multi = {b"dropShadowMulti": b"DrSh", b"innerShadowMulti": b"IrSh", b"solidFillMulti": b"SoFi",
             b"gradientFillMulti": b"GrFl", b"frameFXMulti": b"FrFX"}
    out = {k: v for k, v in block.items() if k in (b"DrSh", b"IrSh", b"OrGl", b"SoFi", b"GrFl", b"FrFX")}
    out.update({multi[k]: v[0] for k, v in block.items() if k in multi and len(v)})  # a list's first
    return out


def test_added_effects_are_written_with_their_values(psd, fmt, tmp_path):
    fill_type = psd.fileformats.psd.layers.fillsettings.FillType
    doc = fmt.PsdImage(16, 16)
    layer = doc.add_regular_layer()
    options = layer.blending_options
    shadow = options.add_drop_shadow()
    shadow.distance, shadow.size, shadow.opacity = 9, 4, 128
    shadow.color = psd.Color.from_argb(255, 10, 20, 30)
    overlay = options.add_color_overlay()
    overlay.color = psd.Color.from_argb(255, 0, 200, 0)
    overlay.blend_mode = psd.fileformats.core.blending.BlendMode.MULTIPLY
    stroke = options.add_stroke(fill_type.COLOR)
    stroke.size = 6
    options.add_inner_shadow(), options.add_outer_glow(), options.add_gradient_overlay(), options.add_pattern_overlay()
    doc.save(str(tmp_path / "fx.psd"))
    theirs = their_effects(tmp_path / "fx.psd")
    assert set(theirs) == {"DropShadow", "InnerShadow", "OuterGlow", "ColorOverlay", "GradientOverlay", "PatternOverlay",
                           "Stroke"}
    drop = theirs["DropShadow"]
    assert (drop.distance, drop.size, round(drop.opacity)) == (9, 4, 50) and drop.enabled
    assert [float(drop.color[k]) for k in (b"Rd  ", b"Grn ", b"Bl  ")] == [10, 20, 30]
    assert theirs["ColorOverlay"].blend_mode in (b"Mltp", "Mltp") or getattr(theirs["ColorOverlay"].blend_mode, "name", "") == "MULTIPLY"
    assert float(theirs["ColorOverlay"].color[b"Grn "]) == 200
    assert theirs["Stroke"].size == 6 and theirs["Stroke"].position in (b"OutF", "OutF")
    again = fmt.PsdImage(str(tmp_path / "fx.psd")).layers[-1].blending_options.effects
    assert sorted(type(e).__name__ for e in again) == sorted(type(e).__name__ for e in options.effects)


def loaded(fmt, tmp_path):
    path = os.path.join(CORPUS, "effects/effects-enabled.psd")
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    return path, fmt.PsdImage(path)


def test_a_loaded_layer_holds_its_effects_and_saves_them_as_read(fmt, tmp_path):
    path, doc = loaded(fmt, tmp_path)
    effects = doc.layers[1].blending_options.effects
    theirs = their_descriptors(path, 1)[b"SoFi"]
    # The block's shadows and strokes are placeholders marked not present: no effects, not even hidden ones.
    assert [type(e).__name__ for e in effects] == ["ColorOverlayEffect"]
    assert not their_descriptors(path, 1)[b"DrSh"][b"present"]
    overlay = effects[0]
    assert (overlay.color.r, overlay.color.g, overlay.color.b) == tuple(round(float(theirs[b"Clr "][k]))
                                                                         for k in (b"Rd  ", b"Grn ", b"Bl  "))
    assert overlay.is_visible == bool(theirs[b"enab"])
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == open(path, "rb").read()


def test_a_changed_or_removed_effect_is_written(fmt, tmp_path):
    path, doc = loaded(fmt, tmp_path)
    options = doc.layers[1].blending_options
    options.effects[0].opacity = 128
    drop = options.add_drop_shadow()  # in the place of the block's placeholder drop shadow
    drop.distance = 21
    doc.save(str(tmp_path / "changed.psd"))
    assert their_effects(tmp_path / "changed.psd", 1)["DropShadow"].distance == 21
    assert round(float(their_descriptors(tmp_path / "changed.psd", 1)[b"SoFi"][b"Opct"])) == 50
    options.effects = [e for e in options.effects if type(e).__name__ != "ColorOverlayEffect"]
    doc.save(str(tmp_path / "removed.psd"))
    theirs = their_descriptors(tmp_path / "removed.psd", 1)
    assert b"SoFi" not in theirs and int(theirs[b"DrSh"][b"Dstn"]) == 21 and theirs[b"DrSh"][b"present"]
    assert b"SoFi" in their_descriptors(path, 1)
    layers = list(psd_tools.PSDImage.open(str(tmp_path / "removed.psd")).descendants())
    assert [l.name for l in layers] == [l.name for l in psd_tools.PSDImage.open(path).descendants()]
