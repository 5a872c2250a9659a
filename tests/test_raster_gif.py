"""GIF files as raster inputs: the first frame on its logical screen, its colour table and transparent index,
interlaced rows, every LZW code size Pillow reads, read as Pillow reads them, and damaged or lying files
refused with the load exception, its message naming the fault."""

import io
import random
import struct

import numpy
import pytest
from PIL import Image as PilImage

from raster_files import assert_refused, check_raster_file, image_pixels, pillow_rgba

random.seed(40)
PALETTE = [(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(256)]


def lzw(indices, code_size):
    """Image data that stores every index as a code of its own, clearing the table before its codes widen."""
    clear, width, chunk = 1 << code_size, code_size + 1, (1 << code_size) - 2
    codes = [clear]
    for i in range(0, len(indices), chunk):
        codes += indices[i:i + chunk] + [clear]
    codes.append(clear + 1)
    acc = sum(c << (width * i) for i, c in enumerate(codes))
    data = acc.to_bytes((width * len(codes) + 7) // 8, "little")
    return bytes([code_size]) + b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                                         for i in range(0, len(data), 255)) + b"\0"


def table(colours):
    bits = max(1, (len(colours) - 1).bit_length())
    return bits, b"".join(bytes(c) for c in colours) + bytes(3 * ((1 << bits) - len(colours)))


def frame(width, height, indices, *, left=0, top=0, colours=None, transparent=None, interlace=False,
          code_size=None):
    out = b""
    if transparent is not None:
        out += b"\x21\xF9\x04\x01\x00\x00" + bytes([transparent]) + b"\x00"
    flags = 0x40 if interlace else 0
    local = b""
    if colours is not None:
        bits, local = table(colours)
        flags |= 0x80 | (bits - 1)
    if interlace:
        order = [*range(0, height, 8), *range(4, height, 8), *range(2, height, 4), *range(1, height, 2)]
        indices = [indices[y * width + x] for y in order for x in range(width)]
    code_size = code_size or max(2, max(indices).bit_length())
    return out + b"," + struct.pack("<HHHHB", left, top, width, height, flags) + local + lzw(indices, code_size)


def gif(screen, *frames, colours=None):
    flags, glob = 0, b""
    if colours is not None:
        bits, glob = table(colours)
        flags = 0x80 | (bits - 1)
    return b"GIF89a" + struct.pack("<HHBBB", *screen, flags, 0, 0) + glob + b"".join(frames) + b";"


def noise(count, n):
    return [random.randrange(n) for _ in range(count)]


def pillow_writes(height, mode, **options):
    img = PilImage.new("RGB", (9, height))
    img.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(9 * height)])
    img = img.quantize(12) if mode == "P" else img.convert(mode)
    f = io.BytesIO()
    img.save(f, "GIF", **options)
    return f.getvalue()


def pillow_animation():
    frames = [PilImage.new("P", (6, 4), i) for i in range(3)]
    for f in frames:
        f.putpalette(bytes(v for c in PALETTE[:8] for v in c))
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], transparency=1)
    return out.getvalue()


FILES = {
    # written by Pillow: a palette, grey, with a transparent index, interlaced (it interlaces 16 rows and more)
    "pillow-P": lambda: pillow_writes(5, "P"),
    "pillow-L": lambda: pillow_writes(5, "L"),
    "pillow-transparent": lambda: pillow_writes(5, "P", transparency=3),
    "pillow-interlaced": lambda: pillow_writes(21, "P", interlace=True),
    "pillow-animation": pillow_animation,
    "global-table": lambda: gif((6, 5), frame(6, 5, noise(30, 8)), colours=PALETTE[:8]),
    "local-table": lambda: gif((6, 5), frame(6, 5, noise(30, 8), colours=PALETTE[8:16]), colours=PALETTE[:8]),
    "no-table": lambda: gif((6, 5), frame(6, 5, noise(30, 8))),
    "transparent-without-table": lambda: gif((6, 5), frame(6, 5, noise(30, 8), transparent=3)),
    # indexes past the table's end read as the grey of their own value
    "indexes-past-the-table": lambda: gif((6, 5), frame(6, 5, noise(30, 256), code_size=8, transparent=200),
                                          colours=PALETTE[:4]),
    # a frame inside the screen leaves index 0 around it, or the transparent index where it has one
    "frame-on-screen": lambda: gif((9, 8), frame(4, 3, noise(12, 8), left=2, top=3), colours=PALETTE[:8]),
    "transparent-frame-on-screen": lambda: gif((9, 8), frame(4, 3, noise(12, 8), left=2, top=3, transparent=5),
                                               colours=PALETTE[:8]),
    # a frame reaching past the screen widens it
    "frame-past-the-screen": lambda: gif((4, 4), frame(4, 3, noise(12, 8), left=2, top=3), colours=PALETTE[:8]),
    "empty-screen": lambda: gif((0, 0), frame(4, 3, noise(12, 8)), colours=PALETTE[:8]),
    # the widest codes a frame starts with: 12 bits for a code size of 11 (which giflib refuses)
    **{f"code-size-{n}": (lambda n=n: gif((6, 5), frame(6, 5, noise(30, 8), code_size=n), colours=PALETTE[:8]))
       for n in (9, 11)},
    **{f"interlaced-{h}-rows": (lambda h=h: gif((3, h), frame(3, h, noise(3 * h, 8), interlace=True),
                                                colours=PALETTE[:8])) for h in (1, 3, 5, 11)},
}


@pytest.mark.parametrize("name", FILES)
def test_files_load_as_pillow_reads_them(psd, tmp_path, name):
    data = FILES[name]()
    image = check_raster_file(psd, data, tmp_path, name=name)
    # the colour under a transparent pixel too: the table's colour of the transparent index
    assert (image_pixels(psd, image) == pillow_rgba(PilImage.open(io.BytesIO(data)))).all()


def test_a_local_grey_table_is_the_frames_own(psd, tmp_path):
    # Pillow takes the global table for a frame whose own table is the grey ramp; the frame's table holds.
    grey = [(i, i, i) for i in range(8)]
    indices = noise(30, 8)
    expected = numpy.array([(i, i, i, 255) for i in indices], numpy.uint8).reshape(5, 6, 4)
    data = gif((6, 5), frame(6, 5, indices, colours=grey), colours=PALETTE[:8])
    check_raster_file(psd, data, tmp_path, expected=expected, name="grey-table")


def test_the_modules_own_export_loads_back(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imageoptions import GifOptions

    doc = PsdImage(psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(FILES["pillow-transparent"]()))).value)
    path = tmp_path / "export.gif"
    doc.save(str(path), GifOptions())
    check_raster_file(psd, path.read_bytes(), tmp_path, name="export")


GOOD = gif((6, 5), frame(6, 5, noise(30, 8)), colours=PALETTE[:8])
AT = GOOD.index(b",") + 10  # the image data's code size
HOSTILE = {
    "unknown-version": (b"GIF88a" + GOOD[6:], "Cannot open an image"),
    "truncated-screen": (GOOD[:10], "GIF image that cannot be read: the data ends early, in the logical screen"),
    "truncated-table": (GOOD[:20], "the data ends early, in the global colour table"),
    "no-frame": (GOOD[:AT - 10] + b";", "a file without a frame"),
    "huge-screen": (gif((65535, 65535), frame(1, 1, [0])), "more than its"),
    "frame-far-past-the-screen": (gif((2, 2), frame(500, 500, [0] * 8, left=65000, top=65000)), "more than its"),
    "code-size-12": (GOOD[:AT] + b"\x0c" + GOOD[AT + 1:], "an LZW code size of 12"),
    "code-size-0": (GOOD[:AT] + b"\x00" + GOOD[AT + 1:], "an LZW code size of 0"),
    "corrupt-codes": (GOOD[:AT + 2] + b"\xff\xff" + GOOD[AT + 4:], "an LZW code that names no entry"),
    "codes-end-early": (GOOD[:AT] + lzw([1] * 10, 3) + b";", "LZW data ends after 10 of its 6 x 5 pixels"),
    "truncated-image-data": (GOOD[:-10], "the data ends early, in the frame's LZW data"),
    "truncated-descriptor": (GOOD[:AT - 3], "the data ends early, in the image descriptor"),
    "zero-width": (gif((6, 5), frame(0, 5, [0])), "a frame of 0 x 5 pixels"),
    "zero-height": (gif((6, 5), frame(6, 0, [0])), "a frame of 6 x 0 pixels"),
    "short-control-block": (GOOD[:AT - 10] + b"\x21\xF9\x02\x01\x00\x00" + GOOD[AT - 10:], "graphic control block"),
    "empty-control-block": (GOOD[:AT - 10] + b"\x21\xF9\x00" + GOOD[AT - 10:], "graphic control block"),
    "unknown-record": (GOOD[:AT - 10] + b"\x55" + GOOD[AT - 10:], "a block of kind 85 before the first frame"),
}


@pytest.mark.parametrize("name", HOSTILE)
def test_damaged_files_fail_with_the_load_exception(psd, name):
    assert_refused(psd, *HOSTILE[name])
