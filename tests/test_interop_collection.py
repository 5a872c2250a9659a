"""_IColWrapper and _RoColBaseWrapper: sized, countable containers over a managed collection whose copies,
concatenations and repetitions are plain lists, and the validity of the collection binding."""

import pytest

from conftest import raises, run_child

COL = "Brimle.Kovrin.Interop.SiApiCntCollection"
RO_BASE = "Brimle.Kovrin.Interop.SiApiReadOnlyCollectionBase"
ENUMERABLE = "Brimle.Kovrin.Interop.SiApiEnumerable"
TESTING = "Brimle.Kovrin.Testing.Collections"
ITEM_LIST, ITEM_COLLECTION, ITEM_LIST_BASE, ITEM_READ_ONLY = range(4)


@pytest.fixture(scope="module")
def interop(psd):
    return psd._kovrin._interop


def _iteration_missing():
    # The enumerable wrapper brings its casting services together with real iteration and binding.
    import brimle.psd
    return not hasattr(brimle.psd._kovrin._interop._IterableWrapper, "_type_of")


needs_iteration = pytest.mark.skipif("_iteration_missing()", reason="the enumerable wrapper is a placeholder here")


@pytest.fixture(params=["_IColWrapper", "_RoColBaseWrapper"])
def make(request, probe, interop):
    """make(values) -> (collection wrapper, handle id of the wrapped managed collection)."""
    cls = getattr(interop, request.param)
    kind = ITEM_COLLECTION if request.param == "_IColWrapper" else ITEM_READ_ONLY

    def make(values):
        hid = probe.call(TESTING, "Make", list(values), None, kind)
        source, err = probe.entry("olist.write_ilist", hid)
        assert err is None
        result = cls._cast_to(source)
        assert result.status == 1 and type(result.value) is cls
        return result.value, hid + 1  # the cast's handle is the next one made
    return make


def col_journal(probe):
    return [(m, a) for (t, m, a) in probe.journal() if t == COL]


@pytest.mark.parametrize("op, result, calls", [
    (len, 2, [("SqLength", "{h}")]),
    (lambda c: c.length, 2, [("SqLength", "{h}")]),
    (lambda c: "a" in c, True, [("SqContains", "{h}, String:a")]),
    (lambda c: "z" in c, False, [("SqContains", "{h}, String:z")]),
    (lambda c: c.contains("b"), True, [("SqContains", "{h}, String:b")]),
    (lambda c: c.count("a"), 1, [("CountOf", "{h}, String:a")]),
    (lambda c: c * 0, [], [("SqLength", "{h}")]),
    (lambda c: c * -1, [], [("SqLength", "{h}")]),
], ids=["len", "length", "in", "not-in", "contains", "count", "repeat-zero", "repeat-negative"])
def test_collection_protocol(probe, make, op, result, calls):
    c, hid = make(["a", "b"])
    probe.clear_journal()
    assert op(c) == result
    assert col_journal(probe) == [(m, a.format(h=f"#{hid}")) for m, a in calls]


def test_membership_answers_are_normalised(probe, make):
    c, _ = make(["a"])
    probe.inject_status(COL, "SqContains", 2)
    try:
        assert ("z" in c, "z" not in c, c.contains("z")) == (True, False, True)
    finally:
        probe.clear_injections()


@pytest.mark.parametrize("op, error, calls", [
    (lambda c: {1} in c, (TypeError, "unknown variant type"), []),
    (lambda c: c.count({1}), (TypeError, "unknown variant type"), []),
    (lambda c: c + 5, (ValueError, "argument must be iterable or sequence"), ["SqLength"]),
])
def test_refusals_before_the_walk(probe, make, op, error, calls):
    c, hid = make(["a", "b"])
    probe.clear_journal()
    raises(*error, op, c)
    assert [m for m, _ in col_journal(probe)] == calls


def test_no_item_access(make):
    c, _ = make(["a"])
    name = type(c).__module__ + "." + type(c).__name__
    raises(TypeError, f"'{name}' object is not subscriptable", lambda: c[0])
    with pytest.raises(TypeError, match="does not support item assignment"):
        c[0] = 1
    assert not hasattr(c, "append")


@needs_iteration
@pytest.mark.parametrize("op, result", [
    (lambda c: c * 2, ["a", "b", "a", "b"]),
    (lambda c: c.copy(), ["a", "b"]),
    (lambda c: c + ["x"], ["a", "b", "x"]),
    (lambda c: c + ("x",), ["a", "b", "x"]),
    (lambda c: c + range(2), ["a", "b", 0, 1]),
    (lambda c: c + iter(["x"]), ["a", "b", "x"]),
])
def test_walked_results_are_new_plain_lists(make, op, result):
    c, _ = make(["a", "b"])
    first, second = op(c), op(c)
    assert type(first) is list and first == result and first is not second


@needs_iteration
@pytest.mark.parametrize("announced", [1, 3])
@pytest.mark.parametrize("op", [lambda c: c + [], lambda c: c * 1, lambda c: c.copy()])
def test_a_walk_that_disagrees_with_the_length_is_refused(probe, make, announced, op):
    c, _ = make(["a", "b"])
    probe.inject_status(COL, "SqLength", announced)
    try:
        raises(ValueError, "argument must be iterable or sequence", op, c)
    finally:
        probe.clear_injections()


# ---- construction and casting ----

@pytest.mark.parametrize("name", ["_IColWrapper", "_RoColBaseWrapper"])
def test_python_code_cannot_construct(interop, name):
    raises(TypeError, "type has no available constructor", getattr(interop, name))


def test_length_is_read_only(make):
    c, _ = make([])
    with pytest.raises(AttributeError):
        c.length = 1


def test_interface_services_without_a_managed_call(probe, interop, make):
    c, _ = make(["a"])
    probe.clear_journal()
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd._kovrin._interop._IColWrapper'",
           interop._IColWrapper._reinterpret_obj, 5)
    result = c._cast_from(c)
    assert (result.status, result.value) == (0, None)
    assert interop._IColWrapper._is_assignable(5) is False
    assert col_journal(probe) == []


def test_collection_casts(probe, interop):
    hid = probe.call(TESTING, "Make", [1], None, ITEM_LIST)
    source, _ = probe.entry("olist.write_ilist", hid)
    probe.clear_journal()
    assert interop._IColWrapper._is_assignable(source) is True
    as_col = interop._IColWrapper._cast_as(source)
    assert as_col.status == 1 and type(as_col.value) is interop._IColWrapper
    # A list is no read-only collection base.
    assert interop._RoColBaseWrapper._cast_to(source).status == 0
    assert interop._RoColBaseWrapper._is_assignable(source) is False
    assert [(t, m) for (t, m, _) in probe.journal() if t in (COL, RO_BASE)] == [
        (COL, "btp_IsAssignable"), (COL, "btp_CastAs"), (RO_BASE, "btp_CastTo"), (RO_BASE, "btp_IsAssignable")]


# ---- validity ----

VALIDITY = r'''
assert try_import() is None
from brimle.psd._kovrin import _interop as I
out = {}
for name, service, arg in [("_IColWrapper", "_cast_to", None), ("_IColWrapper", "_type_of", ()),
                           ("_RoColBaseWrapper", "_type_of", ()), ("_IListWrapper", "_type_of", ()),
                           ("_StreamWrapper", "_type_of", ())]:
    fn = getattr(getattr(I, name), service, None)
    try:
        if fn is not None:
            fn(*(arg if arg == () else (arg,)))
        out[name + "." + service] = None
    except BaseException as e:
        out[name + "." + service] = _chain(e)
emit(out)
'''


def missing(type_name, member, code=-2146233069):
    return (f"While initializing the host for the '{type_name} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            f"occurred - Method '{member}' not found (error={code})")


def test_a_missing_collection_member_is_the_collections_own_error():
    child = run_child(VALIDITY, env={"BRIMLE_STANDIN_HIDE": f"{COL}::SqContains"})
    text = missing(COL, "SqContains")
    chained = [["TypeError", "one or more refereced type is not initialized"], ["TypeError", text]]
    assert child.value["_IColWrapper._cast_to"] == [["TypeError", text]]
    assert child.value["_IColWrapper._type_of"] == [["TypeError", text]]
    assert child.value["_RoColBaseWrapper._type_of"] == chained
    assert child.value["_IListWrapper._type_of"] == chained


@needs_iteration
def test_a_missing_enumerable_member_is_chained_under_the_collection():
    child = run_child(VALIDITY, env={"BRIMLE_STANDIN_HIDE": f"{ENUMERABLE}::btp_CastAs"})
    chained = [["TypeError", "one or more refereced type is not initialized"],
               ["TypeError", missing(ENUMERABLE, "btp_CastAs")]]
    assert child.value["_IColWrapper._type_of"] == chained
    assert child.value["_RoColBaseWrapper._type_of"] == chained
    assert child.value["_IListWrapper._type_of"] == chained
    assert child.value["_StreamWrapper._type_of"] is None


def test_a_negative_length_without_an_error_is_a_failure(probe, make):
    c, _ = make(["a"])
    probe.inject_status(COL, "SqLength", -1)
    try:
        for op in (len, lambda c: c.length, lambda c: c * 2):
            raises(ValueError, "the managed collection reported a negative length", op, c)
    finally:
        probe.clear_injections()
