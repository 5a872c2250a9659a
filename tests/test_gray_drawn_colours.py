"""RGB colours that effects and fill layers draw into a grayscale document become the grays its profile gives
them (LittleCMS over liblcms2 as the reference, the merged image read by psd-tools): colour overlays, strokes,
drop shadows, solid colour fills and gradient ramps, at 8, 16 and 32 bits (a linear gray); a neutral colour
keeps its level in the default gray profile of 8 and 16 bits, and the 8-bit PNG export shows that gray, not
the colour."""

import io
import os

import numpy as np
import pytest

import deep_documents_merged as dd
import icc_reference as ref
import psd_writer as w
from conftest import CORPUS, CORPUS_MISSING

psd_tools = pytest.importorskip("psd_tools")
Image = pytest.importorskip("PIL.Image")

pytestmark = pytest.mark.filterwarnings("ignore")

W = H = 24
SQUARE = (6, 6, 14, 14)  # top, left, bottom, right
COLOURED, NEUTRAL = (20, 200, 90), (128, 128, 128)


def effect(klass, colour, items=()):
    return ("Objc", klass, [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                            (b"Clr ", w.rgb_color(*colour)), (b"Opct", ("UntF", b"#Prc", 100.0))] + list(items))


def effects_block(e):
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True)), (e[1], e)]
    return w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))


def gradient_block(first, last):
    stop = lambda rgb, at: ("Objc", b"Clrt", [(b"Clr ", w.rgb_color(*rgb)), (b"Type", ("enum", b"Clry", b"UsrS")),  # noqa: E731
                                             (b"Lctn", ("long", at)), (b"Mdpn", ("long", 50))])
    opaque = lambda at: ("Objc", b"TrnS", [(b"Opct", ("UntF", b"#Prc", 100.0)), (b"Lctn", ("long", at)),  # noqa: E731
                                          (b"Mdpn", ("long", 50))])
    grad = ("Objc", b"Grdn", [(b"Nm  ", ("TEXT", "ramp")), (b"GrdF", ("enum", b"GrdF", b"CstS")), (b"Intr", ("doub", 0.0)),
                              (b"Clrs", ("VlLs", [stop(first, 0), stop(last, 4096)])),
                              (b"Trns", ("VlLs", [opaque(0), opaque(4096)]))])
    items = [(b"Angl", ("UntF", b"#Ang", 0.0)), (b"Type", ("enum", b"GrdT", b"Lnr ")), (b"Grad", grad)]
    return w.tagged(b"GdFl", w.descriptor_block(b"null", items))


def square(blocks):
    return dd.Layer("square", SQUARE, np.full((1, 8, 8), 0.7), blocks=blocks)


# What draws the colour: the layers over a base of 30 % gray, and the pixels (rows, columns) it alone decides.
DRAWN = {
    "colour overlay": (lambda c: [square(effects_block(effect(b"SoFi", c)))], np.s_[6:14, 6:14]),
    "stroke": (lambda c: [square(effects_block(effect(b"FrFX", c, [
        (b"Styl", ("enum", b"FStl", b"OutF")), (b"PntT", ("enum", b"FrFl", b"SClr")), (b"Sz  ", ("UntF", b"#Pxl", 3.0))])))],
               np.s_[4, 6:14]),
    "drop shadow": (lambda c: [square(effects_block(effect(b"DrSh", c, [
        (b"uglg", ("bool", False)), (b"lagl", ("UntF", b"#Ang", 90.0)), (b"Dstn", ("UntF", b"#Pxl", 4.0)),
        (b"Ckmt", ("UntF", b"#Pxl", 0.0)), (b"blur", ("UntF", b"#Pxl", 0.0))])))], np.s_[14:18, 7:13]),
    "solid colour fill": (lambda c: [dd.Layer("fill", blocks=w.tagged(b"SoCo", w.descriptor_block(b"null", [
        (b"Clr ", w.rgb_color(*c))])))], np.s_[:, :]),
}


def composited_anew(psd, tmp_path, layers, mode="gray", depth=8):
    """The merged image (psd-tools' read of its samples, planes x height x width; a gray one's plane alone)
    and the PNG export of an 8-bit document of `layers` over a base, composited anew (a veil above them
    hidden)."""
    planes = dd.MODES[mode][1]
    base = dd.Layer("base", (0, 0, H, W), np.full((planes, H, W), 0.3))
    veil = dd.Layer("veil", (20, 20, 24, 24), np.full((planes, 4, 4), 0.9))
    source = tmp_path / f"source-{mode}.psd"
    source.write_bytes(dd.document(W, H, mode, depth, [base, *layers, veil]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    next(layer for layer in doc.layers if layer.name == "veil").is_visible = False
    out = tmp_path / f"saved-{mode}.psd"
    doc.save(str(out))
    png = io.BytesIO()
    doc.save(png, psd.imageoptions.PngOptions())
    merged = merged_planes(str(out))
    return merged[0] if planes == 1 else merged, np.asarray(Image.open(io.BytesIO(png.getvalue())).convert("RGB")).astype(int)


def merged_planes(path):
    """The merged image's planes: 8-bit samples as integers, deeper ones as values from 0 to 1."""
    image = psd_tools.PSDImage.open(path)
    header = image._record.header
    shape = (header.height, header.width)
    planes = [dd.values_of(p, header.depth, shape) for p in image._record.image_data.get_data(header)]
    return np.rint(np.stack(planes) * 255).astype(int) if header.depth == 8 else np.stack(planes)


def default_gray(rgb):
    return ref.convert(np.asarray(rgb, np.uint8).reshape(-1, 3), "srgb", "RGB", "gray", "GRAY", np.uint8,
                       exact=True)[..., 0].astype(int)


@pytest.mark.parametrize("colour", [COLOURED, NEUTRAL], ids=["coloured", "neutral"])
@pytest.mark.parametrize("kind", sorted(DRAWN))
def test_a_colour_drawn_into_default_gray_is_the_gray_of_its_profile(psd, tmp_path, kind, colour):
    layers, region = DRAWN[kind]
    gray, png = composited_anew(psd, tmp_path, layers(colour))
    want = colour[0] if colour == NEUTRAL else default_gray(colour)[0]
    assert gray[region].size and np.abs(gray[region] - want).max() <= (0 if colour == NEUTRAL else 1)
    assert (png == gray[..., None]).all()  # shown as its gray, red, green and blue alike


# (depth, the default profile at that depth, most off in values 0..1): LittleCMS's float pipeline against
# doubles comes within 0.3 of a 16-bit level; at 32 bits within 1e-7.
DEEP = [(16, "gray", 1 / 65535), (32, "linear-gray", 1e-6)]


@pytest.mark.parametrize("colour", [COLOURED, NEUTRAL], ids=["coloured", "neutral"])
@pytest.mark.parametrize("kind", sorted(DRAWN))
@pytest.mark.parametrize("depth, profile, most", DEEP, ids=["16", "32"])
def test_a_colour_drawn_into_deep_gray_is_the_gray_of_its_profile(psd, tmp_path, kind, colour, depth, profile, most):
    """At depth the same through the default profile in floats: a neutral colour its own level at 16 bits, its
    linear light at 32 (not its encoded value)."""
    layers, region = DRAWN[kind]
    gray, _ = composited_anew(psd, tmp_path, layers(colour), depth=depth)
    want = ref.convert(np.asarray([colour], np.uint8), "srgb", "RGB", profile, "GRAY", np.float64, exact=True)[0, 0]
    if colour == NEUTRAL and depth == 16:
        want, most = colour[0] / 255, 0
    assert gray[region].size and np.abs(gray[region] - want).max() <= most


@pytest.mark.parametrize("stops", [((255, 0, 0), (0, 0, 255)), ((0, 0, 0), (255, 255, 255))], ids=["coloured", "neutral"])
def test_a_gradient_ramp_drawn_into_default_gray_is_the_gray_of_each_colour(psd, tmp_path, stops):
    """The ramp over the canvas: each pixel the gray of the sRGB colour the same fill draws in an RGB document."""
    fill = lambda: dd.Layer("fill", blocks=gradient_block(*stops))  # noqa: E731
    gray, png = composited_anew(psd, tmp_path, [fill()])
    ours = np.moveaxis(composited_anew(psd, tmp_path, [fill()], "rgb")[0], 0, -1)
    assert len(np.unique(ours[0, :, 0])) > 15  # a ramp over the canvas
    if stops[0] == (0, 0, 0):
        assert (gray == ours[..., 0]).all()
    else:
        assert np.abs(gray - default_gray(ours).reshape(H, W)).max() <= 1
        assert np.abs(gray - ours[..., 0]).max() > 40  # not the red channel
    assert (png == gray[..., None]).all()


def test_a_colour_overlay_on_a_corpus_gray_layer_takes_the_gray_of_its_profile(psd, tmp_path):
    """The writer's 8-bit gray document (its own gray profile embedded): a colour overlay added to its layer
    draws the gray that profile gives the colour wherever the layer is opaque."""
    path = f"{CORPUS}/gray0.psd"
    if not os.path.exists(path):
        pytest.skip(CORPUS_MISSING)
    doc = psd.fileformats.psd.PsdImage(path)
    layer = doc.layers[0]
    layer.blending_options.add_color_overlay().color = psd.Color.from_argb(255, *COLOURED)
    out = tmp_path / "overlaid.psd"
    doc.save(str(out))
    theirs = psd_tools.PSDImage.open(path)
    profile = theirs.image_resources.get_data(1039)
    want = ref.convert(np.asarray([COLOURED], np.uint8), "srgb", "RGB", bytes(profile), "GRAY", np.uint8,
                       exact=True)[0, 0]
    left, top, right, bottom = list(theirs)[0].bbox
    opaque = list(theirs)[0].numpy()[..., -1] == 1
    got = merged_planes(str(out))[0, top:bottom, left:right][opaque]
    assert got.size > 1000 and np.abs(got - int(want)).max() <= 1
    assert np.abs(got - COLOURED[0]).min() > 20  # not the red channel
