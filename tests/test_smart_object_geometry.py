"""A document's geometry keeps its mockups: a resize, turn, flip, crop or rotation of a document that holds smart
objects carries their corners with the canvas and draws them anew, so that the result agrees with Pillow's
same operation on the file's composite; a smart object whose warp or filter the library does not draw, or
whose blocks it refuses to draw, is resampled as a raster layer and the operation goes on; and contents the
quad shrinks are filtered to their size before they are sampled."""

import os

import numpy
import pytest

from psd_corpus import CORPUS, REFERENCE
from test_smart_drawing import placed, rgba, smart_objects

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

CANVAS = (256, 192)


def label(path, size=(300, 200), square=16):
    """A mockup's label: gradients under a checkerboard of `square` pixels."""
    w, h = size
    y, x = numpy.mgrid[0:h, 0:w]
    img = numpy.zeros((h, w, 4), numpy.uint8)
    img[..., 0], img[..., 1] = x * 255 // (w - 1), y * 255 // (h - 1)
    img[..., 2], img[..., 3] = (x // square + y // square) % 2 * 255, 255
    Image.fromarray(img, "RGBA").save(path)
    return img


def descriptor_items():
    from psd_tools.psd.descriptor import Double
    from test_smart_placement import mesh, numbers, style

    return {
        "perspective": ([40.5, 30, 220, 50, 240, 170, 10, 150], {}),
        "cylinder": ([20, 30, 230, 30, 230, 160, 20, 160],
                     {b"warpStyle": style(b"warpCylinder"), b"warpValue": None,
                      b"warpValues": numbers([2, 30, 30, 4, 0.35, 0.35, 0.66])}),
        "custom mesh": ([20, 30, 230, 30, 230, 160, 20, 160],
                        {b"warpStyle": style(b"warpCustom"), b"customEnvelopeWarp": mesh(
                            [0, 10, 22, 32, -4, 12, 20, 36, -4, 12, 20, 36, 0, 10, 22, 32],
                            [-6, 0, 0, -6, 10, 10, 10, 10, 22, 22, 22, 22, 38, 32, 32, 38])}),
        "arc": ([20, 30, 230, 30, 230, 160, 20, 160], {b"warpStyle": style(b"warpArc"), b"warpValue": Double(40.0)}),
    }


MADE = ["perspective", "cylinder", "custom mesh", "arc"]


def mockup(psd, fmt, tmp_path, case):
    """A mockup as a user saves one: the corpus smart object on a 256 x 192 canvas, placed by the case's
    corners and warp, its contents replaced by a label."""
    corners, items = descriptor_items()[case]
    doc = fmt.PsdImage(str(placed(tmp_path, corners, name="source.psd", warp_items=items)))
    doc.resize(*CANVAS, psd.ResizeType.LEFT_TOP_TO_LEFT_TOP)
    (layer,) = smart_objects(fmt, doc).values()
    label(tmp_path / "label.png")
    layer.replace_contents(str(tmp_path / "label.png"))
    path = tmp_path / (case.replace(" ", "-") + ".psd")
    doc.save(str(path))
    return str(path)


def flat(image):
    """An image's RGBA composite on white, as RGB floats."""
    image = image.convert("RGBA")
    return numpy.asarray(Image.alpha_composite(Image.new("RGBA", image.size, "white"), image).convert("RGB"), float)


def psnr(a, b):
    assert a.shape == b.shape
    mse = ((a - b) ** 2).mean()
    return 99.0 if mse == 0 else 10 * numpy.log10(255 ** 2 / mse)


def corners_of(layer):
    from psd_tools.constants import Tag
    blocks = layer._record.tagged_blocks
    sold = blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1) or blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA2)
    return list(sold.data[b"Trnf"]), list(sold.data[b"nonAffineTransform"])


def operated(fmt, path, tmp_path, operate):
    """The document at `path` through `operate`, saved and read back by psd-tools."""
    doc = fmt.PsdImage(path)
    operate(doc)
    out = tmp_path / "operated.psd"
    doc.save(str(out))
    return psd_tools.PSDImage.open(str(out))


# ---- a half-size resize of every mockup: the corpus's documents with placed layers, and made ones ----

CORPUS_MOCKUPS = sorted({name for name, ref in REFERENCE.items()
                         if any(l.get("kind") == "smartobject" for l in ref.get("layers", []))})


@pytest.mark.parametrize("case", CORPUS_MOCKUPS + MADE)
def test_a_half_size_resize_keeps_each_mockup(psd, fmt, tmp_path, case):
    path = os.path.join(CORPUS, case) if case in CORPUS_MOCKUPS else mockup(psd, fmt, tmp_path, case)
    theirs = psd_tools.PSDImage.open(path)
    w, h = theirs.width, theirs.height
    back = operated(fmt, path, tmp_path, lambda d: d.resize(w // 2, h // 2, psd.ResizeType.LANCZOS_RESAMPLE))
    reference = flat(theirs.composite().resize((w // 2, h // 2), Image.LANCZOS))
    assert psnr(flat(back.topil()), reference) >= 30
    assert psnr(flat(back.composite()), reference) >= 30
    # The placed blocks hold the corners the canvas carried.
    before = {l.name: corners_of(l) for l in theirs.descendants() if l.kind == "smartobject"}
    after = {l.name: corners_of(l) for l in back.descendants() if l.kind == "smartobject"}
    assert after == {n: tuple([v * (w // 2) / w if k % 2 == 0 else v * (h // 2) / h for k, v in enumerate(c)] for c in cs)
                     for n, cs in before.items()}


# ---- turns, flips, crops and rotations ----

TURNS = {  # the document's turn, and Pillow's of the composite
    "ROTATE_90_FLIP_NONE": "ROTATE_270",
    "ROTATE_180_FLIP_NONE": "ROTATE_180",
    "ROTATE_NONE_FLIP_X": "FLIP_LEFT_RIGHT",
    "ROTATE_90_FLIP_X": "TRANSPOSE",
}


def operations(psd):
    """(how the document is changed, how Pillow changes its composite, the PSNR they must reach)."""
    ops = {f"rotate_flip {t}": (lambda d, t=t: d.rotate_flip(getattr(psd.RotateFlipType, t)),
                                lambda i, p=p: i.transpose(getattr(Image.Transpose, p)), 60) for t, p in TURNS.items()}
    ops["crop"] = (lambda d: d.crop(psd.Rectangle(30, 20, 180, 140)), lambda i: i.crop((30, 20, 210, 160)), 60)
    ops["rotate 30"] = (lambda d: d.rotate(30.0), lambda i: i.rotate(-30.0, Image.BICUBIC), 30)
    return ops


OPERATIONS = [f"rotate_flip {t}" for t in TURNS] + ["crop", "rotate 30"]


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("case", ["perspective", "cylinder", "custom mesh"])
def test_turns_flips_crops_and_rotations_keep_each_mockup(psd, fmt, tmp_path, case, operation):
    path = mockup(psd, fmt, tmp_path, case)
    ours, pillows, least = operations(psd)[operation]
    back = operated(fmt, path, tmp_path, ours)
    reference = flat(pillows(psd_tools.PSDImage.open(path).composite()))
    assert psnr(flat(back.topil()), reference) >= least


# ---- what the library does not draw is resampled as a raster layer ----

def undrawn_cases():
    from psd_tools.psd.descriptor import Descriptor, Enumerated, Integer, UnitFloat, UnitFloats
    from psd_tools.terminology import Unit
    twirl = Descriptor(classID=b"Twrl")
    twirl[b"Angl"] = Integer(30)
    twirl[b"Dstn"] = UnitFloat(10.0, Unit.Pixels)
    points = Descriptor(classID=b"rationalPoint")
    grid = [(x * 32 / 6, y * 32 / 6) for y in range(7) for x in range(7)]  # a mesh split into 2 x 2 patches
    points[b"Hrzn"] = UnitFloats(unit=Unit.Pixels, values=[p[0] for p in grid])
    points[b"Vrtc"] = UnitFloats(unit=Unit.Pixels, values=[p[1] + (3 if p[0] == 16 else 0) for p in grid])
    split = Descriptor(classID=b"customEnvelopeWarp")
    split[b"meshPoints"] = points
    return {
        "a style the library has no formula for": {"warp": {b"warpStyle": Enumerated(b"warpStyle", b"warpSpiral")}},
        "a mesh split into more patches": {"warp": {b"warpStyle": Enumerated(b"warpStyle", b"warpCustom"),
                                                     b"customEnvelopeWarp": split}},
        "a filter the library does not draw": {"filter": twirl},
        "corners on one line": {"corners": [0, 0, 10, 10, 20, 20, 30, 30]},
    }


@pytest.mark.parametrize("case", ["a style the library has no formula for", "a mesh split into more patches",
                                  "a filter the library does not draw", "corners on one line"])
def test_what_is_not_drawn_anew_is_resampled_as_a_raster_layer(psd, fmt, tmp_path, case):
    from psd_tools.constants import Tag
    change = undrawn_cases()[case]
    path = placed(tmp_path, change.get("corners", [0, 0, 32, 0, 32, 32, 0, 32]), name="undrawn.psd",
                  blur=3 if "filter" in change else 0, warp_items=change.get("warp"))
    if "filter" in change:
        doc = psd_tools.PSDImage.open(str(path))
        (their,) = [l for l in doc.descendants() if l.kind == "smartobject"]
        stack = their._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"filterFX"]
        stack[b"filterFXList"][0][b"Fltr"] = change["filter"]
        doc.save(str(path))
    theirs = psd_tools.PSDImage.open(str(path))
    (their,) = [l for l in theirs.descendants() if l.kind == "smartobject"]
    doc = fmt.PsdImage(str(path))
    (layer,) = smart_objects(fmt, doc).values()
    if "corners" not in change:  # drawn anew where nothing moves, it keeps the file's pixels
        before = rgba(psd, layer).tobytes()
        layer.update_modified_content()
        assert rgba(psd, layer).tobytes() == before
    doc.resize(64, 64, psd.ResizeType.LANCZOS_RESAMPLE)  # goes on: the layer is resampled
    x0, y0, x1, y1 = (2 * v for v in their.bbox)
    assert layer.left <= x0 and layer.top <= y0 and layer.right >= x1 and layer.bottom >= y1  # and the filter's fringe
    ours = numpy.zeros((64, 64, 4), numpy.uint8)
    ours[layer.top:layer.bottom, layer.left:layer.right] = rgba(psd, layer)
    canvas = Image.new("RGBA", (32, 32))
    canvas.paste(their.topil().convert("RGBA"), their.bbox[:2])
    reference = numpy.asarray(canvas.resize((64, 64), Image.LANCZOS).convert("RGBa"), float)
    mine = numpy.asarray(Image.fromarray(ours, "RGBA").convert("RGBa"), float)
    assert numpy.abs(mine - reference).mean() <= 2
    out = tmp_path / "resized.psd"
    doc.save(str(out))
    (back,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "smartobject"]
    assert back.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    assert corners_of(back)[0] == [2 * v for v in corners_of(their)[0]]


# ---- contents the quad shrinks ----

def area_reference(img, corners, size, k=8):
    """The contents placed on the corners by an area filter: OpenCV's bilinear warp at k times the size,
    averaged over each pixel's k x k block (premultiplied)."""
    cv2 = pytest.importorskip("cv2")
    h, w = img.shape[:2]
    pre = img.astype(numpy.float32)
    pre[..., :3] *= pre[..., 3:] / 255
    src = numpy.float32([[0, 0], [w, 0], [w, h], [0, h]]) - 0.5
    dst = numpy.float32(numpy.reshape(corners, (4, 2))) * k - 0.5
    big = cv2.warpPerspective(pre, cv2.getPerspectiveTransform(src, dst), (size[0] * k, size[1] * k),
                              flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0, 0))
    return big.reshape(size[1], k, size[0], k, 4).mean((1, 3))


def bilinear_reference(img, corners, size):
    """OpenCV's bilinear warpPerspective of the contents onto the corners (premultiplied)."""
    cv2 = pytest.importorskip("cv2")
    h, w = img.shape[:2]
    pre = img.astype(numpy.float32)
    pre[..., :3] *= pre[..., 3:] / 255
    src = numpy.float32([[0, 0], [w, 0], [w, h], [0, h]]) - 0.5
    dst = numpy.float32(numpy.reshape(corners, (4, 2))) - 0.5
    return cv2.warpPerspective(pre, cv2.getPerspectiveTransform(src, dst), size, flags=cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0, 0))


SHRUNK = {  # corners of a 240 x 180 label on a 240 x 180 canvas
    "x0.43": [10, 10, 113.2, 10, 113.2, 87.4, 10, 87.4],
    "x0.6": [20, 30, 164, 30, 164, 138, 20, 138],
    "x0.8 across, x0.5 down": [8, 8, 200, 8, 200, 98, 8, 98],
    "a perspective about x0.5": [40, 30, 150, 40, 170, 130, 20, 120],
    "a turned quad about x0.55": [60, 10, 180, 50, 150, 140, 30, 100],
}


@pytest.mark.parametrize("corners", SHRUNK.values(), ids=SHRUNK.keys())
def test_shrunk_contents_are_filtered_to_their_size(psd, fmt, tmp_path, corners):
    img = label(tmp_path / "label.png", (240, 180), square=4)
    doc = fmt.PsdImage(str(placed(tmp_path, [0, 0, 32, 0, 32, 32, 0, 32])))
    doc.resize(240, 180, psd.ResizeType.LEFT_TOP_TO_LEFT_TOP)
    (layer,) = smart_objects(fmt, doc).values()
    layer.replace_contents(str(tmp_path / "label.png"))
    resource = fmt.layers.layerresources.SoLdResource
    (block,) = [resource._cast_to(r).value for r in layer.resources if resource._is_assignable(r)]
    block.transform_matrix = [float(v) for v in corners]
    ours = numpy.zeros((180, 240, 4), float)
    ours[layer.top:layer.bottom, layer.left:layer.right] = rgba(psd, layer)
    ours[..., :3] *= ours[..., 3:] / 255
    truth = area_reference(img, corners, (240, 180))
    inside = truth[..., 3] > 0
    ours_off = numpy.abs(ours - truth)[inside].mean()
    bilinear_off = numpy.abs(bilinear_reference(img, corners, (240, 180)) - truth)[inside].mean()
    # Bilinear taps alias a 4-pixel checkerboard shrunk; filtered, the pixels lie nearer the area's mean.
    assert ours_off <= 0.9 * bilinear_off, (ours_off, bilinear_off)
