"""Drawing members called one after the other: a line or ellipse drawn again with the same pen or brush reuses
what the last one worked out, and must still follow every change made between the calls; pixels read back
between drawings (only what was drawn since is brought up to date) are those of one read at the end."""

import gc
import io
import math

import numpy
import pytest
from PIL import Image

W, H = 120, 100


def argb(img):
    from brimle.psd import Rectangle
    px = img.load_argb_32_pixels(Rectangle(0, 0, img.width, img.height))
    return numpy.fromiter(px, numpy.int64, img.width * img.height).reshape(img.height, img.width) & 0xFFFFFFFF


def make_and_keep(img):
    """The image makes its pixels from the drawing surface and keeps them, as a save does (a pixel read takes
    its pixel off the surface alone)."""
    img.save(io.BytesIO())


def blank(w=W, h=H):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(w, h)


def steps(p):
    """Drawings in turn on one Graphics: repeated lines and ellipses (anti-aliased, aliased, half transparent,
    reaching over the edges), a cairo-painted rectangle, a pixel written, a clear."""
    blue, ghost = p.Pen(p.Color.blue, 1.0), p.Pen(p.Color.from_argb(120, 0, 160, 40), 2.5)
    red = p.brushes.SolidBrush(p.Color.from_argb(200, 255, 0, 0))
    out = []
    for k in range(6):
        a = k * 1.1
        out.append(lambda g, img, a=a: g.draw_line(blue, 60 + 70 * math.cos(a), 50 + 70 * math.sin(a), 60.3, 49.6))
    out.append(lambda g, img: setattr(g, "smoothing_mode", p.SmoothingMode.NONE))
    out += [lambda g, img, k=k: g.draw_line(ghost, 3 + 9 * k, -5, 30 + 9 * k, 105) for k in range(4)]
    out += [lambda g, img, k=k: g.fill_ellipse(red, 10 + 17 * k, 60.4, 15.5, 30) for k in range(3)]
    out.append(lambda g, img: setattr(g, "smoothing_mode", p.SmoothingMode.ANTI_ALIAS))
    out += [lambda g, img, k=k: g.fill_ellipse(red, 80.2 + 10 * k, 5.3, 30, 22.1) for k in range(3)]
    out.append(lambda g, img: g.draw_rectangle(ghost, 20, 20, 40, 30))
    out += [lambda g, img, k=k: g.draw_line(blue, 0, 97.5 - k, 119, 2 + k) for k in range(3)]
    out.append(lambda g, img: img.set_argb_32_pixel(5, 5, 0x7F102030))
    out += [lambda g, img, k=k: g.draw_line(ghost, 2, 3 + k, 9, 7 + k) for k in range(2)]
    out.append(lambda g, img: g.clear(p.Color.from_argb(40, 10, 20, 30)))
    out += [lambda g, img, k=k: g.draw_line(blue, 110, 4 + 30 * k, 10, 90 - 20 * k) for k in range(3)]
    return out


def test_pixels_read_between_drawings_are_those_read_once_at_the_end(psd):
    every, once = blank(), blank()
    g_every, g_once = psd.Graphics(every), psd.Graphics(once)
    g_every.smoothing_mode = g_once.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    seen = []
    for k, step in enumerate(steps(psd)):
        step(g_every, every)
        if k % 3:
            make_and_keep(every)            # the next read brings them up to date
        seen.append(argb(every))            # otherwise read from the drawing surface itself
        for x, y in ((0, 0), (5, 5), (60, 50), (61, 49), (30, 97), (119, 99)):   # edges, covered, partly covered
            assert every.get_argb_32_pixel(x, y) & 0xFFFFFFFF == seen[-1][y, x]
            assert every.get_pixel(x, y).to_argb() & 0xFFFFFFFF == seen[-1][y, x]
        step(g_once, once)
    final = argb(once)
    assert (seen[-1] == final).all()
    assert (seen[5] != seen[0]).any() and (seen[-1] != seen[-4]).any()   # the reads saw each stage
    assert every.get_argb_32_pixel(5, 5) == once.get_argb_32_pixel(5, 5)



def test_a_surface_with_rows_apart_draws_as_one_with_rows_together(psd):
    """A surface 256 pixels wide keeps its rows further apart than its width (lines down it would crowd a few
    cache sets otherwise): after each drawing, its pixels read off the surface, and at the end those made and
    kept, are those of a surface a pixel wider, whose rows lie together."""
    reads = []
    for img in (blank(256, H), blank(257, H)):
        g = psd.Graphics(img)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        seen = []
        for step in steps(psd):
            step(g, img)
            seen.append(argb(img)[:, :256])
        make_and_keep(img)
        reads.append(seen + [argb(img)[:, :256]])
    assert all((a == b).all() for a, b in zip(*reads))
    assert (reads[0][-1] == reads[0][-2]).all() and reads[0][5].any()

def _alone(p, setup, line):
    img = blank()
    g = p.Graphics(img)
    g.smoothing_mode = p.SmoothingMode.ANTI_ALIAS
    pen = p.Pen(p.Color.blue, 1.0)
    pen = setup(p, g, pen) or pen
    line(g, pen)
    return argb(img)


def _new_pen(p, g, pen):
    del pen
    gc.collect()
    return p.Pen(p.Color.red, 3.0)


CHANGES = [
    ("pen brush", lambda p, g, pen: setattr(pen, "brush", p.brushes.SolidBrush(p.Color.green))),
    ("pen width", lambda p, g, pen: setattr(pen, "width", 4.0)),
    ("pen dashes", lambda p, g, pen: setattr(pen, "dash_style", p.DashStyle.DASH)),
    ("smoothing", lambda p, g, pen: setattr(g, "smoothing_mode", p.SmoothingMode.NONE)),
    ("translation", lambda p, g, pen: g.translate_transform(7.5, 3)),
    ("clip", lambda p, g, pen: setattr(g, "clip", p.Region(p.RectangleF(0, 0, 80, 100)))),
    ("another pen in place of a freed one", _new_pen),
]


@pytest.mark.parametrize("change", [c[1] for c in CHANGES], ids=[c[0] for c in CHANGES])
def test_a_line_drawn_again_follows_what_changed_between_the_calls(psd, change):
    img = blank()
    g = psd.Graphics(img)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    pen = psd.Pen(psd.Color.blue, 1.0)
    for k in range(3):                                   # drawn again and again with nothing between
        g.draw_line(pen, 5, 5 + k, 60, 20 + k)
    pen = change(psd, g, pen) or pen
    second = lambda g, pen: g.draw_line(pen, 10, 95, 110, 45)
    second(g, pen)
    got = argb(img)[40:, :]
    want = _alone(psd, change, second)[40:, :]          # the second line on its own, the change made first
    assert (want >> 24).any() and (got == want).all()


def test_a_line_drawn_again_beyond_a_layer_grows_it(psd):
    from brimle.psd.fileformats.psd.layers import Layer
    buf = io.BytesIO()
    Image.new("RGBA", (20, 10), (0, 0, 255, 255)).save(buf, "PNG")
    doc = blank()
    layer = Layer(io.BytesIO(buf.getvalue()))
    layer.left, layer.top = 30, 40
    doc.add_layer(layer)
    g = psd.Graphics(layer)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    pen = psd.Pen(psd.Color.red, 1.0)
    g.draw_line(pen, 32, 42, 45, 47)
    g.draw_line(pen, 33, 41, 46, 46)                   # inside again: the layer keeps its bounds
    assert (layer.left, layer.top, layer.width, layer.height) == (30, 40, 20, 10)
    g.draw_line(pen, 2, 3, 90, 80)                     # beyond: it grows to the canvas
    assert (layer.left, layer.top, layer.width, layer.height) == (0, 0, W, H)
    px = argb(layer)
    assert px[3, 2] >> 24 and (px[45, 35] >> 24) == 255   # the new line, and the layer's own pixels kept


def test_pixels_made_and_kept_read_as_those_read_from_the_surface(psd):
    """Every alpha, and channels from 0 to it: the pixels read straight off the drawing surface and those the
    image makes and keeps from it (converted four at a time) are the same."""
    img = blank(256, 256)
    g = psd.Graphics(img)
    for a in range(256):
        c = psd.Color.from_argb
        brush = psd.brushes.LinearGradientBrush(psd.PointF(0, 0), psd.PointF(256, 0), c(a, 0, 90, 255), c(a, 255, 7, 0))
        g.fill_rectangle(brush, 0, a, 256, 1)
    surface = argb(img)
    make_and_keep(img)
    kept = argb(img)
    assert len({int(v) >> 24 for v in kept.ravel()}) == 256
    assert (kept == surface).all()


@pytest.mark.parametrize("side", [700, 1500])   # made by the calling thread alone, and on several (over 8 MiB)
def test_pixels_made_on_a_large_surface_read_as_those_read_from_it(psd, side):
    """Lines all over a large surface, its pixels made once midway (the second time only the bands drawn
    since are brought up): those made and kept read as those read straight off the surface."""
    img = blank(side, side)
    g = psd.Graphics(img)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    pens = [psd.Pen(psd.Color.from_argb(255, 30, 200, 90), 1.0), psd.Pen(psd.Color.from_argb(90, 200, 30, 250), 2.5)]
    for k in range(400):
        x, y = (k * 0.618 % 1) * side, (k * 0.755 % 1) * side
        g.draw_line(pens[k % 2], x, y, x + 150 * math.cos(k), y + 150 * math.sin(k))
        if k == 200:
            make_and_keep(img)
    surface = argb(img)
    make_and_keep(img)
    kept = argb(img)
    assert len({int(v) >> 24 for v in kept.ravel()}) > 100   # clear, opaque and partly covered pixels
    assert (kept == surface).all()


def _ellipse_path(p, x, y):
    f = p.Figure()
    f.add_shape(p.shapes.EllipseShape(p.RectangleF(x, y, 30.5, 20.25)))
    return p.GraphicsPath([f], p.FillMode.ALTERNATE)


# Fills of outlines drawn again with the same brush (their painting kept from the last), each as (the first
# fills, up top; the fill after the change, lower down).
FILLS = [
    ("rectangle", lambda p, g, b, k: g.fill_rectangle(b, 5.5 + 30 * k, 3.25, 20.3, 15.6),
     lambda p, g, b: g.fill_rectangle(b, 20.4, 50.3, 60.2, 30.7)),
    ("pie", lambda p, g, b, k: g.fill_pie(b, 5.5 + 30 * k, 3.25, 20.0, 20.0, 30.0, 250.0),
     lambda p, g, b: g.fill_pie(b, 20.4, 45.3, 50.0, 40.0, 10.0, 300.0)),
    ("closed curve", lambda p, g, b, k: g.fill_closed_curve(b, [p.PointF(5 + 30 * k, 3), p.PointF(25 + 30 * k, 8), p.PointF(12 + 30 * k, 20)]),
     lambda p, g, b: g.fill_closed_curve(b, [p.PointF(20, 45), p.PointF(90, 60), p.PointF(40, 95), p.PointF(15, 70)])),
    ("path", lambda p, g, b, k: g.fill_path(b, _ellipse_path(p, 5 + 30 * k, 2.5)),
     lambda p, g, b: g.fill_path(b, _ellipse_path(p, 30.3, 55.6))),
    ("turned ellipse", lambda p, g, b, k: (k == 0 and g.rotate_transform(10.0), g.fill_ellipse(b, 8 + 30 * k, 0.5, 20.0, 10.0)),
     lambda p, g, b: g.fill_ellipse(b, 40.3, 45.6, 40.0, 20.0)),
]
FILL_CHANGES = [
    ("brush colour", lambda p, g, b, img: setattr(b, "color", p.Color.from_argb(255, 0, 160, 40))),
    ("smoothing", lambda p, g, b, img: setattr(g, "smoothing_mode", p.SmoothingMode.NONE)),
    ("translation", lambda p, g, b, img: g.translate_transform(7.5, 3)),
    ("turn", lambda p, g, b, img: g.rotate_transform(-5.0)),
    ("clip", lambda p, g, b, img: setattr(g, "clip", p.Region(p.RectangleF(0, 0, 60, 100)))),
    ("pixels written", lambda p, g, b, img: [img.set_argb_32_pixel(x, 60, 0x7F102030) for x in range(20, 90)]),
    ("compositing in linear light", lambda p, g, b, img: setattr(g, "compositing_quality", p.CompositingQuality.GAMMA_CORRECTED)),
]


@pytest.mark.parametrize("change", [c[1] for c in FILL_CHANGES], ids=[c[0] for c in FILL_CHANGES])
@pytest.mark.parametrize("first, second", [f[1:] for f in FILLS], ids=[f[0] for f in FILLS])
def test_a_fill_drawn_again_follows_what_changed_between_the_calls(psd, first, second, change):
    def drawn(repeats):
        img = blank()
        g = psd.Graphics(img)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        brush = psd.brushes.SolidBrush(psd.Color.from_argb(200, 255, 0, 0))
        if repeats:
            for k in range(3):                        # drawn again and again with nothing between
                first(psd, g, brush, k)
        else:  # the first fill's settings alone, with another brush (nothing kept for this one), none of its pixels
            first(psd, g, psd.brushes.SolidBrush(psd.Color.blue), 0)
            g.clear(psd.Color.from_argb(0, 0, 0, 0))
        change(psd, g, brush, img)
        second(psd, g, brush)
        return argb(img)[40:, :]
    got, want = drawn(True), drawn(False)
    assert (want >> 24).any() and (got == want).all()
