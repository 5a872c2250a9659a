"""Date, time and time-span conversions between Python objects and the managed tick encodings."""

import sys
from datetime import date, datetime, time, timedelta, timezone, tzinfo

import pytest

import brimle_conv_probe as cp
from conftest import memory_growth

TICK = timedelta(microseconds=1)
HOUR = 36_000_000_000
DAY = 864_000_000_000
UTC_KIND = 1 << 62
MAX_TICKS = 3_155_378_975_999_999_999
INT64_MAX = 2**63 - 1
INT64_MIN = -2**63
MAX_SPAN = timedelta(days=10675199, seconds=10085, microseconds=477580)

EPOCH = datetime(1, 1, 1)


def ticks_of(dt):
    """Independent oracle: ticks of a naive datetime from Python's own calendar."""
    return (dt - EPOCH) // TICK * 10


def tz(hours=0, minutes=0):
    return timezone(timedelta(hours=hours, minutes=minutes))


class NoOffset(tzinfo):
    def utcoffset(self, dt):
        return None


class Raising(tzinfo):
    def utcoffset(self, dt):
        raise ValueError("boom")


class ReturnsInt(tzinfo):
    def utcoffset(self, dt):
        return 5


class OwnOffset(datetime):
    """A datetime whose own utcoffset() answers, unbounded by the interpreter's 24-hour check."""
    answer = None

    def utcoffset(self):
        return self.answer


def own_offset(answer, *fields):
    value = OwnOffset(*fields, tzinfo=timezone.utc)
    value.answer = answer
    return value


class MyDateTime(datetime):
    pass


class MyDate(date):
    pass


class MyTime(time):
    pass


class MyDelta(timedelta):
    pass


# ---------------------------------------------------------------- Python to DateTime

@pytest.mark.parametrize("value, ticks", [
    (datetime(1, 1, 1), 0),
    (date(2000, 1, 1), 630_822_816_000_000_000),
    (datetime(9999, 12, 31, 23, 59, 59, 999999), 3_155_378_975_999_999_990),
    (date(9999, 12, 31), MAX_TICKS + 1 - DAY),
    (date(2020, 2, 29), ticks_of(datetime(2020, 2, 29))),
    (datetime(2000, 1, 1, tzinfo=tz(2)), ticks_of(datetime(1999, 12, 31, 22)) | UTC_KIND),
    (datetime(2000, 1, 1, tzinfo=tz(-5, -30)), ticks_of(datetime(2000, 1, 1, 5, 30)) | UTC_KIND),
    (datetime(2000, 1, 1, tzinfo=timezone.utc), ticks_of(datetime(2000, 1, 1)) | UTC_KIND),
    (datetime(1, 1, 1, 1, 0, tzinfo=tz(1)), UTC_KIND),  # exactly tick 0 in UTC
    (datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc), 3_155_378_975_999_999_990 | UTC_KIND),
    (datetime(2000, 1, 1, 12, tzinfo=NoOffset()), ticks_of(datetime(2000, 1, 1, 12))),
    (datetime(2000, 1, 1, fold=1), ticks_of(datetime(2000, 1, 1))),
    (time(12, 0), 432_000_000_000),
    (time(0, 0), 0),
    (time(23, 59, 59, 999999), DAY - 10),
    (time(1, 0, tzinfo=tz(2)), 23 * HOUR | UTC_KIND),
    (time(23, 0, tzinfo=tz(-2)), 1 * HOUR | UTC_KIND),
    (time(5, 0, tzinfo=tz(5)), 0 | UTC_KIND),
    (time(12, 0, tzinfo=NoOffset()), 12 * HOUR),
    (MyDateTime(2000, 1, 1), 630_822_816_000_000_000),
    (MyDate(2000, 1, 1), 630_822_816_000_000_000),
    (MyTime(12), 12 * HOUR),
])
def test_to_datetime(value, ticks):
    assert cp.to_datetime(value) == ticks


@pytest.mark.parametrize("value", [
    datetime(2000, 1, 1, tzinfo=tz(2)), datetime(1987, 6, 5, 4, 3, 2, 1), datetime(1, 1, 1, 1, tzinfo=tz(1)),
])
def test_datetime_step_matches_converter(value):
    assert cp.to_datetime_ex(value) == cp.to_datetime(value)


@pytest.mark.parametrize("step, value", [
    (cp.date_to_datetime, date(1900, 3, 1)), (cp.time_to_datetime, time(1, 2, 3, 4, tzinfo=tz(3))),
])
def test_single_steps_match_converter(step, value):
    assert step(value) == cp.to_datetime(value)


@pytest.mark.parametrize("value, error, message", [
    (datetime(1, 1, 1, 0, 30, tzinfo=tz(1)), OverflowError, "value too large or too small for .Net DateTime"),
    (datetime(9999, 12, 31, 23, tzinfo=tz(-2)), OverflowError, "value too large or too small for .Net DateTime"),
    # An own utcoffset() far beyond a day: the shift must fail cleanly, both ways.
    (own_offset(timedelta(days=10**7), 2000, 1, 1), OverflowError, "value too large or too small for .Net DateTime"),
    (own_offset(timedelta(days=-10**7), 9999, 12, 31), OverflowError,
     "value too large or too small for .Net DateTime"),
    (own_offset(timedelta.max, 2000, 1, 1), OverflowError, "value too large or too small utc offset"),
    (own_offset(timedelta.min, 2000, 1, 1), OverflowError, "value too large or too small utc offset"),
    (own_offset(5, 2000, 1, 1), TypeError, "instance utcoffset() return wrong value"),
    (own_offset("1h", 2000, 1, 1), TypeError, "instance utcoffset() return wrong value"),
    (datetime(2000, 1, 1, tzinfo=Raising()), ValueError, "boom"),
    (time(1, tzinfo=Raising()), ValueError, "boom"),
    (5, TypeError, "can't build DateTime from 'int'"),
    (timedelta(1), TypeError, "can't build DateTime from 'datetime.timedelta'"),
    (None, TypeError, "can't build DateTime from 'NoneType'"),
])
def test_to_datetime_errors(value, error, message):
    with pytest.raises(error) as info:
        cp.to_datetime(value)
    assert str(info.value) == message


def test_own_utcoffset_none_is_naive():
    assert cp.to_datetime(own_offset(None, 2000, 1, 1)) == 630_822_816_000_000_000


def test_interpreter_refusal_of_tzinfo_passes_through():
    value = datetime(2000, 1, 1, tzinfo=ReturnsInt())
    with pytest.raises(TypeError) as expected:
        value.utcoffset()
    for convert in (cp.to_datetime, cp.to_datetimeoffset, cp.read_vers_datetime):
        with pytest.raises(TypeError) as info:
            convert(value)
        assert str(info.value) == str(expected.value)


# ---------------------------------------------------------------- Python to DateTimeOffset

@pytest.mark.parametrize("value, pair", [
    (datetime(2000, 1, 1, tzinfo=tz(2)), (630_822_816_000_000_000, 2 * HOUR)),
    (datetime(2000, 1, 1, tzinfo=tz(-5, -30)), (630_822_816_000_000_000, -(5 * HOUR + 18_000_000_000))),
    (datetime(1, 1, 1, 0, 30, tzinfo=tz(1)), (18_000_000_000, HOUR)),  # wall clock: no UTC range test
    (MyDateTime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc), (3_155_378_975_999_999_990, 0)),
    (time(1, 0, tzinfo=tz(2)), (HOUR, 2 * HOUR)),
    (MyTime(23, 59, tzinfo=tz(-23, -59)), (DAY - 600_000_000, -(DAY - 600_000_000))),
])
def test_to_datetimeoffset(value, pair):
    assert cp.to_datetimeoffset(value) == pair
    step = cp.to_datetimeoffset_ex if isinstance(value, datetime) else cp.time_to_datetimeoffset
    assert step(value) == pair


@pytest.mark.parametrize("value, error, message", [
    (date(2000, 1, 1), TypeError, "can't build DateTime from 'datetime.date'"),
    (timedelta(0), TypeError, "can't build DateTime from 'datetime.timedelta'"),
    ("2000-01-01", TypeError, "can't build DateTime from 'str'"),
    (datetime(2000, 1, 1), ValueError, "The tzinfo property of a given datetime should not be None"),
    (datetime(2000, 1, 1, tzinfo=NoOffset()), ValueError,
     "The tzinfo property of a given datetime should not be None"),
    (time(1), ValueError, "The tzinfo property of a given time should not be None"),
    (own_offset(timedelta.max, 2000, 1, 1), OverflowError, "value too large or too small utc offset"),
    (own_offset(5, 2000, 1, 1), TypeError, "instance utcoffset() return wrong value"),
])
def test_to_datetimeoffset_errors(value, error, message):
    with pytest.raises(error) as info:
        cp.to_datetimeoffset(value)
    assert str(info.value) == message


# ---------------------------------------------------------------- timedelta to TimeSpan

TIMESPAN_READERS = [cp.to_timespan, cp.to_timespan_value, lambda v: cp.read_timedelta(v)[1]]


@pytest.mark.parametrize("convert", TIMESPAN_READERS)
@pytest.mark.parametrize("value, ticks", [
    (timedelta(0), 0),
    (timedelta(microseconds=1), 10),
    (timedelta(microseconds=-1), -10),
    (timedelta(days=-1), -DAY),
    (timedelta(days=-1, microseconds=1), -DAY + 10),
    (timedelta(days=1, seconds=-1), DAY - 10_000_000),
    (MAX_SPAN, 9_223_372_036_854_775_800),
    (-MAX_SPAN, -9_223_372_036_854_775_800),
    (MAX_SPAN - TICK, 9_223_372_036_854_775_790),
    (MyDelta(hours=1), HOUR),
])
def test_to_timespan(convert, value, ticks):
    assert convert(value) == ticks


@pytest.mark.parametrize("convert", TIMESPAN_READERS)
@pytest.mark.parametrize("value", [
    MAX_SPAN + TICK, -MAX_SPAN - TICK, timedelta(days=10675199, seconds=10086), timedelta(days=-10675200),
    timedelta.max, timedelta.min,
])
def test_to_timespan_overflow(convert, value):
    with pytest.raises(OverflowError) as info:
        convert(value)
    assert str(info.value) == "value too large or too small for .Net TimeSpan"


def test_read_timedelta_status():
    assert cp.read_timedelta(timedelta(seconds=1)) == (1, 10_000_000)


@pytest.mark.parametrize("value, name", [(5, "int"), (time(1), "datetime.time"), (None, "NoneType")])
def test_to_timespan_refuses_other_types(value, name):
    with pytest.raises(TypeError) as info:
        cp.to_timespan(value)
    assert str(info.value) == f"can't build TimeSpan from '{name}'"


# ---------------------------------------------------------------- TimeSpan to Python

@pytest.mark.parametrize("convert", [cp.from_timespan, cp.write_timedelta])
@pytest.mark.parametrize("ticks, value", [
    (0, timedelta(0)),
    (-1, timedelta(0)),
    (9, timedelta(0)),
    (-15, timedelta(microseconds=-1)),
    (10, timedelta(microseconds=1)),
    (-DAY, timedelta(days=-1)),
    (-DAY - 10, timedelta(days=-1, microseconds=-1)),
    (HOUR * 25 + 5, timedelta(hours=25)),
    (INT64_MAX, MAX_SPAN),
    (INT64_MIN, -MAX_SPAN),
    (INT64_MIN + 1, -MAX_SPAN),
])
def test_from_timespan(convert, ticks, value):
    result = convert(ticks)
    assert type(result) is timedelta
    assert result == value


@pytest.mark.parametrize("value", [
    timedelta(0), timedelta(microseconds=-1), timedelta(days=-3, seconds=7, microseconds=9),
    timedelta(days=12345, seconds=86399, microseconds=999999), MAX_SPAN, -MAX_SPAN,
])
def test_timespan_round_trip(value):
    assert cp.from_timespan(cp.to_timespan(value)) == value


# ---------------------------------------------------------------- DateTime and DateTimeOffset to Python

@pytest.mark.parametrize("convert", [cp.from_datetime, cp.write_date_time])
@pytest.mark.parametrize("ticks, offset, value", [
    (0, 0, datetime(1, 1, 1)),
    (15, 0, datetime(1, 1, 1, 0, 0, 0, 1)),  # the digit below a microsecond is dropped
    (MAX_TICKS, 0, datetime(9999, 12, 31, 23, 59, 59, 999999)),
    (630_822_816_000_000_000, 123, datetime(2000, 1, 1)),  # the offset only matters for the local kinds
    (630_822_816_000_000_000 | UTC_KIND, 0, datetime(2000, 1, 1, tzinfo=timezone.utc)),
    ((2 << 62) | 630_822_816_000_000_000, HOUR, datetime(2000, 1, 1, tzinfo=tz(1))),
    ((3 << 62) | 630_822_816_000_000_000, -HOUR * 5 - 18_000_000_000, datetime(2000, 1, 1, tzinfo=tz(-5, -30))),
    ((2 << 62) | MAX_TICKS, 0, datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=tz(0))),
])
def test_from_datetime(convert, ticks, offset, value):
    result = convert(ticks, offset)
    assert type(result) is datetime
    assert (result.replace(tzinfo=None), result.utcoffset()) == (value.replace(tzinfo=None), value.utcoffset())


def test_from_datetime_kinds():
    ticks = 630_822_816_000_000_000
    assert cp.from_datetime(ticks, HOUR).tzinfo is None
    assert cp.from_datetime(ticks | UTC_KIND, HOUR).tzinfo is timezone.utc
    local = cp.from_datetime((2 << 62) | ticks, HOUR)
    assert type(local.tzinfo) is timezone and local.tzinfo == timezone(timedelta(hours=1))


@pytest.mark.parametrize("convert", [cp.from_datetimeoffset, cp.write_date_time_offset])
@pytest.mark.parametrize("kind", [0, 1, 2, 3])
def test_from_datetimeoffset_ignores_kind(convert, kind):
    result = convert((kind << 62) | 630_822_816_000_000_000 + HOUR, -2 * HOUR)
    assert result == datetime(2000, 1, 1, 1, tzinfo=tz(-2))
    assert result.tzinfo == tz(-2) and result.hour == 1


@pytest.mark.parametrize("convert, ticks, offset, message", [
    (cp.from_datetime, (1 << 62) - 1, 0, "year 14614 is out of range"),
    (cp.from_datetime, (1 << 62) | ((1 << 62) - 1), 0, "year 14614 is out of range"),
    (cp.from_datetime, (2 << 62) | ((1 << 62) - 1), 0, "year 14614 is out of range"),
    (cp.from_datetime, 2 << 62, DAY, "offset must be a timedelta strictly between"),
    (cp.from_datetimeoffset, 0, -DAY, "offset must be a timedelta strictly between"),
    (cp.from_datetimeoffset, 0, INT64_MIN, "offset must be a timedelta strictly between"),
])
def test_from_datetime_refused_by_the_interpreter(convert, ticks, offset, message):
    with pytest.raises(ValueError) as info:
        convert(ticks, offset)
    assert str(info.value).startswith(message)


# ---------------------------------------------------------------- calendar

@pytest.mark.parametrize("day, following", [
    (date(1900, 2, 28), date(1900, 3, 1)),
    (date(2000, 2, 28), date(2000, 2, 29)),
    (date(2100, 2, 28), date(2100, 3, 1)),
    (date(2004, 2, 28), date(2004, 2, 29)),
    (date(2000, 12, 31), date(2001, 1, 1)),   # last day of a 400-year cycle
    (date(1996, 12, 31), date(1997, 1, 1)),   # last day of a leap 4-year group
    (date(1900, 12, 31), date(1901, 1, 1)),
    (date(400, 12, 31), date(401, 1, 1)),
    (date(1, 12, 31), date(2, 1, 1)),
])
def test_day_after(day, following):
    result = cp.from_datetime(cp.to_datetime(day) + DAY)
    assert result == datetime.combine(following, time())


def calendar_samples():
    stop = datetime(9999, 12, 31, 23, 59, 59, 999999)
    step = timedelta(days=97, hours=5, minutes=7, seconds=11, microseconds=13)
    value = EPOCH
    while value <= stop - step:
        yield value
        value += step
    for year in (1, 4, 100, 400, 1600, 1900, 2000, 2100, 9999):
        for month in range(1, 13):
            yield datetime(year, month, 1)
            yield datetime(year, month, 1) - TICK if (year, month) != (1, 1) else EPOCH
    yield stop


def test_calendar_round_trip():
    mismatches = []
    for value in calendar_samples():
        ticks = cp.to_datetime(value)
        back = cp.from_datetime(ticks)
        if ticks != ticks_of(value) or back != value:
            mismatches.append((value, ticks, back))
    assert mismatches == []


def test_round_trip_of_aware_and_dates():
    for value in (datetime(2024, 7, 1, 12, 30, tzinfo=tz(9)), datetime(1, 1, 1, 2, tzinfo=tz(-20))):
        assert cp.from_datetime(cp.to_datetime(value)) == value
    for value in (date(1, 1, 1), date(1900, 3, 1), date(2020, 2, 29), date(9999, 12, 31)):
        assert cp.from_datetime(cp.to_datetime(value)).date() == value


FIELDS_2000 = (0, 2000, 1, 1, 0, 0, 0, 0)


@pytest.mark.parametrize("fields, ticks", [
    ((0, 2000, 2, 29, 0, 0, 0, 0), ticks_of(datetime(2000, 2, 29))),
    ((0, 1600, 2, 29, 0, 0, 0, 0), ticks_of(datetime(1600, 2, 29))),
    ((0, 2000, 1, 1, 0, 0, 60, 0), ticks_of(datetime(2000, 1, 1, 0, 0, 59))),  # a leap second counts as 59
    ((3, 2000, 1, 1, 0, 0, 0, 0), 630_822_816_000_000_000 | (3 << 62)),
    ((1, 9999, 12, 31, 23, 59, 59, 999999), 3_155_378_975_999_999_990 | UTC_KIND),
    # Out-of-range clock fields are not tested, only kept inside the tick range.
    ((0, 1, 1, 1, 25, 0, 0, 0), 25 * HOUR),
    ((0, 9999, 12, 31, 24, 0, 0, 0), None),
    ((0, 1900, 2, 29, 0, 0, 0, 0), None),
    ((0, 2001, 2, 29, 0, 0, 0, 0), None),
    ((0, 2000, 2, 30, 0, 0, 0, 0), None),
    ((0, 2000, 4, 31, 0, 0, 0, 0), None),
    ((0, 2000, 1, 0, 0, 0, 0, 0), None),
    ((0, 2000, 0, 1, 0, 0, 0, 0), None),
    ((0, 2000, 13, 1, 0, 0, 0, 0), None),
    ((0, 0, 1, 1, 0, 0, 0, 0), None),
    ((0, 10000, 1, 1, 0, 0, 0, 0), None),
    ((0, 1, 1, 1, 0, 0, 0, -1), None),
    ((0, 2000, 1, 1, 2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1), None),
    ((0, 2000, 1, 1, -2**31, 0, 0, 0), None),
])
def test_builder_to_ticks(fields, ticks):
    result = cp.builder_to_ticks(0, 0, *fields)
    assert result == (None if ticks is None else ticks - (1 << 64) * (ticks >= 1 << 63))


@pytest.mark.parametrize("offset, ticks", [
    (2 * HOUR, ticks_of(datetime(1999, 12, 31, 22)) | UTC_KIND),
    (630_822_816_000_000_000, UTC_KIND),
    (630_822_816_000_000_001, None),
    (630_822_816_000_000_000 - MAX_TICKS - 1, None),
    (INT64_MIN, None),
    (INT64_MAX, None),
])
def test_builder_to_utc_ticks(offset, ticks):
    fields = (1,) + FIELDS_2000[1:]
    assert cp.builder_to_ticks(1, offset, *fields) == ticks


@pytest.mark.parametrize("hour, offset, ticks", [
    (1, 2 * HOUR, 23 * HOUR),
    (1, -2 * HOUR, 3 * HOUR),
    (1, 5 * DAY + 2 * HOUR, 23 * HOUR),
    (1, -5 * DAY - 2 * HOUR, 3 * HOUR),
    (0, INT64_MIN, -INT64_MIN % DAY),
    (0, INT64_MAX, -INT64_MAX % DAY),
])
def test_builder_to_time_ticks(hour, offset, ticks):
    assert cp.builder_to_ticks(2, offset, 0, 1, 1, 1, hour, 0, 0, 0) == ticks


@pytest.mark.parametrize("ticks, fields", [
    (0, (0, 1, 1, 1, 0, 0, 0, 0)),
    ((3 << 62) | 15, (3, 1, 1, 1, 0, 0, 0, 1)),
    (UTC_KIND | MAX_TICKS, (1, 9999, 12, 31, 23, 59, 59, 999999)),
    (ticks_of(datetime(2000, 12, 31, 13, 14, 15, 16)), (0, 2000, 12, 31, 13, 14, 15, 16)),
])
def test_builder_from_ticks(ticks, fields):
    assert cp.builder_from_ticks(ticks) == fields


@pytest.mark.parametrize("fields, ticks", [
    ((0, 0, 0), 0),
    ((-1, 86399, 999999), -10),
    ((10675199, 10085, 477580), 9_223_372_036_854_775_800),
    ((10675199, 10085, 477581), None),
    ((-10675200, 76314, 522420), -9_223_372_036_854_775_800),
    ((-10675200, 76314, 522419), None),
    # Hand-filled fields past the timedelta invariants stay inside int64.
    ((10675199, 10084, 2**31 - 1), None),
    ((-10675199, -10084, -2**31), None),
    ((0, 0, 2**31 - 1), (2**31 - 1) * 10),
    ((-2**31, 0, 0), None),
    ((2**31 - 1, 0, 0), None),
])
def test_timespan_builder(fields, ticks):
    assert cp.timespan_to_ticks(*fields) == ticks


@pytest.mark.parametrize("ticks, fields", [
    (INT64_MAX, (10675199, 10085, 477580)),
    (INT64_MIN, (-10675199, -10085, -477580)),
    (-15, (0, 0, -1)),
    (-DAY - 10_000_000, (-1, -1, 0)),
])
def test_timespan_builder_split(ticks, fields):
    assert cp.timespan_from_ticks(ticks) == fields


# ---------------------------------------------------------------- read table

@pytest.mark.parametrize("value, result", [
    (datetime(2000, 1, 1, 12), (1, ticks_of(datetime(2000, 1, 1, 12)), 0)),
    (datetime(2000, 1, 1, tzinfo=NoOffset()), (1, 630_822_816_000_000_000, 0)),
    (datetime(2000, 1, 1, tzinfo=tz(2)), (2, 630_822_816_000_000_000, 2 * HOUR)),
    (datetime(1, 1, 1, 0, 30, tzinfo=tz(1)), (2, 18_000_000_000, HOUR)),
    (own_offset(timedelta(days=10**7), 2000, 1, 1), (2, 630_822_816_000_000_000, 10**7 * DAY)),
])
def test_read_vers_datetime(value, result):
    assert cp.read_vers_datetime(value) == result


@pytest.mark.parametrize("value, result", [
    (time(12), (1, 12 * HOUR, 0)),
    (time(1, tzinfo=tz(2)), (2, HOUR, 2 * HOUR)),
    (time(1, tzinfo=NoOffset()), (1, HOUR, 0)),
])
def test_read_vers_time(value, result):
    assert cp.read_vers_time(value) == result


def test_read_vers_date():
    assert cp.read_vers_date(date(2000, 1, 1)) == (1, 630_822_816_000_000_000)
    assert cp.read_vers_date(date(9999, 12, 31)) == (1, MAX_TICKS + 1 - DAY)


@pytest.mark.parametrize("read, value, error, message", [
    (cp.read_vers_datetime, own_offset(5, 2000, 1, 1), TypeError, "instance utcoffset() return wrong value"),
    (cp.read_vers_datetime, own_offset(timedelta.max, 2000, 1, 1), OverflowError,
     "value too large or too small utc offset"),
    (cp.read_vers_datetime, datetime(2000, 1, 1, tzinfo=Raising()), ValueError, "boom"),
    (cp.read_vers_time, time(1, tzinfo=Raising()), ValueError, "boom"),
])
def test_read_errors(read, value, error, message):
    with pytest.raises(error) as info:
        read(value)
    assert str(info.value) == message


# ---------------------------------------------------------------- time zones

@pytest.mark.parametrize("args, offset, name", [
    (("Abc", HOUR), timedelta(hours=1), "Abc"),
    ((None, -HOUR), timedelta(hours=-1), "UTC-01:00"),
    ((None, 0), timedelta(0), "UTC"),
    (("", 0), timedelta(0), ""),
    (("zone\U0001F600", 90 * 600_000_000), timedelta(minutes=90), "zone\U0001F600"),
    (("Abcdef", 0, 3), timedelta(0), "Abc"),
    ((None, -DAY + 10), -timedelta(days=1) + TICK, "UTC-23:59:59.999999"),
])
def test_write_timezone(args, offset, name):
    result = cp.write_timezone(*args)
    assert type(result) is timezone
    assert result.utcoffset(None) == offset
    assert result.tzname(None) == name


@pytest.mark.parametrize("args, error, message", [
    ((b"\x00\xd8", 0), UnicodeDecodeError, "unexpected end of data"),
    (("a", 0, -2), SystemError, "negative string length from managed code"),
    (("a", DAY), ValueError, "offset must be a timedelta strictly between"),
    ((None, INT64_MIN), ValueError, "offset must be a timedelta strictly between"),
])
def test_write_timezone_errors(args, error, message):
    with pytest.raises(error) as info:
        cp.write_timezone(*args)
    assert message in str(info.value)


# ---------------------------------------------------------------- references

class Counting(tzinfo):
    def __init__(self, answer):
        self.answer = answer

    def utcoffset(self, dt):
        return self.answer


@pytest.mark.parametrize("answer, convert", [
    (timedelta(hours=2), cp.to_datetime),
    (timedelta(hours=2), cp.to_datetimeoffset),
    (timedelta(hours=2), cp.read_vers_datetime),
    (None, cp.to_datetime),
    (None, cp.to_datetimeoffset),
])
def test_offset_steps_release_their_temporaries(answer, convert):
    zone = Counting(answer)
    value = datetime(2000, 1, 1, tzinfo=zone)
    watched = [zone] if answer is None else [zone, answer]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(1000):
        try:
            convert(value)
        except ValueError:
            pass
    assert [sys.getrefcount(o) for o in watched] == before


@pytest.mark.parametrize("answer, error", [
    (object(), TypeError), (timedelta.max, OverflowError), (timedelta(days=10**7), OverflowError),
])
def test_failed_offsets_release_their_temporaries(answer, error):
    value = own_offset(answer, 2000, 1, 1)
    before = sys.getrefcount(answer)
    for _ in range(1000):
        with pytest.raises(error):
            cp.to_datetime(value)
    assert sys.getrefcount(answer) == before


def test_builders_release_their_temporaries():

    def burst():
        for _ in range(2000):
            cp.from_datetime(UTC_KIND, 0)
            cp.from_datetime(2 << 62, HOUR)
            cp.from_datetimeoffset(0, HOUR)
            cp.write_timezone("a zone name" * 20, HOUR)
            cp.write_timezone(None, HOUR)
            try:
                cp.write_timezone("a zone name" * 20, DAY)
            except ValueError:
                pass

    grown = memory_growth(burst)
    assert grown < 100_000  # a leaked name alone would be about 1 MB
