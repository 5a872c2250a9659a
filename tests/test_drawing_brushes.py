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


def square_gradient(psd, b, centre, surround):
    brush = b.PathGradientBrush([psd.PointF(0, 0), psd.PointF(W, 0), psd.PointF(W, H), psd.PointF(0, H)])
    brush.center_color, brush.surround_colors = centre, [surround]
    return brush


def blend_of(psd, factors, positions):
    blend = psd.Blend()
    blend.factors, blend.positions = factors, positions
    return blend


def colour_blend(psd, colours, positions):
    blend = psd.ColorBlend()
    blend.colors, blend.positions = colours, positions
    return blend


def ray(px):
    """The colours along the ray from the centre (W/2, H/2) to the right edge, with the position of each pixel's
    centre: 0 at the edge, 1 at the centre."""
    xs = numpy.arange(W // 2 + 1, W - 1)
    return px[H // 2, xs, :3].astype(float), (W - (xs + 0.5)) / (W / 2)


def centre_share(share):
    """Expected (r, g, b) of a red centre over a blue surround when the centre colour's share is `share`."""
    return numpy.stack([255 * share, 0 * share, 255 * (1 - share)], axis=-1)


@pytest.mark.parametrize("shape, expected", [
    (lambda psd, brush: setattr(brush, "blend", blend_of(psd, [0.0, 0.25, 1.0], [0.0, 0.5, 1.0])),
     lambda t: centre_share(numpy.interp(t, [0, 0.5, 1], [0, 0.25, 1]))),
    (lambda psd, brush: setattr(brush, "interpolation_colors", colour_blend(
        psd, [psd.Color.blue, psd.Color.lime, psd.Color.red], [0.0, 0.3, 1.0])),
     lambda t: numpy.stack([numpy.interp(t, [0, .3, 1], [0, 0, 255]), numpy.interp(t, [0, .3, 1], [0, 255, 0]),
                            numpy.interp(t, [0, .3, 1], [255, 0, 0])], axis=-1)),
    (lambda psd, brush: brush.set_blend_triangular_shape(0.5),
     lambda t: centre_share(numpy.interp(t, [0, 0.5, 1], [0, 1, 0]))),
    (lambda psd, brush: brush.set_blend_triangular_shape(0.25, 0.5),
     lambda t: centre_share(numpy.interp(t, [0, 0.25, 1], [0, 0.5, 0]))),
], ids=["blend", "interpolation colours", "triangular", "triangular scaled"])
def test_a_path_gradient_runs_from_its_edge_to_its_centre_through_its_blend(psd, b, shape, expected):
    brush = square_gradient(psd, b, psd.Color.red, psd.Color.blue)
    shape(psd, brush)
    colours, t = ray(painted(psd, brush))
    half = 0.5 / (W / 2)                              # half a pixel along the ray: cairo's mesh is that exact
    near = numpy.stack([expected(t - half), expected(t), expected(t + half)])
    assert (colours >= near.min(axis=0) - 4).all() and (colours <= near.max(axis=0) + 4).all()


def test_a_path_gradient_takes_a_copy_of_its_blend_and_the_last_of_blend_and_colours(psd, b):
    brush = square_gradient(psd, b, psd.Color.red, psd.Color.blue)
    blend = blend_of(psd, [0.0, 1.0, 1.0], [0.0, 0.5, 1.0])
    brush.blend = blend
    before = painted(psd, brush)
    blend.factors = [1.0, 0.0, 0.0]                   # the brush keeps what it was given
    assert (painted(psd, brush) == before).all()
    assert list(brush.blend.factors) == [0.0, 1.0, 1.0] and list(brush.blend.positions) == [0.0, 0.5, 1.0]
    brush.interpolation_colors = colour_blend(psd, [psd.Color.lime, psd.Color.lime], [0.0, 1.0])
    assert brush.blend is None and (painted(psd, brush)[..., 1] > 250).all()
    brush.set_sigma_bell_shape(0.5)                  # a shape replaces the colours again
    assert brush.interpolation_colors is None and painted(psd, brush)[H // 2, 1, 2] > 200


@pytest.mark.parametrize("kind, first, positions", [
    ("blend", [0.0, 1.0], [0.0, 0.5, 1.0]),           # lengths differ
    ("blend", [0.0, 1.0, 0.5], [0.0, 1.5, 1.0]),      # a position beyond 1
    ("blend", [0.0, 1.0], [-0.5, 1.0]),               # below 0
    ("blend", [0.0, 1.0], [0.2, 1.0]),                # not starting at 0
    ("blend", [0.0, 1.0], [0.0, 0.8]),                # not ending at 1
    ("blend", [1.0], [0.0]),                          # fewer than two
    ("blend", [float("nan"), 1.0], [0.0, 1.0]),       # a factor that is no number
    ("blend", None, [0.0, 1.0]),                      # no factors
    ("colours", ["red", "blue", "lime"], [0.0, 1.0]),
    ("colours", ["red", "blue"], [0.0, float("nan")]),
    ("colours", ["red", "blue"], [0.5, 1.0]),
    ("colours", ["red"], [0.0]),
])
@pytest.mark.parametrize("brush_kind", ["PathGradientBrush", "LinearGradientBrush"])
def test_blends_a_gradient_cannot_run_through_are_refused(psd, b, kind, first, positions, brush_kind):
    if brush_kind == "PathGradientBrush":
        brush = square_gradient(psd, b, psd.Color.red, psd.Color.blue)
    else:
        brush = red_to_blue(psd, b)
    before = painted(psd, brush)
    with pytest.raises(RuntimeError, match="ArgumentException"):
        if kind == "blend":
            brush.blend = blend_of(psd, first, positions)
        else:
            brush.interpolation_colors = colour_blend(psd, [getattr(psd.Color, c) for c in first], positions)
    assert brush.blend is None and brush.interpolation_colors is None and (painted(psd, brush) == before).all()


def test_a_multicolour_path_gradient_runs_through_its_interpolation_colours(psd, b):
    brush = b.PathMulticolorGradientBrush([psd.PointF(0, 0), psd.PointF(W, 0), psd.PointF(W, H), psd.PointF(0, H)])
    brush.interpolation_colors = colour_blend(psd, [psd.Color.blue, psd.Color.red], [0.0, 1.0])
    colours, t = ray(painted(psd, brush))
    assert abs(colours - centre_share(t)).max() <= 12


def test_a_tiled_path_gradient_too_large_to_repeat_is_refused(psd, b):
    brush = b.PathGradientBrush([psd.PointF(0, 0), psd.PointF(1e6, 0), psd.PointF(0, 10)], psd.WrapMode.TILE)
    with pytest.raises(RuntimeError, match="ArgumentException.*too large to be repeated"):
        painted(psd, brush)


@pytest.mark.parametrize("wrap", ["TILE", "TILE_FLIP_X", "TILE_FLIP_Y", "TILE_FLIP_XY", "CLAMP"])
def test_a_path_gradient_repeats_its_bounds_as_its_wrap_mode_says(psd, b, wrap):
    side = 16
    brush = b.PathGradientBrush([psd.PointF(0, 0), psd.PointF(side, 0), psd.PointF(side, side), psd.PointF(0, side)],
                                getattr(psd.WrapMode, wrap))
    brush.center_color = psd.Color.white
    brush.surround_colors = [psd.Color.red, psd.Color.lime, psd.Color.blue, psd.Color.black]
    px = painted(psd, brush).astype(int)
    first = px[:side, :side]
    assert first[..., 3].min() == 255
    if wrap == "CLAMP":                              # nothing beyond the path (cairo's mesh reaches a pixel over)
        assert px[side + 1:, :, 3].max() == 0 and px[:, side + 1:, 3].max() == 0
        return
    right, below = px[:side, side:2 * side], px[side:2 * side, :side]
    flip_x, flip_y = wrap in ("TILE_FLIP_X", "TILE_FLIP_XY"), wrap in ("TILE_FLIP_Y", "TILE_FLIP_XY")
    assert abs(right - (first[:, ::-1] if flip_x else first)).max() <= 2
    assert abs(below - (first[::-1, :] if flip_y else first)).max() <= 2
    assert abs(first - first[:, ::-1]).max() > 50     # the tile itself is not symmetric: the flips show
