"""The variant classifier: which kind each Python value travels as."""

import array
import datetime
import decimal
import enum
import fractions
import re
import uuid

import pytest

import brimle_conv_probe as conv


def stable_id(value):
    """A test name without the addresses in a repr, the same in every worker of a parallel run."""
    return re.sub(r" at 0x[0-9a-fA-F]+", "", repr(value))


class FloatSub(float):
    pass


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


class ListSub(list):
    pass


class TupleSub(tuple):
    pass


class Color(enum.IntEnum):
    RED = 1


class DateSub(datetime.date):
    pass


@pytest.mark.parametrize("value, kind", [
    (None, 0),
    ("text", 3), (StrSub("s"), 3),
    (b"x", 4), (bytearray(b"x"), 4), (memoryview(b"x"), 4), (BytesSub(b"x"), 4),
    (True, 5), (False, 5),
    (0, 6), (-(2**70), 6),
    (1.5, 7), (FloatSub(2.0), 7),
    (decimal.Decimal("1.5"), 8),
    (decimal.Decimal("1.5").as_tuple(), 9),
    (datetime.datetime(2000, 1, 1), 10),
    (datetime.date(2000, 1, 1), 11), (DateSub(2000, 1, 1), 11),
    (datetime.time(12), 12),
    (datetime.timedelta(1), 13),
    (uuid.UUID(int=5), 14),
    ([1, 2], 15), ([], 15),
    ((1, 2), 16), ((), 16),
], ids=stable_id)
def test_kinds(value, kind):
    got_kind, carried = conv.classify(value)
    assert got_kind == kind
    assert carried is value


@pytest.mark.parametrize("value", [
    TupleSub((1,)), ListSub([1]), array.array("b", [1]), fractions.Fraction(1, 3), object(), {1: 2}, {1},
    Color.RED,  # int subclass values are refused unless they are enumeration classes themselves
], ids=stable_id)
def test_unknown_values(value):
    with pytest.raises(TypeError, match="^unknown variant type$"):
        conv.classify(value)


@pytest.mark.parametrize("is_value, kind", [(False, 1), (True, 2)])
def test_wrappers_travel_as_their_handle(is_value, kind):
    w = conv.wrapper(is_value, 0x1234)
    try:
        assert conv.classify(w) == (kind, 0x1234)
    finally:
        conv.drop_handle(w)


def test_wrapper_with_null_handle_is_unknown():
    w = conv.wrapper(False, 0)
    with pytest.raises(TypeError, match="^unknown variant type$"):
        conv.classify(w)


def test_a_copied_host_mark_does_not_make_a_python_object_a_wrapper():
    class Impostor:
        _brimle_clr_host = None

    with pytest.raises(TypeError, match="^unknown variant type$"):
        conv.classify(Impostor())
