"""Layers of 16- and 32-bit, CMYK and Lab documents keep their samples through edits: their pixels live at the
document's depth and in its mode, the 8-bit members are rounded views of them, and what a save or an export
writes is read back with psd-tools, OpenCV and tifffile against float64 references of the same data."""

import io
import math
import os

import numpy
import pytest

import deep_documents as dd
import icc_reference as icc
from conftest import CORPUS

psd_tools = pytest.importorskip("psd_tools")
cv2 = pytest.importorskip("cv2")

W, H = 40, 30


def unsigned(values, bits):
    # Signed managed integers as their bit patterns.
    mask = (1 << bits) - 1
    return numpy.array([v & mask for v in values], dtype=numpy.uint64)


def planes_of(mode, depth, seed=0, top=1.25):
    return numpy.stack([dd.smooth((H, W), depth, seed + k, top) for k in range(dd.colours_of(mode))], axis=2)


@pytest.fixture
def deep(psd, tmp_path):
    """A document of two layers (a full-canvas picture and a smaller one with a soft alpha ramp above it) of the
    mode and depth asked, written sample for sample; its path, and the planes written."""
    def make(mode, depth):
        picture = planes_of(mode, depth)
        small = numpy.stack([dd.full_depth((10, 12), depth, 7 + k) for k in range(dd.colours_of(mode))], axis=2)
        ramp = numpy.linspace(0, dd.FULL[depth], 12 * 10).reshape(10, 12).astype(dd.NATIVE[depth])
        path = tmp_path / f"{mode}{depth}.psd"
        path.write_bytes(dd.document(W, H, dd.NAMES[mode], depth, [dd.planes_layer("picture", 0, 0, picture),
                                                                    dd.planes_layer("small", 5, 6, small, ramp)]))
        return path, picture, (small, ramp)
    return make


def saved_layers(doc, path, colours):
    doc.save(str(path))
    image = psd_tools.PSDImage.open(str(path))
    return [dd.raw_layer(image, layer, colours) for layer in image]


KINDS = [("rgb", 16), ("gray", 16), ("rgb", 32), ("cmyk", 16), ("lab", 16), ("cmyk", 8), ("lab", 8)]


@pytest.mark.parametrize("mode,depth", KINDS)
def test_turns_and_crops_keep_every_sample(psd, deep, tmp_path, mode, depth):
    """Quarter turns, flips and crops move samples: ink, Lab values and floats above 1 come back exact, and a
    layer the operation left alone keeps its own."""
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, (small, ramp) = deep(mode, depth)
    doc = PsdImage(str(path))
    doc.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_X)
    (got, alpha), (got_small, got_ramp) = saved_layers(doc, tmp_path / "turned.psd", dd.colours_of(mode))
    assert (got == numpy.rot90(picture, -1)[:, ::-1]).all()
    assert (got_small == numpy.rot90(small, -1)[:, ::-1]).all() and (got_ramp == numpy.rot90(ramp, -1)[:, ::-1]).all()

    doc = PsdImage(str(path))
    doc.layers[1].rotate_flip(psd.RotateFlipType.ROTATE_180_FLIP_NONE)
    doc.crop(psd.Rectangle(1, 2, 30, 20))
    (got, _), (got_small, got_ramp) = saved_layers(doc, tmp_path / "cropped.psd", dd.colours_of(mode))
    assert (got == picture[2:22, 1:31]).all()
    assert (got_small == small[::-1, ::-1]).all() and (got_ramp == ramp[::-1, ::-1]).all()


def lanczos_reference(values, out_w, out_h):
    """Resampling to another size with a three-lobe Lanczos widened by the scale, each output pixel's weights
    normalised over the source pixels that lie inside the picture: the module's definition, in float64."""
    def weights(n_in, n_out):
        scale = n_in / n_out
        support = 3.0 * max(1.0, scale)
        m = numpy.zeros((n_out, n_in))
        for i in range(n_out):
            centre = (i + 0.5) * scale - 0.5
            for j in range(max(0, math.floor(centre - support)), min(n_in, math.ceil(centre + support) + 1)):
                d = (j - centre) / max(1.0, scale)
                m[i, j] = 1.0 if d == 0 else (numpy.sinc(d) * numpy.sinc(d / 3.0) if abs(d) < 3 else 0.0)
            m[i] /= m[i].sum()
        return m
    wy, wx = weights(values.shape[0], out_h), weights(values.shape[1], out_w)
    return numpy.einsum("ij,jkc,lk->ilc", wy, values.astype(numpy.float64), wx)


@pytest.mark.parametrize("mode,depth", [("rgb", 16), ("gray", 16), ("rgb", 32), ("cmyk", 16)])
def test_a_resize_filters_at_depth(psd, deep, tmp_path, mode, depth):
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, _ = deep(mode, depth)
    doc = PsdImage(str(path))
    doc.resize(W // 2, H // 2, psd.ResizeType.LANCZOS_RESAMPLE)
    (got, _), _ = saved_layers(doc, tmp_path / "half.psd", dd.colours_of(mode))
    want = lanczos_reference(picture, W // 2, H // 2)
    if depth == 32:
        assert numpy.abs(got - want).max() < 1e-5
        assert got.max() > 1.0  # nothing clamped
    else:
        assert numpy.abs(got - want).max() <= 2


def bilinear_rotation(values, degrees):
    """The picture turned clockwise about its centre onto the same canvas, each pixel's centre taken back into
    the source and sampled bilinearly in float64 (OpenCV's warp places its samples to a 32nd of a pixel,
    which at 16 bits is not exact enough); and the pixels whose four source samples lie inside it."""
    h, w = values.shape[:2]
    a = math.radians(degrees)
    y, x = numpy.mgrid[0:h, 0:w] + 0.5
    dx, dy = x - w / 2, y - h / 2
    sx = math.cos(a) * dx + math.sin(a) * dy + w / 2 - 0.5
    sy = -math.sin(a) * dx + math.cos(a) * dy + h / 2 - 0.5
    inside = (sx >= 0) & (sy >= 0) & (sx <= w - 1) & (sy <= h - 1)
    x0, y0 = numpy.clip(numpy.floor(sx).astype(int), 0, w - 2), numpy.clip(numpy.floor(sy).astype(int), 0, h - 2)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    v = values.astype(numpy.float64).reshape(h, w, -1)
    out = ((v[y0, x0] * (1 - fx) + v[y0, x0 + 1] * fx) * (1 - fy) +
           (v[y0 + 1, x0] * (1 - fx) + v[y0 + 1, x0 + 1] * fx) * fy)
    return out.reshape(values.shape), inside


@pytest.mark.parametrize("mode,depth", [("rgb", 16), ("rgb", 32), ("lab", 16)])
def test_a_rotation_and_a_blur_at_depth(psd, deep, tmp_path, mode, depth):
    """A rotation (bilinear) and a Gaussian blur against OpenCV on the same samples in float64, where every
    sample the rotation reads lies inside the picture."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions
    path, picture, _ = deep(mode, depth)
    tolerance = 1e-5 if depth == 32 else 2
    doc = PsdImage(str(path))
    doc.layers[0].filter(psd.Rectangle(0, 0, W, H), GaussianBlurFilterOptions(4, 1.5))
    (got, _), _ = saved_layers(doc, tmp_path / "blurred.psd", dd.colours_of(mode))
    want = cv2.GaussianBlur(picture.astype(numpy.float64), (9, 9), 1.5, borderType=cv2.BORDER_REPLICATE)
    assert numpy.abs(got - want.reshape(got.shape)).max() <= tolerance

    doc = PsdImage(str(path))
    doc.rotate(15.0, False, psd.Color.transparent)
    (got, alpha), _ = saved_layers(doc, tmp_path / "rotated.psd", dd.colours_of(mode))
    want, inside = bilinear_rotation(picture, 15.0)
    assert inside.sum() > W * H // 3
    assert numpy.abs(got - want)[inside].max() <= tolerance


def test_the_8_bit_members_are_rounded_views_and_writes_keep_the_rest(psd, deep, tmp_path):
    """load_argb_64_pixels gives the samples, load_argb_32_pixels rounds them, and pixels written through an
    8-bit member change only where they were written: the others keep all their 16 bits."""
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, (small, ramp) = deep("rgb", 16)
    doc = PsdImage(str(path))
    layer = doc.layers[1]
    rect = psd.Rectangle(0, 0, 12, 10)
    wide = unsigned(layer.load_argb_64_pixels(rect), 64).reshape(10, 12)
    assert ((wide >> numpy.uint64(48)) == ramp).all() and ((wide >> numpy.uint64(32)) & numpy.uint64(0xFFFF) == small[:, :, 0]).all()
    narrow = unsigned(layer.load_argb_32_pixels(rect), 32).reshape(10, 12)
    assert ((narrow >> numpy.uint64(16)) & numpy.uint64(255) == numpy.round(small[:, :, 0] / 257.0)).all()
    assert ((narrow >> numpy.uint64(24)) == numpy.round(ramp / 257.0)).all()
    layer.save_argb_32_pixels(psd.Rectangle(2, 3, 2, 2), [-16777216] * 4)  # opaque black
    _, (got, alpha) = saved_layers(doc, tmp_path / "written.psd", 3)
    written = numpy.zeros((10, 12), bool)
    written[3:5, 2:4] = True
    assert (got[written] == 0).all() and (alpha[written] == 65535).all()
    assert (got[~written] == small[~written]).all() and (alpha[~written] == ramp[~written]).all()


def test_ink_written_through_the_cmyk_members_is_kept(psd, deep, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, _ = deep("cmyk", 16)
    doc = PsdImage(str(path))
    layer = doc.layers[0]
    rect = psd.Rectangle(0, 0, 2, 1)
    layer.save_cmyk_32_pixels(rect, [0x99999900 - (1 << 32), 0x00000066])  # 60 % of C, M and Y; 40 % black
    assert [v & 0xFFFFFFFF for v in layer.load_cmyk_32_pixels(rect)] == [0x99999900, 0x00000066]
    (got, _), _ = saved_layers(doc, tmp_path / "ink.psd", 4)
    assert got[0, 0].tolist() == [(255 - 0x99) * 257] * 3 + [65535]  # stored as the format keeps ink
    assert got[0, 1].tolist() == [65535] * 3 + [(255 - 0x66) * 257]
    assert (got[1:] == picture[1:]).all()


@pytest.mark.parametrize("mode,depth,format_of", [
    ("rgb", 16, lambda psd: psd.PixelDataFormat.get_rgba(16)),
    ("lab", 16, lambda psd: psd.PixelDataFormat.get_cie_lab(16, 16, 16)),
    ("cmyk", 16, lambda psd: psd.PixelDataFormat.get_cmyka(16, 16, 16, 16, 16)),
    ("rgb", 32, lambda psd: psd.PixelDataFormat.get_rgba(32)),
])
def test_raw_data_in_the_layers_own_format(psd, probe, deep, tmp_path, mode, depth, format_of):
    """Raw data in the format a layer reports as its own is its samples, interleaved, little-endian: Lab values
    and 16-bit ink can be read, and samples written so are saved exactly."""
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, _ = deep(mode, depth)
    doc = PsdImage(str(path))
    layer = doc.layers[0]
    assert list(layer.raw_data_format.channel_bits) == list(format_of(psd).channel_bits)
    settings = psd.RawDataSettings()
    settings.pixel_data_format = format_of(psd)
    channels = len(list(settings.pixel_data_format.channel_bits))
    dtype = "<u2" if depth == 16 else "<f4"
    data = numpy.zeros((H, W, channels), dtype)
    data[:, :, :dd.colours_of(mode)] = picture[:, :, ::-1]  # the planes in reverse: every sample changes
    if channels > dd.colours_of(mode):
        data[:, :, -1] = dd.FULL[depth]
    layer.save_raw_data(data.tobytes(), 0, psd.Rectangle(0, 0, W, H), settings)
    worker = probe.make_object("Brimle.Kovrin.Testing.PixelWorker")  # keeps what its loader members take
    as_loader, err = probe.entry("olist.write_ilist", worker)
    assert err is None
    layer.load_raw_data(psd.Rectangle(0, 0, W, H), settings, psd.IPartialRawDataLoader._cast_to(as_loader).value)
    pieces = probe.call("Brimle.Kovrin.Testing.PixelWorker", "Received", None, None, worker)
    assert bytes(v for c in pieces for v in c[8:]) == data.tobytes()
    (got, _), _ = saved_layers(doc, tmp_path / "raw.psd", dd.colours_of(mode))
    assert (got == picture[:, :, ::-1]).all()


@pytest.mark.parametrize("depth,suffix", [(16, "png"), (16, "tif"), (32, "tif")])
def test_a_layers_export_holds_its_samples(psd, deep, tmp_path, depth, suffix):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imageoptions import PngOptions, TiffOptions
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat
    path, picture, (small, ramp) = deep("rgb", depth)
    doc = PsdImage(str(path))
    out = tmp_path / f"layer.{suffix}"
    doc.layers[1].save(str(out), PngOptions() if suffix == "png" else TiffOptions(TiffExpectedFormat.DEFAULT))
    if suffix == "png":
        got = cv2.imread(str(out), cv2.IMREAD_UNCHANGED)[:, :, [2, 1, 0, 3]]
    else:
        tifffile = pytest.importorskip("tifffile")
        got = tifffile.imread(str(out))
    assert got.dtype == dd.NATIVE[depth]
    assert (got[:, :, :3] == small).all() and (got[:, :, 3] == ramp).all()


def luma(rgb):
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


@pytest.mark.parametrize("depth", [16, 32])
def test_colour_operations_work_on_the_samples(psd, deep, tmp_path, depth):
    """Grayscale and brightness on a 16- and a 32-bit layer against their formulas in float64: within two
    levels of 65535, and floats above 1 neither clamped nor cut to 8 bits."""
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, _ = deep("rgb", depth)
    tolerance = 1e-5 if depth == 32 else 2
    doc = PsdImage(str(path))
    doc.layers[0].grayscale()
    (got, _), _ = saved_layers(doc, tmp_path / "gray.psd", 3)
    want = luma(picture.astype(numpy.float64))
    assert all(numpy.abs(got[..., k] - want).max() <= tolerance for k in range(3))
    doc = PsdImage(str(path))
    doc.layers[0].adjust_brightness(20)  # + 20 levels of 255
    (got, _), _ = saved_layers(doc, tmp_path / "bright.psd", 3)
    want = picture.astype(numpy.float64) + 20 / 255 * dd.FULL[depth]
    if depth == 16:
        want = numpy.clip(want, 0, 65535)
    assert numpy.abs(got - want).max() <= tolerance


def test_grayscale_of_ink_keeps_total_ink_within_the_files(psd, deep, tmp_path):
    """An operation defined in RGB separates a CMYK layer back through the press profile: every pixel shows a
    gray, no more ink than the file held, and the untouched layer's ink as it was."""
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, (small, _) = deep("cmyk", 16)
    doc = PsdImage(str(path))
    doc.layers[0].grayscale()
    (got, _), (got_small, _) = saved_layers(doc, tmp_path / "gray.psd", 4)
    ink = 4 * 65535 - got.astype(numpy.int64).sum(axis=2)  # stored: full scale is no ink
    assert ink.max() <= (4 * 65535 - picture.astype(numpy.int64).sum(axis=2)).max()
    shown = icc.to_srgb(got.reshape(-1, 4), "press", "CMYK").astype(int)
    assert (shown.max(axis=1) - shown.min(axis=1)).max() <= 3
    assert (got_small == small).all()


def test_a_made_document_converted_keeps_what_is_written_at_its_depth(psd, tmp_path):
    """A document made here, converted to 16 bits and given full-depth samples through raw data, keeps them
    through a blur and a save; converted on to 32 bits (linear light), every distinct 16-bit value stays
    distinct."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions
    from brimle.psd.imageoptions import PsdOptions
    doc = PsdImage(W, H)
    layer = doc.add_regular_layer()
    options = PsdOptions()
    options.channel_bits_count = 16
    doc.convert(options)
    settings = psd.RawDataSettings()
    settings.pixel_data_format = psd.PixelDataFormat.get_rgba(16)
    picture = planes_of("rgb", 16)
    data = numpy.dstack([picture, numpy.full((H, W), 65535, numpy.uint16)]).astype("<u2")
    layer.save_raw_data(data.tobytes(), 0, psd.Rectangle(0, 0, W, H), settings)
    doc.filter(psd.Rectangle(0, 0, W, H), GaussianBlurFilterOptions(4, 1.5))
    (got, _), = saved_layers(doc, tmp_path / "made16.psd", 3)
    want = cv2.GaussianBlur(picture.astype(numpy.float64), (9, 9), 1.5, borderType=cv2.BORDER_REPLICATE)
    assert psd_tools.PSDImage.open(str(tmp_path / "made16.psd")).depth == 16
    assert numpy.abs(got - want).max() <= 2
    options.channel_bits_count = 32
    doc.convert(options)
    (wide, _), = saved_layers(doc, tmp_path / "made32.psd", 3)
    assert wide.dtype == numpy.float32 and len(numpy.unique(wide)) == len(numpy.unique(got))
    # linear light, and encoded back to sRGB every 16-bit sample as it was
    assert numpy.abs(wide - icc.convert(got, "srgb", "RGB", "linear-srgb", "RGB", numpy.float32)).max() <= 1e-6
    assert (icc.convert(wide, "linear-srgb", "RGB", "srgb", "RGB", numpy.uint16) == got).all()


def test_after_a_flip_the_merged_image_and_the_export_are_the_layers_at_depth(psd, deep, tmp_path):
    """The merged image a save writes after an edit is composited anew at the document's depth and flagged
    real; a PNG export of the document is that composite at 16 bits."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imageoptions import PngOptions
    path, picture, (small, ramp) = deep("rgb", 16)
    doc = PsdImage(str(path))
    doc.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_X)
    doc.save(str(tmp_path / "flipped.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "flipped.psd"))
    version = image.image_resources.get_data(1057)
    assert version is None or version.has_composite  # without the resource a merged image is the real one
    merged = numpy.stack(dd.merged_samples(image)[:3], axis=2).astype(numpy.float64)
    over = picture.astype(numpy.float64).copy()
    a = ramp.astype(numpy.float64)[..., None] / 65535
    over[5:15, 6:18] = small * a + over[5:15, 6:18] * (1 - a)
    assert numpy.abs(merged - over[:, ::-1]).max() <= 1
    doc.save(str(tmp_path / "flipped.png"), PngOptions())
    png = cv2.imread(str(tmp_path / "flipped.png"), cv2.IMREAD_UNCHANGED)
    assert png.dtype == numpy.uint16
    assert numpy.abs(png[..., 2::-1].astype(numpy.float64) - merged).max() <= 1


DEEP_CORPUS = ["32bit5x5.psd", "32bit5x5.psb", "colormodes/4x4_16bit_rgb.psd", "colormodes/4x4_16bit_grayscale.psd",
               "colormodes/4x4_16bit_lab.psd", "colormodes/4x4_32bit_grayscale.psd",
               "descriptors/stroke-color-descriptors-lab.psd"]


@pytest.mark.parametrize("name", DEEP_CORPUS)
def test_the_corpus_deep_documents_keep_their_samples_through_a_turn(psd, tmp_path, name):
    """Each deep document of the corpus turned half round: every layer's channels are its own turned, sample
    for sample, as psd-tools reads them."""
    import os
    from conftest import CORPUS, CORPUS_MISSING
    from brimle.psd.fileformats.psd import PsdImage
    source = os.path.join(CORPUS, name)
    if not os.path.exists(source):
        pytest.skip(CORPUS_MISSING)
    before = psd_tools.PSDImage.open(source)
    doc = PsdImage(source)
    doc.rotate_flip(psd.RotateFlipType.ROTATE_180_FLIP_NONE)
    out = tmp_path / ("turned" + os.path.splitext(name)[1])
    doc.save(str(out))
    after = psd_tools.PSDImage.open(str(out))
    pairs = list(zip(before.descendants(), after.descendants()))
    assert len(pairs) == len(list(before.descendants())) and pairs
    for old, new in pairs:
        colour = [d for i, d in zip(old._record.channel_info, old._channels) if i.id >= 0]
        if old.width == 0 or old.height == 0 or not any(len(d.data) > 2 for d in colour):
            continue  # no pixels of its own (a fill drawn from its settings)
        was, now = dd.layer_samples(before, old), dd.layer_samples(after, new)
        for k in was:
            if k >= -1:
                assert (now[k] == was[k][::-1, ::-1]).all(), (old.name, k)
        if -1 not in was:  # a layer without transparency is written opaque
            assert (now[-1] == dd.FULL[before.depth]).all()


def test_drawing_on_a_deep_layer_keeps_the_samples_it_does_not_touch(psd, deep, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, (small, ramp) = deep("rgb", 16)
    doc = PsdImage(str(path))
    graphics = psd.Graphics(doc)  # on the top raster layer
    graphics.fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), psd.Rectangle(8, 7, 3, 2))
    _, (got, alpha) = saved_layers(doc, tmp_path / "drawn.psd", 3)
    drawn = numpy.zeros((10, 12), bool)
    drawn[2:4, 2:5] = True  # the rectangle in the layer's own pixels (it lies at 6, 5)
    assert (got[drawn] == [65535, 0, 0]).all() and (alpha[drawn] == 65535).all()
    assert (got[~drawn] == small[~drawn]).all() and (alpha[~drawn] == ramp[~drawn]).all()


def test_a_layer_moved_between_documents_takes_the_new_ones_depth(psd, deep, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    path, picture, _ = deep("rgb", 16)
    deep_doc = PsdImage(str(path))
    plain = PsdImage(W, H)
    plain.add_layer(deep_doc.layers[0])
    (got, _), = [l for l in saved_layers(plain, tmp_path / "plain.psd", 3)]
    assert got.dtype == numpy.uint8 and numpy.abs(got - picture / 257.0).max() <= 0.5
    other = PsdImage(str(deep(  "rgb", 16)[0]))
    layer = PsdImage(W, H).add_regular_layer()
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, W, H), [-16777216 | 0x102030] * (W * H))
    other.add_layer(layer)
    saved = saved_layers(other, tmp_path / "deep.psd", 3)
    assert saved[-1][0].dtype == numpy.uint16 and (saved[-1][0] == [0x1010, 0x2020, 0x3030]).all()
    assert (saved[0][0] == picture).all()


# ---- layers moved into a document of another depth or mode --------------------------------------------

def view_of(psd, layer):
    """A layer's 8-bit view as (height, width, 4) RGBA."""
    rect = psd.Rectangle(0, 0, layer.width, layer.height)
    argb = numpy.array(list(layer.load_argb_32_pixels(rect)), numpy.int64) & 0xFFFFFFFF
    return numpy.stack([(argb >> s) & 0xFF for s in (16, 8, 0, 24)], axis=1).reshape(layer.height, layer.width, 4)


PROFILES = {("rgb", 16): ("srgb", "RGB"), ("rgb", 32): ("linear-srgb", "RGB"), ("cmyk", 8): ("press", "CMYK"),
            ("lab", 8): ("lab", "Lab"), ("lab", 16): ("lab", "Lab")}  # the targets' profiles
PATCH = (4, 3, 0x102030)  # a width x height rectangle written through the 8-bit members, and its colour
MOVES = [(("cmyk", 8), ("rgb", 32)), (("rgb", 32), ("cmyk", 8)), (("gray", 16), ("lab", 16)),
         (("lab", 8), ("rgb", 16)), (("rgb", 16), ("gray", 16)), (("cmyk", 16), ("lab", 8))]


@pytest.mark.parametrize("before", ["untouched", "read", "written"])
@pytest.mark.parametrize("source,target", MOVES, ids=[f"{a}{b}-{c}{d}" for (a, b), (c, d) in MOVES])
def test_a_layer_moved_into_a_document_of_another_depth_or_mode_saves_in_its(psd, deep, tmp_path, source, target, before):
    from brimle.psd.fileformats.psd import PsdImage
    source_path = deep(*source)[0]
    expected = view_of(psd, PsdImage(str(source_path)).layers[1])  # the small layer, with its alpha ramp
    layer = PsdImage(str(source_path)).layers[1]
    if before == "read":
        view_of(psd, layer)
    elif before == "written":
        w, h, colour = PATCH
        layer.save_argb_32_pixels(psd.Rectangle(0, 0, w, h), [-16777216 | colour] * (w * h))
        expected[:h, :w] = [colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF, 255]
    doc = PsdImage(str(deep(*target)[0]))
    doc.add_layer(layer)
    (mode, depth) = target
    saved = saved_layers(doc, tmp_path / "moved.psd", dd.colours_of(mode))
    assert saved[-1][0].dtype == dd.NATIVE[depth] and saved[-1][0].shape[:2] == expected.shape[:2]
    got = view_of(psd, PsdImage(str(tmp_path / "moved.psd")).layers[-1])
    assert (got[..., 3] == expected[..., 3]).all()
    if mode != "gray" and source[0] != "gray":  # a colour kept through the move (a grey one stays grey)
        # as the target's profile holds it: colours outside its gamut mapped into it (LittleCMS in doubles)
        profile, space = PROFILES[target]
        held = icc.convert(expected[..., :3].astype(numpy.uint8), "srgb", "RGB", profile, space, dd.NATIVE[depth], exact=True)
        shown = icc.convert(held, profile, space, "srgb", "RGB", numpy.uint8, exact=True)
        # 8-bit Lab keeps whole units of a and b; 8-bit ink is shown through LittleCMS's 8-bit pipeline, up to
        # 9 levels off the doubles in dark colours (measured)
        most = 23 if target == ("lab", 8) else 9 if ("cmyk", 8) in (source, target) else 3
        assert numpy.abs(got[..., :3] - shown)[expected[..., 3] > 0].max() <= most


@pytest.mark.skipif(not os.path.isdir(CORPUS), reason="the document corpus is not on this machine")
def test_a_corpus_layer_moved_into_a_corpus_document_of_another_depth_and_mode_saves(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    source, target = os.path.join(CORPUS, "32bit5x5.psd"), os.path.join(CORPUS, "colormodes/4x4_16bit_lab.psd")
    expected = view_of(psd, PsdImage(source).layers[1])
    doc = PsdImage(target)
    doc.add_layer(PsdImage(source).layers[1])
    doc.save(str(tmp_path / "moved.psd"))
    theirs = psd_tools.PSDImage.open(str(tmp_path / "moved.psd"))
    planes, _ = dd.raw_layer(theirs, list(theirs)[-1], 3)
    assert theirs.depth == 16 and planes.dtype == numpy.uint16 and planes.shape[:2] == expected.shape[:2]
    got = view_of(psd, PsdImage(str(tmp_path / "moved.psd")).layers[-1])
    assert (got[..., 3] == expected[..., 3]).all()
    assert numpy.abs(got[..., :3] - expected[..., :3])[expected[..., 3] > 0].max() <= 3


# ---- float samples that are not finite -----------------------------------------------------------------

def test_float_samples_that_are_not_finite_read_as_finite_in_binarization_and_hue_saturation(psd, deep, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(str(deep("rgb", 32)[0]))
    layer = doc.layers[0]
    settings = psd.RawDataSettings()
    settings.pixel_data_format = psd.PixelDataFormat.get_rgba(32)
    # NaN in the colour of one pixel, +inf and -inf in another, written from Python.
    data = numpy.array([[[math.nan, math.nan, math.nan, 1.0], [math.inf, -math.inf, 0.5, 1.0]]], "<f4")
    layer.save_raw_data(data.tobytes(), 0, psd.Rectangle(0, 0, 2, 1), settings)
    hue = doc.add_hue_saturation_adjustment_layer()
    hue.hue, hue.saturation = 40, -100
    doc.save(str(tmp_path / "hue.psd"))
    merged = dd.merged_samples(psd_tools.PSDImage.open(str(tmp_path / "hue.psd")))
    assert all(numpy.isfinite(p).all() for p in merged)
    layer.binarize_otsu()
    assert numpy.isin(view_of(psd, layer)[..., :3], [0, 255]).all()  # the NaN pixel black, as 0 reads
    (planes, _), *_ = saved_layers(doc, tmp_path / "otsu.psd", 3)
    assert numpy.isin(planes.reshape(-1, 3)[1:], [0.0, 1.0]).all()
