// Marks in the dictionaries of wrapper types: handle kind, castability and interface sets.
#pragma once

#include <Python.h>

#include <cstdarg>

// Setters: true, or false with a Python error set.
bool fn_set_obj_type_host_markattr(PyTypeObject* type);
bool fn_set_stc_type_host_markattr(PyTypeObject* type);
bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value);
bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int n, ...);
bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int n, ...);
bool fn_set_any_ifcs_markattr(PyTypeObject* type, PyObject* key, int n, va_list args);
bool fn_set_external_ancestor_markattr(PyTypeObject* type, PyTypeObject* ancestor);

// Tests: never raise; an internal error is cleared and counts as false.
bool fn_is_instance_has_host_markattr(PyObject* obj, int* kind);
bool fn_is_refobj_has_host_markattr(PyObject* obj);
bool fn_contains_additional_ifc_markattr(PyObject* obj, PyTypeObject* ifc);
bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* ifc);
bool fn_contains_any_ifc_markattr(PyTypeObject* type, PyObject* key, PyTypeObject* ifc);
bool fn_has_external_ancestor_markattr(PyObject* obj, PyTypeObject* type);
