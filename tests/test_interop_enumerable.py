"""_IDisposableWrapper, _IterWrapper and _IterableWrapper over the stand-in's managed collections and
enumerators, observed through the journal. A managed collection made by the test type Enumerables is
wrapped as a list (the list callback) and cast to the enumerable wrapper, as any wrapped object can be."""

import gc
import textwrap

import pytest

from conftest import raises, run_child
from number_items import NUMBER_ROW_IDS, NUMBER_ROWS, check_items

DISPOSABLE = "Brimle.Kovrin.Interop.SiApiDisposable"
ENUMERATOR = "Brimle.Kovrin.Interop.SiApiEnumerator"
ENUMERABLE = "Brimle.Kovrin.Interop.SiApiEnumerable"
OBJECT_HOST = "Brimle.Kovrin.Interop.ObjectHost"
ENUMERABLES = "Brimle.Kovrin.Testing.Enumerables"
NULL_REFERENCE = "Proxy error(System.NullReferenceException): Object reference not set to an instance of an object."
NAMES = ["_IDisposableWrapper", "_IterWrapper", "_IterableWrapper"]


@pytest.fixture(scope="module")
def interop(psd):
    return psd._kovrin._interop


@pytest.fixture
def enumerable(probe, interop):
    """enumerable(values) -> an _IterableWrapper over a new managed collection of the values."""
    def make(values):
        wrapped, err = probe.entry("olist.write_ilist", probe.call(ENUMERABLES, "Values", list(values), None, 0))
        assert err is None
        cast = interop._IterableWrapper._cast_to(wrapped)
        assert cast.status == 1
        probe.clear_journal()
        return cast.value
    yield make
    probe.clear_injections()


def members(probe, type_name):
    return [(m, a) for t, m, a in probe.journal() if t == type_name]


# ---- iteration ---------------------------------------------------------------------------------------

def test_iteration_walks_the_managed_enumerator(probe, interop, enumerable):
    e = enumerable([1, "a", 2.5])
    it = iter(e)
    assert type(it) is interop._IterWrapper and iter(it) is it
    assert [next(it), next(it), next(it)] == [1, "a", 2.5]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)  # asks the managed enumerator again
    assert [m for m, _ in members(probe, ENUMERABLE)] == ["GetEnumerator"]
    assert len(members(probe, ENUMERATOR)) == 5
    assert list(e) == [1, "a", 2.5] and list(e) == [1, "a", 2.5]  # every iter() is a new enumerator


@pytest.mark.parametrize("values, consumers", NUMBER_ROWS, ids=NUMBER_ROW_IDS)
def test_number_items_are_their_values_whatever_the_consumer_keeps(enumerable, values, consumers):
    e = enumerable(values)
    check_items(lambda: iter(e), values, consumers)


# With nothing journalled, steps answer as they do journalled: two enumerators stepped in turn (the handle
# found last changes at every step), one over numbers kept compact and one over other values, to their
# end and past it, number items kept or let go of, and an exception injected in the middle raised at once
# and gone with the injection, the enumerator where it was.
def test_steps_with_the_journal_off(probe, enumerable):
    was = probe.journal_on()
    probe.set_journal(False)
    try:
        numbers, mixed = iter(enumerable(range(8))), iter(enumerable([1, "a", 2.5]))
        assert [(next(numbers), next(mixed)) for _ in range(3)] == [(0, 1), (1, "a"), (2, 2.5)]
        for _ in range(2):
            raises(StopIteration, None, lambda: next(mixed))
        probe.inject_exception(ENUMERATOR, "MoveNext", "System.InvalidOperationException", "mid-loop", 2)
        raises(RuntimeError, "Proxy error(System.InvalidOperationException): mid-loop", lambda: next(numbers))
        probe.clear_injections()
        assert list(numbers) == [3, 4, 5, 6, 7] and list(numbers) == []
        for values, consumers in NUMBER_ROWS:
            e = enumerable(values)
            check_items(lambda: iter(e), values, consumers)
    finally:
        probe.clear_injections()
        probe.set_journal(was)


def test_a_null_enumerator_is_no_iterator(probe, enumerable):
    e = enumerable([1])
    probe.inject_status(ENUMERABLE, "GetEnumerator", 0)
    raises(TypeError, "iter() returned non-iterator of type 'NoneType'", iter, e)


@pytest.mark.parametrize("member, status, exc, message", [
    ("GetEnumerator", -1, RuntimeError, "Proxy error(System.InvalidOperationException): gone"),
    ("MoveNext", 2, RuntimeError, "Proxy error(System.InvalidOperationException): gone"),
    ("MoveNext", 1, RuntimeError, "Proxy error(System.InvalidOperationException): gone"),  # the error wins
    ("GetEnumerator", -2, SystemError, "interop iteration: the managed enumerable failed (status -2) without an error"),
    ("MoveNext", 3, SystemError, "interop iteration: the managed enumerator failed (status 3) without an error"),
    ("MoveNext", 0, SystemError, "interop iteration: the managed enumerator failed (status 0) without an error"),  # no element
])
def test_managed_failures(probe, enumerable, member, status, exc, message):
    e = enumerable([1, 2])
    if exc is RuntimeError:
        probe.inject_exception(ENUMERABLE if member == "GetEnumerator" else ENUMERATOR, member,
                               "System.InvalidOperationException", "gone", status)
    else:
        probe.inject_status(ENUMERABLE if member == "GetEnumerator" else ENUMERATOR, member, status)
    raises(exc, message, lambda: next(iter(e)))


# ---- disposable protocol -------------------------------------------------------------------------------

def test_with_disposes_once(probe, interop, enumerable):
    it = iter(enumerable([1]))  # the managed enumerator is disposable
    d = interop._IDisposableWrapper._cast_to(it).value
    assert type(d) is interop._IDisposableWrapper
    probe.clear_journal()
    with d as x:
        assert x is d
    assert [m for m, _ in members(probe, OBJECT_HOST)] == ["Dispose"]
    probe.clear_journal()
    with pytest.raises(KeyError):
        with d:
            raise KeyError("body")
    assert [m for m, _ in members(probe, OBJECT_HOST)] == ["Dispose"]
    assert d.__exit__(None, None, None) is None and d.__exit__() is None
    assert len(members(probe, OBJECT_HOST)) == 3


def test_dispose_failure_is_reported(probe, interop, enumerable):
    d = interop._IDisposableWrapper._cast_to(iter(enumerable([1]))).value
    probe.inject_exception(OBJECT_HOST, "Dispose", "System.IO.IOException", "busy")
    raises(RuntimeError, "Proxy error(System.IO.IOException): busy", d.__exit__)


# ---- construction and null handles -----------------------------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
def test_no_constructor_and_no_subclass(interop, name):
    t = getattr(interop, name)
    raises(TypeError, "type has no available constructor", t)
    with pytest.raises(TypeError):
        type("Sub", (t,), {})
    assert t.__dict__["_brimle_clr_host"] is None and "_additional_interfaces" not in t.__dict__


@pytest.mark.parametrize("name, use, member", [
    ("_IterWrapper", next, (ENUMERATOR, "MoveNext")),
    ("_IterableWrapper", iter, (ENUMERABLE, "GetEnumerator")),
    ("_IDisposableWrapper", lambda d: d.__exit__(), (OBJECT_HOST, "Dispose")),
])
def test_a_null_handle_reaches_the_managed_side(probe, interop, name, use, member):
    t = getattr(interop, name)
    obj = t.__new__(t)
    probe.clear_journal()
    raises(RuntimeError, NULL_REFERENCE, use, obj)
    # Wrappers of earlier tests that the collector releases meanwhile journal their FreeInstance.
    assert [(t_, m, a) for t_, m, a in probe.journal() if m != "FreeInstance"] == [(*member, "null")]


# ---- casting services ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name, api", zip(NAMES, [DISPOSABLE, ENUMERATOR, ENUMERABLE]))
def test_casting_services_reach_their_members(probe, interop, enumerable, name, api):
    t = getattr(interop, name)
    e = enumerable([1])
    assert t._type_of() is not None
    assert members(probe, api) == [("btp_TypeOf", "")]
    probe.clear_journal()
    for service in (t._cast_to, t._cast_as, t._is_assignable):
        service(e)
    assert [m for m, _ in members(probe, api)] == ["btp_CastTo", "btp_CastAs", "btp_IsAssignable"]
    probe.clear_journal()
    assert t._cast_as(None).status == 0 and members(probe, api) == [("btp_CastAs", "null")]
    probe.clear_journal()
    assert t._is_assignable(5) is False and t._is_assignable(None) is False
    assert t._cast_to(5).status == 0 and e._cast_from(int).status == 0
    assert members(probe, api) == []
    raises(TypeError, f"cannot convert from  'int' to 'brimle.psd._kovrin._interop.{name}'", t._reinterpret_obj, 5)


def test_casting_answers_from_the_type_hierarchy(interop, enumerable):
    e = enumerable([1, 2])
    it = iter(e)
    assert [interop._IterableWrapper._is_assignable(x) for x in (e, it)] == [True, False]
    assert [interop._IterWrapper._is_assignable(x) for x in (e, it)] == [False, True]
    assert [interop._IDisposableWrapper._is_assignable(x) for x in (e, it)] == [False, True]
    assert interop._IterWrapper._cast_to(e).status == 0
    cast = interop._IterWrapper._cast_as(it)
    assert cast.status == 1 and type(cast.value) is interop._IterWrapper
    assert [next(it), next(cast.value)] == [1, 2]  # one managed enumerator behind both
    assert interop._IterableWrapper._cast_to(None).value is None


def test_handles_are_released(probe, enumerable, interop):
    gc.collect()
    live = probe.live_handles()
    for _ in range(3):
        e = enumerable(range(5))
        assert list(e) == list(range(5))
        interop._IDisposableWrapper._cast_to(iter(e))
        del e
    gc.collect()
    assert probe.live_handles() == live


# ---- validity ------------------------------------------------------------------------------------------

_VALIDITY = """
    import brimle.psd, brimle_standin_probe as probe
    interop = brimle.psd._kovrin._interop
    def outcome(fn):
        try:
            fn()
            return None
        except TypeError as e:
            return [str(e), None if e.__cause__ is None else str(e.__cause__)]
    out = {name: outcome(getattr(interop, name)._type_of) for name in
           ["_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_StreamWrapper"]}
    out["new"] = outcome(lambda: interop._IterableWrapper.__new__(interop._IterableWrapper))
    icol = getattr(interop._IColWrapper, "_type_of", None)
    out["icol"] = outcome(icol) if icol else "not built"
    out["bound"] = [b[2] for b in probe.bindings() if b[1] == TYPE]
    emit(out)
"""


def missing(type_name, member):
    return (f"While initializing the host for the '{type_name} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            f"occurred - Method '{member}' not found (error=-2146233069)")


def test_a_missing_enumerable_member_fails_exactly_its_dependants():
    r = run_child(f"TYPE = {ENUMERABLE!r}\n" + textwrap.dedent(_VALIDITY),
                  env={"BRIMLE_STANDIN_HIDE": f"{ENUMERABLE}::btp_CastAs"})
    assert r.returncode == 0, r.stderr
    out = r.value
    text = missing(ENUMERABLE, "btp_CastAs")
    assert out["_IterableWrapper"] == [text, None] and out["new"] == [text, None]
    assert out["_IDisposableWrapper"] is None and out["_IterWrapper"] is None and out["_StreamWrapper"] is None
    assert out["bound"] == ["GetEnumerator", "CreateInstanceFromPyIterable", "btp_IsAssignable", "btp_TypeOf",
                            "btp_CastTo", "btp_CastAs"]  # asked once, although checked twice
    if out["icol"] != "not built":
        assert out["icol"] == ["one or more refereced type is not initialized", text]


def test_a_missing_disposable_member_leaves_the_stream_valid():
    r = run_child(f"TYPE = {DISPOSABLE!r}\n" + textwrap.dedent(_VALIDITY),
                  env={"BRIMLE_STANDIN_HIDE": f"{DISPOSABLE}::btp_IsAssignable"})
    assert r.returncode == 0, r.stderr
    out = r.value
    assert out["_IDisposableWrapper"] == [missing(DISPOSABLE, "btp_IsAssignable"), None]
    assert out["_StreamWrapper"] is None and out["_IterableWrapper"] is None
    assert out["bound"] == ["btp_IsAssignable"]
