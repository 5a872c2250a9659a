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


def rotated(rgba, degrees, resample=PIL.BILINEAR, fillcolor=None):
    """Pillow's rotate with expand (counter-clockwise `degrees`, its own affine transform about the centres),
    onto the rotated box rounded up to whole pixels."""
    import math
    h, w = rgba.shape[:2]
    t = -math.radians(degrees)
    c, s = round(math.cos(t), 15), round(math.sin(t), 15)
    nw = math.ceil(round(abs(c) * w + abs(s) * h, 12))
    nh = math.ceil(round(abs(s) * w + abs(c) * h, 12))
    # Output point -> input point: about the output's centre, turned, onto the input's centre.
    matrix = (c, s, w / 2 - c * nw / 2 - s * nh / 2, -s, c, h / 2 + s * nw / 2 - c * nh / 2)
    return np.asarray(pil(rgba).transform((nw, nh), PIL.AFFINE, matrix, resample, fillcolor=fillcolor))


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
     lambda a: rotated(a, -30, PIL.BILINEAR, (255, 0, 0, 255)), 6),
    ("rotate-7.5-expand", lambda p, o, w, h: o.rotate(7.5, True, p.Color.transparent),
     lambda a: rotated(a, -7.5, PIL.NEAREST), 6),  # Pillow's own default sampling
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
    assert mean_diff(composite, shown) <= 1.5  # psd-tools rounds translucent edges its own way
    merged = np.asarray(read.topil().convert("RGBA"))  # the file's own merged image
    assert mean_diff(merged, shown) <= 1
    png = tmp_path / "out.png"
    doc.save(str(png), psd.imageoptions.PngOptions())
    assert mean_diff(np.asarray(PIL.open(png).convert("RGBA")), shown) <= 1


# ---- bad input: a clean managed exception, and the image as it was ----

BAD = [
    ("resize 0", lambda p, o, w, h: o.resize(0, h, p.ResizeType.BILINEAR_RESAMPLE), "ArgumentOutOfRangeException"),
    ("resize negative", lambda p, o, w, h: o.resize(w, -3), "ArgumentOutOfRangeException"),
    ("resize beyond the budget", lambda p, o, w, h: o.resize(100000, 100000, p.ResizeType.LANCZOS_RESAMPLE),
     "(ArgumentOutOfRange|OutOfMemory)Exception"),
    ("null settings", lambda p, o, w, h: o.resize(w, h, None), "ArgumentNullException"),
    ("crop outside", lambda p, o, w, h: o.crop(p.Rectangle(1, 1, w, h)), "ArgumentOutOfRangeException"),
    ("crop negative", lambda p, o, w, h: o.crop(p.Rectangle(-1, 0, 4, 4)), "ArgumentOutOfRangeException"),
    ("crop empty", lambda p, o, w, h: o.crop(p.Rectangle(0, 0, 0, 4)), "ArgumentOutOfRangeException"),
    ("crop shifts past", lambda p, o, w, h: o.crop(w, 0, 0, 0), "ArgumentOutOfRangeException"),
    ("crop negative shift", lambda p, o, w, h: o.crop(0, -1, 0, 0), "ArgumentOutOfRangeException"),
    ("rotate nan", lambda p, o, w, h: o.rotate(float("nan"), True, p.Color.red), "ArgumentOutOfRangeException"),
    ("rotate inf", lambda p, o, w, h: o.rotate(float("inf"), False, p.Color.red), "ArgumentOutOfRangeException"),
]


@pytest.mark.parametrize("kind", ["raster", "made", "loaded", "layer"])
@pytest.mark.parametrize("row", BAD, ids=[r[0] for r in BAD])
def test_bad_input_is_refused_and_changes_nothing(kind, row, psd, fmt, loaded_file, tmp_path):
    _, call, exception = row
    obj, before, doc = start(kind, psd, fmt, loaded_file, tmp_path)
    shown = pixels(psd, obj)
    with pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.{exception}\)"):
        call(psd, obj, shown.shape[1], shown.shape[0])
    assert (pixels(psd, obj) == shown).all()
    if doc is not None:
        assert (doc.width, doc.height) == (W, H)


# ---- the skew of a scanned page ----

def page(width, height, degrees):
    """A white page of dashed black lines (words on lines of text) turned clockwise by `degrees`."""
    rgba = np.full((height, width, 4), 255, np.uint8)
    rng = np.random.default_rng(7)
    for y in range(30, height - 30, 18):
        x = 40
        while x < width - 80:
            length = int(rng.integers(15, 60))
            rgba[y:y + 4, x:x + length, :3] = 0
            x += length + int(rng.integers(8, 20))
    turned = pil(rgba).rotate(-degrees, PIL.BILINEAR, fillcolor=(255, 255, 255, 255))
    return np.asarray(turned)


def image_of(kind, psd, fmt, rgba, tmp_path):
    """An object of the kind showing the pixels (a loaded document's one layer covers its canvas)."""
    h, w = rgba.shape[:2]
    if kind == "raster":
        path = tmp_path / "page.png"
        path.write_bytes(png_bytes(rgba))
        return psd.RasterImage._cast_to(psd.Image.load(str(path))).value
    doc = fmt.PsdImage(w, h)
    doc.add_layer(fmt.layers.Layer(io.BytesIO(png_bytes(rgba))))
    path = tmp_path / "page.psd"
    doc.save(str(path))
    loaded = fmt.PsdImage(str(path))
    return loaded.layers[-1] if kind == "layer" else loaded


@pytest.mark.parametrize("kind", ["raster", "loaded", "layer"])
@pytest.mark.parametrize("degrees", [4.0, -7.5])
def test_skew_is_found_and_normalised(kind, degrees, psd, fmt, tmp_path):
    obj = image_of(kind, psd, fmt, page(320, 240, degrees), tmp_path)
    assert abs(obj.get_skew_angle() - degrees) <= 1
    obj.normalize_angle(False, psd.Color.white)
    assert abs(obj.get_skew_angle()) <= 1
    upright = pixels(psd, obj)
    straight = page(320, 240, 0.0)
    # The lines are horizontal again: the rows' darkness profile matches the straight page's.
    dark = lambda a: (255 - a[..., :3].mean(-1)).mean(1)  # noqa: E731
    assert np.corrcoef(dark(upright)[20:-20], dark(straight)[20:-20])[0, 1] > 0.8


def test_a_blank_page_has_no_skew(psd, tmp_path):
    obj = image_of("raster", psd, None, np.full((40, 50, 4), 255, np.uint8), tmp_path)
    assert obj.get_skew_angle() == 0


# ---- masks go with their layers ----

MW, MH = 40, 30
LAYER_RECT = (3, 4, 27, 36)   # top, left, bottom, right
MASK_RECT = (6, 8, 22, 30)


@pytest.fixture(scope="module")
def masked_file(tmp_path_factory):
    """A document with one layer whose user mask is a ramp over part of it (0 outside its rectangle)."""
    from psd_writer import Layer as RecordLayer, document, merged_raw, user_mask
    top, left, bottom, right = LAYER_RECT
    lw, lh = right - left, bottom - top
    colour = picture(lw, lh)
    mt, ml, mb, mr = MASK_RECT
    ramp = (np.add.outer(np.arange(mb - mt) * 9, np.arange(mr - ml) * 5) % 256).astype(np.uint8)
    planes = {0: colour[..., 0].tobytes(), 1: colour[..., 1].tobytes(), 2: colour[..., 2].tobytes(),
              -1: colour[..., 3].tobytes(), -2: ramp.tobytes()}
    layer = RecordLayer("masked", top, left, bottom, right, planes, mask=user_mask(mt, ml, mb, mr, 0))
    merged = merged_raw([bytes(MW * MH)] * 3)
    path = tmp_path_factory.mktemp("masked") / "masked.psd"
    path.write_bytes(document(MW, MH, 3, merged, layers=[layer]))
    return path, ramp


def canvas_mask(ramp):
    out = np.zeros((MH, MW), np.uint8)
    mt, ml, mb, mr = MASK_RECT
    out[mt:mb, ml:mr] = ramp
    return out


MASK_ROWS = [
    ("rotate-flip-90", lambda p, d: d.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE), lambda m: np.rot90(m, -1)),
    ("rotate-flip-xy", lambda p, d: d.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_XY), lambda m: np.rot90(m, -1)[::-1, ::-1]),
    ("crop", lambda p, d: d.crop(p.Rectangle(10, 5, 25, 20)), lambda m: m[5:25, 10:35]),
    ("resize-nearest", lambda p, d: d.resize(80, 60, p.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE),
     lambda m: np.asarray(PIL.fromarray(m).resize((80, 60), PIL.NEAREST))),
    ("anchor-center", lambda p, d: d.resize(50, 40, p.ResizeType.CENTER_TO_CENTER),
     lambda m: np.pad(m, ((5, 5), (5, 5)))),
]


@pytest.mark.parametrize("row", MASK_ROWS, ids=[r[0] for r in MASK_ROWS])
def test_user_masks_move_with_the_document(row, psd, fmt, masked_file, tmp_path):
    path, ramp = masked_file
    _, call, expected_of = row
    doc = fmt.PsdImage(str(path))
    call(psd, doc)
    out = tmp_path / "out.psd"
    doc.save(str(out))
    read = psd_tools.PSDImage.open(str(out))
    expected = np.ascontiguousarray(expected_of(canvas_mask(ramp)))
    assert read.size == expected.shape[::-1]
    mask = read[0].mask
    got = np.full(expected.shape, mask.background_color, np.uint8)
    x0, y0, x1, y1 = mask.bbox
    got[y0:y1, x0:x1] = np.asarray(mask.topil())
    assert (got == expected).all()
    # The document's merged image has no transparency: its picture stays opaque, flattened over white.
    composite = np.asarray(read.composite(force=True).convert("RGBA"), np.float64)
    alpha = composite[..., 3:] / 255
    flat = np.concatenate([composite[..., :3] * alpha + 255 * (1 - alpha), np.full_like(alpha, 255)], -1)
    assert mean_diff(np.rint(flat).astype(np.uint8), pixels(psd, doc)) <= 1


# ---- paths, text and placed layers go with their layers ----

CORPUS_FILES = ["vector-mask2.psd", "text.psd", "placedLayer.psd"]
MAPS = [  # (id, call, map of a canvas point given the canvas size, the new canvas size)
    ("turn-90", lambda p, o: o.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE),
     lambda w, h: (lambda x, y: (h - y, x), (h, w))),
    ("flip-x", lambda p, o: o.rotate_flip(p.RotateFlipType.ROTATE_NONE_FLIP_X),
     lambda w, h: (lambda x, y: (w - x, y), (w, h))),
    ("crop", lambda p, o: o.crop(p.Rectangle(3, 2, o.width - 5, o.height - 6)),
     lambda w, h: (lambda x, y: (x - 3, y - 2), (w - 5, h - 6))),
    ("resize-2x", lambda p, o: o.resize(o.width * 2, o.height * 2, p.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE),
     lambda w, h: (lambda x, y: (2 * x, 2 * y), (2 * w, 2 * h))),
]


def corpus_file(name):
    import pathlib
    from psd_corpus import CORPUS
    return pathlib.Path(CORPUS) / name


def placed_facts(image):
    """Per layer: its vector mask's anchors (in pixels), its text transform, its placed corners."""
    from psd_tools.constants import Tag
    w, h = image.size
    facts = []
    for layer in image.descendants():
        anchors = []
        if layer.vector_mask is not None:
            anchors = [(x * w, y * h) for path in layer.vector_mask.paths for knot in path for y, x in [knot.anchor]]
        text = tuple(layer.transform) if layer.kind == "type" else None
        corners = []
        for tag in (Tag(b"SoLd"), Tag(b"PlLd")):
            if tag in layer.tagged_blocks:
                data = layer.tagged_blocks.get_data(tag)
                values = data.transform if hasattr(data, "transform") else data.data[b"Trnf"]
                corners.append([float(v) for v in values])
        facts.append((anchors, text, corners))
    return facts


@pytest.mark.parametrize("name", CORPUS_FILES)
@pytest.mark.parametrize("row", MAPS, ids=[r[0] for r in MAPS])
def test_paths_text_and_placed_layers_follow_the_canvas(name, row, psd, fmt, tmp_path):
    source = corpus_file(name)
    if not source.exists():
        pytest.skip("no corpus")
    _, call, map_of = row
    before = psd_tools.PSDImage.open(str(source))
    point, size = map_of(*before.size)
    doc = fmt.PsdImage(str(source))
    call(psd, doc)
    out = tmp_path / "out.psd"
    doc.save(str(out))
    after = psd_tools.PSDImage.open(str(out))
    assert after.size == size
    for (anchors, text, corners), (anchors2, text2, corners2) in zip(placed_facts(before), placed_facts(after)):
        assert np.allclose([point(x, y) for x, y in anchors], anchors2, atol=1e-3) or anchors == anchors2 == []
        if text is not None:
            (x0, y0), (x1, y1), (x2, y2) = point(text[4], text[5]), point(text[4] + 1, text[5]), point(text[4], text[5] + 1)
            xx, xy, yx, yy = text[:4]
            expected = (xx * (x1 - x0) + xy * (x2 - x0), xx * (y1 - y0) + xy * (y2 - y0),
                        yx * (x1 - x0) + yy * (x2 - x0), yx * (y1 - y0) + yy * (y2 - y0), x0, y0)
            assert np.allclose(text2, expected, atol=1e-6)
        for c, c2 in zip(corners, corners2):
            assert np.allclose([v for k in range(4) for v in point(c[2 * k], c[2 * k + 1])], c2, atol=1e-6)
    # psd-tools draws some fills otherwise than the file's own merged image shows them: as far apart as they
    # are in the file read, and no further.
    baseline = mean_diff(np.asarray(before.composite(force=True).convert("RGBA")), np.asarray(before.topil().convert("RGBA")))
    assert mean_diff(np.asarray(after.composite(force=True).convert("RGBA")), pixels(psd, doc)) <= baseline + 3


def test_a_layer_turned_alone_turns_its_text_within_its_bounds(psd, fmt, tmp_path):
    source = corpus_file("text.psd")
    if not source.exists():
        pytest.skip("no corpus")
    doc = fmt.PsdImage(str(source))
    layer = doc.layers[-1]
    l, t, r, b = layer.left, layer.top, layer.right, layer.bottom
    layer.rotate_flip(psd.RotateFlipType.ROTATE_180_FLIP_NONE)
    assert (doc.width, doc.height) == psd_tools.PSDImage.open(str(source)).size
    assert (layer.left, layer.top, layer.right, layer.bottom) == (l, t, r, b)
    out = tmp_path / "out.psd"
    doc.save(str(out))
    before = psd_tools.PSDImage.open(str(source))[-1].transform
    after = psd_tools.PSDImage.open(str(out))[-1].transform
    assert np.allclose(after, (-before[0], -before[1], -before[2], -before[3], l + r - before[4], t + b - before[5]))


@pytest.mark.parametrize("row", [r for r in ROWS if r[0] in ("lanczos-50", "crop-rectangle", "rotate-flip-5", "anchor-c",
                                                            "rotate-30-expand")], ids=lambda r: r[0])
def test_a_loaded_document_without_layers_saves_its_changed_picture(row, psd, fmt, tmp_path):
    from psd_writer import document, merged_raw
    _, call, expected_of, tolerance = row
    flat = picture(W, H)
    path = tmp_path / "flat.psd"
    path.write_bytes(document(W, H, 3, merged_raw([flat[..., k].tobytes() for k in range(3)])))
    doc = fmt.PsdImage(str(path))
    call(psd, doc, W, H)
    got = pixels(psd, doc)
    assert mean_diff(got, expected_of(flat)) <= tolerance + 1e-9
    doc.save(str(tmp_path / "out.psd"))
    read = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    opaque = got.copy()
    opaque[..., 3] = 255  # the file keeps no transparency: three channels, bare canvas over white
    opaque[got[..., 3] == 0, :3] = 255
    assert (np.asarray(read.topil().convert("RGBA")) == opaque).all()


# ---- new planes: what no source pixel reaches is transparent, never the memory a freed plane left ----

def argb_area(psd, raster, x, y, w, h):
    return np.fromiter(raster.load_argb_32_pixels(psd.Rectangle(x, y, w, h)), np.int32, w * h).view(np.uint32)


# (id, call on the raster of n x n pixels, the result's size, the rectangles (x, y, w, h) no source pixel reaches)
FRESH_ROWS = [
    ("anchor-lt", lambda p, o, n: o.resize(n + 7, n + 5, p.ResizeType.LEFT_TOP_TO_LEFT_TOP),
     lambda n: (n + 7, n + 5), lambda n: [(n, 0, 7, n + 5), (0, n, n + 7, 5)]),
    ("anchor-c", lambda p, o, n: o.resize(n + 6, n + 4, p.ResizeType.CENTER_TO_CENTER),
     lambda n: (n + 6, n + 4), lambda n: [(0, 0, 3, n + 4), (n + 3, 0, 3, n + 4), (0, 0, n + 6, 2), (0, n + 2, n + 6, 2)]),
    ("rotate-45-expand", lambda p, o, n: o.rotate(45.0, True, p.Color.transparent),
     lambda n: (int(np.ceil(round(n * 2 ** 0.5, 12))),) * 2,
     lambda n: [(0, 0, n // 8, n // 8), (int(np.ceil(round(n * 2 ** 0.5, 12))) - n // 8, 0, n // 8, n // 8)]),
]


@pytest.mark.parametrize("n", [40, 2100], ids=["small", "mapped"])  # 2100: planes of two huge pages and more
@pytest.mark.parametrize("row", FRESH_ROWS, ids=[r[0] for r in FRESH_ROWS])
def test_new_planes_are_transparent_where_nothing_lands_after_freed_opaque_ones(row, n, psd):
    _, call, size_of, untouched = row
    w, h = size_of(n)

    def opaque(w, h):
        image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png_bytes(picture(w, h))))).value
        image.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_NONE)  # its pixels made and stored
        return image

    image = opaque(n, n)
    for _ in range(3):  # planes of the result's size, opaque, freed just before the operation
        dropped = opaque(w, h)
        del dropped
    call(psd, image, n)
    assert (image.width, image.height) == (w, h)
    for x, y, rw, rh in untouched(n):
        assert not argb_area(psd, image, x, y, rw, rh).any(), (x, y, rw, rh)
    inside = argb_area(psd, image, w // 2 - 2, h // 2 - 2, 4, 4)
    assert ((inside >> 24) == 255).all()


# ---- a document's 8-bit layer and a raster image's pixels ----

# (id, call on the object, the modes it runs in): up and down, across and down alone, and rotations onto a
# transparent and a coloured background (a gray layer's colour is gray: no colour of its own to mix in; the
# rotation is defined in RGB, and a gray layer takes back the luma of the colours it mixed).
LEVEL_ROWS = [
    ("catmull-up", lambda p, o: o.resize(37, 26, p.ResizeType.CATMULL_ROM), ["RGB", "GRAYSCALE"]),
    ("lanczos-down", lambda p, o: o.resize(7, 5, p.ResizeType.LANCZOS_RESAMPLE), ["RGB", "GRAYSCALE"]),
    ("bilinear-across", lambda p, o: o.resize(40, 11, p.ResizeType.BILINEAR_RESAMPLE), ["RGB"]),
    ("bell-down", lambda p, o: o.resize(17, 30, p.ResizeType.BELL), ["RGB"]),
    ("rotate-expand", lambda p, o: o.rotate(15.0, True, p.Color.transparent), ["RGB", "GRAYSCALE"]),
    ("rotate-background", lambda p, o: o.rotate(-33.0, False, p.Color.from_argb(200, 10, 200, 30)), ["RGB", "GRAYSCALE"]),
    ("rotate-expand-background", lambda p, o: o.rotate(100.0, True, p.Color.from_argb(255, 250, 20, 90)), ["RGB", "GRAYSCALE"]),
]


def made_gray(psd, fmt, rgba, path):
    """The saved layer channels of a document made of `rgba` and converted to 8-bit gray."""
    import deep_documents as dd
    from brimle.psd.imageoptions import PsdOptions
    h, w = rgba.shape[:2]
    doc = fmt.PsdImage(w, h)
    doc.add_layer(fmt.layers.Layer(io.BytesIO(png_bytes(np.ascontiguousarray(rgba)))))
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = fmt.ColorModes.GRAYSCALE, 8
    doc.convert(options)
    doc.save(str(path))
    image = psd_tools.PSDImage.open(str(path))
    return dd.layer_samples(image, list(image)[0])


@pytest.mark.parametrize("row,mode", [(r, m) for r in LEVEL_ROWS for m in r[2]],
                         ids=[f"{r[0]}-{m}" for r in LEVEL_ROWS for m in r[2]])
def test_an_8_bit_layer_changes_as_the_same_raster_pixels_do(row, mode, psd, fmt, tmp_path):
    """A layer of random colour and soft alpha over the whole canvas of an 8-bit RGB or gray document (its
    samples kept as planes) gives, sample for sample, what a raster image of the same pixels gives (made
    gray, for a gray layer: a coloured background mixes its colour into the pixels before they are gray)."""
    import deep_documents as dd
    _, call, _ = row
    w, h = 18, 11
    rng = np.random.default_rng(5)
    rgba = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
    rgba[0, :4, 3] = [0, 255, 1, 254]
    if mode == "GRAYSCALE":
        rgba[..., 1] = rgba[..., 2] = rgba[..., 0]
    channels = {k: rgba[..., k] for k in range(dd.colours_of(mode))}
    channels[-1] = rgba[..., 3]
    source = tmp_path / "in.psd"
    source.write_bytes(dd.document(w, h, mode, 8, [dd.DeepLayer("soft", 0, 0, channels)]))
    doc = fmt.PsdImage(str(source))
    call(psd, doc)
    doc.save(str(tmp_path / "out.psd"))
    raster = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png_bytes(rgba)))).value
    call(psd, raster)
    want = pixels(psd, raster)
    image = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    layer = list(image)[0]
    assert layer.bbox == (0, 0, raster.width, raster.height)
    got = dd.layer_samples(image, layer)
    if mode == "GRAYSCALE" and "background" in row[0]:  # the luma of the colours mixed in RGB
        v = want[..., :3].astype(np.int64)
        g = (v[..., 0] * 19595 + v[..., 1] * 38470 + v[..., 2] * 7471 + 0x8000) >> 16
        want = np.stack([g, g, g, want[..., 3]], -1)
    elif mode == "GRAYSCALE":
        gray = made_gray(psd, fmt, want, tmp_path / "gray.psd")
        want = np.stack([gray[0], gray[0], gray[0], gray[-1]], -1)
    for k in range(dd.colours_of(mode)):
        np.testing.assert_array_equal(got[k], want[..., k], err_msg=f"colour {k}")
    np.testing.assert_array_equal(got[-1], want[..., 3], err_msg="alpha")


def test_a_shrinking_anchored_resize_is_the_area_kept_over_freed_planes(psd):
    """Planes of the result's size (above the mapped blocks' size) freed just before, holding another picture:
    the canvas cut at its anchor is the source's area there, every sample of it."""
    n, w, h = 2100, 2080, 2060
    rgba = picture(n, n)
    rgba[..., 3] = np.arange(n, dtype=np.uint8)[None, :]  # every alpha level
    source, other = io.BytesIO(), io.BytesIO()
    PIL.fromarray(rgba, "RGBA").save(source, "PNG", compress_level=1)
    PIL.fromarray(np.full((h, w, 4), 77, np.uint8), "RGBA").save(other, "PNG", compress_level=1)
    for where, name in [("lt", "LEFT_TOP_TO_LEFT_TOP"), ("rb", "RIGHT_BOTTOM_TO_RIGHT_BOTTOM"), ("c", "CENTER_TO_CENTER")]:
        image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(source.getvalue()))).value
        dropped = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(other.getvalue()))).value
        dropped.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_NONE)  # its planes made, then freed
        del dropped
        image.resize(w, h, getattr(psd.ResizeType, name))
        want = anchored(rgba, w, h, where)
        got = pixels(psd, image)
        visible = want[..., 3] > 0  # a transparent pixel's colour is not compared
        np.testing.assert_array_equal(got[..., 3], want[..., 3], err_msg=where)
        np.testing.assert_array_equal(got[visible], want[visible], err_msg=where)
