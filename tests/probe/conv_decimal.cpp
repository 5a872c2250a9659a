// Probe functions of the decimal, Guid and version converters.
#include <algorithm>

#include "conv_probe.h"
#include "runtime/decimal_conv.h"
#include "runtime/number_conv.h"

namespace {

using DecimalIn = int (*)(PyObject*, uint32_t*);
using DecimalOut = PyObject* (*)(const uint32_t*);
using GuidIn = int (*)(PyObject*, uint8_t*);
using GuidOut = PyObject* (*)(const uint8_t*);

// f(x) -> (lo, mid, hi, flags).
template <DecimalIn Conv>
PyObject* to_decimal(PyObject*, PyObject* args) {
    // Conv runs inside the argument parse through "O&" and fills this array. When it returns 0 the
    // parse fails, and the exception it set goes to the caller.
    uint32_t record[4] = {0, 0, 0, 0};
    if (!PyArg_ParseTuple(args, "O&", Conv, record)) return nullptr;
    // "k" reads an unsigned long, which is wider than uint32_t on some platforms, hence the casts.
    return Py_BuildValue("(kkkk)", static_cast<unsigned long>(record[0]), static_cast<unsigned long>(record[1]),
                         static_cast<unsigned long>(record[2]), static_cast<unsigned long>(record[3]));
}

// f((lo, mid, hi, flags)) -> Decimal; the words pass the module's uint32 converter.
template <DecimalOut Write>
PyObject* from_decimal(PyObject*, PyObject* args) {
    uint32_t record[4];
    // The inner parentheses make the four words one sequence argument, so the caller passes a
    // single 4-tuple and not four arguments. `record` is read only after all four conversions
    // succeed.
    if (!PyArg_ParseTuple(args, "(O&O&O&O&)", fn_conv_py_ulong_to_clr_uint32, &record[0],
                          fn_conv_py_ulong_to_clr_uint32, &record[1], fn_conv_py_ulong_to_clr_uint32, &record[2],
                          fn_conv_py_ulong_to_clr_uint32, &record[3]))
        return nullptr;
    return Write(record);
}

// f(x) -> the 16 Guid bytes.
template <GuidIn Conv>
PyObject* to_guid(PyObject*, PyObject* args) {
    // Left uninitialised because the bytes are read only after Conv has succeeded.
    uint8_t guid[16];
    if (!PyArg_ParseTuple(args, "O&", Conv, guid)) return nullptr;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(guid), 16);
}

// f(x) -> (16 bytes, pending exception or None).
PyObject* read_guid(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    uint8_t guid[16];
    std::fill(guid, guid + 16, 0xA5);  // shows that a failed read zeroes the bytes
    // The call's outcome is taken from the pending exception, and `guid` is returned whether or
    // not it failed.
    fn_read_py_guid(obj, guid);
    PyObject* error = Py_None;
    Py_INCREF(error);
    if (PyErr_Occurred()) {
        PyObject *type, *tb;
        Py_DECREF(error);
        // Fetching clears the pending error, so the function can return the exception as an
        // ordinary value. Normalising is needed because the fetched value may be null or a bare
        // message and not yet an exception instance.
        PyErr_Fetch(&type, &error, &tb);
        PyErr_NormalizeException(&type, &error, &tb);
        Py_XDECREF(type);
        Py_XDECREF(tb);
    }
    // "N" hands over the reference held in `error`, so it is not released here, be it None or the
    // exception.
    return Py_BuildValue("(y#N)", reinterpret_cast<const char*>(guid), Py_ssize_t{16}, error);
}

// f(16 bytes) -> UUID.
template <GuidOut Write>
PyObject* from_guid(PyObject*, PyObject* args) {
    const char* data;
    Py_ssize_t length;
    if (!PyArg_ParseTuple(args, "y#", &data, &length)) return nullptr;
    // Write receives a bare pointer and cannot know the length, so a shorter buffer has to be
    // stopped here.
    if (length != 16) {
        PyErr_SetString(PyExc_ValueError, "16 bytes expected");
        return nullptr;
    }
    return Write(reinterpret_cast<const uint8_t*>(data));
}

// f(x) -> (count, parts[:count]); (-1, ()) for None.
PyObject* to_version(PyObject*, PyObject* args) {
    PySysVersionArg version{0, {0, 0, 0, 0}};
    if (!PyArg_ParseTuple(args, "O&", fn_conv_py_tuple_to_clr_version, &version)) return nullptr;
    // A count of -1 would be an invalid tuple size, so it is mapped to an empty tuple, and the
    // loop below then runs zero times.
    PyObject* parts = PyTuple_New(version.count < 0 ? 0 : version.count);
    if (parts == nullptr) return nullptr;
    // PyTuple_SET_ITEM takes over each new reference. With count 3 and parts {1, 2, 3, 0} the
    // result is (3, (1, 2, 3)), and the unused fourth part is left out.
    for (int32_t i = 0; i < version.count; ++i) PyTuple_SET_ITEM(parts, i, PyLong_FromLong(version.parts[i]));
    return Py_BuildValue("(iN)", version.count, parts);
}

// f(count, major=0, minor=0, build=0, revision=0) -> None or tuple.
PyObject* from_version(PyObject*, PyObject* args) {
    PySysVersionArg version{0, {0, 0, 0, 0}};
    // Omitted parts keep their zeros: (2, 1, 5) gives count 2 and parts {1, 5, 0, 0}. The count is
    // not compared with the number of parts passed.
    if (!PyArg_ParseTuple(args, "i|iiii", &version.count, &version.parts[0], &version.parts[1], &version.parts[2],
                          &version.parts[3]))
        return nullptr;
    return fn_conv_clr_version_to_py_tuple(version);
}

// Converters with the same signature share one wrapper, so their results have the same shape and a
// test can compare them directly.
ProbeMethods reg{
    PROBE_FN("to_decimal", to_decimal<fn_conv_py_decimal_to_clr_decimal>, METH_VARARGS),
    PROBE_FN("read_decimal", to_decimal<fn_read_py_decimal>, METH_VARARGS),
    PROBE_FN("decimal_obj", to_decimal<fn_conv_py_decimal_obj_to_clr_decimal>, METH_VARARGS),
    PROBE_FN("decimal_tuple", to_decimal<fn_conv_py_decimal_tuple_to_clr_decimal>, METH_VARARGS),
    PROBE_FN("read_decimal_tuple", to_decimal<fn_read_py_decimal_tuple>, METH_VARARGS),
    PROBE_FN("from_decimal", from_decimal<fn_conv_clr_decimal_to_py_decimal>, METH_VARARGS),
    PROBE_FN("write_decimal", from_decimal<fn_write_py_decimal>, METH_VARARGS),
    PROBE_FN("to_guid", to_guid<fn_conv_py_uuid_to_clr_guid>, METH_VARARGS),
    PROBE_FN("guid_value", to_guid<fn_conv_py_uuid_to_clr_guid_value>, METH_VARARGS),
    PROBE_FN("read_guid", read_guid, METH_VARARGS),
    PROBE_FN("from_guid", from_guid<fn_conv_clr_guid_to_py_uuid>, METH_VARARGS),
    PROBE_FN("write_guid", from_guid<fn_write_py_guid>, METH_VARARGS),
    PROBE_FN("to_version", to_version, METH_VARARGS),
    PROBE_FN("from_version", from_version, METH_VARARGS),
};

}  // namespace
