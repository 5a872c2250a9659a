"""A save writes into a layer's blocks only what the user changed: a brightness/contrast layer whose older block
and newer descriptor disagree keeps both through every edit, the merged image stays the file's where no pixel
moved, an edit gives no untouched layer a block it did not have (a divider kept in 'lsdk', no Unicode name),
reading the resources of a group's made end changes nothing, and over the corpus a changed lock of one layer
leaves every other layer's blocks byte for byte the file's."""

import io
import os
import struct
import warnings

import pytest

from psd_corpus import CORPUS, READABLE, REFERENCE, crafted, record_blocks as records
import psd_writer as pw

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
psd_tools = pytest.importorskip("psd_tools")


@pytest.fixture(scope="module")
def al(psd):
    from brimle.psd.fileformats.psd.layers import adjustmentlayers
    return adjustmentlayers


def merged(path):
    """The merged image's samples as the file holds them."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        image = psd_tools.PSDImage.open(str(path))
    return image._record.image_data.get_data(image._record.header)


@pytest.fixture
def disagreeing(tmp_path):
    """A background and a brightness/contrast layer whose 'brit' block holds 0/0 and whose 'CgEd' descriptor
    holds 22/-7 without the legacy flag, as newer writers leave them."""
    data = open(os.path.join(CORPUS, "adjustment-mask.psd"), "rb").read()
    for key, value in ((b"Brghlong", 22), (b"Cntrlong", -7)):
        at = data.index(key) + len(key)
        data = data[:at] + struct.pack(">i", value) + data[at + 4:]
    assert b"useLegacybool\0" in data
    path = tmp_path / "disagreeing.psd"
    path.write_bytes(data)
    return path


def lock(doc):
    doc.layers[-1].layer_lock = type(doc.layers[-1].layer_lock).LOCK_ALL


# The edits that leave the brightness/contrast layer's settings alone: (name, edit of the document and the
# layer, whether the save is the file, whether the pixels stay).
EDITS = [
    ("nothing", lambda doc, layer: None, True, True),
    ("its settings set as read", lambda doc, layer: setattr(layer, "contrast", layer.contrast), True, True),
    ("a rename of the layer", lambda doc, layer: setattr(layer, "name", "renamed"), False, True),
    ("a lock of the layer", lambda doc, layer: lock(doc), False, True),
    ("a resolution change", lambda doc, layer: doc.set_resolution(300.0, 300.0), False, True),
    ("another layer's opacity", lambda doc, layer: setattr(doc.layers[0], "opacity", 128), False, False),
]


@pytest.mark.parametrize("edit, identical, pixels_stay", [e[1:] for e in EDITS], ids=[e[0] for e in EDITS])
def test_disagreeing_brightness_blocks_stay_as_read(fmt, al, tmp_path, disagreeing, edit, identical, pixels_stay):
    doc = fmt.PsdImage(str(disagreeing))
    layer = al.BrightnessContrastLayer._cast_to(doc.layers[-1]).value
    assert (layer.brightness, layer.contrast) == (22, -7)
    edit(doc, layer)
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    if identical:
        assert out.read_bytes() == disagreeing.read_bytes()
    before, after = records(disagreeing), records(out)
    for key in (b"brit", b"CgEd"):
        assert after[-1][key] == before[-1][key]
    if pixels_stay:
        assert merged(out) == merged(disagreeing)


def test_a_changed_brightness_reaches_each_block_where_it_changed(fmt, al, tmp_path, disagreeing):
    doc = fmt.PsdImage(str(disagreeing))
    al.BrightnessContrastLayer._cast_to(doc.layers[-1]).value.brightness = 40
    doc.save(str(tmp_path / "saved.psd"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        blocks = psd_tools.PSDImage.open(str(tmp_path / "saved.psd"))[-1]._record.tagged_blocks
    legacy, descriptor = blocks.get_data(b"brit"), blocks.get_data(b"CgEd")
    assert (legacy.brightness, legacy.contrast) == (40, 0)  # the contrast left as this block held it
    assert (descriptor.get(b"Brgh"), descriptor.get(b"Cntr")) == (40, -7)


def as_lsdk(name):
    """A corpus document with every 'lsct' block renamed 'lsdk', as some writers keep the dividers."""
    return open(os.path.join(CORPUS, name), "rb").read().replace(b"8BIMlsct", b"8BIMlsdk")


def without_unicode_names():
    """A document of one layer whose record has no 'luni' block, as other writers make it."""
    layer = pw.Layer("plain", 0, 0, 2, 2, {0: bytes(4), 1: bytes(4), 2: bytes(4)})
    return pw.document(2, 2, 3, pw.merged_raw([bytes(4)] * 3), layers=[layer])


# Edits that touch one layer, and the blocks they must not give others: (name, document, edit).
ADDED_BLOCKS = [
    ("a rename among groups whose dividers are 'lsdk'", as_lsdk("layers/group.psd"),
     lambda fmt, doc: setattr(doc.layers[-1], "name", "renamed")),
    ("a rename among nested groups whose dividers are 'lsdk'", as_lsdk("adjustments/adjustment_nested_composition_4.psd"),
     lambda fmt, doc: setattr(doc.layers[-1], "name", "renamed")),
    ("a layer added beside one without a Unicode name", without_unicode_names(),
     lambda fmt, doc: doc.add_regular_layer()),
]


@pytest.mark.parametrize("data, edit", [c[1:] for c in ADDED_BLOCKS], ids=[c[0] for c in ADDED_BLOCKS])
def test_an_edit_adds_no_block_to_layers_it_did_not_touch(fmt, tmp_path, data, edit):
    source, out = tmp_path / "source.psd", tmp_path / "saved.psd"
    source.write_bytes(data)
    doc = fmt.PsdImage(str(source))
    touched = len(doc.layers) - 1
    edit(fmt, doc)
    doc.save(str(out))
    before, after = records(source), records(out)
    assert [b for k, b in enumerate(after[:len(before)]) if k != touched] == \
        [b for k, b in enumerate(before) if k != touched]


def test_a_group_kept_in_lsdk_reads_its_open_state_and_a_change_is_written_there(fmt, tmp_path):
    from brimle.psd.fileformats.psd.layers import LayerGroup
    source, out = tmp_path / "source.psd", tmp_path / "saved.psd"
    source.write_bytes(as_lsdk("layers/group.psd"))
    doc = fmt.PsdImage(str(source))
    index = next(k for k, layer in enumerate(doc.layers) if LayerGroup._is_assignable(layer))
    group = LayerGroup._cast_to(doc.layers[index]).value
    was = bool(psd_tools.PSDImage.open(str(source))._record.layer_and_mask_information.layer_info.layer_records[index]
               .tagged_blocks.get_data(b"lsdk").kind == 1)  # 1: open, 2: closed
    assert group.is_open == was
    group.is_open = not was
    doc.save(str(out))
    after = records(out)[index]
    assert b"lsct" not in after and after[b"lsdk"] != records(source)[index][b"lsdk"]
    assert LayerGroup._cast_to(fmt.PsdImage(str(out)).layers[index]).value.is_open == (not was)


@pytest.mark.parametrize("sub_type", [0, 1, 2, 9])
def test_reading_the_resources_of_a_made_group_end_changes_no_byte(fmt, tmp_path, sub_type):
    # One group record and no end marker: the document makes the group's end, which has no record.
    data = crafted(blocks=[(b"lsct", struct.pack(">I", 1) + b"8BIMnorm" + struct.pack(">I", sub_type))])
    source, out = tmp_path / "source.psd", tmp_path / "saved.psd"
    source.write_bytes(data)
    doc = fmt.PsdImage(str(source))
    assert [list(layer.resources or []) for layer in doc.layers][0] == []
    doc.save(str(out))
    assert out.read_bytes() == data


WITH_LAYERS = [n for n in READABLE if REFERENCE[n].get("layers") and n != "blend-modes/group-divider-blend-mode.psd"]


@pytest.mark.parametrize("name", WITH_LAYERS)
def test_a_changed_lock_of_one_layer_leaves_every_other_layers_blocks(fmt, tmp_path, name):
    source = os.path.join(CORPUS, name)
    doc = fmt.PsdImage(source)
    changed = len(doc.layers) - 1
    layer = doc.layers[changed]
    kinds = type(layer.layer_lock)
    layer.layer_lock = kinds.LOCK_POSITION if layer.layer_lock != kinds.LOCK_POSITION else kinds.NONE
    out = tmp_path / ("locked" + name[-4:])
    doc.save(str(out))
    before, after = records(source), records(out)
    assert len(after) == len(before)
    assert [b for k, b in enumerate(after) if k != changed] == [b for k, b in enumerate(before) if k != changed]
    assert {k for k in after[changed] if after[changed][k] != before[changed].get(k)} <= {b"lspf"}
