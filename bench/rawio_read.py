"""Reading a 64 MiB io.BytesIO through the raw I/O callbacks from the managed side, against
BytesIO.readinto called from Python in a loop of the same chunk size.

    PYTHONPATH=build/stage:build/tests python3 bench/rawio_read.py
"""

import io
import sys

import brimle.psd  # noqa: F401  (hands the callback tables over)
import brimle_standin_probe as probe
from timing import best_of

SIZE = 64 * 2**20


def python_loop(data, chunk):
    stream = io.BytesIO(data)
    buffer = bytearray(chunk)
    total = 0
    while True:
        n = stream.readinto(buffer)
        if not n:
            break
        total += n
    assert total == SIZE


def managed(data, chunk):
    assert probe.marshal("DrainStream", io.BytesIO(data), None, chunk) == SIZE


def main():
    data = bytes(SIZE)
    print(f"{'chunk':>8} {'python ms':>10} {'managed ms':>11} {'ratio':>6}")
    for chunk in (4096, 65536, 1 << 20):
        py = best_of(3, lambda: python_loop(data, chunk))
        mg = best_of(3, lambda: managed(data, chunk))
        print(f"{chunk:>8} {py * 1e3:>10.1f} {mg * 1e3:>11.1f} {mg / py:>6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
