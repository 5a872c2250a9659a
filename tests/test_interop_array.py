"""_ArrayWrapper and _ArrListWrapper over the stand-in's managed arrays and array lists: the list protocol
(one table run against both types), the whole-source transfers and their item-by-item fallback,
self-overlapping assignment, membership, failures reported by the managed side, handle ownership,
the casting services and validity."""

import gc
import sys

import pytest

from conftest import raises, run_child
from number_items import CONSUMERS, FLOAT_CONSUMERS, NUMBER_ROW_IDS, NUMBER_ROWS, check_items

ARRAY = "Brimle.Kovrin.Interop.SiApiArray"
ARRLIST = "Brimle.Kovrin.Interop.SiApiArrayList"
TESTING = "Brimle.Kovrin.Testing.Arrays"
MANAGED = {"array": ARRAY, "arrlist": ARRLIST}


@pytest.fixture
def make(probe):
    """make(kind, values) -> (wrapper, handle id) over a new managed array ("array") or array list."""

    def build(kind, values):
        hid = probe.call(TESTING, "MakeArray" if kind == "array" else "MakeArrayList", list(values))
        wrapper, err = probe.entry("olist.write_array" if kind == "array" else "olist.write_arrlist", hid)
        assert err is None
        return wrapper, hid

    yield build
    probe.clear_injections()
    gc.collect()  # wrappers held by the tracebacks of expected errors go now, not in a later test


def content(probe, hid):
    """The managed values, read by the stand-in itself: Int32 values as ints, others as "Tag:payload"."""
    text = probe.call(TESTING, "Describe", None, None, hid)
    return [int(v.split(":", 1)[1]) if v.startswith("Int32:") else v for v in text.split("|")] if text else []


def calls(probe, hid, *, length=False):
    """(member, args) of the calls the interop types received, the target's handle written as "a"."""
    out = []
    for type_name, member, args in probe.journal():
        if type_name in (ARRAY, ARRLIST) and (length or member != "SqLength"):
            out.append((member, args.replace(f"#{hid}", "a")))
    return out


def expect_outcome(fn, expected):
    if isinstance(expected, tuple) and isinstance(expected[0], type) and issubclass(expected[0], BaseException):
        raises(expected[0], expected[1], fn)
        return None
    result = fn()
    assert result == expected and type(result) is type(expected)
    return result


# ---- the list protocol ------------------------------------------------------------------------------

def _del(key):
    def op(a):
        del a[key]
    return op


def _set(key, value):
    def op(a):
        a[key] = value
    return op


# In-place operators: the new Python list they rebind to, or True when the name still holds the wrapper.
def _iadd(value):
    def op(a):
        b = a
        b += value
        return b if type(b) is list else b is a
    return op


def _imul(n):
    def op(a):
        b = a
        b *= n
        return b if type(b) is list else b is a
    return op


R = list(range(5))
OOR = (IndexError, "list index out of range")
INT32 = (OverflowError, "the index (2147483648) is out of the INT32 range")
NO_DELETE = (ValueError, "elements removing not supported")
BOTH, ARR, LST = ("array", "arrlist"), ("array",), ("arrlist",)
G = lambda i: ("SqGetItemNoCheck", f"a, {i}")  # noqa: E731
S = lambda i, v: ("SqSetItemNoChek", f"a, {i}, Int32:{v}")  # noqa: E731

# (id, kinds, operation on a wrapper over 0..4, result or (exception, message), calls, managed values after)
CASES = [
    ("last", BOTH, lambda a: a[-1], 4, [("SqGetItem", "a, 4")], R),
    ("past-end", BOTH, lambda a: a[5], OOR, [("SqGetItem", "a, 5")], R),
    ("before-start", BOTH, lambda a: a[-6], OOR, [("SqGetItem", "a, -1")], R),
    ("int32", BOTH, lambda a: a[2**31], INT32, [], R),
    ("index-size", BOTH, lambda a: a[2**70], (IndexError, "cannot fit 'int' into an index-sized integer"), [], R),
    ("str-key", BOTH, lambda a: a["x"], (TypeError, "list indices must be integers or slices, not str"), [], R),
    ("slice", BOTH, lambda a: a[1:4], [1, 2, 3], [G(1), G(2), G(3)], R),
    ("step-back", BOTH, lambda a: a[::-2], [4, 2, 0], [G(4), G(2), G(0)], R),
    ("empty-slice", BOTH, lambda a: a[10:], [], [], R),
    ("clamped-stop", BOTH, lambda a: a[3:2**70], [3, 4], [G(3), G(4)], R),
    ("step-zero", BOTH, lambda a: a[::0], (ValueError, "slice step cannot be zero"), [], R),
    ("float-start", BOTH, lambda a: a[1.5:],
     (TypeError, "slice indices must be integers or None or have an __index__ method"), [], R),
    ("set", BOTH, _set(0, 9), None, [("SqSetItem", "a, 0, Int32:9")], [9, 1, 2, 3, 4]),
    ("set-negative", BOTH, _set(-1, 9), None, [("SqSetItem", "a, 4, Int32:9")], [0, 1, 2, 3, 9]),
    ("set-past-end", BOTH, _set(5, 9), OOR, [("SqSetItem", "a, 5, Int32:9")], R),
    ("set-int32", BOTH, _set(2**31, 9), INT32, [], R),
    ("set-slice-size", BOTH, _set(slice(0, 2), [9]),
     (ValueError, "attempt to assign sequence of size 1 to extended slice of size 2"), [], R),
    ("set-slice-tuple", BOTH, _set(slice(0, 2), (7, 8)), None, [S(0, 7), S(1, 8)], [7, 8, 2, 3, 4]),
    ("set-slice-step", BOTH, _set(slice(None, None, -2), [7, 8, 9]), None, [S(4, 7), S(2, 8), S(0, 9)],
     [9, 1, 8, 3, 7]),
    ("set-slice-sequence", BOTH, _set(slice(1, None, 2), range(2)), None, [S(1, 0), S(3, 1)], [0, 0, 2, 1, 4]),
    ("set-slice-scalar", BOTH, _set(slice(0, 2), 5), (TypeError, "must assign iterable to extended slice"), [], R),
    ("set-slice-empty", BOTH, _set(slice(0, 0), []), None, [], R),
    ("contains", BOTH, lambda a: 3 in a, True, [("SqContains", "a, Int32:3")], R),
    ("not-contains", BOTH, lambda a: 9 in a, False, [("SqContains", "a, Int32:9")], R),
    ("contains-method", BOTH, lambda a: a.contains("x"), False, [("SqContains", "a, String:x")], R),
    ("index", BOTH, lambda a: a.index(3), 3, [("IndexBy", "a, 0, 0, 0, 0, Int32:3")], R),
    ("index-start", BOTH, lambda a: a.index(3, 1), 3, [("IndexBy", "a, 1, 1, 0, 0, Int32:3")], R),
    ("index-stop", BOTH, lambda a: a.index(3, -4, -1), 3, [("IndexBy", "a, 1, -4, 1, -1, Int32:3")], R),
    ("index-missing", BOTH, lambda a: a.index(9), (ValueError, "value is not in list"),
     [("IndexBy", "a, 0, 0, 0, 0, Int32:9")], R),
    ("index-int32", BOTH, lambda a: a.index(1, 0, 2**31), INT32, [], R),
    ("count", BOTH, lambda a: a.count(1), 1, [("CountOf", "a, Int32:1")], R),
    ("sort-key", BOTH, lambda a: a.sort(key=len), (ValueError, "custom sorting key is not supported"), [], R),
    ("sort-reverse", BOTH, lambda a: a.sort(key=None, reverse=True), None, [("Sort", "a, 1")], R[::-1]),
    ("sort-none", BOTH, lambda a: a.sort(None), None, [("Sort", "a, 0")], R),
    ("reverse", BOTH, lambda a: a.reverse(), None, [("Reverse", "a")], R[::-1]),
    ("copy", BOTH, lambda a: a.copy(), R, [G(i) for i in R], R),
    ("concat-tuple", BOTH, lambda a: a + (5,), R + [5], [G(i) for i in R], R),
    ("concat-sequence", BOTH, lambda a: a + range(5, 7), R + [5, 6], [G(i) for i in R], R),
    ("concat-iterator", BOTH, lambda a: a + iter([5]), R + [5], [G(i) for i in R], R),
    ("concat-scalar", BOTH, lambda a: a + 5, (ValueError, "argument must be iterable or sequence"), [], R),
    ("repeat-zero", BOTH, lambda a: a * 0, [], [], R),
    ("repeat-negative", BOTH, lambda a: a * -3, [], [], R),
    ("repeat", BOTH, lambda a: 2 * a, R + R, [G(i) for i in R], R),
    ("repeat-overflow", BOTH, lambda a: a * 2**31, (OverflowError, "repeated list is too long"), [], R),
    # the array keeps its size
    ("del-item", ARR, _del(0), NO_DELETE, [], R),
    ("del-slice", ARR, _del(slice(1, 3)), NO_DELETE, [], R),
    ("del-step", ARR, _del(slice(1, None, 2)), NO_DELETE, [], R),
    ("iadd-rebinds", ARR, _iadd([5]), R + [5], [G(i) for i in R], R),
    ("imul-overflow", ARR, _imul(2**31), (OverflowError, "repeated list is too long"), [], R),
    # the array list grows and shrinks
    ("del-item", LST, _del(0), None, [("RemoveAt", "a, 0")], [1, 2, 3, 4]),
    ("del-negative", LST, _del(-1), None, [("RemoveAt", "a, 4")], [0, 1, 2, 3]),
    ("del-past-end", LST, _del(9), OOR, [("RemoveAt", "a, 9")], R),
    ("del-int32", LST, _del(2**31), INT32, [], R),
    ("del-range", LST, _del(slice(1, 3)), None, [("MpRemoveItems", "a, 1, 2, -1")], [0, 3, 4]),
    ("del-step", LST, _del(slice(1, None, 2)), None, [("MpRemoveItems", "a, 3, 2, -2")], [0, 2, 4]),
    ("del-even", LST, _del(slice(None, None, 2)), None, [("MpRemoveItems", "a, 4, 3, -2")], [1, 3]),
    ("del-all-backwards", LST, _del(slice(None, None, -1)), None, [("MpRemoveItems", "a, 0, 5, -1")], []),
    ("del-back-step", LST, _del(slice(None, None, -3)), None, [("MpRemoveItems", "a, 4, 2, -3")], [0, 2, 3]),
    ("del-empty", LST, _del(slice(3, 1)), None, [("MpRemoveItems", "a, 3, 0, -1")], R),
    ("pop", LST, lambda a: a.pop(), 4, [("Pop", "a, 0, 0")], [0, 1, 2, 3]),
    ("pop-none", LST, lambda a: a.pop(None), 4, [("Pop", "a, 0, 0")], [0, 1, 2, 3]),
    ("pop-first", LST, lambda a: a.pop(0), 0, [("Pop", "a, 1, 0")], [1, 2, 3, 4]),
    ("pop-negative", LST, lambda a: a.pop(-2), 3, [("Pop", "a, 1, -2")], [0, 1, 2, 4]),
    ("pop-past-end", LST, lambda a: a.pop(9), (IndexError, "pop index out of range"), [("Pop", "a, 1, 9")], R),
    ("pop-two", LST, lambda a: a.pop(1, 2), (TypeError, "pop() takes at most 1 argument (2 given)"), [], R),
    ("pop-float", LST, lambda a: a.pop(1.5), (TypeError, "argument should be integer or None, not 'float'"), [], R),
    ("pop-str", LST, lambda a: a.pop("1"), (TypeError, "argument should be integer or None, not 'str'"), [], R),
    ("pop-int32", LST, lambda a: a.pop(2**31), INT32, [], R),
    ("append", LST, lambda a: a.append("z"), None, [("Add", "a, String:z")], R + ["String:z"]),
    ("insert", LST, lambda a: a.insert(-1, 9), None, [("Insert", "a, -1, Int32:9")], [0, 1, 2, 3, 9, 4]),
    ("insert-far", LST, lambda a: a.insert(99, 9), None, [("Insert", "a, 99, Int32:9")], R + [9]),
    ("insert-int32", LST, lambda a: a.insert(2**31, 9), INT32, [], R),
    ("remove", LST, lambda a: a.remove(2), None, [("Remove", "a, Int32:2")], [0, 1, 3, 4]),
    ("remove-missing", LST, lambda a: a.remove(9), (ValueError, "list.remove(x): x not in list"),
     [("Remove", "a, Int32:9")], R),
    ("clear", LST, lambda a: a.clear(), None, [("Clear", "a")], []),
    ("extend-list", LST, lambda a: a.extend([5, 6, 7]), None,
     [("EnsureCapacity", "a, 3"), ("Add", "a, Int32:5"), ("Add", "a, Int32:6"), ("Add", "a, Int32:7")], R + [5, 6, 7]),
    ("extend-sequence", LST, lambda a: a.extend(range(2)), None,
     [("EnsureCapacity", "a, 2"), ("Add", "a, Int32:0"), ("Add", "a, Int32:1")], R + [0, 1]),
    ("extend-iterator", LST, lambda a: a.extend(iter([5])), None, [("Add", "a, Int32:5")], R + [5]),
    ("extend-scalar", LST, lambda a: a.extend(5), (ValueError, "argument must be iterable or sequence"), [], R),
    ("iadd", LST, _iadd([5]), True, [("EnsureCapacity", "a, 1"), ("Add", "a, Int32:5")], R + [5]),
    ("imul", LST, _imul(2), True, [("SqInplaceRepeat", "a, 2")], R + R),
    ("imul-zero", LST, _imul(0), True, [("SqInplaceRepeat", "a, 0")], []),
    ("imul-overflow", LST, _imul(2**31),
     (OverflowError, "the value of 'count' (2147483648) is out of the INT32 range"), [], R),
]


def _cases():
    for case_id, kinds, op, expected, journal, after in CASES:
        for kind in kinds:
            yield pytest.param(kind, op, expected, journal, after, id=f"{kind}-{case_id}")


@pytest.mark.parametrize("kind, op, expected, journal, after", _cases())
def test_list_protocol(probe, make, kind, op, expected, journal, after):
    a, hid = make(kind, R)
    probe.clear_journal()
    expect_outcome(lambda: op(a), expected)
    assert calls(probe, hid) == journal
    assert content(probe, hid) == after


@pytest.mark.parametrize("kind", BOTH)
def test_subscripts_and_operators_read_the_length_first(probe, make, kind):
    a, hid = make(kind, R)
    for op in (lambda: a[0], lambda: a[1:2], lambda: a + [], lambda: a * 1, lambda: _set(0, 1)(a)):
        probe.clear_journal()
        op()
        assert calls(probe, hid, length=True)[0] == ("SqLength", "a")
    probe.clear_journal()
    assert (len(a), a.length) == (5, 5)
    assert calls(probe, hid, length=True) == [("SqLength", "a")] * 2


def test_pop_and_write_on_an_empty_list(make):
    a, _ = make("arrlist", [])
    raises(IndexError, "pop from empty list", a.pop)
    raises(IndexError, "list index out of range", _set(0, 1), a)


def test_in_place_concatenation_keeps_the_array_list(probe, make):
    a, hid = make("arrlist", [1])
    b = a
    b += [2]
    assert b is a and type(a).__name__ == "_ArrListWrapper"
    assert content(probe, hid) == [1, 2]


def test_results_are_plain_lists(make):
    a, _ = make("array", [1, 2])
    assert {type(r) for r in (a[:], a.copy(), a + [], a * 1)} == {list}


# ---- whole-source transfers and the item-by-item fallback --------------------------------------------

@pytest.mark.parametrize("kind", BOTH)
@pytest.mark.parametrize("accepted", [True, False], ids=["whole", "declined"])
def test_slice_assignment_from_a_wrapper(probe, make, kind, accepted):
    a, hid = make(kind, R)
    b, bid = make("array", [7, 8, 9])
    if not accepted:
        probe.inject_status(MANAGED[kind], "MpSetItems", 0)
    probe.clear_journal()
    a[0:3] = b
    whole = [("MpSetItems", f"a, #{bid}, 0, 3, 1")]
    one_by_one = [] if accepted else [S(0, 7), S(1, 8), S(2, 9)]
    assert [c for c in calls(probe, hid) if c[0] in ("MpSetItems", "SqSetItemNoChek")] == whole + one_by_one
    assert content(probe, hid) == [7, 8, 9, 3, 4]


@pytest.mark.parametrize("accepted", [True, False], ids=["whole", "declined"])
def test_extend_with_a_wrapper_goes_first_to_the_managed_side(probe, make, accepted):
    a, hid = make("arrlist", [1])
    b, bid = make("arrlist", [2, 3, 4])
    if not accepted:
        probe.inject_status(ARRLIST, "SqInplaceConcat", 0)
    probe.clear_journal()
    a.extend(b)
    mine = [c for c in calls(probe, hid) if not c[1].startswith(f"#{bid}")]
    expected = [("SqInplaceConcat", f"a, #{bid}")]
    if not accepted:
        expected += [("EnsureCapacity", "a, 3")] + [("Add", f"a, Int32:{v}") for v in (2, 3, 4)]
    assert mine == expected
    assert content(probe, hid) == [1, 2, 3, 4]


@pytest.mark.parametrize("kind", BOTH)
@pytest.mark.parametrize("accepted", [True, False], ids=["whole", "declined"])
@pytest.mark.parametrize("source", ["itself", "second-wrapper"])
def test_self_overlapping_slice_assignment_gives_what_a_list_gives(probe, make, kind, accepted, source):
    a, hid = make(kind, R)
    b = a
    if source == "second-wrapper":
        b, err = probe.entry("olist.write_array", probe.call(TESTING, "ShareHandle", None, None, hid))
        assert err is None
    if not accepted:
        probe.inject_status(MANAGED[kind], "MpSetItems", 0)
    a[::-1] = b
    expected = list(R)
    expected[::-1] = list(R)
    assert content(probe, hid) == expected == [4, 3, 2, 1, 0]


@pytest.mark.parametrize("accepted", [True, False], ids=["whole", "declined"])
def test_extend_with_itself(probe, make, accepted):
    a, hid = make("arrlist", [1, 2])
    if not accepted:
        probe.inject_status(ARRLIST, "SqInplaceConcat", 0)
    a.extend(a)
    assert content(probe, hid) == [1, 2, 1, 2]


def test_failed_slice_assignment_keeps_the_items_stored(probe, make):
    a, hid = make("array", R)

    class Bad:
        pass

    raises(TypeError, "unknown variant type", _set(slice(0, 3), [7, Bad(), 9]), a)
    assert content(probe, hid) == [7, 1, 2, 3, 4]


# ---- membership and failures reported by the managed side ---------------------------------------------

@pytest.mark.parametrize("kind", BOTH)
def test_membership_answers_are_normalised(probe, make, kind):
    a, _ = make(kind, R)
    probe.inject_status(MANAGED[kind], "SqContains", 2)
    assert (9 in a, 9 not in a, a.contains(9)) == (True, False, True)


@pytest.mark.parametrize("kind", BOTH)
@pytest.mark.parametrize("member, op", [
    ("SqGetItem", lambda a: a[0]),
    ("SqGetItemNoCheck", lambda a: a[0:2]),
    ("SqSetItem", _set(0, 1)),
    ("SqSetItemNoChek", _set(slice(0, 1), [1])),
    ("SqContains", lambda a: 1 in a),
    ("IndexBy", lambda a: a.index(1)),
    ("CountOf", lambda a: a.count(1)),
    ("Sort", lambda a: a.sort()),
    ("Reverse", lambda a: a.reverse()),
    ("SqLength", len),
])
def test_a_managed_exception_is_the_operation_error(probe, make, kind, member, op):
    a, _ = make(kind, R)
    probe.inject_exception(MANAGED[kind], member, "System.InvalidOperationException", "boom", 0)
    raises(RuntimeError, "Proxy error(System.InvalidOperationException): boom", op, a)


@pytest.mark.parametrize("member, op", [
    ("Pop", lambda a: a.pop()), ("Add", lambda a: a.append(1)), ("Insert", lambda a: a.insert(0, 1)),
    ("Remove", lambda a: a.remove(1)), ("RemoveAt", _del(0)), ("Clear", lambda a: a.clear()),
    ("MpRemoveItems", _del(slice(0, 2))), ("SqInplaceRepeat", _imul(2)), ("EnsureCapacity", lambda a: a.extend([1])),
])
def test_a_managed_exception_is_the_mutator_error(probe, make, member, op):
    a, hid = make("arrlist", R)
    probe.inject_exception(ARRLIST, member, "System.InvalidOperationException", "boom", 0)
    raises(RuntimeError, "Proxy error(System.InvalidOperationException): boom", op, a)
    assert content(probe, hid) == R


@pytest.mark.parametrize("member, status, op, message", [
    ("SqLength", -1, len, "the managed collection reported a negative length (-1)"),
    ("SqGetItem", 5, lambda a: a[0], "the managed member 'SqGetItem' failed without reporting an error"),
    ("SqSetItem", 5, _set(0, 1), "the managed member 'SqSetItem' failed without reporting an error"),
])
def test_a_failure_status_without_an_error_gets_a_clear_error(probe, make, member, status, op, message):
    a, _ = make("array", R)
    probe.inject_status(ARRAY, member, status)
    raises(RuntimeError, message, op, a)


def test_the_array_list_refuses_to_resize_an_array(probe, make):
    a, hid = make("array", R)
    probe.clear_journal()
    lst, err = probe.entry("olist.write_arrlist", probe.call(TESTING, "ShareHandle", None, None, hid))
    assert err is None
    raises(RuntimeError, "Proxy error(System.NotSupportedException): Collection was of a fixed size.", lst.append, 1)
    assert content(probe, hid) == R


def test_repeating_the_managed_list_past_int32_fails_there(probe, make):
    a, hid = make("arrlist", [1, 2])
    raises(RuntimeError, "Proxy error(System.OutOfMemoryException): Array dimensions exceeded supported range.",
           _imul(2**30), a)
    assert content(probe, hid) == [1, 2]


@pytest.mark.parametrize("values, consumers", NUMBER_ROWS, ids=NUMBER_ROW_IDS)
def test_number_items_read_by_index_are_their_values_whatever_the_consumer_keeps(make, values, consumers):
    a, _ = make("array", values)
    check_items(lambda: (a[i] for i in range(len(values))), values, consumers)


# The untyped wrapper over arrays whose numbers the managed side keeps compact (an int32 array, and the
# generic int32 and double arrays cast to it): items by index, counted from the end once, past either end,
# at an index of two 30-bit digits, sliced and iterated, as a list gives them, each read journalled.
@pytest.mark.parametrize("source", ["int32", "generic int32", "generic double"])
def test_compact_number_arrays_read_as_lists(probe, psd, generic_array, source):
    n = 3000
    if source == "int32":
        values = list(range(n))
        a, err = probe.entry("olist.write_array", probe.call(TESTING, "MakeInt32Array", None, None, n))
        assert err is None
    else:
        values = [k * 37 - 2**31 for k in range(n)] if source == "generic int32" else [k * 0.5 - 7 for k in range(n)]
        a = psd._kovrin._interop._ArrayWrapper._cast_to(generic_array(values, "A4A29720" if "int32" in source
                                                                     else "1BA766B5")).value
    assert [a[i] for i in range(n)] == values and [a[-i] for i in range(1, n + 1)] == values[::-1]
    assert (a[::-7], a[n - 3:], list(a)) == (values[::-7], values[n - 3:], values)
    assert [type(x) for x in (a[0], a[-1], a[1:2][0])] == [type(values[0])] * 3
    for key, index in ((n, n), (-n - 1, -1), (2**30, 2**30), (-2**30, -2**30 + n)):
        probe.clear_journal()
        raises(IndexError, "list index out of range", lambda: a[key])
        assert [(m, args.split(", ")[1:]) for t, m, args in probe.journal() if t == ARRAY] == [
            ("SqLength", []), ("SqGetItem", [str(index)])]


@pytest.fixture
def journal_off(probe):
    """The journal off for the test (a loop's calls then take the members' short way), as it was after."""
    was = probe.journal_on()
    probe.set_journal(False)
    yield
    probe.clear_injections()
    probe.set_journal(was)


# With nothing journalled, reads answer as they do journalled: several arrays read in turn (the collection
# found last changes at every read), from the end and past either end, number items kept or let go of, an
# array of other values (which the short way leaves to the member's whole body), and an exception injected
# in the middle of a loop raised at once and gone with the injection.
def test_reads_with_the_journal_off(probe, psd, generic_array, make, journal_off):
    n = 51
    ints, floats, values = [k * 84000 - 2**31 for k in range(n)], [k * 0.25 - 3 for k in range(n)], ["a", 1, 2.5] * 17
    untyped_floats = psd._kovrin._interop._ArrayWrapper._cast_to(generic_array(floats, "1BA766B5")).value
    compact, err = probe.entry("olist.write_array", probe.call(TESTING, "MakeInt32Array", None, None, n))
    assert err is None
    arrays = [(generic_array(ints), ints), (generic_array(floats, "1BA766B5"), floats), (untyped_floats, floats),
              (compact, list(range(n))), (make("array", values)[0], values)]
    for k in range(-n, n):
        assert [a[k] for a, _ in arrays] == [v[k] for _, v in arrays]
    for a, v in arrays:
        for key in (n, -n - 1, 2**30):
            raises(IndexError, "list index out of range", lambda: a[key])
    for a, v in arrays[:4]:
        check_items(lambda: (a[i] for i in range(n)), v, FLOAT_CONSUMERS if type(v[0]) is float else CONSUMERS)
    failed = "Proxy error(System.InvalidOperationException): mid-loop"
    for (a, v), api in ((arrays[0], "Brimle.Kovrin.Generic.SiApiArray_A4A29720"), (arrays[2], ARRAY)):
        for member in ("SqLength", "SqGetItem"):
            got = []
            for i in range(8):
                if i == 3:
                    probe.inject_exception(api, member, "System.InvalidOperationException", "mid-loop", 0)
                elif i == 5:
                    probe.clear_injections()
                try:
                    got.append(a[i])
                except RuntimeError as error:
                    got.append(str(error))
            assert got == v[:3] + [failed] * 2 + v[5:8]


# ---- handles and references -------------------------------------------------------------------------------

def test_items_are_new_references_and_released(probe, make):
    item = ["payload"]
    a, _ = make("arrlist", [item, item])
    before = sys.getrefcount(item)
    for _ in range(50):
        a[0], a[0:2], a * 3, a + [1], a + iter([1]), a.copy(), item in a, a.count(item)
        a[0:2] = a
        a[1] = item
    a.extend([item])
    a.pop()
    assert sys.getrefcount(item) == before


def test_each_wrapper_releases_its_handle(probe, make):
    before = probe.live_handles()
    a, _ = make("array", R)
    copies = [a._cast_as(a).value for _ in range(3)]
    assert probe.live_handles() == before + 4
    del a, copies
    assert probe.live_handles() == before


# ---- type, casting services --------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["_ArrayWrapper", "_ArrListWrapper"])
def test_no_construction_and_no_subclassing(psd, name):
    cls = getattr(psd._kovrin._interop, name)
    raises(TypeError, "type has no available constructor", cls)
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("kind", BOTH)
def test_casting_services(probe, make, kind):
    a, hid = make(kind, R)
    other, oid = make("arrlist" if kind == "array" else "array", [1])
    cls = type(a)
    probe.clear_journal()
    assert type(cls._type_of()).__name__ == "Type"
    assert (cls._is_assignable(a), cls._is_assignable(other)) == (True, False)
    assert (cls._is_assignable(5), cls._is_assignable(None)) == (False, False)
    cast = cls._cast_to(a)
    assert cast.status == 1 and type(cast.value) is cls and cast.value is not a
    assert cls._cast_to(other).status == 0
    assert (cls._cast_to(5).status, cls._cast_to(5).value) == (0, None)
    none = cls._cast_to(None)
    assert (none.status, none.value) == (1, None)
    assert cls._cast_as(a).status == 1 and type(cls._cast_as(a).value) is cls
    assert cls._cast_as(other).status == 0
    assert a._cast_from(other).status == 0
    assert [(m, args) for t, m, args in probe.journal() if t == MANAGED[kind]] == [
        ("btp_TypeOf", ""), ("btp_IsAssignable", f"#{hid}"), ("btp_IsAssignable", f"#{oid}"),
        ("btp_CastTo", f"#{hid}"), ("btp_CastTo", f"#{oid}"), ("btp_CastTo", "null"),
        ("btp_CastAs", f"#{hid}"), ("btp_CastAs", f"#{hid}"), ("btp_CastAs", f"#{oid}"),
    ]
    assert cast.value[:] == R
    raises(TypeError, "_reinterpret_obj() expects a .Net Object argument, got a int object", cls._reinterpret_obj, 5)


# ---- validity ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("hidden, broken, usable", [
    (f"{ARRAY}::btp_CastAs", "_ArrayWrapper", "_ArrListWrapper"),
    (f"{ARRAY}::CreateInstanceFromPyList", "_ArrayWrapper", "_ArrListWrapper"),
    (f"{ARRLIST}::EnsureCapacity", "_ArrListWrapper", "_ArrayWrapper"),
])
def test_a_missing_member_makes_the_type_unusable(hidden, broken, usable):
    member = hidden.split("::")[1]
    result = run_child(f"""
        import brimle.psd, brimle_standin_probe as probe
        from brimle.psd._kovrin import _interop
        broken, usable = _interop.{broken}, _interop.{usable}
        out = {{}}
        for name, call in [("type_of", broken._type_of), ("cast_to", lambda: broken._cast_to(None)),
                           ("cast_as", lambda: broken._cast_as(None)),
                           ("is_assignable", lambda: broken._is_assignable(None)),
                           ("reinterpret", lambda: broken._reinterpret_obj(None))]:
            try:
                call()
                out[name] = None
            except TypeError as e:
                out[name] = str(e)
        maker = "MakeArray" if broken.__name__ == "_ArrayWrapper" else "MakeArrayList"
        entry = "olist.write_array" if broken.__name__ == "_ArrayWrapper" else "olist.write_arrlist"
        live = probe.live_handles()
        hid = probe.call("{TESTING}", maker, [1])
        wrapper, err = probe.entry(entry, hid)
        out["entry"] = [wrapper is None, err, probe.live_handles() == live]
        out["usable"] = type(usable._type_of()).__name__
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": hidden})
    assert result.returncode == 0, result.stderr
    managed = hidden.split("::")[0]
    text = (f"While initializing the host for the '{managed} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            f"occurred - Method '{member}' not found (error=-2146233069)")
    value = result.value
    assert {k: value[k] for k in ("type_of", "cast_to", "cast_as", "is_assignable", "reinterpret")} == dict.fromkeys(
        ("type_of", "cast_to", "cast_as", "is_assignable", "reinterpret"), text)
    assert value["entry"] == [True, ["TypeError", text], True]
    assert value["usable"] == "Type"
