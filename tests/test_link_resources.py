"""The linked-file resources: their open-ended index and slice access (the managed item getter ends the list),
iteration and membership, the binding that serves Lnk3Resource's items, the data sources they are made from
and the link data sources' own members."""

import datetime
import uuid

import pytest

from conftest import handles_left, injected_status, journal_fixture, raises, short_names, wrapper

LR = "fileformats.psd.layers.layerresources"
LNK2 = wrapper(LR + ".Lnk2Resource")
LNKE = wrapper(LR + ".LnkeResource")
SHORT = short_names({"Lnk2": "Lnk2Resource", "Lnk3": "Lnk3Resource", "Lnke": "LnkeResource", "Link": "LinkResource",
                     "Source": "LinkDataSource", "LiFe": "LiFeDataSource"}, LR)
TOP = 2 ** 31 - 1


@pytest.fixture(scope="module")
def lr(psd):
    return psd.fileformats.psd.layers.layerresources


journal = journal_fixture(SHORT)


def item_calls(journal):
    return [(m, int(a.split(", ")[1])) for t, m, a in journal() if m.startswith("btp_SqGetItem")]


@pytest.fixture
def three(lr):
    """An LnkeResource over three external data sources, named by their file names."""
    sources = []
    for name in ("a", "b", "c"):
        s = lr.LiFeDataSource()
        s.file_name = name
        sources.append(s)
    return lr.LnkeResource(sources)


@pytest.mark.parametrize("key, names, calls", [
    (0, "a", [("btp_SqGetItem", 0)]),
    (2, "c", [("btp_SqGetItem", 2)]),
    (True, "b", [("btp_SqGetItem", 1)]),
    (slice(None), ["a", "b", "c"], [("btp_SqGetItemNoCheck", k) for k in range(4)]),
    (slice(1, None), ["b", "c"], [("btp_SqGetItemNoCheck", k) for k in (1, 2, 3)]),
    (slice(0, 2), ["a", "b"], [("btp_SqGetItemNoCheck", 0), ("btp_SqGetItemNoCheck", 1)]),
    (slice(2, 0, -1), ["c", "b"], [("btp_SqGetItemNoCheck", 2), ("btp_SqGetItemNoCheck", 1)]),
    (slice(None, None, -1), [], [("btp_SqGetItemNoCheck", TOP - 1)]),
    (slice(-1, None), [], [("btp_SqGetItemNoCheck", TOP - 1)]),
    (slice(5, 2), [], []),
    (slice(2, 2), [], []),
])
def test_subscript(lr, three, journal, key, names, calls):
    journal.clear()
    got = three[key]
    if isinstance(names, str):
        assert type(got) is lr.LiFeDataSource and got.file_name == names
    else:
        assert type(got) is list and [s.file_name for s in got] == names
        assert all(type(s) is lr.LiFeDataSource for s in got)
    assert item_calls(journal) == calls


@pytest.mark.parametrize("key, error, text, calls", [
    (3, IndexError, "list index out of range", [("btp_SqGetItem", 3)]),
    (-1, IndexError, "list index out of range", [("btp_SqGetItem", TOP - 1)]),
    (-2 ** 31, IndexError, "list index out of range", [("btp_SqGetItem", -1)]),
    (2 ** 31, OverflowError, "the index (2147483648) is out of the INT32 range", []),
    (-2 ** 32, OverflowError, "the index (-2147483649) is out of the INT32 range", []),
    (2 ** 64, IndexError, None, []),
    (1.0, TypeError, "list indices must be integers or slices, not float", []),
    ("a", TypeError, "list indices must be integers or slices, not str", []),
    (slice(None, None, 0), ValueError, "slice step cannot be zero", []),
])
def test_subscript_refusals(lr, three, journal, key, error, text, calls):
    journal.clear()
    raises(error, text, three.__getitem__, key)
    assert item_calls(journal) == calls


def test_open_slices_are_not_sized_up_front(lr, three, probe):
    import tracemalloc
    tracemalloc.start()
    three[:]
    three[::-1]
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert peak < 1 << 20  # a list of 2**31 slots would take 16 GiB


def test_iteration_and_membership_end_at_status_2(lr, three, journal):
    journal.clear()
    assert [s.file_name for s in three] == ["a", "b", "c"]
    assert item_calls(journal) == [("btp_SqGetItem", k) for k in range(4)]
    first = three[0]
    assert first in three  # the shared comparison: the same managed object
    assert lr.LiFeDataSource() not in three
    with pytest.raises(TypeError):
        len(three)
    with pytest.raises(TypeError):
        three[0] = first


def test_a_failing_getter_ends_the_slice_with_its_error(lr, three, probe, journal):
    with injected_status(probe, LNKE, "btp_SqGetItem", 5):
        probe.inject_exception(LNKE, "btp_SqGetItemNoCheck", "System.InvalidOperationException", "broken")
        with pytest.raises(RuntimeError, match="broken"):
            three[:]
    assert handles_left(probe, lambda: three[:]) == 0


def test_empty_resources_and_the_lnk2_binding(lr, journal):
    for cls in (lr.Lnk2Resource, lr.Lnk3Resource):
        r = cls()
        journal.clear()
        raises(IndexError, "list index out of range", r.__getitem__, 0)
        assert r[:] == [] and list(r) == []
        assert {t for t, m, _ in journal() if m.startswith("btp_SqGetItem")} == {"Lnk2"}
        assert r.data_source_count == 0 and r.is_empty is True
    assert lr.Lnk2Resource.TYPE_TOOL_KEY != lr.Lnk3Resource.TYPE_TOOL_KEY


def test_lnk3_installs_the_lnk2_slot_functions_in_tables_of_its_own(lr, journal):
    # Tables of its own put the slot wrappers in the type's own dictionary (no length, no item assignment).
    own = {n for n in ("__getitem__", "__len__", "__setitem__", "__iter__") if n in lr.Lnk3Resource.__dict__}
    assert own == {"__getitem__"}
    r = lr.Lnk3Resource()
    journal.clear()
    raises(IndexError, "list index out of range", lr.Lnk3Resource.__dict__["__getitem__"], r, 5)
    raises(TypeError, "list indices must be integers or slices, not str", r.__getitem__, "x")
    assert [(t, m, a.split(", ")[1]) for t, m, a in journal()] == [("Lnk2", "btp_SqGetItem", "5")]


@pytest.mark.parametrize("sources, count", [
    ([], 0), ((), 0), (None, 0), ("tuple", 2),
])
def test_data_sources_argument_kinds(lr, journal, sources, count):
    if sources == "tuple":
        sources = (lr.LiFeDataSource(), lr.LiFdDataSource())
    r = lr.LnkeResource(data_sources=sources)
    assert r.data_source_count == count and r.is_empty is (count == 0)
    assert [m for t, m, _ in journal() if t == "Lnke" and m.startswith("ctor_")] == ["ctor_001_LnkeResource"]


@pytest.mark.parametrize("bad, text", [
    (3, "can't build Array value from 'int'"),
    ("ab", "can't build Array value from 'str'"),
])
def test_data_sources_refused(lr, bad, text):
    with pytest.raises(TypeError) as info:
        lr.LnkeResource(bad)
    assert info.value.args == (["function takes at most 0 arguments (1 given)", text],)


def test_data_source_elements_are_converted(lr):
    with pytest.raises(TypeError, match="can't build LinkDataSource value from 'int'"):
        lr.LnkeResource([lr.LiFeDataSource(), 5])


# ---- link data sources --------------------------------------------------------------------------------

def test_link_data_source_members(lr, journal):
    made = lr.LiFdDataSource(3, uuid.UUID(int=9), "orig.psd", "8BPS", None)
    assert made.version == 3 and made.unique_id == uuid.UUID(int=9)
    assert made.original_file_name == "orig.psd" and made.file_type == "8BPS" and made.file_creator is None
    made.data = b"\x00\x01"
    assert made.data == bytearray(b"\x00\x01")
    raises(TypeError, "can't build bool from 'int'", setattr, made, "asset_locked_state", 1)
    raises(TypeError, "can't build String from 'bytes'", setattr, made, "child_doc_id", b"x")
    raises(TypeError, "type has no available constructor", lr.LinkDataSource)
    external = lr.LiFeDataSource()
    when = datetime.datetime(2024, 5, 6, 7, 8, 9)
    external.date = when
    external.file_size = 2 ** 40
    assert external.date == when and external.file_size == 2 ** 40
    assert lr.LinkDataSourceType(2) is lr.LinkDataSourceType.LI_FE


def test_link_data_source_constructor_refusals(lr):
    with pytest.raises(TypeError) as info:
        lr.LiFeDataSource(1, "not a uuid", "a", "b", "c")
    assert info.value.args == (["function takes at most 0 arguments (5 given)", "can't build Guid from 'str'"],)
