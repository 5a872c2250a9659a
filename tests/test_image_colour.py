"""Colour operations, thresholds and dithering on the four kinds of image (image_kinds.py): the pixels the
object reports and every save show the operation, as Pillow and numpy compute it; bad arguments are refused
with the image left as it was."""

import math
import os

import numpy
import pytest
from PIL import Image

from conftest import CORPUS
from image_kinds import KINDS, argb_of, assert_close, make_kind, picture, pixels, rgba_of


def luma(rgba):
    v = rgba[..., :3].astype(numpy.int64)
    return (v[..., 0] * 19595 + v[..., 1] * 38470 + v[..., 2] * 7471 + 0x8000) >> 16


def with_rgb(rgba, rgb):
    return numpy.dstack([numpy.clip(rgb, 0, 255).astype(numpy.uint8), rgba[..., 3]])


def gray_of(rgba, values):
    v = numpy.asarray(values, numpy.uint8)
    return with_rgb(rgba, numpy.dstack([v, v, v]))


def pillow_gray(rgba):
    return numpy.asarray(Image.fromarray(rgba, "RGBA").convert("L"))


def tables(rgba, fn):
    return with_rgb(rgba, numpy.rint(fn(rgba[..., :3].astype(numpy.float64))))


def contrast(c):
    f = ((100.0 + c) / 100.0) ** 2
    return lambda v: ((v / 255.0 - 0.5) * f + 0.5) * 255.0


def gamma(*g):
    return lambda v: 255.0 * (v / 255.0) ** (1.0 / numpy.asarray(g if len(g) == 3 else g * 3))


def otsu_numpy(values):
    hist = numpy.bincount(values.reshape(-1), minlength=256).astype(numpy.float64)
    levels = numpy.arange(256)
    w0, s0 = numpy.cumsum(hist), numpy.cumsum(hist * levels)
    w1, total = w0[-1] - w0, s0[-1]
    with numpy.errstate(divide="ignore", invalid="ignore"):
        between = w0 * w1 * (s0 / w0 - (total - s0) / w1) ** 2
    return int(numpy.nanargmax(numpy.where((w0 > 0) & (w1 > 0), between, numpy.nan)))


def bradley_numpy(rgba, difference, window):
    y = luma(rgba).astype(numpy.float64)
    h, w = y.shape
    integral = numpy.pad(y.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    before, after = (window - 1) // 2, window // 2
    ys, xs = numpy.mgrid[0:h, 0:w]
    y0, y1 = numpy.clip(ys - before, 0, h - 1), numpy.clip(ys + after, 0, h - 1)
    x0, x1 = numpy.clip(xs - before, 0, w - 1), numpy.clip(xs + after, 0, w - 1)
    s = integral[y1 + 1, x1 + 1] - integral[y0, x1 + 1] - integral[y1 + 1, x0] + integral[y0, x0]
    n = (y1 - y0 + 1) * (x1 - x0 + 1)
    return gray_of(rgba, numpy.where(y * n > s * (1 - difference), 255, 0))


def replace(rgba, old, diff, new):
    argb = numpy.asarray(argb_of(rgba), numpy.int64).reshape(rgba.shape[:2]) & 0xFFFFFFFF
    near = numpy.ones(rgba.shape[:2], bool)
    for shift in (0, 8, 16, 24):
        near &= numpy.abs(((argb >> shift) & 0xFF) - ((old >> shift) & 0xFF)) <= diff
    out = rgba.copy()
    out[near] = [(new >> 16) & 0xFF, (new >> 8) & 0xFF, new & 0xFF, new >> 24]
    return out


BASE = picture()
PATCH = 0xFFC8285A  # the picture's flat patch

# (row, the call, the expected pixels from the picture, tolerance, mean tolerance)
CASES = [
    ("grayscale", lambda p, i: i.grayscale(), lambda rgba: gray_of(rgba, pillow_gray(rgba)), 1, 2),
    ("brightness", lambda p, i: i.adjust_brightness(40), lambda rgba: with_rgb(rgba, rgba[..., :3] + 40.0), 0, None),
    ("darker", lambda p, i: i.adjust_brightness(-300), lambda rgba: with_rgb(rgba, rgba[..., :3] * 0), 0, None),
    ("contrast", lambda p, i: i.adjust_contrast(50.0), lambda rgba: tables(rgba, contrast(50)), 1, None),
    ("gamma", lambda p, i: i.adjust_gamma(2.2), lambda rgba: tables(rgba, gamma(2.2)), 1, None),
    ("gamma rgb", lambda p, i: i.adjust_gamma(1.0, 1.5, 0.5), lambda rgba: tables(rgba, gamma(1.0, 1.5, 0.5)), 1, None),
    ("replace colour", lambda p, i: i.replace_color(p.Color.from_argb(PATCH - (1 << 32)), 0, p.Color.from_argb(0xFF00FF00 - (1 << 32))),
     lambda rgba: replace(rgba, PATCH, 0, 0xFF00FF00), 0, None),
    ("replace near colour", lambda p, i: i.replace_color(PATCH - (1 << 32), 30, 0xFF102030 - (1 << 32)),
     lambda rgba: replace(rgba, PATCH, 30, 0xFF102030), 0, None),
    ("replace non-transparent", lambda p, i: i.replace_non_transparent_colors(0x80123456 - (1 << 32)),
     lambda rgba: with_rgb(rgba, rgba[..., :3] * 0 + [0x12, 0x34, 0x56]), 0, None),
    ("binarize fixed", lambda p, i: i.binarize_fixed(128), lambda rgba: gray_of(rgba, numpy.where(luma(rgba) > 128, 255, 0)), 0, None),
    ("bradley", lambda p, i: i.binarize_bradley(0.1, 7), lambda rgba: bradley_numpy(rgba, 0.1, 7), 0, None),
    ("bradley default window", lambda p, i: i.binarize_bradley(0.05), lambda rgba: bradley_numpy(rgba, 0.05, 3), 0, None),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("row, call, expected, tolerance, mean", CASES, ids=[c[0] for c in CASES])
def test_colour_operations_show_in_the_pixels_and_every_save(psd, tmp_path, kind, row, call, expected, tolerance, mean):
    k = make_kind(psd, tmp_path, kind, BASE)
    call(psd, k.target)
    k.check(expected(BASE), tolerance, mean)


@pytest.mark.parametrize("kind", KINDS)
def test_otsu_binarizes_at_numpys_threshold(psd, tmp_path, kind):
    k = make_kind(psd, tmp_path, kind, BASE)
    k.target.binarize_otsu()
    y, t = luma(BASE), otsu_numpy(luma(BASE))
    got = k.shown()
    white = got[..., 0] == 255
    assert set(numpy.unique(got[..., :3])) <= {0, 255}
    # Pixels whose luma is more than 2 from numpy's threshold fall on its side of it.
    far = numpy.abs(y - t) > 2
    assert (white[far] == (y[far] > t)).all()
    # The same pixels in the saved file.
    for what, saved in k.saved().items():
        assert_close(saved, got, 0, f"{kind}: {what}")


def test_the_threshold_and_contrast_formulas_keep_their_defining_properties(psd, tmp_path):
    ramp = numpy.zeros((1, 256, 4), numpy.uint8)
    ramp[0, :, :3] = numpy.arange(256)[:, None]
    ramp[..., 3] = 255

    def run(call):
        k = make_kind(psd, tmp_path, "raster", ramp)
        call(k.target)
        return k.shown()[0, :, 0].astype(int)

    for c in (-60.0, 0.0, 40.0, 100.0):
        out = run(lambda i: i.adjust_contrast(c))
        assert (numpy.diff(out) >= 0).all(), f"contrast {c}: not monotone"
        assert abs(out[127] + out[128] - 255) <= 1 and (out[::-1] + out == 255).sum() > 200, f"contrast {c}: not about mid-gray"
    assert (run(lambda i: i.adjust_contrast(0.0)) == numpy.arange(256)).all()
    assert (run(lambda i: i.adjust_contrast(-100.0)) == 128).all()
    for g in (0.4, 1.0, 2.2):
        out = run(lambda i: i.adjust_gamma(g))
        assert out[0] == 0 and out[255] == 255 and (numpy.diff(out) >= 0).all()
        assert (out[128] > 128) == (g > 1) and (g != 1 or (out == numpy.arange(256)).all())
    # Bradley: a pixel darker than its window's mean by more than the difference is black, a flat area white.
    flat = numpy.full((9, 9, 4), 120, numpy.uint8)
    flat[..., 3] = 255
    flat[4, 4, :3] = 90
    k = make_kind(psd, tmp_path, "raster", flat)
    k.target.binarize_bradley(0.15, 9)
    out = k.shown()[..., 0]
    assert out[4, 4] == 0 and (numpy.delete(out.reshape(-1), 40) == 255).all()


def test_alpha_stays_through_the_colour_operations(psd, tmp_path):
    rgba = BASE.copy()
    rgba[..., 3] = numpy.arange(rgba.shape[1], dtype=numpy.uint8)[None, :] * 10 + 5
    for call in (lambda i: i.grayscale(), lambda i: i.adjust_gamma(1.7), lambda i: i.binarize_otsu(),
                 lambda i: i.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, 2),
                 lambda i: i.replace_non_transparent_colors(0xFF00FF00 - (1 << 32))):
        k = make_kind(psd, tmp_path, "raster", rgba)
        call(k.target)
        assert (k.shown()[..., 3] == rgba[..., 3]).all()


def palette_of(bits):
    """The palette dithering uses without one given."""
    if bits <= 2:
        n = 1 << bits
        return [(v, v, v) for v in ((k * 255 + (n - 1) // 2) // (n - 1) for k in range(n))]
    gb, rb, bb = (bits + 2) // 3, (bits + 1) // 3, bits // 3
    lv = lambda k, n: (k * 255 + (n - 1) // 2) // (n - 1)  # noqa: E731
    return [(lv(r, 1 << rb), lv(g, 1 << gb), lv(b, 1 << bb))
            for r in range(1 << rb) for g in range(1 << gb) for b in range(1 << bb)]


def nearest(rgba, palette):
    pal = numpy.asarray(palette, numpy.int64)
    d = ((rgba[..., None, :3].astype(numpy.int64) - pal[None, None]) ** 2).sum(-1)
    return with_rgb(rgba, pal[d.argmin(-1)])


@pytest.mark.parametrize("bits", range(1, 9))
def test_threshold_dithering_takes_the_nearest_colour_of_the_palette_of_its_bits(psd, tmp_path, bits):
    k = make_kind(psd, tmp_path, "raster", BASE)
    k.target.dither(psd.DitheringMethod.THRESHOLD_DITHERING, bits)
    k.check(nearest(BASE, palette_of(bits)))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("bits", [1, 4, 8])
def test_floyd_steinberg_keeps_the_mean_colour_in_the_palette(psd, tmp_path, kind, bits):
    source = gray_of(BASE, luma(BASE)) if bits == 1 else BASE  # a gray palette keeps a gray picture's mean
    k = make_kind(psd, tmp_path, kind, source)
    k.target.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, bits)
    got = k.shown()
    allowed = set(palette_of(bits))
    assert {tuple(int(c) for c in p) for p in got[..., :3].reshape(-1, 3)} <= allowed
    # Error diffusion keeps the picture's mean, where the nearest colour alone would not.
    assert numpy.abs(got[..., :3].mean((0, 1)) - source[..., :3].mean((0, 1))).max() < 4
    for what, saved in k.saved().items():
        assert_close(saved, got, 0, f"{kind}: {what}")


@pytest.mark.parametrize("kind", KINDS)
def test_a_custom_palette_gives_only_its_colours(psd, tmp_path, kind):
    colours = [0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF, 0xFF00FF00]
    palette = psd.ColorPalette([c - (1 << 32) for c in colours])
    k = make_kind(psd, tmp_path, kind, BASE)
    k.target.dither(psd.DitheringMethod.THRESHOLD_DITHERING, 2, palette)
    four = [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in colours[:4]]  # two bits index four entries
    k.check(nearest(BASE, four))


NAN = math.nan
BAD = [
    ("contrast above 100", lambda p, i: i.adjust_contrast(101.0), "ArgumentOutOfRangeException"),
    ("contrast NaN", lambda p, i: i.adjust_contrast(NAN), "ArgumentOutOfRangeException"),
    ("gamma 0", lambda p, i: i.adjust_gamma(0.0), "ArgumentOutOfRangeException"),
    ("gamma negative blue", lambda p, i: i.adjust_gamma(1.0, 1.0, -2.0), "ArgumentOutOfRangeException"),
    ("gamma infinite", lambda p, i: i.adjust_gamma(math.inf), "ArgumentOutOfRangeException"),
    ("Bradley window 0", lambda p, i: i.binarize_bradley(0.15, 0), "ArgumentOutOfRangeException"),
    ("Bradley window negative", lambda p, i: i.binarize_bradley(0.15, -4), "ArgumentOutOfRangeException"),
    ("Bradley difference 2", lambda p, i: i.binarize_bradley(2.0), "ArgumentOutOfRangeException"),
    ("Bradley difference NaN", lambda p, i: i.binarize_bradley(NAN, 5), "ArgumentOutOfRangeException"),
    ("dither 0 bits", lambda p, i: i.dither(p.DitheringMethod.THRESHOLD_DITHERING, 0), "ArgumentOutOfRangeException"),
    ("dither 99 bits", lambda p, i: i.dither(p.DitheringMethod.FLOYD_STEINBERG_DITHERING, 99), "ArgumentOutOfRangeException"),
    ("empty palette", lambda p, i: i.dither(p.DitheringMethod.THRESHOLD_DITHERING, 4, p.ColorPalette([])), "ArgumentException"),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("row, call, exception", BAD, ids=[b[0] for b in BAD])
def test_bad_arguments_are_refused_and_change_nothing(psd, tmp_path, kind, row, call, exception):
    k = make_kind(psd, tmp_path, kind, BASE)
    with pytest.raises(RuntimeError, match=exception):
        call(psd, k.target)
    k.check(BASE)


def test_a_document_changes_every_raster_layer_and_composites_anew(psd, tmp_path):
    """Two layers side by side in a loaded document: both change, the composite shows both, and an empty
    document's own pixels change where it holds no layers."""
    import io
    import psd_tools
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import Layer
    from image_kinds import png_bytes

    doc = PsdImage(48, 16)
    for left in (0, 24):
        layer = Layer(io.BytesIO(png_bytes(BASE)))
        doc.add_layer(layer)
        doc.layers[-1].left = left
    path = tmp_path / "two.psd"
    doc.save(str(path))
    loaded = PsdImage(str(path))
    group = loaded.add_layer_group("group", len(loaded.layers), True)  # no pixels of its own: left alone
    loaded.grayscale()
    want = gray_of(BASE, pillow_gray(BASE))
    for layer in loaded.layers[:2]:
        assert_close(pixels(psd, layer), want, 1, layer.name)
    assert_close(pixels(psd, loaded), numpy.hstack([want, want]), 1, "the document's picture")
    out = tmp_path / "out.psd"
    loaded.save(str(out))
    assert_close(numpy.asarray(psd_tools.PSDImage.open(out).composite(force=True).convert("RGBA")),
                 numpy.hstack([want, want]), 1, "psd-tools' composite")
    assert group is not None

    empty = PsdImage(24, 16)
    empty.save_argb_32_pixels(psd.Rectangle(0, 0, 24, 16), argb_of(BASE))
    empty.adjust_brightness(40)
    assert_close(pixels(psd, empty), with_rgb(BASE, BASE[..., :3] + 40.0), 0, "a document without layers")


CORPUS_CASES = ["1layer.psd", "2layers.psd", "group.psd", "hidden-groups.psd", "gray0.psd"]


@pytest.mark.skipif(not os.path.isdir(CORPUS), reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", CORPUS_CASES)
def test_corpus_documents_turn_gray_in_every_layer_and_their_composite(psd, tmp_path, name):
    """A real document's grayscale: every raster layer gray as Pillow makes it, and psd-tools' composite of
    the saved file the gray of the original's (normal blending commutes with a gray of its colours)."""
    import psd_tools
    from brimle.psd.fileformats.psd import PsdImage

    path = os.path.join(CORPUS, name)
    doc = PsdImage(path)
    before = [pixels(psd, layer) for layer in doc.layers]
    doc.grayscale()
    for layer, was in zip(doc.layers, before):
        if layer.width and layer.height and was[..., 3].any():
            assert_close(pixels(psd, layer), gray_of(was, pillow_gray(was)), 1, f"{name}: {layer.name}")
    out = tmp_path / "gray.psd"
    doc.save(str(out))
    original = numpy.asarray(psd_tools.PSDImage.open(path).composite(force=True).convert("RGBA"))
    saved = numpy.asarray(psd_tools.PSDImage.open(out).composite(force=True).convert("RGBA"))
    visible = original[..., 3] > 0
    want = gray_of(original, pillow_gray(original))
    assert_close(saved[visible], want[visible], 255, f"{name}: psd-tools' composite", mean=2)


@pytest.mark.parametrize("call, expected", [
    (lambda p, d: d.adjust_brightness(50), lambda rgba: with_rgb(rgba, rgba[..., :3] + 50.0)),
    (lambda p, d: d.grayscale(), lambda rgba: gray_of(rgba, pillow_gray(rgba))),
], ids=["brightness", "grayscale"])
def test_a_loaded_document_without_layers_saves_its_changed_picture(psd, tmp_path, call, expected):
    import psd_tools
    from PIL import Image as PILImage
    from brimle.psd.fileformats.psd import PsdImage
    import psd_writer as w

    planes = [bytes(BASE[..., c].reshape(-1)) for c in range(3)]
    path = tmp_path / "flat.psd"
    path.write_bytes(w.document(24, 16, 3, w.merged_raw(planes)))
    doc = PsdImage(str(path))
    assert len(doc.layers) == 0
    call(psd, doc)
    want = expected(BASE)
    assert_close(pixels(psd, doc), want, 1, "the document's pixels")
    out = tmp_path / "out.psd"
    doc.save(str(out))
    theirs = numpy.rint(psd_tools.PSDImage.open(out).numpy() * 255).astype(numpy.uint8)
    assert_close(theirs, want[..., :3], 1, "psd-tools' merged image")
    with PILImage.open(out) as pil:
        assert_close(numpy.asarray(pil.convert("RGBA")), want, 1, "Pillow's merged image")
    unchanged = tmp_path / "same.psd"
    PsdImage(str(path)).save(str(unchanged))
    assert unchanged.read_bytes() == path.read_bytes()


@pytest.mark.parametrize("fmt", ["PNG", "JPEG", "BMP", "GIF", "TIFF"])
def test_every_raster_format_saves_the_changed_pixels_in_its_own_format(psd, tmp_path, fmt):
    from PIL import Image as PILImage

    rgb = fmt in ("JPEG", "BMP", "GIF")
    path = tmp_path / f"source.{fmt.lower()}"
    PILImage.fromarray(BASE[..., :3] if rgb else BASE, "RGB" if rgb else "RGBA").save(path, fmt)
    image = psd.RasterImage._cast_to(psd.Image.load(str(path))).value
    before = pixels(psd, image)
    image.grayscale()
    got = pixels(psd, image)
    assert_close(got, gray_of(before, pillow_gray(before)), 1, f"{fmt}: pixels read")
    out = tmp_path / f"out.{fmt.lower()}"
    image.save(str(out))
    with PILImage.open(out) as saved:
        assert saved.format == fmt
        # JPEG compresses with loss; the others hold the pixels exactly.
        assert_close(numpy.asarray(saved.convert("RGBA")), got, 8 if fmt == "JPEG" else 0, f"{fmt}: saved", mean=1)
