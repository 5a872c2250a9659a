"""The buffers a Python stream is lent when managed code reads or writes it: readinto and write get a
memoryview (so `b[:n] = data`, the usual way to write readinto, works), only bytes the stream wrote or zeros
reach the managed side whatever count it reports, and a buffer kept past the call reaches neither the
caller's memory nor later calls. Cases that could crash run in a child interpreter."""

import io
import weakref

import pytest

from conftest import run_child


class Raw(io.RawIOBase):
    """A plain raw stream over bytes, written the common way: readinto slices into the buffer it is given."""

    def __init__(self, data=b""):
        self.data, self.pos, self.seen = bytearray(data), 0, []

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self.pos = [0, self.pos, len(self.data)][whence] + offset
        return self.pos

    def tell(self):
        return self.pos

    def readinto(self, b):
        self.seen.append((type(b).__name__, b.readonly, len(b)))
        chunk = self.data[self.pos:self.pos + len(b)]
        b[:len(chunk)] = chunk
        self.pos += len(chunk)
        return len(chunk)

    def write(self, b):
        self.seen.append((type(b).__name__, b.readonly, len(b)))
        self.data[self.pos:self.pos + len(b)] = b
        self.pos += len(b)
        return len(b)


def test_a_plain_raw_stream_reads_and_writes_through_a_container(psd):
    raw = Raw(b"hello, world")
    c = psd.StreamContainer(raw)
    buf = bytearray(5)
    assert (c.read(buf), buf) == (5, bytearray(b"hello"))
    assert c.read_byte() == ord(",")
    assert c.to_bytes() == bytearray(b"hello, world")
    c.seek(0, psd.SeekOrigin.END)
    c.write(b"!")
    c.write_byte(ord("?"))
    assert bytes(raw.data) == b"hello, world!?"
    kinds = set(raw.seen)
    assert {("memoryview", False, 5), ("memoryview", False, 1), ("memoryview", True, 1)} <= kinds
    assert {kind for kind, _, _ in kinds} == {"memoryview"}


def test_reads_of_one_size_share_one_memoryview_until_the_stream_keeps_it(psd):
    """Streaming makes no object per call: reads of one size are handed one memoryview, as long as the
    stream keeps none; one it kept is released after its call and the next read gets a new one."""
    class Counting(Raw):
        def __init__(self, data):
            super().__init__(data)
            self.ids, self.refs, self.kept = [], [], []

        def readinto(self, b):
            # The same object, not one made anew at the same address: its weak reference still reaches it.
            self.ids.append(next((i for i, ref in enumerate(self.refs) if ref() is b), len(self.refs)))
            if self.ids[-1] == len(self.refs):
                self.refs.append(weakref.ref(b))
            if len(self.ids) == 3:
                self.kept.append(b)
            return super().readinto(b)

    raw = Counting(bytes(range(64)))
    c = psd.StreamContainer(raw)
    buf = bytearray(4)
    got = [bytes(buf) for _ in range(5) if c.read(buf) == 4]
    assert got == [bytes(range(i, i + 4)) for i in range(0, 20, 4)]
    assert raw.ids == [0, 0, 0, 1, 1]
    with pytest.raises(ValueError):
        raw.kept[0][0]  # released with its call


def test_a_document_opens_and_saves_through_a_plain_raw_stream(psd, fmt):
    doc = fmt.PsdImage(40, 30)
    saved = Raw()
    doc.save(saved)
    again = fmt.PsdImage(Raw(bytes(saved.data)))
    assert (again.width, again.height) == (40, 30)
    assert bytes(saved.data[:4]) == b"8BPS"


@pytest.mark.parametrize("make", [
    lambda path: io.BytesIO(),
    lambda path: io.FileIO(path, "w+b"),
    lambda path: open(path, "w+b"),                 # a buffered stream over a file stream
    lambda path: io.BufferedRandom(io.FileIO(path, "w+b"), 16),
], ids=["BytesIO", "FileIO", "BufferedRandom", "small-buffer"])
def test_the_interpreters_own_streams_read_and_write_through_a_container(psd, tmp_path, make):
    """The interpreter's memory, file and buffered streams are handed the caller's memory itself; what they
    read and write is the same as through any stream, in chunks smaller and larger than their buffers."""
    with make(tmp_path / "s.bin") as stream:
        c = psd.StreamContainer(stream)
        data = bytes(range(256)) * 40
        c.write(data)
        c.write_byte(7)
        c.seek(0, psd.SeekOrigin.BEGIN)
        head, rest = bytearray(3), bytearray(len(data) - 3)
        assert (c.read(head), c.read(rest), c.read_byte(), c.read_byte()) == (3, len(data) - 3, 7, -1)
        assert bytes(head + rest) == data
        assert c.to_bytes() == bytearray(data + b"\x07")


def test_a_method_shadowed_on_the_instance_is_called_with_a_lent_memoryview(psd):
    stream, seen = io.BytesIO(b"abcdef"), []
    def readinto(b):
        seen.append(b)
        b[:2] = b"xy"
        return 2
    stream.readinto = readinto
    buf = bytearray(4)
    assert psd.StreamContainer(stream).read(buf) == 2 and buf == bytearray(b"xy\0\0")
    with pytest.raises(ValueError):
        seen[0][0]  # released with its call


# Each case: `S` is the stream class, `run(c)` what the managed side does with a container over S(); the
# child reports what reached the caller and what a buffer kept past the call gives afterwards.
_CHILD = r'''
import io
import brimle.psd as psd
kept = []
def later(fn):
    try:
        value = fn()
        return value if isinstance(value, (int, str)) else bytes(value).hex()
    except Exception as e:
        return type(e).__name__
class Base(io.RawIOBase):
    def readable(self): return True
    def writable(self): return True
    def seekable(self): return False
    def write(self, b): return len(b)
'''


@pytest.mark.parametrize("body, expected", [
    # A stream that claims a whole read but writes nothing: the caller gets zeros, not the bytes an earlier
    # write lent out of the same storage.
    ("""
class S(Base):
    def readinto(self, b): return len(b)
c = psd.StreamContainer(S())
for size in (8, 4096, 70000):
    c.write(b"secret!!" * (size // 8))
    buf = bytearray(b"\\xff" * size)
    got = c.read(buf)
    assert got == size and buf == bytes(size), (size, bytes(buf[:16]))
emit([c.read_byte(), "ok"])
""", [0, "ok"]),
    # Half written, all claimed: the written half and zeros.
    ("""
class S(Base):
    def readinto(self, b):
        b[:len(b) // 2] = b"a" * (len(b) // 2)
        return len(b)
c = psd.StreamContainer(S())
c.write(b"x" * 64)
buf = bytearray(b"\\xff" * 8)
emit([c.read(buf), buf.decode("latin-1")])
""", [8, "aaaa\0\0\0\0"]),
    # More written than claimed: only what is claimed reaches the caller; the rest of its buffer is kept.
    ("""
class S(Base):
    def readinto(self, b):
        b[:] = b"w" * len(b)
        return 3
c = psd.StreamContainer(S())
buf = bytearray(b"........")
emit([c.read(buf), buf.decode()])
""", [3, "www....."]),
    # A count below zero is refused as one beyond the buffer is; the buffer is intact.
    ("""
class S(Base):
    def readinto(self, b): return -5
c = psd.StreamContainer(S())
buf = bytearray(b"....")
try:
    c.read(buf)
    out = "no error"
except OSError as e:
    out = str(e)
emit([out, buf.decode()])
""", ["S.readinto() returned invalid length -5 (should have been between 0 and 4)", "...."]),
    # The memoryview kept past the call is released; a slice of it kept and written later holds only the
    # lent storage, which no later call gets back.
    ("""
class S(Base):
    def readinto(self, b):
        kept.extend([b, b[1:]])
        b[:2] = b"ok"
        return 2
c = psd.StreamContainer(S())
buf = bytearray(4)
first = c.read(buf)
kept[1][:] = b"ZZZ"
again = bytearray(b"....")
kept_after = len(kept)
second = c.read(again)
emit([first, buf.hex(), later(lambda: len(kept[0])), later(lambda: kept[0][0]), second, again.hex(),
      later(lambda: kept[1])])
""", [2, b"ok\0\0".hex(), "ValueError", "ValueError", 2, b"ok..".hex(), b"ZZZ".hex()]),
    # A buffer exported from the memoryview (it then refuses release) keeps the lent storage alive: writing
    # through it after the call reaches neither the caller nor the next read.
    ("""
import array
class S(Base):
    def readinto(self, b):
        kept.append(memoryview(b).cast("B"))
        b[:1] = b"k"
        return 1
c = psd.StreamContainer(S())
a, b = bytearray(2), bytearray(2)
c.read(a)
kept[0][:] = b"QQ"
c.read(b)
emit([a.hex(), b.hex(), later(lambda: kept[0]), later(lambda: kept[1])])
""", ["6b00", "6b00", b"QQ".hex(), b"k\0".hex()]),
    # A subclass of the interpreter's memory stream may keep what it is given: it gets the lent storage.
    ("""
class S(io.BytesIO):
    def readinto(self, b):
        kept.append(b)
        return super().readinto(b)
c = psd.StreamContainer(S(b"abcd"))
a = bytearray(2)
c.read(a)
emit([a.hex(), later(lambda: kept[0][0])])
""", [b"ab".hex(), "ValueError"]),
    # A buffered stream over a Python raw stream hands the raw stream a view of what it was given: that is
    # the lent storage too, so a view the raw stream keeps never reaches the caller's memory.
    ("""
class R(Base):
    def readinto(self, b):
        kept.append(b)
        b[:len(b)] = b"r" * len(b)
        return len(b)
c = psd.StreamContainer(io.BufferedReader(R(), 8))
a = bytearray(64)
c.read(a)
kept[-1][:1] = b"Z"
emit([a.count(b"r"), a.count(b"Z")])
""", [64, 0]),
], ids=["claims-all-writes-none", "claims-all-writes-half", "writes-more-than-claimed", "negative-count",
        "kept-view-and-slice", "exported-buffer", "memory-stream-subclass", "buffered-over-python-raw"])
def test_only_what_the_stream_wrote_or_zeros_reach_the_caller(body, expected):
    r = run_child(_CHILD + body)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.value == expected
