"""Managed collections (lists, array lists, arrays, the dictionary) changed by the Python code their own
operations run: a released item's __del__ and a value writer that calls back into Python. Each row runs in a
child (a fault there is a crash): the operation answers as a Python list would, a __del__ sees the collection
with the change already made, the collection stays usable with the items the table gives, and no handle is
left."""

import pytest

from conftest import run_child

_CHILD = r'''
import gc, uuid
import brimle.psd, brimle_standin_probe as probe

def make(kind, values):
    if kind == "list":
        hid = probe.call("Brimle.Kovrin.Testing.Collections", "Make", list(values), None, 0)
        wrapper, err = probe.entry("olist.write_ilist", hid)
    else:
        maker = "MakeArray" if kind == "array" else "MakeArrayList"
        hid = probe.call("Brimle.Kovrin.Testing.Arrays", maker, list(values))
        wrapper, err = probe.entry("olist.write_array" if kind == "array" else "olist.write_arrlist", hid)
    assert err is None, err
    return wrapper

def shown(items):
    """Items as the table writes them: numbers as they are, a held list as "held", UUIDs by number."""
    return [x if isinstance(x, int) else x.int if isinstance(x, uuid.UUID) else "held" for x in items]

seen = []   # what the collection held whenever a released item's __del__ ran

class Drop:
    def __init__(self, action):
        self.action = action
    def __del__(self):
        seen.append(shown(l))
        self.action()

def held(action=lambda: None):
    """A Python list whose only reference the managed collection keeps; releasing it runs `action`."""
    return [Drop(action)]

class ClearingUUID(uuid.UUID):
    """The UUID the value writer makes while the hook is set: making one empties the collection."""
    def __init__(self, *args, **kwargs):
        l.clear() if KIND != "array" else l.__setitem__(0, 0)
        super().__init__(*args, **kwargs)

gc.collect()
base = probe.live_handles()
l = make(KIND, VALUES)
if HOOK:
    uuid.UUID = ClearingUUID
try:
    result, error = OP, None
except Exception as e:
    result, error = None, [type(e).__name__, str(e)]
uuid.UUID = ClearingUUID.__bases__[0]
if isinstance(result, uuid.UUID):
    result = result.int
items = shown(l)
l.append(99) if KIND != "array" else l.__setitem__(0, 99)
usable = shown(l)
del l
gc.collect()
emit({"error": error, "result": result, "items": items, "usable": usable, "seen": seen, "handles": probe.live_handles() - base})
'''

UP_TO_100 = list(range(100))
GROWABLE = ("list", "arraylist")
ALL = GROWABLE + ("array",)


# (id, kinds, start values, operation, its result, the items afterwards, what each __del__ saw); the rows
# named "...-while-writing" make the value writer empty the collection while it writes the item out.
CASES = [
    ("clear-then-extend", GROWABLE, "[held(lambda: l.extend([7, 8])), 1]", "l.clear()", None, [7, 8], [[]]),
    ("clear-then-clear", GROWABLE, "[held(lambda: l.clear()), held(), 1]", "l.clear()", None, [], [[], []]),
    ("set-then-clear", GROWABLE, "[held(lambda: l.clear()), 1, 2]", "l.__setitem__(0, 5)", None, [], [[5, 1, 2]]),
    ("set-then-extend", GROWABLE, "[held(lambda: l.extend(range(100))), 1]", "l.__setitem__(0, 5)", None,
     [5, 1] + UP_TO_100, [[5, 1]]),
    ("set-then-set", ("array",), "[held(lambda: l.__setitem__(1, 9)), 1, 2]", "l.__setitem__(0, 5)", None,
     [5, 9, 2], [[5, 1, 2]]),
    ("del-then-extend", GROWABLE, "[1, held(lambda: l.extend(range(100))), 2]", "l.__delitem__(1)", None,
     [1, 2] + UP_TO_100, [[1, 2]]),
    ("del-then-clear", GROWABLE, "[1, held(lambda: l.clear()), 2]", "l.__delitem__(1)", None, [], [[1, 2]]),
    ("del-slice-then-extend", GROWABLE, "[1, held(lambda: l.extend(range(100))), 2, held(), 3]",
     "l.__delitem__(slice(1, 4))", None, [1, 3] + UP_TO_100, [[1, 3], [1, 3] + UP_TO_100]),
    ("del-step-then-clear", GROWABLE, "[held(lambda: l.clear()), 1, held(), 2]",
     "l.__delitem__(slice(None, None, 2))", None, [], [[1, 2], []]),
    ("remove-shifts-held-items", GROWABLE, "[1, held(lambda: l.clear()), 2]", "l.remove(1)", None, ["held", 2], []),
    ("repeat-zero-then-extend", GROWABLE, "[held(lambda: l.extend([7])), 1]", "l.__imul__(0) and None", None, [7],
     [[]]),
    ("slice-store-then-clear", GROWABLE, "[held(lambda: l.clear()), 1, 2]",
     "l.__setitem__(slice(0, 2), make(KIND, [8, 9]))", None, [], [[8, 9, 2]]),
    ("slice-store", ("array",), "[held(), held(), 2]", "l.__setitem__(slice(0, 2), make(KIND, [8, 9]))", None,
     [8, 9, 2], [[8, 9, 2], [8, 9, 2]]),
    ("pop-while-writing", GROWABLE, "[uuid.UUID(int=1), uuid.UUID(int=2), uuid.UUID(int=3)]", "l.pop(0)", 1, [], []),
    ("get-while-writing", GROWABLE, "[uuid.UUID(int=1), uuid.UUID(int=2)]", "l[1]", 2, [], []),
    ("get-while-writing", ("array",), "[uuid.UUID(int=1), uuid.UUID(int=2)]", "l[1]", 2, [0, 2], []),
]


def _rows():
    for case_id, kinds, values, op, result, items, seen in CASES:
        for kind in kinds:
            yield pytest.param(case_id, kind, values, op, result, items, seen, id=f"{case_id}-{kind}")


@pytest.mark.parametrize("case_id, kind, values, op, result, items, seen", _rows())
def test_operation_finishes_before_python_code_it_runs(case_id, kind, values, op, result, items, seen):
    code = (f"KIND = {kind!r}\nHOOK = {case_id.endswith('-while-writing')}\n"
            + _CHILD.replace("VALUES", values).replace("OP", op))
    child = run_child(code, env={"PYTHONMALLOC": "malloc"})
    assert child.returncode == 0, child.stderr
    got = child.value
    assert got["error"] is None
    assert got["result"] == result
    assert got["seen"] == seen
    if items is not None:
        assert got["items"] == items
    assert got["usable"] == (got["items"] + [99] if kind != "array" else [99] + got["items"][1:])
    assert got["handles"] == 0


_DICT_CHILD = r'''
import gc
import brimle.psd, brimle_standin_probe as probe

DICT = "Brimle.PSD.NonGenericDictionary"
seen = []

def entries():
    return [[k, v if isinstance(v, int) else "held"] for k, v in zip(list(d.keys), list(d.values))]

class Drop:
    def __del__(self):
        seen.append(entries())
        d.add("c", 3)

gc.collect()
base = probe.live_handles()
d = probe.entry("tpo.write", probe.make_object(DICT), probe.type_key(DICT))[0]
d.add("a", [Drop()])
d.add("b", 2)
OP
after = entries()
d.add("z", 0)
usable = entries()
del d
gc.collect()
emit({"after": after, "usable": usable, "seen": seen, "handles": probe.live_handles() - base})
'''


@pytest.mark.parametrize("op, seen, after", [
    ("d.remove('a')", [[["b", 2]]], [["b", 2], ["c", 3]]),
    ("d.clear()", [[]], [["c", 3]]),
], ids=["remove-then-add", "clear-then-add"])
def test_dictionary_entries_go_before_they_are_released(op, seen, after):
    child = run_child(_DICT_CHILD.replace("OP", op), env={"PYTHONMALLOC": "malloc"})
    assert child.returncode == 0, child.stderr
    got = child.value
    assert got["seen"] == seen
    assert got["after"] == after
    assert got["usable"] == after + [["z", 0]]
    assert got["handles"] == 0
