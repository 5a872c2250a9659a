"""Every warp style drawn on a smart object's contents: the warp given to the layer is written into its
placed block (psd-tools reads the style and bend back), and the contents' corners and centre line are drawn
where the style's formula (docs/standin.md) puts them; a custom mesh through the placed resource's mesh
points, and mesh values that are not finite are refused with the layer unchanged."""

import math
import os
import shutil

import numpy
import pytest

from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

EMBEDDED = "layers/smartobject-layer.psd"
QUAD = [20, 30, 220, 30, 220, 130, 20, 130]  # the contents placed on a 200 x 100 rectangle
SIZE = 64                                     # the contents' side (their placed block says 32 x 32 until they replace the old ones)


def style_offset(style, b, X, Y, W, H):
    """The engine's model of each style, as docs/standin.md states it (X, Y from -1/2 to 1/2)."""
    x, y = X * W, Y * H
    u, v, bow = X + 0.5, Y + 0.5, 1 - 4 * X * X
    if style == "ARC" and b:
        half, side = abs(b) * math.pi / 2, math.copysign(1, b)
        R = W / 2 / math.sin(half)
        phi, r = X * 2 * half, R + (0.5 - side * Y) * H
        return r * math.sin(phi), side * (H / 2 + R * math.cos(half) - r * math.cos(phi))
    if style == "ARC_LOWER":
        y += b * H / 2 * bow * v
    elif style == "ARC_UPPER":
        y -= b * H / 2 * bow * (1 - v)
    elif style == "ARCH":
        y -= b * H / 2 * bow
    elif style == "BULGE":
        y += b * H * bow * Y
    elif style == "FLAG":
        y -= b * H / 4 * math.sin(2 * math.pi * u)
    elif style == "WAVE":
        y -= b * H / 4 * math.sin(2 * math.pi * (u + 0.25 * v))
    elif style == "FISH":
        y += b * H * Y * math.sin(math.pi * u) * (1.5 - u)
    elif style == "RISE":
        y -= b * H / 2 * math.sin(math.pi * X)
    elif style == "INFLATE":
        x, y = x * (1 + b / 2 * (1 - 4 * Y * Y)), y * (1 + b / 2 * bow)
    elif style == "SQUEEZE":
        x, y = x * (1 - b / 2 * (1 - 4 * Y * Y)), y * (1 + b / 2 * bow)
    elif style == "TWIST":
        r = math.hypot(2 * X, 2 * Y)
        if r < 1:
            a = b * math.pi / 2 * (1 - r) ** 2
            x, y = x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a)
    return x, y


def frame_point(style, bend, vertical, point):
    """Where a contents point (in the 32 x 32 frame of the placed block) goes in that frame."""
    W = H = 32.0
    X, Y = point[0] / W - 0.5, point[1] / H - 0.5
    if vertical:
        oy, ox = style_offset(style, -bend / 100, Y, X, H, W)
    else:
        ox, oy = style_offset(style, bend / 100, X, Y, W, H)
    return ox + W / 2, oy + H / 2


def warped(style, bend, vertical, point):
    """Where a contents point lands on the canvas: the box the warped frame spans is what QUAD places."""
    edge = [t * 32 / 256 for t in range(257)]
    frame = [frame_point(style, bend, vertical, p) for t in edge for p in ((t, 0), (t, 32), (0, t), (32, t))]
    frame += [frame_point(style, bend, vertical, (i / 2, j / 2)) for i in range(65) for j in range(65)]
    xs, ys = zip(*frame)
    x0, y0, x1, y1 = min(xs), min(ys), max(xs), max(ys)
    x, y = frame_point(style, bend, vertical, point)
    fx, fy = (x - x0) / (x1 - x0), (y - y0) / (y1 - y0)
    return QUAD[0] + fx * (QUAD[2] - QUAD[0]), QUAD[1] + fy * (QUAD[5] - QUAD[1])


def marked_contents(path):
    """White contents with a red block at each corner and a blue centre line across."""
    img = numpy.full((SIZE, SIZE, 4), 255, numpy.uint8)
    for y, x in ((0, 0), (0, SIZE - 4), (SIZE - 4, 0), (SIZE - 4, SIZE - 4)):
        img[y:y + 4, x:x + 4, :3] = (255, 0, 0)
    img[SIZE // 2 - 2:SIZE // 2 + 2, :, :3] = (0, 0, 255)
    Image.fromarray(img, "RGBA").save(path)


@pytest.fixture
def placed(psd, fmt, tmp_path):
    """The corpus smart object on QUAD with the marked contents, and the document."""
    path = tmp_path / "doc.psd"
    shutil.copy(os.path.join(CORPUS, EMBEDDED), path)
    doc = fmt.PsdImage(str(path))
    so = fmt.layers.smartobjects.SmartObjectLayer
    (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
    marked_contents(tmp_path / "marked.png")
    layer.replace_contents(str(tmp_path / "marked.png"))
    resource = fmt.layers.layerresources.SoLdResource
    (placed,) = [resource._cast_to(r).value for r in layer.resources if resource._is_assignable(r)]
    placed.transform_matrix = QUAD
    assert (layer.left, layer.top, layer.right, layer.bottom) == (20, 30, 220, 130)
    return doc, layer, placed


def pixels_of(psd, layer):
    w, h = layer.width, layer.height
    px = numpy.array(layer.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), numpy.int64).astype(numpy.uint32)
    px = px.reshape(h, w)
    return numpy.stack([px >> 16 & 255, px >> 8 & 255, px & 255, px >> 24], -1).astype(int)


def colour_near(pixels, layer, point, colour, reach=2):
    """Whether the colour is drawn within `reach` pixels of a canvas point."""
    x, y = int(point[0] - layer.left), int(point[1] - layer.top)
    area = pixels[max(0, y - reach):y + reach + 1, max(0, x - reach):x + reach + 1]
    return bool((numpy.abs(area[..., :3] - colour).sum(-1) < 120).any())


STYLES = ["ARC", "ARC_LOWER", "ARC_UPPER", "ARCH", "BULGE", "FLAG", "WAVE", "FISH", "RISE", "INFLATE", "SQUEEZE",
          "TWIST"]
CASES = [(s, 50, False) for s in STYLES] + [("ARC", -40, True), ("FLAG", 80, True)]


@pytest.mark.parametrize("style, bend, vertical", CASES, ids=[f"{s}{bend}{'v' if v else ''}" for s, bend, v in CASES])
def test_each_style_is_drawn_by_its_formula_and_saved(psd, fmt, tmp_path, placed, style, bend, vertical):
    doc, layer, _ = placed
    warp = psd.fileformats.psd.layers.warp
    ws = layer.warp_settings
    ws.style = warp.WarpStyles[style]
    ws.value = float(bend)
    ws.rotate = warp.WarpRotates.VERTICAL if vertical else warp.WarpRotates.HORIZONTAL
    layer.warp_settings = ws
    pixels = pixels_of(psd, layer)
    corners = [(1, 1), (31, 1), (1, 31), (31, 31)]
    for corner in corners:
        assert colour_near(pixels, layer, warped(style, bend, vertical, corner), (255, 0, 0)), corner
    for x in (4, 10, 16, 22, 28):
        assert colour_near(pixels, layer, warped(style, bend, vertical, (x, 16)), (0, 0, 255)), x
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    from psd_tools.constants import Tag
    data = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    names = {"ARC_LOWER": "ArcLower", "ARC_UPPER": "ArcUpper"}
    assert data[b"warp"][b"warpStyle"].enum == b"warp" + names.get(style, style.title()).encode()
    assert data[b"warp"][b"warpValue"] == bend
    assert data[b"warp"][b"warpRotate"].enum == (b"Vrtc" if vertical else b"Hrzn")
    assert list(data[b"Trnf"]) == QUAD
    assert theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    assert fmt.PsdImage(str(tmp_path / "saved.psd")).layers[-1].name == layer.name


def test_a_custom_mesh_moves_the_contents_and_is_saved(psd, fmt, tmp_path, placed):
    doc, layer, resource = placed
    # In the units of the contents (64 x 64): their placed block takes their size as they replace the old ones.
    xs = [x for _ in range(4) for x in (0, 64 / 3, 128 / 3, 64)]
    ys = [y for y in (0, 64 / 3, 128 / 3, 64) for _ in range(4)]
    ys[12:16] = [96] * 4  # the bottom row pulled down by half the height
    resource.horizontal_mesh_points = xs
    resource.vertical_mesh_points = ys
    # The mesh's box (down to 48) is what the corners place: the layer fills the quad, and the contents'
    # middle row (at 18 of the 48) lands three eighths of the way down it.
    assert (layer.left, layer.top, layer.right, layer.bottom) == (20, 30, 220, 130)
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    from psd_tools.constants import Tag
    warp = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"warp"]
    assert warp[b"warpStyle"].enum == b"warpCustom"
    mesh = warp[b"customEnvelopeWarp"][b"meshPoints"]
    assert list(mesh[b"Vrtc"].values) == ys and list(mesh[b"Hrzn"].values) == xs
    assert theirs.bbox == (20, 30, 220, 130)


@pytest.mark.parametrize("mesh", ["nan", "short"])
def test_a_mesh_that_cannot_be_drawn_is_refused(psd, fmt, placed, mesh):
    _, layer, resource = placed
    before = (layer.left, layer.top, layer.right, layer.bottom), pixels_of(psd, layer).tobytes()
    values = [0.0] * 16 if mesh == "short" else [1.0] * 15 + [math.nan]
    with pytest.raises(RuntimeError, match="ArgumentException.*mesh coordinates must be 16 finite numbers"):
        resource.vertical_mesh_points = values if mesh == "nan" else values[:3]
    warp = psd.fileformats.psd.layers.warp
    ws = layer.warp_settings
    ws.style = warp.WarpStyles.CUSTOM
    ws.mesh_points = [psd.PointF(math.nan, 0.0)] * 16
    with pytest.raises(RuntimeError, match="ArgumentException.*must be finite numbers"):
        layer.warp_settings = ws
    assert ((layer.left, layer.top, layer.right, layer.bottom), pixels_of(psd, layer).tobytes()) == before
