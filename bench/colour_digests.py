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


def main():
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
