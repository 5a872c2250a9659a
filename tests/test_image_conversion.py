"""The deep pixel members: 64-bit ARGB and CMYK pixels of the four kinds of image (image_kinds.py) as their
8-bit ARGB widened or converted, of a loaded 16-bit document's layer its 16-bit samples and of a loaded CMYK
document's layer its ink, as psd-tools reads them; CMYK pixels saved as their colours."""

import struct

import numpy
import psd_tools
import pytest
from PIL import Image, ImageCms

import icc_reference as icc
import psd_writer as w
from image_kinds import KINDS, make_kind, picture


def unsigned(values, bits):
    return numpy.array([v & ((1 << bits) - 1) for v in values], numpy.uint64)


def cmyk_of(rgba):
    """Ink of RGB as CmykColorHelper packs it: k = 255 - max, each ink (max - c) / max, rounded."""
    rgb = rgba[..., :3].astype(numpy.int64)
    mx = rgb.max(-1)
    safe = numpy.maximum(mx, 1)
    inks = [numpy.where(mx == 0, 0, ((mx - rgb[..., c]) * 255 + safe // 2) // safe) for c in range(3)]
    return (inks[0] << 24) | (inks[1] << 16) | (inks[2] << 8) | (255 - mx)


BASE = picture(12, 8)


@pytest.mark.parametrize("kind", KINDS)
def test_64_bit_and_cmyk_pixels_of_8_bit_images(psd, tmp_path, kind):
    k = make_kind(psd, tmp_path, kind, BASE)
    image = k.target if kind != "made" else k.image.layers[0]
    rect = psd.Rectangle(2, 1, 8, 6)
    wide = unsigned(image.load_argb_64_pixels(rect), 64).reshape(6, 8)
    part = BASE[1:7, 2:10].astype(numpy.uint64) * 257
    assert (wide == (part[..., 3] << 48) | (part[..., 0] << 32) | (part[..., 1] << 16) | part[..., 2]).all()
    packed = unsigned(image.load_cmyk_32_pixels(rect), 32).reshape(6, 8)
    assert (packed == cmyk_of(BASE[1:7, 2:10])).all()
    colours = image.load_cmyk_pixels(psd.Rectangle(2, 1, 2, 1))
    assert [(c.c, c.m, c.y, c.k) for c in colours] == [
        tuple(int(v) >> s & 255 for s in (24, 16, 8, 0)) for v in packed[0, :2]]


@pytest.mark.parametrize("kind", KINDS)
def test_saved_cmyk_pixels_are_their_colours_in_every_save(psd, tmp_path, kind):
    k = make_kind(psd, tmp_path, kind, BASE)
    image = k.target if kind != "made" and kind != "loaded" else k.image.layers[0]  # a document's pixels: its layer's
    inks = [(0, 255, 255, 0), (255, 0, 0, 128), (0, 0, 0, 255), (10, 20, 30, 0)]
    packed = [(c << 24 | m << 16 | y << 8 | kk) - (1 << 32) * (c >= 128) for c, m, y, kk in inks]
    image.save_cmyk_32_pixels(psd.Rectangle(0, 0, 2, 1), packed[:2])
    image.save_cmyk_pixels(psd.Rectangle(0, 1, 2, 1),
                              [psd.CmykColor.from_params(*inks[2]), psd.CmykColor.from_params(*inks[3])])
    want = BASE.copy()
    for (x, y), (c, m, yy, kk) in zip([(0, 0), (1, 0), (0, 1), (1, 1)], inks):
        want[y, x] = [round((255 - v) * (255 - kk) / 255) for v in (c, m, yy)] + [255]
    k.check(want, 1)


def test_bad_rectangles_and_counts_are_refused(psd, tmp_path):
    k = make_kind(psd, tmp_path, "raster", BASE)
    for call in (lambda: k.target.load_argb_64_pixels(psd.Rectangle(0, 0, 13, 8)),
                 lambda: k.target.load_cmyk_32_pixels(psd.Rectangle(-1, 0, 2, 2)),
                 lambda: k.target.save_cmyk_32_pixels(psd.Rectangle(0, 0, 2, 2), [0, 0, 0])):
        with pytest.raises(RuntimeError, match="Argument"):
            call()
    k.check(BASE)


def test_a_16_bit_layer_gives_its_16_bit_samples(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    rng = numpy.random.default_rng(5)
    samples = {c: rng.integers(0, 65536, 20, dtype=numpy.uint16) for c in (-1, 0, 1, 2)}
    planes = {c: struct.pack(">20H", *(int(v) for v in s)) for c, s in samples.items()}
    path = tmp_path / "deep.psd"
    path.write_bytes(w.document(6, 5, 3, w.merged_raw([bytes(60)] * 3), depth=16,
                                layers=[w.Layer("deep", 1, 1, 5, 6, planes)]))
    layer = PsdImage(str(path)).layers[0]
    got = unsigned(layer.load_argb_64_pixels(psd.Rectangle(0, 0, 5, 4)), 64)
    theirs = numpy.rint(list(psd_tools.PSDImage.open(path).descendants())[0].numpy() * 65535).astype(numpy.uint64)
    theirs = theirs.reshape(-1, 4)
    assert (got == (theirs[:, 3] << 48) | (theirs[:, 0] << 32) | (theirs[:, 1] << 16) | theirs[:, 2]).all()
    # Changed, they stay 16-bit: grayed at their depth (the luma of the samples, alpha as it was).
    layer.grayscale()
    after = int(unsigned(layer.load_argb_64_pixels(psd.Rectangle(0, 0, 1, 1)), 64)[0])
    r, g, b = (int(samples[c][0]) for c in (0, 1, 2))
    assert [after >> s & 0xFFFF for s in (48, 32, 16, 0)] == [int(samples[-1][0])] + [round(0.299 * r + 0.587 * g + 0.114 * b)] * 3


def test_a_cmyk_layer_gives_its_ink(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    rng = numpy.random.default_rng(6)
    stored = {c: rng.integers(0, 256, 16, dtype=numpy.uint8) for c in range(4)}
    planes = {c: bytes(s) for c, s in stored.items()}
    planes[-1] = bytes([255] * 16)
    path = tmp_path / "cmyk.psd"
    path.write_bytes(w.document(4, 4, 4, w.merged_raw([bytes(16)] * 4), mode=4, layers=[w.Layer("ink", 0, 0, 4, 4, planes)]))
    layer = PsdImage(str(path)).layers[0]
    theirs = numpy.rint(list(psd_tools.PSDImage.open(path).descendants())[0].numpy() * 255).astype(int).reshape(-1, 5)
    ink = 255 - theirs[:, :4]  # the file keeps 255 for no ink
    got = unsigned(layer.load_cmyk_32_pixels(psd.Rectangle(0, 0, 4, 4)), 32).astype(int)
    assert [[v >> s & 255 for s in (24, 16, 8, 0)] for v in got] == ink.tolist()
    colours = layer.load_cmyk_pixels(psd.Rectangle(0, 0, 4, 1))
    assert [[c.c, c.m, c.y, c.k] for c in colours] == ink[:4].tolist()


def through(rgba, profile, space, dtype=numpy.float32):
    """Samples of an RGBA picture's colours in a profile's space (LittleCMS in doubles), alpha beside them."""
    return numpy.dstack([icc.from_srgb(rgba[..., :3], profile, space, dtype).astype(numpy.float64), rgba[..., 3]])


def press_transforms():
    """sRGB to the press profile and back through Pillow's ImageCms (LittleCMS's 8-bit pipeline, whose dark
    colours differ from the doubles' by up to 10 levels), relative colorimetric with black-point compensation."""
    srgb, ink = ImageCms.createProfile("sRGB"), ImageCms.getOpenProfile(icc.PRESS_PROFILE)
    return (ImageCms.buildTransform(srgb, ink, "RGB", "CMYK", renderingIntent=1, flags=0x2000),
            ImageCms.buildTransform(ink, srgb, "CMYK", "RGB", renderingIntent=1, flags=0x2000))


def press(rgba):
    """Ink of an RGBA picture as a document stores it (255 for none)."""
    ink = ImageCms.applyTransform(Image.fromarray(rgba[..., :3], "RGB"), press_transforms()[0])
    return numpy.dstack([255 - numpy.asarray(ink).astype(numpy.int64), rgba[..., 3]])


def shown(rgba, mode):
    """The 8-bit sRGB picture that a picture's samples in a mode show, as the converted document reads back."""
    if mode == "CMYK":
        there, back = press_transforms()
        rgb = ImageCms.applyTransform(ImageCms.applyTransform(Image.fromarray(rgba[..., :3], "RGB"), there), back)
        return numpy.dstack([numpy.asarray(rgb), rgba[..., 3]])
    return numpy.dstack([icc.to_srgb(icc.from_srgb(rgba[..., :3], "lab", "Lab"), "lab", "Lab"), rgba[..., 3]])


def gray(rgba):
    """The gray of sRGB colours through the default gray profile (LittleCMS's 8-bit pipeline), as R = G = B."""
    g = icc.convert(rgba[..., :3].astype(numpy.uint8), "srgb", "RGB", "gray", "GRAY", numpy.uint8)[..., 0].astype(numpy.int64)
    return numpy.dstack([g, g, g, rgba[..., 3]])


# (mode, depth, the layer's channels as psd-tools reads them (0..1 scaled to 255), from the picture, tolerance):
# ink through the press profile, floats as linear light, gray as the gray profile takes the picture's colour
# (the colour the layers are grayed to).
CONVERSIONS = [
    ("CMYK", 8, press, 0),
    ("CMYK", 16, press, 2),  # the 16-bit pipeline's view against the 8-bit one's
    ("RGB", 16, lambda p: p, 0),
    ("RGB", 32, lambda p: numpy.rint(through(p, "linear-srgb", "RGB") * [255, 255, 255, 1]), 1),
    ("GRAYSCALE", 8, lambda p: gray(p)[..., [0, 3]], 0),
    ("GRAYSCALE", 16, lambda p: gray(p)[..., [0, 3]], 0),
    ("LAB", 8, None, 24),  # whole units of a and b: up to 24 levels where sRGB's curve is steepest (red near 0)
]


@pytest.mark.parametrize("kind", ["made", "loaded"])
@pytest.mark.parametrize("mode, depth, channels, tolerance", CONVERSIONS, ids=[f"{c[0]} {c[1]}" for c in CONVERSIONS])
def test_convert_writes_every_layer_and_the_merged_image_in_the_mode_and_depth(psd, tmp_path, kind, mode, depth,
                                                                              channels, tolerance):
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.imageoptions import PsdOptions
    from image_kinds import assert_close, pixels

    k = make_kind(psd, tmp_path, kind, BASE)
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = ColorModes[mode], depth
    k.image.convert(options)
    assert (k.image.color_mode, k.image.bits_per_channel) == (ColorModes[mode], depth)
    want = gray(BASE).astype(numpy.uint8) if mode == "GRAYSCALE" else BASE
    # A loaded document is converted in memory: its layer shows at once the colours its samples hold in the new
    # mode, as the file it saves shows them reopened.
    now, slack = (shown(BASE, mode), tolerance) if kind == "loaded" and mode in ("CMYK", "LAB") else (want, 0)
    assert_close(pixels(psd, k.image.layers[0]), now, slack, "the layer's pixels after the call")
    path = tmp_path / "converted.psd"
    k.image.save(str(path))
    read = psd_tools.PSDImage.open(path)
    assert (read.color_mode, read.depth) == (psd_tools.constants.ColorMode[mode], depth)
    layer = list(read.descendants())[0]
    if channels is not None:
        scale = 65535 if depth == 16 else 255
        got = numpy.rint(layer.numpy() * scale).astype(numpy.int64)
        if depth == 16:
            got = numpy.rint(got / 257).astype(numpy.int64)
        assert_close(got, channels(BASE), tolerance, f"psd-tools' layer in {mode} {depth}")
        if depth != 32:  # psd-tools fails on a 32-bit merged image with transparency (it writes a read-only array)
            merged = numpy.rint(read.numpy() * scale).astype(numpy.int64)
            if depth == 16:
                merged = numpy.rint(merged / 257).astype(numpy.int64)
            assert_close(merged, channels(BASE)[..., :merged.shape[-1]], tolerance,
                         f"psd-tools' merged image in {mode} {depth}")
    # The module reads its own file back as the picture it converted.
    back = PsdImage(str(path))
    assert (back.color_mode, back.bits_per_channel, len(back.layers)) == (ColorModes[mode], depth, 1)
    if mode in ("CMYK", "LAB"):  # the colours its samples hold
        want = shown(BASE, mode)
    assert_close(pixels(psd, back.layers[0]), want, tolerance, "reopened")
    assert_close(pixels(psd, back), want, tolerance, "the reopened merged image")


def test_a_converted_document_converts_back(psd, tmp_path):
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.imageoptions import PsdOptions
    from image_kinds import assert_close, pixels

    k = make_kind(psd, tmp_path, "loaded", BASE)
    for mode, depth in (("CMYK", 16), ("RGB", 8)):
        options = PsdOptions()
        options.color_mode, options.channel_bits_count = ColorModes[mode], depth
        k.image.convert(options)
        path = tmp_path / f"{mode}.psd"
        k.image.save(str(path))
        k.image = PsdImage(str(path))
    assert (k.image.color_mode, k.image.bits_per_channel) == (ColorModes.RGB, 8)
    # Back to the colours the press shows of the picture (those outside its gamut mapped into it).
    ink = icc.from_srgb(BASE[..., :3], "press", "CMYK", numpy.uint16)
    want = numpy.dstack([icc.to_srgb(ink, "press", "CMYK"), BASE[..., 3]])
    # LittleCMS's 16-bit pipelines against the doubles: up to 11 levels in dark greens, 1 on average (measured).
    assert_close(pixels(psd, k.image.layers[0]), want, 11, "after CMYK 16 and back", mean=1)
    k.check(want, 11)


def test_bad_conversions_are_refused_and_change_nothing(psd, tmp_path):
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PngOptions, PsdOptions

    k = make_kind(psd, tmp_path, "loaded", BASE)
    for mode, depth, error in ((ColorModes.INDEXED, 8, "ArgumentException"), (ColorModes.RGB, 12, "ArgumentOutOfRange"),
                               (ColorModes.BITMAP, 8, "ArgumentException")):
        options = PsdOptions()
        options.color_mode, options.channel_bits_count = mode, depth
        with pytest.raises(RuntimeError, match=error):
            k.image.convert(options)
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        k.image.convert(None)
    with pytest.raises(TypeError):
        k.image.convert(PngOptions())
    assert (k.image.color_mode, k.image.bits_per_channel) == (ColorModes.RGB, 8)
    k.check(BASE)


def test_convert_writes_a_layers_mask_at_the_new_depth(psd, tmp_path):
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.imageoptions import PsdOptions

    mask = bytes(range(0, 240, 15))  # 4 x 4 samples
    planes = {c: bytes([40 * (c + 2)] * 16) for c in (-1, 0, 1, 2)}
    planes[-2] = mask
    path = tmp_path / "masked.psd"
    path.write_bytes(w.document(4, 4, 3, w.merged_raw([bytes(16)] * 3),
                                layers=[w.Layer("m", 0, 0, 4, 4, planes, mask=w.user_mask(0, 0, 4, 4))]))
    doc = PsdImage(str(path))
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = ColorModes.RGB, 16
    doc.convert(options)
    out = tmp_path / "deep.psd"
    doc.save(str(out))
    layer = list(psd_tools.PSDImage.open(out).descendants())[0]
    got = numpy.rint(layer.numpy("mask") * 65535).astype(numpy.int64).reshape(-1)
    assert (got == numpy.frombuffer(mask, numpy.uint8).astype(numpy.int64) * 257).all()


def test_a_loaded_documents_merged_image_gives_its_own_samples(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    rng = numpy.random.default_rng(8)
    deep = [rng.integers(0, 65536, 12, dtype=numpy.uint16) for _ in range(3)]
    path = tmp_path / "deep-merged.psd"
    path.write_bytes(w.document(4, 3, 3, w.merged_raw([struct.pack(">12H", *(int(v) for v in p)) for p in deep]), depth=16))
    got = unsigned(PsdImage(str(path)).load_argb_64_pixels(psd.Rectangle(0, 0, 4, 3)), 64)
    want = [(65535 << 48) | (int(r) << 32) | (int(g) << 16) | int(b) for r, g, b in zip(*deep)]
    assert got.tolist() == want
    stored = [rng.integers(0, 256, 12, dtype=numpy.uint8) for _ in range(4)]
    path = tmp_path / "cmyk-merged.psd"
    path.write_bytes(w.document(4, 3, 4, w.merged_raw([bytes(p) for p in stored]), mode=4))
    doc = PsdImage(str(path))
    packed = unsigned(doc.load_cmyk_32_pixels(psd.Rectangle(0, 0, 4, 3)), 32).astype(int)
    ink = [255 - p.astype(int) for p in stored]
    assert packed.tolist() == [(ink[0][k] << 24) | (ink[1][k] << 16) | (ink[2][k] << 8) | ink[3][k] for k in range(12)]
    # An edit that changes its picture ends that: the picture's 8-bit pixels are converted then.
    doc.add_regular_layer()
    doc.layers[-1].save_argb_32_pixels(psd.Rectangle(0, 0, 1, 1), [-1])
    first = int(unsigned(doc.load_cmyk_32_pixels(psd.Rectangle(0, 0, 1, 1)), 32)[0])
    assert first == 0  # white: no ink
