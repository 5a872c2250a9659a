"""The vector and threaded paths of the resampler and the rotation give, pixel for pixel, what the plain
scalar loops on one thread give (BRIMLE_STANDIN_SCALAR_IMAGING=1, BRIMLE_STANDIN_COMPOSITE_THREADS=1), on odd
sizes: 1 x 1, 1 x N, N x 1, widths that are no multiple of the vector width, a rotation over several of its
tiles across and down, and pixels of alpha 0, 255 and between."""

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


def results(env):
    code = f"SIZES = {SIZES!r}\nALPHAS = {ALPHAS!r}\nKINDS = {KINDS!r}\n" + CHILD
    child = run_child(code, env=env)
    assert child.value is not None, child.stderr[-2000:]
    return child.value


@pytest.fixture(scope="module")
def scalar():
    return results({"BRIMLE_STANDIN_SCALAR_IMAGING": "1", "BRIMLE_STANDIN_COMPOSITE_THREADS": "1"})


@pytest.mark.parametrize("env", [{}, {"BRIMLE_STANDIN_COMPOSITE_THREADS": "4"}], ids=["vectors", "vectors-4-threads"])
def test_fast_paths_equal_the_scalar_loops(env, scalar):
    fast = results(env)
    assert fast.keys() == scalar.keys()
    differ = [k for k in scalar if fast[k] != scalar[k]]
    assert not differ, f"{len(differ)} of {len(scalar)} differ, first {differ[:5]}"
