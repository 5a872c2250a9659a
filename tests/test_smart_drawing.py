"""Smart-object layers drawn from their contents through their placed corners: every corpus smart object
drawn anew matches the file's own pixels, a perspective quad matches OpenCV's warpPerspective of the same
corners, the layer's bounds follow the quad, and corners that cannot be drawn leave the layer as it was."""

import math
import os
import shutil

import numpy
import pytest

from conftest import SANITIZED, run_child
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


def premultiplied(px):
    """RGBA pixels as floats with their colour premultiplied by alpha."""
    px = px.astype(float)
    px[..., :3] *= px[..., 3:] / 255
    return px


def placed(tmp_path, corners, name="placed.psd", blur=0, warp_items=None):
    """The embedded smart object's document with its corners set, a Gaussian blur of radius `blur` in its
    filter stack where it is not 0, and its warp descriptor's items replaced by `warp_items` (None for an
    item removes it), as psd-tools writes the descriptor."""
    from psd_tools.constants import Tag
    from psd_tools.psd.descriptor import Double
    doc = psd_tools.PSDImage.open(os.path.join(CORPUS, EMBEDDED))
    (layer,) = [l for l in doc.descendants() if l.kind == "smartobject"]
    data = layer._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    for key in (b"Trnf", b"nonAffineTransform"):
        for k, v in enumerate(corners):
            data[key][k] = Double(float(v))
    if blur:
        data[b"filterFX"] = blur_stack(blur)
    for key, value in (warp_items or {}).items():
        if value is None:
            del data[b"warp"][key]
        else:
            data[b"warp"][key] = value
    doc.save(str(tmp_path / name))
    return tmp_path / name


def blur_stack(radius):
    """A filter stack ('filterFX') of one Gaussian blur, at full opacity in normal mode."""
    from psd_tools.psd.descriptor import Bool, Descriptor, Enumerated, Integer, List, String, UnitFloat
    from psd_tools.terminology import Unit
    blur = Descriptor(classID=b"GsnB")
    blur[b"Rds "] = UnitFloat(radius, Unit.Pixels)
    options = Descriptor(classID=b"blendOptions")
    options[b"Opct"] = UnitFloat(100.0, Unit.Percent)
    options[b"Md  "] = Enumerated(b"BlnM", b"Nrml")
    item = Descriptor(classID=b"filterFX")
    item[b"Nm  "] = String("Gaussian Blur...")
    item[b"blendOptions"] = options
    item[b"enab"] = Bool(True)
    item[b"Fltr"] = blur
    item[b"filterID"] = Integer(1198747202)
    stack = Descriptor(classID=b"filterFXStyle")
    stack[b"enab"] = Bool(True)
    stack[b"filterFXList"] = List([item])
    return stack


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
# document keeps no copy of the file it links; None: drawn anew from what it holds), and what drawing it
# anew may differ from the file's pixels by, as measured with a little slack: the mean and the largest
# difference of premultiplied RGBA over the canvas, and the least IoU of alpha above one half.
CORPUS_LAYERS = [
    (EMBEDDED, "Smart object", None, (0.05, 1, 0.995)),             # measured 0.000, 0, 1.000
    ("placedLayer.psd", "embedded-png", None, (0.05, 1, 0.995)),    # 0.000, 0, 1.000
    ("placedLayer.psd", "linked-png", "linked-layer.png", (0.05, 1, 0.995)),  # 0.000, 0, 1.000
    ("placedLayer.psd", "linked-psd", "1layer.psd", (0.45, 36, 0.995)),       # 0.374, 33, 1.000
]


@pytest.mark.parametrize("name, layer_name, link, limits", CORPUS_LAYERS, ids=[f"{n}:{l}" for n, l, _, _ in CORPUS_LAYERS])
def test_corpus_smart_objects_drawn_anew_match_their_own_pixels(psd, fmt, name, layer_name, link, limits):
    theirs = {l.name: l for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants()}[layer_name]
    size = (REFERENCE[name]["width"], REFERENCE[name]["height"])
    layer = smart_objects(fmt, fmt.PsdImage(os.path.join(CORPUS, name)))[layer_name]
    if link is None:
        layer.update_modified_content()
    else:
        layer.relink_to_file(os.path.join(CORPUS, link))
    assert (layer.left, layer.top, layer.right, layer.bottom) == theirs.bbox
    ours = on_canvas(size, layer.left, layer.top, rgba(psd, layer))
    file = on_canvas(size, theirs.left, theirs.top, numpy.array(theirs.topil().convert("RGBA")))
    iou, diff = agreement(ours, file)
    assert iou >= 0.90 and diff <= 8, (iou, diff)
    off = numpy.abs(premultiplied(ours) - premultiplied(file))
    alpha = (ours[..., 3] > 127), (file[..., 3] > 127)
    alpha_iou = (alpha[0] & alpha[1]).sum() / max(1, (alpha[0] | alpha[1]).sum())
    mean_limit, max_limit, iou_limit = limits
    assert off.mean() <= mean_limit and off.max() <= max_limit and alpha_iou >= iou_limit, (off.mean(), off.max(), alpha_iou)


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


def test_a_smart_filter_gaussian_blur_matches_pillow(psd, fmt, tmp_path):
    from PIL import ImageFilter
    corners = [20, 20, 180, 30, 170, 140, 30, 120]
    checker_image(tmp_path / "contents.png", (64, 48))
    drawn = {}
    for radius in (0, 3):
        (layer,) = smart_objects(fmt, fmt.PsdImage(str(placed(tmp_path, corners, f"r{radius}.psd", radius)))).values()
        layer.replace_contents(str(tmp_path / "contents.png"))
        drawn[radius] = on_canvas((220, 180), layer.left, layer.top, rgba(psd, layer))
    # Both blur premultiplied colour with alpha (Pillow's "RGBa"), so transparency lends no colour at the edges.
    def premultiplied(pixels):
        return numpy.asarray(Image.fromarray(pixels, "RGBA").convert("RGBa"), float)
    reference = numpy.asarray(Image.fromarray(drawn[0], "RGBA").convert("RGBa").filter(ImageFilter.GaussianBlur(3)), float)
    assert numpy.abs(premultiplied(drawn[3]) - reference).mean() <= 2
    assert numpy.abs(premultiplied(drawn[0]) - reference).mean() > 4  # the blur shows


def test_the_readme_mockup_places_new_contents_in_perspective(tmp_path, monkeypatch):
    from conftest import ROOT
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    section = readme.split("## A mockup from Python", 1)[1].split("\n## ", 1)[0]
    code = "\n\n".join("\n".join(line[4:] for line in b.splitlines()) for b in section.split("\n\n") if b.startswith("    "))
    shutil.copy(os.path.join(CORPUS, EMBEDDED), tmp_path / "mockup.psd")
    checker_image(tmp_path / "screenshot.png")
    monkeypatch.chdir(tmp_path)
    exec(compile(code, "README.md", "exec"), {})
    from psd_tools.constants import Tag
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "mockup-filled.psd")).descendants()
                 if l.kind == "smartobject"]
    data = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    assert list(data[b"Trnf"]) == list(data[b"nonAffineTransform"]) == [40, 30, 420, 60, 400, 330, 20, 300]
    assert theirs.bbox == (20, 30, 420, 330)
    assert theirs.smart_object.data == (tmp_path / "screenshot.png").read_bytes()


def test_the_filter_stack_reads_back_and_a_changed_filter_is_drawn_and_saved(psd, fmt, tmp_path):
    from psd_tools.constants import Tag
    sf = psd.fileformats.psd.layers.smartfilters
    doc = fmt.PsdImage(str(placed(tmp_path, [20, 20, 180, 30, 170, 140, 30, 120], "blur.psd", 3)))
    (layer,) = smart_objects(fmt, doc).values()
    (item,) = layer.smart_filters.filters
    blur = sf.GaussianBlurSmartFilter._cast_to(item).value
    assert (blur.name, blur.radius, blur.opacity, blur.is_enabled) == ("Gaussian Blur", 3.0, 100.0, True)
    layer.update_modified_content()
    narrow = (layer.left, layer.top, layer.right, layer.bottom)
    blur.radius = 6.0
    layer.smart_filters.update_resource_values()
    assert layer.left < narrow[0] and layer.right > narrow[2]  # the wider blur reaches further
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    stack = theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"filterFX"]
    assert [f[b"Fltr"][b"Rds "].value for f in stack[b"filterFXList"]] == [6.0]
    assert theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    layer.smart_filters.filters = []
    left, top, right, bottom = layer.left, layer.top, layer.right, layer.bottom  # unblurred: inside the first blur
    assert left > narrow[0] and top > narrow[1] and right < narrow[2] and bottom < narrow[3]
    doc.save(str(tmp_path / "saved.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "smartobject"]
    assert list(theirs._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"filterFX"][b"filterFXList"]) == []


def test_a_filter_the_library_cannot_draw_keeps_the_layer_and_says_so(psd, fmt, tmp_path):
    from psd_tools.constants import Tag
    from psd_tools.psd.descriptor import Descriptor, Integer, UnitFloat
    from psd_tools.terminology import Unit
    doc = psd_tools.PSDImage.open(str(placed(tmp_path, [0, 0, 32, 0, 32, 32, 0, 32], "blur.psd", 3)))
    (their,) = [l for l in doc.descendants() if l.kind == "smartobject"]
    stack = their._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"filterFX"]
    twirl = Descriptor(classID=b"Twrl")
    twirl[b"Angl"] = Integer(30)
    twirl[b"Dstn"] = UnitFloat(10.0, Unit.Pixels)
    stack[b"filterFXList"][0][b"Fltr"] = twirl
    doc.save(str(tmp_path / "twirl.psd"))
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(tmp_path / "twirl.psd"))).values()
    assert [f.name for f in layer.smart_filters.filters] == ["Gaussian Blur... (not drawn: the layer keeps its pixels)"]
    before = (layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()
    layer.update_modified_content()
    assert ((layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()) == before


def crowded(count):
    """A descriptor holding a list of `count` numbers."""
    from psd_tools.psd.descriptor import Descriptor, Integer, List
    out = Descriptor(classID=b"null")
    out[b"many"] = List([Integer(k) for k in range(count)])
    return out


def tiny_document(width, height):
    """A document header that declares width x height pixels, with no more than its sections after it."""
    import struct
    return (b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3) + struct.pack(">III", 0, 0, 0) +
            struct.pack(">H", 0) + b"\0" * 64)


@pytest.mark.parametrize("case", ["filter stack of too many values", "contents beyond their bytes", "contents holding themselves"])
def test_contents_and_stacks_beyond_reason_are_refused_naming_the_cause(psd, fmt, tmp_path, case):
    from psd_tools.constants import Tag
    if case == "filter stack of too many values":
        doc = psd_tools.PSDImage.open(os.path.join(CORPUS, EMBEDDED))
        (their,) = [l for l in doc.descendants() if l.kind == "smartobject"]
        their._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"filterFX"] = crowded(70000)
        doc.save(str(tmp_path / "nested.psd"))
        path = tmp_path / "nested.psd"
    else:
        path = os.path.join(CORPUS, EMBEDDED)
    (layer,) = smart_objects(fmt, fmt.PsdImage(str(path))).values()
    before = (layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()
    if case == "contents beyond their bytes":
        layer.contents = tiny_document(30000, 30000)
        expected = "OutOfMemoryException.*a document of 30000 x 30000 pixels \\(3600000000 bytes\\) in 104 bytes, more than"
    elif case == "contents holding themselves":
        layer.contents = open(os.path.join(CORPUS, EMBEDDED), "rb").read()
        expected = "ArgumentException.*contain themselves: their document embeds the file '.*' it is drawn from"
    else:
        expected = "ImageLoadException.*'SoLd'.*holds more than 65,536 values"
    with pytest.raises(RuntimeError, match=expected):
        layer.update_modified_content()
    assert ((layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer).tobytes()) == before


def test_a_geometric_operation_draws_the_layer_anew_from_its_contents(psd, fmt, tmp_path):
    corners = [3, 2, 30, 6, 28, 29, 1, 25]
    checker_image(tmp_path / "contents.png", (64, 48))
    doc = fmt.PsdImage(str(placed(tmp_path, corners, "small.psd")))
    (layer,) = smart_objects(fmt, doc).values()
    layer.replace_contents(str(tmp_path / "contents.png"))
    doc.resize(64, 64)
    direct = fmt.PsdImage(str(placed(tmp_path, [2 * c for c in corners], "large.psd")))
    (drawn,) = smart_objects(fmt, direct).values()
    drawn.replace_contents(str(tmp_path / "contents.png"))
    assert (layer.left, layer.top, layer.right, layer.bottom) == (drawn.left, drawn.top, drawn.right, drawn.bottom)
    assert numpy.abs(rgba(psd, layer).astype(int) - rgba(psd, drawn).astype(int)).max() <= 1


def soft_contents(size=(90, 70)):
    """Gradients, a checkerboard and a ramp of alpha with a clear frame: colour under soft alpha shows any
    premultiplication fault."""
    w, h = size
    y, x = numpy.mgrid[0:h, 0:w]
    img = numpy.zeros((h, w, 4), numpy.uint8)
    img[..., 0], img[..., 1] = x * 255 // (w - 1), y * 255 // (h - 1)
    img[..., 2], img[..., 3] = (x // 7 + y // 7) % 2 * 255, (x * 3 + y * 5) % 256
    img[:3], img[:, :2] = 0, 0
    return img


def contents_forms(tmp_path, img):
    """The same pixels as a PNG (decoded straight into planes), a TIFF, a document whose one layer holds
    them (drawn from its composite) and a 16-bit PNG of them (its 8-bit pixels read as ARGB beside its samples)."""
    import deep_documents as dd
    cv2 = pytest.importorskip("cv2")
    Image.fromarray(img, "RGBA").save(tmp_path / "contents.png")
    Image.fromarray(img, "RGBA").save(tmp_path / "contents.tif")
    h, w = img.shape[:2]
    (tmp_path / "contents.psd").write_bytes(
        dd.document(w, h, "RGB", 8, [dd.planes_layer("contents", 0, 0, img[..., :3], img[..., 3])]))
    cv2.imwrite(str(tmp_path / "deep.png"), img[..., [2, 1, 0, 3]].astype(numpy.uint16) * 257)
    return [tmp_path / name for name in ("contents.png", "contents.tif", "contents.psd", "deep.png")]


FLAG = {b"warpStyle": ("warpFlag",), b"warpValue": 40.0}
PLACEMENTS = {  # corners on the 32 x 32 canvas, the filter stack's blur, the warp
    "shrunk in perspective": ([2, 1, 30, 4, 28, 31, 1, 27], 0, None),
    "enlarged past the canvas": ([-10, -5, 60, 0, 55, 70, -8, 50], 0, None),
    "warped and blurred": ([2, 1, 30, 4, 28, 31, 1, 27], 2, FLAG),
}


def warp_items(spec):
    if spec is None:
        return None
    from psd_tools.psd.descriptor import Double, Enumerated
    return {b"warpStyle": Enumerated(b"warpStyle", spec[b"warpStyle"][0].encode()), b"warpValue": Double(spec[b"warpValue"])}


@pytest.mark.parametrize("mode", ["RGB", "GRAYSCALE"])
@pytest.mark.parametrize("placement", PLACEMENTS)
def test_contents_of_every_form_draw_the_same_layer(psd, fmt, tmp_path, placement, mode):
    corners, blur, warp = PLACEMENTS[placement]
    img = soft_contents()
    drawn = []
    for path in contents_forms(tmp_path, img):
        doc = fmt.PsdImage(str(placed(tmp_path, corners, blur=blur, warp_items=warp_items(warp))))
        if mode != "RGB":
            options = psd.imageoptions.PsdOptions()
            options.channel_bits_count, options.color_mode = 8, getattr(fmt.ColorModes, mode)
            doc.convert(options)
        (layer,) = smart_objects(fmt, doc).values()
        layer.replace_contents(str(path))
        saved = tmp_path / f"drawn-{path.name}.psd"
        doc.save(str(saved))
        (theirs,) = [l for l in psd_tools.PSDImage.open(str(saved)).descendants() if l.kind == "smartobject"]
        channels = numpy.dstack([theirs.numpy(c) for c in ("color", "shape")])
        drawn.append(((layer.left, layer.top, layer.right, layer.bottom), rgba(psd, layer), channels))
    (bounds, px, channels), others = drawn[0], drawn[1:]
    assert 0 < px[..., 3].mean() < 250 and len(numpy.unique(px[..., 3])) > 16  # soft alpha drawn
    if mode != "RGB":  # a document converted to gray reports the gray its save writes
        shown = px[..., 3] > 0
        assert (px[shown, 0] == px[shown, 1]).all() and (px[shown, 1] == px[shown, 2]).all()
        assert numpy.abs(px[shown, 0] - numpy.round(channels[shown, 0] * 255)).max() == 0
    for other_bounds, other_px, other_channels in others:
        assert other_bounds == bounds
        assert numpy.array_equal(other_px, px)
        assert numpy.array_equal(other_channels, channels)


KEPT = r'''
import numpy
from PIL import Image
import brimle.psd as psd
fmt = psd.fileformats.psd
so = fmt.layers.smartobjects.SmartObjectLayer
def rss():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
y, x = numpy.mgrid[0:SIDE, 0:SIDE]
Image.fromarray(numpy.stack([x % 256, y % 256, (x ^ y) % 256, numpy.full_like(x, 255)], -1).astype(numpy.uint8)).save(CONTENTS)
doc = fmt.PsdImage(TEMPLATE)
doc.resize(SIDE, SIDE)
layer = next(so._cast_to(l).value for l in doc.layers if so._is_assignable(l))
layer.replace_contents(CONTENTS)
layer.replace_contents(CONTENTS)  # the second drawing finds the first one's storage freed
drawn = rss()
colour = layer.get_argb_32_pixel(5, 7) & 0xFFFFFFFF
at_pixel = rss()
layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, 2))
emit([at_pixel - drawn, rss() - at_pixel, layer.width * layer.height * 4, colour])
'''


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's own memory is counted")
def test_a_drawn_smart_object_keeps_planes_and_makes_its_argb_pixels_when_first_read(tmp_path):
    n = 1200
    code = KEPT.replace("SIDE", str(n)).replace("CONTENTS", repr(str(tmp_path / "contents.png")))
    child = run_child(code.replace("TEMPLATE", repr(os.path.join(CORPUS, EMBEDDED))))
    assert child.returncode == 0, child.stderr[-2000:]
    at_pixel, at_read, pixels, colour = child.value
    assert pixels == n * n * 4 and colour == 0xFF050702
    assert at_pixel <= 0.1 * pixels, at_pixel / pixels  # a pixel read from the planes
    assert at_read >= 0.9 * pixels, at_read / pixels
