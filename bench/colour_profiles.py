"""A CMYK document shown in RGB through its profile, against Pillow's ImageCms with the same profiles: a
4096 x 4096 CMYK document of noise (8 and 16 bits, without layers, its merged image raw) opened and read
whole as ARGB pixels, which converts every pixel from its ink through the press profile to sRGB; Pillow
applies the transform of the same two profiles (relative colorimetric with black-point compensation) to the
same inks on one thread. Sides alternate, A B A B ..., and the medians are printed with their ratio.

    PYTHONPATH=build/stage python3 bench/colour_profiles.py [--runs N] [--side PX] [--threads 1]

Pillow converts 8-bit samples only: the 16-bit row times the module on 16-bit inks against Pillow on their
8-bit rounding.
"""

import argparse
import io
import os
import statistics
import struct
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--side", type=int, default=4096)
parser.add_argument("--threads", type=int, default=0, help="the module's row threads (0: every core)")
ARGS = parser.parse_args()
if ARGS.threads > 0:
    os.environ["BRIMLE_STANDIN_COMPOSITE_THREADS"] = str(ARGS.threads)

import numpy  # noqa: E402
from PIL import Image, ImageCms  # noqa: E402

import brimle.psd as psd  # noqa: E402
from brimle.psd.fileformats.psd import PsdImage  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PRESS = os.path.join(HERE, "..", "standin", "imaging", "profiles", "FOGRA39L.icc")


def cmyk_document(side, depth, inks):
    """A flat CMYK document whose raw merged image holds `inks` (side x side x 4, stored as the format
    stores ink: full scale for none)."""
    dtype = ">u1" if depth == 8 else ">u2"
    planes = b"".join(numpy.ascontiguousarray(inks[..., k]).astype(dtype).tobytes() for k in range(4))
    head = b"8BPS" + struct.pack(">H6xHIIHH", 1, 4, side, side, depth, 4)
    return head + struct.pack(">I", 0) + struct.pack(">I", 0) + struct.pack(">I", 0) + struct.pack(">H", 0) + planes


def median_time(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    side = ARGS.side
    rng = numpy.random.default_rng(7)
    srgb = ImageCms.createProfile("sRGB")
    press = ImageCms.getOpenProfile(PRESS)
    transform = ImageCms.buildTransform(press, srgb, "CMYK", "RGB", renderingIntent=ImageCms.INTENT_RELATIVE_COLORIMETRIC,
                                        flags=ImageCms.FLAGS["BLACKPOINTCOMPENSATION"])
    for depth in (8, 16):
        top = 255 if depth == 8 else 65535
        inks = rng.integers(0, top + 1, size=(side, side, 4), dtype=numpy.uint32)
        data = cmyk_document(side, depth, inks)
        # Pillow's CMYK is ink (0 none): the stored samples reversed, at 8 bits.
        eight = inks if depth == 8 else (inks * 255 + 32767) // 65535
        pil = Image.fromarray((255 - eight).astype(numpy.uint8), "CMYK")
        rect = psd.Rectangle(0, 0, side, side)

        def module():
            with PsdImage(io.BytesIO(data)) as doc:
                doc.load_argb_32_pixels(rect)

        def pillow():
            ImageCms.applyTransform(pil, transform)

        mine, theirs = [], []
        for _ in range(ARGS.runs):
            mine.append(median_time(module, 1))
            theirs.append(median_time(pillow, 1))
        a, b = statistics.median(mine), statistics.median(theirs)
        print(f"CMYK {depth}-bit {side}x{side} to sRGB: module {a * 1000:.0f} ms, Pillow ImageCms {b * 1000:.0f} ms, "
              f"ratio {a / b:.2f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
