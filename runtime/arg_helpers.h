// Argument checks shared by the hand-written list methods, and two trivial converters.
#pragma once

#include <Python.h>

// True, with TypeError set, when `given` lies outside min..max.
bool fn_check_args_count_out_of_range(Py_ssize_t given, const char* name, Py_ssize_t min, Py_ssize_t max);
// Item 0 of `args`: None leaves *out unchanged; an index-protocol object is stored.
bool fn_conv_py_optional_to_ssize_t(PyObject* args, Py_ssize_t* out);
bool fn_conv_py_obj_to_ssize_t(PyObject* obj, Py_ssize_t* out);
// Stores the handle of a wrapped object without a type test.
int fn_py_unknown_to_clr_unknown(PyObject* obj, void** out);
PyObject* fn_py_return_none();
