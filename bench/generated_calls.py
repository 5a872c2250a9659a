"""Generated wrapper calls against hand-written C functions that parse the same arguments and call the
same managed entry point: an instance method with two int32 arguments and an int32 result, a property
get, and the 8th overload of an 8-overload method (of the test-only Meter, whose members all act).

    PYTHONPATH=build/stage:build/tests python3 bench/generated_calls.py
"""

import sys
import timeit

import brimle  # noqa: F401  (points the runtime variables at the staged tree)
import brimle_contract_probe as cp

N = 1_000_000


def best(stmt, env):
    return min(timeit.repeat(stmt, globals=env, number=N, repeat=5)) / N * 1e9


def main():
    s = cp.shapes.Meter()
    env = {"s": s, "cp": cp}
    rows = [
        ("method add(1, 2)", "s.add(1, 2)", "cp.hand_add(s, 1, 2)"),
        ("property width", "s.width", "cp.hand_width(s)"),
        ("8th overload pick(1, 2)", "s.pick(1, 2)", "cp.hand_pick(s, 1, 2)"),
    ]
    print(f"{'call':<26} {'generated ns':>12} {'hand-written ns':>16} {'ratio':>6}")
    for name, generated, hand in rows:
        g, h = best(generated, env), best(hand, env)
        print(f"{name:<26} {g:>12.1f} {h:>16.1f} {g / h:>6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
