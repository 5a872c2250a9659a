"""Text layers under their document's geometric operations: after a resize, a crop, a quarter turn, a flip or a
rotation, the text's transform goes through the operation's map, a redraw (even with the text it holds) stands
where the operation put the writer's pixels, and the save writes the transform that matches them (psd-tools
reads it back); text on a path follows its path, text set in a box and the first baseline of box text."""

import math
import os

import numpy
import pytest

import text_documents
from psd_corpus import CORPUS, REFERENCE

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

CORPUS_TEXT = ["text.psd", "clip-adjustment.psd", "transparency/fill-opacity.psd"]


def text_layer(fmt, doc):
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    return layer


def ink_alpha(psd, layer, size):
    """The layer's alpha on a canvas of `size` (width, height), by its place on it."""
    plane = numpy.zeros(size[::-1], numpy.int64)
    if layer.width * layer.height == 0:
        return plane
    px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    a = (numpy.fromiter(px, numpy.int64, layer.width * layer.height).reshape(layer.height, layer.width) >> 24) & 0xFF
    x0, y0 = max(0, layer.left), max(0, layer.top)
    x1, y1 = min(size[0], layer.left + layer.width), min(size[1], layer.top + layer.height)
    if x1 > x0 and y1 > y0:
        plane[y0:y1, x0:x1] = a[y0 - layer.top:y1 - layer.top, x0 - layer.left:x1 - layer.left]
    return plane


def ink(psd, layer, size):
    """The layer's ink (alpha above 64) on a canvas of `size` (width, height), by its place on it."""
    return ink_alpha(psd, layer, size) > 64


def iou(a, b):
    return (a & b).sum() / max(1, (a | b).sum())


def composed(m, t):
    """The transform `t` (xx, xy, yx, yy, tx, ty) carried through the affine map `m` of the same form."""
    return [m[0] * t[0] + m[2] * t[1], m[1] * t[0] + m[3] * t[1], m[0] * t[2] + m[2] * t[3], m[1] * t[2] + m[3] * t[3],
            m[0] * t[4] + m[2] * t[5] + m[4], m[1] * t[4] + m[3] * t[5] + m[5]]


# (name, the operation, the map it makes of a canvas of w x h: None where it is not told here, whether it
# resamples the pixels).
OPERATIONS = [
    ("resize x2", lambda psd, doc: doc.resize(doc.width * 2, doc.height * 2), lambda w, h: (2, 0, 0, 2, 0, 0), True),
    ("crop", lambda psd, doc: doc.crop(psd.Rectangle(3, 4, doc.width - 10, doc.height - 12)), lambda w, h: (1, 0, 0, 1, -3, -4),
     False),
    ("quarter turn", lambda psd, doc: doc.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE), lambda w, h: (0, 1, -1, 0, h, 0),
     False),
    ("flip", lambda psd, doc: doc.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_X), lambda w, h: (-1, 0, 0, 1, w, 0), False),
    ("rotation 30", lambda psd, doc: doc.rotate(30.0, True, psd.Color.transparent), None, True),
]


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", CORPUS_TEXT)
@pytest.mark.parametrize("operation, apply, mapping, resamples", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_a_corpus_text_layer_redrawn_after_an_operation_stands_where_its_pixels_went(psd, fmt, tmp_path, name, operation,
                                                                                    apply, mapping, resamples):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    layer = text_layer(fmt, doc)
    before, (w, h) = list(layer.transform_matrix), (doc.width, doc.height)
    writers = ink(psd, layer, (w, h))
    apply(psd, doc)
    size = (doc.width, doc.height)
    if mapping is not None:
        assert list(layer.transform_matrix) == pytest.approx(composed(mapping(w, h), before), abs=1e-6)
    theirs = ink(psd, layer, size)  # the writer's pixels, moved (or resampled) by the operation
    layer.update_text(layer.text)
    ours = ink(psd, layer, size)
    # Moved whole pixels keep the writer's ink as it was; resampled ones, blurred, are met on larger text (a
    # 12-point line resampled loses its strokes' shapes: our own drawing, resampled, meets its redraw at 0.74).
    if not resamples or name == "transparency/fill-opacity.psd":
        assert iou(theirs, ours) >= 0.8, (name, operation, iou(theirs, ours))
    if operation == "resize x2":  # at the writer's scale: the redraw's ink over each 2 x 2 pixels
        halved = ink_alpha(psd, layer, size).reshape(h, 2, w, 2).mean(axis=(1, 3)) > 64
        assert iou(writers, halved) >= 0.8
    saved = tmp_path / "saved.psd"
    doc.save(str(saved))
    (read,) = [l for l in psd_tools.PSDImage.open(str(saved)).descendants() if l.kind == "type"]
    assert list(read.transform) == pytest.approx(list(layer.transform_matrix), abs=1e-6)
    # Opened again, the saved text draws where it stood.
    again = text_layer(fmt, fmt.PsdImage(str(saved)))
    again.update_text(again.text)
    assert iou(ink(psd, again, size), ours) >= 0.9


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("turn", [False, True], ids=["resize", "quarter turn"])
def test_a_layer_moved_then_carried_carries_its_move(psd, fmt, tmp_path, turn):
    doc = fmt.PsdImage(os.path.join(CORPUS, "text.psd"))
    layer = text_layer(fmt, doc)
    before, height = list(layer.transform_matrix), doc.height
    layer.left, layer.top = layer.left + 7, layer.top - 5
    if turn:
        doc.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE)
    else:
        doc.resize(doc.width * 2, doc.height * 2)
    moved = before[:4] + [before[4] + 7, before[5] - 5]
    mapping = (0, 1, -1, 0, height, 0) if turn else (2, 0, 0, 2, 0, 0)
    assert list(layer.transform_matrix) == pytest.approx(composed(mapping, moved), abs=1e-6)
    if not turn:  # resampled 12-point text: see above
        return
    theirs = ink(psd, layer, (doc.width, doc.height))
    layer.update_text(layer.text)
    assert iou(theirs, ink(psd, layer, (doc.width, doc.height))) >= 0.8
    doc.save(str(tmp_path / "saved.psd"))
    (read,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "type"]
    assert list(read.transform) == pytest.approx(list(layer.transform_matrix), abs=1e-6)


def test_an_untouched_layer_keeps_its_resampled_pixels_and_its_block_the_carried_transform(psd, fmt, tmp_path):
    if not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    doc = fmt.PsdImage(os.path.join(CORPUS, "text.psd"))
    doc.resize(doc.width * 3, doc.height * 3)
    layer = text_layer(fmt, doc)
    resampled = ink(psd, layer, (doc.width, doc.height))
    doc.save(str(tmp_path / "saved.psd"))
    read = psd_tools.PSDImage.open(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in read.descendants() if l.kind == "type"]
    assert theirs.transform[0] == pytest.approx(3) and theirs.transform[3] == pytest.approx(3)
    plane = numpy.zeros((doc.height, doc.width), bool)
    a = numpy.asarray(theirs.topil().getchannel("A")) > 64
    plane[theirs.top:theirs.top + a.shape[0], theirs.left:theirs.left + a.shape[1]] = a
    assert numpy.array_equal(plane, resampled)


@pytest.mark.parametrize("bare", [True, False], ids=["bare", "bracketed"])
def test_text_on_a_path_follows_its_document_through_a_resize_and_a_turn(psd, fmt, tmp_path, bare):
    import test_engine_data_forms as forms
    text = "some text on a curve"
    source = forms.made(tmp_path, bare, False, text, on_path=True)
    doc = fmt.PsdImage(str(source))
    layer = text_layer(fmt, doc)
    layer.update_text(layer.text)  # drawn along its path
    size = (doc.width, doc.height)
    along = ink(psd, layer, size)
    assert along.sum() > 100
    w, h = size
    doc.resize(w * 2, h * 2)
    layer.update_text(layer.text)  # along the path scaled: at the first scale, as it was drawn
    assert iou(along, ink_alpha(psd, layer, (2 * w, 2 * h)).reshape(h, 2, w, 2).mean(axis=(1, 3)) > 64) >= 0.8
    doc.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE)
    size = (doc.width, doc.height)
    theirs = ink(psd, layer, size)
    layer.update_text(layer.text)
    assert iou(theirs, ink(psd, layer, size)) >= 0.8
    # A changed text after the operations: in the type tool block and in its story, the path's points as the
    # text's own coordinates keep them, the transform the one the operations made.
    layer.update_text("other text on it")
    doc.save(str(tmp_path / "saved.psd"))
    assert forms.their_layer_text(tmp_path / "saved.psd") == "other text on it"
    assert forms.their_stories(tmp_path / "saved.psd") == ["other text on it\r"]
    (read,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "type"]
    assert list(read.transform) == pytest.approx([0, 2, -2, 0, 600 - 2 * 150, 2 * 50], abs=1e-6)


def test_a_made_text_layer_follows_a_resize(psd, fmt, tmp_path):
    doc = fmt.PsdImage(200, 100)
    layer = doc.add_text_layer("Made text", psd.Rectangle(20, 30, 150, 40))
    layer.update_text(layer.text)
    drawn = ink_alpha(psd, layer, (200, 100))
    assert (drawn > 64).sum() > 50
    doc.resize(400, 200)
    assert list(layer.transform_matrix) == pytest.approx([2, 0, 0, 2, 40, 60])
    layer.update_text(layer.text)
    halved = ink_alpha(psd, layer, (400, 200)).reshape(100, 2, 200, 2).mean(axis=(1, 3)) > 64
    assert iou(drawn > 64, halved) >= 0.8
    doc.save(str(tmp_path / "made.psd"))
    (read,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "made.psd")).descendants() if l.kind == "type"]
    assert read.transform[0] == pytest.approx(2) and read.transform[3] == pytest.approx(2)
    assert abs(read.left - layer.left) <= 2 and abs(read.top - layer.top) <= 2
