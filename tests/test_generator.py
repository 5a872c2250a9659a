"""The generator of the wrappers: it refuses descriptions that would build wrong code, the code and the
binding table it writes carry the native parameter lists and method orders the descriptions give, and the
generic instantiation table keeps its rules."""

import importlib
import json
import os
import re
import sys

import pytest

from conftest import ROOT

sys.path.insert(0, os.path.join(ROOT, "codegen"))
from brimlegen import (boundary, driver, dump, generic, generic_arrays, generic_list,  # noqa: E402
                       instantiations, interop_bindings, modules, standin, validate)
from brimlegen.model import DescriptionError  # noqa: E402

TABLE = os.path.join(ROOT, "generic", "instantiations.txt")


def describe(folder, text, name="x"):
    """Writes a description where its module line says it belongs (root/ for the package itself)."""
    module = re.search(r"^module (\S+)", text, re.M).group(1)
    parts = module.split(".")[2:] or ["root", name]
    path = folder.joinpath(*parts[:-1]) / f"{parts[-1]}.api"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def model_of(tmp_path, text, table=None):
    describe(tmp_path, text)
    rows, readback = instantiations.load_instantiations(table) if table else ((), ())
    return driver.load(str(tmp_path), generic_rows=rows, readback_order=readback)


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
    (("class Thing tag=0000000B", "class Thing tag=0000000B indexer_of=Thing"), "indexer_of=Thing names no base"),
    (("ctor 000 (width: int32)", "ctor 000 (width: inout int32)"), "a constructor takes no by-reference parameter"),
    (("  key Brimle.PSD.Sample.Thing\n", "  key Brimle.PSD.Sample.Thing\n  services get_type\n"),
     "expected 'services' and the interface's"),
])
def test_description_errors_name_file_and_line(tmp_path, change, message):
    with pytest.raises(DescriptionError) as info:
        model_of(tmp_path, GOOD.replace(*change))
    assert message in str(info.value) and "sample.api:" in str(info.value)


@pytest.mark.parametrize("lines, outcome", [
    ("  ctor 000 ()\n  ctor 001 (by: int32)\n", ["ctor_000_Thing", "ctor_001_Thing"]),
    ("  ctor 001 ()\n  ctor 000 ()\n", "constructor numbers must run ['000', '001']"),
    ("  # ctor 000 (other: Other)\n  ctor 001 ()\n", "constructor numbers must run ['000']"),
    ("  # after Other: ctor 000 (other: Other)\n  ctor 001 ()\n", "constructor numbers must run ['000']"),
])
def test_constructor_numbers_run_from_000_in_order(tmp_path, lines, outcome):
    text = GOOD.replace("  ctor 000 (width: int32)\n", lines)
    if isinstance(outcome, str):
        with pytest.raises(DescriptionError, match=re.escape(outcome)):
            model_of(tmp_path, text)
        return
    model = model_of(tmp_path, text)
    assert [m for m in model.binding(model.types["Thing"]) if m.startswith("ctor_")] == outcome


def test_stream_parameters_cross_as_variant_records(tmp_path):
    model = model_of(tmp_path, GOOD.replace("Grow(by: double)", "Grow(by: double, profile: stream)"))
    bd = boundary.boundary(model, "stream", "x")
    assert (bd.c_type, bd.converter, bd.decl.format(n="a")) == (
        "const VariantArg*", "wrpPye_conv_py_to_clr_stream", "VariantArg a{0, nullptr};")
    members = {name: params for name, _, params in validate.native_members(model, model.types["Thing"])}
    assert members["call_001_Grow"] == ["void*", "double", "const VariantArg*"]


LEVEL = "enum Level tag=0000000D value=int32\n  wrapper W_Level_0000000E\n  LOW = 0\n"


@pytest.mark.parametrize("form, natives, passed, outs", [
    # One address per parameter carries the value in and out.
    ("ref", ["int32_t*", "int32_t*"], "&a_a, &a_b", ("a_a", "a_b")),
    # The value in, then the address of a separate out-value.
    ("inout", ["int32_t", "int32_t*", "int32_t", "int32_t*"], "a_a, &a_a_out, a_b, &a_b_out", ("a_a_out", "a_b_out")),
])
def test_by_reference_parameters_cross_as_one_cell_or_as_a_value_and_its_out_cell(tmp_path, form, natives, passed, outs):
    text = GOOD.replace("  static count", f"  method swap: 000 Swap(a: {form} int32, b: {form} Level) -> void\n"
                                          "  static count") + LEVEL
    model = model_of(tmp_path, text)
    members = {name: params for name, _, params in validate.native_members(model, model.types["Thing"])}
    assert members["call_000_Swap"] == ["void*"] + natives
    code = modules.emit_module(model, model.modules[0], [])
    assert f".call_000_Swap(fn_handle_of(self), {passed});" in code
    assert f"= PyLong_FromLong({outs[0]});" in code and f"= wrpPy_conv_clr_to_py_0000000D_Level({outs[1]});" in code
    # The binding table holds the parameter list the code declares, and the stand-in's member takes it.
    table = json.loads(dump.binding_dump([code], [], list(model.types.values())))
    assert table["WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_Thing_0000000C"]["signatures"]["call_000_Swap"] == (
        f"void ({', '.join(['void*'] + natives)})")
    stand_in = standin.emit_standin(model, model.modules[0])
    signature = re.search(r"static void call_000_Swap_0000000B\(([^)]*)\)", stand_in).group(1)
    assert [p.rsplit(" ", 1)[0] for p in signature.split(", ")] == ["void*"] + natives


CONTRACT_SERVICES = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"]
CAST_FROM_LAST = ["get_type", "_type_of", "_cast_to", "_reinterpret_obj", "_cast_as", "_is_assignable", "_cast_from"]


@pytest.mark.parametrize("line, services", [
    ("", CONTRACT_SERVICES),
    ("  services " + " ".join(CAST_FROM_LAST) + "\n", CAST_FROM_LAST),
], ids=["the contract's order", "its own order"])
def test_an_interface_ends_its_method_table_in_the_order_it_gives(tmp_path, line, services):
    model = model_of(tmp_path, GOOD + f"""interface ILone tag=00000011
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_ILone_00000012
  key Brimle.PSD.Sample.ILone
{line}  method run: 000 Run() -> void
""")
    code = modules.emit_module(model, model.modules[0], [])
    table = code[code.index("wrpPy_tymd_00000011_ILone[] = {"):]
    assert re.findall(r'\{"(\w+)", ', table[:table.index("};")]) == ["run"] + services


@pytest.mark.parametrize("module, name, services", [
    ("interfaces", "IObjectWithSizeF", CAST_FROM_LAST),
    ("fileformats.psd.layers.text", "ITextParagraph",
     ["get_type", "_type_of", "_cast_to", "_cast_as", "_is_assignable", "_cast_from", "_reinterpret_obj"]),
    ("fileformats.psd.layers.text", "ITextStyle",
     ["get_type", "_type_of", "_cast_to", "_cast_as", "_is_assignable", "_cast_from", "_reinterpret_obj"]),
    ("fileformats.psd.layers.text", "ITextPortion", CONTRACT_SERVICES),
    ("fileformats.core.vectorpaths", "IVectorPathData", CONTRACT_SERVICES),
    ("", "IPsdColorPalette", CONTRACT_SERVICES),
])
def test_each_interface_type_dictionary_holds_its_services_in_its_own_order(psd, module, name, services):
    owner = importlib.import_module(f"brimle.psd.{module}") if module else psd
    assert [k for k in vars(getattr(owner, name)) if k in CONTRACT_SERVICES] == services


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
    text = modules.emit_module(model, model.modules[0], [])
    table = text[text.index("wrpPy_tymd_0000000F_IDerived[]"):]
    assert table.index("wrpPy_mtfn_0000000F_IDerived_000_stop") < table.index("wrpPy_htfn_0000000D_IBase_000_run")
    # Only an interface that others extend exports its members under the shared names.
    assert "wrpPy_mtfn_00000011_ILone_000_run" in text and "htfn_00000011" not in text
    assert model.dependencies(model.types["IDerived"]) == ["IBase"]


def test_instantiation_table_rules():
    rows, readback = instantiations.load_instantiations(TABLE)
    assert len(rows) == 65 and len(readback) == 50 and rows[0].tag == "A4A29720"
    count = lambda flag: sum(flag in r.flags for r in rows)
    assert (count("array"), count("fromlist"), count("iteration")) == (59, 50, 59)
    input_only = [r.tag for r in rows if "array" not in r.flags]
    assert input_only == ["30E804BA", "9DECBCBA", "50C6B2CE", "06BBE5C9", "F372CE9B", "DF816D51"]
    by_tag = {r.tag: r for r in rows}
    assert by_tag["67EEC098"].form == "enum" and by_tag["F25B175D"].form == "floatarray"
    assert all(t in by_tag for t in instantiations.ITERABLE_TYPES + (instantiations.LIST_TAG,))


LIST_ELEMENT = """module brimle.psd.sample tag=0000000A
class OSTypeStructure tag=FBD386FA
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_OSTypeSt_FBD386FA
  key Brimle.PSD.Sample.OSTypeStructure
"""


def test_the_generic_list_comes_with_its_element_type(tmp_path):
    rows, _ = instantiations.load_instantiations(TABLE)
    assert "_ListWrapper_BBEAD545" not in generic.emit_generic(model_of(tmp_path, GOOD, TABLE), rows)
    model = model_of(tmp_path, LIST_ELEMENT, TABLE)
    code = generic.emit_generic(model, rows)
    standin = generic.emit_generic_standin(model, rows)
    assert '"brimle.psd._kovrin._generic._ListWrapper_BBEAD545"' in code and "_ArrayWrapper_BBEAD545" in code
    members = [m for m, _ in generic_list.list_members(generic_arrays.array_element(model, [r for r in rows if r.tag == "BBEAD545"][0]))]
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
    members = {name: (ret, params) for name, ret, params in validate.native_members(model, model.types["Base"])}
    assert members["call_000_Save"] == ("void", ["void*", "const VariantArg*"])
    assert members["call_000_Read"] == ("int32_t", ["void*", "const PyBytesArg*", "int32_t"])
    assert members["call_000_ToBytes"] == ("void*", ["void*"])
    assert members["get_Stream"] == ("void", ["void*", "PyCollectionArg*"])
    assert members["getsa_Items"] == ("void*", [])
    code = modules.emit_module(model, model.root, [])
    assert "fn_conv_py_bytes_to_clr_writable_bytes" in code and "return wrpPye_conv_clr_to_py_stream(r);" in code
    assert "return fn_object_result(r);" in code and "&wrpPye_tyds_ArrayWrapper" in code


def _dispatch_calls(code, fn):
    """The trials of a dispatcher in order: exported functions by name, inline overloads by member."""
    body = code[code.index(f"PyObject* {fn}(PyObject* self, PyObject* const* args, Py_ssize_t nargs, "
                           f"PyObject* kwnames) noexcept {{"):]
    body = body[:body.index("return errors.")]
    return re.findall(r"(wrpPy_htgn_\w+)\(self|\.(call_\d{3}_\w+)\(", body)


def test_trial_lists_order_own_and_exported_overloads(tmp_path):
    model = model_of(tmp_path, STREAMS)
    code = modules.emit_module(model, model.root, [])
    # An own overload with a helper is tried through its exported function, one without inline.
    assert _dispatch_calls(code, "wrpPy_mgfn_0000000D_Base_000_save") == [
        ("wrpPy_htgn_0000000D_Base_001_save", ""), ("wrpPy_htgn_0000000D_Base_000_save", ""),
        ("", "call_001_Save")]
    assert _dispatch_calls(code, "wrpPy_mgfn_0000000F_Derived_000_save") == [
        ("wrpPy_htgn_0000000D_Base_001_save", ""), ("", "call_000_Save"), ("wrpPy_htgn_0000000D_Base_000_save", "")]
    assert "PyDispatchErrors<3> errors;" in code
    # The bases of the exported functions are validity dependencies.
    assert "wrpPy_bltp_0000000D_Base_is_not_valid" in code[code.index("PyHost_cs_0000000F_Derived::get_instance(), {"):]


def test_the_refusal_table_of_an_overload_set_holds_its_parses_and_refuses_too_long_overloads(tmp_path):
    params = ", ".join(f"p{k}: int32" for k in range(13))
    text = GOOD.replace("Grow(by: double) -> void", "Grow(by: double, more: ref int32, data: bytes) -> void")
    model = model_of(tmp_path, text)
    code = modules.emit_module(model, model.modules[0], [])
    table = code[code.index("static constexpr PyOverloadParse wrpPy_ovrf_0000000B_Thing_000_grow[] = {"):]
    assert table[:table.index("};")].splitlines()[1:] == [
        '    {{"by"}, {BRIMLE_PARAM(fn_conv_py_long_to_clr_int32)}},',
        '    {{"by", "more", "data"}, {BRIMLE_PARAM(fn_conv_py_float_to_clr_double), '
        'BRIMLE_PARAM_BY_REF(fn_conv_py_long_to_clr_int32), BRIMLE_PARAM(fn_conv_py_bytes_to_clr_bytes)}},']
    assert "return errors.refuse(call, wrpPy_ovrf_0000000B_Thing_000_grow);" in code
    # The calls bind to the same rows; a single parameter list (the constructor's) has one of its own.
    assert "call.take(wrpPy_ovrf_0000000B_Thing_000_grow[1]);" in code
    assert ("static constexpr PyOverloadParse wrpPy_tpsb_0000000B_Thing_tp_init_params"
            '{{"width"}, {BRIMLE_PARAM(fn_conv_py_long_to_clr_int32)}};') in code
    for line, change in ((7, ("Grow(by: double)", f"Grow({params})")),
                         (6, ("Grow(by: int32) -> void\n  method grow: 001", f"Grow({params}) -> void\n  method more: 001"))):
        model = model_of(tmp_path, GOOD.replace(*change))
        with pytest.raises(DescriptionError, match=rf"sample.api:{line}: a parameter list takes at most 12 parameters"):
            modules.emit_module(model, model.modules[0], [])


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
    with pytest.raises(DescriptionError) as info:
        model_of(tmp_path, STREAMS.replace(*change))
    assert message in str(info.value)


def test_a_description_lands_in_the_namespace_of_its_path(tmp_path):
    for path, text in [("fileformats.api", "module tag=00000001\n"), ("fileformats/psd.api", "module tag=00000002\n"),
                       ("fileformats/psd/layers.api", "module brimle.psd.fileformats.psd.layers tag=00000003\n"),
                       ("fileformats/psd/layers.effects.api", "module tag=00000003\n" + GOOD.split("\n", 1)[1]),
                       ("root/enums.api", "module brimle.psd tag=AFE8B5DB\n")]:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(text)
    model = driver.load(str(tmp_path))
    assert [m.name for m in model.modules] == ["brimle.psd", "brimle.psd.fileformats", "brimle.psd.fileformats.psd",
                                               "brimle.psd.fileformats.psd.layers"]
    assert model.types["Thing"].module.name == "brimle.psd.fileformats.psd.layers"
    assert modules.emit_module(model, model.modules[3], []).count("wrpPy_mlit_00000003_layers") >= 1


@pytest.mark.parametrize("path, text, message", [
    ("sample.api", "module brimle.psd.other tag=00000001\n", "is described in the file of brimle.psd.sample"),
    ("sample.api", "module tag=00000001\nmodule tag=00000002\n", "a file describes one module"),
    ("Sample.api", "module tag=00000001\n", "lower-case names"),
    ("a/b.api", "module tag=00000001\n", "parent module brimle.psd.a is not described"),
])
def test_a_description_path_that_is_not_its_module_is_refused(tmp_path, path, text, message):
    (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / path).write_text(text)
    with pytest.raises(DescriptionError) as info:
        driver.load(str(tmp_path))
    assert message in str(info.value)


def test_the_binding_dump_holds_the_hosts_the_interop_types_and_the_instantiations(tmp_path):
    dump = tmp_path / "bindings.json"
    assert driver.main(["--api", os.path.join(ROOT, "api"), "--out", str(tmp_path / "gen"), "--generic", TABLE,
                        "--interop", os.path.join(ROOT, "runtime", "interop_bindings.txt"), "--dump", str(dump)]) == 0
    table = json.loads(dump.read_text())
    header = (tmp_path / "gen" / "runtime" / "interop_bindings.h").read_text()
    # The hand-written bindings: one table serves the code (the header) and the dump.
    exchange = table["Brimle.Kovrin.Interop.ExchangeHost"]["members"]
    assert len(exchange) == 15 and exchange.count("FreeInstance") == 2
    assert f'X("{exchange[0]}", get_type_name_)' in header
    assert (table["Brimle.Kovrin.Interop.SiApiCollectionBase"] == table["Brimle.Kovrin.Interop.SiApiReadOnlyCollectionBase"])
    # The generic bindings and the described types come from the generated binding tables.
    assert table["Brimle.Kovrin.Generic.SiApiArray_A4A29720"]["members"][:2] == ["SqLength", "SqContains"]
    assert table["Brimle.Kovrin.Generic.SiApiEnumerator_A4A29720"]["members"][0] == "MoveNext"
    assert table["Brimle.Kovrin.Generic.SiApiEnumerable_A4A29720"]["members"][0] == "GetEnumerator"
    # A described type's entry names its Python type; the others name none.
    assert table["WrpNs_Brimle.WrpNs_PSD.WrpCs_Disposab_6401A281"]["python"] == "brimle.psd.DisposableObject"
    assert "python" not in table["Brimle.Kovrin.Generic.SiApiArray_A4A29720"]
    assert "python" not in table["Brimle.Kovrin.Interop.ExchangeHost"]
    # Every generated binding lists the native signature of each member; the hand-written ones have none.
    generated = [entry for entry in table.values() if "signatures" in entry]
    assert len(generated) > 800 and all(sorted(e["signatures"]) == sorted(e["members"]) for e in generated)
    assert "signatures" not in table["Brimle.Kovrin.Interop.ExchangeHost"]
    cap = table["WrpNs_Brimle.WrpNs_PSD.WrpCs_CustomLi_DE89661B"]["signatures"]
    assert cap["call_000_GetStrokeCaps"] == "void (void*, int32_t, int32_t*, int32_t, int32_t*)"
    assert cap["btp_CastTo"] == "int (const VariantArg*, void**)"


@pytest.mark.parametrize("text, message", [
    ("Brimle.Kovrin.Interop.A ONE\n", "binds no members"),
    ("  Loose field_\n", "below a type line"),
    ("Brimle.Kovrin.Interop.A ONE\n  M f\nBrimle.Kovrin.Interop.A TWO\n  M f\n", "listed twice"),
    ("Brimle.Kovrin.Interop.A ONE\n  M f\nBrimle.Kovrin.Interop.B ONE\n  N g\n", "given once"),
])
def test_interop_binding_table_errors(tmp_path, text, message):
    (tmp_path / "t.txt").write_text(text)
    with pytest.raises(DescriptionError) as info:
        interop_bindings.load_interop_bindings(str(tmp_path / "t.txt"))
    assert message in str(info.value)


def test_a_unit_includes_only_the_declarations_of_the_namespaces_it_names(tmp_path):
    describe(tmp_path, GOOD)
    describe(tmp_path, """module brimle.psd.user tag=00000021
class User tag=00000022
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_User.WrpCs_User_00000023
  key Brimle.PSD.User.User
  method take: 000 Take(thing: Thing) -> void
""")
    describe(tmp_path, "module brimle.psd.lone tag=00000031\n")
    model = driver.load(str(tmp_path))
    by = {m.short: m for m in model.modules}
    includes = lambda m: re.findall(r'#include "(api/decl/\w+\.h)"', modules.emit_module(model, by[m], []))
    assert includes("user") == ["api/decl/sample.h", "api/decl/user.h"]
    assert includes("lone") == ["api/decl/lone.h"] and includes("sample") == ["api/decl/sample.h"]
    assert "wrpPy_conv_py_to_clr_0000000B_Thing" in modules.emit_module_declarations(model, by["sample"])


def test_a_module_in_several_files_has_one_unit_per_file_and_two_runs_write_the_same(tmp_path):
    api = tmp_path / "api"
    describe(api, GOOD)
    other = GOOD.split("\n", 1)[1].replace("Thing", "Other").replace("0000000", "0000001")
    (api / "sample.more.api").write_text("module tag=0000000A\n" + other)
    out = str(tmp_path / "gen")

    def units():
        model = driver.load(str(api))
        files = {**driver.outputs(model, out), **driver.standin_outputs(model, out)}
        return {os.path.relpath(p, out): make() for p, make in files.items() if p.endswith(".cpp")}

    first = units()
    assert sorted(first) == ["api/root.cpp", "api/sample.cpp", "api/sample.more.cpp", "api/sample.sample.cpp",
                             "standin/registry.cpp", "standin/sample.more.cpp", "standin/sample.sample.cpp"]
    # The initialiser's unit adds both parts' types; each part defines its own only.
    assert "wrpPy_mlit_0000000A_sample" in first["api/sample.cpp"] and "PyHost_cs" not in first["api/sample.cpp"]
    assert "PyHost_cs_0000000B_Thing" in first["api/sample.sample.cpp"]
    for kind in ("api", "standin"):
        assert "Other" not in first[f"{kind}/sample.sample.cpp"] and "Thing" not in first[f"{kind}/sample.more.cpp"]
    # The stand-in registers each part's wrapper types, the parts in the order of the module's types.
    registry = first["standin/registry.cpp"]
    calls = re.findall(r"^    (register_generated_0000000A\w*)\(\);", registry, re.M)
    assert calls == ["register_generated_0000000A_sample", "register_generated_0000000A_more"]
    for name, part in zip(calls, ("sample", "more")):
        assert f"void {name}() {{" in first[f"standin/sample.{part}.cpp"]
    assert units() == first
    # A line more in one file changes that file's units alone: a note moves the lines its errors name, a
    # property is a member more on both sides.
    (api / "sample.more.api").write_text("module tag=0000000A\n# a note\n" + other)
    changed = units()
    assert [name for name in first if changed[name] != first[name]] == ["api/sample.more.cpp"]
    (api / "sample.more.api").write_text("module tag=0000000A\n" + other.replace(
        "  static count", "  property height: int32 = Height\n  static count"))
    changed = units()
    assert [name for name in first if changed[name] != first[name]] == ["api/sample.more.cpp", "standin/sample.more.cpp"]


ENUM_CARRIED = GOOD + """enum Mode tag=0000000D value=uint16 {flags}
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_Mode_0000000E
  A = 1
  B = 2
"""


@pytest.mark.parametrize("flags, line, message", [
    ("conv=to_py", "  property mode: Mode = Mode settable\n", "carries Mode only to_py"),
    ("conv=to_clr", "  property mode: Mode = Mode\n", "carries Mode only to_clr"),
    ("conv=to_py", "  method pick: 000 Pick(mode: Mode) -> void\n", "carries Mode only to_py"),
    ("conv=both", "", "conv= lists to_clr and/or to_py"),
    ("bits", "", "unknown flag 'bits'"),
])
def test_an_enumeration_crosses_only_in_the_directions_it_has(tmp_path, flags, line, message):
    text = ENUM_CARRIED.format(flags=flags).replace("  static count", line + "  static count")
    with pytest.raises(DescriptionError, match=re.escape(message)):
        model_of(tmp_path, text)


def test_enumeration_conversions_and_bit_sets_in_the_generated_code(tmp_path):
    model = model_of(tmp_path, ENUM_CARRIED.format(flags="flags conv=to_py").replace(
        "  static count", "  property mode: Mode = Mode\n  static count"))
    mode = model.types["Mode"]
    assert mode.bitset and mode.conversions == ("to_py",)
    m = mode.module
    code, header = modules.emit_module(model, m, []), modules.emit_module_declarations(model, m)
    for text in (code, header):
        assert "wrpPy_conv_clr_to_py_0000000D_Mode(" in text and "wrpPy_conv_py_to_clr_0000000D_Mode(" not in text
    assert re.search(r"fn_build_enum\([^;]*, 16\);", code, re.S)


def test_every_static_method_without_parameters_is_noargs_static():
    """Over the whole model: a static form whose one overload has no parameters is METH_NOARGS | METH_STATIC
    and takes (self, unused); every other static form parses its arguments."""
    from brimlegen.classes import ClassEmitter
    rows, readback = instantiations.load_instantiations(TABLE)
    model = driver.load(os.path.join(ROOT, "api"), generic_rows=rows, readback_order=readback)
    noargs = set()
    for t in model.types.values():
        if t.kind == "enum":
            continue
        emitter = ClassEmitter(model, t, None)
        for m in t.methods:
            for is_static, group, fn in emitter.forms(m):
                if not is_static:
                    continue
                flags = emitter.method_def(m.py_name, is_static, group, fn).split(", ")[-2]
                if len(group) == 1 and not group[0].params:
                    assert flags == "METH_NOARGS | METH_STATIC", (t.name, m.py_name)
                    noargs.add(f"{t.name}.{m.py_name}")
                else:
                    assert flags == "METH_FASTCALL | METH_KEYWORDS | METH_STATIC", (t.name, m.py_name)
    assert noargs == {
        "Cache.set_defaults", "ColorPaletteHelper.create_4_bit", "ColorPaletteHelper.create_8_bit",
        "ColorPaletteHelper.create_monochrome", "FontSettings.clear_font_replacements",
        "FontSettings.get_default_fonts_folders", "FontSettings.get_fonts_folders", "FontSettings.remove_font_cache_file",
        "FontSettings.reset", "FontSettings.update_fonts", "OpenTypeFontsCache.update_cache",
        "RdOptimizerSettings.create", "ShapeLayer.create_instance", "SolidGradient.generate_lfx_2_resource_nodes"}


@pytest.mark.parametrize("attrs, members, value", [
    ("", "  LOW = 3\n  HIGH = 4\n", 3),             # no 0 member: the first
    ("", "  HIGH = 4\n  NONE = 0\n", 0),            # 0 is a member: the managed default
    (" default=HIGH", "  LOW = 3\n  HIGH = 4\n", 4),  # named in the description
    (" default=WIDE", "  LOW = 3\n  HIGH = 4\n", "default=WIDE is no member of Level"),
])
def test_an_enumeration_property_never_set_reads_its_default_member(tmp_path, attrs, members, value):
    text = GOOD + f"enum Level tag=0000000D value=int32{attrs}\n  wrapper W_Level_0000000E\n{members}"
    text = text.replace("  static count", "  property level: Level = Level settable\n  static count")
    if isinstance(value, str):
        with pytest.raises(DescriptionError, match=re.escape(value)):
            model_of(tmp_path, text)
        return
    model = model_of(tmp_path, text)
    assert model.types["Level"].default_value == value
    module = next(m for m in model.modules if m.name == "brimle.psd.sample")
    code = standin.emit_standin(model, module)
    getter = code[code.index("behaviour::Thing__get_Level("):].split("\n}")[0]  # the default body
    assert (f"return static_cast<int32_t>({value});" in getter) is (value != 0)


# A function definition at the top level of a unit (no struct, class or namespace), and whether it is noexcept.
DEFINITION = re.compile(r"(?m)^(?:static |extern \"C\" |inline |PyMODINIT_FUNC )*(?!struct|class|namespace|using|return)"
                        r"[\w:<>]+[\s*&]+(\w+)\(([^;{}]*)\)\s*(noexcept)?\s*\{")


def test_every_generated_function_is_noexcept(tmp_path):
    out = tmp_path / "gen"
    assert driver.main(["--api", os.path.join(ROOT, "api"), "--out", str(out), "--generic", TABLE,
                        "--interop", os.path.join(ROOT, "runtime", "interop_bindings.txt")]) == 0
    units = sorted((out / "api").rglob("*.cpp")) + sorted((out / "api").rglob("*.h"))
    found = [(unit.name, m.group(1), bool(m.group(3))) for unit in units for m in DEFINITION.finditer(unit.read_text())]
    assert len(found) > 10000
    assert [(unit, name) for unit, name, nothrow in found if not nothrow] == []
    # The declarations the headers give match (a mismatch would not compile; none is left out).
    declared = [line for unit in units if unit.suffix == ".h" for line in unit.read_text().splitlines()
                if re.match(r"(?:PyObject\*|int|bool) \w+\(.*\)( noexcept)?;$", line)]
    assert declared and [line for line in declared if not line.endswith(") noexcept;")] == []


def _table_entries(text):
    """The functions a hand-written unit hands to the interpreter: its method, property and slot tables."""
    names = set(re.findall(r'\{"[^"]*",\s*(?:reinterpret_cast<PyCFunction>\(reinterpret_cast<void \(\*\)\(\)>\()?(\w+)', text))
    names |= set(re.findall(r'\.(?:tp|sq|mp|nb|bf|am)_\w+\s*=\s*&?(\w+)', text))
    names |= {n for pair in re.findall(r'\{"[^"]*",\s*(\w+),\s*(\w+),\s*(?:nullptr|\w+),\s*nullptr\}', text) for n in pair}
    return {n for n in names if re.match(r"(wrp|fn_|PyInit)|[a-z]+_[a-z_]+$", n) and n not in ("nullptr",)}


def test_every_hand_written_slot_method_and_property_function_is_noexcept():
    sources = {}
    for folder in ("host", "runtime", "generic", "api"):
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(ROOT, folder, name), encoding="utf-8") as f:
                    sources[f"{folder}/{name}"] = f.read()
    entries = set().union(*(_table_entries(text) for text in sources.values()))
    definitions = [(path, m.group(1), bool(m.group(3))) for path, text in sources.items()
                   for m in DEFINITION.finditer(text) if m.group(1) in entries]
    assert len({name for _, name, _ in definitions}) > 150
    assert [(path, name) for path, name, nothrow in definitions if not nothrow] == []


def test_every_stand_in_member_reads_its_array_arguments_when_called():
    """Over the whole model: each stand-in member with an array parameter that takes lists (a constructor,
    method, static method or setter) reads it into a managed array before its body or behaviour runs."""
    from brimlegen.generic_arrays import array_row, readback_position
    rows, readback = instantiations.load_instantiations(TABLE)
    model = driver.load(os.path.join(ROOT, "api"), generic_rows=rows, readback_order=readback)
    checked = 0
    for m in model.modules:
        code = standin.emit_standin(model, m)
        for t in m.types:
            if t.kind == "enum":
                continue
            for name, types in standin.standin_described_params(t).items():
                arrays = [(k, d) for k, d in enumerate(types) if d and d.endswith("[]") and not d.startswith("ref ")]
                arrays = [(k, array_row(model, d[:-2], t.where)) for k, d in arrays]
                arrays = [(k, r) for k, r in arrays if "fromlist" in r.flags]
                if not arrays or f" {name}_{t.tag}(" not in code:  # (no setter of a read-only property)
                    continue
                start = code.index(f" {name}_{t.tag}(")
                body = code[start:code.index("\n}\n", start)]
                uses = ("behaviour::", "gen::property(", "gen::new_instance(", "object_of(self)", "gen::fill_out(")
                first_use = min(body.index(s) for s in uses if s in body)
                for k, r in arrays:
                    read = (f'gen::ArrayArg p{k}_read(p{k}, {readback_position(model, r.tag)}, '
                            f'"Brimle.Kovrin.Generic.Array_{r.tag}");')
                    assert read in body and body.index(read) < first_use, (t.name, name)
                checked += 1
    assert checked > 50, checked
