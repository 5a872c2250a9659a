"""The stand-in's managed wrapper types of the described types, with their default members, their
registration, and the behaviour headers: the hooks a hand-written behaviour defines and the runtime names
it uses."""

from __future__ import annotations

import re
from dataclasses import dataclass, field

from .boundary import ENUM_C_TYPES, OUT_PARAMS, boundary, by_ref_form
from .cxx import Writer, cxx_str
from .generic_arrays import array_row, readback_position
from .model import INTEROP, DescriptionError
from .modules import module_file, module_parts, part_name
from .validate import native_members


def zero(c_type):
    return "nullptr" if c_type.endswith("*") else f"{c_type}(0)"


# ---- the behaviour hooks -------------------------------------------------------------------------------

@dataclass
class StandinMember:
    """One native member of a stand-in type: its default body, and the behaviours that may replace it (its
    own hook, then the shared ones of its families and bases, nearest first)."""
    name: str
    result: str
    params: list
    body: list
    default: str
    hook: str = ""                                # "<Type>__<key>" (empty: an enumeration's member)
    shared: list = field(default_factory=list)    # "<Name>__shape_<key>", taking the runtime type first
    refuses: str = ""                             # a method whose default raises NotImplementedException: its name


@dataclass
class HookPlan:
    """Every type's members, and the hook declarations by module: (result, name, params, where)."""
    members: dict = field(default_factory=dict)   # type ident -> [StandinMember]
    declarations: dict = field(default_factory=dict)  # module name -> [(result, name, params)]
    names: set = field(default_factory=set)       # every hook name declared
    namespace: str = "behaviour"


def hook_key(name):
    """The part of a hook's name that names the member: "ctor" for a constructor, the managed name for a
    method (no overload number), the native member's name otherwise."""
    if name.startswith("ctor_"):
        return "ctor"
    if name.startswith("call_"):
        return name.split("_", 2)[2]
    return name


def signature_suffix(types):
    """Overloads of one C++ signature told apart: their described parameter types, as a name."""
    parts = [re.sub(r"\W+", "_", t.replace("[]", "Array").replace("@", "")).strip("_") for t in types if t]
    return "_".join(parts) or "none"


def shared_names(model, t):
    """The names whose shared ("__shape_") behaviours a type's members take, nearest first: the type and
    each base class that is flagged "shared", each with its family (family=). A member tests each of them
    for a definition, so only the types that share behaviours name one."""
    out = []
    x = t
    while x is not None:
        for name in (x.ident if x.shared else "", x.family):
            if name and name not in out:
                out.append(name)
        x = model.types.get(x.base) if x.base else None
    return out


def hook_plan(model):
    """Every described type's stand-in members with their hooks, and the hook declarations by module
    (computed once per model)."""
    plan = getattr(model, "_hook_plan", None)
    if plan is not None:
        return plan
    plan = HookPlan(namespace=getattr(model, "hook_namespace", "behaviour"))
    shared = {}  # (name, C++ parameter types) -> {result: first type}, and the modules that declare it
    shared_in = {}
    for m in model.modules:
        decl = plan.declarations.setdefault(m.name, [])
        for t in m.types:
            collected = []

            def collect(name, result, params, body, default, refuses="", collected=collected):
                collected.append(StandinMember(name, result, params, body, default, refuses=refuses))
            plan.members[t.ident] = collected
            k_r = f"kRuntime_{t.tag}"
            if t.kind == "enum":
                enum_members(t, k_r, collect)
                continue
            standin_class_members(model, t, k_r, collect, plan.namespace)
            described = standin_described_params(t)
            groups = {}
            for s in collected:
                groups.setdefault((hook_key(s.name), tuple(c for c, _ in s.params)), []).append(s)
            chain = shared_names(model, t)
            for (key, types), group in groups.items():
                for s in group:
                    part = key if len(group) == 1 else f"{key}__{signature_suffix(described.get(s.name, []))}"
                    s.hook = f"{t.ident}__{part}"
                    decl.append((s.result, s.hook, s.params))
                    for owner in chain:
                        name = f"{owner}__shape_{part}"
                        s.shared.append(name)
                        shared.setdefault((name, types), {}).setdefault(s.result, t)
                        # Declared where its owner is and where its members are.
                        home = model.types[owner].module.name if owner in model.types else m.name
                        for where in (home, m.name):
                            shared_in.setdefault((name, types), {}).setdefault(where, s.params)
            if t.ctors:
                for owner in chain:
                    made = f"{owner}__shape_made"
                    home = model.types[owner].module.name if owner in model.types else m.name
                    shared.setdefault((made, ("void*",)), {}).setdefault("void", t)
                    for where in (home, m.name):
                        shared_in.setdefault((made, ("void*",)), {}).setdefault(where, [("void*", "made")])
            hooks = [(s.hook, tuple(c for c, _ in s.params)) for s in collected]
            if len(set(hooks)) != len(hooks):
                raise DescriptionError(t.where, f"{t.ident}: two members have one behaviour hook")
    # A shared behaviour on whose result type its members disagree is not offered.
    offered = {k for k, results in shared.items() if len(results) == 1}
    for key in sorted(offered):
        (result,) = shared[key]
        for home, params in shared_in[key].items():
            plan.declarations.setdefault(home, []).append((result, key[0], [("const char*", "runtime")] + list(params)))
    for members in plan.members.values():
        for s in members:
            s.shared = [n for n in s.shared if (n, tuple(c for c, _ in s.params)) in offered]
    for decls in plan.declarations.values():
        plan.names |= {n for _, n, _ in decls}
    model._hook_plan = plan
    return plan


def behaviour_header(model, m):
    """The header of a module's behaviour hooks, below the stand-in's generated folder."""
    return f"behaviour/{module_file(model, m)}.h"


def emit_behaviour_header(model, m):
    plan = hook_plan(model)
    w = Writer()
    w(f"// Generated by codegen/brimlegen from {m.source}: the behaviour hooks of {m.name} and the runtime")
    w("// names of its types. A behaviour defines a hook qualified (void " + plan.namespace + "::Type__member(...) {...}).")
    w("#pragma once")
    w()
    w("#include <standin/generated.h>")
    w()
    w("namespace runtime_name {")
    for t in m.types:
        w(f"constexpr char {t.ident}[] = {cxx_str(runtime_name(t))};")
    w("}  // namespace runtime_name")
    w()
    # Hidden: the generated members call them directly, and a member tests a shared hook's address.
    w("#pragma GCC visibility push(hidden)")
    w(f"namespace {plan.namespace} {{")
    seen = set()
    for result, name, params in plan.declarations.get(m.name, []):
        sig = ", ".join(f"{c.replace('gen::', 'standin::gen::')} {n}" for c, n in params)
        if (name, sig) in seen:
            continue
        seen.add((name, sig))
        weak = "[[gnu::weak]] " if "__shape_" in name else ""
        w(f"{weak}{result} {name}({sig});")
    w(f"}}  // namespace {plan.namespace}")
    w("#pragma GCC visibility pop")
    return w.text()


def emit_runtime_names_header(model, rows):
    """The runtime names of the generic arrays (runtime_name::<element>_array)."""
    w = Writer()
    w("// Generated by codegen/brimlegen from the generic instantiation table: the runtime names of the")
    w("// stand-in's generic arrays.")
    w("#pragma once")
    w()
    w("namespace runtime_name {")
    by_tag = {t.tag: t for t in model.types.values()}
    used = set()
    for r in rows:
        e = r.element
        if "@" in e:
            name = by_tag[r.element_tag].ident if r.element_tag in by_tag else e.split("@")[0].rsplit(".", 1)[-1]
        else:
            name = e.split(":")[-1].rsplit(".", 1)[-1]
        name = re.sub(r"\W+", "_", name.replace("[]", "_array")).strip("_") + "_array"
        if name in used:
            name = f"{name}_{r.tag}"
        used.add(name)
        w(f"constexpr char {name}[] = \"Brimle.Kovrin.Generic.Array_{r.tag}\";")
    w("}  // namespace runtime_name")
    return w.text()


def text_of(c, n):
    """The journal text of one argument."""
    if c in ("void*", "const PyStringArg*", "const VariantArg*", "const PyBytesArg*", "const int64_t*",
             "const uint32_t*", "const uint8_t*", "const gen::AnyArg*"):
        return f"gen::arg_text({n})"
    if n == "out":
        return '"out"'
    if c == "void**":
        return f'"ref " + gen::arg_text(*{n})'
    if c in ("float*", "double*"):
        return f'"ref " + gen::arg_text(static_cast<double>(*{n}))'
    if c.endswith("*"):
        return f'"ref " + gen::arg_text(static_cast<int64_t>(*{n}))'
    if c in ("float", "double"):
        return f"gen::arg_text(static_cast<double>({n}))"
    return f"gen::arg_text(static_cast<int64_t>({n}))"


def enum_members(t, k_r, member):
    c = ENUM_C_TYPES[t.value][0]
    member("btp_TypeOf", "int", [("void**", "out")], [f"return gen::type_of({k_r}, out);"], "st")
    for name, fn_name, first in (("btp_CastTo", "enum_cast_to", "const VariantArg*"),
                                 ("btp_ReInterpretObj", "enum_reinterpret_obj", "void*")):
        member(name, "int", [(first, "value"), (f"{c}*", "out")],
               ["int64_t v = 0;", f"int rc = gen::{fn_name}({k_r}, value, &v);",
                f"if (rc != 0) *out = static_cast<{c}>(v);", "return rc;"], "st")
    member("btp_AsUniEnum", "int", [(c, "value"), ("void**", "out")],
           [f"return gen::enum_as_uni_enum({k_r}, static_cast<int64_t>(value), out);"], "st")
    member("btp_CastAs", "int", [("void*", "handle"), (f"{c}*", "out")],
           ["int64_t v = 0;", f"int rc = gen::enum_cast_as({k_r}, handle, &v);",
            f"if (rc != 0) *out = static_cast<{c}>(v);", "return rc;"], "st")
    member("btp_IsAssignable", "int", [("void*", "handle")], [f"return gen::is_assignable({k_r}, handle);"], "st")
    member("btp_GetType", "int", [(c, "value"), ("void**", "out")],
           [f"return gen::enum_get_type({k_r}, static_cast<int64_t>(value), out);"], "st")


def standin_units(model, m):
    """The stand-in units of a module, as (file name without .cpp, source, types): one for the module, or
    one per description file when it is described in several (each registers its own types)."""
    parts = module_parts(m)
    if len(parts) <= 1:
        return [(module_file(model, m), m.source, m.types)]
    return [(f"{module_file(model, m)}.{part_name(m, source)}", source, types) for source, types in parts]


def registration_function(model, m, source=None):
    """The function that registers a stand-in unit's wrapper types: the module's, or one part's."""
    if source is None or len(module_parts(m)) <= 1:
        return f"register_generated_{m.tag}"
    return f"register_generated_{m.tag}_" + re.sub(r"\W", "_", part_name(m, source))


def emit_standin(model, m, source=None, types=None):
    """The stand-in unit of a module (source None) or of one of its description files."""
    plan = hook_plan(model)
    ns = plan.namespace
    types = m.types if types is None else types
    w = Writer()
    w(f"// Generated by codegen/brimlegen from {source or m.source}: the stand-in's managed wrapper types of {m.name}.")
    w(f"// Members journal their call and keep property values; a behaviour's definition of a hook (a strong")
    w(f"// {ns}::<Type>__<member>) replaces the weak default here, and shared ones are tried before it.")
    w("#include <standin/generated.h>")
    w()
    w('#include "interop.h"')
    w(f'#include "{behaviour_header(model, m)}"')
    w()
    w("using namespace standin;")
    w()
    reg = Writer()
    tables = set()
    for t in types:
        tag = t.tag
        k_t, k_r = f"kWrapper_{tag}", f"kRuntime_{tag}"
        w(f"static const char {k_t}[] = {cxx_str(t.wrapper)};")
        w(f"static const char {k_r}[] = {cxx_str(runtime_name(t))};")
        members = plan.members[t.ident]
        described = standin_described_params(t) if t.kind != "enum" else {}
        readback = enumeration_getters(model, t)
        for s in members:
            sig = ", ".join(f"{c} {n}" for c, n in s.params)
            args = ", ".join(n for _, n in s.params)
            ret = "return " if s.result != "void" else ""
            body = s.body
            if s.hook:
                # The default: the nearest shared behaviour there is, else the member's own default body.
                unused = ", ".join(f"[[maybe_unused]] {c} {n}" for c, n in s.params)
                # A refusing default lies in the section that tells it apart from a behaviour (gen::on_default_body).
                section = ", gnu::section(\"brimle_default_methods\")" if s.refuses else ""
                w(f"[[gnu::weak{section}]] {s.result} {ns}::{s.hook}({unused}) {{")
                pointer = f"{s.result} (*)({', '.join(['const char*'] + [c for c, _ in s.params])})"
                for name in s.shared:
                    call = f"{ns}::{name}({', '.join([k_r] + [n for _, n in s.params])})"
                    w(f"    if (static_cast<{pointer}>(&{ns}::{name}) != nullptr) {{")
                    w(f"        {ret}{call};")
                    if not ret:
                        w("        return;")
                    w("    }")
                for line in body:
                    w("    " + line)
                w("}")
                call = f"{ns}::{s.hook}({args})"
                known = readback.get(s.name)
                if known is not None:
                    # A value no member has (one a file held) reads as the natural default; the slot keeps it.
                    call = (f"gen::known_member({call}, {member_table(known, w, tables)}, "
                            f"{s.result}({known.default_value}))")
                body = [f"{ret}{call};"]
            fn = f"{s.name}_{tag}"
            texts = [text_of(c, n) for c, n in s.params]
            args_text = texts[0] if len(texts) == 1 else f"gen::join_args({{{', '.join(texts)}}})" if texts else '""'
            default = s.default
            # An injected status is the answer of members with a number result.
            if s.result not in ("void", "int") and not s.result.endswith("*"):
                default = f"static_cast<{s.result}>(st)"
            ret_default = "" if s.result == "void" else f" {default}"
            # No C++ exception leaves a member: it is registered through guarded<>, whose handler turns one
            # into the member's managed exception.
            w(f"static {s.result} {fn}({sig}) {{")
            w("    int st = 0;")
            w(f"    if (!quiet() && intercepted({k_t}, {cxx_str(s.name)}, {args_text}, st)) return{ret_default};")
            if s.params and s.params[0] == ("void*", "self") and s.name.startswith(("call_", "get_", "set_")):
                w(f"    if (gen::refused_when_disposed(self, {k_r})) return{ret_default};")
            if s.name.startswith(("call_", "set_", "setsa_")):
                w("    gen::note_change();")
            for line in array_reads(model, t, s.params, described.get(s.name, []), ret_default):
                w("    " + line)
            for line in body:
                w("    " + line)
            w("}")
        assert [s.name for s in members] == model.binding(t), ([s.name for s in members], model.binding(t))
        # The members are added when the runtime is first asked for one of them (set_member_installer).
        w(f"static void install_members_{tag}(Type* t) {{")
        for s in members:
            w(f"    add_member(t, {cxx_str(s.name)}, guarded<&{s.name}_{tag}>({k_r}, {cxx_str(s.name)}));")
            if s.refuses:
                # Listed by the test controls while neither a behaviour nor a shared hook replaces the default.
                pointer = f"{s.result} (*)({', '.join(c for c, _ in s.params)})"
                tests = [f"gen::on_default_body(reinterpret_cast<const void*>(static_cast<{pointer}>(&{ns}::{s.hook})))"]
                shared_pointer = f"{s.result} (*)({', '.join(['const char*'] + [c for c, _ in s.params])})"
                tests += [f"static_cast<{shared_pointer}>(&{ns}::{n}) == nullptr" for n in s.shared]
                w(f"    if ({' && '.join(tests)})")
                w(f"        note_default_method(t, {cxx_str(s.name)}, {cxx_str(s.refuses)});")
        w("}")
        reg(f"    set_member_installer(register_type(INTEROP_ASSEMBLY, {k_t}, Kind::Class, \"System.Object\"), "
            f"&install_members_{tag});")
        w()
    w(f"void {registration_function(model, m, source)}() {{")
    for line in reg.lines:
        w(line)
    w("}")
    return w.text()


def enumeration_getters(model, t):
    """{getter: enumeration} of a type's properties of an enumeration that is no bit set: what they read
    back is a member."""
    out = {}
    for p in t.props if t.kind != "enum" else []:
        e = model.types.get(p.type)
        if e is not None and e.kind == "enum" and not e.bitset and e.members:
            out[f"get_{p.managed}"] = e
    return out


def member_table(e, w, tables):
    """The name of the unit's table of an enumeration's member values, written before its first use."""
    name = f"kMembers_{e.tag}"
    if name not in tables:
        tables.add(name)
        c = ENUM_C_TYPES[e.value][0]
        values = ", ".join(f"{v}" if -2**31 <= v < 2**31 else f"{v}{'LL' if v < 0 else 'ULL'}"
                           for v in dict.fromkeys(v for _, v in e.members))
        w(f"static const {c} {name}[] = {{{values}}};  // {e.name}")
    return name


def array_reads(model, t, params, described, ret_default):
    """A member reads every array argument in full when it is called, as the library does: a Python list's
    or sequence's items are converted one by one into a managed array of the parameter's type, handed on
    in its place, so a wrong element fails the call (with its conversion's error) before it does anything."""
    out = []
    for (c_type, name), d in zip(params, described):
        if c_type != "const VariantArg*" or not d or not d.endswith("[]") or by_ref_form(d):
            continue
        row = array_row(model, d[:-2], t.where)
        if "fromlist" not in row.flags:
            continue
        position = readback_position(model, row.tag)
        out += [f"gen::ArrayArg {name}_read({name}, {position}, \"Brimle.Kovrin.Generic.Array_{row.tag}\");",
                f"if (!{name}_read.ok()) return{ret_default};",
                f"{name} = {name}_read.get();"]
    return out


def standin_class_members(model, t, k_r, member, ns):
    """Default members of a class, struct or interface, in binding order."""
    kinds = {}  # managed member -> (boundary type name, where) of its value
    for p in t.props:
        kinds[f"get_{p.managed}"] = kinds[f"set_{p.managed}"] = (p.type, p.where, p.managed, False)
    for p in t.statics:
        kinds[f"getsa_{p.managed}"] = kinds[f"setsa_{p.managed}"] = (p.type, p.where, p.managed, True)
    results = {f"call_{o.num}_{o.managed}": o for m in t.methods for o in m.overloads}
    class_name = runtime_name(t).rsplit(".", 1)[-1]
    described = standin_described_params(t)
    for name, ret, types in native_members(model, t):
        # Object-typed arguments are variant-form records, read through the Python side.
        params = [("const gen::AnyArg*" if d == "object" else c, f"p{i}")
                  for i, (c, d) in enumerate(zip(types, described.get(name, []) + [None] * len(types)))]
        if name.startswith("call_") or name.startswith("get") or name.startswith("set"):
            static = name.startswith(("getsa_", "setsa_")) or (name in results and results[name].static)
            if not static:
                params[0] = ("void*", "self")
        if params and ret == "void" and params[-1][0] in OUT_PARAMS and not name.startswith("set"):
            params[-1] = (params[-1][0], "out")
        if name.startswith("btp_"):
            names = ["out"] if len(params) == 1 and name == "btp_TypeOf" else ["value", "out"]
            params = [(c, n) for (c, _), n in zip(params, names)]
        zero_ret = zero(ret) if ret != "void" else ""
        body = []
        refuses = ""
        if name.startswith("ctor_"):
            # A constructor argument named like a property (width -> Width) sets that property.
            ctor = next(c for c in t.ctors if f"ctor_{c.num}_{t.name}" == name)
            by_name = {p.managed.lower(): p.managed for b in reversed(list(shape_bases(model, t))) for p in b.props}
            body = [f"void* made = gen::new_instance({k_r});"]
            made_hooks = [f"{ns}::{n}__shape_made" for n in shared_names(model, t)]
            any_made = " || ".join(f"&{h} != nullptr" for h in made_hooks)
            for (c_type, pname), param in zip(params, ctor.params):
                managed = by_name.get(param.name.replace("_", "").lower())
                bd = boundary(model, param.type, ctor.where)
                if managed is not None:
                    body.append(f"if (standin::py::Value* slot = gen::property(made, {cxx_str(managed)})) "
                                f"*slot = {bd.to_value.format(n=pname)};")
                elif made_hooks:
                    # Under a shared behaviour, an argument that names no property is kept as "(<name>)".
                    body.append(f"if ({any_made})")
                    body.append(f"    if (standin::py::Value* slot = gen::property(made, {cxx_str(f'({param.name})')})) "
                                f"*slot = {bd.to_value.format(n=pname)};")
            for i, h in enumerate(made_hooks):
                body.append(f"{'else ' if i else ''}if (&{h} != nullptr) {{")
                body.append(f"    if (made != nullptr) {h}({k_r}, made);")
                body.append("}")
            body.append("return made;")
        elif name in results and not results[name].right:
            # No behaviour: the call is recorded, its arguments read, and the method refuses, naming itself.
            o = results[name]
            refuses = f"{class_name}.{o.managed}"
            if not o.static:
                body.append(f"if (object_of(self) == nullptr) return{' ' + zero_ret if zero_ret else ''};")
            body.append(f"gen::not_implemented({cxx_str(refuses)});")
            if ret != "void":
                body.append(f"return {zero_ret};")
        elif name in results:
            # A default answer that is right by definition (right="<reason>" in the description).
            o = results[name]
            if not o.static:
                body.append("(void)object_of(self);")
            if ret != "void":
                bd = boundary(model, o.result, o.where)
                body.append(f"return {bd.from_value.format(v='standin::py::Value()')};")
            elif params and params[-1][1] == "out":
                body.append("gen::fill_out(out, standin::py::Value());")
        elif name in kinds:
            typ, where, managed, static = kinds[name]
            bd = boundary(model, typ, where)
            slot = (f"&gen::static_property({k_r}, {cxx_str(managed)})" if static
                    else f"gen::property(self, {cxx_str(managed)})")
            if name.startswith("get"):
                body.append(f"standin::py::Value* slot = {slot};")
                if bd.out_record:
                    body.append("gen::fill_out(out, slot != nullptr ? *slot : standin::py::Value());")
                else:
                    # An enumeration property never set reads as its default member.
                    e = model.types.get(typ)
                    unset = (f"static_cast<{ret}>({e.default_value})" if e is not None and e.kind == "enum"
                             else None)
                    if unset is not None and e.default_value != 0:
                        body.append("if (slot == nullptr || slot->tag == standin::py::Value::Tag::Null) "
                                    f"return {unset};")
                    body.append(f"return slot != nullptr ? {bd.from_value.format(v='*slot')} : {zero(ret)};")
            else:
                # The value is read in full (a list's items read back) before anything is stored.
                value = params[-1][1]
                body.append(f"standin::py::Value value = {bd.to_value.format(n=value)};")
                body.append("if (standin::py::py_error_pending()) return;")
                body.append(f"if (standin::py::Value* slot = {slot}) *slot = value;")
        elif name == "btp_TypeOf":
            body = [f"return gen::type_of({k_r}, out);"]
        elif name == "btp_CastTo":
            body = [f"return gen::cast_to({k_r}, value, out);"]
        elif name == "btp_CastFrom":
            params = [("void*", "self"), ("void*", "type"), ("void**", "out")]
            body = ["return gen::cast_from(self, type, out);"]
        elif name in ("btp_SqGetItem", "btp_SqGetItemNoCheck"):
            params = [("void*", "self"), ("int32_t", "index"), (types[2], "out")]
            body = ["(void)object_of(self);", "(void)index;", "(void)out;", "return 2;  // no items by default"]
        elif name == "btp_ReInterpretObj":
            body = [f"return gen::reinterpret_obj({k_r}, value, out);"]
        elif name == "btp_CastAs":
            body = [f"return gen::cast_as({k_r}, value, out);"]
        elif name == "btp_IsAssignable":
            body = [f"return gen::is_assignable({k_r}, value);"]
        member(name, ret, params, body or ([f"return {zero_ret};"] if ret != "void" else []),
               "st" if ret == "int" else zero_ret, refuses)


def shape_bases(model, t):
    """The class itself and its bases, nearest first."""
    while t is not None:
        yield t
        t = model.types.get(t.base) if t.base else None


def standin_described_params(t):
    """Description types of each member's parameters, aligned with its native parameters (None where the
    native parameter has no description type: the object itself)."""
    def split(params):
        # A split by-reference parameter's out-value address has no description type of its own.
        return [x for p in params for x in ([p.type, None] if p.type.startswith("inout ") else [p.type])]
    out = {f"ctor_{c.num}_{t.name}": [p.type for p in c.params] for c in t.ctors}
    for m in t.methods:
        for o in m.overloads:
            out[f"call_{o.num}_{o.managed}"] = ([] if o.static else [None]) + split(o.params)
    for p in t.props:
        out[f"set_{p.managed}"] = [None, p.type]
    for p in t.statics:
        out[f"setsa_{p.managed}"] = [p.type]
    return out


def runtime_name(t):
    return t.key or (t.wrapper.replace("WrpNs_", "").rsplit(".WrpCs_", 1)[0] + "." + t.name)


def emit_standin_registry(model):
    w = Writer()
    w("// Generated by codegen/brimlegen: registers the stand-in's generated managed types.")
    w("#include <standin/runtime.h>")
    w()
    functions = [registration_function(model, m, source) for m in model.modules for _, source, _ in standin_units(model, m)]
    for name in functions:
        w(f"void {name}();")
    w()
    w(f"void {model.registry}() {{")
    w("    using standin::Kind;")
    w("    // The library's own runtime types, every base before the types derived from it.")
    done = set()

    def runtime(t):
        if t.ident in done:
            return
        done.add(t.ident)
        if t.base:
            runtime(model.types[t.base])
        if t.kind == "enum":
            w(f"    standin::register_type(\"Brimle.PSD\", {cxx_str(runtime_name(t))}, Kind::Enum, \"System.Enum\");")
        elif t.kind == "struct":
            w(f"    standin::register_type(\"Brimle.PSD\", {cxx_str(runtime_name(t))}, Kind::Struct, \"System.ValueType\");")
        elif t.kind == "interface":
            w(f"    standin::register_type(\"Brimle.PSD\", {cxx_str(runtime_name(t))}, Kind::Interface, nullptr);")
        else:
            base = runtime_name(model.types[t.base]) if t.base else "System.Object"
            w(f"    standin::register_type(\"Brimle.PSD\", {cxx_str(runtime_name(t))}, Kind::Class, {cxx_str(base)});")
    for m in model.modules:
        for t in m.types:
            runtime(t)
    for m in model.modules:
        for t in m.types:
            for i in dict.fromkeys(t.interfaces + t.extends) if t.kind != "enum" else []:
                target = INTEROP[i][2] if i in INTEROP else runtime_name(model.types[i])
                w(f"    standin::add_interface({cxx_str(runtime_name(t))}, {cxx_str(target)});")
    w("    // The interop assembly's wrapper types with their members.")
    for name in functions:
        w(f"    {name}();")
    w("}")
    return w.text()
