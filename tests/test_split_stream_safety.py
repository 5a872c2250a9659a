"""Split stream containers under hostile parts: a container never holds itself, a part's Python code may
change the container it belongs to (from its own thread or another) while an operation runs, a part that
contradicts itself fails the operation with an IOException, and positions and lengths never overflow, on
split streams and on the managed memory streams. Each case runs in a child interpreter (a crash is a failed
case) and reports what it saw and how many managed handles it left."""

import pytest

from conftest import run_child

# `case()` returns what it saw; the runner adds the handles still live once its objects are gone.
_PRELUDE = r'''
import gc, io, threading, time
import brimle.psd as psd
import brimle_standin_probe as probe
C, S, ORIGIN = psd.StreamContainer, psd.SplitStreamContainer, psd.SeekOrigin
END = 2 ** 63 - 1

def managed(fn):
    """fn()'s result, or the managed exception's type and message."""
    try:
        return fn()
    except RuntimeError as e:
        text = str(e)
        assert text.startswith("Proxy error("), text
        return text[len("Proxy error("):]

class Part(io.BytesIO):
    """A seekable part whose methods can be made to misbehave: on_seek(offset, whence), on_readinto(b)
    and on_write(b) run before the real method; `lengths` are the answers of seek(0, 2), in turn."""
    def __init__(self, data=b"", lengths=None):
        super().__init__(data)
        self.lengths = list(lengths or [])
        self.on_seek = self.on_readinto = self.on_write = None
        self.written = []
    def seek(self, offset, whence=0):
        if self.on_seek:
            self.on_seek(offset, whence)
        if whence == 2 and offset == 0 and self.lengths:
            self.lengths.append(self.lengths.pop(0))
            return self.lengths[-1]
        return super().seek(offset, whence)
    def readinto(self, b):
        if self.on_readinto:
            self.on_readinto(b)
        return super().readinto(b)
    def write(self, b):
        if self.on_write:
            self.on_write(b)
        self.written.append(bytes(b))
        return super().write(b)
'''

_RUN = r'''
def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return value.decode("latin-1")
    return [plain(v) for v in value] if isinstance(value, (list, tuple)) else value
gc.collect()
base = probe.live_handles()
result = case()
gc.collect()
emit([plain(result), probe.live_handles() - base])
'''


def plain(value):
    """What the child's emit makes of a value: bytes as latin-1 text, tuples as lists."""
    if isinstance(value, (bytes, bytearray)):
        return value.decode("latin-1")
    return [plain(v) for v in value] if isinstance(value, (list, tuple)) else value

ARGUMENT = "System.ArgumentException): "
SELF = ARGUMENT + ("A split stream container cannot hold itself: the stream container to insert is this container or "
                   "holds it. (Parameter 'stream')")
BEFORE = "System.IO.IOException): An attempt was made to move the position before the beginning of the stream."
TOO_LONG = "System.IO.IOException): Stream was too long."
NESTED = "System.IO.IOException): The parts of the split stream are nested too deeply."


def outcome(body):
    r = run_child(_PRELUDE + body + _RUN)
    assert r.returncode == 0, r.stderr[-3000:]
    return r.value


# ---- a container never holds itself ---------------------------------------------------------------------

SELF_NESTING = r'''
def case():
    sc = S(C(io.BytesIO(b"abc")), True)
    inner = S(sc, True)                 # holds sc
    outer = S(inner, True)              # holds sc two levels down
    same = C(sc.stream)                 # another container over sc's very stream
    seen = [managed(lambda: sc.insert(at, c, False)) for at, c in ((0, sc), (1, inner), (0, outer), (1, same))]
    # The refused inserts changed nothing, and every container still reads.
    sc.insert(1, C(io.BytesIO(b"de")), False)
    seen += [sc.length, bytes(sc.to_bytes()), bytes(outer.to_bytes()), outer.length]
    # Inserting the other way round is fine: outer does not hold a container that holds outer.
    other = S(C(io.BytesIO(b"!")), True)
    other.insert(0, outer, False)
    seen.append(bytes(other.to_bytes()))
    return seen
'''


def test_a_container_that_is_or_holds_the_target_is_refused():
    seen, left = outcome(SELF_NESTING)
    assert seen == plain([SELF] * 4 + [5, b"abcde", b"abcde", 5, b"abcde!"])
    assert left == 0


DEEP = r'''
def case():
    chain = [S(io.BytesIO(b"xy"))]
    for _ in range(DEPTH):
        chain.append(S(chain[-1], True))
    top = chain[-1]
    seen = [managed(lambda: top.length), managed(lambda: bytes(top.to_bytes())), managed(lambda: top.read_byte())]
    # The innermost container is untouched, and the chain is released without recursing: the list drops its
    # items last first, so reversed, the outermost container goes last and takes the whole chain with it.
    seen.append(bytes(chain[0].to_bytes()))
    chain.reverse()
    del chain, top
    return seen
'''


@pytest.mark.parametrize("depth, expected", [
    (100, [2, b"xy", ord("x")]),
    (300, [NESTED, NESTED, NESTED]),
    (1000000, [NESTED, NESTED, NESTED]),  # deep enough that releasing the chain by recursion overflows the stack
], ids=["within-the-limit", "beyond-the-limit", "far-beyond"])
def test_nesting_depth_is_bounded(depth, expected):
    seen, left = outcome(DEEP.replace("DEPTH", str(depth)))
    assert seen == plain(expected + [b"xy"])
    assert left == 0


# ---- a part's Python code changes the container while an operation runs ----------------------------------

# Each misbehaving method inserts twenty parts at the front the first time it runs (enough to move the list
# of parts in memory); the operation goes on over the parts it began with, and the next sees the new ones.
REENTRANT = r'''
def case():
    p = Part(b"abcdef")
    sc = S(C(p), True)
    once = []
    def grow(*_):
        if not once:
            once.append(1)
            for _ in range(20):
                sc.insert(0, C(io.BytesIO(b"-")), True)
    setattr(p, HOOK, grow)
    seen = [managed(lambda: OPERATION)]
    setattr(p, HOOK, None)  # the hook and the part's container hold each other through the managed side
    seen += [sc.length, bytes(sc.to_bytes())]
    return seen
'''


@pytest.mark.parametrize("hook, operation, result, after", [
    # to_bytes reads in turn: the reads after the first see the parts inserted in front.
    ("on_readinto", "bytes(sc.to_bytes())", b"abcdef" + b"-" * 14 + b"abcdef", b"-" * 20 + b"abcdef"),
    ("on_readinto", "sc.read(bytearray(6))", 6, b"-" * 20 + b"abcdef"),
    ("on_seek", "sc.length", 6, b"-" * 20 + b"abcdef"),
    ("on_seek", "sc.read_byte()", ord("a"), b"-" * 20 + b"abcdef"),
    ("on_write", "sc.write(b'XY')", None, b"-" * 20 + b"XYcdef"),
], ids=["to_bytes-readinto", "read-readinto", "length-seek", "read_byte-seek", "write-write"])
def test_a_part_may_insert_into_its_container_during_an_operation(hook, operation, result, after):
    seen, left = outcome(REENTRANT.replace("HOOK", repr(hook)).replace("OPERATION", operation))
    assert seen == plain([result, 26, after])
    assert left == 0


# A part whose readinto reads its own container again: the recursion ends in a clean error, at the nesting
# bound or at the interpreter's recursion limit, whichever comes first.
SELF_READING = r'''
def case():
    p = Part(b"abcdef")
    sc = S(C(p), True)
    p.on_readinto = lambda b: sc.read(bytearray(1))
    try:
        sc.read(bytearray(4))
        seen = ["no error"]
    except RecursionError:
        seen = ["RecursionError"]
    except RuntimeError as e:
        seen = [managed(lambda: (_ for _ in ()).throw(e))]
    p.on_readinto = None
    return seen + [sc.read(bytearray(4)), bytes(sc.to_bytes())]
'''


def test_a_part_that_reads_its_own_container_fails_cleanly():
    seen, left = outcome(SELF_READING)
    assert seen[0] in (NESTED, "RecursionError")
    assert seen[1:] == [4, "abcdef"]  # no nested read moved the position
    assert left == 0


# A second thread inserts while the first is inside a part's readinto (which gives up the interpreter lock).
THREADS = r'''
def case():
    p = Part(bytes(range(200)))
    sc = S(C(p), True)
    inside, done = threading.Event(), threading.Event()
    def slow(b):
        inside.set()
        done.wait(10)
    p.on_readinto = slow
    def other():
        inside.wait(10)
        for _ in range(64):
            sc.insert(0, C(io.BytesIO(b"+")), True)
            time.sleep(0)
        done.set()
    t = threading.Thread(target=other)
    t.start()
    got = bytearray(200)
    n = sc.read(got)
    t.join()
    p.on_readinto = None
    return [n, got == bytes(range(200)), sc.position, sc.length, bytes(sc.to_bytes()[:64])]
'''


def test_a_second_thread_may_insert_while_a_part_reads():
    seen, left = outcome(THREADS)
    assert seen == plain([200, True, 200, 264, b"+" * 64])
    assert left == 0


# ---- parts that contradict themselves ----------------------------------------------------------------------

LIARS = r'''
def case():
    p = Part(bytes(10000), lengths=LENGTHS)
    tail = Part(b"tail")
    sc = S(C(p), True)
    sc.insert(1, C(tail), True)
    seen = [managed(lambda: OPERATION)]
    # Python write() only ever saw bytes the caller gave.
    seen.append(all(set(w) <= {ord("z")} for w in p.written + tail.written))
    seen.append(sum(map(len, p.written + tail.written)))
    p.lengths = []
    seen.append(managed(lambda: sc.length))  # the container is still usable
    return seen
'''


@pytest.mark.parametrize("lengths, operation, result, written, length", [
    # The length the part answered first holds for the whole write: 4,000 bytes go to the part.
    ([10000, 100], "(setattr(sc, 'position', 6000), sc.write(b'z' * 4000))[1]", None, 4000, 10004),
    # 50 bytes fill the part up to the 100 it answered, the tail (the last part) takes the other 250.
    ([100, 0], "(setattr(sc, 'position', 50), sc.write(b'z' * 300))[1]", None, 300, 10250),
    ([100, 0], "bytes(sc.to_bytes())", bytes(100) + b"tail", 0, 10004),
    ([100, 0], "sc.read(bytearray(1000))", 104, 0, 10004),
    ([2 ** 63 - 1, 2 ** 63 - 1], "sc.length", TOO_LONG, 0, 10004),
    # The tail would end past the largest position: reading it is no sum that overflows.
    ([2 ** 63 - 1, 2 ** 63 - 1], "(setattr(sc, 'position', 2 ** 63 - 1), sc.read(bytearray(10)))[1]", TOO_LONG, 0,
     10004),
], ids=["issue-write", "cycling-write", "cycling-to_bytes", "cycling-read", "huge", "huge-read"])
def test_changing_length_answers_never_reach_outside_the_buffer_nor_hang(lengths, operation, result, written, length):
    # Each operation asks a part its length once and keeps to that answer.
    seen, left = outcome(LIARS.replace("LENGTHS", repr(lengths)).replace("OPERATION", operation))
    assert seen == plain([result, True, written, length])
    assert left == 0


CONTRADICTION = r'''
def case():
    p = Part(b"abcdef")
    sc = S(C(p), True)
    real = Part.seek
    def wrong(self, offset, whence=0):
        return real(self, offset, whence) + (SHIFT if whence == 0 else 0)
    p.seek = wrong.__get__(p)
    seen = [managed(lambda: sc.read(bytearray(4))), managed(lambda: sc.write(b"z")), p.written]
    del p.seek
    seen += [sc.read(bytearray(4)), bytes(sc.to_bytes())]
    return seen
'''


def test_a_part_that_lands_elsewhere_than_asked_fails_the_operation():
    seen, left = outcome(CONTRADICTION.replace("SHIFT", "3"))
    io_error = "System.IO.IOException): A part of the split stream contradicts itself: position 3 where 0 was due."
    assert seen == plain([io_error, io_error, [], 4, b"abcdef"])
    assert left == 0


# ---- checked position arithmetic -------------------------------------------------------------------------

OVERFLOW = r'''
def case():
    made = MAKE
    seen = [managed(lambda: made.seek(END, ORIGIN.BEGIN)), managed(lambda: made.seek(END, ORIGIN.CURRENT)),
            made.position, managed(lambda: made.seek(END, ORIGIN.END)), managed(lambda: made.write(b"x")),
            managed(lambda: made.read(bytearray(4))), managed(lambda: made.seek(-END - 1, ORIGIN.BEGIN))]
    made.position = 0
    seen += [made.read(bytearray(2)), made.position]
    if FAR:
        # A memory stream holds at most 2**31 - 1 bytes: a write far past its end asks for no memory.
        made.position = 2 ** 40
        seen.append(managed(lambda: made.write(b"x")))
        made.position = 2 ** 31 - 3
        seen += [managed(lambda: made.write(b"xyz")), made.length]
    return seen
'''


@pytest.mark.parametrize("make, size, at_end, far", [
    ("S(C(io.BytesIO(b'abc')), True)", 3, BEFORE, []),                       # 3 + (2**63 - 1)
    ("psd.FileStreamContainer.create_file_stream('unused.bin', True)", 0, 2 ** 63 - 1, [TOO_LONG, TOO_LONG, 0]),
], ids=["split-stream", "memory-stream"])
def test_position_sums_that_overflow_are_the_position_ioexception(make, size, at_end, far):
    seen, left = outcome(OVERFLOW.replace("MAKE", make).replace("FAR", repr(bool(far))))
    read = min(size, 2)
    assert seen == [2 ** 63 - 1, BEFORE, 2 ** 63 - 1, at_end, TOO_LONG, 0, BEFORE, read, read] + far
    assert left == 0
