"""What a save costs after one edit, against the floor of the work it stands for, each row a ratio within one run.

Many small layers: a 2048x2048 document of 5,000 layers of 64x64 (and of 20,000 of 32x32, the same 20.5
megapixels, growth.py's), exported as BMP into memory after one layer's opacity changed, against one saturating
add of each layer's premultiplied pixels into its place (OpenCV's `add` on the canvas region, the layers' arrays
made ready before); the same edit saved as PSD into memory (for 5,000 layers also against the same bytes written
by Python alone into a fresh BytesIO, 4 MiB a write, and saved to a file path); then the BMP export of a document just opened with
one layer's opacity changed (its layers decoded and composited anew) against the same floor, and the 20,000
layers' composite anew against the 5,000's.

A save after a one-layer edit: a document of 20 layers of 4096x4096 at opacity 200 (bench/psd_saves.py's),
its layers decoded before, the top layer's pixels rewritten before each save, saved to a file, against its floor:
the same save of a second such document whose bottom layer's opacity changes at every save, so that the whole
composite of the 20 layers is made, the channels compressed and the file written (the saves in turn). Every run's ratio is
printed, and the largest.

With `--other BUILD`, the rows are measured in turn in processes of this build and of BUILD (its stage/: the
build before, say), `--rounds` times each, and each row's ratios are given for both: their median and the worst.

    PYTHONPATH=build/stage /usr/bin/python3 bench/edit_saves.py [--only layers|save] [--runs N]
    /usr/bin/python3 bench/edit_saves.py --other /work/base/build [--rounds 3] [--only save] [--runs N]
"""

import argparse
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The environment as given, for the sides' processes: the package sets variables that name its own build's
# runtime when it is imported.
GIVEN = dict(os.environ)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
if "--other" in sys.argv:  # the sides run in processes of their own; this one imports this build's
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "build", "stage"))

import cv2  # noqa: E402
import numpy  # noqa: E402

from growth import CANVAS, composite_document  # noqa: E402
from psd_saves import write_document as write_large_document  # noqa: E402
from timing import best_of  # noqa: E402

import brimle.psd as psd  # noqa: E402


def many_document(path, count):
    """growth.py's 2048x2048 document of `count` layers of one side, TOTAL_AREA pixels in all; the side and each
    layer's place and premultiplied pixels."""
    side, drawn = composite_document(path, count)
    ready = []
    for top, left, rgba in drawn:
        colour = rgba.copy()
        colour[..., :3] = (rgba[..., :3].astype(numpy.uint16) * rgba[..., 3:4] + 127) // 255
        ready.append((top, left, side, colour))
    return side, ready


def saturating_adds(drawn):
    """The floor: one saturating add of each layer's premultiplied pixels into its place."""
    canvas = numpy.zeros((CANVAS, CANVAS, 4), numpy.uint8)

    def run():
        canvas.fill(0)
        for top, left, side, colour in drawn:
            place = canvas[top:top + side, left:left + side]
            cv2.add(place, colour, dst=place)
    return run


def row(label, ours, floor):
    print(f"{label:<78} {ours * 1e3:>10.1f} {floor * 1e3:>10.1f} {ours / floor:>6.2f}")


def layers_rows(tmp, runs):
    anew = {}
    bmp = psd.imageoptions.BmpOptions()
    for count in (5000, 20000):
        path = os.path.join(tmp, f"layers-{count}.psd")
        side, drawn = many_document(path, count)
        floor = best_of(runs, saturating_adds(drawn))
        doc = psd.fileformats.psd.PsdImage(path)
        layer = doc.layers[count // 2]
        opacities = iter(range(254, 0, -1))

        def edited(options=None):
            layer.opacity = next(opacities)
            doc.save(io.BytesIO(), options) if options is not None else doc.save(io.BytesIO())
        edited(bmp)  # the layers' planes decoded
        edited()
        what = f"{count:,} layers of {side}x{side}"
        exported = best_of(runs, lambda: edited(bmp))
        row(f"BMP export after one layer's opacity, {what}, ms (vs one add a layer)", exported, floor)
        into_memory = best_of(runs, edited)
        row(f"  PSD save into memory after one opacity, {count:,} layers, ms (vs one add a layer)", into_memory, floor)
        if count == 5000:
            # The same bytes written by Python alone into a fresh BytesIO, 4 MiB a write (made and freed in
            # the time, as the save's is), and the save to a file path.
            probe = io.BytesIO()
            layer.opacity = next(opacities)
            doc.save(probe)
            data = memoryview(probe.getvalue())
            del probe

            def python_writes():
                out = io.BytesIO()
                for at in range(0, len(data), 4 << 20):
                    out.write(data[at:at + (4 << 20)])
            row("  PSD save into memory, ms (vs Python writing it to a BytesIO, 4 MiB a call)", into_memory,
                best_of(runs, python_writes))
            saved = os.path.join(tmp, "saved-layers.psd")

            def to_path():
                layer.opacity = next(opacities)
                doc.save(saved)
            to_path()
            row("  PSD save to a file path after one layer's opacity, ms (vs one add a layer)", best_of(runs, to_path), floor)
            os.remove(saved)

        def fresh():
            fresh_doc = psd.fileformats.psd.PsdImage(path)
            fresh_doc.layers[count // 2].opacity = 100
            start = time.perf_counter()
            fresh_doc.save(io.BytesIO(), bmp)
            return time.perf_counter() - start
        anew[count] = min(fresh() for _ in range(runs))
        row("  BMP export composited anew (a document just opened), ms (vs one add a layer)", anew[count], floor)
        os.remove(path)
    row("  20,000 layers composited anew, ms (vs 5,000, the same area)", anew[20000], anew[5000])


def save_rows(tmp, runs, size=4096, layers=20):
    path, out = os.path.join(tmp, "saves.psd"), os.path.join(tmp, "saved.psd")
    write_large_document(path, size, layers)
    docs = []
    for _ in range(2):  # one for the edit, one for its floor (each keeps a canvas of its own)
        doc = psd.fileformats.psd.PsdImage(path)
        for layer in doc.layers:
            layer.load_argb_32_pixels(psd.Rectangle(0, 0, 1, 1))  # the planes decoded
        docs.append(doc)
    shade = iter(range(1 << 20))

    def save(doc, whole):
        value = next(shade)
        line = numpy.full(size, (0xFF << 24) | ((value % 200) << 8), numpy.uint32).view(numpy.int32).tolist()
        top = doc.layers[-1]
        for y in range(size):
            top.write_argb_32_scan_line(y, line)
        if whole:  # the bottom layer changed too, at every save: every layer composited again
            bottom = doc.layers[0]
            bottom.opacity = 399 - bottom.opacity  # 200 and 199 in turn
        start = time.perf_counter()
        doc.save(out)
        return time.perf_counter() - start
    save(docs[0], False), save(docs[1], True)  # the first saves
    ratios = []
    for _ in range(runs):
        mine, whole = save(docs[0], False), save(docs[1], True)
        ratios.append(mine / whole)
        row(f"save after the top layer's pixels, {size}x{size} x {layers} layers, ms (vs its floor)", mine, whole)
    print(f"  the largest of the {runs} ratios {max(ratios):.2f}")


def beside(args):
    """The rows of this build and of `args.other`, each side in a process of its own, in turn."""
    root = os.path.dirname(HERE)
    sides = {"this": os.path.join(root, "build", "stage"), "other": os.path.join(args.other, "stage")}
    command = [sys.executable, os.path.abspath(__file__), "--runs", str(args.runs)] + (["--only", args.only] if args.only else [])
    ratios = {}  # by row: by side, every ratio
    order = []
    for _ in range(args.rounds):
        for side, stage in sides.items():
            env = dict(GIVEN, PYTHONPATH=stage)
            out = subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout
            for line in out.splitlines()[1:]:
                fields = line.split()
                if len(fields) < 4 or not line.startswith(("save", "BMP", "  ")) or "largest" in line:
                    continue
                label = line[:78].strip()
                if label not in ratios:
                    ratios[label] = {"this": [], "other": []}
                    order.append(label)
                ratios[label][side].append((float(fields[-3]), float(fields[-2]), float(fields[-1])))
    print(f"load {os.getloadavg()[0]:.1f}; {args.rounds} rounds in turn; other = {args.other}; medians of the "
          "milliseconds of each side and of its floor, the median ratio and the worst")
    print(f"{'case':<78} {'ms':>7} {'floor':>7} {'median':>7} {'worst':>7} {'other ms':>9} {'floor':>7} {'median':>7} "
          f"{'worst':>7}")
    for label in order:
        cells = []
        for side in ("this", "other"):
            got = ratios[label][side]
            if not got:
                break
            cells += [statistics.median(g[0] for g in got), statistics.median(g[1] for g in got),
                      statistics.median(g[2] for g in got), max(g[2] for g in got)]
        if len(cells) == 8:
            print(f"{label:<78} " + " ".join(f"{c:>{9 if k == 4 else 7}.{1 if k % 4 < 2 else 2}f}" for k, c in enumerate(cells)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", choices=["layers", "save"])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--other", help="a build to measure beside this one (its stage/ is used)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if args.other:
        if not os.path.isdir(os.path.join(args.other, "stage")):
            parser.error(f"no staged build at {args.other}")
        beside(args)
        return 0
    print(f"{'case':<78} {'brimle':>10} {'floor':>10} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        if args.only in (None, "layers"):
            layers_rows(tmp, args.runs)
        if args.only in (None, "save"):
            save_rows(tmp, args.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
