"""Gradient fills drawn from their settings as the writer draws them: every corpus gradient fill and gradient
shape whose pixels the writer's merged image (or the layer's own pixels as the writer stored them) shows,
redrawn by the compositor, by `FillLayer.update()` or by `ShapeLayer.update()`, within a stated tolerance of
the writer's pixels (the reflected gradient at 30 degrees of the 4 x 4 documents at 8, 16 and 32 bits among
them); and every kind at 0, 30 and 90 degrees, reversed, scaled and placed over the canvas, against the
geometry the settings give, with the ramp's start and end on whole pixels as the writer places them."""

import hashlib
import math
import os

import pytest

from conftest import CORPUS_MISSING
from psd_corpus import CORPUS, merged_sha256, tool_rgba

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")


# ---- the corpus -------------------------------------------------------------------------------------------

# (document, layer, drawn by, compared with, region (left, top, right, bottom) or None for the layer's
# rectangle on the canvas, rectangles left out, mean and max levels allowed over white).
# Drawn by: "composite", the document composited anew (a fill without pixels of its own is drawn from its
# settings); "fill", FillLayer.update(); "shape", ShapeLayer.update(). Compared with "merged", the writer's
# merged image where the layer alone decides the pixels; "layer", the layer's own pixels as the writer stored
# them, where they are opaque. The merged image is the stand-in's decode of it, the same bytes as the independent
# reader's (its digest is checked) but for the 16-bit, Lab and 32-bit documents, whose samples that reader
# converts to RGB otherwise (16 bits cut to their high byte where the stand-in rounds, Lab as if it were RGB).
# The documents in RGB come within the writer's dither (one level, two where a stop falls between two
# values). Beyond the ramp's geometry the writer mixes a gray or Lab document's ramp in a space of its own
# (darker in the dark segment, lighter in the light one) and a colour-managed document's through its profile;
# the stand-in mixes the stops' values as they are, so those rows allow what that mixing makes, still far
# below a ramp laid wrongly (30 to 170 levels). The gray documents are compared as shown, through their profiles
# (Dot Gain 15 %, linear gray), which spread the same differences of samples in the dark over more levels. Each row allows little beyond the agreement the stand-in
# reaches today, so a change to the shared ramp that moves any of them shows.
CORPUS_CASES = [
    ("colormodes/4x4_16bit_rgb.psd", "Gradient Fill 1", "composite", "merged", None, (), 0.1, 1),
    ("colormodes/4x4_16bit_grayscale.psd", "Gradient Fill 1", "composite", "merged", None, (), 4.8, 11),
    ("colormodes/4x4_16bit_lab.psd", "Gradient Fill 1", "composite", "merged", None, (), 11.2, 40),
    ("colormodes/4x4_32bit_grayscale.psd", "Gradient Fill 1", "composite", "merged", None, (), 7.8, 18),
    ("colormodes/4x4_8bit_duotone.psd", "Gradient Fill 1", "fill", "merged", None, (), 4.2, 10),
    ("colorprofiles/north_america_newspaper.psd", "Gradient Fill 1", "fill", "merged", None, (), 2.25, 14),
    ("gradient-sizes.psd", "Rectangle 1", "shape", "merged", (0, 0, 64, 64), (), 0.3, 1.5),
    ("gradient-sizes.psd", "Rectangle 2", "shape", "merged", (0, 73, 64, 105), (), 0.3, 1.5),
    ("gradient-sizes.psd", "Rectangle 3", "shape", "merged", (73, 0, 105, 64), (), 0.3, 1.5),
    ("masks3.psd", "Rounded Rectangle 1", "shape", "layer", None, (), 0.3, 1.5),
    ("vector-mask2.psd", "Gradient Fill 1", "composite", "merged", (0, 0, 32, 32),
     ((2, 2, 10, 10), (12, 2, 20, 10), (3, 12, 9, 19), (22, 2, 30, 10), (10, 11, 21, 20), (21, 13, 31, 22),
      (2, 21, 10, 31), (13, 23, 19, 29), (21, 22, 31, 32)), 0.2, 2),
    ("adjustments/adjustment_clipping.psd", "Gradient Fill 1", "fill", "layer", None, (), 0.1, 5),
    ("adjustments/adjustment_clipping.psd", "Gradient Fill 2", "fill", "layer", None, (), 0.1, 5),
]

# Documents of an RGB profile other than sRGB, whose ARGB pixels show their samples in sRGB through it.
SHOWN_THROUGH_PROFILE = {"colorprofiles/north_america_newspaper.psd"}
DECODED_OTHERWISE = {"colormodes/4x4_16bit_lab.psd", "colormodes/4x4_32bit_grayscale.psd",
                     "colormodes/4x4_16bit_rgb.psd", "colormodes/4x4_16bit_grayscale.psd"}


def over_white(rgba):
    return rgba[..., :3] * rgba[..., 3:] / 255 + 255 * (1 - rgba[..., 3:] / 255)


def layer_rgba(psd, layer):
    """A layer's pixels as RGBA floats (height x width x 4)."""
    pixels = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    argb = np.fromiter(pixels, np.int64, layer.width * layer.height).reshape(layer.height, layer.width) & 0xFFFFFFFF
    return np.stack([(argb >> s) & 255 for s in (16, 8, 0, 24)], axis=-1).astype(float)


def their_layer(path, name):
    return next(l for l in psd_tools.PSDImage.open(path).descendants() if l.name == name)


def measure(psd, fmt, tmp_path, name, layer_name, drawn_by, against, region, left_out):
    """(mean, max) levels between what the stand-in draws of the layer and the writer's pixels, over white."""
    path = os.path.join(CORPUS, name)
    theirs = psd_tools.PSDImage.open(path)
    width, height = theirs.width, theirs.height
    if drawn_by == "composite":
        ours = np.frombuffer(tool_rgba(name, tmp_path, True), np.uint8).reshape(height, width, 4).astype(float)
        left, top = 0, 0
        bounds = their_layer(path, layer_name).bbox
    else:
        doc = fmt.PsdImage(path)
        layers = fmt.layers
        record = next(l for l in doc.layers if l.name == layer_name)
        kind = layers.filllayers.FillLayer if drawn_by == "fill" else layers.ShapeLayer
        layer = kind._cast_to(record).value
        layer.update()
        ours, left, top = layer_rgba(psd, layer), layer.left, layer.top
        bounds = (layer.left, layer.top, layer.right, layer.bottom)
    x0, y0, x1, y1 = region or bounds
    x0, y0, x1, y1 = max(x0, bounds[0], 0), max(y0, bounds[1], 0), min(x1, bounds[2], width), min(y1, bounds[3], height)
    keep = np.zeros((height, width), bool)
    keep[y0:y1, x0:x1] = True
    for l, t, r, b in left_out:
        keep[t:b, l:r] = False
    if against == "merged":
        merged = tool_rgba(name, tmp_path, False)
        if name not in DECODED_OTHERWISE:
            assert hashlib.sha256(merged).hexdigest() == merged_sha256(name), name
        reference = np.frombuffer(merged, np.uint8).reshape(height, width, 4).astype(float)
    else:
        stored = their_layer(path, layer_name)
        reference = np.zeros((height, width, 4))
        sl, st, sr, sb = stored.bbox
        pixels = np.asarray(stored.topil().convert("RGBA")).astype(float)
        cut = pixels[max(0, -st):pixels.shape[0] - max(0, sb - height), max(0, -sl):pixels.shape[1] - max(0, sr - width)]
        reference[max(st, 0):min(sb, height), max(sl, 0):min(sr, width)] = cut
        keep &= reference[..., 3] == 255
    if name in SHOWN_THROUGH_PROFILE:
        # The module's pixels are the samples shown in sRGB through the document's profile: so is the reference.
        import icc_reference
        profile = psd_tools.PSDImage.open(path).image_resources.get_data(1039)
        reference[..., :3] = icc_reference.to_srgb(reference[..., :3].astype(np.uint8), profile, "RGB")
    canvas = np.zeros((height, width, 4))
    ch, cw = ours.shape[:2]
    canvas[max(top, 0):min(top + ch, height), max(left, 0):min(left + cw, width)] = \
        ours[max(0, -top):ch - max(0, top + ch - height), max(0, -left):cw - max(0, left + cw - width)]
    assert keep.sum() >= 16, (name, layer_name, "no pixels to compare")
    d = np.abs(over_white(canvas) - over_white(reference))[keep]
    return float(d.mean()), float(d.max())


@pytest.mark.parametrize("name, layer, drawn_by, against, region, left_out, mean, most", CORPUS_CASES,
                         ids=[f"{c[0]}:{c[1]}" for c in CORPUS_CASES])
def test_corpus_gradients_are_drawn_as_the_writer_drew_them(psd, fmt, tmp_path, name, layer, drawn_by, against,
                                                             region, left_out, mean, most):
    if not os.path.isdir(CORPUS):
        pytest.skip(CORPUS_MISSING)
    got_mean, got_max = measure(psd, fmt, tmp_path, name, layer, drawn_by, against, region, left_out)
    assert got_mean <= mean and got_max <= most, (name, layer, got_mean, got_max)


def test_the_corpus_gradients_are_the_ones_the_table_names(psd):
    """The table holds every corpus gradient fill and gradient shape of a document with a real merged image
    or stored pixels of the layer, so a new one in the corpus is looked at."""
    if not os.path.isdir(CORPUS):
        pytest.skip(CORPUS_MISSING)
    from psd_tools.constants import Tag
    found = set()
    for name in sorted({c[0] for c in CORPUS_CASES}):
        for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants():
            if l._record.tagged_blocks is not None and Tag.GRADIENT_FILL_SETTING in l._record.tagged_blocks:
                found.add((name, l.name))
    # vector-mask2's Shape 1 is a custom shape of three opaque pixels: its edges, not its ramp, decide them.
    assert found - {(c[0], c[1]) for c in CORPUS_CASES} == {("vector-mask2.psd", "Shape 1")}


# ---- the geometry -----------------------------------------------------------------------------------------

KINDS = ["LINEAR", "RADIAL", "ANGLE", "REFLECTED", "DIAMOND"]


def expected(kind, angle, box, canvas, scale=100, reverse=False, align=True, offset=(0.0, 0.0)):
    """The gray (0..255) a black-to-white ramp without smoothing gives each canvas pixel, by the definition:
    the linear ramp runs between the two ends of the span through the box's centre (moved by the offset in
    percent of the box) along the angle, reaching the box's edges, times the scale; the others from the centre
    to the span's end (their radius). Both points lie on whole pixels (each coordinate taken down), a pixel is
    sampled at its top left corner, and the angle shape turns clockwise from the direction of the points.
    Also the pixels where the value is ambiguous (the angle shape's seam and centre)."""
    width, height = canvas
    l, t, r, b = box if align else (0, 0, width, height)
    w, h = r - l, b - t
    cx, cy = (l + r) / 2 + offset[0] / 100 * w, (t + b) / 2 + offset[1] / 100 * h
    ux, uy = math.cos(math.radians(angle)), -math.sin(math.radians(angle))
    half = min(w / 2 / abs(ux) if abs(ux) > 1e-9 else math.inf, h / 2 / abs(uy) if abs(uy) > 1e-9 else math.inf)
    half *= scale / 100
    linear = kind == "LINEAR"
    start = (cx - half * ux, cy - half * uy) if linear else (cx, cy)
    end = (cx + half * ux, cy + half * uy)
    sx, sy, ex, ey = (math.floor(v + 1e-7) for v in (*start, *end))
    vx, vy = ex - sx, ey - sy
    r2 = vx * vx + vy * vy
    y, x = np.mgrid[0:height, 0:width].astype(float)
    px, py = x - sx, y - sy
    along = (px * vx + py * vy) / r2
    ambiguous = np.zeros((height, width), bool)
    if kind == "LINEAR" or kind == "REFLECTED":
        tv = np.abs(along) if kind == "REFLECTED" else along
    elif kind == "RADIAL":
        tv = np.hypot(px, py) / math.sqrt(r2)
    elif kind == "DIAMOND":
        tv = np.abs(along) + np.abs((px * vy - py * vx) / r2)
    else:
        turn = (np.degrees(np.arctan2(-py, px)) - math.degrees(math.atan2(-vy, vx))) % 360
        tv = 1 - turn / 360
        ambiguous = (np.minimum(turn, 360 - turn) < 1e-6) | ((px == 0) & (py == 0))
    tv = np.clip(tv, 0, 1)
    if reverse:
        tv = 1 - tv
    return 255 * tv, ambiguous


def drawn(psd, fmt, canvas, box, kind, angle, scale=100, reverse=False, align=True, offset=(0.0, 0.0)):
    """The gray a gradient fill layer over `box` of a new document draws with `update`, on the canvas."""
    ly = fmt.layers
    doc = fmt.PsdImage(*canvas)
    layer = ly.filllayers.FillLayer.create_instance(ly.fillsettings.FillType.GRADIENT)
    doc.add_layer(layer)
    settings = ly.fillsettings.GradientFillSettings._cast_to(layer.fill_settings).value
    settings.gradient_type = ly.fillsettings.GradientType[kind]
    settings.angle, settings.scale, settings.reverse, settings.align_with_layer = float(angle), scale, reverse, align
    settings.horizontal_offset, settings.vertical_offset = offset
    ly.gradient.SolidGradient._cast_to(settings.gradient).value.interpolation = 0
    layer.fill_settings = settings
    layer.left, layer.top = box[0], box[1]
    layer.right, layer.bottom = box[2], box[3]
    layer.update()
    assert (layer.left, layer.top, layer.right, layer.bottom) == tuple(box)
    out = np.full((canvas[1], canvas[0]), np.nan)
    out[box[1]:box[3], box[0]:box[2]] = layer_rgba(psd, layer)[..., 0]
    return out


GEOMETRY = [(kind, angle, canvas, box) for kind in KINDS for angle in (0, 30, 90)
            for canvas, box in [((4, 4), (0, 0, 4, 4)), ((9, 6), (0, 0, 9, 6)), ((40, 30), (3, 2, 37, 29))]]


@pytest.mark.parametrize("kind, angle, canvas, box", GEOMETRY)
def test_every_kind_follows_the_geometry_of_its_settings(psd, fmt, kind, angle, canvas, box):
    want, ambiguous = expected(kind, angle, box, canvas)
    got = drawn(psd, fmt, canvas, box, kind, angle)
    keep = ~np.isnan(got) & ~ambiguous
    d = np.abs(got - want)[keep]
    # The ramp is a table of 1024 steps of 8-bit values: within a level of the exact gray.
    assert d.mean() <= 0.5 and d.max() <= 1.0, (kind, angle, canvas, float(d.mean()), float(d.max()))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("settings", [dict(reverse=True, angle=30), dict(scale=150, angle=30), dict(scale=40, angle=-60),
                                      dict(align=False, angle=30, offset=(10.0, -20.0)),
                                      dict(angle=135, offset=(-15.0, 5.0))])
def test_reverse_scale_offset_and_the_canvas_place_the_ramp(psd, fmt, kind, settings):
    canvas, box = (40, 30), (5, 4, 26, 21)
    settings = dict(settings)
    angle = settings.pop("angle")
    want, ambiguous = expected(kind, angle, box, canvas, **settings)
    got = drawn(psd, fmt, canvas, box, kind, angle, **settings)
    keep = ~np.isnan(got) & ~ambiguous
    d = np.abs(got - want)[keep]
    assert d.mean() <= 0.5 and d.max() <= 1.0, (kind, angle, settings, float(d.mean()), float(d.max()))
