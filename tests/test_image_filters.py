"""The filters on the four kinds of image (image_kinds.py): Gaussian blur and median against Pillow, the
convolutions against scipy's, bilateral smoothing and the Wiener deconvolutions by their defining properties,
pixels outside the rectangle untouched, and bad options refused with the image as it was."""

import math
import time

import numpy
import pytest
from PIL import Image, ImageFilter
from scipy import ndimage

from image_kinds import KINDS, assert_close, make_kind, picture


def fo(psd):
    return psd.imagefilters.filteroptions


def pillow(rgba, flt):
    return numpy.asarray(Image.fromarray(rgba, "RGBA").filter(flt))


def separable(rgba, kernel):
    """The kernel across and down every channel, edge pixels repeated, rounded."""
    v = rgba.astype(numpy.float64)
    for axis in (0, 1):
        v = ndimage.correlate1d(v, kernel, axis=axis, mode="nearest")
    return numpy.clip(numpy.rint(v), 0, 255).astype(numpy.uint8)


def gaussian(radius, sigma):
    k = numpy.exp(-numpy.arange(-radius, radius + 1) ** 2 / (2 * sigma * sigma))
    return k / k.sum()


def sharpened(rgba, size, sigma):
    blur = separable(rgba, gaussian(size // 2, sigma)).astype(numpy.int16)
    out = numpy.clip(2 * rgba.astype(numpy.int16) - blur, 0, 255).astype(numpy.uint8)
    out[..., 3] = rgba[..., 3]
    return out


BASE = picture(32, 24)

# (row, the options, the expected pixels from the picture, tolerance, mean tolerance)
CASES = [
    ("Gaussian", lambda f: f.GaussianBlurFilterOptions(6, 2.0), lambda p: pillow(p, ImageFilter.GaussianBlur(2)), 32, 3),
    ("Gaussian exact", lambda f: f.GaussianBlurFilterOptions(3, 1.2), lambda p: separable(p, gaussian(3, 1.2)), 1, None),
    ("Gaussian wide", lambda f: f.GaussianBlurFilterOptions(30, 4.0), lambda p: pillow(p, ImageFilter.GaussianBlur(4)), 32, 3),
    ("median 3", lambda f: f.MedianFilterOptions(3), lambda p: pillow(p, ImageFilter.MedianFilter(3)), 255, 1),
    ("median 5", lambda f: f.MedianFilterOptions(5), lambda p: pillow(p, ImageFilter.MedianFilter(5)), 255, 1),
    ("sharpen", lambda f: f.SharpenFilterOptions(5, 1.0), lambda p: sharpened(p, 5, 1.0), 1, None),
    ("small rectangular", lambda f: f.SmallRectangularFilterOptions(), lambda p: separable(p, numpy.full(3, 1 / 3)), 1, None),
    ("big rectangular", lambda f: f.BigRectangularFilterOptions(), lambda p: separable(p, numpy.full(5, 1 / 5)), 1, None),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("row, options, expected, tolerance, mean", CASES, ids=[c[0] for c in CASES])
def test_filters_match_pillow_and_scipy_in_the_pixels_and_every_save(psd, tmp_path, kind, row, options, expected,
                                                                     tolerance, mean):
    k = make_kind(psd, tmp_path, kind, BASE)
    k.target.filter(psd.Rectangle(0, 0, 32, 24), options(fo(psd)))
    k.check(expected(BASE), tolerance, mean)


def test_a_convolution_scales_by_its_factor_and_adds_its_bias(psd, tmp_path):
    k = make_kind(psd, tmp_path, "raster", BASE)
    options = fo(psd).GaussianBlurFilterOptions(3, 1.2)
    options.factor, options.bias = 0.5, 20
    k.target.filter(psd.Rectangle(0, 0, 32, 24), options)
    want = separable(BASE, gaussian(3, 1.2)).astype(numpy.float64)
    want[..., :3] = numpy.clip(numpy.rint(want[..., :3] * 0.5 + 20), 0, 255)
    assert_close(k.shown(), want.astype(numpy.uint8), 1, "factor and bias")


@pytest.mark.parametrize("kind", KINDS)
def test_pixels_outside_the_rectangle_are_untouched(psd, tmp_path, kind):
    k = make_kind(psd, tmp_path, kind, BASE)
    k.target.filter(psd.Rectangle(5, 4, 12, 10), fo(psd).MedianFilterOptions(5))
    got = k.shown()
    outside = numpy.ones(BASE.shape[:2], bool)
    outside[4:14, 5:17] = False
    assert (got[outside] == BASE[outside]).all()
    # Inside, the median of the whole picture's neighbourhood (the rectangle's edges read beyond it).
    assert_close(got[4:14, 5:17], pillow(BASE, ImageFilter.MedianFilter(5))[4:14, 5:17], 255, "inside", mean=1)
    for what, saved in k.saved().items():
        assert_close(saved, got, 0, f"{kind}: {what}")


def test_a_documents_rectangle_filters_the_part_each_layer_covers(psd, tmp_path):
    import io
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import Layer
    from image_kinds import pixels, png_bytes

    doc = PsdImage(64, 24)
    for left in (0, 32):
        doc.add_layer(Layer(io.BytesIO(png_bytes(BASE))))
        doc.layers[-1].left = left
    doc.filter(psd.Rectangle(24, 0, 16, 24), fo(psd).SmallRectangularFilterOptions())
    blurred = separable(BASE, numpy.full(3, 1 / 3))
    left, right = pixels(psd, doc.layers[0]), pixels(psd, doc.layers[1])
    assert (left[:, :24] == BASE[:, :24]).all() and (right[:, 8:] == BASE[:, 8:]).all()
    assert_close(left[:, 24:], blurred[:, 24:], 1, "the left layer's part")
    assert_close(right[:, :8], blurred[:, :8], 1, "the right layer's part")


def flat_with(value, noise=0, seed=3):
    rgba = numpy.full((24, 32, 4), value, numpy.uint8)
    rgba[..., 3] = 255
    if noise:
        n = numpy.random.default_rng(seed).integers(-noise, noise + 1, (24, 32, 3))
        rgba[..., :3] = numpy.clip(rgba[..., :3].astype(int) + n, 0, 255)
    return rgba


def test_bilateral_smoothing_removes_noise_and_keeps_edges(psd, tmp_path):
    step = flat_with(40, noise=12)
    step[:, 16:, :3] = numpy.clip(step[:, 16:, :3].astype(int) + 160, 0, 255)
    k = make_kind(psd, tmp_path, "raster", step)
    k.target.filter(psd.Rectangle(0, 0, 32, 24), fo(psd).BilateralSmoothingFilterOptions(7))
    got = k.shown()[..., :3].astype(float)
    for side in (slice(0, 13), slice(19, 32)):  # each side's noise is less
        assert got[:, side].std() < 0.6 * step[:, side, :3].astype(float).std()
    # The edge stays sharp: the columns beside it keep their sides' levels.
    assert got[:, 15].mean() < 70 and got[:, 16].mean() > 170
    flat = make_kind(psd, tmp_path, "raster", flat_with(90))
    flat.target.filter(psd.Rectangle(0, 0, 32, 24), fo(psd).BilateralSmoothingFilterOptions())
    assert (flat.shown() == flat_with(90)).all()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("motion", [False, True])
def test_wiener_deconvolution_undoes_its_blur(psd, tmp_path, kind, motion):
    sharp = picture(32, 24, seed=11)
    if motion:
        kernel = numpy.zeros((5, 5))
        kernel[2] = 1 / 5
        options = fo(psd).MotionWienerFilterOptions(5, 0.0, 0.0)
    else:
        kernel = numpy.outer(gaussian(3, 1.2), gaussian(3, 1.2))
        options = fo(psd).GaussWienerFilterOptions(3, 1.2)
    options.snr = 1000.0
    blurred = sharp.astype(numpy.float64)
    for c in range(3):
        blurred[..., c] = ndimage.correlate(blurred[..., c], kernel, mode="nearest")
    blurred = numpy.clip(numpy.rint(blurred), 0, 255).astype(numpy.uint8)
    k = make_kind(psd, tmp_path, kind, blurred)
    k.target.filter(psd.Rectangle(0, 0, 32, 24), options)
    got = k.shown()
    inner = (slice(4, -4), slice(4, -4), slice(0, 3))  # the edges lack what lay beyond them
    error = lambda a: numpy.abs(a[inner].astype(float) - sharp[inner]).mean()  # noqa: E731
    assert error(got) < 0.75 * error(blurred)
    for what, saved in k.saved().items():
        assert_close(saved, got, 0, f"{kind}: {what}")


def test_gray_deconvolution_gives_gray_pixels_scaled_by_its_brightness(psd, tmp_path):
    k = make_kind(psd, tmp_path, "raster", flat_with(100))
    options = fo(psd).GaussWienerFilterOptions(2, 1.0)
    options.grayscale, options.brightness, options.snr = True, 1.5, 1e6
    k.target.filter(psd.Rectangle(0, 0, 32, 24), options)
    got = k.shown()
    assert numpy.abs(got[..., :3].astype(int) - 150).max() <= 1


@pytest.mark.parametrize("options", [lambda f: f.MedianFilterOptions(10 ** 6),
                                     lambda f: f.GaussianBlurFilterOptions(10 ** 9, 2.0),
                                     lambda f: f.SharpenFilterOptions(2 ** 31 - 1, 1.0)], ids=["median", "Gaussian", "sharpen"])
def test_sizes_beyond_the_image_are_bounded_by_it(psd, tmp_path, options):
    k = make_kind(psd, tmp_path, "raster", BASE)
    start = time.perf_counter()
    k.target.filter(psd.Rectangle(0, 0, 32, 24), options(fo(psd)))
    assert time.perf_counter() - start < 2
    got = k.shown()
    assert got.shape == BASE.shape and (got[..., 3] == 255).all()


NAN = math.nan
BAD = [
    ("Gaussian radius 0", lambda p, f: f.GaussianBlurFilterOptions(0, 1.0), None, "ArgumentOutOfRangeException"),
    ("Gaussian sigma 0", lambda p, f: f.GaussianBlurFilterOptions(3, 0.0), None, "ArgumentOutOfRangeException"),
    ("Gaussian sigma NaN", lambda p, f: f.GaussianBlurFilterOptions(3, NAN), None, "ArgumentOutOfRangeException"),
    ("median 0", lambda p, f: f.MedianFilterOptions(0), None, "ArgumentOutOfRangeException"),
    ("median negative", lambda p, f: f.MedianFilterOptions(-5), None, "ArgumentOutOfRangeException"),
    ("sharpen size 0", lambda p, f: f.SharpenFilterOptions(0, 1.0), None, "ArgumentOutOfRangeException"),
    ("bilateral size 0", lambda p, f: f.BilateralSmoothingFilterOptions(0), None, "ArgumentOutOfRangeException"),
    ("Wiener radius 0", lambda p, f: f.GaussWienerFilterOptions(0, 1.0), None, "ArgumentOutOfRangeException"),
    ("Wiener length 0", lambda p, f: f.MotionWienerFilterOptions(0, 1.0, 0.0), None, "ArgumentOutOfRangeException"),
    ("no options", lambda p, f: None, None, "ArgumentNullException"),
    ("rectangle past the edge", lambda p, f: f.MedianFilterOptions(3), (20, 0, 13, 24), "ArgumentOutOfRangeException"),
    ("rectangle left of the image", lambda p, f: f.MedianFilterOptions(3), (-1, 0, 4, 4), "ArgumentOutOfRangeException"),
    ("empty rectangle", lambda p, f: f.MedianFilterOptions(3), (0, 0, 0, 5), "ArgumentOutOfRangeException"),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("row, options, rect, exception", BAD, ids=[b[0] for b in BAD])
def test_bad_filters_are_refused_and_change_nothing(psd, tmp_path, kind, row, options, rect, exception):
    k = make_kind(psd, tmp_path, kind, BASE)
    with pytest.raises(RuntimeError, match=exception):
        k.target.filter(psd.Rectangle(*(rect or (0, 0, 32, 24))), options(psd, fo(psd)))
    k.check(BASE)


def test_option_objects_made_without_settings_filter(psd, tmp_path):
    f = fo(psd)
    made = {"GaussianBlurFilterOptions": (2, 0.5, 1.0), "SharpenFilterOptions": (3, 1.0, 1.0)}
    for name, (size, sigma, factor) in made.items():
        obj = getattr(f, name)()
        assert (getattr(obj, "radius", None) or obj.size, obj.sigma, obj.factor) == (size, sigma, factor)
    assert f.GaussianBlurFilterOptions(4, 2.0).factor == 1.0
    wiener = f.MotionWienerFilterOptions(3, 1.0, 45.0)
    assert (wiener.snr, wiener.brightness, wiener.length, wiener.angle) == (100.0, 1.0, 3, 45.0)
    for obj in (f.GaussianBlurFilterOptions(), f.SharpenFilterOptions(), f.BilateralSmoothingFilterOptions(),
                f.GaussWienerFilterOptions(), wiener):
        k = make_kind(psd, tmp_path, "raster", BASE)
        k.target.filter(psd.Rectangle(0, 0, 32, 24), obj)
        assert not (k.shown() == BASE).all(), type(obj).__name__
