"""Filters at their edges, each case against its reference (scipy, numpy) or its defining property: numbers
beyond their range refused or given a defined result in bounded time, bilateral smoothing by its formula and
bounded in its work, premultiplied colour under every filter (no colour of a transparent pixel bleeds into a
visible one), the borders of wide Gaussians in the documented edge mode, and motion deconvolution of the
kernel the options describe; and the fixed threshold at the luma gray gives."""

import math
import time

import numpy
import pytest
from scipy import ndimage

from image_kinds import assert_close, make_kind, picture


def fo(psd):
    return psd.imagefilters.filteroptions


def setting(options, **values):
    for name, value in values.items():
        setattr(options, name, value)
    return options


def filtered(psd, tmp_path, rgba, options):
    k = make_kind(psd, tmp_path, "raster", rgba)
    k.target.filter(psd.Rectangle(0, 0, rgba.shape[1], rgba.shape[0]), options)
    return k.shown()


def premultiplied(rgba):
    """Colour times alpha, rounded as an 8-bit product."""
    v = rgba.astype(numpy.int64)
    t = v[..., :3] * v[..., 3:4] + 128
    out = v.copy()
    out[..., :3] = (t + (t >> 8)) >> 8
    return out.astype(numpy.uint8)


def separable(planes, kernel):
    v = planes.astype(numpy.float64)
    for axis in (0, 1):
        v = ndimage.correlate1d(v, kernel / kernel.sum(), axis=axis, mode="nearest")
    return numpy.clip(numpy.rint(v), 0, 255).astype(numpy.uint8)


def gaussian(radius, sigma):
    return numpy.exp(-numpy.arange(-radius, radius + 1) ** 2 / (2 * sigma * sigma))


def bilateral_formula(rgba, size, spatial_factor=10.0, spatial_power=0.5, color_factor=12.5, color_power=1.0):
    """The bilateral weights over the window on premultiplied colour, edge pixels repeated."""
    p = premultiplied(rgba).astype(numpy.float64)
    h, w = p.shape[:2]
    r = size // 2
    pad = numpy.pad(p, ((r, r), (r, r), (0, 0)), mode="edge")
    total, weight = numpy.zeros_like(p), numpy.zeros((h, w))
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            near = pad[r + dy:r + dy + h, r + dx:r + dx + w]
            c2 = ((near[..., :3] - p[..., :3]) ** 2).sum(-1)
            wt = math.exp(-spatial_power * (dx * dx + dy * dy) / (2 * spatial_factor ** 2)) * \
                numpy.exp(-color_power * c2 / (2 * color_factor ** 2))
            total += wt[..., None] * near
            weight += wt
    return numpy.clip(numpy.rint(total / weight[..., None]), 0, 255).astype(numpy.uint8)


BASE = picture(32, 24)
BRIGHT = BASE.copy()
BRIGHT[..., :3] = numpy.maximum(BRIGHT[..., :3], 10)
FLAT = numpy.full((24, 32, 4), 100, numpy.uint8)
FLAT[..., 3] = 255


def coloured(value):
    return lambda p: (numpy.dstack([numpy.full(p.shape[:2] + (3,), value, numpy.uint8), p[..., 3]]), 0)


def same(tolerance=0):
    return lambda p: (p, tolerance)


def box(size):
    return lambda p: (separable(p, numpy.ones(size)), 1)


G, S, B = "GaussianBlurFilterOptions", "SharpenFilterOptions", "BilateralSmoothingFilterOptions"
INF, NAN = math.inf, math.nan
REFUSED = "ArgumentOutOfRangeException"
# (row, the options' class, its arguments, settings, the pixels, a refusal or (expected, tolerance) of the pixels)
NUMBERS = [
    ("Gaussian factor 0", G, (3, 1.0), {"factor": 0.0}, BASE, REFUSED),
    ("Gaussian factor -2", G, (3, 1.0), {"factor": -2.0}, BASE, REFUSED),
    ("Gaussian factor infinite", G, (3, 1.0), {"factor": INF}, BASE, REFUSED),
    ("sharpen factor 0", S, (3, 1.0), {"factor": 0.0}, BASE, REFUSED),
    ("sharpen factor NaN", S, (3, 1.0), {"factor": NAN}, BASE, REFUSED),
    ("Gaussian factor 1e19", G, (3, 1.0), {"factor": 1e19}, BRIGHT, coloured(255)),
    ("Gaussian factor 1e300", G, (3, 1.0), {"factor": 1e300}, BRIGHT, coloured(255)),
    ("sharpen factor 1e19", S, (3, 1.0), {"factor": 1e19}, FLAT, coloured(255)),
    ("Gaussian bias 2^31 - 1", G, (3, 1.0), {"bias": 2 ** 31 - 1}, BASE, coloured(255)),
    ("Gaussian bias -2^31", G, (3, 1.0), {"bias": -2 ** 31}, BASE, coloured(0)),
    ("Gaussian sigma 1e-300", G, (3, 1e-300), {}, BASE, same()),
    ("wide Gaussian sigma 1e-300", G, (100, 1e-300), {}, BASE, same()),
    ("Gaussian sigma 1e300", G, (3, 1e300), {}, BASE, box(7)),
    ("Wiener brightness 1e19", "GaussWienerFilterOptions", (2, 1.0), {"brightness": 1e19}, FLAT, coloured(255)),
    ("motion Wiener brightness 1e300", "MotionWienerFilterOptions", (5, 1.0, 30.0), {"brightness": 1e300}, FLAT,
     coloured(255)),
    ("Wiener signal-to-noise 1e300", "GaussWienerFilterOptions", (2, 1.0), {"snr": 1e300}, FLAT, same(1)),
    ("Wiener signal-to-noise 1e-300", "GaussWienerFilterOptions", (2, 1.0), {"snr": 1e-300}, FLAT, coloured(0)),
    ("motion Wiener smooth 1e300", "MotionWienerFilterOptions", (5, 1e300, 0.0), {}, FLAT, same(1)),
    ("motion Wiener angle 1e300", "MotionWienerFilterOptions", (5, 1.0, 1e300), {}, FLAT, same(1)),
    ("motion Wiener length 2^31 - 1", "MotionWienerFilterOptions", (2 ** 31 - 1, 0.0, 0.0), {}, FLAT, same(1)),
    ("bilateral spatial factor 1e-170", B, (5,), {"spatial_factor": 1e-170}, BASE, same()),
    ("bilateral colour factor 1e-170", B, (5,), {"color_factor": 1e-170}, BASE, same()),
    ("bilateral colour power 1e300", B, (5,), {"color_power": 1e300}, BASE, same()),
    ("bilateral factors 1e300", B, (5,), {"spatial_factor": 1e300, "color_factor": 1e300}, BASE, box(5)),
    ("bilateral spatial power 0", B, (5,), {"spatial_power": 0.0, "color_factor": 1e300}, BASE, box(5)),
    ("bilateral spatial factor infinite", B, (5,), {"spatial_factor": INF}, BASE, REFUSED),
    ("bilateral colour power NaN", B, (5,), {"color_power": NAN}, BASE, REFUSED),
]


@pytest.mark.parametrize("row, name, arguments, settings, source, want", NUMBERS, ids=[n[0] for n in NUMBERS])
def test_numbers_beyond_their_range_are_refused_or_give_a_defined_result(psd, tmp_path, row, name, arguments,
                                                                       settings, source, want):
    k = make_kind(psd, tmp_path, "raster", source)
    options = setting(getattr(fo(psd), name)(*arguments), **settings)
    rect = psd.Rectangle(0, 0, source.shape[1], source.shape[0])
    start = time.perf_counter()
    if isinstance(want, str):
        with pytest.raises(RuntimeError, match=want):
            k.target.filter(rect, options)
        assert (k.shown() == source).all()
        return
    k.target.filter(rect, options)
    assert time.perf_counter() - start < 5, row
    expected, tolerance = want(source)
    assert_close(k.shown(), expected, tolerance, row)


TRANSLUCENT = picture(32, 24, seed=5)
TRANSLUCENT[..., 3] = numpy.clip(numpy.arange(32) * 9, 0, 255)[None, :]
TRANSLUCENT[16:, :12] = (255, 255, 255, 0)  # transparent white: its colour must not show


@pytest.mark.parametrize("size, settings", [(7, {}), (9, {"spatial_power": 0.0, "color_factor": 30.0})],
                         ids=["defaults", "flat spatial weights"])
def test_bilateral_smoothing_follows_its_formula(psd, tmp_path, size, settings):
    got = filtered(psd, tmp_path, TRANSLUCENT, setting(fo(psd).BilateralSmoothingFilterOptions(size), **settings))
    assert_close(premultiplied(got), bilateral_formula(TRANSLUCENT, size, **settings), 2, "bilateral")


@pytest.mark.parametrize("settings", [{}, {"spatial_power": 0.0}], ids=["defaults", "flat spatial weights"])
def test_bilateral_smoothing_of_any_size_is_bounded_in_time(psd, tmp_path, settings):
    rgba = numpy.full((300, 400, 4), 255, numpy.uint8)
    rgba[..., :3] = 128 + numpy.random.default_rng(4).integers(-12, 13, (300, 400, 3))
    start = time.perf_counter()
    got = filtered(psd, tmp_path, rgba, setting(fo(psd).BilateralSmoothingFilterOptions(10 ** 6), **settings))
    assert time.perf_counter() - start < 20
    assert (got[..., 3] == 255).all() and got[..., :3].std() < 0.5 * rgba[..., :3].std()


def pillow_free_median(planes, size):
    return ndimage.median_filter(planes, size=(size, size, 1), mode="nearest")


# (row, the options, the filter of premultiplied planes, tolerance)
PREMULTIPLIED = [
    ("Gaussian", lambda f: f.GaussianBlurFilterOptions(3, 1.2), lambda p: separable(p, gaussian(3, 1.2)), 2),
    ("wide Gaussian", lambda f: f.GaussianBlurFilterOptions(20, 3.0),
     lambda p: separable(p, gaussian(20, 3.0)), 2),
    ("sharpen", lambda f: f.SharpenFilterOptions(5, 1.0),
     lambda p: numpy.clip(2 * p.astype(int) - separable(p, gaussian(2, 1.0)), 0, 255).astype(numpy.uint8), 2),
    ("small rectangular", lambda f: f.SmallRectangularFilterOptions(), lambda p: separable(p, numpy.ones(3)), 2),
    ("big rectangular", lambda f: f.BigRectangularFilterOptions(), lambda p: separable(p, numpy.ones(5)), 2),
    ("median 3", lambda f: f.MedianFilterOptions(3), lambda p: pillow_free_median(p, 3), 1),
    ("median 5", lambda f: f.MedianFilterOptions(5), lambda p: pillow_free_median(p, 5), 1),
    ("median 7", lambda f: f.MedianFilterOptions(7), lambda p: pillow_free_median(p, 7), 1),
    ("bilateral", lambda f: f.BilateralSmoothingFilterOptions(5), None, 2),
]


@pytest.mark.parametrize("row, options, reference, tolerance", PREMULTIPLIED, ids=[c[0] for c in PREMULTIPLIED])
def test_filters_work_on_premultiplied_colour_and_filter_alpha_with_it(psd, tmp_path, row, options, reference,
                                                                       tolerance):
    got = filtered(psd, tmp_path, TRANSLUCENT, options(fo(psd)))
    want = bilateral_formula(TRANSLUCENT, 5) if reference is None else reference(premultiplied(TRANSLUCENT))
    want[..., :3] = numpy.minimum(want[..., :3], want[..., 3:4])  # a colour above its alpha counts as its alpha
    assert_close(premultiplied(got), want, tolerance, row)
    assert (got[got[..., 3] == 0] == 0).all(), "a transparent pixel is transparent black"
    # An opaque red square on transparent white: every visible pixel is red, whatever its alpha became.
    square = numpy.zeros((24, 32, 4), numpy.uint8)
    square[...] = (255, 255, 255, 0)
    square[6:18, 8:24] = (255, 0, 0, 255)
    got = filtered(psd, tmp_path, square, options(fo(psd)))
    seen = got[..., 3] >= 8
    assert seen.sum() >= 12 * 16 - 24  # a median rounds the corners off
    assert_close(got[seen][:, :3], numpy.tile([255, 0, 0], (int(seen.sum()), 1)).astype(numpy.uint8), 1, row)


RAMP = numpy.zeros((40, 56, 4), numpy.uint8)
RAMP[..., 0] = numpy.arange(56)[None, :] * 4
RAMP[..., 1] = numpy.arange(40)[:, None] * 6
RAMP[..., 2] = 255 - numpy.add.outer(numpy.arange(40), numpy.arange(56)) * 2
RAMP[..., 3] = 255


@pytest.mark.parametrize("radius, sigma, tolerance", [(13, 4.0, 1), (20, 6.0, 1), (30, 30.0, 1), (64, 13.0, 1),
                                                      (200, 40.0, 12)])
def test_wide_gaussians_repeat_the_edge_pixels_as_the_docs_say(psd, tmp_path, radius, sigma, tolerance):
    # A ramp shows the edge mode: inside it any symmetric kernel keeps the ramp, at the borders the pixels
    # repeated past the sides weigh as the truncated kernel weighs them.
    got = filtered(psd, tmp_path, RAMP, fo(psd).GaussianBlurFilterOptions(radius, sigma))
    want = separable(RAMP, gaussian(radius, sigma))
    assert_close(got, want, tolerance, f"radius {radius}, sigma {sigma}")


def motion_kernel(length, smooth, angle):
    """A line of `length` pixels through the centre at `angle` degrees (clockwise, y downwards), blurred
    across by a Gaussian of `smooth`: each pixel weighs by its distance to the line's segment, sampled finely."""
    reach = int(math.ceil(length / 2 + 3 * smooth)) + 1
    y, x = numpy.mgrid[-reach:reach + 1, -reach:reach + 1].astype(numpy.float64)
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    along, across = x * c + y * s, -x * s + y * c
    beyond = numpy.maximum(0.0, numpy.abs(along) - (length - 1) / 2)
    d2 = beyond ** 2 + across ** 2
    k = numpy.exp(-d2 / (2 * smooth * smooth)) if smooth > 0 else (d2 <= 0.25).astype(numpy.float64)
    return k / k.sum()


@pytest.mark.parametrize("length, smooth, angle", [(7, 0.0, 0.0), (7, 0.0, 90.0), (9, 0.0, 10.0), (9, 0.0, 120.0),
                                                    (5, 0.5, 200.0)])
def test_motion_deconvolution_undoes_the_blur_its_options_describe(psd, tmp_path, length, smooth, angle):
    rng = numpy.random.default_rng(3)
    texture = ndimage.gaussian_filter(rng.normal(128, 60, (48, 56, 3)), (1.0, 1.0, 0))
    sharp = numpy.dstack([numpy.clip(texture, 0, 255), numpy.full((48, 56), 255)]).astype(numpy.uint8)
    blurred = sharp.astype(numpy.float64)
    for c in range(3):
        blurred[..., c] = ndimage.convolve(blurred[..., c], motion_kernel(length, smooth, angle), mode="nearest")
    blurred = numpy.clip(numpy.rint(blurred), 0, 255).astype(numpy.uint8)
    got = filtered(psd, tmp_path, blurred, setting(fo(psd).MotionWienerFilterOptions(length, smooth, angle), snr=1000.0))
    inner = (slice(8, -8), slice(8, -8), slice(0, 3))
    error = lambda a: numpy.abs(a[inner].astype(float) - sharp[inner]).mean()  # noqa: E731
    assert error(got) < 0.8 * error(blurred), (error(got), error(blurred))


@pytest.mark.parametrize("kind", ["raster", "made"])
@pytest.mark.parametrize("threshold", [0, 127, 128, 254, 255])
def test_the_fixed_threshold_uses_the_luma_of_grayscale(psd, tmp_path, kind, threshold):
    photo = picture(40, 30, seed=21)
    photo[..., 3] = numpy.where(numpy.arange(40)[None, :] < 20, 255, 131)  # half of it semi-transparent
    gray = make_kind(psd, tmp_path, kind, photo)
    gray.target.grayscale()
    luma = gray.shown()[..., 0]
    k = make_kind(psd, tmp_path, kind, photo)
    k.target.binarize_fixed(threshold)
    want = numpy.dstack([numpy.repeat(numpy.where(luma > threshold, 255, 0)[..., None], 3, 2), photo[..., 3]])
    assert_close(k.shown(), want.astype(numpy.uint8), 0, f"threshold {threshold}")
