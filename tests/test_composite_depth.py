"""The composite at a document's depth and in its mode draws what the 8-bit one draws: layer effects mixed in
at float precision (a pixel no effect reaches keeps its value, CMYK its ink, Lab its colour out of gamut),
fill layers drawn from their settings over the whole depth (a gradient unrounded); what an export writes is
what the document's pixels report; a deep file saved without a real merged image exports its layers."""

import io
import struct

import numpy as np
import pytest

import deep_documents_merged as dd
import icc_reference
import psd_writer as w
from image_kinds import argb_of, pixels

psd_tools = pytest.importorskip("psd_tools")
Image = pytest.importorskip("PIL.Image")
from psd_tools import PSDImage  # noqa: E402

W, H = 28, 24
SQUARE = (3, 3, 8, 8)  # top, left, bottom, right
REACH = 12  # no effect of the square's reaches a pixel at or beyond this row or column
WHITE = {"rgb": (1, 1, 1), "gray": (1,), "cmyk": (1, 1, 1, 1), "lab": (1, 0.5, 0.5)}


def effect(klass, items, colour=(0, 0, 0)):
    return ("Objc", klass, [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                            (b"Clr ", w.rgb_color(*colour)), (b"Opct", ("UntF", b"#Prc", 75.0))] + items)


def effects_block(*effects):
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True))]
    items += [(e[1], e) for e in effects]
    return w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))


EFFECTS = {
    "drop shadow": effect(b"DrSh", [(b"uglg", ("bool", False)), (b"lagl", ("UntF", b"#Ang", 135.0)),
                                    (b"Dstn", ("UntF", b"#Pxl", 2.0)), (b"Ckmt", ("UntF", b"#Pxl", 0.0)),
                                    (b"blur", ("UntF", b"#Pxl", 2.0))]),
    "stroke": effect(b"FrFX", [(b"Styl", ("enum", b"FStl", b"OutF")), (b"PntT", ("enum", b"FrFl", b"SClr")),
                               (b"Sz  ", ("UntF", b"#Pxl", 2.0))], colour=(200, 30, 90)),
    "colour overlay": effect(b"SoFi", [], colour=(20, 200, 90)),
}


def ramp(planes, height, width, seed, top=1.0):
    """Smooth values from 0.05 to `top` in every plane, none of them on the 8-bit grid."""
    y, x = np.mgrid[0:height, 0:width]
    out = np.stack([(np.sin(x * 0.7 + y * 0.3 + seed + k * 1.3) + 1) / 2 for k in range(planes)])
    return 0.05 + out * (top - 0.06) + 0.00123


def merged_of(path):
    """The saved merged image's colour channels as values from 0 to 1."""
    image = PSDImage.open(path)
    header = image._record.header
    planes = image._record.image_data.get_data(header)
    return np.stack([dd.values_of(p, header.depth, (header.height, header.width)) for p in planes])


def saved_after_hiding(psd, tmp_path, data, name="veil"):
    """The merged image a save makes anew once the layer `name` is hidden."""
    source = tmp_path / "source.psd"
    source.write_bytes(data)
    doc = psd.fileformats.psd.PsdImage(str(source))
    next(layer for layer in doc.layers if layer.name == name).is_visible = False
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    return merged_of(str(out))


def level(depth):
    return 1 / 65535 if depth == 16 else 1e-5


@pytest.mark.parametrize("kind", sorted(EFFECTS))
@pytest.mark.parametrize("mode,depth", [("rgb", 16), ("rgb", 32), ("cmyk", 16), ("lab", 16), ("gray", 16)])
def test_an_effect_leaves_every_pixel_it_does_not_reach_as_the_float_composite(psd, tmp_path, mode, depth, kind):
    planes = dd.MODES[mode][1]
    top = 1.2 if depth == 32 else 1.0
    base = dd.Layer("base", (0, 0, H, W), ramp(planes, H, W, 0, top))
    square = dd.Layer("square", SQUARE, ramp(planes, 5, 5, 2, top), blocks=effects_block(EFFECTS[kind]))
    veil = dd.Layer("veil", (14, 14, 20, 20), ramp(planes, 6, 6, 4, top))
    got = saved_after_hiding(psd, tmp_path, dd.document(W, H, mode, depth, [base, square, veil]))
    veil.visible = False
    canvas, alpha = dd.composite([base, square], W, H, planes, depth)
    want = dd.flattened(canvas, alpha, WHITE[mode])
    assert got.shape == want.shape
    far = np.zeros((H, W), bool)
    far[REACH:, :] = far[:, REACH:] = True
    off = np.abs(got - want)[:, far]
    # Within a level of the float composite at 16 bits (CMYK keeps its ink, Lab its colours beyond sRGB).
    assert off.max() <= level(depth) * 1.01, off.max() / level(depth)
    if depth == 16:
        assert np.count_nonzero(np.rint(got[:, far] * 65535) % 257) > off.size // 2
    if depth == 32:
        assert got.max() > 1.05  # values above 1 kept
    # The effect is drawn where it reaches.
    near = np.abs(got - want)[:, :REACH, :REACH]
    assert near.max() > 0.02


def test_an_effect_colour_is_separated_into_ink_where_it_covers(psd, tmp_path):
    """A colour overlay on a CMYK16 layer: the ink the press profile separates its RGB colour into, mixed over
    the layer's ink by its opacity."""
    base = dd.Layer("base", (0, 0, H, W), ramp(4, H, W, 0))
    square = dd.Layer("square", SQUARE, ramp(4, 5, 5, 2), blocks=effects_block(EFFECTS["colour overlay"]))
    veil = dd.Layer("veil", (14, 14, 20, 20), ramp(4, 6, 6, 4))
    got = saved_after_hiding(psd, tmp_path, dd.document(W, H, "cmyk", 16, [base, square, veil]))
    t, l, b, r = SQUARE
    layer = dd.stored(square.colours, 16)
    # The overlay at 75 % (191 of 255): got = (1 - o) layer + o ink, so the ink is the same over every pixel.
    o = 191 / 255
    ink = (got[:, t:b, l:r] - (1 - o) * layer) / o
    spread = ink.reshape(4, -1).max(axis=1) - ink.reshape(4, -1).min(axis=1)
    assert spread.max() <= 3 / 65535
    want = icc_reference.from_srgb(np.array([[20, 200, 90]], dtype=np.uint8), "press", "CMYK", np.float64)[0]
    assert np.abs(ink.reshape(4, -1).mean(axis=1) - want).max() <= 2 / 255  # the colour's inks (stored inverted)


def gradient_block():
    stop = lambda rgb, at: ("Objc", b"Clrt", [(b"Clr ", w.rgb_color(*rgb)), (b"Type", ("enum", b"Clry", b"UsrS")),  # noqa: E731
                                             (b"Lctn", ("long", at)), (b"Mdpn", ("long", 50))])
    opaque = lambda at: ("Objc", b"TrnS", [(b"Opct", ("UntF", b"#Prc", 100.0)), (b"Lctn", ("long", at)),  # noqa: E731
                                          (b"Mdpn", ("long", 50))])
    grad = ("Objc", b"Grdn", [(b"Nm  ", ("TEXT", "ramp")), (b"GrdF", ("enum", b"GrdF", b"CstS")), (b"Intr", ("doub", 0.0)),
                              (b"Clrs", ("VlLs", [stop((0, 0, 0), 0), stop((255, 255, 255), 4096)])),
                              (b"Trns", ("VlLs", [opaque(0), opaque(4096)]))])
    items = [(b"Angl", ("UntF", b"#Ang", 0.0)), (b"Type", ("enum", b"GrdT", b"Lnr ")), (b"Rvrs", ("bool", False)),
             (b"Grad", grad)]
    return w.tagged(b"GdFl", w.descriptor_block(b"null", items))


@pytest.mark.parametrize("mode", ["rgb", "gray"])
def test_a_gradient_fill_spans_the_whole_depth(psd, tmp_path, mode):
    planes = dd.MODES[mode][1]
    width = 2048
    fill = dd.Layer("fill", blocks=gradient_block())
    veil = dd.Layer("veil", (0, 0, 2, 4), ramp(planes, 2, 4, 1))
    got = saved_after_hiding(psd, tmp_path, dd.document(width, 2, mode, 16, [fill, veil]))
    row = np.rint(got[0, 0] * 65535)
    assert len(np.unique(row)) >= 1500
    assert np.all(np.diff(row) >= 0) and row[0] < 200 and row[-1] > 65535 - 200


def test_a_deep_file_without_a_real_merged_image_exports_its_layers(psd, tmp_path):
    planes = 3
    base = dd.Layer("base", (0, 0, H, W), ramp(planes, H, W, 0))
    data = bytearray(dd.document(W, H, "rgb", 16, [base]))
    real = w.version_info(True)
    at = data.index(real)
    data[at:at + len(real)] = w.version_info(False)  # the writer's flag: its merged image is a placeholder
    source = tmp_path / "source.psd"
    source.write_bytes(bytes(data))
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(str(source)).save(out, psd.imageoptions.PngOptions())
    got = np.asarray(Image.open(io.BytesIO(out.getvalue()))).astype(np.float64)
    want = np.moveaxis(dd.stored(base.colours, 16), 0, -1)
    scale = 65535.0 if got.max() > 255 else 255.0
    assert np.abs(got[..., :3] / scale - want).max() <= 1.01 / (scale if scale > 255 else 255 / 1.01)


def same_shown(a, b):
    """The same alpha everywhere and the same colour wherever it is not 0."""
    shown = b[..., 3] > 0
    return np.array_equal(a[..., 3], b[..., 3]) and np.array_equal(a[shown], b[shown])


def png_of(psd, doc):
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA"))


def test_a_png_export_is_the_pixels_the_document_reports(psd, tmp_path):
    """A soft alpha ramp (the lowest alphas too) written into a made 8-bit document: its PNG is the pixels its
    layer reports, before and after a colour operation; loaded back, the pixels the document reports."""
    from brimle.psd.fileformats.psd import PsdImage
    rng = np.random.default_rng(7)
    width, height = 64, 16
    rgba = rng.integers(0, 256, (height, width, 4)).astype(np.uint8)
    rgba[..., 3] = np.tile(np.arange(width, dtype=np.uint8) * 2 + 1, (height, 1))
    rgba[:4, :, 3] = np.arange(width, dtype=np.uint8)[None, :] % 17
    doc = PsdImage(width, height)
    layer = doc.add_regular_layer()
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, width, height), argb_of(rgba))
    assert same_shown(pixels(psd, layer), rgba)
    assert same_shown(png_of(psd, doc), rgba)
    doc.grayscale()
    assert same_shown(png_of(psd, doc), pixels(psd, layer))
    doc.save(str(tmp_path / "made.psd"))
    loaded = PsdImage(str(tmp_path / "made.psd"))
    assert same_shown(png_of(psd, loaded), pixels(psd, loaded))


def test_a_document_without_layers_exports_the_pixels_written_into_it(psd, tmp_path):
    """Pixels with the lowest alphas written into a document's own pixels, made or loaded: its PNG is them."""
    from brimle.psd.fileformats.psd import PsdImage
    rng = np.random.default_rng(8)
    width, height = 64, 8
    rgba = rng.integers(0, 256, (height, width, 4)).astype(np.uint8)
    rgba[..., 3] = np.arange(width, dtype=np.uint8)[None, :] % 19
    made = PsdImage(width, height)
    PsdImage(width, height).save(str(tmp_path / "empty.psd"))
    for doc in (made, PsdImage(str(tmp_path / "empty.psd"))):
        doc.save_argb_32_pixels(psd.Rectangle(0, 0, width, height), argb_of(rgba))
        assert same_shown(pixels(psd, doc), rgba)
        assert same_shown(png_of(psd, doc), rgba)


def artboard_block(rect, colour):
    top, left, bottom, right = rect
    box = ("Objc", b"classFloatRect", [(b"Top ", ("doub", float(top))), (b"Left", ("doub", float(left))),
                                        (b"Btom", ("doub", float(bottom))), (b"Rght", ("doub", float(right)))])
    items = [(b"artboardRect", box), (b"artboardBackgroundType", ("long", 4)), (b"Clr ", w.rgb_color(*colour))]
    return w.tagged(b"artb", w.descriptor_block(b"null", items))


def test_an_artboard_draws_its_background_and_cuts_its_layers_at_depth(psd, tmp_path):
    rect, colour = (2, 3, 14, 16), (30, 200, 120)
    base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0))
    child = dd.Layer("child", (0, 0, H, W), ramp(3, H, W, 5), alpha=np.full((H, W), 0.5))
    board = dd.Layer("board", blend=b"pass", children=[child], blocks=artboard_block(rect, colour))
    veil = dd.Layer("veil", (20, 20, 24, 24), ramp(3, 4, 4, 4))
    got = saved_after_hiding(psd, tmp_path, dd.document(W, H, "rgb", 16, [base, board, veil]))
    t, l, b, r = rect
    want = dd.stored(base.colours, 16).copy()
    inside = 0.5 * dd.stored(child.colours, 16) + 0.5 * (np.asarray(colour, float) / 255)[:, None, None]
    want[:, t:b, l:r] = inside[:, t:b, l:r]
    assert np.abs(got - want).max() <= 1.01 / 65535


def rectangle_path(x0, y0, x1, y1):
    """A vector mask block of one closed rectangle (knots as fractions of the canvas, y before x)."""
    fixed = lambda v: struct.pack(">i", int(round(v * (1 << 24))))  # noqa: E731
    out = struct.pack(">II", 3, 0) + struct.pack(">H", 6) + bytes(24) + struct.pack(">HH", 8, 0) + bytes(22)
    out += struct.pack(">HHhH", 0, 4, 1, 1) + bytes(18)
    for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1)):
        out += struct.pack(">H", 2) + (fixed(y / H) + fixed(x / W)) * 3
    return w.tagged(b"vmsk", out)


def shape_blocks(fill, stroke, width):
    enum = lambda key, value: ("enum", key, value)  # noqa: E731
    items = [(b"strokeStyleVersion", ("long", 2)), (b"strokeEnabled", ("bool", True)), (b"fillEnabled", ("bool", True)),
             (b"strokeStyleLineWidth", ("UntF", b"#Pxl", width)),
             (b"strokeStyleLineCapType", enum(b"strokeStyleLineCapType", b"strokeStyleButtCap")),
             (b"strokeStyleLineJoinType", enum(b"strokeStyleLineJoinType", b"strokeStyleMiterJoin")),
             (b"strokeStyleLineAlignment", enum(b"strokeStyleLineAlignment", b"strokeStyleAlignCenter")),
             (b"strokeStyleLineDashSet", ("VlLs", [])), (b"strokeStyleOpacity", ("UntF", b"#Prc", 100.0)),
             (b"strokeStyleContent", ("Objc", b"solidColorLayer", [(b"Clr ", w.rgb_color(*stroke))]))]
    return (w.tagged(b"vscg", b"SoCo" + w.descriptor_block(b"null", [(b"Clr ", w.rgb_color(*fill))]))
            + w.tagged(b"vstk", w.descriptor_block(b"strokeStyle", items)))


def test_a_shape_draws_its_fill_and_stroke_at_depth(psd, tmp_path):
    box, fill, stroke = (4, 4, 14, 12), (0, 0, 255), (0, 255, 0)
    base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0))
    shape = dd.Layer("shape", blocks=rectangle_path(*box) + shape_blocks(fill, stroke, 2.0))
    veil = dd.Layer("veil", (20, 20, 24, 24), ramp(3, 4, 4, 4))
    got = saved_after_hiding(psd, tmp_path, dd.document(W, H, "rgb", 16, [base, shape, veil]))
    want = dd.stored(base.colours, 16)
    far = np.zeros((H, W), bool)
    far[16:, :] = far[:, 18:] = True
    assert np.abs(got - want)[:, far].max() <= 1.01 / 65535
    x0, y0, x1, y1 = box
    inside = got[:, y0 + 2:y1 - 2, x0 + 2:x1 - 2]
    assert np.abs(inside - (np.asarray(fill, float) / 255)[:, None, None]).max() <= 1.01 / 65535
    assert np.abs(got[:, (y0 + y1) // 2, x0] - np.asarray(stroke, float) / 255).max() <= 1.01 / 65535


# ---- flattening is the composite ----

def flattened_layer(psd, tmp_path, data, hide=None):
    """The samples (values 0..1 by channel id) of the one layer a flatten leaves, and the document's PNG
    before it (once the layer `hide` is hidden)."""
    import deep_documents as deep
    source = tmp_path / "source.psd"
    source.write_bytes(data)
    doc = psd.fileformats.psd.PsdImage(str(source))
    if hide is not None:
        next(layer for layer in doc.layers if layer.name == hide).is_visible = False
    before = png_of(psd, doc)
    doc.flatten_image()
    out = tmp_path / "flat.psd"
    doc.save(str(out))
    image = PSDImage.open(str(out))
    layers = list(image)
    assert len(layers) == 1
    planes = deep.layer_samples(image, layers[0])
    scale = {8: 255.0, 16: 65535.0}.get(image.depth, 1.0)
    return {k: v.astype(np.float64) / scale for k, v in planes.items()}, before, image.depth


@pytest.mark.parametrize("depth", [8, 16])
def test_flattening_a_cmyk_document_of_opaque_normal_layers_keeps_their_ink(psd, tmp_path, depth):
    base = dd.Layer("base", (0, 0, H, W), ramp(4, H, W, 0))
    top = dd.Layer("top", (4, 6, 16, 20), ramp(4, 12, 14, 3))
    planes, _, got_depth = flattened_layer(psd, tmp_path, dd.document(W, H, "cmyk", depth, [base, top]))
    assert got_depth == depth
    want = dd.stored(base.colours, depth).copy()
    want[:, 4:16, 6:20] = dd.stored(top.colours, depth)
    got = np.stack([planes[k] for k in range(4)])
    assert np.abs(got - want).max() <= 0.5 / (255 if depth == 8 else 65535)


@pytest.mark.parametrize("mode,depth", [("rgb", 8), ("rgb", 16), ("gray", 16)])
def test_flattening_gives_the_composite_the_export_shows(psd, tmp_path, mode, depth):
    """Blend modes, masks, opacity and a group: the flattened layer is the document's PNG export before it
    (within a level), at the document's depth."""
    planes = dd.MODES[mode][1]
    base = dd.Layer("base", (0, 0, H, W), ramp(planes, H, W, 0))
    mul = dd.Layer("mul", (2, 3, 18, 22), ramp(planes, 16, 19, 1), alpha=ramp(1, 16, 19, 2)[0], opacity=200,
                   blend=b"mul ", mask=ramp(1, 8, 9, 3)[0], mask_rect=(4, 5, 12, 14), mask_default=255)
    screen = dd.Layer("scr", (6, 1, 20, 15), ramp(planes, 14, 14, 4), blend=b"scrn", opacity=150)
    inner = dd.Layer("inner", (8, 8, 22, 26), ramp(planes, 14, 18, 5), alpha=ramp(1, 14, 18, 6)[0])
    group = dd.Layer("grp", opacity=180, blend=b"norm", children=[inner])
    veil = dd.Layer("veil", (0, 0, 5, 5), ramp(planes, 5, 5, 7))
    data = dd.document(W, H, mode, depth, [base, mul, screen, group, veil])
    got, before, got_depth = flattened_layer(psd, tmp_path, data, hide="veil")
    assert got_depth == depth
    canvas, alpha = dd.composite([base, mul, screen, group], W, H, planes, depth)
    colours = np.stack([got[k] for k in range(planes)])
    # The 8-bit compositor rounds at every layer; at depth the result is rounded once.
    assert np.abs(colours - canvas).max() <= (2.01 / 255 if depth == 8 else 1.01 / 65535)
    shown = before[..., :planes].astype(np.float64) / 255
    assert np.abs(np.moveaxis(colours, 0, -1) - shown).max() <= 1.01 / 255


@pytest.mark.parametrize("mode", ["MULTIPLY", "SCREEN", "DIFFERENCE", "HUE"])
def test_merging_a_layer_down_gives_the_composite_of_the_two(psd, mode):
    """The top layer, by its blend mode and opacity, over the bottom one: the bottom's pixels after the merge
    are the document's PNG export before it."""
    from brimle.psd.fileformats.psd import PsdImage
    rng = np.random.default_rng(3)
    width, height = 24, 16
    doc = PsdImage(width, height)
    bottom, top = doc.add_regular_layer(), doc.add_regular_layer()
    under = rng.integers(0, 256, (height, width, 4)).astype(np.uint8)
    under[..., 3] = 255
    over = rng.integers(0, 256, (height, width, 4)).astype(np.uint8)
    over[..., 3] = rng.integers(64, 256, (height, width))
    bottom.save_argb_32_pixels(psd.Rectangle(0, 0, width, height), argb_of(under))
    top.save_argb_32_pixels(psd.Rectangle(0, 0, width, height), argb_of(over))
    top.blend_mode_key = getattr(psd.fileformats.core.blending.BlendMode, mode)
    top.opacity = 200
    want = png_of(psd, doc)
    merged = doc.merge_layers(bottom, top)
    assert len(doc.layers) == 1
    assert np.abs(pixels(psd, merged).astype(int) - want).max() <= 1


@pytest.mark.parametrize("mode,depth", [("cmyk", 16), ("rgb", 16), ("lab", 16)])
def test_merging_in_a_deep_document_composites_at_its_depth(psd, tmp_path, mode, depth):
    import deep_documents as deep
    planes = dd.MODES[mode][1]
    bottom = dd.Layer("bottom", (0, 0, H, W), ramp(planes, H, W, 0))
    top = dd.Layer("top", (4, 6, 16, 20), ramp(planes, 12, 14, 3), alpha=ramp(1, 12, 14, 4)[0], opacity=180,
                   blend=b"mul ")
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, mode, depth, [bottom, top]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    doc.merge_layers(doc.layers[0], doc.layers[1])
    out = tmp_path / "merged.psd"
    doc.save(str(out))
    image = PSDImage.open(str(out))
    (layer,) = list(image)
    samples = deep.layer_samples(image, layer)
    got = np.stack([samples[k] for k in range(planes)]).astype(np.float64) / 65535
    canvas, _ = dd.composite([bottom, top], W, H, planes, depth)
    assert np.abs(got - canvas).max() <= 1.01 / 65535


def exported_rgba(psd, doc):
    """The document's PNG export at its own depth, RGB (and alpha where it has one) as floats 0..1."""
    import cv2
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    image = cv2.imdecode(np.frombuffer(out.getvalue(), np.uint8), cv2.IMREAD_UNCHANGED)
    image = image[..., [2, 1, 0, 3]] if image.shape[-1] == 4 else image[..., ::-1]
    return image.astype(np.float64) / (65535 if image.dtype == np.uint16 else 255)


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("kind", ["mask", "drop shadow", "drop shadow beyond the bottom"])
def test_merging_down_a_masked_or_shadowed_layer_keeps_the_documents_composite(psd, tmp_path, kind, depth):
    """The top layer's mask and effects are drawn into the bottom one as the document composites them; the
    bottom grows to hold what shows beyond it."""
    extra = {"mask": dict(mask=ramp(1, 8, 9, 3)[0], mask_rect=(6, 7, 14, 16), mask_default=0)}.get(
        kind, dict(blocks=effects_block(EFFECTS["drop shadow"])))
    alpha = np.zeros((12, 14))
    alpha[2:10, 3:11] = 1
    rect = (0, 0, H, W) if kind != "drop shadow beyond the bottom" else (1, 2, 12, 13)
    bottom = dd.Layer("bottom", rect, ramp(3, rect[2] - rect[0], rect[3] - rect[1], 0))
    top = dd.Layer("top", (4, 5, 16, 19), ramp(3, 12, 14, 3), alpha=alpha, opacity=220, **extra)
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, "rgb", depth, [bottom, top]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    doc.add_regular_layer()  # an empty layer: the picture is composited anew, before and after
    before = exported_rgba(psd, doc)
    doc.merge_layers(doc.layers[0], doc.layers[1])
    assert [layer.name for layer in doc.layers][0] == "bottom" and len(doc.layers) == 2
    after = exported_rgba(psd, doc)
    assert np.abs(after - before).max() <= 1.01 / (65535 if depth == 16 else 255)


def merged_group():
    """A group whose own mask, opacity, blend and shadow draw over its children: a multiplying layer and one
    clipped to it."""
    inner = dd.Layer("inner", (2, 3, 18, 21), ramp(3, 16, 18, 5), alpha=ramp(1, 16, 18, 6)[0], blend=b"mul ")
    clip = dd.Layer("clip", (0, 0, H, W), ramp(3, H, W, 7), opacity=170, clipping=1, blend=b"scrn")
    return dd.Layer("top", opacity=200, blend=b"norm", children=[inner, clip], mask=ramp(1, 10, 12, 3)[0],
                    mask_rect=(4, 5, 14, 17), mask_default=255, blocks=effects_block(EFFECTS["drop shadow"]))


def shadowed_top(vector=False):
    alpha = np.zeros((12, 14))
    alpha[2:10, 3:11] = 1
    extra = rectangle_path(6, 5, 17, 14) if vector else b""
    return dd.Layer("top", (4, 5, 16, 19), ramp(3, 12, 14, 3), alpha=alpha, opacity=220,
                    mask=ramp(1, 8, 9, 3)[0], mask_rect=(6, 7, 14, 16), mask_default=0,
                    blocks=effects_block(EFFECTS["drop shadow"]) + extra)


def artboard_top():
    """An artboard drawing its background colour over part of the canvas, with a half-covering child."""
    child = dd.Layer("child", (3, 4, 15, 20), ramp(3, 12, 16, 5), alpha=np.full((12, 16), 0.5))
    return dd.Layer("top", blend=b"pass", children=[child], blocks=artboard_block((2, 3, 14, 16), (30, 200, 120)))


PAST = (-3, -4, H + 2, W + 5)  # a bottom layer reaching past the canvas on every side
MERGE_CASES = {  # the top layer, the bottom's rectangle, the top's place in the list given the names
    "a group": (merged_group, (0, 0, H, W), lambda names: names.index("top")),
    "a group by its divider": (merged_group, (0, 0, H, W), lambda names: 1),
    "a bottom past the canvas": (shadowed_top, PAST, lambda names: names.index("top")),
    "a vector mask, a bottom past the canvas": (lambda: shadowed_top(vector=True), PAST, lambda names: names.index("top")),
    "an artboard, a bottom past the canvas": (artboard_top, PAST, lambda names: names.index("top")),
}


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("case", MERGE_CASES.values(), ids=MERGE_CASES.keys())
def test_merging_a_group_or_into_a_layer_past_the_canvas_keeps_the_documents_composite(psd, tmp_path, case, depth):
    """A group merged with its mask, effects, blend and clipped layers (its children left hidden, so the
    picture shows them once); a bottom reaching past the canvas keeps its pixels there."""
    top, rect, place = case
    bottom = dd.Layer("bottom", rect, ramp(3, rect[2] - rect[0], rect[3] - rect[1], 0))
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, "rgb", depth, [bottom, top()]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    doc.add_regular_layer()  # an empty layer: the picture is composited anew, before and after
    before = exported_rgba(psd, doc)
    names = [layer.name for layer in doc.layers]
    doc.merge_layers(doc.layers[0], doc.layers[place(names)])
    after = exported_rgba(psd, doc)
    assert np.abs(after - before).max() <= 1.01 / (65535 if depth == 16 else 255)
    merged = doc.layers[0]
    assert merged.name == "bottom" and "top" not in [layer.name for layer in doc.layers]
    if top is merged_group:  # its children stay, hidden
        assert [(layer.name, layer.is_visible) for layer in doc.layers][1:3] == [("inner", False), ("clip", False)]
    if rect == PAST:  # the pixels beyond the canvas are the bottom's own still
        assert (merged.left, merged.top, merged.right, merged.bottom) == (rect[1], rect[0], rect[3], rect[2])
        outside = pixels(psd, merged)[:3, :3, :3].astype(float) / 255  # above and left of the canvas
        want = np.moveaxis(ramp(3, 3, 3, 0), 0, -1)
        assert np.abs(outside - want).max() <= 0.51 / 255


def test_a_group_merged_into_a_layer_it_holds_leaves_that_layer_as_it_was(psd, tmp_path):
    """The layer would be drawn over itself: it keeps its pixels and stays shown."""
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, "rgb", 8, [dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0)), merged_group()]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    names = [layer.name for layer in doc.layers]
    inner = doc.layers[names.index("inner")]
    was = pixels(psd, inner)
    doc.merge_layers(inner, doc.layers[names.index("top")])
    assert (pixels(psd, inner) == was).all() and inner.is_visible


@pytest.mark.parametrize("depths", [(8, 8), (16, 16), (16, 8), (8, 16)],
                         ids=["8 bits", "16 bits", "16 bits from 8", "8 bits from 16"])
def test_merging_a_layer_of_another_document_draws_it_as_its_own_document_does(psd, tmp_path, depths):
    """The top layer of one document, with its mask and shadow, merged into a layer of another: the bottom's
    document shows what the top's own document showed over the same bottom layer."""
    ours, theirs = depths
    bottom = dd.Layer("bottom", (0, 0, H, W), ramp(3, H, W, 0))
    for name, depth, layers in (("ours", ours, [bottom]), ("theirs", theirs, [bottom, shadowed_top()])):
        (tmp_path / name).write_bytes(dd.document(W, H, "rgb", depth, layers))
    target, source = (psd.fileformats.psd.PsdImage(str(tmp_path / name)) for name in ("ours", "theirs"))
    for doc in (target, source):
        doc.add_regular_layer()
    want = exported_rgba(psd, source)
    source.layers[1].merge_layer_to(target.layers[0])
    got = exported_rgba(psd, target)
    # An 8-bit bottom holds the bottom's values rounded to 8 bits already: half a level more.
    assert np.abs(got - want).max() <= (1.01 / 65535 if depths == (16, 16) else 1.01 / 255 if ours == 16 else 1.51 / 255)
    if ours == 16:
        assert np.count_nonzero(np.rint(got * 65535) % 257) > got.size // 2


def pass_through_clipped():
    inner = dd.Layer("inner", (2, 2, 18, 20), ramp(3, 16, 18, 5), alpha=ramp(1, 16, 18, 6)[0], blend=b"mul ")
    group = dd.Layer("grp", blend=b"pass", children=[inner])
    clip = dd.Layer("clip", (0, 0, H, W), ramp(3, H, W, 7), opacity=170, clipping=1, blend=b"scrn")
    return [group, clip]


def group_with_effects():
    inner = dd.Layer("inner", SQUARE, ramp(3, 5, 5, 2))
    return [dd.Layer("grp", blend=b"pass", children=[inner], blocks=effects_block(EFFECTS["drop shadow"],
                                                                                  EFFECTS["stroke"]))]


def hue_layer():
    return [dd.Layer("hue", (3, 4, 20, 22), ramp(3, 17, 18, 3), alpha=ramp(1, 17, 18, 8)[0], blend=b"hue ")]


@pytest.mark.parametrize("case", [pass_through_clipped, group_with_effects, hue_layer])
def test_what_the_8_bit_compositor_draws_the_compositor_at_depth_draws_alike(psd, tmp_path, case):
    """The same layers in an 8-bit and a 16-bit document: the 16-bit merged image at depth, within the 8-bit
    compositor's rounding of it."""
    got = {}
    for depth in (8, 16):
        base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0))
        veil = dd.Layer("veil", (20, 22, 24, 26), ramp(3, 4, 4, 4))
        where = tmp_path / str(depth)
        where.mkdir()
        got[depth] = saved_after_hiding(psd, where, dd.document(W, H, "rgb", depth, [base] + case() + [veil]))
    assert np.count_nonzero(np.rint(got[16] * 65535) % 257) > got[16].size // 2
    assert np.abs(got[16] - got[8]).max() <= 2 / 255


def set_lum(c, lum):
    """The luminosity mode's SetLum: the colour moved to the luminosity, clipped toward it into 0..1."""
    lum_of = lambda v: 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2]  # noqa: E731
    c = c + (lum - lum_of(c))
    l, n, x = lum_of(c), c.min(axis=0), c.max(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        c = np.where(n < 0, l + (c - l) * l / np.where(l - n == 0, 1, l - n), c)
        c = np.where(x > 1, l + (c - l) * (1 - l) / np.where(x - l == 0, 1, x - l), c)
    return c


def test_a_non_separable_mode_in_cmyk_blends_through_rgb_where_it_covers(psd, tmp_path):
    """An opaque luminosity layer in CMYK16: its pixels are the ink of the backdrop's RGB at its luminosity,
    both colours and the result through the press profile (LittleCMS's float pipeline against the reference's
    doubles); the rest keep their ink."""
    base = dd.Layer("base", (0, 0, H, W), ramp(4, H, W, 0))
    lum = dd.Layer("lum", (4, 6, 16, 20), ramp(4, 12, 14, 3), blend=b"lum ")
    veil = dd.Layer("veil", (20, 22, 24, 26), ramp(4, 4, 4, 4))
    got = saved_after_hiding(psd, tmp_path, dd.document(W, H, "cmyk", 16, [base, lum, veil]))
    ink = dd.stored(base.colours, 16)
    t, l, b, r = 4, 6, 16, 20
    def through(v, source, source_space, target, target_space):
        out = icc_reference.convert(np.moveaxis(v, 0, -1), source, source_space, target, target_space, np.float64,
                                    exact=True)
        return np.moveaxis(out, -1, 0)

    rgb_of = lambda v: np.clip(through(v, "press", "CMYK", "srgb", "RGB"), 0, 1)  # noqa: E731
    over = dd.stored(lum.colours, 16)
    lum_of = lambda v: 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2]  # noqa: E731
    mixed = np.clip(set_lum(rgb_of(ink[:, t:b, l:r]), lum_of(rgb_of(over))), 0, 1)
    want = ink.copy()
    want[:, t:b, l:r] = np.clip(through(mixed, "srgb", "RGB", "press", "CMYK"), 0, 1)
    assert np.abs(got - want).max() <= 2 / 65535


def test_a_float_mask_beyond_0_to_1_covers_all_or_nothing(psd, tmp_path):
    """A 32-bit mask's sample above 1 covers the layer whole (its fill opacity still shows), one below 0 not at
    all, and a huge one is no different: the saved merged image is the float composite of the mask held to 0..1."""
    base = dd.Layer("base", (0, 0, H, W), ramp(3, H, W, 0))
    mask = np.tile([4.0, -1.0, 0.5, 1e30], (8, 4))
    top = dd.Layer("top", (4, 4, 12, 20), ramp(3, 8, 16, 1), mask=mask, mask_rect=(4, 4, 12, 20), fill=128)
    veil = dd.Layer("veil", (0, 0, 2, 2), ramp(3, 2, 2, 2))
    got = saved_after_hiding(psd, tmp_path, dd.document(W, H, "rgb", 32, [base, top, veil]))
    top.mask = np.clip(mask, 0, 1)
    want, _ = dd.composite([base, top], W, H, 3, 32)
    assert np.abs(got - want).max() <= 1e-5
    assert np.abs(got - dd.stored(base.colours, 32))[:, 4:12, 4:20].max() > 0.05  # the layer shows, at half
