"""Fill layers' and gradient maps' settings as their blocks hold them: every corpus fill layer reads the
colour, gradient (angle, kind, stops) or pattern the independent reader reads; a changed setting, or
settings of another kind, are written into the layer's fill block and read back by both readers; new fill
layers (`create_instance`) are written with their block, and `update` draws a fill layer's pixels from its
settings."""

import glob
import os

import pytest

from conftest import CORPUS_MISSING
from psd_corpus import CORPUS

psd_tools = pytest.importorskip("psd_tools")
GRADIENT_KINDS = {"Linear": 0, "Radial": 1, "Angle": 2, "Reflected": 3, "Diamond": 4}


@pytest.fixture(scope="module")
def ly(fmt):
    return fmt.layers


def corpus_file(name):
    """The path of a corpus document; the test is skipped where the corpus is not on this machine."""
    if not os.path.isdir(CORPUS):
        pytest.skip(CORPUS_MISSING)
    return os.path.join(CORPUS, name)


def corpus_fills():
    """(file, record index) of every corpus fill layer the independent reader finds."""
    out = []
    for path in sorted(glob.glob(os.path.join(CORPUS, "**", "*.psd"), recursive=True)):
        try:
            image = psd_tools.PSDImage.open(path)
            records = image._record.layer_and_mask_information.layer_info.layer_records or []
        except Exception:
            continue
        index = {id(r): k for k, r in enumerate(records)}
        out += [(os.path.relpath(path, CORPUS), index[id(l._record)]) for l in image.descendants()
                if l.kind in ("solidcolorfill", "gradientfill", "patternfill") and id(l._record) in index]
    return out


def their_layer(path, index):
    image = psd_tools.PSDImage.open(path)
    records = image._record.layer_and_mask_information.layer_info.layer_records
    return next(l for l in image.descendants() if l._record is records[index])


def our_fill(ly, doc, index):
    return ly.filllayers.FillLayer._cast_to(doc.layers[index]).value


def test_every_corpus_fill_reads_the_files_settings(fmt, ly):
    if not os.path.isdir(CORPUS):
        pytest.skip(CORPUS_MISSING)
    fills = corpus_fills()
    assert len(fills) >= 10
    for name, index in fills:
        path = os.path.join(CORPUS, name)
        layer, theirs = our_fill(ly, fmt.PsdImage(path), index), their_layer(path, index)
        settings = layer.fill_settings
        if theirs.kind == "solidcolorfill":
            color = ly.fillsettings.ColorFillSettings._cast_to(settings).value.color
            want = theirs.data
            if want.classID == b"RGBC":
                assert (color.r, color.g, color.b) == tuple(round(float(want[k])) for k in (b"Rd  ", b"Grn ", b"Bl  ")), name
        elif theirs.kind == "gradientfill":
            g = ly.fillsettings.GradientFillSettings._cast_to(settings).value
            assert layer.fill_type == 1 and g.angle == pytest.approx(theirs.angle), name
            assert int(g.gradient_type) == GRADIENT_KINDS[theirs.gradient_kind], name
            solid = ly.gradient.SolidGradient._cast_to(g.gradient).value
            stops = theirs.data.get(b"Clrs")
            assert [p.location for p in solid.color_points] == [int(s.get(b"Lctn")) for s in stops], name
            assert [p.median_point_location for p in solid.transparency_points] == \
                [int(s.get(b"Mdpn")) for s in theirs.data.get(b"Trns")], name
        else:
            p = ly.fillsettings.PatternFillSettings._cast_to(settings).value
            assert p.pattern_id == str(theirs.data.get(b"Idnt")).strip("\0"), name


def save_and_read(doc, tmp_path, index):
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    return their_layer(str(out), index), out


def test_a_changed_colour_and_gradient_are_written_into_their_blocks(psd, fmt, ly, tmp_path):
    path = corpus_file("layers-minimal/solid-color-fill.psd")
    doc = fmt.PsdImage(path)
    fill = ly.fillsettings.ColorFillSettings._cast_to(our_fill(ly, doc, 0).fill_settings).value
    fill.color = psd.Color.from_argb(255, 10, 200, 30)
    theirs, out = save_and_read(doc, tmp_path, 0)
    assert [round(float(theirs.data[k])) for k in (b"Rd  ", b"Grn ", b"Bl  ")] == [10, 200, 30]
    again = ly.fillsettings.ColorFillSettings._cast_to(our_fill(ly, fmt.PsdImage(str(out)), 0).fill_settings).value
    assert (again.color.r, again.color.g, again.color.b) == (10, 200, 30)

    doc = fmt.PsdImage(corpus_file("layers-minimal/gradient-fill.psd"))
    g = ly.fillsettings.GradientFillSettings._cast_to(our_fill(ly, doc, 0).fill_settings).value
    g.angle, g.gradient_type = 30.0, ly.fillsettings.GradientType.RADIAL
    solid = ly.gradient.SolidGradient._cast_to(g.gradient).value
    solid.color_points[1].color = psd.Color.from_argb(255, 0, 0, 255)
    theirs, _ = save_and_read(doc, tmp_path, 0)
    assert (theirs.angle, theirs.gradient_kind) == (30.0, "Radial")
    end = theirs.data.get(b"Clrs")[1].get(b"Clr ")
    assert [round(float(end[k])) for k in (b"Rd  ", b"Grn ", b"Bl  ")] == [0, 0, 255]


def test_an_untouched_fill_keeps_its_block_byte_for_byte(fmt, ly, tmp_path):
    path = corpus_file("layers-minimal/gradient-fill.psd")
    doc = fmt.PsdImage(path)
    layer = our_fill(ly, doc, 0)
    ly.fillsettings.GradientFillSettings._cast_to(layer.fill_settings).value.gradient.gradient_name  # read only
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == open(path, "rb").read()


@pytest.mark.parametrize("fill_type,kind", [(0, "solidcolorfill"), (1, "gradientfill")])
def test_created_fill_layers_are_written_with_their_block(fmt, ly, tmp_path, fill_type, kind):
    doc = fmt.PsdImage(16, 16)
    doc.add_regular_layer()
    layer = ly.filllayers.FillLayer.create_instance(ly.fillsettings.FillType(fill_type))
    assert layer.fill_type == fill_type and ly.filllayers.FillLayer._is_assignable(layer)
    doc.add_layer(layer)
    doc.save(str(tmp_path / "created.psd"))
    saved = list(psd_tools.PSDImage.open(str(tmp_path / "created.psd")))
    assert saved[-1].kind == kind
    again = fmt.PsdImage(str(tmp_path / "created.psd")).layers[-1]
    assert ly.filllayers.FillLayer._cast_to(again).value.fill_type == fill_type


def test_update_draws_the_pixels_from_the_settings(psd, fmt, ly):
    doc = fmt.PsdImage(corpus_file("layers-minimal/solid-color-fill.psd"))
    layer = our_fill(ly, doc, 0)
    ly.fillsettings.ColorFillSettings._cast_to(layer.fill_settings).value.color = psd.Color.from_argb(255, 1, 2, 3)
    layer.right, layer.bottom = layer.left + 3, layer.top + 2  # a fill layer without bounds has no pixels
    layer.update()
    pixels = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    assert {p & 0xFFFFFFFF for p in pixels} == {0xFF010203}


def test_gradient_map_settings_are_read_and_written(psd, fmt, ly, tmp_path):
    path = corpus_file("layers/gradient-map-v3-classic.psd")
    doc = fmt.PsdImage(path)
    index = len(doc.layers) - 1
    settings = ly.adjustmentlayers.GradientMapLayer._cast_to(doc.layers[index]).value.gradient_settings
    theirs = their_layer(path, index)
    solid = ly.gradient.SolidGradient._cast_to(settings.gradient).value
    assert [p.location for p in solid.color_points] == [s.location for s in theirs.color_stops]
    assert (settings.reverse, settings.dither) == (bool(theirs.reversed), bool(theirs.dithered))
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == open(path, "rb").read()
    settings.reverse = True
    solid.color_points[0].color = psd.Color.from_argb(255, 0, 128, 0)
    theirs, _ = save_and_read(doc, tmp_path, index)
    assert theirs.reversed == 1 and [c >> 8 for c in theirs.color_stops[0].color[:3]] == [0, 128, 0]
