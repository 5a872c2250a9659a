"""Fuzz target: random sequences of split-stream operations (insert, seek, read, write, length, to_bytes,
save, dispose, the stream wrapper) over containers whose parts are Python streams that lie about their
lengths, positions and counts, raise, and re-enter the containers they belong to from inside their own
callbacks. Each input is a string of bytes that the walk reads its choices from, so an input replays.

    fuzz_split_streams.py SECONDS [ARTIFACT_PREFIX]   random inputs for SECONDS; each is written to
                                                      ARTIFACT_PREFIX + "input" before it runs, so that a
                                                      crash leaves it behind
    fuzz_split_streams.py --replay FILE...             the given inputs

A managed exception (RuntimeError "Proxy error(...)") or an error a part's Python code raised is an answer.
A crash, a sanitizer report, a SystemError, a MemoryError, an input that runs for more than HANG seconds, or a
managed handle still live once an input's objects are gone is a finding: the run ends with status 1 and the
input is kept."""

import faulthandler
import gc
import io
import os
import random
import sys
import time

BUILD = os.environ.get("BRIMLE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
sys.path[:0] = [os.path.join(BUILD, "stage"), os.path.join(BUILD, "tests")]

import brimle.psd as psd  # noqa: E402
import brimle_standin_probe as probe  # noqa: E402

C, S, ORIGINS = psd.StreamContainer, psd.SplitStreamContainer, list(psd.SeekOrigin)
OFFSETS = [0, 1, 2, 3, 7, 50, 100, 300, 2 ** 62, 2 ** 63 - 2, 2 ** 63 - 1, -1, -7, -2 ** 63]
LENGTH_LIES = [0, 1, 5, 100, 6000, 2 ** 31, 2 ** 63 - 1, -1]
HANG = 30  # seconds; the watchdog prints every thread's stack and ends the process


class Boom(Exception):
    """What a part raises on purpose."""


class Input:
    """The choices of one walk, read from its bytes; 0 once they run out."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def byte(self):
        if self.at >= len(self.data):
            return 0
        self.at += 1
        return self.data[self.at - 1]

    def left(self):
        return self.at < len(self.data)

    def below(self, n):
        return self.byte() % n if n > 0 else 0

    def pick(self, items):
        return items[self.below(len(items))]


# The objects of the walk that runs. Parts reach it through this global, never through a reference of their
# own: a part is held by the managed side, and a reference from it back to a container would be a cycle the
# collector cannot see.
WORLD = None


class World:
    def __init__(self, data):
        self.input = Input(data)
        self.containers = []  # stream containers and split stream containers
        self.depth = 0        # re-entry from the parts' callbacks


class Part(io.RawIOBase):
    """A Python stream over bytes whose answers the input chooses: honest, lying or raising, and now and
    then running an operation on some container from inside its callback."""

    def __init__(self, data, mode):
        self.data, self.pos, self.mode = bytearray(data), 0, mode
        self.lies = [LENGTH_LIES[m % len(LENGTH_LIES)] for m in (mode >> 8, mode >> 12)] if mode & 1 else []

    def _meddle(self):
        world = WORLD
        if world is None or world.depth > 2 or not self.mode & 2 or world.input.below(4):
            return
        world.depth += 1
        try:
            operate(world)
        finally:
            world.depth -= 1

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self._meddle()
        if whence == 2 and offset == 0 and self.lies:
            self.lies.append(self.lies.pop(0))
            return self.lies[-1]
        self.pos = max(0, [0, self.pos, len(self.data)][whence] + offset)
        return self.pos + (3 if self.mode & 4 and whence == 0 and offset else 0)

    def tell(self):
        return self.pos

    def readinto(self, b):
        self._meddle()
        kind = (self.mode >> 4) % 8
        if kind == 1:
            raise Boom("readinto")
        if kind == 2:
            n = max(0, min(len(b), len(self.data) - self.pos))
            self.pos += n
            return n  # claims what it has, writes nothing
        if kind == 3:
            return None
        if kind == 4:
            return len(b) + 1  # beyond the buffer
        chunk = self.data[self.pos:self.pos + len(b)]
        b[:len(chunk)] = chunk
        self.pos += len(chunk)
        return len(chunk) // 2 if kind == 5 else len(chunk)

    def write(self, b):
        self._meddle()
        kind = (self.mode >> 7) % 4
        if kind == 1:
            raise Boom("write")
        if kind == 2:
            return 0
        self.data[self.pos:self.pos + len(b)] = b
        self.pos += len(b)
        return len(b) + 1 if kind == 3 else len(b)


def new_part(world):
    i = world.input
    data = bytes(i.byte() for _ in range(i.below(40)))
    return Part(data, i.byte() | i.byte() << 8)


def some_container(world):
    return world.input.pick(world.containers) if world.containers else None


def make(world):
    """Adds a container: over a new part, a split one over a part or over a container, or a memory one."""
    i = world.input
    kind = i.below(5)
    if kind == 0:
        c = C(new_part(world), bool(i.below(2)))
    elif kind == 1 or not world.containers:
        c = S(new_part(world), bool(i.below(2)))
    elif kind == 2:
        c = S(some_container(world), bool(i.below(2)))
    elif kind == 3:
        c = psd.FileStreamContainer.create_file_stream("unused.bin", True)
    else:
        c = S(C(new_part(world)), True)
    world.containers.append(c)


def operate(world):
    """One operation on some container, its choices read from the input."""
    i = world.input
    c = some_container(world)
    op = i.below(20)
    if c is None or op == 0:
        return make(world)
    split = isinstance(c, S)
    if op == 1 and split:
        target = some_container(world) if i.below(3) else c
        c.insert(i.below(5) - 1 if i.below(4) else i.pick(OFFSETS) % 2 ** 31, target, bool(i.below(2)))
    elif op == 2 and split:
        c.insert(0, C(new_part(world)), True)
    elif op == 3:
        c.seek(i.pick(OFFSETS), i.pick(ORIGINS))
    elif op == 4:
        c.read(bytearray(i.below(300)))
    elif op == 5:
        buf = bytearray(i.below(64))
        c.read(buf, i.below(8), i.below(64))
    elif op == 6:
        c.write(bytes([i.byte()]) * i.below(300))
    elif op == 7:
        c.length
    elif op == 8:
        c.to_bytes()
    elif op == 9:
        c.to_bytes(i.pick(OFFSETS[:8]), i.pick(OFFSETS[:8]))
    elif op == 10:
        c.read_byte()
    elif op == 11:
        c.write_byte(i.byte())
    elif op == 12:
        c.position = i.pick(OFFSETS)
    elif op == 13:
        (c.position, c.can_read, c.can_seek, c.can_write)
        c.flush()
    elif op == 14:
        c.save(io.BytesIO())
    elif op == 15:
        other = some_container(world)
        c.write_to(other) if other is not None else None
    elif op == 16 and not i.below(4):
        c.__exit__(None, None, None)  # disposes the container; most leave the pool, every call on it fails
        if i.below(4):
            world.containers.remove(c)
    elif op == 17:
        world.containers.remove(c)  # the last reference may go while a callback of its part runs
    elif op == 18:
        s = c.stream
        if isinstance(s, psd._kovrin._interop._StreamWrapper):
            s.seek(i.pick(OFFSETS), i.below(3))
            s.read(i.below(100))
            s.write(b"w" * i.below(50))
    else:
        split_of = S(c, bool(i.below(2)))
        world.containers.append(split_of)


ANSWERS = (Boom, OSError, TypeError, ValueError, OverflowError, RecursionError)


def answered(error):
    """Whether an exception is an answer rather than a finding."""
    if isinstance(error, (SystemError, MemoryError)):
        return False
    if isinstance(error, RuntimeError) and not isinstance(error, RecursionError):
        return str(error).startswith("Proxy error(")
    return isinstance(error, ANSWERS)


def walk(data):
    """Runs one input; raises AssertionError on a finding."""
    faulthandler.dump_traceback_later(HANG, exit=True)
    try:
        run(data)
    finally:
        faulthandler.cancel_dump_traceback_later()


def run(data):
    global WORLD
    gc.collect()
    base = probe.live_handles()
    WORLD = World(data)
    try:
        steps = 0
        while WORLD.input.left() and steps < 64:
            steps += 1
            try:
                operate(WORLD)
            except BaseException as error:  # noqa: B902 - every exception is judged here
                if not answered(error):
                    raise AssertionError(f"step {steps}: {type(error).__name__}: {error}") from error
    finally:
        WORLD.containers.clear()
        WORLD = None
    gc.collect()
    left = probe.live_handles() - base
    assert left == 0, f"{left} managed handles left"


def main(argv):
    if argv[:1] == ["--replay"]:
        for name in argv[1:]:
            with open(name, "rb") as f:
                walk(f.read())
            print(f"{name}: ok")
        return 0
    seconds = float(argv[0]) if argv else 60.0
    prefix = argv[1] if len(argv) > 1 else "split-streams-"
    seed = int.from_bytes(os.urandom(8), "little")
    rng = random.Random(seed)
    print(f"seed {seed}", flush=True)
    end, runs = time.monotonic() + seconds, 0
    while time.monotonic() < end:
        data = rng.randbytes(rng.randrange(1, 400))
        with open(prefix + "input", "wb") as f:
            f.write(data)
        try:
            walk(data)
        except AssertionError as finding:
            kept = prefix + data[:8].hex()
            os.replace(prefix + "input", kept)
            print(f"finding after {runs} inputs: {finding}; input kept in {kept}", flush=True)
            return 1
        runs += 1
    os.remove(prefix + "input")
    print(f"DONE {runs} inputs in {seconds:.0f}s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
