"""LayerHashCalculator: a layer's channels, blending and content hashes are equal exactly where psd-tools sees
the layers equal in that respect, on a table of corpus documents; a save and a reload keep every hash, and a
change of one respect changes its hash alone."""

import itertools
import os

import pytest

from psd_corpus import CORPUS, REFERENCE

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

FILES = ["mask-density-vectormask.psd", "clipping-mask4.psd", "blend-modes/color.psd", "hidden-layer.psd",
         "note.psd", "clipping-mask.psd", "2layers.psd", "effects/shape-fx.psd"]


def hashes(fmt, layer):
    c = fmt.layers.LayerHashCalculator(layer)
    return c.get_channels_hash(), c.get_blending_hash(), c.get_content_hash()


def their_facts(path):
    """Per layer record (bottom first): its pixels, and its blending (with its effects) as psd-tools reads it."""
    image = psd_tools.PSDImage.open(path)
    records = image._record.layer_and_mask_information.layer_info.layer_records
    by_record = {id(l._record): l for l in image.descendants()}
    out = []
    for r in records:
        layer = by_record.get(id(r))
        if layer is None or layer.is_group():
            out.append(None)
            continue
        pil = layer.topil()
        pixels = None if pil is None else np.asarray(pil.convert("RGBA")).tobytes() + bytes(str(pil.size), "ascii")
        fill = layer.tagged_blocks.get_data(b"iOpa", 255) if layer.tagged_blocks else 255
        effects = layer.tagged_blocks.get_data(b"lfx2") if layer.tagged_blocks else None
        out.append((pixels, (layer.blend_mode, layer.opacity, r.clipping, fill, repr(effects))))
    return out


@pytest.mark.parametrize("name", FILES)
def test_hashes_are_equal_where_the_layers_are(fmt, tmp_path, name):
    path = os.path.join(CORPUS, name)
    doc = fmt.PsdImage(path)
    ours = [hashes(fmt, l) for l in doc.layers]
    theirs = their_facts(path)
    assert len(ours) == len(theirs)
    pairs = [(a, b) for a, b in itertools.combinations(range(len(ours)), 2) if theirs[a] and theirs[b]]
    assert pairs
    for a, b in pairs:
        if theirs[a][0] is not None and theirs[b][0] is not None:
            assert (ours[a][0] == ours[b][0]) == (theirs[a][0] == theirs[b][0]), (name, a, b)
        assert (ours[a][1] == ours[b][1]) == (theirs[a][1] == theirs[b][1]), (name, a, b)
        if ours[a][2] == ours[b][2]:
            assert theirs[a][0] == theirs[b][0]  # equal content draws equal pixels
    doc.save(str(tmp_path / "out.psd"))
    assert [hashes(fmt, l) for l in fmt.PsdImage(str(tmp_path / "out.psd")).layers] == ours


@pytest.mark.parametrize("name", ["32bit5x5.psd", "32bit5x5.psb"])
def test_layers_kept_at_depth_hash_their_samples(fmt, tmp_path, name):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    ours = [hashes(fmt, l) for l in doc.layers]
    assert len({h[0] for h in ours}) == len(ours) == 3  # three layers of float samples, each its own
    doc.save(str(tmp_path / name))
    assert [hashes(fmt, l) for l in fmt.PsdImage(str(tmp_path / name)).layers] == ours


def test_a_change_moves_its_own_hash(psd, fmt):
    doc = fmt.PsdImage(os.path.join(CORPUS, "mask-density-vectormask.psd"))
    first, copy = doc.layers[1], doc.layers[2]
    # The copies have the same pixels and blending, and vector masks of their own.
    (c1, b1, t1), (c2, b2, t2) = hashes(fmt, first), hashes(fmt, copy)
    assert (c1, b1) == (c2, b2) and t1 != t2
    copy.opacity = 100
    assert hashes(fmt, copy) == (c2, hashes(fmt, copy)[1], t2) and hashes(fmt, copy)[1] != b2
    pixels = list(copy.load_argb_32_pixels(psd.Rectangle(0, 0, copy.width, copy.height)))
    copy.save_argb_32_pixels(psd.Rectangle(0, 0, copy.width, copy.height), [p ^ 1 for p in pixels])
    changed = hashes(fmt, copy)
    assert changed[0] != c2 and changed[2] != t2
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        fmt.layers.LayerHashCalculator(None)
