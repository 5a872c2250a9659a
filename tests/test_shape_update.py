"""ShapeLayer.update: the layer's pixels drawn anew from its path and fill as the document holds them, over its
bounds, by the compositor that draws shapes from their settings; read back with psd-tools after a save."""

import os

import numpy
import pytest

from psd_corpus import CORPUS, REFERENCE

psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]


def rgba(psd, layer):
    pixels = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    argb = numpy.fromiter(pixels, numpy.int64, layer.width * layer.height).reshape(layer.height, layer.width) & 0xFFFFFFFF
    return numpy.stack([(argb >> s) & 255 for s in (16, 8, 0, 24)], axis=-1).astype(float)


def premultiplied(a):
    return a[..., :3] * a[..., 3:] / 255.0


def shapes(fmt, doc):
    return [fmt.layers.ShapeLayer._cast_to(l).value for l in doc.layers if fmt.layers.ShapeLayer._is_assignable(l)]


# Solid-colour shapes: rectangles, rounded rectangles, ellipses, polygons, lines and custom shapes.
@pytest.mark.parametrize("name, layers", [("hidden-layer.psd", ["Shape 1", "Shape 2"]),
                                          ("vector-mask2.psd", ["Rectangle 1", "Rounded Rectangle 1", "Ellipse 1",
                                                                "Polygon 1", "Line 1", "Shape 1"])])
def test_a_shape_drawn_anew_is_the_shape_its_file_holds(psd, fmt, tmp_path, name, layers):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    for layer in (l for l in shapes(fmt, doc) if l.name in layers):
        before, bounds = rgba(psd, layer), (layer.left, layer.top, layer.right, layer.bottom)
        layer.save_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height), [0] * (layer.width * layer.height))
        layer.update()
        after = rgba(psd, layer)
        assert (layer.left, layer.top, layer.right, layer.bottom) == bounds
        assert abs(premultiplied(before) - premultiplied(after)).mean() < 4, layer.name
        assert abs(before[..., 3] - after[..., 3]).mean() < 5, layer.name
    doc.save(str(tmp_path / "out.psd"))
    theirs = {l.name: l for l in psd_tools.PSDImage.open(str(tmp_path / "out.psd")).descendants()}
    mine = {l.name: l for l in shapes(fmt, doc)}
    for name in layers:
        assert (numpy.asarray(theirs[name].topil().convert("RGBA"), float) == rgba(psd, mine[name])).all()


def test_a_shape_outside_a_document_is_refused(psd, fmt):
    layer = fmt.layers.ShapeLayer.create_instance()
    with pytest.raises(RuntimeError, match="InvalidOperationException.*cannot be drawn anew: it is in no document"):
        layer.update()
