"""_StreamWrapper: a managed stream as a Python binary file, observed through the stand-in's journal.
Streams come from the stand-in's test type Streams (a managed memory stream, or a managed stream over
a Python file object driven through the raw I/O table) and reach Python through _reinterpret_obj."""

import gc
import io

import pytest

from conftest import raises, run_child, sibling_to_object

API = "Brimle.Kovrin.Interop.SiApiStream"
OBJECT_HOST = "Brimle.Kovrin.Interop.ObjectHost"
STREAMS = "Brimle.Kovrin.Testing.Streams"
CLOSED = "I/O operation on closed stream"
NOT_SEEKABLE = "the operation supported only for seekable inner streams. the inner stream is not seekable"
NOT_SEEKABLE_CHECK = ("the operation supported only for seekable inner streams. an exception was thrown during "
                      "'CanSeek' check")
NOT_SEEKABLE_FLAG, NOT_WRITABLE_FLAG, NOT_READABLE_FLAG = 1, 2, 4


@pytest.fixture(scope="module")
def SW(psd):
    return psd._kovrin._interop._StreamWrapper


@pytest.fixture(scope="module")
def to_object(psd):
    """A reflection Object of the sibling over a raw handle (the object takes the handle over)."""
    return sibling_to_object()


def new_stream(probe, SW, to_object, data=b"", flags=0, over=None):
    """(stream wrapper, reflection object holding the original handle, its handle id)."""
    if over is not None:
        hid = probe.call(STREAMS, "OverFile", over, None, 0)
    else:
        hid = probe.call(STREAMS, "Memory", data, None, flags)
    obj = to_object(probe.handle_address(hid))
    return SW._reinterpret_obj(obj), obj, hid


@pytest.fixture
def make(probe, SW, to_object):
    """make(data=b"", flags=0, over=None) -> stream wrapper; make.hid names the managed stream."""
    keep = []

    def make(data=b"", flags=0, over=None):
        stream, obj, make.hid = new_stream(probe, SW, to_object, data, flags, over)
        keep.append(obj)
        probe.clear_journal()
        return stream
    yield make
    probe.clear_injections()


def calls(probe, *members):
    """(member, arguments after the stream's handle) of the stream members called, in order."""
    out = []
    for type_name, member, args in probe.journal():
        if type_name == API and (not members or member in members):
            out.append((member, args.split(", ", 1)[1] if ", " in args else ""))
    return out


def contents(probe, hid):
    return bytes(probe.call(STREAMS, "Contents", None, None, hid))


# ---- reading -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("data, args, result, reads", [
    (b"x" * 3000, (), b"x" * 3000, ["1024", "4096", "2120"]),
    (b"abcd", (None,), b"abcd", ["1024", "1020"]),
    (b"abcd", (-1,), b"abcd", ["1024", "1020"]),
    (b"abcd", (10,), b"abcd", ["10"]),  # a short count is not retried
    (b"abcd", (2,), b"ab", ["2"]),
    (b"abcd", (0,), b"", ["0"]),
    (b"", (), b"", ["1024"]),
])
def test_read_asks_for_growing_chunks(probe, make, data, args, result, reads):
    s = make(data)
    assert s.read(*args) == result
    assert calls(probe) == [("Read", n) for n in reads]


def test_readall_reads_everything(probe, make):
    s = make(b"y" * 70000)
    assert s.readall() == b"y" * 70000
    # 1024 bytes, +4096 while at most 8 KiB, then threefold up to 64 KiB; each read fills the new room.
    assert [n for _, n in calls(probe, "Read")] == ["1024", "4096", "4096", "18432", "55296", "12944"]


@pytest.mark.parametrize("data, args, line, reads, seek", [
    (b"ab\ncd", (), b"ab\n", ["1024"], "-2, 1"),
    (b"abc\n", (2,), b"ab", ["2"], None),
    (b"abc\n", (0,), b"", ["0"], None),
    (b"abc\n", (None,), b"abc\n", ["1024"], None),
    (b"abcdef", (4,), b"abcd", ["4"], None),
    (b"x" * 2000 + b"\nz", (), b"x" * 2000 + b"\n", ["1024", "4096"], "-1, 1"),
    (b"ab", (), b"ab", ["1024", "1022"], None),
])
def test_readline_reads_ahead_and_gives_back_the_excess(probe, make, data, args, line, reads, seek):
    s = make(data)
    assert s.readline(*args) == line
    assert calls(probe, "Read") == [("Read", n) for n in reads]
    assert calls(probe, "Seek") == ([("Seek", seek)] if seek else [])
    assert s.tell() == len(line)


def test_readline_walks_the_lines(make):
    s = make(b"ab\ncd")
    assert [s.readline(), s.readline(), s.readline()] == [b"ab\n", b"cd", b""]


def test_lines_by_iteration_and_readlines(make):
    data = b"ab\ncd\nef"
    assert list(make(data)) == [b"ab\n", b"cd\n", b"ef"]
    assert make(data).readlines() == [b"ab\n", b"cd\n", b"ef"]
    assert make(data).readlines(0) == [b"ab\n", b"cd\n", b"ef"]
    assert make(data).readlines(4) == [b"ab\n", b"cd\n"]  # 3 is below 4, 6 reaches it
    assert make(data).readlines(3) == [b"ab\n"]


def test_readinto_fills_the_callers_buffer(probe, make):
    s = make(b"abcdef")
    buf = bytearray(4)
    assert s.readinto(buf) == 4 and buf == b"abcd"
    assert s.readinto(buf) == 2 and buf == b"efcd"
    assert s.readinto(memoryview(buf)[1:3]) == 0
    assert s.readinto(bytearray()) == 0
    assert calls(probe, "Read") == [("Read", "4"), ("Read", "4"), ("Read", "2"), ("Read", "0")]


@pytest.mark.parametrize("arg, name", [(b"abc", "bytes"), (None, "None"), ("abc", "str"),
                                        (memoryview(bytearray(8))[::2], "memoryview")])
def test_readinto_refuses_what_it_cannot_fill(probe, make, arg, name):
    s = make(b"abc")
    raises(TypeError, f"readinto argument must be read-write bytes-like object, not '{name}'", s.readinto, arg)
    assert calls(probe) == []


def test_a_short_or_negative_managed_count_is_checked(probe, make):
    s = make(b"abc")
    probe.inject_status(API, "Read", -3)
    raises(OSError, "the managed stream answered -3 to a read of 2 bytes", s.read, 2)
    probe.inject_status(API, "Read", 9)
    raises(OSError, "the managed stream answered 9 to a read of 4 bytes", s.readinto, bytearray(4))


# ---- writing ---------------------------------------------------------------------------------------------

def test_write_passes_the_buffer_and_answers_its_length(probe, make):
    s = make()
    assert s.write(b"") == 0
    assert calls(probe, "Write") == [("Write", "0")]  # an empty buffer still writes once
    assert s.write(b"abc") == 3
    assert s.write(memoryview(b"xdef")[1:]) == 3
    assert s.writelines([b"g", bytearray(b"hi")]) is None
    assert contents(probe, make.hid) == b"abcdefghi"


@pytest.mark.parametrize("arg, name", [("abc", "str"), (None, "None"), (5, "int")])
def test_write_refuses_what_is_no_bytes(probe, make, arg, name):
    s = make()
    raises(TypeError, f"write argument must be bytes-like object, not '{name}'", s.write, arg)
    raises(TypeError, f"write argument must be bytes-like object, not '{name}'", s.writelines, [b"a", arg, b"b"])
    assert calls(probe, "Write") == [("Write", "1")]  # writelines stops at the first failure


def test_write_reports_the_managed_failure(probe, make):
    s = make(flags=NOT_WRITABLE_FLAG)
    raises(RuntimeError, "Proxy error(System.NotSupportedException): Stream does not support writing.", s.write, b"a")


# ---- positioning, capabilities, truncation -------------------------------------------------------------

def test_seek_and_tell_reach_the_managed_stream(probe, make):
    s = make(b"abcdef")
    assert s.seek(2) == 2
    assert s.seek(1, 1) == 3
    assert s.seek(-1, 2) == 5
    assert s.tell() == 5 and s.read() == b"f"
    assert calls(probe, "Seek", "Position") == [("Seek", "2, 0"), ("Seek", "1, 1"), ("Seek", "-1, 2"), ("Position", "")]


@pytest.mark.parametrize("args, result, call", [((), 2, "1, 0"), ((None,), 2, "1, 0"), ((4,), 4, "0, 4"),
                                                 ((0,), 0, "0, 0")])
def test_truncate(probe, make, args, result, call):
    s = make(b"abcdef")
    s.seek(2)
    probe.clear_journal()
    assert s.truncate(*args) == result
    assert calls(probe, "SetLength") == [("SetLength", call)]
    assert contents(probe, make.hid) == b"abcdef"[:result]


@pytest.mark.parametrize("flags, answers", [(0, (True, True, True)), (NOT_SEEKABLE_FLAG, (True, False, True)),
                                            (NOT_WRITABLE_FLAG, (True, True, False)),
                                            (NOT_READABLE_FLAG, (False, True, True))])
def test_capabilities(make, flags, answers):
    s = make(flags=flags)
    assert (s.readable(), s.seekable(), s.writable()) == answers
    assert s.isatty() is False


def test_capabilities_use_the_low_byte(probe, make):
    s = make()
    probe.inject_status(API, "CanRead", 0x100)
    probe.inject_status(API, "CanWrite", 0x101)
    assert (s.readable(), s.writable()) == (False, True)


@pytest.mark.parametrize("op", ["readline", "readlines", "iter"])
def test_line_operations_need_a_seekable_stream(probe, make, op):
    s = make(b"ab\ncd", flags=NOT_SEEKABLE_FLAG)
    fn = iter if op == "iter" else getattr(s, op)
    args = (s,) if op == "iter" else ()
    raises(TypeError, NOT_SEEKABLE, fn, *args)
    assert calls(probe, "Read") == []
    probe.inject_exception(API, "CanSeek", "System.IO.IOException", "gone")
    error = raises(TypeError, NOT_SEEKABLE_CHECK, fn, *args)
    assert str(error.__cause__) == "Proxy error(System.IO.IOException): gone"
    probe.clear_injections()
    assert s.read() == b"ab\ncd"  # reading needs no seeking


# ---- argument checks come first --------------------------------------------------------------------------

@pytest.mark.parametrize("method, args, exc, message", [
    ("read", (1, 2), TypeError, "read() takes at most 1 argument (2 given)"),
    ("readline", (1, 2), TypeError, "readline() takes at most 1 argument (2 given)"),
    ("readlines", (1, 2, 3), TypeError, "readlines() takes at most 1 argument (3 given)"),
    ("truncate", (1, 2), TypeError, "truncate() takes at most 1 argument (2 given)"),
    ("read", ("x",), TypeError, "argument should be integer or None, not 'str'"),
    ("readline", (1.5,), TypeError, "argument should be integer or None, not 'float'"),
    ("readlines", (b"",), TypeError, "argument should be integer or None, not 'bytes'"),
    ("read", (2 ** 70,), OverflowError, "cannot fit 'int' into an index-sized integer"),
    ("seek", (-1,), ValueError, "negative seek value -1"),
    ("seek", (0, 3), ValueError, "invalid whence (3, should be 0, 1 or 2)"),
    ("seek", (0, -1), ValueError, "invalid whence (-1, should be 0, 1 or 2)"),
    ("seek", ("a",), TypeError, None),
])
def test_argument_errors_come_before_the_closed_check(probe, make, method, args, exc, message):
    s = make(b"abc")
    s.close()
    probe.clear_journal()
    raises(exc, message, getattr(s, method), *args)
    assert calls(probe) == []


def test_keywords_are_refused(make):
    with pytest.raises(TypeError):
        make().read(size=1)


# ---- closing -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("method, args", [
    ("read", ()), ("read", (1,)), ("readall", ()), ("readline", ()), ("readlines", ()), ("readinto", (bytearray(1),)),
    ("write", (b"",)), ("write", (b"x",)), ("writelines", ([],)), ("seek", (0,)), ("tell", ()), ("truncate", ()),
    ("flush", ()), ("readable", ()), ("seekable", ()), ("writable", ()), ("isatty", ()),
])
def test_a_closed_stream_refuses(probe, make, method, args):
    s = make(b"abc")
    s.close()
    probe.clear_journal()
    raises(ValueError, CLOSED, getattr(s, method), *args)
    assert calls(probe) == []


def test_close_is_done_once_and_sticks(probe, make):
    s = make(b"ab\ncd")
    assert s.closed is False
    assert s.close() is None and s.close() is None
    assert s.closed is True
    assert calls(probe) == [("Close", "")]
    raises(ValueError, CLOSED, iter, s)
    raises(ValueError, "fileno method is not supported", s.fileno)
    # next() makes no closed check of its own: the managed stream answers.
    raises(RuntimeError, "Proxy error(System.ObjectDisposedException): Cannot access a closed Stream.", next, s)


def test_close_marks_the_stream_closed_even_when_it_fails(probe, make):
    s = make()
    probe.inject_exception(API, "Close", "System.IO.IOException", "disk gone")
    raises(RuntimeError, "Proxy error(System.IO.IOException): disk gone", s.close)
    assert s.closed is True


def test_fileno_is_not_supported(make):
    raises(ValueError, "fileno method is not supported", make().fileno)


def test_with_disposes_and_closes(probe, make):
    s = make(b"abc")
    with s as inner:
        assert inner is s
    assert s.closed is True
    assert [(t, m) for t, m, _ in probe.journal() if m == "Dispose"] == [(OBJECT_HOST, "Dispose")]
    s = make(b"abc")
    with pytest.raises(KeyError):
        with s:
            raise KeyError("body")
    assert s.closed is True
    assert s.__exit__() is None


# ---- streams over Python file objects ------------------------------------------------------------------

def test_managed_stream_over_a_python_file(make):
    bio = io.BytesIO(b"ab\ncd\n")
    s = make(over=bio)
    assert (s.readable(), s.seekable(), s.writable()) == (True, True, True)
    assert s.readline() == b"ab\n"
    assert bio.tell() == 3  # the read-ahead went back through the file's own seek
    assert list(s) == [b"cd\n"]
    assert s.seek(0, 2) == 6
    assert s.write(b"ef") == 2 and s.tell() == 8
    assert bio.getvalue() == b"ab\ncd\nef"
    assert s.truncate(4) == 4 and bio.getvalue() == b"ab\nc"
    s.close()
    assert bio.closed


def test_managed_stream_over_a_binary_file(make, tmp_path):
    path = tmp_path / "data.bin"
    path.write_bytes(b"line one\nline two\n")
    with open(path, "rb") as f:
        s = make(over=f)
        assert s.readlines() == [b"line one\n", b"line two\n"]
        buf = bytearray(4)
        s.seek(5)
        assert s.readinto(buf) == 4 and buf == b"one\n"


def test_a_failing_python_file_reports_its_error(make):
    class Broken(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, b):
            raise OSError("no medium")
    s = make(over=Broken())
    raises(OSError, "no medium", s.read, 3)


# ---- construction, null handles, casting ---------------------------------------------------------------

def test_no_constructor_and_no_subclass(SW):
    raises(TypeError, "type has no available constructor", SW)
    with pytest.raises(TypeError):
        type("Sub", (SW,), {})


@pytest.mark.parametrize("method, args", [("read", (1,)), ("readable", ()), ("tell", ()), ("write", (b"a",))])
def test_a_null_handle_reaches_the_managed_side(probe, SW, method, args):
    s = SW.__new__(SW)
    probe.clear_journal()
    raises(RuntimeError, "Proxy error(System.NullReferenceException): Object reference not set to an instance of an "
                         "object.", getattr(s, method), *args)
    assert [a.split(", ")[0] for t, m, a in probe.journal() if t == API] == ["null"]


def test_casting_services(probe, SW, make):
    s = make(b"abc")
    assert SW._is_assignable(s) is True
    probe.clear_journal()
    assert SW._is_assignable(5) is False and SW._is_assignable(None) is False
    assert calls(probe) == []
    cast = SW._cast_to(s)
    assert cast.status == 1 and type(cast.value) is SW and cast.value.read() == b"abc"
    assert SW._cast_to(object()).status == 0
    assert SW._cast_to(None).status == 1 and SW._cast_to(None).value is None
    probe.clear_journal()
    assert SW._cast_as(None).status == 0
    assert calls(probe) == [("btp_CastAs", "")] and probe.journal()[-1][2] == "null"
    assert s._cast_from(int).status == 0
    assert SW._type_of() is not None and calls(probe)[-1] == ("btp_TypeOf", "")
    raises(TypeError, "_reinterpret_obj() expects a .Net Object argument, got a int object", SW._reinterpret_obj, 5)


def test_handles_are_released(probe, SW, to_object):
    gc.collect()
    live = probe.live_handles()
    for _ in range(3):
        s, obj, _ = new_stream(probe, SW, to_object, b"ab\ncd")
        del obj
        list(s)
        SW._cast_to(s)
        s.close()
        del s
    gc.collect()
    assert probe.live_handles() == live


def test_marks_and_interface_set(psd, SW):
    interop = psd._kovrin._interop
    assert SW.__dict__["_brimle_clr_host"] is None and SW.__dict__["_brimle_clr_castable_obj"] is None
    assert SW.__dict__["_additional_interfaces"] == {interop._IDisposableWrapper}
    assert (SW.__name__, SW.__module__) == ("_StreamWrapper", "brimle.psd._kovrin._interop")


# ---- validity --------------------------------------------------------------------------------------------

def test_a_missing_member_makes_the_stream_type_unusable():
    r = run_child("""
        import brimle.psd, brimle_standin_probe as probe
        interop = brimle.psd._kovrin._interop
        SW = interop._StreamWrapper
        out = []
        for fn in (SW._type_of, lambda: SW.__new__(SW), lambda: SW._cast_to(None), lambda: SW._is_assignable(1)):
            try:
                fn()
                out.append(None)
            except TypeError as e:
                out.append([str(e), e.__cause__ is None])
        interop._IterableWrapper._type_of()
        emit([out, [b[2] for b in probe.bindings() if b[1].endswith("SiApiStream")]])
    """, env={"BRIMLE_STANDIN_HIDE": "Brimle.Kovrin.Interop.SiApiStream::Length"})
    assert r.returncode == 0, r.stderr
    errors, bound = r.value
    text = ("While initializing the host for the 'Brimle.Kovrin.Interop.SiApiStream (Assembly=WrpInterop.Brimle.PSD)' "
            "type, an error occurred - Method 'Length' not found (error=-2146233069)")
    assert errors == [[text, True]] * 4  # the same text every time, never chained
    assert bound == ["CanRead", "CanSeek", "CanWrite", "Length"]  # asked once; Flush and later stay unbound
