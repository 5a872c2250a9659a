"""How a drawing is laid over what is there: in the stored values, or in linear light when the surface's
compositing quality is GAMMA_CORRECTED or HIGH_QUALITY, whatever member paints (general outlines, the solid fast paths of
ellipses and lines, regions, images) and through the clip."""

import numpy
import pytest
from PIL import Image

W, H = 32, 24


def light(v):
    c = v / 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def stored(v):
    c = v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return round(min(max(c, 0), 1) * 255)


def over(src, alpha, dst, linear):
    """The channel of a source of that alpha laid over an opaque destination channel."""
    a = alpha / 255
    if linear:
        return stored(light(src) * a + light(dst) * (1 - a))
    return src * a + dst * (1 - a)


def rgba(psd, img):
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, img.width, img.height))
    v = numpy.fromiter(px, numpy.int64, img.width * img.height).reshape(img.height, img.width) & 0xFFFFFFFF
    return numpy.stack([(v >> s) & 0xFF for s in (16, 8, 0, 24)], axis=-1)


def half_red_image(psd, tmp_path):
    Image.new("RGBA", (6, 6), (255, 0, 0, 128)).save(tmp_path / "h.png")
    return psd.Image.load(str(tmp_path / "h.png"))


# Each paints half-transparent red over the blue surface, covering pixel (10, 10) wholly.
MEMBERS = {
    "fill_rectangle": lambda psd, g, red, tmp: g.fill_rectangle(psd.SolidBrush(red), 5, 5, 12, 12),
    "fill_ellipse": lambda psd, g, red, tmp: g.fill_ellipse(psd.SolidBrush(red), 2, 2, 17, 17),
    "draw_line": lambda psd, g, red, tmp: g.draw_line(psd.Pen(red, 3), 2, 10, 20, 10),
    "fill_region": lambda psd, g, red, tmp: g.fill_region(psd.SolidBrush(red), psd.Region(psd.Rectangle(8, 8, 5, 5))),
    "draw_image": lambda psd, g, red, tmp: g.draw_image(half_red_image(psd, tmp), 8, 8),
}


@pytest.fixture
def brushes(psd):
    import brimle.psd.brushes
    return brimle.psd.brushes


@pytest.mark.parametrize("quality, linear", [("DEFAULT", False), ("HIGH_SPEED", False), ("HIGH_QUALITY", True),
                                             ("ASSUME_LINEAR", False), ("GAMMA_CORRECTED", True)])
@pytest.mark.parametrize("member", sorted(MEMBERS))
def test_a_half_transparent_colour_is_blended_in_stored_values_or_in_linear_light(psd, brushes, tmp_path, member,
                                                                                   quality, linear):
    from brimle.psd.fileformats.psd import PsdImage
    psd.SolidBrush = brushes.SolidBrush
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    g.clear(psd.Color.from_argb(255, 0, 0, 255))
    g.compositing_quality = getattr(psd.CompositingQuality, quality)
    MEMBERS[member](psd, g, psd.Color.from_argb(128, 255, 0, 0), tmp_path)
    r, gr, b, a = (int(v) for v in rgba(psd, doc)[10, 10])
    assert a == 255 and gr == 0
    assert abs(r - over(255, 128, 0, linear)) <= 1 and abs(b - over(0, 128, 255, linear)) <= 1
    assert (rgba(psd, doc)[0, W - 1] == [0, 0, 255, 255]).all()    # untouched beyond the drawing


def test_linear_light_keeps_opaque_colours_and_the_clip_and_lays_over_transparent_pixels_as_given(psd, brushes):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    g.compositing_quality = psd.CompositingQuality.GAMMA_CORRECTED
    g.fill_rectangle(brushes.SolidBrush(psd.Color.from_argb(128, 200, 100, 50)), 0, 0, W, H // 2)
    top = rgba(psd, doc)[: H // 2]
    assert abs(top - [200, 100, 50, 128]).max() <= 1                # nothing beneath: the colour as given
    g.clip = psd.Region(psd.Rectangle(0, 0, W // 2, H))
    g.fill_rectangle(brushes.SolidBrush(psd.Color.from_argb(255, 10, 20, 30)), 0, 0, W, H)
    px = rgba(psd, doc)
    assert (px[:, : W // 2] == [10, 20, 30, 255]).all()              # opaque: exactly its colour
    assert (px[: H // 2, W // 2:] == top[:, W // 2:]).all() and (px[H // 2:, W // 2:, 3] == 0).all()


def test_a_gamma_corrected_anti_aliased_edge_is_lighter_than_a_stored_one(psd, brushes):
    """White over black: the edge pixels of a smooth ellipse cover part of a pixel, and in linear light that
    share of the light shows brighter."""
    from brimle.psd.fileformats.psd import PsdImage
    edges = {}
    for quality in ("DEFAULT", "GAMMA_CORRECTED"):
        doc = PsdImage(W, H)
        g = psd.Graphics(doc)
        g.clear(psd.Color.black)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        g.compositing_quality = getattr(psd.CompositingQuality, quality)
        g.fill_ellipse(brushes.SolidBrush(psd.Color.white), 3.3, 2.7, 20.4, 17.9)
        edges[quality] = rgba(psd, doc)[..., 0].astype(int)
    plain, gamma = edges["DEFAULT"], edges["GAMMA_CORRECTED"]
    partial = (plain > 20) & (plain < 235)
    assert partial.sum() > 20 and (gamma[partial] > plain[partial] + 10).all()
    assert (gamma[plain == 255] == 255).all() and (plain == 255).sum() > 200
