#!/usr/bin/python3
"""Makes the selection networks of median_networks.h: for a window of side 3 or 5 whose columns are each
sorted, Batcher's merge exchange of all its values, pruned to the steps the median's wire needs, then stripped
of every step that never exchanges on a window of zeros and ones with sorted columns. The result is checked on
all such windows: a comparator network that selects the median of every 0-1 input of a kind selects it for
every input of that kind (the 0-1 principle; thresholding keeps the columns sorted).

    /usr/bin/python3 standin/imaging/median_networks.py
"""

import itertools

import numpy


def merge_exchange(n):
    """Knuth's Algorithm M: Batcher's merge exchange sort of n wires, as (i, j) steps."""
    steps, t = [], (n - 1).bit_length()
    p = 1 << (t - 1)
    while p > 0:
        q, r, d = 1 << (t - 1), 0, p
        while True:
            steps += [(i, i + d) for i in range(n - d) if i & p == r]
            if q == p:
                break
            d, q, r = q - p, q >> 1, p
        p >>= 1
    return steps


def needed(steps, wire):
    """The steps the wire's final value depends on, each with whether its min and its max are read later."""
    want, out = {wire}, []
    for i, j, *_ in reversed(steps):
        if i in want or j in want:
            out.append((i, j, i in want, j in want))
            want |= {i, j}
    return out[::-1]


def run(steps, wires):
    wires = list(wires)
    for i, j, *_ in steps:
        wires[i], wires[j] = wires[i] & wires[j], wires[i] | wires[j]  # min and max of zeros and ones
    return wires


def network(side):
    n, mid = side * side, side * side // 2
    columns = [[0] * (side - z) + [1] * z for z in range(side + 1)]
    cases = numpy.array([sum(c, []) for c in itertools.product(columns, repeat=side)], bool).T
    want = numpy.sort(cases, axis=0)[mid]
    steps = needed(merge_exchange(n), mid)
    for _ in range(3):
        k = len(steps) - 1
        while k >= 0:
            trial = needed(steps[:k] + steps[k + 1:], mid)
            if (run(trial, cases)[mid] == want).all():
                steps, k = trial, min(k, len(trial))
            k -= 1
    assert (run(steps, cases)[mid] == want).all()
    return steps


for side in (3, 5):
    steps = network(side)
    print(f"// {side} x {side}: {len(steps)} steps, {sum(a + b for *_, a, b in steps)} operations")
    print(", ".join(f"{{{i}, {j}, {int(a)}, {int(b)}}}" for i, j, a, b in steps))
