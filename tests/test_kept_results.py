"""Geometry results a caller keeps while later calls reuse the blocks of freed ones: every kept image keeps the
pixels its operation gave (its planes taken whole from freed blocks, filled from several, or mapped anew), a
quarter turn's are numpy's turn of the source, and freed blocks kept for reuse never make an allocation fail
that fits once they are given back."""

import io

import numpy
import pytest
from PIL import Image

import brimle.psd as psd
from conftest import SANITIZED, run_child

SIDE = 2048  # planes of 4 MB: the least kept for reuse; a rotation onto its box or a resize up fills from two


def png_of(rgba):
    out = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(out, "PNG", compress_level=1)
    return out.getvalue()


def noise(seed):
    rgba = numpy.random.default_rng(seed).integers(0, 256, (SIDE, SIDE, 4), dtype=numpy.uint8)
    rgba[..., 3] |= 1  # no fully transparent pixel: every colour is kept as read
    return rgba


@pytest.fixture(scope="module")
def sources():
    return [(rgba, png_of(rgba)) for rgba in (noise(seed) for seed in range(3))]


def loaded(png):
    return psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png))).value


def rows_of(image):
    """Rows at both ends and inside, each read alone (a row is read from the planes, not from a view)."""
    h = image.height
    return {y: numpy.array(image.load_argb_32_pixels(psd.Rectangle(0, y, image.width, 1)), numpy.int64) & 0xFFFFFFFF
            for y in (0, 1, h // 3, h // 2, h - 2, h - 1)}


def argb_rows(rgba):
    a = rgba.astype(numpy.int64)
    return a[..., 3] << 24 | a[..., 0] << 16 | a[..., 1] << 8 | a[..., 2]


OPS = {
    "rotate 15 degrees onto its box": lambda im: im.rotate(15.0, True, psd.Color.transparent),
    "resize up": lambda im: im.resize(SIDE + 600, SIDE + 500, psd.ResizeType.BILINEAR_RESAMPLE),
    "quarter turn": lambda im: im.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE),
}


@pytest.mark.parametrize("name", OPS)
def test_kept_results_keep_their_pixels_while_later_calls_reuse_freed_blocks(name, sources):
    op = OPS[name]
    reference = []
    for _, png in sources:  # each alone, dropped after
        image = loaded(png)
        op(image)
        reference.append(rows_of(image))
        del image
    kept = []
    for k in range(2 * len(sources)):  # kept ones, a dropped one between each, half the kept dropped midway
        image = loaded(sources[k % len(sources)][1])
        op(image)
        kept.append((k % len(sources), image))
        dropped = loaded(sources[(k + 1) % len(sources)][1])
        op(dropped)
        del dropped
        if k == len(sources):
            kept = kept[1::2]
    for which, image in kept:
        got = rows_of(image)
        for y, row in reference[which].items():
            assert numpy.array_equal(got[y], row), (name, which, y)
    if name == "quarter turn":  # clockwise: numpy's turn of the source, read by numpy
        turned = argb_rows(numpy.rot90(sources[0][0], -1))
        for y, row in reference[0].items():
            assert numpy.array_equal(row, turned[y]), y


FREED_BLOCKS_GIVE_WAY = r'''
import io
import brimle.psd as psd
data = open(PATH, "rb").read()
def load():
    return psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value
# Results of 2048x2048 rotations made and dropped: their blocks are kept for reuse (about 300 MB).
images = [load() for _ in range(10)]
for image in images:
    image.rotate(15.0, True, psd.Color.transparent)
del images, image
big = load()
limit_address_space(32 << 20)
try:
    big.resize(6000, 6000, psd.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE)  # planes of 36 MB each
    emit(["ok", big.width, big.height])
except Exception as e:
    emit([type(e).__name__, str(e)[:200]])
'''


@pytest.mark.skipif(SANITIZED, reason="the sanitizer maps its own shadow memory")
def test_freed_blocks_kept_for_reuse_give_way_to_an_allocation_the_address_space_bounds(sources, tmp_path):
    path = tmp_path / "noise.png"
    path.write_bytes(sources[0][1])
    child = run_child(FREED_BLOCKS_GIVE_WAY.replace("PATH", repr(str(path))))
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.value == ["ok", 6000, 6000], child.value
