// Conversions of Python strings into the string argument record.
#include "string_conv.h"

int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out) {
    if (PyUnicode_READY(str) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
    int kind = PyUnicode_KIND(str);
    if (kind != 1 && kind != 2 && kind != 4) {
        PyErr_Format(PyExc_TypeError, "unknown unicode encoding '%i'", kind);
        return 0;
    }
    out->length = static_cast<int32_t>(PyUnicode_GET_LENGTH(str));
    out->kind = kind;
    out->data = PyUnicode_DATA(str);
    return 1;
}

int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* out) {
    if (obj == Py_None) {
        out->length = -1;
        return 1;
    }
    if (PyUnicode_Check(obj)) return fn_conv_py_string_to_clr_string_value(obj, out);
    PyErr_Format(PyExc_TypeError, "can't build String from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}
