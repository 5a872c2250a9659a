// What the disposable, enumerator and enumerable wrappers offer the other interop wrappers and the
// generated and generic wrappers: the disposable protocol, the converters of the three managed
// interfaces, and the casting steps every interop type shares.
#pragma once

#include <Python.h>

#include <cstdint>

#include "abi_records.h"

// "__enter__" and "__exit__" of every disposable wrapper (the stream has an "__exit__" of its own).
PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject* unused) noexcept;
PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject* args) noexcept;

// "O&" converters of parameters of the managed disposable, enumerator and enumerable interfaces:
// 1 with the record filled (handle form, or kind 2 with a Python iterator or iterable itself), 0 with
// a Python error set.
int wrpPye_conv_py_to_clr_idisposable(PyObject* obj, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_iter(PyObject* obj, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_iterable(PyObject* obj, VariantArg* out) noexcept;

// True for a wrapper object of this module: *kind 0 for a reference wrapper, 1 for a value wrapper.
bool fn_is_this_module_clr_instance(PyObject* obj, int* kind);
// True when the object's type has an iteration slot or the object is a sequence.
bool PyShlObject_HasIter(PyObject* obj);

// ---- casting steps shared by the interop types ----
using PyInteropCast = int32_t (*)(const VariantArg* source, void** out);
// "_type_of()": the managed Type of the interop type.
PyObject* fn_interop_type_of(bool (*invalidate)(), int32_t (*type_of)(void**));
// "_cast_to(x)" and "_cast_as(x)" after the caller's validity check: None reaches the managed member as
// a null handle, objects that are no wrappers are not castable; a handle that comes back is wrapped in
// a new object of `type` (whose creation slot checks again).
PyObject* fn_interop_cast(PyTypeObject* type, PyObject* arg, PyInteropCast cast);
