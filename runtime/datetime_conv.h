// Conversions between Python datetime, date, time and timedelta objects and the managed tick encodings.
//
// A managed DateTime is one int64: ticks of 100 ns since 0001-01-01 00:00:00 in bits 0 to 61 and the
// kind (0 unspecified, 1 UTC, 2 local, 3 treated as local) in bits 62 and 63. A DateTime result is two
// int64 (ticks with kind bits, UTC offset in ticks for the local kinds); a DateTimeOffset is two int64
// (wall-clock ticks, offset from UTC in ticks); a TimeSpan is one signed int64 of ticks.
#pragma once

#include <Python.h>

// datetime.h defines a per-file capsule pointer that this module never uses (see PyWrpDateTimeCapi).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <datetime.h>
#pragma GCC diagnostic pop

#include <stdint.h>

// The datetime C-API capsule, shared by the whole process. Never use the PyDateTime_* check and
// constructor macros of datetime.h: they read a pointer of their own that nothing fills.
extern PyDateTime_CAPI* PyWrpDateTimeCapi;

// Imports "datetime.datetime_CAPI" and stores it in PyWrpDateTimeCapi. The capsule, or null with the
// import error set (the stored pointer is left as it was).
PyDateTime_CAPI* fn_import_datetime_capi();

// Broken-down proleptic Gregorian date and time with the DateTime kind.
struct DateTimeArgBuilder {
    int32_t kind = 0;
    int32_t year = 1;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t microsecond = 0;

    // Days before each month, and the year's total.
    static const int32_t m_days_to_month365[13];
    static const int32_t m_days_to_month366[13];

    DateTimeArgBuilder() = default;
    explicit DateTimeArgBuilder(int64_t ticks) { from_ticks(ticks); }

    // All eight fields from ticks with kind bits; the digit below one microsecond is dropped.
    void from_ticks(int64_t ticks);
    // Fields to ticks with the kind bits; false for an invalid date or a value outside the DateTime range.
    bool to_ticks(int64_t& out) const;
    // The wall-clock fields minus a UTC offset, with the kind bits; false when the fields or the
    // instant in UTC fall outside the DateTime range.
    bool to_utc_ticks(int64_t offset, int64_t& out) const;
    // The time of day moved by a UTC offset and wrapped into one day, with the kind bits. Meant for
    // the default date; false only when the date fields are invalid.
    bool to_time_ticks(int64_t offset, int64_t& out) const;

private:
    bool wall_ticks(int64_t& out) const;
    int64_t with_kind(int64_t ticks) const;
};

// A time span in the fields of a Python timedelta.
struct TimeSpanArgBuilder {
    int32_t days = 0;
    int32_t seconds = 0;
    int32_t microseconds = 0;

    TimeSpanArgBuilder() = default;
    TimeSpanArgBuilder(int32_t days_, int32_t seconds_, int32_t microseconds_)
        : days(days_), seconds(seconds_), microseconds(microseconds_) {}
    explicit TimeSpanArgBuilder(int64_t ticks) { from_ticks(ticks); }

    // Splits ticks into the three fields, each truncated toward zero (all carry the sign of ticks).
    void from_ticks(int64_t ticks);
    // The three fields to ticks; false outside the TimeSpan range (at most 9,223,372,036,854,775,800
    // ticks either way).
    bool to_ticks(int64_t& out) const;
};

// O& converters: 1 after writing, 0 with an error set.
// datetime, date or time (or subclasses) to DateTime ticks; aware values become UTC instants.
int fn_conv_py_datetime_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept;
// aware datetime or time to DateTimeOffset: out[0] wall-clock ticks, out[1] offset ticks.
int fn_conv_py_datetime_to_clr_datetimeoffset(PyObject* obj, int64_t out[2]) noexcept;
// timedelta (or subclass) to TimeSpan ticks.
int fn_conv_py_datetimedelta_to_clr_timespan(PyObject* obj, int64_t* ticks) noexcept;

// Single-type steps of the converters above; the caller has checked the type.
int fn_conv_py_datetime_ex_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept;
int fn_conv_py_date_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept;
int fn_conv_py_time_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept;
int fn_conv_py_datetime_ex_to_clr_datetimeoffset(PyObject* obj, int64_t out[2]) noexcept;
int fn_conv_py_time_to_clr_datetimeoffset(PyObject* obj, int64_t out[2]) noexcept;
int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* obj, int64_t* ticks) noexcept;

// Managed to Python: new reference, or null with an error set.
// value[0] ticks with kind bits, value[1] UTC offset ticks used by the local kinds.
PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t value[2]);
// value[0] wall-clock ticks (kind bits ignored), value[1] offset ticks.
PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t value[2]);
PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks);

extern "C" {
// Read table: the object was already classified as datetime, date, time or timedelta.
// datetime: 1 DateTime in out[0], 2 DateTimeOffset (wall clock, offset) in out[0..1], 0 error.
int32_t fn_read_py_vers_datetime(PyObject* obj, int64_t out[2]) noexcept;
// date: 1 midnight ticks in *out, 0 error.
int32_t fn_read_py_vers_date(PyObject* obj, int64_t* out) noexcept;
// time: 1 time of day in out[0], 2 time of day and offset in out[0..1], 0 error.
int32_t fn_read_py_vers_time(PyObject* obj, int64_t out[2]) noexcept;
// timedelta: 1 ticks in *out, 0 error.
int32_t fn_read_py_datetimedelta(PyObject* obj, int64_t* out) noexcept;

// Write table: new reference, or null with an error set.
PyObject* fn_write_py_date_time(const int64_t value[2]) noexcept;
PyObject* fn_write_py_date_time_offset(const int64_t value[2]) noexcept;
PyObject* fn_write_py_datetimedelta(int64_t ticks) noexcept;
// datetime.timezone(offset, name); name_length -1 means no name; UTF-16 little-endian code units.
PyObject* fn_write_py_timezone(const char16_t* name, int32_t name_length, int64_t offset_ticks) noexcept;
}
