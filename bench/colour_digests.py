"""A digest of what every colour operation makes of a table of 8-bit images: raster images loaded from PNG
(noise, ramps, alpha), a made document, and corpus documents of 8 bits (their layers' pixels and the PNG
export). Run it against two builds and compare the outputs line by line: a change meant to keep the 8-bit
results gives the same lines.

    PYTHONPATH=build/stage python3 bench/colour_digests.py > new.txt
    PYTHONPATH=OTHER/stage python3 bench/colour_digests.py > old.txt && diff old.txt new.txt
"""

import hashlib
import io
import os
import sys

import numpy
from PIL import Image

import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage
from brimle.psd.fileformats.psd.layers import Layer
from brimle.psd.imageoptions import PngOptions

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.environ.get("BRIMLE_PSD_CORPUS", os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data",
                                                                            "psd-corpus")))
OPS = [
    ("grayscale", lambda t: t.grayscale()),
    ("brightness 37", lambda t: t.adjust_brightness(37)),
    ("brightness -300", lambda t: t.adjust_brightness(-300)),
    ("brightness 0", lambda t: t.adjust_brightness(0)),
    ("contrast 40", lambda t: t.adjust_contrast(40.0)),
    ("contrast -75", lambda t: t.adjust_contrast(-75.0)),
    ("gamma 2.2", lambda t: t.adjust_gamma(2.2)),
    ("gamma 0.5 1 1.7", lambda t: t.adjust_gamma(0.5, 1.0, 1.7)),
    ("dither threshold 4", lambda t: t.dither(psd.DitheringMethod.THRESHOLD_DITHERING, 4)),
    ("dither fs 1", lambda t: t.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 1)),
    ("dither fs 8", lambda t: t.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 8)),
]


def pictures():
    rng = numpy.random.default_rng(5)
    noise = rng.integers(0, 256, (67, 131, 4), dtype=numpy.uint8)
    y, x = numpy.mgrid[0:64, 0:256]
    ramp = numpy.dstack([x, 255 - x, (x + y) % 256, numpy.full_like(x, 255)]).astype(numpy.uint8)
    soft = noise.copy()
    soft[..., 3] = numpy.linspace(0, 255, soft.shape[0] * soft.shape[1]).reshape(soft.shape[:2]).astype(numpy.uint8)
    return {"noise": noise, "ramp": ramp, "soft": soft}


def png_of(rgba):
    out = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(out, "PNG")
    return out.getvalue()


def digest(values):
    return hashlib.sha1(repr(list(values)).encode() if not isinstance(values, bytes) else values).hexdigest()[:16]


def raster_digest(image):
    raster = psd.RasterImage._cast_to(image).value
    return digest(raster.load_argb_32_pixels(psd.Rectangle(0, 0, raster.width, raster.height)))


def export_digest(doc):
    out = io.BytesIO()
    doc.save(out, PngOptions())
    return digest(numpy.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA")).tobytes())


# ---- documents at depth: colour replacement and dithering ----

def signed(argb):
    return argb - (1 << 32) if argb >= 1 << 31 else argb


DEEP_OPS = [
    ("replace exact", lambda t: t.replace_color(signed(0xFFC86432), 0, signed(0xFF102030))),
    ("replace exact clear", lambda t: t.replace_color(signed(0x80C86432), 0, signed(0x00FFFFFF))),
    ("replace gray exact", lambda t: t.replace_color(signed(0xFFC8C8C8), 0, signed(0xFF102030))),
    ("replace white exact", lambda t: t.replace_color(signed(0xFFFFFFFF), 0, signed(0xFF102030))),
    ("replace near 1", lambda t: t.replace_color(signed(0xFFC86432), 1, signed(0xFF102030))),
    ("replace near 3", lambda t: t.replace_color(signed(0xFF000000), 3, signed(0xFFFFFFFF))),
    ("replace far 90", lambda t: t.replace_color(signed(0xFF808080), 90, signed(0x7F00FF00))),
    ("replace all 255", lambda t: t.replace_color(signed(0x00000000), 255, signed(0xFF0000FF))),
    ("replace non transparent", lambda t: t.replace_non_transparent_colors(signed(0xFF405060))),
    ("dither threshold 1", lambda t: t.dither(psd.DitheringMethod.THRESHOLD_DITHERING, 1)),
    ("dither threshold 8", lambda t: t.dither(psd.DitheringMethod.THRESHOLD_DITHERING, 8)),
    ("dither fs 1", lambda t: t.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 1)),
    ("dither fs 3", lambda t: t.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 3)),
    ("dither fs 8", lambda t: t.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 8)),
    ("dither fs custom", lambda t: t.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 3, psd.ColorPalette(
        [signed(c) for c in (0xFF000000, 0xFFFFFFFF, 0xFFC86432, 0xFF0000FF, 0xFF808080, 0xFFC86432, 0xFF00FF00)]))),
]


def deep_planes(mode, depth, w, h, seed):
    """Colour planes and alpha at the depth: noise, with many pixels at the levels the replacements look for
    exactly and a sample or two off them (16 bits: multiples of 257 and their neighbours; floats: level / 255
    and the floats next to it, NaN, infinities, huge and tiny values)."""
    import deep_documents as dd
    rng = numpy.random.default_rng(seed)
    colours = dd.colours_of(mode)
    full = dd.FULL[depth]
    aims = numpy.array([200, 100, 50, 255, 0, 128, 3, 1], numpy.float64)
    if depth == 32:
        base = rng.uniform(-0.1, 1.2, (h, w, colours + 1)).astype(numpy.float32)
        exact = (aims / 255).astype(numpy.float32)
        picks = numpy.concatenate([exact, numpy.nextafter(exact, numpy.float32(2)), numpy.nextafter(exact, numpy.float32(-1)),
                                   numpy.array([numpy.nan, numpy.inf, -numpy.inf, 1e30, -1e30, -0.0, 1e-40,
                                                200.5 / 255, 199.5 / 255], numpy.float32)])
    else:
        base = rng.integers(0, int(full) + 1, (h, w, colours + 1)).astype(numpy.int64)
        exact = aims * (257 if depth == 16 else 1)
        picks = numpy.concatenate([exact, exact + 1, exact - 1, exact + 128, exact - 128, [0, full]])
        picks = numpy.clip(picks, 0, full)
    chosen = rng.integers(0, len(picks), base.shape)
    snapped = rng.random(base.shape) < 0.7
    planes = numpy.where(snapped, numpy.asarray(picks, base.dtype)[chosen], base)
    whole = rng.random((h, w)) < 0.3  # pixels exactly the first colour, alpha included
    first = numpy.asarray(picks, base.dtype)[[0, 1, 2, 3]]
    planes[whole, :] = first[[0, 1, 2, 0][:colours] + [3]] if colours >= 3 else first[[0, 3]]
    white = (rng.random((h, w)) < 0.1) & ~whole  # and white, opaque: the levels floats hold exactly
    planes[white, :] = full
    planes = planes.astype(dd.NATIVE[depth])
    return planes[..., :colours], planes[..., colours]


def deep_documents_digests():
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    import deep_documents as dd
    w, h = 83, 29
    for mode, depth in [("rgb", 16), ("gray", 16), ("rgb", 32), ("gray", 32), ("rgb", 8), ("cmyk", 16), ("lab", 16)]:
        colour, alpha = deep_planes(mode, depth, w, h, depth + len(mode))
        data = dd.document(w, h, dd.NAMES[mode], depth, [dd.planes_layer("p", 0, 0, colour, alpha)])
        for op, run in DEEP_OPS:
            doc = PsdImage(io.BytesIO(data))
            run(doc.layers[0])
            out = io.BytesIO()
            doc.save(out)
            print(f"deep {mode} {depth} {op}: {digest(out.getvalue())}")
    # Rows wider than the lead a dithered row keeps over the next (the row threads forced to several).
    w, h = 517, 23
    for mode, depth in [("rgb", 16), ("rgb", 32), ("cmyk", 16), ("lab", 32)]:
        colour, alpha = deep_planes(mode, depth, w, h, depth + len(mode))
        data = dd.document(w, h, dd.NAMES[mode], depth, [dd.planes_layer("p", 0, 0, colour, alpha)])
        for op, run in DEEP_OPS:
            if op.startswith("dither fs"):
                doc = PsdImage(io.BytesIO(data))
                run(doc.layers[0])
                out = io.BytesIO()
                doc.save(out)
                print(f"deep {mode} {depth} wide {op}: {digest(out.getvalue())}")


def main():
    deep_documents_digests()
    for name, rgba in pictures().items():
        for op, run in OPS:
            image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png_of(rgba)))).value
            run(image)
            print(f"raster {name} {op}: {raster_digest(image)}")
            made = PsdImage(rgba.shape[1], rgba.shape[0])
            made.add_layer(Layer(io.BytesIO(png_of(rgba))))
            run(made)
            print(f"made {name} {op}: {raster_digest(made.layers[0])} {export_digest(made)}")
    if not os.path.isdir(CORPUS):
        return
    names = sorted(n for n in os.listdir(CORPUS) if n.endswith(".psd"))
    shown = 0
    for n in names:
        doc = PsdImage(os.path.join(CORPUS, n))
        if doc.bits_per_channel != 8 or int(doc.color_mode) != 3 or len(doc.layers) == 0:
            continue
        if doc.width * doc.height > 1 << 20:
            continue
        for op, run in OPS:
            doc = PsdImage(os.path.join(CORPUS, n))
            run(doc)
            layers = " ".join(raster_digest(l) for l in doc.layers if l.width > 0 and l.height > 0)
            print(f"{n} {op}: {digest(layers.encode())} {export_digest(doc)}")
        shown += 1
        if shown == 6:
            break
    sys.stdout.flush()


if __name__ == "__main__":
    main()
