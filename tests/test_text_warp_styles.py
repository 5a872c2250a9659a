"""Warped text against the warp model: every style the writer stores for text, with a bend either way, in either
orientation and with distortions, and custom meshes, drawn through the warp engine (in the text's own
coordinates, then placed by its transform) and compared with the text drawn flat and moved pixel by pixel
through the model (docs/standin.md) reimplemented here; the warp read back by `warp_settings` and by psd-tools
after a save and reopen."""

import math

import pytest

from test_text_drawn import alpha, text_file, text_layer

numpy = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

AT = (400, 400)         # where the text is placed: room round it for the warps that throw it far
CANVAS = (1000, 1000)
SIZES = (72.0, 72.0)    # "Hello " and "world", large enough for strokes that stay several pixels wide
SUB = 4                 # samples a side of each flat pixel the model moves


def style_offset(style, b, X, Y, W, H):
    """A style's offset of the frame points (X, Y), fractions of the sides about the centre, in pixels."""
    x, y = X * W, Y * H
    u, v, bow = X + 0.5, Y + 0.5, 1 - 4 * X * X
    if style == "Arc" and abs(b) > 1e-9:
        half, side = abs(b) * math.pi / 2, math.copysign(1, b)
        R = W / 2 / math.sin(half)  # the edge it bows from keeps its corners
        phi, r = X * 2 * half, R + (0.5 - side * Y) * H
        x, y = r * numpy.sin(phi), side * (H / 2 + R * math.cos(half) - r * numpy.cos(phi))
    elif style == "ArcLower":
        y = y + b * H / 2 * bow * v
    elif style == "ArcUpper":
        y = y - b * H / 2 * bow * (1 - v)
    elif style == "Arch":
        y = y - b * H / 2 * bow
    elif style == "Bulge":
        y = y + b * H * bow * Y
    elif style == "ShellLower":
        x, y = x * (1 - 0.3 * b * v), y - b * H / 2 * bow * v
    elif style == "ShellUpper":
        x, y = x * (1 - 0.3 * b * (1 - v)), y + b * H / 2 * bow * (1 - v)
    elif style == "Flag":
        y = y - b * H / 4 * numpy.sin(2 * math.pi * u)
    elif style == "Wave":
        y = y - b * H / 4 * numpy.sin(2 * math.pi * (u + 0.25 * v))
    elif style == "Fish":
        y = y + b * H * Y * numpy.sin(math.pi * u) * (1.5 - u)
    elif style == "Rise":
        y = y - b * H / 2 * numpy.sin(math.pi * X)
    elif style == "Fisheye":
        r2 = 4 * X * X + 4 * Y * Y
        f = numpy.where(r2 < 1, 1 + b / 2 * (1 - r2), 1.0)
        x, y = x * f, y * f
    elif style in ("Inflate", "Squeeze"):
        across = b / 2 * (1 - 4 * Y * Y)
        x, y = x * (1 + across if style == "Inflate" else 1 - across), y * (1 + b / 2 * bow)
    elif style == "Twist":
        r = numpy.sqrt(4 * X * X + 4 * Y * Y)
        a = numpy.where(r < 1, b * math.pi / 2 * (1 - r) ** 2, 0.0)
        x, y = x * numpy.cos(a) - y * numpy.sin(a), x * numpy.sin(a) + y * numpy.cos(a)
    elif style == "Cylinder":
        k = abs(b)
        if k > 1e-9:
            x = numpy.sin(math.pi * X * k) / (2 * math.sin(math.pi * k / 2)) * W
        y = y + b * H / 8 * numpy.sqrt(numpy.maximum(0.0, bow))
    return x, y


def warp_model(case, bounds):
    """The warp of `case` over `bounds` (left, top, right, bottom) as a map of arrays of text coordinates."""
    left, top, right, bottom = bounds
    W, H, cx, cy = right - left, bottom - top, (left + right) / 2, (top + bottom) / 2
    if case.mesh is not None:
        mesh = numpy.asarray(case.mesh, float).reshape(4, 4, 2)

        def patch(px, py):
            def weights(t):
                s = 1 - t
                return numpy.stack([s ** 3, 3 * s * s * t, 3 * s * t * t, t ** 3])
            wu, wv = weights((px - left) / W), weights((py - top) / H)
            w = wv[:, None] * wu[None, :]  # [row j, column i, points]
            return (numpy.tensordot(mesh[..., 0], w, ((0, 1), (0, 1))), numpy.tensordot(mesh[..., 1], w, ((0, 1), (0, 1))))
        return patch
    b = max(-1.0, min(1.0, case.bend / 100))
    h, v = (max(-1.0, min(1.0, d / 100)) for d in case.distortion)

    def styled(px, py):
        X, Y = (px - cx) / W, (py - cy) / H
        if case.rotate == b"Vrtc":
            oy, ox = style_offset(case.style, -b, Y, X, H, W)
        else:
            ox, oy = style_offset(case.style, b, X, Y, W, H)
        return cx + ox * (1 + 2 * v * oy / H), cy + oy * (1 + 2 * h * ox / W)
    return styled


def placed(case, warp):
    """The warp as it moves canvas points: each taken back into the text's coordinates, warped, and placed
    again by the text's transform."""
    xx, xy, yx, yy = case.matrix
    det = xx * yy - xy * yx

    def moved(px, py):
        dx, dy = px - AT[0], py - AT[1]
        wx, wy = warp((yy * dx - yx * dy) / det, (xx * dy - xy * dx) / det)
        return xx * wx + yx * wy + AT[0], xy * wx + yy * wy + AT[1]
    return moved


def canvas_ink(psd, layer, threshold=64):
    """The layer's ink (alpha above `threshold`) on the canvas."""
    plane = numpy.zeros(CANVAS, bool)
    plane[layer.top:layer.bottom, layer.left:layer.right] = alpha(psd, layer) > threshold
    return plane


def moved_ink(psd, flat, warp, sub=SUB):
    """The flat layer's pixels moved through `warp` (of canvas points): its coverage read bilinearly at
    `sub` x `sub` points of each pixel (and of a pixel's margin round it), each point's share covering the area
    the warp stretches it to; ink where the moved coverage passes the drawing's threshold."""
    a = numpy.pad(alpha(psd, flat) / 255.0, 2)
    steps = (numpy.arange(sub) + 0.5) / sub
    # The points in the padded plane's coordinates (its pixel k from k to k + 1), over the layer and a pixel
    # round it, and the coverage between the pixels' centres there.
    sx, sy = numpy.meshgrid(*((numpy.arange(1, n - 1)[:, None] + steps).ravel() for n in (a.shape[1], a.shape[0])))
    ix, iy = numpy.floor(sx - 0.5).astype(int), numpy.floor(sy - 0.5).astype(int)
    tx, ty = sx - 0.5 - ix, sy - 0.5 - iy
    weight = (a[iy, ix] * (1 - tx) + a[iy, ix + 1] * tx) * (1 - ty) + (a[iy + 1, ix] * (1 - tx) + a[iy + 1, ix + 1] * tx) * ty
    keep = weight > 0
    sx, sy, weight = sx[keep] - 2 + flat.left, sy[keep] - 2 + flat.top, weight[keep]
    mx, my = warp(sx, sy)
    e = 1e-3
    dxx, dyx = (numpy.subtract(*pair) / e for pair in zip(warp(sx + e, sy), (mx, my)))
    dxy, dyy = (numpy.subtract(*pair) / e for pair in zip(warp(sx, sy + e), (mx, my)))
    area = numpy.abs(dxx * dyy - dxy * dyx)
    coverage = numpy.zeros(CANVAS)
    cols, rows = numpy.floor(mx).astype(int), numpy.floor(my).astype(int)
    inside = (cols >= 0) & (cols < CANVAS[1]) & (rows >= 0) & (rows < CANVAS[0])
    numpy.add.at(coverage, (rows[inside], cols[inside]), (weight * area)[inside] / (sub * sub))
    return coverage > 64 / 255


def bent_box(case, warp, bounds):
    """The canvas box of the bounds' rectangle bent by `warp` (of text points) and placed by the text's
    transform: the rectangle's edges and a grid inside it."""
    left, top, right, bottom = bounds
    t = numpy.linspace(0, 1, 257)
    gx, gy = numpy.meshgrid(numpy.linspace(left, right, 65), numpy.linspace(top, bottom, 65))
    xs = numpy.concatenate([left + (right - left) * t, left + (right - left) * t, numpy.full_like(t, left),
                            numpy.full_like(t, right), gx.ravel()])
    ys = numpy.concatenate([numpy.full_like(t, top), numpy.full_like(t, bottom), top + (bottom - top) * t,
                            top + (bottom - top) * t, gy.ravel()])
    wx, wy = warp(xs, ys)
    xx, xy, yx, yy = case.matrix
    mx, my = xx * wx + yx * wy + AT[0], xy * wx + yy * wy + AT[1]
    return mx.min(), my.min(), mx.max(), my.max()


class Case:
    """A warp: a style with its bend, distortions and orientation, or a custom mesh moved as `moved` says."""
    def __init__(self, style, bend=0.0, distortion=(0.0, 0.0), rotate=b"Hrzn", moved=None, turn=0.0, scale=1.0):
        self.style, self.bend, self.distortion, self.rotate, self.moved = style, bend, distortion, rotate, moved
        self.mesh = None  # a custom warp's points, over the text's bounds
        # The text's transform (xx, xy, yx, yy): turned by `turn` degrees and scaled.
        c, s = math.cos(math.radians(turn)) * scale, math.sin(math.radians(turn)) * scale
        self.matrix, self.turn, self.scale = (c, s, -s, c), turn, scale

    def __repr__(self):
        h, v = self.distortion
        name = f"Custom-{self.moved}" if self.moved is not None else \
            f"{self.style}{self.bend:+g}{'v' if self.rotate == b'Vrtc' else 'h'}" + (f"-d{h:+g}{v:+g}" if h or v else "")
        return name + (f"-placed{self.turn:+g}x{self.scale:g}" if self.turn or self.scale != 1 else "")


# The styles the writer stores for text, in the warp descriptor's names; the settings' enumeration number of
# each (none for the styles it has no member for).
STYLES = {"Arc": 2, "ArcLower": 4, "ArcUpper": 3, "Arch": 5, "Bulge": 6, "ShellLower": 0, "ShellUpper": 0, "Flag": 7,
          "Wave": 10, "Fish": 8, "Rise": 9, "Fisheye": 0, "Inflate": 13, "Squeeze": 12, "Twist": 11, "Cylinder": 0}


def moved_mesh(kind, bounds):
    """A custom mesh over `bounds`: its control points at rest, moved as `kind` says."""
    left, top, right, bottom = bounds
    w, h = right - left, bottom - top
    points = []
    for j in range(4):
        for i in range(4):
            x, y = left + w * i / 3, top + h * j / 3
            if kind == "lowered":        # the right end runs down
                y += 0.8 * h * i / 3
            elif kind == "bowed":        # the inner rows bow up, the outer columns stay
                y -= 0.6 * h * (i in (1, 2))
            elif kind == "sheared":      # the top row pushed right, the bottom left, the corners pulled in
                x += 0.25 * h * (1.5 - j)
                y += (0.15 * h if j == 0 else -0.15 * h if j == 3 else 0) * (i in (0, 3))
            points.append((x, y))
    return points


CASES = ([Case(s, 50.0) for s in STYLES] + [Case(s, -45.0, rotate=b"Vrtc") for s in STYLES] +
         [Case(s, 35.0, (40.0, -30.0)) for s in STYLES] + [Case(s, -30.0, (-25.0, 35.0), b"Vrtc") for s in ("Arc", "Flag", "Twist")] +
         [Case("Custom", moved=kind) for kind in ("lowered", "bowed", "sheared")] +
         # Warped in the text's own coordinates, then placed by a transform that scales and turns it.
         [Case("Arc", 50.0, scale=1.5), Case("Flag", -45.0, (20.0, 0.0), b"Vrtc", turn=20.0, scale=1.25),
          Case("Custom", moved="lowered", turn=-30.0)])


def own_bounds(settings):
    """The exact bounds a style's warp spans: the corners of its mesh at rest over them."""
    points = list(settings.mesh_points)
    return points[0].x, points[0].y, points[15].x, points[15].y


@pytest.mark.parametrize("case", CASES, ids=repr)
def test_warped_text_is_the_flat_text_moved_through_the_warp_model(psd, fmt, tmp_path, case):
    path = tmp_path / "flat.psd"
    path.write_bytes(text_file(sizes=SIZES, at=AT, matrix=case.matrix))
    flat = text_layer(fmt, fmt.PsdImage(str(path)))
    bounds = own_bounds(flat.warp_settings)
    flat.update_text("Hello world")  # drawn anew, as the warped one is
    kwargs = {"sizes": SIZES, "at": AT, "matrix": case.matrix, "bend": case.bend, "distortion": case.distortion, "rotate": case.rotate}
    if case.moved is not None:
        case.mesh = moved_mesh(case.moved, bounds)
        kwargs.update(mesh=case.mesh, bounds=bounds)
    path = tmp_path / "warped.psd"
    path.write_bytes(text_file(warp=b"warp" + case.style.encode(), **kwargs))
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    if case.mesh is None:
        assert own_bounds(layer.warp_settings) == pytest.approx(bounds, abs=1e-3)  # the text's own bounds, as flat
    layer.update_text("Hello world")
    warp = warp_model(case, bounds)
    # A vertical arc stretches the text's far side several times over: twice the samples leave no gaps there.
    sub = 2 * SUB if case.style == "Arc" and case.rotate == b"Vrtc" else SUB
    ours, model = canvas_ink(psd, layer), moved_ink(psd, flat, placed(case, warp), sub)
    iou = (ours & model).sum() / (ours | model).sum()
    assert iou >= 0.9, (case, iou)
    ys, xs = numpy.nonzero(ours)
    x0, y0, x1, y1 = bent_box(case, warp, bounds)
    assert x0 - 2 <= xs.min() and xs.max() + 1 <= x1 + 2 and y0 - 2 <= ys.min() and ys.max() + 1 <= y1 + 2, (case, x0, y0, x1, y1)
    # The warp read back after a save and reopen, by the settings and by psd-tools, with the drawn pixels.
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    again = text_layer(fmt, fmt.PsdImage(str(out))).warp_settings
    style = 1 if case.mesh is not None else STYLES[case.style]
    assert (int(again.style), again.value, int(again.rotate)) == (style, case.bend, int(case.rotate == b"Vrtc"))
    if case.mesh is not None:
        assert [c for p in again.mesh_points for c in (p.x, p.y)] == pytest.approx([c for p in case.mesh for c in p], abs=1e-3)
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "type"]
    from psd_tools.constants import Tag
    stored = theirs.tagged_blocks.get_data(Tag.TYPE_TOOL_OBJECT_SETTING).warp
    assert stored[b"warpStyle"].enum == b"warp" + (b"Custom" if case.mesh is not None else case.style.encode())
    assert (stored[b"warpValue"], stored[b"warpPerspective"], stored[b"warpPerspectiveOther"]) == (case.bend, *case.distortion)
    assert stored[b"warpRotate"].enum == case.rotate
    assert theirs.text == "Hello world" and theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    assert numpy.array_equal(numpy.asarray(theirs.topil().getchannel("A")), alpha(psd, layer).astype(numpy.uint8))
