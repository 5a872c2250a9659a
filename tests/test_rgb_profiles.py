"""An RGB document of 8 or 16 bits in a profile other than sRGB keeps its samples, and its ARGB members show and
take sRGB colours through that profile: reads against LittleCMS called on its own (icc_reference) and Pillow's
ImageCms, writes stored through the profile with every sample they do not change kept, exports its own samples
naming the profile."""

import io

import numpy
import psd_tools
import pytest
from PIL import Image

import deep_documents as dd
import icc_reference as ref
from psd_corpus import corpus_path

SIDE = 16
NEWSPAPER = "colorprofiles/north_america_newspaper.psd"


def icc_resource(profile):
    import psd_writer as w
    return w.resource(1039, profile)


def argb_words(obj, psd):
    px = numpy.array(list(obj.load_argb_32_pixels(psd.Rectangle(0, 0, obj.width, obj.height))), dtype=numpy.int64)
    return px.astype(numpy.uint32).reshape(obj.height, obj.width)


def rgb_of(words):
    return numpy.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], axis=-1).astype(int)


def words_of(rgb, alpha=255):
    rgb = numpy.asarray(rgb, dtype=numpy.int64)
    w = alpha << 24 | rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]
    return [int(v) - (1 << 32) if v >= 1 << 31 else int(v) for v in w.reshape(-1)]


def wide_document(depth, seed=5):
    """A layer and merged image of noise in the wide profile: over its whole range at 8 bits; at 16 bits colours
    sRGB holds (the ARGB members convert a 16-bit document's samples rounded to 8 bits, which moves a colour
    beyond sRGB, clipped, by up to 13 levels), their samples kept off the multiples of 257."""
    rng = numpy.random.default_rng(seed)
    if depth == 8:
        colour = numpy.stack([dd.full_depth((SIDE, SIDE), 8, seed=seed + k) for k in range(3)], axis=-1)
    else:
        colour = ref.from_srgb(rng.integers(0, 256, (SIDE, SIDE, 3)), ref.wide_rgb_bytes(), "RGB", numpy.uint16)
        colour = colour.astype(numpy.int64)
        colour += (colour % 257 == 0) * numpy.where(colour == 65535, -1, 1)
        colour = colour.astype(numpy.uint16)
    layer = dd.planes_layer("wide", 0, 0, colour, numpy.full((SIDE, SIDE), dd.FULL[depth]))
    merged = [colour[..., k] for k in range(3)]
    data = dd.document(SIDE, SIDE, "RGB", depth, layers=[layer], merged=merged,
                       resources=icc_resource(ref.wide_rgb_bytes()))
    return data, colour, rng


@pytest.mark.parametrize("depth, tolerance", [(8, 1), (16, 2)])
def test_reads_are_the_samples_shown_in_srgb_through_the_profile(psd, depth, tolerance):
    data, colour, _ = wide_document(depth)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    want = ref.convert(colour, ref.wide_rgb_bytes(), "RGB", "srgb", "RGB", numpy.uint8, exact=True).astype(int)
    layer = doc.layers[0]
    for what, got in (("document", rgb_of(argb_words(doc, psd))), ("layer", rgb_of(argb_words(layer, psd)))):
        assert numpy.abs(got - want).max() <= tolerance, what
    if depth == 8:  # the second path
        theirs = ref.imagecms_convert(colour, ref.wide_rgb_bytes(), None, "RGB", "RGB").astype(int)
        assert numpy.abs(rgb_of(argb_words(layer, psd)) - theirs).max() <= 1
    # The 64-bit members show the same colours (a 16-bit document's from its samples, in floats).
    px = numpy.array(list(layer.load_argb_64_pixels(psd.Rectangle(0, 0, SIDE, SIDE))), dtype=numpy.int64)
    px = px.astype(numpy.uint64).reshape(SIDE, SIDE)
    wide = numpy.stack([(px >> 32) & 65535, (px >> 16) & 65535, px & 65535], axis=-1).astype(float) / 257
    exact = ref.convert(colour, ref.wide_rgb_bytes(), "RGB", "srgb", "RGB", numpy.float64, exact=True)
    assert numpy.abs(wide - numpy.clip(exact, 0, 1) * 255).max() <= (1.5 if depth == 8 else 0.5)
    # One pixel at a time, as the arrays give them.
    assert (int(layer.get_argb_32_pixel(3, 2)) & 0xFFFFFF) == int(argb_words(layer, psd)[2, 3]) & 0xFFFFFF


@pytest.mark.parametrize("depth", [8, 16])
def test_writes_are_stored_through_the_profile_and_keep_what_they_do_not_change(psd, tmp_path, depth):
    data, colour, rng = wide_document(depth)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    layer = doc.layers[0]
    shown = argb_words(layer, psd)
    # The whole view written back, a block of it changed to new sRGB colours, and one pixel set alone.
    new = rng.integers(0, 256, (4, 5, 3))
    written = rgb_of(shown)
    written[2:6, 3:8] = new
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, SIDE, SIDE), words_of(written))
    layer.set_argb_32_pixel(12, 11, words_of([[10, 200, 40]])[0])
    written[11, 12] = (10, 200, 40)
    out = tmp_path / "written.psd"
    doc.save(str(out))
    theirs = psd_tools.PSDImage.open(str(out))
    assert theirs.image_resources.get_data(1039) == ref.wide_rgb_bytes()
    saved, _ = dd.raw_layer(theirs, list(theirs)[0], 3)
    changed = numpy.zeros((SIDE, SIDE), bool)
    changed[2:6, 3:8] = True
    changed[11, 12] = True
    # Untouched samples keep their bits (16-bit ones too, which no 8-bit view holds).
    assert (saved[~changed] == colour[~changed]).all()
    # Written ones are the colours' samples in the profile (8-bit through LittleCMS's 8-bit pipeline).
    want = ref.from_srgb(written[changed].astype(numpy.uint8), ref.wide_rgb_bytes(), "RGB").astype(int)
    scale = 257 if depth == 16 else 1
    assert numpy.abs(saved[changed].astype(int) - want * scale).max() <= scale
    # Read again, they show the colours written, within what 8-bit samples of a wider gamut can hold (measured
    # on 4096 random colours: 5 levels at most, 0.33 on average, a quarter of them exactly).
    back = rgb_of(argb_words(psd.fileformats.psd.PsdImage(str(out)).layers[0], psd))
    assert numpy.abs(back[changed] - written[changed]).max() <= 5


def test_corpus_newspaper_profile_document(psd):
    """The writer's file in a newspaper RGB profile: its pixels read as the profile shows them in sRGB, its PNG
    keeps its samples and names its profile."""
    path = corpus_path(NEWSPAPER)
    theirs = psd_tools.PSDImage.open(path)
    profile = theirs.image_resources.get_data(1039)
    merged = numpy.stack(dd.merged_samples(theirs)[:3], axis=-1)
    doc = psd.fileformats.psd.PsdImage(path)
    got = rgb_of(argb_words(doc, psd))
    assert numpy.abs(got - ref.to_srgb(merged, profile, "RGB").astype(int)).max() <= 1
    assert numpy.abs(got - merged.astype(int)).max() > 10  # the samples themselves are not its sRGB colours
    # A pixel set in sRGB reads back as set, the others as they were.
    doc.set_argb_32_pixel(1, 2, words_of([[200, 30, 90]])[0])
    after = rgb_of(argb_words(doc, psd))
    assert numpy.abs(after[2, 1] - (200, 30, 90)).max() <= 1
    after[2, 1] = got[2, 1]
    assert (after == got).all()
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    png = Image.open(io.BytesIO(out.getvalue()))
    assert png.info.get("icc_profile") == profile
    assert (numpy.asarray(png.convert("RGB")).astype(int) == merged).all()


def test_an_srgb_document_reads_its_samples_as_they_are(psd):
    colour = numpy.stack([dd.full_depth((SIDE, SIDE), 8, seed=k) for k in range(3)], axis=-1)
    layer = dd.planes_layer("plain", 0, 0, colour, numpy.full((SIDE, SIDE), 255))
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "RGB", 8, layers=[layer])))
    assert (rgb_of(argb_words(doc.layers[0], psd)) == colour).all()


def test_a_16_bit_documents_png_keeps_its_samples_and_its_jpeg_shows_its_colours(psd):
    """At 16 bits the PNG holds the document's own samples naming its profile; a JPEG, of 8 bits, holds its
    colours in sRGB and names none."""
    import cv2
    data, colour, _ = wide_document(16)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    png = io.BytesIO()
    doc.save(png, psd.imageoptions.PngOptions())
    assert Image.open(io.BytesIO(png.getvalue())).info.get("icc_profile") == ref.wide_rgb_bytes()
    samples = cv2.imdecode(numpy.frombuffer(png.getvalue(), numpy.uint8), cv2.IMREAD_UNCHANGED)[..., 2::-1]
    assert (samples == colour).all()
    # A flat colour, which a JPEG's subsampling keeps.
    flat = ref.from_srgb([[[200, 60, 120]]], ref.wide_rgb_bytes(), "RGB", numpy.uint16)[0, 0]
    planes = [numpy.full((SIDE, SIDE), v, numpy.uint16) for v in flat]
    layer = dd.planes_layer("flat", 0, 0, numpy.stack(planes, axis=-1), numpy.full((SIDE, SIDE), 65535))
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "RGB", 16, layers=[layer], merged=planes,
                                                              resources=icc_resource(ref.wide_rgb_bytes()))))
    jpeg = io.BytesIO()
    doc.save(jpeg, psd.imageoptions.JpegOptions())
    shown = Image.open(io.BytesIO(jpeg.getvalue()))
    assert "icc_profile" not in shown.info
    assert numpy.abs(numpy.asarray(shown.convert("RGB")).astype(int) - (200, 60, 120)).max() <= 3


@pytest.mark.parametrize("source", ["made", "corpus"])
@pytest.mark.parametrize("options", ["BmpOptions", "GifOptions"])
def test_bmp_and_gif_of_an_8_bit_document_of_another_profile_hold_its_srgb_colours(psd, source, options):
    """Formats that name no profile hold the colours the ARGB members show: the samples through the profile to
    sRGB (LittleCMS on its own and Pillow's ImageCms agree within a level), not the samples themselves; the
    document's layer alike."""
    if source == "made":
        data, colour, _ = wide_document(8)
        doc, profile = psd.fileformats.psd.PsdImage(io.BytesIO(data)), ref.wide_rgb_bytes()
    else:
        theirs = psd_tools.PSDImage.open(corpus_path(NEWSPAPER))
        profile = theirs.image_resources.get_data(1039)
        colour = numpy.stack(dd.merged_samples(theirs)[:3], axis=-1).astype(numpy.uint8)
        doc = psd.fileformats.psd.PsdImage(corpus_path(NEWSPAPER))
    want = ref.to_srgb(colour, profile, "RGB").astype(int)
    assert numpy.abs(ref.imagecms_convert(colour, profile, None, "RGB", "RGB").astype(int) - want).max() <= 1
    def exported(obj):
        out = io.BytesIO()
        obj.save(out, getattr(psd.imageoptions, options)())
        return numpy.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB")).astype(int)

    for obj in ([doc, doc.layers[0]] if source == "made" else [doc]):
        got, read = exported(obj), rgb_of(argb_words(obj, psd))
        assert numpy.abs(read - want).max() <= 1
        # A GIF's palette of the noise is the encoder's own choice: the file is the one an sRGB document of the
        # colours read gives.
        plain = dd.planes_layer("plain", 0, 0, read.astype(numpy.uint8), numpy.full(read.shape[:2], 255))
        merged = [read[..., k].astype(numpy.uint8) for k in range(3)]
        srgb = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(*read.shape[1::-1], "RGB", 8, layers=[plain], merged=merged)))
        assert (got == exported(srgb)).all()
        if options == "BmpOptions":
            assert numpy.abs(got - want).max() <= 1
        assert numpy.abs(got - colour.astype(int)).max() > 10  # not the samples
