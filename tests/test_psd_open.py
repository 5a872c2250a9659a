"""Opening real documents: a loaded layer's pixels are decoded from its channels when first read, and are
those of the file, and the document's are its merged image (the composite of its layers without one);
saving keeps a layer whose pixels were never read, one read and left as it was, and one edited, each as it
should be; a layer's bad channel data fails the reading of its pixels with the managed load exception, not
the opening of the document nor a raster export while the document is unchanged (its merged image alone);
a layer carried into another document keeps what it is."""

import hashlib
import io
import os
import struct

import pytest

from psd_corpus import CORPUS, READABLE, REFERENCE, document, header, one_layer, rgba_of, tool_rgba

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")

psd_tools = pytest.importorskip("psd_tools")
Image = pytest.importorskip("PIL.Image")


def signed(argb):
    return argb - (1 << 32) if argb & 0x80000000 else argb


def pixel_layers(fmt, layers):
    """The layers of a flat list that are neither groups nor their dividers, bottom first."""
    for layer in layers:
        if not (fmt.layers.LayerGroup._is_assignable(layer) or fmt.layers.SectionDividerLayer._is_assignable(layer)):
            yield layer


def argb_of(image):
    """The 32-bit ARGB values (signed, as the module gives them) of a PIL image, row by row."""
    return [signed(a << 24 | r << 16 | g << 8 | b) for r, g, b, a in image.convert("RGBA").getdata()]


def pixels(psd, layer):
    return list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height)))


def independent_layers(group):
    for layer in group:
        if layer.is_group():
            yield from independent_layers(layer)
        else:
            yield layer


def independent_pixels(path):
    """The pixels of each pixel layer with any, bottom first, as the independent reader decodes them."""
    return [argb_of(l.topil()) for l in independent_layers(psd_tools.PSDImage.open(str(path)))
            if l.width * l.height > 0]


EIGHT_BIT_RGB = ["2layers.psd", "group.psd", "clipping-mask.psd", "masks3.psd", "layer-name-emoji.psd"]


@pytest.mark.parametrize("name", EIGHT_BIT_RGB)
def test_a_loaded_layer_gives_the_pixels_of_its_channels(psd, fmt, name):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    ours = [pixels(psd, l) for l in pixel_layers(fmt, doc.layers) if l.width * l.height > 0]
    assert ours == independent_pixels(os.path.join(CORPUS, name))


MERGED = [n for n in READABLE if REFERENCE[n]["depth"] == 8 and REFERENCE[n]["color_mode"] == "RGB"
          and "rgba_sha256" in REFERENCE[n].get("merged", {})][:6]


@pytest.mark.parametrize("name", MERGED)
def test_a_loaded_document_gives_its_merged_image_as_its_pixels(psd, fmt, name):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    argb = doc.load_argb_32_pixels(psd.Rectangle(0, 0, doc.width, doc.height))
    assert hashlib.sha256(rgba_of(argb)).hexdigest() == REFERENCE[name]["merged"]["rgba_sha256"]


def without_merged_image(data):
    """A PSD file's bytes up to its merged image (header, colour data, resources, layer section)."""
    at = 26
    for _ in range(3):
        at += 4 + struct.unpack_from(">I", data, at)[0]
    return data[:at]


def test_a_loaded_document_without_a_merged_image_gives_the_composite_of_its_layers(psd, fmt, tmp_path):
    path = tmp_path / "unmerged.psd"
    path.write_bytes(without_merged_image(open(os.path.join(CORPUS, "2layers.psd"), "rb").read()))
    doc = fmt.PsdImage(str(path))
    argb = doc.load_argb_32_pixels(psd.Rectangle(0, 0, doc.width, doc.height))
    assert rgba_of(argb) == tool_rgba("2layers.psd", tmp_path, True)


def test_read_edited_and_untouched_layers_are_saved_as_they_are(psd, fmt, tmp_path, calls):
    source = os.path.join(CORPUS, "clipping-mask.psd")
    doc = fmt.PsdImage(source)
    layers = list(pixel_layers(fmt, doc.layers))
    assert len(layers) >= 3
    read, edited = layers[1], layers[2]
    rect = psd.Rectangle(0, 0, read.width, read.height)
    calls.clear()
    before = list(read.load_argb_32_pixels(rect))
    # Decoding on first read adds nothing to what the managed side is seen to do.
    assert [m for _, m, _ in calls()] == ["call_000_LoadArgb32Pixels"]
    red = signed(0xFFFF0000)
    edited.save_argb_32_pixels(psd.Rectangle(0, 0, edited.width, edited.height), [red] * (edited.width * edited.height))
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    expected = independent_pixels(source)
    expected[2] = [red] * len(expected[2])
    assert independent_pixels(out) == expected
    again = fmt.PsdImage(str(out))
    assert [pixels(psd, l) for l in pixel_layers(fmt, again.layers)] == expected
    assert pixels(psd, list(pixel_layers(fmt, again.layers))[1]) == before


@pytest.mark.parametrize("name", ["clipping-mask.psd", "hidden-groups.psb", "colormodes/4x4_16bit_rgb.psd", "32bit5x5.psd"])
def test_pixels_read_and_left_as_they_were_save_as_pixels_never_read(psd, fmt, tmp_path, name):
    untouched, read = tmp_path / "untouched.psd", tmp_path / "read.psd"
    fmt.PsdImage(os.path.join(CORPUS, name)).save(str(untouched))
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    for layer in pixel_layers(fmt, doc.layers):
        if layer.width * layer.height > 0:
            pixels(psd, layer)
    doc.load_argb_32_pixels(psd.Rectangle(0, 0, doc.width, doc.height))
    doc.save(str(read))
    assert read.read_bytes() == untouched.read_bytes()


# Documents whose records read but whose one layer's channel data does not decode.
BAD_CHANNELS = {
    "run-length row past its width": one_layer(struct.pack(">HHHH", 3, 3, 3, 3) + b"\xfd\x07\x07" * 3 + b"\x7f\x01\x02", 1),
    "run-length counts past the data": one_layer(struct.pack(">HHHH", 900, 3, 3, 3), 1),
    "raw channel cut short": one_layer(b"\x00" * 5, 0),
    "zlib stream that is not one": one_layer(b"\x78\x9c" + bytes(10), 2),
    "unknown compression": one_layer(b"\x00" * 16, 9),
}


@pytest.mark.parametrize("case", sorted(BAD_CHANNELS))
def test_bad_channel_data_fails_the_reading_of_the_pixels(psd, fmt, tmp_path, case):
    path = tmp_path / "bad.psd"
    merged = bytes(range(0, 240, 15))  # a gray ramp, raw
    path.write_bytes(document(header(channels=1, mode=1), BAD_CHANNELS[case], struct.pack(">H", 0) + merged))
    doc = fmt.PsdImage(str(path))
    (layer,) = doc.layers
    assert (layer.name, layer.width, layer.height) == ("a", 4, 4)
    for _ in range(2):  # every read fails alike: nothing half-made is kept
        with pytest.raises(RuntimeError, match="ImageLoadException"):
            pixels(psd, layer)
    # Unchanged, a save writes the channel as the file holds it: the copy reads as the source does.
    doc.save(str(tmp_path / "again.psd"))
    (again,) = fmt.PsdImage(str(tmp_path / "again.psd")).layers
    with pytest.raises(RuntimeError, match="ImageLoadException"):
        pixels(psd, again)
    # Changed, its merged image is composited anew from the layer, which fails the save.
    edited = fmt.PsdImage(str(path))
    edited.layers[0].opacity = 128
    with pytest.raises(RuntimeError, match="ImageSaveException"):
        edited.save(str(tmp_path / "edited.psd"))
    assert not (tmp_path / "edited.psd").exists()
    # Unchanged, the export is the merged image and never decodes the layer; changed, it composites the
    # layer and fails.
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    image = Image.open(io.BytesIO(out.getvalue()))
    assert image.convert("RGBA").tobytes() == bytes(c for v in merged for c in (v, v, v, 255))
    layer.opacity = 128
    with pytest.raises(RuntimeError, match="ImageSaveException"):
        doc.save(io.BytesIO(), psd.imageoptions.PngOptions())


def test_an_empty_layer_whose_edges_lie_further_apart_than_an_int32_holds_opens_without_pixels(psd, fmt, tmp_path):
    path = tmp_path / "far.psd"
    # Without a merged image, the document's pixels are the composite of that layer.
    path.write_bytes(document(header(), one_layer(b"", 0, 0, -(1 << 31), 0, 0)))
    doc = fmt.PsdImage(str(path))
    (layer,) = doc.layers
    assert (layer.left, layer.right, layer.height) == (-(1 << 31), 0, 0)
    assert pixels(psd, layer) == []
    assert list(doc.load_argb_32_pixels(psd.Rectangle(0, 0, 4, 4))) == [0] * 16


def test_a_layer_carried_into_another_document_keeps_its_pixels_and_kind(psd, fmt, tmp_path):
    # The carried layer's record index names a group's end marker in the other file: it must not take
    # that record's place.
    carried = fmt.PsdImage(os.path.join(CORPUS, "2layers.psd")).layers[1]
    doc = fmt.PsdImage(os.path.join(CORPUS, "group.psd"))
    doc.add_layer(carried)
    out = tmp_path / "carried.psd"
    doc.save(str(out))
    seen = psd_tools.PSDImage.open(str(out))
    top = seen[-1]
    assert (top.name, top.kind, top.is_group()) == (carried.name, "pixel", False)
    assert argb_of(top.topil()) == independent_pixels(os.path.join(CORPUS, "2layers.psd"))[1]
    assert [l.name for l in seen][:-1] == [l.name for l in psd_tools.PSDImage.open(os.path.join(CORPUS, "group.psd"))]
