"""Geometric operations against Pillow doing the same work on the same pixels, each side measured in the same
run (best of several, the image made anew before each run and not timed): a 4096x4096 RGBA raster image
resized to 2048x2048 with Lanczos against `Image.resize(..., LANCZOS)`, turned by a quarter (rotate_flip 90)
against `Image.transpose(ROTATE_270)`, and a document of 50 layers of 1024x1024 resized to half with Lanczos
against Pillow resizing the 50 layer images one by one.

    PYTHONPATH=build/stage python3 bench/image_geometry.py [--runs N]
"""

import argparse
import io
import os
import sys
import time

import numpy as np
from PIL import Image as PIL

import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage
from brimle.psd.fileformats.psd.layers import Layer


def noise_rgba(size, seed):
    rng = np.random.default_rng(seed)
    rgba = rng.integers(0, 256, (size, size, 4), np.uint8)
    rgba[..., 3] = np.where(rgba[..., 3] > 40, 255, rgba[..., 3])  # mostly opaque, some translucency
    return rgba


def png_of(rgba):
    out = io.BytesIO()
    PIL.fromarray(rgba, "RGBA").save(out, "PNG", compress_level=1)
    return out.getvalue()


def timed(runs, make, work):
    """The shortest of `runs` timings of work(x), each on a fresh x = make() (not timed)."""
    best = float("inf")
    for _ in range(runs):
        x = make()
        start = time.perf_counter()
        work(x)
        best = min(best, time.perf_counter() - start)
    return best


def row(case, ours, theirs):
    print(f"{case:<56} {ours * 1000:9.1f} ms {theirs * 1000:9.1f} ms  {ours / theirs:6.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    big = noise_rgba(4096, 1)
    big_png = png_of(big)
    raster = lambda: psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(big_png))).value  # noqa: E731
    pillow = PIL.fromarray(big, "RGBA")
    print(f"{'case':<56} {'brimle.psd':>12} {'Pillow':>12}  ratio")
    row("resize 4096x4096 to 2048x2048, Lanczos",
        timed(args.runs, raster, lambda im: im.resize(2048, 2048, psd.ResizeType.LANCZOS_RESAMPLE)),
        timed(args.runs, lambda: pillow, lambda im: im.resize((2048, 2048), PIL.LANCZOS)))
    row("rotate_flip 90 of 4096x4096 RGBA",
        timed(args.runs, raster, lambda im: im.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE)),
        timed(args.runs, lambda: pillow, lambda im: im.transpose(PIL.ROTATE_270)))
    del big, pillow

    layers = [noise_rgba(1024, 10 + k) for k in range(50)]
    pngs = [png_of(a) for a in layers]
    pillows = [PIL.fromarray(a, "RGBA") for a in layers]

    def document():
        doc = PsdImage(1024, 1024)
        for data in pngs:
            doc.add_layer(Layer(io.BytesIO(data)))
        return doc

    row("50 layers of 1024x1024 resized to 512x512, Lanczos",
        timed(max(2, args.runs // 2), document, lambda d: d.resize(512, 512, psd.ResizeType.LANCZOS_RESAMPLE)),
        timed(max(2, args.runs // 2), lambda: pillows, lambda ims: [im.resize((512, 512), PIL.LANCZOS) for im in ims]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
