"""A digest of the bytes every save makes of a table of documents: each corpus document, and made documents of
8, 16 and 32 bits (RGB and gray, rows of runs, ramps and noise), saved unchanged, after a layer's opacity is
changed (the merged image composited anew), after a layer's pixels are written (its channels packed anew) and
after a resize (everything packed anew). Run it against two builds and compare the outputs line by line: a
change meant to keep every save's bytes gives the same lines.

    PYTHONPATH=build/stage python3 bench/save_digests.py > new.txt
    PYTHONPATH=OTHER/stage python3 bench/save_digests.py > old.txt && diff old.txt new.txt
"""

import hashlib
import os
import sys
import tempfile

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from psd_saves import write_document as striped_document  # noqa: E402
from psd_writer import Layer, document, merged_raw  # noqa: E402

import brimle.psd as psd  # noqa: E402

CORPUS = os.path.join(HERE, "..", "..", "shared", "data", "psd-corpus")


def samples(depth, width, height, seed):
    """A plane's big-endian bytes at `depth`: bands of flat runs, a ramp and noise, so that rows pack to runs
    and literals of every length."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    v = numpy.where(y % 3 == 0, (x // (1 + seed % 5 + y % 7)) % 2 * 0.8,
                    numpy.where(y % 3 == 1, x / width, rng.random((height, width))))
    v = numpy.where((x > width // 3) & (x < width // 2), 1.0, v)
    if depth == 8:
        return (v * 255).astype(">u1").tobytes()
    if depth == 16:
        return (v * 65535).astype(">u2").tobytes()
    return v.astype(">f4").tobytes()


def made_document(path, depth, mode, width=301, height=67):
    colours = 3 if mode == 3 else 1
    planes = lambda s: [samples(depth, width, height, s + k) for k in range(colours)]  # noqa: E731
    layers = []
    for k, (top, left, bottom, right) in enumerate([(0, 0, height, width), (5, 7, 60, 290), (20, 100, 50, 200)]):
        w, h = right - left, bottom - top
        ps = {c: samples(depth, w, h, 10 * k + c) for c in range(colours)}
        ps[-1] = samples(depth, w, h, 10 * k + 9)
        layers.append(Layer(f"layer {k}", top, left, bottom, right, ps))
    with open(path, "wb") as f:
        f.write(document(width, height, colours, merged_raw(planes(1)), mode=mode, layers=layers, depth=depth))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:24]


def edits(doc):
    """(name, edit) pairs: each edit is made on a fresh load."""
    def opacity(d):
        d.layers[-1].opacity = 77

    def pixels(d):
        layer = d.layers[-1]
        w, h = layer.width, layer.height
        argb = [(0xFF << 24 | (x * 5 % 256) << 16 | (y * 3 % 256) << 8 | ((x // 9) % 2) * 255) - (1 << 32)
                for y in range(h) for x in range(w)]
        layer.save_argb_32_pixels(psd.Rectangle(0, 0, w, h), argb)

    def resize(d):
        d.resize(max(1, d.width * 3 // 4), max(1, d.height * 3 // 4))
    return [("unchanged", None), ("opacity", opacity), ("pixels", pixels), ("resize", resize)]


def run(path, name, out):
    for kind, edit in edits(None):
        try:
            doc = psd.fileformats.psd.PsdImage(path)
            if edit is not None:
                if kind != "resize" and not len(doc.layers):
                    continue
                edit(doc)
            doc.save(out)
            result = digest(out)
        except Exception as e:  # noqa: BLE001 - a failure is a result to compare too
            result = f"{type(e).__name__}: {str(e)[-100:]}"
        print(f"{name} {kind} {result}", flush=True)


def saves_after_edits(path, name, out):
    """Saves after one edit and after each further edit of one layer (the canvas beneath kept between them)."""
    doc = psd.fileformats.psd.PsdImage(path)
    for k, (index, opacity) in enumerate([(-3, 150), (-2, 120), (-2, 90), (1, 60), (-1, 30)]):
        doc.layers[index].opacity = opacity
        doc.save(out)
        print(f"{name} edit {k} {digest(out)}", flush=True)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.psd")
        path = os.path.join(tmp, "striped.psd")
        striped_document(path, 515, 6)
        saves_after_edits(path, "striped 515 x 6", out)
        for depth in (8, 16, 32):
            for mode, label in ((3, "rgb"), (1, "gray")):
                path = os.path.join(tmp, f"made-{depth}-{label}.psd")
                made_document(path, depth, mode)
                run(path, f"made {depth} {label}", out)
        for root, _, files in sorted(os.walk(CORPUS)):
            for f in sorted(files):
                if f.endswith((".psd", ".psb")):
                    path = os.path.join(root, f)
                    run(path, os.path.relpath(path, CORPUS), out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
