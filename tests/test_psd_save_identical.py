"""A save writes back what the file read holds as it holds it: an unchanged document saves as its file byte for
byte (block lengths and padding, odd-length blocks, empty or cut layer sections, resource and section tails),
an edit leaves every other block as read (section dividers keep their sub-type), and section blocks that lie
about their length are refused with the load exception or kept as read."""

import io
import os
import struct
import warnings

import pytest

from psd_corpus import CORPUS, READABLE, REFERENCE, UNREADABLE, crafted, header, merged_raw

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
psd_tools = pytest.importorskip("psd_tools")

# The corpus documents whose unchanged save cannot be their file, and why.
NOT_IDENTICAL = {
    "blend-modes/group-divider-blend-mode.psd": "its merged image is cut short: the save fails rather than write it "
                                                "as if it were whole",
}


@pytest.mark.parametrize("name", sorted(READABLE + UNREADABLE))
def test_an_unchanged_save_is_the_file(fmt, tmp_path, name):
    source = os.path.join(CORPUS, name)
    out, stream = tmp_path / ("saved" + name[-4:]), io.BytesIO()
    if name in NOT_IDENTICAL:
        with pytest.raises(RuntimeError, match="ImageSaveException.*merged image"):
            fmt.PsdImage(source).save(str(out))
        return
    doc = fmt.PsdImage(source)
    doc.save(str(out))
    doc.save(stream)
    original = open(source, "rb").read()
    assert out.read_bytes() == original
    assert stream.getvalue() == original


def lying(data, key, length):
    """`data` with the length field of its `key` block replaced."""
    at = data.index(b"8BIM" + key) + 8
    return data[:at] + struct.pack(">I", length) + data[at + 4:]


def laid_out(resources=b"", section=b""):
    """A 4x4 RGB document of the image resources' and the layer section's bytes as given."""
    return (header() + struct.pack(">II", 0, len(resources)) + resources + struct.pack(">I", len(section)) + section +
            merged_raw())


RESOURCE = b"8BIM" + struct.pack(">HHI", 1000, 0, 4) + b"1234"
# Layouts files have that carry no value of their own: (name, the document's bytes).
LAYOUTS = [
    ("an empty layer section", laid_out()),
    ("a layer section of an empty layer info alone", laid_out(section=struct.pack(">I", 0))),
    ("a layer section cut before its global mask", laid_out(section=struct.pack(">I", 0) + b"\0\0")),
    ("a layer info of no layers", laid_out(section=struct.pack(">IhI", 2, 0, 0))),
    ("the last resource of odd length without its pad byte",
     laid_out(RESOURCE + b"8BIM" + struct.pack(">HHI", 1001, 0, 3) + b"abc")),
    ("bytes after the last resource", laid_out(RESOURCE + bytes(4))),
    ("a document block of odd length padded after its length",
     laid_out(section=struct.pack(">II", 0, 0) + b"8BIMPatt" + struct.pack(">I", 5) + b"12345\0\0\0")),
    ("a global mask padded before the blocks",
     laid_out(section=struct.pack(">II", 0, 0) + b"\0\0" + b"8BIMPatt" + struct.pack(">I", 4) + b"1234")),
    ("a layer block of odd length padded after its length", lying(crafted(blocks=[(b"shmd", b"abc\0")]), b"shmd", 3)),
]


@pytest.mark.parametrize("data", [c[1] for c in LAYOUTS], ids=[c[0] for c in LAYOUTS])
def test_an_unchanged_save_keeps_the_layout_as_read(fmt, tmp_path, data):
    source, out = tmp_path / "source.psd", tmp_path / "saved.psd"
    source.write_bytes(data)
    fmt.PsdImage(str(source)).save(str(out))
    assert out.read_bytes() == data


ODD_LAST = b"8BIM" + struct.pack(">HHI", 1001, 0, 3) + b"abc"


def padded_after(*blocks):
    """A document whose layer holds an odd-length "shmd" block padded after its length, then `blocks`."""
    return lying(crafted(blocks=[(b"shmd", b"abc\0")] + list(blocks)), b"shmd", 3)


@pytest.mark.parametrize("data, expected, edit", [
    (padded_after((b"lyid", struct.pack(">I", 4))), padded_after(),
     lambda doc: setattr(doc.layers[0], "resources", [r for r in doc.layers[0].resources if r.key != 0x6C796964])),
    (laid_out(RESOURCE + ODD_LAST), laid_out(ODD_LAST),
     lambda doc: setattr(doc, "image_resources", [r for r in doc.image_resources if r.id != 1000])),
], ids=["a layer's blocks", "the image resources"])
def test_a_resource_list_edit_keeps_the_other_blocks_layout(fmt, tmp_path, data, expected, edit):
    source, out = tmp_path / "source.psd", tmp_path / "saved.psd"
    source.write_bytes(data)
    doc = fmt.PsdImage(str(source))
    edit(doc)
    doc.save(str(out))
    assert out.read_bytes() == expected


def their_blocks(path):
    """The document's tagged blocks and each layer record's, as the independent reader decodes them."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        section = psd_tools.PSDImage.open(str(path))._record.layer_and_mask_information
    blocks = dict(section.tagged_blocks.items()) if section.tagged_blocks is not None else {}
    info = section.layer_info
    for key in (psd_tools.constants.Tag.LAYER_16, psd_tools.constants.Tag.LAYER_32):
        if key in blocks:
            info = blocks.pop(key).data
    records = info.layer_records if info is not None and info.layer_records else []
    return {k: b.data for k, b in blocks.items()}, [{k: b.data for k, b in r.tagged_blocks.items()} for r in records]


WITH_LAYERS = [n for n in READABLE if REFERENCE[n].get("layers") and n not in NOT_IDENTICAL]


@pytest.mark.parametrize("name", WITH_LAYERS)
def test_an_edit_leaves_every_block_as_read(fmt, tmp_path, name):
    source = os.path.join(CORPUS, name)
    doc = fmt.PsdImage(source)
    doc.layers[0].opacity = 100 if doc.layers[0].opacity != 100 else 101
    out = tmp_path / ("edited" + name[-4:])
    doc.save(str(out))
    assert their_blocks(out) == their_blocks(source)


@pytest.mark.parametrize("name", WITH_LAYERS)
def test_a_rename_leaves_every_other_layer_as_read(fmt, tmp_path, name):
    source = os.path.join(CORPUS, name)
    doc = fmt.PsdImage(source)
    renamed = len(doc.layers) - 1
    doc.layers[renamed].name = "renamed \u2713"
    out = tmp_path / ("renamed" + name[-4:])
    doc.save(str(out))
    (doc_before, before), (doc_after, after) = their_blocks(source), their_blocks(out)
    assert doc_after == doc_before and len(after) == len(before)
    assert [b for k, b in enumerate(after) if k != renamed] == [b for k, b in enumerate(before) if k != renamed]
    assert after[renamed].keys() - before[renamed].keys() <= {psd_tools.constants.Tag.UNICODE_LAYER_NAME}


def read_everything(value, depth=0, seen=None):
    """Reads every property of a value, and of the values, lists and arrays they hold, three levels deep."""
    seen = {} if seen is None else seen  # by id, holding each value so that no id is taken again
    if depth > 3 or value is None or isinstance(value, (int, float, str, bytes, bool)) or id(value) in seen:
        return
    seen[id(value)] = value
    if isinstance(value, (list, tuple)) or type(value).__name__.startswith("_ArrayWrapper"):
        for item in list(value)[:64]:
            read_everything(item, depth + 1, seen)
        return
    own = own_class(value)
    if own is not None:
        value = own._cast_to(value).value
    for attr in dir(value):
        if attr.startswith("_"):
            continue
        try:
            got = getattr(value, attr)
        except (RuntimeError, TypeError, ValueError, AttributeError):
            continue
        if not callable(got):
            read_everything(got, depth + 1, seen)


def own_class(value):
    """The most derived layer or resource class a value declared as a base is of (None where it is its own)."""
    import brimle.psd.fileformats.psd.layers as layers
    if type(value).__name__ not in ("LayerResource", "Layer", "ResourceBlock"):
        return None
    found = None
    for module in (layers, layers.layerresources, layers.adjustmentlayers, layers.filllayers, layers.smartobjects):
        for cls in vars(module).values():
            if isinstance(cls, type) and hasattr(cls, "_is_assignable") and cls is not type(value):
                try:
                    if cls._is_assignable(value) and (found is None or issubclass(cls, found)):
                        found = cls
                except TypeError:
                    continue
    return found


def unknown_values_document():
    """One layer whose divider block holds a type no member has (9), and a sheet colour no member has (99)."""
    return crafted(blocks=[(b"lsct", struct.pack(">I", 9)), (b"lclr", struct.pack(">HHHH", 99, 0, 0, 0))])


@pytest.mark.parametrize("name", WITH_LAYERS + ["(unknown values)"])
def test_reading_every_property_changes_no_byte_of_the_save(fmt, tmp_path, name):
    if name == "(unknown values)":
        source = tmp_path / "unknown.psd"
        source.write_bytes(unknown_values_document())
    else:
        source = os.path.join(CORPUS, name)
    doc = fmt.PsdImage(str(source))
    for layer in doc.layers:
        read_everything(layer)
    read_everything(doc.image_resources)
    out = tmp_path / ("read" + name[-4:])
    doc.save(str(out))
    assert out.read_bytes() == open(source, "rb").read()


def test_a_group_divider_keeps_its_sub_type_through_an_edit(fmt, tmp_path):
    source = os.path.join(CORPUS, "layers/group.psd")
    doc = fmt.PsdImage(source)
    doc.layers[0].is_visible = not doc.layers[0].is_visible
    out = tmp_path / "edited.psd"
    doc.save(str(out))
    dividers = [data for data in open(out, "rb").read().split(b"8BIMlsct")[1:]]
    sizes = sorted({struct.unpack(">I", d[:4])[0] for d in dividers})
    assert sizes == sorted({struct.unpack(">I", d[:4])[0] for d in open(source, "rb").read().split(b"8BIMlsct")[1:]})
    assert 16 in sizes


# Section blocks as files give them: (name, the document's bytes, what opening it gives).
SECTION_BLOCKS = [
    ("shorter than its type", crafted(blocks=[(b"lsct", b"\0\1")]), "kept"),
    ("an unknown type with a sub-type", crafted(blocks=[(b"lsct", struct.pack(">I", 9) + b"8BIMnorm" + struct.pack(">I", 1))]),
     "kept"),
    ("a group without a blend signature", crafted(blocks=[(b"lsct", struct.pack(">I", 1) + b"XXXXnorm")]), "kept"),
    ("a group of type and key alone, its record's key kept", crafted(blocks=[(b"lsct", struct.pack(">I", 1))]), "kept"),
    ("longer than its record", lying(crafted(blocks=[(b"lsct", struct.pack(">I", 1))]), b"lsct", 64), "refused"),
    ("a length of 4 GiB", lying(crafted(blocks=[(b"lsct", struct.pack(">I", 1))]), b"lsct", 0xFFFFFFFF), "refused"),
]


@pytest.mark.parametrize("data, outcome", [c[1:] for c in SECTION_BLOCKS], ids=[c[0] for c in SECTION_BLOCKS])
def test_section_blocks_that_lie_are_refused_or_kept_as_read(fmt, tmp_path, data, outcome):
    source = tmp_path / "source.psd"
    source.write_bytes(data)
    if outcome == "refused":
        with pytest.raises(RuntimeError, match="ImageLoadException"):
            fmt.PsdImage(str(source))
        return
    doc = fmt.PsdImage(str(source))
    assert b"lsct" in [r.key.to_bytes(4, "big") for r in doc.layers[-1].resources]  # decoded, and left as read
    block = data[data.index(b"8BIMlsct"):][:12 + struct.unpack(">I", data[data.index(b"8BIMlsct") + 8:][:4])[0]]
    unchanged, edited = tmp_path / "unchanged.psd", tmp_path / "edited.psd"
    doc.save(str(unchanged))
    assert unchanged.read_bytes() == data
    doc.layers[0].opacity = 99
    doc.save(str(edited))
    assert block in edited.read_bytes()
    assert fmt.PsdImage(str(edited)).layers[0].opacity == 99
