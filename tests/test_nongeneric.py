"""NonGenericList and NonGenericDictionary: the list protocol and the collection protocol taken over from
the interop wrappers, the dictionary's own members, construction, and the validity of the bindings
they depend on."""

import pytest

import list_protocol
from conftest import raises, run_child, wrapper

COL = "Brimle.Kovrin.Interop.SiApiCntCollection"
LIST = "Brimle.Kovrin.Interop.SiApiCntList"
ENUMERABLE = "Brimle.Kovrin.Interop.SiApiEnumerable"
TESTING = "Brimle.Kovrin.Testing.Collections"
LIST_WRAPPER = wrapper("NonGenericList")
DICT_WRAPPER = wrapper("NonGenericDictionary")


@pytest.fixture
def contents(probe):
    return lambda hid: probe.call(TESTING, "Items", None, None, hid)


def wrap(probe, hid, type_name):
    wrapper, err = probe.entry("tpo.write", hid, probe.type_key(type_name))
    assert err is None
    return wrapper


@pytest.fixture
def make_list(psd, probe):
    """make(values) -> (NonGenericList, handle id) over a new managed list holding the values."""
    def make(values):
        # Handles are numbered in order: the list's is the one after a marker's.
        marker = probe.make_object("Brimle.Kovrin.Testing.SampleObject")
        probe.free_handle(marker)
        a = psd.NonGenericList(list(values))
        return a, marker + 1
    return make


@pytest.fixture
def make_dict(psd, probe):
    """make(pairs) -> (NonGenericDictionary, handle id) holding the pairs, added in order."""
    def make(pairs):
        hid = probe.make_object("Brimle.PSD.NonGenericDictionary")
        d = wrap(probe, hid, "Brimle.PSD.NonGenericDictionary")
        assert type(d) is psd.NonGenericDictionary
        for k, v in pairs:
            d.add(k, v)
        return d, hid
    return make


# ---- NonGenericList ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("case", list_protocol.CASES, ids=lambda c: c.id)
def test_list_protocol(case, probe, make_list, contents):
    list_protocol.check_case(case, make_list, contents, probe, {COL, LIST}, LIST)


# (id, argument, managed_calls text of the constructor's argument, the new list's items)
CONSTRUCTIONS = [
    ("list", lambda p: [1, 2, None], "python", [1, 2, None]),
    ("list-keyword", lambda p: {"list": ["x"]}, "python", ["x"]),
    ("tuple", lambda p: (1, 2), "sequence", [1, 2]),
    ("range", lambda p: range(3), "sequence", [0, 1, 2]),
    ("str", lambda p: "ab", "sequence", ["a", "b"]),
    ("none", lambda p: None, "null", []),
    ("managed-list", lambda p: p.NonGenericList(["a", "b"]), "#", ["a", "b"]),
]


@pytest.mark.parametrize("arg, text, items", [c[1:] for c in CONSTRUCTIONS], ids=[c[0] for c in CONSTRUCTIONS])
def test_construction_reads_what_it_is_given(psd, probe, managed_calls, arg, text, items):
    value = arg(psd)
    probe.clear_journal()
    a = psd.NonGenericList(**value) if isinstance(value, dict) else psd.NonGenericList(value)
    calls = managed_calls(LIST_WRAPPER)
    assert [m for (_, m, _) in calls] == ["ctor_000_NonGenericList"] and calls[0][2].startswith(text)
    assert type(a) is psd.NonGenericList and a.copy() == items


@pytest.mark.parametrize("arg, message", [
    (5, "can't build List value from 'int'"),
    ({1: 2}, "can't build List value from 'dict'"),
], ids=["int", "dict"])
def test_construction_refusals(psd, managed_calls, arg, message):
    raises(TypeError, message, psd.NonGenericList, arg)
    assert managed_calls(LIST_WRAPPER) == []


def test_list_type_takes_over_the_interop_list(psd):
    L = psd.NonGenericList
    names = [k for k in vars(L) if not k.startswith("__") and not k.startswith("_brimle")]
    assert names == ["append", "insert", "extend", "remove", "pop", "clear", "index", "count", "contains", "sort",
                     "reverse", "copy", "get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj",
                     "_cast_as", "_is_assignable", "length", "_additional_interfaces", "_implicit_interfaces"]
    marks = ["_IColWrapper", "_IListWrapper", "_IterableWrapper"]
    assert sorted(t.__name__ for t in vars(L)["_additional_interfaces"]) == marks
    assert sorted(t.__name__ for t in vars(L)["_implicit_interfaces"]) == marks
    with pytest.raises(TypeError):
        type("Derived", (L,), {})


def test_list_iteration_and_casting(psd, probe, make_list, managed_calls):
    a, hid = make_list([1, "x"])
    probe.clear_journal()
    assert list(iter(a)) == [1, "x"]
    assert [m for (_, m, _) in managed_calls(ENUMERABLE)] == ["GetEnumerator"]
    interop = psd._kovrin._interop
    cast = interop._IListWrapper._cast_to(a)
    assert cast.status == 1 and cast.value[1] == "x"
    assert psd.NonGenericList._is_assignable(cast.value) is True
    assert psd.NonGenericList._cast_from(a, a).status == 0
    assert psd.NonGenericList._is_assignable(5) is False


# ---- NonGenericDictionary ----------------------------------------------------------------------------------

START = [("a", 1), (2, "b")]


def keys_of(d):
    return list(d.keys)


# (id, operation, result, the keys afterwards or None for unchanged, managed calls (member, arguments after the handle))
DICT_CASES = [
    ("len", lambda d: len(d), 2, None, [("SqLength", "")]),
    ("length", lambda d: d.length, 2, None, [("SqLength", "")]),
    ("in", lambda d: "a" in d, True, None, [("SqContains", "String:a")]),
    ("not-in", lambda d: 1 in d, False, None, [("SqContains", "Int32:1")]),
    ("contains", lambda d: d.contains(2), True, None, [("SqContains", "Int32:2")]),
    ("count", lambda d: d.count("a"), 1, None, [("CountOf", "String:a")]),
    ("iterate", lambda d: list(d), ["a", 2], None, [("GetEnumerator", ""), ("SqLength", "")]),
    ("copy", lambda d: d.copy(), ["a", 2], None, [("SqLength", ""), ("GetEnumerator", "")]),
    ("concat", lambda d: d + ["z"], ["a", 2, "z"], None, None),
    ("repeat", lambda d: d * 2, ["a", 2, "a", 2], None, None),
    ("repeat-zero", lambda d: d * 0, [], None, None),
    ("repeat-negative", lambda d: d * -3, [], None, None),
    ("keys", keys_of, ["a", 2], None, [("get_Keys", "out")]),
    ("values", lambda d: list(d.values), [1, "b"], None, [("get_Values", "out")]),
    ("fixed-size", lambda d: d.is_fixed_size, False, None, [("get_IsFixedSize", "")]),
    ("read-only", lambda d: d.is_read_only, False, None, [("get_IsReadOnly", "")]),
    ("add", lambda d: d.add(key=3.5, value=[1]), None, ["a", 2, 3.5], [("call_000_Add", "Double:3.5, PyList")]),
    ("remove", lambda d: d.remove("a"), None, [2], [("call_000_Remove", "String:a")]),
    ("remove-keyword", lambda d: d.remove(key=2), None, ["a"], [("call_000_Remove", "Int32:2")]),
    ("remove-absent", lambda d: d.remove("zz"), None, None, [("call_000_Remove", "String:zz")]),
    ("clear", lambda d: d.clear(), None, [], [("call_000_Clear", "")]),
]


@pytest.mark.parametrize("op, result, after, calls", [c[1:] for c in DICT_CASES], ids=[c[0] for c in DICT_CASES])
def test_dictionary_operations(probe, make_dict, managed_calls, op, result, after, calls):
    d, hid = make_dict(START)
    probe.clear_journal()
    assert op(d) == result
    got = [(m, a.split(", ", 1)[1] if ", " in a else "") for (t, m, a) in managed_calls(COL, ENUMERABLE, DICT_WRAPPER)
           if a.split(",")[0] == f"#{hid}"]
    if calls is not None:
        assert got == calls
    assert keys_of(d) == (after if after is not None else [k for k, _ in START])


@pytest.mark.parametrize("op, exc_type, message, calls", [
    (lambda d: d.add("a", 3), RuntimeError,
     "Proxy error(System.ArgumentException): An item with the same key has already been added.", ["call_000_Add"]),
    (lambda d: d.add(None, 3), RuntimeError,
     "Proxy error(System.ArgumentNullException): Key cannot be null. (Parameter 'key')", ["call_000_Add"]),
    (lambda d: d.add(key=object(), value=1), TypeError, "unknown variant type", []),
    (lambda d: d.add("k"), TypeError, "function missing required argument 'value' (pos 2)", []),
    (lambda d: d.remove(), TypeError, "function missing required argument 'key' (pos 1)", []),
    (lambda d: d[0], TypeError, "'brimle.psd.NonGenericDictionary' object is not subscriptable", []),
    (lambda d: d + 5, ValueError, "argument must be iterable or sequence", None),
    (lambda d: {1} in d, TypeError, "unknown variant type", []),
], ids=["duplicate-key", "null-key", "unknown-variant", "missing-value", "missing-key", "subscript", "concat-int",
        "in-unknown-variant"])
def test_dictionary_refusals(probe, make_dict, managed_calls, op, exc_type, message, calls):
    d, _ = make_dict(START)
    probe.clear_journal()
    raises(exc_type, message, op, d)
    if calls is not None:
        assert [m for (_, m, _) in managed_calls(DICT_WRAPPER, COL)] == calls
    assert keys_of(d) == ["a", 2]


def test_dictionary_type(psd, make_dict):
    D = psd.NonGenericDictionary
    raises(TypeError, "type has no available constructor", D)
    names = [k for k in vars(D) if not k.startswith("__") and not k.startswith("_brimle")]
    assert names == ["contains", "count", "copy", "remove", "add", "clear", "get_type", "_type_of", "_cast_to",
                     "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable", "length", "is_fixed_size",
                     "is_read_only", "keys", "values", "_additional_interfaces", "_implicit_interfaces"]
    assert sorted(t.__name__ for t in vars(D)["_implicit_interfaces"]) == ["_IColWrapper", "_IterableWrapper"]
    d, _ = make_dict(START)
    # The key collection has no wrapper type of its own: it comes back as the interop collection.
    assert type(d.keys) is psd._kovrin._interop._IColWrapper and len(d.keys) == 2


# ---- validity of the bindings the collections depend on ------------------------------------------------

@pytest.mark.parametrize("hidden, list_fails, dict_fails", [
    (LIST + "::btp_IsAssignable", True, False),
    (COL + "::btp_IsAssignable", True, True),
    (ENUMERABLE + "::btp_IsAssignable", True, True),
    (LIST_WRAPPER + "::btp_IsAssignable", True, False),
], ids=["list", "collection", "enumerable", "own"])
def test_incomplete_bindings_fail_creation_and_casting(hidden, list_fails, dict_fails):
    r = run_child("""
        import brimle.psd as psd
        def outcome(f):
            try:
                f()
                return None
            except TypeError as e:
                return [str(e), str(e.__cause__) if e.__cause__ else None]
        emit([outcome(lambda: psd.NonGenericList([1])), outcome(psd.NonGenericList._type_of),
              outcome(psd.NonGenericDictionary._type_of)])
    """, env={"BRIMLE_STANDIN_HIDE": hidden})
    hidden_type = hidden.split("::")[0]
    text = (f"While initializing the host for the '{hidden_type} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            "occurred - Method 'btp_IsAssignable' not found (error=-2146233069)")
    own = hidden_type == LIST_WRAPPER
    failure = [text, None] if own else ["one or more refereced type is not initialized", text]
    new_list, list_type_of, dict_type_of = r.value
    assert new_list == list_type_of == (failure if list_fails else None), r.stderr
    assert dict_type_of == (failure if dict_fails else None)
