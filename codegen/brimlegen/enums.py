"""The module's wrappers of enumerations: binding, casting services and the IntEnum builder's members."""

from __future__ import annotations

from .boundary import ENUM_C_TYPES
from .cxx import cxx_str, emit_binding_struct


class EnumEmitter:
    SERVICES = ["type_of", "cast_to", "cast_from", "reinterpret_obj", "as_uni_enum", "cast_as", "is_assignable",
                "get_type"]

    def __init__(self, model, t, w):
        self.model, self.t, self.w = model, t, w
        self.host = f"PyHost_cs_{t.full}"
        self.c_type, self.unsigned = ENUM_C_TYPES[t.value]

    def emit(self):
        t, w = self.t, self.w
        c = self.c_type
        w(f"// ---- {t.name} ({t.where}) " + "-" * max(4, 80 - len(t.name) - len(t.where)))
        w()
        members = [("btp_TypeOf", "int (*{f})(void**)"), ("btp_CastTo", f"int (*{{f}})(const VariantArg*, {c}*)"),
                   ("btp_ReInterpretObj", f"int (*{{f}})(void*, {c}*)"), ("btp_AsUniEnum", f"int (*{{f}})({c}, void**)"),
                   ("btp_CastAs", f"int (*{{f}})(void*, {c}*)"), ("btp_IsAssignable", "int (*{f})(void*)"),
                   ("btp_GetType", f"int (*{{f}})({c}, void**)")]
        assert [m for m, _ in members] == self.model.binding(t)
        emit_binding_struct(w, self.host, t.wrapper, members)
        state = f"wrpPy_uafn_{t.full}_create_aggregate_host_state"
        w(f"static const PyHostState& {state}() noexcept {{")
        w(f"    static const PyHostState state = fn_aggregate_host_state({self.host}::get_instance(), {{}});")
        w("    return state;")
        w("}")
        w(f"static bool wrpPy_uafn_{t.full}_invalidate() noexcept {{ return fn_raise_if_not_valid({state}()); }}")
        w()
        w(f"PyObject* wrpPy_tyds_{t.full} = nullptr;  // the built class; one reference kept for the process")
        w(f"static const PyEnumInfo kInfo_{t.full} = {{&wrpPy_tyds_{t.full}, \"can't build {t.name} value from '%s'\"}};")
        uns = "true" if self.unsigned else "false"
        # The conversions exist in the directions in which the package carries the enumeration.
        if "to_clr" in t.conversions:
            w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, {c}* out) noexcept {{")
            w("    int64_t value = 0;")
            w(f"    if (!fn_conv_py_to_clr_enum_int64(obj, &value, {uns}, kInfo_{t.full})) return 0;")
            w(f"    *out = static_cast<{c}>(value);")
            w("    return 1;")
            w("}")
        if "to_py" in t.conversions:
            w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}({c} value) noexcept {{")
            w(f"    return fn_conv_clr_to_py_enum_int64(static_cast<int64_t>(value), {uns}, kInfo_{t.full});")
            w("}")
        w()
        cast = f"PyEnumCasting<{self.host}, {c}>{{kInfo_{t.full}, wrpPy_uafn_{t.full}_invalidate}}"
        fn = lambda s: f"wrpPy_blts_{t.full}_000_{s}"
        w(f"static PyObject* {fn('type_of')}(PyObject*, PyObject*) noexcept {{ return {cast}.type_of(); }}")
        w(f"static PyObject* {fn('cast_to')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.cast_to(arg); }}")
        w(f"static PyObject* {fn('cast_from')}(PyObject*, PyObject*) noexcept {{ return fn_not_castable(); }}")
        w(f"static PyObject* {fn('reinterpret_obj')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.reinterpret_obj(arg); }}")
        w(f"static PyObject* {fn('as_uni_enum')}(PyObject* self, PyObject*) noexcept {{ return {cast}.as_uni_enum(self); }}")
        w(f"static PyObject* {fn('cast_as')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.cast_as(arg); }}")
        w(f"static PyObject* {fn('is_assignable')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.is_assignable(arg); }}")
        w(f"static PyObject* {fn('get_type')}(PyObject* self, PyObject*) noexcept {{ return {cast}.get_type(self); }}")
        w()
        flags = {"type_of": "METH_NOARGS | METH_STATIC", "cast_to": "METH_O | METH_STATIC", "cast_from": "METH_O",
                 "reinterpret_obj": "METH_O | METH_STATIC", "as_uni_enum": "METH_NOARGS",
                 "cast_as": "METH_O | METH_STATIC", "is_assignable": "METH_O | METH_STATIC", "get_type": "METH_NOARGS"}
        w(f"static PyEnumServices wrpPy_amml_{t.full} = {{")
        for s in self.SERVICES:
            name = s if s == "get_type" else "_" + s
            w(f"    {{{cxx_str(name)}, {fn(s)}, {flags[s]}, nullptr}},")
        w("};")
        w(f"static const PyEnumMember kMembers_{t.full}[] = {{")
        for name, value in t.members:
            w(f"    {{{cxx_str(name)}, {value}LL}},")
        w("};")
        w(f"PyObject* wrpPy_eypi_{t.full}() noexcept {{  // the builder the module's initialiser calls")
        w(f"    PyObject* cls = fn_build_enum({cxx_str(t.name)}, {cxx_str(t.py_full_name)}, kMembers_{t.full},")
        width = f", {int(c.strip('uint_t'))}" if t.bitset else ""
        w(f"                                  {len(t.members)}, {uns}, wrpPy_amml_{t.full}{width});")
        w("    // A failed build leaves no class behind: the conversions then find none instead of an older one.")
        w(f"    if (cls != nullptr) Py_XSETREF(wrpPy_tyds_{t.full}, Py_NewRef(cls));")
        w(f"    else Py_CLEAR(wrpPy_tyds_{t.full});")
        w("    return cls;")
        w("}")
        w()
