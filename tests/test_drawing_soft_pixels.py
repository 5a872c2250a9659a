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


def covered(psd, draw):
    """Where the drawing gives a clear image of the canvas's size any alpha."""
    from brimle.psd.fileformats.psd import PsdImage
    clear = PsdImage(W, H)
    draw(psd, psd.Graphics(clear), clear)
    argb = numpy.fromiter(clear.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), numpy.int64, W * H) & 0xFFFFFFFF
    return (argb.reshape(H, W) >> 24) > 0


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
