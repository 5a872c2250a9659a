"""FillLayer.replace_non_transparent_colors with an ARGB value recolours the fill as a Color does: the colour
setting its object reports, the block the save writes (read back with psd-tools) and the picture drawn."""

import io

import pytest

import psd_writer as w
from test_colour_settings import ORANGE, as_dict, exported, fill_doc, saved, saved_colour

np = pytest.importorskip("numpy")


@pytest.mark.parametrize("given", [lambda psd, v: v, lambda psd, v: psd.Color.from_argb(v)], ids=["argb", "color"])
def test_the_fill_takes_the_colour_given(psd, tmp_path, given):
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(fill_doc(w.rgb_color(*ORANGE))))
    fill = psd.fileformats.psd.layers.filllayers.FillLayer._cast_to(doc.layers[1]).value
    fill.replace_non_transparent_colors(given(psd, 0x802050A0 - (1 << 32)))
    settings = psd.fileformats.psd.layers.fillsettings.ColorFillSettings._cast_to(fill.fill_settings).value
    assert (settings.color.r, settings.color.g, settings.color.b) == (0x20, 0x50, 0xA0)
    c = as_dict(saved_colour(saved(doc, tmp_path)[1]))
    assert (c["Rd  "], c["Grn "], c["Bl  "]) == (0x20, 0x50, 0xA0)
    assert tuple(exported(psd, doc)[-1, -1, :3]) == (0x20, 0x50, 0xA0)


def test_a_created_colour_fill_takes_the_colour_as_a_loaded_one_does(psd, tmp_path):
    """A colour fill made by create_instance and added to a document holds no block of its own yet: the colour
    goes into its settings, its pixels are drawn from them over the canvas, and the save writes it; the
    writer's own colour fill (corpus solid-color-fill.psd, a layer of no bounds) shows the same through the same
    call."""
    from psd_tools import PSDImage
    from psd_corpus import corpus_path
    ly = psd.fileformats.psd.layers
    colour = 0xFF2050A0 - (1 << 32)
    made = psd.fileformats.psd.PsdImage(8, 6)
    made.add_regular_layer()
    layer = ly.filllayers.FillLayer.create_instance(ly.fillsettings.FillType.COLOR)
    made.add_layer(layer)
    loaded = psd.fileformats.psd.PsdImage(corpus_path("layers-minimal/solid-color-fill.psd"))
    theirs = next(ly.filllayers.FillLayer._cast_to(l).value for l in loaded.layers if ly.filllayers.FillLayer._is_assignable(l))
    for doc, fill in ((made, layer), (loaded, theirs)):
        fill.replace_non_transparent_colors(colour)
        settings = ly.fillsettings.ColorFillSettings._cast_to(fill.fill_settings).value
        assert (settings.color.r, settings.color.g, settings.color.b) == (0x20, 0x50, 0xA0)
        assert tuple(exported(psd, doc)[-1, -1, :3]) == (0x20, 0x50, 0xA0)
        path = tmp_path / "recoloured.psd"
        doc.save(str(path))
        (saved,) = [l for l in PSDImage.open(str(path)).descendants() if l.kind == "solidcolorfill"]
        c = as_dict(saved_colour(saved))
        assert (c["Rd  "], c["Grn "], c["Bl  "]) == (0x20, 0x50, 0xA0)
