// Conversions between Python datetime, date, time and timedelta objects and the managed tick encodings.
// The calendar is integer arithmetic only; the interpreter is used just to read and build objects.
#include "datetime_conv.h"

#include "host/identifiers.h"
#include "host/siblings.h"
#include "runtime/callbacks.h"

// Null until the first successful import. The functions below work with the pointer that the
// import returns and do not read this one.
PyDateTime_CAPI* PyWrpDateTimeCapi = nullptr;

// Called at the start of each conversion entry point. On failure the import's exception stays set
// and the stored pointer keeps its earlier value.
PyDateTime_CAPI* fn_import_datetime_capi() {
    auto* api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (api == nullptr) return nullptr;
    PyWrpDateTimeCapi = api;
    return api;
}

namespace {

// One tick is 100 nanoseconds, so Python's microsecond is ten ticks and anything finer is lost on
// the way to Python.
constexpr int64_t kTicksPerMicrosecond = 10;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMinute = 600'000'000;
constexpr int64_t kTicksPerHour = 36'000'000'000;
constexpr int64_t kTicksPerDay = 864'000'000'000;
// The last tick of year 9999: 3,652,059 days of 864,000,000,000 ticks, less one. It is below 2^62,
// which leaves the top two bits free for the kind.
constexpr int64_t kMaxDateTimeTicks = 3'155'378'975'999'999'999;
constexpr uint64_t kTicksMask = (uint64_t{1} << 62) - 1;
constexpr int kKindShift = 62;

// Whole seconds of the longest TimeSpan, and the microseconds allowed on top of them.
constexpr int64_t kMaxSpanSeconds = 922'337'203'685;
// INT64_MAX ticks are 922,337,203,685 seconds and 4,775,807 ticks. Those remaining ticks hold
// 477,580 whole microseconds.
constexpr int64_t kMaxSpanExtraMicroseconds = 477'580;

// Kinds 0 and 1 are the ones the code tests for. The two-bit field can also hold 2 and 3, which
// take the fixed-offset path when converted to Python.
constexpr int32_t kKindUnspecified = 0;
constexpr int32_t kKindUtc = 1;

const char kDateTimeRangeText[] = "value too large or too small for .Net DateTime";
const char kDateTimeOffsetRangeText[] = "value too large or too small for .Net DateTimeOffSet";
const char kTimeSpanRangeText[] = "value too large or too small for .Net TimeSpan";

bool is_leap_year(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

// Entry m is the number of days up to the end of month m, so table[m - 1] is the days before it
// and the difference is its length. For February that is 59 - 31 = 28.
const int32_t DateTimeArgBuilder::m_days_to_month365[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const int32_t DateTimeArgBuilder::m_days_to_month366[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// Splits an encoded value into its kind and calendar fields. Ticks count from midnight on 1
// January of year 1.
void DateTimeArgBuilder::from_ticks(int64_t ticks) {
    // The shift has to be done on an unsigned value. With a signed one, a set top bit would be
    // copied down and kinds 2 and 3 would come out negative.
    const uint64_t raw = static_cast<uint64_t>(ticks);
    kind = static_cast<int32_t>(raw >> kKindShift);
    const int64_t t = static_cast<int64_t>(raw & kTicksMask);

    // Whole days split into 400-, 100-, 4- and 1-year groups; the last day of a group's final year
    // (day 146,096 of 400 years, day 1,460 of 4 years) belongs to that year, not the next.
    const int64_t n = t / kTicksPerDay;
    // Day 146,096 traced through: 146,096 / 36,524 is 4 and is held at 3, leaving 36,524 days.
    // That gives c4 = 24 and d4 = 1,460, so c1 is held at 3 and doy is 365, which is 31 December
    // of year 400.
    const int64_t c400 = n / 146'097;
    const int64_t d400 = n % 146'097;
    const int64_t c100 = d400 == 146'096 ? 3 : d400 / 36'524;
    const int64_t d100 = d400 - c100 * 36'524;
    const int64_t c4 = d100 / 1'461;
    const int64_t d4 = d100 % 1'461;
    const int64_t c1 = d4 == 1'460 ? 3 : d4 / 365;
    const int32_t doy = static_cast<int32_t>(d4 - c1 * 365);

    // The group counts are completed years, and the calendar starts at year 1, hence the final 1.
    year = static_cast<int32_t>(c400 * 400 + c100 * 100 + c4 * 4 + c1 + 1);
    // c1 == 3 is the fourth year of its group. c4 == 24 then makes it a century year, which is
    // leap only when c100 is 3: 1900 has c100 = 2 and is not leap, 2000 has 3 and is.
    const bool leap = c1 == 3 && (c4 != 24 || c100 == 3);
    const int32_t* table = leap ? m_days_to_month366 : m_days_to_month365;
    // No month is longer than 32 days, so doy / 32 never passes the month sought.
    int32_t m = doy / 32 + 1;
    while (doy >= table[m]) ++m;
    // The estimate is at most a little low, and the loop corrects it. For doy 59 it starts at 2:
    // in a common year 59 >= 59 moves on to 1 March, in a leap year 59 < 60 stays at 29 February.
    month = m;
    day = doy - table[m - 1] + 1;

    hour = static_cast<int32_t>((t / kTicksPerHour) % 24);
    minute = static_cast<int32_t>((t / kTicksPerMinute) % 60);
    second = static_cast<int32_t>((t / kTicksPerSecond) % 60);
    // Integer division drops the ticks below a microsecond, so 17 ticks become 1 microsecond.
    microsecond = static_cast<int32_t>((t / kTicksPerMicrosecond) % 1'000'000);
}

// Turns the fields into plain ticks without looking at the kind. `out` is written only on success.
// The year, month and day are range-checked here, while the callers that need it bound the final
// sum.
bool DateTimeArgBuilder::wall_ticks(int64_t& out) const {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    const int32_t* table = is_leap_year(year) ? m_days_to_month366 : m_days_to_month365;
    // The month was checked first, because it is used as an index into the table here.
    if (day < 1 || day > table[month] - table[month - 1]) return false;
    const int64_t y = year - 1;
    // Leap days of the completed years are y/4 - y/100 + y/400. For 1 March 2024, y is 2023:
    // 738,395 + 505 - 20 + 5 + 60 + 1 - 1 = 738,945 days.
    const int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + table[month - 1] + day - 1;
    // A 60th second is counted as the 59th, so it does not roll over into the next minute.
    const int64_t sec = second == 60 ? 59 : second;
    // Time fields from Python objects are always in range; the checks keep hand-filled fields defined.
    int64_t t = days * kTicksPerDay;
    int64_t part = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(hour), kTicksPerHour, &part) ||
        __builtin_add_overflow(t, part, &t))
        return false;
    if (__builtin_mul_overflow(static_cast<int64_t>(minute), kTicksPerMinute, &part) ||
        __builtin_add_overflow(t, part, &t))
        return false;
    if (__builtin_mul_overflow(sec, kTicksPerSecond, &part) || __builtin_add_overflow(t, part, &t)) return false;
    if (__builtin_mul_overflow(static_cast<int64_t>(microsecond), kTicksPerMicrosecond, &part) ||
        __builtin_add_overflow(t, part, &t))
        return false;
    out = t;
    return true;
}

// The bits are combined with OR, so the ticks must be non-negative and below 2^62. The callers
// ensure this by a range check or by reducing to one day. Kinds 2 and 3 make the result negative
// as a signed number.
int64_t DateTimeArgBuilder::with_kind(int64_t ticks) const {
    const uint64_t bits = static_cast<uint64_t>(kind & 3) << kKindShift;
    return static_cast<int64_t>(static_cast<uint64_t>(ticks) | bits);
}

bool DateTimeArgBuilder::to_ticks(int64_t& out) const {
    int64_t t = 0;
    if (!wall_ticks(t) || t < 0 || t > kMaxDateTimeTicks) return false;
    out = with_kind(t);
    return true;
}

// UTC is the wall clock minus the offset, so 12:00 at +02:00 gives 10:00. Both the wall time and
// the result must lie in range: 01:00 on the first day of year 1 at +02:00 is refused.
bool DateTimeArgBuilder::to_utc_ticks(int64_t offset, int64_t& out) const {
    int64_t t = 0;
    if (!wall_ticks(t) || t < 0 || t > kMaxDateTimeTicks) return false;
    // A utcoffset() of a datetime subclass is not bound to +-24 hours, so the difference may overflow.
    int64_t utc = 0;
    if (__builtin_sub_overflow(t, offset, &utc) || utc < 0 || utc > kMaxDateTimeTicks) return false;
    out = with_kind(utc);
    return true;
}

// Keeps the time of day alone and wraps it round midnight, where to_utc_ticks would move the date
// or refuse the value.
bool DateTimeArgBuilder::to_time_ticks(int64_t offset, int64_t& out) const {
    int64_t t = 0;
    if (!wall_ticks(t)) return false;
    // Both remainders lie within one day either way, so nothing here can overflow.
    int64_t r = (t % kTicksPerDay - offset % kTicksPerDay) % kTicksPerDay;
    // The remainder takes the sign of the difference. 01:00 at +02:00 gives minus one hour, and
    // adding a day makes it 23:00.
    if (r < 0) r += kTicksPerDay;
    out = with_kind(r);
    return true;
}

// Division truncates towards zero, so all three fields share the sign of the ticks. -15,000,000
// ticks give 0 days, -1 second and -500,000 microseconds.
void TimeSpanArgBuilder::from_ticks(int64_t ticks) {
    days = static_cast<int32_t>(ticks / kTicksPerDay);
    seconds = static_cast<int32_t>((ticks / kTicksPerSecond) % 86'400);
    microseconds = static_cast<int32_t>((ticks / kTicksPerMicrosecond) % 1'000'000);
}

bool TimeSpanArgBuilder::to_ticks(int64_t& out) const {
    int64_t d = days;
    int64_t s = seconds;
    int64_t us = microseconds;
    if (d < 0) {
        // A timedelta keeps the sign in days alone; bring seconds and microseconds to the same sign.
        d += 1;
        // Subtracting one day's microseconds pairs with the day added above. A timedelta of -1
        // microsecond is held as -1 day, 86,399 s and 999,999 us. It becomes 0 days and t = -1,
        // and ends as -10 ticks.
        const int64_t t = s * 1'000'000 + us - 86'400'000'000;
        s = t / 1'000'000;
        us = t % 1'000'000;
    }
    const int64_t total = d * 86'400 + s;
    if (total < -kMaxSpanSeconds || total > kMaxSpanSeconds) return false;
    // The microseconds matter only at exactly the largest number of seconds. The limit is the same
    // in both directions.
    if ((total == kMaxSpanSeconds || total == -kMaxSpanSeconds) &&
        (us < -kMaxSpanExtraMicroseconds || us > kMaxSpanExtraMicroseconds))
        return false;
    // Fields of a timedelta cannot overflow here; hand-filled fields of mixed sign or size might.
    int64_t v = 0;
    // The sum is formed in microseconds first and scaled to ticks last, with each step checked
    // before the next uses its result.
    if (__builtin_mul_overflow(total, int64_t{1'000'000}, &v) || __builtin_add_overflow(v, us, &v) ||
        __builtin_mul_overflow(v, kTicksPerMicrosecond, &v))
        return false;
    out = v;
    return true;
}

namespace {

// The accessor macros read the object's memory without a type test, so `delta` must already be
// known to be a timedelta. The same holds for the field readers below.
TimeSpanArgBuilder timespan_of(PyObject* delta) {
    return TimeSpanArgBuilder(PyDateTime_DELTA_GET_DAYS(delta), PyDateTime_DELTA_GET_SECONDS(delta),
                              PyDateTime_DELTA_GET_MICROSECONDS(delta));
}

// Copies the calendar and clock fields but not the tzinfo. Any offset has to be fetched
// separately, and the caller picks the kind to match.
DateTimeArgBuilder fields_of_datetime(PyObject* obj, int32_t kind) {
    DateTimeArgBuilder b;
    b.kind = kind;
    b.year = PyDateTime_GET_YEAR(obj);
    b.month = PyDateTime_GET_MONTH(obj);
    b.day = PyDateTime_GET_DAY(obj);
    b.hour = PyDateTime_DATE_GET_HOUR(obj);
    b.minute = PyDateTime_DATE_GET_MINUTE(obj);
    b.second = PyDateTime_DATE_GET_SECOND(obj);
    b.microsecond = PyDateTime_DATE_GET_MICROSECOND(obj);
    return b;
}

DateTimeArgBuilder fields_of_date(PyObject* obj) {
    DateTimeArgBuilder b;
    b.year = PyDateTime_GET_YEAR(obj);
    b.month = PyDateTime_GET_MONTH(obj);
    b.day = PyDateTime_GET_DAY(obj);
    return b;
}

// The time fields on the default date.
DateTimeArgBuilder fields_of_time(PyObject* obj, int32_t kind) {
    DateTimeArgBuilder b;
    b.kind = kind;
    b.hour = PyDateTime_TIME_GET_HOUR(obj);
    b.minute = PyDateTime_TIME_GET_MINUTE(obj);
    b.second = PyDateTime_TIME_GET_SECOND(obj);
    b.microsecond = PyDateTime_TIME_GET_MICROSECOND(obj);
    return b;
}

// The UTC offset of an aware datetime or time: 1 with the offset in ticks, 0 naive, -1 error set.
int utc_offset_of(PyDateTime_CAPI* api, PyObject* obj, int64_t* offset) {
    // Goes through attribute lookup and not the stored field, so a subclass that overrides tzinfo
    // is respected.
    PyObject* tzinfo = PyObject_GetAttr(obj, PyWrpIdDateTime_Tzinfo);
    if (tzinfo == nullptr) return -1;
    const bool naive = tzinfo == Py_None;
    Py_DECREF(tzinfo);
    // `*offset` is left alone for a naive value. The callers start it at 0, and some pass that 0
    // on as the offset.
    if (naive) return 0;

    PyObject* delta = PyObject_CallMethodNoArgs(obj, PyWrpIdDateTime_UtcOffset);
    if (delta == nullptr || PyErr_Occurred()) {
        Py_XDECREF(delta);
        return -1;
    }
    int result = 0;
    // A tzinfo may answer None for its offset. Python treats such a value as naive, and so does
    // this.
    if (delta == Py_None) {
        result = 0;
    } else if (PyObject_TypeCheck(delta, api->DeltaType)) {
        // The offset uses the TimeSpan conversion, so it has that type's range and may be negative
        // for zones west of UTC.
        if (timespan_of(delta).to_ticks(*offset)) {
            result = 1;
        } else {
            PyErr_SetString(PyExc_OverflowError, "value too large or too small utc offset");
            result = -1;
        }
    } else {
        PyErr_SetString(PyExc_TypeError, "instance utcoffset() return wrong value");
        result = -1;
    }
    Py_DECREF(delta);
    return result;
}

// An aware datetime is moved to UTC and given the UTC kind; a naive one keeps its clock and is
// marked unspecified. Returns 1, or 0 with an exception set.
int datetime_to_datetime(PyDateTime_CAPI* api, PyObject* obj, int64_t* ticks) {
    int64_t offset = 0;
    const int aware = utc_offset_of(api, obj, &offset);
    if (aware < 0) return 0;
    const bool ok = aware ? fields_of_datetime(obj, kKindUtc).to_utc_ticks(offset, *ticks)
                          : fields_of_datetime(obj, kKindUnspecified).to_ticks(*ticks);
    if (!ok) {
        PyErr_SetString(PyExc_OverflowError, kDateTimeRangeText);
        return 0;
    }
    return 1;
}

int date_to_datetime(PyObject* obj, int64_t* ticks) {
    if (!fields_of_date(obj).to_ticks(*ticks)) {
        PyErr_SetString(PyExc_OverflowError, kDateTimeRangeText);
        return 0;
    }
    return 1;
}

// An aware time wraps within the default date when its offset is applied, so it does not run out
// of range as a datetime can.
int time_to_datetime(PyDateTime_CAPI* api, PyObject* obj, int64_t* ticks) {
    int64_t offset = 0;
    const int aware = utc_offset_of(api, obj, &offset);
    if (aware < 0) return 0;
    // A time of day on the default date is always valid.
    if (aware)
        fields_of_time(obj, kKindUtc).to_time_ticks(offset, *ticks);
    else
        fields_of_time(obj, kKindUnspecified).to_ticks(*ticks);
    return 1;
}

// Fills out[0] with the wall-clock ticks, not UTC, and out[1] with the offset. A naive datetime is
// refused, as there is no offset to record.
int datetime_to_datetimeoffset(PyDateTime_CAPI* api, PyObject* obj, int64_t out[2]) {
    int64_t offset = 0;
    const int aware = utc_offset_of(api, obj, &offset);
    if (aware < 0) return 0;
    if (!aware) {
        PyErr_SetString(PyExc_ValueError, "The tzinfo property of a given datetime should not be None");
        return 0;
    }
    // The kind stays unspecified, so out[0] holds bare ticks with its top two bits clear.
    if (!fields_of_datetime(obj, kKindUnspecified).to_ticks(out[0])) {
        PyErr_SetString(PyExc_OverflowError, kDateTimeRangeText);
        return 0;
    }
    out[1] = offset;
    return 1;
}

int time_to_datetimeoffset(PyDateTime_CAPI* api, PyObject* obj, int64_t out[2]) {
    int64_t offset = 0;
    const int aware = utc_offset_of(api, obj, &offset);
    if (aware < 0) return 0;
    if (!aware) {
        PyErr_SetString(PyExc_ValueError, "The tzinfo property of a given time should not be None");
        return 0;
    }
    fields_of_time(obj, kKindUnspecified).to_ticks(out[0]);
    out[1] = offset;
    return 1;
}

int timedelta_to_timespan(PyObject* obj, int64_t* ticks) {
    if (!timespan_of(obj).to_ticks(*ticks)) {
        PyErr_SetString(PyExc_OverflowError, kTimeSpanRangeText);
        return 0;
    }
    return 1;
}

// The 1 asks Delta_FromDelta to normalise the fields, which is needed as negative ticks give
// negative seconds and microseconds. Minus 1.5 seconds becomes -1 day, 86,398 seconds and 500,000
// microseconds.
PyObject* timedelta_from_ticks(PyDateTime_CAPI* api, int64_t ticks) {
    const TimeSpanArgBuilder span(ticks);
    return api->Delta_FromDelta(span.days, span.seconds, span.microseconds, 1, api->DeltaType);
}

// datetime.timezone(offset) or datetime.timezone(offset, name); `name` is borrowed and may be null.
PyObject* fixed_timezone(PyDateTime_CAPI* api, int64_t offset_ticks, PyObject* name) {
    PyObject* delta = timedelta_from_ticks(api, offset_ticks);
    if (delta == nullptr) return nullptr;
    PyObject* tz_type = PyShImport_ImportType("datetime", PyWrpIdTypeName_TimeZone);
    if (tz_type == nullptr) {
        Py_DECREF(delta);
        return nullptr;
    }
    // The timezone constructor accepts offsets strictly between -24 and 24 hours. For others it
    // raises ValueError, and the null is passed on.
    PyObject* tz = name != nullptr ? PyObject_CallFunctionObjArgs(tz_type, delta, name, nullptr)
                                   : PyObject_CallOneArg(tz_type, delta);
    Py_DECREF(tz_type);
    Py_DECREF(delta);
    return tz;
}

PyObject* utc_timezone() {
    PyObject* tz_type = PyShImport_ImportType("datetime", PyWrpIdTypeName_TimeZone);
    if (tz_type == nullptr) return nullptr;
    // Fetches the shared `timezone.utc` object, so a UTC result carries the same tzinfo that
    // Python code usually compares with.
    PyObject* utc = PyObject_GetAttr(tz_type, PyWrpIdDateTime_Utc);
    Py_DECREF(tz_type);
    return utc;
}

// datetime.datetime(<fields>, tz); `tz` is borrowed.
PyObject* aware_datetime(const DateTimeArgBuilder& b, PyObject* tz) {
    PyObject* dt_type = PyShImport_ImportType("datetime", PyWrpIdTypeName_DateTime);
    if (dt_type == nullptr) return nullptr;
    PyObject* result = PyObject_CallFunction(dt_type, "iiiiiiiO", b.year, b.month, b.day, b.hour, b.minute,
                                             b.second, b.microsecond, tz);
    Py_DECREF(dt_type);
    return result;
}

// Wall-clock fields of `ticks` with a fixed-offset timezone.
PyObject* datetime_with_offset(PyDateTime_CAPI* api, const DateTimeArgBuilder& b, int64_t offset_ticks) {
    PyObject* tz = fixed_timezone(api, offset_ticks, nullptr);
    if (tz == nullptr) return nullptr;
    PyObject* result = aware_datetime(b, tz);
    Py_DECREF(tz);
    return result;
}

}  // namespace

// Expects `obj` to be a datetime already and does no type test.
// fn_conv_py_datetime_to_clr_datetime is the form that accepts any object and picks the
// conversion.
int fn_conv_py_datetime_ex_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    return api != nullptr ? datetime_to_datetime(api, obj, ticks) : 0;
}

int fn_conv_py_date_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept {
    return fn_import_datetime_capi() != nullptr ? date_to_datetime(obj, ticks) : 0;
}

int fn_conv_py_time_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    return api != nullptr ? time_to_datetime(api, obj, ticks) : 0;
}

// Chooses the conversion by type, with subclasses included, and raises TypeError for anything that
// is not a datetime, date or time.
int fn_conv_py_datetime_to_clr_datetime(PyObject* obj, int64_t* ticks) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return 0;
    // datetime derives from date, so it is tested first.
    if (PyObject_TypeCheck(obj, api->DateTimeType)) return datetime_to_datetime(api, obj, ticks);
    if (PyObject_TypeCheck(obj, api->DateType)) return date_to_datetime(obj, ticks);
    if (PyObject_TypeCheck(obj, api->TimeType)) return time_to_datetime(api, obj, ticks);
    PyErr_Format(PyExc_TypeError, "can't build DateTime from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

int fn_conv_py_datetime_ex_to_clr_datetimeoffset(PyObject* obj, int64_t out[2]) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    return api != nullptr ? datetime_to_datetimeoffset(api, obj, out) : 0;
}

int fn_conv_py_time_to_clr_datetimeoffset(PyObject* obj, int64_t out[2]) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    return api != nullptr ? time_to_datetimeoffset(api, obj, out) : 0;
}

// A plain date is not accepted here, unlike in the DateTime form, because it has no tzinfo to take
// an offset from.
int fn_conv_py_datetime_to_clr_datetimeoffset(PyObject* obj, int64_t out[2]) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return 0;
    if (PyObject_TypeCheck(obj, api->DateTimeType)) return datetime_to_datetimeoffset(api, obj, out);
    if (PyObject_TypeCheck(obj, api->TimeType)) return time_to_datetimeoffset(api, obj, out);
    PyErr_Format(PyExc_TypeError, "can't build DateTime from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* obj, int64_t* ticks) noexcept {
    return fn_import_datetime_capi() != nullptr ? timedelta_to_timespan(obj, ticks) : 0;
}

// The checked form of the function above: it tests for a timedelta before its fields are read.
int fn_conv_py_datetimedelta_to_clr_timespan(PyObject* obj, int64_t* ticks) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return 0;
    if (PyObject_TypeCheck(obj, api->DeltaType)) return timedelta_to_timespan(obj, ticks);
    PyErr_Format(PyExc_TypeError, "can't build TimeSpan from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

// value[0] holds ticks with the kind bits, and value[1] an offset that is read only for kinds
// other than unspecified and UTC. Returns a new reference, or null with an exception set.
PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t value[2]) {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return nullptr;
    const DateTimeArgBuilder b(value[0]);
    // Unspecified gives a naive datetime, matching the way a naive one is encoded in the other
    // direction.
    if (b.kind == kKindUnspecified)
        return api->DateTime_FromDateAndTime(b.year, b.month, b.day, b.hour, b.minute, b.second, b.microsecond,
                                             Py_None, api->DateTimeType);
    if (b.kind == kKindUtc) {
        PyObject* utc = utc_timezone();
        if (utc == nullptr) return nullptr;
        PyObject* result = aware_datetime(b, utc);
        Py_DECREF(utc);
        return result;
    }
    return datetime_with_offset(api, b, value[1]);
}

// Here value[0] is the wall clock of the offset in value[1]. Any kind bits are split off by the
// builder and not used.
PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t value[2]) {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return nullptr;
    return datetime_with_offset(api, DateTimeArgBuilder(value[0]), value[1]);
}

PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks) {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return nullptr;
    return timedelta_from_ticks(api, ticks);
}

// Returns 2 for an aware value, 1 for a naive one and 0 with an exception set. The caller needs
// the code to tell naive from an offset of zero, since out[1] is 0 in both cases.
extern "C" int32_t fn_read_py_vers_datetime(PyObject* obj, int64_t out[2]) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return 0;
    int64_t offset = 0;
    const int aware = utc_offset_of(api, obj, &offset);
    if (aware < 0) return 0;
    // The wall clock is kept as it is; an aware value goes across with its offset beside it.
    if (!fields_of_datetime(obj, kKindUnspecified).to_ticks(out[0])) {
        // The message names the type the value would have become: the offset type if aware, the
        // plain one if naive.
        PyErr_SetString(PyExc_OverflowError, aware ? kDateTimeOffsetRangeText : kDateTimeRangeText);
        return 0;
    }
    out[1] = offset;
    return aware ? 2 : 1;
}

extern "C" int32_t fn_read_py_vers_date(PyObject* obj, int64_t* out) noexcept {
    if (fn_import_datetime_capi() == nullptr) return 0;
    return date_to_datetime(obj, out);
}

// Uses the same result codes as the datetime reader. The time is not shifted to UTC, unlike in
// time_to_datetime.
extern "C" int32_t fn_read_py_vers_time(PyObject* obj, int64_t out[2]) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return 0;
    int64_t offset = 0;
    const int aware = utc_offset_of(api, obj, &offset);
    if (aware < 0) return 0;
    fields_of_time(obj, kKindUnspecified).to_ticks(out[0]);
    out[1] = offset;
    return aware ? 2 : 1;
}

extern "C" int32_t fn_read_py_datetimedelta(PyObject* obj, int64_t* out) noexcept {
    if (fn_import_datetime_capi() == nullptr) return 0;
    return timedelta_to_timespan(obj, out);
}

extern "C" PyObject* fn_write_py_date_time(const int64_t value[2]) noexcept {
    return fn_conv_clr_datetime_to_py_datetime(value);
}

extern "C" PyObject* fn_write_py_date_time_offset(const int64_t value[2]) noexcept {
    return fn_conv_clr_datetimeoffset_to_py_datetime(value);
}

extern "C" PyObject* fn_write_py_datetimedelta(int64_t ticks) noexcept {
    return fn_conv_clr_timespan_to_py_datetimedelta(ticks);
}

extern "C" PyObject* fn_write_py_timezone(const char16_t* name, int32_t name_length, int64_t offset_ticks) noexcept {
    PyDateTime_CAPI* api = fn_import_datetime_capi();
    if (api == nullptr) return nullptr;
    // A length of -1 means no name was given, which is different from an empty name of length 0.
    // Python then makes up the name from the offset.
    if (name_length == -1) return fixed_timezone(api, offset_ticks, nullptr);
    // Any other negative length is refused by the string builder.
    PyObject* text = fn_conv_clr_string_to_py_string_value(name, name_length);
    if (text == nullptr) return nullptr;
    PyObject* tz = fixed_timezone(api, offset_ticks, text);
    // The timezone holds its own reference to the name, so this one is released whether or not the
    // call succeeded.
    Py_DECREF(text);
    return tz;
}
