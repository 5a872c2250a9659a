"""RGB colours that effects and fill layers draw into a grayscale document become the grays its profile gives
them (LittleCMS over liblcms2 as the reference, the merged image read by psd-tools): colour overlays, strokes,
drop shadows, solid colour fills and gradient ramps, at 8, 16 and 32 bits (a linear gray); a neutral colour
keeps its level in the default gray profile of 8 and 16 bits, and the 8-bit PNG export shows that gray, not
the colour."""

import io
import os

import numpy as np
import pytest

import adjustment_writer as aw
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


def composited_anew(psd, tmp_path, layers, mode="gray", depth=8, base=0.3, **document):
    """The merged image (psd-tools' read of its samples, planes x height x width; a gray one's plane alone)
    and the PNG export of an 8-bit document of `layers` over a base of `base` (a value of each plane), composited
    anew (a veil above them hidden); `document`: dd.document's resources and blocks."""
    planes = dd.MODES[mode][1]
    base = dd.Layer("base", (0, 0, H, W), np.ones((planes, H, W)) * np.reshape(base, (-1, 1, 1)))
    veil = dd.Layer("veil", (20, 20, 24, 24), np.full((planes, 4, 4), 0.9))
    source = tmp_path / f"source-{mode}.psd"
    source.write_bytes(dd.document(W, H, mode, depth, [base, *layers, veil], **document))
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


# ---- patterns, adjustments on colours and artboard backgrounds in a gray document, through its profile ----

def corpus_profile(name):
    """The gray profile a corpus document embeds (skips without the corpus)."""
    path = f"{CORPUS}/{name}"
    if not os.path.exists(path):
        pytest.skip(CORPUS_MISSING)
    return bytes(psd_tools.PSDImage.open(path).image_resources.get_data(1039))


# (depth, the profile: None for the default or the corpus document whose profile is embedded, the reference's
# name of the default, most off in values 0..1): LittleCMS's 8-bit tables against doubles a level; in floats
# within a 16-bit level's rounding, and 1e-6 at 32 bits.
GRAYS = [(8, None, "gray", 1 / 255), (8, "gray0.psd", None, 1 / 255),
         (8, "adjustments/invert_grayscale.psd", None, 1 / 255), (16, None, "gray", 1.01 / 65535),
         (32, None, "linear-gray", 1e-6)]
GRAY_IDS = ["8", "8-gamma-2.2", "8-dot-gain", "16", "32"]


def gray_profile(depth, corpus, default):
    """The reference's profile and the document's resources for a case of GRAYS."""
    if corpus is None:
        return default, b""
    profile = corpus_profile(corpus)
    return profile, w.resource(1039, profile)


def gray_of(rgb, profile):
    """sRGB colours (..., 3), values 0 to 1, as the profile's gray (values 0 to 1)."""
    return ref.convert(np.asarray(rgb, np.float64).reshape(-1, 3), "srgb", "RGB", profile, "GRAY", np.float64,
                       exact=True)[..., 0]


def as_values(gray, depth):
    return gray / 255 if depth == 8 else gray


TILE = [(10, 20, 30), (200, 40, 90), (0, 250, 5), (128, 128, 128), (255, 255, 0), (60, 60, 60)]  # 3 x 2


@pytest.mark.parametrize("depth, corpus, default, most", GRAYS, ids=GRAY_IDS)
def test_an_rgb_pattern_tile_drawn_into_gray_is_the_gray_of_each_colour(psd, tmp_path, depth, corpus, default, most):
    """A pattern fill of an RGB tile over the canvas: each pixel the gray its colour has in the document's
    profile (not the tile's red, not a luma)."""
    profile, resources = gray_profile(depth, corpus, default)
    planes = [bytes(p[c] for p in TILE) for c in range(3)]
    patterns = w.tagged(b"Patt", w.pattern_block([("tile", 3, 2, planes)]))
    ptrn = [(b"Ptrn", ("Objc", b"Ptrn", [(b"Nm  ", ("TEXT", "p")), (b"Idnt", ("TEXT", "tile"))])),
            (b"Scl ", ("UntF", b"#Prc", 100.0))]
    fill = dd.Layer("fill", blocks=w.tagged(b"PtFl", w.descriptor_block(b"null", ptrn)))
    gray, _ = composited_anew(psd, tmp_path, [fill], depth=depth, resources=resources, blocks=patterns)
    tile = np.asarray(TILE, np.float64).reshape(2, 3, 3) / 255
    want = gray_of(np.tile(tile, (H // 2, W // 3, 1)), profile).reshape(H, W)
    got = as_values(gray, depth)
    assert np.abs(got - want).max() <= most
    assert np.abs(got - np.tile(tile[..., 0], (H // 2, W // 3))).max() > 0.1  # not the red channel


STOPS = [(0, (255, 0, 0)), (4096, (0, 0, 255))]
ADJUSTMENTS_ON_COLOURS = {
    "gradient map": w.tagged(b"grdm", aw.gradient_map(STOPS)),
    "photo filter": w.tagged(b"phfl", aw.photo_filter((60000, 30000, 5000), 70)),
}


@pytest.mark.parametrize("kind", sorted(ADJUSTMENTS_ON_COLOURS))
@pytest.mark.parametrize("depth, corpus, default, most", GRAYS, ids=GRAY_IDS)
def test_an_adjustment_on_colours_in_gray_is_the_gray_of_the_colour_it_makes(psd, tmp_path, kind, depth, corpus,
                                                                             default, most):
    """The base's gray shown in sRGB through the profile, adjusted as in an RGB document of that colour, and the
    colour made back into the gray the profile gives it."""
    profile, resources = gray_profile(depth, corpus, default)
    block = ADJUSTMENTS_ON_COLOURS[kind]
    gray, _ = composited_anew(psd, tmp_path, [dd.Layer("adjustment", blocks=block)], depth=depth, resources=resources)
    base = np.rint(0.3 * 255) / 255 if depth == 8 else 0.3
    shown = ref.convert(np.asarray([[base]]), profile, "GRAY", "srgb", "RGB", np.float64, exact=True)[0]
    # The colour an RGB document makes of it: at 8 bits from the 8-bit shown colour, deeper at 16 bits.
    rgb_depth, shown_in_rgb = (8, np.rint(shown * 255) / 255) if depth == 8 else (16, shown)
    made, _ = composited_anew(psd, tmp_path, [dd.Layer("adjustment", blocks=block)], "rgb", rgb_depth, base=shown_in_rgb)
    made = made[:, 0, 0] / 255 if rgb_depth == 8 else made[:, 0, 0]
    want = gray_of(made, profile)[0]
    got = as_values(gray, depth)
    # The RGB document's own rounding of its 16-bit base adds a 16-bit level at depth.
    assert np.abs(got - want).max() <= most + (0 if depth == 8 else 2 / 65535)
    assert abs(got[0, 0] - made[0]) > 0.05  # not the red channel


@pytest.mark.parametrize("depth, corpus, default, most", GRAYS, ids=GRAY_IDS)
def test_an_artboard_background_colour_drawn_into_gray_is_its_gray(psd, tmp_path, depth, corpus, default, most):
    """The background colour over the artboard's rectangle the gray the profile gives it; the base beyond."""
    profile, resources = gray_profile(depth, corpus, default)
    top, left, bottom, right = 2, 3, 14, 16
    box = ("Objc", b"classFloatRect", [(b"Top ", ("doub", float(top))), (b"Left", ("doub", float(left))),
                                        (b"Btom", ("doub", float(bottom))), (b"Rght", ("doub", float(right)))])
    items = [(b"artboardRect", box), (b"artboardBackgroundType", ("long", 4)), (b"Clr ", w.rgb_color(*COLOURED))]
    child = dd.Layer("child", (0, 0, H, W), np.full((1, H, W), 0.5), alpha=np.zeros((H, W)))
    board = dd.Layer("board", blend=b"pass", children=[child], blocks=w.tagged(b"artb", w.descriptor_block(b"null", items)))
    gray, _ = composited_anew(psd, tmp_path, [board], depth=depth, resources=resources)
    got = as_values(gray, depth)
    want = gray_of(np.asarray(COLOURED) / 255, profile)[0]
    assert np.abs(got[top:bottom, left:right] - want).max() <= most
    assert abs(got[0, 0] - (np.rint(0.3 * 255) / 255 if depth == 8 else 0.3)) <= most


# ---- ARGB pixels written into 8-bit gray documents: the samples their profile gives, the inverse of the reads ----

def s32(v):
    return int(v) - (1 << 32) if v >= 1 << 31 else int(v)


@pytest.mark.parametrize("name", ["gray0.psd", "adjustments/invert_grayscale.psd", None],
                         ids=["gamma-2.2", "dot-gain", "default"])
def test_argb_written_into_8_bit_gray_takes_its_profile_s_gray_and_neutral_reads_back_as_itself(psd, tmp_path, name):
    """Colours written into a layer of an 8-bit gray document (the writer's, of their own profiles, and one of the
    default profile): a colour takes the gray LittleCMS gives it in the profile, a neutral colour reads back as
    itself after a save, and pixels not written keep their samples bit for bit."""
    if name is None:
        path = tmp_path / "gray.psd"
        path.write_bytes(dd.document(W, H, "gray", 8, [dd.Layer("a", (0, 0, H, W), np.linspace(0, 1, H * W).reshape(1, H, W))]))
        profile = "gray"
    else:
        profile, path = corpus_profile(name), f"{CORPUS}/{name}"
    doc = psd.fileformats.psd.PsdImage(str(path))
    layer = next(layer for layer in doc.layers if layer.width * layer.height > 100)
    index = list(doc.layers).index(layer)
    px = np.array(list(layer.load_argb_32_pixels(layer.bounds)), np.int64) & 0xFFFFFFFF
    neutrals = np.arange(0, 256, 3)
    written = [0xFF000000 | (v * 0x010101) for v in neutrals] + [0xFF000000 | r << 16 | g << 8 | b for r, g, b in TILE]
    px[:len(written)] = written
    layer.save_argb_32_pixels(layer.bounds, [s32(v) for v in px])
    out = tmp_path / "written.psd"
    doc.save(str(out))
    before = psd_tools.PSDImage.open(str(path))
    after = psd_tools.PSDImage.open(str(out))
    samples = lambda image: np.rint(list(image)[index].numpy()[..., 0] * 255).astype(int).ravel()  # noqa: E731
    got, was = samples(after), samples(before)
    k = len(neutrals)
    want = np.rint(gray_of(np.asarray(TILE) / 255, profile) * 255)
    assert np.abs(got[k:len(written)] - want).max() <= 1
    if name is not None:  # Pillow's ImageCms, the second path, within the same level
        pillow = ref.imagecms_convert(np.asarray(TILE, np.uint8), None, profile, "RGB", "L").astype(int)
        assert np.abs(got[k:len(written)] - pillow).max() <= 1
    assert (got[len(written):] == was[len(written):]).all()  # not written: as they were
    again = psd.fileformats.psd.PsdImage(str(out))
    layer = again.layers[index]
    back = np.array(list(layer.load_argb_32_pixels(layer.bounds))[:k], np.int64) & 0xFFFFFFFF
    shown = back & 0xFF
    assert ((back & 0xFFFFFF) == shown * 0x010101).all()
    # A neutral colour reads back as itself where a sample shows it; near black a steeper profile than the
    # sRGB curve shows no sample at some levels, and the nearest one is taken.
    assert np.abs(shown - neutrals).max() <= 1 and (shown == neutrals).mean() >= 0.9
    if name is None:
        assert (shown == neutrals).all()
