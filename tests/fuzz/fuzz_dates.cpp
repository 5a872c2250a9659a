// Fuzz target: the datetime, date, time and timedelta converters, both directions.
#include <cstring>

#include "harness.h"
#include "runtime/datetime_conv.h"

// Runs one Python value through the date and time converters, then feeds the opposite direction
// with raw input bytes. An accepted datetime, offset datetime or timespan goes straight back to
// Python, where the call must give either an object or a pending error; the returned value is not
// compared with v. The first half depends on v, the second on data alone.
void one_input(PyObject* v, const uint8_t* data, size_t size) {
    int64_t ticks = 0, pair[2] = {0, 0};
    if (fuzz::status(fn_conv_py_datetime_to_clr_datetime(v, &ticks), "datetime")) {
        int64_t back[2] = {ticks, 0};
        fuzz::result(fn_conv_clr_datetime_to_py_datetime(back), "datetime round trip");
    }
    if (fuzz::status(fn_conv_py_datetime_to_clr_datetimeoffset(v, pair), "datetimeoffset"))
        fuzz::result(fn_conv_clr_datetimeoffset_to_py_datetime(pair), "datetimeoffset round trip");
    if (fuzz::status(fn_conv_py_datetimedelta_to_clr_timespan(v, &ticks), "timespan"))
        fuzz::result(fn_conv_clr_timespan_to_py_datetimedelta(ticks), "timespan round trip");
    for (auto conv : {fn_conv_py_datetime_ex_to_clr_datetime, fn_conv_py_date_to_clr_datetime,
                      fn_conv_py_time_to_clr_datetime, fn_conv_py_datetimedelta_to_clr_timespan_value})
        fuzz::status(conv(v, &ticks), "date or time value");
    for (auto conv : {fn_conv_py_datetime_ex_to_clr_datetimeoffset, fn_conv_py_time_to_clr_datetimeoffset})
        fuzz::status(conv(v, pair), "offset value");
    // Ticks the managed side hands over: any bits at all.
    int64_t raw[2] = {0, 0};
    // Copies at most 16 bytes and leaves the rest zero: a 10-byte input fills raw[0] and two bytes
    // of raw[1]. The copy includes the first byte, which also picks the kind of v.
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    fuzz::result(fn_conv_clr_datetime_to_py_datetime(raw), "datetime result");
    fuzz::result(fn_conv_clr_datetimeoffset_to_py_datetime(raw), "datetimeoffset result");
    fuzz::result(fn_conv_clr_timespan_to_py_datetimedelta(raw[0]), "timespan result");
    fuzz::result(fn_write_py_date_time(raw), "date time write");
    fuzz::result(fn_write_py_date_time_offset(raw), "date time offset write");
    fuzz::result(fn_write_py_datetimedelta(raw[1]), "timedelta write");
}
