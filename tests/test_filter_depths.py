"""The bilateral and Wiener filters are one implementation over the sample type: the samples of an 8- or 16-bit
layer (opaque, or with a soft alpha ramp) filter to the float result of the same samples in a 32-bit layer,
rounded, and bilateral smoothing equals a float64 numpy reference of its definition at every depth. Read back
with psd-tools' raw channels."""

import numpy
import pytest

import deep_documents as dd

psd_tools = pytest.importorskip("psd_tools")

W, H = 20, 16
# The picture at every depth from the same 16-bit samples: 8 bits rounded, floats their share of 65535.
BASE = numpy.stack([dd.smooth((H, W), 16, 3 + k) for k in range(3)], axis=2)
RAMP = numpy.linspace(40, 65535, W * H).reshape(H, W)


def at_depth(values, depth):
    scaled = values / 65535.0 * dd.FULL[depth]
    return scaled.astype(numpy.float32) if depth == 32 else numpy.rint(scaled).astype(dd.NATIVE[depth])


def filtered(psd, tmp_path, depth, alpha, options, held=None):
    """The picture as samples of `held` bits (`depth` unless given) in a layer of `depth` bits (with the ramp
    for alpha when asked) filtered whole; its colour and alpha samples as the saved file holds them, as floats
    in 0..1."""
    from brimle.psd.fileformats.psd import PsdImage
    held = held or depth
    as_held = lambda v: at_depth(v, held).astype(numpy.float64) / dd.FULL[held] * 65535.0  # noqa: E731
    colour = at_depth(as_held(BASE), depth)
    ramp = at_depth(as_held(RAMP), depth) if alpha else None
    path = tmp_path / f"in{depth}_{held}.psd"
    path.write_bytes(dd.document(W, H, "RGB", depth, [dd.planes_layer("picture", 0, 0, colour, ramp)]))
    doc = PsdImage(str(path))
    doc.layers[0].filter(psd.Rectangle(0, 0, W, H), options)
    doc.save(str(tmp_path / f"out{depth}_{held}.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / f"out{depth}_{held}.psd"))
    got, a = dd.raw_layer(image, image[0], 3)
    scale = dd.FULL[depth]
    return got.astype(numpy.float64) / scale, None if a is None else a.astype(numpy.float64) / scale


def bilateral_reference(colour, size, sf, sp, cf, cp, colours=None):
    """Bilateral smoothing of planes (floats, 0..1) in float64: edge pixels repeated, the colour distance in
    8-bit units over the first `colours` planes (all of them unless given)."""
    r = size // 2
    padded = numpy.pad(colour, ((r, r), (r, r), (0, 0)), mode="edge")
    total, weight = numpy.zeros_like(colour), numpy.zeros(colour.shape[:2])
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            near = padded[r + dy:r + dy + H, r + dx:r + dx + W]
            d2 = (((near - colour)[..., :colours] * 255.0) ** 2).sum(axis=2)
            w = numpy.exp(-sp * (dx * dx + dy * dy) / (2 * sf * sf)) * numpy.exp(-cp * d2 / (2 * cf * cf))
            total += w[..., None] * near
            weight += w
    return total / weight[..., None]


def bilateral(psd):
    from brimle.psd.imagefilters.filteroptions import BilateralSmoothingFilterOptions
    o = BilateralSmoothingFilterOptions(5)
    o.spatial_factor, o.spatial_power, o.color_factor, o.color_power = 2.0, 1.0, 40.0, 1.0
    return o


def wiener(psd, motion, gray):
    from brimle.psd.imagefilters.filteroptions import GaussWienerFilterOptions, MotionWienerFilterOptions
    o = MotionWienerFilterOptions(5, 1.0, 30.0) if motion else GaussWienerFilterOptions(3, 1.2)
    o.snr, o.grayscale, o.brightness = 200.0, gray, 1.1
    return o


# The tolerance of each depth against the reference, in shares of full scale: a level at 8 bits (the 8-bit
# samples are themselves rounded), two at 16, float precision at 32.
TOLERANCE = {8: 1.01 / 255, 16: 2 / 65535, 32: 1e-5}


@pytest.mark.parametrize("depth", [8, 16, 32])
def test_bilateral_smoothing_equals_its_definition_at_every_depth(psd, tmp_path, depth):
    got, _ = filtered(psd, tmp_path, depth, False, bilateral(psd))
    source = at_depth(BASE, depth).astype(numpy.float64) / dd.FULL[depth]
    want = bilateral_reference(source, 5, 2.0, 1.0, 40.0, 1.0)
    assert numpy.abs(got - want).max() <= TOLERANCE[depth]
    assert numpy.abs(got - source).max() > 5 / 255  # it smoothed


def test_8_bit_bilateral_smoothing_of_alpha_works_on_premultiplied_levels(psd, tmp_path):
    """8-bit colour over alpha as ARGB pixels hold it: premultiplied and rounded to levels, smoothed with its
    alpha, rounded, and divided by the rounded alpha (a colour above its alpha counts as its alpha)."""
    got, got_alpha = filtered(psd, tmp_path, 8, True, bilateral(psd))
    colour, alpha = at_depth(BASE, 8).astype(numpy.int64), at_depth(RAMP, 8).astype(numpy.int64)
    t = colour * alpha[..., None] + 128
    premultiplied = numpy.dstack([(t + (t >> 8)) >> 8, alpha]).astype(numpy.float64) / 255.0
    smoothed = numpy.clip(numpy.rint(bilateral_reference(premultiplied, 5, 2.0, 1.0, 40.0, 1.0, colours=3) * 255), 0, 255)
    c, a = smoothed[..., :3].astype(numpy.int64), smoothed[..., 3].astype(numpy.int64)[..., None]
    want = numpy.where(a > 0, numpy.minimum(255, (c * 255 + a // 2) // numpy.maximum(a, 1)), 0)
    assert numpy.abs(got_alpha * 255 - a[..., 0]).max() <= 1
    assert numpy.abs(got * 255 - want)[a[..., 0] >= 8].max() <= 1
    assert numpy.abs(got * 255 - colour).max() > 5  # it smoothed


@pytest.mark.parametrize("alpha", [False, True], ids=["opaque", "ramp"])
def test_8_bit_gray_bilateral_smoothing_weighs_colour_as_three_equal_channels(psd, tmp_path, alpha):
    """An 8-bit gray layer smooths as the ARGB pixels of its gray in red, green and blue do: its colour
    distance is that of the three equal channels, so it gives the RGB layer's samples exactly."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imagefilters.filteroptions import BilateralSmoothingFilterOptions
    gray = at_depth(BASE[..., :1], 8)
    ramp = at_depth(RAMP, 8) if alpha else None
    got = {}
    for mode, colour in (("GRAYSCALE", gray), ("RGB", numpy.repeat(gray, 3, axis=2))):
        path = tmp_path / f"{mode}.psd"
        path.write_bytes(dd.document(W, H, mode, 8, [dd.planes_layer("picture", 0, 0, colour, ramp)]))
        doc = PsdImage(str(path))
        o = BilateralSmoothingFilterOptions(5)
        o.spatial_factor, o.spatial_power, o.color_factor, o.color_power = 3.0, 0.5, 12.0, 1.0
        doc.layers[0].filter(psd.Rectangle(0, 0, W, H), o)
        doc.save(str(tmp_path / f"out_{mode}.psd"))
        image = psd_tools.PSDImage.open(str(tmp_path / f"out_{mode}.psd"))
        got[mode] = dd.raw_layer(image, image[0], dd.colours_of(mode))
    (g, ga), (c, ca) = got["GRAYSCALE"], got["RGB"]
    assert (c == c[..., :1]).all()
    assert numpy.array_equal(g.reshape(H, W), c[..., 0])
    assert numpy.array_equal(ga, ca)
    assert numpy.abs(g.reshape(H, W).astype(int) - gray[..., 0]).max() > 3  # it smoothed


@pytest.mark.parametrize("options", [bilateral, lambda psd: wiener(psd, False, False), lambda psd: wiener(psd, True, True)],
                         ids=["bilateral", "Gauss Wiener", "gray motion Wiener"])
def test_8_bit_filters_over_alpha_change_their_rectangle_only(psd, tmp_path, options):
    """Over a soft alpha, an 8-bit layer filtered within a rectangle keeps every sample outside it, and the
    rectangle's colour is stored straight (not left premultiplied)."""
    from brimle.psd.fileformats.psd import PsdImage
    colour, ramp = at_depth(BASE, 8), at_depth(RAMP, 8)
    path = tmp_path / "in.psd"
    path.write_bytes(dd.document(W, H, "RGB", 8, [dd.planes_layer("picture", 0, 0, colour, ramp)]))
    doc = PsdImage(str(path))
    doc.layers[0].filter(psd.Rectangle(4, 3, 11, 9), options(psd))
    doc.save(str(tmp_path / "out.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    got, alpha = dd.raw_layer(image, image[0], 3)
    inside = numpy.zeros((H, W), bool)
    inside[3:12, 4:15] = True
    assert numpy.array_equal(got[~inside], colour[~inside]) and numpy.array_equal(alpha[~inside], ramp[~inside])
    assert numpy.abs(got[inside].astype(int) - colour[inside]).max() > 3
    # Premultiplied colour would sit at or below its alpha; straight colour of this picture does not.
    assert (got[inside].astype(int) > alpha[inside][:, None].astype(int) + 8).any()


# (row, the options): each filter the depths share, opaque and over a soft alpha ramp.
CASES = [
    ("bilateral", bilateral),
    ("Gauss Wiener", lambda psd: wiener(psd, False, False)),
    ("motion Wiener", lambda psd: wiener(psd, True, False)),
    ("gray Gauss Wiener", lambda psd: wiener(psd, False, True)),
]


# The cases compared: 16 bits opaque and over the ramp; 8 bits opaque where no rounding to a level comes
# before the filter (8-bit colour over alpha is premultiplied to levels, and the gray deconvolved is a level of
# luma, as ARGB pixels have them: the deconvolution then sharpens those roundings too).
COMPARED = [(row, options, alpha, 16) for row, options in CASES for alpha in (False, True)] + \
    [(row, options, False, 8) for row, options in CASES if not row.startswith("gray")]


@pytest.mark.parametrize("row, options, alpha, depth", COMPARED,
                         ids=[f"{c[0]}-{'ramp' if c[2] else 'opaque'}-{c[3]}" for c in COMPARED])
def test_every_depth_filters_as_floats_do(psd, tmp_path, row, options, alpha, depth):
    """An 8- or 16-bit layer's result against the 32-bit one of the same samples (float samples, neither
    rounded nor clamped to a level): within a level of the depth, where a pixel's alpha leaves its colour a
    level to stand on."""
    got, got_alpha = filtered(psd, tmp_path, depth, alpha, options(psd))
    want, want_alpha = filtered(psd, tmp_path, 32, alpha, options(psd), held=depth)
    level = 1 / dd.FULL[depth]
    want = numpy.clip(want, 0, 1)
    if alpha:
        assert numpy.abs(got_alpha - numpy.clip(want_alpha, 0, 1)).max() <= 0.51 * level
        # Colour divided by a low alpha holds fewer of the depth's levels: a pixel of alpha a is within
        # half a level of its premultiplied colour, divided by a.
        a = numpy.clip(want_alpha, level, 1)[..., None]
        assert (numpy.abs(got - want) <= 0.51 * level + 0.51 * level / a).all()
    else:
        assert numpy.abs(got - want).max() <= 0.51 * level


@pytest.mark.parametrize("depth", [8, 16])
def test_a_filtered_multichannel_layer_saves_each_of_its_channels(psd, tmp_path, depth):
    """A layer of a multichannel document keeps all its channels as planes: blurred by the member and saved,
    each of its four channels is that channel blurred alone (scipy's Gaussian, the edges repeated)."""
    ndimage = pytest.importorskip("scipy.ndimage")
    from brimle.psd.fileformats.psd import PsdImage
    planes = numpy.stack([dd.smooth((H, W), depth, seed) for seed in (5, 6, 7, 8)], axis=2)
    path = tmp_path / "multichannel.psd"
    path.write_bytes(dd.document(W, H, "MULTICHANNEL", depth, [dd.planes_layer("spots", 0, 0, planes)],
                                 merged=[planes[..., k] for k in range(4)]))
    doc = PsdImage(str(path))
    doc.layers[0].filter(psd.Rectangle(0, 0, W, H), psd.imagefilters.filteroptions.GaussianBlurFilterOptions(3, 1.0))
    doc.save(str(tmp_path / "blurred.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "blurred.psd"))
    got, _ = dd.raw_layer(image, image[0], 4)
    want = numpy.stack([ndimage.gaussian_filter(planes[..., k].astype(float), 1.0, mode="nearest", truncate=3.0)
                        for k in range(4)], axis=2)
    assert numpy.abs(got - want).max() <= 1
