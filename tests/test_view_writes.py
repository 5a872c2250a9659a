"""A small ARGB write after an operation touches only its rows: a pixel, a 1 x 1 rectangle, a scan line and a
band of rows written over a 2048 x 2048 raster image, an 8-bit and a 16-bit document's layer, after a change of
their planes, fault in no whole view of them (the child runs without huge pages, so that a view made whole is
thousands of faults), and what they wrote reads back, from the object, from a second object given the same
calls and from the saved document as psd-tools reads it."""

import pytest

from conftest import SANITIZED, run_child

pytestmark = pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator maps its own pages")

N = 2048

CHILD = r"""
import ctypes, io, os, resource, sys
ctypes.CDLL(None).prctl(41, 1, 0, 0, 0)  # PR_SET_THP_DISABLE: pages of 4 KB
import numpy as np
from PIL import Image
import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage
sys.path.insert(0, TESTS)
import deep_documents as dd

rng = np.random.default_rng(3)
rgb = rng.integers(0, 256, (N, N, 3), np.uint8)

def made():
    if KIND == "raster 8":
        rgba = np.dstack([rgb, np.full((N, N), 255, np.uint8)])
        out = io.BytesIO()
        Image.fromarray(rgba, "RGBA").save(out, "PNG", compress_level=0)
        image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(out.getvalue()))).value
        return image, image
    depth = int(KIND.split()[-1])
    colour = rgb.astype(np.uint16) * (257 if depth == 16 else 1)
    doc = PsdImage(io.BytesIO(dd.document(N, N, "RGB", depth, [dd.planes_layer("picture", 0, 0, colour)])))
    return doc, doc.layers[0]

def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v

line = [signed(0xFF000000 | (x * 97 & 0xFFFFFF)) for x in range(N)]
band = [signed(0xFF102030 + k) for k in range(N * 3)]
WRITES = [
    ("pixel", lambda t: t.set_argb_32_pixel(7, 1500, signed(0xFF405060)), (1500, 7, [0xFF405060])),
    ("1x1", lambda t: t.save_argb_32_pixels(psd.Rectangle(9, 700, 1, 1), [signed(0xFF0A0B0C)]), (700, 9, [0xFF0A0B0C])),
    ("line", lambda t: t.write_argb_32_scan_line(1201, line), (1201, 0, [v & 0xFFFFFFFF for v in line])),
    ("band", lambda t: t.save_argb_32_pixels(psd.Rectangle(0, 90, N, 3), band), (90, 0, [v & 0xFFFFFFFF for v in band])),
]

doc, obj = made()
ref_doc, ref = made()
for d, t in ((doc, obj), (ref_doc, ref)):
    t.adjust_brightness(20)  # the planes changed whole: no view of them made yet
faults = {}
for name, write, _ in WRITES:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    write(obj)
    obj.get_argb_32_pixel(N - 1, 5)
    faults[name] = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
    write(ref)
shown = {}
for name, _, (y, x, want) in WRITES:
    rows = (len(want) + N - 1) // N
    w = len(want) if rows == 1 else N
    got = [v & 0xFFFFFFFF for v in obj.load_argb_32_pixels(psd.Rectangle(x, y, w, rows))]
    shown[name] = [got == want, got == [v & 0xFFFFFFFF for v in ref.load_argb_32_pixels(psd.Rectangle(x, y, w, rows))]]
whole = np.array(list(obj.load_argb_32_pixels(psd.Rectangle(0, 0, N, N))), np.int64)
again = np.array(list(ref.load_argb_32_pixels(psd.Rectangle(0, 0, N, N))), np.int64)
saved = None
if KIND != "raster 8":
    out = os.path.join(FOLDER, "written.psd")
    doc.save(out)
    saved = out
emit([faults, shown, bool((whole == again).all()), saved])
"""


@pytest.mark.parametrize("kind", ["raster 8", "layer 8", "layer 16"])
def test_a_small_write_touches_only_its_rows(kind, tmp_path):
    import os
    tests = os.path.dirname(os.path.abspath(__file__))
    head = f"N = {N}\nKIND = {kind!r}\nTESTS = {tests!r}\nFOLDER = {str(tmp_path)!r}\n"
    child = run_child(head + CHILD)
    assert child.value is not None, child.stderr[-2000:]
    faults, shown, same, saved = child.value
    # A view of 2048 x 2048 ARGB pixels made whole is 4096 faults; a band of 16 rows of it is 32, and the
    # planes' pages written are made already.
    assert max(faults.values()) < 512, faults
    assert all(ok == [True, True] for ok in shown.values()), shown
    assert same, "the object written after its change reads as a second one given the same calls"
    if saved is not None:
        import numpy
        from psd_tools import PSDImage
        layer = PSDImage.open(saved)[0]
        depth = int(kind.split()[-1])
        got = layer.numpy()  # 0..1
        scale = 255.0
        # The pixel and the band as written (colour as 8-bit values, at 16 bits widened by 257).
        assert numpy.allclose(got[1500, 7, :3] * scale, [0x40, 0x50, 0x60], atol=0.01 if depth == 8 else 0.5 / 257)
        assert numpy.allclose(got[90, 0, :3] * scale, [0x10, 0x20, 0x30], atol=0.01 if depth == 8 else 0.5 / 257)
