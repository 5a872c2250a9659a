// The variant classifier: what a Python value is, for managed members that take an untyped value.
#pragma once

#include <Python.h>

#include "abi_records.h"

// O& converter: fills `out` in its variant form; 1, or 0 with TypeError "unknown variant type" or an
// import error. Nothing is converted and no reference is taken.
int fn_conv_py_variant_to_clr_variant(PyObject* value, VariantArg* out) noexcept;
