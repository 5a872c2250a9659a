"""Images drawn on the drawing surface: at their own size, scaled into a rectangle (nearest or smooth), a part
of them, onto a parallelogram, clipped, and through the image attributes (colour matrices with their gray
handling, thresholds, gammas, colour keys, remap tables, no-op); an image drawn onto itself, and refusals."""

import numpy
import pytest
from PIL import Image

W, H = 40, 30


@pytest.fixture
def source(psd, tmp_path):
    """A 4 x 3 image: red, green, blue and gray columns, a white top left pixel."""
    img = Image.new("RGBA", (4, 3))
    for x, c in enumerate([(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (128, 128, 128, 255)]):
        for y in range(3):
            img.putpixel((x, y), c)
    img.putpixel((0, 0), (255, 255, 255, 255))
    img.save(tmp_path / "s.png")
    return psd.RasterImage._cast_to(psd.Image.load(str(tmp_path / "s.png"))).value


@pytest.fixture
def target(psd):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(W, H)


def rgba(psd, img):
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, img.width, img.height))
    v = numpy.fromiter(px, numpy.int64, img.width * img.height).reshape(img.height, img.width) & 0xFFFFFFFF
    return numpy.stack([(v >> s) & 0xFF for s in (16, 8, 0, 24)], axis=-1)


def test_an_image_at_a_point_is_copied_pixel_for_pixel(psd, source, target):
    psd.Graphics(target).draw_image(source, 5, 7)
    out, src = rgba(psd, target), rgba(psd, source)
    assert (out[7:10, 5:9] == src).all() and out[..., 3].sum() == 255 * 12


def test_a_scaled_image_fills_its_rectangle(psd, source, target):
    g = psd.Graphics(target)
    g.interpolation_mode = psd.InterpolationMode.NEAREST_NEIGHBOR
    g.draw_image(source, psd.Rectangle(0, 0, 8, 6))
    out = rgba(psd, target)
    assert (out[:6, :8] == numpy.repeat(numpy.repeat(rgba(psd, source), 2, 0), 2, 1)).all() and out[6:, :, 3].sum() == 0
    smooth = psd.Graphics(target)
    smooth.interpolation_mode = psd.InterpolationMode.HIGH_QUALITY_BILINEAR
    smooth.draw_image(source, psd.RectangleF(10, 0, 16, 12))
    mid = rgba(psd, target)[6, 10:26]
    assert len({tuple(p) for p in mid}) > 4            # blends between the columns


def test_a_part_of_an_image_and_a_parallelogram(psd, source, target):
    g = psd.Graphics(target)
    g.draw_image(source, psd.Rectangle(2, 0, 2, 3), psd.Rectangle(0, 0, 2, 3), psd.GraphicsUnit.PIXEL)  # source, then where
    out = rgba(psd, target)
    assert tuple(out[1, 0]) == (0, 0, 255, 255) and tuple(out[1, 1]) == (128, 128, 128, 255) and out[:, 2:, 3].sum() == 0
    # a quarter turn clockwise: the top edge runs down from (20, 10), the left edge leftwards
    g.draw_image(source, [psd.Point(20, 10), psd.Point(20, 14), psd.Point(17, 10)])
    out = rgba(psd, target)
    assert tuple(out[10, 19]) == (255, 255, 255, 255) and tuple(out[13, 19]) == (128, 128, 128, 255)
    assert tuple(out[10, 17]) == (255, 0, 0, 255)


def test_unscaled_and_clipped(psd, source, target):
    psd.Graphics(target).draw_image_unscaled_and_clipped(source, psd.Rectangle(1, 1, 2, 2))
    out = rgba(psd, target)
    assert out[..., 3].sum() == 255 * 4 and tuple(out[1, 1]) == (255, 255, 255, 255)


def matrix(psd, rows):
    return psd.ColorMatrix([[float(v) for v in row] for row in rows])


SWAP = [[0, 0, 1, 0, 0], [0, 1, 0, 0, 0], [1, 0, 0, 0, 0], [0, 0, 0, 1, 0], [0, 0, 0, 0, 1]]
HALF_ALPHA = [[1, 0, 0, 0, 0], [0, 1, 0, 0, 0], [0, 0, 1, 0, 0], [0, 0, 0, 0.5, 0], [0, 0, 0, 0, 1]]


@pytest.mark.parametrize("name, setup, check", [
    ("swap red and blue", lambda p, a: a.set_color_matrix(matrix(p, SWAP)),
     lambda o: tuple(o[1, 0]) == (0, 0, 255, 255) and tuple(o[1, 2]) == (255, 0, 0, 255)),
    ("half alpha", lambda p, a: a.set_color_matrix(matrix(p, HALF_ALPHA)), lambda o: 126 <= o[1, 0, 3] <= 129),
    ("grays skipped", lambda p, a: a.set_color_matrix(matrix(p, [[0] * 5] * 3 + [[0, 0, 0, 1, 0], [0, 0, 0, 0, 1]]),
                                                     p.ColorMatrixFlag.SKIP_GRAYS),
     lambda o: tuple(o[1, 3]) == (128, 128, 128, 255) and tuple(o[1, 0]) == (0, 0, 0, 255)),
    ("threshold", lambda p, a: a.set_threshold(0.6), lambda o: tuple(o[1, 3]) == (0, 0, 0, 255)),
    ("gamma", lambda p, a: a.set_gamma(2.0), lambda o: 60 <= o[1, 3, 0] <= 68),
    ("colour key", lambda p, a: a.set_color_key(p.Color.from_argb(255, 0, 200, 0), p.Color.from_argb(255, 10, 255, 10)),
     lambda o: o[1, 1, 3] == 0 and o[1, 0, 3] == 255),
    ("remap", lambda p, a: a.set_remap_table([remap(p)]), lambda o: tuple(o[1, 2]) == (255, 255, 0, 255)),
    ("no-op", lambda p, a: (a.set_gamma(3.0), a.set_no_op()), lambda o: tuple(o[1, 3]) == (128, 128, 128, 255)),
    ("brush type only", lambda p, a: a.set_gamma(3.0, p.ColorAdjustType.BRUSH), lambda o: tuple(o[1, 3]) == (128, 128, 128, 255)),
], ids=lambda v: v if isinstance(v, str) else "")
def test_image_attributes(psd, source, target, name, setup, check):
    attributes = psd.ImageAttributes()
    setup(psd, attributes)
    psd.Graphics(target).draw_image(source, psd.Rectangle(0, 0, 4, 3), psd.GraphicsUnit.PIXEL, attributes)
    assert check(rgba(psd, target))


def remap(psd):
    m = psd.ColorMap()
    m.old_color, m.new_color = psd.Color.from_argb(255, 0, 0, 255), psd.Color.from_argb(255, 255, 255, 0)
    return m


def test_an_image_drawn_onto_itself_moves_without_smearing(psd, source):
    before = rgba(psd, source)
    psd.Graphics(source).draw_image(source, 1, 0)
    after = rgba(psd, source)
    assert (after[:, 1:] == before[:, :3]).all() and (after[:, 0] == before[:, 0]).all()


def test_refusals(psd, source, target):
    g = psd.Graphics(target)
    with pytest.raises(RuntimeError, match="ArgumentException.*three points"):
        g.draw_image(source, [psd.Point(0, 0), psd.Point(1, 1)])
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        g.draw_image(None, 0, 0)
    with pytest.raises(RuntimeError, match="ArgumentException"):
        psd.ImageAttributes().set_gamma(-1.0)
    with pytest.raises(RuntimeError, match="NotImplementedException"):
        psd.ImageAttributes().set_output_channel_color_profile("/etc/passwd")
    g.draw_image(source, psd.RectangleF(float("nan"), 0, 10, 10))   # nothing drawn
    assert rgba(psd, target)[..., 3].sum() == 0
