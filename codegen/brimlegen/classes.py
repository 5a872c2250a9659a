"""The module's wrappers of classes, structs and interfaces: binding singletons, validity, type objects,
dispatchers, properties, static fields, converters and casting services."""

from __future__ import annotations

from .boundary import boundary, by_ref_form
from .cxx import cxx_str, emit_binding_struct
from .model import (COLLECTION_TAKEOVER, INLINE_OVERLOADS, INTEROP, LIST_TAKEOVER, MOST_OVERLOAD_PARAMS,
                    DescriptionError)

# A generated method is a vector call (METH_FASTCALL | METH_KEYWORDS); a function tried by a dispatcher
# (an overload beyond the inline ones, an exported helper) takes the dispatcher's arguments.
CALL_PARAMS = "PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames"
TRIED_PARAMS = "PyObject* self, PyCallArgs& call, PyObject** err_out"


def tried_refusals(row, failed):
    """What a tried function does when the call does not bind to its `row`, and when a converter refused:
    it saves the parser's error for its dispatcher and returns `failed`."""
    save = f"*err_out = fn_fetch_parse_error(); return {failed}; }}"
    return f"{{ fn_refuse_call(call, {row}); {save}", "{ " + save
from .validate import native_members


class ClassEmitter:
    def __init__(self, model, t, w):
        self.model, self.t, self.w = model, t, w
        self.host = f"PyHost_cs_{t.full}"
        self.type_obj = f"wrpPy_tyds_{t.full}"
        self.invalidate = f"wrpPy_uafn_{t.full}_invalidate"

    def b(self, name, where):
        return boundary(self.model, name, where)

    def pre(self, prefix):
        """Members of an interface that others extend are listed again by them: the shared names."""
        if not self.shared:
            return prefix
        return {"mtfn": "htfn", "mgfn": "hgfn", "pafn": "phfn"}[prefix]

    @property
    def shared(self):
        return self.t.kind == "interface" and any(self.t.ident in o.extends for o in self.model.types.values())

    @property
    def link(self):
        return "" if self.t.kind == "interface" else "static "

    def members(self):
        """(member name, field declaration) in binding order."""
        return [(name, f"{ret} (*{{f}})({', '.join(params)})") for name, ret, params in native_members(self.model, self.t)]

    def emit(self):
        t, w = self.t, self.w
        w(f"// ---- {t.name} ({t.where}) " + "-" * max(4, 80 - len(t.name) - len(t.where)))
        w()
        self.emit_binding()
        self.emit_validity()
        w(f"extern PyTypeObject {self.type_obj};")
        w()
        if t.kind in ("class", "struct", "interface"):
            self.emit_converters()
        self.emit_new_init()
        for m in t.methods:
            self.emit_method(m)
        for p in t.props:
            self.emit_property(p)
        for p in t.statics:
            self.emit_static(p)
        self.emit_casting()
        if t.indexer:
            self.emit_indexer()
        elif t.indexer_of:
            self.emit_indexer_tables(self.model.types[t.indexer_of].full)
        self.emit_tables()
        self.emit_type_object()
        self.emit_post_init()

    def emit_binding(self):
        emit_binding_struct(self.w, self.host, self.t.wrapper, self.members())

    def emit_validity(self):
        t, w = self.t, self.w
        state = f"wrpPy_uafn_{t.full}_create_aggregate_host_state"
        deps = ", ".join(self.dependency_test(d) for d in self.model.dependencies(t))
        if t.iterable:
            tag = self.model.iterable_tag(t)
            w(f"bool wrpPygn_bltp_{tag}_iterable_is_not_valid(std::string& text) noexcept;")
            w(f"PyObject* wrpPygn_bltp_{tag}_iterable_iter(PyObject* self) noexcept;")
        w(f"static const PyHostState& {state}() noexcept {{")
        w(f"    static const PyHostState state = fn_aggregate_host_state({self.host}::get_instance(), {{{deps}}});")
        w("    return state;")
        w("}")
        w(f"static bool {self.invalidate}() noexcept {{ return fn_raise_if_not_valid({state}()); }}")
        tested = f"fn_binding_text({self.host}::get_instance(), text)" if t.own_test else f"fn_host_state_text({state}(), text)"
        w(f"bool wrpPy_bltp_{t.full}_is_not_valid(std::string& text) noexcept {{ return {tested}; }}")
        w()

    def dependency_test(self, d):
        if d in INTEROP:
            return INTEROP[d][1]
        if d.startswith("@gen:"):
            return f"wrpPygn_bltp_{d[5:]}_iterable_is_not_valid"
        return f"wrpPy_bltp_{self.model.types[d].full}_is_not_valid"

    def emit_converters(self):
        t, w = self.t, self.w
        if t.kind in ("struct", "interface"):
            w(f"static int wrpPy_{t.full}_assignable(const VariantArg* record) noexcept {{ return {self.host}::get_instance().btp_IsAssignable(record); }}")
            w(f"static const PyValueInfo kInfo_{t.full} = {{&{self.type_obj}, {self.invalidate}, wrpPy_{t.full}_assignable,")
            w(f"                                          \"can't build {t.name} value from '%s'\"}};")
            w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, VariantArg* out) noexcept {{ return fn_conv_py_to_clr_{t.kind}(obj, out, kInfo_{t.full}); }}")
            if t.kind == "struct":
                w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}(void* handle) noexcept {{ return fn_conv_clr_stcobj_to_py_stcobj(handle, &{self.type_obj}); }}")
            else:
                w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}(const PyObjectOutArg& record) noexcept {{ return fn_conv_clr_ifcimpl_to_py_ifcimpl(record, &{self.type_obj}); }}")
            w()
            return
        w(f"static int wrpPy_{t.full}_assignable(void* handle) noexcept {{ return {self.host}::get_instance().btp_IsAssignable(handle); }}")
        w(f"static const PyClassInfo kInfo_{t.full} = {{&{self.type_obj}, {self.invalidate}, wrpPy_{t.full}_assignable,")
        w(f"                                          \"can't build {t.name} value from '%s'\"}};")
        w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, void** out) noexcept {{ return fn_conv_py_to_clr_class(obj, out, kInfo_{t.full}); }}")
        w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}(void* handle) noexcept {{ return fn_conv_clr_clsobj_to_py_clsobj(handle, &{self.type_obj}); }}")
        w()

    def emit_new_init(self):
        t, w = self.t, self.w
        w(f"static PyObject* wrpPy_tpsb_{t.full}_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {{")
        w(f"    if ({self.invalidate}()) return nullptr;")
        w("    return fn_new_wrapper(type, args, kwds);")
        w("}")
        if not t.ctors:
            w()
            return
        host = f"{self.host}::get_instance()"
        init = f"wrpPy_tpsb_{t.full}_tp_init"

        def call(c, indent):
            passes = [x for p in c.params for x in self.b(p.type, c.where).passes(f"a_{p.name}")]
            w(f"{indent}void* handle = {host}.ctor_{c.num}_{t.name}({', '.join(passes)});")
            w(f"{indent}return fn_store_constructed(self, handle, {'true' if t.kind == 'struct' else 'false'});")

        if len(t.ctors) == 1:
            c = t.ctors[0]
            row = f"{init}_params"
            self.emit_row(row, c.params, c.where)
            w(f"static int {init}(PyObject* self, PyObject* args, PyObject* kwds) noexcept {{")
            w("    PyCallArgs call(args, kwds);")
            self.emit_take(c.params, c.where, row, "    ", f"{{ fn_refuse_call(call, {row}); return -1; }}", "return -1;")
            call(c, "    ")
            w("}")
            w()
            return
        for k, c in enumerate(t.ctors):
            if k >= INLINE_OVERLOADS:
                fn = f"wrpPy_ctfn_{t.full}_{c.num}_ctor"
                self.emit_row(f"{fn}_params", c.params, c.where)
                w(f"static int {fn}(PyObject* self, PyCallArgs& call, PyObject** err_out) noexcept {{")
                self.emit_take(c.params, c.where, f"{fn}_params", "    ", *tried_refusals(f"{fn}_params", "-1"))
                call(c, "    ")
                w("}")
        table = f"wrpPy_ovrf_{t.full}_tp_init"
        refused = self.emit_refusal_table(table, [c if k < INLINE_OVERLOADS else None for k, c in enumerate(t.ctors)])
        w(f"static int {init}(PyObject* self, PyObject* args, PyObject* kwds) noexcept {{")
        w("    PyCallArgs call(args, kwds);")
        w(f"    PyDispatchErrors<{len(t.ctors)}> errors;")
        for k, c in enumerate(t.ctors):
            if k >= INLINE_OVERLOADS:
                w(f"    {{ int rc = wrpPy_ctfn_{t.full}_{c.num}_ctor(self, call, errors.slot({k})); "
                  f"if (*errors.slot({k}) == nullptr) return rc; }}")
                continue
            self.emit_trial(k, c.params, c.where, f"{table}[{k}]", "    ", lambda indent, c=c: call(c, indent))
        w(f"    errors.{f'refuse(call, {table})' if refused else 'raise()'};")
        w("    return -1;")
        w("}")
        w()

    def emit_refusal_table(self, name, rows):
        """The table of an overload set: one row per error slot, an overload (its names and parameters, that
        calls bind and the refusals parse) or None for one tried through its own function (which has a row
        of its own). False (no table) when every overload is."""
        if all(o is None for o in rows):
            return False
        w = self.w
        w(f"static constexpr PyOverloadParse {name}[] = {{")
        for o in rows:
            if o is None:
                w("    {{}, {}, true},  // tried through its own function")
                continue
            w(f"    {self.row(o.params, o.where)},")
        w("};")
        return True

    def row(self, params, where):
        """A parameter list as a PyOverloadParse: its names and how the refusals parse each parameter."""
        if len(params) > MOST_OVERLOAD_PARAMS:
            raise DescriptionError(where, f"a parameter list takes at most {MOST_OVERLOAD_PARAMS} parameters")
        names = ", ".join(cxx_str(p.name) for p in params)
        parses = ", ".join(self.param_parse(p, where) for p in params)
        return f"{{{{{names}}}, {{{parses}}}}}"

    def emit_row(self, name, params, where):
        """The row of a parameter list that a function binds by itself (a single overload, an own one)."""
        self.w(f"static constexpr PyOverloadParse {name}{self.row(params, where)};")

    def param_parse(self, p, where):
        form = by_ref_form(p.type)
        if form:
            return f"BRIMLE_PARAM_BY_REF({self.b(p.type[len(form):].strip(), where).converter})"
        return f"BRIMLE_PARAM({self.b(p.type, where).converter})"

    def declare_and_convert(self, params, where, indent):
        """Declares a parameter list's variables; returns the expression that converts the bound arguments
        `in` into them in parameter order through the converters the parser is given (the ones of the
        overload's row), so that a refusal is worded as the parser words it ("true" for none)."""
        convs = []
        for i, p in enumerate(params):
            bd = self.b(p.type, where)
            self.w(indent + bd.decl.format(n=f"a_{p.name}"))
            target = bd.target.format(n="a_" + p.name)
            convs.append(f"fn_took({bd.converter}(in[{i}], {target}), {i + 1})")
        return " && ".join(convs) or "true"

    def emit_take(self, params, where, row, indent, refuse, fail):
        """The arguments of a function's only parameter list (`row`): `refuse` runs when the call does not
        bind to it (after the parser's error for it is set), `fail` when a converter refused."""
        w = self.w
        w(f"{indent}PyObject* const* in = call.take({row});")
        w(f"{indent}if (in == nullptr) {refuse}")
        convert = self.declare_and_convert(params, where, indent)
        if convert != "true":
            w(f"{indent}if (!({convert})) {fail}")

    def emit_trial(self, k, params, where, row, indent, emit_call):
        """One inline trial of a dispatcher: skipped when the call does not bind to the overload or a
        pre-check rules an argument out, else converted; a refusal saves its error in slot k."""
        w = self.w
        checks = ["in != nullptr"] + [self.b(p.type, where).maybe.format(o=f"in[{i}]") for i, p in enumerate(params)]
        w(f"{indent}if (PyObject* const* in = call.take({row}); {' && '.join(c for c in checks if c != 'true')}) {{")
        convert = self.declare_and_convert(params, where, indent + "    ")
        w(f"{indent}    if ({convert}) {{")
        emit_call(indent + "        ")
        w(f"{indent}    }}")
        w(f"{indent}    errors.save({k});")
        w(f"{indent}}}")

    def emit_call(self, call, result, where, indent="    ", params=()):
        w = self.w
        refs = [p for p in params if self.b(p.type, where).by_ref]
        if result == "void":
            w(f"{indent}{call};")
            w(f"{indent}if (PyErr_Occurred()) return nullptr;")
            if refs:
                # Hand the out-values to the callers' lists in parameter order, all or none.
                w(f"{indent}PyTrPyObjStack<2> outs;")
                for k, p in enumerate(refs):
                    w(f"{indent}outs[{k}] = {self.b(p.type, where).by_ref.format(r='a_' + p.name)};")
                    w(f"{indent}if (outs[{k}] == nullptr) return nullptr;")
                lists = ", ".join(f"a_{p.name}_ref.list" for p in refs)
                w(f"{indent}PyObject* const lists[] = {{{lists}}};")
                w(f"{indent}if (fn_push_parbyref_outvalues(lists, outs.get_buffer(), {len(refs)}) < 0) return nullptr;")
            w(f"{indent}Py_RETURN_NONE;")
            return
        bd = self.b(result, where)
        if bd.out_record:
            w(indent + bd.out_decl.format(r="r"))
            passed = "r" if "[" in bd.out_decl else "&r"  # an array record decays, a struct is passed by address
            w(f"{indent}{call[:-1]}{', ' if not call.endswith('()') else ''}{passed});")
            w(indent + bd.result.format(r="r").replace("\n    ", "\n" + indent))
            return
        w(f"{indent}{bd.result_type} r = {call};")
        w(indent + bd.result.format(r="r").replace("\n    ", "\n" + indent))

    def call_of(self, o):
        args = ([] if o.static else ["fn_handle_of(self)"]) + [
            x for p in o.params for x in self.b(p.type, o.where).passes(f"a_{p.name}")]
        return f"{self.host}::get_instance().call_{o.num}_{o.managed}({', '.join(args)})"

    def forms(self, m):
        """(is_static, overloads, function name) of each form of a method name; the instance form also
        tries the inherited helpers (see helpers_of)."""
        statics = [o for o in m.overloads if o.static]
        instances = [o for o in m.overloads if not o.static]
        out = []
        for is_static, group in ((False, instances), (True, statics)):
            if not group and (is_static or not m.inherited):
                continue
            if len(group) == 1 and (is_static or not m.inherited):
                fn = f"wrpPy_{self.pre('mtfn')}_{self.t.full}_{group[0].num}_{m.py_name}"
            else:
                fn = f"wrpPy_{self.pre('mgfn')}_{self.t.full}_{'001' if is_static and instances else '000'}_{m.py_name}"
            out.append((is_static, group, fn))
        return out

    def helpers_of(self, m, is_static):
        """Exported helper functions of the bases that the instance dispatcher of `m` tries last."""
        if is_static:
            return []
        return [f"wrpPy_htgn_{self.model.types[b].full}_{num}_{m.py_name}" for b, num in m.inherited]

    @staticmethod
    def noargs(is_static, group):
        """A form of one overload without parameters: METH_NOARGS (with METH_STATIC when static)."""
        return len(group) == 1 and not group[0].params

    def emit_method(self, m):
        w = self.w
        for o in m.overloads:
            if o.helper:
                fn = f"wrpPy_htgn_{self.t.full}_{o.helper}_{m.py_name}"
                self.emit_row(f"{fn}_params", o.params, o.where)
                w(f"PyObject* {fn}({TRIED_PARAMS}) noexcept {{")
                self.emit_take(o.params, o.where, f"{fn}_params", "    ", *tried_refusals(f"{fn}_params", "nullptr"))
                self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                w("}")
        for is_static, group, fn in self.forms(m):
            helpers = self.helpers_of(m, is_static)
            if self.noargs(is_static, group) and not helpers:
                o = group[0]
                w(f"{self.link}PyObject* {fn}(PyObject* self, PyObject*) noexcept {{")
                if is_static:
                    w("    (void)self;")
                    w(f"    if ({self.invalidate}()) return nullptr;")
                self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                w("}")
                w()
                continue
            if len(group) == 1 and not helpers:
                o = group[0]
                self.emit_row(f"{fn}_params", o.params, o.where)
                w(f"{self.link}PyObject* {fn}({CALL_PARAMS}) noexcept {{")
                if is_static:
                    w("    (void)self;")
                    w(f"    if ({self.invalidate}()) return nullptr;")
                w("    PyCallArgs call(args, nargs, kwnames);")
                self.emit_take(o.params, o.where, f"{fn}_params", "    ", f"return fn_refuse_call(call, {fn}_params);",
                               "return nullptr;")
                self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                w("}")
                w()
                continue
            items = self.trial_items(m, is_static, group)
            inline = [o for kind, o in items if kind == "inline"]
            for k, o in enumerate(inline):
                if k >= INLINE_OVERLOADS:
                    own = f"wrpPy_mtgn_{self.t.full}_{o.num}_{m.py_name}"
                    self.emit_row(f"{own}_params", o.params, o.where)
                    w(f"static PyObject* {own}({TRIED_PARAMS}) noexcept {{")
                    if is_static:
                        w("    (void)self;")
                    self.emit_take(o.params, o.where, f"{own}_params", "    ",
                                   *tried_refusals(f"{own}_params", "nullptr"))
                    self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                    w("}")
            table = "wrpPy_ovrf_" + fn.split("_", 2)[2]
            refused = self.emit_refusal_table(table, [
                x if kind == "inline" and inline.index(x) < INLINE_OVERLOADS else None for kind, x in items])
            w(f"{self.link}PyObject* {fn}({CALL_PARAMS}) noexcept {{")
            if is_static:
                w("    (void)self;")
                w(f"    if ({self.invalidate}()) return nullptr;")
            w("    PyCallArgs call(args, nargs, kwnames);")
            w(f"    PyDispatchErrors<{len(items)}> errors;")
            for k, (kind, x) in enumerate(items):
                if kind == "call":
                    w(f"    {{ PyObject* r = {x}(self, call, errors.slot({k})); "
                      f"if (*errors.slot({k}) == nullptr) return r; }}")
                    continue
                o = x
                if inline.index(o) >= INLINE_OVERLOADS:
                    w(f"    {{ PyObject* r = wrpPy_mtgn_{self.t.full}_{o.num}_{m.py_name}(self, call, errors.slot({k})); "
                      f"if (*errors.slot({k}) == nullptr) return r; }}")
                    continue
                self.emit_trial(k, o.params, o.where, f"{table}[{k}]", "    ",
                                lambda indent, o=o: self.emit_call(self.call_of(o), o.result, o.where, indent=indent,
                                                                   params=o.params))
            w(f"    return errors.{f'refuse(call, {table})' if refused else 'raise()'};")
            w("}")
            w()

    def trial_items(self, m, is_static, group):
        """The dispatcher's trials in order: ("inline", overload) parsed in the dispatcher, or ("call",
        function) for an exported overload function (an own one named in a trial list, or a base's)."""
        if is_static or not m.trials:
            return [("inline", o) for o in group] + [("call", h) for h in self.helpers_of(m, is_static)]
        by_num = {o.num: o for o in group}
        items = []
        for base, num in m.trials:
            if base:
                items.append(("call", f"wrpPy_htgn_{self.model.types[base].full}_{num}_{m.py_name}"))
            elif by_num[num].helper:
                items.append(("call", f"wrpPy_htgn_{self.t.full}_{by_num[num].helper}_{m.py_name}"))
            else:
                items.append(("inline", by_num[num]))
        return items

    def emit_property(self, p):
        t, w = self.t, self.w
        bd = self.b(p.type, p.where)
        host = f"{self.host}::get_instance()"
        w(f"{self.link}PyObject* wrpPy_{self.pre('pafn')}_{t.full}_000_get_{p.py_name}(PyObject* self, void*) noexcept {{")
        self.emit_call(f"{host}.get_{p.managed}(fn_handle_of(self))", p.type, p.where)
        w("}")
        if p.settable:
            w(f"{self.link}int wrpPy_{self.pre('pafn')}_{t.full}_000_set_{p.py_name}(PyObject* self, PyObject* value, void*) noexcept {{")
            w(f"    if (value == nullptr) return fn_refuse_delete({cxx_str(p.py_name)});")
            w("    " + bd.decl.format(n="v"))
            w(f"    if (!{bd.converter}(value, {bd.target.format(n='v')})) return -1;")
            w(f"    {host}.set_{p.managed}(fn_handle_of(self), {bd.pass_expr.format(n='v')});")
            w("    return PyErr_Occurred() ? -1 : 0;")
            w("}")
        w()

    def emit_static(self, p):
        t, w = self.t, self.w
        bd = self.b(p.type, p.where)
        host = f"{self.host}::get_instance()"
        w(f"static PyObject* wrpPy_spvg_{t.full}_000_get_{p.py_name}(PyObject*, void*) noexcept {{")
        w(f"    if ({self.invalidate}()) return nullptr;")
        self.emit_call(f"{host}.getsa_{p.managed}()", p.type, p.where)
        w("}")
        if p.settable:
            w(f"static PyObject* wrpPy_spvg_{t.full}_000_set_{p.py_name}(PyObject*, PyObject* value) noexcept {{")
            w(f"    if ({self.invalidate}()) return nullptr;")
            w("    " + bd.decl.format(n="v"))
            w(f"    if (!{bd.converter}(value, {bd.target.format(n='v')})) return nullptr;")
            w(f"    {host}.setsa_{p.managed}({bd.pass_expr.format(n='v')});")
            w("    if (PyErr_Occurred()) return nullptr;")
            w("    Py_RETURN_NONE;")
            w("}")
        w(f"static PyGetSetDef wrpPy_sgsf_{t.full}_000_{p.py_name} = "
          f"{{{cxx_str(p.py_name)}, wrpPy_spvg_{t.full}_000_get_{p.py_name}, nullptr, nullptr, nullptr}};")
        w()

    def service(self, name):
        return f"wrpPy_blts_{self.t.full}_000_{name}"

    def emit_casting(self):
        t, w = self.t, self.w
        if t.kind == "static":
            w(f"static PyObject* {self.service('type_of')}(PyObject*, PyObject*) noexcept {{")
            w(f"    if ({self.invalidate}()) return nullptr;")
            w("    void* out = nullptr;")
            w(f"    int rc = {self.host}::get_instance().btp_TypeOf(&out);")
            w("    return fn_type_result(rc, out);")
            w("}")
            for name in ("cast_to", "cast_from", "cast_as"):
                w(f"static PyObject* {self.service(name)}(PyObject*, PyObject*) noexcept {{ return fn_not_castable(); }}")
            w(f"static PyObject* {self.service('reinterpret_obj')}(PyObject*, PyObject* arg) "
              f"noexcept {{ return fn_cannot_reinterpret(arg, &{self.type_obj}); }}")
            w(f"static PyObject* {self.service('is_assignable')}(PyObject*, PyObject*) noexcept {{ Py_RETURN_FALSE; }}")
            w()
            return
        arg = "Handle" if t.kind == "class" else "Record"
        reinterpret = "false" if t.kind == "interface" else "true"
        cast = (f"PyCasting<{self.host}, PyCastArg::{arg}, {reinterpret}>"
                f"{{&{self.type_obj}, {self.invalidate}}}")
        w(f"static PyObject* {self.service('type_of')}(PyObject*, PyObject*) noexcept {{ return {cast}.type_of(); }}")
        w(f"static PyObject* {self.service('cast_to')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.cast_to(arg); }}")
        if t.castfrom:
            w(f"static PyObject* {self.service('cast_from')}(PyObject* self, PyObject* arg) noexcept {{")
            w(f"    return fn_cast_from(self, arg, {self.host}::get_instance().btp_CastFrom);")
            w("}")
        else:
            w(f"static PyObject* {self.service('cast_from')}(PyObject*, PyObject*) noexcept {{ return fn_not_castable(); }}")
        w(f"static PyObject* {self.service('reinterpret_obj')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.reinterpret_obj(arg); }}")
        w(f"static PyObject* {self.service('cast_as')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.cast_as(arg); }}")
        w(f"static PyObject* {self.service('is_assignable')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.is_assignable(arg); }}")
        w()

    def emit_indexer(self):
        t, w = self.t, self.w
        bd = self.b(t.indexer, t.where)
        elem = self.model.types[t.indexer]
        host = f"{self.host}::get_instance()"
        w(f"static int wrpPy_{t.full}_item(void* handle, int32_t index, bool checked, PyObject** item) noexcept {{")
        if bd.out_record:
            w("    PyObjectOutArg out{nullptr, 0};")
        else:
            w("    void* out = nullptr;")
        w(f"    int status = checked ? {host}.btp_SqGetItem(handle, index, &out)")
        w(f"                         : {host}.btp_SqGetItemNoCheck(handle, index, &out);")
        release = "out.handle" if bd.out_record else "out"
        w(f"    if (status != 0 || PyErr_Occurred()) {{")
        w(f"        fn_drop_failed_result({release});")
        w("        return status;")
        w("    }")
        w(f"    *item = wrpPy_conv_clr_to_py_{elem.full}(out);")
        w("    return 0;")
        w("}")
        # Exported: a derived type (indexer_of=) installs them again in its own tables.
        w(f"PyObject* wrpPy_blts_{t.full}_sq_item(PyObject* self, Py_ssize_t i) noexcept {{ "
          f"return fn_indexer_sq_item(self, i, wrpPy_{t.full}_item); }}")
        w(f"PyObject* wrpPy_bltp_{t.full}_mp_subscript_infinite(PyObject* self, PyObject* key) noexcept {{ "
          f"return fn_indexer_subscript(self, key, wrpPy_{t.full}_item); }}")
        self.emit_indexer_tables(t.full)

    def emit_indexer_tables(self, owner):
        """The sequence and mapping tables of an indexer over the slot functions of `owner` (the type
        itself, or the base of indexer_of=, whose functions call through that base's binding)."""
        t, w = self.t, self.w
        if owner != t.full:
            w(f"PyObject* wrpPy_blts_{owner}_sq_item(PyObject* self, Py_ssize_t i) noexcept;")
            w(f"PyObject* wrpPy_bltp_{owner}_mp_subscript_infinite(PyObject* self, PyObject* key) noexcept;")
        w(f"static PySequenceMethods wrpPy_tysd_{t.full} = {{.sq_item = wrpPy_blts_{owner}_sq_item}};")
        w(f"static PyMappingMethods wrpPy_tygd_{t.full} = {{.mp_subscript = wrpPy_bltp_{owner}_mp_subscript_infinite}};")
        w()

    def emit_tables(self):
        t, w = self.t, self.w
        for m in t.methods:
            forms = self.forms(m)
            if len(forms) == 2:
                for (is_static, group, fn), num in zip(forms, ("000", "001")):
                    w(f"static PyMethodDef wrpPy_mxml_{t.full}_{num}_{m.py_name} = {self.method_def(m.py_name, is_static, group, fn)};")
        w(f"static PyMethodDef wrpPy_tymd_{t.full}[] = {{")
        if "@IDisposable" in t.interfaces:
            w("    {\"__enter__\", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},")
            w("    {\"__exit__\", wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr},")
        takeover = LIST_TAKEOVER if "@IList" in t.interfaces else (
            COLLECTION_TAKEOVER if "@ICollection" in t.interfaces else [])
        for name, fn, flags in takeover:
            w(f"    {{{cxx_str(name)}, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>({fn})), {flags}, nullptr}},")
        for m in t.methods:
            forms = self.forms(m)
            if len(forms) == 1:
                w(f"    {self.method_def(m.py_name, *forms[0])},")
        for base in self.model.base_interfaces(t):
            emitter = ClassEmitter(self.model, self.model.types[base], None)
            for m in emitter.t.methods:
                w(f"    {emitter.method_def(m.py_name, *emitter.forms(m)[0])},")
        slots = "wrapClrStruct" if t.kind == "struct" else "wrapClrObject"
        for name in t.services:
            if name == "get_type":
                w(f"    {{\"get_type\", {slots}_get_type, METH_NOARGS, nullptr}},")
                for p in t.statics:
                    if p.settable:
                        w(f"    {{\"set_{p.py_name}\", wrpPy_spvg_{t.full}_000_set_{p.py_name}, METH_O | METH_STATIC, nullptr}},")
            elif name == "_type_of":
                w(f"    {{\"_type_of\", {self.service('type_of')}, METH_NOARGS | METH_STATIC, nullptr}},")
            elif name == "_cast_from":
                w(f"    {{\"_cast_from\", {self.service('cast_from')}, METH_O, nullptr}},")
            else:
                w(f"    {{\"{name}\", {self.service(name[1:])}, METH_O | METH_STATIC, nullptr}},")
        w("    {nullptr, nullptr, 0, nullptr},")
        w("};")
        if self.all_props() or self.collection():
            w(f"static PyGetSetDef wrpPy_typd_{t.full}[] = {{")
            if self.collection():
                w("    {\"length\", wrpPye_bltp_icol_length_get, nullptr, nullptr, nullptr},")
            for owner, p in self.all_props():
                pre = ClassEmitter(self.model, owner, None).pre("pafn")
                setter = f"wrpPy_{pre}_{owner.full}_000_set_{p.py_name}" if p.settable else "nullptr"
                w(f"    {{{cxx_str(p.py_name)}, wrpPy_{pre}_{owner.full}_000_get_{p.py_name}, {setter}, nullptr, nullptr}},")
            w("    {nullptr, nullptr, nullptr, nullptr, nullptr},")
            w("};")
        w()

    def collection(self):
        """Whether the class takes over the interop list or collection protocol."""
        return "@IList" in self.t.interfaces or "@ICollection" in self.t.interfaces

    def all_props(self):
        """(declaring type, property) of the getset table: own properties, then the base interfaces'."""
        out = [(self.t, p) for p in self.t.props]
        for base in self.model.base_interfaces(self.t):
            out += [(self.model.types[base], p) for p in self.model.types[base].props]
        return out

    def method_def(self, name, is_static, group, fn):
        method = next(m for m in self.t.methods if m.py_name == name)
        if self.noargs(is_static, group) and not self.helpers_of(method, is_static):
            return f"{{{cxx_str(name)}, {fn}, METH_NOARGS{' | METH_STATIC' if is_static else ''}, nullptr}}"
        flags = "METH_FASTCALL | METH_KEYWORDS" + (" | METH_STATIC" if is_static else "")
        return f"{{{cxx_str(name)}, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>({fn})), {flags}, nullptr}}"

    def mixed(self):
        return [m for m in self.t.methods if len(self.forms(m)) == 2]

    def emit_protocol_tables(self):
        """The sequence (and mapping) tables of a class that implements the managed list or collection."""
        t, w = self.t, self.w
        if "@IList" in t.interfaces:
            w(f"static PySequenceMethods wrpPy_tysd_{t.full} = {{")
            w("    .sq_length = wrpPye_bltp_icol_sq_length,")
            w("    .sq_concat = wrpPye_bltp_ilist_sq_concat,")
            w("    .sq_repeat = wrpPye_bltp_ilist_sq_repeat,")
            w("    .sq_item = wrpPye_bltp_ilist_sq_item,")
            w("    .sq_ass_item = wrpPye_bltp_ilist_sq_ssitem,")
            w("    .sq_contains = wrpPye_bltp_ilist_sq_contains,")
            w("    .sq_inplace_concat = wrpPye_bltp_ilist_sq_inplace_concat,")
            w("    .sq_inplace_repeat = wrpPye_bltp_ilist_sq_inplace_repeat,")
            w("};")
            w(f"static PyMappingMethods wrpPy_tygd_{t.full} = {{")
            w("    .mp_length = wrpPye_bltp_icol_sq_length,")
            w("    .mp_subscript = wrpPye_bltp_ilist_mp_subscript,")
            w("    .mp_ass_subscript = wrpPye_bltp_ilist_mp_ssubscript,")
            w("};")
        elif "@ICollection" in t.interfaces:
            w(f"static PySequenceMethods wrpPy_tysd_{t.full} = {{")
            w("    .sq_length = wrpPye_bltp_icol_sq_length,")
            w("    .sq_concat = wrpPye_bltp_icol_sq_concat,")
            w("    .sq_repeat = wrpPye_bltp_icol_sq_repeat,")
            w("    .sq_contains = wrpPye_bltp_icol_sq_contains,")
            w("};")

    def emit_type_object(self):
        t, w = self.t, self.w
        self.emit_protocol_tables()
        w(f"PyTypeObject {self.type_obj} = {{")
        w("    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)")
        w(f"    .tp_name = {cxx_str(t.py_full_name)},")
        slots = "wrapClrStruct" if t.kind == "struct" else "wrapClrObject"
        w("    .tp_basicsize = sizeof(PyClrObject),")
        w(f"    .tp_dealloc = {slots}_tp_dealloc,")
        w(f"    .tp_repr = {slots}_str,")
        if t.indexer or t.indexer_of or "@IList" in t.interfaces:
            w(f"    .tp_as_sequence = &wrpPy_tysd_{t.full},")
            w(f"    .tp_as_mapping = &wrpPy_tygd_{t.full},")
        elif "@ICollection" in t.interfaces:
            w(f"    .tp_as_sequence = &wrpPy_tysd_{t.full},")
        w(f"    .tp_hash = {slots}_hash,")
        w("    .tp_flags = Py_TPFLAGS_DEFAULT,")
        w(f"    .tp_richcompare = {slots}_tp_richcompare,")
        if t.iterable:
            w(f"    .tp_iter = wrpPygn_bltp_{self.model.iterable_tag(t)}_iterable_iter,")
        elif "@IEnumerable" in t.interfaces:
            w("    .tp_iter = wrpPye_bltp_iterable_iter,")
        w(f"    .tp_methods = wrpPy_tymd_{t.full},")
        if self.all_props() or self.collection():
            w(f"    .tp_getset = wrpPy_typd_{t.full},")
        if t.base:
            w(f"    .tp_base = &wrpPy_tyds_{self.model.types[t.base].full},")
        init = f"wrpPy_tpsb_{t.full}_tp_init" if t.ctors else "wrapClrObject_tp_init_fault"
        w(f"    .tp_init = {init},")
        w(f"    .tp_new = wrpPy_tpsb_{t.full}_tp_new,")
        w("};")
        w()

    def has_post_init(self):
        """Whether the module initialiser calls the type's post-initialiser (static fields, mixed methods)."""
        return bool(self.t.statics or self.mixed())

    def emit_post_init(self):
        t, w = self.t, self.w
        if not self.has_post_init():
            return
        # Called by the module's initialiser, which may lie in another unit.
        w(f"int wrpPy_eypi_{t.full}() noexcept {{")
        for p in t.statics:
            w(f"    if (!fn_init_static_field(&{self.type_obj}, &wrpPy_sgsf_{t.full}_000_{p.py_name})) return -1;")
        for m in self.mixed():
            w(f"    if (!fn_init_mixed_method(&{self.type_obj}, &wrpPy_mxml_{t.full}_001_{m.py_name}, "
              f"&wrpPy_mxml_{t.full}_000_{m.py_name})) return -1;")
        w("    return 0;")
        w("}")
        w()
