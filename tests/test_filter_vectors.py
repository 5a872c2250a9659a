"""The vector paths of the filters and of gray (Highway, every core) against the plain scalar reference the
stand-in runs under BRIMLE_STANDIN_SCALAR_IMAGING, on odd sizes: one pixel, one row, one column, widths that
are no multiple of a vector's width or that span several of the filters' tiles and bands (the Gaussian writing
into the pixels it reads, over the whole image and an area within it), with alpha 0, 255 and mixed.
The medians and the gray agree exactly, the convolutions within the one level of their rounding (compared
as premultiplied colour, the filters' own: unpremultiplied, a level at alpha 3 is 85)."""

import numpy
import pytest

from image_kinds import make_kind

SIZES = [(1, 1), (37, 1), (1, 37), (7, 5), (33, 9), (65, 3), (1300, 6), (1300, 150)]
ALPHAS = ["opaque", "transparent", "mixed"]


def premultiplied(rgba):
    v = rgba.astype(numpy.int64)
    t = v[..., :3] * v[..., 3:4] + 128
    out = v.copy()
    out[..., :3] = (t + (t >> 8)) >> 8
    return out


def source(width, height, alpha):
    rng = numpy.random.default_rng(width * 1000 + height)
    rgba = rng.integers(0, 256, (height, width, 4), dtype=numpy.uint8)
    rgba[..., 3] = {"opaque": 255, "transparent": 0}.get(alpha, rgba[..., 3])
    return rgba


def inside(psd, r):
    """An area within the image, its edge a few pixels in where the image is wide enough."""
    x, y = min(3, r.width - 1), min(2, r.height - 1)
    return psd.Rectangle(x, y, max(1, r.width - x - 4), max(1, r.height - y - 3))


# (row, the operation on the image, tolerance)
OPERATIONS = [
    ("Gaussian 3", lambda psd, f, r, i: i.filter(r, f.GaussianBlurFilterOptions(3, 1.2)), 1),
    ("Gaussian 9", lambda psd, f, r, i: i.filter(r, f.GaussianBlurFilterOptions(9, 3.0)), 1),
    ("Gaussian 40", lambda psd, f, r, i: i.filter(r, f.GaussianBlurFilterOptions(40, 8.0)), 1),
    ("Gaussian 9 inside", lambda psd, f, r, i: i.filter(inside(psd, r), f.GaussianBlurFilterOptions(9, 3.0)), 1),
    ("sharpen", lambda psd, f, r, i: i.filter(r, f.SharpenFilterOptions(5, 1.0)), 2),
    ("small rectangular", lambda psd, f, r, i: i.filter(r, f.SmallRectangularFilterOptions()), 1),
    ("big rectangular", lambda psd, f, r, i: i.filter(r, f.BigRectangularFilterOptions()), 1),
    ("median 3", lambda psd, f, r, i: i.filter(r, f.MedianFilterOptions(3)), 0),
    ("median 5", lambda psd, f, r, i: i.filter(r, f.MedianFilterOptions(5)), 0),
    ("grayscale", lambda psd, f, r, i: i.grayscale(), 0),
]


@pytest.mark.parametrize("alpha", ALPHAS)
@pytest.mark.parametrize("width, height", SIZES, ids=[f"{w}x{h}" for w, h in SIZES])
@pytest.mark.parametrize("row, operation, tolerance", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_vector_paths_give_the_scalar_references_pixels(psd, tmp_path, monkeypatch, row, operation, tolerance,
                                                        width, height, alpha):
    rgba = source(width, height, alpha)
    got = {}
    for path in ("vector", "scalar"):
        if path == "scalar":
            monkeypatch.setenv("BRIMLE_STANDIN_SCALAR_IMAGING", "1")
        k = make_kind(psd, tmp_path, "raster", rgba)
        operation(psd, psd.imagefilters.filteroptions, psd.Rectangle(0, 0, width, height), k.target)
        got[path] = premultiplied(k.shown())
    diff = numpy.abs(got["vector"] - got["scalar"])
    assert diff.max() <= tolerance, f"{row}: off by {diff.max()} at {numpy.unravel_index(diff.argmax(), diff.shape)}"
    if alpha == "transparent" and row != "grayscale":
        assert (got["vector"] == 0).all()  # transparent black



@pytest.mark.parametrize("width, height", [(1031, 300), (2003, 2001)], ids=["1031x300", "2003x2001"])
def test_gray_spread_over_threads_is_every_pixels_luma(psd, tmp_path, width, height):
    """Over a megabyte the gray runs in pieces on every core, their edges inside vectors: every pixel, and
    only its colour, becomes the gray of its rounded luma."""
    rgba = source(width, height, "mixed")
    k = make_kind(psd, tmp_path, "raster", rgba)
    k.target.grayscale()
    got = k.shown()
    v = rgba.astype(numpy.int64)
    luma = (v[..., 0] * 19595 + v[..., 1] * 38470 + v[..., 2] * 7471 + 0x8000) >> 16
    want = numpy.dstack([luma, luma, luma, v[..., 3]])
    differ = numpy.argwhere((got != want).any(axis=2))
    assert len(differ) == 0, f"{len(differ)} pixels differ, first at {differ[0]}"
