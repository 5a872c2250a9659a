"""Adjustment layers and colour operations in the document's own space, read back raw with psd-tools:

- an adjustment of default settings, added through the module or written with the writer's layout, leaves
  every sample of the merged image as it was in every mode and depth (32-bit values beyond 1, CMYK inks and
  Lab colours outside sRGB kept);
- a CMYK document's curves and levels act on each ink's stored samples: an ink's own curve changes that ink
  alone;
- where an adjustment in Lab leaves a colour as it was, it is not clipped to sRGB; levels and curves of the
  composite alone act on L, a and b kept;
- grayscale on Lab keeps L and centres a and b at every depth;
- a corpus adjustment document still composites as the writer's merged image shows it."""

import io
import os

import numpy as np
import pytest

import adjustment_writer as aw
import deep_documents as dd
import psd_writer as w
from psd_corpus import CORPUS

psd_tools = pytest.importorskip("psd_tools")

W, H = 9, 7
MODES = [("rgb", 8), ("rgb", 16), ("rgb", 32), ("gray", 8), ("gray", 16), ("cmyk", 8), ("cmyk", 16), ("lab", 8),
         ("lab", 16)]
# The module's add method of each default adjustment, and the block the writer lays out for it.
DEFAULTS = {
    "curves": ("add_curves_adjustment_layer", b"curv", aw.curves((0, [(0, 0), (255, 255)]))),
    "levels": ("add_levels_adjustment_layer", b"levl", aw.levels({})),
    "hue/saturation": ("add_hue_saturation_adjustment_layer", b"hue2", aw.hue_saturation()),
    "vibrance": ("add_vibrance_adjustment_layer", b"vibA", aw.vibrance(0, 0)),
    "colour balance": ("add_color_balance_adjustment_layer", b"blnc", aw.colour_balance((0, 0, 0), (0, 0, 0), (0, 0, 0), True)),
    "channel mixer": ("add_channel_mixer_adjustment_layer", b"mixr",
                      aw.mixer([(100, 0, 0, 0), (0, 100, 0, 0), (0, 0, 100, 0)])),
    "selective colour": ("add_selective_color_adjustment_layer", b"selc", aw.selective_colour({})),
}


def open_doc(data):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(io.BytesIO(data))


def merged(doc):
    """The saved document's merged image as the file holds it (height x width x planes)."""
    out = io.BytesIO()
    doc.save(out)
    return np.stack(dd.merged_samples(psd_tools.PSDImage.open(io.BytesIO(out.getvalue()))), axis=2)


def picture(mode, depth, seed=1):
    """Samples of every plane that no lower depth holds: floats up to 1.25, CMYK of every ink mix, Lab far
    outside sRGB."""
    planes = [dd.full_depth((H, W), depth, seed + k, top=1.25) for k in range(dd.colours_of(mode))]
    return np.stack(planes, axis=2)


def document(mode, depth, pixels, *adjustments):
    """A document of one opaque layer of `pixels` under the adjustment layers (key, payload), and a veil above
    hidden through the module, so that its save composites the merged image anew."""
    layers = [dd.planes_layer("base", 0, 0, pixels)]
    empty = {c: np.zeros((0, 0)) for c in range(dd.colours_of(mode))}
    layers += [dd.DeepLayer(f"adjustment {k}", 0, 0, empty, blocks=w.tagged(key, payload))
               for k, (key, payload) in enumerate(adjustments)]
    layers.append(dd.planes_layer("veil", 0, 0, picture(mode, depth, 9)))
    doc = open_doc(dd.document(W, H, dd.NAMES[mode], depth, layers))
    next(layer for layer in doc.layers if layer.name == "veil").is_visible = False
    return doc


@pytest.mark.parametrize("name", sorted(DEFAULTS))
@pytest.mark.parametrize("mode,depth", MODES, ids=[f"{m}{d}" for m, d in MODES])
def test_a_default_adjustment_leaves_every_sample(psd, mode, depth, name):
    method, key, payload = DEFAULTS[name]
    pixels = picture(mode, depth)
    written = merged(document(mode, depth, pixels, (key, payload)))
    assert (written == pixels).all(), np.mean(written != pixels)
    doc = document(mode, depth, pixels)
    getattr(doc, method)()
    added = merged(doc)
    assert (added == pixels).all(), np.mean(added != pixels)


def test_a_default_adjustment_in_a_mode_that_blends_still_blends_the_colours_as_they_are(psd):
    pixels = picture("cmyk", 16)
    doc = document("cmyk", 16, pixels)
    doc.add_curves_adjustment_layer().blend_mode_key = psd.fileformats.core.blending.BlendMode.MULTIPLY
    got = merged(doc).astype(np.float64) / 65535
    want = (pixels.astype(np.float64) / 65535) ** 2
    assert np.abs(got - want).max() <= 1 / 65535


CURVE = [(0, 30), (100, 60), (255, 220)]


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("kind", ["curves", "levels"])
@pytest.mark.parametrize("ink", [0, 3])
def test_a_cmyk_ink_curve_changes_that_ink_alone(psd, depth, kind, ink):
    """Curve or levels of channel ink + 1 (C, M, Y, K): the ink's stored samples through it, the others kept."""
    pixels = picture("cmyk", depth)
    if kind == "curves":
        block = (b"curv", aw.curves((0, [(0, 0), (255, 255)]), (ink + 1, CURVE)))
        interpolate = pytest.importorskip("scipy.interpolate")
        xs, ys = zip(*CURVE)
        spline = interpolate.CubicSpline(xs, ys, bc_type="natural")
        model = lambda v: spline(np.clip(v * 255, xs[0], xs[-1])) / 255  # noqa: E731
    else:
        record = (20, 230, 10, 240, 1.6)
        block = (b"levl", aw.levels({ink + 1: record}))
        model = lambda v: (10 + np.clip((v * 255 - 20) / 210, 0, 1) ** (1 / 1.6) * 230) / 255  # noqa: E731
    got = merged(document("cmyk", depth, pixels, block))
    others = [c for c in range(4) if c != ink]
    assert (got[..., others] == pixels[..., others]).all()
    full = dd.FULL[depth]
    want = np.clip(model(pixels[..., ink] / full), 0, 1) * full
    assert np.abs(got[..., ink] - want).max() <= 0.51
    assert np.abs(got[..., ink].astype(np.float64) - pixels[..., ink]).max() > full / 20  # it did change


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("kind", ["curves", "levels"])
def test_a_lab_composite_curve_acts_on_lightness_alone(psd, depth, kind):
    """Curves or levels of the composite alone in Lab: L through the curve on its 8-bit scale, a and b kept, so
    that colours far outside sRGB are not clipped on a way through RGB."""
    pixels = picture("lab", depth)
    if kind == "curves":
        block = (b"curv", aw.curves((0, CURVE)))
        interpolate = pytest.importorskip("scipy.interpolate")
        xs, ys = zip(*CURVE)
        spline = interpolate.CubicSpline(xs, ys, bc_type="natural")
        model = lambda v: spline(np.clip(v * 255, xs[0], xs[-1])) / 255  # noqa: E731
    else:
        block = (b"levl", aw.levels({0: (20, 230, 10, 240, 1.6)}))
        model = lambda v: (10 + np.clip((v * 255 - 20) / 210, 0, 1) ** (1 / 1.6) * 230) / 255  # noqa: E731
    got = merged(document("lab", depth, pixels, block))
    assert (got[..., 1:] == pixels[..., 1:]).all()
    full = dd.FULL[depth]
    want = np.clip(model(pixels[..., 0] / full), 0, 1) * full
    assert np.abs(got[..., 0] - want).max() <= 0.51
    assert np.abs(got[..., 0].astype(np.float64) - pixels[..., 0]).max() > full / 20


def test_an_adjustment_in_lab_keeps_the_colours_it_leaves(psd):
    """A hue/saturation of the reds alone: the Lab colours it does not reach (blues and greens far outside sRGB
    among them) keep their samples; the reds change."""
    rng = np.random.default_rng(3)
    lab = np.stack([rng.integers(15000, 55000, (H, W)), rng.integers(2000, 30000, (H, W)),
                    rng.integers(2000, 30000, (H, W))], axis=2).astype(np.uint16)  # a < 0, b < 0: no red in them
    lab[0] = (40000, 52000, 44000)  # a red row
    payload = bytearray(aw.hue_saturation())
    payload[16 + 4 * 2:16 + 5 * 2] = (40).to_bytes(2, "big", signed=True)  # the reds' hue turned by 40
    got = merged(document("lab", 16, lab, (b"hue2", bytes(payload))))
    assert (got[1:] == lab[1:]).all()
    assert (got[0] != lab[0]).any()


@pytest.mark.parametrize("depth", [8, 16, 32])
def test_grayscale_of_lab_keeps_l_and_centres_a_and_b(psd, depth):
    full, centre = dd.FULL[depth], {8: 128, 16: 32768, 32: 0.5}[depth]
    per_unit = {8: 1, 16: 256, 32: 1 / 256}[depth]
    colours = [(60, -20, -60), (50, 20, -20), (90, 80, 90), (5, -100, 40)]
    lab = np.array([[(l / 100 * full, centre + a * per_unit, centre + b * per_unit) for l, a, b in colours]] * 2)
    lab = lab.astype(dd.NATIVE[depth]) if depth != 32 else lab.astype(np.float32)
    alpha = np.array([[full, full / 2 if depth == 32 else int(full) // 2, 0, full]] * 2).astype(lab.dtype)
    doc = open_doc(dd.document(4, 2, "LAB", depth, [dd.planes_layer("p", 0, 0, lab, alpha)]))
    doc.layers[0].grayscale()
    out = io.BytesIO()
    doc.save(out)
    read = psd_tools.PSDImage.open(io.BytesIO(out.getvalue()))
    got, got_alpha = dd.raw_layer(read, read[0], 3)
    assert (got[..., 0] == lab[..., 0]).all() and (got[..., 1:] == lab.dtype.type(centre)).all()
    assert (got_alpha == alpha).all()


def test_a_corpus_adjustment_document_composites_as_before(psd):
    """The writer's curves clipped to gradient fills, composited anew: a default curves layer on top gives what
    an empty layer gives, sample for sample, and both come within 2.0 (mean, 0..255) of the writer's merged
    image."""
    path = os.path.join(CORPUS, "adjustments", "adjustment_clipping.psd")
    stored = psd_tools.PSDImage.open(path).numpy()[..., :3] * 255
    saves = []
    for add in ("add_regular_layer", "add_curves_adjustment_layer"):
        doc = psd.fileformats.psd.PsdImage(path)
        getattr(doc, add)()
        saves.append(merged(doc))
    assert (saves[0] == saves[1]).all()
    assert np.abs(saves[1][..., :3].astype(np.float64) - stored).mean() <= 2.0
