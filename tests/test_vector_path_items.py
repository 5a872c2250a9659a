"""A shape layer's path as items: its shapes and Bezier knots as its vector mask block holds them (read back
against psd-tools), written back into the block by set_items and the path's flags (psd-tools reads the new
knots), the shape drawn anew from them, and a block left as it was byte for byte where nothing changed."""

import os

import pytest

from psd_corpus import CORPUS, REFERENCE

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]


@pytest.fixture(scope="module")
def lr(fmt):
    return fmt.layers.layerresources


def shape_layers(fmt, doc):
    return [fmt.layers.ShapeLayer._cast_to(l).value for l in doc.layers if fmt.layers.ShapeLayer._is_assignable(l)]


def their_shapes(path):
    return [l for l in psd_tools.PSDImage.open(path).descendants() if l.kind == "shape" and l.vector_mask is not None]


def knots_of(shape):
    """(x, y) fractions of each knot's three points, as the path's knot records report them."""
    return [[(p.x, p.y) for p in k.path_points] for k in shape.get_items()]


# Files with one shape of several subpaths, subpaths joined to the one before (an operation of -1), open and
# closed paths, a PSB.
@pytest.mark.parametrize("name", ["path-operations/combine.psd", "path-operations/subtract-first.psd",
                                  "vector-mask2.psd", "hidden-layer.psb", "layers/shape-layer.psd"])
def test_the_items_are_the_knots_the_block_holds(fmt, lr, name):
    path = os.path.join(CORPUS, name)
    doc = fmt.PsdImage(path)
    ours, theirs = shape_layers(fmt, doc), their_shapes(path)
    assert len(ours) == len(theirs) > 0
    for mine, their in zip(ours, theirs):
        p = mine.path
        assert type(p) is lr.VectorPath
        assert p.is_inverted == their.vector_mask.inverted and p.is_disabled == their.vector_mask.disabled
        shapes = list(p.get_items())
        assert [type(s) for s in shapes] == [lr.PathShape] * len(their.vector_mask.paths)
        previous = None
        for shape, sub in zip(shapes, their.vector_mask.paths):
            want = sub.operation if sub.operation >= 0 else previous
            assert (shape.is_closed, int(shape.path_operations), shape.shape_index) == (sub.is_closed(), want, sub.index)
            previous = want
            theirs_knots = [[(q[1], q[0]) for q in (k.preceding, k.anchor, k.leaving)] for k in sub]
            assert np.allclose(knots_of(shape), theirs_knots, atol=1e-6)
            anchor = shape.get_items()[0].points[1]
            assert (anchor.x, anchor.y) == (round(sub[0].anchor[1] * doc.width), round(sub[0].anchor[0] * doc.height))
        # The items written back as they are change nothing the save writes.
        p.set_items(p.get_items())
    out = str(fmt_tmp(name))
    doc.save(out)
    assert open(out, "rb").read() == open(path, "rb").read()


def fmt_tmp(name, _dir=[]):
    import tempfile
    if not _dir:
        _dir.append(tempfile.mkdtemp())
    return os.path.join(_dir[0], os.path.basename(name))


def alpha(psd, layer):
    px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    return (np.fromiter(px, np.int64, layer.width * layer.height).reshape(layer.height, layer.width) >> 24) & 255


def square(psd, lr, left, top, right, bottom, by_points=False):
    """A closed shape of four corner knots (fractions, or canvas pixels given as points only)."""
    knots = []
    for x, y in [(left, top), (right, top), (right, bottom), (left, bottom)]:
        k = psd.fileformats.core.vectorpaths.BezierKnotRecord()
        if by_points:
            k.points = [psd.Point(x, y)] * 3
        else:
            k.path_points = [psd.PointF(x, y)] * 3
        k.is_linked = True
        knots.append(k)
    return lr.PathShape(None, knots)


def test_new_knots_are_written_drawn_and_read_back(psd, fmt, lr, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, "path-operations/combine.psd"))
    layer = shape_layers(fmt, doc)[0]
    before = alpha(psd, layer)
    p = layer.path
    p.set_items([square(psd, lr, 0.25, 0.25, 0.5, 0.5)])
    after = alpha(psd, layer)
    assert (after != before).any()
    # The layer's pixels are the square now: opaque inside it, clear outside.
    x0, y0 = int(0.25 * doc.width) - layer.left, int(0.25 * doc.height) - layer.top
    x1, y1 = int(0.5 * doc.width) - layer.left, int(0.5 * doc.height) - layer.top
    assert after[y0 + 2:y1 - 2, x0 + 2:x1 - 2].min() == 255
    assert after[y1 + 2:, :].max() == 0
    doc.save(str(tmp_path / "out.psd"))
    (their,) = their_shapes(str(tmp_path / "out.psd"))
    (sub,) = their.vector_mask.paths
    assert sub.is_closed() and [k.anchor for k in sub] == [(0.25, 0.25), (0.25, 0.5), (0.5, 0.5), (0.5, 0.25)]
    # The live ellipse the shape was drawn as is no longer what its path holds; the others stand as read.
    origins = their.tagged_blocks.get_data(b"vogk")[b"keyDescriptorList"]
    assert [bool(o.get(b"keyShapeInvalidated", False)) for o in origins] == [True, False, False]
    box = origins[0][b"keyOriginShapeBBox"]
    assert [float(box[k]) for k in (b"Left", b"Top ", b"Rght", b"Btom")] == [w * doc.width for w in (0.25, 0.25, 0.5, 0.5)]
    assert float(origins[1][b"keyOriginShapeBBox"][b"Left"]) == 16.0
    assert fmt.PsdImage(str(tmp_path / "out.psd")) is not None


def test_a_made_shape_layer_takes_its_path_in_pixels(psd, fmt, lr, tmp_path):
    doc = fmt.PsdImage(40, 20)
    layer = doc.add_shape_layer()
    p = layer.path
    assert list(p.get_items()) == [] and not p.is_fill_starts_with_all_pixels
    p.set_items([square(psd, lr, 10, 5, 30, 15, by_points=True)])
    p.is_inverted = True
    doc.save(str(tmp_path / "made.psd"))
    (their,) = their_shapes(str(tmp_path / "made.psd"))
    assert their.vector_mask.inverted
    assert [k.anchor for k in their.vector_mask.paths[0]] == [(0.25, 0.25), (0.25, 0.75), (0.75, 0.75), (0.75, 0.25)]
    again = shape_layers(fmt, fmt.PsdImage(str(tmp_path / "made.psd")))[0].path
    assert again.is_inverted and [[(q.x, q.y) for q in k.points] for k in again.get_items()[0].get_items()][2] == [(30, 15)] * 3


@pytest.mark.parametrize("items, error", [
    (None, "ArgumentNullException"),
    ("knotless", "ArgumentException.*three points"),
    ([1], "can't build IPathShape value from 'int'"),
])
def test_a_path_that_cannot_be_written_leaves_the_block_as_it_was(psd, fmt, lr, tmp_path, items, error):
    name = os.path.join(CORPUS, "path-operations/combine.psd")
    doc = fmt.PsdImage(name)
    p = shape_layers(fmt, doc)[0].path
    if items == "knotless":
        items = [lr.PathShape(None, [psd.fileformats.core.vectorpaths.BezierKnotRecord()])]
    with pytest.raises((RuntimeError, TypeError), match=error):
        p.set_items(items)
    assert len(p.get_items()) == 3
    doc.save(str(tmp_path / "out.psd"))
    assert open(str(tmp_path / "out.psd"), "rb").read() == open(name, "rb").read()


def test_a_shape_gives_its_records(psd, lr):
    vp = psd.fileformats.core.vectorpaths
    knot = vp.BezierKnotRecord()
    knot.path_points = [psd.PointF(0.5, 0.25), psd.PointF(0.25, 0.5), psd.PointF(1.0, 0.75)]
    knot.is_linked = True
    shape = lr.PathShape(None, [knot, knot])
    shape.path_operations = vp.PathOperations.SUBTRACT_FRONT_SHAPE
    shape.is_closed = False
    records = list(shape.to_vector_path_records())
    assert [int(r.type) for r in records] == [3, 4, 4]
    length = vp.LengthRecord._cast_to(records[0]).value
    assert (length.record_count, int(length.path_operations), length.is_open) == (2, 2, True)
    first = vp.BezierKnotRecord._cast_to(records[1]).value
    assert [(q.x, q.y) for q in first.path_points] == [(0.5, 0.25), (0.25, 0.5), (1.0, 0.75)] and first.is_open
