"""Geometry whose results are larger than the caches, which is written past them where its rows allow: quarter
turns and flips of 8-bit images against numpy's, on sides whose turned rows start on a line of their own and
sides whose rows do not; and resizes into planes that large, colour and gray, of soft and opaque pixels, against
what the plain scalar loops on one thread give."""

import io

import numpy
import pytest
from PIL import Image

import brimle.psd as psd
from conftest import run_child

# Sources whose turned rows are 2048 wide (on lines of their own) and 2100 wide (not), planes of 4 MB and more.
SIDES = [(2048, 2048), (2100, 2048), (2048, 2100)]
TURNS = {
    "ROTATE_90_FLIP_NONE": lambda a: numpy.rot90(a, -1),
    "ROTATE_270_FLIP_NONE": lambda a: numpy.rot90(a, 1),
    "ROTATE_90_FLIP_X": lambda a: numpy.fliplr(numpy.rot90(a, -1)),
    "ROTATE_90_FLIP_Y": lambda a: numpy.flipud(numpy.rot90(a, -1)),
    "ROTATE_180_FLIP_NONE": lambda a: numpy.rot90(a, 2),
}


def png_of(rgba):
    out = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(out, "PNG", compress_level=1)
    return out.getvalue()


def argb(rgba):
    a = rgba.astype(numpy.int64)
    return a[..., 3] << 24 | a[..., 0] << 16 | a[..., 1] << 8 | a[..., 2]


@pytest.mark.parametrize("side", SIDES, ids=[f"{w}x{h}" for w, h in SIDES])
def test_large_turns_equal_numpys(side):
    w, h = side
    rgba = numpy.random.default_rng(w + h).integers(0, 256, (h, w, 4), dtype=numpy.uint8)
    rgba[..., 3] |= 1  # no fully transparent pixel: every colour is kept as read
    png = png_of(rgba)
    for kind, turn in TURNS.items():
        image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png))).value
        image.rotate_flip(getattr(psd.RotateFlipType, kind))
        want = argb(turn(rgba))
        assert (image.height, image.width) == want.shape, kind
        got = numpy.array(image.load_argb_32_pixels(psd.Rectangle(0, 0, image.width, image.height)),
                          numpy.int64) & 0xFFFFFFFF
        assert numpy.array_equal(got.reshape(want.shape), want), kind


RESIZE_CHILD = r"""
import hashlib, io
import numpy as np
import PIL.Image
import brimle.psd as psd

out = {}
for mode, w, h, to, kind in CASES:
    rng = np.random.default_rng(w * 3 + h)
    if mode == "L":
        pixels = rng.integers(0, 256, (h, w), dtype=np.uint8)
    else:
        pixels = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
        pixels[: h // 2, :, 3] = 255  # opaque rows above, soft and clear ones below
        pixels[h // 2 :, :, 3] &= 0xF0
    data = io.BytesIO()
    PIL.Image.fromarray(pixels, mode).save(data, "PNG", compress_level=1)
    r = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data.getvalue()))).value
    r.resize(*to, getattr(psd.ResizeType, kind))
    px = np.array(r.load_argb_32_pixels(psd.Rectangle(0, 0, r.width, r.height)), np.int64)
    out[f"{mode}-{w}x{h}-{to}-{kind}"] = f"{r.width}x{r.height}:" + hashlib.sha1(px.tobytes()).hexdigest()
emit(out)
"""

# Outputs 2100 and 2048 wide (rows off and on a vector's boundary), across and down, up and down in size.
RESIZES = [("RGBA", 2048, 2048, (2100, 2050), "BILINEAR_RESAMPLE"),
           ("RGBA", 2048, 2048, (2048, 2300), "LANCZOS_RESAMPLE"),
           ("RGBA", 2600, 2400, (2100, 2000), "CATMULL_ROM"),
           ("L", 2048, 2048, (2300, 2100), "BILINEAR_RESAMPLE")]


def test_large_resizes_equal_the_scalar_loops():
    code = f"CASES = {RESIZES!r}\n" + RESIZE_CHILD
    results = []
    for env in ({"BRIMLE_STANDIN_SCALAR_IMAGING": "1", "BRIMLE_STANDIN_COMPOSITE_THREADS": "1"}, {}):
        child = run_child(code, env=env)
        assert child.value is not None, child.stderr[-2000:]
        results.append(child.value)
    want, fast = results
    assert len(want) == len(RESIZES)
    assert fast == want
