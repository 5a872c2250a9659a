"""The line-oriented description format into model records; every error names its file and line."""

from __future__ import annotations

import os
import re

from .boundary import number
from .model import (SERVICES, Ctor, DescriptionError, IDENT, Method, Module, Overload, Param, Property, TypeDesc)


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


METHOD_RE = re.compile(r'^method\s+(\w+):\s+(static\s+)?(\d{3})\s+(\w+)\((.*)\)\s*->\s*(@?[\w.]+(?:<\w+>)?(?:\[\])*)(?:\s+helper=(\d{3}))?(?:\s+right="([^"]*)")?$')
INHERIT_RE = re.compile(r"^inherit\s+(\w+):\s+(\w+\.\d{3}(?:\s*,\s*\w+\.\d{3})*)$")
TRIALS_RE = re.compile(r"^trials\s+(\w+):\s+((?:\w+\.)?\d{3}(?:\s*,\s*(?:\w+\.)?\d{3})*)$")
CTOR_RE = re.compile(r"^ctor\s+(\d{3})\s+\((.*)\)$")
PROP_RE = re.compile(r"^(property|static)\s+(\w+):\s+(@?\w+(?:\[\])*)\s*=\s*(\w+)((?:\s+\w+)*)$")
MEMBER_RE = re.compile(r"^([A-Z][A-Z0-9_]*)\s*=\s*(-?\d+)$")


def namespace_of(package, relpath):
    """The module a description file describes, from its path below the description folder: root/*.api is
    the package itself, a/b/c.api (or a/b/c.<concern>.api, a part of it) is <package>.a.b.c."""
    parts = relpath.replace(os.sep, "/")[:-len(".api")].split("/")
    if parts[0] == "root" and len(parts) <= 2:
        return package
    parts[-1] = parts[-1].split(".", 1)[0]
    if not all(IDENT.match(p) and p == p.lower() for p in parts):
        raise DescriptionError(relpath, "a description's path is its module's path: lower-case names below the "
                                        "description folder")
    return ".".join([package] + parts)


def parse_file(path, rel, namespace):
    """The module described in one file; its name is given by the file's path (namespace)."""
    modules = []
    module = None
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for number, raw in enumerate(lines, 1):
        where = f"{rel}:{number}"
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        indented = line[0] in " \t"
        text = line.strip()
        words = text.split()
        if not indented:
            current = None
            if words[0] == "module":
                named = len(words) > 1 and "=" not in words[1]
                attrs, flags = split_attrs(words[2 if named else 1:], where)
                if "tag" not in attrs or flags:
                    raise DescriptionError(where, "expected 'module [<name>] tag=<HEX8>'")
                if named and words[1] != namespace:
                    raise DescriptionError(where, f"module {words[1]} is described in the file of {namespace}")
                if module is not None:
                    raise DescriptionError(where, "a file describes one module")
                module = Module(namespace, attrs["tag"], rel)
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
            current.ref = attrs.pop("ref", "")
            current.family = attrs.pop("family", "")
            if current.family and not IDENT.match(current.family):
                raise DescriptionError(where, f"bad family name '{current.family}'")
            if kind == "enum":
                current.value = attrs.pop("value", "int32")
                current.nested = attrs.pop("nested", "")
                current.default = attrs.pop("default", "")
                conv = attrs.pop("conv", "to_clr,to_py").split(",")
                if not conv or not set(conv) <= {"to_clr", "to_py"}:
                    raise DescriptionError(where, "conv= lists to_clr and/or to_py")
                current.conversions = tuple(conv)
            else:
                current.base = attrs.pop("base", "")
                current.deps = [d for d in attrs.pop("deps", "").split(",") if d]
                current.interfaces = [d for d in attrs.pop("interfaces", "").split(",") if d]
                current.extends = [d for d in attrs.pop("extends", "").split(",") if d]
                implicit = attrs.pop("implicit", None)
                current.implicit = current.interfaces if implicit is None else [d for d in implicit.split(",") if d]
            if kind != "enum":
                current.indexer = attrs.pop("indexer", "")
                current.indexer_of = attrs.pop("indexer_of", "")
                current.iterable = attrs.pop("iterable", "")
            for flag in flags:
                if flag == "noctor" and kind in ("class", "struct"):
                    current.noctor = True
                elif flag == "castfrom" and kind in ("class", "struct"):
                    current.castfrom = True
                elif flag == "shared" and kind in ("class", "interface"):
                    current.shared = True
                elif flag == "owntest" and kind in ("class", "struct", "interface"):
                    current.own_test = True
                elif flag == "flags" and kind == "enum":
                    current.bitset = True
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
    if head == "services":
        if t.kind != "interface" or sorted(words[1:]) != sorted(SERVICES):
            raise DescriptionError(where, "expected 'services' and the interface's " + ", ".join(SERVICES) + " in order")
        t.services = tuple(words[1:])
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
            raise DescriptionError(where, "expected 'method <name>: [static] NNN Managed(<params>) -> type [helper=HHH] [right=\"<reason>\"]'")
        py_name, static, num, managed, params, result, helper, right = m.groups()
        if right is not None and not right.strip():
            raise DescriptionError(where, f"{managed}: right=\"...\" gives the reason its default answer is right")
        method = next((x for x in t.methods if x.py_name == py_name), None)
        if method is None:
            method = Method(py_name, where=where)
            t.methods.append(method)
        method.overloads.append(Overload(num, managed, parse_params(params, where), result, bool(static), where,
                                         helper or "", (right or "").strip()))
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
            raise DescriptionError(where, f"expected '{head} <name>: <type> = Managed [settable] [nullable]'")
        flags = m.group(5).split()
        unknown = [f for f in flags if f not in ("settable", "nullable")]
        if unknown:
            raise DescriptionError(where, f"unknown flag(s) {unknown}")
        prop = Property(m.group(2), m.group(3), m.group(4), "settable" in flags, where, "nullable" in flags)
        (t.props if head == "property" else t.statics).append(prop)
        return
    raise DescriptionError(where, f"unknown line '{head}'")
