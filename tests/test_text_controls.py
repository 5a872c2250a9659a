"""Text layers' control characters, their box's rules and bad input: a file whose text holds the writer's
forced line break ("1\\u00032\\r3") saves unchanged byte for byte and draws anew as three lines where the
writer drew them; every line break, the tab and the other controls draw as the writer means them, never as a
missing glyph; box text leaves undrawn the lines below its box but keeps their text, and a box without area is
refused; and the bad inputs: a long box laid out in linear time, a transform beyond the coordinates, lone
surrogates in a text and a font name, style runs that cover less than the text."""

import io
import os
import subprocess

import pytest

from conftest import BUILD, SANITIZED
import text_documents

numpy = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")
pytest.importorskip("PIL")

pytestmark = pytest.mark.filterwarnings("ignore")

TOOL = os.path.join(BUILD, "tests", "text_layout")
LIBERATION = subprocess.run(["fc-match", "-f", "%{file}", "Liberation Sans"], capture_output=True, text=True).stdout
needs_liberation = pytest.mark.skipif("LiberationSans" not in LIBERATION, reason="Liberation Sans is not installed")

SIZE, ORIGIN, CANVAS = 20.0, (20, 30), (200, 120)


def text_layer(fmt, doc):
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    return layer


def ink(psd, layer, size=CANVAS):
    """The layer's ink (alpha above 64) on a canvas of `size` (width, height)."""
    plane = numpy.zeros(size[::-1], bool)
    if layer.width * layer.height:
        px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
        a = ((numpy.fromiter(px, numpy.int64, layer.width * layer.height).reshape(layer.height, layer.width) >> 24) & 0xFF) > 64
        plane[layer.top:layer.top + a.shape[0], layer.left:layer.left + a.shape[1]] = a
    return plane


def box(plane):
    ys, xs = numpy.nonzero(plane)
    return (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1)


def rows_of(plane):
    """The bands of rows that hold ink: (first, end) each."""
    rows = plane.any(axis=1)
    bands, at = [], None
    for y, inked in enumerate(list(rows) + [False]):
        if inked and at is None:
            at = y
        elif not inked and at is not None:
            bands.append((at, y))
            at = None
    return bands


def writers_file(tmp_path, text, lines, **kw):
    """A document whose text layer holds `text`, its pixels the writer's `lines` drawn by Pillow."""
    alpha = text_documents.pillow_lines(lines, SIZE, ORIGIN, CANVAS, LIBERATION)
    path = tmp_path / "text.psd"
    path.write_bytes(text_documents.document(text, alpha, transform=(1, 0, 0, 1, *ORIGIN), size=SIZE, **kw))
    return path, alpha > 64


# ---- an unchanged file stays unchanged ----

# The paragraph runs a file may give "1\u00032\r3\r": a run each return-ended part, one run over it all, a run
# each line.
PARAGRAPH_RUNS = {"a run a paragraph": [(4, b"/Justification 0"), (2, b"/Justification 0")],
                  "one run": [(6, b"/Justification 0")],
                  "a run a line": [(2, b"/Justification 0"), (2, b"/Justification 0"), (2, b"/Justification 0")]}


@pytest.mark.parametrize("paragraphs", PARAGRAPH_RUNS.values(), ids=PARAGRAPH_RUNS.keys())
def test_the_forced_break_file_opened_and_saved_is_the_file(fmt, tmp_path, paragraphs):
    path, _ = writers_file(tmp_path, "1\u00032\r3", ["1", "2", "3"], paragraphs=paragraphs)
    for look in (lambda layer: None, lambda layer: (layer.text, [p.text for p in layer.text_data.items], layer.get_fonts())):
        doc = fmt.PsdImage(str(path))
        look(text_layer(fmt, doc))
        out = io.BytesIO()
        doc.save(out)
        assert out.getvalue() == path.read_bytes()


def test_a_changed_text_saved_and_put_back_saves_the_file(psd, fmt, tmp_path):
    # The layer was drawn anew for the changed text; the text put back is what the block holds, but the
    # pixels are now the stand-in's: the block is the file's, the pixels are those drawn.
    path, _ = writers_file(tmp_path, "1\u00032\r3", ["1", "2", "3"])
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    layer.update_text("changed")
    layer.update_text("1\u00032\r3")
    doc.save(str(tmp_path / "back.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "back.psd")).descendants() if l.kind == "type"]
    assert theirs.text == "1\u00032\r3"
    assert str(theirs.engine_dict["Editor"]["Text"].value) == "1\u00032\r3\r"


# ---- control characters ----

@needs_liberation
def test_the_forced_break_draws_three_lines_where_the_writer_drew_them(psd, fmt, tmp_path):
    path, theirs = writers_file(tmp_path, "1\u00032\r3", ["1", "2", "3"])
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    layer.update_text(layer.text)
    ours = ink(psd, layer)
    assert len(rows_of(ours)) == 3 and len(rows_of(theirs)) == 3
    for (a0, a1), (b0, b1) in zip(rows_of(theirs), rows_of(ours)):
        assert abs(a0 - b0) <= 2 and abs(a1 - b1) <= 2
    for k in range(4):
        assert abs(box(theirs)[k] - box(ours)[k]) <= 2, (box(theirs), box(ours))
    assert (theirs & ours).sum() / (theirs | ours).sum() >= 0.7


def drawn(psd, fmt, tmp_path, text):
    path, _ = writers_file(tmp_path, "x", ["x"])
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    layer.update_text(text)
    return ink(psd, layer, (400, 160))


@needs_liberation
@pytest.mark.parametrize("brk", ["\u0003", "\n", "\u2028"], ids=["U+0003", "line feed", "U+2028"])
def test_each_line_break_draws_as_a_return_does(psd, fmt, tmp_path, brk):
    ours, paragraphs = drawn(psd, fmt, tmp_path, f"Ab{brk}Cd{brk}{brk}E"), drawn(psd, fmt, tmp_path, "Ab\rCd\r\rE")
    assert len(rows_of(ours)) == 3
    assert (ours == paragraphs).all()


@needs_liberation
@pytest.mark.parametrize("code", [c for c in range(32) if c not in (3, 9, 10, 13)] + [0x7F, 0x85],
                         ids=lambda c: f"U+{c:04X}")
def test_other_controls_draw_nothing(psd, fmt, tmp_path, code):
    # No missing-glyph box, no advance: the text draws as if the character were not there.
    assert (drawn(psd, fmt, tmp_path, f"H{chr(code)}H") == drawn(psd, fmt, tmp_path, "HH")).all()


@needs_liberation
@pytest.mark.parametrize("before", ["", "H", "HHHH"])
def test_a_tab_moves_to_the_next_default_stop(psd, fmt, tmp_path, before):
    # The default stops lie every 36 units from the paragraph's left edge (the text's origin here); the
    # character after the tab starts there: its ink where it stands alone drawn from there.
    from PIL import ImageFont
    font = ImageFont.truetype(LIBERATION, int(SIZE))
    width = font.getlength(before)
    stop = (int(width // 36) + 1) * 36
    ours = drawn(psd, fmt, tmp_path, before + "\tH")
    h_alone = drawn(psd, fmt, tmp_path, "H")
    left_of_h = box(h_alone)[0] - ORIGIN[0]
    right_part = ours[:, ORIGIN[0] + int(width) + 1:]
    assert box(right_part)[0] + ORIGIN[0] + int(width) + 1 == pytest.approx(ORIGIN[0] + stop + left_of_h, abs=1)
    assert len(rows_of(ours)) == 1


# ---- the box's own rules ----

def box_file(tmp_path, text, box, alpha_box=(0, 0, 1, 1)):
    alpha = numpy.zeros(CANVAS[::-1], numpy.uint8)
    alpha[alpha_box[1]:alpha_box[3], alpha_box[0]:alpha_box[2]] = 255
    path = tmp_path / "box.psd"
    path.write_bytes(text_documents.document(text, alpha, transform=(1, 0, 0, 1, *ORIGIN), size=SIZE, box=box))
    return path


def d_height(postscript):
    """The height of the "d" of the font fontconfig draws `postscript` in, in ems; None where it is not that font."""
    from fontTools.ttLib import TTFont
    found = subprocess.run(["fc-match", "-f", "%{file}|%{index}|%{postscriptname}", postscript], capture_output=True, text=True).stdout
    file, index, name = found.split("|")
    font = TTFont(file, fontNumber=int(index), lazy=True)
    glyphs = font.getGlyphSet()
    from fontTools.pens.boundsPen import BoundsPen
    pen = BoundsPen(glyphs)
    glyphs[font.getBestCmap()[ord("d")]].draw(pen)
    return name, pen.bounds[3] / font["head"].unitsPerEm


# (the font the layer names, the one that draws it, the size): box text's first baseline stands the drawn
# font's "d" below the box's top, where the writer puts it (its typographic ascender stood 0.03 to 0.08 em lower);
# the original's own "d" where it is known (Arial's 1466 units of 2048, where Liberation Sans has its own).
FIRST_LINES = [("ArialMT", "LiberationSans", 30.0), ("Calibri", "Carlito", 30.0),
               ("NotoSansKR-Regular", "NotoSansCJKkr-Regular", 72.0)]


@pytest.mark.parametrize("named, drawn, size", FIRST_LINES, ids=[f[0] for f in FIRST_LINES])
def test_box_texts_first_baseline_stands_the_fonts_ascent_below_the_top(psd, fmt, tmp_path, named, drawn, size):
    pytest.importorskip("fontTools")
    installed, height = d_height(drawn)
    if installed != drawn:
        pytest.skip(f"{drawn} is not installed")
    if named.startswith("Arial"):
        height = 1466 / 2048
    alpha = numpy.zeros((300, 400), numpy.uint8)
    alpha[0, 0] = 255
    path = tmp_path / "first.psd"
    path.write_bytes(text_documents.document("H", alpha, transform=(1, 0, 0, 1, 20, 30), size=size, fonts=(named,),
                                             box=(0.0, 10.0, 300.0, 250.0)))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    layer.update_text(layer.text)
    assert [f.post_script_name for f in layer.get_fonts()][-1] == drawn
    px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    a = ((numpy.fromiter(px, numpy.int64, layer.width * layer.height).reshape(layer.height, layer.width) >> 24) & 0xFF) / 255
    # The bottom edge of the H's left stem, to a fraction of a pixel: where its coverage ends.
    column = a[:, :layer.width // 3].sum(axis=0).argmax()
    profile = a[:, column]
    first = int(numpy.nonzero(profile)[0][0])
    bottom = layer.top + first + (1 - profile[first]) + profile.sum()
    assert bottom == pytest.approx(30 + 10 + height * size, abs=0.35)


WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore"


@needs_liberation
def test_lines_below_the_box_are_not_drawn_and_their_text_is_kept(psd, fmt, tmp_path):
    path = box_file(tmp_path, WORDS, (0.0, 0.0, 120.0, 50.0))
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    layer.update_text(layer.text)
    ours = ink(psd, layer)
    # Two lines' baselines lie within the 50 units (the first at the ascent, the next 24 below).
    assert len(rows_of(ours)) == 2
    assert box(ours)[3] <= ORIGIN[1] + 50 + 0.25 * SIZE
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "type"]
    assert theirs.text == WORDS and str(theirs.engine_dict["Editor"]["Text"].value) == WORDS + "\r"
    taller = box_file(tmp_path, WORDS, (0.0, 0.0, 120.0, 400.0))
    layer = text_layer(fmt, fmt.PsdImage(str(taller)))
    layer.update_text(layer.text)
    assert len(rows_of(ink(psd, layer, (200, 500)))) > 4


@pytest.mark.parametrize("rect", [(0, 0, 0, 40), (0, 0, 100, 0), (0, 0, -5, 40), (0, 0, 100, -1),
                                  (0, 0, float("nan"), 40), (0, 0, float("inf"), 40)])
def test_a_box_without_area_is_refused_before_anything_changes(psd, fmt, tmp_path, rect):
    path = box_file(tmp_path, WORDS, (0.0, 0.0, 120.0, 50.0))
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    before = (layer.text_bound_box.width, layer.text_bound_box.height)
    with pytest.raises(RuntimeError, match=r"ArgumentException.*text box .* must be above 0"):
        layer.text_bound_box = psd.RectangleF(*rect)
    assert (layer.text_bound_box.width, layer.text_bound_box.height) == before
    out = io.BytesIO()
    doc.save(out)
    assert out.getvalue() == path.read_bytes()


def test_a_box_of_no_height_in_the_file_draws_nothing_at_once(psd, fmt, tmp_path):
    path = box_file(tmp_path, WORDS * 50, (0.0, 0.0, 0.0, 0.0))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    layer.update_text(layer.text)
    assert not ink(psd, layer).any()


# ---- bad input ----

@pytest.mark.skipif(SANITIZED, reason="the sanitizer's checks slow every instruction: the time would measure them")
def test_a_box_of_a_million_characters_lays_out_within_two_seconds():
    # In processor time, which the other work of a loaded machine does not lengthen; a tenth of the text
    # takes about a tenth of the time.
    def took(n):
        proc = subprocess.run([TOOL, "--box-time", "Arial", "14", str(n), "1"], capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, proc.stderr
        return int(proc.stdout)
    whole, tenth = took(1_000_000), took(100_000)
    assert whole < 2_000_000
    assert whole < 25 * max(tenth, 1000)


@pytest.mark.parametrize("transform, error", [
    ((1e300, 0, 0, 1e300, 20, 30), r"OutOfMemoryException.*(?<![\d.])(?!0 bytes)\d"),
    ((1, 0, 0, 1, 3e9, 30), r"ArgumentException.*beyond the coordinates a layer can have"),
    ((1, 0, 0, 1, 20, -3e9), r"ArgumentException.*beyond the coordinates a layer can have"),
])
def test_a_transform_beyond_reach_is_refused_and_the_layer_kept(psd, fmt, tmp_path, transform, error):
    path, _ = writers_file(tmp_path, "Hello", ["Hello"])
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    before = (layer.left, layer.top, layer.width, layer.height)
    layer.transform_matrix = list(transform)
    with pytest.raises(RuntimeError, match=error) as refused:
        layer.update_text("Hello there")
    assert " 0 bytes" not in str(refused.value)
    assert (layer.left, layer.top, layer.width, layer.height) == before and layer.text == "Hello"


def test_a_lone_surrogate_in_update_text_is_refused_before_anything_changes(fmt, tmp_path):
    path, _ = writers_file(tmp_path, "Hello", ["Hello"])
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    for text in ("a\ud800b", "\udc00", "ab\ud83d"):
        with pytest.raises(RuntimeError, match=r"ArgumentException.*lone surrogate"):
            layer.update_text(text)
    assert layer.text == "Hello" and [p.text for p in layer.text_data.items] == ["Hello"]
    out = io.BytesIO()
    doc.save(out)
    assert out.getvalue() == path.read_bytes()
    layer.update_text("smile \U0001F600")  # a pair is text
    assert layer.text == "smile \U0001F600"


def test_a_lone_surrogate_font_name_is_refused_and_the_graphics_draws_on(psd, fmt):
    img = fmt.PsdImage(120, 40)
    g = psd.Graphics(img)
    brush = psd.brushes.SolidBrush(psd.Color.black)
    with pytest.raises(RuntimeError, match=r"ArgumentException.*lone surrogate"):
        g.draw_string("Hello", psd.Font("Dejavu\ud800", 16), brush, 5.0, 5.0)
    g.draw_string("Hello", psd.Font("DejaVu Sans", 16), brush, 5.0, 5.0)
    px = numpy.fromiter(img.load_argb_32_pixels(psd.Rectangle(0, 0, 120, 40)), numpy.int64, 120 * 40)
    assert ((px >> 24) & 0xFF).max() == 255  # drawn after the refusal


@pytest.mark.parametrize("lengths", [[b"3"], [b"3", b"2"], [b"1000000000"], [b"99999999999"], [b"-4"], [b"3", b"0"]],
                         ids=lambda v: "+".join(x.decode() for x in v))
def test_style_runs_shorter_than_the_text_keep_it_whole(psd, fmt, tmp_path, lengths):
    text = "Hello world"
    styles = [(1, 0, SIZE)] * len(lengths)
    alpha = text_documents.pillow_lines([text], SIZE, ORIGIN, CANVAS, LIBERATION) if "Liberation" in LIBERATION else \
        numpy.ones((4, 4), numpy.uint8) * 255
    path = tmp_path / "runs.psd"
    path.write_bytes(text_documents.document(text, alpha, transform=(1, 0, 0, 1, *ORIGIN), styles=styles, lengths=lengths))
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    assert "".join(p.text for p in layer.text_data.items) == text
    layer.text_data.items[-1].style.font_size = 30.0  # an edit the save writes into the runs
    layer.text_data.update_layer_data()
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "type"]
    assert str(theirs.engine_dict["Editor"]["Text"].value) == text + "\r"
    runs = [int(n) for n in theirs.engine_dict["StyleRun"]["RunLengthArray"]]
    assert sum(runs) == len(text) + 1 and all(n > 0 for n in runs)
    assert float(theirs.engine_dict["StyleRun"]["RunArray"][len(runs) - 1]["StyleSheet"]["StyleSheetData"]["FontSize"]) == 30.0
