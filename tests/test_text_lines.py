"""The lines of text layers: a soft hyphen draws a hyphen where a box line breaks at it and nothing elsewhere; a
line of point text wider than a drawing surface can be is drawn whole (against Pillow's drawing of the same
line); box text's first baseline stands the original font's "d" below the box's top, on a whole pixel where the
writer's own drawing of the layer is hinted; and a loaded layer's font and text colour as psd-tools reads its
engine data."""

import os
import subprocess

import numpy
import pytest

import text_documents
from psd_corpus import CORPUS, REFERENCE

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

LIBERATION = subprocess.run(["fc-match", "-f", "%{file}", "Liberation Sans"], capture_output=True, text=True).stdout
needs_liberation = pytest.mark.skipif("LiberationSans" not in LIBERATION, reason="Liberation Sans is not installed")
SIZE = 20.0


def text_layer(fmt, doc):
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    return layer


def alpha(psd, layer):
    px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    return (numpy.fromiter(px, numpy.int64, layer.width * layer.height).reshape(layer.height, layer.width) >> 24) & 0xFF


def loaded(fmt, tmp_path, text, box=None, pixels=None, transform=(1, 0, 0, 1, 20, 30), canvas=(400, 200)):
    """A loaded text layer of `text` in ArialMT at SIZE points (box text in `box` where given), its writer's
    pixels `pixels` (a plane of the canvas; one pixel where not given)."""
    if pixels is None:
        pixels = numpy.zeros(canvas[::-1], numpy.uint8)
        pixels[0, 0] = 255
    path = tmp_path / "text.psd"
    path.write_bytes(text_documents.document(text, pixels, transform=transform, size=SIZE, box=box))
    doc = fmt.PsdImage(str(path))
    return doc, text_layer(fmt, doc)


def lines_of(a):
    """The rows of ink, as runs of rows (top, bottom)."""
    rows = numpy.nonzero(a.max(axis=1) > 64)[0]
    runs, start = [], rows[0]
    for prev, row in zip(rows, rows[1:]):
        if row != prev + 1:
            runs.append((start, prev + 1))
            start = row
    return runs + [(start, rows[-1] + 1)]


# ---- soft hyphens ----

@needs_liberation
def test_a_box_line_broken_at_a_soft_hyphen_ends_in_a_hyphen(psd, fmt, tmp_path):
    from PIL import ImageFont
    font = ImageFont.truetype(LIBERATION, int(SIZE))
    first, rest = "Typesetting", "hyphenation"
    # A box wider than the first part with its hyphen, narrower than the whole word.
    width = font.getlength(first + "-") + 4
    assert width < font.getlength(first + rest)
    _, layer = loaded(fmt, tmp_path, first + "\u00ad" + rest, box=(0.0, 0.0, width, 100.0))
    layer.update_text(layer.text)
    a = alpha(psd, layer)
    (top, bottom), second = lines_of(a)[0], lines_of(a)[1]
    line = a[top:bottom]
    columns = numpy.nonzero(line.max(axis=0) > 64)[0]
    drawn = columns[-1] + 1 - columns[0]
    # The hyphen's ink stands after the first part's, at Pillow's width of the part with its hyphen.
    assert drawn == pytest.approx(font.getbbox(first + "-")[2] - font.getbbox(first + "-")[0], abs=2)
    assert drawn > font.getbbox(first)[2] - font.getbbox(first)[0] + 3
    assert len(lines_of(a)) == 2 and second[0] > bottom
    # Saved, the text keeps its soft hyphen.
    layer_text = layer.text
    assert "\u00ad" in layer_text


@needs_liberation
def test_a_soft_hyphen_where_no_line_breaks_draws_nothing(psd, fmt, tmp_path):
    _, with_it = loaded(fmt, tmp_path, "hyphen\u00adation", box=(0.0, 0.0, 300.0, 100.0))
    with_it.update_text(with_it.text)
    drawn = alpha(psd, with_it), (with_it.left, with_it.width)
    _, without = loaded(fmt, tmp_path, "hyphenation", box=(0.0, 0.0, 300.0, 100.0))
    without.update_text(without.text)
    assert (without.left, without.width) == drawn[1] and numpy.array_equal(alpha(psd, without), drawn[0])
    _, point = loaded(fmt, tmp_path, "hyphen\u00adation")  # point text never breaks there
    point.update_text(point.text)
    _, plain = loaded(fmt, tmp_path, "hyphenation")
    plain.update_text(plain.text)
    assert numpy.array_equal(alpha(psd, point), alpha(psd, plain))


# ---- a line wider than a surface ----

@needs_liberation
def test_a_line_wider_than_a_surface_is_drawn_whole_as_pillow_draws_it(psd, fmt, tmp_path):
    from PIL import Image, ImageDraw, ImageFont
    text = "".join("abcdefghij klmnopqrst"[k % 21] for k in range(4000))
    _, layer = loaded(fmt, tmp_path, "x")
    layer.update_text(text)
    assert layer.width > 32767 and layer.height < 40
    ours = alpha(psd, layer) > 64
    font = ImageFont.truetype(LIBERATION, int(SIZE))
    x0, y0, x1, y1 = font.getbbox(text, anchor="ls")
    image = Image.new("L", (x1 - x0 + 4, y1 - y0 + 4), 0)
    ImageDraw.Draw(image).text((2 - x0, 2 - y0), text, fill=255, font=font, anchor="ls")
    theirs = numpy.asarray(image) > 64
    ys, xs = numpy.nonzero(theirs)
    theirs = theirs[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
    assert abs(theirs.shape[1] - ours.shape[1]) <= 3 and abs(theirs.shape[0] - ours.shape[0]) <= 2
    # Window by window (Pillow's advances drift from HarfBuzz's over 4,000 characters): each 500 columns of
    # ours against Pillow's at the same share of the line, the best of a few columns either way.
    scale = theirs.shape[1] / ours.shape[1]
    theirs = numpy.pad(theirs, ((1, 1), (8, 8)))
    h = ours.shape[0]
    for x in range(0, ours.shape[1] - 500, 500):
        b = ours[:, x:x + 500]
        at = int(round(x * scale)) + 8
        best = max((((theirs[dy:dy + h, at + d:at + d + 500] & b).sum() / max(1, (theirs[dy:dy + h, at + d:at + d + 500] | b).sum()))
                    for d in range(-6, 7) for dy in range(0, theirs.shape[0] - h + 1)
                    if 0 <= at + d and at + d + 500 <= theirs.shape[1]), default=0)
        assert best >= 0.65, (x, best)
    # Its first part drawn alone (one surface) is the wide drawing's first columns, pixel for pixel.
    whole = alpha(psd, layer)
    _, part = loaded(fmt, tmp_path, "x")
    part.update_text(text[:2800])
    assert part.width < 32767 and part.top == layer.top and part.left == layer.left
    head = alpha(psd, part)
    assert numpy.array_equal(head[:, :-40], whole[:head.shape[0], :head.shape[1] - 40])
    # Across the pieces' seams (every 32767 columns) the ink runs on as it does elsewhere.
    seam = ours[:, 32767 - 200:32767 + 200]
    assert seam.sum() == pytest.approx(ours[:, 1000:1400].sum(), rel=0.25)


def test_lines_higher_than_a_surface_are_drawn_to_the_last(psd, fmt, tmp_path):
    _, layer = loaded(fmt, tmp_path, "x")
    layer.update_text("\r".join("line %d" % k for k in range(2000)))
    # 2,000 lines of the auto leading: the last baseline 1,999 leadings below the first.
    assert layer.height > 32767 and layer.height == pytest.approx(1999 * 1.2 * SIZE + SIZE, abs=SIZE)
    a = alpha(psd, layer)
    rows = numpy.nonzero(a.max(axis=1) > 64)[0]
    gaps = numpy.diff(rows)
    assert rows[0] < SIZE and rows[-1] > layer.height - SIZE / 2
    assert gaps.max() < 1.2 * SIZE  # no band left blank, across the pieces' seams too


# ---- box text's first baseline ----

def stem_bottom(psd, layer):
    """The bottom edge of the first stem of the layer's ink, to a fraction of a pixel: where its coverage ends."""
    a = alpha(psd, layer) / 255
    column = a[:, :max(1, layer.width // 3)].sum(axis=0).argmax()
    profile = a[:, column]
    first = int(numpy.nonzero(profile)[0][0])
    return layer.top + first + (1 - profile[first]) + profile.sum()


@needs_liberation
@pytest.mark.parametrize("hinted", [False, True], ids=["unhinted", "hinted"])
@pytest.mark.parametrize("top", [10.0, 10.3, 10.6])
def test_box_texts_first_baseline_is_the_originals_d_below_the_top_on_a_whole_pixel_where_hinted(psd, fmt, tmp_path, hinted, top):
    # The writer's pixels: levels of 17 (16 of them, a hinted drawing) or of 16 (17, an unhinted one).
    pixels = numpy.zeros((200, 400), numpy.uint8)
    pixels[40:60, 30:90] = (numpy.arange(60 * 20).reshape(20, 60) % 16) * (17 if hinted else 16) + (0 if hinted else 15)
    _, layer = loaded(fmt, tmp_path, "H", box=(0.0, top, 300.0, 150.0), pixels=pixels)
    layer.update_text(layer.text)
    baseline = 30 + top + 1466 / 2048 * SIZE  # Arial's own "d", though Liberation Sans draws it
    # The same "H" as point text on that baseline (its first baseline at the transform's origin), drawn alike.
    _, point = loaded(fmt, tmp_path, "H", transform=(1, 0, 0, 1, 20, round(baseline) if hinted else baseline))
    point.update_text(point.text)
    assert stem_bottom(psd, layer) == pytest.approx(stem_bottom(psd, point), abs=0.02)
    assert stem_bottom(psd, layer) == pytest.approx(round(baseline) if hinted else baseline, abs=0.35)


@needs_liberation
def test_a_box_line_whose_baseline_falls_below_the_box_is_not_drawn(psd, fmt, tmp_path):
    first = 1466 / 2048 * SIZE  # the first baseline below the top
    for bottom, lines in [(first - 0.1, 0), (first + 0.1, 1), (first + 1.2 * SIZE - 0.1, 1), (first + 1.2 * SIZE + 0.1, 2)]:
        _, layer = loaded(fmt, tmp_path, "Ab\rCd", box=(0.0, 0.0, 300.0, bottom))
        layer.update_text(layer.text)
        assert (0 if layer.width * layer.height == 0 else len(lines_of(alpha(psd, layer)))) == lines, bottom


# ---- a loaded layer's font and colour ----

@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", ["text.psd", "text.psb", "clip-adjustment.psd", "transparency/fill-opacity.psd"])
def test_a_loaded_layers_font_and_text_colour_are_its_first_runs(psd, fmt, name):
    layer = text_layer(fmt, fmt.PsdImage(os.path.join(CORPUS, name)))
    (theirs,) = [l for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants() if l.kind == "type"]
    run = theirs.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]
    font_set = theirs.resource_dict["FontSet"]
    font = layer.font
    assert font is not None and font.name == str(font_set[int(run["Font"])]["Name"].value)
    assert font.size == pytest.approx(float(run["FontSize"]), abs=1e-4)
    colour = layer.text_color
    a, r, g, b = [round(float(v) * 255) for v in run["FillColor"]["Values"]]
    assert (colour.a, colour.r, colour.g, colour.b) == (a, r, g, b)
    # The first portion's style says the same.
    style = layer.text_data.items[0].style
    assert style.font_name == font.name and style.fill_color.to_argb() == colour.to_argb()
