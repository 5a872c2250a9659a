"""Generic array types of _kovrin._generic: managed arrays of one element type as fixed-size sequences,
and the read-back callbacks through which the managed side reads Python lists and sequences."""

import sys

import pytest

from conftest import raises, run_child, wrapper

INT32, INT64, DOUBLE, STRING, POINT, FLOATS, FLOAT_ARRAYS = (
    "A4A29720", "E7C32114", "1BA766B5", "CBE911FC", "25E8868A", "FCB07591", "F25B175D")
ARRAY_TYPE = "Brimle.Kovrin.Generic.SiApiArray_"


@pytest.fixture
def array(generic_array):
    return generic_array


def calls(probe, tag=INT32):
    return [(m, a) for t, m, a in probe.journal() if t == ARRAY_TYPE + tag]


def test_types_of_the_module(generic, psd):
    names = [n for n in vars(generic) if n.startswith("_ArrayWrapper_")]
    assert "_ArrayWrapper_" + INT32 in names and "_ArrayWrapper_" + FLOAT_ARRAYS in names
    # input-only element types have no Python array type
    assert not {"_ArrayWrapper_9DECBCBA", "_ArrayWrapper_50C6B2CE", "_ArrayWrapper_F372CE9B"} & set(names)
    t = getattr(generic, "_ArrayWrapper_" + INT32)
    assert t.__base__ is psd._kovrin._interop._ArrayWrapper
    assert t.__dict__["_additional_interfaces"] == {generic._IterableWrapper_A4A29720, psd._kovrin._interop._IListWrapper,
                                                   psd._kovrin._interop._IColWrapper, psd._kovrin._interop._IterableWrapper}
    assert [m for m in ("_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable",
                        "get_type", "index", "count", "sort", "reverse", "copy", "contains") if m in t.__dict__] == \
        list(k for k in t.__dict__ if k in {"_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
                                            "_is_assignable", "get_type", "index", "count", "sort", "reverse",
                                            "copy", "contains"})
    raises(TypeError, "type has no available constructor", t)
    with pytest.raises(TypeError):
        type("Sub", (t,), {})


@pytest.mark.parametrize("index, error", [
    (-(2**31) - 5, IndexError),      # -2**31 after adding the length: reaches the managed side
    (-(2**31) - 6, OverflowError),   # one lower no longer fits int32
    (2**31, OverflowError),
    (2**31 - 1, IndexError),
    (2**70, IndexError),             # the interpreter's own conversion
])
def test_index_range(probe, array, index, error):
    a = array([1, 2, 3, 4, 5])
    probe.clear_journal()
    with pytest.raises(error):
        a[index]
    members = [m for m, _ in calls(probe)]
    assert members[0] == "SqLength" and set(members) <= {"SqLength", "SqGetItem"}
    assert a[-1] == 5 and a[True] == 2


@pytest.mark.parametrize("delete", [lambda a: a.__delitem__(0), lambda a: a.__delitem__(2**40),
                                    lambda a: a.__delitem__(slice(1, 2))])
def test_deletion_is_refused_before_anything_else(probe, array, delete):
    a = array([1, 2, 3])
    probe.clear_journal()
    raises(ValueError, "elements removing not supported", delete, a)
    assert [m for m, _ in calls(probe) if m != "SqLength"] == []
    raises(TypeError, "list indices must be integers or slices, not str", a.__delitem__, "x")


@pytest.mark.parametrize("tag, value, error, message", [
    (INT32, True, TypeError, "integer argument expected, got 'bool'"),
    (INT32, 1.0, TypeError, "integer argument expected, got 'float'"),
    (INT32, 2**31, OverflowError, None),
    (DOUBLE, "x", TypeError, "numeric argument expected, got 'str'"),
    (STRING, b"x", TypeError, "can't build String from 'bytes'"),
    (POINT, None, TypeError, "can't build Point value from 'NoneType'"),
    (POINT, (1, 2), TypeError, "can't build Point value from 'tuple'"),
])
def test_refused_elements(psd, array, tag, value, error, message):
    start = {INT32: [1], DOUBLE: [1.0], STRING: ["a"], POINT: [psd.Point(1, 2)]}[tag]
    a = array(start, tag)
    for op in (lambda: a.__setitem__(0, value), lambda: value in a, lambda: a.count(value), lambda: a.index(value)):
        raises(error, message, op)
    assert a[0] == start[0]


@pytest.mark.parametrize("tag, start, value, stored", [
    (INT64, [0], 2**31, 2**31),
    (DOUBLE, [0.5], 3, 3.0),
    (STRING, ["a"], None, None),
    (STRING, ["a"], "\u20ac\U0001F600", "\u20ac\U0001F600"),
    (FLOATS, [1.0], 0.25, 0.25),
    ("CF33F510", [0], -128, -128),       # int8
    ("110A8374", [0], 2**32 - 1, 2**32 - 1),  # uint32
])
def test_stored_elements_read_back_in_the_element_type(array, tag, start, value, stored):
    a = array(start, tag)
    a[0] = value
    assert a[0] == stored and type(a[0]) is type(stored) and a.copy() == [stored]


def test_value_type_elements_are_new_wrappers(psd, array):
    p, q = psd.Point(1, 2), psd.Point(3, 4)
    a = array([p, q], POINT)
    first, again = a[0], a[0]
    assert type(first) is psd.Point and first == p and first is not again
    a[1] = p
    assert a[1] == p
    doubled = a * 2
    assert doubled[0] is doubled[2] and doubled[1] is doubled[3]


def test_arrays_as_elements(array, generic):
    inner = array([1.0, 2.0], FLOATS)
    a = array([inner, None], FLOAT_ARRAYS)
    assert type(a[0]) is getattr(generic, "_ArrayWrapper_" + FLOATS) and list(a[0]) == [1.0, 2.0] and a[1] is None
    a[1] = inner
    assert list(a[1]) == [1.0, 2.0]
    raises(TypeError, "can't build Array value from 'int'", a.__setitem__, 0, 5)


def test_membership_asks_the_managed_side(probe, array):
    a = array([1, 2, 3])
    assert 2 in a and 7 not in a and a.contains(3) is True and a.contains(9) is False
    raises(TypeError, "integer argument expected, got 'str'", lambda: "x" in a)
    s = array(["a", None], STRING)
    assert None in s


def test_slices_read_as_new_lists(array):
    a = array([1, 2, 3, 4, 5])
    assert a[:] == [1, 2, 3, 4, 5] and a[::-1] == [5, 4, 3, 2, 1] and a[3:1] == [] and a[::2] == [1, 3, 5]
    assert type(a[1:3]) is list
    raises(ValueError, "slice step cannot be zero", a.__getitem__, slice(None, None, 0))
    raises(TypeError, "slice indices must be integers or None or have an __index__ method",
           a.__getitem__, slice("a", None))
    raises(TypeError, "list indices must be integers or slices, not float", a.__getitem__, 1.0)


@pytest.mark.parametrize("key, value, after, message", [
    (slice(1, 3), [20, 30], [1, 20, 30, 4, 5], None),
    (slice(1, 3), [20], None, "attempt to assign sequence of size 1 to extended slice of size 2"),
    (slice(2, 2), [], [1, 2, 3, 4, 5], None),
    (slice(2, 2), [9], None, "attempt to assign sequence of size 1 to extended slice of size 0"),
    (slice(None, None, 2), (7, 8, 9), [7, 2, 8, 4, 9], None),
    (slice(None, 2), range(10, 12), [10, 11, 3, 4, 5], None),
])
def test_slice_assignment_needs_the_exact_size(array, key, value, after, message):
    a = array([1, 2, 3, 4, 5])
    if message:
        raises(ValueError, message, a.__setitem__, key, value)
        assert list(a) == [1, 2, 3, 4, 5]
    else:
        a[key] = value
        assert list(a) == after


def test_elements_written_before_a_failure_stay_written(array):
    a = array([1, 2, 3, 4])
    raises(TypeError, "integer argument expected, got 'str'", a.__setitem__, slice(0, 3), [7, "x", 9])
    assert list(a) == [7, 2, 3, 4]


@pytest.mark.parametrize("source", [{1, 2}, {1: 2, 3: 4}, (x for x in (1, 2)), 5])
def test_sources_without_a_length_are_refused(array, source):
    a = array([1, 2])
    raises(TypeError, "must assign iterable to extended slice", a.__setitem__, slice(None), source)


def test_a_str_source_is_split_into_characters(array):
    s = array(["a", "b", "c"], STRING)
    s[:] = "xyz"
    assert list(s) == ["x", "y", "z"]


@pytest.mark.parametrize("decline", [False, True])
def test_a_reversed_self_assignment_does_not_corrupt(probe, array, decline):
    a = array([1, 2, 3, 4, 5])
    if decline:
        probe.inject_status(ARRAY_TYPE + INT32, "MpSetItems", 0)
    try:
        probe.clear_journal()
        a[::-1] = a
    finally:
        probe.clear_injections()
    assert list(a) == [5, 4, 3, 2, 1]
    members = [m for m, _ in calls(probe)]
    assert members.count("MpSetItems") == 1
    assert ("SqSetItemNoChek" in members) == decline


def test_the_bulk_path_takes_only_arrays_of_the_same_element_type(probe, array):
    a, d = array([1, 2]), array([1.5, 2.5], DOUBLE)
    raises(TypeError, "integer argument expected, got 'float'", a.__setitem__, slice(None), d)
    assert list(a) == [1, 2]


def test_sorting_and_reversing(probe, array):
    a = array([3, 1, 2])
    raises(ValueError, "custom sorting key is not supported", lambda: a.sort(key=len))
    assert list(a) == [3, 1, 2]
    for call, expected in ((lambda: a.sort(), [1, 2, 3]), (lambda: a.sort(None, True), [3, 2, 1]),
                           (lambda: a.sort(key=None), [1, 2, 3]), (lambda: a.sort(reverse=1), [3, 2, 1]),
                           (lambda: a.reverse(), [1, 2, 3])):
        assert call() is None and list(a) == expected


@pytest.mark.parametrize("args, found, passed", [
    ((2,), 1, "0, 0, 0, 0, 2"),
    ((2, 1), 1, "1, 1, 0, 0, 2"),
    ((3, -1), 2, "1, -1, 0, 0, 3"),
    ((2, 0, 5), 1, "1, 0, 1, 5, 2"),
])
def test_index_passes_its_bounds_unchanged(probe, array, args, found, passed):
    a = array([1, 2, 3])
    probe.clear_journal()
    assert a.index(*args) == found
    assert calls(probe) == [("IndexBy", passed)]


def test_index_errors(array):
    a = array([1, 2, 3])
    raises(ValueError, "value is not in list", a.index, 9)
    raises(OverflowError, f"the index ({2**31}) is out of the INT32 range", a.index, 1, 0, 2**31)
    raises(OverflowError, f"the index ({-2**31 - 1}) is out of the INT32 range", a.index, 1, -2**31 - 1, 2**31)
    for bad in (lambda: a.index(), lambda: a.index(1, start=1), lambda: a.index(1, 1.5)):
        with pytest.raises(TypeError):
            bad()
    assert a.count(2) == 1 and a.count(9) == 0


def test_concatenation_and_repetition_make_lists(probe, array):
    a = array([1, 2])
    assert a + [3] == [1, 2, 3] and a + () == [1, 2] and a + "xy" == [1, 2, "x", "y"]
    assert a + {7: 8} == [1, 2, 7] and a + (x for x in (5,)) == [1, 2, 5] and a + a == [1, 2, 1, 2]
    raises(ValueError, "argument must be iterable or sequence", lambda: a + 5)
    assert a * 2 == [1, 2, 1, 2] and 3 * a == [1, 2] * 3 and a * -3 == []
    probe.clear_journal()
    assert a * 0 == []
    assert [m for m, _ in calls(probe)].count("SqGetItemNoCheck") == 2   # still reads every element
    with pytest.raises((OverflowError, MemoryError)):
        a * (sys.maxsize // 2 + 1)
    b = a
    b += [9]
    assert b == [1, 2, 9] and list(a) == [1, 2]
    assert array([]) * 1000000 == []


def test_length_property_and_equality(array):
    a = array([1, 2, 3])
    assert a.length == len(a) == 3
    with pytest.raises(AttributeError):
        a.length = 4
    assert a == a and a != [1, 2, 3]
    with pytest.raises(TypeError):
        a < a


def test_iteration_goes_through_the_enumerable(generic, array):
    it = iter(array([4, 5]))
    assert type(it) is generic._IterWrapper_A4A29720 and list(it) == [4, 5]
    assert list(array([0.5], DOUBLE)) == [0.5]


def test_casting_services(probe, psd, array, generic):
    t = getattr(generic, "_ArrayWrapper_" + INT32)
    a = array([1])
    probe.clear_journal()
    assert t._cast_as(None).status == 0 and calls(probe) == []
    assert t._is_assignable(psd.Point(1, 2)) is False and t._is_assignable(5) is False
    assert t._is_assignable(a) is True and getattr(generic, "_ArrayWrapper_" + DOUBLE)._is_assignable(a) is False
    assert a._cast_from(5).status == 0
    cast = t._cast_as(a)
    assert cast.status != 0 and type(cast.value) is t and cast.value is not a and list(cast.value) == [1]


# ---- validity -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("hidden, names, chained, others_fine", [
    (ARRAY_TYPE + INT32 + "::Sort", "Sort", False, True),
    ("Brimle.Kovrin.Generic.SiApiEnumerable_" + INT32 + "::btp_CastAs", "btp_CastAs", True, True),
    ("Brimle.Kovrin.Interop.SiApiArray::SqLength", "SqLength", True, False),
])
def test_a_missing_member_makes_the_type_unusable(hidden, names, chained, others_fine):
    r = run_child("""
        assert try_import() is None
        import brimle.psd as p
        out = []
        for use in (lambda: p._kovrin._generic._ArrayWrapper_A4A29720._type_of(),
                    lambda: p._kovrin._generic._ArrayWrapper_A4A29720()):
            try:
                use()
            except TypeError as e:
                out.append([str(e), str(e.__cause__) if e.__cause__ else None])
        try:  # an array of another element type depends on the untyped array binding alone
            p._kovrin._generic._ArrayWrapper_1BA766B5._type_of()
            out.append(True)
        except TypeError:
            out.append(False)
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": hidden})
    first, second, others = r.value
    assert first == second and others == others_fine
    text, cause = first
    if chained:
        assert text == "one or more refereced type is not initialized" and f"Method '{names}' not found" in cause
    else:
        assert f"Method '{names}' not found" in text and cause is None


# ---- read-back callbacks --------------------------------------------------------------------------------

def instantiation_lines():
    """The lines of the generic instantiation table."""
    import os
    with open(os.path.join(os.path.dirname(__file__), "..", "generic", "instantiations.txt"), encoding="utf-8") as f:
        return f.read().splitlines()


def readback_positions():
    """(tag, position) of the instantiation table's readback line."""
    lines = instantiation_lines()
    for line in lines:
        if line.startswith("readback "):
            return {tag: k for k, tag in enumerate(line.split()[1:])}
    raise AssertionError("no readback line")


@pytest.mark.parametrize("tag, items, expected", [
    (INT32, [1, -2], "Int64:1|Int64:-2"),
    (INT64, [2**40], f"Int64:{2**40}"),
    (DOUBLE, [1, 0.5], "Double:1|Double:0.5"),
    (FLOATS, [0.25], "Double:0.25"),
    ("CF33F510", [-128], "Int64:-128"),
    ("57AC8DC4", [65535], "Int64:65535"),
    (STRING, ["a", None], "String:a|Null"),
    ("F372CE9B", [None, 1, "x"], "Null|Int32:1|String:x"),
])
@pytest.mark.parametrize("as_list", [True, False])
def test_read_back_by_position(probe, tag, items, expected, as_list):
    position = readback_positions()[tag]
    source = list(items) if as_list else tuple(items)
    assert probe.marshal("ReadBack", source, "list" if as_list else "seq", position) == expected


def test_read_back_of_value_and_array_elements(psd, probe, array):
    pos = readback_positions()
    p = psd.Point(1, 2)
    assert probe.marshal("ReadBack", [p], "list", pos[POINT]).startswith("Object:")
    raises(TypeError, "can't build Point value from 'NoneType'", probe.marshal, "ReadBack", [None], "list", pos[POINT])
    nested = probe.marshal("ReadBack", [[1.0], (2.0, 3.0), None], "list", pos[FLOAT_ARRAYS])
    assert nested.split("|") == ["Object:Brimle.Kovrin.Generic.Array_" + FLOATS] * 2 + ["Null"]


@pytest.mark.parametrize("items, message", [
    ([1, True], "integer argument expected, got 'bool'"),
    ([1, "x"], "integer argument expected, got 'str'"),
    ([2**31], "value '2147483648' is out of the INT32 range"),
])
def test_read_back_failures_surface_as_the_converters_errors(probe, items, message):
    raises((TypeError, OverflowError), message, probe.marshal, "ReadBack", items, "list", readback_positions()[INT32])


def test_sequence_items_are_released(probe):
    items = ("a" * 50, "b" * 50)
    before = [sys.getrefcount(x) for x in items]
    probe.marshal("ReadBack", items, "seq", readback_positions()[STRING])
    assert [sys.getrefcount(x) for x in items] == before


def unwrapped_element_tag(psd):
    """A read-back tag whose element class is not wrapped yet (its Python path does not resolve)."""
    lines = instantiation_lines()
    for line in lines:
        words = line.split()
        if len(words) >= 3 and "@" in words[1] and words[0] in readback_positions():
            obj = psd
            for part in words[1].split("@")[0].split("."):
                obj = getattr(obj, part, None)
            if obj is None:
                return words[0]
    return None


def test_the_callback_table_follows_the_instantiation_table(probe, psd):
    pos = readback_positions()
    assert len(pos) == 50
    # element types not wrapped yet have no callback at their position
    tag = unwrapped_element_tag(psd)
    if tag is not None:
        raises(RuntimeError, None, probe.marshal, "ReadBack", [], "list", pos[tag])


# ---- elements of the drawing sibling -------------------------------------------------------------------

def test_drawing_sibling_records_cross_as_records(array, generic):
    import brimle.sendarlow as sl
    a = array([b"\0" * 16, b"\0" * 16], "2A1D6ECF")
    p = sl.PointF()
    p.x, p.y = 1.5, -2.0
    a[1] = p
    got = a[1]
    assert type(got) is sl.PointF and (got.x, got.y) == (1.5, -2.0) and got is not p
    assert (a[0].x, a[0].y) == (0.0, 0.0) and p in a and a.index(p) == 1
    assert [q.x for q in iter(a)] == [0.0, 1.5]
    raises(TypeError, "can't build PointF value from 'int'", a.__setitem__, 0, 5)
    colours = array([b"\0" * 16], "ADFCB9C9")
    c = sl.Color()
    c.argb = 0xFF102030
    colours[0] = c
    assert colours[0].argb == 0xFF102030


# ---- the conversion where a managed array is expected ----------------------------------------------------

HELPER = wrapper("CmykColorHelper")


class Items(list):
    def __getitem__(self, i):
        return super().__getitem__(i)


@pytest.mark.parametrize("source, passed", [
    ([1, 2], "python object"),
    (Items([1, 2]), "python object"),     # a list subclass is read as a list
    ((1, 2), "sequence"),
    (range(1, 3), "sequence"),
    (None, "null"),
])
def test_lists_and_sequences_cross_as_themselves(psd, probe, source, passed):
    probe.clear_journal()
    try:
        psd.CmykColorHelper.to_argb32(source)
    except RuntimeError:
        pass  # a null array is the managed side's to refuse
    assert [(m, a) for t, m, a in probe.journal() if t == HELPER] == [("call_000_ToArgb32", passed)]


@pytest.mark.parametrize("source, name", [({1: 2}, "dict"), ({1}, "set"), ((x for x in ()), "generator"),
                                          (5, "int"), (iter([1]), "list_iterator")])
def test_sources_without_item_access_and_length_are_refused(psd, probe, source, name):
    probe.clear_journal()
    raises(TypeError, f"can't build Array value from '{name}'", psd.CmykColorHelper.to_argb32, source)
    assert [m for t, m, a in probe.journal() if t == HELPER] == []


@pytest.mark.parametrize("value", ["ab", "", b"\x01\x02", b""], ids=repr)
def test_a_bare_str_or_bytes_is_no_array(probe, psd, value):
    probe.clear_journal()
    raises(TypeError, f"can't build Array value from '{type(value).__name__}'", psd.CmykColorHelper.to_argb32, value)
    assert [m for t, m, a in probe.journal() if t == HELPER] == []


def test_other_sequences_of_items_are_arrays(psd):
    to_argb32 = psd.CmykColorHelper.to_argb32
    assert list(to_argb32((1, 2))) == list(to_argb32([1, 2])) == list(to_argb32(bytearray(b"\x01\x02")))
    assert list(to_argb32(range(0))) == []


def test_arrays_pass_as_handles_and_foreign_arrays_are_asked(probe, array, psd):
    ints = array([0x01020304])
    assert list(psd.CmykColorHelper.to_argb32(ints)) == list(psd.CmykColorHelper.to_argb32([0x01020304]))
    probe.clear_journal()
    raises(TypeError, "can't build Array value from 'brimle.psd._kovrin._generic._ArrayWrapper_1BA766B5'",
           psd.CmykColorHelper.to_argb32, array([1.0], DOUBLE))
    assert "btp_IsAssignable" in [m for m, _ in calls(probe)]


def test_a_list_is_accepted_while_the_array_binding_is_invalid():
    r = run_child("""
        assert try_import() is None
        import brimle.psd as p
        import brimle_standin_probe as probe
        out = []
        try:
            p.CmykColorHelper.to_argb32([0])     # the list crosses; the int32 array result cannot be made
        except TypeError as e:
            out.append(str(e))
        out.append([m for t, m, a in probe.journal() if t.endswith("C6E05467")])
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": ARRAY_TYPE + INT32 + "::Sort"})
    refusal, called = r.value
    assert "Method 'Sort' not found" in refusal and called == ["call_000_ToArgb32"]


# ---- interface and class elements --------------------------------------------------------------------------

def test_interface_elements_come_back_as_their_registered_type(psd, generic):
    descriptors = psd.ImageExportersRegistry.registered_exporter_descriptors
    assert type(descriptors) is generic._ArrayWrapper_2F54E981
    first = descriptors[0]
    assert type(first) is psd.IImageExporterDescriptor and first is not descriptors[0]
    descriptors[0] = None      # an interface element may be null
    assert descriptors[0] is None and None in descriptors
    raises(TypeError, "can't build IImageExporterDescriptor value from 'int'", descriptors.__setitem__, 0, 5)
    assert [type(d) for d in iter(psd.ImageExportersRegistry.registered_exporter_descriptors)] == [
        psd.IImageExporterDescriptor]


def test_class_elements_of_an_input_only_array_are_read_back(psd, probe):
    position = readback_positions()["9DECBCBA"]
    got = probe.marshal("ReadBack", [psd.IntRange(0, 2), None], "list", position).split("|")
    assert got == ["Object:Brimle.PSD.IntRange", "Null"]
    raises(TypeError, "can't build IntRange value from 'int'", probe.marshal, "ReadBack", [5], "list", position)


def test_the_module_adds_its_types_in_the_tables_order(generic):
    """Array types in table order with the typed enumerables and the list behind the rows the table puts
    them after, then the iterator types: the first four, then the rest in table order."""
    lines = instantiation_lines()
    rows = [line.split() for line in lines
            if line.strip() and not line.startswith(("#", "readback"))]
    after = {"1BF21FED": "_IterableWrapper_24892AA5", "47FE0CC9": "_IterableWrapper_A4A29720",
             "C1D35DED": "_IterableWrapper_BBEAD545", "92F00F0B": "_ListWrapper_BBEAD545"}
    expected = []
    for tag, *_ in rows:
        expected += ["_ArrayWrapper_" + tag] + ([after[tag]] if tag in after else [])
    first = ["25FFBED7", "24892AA5", "A4A29720", "BBEAD545"]
    expected += ["_IterWrapper_" + t for t in first + [r[0] for r in rows if r[0] not in first]]
    present = [n for n in vars(generic) if n.startswith(("_ArrayWrapper_", "_IterWrapper_", "_IterableWrapper_",
                                                          "_ListWrapper_"))]
    assert present == [n for n in expected if n in present]
    assert len(present) >= 40 and "_IterableWrapper_A4A29720" in present
