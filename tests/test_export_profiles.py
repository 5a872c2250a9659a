"""A raster export whose file holds the document's own samples names the document's ICC profile, byte for byte
as the document holds it (the file's profile resource, else the one set): PNG in iCCP, JPEG in APP2 markers,
TIFF in tag 34675, read back by Pillow and tifffile. An export whose samples are in another colour space, a
document without a profile and a profile that is not whole name none, and the export goes on."""

import io
import os
import struct
import zlib

import numpy as np
import pytest

import psd_writer
from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
ImageCms = pytest.importorskip("PIL.ImageCms")
psd_tools = pytest.importorskip("psd_tools")
tifffile = pytest.importorskip("tifffile")

pytestmark = [pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine"),
              pytest.mark.filterwarnings("ignore")]

FOGRA = os.path.join(os.path.dirname(CORPUS), "icc", "FOGRA39L.icc")


def s15(v):
    return struct.pack(">i", round(v * 65536))


def profile(space=b"GRAY", name="Test Gray 2.2", pad=0):
    """A small v2 display profile of `space` (description, white point, a gamma curve per colour, copyright;
    `pad` bytes of a private tag), whole: its declared size is its length."""
    text = name.encode() + b"\0"
    desc = b"desc" + bytes(4) + struct.pack(">I", len(text)) + text + bytes(8 + 3 + 67)
    curve = b"curv" + bytes(4) + struct.pack(">IH", 1, 563)
    curves = [b"kTRC"] if space == b"GRAY" else [b"rTRC", b"gTRC", b"bTRC"]
    tags = [(b"desc", desc), (b"wtpt", b"XYZ " + bytes(4) + s15(0.9642) + s15(1.0) + s15(0.8249)),
            *[(c, curve) for c in curves], (b"cprt", b"text" + bytes(4) + b"No copyright\0")]
    if pad:
        tags.append((b"zzzz", b"zzzz" + bytes(4) + bytes(range(256)) * (pad // 256)))
    table, data, at = b"", b"", 128 + 4 + 12 * len(tags)
    for sig, body in tags:
        body += bytes(-len(body) % 4)
        table += sig + struct.pack(">II", at + len(data), len(body))
        data += body
    header = (struct.pack(">I", at + len(data)) + b"none" + bytes([2, 0x10, 0, 0]) + b"mntr" + space + b"XYZ "
              + bytes(12) + b"acsp" + bytes(28) + s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(48))
    return header + struct.pack(">I", len(tags)) + table + data


def resource_of(name):
    return psd_tools.PSDImage.open(f"{CORPUS}/{name}").image_resources.get_data(1039)


def options(psd, kind, gray=False):
    from brimle.psd.fileformats.jpeg import JpegCompressionColorMode
    from brimle.psd.fileformats.png import PngColorType
    from brimle.psd.fileformats.tiff.enums import TiffExpectedFormat, TiffPhotometrics
    from brimle.psd.imageoptions import JpegOptions, PngOptions, TiffOptions
    if kind == "png":
        o = PngOptions()
        if gray:
            o.color_type = PngColorType.GRAYSCALE
    elif kind == "jpeg":
        o = JpegOptions()
        if gray:
            o.color_type = JpegCompressionColorMode.GRAYSCALE
    else:
        o = TiffOptions(TiffExpectedFormat.DEFAULT)
        if gray:
            o.photometric = TiffPhotometrics.MIN_IS_BLACK
    return o


def exported(psd, image, kind, gray=False):
    """The file's bytes and the profile it names (None for none)."""
    out = io.BytesIO()
    image.save(out, options(psd, kind, gray))
    data = out.getvalue()
    if kind == "tiff":
        with tifffile.TiffFile(io.BytesIO(data)) as t:
            tag = t.pages[0].tags.get(34675)
            return data, (bytes(tag.value) if tag else None)
    return data, Image.open(io.BytesIO(data)).info.get("icc_profile")


def source(psd, data):
    return psd.sources.StreamSource(io.BytesIO(data))


def made(fmt, mode):
    return fmt.PsdImage(4, 3, None, getattr(fmt.ColorModes, mode), 8, 1, 1, fmt.CompressionMethod.RAW)


def first_group(doc):
    from brimle.psd.fileformats.psd.layers import LayerGroup
    return next(LayerGroup._cast_to(l).value for l in doc.layers if LayerGroup._is_assignable(l))


def with_set(psd, doc, prop, data):
    setattr(doc, prop, source(psd, data))
    return doc


SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
# (document, whether the export asks for gray samples, the profile it must name)
OWN = {
    "adobe-rgb": (lambda psd, fmt: fmt.PsdImage(f"{CORPUS}/colorprofiles/north_america_newspaper.psd"), False,
                  lambda: resource_of("colorprofiles/north_america_newspaper.psd")),
    "gray8-corpus": (lambda psd, fmt: fmt.PsdImage(f"{CORPUS}/gray0.psd"), True, lambda: resource_of("gray0.psd")),
    "gray16-corpus": (lambda psd, fmt: fmt.PsdImage(f"{CORPUS}/colormodes/4x4_16bit_grayscale.psd"), True,
                      lambda: resource_of("colormodes/4x4_16bit_grayscale.psd")),
    "gray8-layer": (lambda psd, fmt: fmt.PsdImage(f"{CORPUS}/gray0.psd").layers[0], True,
                    lambda: resource_of("gray0.psd")),
    "rgb-group": (lambda psd, fmt: first_group(fmt.PsdImage(f"{CORPUS}/group.psd")), False,
                  lambda: resource_of("group.psd")),
    "gray-made-set": (lambda psd, fmt: with_set(psd, made(fmt, "GRAYSCALE"), "gray_color_profile", profile()), True,
                      profile),
    # A version 4 profile, its description in localized records.
    "srgb-v4-made-set": (lambda psd, fmt: with_set(psd, made(fmt, "RGB"), "rgb_color_profile", SRGB), False,
                         lambda: SRGB),
    # Larger than one JPEG marker holds: split into numbered APP2 markers.
    "rgb-made-set-large": (lambda psd, fmt: with_set(psd, made(fmt, "RGB"), "rgb_color_profile",
                                                     profile(b"RGB ", "Wide", pad=150_000)), False,
                           lambda: profile(b"RGB ", "Wide", pad=150_000)),
}


@pytest.mark.parametrize("kind", ["png", "jpeg", "tiff"])
@pytest.mark.parametrize("case", OWN)
def test_an_export_of_the_documents_own_samples_names_its_profile(psd, fmt, case, kind):
    make, gray, want = OWN[case]
    data, got = exported(psd, make(psd, fmt), kind, gray)
    assert got == want()
    if kind == "png":  # named by its description
        at = data.index(b"iCCP")
        name, rest = data[at + 4:].split(b"\0", 1)
        description = ImageCms.getProfileDescription(ImageCms.ImageCmsProfile(io.BytesIO(want()))).strip()
        assert name.decode("latin-1") == description and rest[0] == 0 and zlib.decompress(rest[1:]) == want()
    if kind == "png" and case == "adobe-rgb":  # the samples the document's own
        merged = np.asarray(psd_tools.PSDImage.open(f"{CORPUS}/colorprofiles/north_america_newspaper.psd")
                            .topil().convert("RGBA"))
        assert (np.asarray(Image.open(io.BytesIO(data)).convert("RGBA")) == merged).all()


def cmyk_document(tmp_path, resource=b""):
    path = tmp_path / "cmyk.psd"
    path.write_bytes(psd_writer.document(4, 4, 4, psd_writer.merged_raw([bytes(range(0, 256, 16))] * 4), mode=4,
                                         resources=psd_writer.resource(1039, resource) if resource else b""))
    return str(path)


def test_converted_samples_name_no_profile_and_inks_name_the_press_profile(psd, fmt, tmp_path):
    """A gray document's RGB export, an RGB one's gray export and a CMYK one's RGB exports hold samples of
    another space: none named. The CMYK document's TIFF of inks names the press profile set on it."""
    gray = fmt.PsdImage(f"{CORPUS}/gray0.psd")
    rgb = fmt.PsdImage(f"{CORPUS}/colorprofiles/north_america_newspaper.psd")
    fogra = open(FOGRA, "rb").read()
    cmyk = with_set(psd, fmt.PsdImage(cmyk_document(tmp_path)), "cmyk_color_profile", fogra)
    for kind in ["png", "jpeg", "tiff"]:
        assert exported(psd, gray, kind)[1] is None, kind
        assert exported(psd, rgb, kind, gray=True)[1] is None, kind
    for kind in ["png", "jpeg"]:
        assert exported(psd, cmyk, kind)[1] is None, kind
    data, got = exported(psd, cmyk, "tiff")
    assert got == fogra and Image.open(io.BytesIO(data)).mode == "CMYK"
    # The press profile in the file's own resource, with none set, alike.
    assert exported(psd, fmt.PsdImage(cmyk_document(tmp_path, fogra)), "tiff")[1] == fogra


@pytest.mark.parametrize("kind", ["png", "jpeg", "tiff"])
def test_a_document_without_a_profile_names_none(psd, fmt, kind):
    for doc in [fmt.PsdImage(f"{CORPUS}/1layer.psd"), made(fmt, "RGB"), made(fmt, "GRAYSCALE")]:
        data, got = exported(psd, doc, kind, gray=doc.color_mode == fmt.ColorModes.GRAYSCALE)
        assert got is None and b"iCCP" not in data and b"ICC_PROFILE" not in data


def rgb_document(tmp_path, resource):
    path = tmp_path / "rgb.psd"
    path.write_bytes(psd_writer.document(2, 2, 3, psd_writer.merged_raw([bytes([9, 99, 199, 255])] * 3),
                                         resources=psd_writer.resource(1039, resource)))
    return str(path)


WHOLE = profile(b"RGB ", "Whole")
BROKEN = {
    "truncated": WHOLE[:300],
    "declares-less": struct.pack(">I", len(WHOLE) - 40) + WHOLE[4:],
    "declares-more": struct.pack(">I", len(WHOLE) + 1) + WHOLE[4:],
    "shorter-than-a-header": WHOLE[:100],
    "another-space": profile(b"GRAY"),
}


@pytest.mark.parametrize("kind", ["png", "jpeg", "tiff"])
@pytest.mark.parametrize("broken", BROKEN)
def test_a_profile_that_is_not_whole_is_not_named_and_the_export_goes_on(psd, fmt, tmp_path, kind, broken):
    """In the file's resource (the profile set then named in its place) or set by the user: left out, the
    pixels written as without it."""
    bad = BROKEN[broken]
    doc = fmt.PsdImage(rgb_document(tmp_path, bad))
    data, got = exported(psd, doc, kind)
    assert got is None
    assert exported(psd, with_set(psd, doc, "rgb_color_profile", WHOLE), kind)[1] == WHOLE
    plain = made(fmt, "RGB")
    bare = exported(psd, plain, kind)[0]
    assert exported(psd, with_set(psd, plain, "rgb_color_profile", bad), kind) == (bare, None)


@pytest.mark.parametrize("kind", ["png", "tiff"])
def test_a_profile_source_that_cannot_be_read_names_none(psd, fmt, kind):
    """Its stream closed since it was set: the read's error is passed over, no error left pending."""
    doc = made(fmt, "RGB")
    bare = exported(psd, doc, kind)[0]
    stream = io.BytesIO(WHOLE)
    doc.rgb_color_profile = psd.sources.StreamSource(stream)
    stream.close()
    assert exported(psd, doc, kind) == (bare, None)
