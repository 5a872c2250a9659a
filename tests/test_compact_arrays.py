"""Pixel arrays kept compact: an int32 ARGB array and a colour array (kept as ARGB codes) answer every
read, store, slice, search, order, repetition and save exactly as an array of values does, known, empty
and named colours stored into them included; and none of those operations, nor those on an array of
points, costs more than twice the array's compact size (four bytes a pixel, eight a point; measured in a
child, from a settled heap)."""

import pytest

from conftest import JOURNAL_VARIABLE, SANITIZED, run_child

ARGB = [-16777216, 0x00336699, -1, 0, 2**31 - 1, 0x00336699, -2**31, 0x7F102030]
N = len(ARGB)
INVALID = "Proxy error(System.InvalidOperationException): Failed to compare two elements in the array."


def extras(p, kind):
    """Values to store: for colours a known, the empty, a named and a plain colour (the plain one has the
    known one's ARGB value but is not equal to it)."""
    if kind == "argb":
        return [7, -2**31, 2**31 - 1, -1]
    return [p.Color.red, p.Color.empty, p.Color.from_name("NoSuchColour"), p.Color.from_argb(-65536)]


def shown(v):
    """A result in comparable form: a colour by everything it shows, lists element by element."""
    if isinstance(v, (list, tuple)) or type(v).__name__.startswith("_ArrayWrapper"):
        return [shown(x) for x in v]
    if type(v).__name__ == "Color":
        return ("Color", v.to_argb(), v.name, v.is_known_color, v.is_empty, v.is_named_color)
    return v


# (name, op(a, b, c, x, p) -> answer): a is the array under test, b a second one of the same size, c one of
# half its size, x the extra values; every answer and the elements afterwards are compared.
OPERATIONS = [
    ("read", lambda a, b, c, x, p: list(a)),
    ("by index", lambda a, b, c, x, p: [a[i] for i in range(-N, N)]),
    ("slice read", lambda a, b, c, x, p: [a[1::2], a[::-1], a[2:5]]),
    ("store an element", lambda a, b, c, x, p: a.__setitem__(0, a[3])),
    ("store other values", lambda a, b, c, x, p: [a.__setitem__(k + 1, v) for k, v in enumerate(x)]),
    ("store, then an element over it", lambda a, b, c, x, p: (a.__setitem__(1, x[0]), a.__setitem__(1, a[0]))),
    ("search", lambda a, b, c, x, p: (a.__setitem__(2, x[0]), a.__setitem__(5, x[0]), a.__setitem__(6, x[3]),
                                      [a.count(x[0]), a.index(x[0]), a.index(x[0], 3), a.count(x[3]), x[1] in a,
                                       x[3] in a, a.count(a[0])])),
    ("slice onto itself", lambda a, b, c, x, p: (a.__setitem__(3, x[1]), a.__setitem__(slice(None), a))),
    ("slice onto itself reversed", lambda a, b, c, x, p: (a.__setitem__(1, x[0]), a.__setitem__(2, x[2]),
                                                         a.__setitem__(slice(None, None, -1), a))),
    ("slice from another array", lambda a, b, c, x, p: (b.__setitem__(0, x[0]), a.__setitem__(slice(None), b))),
    ("slice from another, reversed", lambda a, b, c, x, p: a.__setitem__(slice(None, None, -1), b)),
    ("every other from a shorter one", lambda a, b, c, x, p: (a.__setitem__(0, x[2]), c.__setitem__(1, x[1]),
                                                             a.__setitem__(slice(None, None, 2), c))),
    ("slice over stored values", lambda a, b, c, x, p: (a.__setitem__(1, x[0]), a.__setitem__(2, x[1]),
                                                       a.__setitem__(slice(None), b))),
    ("slice from an array of values", lambda a, b, c, x, p: (b.__setitem__(3, x[2]),
                                                            a.__setitem__(slice(None), as_values(p, b)))),
    ("slice from a pixel array", lambda a, b, c, x, p: (a.__setitem__(0, x[0]),
                                                       a.__setitem__(slice(None, None, -1), as_pixels(p, b)))),
    ("slice from a list", lambda a, b, c, x, p: a.__setitem__(slice(1, 5), x)),
    ("stored values move with a reversal", lambda a, b, c, x, p: (a.__setitem__(1, x[0]), a.__setitem__(6, x[2]),
                                                                 a.reverse())),
    ("sort", lambda a, b, c, x, p: a.sort()),
    ("sort descending", lambda a, b, c, x, p: a.sort(reverse=True)),
    ("sort after a store", lambda a, b, c, x, p: (a.__setitem__(0, x[0]), a.sort())),
    ("concatenate and repeat", lambda a, b, c, x, p: (a.__setitem__(4, x[1]), [a + [x[0]], a + b, a * 2, a * 0,
                                                                               a.copy()])),
    ("pixel conversion", lambda a, b, c, x, p: (a.__setitem__(2, x[0]), a.__setitem__(3, x[1]),
                                                p.CmykColor.to_cmyk(a) if isinstance(a[0], int) else p.Color.to_cmyk(a))),
]


def as_values(p, a):
    """The elements of `a` in an array of general values (a list for ints)."""
    if isinstance(a[0], int):
        return list(a)
    blend = p.ColorBlend()
    blend.colors = list(a)
    return blend.colors


def as_pixels(p, a):
    """A compact array of the pixels `a` holds, as a pixel member hands it out."""
    image = p.fileformats.psd.PsdImage(len(a), 1)
    r = p.Rectangle(0, 0, len(a), 1)
    if isinstance(a[0], int):
        image.save_argb_32_pixels(r, a)
        return image.load_argb_32_pixels(r)
    image.save_pixels(r, a)
    return image.load_pixels(r)


def compact_arrays(p, kind):
    """Three compact arrays of the kind, as the pixel members hand them out."""
    image = p.fileformats.psd.PsdImage(N, 1)
    image.save_argb_32_pixels(p.Rectangle(0, 0, N, 1), ARGB)
    load = image.load_argb_32_pixels if kind == "argb" else image.load_pixels
    return load(p.Rectangle(0, 0, N, 1)), load(p.Rectangle(0, 0, N, 1)), load(p.Rectangle(0, 0, N // 2, 1))


def general_arrays(p, kind, arrays):
    """The same elements as general values: a list for ints (the arrays of values answer as lists), a
    colour array of values for colours (a property stores the colours it is given)."""
    return [as_values(p, a) for a in arrays]


def outcome(op, arrays, x, p):
    try:
        return "ok", shown(op(*arrays, x, p))
    except RuntimeError as e:
        return "error", str(e)


@pytest.mark.parametrize("kind", ["argb", "colour"])
def test_compact_arrays_answer_as_arrays_of_values(psd, kind):
    for name, op in OPERATIONS:
        compact = compact_arrays(psd, kind)
        general = general_arrays(psd, kind, compact_arrays(psd, kind))
        assert shown(compact[0]) == shown(general[0]), name
        x = extras(psd, kind)
        got, expected = outcome(op, compact, x, psd), outcome(op, general, x, psd)
        assert got == expected, name
        for mine, theirs in zip(compact, general):
            assert shown(mine) == shown(theirs), name
            assert all(mine[k] == theirs[k] for k in range(len(mine))), name


def test_a_colour_sort_is_refused_before_anything_moves(psd):
    a = compact_arrays(psd, "colour")[0]
    a[0] = psd.Color.red
    before = shown(a)
    with pytest.raises(RuntimeError) as refused:
        a.sort()
    assert str(refused.value) == INVALID and shown(a) == before
    a[:] = a            # the array stays usable: its elements, searches and saves are as they were
    assert shown(a) == before and a.index(psd.Color.red) == 0


@pytest.mark.parametrize("kind, member", [("argb", "save_argb_32_pixels"), ("colour", "save_pixels")])
def test_stored_values_reach_the_pixels_a_save_member_writes(psd, kind, member):
    image = psd.fileformats.psd.PsdImage(N, 1)
    r = psd.Rectangle(0, 0, N, 1)
    a = image.load_argb_32_pixels(r) if kind == "argb" else image.load_pixels(r)
    a[:] = compact_arrays(psd, kind)[0]
    for k, v in enumerate(extras(psd, kind)):
        a[2 * k] = v
    getattr(image, member)(r, a)
    expected = [v if kind == "argb" else v.to_argb() for v in (a if kind == "argb" else list(a))]
    assert list(image.load_argb_32_pixels(r)) == expected
    assert list(image.load_pixels(r))[0] == psd.Color.from_argb(expected[0])   # read back as plain colours


def test_a_slice_assignment_releases_what_it_replaced_once_every_element_is_stored(generic_array):
    # Elements holding Python objects whose __del__ reads the array while it is being assigned: each sees
    # the assignment done, never half of it.
    seen = []

    class Watcher:
        def __del__(self):
            seen.append(list(a))

    a = generic_array([[Watcher()], [Watcher()], "z"], "CBE911FC")
    a[:] = generic_array(["x", "y", "w"], "CBE911FC")
    assert seen == [["x", "y", "w"]] * 2 and list(a) == ["x", "y", "w"]


# ---- memory ---------------------------------------------------------------------------------------------

# Each operation on fresh arrays of SIZE x SIZE pixels: the peak above a settled heap (freed memory handed
# back first, so that reuse hides nothing) and what stays after the answer is dropped, both as multiples
# of the array's four bytes a pixel. Operations that answer a whole list of new objects are measured by
# what stays after a first list of the same items was made and dropped.
MEASURE = r'''
import ctypes, gc, re
import brimle.psd as p
libc = ctypes.CDLL(None)
KIND, SIZE = KIND_, SIZE_
def status(key):
    return int(re.search(key + r':\s+(\d+)', open('/proc/self/status').read()).group(1)) * 1024
def settled():
    gc.collect()
    libc.malloc_trim(0)
    return status('VmRSS')
def points(count):
    record = p.fileformats.core.vectorpaths.BezierKnotRecord()
    record.points = [p.Point(k, -k) for k in range(count)]
    return record.points
def arrays(size):
    if KIND == "point":  # as many points as the pixel arrays have bytes / 8, so that both weigh alike
        count = size * size // 8
        return None, None, points(count), points(count), points(count // 2)
    image = p.fileformats.psd.PsdImage(size, size)
    load = image.load_argb_32_pixels if KIND == "argb" else image.load_pixels
    r = p.Rectangle(0, 0, size, size)
    return image, r, load(r), load(r), load(p.Rectangle(0, 0, size, size // 2))
other = {"argb": 5, "colour": p.Color.red, "point": p.Point(1, 2)}[KIND]
WIDTH = 8 if KIND == "point" else 4   # bytes an element takes in its compact form
ops = {
    "get": lambda i, r, a, b, c: a[len(a) // 2],
    "store an element": lambda i, r, a, b, c: a.__setitem__(0, a[1]),
    "store another value": lambda i, r, a, b, c: a.__setitem__(0, other),
    "slice read": lambda i, r, a, b, c: a[10:20],
    "slice onto itself": lambda i, r, a, b, c: a.__setitem__(slice(None), a),
    "slice onto itself reversed": lambda i, r, a, b, c: a.__setitem__(slice(None, None, -1), a),
    "slice from another array": lambda i, r, a, b, c: a.__setitem__(slice(None), b),
    "every other from a shorter one": lambda i, r, a, b, c: a.__setitem__(slice(None, None, 2), c),
    "sort": lambda i, r, a, b, c: a.sort(),
    "reverse": lambda i, r, a, b, c: a.reverse(),
    "repeat by zero": lambda i, r, a, b, c: a * 0,
}
if KIND != "point":
    ops["save"] = lambda i, r, a, b, c: (i.save_argb_32_pixels if KIND == "argb" else i.save_pixels)(r, a)
lists = {"concatenate": lambda a: a + [], "repeat": lambda a: a * 2, "copy": lambda a: a.copy()}
out = {}
for name, op in ops.items():
    made = arrays(SIZE)
    compact = WIDTH * len(made[2])
    base = settled()
    open('/proc/self/clear_refs', 'w').write('5')
    try:
        answer = op(*made)
    except RuntimeError as e:
        answer = str(e)
    peak = status('VmHWM') - base
    del answer
    out[name] = [peak / compact, (settled() - base) / compact]
    del made
image, r, a, b, c = arrays(SIZE // 2)
first = list(a)
del first
for name, op in lists.items():
    base = settled()
    answer = op(a)
    del answer
    out[name] = [None, (settled() - base) / (WIDTH * len(a))]
emit(out)
'''

ROWS = ["get", "store an element", "store another value", "slice read", "slice onto itself",
        "slice onto itself reversed", "slice from another array", "every other from a shorter one", "sort",
        "reverse", "repeat by zero", "save", "concatenate", "repeat", "copy"]
_measured = {}


def measured(kind):
    if kind not in _measured:
        # The journal (a test facility, off for users) would keep its latest calls.
        child = run_child(MEASURE.replace("KIND_", repr(kind)).replace("SIZE_", "1024"), env={JOURNAL_VARIABLE: "0"})
        assert child.returncode == 0, child.stderr[-2000:]
        _measured[kind] = child.value
    return _measured[kind]


# Points stay values (their arrays are made of lists a user gives), yet no operation on them costs more
# than twice what two int32 numbers a point would take.
@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps freed memory in quarantine")
@pytest.mark.parametrize("kind, operation", [(kind, operation) for kind in ("argb", "colour", "point")
                                             for operation in ROWS if kind != "point" or operation != "save"])
def test_an_operation_costs_at_most_twice_the_compact_array(kind, operation):
    peak, kept = measured(kind)[operation]
    assert kept <= 2.0, (peak, kept)
    if peak is not None:
        assert peak <= 2.0, (peak, kept)
