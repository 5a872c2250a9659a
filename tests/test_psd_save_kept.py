"""A save keeps what did not change as the file holds it: an unchanged document's channels and merged image
are written byte for byte as read (and read back with every fact and pixel the source gives), and an edited
one encodes only the channels of the layers that changed; the independent reader finds every other channel's
bytes as they were."""

import os

import pytest

from test_psd_reader import CORPUS, READABLE, facts

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.constants import Tag  # noqa: E402


def encoded(path):
    """Per layer record, the (compression, bytes) of each channel, and the merged image's, as the independent
    reader finds them in the file; None where it cannot read the file."""
    try:
        record = psd_tools.PSDImage.open(str(path))._record
    except Exception:
        return None
    masks = record.layer_and_mask_information
    info = masks.layer_info
    if (info is None or not info.layer_records) and masks.tagged_blocks is not None:
        for key in (Tag.LAYER_16, Tag.LAYER_32):
            if key in masks.tagged_blocks:
                info = masks.tagged_blocks.get_data(key)
    channels = []
    if info is not None and info.channel_image_data is not None:
        channels = [[(int(c.compression), bytes(c.data)) for c in layer] for layer in info.channel_image_data]
    merged = record.image_data
    return channels, (int(merged.compression), bytes(merged.data))


def layer_pixels(psd, doc):
    return [list(l.load_argb_32_pixels(psd.Rectangle(0, 0, l.width, l.height))) for l in doc.layers]


@pytest.mark.parametrize("name", READABLE)
def test_an_unchanged_save_writes_every_channel_as_read(psd, fmt, tmp_path, name):
    source = os.path.join(CORPUS, name)
    saved = tmp_path / "saved.psd"
    before, before_rgba = facts(source, tmp_path)
    if "merged_error" in before:  # a merged image cut short is not written as if it were whole
        with pytest.raises(RuntimeError, match="ImageSaveException.*merged image"):
            fmt.PsdImage(source).save(str(saved))
        return
    fmt.PsdImage(source).save(str(saved))
    theirs, ours = encoded(source), encoded(saved)
    if theirs is not None:
        assert ours == theirs
    after, after_rgba = facts(str(saved), tmp_path)
    assert after == before and after_rgba == before_rgba
    try:
        pixels = layer_pixels(psd, fmt.PsdImage(source))
    except RuntimeError:
        return  # a layer the reader cannot decode: written as it was (the facts above agree)
    assert layer_pixels(psd, fmt.PsdImage(str(saved))) == pixels


def make_layers(psd, fmt, path):
    """A document of three 64 x 48 layers of distinct pixels, made and saved with the module."""
    doc = fmt.PsdImage(64, 48)
    for k in range(3):
        layer = doc.add_regular_layer()
        layer.name = f"layer {k}"
        layer.save_argb_32_pixels(psd.Rectangle(0, 0, 64, 48), [
            (0xFF000000 | ((x * 4 + k * 60) % 256) << 16 | (y * 5) << 8 | (x ^ y) % 256) - (1 << 32)
            for y in range(48) for x in range(64)])
    doc.save(str(path))


@pytest.mark.parametrize("source", ["made", "2layers.psd", "layers-minimal/pixel-layer.psd"])
def test_an_edited_save_encodes_only_the_changed_layer(psd, fmt, tmp_path, source):
    if source == "made":
        path = tmp_path / "source.psd"
        make_layers(psd, fmt, path)
    else:
        path = os.path.join(CORPUS, source)
        if not os.path.exists(path):
            pytest.skip("not in the corpus")
    before = encoded(path)
    doc = fmt.PsdImage(str(path))
    edited = len(doc.layers) - 1
    layer = doc.layers[edited]
    w, h = layer.width, layer.height
    new = [(0xFF000000 | (x * 3 + y * 7) % 256 << 8) - (1 << 32) for y in range(h) for x in range(w)]
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, w, h), new)
    doc.layers[0].get_argb_32_pixel(0, 0)  # read and left alone
    out = tmp_path / "edited.psd"
    doc.save(str(out))
    after = encoded(out)
    assert len(after[0]) == len(before[0])
    for k, (was, now) in enumerate(zip(before[0], after[0])):
        if k != edited:
            assert now == was, f"layer {k}"
    assert after[0][edited] != before[0][edited]
    theirs = list(psd_tools.PSDImage.open(str(out)))
    assert [(a << 24 | r << 16 | g << 8 | b) - (1 << 32) for r, g, b, a in theirs[edited].topil().convert("RGBA").getdata()] == new
