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
