"""Adjustment layer resources as values: the curves, levels, mixer and photo filter resources a layer's
blocks give read what the independent reader decodes from those blocks, a value changed through a resource
is what the saved block holds, a hue/saturation colour range saves the 14 bytes its block holds it in, and
a filter effect's mask data the item its block holds."""

import io
import os
import struct

import pytest

from psd_corpus import corpus_path

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.constants import Tag  # noqa: E402
from psd_tools.psd import PSD  # noqa: E402


@pytest.fixture(scope="module")
def lr(psd):
    return psd.fileformats.psd.layers.layerresources


corpus = corpus_path


def their_block(path, tag):
    """The independent reader's decoding of the first layer record's block of `tag`."""
    with open(path, "rb") as f:
        records = PSD.read(f).layer_and_mask_information.layer_info.layer_records
    return next(r.tagged_blocks.get_data(tag) for r in records if tag in r.tagged_blocks)


def resource_of(doc, cls):
    """The first resource of the class among the layers' resources (cast to it)."""
    for layer in doc.layers:
        for r in layer.resources or []:
            if cls._is_assignable(r):
                return cls._cast_to(r).value
    raise AssertionError(f"no {cls.__name__}")


def test_curves_resource_reads_and_writes_the_files_points(fmt, lr, tmp_path):
    path = corpus("adjustments/adjustment_clipping.psd")
    curv = resource_of(fmt.PsdImage(path), lr.CurvResource)
    theirs = their_block(path, Tag.CURVES)
    assert not curv.is_data_stored_discretely and len(theirs.extra) > 0
    for item in theirs.extra:  # (output, input) pairs, a byte each
        assert bytes(curv.get_channel_data(item.channel_id)) == bytes(v for p in item.points for v in p)
    # A point added through the resource's manager is the saved block's.
    doc = fmt.PsdImage(path)
    curv = resource_of(doc, lr.CurvResource)
    manager = lr.CurvesContinuousManager._cast_to(curv.get_curve_manager()).value
    assert curv.get_active_manager() == manager
    manager.add_curve_point(0, 100, 30)
    doc.save(str(tmp_path / "curves.psd"))
    saved = their_block(str(tmp_path / "curves.psd"), Tag.CURVES)
    composite = next(i for i in saved.extra if i.channel_id == 0)
    assert (30, 100) in [tuple(p) for p in composite.points]
    again = resource_of(fmt.PsdImage(str(tmp_path / "curves.psd")), lr.CurvResource)
    assert bytes(again.get_channel_data(0)) == bytes(v for p in composite.points for v in p)


def test_a_new_curves_resource_holds_identity_curves(lr):
    curv = lr.CurvResource(4)
    assert [bytes(curv.get_channel_data(k)) for k in range(4)] == [bytes([0, 0, 255, 255])] * 4
    assert lr.CurvesManager._cast_to(curv.get_curve_manager()).value.max_channel_count == 4
    curv.is_data_stored_discretely = False
    assert not curv.is_data_stored_discretely
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        curv.get_channel_data(4)


def drawn_values(points):
    """The 256 values a curve of (output, input) points draws, by scipy: the natural cubic spline through them,
    held to the end points beyond them, rounded into 0..255."""
    import numpy
    from scipy.interpolate import CubicSpline
    pts = sorted({i: o for o, i in points}.items())
    x = numpy.arange(256.0)
    if len(pts) == 2:
        (x0, y0), (x1, y1) = pts
        y = y0 + (numpy.clip(x, x0, x1) - x0) * (y1 - y0) / (x1 - x0)
    else:
        y = CubicSpline([p[0] for p in pts], [p[1] for p in pts], bc_type="natural")(numpy.clip(x, pts[0][0], pts[-1][0]))
    return bytes(int(v) for v in numpy.floor(numpy.clip(y, 0, 255) + 0.5))


def test_curves_are_stored_as_a_map_of_their_values_and_back_as_the_fewest_points(fmt, lr, tmp_path):
    from PIL import Image
    path = corpus("adjustments/adjustment_clipping.psd")

    def picture(doc):
        out = io.BytesIO()
        doc.save(out, __import__("brimle.psd", fromlist=["imageoptions"]).imageoptions.PngOptions())
        return Image.open(io.BytesIO(out.getvalue())).convert("RGBA").tobytes()

    doc = fmt.PsdImage(path)
    curv = resource_of(doc, lr.CurvResource)
    channels = [i.channel_id for i in their_block(path, Tag.CURVES).extra]
    points = {k: bytes(curv.get_channel_data(k)) for k in channels}
    before = picture(fmt.PsdImage(path))
    curv.is_data_stored_discretely = True
    assert curv.is_data_stored_discretely and lr.CurvesDiscreteManager._is_assignable(curv.get_curve_manager())
    for k in channels:
        pairs = [tuple(points[k][j:j + 2]) for j in range(0, len(points[k]), 2)]
        assert bytes(curv.get_channel_data(k)) == drawn_values(pairs), k
    assert picture(doc) == before  # the map draws what the points drew
    doc.save(str(tmp_path / "map.psd"))
    saved = their_block(str(tmp_path / "map.psd"), Tag.CURVES)
    assert saved.is_map and {i.channel_id: bytes(i.points) for i in saved.extra} == {
        k: drawn_values([tuple(points[k][j:j + 2]) for j in range(0, len(points[k]), 2)]) for k in channels}
    # And back: the fewest points found whose curve draws the same values, which psd-tools reads back.
    doc = fmt.PsdImage(str(tmp_path / "map.psd"))
    curv = resource_of(doc, lr.CurvResource)
    assert curv.is_data_stored_discretely
    maps = {k: bytes(curv.get_channel_data(k)) for k in channels}
    curv.is_data_stored_discretely = False
    assert not curv.is_data_stored_discretely
    doc.save(str(tmp_path / "points.psd"))
    saved = their_block(str(tmp_path / "points.psd"), Tag.CURVES)
    assert not saved.is_map
    for item in saved.extra:
        assert 2 <= len(item.points) <= 19 and drawn_values(item.points) == maps[item.channel_id]
        assert len(item.points) <= len(points[item.channel_id]) // 2  # no more than the file's own curve
    assert picture(fmt.PsdImage(str(tmp_path / "points.psd"))) == before


def test_a_map_no_curve_draws_stays_a_map(lr):
    curv = lr.CurvResource(5)
    curv.is_data_stored_discretely = True
    assert [bytes(curv.get_channel_data(k)) for k in range(5)] == [bytes(range(256))] * 5
    curv.is_data_stored_discretely = False  # identity maps: two points each
    assert [bytes(curv.get_channel_data(k)) for k in range(5)] == [bytes([0, 0, 255, 255])] * 5
    curv.is_data_stored_discretely = True
    manager = lr.CurvesDiscreteManager._cast_to(curv.get_curve_manager()).value
    for x in range(256):
        manager.set_value_in_position(0, x, 255 * (x % 2))  # a comb no spline of 19 points draws
    comb = bytes(curv.get_channel_data(0))
    with pytest.raises(RuntimeError, match="InvalidOperationException.*channel 0"):
        curv.is_data_stored_discretely = False
    assert curv.is_data_stored_discretely and bytes(curv.get_channel_data(0)) == comb


def test_levels_resource_channels_are_the_files_records(fmt, lr):
    path = corpus("layers/levels.psd")
    levl = resource_of(fmt.PsdImage(path), lr.LevlResource)
    theirs = their_block(path, Tag.LEVELS)
    for k in (0, 1, 3):
        ch, rec = levl.get_channel(k), theirs[k]
        assert (ch.input_shadow_level, ch.input_highlight_level, ch.output_shadow_level, ch.output_highlight_level) == \
               (rec.input_floor, rec.input_ceiling, rec.output_floor, rec.output_ceiling)
        assert round(ch.input_midtone_level * 100) == rec.gamma
    assert levl.version == 2


def test_mixer_rows_are_the_files_and_a_set_row_is_saved(fmt, lr, tmp_path):
    path = corpus("layers/channel-mixer.psd")
    doc = fmt.PsdImage(path)
    mixr = resource_of(doc, lr.MixrResource)
    theirs = their_block(path, Tag.CHANNEL_MIXER)
    assert struct.unpack(">5h", bytes(mixr.get_channel_info(0))) == tuple(theirs.data)
    mixr.set_channel_info(0, struct.pack(">5h", 50, 40, -10, 0, 7))
    assert struct.unpack(">5h", bytes(mixr.get_channel_info(0))) == (50, 40, -10, 0, 7)
    doc.save(str(tmp_path / "mixer.psd"))
    saved = their_block(str(tmp_path / "mixer.psd"), Tag.CHANNEL_MIXER)
    assert list(saved.data) == [50, 40, -10, 0, 7]
    assert saved.unknown == theirs.unknown  # the other rows as they were


@pytest.mark.parametrize("call, error", [
    (lambda m: m.get_channel_info(9), "ArgumentOutOfRangeException"),
    (lambda m: m.get_channel_info(-1), "ArgumentOutOfRangeException"),
    (lambda m: m.set_channel_info(0, b"\0" * 9), "ArgumentException"),
    (lambda m: m.set_channel_info(0, struct.pack(">5h", 201, 0, 0, 0, 0)), "ArgumentOutOfRangeException"),
    (lambda m: m.set_channel_info(0, None), "ArgumentNullException"),
])
def test_mixer_rows_refuse_what_the_block_cannot_hold(lr, call, error):
    m = lr.MixrResource()
    before = bytes(m.get_channel_info(0))
    with pytest.raises(RuntimeError, match=error):
        call(m)
    assert bytes(m.get_channel_info(0)) == before == struct.pack(">5h", 100, 0, 0, 0, 0)


def test_photo_filter_resource_colour_is_the_blocks_and_is_saved(psd, fmt, lr, tmp_path):
    doc = fmt.PsdImage(16, 16)
    doc.add_photo_filter_layer(psd.Color.from_argb(255, 20, 200, 40))
    doc.save(str(tmp_path / "made.psd"))
    doc = fmt.PsdImage(str(tmp_path / "made.psd"))
    phfl = resource_of(doc, lr.PhflResourceVersion2)
    theirs = their_block(str(tmp_path / "made.psd"), Tag.PHOTO_FILTER)
    assert (phfl.version, phfl.color_space) == (theirs.version, theirs.color_space) == (2, 0)
    assert [c & 0xFFFF for c in (phfl.component_l, phfl.component_a, phfl.component_b)] == list(theirs.color_components[:3])
    got = phfl.get_rgb_color()
    assert (got.r, got.g, got.b) == tuple(round(c / 257) for c in theirs.color_components[:3]) == (20, 200, 40)
    phfl.set_rgb_color(psd.Color.from_argb(255, 250, 10, 0))
    phfl.density = 60
    doc.save(str(tmp_path / "changed.psd"))
    saved = their_block(str(tmp_path / "changed.psd"), Tag.PHOTO_FILTER)
    assert [round(c / 257) for c in saved.color_components[:3]] == [250, 10, 0] and saved.density == 60


def test_photo_filter_version_3_keeps_xyz(psd, lr):
    v3 = lr.PhflResourceVersion3()
    v3.set_rgb_color(psd.Color.from_argb(255, 255, 255, 255))
    assert (v3.version, round(v3.color_y)) == (3, 100)  # white: Y of 100
    got = v3.get_rgb_color()
    assert (got.r, got.g, got.b) == (255, 255, 255)
    v3.color_x, v3.color_y, v3.color_z = 41.24, 21.26, 1.93  # the XYZ of sRGB red
    got = v3.get_rgb_color()
    assert got.r >= 250 and got.g <= 5 and got.b <= 5


def test_colour_range_saves_the_bytes_its_block_holds(fmt, lr, psd):
    path = corpus("clip-adjustment.psd")
    with open(path, "rb") as f:
        records = PSD.read(f).layer_and_mask_information.layer_info.layer_records
    raw = next(r.tagged_blocks.get(Tag.HUE_SATURATION) for r in records if Tag.HUE_SATURATION in r.tagged_blocks)
    buf = io.BytesIO()
    raw.data.write(buf)
    ranges = buf.getvalue()[16:16 + 6 * 14]  # after the version, colorize flag and the two sets of three
    for k in range(6):
        one = ranges[14 * k:14 * (k + 1)]
        r = lr.ColorRangeHsl(one)
        out = io.BytesIO()
        r.save(psd.StreamContainer(out))
        assert out.getvalue() == one
    with pytest.raises(RuntimeError, match="ArgumentException"):
        lr.ColorRangeHsl(b"\0" * 13)


# ---- a filter effect's mask data ---------------------------------------------------------------------------

def test_filter_effect_mask_data_is_the_blocks_item(psd, lr):
    from psd_tools.psd.filter_effects import FilterEffect
    made = lr.FilterEffectMaskData("5c1b-77", psd.Rectangle(3, 4, 10, 20), 8, 3, [], None, psd.Rectangle(0, 0, 1, 1), None)
    out = io.BytesIO()
    made.save_data(psd.StreamContainer(out))
    assert len(out.getvalue()) == made.length
    theirs = FilterEffect.read(io.BytesIO(out.getvalue()))
    assert (theirs.uuid, theirs.version, tuple(theirs.rectangle), theirs.depth, theirs.max_channels) == \
           ("5c1b-77", 1, (4, 3, 24, 13), 8, 3)
    assert [c.is_written for c in theirs.channels] == [0] * 5 and not theirs.extra.is_written
    bad = lr.FilterEffectMaskData("x", psd.Rectangle(0, 0, 1, 1), 7, 3, [], None, psd.Rectangle(0, 0, 1, 1), None)
    assert bad.length == 0
    with pytest.raises(RuntimeError, match="PixelsDepth"):
        bad.save_data(psd.StreamContainer(io.BytesIO()))


def test_a_mixer_row_set_through_the_resource_is_drawn(psd, fmt, lr, tmp_path):
    from psd_tools import PSDImage
    doc = fmt.PsdImage(8, 8)
    doc.add_regular_layer().save_argb_32_pixels(psd.Rectangle(0, 0, 8, 8), [0xFF204060 - (1 << 32)] * 64)
    doc.add_channel_mixer_adjustment_layer()
    doc.save(str(tmp_path / "before.psd"))
    doc = fmt.PsdImage(str(tmp_path / "before.psd"))
    resource_of(doc, lr.MixrResource).set_channel_info(0, struct.pack(">5h", 0, 0, 100, 0, 0))  # red from blue
    doc.save(str(tmp_path / "after.psd"))
    merged = [PSDImage.open(str(tmp_path / n)).topil().convert("RGB").getpixel((3, 3)) for n in ("before.psd", "after.psd")]
    assert merged == [(0x20, 0x40, 0x60), (0x60, 0x40, 0x60)]
