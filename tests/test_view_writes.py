"""A small ARGB write after an operation touches only its rows: a pixel, a 1 x 1 rectangle, a scan line and a
band of rows written over a 2048 x 2048 raster image, an 8-bit and a 16-bit document's layer, after a change of
their planes, fault in no whole view of them (the child runs without huge pages, so that a view made whole is
thousands of faults), and what they wrote reads back, from the object, from a second object given the same
calls and from the saved document as psd-tools reads it; the same writes after an operation on layers of the
corpus."""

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


@pytest.mark.parametrize("name", ["1layer.psd", "32bit5x5.psd"])  # the corpus's deep raster layers: 32 bits
def test_writes_after_an_operation_on_a_corpus_layer(psd, name, tmp_path):
    import os
    from conftest import CORPUS, CORPUS_MISSING
    from brimle.psd.fileformats.psd import PsdImage
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip(CORPUS_MISSING)
    written, again = PsdImage(path), PsdImage(path)
    for doc in (written, again):
        layer = doc.layers[0]
        layer.adjust_brightness(20)
        layer.set_argb_32_pixel(1, 1, 0xFF405060 - (1 << 32))
        layer.save_argb_32_pixels(psd.Rectangle(0, 2, 1, 1), [0xFF0A0B0C - (1 << 32)])
        layer.write_argb_32_scan_line(0, [0xFF102030 - (1 << 32)] * layer.width)
    layer, other = written.layers[0], again.layers[0]
    whole = psd.Rectangle(0, 0, layer.width, layer.height)
    assert list(layer.load_argb_32_pixels(whole)) == list(other.load_argb_32_pixels(whole))
    shown = [layer.get_argb_32_pixel(1, 1) & 0xFFFFFFFF, layer.get_argb_32_pixel(0, 2) & 0xFFFFFFFF,
             layer.get_argb_32_pixel(layer.width - 1, 0) & 0xFFFFFFFF]
    if name.startswith("32bit"):  # the colours through the document's linear profile, within a level
        for got, want in zip(shown, [0xFF405060, 0xFF0A0B0C, 0xFF102030]):
            assert all(abs((got >> s & 0xFF) - (want >> s & 0xFF)) <= 1 for s in (0, 8, 16, 24)), (hex(got), hex(want))
        return
    assert shown == [0xFF405060, 0xFF0A0B0C, 0xFF102030]
    out = tmp_path / "written.psd"
    written.save(str(out))
    from psd_tools import PSDImage
    import numpy
    got = PSDImage.open(str(out))[0].numpy()[..., :3] * 255.0
    assert numpy.allclose(got[1, 1], [0x40, 0x50, 0x60], atol=0.01)
    assert numpy.allclose(got[0, -1], [0x10, 0x20, 0x30], atol=0.01)
