"""The two versions of the format: the tagged blocks a PSB gives 8-byte lengths (the set the independent
reader uses, read and written alike), a PSB with a pattern fill and its global blocks opened, saved and
reopened."""

import struct

import pytest

import psd_writer as w
from psd_corpus import facts

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.psd.tagged_blocks import TaggedBlock  # noqa: E402

BIG_KEYS = sorted(k.value for k in TaggedBlock._BIG_KEYS)


def descriptor_block():
    """A descriptor block: version 16, then a descriptor with no name, class "null" and no items."""
    return struct.pack(">I", 16) + struct.pack(">I", 0) + struct.pack(">I", 0) + b"null" + struct.pack(">I", 0)


@pytest.mark.parametrize("key", BIG_KEYS + [b"lyid", b"shmd"])
def test_a_psb_layer_block_has_the_length_its_key_gives(key, tmp_path):
    data = b"\1\2\3\4"
    long = key in BIG_KEYS
    block = b"8BIM" + key + struct.pack(">Q" if long else ">I", len(data)) + data
    layer = w.Layer("a", 0, 0, 1, 1, {0: b"\x10", 1: b"\x20", 2: b"\x30"}, blocks=block)
    path, again = tmp_path / "keys.psb", tmp_path / "again.psb"
    path.write_bytes(w.document(1, 1, 3, w.merged_raw([b"\x10", b"\x20", b"\x30"]), version=2, layers=[layer]))
    got, _ = facts(str(path), tmp_path, again)
    assert got["version"] == 2 and got["layers"][0]["keys"] == [key.decode()]
    assert block in again.read_bytes()


def pattern_fill_psb():
    planes = [w.solid(4, 4, 30), w.solid(4, 4, 60), w.solid(4, 4, 90)]
    fill = w.Layer("Pattern Fill 1", 0, 0, 4, 4, dict(enumerate(planes)), blocks=w.tagged(b"PtFl", descriptor_block(), 2))
    blocks = (w.tagged(b"Patt", b"", 2) + w.tagged(b"FMsk", b"\xff\xff" + bytes(8) + b"\x00\x32", 2) +
              w.tagged(b"cinf", descriptor_block(), 2))
    return w.document(4, 4, 3, w.merged_raw(planes), version=2, layers=[fill], blocks=blocks)


def global_blocks(path):
    return {bytes(k.value if hasattr(k, "value") else k): b for k, b in psd_tools.PSDImage.open(str(path)).tagged_blocks.items()}


def test_a_psb_with_a_pattern_fill_opens_saves_and_reopens(psd, fmt, tmp_path):
    path = tmp_path / "pattern.psb"
    path.write_bytes(pattern_fill_psb())
    before = global_blocks(path)
    assert set(before) == {b"Patt", b"FMsk", b"cinf"}
    doc = fmt.PsdImage(str(path))
    assert doc.version == 2 and [l.name for l in doc.layers] == ["Pattern Fill 1"]
    out = tmp_path / "saved.psb"
    doc.save(str(out))
    again = fmt.PsdImage(str(out))
    assert again.version == 2 and [l.name for l in again.layers] == ["Pattern Fill 1"]
    after = global_blocks(out)
    assert {k: b.data for k, b in after.items()} == {k: b.data for k, b in before.items()}
    assert psd_tools.PSDImage.open(str(out))[0].name == "Pattern Fill 1"


def psd_options(psd, version):
    options = psd.imageoptions.PsdOptions()
    options.psd_version = psd.fileformats.psd.PsdVersion[version]
    return options


def test_a_psb_saved_as_psd_and_back_is_converted(psd, fmt, tmp_path):
    source = tmp_path / "pattern.psb"
    source.write_bytes(pattern_fill_psb())
    as_psd, back = tmp_path / "converted.psd", tmp_path / "back.psb"
    fmt.PsdImage(str(source)).save(str(as_psd), psd_options(psd, "PSD"))
    fmt.PsdImage(str(as_psd)).save(str(back), psd_options(psd, "PSB"))
    blocks = {k: b.data for k, b in global_blocks(source).items()}
    layer = psd_tools.PSDImage.open(str(source))[0].topil().tobytes()
    for path, version in ((as_psd, 1), (back, 2)):
        theirs = psd_tools.PSDImage.open(str(path))
        assert theirs.version == version and path.read_bytes()[4:6] == struct.pack(">H", version)
        assert {k: b.data for k, b in global_blocks(path).items()} == blocks
        assert theirs[0].name == "Pattern Fill 1" and theirs[0].topil().tobytes() == layer
        ours = fmt.PsdImage(str(path))
        assert ours.version == version and [l.name for l in ours.layers] == ["Pattern Fill 1"]
    # The 8-byte-length block of the PSB has a 4-byte length in the PSD, and 8 again once back.
    assert b"8BIMcinf" + struct.pack(">I", 20) in as_psd.read_bytes()
    assert b"8BIMcinf" + struct.pack(">Q", 20) in back.read_bytes()


def test_a_document_wider_than_a_psd_holds_refuses_version_1(psd, fmt, tmp_path):
    doc = fmt.PsdImage(30001, 2)
    for options in (psd_options(psd, "PSD"), None):
        with pytest.raises(RuntimeError, match=r"ImageSaveException.*30001 x 2 pixels is larger than version 1 \(PSD\)"
                                               r".*30000 pixels a side.*version 2 \(PSB\)"):
            doc.save(str(tmp_path / "wide.psd"), options) if options else doc.save(str(tmp_path / "wide.psd"))
        assert not (tmp_path / "wide.psd").exists()
    doc.save(str(tmp_path / "wide.psb"), psd_options(psd, "PSB"))
    theirs = psd_tools.PSDImage.open(str(tmp_path / "wide.psb"))
    assert (theirs.version, theirs.width, theirs.height) == (2, 30001, 2)
