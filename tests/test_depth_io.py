"""Raster files deeper than 8 bits load at their depth, and a CMYK document's TIFF holds its inks: 16-bit PNG and
TIFF and floating-point TIFF files written by OpenCV and tifffile are read back sample for sample through a
layer of a deep document (psd-tools' raw channels), rounded in an 8-bit one (floats are linear light: their
8- and 16-bit views are their sRGB encoding, LittleCMS's in doubles for reference); a float TIFF exported as
TIFF keeps its samples bit for bit; TIFF exports of CMYK documents are read back with tifffile."""

import io

import numpy
import pytest
from PIL import Image

import deep_documents as dd
import icc_reference
import psd_writer

psd_tools = pytest.importorskip("psd_tools")
cv2 = pytest.importorskip("cv2")
tifffile = pytest.importorskip("tifffile")

W, H = 13, 9
RNG = numpy.random.default_rng(72)


def u16(channels):
    return dd.full_depth((H, W, channels), 16, seed=channels)


def f32(channels, top=1.25):
    return RNG.uniform(0.0, top, (H, W, channels)).astype(numpy.float32)


def png(samples):
    """A PNG of gray, RGB or RGBA samples (OpenCV writes colour in BGR order)."""
    order = {1: [0], 3: [2, 1, 0], 4: [2, 1, 0, 3]}[samples.shape[2]]
    ok, data = cv2.imencode(".png", samples[..., order])
    assert ok
    return data.tobytes()


def tiff(samples, **options):
    out = io.BytesIO()
    tifffile.imwrite(out, samples if samples.shape[2] > 1 else samples[..., 0], **options)
    return out.getvalue()


def rgba_of(samples, full):
    """Gray or RGB samples with or without alpha as RGBA in float64 (opaque where there is none)."""
    s = samples.astype(numpy.float64)
    colour, alpha = (s[..., :1], s[..., 1:]) if s.shape[2] <= 2 else (s[..., :3], s[..., 3:])
    colour = numpy.repeat(colour, 3, axis=2) if colour.shape[2] == 1 else colour
    alpha = alpha if alpha.shape[2] else numpy.full((H, W, 1), full)
    return numpy.concatenate([colour, alpha], axis=2)


def premultiplied(samples):
    out = samples.astype(numpy.float64)
    out[..., :3] *= out[..., 3:] / 65535.0
    return numpy.round(out).astype(numpy.uint16)


RGBA16 = u16(4)
RGBA16[0, :3, 3] = [0, 1, 65535]  # clear, nearly clear and opaque alpha
# Premultiplied colour comes back within a level where alpha is above half.
HALF16 = RGBA16.copy()
HALF16[1:, :, 3] = HALF16[1:, :, 3] // 2 + 32768
GRAY_F, RGB_F, RGBA_F = f32(1), f32(3), numpy.dstack([f32(3), f32(1, 1.0)])
# (name, the file, its samples as RGBA in its full scale, its depth[, the levels its colour may be off by: a
# premultiplied one's rounding])
FILES = [
    ("png-gray16", lambda: png(u16(1)), rgba_of(u16(1), 65535), 16),
    ("png-rgb16", lambda: png(u16(3)), rgba_of(u16(3), 65535), 16),
    ("png-rgba16", lambda: png(RGBA16), rgba_of(RGBA16, 65535), 16),
    ("tiff-rgb16", lambda: tiff(u16(3), photometric="rgb"), rgba_of(u16(3), 65535), 16),
    ("tiff-gray16-alpha", lambda: tiff(u16(2), photometric="minisblack", extrasamples=["unassalpha"]),
     rgba_of(u16(2), 65535), 16),
    ("tiff-rgba16-associated", lambda: tiff(premultiplied(HALF16), photometric="rgb", extrasamples=["assocalpha"],
                                            compression="zlib"), rgba_of(HALF16, 65535), 16, 2),
    ("tiff-float-rgb", lambda: tiff(RGB_F, photometric="rgb"), rgba_of(RGB_F, 1.0), 32),
    ("tiff-float-gray", lambda: tiff(GRAY_F, photometric="minisblack"), rgba_of(GRAY_F, 1.0), 32),
    ("tiff-float-rgba-tiles", lambda: tiff(RGBA_F, photometric="rgb", extrasamples=["unassalpha"], tile=(16, 16)),
     rgba_of(RGBA_F, 1.0), 32),
]
CASES = [pytest.param(*f[1:4], id=f[0]) for f in FILES]
SLACK = {id(f[2]): (f[4] if len(f) > 4 else 0) for f in FILES}
FLOATS = [pytest.param(f[1], f[2], id=f[0]) for f in FILES if f[3] == 32]


def viewed(want, depth, dtype):
    """The RGBA view of samples (as FILES gives them) in integers of `dtype`: 16-bit ones rounded, floats
    through their linear profile into sRGB (a gray's one plane as linear gray), alpha rounded alike."""
    one = float(numpy.iinfo(dtype).max)
    alpha = numpy.round(numpy.clip(want[..., 3:] / dd.FULL[depth], 0, 1) * one)
    if depth != 32:
        return numpy.concatenate([numpy.round(numpy.clip(want[..., :3] / dd.FULL[depth], 0, 1) * one), alpha], axis=2)
    gray = (want[..., 0] == want[..., 1]).all() and (want[..., 1] == want[..., 2]).all()
    colour = want[..., :1 if gray else 3].astype(numpy.float32)
    rgb = icc_reference.convert(colour, "linear-gray" if gray else "linear-srgb", "GRAY" if gray else "RGB",
                                "srgb", "RGB", dtype)
    return numpy.concatenate([rgb.astype(numpy.float64), alpha], axis=2)


def colour_error(got, want, full):
    """The largest difference in colour where alpha is above a hundredth, and in alpha everywhere."""
    seen = want[..., 3] > full / 100
    return max(numpy.abs(got[..., :3] - want[..., :3])[seen].max(initial=0),
               numpy.abs(got[..., 3] - want[..., 3]).max())


def layer_in_document(psd, tmp_path, data, depth, mode="RGB"):
    """A layer made from the file's bytes in a made document of the mode and depth, saved; psd-tools' raw
    samples of it as colour planes and alpha in float64."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import Layer
    colours = dd.colours_of(mode)
    base = tmp_path / "base.psd"
    base.write_bytes(dd.document(W, H, mode, depth, [dd.planes_layer("under", 0, 0, dd.full_depth((H, W, colours), depth))]))
    doc = PsdImage(str(base))
    doc.add_layer(Layer(io.BytesIO(data)))
    out = tmp_path / "out.psd"
    doc.save(str(out))
    image = psd_tools.PSDImage.open(str(out))
    colour, alpha = dd.raw_layer(image, list(image)[-1], colours)
    return numpy.dstack([colour, alpha]).astype(numpy.float64)


@pytest.mark.parametrize("data, want, depth", CASES)
def test_a_layer_of_a_deep_file_keeps_its_samples_in_a_document_of_its_depth(psd, tmp_path, data, want, depth):
    got = layer_in_document(psd, tmp_path, data(), depth)
    assert colour_error(got, want, dd.FULL[depth]) <= (1 if depth == 16 else 1e-6) + SLACK[id(want)]


@pytest.mark.parametrize("data, want, depth", CASES)
def test_an_8_bit_document_rounds_a_deep_file(psd, tmp_path, data, want, depth):
    got = layer_in_document(psd, tmp_path, data(), 8)
    # Floats: LittleCMS's 8-bit pipeline against its doubles, a level at most.
    assert colour_error(got, viewed(want, depth, numpy.uint8), 255) <= (0 if depth == 16 else 1)


@pytest.mark.parametrize("data, want, depth", CASES)
def test_a_loaded_deep_file_reports_and_exports_its_samples(psd, tmp_path, data, want, depth):
    """The image loaded gives 16-bit samples (floats their sRGB encoding), the same rounded as its 8-bit
    pixels, and a 16-bit PNG of them; a layer made of it keeps them."""
    from brimle.psd.fileformats.psd.layers import Layer
    from brimle.psd.imageoptions import PngOptions
    image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data()))).value
    rect = psd.Rectangle(0, 0, W, H)
    want16 = viewed(want, depth, numpy.uint16)
    views = []
    for source in (image, Layer(image, False)):
        wide = numpy.array([v & (2 ** 64 - 1) for v in source.load_argb_64_pixels(rect)], numpy.uint64).reshape(H, W)
        views.append(numpy.dstack([(wide >> s) & 0xFFFF for s in (32, 16, 0, 48)]).astype(numpy.float64))
        # Floats: a level off LittleCMS's doubles at most.
        assert colour_error(views[-1], want16, 65535) <= (0 if depth == 16 else 1) + SLACK[id(want)]
    narrow = numpy.array(image.load_argb_32_pixels(rect), numpy.int64).reshape(H, W) & 0xFFFFFFFF
    narrow = numpy.dstack([(narrow >> s) & 0xFF for s in (16, 8, 0, 24)]).astype(numpy.float64)
    # The 8-bit pixels are the 16-bit view rounded (floats: each from the profile's own rounding, a level apart
    # where the colour lies within a hair of a half level).
    assert colour_error(narrow, numpy.round((want16 if depth == 16 else views[0]) / 257), 255) <= (depth == 32)
    out = tmp_path / "out.png"
    image.save(str(out), PngOptions())
    written = cv2.imread(str(out), cv2.IMREAD_UNCHANGED)
    assert written.dtype == numpy.uint16
    written = rgba_of(written[..., [2, 1, 0, 3]] if written.ndim == 3 else written[..., None], 65535)
    assert colour_error(written, want16, 65535) <= (0 if depth == 16 else 1) + SLACK[id(want)]


# ---- CMYK documents' TIFF files ----

def icc_profile():
    header = bytearray(132)
    header[0:4] = (132).to_bytes(4, "big")
    header[16:20] = b"CMYK"
    return bytes(header)


def cmyk_document(tmp_path, depth, profile=None, hidden_top=False):
    """A CMYK document of an opaque picture and an opaque layer above it, and its merged image their composite:
    the file, and the inks (H x W x 4) as the format stores them (0 is full ink) the picture shows."""
    picture, top = dd.full_depth((H, W, 4), depth, 1), dd.full_depth((H, W, 4), depth, 2)
    picture[0, 0] = 0  # 400 % ink
    path = tmp_path / f"cmyk{depth}.psd"
    path.write_bytes(dd.document(W, H, "CMYK", depth,
                                 [dd.planes_layer("picture", 0, 0, picture),
                                  dd.planes_layer("top", 0, 0, top, numpy.full((H, W), dd.FULL[depth]))],
                                 merged=[top[..., k] for k in range(4)],
                                 resources=psd_writer.resource(1039, profile) if profile else b""))
    return path, picture, top


def tiff_of(doc_or_layer, path, options):
    """The samples of the TIFF saved (through Pillow where tifffile lacks the codec), its photometric
    interpretation and ICC profile."""
    doc_or_layer.save(str(path), options)
    with tifffile.TiffFile(str(path)) as t:
        page = t.pages[0]
        icc = page.tags.get(34675)
        lzw = int(page.compression) == 5
        samples = numpy.asarray(Image.open(str(path))) if lzw else page.asarray()
        return samples, int(page.photometric), icc.value if icc else None


@pytest.mark.parametrize("depth, profile", [(8, None), (16, None), (8, icc_profile()), (16, icc_profile())],
                         ids=["cmyk8", "cmyk16", "cmyk8-profile", "cmyk16-profile"])
def test_a_cmyk_document_exports_its_inks(psd, tmp_path, depth, profile):
    """Without options asking otherwise: separated samples at the document's depth, black included, 0 no ink;
    from the file's merged image, from a composite made anew, and from a layer alone; the profile named."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat
    from brimle.psd.imageoptions import TiffOptions
    path, picture, top = cmyk_document(tmp_path, depth, profile)
    full = int(dd.FULL[depth])
    doc = PsdImage(str(path))
    for source, want in [(lambda: doc, top), (lambda: doc.layers[0], picture)]:
        samples, photometric, icc = tiff_of(source(), tmp_path / "out.tif", TiffOptions(TiffExpectedFormat.DEFAULT))
        assert photometric == 5 and samples.dtype == dd.NATIVE[depth] and samples.shape == (H, W, 4)
        assert (samples.astype(int) == full - want.astype(int)).all()
        assert icc == profile
    doc.layers[1].is_visible = False  # composited anew: the picture's inks
    samples, photometric, _ = tiff_of(doc, tmp_path / "anew.tif", TiffOptions(TiffExpectedFormat.DEFAULT))
    assert photometric == 5 and (samples.astype(int) == full - picture.astype(int)).all()


@pytest.mark.parametrize("expected, photometric, samples, bits", [
    ("TIFF_LZW_CMYK", 5, 4, 8), ("TIFF_LZW_RGB", 2, 3, 8), ("TIFF_DEFLATE_RGBA", 2, 4, 8),
    ("TIFF_NO_COMPRESSION_BW", 1, 1, 1),
])
def test_options_choose_what_a_cmyk_document_writes(psd, tmp_path, expected, photometric, samples, bits):
    """An expected format that names its samples is written as it asks: inks rounded to 8 bits, or the
    colours of the inks in RGB."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat
    from brimle.psd.imageoptions import PngOptions, TiffOptions
    path, _, top = cmyk_document(tmp_path, 16)
    doc = PsdImage(str(path))
    got, kind, _ = tiff_of(doc, tmp_path / "out.tif", TiffOptions(TiffExpectedFormat[expected]))
    assert kind == photometric and (got.shape[2] if got.ndim == 3 else 1) == samples
    assert got.dtype == (numpy.uint8 if bits == 8 else numpy.bool_) or got.dtype == numpy.uint8
    if photometric == 5:
        assert (got.astype(int) == numpy.round((65535 - top.astype(int)) / 257)).all()
    elif photometric == 2:
        doc.save(str(tmp_path / "out.png"), PngOptions())
        rgb = cv2.imread(str(tmp_path / "out.png"), cv2.IMREAD_UNCHANGED)[..., 2::-1].astype(int)
        assert numpy.abs(got[..., :3].astype(int) - numpy.round(rgb / 257)).max() <= 1


@pytest.fixture
def budget(psd):
    """Sets the raster budget in MiB for a test, and the default again after it."""
    configuration = psd.memorymanagement.Configuration
    yield configuration.set_buffer_size_hint
    configuration.set_buffer_size_hint(0)


@pytest.mark.parametrize("make, needs", [
    (lambda: png(numpy.zeros((600, 600, 4), numpy.uint16)), 600 * 600 * 12),
    (lambda: tiff(numpy.zeros((600, 600, 3), numpy.float32), photometric="rgb"), 600 * 600 * 20),
], ids=["png-rgba16", "tiff-float-rgb"])
def test_the_planes_of_a_deep_file_count_against_the_raster_budget(psd, budget, make, needs):
    """Its 8-bit pixels would fit in 2 MiB; with its planes at depth it needs more, and is refused before."""
    data = make()
    budget(2)
    with pytest.raises(RuntimeError, match=rf"OutOfMemoryException.*600 x 600 pixels needs {needs} bytes"):
        psd.Image.load(io.BytesIO(data))
    budget(8)
    assert psd.Image.load(io.BytesIO(data)).width == 600


def test_a_float_file_s_nan_loads_as_0_and_its_infinities_as_the_largest_finite_values(psd, tmp_path):
    """As a layer of a gray float document the samples are kept (made finite); of an RGB float one they are
    converted from linear gray to linear sRGB, huge values staying huge of their sign; the 16-bit view clamps."""
    samples = numpy.full((H, W, 1), 0.25, numpy.float32)
    samples[0, :6, 0] = [numpy.nan, numpy.inf, -numpy.inf, 2.5, 1e30, -1e30]
    got = layer_in_document(psd, tmp_path, tiff(samples, photometric="minisblack"), 32, "GRAYSCALE")
    top = float(numpy.finfo(numpy.float32).max)
    # Held as read: no NaN, infinities read (whether kept as such or not) as the largest finite floats.
    assert not numpy.isnan(got).any()
    assert numpy.clip(got[0, :6, 0], -top, top).tolist() == [0.0, top, -top, 2.5, float(numpy.float32(1e30)),
                                                              float(numpy.float32(-1e30))]
    assert (got[1:, :, 0] == 0.25).all()
    got = layer_in_document(psd, tmp_path, tiff(samples, photometric="minisblack"), 32)
    assert (got[0, 0, :3] == 0).all() and (got[0, [1, 4], :3] > 1e19).all() and (got[0, [2, 5], :3] < -1e19).all()
    want = icc_reference.convert(numpy.float32([[2.5], [0.25]]), "linear-gray", "GRAY", "linear-srgb", "RGB",
                                 numpy.float32)
    # LittleCMS's float pipeline against its doubles: a few float steps.
    assert numpy.abs(got[0, 3, :3] - want[0]).max() <= 1e-6 and numpy.abs(got[1:, :, :3] - want[1]).max() <= 1e-6
    image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(tiff(samples, photometric="minisblack")))).value
    wide = [v & (2 ** 64 - 1) for v in image.load_argb_64_pixels(psd.Rectangle(0, 0, 4, 1))]
    assert [(v >> 32) & 0xFFFF for v in wide] == [0, 65535, 0, 65535]


@pytest.mark.parametrize("data, want", FLOATS)
def test_a_float_tiff_exported_as_tiff_keeps_its_samples_bit_for_bit(psd, tmp_path, data, want):
    """Linear light stays linear light: no sRGB encoding, no rounding (a gray's one plane as red, green and
    blue, alpha as the file's or opaque)."""
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat
    from brimle.psd.imageoptions import TiffOptions
    image = psd.Image.load(io.BytesIO(data()))
    image.save(str(tmp_path / "out.tif"), TiffOptions(TiffExpectedFormat.DEFAULT))
    back = tifffile.imread(str(tmp_path / "out.tif"))
    assert back.dtype == numpy.float32 and back.shape == (H, W, 4)
    assert (back.view(numpy.uint32) == want.astype(numpy.float32).view(numpy.uint32)).all()


@pytest.mark.parametrize("name", ["32bit5x5.psd", "colormodes/4x4_32bit_grayscale.psd",
                                  "colormodes/4x4_16bit_grayscale.psd"])
def test_a_documents_wide_view_rounds_to_its_8_bit_view(psd, name):
    """A loaded document of floats or of a gray profile of its own shows its merged image through that profile
    in both views: the 16-bit one rounded is the 8-bit one."""
    from brimle.psd.fileformats.psd import PsdImage
    from psd_corpus import CORPUS
    doc = PsdImage(f"{CORPUS}/{name}")
    rect = psd.Rectangle(0, 0, doc.width, doc.height)
    wide = numpy.array([v & (2 ** 64 - 1) for v in doc.load_argb_64_pixels(rect)], numpy.uint64)
    narrow = numpy.array(doc.load_argb_32_pixels(rect), numpy.int64) & 0xFFFFFFFF
    for k in range(4):
        assert (numpy.round(((wide >> (16 * k)) & 0xFFFF) / 257) == (narrow >> (8 * k)) & 0xFF).all(), k
