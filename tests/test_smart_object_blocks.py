"""A smart object's placed blocks as edits leave them: a writer's custom mesh edited three ways is drawn and
saved in both blocks, new contents of another size take their size into 'Sz ' with the warp in its units,
corners and warps set on one block reach the other, and contents drawn in a grayscale document are gray in
every view; its smart filters at their edges: values that are not finite refused, the "Average" filter
drawn, box and motion blurs of any length from running sums, against references drawn independently."""

import math
import os
import shutil
import time

import numpy
import pytest
from PIL import Image

from psd_corpus import CORPUS, REFERENCE
from test_smart_drawing import EMBEDDED, checker_image, on_canvas, rgba, smart_objects
from test_smart_filter_drawing import D, document, drawn, stack_of

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

PLACED = "placedLayer.psd"  # its 'embedded-png' holds a custom warp in both 'SoLd' and 'PlLd', as the writer saves it


@pytest.fixture
def io_(psd):
    return psd.imageoptions


def placed_resources(fmt, layer):
    lr = fmt.layers.layerresources
    (smart,) = [lr.SoLdResource._cast_to(r).value for r in layer.resources if lr.SoLdResource._is_assignable(r)]
    plld = [lr.PlLdResource._cast_to(r).value for r in layer.resources if lr.PlLdResource._is_assignable(r)]
    return smart, plld[0] if plld else None


def blocks(path, name):
    """psd-tools' reading of the named layer's smart object block, its placed layer block (or None) and bbox."""
    from psd_tools.constants import Tag
    (layer,) = [l for l in psd_tools.PSDImage.open(str(path)).descendants() if l.name == name]
    tb = layer._record.tagged_blocks
    smart = (tb.get_data(Tag.SMART_OBJECT_LAYER_DATA1) or tb.get_data(Tag.SMART_OBJECT_LAYER_DATA2)).data
    plld = tb.get_data(Tag.PLACED_LAYER1) or tb.get_data(Tag.PLACED_LAYER2)
    return smart, plld, layer


def mesh_of(warp):
    mesh = warp[b"customEnvelopeWarp"][b"meshPoints"]
    return list(mesh[b"Hrzn"].values), list(mesh[b"Vrtc"].values)


def bounds_of(warp):
    b = warp[b"bounds"]
    return [float(b[k]) for k in (b"Left", b"Top ", b"Rght", b"Btom")]


@pytest.fixture
def embedded_png(fmt, tmp_path):
    path = tmp_path / "placed.psd"
    shutil.copy(os.path.join(CORPUS, PLACED), path)
    doc = fmt.PsdImage(str(path))
    return doc, smart_objects(fmt, doc)["embedded-png"]


# ---- a writer's custom mesh edited ----

def bent_mesh(xs, ys):
    """The mesh with its four inner control points moved right and down (its bounding box unchanged)."""
    xs, ys = list(xs), list(ys)
    for k in (5, 6, 9, 10):
        xs[k] += 12
        ys[k] += 9
    return xs, ys


@pytest.mark.parametrize("way", ["SoLd resource", "PlLd resource", "warp_settings"])
def test_a_writers_custom_mesh_is_drawn_and_saved_in_both_blocks(psd, fmt, tmp_path, embedded_png, way):
    doc, layer = embedded_png
    checker_image(tmp_path / "checker.png", (64, 64))  # the contents' own size: the mesh's units stay
    layer.replace_contents(str(tmp_path / "checker.png"))
    smart, plld = placed_resources(fmt, layer)
    assert plld is not None
    before = rgba(psd, layer).tobytes()
    xs, ys = bent_mesh(smart.horizontal_mesh_points, smart.vertical_mesh_points)
    if way == "warp_settings":
        ws = layer.warp_settings
        ws.mesh_points = [psd.PointF(x, y) for x, y in zip(xs, ys)]
        layer.warp_settings = ws
    else:
        resource = smart if way == "SoLd resource" else plld
        resource.horizontal_mesh_points = xs
        resource.vertical_mesh_points = ys
    ours = rgba(psd, layer)
    assert ours.tobytes() != before  # drawn
    assert list(smart.horizontal_mesh_points) == pytest.approx(xs, abs=1e-4)
    assert list(plld.vertical_mesh_points) == pytest.approx(ys, abs=1e-4)
    doc.save(str(tmp_path / "saved.psd"))
    so, pl, theirs = blocks(tmp_path / "saved.psd", "embedded-png")
    for warp in (so[b"warp"], pl.warp):
        assert warp[b"warpStyle"].enum == b"warpCustom"
        got_x, got_y = mesh_of(warp)
        assert got_x == pytest.approx(xs, abs=1e-4) and got_y == pytest.approx(ys, abs=1e-4)
    assert theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    assert (numpy.asarray(theirs.topil().convert("RGBA")) == ours).all()
    # Drawn anew from the saved blocks: the same pixels.
    again = smart_objects(fmt, fmt.PsdImage(str(tmp_path / "saved.psd")))["embedded-png"]
    again.update_modified_content()
    assert (again.left, again.top) == (layer.left, layer.top) and (rgba(psd, again) == ours).all()


# ---- the blocks agree after every change ----

def test_new_contents_give_their_size_to_the_blocks_and_the_mesh_its_units(psd, fmt, tmp_path, embedded_png):
    doc, layer = embedded_png
    smart, plld = placed_resources(fmt, layer)
    xs, ys = list(smart.horizontal_mesh_points), list(smart.vertical_mesh_points)
    bbox = (layer.left, layer.top, layer.right, layer.bottom)
    doc.save(str(tmp_path / "before.psd"))
    so0, _, _ = blocks(tmp_path / "before.psd", "embedded-png")
    assert (so0[b"Sz  "][b"Wdth"], so0[b"Sz  "][b"Hght"]) == (64, 64)
    checker_image(tmp_path / "wide.png", (128, 96))
    layer.replace_contents(str(tmp_path / "wide.png"))
    assert (layer.left, layer.top, layer.right, layer.bottom) == bbox  # placed where the old contents were
    assert list(smart.horizontal_mesh_points) == pytest.approx([x * 2 for x in xs])
    assert list(plld.vertical_mesh_points) == pytest.approx([y * 1.5 for y in ys])
    doc.save(str(tmp_path / "saved.psd"))
    so, pl, theirs = blocks(tmp_path / "saved.psd", "embedded-png")
    assert (so[b"Sz  "][b"Wdth"], so[b"Sz  "][b"Hght"]) == (128, 96)
    for warp in (so[b"warp"], pl.warp):
        assert bounds_of(warp) == [0, 0, 128, 96]
        got_x, got_y = mesh_of(warp)
        assert got_x == pytest.approx([x * 2 for x in xs]) and got_y == pytest.approx([y * 1.5 for y in ys])
    assert theirs.bbox == bbox
    # The same contents again change nothing more.
    layer.replace_contents(str(tmp_path / "wide.png"))
    assert list(smart.horizontal_mesh_points) == pytest.approx([x * 2 for x in xs])


def test_new_contents_of_a_layer_without_a_warp_give_their_size(psd, fmt, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, EMBEDDED))
    (layer,) = smart_objects(fmt, doc).values()
    checker_image(tmp_path / "contents.png", (50, 20))
    layer.replace_contents(str(tmp_path / "contents.png"))
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    from psd_tools.constants import Tag
    data = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    assert (data[b"Sz  "][b"Wdth"], data[b"Sz  "][b"Hght"]) == (50, 20)
    assert bounds_of(data[b"warp"]) == [0, 0, 50, 20]
    assert theirs.bbox == (0, 0, 32, 32)  # the same corners


@pytest.mark.parametrize("change", ["SoLd corners", "PlLd corners", "warp"])
def test_corners_and_warp_set_on_one_block_reach_the_other(psd, fmt, tmp_path, embedded_png, change):
    doc, layer = embedded_png
    smart, plld = placed_resources(fmt, layer)
    corners = [90, 100, 170, 92, 166, 170, 94, 160]
    if change == "warp":
        warp = psd.fileformats.psd.layers.warp
        ws = layer.warp_settings
        ws.style = warp.WarpStyles.ARC
        ws.value = 30.0
        layer.warp_settings = ws
    else:
        (smart if change == "SoLd corners" else plld).transform_matrix = corners
    doc.save(str(tmp_path / "saved.psd"))
    so, pl, theirs = blocks(tmp_path / "saved.psd", "embedded-png")
    if change == "warp":
        for warp in (so[b"warp"], pl.warp):
            assert (warp[b"warpStyle"].enum, warp[b"warpValue"]) == (b"warpArc", 30)
    else:
        assert list(so[b"Trnf"]) == list(so[b"nonAffineTransform"]) == list(pl.transform) == corners
        assert list(plld.transform_matrix) == list(smart.transform_matrix) == corners
    assert theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)


# ---- grayscale documents ----

def test_colour_contents_in_a_grayscale_document_are_gray_in_every_view(psd, fmt, io_, tmp_path):
    options = io_.PsdOptions()
    options.color_mode = fmt.ColorModes.GRAYSCALE
    doc = fmt.PsdImage(os.path.join(CORPUS, EMBEDDED))
    doc.convert(options)
    doc.save(str(tmp_path / "gray.psd"))
    doc = fmt.PsdImage(str(tmp_path / "gray.psd"))
    assert doc.color_mode == fmt.ColorModes.GRAYSCALE
    (layer,) = smart_objects(fmt, doc).values()
    colour = checker_image(tmp_path / "colour.png", (32, 32))
    layer.replace_contents(str(tmp_path / "colour.png"))
    ours = rgba(psd, layer)
    colour = colour.astype(int)
    expected = (colour[..., 0] * 299 + colour[..., 1] * 587 + colour[..., 2] * 114 + 500) // 1000
    assert (ours[..., 0] == ours[..., 1]).all() and (ours[..., 1] == ours[..., 2]).all()
    assert numpy.abs(ours[..., 0].astype(int) - expected).max() <= 1
    from brimle.psd.imageoptions import PngOptions
    doc.save(str(tmp_path / "before.png"), PngOptions())
    doc.save(str(tmp_path / "saved.psd"))
    reopened = fmt.PsdImage(str(tmp_path / "saved.psd"))
    reopened.save(str(tmp_path / "after.png"), PngOptions())
    (again,) = smart_objects(fmt, reopened).values()
    assert (rgba(psd, again) == ours).all()
    a = numpy.asarray(Image.open(tmp_path / "before.png").convert("RGBA"), int)
    b = numpy.asarray(Image.open(tmp_path / "after.png").convert("RGBA"), int)
    assert numpy.abs(a - b).mean() <= 0.5


# ---- smart filters at their edges ----

SQUARE = [20, 20, 84, 20, 84, 68, 20, 68]  # the contents unscaled: no resampling
CANVAS = (2200, 2200)


@pytest.mark.parametrize("cls, prop", [("GaussianBlurSmartFilter", "radius"), ("AddNoiseSmartFilter", "amount_noise"),
                                       ("GaussianBlurSmartFilter", "opacity")])
@pytest.mark.parametrize("value", [math.nan, math.inf])
def test_values_that_are_not_finite_are_refused_by_the_filters(psd, cls, prop, value):
    f = getattr(psd.fileformats.psd.layers.smartfilters, cls)()
    setattr(f, prop, 3.0)
    with pytest.raises(RuntimeError, match="ArgumentException.*must be a finite number"):
        setattr(f, prop, value)
    assert getattr(f, prop) == 3.0


@pytest.mark.parametrize("kind", ["GsnB", "UnsM", "AdNs"])
def test_a_stack_value_that_is_not_finite_is_refused_and_the_pixels_kept(psd, fmt, tmp_path, kind):
    from psd_tools.psd.descriptor import Enumerated, UnitFloat
    from psd_tools.terminology import Unit
    settings = {"GsnB": D("GsnB", Rds_=UnitFloat(math.nan, Unit.Pixels)),
                "UnsM": D("UnsM", Rds_=UnitFloat(math.nan, Unit.Pixels), Amnt=UnitFloat(50.0, Unit.Percent)),
                "AdNs": D("AdNs", Nose=UnitFloat(math.nan, Unit.Percent), Dstr=Enumerated(b"Dstr", b"Unfr"))}[kind]
    path = document(tmp_path, "nan.psd", SQUARE, stack_of(settings))
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(path))).values()
    before = (layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()
    with pytest.raises(RuntimeError, match="ArgumentException.*not a finite number"):
        layer.update_modified_content()
    assert ((layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()) == before
    (item,) = layer.smart_filters.filters
    with pytest.raises(RuntimeError, match="ArgumentException.*not a finite number"):
        item.apply(layer)
    assert rgba(psd, layer).tobytes() == before[1]


def premultiplied(px):
    out = px.astype(float)
    out[..., :3] *= out[..., 3:] / 255
    return out


def plain_and_filtered(psd, fmt, tmp_path, settings, contents=(64, 48)):
    """The checker contents drawn unfiltered and through a stack of `settings`, on one canvas, and the time
    the filtered drawing took."""
    checker_image(tmp_path / "contents.png", contents)
    _, plain = drawn(fmt, document(tmp_path, "plain.psd", SQUARE), tmp_path / "contents.png")
    base = on_canvas(CANVAS, plain.left, plain.top, rgba(psd, plain))
    doc = fmt.PsdImage(str(document(tmp_path, "filtered.psd", SQUARE, stack_of(settings))))
    (layer,) = smart_objects(fmt, doc).values()
    start = time.perf_counter()
    layer.replace_contents(str(tmp_path / "contents.png"))
    took = time.perf_counter() - start
    return base, on_canvas(CANVAS, layer.left, layer.top, rgba(psd, layer)), took


def test_the_average_filter_draws_the_mean_colour_under_the_alpha(psd, fmt, tmp_path):
    base, ours, _ = plain_and_filtered(psd, fmt, tmp_path, D("Avrg"))
    ink = base[..., 3] > 0
    weights = base[..., 3][ink].astype(float)
    mean = (base[..., :3][ink] * weights[:, None]).sum(0) / weights.sum()
    assert (ours[..., 3] == base[..., 3]).all()
    assert numpy.abs(ours[..., :3][ink] - mean).max() <= 0.5 + 1e-9


def test_the_average_filter_fills_the_whole_layer_and_keeps_the_alpha(psd, fmt, tmp_path):
    # Contents with a transparent border and a soft band: the layer keeps the contents' whole rectangle, every
    # pixel of it (the transparent ones too) the alpha-weighted mean colour, each its own alpha.
    img = numpy.zeros((48, 64, 4), numpy.uint8)
    img[..., 0], img[..., 1], img[..., 2] = 200, numpy.arange(64)[None, :] * 3, numpy.arange(48)[:, None] * 5
    img[10:30, 10:40, 3], img[30:40, 10:40, 3] = 255, 100
    Image.fromarray(img, "RGBA").save(tmp_path / "contents.png")
    doc = fmt.PsdImage(str(document(tmp_path, "average.psd", SQUARE, stack_of(D("Avrg")))))
    (layer,) = smart_objects(fmt, doc).values()
    layer.replace_contents(str(tmp_path / "contents.png"))
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    assert theirs.bbox == (20, 20, 84, 68)
    px = theirs.numpy() * 255
    weights = img[..., 3].astype(float)
    mean = (img[..., :3] * weights[..., None]).sum((0, 1)) / weights.sum()
    assert numpy.abs(px[..., :3] - mean).max() <= 0.5 + 1e-6
    assert numpy.array_equal(numpy.rint(px[..., 3]), img[..., 3])


def settingless_item(filter_id=None, name=None):
    """A filter entry with no settings descriptor, named by its 'filterID' and/or 'Nm  ' alone."""
    from psd_tools.psd.descriptor import Bool, Enumerated, Integer, String, UnitFloat
    from psd_tools.terminology import Unit
    item = D("filterFX", enab=Bool(True), blendOptions=D("blendOptions", Opct=UnitFloat(100.0, Unit.Percent),
                                                           Md__=Enumerated(b"BlnM", b"Nrml")))
    if name is not None:
        item[b"Nm  "] = String(name)
    if filter_id is not None:
        item[b"filterID"] = Integer(int.from_bytes(filter_id.encode(), "big"))
    return item


def mean_under_alpha(base):
    ink = base[..., 3] > 0
    out = base.astype(float)
    weights = out[..., 3][ink]
    out[..., :3][ink] = (out[..., :3][ink] * weights[:, None]).sum(0) / weights.sum()
    return out


SETTINGLESS = {
    "id and name": ("Avrg", "Average", mean_under_alpha),
    "id alone": ("Avrg", None, mean_under_alpha),
    "name alone": (None, "Average...", mean_under_alpha),
    "invert by id": ("Invr", "Invert", lambda b: numpy.dstack([255.0 - b[..., :3], b[..., 3:]])),
    "a kind not drawn": ("Twrl", "Twirl", None),
    "a name taking settings": (None, "Gaussian Blur", None),
}


@pytest.mark.parametrize("filter_id, name, model", SETTINGLESS.values(), ids=SETTINGLESS.keys())
def test_a_filter_with_no_settings_takes_its_kind_from_its_id_or_name(psd, fmt, tmp_path, filter_id, name, model):
    from psd_tools.psd.descriptor import Bool, List
    checker_image(tmp_path / "contents.png", (64, 48))
    _, plain = drawn(fmt, document(tmp_path, "plain.psd", SQUARE), tmp_path / "contents.png")
    base = on_canvas(CANVAS, plain.left, plain.top, rgba(psd, plain))
    stack = D("filterFXStyle", enab=Bool(True), filterFXList=List([settingless_item(filter_id, name)]))
    doc = fmt.PsdImage(str(document(tmp_path, "filtered.psd", SQUARE, stack)))
    (layer,) = smart_objects(fmt, doc).values()
    (listed,) = [f.name for f in layer.smart_filters.filters]
    before = rgba(psd, layer).tobytes()
    layer.replace_contents(str(tmp_path / "contents.png"))
    if model is None:
        assert "not drawn: the layer keeps its pixels" in listed
        assert rgba(psd, layer).tobytes() == before
        return
    assert "not drawn" not in listed
    ours = on_canvas(CANVAS, layer.left, layer.top, rgba(psd, layer))
    ink = base[..., 3] > 0
    assert (ours[..., 3] == base[..., 3]).all() and ink.sum() > 1000
    assert numpy.abs(ours[ink] - model(base)[ink]).max() <= 0.5 + 1e-9
    doc.save(str(tmp_path / "saved.psd"))
    from psd_tools.constants import Tag
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    (item,) = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"filterFX"][b"filterFXList"]
    assert b"Fltr" not in item and (filter_id is None or item[b"filterID"].value == int.from_bytes(filter_id.encode(), "big"))


def line_span(length, angle):
    """The motion blur's line along its main axis: (steep, h, share of each end column, half its span E, slope
    across): 2 E columns, the pixel's own and h either side, the end ones covered by their share."""
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    steep = abs(s) > abs(c)
    half = length / 2 * abs(s if steep else c)
    h = max(0, math.ceil(half - 0.5 - 1e-9))
    return steep, h, min(1.0, half - (h - 0.5)), half, (c / s if steep else s / c)


def tap_kernel(length, angle):
    """The motion blur's kernel drawn tap by tap: one tap a column of the line's main axis (of a segment of
    `length` pixels at `angle` degrees clockwise as y grows down), split linearly between the two pixels
    across it, the end columns weighed by their share."""
    steep, h, share, half, slope = line_span(length, angle)
    r = length // 2 + 2
    k = numpy.zeros((2 * r + 1, 2 * r + 1))
    for i in range(-h, h + 1):
        w = share if abs(i) == h else 1.0
        across = i * slope
        whole = math.floor(across)
        for a, part in ((whole, 1 - (across - whole)), (whole + 1, across - whole)):
            dx, dy = (a, i) if steep else (i, a)
            k[r + dy, r + dx] += w * part
    return k / (2 * half)


@pytest.mark.parametrize("angle, length", [(0, 40), (90, 41), (45, 30), (-30, 35), (17, 60), (-70, 25), (8, 9)])
def test_a_motion_blur_of_running_sums_matches_every_tap(psd, fmt, tmp_path, angle, length):
    from psd_tools.psd.descriptor import Integer, UnitFloat
    from psd_tools.terminology import Unit
    from scipy.ndimage import correlate
    settings = D("MtnB", Angl=Integer(angle), Dstn=UnitFloat(float(length), Unit.Pixels))
    base, ours, _ = plain_and_filtered(psd, fmt, tmp_path, settings)
    box = numpy.s_[:200, :200]
    pre = premultiplied(base[box])
    kernel = tap_kernel(length, -angle)  # the descriptor's angle counts anticlockwise on the screen
    reference = numpy.stack([correlate(pre[..., c], kernel, mode="constant") for c in range(4)], -1)
    diff = numpy.abs(premultiplied(ours[box]) - reference)
    assert diff.mean() <= 1.0, diff.mean()
    if angle % 45 == 0:
        assert diff.max() <= 1.5, diff.max()  # the lines' pixels exactly


def line_model(pre, length, angle):
    """The motion blur as the mean along the line at `angle` degrees clockwise (y down), one sample a column of
    its main axis, the end columns by their share, for the angles whose line meets every column at a whole
    pixel (0, 90, +-45)."""
    steep, h, share, half, slope = line_span(length, angle)
    out = numpy.zeros_like(pre)
    for i in range(-h, h + 1):
        along = round(i * slope)
        dx, dy = (along, i) if steep else (i, along)
        # the canvas's margin is transparent: no wrap reaches the box
        out += (share if abs(i) == h else 1.0) * numpy.roll(pre, (-dy, -dx), (0, 1))
    return out / (2 * half)


@pytest.mark.parametrize("length", [31, 32, 33, 34])
@pytest.mark.parametrize("angle", [0, 90, -45])
def test_a_motion_blur_is_the_mean_along_its_line_either_side_of_32_pixels(psd, fmt, tmp_path, angle, length):
    from psd_tools.psd.descriptor import Integer, UnitFloat
    from psd_tools.terminology import Unit
    settings = D("MtnB", Angl=Integer(angle), Dstn=UnitFloat(float(length), Unit.Pixels))
    base, ours, _ = plain_and_filtered(psd, fmt, tmp_path, settings)
    box = numpy.s_[:200, :200]
    reference = line_model(premultiplied(base[box]), length, -angle)
    diff = numpy.abs(premultiplied(ours[box]) - reference)
    assert diff.max() <= 1.5, (diff.max(), numpy.unravel_index(diff.argmax(), diff.shape))


@pytest.mark.parametrize("radius", [3, 20, 150])
def test_a_box_blur_is_the_exact_box_mean_at_any_size(psd, fmt, tmp_path, radius):
    from psd_tools.psd.descriptor import UnitFloat
    from psd_tools.terminology import Unit
    from scipy.ndimage import uniform_filter
    base, ours, _ = plain_and_filtered(psd, fmt, tmp_path, D("BxBl", Rds_=UnitFloat(float(radius), Unit.Pixels)))
    size = 2 * radius + 1
    box = numpy.s_[:400, :400]
    pre = premultiplied(base[box])
    reference = numpy.stack([uniform_filter(pre[..., c], size, mode="constant") for c in range(4)], -1)
    diff = numpy.abs(premultiplied(ours[box]) - reference)
    assert diff.max() <= 1.5 and diff.mean() <= 0.3, (diff.max(), diff.mean())


def test_long_blurs_take_the_time_of_short_ones_and_keep_flat_colour(psd, fmt, tmp_path):
    from psd_tools.psd.descriptor import Integer, UnitFloat
    from psd_tools.terminology import Unit
    flat = numpy.zeros((48, 64, 4), numpy.uint8)
    flat[...] = (200, 100, 50, 255)
    Image.fromarray(flat, "RGBA").save(tmp_path / "flat.png")
    times = {}
    for name, settings in [("gaussian", D("GsnB", Rds_=UnitFloat(333.0, Unit.Pixels))),
                           ("motion", D("MtnB", Angl=Integer(30), Dstn=UnitFloat(2000.0, Unit.Pixels))),
                           ("box", D("BxBl", Rds_=UnitFloat(300.0, Unit.Pixels)))]:
        doc = fmt.PsdImage(str(document(tmp_path, name + ".psd", SQUARE, stack_of(settings))))
        (layer,) = smart_objects(fmt, doc).values()
        start = time.perf_counter()
        layer.replace_contents(str(tmp_path / "flat.png"))
        times[name] = time.perf_counter() - start
        px = premultiplied(rgba(psd, layer))
        # A long blur spreads the colour thin, but keeps it: every pixel is the flat colour at its alpha.
        assert px[..., 3].max() > 0
        assert numpy.abs(px[..., :3] - numpy.multiply.outer(px[..., 3] / 255, (200, 100, 50))).max() <= 1.5, name
    assert times["motion"] <= max(5 * times["gaussian"], 3.0), times
    assert times["box"] <= max(5 * times["gaussian"], 3.0), times
