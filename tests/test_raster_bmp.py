"""BMP files as raster inputs: every info header, bit depth and compression read as Pillow reads them, the
run-length escapes, and damaged or lying files refused with the load exception."""

import io
import random
import struct

import numpy
import pytest
from PIL import Image as PilImage

from raster_files import argb_to_rgba, assert_refused, check_raster_file, pillow_rgba

random.seed(20)
PALETTE = [(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(256)]


def bmp(width, height, bits, pixels, *, palette=None, compression=0, header=40, colours=None, masks=None,
        top_down=False, ppm=(2835, 5669), offset=None):
    """A BMP file: `pixels` are the stored pixel bytes; a 12-byte (core) header takes 3-byte palette entries
    and no masks, a 40-byte one takes bit-field masks after it, a longer one in it."""
    entry = 3 if header == 12 else 4
    table = b"".join(bytes((b, g, r)) + bytes(entry - 3) for r, g, b in palette or ())
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        count = len(palette or ()) if colours is None else colours
        info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits, compression,
                           len(pixels), ppm[0], ppm[1], count, 0)
        if header == 40 and masks:
            info += struct.pack("<III", *masks[:3])
        elif header > 40:
            info += (struct.pack("<IIII", *(list(masks or ()) + [0, 0, 0, 0])[:4]) + bytes(header))[:header - 40]
    at = 14 + len(info) + len(table) if offset is None else offset
    return b"BM" + struct.pack("<IHHI", at + len(pixels), 0, 0, at) + info + table + pixels


def rows(width, bits, values):
    """Uncompressed rows of `bits` per pixel (each a list of values), in file order, padded to 4 bytes."""
    stride = (width * bits + 31) // 32 * 4
    out = b""
    for row in values:
        if bits < 8:
            acc = 0
            for v in row:
                acc = acc << bits | v
            acc <<= stride * 8 - width * bits
            out += acc.to_bytes(stride, "big")
        else:
            data = b"".join(v.to_bytes(4, "little")[:bits // 8] for v in row)
            out += data + bytes(stride - len(data))
    return out


def noise(width, height, count):
    return [[random.randrange(count) for _ in range(width)] for _ in range(height)]


def pillow_writes(mode, **options):
    img = PilImage.new("RGB", (7, 5))
    img.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(35)])
    img = img.quantize(6) if mode == "P" else img.convert(mode)
    f = io.BytesIO()
    img.save(f, "BMP", **options)
    return f.getvalue()


# Run-length data in file order (bottom row first) that Pillow reads as the format means it: encoded runs,
# absolute runs (an odd one padded to a word), end of line and end of bitmap.
RLE8 = bytes([3, 9, 0, 3, 1, 2, 3, 0, 0, 0,
              1, 4, 0, 4, 5, 6, 7, 8, 0, 0,
              6, 200, 0, 1])
RLE4 = bytes([5, 0x9A, 0, 0,
              0, 4, 0x12, 0x34, 1, 0x56, 0, 0,
              1, 0xF0, 0, 4, 0xEE, 0xDC, 0, 0, 0, 1])

FILES = {
    # written by Pillow: 1 bit, 8-bit grey, a palette, 24 bits, and 32 bits (its alpha is not read back)
    "pillow-1": lambda: pillow_writes("1"),
    "pillow-L": lambda: pillow_writes("L", dpi=(72, 300)),
    "pillow-P": lambda: pillow_writes("P"),
    "pillow-RGB": lambda: pillow_writes("RGB"),
    "pillow-RGBA": lambda: pillow_writes("RGBA"),
    "core-8": lambda: bmp(5, 3, 8, rows(5, 8, noise(5, 3, 256)), palette=PALETTE, header=12),
    "core-1": lambda: bmp(13, 2, 1, rows(13, 1, noise(13, 2, 2)), palette=PALETTE[:2], header=12),
    # indexes past the palette's end read as the grey of their own value
    "short-palette-4": lambda: bmp(9, 3, 4, rows(9, 4, noise(9, 3, 16)), palette=PALETTE[:5]),
    "short-palette-8": lambda: bmp(6, 4, 8, rows(6, 8, noise(6, 4, 256)), palette=PALETTE[:3]),
    "colours-from-bits": lambda: bmp(6, 2, 4, rows(6, 4, noise(6, 2, 16)), palette=PALETTE[:16], colours=0),
    "top-down": lambda: bmp(6, 4, 8, rows(6, 8, noise(6, 4, 256)), palette=PALETTE, top_down=True),
    "v4-header": lambda: bmp(6, 3, 8, rows(6, 8, noise(6, 3, 256)), palette=PALETTE, header=108),
    "v5-24": lambda: bmp(5, 3, 24, rows(5, 24, noise(5, 3, 1 << 24)), header=124),
    "offset-before-palette": lambda: bmp(6, 3, 8, rows(6, 8, noise(6, 3, 256)), palette=PALETTE, offset=54),
    "rgb-16": lambda: bmp(5, 3, 16, rows(5, 16, noise(5, 3, 1 << 16))),
    "bitfields-565": lambda: bmp(5, 3, 16, rows(5, 16, noise(5, 3, 1 << 16)), compression=3,
                                 masks=(0xF800, 0x7E0, 0x1F)),
    "bitfields-555-v5": lambda: bmp(5, 3, 16, rows(5, 16, noise(5, 3, 1 << 16)), compression=3,
                                    masks=(0x7C00, 0x3E0, 0x1F, 0x8000), header=124),
    # 32 bits without bit fields: the fourth byte is no alpha
    "rgb-32": lambda: bmp(5, 3, 32, rows(5, 32, noise(5, 3, 1 << 32))),
    "bitfields-32-short-header": lambda: bmp(5, 3, 32, rows(5, 32, noise(5, 3, 1 << 32)), compression=3,
                                             masks=(0xFF0000, 0xFF00, 0xFF)),
    "bitfields-32-alpha": lambda: bmp(5, 3, 32, rows(5, 32, noise(5, 3, 1 << 32)), compression=3, header=124,
                                      masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    "bitfields-32-rgba": lambda: bmp(5, 3, 32, rows(5, 32, noise(5, 3, 1 << 32)), compression=3, header=108,
                                     masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000)),
    "rle8": lambda: bmp(6, 3, 8, RLE8, palette=PALETTE, compression=1),
    "rle4": lambda: bmp(5, 3, 4, RLE4, palette=PALETTE[:16], compression=2),
}


def load(psd, data):
    return psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value


@pytest.mark.parametrize("name", FILES)
def test_files_load_as_pillow_reads_them(psd, tmp_path, name):
    check_raster_file(psd, FILES[name](), tmp_path, name=name)


# Escapes Pillow does not read as the format means them (it takes four bytes for a delta, refuses an early end
# of bitmap and a row left by an end of line, drops the last pixel of an odd absolute run of 4 bits), given
# with the palette indexes they stand for, rows from the top.
ESCAPES = {
    "delta": (6, 3, 8, bytes([2, 7, 0, 2, 2, 1, 2, 8, 0, 0, 0, 2, 0, 1]),
              [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 8, 8], [7, 7, 0, 0, 0, 0]]),
    "early-end-of-bitmap": (4, 3, 8, bytes([4, 5, 0, 0, 2, 6, 0, 1]),
                            [[0, 0, 0, 0], [6, 6, 0, 0], [5, 5, 5, 5]]),
    "end-of-line-leaves-a-row": (3, 3, 8, bytes([3, 1, 0, 0, 0, 0, 3, 2, 0, 1]),
                                 [[2, 2, 2], [0, 0, 0], [1, 1, 1]]),
    "odd-absolute-runs-of-4-bits": (6, 2, 4, bytes([0, 3, 0x12, 0x30, 3, 0x45, 0, 0,
                                                    0, 5, 0x67, 0x89, 0xA0, 0, 1, 0xB0, 0, 1]),
                                    [[6, 7, 8, 9, 10, 11], [1, 2, 3, 4, 5, 4]]),
    "last-row-without-end": (2, 2, 8, bytes([2, 1, 0, 0, 2, 2]), [[2, 2], [1, 1]]),
    # the pixels of a run past its row are dropped, as Pillow drops those of an encoded run
    "run-past-row": (3, 1, 8, bytes([4, 1, 0, 1]), [[1, 1, 1]]),
    "absolute-run-past-row": (3, 2, 8, bytes([0, 4, 1, 2, 3, 4, 0, 0, 3, 5, 0, 1]), [[5, 5, 5], [1, 2, 3]]),
    "run-of-4-bits-past-row": (3, 1, 4, bytes([1, 0x10, 3, 0x22, 0, 1]), [[1, 2, 2]]),
}


@pytest.mark.parametrize("name", ESCAPES)
def test_run_length_escapes(psd, tmp_path, name):
    width, height, bits, data, want = ESCAPES[name]
    f = bmp(width, height, bits, data, palette=PALETTE[:16], compression=1 if bits == 8 else 2)
    expected = numpy.array([[PALETTE[i] + (255,) for i in row] for row in want], numpy.uint8)
    check_raster_file(psd, f, tmp_path, expected=expected, name=name)


# Files Pillow refuses or misreads, each beside a twin it reads right with the same pixels: the V2 and V3
# info headers (bit-field masks in the header, the alpha mask from the V3 on), and grey palettes of 1 and 4
# bits (which Pillow unpacks as 8-bit grey).
def twins():
    grey = [(i, i, i) for i in range(16)]
    ramp, values = noise(7, 3, 16), noise(7, 3, 1 << 32)
    yield "v2-header", (bmp(7, 3, 32, rows(7, 32, values), compression=3, header=52, masks=(0xFF0000, 0xFF00, 0xFF)),
                        bmp(7, 3, 32, rows(7, 32, values), compression=3, header=124, masks=(0xFF0000, 0xFF00, 0xFF)))
    yield "v3-header-alpha", (
        bmp(7, 3, 32, rows(7, 32, values), compression=3, header=56, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
        bmp(7, 3, 32, rows(7, 32, values), compression=3, header=124, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)))
    yield "grey-4-bits", (bmp(7, 3, 4, rows(7, 4, ramp), palette=grey), bmp(7, 3, 8, rows(7, 8, ramp), palette=grey))
    bits = noise(7, 3, 2)
    yield "grey-1-bit", (bmp(7, 3, 1, rows(7, 1, bits), palette=grey[:1]),
                         bmp(7, 3, 8, rows(7, 8, bits), palette=grey[:1]))


TWINS = dict(twins())


@pytest.mark.parametrize("name", TWINS)
def test_files_pillow_misreads_load_as_their_twins(psd, name):
    data, twin = TWINS[name]
    want = pillow_rgba(PilImage.open(io.BytesIO(twin)))
    raster = load(psd, data)
    assert (raster.width, raster.height) == (want.shape[1], want.shape[0])
    rect = psd.Rectangle(0, 0, raster.width, raster.height)
    assert (argb_to_rgba(raster.load_argb_32_pixels(rect), raster.width, raster.height) == want).all()


def test_resolution_is_pillows(psd):
    data = bmp(2, 1, 24, bytes(8), ppm=(3780, 11811))
    raster = load(psd, data)
    want = PilImage.open(io.BytesIO(data)).info["dpi"]
    assert (raster.horizontal_resolution, raster.vertical_resolution) == pytest.approx(want, abs=1e-6)


@pytest.mark.parametrize("bits", [24, 32])
def test_the_modules_own_export_loads_back(psd, tmp_path, bits):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imageoptions import BmpOptions

    doc = PsdImage(load(psd, bmp(5, 3, 32, rows(5, 32, noise(5, 3, 1 << 32)), compression=3, header=124,
                                 masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))))
    options = BmpOptions()
    options.bits_per_pixel = bits
    path = tmp_path / "export.bmp"
    doc.save(str(path), options)
    check_raster_file(psd, path.read_bytes(), tmp_path, name=f"export-{bits}")


GOOD8 = bmp(4, 2, 8, rows(4, 8, noise(4, 2, 256)), palette=PALETTE)
HOSTILE = {
    "no-header": (b"BM" + bytes(10), "no BMP file header"),
    "truncated-info-header": (GOOD8[:40], "a truncated info header"),
    "unknown-info-header": (GOOD8[:14] + b"\x20" + GOOD8[15:], "an info header of 32 bytes"),
    "huge-dimensions": (bmp(1, 10**9, 8, b"", palette=PALETTE[:2]), "more than its"),
    "negative-width": (bmp(-4, 2, 24, bytes(24)), "more than its"),
    "no-pixels": (bmp(0, 5, 24, b""), "without pixels"),
    "bits-2": (bmp(4, 1, 2, bytes(4), palette=PALETTE[:4]), "2 bits per pixel"),
    "compression-png": (bmp(4, 1, 24, bytes(12), compression=5), "compression 5"),
    "rle8-of-4-bits": (bmp(4, 1, 4, bytes([4, 1, 0, 1]), palette=PALETTE[:16], compression=1),
                       "run-length data of 4 bits"),
    "unknown-masks": (bmp(2, 1, 16, bytes(4), compression=3, masks=(0xF00, 0xF0, 0xF, 0xF000), header=124),
                      "bit-field masks"),
    "truncated-masks": (bmp(2, 1, 32, b"", compression=3, masks=(0xFF0000, 0xFF00, 0xFF))[:60],
                        "truncated bit-field masks"),
    "palette-too-large": (bmp(2, 1, 8, bytes(4), palette=PALETTE + PALETTE[:1]), "a palette of 257 colours"),
    "truncated-pixels": (GOOD8[:-1], "truncated pixel data"),
    "offset-past-the-end": (bmp(2, 1, 24, bytes(8), offset=1 << 20), "truncated pixel data"),
    "rle-truncated": (bmp(3, 2, 8, bytes([3, 1, 0]), palette=PALETTE, compression=1), "truncated run-length"),
    "rle-absolute-truncated": (bmp(3, 2, 8, bytes([0, 3, 1, 2]), palette=PALETTE, compression=1),
                               "truncated run-length"),
    "rle-delta-right-past": (bmp(3, 2, 8, bytes([0, 2, 4, 0, 0, 1]), palette=PALETTE, compression=1),
                             "a delta past the image"),
    "rle-delta-up-past": (bmp(3, 2, 8, bytes([0, 2, 0, 3, 0, 1]), palette=PALETTE, compression=1),
                          "a delta past the image"),
}


@pytest.mark.parametrize("name", HOSTILE)
def test_damaged_files_fail_with_the_load_exception(psd, name):
    assert_refused(psd, *HOSTILE[name])
