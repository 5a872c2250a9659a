"""A loaded layer's pixels into Python, each side measured in the same run, on one 3508 x 4960 layer (made
anew with brimle.psd and saved) and on the corpus: load_argb_32_pixels of the whole layer against psd-tools'
layer.numpy() of it; the extra memory that call peaks at (in an interpreter of its own), as a multiple of
the layer's 4 bytes a pixel; reading it row by row against reading it whole (per row); building an
array.array('i') and a numpy array (numpy.fromiter) from the result against the same from a list of the
same ints; and every pixel layer of every corpus document into numpy against psd-tools doing the same.

    PYTHONPATH=build/stage python3 bench/layer_pixels.py
"""

import array
import os
import random
import subprocess
import sys
import tempfile

from psd_files import corpus_files, quiet_other_readers
from timing import best_of

import brimle.psd as psd

W, H = 3508, 4960


def make_document(path):
    """One layer over the canvas: a horizontal red ramp, a vertical green ramp, noisy blue, opaque."""
    doc = psd.fileformats.psd.PsdImage(W, H)
    layer = doc.add_regular_layer()
    rnd = random.Random(5)
    red = bytes(x * 255 // W for x in range(W))
    low_bits = bytes(b & 0x3F for b in range(256))
    row = bytearray(4 * W)
    row[2::4], row[3::4] = red, b"\xff" * W
    for y in range(H):
        row[0::4] = rnd.randbytes(W).translate(low_bits)
        row[1::4] = bytes([y * 255 // H]) * W
        layer.write_argb_32_scan_line(y, array.array("i", row))
    doc.save(path)


def whole(layer):
    return layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))


def resident():
    """The process's resident size now and at its peak since the peak was last reset, in bytes."""
    with open("/proc/self/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024


def peak_extra(path):
    """The most memory whole() adds while it runs, in bytes (run here, in an interpreter of its own)."""
    layer = psd.fileformats.psd.PsdImage(path).layers[0]
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from the resident size now
    before, _ = resident()
    pixels = whole(layer)
    assert len(pixels) == W * H
    return resident()[1] - before


def all_layers_ours(files, np):
    fmt = psd.fileformats.psd
    for path in files:
        stack = list(fmt.PsdImage(path).layers)
        while stack:
            layer = stack.pop()
            if fmt.layers.LayerGroup._is_assignable(layer):
                stack.extend(fmt.layers.LayerGroup._cast_to(layer).value.layers)
            elif layer.width * layer.height:
                np.fromiter(whole(layer), np.int32, layer.width * layer.height).reshape(layer.height, layer.width)


def all_layers_theirs(files, PSDImage):
    for path in files:
        for layer in PSDImage.open(path).descendants():
            if not layer.is_group() and layer.width * layer.height:
                layer.numpy()


def row(label, ours, theirs, unit="ms", scale=1e3):
    print(f"{label:<52} {ours * scale:>10.1f} {theirs * scale:>10.1f} {ours / theirs:>6.2f}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--peak":
        print(peak_extra(sys.argv[2]))
        return 0
    try:
        import numpy as np
        from psd_tools import PSDImage
    except ImportError:
        print("psd-tools and numpy are needed (python3-psd-tools, python3-numpy)")
        return 0
    quiet_other_readers()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "layer.psd")
        make_document(path)
        layer = psd.fileformats.psd.PsdImage(path).layers[0]
        theirs_layer = list(PSDImage.open(path))[0]
        print(f"{'case':<52} {'brimle':>10} {'other':>10} {'ratio':>6}")
        row(f"load_argb_32_pixels {W}x{H}, ms (vs psd-tools numpy)", best_of(3, lambda: whole(layer)),
            best_of(3, theirs_layer.numpy))
        peaks = [int(subprocess.run([sys.executable, __file__, "--peak", path], capture_output=True, text=True,
                                    check=True).stdout) for _ in range(3)]
        row("  its peak extra memory, MB (vs 4 bytes a pixel)", min(peaks), W * H * 4, scale=1e-6)

        def by_rows():
            for y in range(H):
                layer.read_argb_32_scan_line(y)
        row("  row by row, us a row (vs the whole, a row)", best_of(3, by_rows) / H, best_of(3, lambda: whole(layer)) / H,
            scale=1e6)
        pixels = whole(layer)
        ints = list(pixels)
        # array.array takes a list by a path of its own; any other iterable, an iterator over the same list
        # too, goes item by item.
        row("  array.array('i', result), ms (vs from a list)", best_of(3, lambda: array.array("i", pixels)),
            best_of(3, lambda: array.array("i", ints)))
        row("  array.array('i', result), ms (vs from iter(list))", best_of(3, lambda: array.array("i", pixels)),
            best_of(3, lambda: array.array("i", iter(ints))))
        row("  numpy.fromiter(result), ms (vs from a list)", best_of(3, lambda: np.fromiter(pixels, np.int32, W * H)),
            best_of(3, lambda: np.fromiter(ints, np.int32, W * H)))
    files = corpus_files()
    row("every corpus layer into numpy, ms (vs psd-tools)", best_of(3, lambda: all_layers_ours(files, np)),
        best_of(3, lambda: all_layers_theirs(files, PSDImage)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
