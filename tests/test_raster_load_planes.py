"""A raster file's 8-bit pixels loaded straight into planes (or, for formats decoded whole, converted): an image loaded (Image.load) or a layer made from
a stream (Layer) reads back the file's pixels, and its first operation, or pixels written over it before any
operation, give what they give on an object whose pixels were read first."""

import io

import numpy
import pytest

from raster_files import argb_to_rgba
from test_raster_png_jpeg import PALETTE, RGBA, chunk, png

Image = pytest.importorskip("PIL.Image")


def soft_rgba(h=13, w=21, seed=3):
    """Noise whose alpha runs through every level, clear and faint pixels among them."""
    rgba = numpy.random.default_rng(seed).integers(0, 256, (h, w, 4), dtype=numpy.uint8)
    rgba[0, :4, 3] = [0, 1, 2, 255]
    return rgba


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def saved(image, **options):
    return encoded(image, "PNG", **options)


def adam7_palette():
    indexes = numpy.random.default_rng(5).integers(0, 16, (13, 21, 1))
    palette = numpy.random.default_rng(6).integers(0, 256, (16, 3), dtype=numpy.uint8).tobytes()
    return png(indexes, 8, PALETTE, chunk(b"PLTE", palette) + chunk(b"tRNS", bytes(range(0, 160, 10))), True)


def rle_bmp():
    """An 8-bit run-length BMP of a few runs (Pillow writes none): its pixels are decoded whole."""
    data = bytearray(encoded(Image.fromarray(soft_rgba()[..., 0], "L").quantize(16), "BMP"))
    runs = b"".join(bytes([21, k, 0, 0]) for k in range(13)) + b"\0\1"
    at = int.from_bytes(data[10:14], "little")
    data[30:34] = (1).to_bytes(4, "little")  # BI_RLE8
    data[34:38] = len(runs).to_bytes(4, "little")
    return bytes(data[:at]) + runs


def tiff_of(rgb, **options):
    tifffile = pytest.importorskip("tifffile")
    out = io.BytesIO()
    tifffile.imwrite(out, rgb, photometric="rgb", **options)
    return out.getvalue()


PHOTO = soft_rgba()[..., :3]

# Each kind of 8-bit file, and how far its pixels may lie from Pillow's decoding: a PNG's own fast read (RGBA,
# one IDAT or several) and libpng's (the rest), JPEG scanlines, BMP rows, GIF frames, TIFF strips of whole
# pixels; and run-length BMP and planar or tiled TIFF decoded whole.
FILES = {
    "PNG RGBA soft alpha": (lambda: saved(Image.fromarray(soft_rgba(), "RGBA")), 0),
    "PNG RGBA over many chunks": (lambda: saved(Image.fromarray(soft_rgba(40, 37), "RGBA"), compress_level=0), 0),
    "PNG RGB opaque": (lambda: saved(Image.fromarray(PHOTO, "RGB")), 0),
    "PNG grey": (lambda: saved(Image.fromarray(PHOTO[..., 0], "L")), 0),
    "PNG grey and alpha": (lambda: saved(Image.fromarray(soft_rgba()[..., ::3], "LA")), 0),
    "PNG palette with tRNS": (lambda: saved(Image.fromarray(PHOTO, "RGB").quantize(40),
                                            transparency=bytes(range(0, 240, 6))), 0),
    "PNG Adam7 RGBA": (lambda: png(soft_rgba(), 8, RGBA, b"", True), 0),
    "PNG Adam7 palette tRNS": (adam7_palette, 0),
    "JPEG": (lambda: encoded(Image.fromarray(PHOTO, "RGB"), "JPEG", quality=90), 2),
    "JPEG CMYK": (lambda: encoded(Image.fromarray(PHOTO, "RGB").convert("CMYK"), "JPEG", quality=95), 2),
    "BMP 24-bit": (lambda: encoded(Image.fromarray(PHOTO, "RGB"), "BMP"), 0),
    "BMP palette": (lambda: encoded(Image.fromarray(PHOTO, "RGB").quantize(16), "BMP"), 0),
    "BMP run-length": (rle_bmp, 0),
    "GIF with a clear index": (lambda: encoded(Image.fromarray(PHOTO, "RGB").quantize(32), "GIF", transparency=3,
                                               interlace=False), 0),
    "TIFF RGB deflated": (lambda: encoded(Image.fromarray(PHOTO, "RGB"), "TIFF", compression="tiff_deflate"), 0),
    "TIFF RGBA": (lambda: encoded(Image.fromarray(soft_rgba(), "RGBA"), "TIFF"), 0),
    "TIFF grey": (lambda: encoded(Image.fromarray(PHOTO[..., 0], "L"), "TIFF"), 0),
    "TIFF palette": (lambda: encoded(Image.fromarray(PHOTO, "RGB").quantize(16), "TIFF"), 0),
    "TIFF planar": (lambda: tiff_of(PHOTO.transpose(2, 0, 1).copy(), planarconfig="separate"), 0),
    "TIFF tiled": (lambda: tiff_of(soft_rgba(40, 37)[..., :3], tile=(16, 16)), 0),
    "GIF interlaced": (lambda: encoded(Image.fromarray(soft_rgba(40, 37)[..., :3], "RGB").quantize(32), "GIF",
                                       interlace=True), 0),
}


def pillow_pixels(data):
    with Image.open(io.BytesIO(data)) as pil:
        return numpy.asarray(pil.convert("RGBA"))


def pixels_of(psd, obj):
    rect = psd.Rectangle(0, 0, obj.width, obj.height)
    return argb_to_rgba(obj.load_argb_32_pixels(rect), obj.width, obj.height)


def loaded_image(psd, data):
    return psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value


def loaded_layer(psd, data):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import Layer
    with Image.open(io.BytesIO(data)) as pil:
        doc = PsdImage(pil.width, pil.height)
    layer = Layer(io.BytesIO(data))
    doc.add_layer(layer)
    return doc, layer


OPERATIONS = {
    "turn": lambda psd, o: o.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_X),
    "resize": lambda psd, o: o.resize(17, 29, psd.ResizeType.BILINEAR_RESAMPLE),
    "brightness": lambda psd, o: o.adjust_brightness(-30),
}


@pytest.mark.parametrize("kind", FILES)
def test_a_loaded_file_reads_back_its_pixels(psd, kind):
    make, tolerance = FILES[kind]
    data = make()
    want = pillow_pixels(data).astype(int)
    doc, layer = loaded_layer(psd, data)
    for obj in (loaded_image(psd, data), layer):
        assert numpy.abs(pixels_of(psd, obj).astype(int) - want).max() <= tolerance


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("kind", FILES)
@pytest.mark.parametrize("made", ["image", "layer"])
def test_the_first_operation_gives_what_it_gives_after_a_read(psd, kind, operation, made):
    data = FILES[kind][0]()
    make = (lambda: loaded_image(psd, data)) if made == "image" else (lambda: loaded_layer(psd, data))
    keep = make()  # a layer's document stays alive while the layer is used
    fresh = keep if made == "image" else keep[1]
    other = make()
    read_first = other if made == "image" else other[1]
    pixels_of(psd, read_first)
    OPERATIONS[operation](psd, fresh)
    OPERATIONS[operation](psd, read_first)
    assert (fresh.width, fresh.height) == (read_first.width, read_first.height)
    assert (pixels_of(psd, fresh) == pixels_of(psd, read_first)).all()


def test_pixels_written_over_a_load_are_the_pixels_an_operation_takes(psd):
    # Faint pixels written as what their straight colour gives back after premultiplying at 8 bits (black
    # at alpha 1): they are the image's pixels, not a change its loaded planes may pass over.
    rgba = soft_rgba()
    rgba[..., 3] = 1
    rgba[..., :3] = numpy.minimum(rgba[..., :3], 100)
    data = saved(Image.fromarray(rgba, "RGBA"))
    written = numpy.zeros_like(rgba)
    written[..., 3] = 1
    argb = [int.from_bytes(bytes(p[[3, 0, 1, 2]]), "big", signed=True) for p in written.reshape(-1, 4)]
    image, (doc, layer) = loaded_image(psd, data), loaded_layer(psd, data)
    for target in (image, layer):
        target.save_argb_32_pixels(psd.Rectangle(0, 0, target.width, target.height), argb)
        target.rotate_flip(psd.RotateFlipType.ROTATE_180_FLIP_NONE)
        assert (pixels_of(psd, target) == written).all()
