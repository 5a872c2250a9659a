"""The EXIF modules: the EXIF enumerations and tag identifiers, the data classes' tree and validity chain,
their constructors, remove_tag, the property kinds kept on the managed side, and the JPEG data's static
field, thumbnail and serialised block."""

import struct

import pytest

from conftest import (container, injected_status, journal_fixture, raises, run_child, missing_member, short_names,
                      sibling_object, wrapper)

EXIF_DATA = wrapper("exif.ExifData")
JPEG = wrapper("exif.JpegExifData")
CONTROLLER = wrapper("exif.TiffDataTypeController")
SHORT = short_names({"ExifData": "ExifData", "JpegExifData": "JpegExifData",
                     "TiffDataTypeController": "TiffDataTypeController", "ExifProperties": "ExifProperties",
                     "ExifFileSource": "enums.ExifFileSource", "ExifColorSpace": "enums.ExifColorSpace"}, "exif")


journal = journal_fixture(SHORT)


@pytest.fixture
def exif(psd):
    return psd.exif


@pytest.fixture
def tiff(psd):
    return psd.fileformats.tiff


# ---- modules and enumerations -------------------------------------------------------------------------------

def test_module_and_types(psd, exif):
    import brimle.psd.exif.enums as enums
    assert enums is exif.enums and enums.__package__ == "brimle.psd.exif" and not hasattr(enums, "__path__")
    names = [n for n in vars(enums) if not n.startswith("__")]
    assert names[:10] == ["ExifColorSpace", "ExifContrast", "ExifCustomRendered", "ExifExposureMode",
                          "ExifExposureProgram", "ExifFileSource", "ExifFlash", "ExifGPSAltitudeRef",
                          "ExifGainControl", "ExifLightSource"] and len(names) == 19
    assert exif.ExifData.__base__ is exif.TiffDataTypeController and exif.JpegExifData.__base__ is exif.ExifData
    assert isinstance(exif.JpegExifData(), exif.TiffDataTypeController)
    for cls in (exif.ExifData, exif.JpegExifData, exif.TiffDataTypeController):
        assert cls.__dict__["_brimle_clr_host"] is None and "_additional_interfaces" not in cls.__dict__
    assert type(exif.JpegExifData.__dict__["MAX_EXIF_SEGMENT_SIZE"]).__name__ == "_FieldDescrType"


def test_exif_properties_identifiers(exif, journal):
    members = list(exif.ExifProperties)
    assert len(members) == 132 and members[0] is exif.ExifProperties.IMAGE_WIDTH
    assert members[members.index(exif.ExifProperties.IMAGE_UNIQUE_ID) + 1] is exif.ExifProperties.GPS_VERSION_ID
    assert members[-1] is exif.ExifProperties.LENS_SPECIFICATION and members[-2] == 42037
    assert exif.ExifProperties(0) is exif.ExifProperties.GPS_VERSION_ID and exif.ExifProperties.GAMMA == 42240
    for value in (31, 260):
        raises(ValueError, f"{value} is not a valid ExifProperties", exif.ExifProperties, value)
    # uint16 values: the largest tag crosses unsigned.
    exif.ExifProperties.GAMMA.get_type()
    exif.ExifProperties.MAKE._as_uni_enum()
    assert journal() == [("ExifProperties", "btp_GetType", "42240, out"),
                         ("ExifProperties", "btp_AsUniEnum", "271, out")]


@pytest.mark.parametrize("enum, member, value", [
    ("ExifColorSpace", "UNCALIBRATED", 65535), ("ExifFileSource", "DIGITAL_STILL_CAMERA", 3),
    ("ExifLightSource", "OTHERLIGHTSOURCE", 255), ("ExifExposureProgram", "AUTO", 2),
    ("ExifExposureMode", "AUTO", 0), ("ExifUnit", "NONE", 1), ("ExifSensingMethod", "COLORSEQUENTIALLINEAR", 8),
])
def test_exif_enumeration_members(exif, enum, member, value):
    assert getattr(getattr(exif.enums, enum), member) == value


@pytest.mark.parametrize("enum, value", [("ExifFlash", 8), ("ExifLightSource", 16), ("ExifOrientation", 0),
                                         ("ExifSensingMethod", 6), ("ExifMeteringMode", 7)])
def test_exif_enumerations_are_no_bit_sets(exif, enum, value):
    raises(ValueError, f"{value} is not a valid {enum}", getattr(exif.enums, enum), value)


# ---- constructors and remove_tag ------------------------------------------------------------------------------

@pytest.fixture
def entries(psd):
    fm, tiff = psd.fileformats.tiff.filemanagement, psd.fileformats.tiff
    data = struct.pack("<HHI4s", 271, 2, 4, b"Cam\0") + struct.pack("<HHIHH", 274, 3, 1, 1, 0)
    reader = fm.TiffStreamReader(data)
    return [tiff.TiffDataType.read_tag(reader, 0), tiff.TiffDataType.read_tag(reader, 12)]


@pytest.mark.parametrize("cls", ["ExifData", "JpegExifData"])
def test_constructor_trials(exif, journal, entries, generic_array, cls):
    make = getattr(exif, cls)
    make()
    make(None)                              # skips the empty overload: a null array
    make(entries)                           # the list itself
    make(exifdata=tuple(entries))           # a sequence
    make(entries, None, generic_array(entries, "47FE0CC9"))
    make(common_tags=None, exif_tags=None, gps_tags=None)
    calls = [(m, a) for _, m, a in journal() if m.startswith("ctor")]
    assert [m for m, _ in calls] == [f"ctor_{n}_{cls}" for n in ("000", "001", "001", "001", "002", "002")]
    assert calls[1][1] == "null" and calls[2][1] == "python object" and calls[3][1] == "sequence"
    err = raises(TypeError, None, make, 5)
    assert len(err.args[0]) == 3 and err.args[0][1] == "can't build Array value from 'int'"
    assert len(raises(TypeError, None, lambda: make(exifdata=None, gps_tags=None)).args[0]) == 3


def test_controller(exif, journal):
    exif.TiffDataTypeController()
    assert journal() == [("TiffDataTypeController", "ctor_000_TiffDataTypeController", "")]
    for call in (lambda: exif.TiffDataTypeController(0), lambda: exif.TiffDataTypeController(x=0)):
        raises(TypeError, None, call)
    assert exif.TiffDataTypeController._is_assignable(None) is False
    assert exif.TiffDataTypeController._cast_to(5).status == 0
    assert len(journal()) == 1


@pytest.mark.parametrize("call, member", [
    (lambda e, p: e.remove_tag(p.MAKE), "call_000_RemoveTag"),
    (lambda e, p: e.remove_tag(tag=p.MAKE), "call_000_RemoveTag"),
    (lambda e, p: e.remove_tag(271), "call_001_RemoveTag"),
    (lambda e, p: e.remove_tag(tag_id=271), "call_001_RemoveTag"),
])
def test_remove_tag_by_member_or_number(exif, journal, call, member):
    e = exif.JpegExifData()
    e.make, e.model = "Cam", "One"
    journal.clear()
    call(e, exif.ExifProperties)
    assert journal() == [("ExifData", member, "#, 271")]
    assert e.make is None and e.model == "One"


def test_remove_tag_refusals(exif, journal):
    e = exif.ExifData()
    journal.clear()
    err = raises(TypeError, None, e.remove_tag, "MAKE")
    assert err.args[0] == ["can't build ExifProperties value from 'str'", "integer argument expected, got 'str'"]
    err = raises(TypeError, None, e.remove_tag, 70000)
    assert err.args[0][1] == "value '70000' is out of the UINT16 range"
    # A member of another enumeration equal to a tag number is no ExifProperties member: it fails the first
    # overload and is refused by the integer converter as an enumeration member.
    assert raises(TypeError, None, e.remove_tag, exif.enums.ExifColorSpace.S_RGB).args[0][0] == \
        "can't build ExifProperties value from 'ExifColorSpace'"
    e.remove_tag(exif.ExifProperties.GPS_VERSION_ID)      # a tag nothing holds
    assert journal() == [("ExifData", "call_000_RemoveTag", "#, 0")]


# ---- properties --------------------------------------------------------------------------------------------

def prop_cases(psd):
    tiff, enums = psd.fileformats.tiff, psd.exif.enums
    return [
        ("is_big_endian", True, "IsBigEndian"),
        ("body_serial_number", "SN-1 \u00e9\u4e2d", "BodySerialNumber"),
        ("cfa_pattern", bytearray(b"\x00\x01"), "CFAPattern"),
        ("aperture_value", tiff.TiffRational(28, 10), "ApertureValue"),
        ("brightness_value", tiff.TiffSRational(-1, 3), "BrightnessValue"),
        ("color_space", enums.ExifColorSpace.UNCALIBRATED, "ColorSpace"),
        ("file_source", enums.ExifFileSource.DIGITAL_STILL_CAMERA, "FileSource"),
        ("gps_altitude_ref", enums.ExifGPSAltitudeRef.BELOW_SEA_LEVEL, "GPSAltitudeRef"),
        ("scene_type", 255, "SceneType"),
        ("sharpness", 65535, "Sharpness"),
        ("iso_speed", 4294967295, "ISOSpeed"),
        ("gps_track", "127.5", "GPSTrack"),
        ("subject_area", [1, 2, 65535], "SubjectArea"),
        ("gps_latitude", [tiff.TiffRational(1, 1), tiff.TiffRational(2, 1)], "GPSLatitude"),
    ]


@pytest.mark.parametrize("k", range(14))
def test_property_kinds_are_kept(psd, exif, journal, k):
    name, value, managed = prop_cases(psd)[k]
    e = exif.ExifData()
    journal.clear()
    setattr(e, name, value)
    got = getattr(e, name)
    assert [m for _, m, _ in journal()] == [f"set_{managed}", f"get_{managed}"]
    if isinstance(value, list):
        assert list(got) == value and type(got).__name__.startswith("_ArrayWrapper_")
    else:
        assert got == value and type(got) is type(value)


def test_property_values_cross_at_their_width(exif, journal):
    e = exif.ExifData()
    journal.clear()
    e.color_space = exif.enums.ExifColorSpace.UNCALIBRATED
    e.file_source = exif.enums.ExifFileSource.FILM_SCANNER
    assert [a for _, _, a in journal()] == ["#, 65535", "#, 1"]


@pytest.mark.parametrize("name, value, exc, text", [
    ("is_big_endian", 1, TypeError, "can't build bool from 'int'"),
    ("color_space", 1, TypeError, "can't build ExifColorSpace value from 'int'"),
    ("white_balance", "ExifSaturation.LOW", TypeError, "can't build ExifWhiteBalance value from 'ExifSaturation'"),
    ("body_serial_number", b"x", TypeError, "can't build String from 'bytes'"),
    ("maker_note_raw_data", "x", TypeError, "can't build byte[] from 'str'"),
    ("scene_type", 256, OverflowError, "value '256' is out of the UINT8 range"),
    ("sharpness", 65536, OverflowError, "value '65536' is out of the UINT16 range"),
    ("iso_speed", 4294967296, OverflowError, "value '4294967296' is out of the UINT32 range"),
    ("gps_latitude", 5, TypeError, "can't build Array value from 'int'"),
    ("aperture_value", 1.5, TypeError, "can't build TiffRational value from 'float'"),
])
def test_property_refusals_make_no_call(exif, journal, name, value, exc, text):
    if value == "ExifSaturation.LOW":
        value = exif.enums.ExifSaturation.LOW
    e = exif.ExifData()
    journal.clear()
    raises(exc, text, setattr, e, name, value)
    assert journal() == []


def test_nulls_and_read_only(exif, journal):
    e = exif.ExifData()
    assert e.aperture_value is None and e.gps_latitude is None and e.body_serial_number is None
    e.body_serial_number, e.maker_note_raw_data, e.aperture_value = None, None, None
    assert e.maker_note_data is None
    with pytest.raises(AttributeError):
        e.maker_note_data = []
    raises(AttributeError, "can't delete attribute 'make'", delattr, exif.JpegExifData(), "make")


def test_byte_arrays_are_copies(exif):
    e = exif.ExifData()
    data = bytearray(b"0230")
    e.exif_version = memoryview(data)
    data[0] = 0x39
    got = e.exif_version
    got[1] = 0x39
    assert e.exif_version == bytearray(b"0230")
    raises(BufferError, "can't get internal buffer", setattr, e, "oecf", memoryview(bytearray(8))[::2])


def test_entry_arrays(exif, entries):
    e = exif.ExifData()
    e.properties = entries
    got = e.properties
    assert type(got).__name__ == "_ArrayWrapper_47FE0CC9" and [t.id for t in got] == [271, 274]


# ---- JPEG EXIF data ------------------------------------------------------------------------------------------

def test_max_segment_size_is_read_each_time(exif, journal):
    assert exif.JpegExifData.MAX_EXIF_SEGMENT_SIZE == exif.JpegExifData().MAX_EXIF_SEGMENT_SIZE == 65533
    assert [m for _, m, _ in journal()].count("getsa_MaxExifSegmentSize") == 2
    with pytest.raises((AttributeError, TypeError)):
        exif.JpegExifData.MAX_EXIF_SEGMENT_SIZE = 1


def test_thumbnail_is_exactly_a_raster_image(psd, exif, journal):
    e = exif.JpegExifData()
    assert e.thumbnail is None
    image = psd.RasterImage._cast_to(psd.Image.load(_image_file(psd))).value
    e.thumbnail = image
    thumb = e.thumbnail
    assert type(thumb) is psd.RasterImage and thumb is not image
    e.thumbnail = None
    assert e.thumbnail is None
    raises(TypeError, "can't build RasterImage value from 'int'", setattr, e, "thumbnail", 5)


def _image_file(psd):
    import os
    import tempfile
    path = os.path.join(tempfile.mkdtemp(), "thumb.brsi")
    with open(path, "wb") as f:
        f.write(container(1, 1, [0xFF000000]))
    return path


def parse_block(block):
    """(tag, field type, count, value bytes) of the one directory of a serialised EXIF block."""
    assert block[:6] == b"Exif\0\0" and block[6:10] == b"II*\0"
    tiff = bytes(block[6:])
    first = struct.unpack_from("<I", tiff, 4)[0]
    count = struct.unpack_from("<H", tiff, first)[0]
    out = {}
    for k in range(count):
        tag, field, n, raw = struct.unpack_from("<HHI4s", tiff, first + 2 + 12 * k)
        size = {2: 1, 3: 2, 4: 4, 5: 8}[field] * n
        at = struct.unpack("<I", raw)[0]
        out[tag] = (field, n, raw[:size] if size <= 4 else tiff[at:at + size])
    assert struct.unpack_from("<I", tiff, first + 2 + 12 * count)[0] == 0
    return out


def test_serialized_block(exif, tiff, journal):
    e = exif.JpegExifData()
    assert type(e.serialize_exif_data()) is bytearray and parse_block(e.serialize_exif_data()) == {}
    e.make, e.artist = "Cam", "A. Person"
    e.image_width, e.compression = 640, 6
    e.x_resolution = tiff.TiffRational(300, 1)
    e.orientation = exif.enums.ExifOrientation.RIGHT_TOP
    entries = parse_block(e.serialize_exif_data())
    assert entries == {271: (2, 4, b"Cam\0"), 315: (2, 10, b"A. Person\0"), 256: (4, 1, struct.pack("<I", 640)),
                       259: (3, 1, struct.pack("<H", 6)), 282: (5, 1, struct.pack("<II", 300, 1)),
                       274: (3, 1, struct.pack("<H", 6))}
    e.remove_tag(exif.ExifProperties.ARTIST)
    assert 315 not in parse_block(e.serialize_exif_data())


def test_jpeg_property_refusals(exif, journal):
    e = exif.JpegExifData()
    journal.clear()
    raises(TypeError, "can't build ExifOrientation value from 'int'", setattr, e, "orientation", 1)
    raises(OverflowError, "value '70000' is out of the UINT16 range", setattr, e, "compression", 70000)
    raises(OverflowError, None, setattr, e, "image_width", -1)
    raises(TypeError, "can't build String from 'bytes'", setattr, e, "artist", b"x")
    assert journal() == []
    e.bits_per_sample = [8, 8, 8]
    assert list(e.bits_per_sample) == [8, 8, 8]


def test_validity_chain_when_the_base_binding_fails():
    result = run_child("""
err = try_import()
from brimle.psd import exif
out = []
for make in (exif.TiffDataTypeController, exif.ExifData, exif.JpegExifData):
    try:
        make()
        out.append(None)
    except TypeError as e:
        out.append([str(e)] + ([str(e.__cause__)] if e.__cause__ else []))
emit([err, out])
""", env={"BRIMLE_STANDIN_HIDE": f"{CONTROLLER}::btp_CastAs"})
    err, out = result.value
    text = missing_member(CONTROLLER, "btp_CastAs")
    assert err is None and out[0] == [text]
    assert out[1] == out[2] == ["one or more refereced type is not initialized", text]


def test_reinterpret_obj_of_an_enumeration(exif, probe):
    flash = wrapper("exif.enums.ExifFlash")
    obj = sibling_object(probe, "Brimle.PSD.Exif.ExifData")
    raises(RuntimeError, None, exif.enums.ExifFlash._reinterpret_obj, obj)   # the stand-in's cast fails
    # "Not reinterpretable" without an error is None, not the member of value 0 (NOFLASH).
    with injected_status(probe, flash, "btp_ReInterpretObj", 0):
        assert exif.enums.ExifFlash._reinterpret_obj(obj) is None
    with injected_status(probe, flash, "btp_ReInterpretObj", 1):
        assert exif.enums.ExifFlash._reinterpret_obj(obj) is exif.enums.ExifFlash.NOFLASH
