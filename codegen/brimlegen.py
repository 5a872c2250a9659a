#!/usr/bin/env python3
"""Generator of the wrapper code of brimle.psd from the interface descriptions under api/.

    brimlegen.py --api DIR --out DIR [--behaviours DIR] [--dump FILE] [--list]

Reads every *.api file below --api, validates the descriptions and writes, below --out:
  api/<module>.cpp        the module's binding singletons, validity states, type objects, members,
                          converters, casting services and module initialiser;
  api/declarations.h      the exported names of every described type, for the other modules;
  api/modules.inc         the first-level module initialisers for the package builder, in order;
  standin/<module>.cpp    the stand-in's managed wrapper types with default members;
  standin/registry.cpp    registration of all of them;
and, with --dump, the binding table of every managed wrapper type as JSON.
--list prints the files it would write (for the build system) and exits.

Description format (one fact per line; '#' starts a comment; indentation marks a type's lines):

  module brimle.psd.multithreading tag=5E687E09
  class InterruptMonitor tag=2BBD0D38
    wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Multithreading.WrpCs_Interrup_4B53AC76
    key Brimle.PSD.Multithreading.InterruptMonitor
    ctor 000 ()
    method interrupt: 000 Interrupt() -> void
    property is_interrupted: bool = IsInterrupted
    static thread_local_instance: InterruptMonitor = ThreadLocalInstance settable
  static class Configuration tag=6592343E
  enum EventType tag=15FC3E64 value=int32
    RELATIVE_PROGRESS = 0

Kinds: "class", "static class", "struct", "interface", "enum". Flags after the tag: "noctor" (no public
constructor), "castfrom" (a class with a real "btp_CastFrom"); attributes: base=, deps=, interfaces=,
implicit= (defaults to interfaces=), indexer=<element type> (binds "btp_SqGetItem" and
"btp_SqGetItemNoCheck" and gives the type sq_item and mp_subscript).
Constructor lines "ctor <NNN> (<name>: <type>, ...)" run from 000; a line "# after <Type>: ctor <NNN> (...)"
(a constructor left out until its types are described) keeps its number.
Method lines: "method <py name>: [static] <NNN> <ManagedName>(<name>: <type>, ...) -> <type> [helper=<HHH>]";
several lines with one Python name are its overloads, tried in line order. helper=HHH also exports the
overload as wrpPy_htgn_<tag>_<Name>_HHH_<py name> for the dispatchers of derived classes.
  inherit <py name>: Base.HHH, ...     the base's exported overloads, tried after the own ones
  trials <py name>: NNN | Base.HHH, ... an explicit trial order: own overloads by managed number (one with
                                       a helper= is tried through its exported function) and the bases'
                                       exported overloads, in any order; every own overload once
Parameter and result types: void, bool, int8 ... uint64, float, double, char, str, bytes (a read-only
byte buffer), "writable bytes" (a buffer the managed member fills), DateTime, DateTimeOffset, TimeSpan,
Decimal, Guid, "ref <type>", stream (a managed stream or a binary Python file object; a stream result is
that Python object again when it was one), array (the untyped managed array), object (any Python value
through the variant classifier; as a result, the Python object the managed side builds),
"@IList" (a parameter: a managed list, a Python list or a sequence), "@ICollection" (a result: a managed
collection, as its registered type or `_IColWrapper`), "iterable<int32>" (a result: the generic
enumerable of int32), "T[]" (a generic managed array of a number, str or described element type), Bitmap
(a result: the drawing module's bitmap through its capsule converter), or the name of a described class,
struct, interface or enumeration.
Interfaces: "interface <Name> tag=<HEX8> [extends=<Base>,...] [interfaces=<Base>,...]". A derived interface
lists its bases' members again after its own, and they call through the binding of the interface that
declares them (exported under the wrpPy_htfn_/wrpPy_phfn_ names); interfaces= gives it the two interface
marks. A class with interfaces=@IList (or @ICollection) takes over the interop list (collection) methods,
slots and its `length` property.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import sys
from dataclasses import dataclass, field

ROOT = "brimle.psd"  # the package the described modules belong to (--root)
# The managed interop interfaces a described class can implement (interfaces=@IDisposable,...): their
# interop wrapper type, the validity test the class depends on, and the runtime type in the stand-in.
INTEROP = {
    "@IDisposable": ("wrpPye_tyds_IDisposableWrapper", "wrpPye_bltp_idisposable_is_not_valid", "System.IDisposable"),
    "@IEnumerable": ("wrpPye_tyds_IterableWrapper", "wrpPye_bltp_iterable_is_not_valid",
                     "System.Collections.IEnumerable"),
    "@ICollection": ("wrpPye_tyds_IColWrapper", "wrpPye_bltp_icollection_is_not_valid",
                     "System.Collections.ICollection"),
    "@IList": ("wrpPye_tyds_IListWrapper", "wrpPye_bltp_ilist_is_not_valid", "System.Collections.IList"),
}
# The list methods a class implementing the managed list interface takes over, and those of a collection.
LIST_TAKEOVER = [("append", "wrpPye_bltp_ilist_append", "METH_O"), ("insert", "wrpPye_bltp_ilist_insert", "METH_VARARGS"),
                 ("extend", "wrpPye_bltp_ilist_extend", "METH_O"), ("remove", "wrpPye_bltp_ilist_remove", "METH_O"),
                 ("pop", "wrpPye_bltp_ilist_pop", "METH_VARARGS"), ("clear", "wrpPye_bltp_ilist_clear", "METH_NOARGS"),
                 ("index", "wrpPye_bltp_ilist_index_by", "METH_VARARGS"), ("count", "wrpPye_bltp_ilist_count", "METH_O"),
                 ("contains", "wrpPye_bltp_ilist_contains", "METH_O"),
                 ("sort", "wrpPye_bltp_ilist_sort", "METH_VARARGS | METH_KEYWORDS"),
                 ("reverse", "wrpPye_bltp_ilist_reverse", "METH_NOARGS"), ("copy", "wrpPye_bltp_ilist_copy", "METH_NOARGS")]
COLLECTION_TAKEOVER = [("contains", "wrpPye_bltp_icol_contains", "METH_O"), ("count", "wrpPye_bltp_icol_count", "METH_O"),
                       ("copy", "wrpPye_bltp_icol_copy", "METH_NOARGS")]
REGISTRY = "register_generated_types"  # the stand-in's registration function (--registry)
INLINE_OVERLOADS = 9  # overloads 000 to 008 are tried inside the dispatcher
HEX8 = re.compile(r"^[0-9A-F]{8}$")
WAITING_CTOR_RE = re.compile(r"^[ \t]+# after [^:]+: ctor (\d{3}) ")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class DescriptionError(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


# ---- model ------------------------------------------------------------------------------------------

@dataclass
class Param:
    name: str
    type: str


@dataclass
class Overload:
    num: str
    managed: str
    params: list
    result: str
    static: bool
    where: str
    helper: str = ""     # number of the exported helper that derived classes call, if any


@dataclass
class Method:
    py_name: str
    overloads: list = field(default_factory=list)
    inherited: list = field(default_factory=list)  # (base class name, helper number), tried after own overloads
    where: str = ""
    # An explicit trial order ("trials" line): ("", managed number) for an own overload, (base class name,
    # helper number) for a base's exported overload; empty: own overloads in line order, then `inherited`.
    trials: list = field(default_factory=list)
    trials_where: str = ""


@dataclass
class Property:
    py_name: str
    type: str
    managed: str
    settable: bool
    where: str


@dataclass
class Ctor:
    num: str
    params: list
    where: str


@dataclass
class TypeDesc:
    kind: str            # class, static, enum
    name: str
    tag: str
    module: "Module"
    where: str
    wrapper: str = ""
    key: str = ""
    value: str = "int32"
    noctor: bool = False
    base: str = ""
    deps: list = field(default_factory=list)
    interfaces: list = field(default_factory=list)
    implicit: list = field(default_factory=list)
    castfrom: bool = False
    indexer: str = ""
    extends: list = field(default_factory=list)   # base interfaces of an interface
    ctors: list = field(default_factory=list)
    methods: list = field(default_factory=list)
    props: list = field(default_factory=list)
    statics: list = field(default_factory=list)
    members: list = field(default_factory=list)   # enum members (name, value)
    waiting_ctors: list = field(default_factory=list)  # numbers of "# after <Type>: ctor NNN" lines

    @property
    def full(self):
        return f"{self.tag}_{self.name}"

    @property
    def py_full_name(self):
        return f"{self.module.name}.{self.name}"


@dataclass
class Module:
    name: str
    tag: str
    source: str
    types: list = field(default_factory=list)
    order: list = field(default_factory=list)  # the package itself: its first-level modules in order

    @property
    def short(self):
        return self.name.rsplit(".", 1)[1]

    @property
    def parent(self):
        return self.name.rsplit(".", 1)[0]

    @property
    def c_name(self):
        return f"{self.tag}_{self.short}"


# ---- parsing ----------------------------------------------------------------------------------------

def split_attrs(words, where):
    attrs, flags = {}, []
    for w in words:
        if "=" in w:
            k, v = w.split("=", 1)
            attrs[k] = v
        else:
            flags.append(w)
    return attrs, flags


def parse_params(text, where):
    text = text.strip()
    if not text:
        return []
    params = []
    for part in text.split(","):
        if ":" not in part:
            raise DescriptionError(where, f"parameter '{part.strip()}' needs 'name: type'")
        name, typ = (s.strip() for s in part.split(":", 1))
        if not IDENT.match(name):
            raise DescriptionError(where, f"bad parameter name '{name}'")
        params.append(Param(name, typ))
    return params


METHOD_RE = re.compile(r"^method\s+(\w+):\s+(static\s+)?(\d{3})\s+(\w+)\((.*)\)\s*->\s*(@?\w+(?:<\w+>)?(?:\[\])*)(?:\s+helper=(\d{3}))?$")
INHERIT_RE = re.compile(r"^inherit\s+(\w+):\s+(\w+\.\d{3}(?:\s*,\s*\w+\.\d{3})*)$")
TRIALS_RE = re.compile(r"^trials\s+(\w+):\s+((?:\w+\.)?\d{3}(?:\s*,\s*(?:\w+\.)?\d{3})*)$")
CTOR_RE = re.compile(r"^ctor\s+(\d{3})\s+\((.*)\)$")
PROP_RE = re.compile(r"^(property|static)\s+(\w+):\s+(@?\w+(?:\[\])*)\s*=\s*(\w+)((?:\s+\w+)*)$")
MEMBER_RE = re.compile(r"^([A-Z][A-Z0-9_]*)\s*=\s*(-?\d+)$")


def parse_file(path, rel):
    modules = []
    module = None
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for number, raw in enumerate(lines, 1):
        where = f"{rel}:{number}"
        waiting = WAITING_CTOR_RE.match(raw)
        if waiting and current is not None:
            # A constructor left out until its types are described keeps its number.
            current.waiting_ctors.append(waiting.group(1))
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        indented = line[0] in " \t"
        text = line.strip()
        words = text.split()
        if not indented:
            current = None
            if words[0] == "module":
                attrs, flags = split_attrs(words[2:], where)
                if len(words) < 3 or "tag" not in attrs or flags:
                    raise DescriptionError(where, "expected 'module <name> tag=<HEX8>'")
                module = Module(words[1], attrs["tag"], rel)
                modules.append(module)
                continue
            if words[0] == "order" and module is not None:
                # The order of the package's first-level modules (only on the package's own module line).
                module.order = words[1:]
                continue
            if module is None:
                raise DescriptionError(where, "a type must follow a module line")
            kind_words = 2 if words[:2] == ["static", "class"] else 1
            kind = {"class": "class", "static": "static", "enum": "enum", "struct": "struct",
                    "interface": "interface"}.get(words[0])
            if kind is None or len(words) < kind_words + 2:
                raise DescriptionError(where, f"unknown declaration '{words[0]}'")
            name = words[kind_words]
            attrs, flags = split_attrs(words[kind_words + 1:], where)
            if "tag" not in attrs:
                raise DescriptionError(where, f"{name} needs tag=<HEX8>")
            current = TypeDesc(kind, name, attrs.pop("tag"), module, where)
            if kind == "enum":
                current.value = attrs.pop("value", "int32")
            else:
                current.base = attrs.pop("base", "")
                current.deps = [d for d in attrs.pop("deps", "").split(",") if d]
                current.interfaces = [d for d in attrs.pop("interfaces", "").split(",") if d]
                current.extends = [d for d in attrs.pop("extends", "").split(",") if d]
                implicit = attrs.pop("implicit", None)
                current.implicit = current.interfaces if implicit is None else [d for d in implicit.split(",") if d]
            if kind != "enum":
                current.indexer = attrs.pop("indexer", "")
            for flag in flags:
                if flag == "noctor" and kind in ("class", "struct"):
                    current.noctor = True
                elif flag == "castfrom" and kind in ("class", "struct"):
                    current.castfrom = True
                else:
                    raise DescriptionError(where, f"unknown flag '{flag}'")
            if attrs:
                raise DescriptionError(where, f"unknown attribute(s) {sorted(attrs)}")
            module.types.append(current)
            continue
        if current is None:
            raise DescriptionError(where, "indented line outside a type")
        parse_type_line(current, text, words, where)
    return modules


def parse_type_line(t, text, words, where):
    head = words[0]
    if head in ("wrapper", "key"):
        if len(words) != 2:
            raise DescriptionError(where, f"expected '{head} <name>'")
        setattr(t, head, words[1])
        return
    if t.kind == "enum":
        m = MEMBER_RE.match(text)
        if not m:
            raise DescriptionError(where, "expected 'NAME = value' in an enumeration")
        t.members.append((m.group(1), int(m.group(2))))
        return
    if head == "ctor":
        m = CTOR_RE.match(text)
        if not m:
            raise DescriptionError(where, "expected 'ctor NNN (<params>)'")
        t.ctors.append(Ctor(m.group(1), parse_params(m.group(2), where), where))
        return
    if head == "method":
        m = METHOD_RE.match(text)
        if not m:
            raise DescriptionError(where, "expected 'method <name>: [static] NNN Managed(<params>) -> type'")
        py_name, static, num, managed, params, result, helper = m.groups()
        method = next((x for x in t.methods if x.py_name == py_name), None)
        if method is None:
            method = Method(py_name, where=where)
            t.methods.append(method)
        method.overloads.append(Overload(num, managed, parse_params(params, where), result, bool(static), where,
                                         helper or ""))
        return
    if head == "inherit":
        m = INHERIT_RE.match(text)
        if not m:
            raise DescriptionError(where, "expected 'inherit <name>: Base.NNN, ...'")
        method = next((x for x in t.methods if x.py_name == m.group(1)), None)
        if method is None:
            method = Method(m.group(1), where=where)
            t.methods.append(method)
        method.inherited += [tuple(ref.strip().split(".")) for ref in m.group(2).split(",")]
        return
    if head == "trials":
        m = TRIALS_RE.match(text)
        if not m:
            raise DescriptionError(where, "expected 'trials <name>: NNN | Base.NNN, ...'")
        method = next((x for x in t.methods if x.py_name == m.group(1)), None)
        if method is None:
            raise DescriptionError(where, f"'trials {m.group(1)}' must follow the method's overloads")
        if method.trials:
            raise DescriptionError(where, f"'{m.group(1)}' has two trial lists")
        for ref in m.group(2).split(","):
            base, _, num = ref.strip().rpartition(".")
            method.trials.append((base, num))
            if base:
                method.inherited.append((base, num))
        method.trials_where = where
        return
    if head in ("property", "static"):
        m = PROP_RE.match(text)
        if not m:
            raise DescriptionError(where, f"expected '{head} <name>: <type> = Managed [settable]'")
        flags = m.group(5).split()
        unknown = [f for f in flags if f != "settable"]
        if unknown:
            raise DescriptionError(where, f"unknown flag(s) {unknown}")
        prop = Property(m.group(2), m.group(3), m.group(4), "settable" in flags, where)
        (t.props if head == "property" else t.statics).append(prop)
        return
    raise DescriptionError(where, f"unknown line '{head}'")


# ---- types at the boundary ------------------------------------------------------------------------

@dataclass
class Boundary:
    """How one description type crosses: native type, Python converter, result conversion, stand-in."""
    c_type: str                # native parameter type
    decl: str                  # declaration of the parsed variable, '{n}' is its name
    converter: str             # O& converter
    pass_expr: str             # expression passed to the managed member
    result_type: str           # native result type
    result: str                # conversion of a result '{r}' (a statement list returning)
    to_value: str              # stand-in: native argument '{n}' to a py::Value
    from_value: str            # stand-in: py::Value '{v}' to the native result
    text: str                  # stand-in: journal text of argument '{n}'
    maybe: str = "true"        # pre-check of an argument '{o}': false only when the converter certainly refuses
    target: str = "&{n}"       # what the converter writes into
    by_ref: str = ""           # a by-reference parameter: the out-value '{r}' as a new Python object
    out_decl: str = ""         # a result that comes back through an out record passed last: its declaration
    out_param: str = ""        # ... and the native type of that parameter

    @property
    def out_record(self):
        return bool(self.out_decl)


def number(c_type, converter, to_py, signed=True, maybe="fn_maybe_integer({o})"):
    text = "gen::arg_text(static_cast<int64_t>({n}))" if signed else "gen::arg_text(static_cast<uint64_t>({n}))"
    to_value = "gen::of_int({n})" if signed else "gen::of_uint({n})"
    return Boundary(c_type, f"{c_type} {{n}} = 0;", converter, "{n}", c_type,
                    f"if (PyErr_Occurred()) return nullptr;\n    return {to_py};",
                    to_value, f"static_cast<{c_type}>(gen::int_of({{v}}))", text, maybe)


BUILTINS = {
    "bool": number("uint8_t", "fn_conv_py_bool_to_clr_bool", "PyBool_FromLong({r} & 0xFF)", signed=False,
                   maybe="PyBool_Check({o})"),
    "int8": number("int8_t", "fn_conv_py_long_to_clr_int8", "PyLong_FromLong({r})"),
    "uint8": number("uint8_t", "fn_conv_py_ulong_to_clr_uint8", "PyLong_FromUnsignedLong({r})", signed=False),
    "int16": number("int16_t", "fn_conv_py_long_to_clr_int16", "PyLong_FromLong({r})"),
    "uint16": number("uint16_t", "fn_conv_py_ulong_to_clr_uint16", "PyLong_FromUnsignedLong({r})", signed=False),
    "int32": number("int32_t", "fn_conv_py_long_to_clr_int32", "PyLong_FromLong({r})"),
    "uint32": number("uint32_t", "fn_conv_py_ulong_to_clr_uint32", "PyLong_FromUnsignedLong({r})", signed=False),
    "int64": number("int64_t", "fn_conv_py_long_to_clr_int64", "PyLong_FromLongLong({r})"),
    "uint64": number("uint64_t", "fn_conv_py_ulong_to_clr_uint64", "PyLong_FromUnsignedLongLong({r})", signed=False),
    "char": number("uint16_t", "fn_conv_py_string_to_clr_char", "fn_conv_clr_char_to_py_string({r})", signed=False,
                   maybe="PyUnicode_Check({o})"),
}
for _name, _c, _conv in (("float", "float", "fn_conv_py_float_to_clr_float"),
                         ("double", "double", "fn_conv_py_float_to_clr_double")):
    BUILTINS[_name] = Boundary(_c, f"{_c} {{n}} = 0;", _conv, "{n}", _c,
                               "if (PyErr_Occurred()) return nullptr;\n    return PyFloat_FromDouble({r});",
                               "gen::of_double({n})", f"static_cast<{_c}>(gen::double_of({{v}}))",
                               "gen::arg_text(static_cast<double>({n}))", "fn_maybe_number({o})")
BUILTINS["str"] = Boundary("const PyStringArg*", "PyStringArg {n}{{-1, 0, nullptr}};", "fn_conv_py_string_to_clr_string",
                           "&{n}", "void*", "return fn_string_result({r});", "gen::of_string({n})",
                           "gen::string_result({v})", "gen::arg_text({n})", "fn_maybe_string({o})")

BUILTINS["bytes"] = Boundary("const PyBytesArg*", "PyBytesArgBuilder {n};", "fn_conv_py_bytes_to_clr_bytes",
                             "{n}.get_info()", "void*", "return fn_string_result({r});", "gen::of_bytes({n})",
                             "gen::bytes_result({v})", "gen::arg_text({n})", "({o} == Py_None || PyObject_CheckBuffer({o}))")
BUILTINS["writable bytes"] = Boundary(
    "const PyBytesArg*", "PyBytesArgBuilder {n};", "fn_conv_py_bytes_to_clr_writable_bytes", "{n}.get_info()", "", "",
    "gen::of_bytes({n})", "", "gen::arg_text({n})", "({o} == Py_None || PyObject_CheckBuffer({o}))")
# Any Python value: the variant classifier tags it; a result is the Python object the managed side built.
BUILTINS["object"] = Boundary("const VariantArg*", "VariantArg {n}{{0, nullptr}};", "fn_conv_py_variant_to_clr_variant",
                              "&{n}", "void*", "return fn_object_result({r});", "gen::of_any({n})",
                              "gen::object_result({v})", "gen::arg_text({n})")
# A list parameter (a managed list, or a Python list or sequence the managed side reads back).
BUILTINS["@IList"] = Boundary("const VariantArg*", "VariantArg {n}{{0, nullptr}};", "wrpPye_conv_py_to_clr_ilist", "&{n}",
                              "", "", "gen::of_variant({n})", "", "gen::arg_text({n})")
# A collection result: its registered type when that implements the collection, else an _IColWrapper.
BUILTINS["@ICollection"] = Boundary("", "", "", "", "", "return fn_collection_result({r}, &wrpPye_tyds_IColWrapper);",
                                    "", "", "", out_decl="PyCollectionArg {r}{{0, {{nullptr, 0}}}};",
                                    out_param="PyCollectionArg*")
# What may only come back (the types without a result conversion may only be passed).
# The generic enumerable of int32 (a result): an _IterableWrapper_A4A29720, or the registered type of the
# result's runtime type when that implements it.
BUILTINS["iterable<int32>"] = Boundary("", "", "", "", "", "if (PyErr_Occurred()) return fn_drop_failed_result({r}.out.handle);\n"
                                       "    return fn_conv_clr_ifcimpl_to_py_ifcimpl_wps({r}, &wrpPygn_tyds_A4A29720_IterableWrapper);",
                                       "", "", "", out_decl="PyCollectionArg {r}{{0, {{nullptr, 0}}}};",
                                       out_param="PyCollectionArg*")
RESULT_ONLY = ("@ICollection", "iterable<int32>")
BUILTINS["DateTime"] = Boundary("int64_t", "int64_t {n} = 0;", "fn_conv_py_datetime_to_clr_datetime", "{n}", "",
                                "if (PyErr_Occurred()) return nullptr;\n    return fn_conv_clr_datetime_to_py_datetime({r});",
                                "gen::of_datetime({n})", "", "gen::arg_text(static_cast<int64_t>({n}))",
                                out_decl="int64_t {r}[2] = {{0, 0}};", out_param="int64_t*")
BUILTINS["DateTimeOffset"] = Boundary(
    "const int64_t*", "int64_t {n}[2] = {{0, 0}};", "fn_conv_py_datetime_to_clr_datetimeoffset", "{n}", "",
    "if (PyErr_Occurred()) return nullptr;\n    return fn_conv_clr_datetimeoffset_to_py_datetime({r});",
    "gen::of_datetimeoffset({n})", "", "gen::arg_text_words({n}, 2)",
    out_decl="int64_t {r}[2] = {{0, 0}};", out_param="int64_t*", target="{n}")
BUILTINS["TimeSpan"] = Boundary("int64_t", "int64_t {n} = 0;", "fn_conv_py_datetimedelta_to_clr_timespan", "{n}", "int64_t",
                                "if (PyErr_Occurred()) return nullptr;\n    return fn_conv_clr_timespan_to_py_datetimedelta({r});",
                                "gen::of_timespan({n})", "gen::int_of({v})", "gen::arg_text(static_cast<int64_t>({n}))")
BUILTINS["Decimal"] = Boundary("const uint32_t*", "uint32_t {n}[4] = {{0, 0, 0, 0}};", "fn_conv_py_decimal_to_clr_decimal",
                               "{n}", "", "if (PyErr_Occurred()) return nullptr;\n    return fn_conv_clr_decimal_to_py_decimal({r});",
                               "gen::of_decimal({n})", "", "gen::arg_text_words({n}, 4)",
                               out_decl="uint32_t {r}[4] = {{0, 0, 0, 0}};", out_param="uint32_t*", target="{n}")
BUILTINS["Guid"] = Boundary("const uint8_t*", "uint8_t {n}[16] = {{}};", "fn_conv_py_uuid_to_clr_guid", "{n}", "",
                            "if (PyErr_Occurred()) return nullptr;\n    return fn_conv_clr_guid_to_py_uuid({r});",
                            "gen::of_guid({n})", "", "gen::arg_text_bytes({n}, 16)",
                            out_decl="uint8_t {r}[16] = {{}};", out_param="uint8_t*", target="{n}")
# Stream parameters: None, a managed stream wrapper (or another wrapper the managed side takes for a
# stream), or a binary Python file object passed as itself (kind 2). A stream result comes back through a
# collection record: kind 2 is the Python object once passed in, anything else a managed stream.
BUILTINS["stream"] = Boundary("const VariantArg*", "VariantArg {n}{{0, nullptr}};", "wrpPye_conv_py_to_clr_stream",
                              "&{n}", "", "return wrpPye_conv_clr_to_py_stream({r});", "gen::of_stream({n})", "",
                              "gen::arg_text({n})", out_decl="PyCollectionArg {r}{{0, {{nullptr, 0}}}};",
                              out_param="PyCollectionArg*")
# The untyped managed array (_ArrayWrapper): a result is a new _ArrayWrapper owning the handle; a
# parameter takes what the array converter takes (a wrapper, a list, a sequence).
BUILTINS["array"] = Boundary("const VariantArg*", "VariantArg {n}{{0, nullptr}};", "wrpPye_conv_py_to_clr_array",
                             "&{n}", "void*", "if (PyErr_Occurred()) return fn_drop_failed_result({r});\n"
                             "    return fn_conv_clr_clsobj_to_py_clsobj({r}, &wrpPye_tyds_ArrayWrapper);",
                             "gen::of_variant({n})", "gen::handle_result({v})", "gen::arg_text({n})")
# A bitmap of the drawing module: results only, handed (the null handle included) to its capsule converter.
BUILTINS["Bitmap"] = Boundary("", "", "", "", "void*", "if (PyErr_Occurred()) return fn_drop_failed_result({r});\n"
                              "    return wrpPyl_convcaps_clr_to_py_0C548EAB_Bitmap({r});",
                              "", "gen::handle_result({v})", "")
RESULT_ONLY += ("Bitmap",)
OUT_PARAMS = ("PyObjectOutArg*", "PyCollectionArg*", "int64_t*", "uint32_t*", "uint8_t*")

ENUM_C_TYPES = {"int32": ("int32_t", False), "uint8": ("uint8_t", True), "uint64": ("uint64_t", True)}


def ref_boundary(model, inner, where):
    """A by-reference parameter: the caller's list carries the value in and receives the value out."""
    bd = boundary(model, inner, where)
    if bd.c_type.endswith("*") or bd.out_record:
        raise DescriptionError(where, f"'{inner}' cannot be passed by reference")
    to_py = bd.result.rsplit("return ", 1)[1].rstrip(";")
    return Boundary(
        f"{bd.c_type}*",
        bd.decl + f" PyParamByRef {{n}}_ref{{{{nullptr, reinterpret_cast<int (*)(PyObject*, void*)>({bd.converter}), &{{n}}}}}};",
        "fn_conv_py_parbyref_to_clr_parbyref", "&{n}", "", "", bd.to_value.replace("{n}", "*{n}"), "",
        bd.text.replace("{n}", "*{n}"), "PyList_CheckExact({o})", target="&{n}_ref", by_ref=to_py)


def boundary(model, name, where):
    if name.startswith("ref "):
        return ref_boundary(model, name[4:].strip(), where)
    if name.endswith("[]"):
        return array_boundary(model, name[:-2], where)
    if name in BUILTINS:
        return BUILTINS[name]
    t = model.types.get(name)
    if t is None:
        raise DescriptionError(where, f"unknown type '{name}'")
    if t.kind == "class":
        return Boundary("void*", "void* {n} = nullptr;", f"wrpPy_conv_py_to_clr_{t.full}", "{n}", "void*",
                        f"if (PyErr_Occurred()) return fn_drop_failed_result({{r}});\n"
                        f"    return wrpPy_conv_clr_to_py_{t.full}({{r}});",
                        "gen::of_handle({n})", "gen::handle_result({v})", "gen::arg_text({n})", "fn_maybe_class({o})")
    if t.kind == "enum":
        c, unsigned = ENUM_C_TYPES[t.value]
        text = "gen::arg_text(static_cast<uint64_t>({n}))" if unsigned else "gen::arg_text(static_cast<int64_t>({n}))"
        return Boundary(c, f"{c} {{n}} = 0;", f"wrpPy_conv_py_to_clr_{t.full}", "{n}", c,
                        f"if (PyErr_Occurred()) return nullptr;\n    return wrpPy_conv_clr_to_py_{t.full}({{r}});",
                        "gen::of_uint({n})" if unsigned else "gen::of_int({n})",
                        f"static_cast<{c}>(gen::int_of({{v}}))", text, f"fn_maybe_enum({{o}}, wrpPy_tyds_{t.full})")
    if t.kind in ("struct", "interface"):
        maybe = "fn_maybe_wrapper({o})" if t.kind == "struct" else "({o} == Py_None || fn_maybe_wrapper({o}))"
        if t.kind == "struct":
            result = (f"if (PyErr_Occurred()) return fn_drop_failed_result({{r}});\n"
                      f"    return wrpPy_conv_clr_to_py_{t.full}({{r}});")
        else:
            result = (f"if (PyErr_Occurred()) return fn_drop_failed_result({{r}}.handle);\n"
                      f"    return wrpPy_conv_clr_to_py_{t.full}({{r}});")
        return Boundary("const VariantArg*", "VariantArg {n}{{0, nullptr}};", f"wrpPy_conv_py_to_clr_{t.full}", "&{n}",
                        "void*" if t.kind == "struct" else "PyObjectOutArg", result,
                        "gen::of_variant({n})", "gen::handle_result({v})", "gen::arg_text({n})", maybe,
                        out_decl="PyObjectOutArg {r}{{nullptr, 0}};" if t.kind == "interface" else "",
                        out_param="PyObjectOutArg*" if t.kind == "interface" else "")
    raise DescriptionError(where, f"type '{name}' ({t.kind}) cannot cross as a value")


# ---- model and validation -------------------------------------------------------------------------

def merge_modules(modules):
    """A module may be described over several files (the package's own types, for example)."""
    merged = {}
    for m in modules:
        first = merged.get(m.name)
        if first is None:
            merged[m.name] = m
            continue
        if first.tag != m.tag:
            raise DescriptionError(m.source, f"module {m.name} has tag {first.tag} in {first.source}")
        first.types += m.types
        first.order = first.order or m.order
        for t in m.types:
            t.module = first
    return list(merged.values())


class Model:
    def __init__(self, modules):
        self.modules = sorted(merge_modules(modules), key=lambda m: m.name)
        self.types = {}
        seen_tags = {}
        seen_wrappers = {}
        for m in self.modules:
            if not HEX8.match(m.tag):
                raise DescriptionError(m.source, f"module tag '{m.tag}' is not 8 upper-case hex digits")
            for t in m.types:
                if not HEX8.match(t.tag):
                    raise DescriptionError(t.where, f"tag '{t.tag}' is not 8 upper-case hex digits")
                for tag, what in ((t.tag, t.name),):
                    if tag in seen_tags:
                        raise DescriptionError(t.where, f"tag {tag} already used by {seen_tags[tag]}")
                    seen_tags[tag] = what
                if t.name in self.types:
                    raise DescriptionError(t.where, f"type {t.name} described twice")
                if not t.wrapper:
                    raise DescriptionError(t.where, f"{t.name} has no 'wrapper' line")
                if t.wrapper in seen_wrappers:
                    raise DescriptionError(t.where, f"wrapper {t.wrapper} already used by {seen_wrappers[t.wrapper]}")
                seen_wrappers[t.wrapper] = t.name
                if t.kind != "enum" and not t.key:
                    raise DescriptionError(t.where, f"{t.name} has no 'key' line")
                self.types[t.name] = t
        names = [m.name for m in self.modules]
        self.root = next((m for m in self.modules if m.name == ROOT), None)
        for m in self.modules:
            if m.name == ROOT:
                continue
            if not m.name.startswith(ROOT + "."):
                raise DescriptionError(m.source, f"module {m.name} lies outside {ROOT}")
            if m.parent != ROOT and m.parent not in names:
                raise DescriptionError(m.source, f"parent module {m.parent} is not described")
            if self.root is not None and self.root.order and m.parent == ROOT and m.short not in self.root.order:
                raise DescriptionError(m.source, f"{m.name} is missing from the package's module order")
        for t in self.types.values():
            self.check(t)

    def check(self, t):
        if t.kind == "enum":
            if t.value not in ENUM_C_TYPES:
                raise DescriptionError(t.where, f"unknown enumeration value type '{t.value}'")
            if not t.members:
                raise DescriptionError(t.where, f"enumeration {t.name} has no members")
            names = [n for n, _ in t.members]
            if len(set(names)) != len(names):
                raise DescriptionError(t.where, f"enumeration {t.name} repeats a member name")
            return
        if t.kind == "static" and (t.ctors or t.props or any(not o.static for m in t.methods for o in m.overloads)):
            raise DescriptionError(t.where, f"static class {t.name} has instance members")
        if t.noctor and t.ctors:
            raise DescriptionError(t.where, f"{t.name} is noctor but lists constructors")
        if t.indexer:
            bd = boundary(self, t.indexer, t.where)
            if bd.result_type not in ("void*", "PyObjectOutArg"):
                raise DescriptionError(t.where, "an indexer's element must be a class or an interface")
        for i in t.interfaces + t.implicit + t.extends:
            if i in INTEROP and i not in t.extends:
                continue
            if i not in self.types or self.types[i].kind != "interface":
                raise DescriptionError(t.where, f"'{i}' is not a described interface")
        if t.indexer and "@IList" in t.interfaces:
            raise DescriptionError(t.where, "a list class has no indexer of its own")
        if t.extends and t.kind != "interface":
            raise DescriptionError(t.where, "only interfaces extend interfaces")
        if t.kind == "interface" and (t.ctors or t.statics or t.base):
            raise DescriptionError(t.where, f"interface {t.name} has constructors, static members or a base")
        if t.base:
            base = self.types.get(t.base)
            if base is None or base.kind != "class" or t.kind != "class":
                raise DescriptionError(t.where, f"base '{t.base}' is not a described class")
        for dep in self.dependencies(t):
            if dep in INTEROP:
                continue
            if dep not in self.types or self.types[dep].kind == "enum":
                raise DescriptionError(t.where, f"dependency '{dep}' is not a described class")
        expect = [f"{k:03d}" for k in range(len(t.ctors) + len(t.waiting_ctors))]
        if sorted([c.num for c in t.ctors] + t.waiting_ctors) != expect or [c.num for c in t.ctors] != sorted(
                c.num for c in t.ctors):
            raise DescriptionError(t.where, f"constructor numbers must run {expect}")
        for c in t.ctors:
            for p in c.params:
                self.check_crossing(p.type, False, c.where)
        calls = set()
        for m in t.methods:
            for base_name, num in m.inherited:
                if base_name not in self.ancestors(t):
                    raise DescriptionError(m.where, f"{base_name} is not a base of {t.name}")
                base = self.types[base_name]
                if not any(o.helper == num for bm in base.methods if bm.py_name == m.py_name for o in bm.overloads):
                    raise DescriptionError(m.where, f"{base_name} has no helper {num} of '{m.py_name}'")
            if m.trials:
                self.check_trials(t, m)
            for o in m.overloads:
                refs = [p for p in o.params if p.type.startswith("ref ")]
                if refs and (o.result != "void" or len(refs) > 2):
                    raise DescriptionError(o.where, "by-reference parameters need a void result, two at most")
                if o.helper and o.static:
                    raise DescriptionError(o.where, "a static overload cannot be a helper")
                if (o.num, o.managed) in calls:
                    raise DescriptionError(o.where, f"call_{o.num}_{o.managed} is bound twice")
                calls.add((o.num, o.managed))
                for p in o.params:
                    self.check_crossing(p.type, False, o.where)
                if o.result != "void":
                    self.check_crossing(o.result, True, o.where)
        for p in t.props + t.statics:
            self.check_crossing(p.type, True, p.where)
            if p.settable:
                self.check_crossing(p.type, False, p.where)
        py_names = [m.py_name for m in t.methods] + [p.py_name for p in t.props + t.statics]
        if len(set(py_names)) != len(py_names):
            raise DescriptionError(t.where, f"{t.name} repeats a Python name")

    def check_crossing(self, name, as_result, where):
        """The type is known and may cross this way."""
        boundary(self, name, where)
        if as_result:
            result_signature(self, name, where)
        elif name in RESULT_ONLY:
            raise DescriptionError(where, f"'{name}' cannot be passed")

    @staticmethod
    def check_trials(t, m):
        """A trial list names every own instance overload once and the base overloads it tries."""
        own = [o.num for o in m.overloads if not o.static]
        listed = [num for base, num in m.trials if not base]
        for num in listed:
            if num not in own:
                raise DescriptionError(m.trials_where, f"{t.name}.{m.py_name} has no instance overload {num}")
        if sorted(listed) != sorted(own) or len(set(listed)) != len(listed):
            raise DescriptionError(m.trials_where, f"the trials of '{m.py_name}' must name each own overload once")
        if len(m.inherited) != len([b for b, _ in m.trials if b]):
            raise DescriptionError(m.trials_where, f"'{m.py_name}' has a trial list and an inherit line")

    def ancestors(self, t):
        out = []
        while t.base:
            out.append(t.base)
            t = self.types[t.base]
        return out

    def dependencies(self, t):
        """Types whose validity this type's validity includes, in order: the base, the listed ones, then
        the ancestors whose helpers the dispatchers call."""
        deps = [t.base] if t.base else []
        for d in [i for i in t.interfaces if i in INTEROP] + t.extends + t.deps + [
                b for m in t.methods for b, _ in m.inherited]:
            if d not in deps:
                deps.append(d)
        return deps

    def base_interfaces(self, t):
        """Every interface `t` extends, nearest first, each once."""
        out = []
        for i in t.extends:
            for j in [i] + self.base_interfaces(self.types[i]):
                if j not in out:
                    out.append(j)
        return out

    def ordered_types(self, module):
        """The module's classes in registration order: ascending code-unit order of their names (readying
        a derived type readies its base first)."""
        return sorted((t for t in module.types if t.kind != "enum"), key=lambda t: t.name.encode("utf-16-be"))

    def binding(self, t):
        """Managed member names in binding order."""
        if t.kind == "enum":
            return ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_AsUniEnum", "btp_CastAs",
                    "btp_IsAssignable", "btp_GetType"]
        members = [f"ctor_{c.num}_{t.name}" for c in t.ctors]
        members += [f"call_{o.num}_{o.managed}" for m in t.methods for o in m.overloads]
        for p in t.props:
            members.append(f"get_{p.managed}")
            if p.settable:
                members.append(f"set_{p.managed}")
        for p in t.statics:
            members.append(f"getsa_{p.managed}")
            if p.settable:
                members.append(f"setsa_{p.managed}")
        if t.indexer:
            members += ["btp_SqGetItem", "btp_SqGetItemNoCheck"]
        if t.kind == "static":
            return members + ["btp_TypeOf"]
        if t.castfrom:
            return members + ["btp_TypeOf", "btp_CastTo", "btp_CastFrom", "btp_ReInterpretObj", "btp_CastAs",
                              "btp_IsAssignable"]
        if t.kind == "interface":
            return members + ["btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"]
        return members + ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"]


def result_signature(model, result, where):
    """(native result type, trailing out parameters) of a member with this result."""
    if result == "void":
        return "void", []
    bd = boundary(model, result, where)
    if not bd.result_type and not bd.out_record:
        raise DescriptionError(where, f"'{result}' cannot be a result")
    return ("void", [bd.out_param]) if bd.out_record else (bd.result_type, [])


def native_members(model, t):
    """(member, native result type, [native parameter types]) in binding order, for module and stand-in."""
    out = []
    for c in t.ctors:
        out.append((f"ctor_{c.num}_{t.name}", "void*", [boundary(model, p.type, c.where).c_type for p in c.params]))
    for m in t.methods:
        for o in m.overloads:
            ret, extra = result_signature(model, o.result, o.where)
            params = ([] if o.static else ["void*"]) + [boundary(model, p.type, o.where).c_type for p in o.params]
            out.append((f"call_{o.num}_{o.managed}", ret, params + extra))
    for p in t.props:
        ret, extra = result_signature(model, p.type, p.where)
        out.append((f"get_{p.managed}", ret, ["void*"] + extra))
        if p.settable:
            out.append((f"set_{p.managed}", "void", ["void*", boundary(model, p.type, p.where).c_type]))
    for p in t.statics:
        ret, extra = result_signature(model, p.type, p.where)
        out.append((f"getsa_{p.managed}", ret, extra))
        if p.settable:
            out.append((f"setsa_{p.managed}", "void", [boundary(model, p.type, p.where).c_type]))
    if t.indexer:
        ret, extra = result_signature(model, t.indexer, t.where)
        element_out = extra or [f"{ret}*"]
        out += [("btp_SqGetItem", "int", ["void*", "int32_t"] + element_out),
                ("btp_SqGetItemNoCheck", "int", ["void*", "int32_t"] + element_out)]
    out.append(("btp_TypeOf", "int", ["void**"]))
    value_arg = "const VariantArg*" if t.kind in ("struct", "interface") else "void*"
    if t.kind in ("class", "struct"):
        out.append(("btp_CastTo", "int", ["const VariantArg*", "void**"]))
        if t.castfrom:
            out.append(("btp_CastFrom", "int", ["void*", "void*", "void**"]))
        out += [("btp_ReInterpretObj", "int", ["void*", "void**"]),
                ("btp_CastAs", "int", [value_arg, "void**"]),
                ("btp_IsAssignable", "int", [value_arg])]
    elif t.kind == "interface":
        out += [("btp_CastTo", "int", ["const VariantArg*", "void**"]),
                ("btp_CastAs", "int", [value_arg, "void**"]),
                ("btp_IsAssignable", "int", [value_arg])]
    assert [m for m, _, _ in out] == model.binding(t)
    return out


# ---- emission helpers -----------------------------------------------------------------------------

def cxx_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.extend(text.split("\n") if text else [""])

    def text(self):
        return "\n".join(self.lines) + "\n"


# ---- module code ----------------------------------------------------------------------------------

def emit_binding_struct(w, host, wrapper, members):
    """The binding singleton: one function pointer per managed member, bound in order on first use."""
    w(f"struct {host} : PyHostBinding {{")
    w(f"    static {host}& get_instance() {{")
    w(f"        static {host} host;")
    w("        return host;")
    w("    }")
    for name, decl in members:
        w(f"    {decl.format(f=name)} = nullptr;")
    w()
    w(" private:")
    w(f"    {host}() : PyHostBinding({cxx_str(wrapper)}) {{")
    w("        bind({")
    for name, _ in members:
        w(f"            {{{cxx_str(name)}, slot({name})}},")
    w("        });")
    w("    }")
    w("};")
    w()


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
        return self.t.kind == "interface" and any(self.t.name in o.extends for o in self.model.types.values())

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
        self.emit_tables()
        self.emit_type_object()
        self.emit_post_init()

    def emit_binding(self):
        emit_binding_struct(self.w, self.host, self.t.wrapper, self.members())

    def emit_validity(self):
        t, w = self.t, self.w
        state = f"wrpPy_uafn_{t.full}_create_aggregate_host_state"
        deps = ", ".join(INTEROP[d][1] if d in INTEROP else f"wrpPy_bltp_{self.model.types[d].full}_is_not_valid"
                         for d in self.model.dependencies(t))
        w(f"static const PyHostState& {state}() {{")
        w(f"    static const PyHostState state = fn_aggregate_host_state({self.host}::get_instance(), {{{deps}}});")
        w("    return state;")
        w("}")
        w(f"static bool {self.invalidate}() {{ return fn_raise_if_not_valid({state}()); }}")
        w(f"bool wrpPy_bltp_{t.full}_is_not_valid(std::string& text) {{ return fn_host_state_text({state}(), text); }}")
        w()

    def emit_converters(self):
        t, w = self.t, self.w
        if t.kind in ("struct", "interface"):
            w(f"static int wrpPy_{t.full}_assignable(const VariantArg* record) {{ return {self.host}::get_instance().btp_IsAssignable(record); }}")
            w(f"static const PyValueInfo kInfo_{t.full} = {{&{self.type_obj}, {self.invalidate}, wrpPy_{t.full}_assignable,")
            w(f"                                          \"can't build {t.name} value from '%s'\"}};")
            w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, VariantArg* out) {{ return fn_conv_py_to_clr_{t.kind}(obj, out, kInfo_{t.full}); }}")
            if t.kind == "struct":
                w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}(void* handle) {{ return fn_conv_clr_clsobj_to_py_clsobj(handle, &{self.type_obj}); }}")
            else:
                w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}(const PyObjectOutArg& record) {{ return fn_conv_clr_ifcimpl_to_py_ifcimpl(record, &{self.type_obj}); }}")
            w()
            return
        w(f"static int wrpPy_{t.full}_assignable(void* handle) {{ return {self.host}::get_instance().btp_IsAssignable(handle); }}")
        w(f"static const PyClassInfo kInfo_{t.full} = {{&{self.type_obj}, {self.invalidate}, wrpPy_{t.full}_assignable,")
        w(f"                                          \"can't build {t.name} value from '%s'\"}};")
        w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, void** out) {{ return fn_conv_py_to_clr_class(obj, out, kInfo_{t.full}); }}")
        w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}(void* handle) {{ return fn_conv_clr_clsobj_to_py_clsobj(handle, &{self.type_obj}); }}")
        w()

    def emit_new_init(self):
        t, w = self.t, self.w
        w(f"static PyObject* wrpPy_tpsb_{t.full}_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {{")
        w(f"    if ({self.invalidate}()) return nullptr;")
        w("    return fn_new_wrapper(type, args, kwds);")
        w("}")
        if not t.ctors:
            w()
            return
        host = f"{self.host}::get_instance()"
        init = f"wrpPy_tpsb_{t.full}_tp_init"

        def call(c, indent):
            passes = [self.b(p.type, c.where).pass_expr.format(n=f"a_{p.name}") for p in c.params]
            w(f"{indent}void* handle = {host}.ctor_{c.num}_{t.name}({', '.join(passes)});")
            w(f"{indent}return fn_store_constructed(self, handle, {'true' if t.kind == 'struct' else 'false'});")

        if len(t.ctors) == 1:
            c = t.ctors[0]
            w(f"static int {init}(PyObject* self, PyObject* args, PyObject* kwds) {{")
            self.declare_and_parse(c.params, c.where, "    ", "return -1;")
            call(c, "    ")
            w("}")
            w()
            return
        for k, c in enumerate(t.ctors):
            if k >= INLINE_OVERLOADS:
                w(f"static int wrpPy_ctfn_{t.full}_{c.num}_ctor(PyObject* self, PyObject* args, PyObject* kwds, PyObject** err_out) {{")
                self.declare_and_parse(c.params, c.where, "    ", "{ *err_out = fn_fetch_parse_error(); return -1; }")
                call(c, "    ")
                w("}")
        w(f"static int {init}(PyObject* self, PyObject* args, PyObject* kwds) {{")
        w(f"    PyDispatchErrors<{len(t.ctors)}> errors;")
        w("    const bool positional = fn_positional_only(kwds);")
        w("    const Py_ssize_t given = PyTuple_GET_SIZE(args);")
        for k, c in enumerate(t.ctors):
            if k >= INLINE_OVERLOADS:
                w(f"    {{ int rc = wrpPy_ctfn_{t.full}_{c.num}_ctor(self, args, kwds, errors.slot({k})); "
                  f"if (*errors.slot({k}) == nullptr) return rc; }}")
                continue
            w(f"    if ({self.fits(c.params, c.where)}) {{")
            self.declare_and_parse(c.params, c.where, "        ", None)
            call(c, "            ")
            w("        }")
            w(f"        errors.save({k});")
            w("    }")
        self.emit_refusals(list(enumerate(t.ctors[:INLINE_OVERLOADS])))
        w("    errors.raise();")
        w("    return -1;")
        w("}")
        w()

    def fits(self, params, where):
        """Whether an overload may accept the call: always with keywords, else by count and pre-checks."""
        checks = [f"given == {len(params)}"] + [
            self.b(p.type, where).maybe.format(o=f"PyTuple_GET_ITEM(args, {i})") for i, p in enumerate(params)]
        checks = [c for c in checks if c != "true"]
        return f"!positional || ({' && '.join(checks)})"

    def emit_refusals(self, slots):
        """All overloads refused: the parser's own message for each one skipped without a parse. `slots`:
        (error slot, overload) of the overloads the dispatcher parses itself."""
        w = self.w
        for k, o in slots:
            w(f"    if (errors.skipped({k})) {{")
            self.declare_and_parse(o.params, o.where, "        ", None)
            w("            PyErr_SetString(PyExc_SystemError, \"a skipped overload parsed\");")
            w("        }")
            w(f"        errors.save({k});")
            w("    }")

    def declare_and_parse(self, params, where, indent, fail):
        """Declarations and the argument parse of a parameter list. With fail=None the parse opens an
        if-block for the parsed case (the caller closes it)."""
        w = self.w
        kw = ", ".join(cxx_str(p.name) for p in params)
        w(f"{indent}static const char* const kwlist[] = {{{kw + ', ' if kw else ''}nullptr}};")
        convs = []
        for p in params:
            bd = self.b(p.type, where)
            w(indent + bd.decl.format(n=f"a_{p.name}"))
            convs.append(f"{bd.converter}, {bd.target.format(n='a_' + p.name)}")
        extra = "".join(", " + c for c in convs)
        parse = f"PyArg_ParseTupleAndKeywords(args, kwds, {cxx_str('O&' * len(params))}, const_cast<char**>(kwlist){extra})"
        if fail is None:
            w(f"{indent}if ({parse}) {{")
        else:
            w(f"{indent}if (!{parse}) {fail}")

    def emit_call(self, call, result, where, indent="    ", params=()):
        w = self.w
        refs = [p for p in params if self.b(p.type, where).by_ref]
        if result == "void":
            w(f"{indent}{call};")
            w(f"{indent}if (PyErr_Occurred()) return nullptr;")
            if refs:
                # Hand the out-values to the callers' lists in parameter order; a push consumes its value.
                w(f"{indent}PyTrPyObjStack<2> outs;")
                for k, p in enumerate(refs):
                    w(f"{indent}outs[{k}] = {self.b(p.type, where).by_ref.format(r='a_' + p.name)};")
                    w(f"{indent}if (outs[{k}] == nullptr) return nullptr;")
                for k, p in enumerate(refs):
                    w(f"{indent}{{")
                    w(f"{indent}    int rc = fn_push_parbyref_outvalue(a_{p.name}_ref.list, outs[{k}]);")
                    w(f"{indent}    ++outs;")
                    w(f"{indent}    if (rc < 0) return nullptr;")
                    w(f"{indent}}}")
            w(f"{indent}Py_RETURN_NONE;")
            return
        bd = self.b(result, where)
        if bd.out_record:
            w(indent + bd.out_decl.format(r="r"))
            passed = "&r" if bd.out_param in ("PyObjectOutArg*", "PyCollectionArg*") else "r"
            w(f"{indent}{call[:-1]}{', ' if not call.endswith('()') else ''}{passed});")
            w(indent + bd.result.format(r="r").replace("\n    ", "\n" + indent))
            return
        w(f"{indent}{bd.result_type} r = {call};")
        w(indent + bd.result.format(r="r").replace("\n    ", "\n" + indent))

    def call_of(self, o):
        args = ([] if o.static else ["fn_handle_of(self)"]) + [
            self.b(p.type, o.where).pass_expr.format(n=f"a_{p.name}") for p in o.params]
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
        return not is_static and len(group) == 1 and not group[0].params

    def emit_method(self, m):
        w = self.w
        for o in m.overloads:
            if o.helper:
                w(f"PyObject* wrpPy_htgn_{self.t.full}_{o.helper}_{m.py_name}(PyObject* self, PyObject* args, "
                  f"PyObject* kwds, PyObject** err_out) {{")
                self.declare_and_parse(o.params, o.where, "    ", "{ *err_out = fn_fetch_parse_error(); return nullptr; }")
                self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                w("}")
        for is_static, group, fn in self.forms(m):
            helpers = self.helpers_of(m, is_static)
            if self.noargs(is_static, group) and not helpers:
                o = group[0]
                w(f"{self.link}PyObject* {fn}(PyObject* self, PyObject*) {{")
                self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                w("}")
                w()
                continue
            if len(group) == 1 and not helpers:
                o = group[0]
                w(f"{self.link}PyObject* {fn}(PyObject* self, PyObject* args, PyObject* kwds) {{")
                if is_static:
                    w("    (void)self;")
                    w(f"    if ({self.invalidate}()) return nullptr;")
                self.declare_and_parse(o.params, o.where, "    ", "return nullptr;")
                self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                w("}")
                w()
                continue
            items = self.trial_items(m, is_static, group)
            inline = [o for kind, o in items if kind == "inline"]
            for k, o in enumerate(inline):
                if k >= INLINE_OVERLOADS:
                    w(f"static PyObject* wrpPy_mtgn_{self.t.full}_{o.num}_{m.py_name}(PyObject* self, PyObject* args, "
                      f"PyObject* kwds, PyObject** err_out) {{")
                    if is_static:
                        w("    (void)self;")
                    self.declare_and_parse(o.params, o.where, "    ", "{ *err_out = fn_fetch_parse_error(); return nullptr; }")
                    self.emit_call(self.call_of(o), o.result, o.where, params=o.params)
                    w("}")
            w(f"{self.link}PyObject* {fn}(PyObject* self, PyObject* args, PyObject* kwds) {{")
            if is_static:
                w("    (void)self;")
                w(f"    if ({self.invalidate}()) return nullptr;")
            w(f"    PyDispatchErrors<{len(items)}> errors;")
            w("    const bool positional = fn_positional_only(kwds);")
            w("    const Py_ssize_t given = PyTuple_GET_SIZE(args);")
            refusable = []
            for k, (kind, x) in enumerate(items):
                if kind == "call":
                    w(f"    {{ PyObject* r = {x}(self, args, kwds, errors.slot({k})); "
                      f"if (*errors.slot({k}) == nullptr) return r; }}")
                    continue
                o = x
                if inline.index(o) >= INLINE_OVERLOADS:
                    w(f"    {{ PyObject* r = wrpPy_mtgn_{self.t.full}_{o.num}_{m.py_name}(self, args, kwds, errors.slot({k})); "
                      f"if (*errors.slot({k}) == nullptr) return r; }}")
                    continue
                refusable.append((k, o))
                w(f"    if ({self.fits(o.params, o.where)}) {{")
                self.declare_and_parse(o.params, o.where, "        ", None)
                self.emit_call(self.call_of(o), o.result, o.where, indent="            ", params=o.params)
                w("        }")
                w(f"        errors.save({k});")
                w("    }")
            self.emit_refusals(refusable)
            w("    return errors.raise();")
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
        w(f"{self.link}PyObject* wrpPy_{self.pre('pafn')}_{t.full}_000_get_{p.py_name}(PyObject* self, void*) {{")
        self.emit_call(f"{host}.get_{p.managed}(fn_handle_of(self))", p.type, p.where)
        w("}")
        if p.settable:
            w(f"{self.link}int wrpPy_{self.pre('pafn')}_{t.full}_000_set_{p.py_name}(PyObject* self, PyObject* value, void*) {{")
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
        w(f"static PyObject* wrpPy_spvg_{t.full}_000_get_{p.py_name}(PyObject*, void*) {{")
        w(f"    if ({self.invalidate}()) return nullptr;")
        self.emit_call(f"{host}.getsa_{p.managed}()", p.type, p.where)
        w("}")
        if p.settable:
            w(f"static PyObject* wrpPy_spvg_{t.full}_000_set_{p.py_name}(PyObject*, PyObject* value) {{")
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
            w(f"static PyObject* {self.service('type_of')}(PyObject*, PyObject*) {{")
            w(f"    if ({self.invalidate}()) return nullptr;")
            w("    void* out = nullptr;")
            w(f"    int rc = {self.host}::get_instance().btp_TypeOf(&out);")
            w("    return fn_type_result(rc, out);")
            w("}")
            for name in ("cast_to", "cast_from", "cast_as"):
                w(f"static PyObject* {self.service(name)}(PyObject*, PyObject*) {{ return fn_not_castable(); }}")
            w(f"static PyObject* {self.service('reinterpret_obj')}(PyObject*, PyObject* arg) "
              f"{{ return fn_cannot_reinterpret(arg, &{self.type_obj}); }}")
            w(f"static PyObject* {self.service('is_assignable')}(PyObject*, PyObject*) {{ Py_RETURN_FALSE; }}")
            w()
            return
        arg = "Handle" if t.kind == "class" else "Record"
        reinterpret = "false" if t.kind == "interface" else "true"
        cast = (f"PyCasting<{self.host}, PyCastArg::{arg}, {reinterpret}>"
                f"{{&{self.type_obj}, {self.invalidate}}}")
        w(f"static PyObject* {self.service('type_of')}(PyObject*, PyObject*) {{ return {cast}.type_of(); }}")
        w(f"static PyObject* {self.service('cast_to')}(PyObject*, PyObject* arg) {{ return {cast}.cast_to(arg); }}")
        if t.castfrom:
            w(f"static PyObject* {self.service('cast_from')}(PyObject* self, PyObject* arg) {{")
            w(f"    return fn_cast_from(self, arg, {self.host}::get_instance().btp_CastFrom);")
            w("}")
        else:
            w(f"static PyObject* {self.service('cast_from')}(PyObject*, PyObject*) {{ return fn_not_castable(); }}")
        w(f"static PyObject* {self.service('reinterpret_obj')}(PyObject*, PyObject* arg) {{ return {cast}.reinterpret_obj(arg); }}")
        w(f"static PyObject* {self.service('cast_as')}(PyObject*, PyObject* arg) {{ return {cast}.cast_as(arg); }}")
        w(f"static PyObject* {self.service('is_assignable')}(PyObject*, PyObject* arg) {{ return {cast}.is_assignable(arg); }}")
        w()

    def emit_indexer(self):
        t, w = self.t, self.w
        bd = self.b(t.indexer, t.where)
        elem = self.model.types[t.indexer]
        host = f"{self.host}::get_instance()"
        w(f"static int wrpPy_{t.full}_item(void* handle, int32_t index, bool checked, PyObject** item) {{")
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
        w(f"static PyObject* wrpPy_blts_{t.full}_sq_item(PyObject* self, Py_ssize_t i) {{ "
          f"return fn_indexer_sq_item(self, i, wrpPy_{t.full}_item); }}")
        w(f"static PyObject* wrpPy_bltp_{t.full}_mp_subscript_infinite(PyObject* self, PyObject* key) {{ "
          f"return fn_indexer_subscript(self, key, wrpPy_{t.full}_item); }}")
        w(f"static PySequenceMethods wrpPy_tysd_{t.full} = {{.sq_item = wrpPy_blts_{t.full}_sq_item}};")
        w(f"static PyMappingMethods wrpPy_tygd_{t.full} = {{.mp_subscript = wrpPy_bltp_{t.full}_mp_subscript_infinite}};")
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
        w(f"    {{\"get_type\", {slots}_get_type, METH_NOARGS, nullptr}},")
        for p in t.statics:
            if p.settable:
                w(f"    {{\"set_{p.py_name}\", wrpPy_spvg_{t.full}_000_set_{p.py_name}, METH_O | METH_STATIC, nullptr}},")
        w(f"    {{\"_type_of\", {self.service('type_of')}, METH_NOARGS | METH_STATIC, nullptr}},")
        w(f"    {{\"_cast_to\", {self.service('cast_to')}, METH_O | METH_STATIC, nullptr}},")
        w(f"    {{\"_cast_from\", {self.service('cast_from')}, METH_O, nullptr}},")
        for name in ("reinterpret_obj", "cast_as", "is_assignable"):
            w(f"    {{\"_{name}\", {self.service(name)}, METH_O | METH_STATIC, nullptr}},")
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
            return f"{{{cxx_str(name)}, {fn}, METH_NOARGS, nullptr}}"
        flags = "METH_VARARGS | METH_KEYWORDS" + (" | METH_STATIC" if is_static else "")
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
        if t.indexer or "@IList" in t.interfaces:
            w(f"    .tp_as_sequence = &wrpPy_tysd_{t.full},")
            w(f"    .tp_as_mapping = &wrpPy_tygd_{t.full},")
        elif "@ICollection" in t.interfaces:
            w(f"    .tp_as_sequence = &wrpPy_tysd_{t.full},")
        w(f"    .tp_hash = {slots}_hash,")
        w("    .tp_flags = Py_TPFLAGS_DEFAULT,")
        w(f"    .tp_richcompare = {slots}_tp_richcompare,")
        if "@IEnumerable" in t.interfaces:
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

    def emit_post_init(self):
        t, w = self.t, self.w
        if not t.statics and not self.mixed():
            return
        w(f"static int wrpPy_eypi_{t.full}() {{")
        for p in t.statics:
            w(f"    if (!fn_init_static_field(&{self.type_obj}, &wrpPy_sgsf_{t.full}_000_{p.py_name})) return -1;")
        for m in self.mixed():
            w(f"    if (!fn_init_mixed_method(&{self.type_obj}, &wrpPy_mxml_{t.full}_001_{m.py_name}, "
              f"&wrpPy_mxml_{t.full}_000_{m.py_name})) return -1;")
        w("    return 0;")
        w("}")
        w()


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
        w(f"static const PyHostState& {state}() {{")
        w(f"    static const PyHostState state = fn_aggregate_host_state({self.host}::get_instance(), {{}});")
        w("    return state;")
        w("}")
        w(f"static bool wrpPy_uafn_{t.full}_invalidate() {{ return fn_raise_if_not_valid({state}()); }}")
        w()
        w(f"PyObject* wrpPy_tyds_{t.full} = nullptr;  // the built class; one reference kept for the process")
        w(f"static const PyEnumInfo kInfo_{t.full} = {{&wrpPy_tyds_{t.full}, \"can't build {t.name} value from '%s'\"}};")
        uns = "true" if self.unsigned else "false"
        w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, {c}* out) {{")
        w("    int64_t value = 0;")
        w(f"    if (!fn_conv_py_to_clr_enum_int64(obj, &value, {uns}, kInfo_{t.full})) return 0;")
        w(f"    *out = static_cast<{c}>(value);")
        w("    return 1;")
        w("}")
        w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}({c} value) {{")
        w(f"    return fn_conv_clr_to_py_enum_int64(static_cast<int64_t>(value), {uns}, kInfo_{t.full});")
        w("}")
        w()
        cast = f"PyEnumCasting<{self.host}, {c}>{{kInfo_{t.full}, wrpPy_uafn_{t.full}_invalidate}}"
        fn = lambda s: f"wrpPy_blts_{t.full}_000_{s}"
        w(f"static PyObject* {fn('type_of')}(PyObject*, PyObject*) {{ return {cast}.type_of(); }}")
        w(f"static PyObject* {fn('cast_to')}(PyObject*, PyObject* arg) {{ return {cast}.cast_to(arg); }}")
        w(f"static PyObject* {fn('cast_from')}(PyObject*, PyObject*) {{ return fn_not_castable(); }}")
        w(f"static PyObject* {fn('reinterpret_obj')}(PyObject*, PyObject* arg) {{ return {cast}.reinterpret_obj(arg); }}")
        w(f"static PyObject* {fn('as_uni_enum')}(PyObject* self, PyObject*) {{ return {cast}.as_uni_enum(self); }}")
        w(f"static PyObject* {fn('cast_as')}(PyObject*, PyObject* arg) {{ return {cast}.cast_as(arg); }}")
        w(f"static PyObject* {fn('is_assignable')}(PyObject*, PyObject* arg) {{ return {cast}.is_assignable(arg); }}")
        w(f"static PyObject* {fn('get_type')}(PyObject* self, PyObject*) {{ return {cast}.get_type(self); }}")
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
        w(f"static PyObject* wrpPy_eypi_{t.full}() {{")
        w(f"    PyObject* cls = fn_build_enum({cxx_str(t.name)}, {cxx_str(t.py_full_name)}, kMembers_{t.full},")
        w(f"                                  {len(t.members)}, {uns}, wrpPy_amml_{t.full});")
        w(f"    if (cls != nullptr) Py_XSETREF(wrpPy_tyds_{t.full}, Py_NewRef(cls));")
        w("    return cls;")
        w("}")
        w()


def emit_module(model, m, children):
    w = Writer()
    w(f"// Generated by codegen/brimlegen.py from {m.source}: module {m.name}. Do not edit.")
    w('#include "runtime/contract.h"')
    w('#include "runtime/clr_object.h"')
    w('#include "runtime/number_conv.h"')
    w('#include "runtime/string_conv.h"')
    w('#include "runtime/bytes_conv.h"')
    w('#include "runtime/datetime_conv.h"')
    w('#include "runtime/decimal_conv.h"')
    w('#include "runtime/variant.h"')
    w('#include "runtime/interop_array.h"')
    w('#include "runtime/interop_collection.h"')
    w('#include "runtime/interop_enumerable.h"')
    w('#include "runtime/interop_stream.h"')
    w('#include "runtime/interop_types.h"')
    w('#include "host/siblings.h"')
    w('#include "api/declarations.h"')
    w()
    for t in m.types:
        (EnumEmitter if t.kind == "enum" else ClassEmitter)(model, t, w).emit()
    classes = model.ordered_types(m)
    enums = [t for t in m.types if t.kind == "enum"]
    foreign_bases = []
    for t in classes:
        if t.base and model.types[t.base].module is not m and t.base not in foreign_bases:
            foreign_bases.append(t.base)
    if m.name == ROOT:
        # The package's own types: its builder adds them after the first-level modules.
        w(f"bool {root_add_types()}(PyObject* module) {{")
        w("    bool ok = true;")
        emit_add_types(w, model, m, classes, enums, foreign_bases)
        w("    return ok;")
        w("}")
        return w.text()
    w(f"static PyModuleDef wrpPy_mlds_{m.c_name} = {{")
    w(f"    PyModuleDef_HEAD_INIT, {cxx_str(m.name)}, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,")
    w("};")
    w()
    w(f"PyObject* wrpPy_mlit_{m.c_name}() {{")
    w(f"    PyObject* module = PyShModule_Create(&wrpPy_mlds_{m.c_name});")
    w("    if (module == nullptr) return nullptr;")
    w("    bool ok = true;")
    for child in children:
        w(f"    if (ok) {{")
        w(f"        PyObject* child = wrpPy_mlit_{child.c_name}();")
        w(f"        ok = child != nullptr && fn_init_add_child(module, child, {cxx_str(child.short)});")
        w("    }")
    emit_add_types(w, model, m, classes, enums, foreign_bases)
    package = m.name if children else m.parent
    w(f"    ok = ok && fn_init_set_package(module, {cxx_str(package)}, {'true' if children else 'false'});")
    w("    if (!ok) Py_CLEAR(module);")
    w("    return module;")
    w("}")
    return w.text()


def type_ref(model, name):
    """The address of the Python type of a described interface or of an interop interface."""
    return f"&{INTEROP[name][0]}" if name in INTEROP else f"&wrpPy_tyds_{model.types[name].full}"


def emit_add_types(w, model, m, classes, enums, foreign_bases):
    """Ready the types, build and add the enumerations, register and add the classes (ok chain)."""
    interop = []
    for t in classes:
        interop += [i for i in t.interfaces if i in INTEROP and i not in interop]
    for name in interop:  # the interop types the classes name are readied first
        w(f"    ok = ok && fn_init_ready_type({type_ref(model, name)});")
    for name in foreign_bases:
        w(f"    ok = ok && fn_init_ready_type(&wrpPy_tyds_{model.types[name].full});")
    for t in classes:
        w(f"    ok = ok && fn_init_ready_type(&wrpPy_tyds_{t.full});")
    for t in enums:
        w(f"    ok = ok && fn_init_add_enum(module, wrpPy_eypi_{t.full}, {cxx_str(t.py_full_name)}, {cxx_str(t.name)});")
    for t in classes:
        if t.interfaces:
            sets = ", ".join(type_ref(model, i) for i in t.interfaces)
            w(f"    ok = ok && fn_init_interface_marks(&wrpPy_tyds_{t.full}, {{{sets}}}, "
              f"{{{', '.join(type_ref(model, i) for i in t.implicit)}}});")
        struct = "true" if t.kind == "struct" else "false"
        w(f"    ok = ok && fn_init_add_class(module, &wrpPy_tyds_{t.full}, u{cxx_str(t.key)}, {cxx_str(t.name)}, {struct});")
        if t.statics or any(len({o.static for o in meth.overloads}) == 2 for meth in t.methods):
            w(f"    ok = ok && wrpPy_eypi_{t.full}() == 0;")


def emit_declarations(model):
    w = Writer()
    w("// Generated by codegen/brimlegen.py: the exported names of every described type. Do not edit.")
    w("#pragma once")
    w()
    w("#include <Python.h>")
    w()
    w("#include <cstdint>")
    w("#include <string>")
    w()
    w('#include "runtime/abi_records.h"')
    w()
    w("// The generic arrays whose element type is wrapped.")
    emit_array_declarations(w, model)
    w()
    w("// The package's own types, added by the package builder (true, or false with ImportError set).")
    w(f"bool {root_add_types()}(PyObject* module);")
    for m in model.modules:
        if m.name != ROOT:
            w(f"PyObject* wrpPy_mlit_{m.c_name}();")
        for t in m.types:
            if t.kind == "enum":
                c = ENUM_C_TYPES[t.value][0]
                w(f"extern PyObject* wrpPy_tyds_{t.full};")
                w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, {c}* out);")
                w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}({c} value);")
            else:
                w(f"extern PyTypeObject wrpPy_tyds_{t.full};")
                w(f"bool wrpPy_bltp_{t.full}_is_not_valid(std::string& text);")
                if t.kind == "class":
                    w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, void** out);")
                    w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}(void* handle);")
                elif t.kind in ("struct", "interface"):
                    w(f"int wrpPy_conv_py_to_clr_{t.full}(PyObject* obj, VariantArg* out);")
                    arg = "void* handle" if t.kind == "struct" else "const PyObjectOutArg& record"
                    w(f"PyObject* wrpPy_conv_clr_to_py_{t.full}({arg});")
                if t.kind == "interface":
                    emitter = ClassEmitter(model, t, None)
                    for meth in t.methods:
                        for is_static, group, fn in emitter.forms(meth):
                            if emitter.noargs(is_static, group):
                                w(f"PyObject* {fn}(PyObject* self, PyObject*);")
                            else:
                                w(f"PyObject* {fn}(PyObject* self, PyObject* args, PyObject* kwds);")
                    for p in t.props:
                        w(f"PyObject* wrpPy_phfn_{t.full}_000_get_{p.py_name}(PyObject* self, void*);")
                        if p.settable:
                            w(f"int wrpPy_phfn_{t.full}_000_set_{p.py_name}(PyObject* self, PyObject* value, void*);")
                for meth in t.methods:
                    for o in meth.overloads:
                        if o.helper:
                            w(f"PyObject* wrpPy_htgn_{t.full}_{o.helper}_{meth.py_name}(PyObject* self, PyObject* args, "
                              f"PyObject* kwds, PyObject** err_out);")
    return w.text()


def emit_first_level(model):
    w = Writer()
    w("// Generated by codegen/brimlegen.py: first-level modules of the package, in the package's order.")
    first = {m.short: m for m in model.modules if m.name != ROOT and m.parent == ROOT}
    order = model.root.order if model.root is not None and model.root.order else sorted(first)
    for name in order:
        if name in first:
            w(f"BRIMLE_FIRST_LEVEL_MODULE({cxx_str(name)}, wrpPy_mlit_{first[name].c_name})")
    return w.text()


def root_add_types():
    """The function that adds the package's own types (named after the package)."""
    return "wrpPy_root_add_types_" + ROOT.replace(".", "_")


def emit_empty_root():
    return ("// Generated by codegen/brimlegen.py: the package has no own types described.\n"
            f"#include <Python.h>\n\nbool {root_add_types()}(PyObject*) {{ return true; }}\n")


# ---- stand-in code -----------------------------------------------------------------------------------

def zero(c_type):
    return "nullptr" if c_type.endswith("*") else f"{c_type}(0)"


def emit_standin(model, m, behaviours):
    w = Writer()
    w(f"// Generated by codegen/brimlegen.py from {m.source}: the stand-in's managed wrapper types of {m.name}.")
    w("// Members journal their call and keep property values; hand-written behaviours replace defaults.")
    w("#include <standin/generated.h>")
    w()
    w('#include "interop.h"')
    w()
    w("using namespace standin;")
    w()
    reg = Writer()
    for t in m.types:
        tag = t.tag
        k_t, k_r = f"kWrapper_{tag}", f"kRuntime_{tag}"
        w(f"static const char {k_t}[] = {cxx_str(t.wrapper)};")
        w(f"static const char {k_r}[] = {cxx_str(runtime_name(t))};")
        fns = []

        def text_of(c, n):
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

        def member(name, result, params, body, default):
            fn = f"{name}_{tag}"
            sig = ", ".join(f"{c} {n}" for c, n in params)
            hook = f"{t.name}__{name}"
            args_text = ' + ", " + '.join(text_of(c, n) for c, n in params) if params else '""'
            if hook in behaviours:
                w(f"{result} {hook}({sig});")
            w(f"static {result} {fn}({sig}) {{")
            w("    int st = 0;")
            # An injected status is the answer of members with a number result.
            if result not in ("void", "int") and not result.endswith("*"):
                default = f"static_cast<{result}>(st)"
            ret_default = "" if result == "void" else f" {default}"
            w(f"    if (!quiet() && intercepted({k_t}, {cxx_str(name)}, {args_text}, st)) return{ret_default};")
            if hook in behaviours:
                call = f"{hook}({', '.join(n for _, n in params)})"
                w(f"    {'return ' if result != 'void' else ''}{call};")
            else:
                for line in body:
                    w("    " + line)
            w("}")
            fns.append((name, fn))

        if t.kind == "enum":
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
        else:
            standin_class_members(model, t, k_r, member)
        assert [n for n, _ in fns] == model.binding(t), (fns, model.binding(t))
        reg(f"    {{")
        reg(f"        Type* t = register_type(INTEROP_ASSEMBLY, {k_t}, Kind::Class, \"System.Object\");")
        for name, fn in fns:
            reg(f"        add_member(t, {cxx_str(name)}, reinterpret_cast<void*>(&{fn}));")
        reg(f"    }}")
        w()
    w(f"void register_generated_{m.tag}() {{")
    for line in reg.lines:
        w(line)
    w("}")
    return w.text()


def standin_class_members(model, t, k_r, member):
    """Default members of a class, struct or interface, in binding order."""
    kinds = {}  # managed member -> (boundary type name, where) of its value
    for p in t.props:
        kinds[f"get_{p.managed}"] = kinds[f"set_{p.managed}"] = (p.type, p.where, p.managed, False)
    for p in t.statics:
        kinds[f"getsa_{p.managed}"] = kinds[f"setsa_{p.managed}"] = (p.type, p.where, p.managed, True)
    results = {f"call_{o.num}_{o.managed}": (o.result, o.where, o.static) for m in t.methods for o in m.overloads}
    described = standin_described_params(t)
    for name, ret, types in native_members(model, t):
        # Object-typed arguments are variant-form records, read through the Python side.
        params = [("const gen::AnyArg*" if d == "object" else c, f"p{i}")
                  for i, (c, d) in enumerate(zip(types, described.get(name, []) + [None] * len(types)))]
        if name.startswith("call_") or name.startswith("get") or name.startswith("set"):
            static = name.startswith(("getsa_", "setsa_")) or (name in results and results[name][2])
            if not static:
                params[0] = ("void*", "self")
        if params and ret == "void" and params[-1][0] in OUT_PARAMS and not name.startswith("set"):
            params[-1] = (params[-1][0], "out")
        if name.startswith("btp_"):
            names = ["out"] if len(params) == 1 and name == "btp_TypeOf" else ["value", "out"]
            params = [(c, n) for (c, _), n in zip(params, names)]
        zero_ret = zero(ret) if ret != "void" else ""
        body = []
        if name.startswith("ctor_"):
            # A constructor argument named like a property (width -> Width) sets that property.
            ctor = next(c for c in t.ctors if f"ctor_{c.num}_{t.name}" == name)
            by_name = {p.managed.lower(): p.managed for p in t.props}
            body = [f"void* made = gen::new_instance({k_r});"]
            for (c_type, pname), param in zip(params, ctor.params):
                managed = by_name.get(param.name.replace("_", "").lower())
                if managed is not None:
                    bd = boundary(model, param.type, ctor.where)
                    body.append(f"if (standin::py::Value* slot = gen::property(made, {cxx_str(managed)})) "
                                f"*slot = {bd.to_value.format(n=pname)};")
            body.append("return made;")
        elif name in results:
            result, where, static = results[name]
            if not static:
                body.append("(void)object_of(self);")
            if ret != "void":
                bd = boundary(model, result, where)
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
                    body.append(f"return slot != nullptr ? {bd.from_value.format(v='*slot')} : {zero(ret)};")
            else:
                value = params[-1][1]
                body.append(f"if (standin::py::Value* slot = {slot}) *slot = {bd.to_value.format(n=value)};")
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
               "st" if ret == "int" else zero_ret)


def standin_described_params(t):
    """Description types of each member's parameters, aligned with its native parameters (None where the
    native parameter has no description type: the object itself)."""
    out = {f"ctor_{c.num}_{t.name}": [p.type for p in c.params] for c in t.ctors}
    for m in t.methods:
        for o in m.overloads:
            out[f"call_{o.num}_{o.managed}"] = ([] if o.static else [None]) + [p.type for p in o.params]
    for p in t.props:
        out[f"set_{p.managed}"] = [None, p.type]
    for p in t.statics:
        out[f"setsa_{p.managed}"] = [p.type]
    return out


def runtime_name(t):
    return t.key or (t.wrapper.replace("WrpNs_", "").rsplit(".WrpCs_", 1)[0] + "." + t.name)


def emit_standin_registry(model):
    w = Writer()
    w("// Generated by codegen/brimlegen.py: registers the stand-in's generated managed types.")
    w("#include <standin/runtime.h>")
    w()
    for m in model.modules:
        w(f"void register_generated_{m.tag}();")
    w()
    w(f"void {REGISTRY}() {{")
    w("    using standin::Kind;")
    w("    // The library's own runtime types, every base before the types derived from it.")
    done = set()

    def runtime(t):
        if t.name in done:
            return
        done.add(t.name)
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
    for m in model.modules:
        w(f"    register_generated_{m.tag}();")
    w("}")
    return w.text()


# ---- generic instantiations ----------------------------------------------------------------------------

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
FLAGS = {"array", "fromlist", "iteration", "part2"}
# The three enumerables with a Python type of their own, and the one list.
ITERABLE_TYPES = ("24892AA5", "A4A29720", "BBEAD545")
LIST_TAG = "BBEAD545"


def load_instantiations(path):
    """The instantiation table, checked against the rules that tie its kinds together."""
    rows, seen = [], set()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            where = f"{os.path.basename(path)}:{number}"
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) < 3:
                raise DescriptionError(where, "expected 'tag element form flags...'")
            if line[0] == "readback":
                READBACK_ORDER[:] = line[1:]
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
    if len(READBACK_ORDER) != 50 or sorted(READBACK_ORDER) != sorted(fromlist):
        raise DescriptionError(os.path.basename(path), "the readback line must list each of the 50 tags converted "
                                                       "from lists exactly once")
    return rows


# ---- generic iterators ---------------------------------------------------------------------------------

# Native element type written by MoveNext and the conversion of a number element.
GENERIC_NUMBERS = {
    "int8": ("int8_t", "PyLong_FromLong({v})"), "int16": ("int16_t", "PyLong_FromLong({v})"),
    "int32": ("int32_t", "PyLong_FromLong({v})"), "int64": ("int64_t", "PyLong_FromLongLong({v})"),
    "uint16": ("uint16_t", "PyLong_FromUnsignedLong({v})"), "uint32": ("uint32_t", "PyLong_FromUnsignedLong({v})"),
    "float": ("float", "PyFloat_FromDouble({v})"), "double": ("double", "PyFloat_FromDouble({v})"),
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


def emit_generic(model, rows):
    w = Writer()
    w("// Generated by codegen/brimlegen.py from generic/instantiations.txt: the generic array, iterator and")
    w("// enumerable types whose element type is wrapped, and the read-back callback table. Do not edit.")
    w('#include "generic/generic_array.h"')
    w('#include "generic/generic_callbacks.h"')
    w('#include "runtime/contract.h"')
    w('#include "runtime/clr_object.h"')
    w('#include "runtime/number_conv.h"')
    w('#include "runtime/string_conv.h"')
    w('#include "runtime/variant.h"')
    w('#include "runtime/interop_array.h"')
    w('#include "runtime/interop_collection.h"')
    w('#include "runtime/interop_enumerable.h"')
    w('#include "runtime/interop_types.h"')
    w('#include "api/declarations.h"')
    w()
    iters = generic_iterators(model, rows)
    for r in iters:
        tag = r.tag
        c, conv, _ = generic_element(model, r)
        host = f"PyHost_gn_Iter_{tag}"
        members = [("MoveNext", f"int (*{{f}})(void*, {c}*)")] + RECORD_CASTING_MEMBERS
        w(f"// ---- _IterWrapper_{tag}: {r.element} " + "-" * 40)
        w()
        emit_generic_binding(w, host, f"Brimle.Kovrin.Generic.SiApiEnumerator_{tag}", members,
                             f"wrpPygn_bltp_{tag}_iter_is_not_valid")
        w(f"static bool wrpPygn_uafn_{tag}_iter_invalidate() {{")
        w(f"    static const PyHostState state = fn_aggregate_host_state({host}::get_instance(), "
          f"{{wrpPye_bltp_idisposable_is_not_valid}});")
        w("    return fn_raise_if_not_valid(state);")
        w("}")
        w(f"extern PyTypeObject wrpPygn_tyds_{tag}_IterWrapper;")
        w(f"static PyObject* wrpPygn_tpsb_{tag}_iter_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {{")
        w(f"    if (wrpPygn_uafn_{tag}_iter_invalidate()) return nullptr;")
        w("    return fn_new_wrapper(type, args, kwds);")
        w("}")
        w(f"static PyObject* wrpPygn_bltp_{tag}_iter_iter(PyObject* self) {{ return Py_NewRef(self); }}")
        w(f"static PyObject* wrpPygn_bltp_{tag}_iter_iternext(PyObject* self) {{")
        zero = "{nullptr, 0}" if c == "PyObjectOutArg" else "{}"
        w(f"    {c} out{zero};")
        w(f"    int status = {host}::get_instance().MoveNext(fn_handle_of(self), &out);")
        w(f"    if (status == 0 && !PyErr_Occurred()) return {conv.format(v='out')};")
        w("    return fn_iterator_end_or_failure(status);")
        w("}")
        cast = f"PyCasting<{host}, PyCastArg::Record, false>{{&wrpPygn_tyds_{tag}_IterWrapper, wrpPygn_uafn_{tag}_iter_invalidate}}"
        fn = lambda n: f"wrpPygn_bltp_{tag}_iter_{n}"
        w(f"static PyObject* {fn('type_of')}(PyObject*, PyObject*) {{ return {cast}.type_of(); }}")
        w(f"static PyObject* {fn('cast_to')}(PyObject*, PyObject* arg) {{ return {cast}.cast_to(arg); }}")
        w(f"static PyObject* {fn('cast_from')}(PyObject*, PyObject*) {{ return fn_not_castable(); }}")
        w(f"static PyObject* {fn('reinterpret_obj')}(PyObject*, PyObject* arg) {{ return {cast}.reinterpret_obj(arg); }}")
        w(f"static PyObject* {fn('cast_as')}(PyObject*, PyObject* arg) {{ return {cast}.cast_as(arg); }}")
        w(f"static PyObject* {fn('is_assignable')}(PyObject*, PyObject* arg) {{ return {cast}.is_assignable(arg); }}")
        w(f"static PyMethodDef wrpPygn_tymd_{tag}_IterWrapper[] = {{")
        w(f"    {{\"_type_of\", {fn('type_of')}, METH_STATIC | METH_NOARGS, nullptr}},")
        w(f"    {{\"_cast_to\", {fn('cast_to')}, METH_STATIC | METH_O, nullptr}},")
        w(f"    {{\"_cast_from\", {fn('cast_from')}, METH_O, nullptr}},")
        w(f"    {{\"_reinterpret_obj\", {fn('reinterpret_obj')}, METH_STATIC | METH_O, nullptr}},")
        w(f"    {{\"_cast_as\", {fn('cast_as')}, METH_STATIC | METH_O, nullptr}},")
        w(f"    {{\"_is_assignable\", {fn('is_assignable')}, METH_STATIC | METH_O, nullptr}},")
        w("    {\"get_type\", wrapClrObject_get_type, METH_NOARGS, nullptr},")
        w("    {\"__enter__\", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},")
        w("    {\"__exit__\", wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr},")
        w("    {nullptr, nullptr, 0, nullptr},")
        w("};")
        w(f"PyTypeObject wrpPygn_tyds_{tag}_IterWrapper = {{")
        w("    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)")
        w(f"    .tp_name = \"brimle.psd._kovrin._generic._IterWrapper_{tag}\",")
        w("    .tp_basicsize = sizeof(PyClrObject),")
        w("    .tp_dealloc = wrapClrObject_tp_dealloc,")
        w("    .tp_hash = wrapClrObject_hash,")
        w("    .tp_flags = Py_TPFLAGS_DEFAULT,")
        w("    .tp_richcompare = wrapClrObject_tp_richcompare,")
        w(f"    .tp_iter = wrpPygn_bltp_{tag}_iter_iter,")
        w(f"    .tp_iternext = wrpPygn_bltp_{tag}_iter_iternext,")
        w(f"    .tp_methods = wrpPygn_tymd_{tag}_IterWrapper,")
        w("    .tp_init = wrapClrObject_tp_init_fault,")
        w("    .tp_alloc = PyType_GenericAlloc,")
        w(f"    .tp_new = wrpPygn_tpsb_{tag}_iter_tp_new,")
        w("};")
        w()
    iterables = [r for r in iters if r.tag in ITERABLE_TYPES]
    for r in iters:
        emit_generic_enumerable(w, r, r.tag in ITERABLE_TYPES)
    iter_tags = {r.tag for r in iters}
    arrays = generic_arrays(model, rows)
    for r in arrays:
        emit_generic_array(w, model, r, r.tag in iter_tags)
    list_row = generic_list_row(model, rows)
    if list_row is not None:
        emit_generic_list(w, model, list_row, list_row.tag in iter_tags)
    emit_readback_table(w, model, rows)
    # The array types in table order, each typed enumerable after the array type the table puts it behind;
    # then the iterator types.
    iterable_after = {"1BF21FED": "24892AA5", "47FE0CC9": "A4A29720", "C1D35DED": "BBEAD545"}
    order = []
    for r in rows:
        if "array" in r.flags and r in arrays:
            order.append(("array", r.tag))
        if r.tag in iterable_after and iterable_after[r.tag] in {i.tag for i in iterables}:
            order.append(("iterable", iterable_after[r.tag]))
        if r.tag == "92F00F0B" and list_row is not None:
            order.append(("list", list_row.tag))
    for r in iterables:
        if ("iterable", r.tag) not in order:
            order.append(("iterable", r.tag))
    w("// Readies, marks and adds the generic types, in registration order (true, or false with ImportError set).")
    w("bool wrpPygn_add_generic_types(PyObject* module) {")
    w("    bool ok = true;")
    w("    // Every type is ready before any is named in another's interface sets.")
    if list_row is not None and ("list", list_row.tag) not in order:
        order.append(("list", list_row.tag))
    suffix = {"iterable": "IterableWrapper", "array": "ArrayWrapper", "list": "ListWrapper"}
    for kind, tag in order:
        w(f"    ok = ok && fn_init_ready_type(&wrpPygn_tyds_{tag}_{suffix[kind]});")
    for r in iters:
        w(f"    ok = ok && fn_init_ready_type(&wrpPygn_tyds_{r.tag}_IterWrapper);")
    for kind, tag in order:
        if kind == "iterable":
            w(f"    ok = ok && fn_init_wrapper_type(module, &wrpPygn_tyds_{tag}_IterableWrapper, "
              f"\"_IterableWrapper_{tag}\", {{&wrpPye_tyds_IterableWrapper}});")
        elif kind == "list":
            own = f"&wrpPygn_tyds_{tag}_IterableWrapper, " if tag in {i.tag for i in iterables} else ""
            w(f"    ok = ok && fn_init_wrapper_type(module, &wrpPygn_tyds_{tag}_ListWrapper, \"_ListWrapper_{tag}\",")
            w(f"                                    {{{own}&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IListWrapper, "
              f"&wrpPye_tyds_IColWrapper}});")
        else:
            own = f"&wrpPygn_tyds_{tag}_IterableWrapper, " if tag in {i.tag for i in iterables} else ""
            w(f"    ok = ok && fn_init_wrapper_type(module, &wrpPygn_tyds_{tag}_ArrayWrapper, \"_ArrayWrapper_{tag}\",")
            w(f"                                    {{{own}&wrpPye_tyds_IListWrapper, &wrpPye_tyds_IColWrapper, "
              f"&wrpPye_tyds_IterableWrapper}});")
    for r in iters:
        w(f"    ok = ok && fn_init_wrapper_type(module, &wrpPygn_tyds_{r.tag}_IterWrapper, \"_IterWrapper_{r.tag}\",")
        w("                                    {&wrpPye_tyds_IDisposableWrapper, &wrpPye_tyds_IterWrapper});")
    w("    return ok;")
    w("}")
    return w.text()


RECORD_CASTING_MEMBERS = [("btp_TypeOf", "int (*{f})(void**)"), ("btp_CastTo", "int (*{f})(const VariantArg*, void**)"),
                          ("btp_CastAs", "int (*{f})(const VariantArg*, void**)"),
                          ("btp_IsAssignable", "int (*{f})(const VariantArg*)")]


def emit_generic_binding(w, host, managed_type, members, test):
    """A generic binding singleton and its exported test, which reports the binding alone."""
    emit_binding_struct(w, host, managed_type, members)
    w(f"bool {test}(std::string& text) {{")
    w(f"    const {host}& host = {host}::get_instance();")
    w("    if (host.is_not_valid()) text = host.error_msg();")
    w("    return host.is_not_valid();")
    w("}")


def emit_generic_enumerable(w, r, has_type):
    """The enumerable binding of a tag, its iteration slot and, for three tags, its Python type."""
    tag = r.tag
    host = f"PyHost_gn_Iterable_{tag}"
    members = [("GetEnumerator", "int (*{f})(void*, PyObjectOutArg*)")] + (RECORD_CASTING_MEMBERS if has_type else [])
    w(f"// ---- enumerables of {tag} " + "-" * 40)
    w()
    emit_generic_binding(w, host, f"Brimle.Kovrin.Generic.SiApiEnumerable_{tag}", members,
                         f"wrpPygn_bltp_{tag}_iterable_is_not_valid")
    w(f"PyObject* wrpPygn_bltp_{tag}_iterable_iter(PyObject* self) {{")
    w("    PyObjectOutArg out{nullptr, 0};")
    w(f"    int status = {host}::get_instance().GetEnumerator(fn_handle_of(self), &out);")
    w("    if (status < 0 || PyErr_Occurred()) return fn_iterator_end_or_failure(status < 0 ? status : -1);")
    w(f"    return fn_conv_clr_ifcimpl_to_py_ifcimpl(out, &wrpPygn_tyds_{tag}_IterWrapper);")
    w("}")
    if not has_type:
        w()
        return
    w(f"static bool wrpPygn_uafn_{tag}_iterable_invalidate() {{")
    w(f"    static const PyHostState state = fn_aggregate_host_state({host}::get_instance(), {{}});")
    w("    return fn_raise_if_not_valid(state);")
    w("}")
    w(f"extern PyTypeObject wrpPygn_tyds_{tag}_IterableWrapper;")
    w(f"static PyObject* wrpPygn_tpsb_{tag}_iterable_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {{")
    w(f"    if (wrpPygn_uafn_{tag}_iterable_invalidate()) return nullptr;")
    w("    return fn_new_wrapper(type, args, kwds);")
    w("}")
    cast = (f"PyCasting<{host}, PyCastArg::Record, false>{{&wrpPygn_tyds_{tag}_IterableWrapper, "
            f"wrpPygn_uafn_{tag}_iterable_invalidate}}")
    fn = lambda n: f"wrpPygn_bltp_{tag}_iterable_{n}"
    w(f"static PyObject* {fn('type_of')}(PyObject*, PyObject*) {{ return {cast}.type_of(); }}")
    w(f"static PyObject* {fn('cast_to')}(PyObject*, PyObject* arg) {{ return {cast}.cast_to(arg); }}")
    w(f"static PyObject* {fn('cast_from')}(PyObject*, PyObject*) {{ return fn_not_castable(); }}")
    w(f"static PyObject* {fn('reinterpret_obj')}(PyObject*, PyObject* arg) {{ return {cast}.reinterpret_obj(arg); }}")
    w(f"static PyObject* {fn('cast_as')}(PyObject*, PyObject* arg) {{ return {cast}.cast_as(arg); }}")
    w(f"static PyObject* {fn('is_assignable')}(PyObject*, PyObject* arg) {{ return {cast}.is_assignable(arg); }}")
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


def emit_generic_standin(model, rows):
    w = Writer()
    w("// Generated by codegen/brimlegen.py from generic/instantiations.txt: the stand-in's managed generic")
    w("// enumerators, over the values of a gen::Sequence.")
    w("#include <standin/generated.h>")
    w()
    w('#include "interop.h"')
    w()
    w("#include <standin/collections.h>")
    w()
    w("#include <algorithm>")
    w()
    w("using namespace standin;")
    w()
    emit_standin_arrays(w, model, rows)
    list_row = generic_list_row(model, rows)
    if list_row is not None:
        emit_standin_list(w, model, list_row)
    reg = []
    for r in generic_iterators(model, rows):
        tag = r.tag
        c, _, store = generic_element(model, r)
        k_t, k_r = f"kEnumerator_{tag}", f"kEnumeratorRuntime_{tag}"
        w(f"static const char {k_t}[] = \"Brimle.Kovrin.Generic.SiApiEnumerator_{tag}\";")
        w(f"static const char {k_r}[] = \"Brimle.Kovrin.Generic.Enumerator_{tag}\";")
        w(f"static int MoveNext_{tag}(void* self, {c}* out) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"MoveNext\", gen::arg_text(self), st)) return st;")
        w("    const standin::py::Value* next = nullptr;")
        w("    int status = gen::sequence_next(self, next);")
        w(f"    if (status == 0) {store.format(x='*next')}")
        w("    return status;")
        w("}")
        emit_record_casting_members(w, k_t, k_r, tag)
        reg.append((tag, k_t, k_r))
        w()
    for tag, _, k_r in reg:
        has_type = tag in ITERABLE_TYPES
        e_t, e_r = f"kEnumerable_{tag}", f"kEnumerableRuntime_{tag}"
        w(f"static const char {e_t}[] = \"Brimle.Kovrin.Generic.SiApiEnumerable_{tag}\";")
        w(f"static const char {e_r}[] = \"Brimle.Kovrin.Generic.Enumerable_{tag}\";")
        w(f"static int GetEnumerator_{tag}(void* self, PyObjectOutArg* out) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({e_t}, \"GetEnumerator\", gen::arg_text(self), st)) return st;")
        w(f"    return gen::sequence_enumerator(self, {k_r}, out);")
        w("}")
        if has_type:
            emit_record_casting_members(w, e_t, e_r, f"enumerable_{tag}")
        w()
    w("void register_generated_generic_types() {")
    w("    register_generated_generic_arrays();")
    if generic_list_row(model, rows) is not None:
        w("    register_generated_generic_list();")
    for tag, _, k_r in reg:
        e_t, e_r = f"kEnumerable_{tag}", f"kEnumerableRuntime_{tag}"
        w(f"    gen::register_sequence_type({e_r});")
        w("    {")
        w(f"        Type* t = register_type(INTEROP_ASSEMBLY, {e_t}, Kind::Class, \"System.Object\");")
        w(f"        add_member(t, \"GetEnumerator\", reinterpret_cast<void*>(&GetEnumerator_{tag}));")
        if tag in ITERABLE_TYPES:
            for m in ("btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"):
                w(f"        add_member(t, \"{m}\", reinterpret_cast<void*>(&{m}_enumerable_{tag}));")
        w("    }")
    for tag, k_t, k_r in reg:
        w(f"    gen::register_sequence_type({k_r});")
        w(f"    {{")
        w(f"        Type* t = register_type(INTEROP_ASSEMBLY, {k_t}, Kind::Class, \"System.Object\");")
        for m in ("MoveNext", "btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"):
            w(f"        add_member(t, \"{m}\", reinterpret_cast<void*>(&{m}_{tag}));")
        w("    }")
    w("}")
    return w.text()


# ---- generic arrays -------------------------------------------------------------------------------------

GENERIC_ROWS = []      # the instantiation table (--generic), for description types "T[]"
READBACK_ORDER = []    # the 50 tags of the read-back callback table, in position order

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
                            f"gen::of_array({{x}}, {readback_position(inner)}, \"Brimle.Kovrin.Generic.Array_{inner}\")",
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


def readback_position(tag):
    return READBACK_ORDER.index(tag)


def generic_arrays(model, rows):
    """The instantiations whose element type can cross now, in table order."""
    return [r for r in rows if ("array" in r.flags or "fromlist" in r.flags) and array_element(model, r) is not None]


def array_row(model, element, where):
    """The instantiation of a description type "T[]" (T a number, str, a described type or float[])."""
    name = {"str": "string"}.get(element, element)
    t = model.types.get(name)
    for r in GENERIC_ROWS:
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
    position = readback_position(tag) if "fromlist" in r.flags else -1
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


def emit_array_declarations(w, model):
    if GENERIC_ROWS:
        w("extern PyTypeObject wrpPygn_tyds_A4A29720_IterableWrapper;")
    for r in generic_arrays(model, GENERIC_ROWS):
        tag = r.tag
        w(f"bool wrpPygn_bltp_{tag}_array_is_not_valid(std::string& text);")
        if "fromlist" in r.flags:
            w(f"int wrpPygn_conv_py_to_clr_array_{tag}(PyObject* obj, VariantArg* out);")
        if "array" in r.flags:
            w(f"extern PyTypeObject wrpPygn_tyds_{tag}_ArrayWrapper;")
            w(f"PyObject* wrpPygn_conv_clr_to_py_array_{tag}(void* handle);")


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
    w(f"static const PyHostState& wrpPygn_uafn_{tag}_array_get_aggregate_host_state() {{")
    w(f"    static const PyHostState state = fn_aggregate_host_state({host}::get_instance(), {{{', '.join(deps)}}});")
    w("    return state;")
    w("}")
    w(f"static bool wrpPygn_uafn_{tag}_array_invalidate() {{")
    w(f"    return fn_raise_if_not_valid(wrpPygn_uafn_{tag}_array_get_aggregate_host_state());")
    w("}")
    w(f"bool wrpPygn_bltp_{tag}_array_is_not_valid(std::string& text) {{")
    w(f"    return fn_host_state_text(wrpPygn_uafn_{tag}_array_get_aggregate_host_state(), text);")
    w("}")
    type_ref = f"&wrpPygn_tyds_{tag}_ArrayWrapper" if has_type else "nullptr"
    w(f"static const generic_array::Info wrpPygn_info_{tag}{{{type_ref}, wrpPygn_uafn_{tag}_array_invalidate}};")
    w(f"using {ops} = generic_array::GenericArray<{e.elem}, {host}, wrpPygn_info_{tag}>;")
    if "fromlist" in r.flags:
        w(f"int wrpPygn_conv_py_to_clr_array_{tag}(PyObject* obj, VariantArg* out) {{ return {ops}::conv_py_to_clr(obj, out); }}")
        w(f"using wrpPygn_{tag}_ReadBack = generic_array::ReadBack<{e.elem}::convert>;")
        w(f"static void* m_pygn_pylist_{tag}_callbacks[1] = {{reinterpret_cast<void*>(&wrpPygn_{tag}_ReadBack::list_get_item)}};")
        w(f"static void* m_pygn_pyseq_{tag}_callbacks[1] = {{reinterpret_cast<void*>(&wrpPygn_{tag}_ReadBack::seq_get_item)}};")
    if not has_type:
        w()
        return
    w(f"PyObject* wrpPygn_conv_clr_to_py_array_{tag}(void* handle) {{")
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
        for tag in READBACK_ORDER:
            w(f"    m_pygn_{half}_{tag}_callbacks," if tag in ready else f"    nullptr,  // {tag}")
    w("};")
    w("void*** get_all_pygn_generic_callbacks() { return m_all_py_generic_callbacks; }")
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
        return "VariantArg", f"gen::of_array(&{{x}}, {readback_position('FCB07591')}, \"Brimle.Kovrin.Generic.Array_FCB07591\")", "gen::arg_text({x})"
    return "VariantArg", "gen::of_variant(&{x})", "gen::arg_text({x})"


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
            p = readback_position(tag)
            w(f"static bool ReadItems_{tag}(void* source, bool list, coll::Values& out) {{")
            w("    for (int32_t k = 0;; ++k) {")
            w(f"        {storage} x{{}};")
            w("        void* item = nullptr;")
            w(f"        int rc = gen::read_back({p}, list, source, k, &item, &x);")
            w("        if (rc == -2) return gen::end_of_items();")
            w("        if (rc != 0) return false;")
            w(f"        out.push_back({stored_value.format(x='x')});")
            w("        if (item != nullptr) py::py_decref(item);")
            w("    }")
            w("}")
            reg.append(("reader", tag, p))
        w(f"static int btp_IsAssignable_array_{tag}(void* handle) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"btp_IsAssignable\", gen::arg_text(handle), st)) return st;")
        w(f"    return gen::is_assignable({k_r}, handle);")
        w("}")
        if not has_type:
            reg.append(("input", tag, None))
            w()
            continue
        arg_value = e.in_value.format(x="x")
        arg_text = text.format(x="x")
        enter = lambda member, args: (f"    int st = 0;\n    if (!quiet() && intercepted({k_t}, \"{member}\", {args}, st)) "
                                      f"return st;")
        items = "    coll::Items* items = coll::items_of(self);\n    if (items == nullptr) return -1;"
        w(f"static int SqLength_{tag}(void* self) {{")
        w(enter("SqLength", "gen::arg_text(self)"))
        w(items)
        w("    return static_cast<int>(items->values.size());")
        w("}")
        w(f"static int SqContains_{tag}(void* self, {e.arg} x) {{")
        w(enter("SqContains", arg_text))
        w(items)
        w(f"    return coll::count_in(items->values, {arg_value}) > 0 ? 1 : 0;")
        w("}")
        w(f"static int SqGetItem_{tag}(void* self, int i, {e.out}* out) {{")
        w(enter("SqGetItem", "std::to_string(i)"))
        w(items)
        w("    if (!coll::in_range(items->values, i)) return 2;")
        w(f"    {e.store.format(v='items->values[static_cast<size_t>(i)]')}")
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
        w("    if (items != nullptr && !coll::in_range(items->values, i)) coll::raise_out_of_range();")
        w("    if (items != nullptr && coll::in_range(items->values, i)) {")
        w(f"        {e.store.format(v='items->values[static_cast<size_t>(i)]')}")
        w("    }")
        if e.ret:
            w("    return result;")
        w("}")
        w(f"static int SqSetItem_{tag}(void* self, int i, {e.arg} x) {{")
        w(enter("SqSetItem", f"std::to_string(i) + \", \" + {arg_text}"))
        w(items)
        w("    if (!coll::in_range(items->values, i)) return 2;")
        w(f"    items->values[static_cast<size_t>(i)] = {arg_value};")
        w("    return 0;")
        w("}")
        w(f"static void SqSetItemNoChek_{tag}(void* self, int i, {e.arg} x) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"SqSetItemNoChek\", std::to_string(i) + \", \" + {arg_text}, st)) return;")
        w("    coll::Items* items = coll::items_of(self);")
        w("    if (items == nullptr) return;")
        w("    if (!coll::in_range(items->values, i)) return coll::raise_out_of_range();")
        w(f"    items->values[static_cast<size_t>(i)] = {arg_value};")
        w("}")
        w(f"static int MpSetItems_{tag}(void* self, VariantArg* source, int start, int count, int step) {{")
        w(enter("MpSetItems", "gen::arg_text(source) + \", \" + std::to_string(start) + \", \" + std::to_string(count) + "
                              "\", \" + std::to_string(step)"))
        w(items)
        w(f"    return gen::set_items_from(items, {k_r}, source, start, count, step);")
        w("}")
        w(f"static void Reverse_{tag}(void* self) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"Reverse\", gen::arg_text(self), st)) return;")
        w("    if (coll::Items* items = coll::items_of(self)) std::reverse(items->values.begin(), items->values.end());")
        w("}")
        w(f"static void Sort_{tag}(void* self, int descending) {{")
        w("    int st = 0;")
        w(f"    if (!quiet() && intercepted({k_t}, \"Sort\", std::to_string(descending), st)) return;")
        w("    if (coll::Items* items = coll::items_of(self)) coll::sort_values(items->values, descending != 0);")
        w("}")
        w(f"static int IndexBy_{tag}(void* self, int has_start, int start, int has_stop, int stop, {e.arg} x) {{")
        w(enter("IndexBy", "std::to_string(has_start) + \", \" + std::to_string(start) + \", \" + std::to_string(has_stop) + "
                           f"\", \" + std::to_string(stop) + \", \" + {arg_text}"))
        w(items)
        w(f"    return static_cast<int>(coll::index_by(items, {arg_value}, has_start, start, has_stop, stop));")
        w("}")
        w(f"static int CountOf_{tag}(void* self, {e.arg} x) {{")
        w(enter("CountOf", arg_text))
        w(items)
        w(f"    return static_cast<int>(coll::count_in(items->values, {arg_value}));")
        w("}")
        emit_record_casting_members(w, k_t, k_r, f"array_{tag}", (
            ("btp_TypeOf", "void** out", f"return gen::type_of({k_r}, out);"),
            ("btp_CastTo", "const VariantArg* value, void** out", f"return gen::cast_to({k_r}, value, out);"),
            ("btp_ReInterpretObj", "void* object, void** out", f"return gen::reinterpret_obj({k_r}, object, out);"),
            ("btp_CastAs", "void* handle, void** out", f"return gen::cast_as({k_r}, handle, out);")))
        reg.append(("array", tag, None))
        w()
    w("static void register_generated_generic_arrays() {")
    for kind, tag, p in reg:
        if kind == "reader":
            w(f"    gen::register_array_reader({p}, &ReadItems_{tag});")
            continue
        w("    {")
        w(f"        register_type(INTEROP_ASSEMBLY, kArrayRuntime_{tag}, Kind::Class, \"System.Array\");")
        w(f"        Type* t = register_type(INTEROP_ASSEMBLY, kArray_{tag}, Kind::Class, \"System.Object\");")
        members = ["btp_IsAssignable"] if kind == "input" else ARRAY_MEMBERS
        for m in members:
            fn = f"{m}_array_{tag}" if m.startswith("btp_") else f"{m}_{tag}"
            w(f"        add_member(t, \"{m}\", reinterpret_cast<void*>(&{fn}));")
        w("    }")
    w("}")
    w()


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
    w(f"static const PyHostState& wrpPygn_uafn_{tag}_list_get_aggregate_host_state() {{")
    w(f"    static const PyHostState state = fn_aggregate_host_state({host}::get_instance(), {{{', '.join(deps)}}});")
    w("    return state;")
    w("}")
    w(f"static bool wrpPygn_uafn_{tag}_list_invalidate() {{")
    w(f"    return fn_raise_if_not_valid(wrpPygn_uafn_{tag}_list_get_aggregate_host_state());")
    w("}")
    w(f"bool wrpPygn_bltp_{tag}_list_is_not_valid(std::string& text) {{")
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
    w(f"    if (items != nullptr) items->values.push_back({arg_value});")
    w("}")
    w(f"static int Remove_list_{tag}(void* self, {e.arg} x) {{")
    w(body("Remove", arg_text, " st"))
    w(f"    return items != nullptr ? coll::remove_value(items, {arg_value}) : -1;")
    w("}")
    w(f"static void Clear_list_{tag}(void* self) {{")
    w(body("Clear", "gen::arg_text(self)"))
    w("    if (items != nullptr) items->values.clear();")
    w("}")
    w(f"static void Insert_list_{tag}(void* self, int i, {e.arg} x) {{")
    w(body("Insert", f"std::to_string(i) + \", \" + {arg_text}"))
    w(f"    if (items != nullptr) items->values.insert(items->values.begin() + coll::clamp_insert(items->values, i), {arg_value});")
    w("}")
    w(f"static int RemoveAt_list_{tag}(void* self, int i) {{")
    w(body("RemoveAt", "std::to_string(i)", " st"))
    w("    return items != nullptr ? coll::remove_at(items, i) : -1;")
    w("}")
    w(f"static int Pop_list_{tag}(void* self, int has_index, int index, {e.out}* out) {{")
    w(body("Pop", "std::to_string(has_index) + \", \" + std::to_string(index)", " st"))
    w("    if (items == nullptr) return -1;")
    w("    if (items->values.empty()) return 1;")
    w("    int64_t at = has_index ? index : -1;")
    w("    if (at < 0) at += static_cast<int64_t>(items->values.size());")
    w("    if (!coll::in_range(items->values, at)) return 2;")
    w(f"    {e.store.format(v='items->values[static_cast<size_t>(at)]')}")
    w("    items->values.erase(items->values.begin() + at);")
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
    w(body("MpRemoveItems", "std::to_string(start) + \", \" + std::to_string(count) + \", \" + std::to_string(step)"))
    w("    if (items != nullptr) coll::remove_items(items, start, count, step);")
    w("}")
    w(f"static void EnsureCapacity_list_{tag}(void* self, int n) {{")
    w(body("EnsureCapacity", "std::to_string(n)"))
    w("    if (items != nullptr && n > 0) items->values.reserve(items->values.size() + static_cast<size_t>(n));")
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
        fn = f"{m}_list_{tag}" if m in own else f"{m}_{tag}"   # the array's members serve the rest
        w(f"    add_member(t, \"{m}\", reinterpret_cast<void*>(&{fn}));")
    w("}")
    w()


# ---- driver ------------------------------------------------------------------------------------------

def load(api_dir):
    modules = []
    for root, _, files in os.walk(api_dir):
        for name in sorted(files):
            if name.endswith(".api"):
                path = os.path.join(root, name)
                modules += parse_file(path, os.path.relpath(path, os.path.dirname(os.path.abspath(api_dir))))
    return Model(modules)


def find_behaviours(folder):
    found = set()
    if folder and os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.endswith(".cpp"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    found |= set(re.findall(r"\b([A-Za-z0-9]+__\w+)\s*\(", f.read()))
    return found


def module_file(m):
    return "root" if m.name == ROOT else m.name[len(ROOT) + 1:].replace(".", "_")


def outputs(model, out):
    files = {}
    children = {m.name: [c for c in model.modules if c.parent == m.name and c.name != ROOT] for m in model.modules}
    for m in model.modules:
        files[os.path.join(out, "api", module_file(m) + ".cpp")] = (
            lambda m=m: emit_module(model, m, children[m.name]))
    if model.root is None:
        files[os.path.join(out, "api", "root.cpp")] = emit_empty_root
    files[os.path.join(out, "api", "declarations.h")] = lambda: emit_declarations(model)
    files[os.path.join(out, "api", "modules.inc")] = lambda: emit_first_level(model)
    return files


def standin_outputs(model, out, behaviours):
    files = {}
    for m in model.modules:
        files[os.path.join(out, "standin", module_file(m) + ".cpp")] = (
            lambda m=m: emit_standin(model, m, behaviours))
    files[os.path.join(out, "standin", "registry.cpp")] = lambda: emit_standin_registry(model)
    return files


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def set_names(root, registry):
    global ROOT, REGISTRY
    ROOT, REGISTRY = root, registry


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    ap.add_argument("--api", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--behaviours")
    ap.add_argument("--dump")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--generic", help="the generic instantiation table")
    ap.add_argument("--root", default=ROOT)
    ap.add_argument("--registry", default=REGISTRY)
    args = ap.parse_args(argv)
    set_names(args.root, args.registry)
    try:
        rows = load_instantiations(args.generic) if args.generic else []
        GENERIC_ROWS[:] = rows
        model = load(args.api)
        behaviours = find_behaviours(args.behaviours)
        files = {**outputs(model, args.out), **standin_outputs(model, args.out, behaviours)}
        if args.generic:
            files[os.path.join(args.out, "api", "generic.cpp")] = lambda: emit_generic(model, rows)
            files[os.path.join(args.out, "standin", "generic.cpp")] = lambda: emit_generic_standin(model, rows)
        if args.list:
            print(";".join(sorted(files)))
            return 0
        for path, make in files.items():
            write_if_changed(path, make())
        if args.dump:
            dump = {t.wrapper: {"members": model.binding(t)} for t in model.types.values()}
            write_if_changed(args.dump, json.dumps(dump, indent=1, sort_keys=True) + "\n")
    except DescriptionError as e:
        print(f"brimlegen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
