"""The schema packages' typed setters store their values under the schema's property names, read back
from the package's XML and from the packet a save writes; value equality of packet parts, elements,
Photoshop layers and timecodes; the XML of any IXmlValue."""

import datetime
import uuid
import xml.etree.ElementTree as ET

import pytest

RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"


@pytest.fixture(scope="module")
def xmp(psd):
    import brimle.psd.xmp
    return brimle.psd.xmp


def schema(xmp, module, cls):
    return getattr(getattr(xmp.schemas, module), cls)


def elements(package):
    """{local name: element} of the properties a package's XML holds, each parsed as XML."""
    root = ET.fromstring(f'<rdf:RDF xmlns:rdf="{RDF}">{package.get_xml_value()}</rdf:RDF>')
    return {child.tag.rsplit("}", 1)[1]: child for child in root[0]}


def bag(element):
    return [li.text for li in element.iter(f"{{{RDF}}}li")]


TEXT_SETTERS = [
    ("photoshop", "PhotoshopPackage", name, prop) for name, prop in [
        ("set_authors_position", "AuthorsPosition"), ("set_caption_writer", "CaptionWriter"),
        ("set_category", "Category"), ("set_city", "City"), ("set_country", "Country"), ("set_credit", "Credit"),
        ("set_headline", "Headline"), ("set_history", "History"), ("set_icc_profile", "ICCProfile"),
        ("set_instructions", "Instructions"), ("set_source", "Source"), ("set_state", "State"),
        ("set_transmission_reference", "TransmissionReference")]
] + [
    ("xmpdm", "XmpDynamicMediaPackage", name, prop) for name, prop in [
        ("set_abs_peak_audio_file_path", "absPeakAudioFilePath"), ("set_alblum", "album"),
        ("set_alt_tape_name", "altTapeName"), ("set_artist", "artist"), ("set_camera_angle", "cameraAngle"),
        ("set_camera_label", "cameraLabel"), ("set_camera_move", "cameraMove"), ("set_client", "client"),
        ("set_comment", "comment"), ("set_composer", "composer"), ("set_director", "director"),
        ("set_director_photography", "directorPhotography"), ("set_engineer", "engineer"),
        ("set_genre", "genre"), ("set_instrument", "instrument"), ("set_key", "key"),
        ("set_log_comment", "logComment")]
] + [
    ("xmpbaseschema", "XmpBasicPackage", "set_metadata_date", "MetadataDate"),
    ("xmpbaseschema", "XmpBasicPackage", "set_modify_date", "ModifyDate"),
    ("xmpmm", "XmpMediaManagementPackage", "set_document_id", "DocumentID"),
    ("xmpmm", "XmpMediaManagementPackage", "set_instance_id", "InstanceID"),
    ("xmpmm", "XmpMediaManagementPackage", "set_original_document_id", "OriginalDocumentID"),
    ("xmprm", "XmpRightsManagementPackage", "set_certificate", "Certificate"),
    ("xmprm", "XmpRightsManagementPackage", "set_web_statement", "WebStatement"),
]


@pytest.mark.parametrize("module, cls, method, prop", TEXT_SETTERS, ids=[r[2] + "-" + r[1] for r in TEXT_SETTERS])
def test_text_setters_store_their_text(xmp, module, cls, method, prop):
    package = schema(xmp, module, cls)()
    getattr(package, method)("first")
    getattr(package, method)("Sea & <sky>")  # a second call replaces the first
    found = elements(package)
    assert list(found) == [prop] and found[prop].text == "Sea & <sky>"
    assert package.contains_key(f"{package.prefix}:{prop}")


def test_typed_setters(xmp):
    from brimle.psd.xmp.schemas.photoshop import ColorMode, PhotoshopPackage
    from brimle.psd.xmp.schemas.xmpbaseschema import XmpBasicPackage
    from brimle.psd.xmp.schemas.xmpmm import XmpMediaManagementPackage
    from brimle.psd.xmp.schemas.xmprm import XmpRightsManagementPackage
    ps = PhotoshopPackage()
    ps.set_color_mode(ColorMode.CMYK)
    ps.set_created_date(datetime.datetime(2020, 1, 2, 3, 4, 5))
    ps.set_urgency(3)
    ps.set_document_ancestors(["did:1", "did:2"])
    ps.set_supplemental_categories(("x",))
    found = elements(ps)
    assert found["ColorMode"].text == "4" and found["Urgency"].text == "3"
    assert found["DateCreated"].text == "2020-01-02T03:04:05.00"
    assert bag(found["DocumentAncestors"]) == ["did:1", "did:2"] and bag(found["SupplementalCategories"]) == ["x"]
    basic = XmpBasicPackage()
    basic.set_created_date(datetime.datetime(2021, 5, 6, 7, 8, 9))
    basic.set_metadata_date(datetime.date(2021, 5, 7))
    basic.set_modify_date(datetime.datetime(2021, 5, 8, 0, 0, 1, tzinfo=datetime.timezone.utc))
    found = elements(basic)
    assert found["CreateDate"].text == "2021-05-06T07:08:09.00"
    assert found["MetadataDate"].text.startswith("2021-05-07T00:00:00")
    assert found["ModifyDate"].text == "2021-05-08T00:00:01.00+00:00"
    mm = XmpMediaManagementPackage()
    mm.set_document_id(uuid.UUID("12345678-1234-5678-1234-567812345678"))
    mm.set_instance_id("xmp.iid:7")
    found = elements(mm)
    assert found["DocumentID"].text == "12345678-1234-5678-1234-567812345678"
    assert found["InstanceID"].text == "xmp.iid:7"
    rights = XmpRightsManagementPackage()
    rights.set_marked_as_right_management(True)
    assert elements(rights)["Marked"].text == "True"
    rights.set_marked_as_right_management(False)
    assert elements(rights)["Marked"].text == "False"


def test_dynamic_media_values(xmp):
    from brimle.psd.xmp.schemas.xmpdm import (AudioChannelType, AudioSampleType, TimeFormat, Timecode,
                                              XmpDynamicMediaPackage)
    from brimle.psd.xmp.types.derived import Rational
    dm = XmpDynamicMediaPackage()
    dm.set_alt_time_code(Timecode(TimeFormat.timecode25, "01:02:03:04"))
    dm.set_audio_channel_type(AudioChannelType.stereo)
    dm.set_audio_sample_type(AudioSampleType.sample_16_int)
    dm.set_audio_sample_rate(48000)
    dm.set_file_data_rate(Rational(3, 4))
    dm.set_good(True)
    found = elements(dm)
    code = {c.tag.rsplit("}", 1)[1]: c.text for c in found["altTimecode"].iter() if c.text}
    assert code == {"timeFormat": "Timecode25", "timeValue": "01:02:03:04"}
    assert found["audioChannelType"].text == "Stereo" and found["audioSampleRate"].text == "48000"
    assert found["audioSampleType"].text == "Sample16Int" and found["fileDataRate"].text == "3/4" and found["good"].text == "True"


def test_packet_writes_what_the_setters_stored(xmp):
    from brimle.psd.xmp.schemas.photoshop import PhotoshopPackage
    from brimle.psd.xmp.schemas.xmprm import XmpRightsManagementPackage
    packet = xmp.XmpPacketWrapper()
    ps, rights = PhotoshopPackage(), XmpRightsManagementPackage()
    ps.set_headline("Harbour")
    ps.set_city("Oslo")
    rights.set_web_statement("https://example.org/rights")
    packet.add_package(ps)
    packet.add_package(rights)
    text = str(packet)
    root = ET.fromstring(text[text.index("<x:xmpmeta"):text.rindex("<?xpacket")])
    values = {e.tag.rsplit("}", 1)[1]: e.text for e in root.iter() if e.text and not list(e)}
    assert values == {"Headline": "Harbour", "City": "Oslo", "WebStatement": "https://example.org/rights"}


def test_value_equality(xmp):
    from brimle.psd.xmp.schemas.photoshop import Layer
    from brimle.psd.xmp.schemas.xmpdm import TimeFormat, Timecode
    assert Timecode(TimeFormat.timecode24, "1").equals(Timecode(TimeFormat.timecode24, "1"))
    assert not Timecode(TimeFormat.timecode24, "1").equals(Timecode(TimeFormat.timecode25, "1"))
    assert not Timecode(TimeFormat.timecode24, "1").equals(Timecode(TimeFormat.timecode24, "2"))
    assert Layer("name", "text").equals(Layer("name", "text")) and not Layer("name", "text").equals(Layer("name", "x"))
    assert not Layer("name", "text").equals(None)
    assert xmp.XmpHeaderPi("g").equals(xmp.XmpHeaderPi("g")) and not xmp.XmpHeaderPi("g").equals(xmp.XmpHeaderPi("h"))
    assert xmp.XmpTrailerPi(True).equals(xmp.XmpTrailerPi(True))
    assert not xmp.XmpTrailerPi(True).equals(xmp.XmpTrailerPi(False))
    a, b = xmp.XmpMeta("kit"), xmp.XmpMeta("kit")
    assert a.equals(b)
    b.add_attribute("xmlns:extra", "urn:x")
    assert not a.equals(b)
    a.add_attribute("xmlns:extra", "urn:x")
    assert a.equals(b) and not a.equals(xmp.XmpMeta("other"))
    # Parts of different classes are never equal, even holding nothing.
    assert not xmp.XmpRdfRoot().equals(xmp.XmpMeta())


def test_xml_value_through_the_interface(xmp):
    from brimle.psd.xmp.schemas.photoshop import PhotoshopPackage
    ps = PhotoshopPackage()
    ps.set_city("Oslo")
    alt = xmp.LangAlt("default")
    for obj in (xmp.XmpHeaderPi("g-7"), xmp.XmpTrailerPi(False), xmp.XmpMeta("kit"), ps, alt):
        through = xmp.IXmlValue._cast_to(obj).value
        assert type(through) is xmp.IXmlValue and through.get_xml_value() == obj.get_xml_value()
    assert xmp.IXmlValue._cast_to(ps).value.get_xml_value().endswith("<photoshop:City>Oslo</photoshop:City></rdf:Description>")
