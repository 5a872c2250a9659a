"""The stand-in's call journal is a test facility: off in a process that does not ask for it (so managed calls
keep nothing), on through BRIMLE_STANDIN_JOURNAL (which the suite sets for itself and its child interpreters) or
the probe's switch, and bounded to its latest calls while on. Each case runs in an interpreter of its own."""

import pytest

from conftest import JOURNAL_VARIABLE, run_child, wrapper

RECT = wrapper("Rectangle")

# Rectangle reads in a child: the journal's entries of them, and an injected exception reaching one.
PRELUDE = f'''
import brimle.psd as psd
import brimle_standin_probe as probe
RECT = {RECT!r}
def reads(n):
    probe.clear_journal()
    r = psd.Rectangle(1, 2, 3, 4)
    for _ in range(n):
        r.width
    return [e for e in probe.journal() if e[0] == RECT and e[1] == "get_Width"]
def injected():
    probe.inject_exception(RECT, "get_Height", "System.InvalidOperationException", "injected")
    try:
        psd.Rectangle(1, 2, 3, 4).height
        return None
    except RuntimeError as e:
        return str(e)
    finally:
        probe.clear_injections()
'''


@pytest.mark.parametrize("unset, env, on", [
    ((JOURNAL_VARIABLE,), {}, False),
    ((), {JOURNAL_VARIABLE: "0"}, False),
    ((), {}, True),
])
def test_the_journal_is_off_unless_the_variable_turns_it_on_and_the_probe_switches_it(unset, env, on):
    child = run_child(PRELUDE + '''
before = probe.journal_on()
first = len(reads(3))
error = injected()
probe.set_journal(True)
switched_on = len(reads(2))
probe.set_journal(False)
switched_off = len(reads(2)), len(probe.journal())
emit([before, first, error, switched_on, switched_off])
''', env=env, unset=unset)
    assert child.returncode == 0, child.stderr
    # Injections work whether or not the journal records; switching it off empties it.
    assert child.value == [on, 3 if on else 0, "Proxy error(System.InvalidOperationException): injected", 2, [0, 0]]


def test_the_journal_keeps_its_latest_calls_while_on():
    child = run_child(PRELUDE + '''
limit = probe.journal_limit()
r = psd.Rectangle(0, 0, 0, 0)
for k in range(limit + 10):
    r.x = k
entries = probe.journal()
emit([limit, len(entries), entries[0][2], entries[-1][2]])
''')
    assert child.returncode == 0, child.stderr
    limit, count, first, last = child.value
    assert count == limit and limit >= 10000
    assert (first.split(", ")[-1], last.split(", ")[-1]) == ("10", str(limit + 9))


def test_with_the_journal_off_repeated_calls_keep_no_memory():
    # A million property reads and a million iterated items each, after a first round: the process's
    # resident size stays where it was (the journal on would keep about 250 MB of entries).
    child = run_child('''
import brimle.psd as psd
import brimle_standin_probe as probe
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
hid = probe.call("Brimle.Kovrin.Testing.Arrays", "MakeInt32Array", None, None, 1000)
array, err = probe.entry("olist.write_array", hid)
assert err is None
r = psd.Rectangle(1, 2, 3, 4)
def burst():
    for _ in range(1_000_000):
        r.width
    for _ in range(1000):
        for v in array:
            pass
burst()
start = rss()
burst()
burst()
emit([probe.journal_on(), rss() - start])
''', unset=(JOURNAL_VARIABLE,))
    assert child.returncode == 0, child.stderr
    on, growth = child.value
    assert on is False and growth < 4 << 20
