"""Loaded layers come as objects of their kind: every record of every corpus document is of the class its own
blocks make it (its section divider, type tool, smart object, fill and adjustment blocks, in that order; an
adjustment by the first adjustment block it carries, brightness/contrast only when it carries no other), so
the casting services reach it; a fill layer's block is saved as read until its settings change. The
independent reader's kind is no measure: it classes by brightness/contrast
first. A group the module makes blends pass-through until it is told otherwise."""

import os

import pytest

from conftest import CORPUS_MISSING
from psd_corpus import CORPUS, READABLE

psd_tools = pytest.importorskip("psd_tools")

# The adjustment blocks in the order a record is classed by, with the class each makes.
ADJUSTMENT_BLOCKS = [
    (b"levl", "LevelsLayer"), (b"curv", "CurvesLayer"), (b"expA", "ExposureLayer"),
    (b"hue2", "HueSaturationLayer"), (b"hue ", "HueSaturationLayer"), (b"mixr", "RgbChannelMixerLayer"),
    (b"blnc", "ColorBalanceAdjustmentLayer"), (b"blwh", "BlackWhiteAdjustmentLayer"), (b"phfl", "PhotoFilterLayer"),
    (b"post", "PosterizeLayer"), (b"thrs", "ThresholdLayer"), (b"vibA", "VibranceLayer"),
    (b"selc", "SelectiveColorLayer"), (b"grdm", "GradientMapLayer"), (b"nvrt", "InvertAdjustmentLayer"),
    (b"clrL", "AdjustmentLayer"), (b"brit", "BrightnessContrastLayer"), (b"CgEd", "BrightnessContrastLayer"),
]
FILLS = {b"SoCo": 0, b"GdFl": 1, b"PtFl": 2}  # FillType: COLOR, GRADIENT, PATTERN
VECTOR = (b"vmsk", b"vsms", b"vogk", b"vscg", b"vstk")


@pytest.fixture(scope="module")
def ly(fmt):
    return fmt.layers


def kind_of_blocks(ly, keys, section):
    """The class (and a fill's type) a record's block keys make it; None for a group's end marker."""
    if section in (1, 2):
        artboard = any(k in keys for k in (b"artb", b"artd", b"abdd"))
        return (ly.ArtboardLayer if artboard else ly.LayerGroup), None
    if section == 3:
        return None, None
    if b"TySh" in keys or b"tySh" in keys:
        return ly.TextLayer, None
    if any(k in keys for k in (b"SoLd", b"PlLd", b"SoLE")):
        return ly.smartobjects.SmartObjectLayer, None
    vector = any(k in keys for k in VECTOR)
    if b"vscg" in keys:
        return ly.ShapeLayer, None
    for key, fill_type in FILLS.items():
        if key in keys:
            return (ly.ShapeLayer, None) if vector else (ly.filllayers.FillLayer, fill_type)
    for key, name in ADJUSTMENT_BLOCKS:
        if key in keys:
            return getattr(ly.adjustmentlayers, name), None
    return ly.Layer, None


def their_records(path):
    """(block keys, section divider type) of every record, in file order, as the independent reader reads them."""
    image = psd_tools.PSDImage.open(path)
    masks = image._record.layer_and_mask_information
    info = masks.layer_info
    if (info is None or not info.layer_records) and masks.tagged_blocks is not None:  # 16 and 32 bits
        info = next((masks.tagged_blocks.get_data(k) for k in (b"Lr16", b"Lr32") if k in masks.tagged_blocks), info)
    out = []
    for record in (info.layer_records if info is not None else None) or []:
        keys = [k.value for k in record.tagged_blocks.keys()]
        divider = record.tagged_blocks.get_data(b"lsct") or record.tagged_blocks.get_data(b"lsdk")
        out.append((keys, int(divider.kind) if divider is not None else 0))
    return out


def test_every_corpus_layer_is_of_the_kind_its_blocks_make(fmt, ly):
    if not READABLE:
        pytest.skip(CORPUS_MISSING)
    fill, adjustment = ly.filllayers.FillLayer, ly.adjustmentlayers.AdjustmentLayer
    counted, wrong = {}, []
    for name in READABLE:
        path = os.path.join(CORPUS, name)
        records = their_records(path)
        if not records:
            continue
        layers = list(fmt.PsdImage(path).layers)
        for index, (keys, section) in enumerate(records):
            cls, fill_type = kind_of_blocks(ly, keys, section)
            if cls is None:
                continue
            layer = layers[index]
            counted[cls.__name__] = counted.get(cls.__name__, 0) + 1
            ok = cls._is_assignable(layer)
            if fill_type is not None:
                ok = ok and cls._cast_to(layer).value.fill_type == fill_type
            elif not issubclass(cls, (fill, adjustment)):  # none of the other kinds is a fill or an adjustment
                ok = ok and not fill._is_assignable(layer) and not adjustment._is_assignable(layer)
            if not ok:
                wrong.append((name, index, cls.__name__))
    assert wrong == []
    # The corpus holds each family: the table was walked, not skipped.
    adjustments = sum(n for c, n in counted.items() if c in {name for _, name in ADJUSTMENT_BLOCKS})
    assert counted.get("FillLayer", 0) >= 16 and adjustments >= 35


def test_a_brightness_contrast_block_beside_another_adjustment_does_not_make_the_class(fmt, ly, tmp_path):
    """A record with 'CgEd' (and 'brit') beside a levels block is a levels layer, whichever block comes first."""
    from psd_corpus import crafted
    levels = b"\x00\x02" + b"\x00\x00\x00\xff\x00\x00\x00\xff\x00\x64" * 29
    cged = bytes.fromhex("00000010" "000000010000" "000000006e756c6c" "00000001" "00000000" "42726768" "6c6f6e67"
                         "00000016" "0000")  # {'Brgh': long 22}, padded
    path = tmp_path / "levels-with-cged.psd"
    path.write_bytes(crafted(blocks=[(b"CgEd", cged), (b"brit", bytes(8)), (b"levl", levels)]))
    [layer] = fmt.PsdImage(str(path)).layers
    assert ly.adjustmentlayers.LevelsLayer._is_assignable(layer)
    assert not ly.adjustmentlayers.BrightnessContrastLayer._is_assignable(layer)


def test_a_loaded_fill_saves_its_block_as_read_until_its_settings_change(fmt, ly, tmp_path):
    path = os.path.join(CORPUS, "adjustments/adjustment_nested_composition_4.psd")
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    doc = fmt.PsdImage(path)
    cls = ly.filllayers.FillLayer
    index = next(k for k, l in enumerate(doc.layers) if cls._is_assignable(l))
    layer = cls._cast_to(doc.layers[index]).value
    layer.name = "renamed"  # the record's own values are written
    doc.save(str(tmp_path / "named.psd"))
    again = psd_tools.PSDImage.open(str(tmp_path / "named.psd"))
    record = again._record.layer_and_mask_information.layer_info.layer_records[index]
    before = psd_tools.PSDImage.open(path)._record.layer_and_mask_information.layer_info.layer_records[index]
    assert record.tagged_blocks[b"luni"].data.value.rstrip("\0") == "renamed"
    assert record.tagged_blocks[b"SoCo"].data == before.tagged_blocks[b"SoCo"].data
    assert cls._is_assignable(fmt.PsdImage(str(tmp_path / "named.psd")).layers[index])
    layer.fill_settings = ly.fillsettings.GradientFillSettings()  # another kind: its block replaces the colour's
    doc.save(str(tmp_path / "changed.psd"))
    record = psd_tools.PSDImage.open(str(tmp_path / "changed.psd"))._record.layer_and_mask_information.layer_info.layer_records[index]
    assert b"GdFl" in record.tagged_blocks and b"SoCo" not in record.tagged_blocks
    assert cls._cast_to(fmt.PsdImage(str(tmp_path / "changed.psd")).layers[index]).value.fill_type == 1


def test_a_new_group_blends_through_until_told_otherwise(psd, fmt, tmp_path):
    blend = psd.fileformats.core.blending.BlendMode
    doc = fmt.PsdImage(8, 8)
    doc.add_regular_layer()
    through = doc.add_layer_group("through", 1, True)
    inner = through.add_layer_group("inner", 0)
    told = doc.add_layer_group("told", len(doc.layers), True)
    told.blend_mode_key = blend.NORMAL
    assert through.blend_mode_key is blend.PASS_THROUGH and inner.blend_mode_key is blend.PASS_THROUGH
    doc.save(str(tmp_path / "groups.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "groups.psd"))
    modes = {layer.name: layer.blend_mode.name for layer in image.descendants() if layer.is_group()}
    assert modes == {"through": "PASS_THROUGH", "inner": "PASS_THROUGH", "told": "NORMAL"}
    again = {l.name: l.blend_mode_key for l in fmt.PsdImage(str(tmp_path / "groups.psd")).layers}
    assert again["through"] is blend.PASS_THROUGH and again["told"] is blend.NORMAL


def test_artboards_stand_where_their_artboard_data_places_them(fmt, ly, tmp_path):
    path = os.path.join(CORPUS, "gradient-sizes.psd")
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    theirs = [l for l in psd_tools.PSDImage.open(path).descendants() if l.kind == "artboard"]
    doc = fmt.PsdImage(path)
    ours = [ly.ArtboardLayer._cast_to(l).value for l in doc.layers if ly.ArtboardLayer._is_assignable(l)]
    assert len(ours) == len(theirs) == 3
    assert sorted((a.name, (a.left, a.top, a.right, a.bottom)) for a in ours) == \
        sorted((t.name, tuple(t.bbox)) for t in theirs)
    assert all(a.width > 0 and a.height > 0 for a in ours)
    ours[0].name = "renamed"  # an edit of another value leaves the artboard's record where it was
    doc.save(str(tmp_path / "renamed.psd"))
    again = [l for l in psd_tools.PSDImage.open(str(tmp_path / "renamed.psd")).descendants() if l.kind == "artboard"]
    assert sorted(tuple(t.bbox) for t in again) == sorted(tuple(t.bbox) for t in theirs)
    ours[0].left += 5
    with pytest.raises(RuntimeError, match="ImageSaveException.*artboard"):
        doc.save(str(tmp_path / "moved.psd"))
