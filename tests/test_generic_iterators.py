"""Generic iterator types of _kovrin._generic: one per element type, stepping a managed enumerator."""

import pytest

from conftest import injected_status, run_child
from number_items import CONSUMERS, EDGES, FLOAT_CONSUMERS

INT32 = "A4A29720"


@pytest.fixture
def iterator(probe, generic):
    def make(values, tag=INT32):
        handle = probe.marshal("Enumerator", values, tag)
        holder, err = probe.entry("olist.write_ilist", handle)
        assert err is None
        return getattr(generic, "_IterWrapper_" + tag)._cast_to(holder).value
    return make


def enumerator_calls(probe, tag=INT32):
    return [(m, a) for t, m, a in probe.journal() if t == "Brimle.Kovrin.Generic.SiApiEnumerator_" + tag]


@pytest.mark.parametrize("tag, values, expected", [
    (INT32, [1, -2, 2**31 - 1], [1, -2, 2**31 - 1]),
    ("CF33F510", [-5], [-5]),          # int8
    ("110A8374", [2**32 - 1], [2**32 - 1]),  # uint32
    ("1BA766B5", [0.5, 2], [0.5, 2.0]),  # double
    ("FCB07591", [0.25], [0.25]),      # float
    ("CBE911FC", ["a\u20ac", None], ["a\u20ac", None]),  # string
])
def test_elements_come_back_in_the_element_type(iterator, tag, values, expected):
    got = list(iterator(values, tag))
    assert got == expected and [type(v) for v in got] == [type(v) for v in expected]


INTEGER_ITEMS = [
    (INT32, EDGES * 2 + list(range(-2**31, 2**31 - 2**26, 2**26 + 7))),
    ("110A8374", [0, 256, 257, 2**30 - 1, 2**30, 2**31, 2**32 - 1] * 2),  # uint32
    ("CF33F510", list(range(-128, 128, 3))),                               # int8
]


@pytest.mark.parametrize("consumer", CONSUMERS.values(), ids=CONSUMERS.keys())
@pytest.mark.parametrize("tag, values", INTEGER_ITEMS, ids=["int32", "uint32", "int8"])
def test_integer_items_are_their_values_whatever_the_consumer_keeps(generic_array, iterator, consumer, tag,
                                                                    values):
    # An array's enumerator reads the array's compact storage; a marshalled enumerator its own values; reads
    # by index hand out their items as the enumerators do.
    by_index = generic_array(values, tag)
    for source in (iter(generic_array(values, tag)), iterator(values, tag), (by_index[i] for i in range(len(values)))):
        assert consumer(source) == consumer(iter(values))
    items = list(generic_array(values, tag))
    assert all((x is v) == (-5 <= v <= 256) for x, v in zip(items, values))  # the shared small ints only
    kept = [x for x, v in zip(items, values) if not -5 <= v <= 256]
    assert len({id(x) for x in kept}) == len(kept)  # every item a list keeps is an int of its own


@pytest.mark.parametrize("consumer", FLOAT_CONSUMERS.values(), ids=FLOAT_CONSUMERS.keys())
def test_float_items_are_their_values_whatever_the_consumer_keeps(generic_array, iterator, consumer):
    values = [0.5, -1.25, 3.0, 1e300, -0.0, 2.5e-300] * 3
    by_index = generic_array(values, "1BA766B5")
    for source in (iter(generic_array(values, "1BA766B5")), iterator(values, "1BA766B5"),
                   (by_index[i] for i in range(len(values)))):
        assert consumer(source) == consumer(iter(values))
    kept = list(generic_array(values, "1BA766B5"))
    assert kept == values and len({id(x) for x in kept}) == len(kept)


def test_value_type_elements_are_new_wrappers_of_the_declared_type(psd, iterator):
    first, second = psd.Point(1, 2), psd.Point(3, 4)
    got = list(iterator([first, second], "25E8868A"))
    assert [type(p) for p in got] == [psd.Point, psd.Point]
    assert got[0] == first and got[0] is not first


def test_every_step_asks_the_managed_enumerator(probe, iterator):
    it = iterator([7])
    probe.clear_journal()
    assert next(it) == 7
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert [m for m, a in enumerator_calls(probe)] == ["MoveNext"] * 3
    assert iter(it) is it


def test_a_managed_exception_ends_the_step(probe, iterator):
    it = iterator([1, 2])
    probe.inject_exception("Brimle.Kovrin.Generic.SiApiEnumerator_" + INT32, "MoveNext",
                           "System.InvalidOperationException", "collection changed", 5)
    try:
        with pytest.raises(RuntimeError, match=r"collection changed"):
            next(it)
    finally:
        probe.clear_injections()
    assert next(it) == 1


def test_a_failure_status_without_error_is_reported(probe, iterator):
    it = iterator([1])
    with injected_status(probe, "Brimle.Kovrin.Generic.SiApiEnumerator_" + INT32, "MoveNext", 7):
        with pytest.raises(SystemError, match="without reporting an error"):
            next(it)


def test_type_objects_and_marks(generic):
    names = sorted(k for k in vars(generic) if k.startswith("_IterWrapper_"))
    assert "_IterWrapper_" + INT32 in names and "_IterWrapper_F372CE9B" not in names
    cls = getattr(generic, "_IterWrapper_" + INT32)
    assert cls.__module__ == "brimle.psd._kovrin._generic"
    assert {t.__name__ for t in cls.__dict__["_additional_interfaces"]} == {"_IDisposableWrapper", "_IterWrapper"}
    assert cls.__dict__["_implicit_interfaces"] == cls.__dict__["_additional_interfaces"]
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_casting_services(probe, generic, iterator):
    cls = getattr(generic, "_IterWrapper_" + INT32)
    probe.clear_journal()
    assert cls._cast_to(5).status == 0 and cls._is_assignable(5) is False and cls._cast_as(None).status == 0
    assert enumerator_calls(probe) == []
    r = cls._cast_to(None)
    assert enumerator_calls(probe) == [("btp_CastTo", "null")] and r.value is None
    it = iterator([1])
    assert cls._is_assignable(it) is True and cls._cast_as(it).status == 1
    assert it._cast_from(object()).status == 0
    with pytest.raises(TypeError, match="^cannot convert from  'int' to 'brimle.psd._kovrin._generic._IterWrapper_A4A29720'$"):
        cls._reinterpret_obj(1)
    # A cast on one tag never yields an iterator of another.
    assert getattr(generic, "_IterWrapper_1BA766B5")._cast_to(it).status == 0


def test_disposable_binding_failure_makes_every_iterator_type_unusable():
    r = run_child("""
        assert try_import() is None
        import brimle.psd as p
        cls = p._kovrin._generic._IterWrapper_A4A29720
        out = []
        for use in (lambda: cls._type_of(), lambda: cls._cast_to(None), lambda: cls._is_assignable(5)):
            try:
                use()
                out.append(None)
            except TypeError as e:
                out.append([str(e), str(e.__cause__)[:40]])
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": "Brimle.Kovrin.Interop.SiApiDisposable::btp_IsAssignable"})
    assert r.value == [["one or more refereced type is not initialized", "While initializing the host for the 'Bri"]] * 3


def enumerable(probe, generic, values, tag=INT32):
    handle = probe.marshal("Enumerator", values, tag, 1)
    holder, err = probe.entry("olist.write_ilist", handle)
    assert err is None
    return getattr(generic, "_IterableWrapper_" + tag)._cast_to(holder).value


def test_iterable_type_gives_independent_iterators(probe, generic):
    e = enumerable(probe, generic, [4, 5])
    first, second = iter(e), iter(e)
    assert type(first).__name__ == "_IterWrapper_" + INT32 and first is not second
    assert (next(first), list(second), list(first)) == (4, [4, 5], [5])
    with pytest.raises(TypeError):
        len(e)


def test_iterable_type_casting_and_marks(probe, generic):
    cls = getattr(generic, "_IterableWrapper_" + INT32)
    assert {t.__name__ for t in cls.__dict__["_additional_interfaces"]} == {"_IterableWrapper"}
    probe.clear_journal()
    assert cls._cast_as(None).status == 0 and cls._is_assignable(None) is False
    assert [m for t, m, a in probe.journal() if "SiApiEnumerable_" in t] == []
    cls._cast_to(None)
    assert [(m, a) for t, m, a in probe.journal() if "SiApiEnumerable_" in t] == [("btp_CastTo", "null")]
    with pytest.raises(TypeError, match="^cannot convert from  'int' to 'brimle.psd._kovrin._generic._IterableWrapper_A4A29720'$"):
        cls._reinterpret_obj(5)
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        cls()


def test_iterable_with_missing_get_enumerator_reports_its_own_text():
    r = run_child("""
        assert try_import() is None
        import brimle.psd as p
        try:
            p._kovrin._generic._IterableWrapper_A4A29720._type_of()
            emit(None)
        except TypeError as e:
            emit([str(e), e.__cause__ is None])
    """, env={"BRIMLE_STANDIN_HIDE": "Brimle.Kovrin.Generic.SiApiEnumerable_A4A29720::GetEnumerator"})
    text, unchained = r.value
    assert "Method 'GetEnumerator' not found" in text and unchained


def test_a_null_enumerator_is_refused_by_the_interpreter(probe, generic_array):
    a = generic_array([1, 2])
    with injected_status(probe, "Brimle.Kovrin.Generic.SiApiEnumerable_" + INT32, "GetEnumerator", 0):
        with pytest.raises(TypeError, match="iter\\(\\) returned non-iterator of type 'NoneType'"):
            iter(a)
    assert list(a) == [1, 2]


def test_float_elements_widen_to_double(iterator):
    got = next(iterator([0.1], "FCB07591"))
    assert got == 0.10000000149011612 and got != 0.1
