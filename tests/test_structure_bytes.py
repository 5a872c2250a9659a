"""The bytes the descriptor structures, class ids and type tool records write: each structure saved inside
a descriptor reads back equal through the independent reader's descriptor reader, its length is what it
writes and its header what precedes its value; and text styles and paragraphs copied from one portion to
another are equal to it and are what the saved engine data holds."""

import io
import os
import struct

import pytest

from psd_corpus import CORPUS

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.psd.descriptor import Descriptor  # noqa: E402


@pytest.fixture(scope="module")
def lr(psd):
    return psd.fileformats.psd.layers.layerresources


@pytest.fixture(scope="module")
def tt(lr):
    return lr.typetoolinfostructures


def saved(psd, obj, *args, method="save"):
    out = io.BytesIO()
    getattr(obj, method)(psd.StreamContainer(out), *args)
    return out.getvalue()


@pytest.mark.parametrize("make, expected", [
    (lambda lr: lr.ClassID("Nm  "), b"\0\0\0\0Nm  "),
    (lambda lr: lr.ClassID("longName"), b"\0\0\0\x08longName"),
    (lambda lr: lr.ClassID(b"abcd", is_zero_length=False), b"\0\0\0\x04abcd"),
    (lambda lr: lr.ClassID(b"abcd"), b"\0\0\0\0abcd"),
    (lambda lr: lr.ClassID(0x54455854), b"\0\0\0\0TEXT"),
    (lambda lr: lr.ClassID("abcd", False), b"\0\0\0\x04abcd"),
])
def test_class_id_bytes(psd, lr, make, expected):
    cid = make(lr)
    assert saved(psd, cid) == expected and cid.length == len(expected)
    assert cid.class_name == expected[4:].decode() and bytes(cid.bytes) == expected[4:]


def test_a_short_class_id_is_four_characters(lr):
    with pytest.raises(RuntimeError, match="ArgumentException"):
        lr.ClassID("abc", True)


# (a structure made, what the independent reader decodes from it)
def structures(psd, lr, tt):
    cid = lr.ClassID
    integer = tt.IntegerStructure(cid("Intg")); integer.value = -7
    double = tt.DoubleStructure(cid("Dbl ")); double.value = 1.5
    boolean = tt.BooleanStructure(cid("Bool")); boolean.value = True
    text = tt.StringStructure(cid("Txt "), "héllo ☃")
    unit = tt.UnitStructure(cid("Angl")); unit.unit_type, unit.value = tt.UnitTypes.ANGLE, 30.25
    enum = tt.EnumeratedDescriptorStructure(cid("Md  "), cid("BlnM"), cid("Nrml"))
    raw = tt.RawDataStructure(cid("rawData")); raw.data = b"\x01\x02\x03"
    three = tt.IntegerStructure(cid("a")); three.value = 3
    listed = tt.ListStructure(cid("List")); listed.types = [three, tt.StringStructure(cid("b"), "x")]
    units = tt.UnitArrayStructure(cid("Pnts"), tt.UnitTypes.PIXELS, [1.0, 2.5])
    inner = tt.DescriptorStructure(cid("Clr "), cid("RGBC"), "", [double])
    return [
        (integer, lambda v: int(v) == -7),
        (double, lambda v: float(v) == 1.5),
        (boolean, lambda v: bool(v) is True),
        (text, lambda v: str(v.value).rstrip("\0") == "héllo ☃"),
        (unit, lambda v: (v.unit.value, float(v.value)) == (b"#Ang", 30.25)),
        (enum, lambda v: (v.typeID, v.enum) == (b"BlnM", b"Nrml")),
        (raw, lambda v: bytes(v.value) == b"\x01\x02\x03"),
        (listed, lambda v: [int(v[0]), str(v[1].value).rstrip("\0")] == [3, "x"]),
        (units, lambda v: [float(x) for x in v.values] == [1.0, 2.5]),
        (inner, lambda v: v.classID == b"RGBC" and float(v[b"Dbl "]) == 1.5),
    ]


def test_structures_read_back_through_the_independent_descriptor_reader(psd, lr, tt):
    table = structures(psd, lr, tt)
    for s, check in table:
        whole = saved(psd, s)
        assert s.length == len(whole), s
        key = saved(psd, s.key_name)
        assert whole.startswith(key) and saved(psd, s, method="save_without_key_name") == whole[len(key):]
        assert whole[len(key):len(key) + 4] == s.key.to_bytes(4, "big", signed=True)
        if not tt.DescriptorStructure._is_assignable(s):
            assert s.get_header_length() == len(key) + 4, s
    d = tt.DescriptorStructure(lr.ClassID("null"), lr.ClassID("Test"), "A test", [s for s, _ in table])
    body = saved(psd, d)[len(saved(psd, d.key_name)) + 4:]
    theirs = Descriptor.read(io.BytesIO(body))
    assert theirs.classID == b"Test" and str(theirs.name).rstrip("\0") == "A test"
    keys = [saved(psd, s.key_name)[4:] for s, _ in table]
    assert list(theirs.keys()) == keys
    for (s, check), key in zip(table, keys):
        assert check(theirs[key]), s
    # A descriptor's header holds its class name, class id and item count.
    header = 4 + 4 + 4 + (4 + 2 * 7) + 4 + 4 + 4
    assert d.get_header_length() == header


def test_type_tool_records_bytes(psd, lr):
    font = lr.TypeToolFontInfo()
    font.mark_value, font.font_type_data, font.font_name, font.font_family, font.font_style = 1, 2, "Arial", "Arial", "Bold"
    font.script_value, font.design_axes, font.design_vector_value = 0, 2, 77
    expected = struct.pack(">hi", 1, 2) + b"\x05Arial\x05Arial\x04Bold" + struct.pack(">hiii", 0, 2, 77, 77)
    assert saved(psd, font) == expected and font.length == len(expected)
    style = lr.TypeToolStyleInfo()
    style.mark_value, style.face_mark_value, style.size_value, style.tracking_value = 1, 2, 12, -5
    style.kerning_value, style.leading_value, style.base_shift_value, style.auto_kern = 3, 14, -1, True
    assert saved(psd, style, 1) == struct.pack(">hhiiiiiBB", 1, 2, 12, -5, 3, 14, -1, 1, 0)
    line = lr.TypeToolLineInfo()
    line.char = "é"
    assert saved(psd, line, 2) == "é".encode("utf-16-be")
    font.design_axes = -1
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        saved(psd, font)
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        saved(psd, style, 3)


# ---- text styles and paragraphs copied --------------------------------------------------------------------

def test_a_copied_style_and_paragraph_are_equal_and_saved(psd, fmt, tmp_path):
    doc = fmt.PsdImage(60, 30)
    layer = doc.add_text_layer("ab", psd.Rectangle(0, 0, 60, 30))
    text = layer.text_data
    extra = text.produce_portion()
    extra.text = "cd"
    text.add_portion(extra)
    first, second = list(text.items)
    s1, s2 = first.style, second.style
    s1.font_size, s1.faux_bold, s1.tracking = 20.0, True, 50
    s1.fill_color = psd.Color.from_argb(255, 200, 10, 30)
    first.paragraph.first_line_indent, first.paragraph.word_spacing = 4.0, [0.8, 1.0, 1.5]
    assert not s2.is_equal(s1) and not second.paragraph.is_equal(first.paragraph)
    s2.apply(s1)
    second.paragraph.apply(first.paragraph)
    assert s2.is_equal(s1) and s1.is_equal(s2) and second.paragraph.is_equal(first.paragraph)
    # The copy holds values of its own.
    s1.fill_color = psd.Color.from_argb(255, 0, 0, 255)
    assert s2.fill_color.to_argb() & 0xFFFFFF == 0xC80A1E and not s2.is_equal(s1)
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        s2.apply(None)
    text.update_layer_data()
    doc.save(str(tmp_path / "styles.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "styles.psd")).descendants() if l.kind == "type"]
    runs = theirs.engine_dict["StyleRun"]["RunArray"]
    data = runs[len(runs) - 1]["StyleSheet"]["StyleSheetData"]
    assert (float(data["FontSize"]), bool(data["FauxBold"]), int(data["Tracking"])) == (20.0, True, 50)
    assert [round(float(v) * 255) for v in data["FillColor"]["Values"]][1:] == [200, 10, 30]


def test_a_structure_that_holds_itself_is_refused(psd, lr, tt):
    d = tt.DescriptorStructure(lr.ClassID("null"), lr.ClassID("Loop"), "", [])
    d.structures = [d, d]
    with pytest.raises(RuntimeError, match="InvalidOperationException.*64 levels"):
        saved(psd, d)
