"""The 8-bit RGBA PNG, read whole: each row filter (none, sub, up, average, Paeth, and rows of every filter
mixed) at widths that end inside and on a vector, image data split over several chunks, the resolution,
loaded with Pillow's pixels; and the damage the full reader refuses or passes over refused or passed over
alike in an RGBA file."""

import io
import struct
import zlib

import numpy
import pytest

from test_raster_png_jpeg import PNG_SIGNATURE, RGBA, chunk, chunks, flipped, loaded

Image = pytest.importorskip("PIL.Image")


def filtered(rows, kind):
    """The scanline of `rows[y]` (bytes of RGBA pixels) under filter `kind` against the row above."""
    def one(y, f):
        x = rows[y].astype(int)
        b = rows[y - 1].astype(int) if y > 0 else numpy.zeros_like(x)
        a = numpy.concatenate([numpy.zeros(4, int), x[:-4]])
        c = numpy.concatenate([numpy.zeros(4, int), b[:-4]])
        if f == 1:
            pred = a
        elif f == 2:
            pred = b
        elif f == 3:
            pred = (a + b) // 2
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = numpy.where((pa <= pb) & (pa <= pc), a, numpy.where(pb <= pc, b, c))
        else:
            pred = 0
        return bytes([f]) + ((x - pred) % 256).astype(numpy.uint8).tobytes()
    return b"".join(one(y, kind if kind >= 0 else y % 5) for y in range(len(rows)))


def rgba_png(pixels, kind=4, pieces=1, extra=b""):
    """An RGBA PNG of `pixels` (h x w x 4), every row under filter `kind` (-1: each row the next of the five),
    its stream cut into `pieces` IDAT chunks."""
    h, w, _ = pixels.shape
    stream = zlib.compress(filtered(pixels.reshape(h, w * 4), kind), 6)
    step = -(-len(stream) // pieces)
    idat = b"".join(chunk(b"IDAT", stream[k:k + step]) for k in range(0, len(stream), step))
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, RGBA, 0, 0, 0))
    return PNG_SIGNATURE + header + extra + idat + chunk(b"IEND", b"")


def pixels(h, w, seed=7):
    """Noise over smooth gradients with some transparency: every filter predicts something of it."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:h, 0:w]
    base = numpy.stack([x * 9, y * 7, (x + y) * 5, 255 - x * 3], -1)
    return ((base + rng.integers(-12, 13, (h, w, 4))) % 256).astype(numpy.uint8)


CASES = [(kind, w) for kind in (0, 1, 2, 3, 4, -1) for w in (1, 5, 16, 37)]


@pytest.mark.parametrize("kind, width", CASES, ids=[f"filter {k}, width {w}" for k, w in CASES])
def test_each_filter_reads_as_pillow_reads_it(psd, kind, width):
    data = rgba_png(pixels(9, width), kind)
    ours = loaded(psd, data)
    assert numpy.array_equal(ours, numpy.asarray(Image.open(io.BytesIO(data)).convert("RGBA")))
    assert numpy.array_equal(ours, pixels(9, width))
    assert numpy.array_equal(loaded(psd, data, strict=True), ours)


def test_image_data_in_many_chunks_and_the_resolution(psd):
    phys = chunk(b"pHYs", struct.pack(">IIB", 11811, 5906, 1))  # 300 x 150 dpi
    data = rgba_png(pixels(40, 33), -1, pieces=7, extra=phys)
    image = psd.Image.load(io.BytesIO(data))
    raster = psd.RasterImage._cast_to(image).value
    assert (round(raster.horizontal_resolution), round(raster.vertical_resolution)) == (300, 150)
    assert numpy.array_equal(loaded(psd, data), pixels(40, 33))


GOOD = rgba_png(pixels(12, 21), -1)


def where(kind, data=GOOD):
    return next((offset, length) for k, offset, length in chunks(data) if k == kind)


def spliced(at, new, drop=0, data=GOOD):
    return data[:at] + new + data[at + drop:]


IDAT_AT, IDAT_LENGTH = where(b"IDAT")
END_AT = where(b"IEND")[0]


def bad_filter():
    raw = bytearray(filtered(pixels(12, 21).reshape(12, 84), 2))
    raw[85 * 3] = 9  # the fourth row's filter type
    return spliced(IDAT_AT, chunk(b"IDAT", zlib.compress(bytes(raw))), 12 + IDAT_LENGTH)


DAMAGED = {
    "image data failing its checksum": (flipped(GOOD, IDAT_AT + 8 + IDAT_LENGTH), "CRC error"),
    "header failing its checksum": (flipped(GOOD, 29), "CRC error"),
    "image data cut": (GOOD[:IDAT_AT + 8 + IDAT_LENGTH // 2], "ends before"),
    "rows missing": (spliced(IDAT_AT, chunk(b"IDAT", zlib.compress(filtered(pixels(5, 21).reshape(5, 84), 0))),
                             12 + IDAT_LENGTH), "Not enough image data"),
    "an unknown filter type": (bad_filter(), "filter"),
    "an unknown critical chunk": (spliced(33, chunk(b"ABCD", b"xy")), "critical chunk"),
}
PASSED_OVER = {
    "text failing its checksum": (spliced(33, chunk(b"tEXt", b"Comment\0hello", crc=1)), "tEXt: CRC error"),
    "no end chunk": (GOOD[:END_AT], "ends before"),
    "more image data than rows": (spliced(IDAT_AT, chunk(b"IDAT", zlib.compress(filtered(
        numpy.concatenate([pixels(12, 21), pixels(2, 21)]).reshape(14, 84), 0))), 12 + IDAT_LENGTH), "Too much image data"),
}


@pytest.mark.parametrize("case", DAMAGED)
def test_damage_the_full_reader_refuses_is_refused(psd, case):
    data, reason = DAMAGED[case]
    for strict in (None, True):
        with pytest.raises(RuntimeError, match=r"ImageLoadException.*" + reason):
            loaded(psd, data, strict)


@pytest.mark.parametrize("case", PASSED_OVER)
def test_damage_the_full_reader_passes_over_is_passed_over(psd, case):
    data, reason = PASSED_OVER[case]
    assert numpy.array_equal(loaded(psd, data), loaded(psd, GOOD))
    with pytest.raises(RuntimeError, match=r"ImageLoadException.*" + reason):
        loaded(psd, data, strict=True)
