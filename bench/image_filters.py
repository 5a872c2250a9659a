"""The filters against Pillow on the same pixels, side by side in one run: a Gaussian blur of sigma 3 over a
4096x4096 RGBA image (the module's filter, radius 9, on a loaded PNG against `ImageFilter.GaussianBlur(3)`).

    PYTHONPATH=build/stage python3 bench/image_filters.py [--size N]
"""

import argparse
import os
import sys
import tempfile

import numpy
from PIL import Image, ImageFilter

import brimle.psd as psd
from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions
from timing import best_of


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=4096)
    args = parser.parse_args()
    n = args.size
    rgba = numpy.random.default_rng(1).integers(0, 256, (n, n, 4), dtype=numpy.uint8)
    pil = Image.fromarray(rgba, "RGBA")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "source.png")
        pil.save(path, compress_level=1)
        image = psd.RasterImage._cast_to(psd.Image.load(path)).value
        rect, blur = psd.Rectangle(0, 0, n, n), GaussianBlurFilterOptions(9, 3.0)
        image.filter(rect, blur)  # the pixels made once before timing, as Pillow's are
        ours = best_of(5, lambda: image.filter(rect, blur))
        theirs = best_of(5, lambda: pil.filter(ImageFilter.GaussianBlur(3)))
    print(f"{'case':<64} {'brimle':>10} {'other':>10} {'ratio':>6}")
    label = f"Gaussian blur sigma 3, {n}x{n} RGBA, ms (vs Pillow's GaussianBlur(3))"
    print(f"{label:<64} {ours * 1e3:>10.1f} {theirs * 1e3:>10.1f} {ours / theirs:>6.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
