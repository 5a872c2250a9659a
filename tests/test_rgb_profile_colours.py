"""In an RGB document of another profile than sRGB, the colours users give colour operations (replacement,
dithering palettes) and `Graphics` are sRGB, as the ARGB members show its pixels: picked by that view, written
into the samples through the profile (against LittleCMS called on its own and Pillow's ImageCms), every sample
an operation leaves kept bit for bit; the same calls on an sRGB document of the colours it shows give what it
shows."""

import io

import numpy
import psd_tools
import pytest

import deep_documents as dd
import icc_reference as ref
from psd_corpus import corpus_path
from test_rgb_profiles import NEWSPAPER, SIDE, argb_words, icc_resource, rgb_of, wide_document, words_of

NEW = (20, 200, 90)
PALETTE = [(0, 0, 0), (255, 255, 255), (230, 40, 30), (40, 90, 220), (250, 210, 40), (30, 160, 70)]


def saved_samples(doc, colours=3):
    out = io.BytesIO()
    doc.save(out)
    theirs = psd_tools.PSDImage.open(io.BytesIO(out.getvalue()))
    return [dd.raw_layer(theirs, layer, colours)[0] for layer in theirs]


def srgb_twin(psd, shown):
    """An sRGB document whose layer holds the colours `shown` (8-bit RGB) as its samples."""
    layer = dd.planes_layer("plain", 0, 0, shown.astype(numpy.uint8), numpy.full(shown.shape[:2], 255, numpy.uint8))
    merged = [shown[..., k].astype(numpy.uint8) for k in range(3)]
    return psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "RGB", 8, layers=[layer], merged=merged)))


def sample_of(rgb, profile, depth):
    """LittleCMS's samples of 8-bit sRGB colours in the profile (scaled to 16 bits from its 8-bit pipeline)."""
    want = ref.from_srgb(numpy.asarray(rgb, numpy.uint8), profile, "RGB").astype(int)
    theirs = ref.imagecms_convert(numpy.asarray(rgb, numpy.uint8), None, profile, "RGB", "RGB").astype(int)
    assert numpy.abs(theirs - want).max() <= 1  # the second path agrees
    return want * (257 if depth == 16 else 1)


OPERATIONS = {
    # name: (call on a layer or document, whether a pixel's new view is its own function of the view before)
    "replace": lambda psd, obj, shown: obj.replace_color(words_of([shown[3, 4]])[0], 40, words_of([NEW])[0]),
    "replace-all": lambda psd, obj, shown: obj.replace_non_transparent_colors(words_of([NEW])[0]),
    "dither": lambda psd, obj, shown: obj.dither(psd.DitheringMethod.THRESHOLD_DITHERING, 4,
                                                 psd.ColorPalette(words_of(PALETTE))),
}


def wide(psd, depth, given):
    """A document of the wide profile: its profile resource's, or one given to `rgb_color_profile` of a document
    that has none."""
    data, colour, _ = wide_document(depth)
    if given == "embedded":
        return psd.fileformats.psd.PsdImage(io.BytesIO(data)), colour
    layer = dd.planes_layer("wide", 0, 0, colour, numpy.full((SIDE, SIDE), dd.FULL[depth]))
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "RGB", depth, layers=[layer])))
    doc.rgb_color_profile = psd.sources.StreamSource(io.BytesIO(ref.wide_rgb_bytes()))
    return doc, colour


@pytest.mark.parametrize("depth, given", [(8, "embedded"), (16, "embedded"), (8, "set")])
@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_colour_operations_take_srgb_colours_and_keep_what_they_leave(psd, operation, depth, given):
    doc, colour = wide(psd, depth, given)
    layer = doc.layers[0]
    shown = rgb_of(argb_words(layer, psd))
    OPERATIONS[operation](psd, layer, shown)
    after = rgb_of(argb_words(layer, psd))
    # The same call on an sRGB document of the colours shown picks the same pixels and gives them the same
    # colours, within what 8-bit samples of a wider gamut hold (5 levels, measured on random colours).
    twin = srgb_twin(psd, shown)
    OPERATIONS[operation](psd, twin.layers[0], shown)
    theirs = rgb_of(argb_words(twin.layers[0], psd))
    moved = (theirs != shown).any(-1)
    assert moved.any() and (~moved).any() if operation == "replace" else moved.any()
    assert numpy.abs(after - theirs).max() <= (5 if depth == 8 else 2)
    saved = saved_samples(doc)[0]
    # Untouched samples keep their bits (16-bit ones too, which no 8-bit view holds); those written are the
    # sRGB colours' samples in the profile.
    assert (saved[~moved] == colour[~moved]).all()
    assert numpy.abs(saved[moved].astype(int) - sample_of(theirs[moved], ref.wide_rgb_bytes(), depth)).max() <= \
        (1 if depth == 8 else 257)


def saved_stops(doc):
    """The colours of the gradient fill's stops the save writes, as the file holds them."""
    theirs = psd_tools.PSDImage.open(io.BytesIO(_saved(doc)))
    stops = list(theirs)[1].data.get(b"Clrs")
    return numpy.array([[float(s.get(b"Clr ")[k]) for k in (b"Rd  ", b"Grn ", b"Bl  ")] for s in stops])


def test_srgb_colours_replaced_in_the_writers_newspaper_profile_document(psd):
    """The writer's file: its gradient fill's colours are the document's RGB (as its descriptor holds them),
    picked by their sRGB view and written back through the profile."""
    path = corpus_path(NEWSPAPER)
    profile = psd_tools.PSDImage.open(path).image_resources.get_data(1039)
    held = saved_stops(psd.fileformats.psd.PsdImage(path))
    shown = ref.to_srgb(numpy.round(held).astype(numpy.uint8)[None], profile, "RGB")[0].astype(int)
    assert numpy.abs(shown - held).max() > 10  # the samples are not their sRGB colours
    doc = psd.fileformats.psd.PsdImage(path)
    doc.replace_color(words_of([shown[1]])[0], 1, words_of([NEW])[0])
    after = saved_stops(doc)
    assert (after[[0, 2]] == held[[0, 2]]).all()
    assert numpy.abs(after[1] - sample_of([[NEW]], profile, 8)[0, 0]).max() <= 1


def draw(psd, doc, read_between):
    """Drawings of every kind on a document's layer: an opaque rectangle, half transparent antialiased ellipse and
    line, one reaching beyond the layer; the pixels read between drawings as they are made."""
    g = psd.Graphics(doc)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.from_argb(255, *NEW)), 2, 3, 5, 4)
    read_between.append(int(doc.layers[0].get_argb_32_pixel(3, 4)) & 0xFFFFFF)
    g.fill_ellipse(psd.brushes.SolidBrush(psd.Color.from_argb(140, 230, 40, 160)), 6.3, 1.6, 7.5, 6.2)
    g.draw_line(psd.Pen(psd.Color.from_argb(200, 40, 60, 230), 1.5), 1, 14, 14, 9)
    read_between.append(int(doc.layers[0].get_argb_32_pixel(7, 11)) & 0xFFFFFF)
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.from_argb(255, 250, 210, 40)), 13, 13, 6, 6)


@pytest.mark.parametrize("depth, given", [(8, "embedded"), (8, "set")])
def test_graphics_draws_srgb_colours_into_samples_of_another_profile(psd, depth, given):
    """Graphics on an 8-bit document of a wide profile, on a layer smaller than the canvas (which grows where a
    drawing reaches beyond it): read through the ARGB members, what the same drawing gives on an sRGB document
    of the colours shown; the samples nobody drew on keep their bits. (At 16 bits a drawing mixes into the
    samples at their depth, colours beyond sRGB kept, so that its edges over them are not the sRGB document's.)"""
    colour = numpy.stack([dd.full_depth((SIDE - 2, SIDE - 2), depth, seed=11 + k) for k in range(3)], axis=-1)
    layer = dd.planes_layer("wide", 0, 0, colour, numpy.full(colour.shape[:2], dd.FULL[depth]))
    merged = [numpy.zeros((SIDE, SIDE), colour.dtype)] * 3
    data = dd.document(SIDE, SIDE, "RGB", depth, layers=[layer], merged=merged,
                       resources=icc_resource(ref.wide_rgb_bytes()) if given == "embedded" else b"")
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    if given == "set":
        doc.rgb_color_profile = psd.sources.StreamSource(io.BytesIO(ref.wide_rgb_bytes()))
    shown = rgb_of(argb_words(doc.layers[0], psd))
    twin_layer = dd.planes_layer("plain", 0, 0, shown.astype(numpy.uint8), numpy.full(shown.shape[:2], 255, numpy.uint8))
    twin = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "RGB", 8, layers=[twin_layer])))
    reads, twin_reads = [], []
    draw(psd, doc, reads)
    draw(psd, twin, twin_reads)
    got, theirs = argb_words(doc.layers[0], psd), argb_words(twin.layers[0], psd)
    assert got.shape == theirs.shape == (SIDE, SIDE)  # grown to the canvas
    assert ((got >> 24) == (theirs >> 24)).all()
    opaque = (theirs >> 24) == 255
    assert numpy.abs(rgb_of(got)[opaque] - rgb_of(theirs)[opaque]).max() <= 5
    assert numpy.abs(rgb_of(numpy.array(reads)) - rgb_of(numpy.array(twin_reads))).max() <= 5
    # The samples: those left as they were, bit for bit; the rectangle's the colour's sample in the profile.
    saved = saved_samples(doc)[0]
    untouched = numpy.zeros((SIDE, SIDE), bool)
    untouched[:SIDE - 2, :SIDE - 2] = (rgb_of(theirs)[:SIDE - 2, :SIDE - 2] == shown).all(-1)
    assert untouched.sum() > 80
    assert (saved[untouched] == numpy.pad(colour, ((0, 2), (0, 2), (0, 0)))[untouched]).all()
    assert numpy.abs(saved[4, 3].astype(int) - sample_of([[NEW]], ref.wide_rgb_bytes(), depth)[0, 0]).max() <= \
        (1 if depth == 8 else 257)
    assert numpy.abs(rgb_of(got[4:7, 3:6]) - NEW).max() <= 5


def test_graphics_on_the_writers_newspaper_profile_document(psd):
    path = corpus_path(NEWSPAPER)
    profile = psd_tools.PSDImage.open(path).image_resources.get_data(1039)
    doc = psd.fileformats.psd.PsdImage(path)
    g = psd.Graphics(doc)
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.from_argb(255, *NEW)), 0, 0, 2, 4)
    # Its pixel layer lies under the fill: it grew to the canvas, and shows the colour drawn.
    shown = rgb_of(argb_words(doc.layers[0], psd))
    assert numpy.abs(shown[:, :2] - NEW).max() <= 5
    theirs = psd_tools.PSDImage.open(io.BytesIO(_saved(doc)))
    drawn, _ = dd.raw_layer(theirs, list(theirs)[0], 3)
    assert numpy.abs(drawn[:, :2].astype(int) - sample_of([[NEW]], profile, 8)[0, 0]).max() <= 1


def _saved(doc):
    out = io.BytesIO()
    doc.save(out)
    return out.getvalue()


def test_an_srgb_document_draws_and_replaces_its_samples_as_they_are(psd):
    """The sRGB path: colours given are the samples themselves."""
    colour = numpy.stack([dd.full_depth((SIDE, SIDE), 8, seed=k) for k in range(3)], axis=-1)
    doc = srgb_twin(psd, colour)
    doc.layers[0].replace_color(words_of([colour[2, 2]])[0], 0, words_of([NEW])[0])
    psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.from_argb(255, 1, 2, 3)), 10, 10, 2, 2)
    saved = saved_samples(doc)[0]
    assert (saved[2, 2] == NEW).all() and (saved[10:12, 10:12] == (1, 2, 3)).all()
    same = (colour != colour[2, 2]).any(-1)
    same[10:12, 10:12] = False
    assert (saved[same] == colour[same]).all()


def test_the_close_palette_holds_the_colours_shown_and_dithers_to_them(psd):
    """A palette made of a document of another profile holds the sRGB colours its pixels show: dithered to it,
    every pixel shows its own entry already, and keeps its samples."""
    four = numpy.array([[10, 200, 30], [250, 20, 90], [40, 40, 220], [128, 128, 128]], numpy.uint8)
    colour = four[numpy.random.default_rng(3).integers(0, 4, (SIDE, SIDE))]
    layer = dd.planes_layer("wide", 0, 0, colour, numpy.full((SIDE, SIDE), 255, numpy.uint8))
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "RGB", 8, layers=[layer],
                                                              resources=icc_resource(ref.wide_rgb_bytes()))))
    palette = psd.ColorPaletteHelper.get_close_image_palette(doc.layers[0], 8)
    entries = {e & 0xFFFFFF for e in palette.argb_32_entries}
    shown = ref.to_srgb(four, ref.wide_rgb_bytes(), "RGB").astype(int)
    assert entries == {int(r) << 16 | int(g) << 8 | int(b) for r, g, b in shown}
    doc.layers[0].dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 4, palette)
    assert (saved_samples(doc)[0] == colour).all()


@pytest.mark.parametrize("painted", ["image", "texture"])
def test_a_layer_of_another_profile_draws_its_srgb_colours(psd, painted):
    """A layer of a wide-profile document drawn on, or painted with as a texture, gives the colours its ARGB
    pixels show, not its samples."""
    data, colour, _ = wide_document(8)
    source = psd.fileformats.psd.PsdImage(io.BytesIO(data)).layers[0]
    shown = rgb_of(argb_words(source, psd))
    target = srgb_twin(psd, numpy.zeros((SIDE, SIDE, 3), numpy.uint8))
    g = psd.Graphics(target)
    if painted == "image":
        g.draw_image(source, 0, 0)
    else:
        g.fill_rectangle(psd.brushes.TextureBrush(source), 0, 0, SIDE, SIDE)
    assert numpy.abs(rgb_of(argb_words(target.layers[0], psd)) - shown).max() <= 1
    assert numpy.abs(shown - colour).max() > 10


def test_an_image_drawn_onto_a_layer_of_another_profile_goes_in_through_it(psd):
    """`Layer.draw_image` of an sRGB image onto a wide-profile layer: the layer shows the image's colours where
    it lies, their samples LittleCMS's, and keeps every other sample bit for bit."""
    data, colour, _ = wide_document(8)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    flat = srgb_twin(psd, numpy.full((SIDE, SIDE, 3), NEW, numpy.uint8)).layers[0]
    doc.layers[0].draw_image(psd.Point(10, 12), flat)
    under = numpy.zeros((SIDE, SIDE), bool)
    under[12:, 10:] = True
    assert numpy.abs(rgb_of(argb_words(doc.layers[0], psd))[under] - NEW).max() <= 5
    saved = saved_samples(doc)[0]
    assert (saved[~under] == colour[~under]).all()
    assert numpy.abs(saved[under].astype(int) - sample_of([[NEW]], ref.wide_rgb_bytes(), 8)[0, 0]).max() <= 1


@pytest.mark.parametrize("smoothing", ["NONE", "ANTI_ALIAS"])
def test_graphics_at_16_bits_takes_its_colours_through_the_profile(psd, smoothing):
    data, colour, _ = wide_document(16)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    g = psd.Graphics(doc)
    g.smoothing_mode = getattr(psd.SmoothingMode, smoothing)
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.from_argb(255, *NEW)), 2, 3, 5, 4)
    saved = saved_samples(doc)[0]
    assert numpy.abs(saved[4:7, 3:7].astype(int) - sample_of([[NEW]], ref.wide_rgb_bytes(), 16)[0, 0]).max() <= 257
    assert (saved[8:] == colour[8:]).all()
