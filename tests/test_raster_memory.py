"""A small raster file that stands for a large image: Image.load and Layer(stream) decode it straight into
the image's own pixels, so the process's peak memory stays within 1.2 times the decoded pixels (measured in a
child, its peak reset before the load); a file whose declared size needs more than the byte budget is
refused before anything is decoded."""

import io
import struct

import pytest
from PIL import Image

from conftest import SANITIZED, run_child

SIDE = 3000  # 36 MB of pixels from a file of some kilobytes (2 MB for GIF)


def small_file(fmt, **settings):
    image = Image.new("RGB", (SIDE, SIDE), (10, 20, 30))
    image.putpixel((5, 5), (200, 100, 0))
    out = io.BytesIO()
    (image.convert("P") if fmt == "GIF" else image).save(out, fmt, **settings)
    return out.getvalue()


FILES = {
    "PNG": lambda: small_file("PNG", optimize=True),
    "GIF": lambda: small_file("GIF"),
    "TIFF": lambda: small_file("TIFF", compression="tiff_deflate"),
    "JPEG": lambda: small_file("JPEG", quality=20),
}

PEAK = r'''
import io
import brimle.psd as psd
from brimle.psd.fileformats.psd.layers import Layer
data = open(PATH, "rb").read()
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
out = {}
for how, load in (("load", psd.Image.load), ("layer", Layer)):
    open("/proc/self/clear_refs", "w").write("5")  # the peak resident size from here on
    before = status("VmRSS:")
    image = load(io.BytesIO(data))
    out[how] = [status("VmHWM:") - before, image.width * image.height * 4]
    del image
emit(out)
'''


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's own memory is counted")
@pytest.mark.parametrize("fmt", FILES)
def test_a_small_file_of_a_large_image_decodes_within_its_pixels(fmt, tmp_path):
    path = tmp_path / f"large.{fmt.lower()}"
    path.write_bytes(FILES[fmt]())
    assert path.stat().st_size < 4 << 20
    child = run_child(PEAK.replace("PATH", repr(str(path))))
    assert child.returncode == 0, child.stderr[-2000:]
    size = path.stat().st_size
    for how, (peak, pixels) in child.value.items():
        assert pixels == SIDE * SIDE * 4
        # The file's own bytes aside (the stream's copy and the one the loader reads them into).
        assert peak <= 1.2 * pixels + 2 * size, (how, peak / pixels)


def with_png_size(data, width, height):
    import zlib
    ihdr = struct.pack(">II", width, height) + data[24:29]
    return data[:16] + ihdr + struct.pack(">I", zlib.crc32(b"IHDR" + ihdr)) + data[33:]


def with_gif_frame(data, width, height):
    table = 3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0
    at = data.index(b",", 13 + table)
    return data[:6] + struct.pack("<HH", width, height) + data[10:at + 5] + struct.pack("<HH", width, height) + data[at + 9:]


def with_bmp_size(data, width, height):
    return data[:18] + struct.pack("<ii", width, height) + data[26:]


def with_jpeg_size(data, width, height):
    at = data.index(b"\xff\xc0")
    return data[:at + 5] + struct.pack(">HH", height, width) + data[at + 9:]


def tiny(fmt):
    out = io.BytesIO()
    image = Image.new("RGB", (8, 8), (1, 2, 3))
    (image.convert("P") if fmt == "GIF" else image).save(out, fmt)
    return out.getvalue()


# (format, the file declaring 60000 x 60000 pixels)
DECLARED = [
    ("PNG", lambda: with_png_size(tiny("PNG"), 60000, 60000)),
    ("GIF", lambda: with_gif_frame(tiny("GIF"), 60000, 60000)),
    ("BMP", lambda: with_bmp_size(tiny("BMP"), 60000, 60000)),
    ("JPEG", lambda: with_jpeg_size(tiny("JPEG"), 60000, 60000)),
]


@pytest.mark.parametrize("fmt, make", DECLARED, ids=[d[0] for d in DECLARED])
def test_a_declared_size_beyond_the_budget_is_refused_before_decoding(psd, fmt, make):
    from brimle.psd.fileformats.psd.layers import Layer
    data = make()
    for load in (psd.Image.load, Layer):
        with pytest.raises(RuntimeError, match="ImageLoadException.*60000 x 60000 pixels, more than its"):
            load(io.BytesIO(data))


VIEW = r'''
import io
import brimle.psd as psd
from brimle.psd.fileformats.psd.layers import Layer
data = open(PATH, "rb").read()
def rss():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
load = {"load": lambda s: psd.RasterImage._cast_to(psd.Image.load(s)).value, "layer": Layer}[HOW]
before = rss()
image = load(io.BytesIO(data))
loaded = rss()
colour = image.get_argb_32_pixel(5, 5) & 0xFFFFFFFF
at_pixel = rss()
image.load_argb_32_pixels(psd.Rectangle(0, 0, image.width, 2))
emit([loaded - before, at_pixel - loaded, rss() - at_pixel, image.width * image.height * 4, colour])
'''


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's own memory is counted")
@pytest.mark.parametrize("how", ["load", "layer"])
@pytest.mark.parametrize("fmt", ["PNG", "JPEG"])
def test_a_file_loads_as_planes_and_makes_its_argb_pixels_when_first_read(tmp_path, fmt, how):
    # The pixels are the planes the file decoded into: a pixel read comes from them, and the ARGB pixels a
    # member reads more of are made then, whole (each in a process of its own, where no freed pixels are kept
    # for them).
    path = tmp_path / f"large.{fmt.lower()}"
    path.write_bytes(FILES[fmt]())
    child = run_child(VIEW.replace("PATH", repr(str(path))).replace("HOW", repr(how)))
    assert child.returncode == 0, child.stderr[-2000:]
    at_load, at_pixel, at_read, pixels, colour = child.value
    assert pixels == SIDE * SIDE * 4 and (fmt != "PNG" or colour == 0xFFC86400)
    assert 0.9 * pixels <= at_load <= 1.2 * pixels, at_load / pixels
    assert at_pixel <= 0.1 * pixels, at_pixel / pixels
    assert at_read >= 0.9 * pixels, at_read / pixels
