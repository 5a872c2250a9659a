"""Reading 1,000,000 int32 items of a managed array by index through _ArrayWrapper (for i in
range(len(a)): a[i]), against the same loop over a Python list of the same ints.

    PYTHONPATH=build/stage:build/tests python3 bench/array_iteration.py
"""


import brimle.psd  # noqa: F401  (hands the callback tables over)
import brimle_standin_probe as probe
from timing import best_of

COUNT = 1_000_000


def by_index(seq):
    total = 0
    for i in range(len(seq)):
        total += seq[i]
    assert total == COUNT * (COUNT - 1) // 2


def main():
    hid = probe.call("Brimle.Kovrin.Testing.Arrays", "MakeInt32Array", None, None, COUNT)
    array, err = probe.entry("olist.write_array", hid)
    assert err is None
    plain = list(range(COUNT))
    wrapped = best_of(5, lambda: by_index(array))
    listed = best_of(5, lambda: by_index(plain))
    print(f"{'case':<30} {'wrapper ns':>10} {'list ns':>8} {'ratio':>6}")
    print(f"{'int32 by index, per item':<30} {wrapped / COUNT * 1e9:>10.1f} {listed / COUNT * 1e9:>8.1f} "
          f"{wrapped / listed:>6.2f}")


if __name__ == "__main__":
    main()
