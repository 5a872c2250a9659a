"""A document's global layer resources: the document-level blocks after the layer records as typed
resources (patterns as pattern objects with their pixels, the text engine data's texts), read without a
change to what a save writes, and changed through their members into the blocks the independent reader
then finds: a pattern's new pixels, a new pattern in a made document, a text record added."""

import io
import os

import pytest

from psd_corpus import corpus_path

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.psd import PSD  # noqa: E402
from psd_tools.psd.patterns import Pattern  # noqa: E402

PATTERN_KEYS = {b"Patt", b"Pat2", b"Pat3"}


@pytest.fixture(scope="module")
def lr(psd):
    return psd.fileformats.psd.layers.layerresources


corpus = corpus_path


def their_blocks(path):
    """{key: decoded data} of the document-level blocks, as the independent reader reads them."""
    with open(path, "rb") as f:
        blocks = PSD.read(f).layer_and_mask_information.tagged_blocks
    return {k.value if hasattr(k, "value") else k: v.data for k, v in blocks.items()}


def class_name(obj):
    return str(obj).rsplit(".", 1)[-1]


def typed(lr, resources, cls):
    return next(cls._cast_to(r).value for r in resources if cls._is_assignable(r))


def signed(argb):
    """ARGB values as the int32 items of a pixel array."""
    return [v - (1 << 32) if v >= 1 << 31 else v for v in argb]


def rgb_planes(pattern):
    """The pattern's ARGB pixels as three planes of bytes."""
    px = [v & 0xFFFFFFFF for v in pattern.pattern_data]
    return [bytes((v >> s) & 0xFF for v in px) for s in (16, 8, 0)]


@pytest.mark.parametrize("name", ["vector-mask2.psd", "clip-adjustment.psd", "32bit5x5.psd", "layers/group.psd"])
def test_global_resources_are_the_documents_blocks_and_change_nothing_saved(fmt, tmp_path, name):
    path = corpus(name)
    untouched = tmp_path / "untouched.psd"
    fmt.PsdImage(path).save(str(untouched))
    doc = fmt.PsdImage(path)
    ours = [class_name(r) for r in doc.global_layer_resources]
    keys = [k for k in their_blocks(path) if k not in (b"Lr16", b"Lr32")]
    expected = {b"Patt": "PattResource", b"Pat2": "PattResource", b"Pat3": "PattResource", b"Txt2": "Txt2Resource",
                b"LMsk": "LmskResource"}
    assert ours == [expected.get(k, "UnknownResource") for k in keys]
    [r.length for r in doc.global_layer_resources]
    doc.save(str(tmp_path / "read.psd"))
    assert (tmp_path / "read.psd").read_bytes() == untouched.read_bytes()


def test_a_made_document_holds_no_global_resources_until_given(fmt):
    assert fmt.PsdImage(8, 8).global_layer_resources is None


def test_patterns_are_the_files_records_with_their_pixels(fmt, lr):
    path = corpus("vector-mask2.psd")
    patt = typed(lr, fmt.PsdImage(path).global_layer_resources, lr.PattResource)
    theirs = their_blocks(path)[b"Patt"]
    assert len(patt.patterns) == len(theirs)
    for ours, them in zip(patt.patterns, theirs):
        assert (ours.version, int(ours.image_mode), ours.height, ours.width) == (1, int(them.image_mode), *them.point)
        assert (ours.name + "\0", ours.pattern_id) == (them.name, them.pattern_id)
        assert rgb_planes(ours) == [c.get_data() for c in them.data.channels[:3]]
        # save() writes the record as the block holds it, its length first.
        out = io.BytesIO()
        ours.save(ours_container(fmt, out))
        saved = out.getvalue()
        assert len(saved) == ours.length and int.from_bytes(saved[:4], "big") <= len(saved) - 4
        again = Pattern.read(io.BytesIO(saved[4:]))
        assert (again.pattern_id, again.point) == (them.pattern_id, them.point)


def ours_container(fmt, stream):
    import brimle.psd
    return brimle.psd.StreamContainer(stream)


def test_new_pixels_of_a_pattern_are_the_saved_blocks(fmt, lr, tmp_path):
    path = corpus("vector-mask2.psd")
    doc = fmt.PsdImage(path)
    patt = typed(lr, doc.global_layer_resources, lr.PattResource)
    import brimle.psd
    pixels = [0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF000000]
    pattern = patt.patterns[0]
    pattern.set_pattern(signed(pixels), brimle.psd.Rectangle(5, 7, 3, 2))
    assert (pattern.width, pattern.height, list(v & 0xFFFFFFFF for v in pattern.pattern_data)) == (3, 2, pixels)
    doc.save(str(tmp_path / "pattern.psd"))
    (them,) = their_blocks(str(tmp_path / "pattern.psd"))[b"Patt"]
    assert them.point == (2, 3) and them.pattern_id == pattern.pattern_id and them.name == pattern.name + "\0"
    assert [c.get_data() for c in them.data.channels[:3]] == [bytes((p >> s) & 0xFF for p in pixels) for s in (16, 8, 0)]
    # ... and the document reads it back.
    again = typed(lr, fmt.PsdImage(str(tmp_path / "pattern.psd")).global_layer_resources, lr.PattResource)
    assert list(v & 0xFFFFFFFF for v in again.patterns[0].pattern_data) == pixels


def test_a_pattern_given_to_a_made_document_is_saved(psd, fmt, lr, tmp_path):
    doc = fmt.PsdImage(8, 8)
    pattern = lr.PattResourceData()
    pattern.name, pattern.pattern_id = "Gray", "0a1b2c3d-0000-1111-2222-333344445555"
    pattern.set_pattern(signed([0xFF808080] * 4), psd.Rectangle(0, 0, 2, 2))
    doc.global_layer_resources = [lr.PattResource(lr.PattResource.TYPE_TOOL_KEY, [pattern])]
    doc.save(str(tmp_path / "made.psd"))
    (them,) = their_blocks(str(tmp_path / "made.psd"))[b"Patt"]
    assert (them.pattern_id, them.name, them.point, int(them.image_mode)) == (pattern.pattern_id, "Gray\0", (2, 2), 1)
    assert them.data.channels[0].get_data() == b"\x80" * 4


@pytest.mark.parametrize("pixels, bounds, error", [
    ([1, 2, 3], (0, 0, 2, 2), "ArgumentException"),
    ([], (0, 0, 0, 0), "ArgumentOutOfRangeException"),
    ([0] * 4, (0, 0, -2, -2), "ArgumentOutOfRangeException"),
    (None, (0, 0, 1, 1), "ArgumentNullException"),
])
def test_set_pattern_refuses_pixels_that_are_not_its_size(psd, lr, pixels, bounds, error):
    pattern = lr.PattResourceData()
    with pytest.raises(RuntimeError, match=error):
        pattern.set_pattern(pixels, psd.Rectangle(*bounds))
    assert pattern.pattern_data is None
    with pytest.raises(RuntimeError, match="InvalidOperationException"):
        pattern.save(psd.StreamContainer(io.BytesIO()))


def test_text_engine_data_texts_are_the_files_and_a_record_added_is_saved(psd, fmt, lr, tmp_path):
    path = corpus("clip-adjustment.psd")
    doc = fmt.PsdImage(path)
    txt2 = typed(lr, doc.global_layer_resources, lr.Txt2Resource)
    theirs = their_blocks(path)[b"Txt2"]
    assert list(txt2.get_text_data()) == [o["0"]["0"] for o in theirs["1"]["1"]] == ["a\r"]
    assert txt2.add_text_record("new line", psd.RectangleF(1, 2, 30, 40)) == 1
    assert list(txt2.get_text_data()) == ["a\r", "new line\r"]
    doc.save(str(tmp_path / "txt2.psd"))
    saved = their_blocks(str(tmp_path / "txt2.psd"))[b"Txt2"]
    assert [o["0"]["0"] for o in saved["1"]["1"]] == ["a\r", "new line\r"]
    assert saved["0"] == theirs["0"]  # the document's resources as they were
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        txt2.add_text_record("x", psd.RectangleF(0, 0, -1, 5))


def test_a_new_text_engine_resource_takes_records(psd, lr):
    txt2 = lr.Txt2Resource()
    assert list(txt2.get_text_data()) == []
    assert [txt2.add_text_record(t, psd.RectangleF(0, 0, 1, 1)) for t in ("a", "b\r")] == [0, 1]
    assert list(txt2.get_text_data()) == ["a\r", "b\r"]
    txt2.data = b"<< /0 ("
    with pytest.raises(RuntimeError, match="FormatException"):
        txt2.get_text_data()


def test_a_patterns_new_pixels_are_drawn_where_an_effect_uses_it(psd, fmt, lr, tmp_path):
    from psd_tools import PSDImage
    path = corpus("transparency/fill-opacity.psd")  # a text layer with a pattern overlay of the one pattern
    doc = fmt.PsdImage(path)
    typed(lr, doc.global_layer_resources, lr.PattResource).patterns[0].set_pattern(
        signed([0xFFFF0000] * 16), psd.Rectangle(0, 0, 4, 4))
    doc.save(str(tmp_path / "drawn.psd"))
    before = PSDImage.open(path).topil().convert("RGB")
    after = PSDImage.open(str(tmp_path / "drawn.psd")).topil().convert("RGB")
    changed = [(b, a) for b, a in zip(before.getdata(), after.getdata()) if a != b]
    assert changed and all(a == (255, 0, 0) for _, a in changed)


@pytest.mark.parametrize("key", [b"FEid", b"FXid"])
def test_the_filter_effects_block_is_a_filter_effects_resource_with_its_masks(fmt, lr, tmp_path, key):
    """A document's filter effects block, under either key the writers use, reads as FXidResource with the
    mask records the independent reader finds, and saves back as it was."""
    from psd_tools.psd.filter_effects import FilterEffect, FilterEffectChannel, FilterEffectExtra, FilterEffects
    from psd_tools.psd.tagged_blocks import TaggedBlock
    with open(corpus("layers/group.psd"), "rb") as f:
        record = PSD.read(f)
    written = FilterEffectChannel(1, 0, b"\xff" * 12)
    effects = FilterEffects(version=3, items=[
        FilterEffect("filter-one", 1, (1, 2, 4, 6), 8, 3, [written, FilterEffectChannel(0), written,
                                                         FilterEffectChannel(0), written],
                     FilterEffectExtra(1, (0, 0, 2, 2), 0, b"\x80" * 4)),
        FilterEffect("filter-two", 1, (0, 0, 1, 1), 16, 1, [FilterEffectChannel(0)] * 3, None)])
    blocks = record.layer_and_mask_information.tagged_blocks
    from psd_tools.constants import Tag
    blocks[Tag(key)] = TaggedBlock(key=Tag(key), data=effects)
    path = tmp_path / "effects.psd"
    with open(path, "wb") as f:
        record.write(f)
    doc = fmt.PsdImage(str(path))
    fx = typed(lr, doc.global_layer_resources, lr.FXidResource)
    assert fx.key == int.from_bytes(key, "big") and fx.version == 3
    masks = list(fx.filter_effect_masks)
    assert [(m.guid, m.pixels_depth, m.max_channels) for m in masks] == [("filter-one", 8, 3), ("filter-two", 16, 1)]
    first = masks[0].rectangle
    assert (first.x, first.y, first.width, first.height) == (2, 1, 4, 3)
    assert [c.channel_id for c in masks[0].channels] == [0, 2] and masks[0].user_mask is None
    assert masks[0].sheet_mask is not None and masks[1].mask_rectangle is None
    mask = masks[0].mask_rectangle
    assert (mask.x, mask.y, mask.width, mask.height) == (0, 0, 2, 2)
    doc.save(str(tmp_path / "saved.psd"))
    assert their_blocks(str(tmp_path / "saved.psd"))[key] == effects
