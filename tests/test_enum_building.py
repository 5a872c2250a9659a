"""The enumeration builder makes each class's members in C where the interpreter allows it: every
enumeration of the package, rebuilt that way and through the functional IntEnum form from the same member
table, must come out the same, member by member; names the direct build does not handle take the
functional form."""

import enum
import pickle
import types

import pytest

import brimle_conv_probe as conv
from conftest import run_child


def package_enums(psd):
    """Every enumeration class of the package tree: module attributes and classes nested in types."""
    found, seen, todo = {}, set(), [psd]
    while todo:
        module = todo.pop()
        if id(module) in seen:
            continue
        seen.add(id(module))
        for value in vars(module).values():
            if isinstance(value, types.ModuleType):
                todo.append(value)
            elif isinstance(value, type):
                for cls in [value] + [v for v in vars(value).values() if isinstance(v, type)]:
                    if issubclass(cls, enum.Enum):
                        found[id(cls)] = cls
    return list(found.values())


def members_of(cls):
    return [(name, member._value_) for name, member in cls.__members__.items()]


def build(cls_or_name, pairs=None, functional=False):
    name = cls_or_name if isinstance(cls_or_name, str) else cls_or_name.__name__
    pairs = members_of(cls_or_name) if pairs is None else pairs
    return conv.build_enum(name, pairs, functional, all(v >= 0 for _, v in pairs))


def shape(cls, value, own):
    """A comparable form of a class attribute: members by name, containers by their items."""
    if isinstance(value, own):
        return ("member", value._name_)
    if value is own:
        return ("the class",)
    if isinstance(value, dict):
        return ("dict", [(shape(cls, k, own), shape(cls, v, own)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [shape(cls, v, own) for v in value])
    if isinstance(value, (int, str, type(None), type(...))) or value is NotImplemented:
        return ("value", type(value), value)
    return ("object", type(value).__name__, getattr(value, "__name__", None))


def outcome(fn, *args):
    try:
        return ("returned", fn(*args))
    except Exception as e:  # noqa: BLE001 - the failure itself is compared
        return ("raised", type(e), str(e))


def describe(cls, skip_module=False):
    """Everything Python sees of an enumeration class, in a form two classes can be compared by."""
    own = cls
    attrs = [(k, shape(cls, v, own)) for k, v in vars(cls).items() if not (skip_module and k == "__module__")]
    members = []
    for name, m in cls.__members__.items():
        canonical = cls._value2member_map_[m._value_]
        members.append((name, m._name_, canonical._name_, type(m) is cls, int(m), type(m._value_),
                        [(k, shape(cls, v, own)) for k, v in vars(m).items()], repr(m), str(m), format(m),
                        f"{m:>6}", hash(m), m == int(m)))
    values = [v for _, v in members_of(cls)]
    missing = max(values, default=0) + 1
    return dict(
        attrs=attrs, members=members, iteration=[m._name_ for m in cls], len=len(cls),
        names=list(cls.__members__), lookup=[cls(v)._name_ for v in values],
        missing=outcome(cls, missing), by_name=[cls[n]._name_ for n, _ in members_of(cls)],
        contains=[m in cls for m in cls.__members__.values()], meta=(type(cls), cls.__bases__, cls.__name__, cls.__qualname__,
                                                     isinstance(cls, enum.EnumType)),
        module=None if skip_module else cls.__module__,
        pickled=None if skip_module else [outcome(pickle.dumps, m) for m in list(cls)[:2]],
        repr=repr(cls), dir=dir(cls))


@pytest.fixture(scope="module")
def enums(psd):
    return package_enums(psd)


def test_the_package_has_every_enumeration(enums):
    assert len(enums) == 145
    # The first class comes from the machinery itself, the others repeat its steps: one module for all,
    # the one the machinery finds for the importing frame.
    assert len({cls.__module__ for cls in enums}) == 1 and enums[0].__module__ != "brimle.psd"


def test_every_enumeration_built_directly_equals_the_functional_build(enums):
    for cls in enums:
        direct, functional = build(cls), build(cls, functional=True)
        assert direct is not functional
        assert describe(direct) == describe(functional), cls.__name__
        # The package's own class is the same as well, but for its module and a bit set's hook (with the
        # pseudo-members it has made, which enter the value map).
        package, expected = describe(cls, skip_module=True), describe(functional, skip_module=True)
        if "_missing_" in vars(cls):
            for d in (package, expected):
                d["attrs"] = [a for a in d["attrs"] if a[0] not in ("_missing_", "_value2member_map_")]
                del d["missing"]
        assert package == expected, cls.__name__


@pytest.mark.parametrize("pairs", [
    [("real", 1), ("NAME", 2)],           # an attribute of int: the machinery redirects it
    [("A", 1), ("name", 2), ("value", 1)],  # the enum properties
    [("mro", 1)],                          # refused by the machinery
    [("_SUNDER_", 1)],
    [("A", 1), ("A", 2)],                  # a repeated name
    [],
    [("ONLY", -1)],
], ids=["int attribute", "enum properties", "mro", "sunder", "repeated", "empty", "negative"])
def test_names_the_direct_build_leaves_to_the_machinery(pairs):
    direct, functional = outcome(build, "Odd", pairs), outcome(build, "Odd", pairs, True)
    if functional[0] == "raised":
        assert direct == functional
    else:
        assert describe(direct[1]) == describe(functional[1])


def test_both_builds_raise_the_machinery_audit_events():
    # The direct build repeats the frame lookup's audit event of the functional form, with the same frame.
    result = run_child("""
        import sys
        import brimle_conv_probe as conv
        events = []
        sys.addaudithook(lambda event, args: events.append(event))
        def build(functional):
            del events[:]
            for name in ("First", "Second"):
                conv.build_enum(name, [("A", 1), ("B", 1)], functional, True)
            return list(events)
        emit([build(False), build(True)])
    """)
    assert result.returncode == 0, result.stderr
    direct, functional = result.value
    assert direct == functional and "sys._getframe" in functional
