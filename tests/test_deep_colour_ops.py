"""Colour operations, conversions and 8-bit views at depth, read back raw with psd-tools (deep_documents.py)
and through the pixel members, against float64 references in numpy:

- an operation that changes no colour leaves every sample as it was, in every mode and depth;
- CMYK operations defined per channel act on the inks (black kept, total ink within the file's), and a pixel
  whose colour an operation does not move keeps its ink; Lab ones work on L, never clipping to sRGB;
- gray taken at the target depth, and the 8-bit view of 16-bit Lab from its samples;
- float samples that are not finite (NaN, +-inf) and huge ones read alike in every view, operation,
  conversion and export: NaN as 0, +-inf and 1e30 as the ends of an integer range, linear light shown and
  converted through the profiles (icc_reference.py)."""

import io
import math

import numpy
import pytest

import deep_documents as dd
import icc_reference as icc

psd_tools = pytest.importorskip("psd_tools")
from PIL import Image  # noqa: E402

W, H = 12, 8


def unsigned(values, bits):
    return numpy.array([v & ((1 << bits) - 1) for v in values], dtype=numpy.uint64)


def open_doc(data):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(io.BytesIO(data))


def saved(doc, colours):
    """The document saved and read back raw: [(colour planes HxWxC, transparency or None)] a layer, merged planes."""
    out = io.BytesIO()
    doc.save(out)
    read = psd_tools.PSDImage.open(io.BytesIO(out.getvalue()))
    return [dd.raw_layer(read, layer, colours) for layer in read], dd.merged_samples(read)


def planes_for(mode, depth, seed):
    return numpy.stack([dd.full_depth((H, W), depth, seed + k, top=1.0) for k in range(dd.colours_of(mode))], axis=2)


# ---- operations that change no colour ----

KINDS = [("rgb", 16), ("gray", 16), ("rgb", 32), ("cmyk", 8), ("cmyk", 16), ("lab", 8), ("lab", 16), ("lab", 32)]
NO_CHANGE = {
    "brightness 0": lambda t: t.adjust_brightness(0),
    "contrast 0": lambda t: t.adjust_contrast(0.0),
    "gamma 1": lambda t: t.adjust_gamma(1.0),
    "gamma 1 1 1": lambda t: t.adjust_gamma(1.0, 1.0, 1.0),
}


@pytest.mark.parametrize("mode,depth", KINDS, ids=[f"{m}{d}" for m, d in KINDS])
def test_an_operation_that_changes_no_colour_leaves_every_sample(psd, mode, depth):
    picture = planes_for(mode, depth, 3)
    alpha = dd.full_depth((H, W), depth, 9, top=1.0)
    data = dd.document(W, H, dd.NAMES[mode], depth, [dd.planes_layer("p", 0, 0, picture, alpha)])
    colours = dd.colours_of(mode)
    for what, run in NO_CHANGE.items():
        doc = open_doc(data)
        run(doc.layers[0])
        [(got, got_alpha)], _ = saved(doc, colours)
        assert (got == picture).all() and (got_alpha == alpha).all(), what


def stored_ink(planes):
    """Total ink (0..4) of stored CMYK samples (full scale is no ink)."""
    return 4 - planes.astype(numpy.float64).sum(axis=2) / 65535


def test_ink_operations_act_on_the_inks_and_keep_black_and_total_ink(psd):
    """Brightness on CMYK moves every ink, black included, by the level; darkening never passes the most ink
    the layer held; grayscale leaves pixels whose colour it keeps (a rich black) as they were; dithering and
    colour replacement meet in sRGB through the press profile, where 400 % ink is no black (about level 6, 3,
    0): it takes the profile's black as every pixel made black does."""
    picture = planes_for("cmyk", 16, 21)
    picture[0, :4] = [[9000, 9000, 9000, 3000], [0, 0, 0, 0], [20000, 20000, 20000, 65535], [65535, 65535, 65535, 0]]
    data = dd.document(W, H, "CMYK", 16, [dd.planes_layer("p", 0, 0, picture)])
    doc = open_doc(data)
    doc.layers[0].adjust_brightness(20)
    [(got, _)], _ = saved(doc, 4)
    assert (got == numpy.clip(picture.astype(numpy.int64) + 5140, 0, 65535)).all()

    doc = open_doc(data)
    doc.layers[0].adjust_brightness(-90)
    [(got, _)], _ = saved(doc, 4)
    assert stored_ink(got).max() <= stored_ink(picture).max() + 1e-4
    assert (got[..., 3] <= picture[..., 3]).all()  # black never lighter

    doc = open_doc(data)
    doc.layers[0].grayscale()
    [(got, _)], _ = saved(doc, 4)
    # Every pixel now shows a gray through the press profile (its colour's luma, separated again through
    # it); the blacks stay as dark as the press prints a neutral (its darkest is about level 7).
    shown = icc.to_srgb(got.reshape(-1, 4), "press", "CMYK").astype(int)
    assert (shown.max(axis=1) - shown.min(axis=1)).max() <= 3
    before = icc.to_srgb(picture[0, [1, 3]], "press", "CMYK").astype(int)
    assert numpy.abs(icc.to_srgb(got[0, [1, 3]], "press", "CMYK").astype(int) - before).max() <= 8

    doc = open_doc(data)
    doc.layers[0].dither(psd.DitheringMethod.THRESHOLD_DITHERING, 1, None)  # to black and white
    [(got, _)], _ = saved(doc, 4)
    black = icc.from_srgb([[0, 0, 0]], "press", "CMYK", numpy.uint16)[0].astype(int)
    assert numpy.abs(got[0, 1].astype(int) - black).max() <= 3 * 257  # 16-bit ink's pipeline, as measured
    assert stored_ink(got).max() <= stored_ink(picture).max() + 1e-4

    doc = open_doc(data)
    doc.layers[0].replace_non_transparent_colors(-16777216)  # opaque black
    [(got, _)], _ = saved(doc, 4)
    assert numpy.abs(got[0, 1].astype(int) - black).max() <= 3 * 257
    shown = icc.to_srgb(got.reshape(-1, 4), "press", "CMYK").astype(int)  # as black as the press prints
    assert shown.max() <= 8 and stored_ink(got).max() <= stored_ink(picture).max() + 1e-4


def test_lab_operations_keep_colours_outside_srgb(psd):
    """Brightness moves L alone (a and b exact, colours outside sRGB kept); grayscale keeps L (a Lab colour's
    gray is its lightness) and makes a and b neutral."""
    rng = numpy.random.default_rng(7)
    lab = numpy.stack([rng.integers(8000, 60000, (H, W)), rng.integers(2000, 63000, (H, W)),
                       rng.integers(2000, 63000, (H, W))], axis=2).astype(numpy.uint16)  # far outside sRGB
    data = dd.document(W, H, "LAB", 16, [dd.planes_layer("p", 0, 0, lab)])
    doc = open_doc(data)
    doc.layers[0].adjust_brightness(20)
    [(got, _)], _ = saved(doc, 3)
    assert (got[..., 0] == numpy.clip(lab[..., 0].astype(numpy.int64) + 5140, 0, 65535)).all()
    assert (got[..., 1:] == lab[..., 1:]).all()

    doc = open_doc(data)
    doc.layers[0].grayscale()
    [(got, _)], _ = saved(doc, 3)
    assert (got[..., 0] == lab[..., 0]).all()
    assert (got[..., 1:] == 32768).all()


# ---- conversions and views at depth ----

@pytest.mark.parametrize("depth", [16, 32])
def test_a_made_document_converted_to_deep_gray_takes_its_gray_at_that_depth(psd, depth):
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.fileformats.psd.layers import Layer
    from brimle.psd.imageoptions import PsdOptions
    rng = numpy.random.default_rng(depth)
    rgba = rng.integers(0, 256, (H, W, 4), dtype=numpy.uint8)
    rgba[..., 3] = 255
    png = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(png, "PNG")
    doc = PsdImage(W, H)
    doc.add_layer(Layer(io.BytesIO(png.getvalue())))
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = ColorModes.GRAYSCALE, depth
    doc.convert(options)
    view = unsigned(doc.layers[0].load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), 32).reshape(H, W)
    assert ((view >> numpy.uint64(16) & numpy.uint64(255)) == (view & numpy.uint64(255))).all()  # gray at once
    [(got, _)], _ = saved(doc, 1)
    # The colour's luminance through the gray profile (linear at 32 bits) at the new depth: LittleCMS's own
    # 16-bit pipeline from the 8-bit colours, its doubles for floats.
    if depth == 32:
        want = icc.from_srgb(rgba[..., :3], "linear-gray", "GRAY", numpy.float64)[..., 0]
    else:
        want = icc.from_srgb(rgba[..., :3], "gray", "GRAY", numpy.uint16)[..., 0].astype(numpy.float64)
    tolerance = 1e-6 if depth == 32 else 0
    assert numpy.abs(got[..., 0] - want).max() <= tolerance  # not the 8-bit gray widened


def test_the_8_bit_view_of_16_bit_lab_converts_from_its_samples(psd):
    """load_argb_32_pixels and a BMP export equal the document's own conversion to 8-bit RGB of the same
    samples, not a conversion of samples first rounded to 8 bits."""
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import BmpOptions, PsdOptions
    rng = numpy.random.default_rng(11)
    lab = numpy.stack([rng.integers(0, 65536, (H, W)), rng.integers(24000, 41000, (H, W)),
                       rng.integers(24000, 41000, (H, W))], axis=2).astype(numpy.uint16)
    data = dd.document(W, H, "LAB", 16, [dd.planes_layer("p", 0, 0, lab)], merged=[lab[..., k] for k in range(3)])
    doc = open_doc(data)
    view = unsigned(doc.layers[0].load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), 32).reshape(H, W)
    view = numpy.dstack([(view >> numpy.uint64(s)) & numpy.uint64(255) for s in (16, 8, 0)]).astype(numpy.int64)
    bmp = io.BytesIO()
    doc.save(bmp, BmpOptions())
    exported = numpy.asarray(Image.open(io.BytesIO(bmp.getvalue())).convert("RGB")).astype(numpy.int64)
    converted = open_doc(data)
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = ColorModes.RGB, 8
    converted.convert(options)
    [(want, _)], _ = saved(converted, 3)
    assert (view == want).all() and (exported == want).all()


# ---- samples that are not finite ----

ODD = numpy.array([math.nan, math.inf, -math.inf, 1e30, -1e30, 0.25], numpy.float32)
# What each reads as in 0..1 at the ends of an integer range.
ODD_UNIT = numpy.array([0.0, 1.0, 0.0, 1.0, 0.0, 0.25])
PROFILES = {"RGB": ("srgb", "RGB"), "GRAYSCALE": ("gray", "GRAY"), "CMYK": ("press", "CMYK"), "LAB": ("lab", "Lab")}


def linear_as(unit, mode, dtype):
    """Linear-light gray values (R = G = B) converted to a mode's default profile: (..., colours) samples."""
    profile, space = PROFILES[mode]
    rgb = numpy.dstack([unit] * 3).astype(numpy.float32)
    return icc.convert(rgb, "linear-srgb", "RGB", profile, space, dtype).astype(numpy.float64)


def odd_document():
    """A 32-bit RGB document whose layer and merged image hold the odd samples, one a column (R = G = B), in
    every row; alpha 1."""
    row = numpy.resize(ODD, W)
    plane = numpy.tile(row, (H, 1)).astype(numpy.float32)
    picture = numpy.stack([plane] * 3, axis=2)
    alpha = numpy.ones((H, W), numpy.float32)
    return dd.document(W, H, "RGB", 32, [dd.planes_layer("odd", 0, 0, picture, alpha)],
                       merged=[plane, plane, plane, alpha]), numpy.tile(numpy.resize(ODD_UNIT, W), (H, 1))


def read_rgb(image_bytes):
    """RGB of an exported file at its own depth (OpenCV reads 16-bit PNG as it is)."""
    import cv2
    got = cv2.imdecode(numpy.frombuffer(image_bytes, numpy.uint8), cv2.IMREAD_UNCHANGED)
    return got[..., 2::-1] if got.ndim == 3 else numpy.dstack([got] * 3)


def test_samples_that_are_not_finite_read_alike_everywhere(psd):
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import BmpOptions, JpegOptions, PngOptions, PsdOptions, TiffOptions
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat
    data, unit = odd_document()
    rect = psd.Rectangle(0, 0, W, H)

    # The 8- and 16-bit views: linear light shown in sRGB.
    doc = open_doc(data)
    narrow = unsigned(doc.layers[0].load_argb_32_pixels(rect), 32).reshape(H, W)
    assert ((narrow >> numpy.uint64(16) & numpy.uint64(255)) == linear_as(unit, "RGB", numpy.uint8)[..., 0]).all()
    for image in (doc.layers[0], doc):  # the layer's samples, and the merged image's
        wide = unsigned(image.load_argb_64_pixels(rect), 64).reshape(H, W)
        assert ((wide >> numpy.uint64(32) & numpy.uint64(0xFFFF)) == linear_as(unit, "RGB", numpy.uint16)[..., 0]).all()

    # Conversions: to integers the ends of the range (what the odd samples read as, converted through the
    # profiles), to floats the largest finite values.
    for mode, depth, colours in [("RGB", 16, 3), ("RGB", 8, 3), ("GRAYSCALE", 16, 1), ("CMYK", 16, 4), ("LAB", 16, 3)]:
        doc = open_doc(data)
        options = PsdOptions()
        options.color_mode, options.channel_bits_count = ColorModes[mode], depth
        doc.convert(options)
        [(got, _)], merged = saved(doc, colours)
        want = linear_as(unit, mode, dd.NATIVE[depth])
        assert (got == want).all() and (merged[0] == want[..., 0]).all(), mode

    # Operations stay finite: NaN as 0, the infinities as the largest floats.
    big = numpy.float32(numpy.finfo(numpy.float32).max)
    for what, run, want in [
        ("brightness", lambda l: l.adjust_brightness(51), lambda v: numpy.where(numpy.isnan(v), 0.2, numpy.clip(v, -big, big) + numpy.float32(0.2))),
        ("grayscale", lambda l: l.grayscale(), None),
        ("contrast", lambda l: l.adjust_contrast(20.0), None),
        ("gamma", lambda l: l.adjust_gamma(2.0), None),
    ]:
        doc = open_doc(data)
        run(doc.layers[0])
        [(got, _)], _ = saved(doc, 3)
        assert numpy.isfinite(got).all(), what
        if want is not None:
            assert numpy.allclose(got[..., 0], want(numpy.tile(numpy.resize(ODD, W), (H, 1))), rtol=1e-6, atol=1e-6), what

    # Exports, of the document as read and composited anew after an edit: the same ends of the range.
    for edited in (False, True):
        doc = open_doc(data)
        if edited:
            doc.layers[0].adjust_brightness(0)
            doc.layers[0].save_argb_32_pixels(psd.Rectangle(0, 0, 1, 1), [-16777216])
        want8 = linear_as(unit, "RGB", numpy.uint8)[..., 0]
        want8[0, 0] = 0
        for options, bits in [(PngOptions(), 16), (BmpOptions(), 8), (JpegOptions(), 8)]:
            out = io.BytesIO()
            doc.save(out, options)
            got = read_rgb(out.getvalue()).astype(numpy.float64)
            if bits == 16:
                got = numpy.round(got / 257)
            tolerance = 6 if isinstance(options, JpegOptions) else 0
            assert numpy.abs(got[..., 0] - want8).max() <= tolerance, (edited, type(options).__name__)
        tiff = io.BytesIO()
        doc.save(tiff, TiffOptions(TiffExpectedFormat.DEFAULT))
        import tifffile
        got = tifffile.imread(io.BytesIO(tiff.getvalue()))
        assert numpy.isfinite(got).all()
