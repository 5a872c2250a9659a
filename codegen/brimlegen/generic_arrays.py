"""Generic arrays: element forms, the array types with their slots, the conversion from lists and sequences
and the read-back callback table, on both sides of the boundary."""

from __future__ import annotations

from dataclasses import dataclass, field

from .boundary import Boundary, ENUM_C_TYPES
from .cxx import emit_binding_struct, type_ref
from .instantiations import emit_record_casting_members
from .model import DescriptionError



ARRAY_NUMBERS = {
    "int8": ("int8_t", "fn_conv_py_long_to_clr_int8"), "int16": ("int16_t", "fn_conv_py_long_to_clr_int16"),
    "int32": ("int32_t", "fn_conv_py_long_to_clr_int32"), "int64": ("int64_t", "fn_conv_py_long_to_clr_int64"),
    "uint16": ("uint16_t", "fn_conv_py_ulong_to_clr_uint16"), "uint32": ("uint32_t", "fn_conv_py_ulong_to_clr_uint32"),
    "float": ("float", "fn_conv_py_float_to_clr_float"), "double": ("double", "fn_conv_py_float_to_clr_double"),
}


# The drawing sibling's element types: the record they cross in (None: a handle) and their capsule slots.
SIBLING_ELEMENTS = {"sibling:brimle.sendarlow.PointF": ("ShlPointFObject", "EDE1485C_PointF"),
                    "sibling:brimle.sendarlow.Color": ("ShlColorObject", "52DA2AC5_Color"),
                    "sibling:brimle.sendarlow.imaging.ColorMap": (None, "9AB10FD3_ColorMap")}


@dataclass
class ArrayElement:
    elem: str        # the C++ element of generic_array (generic/generic_array.h)
    arg: str         # native type of an element argument
    out: str         # native type SqGetItem writes
    in_value: str    # stand-in: py::Value of the argument '{x}'
    store: str       # stand-in: py::Value '{v}' into '*out'
    ret: str = ""    # native result of SqGetItemNoCheck ("" when it fills an out record)


def array_element(model, row):
    """How the elements of an instantiation cross, or None while its element type is not described."""
    if row.form in ("number",) and row.element in ARRAY_NUMBERS:
        c, conv = ARRAY_NUMBERS[row.element]
        fl = c in ("float", "double")
        return ArrayElement(f"generic_array::NumberElement<{c}, {conv}, generic_array::number_to_py<{c}>>", c, c,
                            "gen::of_double({x})" if fl else "gen::of_int({x})",
                            f"*out = static_cast<{c}>(gen::{'double_of' if fl else 'int_of'}({{v}}));", c)
    if row.form == "string":
        return ArrayElement("generic_array::StringElement", "PyStringArg*", "PyObject*", "gen::of_string({x})",
                            "*out = static_cast<PyObject*>(gen::string_result({v}));", "PyObject*")
    if row.form == "variant":
        return ArrayElement("generic_array::VariantElement", "VariantArg*", "void*", "gen::of_variant({x})",
                            "*out = gen::handle_result({v});", "void*")
    if row.form == "floatarray":
        inner = "FCB07591"
        return ArrayElement(f"generic_array::HandleElement<VariantArg, wrpPygn_conv_py_to_clr_array_{inner}, "
                            f"wrpPygn_conv_clr_to_py_array_{inner}>", "VariantArg*", "void*",
                            f"gen::of_array({{x}}, {readback_position(model, inner)}, \"Brimle.Kovrin.Generic.Array_{inner}\")",
                            "*out = gen::handle_result({v});",
                            "void*")
    if row.form == "sibling":
        record, slots = SIBLING_ELEMENTS[row.element]
        pair = f"&wrpPyl_convcaps_py_to_clr_{slots}, &wrpPyl_convcaps_clr_to_py_{slots}"
        if record is None:
            return ArrayElement(f"generic_array::HandleElement<void*, generic_array::sibling_handle_in<{pair}>, "
                                f"generic_array::sibling_handle_out<{pair}>>", "void*", "void*",
                                "gen::of_handle({x})", "*out = gen::handle_result({v});", "void*")
        rec = record
        return ArrayElement(f"generic_array::RecordElement<{rec}, {pair}>", f"{rec}*", rec,
                            f"gen::of_record({{x}}, sizeof({rec}))", f"gen::fill_record_bytes(out, sizeof({rec}), {{v}});")
    by_tag = {t.tag: t for t in model.types.values()}
    t = by_tag.get(row.element_tag)
    if t is None:
        return None
    conv, to_py = f"wrpPy_conv_py_to_clr_{t.full}", f"wrpPy_conv_clr_to_py_{t.full}"
    if row.form == "class" and t.kind == "class":
        return ArrayElement(f"generic_array::HandleElement<void*, {conv}, {to_py}>", "void*", "void*",
                            "gen::of_handle({x})", "*out = gen::handle_result({v});", "void*")
    if row.form == "value" and t.kind == "struct":
        return ArrayElement(f"generic_array::HandleElement<VariantArg, {conv}, {to_py}>", "VariantArg*", "void*",
                            "gen::of_variant({x})", "*out = gen::handle_result({v});", "void*")
    if row.form == "interface" and t.kind == "interface":
        return ArrayElement(f"generic_array::InterfaceElement<{conv}, {to_py}>", "VariantArg*", "PyObjectOutArg",
                            "gen::of_variant({x})", "gen::fill_record(out, {v});")
    if row.form == "enum" and t.kind == "enum":
        c = ENUM_C_TYPES[t.value][0]
        return ArrayElement(f"generic_array::NumberElement<{c}, {conv}, {to_py}>", c, c, "gen::of_int({x})",
                            f"*out = static_cast<{c}>(gen::int_of({{v}}));", c)
    return None


def readback_position(model, tag):
    return model.readback_order.index(tag)


def generic_arrays(model, rows):
    """The instantiations whose element type can cross now, in table order."""
    return [r for r in rows if ("array" in r.flags or "fromlist" in r.flags) and array_element(model, r) is not None]


def array_row(model, element, where):
    """The instantiation of a description type "T[]" (T a number, str, a described type or float[])."""
    name = {"str": "string"}.get(element, element)
    if name.startswith("sendarlow."):  # the drawing sibling's values
        name = "sibling:brimle." + name
    t = model.types.get(name)
    for r in model.generic_rows:
        if (t is not None and r.element_tag == t.tag) or (t is None and r.element == name):
            if array_element(model, r) is None:
                raise DescriptionError(where, f"array of '{element}' cannot cross yet")
            return r
    raise DescriptionError(where, f"no managed array instantiation of '{element}'")


def array_boundary(model, element, where):
    r = array_row(model, element, where)
    tag = r.tag
    if "array" in r.flags:
        result = (f"if (PyErr_Occurred()) return fn_drop_failed_result({{r}});\n"
                  f"    return wrpPygn_conv_clr_to_py_array_{tag}({{r}});")
    else:
        result = f"#error the array of {tag} is passed in only"
    position = readback_position(model, tag) if "fromlist" in r.flags else -1
    return Boundary("const VariantArg*", "VariantArg {n}{{0, nullptr}};", f"wrpPygn_conv_py_to_clr_array_{tag}", "&{n}",
                    "void*", result, f"gen::of_array({{n}}, {position}, \"Brimle.Kovrin.Generic.Array_{tag}\")",
                    "gen::handle_result({v})",
                    "gen::arg_text({n})", "fn_maybe_array({o})")


ARRAY_MEMBERS = ["SqLength", "SqContains", "SqGetItem", "SqGetItemNoCheck", "SqSetItem", "SqSetItemNoChek",
                 "MpSetItems", "Reverse", "Sort", "IndexBy", "CountOf", "btp_TypeOf", "btp_CastTo",
                 "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"]


def array_members(e, has_type):
    """(member, field declaration) of an array binding in binding order."""
    if not has_type:
        return [("btp_IsAssignable", "int (*{f})(void*)")]
    nocheck = f"{e.ret} (*{{f}})(void*, int)" if e.ret else f"void (*{{f}})(void*, int, {e.out}*)"
    a = e.arg
    return [("SqLength", "int (*{f})(void*)"), ("SqContains", f"int (*{{f}})(void*, {a})"),
            ("SqGetItem", f"int (*{{f}})(void*, int, {e.out}*)"), ("SqGetItemNoCheck", nocheck),
            ("SqSetItem", f"int (*{{f}})(void*, int, {a})"), ("SqSetItemNoChek", f"void (*{{f}})(void*, int, {a})"),
            ("MpSetItems", "int (*{f})(void*, VariantArg*, int, int, int)"), ("Reverse", "void (*{f})(void*)"),
            ("Sort", "void (*{f})(void*, int)"), ("IndexBy", f"int (*{{f}})(void*, int, int, int, int, {a})"),
            ("CountOf", f"int (*{{f}})(void*, {a})"), ("btp_TypeOf", "int (*{f})(void**)"),
            ("btp_CastTo", "int (*{f})(const VariantArg*, void**)"), ("btp_ReInterpretObj", "int (*{f})(void*, void**)"),
            ("btp_CastAs", "int (*{f})(void*, void**)"), ("btp_IsAssignable", "int (*{f})(void*)")]


def emit_array_declarations(w, model, select, iterable):
    """The exported names of the array instantiations that `select` takes (and the int32 enumerable's type)."""
    if iterable and model.generic_rows:
        w("extern PyTypeObject wrpPygn_tyds_A4A29720_IterableWrapper;")
    for r in generic_arrays(model, model.generic_rows):
        if not select(r):
            continue
        tag = r.tag
        w(f"bool wrpPygn_bltp_{tag}_array_is_not_valid(std::string& text) noexcept;")
        if "fromlist" in r.flags:
            w(f"int wrpPygn_conv_py_to_clr_array_{tag}(PyObject* obj, VariantArg* out) noexcept;")
        if "array" in r.flags:
            w(f"extern PyTypeObject wrpPygn_tyds_{tag}_ArrayWrapper;")
            w(f"PyObject* wrpPygn_conv_clr_to_py_array_{tag}(void* handle) noexcept;")


def emit_generic_array(w, model, r, iterable_ready):
    """One array instantiation: binding, validity, the type with its slots and methods, the conversion from
    Python and the read-back callbacks."""
    tag, e = r.tag, array_element(model, r)
    has_type = "array" in r.flags
    host = f"PyHost_gn_Array_{tag}"
    ops = f"wrpPygn_{tag}_Array"
    w(f"// ---- arrays of {r.element} ({tag}) " + "-" * 40)
    w()
    emit_binding_struct(w, host, f"Brimle.Kovrin.Generic.SiApiArray_{tag}", array_members(e, has_type))
    deps = ["wrpPye_bltp_array_is_not_valid"] if has_type else []
    if has_type and iterable_ready:
        deps.append(f"wrpPygn_bltp_{tag}_iterable_is_not_valid")
    w(f"static const PyHostState& wrpPygn_uafn_{tag}_array_get_aggregate_host_state() noexcept {{")
    w(f"    static const PyHostState state = fn_aggregate_host_state({host}::get_instance(), {{{', '.join(deps)}}});")
    w("    return state;")
    w("}")
    w(f"static bool wrpPygn_uafn_{tag}_array_invalidate() noexcept {{")
    w(f"    return fn_raise_if_not_valid(wrpPygn_uafn_{tag}_array_get_aggregate_host_state());")
    w("}")
    w(f"bool wrpPygn_bltp_{tag}_array_is_not_valid(std::string& text) noexcept {{")
    w(f"    return fn_host_state_text(wrpPygn_uafn_{tag}_array_get_aggregate_host_state(), text);")
    w("}")
    type_ref = f"&wrpPygn_tyds_{tag}_ArrayWrapper" if has_type else "nullptr"
    w(f"static const generic_array::Info wrpPygn_info_{tag}{{{type_ref}, wrpPygn_uafn_{tag}_array_invalidate}};")
    w(f"using {ops} = generic_array::GenericArray<{e.elem}, {host}, wrpPygn_info_{tag}>;")
    if "fromlist" in r.flags:
        w(f"int wrpPygn_conv_py_to_clr_array_{tag}(PyObject* obj, VariantArg* out) noexcept {{ return {ops}::conv_py_to_clr(obj, out); }}")
        w(f"using wrpPygn_{tag}_ReadBack = generic_array::ReadBack<{e.elem}::convert>;")
        w(f"static void* m_pygn_pylist_{tag}_callbacks[1] = {{reinterpret_cast<void*>(&wrpPygn_{tag}_ReadBack::list_get_item)}};")
        w(f"static void* m_pygn_pyseq_{tag}_callbacks[1] = {{reinterpret_cast<void*>(&wrpPygn_{tag}_ReadBack::seq_get_item)}};")
    if not has_type:
        w()
        return
    w(f"PyObject* wrpPygn_conv_clr_to_py_array_{tag}(void* handle) noexcept {{")
    w(f"    return fn_conv_clr_clsobj_to_py_clsobj(handle, &wrpPygn_tyds_{tag}_ArrayWrapper);")
    w("}")
    w(f"static PySequenceMethods wrpPygn_tysd_{tag}_ArrayWrapper = {{")
    for slot, fn in (("sq_length", "sq_length"), ("sq_concat", "sq_concat"), ("sq_repeat", "sq_repeat"),
                     ("sq_item", "sq_item"), ("sq_ass_item", "sq_ssitem"), ("sq_contains", "sq_contains")):
        w(f"    .{slot} = {ops}::{fn},")
    w("};")
    w(f"static PyMappingMethods wrpPygn_tygd_{tag}_ArrayWrapper = {{")
    w(f"    .mp_length = {ops}::sq_length,")
    w(f"    .mp_subscript = {ops}::mp_subscript,")
    w(f"    .mp_ass_subscript = {ops}::mp_ssubscript,")
    w("};")
    w(f"static PyMethodDef wrpPygn_tymd_{tag}_ArrayWrapper[] = {{")
    for name, fn, flags in (("_type_of", "type_of", "METH_NOARGS | METH_STATIC"), ("_cast_to", "cast_to", "METH_O | METH_STATIC"),
                            ("_cast_from", "cast_from", "METH_O"), ("_reinterpret_obj", "reinterpret_obj", "METH_O | METH_STATIC"),
                            ("_cast_as", "cast_as", "METH_O | METH_STATIC"), ("_is_assignable", "is_assignable", "METH_O | METH_STATIC")):
        w(f"    {{\"{name}\", {ops}::{fn}, {flags}, nullptr}},")
    w("    {\"get_type\", wrapClrObject_get_type, METH_NOARGS, nullptr},")
    w(f"    {{\"index\", {ops}::index, METH_VARARGS, nullptr}},")
    w(f"    {{\"count\", {ops}::count, METH_O, nullptr}},")
    w(f"    {{\"sort\", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>({ops}::sort)), METH_VARARGS | METH_KEYWORDS, nullptr}},")
    w(f"    {{\"reverse\", {ops}::reverse, METH_NOARGS, nullptr}},")
    w(f"    {{\"copy\", {ops}::copy, METH_NOARGS, nullptr}},")
    w(f"    {{\"contains\", {ops}::contains, METH_O, nullptr}},")
    w("    {nullptr, nullptr, 0, nullptr},")
    w("};")
    w(f"static PyGetSetDef wrpPygn_typd_{tag}_ArrayWrapper[] = {{")
    w(f"    {{\"length\", {ops}::length, nullptr, nullptr, nullptr}},")
    w("    {nullptr, nullptr, nullptr, nullptr, nullptr},")
    w("};")
    w(f"PyTypeObject wrpPygn_tyds_{tag}_ArrayWrapper = {{")
    w("    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)")
    w(f"    .tp_name = \"brimle.psd._kovrin._generic._ArrayWrapper_{tag}\",")
    w("    .tp_basicsize = sizeof(PyClrObject),")
    w("    .tp_dealloc = wrapClrObject_tp_dealloc,")
    w(f"    .tp_as_sequence = &wrpPygn_tysd_{tag}_ArrayWrapper,")
    w(f"    .tp_as_mapping = &wrpPygn_tygd_{tag}_ArrayWrapper,")
    w("    .tp_hash = wrapClrObject_hash,")
    w("    .tp_flags = Py_TPFLAGS_DEFAULT,")
    w("    .tp_richcompare = wrapClrObject_tp_richcompare,")
    if iterable_ready:
        w(f"    .tp_iter = wrpPygn_bltp_{tag}_iterable_iter,")
    w(f"    .tp_methods = wrpPygn_tymd_{tag}_ArrayWrapper,")
    w(f"    .tp_getset = wrpPygn_typd_{tag}_ArrayWrapper,")
    w("    .tp_base = &wrpPye_tyds_ArrayWrapper,")
    w("    .tp_init = wrapClrObject_tp_init_fault,")
    w(f"    .tp_new = {ops}::tp_new,")
    w("};")
    w()


def emit_readback_table(w, model, rows):
    ready = {r.tag for r in generic_arrays(model, rows) if "fromlist" in r.flags}
    w("// The read-back callbacks by position: lists first, then sequences, one tag order for both halves; null")
    w("// while the tag's element type is not wrapped yet.")
    w("static void** m_all_py_generic_callbacks[100] = {")
    for half in ("pylist", "pyseq"):
        for tag in model.readback_order:
            w(f"    m_pygn_{half}_{tag}_callbacks," if tag in ready else f"    nullptr,  // {tag}")
    w("};")
    w("void*** get_all_pygn_generic_callbacks() noexcept { return m_all_py_generic_callbacks; }")
    w()


# The stand-in's element storage of an array tag: (native in-form storage, py::Value of the stored '{x}' as
# the read-back callback wrote it, journal text of an argument '{x}').
def standin_element(model, r, e):
    if r.form in ("number", "enum"):
        fl = e.arg in ("float", "double")
        text = "gen::arg_text(static_cast<double>({x}))" if fl else "gen::arg_text(static_cast<int64_t>({x}))"
        return e.arg, e.in_value, text
    if r.form == "string":
        return "PyStringArg", "gen::of_string(&{x})", "gen::arg_text({x})"
    if r.form == "class":
        return "void*", "gen::of_handle({x})", "gen::arg_text({x})"
    if r.form == "variant":
        return "VariantArg", "gen::of_python_variant(&{x})", "gen::arg_text({x})"
    if r.form == "sibling" and e.out != "void*":
        return e.out, e.in_value.replace("{x}", "&{x}"), f"gen::arg_text_bytes(reinterpret_cast<const uint8_t*>({{x}}), sizeof({e.out}))"
    if r.form == "floatarray":
        return "VariantArg", f"gen::of_array(&{{x}}, {readback_position(model, 'FCB07591')}, \"Brimle.Kovrin.Generic.Array_FCB07591\")", "gen::arg_text({x})"
    return "VariantArg", "gen::of_variant(&{x})", "gen::arg_text({x})"


# The compact form of the stand-in's collections of a number element type (collections.h).
NUMBER_FORMS = {"int8_t": "Int32", "int16_t": "Int32", "int32_t": "Int32", "uint8_t": "Int32", "uint16_t": "Int32",
                "uint32_t": "Int64", "int64_t": "Int64", "uint64_t": "Int64", "float": "Double", "double": "Double"}


def number_maker(stored_value):
    """"int" or "double" when the stored element is a number made by gen::of_int or gen::of_double, else None."""
    for maker, kind in (("gen::of_int(", "int"), ("gen::of_double(", "double")):
        if stored_value.startswith(maker) and stored_value.endswith(")"):
            return kind
    return None


def appended(stored_value, x):
    """The statement appending the stored element `x` to the Items `out`: numbers in place, other values
    moved in."""
    kind = number_maker(stored_value)
    if kind is not None:
        return f"out.push_{kind}({stored_value[stored_value.index('(') + 1:-1].format(x=x)})"
    return f"out.push({stored_value.format(x=x)})"


def stored_after_read(arg_value, store, failed):
    """The statements storing the element read from an argument: a number is stored as it is (its reading
    cannot fail); any other value is read first and stored only when that left no error pending (a list
    that does not convert, a stale handle), so a failed store keeps the element as it was. `store` is the
    statement with '{v}' for the value, `failed` what the member then does ("return -1;")."""
    if number_maker(arg_value) is not None:
        return [store.format(v=arg_value)]
    return [f"py::Value v = {arg_value};", f"if (py::py_error_pending()) {failed}", store.format(v="std::move(v)")]


def element_read(e, index):
    """The statement writing element `index` of `items` into *out: a number read in its compact form, any
    other element as it stands (made on the spot from a compact form, which stays compact)."""
    if number_maker(e.in_value) is not None:
        return f"*out = items->number_at<{e.out}>(static_cast<size_t>({index}));"
    return (f"items->with_item(static_cast<size_t>({index}), [&](const py::Value& v) {{ "
            f"{e.store.format(v='v')} }});")


def emit_standin_arrays(w, model, rows):
    """The stand-in's managed generic arrays: Items of the runtime type Brimle.Kovrin.Generic.Array_<TAG>
    with the elements in their own form at the boundary, and the readers of list and sequence arguments."""
    reg = []
    for r in generic_arrays(model, rows):
        tag, e = r.tag, array_element(model, r)
        # The stand-in sees Python objects as opaque pointers.
        e = ArrayElement(e.elem, e.arg, e.out.replace("PyObject*", "void*"), e.in_value,
                         e.store.replace("static_cast<PyObject*>", ""), e.ret.replace("PyObject*", "void*"))
        has_type = "array" in r.flags
        storage, stored_value, text = standin_element(model, r, e)
        k_t, k_r = f"kArray_{tag}", f"kArrayRuntime_{tag}"
        w(f"static const char {k_t}[] = \"Brimle.Kovrin.Generic.SiApiArray_{tag}\";")
        w(f"static const char {k_r}[] = \"Brimle.Kovrin.Generic.Array_{tag}\";")
        if "fromlist" in r.flags:
            p = readback_position(model, tag)
            w(f"static bool ReadItems_{tag}(void* source, bool list, coll::Items& out) {{")
            w("    if (!gen::length_fits(source, list)) return false;")
            w("    int64_t known = gen::list_length_now(source, list);")
            w("    if (known > 0) out.reserve(static_cast<size_t>(known));")
            w("    for (int32_t k = 0;; ++k) {")
            w("        if (k == gen::kMaxReadBackItems) return gen::too_many_items();")
            w("        // A list read to its length ends there, with no IndexError raised and cleared.")
            w("        if (k == known && (known = gen::list_length_now(source, list)) == k) return true;")
            w(f"        {storage} x{{}};")
            w("        void* item = nullptr;")
            w(f"        int rc = gen::read_back({p}, list, source, k, &item, &x);")
            w("        if (rc == -2) return gen::end_of_items();")
            w("        if (rc != 0) return false;")
            w(f"        {appended(stored_value, 'x')};")
            w("        if (item != nullptr) py::py_decref(item);")
            w("    }")
            w("}")
            reg.append(("reader", tag, p))
        w(f"static int btp_IsAssignable_array_{tag}(void* handle) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"btp_IsAssignable\", gen::arg_text(handle), st)) return st;")
        w(f"    return gen::is_assignable({k_r}, handle);")
        w("}")
        form = NUMBER_FORMS.get(e.arg) if number_maker(e.in_value) else None
        if not has_type:
            reg.append(("input", tag, form))
            w()
            continue
        arg_value = e.in_value.format(x="x")
        arg_text = text.format(x="x")
        enter = lambda member, args: (f"    if (!quiet()) [[unlikely]]\n"
                                      f"        if (auto st = gen::intercepted_call({k_t}, \"{member}\", [=] {{ return {args}; }})) "
                                      f"return *st;")
        items = "    coll::Items* items = coll::items_of(self);\n    if (items == nullptr) return -1;"
        w(f"static int SqLength_{tag}(void* self) {{")
        w(enter("SqLength", "gen::arg_text(self)"))
        w(items)
        w("    return static_cast<int>(items->size());")
        w("}")
        w(f"static int SqLength_fast_{tag}(void* self) noexcept {{")
        w("    if (coll::Items* items = coll::quiet_live_items(self)) [[likely]]")
        w("        return static_cast<int>(items->size());")
        w(f"    return full_path<&SqLength_{tag}>(self);")
        w("}")
        w(f"static int SqContains_{tag}(void* self, {e.arg} x) {{")
        w(enter("SqContains", arg_text))
        w(items)
        w(f"    return coll::count_in(items, {arg_value}) > 0 ? 1 : 0;")
        w("}")
        w(f"static int SqGetItem_{tag}(void* self, int i, {e.out}* out) {{")
        w(enter("SqGetItem", "std::to_string(i)"))
        w(items)
        w("    if (!coll::in_range(items, i)) return 2;")
        w(f"    {element_read(e, 'i')}")
        w("    return 0;")
        w("}")
        fast = {"SqLength"}
        if number_maker(e.in_value) is not None:  # a number read cannot throw: the loop's case answered at once
            fast.add("SqGetItem")
            w(f"static int SqGetItem_fast_{tag}(void* self, int i, {e.out}* out) noexcept {{")
            w("    coll::Items* items = coll::quiet_live_items(self);")
            w("    // (an element of a Codes collection is made on the spot, which may throw)")
            w("    if (items == nullptr || items->form() == coll::Form::Codes) [[unlikely]]")
            w(f"        return full_path<&SqGetItem_{tag}>(self, i, out);")
            w("    if (!coll::in_range(items, i)) return 2;")
            w(f"    {element_read(e, 'i')}")
            w("    return 0;")
            w("}")
        if e.ret:
            w(f"static {e.ret} SqGetItemNoCheck_{tag}(void* self, int i) {{")
            w(f"    {e.ret} result{{}};")
            w("    int st = 0;")
            w(f"    if (!quiet() && intercepted({k_t}, \"SqGetItemNoCheck\", std::to_string(i), st)) return result;")
            w(f"    {e.ret}* out = &result;")
        else:
            w(f"static void SqGetItemNoCheck_{tag}(void* self, int i, {e.out}* out) {{")
            w("    int st = 0;")
            w(f"    if (!quiet() && intercepted({k_t}, \"SqGetItemNoCheck\", std::to_string(i), st)) return;")
        w("    coll::Items* items = coll::items_of(self);")
        w("    if (items != nullptr && !coll::in_range(items, i)) coll::raise_out_of_range();")
        w("    if (items != nullptr && coll::in_range(items, i)) {")
        w(f"        {element_read(e, 'i')}")
        w("    }")
        if e.ret:
            w("    return result;")
        w("}")
        w(f"static int SqSetItem_{tag}(void* self, int i, {e.arg} x) {{")
        w(enter("SqSetItem", f"gen::join_args({{std::to_string(i), {arg_text}}})"))
        w(items)
        w("    if (!coll::in_range(items, i)) return 2;")
        for line in stored_after_read(arg_value, "items->set(static_cast<size_t>(i), {v});", "return -1;"):
            w("    " + line)
        w("    return 0;")
        w("}")
        w(f"static void SqSetItemNoChek_{tag}(void* self, int i, {e.arg} x) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"SqSetItemNoChek\", gen::join_args({{std::to_string(i), {arg_text}}}), st)) return;")
        w("    coll::Items* items = coll::items_of(self);")
        w("    if (items == nullptr) return;")
        w("    if (!coll::in_range(items, i)) return coll::raise_out_of_range();")
        for line in stored_after_read(arg_value, "items->set(static_cast<size_t>(i), {v});", "return;"):
            w("    " + line)
        w("}")
        w(f"static int MpSetItems_{tag}(void* self, VariantArg* source, int start, int count, int step) {{")
        w(enter("MpSetItems", "gen::join_args({gen::arg_text(source), std::to_string(start), std::to_string(count), "
                              "std::to_string(step)})"))
        w(items)
        w(f"    return gen::set_items_from(items, {k_r}, source, start, count, step);")
        w("}")
        w(f"static void Reverse_{tag}(void* self) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"Reverse\", gen::arg_text(self), st)) return;")
        w("    if (coll::Items* items = coll::items_of(self)) items->reverse();")
        w("}")
        w(f"static void Sort_{tag}(void* self, int descending) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"Sort\", std::to_string(descending), st)) return;")
        w("    if (coll::Items* items = coll::items_of(self)) items->sort(descending != 0);")
        w("}")
        w(f"static int IndexBy_{tag}(void* self, int has_start, int start, int has_stop, int stop, {e.arg} x) {{")
        w(enter("IndexBy", "gen::join_args({std::to_string(has_start), std::to_string(start), std::to_string(has_stop), "
                           f"std::to_string(stop), {arg_text}}})"))
        w(items)
        w(f"    return static_cast<int>(coll::index_by(items, {arg_value}, has_start, start, has_stop, stop));")
        w("}")
        w(f"static int CountOf_{tag}(void* self, {e.arg} x) {{")
        w(enter("CountOf", arg_text))
        w(items)
        w(f"    return static_cast<int>(coll::count_in(items, {arg_value}));")
        w("}")
        emit_record_casting_members(w, k_t, k_r, f"array_{tag}", (
            ("btp_TypeOf", "void** out", f"return gen::type_of({k_r}, out);"),
            ("btp_CastTo", "const VariantArg* value, void** out", f"return gen::cast_to({k_r}, value, out);"),
            ("btp_ReInterpretObj", "void* object, void** out", f"return gen::reinterpret_obj({k_r}, object, out);"),
            ("btp_CastAs", "void* handle, void** out", f"return gen::cast_as({k_r}, handle, out);")))
        reg.append(("array", tag, form, fast))
        w()
    w("static void register_generated_generic_arrays() {")
    for kind, tag, p, *fast in reg:
        fast = fast[0] if fast else set()
        if kind == "reader":
            w(f"    gen::register_array_reader({p}, &ReadItems_{tag});")
            continue
        w("    {")
        runtime = f"register_type(INTEROP_ASSEMBLY, kArrayRuntime_{tag}, Kind::Class, \"System.Array\")"
        w(f"        coll::register_form({runtime}, coll::Form::{p});" if p else f"        {runtime};")
        # The members are added when the runtime is first asked for one of them.
        w(f"        set_member_installer(register_type(INTEROP_ASSEMBLY, kArray_{tag}, Kind::Class, \"System.Object\"), "
          "[](Type* t) {")
        members = ["btp_IsAssignable"] if kind == "input" else ARRAY_MEMBERS
        for m in members:
            fn = f"{m}_array_{tag}" if m.startswith("btp_") else f"{m}_{tag}"
            entry = (f"guarded_with_fast_path<&{m}_fast_{tag}, &{fn}>" if m in fast else f"guarded<&{fn}>")
            w(f"            add_member(t, \"{m}\", {entry}(kArrayRuntime_{tag}, \"{m}\"));")
        w("        });")
        w("    }")
    w("}")
    w()
