"""Text layout of the string format, measured on the painted pixels: tabs move the text to their stops,
hotkey prefixes hide the '&' and underline the character after it, trimming keeps text inside its rectangle
(with the ellipsis where asked), lines wrap where ICU's line breaker allows, national digits replace ASCII
ones, right-to-left and vertical lines start where their reading starts, and the format flags on trailing
spaces, overhanging ink, font fallback and format control characters change what is drawn."""

import time

import numpy
import pytest

W, H = 320, 120
HEBREW = "\u05d0\u05d1\u05d2"
SALAM = "\u0633\u0644\u0627\u0645"


def paint(psd, text, where, fmt=None, size=20, hint=None, family="DejaVu Sans", style=None):
    """The alpha of `text` drawn in black at a point (x, y) or in a RectangleF, with a font `size` pixels."""
    from brimle.psd.fileformats.psd import PsdImage
    img = PsdImage(W, H)
    g = psd.Graphics(img)
    if hint is not None:
        g.text_rendering_hint = hint
    font = (psd.Font(family, size, psd.GraphicsUnit.PIXEL) if style is None
            else psd.Font(family, size, style, psd.GraphicsUnit.PIXEL))
    brush = psd.brushes.SolidBrush(psd.Color.black)
    args = (*where,) if isinstance(where, tuple) else (where,)
    g.draw_string(text, font, brush, *args) if fmt is None else g.draw_string(text, font, brush, *args, fmt)
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    return (numpy.fromiter(px, numpy.int64, W * H).reshape(H, W) >> 24) & 0xFF


def extent(mask):
    ys, xs = numpy.nonzero(mask)
    return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1


def columns(a):
    return numpy.nonzero(a.any(axis=0))[0]


def fmt_of(psd, flags=None, **settings):
    f = psd.StringFormat() if flags is None else psd.StringFormat(psd.StringFormatFlags(flags))
    for name, value in settings.items():
        setattr(f, name, value)
    return f


# ---- tab stops ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("stops, text, stop", [
    ((0, [100]), "a\tH", 100),
    ((20, [50, 30]), "a\tb\tH", 100),           # the first stop after the offset, the next an interval on
    ((0, [40, 30]), "a\t\t\tH", 100),           # the last interval repeats
    ((0, [40, 30]), "abcdefghij\tH", 130),      # a tab past the stops goes to the next repeat beyond the text
    (None, "a\tH", 80),                         # no stops: every four ems
])
def test_a_tab_moves_the_text_after_it_to_the_stop(psd, stops, text, stop):
    fmt = psd.StringFormat()
    if stops is not None:
        fmt.set_tab_stops(*stops)
    head = text.rsplit("\t", 1)[0]
    before = paint(psd, head, (10, 10), fmt)          # what comes before the last tab
    whole = paint(psd, text, (10, 10), fmt)
    last = columns(before).max() + 1
    assert (whole[:, :last] == before[:, :last]).all()
    h_left = columns(whole)[columns(whole) > last].min()
    assert abs(h_left - (10 + stop)) <= 3                # the H's left bearing
    assert abs(extent(whole > 0)[2] - extent(paint(psd, "H", (10 + stop, 10)) > 0)[2]) <= 1


@pytest.mark.parametrize("first, stops", [(-1, [10]), (0, [10, -5]), (float("nan"), [10]), (0, [float("inf")])])
def test_tab_stops_that_do_not_run_forward_are_refused(psd, first, stops):
    fmt = psd.StringFormat()
    fmt.set_tab_stops(4, [8])
    with pytest.raises(RuntimeError, match="ArgumentException.*tabStops"):
        fmt.set_tab_stops(first, stops)
    assert (fmt.first_tab_offset, list(fmt.tab_stops)) == (4, [8])


def test_many_tabs_and_stops_lay_out_in_bounded_time(psd):
    fmt = psd.StringFormat()
    fmt.set_tab_stops(0, [1.0] * 100_000)
    started = time.monotonic()
    drawn = paint(psd, "a\t" * 50_000, psd.RectangleF(10, 10, 300, 100), fmt)
    assert time.monotonic() - started < 20
    assert drawn[:, 10:20].any()


# ---- hotkey prefixes ---------------------------------------------------------------------------------------

def test_hotkey_prefixes_hide_the_ampersand_and_underline_the_next_character(psd):
    at = (10, 10)
    def with_prefix(text, how):
        return paint(psd, text, at, fmt_of(psd, hotkey_prefix=getattr(psd.HotkeyPrefix, how)))
    assert (with_prefix("&Hot", "NONE") == paint(psd, "&Hot", at)).all()
    assert (with_prefix("&Hot", "HIDE") == paint(psd, "Hot", at)).all()
    assert (with_prefix("a&&b", "SHOW") == paint(psd, "a&b", at)).all()      # '&&' draws one '&', no mark
    plain, shown = paint(psd, "Hot", at), with_prefix("&Hot", "SHOW")
    mark = (shown > 0) & (plain == 0)
    x0, y0, x1, y1 = extent(mark)
    hx0, _, hx1, hy1 = extent(paint(psd, "H", at) > 0)
    assert abs(x0 - hx0) <= 2 and abs(x1 - hx1) <= 3 and y0 >= hy1          # one line under the H alone
    assert (shown >= plain).all() and 10 < mark.sum() < 60
    x0, _, x1, _ = extent((with_prefix("Ho&t", "SHOW") > 0) & (plain == 0))
    assert x0 > hx1                                                        # under the t, at the end


# ---- trimming ----------------------------------------------------------------------------------------------

TEXT = "the quick brown fox jumps over the lazy dog"


def drawn_as(psd, painted, candidates):
    """The candidate whose plain drawing from the rectangle's corner paints exactly `painted`, or None."""
    for c in candidates:
        if (paint(psd, c, (10, 10)) == painted).all():
            return c
    return None


@pytest.mark.parametrize("how, ellipsis, words", [
    ("CHARACTER", False, False), ("WORD", False, True), ("ELLIPSIS_CHARACTER", True, False),
    ("ELLIPSIS_WORD", True, True),
])
def test_a_trimmed_line_stays_inside_and_ends_as_asked(psd, how, ellipsis, words):
    box = psd.RectangleF(10, 10, 150, 30)      # one line high
    fmt = fmt_of(psd, 16384, trimming=getattr(psd.StringTrimming, how))      # no clip: trimming alone keeps it in
    painted = paint(psd, TEXT, box, fmt)
    x0, y0, x1, y1 = extent(painted > 0)
    assert x0 >= 10 and x1 <= 160 and y1 <= 40
    ends = [k for k in range(1, len(TEXT)) if not words or TEXT[k] == " "]
    found = drawn_as(psd, painted, [TEXT[:k].rstrip() + ("\u2026" if ellipsis else "") for k in reversed(ends)])
    assert found is not None and found.endswith("\u2026") == ellipsis
    if not words:                              # two characters more would not fit
        kept = found.rstrip("\u2026")
        longer = TEXT[:len(kept) + 2] + ("\u2026" if ellipsis else "")
        assert extent(paint(psd, longer, (10, 10)) > 0)[2] > 160
    untrimmed = paint(psd, TEXT, box, fmt_of(psd, 16384))
    assert extent(untrimmed > 0)[3] > 40       # untrimmed, the wrapped lines run below the rectangle


def test_the_path_form_keeps_the_last_segment_after_the_ellipsis(psd):
    path = "C:\\folder\\another\\deeper\\file.txt"
    painted = paint(psd, path, psd.RectangleF(10, 10, 200, 30), fmt_of(psd, trimming=psd.StringTrimming.ELLIPSIS_PATH))
    assert extent(painted > 0)[2] <= 210
    head, tail = path.rsplit("\\", 1)
    found = drawn_as(psd, painted, [head[:k] + "\u2026\\" + tail for k in range(len(head), 0, -1)])
    assert found is not None and found.startswith("C:\\f")
    short = "C:\\a\\b.txt"                     # a path that fits is drawn whole
    assert (paint(psd, short, psd.RectangleF(10, 10, 200, 30),
                  fmt_of(psd, trimming=psd.StringTrimming.ELLIPSIS_PATH)) == paint(psd, short, (10, 10))).all()


def test_lines_left_out_below_end_the_last_shown_with_an_ellipsis(psd):
    box = psd.RectangleF(10, 10, 150, 50)      # two whole lines of 23.3 pixels, not three
    painted = paint(psd, TEXT, box, fmt_of(psd, 16384, trimming=psd.StringTrimming.ELLIPSIS_WORD))
    rows = paint(psd, TEXT, box, fmt_of(psd, 16384))
    assert extent(painted > 0)[3] <= 60 and extent(rows > 0)[3] > 80
    assert (painted[:35] == rows[:35]).all()   # the first line as wrapped
    second, plain = painted[35:60], rows[35:60]
    assert not (second == plain).all()
    # The second line holds the words that fit after the first with an ellipsis.
    ends = [k for k in range(len(TEXT)) if TEXT[k] == " "]
    first = next(k for k in ends if (paint(psd, TEXT[:k], (10, 10)) == rows * (numpy.arange(H) < 35)[:, None]).all())
    found = drawn_as(psd, painted, [TEXT[:first] + "\n" + TEXT[first + 1:j] + "\u2026" for j in reversed(ends) if j > first])
    assert found is not None and found.count(" ") >= 2


@pytest.mark.parametrize("flags, lines", [(8192 | 16384, 1), (16384, 2)])
def test_line_limit_draws_whole_lines_only(psd, flags, lines):
    painted = paint(psd, TEXT, psd.RectangleF(10, 10, 150, 35), fmt_of(psd, flags))
    assert (extent(painted > 0)[3] > 45) == (lines == 2) and extent(painted > 0)[3] > 25


# ---- wrapping -----------------------------------------------------------------------------------------------

def font_file(family):
    import subprocess
    found = subprocess.run(["fc-match", "-f", "%{family}\n%{file}", family], capture_output=True, text=True).stdout
    name, _, file = found.partition("\n")
    return file if family in name else None


def icu_lines(text, width, measure):
    """The lines (start, end) a greedy fill makes of `text` in `width`, each ending at the last place ICU's line
    break iterator allows that keeps its ink-bearing part within `width` (Pillow's measure); None where a
    decision lies within a pixel of the width or a word alone is wider than it."""
    import icu
    iterator = icu.BreakIterator.createLineInstance(icu.Locale.getRoot())
    iterator.setText(text)
    breaks = sorted(set(iterator))
    lines, start = [], 0
    while start < len(text):
        after = [k for k in breaks if k > start and text[start:k].rstrip(" ")]
        fits = [k for k in after if measure(text[start:k].rstrip(" ")) <= width - 1]
        if not fits:
            return None
        end = max(fits)
        beyond = [k for k in after if k > end]
        if beyond and measure(text[start:beyond[0]].rstrip(" ")) <= width + 1:
            return None
        lines.append((start, end))
        start = end
    return lines


WRAPPED = [("hyphens and slashes", "DejaVu Sans", "state-of-the-art read/write and/or input/output"),
           ("Thai", "Noto Sans Thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e44\u0e21\u0e48\u0e21\u0e35\u0e01\u0e32\u0e23"
            "\u0e40\u0e27\u0e49\u0e19\u0e27\u0e23\u0e23\u0e04\u0e23\u0e30\u0e2b\u0e27\u0e48\u0e32\u0e07\u0e04\u0e33")]


@pytest.mark.parametrize("family, text", [c[1:] for c in WRAPPED], ids=[c[0] for c in WRAPPED])
def test_a_layout_rectangle_wraps_where_icu_allows_a_break(psd, family, text):
    pytest.importorskip("icu")
    from PIL import ImageFont, features
    file = font_file(family)
    if file is None or not features.check("raqm"):
        pytest.skip(f"{family} or Pillow's raqm layout is not installed")
    measure = ImageFont.truetype(file, 20, layout_engine=ImageFont.Layout.RAQM).getlength
    # Widths whose lines are clear of the width by a pixel, two to four lines, some not broken at a space.
    found = {}
    for width in range(60, 300, 4):
        lines = icu_lines(text, width, measure)
        if lines and 2 <= len(lines) <= 3 and any(text[e - 1] != " " for _, e in lines[:-1]):
            found[width] = lines
    assert len(found) >= 2
    for width in sorted(found)[::max(1, len(found) // 3)][:3]:
        wrapped = paint(psd, text, psd.RectangleF(10, 10, width, 105), family=family)
        broken = "\n".join(text[s:e].rstrip(" ") for s, e in found[width])
        assert (wrapped == paint(psd, broken, psd.RectangleF(10, 10, 300, 105), family=family)).all(), (width, broken)


# ---- digit substitution ------------------------------------------------------------------------------------

@pytest.mark.parametrize("language, method, zero", [
    (0x01, "NATIONAL", 0x0660),          # Arabic: Arabic-Indic digits
    (0x0401, "TRADITIONAL", 0x0660),     # a locale id of Arabic
    (0x29, "NATIONAL", 0x06F0),          # Persian: extended Arabic-Indic
    (0x39, "NATIONAL", 0x0966),          # Hindi: Devanagari
    (0x1E, "TRADITIONAL", 0x0E50),       # Thai
    (0x01, "NONE", None), (0x01, "USER", None), (0x09, "NATIONAL", None), (0x7E, "NATIONAL", None),
])
def test_digits_are_drawn_as_the_language_says(psd, language, method, zero):
    fmt = fmt_of(psd, digit_substitution_language=language,
                 digit_substitution_method=getattr(psd.StringDigitSubstitute, method))
    painted = paint(psd, "No 2054", (10, 10), fmt)
    native = "No 2054" if zero is None else "No " + "".join(chr(zero + int(d)) for d in "2054")
    assert (painted == paint(psd, native, (10, 10))).all()
    assert (painted == paint(psd, "No 2054", (10, 10))).all() == (zero is None)


# ---- direction ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("align, edge", [("NEAR", "right"), ("FAR", "left"), ("CENTER", "middle")])
def test_right_to_left_lines_start_at_the_right_edge(psd, align, edge):
    fmt = fmt_of(psd, 1, alignment=getattr(psd.StringAlignment, align))
    x0, _, x1, _ = extent(paint(psd, "abc", psd.RectangleF(20, 10, 280, 40), fmt) > 0)
    where = {"right": x1 - 300, "left": x0 - 20, "middle": (x0 + x1) / 2 - 160}[edge]
    assert abs(where) <= 3


def test_right_to_left_from_a_point_ends_there_and_a_default_format_runs_left_to_right(psd):
    _, _, x1, _ = extent(paint(psd, "abc", (200, 10), fmt_of(psd, 1)) > 0)
    assert abs(x1 - 200) <= 3
    default = psd.StringFormat()
    assert default.format_flags == 0
    assert (paint(psd, "abc", (200, 10), default) == paint(psd, "abc", (200, 10))).all()


def test_right_to_left_tab_stops_are_measured_from_the_right_edge(psd):
    fmt = fmt_of(psd, 1)
    fmt.set_tab_stops(0, [100])
    box = psd.RectangleF(10, 10, 300, 40)
    painted, first = paint(psd, "a\tH", box, fmt), paint(psd, "a", box, fmt)
    assert abs(columns(first).max() + 1 - 310) <= 3
    rest = columns(painted)[columns(painted) < columns(first).min() - 1]
    assert abs(rest.max() + 1 - 210) <= 3       # the H ends at the stop, 100 from the right edge


@pytest.mark.parametrize("flags, latin_right", [(1, True), (None, False)])
def test_runs_are_ordered_in_the_paragraph_direction(psd, flags, latin_right):
    box = psd.RectangleF(10, 10, 300, 40)
    fmt = fmt_of(psd, flags) if flags else psd.StringFormat()
    mixed = paint(psd, "abc " + HEBREW, box, fmt)
    latin, hebrew = paint(psd, "abc", box, fmt), paint(psd, HEBREW, box, fmt)
    lx0, _, lx1, _ = extent(latin > 0)
    mx0, _, mx1, _ = extent(mixed > 0)
    if latin_right:             # "abc" stands at the right edge as drawn alone, the Hebrew word left of it
        assert (mixed[:, lx0:] == latin[:, lx0:]).all() and mx0 < lx0 - 20
    else:                       # left to right: "abc" first, the Hebrew word after it, itself read right to left
        assert (mixed[:, :lx1] == latin[:, :lx1]).all() and mx1 > lx1 + 20
    # The Hebrew word is drawn the same wherever it stands: its letters right to left.
    hx0, _, hx1, _ = extent(hebrew > 0)
    part = mixed[:, :lx0 - 2] if latin_right else mixed[:, lx1 + 2:]
    assert abs(len(columns(part)) - len(columns(hebrew))) <= 2 and hx1 - hx0 > 20


def test_arabic_letters_are_joined_and_ordered_right_to_left(psd):
    # Seen left to right: meem alone, the lam-alef ligature and the initial seen, held in that order.
    visual = "\u202d\ufee1\ufefc\ufeb3\u202c"
    joined = paint(psd, SALAM, (10, 10))
    assert (joined == paint(psd, visual, (10, 10))).all()
    # The letters kept apart by zero-width non-joiners: unjoined. (Forced left to right, the reversed letters
    # would not do: the shaper shapes an Arabic run in the script's own direction, and so joins them.)
    apart = paint(psd, "\u200c".join(SALAM), (10, 10))
    assert not (joined == apart).all()


def test_vertical_lines_run_down_from_the_right_edge(psd):
    flat = paint(psd, "Tall", (10, 10))
    fx0, fy0, fx1, fy1 = extent(flat > 0)
    down = paint(psd, "Tall", psd.RectangleF(100, 5, 200, 110), fmt_of(psd, 2))
    x0, y0, x1, y1 = extent(down > 0)
    assert abs((y1 - y0) - (fx1 - fx0)) <= 2 and abs((x1 - x0) - (fy1 - fy0)) <= 2
    assert 300 - x1 <= 6 and abs(y0 - 5) <= 3   # the line's top at the rectangle's right edge, read from its top


# ---- flags that change what is drawn -----------------------------------------------------------------------

RECT = (20, 10, 280, 100)
APL = "\u2336"           # a character DejaVu Sans lacks and DejaVu Sans Mono has
NOWHERE = "\U0010fffd"   # a character no font has: its missing glyph
CONTROLS = ["\u00ad", "\u200b", "\u200c", "\u200d", "\u200e", "\u200f", "\u202a", "\u202e", "\u2060", "\u2064",
            "\ufeff"]


def left(mask):
    return columns(mask).min()


@pytest.mark.parametrize("flag", [4, 32, 1024, 2048, 32768])
@pytest.mark.parametrize("align", ["NEAR", "CENTER", "FAR"])
def test_a_flag_changes_nothing_for_text_it_does_not_concern(psd, flag, align):
    """No trailing spaces, no overhanging ink, no missing glyph, no control character: the flag draws the
    text as the default does (exact alignment always: the layout adds no padding for it to take away)."""
    how = psd.StringAlignment[align]
    plain = paint(psd, "Hello, World", psd.RectangleF(*RECT), fmt_of(psd, alignment=how))
    assert (paint(psd, "Hello, World", psd.RectangleF(*RECT), fmt_of(psd, flag, alignment=how)) == plain).all()


@pytest.mark.parametrize("align, rtl, moves", [
    ("NEAR", False, 0), ("CENTER", False, -0.5), ("FAR", False, -1),
    ("NEAR", True, 0), ("CENTER", True, 0.5), ("FAR", True, 1),   # reading right to left the spaces stand left
])
def test_trailing_spaces_count_in_a_lines_width_only_when_measured(psd, align, rtl, moves):
    spaces = left(paint(psd, "   |", (10, 10)) > 0) - left(paint(psd, "|", (10, 10)) > 0)
    assert spaces > 10
    base = 1 if rtl else 0
    how = psd.StringAlignment[align]
    box = psd.RectangleF(*RECT)
    bare = paint(psd, "abc", box, fmt_of(psd, base or None, alignment=how))
    for trailing in ("   ", " \u200b  "):                                    # a hidden control among them
        assert (paint(psd, "abc" + trailing, box, fmt_of(psd, base or None, alignment=how)) == bare).all()
    measured = paint(psd, "abc   ", box, fmt_of(psd, base | 2048, alignment=how))
    assert abs(left(measured > 0) - (left(bare > 0) + moves * spaces)) <= 1
    assert abs(measured.sum() - bare.sum()) < bare.sum() * 0.05        # the same glyphs, moved


@pytest.mark.parametrize("text, italic, align, rtl, edge", [
    ("J", True, "NEAR", False, "left"),     # the slanted J's tail reaches before its origin
    ("f", True, "FAR", False, "right"),     # the slanted f's hook reaches beyond its advance
    ("f", True, "NEAR", True, "right"),     # near is the right edge reading right to left
    ("j", False, "NEAR", False, "left"),
])
def test_ink_that_would_overhang_the_rectangle_is_moved_inside_unless_fit_black_box(psd, text, italic, align, rtl,
                                                                                   edge):
    style = psd.FontStyle.ITALIC if italic else None
    x, y, w, h = RECT
    box = psd.RectangleF(x, y, w, h)
    base = 16384 | (1 if rtl else 0)                                     # not clipped: the ink shows where it is
    how = psd.StringAlignment[align]
    inside = paint(psd, text, box, fmt_of(psd, base, alignment=how), size=70, style=style)
    over = paint(psd, text, box, fmt_of(psd, base | 4, alignment=how), size=70, style=style)
    x0, _, x1, _ = extent(inside > 0)
    ox0, _, ox1, _ = extent(over > 0)
    if edge == "left":
        assert abs(x0 - x) <= 1 and ox0 < x - 1
    else:
        assert abs(x1 - (x + w)) <= 1 and ox1 > x + w + 1
    assert abs((ox1 - ox0) - (x1 - x0)) <= 1      # the same glyph, moved (by a fraction of a pixel: one more or less)
    if align == "NEAR" and not rtl:
        assert (over == paint(psd, text, (x, y), size=70, style=style)).all()   # where a point puts it
    clipped = paint(psd, text, box, fmt_of(psd, 1 if rtl else None, alignment=how), size=70, style=style)
    assert (clipped == inside).all()                                     # the clip cuts nothing of it


def installed_with(char):
    """The families fontconfig lists as having `char`, or None where fc-list is not installed."""
    import shutil
    import subprocess
    if shutil.which("fc-list") is None:
        return None
    out = subprocess.run(["fc-list", f":charset={ord(char):x}", "family"], capture_output=True, text=True).stdout
    return {name for line in out.splitlines() for name in line.split(",")}


def test_a_character_the_font_lacks_is_drawn_from_a_font_that_has_it_unless_fallback_is_off(psd):
    families = installed_with(APL)
    if families is not None and "DejaVu Sans Mono" not in families:
        pytest.skip("DejaVu Sans Mono is not installed: no font to take the test character from")
    if families is not None and families != {"DejaVu Sans Mono"}:
        pytest.skip(f"other fonts have the test character too ({sorted(families)}): which one is ranked first "
                    "is this machine's choice")
    at = (10, 10)
    missing = paint(psd, NOWHERE, at, size=30)
    assert (missing > 0).sum() > 50                                      # the font's missing-glyph box
    assert (paint(psd, APL, at, size=30) == paint(psd, APL, at, size=30, family="DejaVu Sans Mono")).all()
    assert (paint(psd, APL, at, fmt_of(psd, 1024), size=30) == missing).all()
    assert not (paint(psd, APL, at, size=30) == missing).all()
    assert (paint(psd, NOWHERE, at, fmt_of(psd, 1024), size=30) == missing).all()   # no font has it: the box
    mixed, alone = paint(psd, "a" + APL, at, size=30), paint(psd, "a", at, size=30)
    a_end = columns(alone).max() + 1
    assert (mixed[:, :a_end - 1] == alone[:, :a_end - 1]).all() and mixed[:, a_end + 2:].any()


@pytest.mark.parametrize("control", CONTROLS, ids=[f"U+{ord(c):04X}" for c in CONTROLS])
def test_format_controls_take_no_room_unless_they_are_displayed(psd, control):
    at = (10, 10)
    plain = paint(psd, "ab", at, size=30)
    assert (paint(psd, f"a{control}b", at, size=30) == plain).all()
    shown = paint(psd, f"a{control}b", at, fmt_of(psd, 32), size=30)
    alone = paint(psd, "a", at, size=30)
    a_end = columns(alone).max() + 1
    assert (shown[:, :a_end - 1] == alone[:, :a_end - 1]).all()        # the a stays where it was
    assert extent(shown > 0)[2] > extent(plain > 0)[2] + 5              # the b moves on past the mark's glyph
    if control != "\u00ad":                                              # the font's own glyph has no ink
        assert (shown == paint(psd, f"a{NOWHERE}b", at, size=30)).all()
    else:                                                                # a soft hyphen shows as a hyphen
        assert shown[:, a_end:].sum() > paint(psd, "b", at, size=30).sum()


def test_a_joined_pair_keeps_no_room_for_the_letter_it_replaced_when_controls_are_displayed(psd):
    lam_alef = "\u0644\u0627"
    at = psd.RectangleF(*RECT)
    assert (paint(psd, lam_alef, at, fmt_of(psd, 32), size=30) == paint(psd, lam_alef, at, size=30)).all()


ORDERED = """if True:
    import json
    import brimle.psd as psd
    from brimle.psd.fileformats.psd import PsdImage
    def mapped():
        return any("libfribidi" in line for line in open("/proc/self/maps"))
    g = psd.Graphics(PsdImage(64, 32))
    font, brush = psd.Font("DejaVu Sans", 10), psd.brushes.SolidBrush(psd.Color.black)
    g.draw_string("plain", font, brush, 0, 0)
    steps = [mapped()]
    g.draw_string("\u05d0\u05d1", font, brush, 0, 0)
    print(json.dumps(steps + [mapped()]))
"""


def test_fribidi_loads_with_the_first_text_that_needs_ordering(tmp_path):
    from conftest import package_run
    proc = package_run(["-c", ORDERED], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip().splitlines()[-1] == "[false, true]"


# ---- shaping -----------------------------------------------------------------------------------------------

def fc_match(family):
    """The font file and index fontconfig matches for a family, or None where fc-match is not installed."""
    import shutil
    import subprocess
    if shutil.which("fc-match") is None:
        return None
    out = subprocess.run(["fc-match", "-f", "%{file}\n%{index}", family], capture_output=True, text=True).stdout.split("\n")
    return {"file": out[0], "index": int(out[1] or 0)}


def drawn_glyphs(family, size, glyphs, at):
    """The alpha of glyphs (index, x, y) laid from the baseline's start `at`, drawn by cairo's own fonts."""
    import cairo
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    ctx = cairo.Context(surface)
    ctx.set_font_face(cairo.ToyFontFace(family))
    ctx.set_font_size(size)
    ascent = ctx.font_extents()[0]
    ctx.glyph_path([cairo.Glyph(g, at[0] + x, at[1] + ascent + y) for g, x, y in glyphs])
    ctx.fill()
    surface.flush()
    return numpy.frombuffer(surface.get_data(), numpy.uint8).reshape(H, surface.get_stride() // 4, 4)[:, :W, 3]


@pytest.mark.parametrize("case, family, text, runs", [
    ("Arabic joined and marked", "DejaVu Sans", "\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627",
     [("\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627", "rtl")]),
    ("Hebrew with digits", "DejaVu Sans", "\u05e9\u05dc\u05d5\u05dd 123 \u05e2\u05d5\u05dc\u05dd",
     [(" \u05e2\u05d5\u05dc\u05dd", "rtl"), ("123", "ltr"), ("\u05e9\u05dc\u05d5\u05dd ", "rtl")]),
    ("Devanagari conjuncts", "Noto Sans Devanagari", "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f",
     [("\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f", "ltr")]),
    ("Latin kerned and ligated", "DejaVu Serif", "AVAVA office", [("AVAVA office", "ltr")]),
])
def test_drawn_text_is_shaped_as_hb_shape_shapes_it(psd, case, family, text, runs):
    """The glyphs hb-shape gives the runs, laid one after another in the order they are drawn and drawn by
    cairo at their positions, are what draw_string paints (the same glyphs, order and advances)."""
    import shutil
    from test_text_drawn import hb_shape
    font = fc_match(family)
    if shutil.which("hb-shape") is None or font is None or family.replace(" ", "") not in font["file"]:
        pytest.skip(f"hb-shape or {family} is not installed")
    size, at = 30, (10, 20)
    upem = 2048 if "DejaVu" in family else 1000
    glyphs, x = [], 0.0
    for part, direction in runs:
        for g in hb_shape(font, part, direction):
            glyphs.append((g["g"], (x + g["dx"]) * size / upem, -g["dy"] * size / upem))
            x += g["ax"]
    ours, theirs = paint(psd, text, at, size=size, family=family), drawn_glyphs(family, size, glyphs, at)
    assert (theirs > 64).sum() > 200
    assert extent(ours > 64) == extent(theirs > 64)
    assert numpy.abs(ours - theirs.astype(numpy.int64)).mean() < 1.0   # coverage within a level on average


@pytest.mark.parametrize("align, edge", [("FAR", 300), ("CENTER", 160)])
def test_a_kerned_line_is_aligned_by_its_shaped_width(psd, align, edge):
    """The width the layout aligns by is the one drawn: kerned pairs draw "AVAVAV" narrower than its letters'
    own advances, and the line still ends at the far edge (or centres) as Pillow's own layout measures it."""
    from PIL import ImageFont
    font = fc_match("DejaVu Sans")
    if font is None or "DejaVuSans.ttf" not in font["file"]:
        pytest.skip("DejaVu Sans is not installed")
    pillow = ImageFont.truetype(font["file"], 30)
    kerned = pillow.getlength("AVAVAV")
    unkerned = sum(pillow.getlength(c) for c in "AVAVAV")
    assert unkerned - kerned > 5                            # the pairs are kerned
    x0, _, x1, _ = extent(paint(psd, "AVAVAV", psd.RectangleF(20, 10, 280, 40),
                                fmt_of(psd, alignment=getattr(psd.StringAlignment, align)), size=30) > 0)
    assert abs((x1 - x0) - kerned) <= 3                     # as wide as Pillow lays it, kerned
    assert abs((x1 if align == "FAR" else (x0 + x1) / 2) - edge) <= 2
