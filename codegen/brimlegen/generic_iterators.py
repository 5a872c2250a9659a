"""Generic enumerables and iterators: the element forms of the iterable tags and their bindings."""

from __future__ import annotations

from .generic_arrays import array_element
from .instantiations import RECORD_CASTING_MEMBERS, emit_generic_binding, emit_record_casting_services


# Native element type written by MoveNext and the conversion of a number element.
# Integers and floats go through the iterated-number writers, which reuse an item a consumer let go of.
GENERIC_NUMBERS = {
    "int8": ("int8_t", "fn_iterated_int({v})"), "int16": ("int16_t", "fn_iterated_int({v})"),
    "int32": ("int32_t", "fn_iterated_int({v})"), "int64": ("int64_t", "fn_iterated_int({v})"),
    "uint16": ("uint16_t", "fn_iterated_int({v})"), "uint32": ("uint32_t", "fn_iterated_int({v})"),
    "float": ("float", "fn_iterated_float({v})"), "double": ("double", "fn_iterated_float({v})"),
}
# The three iterator tags registered first, then the others in table order.
GENERIC_ITER_FIRST = ("25FFBED7", "24892AA5", "A4A29720", "BBEAD545")


def generic_element(model, row):
    """(native type, conversion of the element '{v}' to Python, stand-in value of '{v}', stand-in store into
    '*out' of a py::Value '{x}') for an iteration tag whose element can be built now, else None."""
    if row.form == "number" and row.element in GENERIC_NUMBERS:
        c, conv = GENERIC_NUMBERS[row.element]
        store = f"*out = static_cast<{c}>(gen::{'double_of' if c in ('float', 'double') else 'int_of'}({{x}}));"
        return c, conv, store
    if row.form == "string":
        return "void*", "fn_string_result({v})", "*out = gen::string_result({x});"
    if row.form == "floatarray":
        return "void*", "wrpPygn_conv_clr_to_py_array_FCB07591({v})", "*out = gen::handle_result({x});"
    if row.form == "sibling":
        e = array_element(model, row)
        if e.out == "void*":
            return "void*", e.elem + "::to_py({v})", "*out = gen::handle_result({x});"
        return e.out, e.elem + "::to_py({v})", f"gen::fill_record_bytes(out, sizeof({e.out}), {{x}});"
    by_tag = {t.tag: t for t in model.types.values()}
    t = by_tag.get(row.element_tag)
    if t is None:
        return None
    if row.form in ("class", "value") and t.kind in ("class", "struct"):
        return "void*", f"wrpPy_conv_clr_to_py_{t.full}({{v}})", "*out = gen::handle_result({x});"
    if row.form == "interface" and t.kind == "interface":
        return "PyObjectOutArg", f"wrpPy_conv_clr_to_py_{t.full}({{v}})", "gen::fill_record(out, {x});"
    if row.form == "enum" and t.kind == "enum":
        return "int32_t", f"wrpPy_conv_clr_to_py_{t.full}({{v}})", "*out = static_cast<int32_t>(gen::int_of({x}));"
    return None


def generic_iterators(model, rows):
    """The iteration tags whose element is available, in the generic module's registration order."""
    ready = [r for r in rows if "iteration" in r.flags and generic_element(model, r) is not None]
    first = [r for tag in GENERIC_ITER_FIRST for r in ready if r.tag == tag]
    return first + [r for r in ready if r not in first]


def emit_generic_enumerable(w, r, has_type):
    """The enumerable binding of a tag, its iteration slot and, for three tags, its Python type."""
    tag = r.tag
    host = f"PyHost_gn_Iterable_{tag}"
    members = [("GetEnumerator", "int (*{f})(void*, PyObjectOutArg*)")] + (RECORD_CASTING_MEMBERS if has_type else [])
    w(f"// ---- enumerables of {tag} " + "-" * 40)
    w()
    emit_generic_binding(w, host, f"Brimle.Kovrin.Generic.SiApiEnumerable_{tag}", members,
                         f"wrpPygn_bltp_{tag}_iterable_is_not_valid")
    w(f"PyObject* wrpPygn_bltp_{tag}_iterable_iter(PyObject* self) noexcept {{")
    w("    PyObjectOutArg out{nullptr, 0};")
    w(f"    int status = {host}::get_instance().GetEnumerator(fn_handle_of(self), &out);")
    w("    if (status < 0 || PyErr_Occurred()) return fn_iterator_end_or_failure(status < 0 ? status : -1);")
    w(f"    return fn_conv_clr_ifcimpl_to_py_ifcimpl(out, &wrpPygn_tyds_{tag}_IterWrapper);")
    w("}")
    if not has_type:
        w()
        return
    w(f"static bool wrpPygn_uafn_{tag}_iterable_invalidate() noexcept {{")
    w(f"    static const PyHostState state = fn_aggregate_host_state({host}::get_instance(), {{}});")
    w("    return fn_raise_if_not_valid(state);")
    w("}")
    w(f"extern PyTypeObject wrpPygn_tyds_{tag}_IterableWrapper;")
    w(f"static PyObject* wrpPygn_tpsb_{tag}_iterable_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {{")
    w(f"    if (wrpPygn_uafn_{tag}_iterable_invalidate()) return nullptr;")
    w("    return fn_new_wrapper(type, args, kwds);")
    w("}")
    cast = (f"PyCasting<{host}, PyCastArg::Record, false>{{&wrpPygn_tyds_{tag}_IterableWrapper, "
            f"wrpPygn_uafn_{tag}_iterable_invalidate}}")
    fn = lambda n: f"wrpPygn_bltp_{tag}_iterable_{n}"
    emit_record_casting_services(w, fn, cast)
    w(f"static PyMethodDef wrpPygn_tymd_{tag}_IterableWrapper[] = {{")
    for name, flags in (("type_of", "METH_STATIC | METH_NOARGS"), ("cast_to", "METH_STATIC | METH_O"),
                        ("cast_from", "METH_O"), ("reinterpret_obj", "METH_STATIC | METH_O"),
                        ("cast_as", "METH_STATIC | METH_O"), ("is_assignable", "METH_STATIC | METH_O")):
        w(f"    {{\"_{name}\", {fn(name)}, {flags}, nullptr}},")
    w("    {\"get_type\", wrapClrObject_get_type, METH_NOARGS, nullptr},")
    w("    {nullptr, nullptr, 0, nullptr},")
    w("};")
    w(f"PyTypeObject wrpPygn_tyds_{tag}_IterableWrapper = {{")
    w("    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)")
    w(f"    .tp_name = \"brimle.psd._kovrin._generic._IterableWrapper_{tag}\",")
    w("    .tp_basicsize = sizeof(PyClrObject),")
    w("    .tp_dealloc = wrapClrObject_tp_dealloc,")
    w("    .tp_hash = wrapClrObject_hash,")
    w("    .tp_flags = Py_TPFLAGS_DEFAULT,")
    w("    .tp_richcompare = wrapClrObject_tp_richcompare,")
    w(f"    .tp_iter = wrpPygn_bltp_{tag}_iterable_iter,")
    w(f"    .tp_methods = wrpPygn_tymd_{tag}_IterableWrapper,")
    w("    .tp_init = wrapClrObject_tp_init_fault,")
    w(f"    .tp_new = wrpPygn_tpsb_{tag}_iterable_tp_new,")
    w("};")
    w()
