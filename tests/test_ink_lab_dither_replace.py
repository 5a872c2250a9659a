"""Colour replacement and dithering on CMYK and Lab layers meet in sRGB through the modes' default profiles
(the press profile, D50 Lab): a pixel is picked by its colour as the layer's ARGB view shows it, and what it
takes is the colour's samples through the profile (LittleCMS called on its own, icc_reference); the others keep
their samples."""

import io

import numpy
import psd_tools
import pytest

import deep_documents as dd
import icc_reference as ref

SIDE = 24
SPACES = {"CMYK": ("press", "CMYK"), "LAB": ("lab", "Lab")}
CASES = [("CMYK", 8), ("CMYK", 16), ("LAB", 8), ("LAB", 16)]
IDS = [f"{m.lower()}{d}" for m, d in CASES]


def layer_document(mode, depth, seed=7):
    colours = dd.COLOURS[dd.MODES[mode]]
    colour = numpy.stack([dd.full_depth((SIDE, SIDE), depth, seed=seed + k, top=1.0) for k in range(colours)], axis=-1)
    alpha = numpy.full((SIDE, SIDE), dd.FULL[depth])
    return dd.document(SIDE, SIDE, mode, depth, layers=[dd.planes_layer("p", 0, 0, colour, alpha)]), colour


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def view_of(layer, psd):
    px = numpy.array(list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, SIDE, SIDE))), dtype=numpy.int64)
    px = px.astype(numpy.uint32).reshape(SIDE, SIDE)
    return numpy.stack([(px >> 16) & 255, (px >> 8) & 255, px & 255], axis=-1).astype(int)


def saved(doc, mode):
    out = io.BytesIO()
    doc.save(out)
    theirs = psd_tools.PSDImage.open(io.BytesIO(out.getvalue()))
    return dd.raw_layer(theirs, list(theirs)[0], dd.COLOURS[dd.MODES[mode]])[0]


# The most a sample of the colour taken through the profile may differ from LittleCMS's in doubles: its 8- and
# 16-bit pipelines (8-bit ink measured within 2 levels; 16-bit within 3 of 257 levels).
TOLERANCE = {8: 2, 16: 3 * 257}


@pytest.mark.parametrize("mode, depth", CASES, ids=IDS)
def test_replacement_picks_by_the_view_and_writes_through_the_profile(psd, mode, depth):
    data, colour = layer_document(mode, depth)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    layer = doc.layers[0]
    view = view_of(layer, psd)
    profile, space = SPACES[mode]
    assert numpy.abs(view - ref.to_srgb(colour, profile, space).astype(int)).max() <= 2
    r, g, b = (int(v) for v in view[5, 7])
    tolerance = 60
    layer.replace_color(signed(0xFF << 24 | r << 16 | g << 8 | b), tolerance, signed(0xFF336699))
    picked = (numpy.abs(view - view[5, 7]) <= tolerance).all(axis=-1)
    assert 1 < picked.sum() < SIDE * SIDE
    got = saved(doc, mode)
    assert (got[~picked] == colour[~picked]).all()
    want = ref.from_srgb([[0x33, 0x66, 0x99]], profile, space, colour.dtype)[0].astype(int)
    assert numpy.abs(got[picked].astype(int) - want).max() <= TOLERANCE[depth]
    assert len(numpy.unique(got[picked], axis=0)) == 1


@pytest.mark.parametrize("mode, depth", CASES, ids=IDS)
def test_threshold_dithering_takes_the_nearest_entry_of_the_colour_shown(psd, mode, depth):
    data, colour = layer_document(mode, depth, seed=11)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    doc.layers[0].dither(psd.DitheringMethod.THRESHOLD_DITHERING, 1, None)
    got = saved(doc, mode)
    profile, space = SPACES[mode]
    shown = numpy.clip(ref.convert(colour, profile, space, "srgb", "RGB", numpy.float64, exact=True), 0, 1)
    # Black or white, whichever is nearer by squared distance in sRGB: white where the sum passes 1.5.
    total = shown.sum(axis=-1)
    white = total > 1.5
    sure = numpy.abs(total - 1.5) > 0.01  # off the boundary by more than the pipelines differ
    entries = {True: ref.from_srgb([[255, 255, 255]], profile, space, colour.dtype)[0].astype(int),
               False: ref.from_srgb([[0, 0, 0]], profile, space, colour.dtype)[0].astype(int)}
    for is_white in (True, False):
        where = sure & (white == is_white)
        assert where.any()
        assert numpy.abs(got[where].astype(int) - entries[is_white]).max() <= TOLERANCE[depth], is_white
    if mode == "LAB":  # black and white are neutral exactly
        centre = 128 if depth == 8 else 32768
        assert (got[..., 1:] == centre).all()
