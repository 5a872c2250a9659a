"""The XMP tree: its modules and marks, a packet built from Python and rendered as XMP text, packages and
their collection (iteration item types), the value types' constructor trials, the static fields, and
the refusals that leave a package unchanged."""

import datetime
import uuid

import pytest

from conftest import journal_fixture, raises, result_or_refusal, short_names

SHORT = short_names({n.rsplit(".", 1)[-1]: n for n in [
    "XmpPacketWrapper", "XmpPackage", "XmpElementBase", "XmpMeta", "Namespaces", "XmpArray",
    "schemas.dublincore.DublinCorePackage", "schemas.xmpbaseschema.XmpBasicPackage",
    "schemas.xmpmm.XmpMediaManagementPackage", "schemas.xmpdm.AudioChannelType", "types.basic.XmpBoolean",
    "types.basic.XmpInteger", "types.derived.XmpGuid"]}, "xmp")
DC = "http://purl.org/dc/elements/1.1/"


journal = journal_fixture(SHORT)


@pytest.fixture(scope="module")
def xmp(psd):
    import brimle.psd.xmp
    return brimle.psd.xmp


# ---- the module tree -----------------------------------------------------------------------------------

TREE = [
    ("xmp", True, ["schemas", "types"], ["IXmlValue", "LangAlt", "Namespaces", "XmpArray", "XmpArrayHelper",
                                         "XmpArrayType", "XmpElementBase", "XmpHeaderPi", "XmpMeta", "XmpPackage",
                                         "XmpPackageBaseCollection", "XmpPacketWrapper", "XmpRdfRoot", "XmpTrailerPi"]),
    ("xmp.schemas", True, ["dublincore", "pdf", "photoshop", "xmpbaseschema", "xmpdm", "xmpmm", "xmprm"], []),
    ("xmp.schemas.photoshop", False, [], ["ColorMode", "Layer", "PhotoshopPackage"]),
    ("xmp.schemas.xmpdm", False, [], ["AudioChannelType", "AudioSampleType", "ProjectLink", "ProjectType", "Time",
                                      "TimeFormat", "Timecode", "XmpDynamicMediaPackage"]),
    ("xmp.types", True, ["basic", "complex", "derived"], ["IXmpType", "XmpTypeBase"]),
    ("xmp.types.complex", True, ["colorant", "dimensions", "font", "resourceevent", "resourceref", "thumbnail",
                                 "version"], ["ComplexTypeBase"]),
    ("xmp.types.complex.colorant", False, [], ["ColorMode", "ColorType", "ColorantBase", "ColorantCmyk",
                                               "ColorantLab", "ColorantRgb"]),
    ("xmp.types.derived", False, [], ["Rational", "RenditionClass", "XmpAgentName", "XmpGuid", "XmpLocale",
                                      "XmpMimeType"]),
]


@pytest.mark.parametrize("path, package, children, types", TREE, ids=[row[0] for row in TREE])
def test_module_tree(psd, path, package, children, types):
    module = psd
    for part in path.split("."):
        module = getattr(module, part)
    full = "brimle.psd." + path
    assert module.__name__ == full
    assert module.__package__ == (full if package else full.rsplit(".", 1)[0])
    assert (module.__path__ == []) if package else not hasattr(module, "__path__")
    own = [k for k in vars(module) if not k.startswith("__")]
    # Children first, then the enumerations, then the classes in registration order.
    assert own[:len(children)] == children
    assert sorted(own[len(children):]) == sorted(types)
    assert not any(callable(v) and not isinstance(v, type) for v in vars(module).values()
                   if v is not getattr(module, "__loader__", None))


def test_marks_and_names(psd, xmp):
    from brimle.psd.xmp.schemas.photoshop import ColorMode as PsMode
    from brimle.psd.xmp.types.complex.colorant import ColorMode as ColorantMode
    from brimle.psd.xmp.types import IXmpType
    from brimle.psd.xmp.types.derived import XmpLocale
    iterable = psd._kovrin._interop._IterableWrapper
    assert vars(xmp.XmpPackage)["_additional_interfaces"] == {xmp.IXmlValue, iterable}
    assert vars(xmp.XmpPackage)["_implicit_interfaces"] == {xmp.IXmlValue, iterable}
    assert vars(xmp.XmpMeta)["_implicit_interfaces"] == {xmp.IXmlValue}
    for t in (xmp.XmpPacketWrapper, xmp.XmpElementBase, xmp.Namespaces):
        assert "_additional_interfaces" not in vars(t) and vars(t)["_brimle_clr_host"] is None
    assert PsMode is not ColorantMode and PsMode.LAB_COLOR == 9 and ColorantMode(2) is ColorantMode.RGB
    assert XmpLocale.__mro__[1:3] == (psd.xmp.types.basic.XmpText, psd.xmp.types.XmpTypeBase)
    assert IXmpType not in XmpLocale.__mro__ and vars(XmpLocale)["_implicit_interfaces"] == {IXmpType}
    for t in (xmp.XmpPackage, xmp.XmpElementBase, xmp.Namespaces, IXmpType, psd.xmp.types.XmpTypeBase):
        raises(TypeError, "type has no available constructor", t)


# ---- the packet ----------------------------------------------------------------------------------------

def test_packet_renders_its_packages(xmp):
    from brimle.psd.xmp.schemas.dublincore import DublinCorePackage
    from brimle.psd.xmp.schemas.pdf import PdfPackage
    from brimle.psd.xmp.types.basic import XmpText
    packet = xmp.XmpPacketWrapper()
    dc = DublinCorePackage()
    dc.set_title("Sea & <sky>")
    dc.set_author(["Ann", "Bo"])
    alt = xmp.LangAlt("default")
    alt.add_language("fr", "défaut")
    dc.set_description(alt)
    dc.set_xmp_type_value("dc:source", XmpText("scan"))
    pdf = PdfPackage()
    pdf.set_producer("brimle")
    packet.add_package(dc)
    packet.add_package(pdf)
    packet.meta.add_attribute("xmlns:extra", "urn:x")
    text = str(packet)
    assert text.startswith("<?xpacket begin=") and text.endswith('<?xpacket end="w"?>')
    assert 'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"' in text and 'xmlns:extra="urn:x"' in text
    assert f'xmlns:dc="{DC}"' in text and f'xmlns:pdf="{xmp.Namespaces.PDF}"' in text
    for part in ("<dc:title>Sea &amp; &lt;sky&gt;</dc:title>",
                 "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bo</rdf:li></rdf:Seq></dc:creator>",
                 '<rdf:li xml:lang="fr">défaut</rdf:li>', "<dc:source>scan</dc:source>",
                 "<pdf:Producer>brimle</pdf:Producer>"):
        assert part in text
    assert packet.packages_count == 2 and packet.contains_package(DC)
    packet.remove_package(pdf)
    assert packet.packages_count == 1 and "pdf:" not in str(packet)


def test_packet_results_are_declared_types(xmp, journal):
    from brimle.psd.xmp.schemas.dublincore import DublinCorePackage
    header, trailer, meta = xmp.XmpHeaderPi("g-1"), xmp.XmpTrailerPi(False), xmp.XmpMeta("kit")
    packet = xmp.XmpPacketWrapper(header=header, trailer=trailer, xmp_meta=meta)
    packet.add_package(DublinCorePackage())
    assert type(packet.get_package(DC)) is xmp.XmpPackage and packet.get_package("urn:none") is None
    assert [type(p) for p in packet.packages] == [xmp.XmpPackage]
    assert packet.header_pi.guid == "g-1" and packet.trailer_pi.is_writable is False
    assert packet.meta.adobe_xmp_toolkit == "kit" and packet.header_pi is not packet.header_pi
    assert 'id="g-1"' in str(packet) and str(packet).endswith('<?xpacket end="r"?>')
    raises(TypeError, None, xmp.XmpPacketWrapper, header, trailer)
    journal.clear()
    raises(TypeError, "can't build XmpPackage value from 'brimle.psd.xmp.XmpMeta'", packet.add_package, meta)
    # Another wrapper is asked of the package binding's assignability test, then refused.
    assert [(t, m) for t, m, _ in journal()] == [("XmpPackage", "btp_IsAssignable")]


def test_meta_equals_tries_both_overloads(xmp, journal):
    meta = xmp.XmpMeta()
    error = raises(TypeError, None, meta.equals, 5)
    assert error.args[0] == ["can't build XmpMeta value from 'int'", "can't build XmpElementBase value from 'int'"]
    journal.clear()
    assert result_or_refusal(meta.equals, meta) in (True, False, "XmpMeta.Equals")
    assert result_or_refusal(meta.equals, other=xmp.XmpRdfRoot()) in (True, False, "XmpElementBase.Equals")
    assert [(t, m) for t, m, _ in journal() if m == "call_000_Equals"] == [("XmpMeta", "call_000_Equals"),
                                                                          ("XmpElementBase", "call_000_Equals")]


# ---- packages and the collection -----------------------------------------------------------------------

def test_package_iteration_item_types(psd, xmp):
    from brimle.psd.xmp.schemas.dublincore import DublinCorePackage
    from brimle.psd.xmp.schemas.xmprm import XmpRightsManagementPackage
    dc, rm = DublinCorePackage(), XmpRightsManagementPackage()
    dc.add_value("rights", "all")
    dc.set_subject(("sea", "sky"))
    assert list(dc) == ["dc:rights", "dc:subject"]  # the interop enumerator: the package's keys
    assert type(iter(dc)).__name__ == "_IterWrapper"
    collection = xmp.XmpPackageBaseCollection()
    assert list(collection) == []
    collection.add(dc)
    collection.add(rm)
    items = list(collection)
    assert [type(p) for p in items] == [xmp.XmpPackage, xmp.XmpPackage]  # the declared element type
    assert type(iter(collection)) is psd._kovrin._generic._IterWrapper_25FFBED7
    assert collection.count == 2 and type(collection.get_package(DC)) is xmp.XmpPackage
    assert DublinCorePackage._cast_to(items[0]).value.namespace_uri == DC
    assert collection.remove(rm) is None and collection.count == 1


def test_package_values(xmp):
    from brimle.psd.xmp.schemas.xmpbaseschema import XmpBasicPackage
    pkg = XmpBasicPackage()
    pkg.add_value("Nickname", "n")
    pkg.set_value("xmp:Tags", xmp.XmpArray(xmp.XmpArrayType.UNORDERED, ["a", "b"]))
    assert pkg.contains_key("xmp:Nickname") and pkg.contains_key("Tags")
    assert "<xmp:Tags><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></xmp:Tags>" in pkg.get_xml_value()
    assert pkg.remove("Nickname") is True and pkg.remove("Nickname") is False
    assert pkg.prefix == "xmp" and pkg.namespace_uri == xmp.Namespaces.XMP_BASIC
    pkg.clear()
    assert list(pkg) == []


BAD_INPUT = [
    ("set_value", ("k", "text"), TypeError, "can't build IXmlValue value from 'str'"),
    ("set_value", ("k", 5), TypeError, "can't build IXmlValue value from 'int'"),
    ("set_xmp_type_value", ("k", "text"), TypeError, "can't build XmpTypeBase value from 'str'"),
    ("add_value", (5, "v"), TypeError, "can't build String from 'int'"),
    ("set_rating", (True,), TypeError, "integer argument expected, got 'bool'"),
    ("set_rating", (2 ** 31,), OverflowError, "value '2147483648' is out of the INT32 range"),
    ("set_identifier", (5,), TypeError, "can't build Array value from 'int'"),
]


@pytest.mark.parametrize("method, args, exc, message", BAD_INPUT, ids=[f"{r[0]}-{r[1][-1]!r}" for r in BAD_INPUT])
def test_bad_input_changes_nothing(xmp, journal, method, args, exc, message):
    from brimle.psd.xmp.schemas.xmpbaseschema import XmpBasicPackage
    pkg = XmpBasicPackage()
    pkg.add_value("kept", "1")
    before = pkg.get_xml_value()
    journal.clear()
    raises(exc, message, getattr(pkg, method), *args)
    assert journal() == [] and pkg.get_xml_value() == before


def test_two_way_setters(journal):
    from brimle.psd.xmp.schemas.xmpbaseschema import XmpBasicPackage
    from brimle.psd.xmp.schemas.xmpmm import XmpMediaManagementPackage
    basic, mm = XmpBasicPackage(), XmpMediaManagementPackage()
    journal.clear()
    for call, args, kwargs in ((basic.set_created_date, (datetime.date(2020, 1, 2),), {}),
                               (basic.set_created_date, ("2020-01-02",), {}),
                               (basic.set_modify_date, (), {"modified_date": None}),
                               (mm.set_document_id, (uuid.UUID(int=1),), {}), (mm.set_document_id, ("uuid:1",), {})):
        result_or_refusal(call, *args, **kwargs)
    assert [m for _, m, _ in journal()] == ["call_000_SetCreatedDate", "call_001_SetCreatedDate",
                                            "call_001_SetModifyDate", "call_000_SetDocumentId",
                                            "call_001_SetDocumentId"]
    error = raises(TypeError, None, basic.set_created_date, 5)
    assert error.args[0] == ["can't build DateTime from 'int'", "can't build String from 'int'"]
    error = raises(TypeError, None, mm.set_document_id, 1)
    assert error.args[0] == ["can't build Guid from 'int'", "can't build String from 'int'"]


def test_string_arrays(xmp):
    # A bare str is no array (the array conversion refuses it rather than split it into characters).
    error = raises(TypeError, None, xmp.XmpArray, xmp.XmpArrayType.ORDERED, "abc")
    assert error.args[0][0] == "can't build Array value from 'str'"
    assert xmp.XmpArray(xmp.XmpArrayType.ORDERED, ("a", "b")).get_xml_value() == \
        "<rdf:Seq><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Seq>"
    assert list(xmp.XmpArray(type=xmp.XmpArrayType.ALTERNATIVE, items=["x", None]).values) == ["x", ""]
    assert list(xmp.XmpArray(xmp.XmpArrayType.ORDERED).values) == []
    error = raises(TypeError, None, xmp.XmpArray, 1)
    assert error.args[0] == ["can't build XmpArrayType value from 'int'"] * 2
    assert xmp.XmpArrayHelper.get_rdf_code(xmp.XmpArrayType.ALTERNATIVE) == "rdf:Alt"
    raises(TypeError, "can't build XmpArrayType value from 'int'", xmp.XmpArrayHelper.get_rdf_code, 2)


# ---- value types and static fields ---------------------------------------------------------------------

CTOR_TRIALS = [
    ("basic.XmpBoolean", (True,), "ctor_000_XmpBoolean"),
    ("basic.XmpBoolean", (), "ctor_001_XmpBoolean"),
    ("basic.XmpBoolean", ("true",), "ctor_002_XmpBoolean"),
    ("basic.XmpInteger", (2 ** 31,), "ctor_000_XmpInteger"),
    ("basic.XmpInteger", ("42",), "ctor_002_XmpInteger"),
    ("derived.XmpGuid", ("uuid:" + "0" * 32,), "ctor_000_XmpGuid"),
    ("derived.XmpGuid", (uuid.UUID(int=7),), "ctor_001_XmpGuid"),
]


@pytest.mark.parametrize("cls, args, member", CTOR_TRIALS, ids=[f"{r[0]}{r[1]!r}" for r in CTOR_TRIALS])
def test_value_constructor_trials(psd, journal, cls, args, member):
    module, name = cls.split(".")
    journal.clear()
    getattr(getattr(psd.xmp.types, module), name)(*args)
    assert [m for _, m, _ in journal()] == [member]


def test_value_constructor_errors(psd):
    from brimle.psd.xmp.types.basic import XmpBoolean, XmpInteger
    from brimle.psd.xmp.types.derived import XmpGuid
    texts = raises(TypeError, None, XmpBoolean, 1).args[0]
    assert texts[0] == "can't build bool from 'int'" and texts[2] == "can't build String from 'int'"
    assert len(texts) == 3
    assert raises(TypeError, None, XmpInteger, True).args[0] == ["integer argument expected, got 'bool'"] * 2 + [
        "can't build String from 'bool'"]
    assert raises(TypeError, None, XmpGuid, 5).args[0] == ["can't build String from 'int'", "can't build Guid from 'int'"]
    guid = XmpGuid(uuid.UUID(int=7))
    guid.value = uuid.UUID("12345678-1234-5678-1234-567812345678")
    assert guid.value == uuid.UUID("12345678-1234-5678-1234-567812345678")
    raises(TypeError, "can't build Guid from 'NoneType'", setattr, guid, "value", None)


def test_static_fields_give_new_wrappers(psd, journal):
    from brimle.psd.xmp.schemas.xmpdm import AudioChannelType
    from brimle.psd.xmp.schemas.xmpbaseschema import XmpBasicPackage
    from brimle.psd.xmp.types.derived import RenditionClass
    journal.clear()
    a, b = AudioChannelType.mono, AudioChannelType.mono
    assert type(a) is AudioChannelType and a is not b
    assert [m for _, m, _ in journal()] == ["getsa_Mono", "getsa_Mono"]
    assert not hasattr(AudioChannelType, "MONO")
    assert (XmpBasicPackage.RATING_MIN, XmpBasicPackage.RATING_MAX, XmpBasicPackage().RATING_REJECTED) == (0, 5, -1)
    assert RenditionClass.defined_values is None
    with pytest.raises(TypeError):
        XmpBasicPackage.RATING_MAX = 1
    assert psd.xmp.Namespaces.DUBLIN_CORE == DC


SPELLED = [("schemas.xmpdm.XmpDynamicMediaPackage", "set_alblum", {"album": "A"}),
           ("schemas.xmpbaseschema.XmpBasicPackage", "set_identifier", {"idenfifier": ["id"]}),
           ("schemas.xmpbaseschema.XmpBasicPackage", "set_rating", {"choise": 3}),
           ("schemas.photoshop.PhotoshopPackage", "set_document_ancestors", {"ancestors": ()}),
           ("schemas.xmpdm.XmpDynamicMediaPackage", "set_log_comment", {"comment": None})]


@pytest.mark.parametrize("path, method, kwargs", SPELLED, ids=[r[1] for r in SPELLED])
def test_names_as_spelled(psd, probe, path, method, kwargs):
    module, name = path.rsplit(".", 1)
    cls = getattr(getattr(psd.xmp, module.split(".")[0]), module.split(".")[1]).__dict__[name]
    package = cls()
    probe.clear_journal()
    result_or_refusal(getattr(package, method), **kwargs)
    # The package's own calls: a wrapper of an earlier test released meanwhile may journal its own.
    own = [m for c, m, _ in probe.journal() if c.rsplit("WrpCs_", 1)[-1][:8] == name[:8]]
    assert own == ["call_000_" + "".join(w.title() for w in method.split("_"))]
    assert not hasattr(cls, "set_album")
    from brimle.psd.xmp.types.complex.resourceevent import ResourceEvent
    event = ResourceEvent()
    event.sofware_agent_name = "tool"
    assert event.sofware_agent_name == "tool" and not hasattr(event, "software_agent_name")


def test_enumeration_class_outlives_its_attribute(xmp):
    """The conversions keep the class they built: deleting the module attribute does not strand them."""
    import gc
    cls = xmp.XmpArrayType
    try:
        del xmp.XmpArrayType
        gc.collect()
        assert xmp.XmpArrayHelper.get_rdf_code(cls.ORDERED) == "rdf:Seq"
        raises(TypeError, "can't build XmpArrayType value from 'int'", xmp.XmpArrayHelper.get_rdf_code, 1)
    finally:
        xmp.XmpArrayType = cls
