"""Generic managed arrays against Python containers: summing 1,000,000 elements of an int32 and of a double
array by indexing (a[i]) and by iteration (for x in a), against the same over a Python list and an
array.array; and passing a Python list of 1,000,000 ints where a managed int32 array is expected (the
managed side reads it back item by item), against building an array.array from the list.

    PYTHONPATH=build/stage:build/tests python3 bench/generic_arrays.py
"""

import array

import brimle.psd as psd
import brimle_standin_probe as probe
from timing import best_of

COUNT = 1_000_000


def by_index(seq):
    total = 0
    for i in range(len(seq)):
        total += seq[i]
    return total


def by_iteration(seq):
    total = 0
    for x in seq:
        total += x
    return total


def managed(values, tag):
    handle = probe.marshal("GenericArray", values, tag)
    holder, err = probe.entry("olist.write_ilist", handle)
    assert err is None
    return getattr(psd._kovrin._generic, "_ArrayWrapper_" + tag)._cast_to(holder).value


def report(label, wrapped, plain):
    print(f"{label:38s} managed {wrapped * 1e3:8.1f} ms  Python {plain * 1e3:8.1f} ms  ratio {wrapped / plain:6.2f}")


def main():
    ints = list(range(COUNT))
    doubles = [i * 0.5 for i in range(COUNT)]
    int_array, double_array = managed(ints, "A4A29720"), managed(doubles, "1BA766B5")
    assert by_index(int_array) == sum(ints) and by_iteration(double_array) == sum(doubles)
    for label, wrapped, plain in (
            ("int32 by index vs list", int_array, ints),
            ("int32 by index vs array.array('i')", int_array, array.array("i", ints)),
            ("double by index vs list", double_array, doubles)):
        report(label, best_of(3, lambda: by_index(wrapped)), best_of(3, lambda: by_index(plain)))
    for label, wrapped, plain in (
            ("int32 by iteration vs list", int_array, ints),
            ("double by iteration vs array.array('d')", double_array, array.array("d", doubles))):
        report(label, best_of(3, lambda: by_iteration(wrapped)), best_of(3, lambda: by_iteration(plain)))
    # A managed member with an int32 array parameter reads the list back through the callbacks.
    passed = best_of(3, lambda: psd.CmykColorHelper.to_argb32(ints))
    built = best_of(3, lambda: array.array("i", ints))
    report("list of ints to an int32[] parameter", passed, built)


if __name__ == "__main__":
    main()
