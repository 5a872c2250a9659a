"""Compositing a document anew, each side measured in the same run: a document of every blend mode (layers of
gradients and alpha ramps, some at a fill opacity, with vector masks, layer masks and clipped layers), gradient
fill layers of each kind under vector masks, and a group that passes through and one that does not, written
here with the project's fixture writer (and again with shadows, glows, bevels and satin on a third of the
layers and curves, levels and hue/saturation layers on top, which psd-tools' composite leaves out, and that
document converted to 16 bits against itself at 8); brimle.psd saving it after a new layer is added on top (which makes
its merged image anew) against psd-tools' `composite(force=True)` of the same file. Then documents of many
small layers (10 to 5,000 of the same total area over a canvas of twice the size, each layer a square of
alpha ramps in its own place), saved after a new layer is added on top, against one pass per layer into its
place (numpy's straight "over" of each layer onto its rectangle of a float canvas).

    PYTHONPATH=build/stage python3 bench/psd_composite.py [--size N] [--many N,...]
"""

import argparse
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from psd_files import psd_tools_reader  # noqa: E402
from psd_writer import Layer, descriptor_block, document, merged_raw, rgb_color, tagged, user_mask  # noqa: E402
from timing import best_of  # noqa: E402

import brimle.psd as psd  # noqa: E402

MODES = [b"norm", b"diss", b"dark", b"mul ", b"idiv", b"lbrn", b"dkCl", b"lite", b"scrn", b"div ", b"lddg", b"lgCl",
         b"over", b"sLit", b"hLit", b"vLit", b"lLit", b"pLit", b"hMix", b"diff", b"smud", b"fsub", b"fdiv", b"hue ",
         b"sat ", b"colr", b"lum "]
GRADIENTS = [(b"Lnr ", b"scrn"), (b"Rdl ", b"mul "), (b"Angl", b"over"), (b"Rflc", b"sLit"), (b"Dmnd", b"norm")]


def gradient_fill(kind, angle):
    """A gradient fill block: three colour stops and two transparency stops, at an angle."""
    stops = [("Objc", b"Clrt", [(b"Clr ", rgb_color(*rgb)), (b"Type", ("enum", b"Clry", b"UsrS")),
                                (b"Lctn", ("long", location)), (b"Mdpn", ("long", 50))])
             for location, rgb in ((0, (255, 40, 0)), (2048, (20, 200, 90)), (4096, (0, 60, 255)))]
    clear = [("Objc", b"TrnS", [(b"Opct", ("UntF", b"#Prc", opacity)), (b"Lctn", ("long", location)),
                                (b"Mdpn", ("long", 50))]) for location, opacity in ((0, 100.0), (4096, 40.0))]
    grad = ("Objc", b"Grdn", [(b"Nm  ", ("TEXT", "Custom")), (b"GrdF", ("enum", b"GrdF", b"CstS")),
                              (b"Intr", ("doub", 4096.0)), (b"Clrs", ("VlLs", stops)), (b"Trns", ("VlLs", clear))])
    return tagged(b"GdFl", descriptor_block(b"null", [(b"Grad", grad), (b"Type", ("enum", b"GrdT", kind)),
                                                      (b"Angl", ("UntF", b"#Ang", angle)),
                                                      (b"Scl ", ("UntF", b"#Prc", 100.0))]))


def vector_mask(ellipses):
    """A vector mask of ellipses ((cx, cy, rx, ry, operation), in fractions of the canvas) of four knots each."""
    fixed = lambda v: struct.pack(">i", int(round(v * (1 << 24))))  # noqa: E731
    point = lambda x, y: fixed(y) + fixed(x)  # noqa: E731
    records = struct.pack(">H24x", 6) + struct.pack(">HH22x", 8, 0)
    k = 0.5523
    for cx, cy, rx, ry, op in ellipses:
        records += struct.pack(">HHhHII10x", 0, 4, op, 1, 0, 0)
        for (ax, ay), (px, py), (lx, ly) in (((cx, cy - ry), (cx - k * rx, cy - ry), (cx + k * rx, cy - ry)),
                                             ((cx + rx, cy), (cx + rx, cy - k * ry), (cx + rx, cy + k * ry)),
                                             ((cx, cy + ry), (cx + k * rx, cy + ry), (cx - k * rx, cy + ry)),
                                             ((cx - rx, cy), (cx - rx, cy + k * ry), (cx - rx, cy - k * ry))):
            records += struct.pack(">H", 2) + point(px, py) + point(ax, ay) + point(lx, ly)
    return tagged(b"vmsk", struct.pack(">II", 3, 0) + records)


def _section(kind, key=b"norm"):
    return tagged(b"lsct", struct.pack(">I", kind) + b"8BIM" + key)


def styled(layers, size):
    """The layers with effects on every third (drop shadow, outer glow, bevel, satin, inner shadow) and three
    adjustment layers on top (curves, hue/saturation, levels), the levels clipped to the curves."""
    from test_psd_adjustment_models import curves, hue_saturation, levels
    from test_psd_effect_models import bevel, effects_block, glow, satin, shadow
    fx = effects_block(shadow(distance=8.0, size=10.0), glow(size=8.0), bevel(size=6.0, technique=b"SfBL"),
                       satin(distance=6.0, size=8.0), shadow(b"IrSh", angle=60.0, distance=4.0, size=6.0))
    for k, layer in enumerate(layers):
        if k % 3 == 1 and layer.planes:
            layer.blocks += fx
    out = list(layers)
    empty = {c: b"" for c in (-1, 0, 1, 2)}
    for key, data, clipping in ((b"curv", curves((0, [(0, 0), (80, 120), (200, 190), (255, 255)])), 0),
                                (b"levl", levels((10, 240, 0, 255, 1.3)), 1), (b"hue2", hue_saturation(40, 20, 0), 0)):
        out.append(Layer("adjustment", 0, 0, 0, 0, empty, blocks=tagged(key, data), clipping=clipping))
    return out


def write_document(path, size, effects=False):
    import numpy as np
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
    background = {-1: bytes([255]) * size * size, 0: (x * 255).astype(np.uint8).tobytes(),
                  1: (y * 255).astype(np.uint8).tobytes(), 2: ((1 - x) * 200 + 30).astype(np.uint8).tobytes()}
    layers = [Layer("background", 0, 0, size, size, background)]
    side = size * 3 // 5
    ly, lx = np.mgrid[0:side, 0:side].astype(np.float32) / side
    for i, key in enumerate(MODES):
        top, left = (i * 37) % (size - side), (i * 71) % (size - side)
        planes = {-1: np.clip(1.4 - lx - ly * 0.5, 0, 1).__mul__(255).astype(np.uint8).tobytes(),
                  0: ((lx * 3 + i * 0.1) % 1 * 255).astype(np.uint8).tobytes(),
                  1: ((ly * 2 + i * 0.2) % 1 * 255).astype(np.uint8).tobytes(),
                  2: (((lx + ly) * 1.5 + i * 0.3) % 1 * 255).astype(np.uint8).tobytes()}
        blocks, mask = b"", b""
        if i % 4 == 1:
            blocks += tagged(b"iOpa", bytes([170, 0, 0, 0]))
        if i % 2 == 0:
            cx, cy = (left + side / 2) / size, (top + side / 2) / size
            blocks += vector_mask([(cx, cy, side / size * 0.45, side / size * 0.4, 1),
                                   (cx, cy, side / size * 0.15, side / size * 0.15, 2)])
        if i % 3 == 2:
            planes[-2] = (np.abs(ly - 0.5) * 2 * 255).astype(np.uint8).tobytes()
            mask = user_mask(top, left, top + side, left + side)
        layers.append(Layer(f"{key.decode().strip()} {i}", top, left, top + side, left + side, planes, opacity=210,
                            blocks=blocks, blend=key, clipping=int(i % 5 == 4), mask=mask))
    for i, (kind, key) in enumerate(GRADIENTS):  # no pixels of their own: drawn from their settings
        cx, cy = 0.2 + 0.15 * i, 0.3 + 0.1 * i
        layers.append(Layer(f"gradient {i}", 0, 0, size, size, {}, opacity=180, blend=key,
                            blocks=gradient_fill(kind, 30.0 * i) + vector_mask([(cx, cy, 0.25, 0.2, 1)])))
    for key, modes in ((b"pass", (b"mul ", b"scrn", b"lum ")), (b"norm", (b"over", b"diff"))):
        inside = [Layer(f"in {m.decode().strip()}", size // 4, size // 4, size // 4 + side, size // 4 + side,
                        {-1: bytes([200]) * side * side, 0: bytes([90]) * side * side, 1: (lx * 255).astype(np.uint8).tobytes(),
                         2: (ly * 255).astype(np.uint8).tobytes()}, blend=m) for m in modes]
        layers += [Layer("</Layer group>", 0, 0, 0, 0, {}, blocks=_section(3)), *inside,
                   Layer("group", 0, 0, 0, 0, {}, opacity=200, blocks=_section(1, key))]
    if effects:
        layers = styled(layers, size)
    with open(path, "wb") as f:
        f.write(document(size, size, 3, merged_raw([bytes(size * size)] * 3), layers=layers))


def many_layers(size, count, seed=3):
    """`count` square layers covering 5,000 squares of 64x64 together at random places on a `size` canvas:
    (top, left, side, rgba planes as a side x side x 4 uint8 array)."""
    import numpy as np
    rng = np.random.default_rng(seed)
    side = max(1, int(round(64 * (5000 / count) ** 0.5)))
    side = min(side, size)
    ly, lx = np.mgrid[0:side, 0:side].astype(np.float32) / side
    out = []
    for k in range(count):
        top, left = int(rng.integers(0, size - side + 1)), int(rng.integers(0, size - side + 1))
        rgba = np.empty((side, side, 4), np.uint8)
        rgba[..., 0] = (lx * 255 + k) % 256
        rgba[..., 1] = (ly * 255 + 3 * k) % 256
        rgba[..., 2] = (k * 37) % 256
        rgba[..., 3] = np.clip(1.3 - lx * 0.6 - ly * 0.5, 0, 1) * 255
        out.append((top, left, side, rgba))
    return out


def write_many(path, size, layers):
    background = {-1: bytes([255]) * size * size, 0: bytes([200]) * size * size, 1: bytes([180]) * size * size,
                  2: bytes([160]) * size * size}
    records = [Layer("background", 0, 0, size, size, background)]
    for k, (top, left, side, rgba) in enumerate(layers):
        planes = {-1: rgba[..., 3].tobytes(), 0: rgba[..., 0].tobytes(), 1: rgba[..., 1].tobytes(), 2: rgba[..., 2].tobytes()}
        records.append(Layer(f"layer {k}", top, left, top + side, left + side, planes))
    with open(path, "wb") as f:
        f.write(document(size, size, 3, merged_raw([bytes(size * size)] * 3), layers=records))


def placed_one_at_a_time(size, layers):
    """One pass per layer into its place: each layer's straight "over" onto its rectangle of the canvas."""
    import numpy as np
    canvas = np.empty((size, size, 3), np.float32)
    canvas[...] = (200, 180, 160)
    for top, left, side, rgba in layers:
        a = rgba[..., 3:4] * np.float32(1 / 255)
        place = canvas[top:top + side, left:left + side]
        place += (rgba[..., :3] - place) * a
    return canvas


def many_rows(size, counts):
    for count in counts:
        layers = many_layers(size, count)
        with tempfile.TemporaryDirectory() as tmp:
            path, out = os.path.join(tmp, "many.psd"), os.path.join(tmp, "out.psd")
            write_many(path, size, layers)
            doc = psd.fileformats.psd.PsdImage(path)
            doc.add_regular_layer()
            ours = best_of(3, lambda: doc.save(out))
            theirs = best_of(3, lambda: placed_one_at_a_time(size, layers))
            label = f"composite {size}x{size}, {count} layers of {layers[0][2]}x{layers[0][2]}, ms (vs one pass each)"
            print(f"{label:<64} {ours * 1e3:>10.1f} {theirs * 1e3:>10.1f} {ours / theirs:>6.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--many", default="10,100,1000,5000", help="the layer counts of the many-layer rows ('' none)")
    args = parser.parse_args()
    PSDImage = psd_tools_reader()
    if PSDImage is None:
        return 0
    print(f"{'case':<64} {'brimle':>10} {'other':>10} {'ratio':>6}")
    for effects in (False, True):
        with tempfile.TemporaryDirectory() as tmp:
            path, out = os.path.join(tmp, "doc.psd"), os.path.join(tmp, "out.psd")
            write_document(path, args.size, effects)
            doc = psd.fileformats.psd.PsdImage(path)
            doc.add_regular_layer()  # an empty layer on top: the merged image is made anew
            ours = best_of(3, lambda: doc.save(out))
            theirs_doc = PSDImage.open(path)
            theirs = best_of(2, lambda: theirs_doc.composite(force=True))
            layers = len(MODES) + len(GRADIENTS) + 5 + (3 if effects else 0)
            what = "of every mode, a third with effects, adjustments" if effects else "of every mode"
            label = f"composite {args.size}x{args.size}, {layers} layers {what}, ms (vs psd-tools' force)"
            print(f"{label:<64} {ours * 1e3:>10.1f} {theirs * 1e3:>10.1f} {ours / theirs:>6.3f}")
            if effects:  # the same document converted to 16 bits, against itself at 8
                deep_path = os.path.join(tmp, "deep.psd")
                deep = psd.fileformats.psd.PsdImage(path)
                options = psd.imageoptions.PsdOptions()
                options.channel_bits_count = 16
                deep.convert(options)
                deep.save(deep_path)
                deep = psd.fileformats.psd.PsdImage(deep_path)
                deep.add_regular_layer()
                deep_time = best_of(3, lambda: deep.save(out))
                label = "the same at 16 bits, ms (vs 8 bits)"
                print(f"{label:<64} {deep_time * 1e3:>10.1f} {ours * 1e3:>10.1f} {deep_time / ours:>6.3f}")
    many_rows(args.size * 2, [int(c) for c in args.many.split(",") if c])
    return 0


if __name__ == "__main__":
    sys.exit(main())
