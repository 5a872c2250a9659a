"""What the compositor draws from settings: fill layers without pixels (a solid colour, each gradient shape
with its stops, midpoints, smoothness and transparency, a pattern of the document's pattern block), and the
colour, gradient and pattern overlays and strokes (outside, inside, centred; a colour, gradient or pattern)
of a layer's effects block, against psd-tools' composite where it draws the same and against the geometry
the settings give; settings a file gives wrong are drawn as well as they can be, or not at all, and never
crash, hang or take memory beyond the document's; a saved edit reads back in psd-tools and Pillow."""

import io
import math
import struct
import time

import pytest

import psd_writer as w

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

W = H = 40
RED, BLUE, WHITE, BLACK = (255, 0, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)


# ---- descriptors -------------------------------------------------------------------------------------------

def colour_stop(rgb, at, mid=50):
    return ("Objc", b"Clrt", [(b"Clr ", w.rgb_color(*rgb)), (b"Type", ("enum", b"Clry", b"UsrS")),
                              (b"Lctn", ("long", at)), (b"Mdpn", ("long", mid))])


def opacity_stop(percent, at, mid=50):
    return ("Objc", b"TrnS", [(b"Opct", ("UntF", b"#Prc", percent)), (b"Lctn", ("long", at)), (b"Mdpn", ("long", mid))])


def ramp(colours=((RED, 0), (BLUE, 4096)), opacities=((100.0, 0), (100.0, 4096)), smooth=0.0, mids=None):
    mids = mids or [50] * len(colours)
    return ("Objc", b"Grdn", [
        (b"Nm  ", ("TEXT", "ramp")), (b"GrdF", ("enum", b"GrdF", b"CstS")), (b"Intr", ("doub", smooth)),
        (b"Clrs", ("VlLs", [colour_stop(c, at, m) for (c, at), m in zip(colours, mids)])),
        (b"Trns", ("VlLs", [opacity_stop(p, at) for p, at in opacities]))])


def gradient_items(shape=b"Lnr ", angle=0.0, reverse=False, grad=None):
    return [(b"Angl", ("UntF", b"#Ang", angle)), (b"Type", ("enum", b"GrdT", shape)), (b"Rvrs", ("bool", reverse)),
            (b"Grad", grad or ramp())]


def pattern_items(ident="pat-1", scale=100.0, phase=(0.0, 0.0)):
    return [(b"Ptrn", ("Objc", b"Ptrn", [(b"Nm  ", ("TEXT", "p")), (b"Idnt", ("TEXT", ident))])),
            (b"Scl ", ("UntF", b"#Prc", scale)),
            (b"phase", ("Objc", b"Pnt ", [(b"Hrzn", ("doub", phase[0])), (b"Vrtc", ("doub", phase[1]))]))]


def effect(klass, items, mode=b"Nrml", opacity=100.0, on=True):
    return ("Objc", klass, [(b"enab", ("bool", on)), (b"Md  ", ("enum", b"BlnM", mode)),
                            (b"Opct", ("UntF", b"#Prc", opacity))] + items)


def effects_block(*effects, master=True):
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", master))]
    keys = {b"SoFi": b"SoFi", b"GrFl": b"GrFl", b"patternFill": b"patternFill", b"FrFX": b"FrFX"}
    items += [(keys[e[1]], e) for e in effects]
    return w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))


def stroke(position, size, paint=b"SClr", fill_items=None, mode=b"Nrml", opacity=100.0):
    items = [(b"Styl", ("enum", b"FStl", position)), (b"PntT", ("enum", b"FrFl", paint)),
             (b"Sz  ", ("UntF", b"#Pxl", size))]
    return effect(b"FrFX", items + (fill_items or [(b"Clr ", w.rgb_color(*BLUE))]), mode, opacity)


# ---- documents ---------------------------------------------------------------------------------------------

# The pattern the fixtures tile: 3 x 2 pixels, each of its own colour.
PATTERN = [(10, 20, 30), (200, 40, 90), (0, 250, 5), (128, 128, 255), (255, 255, 0), (60, 60, 60)]
PATTERN_BLOCK = w.tagged(b"Patt", w.pattern_block([("pat-1", 3, 2, [bytes(p[c] for p in PATTERN) for c in range(3)])]))


def fill_layer(key, items, rect=(0, 0, 0, 0), extra=b""):
    """A fill layer of no pixels (its channels hold no data): its settings block (SoCo, GdFl or PtFl) and any
    further blocks."""
    return w.Layer("fill", *rect, {c: b"" for c in (-1, 0, 1, 2)},
                   blocks=w.tagged(key, w.descriptor_block(b"null", items)) + extra)


def pixel_layer(rect, rgba, extra=b"", name="pixels"):
    top, left, bottom, right = rect
    n = (bottom - top) * (right - left)
    planes = {-1: bytes([rgba[3]]) * n, 0: bytes([rgba[0]]) * n, 1: bytes([rgba[1]]) * n, 2: bytes([rgba[2]]) * n}
    return w.Layer(name, *rect, planes, blocks=extra)


def document(*layers, blocks=b"", size=(W, H), merged=False):
    """An RGB document of the layers whose file says it holds no merged image (an export composites them),
    or with `merged` a white one it says is real."""
    width, height = size
    return w.document(width, height, 3, w.merged_raw([w.solid(width, height, 255)] * 3),
                      resources=b"" if merged else w.version_info(False), layers=list(layers), blocks=blocks)


def exported(psd, data):
    """The PNG export of a document's bytes, as RGBA floats (height x width x 4)."""
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(io.BytesIO(data)).save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA")).astype(float)


def theirs(data):
    """psd-tools' composite of the layers, drawn from their settings."""
    return np.asarray(psd_tools.PSDImage.open(io.BytesIO(data)).composite(force=True).convert("RGBA")).astype(float)


def over_white(rgba):
    return rgba[..., :3] * rgba[..., 3:] / 255 + 255 * (1 - rgba[..., 3:] / 255)


def distance(a, b):
    """The mean difference of two images over white (0 to 255)."""
    return float(np.abs(over_white(a) - over_white(b)).mean())


# ---- fill layers -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, angle, reverse", [
    (b"Lnr ", 0.0, False), (b"Lnr ", 90.0, True), (b"Rdl ", 0.0, False), (b"Angl", 30.0, False),
    (b"Rflc", 0.0, False), (b"Dmnd", 0.0, False)])
def test_each_gradient_shape_draws_as_psd_tools_draws_it(psd, shape, angle, reverse):
    data = document(fill_layer(b"GdFl", gradient_items(shape, angle, reverse)))
    ours, want = exported(psd, data), theirs(data)
    # The two sample the ramp half a pixel apart (and the angle shape's seam falls between them).
    assert distance(ours, want) < 5, shape
    assert distance(ours, np.full_like(ours, 255)) > 60  # drawn, not left white


def noise_gradient(seed=3650322, model=b"RGBC", mins=(0, 0, 0, 0), maxs=(100, 100, 100, 100), transparency=False,
                   restricted=False, roughness=2048):
    return ("Objc", b"Grdn", [
        (b"Nm  ", ("TEXT", "noise")), (b"GrdF", ("enum", b"GrdF", b"ClNs")), (b"ShTr", ("bool", transparency)),
        (b"VctC", ("bool", restricted)), (b"ClrS", ("enum", b"ClrS", model)), (b"RndS", ("long", seed)),
        (b"Smth", ("long", roughness)), (b"Mnm ", ("VlLs", [("long", v) for v in mins])),
        (b"Mxm ", ("VlLs", [("long", v) for v in maxs]))])


def noise_row(psd, **settings):
    """The RGBA of a left-to-right noise gradient fill 256 pixels wide."""
    data = document(fill_layer(b"GdFl", gradient_items(b"Lnr ", 0.0, False, noise_gradient(**settings))), size=(256, 2))
    return exported(psd, data)[0]


def saturation(rgba):
    """Each pixel's HSB saturation, 0 to 1."""
    top, bottom = rgba[:, :3].max(axis=1), rgba[:, :3].min(axis=1)
    return np.where(top > 0, (top - bottom) / np.maximum(top, 1e-9), 0.0)


SEEDS = (1, 77, 123456, 3650322)


def test_a_noise_gradient_is_as_saturated_as_random_colours(psd):
    # Each component walks between its minimum and maximum: at 0 and 100 % the ramp's colours are as
    # saturated as colours drawn at random (pale bands averaged about the middle would be near 0.25).
    uniform = saturation(np.random.default_rng(0).random((100000, 3)) * 255).mean()
    means = [saturation(noise_row(psd, seed=seed)).mean() for seed in SEEDS]
    assert abs(np.mean(means) - uniform) < 0.1 and min(means) > 0.45, (means, uniform)
    row = noise_row(psd, seed=SEEDS[0])
    assert (noise_row(psd, seed=SEEDS[0]) == row).all() and (noise_row(psd, seed=SEEDS[1]) != row).any()  # the seed's own
    assert (row[:, 3] == 255).all() and (np.ptp(row[:, :3], axis=0) > 150).all()


# (settings, what the ramp's RGBA rows hold)
NOISE = [
    ({"mins": (0, 10, 0, 0), "maxs": (100, 90, 100, 100)},  # each channel within its limits
     lambda px: 25 <= px[:, 1].min() and px[:, 1].max() <= 230 and np.ptp(px[:, 1]) > 100),
    ({"transparency": True, "mins": (0, 0, 0, 20)},  # the alpha walks between its limits too
     lambda px: px[:, 3].min() >= 50 and np.ptp(px[:, 3]) > 60),
    ({"model": b"HSBC", "maxs": (100, 0, 100, 100)}, lambda px: (saturation(px) == 0).all()),  # no saturation: grays
    ({"model": b"HSBC", "mins": (0, 100, 100, 0)},  # full saturation and brightness: every hue
     lambda px: (saturation(px) > 0.99).all() and np.ptp(px[:, :3], axis=0).min() > 200),
    ({"model": b"LbCl", "mins": (0, 50, 50, 0), "maxs": (100, 50, 50, 100)},  # a and b at 0: grays of every lightness
     lambda px: np.ptp(px[:, :3], axis=1).max() <= 3 and np.ptp(px[:, 0]) > 100),
    ({"restricted": True}, lambda px: saturation(px).max() <= 0.76),  # restricted colours: saturation held
    ({"roughness": 0}, lambda px: (np.ptp(px, axis=0) == 0).all()),  # no roughness: one colour
]


@pytest.mark.parametrize("settings, holds", NOISE, ids=[",".join(n[0]) for n in NOISE])
def test_a_noise_gradient_walks_its_model_s_components_between_their_limits(psd, settings, holds):
    assert holds(noise_row(psd, **settings))


# (colour stops, their midpoints, smoothness, reverse) -> the red of columns 25, 50, 75 of a left-to-right
# ramp of black to white 100 pixels wide (t = x / 100).
RAMPS = [
    (((BLACK, 0), (WHITE, 4096)), [50, 50], 0.0, False, (64, 128, 191)),
    (((BLACK, 0), (WHITE, 4096)), [50, 25], 0.0, False, (128, 170, 212)),   # the midpoint at a quarter
    (((WHITE, 4096), (BLACK, 0)), [50, 50], 0.0, False, (64, 128, 191)),   # stops out of order: sorted
    (((BLACK, 0), (WHITE, 4096)), [50, 50], 0.0, True, (191, 128, 64)),
    (((BLACK, 0), (WHITE, 4096)), [50, 50], 4096.0, False, (52, 128, 203)),  # smooth: half way to an S-curve
    (((BLACK, 1024), (WHITE, 3072)), [50, 50], 0.0, False, (0, 128, 255)),  # the ends held beyond the stops
    ((((0, 0, 0), 0), ((255, 0, 0), 2048), ((255, 255, 255), 4096)), [50, 50, 50], 0.0, False, (128, 255, 255)),
]


# A linear ramp runs through the box's centre along its angle and reaches the box's edges there: (angle,
# box width and height, pixel (x, y)) -> the ramp's place there (a black to white ramp's red / 255).
PLACES = [
    (0.0, (100, 40), (25, 20), 0.25), (90.0, (100, 40), (50, 10), 0.75), (180.0, (100, 40), (25, 20), 0.75),
    (45.0, (100, 100), (0, 50), 0.25), (45.0, (100, 100), (99, 0), 0.995),
    (10.0, (64, 32), (8, 16), 0.5 + (8 - 32) * math.cos(math.radians(10)) / 65.0),
]


@pytest.mark.parametrize("angle, size, at, want", PLACES)
def test_a_linear_gradient_reaches_the_box_s_edges_along_its_angle(psd, angle, size, at, want):
    grad = ramp(((BLACK, 0), (WHITE, 4096)))
    data = document(fill_layer(b"GdFl", gradient_items(b"Lnr ", angle, False, grad)), size=size)
    assert exported(psd, data)[at[1], at[0], 0] == pytest.approx(want * 255, abs=2)


@pytest.mark.parametrize("colours, mids, smooth, reverse, want", RAMPS)
def test_a_gradient_runs_between_its_stops_by_their_midpoints(psd, colours, mids, smooth, reverse, want):
    grad = ramp(colours, smooth=smooth, mids=mids)
    data = document(fill_layer(b"GdFl", gradient_items(b"Lnr ", 0.0, reverse, grad)), size=(100, 4))
    red = exported(psd, data)[2, :, 0]
    assert [abs(red[x] - v) <= 2 for x, v in zip((25, 50, 75), want)] == [True] * 3, red[[25, 50, 75]]


def test_a_gradient_s_transparency_stops_give_its_alpha(psd):
    grad = ramp(((RED, 0), (RED, 4096)), ((100.0, 0), (0.0, 4096)))
    data = document(fill_layer(b"GdFl", gradient_items(b"Lnr ", 0.0, False, grad)), size=(100, 4))
    alpha = exported(psd, data)[2, :, 3]
    assert [round(alpha[x]) for x in (0, 50, 99)] == pytest.approx([255, 128, 3], abs=2)


def test_a_solid_colour_fill_layer_fills_its_area_under_its_mask(psd):
    # A fill layer of no rectangle fills the canvas; its user mask (255 over a rectangle, 0 beyond) lets it
    # show only there.
    top, left, bottom, right = 5, 8, 25, 30
    layer = fill_layer(b"SoCo", [(b"Clr ", w.rgb_color(20, 140, 220))])
    layer.planes[-2] = b"\xff" * ((bottom - top) * (right - left))
    layer.mask = w.user_mask(top, left, bottom, right)
    data = document(layer)
    ours = exported(psd, data)
    assert distance(ours, theirs(data)) < 0.5
    assert tuple(ours[10, 10]) == (20, 140, 220, 255) and ours[2, 2, 3] == 0 and ours[26, 10, 3] == 0


@pytest.mark.parametrize("fill_enabled", [True, False])
def test_a_shape_s_stroke_content_fills_it_where_its_stroke_settings_leave_the_fill_on(psd, fill_enabled):
    content = w.tagged(b"vscg", b"SoCo" + w.descriptor_block(b"null", [(b"Clr ", w.rgb_color(90, 10, 200))]))
    settings = w.tagged(b"vstk", w.descriptor_block(b"strokeStyle", [(b"fillEnabled", ("bool", fill_enabled))]))
    layer = w.Layer("shape", 0, 0, 0, 0, {c: b"" for c in (-1, 0, 1, 2)}, blocks=content + settings)
    ours = exported(psd, document(layer))
    assert tuple(ours[5, 5]) == ((90, 10, 200, 255) if fill_enabled else (0, 0, 0, 0))


@pytest.mark.parametrize("rect, scale, phase, at, want", [
    ((0, 0, 0, 0), 100.0, (0, 0), [(0, 0), (1, 2), (3, 4)], [0, 5, 4]),
    ((3, 5, 30, 30), 100.0, (0, 0), [(3, 5), (4, 7), (5, 9)], [0, 5, 1]),    # tiled from the layer's corner
    ((0, 0, 0, 0), 200.0, (0, 0), [(0, 0), (1, 1), (2, 3)], [0, 0, 4]),      # each pixel twice as large
    ((0, 0, 0, 0), 100.0, (1, 0), [(0, 0), (0, 1)], [2, 0]),                  # moved a pixel right
])
def test_a_pattern_fill_layer_tiles_the_document_s_pattern(psd, rect, scale, phase, at, want):
    data = document(fill_layer(b"PtFl", pattern_items(scale=scale, phase=phase), rect), blocks=PATTERN_BLOCK)
    ours = exported(psd, data)
    assert [tuple(int(v) for v in ours[y, x, :3]) for y, x in at] == [PATTERN[k] for k in want]
    if scale == 100.0 and phase == (0, 0):
        assert distance(ours, theirs(data)) < 0.01


# ---- layer effects -----------------------------------------------------------------------------------------

def square(extra=b"", colour=(255, 0, 0, 255)):
    """A white background and a 10 x 10 square at rows 10..20, columns 15..25 of the canvas with `extra` blocks."""
    return document(pixel_layer((0, 0, H, W), (255, 255, 255, 255), name="background"),
                    pixel_layer((10, 15, 20, 25), colour, extra, name="square"), blocks=PATTERN_BLOCK)


@pytest.mark.parametrize("fx", [
    effect(b"SoFi", [(b"Clr ", w.rgb_color(0, 200, 100))], b"Mltp", 60.0),
    effect(b"GrFl", gradient_items(b"Lnr ", 0.0) + [(b"Algn", ("bool", True))], b"Nrml", 80.0),
    effect(b"patternFill", pattern_items(), b"Scrn", 100.0),
], ids=["colour", "gradient", "pattern"])
def test_an_overlay_draws_over_the_layer_as_psd_tools_draws_it(psd, fx):
    data = square(effects_block(fx))
    ours = exported(psd, data)
    assert distance(ours, theirs(data)) < 0.6
    assert distance(ours, exported(psd, square())) > 0.5  # drawn


def grouped(children, extra=b""):
    """A group (composited on its own: normal mode) of the layers with `extra` blocks on its record: its end
    marker, its layers, its record."""
    empty = {c: b"" for c in (-1, 0, 1, 2)}
    end = w.Layer("</Layer group>", 0, 0, 0, 0, empty, blocks=w.tagged(b"lsct", struct.pack(">I", 3)))
    record = w.Layer("group", 0, 0, 0, 0, empty, blocks=w.tagged(b"lsct", struct.pack(">I", 1) + b"8BIMnorm") + extra)
    return [end, *children, record]


@pytest.mark.parametrize("fx", [
    effect(b"SoFi", [(b"Clr ", w.rgb_color(0, 200, 100))], b"Nrml", 70.0),
    effect(b"GrFl", gradient_items(b"Rdl ", 0.0), b"Mltp", 100.0),
], ids=["colour", "gradient"])
def test_a_group_s_overlay_draws_over_its_layers(psd, fx):
    def layers(extra):
        return document(pixel_layer((0, 0, H, W), (255, 255, 255, 255), name="background"),
                        *grouped([pixel_layer((10, 15, 20, 25), (255, 0, 0, 255)),
                                  pixel_layer((22, 5, 30, 35), (0, 0, 255, 128))], extra))
    data = layers(effects_block(fx))
    ours = exported(psd, data)
    assert distance(ours, theirs(data)) < 1.5
    assert distance(ours, exported(psd, layers(b""))) > 1  # drawn


def test_a_group_s_stroke_follows_its_layers_edges(psd):
    layers = [pixel_layer((0, 0, H, W), (255, 255, 255, 255), name="background"),
              *grouped([pixel_layer((10, 15, 20, 25), (255, 0, 0, 255))], effects_block(stroke(b"OutF", 3.0)))]
    row = exported(psd, document(*layers))[15]
    assert [tuple(int(v) for v in row[x, :3]) for x in (11, 13, 16, 26, 29)] == [WHITE, BLUE, RED, BLUE, WHITE]


def test_a_solid_colour_fill_layer_under_a_gradient_overlay(psd):
    fill = fill_layer(b"SoCo", [(b"Clr ", w.rgb_color(30, 160, 60))],
                      extra=effects_block(effect(b"GrFl", gradient_items(b"Lnr ", 90.0))))
    data = document(fill)
    ours, want = exported(psd, data), theirs(data)
    assert distance(ours, want) < 3
    flat = np.zeros_like(ours)
    flat[...] = (30, 160, 60, 255)
    assert distance(ours, flat) > 60


def test_effects_switched_off_are_not_drawn(psd):
    plain = exported(psd, square())
    overlay = effect(b"SoFi", [(b"Clr ", w.rgb_color(0, 200, 100))])
    assert (exported(psd, square(effects_block(overlay, master=False))) == plain).all()
    off = effect(b"SoFi", [(b"Clr ", w.rgb_color(0, 200, 100))], on=False)
    assert (exported(psd, square(effects_block(off))) == plain).all()


# A 3-pixel stroke round the square (columns 15..25): the colour of row 15 at the columns given, from
# left of the square to inside it. "b" the stroke, "r" the square, "w" the background, "m" a mix.
STROKES = [
    (b"OutF", {11: "w", 12: "b", 14: "b", 15: "r", 19: "r"}),
    (b"InsF", {13: "w", 14: "w", 15: "b", 17: "b", 18: "r", 19: "r"}),
    (b"CtrF", {12: "w", 13: "m", 14: "b", 15: "b", 16: "m", 17: "r"}),
]


@pytest.mark.parametrize("position, want", STROKES)
def test_a_stroke_lies_outside_inside_or_across_the_layer_s_edge(psd, position, want):
    got = exported(psd, square(effects_block(stroke(position, 3.0))))[15]
    colours = {"b": BLUE, "r": RED, "w": WHITE}
    for x, kind in want.items():
        px = tuple(int(v) for v in got[x, :3])
        if kind == "m":
            assert px[0] < 250 and px[2] > 5 and px != BLUE, (x, px)
        else:
            assert px == colours[kind], (x, kind, px)


@pytest.mark.parametrize("paint, items, check", [
    (b"GrFl", gradient_items(b"Lnr ", 0.0), lambda row: row[12, 0] > row[27, 0] and row[12, 2] < row[27, 2]),
    (b"Ptrn", pattern_items(), lambda row: {tuple(int(v) for v in row[x, :3]) for x in (12, 13, 14)} <= set(PATTERN)),
], ids=["gradient", "pattern"])
def test_a_stroke_is_filled_with_a_gradient_or_a_pattern(psd, paint, items, check):
    row = exported(psd, square(effects_block(stroke(b"OutF", 3.0, paint, items))))[15]
    assert check(row)


# A black to white stroke, left to right, round the square (columns 15..25): the ramp spans the stroke's own
# box, the square's grown by the band beyond its edge (its width outside, half of it centred, none inside),
# from black at the box's left column to white at its right edge.
@pytest.mark.parametrize("position, reach", [(b"OutF", 4), (b"CtrF", 2), (b"InsF", 0)])
def test_a_stroke_s_gradient_spans_the_stroke_s_own_box(psd, position, reach):
    grad = ramp(((BLACK, 0), (WHITE, 4096)))
    row = exported(psd, square(effects_block(stroke(position, 4.0, b"GrFl", gradient_items(b"Lnr ", 0.0, False, grad)))))[15]
    left, right = 15 - reach, 25 + reach
    band = [*range(left, left + 4), *range(right - 4, right)]  # the stroke's 4 columns on either side
    got = {x: int(row[x, 0]) for x in band}
    want = {x: round(255 * (x - left) / (right - left)) for x in band}
    assert all(abs(got[x] - want[x]) <= 2 for x in band), (got, want)
    assert row[left, 0] <= 2 and 0 < row[left + 1, 0] < row[right - 2, 0] < row[right - 1, 0] < 255


def test_a_stroke_blends_by_its_mode_and_opacity_and_the_layer_s(psd):
    half = exported(psd, square(effects_block(stroke(b"OutF", 3.0, opacity=50.0))))[15, 13, :3]
    assert tuple(half) == pytest.approx((127.5, 127.5, 255), abs=1.5)
    multiplied = exported(psd, square(effects_block(stroke(b"OutF", 3.0, mode=b"Mltp"))))[15, 13, :3]
    assert tuple(multiplied) == BLUE  # blue times the white backdrop


# ---- settings a file gives wrong ---------------------------------------------------------------------------

def nested(depth):
    value = ("doub", 1.0)
    for _ in range(depth):
        value = ("Objc", b"null", [(b"deep", value)])
    return value


def lying_pattern():
    """A pattern record whose channel says it is 300 x 200 where the record says 3 x 2."""
    block = bytearray(w.pattern_block([("pat-1", 3, 2, [bytes(6)] * 3)]))
    at = block.index(struct.pack(">4I", 0, 0, 2, 3), 60)  # the first channel's rectangle
    block[at:at + 16] = struct.pack(">4I", 0, 0, 200, 300)
    return w.tagged(b"Patt", bytes(block))


def deep_pattern():
    """A pattern record whose channels are of a depth no format has (7 bits)."""
    block = bytearray(w.pattern_block([("pat-1", 3, 2, [bytes(6)] * 3)]))
    at = block.index(struct.pack(">4I", 0, 0, 2, 3) + struct.pack(">HB", 8, 0), 60)
    block[at + 16:at + 18] = struct.pack(">H", 7)
    return w.tagged(b"Patt", bytes(block))


BAD = {
    "no stops": (b"GdFl", gradient_items(grad=("Objc", b"Grdn", [(b"GrdF", ("enum", b"GrdF", b"CstS"))])), b"", True),
    "stops of wrong types": (b"GdFl", gradient_items(grad=("Objc", b"Grdn", [
        (b"Clrs", ("VlLs", [("TEXT", "red"), ("long", 3)])), (b"Trns", ("bool", True))])), b"", True),
    "a gradient that is a number": (b"GdFl", [(b"Type", ("long", 7)), (b"Grad", ("doub", 1.0))], b"", False),
    "absurd numbers": (b"GdFl", [(b"Angl", ("doub", float("nan"))), (b"Scl ", ("doub", 1e308)),
                                 (b"Type", ("enum", b"GrdT", b"Lnr ")), (b"Grad", ramp())], b"", True),
    "nested too deep": (b"SoCo", [(b"Clr ", nested(40))], b"", False),
    "a colour of no known class": (b"SoCo", [(b"Clr ", ("Objc", b"XYZC", []))], b"", False),
    "a pattern the document lacks": (b"PtFl", pattern_items("no-such"), PATTERN_BLOCK, False),
    "a pattern whose size lies": (b"PtFl", pattern_items(), lying_pattern(), False),
    "a pattern of no known depth": (b"PtFl", pattern_items(), deep_pattern(), False),
    "a pattern of absurd scale": (b"PtFl", pattern_items(scale=1e-300), PATTERN_BLOCK, True),
}


@pytest.mark.parametrize("name", sorted(BAD))
def test_fill_settings_that_lie_are_drawn_as_well_as_they_can_be(psd, name):
    key, items, blocks, drawn = BAD[name]
    ours = exported(psd, document(fill_layer(key, items), blocks=blocks))
    assert ours.shape == (H, W, 4)
    assert (ours[..., 3] > 0).any() == drawn


def test_a_truncated_settings_block_draws_nothing(psd):
    block = w.descriptor_block(b"null", gradient_items())
    layer = w.Layer("fill", 0, 0, 0, 0, {}, blocks=w.tagged(b"GdFl", block[:len(block) // 2]))
    assert (exported(psd, document(layer))[..., 3] == 0).all()


@pytest.mark.parametrize("fx", [
    stroke(b"OutF", 1e9), stroke(b"CtrF", float("inf")), stroke(b"InsF", -5.0),
    effect(b"FrFX", [(b"Sz  ", ("TEXT", "wide")), (b"Styl", ("long", 2)), (b"PntT", ("bool", False))]),
    effect(b"SoFi", [(b"Clr ", ("TEXT", "red"))], opacity=1e300),
], ids=["a stroke of 10^9", "an infinite stroke", "a negative stroke", "wrong types", "absurd opacity"])
def test_effect_settings_that_lie_are_drawn_as_well_as_they_can_be(psd, fx):
    start = time.monotonic()
    ours = exported(psd, square(effects_block(fx)))
    assert time.monotonic() - start < 20
    assert tuple(ours[15, 20, :3]) in (RED, BLUE)  # the square, or a stroke over it


def test_a_stroke_of_absurd_width_over_a_large_canvas_stays_within_the_document_s_memory(psd):
    # The stroke's band would cover the canvas many times over beyond it: made over the canvas and the
    # layer's edge only, it fills the canvas round the layer.
    size = (3000, 3000)
    layer = pixel_layer((1400, 1400, 1410, 1410), (255, 0, 0, 255), effects_block(stroke(b"OutF", 1e9)))
    data = document(layer, size=size)
    start = time.monotonic()
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(io.BytesIO(data)).save(out, psd.imageoptions.PngOptions())
    assert time.monotonic() - start < 60
    image = Image.open(io.BytesIO(out.getvalue())).convert("RGB")
    assert image.size == size
    assert image.getpixel((0, 0)) == BLUE and image.getpixel((2999, 10)) == BLUE and image.getpixel((1405, 1405)) == RED


# ---- a saved edit ------------------------------------------------------------------------------------------

def test_a_saved_edit_reads_back_in_psd_tools_and_pillow(psd, tmp_path):
    data = document(fill_layer(b"GdFl", gradient_items(b"Rdl ", 0.0)),
                    pixel_layer((10, 15, 20, 25), (255, 0, 0, 255), effects_block(
                        effect(b"SoFi", [(b"Clr ", w.rgb_color(0, 200, 100))], b"Mltp", 60.0)), "square"),
                    merged=True)
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    doc.layers[-1].opacity = 200  # enters the composite
    path = str(tmp_path / "edited.psd")
    doc.save(path)
    png = io.BytesIO()
    doc.save(png, psd.imageoptions.PngOptions())
    ours = np.asarray(Image.open(io.BytesIO(png.getvalue())).convert("RGBA")).astype(float)
    saved = psd_tools.PSDImage.open(path)
    merged = np.asarray(saved.topil().convert("RGBA")).astype(float)
    assert distance(merged, ours) < 0.5  # the file's merged image is the composite
    assert distance(merged, np.asarray(saved.composite(force=True).convert("RGBA")).astype(float)) < 5
    with Image.open(path) as pillow:
        assert distance(np.asarray(pillow.convert("RGBA")).astype(float), merged) < 0.5
