"""Exports of a huge canvas are made a band of rows at a time: a 30,000 x 30,000 document of compressed zeros
(run-length or deflated merged image, 8 or 16 bits) exports as PNG, TIFF and JPEG in a child whose address
space is held to the opened document and 256 MiB more, and reads back with Pillow; a raster budget a user
set refuses an export's buffer beyond it before any row is made."""

import io
import struct
import textwrap
import time
import zlib

import pytest

import psd_writer as w
from conftest import SANITIZED, run_child

Image = pytest.importorskip("PIL.Image")

SIDE = 30000


def deflated_zeros(total, chunk=18_000_000):
    """A zlib stream of `total` zero bytes, made from one fully flushed block of `chunk` zeros repeated (each
    such block stands alone), its checksum that of the zeros."""
    assert total % chunk == 0
    packer = zlib.compressobj(6)
    packer.compress(bytes(chunk))
    packer.flush(zlib.Z_FULL_FLUSH)
    block = packer.compress(bytes(chunk)) + packer.flush(zlib.Z_FULL_FLUSH)
    header = zlib.compress(b"")[:2]
    adler = (total % 65521) << 16 | 1
    return header + block * (total // chunk) + b"\x03\x00" + struct.pack(">I", adler)


@pytest.fixture(scope="module")
def huge(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bands")
    docs = {
        "rle8": w.document(SIDE, SIDE, 3, w.constant_rle((0, 0, 0), SIDE, SIDE)),
        "zip8": w.document(SIDE, SIDE, 3, struct.pack(">H", 2) + deflated_zeros(SIDE * SIDE * 3)),
        "zip16gray": w.document(SIDE, SIDE, 1, struct.pack(">H", 2) + deflated_zeros(SIDE * SIDE * 2), mode=1, depth=16),
    }
    paths = {}
    for name, data in docs.items():
        paths[name] = folder / f"{name}.psd"
        paths[name].write_bytes(data)
    assert paths["zip8"].stat().st_size < 3 << 20
    return paths


EXPORT = r'''
import time
import brimle.psd as psd
io_ = psd.imageoptions
tiff = psd.fileformats.tiff.enums
doc = psd.fileformats.psd.PsdImage(SOURCE)
def options(kind):
    if kind == "png":
        o = io_.PngOptions()
        o.compression_level = 1
    elif kind == "png16":
        o = io_.PngOptions()
        o.compression_level = 1
        o.color_type = psd.fileformats.png.PngColorType.GRAYSCALE
    elif kind == "tiff":
        o = io_.TiffOptions(tiff.TiffExpectedFormat.TIFF_LZW_RGBA)
    elif kind == "tiff16":
        o = io_.TiffOptions(tiff.TiffExpectedFormat.TIFF_LZW_BW)
        o.bits_per_sample = [16]
    else:
        o = io_.JpegOptions()
    return o
o = options(KIND)
limit_address_space(256 << 20)
start = time.monotonic()
try:
    doc.save(TARGET, o)
    emit(["ok", time.monotonic() - start])
except RuntimeError as e:
    emit([str(e), time.monotonic() - start])
'''


def export_in_child(source, kind, target):
    code = EXPORT.replace("SOURCE", repr(str(source))).replace("KIND", repr(kind)).replace("TARGET", repr(str(target)))
    child = run_child(code)
    assert child.value is not None, child.stderr[-3000:]
    return child.value


def png_rows_are(path, pixel):
    """A non-interlaced 8-bit PNG inflated a piece at a time: rows of SIDE pixels, the first `pixel` repeated
    (unfiltered, or filtered to zeros against its left neighbour) and every later one, against the row
    above, all zeros."""
    data = path.read_bytes()
    at, inflater = 8, zlib.decompressobj()
    stride = 1 + SIDE * len(pixel)
    total, first, rest_zero = 0, None, True
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        piece = data[at + 8:at + 8 + n] if kind == b"IDAT" else b""
        at += 12 + n
        while piece:
            out = inflater.decompress(piece, 1 << 22)
            piece = inflater.unconsumed_tail
            if first is None:
                first = out[:stride]
            later = out[max(0, stride - total):]
            # Filter type 2 (up) makes zeros of a row that repeats the one above: its type byte then zeros.
            rest_zero = rest_zero and later.replace(b"\x02", b"").strip(b"\0") == b""
            total += len(out)
    unfiltered = first == b"\0" + bytes(pixel) * SIDE
    left = first[0] == 1 and first[1:1 + len(pixel)] == bytes(pixel) and first[1 + len(pixel):].strip(b"\0") == b""
    return total == SIDE * stride and (unfiltered or left) and rest_zero


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
@pytest.mark.parametrize("name, kind", [
    ("rle8", "png"), ("zip8", "png"), ("rle8", "tiff"), ("zip8", "jpeg"), ("zip16gray", "png16"), ("zip16gray", "tiff16"),
])
def test_a_huge_canvas_exports_within_256_mib_beyond_its_document(huge, tmp_path, name, kind):
    target = tmp_path / f"out.{kind}"
    result, seconds = export_in_child(huge[name], kind, target)
    assert result == "ok", result
    assert seconds < 40, seconds
    Image.MAX_IMAGE_PIXELS = None
    with Image.open(target) as image:
        assert image.size == (SIDE, SIDE)
        modes = {"png": {"RGBA"}, "tiff": {"RGBA"}, "jpeg": {"RGB"}, "png16": {"I", "I;16", "I;16B"},
                 "tiff16": {"I;16", "I;16B", "I"}}[kind]
        assert image.mode in modes, image.mode
        if kind == "jpeg":  # decoded at an eighth of its size
            image.draft("RGB", (SIDE // 8, SIDE // 8))
            small = image.convert("RGB")
            assert small.size == (SIDE // 8, SIDE // 8)
            assert max(max(band) for band in small.getextrema()) <= 2
    if kind == "png":
        assert png_rows_are(target, (0, 0, 0, 255))
    if kind in ("tiff", "tiff16", "png16"):
        # Read whole where the picture is small enough to hold: a band of its rows (Pillow crops on load).
        with Image.open(target) as image:
            corner = image.crop((SIDE - 4, 0, SIDE, 4)) if kind != "png16" else None
            if corner is not None:
                assert set(corner.getdata()) == ({(0, 0, 0, 255)} if kind == "tiff" else {0})


def test_a_budget_a_user_set_refuses_an_export_buffer_beyond_it_at_once(psd, fmt, tmp_path):
    configuration = psd.memorymanagement.Configuration
    path = tmp_path / "wide.psd"
    path.write_bytes(w.document(4000, 3000, 3, w.constant_rle((10, 20, 30), 4000, 3000)))
    doc = fmt.PsdImage(str(path))
    cases = [
        (psd.imageoptions.GifOptions(), "the GIF's image needs 48000000 bytes"),
        (psd.imageoptions.BmpOptions(), "the BMP file needs 36000054 bytes"),
        (psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT),
         "the TIFF file needs 48000000 bytes"),
    ]
    interlaced = psd.imageoptions.PngOptions()
    interlaced.progressive = True
    cases.append((interlaced, "the interlaced PNG's image needs 48000000 bytes"))
    configuration.set_buffer_size_hint(16)
    try:
        for options, text in cases:
            start = time.monotonic()
            out = io.BytesIO()
            with pytest.raises(RuntimeError) as info:
                doc.save(out, options)
            assert "OutOfMemoryException" in str(info.value) and text in str(info.value), str(info.value)
            assert "more than the raster budget of 16777216 bytes" in str(info.value)
            assert time.monotonic() - start < 0.5  # refused before the rows are made
            assert out.getvalue() == b""
        # What streams a band at a time stays within it and exports.
        out = io.BytesIO()
        doc.save(out, psd.imageoptions.PngOptions())
    finally:
        configuration.set_buffer_size_hint(0)
    image = Image.open(io.BytesIO(out.getvalue()))
    assert image.size == (4000, 3000)
    assert {image.getpixel(p) for p in [(0, 0), (3999, 2999), (2000, 1500)]} == {(10, 20, 30, 255)}
    # With the budget back at its default, the same exports are made.
    for options, _ in cases:
        out = io.BytesIO()
        doc.save(out, options)
        assert Image.open(io.BytesIO(out.getvalue())).size == (4000, 3000)
