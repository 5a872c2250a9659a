"""Wrapped managed objects: the shared hash, comparison and construction slots, and handle ownership.
The interop list wrappers made from the stand-in carry the shared slots."""

import gc

import pytest

OBJECT_HOST = "Brimle.Kovrin.Interop.ObjectHost"
SAMPLE = "Brimle.Kovrin.Testing.SampleObject"


@pytest.fixture
def wrap(probe):
    """wrap() -> (wrapper, handle id) over a new managed object."""
    made = []

    def make():
        handle = probe.make_object(SAMPLE)
        wrapper, err = probe.entry("olist.write_ilist", handle)
        assert err is None
        made.append(wrapper)
        return wrapper, handle

    yield make
    probe.clear_injections()


def calls(probe, member):
    return [e for e in probe.journal() if e[1] == member]


def test_hash_comes_from_the_managed_side(probe, wrap):
    w, handle = wrap()
    probe.inject_status(OBJECT_HOST, "GetHashOfObj", 77)
    assert hash(w) == 77
    probe.inject_status(OBJECT_HOST, "GetHashOfObj", -1)
    assert hash(w) == -2
    probe.inject_status(OBJECT_HOST, "GetHashOfObj", -5)
    assert hash(w) == -5


def test_hash_reports_a_managed_exception(probe, wrap):
    w, _ = wrap()
    probe.inject_exception(OBJECT_HOST, "GetHashOfObj", "System.InvalidOperationException", "no hash")
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.InvalidOperationException\): no hash$"):
        hash(w)


def test_equality_with_itself_makes_no_managed_call(probe, wrap):
    w, _ = wrap()
    probe.clear_journal()
    assert (w == w, w != w) == (True, False)
    assert calls(probe, "IsEqualsOfObj") == []


def test_equality_asks_the_managed_side(probe, wrap):
    a, ha = wrap()
    b, hb = wrap()
    probe.clear_journal()
    assert (a == b, a != b) == (False, True)
    assert calls(probe, "IsEqualsOfObj")[0][2] == f"#{ha}, #{hb}"
    probe.inject_status(OBJECT_HOST, "IsEqualsOfObj", 1)
    assert (a == b, a != b) == (True, False)
    # Only the low byte is the answer.
    probe.inject_status(OBJECT_HOST, "IsEqualsOfObj", 0x100)
    assert a != b


def test_equality_with_none_passes_a_null_handle(probe, wrap):
    a, ha = wrap()
    probe.clear_journal()
    assert (a == None) is False  # noqa: E711 - the slot itself is under test
    assert calls(probe, "IsEqualsOfObj")[0][2] == f"#{ha}, null"


def test_equality_with_foreign_objects_falls_back_to_identity(probe, wrap):
    a, _ = wrap()

    class Impostor:
        _brimle_clr_host = None

    probe.clear_journal()
    assert (a == 5, a == Impostor(), a != "x") == (False, False, True)
    assert calls(probe, "IsEqualsOfObj") == []


def test_equality_reports_a_managed_exception(probe, wrap):
    a, _ = wrap()
    b, _ = wrap()
    probe.inject_exception(OBJECT_HOST, "IsEqualsOfObj", "System.Exception", "boom")
    with pytest.raises(RuntimeError, match="boom"):
        a == b


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_wrappers_are_not_ordered(wrap, op):
    a, _ = wrap()
    b, _ = wrap()
    with pytest.raises(TypeError):
        eval(f"a {op} b")


def test_construction_is_refused(wrap):
    a, _ = wrap()
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        type(a)()


def test_wrapper_types_cannot_be_subclassed(wrap):
    a, _ = wrap()
    with pytest.raises(TypeError):
        type("Sub", (type(a),), {})


def test_dropping_the_wrapper_frees_its_handle(probe):
    gc.collect()  # garbage an earlier test left is freed before the count, not during it
    base = probe.live_handles()
    handle = probe.make_object(SAMPLE)
    w, _ = probe.entry("olist.write_array", handle)
    probe.clear_journal()
    del w
    gc.collect()
    assert probe.live_handles() == base
    assert [e[2] for e in calls(probe, "FreeInstance")] == [f"#{handle}"]
