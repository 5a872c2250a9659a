"""Geometric operations (resize with every resampler and anchor, crop, rotate, rotate_flip, the skew) act on
every kind of image: a raster file loaded with `Image.load`, a document made in memory, a loaded document
and one layer of it. Each row compares the pixels the object reports with Pillow's same operation on the
same pixels; documents are saved and read back with psd-tools (composite and layers) and Pillow."""

import io

import pytest

np = pytest.importorskip("numpy")
PIL = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

W, H = 48, 36            # the canvas
LX, LY, LW, LH = 5, 4, 40, 30  # the loaded document's layer
PIL_KIND = {"nearest": PIL.NEAREST, "box": PIL.BOX, "bilinear": PIL.BILINEAR, "bicubic": PIL.BICUBIC,
            "lanczos": PIL.LANCZOS}


def picture(w, h):
    """Smooth gradients and waves, opaque (the filters differ most at hard edges)."""
    y, x = np.mgrid[0:h, 0:w]
    rgba = np.empty((h, w, 4), np.uint8)
    rgba[..., 0] = x * 255 // max(1, w - 1)
    rgba[..., 1] = y * 255 // max(1, h - 1)
    rgba[..., 2] = (128 + 100 * np.sin(x / 4.0) * np.cos(y / 5.0)).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


def png_bytes(rgba):
    out = io.BytesIO()
    PIL.fromarray(rgba, "RGBA").save(out, "PNG")
    return out.getvalue()


def pixels(psd, obj):
    raster = psd.RasterImage._cast_to(obj).value
    w, h = raster.width, raster.height
    a = np.fromiter(raster.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), np.int32, w * h).view(np.uint32)
    a = a.reshape(h, w)
    return np.stack([(a >> 16) & 255, (a >> 8) & 255, a & 255, a >> 24], -1).astype(np.uint8)


def premultiplied(rgba):
    rgba = np.asarray(rgba, np.float64)
    return np.concatenate([rgba[..., :3] * rgba[..., 3:] / 255, rgba[..., 3:]], -1)


def mean_diff(a, b):
    assert a.shape == b.shape, f"{a.shape} != {b.shape}"
    return float(np.abs(premultiplied(a) - premultiplied(b)).mean())


# ---- the four kinds of image, and the pixels each one starts with ----

@pytest.fixture(scope="module")
def loaded_file(fmt, tmp_path_factory):
    """A document of W x H with one layer of LW x LH at (LX, LY), saved and so read back from a file."""
    path = tmp_path_factory.mktemp("geometry") / "doc.psd"
    doc = fmt.PsdImage(W, H)
    layer = fmt.layers.Layer(io.BytesIO(png_bytes(picture(LW, LH))))
    doc.add_layer(layer)
    doc.layers[-1].left, doc.layers[-1].top = LX, LY
    doc.save(str(path))
    return path


def start(kind, psd, fmt, loaded_file, tmp_path):
    """The object of the kind, the pixels it shows (RGBA) and the document that holds it."""
    if kind == "raster":
        path = tmp_path / "in.png"
        path.write_bytes(png_bytes(picture(W, H)))
        return psd.RasterImage._cast_to(psd.Image.load(str(path))).value, picture(W, H), None
    if kind == "made":
        doc = fmt.PsdImage(W, H)
        flat = picture(W, H).astype(np.uint32)
        argb = (flat[..., 3] << 24 | flat[..., 0] << 16 | flat[..., 1] << 8 | flat[..., 2]).astype(np.uint32)
        doc.save_argb_32_pixels(psd.Rectangle(0, 0, W, H), argb.view(np.int32).ravel().tolist())
        return doc, picture(W, H), doc
    doc = fmt.PsdImage(str(loaded_file))
    if kind == "layer":
        return doc.layers[-1], picture(LW, LH), doc
    canvas = np.zeros((H, W, 4), np.uint8)
    canvas[LY:LY + LH, LX:LX + LW] = picture(LW, LH)
    return doc, canvas, doc


def pil(rgba):
    return PIL.fromarray(np.ascontiguousarray(rgba), "RGBA")


def anchored(rgba, w, h, where):
    """The canvas w x h with the content at the anchor, new area transparent (Pillow paste)."""
    sh, sw = rgba.shape[:2]
    dx = {"lt": 0, "lb": 0, "rt": w - sw, "rb": w - sw, "c": (w - sw) // 2}[where]
    dy = {"lt": 0, "rt": 0, "lb": h - sh, "rb": h - sh, "c": (h - sh) // 2}[where]
    out = PIL.new("RGBA", (w, h), (0, 0, 0, 0))
    out.paste(pil(rgba), (dx, dy))
    return np.asarray(out)


def turned(rgba, kind):
    """rotate_flip's kinds: the low two bits turn clockwise by quarters, then 4 flips across, 8 down."""
    out = np.rot90(rgba, -(kind & 3))
    if kind & 4:
        out = out[:, ::-1]
    if kind & 8:
        out = out[::-1]
    return np.ascontiguousarray(out)


def resized(kind):
    return lambda a, w, h: np.asarray(pil(a).resize((w, h), PIL_KIND[kind]))


RT = "brimle.psd.ResizeType"
# (id, call on the object (psd module, object, its pixel size), Pillow's result (pixels) , mean tolerance)
ROWS = [
    ("nearest-50", lambda p, o, w, h: o.resize(w // 2, h // 2, p.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE),
     lambda a: resized("nearest")(a, a.shape[1] // 2, a.shape[0] // 2), 3),
    ("default-150", lambda p, o, w, h: o.resize(w * 3 // 2, h * 3 // 2),
     lambda a: resized("nearest")(a, a.shape[1] * 3 // 2, a.shape[0] * 3 // 2), 3),
] + [
    (f"{name}-{pct}", (lambda t, f: lambda p, o, w, h: o.resize(w * f // 100, h * f // 100, getattr(p.ResizeType, t)))(t, pct),
     (lambda k, f: lambda a: resized(k)(a, a.shape[1] * f // 100, a.shape[0] * f // 100))(pk, pct),
     # The cubic B-spline smooths more than any filter Pillow has: at a layer's hard edge its nearest, the
     # triangle, is 3.5 away.
     4 if name == "b-spline" else 3)
    for name, t, k in [("bilinear", "BILINEAR_RESAMPLE", "bilinear"), ("lanczos", "LANCZOS_RESAMPLE", "lanczos"),
                       ("catmull-rom", "CATMULL_ROM", "bicubic"), ("cubic-convolution", "CUBIC_CONVOLUTION", "bicubic"),
                       ("b-spline", "CUBIC_B_SPLINE", "bilinear"), ("mitchell", "MITCHELL", "bicubic"),
                       ("sinc", "SIN_C", "lanczos"), ("bell", "BELL", "bilinear"), ("adaptive", "ADAPTIVE_RESAMPLE", None),
                       ("high-quality", "HIGH_QUALITY_RESAMPLE", "lanczos")]
    for pct in (50, 175) for pk in [k or ("box" if pct < 100 else "bicubic")]
] + [
    (f"anchor-{where}", (lambda t, where: lambda p, o, w, h: o.resize(w + 7, h - 5, getattr(p.ResizeType, t)))(t, where),
     (lambda where: lambda a: anchored(a, a.shape[1] + 7, a.shape[0] - 5, where))(where), 0)
    for where, t in [("lt", "LEFT_TOP_TO_LEFT_TOP"), ("rt", "RIGHT_TOP_TO_RIGHT_TOP"), ("rb", "RIGHT_BOTTOM_TO_RIGHT_BOTTOM"),
                     ("lb", "LEFT_BOTTOM_TO_LEFT_BOTTOM"), ("c", "CENTER_TO_CENTER")]
] + [
    ("settings-lanczos", lambda p, o, w, h: o.resize(w // 2, h // 2, settings(p, p.ResizeType.LANCZOS_RESAMPLE)),
     lambda a: resized("lanczos")(a, a.shape[1] // 2, a.shape[0] // 2), 3),
    ("width-proportionally", lambda p, o, w, h: o.resize_width_proportionally(w // 2, p.ResizeType.BILINEAR_RESAMPLE),
     lambda a: resized("bilinear")(a, a.shape[1] // 2, round(a.shape[0] / 2)), 3),
    ("height-proportionally", lambda p, o, w, h: o.resize_height_proportionally(h * 2, p.ResizeType.BILINEAR_RESAMPLE),
     lambda a: resized("bilinear")(a, a.shape[1] * 2, a.shape[0] * 2), 3),
    ("crop-rectangle", lambda p, o, w, h: o.crop(p.Rectangle(3, 2, w - 10, h - 7)),
     lambda a: np.ascontiguousarray(a[2:a.shape[0] - 5, 3:a.shape[1] - 7]), 0),
    ("crop-shifts", lambda p, o, w, h: o.crop(4, 1, 2, 3),
     lambda a: np.ascontiguousarray(a[2:a.shape[0] - 3, 4:a.shape[1] - 1]), 0),
    ("rotate-30-expand", lambda p, o, w, h: o.rotate(30.0, True, p.Color.from_argb(255, 255, 0, 0)),
     lambda a: np.asarray(pil(a).rotate(-30, PIL.BILINEAR, expand=True, fillcolor=(255, 0, 0, 255))), 6),
    ("rotate-20", lambda p, o, w, h: o.rotate(-20.0, False, p.Color.transparent),
     lambda a: np.asarray(pil(a).rotate(20, PIL.BILINEAR)), 6),
] + [
    (f"rotate-flip-{k}", (lambda k: lambda p, o, w, h: o.rotate_flip(p.RotateFlipType(k)))(k),
     (lambda k: lambda a: turned(a, k))(k), 0)
    for k in range(16)
]


def settings(psd, mode):
    s = psd.ImageResizeSettings()
    s.mode = mode
    return s


def layer_record(doc):
    layer = doc.layers[-1]
    return (layer.left, layer.top, layer.width, layer.height)


@pytest.mark.parametrize("kind", ["raster", "made", "loaded", "layer"])
@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_operation_matches_pillow_and_saves(kind, row, psd, fmt, loaded_file, tmp_path):
    _, call, expected_of, tolerance = row
    obj, before, doc = start(kind, psd, fmt, loaded_file, tmp_path)
    call(psd, obj, before.shape[1], before.shape[0])
    got = pixels(psd, obj)
    assert mean_diff(got, expected_of(before)) <= tolerance + 1e-9
    if kind == "raster":
        out = tmp_path / "out.png"
        obj.save(str(out), psd.imageoptions.PngOptions())
        assert (np.asarray(PIL.open(out).convert("RGBA")) == got).all()
        return
    out = tmp_path / "out.psd"
    doc.save(str(out))
    read = psd_tools.PSDImage.open(str(out))
    shown = pixels(psd, doc)
    if kind == "layer":
        # The canvas keeps its size; the saved layer is what the layer shows, where it shows it.
        assert (doc.width, doc.height) == (W, H) and read.size == (W, H)
        placed = np.zeros((H, W, 4), np.uint8)
        x0, y0 = obj.left, obj.top
        sx0, sy0 = max(0, -x0), max(0, -y0)
        x1, y1 = min(W, x0 + got.shape[1]), min(H, y0 + got.shape[0])
        if x1 > max(0, x0) and y1 > max(0, y0):
            placed[max(0, y0):y1, max(0, x0):x1] = got[sy0:sy0 + y1 - max(0, y0), sx0:sx0 + x1 - max(0, x0)]
        assert mean_diff(shown, placed) <= 1
        layer = read[-1]
        if layer.width and layer.height:
            saved = np.zeros((H, W, 4), np.uint8)
            lx0, ly0 = max(0, layer.left), max(0, layer.top)
            lx1, ly1 = min(W, layer.right), min(H, layer.bottom)
            full = layer.numpy("color"), layer.numpy("shape")
            rgba = np.concatenate([full[0], full[1]], -1) if full[1] is not None else None
            if rgba is not None and lx1 > lx0 and ly1 > ly0:
                rgba = (rgba * 255 + 0.5).astype(np.uint8)
                saved[ly0:ly1, lx0:lx1] = rgba[ly0 - layer.top:ly1 - layer.top, lx0 - layer.left:lx1 - layer.left]
                assert mean_diff(saved, placed) <= 1
    else:
        assert read.size == got.shape[1::-1] and (shown == got).all()
    composite = np.asarray(read.composite(force=True).convert("RGBA"))
    assert mean_diff(composite, shown) <= 1
    merged = np.asarray(read.topil().convert("RGBA"))  # the file's own merged image
    assert mean_diff(merged, shown) <= 1
    png = tmp_path / "out.png"
    doc.save(str(png), psd.imageoptions.PngOptions())
    assert mean_diff(np.asarray(PIL.open(png).convert("RGBA")), shown) <= 1
