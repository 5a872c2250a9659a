// _ArrayWrapper and _ArrListWrapper: what the array and array-list wrappers offer the rest of the module
// (the generic array wrappers derive from _ArrayWrapper).
#pragma once

#include <Python.h>

#include "abi_records.h"

// "O&" converters for parameters of the untyped managed array and array-list types: 1 with the record
// filled (handle form; kind 2 a Python list, kind 3 a Python sequence), or 0 with a Python error set.
int wrpPye_conv_py_to_clr_array(PyObject* obj, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_arrlist(PyObject* obj, VariantArg* out) noexcept;

// Allocation slots: the validity check, then an instance with a null handle.
PyObject* wrpPye_tpsb_array_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept;
PyObject* wrpPye_tpsb_arrlist_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept;

// The validity checks: true with the TypeError set when the type cannot be used.
bool wrpPye_uafn_array_invalidate();
bool wrpPye_uafn_arrlist_invalidate();
