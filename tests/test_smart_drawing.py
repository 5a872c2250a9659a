"""Smart-object layers drawn from their contents through their placed corners: every corpus smart object
drawn anew matches the file's own pixels, a perspective quad matches OpenCV's warpPerspective of the same
corners, the layer's bounds follow the quad, and corners that cannot be drawn leave the layer as it was."""

import math
import os
import shutil

import numpy
import pytest

from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

EMBEDDED = "layers/smartobject-layer.psd"  # one smart object embedding a 32 x 32 PNG on a 32 x 32 canvas


def smart_objects(fmt, doc):
    so = fmt.layers.smartobjects.SmartObjectLayer
    return {l.name: so._cast_to(l).value for l in doc.layers if so._is_assignable(l)}


def rgba(psd, layer):
    """The layer's pixels as an RGBA array."""
    w, h = layer.width, layer.height
    px = numpy.array(layer.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), numpy.int64).astype(numpy.uint32)
    px = px.reshape(h, w)
    return numpy.stack([px >> 16 & 255, px >> 8 & 255, px & 255, px >> 24], -1).astype(numpy.uint8)


def on_canvas(size, left, top, pixels):
    """`pixels` placed at (left, top) of a transparent canvas of `size`."""
    w, h = size
    out = numpy.zeros((h, w, 4), numpy.uint8)
    ph, pw = pixels.shape[:2]
    x0, y0, x1, y1 = max(0, left), max(0, top), min(w, left + pw), min(h, top + ph)
    if x1 > x0 and y1 > y0:
        out[y0:y1, x0:x1] = pixels[y0 - top:y1 - top, x0 - left:x1 - left]
    return out


def agreement(a, b):
    """The ink (alpha > 64) overlap of two canvases and their mean RGB difference where both have ink."""
    ia, ib = a[..., 3] > 64, b[..., 3] > 64
    both = ia & ib
    iou = both.sum() / max(1, (ia | ib).sum())
    diff = numpy.abs(a[..., :3].astype(int) - b[..., :3].astype(int))[both].mean() if both.any() else 255.0
    return iou, diff


def placed(tmp_path, corners, name="placed.psd"):
    """The embedded smart object's document with its corners set (psd-tools writes the descriptor)."""
    from psd_tools.constants import Tag
    from psd_tools.psd.descriptor import Double
    doc = psd_tools.PSDImage.open(os.path.join(CORPUS, EMBEDDED))
    (layer,) = [l for l in doc.descendants() if l.kind == "smartobject"]
    data = layer._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    for key in (b"Trnf", b"nonAffineTransform"):
        for k, v in enumerate(corners):
            data[key][k] = Double(float(v))
    doc.save(str(tmp_path / name))
    return tmp_path / name


def checker_image(path, size=(200, 150)):
    """Gradients under a checkerboard: every sampling fault shows."""
    w, h = size
    y, x = numpy.mgrid[0:h, 0:w]
    img = numpy.zeros((h, w, 4), numpy.uint8)
    img[..., 0], img[..., 1] = x * 255 // (w - 1), y * 255 // (h - 1)
    img[..., 2], img[..., 3] = (x // 10 + y // 10) % 2 * 255, 255
    Image.fromarray(img, "RGBA").save(path)
    return img


# Every smart-object layer of the corpus: (document, layer, the file the layer is relinked to when its
# document keeps no copy of the file it links; None: drawn anew from what it holds).
CORPUS_LAYERS = [
    (EMBEDDED, "Smart object", None),
    ("placedLayer.psd", "embedded-png", None),
    ("placedLayer.psd", "linked-png", "linked-layer.png"),
    ("placedLayer.psd", "linked-psd", "1layer.psd"),
]


@pytest.mark.parametrize("name, layer_name, link", CORPUS_LAYERS, ids=[f"{n}:{l}" for n, l, _ in CORPUS_LAYERS])
def test_corpus_smart_objects_drawn_anew_match_their_own_pixels(psd, fmt, name, layer_name, link):
    theirs = {l.name: l for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants()}[layer_name]
    size = (REFERENCE[name]["width"], REFERENCE[name]["height"])
    layer = smart_objects(fmt, fmt.PsdImage(os.path.join(CORPUS, name)))[layer_name]
    if link is None:
        layer.update_modified_content()
    else:
        layer.relink_to_file(os.path.join(CORPUS, link))
    assert (layer.left, layer.top, layer.right, layer.bottom) == theirs.bbox
    iou, diff = agreement(on_canvas(size, layer.left, layer.top, rgba(psd, layer)),
                          on_canvas(size, theirs.left, theirs.top, numpy.array(theirs.topil().convert("RGBA"))))
    assert iou >= 0.90 and diff <= 8, (iou, diff)


def test_a_perspective_quad_matches_opencv(psd, fmt, tmp_path):
    cv2 = pytest.importorskip("cv2")
    corners = [30.5, 20, 400, 60, 350, 310, 10, 250]
    img = checker_image(tmp_path / "contents.png")
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(placed(tmp_path, corners)))).values()
    layer.replace_contents(str(tmp_path / "contents.png"))
    assert (layer.left, layer.top, layer.right, layer.bottom) == (10, 20, 400, 310)  # the quad's bounds
    h, w = img.shape[:2]
    # OpenCV's pixel centres lie on whole coordinates, ours half a pixel in.
    src = numpy.float32([[0, 0], [w, 0], [w, h], [0, h]]) - 0.5
    dst = numpy.float32(numpy.reshape(corners, (4, 2))) - 0.5
    shift = numpy.array([[1, 0, -layer.left], [0, 1, -layer.top], [0, 0, 1]], float)
    ref = cv2.warpPerspective(img, shift @ cv2.getPerspectiveTransform(src, dst), (layer.width, layer.height),
                              flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0, 0))
    ours = rgba(psd, layer).astype(float)
    ref = ref.astype(float)
    ours[..., :3] *= ours[..., 3:] / 255
    ref[..., :3] *= ref[..., 3:] / 255
    assert numpy.abs(ours - ref).mean() <= 2


BAD_CORNERS = {
    "collinear": ([0, 0, 10, 10, 20, 20, 30, 30], "lie on one line"),
    "folded": ([0, 0, 30, 30, 30, 0, 0, 30], "fold over"),
    "not finite": ([0, 0, math.inf, 0, 30, 30, 0, 30], "are not finite numbers"),
    "nan": ([0, 0, 30, 0, 30, math.nan, 0, 30], "are not finite numbers"),
}


@pytest.mark.parametrize("corners, message", BAD_CORNERS.values(), ids=BAD_CORNERS.keys())
def test_corners_that_cannot_be_drawn_leave_the_layer_unchanged(psd, fmt, tmp_path, corners, message):
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(placed(tmp_path, corners)))).values()
    before = (layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()
    with pytest.raises(RuntimeError, match=f"ArgumentException.*corners of smart object 'Smart object' {message}"):
        layer.update_modified_content()
    assert ((layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()) == before
