"""The brushes as the drawing surface paints them: linear gradients run from their start colour to their end
colour along their axis (angles, blends, interpolation colours, gamma correction, wrap modes), path gradients
from their centre colour to their surround colours, hatch patterns and textures repeat, and a brush's own
transform moves what it paints."""

import io

import numpy
import pytest
from PIL import Image

W, H = 64, 48


@pytest.fixture
def b(psd):
    import brimle.psd.brushes
    return brimle.psd.brushes


def painted(psd, brush, transform=None):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    if transform:
        transform(g)
    g.fill_rectangle(brush, 0, 0, W, H)
    px = doc.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    v = numpy.fromiter(px, numpy.int64, W * H).reshape(H, W) & 0xFFFFFFFF
    return numpy.stack([(v >> s) & 0xFF for s in (16, 8, 0, 24)], axis=-1)   # r, g, b, a


def red_to_blue(psd, b, angle=0.0):
    return b.LinearGradientBrush(psd.RectangleF(0, 0, W, H), psd.Color.red, psd.Color.blue, angle)


def test_a_linear_gradient_runs_from_its_start_to_its_end(psd, b):
    px = painted(psd, b.LinearGradientBrush(psd.PointF(0, 0), psd.PointF(W, 0), psd.Color.red, psd.Color.blue))
    red, blue = px[10, :, 0], px[10, :, 2]
    assert red[0] > 245 and blue[0] < 10 and red[-1] < 10 and blue[-1] > 245
    assert (numpy.diff(red.astype(int)) <= 0).all() and (numpy.diff(blue.astype(int)) >= 0).all()
    assert (px[:, 20] == px[0, 20]).all()            # the same down each column


def test_a_gradient_angle_turns_its_axis(psd, b):
    px = painted(psd, red_to_blue(psd, b, 90.0))    # downwards
    assert px[0, 30, 0] > 240 and px[-1, 30, 2] > 240 and (px[20, :] == px[20, 0]).all()


def test_blend_interpolation_colours_and_gamma(psd, b):
    brush = red_to_blue(psd, b)
    brush.set_blend_triangular_shape(0.5)            # end colour at the middle, start colour at both ends
    px = painted(psd, brush)
    assert px[5, 0, 0] > 240 and px[5, W // 2, 2] > 240 and px[5, W - 1, 0] > 200
    brush = red_to_blue(psd, b)
    blend = psd.ColorBlend(3)
    blend.colors = [psd.Color.red, psd.Color.lime, psd.Color.blue]
    blend.positions = [0.0, 0.5, 1.0]
    brush.interpolation_colors = blend
    assert painted(psd, brush)[5, W // 2, 1] > 240
    plain, gamma = red_to_blue(psd, b), red_to_blue(psd, b)
    gamma.gamma_correction = True
    assert painted(psd, gamma)[5, W // 2, 0] > painted(psd, plain)[5, W // 2, 0] + 30   # brighter mid-tones


@pytest.mark.parametrize("wrap, again", [("TILE", "repeat"), ("TILE_FLIP_X", "mirror"), ("CLAMP", "hold")])
def test_gradient_wrap_modes_beyond_the_axis(psd, b, wrap, again):
    brush = b.LinearGradientBrush(psd.PointF(0, 0), psd.PointF(W / 2, 0), psd.Color.red, psd.Color.blue)
    brush.wrap_mode = getattr(psd.WrapMode, wrap)
    row = painted(psd, brush)[5, :, 2].astype(int)
    first, second = row[:W // 2], row[W // 2:]
    if again == "repeat":
        assert abs(second - first).max() <= 16
    elif again == "mirror":
        assert abs(second - first[::-1]).max() <= 16
    else:
        assert second.min() > 240


def test_a_path_gradient_goes_from_its_centre_to_its_surround(psd, b):
    brush = b.PathGradientBrush([psd.PointF(0, 0), psd.PointF(W, 0), psd.PointF(W, H), psd.PointF(0, H)])
    brush.center_color = psd.Color.red
    brush.surround_colors = [psd.Color.blue]
    px = painted(psd, brush)
    assert px[H // 2, W // 2, 0] > 230 and px[1, 1, 2] > 230 and px[H // 2, 2, 2] > px[H // 2, W // 4, 2]
    brush.focus_scales = psd.PointF(0.5, 0.5)        # the centre colour fills the inner half
    assert painted(psd, brush)[H // 2, W // 2 + W // 5, 0] > 240


@pytest.mark.parametrize("style", ["HORIZONTAL", "FORWARD_DIAGONAL", "CROSS", "PERCENT25", "WEAVE", "SPHERE",
                                   "LARGE_CHECKER_BOARD", "SOLID_DIAMOND"])
def test_hatch_patterns_repeat_every_eight_pixels(psd, b, style):
    brush = b.HatchBrush()
    brush.hatch_style = getattr(psd.HatchStyle, style)
    brush.foreground_color, brush.background_color = psd.Color.black, psd.Color.white
    px = painted(psd, brush)[..., 0]
    assert set(numpy.unique(px)) == {0, 255}
    assert (px[:, 8:] == px[:, :-8]).all() and (px[8:, :] == px[:-8, :]).all()


def test_every_hatch_style_paints_both_colours_or_one(psd, b):
    seen = set()
    for style in psd.HatchStyle:
        brush = b.HatchBrush()
        brush.hatch_style = style
        cell = painted(psd, brush)[:8, :8, 0]
        seen.add(cell.tobytes())
        assert 0 < (cell == 0).sum() < 64, style
    assert len(seen) == 53


def test_a_texture_repeats_and_its_transform_moves_it(psd, b, tmp_path):
    path = tmp_path / "t.png"
    tile = Image.new("RGBA", (5, 4), (0, 0, 255, 255))
    tile.putpixel((0, 0), (255, 0, 0, 255))
    tile.save(path)
    image = psd.Image.load(str(path))
    px = painted(psd, b.TextureBrush(image))
    reds = numpy.argwhere(px[..., 0] == 255)
    assert {(y % 4, x % 5) for y, x in reds} == {(0, 0)} and len(reds) == (H // 4) * ((W + 4) // 5)
    moved = b.TextureBrush(image)
    moved.translate_transform(2, 1)
    assert painted(psd, moved)[1, 2, 0] == 255 and painted(psd, moved)[0, 0, 0] == 0
    flipped = b.TextureBrush(image, psd.WrapMode.TILE_FLIP_X)
    assert painted(psd, flipped)[0, 9, 0] == 255     # the second tile mirrored: its red pixel at its right end


def test_a_pen_paints_with_its_brush(psd, b):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    pen = psd.Pen(red_to_blue(psd, b), 4)
    psd.Graphics(doc).draw_line(pen, 0, 20, W - 1, 20)
    row = [doc.get_argb_32_pixel(x, 20) & 0xFFFFFFFF for x in (1, W - 2)]
    assert (row[0] >> 16) & 0xFF > 240 and row[1] & 0xFF > 240
