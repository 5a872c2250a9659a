"""Smart filters drawn on a smart object's placed pixels: the motion blur against a line-kernel convolution,
each adjustment filter against the same adjustment layer's drawing, and the filter mask limiting where the
stack applies (its rectangle, its colour beyond it, its enabled flag)."""

import io
import os
import zlib

import numpy
import pytest

from psd_corpus import CORPUS, REFERENCE
from test_smart_drawing import EMBEDDED, checker_image, on_canvas, placed, rgba, smart_objects

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

SQUARE = [0, 0, 32, 0, 32, 32, 0, 32]  # the embedded smart object's 32 x 32 canvas, the contents unscaled


def D(cls, **items):
    """A descriptor of class `cls`; keys given with '_' for a blank ('Gmm_' is 'Gmm ')."""
    from psd_tools.psd.descriptor import Descriptor
    d = Descriptor(classID=cls.encode())
    for k, v in items.items():
        d[k.replace("_", " ").encode()] = v
    return d


def filter_item(settings, opacity=100.0):
    from psd_tools.psd.descriptor import Bool, Enumerated, String, UnitFloat
    from psd_tools.terminology import Unit
    return D("filterFX", Nm__=String("filter"), enab=Bool(True), Fltr=settings,
             blendOptions=D("blendOptions", Opct=UnitFloat(opacity, Unit.Percent), Md__=Enumerated(b"BlnM", b"Nrml")))


def stack_of(*settings, **mask):
    """A filter stack ('filterFX') of the filters `settings`, with the filter-mask flags given."""
    from psd_tools.psd.descriptor import Bool, List
    stack = D("filterFXStyle", enab=Bool(True), filterFXList=List([filter_item(s) for s in settings]))
    for key, value in mask.items():
        stack[key.encode()] = Bool(value)
    return stack


def document(tmp_path, name, corners, stack=None, mask=None):
    """The embedded smart object's document with its corners, filter stack and a filter mask record
    ((left, top, mask rows, compression)) in the document's filter effects block."""
    from psd_tools.constants import Tag
    from psd_tools.psd.filter_effects import FilterEffect, FilterEffectChannel, FilterEffectExtra, FilterEffects
    from psd_tools.psd.tagged_blocks import TaggedBlock, TaggedBlocks
    path = placed(tmp_path, corners, name)
    doc = psd_tools.PSDImage.open(str(path))
    (layer,) = [l for l in doc.descendants() if l.kind == "smartobject"]
    data = layer._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data
    if stack is not None:
        data[b"filterFX"] = stack
    if mask is not None:
        left, top, rows, compression = mask
        h, w = rows.shape
        raw = rows.astype(numpy.uint8).tobytes()
        extra = FilterEffectExtra(1, [top, left, top + h, left + w], compression,
                                  raw if compression == 0 else zlib.compress(raw))
        record = FilterEffect(data[b"Idnt"].value.rstrip("\0"), 1, [0, 0, 32, 32], 8, 3,
                              [FilterEffectChannel(0) for _ in range(5)], extra)
        info = doc._record.layer_and_mask_information
        if info.tagged_blocks is None:
            info.tagged_blocks = TaggedBlocks()
        info.tagged_blocks[Tag.FILTER_EFFECTS1] = TaggedBlock(key=Tag.FILTER_EFFECTS1,
                                                              data=FilterEffects(version=1, items=[record]))
    doc.save(str(path))
    return path


def drawn(fmt, path, contents, size=(32, 32)):
    """The smart object of the document at `path` drawn from `contents`, on a canvas of `size`, and the document."""
    doc = fmt.PsdImage(str(path))
    (layer,) = smart_objects(fmt, doc).values()
    layer.replace_contents(str(contents))
    return doc, layer


def composite(psd, doc, path):
    from brimle.psd.imageoptions import PngOptions
    doc.save(str(path), PngOptions())
    return numpy.asarray(Image.open(str(path)).convert("RGBA"), int)


def line_kernel(length, angle):
    """A motion blur's kernel drawn independently: points along a segment of `length` pixels through the
    centre at `angle` degrees anticlockwise on the screen, each counted at the pixel it falls in."""
    r = length // 2 + 1
    k = numpy.zeros((2 * r + 1, 2 * r + 1))
    t = numpy.linspace(-(length - 1) / 2, (length - 1) / 2, 4001)
    a = numpy.radians(angle)
    numpy.add.at(k, (numpy.rint(r - t * numpy.sin(a)).astype(int), numpy.rint(r + t * numpy.cos(a)).astype(int)), 1)
    return k / k.sum()


@pytest.mark.parametrize("angle, length", [(0, 9), (30, 11), (90, 7), (-45, 10)])
def test_a_motion_blur_matches_a_line_kernel_convolution(psd, fmt, tmp_path, angle, length):
    from psd_tools.psd.descriptor import Integer, UnitFloat
    from psd_tools.terminology import Unit
    from scipy.ndimage import convolve
    corners = [20, 20, 84, 20, 84, 68, 20, 68]  # the contents unscaled: no resampling
    checker_image(tmp_path / "contents.png", (64, 48))
    canvas = (110, 90)
    _, plain = drawn(fmt, document(tmp_path, "plain.psd", corners), tmp_path / "contents.png")
    base = on_canvas(canvas, plain.left, plain.top, rgba(psd, plain)).astype(float)
    motion = D("MtnB", Angl=Integer(angle), Dstn=UnitFloat(float(length), Unit.Pixels))
    _, blurred = drawn(fmt, document(tmp_path, "motion.psd", corners, stack_of(motion)), tmp_path / "contents.png")
    ours = on_canvas(canvas, blurred.left, blurred.top, rgba(psd, blurred)).astype(float)

    def premultiplied(px):
        out = px.copy()
        out[..., :3] *= px[..., 3:] / 255
        return out

    def reference(kernel):
        pre = premultiplied(base)
        return numpy.stack([convolve(pre[..., c], kernel, mode="constant") for c in range(4)], -1)

    diff = numpy.abs(premultiplied(ours) - reference(line_kernel(length, angle))).mean()
    mirrored = numpy.abs(premultiplied(ours) - reference(line_kernel(length, -angle))).mean()
    assert diff <= 1.5, diff
    if angle % 90:
        assert mirrored > 2 * diff  # the blur runs the way its angle says
    assert blurred.width > plain.width or blurred.height > plain.height  # it reaches past the contents


def _ref(enum):
    from psd_tools.psd.descriptor import EnumeratedReference, Reference
    return Reference([EnumeratedReference("", b"Chnl", b"Chnl", enum)])


def _adjustments():
    from psd_tools.psd.descriptor import Bool, Double, Integer, List
    return {
        "invert": (D("Invr"), lambda doc: doc.add_invert_adjustment_layer()),
        "posterize": (D("Pstr", Lvls=Integer(5)), lambda doc: setattr(doc.add_posterize_adjustment_layer(), "levels", 5)),
        "threshold": (D("Thrs", Lvl_=Integer(100)), lambda doc: setattr(doc.add_threshold_adjustment_layer(), "level", 100)),
        "brightness/contrast": (D("BrgC", Brgh=Integer(40), Cntr=Integer(-20), useLegacy=Bool(False)),
                                lambda doc: doc.add_brightness_contrast_adjustment_layer(40, -20)),
        "hue/saturation": (D("HStr", Clrz=Bool(False), Adjs=List([D("Hst2", H___=Integer(40), Strt=Integer(-30), Lght=Integer(10))])),
                           "hue"),
        "levels": (D("Lvls", Adjs=List([D("LvlA", Chnl=_ref(b"Cmps"), Inpt=List([Integer(20), Integer(230)]),
                                           Gmm_=Double(1.5), Otpt=List([Integer(10), Integer(250)]))])), "levels"),
        "curves": (D("Crvs", Adjs=List([D("CrvA", Chnl=_ref(b"Grn "), Crv_=List([
            D("Pnt ", Hrzn=Double(0.0), Vrtc=Double(0.0)), D("Pnt ", Hrzn=Double(64.0), Vrtc=Double(100.0)),
            D("Pnt ", Hrzn=Double(255.0), Vrtc=Double(255.0))]))])), "curves"),
    }


ADJUSTMENTS = ["invert", "posterize", "threshold", "brightness/contrast", "hue/saturation", "levels", "curves"]


@pytest.mark.parametrize("kind", ADJUSTMENTS)
def test_an_adjustment_filter_draws_as_its_adjustment_layer(psd, fmt, tmp_path, kind):
    settings, add = _adjustments()[kind]
    al = psd.fileformats.psd.layers.adjustmentlayers
    lr = psd.fileformats.psd.layers.layerresources
    checker_image(tmp_path / "contents.png", (32, 32))
    filtered, layer = drawn(fmt, document(tmp_path, "filtered.psd", SQUARE, stack_of(settings)), tmp_path / "contents.png")
    assert [f.name for f in layer.smart_filters.filters] != [] and "not drawn" not in layer.smart_filters.filters[0].name
    plain, _ = drawn(fmt, document(tmp_path, "plain.psd", SQUARE), tmp_path / "contents.png")
    before = composite(psd, plain, tmp_path / "before.png")
    if add == "hue":
        hue = plain.add_hue_saturation_adjustment_layer()
        hue.hue, hue.saturation, hue.lightness = 40, -30, 10
    elif add == "levels":
        master = plain.add_levels_adjustment_layer().get_channel(0)
        master.input_shadow_level, master.input_highlight_level, master.input_midtone_level = 20, 230, 1.5
        master.output_shadow_level, master.output_highlight_level = 10, 250
    elif add == "curves":
        manager = lr.CurvesContinuousManager._cast_to(plain.add_curves_adjustment_layer().get_curves_manager()).value
        manager.add_curve_point(2, 64, 100)
    else:
        add(plain)
    theirs = composite(psd, plain, tmp_path / "layer.png")
    ours = composite(psd, filtered, tmp_path / "filter.png")
    assert numpy.abs(theirs - before).mean() > 3  # the adjustment shows
    assert numpy.abs(ours - theirs).max() <= 1, numpy.abs(ours - theirs).max()


def _mask():
    """A 24 x 16 ramp across the columns 4..19 of rows 6..29: 0 (unfiltered) at its left to 255 at its right."""
    return numpy.tile(numpy.linspace(0, 255, 16).round(), (24, 1))


MASKS = {
    "white beyond": (dict(filterMaskEnable=True, filterMaskExtendWithWhite=True), 0, 255),
    "black beyond, zip": (dict(filterMaskEnable=True, filterMaskExtendWithWhite=False), 2, 0),
    "disabled": (dict(filterMaskEnable=False, filterMaskExtendWithWhite=False), 0, None),
}


@pytest.mark.parametrize("flags, compression, outside", MASKS.values(), ids=MASKS.keys())
def test_the_filter_mask_limits_where_the_filters_apply(psd, fmt, tmp_path, flags, compression, outside):
    checker_image(tmp_path / "contents.png", (32, 32))
    _, plain = drawn(fmt, document(tmp_path, "plain.psd", SQUARE), tmp_path / "contents.png")
    unfiltered = rgba(psd, plain).astype(float)
    path = document(tmp_path, "masked.psd", SQUARE, stack_of(D("Invr"), **flags), (4, 6, _mask(), compression))
    doc, layer = drawn(fmt, path, tmp_path / "contents.png")
    stack = layer.smart_filters
    assert (stack.is_mask_enabled, stack.is_mask_extend_with_white) == (flags["filterMaskEnable"], flags["filterMaskExtendWithWhite"])
    ours = rgba(psd, layer).astype(float)
    inverted = unfiltered.copy()
    inverted[..., :3] = 255 - inverted[..., :3]
    m = numpy.full((32, 32), 255.0 if outside is None else float(outside))
    if outside is not None:
        m[6:30, 4:20] = _mask()
    expected = unfiltered + (inverted - unfiltered) * (m / 255)[..., None]
    assert numpy.abs(ours - expected).max() <= 1
    # The document saved keeps the mask: drawn anew from what it wrote, the layer is the same.
    doc.save(str(tmp_path / "saved.psd"))
    (again,) = smart_objects(fmt, fmt.PsdImage(str(tmp_path / "saved.psd"))).values()
    again.replace_contents(str(tmp_path / "contents.png"))
    assert numpy.array_equal(rgba(psd, again), rgba(psd, layer))


from conftest import journal_fixture  # noqa: E402
from test_smart_filters import SHORT  # noqa: E402

journal = journal_fixture(SHORT)


def _blurred(pixels, radius):
    from PIL import ImageFilter
    return numpy.asarray(Image.fromarray(pixels.astype(numpy.uint8), "RGBA").filter(ImageFilter.GaussianBlur(radius)), float)


def _median3(pixels):
    from PIL import ImageFilter
    return numpy.asarray(Image.fromarray(pixels.astype(numpy.uint8), "RGBA").filter(ImageFilter.MedianFilter(3)), float)


@pytest.mark.parametrize("case", ["gaussian at half opacity", "median of a layer's stack"])
def test_apply_filters_a_raster_image(psd, fmt, tmp_path, journal, case):
    from psd_tools.psd.descriptor import UnitFloat
    from psd_tools.terminology import Unit
    sf = psd.fileformats.psd.layers.smartfilters
    # Noise over the checkerboard: the median shows where there is no straight edge or gradient
    contents = checker_image(tmp_path / "contents.png", (64, 48))
    noise = numpy.random.default_rng(5).integers(-60, 60, contents.shape)
    noise[..., 3] = 0
    Image.fromarray(numpy.clip(contents + noise, 0, 255).astype(numpy.uint8), "RGBA").save(tmp_path / "contents.png")
    image = psd.RasterImage._cast_to(psd.Image.load(str(tmp_path / "contents.png"))).value
    before = rgba(psd, image).astype(float)
    if case == "median of a layer's stack":
        path = document(tmp_path, "median.psd", SQUARE, stack_of(D("Mdn ", Rds_=UnitFloat(1.0, Unit.Pixels))))
        (layer,) = smart_objects(fmt, fmt.PsdImage(str(path))).values()
        (f,) = layer.smart_filters.filters
        expected = _median3(before)
    else:
        f = sf.GaussianBlurSmartFilter()
        f.radius, f.opacity = 2.0, 50.0
        expected = (before + _blurred(before, 2)) / 2
    journal.clear()
    f.apply(image)
    assert [m for _, m, a in journal()] == ["call_000_Apply"]
    ours = rgba(psd, image).astype(float)
    inner = (slice(6, -6), slice(6, -6))  # the edges are repeated, Pillow's differently
    assert numpy.abs(ours - expected)[inner].mean() <= (0.01 if "median" in case else 2)
    assert numpy.abs(ours - before)[inner].mean() > 4


def test_apply_to_mask_filters_the_layer_mask_and_is_saved(psd, fmt, tmp_path, journal):
    sf = psd.fileformats.psd.layers.smartfilters
    name = "mask-disabled.psd"  # 'Background copy' masked by a 71 x 57 gradient
    theirs = {l.name: l for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants()}["Background copy"]
    mask = numpy.asarray(theirs.mask.topil().convert("L"), float)
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    (layer,) = [l for l in doc.layers if l.name == "Background copy"]
    pixels = rgba(psd, layer).tobytes()
    f = sf.GaussianBlurSmartFilter()
    f.radius = 3.0
    journal.clear()
    f.apply_to_mask(layer)
    assert [m for _, m, a in journal()] == ["call_000_ApplyToMask"]
    assert rgba(psd, layer).tobytes() == pixels  # the layer's own pixels stay
    doc.save(str(tmp_path / "saved.psd"))
    again = {l.name: l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants()}["Background copy"]
    assert again.mask.bbox == theirs.mask.bbox
    saved = numpy.asarray(again.mask.topil().convert("L"), float)
    from PIL import ImageFilter
    expected = numpy.asarray(Image.fromarray(mask.astype(numpy.uint8), "L").filter(ImageFilter.GaussianBlur(3)), float)
    inner = (slice(8, -8), slice(8, -8))
    assert numpy.abs(saved - expected)[inner].mean() <= 2 and numpy.abs(saved - mask)[inner].mean() > 2


def _refusal_cases():
    return {
        "no raster image": ("apply", None, "ArgumentNullException.*'rasterImage'"),
        "no layer": ("apply_to_mask", None, "ArgumentNullException.*'layerWithMask'"),
        "a layer without a mask": ("apply_to_mask", "layer", "ArgumentException.*no mask"),
        "a kind not drawn": ("apply", "image", "NotSupportedException.*'Twirl' cannot be applied"),
    }


@pytest.mark.parametrize("method, target, message", _refusal_cases().values(), ids=_refusal_cases().keys())
def test_apply_refusals_leave_the_pixels(psd, fmt, tmp_path, method, target, message):
    from psd_tools.psd.descriptor import Integer, String
    sf = psd.fileformats.psd.layers.smartfilters
    checker_image(tmp_path / "contents.png", (16, 16))
    image = psd.RasterImage._cast_to(psd.Image.load(str(tmp_path / "contents.png"))).value
    doc = fmt.PsdImage(os.path.join(CORPUS, EMBEDDED))
    (layer,) = smart_objects(fmt, doc).values()
    f = sf.GaussianBlurSmartFilter()
    if target == "image":
        item = filter_item(D("Twrl", Angl=Integer(50)))
        item[b"Nm  "] = String("Twirl")
        stack = D("filterFXStyle", filterFXList=__import__("psd_tools.psd.descriptor", fromlist=["List"]).List([item]))
        (layer,) = smart_objects(fmt, fmt.PsdImage(str(document(tmp_path, "twirl.psd", SQUARE, stack)))).values()
        (f,) = layer.smart_filters.filters
    subject = {"image": image, "layer": layer, None: None}[target]
    before = rgba(psd, image).tobytes(), rgba(psd, layer).tobytes()
    with pytest.raises(RuntimeError, match=message):
        getattr(f, method)(subject)
    assert (rgba(psd, image).tobytes(), rgba(psd, layer).tobytes()) == before
