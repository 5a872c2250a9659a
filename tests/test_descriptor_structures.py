"""The class identifier, the descriptor structures and their registry, the type-tool records and resources,
the vector paths and shapes and the stroke settings: constructor overloads, the values and nested lists the
structures keep, the one-unit char property, and the enumerations at their widths."""

import enum

import pytest

from conftest import journal_fixture, raises, wrapper

CLASS_ID = wrapper("fileformats.psd.layers.layerresources.ClassID")
LINE_INFO = wrapper("fileformats.psd.layers.layerresources.TypeToolLineInfo")
SHORT = {CLASS_ID: "ClassID", LINE_INFO: "LineInfo"}


@pytest.fixture(scope="module")
def lr(psd):
    return psd.fileformats.psd.layers.layerresources


@pytest.fixture(scope="module")
def tt(lr):
    return lr.typetoolinfostructures


journal = journal_fixture(SHORT)


# ---- ClassID --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, member, text", [
    ((None,), {}, "ctor_000_ClassID", "null"),
    ((b"abcd",), {}, "ctor_000_ClassID", None),
    ((bytearray(b"abcd"),), {}, "ctor_000_ClassID", None),
    ((memoryview(b"abcd"),), {}, "ctor_000_ClassID", None),
    ((b"abcd",), {"is_zero_length": True}, "ctor_001_ClassID", None),
    ((-1,), {}, "ctor_002_ClassID", "-1"),
    ((2 ** 31 - 1,), {}, "ctor_002_ClassID", "2147483647"),
    ((2 ** 31,), {}, "ctor_003_ClassID", "2147483648"),
    ((0xFFFFFFFF,), {}, "ctor_003_ClassID", "4294967295"),
    (("abcd", False), {}, "ctor_004_ClassID", None),
    (("abcd",), {}, "ctor_005_ClassID", None),
])
def test_class_id_overloads(lr, journal, args, kwargs, member, text):
    assert type(lr.ClassID(*args, **kwargs)) is lr.ClassID
    calls = [(m, a) for _, m, a in journal() if m.startswith("ctor_")]
    assert [m for m, _ in calls] == [member]
    if text is not None:
        assert calls[0][1] == text


SIX = ["can't build byte[] from '{0}'", "can't build byte[] from '{0}'", "integer argument expected, got '{0}'",
       "integer argument expected, got '{0}'", "can't build String from '{0}'", "can't build String from '{0}'"]


@pytest.mark.parametrize("value, name", [(True, "bool"), (1.5, "float")])
def test_class_id_refuses_six_ways(lr, journal, value, name):
    with pytest.raises(TypeError) as info:
        lr.ClassID(value)
    assert info.value.args == ([t.format(name) for t in SIX],)
    assert journal() == []


def test_class_id_refusals_by_range_and_keyword(lr, journal):
    with pytest.raises(TypeError) as info:
        lr.ClassID(2 ** 32)
    assert info.value.args[0][3] == "value '4294967296' is out of the UINT32 range"
    with pytest.raises(TypeError) as info:
        lr.ClassID("abcd", is_zero_length=1)
    assert info.value.args[0][4] == "can't build bool from 'int'" and len(info.value.args[0]) == 6
    assert journal() == []


def test_class_id_buffer_views_are_released(lr):
    data = bytearray(b"abcd")
    lr.ClassID(data)
    lr.ClassID(data, is_zero_length=False)
    data.append(1)  # a view still held would make this a BufferError
    with pytest.raises(TypeError):
        lr.ClassID(data, is_zero_length=1)
    data.append(2)
    strided = memoryview(b"abcdabcd")[::2]
    with pytest.raises(TypeError) as info:
        lr.ClassID(strided)
    assert info.value.args[0][0] == "can't get internal buffer"


# ---- descriptor structures ------------------------------------------------------------------------------

def test_structures_keep_their_values_and_nested_lists(lr, tt):
    key = lr.ClassID("Nm  ")
    s = tt.StringStructure(key, "text")
    assert s.value == "text" and type(s.key_name) is lr.ClassID
    items = [tt.IntegerStructure(lr.ClassID(1)), tt.DoubleStructure(lr.ClassID(2)), s]
    items[0].value = -5
    items[1].value = 2
    d = tt.DescriptorStructure(key, lr.ClassID(3), "name", items)
    assert d.class_name == "name"
    got = d.structures
    assert len(got) == 3 and all(type(x) is lr.OSTypeStructure for x in got)
    assert tt.IntegerStructure._cast_to(got[0]).value.value == -5
    assert tt.DoubleStructure._cast_to(got[1]).value.value == 2.0
    assert tt.StringStructure._cast_to(got[2]).value.value == "text"
    unit = tt.UnitArrayStructure(key, tt.UnitTypes.PIXELS, [1.0, 2.5])
    assert unit.unit_type is tt.UnitTypes.PIXELS and list(unit.values) == [1.0, 2.5]
    raises(TypeError, "can't build UnitTypes value from 'int'", tt.UnitArrayStructure, key, 0x2350786C, None)
    raises(TypeError, "can't build ClassID value from 'int'", setattr, s, "key_name", 5)
    raises(TypeError, "type has no available constructor", lr.OSTypeStructure)


def test_structure_static_fields(lr, tt):
    assert "STRUCTURE_KEY" not in vars(tt.EnumeratedReferenceStructure)
    assert tt.EnumeratedReferenceStructure.STRUCTURE_KEY == tt.EnumeratedDescriptorStructure.STRUCTURE_KEY
    assert not hasattr(tt.UnknownStructure, "STRUCTURE_KEY")
    assert [k for k in vars(tt.ClassStructure) if k.startswith("STRUCTURE")] == [
        "STRUCTURE_KEY_CLSS", "STRUCTURE_KEY_TYPE", "STRUCTURE_KEY_GLBC"]


def test_unit_types(tt):
    units = tt.UnitTypes
    assert issubclass(units, enum.IntEnum)
    assert units.PIXELS == 0x2350786C and units(0x23416E67) is units.ANGLE
    assert list(units)[-1] is units.MILLIMETERS


# ---- type tool ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("value, error, text", [
    ("a", None, "a"),
    ("\u20ac", None, "\u20ac"),
    ("", TypeError, None),
    ("ab", TypeError, None),
    ("\U0001F600", TypeError, None),
    (65, TypeError, None),
])
def test_line_info_char_is_one_utf16_unit(lr, journal, value, error, text):
    info = lr.TypeToolLineInfo()
    journal.clear()
    if error is None:
        info.char = value
        assert info.char == text
        assert [m for _, m, _ in journal()] == ["set_Char", "get_Char"]
    else:
        with pytest.raises(error):
            info.char = value
        assert [m for _, m, _ in journal()] == []


def test_type_tool_resources(lr):
    res = lr.TypeToolInfoResource()
    res.fonts = [lr.TypeToolFontInfo(), lr.TypeToolFontInfo()]
    assert len(res.fonts) == 2 and type(res.fonts[0]) is lr.TypeToolFontInfo
    six = lr.TypeToolInfo6Resource(lr.ClassID("TxLr"), None)
    assert six.class_id is not None and six.warp_class_id is None
    txt = lr.Txt2Resource()
    raises(TypeError, "can't build RectangleF value from 'NoneType'", txt.add_text_record, "t", None)


# ---- vector paths and shapes ---------------------------------------------------------------------------

def test_path_shapes_and_their_converter(lr, psd, generic_array, probe):
    vp = psd.fileformats.core.vectorpaths
    shape = lr.PathShape(None, [vp.BezierKnotRecord()])
    shape.path_operations = vp.PathOperations(1)
    raises(TypeError, "can't build PathOperations value from 'int'", setattr, shape, "path_operations", 1)
    records = shape.to_vector_path_records()
    assert type(records) is psd._kovrin._generic._IterableWrapper_24892AA5
    assert [int(r.type) for r in records] == [0, 2]  # a closed shape's length record, its unlinked knot
    handle = probe.marshal("GenericArray", [None], "11570E3D")
    holder, err = probe.entry("olist.write_ilist", handle)
    shapes = psd._kovrin._generic._ArrayWrapper_11570E3D._cast_to(holder).value
    shapes[0] = shape
    assert type(shapes[0]) is lr.PathShape
    raises(TypeError, "can't build IPathShape value from 'brimle.psd.fileformats.psd.layers.layerresources."
           "LyidResource'", shapes.__setitem__, 0, lr.LyidResource(1))
    assert lr.VectorPath.__dict__["_additional_interfaces"] == {lr.IPath}


# ---- stroke settings ------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, members", [
    ("LineCapType", [("ROUND_CAP", 0), ("SQUARE_CAP", 1), ("BUTT_CAP", 2)]),
    ("LineJoinType", [("BEVEL_JOIN", 0), ("ROUND_JOIN", 1), ("MITER_JOIN", 2)]),
])
def test_stroke_enumerations(lr, name, members):
    e = getattr(lr.strokeresources, name)
    assert [(m.name, m.value) for m in e] == members


def test_stroke_settings(lr, psd):
    sr = lr.strokeresources
    s = sr.StrokeSettings()
    s.line_cap = sr.LineCapType.BUTT_CAP
    s.line_dash_set = [1.0, 2.0]
    assert s.line_cap is sr.LineCapType.BUTT_CAP and list(s.line_dash_set) == [1.0, 2.0]
    raises(TypeError, "can't build LineCapType value from 'int'", setattr, s, "line_cap", 2)
    raises(TypeError, "can't build StrokePosition value from 'int'", setattr, s, "line_alignment", 1)
    view = sr.IStrokeSettings._cast_to(s).value
    assert type(view) is sr.IStrokeSettings
    vstk = sr.VstkResource()
    mode = psd.fileformats.core.blending.BlendMode.DIVIDE
    vstk.stroke_style_blend_mode = mode
    assert vstk.stroke_style_blend_mode is mode
    raises(TypeError, "can't build BlendMode value from 'int'", setattr, vstk, "stroke_style_blend_mode", 1)
    raises(TypeError, "can't build bool from 'int'", setattr, vstk, "stroke_enabled", 1)
