"""A path gradient drawn on a layer kept at depth takes its colours at that depth: inside its path each sample
follows a float model of the gradient (each triangle from the centre to an edge of the path interpolating the
centre colour and the surround colours of the edge's ends) within two levels and, unlike the 8-bit drawing
widened, almost none lies on the 8-bit grid where the model has none there; tiled, its bounds repeat at depth
too; read back with psd-tools' raw channels."""

import numpy
import pytest

import deep_documents as dd
import icc_reference

psd_tools = pytest.importorskip("psd_tools")

W, H = 96, 64
# A path of five points round the centre, a colour at each and one at the centre, all opaque.
POINTS = [(6.0, 4.0), (88.0, 10.0), (84.0, 58.0), (40.0, 60.0), (10.0, 44.0)]
SURROUND = [(230, 20, 90), (15, 200, 60), (40, 70, 240), (250, 250, 20), (120, 10, 160)]
CENTRE = (250, 245, 235)
GRAYS = [(k, k, k) for k in (20, 90, 160, 230, 60)]


def srgb_light(c):
    return numpy.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def model(points, surround, centre, shape, origin=(0.0, 0.0), period=None, flip_x=False):
    """The gradient's straight colour (0..1) at each pixel's centre, NaN outside the path: in the triangle of
    the centre (the points' mean) and edge k, the barycentric mix of the centre colour and the surround colours
    of the edge's ends. With a `period`, the path's bounds from `origin` repeat (every other one mirrored
    across with `flip_x`)."""
    h, w = shape
    y, x = numpy.mgrid[0:h, 0:w] + 0.5
    if period is not None:
        pw, ph = period
        x = x - origin[0]
        u = numpy.mod(x, 2 * pw if flip_x else pw)
        x = origin[0] + (numpy.where(u > pw, 2 * pw - u, u) if flip_x else u)
        y = origin[1] + numpy.mod(y - origin[1], ph)
    p = numpy.array(points)
    c = p.mean(axis=0)
    colours = numpy.array(surround, numpy.float64) / 255
    out = numpy.full(shape + (3,), numpy.nan)
    for k in range(len(p)):
        a, b = p[k], p[(k + 1) % len(p)]
        m = numpy.array([[a[0] - c[0], b[0] - c[0]], [a[1] - c[1], b[1] - c[1]]])
        la, lb = numpy.einsum("ij,...j->i...", numpy.linalg.inv(m), numpy.stack([x - c[0], y - c[1]], -1))
        inside = (la >= -1e-9) & (lb >= -1e-9) & (la + lb <= 1 + 1e-9)
        mixed = ((1 - la - lb)[..., None] * numpy.array(centre) / 255 + la[..., None] * colours[k] +
                 lb[..., None] * colours[(k + 1) % len(p)])
        out[inside] = mixed[inside]
    return out


def drawn(psd, tmp_path, mode, depth, surround, wrap=None, points=POINTS, centre=CENTRE):
    """The gradient filled over a full opaque layer of deep samples, saved: its colour samples (floats) and
    the coverage (0..1) the same drawing gives a clear 8-bit document."""
    from brimle.psd.brushes import PathGradientBrush
    from brimle.psd.fileformats.psd import PsdImage
    colours = dd.colours_of(mode)
    background = numpy.stack([dd.full_depth((H, W), depth, k) for k in range(colours)], axis=2)
    path = tmp_path / "deep.psd"
    path.write_bytes(dd.document(W, H, dd.NAMES[mode], depth, [dd.planes_layer("picture", 0, 0, background)]))

    def fill(doc):
        pts = [psd.PointF(*q) for q in points]
        brush = PathGradientBrush(pts) if wrap is None else PathGradientBrush(pts, getattr(psd.WrapMode, wrap))
        brush.center_color = psd.Color.from_argb(255, *centre)
        brush.surround_colors = [psd.Color.from_argb(255, *s) for s in surround]
        psd.Graphics(doc).fill_rectangle(brush, 0, 0, W, H)

    doc = PsdImage(str(path))
    fill(doc)
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    got, _ = dd.raw_layer(image, list(image)[0], colours)
    clear = PsdImage(W, H)
    fill(clear)
    argb = numpy.fromiter(clear.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), numpy.int64, W * H) & 0xFFFFFFFF
    return got.astype(numpy.float64), (argb.reshape(H, W) >> 24) / 255.0


def check(got, want, depth):
    """Within two levels of the model (at 32 bits, of its linear light), and of the samples the model has off
    the 8-bit grid, at most 1 % drawn on it."""
    if depth == 32:
        light = srgb_light(want)
        assert numpy.abs(got - light).max() <= 2 / 65535
        grid = srgb_light(numpy.arange(256) / 255.0)
        on_grid = numpy.abs(got[..., None] - grid).min(axis=-1) < 1e-7
        modelled = numpy.abs(light[..., None] - grid).min(axis=-1) < 1e-7
    else:
        off_by = numpy.abs(got - want * 65535)
        # CMYK: a few samples of LittleCMS's separation through the press profile's tables lie a level further
        assert numpy.quantile(off_by, 0.999) <= 2 and off_by.max() <= (3.01 if got.shape[-1] == 4 else 2)
        on_grid, modelled = got % 257 == 0, numpy.round(want * 65535) % 257 == 0
    off = ~modelled
    assert off.sum() > 0.3 * off.size
    assert (on_grid & off).sum() <= 0.01 * off.sum()


@pytest.mark.parametrize("mode, depth, surround, centre", [
    ("rgb", 16, SURROUND, CENTRE), ("rgb", 32, SURROUND, CENTRE), ("gray", 16, GRAYS, (240, 240, 240)),
    ("cmyk", 16, SURROUND, CENTRE),
], ids=["rgb16", "rgb32", "gray16", "cmyk16"])
def test_a_path_gradient_takes_its_colours_at_the_layers_depth(psd, tmp_path, mode, depth, surround, centre):
    """Gray's colours are neutral: each its own level in a gray of the default profile; CMYK's are the
    model's separated through the press profile by LittleCMS in doubles."""
    got, cover = drawn(psd, tmp_path, mode, depth, surround, centre=centre)
    want = model(POINTS, surround, centre, (H, W))
    if mode == "cmyk":
        outside = numpy.isnan(want[..., :1])
        want = icc_reference.convert(numpy.nan_to_num(want), "srgb", "RGB", "press", "CMYK", numpy.float64)
        want = numpy.where(outside, numpy.nan, want)
    want = want[..., :dd.colours_of(mode)]
    inside = (cover == 1) & ~numpy.isnan(want[..., 0])
    assert inside.sum() > 0.6 * W * H
    check(got[inside], want[inside], depth)


def test_a_tiled_path_gradient_repeats_at_depth(psd, tmp_path):
    """A right triangle's bounds (24 x 20) repeated with every other tile mirrored across: within each tile
    the pixels its triangle covers whole, away from the tiles' seams, are the model's."""
    points = [(0.0, 0.0), (24.0, 0.0), (0.0, 20.0)]
    surround = SURROUND[:3]
    got, cover = drawn(psd, tmp_path, "rgb", 16, surround, "TILE_FLIP_X", points)
    want = model(points, surround, CENTRE, (H, W), period=(24, 20), flip_x=True)
    y, x = numpy.mgrid[0:H, 0:W]
    seams = (x % 24 == 0) | (x % 24 == 23) | (y % 20 == 0) | (y % 20 == 19)
    inside = (cover == 1) & ~numpy.isnan(want[..., 0]) & ~seams
    assert inside.sum() > 0.3 * W * H
    check(got[inside], want[inside], 16)
