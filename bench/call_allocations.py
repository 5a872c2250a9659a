"""Heap allocations on the hot path of generated calls with number arguments: the calls to malloc and
operator new that callgrind counts in a run of N rounds of `s.add(1, 2)`, `s.pick(1, 2)` (the 8th
overload) and `s.width`, less those of a run of no rounds, per call (0.00 means none per call).

    PYTHONPATH=build/stage:build/tests python3 bench/call_allocations.py [--rounds N]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

PROGRAM = """
import sys, brimle, brimle_contract_probe as cp
s = cp.shapes.Meter()  # the benchmarks' type, whose members all act
s.add(1, 2); s.pick(1, 2); s.width
for _ in range(int(sys.argv[1])):
    s.add(1, 2); s.pick(1, 2); s.width
"""
ALLOCATORS = ("malloc", "calloc", "realloc", "operator new(unsigned long)")


def allocations(rounds):
    """Calls to the allocators in one run under callgrind."""
    out = tempfile.mktemp(suffix=".callgrind")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, "-c", PROGRAM,
                    str(rounds)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    names, target, calls = {}, None, 0
    with open(out) as f:
        for line in f:
            m = re.match(r"^c?fn=\((\d+)\)(?: (.*))?", line)
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2).strip()
                target = names.get(m.group(1)) if line.startswith("cfn=") else None
            elif line.startswith("calls=") and target in ALLOCATORS:
                calls += int(line.split("=", 1)[1].split()[0])
    os.unlink(out)
    return calls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=100_000)
    args = ap.parse_args()
    base, run = allocations(0), allocations(args.rounds)
    per_call = (run - base) / (3 * args.rounds)
    print(f"{'case':<40} {'calls':>10} {'allocations':>12} {'per call':>9}")
    print(f"{'add, 8th-overload pick, width':<40} {3 * args.rounds:>10} {run - base:>12} {per_call:>9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
