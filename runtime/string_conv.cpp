// Conversions of Python strings and paths into string argument records, and the UTF-16 copy for managed code.
#include "string_conv.h"

#include <cstdint>

int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out) noexcept {
    if (PyUnicode_READY(str) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
    int kind = PyUnicode_KIND(str);
    if (kind != 1 && kind != 2 && kind != 4) {
        PyErr_Format(PyExc_TypeError, "unknown unicode encoding '%i'", kind);
        return 0;
    }
    // The record's length is 32 bits wide; a longer str must not cross truncated.
    Py_ssize_t length = PyUnicode_GET_LENGTH(str);
    if (length > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the length of the string (%zd) is out of the INT32 range", length);
        return 0;
    }
    out->length = static_cast<int32_t>(length);
    out->kind = kind;
    out->data = PyUnicode_DATA(str);
    return 1;
}

int fn_read_py_string(PyObject* str, PyStringArg* out) noexcept { return fn_conv_py_string_to_clr_string_value(str, out); }

int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* out) noexcept {
    if (obj == Py_None) {
        out->length = -1;
        return 1;
    }
    if (PyUnicode_Check(obj)) return fn_conv_py_string_to_clr_string_value(obj, out);
    PyErr_Format(PyExc_TypeError, "can't build String from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

int fn_conv_py_strorpath_to_clr_string(PyObject* obj, PyEphStrArg* out) noexcept {
    out->temp = nullptr;
    if (obj == Py_None) {
        out->arg.length = -1;
        return 1;
    }
    if (PyUnicode_Check(obj)) return fn_conv_py_string_to_clr_string_value(obj, &out->arg);
    // This interpreter's file-system decoder takes bytes and os.PathLike objects alike.
    PyObject* decoded = nullptr;
    if (!PyUnicode_FSDecoder(obj, &decoded)) return 0;
    if (!fn_conv_py_string_to_clr_string_value(decoded, &out->arg)) {
        Py_DECREF(decoded);
        return 0;
    }
    out->temp = decoded;
    return 1;
}

PyObject* fn_utf16_bytes_of(PyObject* str) {
    if (!PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "can't build Char from '%s'", Py_TYPE(str)->tp_name);
        return nullptr;
    }
    if (PyUnicode_READY(str) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return nullptr;
    }
    PyObject* bytes = PyUnicode_AsUTF16String(str);
    if (bytes == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "cannot convert unicode object to byte string");
        return nullptr;
    }
    if (!PyBytes_Check(bytes)) {
        PyErr_Format(PyExc_TypeError, "converted string must be bytes-like object, not '%s'", Py_TYPE(bytes)->tp_name);
        Py_DECREF(bytes);
        return nullptr;
    }
    return bytes;
}

int fn_clbk_ucol_get_unicode_bytes(PyObject* str, PyObject** holder, int32_t* length, const char16_t** data) noexcept {
    PyObject* bytes = fn_utf16_bytes_of(str);
    if (bytes == nullptr) return 0;
    Py_ssize_t units = (PyBytes_GET_SIZE(bytes) - 2) / 2;
    if (units > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the length of the string (%zd) is out of the INT32 range", units);
        Py_DECREF(bytes);
        return 0;
    }
    *length = static_cast<int32_t>(units);
    *data = reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(bytes) + 2);
    *holder = bytes;
    return 1;
}
