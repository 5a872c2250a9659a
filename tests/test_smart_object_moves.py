"""A smart object moved without being resampled (its `left` or `top` set, or its group moved) takes its
placed corners along: the saved smart object block and placed layer block hold them moved by exactly the
offset, and the layer drawn anew from its contents after the move lands at its new place."""

import io
import os

import pytest

from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")
Tag = psd_tools.constants.Tag

pytestmark = pytest.mark.filterwarnings("ignore")  # the independent reader's warnings about blocks it skips

EMBEDDED = "layers/smartobject-layer.psd"  # one smart object embedding a 32 x 32 PNG over its 32 x 32 canvas
OFFSET = (7, -3)
needs_corpus = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")


def smart_object(fmt, layers):
    so = fmt.layers.smartobjects.SmartObjectLayer
    (layer,) = [so._cast_to(l).value for l in layers if so._is_assignable(l)]
    return layer


def loaded(psd, fmt):
    doc = fmt.PsdImage(os.path.join(CORPUS, EMBEDDED))
    return doc, smart_object(fmt, doc.layers), None


def made(psd, fmt, grouped=False):
    png = io.BytesIO()
    Image.new("RGBA", (12, 8), (255, 0, 0, 255)).save(png, "PNG")
    doc = fmt.PsdImage(40, 30)
    layer = fmt.layers.smartobjects.SmartObjectLayer(io.BytesIO(png.getvalue()))
    group = doc.add_layer_group("group", 0, False) if grouped else None
    (group or doc).add_layer(layer)
    return doc, smart_object(fmt, group.layers if grouped else doc.layers), group


def made_in_a_group(psd, fmt):
    return made(psd, fmt, grouped=True)


def by_setters(layer, group, dx, dy):
    layer.left, layer.top = layer.left + dx, layer.top + dy


def by_its_group(layer, group, dx, dy):
    group.left, group.top = group.left + dx, group.top + dy


CASES = [pytest.param(loaded, by_setters, marks=needs_corpus, id="loaded"),
         pytest.param(made, by_setters, id="new"),
         pytest.param(made_in_a_group, by_its_group, id="new, its group moved")]


def corners(path):
    """psd-tools' corners of the saved smart object: its smart object block's 'Trnf' and
    'nonAffineTransform', and its placed layer block's transform."""
    (layer,) = [l for l in psd_tools.PSDImage.open(str(path)).descendants() if l.kind == "smartobject"]
    blocks = layer._record.tagged_blocks
    smart = blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    placed = blocks.get_data(Tag.PLACED_LAYER2) or blocks.get_data(Tag.PLACED_LAYER1)
    return [list(smart[b"Trnf"]), list(smart[b"nonAffineTransform"]), list(placed.transform)], layer.bbox


def moved(values):
    return [v + OFFSET[k % 2] for k, v in enumerate(values)]


def pixels(psd, layer):
    """The layer's ARGB pixels, every fully transparent one as 0."""
    return [p if p >> 24 else 0 for p in layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))]


def box(layer):
    return layer.left, layer.top, layer.right, layer.bottom


@pytest.mark.parametrize("way, move", CASES)
def test_a_moved_smart_object_takes_its_corners_along(psd, fmt, tmp_path, way, move):
    doc, layer, group = way(psd, fmt)
    doc.save(str(tmp_path / "before.psd"))
    before, bbox = corners(tmp_path / "before.psd")
    ink = box(layer)
    move(layer, group, *OFFSET)
    assert box(layer) == tuple(moved(ink))
    doc.save(str(tmp_path / "after.psd"))
    after, moved_bbox = corners(tmp_path / "after.psd")
    assert after == [moved(c) for c in before] and moved_bbox == tuple(moved(bbox))
    # drawn anew from its contents, it lands where it was moved to, with the same pixels
    drawn = pixels(psd, layer)
    layer.update_modified_content()
    assert box(layer) == tuple(moved(ink)) and pixels(psd, layer) == drawn


@pytest.mark.parametrize("way, move", CASES)
def test_a_smart_object_moved_there_and_back_saves_as_it_was(psd, fmt, tmp_path, way, move):
    doc, layer, group = way(psd, fmt)
    doc.save(str(tmp_path / "unchanged.psd"))
    move(layer, group, *OFFSET)
    move(layer, group, -OFFSET[0], -OFFSET[1])
    doc.save(str(tmp_path / "back.psd"))
    assert (tmp_path / "back.psd").read_bytes() == (tmp_path / "unchanged.psd").read_bytes()
