"""Generic arrays of number elements as the stand-in keeps them (compactly, one typed vector per array):
every list operation answers as over a Python list of the same numbers, for each number element type and
at its range ends; a value the compact form cannot hold loses nothing; enumerators read the array as it is
now; a list read back into a managed int32 array and the array a member answers carry every element."""

import pytest

TESTING = "Brimle.Kovrin.Testing.Arrays"
INT32, INT64, DOUBLE, FLOAT, INT8, INT16, UINT16, UINT32 = (
    "A4A29720", "E7C32114", "1BA766B5", "FCB07591", "CF33F510", "A2718E40", "57AC8DC4", "110A8374")

# (tag, elements with repeats and the range ends, a further element for a store); the stand-in reads small
# ints of a list as Int32 values and others as Int64 ones, so some stores keep the tag and some do not.
ELEMENTS = [
    (INT32, [2**31 - 1, -2**31, 0, -1, 7, 7], 5),
    (INT64, [2**63 - 1, -2**63, 2**40, -2**35, 2**40], 2**50),
    (DOUBLE, [1.5, -0.0, 0.0, -1e300, 2.5, 1.5], float("inf")),
    (FLOAT, [0.5, -2.25, 0.0, -0.0, 3.0, 0.5], 0.75),
    (INT8, [-128, 127, 0, -1, -1], 3),
    (INT16, [-32768, 32767, 5, 5], -7),
    (UINT16, [0, 65535, 9, 9], 1),
    (UINT32, [2**32 - 1, 2**31, 3_000_000_000, 2**31], 2**31 + 5),
]


def shown(values):
    """The elements as their reprs: -0.0 and 0.0 apart, ints and floats apart."""
    return [repr(v) for v in values]


def operations(extra):
    """(name, op(seq) -> answer, in place): each run on the managed array and on a Python list."""
    return [
        ("read", lambda s: list(s), False),
        ("by index", lambda s: [s[i] for i in range(len(s))] + [s[-1], s[-len(s)]], False),
        ("count", lambda s: [s.count(s[0]), s.count(s[-1]), s.count(extra)], False),
        ("index", lambda s: [s.index(s[-1]), s.index(s[1], 1)], False),
        ("contains", lambda s: [s[2] in s, extra in s], False),
        ("slice", lambda s: s[1::2], False),
        ("sort", lambda s: s.sort(), True),
        ("sort descending", lambda s: s.sort(reverse=True), True),
        ("reverse", lambda s: s.reverse(), True),
        ("self assignment reversed", lambda s: s.__setitem__(slice(None, None, -1), s), True),
        ("store", lambda s: s.__setitem__(1, extra), True),
        ("store then sort", lambda s: s.__setitem__(0, extra) or s.sort(), True),
    ]


@pytest.mark.parametrize("tag, values, extra", ELEMENTS, ids=[tag for tag, _, _ in ELEMENTS])
def test_number_arrays_answer_as_lists(generic_array, tag, values, extra):
    for name, op, in_place in operations(extra):
        a, model = generic_array(values, tag), list(values)
        if name == "self assignment reversed":
            model = model[::-1]
            op(a)
        else:
            got, expected = op(a), op(model)
            assert (got is None) == in_place, name
            if not in_place:
                assert shown(got) == shown(expected), name
        assert shown(a) == shown(model), name
        assert shown(a[i] for i in range(len(a))) == shown(model), name


def describe(probe, hid):
    return probe.call(TESTING, "Describe", None, None, hid)


def test_a_value_the_compact_form_cannot_hold_loses_nothing(probe, generic):
    # The marshalled elements are Int32 values; a store brings an Int64 one, and the array keeps both.
    hid = probe.marshal("GenericArray", [1, 2, 3], INT32)
    holder, err = probe.entry("olist.write_ilist", hid)
    assert err is None
    a = generic._ArrayWrapper_A4A29720._cast_to(holder).value
    assert describe(probe, hid) == "Int32:1|Int32:2|Int32:3"
    a[0] = 9
    assert describe(probe, hid) == "Int64:9|Int32:2|Int32:3" and list(a) == [9, 2, 3]
    a.sort(reverse=True)
    assert describe(probe, hid) == "Int64:9|Int32:3|Int32:2"
    d = probe.marshal("GenericArray", [0.5, -0.0], DOUBLE)
    try:
        assert describe(probe, d) == "Double:0.5|Double:-0"
    finally:
        probe.free_handle(d)


def test_an_enumerator_reads_the_array_as_it_is_now(generic_array):
    a = generic_array([1, 2, 3, 4])
    it = iter(a)
    assert next(it) == 1
    a[1] = 20           # a store of another tag: the array changes its storage under the enumerator
    a[2] = 30
    assert next(it) == 20 and list(it) == [30, 4]
    b = generic_array([0.5, 1.5], DOUBLE)
    it = iter(b)
    b.reverse()
    assert list(it) == [1.5, 0.5]


def test_lists_cross_into_int32_arrays_and_back_whole(psd):
    h = psd.CmykColorHelper
    argbs = [-1, 0, 0x00336699, -16777216, 2**31 - 1, -2**31] * 1000
    cmyks = h.to_cmyk(argbs)
    assert len(cmyks) == len(argbs)
    assert list(cmyks[:6]) == [h.to_cmyk(x) for x in argbs[:6]] and list(cmyks) == list(cmyks[:6]) * 1000
    back = h.to_argb32(cmyks)      # a managed array of the same element type passes as itself
    assert list(back[:6]) == [h.to_argb(c).to_argb() for c in cmyks[:6]]
    assert list(h.to_argb32(list(cmyks))) == list(back)
