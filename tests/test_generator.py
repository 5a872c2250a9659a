"""The generator of the wrappers: it refuses descriptions that would build wrong code, and the generic
instantiation table keeps its rules."""

import importlib.util
import os
import re
import sys

import pytest

from conftest import ROOT

_spec = importlib.util.spec_from_file_location("brimlegen", os.path.join(ROOT, "codegen", "brimlegen.py"))
gen = importlib.util.module_from_spec(_spec)
sys.modules["brimlegen"] = gen  # its dataclasses look their module up
_spec.loader.exec_module(gen)


def model_of(tmp_path, text):
    (tmp_path / "x.api").write_text(text)
    gen.set_names("brimle.psd", "register_generated_types")
    return gen.load(str(tmp_path))


GOOD = """module brimle.psd.sample tag=0000000A
class Thing tag=0000000B
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_Thing_0000000C
  key Brimle.PSD.Sample.Thing
  ctor 000 (width: int32)
  method grow: 000 Grow(by: int32) -> void
  method grow: 001 Grow(by: double) -> void
  property width: int32 = Width settable
  static count: int32 = Count
"""


def test_binding_order_is_derived_from_the_description(tmp_path):
    model = model_of(tmp_path, GOOD)
    assert model.binding(model.types["Thing"]) == [
        "ctor_000_Thing", "call_000_Grow", "call_001_Grow", "get_Width", "set_Width", "getsa_Count",
        "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"]


@pytest.mark.parametrize("change, message", [
    (("static count: int32 = Count\n", "static count: int32 = Count\nclass Other tag=0000000B\n"),
     "tag 0000000B already used"),
    (("tag=0000000B", "tag=000B"), "is not 8 upper-case hex digits"),
    (("(by: int32)", "(by: Nothing)"), "unknown type 'Nothing'"),
    (("  key Brimle.PSD.Sample.Thing\n", ""), "has no 'key' line"),
    (("-> void\n  method grow: 001", "-> void\n  method grow: 000"), "call_000_Grow is bound twice"),
    (("ctor 000", "ctor 001"), "constructor numbers must run"),
    (("class Thing tag=0000000B", "class Thing tag=0000000B base=Other"), "base 'Other' is not a described class"),
    (("  property width", "  colour width"), "unknown line 'colour'"),
    (("-> void\n  method grow: 001 Grow(by: double) -> void", "-> void\n  method grow: 001 Grow(by: ref str) -> void"),
     "cannot be passed by reference"),
    (("Grow(by: double) -> void", "Grow(by: @ICollection) -> void"), "'@ICollection' cannot be passed"),
    (("Grow(by: double) -> void", "Grow(by: double) -> @IList"), "'@IList' cannot be a result"),
    (("property width: int32", "property width: @ICollection"), "'@ICollection' cannot be passed"),
    (("static count: int32 = Count", "static count: writable bytes = Count"), "expected 'static <name>"),
    (("Grow(by: double) -> void", "Grow(by: Bitmap) -> void"), "'Bitmap' cannot be passed"),
    (("property width: int32", "property width: Bitmap"), "'Bitmap' cannot be passed"),
])
def test_description_errors_name_file_and_line(tmp_path, change, message):
    with pytest.raises(gen.DescriptionError) as info:
        model_of(tmp_path, GOOD.replace(*change))
    assert message in str(info.value) and "x.api:" in str(info.value)


@pytest.mark.parametrize("lines, outcome", [
    ("  # after Other: ctor 000 (other: Other)\n  ctor 001 ()\n", ["ctor_001_Thing"]),
    ("  ctor 000 ()\n  # after Other: ctor 001 (other: Other)\n", ["ctor_000_Thing"]),
    ("  # after Other: ctor 000 (other: Other)\n  ctor 002 ()\n", "constructor numbers must run ['000', '001']"),
    ("  ctor 001 ()\n  ctor 000 ()\n", "constructor numbers must run ['000', '001']"),
    ("  # ctor 000 (other: Other)\n  ctor 001 ()\n", "constructor numbers must run ['000']"),
])
def test_a_waiting_constructor_keeps_its_number(tmp_path, lines, outcome):
    text = GOOD.replace("  ctor 000 (width: int32)\n", lines)
    if isinstance(outcome, str):
        with pytest.raises(gen.DescriptionError, match=re.escape(outcome)):
            model_of(tmp_path, text)
        return
    model = model_of(tmp_path, text)
    assert [m for m in model.binding(model.types["Thing"]) if m.startswith("ctor_")] == outcome


def test_stream_parameters_cross_as_variant_records(tmp_path):
    model = model_of(tmp_path, GOOD.replace("Grow(by: double)", "Grow(by: double, profile: stream)"))
    bd = gen.boundary(model, "stream", "x")
    assert (bd.c_type, bd.converter, bd.decl.format(n="a")) == (
        "const VariantArg*", "wrpPye_conv_py_to_clr_stream", "VariantArg a{0, nullptr};")
    members = {name: params for name, _, params in gen.native_members(model, model.types["Thing"])}
    assert members["call_001_Grow"] == ["void*", "double", "const VariantArg*"]


def test_derived_interfaces_list_their_own_members_first_and_share_the_bases(tmp_path):
    model = model_of(tmp_path, GOOD + """interface IBase tag=0000000D
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_IBase_0000000E
  key Brimle.PSD.Sample.IBase
  method run: 000 Run() -> void
interface IDerived tag=0000000F extends=IBase interfaces=IBase
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_IDerived_00000010
  key Brimle.PSD.Sample.IDerived
  method stop: 000 Stop() -> void
interface ILone tag=00000011
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_ILone_00000012
  key Brimle.PSD.Sample.ILone
  method run: 000 Run() -> void
""")
    text = gen.emit_module(model, model.modules[0], [])
    table = text[text.index("wrpPy_tymd_0000000F_IDerived[]"):]
    assert table.index("wrpPy_mtfn_0000000F_IDerived_000_stop") < table.index("wrpPy_htfn_0000000D_IBase_000_run")
    # Only an interface that others extend exports its members under the shared names.
    assert "wrpPy_mtfn_00000011_ILone_000_run" in text and "htfn_00000011" not in text
    assert model.dependencies(model.types["IDerived"]) == ["IBase"]


def test_instantiation_table_rules():
    rows = gen.load_instantiations(os.path.join(ROOT, "generic", "instantiations.txt"))
    assert len(rows) == 65 and rows[0].tag == "A4A29720"
    count = lambda flag: sum(flag in r.flags for r in rows)
    assert (count("array"), count("fromlist"), count("iteration")) == (59, 50, 59)
    input_only = [r.tag for r in rows if "array" not in r.flags]
    assert input_only == ["30E804BA", "9DECBCBA", "50C6B2CE", "06BBE5C9", "F372CE9B", "DF816D51"]
    assert {r.tag for r in rows[:25]}.isdisjoint(r.tag for r in rows if "part2" in r.flags)
    assert sum("part2" in r.flags for r in rows) == 40
    by_tag = {r.tag: r for r in rows}
    assert by_tag["67EEC098"].form == "enum" and by_tag["F25B175D"].form == "floatarray"
    assert all(t in by_tag for t in gen.ITERABLE_TYPES + (gen.LIST_TAG,))


LIST_ELEMENT = """module brimle.psd.sample tag=0000000A
class OSTypeStructure tag=FBD386FA
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_OSTypeSt_FBD386FA
  key Brimle.PSD.Sample.OSTypeStructure
"""


def test_the_generic_list_comes_with_its_element_type(tmp_path):
    rows = gen.load_instantiations(os.path.join(ROOT, "generic", "instantiations.txt"))
    gen.GENERIC_ROWS[:] = rows
    try:
        assert "_ListWrapper_BBEAD545" not in gen.emit_generic(model_of(tmp_path, GOOD), rows)
        model = model_of(tmp_path, LIST_ELEMENT)
        code = gen.emit_generic(model, rows)
        standin = gen.emit_generic_standin(model, rows)
    finally:
        gen.GENERIC_ROWS[:] = []
    assert '"brimle.psd._kovrin._generic._ListWrapper_BBEAD545"' in code and "_ArrayWrapper_BBEAD545" in code
    members = [m for m, _ in gen.list_members(gen.array_element(model, [r for r in rows if r.tag == "BBEAD545"][0]))]
    assert members[:12] == ["SqLength", "Add", "Remove", "Clear", "SqContains", "SqGetItem", "SqGetItemNoCheck",
                            "SqSetItem", "SqSetItemNoChek", "Insert", "RemoveAt", "Pop"] and len(members) == 26
    binding = code[code.index("struct PyHost_gn_List_BBEAD545"):]
    assert [n for n in members if f'{{"{n}", slot({n})}}' in binding[:binding.index("};")]] == members
    assert code.index('"_ListWrapper_BBEAD545"') > code.index('"_ArrayWrapper_BBEAD545"')
    assert "Brimle.Kovrin.Generic.SiApiList_BBEAD545" in standin
STREAMS = """module brimle.psd tag=AFE8B5DB
class Base tag=0000000D
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpCs_Base_0000000E
  key Brimle.PSD.Base
  method save: 000 Save(stream: stream) -> void helper=000
  method save: 001 Save(path: str) -> void
  method save: 002 Save(path: str, size: int32) -> void helper=001
  trials save: 002, 000, 001
  method read: 000 Read(buffer: writable bytes, count: int32) -> int32
  method bytes: 000 ToBytes() -> object
  property stream: stream = Stream
  static items: array = Items
class Derived tag=0000000F base=Base
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpCs_Derived_00000010
  key Brimle.PSD.Derived
  method save: 000 Save(stream: stream, size: int32) -> void
  trials save: Base.001, 000, Base.000
"""


def test_streams_buffers_objects_and_arrays_cross_as_their_records(tmp_path):
    model = model_of(tmp_path, STREAMS)
    members = {name: (ret, params) for name, ret, params in gen.native_members(model, model.types["Base"])}
    assert members["call_000_Save"] == ("void", ["void*", "const VariantArg*"])
    assert members["call_000_Read"] == ("int32_t", ["void*", "const PyBytesArg*", "int32_t"])
    assert members["call_000_ToBytes"] == ("void*", ["void*"])
    assert members["get_Stream"] == ("void", ["void*", "PyCollectionArg*"])
    assert members["getsa_Items"] == ("void*", [])
    code = gen.emit_module(model, model.root, [])
    assert "fn_conv_py_bytes_to_clr_writable_bytes" in code and "return wrpPye_conv_clr_to_py_stream(r);" in code
    assert "return fn_object_result(r);" in code and "&wrpPye_tyds_ArrayWrapper" in code


def _dispatch_calls(code, fn):
    """The trials of a dispatcher in order: exported functions by name, inline overloads by member."""
    body = code[code.index(f"PyObject* {fn}(PyObject* self, PyObject* args, PyObject* kwds) {{"):]
    body = body[:body.index("return errors.raise();")]
    return re.findall(r"(wrpPy_htgn_\w+)\(self|\.(call_\d{3}_\w+)\(", body)


def test_trial_lists_order_own_and_exported_overloads(tmp_path):
    model = model_of(tmp_path, STREAMS)
    code = gen.emit_module(model, model.root, [])
    # An own overload with a helper is tried through its exported function, one without inline.
    assert _dispatch_calls(code, "wrpPy_mgfn_0000000D_Base_000_save") == [
        ("wrpPy_htgn_0000000D_Base_001_save", ""), ("wrpPy_htgn_0000000D_Base_000_save", ""),
        ("", "call_001_Save")]
    assert _dispatch_calls(code, "wrpPy_mgfn_0000000F_Derived_000_save") == [
        ("wrpPy_htgn_0000000D_Base_001_save", ""), ("", "call_000_Save"), ("wrpPy_htgn_0000000D_Base_000_save", "")]
    assert "PyDispatchErrors<3> errors;" in code
    # The bases of the exported functions are validity dependencies.
    assert "wrpPy_bltp_0000000D_Base_is_not_valid" in code[code.index("PyHost_cs_0000000F_Derived::get_instance(), {"):]


@pytest.mark.parametrize("change, message", [
    (("trials save: 002, 000, 001", "trials save: 002, 000"), "must name each own overload once"),
    (("trials save: 002, 000, 001", "trials save: 002, 000, 001, 001"), "must name each own overload once"),
    (("trials save: 002, 000, 001", "trials save: 002, 000, 003"), "has no instance overload 003"),
    (("trials save: Base.001, 000, Base.000", "trials save: Base.001, 000, Base.007"), "Base has no helper 007"),
    (("trials save: Base.001, 000, Base.000", "trials save: Base.001, 000\n  inherit save: Base.000"),
     "has a trial list and an inherit line"),
    (("  trials save: 002, 000, 001\n", "  trials save: 002, 000, 001\n  trials save: 002, 000, 001\n"),
     "has two trial lists"),
    (("  trials save: 002, 000, 001\n", "  trials load: 000\n"), "must follow the method's overloads"),
])
def test_trial_list_and_result_only_errors(tmp_path, change, message):
    with pytest.raises(gen.DescriptionError) as info:
        model_of(tmp_path, STREAMS.replace(*change))
    assert message in str(info.value)
