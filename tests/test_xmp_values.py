"""The XMP texts of the XMP value classes: a simple value's text stands as an element's content, a structured
value's rdf:Description declares its namespace and holds its fields; both parse as XMP (an XML reader over
the packet envelope), a date reads back through Python's own ISO 8601 reader, and a package and its packet
that hold them stay well-formed."""

import datetime
import uuid
import xml.etree.ElementTree as ET

import pytest

RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
META = "urn:brimle:xmp:meta"
DATE_FORMAT = "yyyy-MM-ddTHH:mm:ss.ffzzz"
GUID = uuid.UUID("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")


@pytest.fixture(scope="module")
def types(psd):
    import brimle.psd.xmp.types.complex.colorant  # noqa: F401 - the submodules the table reaches
    import brimle.psd.xmp.types.complex.dimensions  # noqa: F401
    return psd.xmp.types


def as_content(text):
    """The element a simple value's text is the content of, read inside the envelope of a packet."""
    root = ET.fromstring(f'<x:xmpmeta xmlns:x="{META}"><rdf:RDF xmlns:rdf="{RDF}">'
                         f'<rdf:Description xmlns:t="urn:t"><t:v>{text}</t:v></rdf:Description></rdf:RDF></x:xmpmeta>')
    return root.find(f"{{{RDF}}}RDF/{{{RDF}}}Description/{{urn:t}}v")


def as_struct(text):
    """The rdf:Description a structured value's text is, read inside the envelope of a packet."""
    root = ET.fromstring(f'<x:xmpmeta xmlns:x="{META}"><rdf:RDF xmlns:rdf="{RDF}">{text}</rdf:RDF></x:xmpmeta>')
    (description,) = root.find(f"{{{RDF}}}RDF")
    assert description.tag == f"{{{RDF}}}Description"
    return description


SIMPLE = [
    ("basic.XmpBoolean", (True,), "True"),
    ("basic.XmpBoolean", ("false",), "False"),
    ("basic.XmpBoolean", (), "False"),
    ("basic.XmpInteger", (2 ** 40,), "1099511627776"),
    ("basic.XmpInteger", ("-42",), "-42"),
    ("basic.XmpReal", (1.5,), "1.5"),
    ("basic.XmpReal", ("0.1",), "0.1"),
    ("basic.XmpText", ("a <b> & \"c\"",), "a <b> & \"c\""),
    ("derived.XmpAgentName", ("tool & kit",), "tool & kit"),
    ("derived.XmpMimeType", ("image/vnd.x",), "image/vnd.x"),
    ("derived.Rational", (3, -4), "3/-4"),
    ("derived.RenditionClass", ("thumbnail", "jpeg"), "thumbnail:jpeg"),
    ("derived.RenditionClass", ("default", ""), "default"),
    ("derived.XmpGuid", (GUID,), str(GUID)),
    ("derived.XmpGuid", ("uuid:" + str(GUID).upper(),), "uuid:" + str(GUID)),
]


@pytest.mark.parametrize("cls, args, text", SIMPLE, ids=[f"{c}{a!r}" for c, a, _ in SIMPLE])
def test_simple_values_give_their_text(types, cls, args, text):
    module, name = cls.split(".")
    value = getattr(getattr(types, module), name)(*args)
    assert as_content(value.get_xmp_representation()).text == text
    # The interface answers what the class answers.
    assert types.IXmpType._cast_to(value).value.get_xmp_representation() == value.get_xmp_representation()


def test_a_real_text_beyond_the_range_reads_as_infinity_or_zero(types):
    assert (types.basic.XmpReal("-1e99").value, types.basic.XmpReal("1e-99").value) == (float("-inf"), 0.0)


def test_a_guid_read_from_text_keeps_its_prefix_and_value(types):
    guid = types.derived.XmpGuid("uuid:" + str(GUID))
    assert (guid.prefix, guid.value) == ("uuid:", GUID)


@pytest.mark.parametrize("given, text, back", [
    (datetime.datetime(2024, 5, 6, 7, 8, 9, 123456), "2024-05-06T07:08:09.12", datetime.datetime(2024, 5, 6, 7, 8, 9, 120000)),
    (datetime.datetime(2024, 2, 29, 23, 59, 59, tzinfo=datetime.timezone(datetime.timedelta(hours=-2))),
     "2024-03-01T01:59:59.00+00:00", datetime.datetime(2024, 3, 1, 1, 59, 59, tzinfo=datetime.timezone.utc)),
    (datetime.date(1, 1, 1), "0001-01-01T00:00:00.00", datetime.datetime(1, 1, 1)),
    ("2024-05-06T07:08:09.5+02:00", "2024-05-06T05:08:09.50+00:00",
     datetime.datetime(2024, 5, 6, 5, 8, 9, 500000, tzinfo=datetime.timezone.utc)),
    ("2000-12-31", "2000-12-31T00:00:00.00", datetime.datetime(2000, 12, 31)),
    ("9999-12-31T23:59Z", "9999-12-31T23:59:00.00+00:00", datetime.datetime(9999, 12, 31, 23, 59, tzinfo=datetime.timezone.utc)),
])
def test_dates_in_the_iso_8601_format(types, given, text, back):
    date = types.basic.XmpDate(given)
    assert date.get_xmp_representation() == text == as_content(text).text
    assert datetime.datetime.fromisoformat(text) == back
    assert date.format == types.basic.XmpDate.ISO_8601_FORMAT == DATE_FORMAT
    assert date.value == (given if isinstance(given, datetime.datetime) else back)


@pytest.mark.parametrize("cls, args, exception", [
    ("basic.XmpBoolean", ("maybe",), "FormatException"),
    ("basic.XmpBoolean", (None,), "ArgumentNullException"),
    ("basic.XmpInteger", ("4x",), "FormatException"),
    ("basic.XmpInteger", ("99999999999999999999",), "OverflowException"),
    ("basic.XmpReal", ("",), "FormatException"),
    ("basic.XmpDate", ("2023-02-29",), "FormatException"),
    ("basic.XmpDate", ("2024-05-06T24:00",), "FormatException"),
    ("basic.XmpDate", ("2024-05-06 07:08",), "FormatException"),
    ("basic.XmpDate", (None,), "ArgumentNullException"),
    ("derived.XmpGuid", ("uuid:1234",), "FormatException"),
])
def test_a_text_that_is_no_value_is_refused(types, cls, args, exception):
    module, name = cls.split(".")
    with pytest.raises(RuntimeError, match=exception):
        getattr(getattr(types, module), name)(*args)


def fields(description):
    return [(child.tag, child.text if len(child) == 0 else child) for child in description]


def test_structured_values_declare_their_namespace_and_fields(psd, types):
    c = types.complex
    dims = c.dimensions.Dimensions(2.5, 3)
    dims.units = "inch"
    d = as_struct(dims.get_xmp_representation())
    ns = dims.namespace_uri
    assert dims.prefix == "stDim" and ns == psd.xmp.Namespaces.XMP_TYPE_DIMENSIONS
    assert fields(d) == [(f"{{{ns}}}w", "2.5"), (f"{{{ns}}}h", "3"), (f"{{{ns}}}unit", "inch")]

    rgb = c.colorant.ColorantRgb(10, 20, 255)
    rgb.swatch_name = "Sky & sea"
    g = rgb.namespace_uri
    assert fields(as_struct(rgb.get_xmp_representation())) == [
        (f"{{{g}}}swatchName", "Sky & sea"), (f"{{{g}}}mode", "RGB"), (f"{{{g}}}type", "PROCESS"),
        (f"{{{g}}}red", "10"), (f"{{{g}}}green", "20"), (f"{{{g}}}blue", "255")]
    lab = c.colorant.ColorantLab(-5, 7, 50.5)
    lab.color_type = c.colorant.ColorType.SPOT
    assert [t for _, t in fields(as_struct(lab.get_xmp_representation()))] == ["LAB", "SPOT", "50.5", "-5", "7"]
    assert [t for _, t in fields(as_struct(c.colorant.ColorantCmyk(1, 0.25, 0.5, 0.75).get_xmp_representation()))] == [
        "CMYK", "PROCESS", "0.25", "0.5", "0.75", "1"]


def test_nested_and_sequence_fields(psd, types):
    c = types.complex
    font = c.font.Font("Sans")
    font.child_font_files = ["a.ttf", "b<c>.ttf"]
    font.is_composite = True
    f = as_struct(font.get_xmp_representation())
    ns = font.namespace_uri
    assert [child.tag for child in f] == [f"{{{ns}}}fontFamily", f"{{{ns}}}composite", f"{{{ns}}}childFontFiles"]
    assert [li.text for li in f.find(f"{{{ns}}}childFontFiles/{{{RDF}}}Seq")] == ["a.ttf", "b<c>.ttf"]

    event = c.resourceevent.ResourceEvent()
    event.action, event.instance_id = "saved", GUID
    event.action_date = datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
    version = c.version.Version()
    version.version_event, version.version_text = event, "2"
    v = as_struct(version.get_xmp_representation())
    vs, es = version.namespace_uri, event.namespace_uri
    (nested,) = v.find(f"{{{vs}}}event")
    assert fields(nested) == [(f"{{{es}}}action", "saved"), (f"{{{es}}}instanceID", str(GUID)),
                              (f"{{{es}}}when", "2024-01-02T03:04:05.00+00:00")]
    assert v.find(f"{{{vs}}}version").text == "2"

    ref = c.resourceref.ResourceRef()
    ref.alternate_paths, ref.file_path_uri = ["/a", "/b"], "file:///x"
    r = as_struct(ref.get_xmp_representation())
    rs = ref.namespace_uri
    assert [li.text for li in r.find(f"{{{rs}}}alternatePaths/{{{RDF}}}Seq")] == ["/a", "/b"]
    assert r.find(f"{{{rs}}}filePath").text == "file:///x"

    thumb = c.thumbnail.Thumbnail(16, 8)
    assert [t for _, t in fields(as_struct(thumb.get_xmp_representation()))] == ["16", "8"]
    bare = c.ComplexTypeBase("my", "urn:my")
    assert as_struct(bare.get_xmp_representation()).attrib == {}  # the namespace declaration is no attribute
    assert bare.get_xmp_representation() == '<rdf:Description xmlns:my="urn:my"/>'


def test_schema_values_give_their_text(psd):
    from brimle.psd.xmp.schemas.photoshop import Layer
    from brimle.psd.xmp.schemas.xmpdm import ProjectLink, ProjectType, Time, TimeFormat, Timecode
    from brimle.psd.xmp.types.derived import Rational
    layer = Layer("Title", "Hello <world>")
    assert (layer.name, layer.text) == ("Title", "Hello <world>")
    ps = psd.xmp.Namespaces.PHOTOSHOP
    assert fields(as_struct(layer.get_xmp_representation())) == [(f"{{{ps}}}LayerName", "Title"),
                                                                  (f"{{{ps}}}LayerText", "Hello <world>")]
    dm = psd.xmp.Namespaces.XMP_DM
    link = ProjectLink()
    link.path, link.type = "/p.prj", ProjectType.AUDIO
    assert fields(as_struct(link.get_xmp_representation())) == [(f"{{{dm}}}path", "/p.prj"), (f"{{{dm}}}type", "audio")]
    assert fields(as_struct(Time(Rational(1, 25), 10).get_xmp_representation())) == [
        (f"{{{dm}}}scale", "1/25"), (f"{{{dm}}}value", "10")]
    assert fields(as_struct(Timecode(TimeFormat.timecode24, "00:00:01:00").get_xmp_representation())) == [
        (f"{{{dm}}}timeFormat", "Timecode24"), (f"{{{dm}}}timeValue", "00:00:01:00")]


def test_a_packet_of_values_is_well_formed(psd, types):
    from brimle.psd.xmp.schemas.photoshop import Layer, PhotoshopPackage
    xmp = psd.xmp
    package = PhotoshopPackage()
    package.set_xmp_type_value("photoshop:Layer", Layer("a & b", "t"))
    package.set_xmp_type_value("photoshop:Created", types.basic.XmpDate(datetime.datetime(2020, 1, 2)))
    package.set_xmp_type_value("photoshop:Size", types.complex.dimensions.Dimensions(1, 2))
    package.set_xmp_type_value("photoshop:Id", types.derived.XmpGuid(GUID))
    packet = xmp.XmpPacketWrapper()
    packet.add_package(package)
    root = ET.fromstring(str(packet))
    ps = xmp.Namespaces.PHOTOSHOP
    (description,) = root.find(f"{{{RDF}}}RDF")
    values = {child.tag.split("}")[1]: child for child in description}
    assert values["Created"].text == "2020-01-02T00:00:00.00" and values["Id"].text == str(GUID)
    (layer,) = values["Layer"]
    assert layer.find(f"{{{ps}}}LayerName").text == "a & b"
    (size,) = values["Size"]
    assert [child.text for child in size] == ["1", "2"]
