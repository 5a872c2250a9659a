"""How the cost of a composite and of a save grows with the work, each row a ratio within one run.

Compositing: documents of 2048x2048 whose 10, 100, 1,000 and 5,000 layers have the same total area (20.5
megapixels: 10 of 1431x1431 ... 5,000 of 64x64, each at its own place, all of them partly transparent),
composited anew (one layer's opacity changed, then a BMP export into memory) against one pass per layer into
its place (OpenCV: the canvas below the layer times one less its alpha, plus its premultiplied
colour, the layers' arrays made ready before); then the composite of 5,000 layers against that of 10, and the
slowest of the four against the fastest.

Saving after an edit: a document of 20 layers of 4096x4096 (bench/psd_saves.py's) whose layers are decoded
before the timing; the second save after another one-layer edit near the top against the first save, after
the first one-layer edit.

    PYTHONPATH=build/stage /usr/bin/python3 bench/growth.py [--threads N] [--only composite|save] [--runs N]
"""

import argparse
import io
import math
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=0, help="0: every core")
    parser.add_argument("--only", choices=["composite", "save"])
    parser.add_argument("--runs", type=int, default=5)
    return parser.parse_args()


ARGS = parse() if __name__ == "__main__" else None
if ARGS is not None and ARGS.threads > 0:  # read by the module's first parallel call
    os.environ["BRIMLE_STANDIN_COMPOSITE_THREADS"] = str(ARGS.threads)

import cv2  # noqa: E402
import numpy  # noqa: E402

from psd_saves import write_document as write_large_document  # noqa: E402
from psd_writer import Layer, document, merged_raw  # noqa: E402
from timing import best_of  # noqa: E402

import brimle.psd as psd  # noqa: E402

CANVAS = 2048
TOTAL_AREA = 5000 * 64 * 64
COUNTS = (10, 100, 1000, 5000)


def layer_pixels(side, seed):
    """A layer's straight RGBA pixels: gradients, alpha between 64 and 250 (never clear, never opaque)."""
    y, x = numpy.mgrid[0:side, 0:side].astype(numpy.float32) / side
    rgba = numpy.empty((side, side, 4), numpy.uint8)
    rgba[..., 0] = (x * 255 + seed * 37) % 256
    rgba[..., 1] = (y * 255 + seed * 11) % 256
    rgba[..., 2] = ((x + y) * 127 + seed * 5) % 256
    rgba[..., 3] = 64 + ((x * 0.6 + y * 0.4) * 186).astype(numpy.uint8)
    return rgba


def places(count, side):
    """Where each layer's top left corner stands: a fixed walk over the canvas."""
    span = CANVAS - side + 1
    return [(int((k * 0.7548776662 + 0.31) % 1 * span), int((k * 0.5698402910 + 0.17) % 1 * span)) for k in range(count)]


def composite_document(path, count):
    """A 2048x2048 RGB document of `count` layers of one size, `TOTAL_AREA` pixels in all; its layers' pixels
    and places."""
    side = round(math.sqrt(TOTAL_AREA / count))
    patterns = [layer_pixels(side, s) for s in range(4)]
    layers, drawn = [], []
    for k, (top, left) in enumerate(places(count, side)):
        rgba = patterns[k % len(patterns)]
        planes = {-1: rgba[..., 3].tobytes(), 0: rgba[..., 0].tobytes(), 1: rgba[..., 1].tobytes(),
                  2: rgba[..., 2].tobytes()}
        layers.append(Layer(f"layer {k}", top, left, top + side, left + side, planes))
        drawn.append((top, left, rgba))
    with open(path, "wb") as f:
        f.write(document(CANVAS, CANVAS, 3, merged_raw([bytes(CANVAS * CANVAS)] * 3), layers=layers))
    return side, drawn


def one_pass_per_layer(drawn):
    """The floor: each layer blended once into its place on a premultiplied canvas (OpenCV: the canvas below
    the layer scaled by one less its alpha, then its premultiplied colour added), the layers' own arrays made
    ready before."""
    ready = []
    for top, left, rgba in drawn:
        alpha = rgba[..., 3:4].astype(numpy.uint16)
        colour = rgba.copy()
        colour[..., :3] = (rgba[..., :3] * alpha + 127) // 255
        below = numpy.repeat((255 - alpha).astype(numpy.uint8), 4, -1)
        ready.append((top, left, rgba.shape[0], colour, below))
    canvas = numpy.zeros((CANVAS, CANVAS, 4), numpy.uint8)

    def run():
        canvas.fill(0)
        for top, left, side, colour, below in ready:
            place = canvas[top:top + side, left:left + side]
            cv2.multiply(place, below, dst=place, scale=1 / 255)
            cv2.add(place, colour, dst=place)
    return run


def composite_rows(tmp):
    ours_by_count = {}
    for count in COUNTS:
        path = os.path.join(tmp, f"layers-{count}.psd")
        side, drawn = composite_document(path, count)
        doc = psd.fileformats.psd.PsdImage(path)
        bottom = doc.layers[0]
        options = psd.imageoptions.BmpOptions()
        opacities = iter(range(254, 0, -1))

        def ours():
            # Every layer composited anew: an opacity the bottom layer has not had (back at the file's own,
            # the document would export the file's merged image).
            bottom.opacity = next(opacities)
            doc.save(io.BytesIO(), options)
        ours()  # the layers' planes decoded
        floor = one_pass_per_layer(drawn)
        ours_by_count[count] = ours_time = best_of(ARGS.runs, ours)
        floor_time = best_of(ARGS.runs, floor)
        label = f"composite {count:,} layers of {side}x{side} on {CANVAS}x{CANVAS}, ms (vs one pass per layer)"
        print(f"{label:<72} {ours_time * 1e3:>10.1f} {floor_time * 1e3:>10.1f} {ours_time / floor_time:>6.2f}")
        if count == COUNTS[0]:
            # Of the module's time, the export itself: the document as read exports the file's merged image.
            bottom.opacity = 255
            export = best_of(ARGS.runs, lambda: doc.save(io.BytesIO(), options))
            print(f"  of which the BMP export alone (the document as read, no composite) {export * 1e3:.1f} ms")
        del bottom, doc
        os.remove(path)
    first, last = ours_by_count[COUNTS[0]], ours_by_count[COUNTS[-1]]
    label = f"  the composite of {COUNTS[-1]:,} layers, ms (vs that of {COUNTS[0]:,}, the same area)"
    print(f"{label:<72} {last * 1e3:>10.1f} {first * 1e3:>10.1f} {last / first:>6.2f}")
    slowest, fastest = max(ours_by_count.values()), min(ours_by_count.values())
    label = "  the slowest of the four composites, ms (vs the fastest)"
    print(f"{label:<72} {slowest * 1e3:>10.1f} {fastest * 1e3:>10.1f} {slowest / fastest:>6.2f}")


def save_rows(tmp, size=4096, layers=20):
    path, out = os.path.join(tmp, "saves.psd"), os.path.join(tmp, "saved.psd")
    write_large_document(path, size, layers)
    firsts, seconds = [], []
    for _ in range(ARGS.runs):
        doc = psd.fileformats.psd.PsdImage(path)
        for layer in doc.layers:
            layer.load_argb_32_pixels(psd.Rectangle(0, 0, 1, 1))  # the planes decoded
        doc.layers[-3].opacity = 150
        firsts.append(best_of(1, lambda: doc.save(out)))
        doc.layers[-2].opacity = 120
        seconds.append(best_of(1, lambda: doc.save(out)))
        del doc
    first, second = min(firsts), min(seconds)
    label = f"save after a second one-layer edit, {size}x{size} x {layers} layers, ms (vs the first)"
    print(f"{label:<72} {second * 1e3:>10.1f} {first * 1e3:>10.1f} {second / first:>6.2f}")


def main():
    print(f"{'case':<72} {'brimle':>10} {'other':>10} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        if ARGS.only in (None, "composite"):
            composite_rows(tmp)
        if ARGS.only in (None, "save"):
            save_rows(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
