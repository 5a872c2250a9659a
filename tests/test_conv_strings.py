"""String, path and byte-array arguments, the argument-count checks and the UTF-16 copy."""

import array
import os
import pathlib

import pytest

import brimle_conv_probe as conv


@pytest.mark.parametrize("text, length, kind", [
    ("", 0, 1),
    ("abc", 3, 1),
    ("caf\u00e9", 4, 1),
    ("\u20ac1", 2, 2),
    ("a\U0001F600", 2, 4),
])
def test_string_points_into_the_strs_own_storage(text, length, kind):
    got_length, got_kind, own, data = conv.to_string(text)
    assert (got_length, got_kind, own) == (length, kind, True)
    assert data == text.encode({1: "latin-1", 2: "utf-16-le", 4: "utf-32-le"}[kind])


def test_string_accepts_none_and_str_subclasses_only():
    class S(str):
        pass

    assert conv.to_string(None)[:2] == (-1, 0)
    assert conv.to_string(S("xy"))[:3] == (2, 1, True)
    for bad, name in [(b"abc", "bytes"), (3, "int")]:
        with pytest.raises(TypeError, match=rf"^can't build String from '{name}'$"):
            conv.to_string(bad)


def test_str_or_path_decodes_bytes_and_path_like_objects():
    assert conv.to_strorpath("p") == (1, 1, "p", False)
    assert conv.to_strorpath(None)[0] == -1
    assert conv.to_strorpath(b"/tmp/x") == (6, 1, "/tmp/x", True)
    assert conv.to_strorpath(pathlib.PurePosixPath("/a/\u20ac")) == (4, 2, "/a/\u20ac", True)
    with pytest.raises(TypeError, match="int"):
        conv.to_strorpath(5)


@pytest.mark.parametrize("value, data", [
    (b"abc", b"abc"),
    (bytearray(b"\x00\xff"), b"\x00\xff"),
    (memoryview(b"hello")[1:4], b"ell"),
    (b"", b""),
])
def test_bytes_like_arguments_cross_without_copy(value, data):
    held, length, got = conv.to_bytes(value)
    assert (held, length, got) == (1, len(data), data)


def test_bytes_none_and_refusals():
    assert conv.to_bytes(None) == (0, -1, None)
    with pytest.raises(TypeError, match=r"^can't build byte\[\] from 'int'$"):
        conv.to_bytes(7)
    with pytest.raises(TypeError, match=r"^can't build byte\[\] from 'str'$"):
        conv.to_bytes("abc")


def test_strided_memoryview_fails_and_its_view_is_released():
    data = bytearray(range(10))
    view = memoryview(data)[::2]
    with pytest.raises(BufferError):
        conv.to_bytes(view)
    # Still holding a view would make both of these fail.
    view.release()
    data.extend(b"more")


def test_buffer_table_read_without_the_protocol_fails_with_buffer_error():
    assert conv.read_buffer(array.array("b", [1, 2, 3])) == (1, 1, 3)
    with pytest.raises(BufferError, match="^can't get internal buffer$"):
        conv.read_buffer(5)


@pytest.mark.parametrize("text, units", [
    ("a\U0001F600", [0x61, 0xD83D, 0xDE00]),
    ("", []),
    ("\u20ac", [0x20AC]),
])
def test_utf16_copy_counts_code_units_and_skips_the_mark(text, units):
    length, got, first_unit = conv.unicode_bytes(text)
    assert (length, got, first_unit) == (len(units), units, True)


def test_utf16_copy_refuses_non_str():
    with pytest.raises(TypeError, match="^can't build Char from 'bytes'$"):
        conv.unicode_bytes(b"a")


@pytest.mark.parametrize("given, name, lo, hi, message", [
    (2, "pop", 0, 1, "pop() takes at most 1 argument (2 given)"),
    (0, None, 1, 1, "function takes exactly 1 argument (0 given)"),
    (3, "insert", 2, 2, "insert() takes exactly 2 arguments (3 given)"),
    (0, "index", 1, 3, "index() takes at least 1 argument (0 given)"),
    (5, "index", 1, 3, "index() takes at most 3 arguments (5 given)"),
])
def test_argument_count_messages(given, name, lo, hi, message):
    with pytest.raises(TypeError) as err:
        conv.check_args_count(given, name, lo, hi)
    assert str(err.value) == message


def test_argument_count_in_range_is_not_an_error():
    assert conv.check_args_count(1, "pop", 0, 1) is False


def test_optional_index_argument():
    assert conv.optional_ssize((None,), 42) == 42
    assert conv.optional_ssize((7,), 42) == 7
    assert conv.optional_ssize((True,), 42) == 1
    with pytest.raises(TypeError, match=r"^argument should be integer or None, not 'str'$"):
        conv.optional_ssize(("1",), 0)
    with pytest.raises(OverflowError):
        conv.optional_ssize((2**70,), 0)


def _memory_available():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


@pytest.mark.skipif(_memory_available() < 8 * 2**30, reason="needs 8 GiB of free memory")
def test_strings_of_two_gigacharacters_are_refused_not_truncated():
    big = "a" * 2**31
    try:
        with pytest.raises(OverflowError, match=r"\(2147483648\) is out of the INT32 range"):
            conv.to_string(big)
    finally:
        del big
