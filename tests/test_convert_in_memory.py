"""PsdImage.convert converts the document in memory: after it, a Gaussian on a layer and the composite made anew
run at the new depth and in the new mode, and give what the document saved and opened again gives (both saves
read back raw with psd-tools). Bare canvas is the mode's white in a composite made anew after a conversion and
under fully transparent pixels of the merged image. Float samples that are not finite never reach a saved file:
NaN is written as 0, the infinities as the largest finite magnitudes."""

import io

import numpy
import pytest

import deep_documents as dd
import psd_corpus

psd_tools = pytest.importorskip("psd_tools")
tifffile = pytest.importorskip("tifffile")

pytestmark = pytest.mark.filterwarnings("ignore")

# A handful of the writer's documents: pixels with transparency, two layers, a clipped layer, masks, effects and a
# group.
CORPUS = ["layers-minimal/pixel-layer.psd", "2layers.psd", "clipping-mask.psd", "masks3.psd",
          "effects/effects-enabled.psd", "group.psd"]
TARGETS = [("RGB", 16), ("RGB", 32), ("CMYK", 16), ("LAB", 16), ("GRAYSCALE", 16)]
LEVEL = {8: 1.0, 16: 1.0, 32: 1.0 / 65535}
TOP = float(numpy.finfo(numpy.float32).max)


def convert(doc, mode, depth):
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = getattr(ColorModes, mode), depth
    doc.convert(options)


def blurred(doc):
    """The first raster layer with pixels of its own blurred (a Gaussian of radius 3, sigma 1.5); its index."""
    from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions
    for k, layer in enumerate(doc.layers):
        if type(layer).__name__ == "Layer" and layer.width > 2 and layer.height > 2:
            layer.filter(layer.bounds, GaussianBlurFilterOptions(3, 1.5))
            return k
    raise AssertionError("no raster layer")


def saved(doc, path):
    doc.save(str(path))
    return psd_tools.PSDImage.open(str(path))


def layer_planes(image, k):
    """The colour and transparency channels of record k (bottom first), as psd-tools reads them raw."""
    info = image._record._get_layer_info()  # the layer section, or its 16- or 32-bit block
    record, channels = info.layer_records[k], info.channel_image_data[k]
    width, height = record.right - record.left, record.bottom - record.top
    return {int(c.id): dd._samples(data.get_data(width, height, image.depth, image.version), image.depth, height,
                                   width).astype(numpy.float64)
            for c, data in zip(record.channel_info, channels) if int(c.id) >= -1}


@pytest.mark.parametrize("mode, depth", TARGETS, ids=[f"{m}{d}" for m, d in TARGETS])
@pytest.mark.parametrize("name", CORPUS)
def test_a_converted_document_filters_and_composites_as_the_file_it_saves(psd, tmp_path, name, mode, depth):
    from brimle.psd.fileformats.psd import PsdImage
    source = psd_corpus.corpus_path(name)
    here = PsdImage(str(source))
    convert(here, mode, depth)
    k = blurred(here)
    got = saved(here, tmp_path / "in-session.psd")

    there = PsdImage(str(source))
    convert(there, mode, depth)
    there.save(str(tmp_path / "converted.psd"))
    there = PsdImage(str(tmp_path / "converted.psd"))
    assert blurred(there) == k
    want = saved(there, tmp_path / "reopened.psd")

    assert (got.color_mode, got.depth) == (want.color_mode, depth)
    for a, b in zip(dd.merged_samples(got), dd.merged_samples(want)):
        assert numpy.abs(a.astype(numpy.float64) - b.astype(numpy.float64)).max() <= LEVEL[depth]
    mine, theirs = layer_planes(got, k), layer_planes(want, k)
    assert mine.keys() == theirs.keys()
    for cid in mine:
        assert numpy.abs(mine[cid] - theirs[cid]).max() <= LEVEL[depth], cid
    if depth == 16:
        # Blurred at 16 bits: the edges of its transparency fall between the 8-bit levels.
        alpha = mine[-1]
        edge = (alpha > 0) & (alpha < 65535)
        if edge.any():
            assert (alpha[edge] % 257 == 0).mean() < 0.5


# The mode's white as a merged image stores it: full scale (no ink in CMYK), a and b at their centre in Lab.
WHITE = {"RGB": [1.0] * 3, "CMYK": [1.0] * 4, "LAB": [1.0, 0.5, 0.5], "GRAYSCALE": [1.0]}


@pytest.mark.parametrize("mode, depth", [("RGB", 8), ("GRAYSCALE", 8), ("CMYK", 8), *TARGETS],
                         ids=["RGB8", "GRAYSCALE8", "CMYK8"] + [f"{m}{d}" for m, d in TARGETS])
@pytest.mark.parametrize("edited", [False, True], ids=["as converted", "composited anew"])
def test_bare_canvas_is_the_mode_s_white_after_a_conversion(psd, tmp_path, mode, depth, edited):
    """Corpus pixel-layer.psd leaves its top-left corner bare (fully transparent in its merged image)."""
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(str(psd_corpus.corpus_path("layers-minimal/pixel-layer.psd")))
    convert(doc, mode, depth)
    if edited:
        blurred(doc)
    image = saved(doc, tmp_path / "out.psd")
    full = dd.FULL[depth]
    corner = [float(p[0, 0]) / full for p in dd.merged_samples(image)[:len(WHITE[mode])]]
    # Lab's a and b centre at 128 / 255, 32768 / 65535 or 0.5; its 16-bit L of LittleCMS's white within 2 levels.
    assert numpy.abs(numpy.array(corner) - WHITE[mode]).max() <= 2.5 / full + (0.5 / 255 if mode == "LAB" else 0)


def float_tiff(samples):
    out = io.BytesIO()
    tifffile.imwrite(out, samples, photometric="minisblack")
    return out.getvalue()


NOT_FINITE = [numpy.nan, numpy.inf, -numpy.inf, 2.5, 1e30, -1e30]
MADE_FINITE = [0.0, TOP, -TOP, 2.5, float(numpy.float32(1e30)), float(numpy.float32(-1e30))]


def test_a_float_tiff_made_into_a_layer_saves_finite_samples(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import Layer
    w, h = 8, 3
    base = tmp_path / "base.psd"
    base.write_bytes(dd.document(w, h, "GRAYSCALE", 32, [dd.planes_layer("under", 0, 0, dd.full_depth((h, w, 1), 32))]))
    samples = numpy.full((h, w), 0.25, numpy.float32)
    samples[0, :6] = NOT_FINITE
    doc = PsdImage(str(base))
    doc.add_layer(Layer(io.BytesIO(float_tiff(samples))))
    image = saved(doc, tmp_path / "out.psd")
    colour, _ = dd.raw_layer(image, list(image)[-1], 1)
    colour = numpy.asarray(colour, numpy.float32).reshape(h, w)
    assert numpy.isfinite(colour).all()
    assert colour[0, :6].tolist() == MADE_FINITE and (colour[1:] == 0.25).all()


def test_float_samples_written_raw_save_finite(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    w, h = 4, 2
    base = tmp_path / "base.psd"
    base.write_bytes(dd.document(w, h, "RGB", 32, [dd.planes_layer("under", 0, 0, dd.full_depth((h, w, 3), 32))]))
    doc = PsdImage(str(base))
    settings = psd.RawDataSettings()
    settings.pixel_data_format = psd.PixelDataFormat.get_rgba(32)
    data = numpy.array([[NOT_FINITE[:3] + [1.0], NOT_FINITE[3:] + [1.0]]], "<f4")
    doc.layers[0].save_raw_data(data.tobytes(), 0, psd.Rectangle(0, 0, 2, 1), settings)
    image = saved(doc, tmp_path / "out.psd")
    planes = layer_planes(image, 0)
    got = numpy.stack([planes[k][0, :2] for k in range(3)], -1)
    assert numpy.isfinite(got).all()
    assert got.tolist() == [MADE_FINITE[:3], MADE_FINITE[3:]]


# ---- members that draw, at the layer's depth ----

def deep_document(tmp_path, width, height, depth, layers=None):
    path = tmp_path / f"rgb{depth}.psd"
    under = [dd.planes_layer("under", 0, 0, dd.full_depth((height, width, 3), depth))]
    path.write_bytes(dd.document(width, height, "RGB", depth, layers or under))
    return path


def off_grid_check(got, want, depth):
    """Within 2 levels of the reference, and at most 1 % of the samples on the 8-bit grid where it has none
    there."""
    got, want = got.astype(numpy.float64), want.astype(numpy.float64)
    assert numpy.abs(got - want).max() <= 2 * LEVEL[depth]
    full = dd.FULL[depth]
    on_grid = lambda v: numpy.abs(v * 255 / full - numpy.round(v * 255 / full)) < 1e-6 * 255
    assert (on_grid(got) & ~on_grid(want)).mean() <= 0.01


@pytest.mark.parametrize("depth", [16, 32])
def test_a_fill_layer_updated_draws_its_gradient_at_depth(psd, tmp_path, depth):
    """A 2048-px default gradient: its own pixels after update() against the composite the compositor draws of
    the fill layer from its settings (no update), both at depth."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers.filllayers import FillLayer
    from brimle.psd.fileformats.psd.layers.fillsettings import FillType
    path = deep_document(tmp_path, 2, 2048, depth)  # the default gradient runs from top to bottom
    images = []
    for update in (False, True):
        doc = PsdImage(str(path))
        layer = FillLayer.create_instance(FillType.GRADIENT)
        doc.add_layer(layer)
        if update:
            layer.update()
        images.append(saved(doc, tmp_path / f"fill{int(update)}.psd"))
    want = dd.merged_samples(images[0])[0]
    got = layer_planes(images[1], 1)[0]
    assert len(numpy.unique(got)) > 256
    off_grid_check(got, want, depth)


@pytest.mark.parametrize("depth", [16, 32])
def test_a_smart_object_made_of_a_layer_keeps_its_pixels_at_depth(psd, tmp_path, depth):
    from brimle.psd.fileformats.psd import PsdImage
    w, h = 24, 16
    path = deep_document(tmp_path, w, h, depth)
    doc = PsdImage(str(path))
    want = layer_planes(psd_tools.PSDImage.open(str(path)), 0)
    doc.smart_object_provider.convert_to_smart_object([0])
    got = layer_planes(saved(doc, tmp_path / "smart.psd"), 0)
    for k in range(3):
        off_grid_check(got[k], want[k], depth)


def test_a_mask_held_before_a_conversion_is_the_converted_one(psd, tmp_path):
    """A mask object taken before the call stands for the converted layer's mask: its samples are read anew at
    the new depth, as the file saved and opened again holds them."""
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(str(psd_corpus.corpus_path("masks3.psd")))
    mask = doc.layers[3].layer_mask_data
    before = mask.image_data
    convert(doc, "RGB", 16)
    doc.save(str(tmp_path / "converted.psd"))
    again = PsdImage(str(tmp_path / "converted.psd")).layers[3].layer_mask_data.image_data
    assert len(before) * 2 == len(mask.image_data) and mask.image_data == again
