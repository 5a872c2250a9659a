"""Settings of effects and adjustment layers the writing program's merged images show, drawn when a document
is composited anew: a pattern overlay repeats from the layer's reference point ('fxrp', moved by its phase),
an inner glow spans its range ('Inpr': the writer's 50 % makes its edge whole), and a gradient map
interpolates by its method (classic, linear light, perceptual); each against the geometry or colour the
settings give."""

import io
import os
import struct

import pytest

import psd_writer as w
from psd_corpus import CORPUS, REFERENCE

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")

SIZE = 40
SQUARE = (10, 15, 20, 25)  # top, left, bottom, right
# A 3 x 2 pattern, each pixel of its own colour.
PATTERN = [(10, 20, 30), (200, 40, 90), (0, 250, 5), (128, 128, 255), (255, 255, 0), (60, 60, 60)]
PATTERN_BLOCK = w.tagged(b"Patt", w.pattern_block([("pat-1", 3, 2, [bytes(p[c] for p in PATTERN) for c in range(3)])]))


def pixel_layer(rect, rgba, extra=b"", name="pixels"):
    top, left, bottom, right = rect
    n = (bottom - top) * (right - left)
    planes = {-1: bytes([rgba[3]]) * n, 0: bytes([rgba[0]]) * n, 1: bytes([rgba[1]]) * n, 2: bytes([rgba[2]]) * n}
    return w.Layer(name, *rect, planes, blocks=extra)


def document(*layers, blocks=b""):
    """An RGB document of the layers, its file holding no real merged image (an export composites them)."""
    return w.document(SIZE, SIZE, 3, w.merged_raw([w.solid(SIZE, SIZE, 255)] * 3), resources=w.version_info(False),
                      layers=list(layers), blocks=blocks)


def exported(psd, data):
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(io.BytesIO(data)).save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB")).astype(int)


def effects_block(*effects):
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True))]
    return w.tagged(b"lfx2", w.descriptor_block(b"null", items + [(e[1], e) for e in effects], versions=(0,)))


def effect(klass, items, colour=None):
    head = [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")), (b"Opct", ("UntF", b"#Prc", 100.0))]
    return ("Objc", klass, head + ([(b"Clr ", w.rgb_color(*colour))] if colour else []) + items)


# ---- a pattern overlay --------------------------------------------------------------------------------------

def pattern_overlay(phase):
    return effect(b"patternFill", [
        (b"Ptrn", ("Objc", b"Ptrn", [(b"Nm  ", ("TEXT", "p")), (b"Idnt", ("TEXT", "pat-1"))])),
        (b"Scl ", ("UntF", b"#Prc", 100.0)), (b"Algn", ("bool", True)),
        (b"phase", ("Objc", b"Pnt ", [(b"Hrzn", ("doub", phase[0])), (b"Vrtc", ("doub", phase[1]))]))])


def reference_point(x, y):
    return w.tagged(b"fxrp", struct.pack(">dd", x, y))


# (the layer's reference point, the overlay's phase) -> the canvas point the pattern repeats from.
@pytest.mark.parametrize("point, phase, origin", [
    ((0.0, 1.0), (0.0, 0.0), (0, 1)),     # the writer's: drawn from the layer's corner, it was (5, 5) away
    ((4.0, 8.0), (1.0, 0.0), (5, 8)),
    (None, (1.0, 0.0), (16, 10)),          # no reference point: from the layer's corner
])
def test_a_pattern_overlay_repeats_from_the_layer_s_reference_point(psd, point, phase, origin):
    extra = effects_block(pattern_overlay(phase)) + (reference_point(*point) if point else b"")
    ours = exported(psd, document(pixel_layer(SQUARE, (255, 0, 0, 255), extra), blocks=PATTERN_BLOCK))
    top, left, bottom, right = SQUARE
    want = [[PATTERN[((y - origin[1]) % 2) * 3 + (x - origin[0]) % 3] for x in range(left, right)] for y in range(top, bottom)]
    assert ours[top:bottom, left:right].tolist() == [[list(c) for c in row] for row in want]


# ---- an inner glow --------------------------------------------------------------------------------------------

def inner_glow(range_percent):
    items = [(b"GlwT", ("enum", b"BETE", b"SfBL")), (b"Ckmt", ("UntF", b"#Prc", 0.0)), (b"blur", ("UntF", b"#Pxl", 6.0)),
             (b"glwS", ("enum", b"IGSr", b"SrcE"))]
    if range_percent is not None:
        items.append((b"Inpr", ("UntF", b"#Prc", range_percent)))
    return effect(b"IrGl", items, (255, 255, 0))


def test_an_inner_glow_spans_its_range(psd):
    square = (0, 0, SIZE, SIZE), (255, 255, 255, 255)
    glows = {r: exported(psd, document(pixel_layer(*square, name="white"),
                                       pixel_layer((5, 5, 35, 35), (0, 0, 255, 255), effects_block(inner_glow(r)))))
             for r in (None, 100.0, 50.0, 25.0)}
    assert np.array_equal(glows[None], glows[100.0])  # a file that names no range: the whole of it
    row = {r: g[20, 5:20, 0] / 255 for r, g in glows.items()}  # the glow's share along a row from the edge in
    assert 0.4 < row[100.0][0] < 0.6                              # half at the edge with the whole range,
    assert row[50.0][0] > 0.8 and row[25.0][:2].min() > 0.99      # near whole with the writer's default of 50 %
    for r in (50.0, 25.0):  # v becomes min(1, v / range)
        assert np.abs(row[r] - np.minimum(1, row[100.0] * 100 / r)).max() < 0.03, r
    assert row[50.0][-1] == row[100.0][-1] == 0  # none beyond the glow's size


# ---- a gradient map -------------------------------------------------------------------------------------------

def srgb(linear):
    return np.where(linear <= 0.0031308, linear * 12.92, 1.055 * np.power(linear, 1 / 2.4) - 0.055)


def oklab_ramp(t):
    """The green of red to white interpolated in Oklab (its published matrices), as sRGB."""
    m1 = np.array([[0.4122214708, 0.5363325363, 0.0514459929], [0.2119034982, 0.6806995451, 0.1073969566],
                   [0.0883024619, 0.2817188376, 0.6299787005]])
    m2 = np.array([[0.2104542553, 0.7936177850, -0.0040720468], [1.9779984951, -2.4285922050, 0.4505937099],
                   [0.0259040371, 0.7827717662, -0.8086757660]])
    lab = [m2 @ np.cbrt(m1 @ np.array(c, float)) for c in ((1, 0, 0), (1, 1, 1))]
    mixed = np.outer(1 - t, lab[0]) + np.outer(t, lab[1])
    linear = (np.linalg.inv(m1) @ np.power(np.linalg.inv(m2) @ mixed.T, 3)).T
    return srgb(np.clip(linear, 0, 1))[:, 1]


def eased(t):
    """A ramp's place eased half way to an S-curve, as a smoothness of 100 % eases it."""
    return t + 0.5 * (t * t * (3 - 2 * t) - t)


# Red to white at a smoothness of 100 %, over a gray row of every level: green and blue go from black to
# white, each method easing its ramp by the smoothness: the classic one the sRGB ramp, the linear one
# interpolating light (sRGB of t); the perceptual one interpolates Oklab, in which red and white differ in
# lightness and hue.
@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("method, model", [
    ("classic", None),
    ("linear", lambda t: srgb(eased(t))),
    ("perceptual", lambda t: oklab_ramp(eased(t))),
])
def test_a_gradient_map_interpolates_by_its_method(psd, method, model):
    from psd_tools import PSDImage
    (record,) = PSDImage.open(os.path.join(CORPUS, f"layers/gradient-map-v3-{method}.psd"))._record.layer_and_mask_information.layer_info.layer_records
    raw = io.BytesIO()
    record.tagged_blocks.get(b"grdm").write(raw)  # red to white, smoothness 100 %
    levels = np.arange(256, dtype=np.uint8)
    gray = w.Layer("gray", 0, 0, 1, 256, {-1: bytes([255]) * 256, 0: levels.tobytes(), 1: levels.tobytes(), 2: levels.tobytes()})
    mapped = w.Layer("map", 0, 0, 0, 0, {c: b"" for c in (-1, 0, 1, 2)}, blocks=raw.getvalue())
    data = w.document(256, 1, 3, w.merged_raw([w.solid(256, 1, 255)] * 3), resources=w.version_info(False),
                      layers=[gray, mapped])
    ours = exported(psd, data)[0]
    assert (ours[:, 1] == ours[:, 2]).all() or method == "perceptual"  # Oklab moves blue apart from green
    ours = ours[:, 1]
    if model is None:
        assert abs(ours[128] - 128) <= 1 and ours[64] < 64 < 192 < ours[192]  # eased toward an S-curve
    else:
        assert np.abs(ours - np.round(255 * model(levels / 255))).max() <= 1


# ---- against the writer's own merged image ------------------------------------------------------------------

@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
def test_a_pattern_overlay_composited_anew_lies_where_the_writer_drew_it(psd, tmp_path):
    from psd_tools import PSDImage
    path = os.path.join(CORPUS, "transparency/fill-opacity.psd")  # a text layer at (5, 5), its reference point (0, 1)
    merged = PSDImage.open(path).topil().convert("RGBA")
    doc = psd.fileformats.psd.PsdImage(path)
    doc.add_regular_layer()  # composited anew
    doc.save(str(tmp_path / "anew.png"), psd.imageoptions.PngOptions())
    anew = Image.open(str(tmp_path / "anew.png")).convert("RGBA")

    def over_white(image):
        rgba = np.asarray(image, float)
        return rgba[..., :3] * rgba[..., 3:] / 255 + 255 * (1 - rgba[..., 3:] / 255)
    assert np.abs(over_white(anew) - over_white(merged)).mean() < 0.25  # 1.33 from the layer's corner


# ---- effects kept in 'lmfx' (several of a kind) and 'lfxs' (a group's) ------------------------------------

def switched_on(data, key):
    """The document with the master switch of the first `key` block turned on."""
    data = bytearray(data)
    at = data.index(b"masterFXSwitchbool", data.index(key)) + len(b"masterFXSwitchbool")
    data[at] = 1
    return bytes(data)


def composited_anew(psd, data):
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    doc.add_regular_layer()
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB")).astype(int)


# (document, the block whose switch is turned on, the largest mean difference to the reference, pixels (x, y)
# and their colour). The reference is the writer's merged image where the file's effects are on; where they
# are off (no file shows them drawn), psd-tools' composite with them on.
MANY = [
    # two strokes in 'lmfx': red outside, blue inside the rectangle's edge
    ("effects/double-stroke-effects.psd", None, 0.25, [((3, 15), (255, 0, 0)), ((4, 15), (0, 0, 255))]),
    # a pass-through group's colour overlay in 'lfxs', over its layers' own coverage
    ("effects/shape-fx.psd", b"lfxs", 0.5, [((128, 128), (132, 115, 192))]),
]


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name, key, near, pixels", MANY, ids=[m[0] for m in MANY])
def test_effects_kept_in_lmfx_and_lfxs_are_drawn(psd, tmp_path, name, key, near, pixels):
    from psd_tools import PSDImage
    path = os.path.join(CORPUS, name)
    data = open(path, "rb").read()
    if key is not None:
        data = switched_on(data, key)
        (tmp_path / "on.psd").write_bytes(data)
        want = np.asarray(PSDImage.open(str(tmp_path / "on.psd")).composite(force=True).convert("RGB")).astype(int)
        assert np.abs(composited_anew(psd, data) - composited_anew(psd, open(path, "rb").read())).mean() > 5
    else:
        want = np.asarray(PSDImage.open(path).topil().convert("RGB")).astype(int)
    ours = composited_anew(psd, data)
    assert np.abs(ours - want).mean() <= near
    for (x, y), colour in pixels:
        assert np.abs(ours[y, x] - colour).max() <= 1, (x, y)


def test_several_overlays_of_a_kind_stack_in_their_list_s_order(psd, tmp_path):
    # Red, then blue at half opacity over it: each of a kind drawn over the one before it in the list, as
    # psd-tools draws them.
    from psd_tools import PSDImage
    half = ("Objc", b"SoFi", [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                              (b"Opct", ("UntF", b"#Prc", 50.0)), (b"Clr ", w.rgb_color(0, 0, 255))])
    overlays = [effect(b"SoFi", [], (255, 0, 0)), half]
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True)), (b"solidFillMulti", ("VlLs", overlays))]
    block = w.tagged(b"lmfx", w.descriptor_block(b"null", items, versions=(0,)))
    data = document(pixel_layer(SQUARE, (0, 255, 0, 255), block))
    (tmp_path / "two.psd").write_bytes(data)
    theirs = np.asarray(PSDImage.open(str(tmp_path / "two.psd")).composite(force=True).convert("RGB")).astype(int)
    ours = exported(psd, data)
    top, left, bottom, right = SQUARE
    assert np.abs(ours[top:bottom, left:right] - (128, 0, 127)).max() <= 1
    assert np.abs(ours[top:bottom, left:right] - theirs[top:bottom, left:right]).max() <= 1
