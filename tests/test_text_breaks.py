"""Where box text's lines break, and which lines of it are drawn: every line of a box ends at a break
opportunity ICU's line break iterator gives for the same text (PyICU), unless a single word is wider than the
box, and holds as much as fits (Pillow's measure of the same font); a kinsoku set's characters never start or
end a line, whether the set comes from the call or from a document's engine data; a line is drawn only where
its baseline lies within the box."""

import json
import os
import subprocess

import pytest

from conftest import BUILD
import text_documents

numpy = pytest.importorskip("numpy")
icu = pytest.importorskip("icu")

pytestmark = pytest.mark.filterwarnings("ignore")

TOOL = os.path.join(BUILD, "tests", "text_layout")
SIZE = 20


def lines_of(text, width, font, size=SIZE, height=10000, leading=0, no_start="", no_end=""):
    """The tool's layout of `text` as box text: its font (file, index) and the lines drawn, each (from, to,
    baseline)."""
    proc = subprocess.run([TOOL, "--box", str(width), str(height), str(leading), no_start, no_end, font, str(size), text],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    return (out["file"], out["index"]), [tuple(line) for line in out["lines"]]


def icu_breaks(text):
    """The places a line may start in `text` (UTF-16 units), as ICU's line break iterator gives them."""
    iterator = icu.BreakIterator.createLineInstance(icu.Locale.getRoot())
    iterator.setText(text)
    return set(iterator)


def units(text):
    return text.encode("utf-16-le")


def length(text):
    return len(units(text)) // 2


def cut(text, start, end):
    """The characters of UTF-16 units [start, end) of `text`."""
    return units(text)[2 * start:2 * end].decode("utf-16-le")


# (name, the font the layer names, the text, box widths, whether Pillow measures it in that font alone)
CASES = [
    ("Thai", "NotoSansThai-Regular", "ภาษาไทยไม่มีการเว้นวรรคระหว่างคำ แต่เว้นวรรคระหว่างประโยคและวลี", (70, 130), True),
    ("English", "ArialMT", "A well-known state-of-the-art read/write path, and/or the input/output layer's self-test",
     (60, 110, 170), True),
    ("Japanese", "NotoSansCJKjp-Regular", "吾輩は猫である。名前はまだ無い。「どこで生れたか」とんと見当がつかぬ。（何でも）薄暗い所で泣いていた。",
     (70, 95, 130), True),
    ("mixed", "NotoSansCJKjp-Regular", "Unicode の規則で text を折り返す。ภาษาไทยก็ด้วย and English/日本語 (mixed) too.",
     (80, 140), False),
]


@pytest.mark.parametrize("name, font, text, widths, measured", CASES, ids=[c[0] for c in CASES])
def test_every_line_of_a_box_ends_where_icu_allows_a_break_and_holds_what_fits(name, font, text, widths, measured):
    from PIL import ImageFont, features
    breaks = icu_breaks(text)
    for width in widths:
        (file, index), lines = lines_of(text, width, font)
        assert len(lines) >= 2, (width, lines)
        assert lines[0][0] == 0 and lines[-1][1] == length(text)
        measure = None
        if measured and features.check("raqm"):
            measure = ImageFont.truetype(file, SIZE, index=index, layout_engine=ImageFont.Layout.RAQM).getlength
        for (start, end, _), (following, _, _) in zip(lines, lines[1:]):
            assert end == following
            word = not any(start < b < end for b in breaks)  # one word alone, wider than the box
            assert end in breaks or word, (width, cut(text, start, end))
            if measure is None:
                continue
            if not word:
                assert measure(cut(text, start, end).rstrip(" ")) <= width + 0.5, (width, cut(text, start, end))
            # The next line's first word did not fit after this one.
            after = min(b for b in breaks if b > end)
            assert measure(cut(text, start, after).rstrip(" ")) > width - 0.5, (width, cut(text, start, after))


def test_closing_marks_never_start_a_line_and_opening_ones_never_end_one():
    text = CASES[2][2]
    for width in range(50, 131, 5):
        _, lines = lines_of(text, width, "NotoSansCJKjp-Regular")
        for start, end, _ in lines[1:]:
            assert cut(text, start, start + 1) not in "。、」）", (width, cut(text, start, end))
        for start, end, _ in lines[:-1]:
            assert cut(text, end - 1, end) not in "「（", (width, cut(text, start, end))


# Part of the writer's hard kinsoku set: small kana, the prolonged sound mark and closing marks keep off a line's
# start; opening marks and the section sign off its end.
NO_START, NO_END = "、。）」ーぁぃぅぇぉっゃゅょァィゥェォッャュョ", "（「§￥"
KANA = "ちょっとまってください、キャッシュのサーバーは§１２にあります。ジョッキーとショッピング"


def violations(text, lines):
    starts = [cut(text, s, s + 1) for s, _, _ in lines[1:]]
    ends = [cut(text, e - 1, e) for _, e, _ in lines[:-1]]
    return [c for c in starts if c in NO_START] + [c for c in ends if c in NO_END]


def test_a_kinsoku_sets_characters_keep_off_a_lines_start_and_end():
    breaks = icu_breaks(KANA)
    without = 0
    for width in range(100, 161, 10):  # each run the set keeps whole fits
        _, free = lines_of(KANA, width, "NotoSansCJKjp-Regular")
        without += len(violations(KANA, free))
        _, kept = lines_of(KANA, width, "NotoSansCJKjp-Regular", no_start=NO_START, no_end=NO_END)
        assert violations(KANA, kept) == [], (width, [cut(KANA, s, e) for s, e, _ in kept])
        # Fewer places to break, each still one ICU allows.
        assert all(e in breaks for _, e, _ in kept[:-1])
    assert without > 0  # the set changed where lines break


def test_a_word_wider_than_the_box_breaks_where_the_kinsoku_set_allows():
    # "ABC" fits the box, "ABCD" does not: the word breaks before D, unless the set keeps D off a line's start.
    _, free = lines_of("ABCDEFGHIJ", 50, "ArialMT")
    _, kept = lines_of("ABCDEFGHIJ", 50, "ArialMT", no_start="D")
    assert [s for s, _, _ in free] == [0, 3, 6] and [s for s, _, _ in kept] == [0, 2, 5, 9]


def test_the_kinsoku_set_of_a_documents_engine_data_is_kept(psd, fmt, tmp_path):
    # The box holds "aa §" but not "aa §漢". ICU allows a break after the section sign, before the ideograph;
    # the document's set keeps the sign off a line's end, so the first line is "aa" alone.
    widths = []
    for resources in (b"", b"/KinsokuSet [ << /Name (Hard) /NoStart (\xfe\xff\x30\x02) /NoEnd (\xfe\xff\x00\xa7) >> ] "):
        alpha = numpy.zeros((120, 200), numpy.uint8)
        alpha[0, 0] = 255
        path = tmp_path / "kinsoku.psd"
        path.write_bytes(text_documents.document("aa §漢字", alpha, transform=(1, 0, 0, 1, 20, 10), size=SIZE,
                                                 box=(0.0, 0.0, 50.0, 100.0), resources=resources))
        doc = fmt.PsdImage(str(path))
        (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
        layer.update_text(layer.text)
        px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
        a = ((numpy.fromiter(px, numpy.int64, layer.width * layer.height).reshape(layer.height, layer.width) >> 24) & 0xFF) > 64
        first = a[:numpy.nonzero(a.any(axis=1))[0][0] + 12]  # the first line's rows
        widths.append(layer.left + int(numpy.nonzero(first.any(axis=0))[0].max()))
    free, kept = widths
    assert kept < free - 0.5 * SIZE, widths


# (name, font, size, leading (0: auto), text, box width): box text laid out in a tall box, then in boxes whose
# bottom lies just above and just below its last baseline.
BOTTOMS = [
    ("English bold", "Arial-BoldMT", 48, 42.3, "Text and then", 121.8),
    ("Japanese", "NotoSansCJKjp-Regular", 30, 0, "吾輩は猫である。名前はまだ無い。", 100.0),
    ("Arabic", "NotoNaskhArabic-Regular", 30, 0, "مرحبا بالعالم هذا نص عربي طويل", 120.0),
]


@pytest.mark.parametrize("name, font, size, leading, text, width", BOTTOMS, ids=[b[0] for b in BOTTOMS])
def test_a_line_is_drawn_only_where_its_baseline_lies_within_the_box(name, font, size, leading, text, width):
    _, lines = lines_of(text, width, font, size, 10000, leading)
    assert len(lines) >= 2
    last = lines[-1][2]
    _, short = lines_of(text, width, font, size, last - 0.05, leading)
    assert short == lines[:-1]
    _, enough = lines_of(text, width, font, size, last + 0.05, leading)
    assert enough == lines
