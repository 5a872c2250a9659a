"""Warped text drawn in a document kept at depth is sampled through its warp at that depth: with a custom mesh
that stretches the text evenly (so that the warp is an affine map), the layer's transparency is, within two
levels, the flat text's coverage read bilinearly at the point the map takes each pixel's centre from, and
almost none of its edge samples lie on the 8-bit grid where that model has none there; read back with
psd-tools' raw channels."""

import numpy
import pytest

import deep_documents as dd
from test_text_drawn import alpha, text_file, text_layer
from test_text_warp_styles import own_bounds

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

AT = (40, 60)
SIZES = (30.0, 30.0)
STRETCH = (1.5, 1.25)  # across and down, from the bounds' top left


def bilinear(plane, x, y):
    """`plane` read at pixel coordinates (x, y) between its pixels' centres, nothing beyond it."""
    x0, y0 = numpy.floor(x).astype(int), numpy.floor(y).astype(int)
    fx, fy = x - x0, y - y0

    def at(yy, xx):
        inside = (xx >= 0) & (yy >= 0) & (xx < plane.shape[1]) & (yy < plane.shape[0])
        return numpy.where(inside, plane[numpy.clip(yy, 0, plane.shape[0] - 1), numpy.clip(xx, 0, plane.shape[1] - 1)], 0.0)
    return (at(y0, x0) * (1 - fx) * (1 - fy) + at(y0, x0 + 1) * fx * (1 - fy) + at(y0 + 1, x0) * (1 - fx) * fy +
            at(y0 + 1, x0 + 1) * fx * fy)


@pytest.mark.parametrize("mode, depth", [("RGB", 16), ("RGB", 32), ("CMYK", 16)])
def test_warped_text_takes_its_coverage_at_the_documents_depth(psd, fmt, tmp_path, mode, depth):
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions
    path = tmp_path / "flat.psd"
    path.write_bytes(text_file(sizes=SIZES, at=AT))
    flat = text_layer(fmt, fmt.PsdImage(str(path)))
    left, top, right, bottom = bounds = own_bounds(flat.warp_settings)
    flat.update_text("Hello world")
    coverage = alpha(psd, flat) / 255.0
    mesh = [(left + STRETCH[0] * (right - left) * i / 3, top + STRETCH[1] * (bottom - top) * j / 3)
            for j in range(4) for i in range(4)]
    path = tmp_path / "warped.psd"
    path.write_bytes(text_file(sizes=SIZES, at=AT, mesh=mesh, bounds=bounds))
    doc = fmt.PsdImage(str(path))
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = getattr(ColorModes, mode), depth
    doc.convert(options)
    text_layer(fmt, doc).update_text("Hello world")
    doc.save(str(tmp_path / "out.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    layer = list(image)[-1]
    got = dd.raw_layer(image, layer, dd.colours_of(mode))[1].astype(numpy.float64) / dd.FULL[depth]

    # Each pixel's centre taken back through the stretch into the text's coordinates, then into the flat layer's.
    y, x = numpy.mgrid[0:got.shape[0], 0:got.shape[1]] + 0.5
    tx = left + (x + layer.left - AT[0] - left) / STRETCH[0]
    ty = top + (y + layer.top - AT[1] - top) / STRETCH[1]
    want = bilinear(coverage, tx + AT[0] - flat.left - 0.5, ty + AT[1] - flat.top - 0.5)
    level = 1 / 65535
    assert numpy.abs(got - want).max() <= 2 * level
    on_grid = lambda v: numpy.abs(v * 255 - numpy.round(v * 255)) < 1e-3 * level * 255  # noqa: E731
    off = (want > 0) & (want < 1) & ~on_grid(want)
    assert off.sum() > 1000
    assert (on_grid(got) & off).sum() <= 0.01 * off.sum()
