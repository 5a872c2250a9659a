"""The merged image a save makes anew for a changed document of 16 or 32 bits, or in CMYK or Lab: composited at
the document's depth and in its mode (16-bit samples that no 8-bit composite gives, 32-bit values above 1
kept, CMYK blended on its ink samples, Lab on L, a and b), flagged as real, fill layers drawn from their
settings too. An unchanged save is still the file itself."""

import colorsys
import os

import numpy as np
import pytest

import adjustment_writer as aw
import deep_documents_merged as dd
import icc_reference
import psd_writer as w
from psd_corpus import CORPUS, REFERENCE

psd_tools = pytest.importorskip("psd_tools")
from psd_tools import PSDImage  # noqa: E402
from psd_tools.constants import Resource  # noqa: E402

W, H = 12, 10
WHITE = {"rgb": (1, 1, 1), "gray": (1,), "cmyk": (1, 1, 1, 1), "lab": (1, 0.5, 0.5)}


def ramp(planes, height, width, seed, top=1.0):
    """Smooth values from 0.05 to `top` in every plane, none of them on the 8-bit grid."""
    y, x = np.mgrid[0:height, 0:width]
    out = np.stack([(np.sin(x * 0.7 + y * 0.3 + seed + k * 1.3) + 1) / 2 for k in range(planes)])
    return 0.05 + out * (top - 0.06) + 0.00123


def layers(planes, top):
    """A base over the canvas, a multiply layer with a user mask, a veil at part opacity, and an isolated
    group holding a half-transparent layer; colours reaching `top`."""
    base = dd.Layer("base", (0, 0, H, W), ramp(planes, H, W, 0, top))
    mul = dd.Layer("mul", (1, 2, 9, 11), ramp(planes, 8, 9, 1, top), alpha=ramp(1, 8, 9, 2)[0], opacity=200,
                   blend=b"mul ", mask=ramp(1, 5, 6, 3)[0], mask_rect=(2, 3, 7, 9), mask_default=255)
    veil = dd.Layer("veil", (0, 0, 6, 7), ramp(planes, 6, 7, 4, top), opacity=150)
    inner = dd.Layer("inner", (4, 5, 10, 12), ramp(planes, 6, 7, 5, top), alpha=ramp(1, 6, 7, 6)[0])
    group = dd.Layer("grp", opacity=180, blend=b"norm", children=[inner])
    return [base, mul, veil, group]


def by_name(tree, name):
    for layer in tree:
        if layer.name == name:
            return layer
        if layer.children is not None and (found := by_name(layer.children, name)) is not None:
            return found
    return None


def merged_of(path):
    """The saved merged image's channels as values from 0 to 1, and whether it says it is real."""
    image = PSDImage.open(path)
    header = image._record.header
    planes = image._record.image_data.get_data(header)
    values = np.stack([dd.values_of(p, header.depth, (header.height, header.width)) for p in planes])
    info = image.image_resources.get_data(Resource.VERSION_INFO)
    return values, info is None or bool(info.has_composite)


def level(depth):
    return {8: 1 / 255, 16: 1 / 65535, 32: 1e-5}[depth]


CASES = [("rgb", 16), ("rgb", 32), ("gray", 16), ("gray", 32), ("cmyk", 16), ("cmyk", 8), ("lab", 16), ("rgb", 8)]
# Each change as made through the module, and to the reference's layer.
CHANGES = {
    "hidden": (lambda layer: setattr(layer, "is_visible", False), lambda layer: setattr(layer, "visible", False)),
    "opacity": (lambda layer: setattr(layer, "opacity", 90), lambda layer: setattr(layer, "opacity", 90)),
}
TARGETS = {"hidden": "veil", "opacity": "mul"}


@pytest.mark.parametrize("change", sorted(CHANGES))
@pytest.mark.parametrize("mode,depth", CASES)
def test_a_changed_document_composites_at_its_depth(psd, tmp_path, mode, depth, change):
    planes = dd.MODES[mode][1]
    top = 1.25 if depth == 32 else 1.0
    tree = layers(planes, top)
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, mode, depth, tree))
    doc = psd.fileformats.psd.PsdImage(str(source))
    name = TARGETS[change]
    made, reference = CHANGES[change]
    made(next(layer for layer in doc.layers if layer.name == name))
    reference(by_name(tree, name))
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    got, real = merged_of(str(out))
    canvas, alpha = dd.composite(tree, W, H, planes, depth)
    want = dd.flattened(canvas, alpha, WHITE[mode])
    assert real
    assert got.shape == want.shape
    # The 8-bit compositor rounds at every layer; at depth the result is rounded once.
    tolerance = level(depth) * {8: 2.01, 16: 1.01, 32: 1}[depth]
    assert np.abs(got - want).max() <= tolerance, np.abs(got - want).max() / level(depth)
    if depth == 16:  # samples no 8-bit composite gives
        assert np.count_nonzero(np.rint(got * 65535) % 257) > got.size // 2
    if depth == 32:  # values above 1 pass
        assert got.max() > 1.05


def test_a_transparent_canvas_keeps_its_alpha_and_flattens_over_the_modes_white(psd, tmp_path):
    planes = 4
    tree = [dd.Layer("a", (2, 2, 8, 9), ramp(planes, 6, 7, 1), alpha=ramp(1, 6, 7, 2)[0]),
            dd.Layer("b", (0, 0, 5, 5), ramp(planes, 5, 5, 3), opacity=120)]
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, "cmyk", 16, tree, transparency=True))
    doc = psd.fileformats.psd.PsdImage(str(source))
    doc.layers[1].is_visible = False
    tree[1].visible = False
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    got, real = merged_of(str(out))
    canvas, alpha = dd.composite(tree, W, H, planes, 16)
    want = np.concatenate([dd.flattened(canvas, alpha, WHITE["cmyk"]), alpha[None]])
    assert real and got.shape == (5, H, W)
    assert np.abs(got - want).max() <= 1.01 / 65535


def test_a_fill_layer_drawn_from_its_settings_composites_at_depth(psd, tmp_path):
    # A fill layer drawn from its settings over the layers: its colour mixed in at depth, rounded once.
    colour = w.descriptor_block(b"null", [(b"Clr ", w.rgb_color(200, 40, 90))])
    fill = dd.Layer("fill", (0, 0, H, W), opacity=102, blocks=w.tagged(b"SoCo", colour))
    saved = []
    for k, tree in enumerate([layers(3, 1.0), layers(3, 1.0) + [fill]]):
        source = tmp_path / f"source{k}.psd"
        source.write_bytes(dd.document(W, H, "rgb", 16, tree))
        doc = psd.fileformats.psd.PsdImage(str(source))
        next(layer for layer in doc.layers if layer.name == "veil").is_visible = False
        out = tmp_path / f"saved{k}.psd"
        doc.save(str(out))
        saved.append(merged_of(str(out)))
    (plain, _), (filled, real) = saved
    assert real
    assert np.count_nonzero(np.rint(plain * 65535) % 257) > plain.size // 2  # at depth
    assert np.count_nonzero(np.rint(filled * 65535) % 257) > filled.size // 2
    want = plain * (1 - 102 / 255) + np.array([200, 40, 90])[:, None, None] / 255 * 102 / 255
    assert np.abs(filled - want).max() <= 1.01 / 65535  # the fill over it, within a 16-bit level


@pytest.mark.parametrize("mode,depth", CASES)
def test_an_unchanged_save_is_the_file_itself(psd, tmp_path, mode, depth):
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, mode, depth, layers(dd.MODES[mode][1], 1.0)))
    doc = psd.fileformats.psd.PsdImage(str(source))
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    assert out.read_bytes() == source.read_bytes()


# ---- the corpus's deep documents ----

DEEP = sorted(name for name, ref in REFERENCE.items()
              if "error" not in ref and (ref["depth"] in (16, 32) or ref["color_mode"] in ("CMYK", "LAB"))
              and ref["color_mode"] in ("RGB", "GRAYSCALE", "CMYK", "LAB"))


@pytest.mark.skipif(not DEEP, reason="no corpus")
@pytest.mark.parametrize("name", DEEP)
def test_a_corpus_document_saved_unchanged_is_the_file_itself(psd, tmp_path, name):
    path = os.path.join(CORPUS, name)
    doc = psd.fileformats.psd.PsdImage(path)
    out = tmp_path / os.path.basename(name)
    doc.save(str(out))
    assert out.read_bytes() == open(path, "rb").read()


def corpus_composite(path):
    """psd-tools' composite of a file's layers, RGB as floats from 0 to 1 (None where it does not composite
    the document)."""
    try:
        image = PSDImage.open(path).composite(force=True)
    except Exception:  # noqa: BLE001 - psd-tools does not composite every mode and depth
        return None
    if image is None:
        return None
    return np.asarray(image.convert("RGB"), dtype=np.float64) / 255


@pytest.mark.skipif(not DEEP, reason="no corpus")
@pytest.mark.parametrize("name", DEEP)
def test_a_corpus_document_with_a_layer_hidden_composites_as_the_independent_reader(psd, tmp_path, name):
    path = os.path.join(CORPUS, name)
    doc = psd.fileformats.psd.PsdImage(path)
    pixels = [layer for layer in doc.layers if layer.is_visible and type(layer).__name__ not in ("LayerGroup", "SectionDividerLayer")]
    if len(pixels) < 2:
        pytest.skip("fewer than two layers to hide one of")
    pixels[-1].is_visible = False
    out = tmp_path / ("saved" + os.path.splitext(name)[1])
    doc.save(str(out))
    got, real = merged_of(str(out))
    assert real
    want = corpus_composite(str(out))
    if want is None:
        pytest.skip("the independent reader does not composite this document")
    ours = np.asarray(PSDImage.open(str(out)).topil().convert("RGB"), dtype=np.float64) / 255
    # The independent reader composites in 8 bits: within a few levels of it.
    assert np.abs(ours - want).mean() <= 2 / 255
    assert np.abs(ours - want).max() <= 12 / 255


# ---- adjustment layers at depth ----
# Each reference is the adjustment's formula in float64 on the 8-bit scale of its settings (x = 255 v), applied
# to the base's samples as stored.

interpolate = pytest.importorskip("scipy.interpolate")


def per_channel(f):
    return lambda rgb: np.stack([f(c, rgb[c]) for c in range(3)])


def levels_of(record):
    ib, iw, ob, ow, gamma = record
    return lambda v: (ob + np.clip((v * 255 - ib) / (iw - ib), 0, 1) ** (1 / gamma) * (ow - ob)) / 255


def spline_of(points):
    xs, ys = zip(*points)
    s = interpolate.CubicSpline(xs, ys, bc_type="natural")
    return lambda v: s(np.clip(v * 255, xs[0], xs[-1])) / 255


def lum(rgb):
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]


def per_pixel(f):
    """A model of one pixel's (r, g, b) from 0 to 1 over every pixel."""
    def apply(rgb):
        flat = rgb.reshape(3, -1)
        return np.array([f(*flat[:, k]) for k in range(flat.shape[1])]).T.reshape(rgb.shape)
    return apply


def hsl_model(change):
    """The pixel in hue, lightness and saturation, changed by `change(h, l, s)` (h in turns) and back."""
    return per_pixel(lambda r, g, b: colorsys.hls_to_rgb(*change(*colorsys.rgb_to_hls(r, g, b))))


def hue_saturation_model(hue, saturation, lightness):
    def change(h, l, s):
        return (h + hue / 360) % 1, l, min(1.0, max(0.0, s * (1 + saturation / 100)))
    turned = hsl_model(change)
    return lambda rgb: (lambda c: c + (1 - c) * lightness / 100 if lightness >= 0 else c * (1 + lightness / 100))(turned(rgb))


def balance_model(shadows, midtones, highlights):
    def f(c, v):
        ramp = lambda t: np.clip(t / 0.25 + 0.5, 0, 1)  # noqa: E731
        weights = ramp(0.333 - v) * 0.7, ramp(v - 0.333) * ramp(0.667 - v) * 0.7, ramp(v - 0.667) * 0.7
        return v + (shadows[c] * weights[0] + midtones[c] * weights[1] + highlights[c] * weights[2]) / 100
    return per_channel(f)


def mixer_model(rows):
    return lambda rgb: np.stack([sum(rgb[k] * row[k] / 100 for k in range(3)) + row[3] / 100 for row in rows])


def black_white_model(reds, yellows, greens, cyans, blues, magentas):
    primary, secondary = (reds, greens, blues), {0b011: yellows, 0b110: cyans, 0b101: magentas}

    def pixel(*rgb):
        order = sorted(range(3), key=lambda c: -rgb[c])
        hi, mid, lo = (rgb[c] for c in order)
        gray = lo + (mid - lo) * secondary[(1 << order[0]) | (1 << order[1])] / 100 + (hi - mid) * primary[order[0]] / 100
        return (min(1.0, max(0.0, gray)),) * 3
    return per_pixel(pixel)


def vibrance_model(vibrance, saturation):
    return hsl_model(lambda h, l, s: (h, l, min(1.0, s * (1 + vibrance / 100 * (1 - s)) * (1 + saturation / 100))))


def selective_model(corrections, relative=True):
    def pixel(*rgb):
        hi, lo = max(rgb), min(rgb)
        mid = sum(rgb) - hi - lo
        r, g, b = rgb
        weights = [hi - mid if hi == r else 0, mid - lo if lo == b else 0, hi - mid if hi == g else 0,
                   mid - lo if lo == r else 0, hi - mid if hi == b else 0, mid - lo if lo == g else 0,
                   max(0.0, (lo - 0.5) * 2), max(0.0, 1 - (abs(hi - 0.5) + abs(lo - 0.5))), max(0.0, (0.5 - hi) * 2)]
        out = []
        for c in range(3):
            ink = 1 - rgb[c]
            change = sum(wk * (corrections.get(k, (0,) * 4)[c] + corrections.get(k, (0,) * 4)[3]) / 100
                         for k, wk in enumerate(weights))
            out.append(min(1.0, max(0.0, 1 - (ink + change * (ink if relative else 1)))))
        return out
    return per_pixel(pixel)


def gradient_model(stops):
    at = [a / 4096 for a, _ in stops]
    return lambda rgb: np.stack([np.interp(np.clip(lum(rgb), 0, 1), at, [c[k] / 255 for _, c in stops]) for k in range(3)])


def modern_brightness(b, c):
    def f(_, v):
        v = np.clip(v, 0, 1)
        v = 1 - (1 - v) ** (1 + b / 100) if b >= 0 else v ** (1 - b / 100)
        return 0.5 + (v - 0.5) * (1 / (1 - c / 101) if c >= 0 else 1 + c / 100)
    return per_channel(f)


LEVELS = {0: (12, 235, 8, 245, 1.4), 1: (30, 210, 0, 255, 0.8), 3: (0, 190, 20, 230, 2.0)}
CURVE = [(0, 10), (70, 50), (180, 200), (255, 240)]
RED_CURVE = [(20, 0), (128, 160), (240, 255)]
POSTERIZE, THRESHOLD = 5, 140
STOPS = [(0, (10, 0, 60)), (1700, (230, 90, 20)), (4096, (250, 250, 200))]
SELECTIVE = {0: (20, -10, 5, 10), 6: (0, 0, 30, 0), 7: (-15, 20, 0, -5), 8: (10, 0, -20, 5)}
MIX = [(80, 30, -20, 5), (0, 100, 0, 0), (0, 50, 70, -10)]
FILTER = (60000, 30000, 10000)

# name: (key, payload, model of the colours from 0 to 1, whether it passes values above 1)
ADJUSTMENTS = {
    "levels": (b"levl", aw.levels(LEVELS),
               per_channel(lambda c, v: levels_of(LEVELS[0])(levels_of(LEVELS.get(c + 1, aw.IDENTITY_LEVELS))(v))), False),
    "curves": (b"curv", aw.curves((0, CURVE), (1, RED_CURVE)),
               per_channel(lambda c, v: spline_of(CURVE)(spline_of(RED_CURVE)(v) if c == 0 else v)), False),
    "brightness legacy": (b"brit", aw.brightness_legacy(25, 35, 120),
                          lambda rgb: ((rgb * 255 - 120) * 100 / 65 + 120 + 25) / 255, True),
    "brightness": (b"CgEd", aw.brightness(40, -30), modern_brightness(40, -30), False),
    "invert": (b"nvrt", b"", lambda rgb: 1 - rgb, True),
    "exposure": (b"expA", aw.exposure(0.7, 0.01, 1.3),
                 lambda rgb: ((np.maximum(rgb, 0) ** 2.2 * 2 ** 0.7 + 0.01) ** (1 / 1.3)) ** (1 / 2.2), True),
    "posterize": (b"post", aw.level(POSTERIZE),
                  lambda rgb: np.clip(np.floor(rgb * 255 * POSTERIZE / 256), 0, POSTERIZE - 1) / (POSTERIZE - 1), False),
    "threshold": (b"thrs", aw.level(THRESHOLD),
                  lambda rgb: np.repeat((np.floor(lum(rgb) * 255 + 0.5) >= THRESHOLD)[None] * 1.0, 3, axis=0), False),
    "hue/saturation": (b"hue2", aw.hue_saturation(40, 30, -20), hue_saturation_model(40, 30, -20), False),
    "colour balance": (b"blnc", aw.colour_balance((20, -10, 5), (-30, 40, 10), (15, 0, -25)),
                       balance_model((20, -10, 5), (-30, 40, 10), (15, 0, -25)), True),
    "channel mixer": (b"mixr", aw.mixer(MIX), mixer_model(MIX), True),
    "black and white": (b"blwh", aw.black_white(70, 30, -10, 90, 40, 120), black_white_model(70, 30, -10, 90, 40, 120),
                        False),
    "photo filter": (b"phfl", aw.photo_filter(FILTER, 60),
                     lambda rgb: rgb + (rgb * (np.array(FILTER)[:, None, None] / 65535) - rgb) * 0.6, True),
    "vibrance": (b"vibA", aw.vibrance(60, -20), vibrance_model(60, -20), False),
    "selective colour": (b"selc", aw.selective_colour(SELECTIVE), selective_model(SELECTIVE), False),
    "gradient map": (b"grdm", aw.gradient_map(STOPS), gradient_model(STOPS), False),
}
# Where a model steps (posterize, threshold), samples this close to a step are left out of the comparison.
STEPS = {"posterize": lambda rgb: np.abs((rgb * 255 * POSTERIZE / 256 + 0.5) % 1 - 0.5) < 1e-4,
         "threshold": lambda rgb: np.repeat((np.abs((lum(rgb) * 255 + 0.5) % 1 - 0.5) < 1e-4)[None], 3, axis=0)}


def adjusted_document(psd, tmp_path, mode, depth, layers_, hide="veil"):
    """The merged image of a document of `layers_` (and a veil over them, hidden through the module so that
    the merged image is made anew), as values from 0 to 1."""
    planes = dd.MODES[mode][1]
    veil = dd.Layer(hide, (0, 0, 4, 5), ramp(planes, 4, 5, 9), opacity=200)
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, mode, depth, layers_ + [veil]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    next(layer for layer in doc.layers if layer.name == hide).is_visible = False
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    got, real = merged_of(str(out))
    assert real
    return got


@pytest.mark.parametrize("depth", [16, 32])
@pytest.mark.parametrize("name", sorted(ADJUSTMENTS))
def test_an_adjustment_applies_at_the_document_s_depth_by_its_formula(psd, tmp_path, name, depth):
    key, payload, model, passes = ADJUSTMENTS[name]
    if depth == 32 and not passes:
        pytest.skip("held to the range: the 16-bit case covers it")
    top = 1.25 if depth == 32 else 1.0
    base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0, top))
    got = adjusted_document(psd, tmp_path, "rgb", depth, [base, dd.Layer("adjustment", blocks=w.tagged(key, payload))])
    colours = dd.stored(base.colours, depth)
    want = model(colours)
    if depth == 16:
        want = np.clip(want, 0, 1)
    kept = ~STEPS[name](colours) if name in STEPS else np.ones(want.shape, bool)
    tolerance = 2 / 65535 if depth == 16 else 1e-5 * max(1.0, np.abs(want).max())
    assert np.abs(got - want)[kept].max() <= tolerance, np.abs(got - want)[kept].max() * 65535
    if depth == 32:  # values beyond 0..1 pass
        assert np.abs(want - 0.5).max() > 0.52


def test_an_adjustment_applies_through_its_mask_at_its_opacity_by_its_mode(psd, tmp_path):
    base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0))
    mask = ramp(1, 6, 8, 3)[0]
    adjustment = dd.Layer("invert", blocks=w.tagged(b"nvrt", b""), opacity=170, blend=b"scrn", mask=mask,
                          mask_rect=(2, 3, 8, 11), mask_default=255)
    got = adjusted_document(psd, tmp_path, "rgb", 16, [base, adjustment])
    cb = dd.stored(base.colours, 16)
    cover = np.ones((H, W))
    cover[2:8, 3:11] = dd.stored(mask, 16)
    cover = cover * 170 / 255
    want = dd._blend(b"scrn", cb, 1 - cb) * cover + cb * (1 - cover)
    assert np.abs(got - want).max() <= 2 / 65535


def test_a_clipped_adjustment_applies_within_its_base_and_one_in_a_group_within_the_group(psd, tmp_path):
    key, payload, model, _ = ADJUSTMENTS["curves"]
    base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0))
    clipped_to = dd.Layer("part", (2, 2, 9, 10), ramp(3, 7, 8, 1), alpha=ramp(1, 7, 8, 2)[0])
    clipped = dd.Layer("clipped", blocks=w.tagged(key, payload))
    clipped.clipping = 1
    inner = dd.Layer("inner", (0, 6, 5, 12), ramp(3, 5, 6, 4))
    group = dd.Layer("grp", blend=b"norm", children=[inner, dd.Layer("in group", blocks=w.tagged(b"nvrt", b""))])
    got = adjusted_document(psd, tmp_path, "rgb", 16, [base, clipped_to, clipped, group])
    # the reference: the part's colours curved, composited as the part; then the group's layer inverted
    part = dd.Layer("part", clipped_to.rect, model(dd.stored(clipped_to.colours, 16)), alpha=clipped_to.alpha)
    inverted = dd.Layer("inner", inner.rect, 1 - dd.stored(inner.colours, 16))
    canvas, alpha = dd.composite([base, part, inverted], W, H, 3)
    assert np.abs(got - dd.flattened(canvas, alpha, WHITE["rgb"])).max() <= 2 / 65535


# The document's colours as RGB and back: CMYK as stored (1 no ink) through the press profile, Lab of 16-bit
# samples (a and b 256 samples a unit about 32768) through the D50 Lab profile, gray as R = G = B back as its
# luma.
def through_profile(v, source, source_space, target, target_space):
    """Planes (channels first) of float samples converted by the LittleCMS reference in doubles."""
    out = icc_reference.convert(np.moveaxis(v, 0, -1), source, source_space, target, target_space, np.float64, exact=True)
    return np.moveaxis(out, -1, 0)


def lab16_as_floats(v):
    """Lab of 16-bit samples scaled to 0..1 (a and b about 32768/65535) as float samples (about 0.5)."""
    return np.stack([v[0], (v[1] * 65535 - 32768) / 65536 + 0.5, (v[2] * 65535 - 32768) / 65536 + 0.5])


def floats_as_lab16(f):
    return np.stack([f[0], ((f[1] - 0.5) * 65536 + 32768) / 65535, ((f[2] - 0.5) * 65536 + 32768) / 65535])


MODE_RGB = {
    "cmyk": (lambda v: np.clip(through_profile(v, "press", "CMYK", "srgb", "RGB"), 0, 1),
             lambda rgb: through_profile(rgb, "srgb", "RGB", "press", "CMYK")),
    "lab": (lambda v: np.clip(through_profile(lab16_as_floats(v), "lab", "Lab", "srgb", "RGB"), 0, 1),
            lambda rgb: floats_as_lab16(through_profile(rgb, "srgb", "RGB", "lab", "Lab"))),
    "gray": (lambda v: np.repeat(v, 3, axis=0), lambda rgb: lum(rgb)[None]),
}


# What acts on a CMYK document's inks, on its samples as stored (1 no ink): curves the composite and then
# each ink's own curve (cyan's is the block's channel 1); the mixer on the ink amounts, its rows the outputs
# cyan, magenta, yellow (its fourth row keeps black).
INKS = {
    "curves": lambda v: np.stack([spline_of(CURVE)(v[c]) if c else spline_of(RED_CURVE)(spline_of(CURVE)(v[c]))
                                  for c in range(4)]),
    "channel mixer": lambda v: np.concatenate([1 - mixer_model(MIX)(1 - v[:3]), v[3:]]),
}


@pytest.mark.parametrize("name", ["curves", "hue/saturation", "channel mixer"])
@pytest.mark.parametrize("mode", sorted(MODE_RGB))
def test_an_adjustment_in_cmyk_lab_and_gray_applies_through_rgb_or_on_the_inks_at_depth(psd, tmp_path, mode, name):
    key, payload, model, _ = ADJUSTMENTS[name]
    planes = dd.MODES[mode][1]
    values = ramp(planes, H, W, 0)
    if mode == "lab":  # colours within sRGB: L from 0.3 to 0.9, a and b near their centre
        values = np.stack([0.3 + values[0] * 0.6, 0.45 + values[1] * 0.1, 0.45 + values[2] * 0.1])
    base = dd.Layer("base", (0, 0, H, W), values)
    got = adjusted_document(psd, tmp_path, mode, 16, [base, dd.Layer("adjustment", blocks=w.tagged(key, payload))])
    to_rgb, back = MODE_RGB[mode]
    want = back(np.clip(model(to_rgb(dd.stored(values, 16))), 0, 1))
    if mode == "gray":  # the one channel's settings apply to all three: curves' first channel to gray
        if name == "curves":
            want = spline_of(CURVE)(spline_of(RED_CURVE)(dd.stored(values, 16)))
    if mode == "cmyk" and name in INKS:
        want = np.clip(INKS[name](dd.stored(values, 16)), 0, 1)
    assert np.abs(got - want).max() <= 3 / 65535, np.abs(got - want).max() * 65535


def test_a_group_passing_through_under_a_mask_takes_its_own_mask_after_its_masked_layers(psd, tmp_path):
    # Its layers (one masked, an adjustment masked) over a copy of the canvas, which the group's own mask and
    # opacity take the canvas toward.
    base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0))
    masked = dd.Layer("masked", (1, 1, 9, 11), ramp(3, 8, 10, 1), blend=b"mul ", mask=ramp(1, 6, 6, 2)[0],
                      mask_rect=(0, 0, 6, 6), mask_default=255)
    invert = dd.Layer("invert", blocks=w.tagged(b"nvrt", b""), opacity=200, mask=ramp(1, 10, 4, 3)[0],
                      mask_rect=(0, 8, 10, 12), mask_default=0)
    group = dd.Layer("grp", blend=b"pass", opacity=220, mask=ramp(1, 7, 9, 4)[0], mask_rect=(3, 2, 10, 11),
                     mask_default=0, children=[masked, invert])
    got = adjusted_document(psd, tmp_path, "rgb", 16, [base, group])
    canvas, alpha = dd.composite([base], W, H, 3, 16)
    inner, inner_alpha = dd.composite([masked], W, H, 3, 16, canvas.copy(), alpha.copy())
    cover = dd._mask(invert, W, H, 16) * 200 / 255
    inner = (1 - inner) * cover + inner * (1 - cover)
    weight = dd._mask(group, W, H, 16) * 220 / 255
    kb, kt = alpha * (1 - weight), inner_alpha * weight
    want = (canvas * kb + inner * kt) / (kb + kt)
    assert np.abs(got - want).max() <= 2 / 65535, np.abs(got - want).max() * 65535


@pytest.mark.parametrize("mode,depth", [("RGB", 16), ("CMYK", 16), ("LAB", 16), ("CMYK", 8)])
def test_the_8_bit_pixels_of_a_soft_merged_image_are_what_its_export_writes(psd, tmp_path, mode, depth):
    """A file's merged image with a soft transparency, read unchanged: its partly transparent colour comes off
    the mode's white at the file's depth (in its inks for CMYK) before it is made 8-bit, as its export at depth
    does, so `load_argb_32_pixels` is the PNG export rounded to 8 bits."""
    pytest.importorskip("cv2")
    import deep_documents as deep

    width, height = 16, 12
    y, x = np.mgrid[0:height, 0:width]
    count, full = deep.colours_of(mode), deep.FULL[depth]
    alpha = x / (width - 1)
    colours = {k: np.round(((x * 7 + y * 13 + k * 29) % 61 / 60) * full).astype(int) for k in range(count)}
    layer = deep.DeepLayer("soft", 0, 0, {**colours, -1: np.round(alpha * full).astype(int)})
    white = [full * (0.5 if mode == "LAB" and k else 1) for k in range(count)]
    merged = [np.round(colours[k] * alpha + white[k] * (1 - alpha)) for k in range(count)] + [np.round(alpha * full)]
    path = tmp_path / "soft.psd"
    path.write_bytes(deep.document(width, height, mode, depth, layers=[layer], merged=merged))
    reported, written = deep.reported_and_written(psd, psd.fileformats.psd.PsdImage(str(path)))
    shown = reported[..., 3] > 0
    assert np.array_equal(written[..., 3], reported[..., 3])
    assert np.array_equal(written[shown], reported[shown])
