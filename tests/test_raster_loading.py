"""Raster files as inputs: every format told by its signature (get_file_format, can_load) from the first bytes
only, Image.load of each raster kind with Pillow's pixels and into documents (raster_files.py), the formats
known but not opened failing with the load exception naming them, load options, the stream positions left,
hostile bytes at the dispatch, and the memory a large file's identification takes."""

import io
import struct
import zipfile
import zlib

import numpy
import psd_tools
import pytest
from PIL import Image

from conftest import SANITIZED, EndlessStream, raises, run_child
from test_deep_structures import on_a_small_stack
from psd_writer import document, solid
from raster_files import argb_to_rgba, check_raster_file, image_pixels

LOAD_ERROR = "Proxy error(Brimle.PSD.CoreExceptions.ImageLoadException): "
UNKNOWN = LOAD_ERROR + "Cannot open an image. The image file format may be not supported at the moment."


def pillow(mode="RGB", fmt="PNG", size=(5, 4), **save):
    """A small picture of a gradient (and a half-transparent corner where the mode has alpha) as `fmt`."""
    width, height = size
    image = Image.new("RGBA", size)
    for y in range(height):
        for x in range(width):
            image.putpixel((x, y), (x * 255 // width, y * 255 // height, (x + y) * 20 % 256, 255))
    image.putpixel((0, 0), (9, 8, 7, 128))
    image.putpixel((1, 0), (1, 2, 3, 0))
    if mode == "P+tRNS":
        image = image.convert("RGB").quantize(16)
        image.info["transparency"] = 0
        save.setdefault("transparency", 0)
    elif mode == "I;16":  # 16-bit grey: levels between the 8-bit ones
        grey = numpy.asarray(image.convert("L"), dtype=numpy.uint16) * 257 + 90
        image = Image.fromarray(grey.astype("<u2"), "I;16")
    elif mode != "RGBA":
        image = image.convert(mode)
    out = io.BytesIO()
    image.save(out, fmt, **save)
    return out.getvalue()


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_header(width, height, depth=8, colour=6):
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))


def open_document(media_type):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), media_type, compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", "<x/>")
    return out.getvalue()


def psd_bytes(version=1):
    return document(2, 2, 3, b"\0\0" + solid(2, 2, 7) * 3, version=version, layers=())


def container(width, height, argb):
    return b"BRSI" + struct.pack("<II", width, height) + b"".join(struct.pack("<I", v) for v in argb)


# ---- identification -------------------------------------------------------------------------------------

# (label, bytes, the FileFormat member get_file_format names, whether can_load answers true)
SIGNATURES = [
    ("PNG", lambda: pillow(), "PNG", True),
    ("APNG (its PNG base)", lambda: pillow(save_all=True, append_images=[Image.new("RGB", (5, 4))]), "PNG", True),
    ("JPEG", lambda: pillow(fmt="JPEG"), "JPEG", True),
    ("GIF", lambda: pillow(fmt="GIF"), "GIF", True),
    ("BMP", lambda: pillow(fmt="BMP"), "BMP", True),
    ("TIFF, little-endian", lambda: pillow(fmt="TIFF"), "TIFF", True),
    ("TIFF, big-endian", lambda: b"MM\0*\0\0\0\x08" + bytes(64), "TIFF", True),
    ("BigTIFF", lambda: b"II+\0\x08\0\0\0" + struct.pack("<Q", 16) + bytes(64), "TIFF", True),
    ("PSD", lambda: psd_bytes(), "PSD", True),
    ("PSB", lambda: psd_bytes(version=2), "PSD", True),
    ("the stand-in's container", lambda: container(1, 1, [0xFF000000]), "PSD", True),
    ("JPEG 2000, JP2 file", lambda: pillow(fmt="JPEG2000"), "JPEG2000", False),
    ("JPEG 2000, code stream", lambda: pillow(fmt="JPEG2000", no_jp2=True), "JPEG2000", False),
    ("WebP", lambda: pillow(fmt="WEBP"), "WEBP", False),
    ("EPS", lambda: pillow(fmt="EPS"), "EPS", False),
    ("EPS with a binary preview header", lambda: bytes.fromhex("c5d0d3c6") + bytes(28), "EPS", False),
    ("SVG", lambda: b'<svg xmlns="http://www.w3.org/2000/svg"/>', "SVG", False),
    ("SVG after a prolog", lambda: b'\xef\xbb\xbf<?xml version="1.0"?>\n<!-- a > b -->\n'
                                   b'<!DOCTYPE svg [ <!ENTITY e ">"> ]>\n<svg>', "SVG", False),
    ("DjVu", lambda: b"AT&TFORM\0\0\0\x20DJVUINFO" + bytes(24), "DJVU", False),
    ("DjVu, several pages", lambda: b"AT&TFORM\0\0\0\x20DJVMDIRM" + bytes(24), "DJVU", False),
    ("EMF", lambda: b"\x01\0\0\0" + bytes(36) + b" EMF" + bytes(64), "EMF", False),
    ("WMF, placeable", lambda: bytes.fromhex("d7cdc69a0000") + bytes(40), "WMF", False),
    ("WMF", lambda: bytes.fromhex("010009000003") + bytes(40), "WMF", False),
    ("DICOM", lambda: bytes(128) + b"DICM" + bytes(16), "DICOM", False),
    ("ODG", lambda: open_document("application/vnd.oasis.opendocument.graphics"), "ODG", False),
    ("OTG", lambda: open_document("application/vnd.oasis.opendocument.graphics-template"), "OTG", False),
    ("CDR", lambda: b"RIFF\x10\0\0\0CDRXvrsn" + bytes(8), "CDR", False),
    ("CMX", lambda: b"RIFF\x10\0\0\0CMX1cont" + bytes(8), "CMX", False),
    # No fixed signature, or one of no format named: not guessed.
    ("TGA", lambda: pillow(fmt="TGA"), "UNDEFINED", False),
    ("another OpenDocument", lambda: open_document("application/vnd.oasis.opendocument.text"), "UNDEFINED", False),
    ("an HTML page holding an SVG", lambda: b"<html><svg></svg></html>", "UNDEFINED", False),
    ("an element named svgx", lambda: b"<svgx/>", "UNDEFINED", False),
    ("PostScript that is no EPS", lambda: b"%!PS-Adobe-3.0\n%%Pages: 1\n" + bytes(32), "UNDEFINED", False),
]

NAMES = {"JPEG2000": "JPEG 2000", "WEBP": "WebP", "DJVU": "DjVu"}


@pytest.mark.parametrize("label, make, member, loadable", SIGNATURES, ids=[row[0] for row in SIGNATURES])
def test_each_signature_names_its_format(psd, tmp_path, label, make, member, loadable):
    data = make()
    path = tmp_path / "file"
    path.write_bytes(data)
    stream = io.BytesIO(data)
    assert psd.Image.get_file_format(str(path)) is psd.FileFormat[member]
    assert psd.Image.get_file_format(stream) is psd.FileFormat[member] and stream.tell() == 0
    assert psd.Image.can_load(str(path)) is loadable and psd.Image.can_load(stream) is loadable
    if loadable:
        return
    # Known but not opened: the load exception names the format, from a path and from a stream.
    want = UNKNOWN if member == "UNDEFINED" else (
        f"{LOAD_ERROR}Image loading failed: {NAMES.get(member, member)} files cannot be opened.")
    raises(RuntimeError, want, psd.Image.load, str(path))
    raises(RuntimeError, want, psd.Image.load, stream)
    assert stream.tell() == 0


def test_the_test_looks_at_the_first_bytes_only(psd, tmp_path):
    # A signature past the prefix identification reads is none; one at the start is found whatever follows.
    late_svg = b"<!--" + b" " * 5000 + b"-->" + b"<svg/>"
    assert psd.Image.get_file_format(io.BytesIO(late_svg)) is psd.FileFormat.UNDEFINED
    png = pillow() + bytes(100_000)
    assert psd.Image.get_file_format(io.BytesIO(png)) is psd.FileFormat.PNG


# ---- hostile bytes at the dispatch ------------------------------------------------------------------------

def huge_png():
    """A PNG whose header declares 100000 x 100000 pixels, a few bytes of data after it."""
    return png_header(100_000, 100_000) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")


# (label, bytes, what get_file_format names, what can_load answers from the first bytes, the text the load
# exception holds)
HOSTILE = [
    ("an empty file", b"", "UNDEFINED", False, UNKNOWN),
    ("unknown bytes", b"\x00\x01\x02not an image at all" * 10, "UNDEFINED", False, UNKNOWN),
    ("the container cut short", b"BRSI\x01", "UNDEFINED", False, UNKNOWN),
    ("a PNG signature alone", b"\x89PNG\r\n\x1a\n", "PNG", False, "Image loading failed: "),
    ("a PNG header alone", png_header(4, 4), "PNG", True, "Image loading failed: "),
    ("a PNG header of no pixels", png_header(0, 4), "PNG", False, "Image loading failed: "),
    ("a JPEG signature alone", b"\xff\xd8\xff", "JPEG", False, "Image loading failed: "),
    ("a GIF signature alone", b"GIF89a", "GIF", False, "Image loading failed: "),
    ("a BMP signature alone", b"BM", "BMP", False, "Image loading failed: "),
    ("a BMP of an unknown header size", b"BM" + bytes(12) + struct.pack("<I", 41) + bytes(40), "BMP", False,
     "Image loading failed: "),
    ("a TIFF signature alone", b"II*\0", "TIFF", False, "Image loading failed: "),
    ("a PNG cut in its pixels", pillow()[:60], "PNG", True, "Image loading failed: "),
    ("a JPEG cut in its pixels", pillow(fmt="JPEG")[:200], "JPEG", True, "Image loading failed: "),
    ("a PNG declaring 100000 x 100000 pixels", huge_png(), "PNG", True, "more than its"),
]


@pytest.mark.parametrize("label, data, member, loadable, text", HOSTILE, ids=[row[0] for row in HOSTILE])
def test_hostile_bytes_fail_with_the_load_exception(psd, tmp_path, label, data, member, loadable, text):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import Layer

    path = tmp_path / "hostile"
    path.write_bytes(data)
    assert psd.Image.get_file_format(str(path)) is psd.FileFormat[member]
    assert psd.Image.can_load(str(path)) is loadable
    for load in (lambda: psd.Image.load(str(path)), lambda: psd.Image.load(io.BytesIO(data)),
                 lambda: Layer(io.BytesIO(data)), lambda: PsdImage(str(path))):
        with pytest.raises(RuntimeError) as info:
            load()
        assert str(info.value).startswith(LOAD_ERROR) and text in str(info.value), str(info.value)


# ---- what a stream is left at, and what is read ------------------------------------------------------------

class Counting(io.RawIOBase):
    """A raw stream over bytes that counts what is read from it; seekable or not."""

    def __init__(self, data, seekable=True):
        self.inner, self.can_seek, self.read_bytes = io.BytesIO(data), seekable, 0

    def readable(self):
        return True

    def seekable(self):
        return self.can_seek

    def readinto(self, buffer):
        got = self.inner.readinto(buffer)
        self.read_bytes += got
        return got

    def seek(self, offset, whence=0):
        if not self.can_seek:
            raise io.UnsupportedOperation("seek")
        return self.inner.seek(offset, whence)

    def tell(self):
        if not self.can_seek:
            raise io.UnsupportedOperation("tell")
        return self.inner.tell()


BIG_PNG = pillow(size=(200, 200))


def test_identification_reads_the_prefix_and_puts_a_seekable_stream_back(psd):
    data = b"\xff" * 10 + BIG_PNG + bytes(50_000)
    stream = Counting(data)
    stream.seek(10)
    assert psd.Image.get_file_format(stream) is psd.FileFormat.PNG and psd.Image.can_load(stream) is True
    assert stream.tell() == 10 and stream.read_bytes <= 2 * 4096
    # One that cannot seek is left past the bytes the test read, and no further.
    stream = Counting(data[10:], seekable=False)
    assert psd.Image.get_file_format(stream) is psd.FileFormat.PNG
    assert stream.read_bytes == 4096 and stream.inner.tell() == 4096


def test_load_reads_on_only_for_a_format_it_opens(psd):
    refused = Counting(pillow(fmt="WEBP") + bytes(100_000))
    raises(RuntimeError, LOAD_ERROR + "Image loading failed: WebP files cannot be opened.", psd.Image.load, refused)
    assert refused.read_bytes <= 4096 and refused.tell() == 0
    opened = Counting(BIG_PNG + b"trailing bytes")
    image = psd.Image.load(opened)
    assert (image.width, image.height) == (200, 200)
    assert opened.tell() == len(BIG_PNG)  # read to its end, and not into what follows it


# The peak memory of identifying, and refusing to load, a file of 3 GiB (sparse: a header, then a hole).
LARGE = r'''
import resource
import brimle.psd as psd
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
before = peak()
result = {"png": [psd.Image.can_load(PNG), psd.Image.get_file_format(PNG).name],
          "jp2": [psd.Image.can_load(JP2), psd.Image.get_file_format(JP2).name]}
try:
    psd.Image.load(JP2)
except RuntimeError as e:
    result["load"] = str(e)
result["peak"] = peak() - before
emit(result)
'''


def test_a_large_file_is_identified_from_its_first_bytes(tmp_path):
    paths = {}
    for name, head in (("png", BIG_PNG[:64]), ("jp2", pillow(fmt="JPEG2000")[:64])):
        path = tmp_path / f"large.{name}"
        with open(path, "wb") as f:
            f.write(head)
            f.truncate(3 << 30)
        paths[name] = str(path)
    child = run_child(LARGE.replace("PNG", repr(paths["png"])).replace("JP2", repr(paths["jp2"])))
    assert child.returncode == 0, child.stderr[-2000:]
    got = child.value
    assert got["png"] == [True, "PNG"] and got["jp2"] == [False, "JPEG2000"], got
    assert "JPEG 2000 files cannot be opened" in got["load"], got
    assert got["peak"] < 16 << 20, got


# ---- load options -------------------------------------------------------------------------------------------

def options(psd, kind, **settings):
    made = {"LoadOptions": psd.LoadOptions, "PngLoadOptions": psd.imageloadoptions.PngLoadOptions,
            "PsdLoadOptions": psd.imageloadoptions.PsdLoadOptions,
            "Jpeg2000LoadOptions": psd.imageloadoptions.Jpeg2000LoadOptions}[kind]()
    for name, value in settings.items():
        setattr(made, name, value)
    return made


@pytest.mark.parametrize("kind, settings", [
    ("LoadOptions", {}),
    ("LoadOptions", {"buffer_size_hint": 64}),
    ("PngLoadOptions", {"strict_mode": True}),
    ("PngLoadOptions", {"strict_mode": False}),
    ("PsdLoadOptions", {"read_only_mode": True}),
    ("Jpeg2000LoadOptions", {"maximum_decoding_time": 5}),
])
def test_load_options_that_apply_are_taken(psd, tmp_path, kind, settings):
    path = tmp_path / "a.png"
    path.write_bytes(pillow())
    plain = image_pixels(psd, psd.Image.load(str(path)))
    for source in (lambda: str(path), lambda: io.BytesIO(pillow())):
        assert psd.Image.can_load(source(), options(psd, kind, **settings)) is True
        image = psd.Image.load(source(), options(psd, kind, **settings))
        assert (image_pixels(psd, image) == plain).all()


def test_a_colour_conversion_the_loaders_cannot_make_is_refused(psd, tmp_path):
    converting = options(psd, "LoadOptions", use_icc_profile_conversion=True)
    want = ("Proxy error(System.NotSupportedException): ICC profile conversion is not supported when loading PNG "
            "files: their colours would be loaded unconverted.")
    path = tmp_path / "a.png"
    path.write_bytes(pillow())
    raises(RuntimeError, want, psd.Image.load, str(path), converting)
    raises(RuntimeError, want, psd.Image.load, io.BytesIO(pillow()), converting)
    assert psd.Image.can_load(str(path), converting) is False
    # A document loads with them as it did.
    doc = tmp_path / "a.psd"
    doc.write_bytes(psd_bytes())
    assert psd.Image.can_load(str(doc), converting) is True and psd.Image.load(str(doc), converting).width == 2


# ---- the loaded image and documents made of it ---------------------------------------------------------------

def test_a_loaded_image_reports_its_file(psd, tmp_path):
    path = tmp_path / "a.png"
    path.write_bytes(pillow("RGBA", size=(7, 3)))
    image = psd.RasterImage._cast_to(psd.Image.load(str(path))).value
    assert (image.width, image.height, image.file_format) == (7, 3, psd.FileFormat.PNG)
    assert (image.horizontal_resolution, image.vertical_resolution) == (72.0, 72.0)  # the file names none
    assert (image.bounds.width, image.bounds.height) == (7, 3)
    # The pixel members agree with one another.
    assert image.get_argb_32_pixel(0, 0) & 0xFFFFFFFF == 0x80090807
    assert image.get_pixel(0, 0).to_argb() & 0xFFFFFFFF == 0x80090807
    row = argb_to_rgba(image.load_argb_32_pixels(psd.Rectangle(2, 1, 5, 1)), 5, 1)
    assert (row == image_pixels(psd, image)[1:2, 2:7]).all()


# A JPEG is encoded anew: near its pixels on the whole, not in each one.
@pytest.mark.parametrize("fmt, mode, most, mean", [("PNG", "RGBA", 0, 0), ("TIFF", "RGBA", 0, 0), ("JPEG", "RGB", 64, 6)])
def test_a_loaded_image_saved_without_options_writes_its_format_again(psd, tmp_path, fmt, mode, most, mean):
    # Over the file it came from, to another path and to a stream: never the stand-in's container in its place.
    path = tmp_path / f"own.{fmt.lower()}"
    path.write_bytes(pillow(mode, fmt=fmt, size=(16, 8)))
    image = psd.Image.load(str(path))
    want = image_pixels(psd, image).astype(int)
    stream = io.BytesIO()
    image.save(str(tmp_path / "copy"))
    image.save(stream)
    image.save()
    for data in (path.read_bytes(), (tmp_path / "copy").read_bytes(), stream.getvalue()):
        with Image.open(io.BytesIO(data)) as again:
            assert again.format == fmt
            got = numpy.asarray(again.convert("RGBA")).astype(int)
        assert numpy.abs(got - want).max() <= most and numpy.abs(got - want).mean() <= mean


def test_a_document_of_a_loaded_image_keeps_its_resolution(psd, tmp_path):
    from brimle.psd.fileformats.psd import ColorModes, CompressionMethod, PsdImage

    image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(pillow()))).value
    image.set_resolution(150.0, 300.0)
    for doc in (PsdImage(image), PsdImage(image, ColorModes.RGB, 8, 4, 1, CompressionMethod.RLE)):
        assert (doc.horizontal_resolution, doc.vertical_resolution) == (150.0, 300.0)
        assert [layer.name for layer in doc.layers] == ["Background"]
        saved = tmp_path / "resolution.psd"
        doc.save(str(saved))
        info = psd_tools.PSDImage.open(saved).image_resources.get_data(1005)
        assert (info.horizontal / 65536, info.vertical / 65536) == (150.0, 300.0)  # 16.16 fixed point


def test_documents_open_raster_files_as_one_layer(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage

    data = pillow("RGBA")
    path = tmp_path / "a.png"
    path.write_bytes(data)
    want = image_pixels(psd, psd.Image.load(str(path)))
    for doc in (PsdImage(str(path)), PsdImage(io.BytesIO(data))):
        assert [layer.name for layer in doc.layers] == ["Background"]
        layer = doc.layers[0]
        got = argb_to_rgba(layer.load_argb_32_pixels(psd.Rectangle(0, 0, 5, 4)), 5, 4)
        assert (got == want).all()


def test_a_layer_of_a_document_file_takes_its_picture(psd, tmp_path):
    from brimle.psd.fileformats.psd.layers import Layer

    layer = Layer(io.BytesIO(psd_bytes()))
    assert (layer.width, layer.height) == (2, 2)
    assert [v & 0xFFFFFFFF for v in layer.load_argb_32_pixels(psd.Rectangle(0, 0, 2, 2))] == [0xFF070707] * 4


# ---- each kind of raster file, through the whole chain -------------------------------------------------

# (label, bytes, tolerance): written by Pillow unless told otherwise.
KINDS = [
    ("PNG RGBA", lambda: pillow("RGBA"), 0),
    ("PNG RGB", lambda: pillow("RGB"), 0),
    ("PNG grey", lambda: pillow("L"), 0),
    ("PNG grey and alpha", lambda: pillow("LA"), 0),
    ("PNG palette with tRNS", lambda: pillow("P+tRNS"), 0),
    ("PNG 1 bit", lambda: pillow("1"), 0),
    ("PNG 16-bit grey", lambda: pillow("I;16"), 1),
    ("PNG 16-bit RGB", lambda: _png_16_rgb(), 1),
    ("PNG interlaced", lambda: _interlaced(), 0),
    ("JPEG baseline", lambda: pillow(fmt="JPEG", size=(16, 16)), 2),
    ("JPEG progressive", lambda: pillow(fmt="JPEG", size=(16, 16), progressive=True), 2),
    ("JPEG grey", lambda: pillow("L", fmt="JPEG", size=(16, 16)), 2),
    ("JPEG CMYK", lambda: pillow("CMYK", fmt="JPEG", size=(16, 16)), 2),
    ("BMP 1 bit", lambda: pillow("1", fmt="BMP"), 0),
    ("BMP 4 bits", lambda: _bmp(4, bytes([0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0])), 0),
    ("BMP 4 bits, RLE", lambda: _bmp(4, bytes([4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 0, 0, 1]), compression=2), 0),
    ("BMP 8 bits", lambda: pillow("L", fmt="BMP"), 0),
    ("BMP 8 bits, RLE", lambda: _bmp(8, bytes([2, 1, 2, 3, 0, 0, 0, 3, 4, 5, 6, 0, 0, 0, 1]), compression=1), 0),
    ("BMP 24 bits", lambda: pillow("RGB", fmt="BMP"), 0),
    ("BMP 32 bits", lambda: pillow("RGBA", fmt="BMP"), 0),
    ("GIF", lambda: pillow("RGB", fmt="GIF"), 0),
    ("GIF, the first of two frames, with transparency", lambda: _gif_frames(), 0),
    ("TIFF RGB", lambda: pillow("RGB", fmt="TIFF"), 0),
    ("TIFF RGBA, LZW", lambda: pillow("RGBA", fmt="TIFF", compression="tiff_lzw"), 0),
    ("TIFF grey, deflate", lambda: pillow("L", fmt="TIFF", compression="tiff_adobe_deflate"), 0),
    ("TIFF palette, PackBits", lambda: pillow("P+tRNS", fmt="TIFF", compression="packbits"), 0),
    ("TIFF 16-bit grey", lambda: pillow("I;16", fmt="TIFF"), 1),
]


def _png_16_rgb():
    """A 16-bit RGB PNG (Pillow writes none): levels between the 8-bit ones."""
    raw = b"".join(b"\0" + b"".join(struct.pack(">HHH", x * 20000 + 77, y * 30000 + 300, 65535 - x * 1000)
                                     for x in range(3)) for y in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 16, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


PALETTE_16 = [(k * 16, 255 - k * 16, k * 40 % 256) for k in range(16)]


def _bmp(bits, data, compression=0, width=4, height=2):
    """A BMP of 16 palette colours (Pillow writes no 4-bit or run-length one) over rows as stored."""
    palette = b"".join(bytes([b, g, r, 0]) for r, g, b in PALETTE_16)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def _gif_frames():
    """Two frames (the first with a transparent corner): a load takes the first."""
    frames = []
    for fill in (1, 2):
        frame = Image.new("P", (4, 3), fill)
        frame.putpalette([0, 0, 0, 200, 10, 10, 10, 200, 10] + [0] * 759)
        frames.append(frame)
    frames[0].putpixel((0, 0), 0)
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], transparency=0)
    return out.getvalue()


def _interlaced():
    """An Adam7-interlaced RGBA PNG (Pillow writes none): the passes of a 9 x 9 gradient, unfiltered."""
    width = height = 9
    px = [[(x * 28, y * 28, (x ^ y) * 16, 255 - x * 10) for x in range(width)] for y in range(height)]
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            row = [px[y][x] for x in range(x0, width, dx)]
            if row:
                raw += b"\0" + bytes(c for p in row for c in p)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


@pytest.mark.parametrize("label, make, tolerance", KINDS, ids=[row[0] for row in KINDS])
def test_each_kind_loads_as_pillow_decodes_it_and_saves_into_documents(psd, tmp_path, label, make, tolerance):
    image = check_raster_file(psd, make(), tmp_path, tolerance=tolerance, name="kind")
    assert image.width > 0


def test_the_chain_check_finds_wrong_pixels(psd, tmp_path):
    # The helper's comparison is real: the file's pixels against others fail it, naming the pixel.
    data = pillow("RGB")
    wrong = numpy.asarray(Image.open(io.BytesIO(data)).convert("RGBA")).copy()
    wrong[2, 3, 1] ^= 0x40
    with pytest.raises(AssertionError, match=r"pixel \(3, 2\)"):
        check_raster_file(psd, data, tmp_path, expected=wrong)


def test_a_strict_png_load_refuses_damage_a_normal_one_passes_over(psd, tmp_path):
    # A text chunk whose checksum is wrong: skipped by a normal load, refused by a strict one.
    good = pillow("RGB")
    text = chunk(b"tEXt", b"Comment\0damaged")
    damaged = good[:33] + text[:-4] + bytes(4) + good[33:]
    path = tmp_path / "damaged.png"
    path.write_bytes(damaged)
    plain = image_pixels(psd, psd.Image.load(io.BytesIO(good)))
    strict = options(psd, "PngLoadOptions", strict_mode=True)
    for source in (lambda: str(path), lambda: io.BytesIO(damaged)):
        assert (image_pixels(psd, psd.Image.load(source())) == plain).all()
        assert (image_pixels(psd, psd.Image.load(source(), options(psd, "PngLoadOptions"))) == plain).all()
        assert psd.Image.can_load(source(), strict) is True  # the header is sound: the damage lies past it
        with pytest.raises(RuntimeError, match=r"^Proxy error\(Brimle\.PSD\.CoreExceptions\.ImageLoadException\): "
                                               r"Image loading failed: "):
            psd.Image.load(source(), strict)


# ---- a stream read no further than the file --------------------------------------------------------------

@pytest.mark.parametrize("label, make, tolerance", KINDS, ids=[row[0] for row in KINDS])
def test_each_kind_is_read_from_an_endless_stream_only_as_far_as_its_lengths_reach(psd, label, make, tolerance):
    data = make()
    stream = EndlessStream(data)
    image = psd.Image.load(stream)
    assert stream.given <= max(len(data), 4096), (stream.given, len(data))
    assert (image_pixels(psd, image) == image_pixels(psd, psd.Image.load(io.BytesIO(data)))).all()


@pytest.mark.parametrize("signature", [b"\x89PNG\r\n\x1a\n", b"\xff\xd8\xff", b"GIF89a", b"BM", b"II*\0", b"MM\0*"])
def test_a_signature_followed_by_endless_zeros_fails_at_once(psd, signature):
    stream = EndlessStream(signature)
    with pytest.raises(RuntimeError, match="ImageLoadException"):
        psd.Image.load(stream)
    assert stream.given <= 1 << 20


# Loads a PNG and a BMP from streams and the BMP from its path on a thread whose stack is STACK bytes.
SMALL_STACK_LOADS = on_a_small_stack('png, bmp, path, stack = open(PNG, "rb").read(), open(BMP, "rb").read(), BMP, STACK', r"""
        out["sizes"] = [(i.width, i.height) for i in (psd.Image.load(io.BytesIO(png)), psd.Image.load(io.BytesIO(bmp)),
                                                      psd.Image.load(path))]
""")


def test_files_of_hundreds_of_kilobytes_load_on_a_thread_of_a_small_stack(tmp_path):
    # A read of a stream once kept a 64 KiB buffer on the stack: it ended the process on such a thread.
    rgb = numpy.random.default_rng(1).integers(0, 256, (300, 400, 3), numpy.uint8)
    for name in ("big.png", "big.bmp"):
        Image.fromarray(rgb).save(tmp_path / name)
    stack = (512 if SANITIZED else 64) << 10
    code = (SMALL_STACK_LOADS.replace("PNG", repr(str(tmp_path / "big.png"))).replace("BMP", repr(str(tmp_path / "big.bmp")))
            .replace("STACK", str(stack)))
    child = run_child(code)
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    assert child.value == {"sizes": [[400, 300]] * 3}
