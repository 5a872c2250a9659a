"""The save after a one-layer edit of a document whose merged image is made anew, at a depth and in a mode: 16-
and 32-bit RGB (the merged image composited at depth, over white and narrowed to big-endian samples) and 8-bit
gray (the 8-bit composite's gray over white). The layers are decoded before the timing; each run edits one
layer's opacity and saves. Prints the best save in ms.

    PYTHONPATH=build/stage /usr/bin/python3 bench/merged_saves.py [--depth 8|16|32] [--mode rgb|gray]
        [--size N] [--layers N] [--runs N]
"""

import argparse
import os
import sys
import tempfile

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
sys.path.insert(0, HERE)

from psd_writer import Layer, document, merged_raw  # noqa: E402
from timing import best_of  # noqa: E402

import brimle.psd as psd  # noqa: E402


def plane(depth, size, seed, alpha=False):
    """A plane of big-endian samples: gradients and stripes (rows that pack to runs and literals); as alpha,
    opaque on the left third, partly transparent in the middle and clear on the right."""
    y, x = numpy.mgrid[0:size, 0:size].astype(numpy.float32) / size
    if alpha:
        v = numpy.where(x < 1 / 3, 1.0, numpy.where(x < 2 / 3, 0.25 + 0.5 * y, 0.0))
    else:
        v = (x * (1 + seed % 3) + y * 0.5 + ((x * 64).astype(int) % 2) * 0.2 + seed * 0.13) % 1.0
    if depth == 8:
        return (v * 255).astype(">u1").tobytes()
    if depth == 16:
        return (v * 65535).astype(">u2").tobytes()
    return v.astype(">f4").tobytes()


def write(path, depth, mode, size, layers):
    colours = 3 if mode == "rgb" else 1
    made = []
    for k in range(layers):
        planes = {c: plane(depth, size, 7 * k + c) for c in range(colours)}
        planes[-1] = plane(depth, size, k, alpha=True)
        made.append(Layer(f"layer {k}", 0, 0, size, size, planes, opacity=200))
    merged = merged_raw([plane(depth, size, 99 + c) for c in range(colours)])
    with open(path, "wb") as f:
        f.write(document(size, size, colours, merged, mode=3 if mode == "rgb" else 1, layers=made, depth=depth))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--depth", type=int, choices=(8, 16, 32), default=16)
    parser.add_argument("--mode", choices=("rgb", "gray"), default="rgb")
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--layers", type=int, default=4)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path, out = os.path.join(tmp, "doc.psd"), os.path.join(tmp, "saved.psd")
        write(path, args.depth, args.mode, args.size, args.layers)
        doc = psd.fileformats.psd.PsdImage(path)
        for layer in doc.layers:
            layer.load_argb_32_pixels(psd.Rectangle(0, 0, 1, 1))  # the planes decoded
        opacities = iter(range(250, 0, -1))

        def save():
            doc.layers[-1].opacity = next(opacities)
            doc.save(out)
        save()
        best = best_of(args.runs, save)
    print(f"save after a one-layer edit, {args.depth}-bit {args.mode} {args.size}x{args.size} x {args.layers} layers, "
          f"ms {best * 1e3:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
