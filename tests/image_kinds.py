"""The four kinds of image the pixel operations act on, made from one RGBA picture, and their pixels and saved
files read back with psd-tools and Pillow:

- "made": a document made in memory holding the picture as its one layer (the operation called on the document);
- "raster": a PNG file loaded with `Image.load`;
- "loaded": a PSD file of that document, opened (the operation called on the document);
- "layer": the one layer of such an opened document (the operation called on the layer).

    kind = make_kind(psd, tmp_path, "loaded", rgba)
    kind.target.grayscale()
    kind.check(expected, tolerance)   # the pixels read, and every save read back, are `expected`
"""

import io

import numpy
import psd_tools
from PIL import Image

KINDS = ["made", "raster", "loaded", "layer"]


def png_bytes(rgba):
    out = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(out, "PNG")
    return out.getvalue()


def rgba_of(pixels, width, height):
    """The module's signed 0xAARRGGBB ints as height x width x 4 uint8 RGBA."""
    argb = numpy.fromiter(pixels, numpy.int64, width * height).astype(numpy.uint32).reshape(height, width)
    return numpy.dstack([(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24]).astype(numpy.uint8)


def argb_of(rgba):
    """Height x width x 4 RGBA as the module's signed ints."""
    v = rgba.astype(numpy.int64)
    packed = (v[..., 3] << 24) | (v[..., 0] << 16) | (v[..., 1] << 8) | v[..., 2]
    return [int(p) - (1 << 32) if p >= 1 << 31 else int(p) for p in packed.reshape(-1)]


def pixels(psd, image):
    raster = psd.RasterImage._cast_to(image).value
    return rgba_of(raster.load_argb_32_pixels(psd.Rectangle(0, 0, raster.width, raster.height)),
                   raster.width, raster.height)


def assert_close(got, want, tolerance, what, mean=None):
    """Every channel within `tolerance`, and the mean difference within `mean` where given."""
    assert got.shape == want.shape, f"{what}: shape {got.shape}, want {want.shape}"
    diff = numpy.abs(got.astype(numpy.int16) - want.astype(numpy.int16))
    if mean is not None:
        assert diff.mean() <= mean, f"{what}: mean difference {diff.mean():.2f} above {mean}"
    if diff.size and diff.max() > tolerance:
        y, x, c = numpy.unravel_index(int(diff.argmax()), diff.shape)
        raise AssertionError(f"{what}: pixel ({x}, {y}) is {tuple(got[y, x])}, want {tuple(want[y, x])} "
                             f"(channel {c} off by {diff.max()}, tolerance {tolerance})")


class Kind:
    def __init__(self, psd, tmp_path, name, rgba):
        from brimle.psd.fileformats.psd import PsdImage
        from brimle.psd.fileformats.psd.layers import Layer

        self.psd, self.tmp_path, self.name = psd, tmp_path, name
        self.height, self.width = rgba.shape[:2]
        data = png_bytes(rgba)
        if name == "raster":
            path = tmp_path / "source.png"
            path.write_bytes(data)
            self.image = psd.RasterImage._cast_to(psd.Image.load(str(path))).value
            self.target = self.image
            return
        made = PsdImage(self.width, self.height)
        made.add_layer(Layer(io.BytesIO(data)))
        if name == "made":
            self.image = self.target = made
            return
        path = tmp_path / "source.psd"
        made.save(str(path))
        self.image = PsdImage(str(path))
        self.target = self.image.layers[0] if name == "layer" else self.image

    def shown(self):
        """The pixels the object reports: the image's own, a document's one layer."""
        if self.name == "raster":
            return pixels(self.psd, self.image)
        return pixels(self.psd, self.image.layers[0])

    def saved(self, suffix=""):
        """The file a save writes, read back: the raster as Pillow reads its PNG export; a document as
        psd-tools reads its layer, psd-tools' composite and Pillow's merged image (opaque pixels only)."""
        if self.name == "raster":
            from brimle.psd.imageoptions import PngOptions
            path = self.tmp_path / f"out{suffix}.png"
            self.image.save(str(path), PngOptions())
            with Image.open(path) as pil:
                return {"Pillow": numpy.asarray(pil.convert("RGBA"))}
        path = self.tmp_path / f"out{suffix}.psd"
        self.image.save(str(path))
        read = psd_tools.PSDImage.open(path)
        layer = list(read.descendants())[0]
        out = {"psd-tools layer": numpy.asarray(layer.topil().convert("RGBA")),
               "psd-tools composite": numpy.asarray(read.composite(force=True).convert("RGBA"))}
        with Image.open(path) as pil:
            out["Pillow merged"] = numpy.asarray(pil.convert("RGBA"))
        return out

    def check(self, want, tolerance=0, mean=None):
        assert_close(self.shown(), want, tolerance, f"{self.name}: pixels read", mean)
        opaque = bool((want[..., 3] == 255).all())
        for what, got in self.saved().items():
            if not opaque and what != "psd-tools layer" and what != "Pillow":
                continue  # a composite shows a partly transparent layer over nothing as its own blend
            assert_close(got, want, tolerance, f"{self.name}: {what} of the saved file", mean)


def make_kind(psd, tmp_path, name, rgba):
    return Kind(psd, tmp_path, name, rgba)


def picture(width=24, height=16, seed=7):
    """An opaque test picture: gradients with noise, and a flat patch of one colour."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    r = (x * 255 // max(1, width - 1)).astype(numpy.int16)
    g = (y * 255 // max(1, height - 1)).astype(numpy.int16)
    b = ((x + y) * 8 % 256).astype(numpy.int16)
    rgb = numpy.dstack([r, g, b]) + rng.integers(-20, 21, (height, width, 3))
    rgb = numpy.clip(rgb, 0, 255).astype(numpy.uint8)
    rgb[2:6, 2:6] = (200, 40, 90)
    return numpy.dstack([rgb, numpy.full((height, width), 255, numpy.uint8)])
