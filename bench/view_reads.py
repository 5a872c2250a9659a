"""What reading pixels after an operation costs, and what keeping an operation's results costs, as users call
them: on a 4096x4096 RGBA raster image (8 bits) and a 16-bit RGB document's layer of the same size, each
operation alone against the same operation followed by a read of one pixel (`get_argb_32_pixel`, and
`load_argb_32_pixels` of a 1x1 rectangle), and against the operation followed by a read of every pixel; then a
rotation by 15 degrees of images made before the timing, every result kept in a list against every result
dropped, and a quarter turn and a resize up likewise; and each operation followed by a write of one pixel
(`set_argb_32_pixel`, `save_argb_32_pixels` of a 1x1 rectangle). Medians of interleaved rounds; the ratio is
the second column's time over the first's.

    PYTHONPATH=build/stage python3 bench/view_reads.py [--runs N] [--only WORD]

Run it once with each build's staged package to compare two builds (both sides of a row are of one build), or,
for the kept rows, with `--other BUILD`: each build in a worker process of its own (its memory kept from round
to round, as one user's process keeps it), every round asking each worker for a batch dropped, then a batch
kept, the builds in turn; each build's median per call and the median, least and largest of the
rounds' kept / dropped are printed side by side.

    /usr/bin/python3 bench/view_reads.py --other /work/base/build [--runs N] [--only WORD]
"""

import argparse
import io
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if "--other" in sys.argv:  # the sides run in workers of their own; this process imports this build's
    sys.path.insert(0, os.path.join(ROOT, "build", "stage"))

import numpy  # noqa: E402

import brimle.psd as psd  # noqa: E402
from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions  # noqa: E402
from peers import Pixels, timed  # noqa: E402  (the same picture, and the calls timed in turn)

N = 4096


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--only", default="", help="run the rows whose case holds this word")
    parser.add_argument("--other", help="the kept rows beside this build (its stage/ is used)")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args()


def picture(n):
    """The PNG and the RGBA array of peers.py's picture of side n (noise over a smooth pattern, opaque)."""
    p = Pixels(n)
    return p.png, p.rgba


def raster_of(png):
    image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png))).value
    image.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_NONE)  # its planes decoded before the timing
    return image


def deep_layer(rgba):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
    import deep_documents
    from brimle.psd.fileformats.psd import PsdImage
    rgb = rgba[..., :3].astype(numpy.uint16) * 257
    data = deep_documents.document(N, N, "RGB", 16, [deep_documents.planes_layer("picture", 0, 0, rgb)])
    doc = PsdImage(io.BytesIO(data))
    layer = doc.layers[0]
    layer.load_argb_64_pixels(psd.Rectangle(0, 0, 1, 1))  # the planes decoded
    return doc, layer


def row(case, first, second, got):
    a, b = got[first], got[second]
    print(f"{case:<66} {a * 1e3:10.1f} {b * 1e3:10.1f} {b / a:6.2f}")


def after_operation(case, target, op, runs):
    one = psd.Rectangle(0, 0, 1, 1)
    whole = psd.Rectangle(0, 0, target.width, target.height)
    calls = {"op": lambda: op(target),
             "pixel": lambda: (op(target), target.get_argb_32_pixel(0, 0)),
             "1x1": lambda: (op(target), target.load_argb_32_pixels(one)),
             "whole": lambda: (op(target), target.load_argb_32_pixels(whole)),
             "write": lambda: (op(target), target.set_argb_32_pixel(1, 1, -16777216)),
             "write 1x1": lambda: (op(target), target.save_argb_32_pixels(one, [-16777216]))}
    got = timed(calls, runs)
    row(f"{case}, then get_argb_32_pixel", "op", "pixel", got)
    row(f"{case}, then load_argb_32_pixels of 1x1", "op", "1x1", got)
    row(f"{case}, then load_argb_32_pixels of all", "op", "whole", got)
    row(f"{case}, then set_argb_32_pixel", "op", "write", got)
    row(f"{case}, then save_argb_32_pixels of 1x1", "op", "write 1x1", got)


# The operations whose results rotations_kept() keeps: a rotation onto its box, a quarter turn, a resize up.
KEPT = {"rotate 15 degrees": lambda im: im.rotate(15.0, True, psd.Color.transparent),
        "quarter turn": lambda im: im.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE),
        "resize to 5000x5000": lambda im: im.resize(5000, 5000, psd.ResizeType.BILINEAR_RESAMPLE)}


def kept_batch(png, op, keep, calls=6):
    """`calls` images made before the timing, `op` on each in turn, each result kept in a list or dropped: the
    wall time of a call, the processor time of all its threads (user and system, steadier on a loaded machine)
    and the page faults of a call (a huge page made counts one). The list is dropped after the timing."""
    images = [raster_of(png) for _ in range(calls)]
    kept = []
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start, cpu = time.perf_counter(), time.process_time()
    while images:
        image = images.pop()
        op(image)
        if keep:
            kept.append(image)
        del image
    took = (time.perf_counter() - start) / calls, (time.process_time() - cpu) / calls
    faults = (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults) / calls
    del kept
    return took + (faults,)


def kept_cases(only):
    return [name for name in KEPT if not only or only in name or only == "kept"]


def rotations_kept(png, runs, only="", calls=6):
    """Each of KEPT, its results kept against dropped (a batch of each warms the process first)."""
    for name in kept_cases(only):
        op = KEPT[name]
        times = {"dropped": [], "kept": []}
        kept_batch(png, op, False, calls), kept_batch(png, op, True, calls)
        for _ in range(runs):
            for side in times:
                times[side].append(kept_batch(png, op, side == "kept", calls))
        wall = {side: statistics.median(t[0] for t in v) for side, v in times.items()}
        cpu = {side: statistics.median(t[1] for t in v) for side, v in times.items()}
        faults = [statistics.median(t[2] for t in times[side]) for side in ("dropped", "kept")]
        row(f"{name}, {N}x{N} RGBA, every result kept ({calls} a round; faults a call {faults[0]:.0f}, {faults[1]:.0f})",
            "dropped", "kept", wall)
        row(f"{name}, {N}x{N} RGBA, every result kept, processor time", "dropped", "kept", cpu)


def kept_worker():
    """One build's kept batches on request: a line "CASE|dropped" or "CASE|kept" in, "WALL CPU FAULTS" out."""
    png, _ = picture(N)
    for line in sys.stdin:
        name, side = line.rstrip("\n").split("|")
        print(*kept_batch(png, KEPT[name], side == "kept"), flush=True)


class KeptSide:
    """A worker process of one build (its stage/ first on the path)."""

    def __init__(self, build):
        env = {k: v for k, v in os.environ.items() if not k.startswith("BRIMLE_STANDIN")}
        env["PYTHONPATH"] = os.pathsep.join([os.path.join(build, "stage"), HERE])
        self.p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker"], env=env, text=True,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def batch(self, name, side):
        self.p.stdin.write(f"{name}|{side}\n")
        self.p.stdin.flush()
        return tuple(float(v) for v in self.p.stdout.readline().split())


def kept_beside(other, runs, only):
    """The kept rows of this build and of `other` in workers of their own, the builds in turn within each
    round (their order turned every round)."""
    builds = {"this": KeptSide(os.path.join(ROOT, "build")), "other": KeptSide(other)}
    print(f"load {os.getloadavg()[0]:.1f}; {runs} rounds, the builds in turn; other = {other}; per call ms, "
          "kept / dropped of each round: median (least to largest)")
    print(f"{'case':<48} {'dropped':>8} {'kept':>8} {'ratio':>16} {'other d':>8} {'kept':>8} {'ratio':>16}")
    for name in kept_cases(only):
        got = {(b, s): [] for b in builds for s in ("dropped", "kept")}
        for b in builds.values():
            b.batch(name, "dropped"), b.batch(name, "kept")  # warm: each process's blocks for both sides
        for r in range(runs):
            for b in (("this", "other") if r % 2 == 0 else ("other", "this")):
                for s in ("dropped", "kept"):  # a kept batch after a dropped one each time, as rotations_kept()
                    got[b, s].append(builds[b].batch(name, s))
        for k, what in ((0, "wall"), (1, "processor time")):
            cells = []
            for b in builds:
                d, kk = [t[k] for t in got[b, "dropped"]], [t[k] for t in got[b, "kept"]]
                ratios = [y / x for x, y in zip(d, kk)]
                cells.append(f"{statistics.median(d) * 1e3:8.1f} {statistics.median(kk) * 1e3:8.1f} "
                             f"{statistics.median(ratios):4.2f} ({min(ratios):4.2f}-{max(ratios):4.2f})")
            print(f"{name + ', ' + what:<48} {cells[0]} {cells[1]}")
        faults = [f"{statistics.median(t[2] for t in got[b, s]):8.1f}" for b in builds for s in ("dropped", "kept")]
        print(f"{name + ', page faults a call':<48} {faults[0]} {faults[1]} {'':16} {faults[2]} {faults[3]}")
    for b in builds.values():
        b.p.stdin.close()
        b.p.wait()
    print(f"load {os.getloadavg()[0]:.1f}")


def main():
    args = parse()
    if args.worker:
        return kept_worker()
    if args.other:
        if not os.path.isdir(os.path.join(args.other, "stage")):
            sys.exit(f"no staged build at {args.other}")
        kept_beside(args.other, args.runs, args.only.lower())
        return 0
    png, rgba = picture(N)
    print(f"{'case':<66} {'first ms':>10} {'second ms':>10} {'ratio':>6}")
    gauss = GaussianBlurFilterOptions(9, 3.0)
    rect = psd.Rectangle(0, 0, N, N)
    eight = [("grayscale", lambda t: t.grayscale()),
             ("brightness +20", lambda t: t.adjust_brightness(20)),
             ("Gaussian sigma 3", lambda t: t.filter(rect, gauss))]
    image = raster_of(png)
    for name, op in eight:
        case = f"{name}, {N}x{N} RGBA"
        if not args.only or args.only.lower() in case.lower():
            after_operation(case, image, op, args.runs)
    del image
    case = f"rotate 15 degrees, {N}x{N} RGBA"
    if not args.only or args.only.lower() in case.lower():
        images = [raster_of(png) for _ in range(5 * args.runs + 5)]
        one = psd.Rectangle(0, 0, 1, 1)
        rot = lambda im: im.rotate(15.0, True, psd.Color.transparent)  # noqa: E731
        got = timed({"op": lambda: rot(images.pop()),
                     "pixel": lambda: (lambda im: (rot(im), im.get_argb_32_pixel(0, 0)))(images.pop()),
                     "1x1": lambda: (lambda im: (rot(im), im.load_argb_32_pixels(one)))(images.pop()),
                     "write": lambda: (lambda im: (rot(im), im.set_argb_32_pixel(1, 1, -16777216)))(images.pop())},
                    args.runs)
        row(f"{case}, then get_argb_32_pixel", "op", "pixel", got)
        row(f"{case}, then load_argb_32_pixels of 1x1", "op", "1x1", got)
        row(f"{case}, then set_argb_32_pixel", "op", "write", got)
        del images
    if not args.only or "kept" in args.only.lower() or any(args.only.lower() in name for name in KEPT):
        rotations_kept(png, args.runs, args.only.lower())
    doc, layer = deep_layer(rgba)
    sixteen = [("16-bit grayscale", lambda t: t.grayscale()),
               ("16-bit brightness +20", lambda t: t.adjust_brightness(20)),
               ("16-bit Gaussian sigma 3", lambda t: t.filter(rect, gauss)),
               ("16-bit rotate 15 degrees", lambda t: t.rotate(15.0, False, psd.Color.transparent))]
    for name, op in sixteen:
        case = f"{name}, {N}x{N} RGB layer"
        if not args.only or args.only.lower() in case.lower():
            after_operation(case, layer, op, args.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
