// The interpreter's slice rules, for every wrapper with slicing.
#pragma once

#include <Python.h>

// Reads step, start and stop (in that order); 0, or -1 with a Python error.
int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step);
// Clamps start and stop to a sequence of `length` items; the number of items the slice selects.
Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t step);
