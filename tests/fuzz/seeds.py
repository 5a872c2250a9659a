"""Writes the fuzz targets' seed inputs: every literal value of the converter test tables, in the input
format of harness.h (a kind byte, then the payload).

    python3 tests/fuzz/seeds.py OUT-DIR
"""

import ast
import decimal
import hashlib
import os
import pathlib
import struct
import sys

TESTS = pathlib.Path(__file__).resolve().parent.parent
TABLES = ["test_conv_strings.py", "test_conv_numbers.py", "test_conv_decimal.py", "test_conv_datetime.py",
          "test_variant.py", "test_callback_tables.py"]


def signed(n):
    return n.to_bytes((n.bit_length() + 8) // 8 or 1, "little", signed=True)


def fields(values, offsets):
    """The int fields of a date or time, so that the maker's modulo steps give them back."""
    return b"".join(struct.pack("<i", (v - o) % 2**31) for v, o in zip(values, offsets))


def encodings(node):
    """The inputs for one literal (ast node) of a test table."""
    if isinstance(node, ast.Constant):
        v = node.value
        if v is None:
            yield b"\x00"
        elif isinstance(v, bool):
            yield bytes([1, int(v)])
        elif isinstance(v, int):
            yield b"\x02" + signed(v)
            yield b"\x11" + signed(v)
        elif isinstance(v, float):
            yield b"\x03" + struct.pack("<d", v)
            yield b"\x12" + struct.pack("<d", v)
        elif isinstance(v, str):
            yield b"\x04" + v.encode("utf-8", "surrogatepass")
            yield b"\x13" + v.encode("latin-1", "replace")
            try:
                decimal.Decimal(v)
                yield b"\x09" + v.encode("latin-1", "replace")
            except (decimal.InvalidOperation, ValueError):
                pass
        elif isinstance(v, bytes):
            for kind in (6, 7, 8):
                yield bytes([kind]) + v
    elif isinstance(node, ast.Call):
        name = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(node.func, "id", "")
        args = [a.value for a in node.args if isinstance(a, ast.Constant) and isinstance(a.value, int)]
        if name == "datetime" and len(args) >= 3:
            yield b"\x0b" + fields((args + [0] * 7)[:7], (1, 1, 1, 0, 0, 0, 0)) + struct.pack("<i", 0)
            yield b"\x0b" + fields((args + [0] * 7)[:7], (1, 1, 1, 0, 0, 0, 0)) + struct.pack("<i", 1440)
        elif name == "date" and len(args) == 3:
            yield b"\x0c" + fields(args, (1, 1, 1))
        elif name == "time" and args:
            yield b"\x0d" + fields((args + [0] * 4)[:4], (0, 0, 0, 0)) + struct.pack("<i", 1)
        elif name == "timedelta" and args:
            yield b"\x0e" + fields((args + [0] * 3)[:3], (-999999999, 0, 0))


def main(out):
    os.makedirs(out, exist_ok=True)
    written = set()
    for table in TABLES:
        path = TESTS / table
        if not path.exists():
            continue
        for node in ast.walk(ast.parse(path.read_text())):
            for data in encodings(node):
                if len(data) > 4096 or data in written:
                    continue
                written.add(data)
                (pathlib.Path(out) / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(f"{len(written)} seeds in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
