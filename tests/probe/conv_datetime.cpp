// Probe functions over the date, time and time-span converters. Ticks are taken with "K" (masked to
// 64 bits), so a test may pass kind bits or negative spans as plain Python ints.
#include "conv_probe.h"

#include <cstring>
#include <string>

#include "runtime/datetime_conv.h"

namespace {

using ToTicks = int (*)(PyObject*, int64_t*);
using ReadOne = int32_t (*)(PyObject*, int64_t*);
using FromPair = PyObject* (*)(const int64_t*);

// Turns a converter's result into a Python return value. A zero `ok` becomes nullptr, which relies
// on the converter having set an exception, since CPython raises SystemError for a null result
// without one.
PyObject* ticks_result(int ok, int64_t ticks) {
    if (!ok) return nullptr;
    return PyLong_FromLongLong(ticks);
}

// Two-slot form of ticks_result. The casts match the "L" format, which reads a long long from the
// variable arguments, while int64_t may be a different type such as long.
PyObject* pair_result(int ok, const int64_t out[2]) {
    if (!ok) return nullptr;
    return Py_BuildValue("(LL)", static_cast<long long>(out[0]), static_cast<long long>(out[1]));
}

// The converter is a template argument, so each instantiation is a plain function with the C
// method signature and needs no state to know which converter to call.
template <ToTicks fn>
PyObject* one_arg_ticks(PyObject*, PyObject* args) {
    // "O" yields a borrowed reference, so no path here releases it.
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    // Starts at -1 and not 0, so a converter that reports success without writing can be told from
    // one that wrote tick 0.
    int64_t ticks = -1;
    const int ok = fn(obj, &ticks);
    return ticks_result(ok, ticks);
}

template <ToTicks fn>
PyObject* one_arg_pair(PyObject*, PyObject* args) {
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    // The array decays to the same int64_t* that the one-tick converters take, so the converter's
    // type does not show that two slots are needed.
    int64_t out[2] = {-1, -1};
    const int ok = fn(obj, out);
    return pair_result(ok, out);
}

// Goes from ticks to an object. `offset` stays 0 when omitted, and the converter gets a pointer to
// two initialised values whether it reads one or both.
template <FromPair fn>
PyObject* from_pair(PyObject*, PyObject* args) {
    unsigned long long ticks = 0;
    unsigned long long offset = 0;
    if (!PyArg_ParseTuple(args, "K|K", &ticks, &offset)) return nullptr;
    // The casts undo the unsigned parse: a Python -1 arrives as 18446744073709551615 and becomes
    // -1 again.
    const int64_t value[2] = {static_cast<int64_t>(ticks), static_cast<int64_t>(offset)};
    return fn(value);
}

// Like from_pair, but for converters that take the tick count by value, so there is no second
// argument.
template <PyObject* (*fn)(int64_t)>
PyObject* from_one(PyObject*, PyObject* args) {
    unsigned long long ticks = 0;
    if (!PyArg_ParseTuple(args, "K", &ticks)) return nullptr;
    return fn(static_cast<int64_t>(ticks));
}

// Read entries: (status, ticks) or (status, ticks, offset); status 0 raises the error it set.
template <ReadOne fn>
PyObject* read_one(PyObject*, PyObject* args) {
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    int64_t out = -1;
    const int32_t status = fn(obj, &out);
    // The pending error is tested as well as the status, because returning a tuple while an
    // exception is set would itself make the interpreter raise SystemError.
    if (status == 0 || PyErr_Occurred()) return nullptr;
    return Py_BuildValue("(iL)", status, static_cast<long long>(out));
}

template <ReadOne fn>
PyObject* read_two(PyObject*, PyObject* args) {
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    int64_t out[2] = {-1, -1};
    // Same function type as in read_one, but the callee may fill both slots, which come back after
    // the status.
    const int32_t status = fn(obj, out);
    if (status == 0 || PyErr_Occurred()) return nullptr;
    return Py_BuildValue("(iLL)", status, static_cast<long long>(out[0]), static_cast<long long>(out[1]));
}

// write_timezone(name, offset_ticks[, length]): name None (length -1), str (sent as UTF-16-LE) or
// bytes (raw code units); an explicit length (at most the name's code units) overrides the one taken
// from name.
PyObject* write_timezone(PyObject*, PyObject* args) {
    PyObject* name = nullptr;
    unsigned long long offset = 0;
    PyObject* length_arg = Py_None;
    if (!PyArg_ParseTuple(args, "OK|O", &name, &offset, &length_arg)) return nullptr;
    // Holds an owned reference in both branches, a new object for str and an added reference for
    // bytes, so one Py_DECREF below serves both. It stays null for None.
    PyObject* units = nullptr;
    if (PyUnicode_Check(name)) {
        // Naming the byte order keeps a byte order mark out of the result. "strict" makes a lone
        // surrogate raise, so a test that needs one has to pass bytes.
        units = PyUnicode_AsEncodedString(name, "utf-16-le", "strict");
        if (units == nullptr) return nullptr;
    } else if (PyBytes_Check(name)) {
        units = Py_NewRef(name);
    } else if (name != Py_None) {
        PyErr_SetString(PyExc_TypeError, "name must be None, str or bytes");
        return nullptr;
    }
    std::u16string text;
    int32_t length = -1;
    if (units != nullptr) {
        // Counts 16-bit units, not characters: a character outside the basic plane gives 2. An odd
        // trailing byte is dropped, so 5 bytes give 2 units.
        const Py_ssize_t size = PyBytes_GET_SIZE(units) / 2;
        text.resize(static_cast<size_t>(size));
        // Copying gives the units char16_t alignment and storage that outlives `units`, which is
        // released on the next line.
        memcpy(text.data(), PyBytes_AS_STRING(units), static_cast<size_t>(size) * 2);
        Py_DECREF(units);
        length = static_cast<int32_t>(size);
    }
    if (length_arg != Py_None) {
        // -1 is both a legal length and PyLong_AsLong's error value, so only PyErr_Occurred tells
        // them apart.
        length = static_cast<int32_t>(PyLong_AsLong(length_arg));
        if (PyErr_Occurred()) return nullptr;
        // Only the upper bound is checked, so a negative length passes through even with a name.
        // For None the text is empty: an explicit 0 is accepted and sends length 0 in place of -1,
        // while 1 raises.
        if (length > static_cast<int32_t>(text.size())) {
            PyErr_SetString(PyExc_ValueError, "length beyond the name's code units");
            return nullptr;
        }
    }
    return fn_write_py_timezone(text.data(), length, static_cast<int64_t>(offset));
}

// The field order matches the last eight arguments of builder_to_ticks, so a test can feed this
// tuple straight back after `which` and `offset`.
PyObject* fields_tuple(const DateTimeArgBuilder& b) {
    return Py_BuildValue("(iiiiiiii)", b.kind, b.year, b.month, b.day, b.hour, b.minute, b.second,
                         b.microsecond);
}

PyObject* builder_from_ticks(PyObject*, PyObject* args) {
    unsigned long long ticks = 0;
    if (!PyArg_ParseTuple(args, "K", &ticks)) return nullptr;
    return fields_tuple(DateTimeArgBuilder(static_cast<int64_t>(ticks)));
}

// builder_to_ticks(which, offset, kind, year, month, day, hour, minute, second, microsecond):
// which 0 to_ticks, 1 to_utc_ticks, 2 to_time_ticks; the ticks, or None for a false result.
PyObject* builder_to_ticks(PyObject*, PyObject* args) {
    int which = 0;
    long long offset = 0;
    // Parsing writes straight into the builder's fields with no range check here, so a test can
    // hand the builder an impossible date such as month 13.
    DateTimeArgBuilder b;
    if (!PyArg_ParseTuple(args, "iLiiiiiiii", &which, &offset, &b.kind, &b.year, &b.month, &b.day, &b.hour,
                          &b.minute, &b.second, &b.microsecond))
        return nullptr;
    int64_t out = -1;
    // Any `which` other than 0 or 1 selects to_time_ticks. `offset` must be given for 0 too,
    // though to_ticks does not receive it.
    const bool ok = which == 0   ? b.to_ticks(out)
                    : which == 1 ? b.to_utc_ticks(offset, out)
                                 : b.to_time_ticks(offset, out);
    // A false result is an answer to report and not an error, so it returns None and raises
    // nothing.
    if (!ok) Py_RETURN_NONE;
    return PyLong_FromLongLong(out);
}

PyObject* timespan_from_ticks(PyObject*, PyObject* args) {
    unsigned long long ticks = 0;
    if (!PyArg_ParseTuple(args, "K", &ticks)) return nullptr;
    // The cast restores the sign before the split, so negative spans reach the builder as negative
    // ticks.
    const TimeSpanArgBuilder s(static_cast<int64_t>(ticks));
    return Py_BuildValue("(iii)", s.days, s.seconds, s.microseconds);
}

PyObject* timespan_to_ticks(PyObject*, PyObject* args) {
    TimeSpanArgBuilder s;
    if (!PyArg_ParseTuple(args, "iii", &s.days, &s.seconds, &s.microseconds)) return nullptr;
    int64_t out = -1;
    // As in builder_to_ticks, false gives None, which keeps it distinct from every tick value, -1
    // included.
    if (!s.to_ticks(out)) Py_RETURN_NONE;
    return PyLong_FromLongLong(out);
}

// Each converter must sit under the wrapper with the right number of slots. The pointer types are
// the same, so the compiler accepts a two-tick converter under one_arg_ticks or read_one, where it
// would write past a single int64_t.
ProbeMethods reg{
    PROBE_FN("to_datetime", one_arg_ticks<fn_conv_py_datetime_to_clr_datetime>, METH_VARARGS),
    PROBE_FN("to_datetime_ex", one_arg_ticks<fn_conv_py_datetime_ex_to_clr_datetime>, METH_VARARGS),
    PROBE_FN("date_to_datetime", one_arg_ticks<fn_conv_py_date_to_clr_datetime>, METH_VARARGS),
    PROBE_FN("time_to_datetime", one_arg_ticks<fn_conv_py_time_to_clr_datetime>, METH_VARARGS),
    PROBE_FN("to_datetimeoffset", one_arg_pair<fn_conv_py_datetime_to_clr_datetimeoffset>, METH_VARARGS),
    PROBE_FN("to_datetimeoffset_ex", one_arg_pair<fn_conv_py_datetime_ex_to_clr_datetimeoffset>, METH_VARARGS),
    PROBE_FN("time_to_datetimeoffset", one_arg_pair<fn_conv_py_time_to_clr_datetimeoffset>, METH_VARARGS),
    PROBE_FN("to_timespan", one_arg_ticks<fn_conv_py_datetimedelta_to_clr_timespan>, METH_VARARGS),
    PROBE_FN("to_timespan_value", one_arg_ticks<fn_conv_py_datetimedelta_to_clr_timespan_value>, METH_VARARGS),
    PROBE_FN("from_datetime", from_pair<fn_conv_clr_datetime_to_py_datetime>, METH_VARARGS),
    PROBE_FN("from_datetimeoffset", from_pair<fn_conv_clr_datetimeoffset_to_py_datetime>, METH_VARARGS),
    PROBE_FN("from_timespan", from_one<fn_conv_clr_timespan_to_py_datetimedelta>, METH_VARARGS),
    PROBE_FN("write_date_time", from_pair<fn_write_py_date_time>, METH_VARARGS),
    PROBE_FN("write_date_time_offset", from_pair<fn_write_py_date_time_offset>, METH_VARARGS),
    PROBE_FN("write_timedelta", from_one<fn_write_py_datetimedelta>, METH_VARARGS),
    PROBE_FN("write_timezone", write_timezone, METH_VARARGS),
    PROBE_FN("read_vers_datetime", read_two<fn_read_py_vers_datetime>, METH_VARARGS),
    PROBE_FN("read_vers_date", read_one<fn_read_py_vers_date>, METH_VARARGS),
    PROBE_FN("read_vers_time", read_two<fn_read_py_vers_time>, METH_VARARGS),
    PROBE_FN("read_timedelta", read_one<fn_read_py_datetimedelta>, METH_VARARGS),
    PROBE_FN("builder_from_ticks", builder_from_ticks, METH_VARARGS),
    PROBE_FN("builder_to_ticks", builder_to_ticks, METH_VARARGS),
    PROBE_FN("timespan_from_ticks", timespan_from_ticks, METH_VARARGS),
    PROBE_FN("timespan_to_ticks", timespan_to_ticks, METH_VARARGS),
};

}  // namespace
