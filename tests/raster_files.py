"""A raster file's whole way through the module, checked against Pillow and psd-tools: identified, loadable,
loaded from a path and a stream with Pillow's pixels, made into a layer of a new document and into a
document of its own, saved, and read back by psd-tools (the layer's pixels) and Pillow (the merged image).

    from raster_files import check_raster_file, pillow_rgba
    check_raster_file(psd, data, tmp_path, tolerance=2)   # data: the file's bytes
"""

import io

import numpy
import psd_tools
from PIL import Image

# What get_file_format answers for each format Pillow names.
FORMATS = {"PNG": "PNG", "JPEG": "JPEG", "MPO": "JPEG", "BMP": "BMP", "DIB": "BMP", "GIF": "GIF", "TIFF": "TIFF"}


def pillow_rgba(image):
    """Pillow's decoding as 8-bit RGBA (height x width x 4 uint8): convert("RGBA"), save for 16-bit grey,
    which convert() clips where the loaders scale (v / 257, rounded)."""
    if image.mode in ("I;16", "I;16B", "I;16L", "I;16N", "I"):
        grey = numpy.asarray(image, dtype=numpy.float64)
        grey = numpy.clip(numpy.rint(grey / 257.0), 0, 255).astype(numpy.uint8)
        return numpy.dstack([grey, grey, grey, numpy.full(grey.shape, 255, numpy.uint8)])
    return numpy.asarray(image.convert("RGBA"), dtype=numpy.uint8)


def argb_to_rgba(pixels, width, height):
    """The module's signed 0xAARRGGBB ints as height x width x 4 uint8 RGBA."""
    argb = numpy.fromiter(pixels, numpy.int64, width * height).astype(numpy.uint32).reshape(height, width)
    return numpy.dstack([(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24]).astype(numpy.uint8)


def _visible(rgba):
    """The pixels with the colour of the fully transparent ones zeroed: their colour is not part of the image."""
    out = rgba.astype(numpy.int16)
    out[out[..., 3] == 0] = 0
    return out


def assert_pixels(got, want, tolerance, what):
    assert got.shape == want.shape, f"{what}: {got.shape[1]}x{got.shape[0]}, want {want.shape[1]}x{want.shape[0]}"
    diff = numpy.abs(_visible(got) - _visible(want))
    if diff.size and diff.max() > tolerance:
        y, x, c = numpy.unravel_index(int(diff.argmax()), diff.shape)
        raise AssertionError(f"{what}: pixel ({x}, {y}) is {tuple(got[y, x])}, want {tuple(want[y, x])} "
                             f"(channel {c} off by {diff.max()}, tolerance {tolerance})")


def image_pixels(psd, image):
    """An image's pixels (load_argb_32_pixels of its bounds) as RGBA, checked against load_pixels."""
    raster = psd.RasterImage._cast_to(image).value
    rect = psd.Rectangle(0, 0, raster.width, raster.height)
    rgba = argb_to_rgba(raster.load_argb_32_pixels(rect), raster.width, raster.height)
    colours = raster.load_pixels(rect)
    assert [c.to_argb() & 0xFFFFFFFF for c in colours[:64]] == [
        int.from_bytes(bytes([a, r, g, b]), "big") for r, g, b, a in rgba.reshape(-1, 4)[:64]]
    return rgba


def _layer_pixels(layer, width, height):
    """psd-tools' pixels of a layer placed in a width x height canvas (a layer may be read back trimmed)."""
    canvas = numpy.zeros((height, width, 4), numpy.uint8)
    pil = layer.topil()
    if pil is not None:
        pil = pil.convert("RGBA")
        canvas[layer.top:layer.top + pil.height, layer.left:layer.left + pil.width] = numpy.asarray(pil)
    return canvas


def check_saved_document(path, want, tolerance, what):
    """A saved one-layer document: psd-tools reads the layer's pixels as `want`, Pillow its merged image
    where `want` is opaque."""
    height, width = want.shape[:2]
    read = psd_tools.PSDImage.open(path)
    assert (read.width, read.height) == (width, height), what
    layers = list(read.descendants())
    assert len(layers) == 1, f"{what}: {len(layers)} layers"
    assert_pixels(_layer_pixels(layers[0], width, height), want, tolerance, f"{what}, psd-tools' layer")
    with Image.open(path) as merged:
        assert merged.size == (width, height), what
        rgb = numpy.asarray(merged.convert("RGB"), dtype=numpy.int16)
    opaque = want[..., 3] == 255
    diff = numpy.abs(rgb[opaque] - want[..., :3][opaque].astype(numpy.int16))
    assert not diff.size or diff.max() <= tolerance, f"{what}: Pillow's merged image is off by {diff.max()}"


def check_raster_file(psd, data, tmp_path, tolerance=0, expected=None, name="raster"):
    """The whole chain for a file's bytes; `expected` (height x width x 4 RGBA) in place of Pillow's decoding.
    Returns the image loaded from the path."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import Layer

    with Image.open(io.BytesIO(data)) as pil:
        fmt = FORMATS[pil.format]
        if expected is None:
            pil.seek(0)
            expected = pillow_rgba(pil)
    height, width = expected.shape[:2]
    path = tmp_path / f"{name}.{fmt.lower()}"
    path.write_bytes(data)

    # Identified, and loadable, from a path and from a stream (put back where it was).
    assert psd.Image.get_file_format(str(path)) is psd.FileFormat[fmt]
    assert psd.Image.can_load(str(path)) is True
    stream = io.BytesIO(b"xyz" + data)
    stream.seek(3)
    assert psd.Image.get_file_format(stream) is psd.FileFormat[fmt] and stream.tell() == 3
    assert psd.Image.can_load(stream) is True and stream.tell() == 3

    # Loaded with Pillow's pixels, from both.
    image = psd.Image.load(str(path))
    assert (image.width, image.height) == (width, height)
    assert image.file_format is psd.FileFormat[fmt]
    loaded = image_pixels(psd, image)
    assert_pixels(loaded, expected, tolerance, f"{name} loaded from its path")
    assert (image_pixels(psd, psd.Image.load(stream)) == loaded).all(), f"{name}: the stream loads other pixels"

    # A layer of a new document, and a document of the loaded image; each saved and read back.
    doc = PsdImage(width, height)
    layer = Layer(io.BytesIO(data))
    assert (layer.width, layer.height) == (width, height)
    doc.add_layer(layer)
    saved = tmp_path / f"{name}-layer.psd"
    doc.save(str(saved))
    check_saved_document(saved, loaded, 0, f"{name} as a layer")
    own = PsdImage(psd.RasterImage._cast_to(image).value)
    saved = tmp_path / f"{name}-document.psd"
    own.save(str(saved))
    check_saved_document(saved, loaded, 0, f"{name} as a document")
    return image


def assert_refused(psd, data, text):
    """A damaged file's bytes: the load exception, with `text` in its message, from Image.load and Layer."""
    from brimle.psd.fileformats.psd.layers import Layer

    for load in (psd.Image.load, Layer):
        try:
            load(io.BytesIO(data))
        except RuntimeError as error:
            assert "ImageLoadException" in str(error) and text in str(error), str(error)
        else:
            raise AssertionError(f"{load.__name__} took the bytes")


def over_white(rgba):
    """RGBA bytes flattened on white, as a file without alpha holds them: each colour blended over white by its
    alpha, the alpha made opaque."""
    out = bytearray(rgba)
    for i in range(0, len(out), 4):
        a = out[i + 3]
        for k in range(3):
            out[i + k] = (out[i + k] * a + 255 * (255 - a) + 127) // 255
        out[i + 3] = 255
    return bytes(out)
