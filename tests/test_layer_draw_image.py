"""Layer.draw_image: an image drawn over a layer's pixels at a place of the layer, normal blending, clipped to
the layer, which keeps its bounds; the save writes it, and psd-tools reads it back."""

import numpy
import pytest

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")


def layer_pixels(psd, layer):
    pixels = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    argb = numpy.fromiter(pixels, numpy.int64, layer.width * layer.height).reshape(layer.height, layer.width) & 0xFFFFFFFF
    return numpy.stack([(argb >> s) & 255 for s in (16, 8, 0, 24)], axis=-1).astype(numpy.uint8)  # RGBA


def document(fmt, tmp_path):
    """A document of one 10 x 8 layer at (3, 2), opaque grey."""
    doc = fmt.PsdImage(20, 12)
    Image.new("RGBA", (10, 8), (100, 100, 100, 255)).save(tmp_path / "grey.png")
    with open(tmp_path / "grey.png", "rb") as f:
        layer = fmt.layers.Layer(f)
    doc.add_layer(layer)
    layer.left, layer.top = 3, 2
    return doc, doc.layers[-1]


def image(psd, tmp_path, colour, size=(4, 3)):
    Image.new("RGBA", size, colour).save(tmp_path / "drawn.png")
    return psd.RasterImage._cast_to(psd.Image.load(str(tmp_path / "drawn.png"))).value


@pytest.mark.parametrize("place, colour, expected", [
    ((2, 1), (255, 0, 0, 255), (255, 0, 0)),
    ((8, 6), (0, 0, 255, 255), (0, 0, 255)),        # runs past the layer's far corner: clipped
    ((-2, -1), (0, 255, 0, 255), (0, 255, 0)),      # starts before it
    ((2, 1), (255, 255, 255, 128), (178, 178, 178)),  # half transparent over grey
])
def test_an_image_is_drawn_over_the_layer_where_it_falls(psd, fmt, tmp_path, place, colour, expected):
    doc, layer = document(fmt, tmp_path)
    layer.draw_image(psd.Point(*place), image(psd, tmp_path, colour))
    assert (layer.left, layer.top, layer.width, layer.height) == (3, 2, 10, 8)
    inside = numpy.zeros((8, 10), bool)
    x, y = place
    inside[max(0, y):max(0, y + 3), max(0, x):max(0, x + 4)] = True
    pixels = layer_pixels(psd, layer)
    assert (abs(pixels[inside][:, :3].astype(int) - expected) <= 1).all()
    assert (pixels[~inside] == [100, 100, 100, 255]).all()
    doc.save(str(tmp_path / "out.psd"))
    (their,) = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    assert their.bbox == (3, 2, 13, 10)
    assert (numpy.asarray(their.topil().convert("RGBA")) == pixels).all()


def test_a_layer_drawn_onto_itself_draws_its_pixels_as_they_were(psd, fmt, tmp_path):
    doc, layer = document(fmt, tmp_path)
    layer.draw_image(psd.Point(0, 0), image(psd, tmp_path, (255, 0, 0, 255), (1, 8)))
    layer.draw_image(psd.Point(1, 0), layer)
    pixels = layer_pixels(psd, layer)
    assert (pixels[:, :2, 0] == 255).all() and (pixels[:, 2:, 0] == 100).all()


def test_no_image_is_refused(psd, fmt, tmp_path):
    doc, layer = document(fmt, tmp_path)
    before = layer_pixels(psd, layer)
    with pytest.raises(RuntimeError, match="ArgumentNullException.*image"):
        layer.draw_image(psd.Point(0, 0), None)
    assert (layer_pixels(psd, layer) == before).all()
