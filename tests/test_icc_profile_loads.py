"""Loads with `use_icc_profile_conversion`: a CMYK or gray PSD document loads as an RGB document of its depth
(every layer and the merged image converted through its own profile, the mode's default where it embeds none),
a CMYK or gray JPEG or TIFF through the profile it embeds (else the default) to RGB; without the option all
load as before. The references are LittleCMS in doubles (icc_reference) and Pillow's ImageCms at 8 bits."""

import io

import pytest

import deep_documents as dd
import icc_reference as ref
import psd_writer as w
from psd_corpus import corpus_path
from raster_files import image_pixels

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")
Image = pytest.importorskip("PIL.Image")

PRESS = open(ref.PRESS_PROFILE, "rb").read()
W, H = 16, 6


def converting(psd):
    options = psd.LoadOptions()
    options.use_icc_profile_conversion = True
    return options


def colours():
    """Opaque ARGB ints of a spread of colours."""
    rgb = np.random.default_rng(7).integers(0, 256, (H, W, 3), dtype=np.uint32)
    v = 0xFF000000 | rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]
    return [int(x) - (1 << 32) for x in v.ravel()]


def made_document(psd, tmp_path, mode, depth):
    """A document of `mode` (ColorModes member name) at `depth` made through the module: a layer of colours,
    converted and saved."""
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions
    doc = psd.fileformats.psd.PsdImage(W, H)
    doc.add_regular_layer().save_argb_32_pixels(psd.Rectangle(0, 0, W, H), colours())
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = getattr(ColorModes, mode), depth
    doc.convert(options)
    path = tmp_path / f"{mode}{depth}.psd"
    doc.save(str(path))
    return path


def embedded(read):
    """The ICC profile a psd-tools document holds, None for none."""
    from psd_tools.constants import Resource
    return read.image_resources.get_data(Resource.ICC_PROFILE) if Resource.ICC_PROFILE in read.image_resources else None


def samples(planes):
    return np.stack(planes, -1)


def layer_colours(read):
    layer = next(iter(read.descendants()))
    got = dd.layer_samples(read, layer)
    return samples([got[k] for k in sorted(got) if k >= 0])


def loaded_and_saved(psd, path, tmp_path):
    doc = psd.Image.load(str(path), converting(psd))
    out = tmp_path / "loaded.psd"
    doc.save(str(out))
    return doc, psd_tools.PSDImage.open(str(out))


# The module converts integer samples through the tables LittleCMS makes for them, the reference in doubles
# through the whole pipeline; measured over these documents: gray alike at 8 bits and 16 of 65535 at 16 (the
# corpus file's own profile), CMYK within 4 levels at 8 bits (ImageCms, the same 8-bit path, alike: held to
# 2) and 1019 of 65535 at 16 bits (the same tables at 16 bits).
TOLERANCE = {("CMYK", 8): 4, ("CMYK", 16): 1100, ("GRAY", 8): 1, ("GRAY", 16): 32}
TYPES = {8: np.uint8, 16: np.uint16, 32: np.float32}


def check_converted(source, read, depth):
    """The RGB document `read` (psd-tools) holds the conversion of `source`'s layer and merged image through
    `source`'s profile (its own, else its mode's default)."""
    space = "CMYK" if int(source.color_mode) == 4 else "GRAY"
    count = 4 if space == "CMYK" else 1
    profile = embedded(source) or ("press" if space == "CMYK" else "gray" if depth != 32 else "linear-gray")
    assert (int(read.color_mode), read.depth) == (3, depth)
    kept = embedded(read)
    assert kept is None or kept[16:20] == b"RGB "  # the ink or gray profile is not carried over
    for got, of in ((samples(dd.merged_samples(read)[:3]), samples(dd.merged_samples(source)[:count])),
                    (layer_colours(read)[..., :3], layer_colours(source)[..., :count])):
        want = ref.convert(of, profile, space, "srgb" if depth != 32 else "linear-srgb", "RGB", TYPES[depth])
        assert np.abs(got.astype(np.float64) - want).max() <= TOLERANCE.get((space, depth), 1e-4)
        if depth == 8:
            ink = 255 - of if space == "CMYK" else of
            second = ref.imagecms_convert(ink, embedded(source) or (PRESS if space == "CMYK" else ref.profile_bytes("gray")),
                                          None, "CMYK" if space == "CMYK" else "L", "RGB")
            assert np.abs(got.astype(int) - second).max() <= 2


@pytest.mark.parametrize("mode, depth", [("CMYK", 8), ("CMYK", 16), ("GRAYSCALE", 8), ("GRAYSCALE", 16)])
def test_a_document_made_in_cmyk_or_gray_loads_as_rgb_of_its_depth(psd, tmp_path, mode, depth):
    path = made_document(psd, tmp_path, mode, depth)
    source = psd_tools.PSDImage.open(str(path))
    doc, read = loaded_and_saved(psd, path, tmp_path)
    doc = psd.fileformats.psd.PsdImage._cast_to(doc).value
    assert (int(doc.color_mode), doc.bits_per_channel, len(doc.layers)) == (3, depth, 1)
    check_converted(source, read, depth)
    # What the document shows is what it holds.
    shown = image_pixels(psd, doc)[..., :3]
    merged = samples(dd.merged_samples(read)[:3])
    assert np.array_equal(shown, merged if depth == 8 else (merged.astype(np.uint32) * 255 + 32767) // 65535)
    # Without the option it keeps its mode.
    plain = psd.fileformats.psd.PsdImage._cast_to(psd.Image.load(str(path))).value
    assert int(plain.color_mode) == (4 if mode == "CMYK" else 1)


def test_a_document_converts_through_the_profile_it_embeds(psd, tmp_path):
    ink = np.random.default_rng(3).integers(0, 256, (4, H, W)).astype(np.uint8)
    layer = dd.DeepLayer("inks", 0, 0, {**{k: ink[k] for k in range(4)}, -1: np.full((H, W), 255)})
    path = tmp_path / "own.psd"
    path.write_bytes(dd.document(W, H, "CMYK", 8, layers=[layer], merged=list(ink),
                                 resources=w.resource(1039, ref.plain_cmyk_bytes())))
    source = psd_tools.PSDImage.open(str(path))
    _, read = loaded_and_saved(psd, path, tmp_path)
    check_converted(source, read, 8)
    press = ref.convert(samples(list(ink)), "press", "CMYK", "srgb", "RGB")
    assert np.abs(samples(dd.merged_samples(read)[:3]).astype(int) - press).max() > 40  # not the default's


@pytest.mark.parametrize("name", ["colormodes/4x4_16bit_grayscale.psd", "colormodes/4x4_32bit_grayscale.psd"])
def test_a_gray_corpus_document_loads_as_rgb(psd, tmp_path, name):
    path = corpus_path(name)
    source = psd_tools.PSDImage.open(path)
    _, read = loaded_and_saved(psd, path, tmp_path)
    assert (int(read.color_mode), read.depth) == (3, source.depth)
    got = samples(dd.merged_samples(read)[:3])
    of = samples(dd.merged_samples(source)[:1])
    profile = embedded(source) or ("gray" if source.depth != 32 else "linear-gray")
    want = ref.convert(of, profile, "GRAY", "srgb" if source.depth != 32 else "linear-srgb", "RGB", TYPES[source.depth])
    assert np.abs(got.astype(np.float64) - want).max() <= TOLERANCE.get(("GRAY", source.depth), 1e-4)


# ---- JPEG and TIFF ---------------------------------------------------------------------------------------------

INKS = np.random.default_rng(5).integers(0, 256, (8, 16, 4)).astype(np.uint8)
GRAYS = np.random.default_rng(6).integers(0, 256, (8, 16)).astype(np.uint8)


def raster(fmt, mode, profile):
    pixels = INKS if mode == "CMYK" else GRAYS
    out = io.BytesIO()
    options = {"quality": 100} if fmt == "JPEG" else {}
    if profile is not None:
        options["icc_profile"] = profile
    Image.fromarray(pixels, mode).save(out, fmt, **options)
    return out.getvalue()


# (format, Pillow's mode, the profile the file embeds: its bytes, a name of icc_reference's, "plain" for the
# naive press, None for none)
RASTERS = [
    ("JPEG", "CMYK", PRESS), ("JPEG", "CMYK", None), ("JPEG", "CMYK", "plain"), ("JPEG", "L", "linear-gray"),
    ("TIFF", "CMYK", PRESS), ("TIFF", "CMYK", None), ("TIFF", "CMYK", "plain"), ("TIFF", "L", "linear-gray"),
]


def profile_of(spec):
    if spec == "plain":
        return ref.plain_cmyk_bytes()
    return ref.profile_bytes(spec) if isinstance(spec, str) else spec


@pytest.mark.parametrize("fmt, mode, spec", RASTERS, ids=[f"{f}-{m}-{'none' if s is None else 'press' if s is PRESS else s}"
                                                          for f, m, s in RASTERS])
def test_a_cmyk_or_gray_raster_file_loads_through_its_profile(psd, fmt, mode, spec):
    embedded_profile = profile_of(spec)
    data = raster(fmt, mode, embedded_profile)
    decoded = Image.open(io.BytesIO(data))
    decoded.load()
    source = embedded_profile if embedded_profile is not None else (PRESS if mode == "CMYK" else ref.profile_bytes("gray"))
    want = ref.imagecms_convert(np.asarray(decoded)[..., None] if mode == "L" else np.asarray(decoded), source, None,
                                mode, "RGB")
    assert psd.Image.can_load(io.BytesIO(data), converting(psd)) is True
    got = image_pixels(psd, psd.Image.load(io.BytesIO(data), converting(psd)))
    # The same 8-bit path of LittleCMS as ImageCms's: measured alike, held to 2 levels.
    assert np.abs(got[..., :3].astype(int) - want).max() <= 2 and (got[..., 3] == 255).all()
    # Unset: as it loaded before (ink by the formula, gray as it is).
    plain = image_pixels(psd, psd.Image.load(io.BytesIO(data)))
    assert np.abs(plain[..., :3].astype(int) - np.asarray(decoded.convert("RGB"))).max() <= 1
    # The conversion changed the colours: from the formula's, or (for the naive press, near the formula)
    # from the default's.
    other = ref.imagecms_convert(np.asarray(decoded), PRESS, None, mode, "RGB") if spec == "plain" else plain[..., :3]
    assert np.abs(other.astype(int) - want).max() > 20


def test_the_option_is_refused_for_formats_without_ink(psd):
    out = io.BytesIO()
    Image.fromarray(GRAYS, "L").save(out, "PNG")
    with pytest.raises(RuntimeError, match="NotSupportedException"):
        psd.Image.load(io.BytesIO(out.getvalue()), converting(psd))


def test_the_image_loader_takes_the_option_as_image_load_does(psd, tmp_path):
    path = made_document(psd, tmp_path, "CMYK", 8)
    loader = psd.ImageLoadersRegistry.create_first_supported_loader(io.BytesIO(path.read_bytes()), None)
    for options, mode in ((converting(psd), 3), (psd.LoadOptions(), 4), (None, 4)):
        doc = psd.fileformats.psd.PsdImage._cast_to(loader.load(psd.StreamContainer(io.BytesIO(path.read_bytes())),
                                                                options)).value
        assert int(doc.color_mode) == mode
