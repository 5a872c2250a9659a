// The record of every wrapped managed object and the type slots all wrapper types share.
#pragma once

#include <Python.h>

#include "abi_records.h"

struct PyClrObject {
    PyObject_HEAD
    void* handle;  // owned; null until a constructor or a result conversion stores one
};

extern "C" {
void wrapClrObject_tp_dealloc(PyObject* self);
void wrapClrStruct_tp_dealloc(PyObject* self);
}

// True when the object is a wrapped reference object of this module.
bool fn_is_this_module_clr_object(PyObject* obj);

// How an object holds a managed handle: not at all, as a reference object or as a value object.
enum class HandleHolder { None, Reference, Value };
// Wrapper detection by deallocation slot first, then by the host mark of the object's type. A mark is
// believed only on a type whose instances are laid out as PyClrObject (one of ours, or derived from
// one), so a plain Python class that copies the mark never has a "handle" read out of it.
HandleHolder fn_handle_holder_of(PyObject* obj);
// Types of this module whose instances are PyClrObject records but that have a deallocation slot of
// their own (the interop and generic wrappers); called once per type when it is readied.
void fn_register_own_wrapper_type(PyTypeObject* type);

// A new instance of exactly `type` holding `handle` (None for a null handle). The instance is made by
// the type's own tp_new with null arguments; when that fails the handle is released.
PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* type);
