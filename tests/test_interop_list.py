"""_IListWrapper and _ColBaseWrapper: the list protocol over a managed list, the casting services, handle
ownership and the validity of the list binding and the bindings it depends on."""

import gc

import pytest

import list_protocol
from conftest import raises, run_child

COL = "Brimle.Kovrin.Interop.SiApiCntCollection"
LIST = "Brimle.Kovrin.Interop.SiApiCntList"
BASE = "Brimle.Kovrin.Interop.SiApiCollectionBase"
TESTING = "Brimle.Kovrin.Testing.Collections"
ITEM_LIST, ITEM_COLLECTION, ITEM_LIST_BASE, ITEM_READ_ONLY = range(4)
SAMPLE = "Brimle.Kovrin.Testing.SampleObject"


def missing(type_name, member, code=-2146233069):
    return (f"While initializing the host for the '{type_name} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            f"occurred - Method '{member}' not found (error={code})")


@pytest.fixture(scope="module")
def interop(psd):
    return psd._kovrin._interop


@pytest.fixture
def make_list(probe):
    """make_list(values, kind) -> (_IListWrapper, handle id) over a new managed collection."""
    def make(values, kind=ITEM_LIST):
        hid = probe.call(TESTING, "Make", list(values), None, kind)
        wrapper, err = probe.entry("olist.write_ilist", hid)
        assert err is None
        return wrapper, hid
    return make


@pytest.fixture
def contents(probe):
    return lambda hid: probe.call(TESTING, "Items", None, None, hid)


@pytest.fixture
def make_colbase(probe, interop, make_list):
    """A _ColBaseWrapper made by a cast; the cast's handle is the next one the managed side makes."""
    def make(values):
        source, hid = make_list(values, ITEM_LIST_BASE)
        result = interop._ColBaseWrapper._cast_to(source)
        assert result.status == 1 and type(result.value) is interop._ColBaseWrapper
        del source
        return result.value, hid + 1
    return make


def journal_of(probe, *types):
    return [(t, m, a) for (t, m, a) in probe.journal() if t in types]


# ---- the shared list-protocol table ----

@pytest.mark.parametrize("case", list_protocol.CASES, ids=lambda c: c.id)
def test_list_protocol(case, probe, make_list, contents):
    list_protocol.check_case(case, make_list, contents, probe, {COL, LIST}, LIST)


@pytest.mark.parametrize("case", [c for c in list_protocol.CASES if c.id in {
    "item-past-end", "slice-reversed-step-2", "del-odd", "assign-too-few", "append", "pop", "pop-empty",
    "sort-reverse", "sort-key-refused", "extend-wrapper", "concat-list", "iadd", "imul-overflow"}],
    ids=lambda c: c.id)
def test_collection_base_behaves_as_a_list(case, probe, make_colbase, contents):
    list_protocol.check_case(case, make_colbase, contents, probe, {COL, LIST}, LIST)


# ---- construction and the type ----

@pytest.mark.parametrize("name", ["_IListWrapper", "_ColBaseWrapper"])
def test_python_code_cannot_construct_or_subclass(interop, name):
    cls = getattr(interop, name)
    raises(TypeError, "type has no available constructor", cls)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_length_is_read_only(make_list):
    a, _ = make_list([1])
    with pytest.raises(AttributeError):
        a.length = 3


def test_results_are_plain_lists_and_the_managed_list_is_untouched(make_list, contents):
    a, hid = make_list([1, 2])
    for result in (a[:], a + [], a * 1, a.copy()):
        assert type(result) is list and result == [1, 2]
        result.append(3)
    assert contents(hid) == [1, 2]


def test_two_wrappers_over_one_list_assign_as_a_python_list_does(probe, interop, make_list, contents):
    a, hid = make_list([0, 1, 2, 3, 4])
    b = interop._IListWrapper._cast_to(a).value
    a[::-1] = b
    assert contents(hid) == [4, 3, 2, 1, 0]
    probe.inject_status(LIST, "MpSetItems", 0)
    try:
        a[::-1] = b
    finally:
        probe.clear_injections()
    assert contents(hid) == [0, 1, 2, 3, 4]


def test_a_managed_failure_is_the_operations_error(probe, make_list, contents):
    a, hid = make_list([1, 2])
    probe.inject_exception(LIST, "Add", "System.InvalidOperationException", "Collection is read-only.")
    try:
        with pytest.raises(RuntimeError) as info:
            a.append(3)
    finally:
        probe.clear_injections()
    assert "Collection is read-only." in str(info.value)
    assert contents(hid) == [1, 2]


def test_an_object_that_is_no_collection_raises_instead_of_crashing(probe, interop):
    a, err = probe.entry("olist.write_ilist", probe.make_object(SAMPLE))
    assert err is None
    for op in (len, lambda a: a[0], lambda a: a.append(1), lambda a: 1 in a, lambda a: a.pop()):
        with pytest.raises(RuntimeError):
            op(a)


def test_handles_are_released_once(probe, make_list, make_colbase):
    gc.collect()
    base = probe.live_handles()
    a, _ = make_list([1, 2, 3])
    b, _ = make_list([4])
    a.extend(b)
    a[::-1] = b * 4
    a + a, a * 3, a.copy(), a[::2], a.pop()
    c, _ = make_colbase([5])
    c.append(a[0])
    del a, b, c
    gc.collect()
    assert probe.live_handles() == base


# ---- casting services ----

def test_type_of(probe, interop):
    probe.clear_journal()
    t = interop._IListWrapper._type_of()
    assert type(t).__name__ == "Type"
    assert journal_of(probe, LIST) == [(LIST, "btp_TypeOf", "out")]


@pytest.mark.parametrize("service, member", [("_cast_to", "btp_CastTo"), ("_cast_as", "btp_CastAs")])
def test_cast_of_a_list_wraps_a_new_handle(probe, interop, make_list, contents, service, member):
    a, hid = make_list([1, 2])
    probe.clear_journal()
    result = getattr(interop._IListWrapper, service)(a)
    assert journal_of(probe, LIST) == [(LIST, member, f"#{hid}, out")]
    assert result.status == 1 and type(result.value) is interop._IListWrapper and result.value is not a
    result.value.append(3)
    assert contents(hid) == [1, 2, 3]


@pytest.mark.parametrize("service, member", [("_cast_to", "btp_CastTo"), ("_cast_as", "btp_CastAs")])
def test_cast_of_a_collection_that_is_no_list_is_refused(probe, interop, make_list, service, member):
    c, hid = make_list([1], ITEM_COLLECTION)
    probe.clear_journal()
    result = getattr(interop._IListWrapper, service)(c)
    assert (result.status, result.value) == (0, None)
    assert journal_of(probe, LIST) == [(LIST, member, f"#{hid}, out")]


def test_cast_of_none_reaches_the_managed_side_with_a_null_source(probe, interop):
    probe.clear_journal()
    result = interop._ColBaseWrapper._cast_to(None)
    assert (result.status, result.value) == (1, None)
    assert journal_of(probe, BASE) == [(BASE, "btp_CastTo", "null, out")]


@pytest.mark.parametrize("name", ["_IListWrapper", "_ColBaseWrapper"])
def test_services_that_answer_without_a_managed_call(probe, interop, make_list, name):
    cls = getattr(interop, name)
    a, _ = make_list([1])
    probe.clear_journal()
    for result in (cls._cast_to(5), cls._cast_as("x"), a._cast_from(a), a._cast_from(5)):
        assert (result.status, result.value) == (0, None)
    assert cls._is_assignable(5) is False
    assert journal_of(probe, LIST, BASE) == []


def test_is_assignable(probe, interop, make_list):
    a, hid = make_list([1])
    c, cid = make_list([1], ITEM_COLLECTION)
    probe.clear_journal()
    assert interop._IListWrapper._is_assignable(a) is True
    assert interop._IListWrapper._is_assignable(c) is False
    assert journal_of(probe, LIST) == [(LIST, "btp_IsAssignable", f"#{hid}"), (LIST, "btp_IsAssignable", f"#{cid}")]
    b, bid = make_list([1], ITEM_LIST_BASE)
    assert interop._ColBaseWrapper._is_assignable(b) is True
    assert interop._ColBaseWrapper._is_assignable(a) is False


def test_reinterpretation(interop, make_list):
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd._kovrin._interop._IListWrapper'",
           interop._IListWrapper._reinterpret_obj, 5)
    raises(TypeError, "_reinterpret_obj() expects a .Net Object argument, got a int object",
           interop._ColBaseWrapper._reinterpret_obj, 5)


def test_a_failed_cast_releases_the_result(probe, interop, make_list):
    a, _ = make_list([1])
    gc.collect()
    base = probe.live_handles()
    probe.inject_exception(LIST, "btp_CastTo", "System.InvalidCastException", "no", 1)
    try:
        with pytest.raises(RuntimeError):
            interop._IListWrapper._cast_to(a)
    finally:
        probe.clear_injections()
    assert probe.live_handles() == base


# ---- validity (binding happens once per process: each case in a fresh interpreter) ----

VALIDITY = r'''
import gc
assert try_import() is None
import brimle_standin_probe as probe
from brimle.psd._kovrin import _interop as I
out = {"bound_at_import": [m for (_, t, m, _) in probe.bindings() if t.startswith("Brimle.Kovrin.Interop.SiApiC")]}
def chain(fn):
    try:
        fn()
        return None
    except BaseException as e:
        return _chain(e)
base = probe.live_handles()
hid = probe.call("Brimle.Kovrin.Testing.Collections", "Make", [1, 2], None, 0)
wrapper, err = probe.entry("olist.write_ilist", hid)
out["entry"] = [wrapper is None, err]
gc.collect()
out["leaked"] = probe.live_handles() - base
for name in ("_IListWrapper", "_ColBaseWrapper", "_RoColBaseWrapper", "_IColWrapper"):
    out[name] = chain(getattr(I, name)._type_of)
out["new"] = chain(I._IListWrapper)
out["again"] = chain(I._IListWrapper._type_of) == out["_IListWrapper"]
out["col_binds"] = [m for (_, t, m, _) in probe.bindings() if t == "Brimle.Kovrin.Interop.SiApiCntCollection"]
emit(out)
'''


def run_validity(hide):
    child = run_child(VALIDITY, env={"BRIMLE_STANDIN_HIDE": hide})
    assert child.value is not None, child.stderr
    return child.value


def test_a_missing_collection_member_makes_the_list_report_the_chained_error():
    text = missing(COL, "CountOf")
    chained = [["TypeError", "one or more refereced type is not initialized"], ["TypeError", text]]
    out = run_validity(f"{COL}::CountOf")
    assert out["entry"] == [True, ["TypeError", "one or more refereced type is not initialized"]]
    assert out["leaked"] == 0
    assert out["_IListWrapper"] == chained
    assert out["_ColBaseWrapper"] == chained
    assert out["_RoColBaseWrapper"] == chained
    assert out["_IColWrapper"] == [["TypeError", text]]
    assert out["new"] == chained
    # Bound lazily, once, up to the first missing member; the failure is kept, never retried.
    assert out["bound_at_import"] == []
    assert out["again"] is True
    assert out["col_binds"] == ["SqLength", "SqContains", "CountOf"]


def test_a_member_nothing_calls_still_makes_the_list_unusable():
    text = missing(LIST, "CreateInstanceFromPySequence")
    out = run_validity(f"{LIST}::CreateInstanceFromPySequence")
    assert out["_IListWrapper"] == [["TypeError", text]]
    assert out["_ColBaseWrapper"] == [["TypeError", "one or more refereced type is not initialized"],
                                      ["TypeError", text]]
    # The read-only base and the collection do not depend on the list binding.
    assert out["_RoColBaseWrapper"] is None
    assert out["_IColWrapper"] is None


def test_a_missing_base_member_leaves_the_list_usable():
    text = missing(BASE, "btp_ReInterpretObj")
    out = run_validity(f"{BASE}::btp_ReInterpretObj")
    assert out["_ColBaseWrapper"] == [["TypeError", text]]
    assert out["_IListWrapper"] is None
    assert out["entry"] == [False, None]
