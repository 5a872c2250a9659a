"""pytest plugin of the leak runs (./run-tests --leaks): every test runs its warm-up rounds, then its
measured rounds, each with fresh fixtures, and fails when the interpreter's total reference count or the
stand-in's live-handle count grew in every measured round (one-off caches grow once, a leak every time).
Needs a debug interpreter (sys.gettotalrefcount).

    python3.11-dbg -m pytest -p leak_rounds [--leak-rounds=WARMUP:MEASURED] tests/test_x.py
"""

import gc
import sys

import pytest
from _pytest.runner import runtestprotocol


def pytest_addoption(parser):
    parser.addoption("--leak-rounds", default="2:3", help="warm-up and measured rounds per test (2:3)")


def _counts(probe):
    gc.collect()
    return sys.gettotalrefcount(), probe.live_handles()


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
    ref_deltas, handle_deltas = [0] * measured, [0] * measured
    if not any(r.failed or r.skipped for r in reports):
        reports = None
        refs, handles = _counts(probe)
        for k in range(measured):
            runtestprotocol(item, nextitem=None, log=False)
            ref_deltas[k], handle_deltas[k] = (-refs, -handles)
            refs, handles = _counts(probe)
            ref_deltas[k] += refs
            handle_deltas[k] += handles
    deltas = list(zip(ref_deltas, handle_deltas)) if measured else []
    # The last run is the one reported, with the leak verdict on its call phase.
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    for report in runtestprotocol(item, nextitem=nextitem, log=False):
        if report.when == "call" and report.passed and deltas:
            leaks = [what for what, d in (("references", ref_deltas), ("handles", handle_deltas)) if min(d) > 0]
            if leaks:
                report.outcome = "failed"
                report.longrepr = f"grew every round ({', '.join(leaks)}): {deltas}"
        item.ihook.pytest_runtest_logreport(report=report)
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True
