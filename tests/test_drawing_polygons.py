"""Polygons filled with one colour take their coverage straight into the pixels: aliased, exactly the pixels
cairo's own fill of the same outline paints; anti-aliased, each pixel's exact share of the polygon (within
cairo's sampling of it); by either fill rule, concave and self-crossing, beyond the surface, turned, clipped,
through a gradient, and at 16 bits the same coverage mixed into the planes (read with psd-tools)."""

import math

import numpy
import pytest

import deep_documents as dd

cairo = pytest.importorskip("cairo")

W, H = 120, 96

STAR16 = [(60 + (40 if k % 2 == 0 else 17) * math.cos(k * math.pi / 8),
           48 + (40 if k % 2 == 0 else 17) * math.sin(k * math.pi / 8)) for k in range(16)]
POLYGONS = {
    "concave": [(10.3, 10.7), (90.2, 15.1), (50.5, 40.4), (95.7, 80.2), (12.1, 70.9)],
    "pentagram": [(60 + 45 * math.sin(k * 4 * math.pi / 5), 50 - 45 * math.cos(k * 4 * math.pi / 5)) for k in range(5)],
    "bow tie": [(10.5, 10.2), (100.3, 80.7), (100.8, 12.4), (11.1, 85.6)],
    "sliver": [(5.2, 5.1), (110.4, 8.3), (110.9, 9.0), (5.0, 6.2)],
    "beyond the surface": [(-50.3, -20.2), (150.7, 30.4), (40.2, 130.6)],
    "16-point star": STAR16,
    "on pixel centres": [(20, 10), (80, 20), (40, 40), (40, 70), (10, 60)],
}
SIMPLE = {"concave", "sliver", "16-point star", "on pixel centres"}
TURN = (17.0, 10.0, -5.0)  # degrees, then a move appended


def shoelace(pts):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]))) / 2


def device_points(pts, turned, smooth):
    """The outline in the surface's pixels as the drawing lays it: turned and moved, pixel centres on whole
    coordinates (half a pixel on), and aliased a unit of cairo's fixed point left and two up."""
    out = []
    for x, y in pts:
        if turned:
            a = math.radians(TURN[0])
            x, y = x * math.cos(a) - y * math.sin(a) + TURN[1], x * math.sin(a) + y * math.cos(a) + TURN[2]
        x, y = x + 0.5, y + 0.5
        if not smooth:
            x, y = x - 1 / 256, y - 2 / 256
        out.append((x, y))
    return out


def cairo_alpha(pts, winding, smooth, turned):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_GOOD if smooth else cairo.ANTIALIAS_NONE)
    cr.set_fill_rule(cairo.FILL_RULE_WINDING if winding else cairo.FILL_RULE_EVEN_ODD)
    d = device_points(pts, turned, smooth)
    cr.move_to(*d[0])
    for p in d[1:]:
        cr.line_to(*p)
    cr.close_path()
    cr.set_source_rgba(1, 0, 0, 1)
    cr.fill()
    surface.flush()
    return (numpy.frombuffer(surface.get_data(), numpy.uint32).reshape(H, surface.get_stride() // 4)[:, :W] >> 24).astype(int)


def argb(img, w, h):
    px = img.load_argb_32_pixels(__import__("brimle.psd", fromlist=["Rectangle"]).Rectangle(0, 0, w, h))
    return numpy.fromiter(px, numpy.int64, w * h).reshape(h, w) & 0xFFFFFFFF


def ours(psd, pts, winding, smooth, turned, brush=None, clip=None):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    if smooth:
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    if turned:
        g.rotate_transform(TURN[0])
        g.translate_transform(TURN[1], TURN[2], psd.MatrixOrder.APPEND)
    if clip is not None:
        g.clip = psd.Region(psd.Rectangle(*clip))
    mode = psd.FillMode.WINDING if winding else psd.FillMode.ALTERNATE
    g.fill_polygon(brush or psd.brushes.SolidBrush(psd.Color.red), [psd.PointF(x, y) for x, y in pts], mode)
    return argb(doc, W, H)


CASES = [(name, winding, turned) for name in POLYGONS for winding in (False, True) for turned in (False, True)]
IDS = [f"{n}-{'winding' if w else 'alternate'}{'-turned' if t else ''}" for n, w, t in CASES]


@pytest.mark.parametrize("name, winding, turned", CASES, ids=IDS)
def test_an_aliased_polygon_paints_the_pixels_cairo_paints(psd, name, winding, turned):
    got = ours(psd, POLYGONS[name], winding, False, turned) >> 24
    want = cairo_alpha(POLYGONS[name], winding, False, turned)
    assert want.sum() > 0 and (got == want).all()


@pytest.mark.parametrize("name, winding, turned", CASES, ids=IDS)
def test_an_anti_aliased_polygon_covers_each_pixel_by_its_share(psd, name, winding, turned):
    """Against cairo's fill, which samples fifteen rows a pixel where its edges begin, end or cross: the same
    area, a level or two apart on the edges, a few at most where cairo's rows sample an edge coarsely."""
    got = (ours(psd, POLYGONS[name], winding, True, turned) >> 24).astype(int)
    want = cairo_alpha(POLYGONS[name], winding, True, turned)
    diff = numpy.abs(got - want)
    assert want.sum() > 0
    assert got.sum() == pytest.approx(want.sum(), rel=0.01)
    if name in SIMPLE:  # within the surface and crossing itself nowhere: the polygon's area
        assert got.sum() / 255 == pytest.approx(shoelace(POLYGONS[name]), rel=0.01)
    # (cairo's rows sample an edge nearly along them coarsely: the sliver's edges most of all)
    assert diff.max() <= 20 and diff[want > 0].mean() <= (6 if name == "sliver" else 2)
    assert ((got == 255) == (want == 255)).mean() > 0.995


# The other fills through the same coverage: each member with the outline cairo is given for it (curves as
# cairo's own path, flattened by its fill), aliased the same pixels, anti-aliased within the polygons' tolerance.
def _pie(cr):  # of a circle, whose angles seen are its own
    cr.move_to(46.2, 43.8)
    cr.arc(46.2, 43.8, 35, math.radians(30), math.radians(280))
    cr.close_path()


def _ellipse(cr, x, y, w, h):
    cr.save(), cr.translate(x + w / 2, y + h / 2), cr.scale(w / 2, h / 2)
    cr.arc(0, 0, 1, 0, 2 * math.pi), cr.restore(), cr.close_path()


OTHER_FILLS = {
    "rectangle": (lambda p, g, b: g.fill_rectangle(b, 10.3, 7.6, 70.45, 50.2),
                  lambda cr: cr.rectangle(10.8, 8.1, 70.45, 50.2)),
    "rectangles": (lambda p, g, b: g.fill_rectangles(b, [p.Rectangle(5, 5, 30, 20), p.Rectangle(20, 15, 60, 50)]),
                   lambda cr: (cr.rectangle(5.5, 5.5, 30, 20), cr.rectangle(20.5, 15.5, 60, 50))),
    "pie": (lambda p, g, b: g.fill_pie(b, 10.7, 8.3, 70.0, 70.0, 30.0, 250.0), _pie),
    "path of an ellipse": (lambda p, g, b: g.fill_path(b, _ellipse_path(p)), lambda cr: _ellipse(cr, 10.7, 9.2, 60.3, 40.1)),
    "turned ellipse": (lambda p, g, b: (g.rotate_transform(20.0), g.fill_ellipse(b, 30.3, 5.2, 60.1, 40.7)),
                       lambda cr: (cr.translate(0.5, 0.5), cr.rotate(math.radians(20)), _ellipse(cr, 30.3, 5.2, 60.1, 40.7))),
    "region": (lambda p, g, b: g.fill_region(b, p.Region(p.RectangleF(10.5, 10.25, 60.3, 40.6))),
               lambda cr: cr.rectangle(11, 10.75, 60.3, 40.6)),
}


def _ellipse_path(p):
    f = p.Figure()
    f.add_shape(p.shapes.EllipseShape(p.RectangleF(10.2, 8.7, 60.3, 40.1)))
    return p.GraphicsPath([f], p.FillMode.ALTERNATE)


@pytest.mark.parametrize("smooth", [False, True], ids=["aliased", "anti-aliased"])
@pytest.mark.parametrize("name", list(OTHER_FILLS))
def test_the_other_fills_cover_as_cairo_fills_their_outlines(psd, name, smooth):
    from brimle.psd.fileformats.psd import PsdImage
    fill, outline = OTHER_FILLS[name]
    doc = PsdImage(W, H)
    g = psd.Graphics(doc)
    if smooth:
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    fill(psd, g, psd.brushes.SolidBrush(psd.Color.red))
    got = (argb(doc, W, H) >> 24).astype(int)
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    cr = cairo.Context(surface)
    # a region is aliased whatever the smoothing; an aliased outline lies a unit left and two up
    aliased = not smooth or name == "region"
    cr.set_antialias(cairo.ANTIALIAS_NONE if aliased else cairo.ANTIALIAS_GOOD)
    if aliased and name != "region":
        cr.translate(-1 / 256, -2 / 256)
    outline(cr)
    cr.set_source_rgba(1, 0, 0, 1)
    cr.fill()
    surface.flush()
    want = (numpy.frombuffer(surface.get_data(), numpy.uint32).reshape(H, surface.get_stride() // 4)[:, :W] >> 24).astype(int)
    assert want.sum() > 0
    if aliased and name in ("rectangle", "rectangles", "region"):
        assert (got == want).all()
    elif aliased:  # the curves as Bezier pieces of their own, not cairo's arcs: the same pixels but a few
        assert (got != want).sum() <= 4
    else:
        diff = numpy.abs(got - want)
        assert got.sum() == pytest.approx(want.sum(), rel=0.01)
        assert diff.max() <= 20 and diff[want > 0].mean() <= 2


def test_a_16_bit_layer_takes_the_other_fills_at_depth(psd, tmp_path):
    """A pie and a region of a soft colour on a 16-bit layer mix into the planes by the same coverage the
    8-bit drawing gives; the pixels no fill reaches keep their samples."""
    from brimle.psd.fileformats.psd import PsdImage
    psd_tools = pytest.importorskip("psd_tools")
    background = numpy.stack([dd.full_depth((H, W), 16, 5 + k) for k in range(3)], axis=2)
    path = tmp_path / "deep.psd"
    path.write_bytes(dd.document(W, H, "RGB", 16, [dd.planes_layer("picture", 0, 0, background)]))
    colour = (255, 30, 140, 220)
    brush = psd.brushes.SolidBrush(psd.Color.from_argb(*colour))
    clear = PsdImage(W, H)
    for target in (PsdImage(str(path)), clear):
        g = psd.Graphics(target)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        OTHER_FILLS["pie"][0](psd, g, brush)
        if target is not clear:
            target.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    got, _ = dd.raw_layer(image, list(image)[0], 3)
    w = ((argb(clear, W, H) >> 24) / 255.0)[..., None]
    want = background * (1 - w) + numpy.array(colour[1:], float) * 257 * w
    assert (w > 0).sum() > 500
    assert numpy.abs(got - want).max() <= 2
    assert (got[w[..., 0] == 0] == background[w[..., 0] == 0]).all()


def test_a_clipped_or_graded_polygon_covers_what_the_solid_one_covers(psd):
    """Through a clip, and with a brush of more than one colour, the polygon's coverage is the same: its
    pixels inside the clip are those of the solid polygon, none outside."""
    pts, clip = POLYGONS["concave"], (30, 20, 50, 40)
    solid = ours(psd, pts, False, True, False)
    clipped = ours(psd, pts, False, True, False, clip=clip)
    inside = numpy.zeros((H, W), bool)
    inside[clip[1]:clip[1] + clip[3], clip[0]:clip[0] + clip[2]] = True
    assert (clipped[inside] == solid[inside]).all() and not clipped[~inside].any()
    ramp = psd.brushes.LinearGradientBrush(psd.PointF(0, 0), psd.PointF(W, 0), psd.Color.red, psd.Color.blue)
    graded = ours(psd, pts, False, True, False, brush=ramp)
    assert ((graded >> 24) == (solid >> 24)).all()


def test_a_polygon_drawn_again_with_the_same_brush_is_the_one_drawn_first(psd):
    """The second of two fills with one brush takes the kept settings: the same pixels as alone."""
    from brimle.psd.fileformats.psd import PsdImage
    brush = psd.brushes.SolidBrush(psd.Color.from_argb(200, 30, 160, 90))
    shifted = [(x + 3.3, y + 1.7) for x, y in STAR16]
    one, two = PsdImage(W, H), PsdImage(W, H)
    g = psd.Graphics(one)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    g.fill_polygon(brush, [psd.PointF(x, y) for x, y in STAR16])
    g.fill_polygon(brush, [psd.PointF(x, y) for x, y in shifted])
    for pts in (STAR16, shifted):
        h = psd.Graphics(two)
        h.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        h.fill_polygon(brush, [psd.PointF(x, y) for x, y in pts])
    assert (argb(one, W, H) == argb(two, W, H)).all()


@pytest.mark.parametrize("smooth", [False, True], ids=["aliased", "anti-aliased"])
@pytest.mark.parametrize("winding", [False, True], ids=["alternate", "winding"])
def test_a_16_bit_layer_mixes_the_polygons_coverage(psd, tmp_path, smooth, winding):
    """On a 16-bit layer each pixel becomes the coverage mix of the colour and its own samples (the coverage
    the same drawing gives a clear 8-bit image), every other keeps its samples."""
    from brimle.psd.fileformats.psd import PsdImage
    psd_tools = pytest.importorskip("psd_tools")
    pts = POLYGONS["pentagram"]
    background = numpy.stack([dd.full_depth((H, W), 16, 3 + k) for k in range(3)], axis=2)
    path = tmp_path / "deep.psd"
    path.write_bytes(dd.document(W, H, "RGB", 16, [dd.planes_layer("picture", 0, 0, background)]))
    doc = PsdImage(str(path))
    g = psd.Graphics(doc)
    if smooth:
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    colour = (255, 200, 40, 90)
    mode = psd.FillMode.WINDING if winding else psd.FillMode.ALTERNATE
    g.fill_polygon(psd.brushes.SolidBrush(psd.Color.from_argb(*colour)), [psd.PointF(x, y) for x, y in pts], mode)
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    got, _ = dd.raw_layer(image, list(image)[0], 3)
    w = ((ours(psd, pts, winding, smooth, False) >> 24) / 255.0)[..., None]
    want = background * (1 - w) + numpy.array(colour[1:], float) * 257 * w
    assert (w > 0).sum() > 500
    assert numpy.abs(got - want).max() <= 2
    assert (got[w[..., 0] == 0] == background[w[..., 0] == 0]).all()


@pytest.mark.parametrize("member", ["fill_polygon", "fill_rectangle"])
def test_a_corpus_layer_takes_the_polygon_where_cairo_paints_it(psd, tmp_path, member):
    """A layer of a file the writer made: an aliased opaque polygon (or rectangle) replaces exactly the pixels
    cairo paints (its own pixels beneath elsewhere, as the file holds them)."""
    from brimle.psd.fileformats.psd import PsdImage
    psd_tools = pytest.importorskip("psd_tools")
    source = "/work/shared/data/psd-corpus/1layer.psd"
    before = psd_tools.PSDImage.open(source)[0].numpy()[..., :3]
    doc = PsdImage(source)
    g = psd.Graphics(doc)
    pts = [(5.3, 4.2), (90.6, 12.4), (60.1, 50.7), (30.8, 20.3), (8.2, 45.1)]
    brush = psd.brushes.SolidBrush(psd.Color.from_argb(255, 20, 200, 60))
    if member == "fill_rectangle":
        pts = [(7.3, 5.6), (67.3, 5.6), (67.3, 45.8), (7.3, 45.8)]
        g.fill_rectangle(brush, 7.3, 5.6, 60.0, 40.2)
    else:
        g.fill_polygon(brush, [psd.PointF(x, y) for x, y in pts])
    doc.save(str(tmp_path / "drawn.psd"))
    got = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))[0].numpy()[..., :3]
    h, w = got.shape[:2]
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    d = device_points(pts, False, False)
    cr.move_to(*d[0])
    for p in d[1:]:
        cr.line_to(*p)
    cr.close_path()
    cr.fill()
    covered = (numpy.frombuffer(surface.get_data(), numpy.uint32).reshape(h, surface.get_stride() // 4)[:, :w] >> 24) > 0
    assert covered.sum() > 500
    assert (numpy.round(got[covered] * 255) == [20, 200, 60]).all()
    assert numpy.abs(got[~covered] - before[~covered]).max() < 1e-6
