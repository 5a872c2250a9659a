"""Integer, floating-point, bool and char converters, and the read and write functions of the callback tables."""

import enum
import struct

import pytest

import brimle_conv_probe as conv
from conftest import raises

INT_ROWS = {
    # converter: (lowest, highest)
    "to_int8": (-2**7, 2**7 - 1),
    "to_uint8": (0, 2**8 - 1),
    "to_int16": (-2**15, 2**15 - 1),
    "to_uint16": (0, 2**16 - 1),
    "to_int32": (-2**31, 2**31 - 1),
    "to_uint32": (0, 2**32 - 1),
    "to_int64": (-2**63, 2**63 - 1),
    "to_uint64": (0, 2**64 - 1),
}
FLOAT_ROWS = ["to_double", "to_float"]


class Color(enum.IntEnum):
    RED = 1


class MyInt(int):
    pass


class AdmitAll(type):
    def __instancecheck__(cls, value):
        return True


class RaiseOnCheck(type):
    def __instancecheck__(cls, value):
        raise RuntimeError("check failed")


@pytest.mark.parametrize("name", INT_ROWS)
def test_integer_bounds_are_accepted(name):
    low, high = INT_ROWS[name]
    fn = getattr(conv, name)
    assert [fn(low), fn(high), fn(low + 1), fn(high - 1)] == [low, high, low + 1, high - 1]


@pytest.mark.parametrize("name, value, exc_type, message", [
    ("to_int8", 128, OverflowError, "value '128' is out of the INT8 range"),
    ("to_int8", -129, OverflowError, "value '-129' is out of the INT8 range"),
    ("to_int8", 2**63, OverflowError, "Python int too large to convert to C long"),
    ("to_uint8", 256, OverflowError, "value '256' is out of the UINT8 range"),
    ("to_uint8", 2**64 - 1, OverflowError, "value '18446744073709551615' is out of the UINT8 range"),
    ("to_uint8", -1, OverflowError, "can't convert negative value to unsigned int"),
    ("to_uint8", 2**64, OverflowError, "Python int too large to convert to C unsigned long"),
    ("to_int16", 2**15, OverflowError, "value '32768' is out of the INT16 range"),
    ("to_int16", -2**15 - 1, OverflowError, "value '-32769' is out of the INT16 range"),
    ("to_uint16", 2**16, OverflowError, "value '65536' is out of the UINT16 range"),
    ("to_uint16", -1, OverflowError, "can't convert negative value to unsigned int"),
    ("to_int32", 2**31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("to_int32", -2**31 - 1, OverflowError, "value '-2147483649' is out of the INT32 range"),
    ("to_int32", -2**63, OverflowError, "value '-9223372036854775808' is out of the INT32 range"),
    ("to_uint32", 2**32, OverflowError, "value '4294967296' is out of the UINT32 range"),
    ("to_uint32", 2**63, OverflowError, "value '9223372036854775808' is out of the UINT32 range"),
    ("to_int64", 2**63, OverflowError, "int too big to convert"),
    ("to_int64", -2**63 - 1, OverflowError, "int too big to convert"),
    ("to_uint64", 2**64, OverflowError, "int too big to convert"),
    ("to_uint64", -1, OverflowError, "can't convert negative int to unsigned"),
])
def test_integer_out_of_range(name, value, exc_type, message):
    raises(exc_type, message, getattr(conv, name), value)


REFUSED = [(True, "bool"), (False, "bool"), (1.0, "float"), ("1", "str"), (None, "NoneType"),
           (MyInt(1), "MyInt"), (Color.RED, "Color")]


@pytest.mark.parametrize("name, value, type_name", [
    (name, value, type_name) for name in list(INT_ROWS) + FLOAT_ROWS for value, type_name in REFUSED
    if not (name in FLOAT_ROWS and isinstance(value, float))])
def test_type_rule_refuses(name, value, type_name):
    word = "numeric" if name in FLOAT_ROWS else "integer"
    raises(TypeError, f"{word} argument expected, got '{type_name}'", getattr(conv, name), value)


@pytest.mark.parametrize("name", ["to_int8", "to_uint64", "to_double", "to_float"])
def test_int_subclass_admitted_when_enum_test_says_so(monkeypatch, name):
    # The enumeration type is looked up on every call, so replacing it takes effect at once.
    monkeypatch.setattr(enum, "EnumType", AdmitAll("EnumType", (), {}))
    assert getattr(conv, name)(MyInt(7)) == 7
    raises(TypeError, None, getattr(conv, name), True)  # bool never reaches the test


def test_enum_test_error_propagates(monkeypatch):
    monkeypatch.setattr(enum, "EnumType", RaiseOnCheck("EnumType", (), {}))
    raises(RuntimeError, "check failed", conv.to_int32, MyInt(1))
    assert conv.to_int32(1) == 1


def test_missing_enum_type_is_import_error_for_subclasses_only(monkeypatch):
    monkeypatch.delattr(enum, "EnumType")
    raises(ImportError, "Unable to import the specified type EnumType from the module enum. The type not found or "
                        "errors occurred while initializing it.", conv.to_int16, MyInt(1))
    assert conv.to_int16(-5) == -5


@pytest.mark.parametrize("value, expected", [
    (1, (1, None)), (2**100, (1, None)), (True, (0, None)), (1.0, (0, None)), ("1", (0, None)),
    (MyInt(1), (0, None)), (Color.RED, (0, None)),
])
def test_long_check(value, expected):
    assert conv.long_check(value) == expected


def test_long_check_and_enum_test_follow_the_enum_type(monkeypatch):
    assert conv.check_enum_type_instance(Color) == (1, None)  # a class made by the metaclass
    assert conv.check_enum_type_instance(Color.RED) == (0, None)
    monkeypatch.setattr(enum, "EnumType", AdmitAll("EnumType", (), {}))
    assert conv.long_check(MyInt(1)) == (1, None)
    monkeypatch.setattr(enum, "EnumType", RaiseOnCheck("EnumType", (), {}))
    status, error = conv.long_check(MyInt(1))
    assert status == -1 and isinstance(error, RuntimeError)


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class MyFloat(float):
    pass


@pytest.mark.parametrize("name, value, expected", [
    ("to_double", 1.5, 1.5),
    ("to_double", -1.0, -1.0),
    ("to_double", MyFloat(2.5), 2.5),
    ("to_double", 2**63, 9.223372036854775808e18),  # through the unsigned retry
    ("to_double", 2**64 - 1, 1.8446744073709552e19),
    ("to_double", -2**63, -9.223372036854775808e18),
    ("to_double", 2**53 + 1, 2.0**53),
    ("to_double", float("inf"), float("inf")),
    ("to_float", 0.1, single(0.1)),
    ("to_float", 1e39, float("inf")),
    ("to_float", -1e39, float("-inf")),
    ("to_float", 2**64 - 1, 2.0**64),
    ("to_float", 16777217, 16777216.0),
])
def test_floating_accepted(name, value, expected):
    assert getattr(conv, name)(value) == expected


def test_floating_nan():
    assert conv.to_double(float("nan")) != conv.to_double(float("nan"))


@pytest.mark.parametrize("name", FLOAT_ROWS)
@pytest.mark.parametrize("value, message", [
    (2**64, "int too big to convert"),
    (-2**63 - 1, "can't convert negative int to unsigned"),
])
def test_floating_integer_beyond_64_bits(name, value, message):
    raises(OverflowError, message, getattr(conv, name), value)


@pytest.mark.parametrize("value, expected", [(True, 1), (False, 0)])
def test_bool_accepted(value, expected):
    assert conv.to_bool(value) == expected


@pytest.mark.parametrize("value, type_name", [(1, "int"), (0, "int"), (None, "NoneType"), (1.0, "float"),
                                              ("True", "str")])
def test_bool_refuses_everything_else(value, type_name):
    raises(TypeError, f"can't build bool from '{type_name}'", conv.to_bool, value)


class MyStr(str):
    pass


@pytest.mark.parametrize("value, expected", [
    ("A", 65), ("\u00e9", 233), ("\x00", 0), ("\ufeff", 0xFEFF), ("\uffff", 0xFFFF), (MyStr("z"), 122),
])
def test_char_accepted(value, expected):
    assert conv.to_char(value) == expected


@pytest.mark.parametrize("value, exc_type, message", [
    ("ab", TypeError, "string must contain one UTF-16 code unit"),
    ("", TypeError, "string must contain one UTF-16 code unit"),
    ("\U0001F600", TypeError, "string must contain one UTF-16 code unit"),
    (65, TypeError, "can't build Char from 'int'"),
    (b"a", TypeError, "can't build Char from 'bytes'"),
    (None, TypeError, "can't build Char from 'NoneType'"),
    ("\ud800", UnicodeEncodeError, None),
])
def test_char_refused(value, exc_type, message):
    raises(exc_type, message, conv.to_char, value)


@pytest.mark.parametrize("name", ["from_char", "write_char"])
@pytest.mark.parametrize("unit, expected", [(233, "\u00e9"), (0, "\x00"), (0xFEFF, "\ufeff"), (0xFFFF, "\uffff"),
                                            (0x41, "A")])
def test_char_to_str(name, unit, expected):
    assert getattr(conv, name)(unit) == expected


@pytest.mark.parametrize("name", ["from_char", "write_char"])
@pytest.mark.parametrize("unit", [0xD800, 0xDBFF, 0xDC00, 0xDFFF])
def test_lone_surrogate_unit_fails(name, unit):
    raises(UnicodeDecodeError, None, getattr(conv, name), unit)


@pytest.mark.parametrize("value, status, stored", [
    (0, 1, 0), (-1, 1, -1), (2**31 - 1, 1, 2**31 - 1), (-2**31, 1, -2**31),
    (2**31, 2, 2**31), (-2**31 - 1, 2, -2**31 - 1), (2**40, 2, 2**40), (2**63 - 1, 2, 2**63 - 1), (-2**63, 2, -2**63),
    (2**63, 3, -2**63), (2**64 - 1, 3, -1),
])
def test_read_vers_long_widths(value, status, stored):
    assert conv.read_vers_long(value) == (status, stored, None)


@pytest.mark.parametrize("value, type_name", [(2**64, "int"), (-2**63 - 1, "int"), (1.5, "float")])
def test_read_vers_long_none_fits(value, type_name):
    status, stored, error = conv.read_vers_long(value)
    assert (status, stored, type(error)) == (0, 0, TypeError)
    assert str(error) == f"can't build integer value from '{type_name}'"
    assert error.__context__ is None  # the failed attempts left nothing behind


class BadBool:
    def __bool__(self):
        raise ValueError("no truth")


@pytest.mark.parametrize("value, expected", [(True, 1), (False, 0), (0, 0), (7, 1), ("", 0), ([0], 1), (None, 0)])
def test_read_bool(value, expected):
    assert conv.read_bool(value) == (expected, None)


def test_read_bool_error_reads_false_and_stays_set():
    value, error = conv.read_bool(BadBool())
    assert value == 0 and isinstance(error, ValueError) and str(error) == "no truth"


@pytest.mark.parametrize("value, expected", [(1.5, 1.5), (-1.0, -1.0), (3, 3.0), (MyFloat(-2.0), -2.0)])
def test_read_double(value, expected):
    assert conv.read_double(value) == (1, expected, None)


def test_read_double_failure():
    status, _, error = conv.read_double("x")
    assert status == 0 and type(error) is TypeError and str(error) == "must be real number, not str"


@pytest.mark.parametrize("name, value, expected", [
    ("write_bool", 0, False), ("write_bool", 1, True), ("write_bool", 2, True), ("write_bool", 2**32 - 1, True),
    ("write_long", -2**31, -2**31), ("write_long", 2**31 - 1, 2**31 - 1),
    ("write_ulong", 2**32 - 1, 2**32 - 1),
    ("write_longlong", -2**63, -2**63), ("write_longlong", 2**63 - 1, 2**63 - 1),
    ("write_ulonglong", 2**64 - 1, 2**64 - 1),
    ("write_double", 2.5, 2.5), ("write_double", float("-inf"), float("-inf")),
])
def test_write(name, value, expected):
    result = getattr(conv, name)(value)
    assert result == expected and type(result) is type(expected)


def test_write_double_keeps_negative_zero():
    assert struct.pack("d", conv.write_double(-0.0)) == struct.pack("d", -0.0)
