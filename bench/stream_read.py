"""Reading a 64 MiB managed memory stream through _StreamWrapper.readinto in 64 KiB chunks, against
io.BytesIO.readinto; and iterating 1,000,000 int32 items of a managed enumerable through _IterWrapper,
against iterating a Python list.

    PYTHONPATH=build/stage:build/tests python3 bench/stream_read.py
"""

import ctypes
import io
import sys

import brimle.psd
import brimle.trondelmique
import brimle_standin_probe as probe
from timing import best_of

SIZE = 64 * 2**20
CHUNK = 64 * 2**10
ITEMS = 1_000_000
interop = brimle.psd._kovrin._interop


def reflection_object(handle_id):
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    name = "brimle.trondelmique._C_APIT_Object"
    table = ctypes.cast(get_pointer(brimle.trondelmique._C_APIT_Object, name.encode()),
                        ctypes.POINTER(ctypes.c_void_p))
    return ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(table[1])(probe.handle_address(handle_id))


def drain(stream):
    buffer = bytearray(CHUNK)
    total = 0
    while True:
        n = stream.readinto(buffer)
        if not n:
            break
        total += n
    assert total == SIZE


def managed_stream():
    stream = interop._StreamWrapper._reinterpret_obj(
        reflection_object(probe.call("Brimle.Kovrin.Testing.Streams", "Sized", None, None, SIZE)))

    def run():
        stream.seek(0)
        drain(stream)
    return run


def python_stream():
    # The managed stream's bytes (k mod 251): a BytesIO over zeros would read one shared zero page.
    pattern = bytes(range(251))
    stream = io.BytesIO((pattern * (SIZE // 251 + 1))[:SIZE])

    def run():
        stream.seek(0)
        drain(stream)
    return run


def managed_enumerable():
    wrapped, err = probe.entry("olist.write_ilist", probe.call("Brimle.Kovrin.Testing.Enumerables", "Range", None,
                                                               None, ITEMS))
    assert err is None
    enumerable = interop._IterableWrapper._cast_to(wrapped).value

    def run():
        count = 0
        for _ in enumerable:
            count += 1
        assert count == ITEMS
    return run


def python_list():
    items = list(range(ITEMS))

    def run():
        count = 0
        for _ in items:
            count += 1
        assert count == ITEMS
    return run


def main():
    rows = [("readinto 64 MiB / 64 KiB", python_stream(), managed_stream()),
            ("iterate 1,000,000 int32", python_list(), managed_enumerable())]
    print(f"{'case':<26} {'python ms':>10} {'managed ms':>11} {'ratio':>6}")
    for name, py_run, mg_run in rows:
        py = best_of(5, py_run)
        mg = best_of(5, mg_run)
        print(f"{name:<26} {py * 1e3:>10.1f} {mg * 1e3:>11.1f} {mg / py:>6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
