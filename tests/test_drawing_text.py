"""Text on the drawing surface: a larger font paints taller and a longer string wider, lines wrap in a layout
rectangle and stay inside it, the string format aligns them, the style underlines, the rendering hint picks
aliased or smooth glyphs, a family that is not installed falls back, and fonts too large are refused."""

import numpy
import pytest

W, H = 240, 120


@pytest.fixture
def doc(psd):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(W, H)


def alpha(psd, img):
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    return (numpy.fromiter(px, numpy.int64, W * H).reshape(H, W) >> 24) & 0xFF


def extent(mask):
    ys, xs = numpy.nonzero(mask)
    return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1


def drawn(psd, text, size=16, where=(5, 5), fmt=None, style=None, family="DejaVu Sans", hint=None):
    from brimle.psd.fileformats.psd import PsdImage
    img = PsdImage(W, H)
    g = psd.Graphics(img)
    if hint is not None:
        g.text_rendering_hint = hint
    font = psd.Font(family, size) if style is None else psd.Font(family, size, style)
    brush = psd.brushes.SolidBrush(psd.Color.black)
    if isinstance(where, tuple):
        g.draw_string(text, font, brush, *where) if fmt is None else g.draw_string(text, font, brush, *where, fmt)
    else:
        g.draw_string(text, font, brush, where) if fmt is None else g.draw_string(text, font, brush, where, fmt)
    return alpha(psd, img)


def test_a_larger_font_paints_taller_and_a_longer_string_wider(psd):
    small, large, longer = drawn(psd, "Hxg", 10), drawn(psd, "Hxg", 20), drawn(psd, "Hxg Hxg", 10)
    hs, hl = extent(small > 0)[3] - extent(small > 0)[1], extent(large > 0)[3] - extent(large > 0)[1]
    assert 1.7 < hl / hs < 2.3
    assert extent(longer > 0)[2] - 5 > 2 * (extent(small > 0)[2] - 5)
    assert abs(extent(small > 0)[0] - 5) <= 2 and abs(extent(small > 0)[1] - 5) <= 4   # from the point given


def test_lines_wrap_inside_the_layout_rectangle(psd):
    box = psd.RectangleF(10, 10, 80, 100)
    text = "the quick brown fox jumps over the lazy dog"
    wrapped = drawn(psd, text, 12, box)
    x0, y0, x1, y1 = extent(wrapped > 0)
    assert x0 >= 10 and x1 <= 90 and y1 - y0 > 40          # several lines, none beyond the box
    one = psd.StringFormat(psd.StringFormatFlags(psd.StringFormatFlags.NO_WRAP | psd.StringFormatFlags.NO_CLIP))
    assert extent(drawn(psd, text, 12, box, one) > 0)[2] > 90   # a single line runs beyond it


@pytest.mark.parametrize("align, where", [("NEAR", 0), ("CENTER", 1), ("FAR", 2)])
def test_the_string_format_aligns_the_lines(psd, align, where):
    fmt = psd.StringFormat()
    fmt.alignment = fmt.line_alignment = getattr(psd.StringAlignment, align)
    x0, y0, x1, y1 = extent(drawn(psd, "Mid", 14, psd.RectangleF(20, 10, 200, 100), fmt) > 0)
    centre = ((x0 + x1) / 2, (y0 + y1) / 2)
    expected = [(20 + (x1 - x0) / 2, 10 + (y1 - y0) / 2), (120, 60), (220 - (x1 - x0) / 2, 110 - (y1 - y0) / 2)][where]
    assert abs(centre[0] - expected[0]) < 6 and abs(centre[1] - expected[1]) < 8


def test_underline_and_rendering_hints(psd):
    plain, under = drawn(psd, "ace", 16), drawn(psd, "ace", 16, style=psd.FontStyle.UNDERLINE)
    assert (under > 0).sum() > (plain > 0).sum() + 20
    sharp = drawn(psd, "ace", 16, hint=psd.TextRenderingHint.SINGLE_BIT_PER_PIXEL)
    assert set(numpy.unique(sharp)) == {0, 255} and len(numpy.unique(plain)) > 2


def test_a_family_not_installed_falls_back(psd):
    assert (drawn(psd, "Fallback", 14, family="No Such Family 123") > 0).sum() > 50


@pytest.mark.parametrize("size, unit", [(1e6, None), (2e6, "PIXEL")])
def test_fonts_too_large_are_refused(psd, doc, size, unit):
    font = psd.Font("DejaVu Sans", size) if unit is None else psd.Font("DejaVu Sans", size, getattr(psd.GraphicsUnit, unit))
    with pytest.raises(RuntimeError, match="ArgumentException.*DejaVu Sans"):
        psd.Graphics(doc).draw_string("x", font, psd.brushes.SolidBrush(psd.Color.black), 0, 0)
    assert alpha(psd, doc).sum() == 0


def test_a_zero_size_font_and_missing_arguments_are_refused(psd, doc):
    with pytest.raises(RuntimeError, match="ArgumentException"):
        psd.Font("DejaVu Sans", 0)
    g = psd.Graphics(doc)
    with pytest.raises(RuntimeError, match="Parameter 'font'"):
        g.draw_string("x", None, psd.brushes.SolidBrush(psd.Color.black), 0, 0)
    g.draw_string("", psd.Font("DejaVu Sans", 10), psd.brushes.SolidBrush(psd.Color.black), 0, 0)
    assert alpha(psd, doc).sum() == 0


def test_glyphs_drawn_from_kept_masks_are_the_same_at_every_size_place_and_thread(psd):
    """Text drawn again after other sizes, styles and hints (which its glyphs' masks are kept apart by) gives the
    same pixels; moved by whole pixels, the same pixels moved; drawn on several threads at once, each thread's
    pixels those drawn alone."""
    import threading
    first = drawn(psd, "Hxg fi", 16, (5.3, 7.6))
    for size, style, hint in [(12, None, None), (16, psd.FontStyle.BOLD, None),
                              (16, None, psd.TextRenderingHint.SINGLE_BIT_PER_PIXEL), (16.5, None, None)]:
        other = drawn(psd, "Hxg fi", size, (5.3, 7.6), style=style, hint=hint)
        assert not (other == first).all()
    assert (drawn(psd, "Hxg fi", 16, (5.3, 7.6)) == first).all()
    moved = drawn(psd, "Hxg fi", 16, (5.3 + 7, 7.6 + 3))
    assert (moved[3:, 7:] == first[:-3, :-7]).all()
    results = [None] * 6

    def run(k):
        results[k] = drawn(psd, "Hxg fi", 16 if k % 2 else 12, (5.3, 7.6))
    threads = [threading.Thread(target=run, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    small = drawn(psd, "Hxg fi", 12, (5.3, 7.6))
    assert all((r == (first if k % 2 else small)).all() for k, r in enumerate(results))
