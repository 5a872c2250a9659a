"""Where a smart object's corners put its warped contents: the box of a custom mesh's control points (or of a
warp style's warped rectangle) is what the corners place, a cylinder given by its seven values is drawn as a
cylinder, perspectives of every steepness match OpenCV's warpPerspective wherever their horizon lies, and
corners or meshes that cannot be drawn change nothing."""

import io
import math
import os
import shutil

import numpy
import pytest

from psd_corpus import CORPUS, REFERENCE
from test_smart_drawing import checker_image, placed, rgba, smart_objects

Image = pytest.importorskip("PIL.Image")
ImageDraw = pytest.importorskip("PIL.ImageDraw")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

EMBEDDED = "layers/smartobject-layer.psd"  # a smart object of 32 x 32 contents on a 32 x 32 canvas
QUAD = [20, 30, 220, 30, 220, 130, 20, 130]


def with_warp(tmp_path, corners, warp_items, name="warped.psd"):
    """The embedded smart object placed on `corners`, its warp descriptor's items replaced by `warp_items`
    (None removes an item), as psd-tools writes it."""
    return placed(tmp_path, corners, name=name, warp_items=warp_items)


def style(name):
    from psd_tools.psd.descriptor import Enumerated
    return Enumerated(b"warpStyle", name)


def numbers(values):
    from psd_tools.psd.descriptor import Double, List
    return List([Double(float(v)) for v in values])


def mesh(xs, ys):
    from psd_tools.psd.descriptor import Descriptor, UnitFloats
    from psd_tools.terminology import Unit
    points = Descriptor(classID=b"rationalPoint")
    points[b"Hrzn"] = UnitFloats(unit=Unit.Pixels, values=[float(v) for v in xs])
    points[b"Vrtc"] = UnitFloats(unit=Unit.Pixels, values=[float(v) for v in ys])
    custom = Descriptor(classID=b"customEnvelopeWarp")
    custom[b"meshPoints"] = points
    return custom


def resource_of(fmt, layer):
    resource = fmt.layers.layerresources.SoLdResource
    (placed,) = [resource._cast_to(r).value for r in layer.resources if resource._is_assignable(r)]
    return placed


def layer_of(fmt, path):
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(path))).values()
    return layer


def drawn(psd, fmt, path, size=(260, 180)):
    """The layer drawn anew from opaque 32 x 32 contents, on a transparent canvas of `size` (the quad's
    frame)."""
    layer = layer_of(fmt, path)
    contents = os.path.join(os.path.dirname(str(path)), "opaque.png")
    checker_image(contents, size=(32, 32))
    layer.replace_contents(contents)
    out = numpy.zeros((size[1], size[0], 4), numpy.uint8)
    px = rgba(psd, layer)
    out[layer.top:layer.bottom, layer.left:layer.right] = px
    return layer, out


def polygon_mask(points, size=(260, 180)):
    """The pixels whose centres a polygon covers (Pillow's fill, 8 times finer, averaged)."""
    k = 8
    img = Image.new("L", (size[0] * k, size[1] * k), 0)
    ImageDraw.Draw(img).polygon([(x * k, y * k) for x, y in points], fill=255)
    return numpy.array(img.resize(size, Image.BOX)) > 127


def iou(a, b):
    return (a & b).sum() / max(1, (a | b).sum())


def placed_by_box(points, quad=QUAD):
    """Points of the warp's frame mapped by the box they span onto an upright rectangle of corners."""
    xs, ys = zip(*points)
    x0, y0, x1, y1 = min(xs), min(ys), max(xs), max(ys)
    left, top, right, bottom = quad[0], quad[1], quad[4], quad[5]
    return [(left + (x - x0) / (x1 - x0) * (right - left), top + (y - y0) / (y1 - y0) * (bottom - top)) for x, y in points]


def bezier_outline(xs, ys, n=200):
    """The outline of the bicubic patch of a 4 x 4 mesh: its four edge curves in turn."""
    p = numpy.stack([numpy.reshape(xs, (4, 4)), numpy.reshape(ys, (4, 4))], -1)

    def curve(c, t):
        s = 1 - t
        return (s ** 3)[:, None] * c[0] + (3 * s * s * t)[:, None] * c[1] + (3 * s * t * t)[:, None] * c[2] + (t ** 3)[:, None] * c[3]
    t = numpy.linspace(0, 1, n)
    edges = [curve(p[0], t), curve(p[:, 3], t), curve(p[3], t)[::-1], curve(p[:, 0], t)[::-1]]
    return [tuple(q) for e in edges for q in e]


# ---- custom meshes and styles placed by the box they span ----

def test_a_custom_mesh_outside_the_contents_is_placed_by_its_control_points(psd, fmt, tmp_path):
    # The top row raised 16 px above the contents and bowed: the writer's mesh box reaches outside `Sz `.
    xs = [x for _ in range(4) for x in (0, 32 / 3, 64 / 3, 32)]
    ys = [-16, -24, -24, -16, 32 / 3, 32 / 3, 32 / 3, 32 / 3, 64 / 3, 64 / 3, 64 / 3, 64 / 3, 32, 32, 32, 32]
    path = with_warp(tmp_path, QUAD, {b"warpStyle": style(b"warpCustom"), b"customEnvelopeWarp": mesh(xs, ys)})
    layer, ours = drawn(psd, fmt, path)
    # The control points' box (y from -24 to 32) is the quad: nothing spills above it, the corners are
    # where the quad's are, and the patch's top edge (its Bézier curve) lies below the quad's top.
    assert (layer.left, layer.right, layer.bottom) == (20, 220, 130) and layer.top >= 30
    outline = placed_by_box(bezier_outline(xs, ys) + list(zip(xs, ys)))[:800]
    assert iou(ours[..., 3] > 127, polygon_mask(outline)) >= 0.98


STYLES = [b"warpArc", b"warpArcLower", b"warpArcUpper", b"warpArch", b"warpBulge", b"warpFlag", b"warpWave",
          b"warpFish", b"warpRise", b"warpInflate", b"warpSqueeze", b"warpTwist", b"warpShellLower",
          b"warpShellUpper", b"warpFisheye", b"warpCylinder"]


@pytest.mark.parametrize("name", STYLES, ids=[s.decode()[4:] for s in STYLES])
def test_every_style_is_placed_within_its_corners(psd, fmt, tmp_path, name):
    from psd_tools.psd.descriptor import Double
    path = with_warp(tmp_path, QUAD, {b"warpStyle": style(name), b"warpValue": Double(60.0)})
    layer, ours = drawn(psd, fmt, path)
    # The warped rectangle's box is the quad: the layer reaches (within a pixel's anti-aliasing) every side
    # of it and no further.
    box = (layer.left, layer.top, layer.right, layer.bottom)
    assert all(abs(a - b) <= 1 for a, b in zip(box, (20, 30, 220, 130))), box
    assert (ours[..., 3] > 0).sum() > 0.3 * 200 * 100


def test_a_bend_as_a_value_list_draws_as_a_single_value(psd, fmt, tmp_path):
    from psd_tools.psd.descriptor import Double
    single = with_warp(tmp_path, QUAD, {b"warpStyle": style(b"warpArch"), b"warpValue": Double(50.0)}, "single.psd")
    listed = with_warp(tmp_path, QUAD, {b"warpStyle": style(b"warpArch"), b"warpValue": None,
                                        b"warpValues": numbers([50])}, "listed.psd")
    flat = with_warp(tmp_path, QUAD, {}, "flat.psd")
    a, b, c = (drawn(psd, fmt, p)[1] for p in (single, listed, flat))
    assert numpy.array_equal(a, b)
    assert not numpy.array_equal(a, c)


# ---- the cylinder given by its seven values ----

def cylinder_outline(values, n=400):
    """The cylinder's front half as its values give it (left, bottom, right, top, the top's and the
    bottom's depth as fractions of the radius, the wrap), in its own coordinates."""
    left, bottom, right, top, top_depth, bottom_depth, _ = values
    radius, centre = (right - left) / 2, (right + left) / 2
    a = numpy.linspace(-math.pi / 2, math.pi / 2, n)
    x = centre + radius * numpy.sin(a)
    upper = top + top_depth * radius * numpy.cos(a)
    lower = bottom + bottom_depth * radius * numpy.cos(a)
    return list(zip(x, upper)) + list(zip(x[::-1], lower[::-1]))


# A mug's label seen from above (both edges' middles lowered: the top is concave), and a column seen level
# with its middle (the top's middle raised, the bottom's lowered).
def frame(left, top, right, bottom):
    from psd_tools.psd.descriptor import Descriptor, UnitFloat
    from psd_tools.terminology import Unit
    out = Descriptor(classID=b"classFloatRect")
    for key, v in ((b"Top ", top), (b"Left", left), (b"Btom", bottom), (b"Rght", right)):
        out[key] = UnitFloat(float(v), Unit.Pixels)
    return out


BOWED = ([x for _ in range(4) for x in (0, 32 / 3, 64 / 3, 32)],
         [-16, -24, -24, -16, 8, 12, 12, 8, 64 / 3, 64 / 3, 64 / 3, 64 / 3, 32, 36, 36, 32])


def framed_warp(kind, dx, dy):
    """The warp items of `kind` (a style bent by 60, "cylinder values" or "custom mesh") in a frame of the
    32 x 32 contents' size at (dx, dy), its values and mesh in the frame's coordinates."""
    from psd_tools.psd.descriptor import Double
    items = {b"bounds": frame(dx, dy, dx + 32, dy + 32)}
    if kind == "custom mesh":
        xs, ys = BOWED
        items.update({b"warpStyle": style(b"warpCustom"), b"customEnvelopeWarp": mesh([x + dx for x in xs], [y + dy for y in ys])})
    elif kind == "cylinder values":
        l, b, r, t, *rest = CYLINDERS["mug"]
        items.update({b"warpStyle": style(b"warpCylinder"), b"warpValue": None,
                      b"warpValues": numbers([l + dx, b + dy, r + dx, t + dy] + rest)})
    else:
        items.update({b"warpStyle": style(kind), b"warpValue": Double(60.0)})
    return items


FRAMED = STYLES + ["cylinder values", "custom mesh"]


@pytest.mark.parametrize("kind", FRAMED, ids=[k.decode()[4:] if isinstance(k, bytes) else k for k in FRAMED])
def test_a_warp_in_a_frame_away_from_the_origin_draws_as_the_same_warp_at_it(psd, fmt, tmp_path, kind):
    drawn_at = {}
    for dx, dy in ((0, 0), (155, 143), (-40, 15)):
        path = with_warp(tmp_path, QUAD, framed_warp(kind, dx, dy), name=f"at{dx}_{dy}.psd")
        layer, ours = drawn(psd, fmt, path)
        drawn_at[dx, dy] = (layer.left, layer.top, layer.right, layer.bottom), ours.astype(int)
    (box, at0), *moved = drawn_at.values()
    assert (at0[..., 3] > 127).sum() > 0.3 * 200 * 100
    for other_box, other in moved:
        assert other_box == box and numpy.abs(other - at0).max() <= 1


def test_an_arch_set_on_a_layer_framed_away_from_the_origin_is_symmetric(psd, fmt, tmp_path):
    warp = psd.fileformats.psd.layers.warp
    drawn_at = []
    for dx in (0, 155):
        path = with_warp(tmp_path, QUAD, {b"bounds": frame(dx, 0, dx + 32, 32)}, name=f"arch{dx}.psd")
        layer, _ = drawn(psd, fmt, path)
        settings = layer.warp_settings
        settings.style, settings.value = warp.WarpStyles.ARCH, 50.0
        layer.warp_settings = settings
        ours = numpy.zeros((180, 260), int)
        ours[layer.top:layer.bottom, layer.left:layer.right] = rgba(psd, layer)[..., 3]
        drawn_at.append(ours)
    # The arch's outline is its own mirror image about the quad's centre line, and the frame moves nothing.
    assert numpy.abs(drawn_at[1] - drawn_at[0]).max() <= 1
    ink = drawn_at[1][:, 20:220] > 127
    assert ink.sum() > 0 and iou(ink, ink[:, ::-1]) >= 0.98


CYLINDERS = {"mug": [2, 30, 30, 4, 0.35, 0.35, 0.66], "column": [0, 3129, 2235, 4, -0.03, 0.023, 0.66]}


@pytest.mark.parametrize("values", CYLINDERS.values(), ids=CYLINDERS.keys())
def test_a_cylinder_given_by_its_values_is_drawn_as_a_cylinder(psd, fmt, tmp_path, values):
    path = with_warp(tmp_path, QUAD, {b"warpStyle": style(b"warpCylinder"), b"warpValue": None,
                                      b"warpValues": numbers(values)})
    marked = numpy.full((32, 32, 4), 255, numpy.uint8)
    marked[:, 15:17, :3] = (0, 0, 255)  # the contents' centre column
    Image.fromarray(marked, "RGBA").save(tmp_path / "marked.png")
    doc = fmt.PsdImage(str(path))
    (layer,) = smart_objects(fmt, doc).values()
    layer.replace_contents(str(tmp_path / "marked.png"))
    ours = numpy.zeros((180, 260, 4), numpy.uint8)
    ours[layer.top:layer.bottom, layer.left:layer.right] = rgba(psd, layer)
    reference = polygon_mask(placed_by_box(cylinder_outline(values)))
    assert iou(ours[..., 3] > 127, reference) >= 0.98
    # The centre column lands on the quad's centre line.
    row = ours[80, :, :3].astype(int)
    blue = numpy.flatnonzero((row[:, 2] > 200) & (row[:, 0] < 80))
    assert blue.size and abs(blue.mean() - 119.5) <= 1.5
    if values[4] > 0:
        # The concave top: transparent above the top's lowered middle, ink at its corners.
        assert ours[32, 120, 3] == 0 and ours[34, 21, 3] > 200
        # Drawn flat, it would cover the quad: its IoU with the cylinder is far below.
        assert iou(reference, polygon_mask([(20, 30), (220, 30), (220, 130), (20, 130)])) < 0.9
    # Saved, the block keeps the seven values and the style as they were.
    doc_path = tmp_path / "saved.psd"
    doc.save(str(doc_path))
    from psd_tools.constants import Tag
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(doc_path)).descendants() if l.kind == "smartobject"]
    warp = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"warp"]
    assert warp[b"warpStyle"].enum == b"warpCylinder" and list(warp[b"warpValues"]) == values


def test_a_cylinder_reads_as_none_and_is_kept_unless_none_is_given(psd, fmt, tmp_path):
    values = CYLINDERS["mug"]
    path = with_warp(tmp_path, QUAD, {b"warpStyle": style(b"warpCylinder"), b"warpValue": None,
                                      b"warpValues": numbers(values)})
    styles = fmt.layers.warp.WarpStyles
    from psd_tools.constants import Tag

    def saved_style(doc, name):
        doc.save(str(tmp_path / name))
        (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / name)).descendants() if l.kind == "smartobject"]
        return theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"warp"][b"warpStyle"].enum

    # Read back and given again unchanged (its bend changed), the cylinder stays: the enumeration has no
    # member for it, so it reads as none.
    Image.new("RGBA", (32, 32), (200, 40, 40, 255)).save(tmp_path / "opaque.png")
    doc = fmt.PsdImage(str(path))
    (layer,) = smart_objects(fmt, doc).values()
    layer.replace_contents(str(tmp_path / "opaque.png"))
    settings = layer.warp_settings
    assert settings.style == styles.NONE
    settings.value = 10.0
    layer.warp_settings = settings
    assert saved_style(doc, "kept.psd") == b"warpCylinder"
    cylinder = rgba(psd, layer)[..., 3] > 127
    # None given is none: drawn flat over the whole quad, and saved so.
    settings = layer.warp_settings
    settings.style = styles.NONE
    layer.warp_settings = settings
    flat = numpy.zeros((180, 260), bool)
    flat[layer.top:layer.bottom, layer.left:layer.right] = rgba(psd, layer)[..., 3] > 127
    assert iou(flat, polygon_mask([(20, 30), (220, 30), (220, 130), (20, 130)])) >= 0.98
    assert flat.sum() > cylinder.sum()
    assert saved_style(doc, "none.psd") == b"warpNone"


def test_a_cylinder_with_values_that_cannot_be_drawn_is_refused(psd, fmt, tmp_path):
    path = with_warp(tmp_path, QUAD, {b"warpStyle": style(b"warpCylinder"), b"warpValue": None,
                                      b"warpValues": numbers([30, 30, 2, 4, 0.3, 0.3, 0.5])})
    layer = layer_of(fmt, path)
    before = (layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()
    with pytest.raises(RuntimeError, match="ArgumentException.*warp of smart object.*cylinder's sides span no area"):
        layer.update_modified_content()
    assert ((layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()) == before


# ---- steep perspectives, wherever their horizon lies ----

def opencv_reference(img, corners, layer):
    cv2 = pytest.importorskip("cv2")
    h, w = img.shape[:2]
    src = numpy.float32([[0, 0], [w, 0], [w, h], [0, h]]) - 0.5
    dst = numpy.float32(numpy.reshape(corners, (4, 2))) - 0.5
    shift = numpy.array([[1, 0, -layer.left], [0, 1, -layer.top], [0, 0, 1]], float)
    return cv2.warpPerspective(img, shift @ cv2.getPerspectiveTransform(src, dst), (layer.width, layer.height),
                               flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0, 0))


def premultiplied(px):
    px = px.astype(float)
    px[..., :3] *= px[..., 3:] / 255
    return px


# Quads whose legs meet: the horizon (the line through the vanishing points) between the quad and the canvas's
# origin, beyond the quad on the far side, and quads above, below and across the origin.
STEEP = {
    "narrow top, horizon between it and the origin": [40, 40, 72, 40, 88, 60, 24, 60],
    "narrow top on the canvas, horizon just above": [8, 4, 24, 4, 31, 30, 1, 30],
    "narrow bottom above the origin, horizon between": [-30, -60, 30, -60, 10, -30, -10, -30],
    "narrow top above the origin": [-10, -90, 10, -90, 40, -40, -40, -40],
    "narrow bottom below the canvas": [0, 40, 60, 40, 40, 90, 20, 90],
    "across the origin, narrow top": [-20, -20, 20, -20, 40, 30, -40, 30],
    "across the origin, narrow bottom": [-50, -30, 50, -30, 15, 25, -15, 25],
    "horizon on the left, between it and the origin": [40, 20, 80, 0, 80, 80, 40, 60],
    "horizon on the right": [-80, -40, -30, -25, -30, 5, -80, 20],
    "horizon on the left across the origin": [-20, -10, 40, -40, 40, 50, -20, 20],
    "both legs meeting, a kite-like trapezoid": [30, 30, 60, 35, 90, 90, 10, 80],
}


@pytest.mark.parametrize("corners", STEEP.values(), ids=STEEP.keys())
def test_a_steep_perspective_matches_opencv_wherever_it_lies(psd, fmt, tmp_path, corners):
    path = with_warp(tmp_path, [0, 0, 32, 0, 32, 32, 0, 32], {})
    img = checker_image(tmp_path / "contents.png", size=(128, 96))
    layer = layer_of(fmt, path)
    layer.replace_contents(str(tmp_path / "contents.png"))
    corners = [4 * v for v in corners]  # large enough that the edges' anti-aliasing is not the measure
    resource_of(fmt, layer).transform_matrix = [float(v) for v in corners]
    xs, ys = corners[0::2], corners[1::2]
    assert (layer.left, layer.top, layer.right, layer.bottom) == (min(xs), min(ys), max(xs), max(ys))
    ours, ref = premultiplied(rgba(psd, layer)), premultiplied(opencv_reference(img, corners, layer))
    assert numpy.abs(ours - ref).mean() <= 2
    assert (ours[..., 3] > 0).sum() >= 0.95 * (ref[..., 3] > 0).sum()


@pytest.mark.parametrize("top", [40, 41, 45])
def test_the_corpus_trapezoid_draws_below_its_horizon(psd, fmt, top):
    """placedLayer.psd's embedded PNG on a 32 -> 64 px trapezoid 40 px high: its legs meet 40 px above it."""
    corners = [80, top, 112, top, 128, top + 40, 64, top + 40]
    doc = fmt.PsdImage(os.path.join(CORPUS, "placedLayer.psd"))
    layer = smart_objects(fmt, doc)["embedded-png"]
    resource_of(fmt, layer).non_affine_transform_matrix = [float(v) for v in corners]
    theirs = [l for l in psd_tools.PSDImage.open(os.path.join(CORPUS, "placedLayer.psd")).descendants()
              if l.name == "embedded-png"][0]
    img = numpy.array(Image.open(io.BytesIO(theirs.smart_object.data)).convert("RGBA"))
    assert (layer.left, layer.top, layer.right, layer.bottom) == (64, top, 128, top + 40)
    ours, ref = premultiplied(rgba(psd, layer)), premultiplied(opencv_reference(img, corners, layer))
    assert numpy.abs(ours - ref).mean() <= 2


# ---- refusals that leave nothing behind ----

def test_corners_refused_for_their_size_change_nothing(psd, fmt, tmp_path):
    path = tmp_path / "doc.psd"
    shutil.copy(os.path.join(CORPUS, EMBEDDED), path)
    doc = fmt.PsdImage(str(path))
    (layer,) = smart_objects(fmt, doc).values()
    placed = resource_of(fmt, layer)
    before = list(placed.transform_matrix), list(placed.non_affine_transform_matrix), rgba(psd, layer).tobytes()
    for name in ("transform_matrix", "non_affine_transform_matrix"):
        with pytest.raises(RuntimeError, match="OutOfMemoryException"):
            setattr(placed, name, [0.0, 0, 1e9, 0, 1e9, 1e9, 0, 1e9])
    assert (list(placed.transform_matrix), list(placed.non_affine_transform_matrix), rgba(psd, layer).tobytes()) == before
    doc.save(str(tmp_path / "saved.psd"))
    from psd_tools.constants import Tag
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    data = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    assert list(data[b"Trnf"]) == before[0] and list(data[b"nonAffineTransform"]) == before[1]


def test_a_mesh_of_coincident_points_is_refused_naming_it_and_changes_nothing(psd, fmt, tmp_path):
    path = tmp_path / "doc.psd"
    shutil.copy(os.path.join(CORPUS, EMBEDDED), path)
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(path))).values()
    placed = resource_of(fmt, layer)
    before = list(placed.horizontal_mesh_points), rgba(psd, layer).tobytes()
    with pytest.raises(RuntimeError, match="ArgumentException.*warp of smart object 'Smart object'.*mesh's points span no area"):
        placed.horizontal_mesh_points = [5.0] * 16
    assert (list(placed.horizontal_mesh_points), rgba(psd, layer).tobytes()) == before


@pytest.mark.parametrize("corners", [[10, 10, 10 + 1e-7, 10, 10 + 1e-7, 10 + 1e-7, 10, 10 + 1e-7],
                                     [10.3, 10.3, 10.45, 10.3, 10.45, 10.45, 10.3, 10.45]],
                         ids=["within a pixel's edge", "inside a pixel"])
def test_a_sub_pixel_quad_draws_an_empty_layer(psd, fmt, tmp_path, corners):
    path = tmp_path / "doc.psd"
    shutil.copy(os.path.join(CORPUS, EMBEDDED), path)
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(path))).values()
    resource_of(fmt, layer).transform_matrix = corners
    assert layer.width * layer.height <= 1 and 10 <= layer.left <= 11 and 10 <= layer.top <= 11


def test_corners_far_beyond_the_canvas_are_refused_as_what_they_are(psd, fmt, tmp_path):
    path = tmp_path / "doc.psd"
    shutil.copy(os.path.join(CORPUS, EMBEDDED), path)
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(path))).values()
    with pytest.raises(RuntimeError, match="ArgumentException.*corner coordinates lie more than 1e9 pixels from the origin"):
        resource_of(fmt, layer).transform_matrix = [0.0, 0, 1e15, 0, 1e15, 1e15, 0, 1e15]
    drawn_path = with_warp(tmp_path, [0, 0, 1e15, 0, 1e15, 1e15, 0, 1e15], {})
    with pytest.raises(RuntimeError, match="corners of smart object 'Smart object' lie more than 1e9 pixels from the origin"):
        layer_of(fmt, drawn_path).update_modified_content()
