"""A resize scales a shape's vector stroke ('vstk') with the canvas, as it scales the effects: its line width
in the saved block (read back with psd-tools) and the stroke drawn from the shape's vectors when the picture
is composited anew (read back with Pillow from the export and with psd-tools from the saved merged image)."""

import io
import struct

import pytest

import psd_writer as pw

np = pytest.importorskip("numpy")
PIL = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

W, H = 800, 400
BOX = (100, 100, 700, 300)  # the shape's rectangle: x0, y0, x1, y1
WIDTH = 12.76


def _fixed(v):
    return struct.pack(">i", int(round(v * (1 << 24))))


def rectangle_path(x0, y0, x1, y1):
    """A vector mask block of one closed rectangle (knots as fractions of the canvas, y before x)."""
    out = struct.pack(">II", 3, 0) + struct.pack(">H", 6) + bytes(24) + struct.pack(">HH", 8, 0) + bytes(22)
    out += struct.pack(">HHhH", 0, 4, 2, 1) + bytes(18)
    for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1)):
        out += struct.pack(">H", 2) + (_fixed(y / H) + _fixed(x / W)) * 3
    return out


def stroke_block(width, unit=b"#Pxl"):
    """A centred green stroke with no fill inside it."""
    enum = lambda key, value: ("enum", key, value)  # noqa: E731
    items = [(b"strokeStyleVersion", ("long", 2)), (b"strokeEnabled", ("bool", True)), (b"fillEnabled", ("bool", False)),
             (b"strokeStyleLineWidth", ("UntF", unit, width)),
             (b"strokeStyleLineDashOffset", ("UntF", b"#Pnt", 0.0)),
             (b"strokeStyleLineCapType", enum(b"strokeStyleLineCapType", b"strokeStyleButtCap")),
             (b"strokeStyleLineJoinType", enum(b"strokeStyleLineJoinType", b"strokeStyleMiterJoin")),
             (b"strokeStyleLineAlignment", enum(b"strokeStyleLineAlignment", b"strokeStyleAlignCenter")),
             (b"strokeStyleLineDashSet", ("VlLs", [])),
             (b"strokeStyleBlendMode", enum(b"BlnM", b"Nrml")),
             (b"strokeStyleOpacity", ("UntF", b"#Prc", 100.0)),
             (b"strokeStyleContent", ("Objc", b"solidColorLayer", [(b"Clr ", pw.rgb_color(0, 255, 0))]))]
    return pw.tagged(b"vstk", pw.descriptor_block(b"strokeStyle", items))


def shape_document(width=WIDTH):
    """A shape without pixels of its own (drawn from its path, fill and stroke) over a white canvas."""
    fill = pw.tagged(b"vscg", b"SoCo" + pw.descriptor_block(b"null", [(b"Clr ", pw.rgb_color(0, 0, 255))]))
    blocks = pw.tagged(b"vmsk", rectangle_path(*BOX)) + fill + stroke_block(width)
    layer = pw.Layer("shape", 0, 0, 0, 0, {-1: b"", 0: b"", 1: b"", 2: b""}, blocks=blocks, flags=0x18)
    return pw.document(W, H, 3, pw.merged_raw([b"\xff" * (W * H)] * 3), layers=[layer])


def drawn_width(rgb, x_edge):
    """The stroke's width across the shape's left edge, at the middle row: the green over white summed (its
    red taken away), within 12 pixels either side of the edge."""
    row = rgb[rgb.shape[0] // 2].astype(float)
    lo, hi = int(x_edge) - 12, int(x_edge) + 13
    return float(((255 - row[lo:hi, 0]) / 255).sum())


def composited_anew(psd, doc, tmp_path):
    """The document with an empty layer added (its picture composited anew): the PNG export as Pillow reads
    it, and the saved file as psd-tools reads it."""
    doc.add_regular_layer()
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    png = np.asarray(PIL.open(io.BytesIO(out.getvalue())).convert("RGB"))
    path = tmp_path / "saved.psd"
    doc.save(str(path))
    return png, psd_tools.PSDImage.open(str(path))


def shape_stroke(read):
    shapes = [layer for layer in read.descendants() if layer.kind == "shape"]
    assert len(shapes) == 1 and shapes[0].stroke is not None
    return shapes[0].stroke


@pytest.mark.parametrize("size", [(256, 128), (1000, 500), (W, H)], ids=["down to 256", "up to 1000", "none"])
def test_a_resize_scales_the_stroke_width_and_the_stroke_is_drawn_at_it(psd, size, tmp_path):
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(shape_document()))
    if size != (W, H):
        doc.resize(*size, psd.ResizeType.BILINEAR_RESAMPLE)
    scale = size[0] / W
    png, read = composited_anew(psd, doc, tmp_path)
    stroke = shape_stroke(read)
    assert stroke.line_width == pytest.approx(WIDTH * scale, abs=1e-6)  # 12.76 -> 4.0832 at 256
    assert str(stroke._data.get(b"strokeStyleLineWidth").unit) == "Unit.Pixels"
    assert png.shape[:2] == (size[1], size[0])
    assert drawn_width(png, BOX[0] * scale) == pytest.approx(WIDTH * scale, abs=0.35)
    assert (np.asarray(read.topil().convert("RGB")) == png).all()  # the saved merged image is the export


def test_a_stroke_is_drawn_at_the_width_its_block_holds(psd, tmp_path):
    """Widths from a hair to a wide band, each drawn from the shape's vectors at its own width."""
    for width in (1.0, 2.5, 6.0, WIDTH):
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(shape_document(width)))
        png, read = composited_anew(psd, doc, tmp_path)
        assert drawn_width(png, BOX[0]) == pytest.approx(width, abs=0.35), width
        assert shape_stroke(read).line_width == pytest.approx(width)


def test_a_resize_twice_scales_from_the_width_it_left(psd, tmp_path):
    """The width written by the first resize is what the second scales: 800 -> 400 -> 1200 leaves 1.5 x."""
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(shape_document()))
    doc.resize(400, 200, psd.ResizeType.BILINEAR_RESAMPLE)
    doc.resize(1200, 600, psd.ResizeType.BILINEAR_RESAMPLE)
    png, read = composited_anew(psd, doc, tmp_path)
    assert shape_stroke(read).line_width == pytest.approx(WIDTH * 1.5, abs=1e-6)
    assert drawn_width(png, BOX[0] * 1.5) == pytest.approx(WIDTH * 1.5, abs=0.35)


@pytest.mark.parametrize("size", [(256, 128), (W, H)], ids=["resized to 256", "as read"])
def test_a_shape_drawn_anew_by_update_strokes_at_the_width_its_block_holds(psd, size):
    """A shape with pixels of its own (a fill the writer drew, without its stroke) drawn anew from its vectors
    by `update`, after a resize or none: the stroke at the block's width, scaled with the canvas."""
    fill = np.zeros((H, W), np.uint8)
    fill[BOX[1]:BOX[3], BOX[0]:BOX[2]] = 255
    planes = {-1: fill.tobytes(), 0: bytes(W * H), 1: bytes(W * H), 2: fill.tobytes()}
    blocks = (pw.tagged(b"vmsk", rectangle_path(*BOX)) +
              pw.tagged(b"vscg", b"SoCo" + pw.descriptor_block(b"null", [(b"Clr ", pw.rgb_color(0, 0, 255))])) +
              stroke_block(WIDTH))
    layer = pw.Layer("shape", 0, 0, H, W, planes, blocks=blocks)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(pw.document(W, H, 3, pw.merged_raw([b"\xff" * (W * H)] * 3),
                                                                layers=[layer])))
    if size != (W, H):
        doc.resize(*size, psd.ResizeType.BILINEAR_RESAMPLE)
    psd.fileformats.psd.layers.ShapeLayer._cast_to(doc.layers[0]).value.update()
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    png = np.asarray(PIL.open(io.BytesIO(out.getvalue())).convert("RGB"))
    scale = size[0] / W
    assert drawn_width(png, BOX[0] * scale) == pytest.approx(WIDTH * scale, abs=0.35)
