"""Methods no behaviour implements: each one, called on a real object with arguments its overload takes,
records its call and raises the managed NotImplementedException naming itself; the README's list of what
the system does not do names every area that still has such methods, and no other."""

import ctypes
import datetime
import decimal
import functools
import io
import json
import os
import re
import uuid

import pytest

from conftest import BUILD, CORECLR_NAME, NOT_IMPLEMENTED, ROOT, RUNTIME_DIR, type_key

PACKAGE = "brimle.psd."


@functools.lru_cache(maxsize=None)
def table():
    with open(os.path.join(BUILD, "bindings.json"), encoding="utf-8") as f:
        return json.load(f)


@functools.lru_cache(maxsize=None)
def described():
    """{name the descriptions use: binding table entry} of the package's described types."""
    out = {}
    for entry in table().values():
        if entry.get("python", "").startswith(PACKAGE):
            out[entry.get("ref") or entry["python"].rsplit(".", 1)[1]] = entry
    return out


@functools.lru_cache(maxsize=None)
def array_tags():
    """{element (a number type, or a described type's Python name below the package): tag} of the generic
    arrays of the instantiation table."""
    out = {}
    with open(os.path.join(ROOT, "generic", "instantiations.txt"), encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) >= 4 and "array" in words[3:]:
                out.setdefault(words[1].split("@")[0], words[0])
    return out


def unimplemented(probe):
    """The probe's rows of the package's own types (the test-only described types aside)."""
    return [row for row in probe.unimplemented_members() if table().get(row[0], {}).get("python", "").startswith(PACKAGE)]


def resolve(psd, python):
    obj = psd
    for part in python[len(PACKAGE):].split("."):
        obj = getattr(obj, part)
    return obj


def real_object(psd, probe, runtime):
    """A wrapper of the type registered for `runtime` over a new stand-in object of it."""
    obj, err = probe.entry("tpo.write", probe.make_object(runtime), type_key(runtime))
    assert err is None, (runtime, err)
    return obj


NUMBERS = {"int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"}


def argument(psd, probe, kind):
    """A value of the described parameter type that its conversion takes."""
    if kind in NUMBERS:
        return 1
    simple = {
        "bool": False, "float": 1.5, "double": 1.5, "char": "a", "str": "x", "bytes": b"\0",
        "writable bytes": bytearray(4), "DateTime": datetime.datetime(2000, 1, 1),
        "DateTimeOffset": datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone.utc),
        "TimeSpan": datetime.timedelta(seconds=1), "Decimal": decimal.Decimal(1), "Guid": uuid.UUID(int=1),
        "array": [], "object": 1, "any": 1, "@IList": [],
    }
    if kind in simple:
        return simple[kind]
    if kind == "stream":
        return io.BytesIO(b"")
    if kind.endswith("[]"):
        # A managed array of the element type where there is one (a Python list passes every array overload
        # and is read only when the member is called), else a list of one item.
        item = argument(psd, probe, kind[:-2])
        tag = array_tags().get(kind[:-2] if kind[:-2] in NUMBERS | {"double", "float"} else
                               described().get(kind[:-2], {}).get("python", "")[len(PACKAGE):])
        if tag is None:
            return [item]
        holder, err = probe.entry("olist.write_ilist", probe.marshal("GenericArray", [item], tag))
        assert err is None, (kind, err)
        return getattr(psd._kovrin._generic, "_ArrayWrapper_" + tag)._cast_to(holder).value
    if kind.startswith(("ref ", "inout ")):
        return [argument(psd, probe, kind.split(" ", 1)[1])]
    if kind == "sendarlow.GraphicsUnit":
        return psd.GraphicsUnit(2)
    if kind.startswith("sendarlow."):
        return None  # a sibling's drawing object: null
    entry = described()[kind]
    cls = resolve(psd, entry["python"])
    if isinstance(cls, type) and issubclass(cls, int):
        return list(cls)[0]
    return real_object(psd, probe, entry["runtime"])


NATIVE = {"void*": ctypes.c_void_p, "uint8_t": ctypes.c_uint8, "int8_t": ctypes.c_int8, "int16_t": ctypes.c_int16,
          "uint16_t": ctypes.c_uint16, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
          "int64_t": ctypes.c_int64, "uint64_t": ctypes.c_uint64, "float": ctypes.c_float, "double": ctypes.c_double,
          "uint16_t*": ctypes.c_void_p, "void": None}


def native_call(psd, probe, wrapper, member):
    """Calls a member's entry point directly, with the interpreter lock held (its exception is raised
    through the module's callback): for an overload no Python call reaches, because an earlier overload
    takes every argument it would (a float overload takes ints). None when its signature has a parameter
    other than handles and numbers."""
    result, params = re.fullmatch(r"(.+?) \((.*)\)", table()[wrapper]["signatures"][member]).groups()
    types = params.split(", ") if params else []
    if any(t not in NATIVE for t in types + [result]):
        return None
    method = table()[wrapper]["methods"][member]
    described_types = ([] if method["static"] else ["self"]) + [kind for _, kind in method["params"]]
    if len(described_types) != len(types):
        return None
    values = []
    for kind, native in zip(described_types, types):
        if native == "void*":
            runtime = table()[wrapper]["runtime"] if kind == "self" else described()[kind]["runtime"]
            values.append(probe.handle_address(probe.make_object(runtime)))
        else:
            values.append(1.5 if native in ("float", "double") else 1)
    entry = ctypes.c_void_p()
    lib = ctypes.PyDLL(os.path.join(RUNTIME_DIR, CORECLR_NAME))
    rc = lib.standin_runtime_create_delegate(b"WrpInterop.Brimle.PSD", wrapper.encode(), member.encode(),
                                             ctypes.byref(entry))
    assert rc == 0, (wrapper, member, rc)
    fn = ctypes.PYFUNCTYPE(NATIVE[result], *[NATIVE[t] for t in types])(entry.value)
    fn(*values)
    return "returned"


def reached(probe, wrapper, member):
    return [m for t, m, _ in probe.journal() if t == wrapper and m.startswith("call_")]


def test_the_list_is_sorted_by_namespace_and_class_and_names_registered_methods(probe):
    rows = probe.unimplemented_members()
    assert rows and len(rows) == len(set(rows))
    keys = [(t.rsplit(".", 1)[0], name, member) for t, member, name in rows]
    assert keys == sorted(keys)
    for wrapper, member, name in unimplemented(probe):
        assert member.startswith("call_") and member in table()[wrapper]["members"], (wrapper, member)
        assert name.split(".")[1] == member.split("_", 2)[2]


# Overloads no call from Python reaches: a list passes the converter of each array overload and is read
# only by the member, so the first array overload takes it, and no managed array of their elements is made.
UNREACHABLE = {"call_001_DrawRectangles", "call_001_FillRectangles"}


def test_every_listed_method_raises_not_implemented_naming_itself(psd, probe):
    """One call of each listed method, on a new object of its class (on the class for a static one)."""
    wrong = []
    for wrapper, member, name in unimplemented(probe):
        entry = table()[wrapper]
        method = entry["methods"][member]
        owner = resolve(psd, entry["python"]) if method["static"] else real_object(psd, probe, entry["runtime"])
        kwargs = {n: argument(psd, probe, kind) for n, kind in method["params"]}
        probe.clear_journal()
        try:
            getattr(owner, method["python"])(**kwargs)
            outcome = "returned"
        except RuntimeError as e:
            found = NOT_IMPLEMENTED.fullmatch(str(e))
            outcome = found.group(1) if found else str(e)
        except TypeError as e:
            outcome = f"TypeError {e}"
        calls = reached(probe, wrapper, member)
        if calls[-1:] != [member]:
            # An earlier overload took the arguments: the member is reached directly.
            probe.clear_journal()
            try:
                outcome = native_call(psd, probe, wrapper, member) or outcome
            except RuntimeError as e:
                found = NOT_IMPLEMENTED.fullmatch(str(e))
                outcome = found.group(1) if found else str(e)
            calls = reached(probe, wrapper, member)
        if member in UNREACHABLE and wrapper.endswith("Graphics_" + wrapper.rsplit("_", 1)[1]):
            continue
        if outcome != name or calls[-1:] != [member]:
            wrong.append((name, member, outcome, calls))
    assert wrong == [], "\n".join(map(str, wrong))


# ---- the README's list -------------------------------------------------------------------------------

README = os.path.join(ROOT, "README.md")
HEADING = "## What the system does not do"
LINE = re.compile(r"^- Classes with methods that raise `NotImplementedException` in `([\w.]+)`: (.*)\.$")


def area_lines(rows):
    """{area: its README line}: one line per module, naming its classes that have methods that raise, sorted
    (the probe's list names the methods)."""
    areas = {}
    for wrapper, _, _ in rows:
        module, _, cls = table()[wrapper]["python"].rpartition(".")
        areas.setdefault(module, set()).add(cls)
    return {area: f"- Classes with methods that raise `NotImplementedException` in `{area}`: " +
            ", ".join(f"`{cls}`" for cls in sorted(classes)) + "." for area, classes in areas.items()}


def readme_lines():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split(HEADING, 1)[1].split("\n## ", 1)[0]
    return [line for line in section.splitlines() if LINE.match(line)]


def test_the_readme_lists_every_area_with_methods_that_raise(probe):
    expected = area_lines(unimplemented(probe))
    found = readme_lines()
    missing = [line for area, line in sorted(expected.items()) if line not in found]
    extra = [line for line in found if line not in expected.values()]
    message = []
    if missing:
        message.append(f"Add (or replace the line of its area with) in README.md under '{HEADING}':\n" +
                       "\n".join(missing))
    if extra:
        message.append(f"Remove from README.md under '{HEADING}':\n" + "\n".join(extra))
    assert not message, "\n\n".join(message)
    areas = [LINE.match(line).group(1) for line in found]
    assert areas == sorted(areas), "the README's lines of the areas stand in the order of their names"
