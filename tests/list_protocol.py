"""The list protocol as a table: each row an operation on a wrapper over a managed list, what it answers
(a result or an exception with its exact text), what the managed list holds afterwards and which managed
members it reached, with which arguments.

Any wrapper type that behaves as a Python list runs these rows through `check_case`; it supplies how to
make a wrapper over a managed list of given values, how to read a managed list back, and which managed
types' journal entries count (with member names renamed where its binding spells them otherwise).
In the journal texts "{h}" names the handle of the wrapper under test and "{o}" that of the second
wrapper a row makes with `env.other(values)`.
"""

from dataclasses import dataclass, field

import pytest

START = [0, 1, 2, 3, 4]
SELF = object()  # the operation answers the wrapper itself


@dataclass(frozen=True)
class Case:
    id: str
    op: object                       # op(a, env) -> result
    result: object = None            # expected result (SELF: the wrapper itself); lists must be plain lists
    error: tuple = None              # (exception type, exact message)
    after: list = None               # the managed list afterwards; None: unchanged
    calls: list = None               # [(member, argument text)] in order; None: not checked
    start: list = field(default_factory=lambda: list(START))
    inject: tuple = None             # (member, status) answered by the managed side instead


def L(*members):
    """The journal of a row: "Member args" strings split at the first blank."""
    out = []
    for m in members:
        name, _, args = m.partition(" ")
        out.append((name, args))
    return out


def _items(first, last):
    return [f"SqGetItemNoCheck {{h}}, {i}" for i in range(first, last)]


def setitem(key, value):
    def op(a, env):
        a[key] = value
    return op


def delitem(key):
    def op(a, env):
        del a[key]
    return op


def iadd(value):
    def op(a, env):
        a += value
        return a
    return op


def imul(value):
    def op(a, env):
        a *= value
        return a
    return op


INT32_OVERFLOW = "the index (%d) is out of the INT32 range"

CASES = [
    # ---- length ----
    Case("len", lambda a, e: len(a), 5, calls=L("SqLength {h}")),
    Case("length", lambda a, e: a.length, 5, calls=L("SqLength {h}")),
    # ---- item reading ----
    Case("item-last", lambda a, e: a[-1], 4, calls=L("SqLength {h}", "SqGetItem {h}, 4, out")),
    Case("item-first", lambda a, e: a[0], 0, calls=L("SqLength {h}", "SqGetItem {h}, 0, out")),
    Case("item-past-end", lambda a, e: a[5], error=(IndexError, "list index out of range"),
         calls=L("SqLength {h}", "SqGetItem {h}, 5, out")),
    Case("item-before-start", lambda a, e: a[-6], error=(IndexError, "list index out of range"),
         calls=L("SqLength {h}", "SqGetItem {h}, -1, out")),
    Case("item-int32-overflow", lambda a, e: a[2**40], error=(OverflowError, INT32_OVERFLOW % 2**40),
         calls=L("SqLength {h}")),
    Case("item-index-overflow", lambda a, e: a[2**70],
         error=(IndexError, "cannot fit 'int' into an index-sized integer"), calls=L("SqLength {h}")),
    Case("item-str-key", lambda a, e: a["x"], error=(TypeError, "list indices must be integers or slices, not str"),
         calls=L("SqLength {h}")),
    # ---- slice reading ----
    Case("slice", lambda a, e: a[1:4], [1, 2, 3], calls=L("SqLength {h}", *_items(1, 4))),
    Case("slice-reversed-step-2", lambda a, e: a[::-2], [4, 2, 0],
         calls=L("SqLength {h}", "SqGetItemNoCheck {h}, 4", "SqGetItemNoCheck {h}, 2", "SqGetItemNoCheck {h}, 0")),
    Case("slice-past-end", lambda a, e: a[10:], [], calls=L("SqLength {h}")),
    Case("slice-all", lambda a, e: a[:], START, calls=L("SqLength {h}", *_items(0, 5))),
    Case("slice-huge-stop", lambda a, e: a[:2**70], START),
    Case("slice-step-zero", lambda a, e: a[::0], error=(ValueError, "slice step cannot be zero"),
         calls=L("SqLength {h}")),
    Case("slice-float-start", lambda a, e: a[1.5:],
         error=(TypeError, "slice indices must be integers or None or have an __index__ method")),
    # ---- item writing and deletion ----
    Case("set-item", setitem(0, 9), after=[9, 1, 2, 3, 4], calls=L("SqLength {h}", "SqSetItem {h}, 0, Int32:9")),
    Case("set-item-negative", setitem(-1, "x"), after=[0, 1, 2, 3, "x"],
         calls=L("SqLength {h}", "SqSetItem {h}, 4, String:x")),
    Case("set-item-past-end", setitem(5, 9), error=(IndexError, "list index out of range"),
         calls=L("SqLength {h}", "SqSetItem {h}, 5, Int32:9")),
    Case("set-item-int32-overflow", setitem(2**40, 9), error=(OverflowError, INT32_OVERFLOW % 2**40),
         calls=L("SqLength {h}")),
    Case("set-item-dict-key", setitem({}, 9), error=(TypeError, "list indices must be integers or slices, not dict")),
    Case("set-item-unknown-variant", setitem(0, {1}), error=(TypeError, "unknown variant type"),
         calls=L("SqLength {h}")),
    Case("del-item", delitem(0), after=[1, 2, 3, 4], calls=L("SqLength {h}", "RemoveAt {h}, 0")),
    Case("del-item-negative", delitem(-2), after=[0, 1, 2, 4], calls=L("SqLength {h}", "RemoveAt {h}, 3")),
    Case("del-item-past-end", delitem(7), error=(IndexError, "list index out of range"),
         calls=L("SqLength {h}", "RemoveAt {h}, 7")),
    # ---- slice deletion: the indices are handed over from the highest down ----
    Case("del-odd", delitem(slice(1, None, 2)), after=[0, 2, 4], calls=L("SqLength {h}", "MpRemoveItems {h}, 3, 2, -2")),
    Case("del-range", delitem(slice(1, 3)), after=[0, 3, 4], calls=L("SqLength {h}", "MpRemoveItems {h}, 2, 2, -1")),
    Case("del-reversed", delitem(slice(None, None, -1)), after=[],
         calls=L("SqLength {h}", "MpRemoveItems {h}, 4, 5, -1")),
    Case("del-empty-slice", delitem(slice(10, None)), calls=L("SqLength {h}", "MpRemoveItems {h}, 4, 0, -1")),
    Case("del-on-empty", delitem(slice(None, None, -1)), start=[], after=[],
         calls=L("SqLength {h}", "MpRemoveItems {h}, 0, 0, -1")),
    # ---- slice assignment: the source must hold exactly as many items as the slice ----
    Case("assign-slice", setitem(slice(0, 2), [7, 8]), after=[7, 8, 2, 3, 4],
         calls=L("SqLength {h}", "SqSetItemNoCheck {h}, 0, Int32:7", "SqSetItemNoCheck {h}, 1, Int32:8")),
    Case("assign-extended-tuple", setitem(slice(None, None, 2), (7, 8, 9)), after=[7, 1, 8, 3, 9]),
    Case("assign-reversed-range", setitem(slice(None, None, -1), range(5)), after=[4, 3, 2, 1, 0]),
    Case("assign-str", setitem(slice(0, 2), "xy"), after=["x", "y", 2, 3, 4]),
    Case("assign-too-few", setitem(slice(0, 2), [7]),
         error=(ValueError, "attempt to assign sequence of size 1 to extended slice of size 2"), calls=L("SqLength {h}")),
    Case("assign-too-many", setitem(slice(0, 2), range(3)),
         error=(ValueError, "attempt to assign sequence of size 3 to extended slice of size 2")),
    Case("assign-step-1-never-resizes", setitem(slice(0, 0), [7]),
         error=(ValueError, "attempt to assign sequence of size 1 to extended slice of size 0")),
    Case("assign-int", setitem(slice(0, 2), 5), error=(TypeError, "must assign iterable to extended slice")),
    Case("assign-set", setitem(slice(0, 2), {1, 2}), error=(TypeError, "must assign iterable to extended slice")),
    Case("assign-empty", setitem(slice(0, 0), []), calls=L("SqLength {h}")),
    Case("assign-stops-at-failure", setitem(slice(0, 2), [7, {1}]), error=(TypeError, "unknown variant type"),
         after=[7, 1, 2, 3, 4]),
    Case("assign-wrapper-whole", lambda a, e: a.__setitem__(slice(None, None, -1), e.other([5, 6, 7, 8, 9])),
         after=[9, 8, 7, 6, 5], calls=L("SqLength {h}", "SqLength {o}", "MpSetItems {h}, {o}, 4, 5, -1")),
    Case("assign-wrapper-item-by-item", lambda a, e: a.__setitem__(slice(0, 2), e.other([7, 8])),
         after=[7, 8, 2, 3, 4], inject=("MpSetItems", 0),
         calls=L("SqLength {h}", "SqLength {o}", "MpSetItems {h}, {o}, 0, 2, 1", "SqGetItem {o}, 0, out",
                 "SqGetItem {o}, 1, out", "SqSetItemNoCheck {h}, 0, Int32:7", "SqSetItemNoCheck {h}, 1, Int32:8")),
    # a[::-1] = a gives what a Python list gives, whole or item by item
    Case("assign-self-reversed", lambda a, e: a.__setitem__(slice(None, None, -1), a), after=[4, 3, 2, 1, 0],
         calls=L("SqLength {h}", "SqLength {h}", "MpSetItems {h}, {h}, 4, 5, -1")),
    Case("assign-self-reversed-item-by-item", lambda a, e: a.__setitem__(slice(None, None, -1), a),
         after=[4, 3, 2, 1, 0], inject=("MpSetItems", 0)),
    # ---- membership and counting ----
    Case("in", lambda a, e: 2 in a, True, calls=L("SqContains {h}, Int32:2")),
    Case("not-in", lambda a, e: 9 in a, False, calls=L("SqContains {h}, Int32:9")),
    Case("in-normalised", lambda a, e: (9 in a, 9 not in a), (True, False), inject=("SqContains", 2)),
    Case("in-unknown-variant", lambda a, e: {1} in a, error=(TypeError, "unknown variant type"), calls=[]),
    Case("contains", lambda a, e: a.contains("x"), False, calls=L("SqContains {h}, String:x")),
    Case("count", lambda a, e: a.count(1), 2, start=[1, 2, 1], calls=L("CountOf {h}, Int32:1")),
    Case("count-true-is-one", lambda a, e: a.count(True), 2, start=[1, 2, 1]),
    # ---- index ----
    Case("index", lambda a, e: a.index(3), 3, calls=L("IndexBy {h}, 0, 0, 0, 0, Int32:3")),
    Case("index-absent", lambda a, e: a.index(9), error=(ValueError, "value is not in list"),
         calls=L("IndexBy {h}, 0, 0, 0, 0, Int32:9")),
    Case("index-from", lambda a, e: a.index(1, 2), error=(ValueError, "value is not in list"),
         calls=L("IndexBy {h}, 1, 2, 0, 0, Int32:1")),
    Case("index-negative-window", lambda a, e: a.index(3, -3, -1), 3, calls=L("IndexBy {h}, 1, -3, 1, -1, Int32:3")),
    Case("index-start-overflow", lambda a, e: a.index(0, 2**31), error=(OverflowError, INT32_OVERFLOW % 2**31),
         calls=[]),
    Case("index-stop-overflow", lambda a, e: a.index(0, 0, -2**31 - 1),
         error=(OverflowError, INT32_OVERFLOW % (-2**31 - 1))),
    # ---- concatenation, repetition and copies: new plain lists ----
    Case("concat-list", lambda a, e: a + [9], START + [9], calls=L("SqLength {h}", *_items(0, 5))),
    Case("concat-tuple", lambda a, e: a + (9,), START + [9]),
    Case("concat-range", lambda a, e: a + range(2), START + [0, 1]),
    Case("concat-iterator", lambda a, e: a + iter([9]), START + [9]),
    Case("concat-int", lambda a, e: a + 5, error=(ValueError, "argument must be iterable or sequence"),
         calls=L("SqLength {h}")),
    Case("concat-self", lambda a, e: a + a, START + START),
    Case("repeat", lambda a, e: a * 2, START + START, calls=L("SqLength {h}", *_items(0, 5))),
    Case("repeat-left", lambda a, e: 2 * a, START + START),
    Case("repeat-zero", lambda a, e: a * 0, [], calls=L("SqLength {h}")),
    Case("repeat-negative", lambda a, e: a * -1, [], calls=L("SqLength {h}")),
    Case("repeat-overflow", lambda a, e: a * 2**62, error=(OverflowError, "repeated list is too long"),
         calls=L("SqLength {h}")),
    Case("copy", lambda a, e: a.copy(), START, calls=L("SqLength {h}", *_items(0, 5))),
    Case("copy-empty", lambda a, e: a.copy(), [], start=[], calls=L("SqLength {h}")),
    # ---- in-place operations change the managed list and answer the wrapper ----
    Case("iadd", iadd([9]), SELF, after=START + [9], calls=L("Add {h}, Int32:9")),
    Case("imul", imul(2), SELF, after=START + START, calls=L("SqInplaceRepeat {h}, 2")),
    Case("imul-zero", imul(0), SELF, after=[], calls=L("SqInplaceRepeat {h}, 0")),
    Case("imul-negative", imul(-3), SELF, after=[], calls=L("SqInplaceRepeat {h}, -3")),
    Case("imul-overflow", imul(2**31),
         error=(OverflowError, "the value of 'count' (2147483648) is out of the INT32 range"), calls=[]),
    # ---- extend: a wrapper source goes whole to the managed side first ----
    Case("extend-wrapper", lambda a, e: a.extend(e.other([7, 8])), after=START + [7, 8],
         calls=L("SqInplaceConcat {h}, {o}")),
    Case("extend-wrapper-item-by-item", lambda a, e: a.extend(e.other([7, 8])), after=START + [7, 8],
         inject=("SqInplaceConcat", 0),
         calls=L("SqInplaceConcat {h}, {o}", "SqLength {o}", "SqGetItem {o}, 0, out", "Add {h}, Int32:7",
                 "SqGetItem {o}, 1, out", "Add {h}, Int32:8")),
    Case("extend-self", lambda a, e: a.extend(a), after=START + START, calls=L("SqInplaceConcat {h}, {h}")),
    Case("extend-self-item-by-item", lambda a, e: a.extend(a), after=START + START, inject=("SqInplaceConcat", 0)),
    Case("extend-tuple", lambda a, e: a.extend((7, "x")), after=START + [7, "x"],
         calls=L("Add {h}, Int32:7", "Add {h}, String:x")),
    Case("extend-iterator", lambda a, e: a.extend(iter([7])), after=START + [7], calls=L("Add {h}, Int32:7")),
    Case("extend-int", lambda a, e: a.extend(5), error=(ValueError, "argument must be iterable or sequence"), calls=[]),
    Case("extend-stops-at-failure", lambda a, e: a.extend(["x", {1}, "y"]), error=(TypeError, "unknown variant type"),
         after=START + ["x"]),
    # ---- append, insert, remove, clear ----
    Case("append", lambda a, e: a.append("x"), after=START + ["x"], calls=L("Add {h}, String:x")),
    Case("insert-front", lambda a, e: a.insert(0, 9), after=[9] + START, calls=L("Insert {h}, 0, Int32:9")),
    Case("insert-negative", lambda a, e: a.insert(-1, 9), after=[0, 1, 2, 3, 9, 4], calls=L("Insert {h}, -1, Int32:9")),
    Case("insert-past-end", lambda a, e: a.insert(100, 9), after=START + [9], calls=L("Insert {h}, 100, Int32:9")),
    Case("insert-overflow", lambda a, e: a.insert(2**31, 9), error=(OverflowError, INT32_OVERFLOW % 2**31), calls=[]),
    Case("remove", lambda a, e: a.remove(2), after=[0, 1, 3, 4], calls=L("Remove {h}, Int32:2")),
    Case("remove-absent", lambda a, e: a.remove(9), error=(ValueError, "list.remove(x): x not in list"),
         calls=L("Remove {h}, Int32:9")),
    Case("clear", lambda a, e: a.clear(), after=[], calls=L("Clear {h}")),
    # ---- pop ----
    Case("pop", lambda a, e: a.pop(), 4, after=[0, 1, 2, 3], calls=L("Pop {h}, 0, 0, out")),
    Case("pop-none", lambda a, e: a.pop(None), 4, after=[0, 1, 2, 3], calls=L("Pop {h}, 0, 0, out")),
    Case("pop-first", lambda a, e: a.pop(0), 0, after=[1, 2, 3, 4], calls=L("Pop {h}, 1, 0, out")),
    Case("pop-negative", lambda a, e: a.pop(-2), 3, after=[0, 1, 2, 4], calls=L("Pop {h}, 1, -2, out")),
    Case("pop-out-of-range", lambda a, e: a.pop(9), error=(IndexError, "pop index out of range"),
         calls=L("Pop {h}, 1, 9, out")),
    Case("pop-empty", lambda a, e: a.pop(), start=[], error=(IndexError, "pop from empty list"),
         calls=L("Pop {h}, 0, 0, out")),
    Case("pop-two-arguments", lambda a, e: a.pop(1, 2), error=(TypeError, "pop() takes at most 1 argument (2 given)"),
         calls=[]),
    Case("pop-str", lambda a, e: a.pop("x"), error=(TypeError, "argument should be integer or None, not 'str'"),
         calls=[]),
    Case("pop-overflow", lambda a, e: a.pop(2**31), error=(OverflowError, INT32_OVERFLOW % 2**31), calls=[]),
    # ---- sort and reverse ----
    Case("sort", lambda a, e: a.sort(), start=[3, 1, 2], after=[1, 2, 3], calls=L("Sort {h}, 0")),
    Case("sort-reverse", lambda a, e: a.sort(key=None, reverse=True), after=[4, 3, 2, 1, 0], calls=L("Sort {h}, 1")),
    Case("sort-key-refused", lambda a, e: a.sort(key=len), error=(ValueError, "custom sorting key is not supported"),
         calls=[]),
    Case("reverse", lambda a, e: a.reverse(), after=[4, 3, 2, 1, 0], calls=L("Reverse {h}")),
]


class Env:
    """What a row may ask for besides the wrapper under test."""

    def __init__(self, make):
        self._make = make
        self.oid = None

    def other(self, values):
        wrapper, self.oid = self._make(values)
        return wrapper


def check_case(case, make, contents, probe, types, member_type, rename=None):
    """Runs one row. make(values) -> (wrapper, handle id); contents(handle id) -> the managed values;
    `types`: the managed types whose journal entries count; member_type: the managed type that answers
    the row's injection; rename: {member in the table: member as the binding spells it}."""
    rename = rename or {}
    probe.clear_injections()
    a, hid = make(case.start)
    env = Env(make)
    if case.inject is not None:
        member, status = case.inject
        probe.inject_status(member_type, rename.get(member, member), status)
    probe.clear_journal()
    try:
        if case.error is not None:
            exc_type, message = case.error
            with pytest.raises(exc_type) as info:
                case.op(a, env)
            assert type(info.value) is exc_type
            assert str(info.value) == message
        else:
            result = case.op(a, env)
            if case.result is SELF:
                assert result is a
            else:
                assert result == case.result
                if isinstance(case.result, list):
                    assert type(result) is list
        journal = [(m, args) for (t, m, args) in probe.journal() if t in types]
    finally:
        probe.clear_injections()
    assert contents(hid) == (case.after if case.after is not None else case.start)
    if case.calls is not None:
        expected = [(rename.get(m, m), args.format(h=f"#{hid}", o=f"#{env.oid}")) for m, args in case.calls]
        assert journal == expected
