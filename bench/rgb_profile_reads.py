"""The ARGB read of an 8-bit RGB document, its merged image raw: in sRGB (its samples are its colours, no
transform runs) and in a wide-gamut profile (every pixel through the profile to sRGB). Prints the median of
the runs for each, in milliseconds; run it with PYTHONPATH at each build's staged tree, side by side.

    PYTHONPATH=build/stage python3 bench/rgb_profile_reads.py [--runs N] [--side PX]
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
parser.add_argument("--side", type=int, default=2048)
ARGS = parser.parse_args()

import numpy  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import icc_reference  # noqa: E402
from brimle.psd import Rectangle  # noqa: E402
from brimle.psd.fileformats.psd import PsdImage  # noqa: E402


def rgb_document(side, profile):
    """A flat 8-bit RGB document of noise, its merged image raw, with an ICC profile resource where given."""
    rng = numpy.random.default_rng(1)
    planes = rng.integers(0, 256, (3, side, side), dtype=numpy.uint8).tobytes()
    resources = b""
    if profile:
        pad = len(profile) % 2
        resources = b"8BIM" + struct.pack(">H", 1039) + b"\0\0" + struct.pack(">I", len(profile)) + profile + b"\0" * pad
    head = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, side, side, 8, 3)
    return head + struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources + struct.pack(">I", 0) + \
        struct.pack(">H", 0) + planes


def median_ms(data, runs):
    times = []
    for _ in range(runs):
        doc = PsdImage(io.BytesIO(data))
        start = time.perf_counter()
        doc.load_argb_32_pixels(Rectangle(0, 0, doc.width, doc.height))
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


for name, profile in (("srgb", None), ("wide", icc_reference.wide_rgb_bytes())):
    print(f"{name} {median_ms(rgb_document(ARGS.side, profile), ARGS.runs):.1f}")
