"""Timing shared by the measurements: the best of several runs."""

import time


def best_of(runs, fn):
    """The shortest of `runs` timed calls of fn(), in seconds."""
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
