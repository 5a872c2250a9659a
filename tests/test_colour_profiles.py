"""Documents are shown and converted through their ICC profiles: the embedded one, or the mode's default
(the press profile for CMYK, D50 Lab, linear light at 32 bits), compared with LittleCMS called on its own
(icc_reference) and with the writer's own thumbnails; profiles that do not read fall back to the default
and are saved as read."""

import io

import numpy
import psd_tools
import pytest
from PIL import Image

import deep_documents as dd
import icc_reference as ref
from psd_corpus import corpus_path

SIDE = 24


def corpus_profile(name):
    return psd_tools.PSDImage.open(corpus_path(name)).image_resources.get_data(1039)


def icc_resource(profile):
    import psd_writer as w
    return w.resource(1039, profile)


def argb_of(doc, psd):
    px = numpy.array(list(doc.load_argb_32_pixels(psd.Rectangle(0, 0, doc.width, doc.height))), dtype=numpy.int64)
    px = px.astype(numpy.uint32).reshape(doc.height, doc.width)
    return numpy.stack([(px >> 16) & 255, (px >> 8) & 255, px & 255], axis=-1).astype(int)


def png_of(doc, psd):
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return numpy.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB")).astype(int)


def samples(mode, depth, seed=1):
    """Noise over the whole range of each colour channel (a and b of Lab about their centre)."""
    colours = dd.COLOURS[dd.MODES[mode]]
    return [dd.full_depth((SIDE, SIDE), depth, seed=seed + k, top=1.0) for k in range(colours)]


# (mode, depth, the profile the file holds (None: the mode's default), the reference's profile and space,
# the most any channel may differ from it: LittleCMS's 8- and 16-bit pipelines against its doubles)
DOT_GAIN = "adjustments/invert_grayscale.psd"
CASES = [
    ("CMYK", 8, None, "press", "CMYK", 2),
    ("CMYK", 16, None, "press", "CMYK", 2),
    ("LAB", 8, None, "lab", "Lab", 2),
    ("LAB", 16, None, "lab", "Lab", 2),
    ("GRAYSCALE", 8, DOT_GAIN, DOT_GAIN, "GRAY", 1),
    ("GRAYSCALE", 16, DOT_GAIN, DOT_GAIN, "GRAY", 1),
    ("GRAYSCALE", 32, None, "linear-gray", "GRAY", 1),
    ("RGB", 32, None, "linear-srgb", "RGB", 1),
]


@pytest.mark.parametrize("mode, depth, held, profile, space, tolerance", CASES,
                         ids=[f"{c[0].lower()}{c[1]}{'-profile' if c[2] else ''}" for c in CASES])
def test_a_flat_document_is_shown_in_srgb_through_its_profile(psd, mode, depth, held, profile, space, tolerance):
    planes = samples(mode, depth)
    resources = icc_resource(corpus_profile(held)) if held else b""
    data = dd.document(SIDE, SIDE, mode, depth, merged=planes, resources=resources)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    reference_profile = corpus_profile(profile) if profile.endswith(".psd") else profile
    want = ref.to_srgb(numpy.stack(planes, axis=-1), reference_profile, space).astype(int)
    for what, got in (("ARGB pixels", argb_of(doc, psd)), ("PNG export", png_of(doc, psd))):
        worst = numpy.abs(got - want).max()
        assert worst <= tolerance, f"{what}: {worst} levels off the profile's sRGB"


@pytest.mark.parametrize("depth", [8, 16])
def test_a_cmyk_layers_pixels_written_in_rgb_are_separated_through_the_press_profile(psd, tmp_path, depth):
    rng = numpy.random.default_rng(3)
    # Colours the press prints (an sRGB colour outside its gamut does not come back the same).
    rgb = ref.to_srgb(ref.from_srgb(rng.integers(0, 256, (SIDE, SIDE, 3)).astype(numpy.uint8), "press", "CMYK",
                                    numpy.uint16), "press", "CMYK")
    layer = dd.planes_layer("inks", 0, 0, numpy.stack(samples("CMYK", depth), axis=-1),
                            numpy.full((SIDE, SIDE), dd.FULL[depth]))
    data = dd.document(SIDE, SIDE, "CMYK", depth, layers=[layer])
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    argb = (0xFF << 24 | rgb[..., 0].astype(numpy.int64) << 16 | rgb[..., 1].astype(numpy.int64) << 8 | rgb[..., 2])
    target = doc.layers[0]
    target.save_argb_32_pixels(psd.Rectangle(0, 0, SIDE, SIDE), [int(v) - (1 << 32) if v >= 1 << 31 else int(v)
                                                                  for v in argb.reshape(-1)])
    out = tmp_path / "written.psd"
    doc.save(str(out))
    theirs = psd_tools.PSDImage.open(str(out))
    colour, _ = dd.raw_layer(theirs, list(theirs)[0], 4)
    want = ref.from_srgb(rgb, "press", "CMYK", colour.dtype).astype(int)
    scale = 1 if depth == 8 else 257
    assert numpy.abs(colour.astype(int) - want).max() <= 2 * scale
    # Read back, the layer shows its inks through the profile, near the colours written (a trip to ink and
    # back through the profile's tables moves colours near its gamut's edge by several levels).
    back = argb_of(psd.fileformats.psd.PsdImage(str(out)).layers[0], psd)
    assert numpy.abs(back - ref.to_srgb(colour, "press", "CMYK").astype(int)).max() <= 1
    assert numpy.abs(back - rgb).mean() <= 2.5  # the profile's two tables are inverses to about 2 levels


@pytest.mark.parametrize("name", ["adjustments/brightnesscontrast_legacy_grayscale.psd", DOT_GAIN, "gray0.psd"])
def test_corpus_gray_documents_come_nearer_the_writers_thumbnails(psd, name):
    """The writer shows a document through its profile in the thumbnail it writes: the export read as a
    colour-managed viewer reads it (sRGB, over white) and shrunk to the thumbnail comes nearer it than the raw
    samples shown as sRGB do (these thumbnails also differ from their merged images, so not to a level)."""
    path = corpus_path(name)
    theirs = psd_tools.PSDImage.open(path)
    thumb = numpy.asarray(theirs.thumbnail().convert("RGB")).astype(float)
    size = (thumb.shape[1], thumb.shape[0])

    def shown(image):
        flat = Image.new("RGBA", image.size, (255, 255, 255, 255))
        flat.alpha_composite(image.convert("RGBA"))
        return numpy.asarray(flat.convert("RGB").resize(size, Image.LANCZOS)).astype(float)

    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(path).save(out, psd.imageoptions.PngOptions())
    ours = numpy.abs(shown(Image.open(io.BytesIO(out.getvalue()))) - thumb).mean()
    raw = numpy.abs(shown(theirs.composite()) - thumb).mean()
    assert ours <= 9.0 and ours < raw - 1.0, (ours, raw)


def bad_profiles():
    good = bytearray(corpus_profile(DOT_GAIN))
    lying = bytearray(good)
    lying[0:4] = (0xFFFFFFFF).to_bytes(4, "big")
    tag_past_end = bytearray(good)
    tag_past_end[128 + 4 + 4:128 + 4 + 8] = (len(good) - 4).to_bytes(4, "big")  # the first tag's offset
    many_tags = bytearray(good)
    many_tags[128:132] = (0x7FFFFFFF).to_bytes(4, "big")
    rgb = corpus_profile("layers/curves.psd")  # sRGB: a profile of another space than the mode's
    return {"truncated": bytes(good[:300]), "size of 2^32": bytes(lying), "tag past its end": bytes(tag_past_end),
            "tag table too long": bytes(many_tags), "of RGB in gray": rgb, "not a profile": bytes(range(256)) * 4,
            "empty": b""}


@pytest.mark.parametrize("kind", list(bad_profiles()))
def test_a_profile_that_does_not_read_falls_back_and_is_saved_as_read(psd, tmp_path, kind):
    bad = bad_profiles()[kind]
    planes = samples("GRAYSCALE", 8)
    plain = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "GRAYSCALE", 8, merged=planes)))
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "GRAYSCALE", 8, merged=planes,
                                                              resources=icc_resource(bad))))
    assert (argb_of(doc, psd) == argb_of(plain, psd)).all()  # the default profile's gray
    doc.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_X)  # an edit that rewrites the picture
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    assert psd_tools.PSDImage.open(str(out)).image_resources.get_data(1039) == bad


def test_a_profile_set_for_the_documents_mode_is_the_one_it_is_shown_through(psd):
    planes = samples("GRAYSCALE", 8)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "GRAYSCALE", 8, merged=planes)))
    before = argb_of(doc, psd)
    assert (before == numpy.stack([planes[0]] * 3, axis=-1)).all()  # the default gray: R = G = B = gray
    doc.gray_color_profile = psd.sources.StreamSource(io.BytesIO(corpus_profile(DOT_GAIN)))
    want = ref.to_srgb(planes[0][..., None], corpus_profile(DOT_GAIN), "GRAY").astype(int)
    assert numpy.abs(png_of(doc, psd) - want).max() <= 1
    # The save holds it as the document's profile resource, and its samples as they were.
    out = io.BytesIO()
    doc.save(out)
    saved = psd_tools.PSDImage.open(io.BytesIO(out.getvalue()))
    assert saved.image_resources.get_data(1039) == corpus_profile(DOT_GAIN)
    assert (dd.merged_samples(saved)[0] == planes[0]).all()
    doc.gray_color_profile = None  # none: the resource left out
    out = io.BytesIO()
    doc.save(out)
    assert psd_tools.PSDImage.open(io.BytesIO(out.getvalue())).image_resources.get_data(1039) is None


def test_a_float_documents_png_names_no_profile_and_its_tiff_its_own(psd):
    """The PNG of a 32-bit document holds its light converted to sRGB, which needs no profile; its TIFF keeps
    the light and names the document's own (linear) profile."""
    import tifffile
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat
    name = "32bit5x5.psd"
    doc = psd.fileformats.psd.PsdImage(corpus_path(name))
    png = io.BytesIO()
    doc.save(png, psd.imageoptions.PngOptions())
    assert "icc_profile" not in Image.open(io.BytesIO(png.getvalue())).info
    tiff = io.BytesIO()
    doc.save(tiff, psd.imageoptions.TiffOptions(TiffExpectedFormat.DEFAULT))
    with tifffile.TiffFile(io.BytesIO(tiff.getvalue())) as f:
        tag = f.pages[0].tags.get(34675)
        assert tag is not None and bytes(tag.value) == corpus_profile(name)


def test_colours_written_into_a_default_gray_layer_take_the_gray_of_its_profile(psd, tmp_path):
    """An 8-bit gray layer of the default profile (the sRGB tone curve under D50) stores the gray its profile
    gives each sRGB colour written into it (LittleCMS in doubles; Pillow's ImageCms within its 8-bit
    pipeline's level), a neutral colour its own level; not the BT.601 luma of the encoded values."""
    gray = samples("GRAYSCALE", 8)[0]
    layer = dd.planes_layer("gray", 0, 0, gray[..., None], numpy.full((SIDE, SIDE), 255))
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(dd.document(SIDE, SIDE, "GRAYSCALE", 8, layers=[layer])))
    rng = numpy.random.default_rng(4)
    rgb = rng.integers(0, 256, (SIDE, SIDE, 3))
    rgb[:3] = rng.integers(0, 256, (3, SIDE, 1))  # neutral rows
    words = (0xFF << 24 | rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]).reshape(-1)
    doc.layers[0].save_argb_32_pixels(psd.Rectangle(0, 0, SIDE, SIDE), [int(v) - (1 << 32) for v in words])
    out = tmp_path / "gray.psd"
    doc.save(str(out))
    theirs = psd_tools.PSDImage.open(str(out))
    got = dd.raw_layer(theirs, list(theirs)[0], 1)[0][..., 0].astype(int)
    assert (got[:3] == rgb[:3, :, 0]).all()
    want = ref.convert(rgb.astype(numpy.uint8), "srgb", "RGB", "gray", "GRAY", numpy.uint8, exact=True)[..., 0]
    assert numpy.abs(got - want.astype(int)).max() <= 1
    pillow = ref.imagecms_convert(rgb.astype(numpy.uint8), None, ref.profile_bytes("gray"), "RGB", "L").astype(int)
    assert numpy.abs(got - pillow).max() <= 2
    luma = (rgb[..., 0] * 299 + rgb[..., 1] * 587 + rgb[..., 2] * 114 + 500) // 1000
    assert numpy.abs(got - luma).max() > 10  # the formula it no longer takes
