"""The static callback tables, driven entry by entry from the stand-in as managed code drives them."""

import datetime
import decimal
import gc
import io
import re
import sys
import uuid

import pytest

import brimle_conv_probe as conv
from conftest import run_child


def stable_id(value):
    """A test name without the addresses in a repr, the same in every worker of a parallel run."""
    return re.sub(r" at 0x[0-9a-fA-F]+", "", repr(value))

UTC2 = datetime.timezone(datetime.timedelta(hours=2))


def test_table_shape():
    counts, linked, complete = conv.table_shape()
    assert counts == [11, 14, 4, 1, 1, 11, 11, 3, 13]
    assert linked and complete


def test_tables_were_handed_over(probe):
    assert probe.handed_over()["static_tables"]


# ---- values read back by the managed side -------------------------------------------------------

ROUND_TRIPS = [
    # value, what the managed side read, what writing it back gives
    (None, "Null", None),
    ("h\u00e9\u20ac\U0001F600", "String:h\u00e9\u20ac\U0001F600", "h\u00e9\u20ac\U0001F600"),
    (b"\x00\xff", "Bytes:00ff", bytearray(b"\x00\xff")),
    (memoryview(b"abc")[1:], "Bytes:6263", bytearray(b"bc")),
    (True, "Bool:true", True),
    (-5, "Int32:-5", -5),
    (2**40, "Int64:1099511627776", 2**40),
    (2**63, "UInt64:9223372036854775808", 2**63),
    (0.25, "Double:0.25", 0.25),
    (decimal.Decimal("1.5"), "Decimal:15,0,0,65536", decimal.Decimal("1.5")),
    (decimal.Decimal("-2.50").as_tuple(), "Decimal:250,0,0,2147614720", decimal.Decimal("-2.50")),
    (datetime.datetime(2000, 1, 1), "DateTime:630822816000000000", datetime.datetime(2000, 1, 1)),
    (datetime.datetime(2000, 1, 1, 3, tzinfo=UTC2), "DateTimeOffset:630822924000000000,72000000000",
     datetime.datetime(2000, 1, 1, 3, tzinfo=UTC2)),
    (datetime.date(2000, 1, 1), "DateTime:630822816000000000", datetime.datetime(2000, 1, 1)),
    (datetime.time(12), "DateTime:432000000000", datetime.datetime(1, 1, 1, 12)),
    (datetime.timedelta(microseconds=-1), "TimeSpan:-10", datetime.timedelta(microseconds=-1)),
    (uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"), "Guid:33221100554477668899aabbccddeeff",
     uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")),
]


@pytest.mark.parametrize("value, seen, back", ROUND_TRIPS, ids=[stable_id(r[0]) for r in ROUND_TRIPS])
def test_value_round_trip_through_the_managed_side(probe, value, seen, back):
    assert probe.marshal("DescribeItems", [value]) == seen
    (got,) = probe.marshal("RoundTripItems", [value])
    assert got == back and type(got) is type(back)


def test_lists_and_tuples_travel_as_themselves(probe):
    inner_list, inner_tuple = [1], (2,)
    assert probe.marshal("DescribeItems", [inner_list, inner_tuple]) == "PyList|PyTuple"
    got = probe.marshal("RoundTripItems", [inner_list, inner_tuple])
    assert got[0] is inner_list and got[1] is inner_tuple


def test_unreadable_item_fails_with_the_classifier_error(probe):
    with pytest.raises(TypeError, match="^unknown variant type$"):
        probe.marshal("DescribeItems", [1, object()])


def test_sequences_and_iterables_are_read_item_by_item(probe):
    assert probe.marshal("DescribeSequence", ("a", 1)) == "String:a|Int32:1"
    assert probe.marshal("DescribeIterable", (x for x in [1.5, None])) == "Double:1.5|Null"
    assert probe.marshal("DescribeIterable", {"k": 1}) == "String:k"

    def failing():
        yield 1
        raise ValueError("gone")

    with pytest.raises(ValueError, match="gone"):
        probe.marshal("DescribeIterable", failing())


# ---- list, sequence and iterator entries ---------------------------------------------------------

def test_list_get_item_does_not_wrap_negative_indexes_but_sequence_does(probe):
    items = ["a", "b", "c"]
    for index in (3, -1):
        (status, rec), err = probe.entry("olist.get_item", items, index)
        assert status == -2 and err[0] == "IndexError"
    (status, rec), err = probe.entry("oseq.get_item", items, -1)
    assert (status, rec, err) == (0, (3, "String:c"), None)
    (status, rec), err = probe.entry("oseq.get_item", items, 3)
    assert status == -2 and err[0] == "IndexError"


def test_list_get_item_of_unclassifiable_item_is_an_error(probe):
    (status, rec), err = probe.entry("olist.get_item", [object()], 0)
    assert status == -1 and err == ("TypeError", "unknown variant type")


def test_item_entries_consume_the_item_reference(probe):
    item = object()
    before = sys.getrefcount(item)
    items = [1, 2, 3]
    assert probe.entry("olist.set_item", items, 5, item) == (-2, ("IndexError", "list assignment index out of range"))
    assert probe.entry("olist.contains", items, item) == (0, None)
    assert probe.entry("olist.index_of", items, item) == (-1, None)
    assert probe.entry("oseq.contains", items, item) == (0, None)
    assert probe.entry("oseq.index_of", items, item) == (-1, None)
    assert probe.entry("olist.remove", items, item)[0] == -1
    assert sys.getrefcount(item) == before


def test_list_add_insert_remove(probe):
    items = [1, 2, 3]
    assert probe.entry("olist.add", items, 4) == (4, None)
    assert probe.entry("olist.insert", items, 100, 5) == (0, None)
    assert probe.entry("olist.insert", items, 0, 0) == (0, None)
    assert probe.entry("olist.set_item", items, 1, "x") == (0, None)
    assert probe.entry("olist.remove", items, 4) == (0, None)
    assert items == [0, "x", 2, 3, 5]
    status, err = probe.entry("olist.remove", items, 99)
    assert status == -1 and err[0] == "ValueError"


def test_searches(probe):
    assert probe.entry("olist.contains", [1, 2], 2) == (1, None)
    assert probe.entry("olist.index_of", [1, 2], 2) == (1, None)
    assert probe.entry("oseq.index_of", (1, 2, 3), 3) == (2, None)
    assert probe.entry("oseq.contains", (1, 2, 3), 3) == (1, None)


class Touchy:
    def __eq__(self, other):
        raise ArithmeticError("no comparing")

    __hash__ = object.__hash__


@pytest.mark.parametrize("name, status", [
    ("olist.contains", -1), ("olist.index_of", -2), ("oseq.contains", -1), ("oseq.index_of", -2),
])
def test_search_errors(probe, name, status):
    result, err = probe.entry(name, [Touchy()], 1)
    assert result == status and err == ("ArithmeticError", "no comparing")


def test_iterator_steps(probe):
    it = iter([7])
    (status, rec), err = probe.entry("iter.next", it)
    assert (status, rec, err) == (0, (6, "Int32:7"), None)
    assert probe.entry("iter.next", it) == ((1, None), None)

    def raising():
        raise KeyError("k")
        yield

    (status, rec), err = probe.entry("iter.next", raising())
    assert status == 2 and err[0] == "KeyError"


def test_iterator_item_reference_is_handed_to_the_managed_side(probe):
    item = object()
    before = sys.getrefcount(item)
    probe.entry("iter.next", iter([item]))  # unclassifiable: the item is released again
    assert sys.getrefcount(item) == before


# ---- collection entries ----------------------------------------------------------------------------

def test_lengths(probe):
    assert probe.entry("ucol.list_length", [1, 2]) == (2, None)
    assert probe.entry("ucol.list_longlength", [1, 2, 3]) == (3, None)
    assert probe.entry("ucol.sequence_length", "abcd") == (4, None)
    assert probe.entry("ucol.sequence_longlength", (1,)) == (1, None)
    assert probe.entry("ucol.object_length", {1: 1}) == (1, None)
    status, err = probe.entry("ucol.object_length", 5)
    assert status == -1 and err[0] == "TypeError"


def test_remove_at_and_clear(probe):
    items = [1, 2, 3]
    assert probe.entry("ucol.remove_at", items, 1) == (0, None)
    status, err = probe.entry("ucol.remove_at", items, 9)
    assert status == -2 and err[0] == "IndexError"
    status, err = probe.entry("ucol.remove_at", {}, 0)
    assert status == -1 and err[0] == "KeyError"
    assert probe.entry("ucol.clear", items) == (0, None) and items == []
    assert probe.entry("ucol.clear", (1,))[0] == -1


def test_get_enumerator(probe):
    it, err = probe.entry("ucol.get_enumerator", [1])
    assert err is None and next(it) == 1
    assert probe.entry("ucol.get_enumerator", 5) == (None, ("TypeError", "'int' object is not iterable"))

    class NotAnIterator:
        def __iter__(self):
            return [1]

    result, err = probe.entry("ucol.get_enumerator", NotAnIterator())
    assert result is None and err[0] == "TypeError"


def test_fast_list(probe):
    marker = object()
    before = sys.getrefcount(marker)
    made, err = probe.entry("ucol.create_fast_list", [marker, 2])
    assert err is None and made == [marker, 2]
    del made
    assert sys.getrefcount(marker) == before


def test_utf16_entry(probe):
    assert probe.entry("ucol.unicode_bytes", "a\U0001F600") == ((1, 3, [0x61, 0xD83D, 0xDE00]), None)
    assert probe.entry("ucol.unicode_bytes", 3) == ((0, -1, []), ("TypeError", "can't build Char from 'int'"))


# ---- wrapper objects for managed handles ----------------------------------------------------------

SAMPLE = "Brimle.Kovrin.Testing.SampleObject"


def test_write_tpo_without_registered_type_releases_the_handle(probe):
    base = probe.live_handles()
    handle = probe.make_object(SAMPLE)
    assert probe.entry("tpo.write", handle, 77) == (None, ("TypeError", "unknown wrapper type"))
    assert probe.live_handles() == base
    handle = probe.make_object(SAMPLE)
    assert probe.entry("tpo.try_write", handle, 77) == ((0, "untouched"), None)
    assert probe.live_handles() == base


@pytest.mark.parametrize("entry, type_name", [
    ("olist.write_ilist", "_IListWrapper"),
    ("olist.write_arrlist", "_ArrListWrapper"),
    ("olist.write_array", "_ArrayWrapper"),
])
def test_interop_wrappers_own_their_handle(probe, entry, type_name):
    gc.collect()  # earlier tests' garbage is released before the count starts
    base = probe.live_handles()
    wrapper, err = probe.entry(entry, probe.make_object(SAMPLE))
    assert err is None and type(wrapper).__name__ == type_name
    # The wrapper classifies as a reference object and the managed side sees its object.
    assert probe.marshal("DescribeItems", [wrapper]) == "Object:" + SAMPLE
    del wrapper
    gc.collect()
    assert probe.live_handles() == base


def test_wrapped_items_read_from_a_sequence_are_not_leaked(probe):
    class Fresh:
        """A sequence that makes a new wrapper on every read."""

        def __len__(self):
            return 20

        def __getitem__(self, index):
            if index >= 20:
                raise IndexError(index)
            return probe.entry("olist.write_ilist", probe.make_object(SAMPLE))[0]

    base = probe.live_handles()
    assert probe.marshal("DescribeSequence", Fresh()) == "|".join(["Object:" + SAMPLE] * 20)
    gc.collect()
    # At most the last item read is still kept for the managed side.
    assert probe.live_handles() - base <= 1


# ---- raw I/O ----------------------------------------------------------------------------------

def test_bytesio_as_a_managed_stream(probe):
    s = io.BytesIO()
    assert probe.entry("rawio.write", s, b"hello") == (5, None)
    assert probe.entry("rawio.readbyte", s) == (-1, None)
    assert probe.entry("rawio.length", s) == (5, None)
    assert probe.entry("rawio.tell", s) == (5, None)
    assert probe.entry("rawio.truncate", s, 2) == (0, None)
    assert probe.entry("rawio.tell", s) == (2, None)
    assert probe.entry("rawio.seek", s, 0, 0) == (0, None)
    assert probe.entry("rawio.read", s, 10) == ((2, b"he"), None)
    assert probe.entry("rawio.write_byte", s, 0x21) == (1, None)
    assert probe.entry("rawio.seek", s, -1, 2) == (2, None)
    assert probe.entry("rawio.readbyte", s) == (0x21, None)
    assert probe.entry("rawio.flush", s) == (0, None)
    for cap in ("rawio.readable", "rawio.writable", "rawio.seekable"):
        assert probe.entry(cap, s) == (1, None)
    assert probe.entry("rawio.close", s) == (None, None) and s.closed
    assert probe.entry("rawio.readable", s) == (0, None)
    assert probe.entry("rawio.length", s) == (-3, None)


def test_truncate_beyond_the_position_keeps_it(probe):
    s = io.BytesIO(b"0123456789")
    s.seek(3)
    assert probe.entry("rawio.truncate", s, 8) == (0, None)
    assert s.tell() == 3 and s.getvalue() == b"01234567"


class Scripted(io.BytesIO):
    """A stream whose answers the test chooses; everything else is a BytesIO's."""

    def __init__(self, **answers):
        self.answers = answers

    def __getattribute__(self, name):
        answers = object.__getattribute__(self, "answers")
        if name in answers:
            value = answers[name]
            if isinstance(value, BaseException):
                def fail(*args):
                    raise value
                return fail
            return lambda *args: value
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("answers, name, args, expected", [
    ({"write": None}, "rawio.write", (b"abc",), (0, None)),
    ({"write": "3"}, "rawio.write", (b"abc",), (-1, ("TypeError", "integer argument expected, got 'str'"))),
    ({"write": 2**40}, "rawio.write", (b"abc",), (-1, ("OverflowError", "value '1099511627776' is out of the INT32 range"))),
    ({"readinto": None}, "rawio.read", (4,), ((0, b""), None)),
    ({"readinto": None}, "rawio.readbyte", (), (-2, ("OSError", "no bytes are available for reading"))),
    ({"readinto": OSError("disk")}, "rawio.readbyte", (), (-2, ("OSError", "disk"))),
    ({"readable": 1}, "rawio.readable", (), (-1, ("TypeError", "can't build bool from 'int'"))),
    ({"seekable": False}, "rawio.length", (), (-2, None)),
    ({"tell": "x"}, "rawio.tell", (), (-1, ("TypeError", "integer argument expected, got 'str'"))),
    ({"seek": OSError("no seek")}, "rawio.seek", (0, 0), (-1, ("OSError", "no seek"))),
    ({"flush": ValueError("f")}, "rawio.flush", (), (-1, ("ValueError", "f"))),
    ({"truncate": OSError("t")}, "rawio.truncate", (1,), (-1, ("OSError", "t"))),
    ({"tell": OSError("t")}, "rawio.truncate", (1,), (0, None)),
], ids=lambda v: v if isinstance(v, str) else None)
def test_stream_statuses(probe, answers, name, args, expected):
    assert probe.entry(name, Scripted(**answers), *args) == expected


def test_closed_test_failures_are_chained(probe):
    class NoClosed:
        def readable(self):
            return True

    status, err = probe.entry("rawio.readable", NoClosed())
    assert status == -1 and err == ("TypeError", "An error occurred while checking if the stream is closed")

    class OddClosed(NoClosed):
        closed = 0

    assert probe.entry("rawio.length", OddClosed())[0] == -1


def test_length_failure_is_chained(probe):
    status, err = probe.entry("rawio.length", Scripted(seek=OSError("x")))
    assert status == -1 and err == ("TypeError", "While calculating the length of the stream, an error occurred.")


def test_close_failure_is_reported_as_unraisable(probe):
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda info: seen.append(info.exc_type)
    try:
        assert probe.entry("rawio.close", Scripted(close=OSError("c"))) == (None, None)
    finally:
        sys.unraisablehook = old
    assert seen == [OSError]


def test_stream_view_is_only_valid_during_the_call(probe):
    kept = []

    class Keeper(io.RawIOBase):
        def readinto(self, view):
            kept.append(view)
            memoryview(view)[:2] = b"ok"
            return 2

        def write(self, view):
            with pytest.raises(TypeError):
                memoryview(view)[0] = 1  # read-only memory of the managed caller
            return len(memoryview(view))

    assert probe.entry("rawio.read", Keeper(), 2) == ((2, b"ok"), None)
    assert probe.entry("rawio.write", Keeper(), b"abc") == (3, None)


# A stream that keeps what it is lent, or lies about what it read, must not reach the managed caller's memory
# after the call or past the buffer: each case runs in a child, where a crash is a failed test. `emit` gets
# what every later access through a kept object gave (its value, or the error's type).
_KEEPER = """
import io
import brimle.psd as psd
kept = []
def later(fn, obj):
    try:
        value = fn(obj)
        return value if isinstance(value, (int, str)) else bytes(value).hex()
    except Exception as e:
        return type(e).__name__
class Keeper(io.RawIOBase):
    def readable(self): return True
    def writable(self): return True
    def seekable(self): return False
"""


@pytest.mark.parametrize("body, expected", [
    # a one-byte readinto view (over the caller's stack) kept and written to by a later write
    ("""
class S(Keeper):
    def readinto(self, m):
        kept.append(m)
        return 0
    def write(self, m):
        memoryview(kept[0])[0] = 0x41
        return len(m)
c = psd.StreamContainer(S())
out = [c.read_byte()]
try:
    c.write(b"abc")
except Exception as e:
    out.append(type(e).__name__)
out += [later(len, kept[0]), later(memoryview, kept[0])]
emit(out)
""", [-1, "ValueError", "ValueError", "ValueError"]),
    # a write view and a memoryview of it kept: the view is released, the memoryview holds the bytes it was lent
    ("""
class S(Keeper):
    def write(self, m):
        kept.extend([m, memoryview(m)])
        return len(m)
c = psd.StreamContainer(S())
c.write(b"secret")
junk = [bytes(range(256)) * 4 for _ in range(64)]
emit([later(len, kept[0]), later(bytes, kept[0]), later(bytes, kept[1]), later(len, kept[1])])
""", ["ValueError", "ValueError", b"secret".hex(), 6]),
    # a memoryview of a read view kept and written after the call never reaches the caller's buffer
    ("""
class S(Keeper):
    def readinto(self, m):
        kept.append(memoryview(m))
        m2 = memoryview(m)
        m2[:2] = b"ok"
        return 2
c = psd.StreamContainer(S())
buf = bytearray(4)
n = c.read(buf)
kept[0][:] = b"XXXX"
emit([n, buf.hex()])
""", [2, b"ok\0\0".hex()]),
    # readinto claims more than it was given: the read fails naming the stream's readinto, the buffer is intact
    ("""
class S(Keeper):
    def readinto(self, m):
        memoryview(m)[:] = b"z" * len(m)
        return len(m) + 100000
c = psd.StreamContainer(S())
buf = bytearray(b"........")
out = []
for call in (lambda: c.read(buf, 2, 4), c.read_byte):
    try:
        out.append(call())
    except OSError as e:
        out.append(str(e))
emit(out + [buf.decode()])
""", ["S.readinto() returned invalid length 100004 (should have been between 0 and 4)",
      "S.readinto() returned invalid length 100001 (should have been between 0 and 1)", "........"]),
], ids=["kept-readinto-view", "kept-write-view", "kept-memoryview-of-a-read-view", "readinto-overstates"])
def test_streams_reach_the_callers_memory_only_during_the_call(body, expected):
    r = run_child(_KEEPER + body)
    assert r.returncode == 0, r.stderr
    assert r.value == expected


def test_the_lent_view_has_the_length_of_its_buffer(probe):
    seen = []

    class S(io.RawIOBase):
        def readinto(self, m):
            seen.append(len(m))
            return 0

        def write(self, m):
            seen.append(len(m))
            return len(m)

    assert probe.entry("rawio.read", S(), 5) == ((0, b""), None)
    assert probe.entry("rawio.readbyte", S()) == (-1, None)
    assert probe.entry("rawio.write", S(), b"abc") == (3, None)
    assert seen == [5, 1, 3]


def test_managed_stream_reads_and_writes_whole_files(probe):
    data = bytes(range(256)) * 40
    assert probe.marshal("ReadStream", io.BytesIO(data), None, 1000) == data
    target = io.BytesIO()
    assert probe.marshal("WriteStream", target, data, 777) == len(data)
    assert target.getvalue() == data
