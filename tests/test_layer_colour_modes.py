"""A new layer carries the document's channels in every colour mode and depth: its ARGB pixels converted as
the mode keeps colour (CMYK stored as no-ink 255, Lab, gray, the nearest palette entry, one bit a pixel; CMYK,
Lab, floats and a gray of its own profile through the document's ICC profile, LittleCMS's reference), read
back by the independent reader channel by channel and by the module as the colours given (as the profile
shows them again where it converts). A document whose layers cannot be written so fails the save, naming why,
and leaves the target as it was."""

import os

import pytest

import icc_reference
import psd_writer as w
from psd_corpus import CORPUS

psd_tools = pytest.importorskip("psd_tools")
np = pytest.importorskip("numpy")
from psd_tools.constants import Resource  # noqa: E402
from PIL import Image, ImageCms  # noqa: E402

RED, GREEN, BLUE, GRAY = 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080
ROW = [RED, GREEN, BLUE, GRAY]


def luma(px):
    r, g, b = px >> 16 & 255, px >> 8 & 255, px & 255
    return (r * 299 + g * 587 + b * 114 + 500) // 1000


def through(space, default, depth):
    """Samples and read-back of pixels converted through the document's profile (its ICC profile resource as
    psd-tools reads it, else the mode's default `default`), by LittleCMS's reference: (samples(px, path) in
    0..255 of full scale, readback(px, path) the 8-bit pixel those samples show)."""
    dtype = {8: np.uint8, 16: np.uint16, 32: np.float32}[depth]
    one = 1.0 if depth == 32 else float(np.iinfo(dtype).max)

    def profile(path):
        data = psd_tools.PSDImage.open(path).image_resources.get_data(Resource.ICC_PROFILE)
        return bytes(data) if data else default

    def stored(px, path):
        return icc_reference.from_srgb([[px >> 16 & 255, px >> 8 & 255, px & 255]], profile(path), space, dtype)

    def samples(px, path):
        return [round(float(v) / one * 255) for v in stored(px, path)[0]]

    def readback(px, path, read):
        # The colour the samples the independent reader found show (integers: exactly those; floats: the
        # reference's own); 8-bit samples through Pillow's ImageCms, LittleCMS at 8 bits as the module converts
        # them (its doubles stand up to 22 levels off at the corners of the sRGB gamut for 8-bit Lab).
        kept = stored(px, path) if depth == 32 else np.round(np.asarray([read], np.float64) * one).astype(dtype)
        if depth == 8:
            r, g, b = pillow_srgb(kept[0], space)
        else:
            r, g, b = (int(v) for v in icc_reference.to_srgb(kept, profile(path), space)[0])
        return 0xFF000000 | r << 16 | g << 8 | b
    return samples, readback


def pillow_srgb(samples, space):
    """8-bit CMYK (as stored: 255 no ink, the press profile) or Lab (D50) samples of one pixel in sRGB by
    Pillow's ImageCms (relative colorimetric, black-point compensation)."""
    if space == "CMYK":
        image, source = Image.frombytes("CMYK", (1, 1), bytes(255 - int(v) for v in samples)), icc_reference.PRESS_PROFILE
    else:  # Pillow keeps a and b as signed bytes
        image = Image.frombytes("LAB", (1, 1), bytes([int(samples[0]), int(samples[1]) ^ 128, int(samples[2]) ^ 128]))
        source = ImageCms.createProfile("LAB", 5000)
    transform = ImageCms.buildTransform(source, ImageCms.createProfile("sRGB"), space.upper(), "RGB",
                                        renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC, flags=0x2000)
    return ImageCms.applyTransform(image, transform).getpixel((0, 0))


def plain(samples, readback):
    """Samples and read-back that need no profile."""
    return lambda px, path: samples(px), lambda px, path, read: readback(px)


def made(mode, depth, channels):
    """A 4 x 4 document of the mode and depth without layers, its merged image blank."""
    def make(tmp_path):
        path = tmp_path / f"made-{mode}-{depth}.psd"
        plane = bytes(16 * depth // 8) if depth >= 8 else bytes(4)
        path.write_bytes(w.document(4, 4, channels, w.merged_raw([plane] * channels), mode=mode, depth=depth))
        return str(path)
    return make


def corpus(name):
    return lambda tmp_path: os.path.join(CORPUS, name)


# (the document, the colour channels a layer gets, each pixel's samples as the file keeps them and the pixel
# the module reads back (of the pixel and the document's path), the tolerance of the reads (or of the samples
# and of the read-back))
CASES = {
    "cmyk 8": (made(4, 8, 4), 4, *through("CMYK", "press", 8), 1),
    # Read back through LittleCMS's 16-bit pipeline of the press profile: two levels off its doubles.
    "cmyk 16": (made(4, 16, 4), 4, *through("CMYK", "press", 16), (1, 2)),
    "lab 16": (corpus("colormodes/4x4_16bit_lab.psd"), 3, *through("Lab", "lab", 16), 1),
    "lab 8": (corpus("descriptors/stroke-color-descriptors-lab.psd"), 3, *through("Lab", "lab", 8), 1),
    # Gray documents of their own profile (the corpus files carry one).
    "grayscale 16": (corpus("colormodes/4x4_16bit_grayscale.psd"), 1, *through("GRAY", "gray", 16), 1),
    "grayscale 32": (corpus("colormodes/4x4_32bit_grayscale.psd"), 1, *through("GRAY", "linear-gray", 32), 1),
    "duotone 8": (corpus("colormodes/4x4_8bit_duotone.psd"), 1,
                  *plain(lambda px: [luma(px)], lambda px: 0xFF000000 | luma(px) * 0x010101), 0),
    # Every channel of a multichannel document (three here), each given the pixels' gray.
    "multichannel 16": (corpus("colormodes/4x4_16bit_multichannel.psd"), 3,
                        *plain(lambda px: [luma(px)] * 3, lambda px: 0xFF000000 | luma(px) * 0x010101), 1),
    "rgb 16": (corpus("colormodes/4x4_16bit_rgb.psd"), 3,
               *plain(lambda px: [px >> 16 & 255, px >> 8 & 255, px & 255], lambda px: px), 0),
    "rgb 32": (corpus("32bit5x5.psd"), 3, *through("RGB", "linear-srgb", 32), 1),
}


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def channels(v):
    return [v >> 24 & 255, v >> 16 & 255, v >> 8 & 255, v & 255]


def close(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(channels(a), channels(b)))


def new_layer(doc, pixels):
    layer = doc.add_regular_layer()
    layer.right, layer.bottom = len(pixels), 1
    for x, px in enumerate(pixels):
        layer.set_argb_32_pixel(x, 0, signed(px))
    return layer


def their_layer(path):
    image = psd_tools.PSDImage.open(str(path))
    return image, list(image.descendants())[-1]


@pytest.mark.parametrize("case", list(CASES))
def test_a_new_layer_carries_the_documents_channels(fmt, tmp_path, case):
    source, colours, samples, readback, tolerance = CASES[case]
    tolerance, back_tolerance = tolerance if isinstance(tolerance, tuple) else (tolerance, tolerance)
    path = source(tmp_path)
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    doc = fmt.PsdImage(path)
    new_layer(doc, ROW + [0x80FF0000])  # and one half transparent pixel
    out = tmp_path / "out.psd"
    doc.save(str(out))
    image, layer = their_layer(out)
    assert [int(c.id) for c in layer._record.channel_info] == [-1] + list(range(colours))
    # The samples of each channel, scaled to 0..1 by the independent reader whatever the depth.
    values = layer.numpy()
    for x, px in enumerate(ROW):
        want = samples(px, path) + [255]
        got = [round(float(v) * 255) for v in values[0, x]]
        assert all(abs(g - e) <= max(1, tolerance) for g, e in zip(got, want)), (x, got, want)
    assert round(float(values[0, 4][-1]) * 255) == 0x80
    # The module reads the colours back.
    again = fmt.PsdImage(str(out)).layers[-1]
    back = [again.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(5)]
    want = [readback(px, path, values[0, x, :colours]) for x, px in enumerate(ROW)]
    assert all(close(b, w, back_tolerance) for b, w in zip(back, want)), ([hex(b) for b in back], [hex(w) for w in want])
    assert back[4] >> 24 == 0x80


def test_an_indexed_document_refuses_a_layer(fmt, tmp_path):
    # An indexed document holds no layers (a reader would take a layer's samples for palette indexes).
    path = os.path.join(CORPUS, "colormodes/4x4_8bit_index_color.psd")
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    palette = psd_tools.PSDImage.open(path)._record.color_mode_data.interleave()
    entries = [tuple(palette[k * 3:k * 3 + 3]) for k in range(256)]
    wanted = [entries[7], entries[200], (255, 0, 0)]
    doc = fmt.PsdImage(path)
    new_layer(doc, [0xFF000000 | r << 16 | g << 8 | b for r, g, b in wanted])
    with pytest.raises(RuntimeError, match="ImageSaveException.*indexed document holds no layers.*PsdImage.convert"):
        doc.save(str(tmp_path / "out.psd"))
    assert not (tmp_path / "out.psd").exists()


def test_a_bitmap_layer_is_one_bit_and_opaque(fmt, tmp_path):
    path = os.path.join(CORPUS, "colormodes/4x4_1bit_bitmap.psd")
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    doc = fmt.PsdImage(path)
    new_layer(doc, [0xFF000000, 0xFFFFFFFF, 0xFF202020, 0xFFE0E0E0, 0xFF0000FF])
    doc.save(str(tmp_path / "out.psd"))
    _, layer = their_layer(tmp_path / "out.psd")
    assert [int(c.id) for c in layer._record.channel_info] == [0]
    assert list(layer.topil().convert("L").getdata()) == [0, 255, 0, 255, 0]
    again = fmt.PsdImage(str(tmp_path / "out.psd")).layers[-1]
    assert [again.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(5)] == [
        0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000]


@pytest.mark.parametrize("source, error", [
    (corpus("colormodes/4x4_1bit_bitmap.psd"), "layer 'Layer 1' has transparent pixels, which a bitmap document"),
    (made(2, 16, 1), "an indexed document holds no layers"),
    (made(3, 1, 3), "layers' pixels cannot be written in a depth of 1 bits"),
], ids=["transparency in a bitmap", "indexed 16", "rgb 1"])
def test_what_a_layer_cannot_hold_fails_the_save(fmt, tmp_path, source, error):
    path = source(tmp_path)
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    doc = fmt.PsdImage(path)
    doc.add_regular_layer()  # transparent, as a new layer is
    target = tmp_path / "kept.psd"
    target.write_bytes(b"before")
    with pytest.raises(RuntimeError, match=r"ImageSaveException\): Image saving failed: " + error):
        doc.save(str(target))
    assert target.read_bytes() == b"before"
