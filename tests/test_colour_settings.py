"""Colour operations on a document reach the colours its layers' settings hold, whatever form a colour is
stored in (RGB of levels or of floats, HSB, CMYK, Lab, gray), and the pixels of its patterns. The saved
blocks are read back with psd-tools; colorsys, the CIE lightness formula and numpy are the references."""

import colorsys
import io

import pytest

import icc_reference
import psd_writer as w

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

W = H = 24
ORANGE = (230, 120, 40)


def luma(r, g, b):
    return int(0.299 * r + 0.587 * g + 0.114 * b + 0.5)


def lightness(level):
    """CIE L* of a gray of `level` (sRGB)."""
    c = level / 255
    lin = c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 116 * lin ** (1 / 3) - 16 if lin > (6 / 29) ** 3 else lin * (29 / 3) ** 3


def colour(klass, items):
    return ("Objc", klass, [(k, ("doub", v)) for k, v in items])


# Each form: the colour object, its RGB as a reader draws it (colorsys for HSB, the ink complement for CMYK),
# and how the saved colour reads back as RGB levels.
def hsb_rgb(c):
    return tuple(255 * v for v in colorsys.hsv_to_rgb(c["H   "] / 360, c["Strt"] / 100, c["Brgh"] / 100))


def cmyk_rgb(c):
    """A descriptor's inks (percent) as sRGB through the default press profile, unrounded."""
    stored = np.array([[1 - c[k] / 100 for k in ("Cyn ", "Mgnt", "Ylw ", "Blck")]])
    return tuple(float(v) * 255 for v in icc_reference.convert(stored, "press", "CMYK", "srgb", "RGB", np.float64)[0])


FORMS = {
    "rgb": (w.rgb_color(*ORANGE), ORANGE, lambda c: (c["Rd  "], c["Grn "], c["Bl  "])),
    "rgb-float": (colour(b"RGBC", [(b"redFloat", 0.9), (b"greenFloat", 0.47), (b"blueFloat", 0.16)]), (229.5, 119.85, 40.8),
                  lambda c: tuple(255 * c[k] for k in ("redFloat", "greenFloat", "blueFloat"))),
    "hsb": (("Objc", b"HSBC", [(b"H   ", ("UntF", b"#Ang", 25.0)), (b"Strt", ("doub", 82.6)), (b"Brgh", ("doub", 90.2))]),
            tuple(255 * v for v in colorsys.hsv_to_rgb(25 / 360, 0.826, 0.902)), hsb_rgb),
    "cmyk": (colour(b"CMYC", [(b"Cyn ", 0.0), (b"Mgnt", 48.0), (b"Ylw ", 83.0), (b"Blck", 10.0)]),
             cmyk_rgb({"Cyn ": 0.0, "Mgnt": 48.0, "Ylw ": 83.0, "Blck": 10.0}), cmyk_rgb),
}


def fill_doc(fill_colour, blocks=b"", *extra):
    """A document of a small opaque pixel layer and, over the canvas, a solid colour fill layer."""
    n = 4 * 4
    pixels = w.Layer("pixels", 0, 0, 4, 4, {-1: bytes([255]) * n, 0: bytes([10]) * n, 1: bytes([200]) * n, 2: bytes([90]) * n})
    fill = w.Layer("fill", 0, 0, 0, 0, {c: b"" for c in (-1, 0, 1, 2)},
                   blocks=w.tagged(b"SoCo", w.descriptor_block(b"null", [(b"Clr ", fill_colour)])))
    return w.document(W, H, 3, w.merged_raw([w.solid(W, H, 255)] * 3), resources=w.version_info(False),
                      layers=[pixels, fill, *extra], blocks=blocks)


def saved(doc, tmp_path):
    path = tmp_path / "out.psd"
    doc.save(str(path))
    return psd_tools.PSDImage.open(str(path))


def exported(psd, doc):
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA")).astype(int)


def saved_colour(layer):
    from psd_tools.constants import Tag
    return layer.tagged_blocks.get_data(Tag.SOLID_COLOR_SHEET_SETTING)[b"Clr "]


def as_dict(c):
    """A colour's items by their keys: numbers as floats, texts as they read."""
    def value(v):
        return v.value if isinstance(getattr(v, "value", None), str) else float(v)
    return {k.decode("latin-1") if isinstance(k, bytes) else str(k): value(v) for k, v in c.items()}


# (id, operation, the expected RGB of a colour's RGB)
OPERATIONS = [
    ("grayscale", lambda d: d.grayscale(), lambda rgb: (luma(*rgb),) * 3),
    ("brightness", lambda d: d.adjust_brightness(-50), lambda rgb: tuple(max(0, v - 50) for v in rgb)),
    ("binarize", lambda d: d.binarize_fixed(100), lambda rgb: (255 if luma(*rgb) > 100 else 0,) * 3),
]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("row", OPERATIONS, ids=[r[0] for r in OPERATIONS])
def test_a_fill_colour_changes_in_its_own_form(psd, tmp_path, form, row):
    stored, rgb, read = FORMS[form]
    _, call, expect = row
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(fill_doc(stored)))
    call(doc)
    after = saved(doc, tmp_path)
    c = saved_colour(after[1])
    assert c.classID == stored[1]
    got = read(as_dict(c))
    want = expect(tuple(int(round(v)) for v in rgb))
    if form == "cmyk":  # the inks hold the colour the press profile prints of it
        inks = icc_reference.from_srgb(np.array([want], dtype=np.uint8), "press", "CMYK", np.float64)
        want = icc_reference.convert(inks, "press", "CMYK", "srgb", "RGB", np.float64)[0] * 255
    assert np.allclose(got, want, atol=1.0), (got, want)
    # The picture drawn anew from the saved colour shows it.
    picture = exported(psd, doc)
    assert np.abs(picture[H - 1, W - 1, :3] - np.array(want)).max() <= 1


def test_a_lab_colour_turns_neutral_at_its_lightness(psd, tmp_path):
    lab = colour(b"LbCl", [(b"Lmnc", 62.0), (b"A   ", 40.0), (b"B   ", 55.0)])
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(fill_doc(lab)))
    before = exported(psd, doc)[H - 1, W - 1, :3]
    doc.grayscale()
    c = as_dict(saved_colour(saved(doc, tmp_path)[1]))
    assert abs(c["A   "]) < 0.5 and abs(c["B   "]) < 0.5
    assert c["Lmnc"] == pytest.approx(lightness(luma(*before)), abs=0.3)
    picture = exported(psd, doc)[H - 1, W - 1, :3]
    assert picture.max() - picture.min() <= 1 and abs(int(picture[0]) - luma(*before)) <= 1


@pytest.mark.parametrize("call, klass, want", [
    (lambda d: d.adjust_brightness(30), b"Grsc", 100 * (1 - 180 / 255)),    # a gray stays gray
    (lambda d: d.replace_non_transparent_colors(0xFF2050A0 - (1 << 32)), b"RGBC", (0x20, 0x50, 0xA0)),  # a colour takes RGB
])
def test_a_gray_colour_stays_gray_or_becomes_rgb(psd, tmp_path, call, klass, want):
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(fill_doc(colour(b"Grsc", [(b"Gry ", 100 * (1 - 150 / 255))]))))
    call(doc)
    c = saved_colour(saved(doc, tmp_path)[1])
    assert c.classID == klass
    d = as_dict(c)
    if klass == b"Grsc":
        assert d["Gry "] == pytest.approx(want, abs=0.01)
    else:
        assert (d["Rd  "], d["Grn "], d["Bl  "]) == want


def test_a_book_colour_changed_keeps_its_values_and_loses_its_book(psd, tmp_path):
    book = ("Objc", b"RGBC", [(b"Rd  ", ("doub", 235.9)), (b"Grn ", ("doub", 232.3)), (b"Bl  ", ("doub", 25.4)),
                              (b"Bk  ", ("TEXT", "A colour book")), (b"Nm  ", ("TEXT", "Ink 395")),
                              (b"bookID", ("long", 3060))])
    for call, kept in ((lambda d: d.adjust_brightness(0), True), (lambda d: d.grayscale(), False)):
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(fill_doc(book)))
        call(doc)
        c = as_dict(saved_colour(saved(doc, tmp_path)[1]))
        assert ("bookID" in c and c["Nm  "] == "Ink 395\0") == kept
        assert (c["Rd  "], c["Grn "], c["Bl  "]) == ((235.9, 232.3, 25.4) if kept else (luma(236, 232, 25),) * 3)



# ---- patterns ----

PATTERN = [(10, 20, 30), (200, 40, 90), (0, 250, 5), (128, 128, 255), (255, 255, 0), (60, 60, 60)]
ALPHA = bytes([255, 255, 128, 255, 0, 255])


def pattern_doc():
    """A pattern fill layer over the canvas and a pixel layer with a pattern overlay, both of a coloured 3 x 2
    pattern with transparency."""
    planes = [bytes(p[c] for p in PATTERN) for c in range(3)] + [ALPHA]
    patterns = w.tagged(b"Patt", w.pattern_block([("pat-1", 3, 2, planes)]))
    ptrn = [(b"Ptrn", ("Objc", b"Ptrn", [(b"Nm  ", ("TEXT", "p")), (b"Idnt", ("TEXT", "pat-1"))])),
            (b"Scl ", ("UntF", b"#Prc", 100.0))]
    fill = w.Layer("fill", 0, 0, 0, 0, {c: b"" for c in (-1, 0, 1, 2)},
                   blocks=w.tagged(b"PtFl", w.descriptor_block(b"null", ptrn)))
    return fill_doc(w.rgb_color(*ORANGE), patterns, fill)


def test_a_documents_patterns_turn_gray(psd, tmp_path):
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(pattern_doc()))
    doc.grayscale()
    after = saved(doc, tmp_path)
    tile = np.asarray(psd_tools.api.pil_io.convert_pattern_to_pil(after._get_pattern("pat-1")).convert("RGBA")).astype(int)
    assert tile.shape == (2, 3, 4)
    assert list(tile[..., 0].reshape(-1)) == [luma(*p) for p in PATTERN]
    assert (tile[..., 0] == tile[..., 1]).all() and (tile[..., 1] == tile[..., 2]).all()
    assert bytes(tile[..., 3].reshape(-1).astype(np.uint8)) == ALPHA
    # psd-tools draws the pattern fill from the saved pattern: gray, as our picture is.
    for picture in (np.asarray(after.composite(force=True).convert("RGBA")).astype(int), exported(psd, doc)):
        shown = picture[..., 3] > 0
        rgb = picture[..., :3][shown]
        assert np.abs(rgb[:, 0] - rgb[:, 1]).max() <= 1 and np.abs(rgb[:, 1] - rgb[:, 2]).max() <= 1


def test_a_layers_operation_leaves_the_documents_patterns(psd, tmp_path):
    source = pattern_doc()
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(source))
    doc.layers[0].grayscale()
    after = saved(doc, tmp_path)
    before = psd_tools.PSDImage.open(io.BytesIO(source))
    assert after._get_pattern("pat-1").data.channels[0].get_data() == before._get_pattern("pat-1").data.channels[0].get_data()


# ---- thresholds and dithering leave two levels ----

def photo_over_fill_doc():
    """A photo-like layer (smooth gradients and noise) with a transparent hole, over an HSB colour fill."""
    rng = np.random.default_rng(11)
    y, x = np.mgrid[0:H, 0:W]
    rgb = np.dstack([x * 10, y * 9, (x + y) * 5]) + rng.integers(-40, 41, (H, W, 3))
    rgb = np.clip(rgb, 0, 255).astype(np.uint8)
    alpha = np.full((H, W), 255, np.uint8)
    alpha[6:14, 8:18] = 0
    planes = {-1: alpha.tobytes(), **{c: rgb[..., c].tobytes() for c in range(3)}}
    hsb = ("Objc", b"HSBC", [(b"H   ", ("UntF", b"#Ang", 200.0)), (b"Strt", ("doub", 60.0)), (b"Brgh", ("doub", 70.0))])
    fill = w.Layer("fill", 0, 0, 0, 0, {c: b"" for c in (-1, 0, 1, 2)},
                   blocks=w.tagged(b"SoCo", w.descriptor_block(b"null", [(b"Clr ", hsb)])))
    return w.document(W, H, 3, w.merged_raw([w.solid(W, H, 255)] * 3), resources=w.version_info(False),
                      layers=[fill, w.Layer("photo", 0, 0, H, W, planes)])


TWO_LEVELS = [
    ("fixed", lambda p, d: d.binarize_fixed(128)),
    ("otsu", lambda p, d: d.binarize_otsu()),
    ("bradley", lambda p, d: d.binarize_bradley(0.1)),
    ("bradley window", lambda p, d: d.binarize_bradley(0.2, 5)),
    ("floyd-steinberg", lambda p, d: d.dither(p.DitheringMethod.FLOYD_STEINBERG_DITHERING, 1, None)),
    ("threshold dither", lambda p, d: d.dither(p.DitheringMethod.THRESHOLD_DITHERING, 1, None)),
]


@pytest.mark.parametrize("row", TWO_LEVELS, ids=[r[0] for r in TWO_LEVELS])
def test_thresholds_and_one_bit_dithering_leave_black_and_white(psd, tmp_path, row):
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(photo_over_fill_doc()))
    row[1](psd, doc)
    path = tmp_path / "out.psd"
    doc.save(str(path))
    with Image.open(path) as merged:
        levels = set(np.unique(np.asarray(merged.convert("RGB"))).tolist())
    assert levels == {0, 255}
    hole = exported(psd, doc)[6:14, 8:18, :3]  # the fill, its colour thresholded or dithered as one pixel
    assert (hole == hole[0, 0]).all() and hole[0, 0, 0] in (0, 255)


@pytest.mark.parametrize("read_before", [False, True])
def test_an_effects_colour_turns_gray_whether_or_not_its_options_were_read(psd, tmp_path, read_before):
    stored, rgb, read = FORMS["hsb"]
    overlay = ("Objc", b"SoFi", [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                                 (b"Opct", ("UntF", b"#Prc", 100.0)), (b"Clr ", stored)])
    block = w.tagged(b"lfx2", w.descriptor_block(b"null", [(b"Scl ", ("UntF", b"#Prc", 100.0)),
                                                           (b"masterFXSwitch", ("bool", True)), (b"SoFi", overlay)],
                                                versions=(0,)))
    n = 4 * 4
    layer = w.Layer("styled", 0, 0, 4, 4, {c: bytes([255 if c == -1 else 10]) * n for c in (-1, 0, 1, 2)}, blocks=block)
    data = w.document(W, H, 3, w.merged_raw([w.solid(W, H, 255)] * 3), resources=w.version_info(False), layers=[layer])
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    if read_before:
        list(doc.layers[0].blending_options.effects)
    doc.grayscale()
    gray = luma(*(int(round(v)) for v in rgb))
    shown = list(doc.layers[0].blending_options.effects)[0].color
    assert (shown.r, shown.g, shown.b) == (gray, gray, gray)
    after = saved(doc, tmp_path)
    from psd_tools.constants import Tag
    c = after[0].tagged_blocks.get_data(Tag.OBJECT_BASED_EFFECTS_LAYER_INFO)[b"SoFi"][b"Clr "]
    assert c.classID == b"HSBC" and np.allclose(hsb_rgb(as_dict(c)), (gray,) * 3, atol=1.0)
    assert np.abs(exported(psd, doc)[1, 1, :3] - gray).max() <= 1
