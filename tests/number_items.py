"""Number items for the wrappers that hand numbers out one by one (iterators, reads by index): values
around the interpreter's shared small ints and the 30-bit digit boundaries, and consumers that keep every
item, none of them or some, so that an item written into a number its consumer let go of is checked
against every way of holding on to one."""

import array
import itertools

# Integer items around the shared small ints and around one and two 30-bit digits, both signs.
EDGES = [-2**31, -2**30 - 1, -2**30, -2**30 + 1, -6, -5, 0, 256, 257, 2**30 - 1, 2**30, 2**31 - 1]
# Consumers that keep every item, let go of each before asking for the next (as array.array and numpy do),
# keep the best so far, some of them or two at once.
CONSUMERS = {
    "list": list,
    "array.array": lambda it: array.array("q", it).tolist(),
    "sum": sum,
    "max": max,
    "min": min,
    "filter": lambda it: list(filter(lambda x: x % 3 == 0, it)),
    "zip": lambda it: list(zip(it, it)),
    "zip of three": lambda it: list(zip(it, it, it)),
    "loop variable": lambda it: [prev - x for prev, x in itertools.pairwise(it)],
    "text and hash": lambda it: sorted((str(x), hash(x)) for x in set(it)),
}
FLOAT_CONSUMERS = {**CONSUMERS, "array.array": lambda it: array.array("d", it).tolist()}

# Numbers a managed collection of any values makes item by item, at each width the managed side writes
# them in: int32 values alone (which a collection may keep compact), int64 (beyond one int's two digits too)
# and uint64 values, and doubles; each row with the consumers that can take its values.
SIGNED = EDGES * 2 + [2**31, -2**31 - 1, 2**40 - 1, 2**40, -2**40, -2**40 - 1, 2**62, -2**63, 2**63 - 1] * 2
UNSIGNED = [2**63, 2**64 - 1, 2**63 + 2**40] * 2
FLOATS = [0.5, -1.25, 3.0, 1e300, -0.0, 2.5e-300] * 3
NUMBER_ROWS = [(EDGES * 2, CONSUMERS), (SIGNED, CONSUMERS),
               (UNSIGNED, {k: c for k, c in CONSUMERS.items() if k != "array.array"}), (FLOATS, FLOAT_CONSUMERS)]
NUMBER_ROW_IDS = ["int32", "signed", "uint64", "double"]


def check_items(make_items, values, consumers):
    """Each consumer takes the items make_items() hands out as it takes the values themselves, and the items a
    list keeps are the values, each a number of its own (the interpreter's shared small ints aside)."""
    for consumer in consumers.values():
        assert consumer(make_items()) == consumer(iter(values))
    kept = list(make_items())
    assert kept == values and [type(x) for x in kept] == [type(v) for v in values]
    own = [x for x in kept if not (type(x) is int and -5 <= x <= 256)]
    assert len({id(x) for x in own}) == len(own)
