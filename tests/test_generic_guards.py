"""No C++ exception leaves a stand-in member: every registered member, generated or hand-written, runs under
the one handler (memory running out is the managed OutOfMemoryException, and the collection it happened in
stays as it was); a store that fails keeps the element; get_type() fails whenever an error is pending."""

import gc
import os
import re
import sys
import textwrap

import pytest

from conftest import ROOT, SANITIZED, run_child

sys.path.insert(0, os.path.join(ROOT, "codegen"))
from brimlegen import driver  # noqa: E402

OBJECT_HOST = "Brimle.Kovrin.Interop.ObjectHost"
FLOAT_ARRAYS = "Brimle.Kovrin.Generic.SiApiArray_F25B175D"

# ---- every member registered through the handler ----------------------------------------------------------

REGISTRATION = re.compile(r"\badd_(?:member|overload)\((.*)\);")
# guarded<&F>, or guarded_with_fast_path<&Fast, &F>: F's whole body runs under the handler either way.
GUARDED = re.compile(r't, "(\w+)", guarded(?:<|_with_fast_path<&\w+, )&(\w+)>\((\w+), "(\w+)"\)$')


@pytest.fixture(scope="module")
def standin_units(tmp_path_factory):
    """The stand-in units the generator writes from the project's descriptions and instantiation table."""
    out = tmp_path_factory.mktemp("gen")
    assert driver.main(["--api", os.path.join(ROOT, "api"), "--out", str(out), "--generic",
                        os.path.join(ROOT, "generic", "instantiations.txt"),
                        "--interop", os.path.join(ROOT, "runtime", "interop_bindings.txt")]) == 0
    return out / "standin"


def test_every_member_the_generator_emits_is_registered_through_the_handler(standin_units):
    found, unguarded = {}, []
    for unit in sorted(standin_units.glob("*.cpp")):
        text = unit.read_text()
        for call in REGISTRATION.findall(text):
            m = GUARDED.match(call)
            # The name registered is the one the handler reports the member by.
            if m is None or m.group(1) != m.group(4):
                unguarded.append((unit.name, call))
            found[unit.name] = found.get(unit.name, 0) + 1
        # A member carries no handler of its own: the registration's is the one.
        assert "catch (...)" not in text, unit.name
    assert unguarded == []
    assert found["generic.cpp"] >= 1342 and sum(found.values()) > 10000


def test_every_registered_member_runs_under_the_handler(psd, probe):
    # Generated, generic and hand-written members alike: the runtime knows each entry point guarded<> made.
    psd.fileformats.psd.PsdImage(1, 1)
    unguarded, checked = probe.unguarded_members()
    assert unguarded == [] and checked > 10000


# ---- memory running out inside a member -------------------------------------------------------------------

# Each case runs in a child under an address-space limit a little above what it holds (192 MiB unless the
# case gives less), so that the growth fails at once: (set-up, the statement that runs out, what must read
# the same afterwards).
LIST_SETUP = '''
from brimle.psd.fileformats.psd.layers.gradient import SolidGradient
obj = SolidGradient.generate_lfx_2_resource_nodes()
first = obj[0]
'''
LIST_FACTS = "(len(obj), obj[0] == first, obj[-1] == first)"
ARRAY_SETUP = '''
from brimle.psd.fileformats.psd import PsdImage
doc = PsdImage({w}, {h})
doc.save_argb_32_pixels(psd.Rectangle(0, 0, 2, 1), [0x11223344, 0x55667788])
obj = doc.{loader}(psd.Rectangle(0, 0, {w}, {h}))
'''
ARRAY_FACTS = "(len(obj), str(obj[0]), str(obj[1]), str(obj[len(obj) - 1]))"
OUT_OF_MEMORY = [
    ("list *= 2**31 - 1", LIST_SETUP, "obj *= 2**31 - 1", LIST_FACTS),
    ("list.extend of a lying length", LIST_SETUP, '''
class S:
    def __len__(self):
        return 2**33 + 5
    def __getitem__(self, i):
        if i < 3:
            return first
        raise IndexError
obj.extend(S())''', LIST_FACTS),
    ("list += list thirty times", LIST_SETUP, '''
for _ in range(30):
    facts = (len(obj), obj[0] == first, obj[-1] == first)
    obj += obj''', LIST_FACTS),
    # 65,537 items with room for as many again: the copy of the source fits under the limit, the growth
    # beyond the room does not (a failure half-way would leave the list longer).
    ("list += list with room to spare", LIST_SETUP + "for _ in range(16):\n    obj += obj\nobj.append(first)\n"
     "headroom = 20\n", "obj += obj", LIST_FACTS),
    ("colour store into 2048 x 2048", ARRAY_SETUP.format(w=2048, h=2048, loader="load_pixels"),
     "obj[0] = obj[1]", ARRAY_FACTS),
    ("self slice of 8192 x 4096", ARRAY_SETUP.format(w=8192, h=4096, loader="load_argb_32_pixels"),
     "obj[:] = obj", ARRAY_FACTS),
]


# The child: the set-up, the facts before, the statement under the limit, the facts after and the handles.
CHILD = """
import gc, resource
import brimle.psd as psd
import brimle_standin_probe as probe
headroom = 192
{setup}
facts = {facts}
gc.collect()
handles = probe.live_handles()
soft = limit_address_space(headroom << 20)
error = None
try:
{statement}
except BaseException as e:
    error = [type(e).__name__, str(e)]
restore_address_space(soft)
after = {facts}
# Still usable: it reads, and a list takes an item and gives it back.
if hasattr(obj, "append"):
    obj.append(first)
    assert len(obj) == after[0] + 1 and obj.pop() == first
assert str(obj[after[0] - 1]) == str(obj[-1])
gc.collect()
emit([error, list(facts), list(after), probe.live_handles() - handles])
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator reports running out of memory itself")
@pytest.mark.parametrize("setup, statement, facts", [c[1:] for c in OUT_OF_MEMORY],
                         ids=[c[0] for c in OUT_OF_MEMORY])
def test_memory_running_out_is_the_managed_exception_and_the_collection_stays(setup, statement, facts):
    code = CHILD.format(setup=setup.strip(), facts=facts, statement=textwrap.indent(statement.strip(), "    "))
    child = run_child(code)
    assert child.returncode == 0, child.stderr[-3000:]
    error, before, after, handles = child.value
    if error is not None:
        assert error == ["RuntimeError", "Proxy error(System.OutOfMemoryException): Insufficient memory to continue "
                                         "the execution of the program."]
    elif statement == "obj[0] = obj[1]":
        before[1] = before[2]       # the store was made (the array stayed compact enough)
    assert after == before
    assert handles == 0


# ---- a store that fails keeps the element -----------------------------------------------------------------

@pytest.fixture
def matrix(psd):
    """An array of float arrays: the rows of a colour matrix."""
    return psd.ColorMatrix([[1.0, 2.0], [3.0]]).get_matrix()


def rows(a):
    return [list(row) for row in a]


@pytest.mark.parametrize("statement, member", [
    ("a[0] = [1.0, 'x']", "SqSetItem"),
    ("a[-1] = [0.5, 1.5, None]", "SqSetItem"),
    ("a[0:1] = [[1.0, 'x']]", "SqSetItemNoChek"),
    ("a[1:2] = [[2.0, object()]]", "SqSetItemNoChek"),
])
def test_a_row_that_does_not_convert_leaves_the_element_as_it_was(probe, matrix, managed_calls, statement, member):
    before = rows(matrix)
    gc.collect()  # earlier tests' garbage is not collected in the middle of the count
    handles = probe.live_handles()
    with pytest.raises(TypeError, match="numeric argument expected|can't build"):
        exec(statement, {"a": matrix})
    # The store reached the managed array, which read the row before it changed anything.
    assert member in [m for _, m, _ in managed_calls(FLOAT_ARRAYS)]
    assert rows(matrix) == before
    assert probe.live_handles() == handles
    matrix[0] = [4.0, 5.0]          # and it still takes a row that converts
    assert rows(matrix)[0] == [4.0, 5.0]


def test_every_generated_store_of_a_value_that_can_fail_reads_it_first(standin_units):
    """Over the generated generic arrays and list: a store of anything but a number reads the value, returns
    while an error is pending, and only then stores it."""
    code = (standin_units / "generic.cpp").read_text()
    stores = re.findall(r"\n((?:    .*\n)*?)    (?:if \(items != nullptr\) )?(items->set|items->push|coll::insert_at)"
                        r"\((.*)\);\n", code)
    checked = 0
    for before, kind, args in stores:
        value = args.rsplit(", ", 1)[-1]
        if re.match(r"gen::of_(int|double)\(", value):
            continue
        assert value == "std::move(v)", (kind, args)
        assert before.rstrip().endswith("if (py::py_error_pending()) return -1;") or \
            before.rstrip().endswith("if (py::py_error_pending()) return;"), (kind, args)
        checked += 1
    assert checked > 100


# ---- get_type() with an error pending ---------------------------------------------------------------------

@pytest.fixture(params=["object", "value"])
def typed(request, psd):
    """An object of a class (GetObjType) or of a value type (GetStcType), with its host member."""
    if request.param == "object":
        return psd.fileformats.psd.PsdImage(2, 2), "GetObjType"
    return psd.Rectangle(0, 0, 1, 1), "GetStcType"


@pytest.mark.parametrize("status", [0, 1, 2, -1])
def test_get_type_fails_whenever_an_error_is_pending(probe, typed, managed_calls, status):
    obj, member = typed
    gc.collect()  # earlier tests' garbage is not collected in the middle of the count
    handles = probe.live_handles()
    probe.inject_exception(OBJECT_HOST, member, "System.InvalidOperationException", "no type now", status)
    try:
        with pytest.raises(RuntimeError, match=r"^Proxy error\(System.InvalidOperationException\): no type now$"):
            obj.get_type()
    finally:
        probe.clear_injections()
    assert (OBJECT_HOST, member) in [(t, m) for t, m, _ in managed_calls(OBJECT_HOST)]
    assert probe.live_handles() == handles
    # Nothing left pending to blame the next call for.
    assert type(obj.get_type()).__name__ == "Type"


def test_get_type_without_a_type_and_without_an_error_fails_clearly(probe, typed):
    obj, member = typed
    probe.inject_status(OBJECT_HOST, member, 0)
    try:
        with pytest.raises(RuntimeError, match=r"^get_type\(\) failed: the managed side gave no type$"):
            obj.get_type()
    finally:
        probe.clear_injections()
