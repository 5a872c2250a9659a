"""Geometric operations at their edges: a layer reaching past the canvas and a mask whose colour outside its
rectangle is white keep what they hold through every resize kind; sharp filters on hard edges stay within
the pixel range; a shrink by millions stays within its memory; quarter turns by `rotate` equal `rotate_flip`
exactly; repeated rotations keep a layer's bounds to its pixels; a layer and a group turn about their centre;
and the skew stays within its range. Saved files are read back with psd-tools; Pillow and numpy are the
references."""

import io

import pytest

np = pytest.importorskip("numpy")
PIL = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

from conftest import SANITIZED, run_child
from image_kinds import pixels
from image_kinds import png_bytes as plain_png


def png_bytes(rgba):
    return plain_png(np.ascontiguousarray(rgba))

SMOOTH = ["BILINEAR_RESAMPLE", "LANCZOS_RESAMPLE", "CATMULL_ROM", "CUBIC_CONVOLUTION", "CUBIC_B_SPLINE", "MITCHELL",
          "SIN_C", "BELL", "HIGH_QUALITY_RESAMPLE", "ADAPTIVE_RESAMPLE"]
EVERY = ["NEAREST_NEIGHBOUR_RESAMPLE"] + SMOOTH
# Pillow's nearest filter to each kind (the B-spline smooths more than any of them: its tolerance is wider).
PIL_FILTER = {"NEAREST_NEIGHBOUR_RESAMPLE": "NEAREST", "BILINEAR_RESAMPLE": "BILINEAR", "LANCZOS_RESAMPLE": "LANCZOS",
              "CATMULL_ROM": "BICUBIC", "CUBIC_CONVOLUTION": "BICUBIC", "CUBIC_B_SPLINE": "BILINEAR",
              "MITCHELL": "BICUBIC", "SIN_C": "LANCZOS", "BELL": "BILINEAR", "HIGH_QUALITY_RESAMPLE": "LANCZOS",
              "ADAPTIVE_RESAMPLE": "BOX"}


def layer_rgba(layer):
    """A psd-tools layer's pixels as 8-bit RGBA over its own bounds."""
    colour, shape = layer.numpy("color"), layer.numpy("shape")
    return (np.concatenate([colour, shape], -1) * 255 + 0.5).astype(np.uint8)


# ---- a layer past the canvas, a mask whose outside is white ----

CW, CH = 60, 40        # the canvas
LW, LH = 80, 60        # the layer, at (0, -20): past the canvas above and to the right


@pytest.fixture(scope="module")
def off_canvas_file(fmt, tmp_path_factory):
    y, x = np.mgrid[0:LH, 0:LW]
    rgba = np.empty((LH, LW, 4), np.uint8)
    rgba[..., 0], rgba[..., 1], rgba[..., 2] = x * 3, y * 4, 200
    rgba[..., 3] = 255
    doc = fmt.PsdImage(CW, CH)
    doc.add_layer(fmt.layers.Layer(io.BytesIO(png_bytes(rgba))))
    doc.layers[-1].left, doc.layers[-1].top = 0, -20
    path = tmp_path_factory.mktemp("edges") / "off-canvas.psd"
    doc.save(str(path))
    return path, rgba


@pytest.mark.parametrize("kind", EVERY)
def test_a_resize_keeps_the_layer_past_the_canvas(kind, psd, fmt, off_canvas_file, tmp_path):
    path, rgba = off_canvas_file
    doc = fmt.PsdImage(str(path))
    doc.resize(CW // 2, CH // 2, getattr(psd.ResizeType, kind))
    out = tmp_path / "out.psd"
    doc.save(str(out))
    layer = psd_tools.PSDImage.open(str(out))[0]
    got = layer_rgba(layer)
    # The part above the canvas, as it was, resized: the layer's own pixels at half their size.
    top = -layer.top
    assert layer.left == 0 and top == 10 and got.shape[1] >= LW // 2
    above = got[:top, :LW // 2]
    assert (above[..., 3] == 255).mean() >= 0.99, "pixels above the canvas went transparent"
    expected = np.asarray(PIL.fromarray(rgba).resize((LW // 2, LH // 2), PIL.BILINEAR))[:top]
    # Lanczos and sinc ring a little at the layer's own edge; a filter overflowing its sums inverts it.
    assert np.abs(above[1:, 1:-1, :3].astype(int) - expected[1:, 1:-1, :3]).max() <= 12


@pytest.fixture(scope="module")
def white_outside_mask_file(tmp_path_factory):
    """A 64 x 64 document whose layer "ellipse1" has a user mask at (8, 16)-(56, 64), white outside it."""
    from psd_writer import Layer as RecordLayer, document, merged_raw, user_mask
    colour = np.full((64, 64), 180, np.uint8)
    y, x = np.mgrid[16:64, 8:56]
    ellipse = (((x - 32) / 24.0) ** 2 + ((y - 40) / 24.0) ** 2 <= 1).astype(np.uint8) * 255
    planes = {0: colour.tobytes(), 1: colour.tobytes(), 2: colour.tobytes(), -1: bytes([255]) * 4096,
              -2: ellipse.tobytes()}
    layer = RecordLayer("ellipse1", 0, 0, 64, 64, planes, mask=user_mask(16, 8, 64, 56, 255))
    path = tmp_path_factory.mktemp("edges") / "mask.psd"
    path.write_bytes(document(64, 64, 3, merged_raw([colour.tobytes()] * 3), layers=[layer]))
    full = np.full((64, 64), 255, np.uint8)
    full[16:64, 8:56] = ellipse
    return path, full


@pytest.mark.parametrize("kind", EVERY)
def test_a_resize_pads_a_mask_with_its_own_colour(kind, psd, fmt, white_outside_mask_file, tmp_path):
    path, full = white_outside_mask_file
    doc = fmt.PsdImage(str(path))
    doc.resize(32, 32, getattr(psd.ResizeType, kind))
    out = tmp_path / "out.psd"
    doc.save(str(out))
    mask = psd_tools.PSDImage.open(str(out))[0].mask
    assert mask.background_color == 255
    got = np.full((32, 32), 255, np.uint8)
    x0, y0, x1, y1 = mask.bbox
    got[y0:y1, x0:x1] = np.asarray(mask.topil())
    expected = np.asarray(PIL.fromarray(full).resize((32, 32), getattr(PIL, PIL_FILTER[kind])))
    # No dark frame where the rectangle grew: outside the ellipse the mask is white (sinc rings a little).
    assert got[:6].min() >= 235 and got[:, :2].min() >= 235 and got[:, -2:].min() >= 235
    assert np.abs(got.astype(int) - expected).mean() <= (5 if kind == "CUBIC_B_SPLINE" else 3)


# ---- sums and memory ----

@pytest.mark.parametrize("kind", ["LANCZOS_RESAMPLE", "SIN_C", "CUBIC_CONVOLUTION", "HIGH_QUALITY_RESAMPLE"])
def test_sharp_filters_on_hard_edges_stay_within_range(kind, psd, fmt, tmp_path):
    """Checkerboards of black and white, transparent and opaque: the negative lobes push sums past both ends,
    and every result is clipped, never wrapped (Pillow, filtering premultiplied as the module does, agrees)."""
    rgba = np.zeros((48, 48, 4), np.uint8)
    board = (np.add.outer(np.arange(48) // 3, np.arange(48) // 3) % 2).astype(bool)
    rgba[board] = (255, 255, 255, 255)
    rgba[~board, 3] = 255
    rgba[:, :8, 3] = 0
    path = tmp_path / "in.png"
    path.write_bytes(png_bytes(rgba))
    for size in [(20, 20), (7, 29), (96, 17)]:
        image = psd.Image.load(str(path))
        image.resize(*size, getattr(psd.ResizeType, kind))
        got = pixels(psd, image).astype(int)
        pil = "LANCZOS" if kind != "CUBIC_CONVOLUTION" else "BICUBIC"
        expected = np.asarray(PIL.fromarray(rgba).resize(size, getattr(PIL, pil))).astype(int)
        opaque = (got[..., 3] == 255) & (expected[..., 3] == 255)
        assert np.abs(got[opaque, :3] - expected[opaque, :3]).mean() <= 25


@pytest.mark.skipif(SANITIZED, reason="holds hundreds of megabytes")
def test_a_shrink_by_millions_stays_within_its_memory(tmp_path):
    path = tmp_path / "line.png"
    line = np.empty((1, 16_000_000, 4), np.uint8)
    line[...] = (10, 120, 240, 255)
    PIL.fromarray(line).save(path, compress_level=1)
    result = run_child(f"""
        import resource
        import brimle.psd as psd
        image = psd.Image.load({str(path)!r})
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        raster = psd.RasterImage._cast_to(image).value
        loaded = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for kind in (psd.ResizeType.SIN_C, psd.ResizeType.LANCZOS_RESAMPLE):
            one = psd.RasterImage._cast_to(psd.Image.load({str(path)!r})).value
            one.resize(1, 1, kind)
            px = one.load_argb_32_pixels(psd.Rectangle(0, 0, 1, 1))[0] & 0xFFFFFFFF
        emit([loaded, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, px])
    """)
    assert result.value is not None, result.stderr
    loaded, peak, px = result.value
    assert px == 0xFF0A78F0  # a flat line shrinks to its colour
    # The image itself is 64 MB; the filter's table is held a band at a time, not 1.6 GB of it.
    assert (peak - loaded) * 1024 < 400 * 2 ** 20


# ---- rotation: quarter turns, canvas sizes, repeated turns, centres ----

@pytest.mark.parametrize("size", [(13, 7), (8, 5), (6, 6)])
@pytest.mark.parametrize("degrees,kind", [(90, "ROTATE_90_FLIP_NONE"), (180, "ROTATE_180_FLIP_NONE"),
                                          (270, "ROTATE_270_FLIP_NONE"), (-90, "ROTATE_270_FLIP_NONE"),
                                          (450, "ROTATE_90_FLIP_NONE"), (360, "ROTATE_NONE_FLIP_NONE")])
def test_a_quarter_turn_by_rotate_is_rotate_flip(size, degrees, kind, psd, tmp_path):
    rng = np.random.default_rng(size[0] * 31 + degrees)
    rgba = rng.integers(0, 256, (size[1], size[0], 4), dtype=np.uint8)
    path = tmp_path / "in.png"
    path.write_bytes(png_bytes(rgba))
    a, b = psd.Image.load(str(path)), psd.Image.load(str(path))
    psd.RasterImage._cast_to(a).value.rotate(float(degrees), True, psd.Color.red)
    b.rotate_flip(getattr(psd.RotateFlipType, kind))
    got = pixels(psd, a)
    assert got.shape == pixels(psd, b).shape and (got == pixels(psd, b)).all()
    assert (got == np.rot90(rgba, -(degrees // 90) % 4)).all()


@pytest.mark.parametrize("w,h,degrees", [(128, 128, 30), (48, 36, 7.5), (40, 30, 45), (17, 3, 10)])
def test_a_rotated_canvas_is_the_rotated_box_rounded_up(w, h, degrees, psd, tmp_path):
    import math
    path = tmp_path / "in.png"
    path.write_bytes(png_bytes(np.full((h, w, 4), 200, np.uint8)))
    image = psd.RasterImage._cast_to(psd.Image.load(str(path))).value
    image.rotate(float(degrees), True, psd.Color.transparent)
    c, s = abs(math.cos(math.radians(degrees))), abs(math.sin(math.radians(degrees)))
    assert (image.width, image.height) == (math.ceil(c * w + s * h - 1e-9), math.ceil(s * w + c * h - 1e-9))


def test_repeated_rotations_keep_a_layer_to_its_pixels(psd, fmt):
    doc = fmt.PsdImage(40, 30)
    rgba = np.zeros((20, 24, 4), np.uint8)
    rgba[...] = (250, 20, 20, 255)
    doc.add_layer(fmt.layers.Layer(io.BytesIO(png_bytes(rgba))))
    layer = doc.layers[-1]
    layer.left, layer.top = 8, 5
    for _ in range(17):
        doc.rotate(30.0, True, psd.Color.transparent)
    top = doc.layers[-1]
    # The turned rectangle's pixels fit within its diagonal (31.2) and the pixel of blur each turn adds (the
    # bounds of the rotated bounds would grow 1.37 times a turn, to thousands).
    assert max(top.width, top.height) <= 31.2 + 17 + 2
    px = pixels(psd, top)
    alpha = px[..., 3] > 0
    # Its bounds are its pixels' bounds: every edge row and column holds some.
    assert alpha[0].any() and alpha[-1].any() and alpha[:, 0].any() and alpha[:, -1].any()


def doc_with_layer(fmt, rgba, left, top, w=48, h=36):
    doc = fmt.PsdImage(w, h)
    doc.add_layer(fmt.layers.Layer(io.BytesIO(png_bytes(rgba))))
    doc.layers[-1].left, doc.layers[-1].top = left, top
    return doc


@pytest.mark.parametrize("call", ["rotate_flip-90", "rotate_flip-270-x", "rotate-90", "rotate-33"])
def test_a_layer_turns_about_its_centre(call, psd, fmt):
    rgba = np.random.default_rng(4).integers(0, 256, (11, 20, 4), dtype=np.uint8)
    rgba[..., 3] = 255
    doc = doc_with_layer(fmt, rgba, 7, 9)
    layer = doc.layers[-1]
    centre = (layer.left + layer.width / 2, layer.top + layer.height / 2)
    if call == "rotate_flip-90":
        layer.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE)
    elif call == "rotate_flip-270-x":
        layer.rotate_flip(psd.RotateFlipType.ROTATE_270_FLIP_X)
    else:
        psd.RasterImage._cast_to(layer).value.rotate(float(call.split("-")[1]), True, psd.Color.transparent)
    after = (layer.left + layer.width / 2, layer.top + layer.height / 2)
    assert abs(after[0] - centre[0]) <= 1 and abs(after[1] - centre[1]) <= 1
    if call == "rotate_flip-90":
        assert (pixels(psd, layer) == np.rot90(rgba, -1)).all()


# ---- a group's layers ----

@pytest.fixture
def grouped(psd, fmt):
    """A document whose group holds two layers side by side (red-ish and a gradient), the group's bounds
    (4, 6)-(34, 22)."""
    doc = fmt.PsdImage(48, 36)
    y, x = np.mgrid[0:16, 0:14]
    a = np.zeros((16, 14, 4), np.uint8)
    a[...] = (230, 40, 60, 255)
    b = np.stack([x * 18, y * 15, np.full_like(x, 90), np.full_like(x, 255)], -1).astype(np.uint8)
    group = doc.add_layer_group("Group", 0, True)
    for rgba, left in [(a, 4), (b, 20)]:
        layer = fmt.layers.Layer(io.BytesIO(png_bytes(rgba)))
        layer.left, layer.top = left, 6
        group.add_layer(layer)
    return doc, group, a, b


GROUP_ROWS = [
    ("rotate_flip-180", lambda p, g: g.rotate_flip(p.RotateFlipType.ROTATE_180_FLIP_NONE),
     lambda c: np.pad(np.ascontiguousarray(c[6:22, 4:34][::-1, ::-1]), ((6, 14), (4, 14), (0, 0)))),
    ("rotate_flip-x", lambda p, g: g.rotate_flip(p.RotateFlipType.ROTATE_NONE_FLIP_X),
     lambda c: np.pad(np.ascontiguousarray(c[6:22, 4:34][:, ::-1]), ((6, 14), (4, 14), (0, 0)))),
    ("rotate-180", lambda p, g: p.RasterImage._cast_to(g).value.rotate(180.0, True, p.Color.transparent),
     lambda c: np.pad(np.ascontiguousarray(c[6:22, 4:34][::-1, ::-1]), ((6, 14), (4, 14), (0, 0)))),
    ("resize-nearest-50", lambda p, g: g.resize(15, 8, p.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE),
     lambda c: np.pad(np.asarray(PIL.fromarray(np.ascontiguousarray(c[6:22, 4:34])).resize((15, 8), PIL.NEAREST)),
                      ((6, 22), (4, 29), (0, 0)))),
]


@pytest.mark.parametrize("row", GROUP_ROWS, ids=[r[0] for r in GROUP_ROWS])
def test_geometry_of_a_group_moves_its_layers(row, psd, fmt, grouped, tmp_path):
    doc, group, a, b = grouped
    _, call, expected_of = row
    doc.save(str(tmp_path / "before.psd"))
    before = np.asarray(psd_tools.PSDImage.open(str(tmp_path / "before.psd")).composite(force=True).convert("RGBA"))
    call(psd, group)
    out = tmp_path / "out.psd"
    doc.save(str(out))
    composite = np.asarray(psd_tools.PSDImage.open(str(out)).composite(force=True).convert("RGBA"))
    expected = expected_of(before)
    assert (composite[expected[..., 3] > 0] == expected[expected[..., 3] > 0]).all()
    assert (composite[..., 3] > 0).sum() == (expected[..., 3] > 0).sum()


def test_grayscale_of_a_group_greys_its_layers(psd, fmt, grouped):
    doc, group, a, b = grouped
    group.grayscale()
    for layer in group.layers:
        px = pixels(psd, layer)
        assert (px[..., 0] == px[..., 1]).all() and (px[..., 1] == px[..., 2]).all()


# ---- the skew ----

@pytest.mark.parametrize("size", [(2, 2), (3, 1), (5, 4), (16, 3)])
def test_the_skew_of_noise_stays_within_its_range(size, psd, tmp_path):
    for seed in range(6):
        rgba = np.random.default_rng(seed).integers(0, 256, (size[1], size[0], 4), dtype=np.uint8)
        rgba[..., 3] = 255
        path = tmp_path / f"noise{seed}.png"
        path.write_bytes(png_bytes(rgba))
        angle = psd.RasterImage._cast_to(psd.Image.load(str(path))).value.get_skew_angle()
        assert -45 <= angle <= 45


# ---- what else holds canvas coordinates: origination data, effects, guides, the thumbnail ----

def corpus_file(name):
    import pathlib
    from psd_corpus import CORPUS
    path = pathlib.Path(CORPUS) / name
    if not path.exists():
        pytest.skip("the document corpus is not on this machine")
    return path


def mapped_box(point, box):
    xs, ys = zip(*[point(x, y) for x in (box[0], box[2]) for y in (box[1], box[3])])
    return (min(xs), min(ys), max(xs), max(ys))


BOX_MAPS = [  # (id, call, map of a canvas point given the canvas size)
    ("resize-half", lambda p, d: d.resize(d.width // 2, d.height // 2, p.ResizeType.BILINEAR_RESAMPLE),
     lambda w, h: lambda x, y: (x * (w // 2) / w, y * (h // 2) / h)),
    ("turn-90", lambda p, d: d.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE), lambda w, h: lambda x, y: (h - y, x)),
    ("crop", lambda p, d: d.crop(p.Rectangle(3, 2, d.width - 5, d.height - 6)), lambda w, h: lambda x, y: (x - 3, y - 2)),
]


@pytest.mark.parametrize("name", ["clipping-mask4.psd", "mask_parameters.psd", "masks3.psd"])
@pytest.mark.parametrize("row", BOX_MAPS, ids=[r[0] for r in BOX_MAPS])
def test_a_shapes_origination_data_follows_the_canvas(name, row, psd, fmt, tmp_path):
    source = corpus_file(name)
    _, call, map_of = row
    before = psd_tools.PSDImage.open(str(source))
    point = map_of(*before.size)
    doc = fmt.PsdImage(str(source))
    call(psd, doc)
    doc.save(str(tmp_path / "out.psd"))
    after = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    pairs = [(a, b) for a, b in zip(before.descendants(), after.descendants()) if a.origination]
    assert pairs
    for a, b in pairs:
        for o, o2 in zip(a.origination, b.origination):
            assert np.allclose(mapped_box(point, o.bbox), o2.bbox, atol=1e-3)


@pytest.mark.parametrize("name", ["clipping-mask4.psd", "mask_parameters.psd", "masks3.psd"])
def test_a_moved_shape_takes_its_origination_data_along(name, fmt, tmp_path):
    """Setting a shape layer's left and top moves its origination boxes by the same offset, as its vector
    path moves; the other layers' boxes stay where they were."""
    source = corpus_file(name)
    before = psd_tools.PSDImage.open(str(source))
    shapes = [l.name for l in before.descendants() if l.origination]
    assert shapes
    moved = shapes[0]
    doc = fmt.PsdImage(str(source))
    (layer,) = [l for l in doc.layers if l.name == moved]
    layer.left, layer.top = layer.left + 7, layer.top - 3
    doc.save(str(tmp_path / "out.psd"))
    after = {l.name: l for l in psd_tools.PSDImage.open(str(tmp_path / "out.psd")).descendants()}
    for a in before.descendants():
        if not a.origination:
            continue
        dx, dy = (7, -3) if a.name == moved else (0, 0)
        for o, o2 in zip(a.origination, after[a.name].origination):
            assert np.allclose(np.add(o.bbox, (dx, dy, dx, dy)), o2.bbox, atol=1e-3), a.name


def effect_layer_file(tmp_path):
    """A 40 x 30 document whose square layer has a drop shadow: angle 120, distance 10, size 8; its global
    light at 120 degrees too."""
    import psd_writer as w
    shadow = ("Objc", b"DrSh", [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                                (b"Clr ", w.rgb_color(0, 0, 0)), (b"Opct", ("UntF", b"#Prc", 75.0)),
                                (b"uglg", ("bool", False)), (b"lagl", ("UntF", b"#Ang", 120.0)),
                                (b"Dstn", ("UntF", b"#Pxl", 10.0)), (b"Ckmt", ("UntF", b"#Prc", 0.0)),
                                (b"blur", ("UntF", b"#Pxl", 8.0))])
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True)), (b"DrSh", shadow)]
    block = w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))
    n = 10 * 12
    planes = {-1: bytes([255]) * n, 0: bytes([200]) * n, 1: bytes([30]) * n, 2: bytes([30]) * n}
    layer = w.Layer("square", 8, 10, 18, 22, planes, blocks=block)
    # Two guides: a vertical one at x = 12.5, a horizontal one at y = 20.
    guides = struct.pack(">IIII", 1, 576, 576, 2) + struct.pack(">iB", 400, 0) + struct.pack(">iB", 640, 1)
    resources = b"8BIM" + struct.pack(">H", 1032) + b"\0\0" + struct.pack(">I", len(guides)) + guides
    resources += w.resource(1037, struct.pack(">i", 120))
    path = tmp_path / "effects.psd"
    path.write_bytes(w.document(40, 30, 3, w.merged_raw([w.solid(40, 30, 255)] * 3), resources=resources,
                                layers=[layer]))
    return path


import struct  # noqa: E402

EFFECT_ROWS = [  # (id, call, distance and size scale, angle after, guides after (place, direction))
    ("resize-half", lambda p, d: d.resize(20, 15, p.ResizeType.BILINEAR_RESAMPLE), 0.5, 120.0,
     [(6.25, 0), (10.0, 1)]),
    ("flip-x", lambda p, d: d.rotate_flip(p.RotateFlipType.ROTATE_NONE_FLIP_X), 1.0, 60.0, [(27.5, 0), (20.0, 1)]),
    ("turn-90", lambda p, d: d.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE), 1.0, 30.0, [(12.5, 1), (10.0, 0)]),
    ("crop", lambda p, d: d.crop(p.Rectangle(4, 2, 30, 25)), 1.0, 120.0, [(8.5, 0), (18.0, 1)]),
]


def read_shadow(doc):
    return list(doc.layers[0].blending_options.effects)[0]


# What a user did with the layer's blending options: nothing, read them before the operation, changed the
# shadow's distance before it (to 20), or read them only after it.
OPTIONS = ["never read", "read before", "changed before", "read after"]


@pytest.mark.parametrize("options", OPTIONS)
@pytest.mark.parametrize("row", EFFECT_ROWS, ids=[r[0] for r in EFFECT_ROWS])
def test_effects_and_guides_follow_the_canvas(row, options, psd, fmt, tmp_path):
    _, call, scale, angle, guides = row
    doc = fmt.PsdImage(str(effect_layer_file(tmp_path)))
    if options != "never read" and options != "read after":
        shadow = read_shadow(doc)
        if options == "changed before":
            shadow.distance = 20
    call(psd, doc)
    distance = (20 if options == "changed before" else 10) * scale
    if options != "never read":
        shown = read_shadow(doc)  # the options show what the operation made of the effect
        assert (shown.distance, shown.size) == (round(distance + 1e-9), round(8 * scale + 1e-9))
        assert (shown.angle - angle) % 360 in (pytest.approx(0, abs=0.5), pytest.approx(360, abs=0.5))
    doc.save(str(tmp_path / "out.psd"))
    after = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    shadow = list(after[0].effects)[0]
    assert shadow.distance == pytest.approx(distance) and shadow.size == pytest.approx(8 * scale)
    assert (shadow.angle - angle) % 360 == pytest.approx(0, abs=1e-6) or (shadow.angle - angle) % 360 == pytest.approx(360)
    got = [(location / 32, int(direction)) for location, direction in after.image_resources.get_data(1032).data]
    assert got == [(p, int(d)) for p, d in guides]
    # The global light, which effects using it take their angle from, turns with the canvas as the local one.
    assert (after.image_resources.get_data(1037) - angle) % 360 == 0


# The settings of three effects as the writer saves them (a spread or choke in '#Pxl' as well): (effect,
# key, unit, value, whether a resize scales it). Only distances, sizes and radii are lengths.
EFFECT_SETTINGS = [
    (b"DrSh", b"Dstn", b"#Pxl", 10.0, True), (b"DrSh", b"blur", b"#Pxl", 8.0, True),
    (b"DrSh", b"Ckmt", b"#Pxl", 64.0, False), (b"DrSh", b"Nose", b"#Prc", 12.0, False),
    (b"DrSh", b"Opct", b"#Prc", 75.0, False),
    (b"IrGl", b"blur", b"#Pxl", 4.0, True), (b"IrGl", b"Ckmt", b"#Pxl", 2.0, False),
    (b"IrGl", b"Inpr", b"#Prc", 50.0, False), (b"IrGl", b"ShdN", b"#Prc", 20.0, False),
    (b"OrGl", b"blur", b"#Pxl", 6.0, True), (b"OrGl", b"Ckmt", b"#Pxl", 30.0, False),
    (b"OrGl", b"Inpr", b"#Prc", 40.0, False), (b"OrGl", b"ShdN", b"#Prc", 10.0, False),
    (b"OrGl", b"Nose", b"#Prc", 5.0, False),
]


def percentages_file(tmp_path):
    """A 40 x 30 document whose square layer has the effects of EFFECT_SETTINGS."""
    import psd_writer as w
    effects = {}
    for effect, key, unit, value, _ in EFFECT_SETTINGS:
        effects.setdefault(effect, [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                                    (b"Clr ", w.rgb_color(0, 0, 0))]).append((key, ("UntF", unit, value)))
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True))]
    items += [(effect, ("Objc", effect, values)) for effect, values in effects.items()]
    block = w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))
    planes = {-1: bytes([255]) * 120, 0: bytes([200]) * 120, 1: bytes([30]) * 120, 2: bytes([30]) * 120}
    path = tmp_path / "percentages.psd"
    path.write_bytes(w.document(40, 30, 3, w.merged_raw([w.solid(40, 30, 255)] * 3),
                                layers=[w.Layer("square", 8, 10, 18, 22, planes, blocks=block)]))
    return path


@pytest.mark.parametrize("options", ["never read", "read before"])
def test_a_resize_scales_the_effects_lengths_and_keeps_their_percentages(options, psd, fmt, tmp_path):
    from psd_tools.constants import Tag
    doc = fmt.PsdImage(str(percentages_file(tmp_path)))
    if options == "read before":
        read_shadow(doc)
    doc.resize(20, 15, psd.ResizeType.BILINEAR_RESAMPLE)
    if options == "read before":
        assert read_shadow(doc).spread == 64
    doc.save(str(tmp_path / "out.psd"))
    data = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))[0]._record.tagged_blocks.get_data(Tag.OBJECT_BASED_EFFECTS_LAYER_INFO)
    got = [data[effect][key].value for effect, key, *_ in EFFECT_SETTINGS]
    assert got == pytest.approx([value / 2 if scales else value for *_, value, scales in EFFECT_SETTINGS])


# ---- colour operations reach fill and shape layers ----

@pytest.mark.parametrize("name", ["opacity-fill.psd", "clipping-mask4.psd", "vector-mask2.psd", "passthrough_vector_mask.psd"])
def test_a_grayscale_document_is_grey(name, psd, fmt, tmp_path):
    doc = fmt.PsdImage(str(corpus_file(name)))
    doc.grayscale()
    doc.save(str(tmp_path / "out.psd"))
    composite = np.asarray(psd_tools.PSDImage.open(str(tmp_path / "out.psd")).composite(force=True).convert("RGBA"))
    rgb = composite[..., :3].astype(int)[composite[..., 3] > 0]
    assert np.abs(rgb[:, 0] - rgb[:, 1]).max() <= 2 and np.abs(rgb[:, 1] - rgb[:, 2]).max() <= 2


# ---- slices follow the canvas ----

def unicode_text(s):
    return struct.pack(">I", len(s)) + s.encode("utf-16-be")


def slices_v6(group, slices):
    """The slices resource's older form: the group's bounds (top, left, bottom, right), then each slice's
    bounds (left, top, right, bottom) among its texts; the second slice is tied to a layer (origin 1) and the
    last carries a descriptor of its own."""
    out = struct.pack(">I4i", 6, *group) + unicode_text("group") + struct.pack(">I", len(slices))
    for k, (left, top, right, bottom) in enumerate(slices):
        origin = 1 if k == 1 else 0
        out += struct.pack(">3I", k, 0, origin) + (struct.pack(">I", 7) if origin == 1 else b"")
        out += unicode_text(f"s{k}") + struct.pack(">I", 1) + struct.pack(">4i", left, top, right, bottom)
        out += b"".join(unicode_text(t) for t in ("u", "", "m", "alt")) + b"\0" + unicode_text("")
        out += struct.pack(">2I4B", 0, 0, 255, 1, 2, 3)
    import psd_writer as w
    return out + struct.pack(">I", 16) + w.descriptor(b"null", [(b"Nm  ", ("TEXT", "extra"))])


def slices_v7(group, slices):
    import psd_writer as w

    def bounds(left, top, right, bottom):
        return ("Objc", b"Rct1", [(b"Top ", ("long", top)), (b"Left", ("long", left)), (b"Btom", ("long", bottom)),
                                  (b"Rght", ("long", right))])
    items = [(b"bounds", bounds(*group)),
             (b"slices", ("VlLs", [("Objc", b"slice", [(b"sliceID", ("long", k)), (b"bounds", bounds(*s))])
                                  for k, s in enumerate(slices)]))]
    return struct.pack(">II", 7, 16) + w.descriptor(b"null", items)


SLICE_MAPS = [  # (id, call, where a rectangle (left, top, right, bottom) of the 40 x 30 canvas goes)
    ("resize-half", lambda p, d: d.resize(20, 15, p.ResizeType.BILINEAR_RESAMPLE),
     lambda l, t, r, b: (round(l / 2), round(t / 2), round(r / 2), round(b / 2))),
    ("turn-90", lambda p, d: d.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE), lambda l, t, r, b: (30 - b, l, 30 - t, r)),
    ("flip-y", lambda p, d: d.rotate_flip(p.RotateFlipType.ROTATE_NONE_FLIP_Y), lambda l, t, r, b: (l, 30 - b, r, 30 - t)),
    ("crop", lambda p, d: d.crop(p.Rectangle(4, 2, 30, 25)),
     lambda l, t, r, b: (min(30, max(0, l - 4)), min(25, max(0, t - 2)), min(30, max(0, r - 4)), min(25, max(0, b - 2)))),
]
SLICES = [(0, 0, 40, 30), (10, 6, 22, 20), (30, 24, 40, 30)]


@pytest.mark.parametrize("form", ["v6", "v7"])
@pytest.mark.parametrize("row", SLICE_MAPS, ids=[r[0] for r in SLICE_MAPS])
def test_slices_follow_the_canvas(form, row, psd, fmt, tmp_path):
    import psd_writer as w
    _, call, map_of = row
    group = (0, 0, 30, 40) if form == "v6" else (0, 0, 40, 30)
    payload = slices_v6(group, SLICES) if form == "v6" else slices_v7(group, SLICES)
    path = tmp_path / "slices.psd"
    path.write_bytes(w.document(40, 30, 3, w.merged_raw([w.solid(40, 30, 200)] * 3), resources=w.resource(1050, payload),
                                layers=[w.Layer("pixels", 0, 0, 30, 40, {c: bytes([90]) * 1200 for c in (-1, 0, 1, 2)})]))
    doc = fmt.PsdImage(str(path))
    call(psd, doc)
    doc.save(str(tmp_path / "out.psd"))
    data = psd_tools.PSDImage.open(str(tmp_path / "out.psd")).image_resources.get_data(1050).data
    want = [map_of(*s) for s in SLICES]
    if form == "v6":
        top, left, bottom, right = data.bbox
        assert (left, top, right, bottom) == map_of(0, 0, 40, 30)
        assert [tuple(s.bbox) for s in data.items] == want
        assert [s.name for s in data.items] == ["s0", "s1", "s2"] and data.items[1].associated_id == 7
        assert data.items[-1].data is not None and data.items[-1].data[b"Nm  "] == "extra\0"
    else:
        def edges(b):
            return tuple(int(b[k]) for k in (b"Left", b"Top ", b"Rght", b"Btom"))
        assert edges(data[b"bounds"]) == map_of(0, 0, 40, 30)
        assert [edges(s[b"bounds"]) for s in data[b"slices"]] == want


@pytest.mark.parametrize("row", EFFECT_ROWS, ids=[r[0] for r in EFFECT_ROWS])
def test_an_effect_added_to_a_layer_without_effects_follows_the_canvas(row, psd, fmt, tmp_path):
    import psd_writer as w
    _, call, scale, angle, _ = row
    n = 10 * 12
    layer = w.Layer("square", 8, 10, 18, 22, {c: bytes([255 if c == -1 else 90]) * n for c in (-1, 0, 1, 2)})
    path = tmp_path / "plain.psd"
    path.write_bytes(w.document(40, 30, 3, w.merged_raw([w.solid(40, 30, 255)] * 3), layers=[layer]))
    doc = fmt.PsdImage(str(path))
    shadow = doc.layers[0].blending_options.add_drop_shadow()
    shadow.distance, shadow.size, shadow.use_global_light, shadow.angle = 10, 8, False, 120
    call(psd, doc)
    assert (shadow.distance, shadow.size, shadow.angle % 360) == (round(10 * scale), round(8 * scale), angle % 360)
    doc.save(str(tmp_path / "out.psd"))
    saved = list(psd_tools.PSDImage.open(str(tmp_path / "out.psd"))[0].effects)[0]
    assert (saved.distance, saved.size, saved.angle % 360) == (10 * scale, 8 * scale, angle % 360)
