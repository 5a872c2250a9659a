"""A linear gradient drawn on a layer kept at depth takes its colours at that depth: over a wide rectangle its
samples follow a float model of the gradient within two levels and, unlike the 8-bit drawing widened, almost
none of them lie on the 8-bit grid; read back with psd-tools' raw channels."""

import os

import numpy
import pytest

import deep_documents as dd

psd_tools = pytest.importorskip("psd_tools")

W, H = 640, 4
START, END = (255, 230, 20, 90), (255, 10, 120, 250)


def srgb_light(c):
    return numpy.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def drawn_gradient(psd, tmp_path, doc, layer, width, start, end, wrap):
    """A horizontal gradient from `start` at a quarter of `width` to `end` at three quarters filled over the
    document, saved: the colour samples (height x width x colours) of layer `layer` as floats."""
    from brimle.psd.brushes import LinearGradientBrush
    brush = LinearGradientBrush(psd.PointF(width / 4, 0), psd.PointF(3 * width / 4, 0), psd.Color.from_argb(*start),
                                psd.Color.from_argb(*end))
    if wrap is not None:
        brush.wrap_mode = getattr(psd.WrapMode, wrap)
    doc.active_layer = doc.layers[layer]
    psd.Graphics(doc).fill_rectangle(brush, 0, 0, width, doc.height)
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    colours = dd.colours_of(image.color_mode.name.lower() if image.color_mode.name != "GRAYSCALE" else "gray")
    got, alpha = dd.raw_layer(image, list(image)[layer], colours)
    assert (alpha == alpha.max()).all()
    return got.astype(numpy.float64)


def model(width, start, end, wrap, colours):
    """The gradient's colour (0..1, straight sRGB) at each column's centre: position 0 at a quarter of the
    width, 1 at three quarters."""
    t = (numpy.arange(width) + 0.5 - width / 4) / (width / 2)
    if wrap in (None, "TILE"):  # tiled unless told
        t = t - numpy.floor(t)
    elif wrap == "TILE_FLIP_X":
        t = numpy.abs(t - 2 * numpy.floor(t / 2))
        t = numpy.where(t > 1, 2 - t, t)
    t = numpy.clip(t, 0, 1)[:, None]
    a, b = numpy.array(start[1:]) / 255.0, numpy.array(end[1:]) / 255.0
    return (a + (b - a) * t)[None, :, :colours]


def check(got, want, depth, grid_share=True):
    """Within two levels of the model (at 32 bits, a tenth of an 8-bit level after encoding: the 8-bit drawing
    strays up to half of one), and of the samples the model has off the 8-bit grid, few drawn on it."""
    if depth == 32:
        encode = numpy.where(got <= 0.0031308, got * 12.92, 1.055 * numpy.abs(got) ** (1 / 2.4) - 0.055)
        assert numpy.abs(encode - want).max() * 255 <= 0.1
        grid = srgb_light(numpy.arange(256) / 255.0)
        on_grid = numpy.abs(got[..., None] - grid).min(axis=-1) < 1e-7
        modelled = numpy.abs(srgb_light(want)[..., None] - grid).min(axis=-1) < 1e-7
    else:
        assert numpy.abs(got - want * 65535).max() <= 2
        on_grid, modelled = got % 257 == 0, numpy.round(want * 65535) % 257 == 0
    off = ~modelled
    assert off.mean() > 0.3
    if grid_share:
        assert (on_grid & off).sum() <= 0.01 * off.sum()
    else:
        assert not (on_grid & off).all()


@pytest.mark.parametrize("mode, depth, start, end, wrap", [
    ("rgb", 16, START, END, None),
    ("rgb", 16, START, END, "TILE_FLIP_X"),
    ("rgb", 32, START, END, None),
    ("gray", 16, (255, 20, 20, 20), (255, 235, 235, 235), "CLAMP"),
], ids=["rgb16", "rgb16 flipped", "rgb32", "gray16 clamped"])
def test_a_gradient_takes_its_colours_at_the_layers_depth(psd, tmp_path, mode, depth, start, end, wrap):
    from brimle.psd.fileformats.psd import PsdImage
    colours = dd.colours_of(mode)
    background = numpy.stack([dd.full_depth((H, W), depth, k) for k in range(colours)], axis=2)
    path = tmp_path / "deep.psd"
    path.write_bytes(dd.document(W, H, dd.NAMES[mode], depth, [dd.planes_layer("picture", 0, 0, background)]))
    got = drawn_gradient(psd, tmp_path, PsdImage(str(path)), 0, W, start, end, wrap)
    check(got, model(W, start, end, wrap, colours), depth)


def test_a_corpus_document_at_32_bits_takes_the_gradient_at_depth(psd, tmp_path):
    """The corpus's five-pixel 32-bit document, drawn on its full second layer: too few pixels for a share."""
    from psd_corpus import CORPUS, REFERENCE
    from brimle.psd.fileformats.psd import PsdImage
    if not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    doc = PsdImage(os.path.join(CORPUS, "32bit5x5.psd"))
    end = (255, 11, 121, 251)  # off the 8-bit grid where the model is of the corpus's few columns
    got = drawn_gradient(psd, tmp_path, doc, 1, 5, START, end, "CLAMP")
    check(got, model(5, START, end, "CLAMP", 3), 32, grid_share=False)
