"""A loaded smart object's contents: the file the document's linked-layer blocks (lnkD, lnk2, lnk3) embed
under the unique id its placed layer block names, as psd-tools reads it, as bytes (`contents`), written out
(`export_contents`) and opened (`load_contents`); a linked file is never read (its contents fail saying so),
blocks that lie about their lengths fail with the load exception, and contents given are saved."""

import io
import os
import struct

import pytest

import psd_writer
from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")  # the independent reader's warnings about blocks it skips

UUID = "5a96c404-ab9c-1177-97ef-96ca454b82b7"


def unicode(text):
    return struct.pack(">I", len(text) + 1) + text.encode("utf-16-be") + b"\0\0"


def descriptor(items):
    """A descriptor of class 'null' with the items (key, type, payload)."""
    out = unicode("") + struct.pack(">I", 0) + b"null" + struct.pack(">I", len(items))
    return out + b"".join(struct.pack(">I", 0) + key + kind + payload for key, kind, payload in items)


def smart_object_block(uuid):
    """'SoLd': its kind and version, then the descriptor (version 16) whose 'Idnt' is the unique id."""
    return b"soLD" + struct.pack(">II", 4, 16) + descriptor([(b"Idnt", b"TEXT", unicode(uuid)),
                                                            (b"Crop", b"long", struct.pack(">I", 1))])


def placed_block(uuid):
    """'PlLd': kind, version 3, the unique id, page, pages, anti-alias, layer type, transform, warp."""
    return (b"plcL" + struct.pack(">I", 3) + bytes([len(uuid)]) + uuid.encode() + struct.pack(">4I", 1, 1, 16, 2) +
            struct.pack(">8d", 0, 0, 4, 0, 4, 4, 0, 4) + struct.pack(">II", 0, 16) + descriptor([]))


def linked_item(uuid, data, kind=b"liFD", name="photo.jpg", file_type=b"JPEG", size=None):
    """One item of a linked-layer block (version 2): its 8-byte length, then the item padded to 4 bytes."""
    item = (kind + struct.pack(">I", 2) + bytes([len(uuid)]) + uuid.encode() + unicode(name) + file_type + b"8BIM" +
            struct.pack(">QB", len(data) if size is None else size, 0) + data)
    return struct.pack(">Q", len(item)) + item + b"\0" * (-len(item) % 4)


def jpeg():
    image = Image.new("RGB", (12, 9))
    image.putdata([(x * 20, y * 25, 128) for y in range(9) for x in range(12)])
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90)
    return out.getvalue()


def document(path, layer_block, links, version=1):
    plane = psd_writer.solid(4, 4, 200)
    layer = psd_writer.Layer("placed", 0, 0, 4, 4, {0: plane, 1: plane, 2: plane}, blocks=layer_block)
    path.write_bytes(psd_writer.document(4, 4, 3, psd_writer.merged_raw([plane] * 3), version=version,
                                         layers=[layer], blocks=links))
    return path


def smart_object(fmt, doc, name=None):
    so = fmt.layers.smartobjects.SmartObjectLayer
    (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l) and name in (None, l.name)]
    return layer


def their_data(path, name=None):
    (layer,) = [l for l in psd_tools.PSDImage.open(str(path)).descendants()
                if l.kind == "smartobject" and name in (None, l.name)]
    return layer.smart_object.data


def check_contents(psd, fmt, path, expected, tmp_path, name=None):
    layer = smart_object(fmt, fmt.PsdImage(str(path)), name)
    assert bytes(layer.contents) == their_data(path, name) == expected
    out = tmp_path / "contents"
    layer.export_contents(str(out))
    assert out.read_bytes() == expected
    image, theirs = layer.load_contents(None), Image.open(io.BytesIO(expected)).convert("RGBA")
    assert (image.width, image.height) == theirs.size
    raster = psd.RasterImage._cast_to(image).value
    pixels = raster.load_argb_32_pixels(psd.Rectangle(0, 0, image.width, image.height))
    assert bytes(b for v in pixels for b in (v >> 16 & 255, v >> 8 & 255, v & 255, v >> 24 & 255)) == theirs.tobytes()


def embedded_psd():
    planes = [bytes([40 * x for x in range(5)] * 3), psd_writer.solid(5, 3, 90), psd_writer.solid(5, 3, 200)]
    return psd_writer.document(5, 3, 3, psd_writer.merged_raw(planes))


# (the block that embeds it, the layer block that names the id, the document version, the file)
EMBEDDED = [(b"lnkD", smart_object_block, 1, jpeg), (b"lnk2", smart_object_block, 1, jpeg),
            (b"lnk3", smart_object_block, 1, jpeg), (b"lnk3", placed_block, 1, jpeg),
            (b"lnk2", smart_object_block, 2, jpeg), (b"lnk2", smart_object_block, 1, embedded_psd)]


@pytest.mark.parametrize("key, naming, version, file", EMBEDDED,
                         ids=["lnkD", "lnk2", "lnk3", "lnk3 by its placed block", "lnk2 of a PSB", "a PSD embedded"])
def test_embedded_contents_are_the_file_the_block_holds(psd, fmt, tmp_path, key, naming, version, file):
    data = file()
    links = psd_writer.tagged(key, linked_item("another-id", b"not this") + linked_item(UUID, data), version)
    path = document(tmp_path / "so.psd", psd_writer.tagged(b"SoLd" if naming is smart_object_block else b"PlLd",
                                                             naming(UUID)), links, version)
    if naming is placed_block:  # psd-tools finds the id in the smart object block alone
        layer = smart_object(fmt, fmt.PsdImage(str(path)))
        assert bytes(layer.contents) == data
        return
    check_contents(psd, fmt, path, data, tmp_path)


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name, layer", [("layers/smartobject-layer.psd", None), ("placedLayer.psd", "embedded-png")])
def test_corpus_smart_objects_give_their_embedded_file(psd, fmt, tmp_path, name, layer):
    path = os.path.join(CORPUS, name)
    check_contents(psd, fmt, path, their_data(path, layer), tmp_path, layer)


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("layer, file", [("linked-png", "linked-layer.png"), ("linked-psd", "1layer.psd")])
def test_a_linked_file_is_not_read(fmt, tmp_path, layer, file):
    so = smart_object(fmt, fmt.PsdImage(os.path.join(CORPUS, "placedLayer.psd")), layer)
    message = rf"ImageLoadException.*smart object '{layer}'.*links the file '{file}', which the document does not embed"
    for read in (lambda: so.contents, lambda: so.load_contents(None), lambda: so.export_contents(str(tmp_path / "x"))):
        with pytest.raises(RuntimeError, match=message):
            read()
    assert not (tmp_path / "x").exists()


def lying(data):
    good = linked_item(UUID, data)
    return [
        ("an item longer than its block", psd_writer.tagged(b"lnk2", struct.pack(">Q", 1 << 40) + good[8:40]),
         "item runs past its end"),
        ("data longer than its item", psd_writer.tagged(b"lnk2", linked_item(UUID, data, size=1 << 62)),
         "data runs past its block"),
        ("an unknown kind", psd_writer.tagged(b"lnk2", linked_item(UUID, data, kind=b"liXX")), "unknown kind 'liXX'"),
        ("no block for its id", psd_writer.tagged(b"lnk2", linked_item("other", data)),
         "no linked layer block of the document holds the file of its unique id"),
        ("an item cut inside its name", psd_writer.tagged(b"lnk2", struct.pack(">Q", 60) + good[8:68]),
         "unexpected end of data in linked layer"),
    ]


@pytest.mark.parametrize("case", range(5), ids=[c[0] for c in lying(b"x")])
def test_blocks_that_lie_about_their_lengths_fail_with_the_load_exception(fmt, tmp_path, case):
    _, links, message = lying(jpeg())[case]
    path = document(tmp_path / "bad.psd", psd_writer.tagged(b"SoLd", smart_object_block(UUID)), links)
    doc = fmt.PsdImage(str(path))  # the document opens: the block is read when its contents are asked for
    layer = smart_object(fmt, doc)
    with pytest.raises(RuntimeError, match="ImageLoadException.*" + message):
        layer.contents
    assert doc.layers[0].name == "placed"


def test_contents_given_to_a_loaded_smart_object_are_saved_as_its_embedded_file(fmt, tmp_path):
    path = document(tmp_path / "so.psd", psd_writer.tagged(b"SoLd", smart_object_block(UUID)),
                    psd_writer.tagged(b"lnk2", linked_item("another-id", b"kept") + linked_item(UUID, jpeg())))
    doc = fmt.PsdImage(str(path))
    layer = smart_object(fmt, doc)
    layer.contents = b"new contents"
    assert bytes(layer.contents) == b"new contents"
    doc.save(str(tmp_path / "out.psd"))
    assert their_data(tmp_path / "out.psd") == b"new contents"
    assert bytes(smart_object(fmt, fmt.PsdImage(str(tmp_path / "out.psd"))).contents) == b"new contents"
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        layer.contents = None


def test_a_loaded_smart_objects_contents_bounds_and_provider(psd):
    """`contents_bounds` is the contents' rectangle the smart object block places ('Sz  ', as psd-tools reads
    it), `smart_object_provider` the document's; a value set is the one read back."""
    from psd_corpus import corpus_path
    from psd_tools.constants import Tag
    path = corpus_path("layers/smartobject-layer.psd")
    theirs = [l for l in psd_tools.PSDImage.open(path).descendants() if l.kind == "smartobject"]
    doc = psd.fileformats.psd.PsdImage(path)
    so = psd.fileformats.psd.layers.smartobjects.SmartObjectLayer
    ours = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
    assert len(ours) == len(theirs) > 0
    for layer, them in zip(ours, theirs):
        size = them.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"Sz  "]
        bounds = layer.contents_bounds
        assert (bounds.x, bounds.y, bounds.width, bounds.height) == (0, 0, round(float(size[b"Wdth"])), round(float(size[b"Hght"])))
        provider = layer.smart_object_provider
        assert type(provider) is psd.fileformats.psd.SmartObjectProvider
        assert provider == doc.smart_object_provider
    ours[0].contents_bounds = psd.Rectangle(1, 2, 3, 4)
    b = ours[0].contents_bounds
    assert (b.x, b.y, b.width, b.height) == (1, 2, 3, 4)
