"""Drawing on an 8-bit layer leaves every pixel it does not reach as it was: a low alpha keeps its colour
exactly (its premultiplied value would hold a few levels of it), and a clear pixel the colour beneath it; a
clear to a soft colour gives that colour. Read back with psd-tools' raw channels."""

import numpy
import pytest

import deep_documents as dd

psd_tools = pytest.importorskip("psd_tools")

W, H = 40, 30


def soft_layer(tmp_path, top=0, left=0, w=W, h=H):
    """A document with one layer of random colour under alphas 0 to 40 (colour kept under alpha 0 too)."""
    rng = numpy.random.default_rng(7)
    colour = rng.integers(0, 256, (h, w, 3), dtype=numpy.uint8)
    alpha = rng.integers(0, 41, (h, w), dtype=numpy.uint8)
    path = tmp_path / "soft.psd"
    path.write_bytes(dd.document(W, H, dd.NAMES["rgb"], 8, [dd.planes_layer("soft", top, left, colour, alpha)]))
    return path, colour, alpha


def saved_layer(doc, tmp_path):
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    layer = list(image)[0]
    got, alpha = dd.raw_layer(image, layer, 3)
    return got, alpha, (layer.top, layer.left)


def coverage_of(psd, draw):
    """The alpha (0..1) the drawing gives a clear image of the canvas's size."""
    from brimle.psd.fileformats.psd import PsdImage
    clear = PsdImage(W, H)
    draw(psd, psd.Graphics(clear), clear)
    argb = numpy.fromiter(clear.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), numpy.int64, W * H) & 0xFFFFFFFF
    return (argb.reshape(H, W) >> 24) / 255.0


def covered(psd, draw):
    """Where the drawing gives a clear image of the canvas's size any alpha."""
    return coverage_of(psd, draw) > 0


def line(aa, a=(3, 4), b=(30, 12)):
    def draw(psd, g, doc):
        if aa:
            g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        g.draw_line(psd.Pen(psd.Color.from_argb(255, 20, 200, 90), 1.5), a[0], a[1], b[0], b[1])
    return draw


def ellipse(psd, g, doc):
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    g.fill_ellipse(psd.brushes.SolidBrush(psd.Color.from_argb(200, 250, 10, 10)), 6.3, 5.1, 9.5, 7.2)


def polygon(psd, g, doc):
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    pts = [psd.PointF(2, 20), psd.PointF(12, 26), psd.PointF(5, 28)]
    g.fill_polygon(psd.brushes.SolidBrush(psd.Color.from_argb(255, 0, 0, 255)), pts)


def twice(psd, g, doc):
    """Two drawings with a read between: the second brings up only its own rows."""
    line(True)(psd, g, doc)
    doc.get_argb_32_pixel(0, 0)
    line(False, (20, 25), (38, 28))(psd, g, doc)


CASES = {"aliased line": line(False), "anti-aliased line": line(True), "ellipse": ellipse,
         "polygon": polygon, "two drawings, read between": twice}


@pytest.mark.parametrize("draw", CASES.values(), ids=CASES.keys())
def test_pixels_the_drawing_does_not_reach_keep_their_samples(psd, tmp_path, draw):
    from brimle.psd.fileformats.psd import PsdImage
    path, colour, alpha = soft_layer(tmp_path)
    doc = PsdImage(str(path))
    draw(psd, psd.Graphics(doc), doc)
    away = ~covered(psd, draw)
    assert away.sum() > W * H // 2 and (~away).sum() > 10
    # what a read reports before the save, and what the save writes
    layer = doc.layers[0]
    px = numpy.array(list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))), numpy.int64).reshape(H, W) & 0xFFFFFFFF
    shown = (alpha > 0) & away
    reported = numpy.stack([px >> 16 & 255, px >> 8 & 255, px & 255], -1)
    assert (reported[shown] == colour[shown]).all() and (px[away] >> 24 == alpha[away]).all()
    got, got_alpha, _ = saved_layer(doc, tmp_path)
    assert (got[away] == colour[away]).all() and (got_alpha[away] == alpha[away]).all()
    assert (got_alpha[~away] > alpha[~away]).any()  # the drawing is there


def test_a_layer_grown_by_a_drawing_keeps_its_own_pixels(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    path, colour, alpha = soft_layer(tmp_path, top=8, left=10, w=20, h=14)
    doc = PsdImage(str(path))
    draw = line(True, (1, 1), (6, 3))  # outside the layer's bounds
    draw(psd, psd.Graphics(doc), doc)
    got, got_alpha, (top, left) = saved_layer(doc, tmp_path)
    assert (top, left) == (0, 0) and got.shape[:2] == (H, W)
    assert (got[8:22, 10:30] == colour).all() and (got_alpha[8:22, 10:30] == alpha).all()


@pytest.mark.parametrize("argb", [(3, 200, 100, 50), (128, 7, 250, 1), (0, 0, 0, 0)])
def test_a_clear_gives_its_colour_exactly(psd, tmp_path, argb):
    from brimle.psd.fileformats.psd import PsdImage
    path, _, _ = soft_layer(tmp_path)
    doc = PsdImage(str(path))
    psd.Graphics(doc).clear(psd.Color.from_argb(*argb))
    got, got_alpha, _ = saved_layer(doc, tmp_path)
    assert (got_alpha == argb[0]).all() and (got == argb[1:]).all()


def test_an_image_loaded_from_a_soft_png_keeps_what_the_drawing_does_not_reach(psd, tmp_path):
    import io

    from PIL import Image
    rng = numpy.random.default_rng(2)
    rgba = numpy.dstack([rng.integers(0, 256, (H, W, 3)), rng.integers(0, 20, (H, W))]).astype(numpy.uint8)
    Image.fromarray(rgba, "RGBA").save(tmp_path / "soft.png")
    image = psd.Image.load(str(tmp_path / "soft.png"))
    line(True, (1, 1), (10, 3))(psd, psd.Graphics(image), image)
    out = io.BytesIO()
    image.save(out, psd.imageoptions.PngOptions())
    got = numpy.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA"))
    visible = rgba[..., 3] > 0  # PNG keeps no colour under alpha 0
    assert numpy.array_equal(got[10:][visible[10:]], rgba[10:][visible[10:]])
    assert not numpy.array_equal(got[:10], rgba[:10])


# ---- pixels drawn on: the coverage mix with the straight pixel beneath ----

def clipped(psd, g, doc):
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    g.clip = psd.Region(psd.RectangleF(0.5, 0, 19.25, H))
    g.fill_ellipse(psd.brushes.SolidBrush(psd.Color.from_argb(255, 250, 10, 10)), 6.3, 5.1, 29.5, 17.2)


def pen_ellipse(psd, g, doc):
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    g.draw_ellipse(psd.Pen(psd.Color.from_argb(160, 30, 90, 250), 2.5), 4.3, 3.6, 30.5, 20.2)


MIXED = {"line": (line(True), (20, 200, 90)), "ellipse": (ellipse, (250, 10, 10)),
         "polygon": (polygon, (0, 0, 255)), "clipped": (clipped, (250, 10, 10)),
         "pen": (pen_ellipse, (30, 90, 250))}


@pytest.mark.parametrize("draw, rgb", MIXED.values(), ids=MIXED.keys())
def test_a_pixel_drawn_on_is_the_coverage_mix_with_the_pixel_beneath(psd, tmp_path, draw, rgb):
    """Over alphas from 0 to 40, where a premultiplied 8-bit pixel holds a few levels of colour: the drawn
    colour by its coverage (the alpha it gives a clear image) over the straight pixel beneath."""
    from brimle.psd.fileformats.psd import PsdImage
    path, colour, alpha = soft_layer(tmp_path)
    doc = PsdImage(str(path))
    draw(psd, psd.Graphics(doc), doc)
    got, got_alpha, _ = saved_layer(doc, tmp_path)
    w = coverage_of(psd, draw)[..., None]
    beneath = alpha[..., None] / 255.0
    out = w + beneath * (1 - w)
    want = (numpy.array(rgb, float) * w + colour * beneath * (1 - w)) / numpy.maximum(out, 1e-9)
    drawn = (w[..., 0] > 0) & (got_alpha > 0)
    assert drawn.sum() > 20 and (w[..., 0] < 1).sum() > 20
    assert numpy.abs(got_alpha - out[..., 0] * 255).max() <= 0.5
    assert numpy.abs(got[drawn] - want[drawn]).max() <= 0.5


@pytest.mark.parametrize("on", ["document", "new layer"])
def test_a_drawing_on_clear_pixels_keeps_its_colour_at_every_coverage(psd, on):
    """The edge pixels are the colour, their alpha its coverage (premultiplied, alpha 3 would keep 4 levels)."""
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    target = doc if on == "document" else doc.add_regular_layer()
    pen_ellipse(psd, psd.Graphics(doc), doc)
    argb = numpy.fromiter(target.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), numpy.int64, W * H) & 0xFFFFFFFF
    soft = (argb >> 24 > 0) & (argb >> 24 < 160)
    assert soft.sum() > 20 and ((argb[soft] & 0xFFFFFF) == 0x1E5AFA).all()


def test_where_a_drawing_grows_a_layer_its_edge_keeps_the_colour(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    path, colour, alpha = soft_layer(tmp_path, top=8, left=10, w=20, h=14)
    doc = PsdImage(str(path))
    pen_ellipse(psd, psd.Graphics(doc), doc)
    got, got_alpha, (top, left) = saved_layer(doc, tmp_path)
    assert (top, left) == (0, 0)
    grown = numpy.ones((H, W), bool)
    grown[8:22, 10:30] = False
    edge = grown & (got_alpha > 0) & (got_alpha < 160)
    assert edge.sum() > 20 and (got[edge] == (30, 90, 250)).all()


def srgb_light(v):
    c = v / 255.0
    return numpy.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def srgb_stored(light):
    light = numpy.clip(light, 0, 1)
    return numpy.where(light <= 0.0031308, light * 12.92, 1.055 * light ** (1 / 2.4) - 0.055) * 255


def test_a_drawing_in_linear_light_mixes_with_the_straight_pixel_beneath(psd, tmp_path):
    """Gamma-corrected compositing over soft pixels: the colour and the straight pixel beneath blended as light."""
    from brimle.psd.fileformats.psd import PsdImage
    path, colour, alpha = soft_layer(tmp_path)
    doc = PsdImage(str(path))
    g = psd.Graphics(doc)
    g.compositing_quality = psd.CompositingQuality.GAMMA_CORRECTED
    polygon(psd, g, doc)  # an outline, which cairo covers alike in either compositing
    got, got_alpha, _ = saved_layer(doc, tmp_path)
    w = coverage_of(psd, polygon)[..., None]
    beneath = alpha[..., None] / 255.0
    out = w + beneath * (1 - w)
    light = (srgb_light(numpy.array([0, 0, 255], float)) * w + srgb_light(colour) * beneath * (1 - w)) / numpy.maximum(out, 1e-9)
    drawn = (w[..., 0] > 0) & (got_alpha > 0)
    assert drawn.sum() > 20
    assert numpy.abs(got_alpha - out[..., 0] * 255).max() <= 0.5
    assert numpy.abs(got[drawn] - srgb_stored(light)[drawn]).max() <= 1


# ---- a surface whose soft pixels are all of one colour ----

def one_colour_drawings(psd, g, image, checks):
    """Lines (thin, across two pixels, wider than three), ellipses and a soft line in one colour, crossing each
    other and drawn twice with a read between; then a line of another colour over them, the first colour
    again, and a polygon."""
    import math
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    # a colour a low alpha's premultiplied value holds few levels of
    blue, soft_blue = psd.Color.from_argb(255, 20, 140, 210), psd.Color.from_argb(90, 20, 140, 210)
    for _ in range(2):
        for k, width in enumerate([1.0, 2.3, 4.5, 1.0, 1.7]):
            for j in range(9):
                t = j * 0.7 + k * 0.31
                x, y = 48 + 30 * math.cos(t), 40 + 30 * math.sin(t)
                g.draw_line(psd.Pen(blue, width), x, y, 96 - x + j * 0.37, 80 - y + k * 0.53)
        g.fill_ellipse(psd.brushes.SolidBrush(blue), 10.3, 12.6, 21.5, 17.2)
        g.fill_ellipse(psd.brushes.SolidBrush(soft_blue), 50.2, 30.1, 33.3, 27.9)
        g.draw_line(psd.Pen(soft_blue, 1.3), 3.2, 70.6, 92.7, 8.1)
        image.load_argb_32_pixels(psd.Rectangle(1, 1, 2, 2))
    checks.append(argb_of(psd, image))
    g.draw_line(psd.Pen(psd.Color.from_argb(255, 220, 30, 10), 1.4), 4.1, 5.3, 90.2, 75.4)
    g.draw_line(psd.Pen(blue, 1.0), 90.6, 3.3, 6.2, 77.9)
    g.fill_polygon(psd.brushes.SolidBrush(blue), [psd.PointF(60, 60), psd.PointF(94, 70), psd.PointF(70, 79)])


def argb_of(psd, image):
    px = numpy.array(list(image.load_argb_32_pixels(psd.Rectangle(0, 0, image.width, image.height))), numpy.int64)
    return (px & 0xFFFFFFFF).reshape(image.height, image.width)


@pytest.mark.parametrize("start", ["clear", "soft pixels of the colour", "soft pixels of two colours"])
def test_drawings_in_one_colour_give_what_they_give_where_every_straight_value_is_kept(psd, tmp_path, start):
    """On a clear document, whose soft pixels are then all of the drawing's colour, the same drawings give the
    same pixels as on one that also holds a clear pixel with another colour under it (in a corner they do not
    reach), whose straight values are all kept from the start: both read back and in the PNG export."""
    import io

    from PIL import Image

    from brimle.psd.fileformats.psd import PsdImage
    sides = {}
    for name, corner in [("clear", 0), ("green under a clear pixel", 200 << 8)]:
        doc = PsdImage(96, 80)
        if start != "clear":  # a band of the drawing's colour under alphas 1 to 250, which the drawings cross
            two = start == "soft pixels of two colours"  # every fifth pixel of another colour
            band = [(1 + (x * 7 + y * 3) % 250) << 24 | (0x30A040 if two and x % 5 == 0 else 20 << 16 | 140 << 8 | 210)
                    for y in range(6) for x in range(96)]
            doc.save_argb_32_pixels(psd.Rectangle(0, 37, 96, 6), [v - (v >> 31 << 32) for v in band])
        if corner:
            doc.save_argb_32_pixels(psd.Rectangle(0, 0, 1, 1), [corner])
        checks = []
        one_colour_drawings(psd, psd.Graphics(doc), doc, checks)
        out = io.BytesIO()
        doc.save(out, psd.imageoptions.PngOptions())
        sides[name] = checks[0], argb_of(psd, doc), numpy.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA"))
    (blue, clear, png), (blue_too, other, other_png) = sides["clear"], sides["green under a clear pixel"]
    assert other[0, 0] == 200 << 8
    for a, b in [(blue, blue_too), (clear, other), (png, other_png)]:
        a, b = a.copy(), b.copy()
        a[0, 0] = b[0, 0] = 0
        assert numpy.array_equal(a, b)
    # in one colour, every soft pixel is that colour exactly; the other colour is there after
    soft = (blue >> 24 > 0) & (blue >> 24 < 255)
    if start == "soft pixels of two colours":
        soft[37:43] = False  # the other colour's pixels the drawings miss
    assert soft.sum() > 500 and ((blue[soft] & 0xFFFFFF) == 20 << 16 | 140 << 8 | 210).all()
    assert (((clear >> 16) & 0xFF) > 100).sum() > 50
