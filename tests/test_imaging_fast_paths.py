"""The vector and threaded paths of the resampler, the rotation, an anti-aliased line's whole columns and the
rows of what a drawing lays over a soft surface give,
pixel for pixel, what the plain scalar loops on one thread give (BRIMLE_STANDIN_SCALAR_IMAGING=1,
BRIMLE_STANDIN_COMPOSITE_THREADS=1), on odd sizes: 1 x 1, 1 x N, N x 1, widths that are no multiple of the
vector width, a rotation over several of its tiles across and down, a drawing surface whose rows lie further
apart than its width, and pixels of alpha 0, 255 and between; the same for the rows over byte planes (an
8-bit CMYK layer's planes, an 8-bit layer's mask), and for the float sums over a 16-bit layer's planes of
soft alpha."""

import os

import pytest

pytest.importorskip("numpy")
pytest.importorskip("PIL.Image")

from conftest import run_child

SIZES = [(1, 1), (1, 9), (9, 1), (13, 7), (37, 5), (67, 33), (300, 2), (530, 41)]  # the last: several tiles both ways
ALPHAS = ["opaque", "clear", "mixed"]
KINDS = ["BILINEAR_RESAMPLE", "LANCZOS_RESAMPLE", "CATMULL_ROM", "SIN_C", "BELL", "ADAPTIVE_RESAMPLE"]

CHILD = r"""
import hashlib, io, sys
import numpy as np
import PIL.Image
import brimle.psd as psd

def image(w, h, alpha, seed):
    rgba = np.random.default_rng(seed).integers(0, 256, (h, w, 4), dtype=np.uint8)
    if alpha == "opaque": rgba[..., 3] = 255
    if alpha == "clear": rgba[..., 3] = 0
    out = io.BytesIO()
    PIL.Image.fromarray(rgba, "RGBA").save(out, "PNG")
    return out.getvalue()

def digest(raster):
    w, h = raster.width, raster.height
    px = np.fromiter(raster.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), np.int32, w * h)
    return f"{w}x{h}:" + hashlib.sha1(px.tobytes()).hexdigest()

out = {}
for (w, h) in SIZES:
    for alpha in ALPHAS:
        data = image(w, h, alpha, w * 131 + h)
        def fresh():
            return psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value
        for kind in KINDS:
            for to in [(max(1, w // 2), max(1, h // 3)), (w * 2 + 1, h + 3), (w, max(1, h // 2)), (w + 5, h)]:
                r = fresh()
                r.resize(*to, getattr(psd.ResizeType, kind))
                out[f"{w}x{h}-{alpha}-{kind}-{to}"] = digest(r)
        for degrees, expand in [(15.0, True), (-33.0, False), (90.5, True)]:
            r = fresh()
            r.rotate(degrees, expand, psd.Color.from_argb(200, 10, 200, 30))
            out[f"{w}x{h}-{alpha}-rotate-{degrees}-{expand}"] = digest(r)
emit(out)
"""


# The byte-plane rows of the same kernels: an 8-bit CMYK document's layer (kept as u8 planes, opaque; resized
# by the filters without negative weights, which those planes take through the 8-bit sums) and an 8-bit RGB
# layer's user mask, a 16-bit RGB layer of soft alpha (its colour premultiplied in the float sums) and an
# opaque 32-bit RGB layer (its colour alone), resized (to half and to two thirds too: the blocks across whose
# windows start two apart, and those that reach past a vector) and rotated, read back raw with psd-tools.
PLANE_SIZES = [(1, 1), (9, 1), (13, 7), (67, 33), (96, 9), (530, 41)]
PLANE_KINDS = {"cmyk": ["BILINEAR_RESAMPLE", "BELL", "CUBIC_B_SPLINE"], "mask": KINDS,
               "soft16": ["BILINEAR_RESAMPLE", "CATMULL_ROM", "BELL", "LANCZOS_RESAMPLE"],
               "opaque32": ["LANCZOS_RESAMPLE", "CUBIC_CONVOLUTION"]}

PLANES_CHILD = r"""
import hashlib, os, sys, tempfile
import numpy as np
sys.path.insert(0, TESTS)
import deep_documents as dd
import psd_writer
import psd_tools
import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage

def digest(doc, path):
    doc.save(path)
    image = psd_tools.PSDImage.open(path)
    h = hashlib.sha1()
    for layer in image:
        for cid, samples in sorted(dd.layer_samples(image, layer).items()):
            h.update(f"{cid}:{samples.shape}".encode()), h.update(samples.tobytes())
    return h.hexdigest()

out = {}
with tempfile.TemporaryDirectory() as folder:
    saved = os.path.join(folder, "out.psd")
    for (w, h) in SIZES:
        rng = np.random.default_rng(w * 7 + h)
        colour = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
        mask = rng.integers(0, 256, (h, w), dtype=np.uint8)
        docs = {"cmyk": dd.document(w, h, "CMYK", 8, [dd.planes_layer("p", 0, 0, colour)]),
                "mask": dd.document(w, h, "RGB", 8, [dd.DeepLayer(
                    "m", 0, 0, {0: colour[..., 0], 1: colour[..., 1], 2: colour[..., 2], -1: colour[..., 3], -2: mask},
                    mask=psd_writer.user_mask(0, 0, h, w, 0))]),
                "soft16": dd.document(w, h, "RGB", 16, [dd.DeepLayer(
                    "s", 0, 0, dict(zip([0, 1, 2, -1], rng.integers(0, 65536, (4, h, w)))))]),
                "opaque32": dd.document(w, h, "RGB", 32, [dd.planes_layer(
                    "f", 0, 0, rng.uniform(-0.25, 1.25, (h, w, 3)).astype(np.float32))])}
        for name, data in docs.items():
            source = os.path.join(folder, name + ".psd")
            with open(source, "wb") as f:
                f.write(data)
            for kind in KINDS[name]:
                for to in [(max(1, w // 2), max(1, h // 3)), (max(1, w // 2), max(1, h // 2)), (max(1, w * 2 // 3), h),
                           (w * 2 + 1, h + 3)]:
                    doc = PsdImage(source)
                    doc.resize(*to, getattr(psd.ResizeType, kind))
                    out[f"{name}-{w}x{h}-{kind}-{to}"] = digest(doc, saved)
            for degrees, expand in [(15.0, True), (-33.0, False), (90.5, True)]:
                doc = PsdImage(source)
                doc.rotate(degrees, expand, psd.Color.transparent)
                out[f"{name}-{w}x{h}-rotate-{degrees}-{expand}"] = digest(doc, saved)
emit(out)
"""



def results(pictures, env):
    """What the child of `pictures` ("pixels": raster images, "planes": byte planes) gives under `env`."""
    if pictures == "pixels":
        code = f"SIZES = {SIZES!r}\nALPHAS = {ALPHAS!r}\nKINDS = {KINDS!r}\n" + CHILD
    else:
        tests = os.path.dirname(os.path.abspath(__file__))
        code = f"SIZES = {PLANE_SIZES!r}\nKINDS = {PLANE_KINDS!r}\nTESTS = {tests!r}\n" + PLANES_CHILD
    child = run_child(code, env=env)
    assert child.value is not None, child.stderr[-2000:]
    return child.value


@pytest.fixture(scope="module")
def scalar():
    """The scalar loops' results of each child, made once."""
    made = {}

    def of(pictures):
        if pictures not in made:
            made[pictures] = results(pictures, {"BRIMLE_STANDIN_SCALAR_IMAGING": "1",
                                                "BRIMLE_STANDIN_COMPOSITE_THREADS": "1"})
        return made[pictures]
    return of


@pytest.mark.parametrize("pictures", ["pixels", "planes"])
@pytest.mark.parametrize("env", [{}, {"BRIMLE_STANDIN_COMPOSITE_THREADS": "4"}], ids=["vectors", "vectors-4-threads"])
def test_fast_paths_equal_the_scalar_loops(env, pictures, scalar):
    want = scalar(pictures)
    fast = results(pictures, env)
    assert fast.keys() == want.keys()
    differ = [k for k in want if fast[k] != want[k]]
    assert not differ, f"{len(differ)} of {len(want)} differ, first {differ[:5]}"

# Lines over pixels of every alpha: steep and shallow, along each axis and the diagonals, ends between pixel
# centres, lines leaving the surface on each side, short and long, pens of one to under three pixels (the
# vectors' widths) and three, opaque and not.
LINE_SIZES = [(1, 1), (1, 9), (9, 1), (13, 7), (37, 5), (67, 33), (256, 21), (300, 2)]

LINES_CHILD = r"""
import hashlib, io, math
import numpy as np
import PIL.Image
import brimle.psd as psd

out = {}
for (w, h) in SIZES:
    rgba = np.random.default_rng(w * 7 + h).integers(0, 256, (h, w, 4), dtype=np.uint8)
    rgba[: h // 3, :, 3] = 255
    rgba[h // 3 : 2 * h // 3, :, 3] = 0
    data = io.BytesIO()
    PIL.Image.fromarray(rgba, "RGBA").save(data, "PNG")
    for width in [1.0, 1.5, 2.0, 2.9, 3.0]:
        for alpha in [255, 100]:
            img = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data.getvalue()))).value
            g = psd.Graphics(img)
            g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
            pen = psd.Pen(psd.Color.from_argb(alpha, 250, 40, 120), width)
            for k in range(48):
                turn = k * 0.41 if k % 6 else k * math.pi / 24        # every sixth along an axis or a diagonal
                length = [0.4, 2.7, 11.3, 3.0 * (w + h)][k % 4]
                x0, y0 = (k * 0.618 % 1.2 - 0.1) * w + 0.37 * k % 1, (k * 0.755 % 1.2 - 0.1) * h + 0.21 * k % 1
                g.draw_line(pen, x0, y0, x0 + length * math.cos(turn), y0 + length * math.sin(turn))
            px = np.fromiter(img.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), np.int32, w * h)
            out[f"{w}x{h}-{width}-{alpha}"] = hashlib.sha1(px.tobytes()).hexdigest()
emit(out)
"""


def line_results(env):
    child = run_child(f"SIZES = {LINE_SIZES!r}\n" + LINES_CHILD, env=env)
    assert child.value is not None, child.stderr[-2000:]
    return child.value


def test_a_lines_vector_columns_equal_the_scalar_loop():
    scalar = line_results({"BRIMLE_STANDIN_SCALAR_IMAGING": "1", "BRIMLE_STANDIN_COMPOSITE_THREADS": "1"})
    fast = line_results({})
    assert fast.keys() == scalar.keys()
    differ = [k for k in scalar if fast[k] != scalar[k]]
    assert not differ, f"{len(differ)} of {len(scalar)} differ, first {differ[:5]}"


# Outlines drawn apart and laid over a soft surface's rows: polygons and curves of one colour and of a
# gradient, opaque and soft, through a clip and not, over pixels of every alpha, on widths no multiple of the
# vector width.
SHAPES_CHILD = r"""
import hashlib, io
import numpy as np
import PIL.Image
import brimle.psd as psd

out = {}
for (w, h) in [(13, 7), (37, 21), (67, 33)]:
    rgba = np.random.default_rng(w + h).integers(0, 256, (h, w, 4), dtype=np.uint8)
    rgba[: h // 3, :, 3] = 255
    rgba[h // 3 : 2 * h // 3, :, 3] = 0
    data = io.BytesIO()
    PIL.Image.fromarray(rgba, "RGBA").save(data, "PNG")
    for clipped in [False, True]:
        for alpha in [255, 90]:
            img = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data.getvalue()))).value
            g = psd.Graphics(img)
            g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
            if clipped:
                g.clip = psd.Region(psd.Rectangle(w // 5, 1, w // 2, h - 2))
            solid = psd.brushes.SolidBrush(psd.Color.from_argb(alpha, 30, 140, 200))
            ramp = psd.brushes.LinearGradientBrush(psd.PointF(0, 0), psd.PointF(w, h), psd.Color.from_argb(alpha, 250, 0, 0),
                                                  psd.Color.from_argb(255, 0, 0, 250))
            for k in range(12):
                x, y = (k * 0.618 % 1) * w, (k * 0.755 % 1) * h
                pts = [psd.PointF(x, y), psd.PointF(x + w / 3 + 0.3, y + 1.7), psd.PointF(x + 2.2, y + h / 2 + 0.4)]
                g.fill_polygon(solid if k % 2 else ramp, pts)
                g.draw_bezier(psd.Pen(psd.Color.from_argb(alpha, 200, 40, 30), 1.5 + k % 3), x, y, x + w / 2, y - h / 3,
                              x + 3, y + h, x + w / 3, y + h / 4)
            px = np.fromiter(img.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), np.int32, w * h)
            out[f"{w}x{h}-{clipped}-{alpha}"] = hashlib.sha1(px.tobytes()).hexdigest()
emit(out)
"""


def test_the_rows_laid_over_a_soft_surface_equal_the_plain_loop():
    results = {}
    for side, env in [("scalar", {"BRIMLE_STANDIN_SCALAR_IMAGING": "1"}), ("vectors", {})]:
        child = run_child(SHAPES_CHILD, env=env)
        assert child.value is not None, child.stderr[-2000:]
        results[side] = child.value
    differ = [k for k in results["scalar"] if results["vectors"][k] != results["scalar"][k]]
    assert not differ, f"{len(differ)} of {len(results['scalar'])} differ, first {differ[:5]}"
