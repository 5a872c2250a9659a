"""Drawing on a 1024x1024 surface, each side measured in the same run, the binding's calls included: 10,000
filled ellipses of radius 10 (brimle.psd's `fill_ellipse` against Pillow's `ImageDraw.ellipse`) and 1,000
anti-aliased lines 200 pixels long (`draw_line` with `SmoothingMode.ANTI_ALIAS` against `ImageDraw.line`,
whose lines are aliased: Pillow draws no anti-aliased lines), both on RGBA pixels.

    PYTHONPATH=build/stage python3 bench/drawing.py
"""

import math
import sys

from PIL import Image, ImageDraw

from timing import best_of

import brimle.psd as psd

SIDE = 1024


def centres(n, seed):
    """n points spread over the surface (a fixed low-discrepancy walk, the same for both sides)."""
    return [((k * 0.6180339887 + seed) % 1 * (SIDE - 40) + 20, (k * 0.7548776662 + seed) % 1 * (SIDE - 40) + 20)
            for k in range(n)]


def ellipses_ours(doc, points):
    g = psd.Graphics(doc)
    brush = psd.brushes.SolidBrush(psd.Color.red)
    fill = g.fill_ellipse
    def run():
        for x, y in points:
            fill(brush, x - 10, y - 10, 20.0, 20.0)
        doc.get_argb_32_pixel(0, 0)   # the pixels read back: the surface given to the document
    return run


def ellipses_theirs(img, points):
    draw = ImageDraw.Draw(img)
    ellipse = draw.ellipse
    def run():
        for x, y in points:
            ellipse((x - 10, y - 10, x + 10, y + 10), fill=(255, 0, 0, 255))
    return run


def ends(points):
    return [(x, y, x + 200 * math.cos(k), y + 200 * math.sin(k)) for k, (x, y) in enumerate(points)]


def lines_ours(doc, segments):
    g = psd.Graphics(doc)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    pen = psd.Pen(psd.Color.blue, 1.0)
    line = g.draw_line
    def run():
        for x0, y0, x1, y1 in segments:
            line(pen, x0, y0, x1, y1)
        doc.get_argb_32_pixel(0, 0)
    return run


def lines_theirs(img, segments):
    draw = ImageDraw.Draw(img)
    line = draw.line
    def run():
        for x0, y0, x1, y1 in segments:
            line((x0, y0, x1, y1), fill=(0, 0, 255, 255), width=1)
    return run


def main():
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(SIDE, SIDE)
    img = Image.new("RGBA", (SIDE, SIDE))
    points = centres(10000, 0.1)
    segments = ends([(x * 0.8, y * 0.8) for x, y in centres(1000, 0.3)])
    rows = [("10,000 fill_ellipse r=10 on 1024x1024 (vs ImageDraw.ellipse)", ellipses_ours(doc, points),
             ellipses_theirs(img, points)),
            ("1,000 anti-aliased 200-pixel lines (vs ImageDraw.line)", lines_ours(doc, segments),
             lines_theirs(img, segments))]
    print(f"{'case':<64} {'brimle':>10} {'other':>10} {'ratio':>6}")
    for label, ours, theirs in rows:
        a, b = best_of(5, ours), best_of(5, theirs)
        print(f"{label + ', ms':<64} {a * 1e3:>10.1f} {b * 1e3:>10.1f} {a / b:>6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
