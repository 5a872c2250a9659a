// Record of a module-version object; every module of the family lays its version objects out this way.
#pragma once

#include <Python.h>
#include <stdint.h>

struct PyShVersionObject {
    PyObject_HEAD
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
    PyObject* text;  // owned str
};
