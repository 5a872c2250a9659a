"""A template of 20 text layers filled and saved: each layer given a new text with `update_text` (drawn anew
from its type data, its type tool block written) and the document saved, against the same template with each
layer's pixels written instead (the same save with pixel edits alone), both measured in the same run. And a
box of a million characters laid out and drawn by the text engine (tests/text_layout --box-time, in processor
time), against ten times a box of a tenth of them: a ratio near 1 is line breaking in linear time.

    PYTHONPATH=build/stage python3 bench/text_layers.py
"""

import io
import os
import subprocess
import sys

from timing import best_of

import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage
from brimle.psd.fileformats.psd.layers import TextLayer

LAYERS = 20


def template():
    """A 1200x1600 document of 20 text layers in ArialMT, 24 points, saved and read back as a file's."""
    doc = PsdImage(1200, 1600)
    for k in range(LAYERS):
        layer = doc.add_text_layer(f"Name {k}", psd.Rectangle(40, 40 + 75 * k, 1000, 60))
        layer.text_data.items[0].style.font_name = "ArialMT"
        layer.update_text(f"Placeholder name number {k}", 24.0)
    out = io.BytesIO()
    doc.save(out)
    return out.getvalue()


def text_layers(doc):
    return [TextLayer._cast_to(l).value for l in doc.layers if TextLayer._is_assignable(l)]


def filled(data):
    def run():
        doc = PsdImage(io.BytesIO(data))
        for k, layer in enumerate(text_layers(doc)):
            layer.update_text(f"Customer {k}: Ms Zq Example, 123 High Street")
        doc.save(io.BytesIO())
    return run


def pixel_edits(data):
    def run():
        doc = PsdImage(io.BytesIO(data))
        for layer in text_layers(doc):
            rect = psd.Rectangle(0, 0, layer.width, layer.height)
            pixels = layer.load_argb_32_pixels(rect)
            layer.save_argb_32_pixels(rect, [p ^ 0x00FFFFFF for p in pixels])
        doc.save(io.BytesIO())
    return run


TOOL = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "tests", "text_layout")


def box_layout(characters):
    """The seconds of processor time a box of `characters` takes to lay out and draw, the least of 3."""
    out = subprocess.run([TOOL, "--box-time", "Arial", "14", str(characters), "3"], capture_output=True, text=True, check=True)
    return int(out.stdout) / 1e6


def main():
    data = template()
    a, b = best_of(5, filled(data)), best_of(5, pixel_edits(data))
    print(f"{'case':<64} {'brimle':>10} {'other':>10} {'ratio':>6}")
    label = "20 text layers filled and saved (vs the same save with pixel edits)"
    print(f"{label + ', ms':<64} {a * 1e3:>10.1f} {b * 1e3:>10.1f} {a / b:>6.2f}")
    if os.path.exists(TOOL):
        whole, tenth = box_layout(1_000_000), box_layout(100_000)
        label = "a box of 10^6 characters laid out (vs 10 x one of 10^5)"
        print(f"{label + ', ms':<64} {whole * 1e3:>10.1f} {tenth * 1e4:>10.1f} {whole / (tenth * 10):>6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
