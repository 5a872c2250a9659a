"""What the 8-bit filters and geometry make of a table of pictures (noise, a smooth photo-like picture, soft
alpha), as ARGB pixels and (geometry) as the u8 planes of an 8-bit CMYK document, saved as arrays so that two
builds can be compared sample by sample: a change meant to keep the 8-bit results shows no sample that
differs, or says how many do and by how much.

    PYTHONPATH=build/stage python3 bench/filter_digests.py save new.npz
    PYTHONPATH=OTHER/stage python3 bench/filter_digests.py save old.npz
    python3 bench/filter_digests.py compare old.npz new.npz
"""

import io
import os
import pathlib
import sys
import tempfile

import numpy
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def pictures():
    rng = numpy.random.default_rng(11)
    noise = rng.integers(0, 256, (97, 131, 4), dtype=numpy.uint8)
    noise[..., 3] = 255
    y, x = numpy.mgrid[0:120, 0:160]
    smooth = numpy.empty((120, 160, 4), numpy.uint8)
    for c in range(3):
        smooth[..., c] = numpy.clip(127 + 100 * numpy.sin(x / 17.0 + c) * numpy.cos(y / 11.0)
                                    + rng.integers(-12, 13, (120, 160)), 0, 255)
    smooth[..., 3] = 255
    soft = noise.copy()
    soft[..., 3] = numpy.linspace(0, 255, soft.shape[0] * soft.shape[1]).reshape(soft.shape[:2]).astype(numpy.uint8)
    return {"noise": noise, "smooth": smooth, "soft": soft}


def pixels(psd, raster):
    w, h = raster.width, raster.height
    px = numpy.array(raster.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), numpy.int64).astype(numpy.uint32)
    px = px.reshape(h, w)
    return numpy.stack([px >> 16 & 255, px >> 8 & 255, px & 255, px >> 24], -1).astype(numpy.uint8)


def on_canvas(px, left, top, size=(260, 220)):
    """`px` placed at (left, top) of a transparent canvas of `size`."""
    w, h = size
    out = numpy.zeros((h, w, 4), numpy.uint8)
    ph, pw = px.shape[:2]
    x0, y0, x1, y1 = max(0, left), max(0, top), min(w, left + pw), min(h, top + ph)
    out[y0:y1, x0:x1] = px[y0 - top:y1 - top, x0 - left:x1 - left]
    return out


def premultiplied(px):
    out = px.astype(float)
    out[..., :-1] *= out[..., -1:] / 255
    return out


def filters(f, psd):
    inside = lambda r: psd.Rectangle(5, 4, r.width - 11, r.height - 9)  # noqa: E731
    return [
        ("Gaussian 3 1.2", lambda r: (r, f.GaussianBlurFilterOptions(3, 1.2))),
        ("Gaussian 9 3", lambda r: (r, f.GaussianBlurFilterOptions(9, 3.0))),
        ("Gaussian 9 3 inside", lambda r: (inside(r), f.GaussianBlurFilterOptions(9, 3.0))),
        ("Gaussian 200 40", lambda r: (r, f.GaussianBlurFilterOptions(200, 40.0))),
        ("sharpen 5 1", lambda r: (r, f.SharpenFilterOptions(5, 1.0))),
        ("sharpen 9 2 inside", lambda r: (inside(r), f.SharpenFilterOptions(9, 2.0))),
        ("small rectangular", lambda r: (r, f.SmallRectangularFilterOptions())),
        ("big rectangular inside", lambda r: (inside(r), f.BigRectangularFilterOptions())),
        ("median 3", lambda r: (r, f.MedianFilterOptions(3))),
        ("median 5", lambda r: (r, f.MedianFilterOptions(5))),
        ("median 9", lambda r: (r, f.MedianFilterOptions(9))),
    ]


def scaled(options):
    options.factor, options.bias = 1.3, -7
    return options


def motion_blurs(psd, out):
    """Motion blurs of the smart-filter stack over the smooth, noise and soft-alpha pictures, lengths either side
    of 32 and beyond the picture, along the axes, at their diagonals and between."""
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    from psd_tools.psd.descriptor import Integer, UnitFloat
    from psd_tools.terminology import Unit
    from test_smart_drawing import smart_objects
    from test_smart_filter_drawing import D, document, stack_of
    import brimle.psd.fileformats.psd as fmt
    corners = [20, 20, 180, 20, 180, 140, 20, 140]
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("smooth", "noise", "soft"):
            contents = os.path.join(tmp, name + ".png")
            Image.fromarray(numpy.ascontiguousarray(pictures()[name][:120, :160])).save(contents)
            for angle in (0, 90, 30, -45, 17, -70, 45, 75, 180):
                for length in (3, 9, 20, 32, 33, 60, 250):
                    settings = D("MtnB", Angl=Integer(angle), Dstn=UnitFloat(float(length), Unit.Pixels))
                    doc = fmt.PsdImage(str(document(pathlib.Path(tmp), "m.psd", corners, stack_of(settings))))
                    (layer,) = smart_objects(fmt, doc).values()
                    layer.replace_contents(contents)
                    out[f"motion {name} {angle} {length}"] = on_canvas(pixels(psd, layer), layer.left, layer.top)


RESIZE_TYPES = ("LANCZOS_RESAMPLE", "NEAREST_NEIGHBOUR_RESAMPLE", "ADAPTIVE_RESAMPLE", "BILINEAR_RESAMPLE",
                "HIGH_QUALITY_RESAMPLE", "CATMULL_ROM", "CUBIC_CONVOLUTION", "CUBIC_B_SPLINE", "MITCHELL", "SIN_C",
                "BELL")
ROTATIONS = [(15.0, True), (-33.0, False), (90.5, True), (180.0, False)]


def deep_planes(psd, out):
    """The same resizes and rotations of an 8-bit CMYK document, whose layer is kept as u8 planes: the noise and
    smooth pictures opaque over the whole canvas, a part of the noise within it, and the noise picture over a
    soft alpha ramp, read back raw with psd-tools."""
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    import deep_documents as dd
    import psd_tools
    from brimle.psd.fileformats.psd import PsdImage
    rng = numpy.random.default_rng(5)
    h, w = 60, 80
    noise = rng.integers(0, 256, (h, w, 4), dtype=numpy.uint8)
    y, x = numpy.mgrid[0:h, 0:w]
    smooth = numpy.stack([numpy.clip(127 + 100 * numpy.sin(x / 9.0 + c) * numpy.cos(y / 7.0), 0, 255)
                          for c in range(4)], -1).astype(numpy.uint8)
    ramp = numpy.linspace(0, 255, h * w).reshape(h, w).astype(numpy.uint8)
    cases = {"noise": (noise, None, 0, 0), "smooth": (smooth, None, 0, 0), "inset": (noise[:40, :50], None, 5, 7),
             "soft": (noise, ramp, 0, 0)}

    def read(doc, tmp):
        doc.save(tmp)
        image = psd_tools.PSDImage.open(tmp)
        canvas = numpy.zeros((image.height, image.width, 5), numpy.uint8)
        for layer in image:
            colour, alpha = dd.raw_layer(image, layer, 4)
            lh, lw = colour.shape[:2]
            planes = numpy.concatenate([colour, (numpy.full((lh, lw), 255) if alpha is None else alpha)[..., None]], -1)
            x0, y0 = max(0, layer.left), max(0, layer.top)
            x1, y1 = min(image.width, layer.left + lw), min(image.height, layer.top + lh)
            canvas[y0:y1, x0:x1] = planes[y0 - layer.top:y1 - layer.top, x0 - layer.left:x1 - layer.left]
        return canvas

    with tempfile.TemporaryDirectory() as folder:
        tmp = os.path.join(folder, "out.psd")
        for name, (colour, alpha, top, left) in cases.items():
            source = os.path.join(folder, name + ".psd")
            with open(source, "wb") as f:
                f.write(dd.document(w, h, "CMYK", 8, [dd.planes_layer("p", top, left, colour, alpha)]))
            for kind in RESIZE_TYPES:
                for to in [(37, 27), (151, 101)]:
                    doc = PsdImage(source)
                    doc.resize(*to, getattr(psd.ResizeType, kind))
                    out[f"planes {name} resize {kind} {to}"] = read(doc, tmp)
            for degrees, expand in ROTATIONS:
                doc = PsdImage(source)
                doc.rotate(degrees, expand, psd.Color.transparent)
                out[f"planes {name} rotate {degrees} {expand}"] = read(doc, tmp)


def save(path):
    import brimle.psd as psd
    from colour_digests import png_of
    f = psd.imagefilters.filteroptions
    out = {}
    for name, rgba in pictures().items():
        data = png_of(rgba)
        for op, make in filters(f, psd):
            image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value
            rect, options = make(psd.Rectangle(0, 0, image.width, image.height))
            image.filter(rect, options)
            out[f"{name} {op}"] = pixels(psd, image)
        for op, options in [("Gaussian scaled", f.GaussianBlurFilterOptions(5, 2.0)),
                            ("sharpen scaled", f.SharpenFilterOptions(5, 1.0))]:
            image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value
            image.filter(psd.Rectangle(0, 0, image.width, image.height), scaled(options))
            out[f"{name} {op}"] = pixels(psd, image)
        for kind in RESIZE_TYPES:
            for to in [(61, 45), (301, 203)]:
                image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value
                image.resize(*to, getattr(psd.ResizeType, kind))
                out[f"{name} resize {kind} {to}"] = pixels(psd, image)
        for degrees, expand in ROTATIONS:
            image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(data))).value
            image.rotate(degrees, expand, psd.Color.from_argb(200, 10, 200, 30))
            out[f"{name} rotate {degrees} {expand}"] = pixels(psd, image)
    motion_blurs(psd, out)
    deep_planes(psd, out)
    numpy.savez_compressed(path, **out)


def compare(old_path, new_path):
    old, new = numpy.load(old_path), numpy.load(new_path)
    total = changed = 0
    for key in old.files:
        a = old[key].astype(int)
        if key not in new.files:
            print(f"{key}: missing")
            continue
        b = new[key].astype(int)
        if a.shape != b.shape:
            print(f"{key}: shape {a.shape} -> {b.shape}")
            continue
        d = numpy.abs(a - b)
        n = int((d > 0).sum())
        total += d.size
        changed += n
        if n:
            # Colour at a low alpha holds few levels of the picture: its difference premultiplied says more.
            pm = numpy.abs(premultiplied(old[key]) - premultiplied(new[key]))
            print(f"{key}: {n} of {d.size} samples differ, {int((d > 1).sum())} by more than 1, at most {d.max()}; "
                  f"premultiplied {int((pm > 1).sum())} by more than 1, mean {pm.mean():.3f}, at most {pm.max():.1f}")
    print(f"all: {changed} of {total} samples differ")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "save":
        save(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
