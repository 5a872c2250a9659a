"""The merged image a save makes anew after an edit: composited in bands of rows on several threads, it is
the same, pixel for pixel, whatever the number of threads and wherever the bands fall (layers starting and
ending inside a band and off the canvas, odd heights, one row, one column), and the same as the row-by-row
composite a raster export of the edited document gives; the independent reader reads it so. A saved edit
holds no copy of the canvas or of the layers' pixels beyond the changed layer's channels."""

import os
import struct

import pytest
from PIL import Image

from conftest import SANITIZED, run_child

psd_tools = pytest.importorskip("psd_tools")


def packbits(row):
    """Run lengths of a row: repeats of up to 128 bytes, literal runs for the rest."""
    out, i = bytearray(), 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i > 1:
            out += bytes([257 - (j - i), row[i]])
            i = j
            continue
        j = i
        while j < len(row) and j - i < 128 and (j + 1 >= len(row) or row[j + 1] != row[j]):
            j += 1
        j = max(j, i + 1)
        out += bytes([j - i - 1]) + row[i:j]
        i = j
    return bytes(out)


def rle_channel(rows):
    packed = [packbits(r) for r in rows]
    return struct.pack(">H", 1) + b"".join(struct.pack(">H", len(p)) for p in packed) + b"".join(packed)


def document(width, height, layers, channels=3):
    """An 8-bit RGB document of run-length layers. `layers`: (top, left, bottom, right, opacity, pixel), where
    pixel(x, y) gives the (r, g, b, a) at a column and row of the layer; the merged image is white."""
    records, data = b"", b""
    for k, (top, left, bottom, right, opacity, pixel) in enumerate(layers):
        w, h = right - left, bottom - top
        grid = [[pixel(x, y) for x in range(w)] for y in range(h)]
        chans = [rle_channel([bytes(p[c] for p in row) for row in grid]) for c in (3, 0, 1, 2)]
        records += struct.pack(">iiiiH", top, left, bottom, right, 4)
        records += b"".join(struct.pack(">hI", cid, len(ch)) for cid, ch in zip((-1, 0, 1, 2), chans))
        name = b"layer %d" % k
        pascal = bytes([len(name)]) + name + bytes(-(len(name) + 1) % 4)
        extra = struct.pack(">II", 0, 0) + pascal
        records += b"8BIMnorm" + bytes([opacity, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
        data += b"".join(chans)
    info = struct.pack(">h", len(layers)) + records + data
    info += bytes(-len(info) % 4)
    section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    merged = rle_channel([b"\xff" * width] * (height * channels))
    head = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, height, width, 8, 3)
    return head + struct.pack(">II", 0, 0) + struct.pack(">I", len(section)) + section + merged


def noise(seed):
    """Pixels of colour and alpha that vary from pixel to pixel, with runs of transparency and of opacity."""
    def pixel(x, y):
        v = (x * 7919 + y * 104729 + seed * 31) % 251
        a = 0 if (x // 5 + y + seed) % 4 == 0 else 255 if (x + y // 3) % 3 == 0 else v
        return (v, (v * 3 + seed) % 256, (v * 5 + x) % 256, a)
    return pixel


def opaque(x, y):
    return ((x * 13) % 256, (y * 17) % 256, (x * y) % 256, 255)


# Canvases and layers whose rectangles start and end inside the bands and off the canvas on every side.
CASES = {
    "odd height, layers across band edges and off the canvas": (45, 37, [
        (0, 0, 37, 45, 255, opaque), (3, -7, 20, 30, 200, noise(1)), (-5, 10, 11, 60, 128, noise(2)),
        (17, 2, 44, 43, 255, noise(3)), (36, -3, 37, 50, 90, noise(4)), (-10, -10, 50, 60, 255, noise(5))]),
    "one row": (50, 1, [(0, 0, 1, 50, 255, noise(6)), (-3, 20, 4, 70, 170, noise(7)), (0, -9, 1, 12, 255, opaque)]),
    "one column": (1, 29, [(0, 0, 29, 1, 255, opaque), (5, -2, 23, 3, 77, noise(8)), (-4, 0, 2, 1, 255, noise(9))]),
    "transparent backdrop, no opaque layer": (33, 19, [(2, 2, 17, 30, 255, noise(10)), (-1, 8, 12, 40, 201, noise(11))]),
}

# In a child: the document opened, its layers edited (blend modes, opacity, a new name: the merged image is
# composited anew), saved as a document and exported as PNG; the blend modes and opacities are set here,
# the same for every child.
EDIT = r'''
import brimle.psd as psd
BlendMode = psd.fileformats.core.blending.BlendMode
doc = psd.fileformats.psd.PsdImage(SOURCE)
modes = [BlendMode.NORMAL, BlendMode.MULTIPLY, BlendMode.NORMAL, BlendMode.SCREEN, BlendMode.NORMAL, BlendMode.NORMAL]
for layer, mode in zip(doc.layers, modes):
    layer.blend_mode_key = mode
doc.layers[-1].name = "edited"
doc.layers[0].opacity = 250
doc.save(OUT)
doc.save(OUT + ".png", psd.imageoptions.PngOptions())
emit(True)
'''


def saved_with_threads(source, out, threads):
    code = EDIT.replace("SOURCE", repr(str(source))).replace("OUT", repr(str(out)))
    child = run_child(code, env={"BRIMLE_STANDIN_COMPOSITE_THREADS": str(threads)} if threads else {})
    assert child.returncode == 0 and child.value, child.stderr[-2000:]
    return out.read_bytes()


@pytest.mark.parametrize("case", sorted(CASES))
def test_the_merged_image_of_an_edit_is_the_same_on_any_number_of_threads(tmp_path, case):
    width, height, layers = CASES[case]
    source = tmp_path / "source.psd"
    source.write_bytes(document(width, height, layers))
    # One thread, then bands of a few rows taken by 3 and by 8 threads, and the count left to the save.
    saved = {threads: saved_with_threads(source, tmp_path / f"saved{threads}.psd", threads) for threads in (1, 3, 8, 0)}
    assert len(set(saved.values())) == 1
    # The independent reader finds the merged image the row-by-row composite of the export gives (stored
    # over white where it is not opaque), and the layers' channels as the source holds them.
    theirs = psd_tools.PSDImage.open(str(tmp_path / "saved1.psd"))
    planes = theirs._record.image_data.get_data(theirs._record.header)  # a channel's bytes each
    with Image.open(tmp_path / "saved1.psd.png") as image:
        rgba = image.convert("RGBA").tobytes()
    over_white = [(c * a + 255 * (255 - a) + 127) // 255 for p in range(width * height)
                  for c, a in ((rgba[p * 4 + k], rgba[p * 4 + 3]) for k in range(3))]
    assert [planes[k][p] for p in range(width * height) for k in range(3)] == over_white
    source_channels = psd_tools.PSDImage.open(str(source))._record.layer_and_mask_information.layer_info.channel_image_data
    saved_channels = theirs._record.layer_and_mask_information.layer_info.channel_image_data
    assert [[bytes(c.data) for c in layer] for layer in saved_channels] == \
        [[bytes(c.data) for c in layer] for layer in source_channels]


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("opacity", [255, 200, 1])
def test_normal_layers_over_an_opaque_backdrop_blend_every_pixel(psd, tmp_path, opacity, channels):
    # Rows wide enough to be blended many pixels at once, with a tail that is not, over an opaque backdrop
    # and over one that is not opaque yet: each pixel is the source over the backdrop in exact arithmetic.
    # A document whose merged image has no transparency channel (3 channels) keeps its picture opaque: the
    # same pixels over white.
    width, height = 71, 6
    backdrop = lambda x, y: ((x * 29) % 256, (y * 71 + x) % 256, (x * 3) % 256, 255 if y < 4 else 150)  # noqa: E731
    source = noise(12)
    path = tmp_path / "source.psd"
    path.write_bytes(document(width, height, [(0, 0, height, width, 255, backdrop), (0, 0, height, width, opacity, source)],
                              channels))
    doc = psd.fileformats.psd.PsdImage(str(path))
    doc.add_regular_layer()  # an empty layer on top: the document composited anew
    doc.save(str(tmp_path / "out.png"), psd.imageoptions.PngOptions())
    with Image.open(tmp_path / "out.png") as image:
        got = list(image.convert("RGBA").getdata())
    for y in range(height):
        for x in range(width):
            *cb, ab = backdrop(x, y)
            *cs, a = source(x, y)
            ab, a = ab / 255, a / 255 * opacity / 255
            ao = a + ab * (1 - a)
            want = [(a * s / 255 + (1 - a) * ab * b / 255) / ao * 255 for b, s in zip(cb, cs)] + [ao * 255]
            near = 1
            if channels == 3:
                want, near = [c * ao + 255 * (1 - ao) for c in want[:3]] + [255], 1.5
            pixel = got[y * width + x]
            # Within one of the exact value: the coverage is rounded to 8 bits before it blends (and the
            # blended colour once more over white).
            assert all(abs(g - w) <= near for g, w in zip(pixel, want)), (x, y, pixel, want)


def test_a_save_whose_merged_image_cannot_be_made_keeps_the_file_it_would_replace(psd, tmp_path):
    # The rest of the file is written while the merged image is composited: a layer row that cannot be read
    # fails the save, and the target keeps what it held, nothing else left beside it.
    data = document(20, 4, [(0, 0, 4, 20, 255, lambda x, y: (7, 7, 7, 255))])
    source = tmp_path / "source.psd"
    source.write_bytes(data.replace(b"\xed\x07", b"\xe0\x07", 1))  # a run of 33 in a row of 20
    doc = psd.fileformats.psd.PsdImage(str(source))
    doc.layers[0].opacity = 254  # the merged image composited anew
    out = tmp_path / "out"
    out.mkdir()
    target = out / "target.psd"
    target.write_bytes(b"good")
    with pytest.raises(RuntimeError, match=r"ImageSaveException\): Image saving failed: layer 0 .*run-length"):
        doc.save(str(target))
    assert target.read_bytes() == b"good" and os.listdir(out) == ["target.psd"]


# In a child: the peak memory a saved edit adds to what the opened document holds (the opacity change
# recomposites the merged image; the pixel edit also encodes the changed layer's channels anew).
MEASURE = r'''
import brimle.psd as psd
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
doc = psd.fileformats.psd.PsdImage(SOURCE)
layer = doc.layers[-1]
if EDIT == "pixels":
    row = [(0xFF000000 | x % 256 << 8) - (1 << 32) for x in range(layer.width)]
    for y in range(layer.height):
        layer.write_argb_32_scan_line(y, row)
else:
    layer.opacity = 199
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
before = status("VmRSS")
doc.save(OUT)
emit(status("VmHWM") - before)
'''


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps freed memory for itself")
@pytest.mark.parametrize("edit, changed", [("opacity", 0), ("pixels", 1)])
def test_a_saved_edit_adds_at_most_the_changed_layers_channels_and_the_file(tmp_path, edit, changed):
    # A canvas of 2000 x 2000 (16 MB as RGBA) of three layers of a few kilobytes in the file.
    side = 2000
    stripes = lambda x, y: (x // 64 * 37 % 256, x // 32 * 11 % 256, 90, 255 if x < side // 2 else 0)  # noqa: E731
    source, out = tmp_path / "source.psd", tmp_path / "out.psd"
    source.write_bytes(document(side, side, [(0, 0, side, side, 200, stripes)] * 3))
    code = MEASURE.replace("SOURCE", repr(str(source))).replace("OUT", repr(str(out)))
    child = run_child(code.replace("EDIT", repr(edit)))
    assert child.returncode == 0, child.stderr[-2000:]
    # The changed layer's channels decoded (four of the canvas's size), and the file's bytes as they are
    # made; no copy of the canvas, of the merged image or of the layer's pixels.
    canvas = side * side * 4
    assert child.value <= changed * canvas + 1.5 * os.path.getsize(out) + 4 * 2**20, (child.value, canvas)
