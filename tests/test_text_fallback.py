"""Text layers' fonts and the values users set on them: characters a run's font lacks drawn from the font
fontconfig ranks first for their script (compared with Pillow drawing the same text in that font), CJK
families sent to their region's Noto face, and font size, font, justification and orientation values drawn
as set or refused before anything changes."""

import math
import os
import shutil
import subprocess
import time

import pytest

from conftest import run_child
from test_text_drawn import alpha, box, ink, text_file, text_layer

numpy = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")


def fc(*argv):
    if shutil.which(argv[0]) is None:
        pytest.skip(f"{argv[0]} is not installed")
    return subprocess.run(argv, capture_output=True, text=True, timeout=60).stdout


def first_ranked(family, lang, char):
    """The font file and index fontconfig ranks first for `family` in `lang` among the fonts that have `char`:
    fc-match's sorted list, its first font that fc-list lists with the character."""
    having = set(fc("fc-list", f":charset={ord(char):x}", "file", "index").splitlines())
    having = {line.rstrip(": ").replace(": :index=", ":").replace(":index=", ":") for line in having}
    for line in fc("fc-match", "-s", "-f", "%{file}:%{index}\n", f"{family}:lang={lang}").splitlines():
        if line in having:
            path, index = line.rsplit(":", 1)
            return path, int(index)
    pytest.skip(f"no installed font has U+{ord(char):04X}")


def pillow_ink(text, path, index, size):
    """The ink (alpha above 64) of `text` as Pillow draws it with HarfBuzz shaping, and its baseline's row."""
    pytest.importorskip("PIL.ImageFont")
    from PIL import Image, ImageDraw, ImageFont, features
    if not features.check("raqm"):
        pytest.skip("Pillow shapes without HarfBuzz here")
    font = ImageFont.truetype(path, size, index=index, layout_engine=ImageFont.Layout.RAQM)
    picture = Image.new("L", (int(size * (len(text) + 2)), int(size * 3)))
    ImageDraw.Draw(picture).text((size, 2 * size), text, font=font, fill=255, anchor="ls")
    return numpy.asarray(picture) > 64, 2 * size


def made_layer(psd, fmt, text, font, size=40.0):
    doc = fmt.PsdImage(40 + int(size * len(text) * 1.5), 40 + int(size * 2))
    layer = doc.add_text_layer("x", psd.Rectangle(20, 20, 20 + int(size * len(text)), 20 + int(size * 1.5)))
    layer.text_data.items[0].style.font_name = font
    layer.update_text(text, size)
    return doc, layer


def drawn_ink(psd, fmt, layer, doc):
    return ink(psd, layer, (doc.height, doc.width))


def aligned_iou(a, b):
    """The intersection over union of two inks laid on each other by their ink boxes' top left corners."""
    (ax, ay, _, _), (bx, by, _, _) = box(a), box(b)
    a, b = a[ay:, ax:], b[by:, bx:]
    h, w = max(a.shape[0], b.shape[0]), max(a.shape[1], b.shape[1])
    pa, pb = numpy.zeros((h, w), bool), numpy.zeros((h, w), bool)
    pa[:a.shape[0], :a.shape[1]], pb[:b.shape[0], :b.shape[1]] = a, b
    return (pa & pb).sum() / (pa | pb).sum()


# (case, the run's font, the text, its Latin lead, fontconfig's language for the fallback, the least
# intersection over union with Pillow's drawing: a serif face's thin strokes take less, placed a fraction of
# a pixel apart)
FALLBACKS = [
    ("Japanese in ArialMT", "ArialMT", "\u65e5\u672c\u8a9e", "Ab", "ja", 0.8),
    ("Thai in ArialMT", "ArialMT", "\u0e01\u0e02\u0e04", "Ab", "th", 0.8),
    ("Devanagari in ArialMT", "ArialMT", "\u0915\u0916\u0917", "Ab", "hi", 0.8),
    ("Korean in ArialMT", "ArialMT", "\ud55c\uad6d\uc5b4", "Ab", "ko", 0.8),
    ("Korean in TimesNewRomanPSMT", "TimesNewRomanPSMT", "\ud55c\uad6d\uc5b4", "Ab", "ko", 0.65),
]


@pytest.mark.parametrize("case, font, text, lead, lang, least", FALLBACKS, ids=[f[0] for f in FALLBACKS])
def test_a_character_the_runs_font_lacks_is_drawn_in_the_first_font_ranked_for_its_script(psd, fmt, case, font, text, lead, lang,
                                                                                         least):
    size = 40.0
    family = "Liberation Serif" if font.startswith("Times") else "Liberation Sans"
    path, index = first_ranked(family, lang, text[0])
    doc, layer = made_layer(psd, fmt, lead + text, font, size)
    ours = drawn_ink(psd, fmt, layer, doc)
    doc_lead, lead_layer = made_layer(psd, fmt, lead, font, size)
    lead_ink = drawn_ink(psd, fmt, lead_layer, doc_lead)
    # The fallback's glyphs: the drawing right of the lead's ink, against Pillow's drawing in that font.
    cut = box(lead_ink)[2] + 2
    tail = ours.copy()
    tail[:, :cut] = False
    theirs, baseline = pillow_ink(text, path, index, int(size))
    (x0, y0, x1, y1), (p0, q0, p1, q1) = box(tail), box(theirs)
    assert abs((x1 - x0) - (p1 - p0)) <= 2 and abs((y1 - y0) - (q1 - q0)) <= 2, (case, (x0, y0, x1, y1), (p0, q0, p1, q1))
    assert aligned_iou(tail, theirs) >= least, case
    # On the run's baseline: the lead's "b" sits on it, as Pillow's baseline is its row.
    lead_bottom = box(lead_ink)[3]
    assert abs((y1 - lead_bottom) - (q1 - baseline)) <= 2, case


def face_drawn(psd, fmt, font, text="\u6f22"):
    doc, layer = made_layer(psd, fmt, text, font)
    return [(f.post_script_name, f.family_name) for f in layer.get_fonts()], drawn_ink(psd, fmt, layer, doc)


# (a CJK family's PostScript name, the Noto CJK family it is drawn in)
CJK_FAMILIES = [
    ("NotoSansKR-Regular", "Noto Sans CJK KR"),
    ("MalgunGothic", "Noto Sans CJK KR"),
    ("MicrosoftYaHei", "Noto Sans CJK SC"),
    ("SimSun", "Noto Serif CJK SC"),
    ("PingFangSC-Regular", "Noto Sans CJK SC"),
    ("PingFangTC-Regular", "Noto Sans CJK TC"),
    ("MicrosoftJhengHeiRegular", "Noto Sans CJK TC"),
    ("KozGoPr6N-Regular", "Noto Sans CJK JP"),
    ("HiraMinProN-W3", "Noto Serif CJK JP"),
]


@pytest.mark.parametrize("font, family", CJK_FAMILIES, ids=[f[0] for f in CJK_FAMILIES])
def test_a_cjk_family_is_drawn_in_its_regions_noto_face(psd, fmt, font, family):
    if family not in fc("fc-list", ":", "family"):
        pytest.skip(f"{family} is not installed")
    fonts, ours = face_drawn(psd, fmt, font)
    assert fonts[0][0] == font and fonts[1][1] == family
    _, direct = face_drawn(psd, fmt, fc("fc-match", "-f", "%{postscriptname}", family))
    assert (ours == direct).all()


def test_han_in_a_latin_font_takes_the_region_of_the_texts_kana_or_hangul(psd, fmt):
    """U+5203 (blade) is drawn differently in the Japanese and the Korean face; kana after it make the text
    Japanese, Hangul Korean."""
    han = "\u5203"

    def drawn(text, font):
        doc, layer = made_layer(psd, fmt, text, font, 60.0)
        plane = drawn_ink(psd, fmt, layer, doc)
        plane[:, box(plane)[0] + 60:] = False  # the Han character alone
        return plane

    for other, face, not_face in (("\u3042", "NotoSansCJKjp-Regular", "NotoSansCJKkr-Regular"),
                                  ("\ud55c", "NotoSansCJKkr-Regular", "NotoSansCJKjp-Regular")):
        ours = drawn(han + other, "ArialMT")
        right, wrong = aligned_iou(ours, drawn(han, face)), aligned_iou(ours, drawn(han, not_face))
        assert right >= 0.9 and right > wrong + 0.1, (face, right, wrong)


def test_characters_from_a_fallback_font_cost_little_more_than_the_runs_own_and_draw_alike_again(psd, fmt):
    # Forty lines of forty characters in ArialMT: Han and kana come from a fallback font, looked up once a
    # character, not once each time it is met.
    def lines(chars):
        return "\r".join((chars * 1600)[k:k + 40] for k in range(0, 1600, 40))

    def drawing(text):
        doc = fmt.PsdImage(1200, 1400)
        layer = doc.add_text_layer("x", psd.Rectangle(10, 10, 1100, 40))
        layer.text_data.items[0].style.font_name = "ArialMT"
        layer.update_text("x", 24.0)
        best = math.inf
        for _ in range(3):
            started = time.perf_counter()
            layer.update_text(text + " ")
            layer.update_text(text)
            best = min(best, time.perf_counter() - started)
        return best, alpha(psd, layer)

    cjk = lines("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u6f22\u5b57\u6771\u4eac\u90fd\u5343\u4ee3")
    drawing(cjk)  # the fallback font loaded
    cjk_time, cjk_alpha = drawing(cjk)
    latin_time, _ = drawing(lines("Customer Example High Street 0123456789"))
    _, again = drawing(cjk)
    assert cjk_alpha.shape[0] > 40 * 20 and cjk_alpha.any()
    assert numpy.array_equal(cjk_alpha, again)
    assert cjk_time < 4 * latin_time, (cjk_time, latin_time)


def test_a_fallback_is_not_taken_from_fonts_font_settings_do_not_allow(psd, fmt):
    result = run_child("""
import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage
def drawn(text):
    doc = PsdImage(200, 80)
    layer = doc.add_text_layer("x", psd.Rectangle(5, 5, 190, 70))
    layer.text_data.items[0].style.font_name = "ArialMT"
    layer.update_text(text, 30.0)
    return list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height)))
before = drawn("\\u65e5")
psd.FontSettings.set_allowed_fonts(["Liberation Sans"])
emit([before == drawn("\\u65e5"), drawn("\\u65e5") == drawn("\\ue000")])
""")
    if result.returncode != 0 and "set_allowed_fonts" in result.stderr:
        pytest.skip("FontSettings has no allowed fonts")
    assert result.returncode == 0, result.stderr
    assert result.value == [False, True]  # only the run's font allowed: the missing glyph, as for a character none has


# ---- values a user sets


def test_a_font_changed_through_the_style_on_a_made_layer_is_drawn_and_saved(psd, fmt, tmp_path):
    doc, layer = made_layer(psd, fmt, "Hello", "ArialMT")
    sans = alpha(psd, layer)
    layer.text_data.items[0].style.font_name = "TimesNewRomanPSMT"
    layer.text_data.update_layer_data()
    serif = alpha(psd, layer)
    doc2, direct = made_layer(psd, fmt, "Hello", "TimesNewRomanPSMT")
    assert serif.shape != sans.shape or (serif != sans).any()
    assert numpy.array_equal(serif, alpha(psd, direct))
    # Changed again, with no update_layer_data: the save draws it.
    layer.text_data.items[0].style.font_name = "CourierNewPSMT"
    doc.save(str(tmp_path / "font.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "font.psd")).descendants() if l.kind == "type"]
    sheet = theirs.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]
    names = [str(f["Name"]).strip("\x00'\"") for f in theirs.resource_dict["FontSet"]]
    assert names[int(sheet["Font"])] == "CourierNewPSMT"
    doc3, mono = made_layer(psd, fmt, "Hello", "CourierNewPSMT")
    assert numpy.array_equal(numpy.asarray(theirs.topil().getchannel("A")), alpha(psd, mono).astype(numpy.uint8))


BAD_SIZES = [0.0, -12.0, math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("size", BAD_SIZES, ids=[repr(s) for s in BAD_SIZES])
def test_a_font_size_text_cannot_be_drawn_at_is_refused_before_anything_changes(psd, fmt, size, tmp_path):
    doc, layer = made_layer(psd, fmt, "Hello", "ArialMT", 30.0)
    before = (layer.text, layer.left, layer.top, layer.width, layer.height, alpha(psd, layer).tobytes())
    style = layer.text_data.items[0].style
    with pytest.raises(RuntimeError, match="ArgumentException.*font size"):
        style.font_size = size
    assert style.font_size == 30.0
    with pytest.raises(RuntimeError, match="ArgumentException.*font size"):
        layer.update_text("Changed", size)
    assert (layer.text, layer.left, layer.top, layer.width, layer.height, alpha(psd, layer).tobytes()) == before
    assert layer.text_data.items[0].style.font_size == 30.0
    doc.save(str(tmp_path / "kept.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "kept.psd")).descendants() if l.kind == "type"]
    assert float(theirs.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]["FontSize"]) == 30.0


def test_a_size_above_4096_is_drawn_at_that_size_and_written(psd, fmt, tmp_path):
    heights = {}
    for size in (3000.0, 6000.0):
        doc = fmt.PsdImage(200, 200)
        layer = doc.add_text_layer("x", psd.Rectangle(0, 0, 100, 100))
        layer.text_data.items[0].style.font_name = "ArialMT"
        layer.update_text("-", size)  # a hyphen: a small ink at any size
        heights[size] = (layer.width, layer.height)
        doc.save(str(tmp_path / "large.psd"))
        (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "large.psd")).descendants() if l.kind == "type"]
        assert float(theirs.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]["FontSize"]) == size
    (w3, h3), (w6, h6) = heights[3000.0], heights[6000.0]
    assert abs(w6 - 2 * w3) <= 4 and abs(h6 - 2 * h3) <= 4 and w3 > 500


def test_right_set_on_a_justified_right_paragraph_draws_it_right_aligned_and_writes_1(psd, fmt, tmp_path):
    words = "the quick brown fox jumps over the lazy dog and runs far away at last"
    path = tmp_path / "justified.psd"
    path.write_bytes(text_file(justification=4, box=(0.0, 0.0, 200.0, 200.0)))
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    paragraph = layer.text_data.items[0].paragraph
    assert paragraph.justification == fmt.JustificationMode.RIGHT
    paragraph.justification = fmt.JustificationMode.RIGHT
    layer.update_text(words, 20.0)
    plane = ink(psd, layer)
    rows = numpy.nonzero(plane.any(axis=1))[0]
    lines = numpy.split(rows, numpy.nonzero(numpy.diff(rows) > 1)[0] + 1)
    edges = [numpy.nonzero(plane[l[0]:l[-1] + 1].any(axis=0))[0] for l in lines]
    assert len(lines) >= 3
    assert all(abs(e.max() + 1 - 240) <= 3 for e in edges)            # every line ends at the box's right edge
    assert max(e.min() for e in edges[:-1]) - min(e.min() for e in edges[:-1]) > 5  # ragged on the left: not spread
    doc.save(str(tmp_path / "right.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "right.psd")).descendants() if l.kind == "type"]
    assert int(theirs.engine_dict["ParagraphRun"]["RunArray"][0]["ParagraphSheet"]["Properties"]["Justification"]) == 1


def test_a_file_opened_again_draws_its_substituted_runs_alike_without_measuring_them_again(psd, fmt, tmp_path):
    if fc("fc-list", ":postscriptname=Myriad7", "file").strip():
        pytest.skip("Myriad7 is installed")
    (tmp_path / "other").mkdir()
    warm = text_layer(fmt, fmt.PsdImage(written_in(psd, fmt, tmp_path / "other", "Myriad7", "Other words")))
    warm.update_text("The fonts loaded")
    path = written_in(psd, fmt, tmp_path, "Myriad7", "Hello world, and more words")

    def filled():
        layer = text_layer(fmt, fmt.PsdImage(path))
        started = time.perf_counter()
        layer.update_text("Customer 7: Ms Zq Example, 123 High Street")
        return time.perf_counter() - started, alpha(psd, layer), (layer.left, layer.top, layer.width)

    first, drawn, place = filled()  # the scale measured: two drawings more than the fill itself
    again = [filled() for _ in range(5)]
    assert all(numpy.array_equal(a, drawn) and p == place for _, a, p in again)
    assert min(t for t, _, _ in again) < 0.75 * first, (first, [t for t, _, _ in again])


def test_a_vertical_layers_orientation_reads_vertical_from_any_wrapper(psd, fmt, tmp_path):
    path = tmp_path / "vertical.psd"
    path.write_bytes(text_file(vertical=True))
    doc = fmt.PsdImage(str(path))
    fresh = lambda: [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)][0]  # noqa: E731
    data = fresh().text_data  # the layer's wrapper is gone once its text data is read
    import gc
    gc.collect()
    assert data.text_orientation == fmt.TextOrientation.VERTICAL
    assert fresh().text_data.text_orientation == fmt.TextOrientation.VERTICAL
    doc.save(str(tmp_path / "saved.psd"))
    assert text_layer(fmt, fmt.PsdImage(str(tmp_path / "saved.psd"))).text_data.text_orientation == fmt.TextOrientation.VERTICAL


# ---- a missing font keeps the writer's widths


def written_in(psd, fmt, tmp_path, font, text="Hello world"):
    """A file whose text layer the writer drew in ArialMT (here: Liberation Sans) but whose type data name
    `font` (of ArialMT's length), as a file made where `font` was installed and drawn that wide."""
    assert len(font) == len("ArialMT")
    path = tmp_path / "source.psd"
    path.write_bytes(text_file(lengths=(11, 1)))
    doc = fmt.PsdImage(str(path))
    text_layer(fmt, doc).update_text(text)
    doc.save(str(tmp_path / "drawn.psd"))
    data = (tmp_path / "drawn.psd").read_bytes()
    assert data.count("ArialMT".encode("utf-16-be")) == 1
    (tmp_path / "renamed.psd").write_bytes(data.replace("ArialMT".encode("utf-16-be"), font.encode("utf-16-be")))
    return str(tmp_path / "renamed.psd")


@pytest.mark.parametrize("font, kind", [("Georgia", "Liberation Serif"), ("Myriad7", "Liberation Sans"),
                                        ("MonoXyz", "Liberation Mono")])
def test_a_missing_font_is_drawn_in_the_family_nearest_in_kind_at_the_writers_widths(psd, fmt, tmp_path, font, kind):
    if fc("fc-list", f":postscriptname={font}", "file").strip():
        pytest.skip(f"{font} is installed")
    path = written_in(psd, fmt, tmp_path, font)
    doc = fmt.PsdImage(path)
    layer = text_layer(fmt, doc)
    theirs = box(ink(psd, layer))
    assert [f.family_name for f in layer.get_fonts()][-1] == kind
    layer.update_text(layer.text)
    ours = box(ink(psd, layer))
    assert all(abs(a - b) <= 3 for a, b in zip(theirs[::2], ours[::2])), (theirs, ours)  # left and right
    # The scale is kept: a longer text is as long as the writer's font draws it.
    layer.update_text("Hello world, and more words")
    longer = box(ink(psd, layer))
    (tmp_path / "reference").mkdir()
    reference = text_layer(fmt, fmt.PsdImage(written_in(psd, fmt, tmp_path / "reference", "ArialMT", "Hello world, and more words")))
    expected = box(ink(psd, reference))[2] - box(ink(psd, reference))[0]
    # One scale for every letter: the new letters' widths differ between the fonts by a few per cent, and
    # the text without the scale (a layer made here in the font, which has no writer's widths) is farther off.
    _, unscaled = made_layer(psd, fmt, "Hello world, and more words", font, 20.0)
    error, unscaled_error = abs((longer[2] - longer[0]) - expected), abs(unscaled.width - expected)
    assert error <= 0.08 * expected and error <= unscaled_error, (error, unscaled_error, expected)
