"""The generic list type, on both sides of the boundary."""

from __future__ import annotations

from .cxx import emit_binding_struct
from .generic_arrays import array_element, element_read, standin_element, stored_after_read
from .instantiations import LIST_TAG, emit_record_casting_members


def list_members(e):
    """(member, field declaration) of the generic list binding in binding order."""
    a = e.arg
    nocheck = f"{e.ret} (*{{f}})(void*, int)" if e.ret else f"void (*{{f}})(void*, int, {e.out}*)"
    return [("SqLength", "int (*{f})(void*)"), ("Add", f"void (*{{f}})(void*, {a})"),
            ("Remove", f"int (*{{f}})(void*, {a})"), ("Clear", "void (*{f})(void*)"),
            ("SqContains", f"int (*{{f}})(void*, {a})"), ("SqGetItem", f"int (*{{f}})(void*, int, {e.out}*)"),
            ("SqGetItemNoCheck", nocheck), ("SqSetItem", f"int (*{{f}})(void*, int, {a})"),
            ("SqSetItemNoChek", f"void (*{{f}})(void*, int, {a})"), ("Insert", f"void (*{{f}})(void*, int, {a})"),
            ("RemoveAt", "int (*{f})(void*, int)"), ("Pop", f"int (*{{f}})(void*, int, int, {e.out}*)"),
            ("SqInplaceConcat", "int (*{f})(void*, VariantArg*)"), ("SqInplaceRepeat", "void (*{f})(void*, int)"),
            ("MpSetItems", "int (*{f})(void*, VariantArg*, int, int, int)"),
            ("MpRemoveItems", "void (*{f})(void*, int, int, int)"), ("Reverse", "void (*{f})(void*)"),
            ("Sort", "void (*{f})(void*, int)"), ("IndexBy", f"int (*{{f}})(void*, int, int, int, int, {a})"),
            ("CountOf", f"int (*{{f}})(void*, {a})"), ("EnsureCapacity", "void (*{f})(void*, int)"),
            ("btp_TypeOf", "int (*{f})(void**)"), ("btp_CastTo", "int (*{f})(const VariantArg*, void**)"),
            ("btp_ReInterpretObj", "int (*{f})(void*, void**)"), ("btp_CastAs", "int (*{f})(void*, void**)"),
            ("btp_IsAssignable", "int (*{f})(void*)")]


LIST_METHODS = [("_type_of", "type_of", "METH_NOARGS | METH_STATIC"), ("_cast_to", "cast_to", "METH_O | METH_STATIC"),
                ("_cast_from", "cast_from", "METH_O"), ("_reinterpret_obj", "reinterpret_obj", "METH_O | METH_STATIC"),
                ("_cast_as", "cast_as", "METH_O | METH_STATIC"), ("_is_assignable", "is_assignable", "METH_O | METH_STATIC"),
                ("get_type", None, "METH_NOARGS"), ("extend", "extend", "METH_O"), ("append", "append", "METH_O"),
                ("insert", "insert", "METH_VARARGS"), ("remove", "remove", "METH_O"), ("pop", "pop", "METH_VARARGS"),
                ("clear", "clear", "METH_NOARGS"), ("index", "index", "METH_VARARGS"), ("count", "count", "METH_O"),
                ("sort", "sort", "METH_VARARGS | METH_KEYWORDS"), ("reverse", "reverse", "METH_NOARGS"),
                ("copy", "copy", "METH_NOARGS"), ("contains", "contains", "METH_O")]


def generic_list_row(model, rows):
    """The instantiation of the generic list, when its element type is wrapped."""
    for r in rows:
        if r.tag == LIST_TAG and array_element(model, r) is not None:
            return r
    return None


def emit_generic_list(w, model, r, iterable_ready):
    tag, e = r.tag, array_element(model, r)
    host, ops = f"PyHost_gn_List_{tag}", f"wrpPygn_{tag}_List"
    w(f"// ---- the list of {r.element} ({tag}) " + "-" * 40)
    w()
    emit_binding_struct(w, host, f"Brimle.Kovrin.Generic.SiApiList_{tag}", list_members(e))
    deps = [f"wrpPygn_bltp_{tag}_iterable_is_not_valid"] if iterable_ready else []
    w(f"static const PyHostState& wrpPygn_uafn_{tag}_list_get_aggregate_host_state() noexcept {{")
    w(f"    static const PyHostState state = fn_aggregate_host_state({host}::get_instance(), {{{', '.join(deps)}}});")
    w("    return state;")
    w("}")
    w(f"static bool wrpPygn_uafn_{tag}_list_invalidate() noexcept {{")
    w(f"    return fn_raise_if_not_valid(wrpPygn_uafn_{tag}_list_get_aggregate_host_state());")
    w("}")
    w(f"bool wrpPygn_bltp_{tag}_list_is_not_valid(std::string& text) noexcept {{")
    w(f"    return fn_host_state_text(wrpPygn_uafn_{tag}_list_get_aggregate_host_state(), text);")
    w("}")
    w(f"extern PyTypeObject wrpPygn_tyds_{tag}_ListWrapper;")
    w(f"static const generic_array::Info wrpPygn_list_info_{tag}{{&wrpPygn_tyds_{tag}_ListWrapper, "
      f"wrpPygn_uafn_{tag}_list_invalidate}};")
    w(f"using {ops} = generic_array::GenericList<{e.elem}, {host}, wrpPygn_list_info_{tag}>;")
    w(f"static PySequenceMethods wrpPygn_tysd_{tag}_ListWrapper = {{")
    for slot, fn in (("sq_length", "sq_length"), ("sq_concat", "sq_concat"), ("sq_repeat", "sq_repeat"),
                     ("sq_item", "sq_item"), ("sq_ass_item", "sq_ssitem"), ("sq_contains", "sq_contains"),
                     ("sq_inplace_concat", "sq_inplace_concat"), ("sq_inplace_repeat", "sq_inplace_repeat")):
        w(f"    .{slot} = {ops}::{fn},")
    w("};")
    w(f"static PyMappingMethods wrpPygn_tygd_{tag}_ListWrapper = {{")
    w(f"    .mp_length = {ops}::sq_length,")
    w(f"    .mp_subscript = {ops}::mp_subscript,")
    w(f"    .mp_ass_subscript = {ops}::mp_ssubscript,")
    w("};")
    w(f"static PyMethodDef wrpPygn_tymd_{tag}_ListWrapper[] = {{")
    for name, fn, flags in LIST_METHODS:
        if fn is None:
            w(f"    {{\"{name}\", wrapClrObject_get_type, {flags}, nullptr}},")
        elif "KEYWORDS" in flags:
            w(f"    {{\"{name}\", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>({ops}::{fn})), {flags}, nullptr}},")
        else:
            w(f"    {{\"{name}\", {ops}::{fn}, {flags}, nullptr}},")
    w("    {nullptr, nullptr, 0, nullptr},")
    w("};")
    w(f"static PyGetSetDef wrpPygn_typd_{tag}_ListWrapper[] = {{")
    w(f"    {{\"length\", {ops}::length, nullptr, nullptr, nullptr}},")
    w("    {nullptr, nullptr, nullptr, nullptr, nullptr},")
    w("};")
    w(f"PyTypeObject wrpPygn_tyds_{tag}_ListWrapper = {{")
    w("    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)")
    w(f"    .tp_name = \"brimle.psd._kovrin._generic._ListWrapper_{tag}\",")
    w("    .tp_basicsize = sizeof(PyClrObject),")
    w("    .tp_dealloc = wrapClrObject_tp_dealloc,")
    w(f"    .tp_as_sequence = &wrpPygn_tysd_{tag}_ListWrapper,")
    w(f"    .tp_as_mapping = &wrpPygn_tygd_{tag}_ListWrapper,")
    w("    .tp_hash = wrapClrObject_hash,")
    w("    .tp_flags = Py_TPFLAGS_DEFAULT,")
    w("    .tp_richcompare = wrapClrObject_tp_richcompare,")
    if iterable_ready:
        w(f"    .tp_iter = wrpPygn_bltp_{tag}_iterable_iter,")
    w(f"    .tp_methods = wrpPygn_tymd_{tag}_ListWrapper,")
    w(f"    .tp_getset = wrpPygn_typd_{tag}_ListWrapper,")
    w("    .tp_init = wrapClrObject_tp_init_fault,")
    w(f"    .tp_new = {ops}::tp_new,")
    w("};")
    w()


def emit_standin_list(w, model, r):
    """The stand-in's managed generic list: growable Items with the elements in their own form."""
    tag, e = r.tag, array_element(model, r)
    storage, stored_value, text = standin_element(model, r, e)
    k_t, k_r = f"kList_{tag}", f"kListRuntime_{tag}"
    arg_value, arg_text = e.in_value.format(x="x"), text.format(x="x")
    w(f"static const char {k_t}[] = \"Brimle.Kovrin.Generic.SiApiList_{tag}\";")
    w(f"static const char {k_r}[] = \"Brimle.Kovrin.Generic.List_{tag}\";")
    pre = "    int st = 0;\n    if (!quiet() && intercepted({t}, \"{m}\", {a}, st)) return{r};\n    coll::Items* items = coll::items_of(self);"
    body = lambda m, a, r="": pre.format(t=k_t, m=m, a=a, r=r)
    w(f"static void Add_list_{tag}(void* self, {e.arg} x) {{")
    w(body("Add", arg_text))
    w("    if (items == nullptr) return;")
    for line in stored_after_read(arg_value, "items->push({v});", "return;"):
        w("    " + line)
    w("}")
    w(f"static int Remove_list_{tag}(void* self, {e.arg} x) {{")
    w(body("Remove", arg_text, " st"))
    w(f"    return items != nullptr ? coll::remove_value(items, {arg_value}) : -1;")
    w("}")
    w(f"static void Clear_list_{tag}(void* self) {{")
    w(body("Clear", "gen::arg_text(self)"))
    w("    if (items != nullptr) items->assign({});")
    w("}")
    w(f"static void Insert_list_{tag}(void* self, int i, {e.arg} x) {{")
    w(body("Insert", f"gen::join_args({{std::to_string(i), {arg_text}}})"))
    w("    if (items == nullptr) return;")
    for line in stored_after_read(arg_value, "coll::insert_at(items, i, {v});", "return;"):
        w("    " + line)
    w("}")
    w(f"static int RemoveAt_list_{tag}(void* self, int i) {{")
    w(body("RemoveAt", "std::to_string(i)", " st"))
    w("    return items != nullptr ? coll::remove_at(items, i) : -1;")
    w("}")
    w(f"static int Pop_list_{tag}(void* self, int has_index, int index, {e.out}* out) {{")
    w(body("Pop", "gen::join_args({std::to_string(has_index), std::to_string(index)})", " st"))
    w("    if (items == nullptr) return -1;")
    w("    if (items->empty()) return 1;")
    w("    int64_t at = has_index ? index : -1;")
    w("    if (at < 0) at += static_cast<int64_t>(items->size());")
    w("    if (!coll::in_range(items, at)) return 2;")
    w(f"    {element_read(e, 'at')}")
    w("    coll::erase_at(items, static_cast<size_t>(at));")
    w("    return 0;")
    w("}")
    w(f"static int SqInplaceConcat_list_{tag}(void* self, VariantArg* source) {{")
    w(body("SqInplaceConcat", "gen::arg_text(source)", " st"))
    w("    return items != nullptr ? coll::inplace_concat(items, source) : 0;")
    w("}")
    w(f"static void SqInplaceRepeat_list_{tag}(void* self, int n) {{")
    w(body("SqInplaceRepeat", "std::to_string(n)"))
    w("    if (items != nullptr) coll::inplace_repeat(items, n);")
    w("}")
    w(f"static void MpRemoveItems_list_{tag}(void* self, int start, int count, int step) {{")
    w(body("MpRemoveItems", "gen::join_args({std::to_string(start), std::to_string(count), std::to_string(step)})"))
    w("    if (items != nullptr) coll::remove_items(items, start, count, step);")
    w("}")
    w(f"static void EnsureCapacity_list_{tag}(void* self, int n) {{")
    w(body("EnsureCapacity", "std::to_string(n)"))
    w("    if (items != nullptr && n > 0) items->reserve(items->size() + static_cast<size_t>(n));")
    w("}")
    emit_record_casting_members(w, k_t, k_r, f"list_{tag}", (
        ("btp_TypeOf", "void** out", f"return gen::type_of({k_r}, out);"),
        ("btp_CastTo", "const VariantArg* value, void** out", f"return gen::cast_to({k_r}, value, out);"),
        ("btp_ReInterpretObj", "void* object, void** out", f"return gen::reinterpret_obj({k_r}, object, out);"),
        ("btp_CastAs", "void* handle, void** out", f"return gen::cast_as({k_r}, handle, out);"),
        ("btp_IsAssignable", "void* handle", f"return gen::is_assignable({k_r}, handle);")))
    w(f"static void register_generated_generic_list() {{")
    w(f"    register_type(INTEROP_ASSEMBLY, {k_r}, Kind::Class, \"System.Object\");")
    w(f"    Type* t = register_type(INTEROP_ASSEMBLY, {k_t}, Kind::Class, \"System.Object\");")
    own = {"Add", "Remove", "Clear", "Insert", "RemoveAt", "Pop", "SqInplaceConcat", "SqInplaceRepeat", "MpRemoveItems",
           "EnsureCapacity", "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"}
    for m, _ in list_members(e):
        # The array's members serve the rest, under the array's names (those their journal entries carry).
        fn, names = (f"{m}_list_{tag}", k_r) if m in own else (f"{m}_{tag}", f"kArrayRuntime_{tag}")
        w(f"    add_member(t, \"{m}\", guarded<&{fn}>({names}, \"{m}\"));")
    w("}")
    w()
