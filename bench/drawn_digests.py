"""A digest of what 8-bit documents draw where deeper ones draw at their depth: path gradients filled on a made
document in every wrap mode, with blend factors, interpolation colours and focus scales (the pixels a member
reads), and on a corpus document's layer (its save); warped text in four styles and a custom mesh (the saves);
and a smart object placed off the pixel grid in an RGB and a multichannel document (the saves). Run it against
two builds and compare the outputs line by line: a change meant to keep 8-bit drawing as it was gives the same
lines.

    PYTHONPATH=build/stage python3 bench/drawn_digests.py > new.txt
    PYTHONPATH=OTHER/stage python3 bench/drawn_digests.py > old.txt && diff old.txt new.txt
"""

import hashlib
import os
import struct
import sys
import tempfile
from pathlib import Path

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from psd_corpus import CORPUS  # noqa: E402
from test_smart_drawing import placed, smart_objects  # noqa: E402
from test_text_drawn import text_file, text_layer  # noqa: E402
from test_text_warp_styles import own_bounds  # noqa: E402

import brimle.psd as psd  # noqa: E402
import brimle.psd.fileformats.psd as fmt  # noqa: E402
from brimle.psd.brushes import PathGradientBrush  # noqa: E402
from brimle.psd.fileformats.psd import PsdImage  # noqa: E402

W, H = 96, 64


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def pixels(doc):
    argb = doc.load_argb_32_pixels(psd.Rectangle(0, 0, doc.width, doc.height))
    return numpy.fromiter(argb, numpy.int64, doc.width * doc.height).astype("<u4").tobytes()


def path_brush(points, wrap, shape):
    brush = PathGradientBrush([psd.PointF(*q) for q in points], getattr(psd.WrapMode, wrap))
    brush.center_color = psd.Color.from_argb(200, 250, 245, 235)
    brush.surround_colors = [psd.Color.from_argb(255, 230, 20, 90), psd.Color.from_argb(128, 15, 200, 60),
                             psd.Color.from_argb(255, 40, 70, 240)]
    if shape == "factors":
        blend = psd.Blend()
        blend.factors, blend.positions = [0.0, 0.3, 1.0], [0.0, 0.6, 1.0]
        brush.blend = blend
    elif shape == "colours":
        blend = psd.ColorBlend()
        blend.colors, blend.positions = [psd.Color.red, psd.Color.lime, psd.Color.blue], [0.0, 0.5, 1.0]
        brush.interpolation_colors = blend
    elif shape == "focus":
        brush.focus_scales = psd.PointF(0.3, 0.5)
    return brush


def path_gradients(tmp):
    points = [(6.0, 4.0), (88.0, 10.0), (84.0, 58.0), (40.0, 60.0), (10.0, 44.0)]
    for wrap in ["CLAMP", "TILE", "TILE_FLIP_X", "TILE_FLIP_Y", "TILE_FLIP_XY"]:
        for shape in (None, "factors", "colours", "focus"):
            doc = PsdImage(W, H)
            brush = path_brush(points, wrap, shape)
            g = psd.Graphics(doc)
            g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
            g.fill_ellipse(brush, 3.5, 2.2, 80.3, 55.1)
            g.fill_rectangle(brush, 50, 30, 40, 30)
            yield f"path gradient {wrap} {shape}", pixels(doc)
    doc = PsdImage(os.path.join(CORPUS, "2layers.psd"))
    psd.Graphics(doc).fill_rectangle(path_brush([(1.0, 1.0), (60.0, 5.0), (30.0, 50.0)], "CLAMP", None), 0, 0,
                                     doc.width, doc.height)
    doc.save(str(tmp / "gradient.psd"))
    yield "path gradient on 2layers.psd, saved", (tmp / "gradient.psd").read_bytes()


def warped_text(tmp):
    for style, bend in [(b"warpArc", 50.0), (b"warpFlag", -30.0), (b"warpTwist", 40.0), (b"warpBulge", 25.0)]:
        (tmp / "warped.psd").write_bytes(text_file(sizes=(30.0, 20.0), warp=style, bend=bend))
        doc = PsdImage(str(tmp / "warped.psd"))
        text_layer(fmt, doc).update_text("Hello world")
        doc.save(str(tmp / "drawn.psd"))
        yield f"text {style.decode()} {bend:+g}, saved", (tmp / "drawn.psd").read_bytes()
    (tmp / "flat.psd").write_bytes(text_file(sizes=(30.0, 30.0)))
    left, top, right, bottom = own_bounds(text_layer(fmt, PsdImage(str(tmp / "flat.psd"))).warp_settings)
    mesh = [(left + 1.5 * (right - left) * i / 3 + 3 * j, top + 1.25 * (bottom - top) * j / 3) for j in range(4) for i in range(4)]
    (tmp / "mesh.psd").write_bytes(text_file(sizes=(30.0, 30.0), mesh=mesh, bounds=(left, top, right, bottom)))
    doc = PsdImage(str(tmp / "mesh.psd"))
    text_layer(fmt, doc).update_text("Hello world")
    doc.save(str(tmp / "drawn.psd"))
    yield "text custom mesh, saved", (tmp / "drawn.psd").read_bytes()


def smart_objects_drawn(tmp):
    source = placed(tmp, [2.3, 3.6, 29.1, 2.2, 27.4, 28.7, 4.2, 30.1])
    for mode, name in ((3, "RGB"), (7, "multichannel")):
        data = bytearray(source.read_bytes())
        data[24:26] = struct.pack(">H", mode)  # the header's mode: the same channels
        (tmp / "mode.psd").write_bytes(bytes(data))
        doc = PsdImage(str(tmp / "mode.psd"))
        (layer,) = smart_objects(fmt, doc).values()
        layer.update_modified_content()
        doc.save(str(tmp / "drawn.psd"))
        yield f"smart object in {name}, saved", (tmp / "drawn.psd").read_bytes()


def main():
    with tempfile.TemporaryDirectory() as name:
        tmp = Path(name)
        for cases in (path_gradients, warped_text, smart_objects_drawn):
            for label, data in cases(tmp):
                print(f"{label:<44} {digest(data)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
