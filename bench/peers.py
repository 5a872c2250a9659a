"""The module's image operations against the libraries a user who needs speed would pick, side by side in one
process on the same pixels: each row times the module and each of its peers (OpenCV with all its threads,
Pillow) in turn, A B C A B C ..., and prints the median of the runs of each and the module's time over the
faster peer's (for drawing: pycairo and Pillow's ImageDraw). The pixels are an opaque RGBA picture with noise (opaque, so that premultiplied and straight
colour are the same pixels and every side does the same work); the module's image is loaded from them once
before timing, as the peers' arrays are made once.

    PYTHONPATH=build/stage python3 bench/peers.py [--runs N] [--threads 1] [--only WORD]

`--threads 1` runs every side on one thread (the module's row threads and OpenCV's); Pillow runs on one
anyway. A row is (case, side of the square image, a function of the pixels giving each side's call); a row
whose peer lacks the operation leaves it out.
"""

import argparse
import io
import os
import statistics
import sys
import time


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=0, help="0: every core")
    parser.add_argument("--only", default="", help="run the rows whose case holds this word")
    return parser.parse_args()


ARGS = parse() if __name__ == "__main__" else None
if ARGS is not None and ARGS.threads > 0:  # read by the module's first parallel call
    os.environ["BRIMLE_STANDIN_COMPOSITE_THREADS"] = str(ARGS.threads)

import cv2  # noqa: E402
import numpy  # noqa: E402
from PIL import Image, ImageFilter  # noqa: E402

import brimle.psd as psd  # noqa: E402
from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions, MedianFilterOptions  # noqa: E402


class Pixels:
    """The pixels of one square size: as a numpy RGBA array, a Pillow image and the module's raster image."""

    def __init__(self, n):
        rng = numpy.random.default_rng(n)
        y, x = numpy.mgrid[0:n, 0:n]
        smooth = (127 + 100 * numpy.sin(x / 37.0) * numpy.cos(y / 23.0)).astype(numpy.int16)
        rgba = numpy.empty((n, n, 4), numpy.uint8)
        for c in range(3):
            rgba[..., c] = numpy.clip(smooth + rng.integers(-40, 41, (n, n)) + 20 * c, 0, 255)
        rgba[..., 3] = 255
        self.n, self.rgba, self.pil = n, rgba, Image.fromarray(rgba, "RGBA")
        png = io.BytesIO()
        self.pil.save(png, "PNG", compress_level=1)
        self.png = png.getvalue()
        self.image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png.getvalue()))).value
        self.rect = psd.Rectangle(0, 0, n, n)


def median_5(p):
    options = MedianFilterOptions(5)
    return {"brimle.psd": lambda: p.image.filter(p.rect, options),
            "OpenCV": lambda: cv2.medianBlur(p.rgba, 5),
            "Pillow": lambda: p.pil.filter(ImageFilter.MedianFilter(5))}


def gaussian_3(p):
    # Radius 9 (3 sigma) on every side; edge pixels repeated past the sides, the module's edge mode.
    options = GaussianBlurFilterOptions(9, 3.0)
    return {"brimle.psd": lambda: p.image.filter(p.rect, options),
            "OpenCV": lambda: cv2.GaussianBlur(p.rgba, (19, 19), 3.0, borderType=cv2.BORDER_REPLICATE),
            "Pillow": lambda: p.pil.filter(ImageFilter.GaussianBlur(3))}


def grayscale(p):
    return {"brimle.psd": lambda: p.image.grayscale(),
            "OpenCV": lambda: cv2.cvtColor(p.rgba, cv2.COLOR_RGBA2GRAY),
            "Pillow": lambda: p.pil.convert("L")}


def fresh(p):
    """Calls that each take a module image of the pixels of their own, made before the timing (its pixels
    decoded by an exact turn of none): for the operations that change the image's size."""
    images = []
    for _ in range(ARGS.runs + 1):
        image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(p.png))).value
        image.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_NONE)
        images.append(image)
    return lambda work: lambda: work(images.pop())


def rotate_15(p):
    # Clockwise by 15 degrees about the centre onto the rotated box, bilinear, transparent corners.
    import math
    c, s = math.cos(math.radians(15)), math.sin(math.radians(15))
    side = math.ceil(c * p.n + s * p.n)
    m = cv2.getRotationMatrix2D((p.n / 2, p.n / 2), -15, 1.0)
    m[0, 2] += (side - p.n) / 2
    m[1, 2] += (side - p.n) / 2
    take = fresh(p)
    return {"brimle.psd": take(lambda image: image.rotate(15.0, True, psd.Color.transparent)),
            "OpenCV": lambda: cv2.warpAffine(p.rgba, m, (side, side), flags=cv2.INTER_LINEAR),
            "Pillow": lambda: p.pil.rotate(-15, Image.BILINEAR, expand=True)}


def resize_half_lanczos(p):
    take = fresh(p)
    half = p.n // 2
    return {"brimle.psd": take(lambda image: image.resize(half, half, psd.ResizeType.LANCZOS_RESAMPLE)),
            "OpenCV": lambda: cv2.resize(p.rgba, (half, half), interpolation=cv2.INTER_LANCZOS4),
            "Pillow": lambda: p.pil.resize((half, half), Image.LANCZOS)}


def palette_332():
    """The 3-3-2 colour cube dithering to 8 bits takes: as ARGB, and as a Pillow palette image."""
    lv = lambda k, n: (k * 255 + (n - 1) // 2) // (n - 1)  # noqa: E731
    colours = [(lv(r, 8), lv(g, 8), lv(b, 4)) for r in range(8) for g in range(8) for b in range(4)]
    image = Image.new("P", (1, 1))
    image.putpalette([v for c in colours for v in c])
    return image


def dither_fs_8(p):
    # Floyd-Steinberg to the 256 colours of the 3-3-2 cube; Pillow's quantize to the same palette.
    take, rgb, palette = fresh(p), p.pil.convert("RGB"), palette_332()
    return {"brimle.psd": take(lambda image: image.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 8)),
            "Pillow": lambda: rgb.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)}


def dither_threshold_8(p):
    take, rgb, palette = fresh(p), p.pil.convert("RGB"), palette_332()
    return {"brimle.psd": take(lambda image: image.dither(psd.DitheringMethod.THRESHOLD_DITHERING, 8)),
            "Pillow": lambda: rgb.quantize(palette=palette, dither=Image.Dither.NONE)}


def dither_fs_1(p):
    # To black and white (the module's by RGB distance, Pillow's by the luma): Floyd-Steinberg on both.
    take, rgb = fresh(p), p.pil.convert("RGB")
    return {"brimle.psd": take(lambda image: image.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 1)),
            "Pillow": lambda: rgb.convert("1")}


def motion_blur(length, angle):
    """The motion blur of a smart object's filter stack applied to the image, against OpenCV's box blur of the
    same length along the line's main axis (across the axes the module's line is sampled between two pixels of
    each column; OpenCV's box meets one)."""
    def calls(p):
        import math
        import pathlib
        import tempfile
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
        from psd_tools.psd.descriptor import Integer, UnitFloat
        from psd_tools.terminology import Unit
        from test_smart_drawing import smart_objects
        from test_smart_filter_drawing import D, document, stack_of
        from brimle.psd.fileformats.psd import PsdImage
        import brimle.psd.fileformats.psd as fmt
        settings = D("MtnB", Angl=Integer(angle), Dstn=UnitFloat(float(length), Unit.Pixels))
        with tempfile.TemporaryDirectory() as tmp:
            path = document(pathlib.Path(tmp), "m.psd", [20, 20, 180, 20, 180, 140, 20, 140], stack_of(settings))
            (layer,) = smart_objects(fmt, PsdImage(str(path))).values()
            (f,) = layer.smart_filters.filters
        steep = abs(math.sin(math.radians(angle))) > abs(math.cos(math.radians(angle)))
        size = (1, length) if steep else (length, 1)
        return {"brimle.psd": lambda: f.apply(p.image),
                "OpenCV": lambda: cv2.blur(p.rgba, size, borderType=cv2.BORDER_REPLICATE)}
    return calls


class Deep16:
    """The same kind of picture as 16-bit RGB: a numpy uint16 array for OpenCV, and the module's 16-bit document
    holding it in one opaque layer (its planes decoded before the timing)."""

    def __init__(self, n):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
        import deep_documents
        from brimle.psd.fileformats.psd import PsdImage
        rng = numpy.random.default_rng(n)
        y, x = numpy.mgrid[0:n, 0:n]
        smooth = 32767 + 25000 * numpy.sin(x / 37.0) * numpy.cos(y / 23.0)
        rgb = numpy.empty((n, n, 3), numpy.uint16)
        for c in range(3):
            rgb[..., c] = numpy.clip(smooth + rng.integers(-9000, 9001, (n, n)) + 5000 * c, 0, 65535)
        self.n, self.rgb, self.rect = n, rgb, psd.Rectangle(0, 0, n, n)
        self.file = deep_documents.document(n, n, "RGB", 16, [deep_documents.planes_layer("picture", 0, 0, rgb)])
        self.doc, self.layer = self.opened()

    def opened(self):
        from brimle.psd.fileformats.psd import PsdImage
        doc = PsdImage(io.BytesIO(self.file))
        layer = doc.layers[0]
        layer.load_argb_64_pixels(psd.Rectangle(0, 0, 1, 1))  # the planes decoded
        return doc, layer

    def fresh(self):
        """Calls that each take a document of their own, opened before the timing."""
        docs = [self.opened() for _ in range(ARGS.runs + 1)]
        return lambda work: lambda: work(docs.pop()[1])


def gaussian_3_16(p):
    options = GaussianBlurFilterOptions(9, 3.0)
    return {"brimle.psd": lambda: p.layer.filter(p.rect, options),
            "OpenCV": lambda: cv2.GaussianBlur(p.rgb, (19, 19), 3.0, borderType=cv2.BORDER_REPLICATE)}


def rotate_15_16(p):
    # Clockwise by 15 degrees about the centre on the same canvas, bilinear.
    m = cv2.getRotationMatrix2D((p.n / 2, p.n / 2), -15, 1.0)
    take = p.fresh()
    return {"brimle.psd": take(lambda layer: layer.rotate(15.0, False, psd.Color.transparent)),
            "OpenCV": lambda: cv2.warpAffine(p.rgb, m, (p.n, p.n), flags=cv2.INTER_LINEAR)}


def resize_half_lanczos_16(p):
    take = p.fresh()
    half = p.n // 2
    return {"brimle.psd": take(lambda layer: layer.resize(half, half, psd.ResizeType.LANCZOS_RESAMPLE)),
            "OpenCV": lambda: cv2.resize(p.rgb, (half, half), interpolation=cv2.INTER_LANCZOS4)}


def grayscale_16(p):
    return {"brimle.psd": lambda: p.layer.grayscale(),
            "OpenCV": lambda: cv2.cvtColor(p.rgb, cv2.COLOR_RGB2GRAY)}


def brightness_16(p):
    # 20 levels of 255 are 5140 of 65535; both sides saturate.
    return {"brimle.psd": lambda: p.layer.adjust_brightness(20),
            "OpenCV": lambda: cv2.add(p.rgb, (5140.0, 5140.0, 5140.0, 0.0))}


def contrast_16(p):
    # Contrast 40 stretches about mid-scale by f = 1.96: v' = (v - 32767.5) f + 32767.5, rounded, saturated.
    f = ((100 + 40) / 100) ** 2
    return {"brimle.psd": lambda: p.layer.adjust_contrast(40.0),
            "OpenCV": lambda: cv2.addWeighted(p.rgb, f, p.rgb, 0.0, 32767.5 * (1 - f))}


def gamma_16(p):
    # Gamma 2.2: v' = 65535 (v / 65535)^(1 / 2.2), in single precision on OpenCV's side (one channel a
    # sample, so that its scalars reach every sample).
    flat = p.rgb.reshape(p.n, -1)

    def opencv():
        u = cv2.multiply(flat, 1.0 / 65535, dtype=cv2.CV_32F)
        return cv2.multiply(cv2.pow(u, 1 / 2.2), 65535.0, dtype=cv2.CV_16U)
    return {"brimle.psd": lambda: p.layer.adjust_gamma(2.2), "OpenCV": opencv}


def replace_16(p):
    # Pixels within 20 levels of mid-gray in every channel (alpha opaque) take that gray: the same pixels
    # are picked and written on every call. OpenCV: inRange's mask, then copyTo of the gray through it.
    level = 128 * 257
    lo, hi = numpy.full(3, level - 20 * 257, numpy.uint16), numpy.full(3, level + 20 * 257, numpy.uint16)
    gray = numpy.full_like(p.rgb, level)
    grey = -(1 << 32) + 0xFF808080
    return {"brimle.psd": lambda: p.layer.replace_color(grey, 20, grey),
            "OpenCV": lambda: cv2.copyTo(gray, cv2.inRange(p.rgb, lo, hi), p.rgb)}


class Surface:
    """A 1024x1024 drawing surface on each side, and the shapes drawn on it: the module's document with its
    Graphics (anti-aliased), a cairo image surface, a Pillow RGBA image."""

    def __init__(self, n):
        import cairo
        from PIL import ImageDraw
        from brimle.psd.fileformats.psd import PsdImage
        self.doc = PsdImage(n, n)
        self.g = psd.Graphics(self.doc)
        self.g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        self.read = self.doc  # what the pixels are read back from after a drawing
        self.cairo = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, n, n))
        self.draw = ImageDraw.Draw(Image.new("RGBA", (n, n)))
        # points spread over the surface, a fixed low-discrepancy walk (the same for every side)
        self.points = [((k * 0.6180339887 + 0.1) % 1 * (n - 40) + 20, (k * 0.7548776662 + 0.1) % 1 * (n - 40) + 20)
                       for k in range(10000)]
        import math
        self.segments = [(x * 0.8, y * 0.8, x * 0.8 + 200 * math.cos(k), y * 0.8 + 200 * math.sin(k))
                         for k, (x, y) in enumerate(self.points[:1000])]


def ellipses(p):
    """10,000 filled anti-aliased circles of radius 10, the module's pixels read back after them."""
    brush, fill, pts = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_ellipse, p.points
    cr = p.cairo

    def ours():
        for x, y in pts:
            fill(brush, x - 10, y - 10, 20.0, 20.0)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        for x, y in pts:
            cr.arc(x + 0.5, y + 0.5, 10, 0, 6.283185307179586)  # pixel centres on whole coordinates, as the module's
            cr.fill()
        cr.get_target().flush()

    return {"brimle.psd": ours, "pycairo": theirs}  # Pillow's ellipses are aliased: not the same work


def lines(p):
    """1,000 anti-aliased lines 200 pixels long, one pixel wide (Pillow's are aliased: it draws no other)."""
    pen, line, segs = psd.Pen(psd.Color.blue, 1.0), p.g.draw_line, p.segments
    cr = p.cairo

    def ours():
        for x0, y0, x1, y1 in segs:
            line(pen, x0, y0, x1, y1)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(0, 0, 1, 1)
        cr.set_line_width(1)
        for x0, y0, x1, y1 in segs:
            cr.move_to(x0 + 0.5, y0 + 0.5)
            cr.line_to(x1 + 0.5, y1 + 0.5)
            cr.stroke()
        cr.get_target().flush()

    def pillow():
        draw = p.draw.line
        for x0, y0, x1, y1 in segs:
            draw((x0, y0, x1, y1), fill=(0, 0, 255, 255), width=1)
    return {"brimle.psd": ours, "pycairo": theirs, "Pillow": pillow}


class LayerSurface(Surface):
    """The drawing surface as the one opaque layer of an 8- or 16-bit RGB document (its pixels decoded before the
    timing), beside the same peers' surfaces."""

    def __init__(self, n, depth):
        super().__init__(n)
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
        import deep_documents
        from brimle.psd.fileformats.psd import PsdImage
        rng = numpy.random.default_rng(n)
        top = 255 if depth == 8 else 65535
        rgb = rng.integers(0, top + 1, (n, n, 3)).astype(numpy.uint8 if depth == 8 else numpy.uint16)
        self.doc = PsdImage(io.BytesIO(deep_documents.document(n, n, "RGB", depth, [deep_documents.planes_layer("picture", 0, 0, rgb)])))
        self.read = self.doc.layers[0]  # the layer drawn on, its pixels decoded before the timing
        self.read.get_argb_32_pixel(0, 0)
        self.g = psd.Graphics(self.doc)
        self.g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS


def stars(p):
    """1,000 filled anti-aliased 16-point stars (radii 12 and 5), each a list of PointF crossing as one argument."""
    import math
    brush, fill = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_polygon
    shape = [((12 if k % 2 == 0 else 5) * math.cos(k * math.pi / 8), (12 if k % 2 == 0 else 5) * math.sin(k * math.pi / 8))
             for k in range(16)]
    polys = [[(x + dx, y + dy) for dx, dy in shape] for x, y in p.points[:1000]]
    ours_pts = [[psd.PointF(x, y) for x, y in poly] for poly in polys]
    cr = p.cairo

    def ours():
        for pts in ours_pts:
            fill(brush, pts)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        for poly in polys:
            cr.move_to(poly[0][0] + 0.5, poly[0][1] + 0.5)
            for x, y in poly[1:]:
                cr.line_to(x + 0.5, y + 0.5)
            cr.close_path()
            cr.fill()
        cr.get_target().flush()

    def pillow():
        draw = p.draw.polygon
        for poly in polys:
            draw(poly, fill=(255, 0, 0, 255))
    return {"brimle.psd": ours, "pycairo": theirs, "Pillow": pillow}


def pies(p):
    """1,000 filled pies of radius 10 (250 degrees), the module's pixels read back after them."""
    import math
    brush, fill, pts = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_pie, p.points[:1000]
    cr = p.cairo

    def ours():
        for x, y in pts:
            fill(brush, x - 10, y - 10, 20.0, 20.0, 30.0, 250.0)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        for x, y in pts:
            cr.move_to(x + 0.5, y + 0.5)
            cr.arc(x + 0.5, y + 0.5, 10, math.radians(30), math.radians(280))
            cr.close_path()
            cr.fill()
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


def rectangles(p):
    """1,000 filled 20x20.3 rectangles at fractional places, the module's pixels read back after them."""
    brush, fill, pts = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_rectangle, p.points[:1000]
    cr = p.cairo

    def ours():
        for x, y in pts:
            fill(brush, x - 10, y - 10, 20.0, 20.3)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        for x, y in pts:
            cr.rectangle(x - 9.5, y - 9.5, 20, 20.3)
            cr.fill()
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


KAPPA = 0.5522847498307936  # a quarter circle's control distance, as the module's ellipses are built


def _cairo_ellipse(cr, x, y, w, h):
    """The ellipse inscribed in (x, y, w, h) as the module builds it: four cubic pieces from its right end."""
    rx, ry = w / 2, h / 2
    kx, ky, cx, cy = rx * KAPPA, ry * KAPPA, x + rx, y + ry
    cr.move_to(cx + rx, cy)
    cr.curve_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry)
    cr.curve_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy)
    cr.curve_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry)
    cr.curve_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy)
    cr.close_path()


def closed_curves(p):
    """1,000 filled closed cardinal splines (tension 0.5) through six points about each place, a list of PointF
    each; pycairo is given the same spline as its cubic pieces."""
    import math
    brush, fill = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_closed_curve
    shape = [((10 if k % 2 == 0 else 7) * math.cos(k * math.pi / 3), (10 if k % 2 == 0 else 7) * math.sin(k * math.pi / 3))
             for k in range(6)]
    curves = [[(x + dx, y + dy) for dx, dy in shape] for x, y in p.points[:1000]]
    ours_pts = [[psd.PointF(x, y) for x, y in c] for c in curves]
    cr, t = p.cairo, 0.5 / 3

    def ours():
        for pts in ours_pts:
            fill(brush, pts)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        for c in curves:
            n = len(c)
            cr.move_to(c[0][0] + 0.5, c[0][1] + 0.5)
            for i in range(n):
                p0, p1, p2, p3 = c[i - 1], c[i], c[(i + 1) % n], c[(i + 2) % n]
                cr.curve_to(p1[0] + t * (p2[0] - p0[0]) + 0.5, p1[1] + t * (p2[1] - p0[1]) + 0.5,
                            p2[0] - t * (p3[0] - p1[0]) + 0.5, p2[1] - t * (p3[1] - p1[1]) + 0.5, p2[0] + 0.5, p2[1] + 0.5)
            cr.close_path()
            cr.fill()
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


def paths(p):
    """1,000 filled paths, each a figure of one 20x14 ellipse, made before the timing; pycairo draws the same
    cubic pieces."""
    import cairo
    brush, fill = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_path
    made = []
    for x, y in p.points[:1000]:
        f = psd.Figure()
        f.add_shape(psd.shapes.EllipseShape(psd.RectangleF(x - 10, y - 7, 20.0, 14.0)))
        made.append(psd.GraphicsPath([f], psd.FillMode.ALTERNATE))
    cr, pts = p.cairo, p.points[:1000]

    def ours():
        for path in made:
            fill(brush, path)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        for x, y in pts:
            _cairo_ellipse(cr, x - 9.5, y - 6.5, 20.0, 14.0)
            cr.fill()
        cr.set_fill_rule(cairo.FILL_RULE_WINDING)
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


def turned_ellipses(p):
    """1,000 filled 20x14 ellipses under a transform turned by 20 degrees about the surface's centre (so
    drawn as outlines, not as the spans of ellipses along the axes); pycairo's under the same matrix."""
    import math
    n = p.cairo.get_target().get_width()
    brush, fill, pts = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_ellipse, p.points[:1000]
    p.g.translate_transform(n / 2, n / 2)
    p.g.rotate_transform(20.0)
    cr = p.cairo

    def ours():
        for x, y in pts:
            fill(brush, x - n / 2 - 10, y - n / 2 - 7, 20.0, 14.0)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        cr.save()
        cr.translate(0.5 + n / 2, 0.5 + n / 2)
        cr.rotate(math.radians(20))
        for x, y in pts:
            _cairo_ellipse(cr, x - n / 2 - 10, y - n / 2 - 7, 20.0, 14.0)
            cr.fill()
        cr.restore()
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


def rectangle_lists(p):
    """100 fill_rectangles of ten 20x21 rectangles at whole places, a list of Rectangle each (a list takes the
    member's first overload)."""
    brush, fill = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_rectangles
    pts = p.points[:1000]
    groups = [[(int(x) - 10, int(y) - 10) for x, y in pts[k:k + 10]] for k in range(0, len(pts), 10)]
    ours_rects = [[psd.Rectangle(x, y, 20, 21) for x, y in g] for g in groups]
    cr = p.cairo

    def ours():
        for rects in ours_rects:
            fill(brush, rects)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        for g in groups:
            for x, y in g:
                cr.rectangle(x + 0.5, y + 0.5, 20, 21)
            cr.fill()
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


def regions(p):
    """100 fill_region of a region of one 20x20.3 rectangle, made before the timing (a region is aliased);
    pycairo's rectangles aliased."""
    import cairo
    brush, fill = psd.brushes.SolidBrush(psd.Color.red), p.g.fill_region
    pts = p.points[:100]
    made = [psd.Region(psd.RectangleF(x - 10, y - 10, 20.0, 20.3)) for x, y in pts]
    cr = p.cairo

    def ours():
        for r in made:
            fill(brush, r)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source_rgba(1, 0, 0, 1)
        cr.set_antialias(cairo.ANTIALIAS_NONE)
        for x, y in pts:
            cr.rectangle(x - 9.5, y - 9.5, 20, 20.3)
            cr.fill()
        cr.set_antialias(cairo.ANTIALIAS_DEFAULT)
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


def strings(p):
    """1,000 short strings in DejaVu Sans of 15 points, 20 pixels (anti-aliased), against Pillow's ImageDraw.text with the same
    font file (its layout engine raqm where Pillow has it, as HarfBuzz shapes ours)."""
    from PIL import ImageFont
    import subprocess
    path = subprocess.run(["fc-match", "-f", "%{file}", "DejaVu Sans"], capture_output=True, text=True).stdout
    font, brush, draw = psd.Font("DejaVu Sans", 15.0), psd.brushes.SolidBrush(psd.Color.black), p.g.draw_string
    p.g.text_rendering_hint = psd.TextRenderingHint.ANTI_ALIAS
    words = ["Hello, world", "brimle 123", "The quick fox", "jumps over", "the lazy dog"]
    where = [(words[k % len(words)], x * 0.8, y * 0.8) for k, (x, y) in enumerate(p.points[:1000])]
    engine = ImageFont.Layout.RAQM if ImageFont.core.HAVE_RAQM else ImageFont.Layout.BASIC
    pil_font = ImageFont.truetype(path, 20, layout_engine=engine)

    def ours():
        for s, x, y in where:
            draw(s, font, brush, x, y)
        p.read.get_argb_32_pixel(0, 0)

    def pillow():
        text = p.draw.text
        for s, x, y in where:
            text((x, y), s, font=pil_font, fill=(0, 0, 0, 255))
    return {"brimle.psd": ours, "Pillow": pillow}


def gradient_fills(p):
    """20 fills of the whole surface with a two-colour linear gradient, tiled across it, beside pycairo's."""
    import cairo
    n = p.cairo.get_target().get_width()
    brush = psd.brushes.LinearGradientBrush(psd.PointF(n / 8, 0), psd.PointF(7 * n / 8, n / 4),
                                            psd.Color.from_argb(255, 230, 20, 90), psd.Color.from_argb(255, 10, 120, 250))
    fill, cr = p.g.fill_rectangle, p.cairo
    gradient = cairo.LinearGradient(n / 8, 0, 7 * n / 8, n / 4)
    gradient.add_color_stop_rgba(0, 230 / 255, 20 / 255, 90 / 255, 1)
    gradient.add_color_stop_rgba(1, 10 / 255, 120 / 255, 250 / 255, 1)
    gradient.set_extend(cairo.EXTEND_REPEAT)

    def ours():
        for _ in range(20):
            fill(brush, 0, 0, n, n)
        p.read.get_argb_32_pixel(0, 0)

    def theirs():
        cr.set_source(gradient)
        for _ in range(20):
            cr.rectangle(0, 0, n, n)
            cr.fill()
        cr.get_target().flush()
    return {"brimle.psd": ours, "pycairo": theirs}


ROWS = [
    ("median 5x5", 2048, median_5),
    ("Gaussian sigma 3", 4096, gaussian_3),
    ("grayscale", 4096, grayscale),
    ("rotate 15 degrees, bilinear", 4096, rotate_15),
    ("resize to half, Lanczos", 4096, resize_half_lanczos),
    ("16-bit Gaussian sigma 3", "16:4096", gaussian_3_16),
    ("16-bit rotate 15 degrees, bilinear", "16:4096", rotate_15_16),
    ("16-bit resize to half, Lanczos", "16:4096", resize_half_lanczos_16),
    ("16-bit grayscale", "16:4096", grayscale_16),
    ("16-bit brightness +20", "16:4096", brightness_16),
    ("16-bit contrast 40", "16:4096", contrast_16),
    ("16-bit gamma 2.2", "16:4096", gamma_16),
    ("16-bit replace colour, tolerance 20", "16:4096", replace_16),
    ("dither to 8 bits, Floyd-Steinberg", 4096, dither_fs_8),
    ("dither to 8 bits, nearest colour", 4096, dither_threshold_8),
    ("dither to 1 bit, Floyd-Steinberg", 4096, dither_fs_1),

    *[(f"motion blur {length} px at {angle} degrees", 2048, motion_blur(length, angle))
      for length in (10, 33, 60) for angle in (0, 30, 45, 75)],
    ("10,000 anti-aliased ellipses r=10", -1024, ellipses),
    ("1,000 anti-aliased 200-px lines", -1024, lines),
    ("1,000 filled 16-point stars", -1024, stars),
    ("1,000 filled pies r=10", -1024, pies),
    ("1,000 filled 20-px rectangles", -1024, rectangles),
    ("100 fill_rectangles of ten 20x21 rectangles", -1024, rectangle_lists),
    ("1,000 filled closed curves of 6 points", -1024, closed_curves),
    ("1,000 filled paths of an ellipse", -1024, paths),
    ("1,000 filled ellipses turned 20 degrees", -1024, turned_ellipses),
    ("100 filled regions of a rectangle", -1024, regions),
    ("1,000 draw_string", -1024, strings),
    *[(f"{depth}-bit layer: {what}", f"d{depth}:1024", calls) for depth in (8, 16)
      for what, calls in (("10,000 anti-aliased ellipses r=10", ellipses), ("1,000 anti-aliased 200-px lines", lines),
                          ("1,000 filled 16-point stars", stars), ("1,000 filled pies r=10", pies),
                          ("20 gradient fills", gradient_fills))],
]
PEERS = ["OpenCV", "pycairo", "Pillow"]


def timed(calls, runs):
    """The median time of each side's call over `runs` rounds, the sides in turn within each round."""
    times = {side: [] for side in calls}
    for fn in calls.values():
        fn()  # warm: pages touched, code and tables loaded
    for _ in range(runs):
        for side, fn in calls.items():
            start = time.perf_counter()
            fn()
            times[side].append(time.perf_counter() - start)
    return {side: statistics.median(t) for side, t in times.items()}


def main():
    cv2.setNumThreads(ARGS.threads if ARGS.threads > 0 else -1)  # -1: OpenCV's default, every core
    threads = f"{ARGS.threads} thread" if ARGS.threads > 0 else "all threads"
    print(f"{'case (' + threads + ')':<48} {'brimle ms':>10} {'OpenCV ms':>10} {'pycairo ms':>10} {'Pillow ms':>10} {'ratio':>6}")
    pixels = {}
    for case, n, calls_of in ROWS:
        if ARGS.only and ARGS.only.lower() not in case.lower():
            continue
        deep = isinstance(n, str)  # "16:N": 16-bit RGB pixels of side N; "dD:N": a D-bit layer of side N drawn on
        layer = int(n[1:n.index(":")]) if deep and n.startswith("d") else 0
        if deep:
            n = int(n.split(":")[1])
        key = ("16", n) if deep else n if n > 0 else (n, case)  # a negative side: a drawing surface, one a row
        if layer:
            key, n = (case,), -n
        if key not in pixels:
            pixels[key] = LayerSurface(-n, layer) if layer else Deep16(n) if deep else Pixels(n) if n > 0 else Surface(-n)
        got = timed(calls_of(pixels[key]), ARGS.runs)
        ours = got["brimle.psd"]
        faster = min(got[p] for p in PEERS if p in got)
        shown = [f"{got[p] * 1e3:10.1f}" if p in got else f"{'-':>10}" for p in PEERS]
        label = f"{case}, {abs(n)}x{abs(n)} {'RGB' if deep else 'RGBA'}"
        print(f"{label:<48} {ours * 1e3:10.1f} {' '.join(shown)} {ours / faster:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
