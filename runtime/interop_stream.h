// _StreamWrapper: a managed stream as a Python binary file object, and the converter of stream parameters.
#pragma once

#include <Python.h>

#include <cstdint>

#include "abi_records.h"
#include "clr_object.h"

// The instance record of a stream wrapper.
struct PyShStreamObject {
    PyClrObject base;
    int32_t closed;  // 0 while open; 1 after close() or __exit__, never reset
};

// "O&" converter of stream parameters: kind 0 with a managed stream handle (null for None), or kind 2
// with a binary Python file object itself; 1 filled, 0 with a Python error set.
int wrpPye_conv_py_to_clr_stream(PyObject* obj, VariantArg* out) noexcept;
// A stream result that a managed member filled in a collection record: NULL when a Python error is pending
// (a managed handle is released), None for a null value, the very Python object for kind 2 (a new
// reference), else a new object of the Python type registered for the value's runtime type, or of
// _StreamWrapper when none is, owning the handle.
PyObject* wrpPye_conv_clr_to_py_stream(const PyCollectionArg& record);
// Sets the closed flag of a stream object to 0.
void wrpPye_init_fields_stream(PyObject* obj);
