"""Decimal, Guid and version converters."""

import random
import uuid
from decimal import Decimal, DecimalTuple

import pytest

import brimle_conv_probe as conv
from conftest import memory_growth, raises

MAX96 = 2**96 - 1
TOO_LARGE = "value too large for .Net decimal"


def record(mantissa, scale=0, negative=False):
    return (mantissa & 0xFFFFFFFF, (mantissa >> 32) & 0xFFFFFFFF, mantissa >> 64,
            (scale << 16) | (0x80000000 if negative else 0))


# Every Python-to-managed decimal entry that accepts a Decimal value, and how to hand it over.
DECIMAL_ENTRIES = [
    ("to_decimal", lambda d: d),
    ("read_decimal", lambda d: d),
    ("to_decimal", Decimal.as_tuple),
    ("decimal_obj", lambda d: d),
    ("decimal_tuple", Decimal.as_tuple),
    ("read_decimal_tuple", Decimal.as_tuple),
]
ENTRY_IDS = ["to_decimal", "read_decimal", "to_decimal-tuple", "decimal_obj", "decimal_tuple", "read_decimal_tuple"]


@pytest.fixture(params=DECIMAL_ENTRIES, ids=ENTRY_IDS)
def to_managed(request):
    name, prepare = request.param
    fn = getattr(conv, name)
    return lambda d: fn(prepare(d))


@pytest.mark.parametrize("text, expected", [
    ("1.5", (15, 0, 0, 65536)),
    ("-1.5", record(15, 1, True)),
    ("1.50", record(150, 2)),
    ("-0", (0, 0, 0, 0)),
    ("-0.000", (0, 0, 0, 0)),
    ("0E-50", (0, 0, 0, 0)),
    ("0E+50", (0, 0, 0, 0)),
    (str(MAX96), record(MAX96)),
    ("-" + str(MAX96), record(MAX96, 0, True)),
    ("7.9228162514264337593543950335", record(MAX96, 28)),
    # 29 digits that do not fit: the 29th goes, with rounding.
    ("7.9228162514264337593543950336", record(7922816251426433759354395034, 27)),
    ("1E+28", record(10**28)),
    ("123E+5", record(12300000)),
    ("5E-29", (0, 0, 0, 0)),
    ("-5E-29", (0, 0, 0, 0)),
    ("6E-29", record(1, 28)),
    ("1.5E-28", record(2, 28)),
    ("2.5E-28", record(2, 28)),
    ("1.000000000000000000000000000001", record(10**28, 28)),
    ("1E-28", record(1, 28)),
    ("1E-1000000", (0, 0, 0, 0)),
    ("0." + "1" * 100000, record(int("1" * 28), 28)),
    ("0." + "9" * 40, record(10**28, 28)),
    # Beyond 29 significant digits: rounded once, also when a decimal place must go as well.
    ("1" * 29 + "." + "4" * 10, record(int("1" * 29))),
    ("79228162514264337593543950335.4", record(MAX96)),
    ("9." + "9" * 29, record(10**28, 27)),
    ("7.92281625142643375935439504146", record(7922816251426433759354395041, 27)),
    # A tie on a rounding digit that opens a new group of nine goes to the even mantissa.
    ("0.0" + "1" * 27 + "5", record(int("1" * 26 + "2"), 28)),
    ("0.0" + "1" * 26 + "25", record(int("1" * 26 + "2"), 28)),
    ("-0.070405901095526559565359695950", record(704059010955265595653596960, 28, True)),
    # A rounding digit of 5 followed by non-zero digits is not a tie.
    ("5.0000000000000000000000000000001E-29", record(1, 28)),
    ("1.00000000000000000000000000005000001", record(10**28 + 1, 28)),
    ("1.00000000000000000000000000005", record(10**28, 28)),
    ("1.00000000000000000000000000015", record(10**28 + 2, 28)),
])
def test_decimal_to_managed(to_managed, text, expected):
    assert to_managed(Decimal(text)) == expected


@pytest.mark.parametrize("text, exc_type, message", [
    (str(2**96), OverflowError, TOO_LARGE),
    ("1E+29", OverflowError, TOO_LARGE),
    ("12E+28", OverflowError, TOO_LARGE),
    ("9E+28", OverflowError, TOO_LARGE),
    ("1E+1000000", OverflowError, TOO_LARGE),
    ("1" * 100000, OverflowError, TOO_LARGE),
    ("79228162514264337593543950335.5", OverflowError, TOO_LARGE),
    ("NaN", OverflowError, "value is not a number"),
    ("-NaN", OverflowError, "value is not a number"),
    ("sNaN", OverflowError, "value is not a number"),
    ("Infinity", OverflowError, "value too large for .Net 'Decimal'"),
    ("-Infinity", OverflowError, "value too large for .Net 'Decimal'"),
])
def test_decimal_to_managed_fails(to_managed, text, exc_type, message):
    raises(exc_type, message, to_managed, Decimal(text))


@pytest.mark.parametrize("name", ["to_decimal", "read_decimal"])
@pytest.mark.parametrize("value, type_name", [(1.5, "float"), (1, "int"), ("1.5", "str"), ((0, (1,), 0), "tuple"),
                                              (None, "NoneType")])
def test_decimal_type_test(name, value, type_name):
    raises(TypeError, f"can't build Decimal from '{type_name}'", getattr(conv, name), value)


class MyDecimal(Decimal):
    pass


class DuckDecimal:
    def __init__(self, parts):
        self.parts = parts

    def as_tuple(self):
        if isinstance(self.parts, BaseException):
            raise self.parts
        return DecimalTuple(*self.parts)


def test_decimal_subclass_accepted():
    assert conv.to_decimal(MyDecimal("2.25")) == record(225, 2)


def test_decimal_obj_has_no_type_test():
    assert conv.decimal_obj(DuckDecimal((1, (4, 2), -1))) == record(42, 1, True)
    raises(TypeError, "can't build Decimal from 'DuckDecimal'", conv.to_decimal, DuckDecimal((0, (1,), 0)))
    raises(KeyError, None, conv.decimal_obj, DuckDecimal(KeyError("as_tuple failed")))


@pytest.mark.parametrize("name", ["decimal_tuple", "read_decimal_tuple", "to_decimal"])
@pytest.mark.parametrize("parts, exc_type, message", [
    ((0, (1,), "x"), TypeError, "can't build 'Decimal' from exponent value 'x'"),
    ((0, (1,), "f"), TypeError, "can't build 'Decimal' from exponent value 'f'"),
    ((0, (1,), "F"), OverflowError, "value too large for .Net 'Decimal'"),
    ((0, (), "n"), OverflowError, "value is not a number"),
    ((0, (), "N"), OverflowError, "value is not a number"),
    ((0, (1,), 1.5), TypeError, "unknown exponent type 'float'"),
    ((0, (1,), None), TypeError, "unknown exponent type 'NoneType'"),
    ((0, (1,), 10**30), OverflowError, TOO_LARGE),
    ((0, (1,), 29), OverflowError, TOO_LARGE),
    ((2, (1,), 0), ValueError, "sign must be an integer with the value 0 or 1"),
    ((-1, (1,), 0), ValueError, "sign must be an integer with the value 0 or 1"),
    (("0", (1,), 0), ValueError, "sign must be an integer with the value 0 or 1"),
    ((0, (10,), 0), ValueError, "coefficient must be a tuple of digits"),
    ((0, (1, -1), 0), ValueError, "coefficient must be a tuple of digits"),
    ((0, (1, 2**70), 0), ValueError, "coefficient must be a tuple of digits"),
    ((0, (1, "2"), 0), ValueError, "coefficient must be a tuple of digits"),
    ((0, [1, 2], 0), ValueError, "coefficient must be a tuple of digits"),
])
def test_decimal_tuple_errors(name, parts, exc_type, message):
    raises(exc_type, message, getattr(conv, name), DecimalTuple(*parts))


@pytest.mark.parametrize("parts, expected", [
    ((0, (1,), -10**30), (0, 0, 0, 0)),  # an exponent beyond 64 bits
    ((1, (0,), 10**30), (0, 0, 0, 0)),
    ((0, (0, 0, 4, 2), 27), record(42 * 10**27)),  # leading zeros are not digits
    ((0, (), 5), (0, 0, 0, 0)),
    ((1, (True, False), 0), record(10, 0, True)),
])
def test_decimal_tuple_hand_made(parts, expected):
    assert conv.decimal_tuple(DecimalTuple(*parts)) == expected


def test_decimal_tuple_missing_attribute():
    raises(AttributeError, None, conv.decimal_tuple, (0, (1,), 0))


def half_even(num, den):
    q, r = divmod(num, den)
    if 2 * r > den or (2 * r == den and q % 2):
        q += 1
    return q


def expected_record(d):
    """The managed record of d by exact integer arithmetic: keep the scale, at most 28 places and 29 digits,
    one place less if the 29th digit does not fit, rounding half to even once."""
    sign, digits, exp = d.as_tuple()
    coeff = int("".join(map(str, digits)))
    if coeff == 0:
        return (0, 0, 0, 0)
    if exp >= 0:
        scale, q = 0, coeff * 10**exp
    else:
        n = len(str(coeff))
        scale = min(-exp, 28)
        scale -= max(0, n + exp + scale - 29)
        if scale < 0:
            return None
        q = half_even(coeff * 10**scale, 10**-exp)
        if q > MAX96 and scale > 0:
            scale -= 1
            q = half_even(coeff * 10**scale, 10**-exp)
    if q > MAX96:
        return None
    return (0, 0, 0, 0) if q == 0 else record(q, scale, sign == 1)


def random_decimals(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        n = rng.choice([1, 2, 9, 10, 18, 27, 28, 29, 30, 31, 35, rng.randint(1, 45)])
        digits = [rng.choice([0, 4, 5, 5, 6, 9, rng.randint(0, 9)]) for _ in range(n)]
        digits[0] = rng.randint(1, 9)
        if rng.random() < 0.3:
            digits[-rng.randint(1, n):] = [0] * rng.randint(0, n)  # ties need trailing zeros
            digits = digits[:n]
        exp = rng.randint(-60, 5) if rng.random() < 0.9 else -n - rng.randint(0, 30)
        yield Decimal(DecimalTuple(rng.randint(0, 1), tuple(digits), exp))


@pytest.mark.parametrize("seed", range(4))
def test_decimal_to_managed_matches_exact_rounding(seed):
    for d in random_decimals(2500, seed):
        expected = expected_record(d)
        if expected is None:
            raises(OverflowError, TOO_LARGE, conv.to_decimal, d)
        else:
            assert conv.to_decimal(d) == expected, str(d)


@pytest.mark.parametrize("name", ["from_decimal", "write_decimal"])
@pytest.mark.parametrize("words, text", [
    (record(15, 1), "1.5"),
    (record(150, 2), "1.50"),
    (record(0, 0, True), "-0"),
    (record(0, 28), "0E-28"),
    (record(0, 3, True), "-0.000"),
    (record(1), "1"),
    (record(1, 28), "1E-28"),
    (record(10**9), "1000000000"),
    (record(10**18 + 1), "1000000000000000001"),
    (record(MAX96), "79228162514264337593543950335"),
    (record(MAX96, 28, True), "-7.9228162514264337593543950335"),
    (record(2**64), "18446744073709551616"),
])
def test_managed_decimal_to_python(name, words, text):
    result = getattr(conv, name)(words)
    assert type(result) is Decimal and str(result) == text


def test_managed_decimal_round_trip():
    rng = random.Random(7)
    for _ in range(3000):
        mantissa = rng.choice([rng.getrandbits(96), rng.getrandbits(rng.randint(1, 96)), 10**rng.randint(0, 28)])
        mantissa = min(mantissa, MAX96)
        scale, negative = rng.randint(0, 28), rng.random() < 0.5
        words = record(mantissa, scale, negative)
        d = conv.from_decimal(words)
        assert d.as_tuple().exponent == -scale and d.is_signed() == negative
        assert d == Decimal(f"{'-' if negative else ''}{mantissa}E-{scale}")  # exact, unlike arithmetic
        assert conv.to_decimal(d) == (words if mantissa else (0, 0, 0, 0))


UUID_TEXT = "00112233-4455-6677-8899-aabbccddeeff"
GUID_BYTES = bytes.fromhex("33221100554477668899aabbccddeeff")


class MyUUID(uuid.UUID):
    pass


class ShortBytesUUID(uuid.UUID):
    @property
    def bytes_le(self):
        return b"\x01\x02\x03"


class DuckUUID:
    bytes_le = GUID_BYTES


@pytest.mark.parametrize("name", ["to_guid", "guid_value"])
@pytest.mark.parametrize("value", [uuid.UUID(UUID_TEXT), MyUUID(UUID_TEXT)], ids=["UUID", "subclass"])
def test_uuid_to_guid(name, value):
    assert getattr(conv, name)(value) == GUID_BYTES


@pytest.mark.parametrize("value, type_name", [(UUID_TEXT, "str"), (GUID_BYTES, "bytes"), (DuckUUID(), "DuckUUID"),
                                              (None, "NoneType")])
def test_guid_type_test(value, type_name):
    raises(TypeError, f"can't build Guid from '{type_name}'", conv.to_guid, value)


def test_guid_value_and_read_have_no_type_test():
    assert conv.guid_value(DuckUUID()) == GUID_BYTES
    assert conv.read_guid(uuid.UUID(UUID_TEXT)) == (GUID_BYTES, None)
    assert conv.read_guid(DuckUUID()) == (GUID_BYTES, None)


@pytest.mark.parametrize("value, exc_type, message", [
    (UUID_TEXT, AttributeError, None),
    (ShortBytesUUID(UUID_TEXT), ValueError, "bytes_le must be 16 bytes long, not 3"),
])
def test_read_guid_failure_zeroes(value, exc_type, message):
    data, error = conv.read_guid(value)
    assert data == bytes(16) and type(error) is exc_type
    if message is not None:
        assert str(error) == message


def test_guid_bytes_le_is_checked():
    raises(ValueError, "bytes_le must be 16 bytes long, not 3", conv.to_guid, ShortBytesUUID(UUID_TEXT))


@pytest.mark.parametrize("name", ["from_guid", "write_guid"])
def test_guid_to_uuid(name):
    result = getattr(conv, name)(GUID_BYTES)
    assert type(result) is uuid.UUID and result == uuid.UUID(UUID_TEXT)
    for value in (uuid.uuid4() for _ in range(50)):
        assert getattr(conv, name)(conv.to_guid(value)) == value


@pytest.mark.parametrize("value, expected", [
    (None, (-1, ())),
    ((1, 2), (2, (1, 2))),
    ((1, 2, 3), (3, (1, 2, 3))),
    ((0, 0, 0, 0), (4, (0, 0, 0, 0))),
    ((2**31 - 1, 1), (2, (2**31 - 1, 1))),
    ((True, False), (2, (1, 0))),
])
def test_tuple_to_version(value, expected):
    assert conv.to_version(value) == expected


@pytest.mark.parametrize("value, exc_type, message", [
    ([1, 2], TypeError, "a tuple or None is required, not 'list'"),
    ("1.2", TypeError, "a tuple or None is required, not 'str'"),
    ((), ValueError, "a version number tuple must contains at least 2 and at most 4 elements (0 given)"),
    ((1,), ValueError, "a version number tuple must contains at least 2 and at most 4 elements (1 given)"),
    ((1, 2, 3, 4, 5), ValueError, "a version number tuple must contains at least 2 and at most 4 elements (5 given)"),
    ((1, -2), ValueError, "an element of a version number tuple must be greater or equal zero, not -2"),
    ((1, "2"), ValueError, "an element of a version number tuple must be integer, not str"),
    ((1, 2.0), ValueError, "an element of a version number tuple must be integer, not float"),
    ((1, 2**64), OverflowError, "Python int too large to convert to C long"),
    # An element that does not fit the managed int32 is refused instead of coming out as another number.
    ((1, 2**31), OverflowError, "an element of a version number tuple must be at most 2147483647, not 2147483648"),
    ((1, 2**32 + 5), OverflowError, "an element of a version number tuple must be at most 2147483647, not 4294967301"),
])
def test_tuple_to_version_fails(value, exc_type, message):
    raises(exc_type, message, conv.to_version, value)


@pytest.mark.parametrize("args, expected", [
    ((-1,), None),
    ((2, 1, 2, 9, 9), (1, 2)),
    ((3, 1, 2, 3), (1, 2, 3)),
    ((4, 1, 2, 3, 2**31 - 1), (1, 2, 3, 2**31 - 1)),
])
def test_version_to_tuple(args, expected):
    assert conv.from_version(*args) == expected


@pytest.mark.parametrize("count", [0, 1, 5, -2])
def test_version_record_with_bad_count(count):
    raises(SystemError, f"version result: version record with {count} parts", conv.from_version, count)


def test_conversions_release_what_they_take():

    inputs = [Decimal("1.5"), Decimal("7.9228162514264337593543950336"), Decimal("NaN"), Decimal(2**96),
              DecimalTuple(0, (1,), "x"), DecimalTuple(0, (10,), 0), 1.5]
    value = uuid.uuid4()

    def burst():
        for _ in range(2000):
            for d in inputs:
                try:
                    conv.to_decimal(d)
                except (OverflowError, TypeError, ValueError):
                    pass
            conv.from_decimal(record(150, 2))
            conv.from_guid(conv.to_guid(value))
            conv.read_guid("not a uuid")
            conv.from_version(4, 1, 2, 3, 4)
            for version in [(1, 2, 3), (1, "x")]:
                try:
                    conv.to_version(version)
                except ValueError:
                    pass

    grown = memory_growth(burst)
    assert grown < 50_000  # one leaked object per call would be several hundred kB
