"""Items of a Python list held while they convert: slice assignment and extend from a list, and the list
read-backs of the managed side, when an item's conversion runs Python code (the enum test consults its
__class__) that empties or refills the very list. Each row runs in a child: the clean error or the result,
the target's items, every item released once (none freed under its conversion, none kept), no handle left."""

import pytest

from conftest import run_child

_CHILD = r'''
import enum, gc
import brimle.psd as psd, brimle_standin_probe as probe

class M(enum.EnumType):
    pass

freed = []

def evil(n, change):
    """An int whose __class__, consulted while it converts, first runs `change` (once)."""
    done = []
    class Evil(int):
        @property
        def __class__(self):
            if not done:
                done.append(1)
                change()
            return M
        def __del__(self):
            freed.append(int(self))
    return Evil(n)

class Drop:
    """Runs `action` when the managed list releases the Python list it sits in."""
    def __init__(self, action):
        self.action = action
    def __del__(self):
        self.action()

def managed_list(values):
    hid = probe.call("Brimle.Kovrin.Testing.Collections", "Make", list(values), None, 0)
    wrapper, err = probe.entry("olist.write_ilist", hid)
    assert err is None, err
    return wrapper

gc.collect()
base = probe.live_handles()
rect = psd.Rectangle(0, 0, 5, 1)
doc = psd.fileformats.psd.PsdImage(5, 1)
pixels = lambda: list(doc.load_argb_32_pixels(rect))
TARGET
v = []
v[:] = SOURCE
try:
    OP
    error = None
except Exception as e:
    error = [type(e).__name__, str(e)]
after = list(t) if t is not None else pixels()
del t, v, doc, rect
gc.collect()
emit({"error": error, "after": after, "freed": sorted(freed), "handles": probe.live_handles() - base})
'''

PIXELS = "t = doc.load_argb_32_pixels(rect)"
NO_TARGET = "t = None"
UNTYPED = "t = managed_list([0, 0, 0])"
EMPTIED = "[evil(7, lambda: v.clear()), 10**6 + 1, 10**6 + 2]"
REFILLED = "[evil(7, lambda: v.__setitem__(slice(None), [1, 2, 3])), 5, 6]"
FIVE_EMPTIED = "[evil(7, lambda: v.clear()), 1, 2, 3, 4]"
FIVE_REPLACED = "[evil(7, lambda: v.__setitem__(0, 9)), 1, 2, 3, 4]"
CHANGED = ["RuntimeError", "list changed during the conversion of its items"]

# (id, target, source list, operation, error, the target's items afterwards)
CASES = [
    ("slice-store-emptied", PIXELS, EMPTIED, "t[0:3] = v",
     ["ValueError", "attempt to assign sequence of size 0 to extended slice of size 3"], [0] * 5),
    ("slice-store-refilled", PIXELS, REFILLED, "t[0:3] = v", None, [7, 2, 3, 0, 0]),
    ("untyped-slice-store-emptied", UNTYPED, "[9, evil(5, lambda: v.clear()), 6]", "t[0:3] = v",
     ["ValueError", "attempt to assign sequence of size 0 to extended slice of size 3"], [9, 0, 0]),
    ("untyped-slice-store-emptied-by-last-release", "t = managed_list([0, 0, [Drop(lambda: v.clear())]])",
     "[9, evil(5, lambda: None), 6]", "t[0:3] = v", None, [9, 5, 6]),
    ("untyped-extend-emptied", UNTYPED, "[1, evil(2, lambda: v.clear()), 3]", "t.extend(v)", None, [0, 0, 0, 1, 2]),
    ("untyped-extend-grown", UNTYPED, "[1, evil(2, lambda: v.extend(range(50))), 3]", "t.extend(v)", None,
     [0, 0, 0, 1, 2, 3]),
    ("read-back-emptied", NO_TARGET, FIVE_EMPTIED, "doc.save_argb_32_pixels(rect, v)",
     ["RuntimeError", "Proxy error(System.ArgumentException): The pixel count does not match the rectangle."],
     [0] * 5),
    ("read-back-replaced", NO_TARGET, FIVE_REPLACED, "doc.save_argb_32_pixels(rect, v)", CHANGED, [0] * 5),
    ("untyped-read-back-emptied", NO_TARGET, FIVE_EMPTIED, "probe.call('Brimle.Kovrin.Testing.Collections', "
     "'Make', v, None, 0)", ["IndexError", "list index out of range"], [0] * 5),
    ("untyped-read-back-replaced", NO_TARGET, FIVE_REPLACED, "probe.call('Brimle.Kovrin.Testing.Collections', "
     "'Make', v, None, 0)", CHANGED, [0] * 5),
]


@pytest.mark.parametrize("target, source, op, error, after", [pytest.param(*c[1:], id=c[0]) for c in CASES])
def test_list_items_are_held_across_their_conversion(target, source, op, error, after):
    code = _CHILD.replace("TARGET", target).replace("SOURCE", source).replace("OP", op)
    child = run_child(code, env={"PYTHONMALLOC": "malloc"})
    assert child.returncode == 0, child.stderr
    got = child.value
    assert got["error"] == error
    assert got["after"] == after
    assert got["freed"] == [int(source.split("evil(")[1].split(",")[0])]
    assert got["handles"] == 0
