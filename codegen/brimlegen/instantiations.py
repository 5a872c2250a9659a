"""The generic instantiation table (generic/instantiations.txt) and the binding emission its kinds share."""

from __future__ import annotations

import os
from dataclasses import dataclass, field

from .boundary import number
from .cxx import emit_binding_struct
from .model import DescriptionError, HEX8


@dataclass
class Instantiation:
    tag: str
    element: str     # int32 ..., string, any, float[], sibling:<module>.<name>, or <path>@<class tag>
    form: str        # number string class value interface enum sibling floatarray variant
    flags: set
    where: str

    @property
    def element_tag(self):
        return self.element.split("@", 1)[1] if "@" in self.element else ""


FORMS = {"number", "string", "class", "value", "interface", "enum", "sibling", "floatarray", "variant"}
FLAGS = {"array", "fromlist", "iteration"}
# The three enumerables with a Python type of their own, and the one list.
ITERABLE_TYPES = ("24892AA5", "A4A29720", "BBEAD545")
LIST_TAG = "BBEAD545"


def load_instantiations(path):
    """The instantiation table, checked against the rules that tie its kinds together: (rows, the 50 tags of
    the read-back callback table in position order)."""
    rows, seen, readback = [], set(), []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            where = f"{os.path.basename(path)}:{number}"
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) < 3:
                raise DescriptionError(where, "expected 'tag element form flags...'")
            if line[0] == "readback":
                readback = line[1:]
                continue
            tag, element, form, flags = line[0], line[1], line[2], set(line[3:])
            if not HEX8.match(tag) or tag in seen:
                raise DescriptionError(where, f"bad or repeated tag '{tag}'")
            if form not in FORMS or not flags <= FLAGS:
                raise DescriptionError(where, f"unknown form or flag in {line[2:]}")
            if "array" in flags and "iteration" not in flags or "iteration" in flags and "array" not in flags:
                raise DescriptionError(where, "a Python array type and iteration come together")
            if "array" not in flags and "fromlist" not in flags:
                raise DescriptionError(where, "an input-only tag needs the conversion from a list")
            seen.add(tag)
            rows.append(Instantiation(tag, element, form, flags, where))
    fromlist = [r.tag for r in rows if "fromlist" in r.flags]
    if len(readback) != 50 or sorted(readback) != sorted(fromlist):
        raise DescriptionError(os.path.basename(path), "the readback line must list each of the 50 tags converted "
                                                       "from lists exactly once")
    return rows, readback


RECORD_CASTING_MEMBERS = [("btp_TypeOf", "int (*{f})(void**)"), ("btp_CastTo", "int (*{f})(const VariantArg*, void**)"),
                          ("btp_CastAs", "int (*{f})(const VariantArg*, void**)"),
                          ("btp_IsAssignable", "int (*{f})(const VariantArg*)")]


def emit_generic_binding(w, host, managed_type, members, test):
    """A generic binding singleton and its exported test, which reports the binding alone."""
    emit_binding_struct(w, host, managed_type, members)
    w(f"bool {test}(std::string& text) noexcept {{")
    w(f"    return fn_binding_text({host}::get_instance(), text);")
    w("}")


def emit_record_casting_services(w, fn, cast):
    """The six casting services of a generic wrapper over value records: fn(service) names them, `cast` is the
    PyCasting expression they call."""
    w(f"static PyObject* {fn('type_of')}(PyObject*, PyObject*) noexcept {{ return {cast}.type_of(); }}")
    w(f"static PyObject* {fn('cast_to')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.cast_to(arg); }}")
    w(f"static PyObject* {fn('cast_from')}(PyObject*, PyObject*) noexcept {{ return fn_not_castable(); }}")
    w(f"static PyObject* {fn('reinterpret_obj')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.reinterpret_obj(arg); }}")
    w(f"static PyObject* {fn('cast_as')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.cast_as(arg); }}")
    w(f"static PyObject* {fn('is_assignable')}(PyObject*, PyObject* arg) noexcept {{ return {cast}.is_assignable(arg); }}")


def emit_record_casting_members(w, k_t, k_r, suffix, members=None):
    """The stand-in's casting members: by default those that take value records (btp_TypeOf ...
    btp_IsAssignable); `members` gives others as (name, parameters, body)."""
    for name, params, body in members or (
            ("btp_TypeOf", "void** out", f"return gen::type_of({k_r}, out);"),
            ("btp_CastTo", "const VariantArg* value, void** out", f"return gen::cast_to({k_r}, value, out);"),
            ("btp_CastAs", "const VariantArg* value, void** out", f"return gen::cast_as({k_r}, value, out);"),
            ("btp_IsAssignable", "const VariantArg* value", f"return gen::is_assignable({k_r}, value);")):
        first = params.split(",")[0].split()[-1]
        w(f"static int {name}_{suffix}({params}) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"{name}\", gen::arg_text({first}), st)) return st;")
        w(f"    {body}")
        w("}")
