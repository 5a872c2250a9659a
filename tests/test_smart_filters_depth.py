"""Smart filters of a smart object in a 16-bit document drawn at 16 bits: each filter kind, its blend mode
and opacity and the filter mask, against the same filter run by the module's own member on a 16-bit layer
of the contents (or an independent formula) mixed by a numpy model of the blend and the mask; read back
with psd-tools' raw channels."""

import numpy
import pytest

import deep_documents as dd
from psd_corpus import REFERENCE
from test_smart_filter_drawing import D, document

psd_tools = pytest.importorskip("psd_tools")
cv2 = pytest.importorskip("cv2")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

N = 32  # the embedded smart object's canvas and contents, placed unscaled
SQUARE = [0, 0, N, 0, N, N, 0, N]
MODES = {"norm": b"Nrml", "mul ": b"Mltp", "scrn": b"Scrn"}


def contents():
    """Colour and alpha (N x N x 4, 16 bits, no sample a multiple of 257) inside a clear 4-pixel frame, so
    that the filters see transparency past the contents' sides whichever edge mode they take."""
    px = numpy.zeros((N, N, 4), numpy.uint16)
    px[4:-4, 4:-4, :3] = dd.full_depth((N - 8, N - 8, 3), 16, 11)
    alpha = dd.full_depth((N - 8, N - 8), 16, 12).astype(numpy.int64) // 3 + 40000
    px[4:-4, 4:-4, 3] = alpha + (alpha % 257 == 0)
    return px


def item(settings, mode="norm", opacity=100.0):
    from psd_tools.psd.descriptor import Bool, Enumerated, String, UnitFloat
    from psd_tools.terminology import Unit
    return D("filterFX", Nm__=String("filter"), enab=Bool(True), Fltr=settings,
             blendOptions=D("blendOptions", Opct=UnitFloat(opacity, Unit.Percent), Md__=Enumerated(b"BlnM", MODES[mode])))


def stack(items, white):
    from psd_tools.psd.descriptor import Bool, List
    return D("filterFXStyle", enab=Bool(True), filterFXList=List(items), filterMaskEnable=Bool(True),
             filterMaskLinked=Bool(True), filterMaskExtendWithWhite=Bool(white))


MASK_AT = (6, 9)  # left, top


def mask_rows():
    """A ramp of 0..255 over 14 x 12 pixels."""
    return numpy.tile(numpy.linspace(0, 255, 14).round(), (12, 1)).astype(numpy.uint8)


def drawn_at_16_bits(psd, tmp_path, items, masked, white):
    """The smart object drawn from the contents through the stack in a document converted to 16 bits: its
    colour and alpha on the canvas (N x N x 4, floats)."""
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.fileformats.psd.layers.smartobjects import SmartObjectLayer
    from brimle.psd.imageoptions import PsdOptions
    mask = (*MASK_AT, mask_rows(), 0) if masked else None
    path = document(tmp_path, "stack.psd", SQUARE, stack(items, white), mask)
    doc = PsdImage(str(path))
    options = PsdOptions()
    options.channel_bits_count, options.color_mode = 16, ColorModes.RGB
    doc.convert(options)
    doc.save(str(tmp_path / "deep.psd"))
    doc = PsdImage(str(tmp_path / "deep.psd"))
    layer = next(SmartObjectLayer._cast_to(l).value for l in doc.layers if SmartObjectLayer._is_assignable(l))
    px = contents()
    cv2.imwrite(str(tmp_path / "contents.png"), px[..., [2, 1, 0, 3]])
    layer.replace_contents(str(tmp_path / "contents.png"))
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    so = next(l for l in image.descendants() if l.kind == "smartobject")
    colour, alpha = dd.raw_layer(image, so, 3)
    out = numpy.zeros((N, N, 4))
    out[so.top:so.bottom, so.left:so.right] = numpy.dstack([colour, alpha]).astype(float)
    return out


def by_member(psd, tmp_path, options):
    """The contents as a layer of a 16-bit document filtered by the module's own member: N x N x 4 floats."""
    from brimle.psd.fileformats.psd import PsdImage
    px = contents()
    path = tmp_path / "plain.psd"
    path.write_bytes(dd.document(N, N, "RGB", 16, [dd.planes_layer("plain", 0, 0, px[..., :3], px[..., 3])]))
    doc = PsdImage(str(path))
    doc.layers[0].filter(psd.Rectangle(0, 0, N, N), options(psd.imagefilters.filteroptions))
    doc.save(str(tmp_path / "filtered.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "filtered.psd"))
    colour, alpha = dd.raw_layer(image, list(image)[0], 3)
    return numpy.dstack([colour, alpha]).astype(float)


def inverted(psd, tmp_path):
    px = contents().astype(float)
    px[..., :3] = 65535 - px[..., :3]
    return px


def averaged(psd, tmp_path):
    """Every pixel the mean colour of the contents under their alpha, its alpha kept."""
    px = contents().astype(float)
    a = px[..., 3:]
    px[..., :3] = (px[..., :3] * a).sum((0, 1)) / a.sum()
    return px


def blended(before, filtered, mode, opacity):
    """A filter's result over what it was: the straight colours blended by the mode, then that share of the
    way from each sample (alpha too) that the opacity gives."""
    b, s = before[..., :3] / 65535, filtered[..., :3] / 65535
    v = {"norm": s, "mul ": b * s, "scrn": b + s - b * s}[mode]
    to = numpy.dstack([numpy.clip(v, 0, 1) * 65535, filtered[..., 3]])
    t = round(opacity * 2.55) / 255
    return before + (to - before) * t


def masked_by(unfiltered, filtered, white):
    """The unfiltered and the filtered samples mixed by the mask (white or clear past its rectangle),
    premultiplied."""
    m = numpy.full((N, N), 255.0 if white else 0.0)
    rows = mask_rows()
    left, top = MASK_AT
    m[top:top + rows.shape[0], left:left + rows.shape[1]] = rows
    m = (m / 255)[..., None]
    wa, wb = unfiltered[..., 3:] * (1 - m), filtered[..., 3:] * m
    total = wa + wb
    colour = numpy.where(total > 0, (unfiltered[..., :3] * wa + filtered[..., :3] * wb) / numpy.maximum(total, 1e-9),
                         unfiltered[..., :3])
    return numpy.dstack([colour, total])


def member(options):
    return lambda psd, tmp_path: by_member(psd, tmp_path, options)


GAUSS = (lambda: D("GsnB", Rds_=_pixels(1.0)), member(lambda f: f.GaussianBlurFilterOptions(3, 1.0)))
MEDIAN = (lambda: D("Mdn ", Rds_=_pixels(1.0)), member(lambda f: f.MedianFilterOptions(3)))
BLUR = (lambda: D("Blr "), member(lambda f: f.SmallRectangularFilterOptions()))
INVERT = (lambda: D("Invr"), inverted)
AVERAGE = (lambda: D("Avrg"), averaged)


def _pixels(v):
    from psd_tools.psd.descriptor import UnitFloat
    from psd_tools.terminology import Unit
    return UnitFloat(v, Unit.Pixels)


CASES = {
    "gaussian, normal at 60 %": (GAUSS, "norm", 60.0, False, True),
    "median, multiply": (MEDIAN, "mul ", 100.0, False, True),
    "blur, screen at 72 %, masked": (BLUR, "scrn", 72.0, True, True),
    "gaussian, masked, clear past the mask": (GAUSS, "norm", 100.0, True, False),
    "invert, multiply, masked": (INVERT, "mul ", 100.0, True, True),
    "average, screen at 40 %": (AVERAGE, "scrn", 40.0, False, True),
}


@pytest.mark.parametrize("kind, mode, opacity, masked, white", CASES.values(), ids=CASES.keys())
def test_a_filter_with_its_blend_and_mask_is_drawn_at_16_bits(psd, tmp_path, kind, mode, opacity, masked, white):
    settings, reference = kind
    got = drawn_at_16_bits(psd, tmp_path, [item(settings(), mode, opacity)], masked, white)
    base = contents().astype(float)
    filtered = reference(psd, tmp_path)
    want = blended(base, filtered, mode, opacity)
    if masked:
        want = masked_by(base, want, white)
    shows = want[..., 3] >= 257  # a pixel whose alpha is below one 8-bit level may be cut from the layer's bounds
    assert numpy.abs(got - want)[shows].max() <= 1
    assert numpy.abs(got[..., 3])[~shows].max() <= 257
    drawn = got[shows & (got[..., 3] < 65535)]
    assert (numpy.rint(drawn) % 257 != 0).mean() > 0.9


def test_monochrome_noise_is_drawn_at_16_bits(psd, tmp_path):
    """One draw a pixel on all three channels, in the samples' own scale: every colour sample moves by the
    same amount on its three channels, alpha stays, and the samples keep their 16-bit values."""
    from psd_tools.psd.descriptor import Bool, Enumerated, UnitFloat
    from psd_tools.terminology import Unit
    noise = D("AdNs", Nose=UnitFloat(3.0, Unit.Percent), Dstr=Enumerated(b"Dstr", b"Unfr"), Mnch=Bool(True))
    got = drawn_at_16_bits(psd, tmp_path, [item(noise)], False, True)
    base = contents().astype(float)
    shows = (base[..., 3] > 0) & (numpy.abs(base[..., :3] - 32768) < 30000).all(-1)  # no sample clamped
    step = (got[..., :3] - base[..., :3])[shows]
    assert numpy.abs(step - step[:, :1]).max() <= 1
    assert numpy.abs(step).max() <= 0.03 * 65535 + 1 and numpy.abs(step).mean() > 200
    assert (got[..., 3] == base[..., 3]).all()
    assert (numpy.rint(got[shows][:, :3]) % 257 != 0).mean() > 0.9


@pytest.mark.parametrize("kind, mode, opacity", [(GAUSS, "norm", 60.0), (MEDIAN, "mul ", 100.0)],
                         ids=["gaussian, normal at 60 %", "median, multiply"])
def test_apply_filters_a_16_bit_layer_at_its_depth(psd, tmp_path, kind, mode, opacity):
    """A stack's filter applied by itself to a layer of a 16-bit document: the member's filter of the same
    samples blended by its mode and opacity, at 16 bits."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers.smartobjects import SmartObjectLayer
    settings, reference = kind
    path = document(tmp_path, "stack.psd", SQUARE, stack([item(settings(), mode, opacity)], True))
    doc = PsdImage(str(path))
    (f,) = next(SmartObjectLayer._cast_to(l).value for l in doc.layers
                if SmartObjectLayer._is_assignable(l)).smart_filters.filters
    px = contents()
    plain = tmp_path / "plain16.psd"
    plain.write_bytes(dd.document(N, N, "RGB", 16, [dd.planes_layer("plain", 0, 0, px[..., :3], px[..., 3])]))
    target = PsdImage(str(plain))
    f.apply(target.layers[0])
    target.save(str(tmp_path / "applied.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "applied.psd"))
    colour, alpha = dd.raw_layer(image, list(image)[0], 3)
    got = numpy.dstack([colour, alpha]).astype(float)
    want = blended(px.astype(float), reference(psd, tmp_path), mode, opacity)
    shows = want[..., 3] >= 257
    assert numpy.abs(got - want)[shows].max() <= 1
    assert (numpy.rint(got[shows & (got[..., 3] < 65535)]) % 257 != 0).mean() > 0.9


def per_channel(name):
    """A numpy/scipy model of a filter on one channel of opaque samples (floats of full scale `full`), the
    edges repeated."""
    ndimage = pytest.importorskip("scipy.ndimage")
    gauss = lambda v: ndimage.gaussian_filter(v, 1.0, mode="nearest", truncate=3.0)
    return {
        "gaussian": lambda v, full: gauss(v),
        "median": lambda v, full: ndimage.median_filter(v, size=3, mode="nearest"),
        "box blur": lambda v, full: ndimage.uniform_filter(v, size=3, mode="nearest"),
        "sharpen": lambda v, full: numpy.clip(v + 0.5 * (v - gauss(v)), 0, full),
        "invert": lambda v, full: full - v,
    }[name]


CHANNEL_FILTERS = {
    "gaussian": lambda: D("GsnB", Rds_=_pixels(1.0)),
    "median": lambda: D("Mdn ", Rds_=_pixels(1.0)),
    "box blur": lambda: D("BxBl", Rds_=_pixels(1.0)),
    "sharpen": lambda: D("Shrp"),
    "invert": lambda: D("Invr"),
}


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("name, enabled", [(name, True) for name in CHANNEL_FILTERS] + [("invert", False)],
                         ids=list(CHANNEL_FILTERS) + ["invert, disabled in its stack"])
def test_apply_filters_each_channel_of_a_multichannel_layer_at_its_depth(psd, tmp_path, name, enabled, depth):
    """A filter applied to a layer of a multichannel document of four channels runs on each of them at the
    document's depth (an adjustment on each as on a gray channel, whether or not the filter is enabled in its
    stack): every channel saved is the numpy model of the filter over that channel alone."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers.smartobjects import SmartObjectLayer
    path = document(tmp_path, "stack.psd", SQUARE, stack([item(CHANNEL_FILTERS[name]())], True))
    (f,) = next(SmartObjectLayer._cast_to(l).value for l in PsdImage(str(path)).layers
                if SmartObjectLayer._is_assignable(l)).smart_filters.filters
    f.is_enabled = enabled
    planes = numpy.stack([dd.smooth((20, 24), depth, seed) for seed in (1, 2, 3, 4)], -1)
    source = tmp_path / "multichannel.psd"
    source.write_bytes(dd.document(24, 20, "MULTICHANNEL", depth, [dd.planes_layer("spots", 0, 0, planes)],
                                   merged=[planes[..., k] for k in range(4)]))
    doc = PsdImage(str(source))
    f.apply(doc.layers[0])
    doc.save(str(tmp_path / "applied.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "applied.psd"))
    got, _ = dd.raw_layer(image, list(image)[0], 4)
    full = dd.FULL[depth]
    model = per_channel(name)
    want = numpy.stack([model(planes[..., k].astype(float), full) for k in range(4)], -1)
    assert got.shape == planes.shape and numpy.abs(got - want).max() <= 1
    assert (got != planes).any(-1).mean() > 0.5
    if depth == 16:
        assert (got % 257 != 0).mean() > 0.9


@pytest.mark.parametrize("depth", [8, 16])
def test_apply_runs_a_disabled_adjustment_on_a_gray_layer_through_rgb(psd, tmp_path, depth):
    """A filter that works on colour, disabled in its stack, applied by itself to a gray layer: run on the
    gray as RGB and taken back, as an enabled one is (the inverse of every sample)."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers.smartobjects import SmartObjectLayer
    path = document(tmp_path, "stack.psd", SQUARE, stack([item(D("Invr"))], True))
    (f,) = next(SmartObjectLayer._cast_to(l).value for l in PsdImage(str(path)).layers
                if SmartObjectLayer._is_assignable(l)).smart_filters.filters
    f.is_enabled = False
    planes = dd.smooth((20, 24), depth, 3)[..., None]
    source = tmp_path / "gray.psd"
    source.write_bytes(dd.document(24, 20, "GRAYSCALE", depth, [dd.planes_layer("gray", 0, 0, planes)]))
    doc = PsdImage(str(source))
    f.apply(doc.layers[0])
    doc.save(str(tmp_path / "inverted.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "inverted.psd"))
    got, _ = dd.raw_layer(image, list(image)[0], 1)
    assert numpy.abs(got.astype(float) - (dd.FULL[depth] - planes)).max() <= 1
