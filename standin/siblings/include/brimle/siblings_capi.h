// C API of the sibling modules: capsule slot signatures and the value records they exchange.
#pragma once

#include <Python.h>
#include <stdint.h>

// A capsule's pointer is a table of function pointers (void* slots).
typedef void* PySiblingCapsuleTable[];

// Drawing sibling, slot 0: Python object -> managed value (O& converter contract).
typedef int (*PySibling_PyToClr)(PyObject* obj, void* out);
// Drawing sibling, slot 1: managed handle or pointer to a value record -> new Python object.
typedef PyObject* (*PySibling_ClrToPy)(void* value);
// Drawing sibling enumerations, slot 1: the integer value -> new Python object.
typedef PyObject* (*PySibling_EnumClrToPy)(int32_t value);
// Reflection sibling, slot 1: managed handle -> new Python object; slot 2: O& converter to a handle.
typedef PyObject* (*PySibling_ReflClrToPy)(void* handle);
typedef int (*PySibling_ReflPyToClr)(PyObject* obj, void** handle);
// Cast-result sibling, slot 0: (status, borrowed value) -> new cast-result object.
typedef PyObject* (*PySibling_CastOpResultNew)(int status, PyObject* value);

// Value records of the drawing value types (their own header: the stand-in's managed side fills them too).
#include "sibling_records.h"
