// _ShlBufferView: a buffer-protocol object over memory the managed caller owns for the duration of a call.
#pragma once

#include <Python.h>

struct PyShlBufferView {
    PyObject_HEAD
    void* data;  // not owned
    Py_ssize_t length;
    int32_t readonly;
};

extern PyTypeObject wrpPye_tyds_ShlBufferView;

// New view over the memory, or null with an error set.
PyObject* fn_create_shlbuffer_view(void* data, Py_ssize_t length, int readonly);
