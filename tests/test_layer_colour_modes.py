"""A new layer carries the document's channels in every colour mode and depth: its ARGB pixels converted as
the mode keeps colour (CMYK stored as no-ink 255, Lab, gray, the nearest palette entry, one bit a pixel),
read back by the independent reader channel by channel and by the module as the colours given. A document
whose layers cannot be written so fails the save, naming why, and leaves the target as it was."""

import os

import pytest

import psd_writer as w
from psd_corpus import CORPUS

psd_tools = pytest.importorskip("psd_tools")
np = pytest.importorskip("numpy")

RED, GREEN, BLUE, GRAY = 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080
ROW = [RED, GREEN, BLUE, GRAY]


def luma(px):
    r, g, b = px >> 16 & 255, px >> 8 & 255, px & 255
    return (r * 299 + g * 587 + b * 114 + 500) // 1000


def cmyk(px):
    """CMYK as the file keeps it (255 no ink): the key from the brightest component, the inks relative to it."""
    rgb = [px >> 16 & 255, px >> 8 & 255, px & 255]
    return [255 * c // max(rgb) for c in rgb] + [max(rgb)]


# Lab of the sRGB primaries (D65), stored: L * 255 / 100, a + 128, b + 128 (held to 0..255).
LAB = {RED: (136, 208, 195), GREEN: (224, 42, 211), BLUE: (82, 207, 20), GRAY: (137, 128, 128)}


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


# (the document, the colour channels a layer gets, each pixel's samples as the file keeps them, the pixel the
# module reads back, the tolerance of the reads)
CASES = {
    "cmyk 8": (made(4, 8, 4), 4, lambda px: cmyk(px), lambda px: px, 1),
    "cmyk 16": (made(4, 16, 4), 4, lambda px: cmyk(px), lambda px: px, 1),
    # Lab: its 8-bit steps are coarse where green leaves the gamut (back as 0x07FF04).
    "lab 16": (corpus("colormodes/4x4_16bit_lab.psd"), 3, lambda px: list(LAB[px]), lambda px: px, 8),
    "lab 8": (corpus("descriptors/stroke-color-descriptors-lab.psd"), 3, lambda px: list(LAB[px]), lambda px: px, 8),
    "grayscale 16": (corpus("colormodes/4x4_16bit_grayscale.psd"), 1, lambda px: [luma(px)],
                     lambda px: 0xFF000000 | luma(px) * 0x010101, 1),
    "grayscale 32": (corpus("colormodes/4x4_32bit_grayscale.psd"), 1, lambda px: [luma(px)],
                     lambda px: 0xFF000000 | luma(px) * 0x010101, 1),
    "duotone 8": (corpus("colormodes/4x4_8bit_duotone.psd"), 1, lambda px: [luma(px)],
                  lambda px: 0xFF000000 | luma(px) * 0x010101, 0),
    # Every channel of a multichannel document (three here), each given the pixels' gray.
    "multichannel 16": (corpus("colormodes/4x4_16bit_multichannel.psd"), 3, lambda px: [luma(px)] * 3,
                        lambda px: 0xFF000000 | luma(px) * 0x010101, 1),
    "rgb 16": (corpus("colormodes/4x4_16bit_rgb.psd"), 3, lambda px: [px >> 16 & 255, px >> 8 & 255, px & 255],
               lambda px: px, 0),
    "rgb 32": (corpus("32bit5x5.psd"), 3, lambda px: [px >> 16 & 255, px >> 8 & 255, px & 255], lambda px: px, 1),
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
        want = samples(px) + [255]
        got = [round(float(v) * 255) for v in values[0, x]]
        assert all(abs(g - e) <= max(1, tolerance) for g, e in zip(got, want)), (x, got, want)
    assert round(float(values[0, 4][-1]) * 255) == 0x80
    # The module reads the colours back.
    again = fmt.PsdImage(str(out)).layers[-1]
    back = [again.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(5)]
    assert all(close(b, readback(px), tolerance) for b, px in zip(back, ROW)), [hex(b) for b in back]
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
