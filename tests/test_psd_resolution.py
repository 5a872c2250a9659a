"""A document's resolution is its resolution resource: a loaded document reads it, set_resolution, the
resolution properties and the PSD options' resolution settings write it (display units kept), and the
resource's fixed-point numbers give their value."""

import struct

import pytest

import psd_writer as w

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.constants import Resource  # noqa: E402

PLANES = [w.solid(2, 2, 10), w.solid(2, 2, 20), w.solid(2, 2, 30)]


def fixture(tmp_path, resources, name="res.psd"):
    path = tmp_path / name
    path.write_bytes(w.document(2, 2, 3, w.merged_raw(PLANES), resources=resources))
    return path


def theirs(path):
    info = psd_tools.PSDImage.open(str(path)).image_resources.get_data(Resource.RESOLUTION_INFO)
    # It gives the 16.16 fixed-point numbers as they stand.
    return None if info is None else (info.horizontal / 65536, info.vertical / 65536, int(info.horizontal_unit),
                                      int(info.vertical_unit))


@pytest.mark.parametrize("h, v", [(300, 300), (150, 144), (72.5, 96)])
def test_a_loaded_document_reads_its_resolution(fmt, res, tmp_path, h, v):
    path = fixture(tmp_path, w.resolution(h, v, unit=2))
    assert theirs(path)[:2] == (h, v)
    doc = fmt.PsdImage(str(path))
    assert (doc.horizontal_resolution, doc.vertical_resolution) == (h, v)
    (block,) = [typed(res, b) for b in doc.image_resources]
    assert (block.h_dpi.to_double(), block.v_dpi.to_double()) == (h, v)


def typed(res, block):
    return res.ResolutionInfoResource._cast_to(block).value


@pytest.fixture(scope="module")
def res(psd):
    return psd.fileformats.psd.resources


@pytest.mark.parametrize("how", ["set_resolution", "properties", "options"])
def test_a_changed_resolution_is_saved_into_the_resource(psd, fmt, tmp_path, how):
    path = fixture(tmp_path, w.resolution(300, 300, unit=2))
    doc = fmt.PsdImage(str(path))
    out = tmp_path / "saved.psd"
    if how == "set_resolution":
        doc.set_resolution(150.0, 144.0)
        doc.save(str(out))
    elif how == "properties":
        doc.horizontal_resolution, doc.vertical_resolution = 150.0, 144.0
        doc.save(str(out))
    else:
        options = psd.imageoptions.PsdOptions()
        options.resolution_settings = psd.ResolutionSetting(150.0, 144.0)
        doc.save(str(out), options)
    assert theirs(out) == (150, 144, 2, 2)  # the display units as they were
    again = fmt.PsdImage(str(out))
    assert (again.horizontal_resolution, again.vertical_resolution) == (150, 144)


def test_a_new_document_writes_a_resolution_only_when_set(fmt, tmp_path):
    doc = fmt.PsdImage(4, 4)
    assert (doc.horizontal_resolution, doc.vertical_resolution) == (72, 72)
    doc.save(str(tmp_path / "plain.psd"))
    assert theirs(tmp_path / "plain.psd") is None
    doc.set_resolution(300.0, 300.0)
    doc.save(str(tmp_path / "dpi.psd"))
    assert theirs(tmp_path / "dpi.psd") == (300, 300, 1, 1)


@pytest.mark.parametrize("dpi", [0.0, -5.0, 40000.0, float("nan")])
def test_a_resolution_the_resource_cannot_hold_fails_the_save(fmt, tmp_path, dpi):
    doc = fmt.PsdImage(str(fixture(tmp_path, w.resolution(300, 300))))
    doc.horizontal_resolution = dpi
    with pytest.raises(RuntimeError, match="ImageSaveException.*resolution"):
        doc.save(str(tmp_path / "bad.psd"))
    assert not (tmp_path / "bad.psd").exists()


def test_a_resolution_resource_too_short_is_kept_as_read(fmt, tmp_path):
    short = w.resource(1005, struct.pack(">IH", 300 << 16, 1))
    path = fixture(tmp_path, short)
    doc = fmt.PsdImage(str(path))
    assert (doc.horizontal_resolution, doc.vertical_resolution) == (72, 72)
    doc.save(str(tmp_path / "again.psd"))
    assert short in (tmp_path / "again.psd").read_bytes()


@pytest.mark.parametrize("args, parts, value", [
    ((1, 32768), (1, 32768), 1.5), ((2.25,), (2, 16384), 2.25), ((7,), (7, 0), 7.0), ((-0.5,), (-1, 32768), -0.5),
])
def test_a_fixed_point_decimal_gives_its_value(res, args, parts, value):
    number = res.FixedPointDecimal(*args)
    assert (number.integer, number.fraction) == parts and number.to_double() == value
