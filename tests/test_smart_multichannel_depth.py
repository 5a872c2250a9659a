"""A smart object in a multichannel document of 16 or 32 bits is drawn at the document's depth, each channel the
gray of the contents (as the document's ARGB pixels take it): placed off the pixel grid, every channel is,
within two levels, the luma of the same smart object drawn in an RGB document of 16 bits, its transparency
that drawing's, and almost none of its samples lie on the 8-bit grid where that drawing has none there. The
multichannel document is the RGB one with its header's mode changed; read back with psd-tools' raw channels."""

import struct

import numpy
import pytest

import deep_documents as dd
from test_smart_drawing import placed, smart_objects

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

CORNERS = [2.3, 3.6, 29.1, 2.2, 27.4, 28.7, 4.2, 30.1]  # a quad whose edges cross pixels


def redrawn(fmt, path, out):
    """The document's smart object drawn anew and saved to `out`: its channels as the file holds them (0..1),
    placed on the canvas (nothing beyond the layer's bounds)."""
    doc = fmt.PsdImage(str(path))
    (layer,) = smart_objects(fmt, doc).values()
    layer.update_modified_content()
    doc.save(str(out))
    image = psd_tools.PSDImage.open(str(out))
    (layer,) = [l for l in image.descendants() if l.kind == "smartobject"]
    def on_canvas(v):
        plane = numpy.zeros((image.height, image.width))
        plane[layer.top:layer.top + v.shape[0], layer.left:layer.left + v.shape[1]] = v / dd.FULL[image.depth]
        return plane
    return image, {k: on_canvas(v.astype(numpy.float64)) for k, v in dd.layer_samples(image, layer).items()}


@pytest.mark.parametrize("depth", [16, 32])
def test_a_smart_object_in_a_multichannel_document_draws_each_channel_at_depth(psd, fmt, tmp_path, depth):
    source = placed(tmp_path, CORNERS)
    _, rgb = redrawn(fmt, convert(fmt, source, 16, tmp_path / "rgb16.psd"), tmp_path / "rgb16-drawn.psd")
    deep = convert(fmt, source, depth, tmp_path / "deep.psd")
    data = bytearray(deep.read_bytes())
    assert struct.unpack(">H", data[24:26]) == (3,)
    data[24:26] = struct.pack(">H", 7)  # multichannel: the same channels
    (tmp_path / "multi.psd").write_bytes(bytes(data))
    image, multi = redrawn(fmt, tmp_path / "multi.psd", tmp_path / "multi-drawn.psd")

    assert (int(image.color_mode), image.depth) == (7, depth)
    gray = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]
    level = 1 / 65535
    assert numpy.abs(multi[-1] - rgb[-1]).max() <= 2 * level
    covered = rgb[-1] > 0
    channels = [k for k in multi if k >= 0]
    assert len(channels) >= 3
    for k in channels:
        assert numpy.abs(multi[k] - gray)[covered].max() <= 2 * level, k
    on_grid = lambda v: numpy.abs(v * 255 - numpy.round(v * 255)) < 1e-3 * level * 255  # noqa: E731
    for got, want in [(multi[-1], rgb[-1])] + [(multi[k][covered], gray[covered]) for k in channels]:
        off = ~on_grid(want)
        assert off.sum() > 20
        assert (on_grid(got) & off).sum() <= 0.01 * off.sum()


def convert(fmt, source, depth, path):
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions
    doc = fmt.PsdImage(str(source))
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = ColorModes.RGB, depth
    doc.convert(options)
    doc.save(str(path))
    return path
