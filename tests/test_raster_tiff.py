"""TIFF files as inputs: every kind of first image the reader takes (strips and tiles; none, LZW, deflate
and PackBits; RGB, RGBA with either alpha, gray either way round, gray with alpha, palette; 8 and 16 bits;
one plane or one per sample) goes the whole way of a raster file with the pixels Pillow decodes; the
resolution is the file's; a file the module's own TIFF export writes loads back as written; damaged and
hostile files fail with the load exception."""

import io
import os
import struct

import numpy as np
import pytest
from PIL import Image

from psd_corpus import CORPUS, REFERENCE, facts
from raster_files import check_raster_file, image_pixels, pillow_rgba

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


@pytest.mark.parametrize("kind", KINDS)
def test_each_kind_goes_the_whole_way(psd, kind, tmp_path):
    image = check_raster_file(psd, KINDS[kind](), tmp_path, name=kind)
    assert image.file_format is psd.FileFormat.TIFF


def test_16_bit_samples_become_8_bits(psd):
    # Colour to its high byte (Pillow's own reading); gray scaled and rounded as the loaders scale it.
    rgb = sample16(3)
    got = image_pixels(psd, psd.Image.load(io.BytesIO(tifffile_tiff(rgb, photometric="rgb"))))
    assert (got[..., :3] == rgb >> 8).all()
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

# (expected format, byte order, settings): each setting of the writer that the reader takes
WRITTEN = [
    ("DEFAULT", "LITTLE_ENDIAN", {}), ("TIFF_NO_COMPRESSION_RGB", "LITTLE_ENDIAN", {}),
    ("TIFF_LZW_RGBA", "BIG_ENDIAN", {"predictor": "HORIZONTAL", "rows_per_strip": 5}),
    ("TIFF_DEFLATE_RGB", "BIG_ENDIAN", {"predictor": "HORIZONTAL"}),
    ("TIFF_DEFLATE_RGBA", "LITTLE_ENDIAN", {"alpha_storage": "ASSOCIATED"}),
    ("TIFF_NO_COMPRESSION_RGBA", "LITTLE_ENDIAN", {"compression": "PACKBITS"}),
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
    if "RGBA" not in expected and expected != "DEFAULT":
        merged = np.dstack([merged[..., :3], np.full((64, 64), 255, np.uint8)])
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
    ("1-bit gray", lambda: with_tag(with_tag(RGB, 258, 1, 3, 1), 277, 1), "1-bit samples"),
    ("no samples", lambda: with_tag(RGB, 277, 0), "SamplesPerPixel"),
    ("a thousand samples", lambda: with_tag(RGB, 277, 1000), "BitsPerSample"),
    ("CMYK", lambda: with_tag(pillow_tiff(Image.fromarray(RGBA)), 262, 5), "photometric interpretation 5"),
    ("JPEG compression", lambda: with_tag(RGB, 259, 7), "compression 7"),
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
