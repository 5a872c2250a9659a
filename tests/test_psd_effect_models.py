"""The shadows, glows, satin and bevel a composite draws, each against the model its drawing code states: the
layer's coverage moved by the distance along the light, spread or choked, blurred by three box blurs that
reach the size (an inner glow by a Gaussian of standard deviation size / 2.5 over its range; a numpy model of
the same formula here), lit for a bevel; settings a file gives wrong are drawn in bounded time and memory."""

import io
import math
import struct
import time

import pytest

import psd_writer as w

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")
ndimage = pytest.importorskip("scipy.ndimage")

SIZE = 64
SQUARE = (20, 22, 40, 42)  # top, left, bottom, right
RED, BLACK, WHITE = (255, 0, 0), (0, 0, 0), (255, 255, 255)


def enum(kind, value):
    return ("enum", kind, value)


def effect(klass, items, mode=b"Nrml", opacity=100.0, colour=BLACK):
    return ("Objc", klass, [(b"enab", ("bool", True)), (b"Md  ", enum(b"BlnM", mode)), (b"Clr ", w.rgb_color(*colour)),
                            (b"Opct", ("UntF", b"#Prc", opacity))] + items)


def shadow(klass=b"DrSh", angle=90.0, distance=5.0, size=0.0, spread=0.0, global_light=False, conceals=True):
    return effect(klass, [(b"uglg", ("bool", global_light)), (b"lagl", ("UntF", b"#Ang", angle)),
                          (b"Dstn", ("UntF", b"#Pxl", distance)), (b"Ckmt", ("UntF", b"#Pxl", spread)),
                          (b"blur", ("UntF", b"#Pxl", size)), (b"layerConceals", ("bool", conceals))])


def glow(klass=b"OrGl", size=6.0, spread=0.0, precise=False, centre=False, colour=(255, 255, 0), extent=None):
    extra = [(b"Inpr", ("UntF", b"#Prc", extent))] if extent is not None else []
    return effect(klass, [(b"GlwT", enum(b"BETE", b"PrBL" if precise else b"SfBL")), (b"Ckmt", ("UntF", b"#Prc", spread)),
                          (b"blur", ("UntF", b"#Pxl", size)),
                          (b"glwS", enum(b"IGSr", b"SrcC" if centre else b"SrcE"))] + extra, b"Nrml", 100.0, colour)


def satin(angle=0.0, distance=4.0, size=3.0, invert=False):
    return effect(b"ChFX", [(b"lagl", ("UntF", b"#Ang", angle)), (b"Dstn", ("UntF", b"#Pxl", distance)),
                            (b"blur", ("UntF", b"#Pxl", size)), (b"Invr", ("bool", invert))])


def bevel(style=b"InrB", technique=b"PrBL", size=6.0, depth=100.0, down=False, angle=180.0, altitude=30.0, soften=0.0):
    return ("Objc", b"ebbl", [
        (b"enab", ("bool", True)), (b"hglM", enum(b"BlnM", b"Nrml")), (b"hglC", w.rgb_color(*WHITE)),
        (b"hglO", ("UntF", b"#Prc", 100.0)), (b"sdwM", enum(b"BlnM", b"Nrml")), (b"sdwC", w.rgb_color(*BLACK)),
        (b"sdwO", ("UntF", b"#Prc", 100.0)), (b"bvlT", enum(b"bvlT", technique)), (b"bvlS", enum(b"BESl", style)),
        (b"uglg", ("bool", False)), (b"lagl", ("UntF", b"#Ang", angle)), (b"Lald", ("UntF", b"#Ang", altitude)),
        (b"srgR", ("UntF", b"#Prc", depth)), (b"blur", ("UntF", b"#Pxl", size)),
        (b"bvlD", enum(b"BESs", b"Out " if down else b"In  ")), (b"Sftn", ("UntF", b"#Pxl", soften))])


def effects_block(*effects):
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True))]
    items += [(e[1], e) for e in effects]
    return w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))


def pixel_layer(rect, rgba, extra=b"", name="pixels"):
    top, left, bottom, right = rect
    n = (bottom - top) * (right - left)
    planes = {-1: bytes([rgba[3]]) * n, 0: bytes([rgba[0]]) * n, 1: bytes([rgba[1]]) * n, 2: bytes([rgba[2]]) * n}
    return w.Layer(name, *rect, planes, blocks=extra)


def square_document(*effects, colour=(255, 0, 0, 255), resources=b"", size=SIZE, rect=SQUARE, extra=b"",
                    background=(255, 255, 255, 255)):
    """A white background and a square with the effects, its file holding no merged image."""
    layers = [pixel_layer((0, 0, size, size), background, name="background"),
              pixel_layer(rect, colour, (effects_block(*effects) if effects else b"") + extra, "square")]
    return w.document(size, size, 3, w.merged_raw([w.solid(size, size, 255)] * 3),
                      resources=w.version_info(False) + resources, layers=layers)


def exported(psd, data):
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(io.BytesIO(data)).save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB")).astype(float)


# ---- the model, in numpy -----------------------------------------------------------------------------------

def shape(rect=SQUARE, dx=0, dy=0, size=SIZE):
    s = np.zeros((size, size))
    top, left, bottom, right = rect
    s[max(0, top + dy):bottom + dy, max(0, left + dx):right + dx] = 1
    return s


def blurred(p, size):
    total = int(math.floor(size + 0.5))
    for r in (total // 3, (total + 1) // 3, (total + 2) // 3):
        if r > 0:
            p = ndimage.uniform_filter1d(p, 2 * r + 1, axis=1, mode="nearest")
            p = ndimage.uniform_filter1d(p, 2 * r + 1, axis=0, mode="nearest")
    return p


def inner_glow_blur(p, size):
    """An inner glow's blur: the Gaussian of standard deviation size / 2.5, the edges held beyond the canvas."""
    return ndimage.gaussian_filter(p, size / 2.5, mode="nearest", truncate=4.0)


def spread(p, radius):
    if radius <= 0:
        return p
    d = ndimage.distance_transform_edt(p < 0.5)
    return np.maximum(p, np.clip(radius + 1 - d, 0, 1))


def over(backdrop, colour, coverage):
    return backdrop * (1 - coverage[..., None]) + np.array(colour, float) * coverage[..., None]


def picture(below=None, above=None, colour=RED):
    """The white canvas, an effect's (colour, coverage) beneath the square, the square, one over it."""
    image = np.full((SIZE, SIZE, 3), 255.0)
    if below:
        image = over(image, *below)
    image = over(image, colour, shape())
    if above:
        image = over(image, *above)
    return image


def offset(angle, distance):
    return round(-distance * math.cos(math.radians(angle))), round(distance * math.sin(math.radians(angle)))


# ---- shadows and glows against the model --------------------------------------------------------------------

@pytest.mark.parametrize("angle, distance, size, spread_percent", [
    (90.0, 5.0, 0.0, 0.0),    # straight down, hard
    (120.0, 6.0, 6.0, 0.0),   # down and right, blurred
    (-45.0, 4.0, 9.0, 50.0),  # up and right, half of it spread
    (30.0, 0.0, 12.0, 0.0),   # no distance: a halo
])
def test_a_drop_shadow_is_the_shape_moved_from_the_light_spread_and_blurred(psd, angle, distance, size, spread_percent):
    ours = exported(psd, square_document(shadow(angle=angle, distance=distance, size=size, spread=spread_percent)))
    dx, dy = offset(angle, distance)
    radius = size * spread_percent / 100
    cover = blurred(spread(shape(dx=dx, dy=dy), radius), size - radius) * (1 - shape())
    want = picture(below=(BLACK, cover))
    assert np.abs(ours - want).max() <= 2.5
    if distance:  # the shadow lies away from the light: below the square for light from above
        assert (ours != picture()).any()


@pytest.mark.parametrize("klass", [b"DrSh", b"OrGl", b"IrSh"])
def test_a_shadow_or_glow_of_a_layer_that_fills_the_canvas_is_drawn(psd, klass):
    # Its planes take several times the canvas's bytes: still within what the canvas bounds, so drawn.
    n, rect = 1024, (12, 12, 1012, 1012)
    fx = glow(klass, size=6.0) if klass == b"OrGl" else shadow(klass, angle=120.0, distance=6.0, size=6.0)
    ours = exported(psd, square_document(fx, size=n, rect=rect))
    square = shape(rect, size=n)
    if klass == b"OrGl":
        cover = blurred(square, 6.0)
    else:
        dx, dy = offset(120.0, 6.0)
        moved = shape(rect, dx, dy, size=n) if klass == b"DrSh" else 1 - shape(rect, dx, dy, size=n)
        cover = blurred(moved, 6.0) * (1 - square if klass == b"DrSh" else square)
    image = np.full((n, n, 3), 255.0)
    colour = (255, 255, 0) if klass == b"OrGl" else BLACK
    if klass != b"IrSh":
        image = over(image, colour, cover)
    image = over(image, RED, square)
    if klass == b"IrSh":
        image = over(image, colour, cover)
    assert (cover > 0.5).sum() > 1000 and np.abs(ours - image).max() <= 2.5


def test_a_drop_shadow_the_layer_does_not_knock_out_shows_through_its_fill(psd):
    clear = w.tagged(b"iOpa", bytes([0, 0, 0, 0]))  # fill opacity 0: the square's pixels are not drawn
    knocked = exported(psd, square_document(shadow(distance=3.0), extra=clear))
    through = exported(psd, square_document(shadow(distance=3.0, conceals=False), extra=clear))
    inside = (SQUARE[0] + 10, SQUARE[1] + 10)
    assert tuple(knocked[inside]) == WHITE
    assert tuple(through[inside]) == BLACK
    assert tuple(knocked[SQUARE[2] + 1, 30]) == tuple(through[SQUARE[2] + 1, 30]) == BLACK


def test_an_inner_shadow_is_the_outside_moved_choked_and_blurred_within_the_shape(psd):
    fx = shadow(b"IrSh", angle=120.0, distance=4.0, size=6.0, spread=25.0)
    ours = exported(psd, square_document(fx))
    dx, dy = offset(120.0, 4.0)
    outside = 1 - shape(dx=dx, dy=dy)
    cover = blurred(spread(outside, 1.5), 4.5) * shape()
    assert np.abs(ours - picture(above=(BLACK, cover))).max() <= 2.5
    top, left = SQUARE[0], SQUARE[1]
    assert ours[SQUARE[2] - 2, SQUARE[3] - 2, 0] > ours[top + 1, left + 1, 0] + 150  # deepest on the lit side


@pytest.mark.parametrize("klass, precise, centre, size, spread_percent", [
    (b"OrGl", False, False, 8.0, 0.0), (b"OrGl", False, False, 8.0, 50.0), (b"OrGl", True, False, 8.0, 25.0),
    (b"IrGl", False, False, 6.0, 0.0), (b"IrGl", False, True, 6.0, 0.0), (b"IrGl", True, False, 6.0, 0.0),
])
def test_a_glow_spreads_and_blurs_or_fades_by_distance(psd, klass, precise, centre, size, spread_percent):
    yellow = (255, 255, 0)
    ours = exported(psd, square_document(glow(klass, size, spread_percent, precise, centre, yellow)))
    inner = klass == b"IrGl"
    source = 1 - shape() if inner else shape()
    radius = size * spread_percent / 100
    if precise:
        d = ndimage.distance_transform_edt(source < 0.5)
        cover = np.maximum(source, np.clip(1 - np.maximum(0, d - radius) / max(1, size - radius), 0, 1))
    elif inner:
        cover = inner_glow_blur(spread(source, radius), size)
    else:
        cover = blurred(spread(source, radius), size - radius)
    if centre:
        cover = 1 - cover
    want = picture(above=(yellow, cover * shape())) if inner else picture(below=(yellow, cover))
    assert np.abs(ours - want).max() <= 2.5
    reach = ours[SIZE // 2, SQUARE[1] - int(size) - 2:SQUARE[1], 2]
    if not inner:  # it reaches the size beyond the edge and no further
        assert reach[0] == 255 and reach[-1] < 200


BIG, BIG_SQUARE = 128, (36, 36, 92, 92)


@pytest.mark.parametrize("choke", [0.0, 2.0, 50.0])
@pytest.mark.parametrize("size", [4.0, 10.0, 30.0])
@pytest.mark.parametrize("klass", [b"IrGl", b"OrGl"])
def test_a_glow_s_profile_across_the_edge_follows_its_size_and_choke(psd, klass, size, choke):
    # Choke or spread is the share of the size that is whole; the rest is blurred over its length for an
    # outer glow (its range does not apply); an inner glow's choked outside is blurred by a Gaussian of
    # standard deviation size / 2.5 and divided by its range (the writer's default 50 %).
    inner, yellow = klass == b"IrGl", (255, 255, 0)
    ours = exported(psd, square_document(glow(klass, size, choke, colour=yellow, extent=50.0), size=BIG, rect=BIG_SQUARE))
    square = shape(BIG_SQUARE, size=BIG)
    radius = size * choke / 100
    if inner:
        cover = np.minimum(1, 2 * inner_glow_blur(spread(1 - square, radius), size)) * square
    else:
        cover = blurred(spread(square, radius), size - radius)
    image = over(np.full((BIG, BIG, 3), 255.0), yellow, 0 * cover if inner else cover)
    image = over(image, RED, square)
    if inner:
        image = over(image, yellow, cover)
    row = BIG // 2
    assert np.abs(ours[row] - image[row]).max() <= 2.5  # across the left and right edges
    assert np.abs(ours - image).max() <= 2.5
    if inner and size == 4.0 and choke == 2.0:  # the writer's rim, measured: about 0.6, 0.3 and 0.1 of the glow
        # inward from the first whole pixel (here a hard edge's first, fuller than behind a soft edge)
        rim = ours[row, BIG_SQUARE[1]:BIG_SQUARE[1] + 3, 1] / 255
        assert rim[0] >= 0.6 and np.abs(rim[1:] - [0.3, 0.1]).max() <= 0.08, rim


def test_satin_is_the_difference_of_the_shape_moved_both_ways_and_blurred(psd):
    for invert in (False, True):
        ours = exported(psd, square_document(satin(angle=0.0, distance=4.0, size=3.0, invert=invert)))
        v = np.abs(blurred(shape(dx=4), 3.0) - blurred(shape(dx=-4), 3.0))
        cover = (1 - v if invert else v) * shape()
        assert np.abs(ours - picture(above=(BLACK, cover))).max() <= 2.5, invert


def test_the_global_light_gives_the_angle_of_an_effect_that_uses_it(psd):
    light = w.resource(1037, struct.pack(">i", 0)) + w.resource(1049, struct.pack(">i", 30))  # from the right
    ours = exported(psd, square_document(shadow(angle=90.0, distance=5.0, global_light=True), resources=light))
    cover = shape(dx=-5) * (1 - shape())  # cast to the left
    assert np.abs(ours - picture(below=(BLACK, cover))).max() <= 2.5


def test_effects_are_drawn_in_their_order_and_by_their_mode(psd):
    # A drop shadow beneath, a colour overlay, an inner glow over it; the shadow multiplied into the white.
    fx = [shadow(distance=4.0), effect(b"SoFi", [], b"Nrml", 100.0, (0, 0, 255)),
          glow(b"IrGl", size=3.0, spread=0.0, precise=True)]
    ours = exported(psd, square_document(*fx))
    assert tuple(ours[SQUARE[2] + 2, 30]) == BLACK
    assert tuple(ours[30, 30]) == (0, 0, 255)
    edge = ours[SQUARE[0], 30]
    assert edge[0] > 150 and edge[2] < 100  # the glow's edge over the overlay
    multiplied = exported(psd, square_document(effect(b"DrSh", [(b"Dstn", ("UntF", b"#Pxl", 4.0)), (b"lagl", (
        "UntF", b"#Ang", 90.0))], b"Mltp", 50.0, (0, 0, 255))))
    assert tuple(multiplied[SQUARE[2] + 2, 30]) == pytest.approx((128, 128, 255), abs=1.5)


# ---- bevel and emboss ---------------------------------------------------------------------------------------

def lit(image):
    """The highlight (white over red raises green) and shadow (black over red lowers red) of each pixel."""
    return image[..., 1], 255 - image[..., 0]


@pytest.mark.parametrize("technique", [b"PrBL", b"Slmt", b"SfBL"])
def test_an_inner_bevel_lights_the_edge_facing_the_light_and_shades_the_other(psd, technique):
    ours = exported(psd, square_document(bevel(b"InrB", technique, size=6.0, angle=180.0)))  # light from the left
    highlight, shade = lit(ours)
    row = SIZE // 2
    left, right = SQUARE[1], SQUARE[3]
    assert highlight[row, left + 1] > 40 and shade[row, left + 1] == 0   # the left slope faces the light
    assert shade[row, right - 2] > 40 and highlight[row, right - 2] == 0  # the right one faces away
    assert highlight[row, 32] == 0 and shade[row, 32] == 0                # the flat top is the layer's
    assert (ours[:, :left] == 255).all()                                  # nothing beyond the layer
    down = lit(exported(psd, square_document(bevel(b"InrB", technique, size=6.0, angle=180.0, down=True))))
    assert down[1][row, left + 1] > 40 and down[0][row, right - 2] > 40  # direction down: turned over


def test_a_chisel_bevel_s_slope_is_its_size_and_its_shading_follows_the_model(psd):
    size, altitude = 6.0, 30.0
    ours = exported(psd, square_document(bevel(b"InrB", b"PrBL", size=size, angle=180.0, altitude=altitude)))
    # Rising one over `size` pixels at 100%: the normal tilts 45 degrees toward the light.
    n = np.array([-1.0, 0, 1]) / math.sqrt(2)
    light = np.array([-math.cos(math.radians(altitude)), 0, math.sin(math.radians(altitude))])
    flat = math.sin(math.radians(altitude))
    want = (n @ light - flat) / (1 - flat)
    row, left = SIZE // 2, SQUARE[1]
    assert ours[row, left + 3, 1] == pytest.approx(want * 255, abs=3)
    assert ours[row, left + int(size) + 2, 1] == 0  # beyond the slope: flat


@pytest.mark.parametrize("style, outside, inside", [(b"OtrB", True, False), (b"Embs", True, True), (b"PlEb", True, True)])
def test_outer_bevels_and_embosses_lie_outside_the_edge_or_across_it(psd, style, outside, inside):
    grey = (128, 128, 128)
    ours = exported(psd, square_document(bevel(style, b"PrBL", size=6.0, angle=180.0), background=grey + (255,)))
    row, left, right = SIZE // 2, SQUARE[1], SQUARE[3]
    assert (tuple(ours[row, left - 2]) != grey) == outside and (tuple(ours[row, right + 1]) != grey) == outside
    assert (tuple(ours[row, left + 1]) != RED) == inside and (tuple(ours[row, right - 2]) != RED) == inside
    assert tuple(ours[row, left - 10]) == grey


# ---- settings a file gives wrong ----------------------------------------------------------------------------

@pytest.mark.parametrize("fx", [
    shadow(size=1e9, distance=1e9), shadow(b"IrSh", size=1e9, distance=-1e9, spread=1e9),
    glow(size=float("inf"), spread=float("nan")), glow(b"IrGl", size=-5.0), satin(distance=1e9, size=1e9),
    bevel(size=1e9, depth=1e9, soften=1e9), bevel(b"Embs", size=float("nan"), altitude=1e9),
    ("Objc", b"DrSh", [(b"enab", ("bool", True)), (b"blur", ("TEXT", "wide")), (b"Dstn", ("bool", True)),
                       (b"Clr ", ("long", 3))]),
    effect(b"OrGl", [(b"blur", ("UntF", b"#Pxl", 8.0)), (b"Grad", ("Objc", b"Grdn", [(b"GrdF", enum(b"GrdF", b"CstS"))]))]),
], ids=["shadow 10^9", "inner shadow 10^9", "glow inf", "negative glow", "satin 10^9", "bevel 10^9", "emboss nan",
        "wrong types", "a glow's gradient without stops"])
def test_effect_sizes_that_lie_are_drawn_in_bounded_time(psd, fx):
    start = time.monotonic()
    ours = exported(psd, square_document(fx, size=400, rect=(150, 150, 250, 250)))
    assert time.monotonic() - start < 20
    assert ours.shape == (400, 400, 3)
