"""TIFF files as inputs: every kind of first image the reader takes (strips and tiles; none, LZW, deflate
and PackBits; RGB, RGBA with either alpha, gray either way round, gray with alpha, palette; 8 and 16 bits;
one plane or one per sample) goes the whole way of a raster file with the pixels Pillow decodes; the kinds
met in print and scanning (CMYK, JPEG-compressed, CCITT and other 1-bit, 2-, 4- and 12-bit gray, Lab,
signed and floating-point samples, LZMA, Zstandard and WebP compression) load within a step or two of
Pillow's reading; the resolution is the file's; a file of every expected format the module's own TIFF export
writes loads back as written; damaged and hostile files fail with the load exception, naming the fault."""

import io
import os
import struct

import numpy as np
import pytest
from PIL import Image, ImageCms

import icc_reference
from psd_corpus import CORPUS, REFERENCE, facts
from raster_files import check_raster_file, image_pixels, over_white, pillow_rgba

W, H = 37, 23  # not a multiple of the 16-pixel tiles: the right and bottom tiles are partly outside


def sample_rgba(seed=1):
    """Random colours and alphas with the edge cases of unpremultiplying at the top left: alpha 0 and 255."""
    a = np.random.default_rng(seed).integers(0, 256, (H, W, 4), dtype=np.uint8)
    a[0, 0, 3], a[0, 1, 3] = 0, 255
    return a


def sample16(channels, seed=2):
    return np.random.default_rng(seed).integers(0, 65536, (H, W, channels), dtype=np.uint16)


def pillow_tiff(im, **settings):
    out = io.BytesIO()
    im.save(out, "TIFF", **settings)
    return out.getvalue()


def tifffile_tiff(array, **settings):
    """Tiles, one plane per sample and 16-bit colour, which Pillow does not write."""
    tifffile = pytest.importorskip("tifffile")
    out = io.BytesIO()
    tifffile.imwrite(out, array, **settings)
    return out.getvalue()


# ---- a first directory read and patched in place (little-endian files, values held in the entry) -----

def entries(data):
    (ifd,) = struct.unpack_from("<I", data, 4)
    (n,) = struct.unpack_from("<H", data, ifd)
    return {struct.unpack_from("<H", data, ifd + 2 + 12 * i)[0]: ifd + 2 + 12 * i for i in range(n)}


def tag(data, number):
    at = entries(data)[number]
    kind, _ = struct.unpack_from("<HI", data, at + 2)
    return struct.unpack_from("<I" if kind == 4 else "<H", data, at + 8)[0]


def with_tag(data, number, value, kind=None, count=None):
    """`data` with the entry of tag `number` holding `value` (as a LONG where kind is 4, else a SHORT)."""
    out = bytearray(data)
    at = entries(out)[number]
    old_kind, old_count = struct.unpack_from("<HI", out, at + 2)
    kind, count = kind or old_kind, count or old_count
    struct.pack_into("<HI", out, at + 2, kind, count)
    struct.pack_into("<I" if kind == 4 else "<H", out, at + 8, value)
    return bytes(out)


def associated(data):
    """A Pillow RGBA file whose alpha is declared premultiplied (Pillow writes it unassociated)."""
    return with_tag(data, 338, 1)


# ---- the kinds of image ----------------------------------------------------------------------------

RGBA = sample_rgba()
PALETTED = Image.fromarray(RGBA[..., :3]).quantize(50)
GRAY16 = sample16(1)[..., 0]

KINDS = {
    "rgb": lambda: pillow_tiff(Image.fromarray(RGBA[..., :3])),
    "rgb-lzw": lambda: pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="tiff_lzw"),
    "rgb-deflate": lambda: pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="tiff_deflate"),
    "rgb-adobe-deflate": lambda: pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="tiff_adobe_deflate"),
    "rgb-packbits": lambda: pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="packbits"),
    "rgba": lambda: pillow_tiff(Image.fromarray(RGBA)),
    "rgba-lzw-strips": lambda: pillow_tiff(Image.fromarray(RGBA), compression="tiff_lzw", strip_size=600),
    "rgba-associated": lambda: associated(pillow_tiff(Image.fromarray(RGBA))),
    "rgba-associated-deflate": lambda: tifffile_tiff(RGBA, photometric="rgb", extrasamples=["assocalpha"],
                                                     compression="zlib"),
    "gray": lambda: pillow_tiff(Image.fromarray(RGBA[..., 0])),
    "gray-min-is-white": lambda: pillow_tiff(Image.fromarray(RGBA[..., 0]), tiffinfo={262: 0}),
    "gray-min-is-white-lzw": lambda: pillow_tiff(Image.fromarray(RGBA[..., 0]), tiffinfo={262: 0},
                                                 compression="tiff_lzw"),
    "gray-alpha": lambda: pillow_tiff(Image.fromarray(RGBA[..., [0, 3]], "LA"), compression="packbits"),
    "palette": lambda: pillow_tiff(PALETTED),
    "palette-lzw": lambda: pillow_tiff(PALETTED, compression="tiff_lzw"),
    "palette-alpha": lambda: pillow_tiff(PALETTED.convert("PA")),
    "gray16": lambda: pillow_tiff(Image.fromarray(GRAY16, "I;16")),
    "gray16-deflate": lambda: pillow_tiff(Image.fromarray(GRAY16, "I;16"), compression="tiff_adobe_deflate"),
    "gray16-big-endian": lambda: pillow_tiff(Image.fromarray(GRAY16.byteswap(), "I;16B")),
    "rgb16": lambda: tifffile_tiff(sample16(3), photometric="rgb"),
    "rgb16-big-endian-deflate": lambda: tifffile_tiff(sample16(3), photometric="rgb", byteorder=">",
                                                      compression="zlib"),
    "rgba16": lambda: tifffile_tiff(sample16(4), photometric="rgb", extrasamples=["unassalpha"]),
    "rgba16-associated": lambda: tifffile_tiff(sample16(4), photometric="rgb", extrasamples=["assocalpha"]),
    "rgba-tiles": lambda: tifffile_tiff(RGBA, photometric="rgb", extrasamples=["unassalpha"], tile=(16, 16)),
    "rgb-tiles-deflate": lambda: tifffile_tiff(RGBA[..., :3], photometric="rgb", tile=(16, 16), compression="zlib"),
    "gray16-tiles-big-endian": lambda: tifffile_tiff(GRAY16, photometric="minisblack", tile=(16, 16), byteorder=">"),
    "rgb-bigtiff": lambda: tifffile_tiff(RGBA[..., :3], photometric="rgb", bigtiff=True),
    "palette-bigtiff": lambda: tifffile_tiff(RGBA[..., 0], photometric="palette", bigtiff=True,
                                             colormap=(np.arange(768).reshape(3, 256) * 85 % 65536).astype(np.uint16)),
    "rgb-planes": lambda: tifffile_tiff(np.moveaxis(RGBA[..., :3], 2, 0).copy(), photometric="rgb",
                                        planarconfig="separate"),
    "rgba-planes-deflate": lambda: tifffile_tiff(np.moveaxis(RGBA, 2, 0).copy(), photometric="rgb",
                                                 planarconfig="separate", extrasamples=["unassalpha"],
                                                 compression="zlib", rowsperstrip=5),
    "rgba-planes-tiles": lambda: tifffile_tiff(np.moveaxis(RGBA, 2, 0).copy(), photometric="rgb",
                                               planarconfig="separate", extrasamples=["unassalpha"], tile=(16, 16)),
}


def rounded16(samples):
    """16-bit samples at the nearest 8-bit level, as the 8-bit view of deep samples has them."""
    return ((samples.astype(np.uint32) + 128) // 257).astype(np.uint8)


def straight16(samples):
    """Premultiplied 16-bit RGBA made straight at 16 bits (held at full scale; no colour at alpha 0), then
    rounded to 8 bits."""
    s = samples.astype(np.float64)
    a = s[..., 3:]
    colour = np.where(a > 0, np.minimum(65535.0, s[..., :3] * 65535.0 / np.maximum(a, 1)), 0.0)
    return rounded16(np.dstack([np.floor(colour + 0.5), s[..., 3:]]).astype(np.uint16))


def opaque(rgb):
    return np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])


# The 16-bit colour kinds, which load at their depth: their pixels are the samples rounded to 8 bits.
EXPECTED = {
    "rgb16": lambda: opaque(rounded16(sample16(3))),
    "rgb16-big-endian-deflate": lambda: opaque(rounded16(sample16(3))),
    "rgba16": lambda: rounded16(sample16(4)),
    "rgba16-associated": lambda: straight16(sample16(4)),
}


@pytest.mark.parametrize("kind", KINDS)
def test_each_kind_goes_the_whole_way(psd, kind, tmp_path):
    expected = EXPECTED[kind]() if kind in EXPECTED else None
    image = check_raster_file(psd, KINDS[kind](), tmp_path, expected=expected, name=kind)
    assert image.file_format is psd.FileFormat.TIFF


def test_16_bit_samples_become_8_bits(psd):
    # Colour and gray at the nearest 8-bit level (the samples themselves are kept at 16 bits).
    rgb = sample16(3)
    got = image_pixels(psd, psd.Image.load(io.BytesIO(tifffile_tiff(rgb, photometric="rgb"))))
    assert (got[..., :3] == rounded16(rgb)).all()
    got = image_pixels(psd, psd.Image.load(io.BytesIO(pillow_tiff(Image.fromarray(GRAY16, "I;16")))))
    scaled = (GRAY16.astype(np.uint32) + 128) // 257
    assert (got[..., 0] == scaled).all()
    # Kinds Pillow misreads or does not read: 16-bit min-is-white (Pillow leaves it uninverted), gray and alpha.
    white = tifffile_tiff(GRAY16, photometric="miniswhite")
    assert (image_pixels(psd, psd.Image.load(io.BytesIO(white)))[..., 0] == 255 - scaled).all()
    pair = sample16(2)
    got = image_pixels(psd, psd.Image.load(io.BytesIO(tifffile_tiff(pair, photometric="minisblack",
                                                                    extrasamples=["unassalpha"]))))
    assert (got[..., [0, 3]] == (pair.astype(np.uint32) + 128) // 257).all()


# ---- the kinds read through libtiff's RGBA reader, and the other gray samples ---------------------------

def raw_tiff(width, height, bits, photometric, strip, colormap=None):
    """A little-endian, uncompressed, one-strip TIFF of one sample a pixel holding the packed rows given."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, 1), (262, 3, photometric), (273, 4, 0),
               (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    if colormap is not None:
        entries.append((320, 3, 0))
    start = 8 + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\x00" + struct.pack("<IH", 8, len(entries)))
    for number, kind, value in entries:
        value = {273: start, 320: start + len(strip)}.get(number, value)
        count = len(colormap) if number == 320 else 1
        out += struct.pack("<HHI", number, kind, count) + struct.pack("<HH" if kind == 3 else "<I", *(
            (value, 0) if kind == 3 else (value,)))
    out += bytes(4) + strip
    if colormap is not None:
        out += struct.pack(f"<{len(colormap)}H", *colormap)
    return bytes(out)


def packed(values, bits):
    """Rows of samples packed high bits first, each row ending on a whole byte."""
    out = bytearray()
    for row in values:
        acc, n = 0, 0
        for v in row:
            acc, n = (acc << bits) | int(v), n + bits
            while n >= 8:
                n -= 8
                out.append((acc >> n) & 0xFF)
        if n:
            out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)


def as_gray(image):
    return numpy_gray(np.asarray(image.convert("L")))


def numpy_gray(grey):
    return np.dstack([grey, grey, grey, np.full(grey.shape, 255, np.uint8)])


def linear_gray_view(samples):
    """Linear gray floats as 8-bit sRGB pixels, LittleCMS's reference."""
    rgb = icc_reference.convert(samples[..., None], "linear-gray", "GRAY", "srgb", "RGB")
    return np.dstack([rgb, np.full(samples.shape, 255, np.uint8)])


def lab_to_srgb(image):
    """Pillow's reading of a Lab file, into sRGB by Pillow's colour management."""
    lab = ImageCms.createProfile("LAB")
    rgb = ImageCms.applyTransform(image, ImageCms.buildTransform(lab, ImageCms.createProfile("sRGB"), "LAB", "RGB"))
    return np.asarray(rgb.convert("RGBA"))


BITS = np.random.default_rng(5).integers(0, 2, (H, W))
CMYK = Image.fromarray(np.random.default_rng(6).integers(0, 256, (H, W, 4), dtype=np.uint8), "CMYK")
LAB = Image.fromarray(np.dstack([RGBA[..., 0], RGBA[..., 1] // 2 + 64, RGBA[..., 2] // 2 + 64]), "LAB")
SMOOTH = Image.fromarray(np.add.outer(np.arange(H) * 5, np.arange(W) * 3).astype(np.uint8)).convert("RGB")
# (kind, the file, Pillow's reading as RGBA, the mean difference allowed, for 1-bit the share of pixels)
READ = [
    ("cmyk", lambda: pillow_tiff(CMYK), pillow_rgba, 2),
    ("cmyk-lzw", lambda: pillow_tiff(CMYK, compression="tiff_lzw"), pillow_rgba, 2),
    ("jpeg-rgb", lambda: pillow_tiff(SMOOTH, compression="jpeg"), pillow_rgba, 3),
    ("jpeg-ycbcr", lambda: pillow_tiff(SMOOTH.convert("YCbCr"), compression="jpeg"), pillow_rgba, 3),
    ("ccitt-g3", lambda: pillow_tiff(Image.fromarray(BITS > 0), compression="group3"), pillow_rgba, 0.01),
    ("ccitt-g4", lambda: pillow_tiff(Image.fromarray(BITS > 0), compression="group4"), pillow_rgba, 0.01),
    ("ccitt-rle", lambda: pillow_tiff(Image.fromarray(BITS > 0), compression="tiff_ccitt"), pillow_rgba, 0.01),
    ("bilevel", lambda: pillow_tiff(Image.fromarray(BITS > 0)), pillow_rgba, 0.01),
    ("bilevel-min-is-white", lambda: raw_tiff(W, H, 1, 0, packed(BITS, 1)), pillow_rgba, 0.01),
    ("palette-1-bit", lambda: raw_tiff(W, H, 1, 3, packed(BITS, 1), [65535, 0x8000, 0, 65535, 0, 0x4000]),
     pillow_rgba, 0.01),
    ("gray-2-bit", lambda: raw_tiff(W, H, 2, 1, packed(RGBA[..., 0] >> 6, 2)), pillow_rgba, 2),
    ("gray-4-bit", lambda: raw_tiff(W, H, 4, 1, packed(RGBA[..., 0] >> 4, 4)), pillow_rgba, 2),
    ("gray-12-bit", lambda: raw_tiff(W, H, 12, 1, packed(GRAY16 >> 4, 12)),
     lambda im: numpy_gray(np.rint(np.asarray(im, np.float64) * 255 / 4095).astype(np.uint8)), 2),
    ("lab", lambda: pillow_tiff(LAB), lab_to_srgb, 2),
    ("signed-16", lambda: tifffile_tiff(GRAY16.astype(np.int16) // 64, photometric="minisblack"), as_gray, 2),
    # Floating-point samples have 1 as full scale and are linear light: shown in their sRGB encoding, no pixel
    # off the reference (a share of 0).
    ("float-32", lambda: tifffile_tiff(GRAY16.astype(np.float32) / 50000, photometric="minisblack"),
     lambda im: linear_gray_view(np.asarray(im, np.float32)), 0),
    ("lzma", lambda: pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="lzma"), pillow_rgba, 2),
    ("zstd", lambda: pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="zstd"), pillow_rgba, 2),
    ("webp", lambda: pillow_tiff(SMOOTH, compression="webp"), pillow_rgba, 3),
]


@pytest.mark.parametrize("make, reading, allowed", [pytest.param(*r[1:], id=r[0]) for r in READ])
def test_each_kind_in_use_loads_as_pillow_reads_it(psd, make, reading, allowed):
    data = make()
    try:
        want = reading(Image.open(io.BytesIO(data)))
    except (OSError, ValueError, KeyError) as error:  # a codec this machine's libtiff lacks
        pytest.skip(f"Pillow cannot read it here: {error}")
    got = image_pixels(psd, psd.Image.load(io.BytesIO(data))).astype(int)
    assert got.shape == want.shape
    diff = np.abs(got - want)
    if allowed < 1:  # black and white: the share of pixels that differ at all
        assert (diff.max(axis=2) > 0).mean() <= allowed
    else:
        assert diff.mean() <= allowed, (diff.mean(), diff.max())


# (how the file is written, the resolution loaded): a file that names none has 72 pixels per inch
RESOLUTIONS = [
    ({"dpi": (72.5, 300)}, (72.5, 300.0)),
    ({"resolution_unit": 3, "x_resolution": 40, "y_resolution": 20}, (101.6, 50.8)),
    ({"resolution_unit": 1, "x_resolution": 40, "y_resolution": 20}, (72.0, 72.0)),
    ({}, (72.0, 72.0)),
]


@pytest.mark.parametrize("settings, dpi", RESOLUTIONS, ids=["inch", "centimetre", "no unit", "none"])
def test_the_resolution_is_the_files(psd, settings, dpi):
    data = pillow_tiff(Image.fromarray(RGBA[..., :3]), **settings)
    image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value
    assert (image.horizontal_resolution, image.vertical_resolution) == pytest.approx(dpi)
    if settings:  # Pillow says the same where it names one
        assert Image.open(io.BytesIO(data)).info.get("dpi", (72.0, 72.0)) == pytest.approx(dpi)


# ---- what the module's own export writes -------------------------------------------------------------

SAMPLE = "blend-modes/color-burn.psd"  # an RGB document of 64 x 64 with a partly transparent merged image

# (expected format, byte order, settings): every expected format the writer writes, and each setting of it
# that the reader takes
WRITTEN = [
    ("DEFAULT", "LITTLE_ENDIAN", {}), ("TIFF_NO_COMPRESSION_RGB", "LITTLE_ENDIAN", {}),
    ("TIFF_LZW_RGBA", "BIG_ENDIAN", {"predictor": "HORIZONTAL", "rows_per_strip": 5}),
    ("TIFF_DEFLATE_RGB", "BIG_ENDIAN", {"predictor": "HORIZONTAL"}),
    ("TIFF_DEFLATE_RGBA", "LITTLE_ENDIAN", {"alpha_storage": "ASSOCIATED"}),
    ("TIFF_NO_COMPRESSION_RGBA", "LITTLE_ENDIAN", {"compression": "PACKBITS"}),
    ("TIFF_LZW_RGB", "LITTLE_ENDIAN", {}), ("TIFF_LZW_RGBA", "LITTLE_ENDIAN", {}),
    ("TIFF_DEFLATE_RGBA", "BIG_ENDIAN", {}), ("TIFF_NO_COMPRESSION_RGBA", "BIG_ENDIAN", {}),
    ("TIFF_LZW_CMYK", "LITTLE_ENDIAN", {}), ("TIFF_LZW_CMYK", "BIG_ENDIAN", {}),
    ("TIFF_LZW_BW", "LITTLE_ENDIAN", {}), ("TIFF_DEFLATE_BW", "BIG_ENDIAN", {}),
    ("TIFF_NO_COMPRESSION_BW", "LITTLE_ENDIAN", {}),
    ("TIFF_CCITT_FAX3", "LITTLE_ENDIAN", {}), ("TIFF_CCITT_FAX4", "BIG_ENDIAN", {}),
    ("TIFF_CCIT_RLE", "LITTLE_ENDIAN", {}),
]


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("expected, order, settings", WRITTEN,
                         ids=[" ".join([w[0], w[1]] + list(w[2])) for w in WRITTEN])
def test_a_file_the_export_writes_loads_back_as_written(psd, expected, order, settings, tmp_path):
    tiff = psd.fileformats.tiff
    options = psd.imageoptions.TiffOptions(tiff.enums.TiffExpectedFormat[expected], tiff.enums.TiffByteOrder[order])
    enums = {"predictor": tiff.enums.TiffPredictor, "alpha_storage": tiff.enums.TiffAlphaStorage,
             "compression": tiff.enums.TiffCompressions}
    for name, value in settings.items():
        setattr(options, name, enums[name][value] if name in enums else value)
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(os.path.join(CORPUS, SAMPLE)).save(out, options)
    data = out.getvalue()
    got = image_pixels(psd, psd.Image.load(io.BytesIO(data)))
    assert (got == pillow_rgba(Image.open(io.BytesIO(data)))).all()
    _, merged = facts(os.path.join(CORPUS, SAMPLE), tmp_path)
    merged = np.frombuffer(merged, np.uint8).reshape(64, 64, 4)
    if "RGBA" not in expected and expected != "DEFAULT":  # no alpha written: flattened on white
        merged = np.frombuffer(over_white(merged.tobytes()), np.uint8).reshape(64, 64, 4)
    if "BW" in expected or "CCIT" in expected:  # black and white: a pixel is white where its gray is at least half
        gray = (merged[..., :3].astype(int) * [299, 587, 114]).sum(axis=2)
        gray = (gray + 500) // 1000
        white = np.where(gray >= 128, 255, 0).astype(np.uint8)
        merged = np.dstack([white, white, white, np.full((64, 64), 255, np.uint8)])
    if "alpha_storage" in settings:  # premultiplied and divided again: colour to within a step of 255 / alpha
        alpha = merged[..., 3].astype(int)
        step = np.where(alpha > 0, 255 // np.maximum(alpha, 1) + 1, 255)[..., None]
        assert (got[..., 3] == merged[..., 3]).all()
        assert (np.abs(got[..., :3].astype(int) - merged[..., :3]) <= step).all()
    else:
        assert (got == merged).all()


# ---- damaged and hostile files -------------------------------------------------------------------------

RGB = pillow_tiff(Image.fromarray(RGBA[..., :3]))
LZW = pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="tiff_lzw")
DEFLATE = pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="tiff_adobe_deflate")
PACKBITS = pillow_tiff(Image.fromarray(RGBA[..., :3]), compression="packbits")
PALETTE = pillow_tiff(PALETTED)


def garbled(data, length=300):
    """The strip of a one-strip file overwritten with bytes no codec makes."""
    at = tag(data, 273)
    return data[:at] + bytes([0xFF] * length) + data[at + length:]


def shortened(data):
    """A compressed strip whose byte count is half of it (the data ends early)."""
    return with_tag(data, 279, tag(data, 279) // 2)


def broken_tables(data):
    """A JPEG-compressed file whose quantisation and Huffman tables (its JPEGTables entry) are overwritten."""
    at = entries(data)[347]
    _, count, offset = struct.unpack_from("<HII", data, at + 2)
    return data[:offset + 4] + bytes([0xFF] * (count - 6)) + data[offset + count - 2:]


# (case, file, what the reason names)
HOSTILE = [
    ("empty", lambda: b"II*\x00", "header"),
    ("directory past the end", lambda: b"II*\x00\x00\x00\x10\x00" + bytes(8), "directory"),
    ("truncated strip", lambda: RGB[:tag(RGB, 273) + 100], "strip 0"),
    ("truncated lzw", lambda: shortened(LZW), "LZWDecode"),
    ("truncated deflate", lambda: shortened(DEFLATE), "ZIPDecode"),
    ("truncated packbits", lambda: shortened(PACKBITS), "PackBitsDecode"),
    ("corrupt lzw", lambda: garbled(LZW), "code"),
    ("corrupt deflate", lambda: garbled(DEFLATE), "ZIPDecode"),
    ("strip offset past the end", lambda: with_tag(RGB, 273, 10_000_000, 4, 1), "strip 0"),
    ("huge dimensions", lambda: with_tag(with_tag(RGB, 256, 1 << 30, 4, 1), 257, 1 << 30, 4, 1), "StripOffsets"),
    ("huge dimensions, one strip each",
     lambda: with_tag(with_tag(with_tag(RGB, 256, 1 << 20, 4, 1), 257, 1 << 20, 4, 1), 278, 1 << 20, 4, 1), "more than its"),
    ("no width", lambda: with_tag(RGB, 256, 0), "zero"),
    ("4-bit palette", lambda: with_tag(PALETTE, 258, 4), "Colormap"),
    ("32-bit gray", lambda: with_tag(with_tag(RGB, 258, 32, 3, 1), 277, 1), "32-bit samples"),
    ("1-bit RGB", lambda: with_tag(with_tag(RGB, 258, 1, 3, 1), 277, 1), "TIFF with 1-bit RGB samples is not read"),
    ("no samples", lambda: with_tag(RGB, 277, 0), "SamplesPerPixel"),
    ("a thousand samples", lambda: with_tag(RGB, 277, 1000), "BitsPerSample"),
    ("LogLuv", lambda: with_tag(RGB, 262, 32845), "TIFF with LogLuv samples is not read"),
    ("JPEG compression over no JPEG data", lambda: with_tag(RGB, 259, 7), "Not a JPEG file"),
    ("JPEG with broken tables", lambda: broken_tables(pillow_tiff(SMOOTH, compression="jpeg")), "JPEG"),
    ("signed RGB", lambda: tifffile_tiff(RGBA[..., :3].astype(np.int8), photometric="rgb"),
     "TIFF with signed 8-bit RGB samples is not read"),
    ("palette without its colour map", lambda: with_tag(RGB, 262, 3), "colour map"),
    ("colour map of 16 entries for 8 bits", lambda: with_tag(PALETTE, 320, 48, 3, 48), "colour map"),
    ("rows per strip 0", lambda: with_tag(RGB, 278, 0, 4, 1), "RowsPerStrip"),
]


@pytest.mark.parametrize("data, reason", [pytest.param(f, r, id=c) for c, f, r in HOSTILE])
def test_a_damaged_file_fails_with_the_load_exception(psd, data, reason):
    with pytest.raises(RuntimeError, match="ImageLoadException") as caught:
        psd.Image.load(io.BytesIO(data()))
    assert reason in str(caught.value), str(caught.value)


def test_huge_tiles_are_refused_before_their_buffer(psd):
    tiled = KINDS["rgba-tiles"]()
    if tiled[:2] != b"II":
        pytest.skip("tifffile wrote a big-endian file")
    data = with_tag(with_tag(tiled, 322, 1 << 30, 4, 1), 323, 1 << 30, 4, 1)
    with pytest.raises(RuntimeError, match="ImageLoadException.*tiles of 1073741824 x 1073741824"):
        psd.Image.load(io.BytesIO(data))
