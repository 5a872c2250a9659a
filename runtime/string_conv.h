// Conversions of Python strings into the string argument record.
#pragma once

#include <Python.h>

#include "abi_records.h"

// O& converter: None -> length -1; str -> record over its storage; else TypeError.
int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* out);
// For an object already known to be a str.
int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out);
