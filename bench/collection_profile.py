"""Instructions per item of the collection crossings of bench/generic_arrays.py, counted by callgrind (wall
time of a loaded machine is noisy), with the managed side's share apart from the module's own: N int32
items of a managed array by iteration and by index against the same loops over a Python list, and a list
of N ints into an int32[] parameter (CmykColorHelper.to_argb32) against array.array('i', list). Each case
is one run less a run that only builds the data; the stand-in's share is the inclusive count of its
members on the path (MoveNext; SqGetItem and SqLength; the helper's member with its read-back of the list,
less the module's read-back callback inside it). The module's own share is the rest: for the loops what
the managed loop costs over the same loop over a list, for the parameter the whole call less the stand-in. The stand-in's share of the to_argb32 row also holds the helper's
conversion of each item and its result array, which are not the crossing.

    PYTHONPATH=build/stage:build/tests python3 bench/collection_profile.py [--items N]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

PROGRAM = """
import sys, array
import brimle.psd as psd
import brimle_standin_probe as probe
ints = list(range(int(sys.argv[2])))
holder, err = probe.entry("olist.write_ilist", probe.marshal("GenericArray", ints, "A4A29720"))
a = psd._kovrin._generic._ArrayWrapper_A4A29720._cast_to(holder).value
def by_iteration(seq):
    total = 0
    for x in seq:
        total += x
def by_index(seq):
    total = 0
    for i in range(len(seq)):
        total += seq[i]
case = sys.argv[1]
if case == "iteration": by_iteration(a)
elif case == "list iteration": by_iteration(ints)
elif case == "index": by_index(a)
elif case == "list index": by_index(ints)
elif case == "parameter": psd.CmykColorHelper.to_argb32(ints)
elif case == "array.array": array.array("i", ints)
"""
TAG = "A4A29720"
# The managed side's members on each path; the module's read-back callback (generic_array.h) runs inside
# the stand-in's read-back and is the module's.
STANDIN = {"iteration": [f"MoveNext_{TAG}("], "index": [f"SqGetItem_{TAG}(", f"SqLength_{TAG}("],
           "parameter": ["CmykColorHelper__call_000_ToArgb32("]}
MODULE_INSIDE = {"parameter": ["ReadBack<", "list_get_item("]}


def profile(case, items):
    """Total instructions of one run and the inclusive counts of its functions, by name."""
    out = tempfile.mktemp(suffix=".callgrind")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, "-c", PROGRAM,
                    case, str(items)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out], check=True,
                          capture_output=True, text=True).stdout
    os.unlink(out)
    total, functions = 0, {}
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*?) \[", line)
        if m:
            functions.setdefault(m.group(2), int(m.group(1).replace(",", "")))
        m = re.match(r"^\s*([\d,]+) .*PROGRAM TOTALS", line)
        if m:
            total = int(m.group(1).replace(",", ""))
    return total, functions


def inclusive(functions, parts):
    """The inclusive count of the function whose name holds every one of `parts`, 0 when none does."""
    return max((n for name, n in functions.items() if all(p in name for p in parts)), default=0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--items", type=int, default=100_000)
    args = ap.parse_args()
    n = args.items
    base, _ = profile("", n)
    print(f"{'case':<34} {'Python':>8} {'managed':>8} {'stand-in':>9} {'module':>8} {'ratio':>6}")
    for label, case, plain, loop in (("int32 by iteration vs list", "iteration", "list iteration", True),
                                     ("int32 by index vs list", "index", "list index", True),
                                     ("list to int32[] vs array.array", "parameter", "array.array", False)):
        managed, functions = profile(case, n)
        python, _ = profile(plain, n)
        standin = sum(inclusive(functions, [name]) for name in STANDIN[case])
        standin -= inclusive(functions, MODULE_INSIDE[case]) if case in MODULE_INSIDE else 0
        per = lambda count: count / n
        m, p = per(managed - base), per(python - base)
        module = m - per(standin) - (p if loop else 0)
        print(f"{label:<34} {p:8.0f} {m:8.0f} {per(standin):9.0f} {module:8.0f} {m / p:6.2f}")
    print("(instructions per item; ratio: managed over Python)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
