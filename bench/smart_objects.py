"""Smart-object contents replaced on a perspective quad against OpenCV, side by side in one run: a 2000x2000
document whose smart object is placed on a perspective quad gets 2000x2000 contents (`replace_contents` with a
PNG, drawn through the corners) and is saved, against OpenCV's `warpPerspective` of the same pixels onto the
same corners plus the save of the same document (and, in a second row, with OpenCV reading the contents' PNG
as `replace_contents` does).

    PYTHONPATH=build/stage python3 bench/smart_objects.py [--size N]

For a whole-process comparison, `--only ours`, `--only theirs` or `--only setup` runs the same setup and then
`--repeat` times only that side (nothing, for the setup), printing nothing: the setup's time taken from both,
the two runs' times compare the sides alone.
"""

import argparse
import os
import shutil
import sys
import tempfile

import cv2
import numpy
from PIL import Image

import brimle.psd as psd
from timing import best_of

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "psd-corpus")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--only", choices=["ours", "theirs", "setup"])
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args()
    n = args.size
    fmt = psd.fileformats.psd
    so = fmt.layers.smartobjects.SmartObjectLayer
    placed = fmt.layers.layerresources.SoLdResource
    corners = [0.05 * n, 0.02 * n, 0.97 * n, 0.1 * n, 0.95 * n, 0.98 * n, 0.03 * n, 0.9 * n]
    y, x = numpy.mgrid[0:n, 0:n]
    rgba = numpy.stack([x * 255 // n, y * 255 // n, (x // 50 + y // 50) % 2 * 255, numpy.full_like(x, 255)], -1)
    rgba = rgba.astype(numpy.uint8)
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "template.psd")
        shutil.copy(os.path.join(CORPUS, "layers", "smartobject-layer.psd"), source)
        doc = fmt.PsdImage(source)
        doc.resize(n, n)
        (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
        (resource,) = [placed._cast_to(r).value for r in layer.resources if placed._is_assignable(r)]
        resource.transform_matrix = corners
        doc.save(os.path.join(tmp, "perspective.psd"))
        contents = os.path.join(tmp, "contents.png")
        Image.fromarray(rgba, "RGBA").save(contents, compress_level=1)
        doc = fmt.PsdImage(os.path.join(tmp, "perspective.psd"))
        (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
        out = os.path.join(tmp, "out.psd")

        def ours():
            layer.replace_contents(contents)
            doc.save(out)

        src = numpy.float32([[0, 0], [n, 0], [n, n], [0, n]]) - 0.5
        dst = numpy.float32(numpy.reshape(corners, (4, 2))) - 0.5
        matrix = cv2.getPerspectiveTransform(src, dst)
        if args.only is not None:
            # Both sides hold the document as the first replacement and save left it.
            ours()
            for _ in range(args.repeat if args.only != "setup" else 0):
                if args.only == "ours":
                    ours()
                else:
                    cv2.warpPerspective(rgba, matrix, (n, n), flags=cv2.INTER_LINEAR)
                    doc.save(out)
            return 0
        ours()
        ours_time = best_of(5, ours)
        save_time = best_of(5, lambda: doc.save(out))
        warp_time = best_of(5, lambda: cv2.warpPerspective(rgba, matrix, (n, n), flags=cv2.INTER_LINEAR))
        read_time = best_of(5, lambda: cv2.imread(contents, cv2.IMREAD_UNCHANGED))
    theirs = warp_time + save_time
    print(f"{'case':<72} {'brimle':>10} {'other':>10} {'ratio':>6}")
    label = f"replace_contents {n}x{n} on a perspective quad and save, ms (vs warpPerspective + save)"
    print(f"{label:<72} {ours_time * 1e3:>10.1f} {theirs * 1e3:>10.1f} {ours_time / theirs:>6.3f}")
    label = "the same, OpenCV reading the contents' PNG too (imread + warpPerspective + save)"
    print(f"{label:<72} {ours_time * 1e3:>10.1f} {(theirs + read_time) * 1e3:>10.1f} {ours_time / (theirs + read_time):>6.3f}")
    print(f"  warpPerspective {warp_time * 1e3:.1f} ms, imread {read_time * 1e3:.1f} ms, the save alone {save_time * 1e3:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
