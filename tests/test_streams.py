"""Stream containers (StreamContainer, FileStreamContainer, SplitStreamContainer) and the sources, observed
through the stand-in's journal: stream and byte-buffer arguments, stream results, the overload trials of
save, the real _cast_from, the static field and the disposable protocol."""

import array
import gc
import io
import pathlib
import weakref

import pytest

from conftest import journal_fixture, raises, run_child, sibling_to_object, wrapper

CONTAINER = wrapper("StreamContainer")
FILE_CONTAINER = wrapper("FileStreamContainer")
SPLIT = wrapper("SplitStreamContainer")
SOURCE = wrapper("Source")
FILE_SOURCE = wrapper("sources.FileSource")
CREATE_SOURCE = wrapper("sources.FileCreateSource")
OPEN_SOURCE = wrapper("sources.FileOpenSource")
STREAM_SOURCE = wrapper("sources.StreamSource")
STREAM_API = "Brimle.Kovrin.Interop.SiApiStream"
OBJECT_HOST = "Brimle.Kovrin.Interop.ObjectHost"
STREAMS = "Brimle.Kovrin.Testing.Streams"
OUT_OF_BOUNDS = ("Offset and length were out of bounds for the array or count is greater than the number of "
                 "elements from index to the end of the source collection.")
SHORT = {CONTAINER: "StreamContainer", FILE_CONTAINER: "FileStreamContainer", SPLIT: "SplitStreamContainer",
         SOURCE: "Source", FILE_SOURCE: "FileSource", CREATE_SOURCE: "FileCreateSource",
         OPEN_SOURCE: "FileOpenSource", STREAM_SOURCE: "StreamSource", STREAM_API: "SiApiStream",
         OBJECT_HOST: "ObjectHost"}


def proxy(exception, message):
    return f"Proxy error({exception}): {message}"


journal = journal_fixture(SHORT)  # the stream classes, the interop stream and the object host


@pytest.fixture
def C(psd):
    return psd.StreamContainer


@pytest.fixture
def managed_stream(probe, psd):
    """managed_stream(data) -> a _StreamWrapper over a managed memory stream of the stand-in."""
    to_object = sibling_to_object()
    keep = []

    def make(data=b""):
        obj = to_object(probe.handle_address(probe.call(STREAMS, "Memory", data, None, 0)))
        keep.append(obj)
        return psd._kovrin._interop._StreamWrapper._reinterpret_obj(obj)
    return make


# ---- types, marks and the sources module ------------------------------------------------------------------

@pytest.mark.parametrize("path, name, base, disposable", [
    ("", "StreamContainer", "DisposableObject", True),
    ("", "FileStreamContainer", "StreamContainer", True),
    ("", "SplitStreamContainer", "StreamContainer", True),
    ("", "Source", "object", False),
    ("sources", "FileSource", "Source", False),
    ("sources", "FileCreateSource", "FileSource", False),
    ("sources", "FileOpenSource", "FileSource", False),
    ("sources", "StreamSource", "Source", False),
])
def test_types_marks_and_bases(psd, path, name, base, disposable):
    module = getattr(psd, path) if path else psd
    cls = getattr(module, name)
    assert f"{cls.__module__}.{cls.__qualname__}" == ".".join(p for p in ("brimle.psd", path, name) if p)
    assert cls.__base__.__name__ == base
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    if disposable:
        marks = {psd._kovrin._interop._IDisposableWrapper}
        assert cls.__dict__["_additional_interfaces"] == marks and cls.__dict__["_implicit_interfaces"] == marks
        assert [k for k in cls.__dict__ if k in ("__enter__", "__exit__")] == ["__enter__", "__exit__"]
    else:
        assert "_additional_interfaces" not in cls.__dict__ and "__enter__" not in dir(cls)


def test_sources_module(psd):
    sources = psd.sources
    assert sources.__name__ == "brimle.psd.sources" and sources.__package__ == "brimle.psd"
    assert not hasattr(sources, "__path__")
    names = [k for k in vars(sources) if not k.startswith("__")]
    assert names == ["FileCreateSource", "FileOpenSource", "FileSource", "StreamSource"]


@pytest.mark.parametrize("cls", ["FileStreamContainer", "Source", "sources.FileSource"])
def test_types_without_constructor(psd, cls):
    t = psd.sources.FileSource if cls == "sources.FileSource" else getattr(psd, cls)
    raises(TypeError, "type has no available constructor", t)


# ---- the constructor: stream arguments --------------------------------------------------------------------

def test_a_container_keeps_the_python_stream_and_gives_that_very_object_back(C, journal):
    b = io.BytesIO(b"abc")
    c = C(b)
    assert c.stream is b and c.stream is b
    assert journal() == [("StreamContainer", "ctor_000_StreamContainer", "python object"),
                         ("StreamContainer", "get_Stream", "#, out"), ("StreamContainer", "get_Stream", "#, out")]


def test_the_container_holds_its_own_reference_and_releases_it(C):
    b = io.BytesIO(b"kept")
    ref = weakref.ref(b)
    c = C(b)
    del b
    gc.collect()
    assert ref() is not None and c.stream.getvalue() == b"kept"
    del c
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("opener", ["raw", "buffered", "bytesio"])
def test_binary_files_are_stream_arguments(C, journal, tmp_path, opener):
    path = tmp_path / "f.bin"
    path.write_bytes(b"0123456789")
    f = {"raw": lambda: open(path, "rb", buffering=0), "buffered": lambda: open(path, "rb"),
         "bytesio": lambda: io.BytesIO(path.read_bytes())}[opener]()
    with f:
        c = C(f)
        assert c.stream is f and c.to_bytes(2, 3) == bytearray(b"234")
    assert journal()[0] == ("StreamContainer", "ctor_000_StreamContainer", "python object")


def test_a_text_file_is_refused_by_both_overloads(C, journal, tmp_path):
    with open(tmp_path / "t.txt", "w") as f:
        e = raises(TypeError, None, C, f)
    assert e.args[0] == ["can't build Stream from '_io.TextIOWrapper'"] * 2
    assert journal() == []


def test_none_reaches_the_managed_constructor(C, journal):
    raises(RuntimeError, proxy("System.ArgumentNullException", "Value cannot be null. (Parameter 'stream')"), C, None)
    assert journal() == [("StreamContainer", "ctor_000_StreamContainer", "null")]


@pytest.mark.parametrize("args, member, text", [
    ((io.BytesIO(),), "ctor_000_StreamContainer", "python object"),
    ((io.BytesIO(), True), "ctor_001_StreamContainer", "python object, 1"),
    ((io.BytesIO(), False), "ctor_001_StreamContainer", "python object, 0"),
])
def test_constructor_trials(C, journal, args, member, text):
    c = C(*args)
    assert journal() == [("StreamContainer", member, text)]
    assert c.is_stream_disposed_on_close is (len(args) == 2 and args[1])


def test_an_int_for_the_flag_fails_both_overloads(C, journal):
    e = raises(TypeError, None, C, io.BytesIO(), 1)
    assert e.args[0] == ["function takes at most 1 argument (2 given)", "can't build bool from 'int'"]
    assert journal() == []


def test_a_managed_stream_passes_as_its_handle_and_comes_back_as_a_new_wrapper(C, psd, managed_stream, journal):
    s = managed_stream(b"xyz")
    journal.clear()
    c = C(s)
    back = c.stream
    assert journal() == [("StreamContainer", "ctor_000_StreamContainer", "#"), ("StreamContainer", "get_Stream", "#, out")]
    assert type(back) is psd._kovrin._interop._StreamWrapper and back is not s and back == s
    assert c.to_bytes() == bytearray(b"xyz")


def test_a_stream_container_is_no_stream_argument(C, journal):
    other = C(io.BytesIO())
    journal.clear()
    e = raises(TypeError, None, C, other)
    assert e.args[0] == ["can't build Stream from 'brimle.psd.StreamContainer'"] * 2
    # The interop stream binding was asked whether the container's managed object is a stream.
    assert [(t, m) for t, m, _ in journal()] == [("SiApiStream", "btp_IsAssignable")] * 2


# ---- members through the journal ----------------------------------------------------------------------------

def c_origin():
    """SeekOrigin, looked up when a case runs (the package is imported by then)."""
    import brimle.psd
    return brimle.psd.SeekOrigin


MEMBER_CASES = [
    ("write", lambda c, o, p: c.write(b"ab"), "call_000_Write", "#, bytes[2]"),
    ("write bytearray slice", lambda c, o, p: c.write(bytearray(4), 1, 2), "call_001_Write", "#, bytes[4], 1, 2"),
    ("write memoryview", lambda c, o, p: c.write(memoryview(b"xyz")), "call_000_Write", "#, bytes[3]"),
    ("read", lambda c, o, p: c.read(bytearray(3)), "call_000_Read", "#, bytes[3]"),
    ("read array", lambda c, o, p: c.read(array.array("B", [0, 0]), 0, 2), "call_001_Read", "#, bytes[2], 0, 2"),
    ("read keywords", lambda c, o, p: c.read(buffer=bytearray(2), offset=1, count=1), "call_001_Read",
     "#, bytes[2], 1, 1"),
    ("to_bytes", lambda c, o, p: c.to_bytes(), "call_000_ToBytes", "#"),
    ("to_bytes range", lambda c, o, p: c.to_bytes(1, 2), "call_001_ToBytes", "#, 1, 2"),
    ("write_to", lambda c, o, p: c.write_to(o), "call_000_WriteTo", "#, #"),
    ("write_to length", lambda c, o, p: c.write_to(o, 2), "call_001_WriteTo", "#, #, 2"),
    ("flush", lambda c, o, p: c.flush(), "call_000_Flush", "#"),
    ("write_byte", lambda c, o, p: c.write_byte(255), "call_000_WriteByte", "#, 255"),
    ("read_byte", lambda c, o, p: c.read_byte(), "call_000_ReadByte", "#"),
    ("seek", lambda c, o, p: c.seek(-1, c_origin().END), "call_000_Seek", "#, -1, 2"),
    ("seek_begin", lambda c, o, p: c.seek_begin(), "call_000_SeekBegin", "#"),
    ("sync_root", lambda c, o, p: c.sync_root, "get_SyncRoot", "#"),
    ("position", lambda c, o, p: c.position, "get_Position", "#"),
    ("set position", lambda c, o, p: setattr(c, "position", 2), "set_Position", "#, 2"),
    ("stream", lambda c, o, p: c.stream, "get_Stream", "#, out"),
    ("disposed on close", lambda c, o, p: c.is_stream_disposed_on_close, "get_IsStreamDisposedOnClose", "#"),
    ("length", lambda c, o, p: c.length, "get_Length", "#"),
    ("set length", lambda c, o, p: setattr(c, "length", 2), "set_Length", "#, 2"),
    ("can_read", lambda c, o, p: c.can_read, "get_CanRead", "#"),
    ("can_seek", lambda c, o, p: c.can_seek, "get_CanSeek", "#"),
    ("can_write", lambda c, o, p: c.can_write, "get_CanWrite", "#"),
    ("static field", lambda c, o, p: c.READ_WRITE_BYTES_COUNT, "getsa_ReadWriteBytesCount", ""),
]


@pytest.mark.parametrize("name, call, member, text", MEMBER_CASES, ids=[c[0] for c in MEMBER_CASES])
def test_members_call_their_managed_member(C, journal, tmp_path, name, call, member, text):
    c, other = C(io.BytesIO(b"abcdef")), C(io.BytesIO())
    journal.clear()
    call(c, other, tmp_path)
    assert journal() == [("StreamContainer", member, text)]


# The six trials of save, in order: the exported functions 000 and 001, the inline overload, then the
# exported functions 002 to 004 (calling "call_003_Save" to "call_005_Save").
SAVE_CASES = [
    ((None,), {}, "call_000_Save", "#, null"),
    (("stream",), {}, "call_000_Save", "#, python object"),
    (("stream", 4096), {}, "call_001_Save", "#, python object, 4096"),
    (("stream", 16, 3), {}, "call_002_Save", "#, python object, 16, 3"),
    (("path",), {}, "call_003_Save", "#, '{path}'"),
    (("path", 16), {}, "call_004_Save", "#, '{path}', 16"),
    (("path", 16, 2), {}, "call_005_Save", "#, '{path}', 16, 2"),
    ((), {"destination_stream": "stream", "buffer_size": 8}, "call_001_Save", "#, python object, 8"),
    ((), {"file_path": "path", "buffer_size": 8, "length": 1}, "call_005_Save", "#, '{path}', 8, 1"),
]


@pytest.mark.parametrize("args, kwargs, member, text", SAVE_CASES)
def test_save_trials(C, journal, tmp_path, args, kwargs, member, text):
    path = str(tmp_path / "saved.bin")
    out = io.BytesIO()
    subst = lambda v: out if v == "stream" else path if v == "path" else v
    c = C(io.BytesIO(b"abcdef"))
    journal.clear()
    try:
        c.save(*[subst(a) for a in args], **{k: subst(v) for k, v in kwargs.items()})
    except RuntimeError:
        assert args == (None,)  # a null stream is the managed side's error
    assert journal() == [("StreamContainer", member, text.format(path=path))]


def test_save_copies_the_contents(C, tmp_path):
    c = C(io.BytesIO(b"abcdef"))
    c.seek_begin()
    out = io.BytesIO()
    c.save(out, 2, 5)
    assert out.getvalue() == b"abcde"
    c.save(str(tmp_path / "all.bin"))
    assert (tmp_path / "all.bin").read_bytes() == b"abcdef"


def test_save_with_a_path_object_lists_six_errors_and_calls_nothing(C, journal, tmp_path):
    c = C(io.BytesIO())
    journal.clear()
    e = raises(TypeError, None, c.save, tmp_path / "x.bin")
    assert e.args[0] == ["can't build Stream from 'PosixPath'"] * 3 + ["can't build String from 'PosixPath'"] * 3
    assert journal() == []


def test_save_without_arguments_lists_the_parser_messages(C):
    e = raises(TypeError, None, C(io.BytesIO()).save)
    assert len(e.args[0]) == 6 and all("missing required argument" in m for m in e.args[0])


# ---- byte buffers ------------------------------------------------------------------------------------------

def test_read_fills_the_buffer_in_place(C):
    c = C(io.BytesIO(b"hello"))
    buf = bytearray(b"......")
    assert c.read(buf, 1, 4) == 4 and buf == bytearray(b".hell.")
    view = memoryview(bytearray(3))
    assert c.read(view) == 1 and bytes(view) == b"o\x00\x00"


@pytest.mark.parametrize("value", [b"abc", memoryview(b"abc")])
def test_read_refuses_read_only_buffers(C, journal, value):
    c = C(io.BytesIO(b"abc"))
    journal.clear()
    # Both overloads: the converter of the first argument fails before the second looks at the count.
    e = raises(TypeError, None, c.read, value)
    assert e.args[0] == ["can't get internal buffer"] * 2
    assert journal() == []


def test_read_with_bytes_and_a_range_fails_the_second_overload_with_the_buffer_error(C):
    c = C(io.BytesIO(b"abc"))
    assert raises(TypeError, None, c.read, b"xyz", 0, 1).args[0] == ["function takes at most 1 argument (3 given)",
                                                                     "can't get internal buffer"]


def test_a_strided_view_is_no_simple_buffer(C):
    c = C(io.BytesIO())
    e = raises(TypeError, None, c.write, memoryview(b"abcdef")[::2])
    assert e.args[0] == ["can't get internal buffer"] * 2
    e = raises(TypeError, None, c.write, memoryview(b"abcdef")[::2], 0, 1)
    assert e.args[0] == ["function takes at most 1 argument (3 given)", "can't get internal buffer"]


@pytest.mark.parametrize("value, message", [
    (5, "can't build byte[] from 'int'"),
    ("text", "can't build byte[] from 'str'"),
])
def test_objects_without_the_buffer_protocol(C, value, message):
    e = raises(TypeError, None, C(io.BytesIO()).write, value, 0, 0)
    assert e.args[0][1] == message


@pytest.mark.parametrize("method", ["write", "read"])
def test_the_view_is_released_when_a_later_argument_fails(C, journal, method):
    buf = bytearray(4)
    c = C(io.BytesIO(b"abcd"))
    journal.clear()
    e = raises(TypeError, None, getattr(c, method), buf, 0, "x")
    assert e.args[0][1] == "integer argument expected, got 'str'"
    buf.extend(b"more")  # a buffer with a live export cannot change size
    assert len(buf) == 8 and journal() == []


@pytest.mark.parametrize("method", ["write", "read"])
def test_the_view_is_released_after_a_managed_failure(C, method):
    buf = bytearray(4)
    c = C(io.BytesIO(b"abcd"))
    raises(RuntimeError, proxy("System.ArgumentException", OUT_OF_BOUNDS), getattr(c, method), buf, 3, 2)
    buf.append(1)
    assert len(buf) == 5


@pytest.mark.parametrize("offset, count, exception, message", [
    (-1, 1, "System.ArgumentOutOfRangeException", "Non-negative number required. (Parameter 'offset')"),
    (0, -1, "System.ArgumentOutOfRangeException", "Non-negative number required. (Parameter 'count')"),
    (3, 2, "System.ArgumentException", OUT_OF_BOUNDS),
    (0, 5, "System.ArgumentException", OUT_OF_BOUNDS),
])
@pytest.mark.parametrize("method", ["write", "read"])
def test_offset_and_count_are_checked_against_the_buffer(C, journal, method, offset, count, exception, message):
    c = C(io.BytesIO(b"abcd"))
    journal.clear()
    raises(RuntimeError, proxy(exception, message), getattr(c, method), bytearray(4), offset, count)
    member = "call_001_Write" if method == "write" else "call_001_Read"
    assert journal() == [("StreamContainer", member, f"#, bytes[4], {offset}, {count}")]
    assert c.position == 0


@pytest.mark.parametrize("call, message, text", [
    (lambda c: c.write(None), "Value cannot be null. (Parameter 'bytes')", "#, null"),
    (lambda c: c.write(None, 0, 0), "Value cannot be null. (Parameter 'buffer')", "#, null, 0, 0"),
    (lambda c: c.read(None), "Value cannot be null. (Parameter 'bytes')", "#, null"),
])
def test_none_for_a_buffer_passes_a_null_array(C, journal, call, message, text):
    c = C(io.BytesIO())
    journal.clear()
    raises(RuntimeError, proxy("System.ArgumentNullException", message), call, c)
    assert [a for _, _, a in journal()] == [text]


def test_writes_reach_the_python_stream(C):
    b = io.BytesIO()
    c = C(b)
    c.write(b"ab")
    c.write(bytearray(b"xcdx"), 1, 2)
    c.write_byte(0x65)
    assert b.getvalue() == b"abcde" and c.position == 5 and c.length == 5


# ---- numbers and enumerations ----------------------------------------------------------------------------

@pytest.mark.parametrize("value, exc, message", [
    (256, OverflowError, "value '256' is out of the UINT8 range"),
    (True, TypeError, "integer argument expected, got 'bool'"),
    (1.0, TypeError, "integer argument expected, got 'float'"),
    (-1, OverflowError, None),
])
def test_write_byte_raises_its_conversion_error_directly(C, journal, value, exc, message):
    c = C(io.BytesIO())
    journal.clear()
    raises(exc, message, c.write_byte, value)
    assert journal() == []


def test_seek_takes_only_seek_origin_members(psd, C, journal):
    c = C(io.BytesIO(b"abcdef"))
    journal.clear()
    raises(TypeError, "can't build SeekOrigin value from 'int'", c.seek, 0, 0)
    assert c.seek(2, psd.SeekOrigin.BEGIN) == 2 and c.seek(1, psd.SeekOrigin.CURRENT) == 3
    assert journal() == [("StreamContainer", "call_000_Seek", "#, 2, 0"), ("StreamContainer", "call_000_Seek", "#, 1, 1")]


def test_read_byte_keeps_the_sign(probe, C, journal):
    c = C(io.BytesIO(b"\xff"))
    assert (c.read_byte(), c.read_byte()) == (255, -1)
    probe.inject_status(CONTAINER, "call_000_ReadByte", -7)
    assert c.read_byte() == -7


def test_results_of_the_members(C):
    c = C(io.BytesIO(b"abcdef"))
    assert type(c.to_bytes()) is bytearray and c.to_bytes() == bytearray(b"abcdef")
    assert c.to_bytes(4, 10) == bytearray(b"ef")
    root = c.sync_root
    assert type(root) is C and root == c and root is not c
    assert (c.can_read, c.can_seek, c.can_write) == (True, True, True)
    c.length = 3
    assert c.to_bytes() == bytearray(b"abc")


def test_a_managed_failure_keeps_the_handle(C):
    c = C(io.BytesIO(b"ab"))
    raises(RuntimeError, proxy("System.ArgumentOutOfRangeException", "Non-negative number required. (Parameter 'position')"),
           c.to_bytes, -1, 1)
    assert c.to_bytes() == bytearray(b"ab")


# ---- static field, casting ---------------------------------------------------------------------------------

def test_the_static_field_on_the_class_and_on_instances(C, journal):
    assert type(C.__dict__["READ_WRITE_BYTES_COUNT"]).__name__ == "_FieldDescrType"
    assert C.READ_WRITE_BYTES_COUNT == 65536 and C(io.BytesIO()).READ_WRITE_BYTES_COUNT == 65536
    with pytest.raises((AttributeError, TypeError)):
        C.READ_WRITE_BYTES_COUNT = 1


def test_the_real_cast_from(psd, C, journal):
    c = C(io.BytesIO())
    journal.clear()
    raises(TypeError, "_cast_from() expects a .Net Type argument, got a int object", c._cast_from, 5)
    assert journal() == []
    r = c._cast_from(C._type_of())
    assert r.status == 1 and type(r.value).__name__ == "Object"
    assert c._cast_from(psd.IImageLoader._type_of()).status == 0
    assert [m for _, m, _ in journal()] == ["btp_TypeOf", "btp_CastFrom", "btp_CastFrom"]


def test_cast_from_statuses_and_failures(probe, C):
    c, t = C(io.BytesIO()), C._type_of()
    probe.inject_status(CONTAINER, "btp_CastFrom", 5)  # a status, and no object written
    r = c._cast_from(t)
    assert (r.status, r.value) == (5, None)
    probe.inject_exception(CONTAINER, "btp_CastFrom", "System.InvalidCastException", "no", -1)
    raises(RuntimeError, proxy("System.InvalidCastException", "no"), c._cast_from, t)
    probe.clear_injections()


def test_casting_services_give_stream_containers(psd, C):
    c = C(io.BytesIO())
    r = C._cast_to(c)
    assert r.status == 1 and type(r.value) is C and r.value == c
    assert C._cast_as(psd.LoadOptions()).status == 0 and C._is_assignable(c) is True
    assert C._is_assignable(io.BytesIO()) is False


# ---- the disposable protocol --------------------------------------------------------------------------------

@pytest.mark.parametrize("dispose_stream", [True, False])
def test_with_disposes_the_container_and_maybe_its_stream(C, journal, dispose_stream):
    b = io.BytesIO(b"x")
    with C(b, dispose_stream) as c:
        assert type(c) is C and c.read_byte() == ord("x")
    assert b.closed is dispose_stream
    assert ("ObjectHost", "Dispose", "#") in journal()
    raises(RuntimeError, proxy("System.ObjectDisposedException",
                               "Cannot access a disposed object. (Object name: 'StreamContainer')"), c.read_byte)


def test_exit_takes_any_arguments_and_enter_gives_the_object(C):
    c = C(io.BytesIO())
    assert c.__enter__() is c
    assert c.__exit__(None, None, None) is None and c.__exit__() is None


# ---- FileStreamContainer ------------------------------------------------------------------------------------

def test_created_file_containers_write_their_file_when_disposed(psd, journal, tmp_path):
    F = psd.FileStreamContainer
    path = str(tmp_path / "made.psd")
    with F.create_file_stream(path, False) as f:
        assert type(f) is F and (f.file_path, f.is_temporal, f.is_created) == (path, False, True)
        f.write(b"8BPS")
    assert (tmp_path / "made.psd").read_bytes() == b"8BPS"
    g = F.open_file_stream(path)
    assert (g.to_bytes(), g.is_created) == (bytearray(b"8BPS"), False)
    members = [m for t, m, _ in journal() if t == "FileStreamContainer"]
    assert members[:2] == ["call_000_CreateFileStream", "get_FilePath"]
    assert "call_000_OpenFileStream" in members


def test_a_temporary_file_container_writes_nothing(psd, tmp_path):
    with psd.FileStreamContainer.create_file_stream(str(tmp_path / "tmp.bin"), True) as f:
        f.write(b"x")
    assert not (tmp_path / "tmp.bin").exists()


@pytest.mark.parametrize("call, exc, message, managed", [
    (lambda F, p: F.create_file_stream(p, 1), TypeError, "can't build bool from 'int'", False),
    (lambda F, p: F.create_file_stream(pathlib.Path(p), True), TypeError, "can't build String from 'PosixPath'", False),
    (lambda F, p: F.create_file_stream(p), TypeError, "function missing required argument 'is_temporal' (pos 2)", False),
    (lambda F, p: F.create_file_stream(None, False), RuntimeError,
     proxy("System.ArgumentNullException", "Value cannot be null. (Parameter 'fileLocation')"), True),
    (lambda F, p: F.open_file_stream(p + ".none"), RuntimeError, None, True),
])
def test_factory_arguments(psd, journal, tmp_path, call, exc, message, managed):
    raises(exc, message, call, psd.FileStreamContainer, str(tmp_path / "f.bin"))
    assert bool(journal()) is managed


def test_factories_pass_a_null_string(psd, journal):
    with pytest.raises(RuntimeError):
        psd.FileStreamContainer.open_file_stream(None)
    assert journal() == [("FileStreamContainer", "call_000_OpenFileStream", "null")]


def test_is_temporal_takes_only_bool(psd, journal, tmp_path):
    f = psd.FileStreamContainer.create_file_stream(str(tmp_path / "a"), False)
    journal.clear()
    raises(TypeError, "can't build bool from 'int'", setattr, f, "is_temporal", 1)
    f.is_temporal = True
    assert f.is_temporal is True
    assert journal() == [("FileStreamContainer", "set_IsTemporal", "#, 1"), ("FileStreamContainer", "get_IsTemporal", "#")]
    with pytest.raises(AttributeError):
        f.is_created = True


def test_file_container_inherits_the_stream_members_and_casts_from_its_own_binding(psd, journal, tmp_path):
    f = psd.FileStreamContainer.create_file_stream(str(tmp_path / "a"), True)
    journal.clear()
    f.write(b"ab")
    r = f._cast_from(psd.StreamContainer._type_of())
    assert r.status == 1
    assert [(t, m) for t, m, _ in journal()] == [("StreamContainer", "call_000_Write"), ("StreamContainer", "btp_TypeOf"),
                                                 ("FileStreamContainer", "btp_CastFrom")]


def test_casting_gives_file_stream_containers(psd, tmp_path):
    f = psd.FileStreamContainer.create_file_stream(str(tmp_path / "a"), True)
    plain = psd.StreamContainer._cast_to(f).value
    assert type(plain) is psd.StreamContainer
    back = psd.FileStreamContainer._cast_as(plain)
    assert back.status == 1 and type(back.value) is psd.FileStreamContainer and back.value.is_temporal is True


# ---- SplitStreamContainer ------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, member, text", [
    (lambda C: (io.BytesIO(b"ab"),), "ctor_000_SplitStreamContainer", "python object"),
    (lambda C: (io.BytesIO(b"ab"), False), "ctor_001_SplitStreamContainer", "python object, 0"),
    (lambda C: (C(io.BytesIO(b"ab")), True), "ctor_002_SplitStreamContainer", "#, 1"),
])
def test_split_constructor_trials(psd, C, journal, make, member, text):
    args = make(C)
    journal.clear()
    s = psd.SplitStreamContainer(*args)
    # The container of the third trial was first offered to the second as a stream (and refused).
    assert [e for e in journal() if e[0] != "SiApiStream"] == [("SplitStreamContainer", member, text)]
    assert s.to_bytes() == bytearray(b"ab")


def test_a_container_without_flag_fails_all_three_split_overloads(psd, C, journal):
    e = raises(TypeError, None, psd.SplitStreamContainer, C(io.BytesIO()))
    assert e.args[0] == ["can't build Stream from 'brimle.psd.StreamContainer'",
                         "can't build Stream from 'brimle.psd.StreamContainer'",
                         "function missing required argument 'dispose_stream' (pos 2)"]


def test_split_containers_join_their_parts(psd, C, journal):
    s = psd.SplitStreamContainer(C(io.BytesIO(b"abc")), True)
    s.insert(1, C(io.BytesIO(b"def")), False)
    s.insert(0, psd.SplitStreamContainer(io.BytesIO(b"01")), True)
    assert (s.length, s.to_bytes()) == (8, bytearray(b"01abcdef"))
    s.seek(0, psd.SeekOrigin.END)
    s.write(b"!")
    assert s.to_bytes(6, 10) == bytearray(b"ef!")
    raises(RuntimeError, None, s.insert, 9, C(io.BytesIO()), False)
    raises(TypeError, "can't build bool from 'int'", s.insert, 0, C(io.BytesIO()), 0)
    assert type(s.stream) is psd._kovrin._interop._StreamWrapper


@pytest.mark.parametrize("args, owner, member", [
    (("stream", 4096, 100), "SplitStreamContainer", "call_000_Save"),
    (("stream",), "StreamContainer", "call_000_Save"),
    (("stream", 64), "StreamContainer", "call_001_Save"),
    (("path",), "StreamContainer", "call_003_Save"),
    (("path", 64), "StreamContainer", "call_004_Save"),
    (("path", 64, 1), "StreamContainer", "call_005_Save"),
])
def test_split_save_tries_its_own_overload_first(psd, journal, tmp_path, args, owner, member):
    s = psd.SplitStreamContainer(io.BytesIO(b"abc"))
    out, path = io.BytesIO(), str(tmp_path / "s.bin")
    journal.clear()
    s.save(*[out if a == "stream" else path if a == "path" else a for a in args])
    assert [(t, m) for t, m, _ in journal()] == [(owner, member)]
    assert (out.getvalue() or (tmp_path / "s.bin").read_bytes())[:1] == b"a"


def test_split_save_lists_six_errors_in_its_order(psd):
    e = raises(TypeError, None, psd.SplitStreamContainer(io.BytesIO()).save, 1.5)
    assert e.args[0] == ["can't build Stream from 'float'"] * 3 + ["can't build String from 'float'"] * 3


def test_split_members_use_their_own_or_the_base_binding(psd, C, journal):
    s = psd.SplitStreamContainer(io.BytesIO(b"abc"))
    other = C(io.BytesIO())
    journal.clear()
    s.read_byte()
    s.write_to(other)
    s.is_stream_disposed_on_close
    assert s._cast_from(5).status == 0 and s._cast_from(C._type_of()).status == 0
    assert [(t, m) for t, m, _ in journal()] == [
        ("SplitStreamContainer", "call_000_ReadByte"), ("StreamContainer", "call_000_WriteTo"),
        ("StreamContainer", "get_IsStreamDisposedOnClose"), ("StreamContainer", "btp_TypeOf")]
    assert other.to_bytes() == bytearray(b"abc")


def test_containers_of_the_derived_types_are_stream_container_arguments(psd, C, tmp_path):
    target = C(io.BytesIO())
    psd.SplitStreamContainer(io.BytesIO(b"s")).write_to(target)
    f = psd.FileStreamContainer.create_file_stream(str(tmp_path / "f"), True)
    f.write(b"f")
    f.write_to(target)
    C(io.BytesIO(b"c")).write_to(f)
    assert target.to_bytes() == bytearray(b"sf") and f.to_bytes() == bytearray(b"fc")
    e = raises(TypeError, None, target.write_to, io.BytesIO())
    assert e.args[0] == ["can't build StreamContainer value from '_io.BytesIO'"] * 2


# ---- sources -------------------------------------------------------------------------------------------------

def test_a_stream_source_gives_back_its_python_stream(psd, C, journal):
    b = io.BytesIO(b"8BPS")
    s = psd.sources.StreamSource(b)
    assert s.stream is b and s.dispose_stream is False
    c = s.get_stream_container()
    assert type(c) is C and c.stream is b and c.to_bytes() == bytearray(b"8BPS")
    assert [(t, m) for t, m, _ in journal()][:4] == [
        ("StreamSource", "ctor_000_StreamSource"), ("StreamSource", "get_Stream"),
        ("StreamSource", "get_DisposeStream"), ("StreamSource", "call_000_GetStreamContainer")]


def test_a_managed_stream_of_a_source_comes_back_as_a_new_wrapper(psd, managed_stream):
    m = managed_stream(b"m")
    s = psd.sources.StreamSource(m, True)
    back = s.stream
    assert type(back) is psd._kovrin._interop._StreamWrapper and back is not m and back == m
    assert s.dispose_stream is True


@pytest.mark.parametrize("call, exc, message", [
    (lambda S, p: S.StreamSource(io.StringIO()), TypeError, ["can't build Stream from '_io.StringIO'"] * 2),
    (lambda S, p: S.FileCreateSource(pathlib.Path(p)), TypeError, ["can't build String from 'PosixPath'"] * 2),
    (lambda S, p: S.FileOpenSource(pathlib.Path(p)), TypeError, "can't build String from 'PosixPath'"),
    (lambda S, p: S.FileCreateSource(p, 1), TypeError, ["function takes at most 1 argument (2 given)",
                                                        "can't build bool from 'int'"]),
    (lambda S, p: S.StreamSource(io.BytesIO(), 0), TypeError, ["function takes at most 1 argument (2 given)",
                                                               "can't build bool from 'int'"]),
])
def test_source_argument_errors(psd, journal, call, exc, message):
    with pytest.raises(exc) as info:
        call(psd.sources, "/tmp/x")
    assert (info.value.args[0] if isinstance(message, list) else str(info.value)) == message
    assert journal() == []


@pytest.mark.parametrize("cls, member", [("FileOpenSource", "ctor_000_FileOpenSource"),
                                         ("FileCreateSource", "ctor_000_FileCreateSource")])
def test_sources_pass_a_null_path(psd, journal, cls, member):
    raises(RuntimeError, proxy("System.ArgumentNullException", "Value cannot be null. (Parameter 'filePath')"),
           getattr(psd.sources, cls), None)
    assert journal()[0][1:] == (member, "null")


def test_file_sources_give_plain_stream_containers(psd, C, tmp_path, journal):
    path = tmp_path / "in.psd"
    path.write_bytes(b"8BPSdata")
    source = psd.sources.FileOpenSource(str(path))
    c = source.get_stream_container()
    assert type(c) is C and c.to_bytes() == bytearray(b"8BPSdata")
    file_view = psd.FileStreamContainer._cast_as(c)
    assert file_view.status == 1 and file_view.value.file_path == str(path)
    assert (source.file_path, source.is_temporal) == (str(path), False)
    create = psd.sources.FileCreateSource(str(tmp_path / "out.psd"), True)
    assert create.is_temporal is True and create.file_path.endswith("out.psd")


def test_is_temporal_is_read_through_each_class_s_own_getter(psd, journal):
    create = psd.sources.FileCreateSource("/tmp/a.psd", True)
    journal.clear()
    assert create.is_temporal is True
    as_file_source = psd.sources.FileSource._cast_as(create).value
    assert type(as_file_source) is psd.sources.FileSource and as_file_source.is_temporal is True
    assert [(t, m) for t, m, _ in journal()] == [("FileCreateSource", "get_IsTemporal"), ("FileSource", "btp_CastAs"),
                                                 ("FileSource", "get_IsTemporal")]


def test_source_s_own_member_on_a_derived_object(psd, journal, tmp_path):
    (tmp_path / "a").write_bytes(b"x")
    source = psd.sources.FileOpenSource(str(tmp_path / "a"))
    journal.clear()
    c = psd.Source.get_stream_container(source)
    assert type(c) is psd.StreamContainer and journal()[0][:2] == ("Source", "call_000_GetStreamContainer")
    plain = psd.Source._cast_to(source).value
    assert type(plain) is psd.Source and plain.get_stream_container().to_bytes() == bytearray(b"x")


def test_missing_file_of_an_open_source(psd, tmp_path):
    source = psd.sources.FileOpenSource(str(tmp_path / "none"))
    raises(RuntimeError, None, source.get_stream_container)


# ---- validity ---------------------------------------------------------------------------------------------------

def test_a_broken_base_binding_makes_the_derived_containers_invalid():
    r = run_child(f"""
        assert try_import() is None
        import io
        import brimle.psd as psd
        out = []
        for use in (lambda: psd.StreamContainer(io.BytesIO()), lambda: psd.SplitStreamContainer(io.BytesIO()),
                    lambda: psd.FileStreamContainer.open_file_stream("x"), lambda: psd.StreamContainer._type_of()):
            try:
                use()
                out.append(None)
            except TypeError as e:
                out.append([str(e), str(e.__cause__) if e.__cause__ else None])
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": f"{CONTAINER}::btp_IsAssignable"})
    out = r.value
    text = (f"While initializing the host for the '{CONTAINER} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            f"occurred - Method 'btp_IsAssignable' not found (error=-2146233069)")
    chained = ["one or more refereced type is not initialized", text]
    assert out == [[text, None], chained, chained, [text, None]]


def test_a_broken_disposable_binding_is_chained():
    r = run_child("""
        assert try_import() is None
        import io
        import brimle.psd as psd
        try:
            psd.StreamContainer(io.BytesIO())
        except TypeError as e:
            emit([str(e), str(e.__cause__)])
    """, env={"BRIMLE_STANDIN_HIDE": "Brimle.Kovrin.Interop.SiApiDisposable::btp_IsAssignable"})
    assert r.value[0] == "one or more refereced type is not initialized"
    assert "Brimle.Kovrin.Interop.SiApiDisposable" in r.value[1]
