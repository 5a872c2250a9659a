"""The layer resources module: its tree, attributes, registrations and marks; the resource classes'
constructor trial orders and refusal lists, their save and byte forms through the stand-in, the static key
fields, the bindings that serve inherited members, and the enumerations at their widths."""

import enum
import io
import uuid

import pytest

from conftest import injected_status, journal_fixture, raises, short_names, sibling_object, wrapped, wrapper

LR = "brimle.psd.fileformats.psd.layers.layerresources"
LAYER_RESOURCE = wrapper("fileformats.psd.layers.LayerResource")
SHORT = short_names({
    "Clbl": "ClblResource", "Infx": "InfxResource", "Knko": "KnkoResource", "Lspf": "LspfResource",
    "Fxrp": "FxrpResource", "Lyid": "LyidResource", "Lnsr": "LnsrResource", "Lclr": "LclrResource",
    "SoLd": "SoLdResource", "SmartObject": "SmartObjectResource", "Placed": "PlacedResource",
    "IPlaced": "IPlacedLayerResource", "Creator": "SmartResourceCreator", "Brit": "BritResource",
    "Levl": "LevlResource", "ClassID": "ClassID", "Iopa": "IopaResource", "ISmartObject": "ISmartObjectLayerResource",
    "Grdm": "GrdmResource",
}, "fileformats.psd.layers.layerresources")
SHORT[LAYER_RESOURCE] = "LayerResource"


@pytest.fixture(scope="module")
def lr(psd):
    return psd.fileformats.psd.layers.layerresources


journal = journal_fixture(SHORT)


def container(psd, data=b""):
    return psd.StreamContainer(io.BytesIO(data))


# ---- the module ---------------------------------------------------------------------------------------

ENUMS = ["LayerLockType", "LayerSectionSubtype", "LayerSectionType", "LinkDataSourceType", "LnsrResourceType",
         "PlacedLayerType", "SheetColorHighlightEnum"]


def test_module_attributes_in_order(lr):
    names = [k for k in vars(lr) if not k.startswith("__")]
    assert names[:2] == ["strokeresources", "typetoolinfostructures"]
    assert names[2:9] == ENUMS
    types = names[9:]
    assert len(types) == 93 and types == sorted(types, key=lambda n: n.encode("utf-16-be"))
    assert types[0] == "AbddResource" and types[-1] == "VsmsResource"
    assert list(vars(lr))[-1] == "__path__"
    assert lr.__package__ == LR and lr.__path__ == []
    assert "IVectorPathData" not in names


@pytest.mark.parametrize("child, names", [
    ("strokeresources", ["LineCapType", "LineJoinType", "IStrokeSettings", "StrokeSettings", "VscgResource",
                         "VstkResource"]),
    ("typetoolinfostructures", ["UnitTypes", "AliasStructure", "BooleanStructure", "ClassStructure",
                                "DescriptorStructure", "DoubleStructure", "EnumeratedDescriptorStructure",
                                "EnumeratedReferenceStructure", "IntegerStructure", "ListStructure",
                                "NameStructure", "ObjectArrayStructure", "OffsetStructure", "PathStructure",
                                "PropertyStructure", "RawDataStructure", "ReferenceStructure", "StringStructure",
                                "UnitArrayStructure", "UnitStructure", "UnknownStructure"]),
])
def test_children(lr, child, names):
    module = getattr(lr, child)
    assert module.__name__ == f"{LR}.{child}" and module.__package__ == LR
    assert not hasattr(module, "__path__")
    assert [k for k in vars(module) if not k.startswith("__")] == names
    import importlib
    assert importlib.import_module(f"{LR}.{child}") is module


@pytest.mark.parametrize("name", ["LyidResource", "VectorPath", "CurvesManager", "IPlacedLayerResource",
                                  "OSTypeStructure"])
def test_type_map_keys_share_the_prefix(lr, probe, name):
    assert type(wrapped(probe, "Brimle.PSD.FileFormats.Psd.Layers.LayerResources." + name)) is getattr(lr, name)


def test_marks(lr, psd):
    vectorpaths = psd.fileformats.core.vectorpaths
    for name in [k for k in vars(lr) if k[0].isupper() and k not in ENUMS]:
        t = getattr(lr, name)
        assert t.__dict__["_brimle_clr_host"] is None and t.__dict__["_brimle_clr_castable_obj"] is None, name
    both = {lr.IPlacedLayerResource, lr.ISmartObjectLayerResource}
    for name in ["SoLdResource", "SoLeResource", "SmartObjectResource"]:
        t = getattr(lr, name).__dict__
        assert t["_additional_interfaces"] == both and t["_implicit_interfaces"] == both
    assert lr.ISmartObjectLayerResource.__dict__["_additional_interfaces"] == {lr.IPlacedLayerResource}
    assert lr.PlLdResource.__dict__["_implicit_interfaces"] == {lr.IPlacedLayerResource}
    assert lr.VmskResource.__dict__["_additional_interfaces"] == {vectorpaths.IVectorPathData}
    assert lr.PathShape.__dict__["_implicit_interfaces"] == {lr.IPathShape}
    for t in (lr.IPlacedLayerResource, lr.LyidResource):
        assert "_additional_interfaces" not in t.__dict__ and "_implicit_interfaces" not in t.__dict__


@pytest.mark.parametrize("name, fields", [
    ("FXidResource", ["F_EID_TYPE_TOOL_KEY", "F_XID_TYPE_TOOL_KEY"]),
    ("PattResource", ["TYPE_TOOL_KEY", "TYPE_TOOL_KEY2", "TYPE_TOOL_KEY3"]),
    ("ShmdResource", ["TYPE_TOOL_KEY", "SUB_RESOURCE_HEADER_LENGTH"]),
    ("OSTypeStructuresRegistry", ["registered_descriptors"]),
    ("AnimatedDataSectionStructure", ["STRUCTURE_KEY"]),
    ("AdjustmentLayerResource", []),
    ("LyidResource", ["TYPE_TOOL_KEY"]),
])
def test_static_fields_in_the_own_dictionary(lr, name, fields):
    own = [k for k, v in vars(getattr(lr, name)).items() if type(v).__name__ == "_FieldDescrType"]
    assert own == fields


# ---- constructors: trial orders and refusal lists -----------------------------------------------------

NOARGS = "function takes at most 0 arguments (1 given)"


@pytest.mark.parametrize("cls, args, kwargs, member", [
    ("ClblResource", (), {}, "ctor_000_ClblResource"),
    ("ClblResource", (True,), {}, "ctor_001_ClblResource"),
    ("ClblResource", (b"8BIMClbl\0\0\0\4\1\0\0\0",), {}, "ctor_002_ClblResource"),
    ("InfxResource", (), {}, "ctor_001_InfxResource"),
    ("InfxResource", (False,), {}, "ctor_000_InfxResource"),
    ("KnkoResource", (), {"knockout": True}, "ctor_000_KnkoResource"),
    ("LspfResource", (), {}, "ctor_002_LspfResource"),
    ("LspfResource", (True, False, True), {}, "ctor_001_LspfResource"),
    ("LspfResource", (b"8BIMLspf\0\0\0\0",), {}, "ctor_000_LspfResource"),
    ("FxrpResource", (), {}, "ctor_001_FxrpResource"),
    ("FxrpResource", (1.5, 2), {}, "ctor_000_FxrpResource"),
    ("FxrpResource", (), {"data": bytearray(b"8BIMFxrp\0\0\0\0")}, "ctor_002_FxrpResource"),
    ("LyidResource", (7,), {}, "ctor_000_LyidResource"),
    ("LyidResource", (), {"bytes": memoryview(b"8BIMLyid\0\0\0\4\0\0\0\1")}, "ctor_001_LyidResource"),
    ("LevlResource", (), {}, "ctor_001_LevlResource"),
    ("SoLdResource", (), {}, "ctor_001_SoLdResource"),
    ("SoLdResource", (uuid.UUID(int=1), True, False), {}, "ctor_000_SoLdResource"),
    ("SmartResourceCreator", (None,), {}, "ctor_002_SmartResourceCreator"),
    ("SmartResourceCreator", (True, True), {}, "ctor_001_SmartResourceCreator"),
])
def test_constructor_trial_orders(lr, journal, cls, args, kwargs, member):
    made = getattr(lr, cls)(*args, **kwargs)
    assert type(made) is getattr(lr, cls)
    assert [m for _, m, _ in journal() if m.startswith("ctor_")] == [member]


@pytest.mark.parametrize("cls, args, texts", [
    ("ClblResource", (3,), [NOARGS, "can't build bool from 'int'", "can't build byte[] from 'int'"]),
    ("InfxResource", (3,), ["can't build bool from 'int'", NOARGS, "can't build byte[] from 'int'"]),
    ("LspfResource", (True,), ["can't build byte[] from 'bool'",
                               "function missing required argument 'is_composite_protected' (pos 2)", NOARGS]),
    ("LspfResource", (1, 0, 1), ["function takes at most 1 argument (3 given)", "can't build bool from 'int'",
                                 "function takes at most 0 arguments (3 given)"]),
    ("FxrpResource", ("s",), ["numeric argument expected, got 'str'", NOARGS, "can't build byte[] from 'str'"]),
    ("LnsrResource", (3,), ["can't build LnsrResourceType value from 'int'", "can't build byte[] from 'int'"]),
    ("LclrResource", (3,), [NOARGS, "can't build SheetColorHighlightEnum value from 'int'",
                            "can't build byte[] from 'int'"]),
])
def test_refusal_lists(lr, journal, cls, args, texts):
    with pytest.raises(TypeError) as info:
        getattr(lr, cls)(*args)
    assert info.value.args == (texts,)
    assert not [m for _, m, _ in journal() if m.startswith("ctor_")]


def test_single_overload_constructors_raise_the_parser_error(lr, journal):
    raises(TypeError, NOARGS, lr.LyvrResource, 1)
    raises(TypeError, "function missing required argument 'data' (pos 1)", lr.CmlsResource)
    assert journal() == []


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((), {}, TypeError, "function missing required argument 'psd_version' (pos 1)"),
    (("2",), {}, TypeError, "integer argument expected, got 'str'"),
    ((None,), {}, TypeError, "integer argument expected, got 'NoneType'"),
    ((2 ** 31,), {}, OverflowError, "value '2147483648' is out of the INT32 range"),
    ((1, 2), {}, TypeError, "function takes at most 1 argument (2 given)"),
    ((), {"version": 1}, TypeError, "function missing required argument 'psd_version' (pos 1)"),
])
def test_the_gradient_map_resource_is_made_for_a_psd_version_only(lr, journal, args, kwargs, error, text):
    with pytest.raises(error) as info:
        lr.GrdmResource(*args, **kwargs)
    assert str(info.value) == text
    assert journal() == []


@pytest.mark.parametrize("args, kwargs", [((2,), {}), ((), {"psd_version": 2})])
def test_the_gradient_map_resource_keeps_its_psd_version(lr, journal, args, kwargs):
    made = lr.GrdmResource(*args, **kwargs)
    assert [(t, m, a) for t, m, a in journal() if m.startswith("ctor_")] == [("Grdm", "ctor_000_GrdmResource", "2")]
    assert made.psd_version == 2 and made.key == lr.GrdmResource.TYPE_TOOL_KEY


def test_abstract_classes_have_no_constructor(lr):
    for name in ["PlacedResource", "SmartObjectResource", "LinkResource", "BooleanResource", "BaseFxResource",
                 "IPlacedLayerResource", "OSTypeStructure", "AdjustmentLayerResource"]:
        raises(TypeError, "type has no available constructor", getattr(lr, name))


# ---- the byte form: save, read back, refusals -----------------------------------------------------------

def block(key, payload, signature=b"8BIM"):
    return signature + key + len(payload).to_bytes(4, "big") + payload


@pytest.mark.parametrize("make, key, payload", [
    (lambda lr: lr.LyidResource(7), b"lyid", (7).to_bytes(4, "big")),
    (lambda lr: lr.LyidResource(-2), b"lyid", (-2).to_bytes(4, "big", signed=True)),
    (lambda lr: lr.LclrResource(lr.SheetColorHighlightEnum.GRAY), b"lclr", b"\x00\x07" + bytes(6)),
    (lambda lr: lr.KnkoResource(True), b"knko", b"\x01\x00\x00\x00"),
    (lambda lr: lr.LnsrResource(lr.LnsrResourceType.LAYR), b"lnsr", b"layr"),
    (lambda lr: lr.MlstResource(), b"mlst", b""),
])
def test_save_writes_the_tagged_block(psd, lr, make, key, payload):
    resource = make(lr)
    sc = container(psd)
    resource.save(sc, 1)
    assert bytes(sc.to_bytes()) == block(key, payload)
    assert resource.length == len(payload) and resource.key == int.from_bytes(key, "big")
    assert type(resource).TYPE_TOOL_KEY == int.from_bytes(key, "big")


def test_psb_signature_and_bad_versions(psd, lr):
    sc = container(psd)
    lr.LyvrResource().save(stream_container=sc, psd_version=2)
    assert bytes(sc.to_bytes())[:8] == b"8B64lyvr"
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        lr.LyvrResource().save(sc, 3)
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        lr.LyvrResource().save(None, 1)


BUFFER_KINDS = [bytes, bytearray, memoryview, lambda b: memoryview(bytearray(b)).cast("B")]


@pytest.mark.parametrize("kind", BUFFER_KINDS)
def test_read_back_from_every_buffer_kind(lr, probe, kind):
    source = block(b"Lyid", (123456).to_bytes(4, "big"))
    resource = lr.LyidResource(kind(source))
    assert resource.value == 123456 and resource.length == 4
    unknown = lr.UnknownResource(0x3842494D, 0x61626364)
    unknown.data = kind(b"xyz")
    assert unknown.data == bytearray(b"xyz") and unknown.length == 3


def test_views_are_released_after_the_call(lr):
    held, short = bytearray(block(b"Lyid", bytes(4))), bytearray(block(b"Lyid", bytes(4))[:-1])
    lr.LyidResource(held)
    with pytest.raises(RuntimeError):
        lr.LyidResource(short)  # refused by the managed side after the view was taken
    lr.UnknownResource(0, 0).data = held
    held.append(0)  # a view still held would make these a BufferError
    short.append(0)


def test_strided_buffers_are_refused(lr, journal):
    strided = memoryview(block(b"Lyid", bytes(4)) * 2)[::2]
    with pytest.raises(TypeError) as info:
        lr.LyidResource(strided)
    assert info.value.args == (["integer argument expected, got 'memoryview'", "can't get internal buffer"],)
    unknown = lr.UnknownResource(0, 0)
    raises(BufferError, "can't get internal buffer", setattr, unknown, "data", strided)
    assert [m for _, m, _ in journal() if m in ("ctor_001_LyidResource", "set_Data")] == []


@pytest.mark.parametrize("data, text", [
    (block(b"Lyid", bytes(4))[:-1], "The resource's declared length (4) does not fit its 3 bytes."),
    (b"8BIMLyid\xff\xff\xff\xff", "The resource's declared length (4294967295) does not fit its 0 bytes."),
    (b"8BIM", "The resource needs 12 header bytes, got 4."),
    (block(b"Lyid", b"\x01"), "The resource's payload is too short for its value."),
    (block(b"Luni", bytes(4)), "The resource key does not belong to LyidResource."),
    (b"XXXXLyid" + bytes(8), "The resource signature is neither 8BIM nor 8B64."),
])
def test_payloads_that_do_not_fit_are_refused(lr, data, text):
    with pytest.raises(RuntimeError) as info:
        lr.LyidResource(data)
    assert text in str(info.value) and "ArgumentException" in str(info.value)


@pytest.mark.parametrize("cls, member", [("IopaResource", "ctor_001_IopaResource"),
                                         ("LspfResource", "ctor_000_LspfResource"),
                                         ("LyidResource", "ctor_001_LyidResource")])
def test_none_reaches_the_bytes_overload_as_a_null_array(lr, journal, cls, member):
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        getattr(lr, cls)(None)
    assert [(m, a) for _, m, a in journal() if m.startswith("ctor_")] == [(member, "null")]


def test_round_trip_keeps_the_value(psd, lr):
    original = lr.IopaResource()
    original.fill_opacity = 200
    sc = container(psd)
    original.save(sc, 1)
    copy = lr.IopaResource(bytes(sc.to_bytes()))
    assert copy.fill_opacity == 200 and copy.key == original.key


# ---- which binding serves a member -------------------------------------------------------------------

def test_smart_object_members_are_served_by_four_bindings(lr, psd, journal):
    so = lr.SoLdResource()
    journal.clear()
    so.TYPE_TOOL_KEY
    so.unique_id = uuid.UUID(int=5)
    so.placed_id
    so.length
    so.save(container(psd), 1)
    so.left = 1
    so.version
    so.key
    so.signature
    served = [(t, m) for t, m, _ in journal() if not m.startswith("btp_")]
    assert served == [("SoLd", "getsa_TypeToolKey"), ("SmartObject", "set_UniqueId"),
                      ("SmartObject", "get_PlacedId"), ("SmartObject", "get_Length"), ("SmartObject", "call_000_Save"),
                      ("Placed", "set_Left"), ("Placed", "get_Version"), ("LayerResource", "get_Key"),
                      ("LayerResource", "get_Signature")]
    assert so.unique_id == uuid.UUID(int=5)
    assert isinstance(so, lr.PlacedResource) and not isinstance(so, lr.IPlacedLayerResource)


def test_interface_accessors_use_the_interface_binding(lr, journal):
    view = lr.ISmartObjectLayerResource._cast_to(lr.SoLeResource()).value
    assert type(view) is lr.ISmartObjectLayerResource
    journal.clear()
    view.left = 3
    view.placed_layer_type = lr.PlacedLayerType.RASTER
    view.placed_id
    assert [(t, m, a) for t, m, a in journal() if not m.startswith("btp_")] == [
        ("IPlaced", "set_Left", "#, 3"), ("IPlaced", "set_PlacedLayerType", "#, 2"),
        ("ISmartObject", "get_PlacedId", "#, out")]
    raises(TypeError, "can't build PlacedLayerType value from 'int'", setattr, view, "placed_layer_type", 2)
    raises(TypeError, "can't build bool from 'int'", setattr, view, "is_custom", 1)
    raises(TypeError, "can't build Guid from 'str'", setattr, view, "unique_id", "x")
    raises(TypeError, "cannot convert from  'int' to '" + LR + ".ISmartObjectLayerResource'",
           lr.ISmartObjectLayerResource._reinterpret_obj, 1)


def test_factory_results_have_the_declared_types(lr):
    creator = lr.SmartResourceCreator()
    for method, declared in (("generate_placed_resource", lr.PlLdResource),
                             ("generate_smart_embedded_resource", lr.SoLdResource),
                             ("generate_smart_external_resource", lr.SoLeResource)):
        assert type(getattr(creator, method)()) is declared
    with pytest.raises(TypeError) as info:
        lr.SmartResourceCreator(True)
    assert info.value.args[0][2] == "can't build PlacedResource value from 'bool'"


# ---- enumerations ------------------------------------------------------------------------------------

def test_lock_type_is_a_flag_enumeration(lr, journal):
    lock = lr.LayerLockType
    assert issubclass(lock, enum.IntEnum)
    combined = lock(3)
    assert type(combined) is lock and int(combined) == 3
    spf = lr.LspfResource()
    spf.lock_type = combined
    assert spf.lock_type == 3 and type(spf.lock_type) is lock
    with pytest.raises(ValueError):
        lock(2 ** 32)
    raises(TypeError, "can't build LayerLockType value from 'int'", setattr, spf, "lock_type", 3)


@pytest.mark.parametrize("name, width, value, out_of_range", [
    ("SheetColorHighlightEnum", "int16", 7, 8),
    ("LnsrResourceType", "int32", 3, 5),
    ("LayerSectionSubtype", "int32", -1, -2),
])
def test_enumerations_at_their_widths(lr, name, width, value, out_of_range):
    e = getattr(lr, name)
    assert e(value).value == value
    with pytest.raises(ValueError):
        e(out_of_range)
    assert e._is_assignable(5) is False


def test_enumeration_reinterpret_that_finds_nothing_is_none(lr, probe):
    obj = sibling_object(probe, "Brimle.Kovrin.Testing.SampleObject")
    with injected_status(probe, wrapper("fileformats.psd.layers.layerresources.SheetColorHighlightEnum"),
                         "btp_ReInterpretObj", 0):
        assert lr.SheetColorHighlightEnum._reinterpret_obj(obj) is None


# ---- validity chains (bindings are made once per process: a child interpreter) --------------------------

def test_a_failed_base_binding_is_reported_chained():
    from conftest import missing_member, run_child
    r = run_child("""
        assert try_import() is None
        import brimle_standin_probe as p
        from brimle.psd.fileformats.psd.layers import layerresources as lr
        out = []
        for use in (lambda: lr.LyidResource(1), lambda: lr.SoLdResource.TYPE_TOOL_KEY,
                    lambda: lr.Lnk3Resource._type_of()):
            try:
                use()
                out.append(None)
            except TypeError as e:
                out.append([str(e), type(e.__cause__).__name__, str(e.__cause__)])
        lr.SmartResourceCreator()  # depends on its own binding only
        emit([out, lr.IPlacedLayerResource._is_assignable(5)])
    """, env={"BRIMLE_STANDIN_HIDE": LAYER_RESOURCE + "::get_Length"})
    out, assignable = r.value
    text = missing_member(LAYER_RESOURCE, "get_Length")
    assert out == [["one or more refereced type is not initialized", "TypeError", text]] * 3
    assert assignable is False


# ---- arrays of the module's element types -------------------------------------------------------------

def test_arrays_of_patterns_and_masks(lr, psd):
    data = lr.PattResourceData()
    data.name = "dots"
    patt = lr.PattResource(1, [data, None])
    patterns = patt.patterns
    assert type(patterns).__name__ == "_ArrayWrapper_8914A225" and len(patterns) == 2
    assert type(patterns[0]) is lr.PattResourceData and patterns[0].name == "dots" and patterns[1] is None
    raises(TypeError, "can't build PattResourceData value from 'int'", patterns.__setitem__, 1, 3)
    patt.patterns = None
    assert patt.patterns is None
    mask = lr.FilterEffectMaskData("id", psd.Rectangle(1, 2, 3, 4), 8, 3, [], None, psd.Rectangle(), None)
    assert mask.pixels_depth == 8 and mask.rectangle.width == 3 and mask.user_mask is None
    fx = lr.FXidResource(0x46586964, 1, [mask])
    masks = fx.filter_effect_masks
    assert type(masks).__name__ == "_ArrayWrapper_C1D35DED" and type(masks[0]) is lr.FilterEffectMaskData
    assert fx.key == 0x46586964
    with pytest.raises(TypeError) as info:
        lr.FilterEffectMaskData("id", None, 8, 3, [], None, psd.Rectangle(), None)
    assert str(info.value) == "can't build Rectangle value from 'NoneType'"
