"""Writes examples/sample.psd, the document the example program opens when it is given none: three layers
(a gradient background, a half-opaque red square, a blue circle) made through brimle.psd itself.

    PYTHONPATH=build/stage python3 examples/make_sample.py [OUTPUT]
"""

import os
import sys

import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage

WIDTH, HEIGHT = 96, 64


def argb(value):
    """An 0xAARRGGBB colour as the signed int32 the pixel members take."""
    return value - (1 << 32) if value >= 1 << 31 else value


def layer(doc, name, colour_at):
    added = doc.add_regular_layer()
    added.name = name
    added.save_argb_32_pixels(psd.Rectangle(0, 0, WIDTH, HEIGHT),
                              [argb(colour_at(x, y)) for y in range(HEIGHT) for x in range(WIDTH)])
    return added


output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.psd")
doc = PsdImage(WIDTH, HEIGHT)
layer(doc, "Background", lambda x, y: 0xFF000000 | (x * 255 // WIDTH) << 16 | (y * 255 // HEIGHT) << 8 | 0x60)
layer(doc, "Red square", lambda x, y: 0xFFE02020 if 20 <= x < 52 and 16 <= y < 48 else 0).opacity = 200
layer(doc, "Blue circle", lambda x, y: 0xFF2040E0 if (x - 64) ** 2 + (y - 32) ** 2 < 225 else 0)
doc.save(output)
print(f"wrote {output}")
