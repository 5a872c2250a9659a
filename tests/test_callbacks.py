"""The callbacks handed to managed code, driven through the stand-in as managed code drives them."""

import functools
import sys
import traceback

import pytest
from conftest import memory_growth


def test_managed_exception_becomes_runtime_error(probe):
    with pytest.raises(RuntimeError) as info:
        probe.raise_managed("System.ArgumentException", "bad value")
    assert str(info.value) == "Proxy error(System.ArgumentException): bad value"


@pytest.mark.parametrize("type_name, message, text", [
    (None, "m", "Proxy error(<unknown>): m"),
    ("T", None, "Proxy error(T): <unknown>"),
    (None, None, "Proxy error(<unknown>): <unknown>"),
])
def test_null_parts_read_unknown(probe, type_name, message, text):
    with pytest.raises(RuntimeError, match=None) as info:
        probe.raise_managed(type_name, message)
    assert str(info.value) == text


def test_exception_callback_releases_its_arguments(probe):
    # Each call hands the callback two new str objects, which it owns: nothing may pile up.

    def burst():
        for _ in range(2000):
            try:
                probe.raise_managed("System.X", "m" * 1000)
            except RuntimeError:
                pass

    grown = memory_growth(burst)
    assert grown < 200_000  # a leak of the message alone would be about 2 MB


def raise_value_error():
    raise ValueError("bad data")


def test_catch_and_clear_formats_with_traceback(probe):
    rc, text, view_text, pending = probe.catch_and_clear(raise_value_error)
    assert rc == 0 and not pending
    assert text == view_text
    assert text.startswith("Traceback (most recent call last):\n")
    assert text.endswith("ValueError: bad data\n")
    assert "raise_value_error" in text


def test_catch_and_clear_without_error_changes_nothing(probe):
    assert probe.catch_and_clear(None) == (-1, None, None, False)


def test_catch_and_clear_falls_back_to_the_qualified_name(probe, monkeypatch):
    monkeypatch.setattr(traceback, "format_exception", 42)  # no longer callable
    rc, text, _, pending = probe.catch_and_clear(raise_value_error)
    assert (rc, text, pending) == (0, "ValueError: bad data", False)


def test_catch_and_clear_without_traceback_uses_format_exception_only(probe):
    # An error raised in C and caught before any Python frame unwinds carries no traceback.
    rc, text, _, pending = probe.catch_and_clear(functools.partial(int, "x"))
    assert (rc, pending) == (0, False)
    assert text == "ValueError: invalid literal for int() with base 10: 'x'\n"


@pytest.mark.parametrize("units, expected", [
    ([0xD83D, 0xDE00], "\U0001F600"),
    ([0xFEFF, ord("a")], "\ufeffa"),
    ([], ""),
    ([ord("h"), 0xE9], "h\xe9"),
])
def test_str_builder(probe, units, expected):
    assert probe.str_builder(units) == expected


def test_str_builder_fails_on_unpaired_surrogate(probe):
    with pytest.raises(UnicodeDecodeError):
        probe.str_builder([0xD83D])


def test_unraisable_str_builder_reports_and_clears(probe, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u))
    assert probe.unraisable_str_builder([0xD83D]) == (None, False)
    assert len(seen) == 1 and seen[0].object == "FormatCallbackException"
    assert isinstance(seen[0].exc_value, UnicodeDecodeError)
    assert probe.unraisable_str_builder([ord("o"), ord("k")]) == ("ok", False)


@pytest.mark.parametrize("data", [b"", b"\x00\xffabc"])
def test_bytes_builder_gives_a_bytearray_copy(probe, data):
    result = probe.bytes_builder(data)
    assert type(result) is bytearray and result == data


@pytest.mark.parametrize("call", [
    lambda p: p.str_builder([0x61], -1),
    lambda p: p.bytes_builder(b"a", -1),
])
def test_negative_lengths_from_managed_code_fail_cleanly(probe, call):
    with pytest.raises(SystemError, match="negative"):
        call(probe)


def test_u16_buffer_copies_units(probe):
    assert probe.u16_buffer([0x61, 0xD83D, 0xDE00]) == [0x61, 0xD83D, 0xDE00]
    assert probe.u16_buffer([]) == []


def test_object_api_table(probe):
    obj = object()
    assert probe.obj_api(obj) == (True, 1, 0)
