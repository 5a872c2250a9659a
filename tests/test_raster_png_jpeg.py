"""PNG and JPEG files as inputs: every kind each format stores (PNG colour types and bit depths, tRNS, Adam7;
baseline, progressive, grey and CMYK JPEG) loaded with Pillow's pixels, and damaged files (truncated, lying
about their size, corrupt compressed data or checksums) refused with the load exception; a strict load
refuses the damage a normal one passes over."""

import io
import struct
import zlib

import numpy
import pytest

import psd_writer
from conftest import SANITIZED, run_child
from raster_files import check_raster_file, image_pixels
from test_smart_contents import UUID, linked_item, smart_object_block

Image = pytest.importorskip("PIL.Image")

# ---- writing the fixtures -------------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}
# Adam7: each pass's first column and row, and its steps across and down.
PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data, crc=None):
    crc = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc & 0xFFFFFFFF)


def chunks(data):
    """[(kind, offset, length)] of a PNG's chunks."""
    out, pos = [], 8
    while pos + 8 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        out.append((data[pos + 4:pos + 8], pos, length))
        pos += 12 + length
    return out


def packed_rows(samples, depth):
    """Rows of samples (height x width*channels ints) as the bytes of unfiltered scanlines."""
    if depth == 16:
        return [b"".join(struct.pack(">H", int(v)) for v in row) for row in samples]
    per = 8 // depth
    out = []
    for row in samples:
        row = list(row) + [0] * (-len(row) % per)
        out.append(bytes(sum(int(row[i + j]) << (8 - depth * (j + 1)) for j in range(per))
                         for i in range(0, len(row), per)))
    return out


def png(samples, depth, colour, extra=b"", interlaced=False):
    """A PNG of the samples (height x width x channels), written here for what Pillow does not write:
    grey below 8 bits, 16-bit colour, Adam7."""
    height, width, channels = samples.shape
    if interlaced:
        parts = [samples[y0::dy, x0::dx] for x0, y0, dx, dy in PASSES]
    else:
        parts = [samples]
    raw = b"".join(b"\0" + row for part in parts if part.size
                   for row in packed_rows(part.reshape(part.shape[0], -1), depth))
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, int(interlaced))
    return PNG_SIGNATURE + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def saved(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def noise(height, width, channels, top, seed):
    return numpy.random.default_rng(seed).integers(0, top + 1, (height, width, channels))


def photo(width=29, height=19):
    """A smooth picture with some detail, the kind JPEG is made for."""
    y, x = numpy.mgrid[0:height, 0:width]
    rgb = numpy.dstack([x * 255 // (width - 1), y * 255 // (height - 1), (x * y) % 256])
    return Image.fromarray(rgb.astype(numpy.uint8), "RGB")


def expected_rgba(samples, depth, colour, transparent=None):
    """The pixels a PNG's samples stand for, as 8-bit RGBA: a 16-bit sample at its nearest 8-bit level (v /
    257, rounded), as the view of samples kept at 16 bits; a grey sample below 8 bits is widened to the full
    range, and the tRNS colour (compared as stored) is clear."""
    top = (1 << depth) - 1
    if depth == 16:
        wide = (samples + 128) // 257
    else:
        wide = samples * 255 // top
    if colour in (GREY, GREY_ALPHA):
        wide = numpy.concatenate([wide[..., :1]] * 3 + [wide[..., 1:]], axis=2)
    if colour in (GREY, RGB):
        alpha = numpy.full(samples.shape[:2] + (1,), 255)
        if transparent is not None:
            alpha[(samples == numpy.array(transparent)).all(axis=2)] = 0
        wide = numpy.concatenate([wide, alpha], axis=2)
    return wide.astype(numpy.uint8)


def raw_kind(depth, colour, transparent=False, interlaced=False, seed=0, trust_pillow=True):
    """A PNG written here: (bytes, expected RGBA or None for Pillow's decoding)."""
    samples = noise(9, 11, CHANNELS[colour], (1 << depth) - 1, seed)
    key = None
    extra = b""
    if transparent:
        key = tuple(int(v) for v in samples[0, 0])
        samples[4, 3] = samples[0, 0]
        extra = chunk(b"tRNS", struct.pack(">" + "H" * len(key), *key))
    data = png(samples, depth, colour, extra, interlaced)
    # Pillow reads 16-bit colour by its high byte: the samples give 16-bit files' pixels.
    return data, (None if trust_pillow and depth != 16 else expected_rgba(samples, depth, colour, key))


def palette_kind(bits, transparent, interlaced=False):
    """A palette PNG of 2**bits colours written here, its tRNS giving the first colours their alpha."""
    colours = 1 << bits
    indexes = noise(9, 11, 1, colours - 1, bits)
    extra = chunk(b"PLTE", bytes(noise(1, colours, 3, 255, 7).astype(numpy.uint8).tobytes()))
    if transparent:
        extra += chunk(b"tRNS", bytes(range(0, 250, 250 // max(colours - 1, 1)))[:max(colours - 1, 1)])
    return png(indexes, bits, PALETTE, extra, interlaced), None


def pillow_kind(image, **options):
    return saved(image, "PNG", **options), None


def grey16(transparent):
    """16-bit grey written by Pillow, every sample value once; Pillow's own convert() clips such samples to
    255, so the expected pixels come from the samples."""
    samples = numpy.random.default_rng(16).permutation(65536).reshape(256, 256, 1)
    samples[2, 2] = samples[0, 0]
    image = Image.fromarray(samples[..., 0].astype(numpy.int32), "I")
    key = (int(samples[0, 0, 0]),) if transparent else None
    data = saved(image, "PNG", **({"transparency": key[0]} if transparent else {}))
    return data, expected_rgba(samples, 16, GREY, key)


def with_gamma(image):
    """An RGB PNG with a gAMA chunk of 1.0: readers like Pillow leave its samples as stored."""
    data = saved(image, "PNG")
    return data[:33] + chunk(b"gAMA", struct.pack(">I", 100000)) + data[33:], None


PICTURE = Image.fromarray(noise(9, 11, 4, 255, 1).astype(numpy.uint8), "RGBA")

# Each kind of PNG: (bytes, the expected RGBA, or None where Pillow's decoding is the measure). Pillow 9.4
# compares a grey tRNS level below 8 bits after widening, and a 16-bit tRNS colour with the 8-bit pixels;
# those kinds take their expected pixels from the samples.
PNG_KINDS = {
    "grey 1-bit": lambda: pillow_kind(PICTURE.convert("1")),
    "grey 2-bit": lambda: raw_kind(2, GREY),
    "grey 4-bit": lambda: raw_kind(4, GREY, seed=4),
    "grey 1-bit tRNS": lambda: raw_kind(1, GREY, transparent=True, trust_pillow=False),
    "grey 2-bit tRNS": lambda: raw_kind(2, GREY, transparent=True, trust_pillow=False),
    "grey 4-bit tRNS": lambda: raw_kind(4, GREY, transparent=True, trust_pillow=False),
    "grey 8-bit": lambda: pillow_kind(PICTURE.convert("L")),
    "grey 8-bit tRNS": lambda: pillow_kind(PICTURE.convert("L"), transparency=PICTURE.convert("L").getpixel((0, 0))),
    "grey 16-bit": lambda: grey16(False),
    "grey 16-bit tRNS": lambda: grey16(True),
    "grey+alpha 8-bit": lambda: pillow_kind(PICTURE.convert("LA")),
    "grey+alpha 16-bit": lambda: raw_kind(16, GREY_ALPHA),
    "RGB 8-bit": lambda: pillow_kind(PICTURE.convert("RGB"), dpi=(300, 150)),
    "RGB 8-bit tRNS": lambda: pillow_kind(PICTURE.convert("RGB"), transparency=PICTURE.convert("RGB").getpixel((0, 0))),
    "RGB 16-bit": lambda: raw_kind(16, RGB),
    "RGB 16-bit tRNS": lambda: raw_kind(16, RGB, transparent=True, trust_pillow=False),
    "RGBA 8-bit": lambda: pillow_kind(PICTURE),
    "RGBA 16-bit": lambda: raw_kind(16, RGBA),
    "palette 1-bit": lambda: pillow_kind(PICTURE.convert("RGB").quantize(2), bits=1),
    "palette 2-bit": lambda: pillow_kind(PICTURE.convert("RGB").quantize(4), bits=2),
    "palette 4-bit tRNS": lambda: palette_kind(4, True),
    "palette 8-bit": lambda: pillow_kind(PICTURE.convert("RGB").quantize(200)),
    "palette 8-bit tRNS": lambda: pillow_kind(PICTURE.convert("RGB").quantize(200), transparency=bytes(range(100))),
    "Adam7 RGB 8-bit": lambda: raw_kind(8, RGB, interlaced=True),
    "Adam7 grey 2-bit tRNS": lambda: raw_kind(2, GREY, transparent=True, interlaced=True, trust_pillow=False),
    "Adam7 palette 1-bit tRNS": lambda: palette_kind(1, True, interlaced=True),
    "Adam7 grey+alpha 8-bit": lambda: raw_kind(8, GREY_ALPHA, interlaced=True),
    "Adam7 RGBA 16-bit": lambda: raw_kind(16, RGBA, interlaced=True),
    "gAMA not applied": lambda: with_gamma(PICTURE.convert("RGB")),
}


def without_adobe_marker(data):
    """A JPEG with its Adobe marker (APP14) taken out."""
    at = data.index(b"\xff\xee")
    return data[:at] + data[at + 2 + struct.unpack(">H", data[at + 2:at + 4])[0]:]


def plain_cmyk():
    """CMYK stored as ink amounts, without the Adobe marker that says they are inverted."""
    data = without_adobe_marker(saved(photo().convert("CMYK"), "JPEG", quality=95))
    with Image.open(io.BytesIO(data)) as image:  # Pillow inverts every CMYK JPEG, marker or not
        inks = Image.fromarray(255 - numpy.asarray(image), "CMYK")
    return data, numpy.asarray(inks.convert("RGBA"))


# Each kind of JPEG, compared with Pillow's decoding within 2 levels.
JPEG_KINDS = {
    "baseline 4:2:0": lambda: (saved(photo(), "JPEG", quality=90), None),
    "baseline 4:4:4": lambda: (saved(photo(), "JPEG", quality=90, subsampling=0), None),
    "progressive": lambda: (saved(photo(), "JPEG", quality=85, progressive=True), None),
    "grey": lambda: (saved(photo().convert("L"), "JPEG"), None),
    "grey progressive": lambda: (saved(photo().convert("L"), "JPEG", progressive=True), None),
    "CMYK with the Adobe marker": lambda: (saved(photo().convert("CMYK"), "JPEG", quality=95), None),
    "CMYK progressive": lambda: (saved(photo().convert("CMYK"), "JPEG", progressive=True), None),
    "CMYK without the Adobe marker": plain_cmyk,
}


# ---- loading ---------------------------------------------------------------------------------------------

KINDS = {**PNG_KINDS, **JPEG_KINDS}


@pytest.mark.parametrize("kind", KINDS)
def test_each_kind_is_loaded_with_its_pixels_and_goes_into_documents(psd, tmp_path, kind):
    data, expected = KINDS[kind]()
    tolerance = 0 if kind in PNG_KINDS else 2
    check_raster_file(psd, data, tmp_path, tolerance, expected, name="".join(c if c.isalnum() else "-" for c in kind))


def jfif_density(unit, x, y):
    """A baseline JPEG whose JFIF header names the density in that unit (1: per inch, 2: per centimetre)."""
    data = bytearray(saved(photo(), "JPEG"))
    assert data[6:11] == b"JFIF\0"
    data[13:18] = struct.pack(">BHH", unit, x, y)
    return bytes(data)


def png_density(unit, x, y):
    return replaced(b"pHYs", chunk(b"pHYs", struct.pack(">IIB", x, y, unit)))


@pytest.mark.parametrize("data, dpi", [
    (lambda: png_density(1, 11811, 5906), (11811 * 0.0254, 5906 * 0.0254)),  # per metre
    (lambda: png_density(0, 2, 1), (72.0, 72.0)),  # an aspect ratio alone
    (lambda: PNG_KINDS["RGBA 8-bit"]()[0], (72.0, 72.0)),
    (lambda: saved(photo(), "JPEG", dpi=(300, 200)), (300.0, 200.0)),
    (lambda: jfif_density(2, 118, 59), (118 * 2.54, 59 * 2.54)),
    (lambda: jfif_density(0, 1, 1), (72.0, 72.0)),
], ids=["PNG per metre", "PNG aspect only", "PNG without pHYs", "JPEG per inch", "JPEG per centimetre",
        "JPEG aspect only"])
def test_the_resolution_is_the_files(psd, data, dpi):
    image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data()))).value
    assert (image.horizontal_resolution, image.vertical_resolution) == pytest.approx(dpi, abs=1e-9)


def test_bits_per_pixel_count_the_files_channels(psd):
    table = {"grey 1-bit": 1, "grey 16-bit": 16, "palette 4-bit tRNS": 4, "RGB 8-bit": 24, "RGBA 16-bit": 64}
    table.update({"baseline 4:2:0": 24, "grey": 8, "CMYK with the Adobe marker": 32})
    got = {kind: psd.Image.load(io.BytesIO(KINDS[kind]()[0])).bits_per_pixel for kind in table}
    assert got == table


# ---- loading through a smart object's contents ----------------------------------------------------------

def pillow_rgba(data):
    with Image.open(io.BytesIO(data)) as image:
        return numpy.asarray(image.convert("RGBA"))


def embedding(path, data):
    """A document whose one smart object embeds `data`."""
    plane = psd_writer.solid(4, 4, 200)
    layer = psd_writer.Layer("placed", 0, 0, 4, 4, {0: plane, 1: plane, 2: plane},
                             blocks=psd_writer.tagged(b"SoLd", smart_object_block(UUID)))
    links = psd_writer.tagged(b"lnk2", linked_item(UUID, data, name="photo", file_type=b"    "))
    path.write_bytes(psd_writer.document(4, 4, 3, psd_writer.merged_raw([plane] * 3), layers=[layer], blocks=links))
    return path


def contents_loaded(psd, fmt, data, tmp_path):
    """The smart object's contents opened by load_contents, as RGBA."""
    doc = fmt.PsdImage(str(embedding(tmp_path / "embedding.psd", data)))
    so = fmt.layers.smartobjects.SmartObjectLayer
    (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
    image = psd.RasterImage._cast_to(layer.load_contents(None)).value
    pixels = image.load_argb_32_pixels(psd.Rectangle(0, 0, image.width, image.height))
    argb = numpy.array(list(pixels), numpy.int64).astype(numpy.uint32).reshape(image.height, image.width)
    return numpy.dstack([argb >> 16 & 255, argb >> 8 & 255, argb & 255, argb >> 24]).astype(numpy.uint8)


def visible(rgba):
    """The pixels with the colour of the clear ones zeroed: it is no part of the image."""
    out = rgba.astype(numpy.int16)
    out[out[..., 3] == 0] = 0
    return out


@pytest.mark.parametrize("kind", list(PNG_KINDS) + list(JPEG_KINDS))
def test_each_kind_opens_with_its_pixels(psd, fmt, tmp_path, kind):
    data, expected = (PNG_KINDS.get(kind) or JPEG_KINDS[kind])()
    expected = pillow_rgba(data) if expected is None else expected
    got = contents_loaded(psd, fmt, data, tmp_path)
    assert got.shape == expected.shape
    diff = numpy.abs(visible(got) - visible(expected))
    assert diff.max() <= (0 if kind in PNG_KINDS else 2), f"off by {diff.max()} at {numpy.argwhere(diff)[0]}"


# ---- damaged files ----------------------------------------------------------------------------------------

GOOD_PNG = PNG_KINDS["RGB 8-bit"]()[0]  # IHDR, pHYs, IDAT, IEND
GOOD_JPEG = JPEG_KINDS["baseline 4:2:0"]()[0]
PROGRESSIVE_JPEG = JPEG_KINDS["progressive"]()[0]


def where(kind, data=GOOD_PNG):
    """(offset, length) of a PNG's first chunk of that kind."""
    return next((offset, length) for k, offset, length in chunks(data) if k == kind)


def replaced(kind, new, data=GOOD_PNG):
    offset, length = where(kind, data)
    return data[:offset] + new + data[offset + 12 + length:]


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


def header_only(width, height, depth=8, colour=RGBA):
    """A PNG that declares its size and holds a few bytes of image data."""
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    return PNG_SIGNATURE + header + chunk(b"IDAT", zlib.compress(bytes(64))) + chunk(b"IEND", b"")


def deflated_wrong(data=GOOD_PNG):
    offset, length = where(b"IDAT", data)
    body = bytearray(data[offset + 8:offset + 8 + length])
    for i in range(2, len(body), 7):
        body[i] ^= 0x5A
    return replaced(b"IDAT", chunk(b"IDAT", bytes(body)), data)


def short_of_rows():
    """A zlib stream that ends, checksum and all, rows before the image does."""
    samples = noise(9, 11, 3, 255, 3)
    rows = b"".join(b"\0" + bytes(row.astype(numpy.uint8).tobytes()) for row in samples[:5].reshape(5, -1))
    return replaced(b"IDAT", chunk(b"IDAT", zlib.compress(rows)), png(samples, 8, RGB))


def index_beyond_palette():
    return png(numpy.array([[[0], [1], [2], [200]]]), 8, PALETTE, chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0])))


def jpeg_scan(data):
    """Where a JPEG's first scan's entropy-coded data starts."""
    at = data.index(b"\xff\xda")
    return at + 2 + struct.unpack(">H", data[at + 2:at + 4])[0]


def jpeg_frame(width, height, data=GOOD_JPEG):
    at = data.index(b"\xff\xc0") + 5
    return data[:at] + struct.pack(">HH", height, width) + data[at + 4:]


def jpeg_inserted(extra, at):
    at = jpeg_scan(GOOD_JPEG) + at if at >= 0 else len(GOOD_JPEG) + at
    return GOOD_JPEG[:at] + extra + GOOD_JPEG[at:]


def scans_repeated(times):
    """A progressive JPEG whose first scan (the DC values, each coefficient once) comes `times` more times."""
    first = PROGRESSIVE_JPEG.index(b"\xff\xda")
    second = PROGRESSIVE_JPEG.index(b"\xff\xda", first + 2)
    return PROGRESSIVE_JPEG[:second] + PROGRESSIVE_JPEG[first:second] * times + PROGRESSIVE_JPEG[second:]


IDAT_AT, IDAT_LENGTH = where(b"IDAT")
PHYS_AT, PHYS_LENGTH = where(b"pHYs")

# Files no load opens: (bytes, what the reason names).
DAMAGED = {
    "PNG cut after its signature": (GOOD_PNG[:8], "ends before"),
    "PNG cut in its header": (GOOD_PNG[:20], "ends before"),
    "PNG cut before its image data": (GOOD_PNG[:IDAT_AT], "ends before"),
    "PNG cut in its image data": (GOOD_PNG[:IDAT_AT + 8 + IDAT_LENGTH // 2], "ends before"),
    "PNG cut before the image data's checksum": (GOOD_PNG[:IDAT_AT + 8 + IDAT_LENGTH], "ends before"),
    "PNG of 1 x 10^9 pixels": (header_only(1, 10 ** 9), "exceeds user limit"),
    "PNG of 10^9 x 1 pixels": (header_only(10 ** 9, 1), "exceeds user limit"),
    "PNG of 20000 x 20000 pixels in a few bytes": (header_only(20000, 20000), "20000 x 20000 pixels, more than"),
    "PNG of no pixels": (header_only(0, 5), "IHDR"),
    "PNG whose compressed data is corrupt": (deflated_wrong(), "IDAT"),
    "PNG whose image data fails its checksum": (flipped(GOOD_PNG, IDAT_AT + 8 + IDAT_LENGTH), "CRC error"),
    "PNG whose header fails its checksum": (flipped(GOOD_PNG, 29), "CRC error"),
    "PNG with rows missing": (short_of_rows(), "Not enough image data"),
    "PNG with a palette index beyond its palette": (index_beyond_palette(), "palette index beyond"),
    "PNG palette image without a palette": (png(numpy.zeros((2, 2, 1), int), 8, PALETTE), "PLTE"),
    "PNG with an unknown critical chunk": (GOOD_PNG[:33] + chunk(b"ABCD", b"xy") + GOOD_PNG[33:], "critical chunk"),
    "JPEG cut after its start": (GOOD_JPEG[:4], "Premature end"),
    "JPEG cut in its tables": (GOOD_JPEG[:100], "Premature end"),
    "JPEG cut in its scan": (GOOD_JPEG[:len(GOOD_JPEG) // 2 + 200], "Premature end"),
    "JPEG cut before its end marker": (GOOD_JPEG[:-2], "Premature end"),
    "progressive JPEG cut between scans": (PROGRESSIVE_JPEG[:PROGRESSIVE_JPEG.rindex(b"\xff\xda")], "Premature end"),
    "JPEG of 65000 x 65000 pixels in a few bytes": (jpeg_frame(65000, 65000), "65000 x 65000 pixels, more than"),
    "JPEG of no pixels": (jpeg_frame(0, 19), "Empty JPEG image"),
    "JPEG with corrupt Huffman data": (jpeg_inserted(b"\xff\x00" * 8, 100), "bad Huffman code"),
    "JPEG with a marker inside its scan": (jpeg_inserted(b"\xff\xd3", 100), "Corrupt JPEG data"),
    "JPEG of more scans than an encoder writes": (scans_repeated(600), "more scans"),
}

# Damage a normal load passes over, with the pixels all there: (bytes, what a strict load refuses it for, or
# None where no strict load applies).
PASSED_OVER = {
    "PNG whose pHYs fails its checksum": (flipped(GOOD_PNG, PHYS_AT + 8 + PHYS_LENGTH), "pHYs: CRC error"),
    "PNG whose text fails its checksum": (GOOD_PNG[:33] + chunk(b"tEXt", b"Comment\0hello", crc=1) + GOOD_PNG[33:],
                                          "tEXt: CRC error"),
    "PNG with a pHYs of the wrong length": (replaced(b"pHYs", chunk(b"pHYs", bytes(5))), "pHYs: invalid"),
    "PNG without its end chunk": (GOOD_PNG[:-12], "ends before"),
    "PNG cut in its end chunk": (GOOD_PNG[:-5], "ends before"),
    "JPEG with stray bytes before its end marker": (jpeg_inserted(b"\x00\x00\x00", -2), None),
    "progressive JPEG with a scan repeated": (scans_repeated(2), None),
}


def loaded(psd, data, strict=None):
    """Image.load of the bytes as RGBA, with PngLoadOptions of that strict mode unless it is None."""
    if strict is None:
        return image_pixels(psd, psd.Image.load(io.BytesIO(data)))
    options = psd.imageloadoptions.PngLoadOptions()
    options.strict_mode = strict
    return image_pixels(psd, psd.Image.load(io.BytesIO(data), options))


@pytest.mark.parametrize("case", DAMAGED)
def test_damaged_files_fail_with_the_load_exception(psd, fmt, tmp_path, case):
    data, reason = DAMAGED[case]
    pattern = r"ImageLoadException.*" + reason
    for strict in (None, False, True):
        with pytest.raises(RuntimeError, match=pattern):
            loaded(psd, data, strict)
    with pytest.raises(RuntimeError, match=pattern):
        contents_loaded(psd, fmt, data, tmp_path)


def good_file(case):
    return GOOD_PNG if case.startswith("PNG") else PROGRESSIVE_JPEG if case.startswith("progressive") else GOOD_JPEG


@pytest.mark.parametrize("case", PASSED_OVER)
def test_damage_around_whole_pixels_is_passed_over(psd, fmt, tmp_path, case):
    data, _ = PASSED_OVER[case]
    want = loaded(psd, good_file(case))
    assert (loaded(psd, data) == want).all() and (loaded(psd, data, strict=False) == want).all()
    assert (contents_loaded(psd, fmt, data, tmp_path) == want).all()


@pytest.mark.parametrize("case", [case for case, (_, reason) in PASSED_OVER.items() if reason])
def test_a_strict_load_refuses_the_damage_a_normal_one_passes_over(psd, case):
    data, reason = PASSED_OVER[case]
    with pytest.raises(RuntimeError, match=r"ImageLoadException.*" + reason):
        loaded(psd, data, strict=True)


def test_a_strict_load_opens_every_sound_kind(psd):
    for kind, make in PNG_KINDS.items():
        data = make()[0]
        assert (loaded(psd, data, strict=True) == loaded(psd, data)).all(), kind


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
@pytest.mark.parametrize("case", ["PNG of 20000 x 20000 pixels in a few bytes",
                                  "JPEG of 65000 x 65000 pixels in a few bytes"])
def test_a_declared_size_beyond_the_budget_is_refused_before_any_pixel_is_made(tmp_path, case):
    # Pixels made before the size is checked would need more memory than the limit leaves: the load would
    # fail for want of memory, not with the load exception.
    path = embedding(tmp_path / "large.psd", DAMAGED[case][0])
    child = run_child(f'''
        import resource
        import brimle.psd as psd
        doc = psd.fileformats.psd.PsdImage({str(path)!r})
        so = psd.fileformats.psd.layers.smartobjects.SmartObjectLayer
        (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
        limit_address_space(256 << 20)
        try:
            layer.load_contents(None)
            emit("loaded")
        except RuntimeError as e:
            emit(str(e))
    ''')
    assert child.returncode == 0, child.stderr[-2000:]
    assert "ImageLoadException" in child.value and "more than" in child.value
