"""Rectangles filled with no edges scanned: a rectangle, rectangles apart in one fill_rectangles and a region of
rectangles give exactly the pixels the polygon of the same corners gives (its edges scanned), drawn first and
drawn again with the same brush, over a soft background and in a soft colour; rectangles that overlap or touch
keep the union the fill rule gives; and the pixels are the ones cairo's own fill paints, on a corpus layer and
on a 16-bit layer alike."""

import numpy
import pytest

cairo = pytest.importorskip("cairo")

W, H = 96, 80
SOFT = (150, 30, 200, 90)
# x, y, w, h in drawing coordinates (sums exact in single precision), a row each: fractional places, a sliver
# narrower than a pixel, one shorter than a row, one reaching past the surface's sides
BOXES = [
    [(10.25, 7.625, 30.5, 20.375)],
    [(3.75, 4.5, 0.625, 30.25), (20.125, 40.875, 25.5, 0.5)],
    [(-5.5, 60.25, 20.25, 30.5), (80.375, -3.25, 30.125, 20.5)],
    [(5.0, 5.0, 20.0, 21.0), (40.5, 5.5, 10.0, 10.0), (60.25, 30.75, 15.5, 12.25), (8.125, 50.375, 30.0, 15.5)],
]


def argb(img):
    import brimle.psd as psd
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    return numpy.fromiter(px, numpy.int64, W * H).reshape(H, W) & 0xFFFFFFFF


def drawn(psd, smooth, calls, times=2):
    """The pixels after `calls(g, brush)` twice over a soft background (the second time drawn again with the
    same brush) and once more in a soft colour."""
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    g.clear(psd.Color.from_argb(120, 200, 40, 10))
    if smooth:
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    red = psd.brushes.SolidBrush(psd.Color.red)
    for _ in range(times):
        calls(g, red)
    calls(g, psd.brushes.SolidBrush(psd.Color.from_argb(*SOFT)))
    return argb(doc)


def polygons(psd, boxes):
    def calls(g, brush):
        for x, y, w, h in boxes:
            g.fill_polygon(brush, [psd.PointF(x, y), psd.PointF(x + w, y), psd.PointF(x + w, y + h), psd.PointF(x, y + h)],
                           psd.FillMode.ALTERNATE)
    return calls


@pytest.mark.parametrize("smooth", [False, True], ids=["aliased", "anti-aliased"])
@pytest.mark.parametrize("row", range(len(BOXES)))
def test_boxes_cover_as_the_polygons_of_their_corners(psd, row, smooth):
    boxes = BOXES[row]
    want = drawn(psd, smooth, polygons(psd, boxes))

    def one_by_one(g, brush):
        for x, y, w, h in boxes:
            g.fill_rectangle(brush, x, y, w, h)
    assert (drawn(psd, smooth, one_by_one) == want).all()
    if all(float(v).is_integer() for b in boxes for v in b):
        got = drawn(psd, smooth, lambda g, brush: g.fill_rectangles(brush, [psd.Rectangle(*map(int, b)) for b in boxes]))
        assert (got == want).all()


def test_rectangles_apart_overlapping_and_touching_fill_their_union(psd):
    """One fill_rectangles of rectangles apart, of ones overlapping (the overlap painted once) and of ones
    touching (their shared edge leaves no seam): the pixels of cairo's fill of the same rectangles."""
    from brimle.psd.fileformats.psd import PsdImage
    rects = [(2, 2, 20, 15), (30, 2, 20, 15), (60, 2, 20, 15),   # apart
             (2, 30, 30, 20), (20, 40, 30, 20),                  # overlapping
             (60, 30, 15, 20), (75, 30, 15, 20)]                 # touching
    colour = psd.Color.from_argb(*SOFT)
    for smooth in (False, True):
        doc = PsdImage(W, H)
        g = psd.Graphics(doc)
        if smooth:
            g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        brush = psd.brushes.SolidBrush(colour)
        g.fill_rectangles(brush, [psd.Rectangle(*r) for r in rects[:3]])  # first drawn, then again
        g.fill_rectangles(brush, [psd.Rectangle(*r) for r in rects[3:]])
        got = argb(doc) >> 24
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
        cr = cairo.Context(surface)
        cr.set_antialias(cairo.ANTIALIAS_GOOD if smooth else cairo.ANTIALIAS_NONE)
        cr.set_source_rgba(SOFT[1] / 255, SOFT[2] / 255, SOFT[3] / 255, SOFT[0] / 255)
        for part in (rects[:3], rects[3:]):
            for x, y, w, h in part:
                cr.rectangle(x + 0.5, y + 0.5, w, h)
            cr.fill()
        surface.flush()
        want = numpy.frombuffer(surface.get_data(), numpy.uint32).reshape(H, surface.get_stride() // 4)[:, :W] >> 24
        assert want.sum() > 0
        assert numpy.abs(got.astype(int) - want.astype(int)).max() <= 1


@pytest.mark.parametrize("row", range(len(BOXES)))
def test_a_region_of_rectangles_paints_the_pixels_cairo_paints(psd, row):
    """A region is aliased: the pixels whose centres lie inside its rectangles, drawn first and again (in a
    soft colour, so that a pixel painted twice would show)."""
    from brimle.psd.fileformats.psd import PsdImage
    boxes = BOXES[row]
    r = psd.Region(psd.RectangleF(*boxes[0]))
    for b in boxes[1:]:
        r.union(psd.RectangleF(*b))
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    g.fill_region(psd.brushes.SolidBrush(psd.Color.red), r)
    first = argb(doc)
    brush = psd.brushes.SolidBrush(psd.Color.from_argb(*SOFT))
    twice = []
    for apart in (False, True):  # drawn again at once, and with a setting made between (drawn anew)
        g.clear(psd.Color.transparent)
        g.fill_region(brush, r)
        if apart:
            g.smoothing_mode = g.smoothing_mode
        g.fill_region(brush, r)
        twice.append(argb(doc))
    surface = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    for x, y, w, h in boxes:
        x, y = x + 0.5, y + 0.5
        cr.move_to(x, y), cr.line_to(x + w, y), cr.line_to(x + w, y + h), cr.line_to(x, y + h), cr.close_path()
    cr.fill()
    surface.flush()
    inside = numpy.frombuffer(surface.get_data(), numpy.uint8).reshape(H, surface.get_stride())[:, :W] > 0
    assert inside.sum() > 0
    assert ((first >> 24 == 255) == inside).all() and (first[~inside] == 0).all()
    again, anew = twice
    assert (again == anew).all()
    assert ((again >> 24) > SOFT[0])[inside].all() and (again[~inside] == 0).all()


@pytest.mark.parametrize("exclude", [False, True], ids=["rectangles", "through the mask"])
def test_a_rectangle_of_negative_size_in_a_region_is_painted(psd, exclude):
    """A rectangle of a negative width and height joined to a region covers the pixels cairo's fill of it
    covers, whether the region is of rectangles alone or is drawn as a mask (an exclusion of nothing in it):
    the mask once reached only the box from the rectangles' corners to their far sides, and lost it."""
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    r = psd.Region(psd.RectangleF(10.25, 10.5, 20.0, 20.0))
    if exclude:
        r.exclude(psd.RectangleF(50.0, 5.0, 4.0, 4.0))
    r.union(psd.RectangleF(80.5, 70.25, -20.0, -15.5))
    g.fill_region(psd.brushes.SolidBrush(psd.Color.red), r)
    got = argb(doc) >> 24 == 255
    surface = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    for x, y, w, h in [(10.75, 11.0, 20.0, 20.0), (61.0, 55.25, 20.0, 15.5)]:
        cr.move_to(x, y), cr.line_to(x + w, y), cr.line_to(x + w, y + h), cr.line_to(x, y + h), cr.close_path()
    cr.fill()
    surface.flush()
    inside = numpy.frombuffer(surface.get_data(), numpy.uint8).reshape(H, surface.get_stride())[:, :W] > 0
    assert inside[55:71, 61:81].any() and (got == inside).all()


def test_a_corpus_layer_takes_the_boxes_as_the_polygons(psd, tmp_path):
    """A layer of a file the writer made, anti-aliased in a soft colour, each drawn twice: the rectangles'
    pixels (read back from the save with psd-tools) are the polygons' of their corners."""
    from brimle.psd.fileformats.psd import PsdImage
    psd_tools = pytest.importorskip("psd_tools")
    boxes = BOXES[0] + BOXES[1] + BOXES[3]
    saved = []
    for member in ("fill_rectangle", "fill_polygon"):
        doc = PsdImage("/work/shared/data/psd-corpus/1layer.psd")
        g = psd.Graphics(doc)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        brush = psd.brushes.SolidBrush(psd.Color.from_argb(*SOFT))
        for _ in range(2):
            if member == "fill_rectangle":
                for x, y, w, h in boxes:
                    g.fill_rectangle(brush, x, y, w, h)
            else:
                polygons(psd, boxes)(g, brush)
        doc.save(str(tmp_path / f"{member}.psd"))
        saved.append(psd_tools.PSDImage.open(str(tmp_path / f"{member}.psd"))[0].numpy())
    before = psd_tools.PSDImage.open("/work/shared/data/psd-corpus/1layer.psd")[0].numpy()
    assert not numpy.array_equal(saved[0], before)
    assert saved[0].shape == saved[1].shape and (saved[0] == saved[1]).all()


def test_a_16_bit_layer_takes_the_boxes_as_the_polygons(psd, tmp_path):
    """On a 16-bit layer the boxes' coverage mixes into the planes as the polygons' does: the saved samples
    (read with psd-tools) are the same to the bit, drawn first and again."""
    import deep_documents as dd
    from brimle.psd.fileformats.psd import PsdImage
    psd_tools = pytest.importorskip("psd_tools")
    background = numpy.stack([dd.full_depth((H, W), 16, 5 + k) for k in range(3)], axis=2)
    path = tmp_path / "deep.psd"
    path.write_bytes(dd.document(W, H, "RGB", 16, [dd.planes_layer("picture", 0, 0, background)]))
    got = []
    for member in ("fill_rectangle", "fill_polygon"):
        doc = PsdImage(str(path))
        g = psd.Graphics(doc)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        brush = psd.brushes.SolidBrush(psd.Color.from_argb(*SOFT))
        for _ in range(2):
            if member == "fill_rectangle":
                for x, y, w, h in BOXES[0] + BOXES[1]:
                    g.fill_rectangle(brush, x, y, w, h)
            else:
                polygons(psd, BOXES[0] + BOXES[1])(g, brush)
        doc.save(str(tmp_path / f"{member}.psd"))
        image = psd_tools.PSDImage.open(str(tmp_path / f"{member}.psd"))
        got.append(dd.raw_layer(image, list(image)[0], 3)[0])
    assert (got[0] != background).any()
    assert (got[0] == got[1]).all()
