"""The float kernels and the shadow's blur beside OpenCV and beside another build, in one run: each round times
this build's call, the other build's (each in a worker process of its own, its PYTHONPATH the build's stage)
and OpenCV's, in turn, and the medians are printed with the ratios.

- float32 Gaussian sigma 3 over a 2048x2048 RGB float32 layer, on one thread (the module's radius 9: 19 taps,
  as OpenCV's (19, 19) kernel; edges repeated on both sides);
- float32 Lanczos resize of that layer, every thread: to half and up by 3/2. The module's Lanczos has three
  lobes (6 taps a pass up, 12 to half, widened by the scale); OpenCV's INTER_LANCZOS4 has four lobes and 8 taps
  whatever the scale: up by 3/2 the module does less work a pixel, to half more;
- a drop shadow (size 20, distance 10) under a 2048x2048 square on a 3200x3200 8-bit document, opened,
  composited and exported to BMP (no compression), against the same document without the shadow (their
  difference is the shadow's own cost) and against the floor: three OpenCV box blurs each way over a
  2048x2048 float plane plus one add. (A shadow whose window passes the effects' memory bound, 20 bytes a
  pixel of its window, its distance counted, against 8 of the canvas and 4 of the layer, was left out of the
  composite before: on a 2048x2048 canvas a layer of 1400x1400 already was; this canvas is the least on
  which the build before draws the shadow too.)

    python3 bench/effect_filters.py [--other /work/base/build] [--runs N] [--only WORD]
"""

import argparse
import io
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
N = 2048


def float_document():
    import numpy
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    import deep_documents as dd
    rng = numpy.random.default_rng(7)
    y, x = numpy.mgrid[0:N, 0:N]
    rgb = numpy.empty((N, N, 3), numpy.float32)
    for c in range(3):
        rgb[..., c] = numpy.clip(0.5 + 0.35 * numpy.sin(x / 37.0 + c) * numpy.cos(y / 23.0)
                                 + rng.uniform(-0.1, 0.1, (N, N)), 0, 1)
    return rgb, dd.document(N, N, "RGB", 32, [dd.planes_layer("picture", 0, 0, rgb)])


def shadow_document(with_shadow):
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    import test_psd_effect_models as m
    fx = [m.shadow(angle=120.0, distance=10.0, size=20.0)] if with_shadow else []
    return m.square_document(*fx, size=N * 25 // 16, rect=(N // 4, N // 4, N // 4 + N, N // 4 + N))


# ---- the worker: one build's calls, timed on request --------------------------------------------------------

def worker():
    import brimle.psd as psd
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions
    _, deep = float_document()
    shadowed, plain = shadow_document(True), shadow_document(False)

    def opened(data):
        doc = PsdImage(io.BytesIO(data))
        doc.layers[0].load_argb_64_pixels(psd.Rectangle(0, 0, 1, 1))  # the planes decoded
        return doc

    def exported(data):
        return lambda: PsdImage(io.BytesIO(data)).save(io.BytesIO(), psd.imageoptions.BmpOptions())

    gauss = GaussianBlurFilterOptions(9, 3.0)
    layer = opened(deep).layers[0]
    cases = {
        "gauss": lambda: lambda: layer.filter(psd.Rectangle(0, 0, N, N), gauss),
        "half": lambda: (lambda l: lambda: l.resize(N // 2, N // 2, psd.ResizeType.LANCZOS_RESAMPLE))(opened(deep).layers[0]),
        "up": lambda: (lambda l: lambda: l.resize(N * 3 // 2, N * 3 // 2, psd.ResizeType.LANCZOS_RESAMPLE))(opened(deep).layers[0]),
        "shadow": lambda: exported(shadowed),
        "plain": lambda: exported(plain),
    }
    for line in sys.stdin:
        call = cases[line.strip()]()  # a fresh layer or document for the calls that change it, made before the timing
        start = time.perf_counter()
        call()
        print(time.perf_counter() - start, flush=True)


class Side:
    """A worker of one build; with `threads`, on that many row threads (read by the module's first parallel call)."""

    def __init__(self, build, threads):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(build, "stage"), os.path.join(ROOT, "tests"), HERE]))
        env = {k: v for k, v in env.items() if not k.startswith("BRIMLE_STANDIN")}
        if threads:
            env["BRIMLE_STANDIN_COMPOSITE_THREADS"] = str(threads)
        self.p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker"], env=env, text=True,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def time(self, name):
        self.p.stdin.write(f"{name}\n")
        self.p.stdin.flush()
        return float(self.p.stdout.readline())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--other", default="/work/base/build", help="the build compared (its stage/ is used)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--only", default="", help="run the rows whose case holds this word")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return worker()
    if not os.path.isdir(os.path.join(args.other, "stage")):
        parser.error(f"no staged build at {args.other}: give --other BUILD_DIR")
    import cv2
    import numpy
    rgb, _ = float_document()
    plane = numpy.random.default_rng(3).random((N, N), numpy.float32)
    builds = {"this": os.path.join(ROOT, "build"), "other": args.other}
    sides = {(k, t): Side(b, t) for k, b in builds.items() for t in (0, 1)}

    def floor():
        blurred = plane
        for r in (6, 7, 7):  # three box blurs whose radii add up to the size, each way
            blurred = cv2.blur(blurred, (2 * r + 1, 2 * r + 1), borderType=cv2.BORDER_REPLICATE)
        return cv2.add(blurred, plane)

    rows = [("float32 Gaussian sigma 3, 1 thread", "gauss", 1,
             lambda: cv2.GaussianBlur(rgb, (19, 19), 3.0, borderType=cv2.BORDER_REPLICATE)),
            ("float32 Lanczos to half, all threads", "half", 0,
             lambda: cv2.resize(rgb, (N // 2, N // 2), interpolation=cv2.INTER_LANCZOS4)),
            ("float32 Lanczos up 3/2, all threads", "up", 0,
             lambda: cv2.resize(rgb, (N * 3 // 2, N * 3 // 2), interpolation=cv2.INTER_LANCZOS4)),
            ("drop shadow composite to BMP, all threads", "shadow", 0, floor),
            ("  the same document without it", "plain", 0, floor)]
    rows = [r for r in rows if args.only.lower() in r[0].lower()]
    print(f"load {os.getloadavg()[0]:.1f}; medians of {args.runs} interleaved rounds; other = {args.other}")
    print(f"{'case (2048x2048)':<44} {'this ms':>9} {'other ms':>9} {'OpenCV ms':>10} {'this/OpenCV':>12} {'this/other':>11}")
    medians = {}
    for label, name, threads, theirs in rows:
        cv2.setNumThreads(threads if threads else -1)
        got = {"this": [], "other": [], "OpenCV": []}
        ours, other = sides["this", threads], sides["other", threads]
        theirs(), ours.time(name), other.time(name)  # warm
        for _ in range(args.runs):
            got["this"].append(ours.time(name))
            got["other"].append(other.time(name))
            start = time.perf_counter()
            theirs()
            got["OpenCV"].append(time.perf_counter() - start)
        t, o, c = (statistics.median(got[k]) * 1e3 for k in ("this", "other", "OpenCV"))
        print(f"{label:<44} {t:9.1f} {o:9.1f} {c:10.1f} {t / c:12.2f} {t / o:11.2f}")
        medians[name] = (t, o, c)
    if "shadow" in medians and "plain" in medians:
        (t, o, c), (tp, op, _) = medians["shadow"], medians["plain"]
        print(f"{'the shadow own (with - without)':<44} {t - tp:9.1f} {o - op:9.1f} {c:10.1f} {(t - tp) / c:12.2f}"
              f" {(t - tp) / (o - op):11.2f}")
    print(f"load {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
