"""pytest plugin of the leak runs (./run-tests --leaks): every test runs its warm-up rounds, then its
measured rounds, each with fresh fixtures, and fails when the stand-in's live-handle count grew in every
measured round, or when both the interpreter's total reference count and its count of allocated memory
blocks grew by more than the tolerance in every measured round (one-off caches grow once, a leak every
time). The tolerance (2) covers what the harness shows with no object kept: the reference total drifts by
one on each error raised in C and fetched, or cast result made, and a round keeps a block or two now and
then. Needs a debug interpreter (sys.gettotalrefcount).

    python3.11-dbg -m pytest -p leak_rounds [--leak-rounds=WARMUP:MEASURED] [--leak-tolerance=N] tests/...
"""

import gc
import sys

import pytest
from _pytest.runner import runtestprotocol


def pytest_addoption(parser):
    parser.addoption("--leak-rounds", default="2:3", help="warm-up and measured rounds per test (2:3)")
    parser.addoption("--leak-tolerance", type=int, default=2,
                     help="references and memory blocks a round may keep (2)")


def _counts(probe):
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks(), probe.live_handles()


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    import brimle_standin_probe as probe
    warmup, measured = (int(n) for n in item.config.getoption("--leak-rounds").split(":"))
    reports = []
    for _ in range(warmup):
        reports = runtestprotocol(item, nextitem=None, log=False)
        if any(r.failed for r in reports):
            break
    # The measurement keeps nothing new between its two counts: the slots exist before the first.
    ref_deltas, block_deltas, handle_deltas = [0] * measured, [0] * measured, [0] * measured
    if not any(r.failed or r.skipped for r in reports):
        reports = None
        refs, blocks, handles = _counts(probe)
        for k in range(measured):
            runtestprotocol(item, nextitem=None, log=False)
            ref_deltas[k], block_deltas[k], handle_deltas[k] = (-refs, -blocks, -handles)
            refs, blocks, handles = _counts(probe)
            ref_deltas[k] += refs
            block_deltas[k] += blocks
            handle_deltas[k] += handles
    grew = lambda d, by=0: measured > 0 and min(d) > by
    # A test that measures memory itself (tracemalloc) keeps a block per start: its own assertion judges it.
    judged = not {"memory_growth", "tracemalloc"} & set(getattr(getattr(item, "function", None), "__code__", grew).co_names)
    tolerance = item.config.getoption("--leak-tolerance")
    leaks = (["references"] if judged and grew(ref_deltas, tolerance) and grew(block_deltas, tolerance) else []) + \
        (["handles"] if grew(handle_deltas) else [])
    # The last run is the one reported, with the leak verdict on its call phase.
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    for report in runtestprotocol(item, nextitem=nextitem, log=False):
        if report.when == "call" and report.passed and leaks:
            report.outcome = "failed"
            report.longrepr = (f"grew every round ({', '.join(leaks)}): references {ref_deltas}, "
                               f"memory blocks {block_deltas}, handles {handle_deltas}")
        item.ihook.pytest_runtest_logreport(report=report)
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True
