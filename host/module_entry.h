// The package module definition and the import entry of brimle.psd.
#pragma once

#include <Python.h>

extern PyModuleDef wrpPy_mlds_AFE8B5DB_psd;

// Creates a module from `def` with the module API version of the package; -1003 on failure.
PyObject* PyShModule_Create(PyModuleDef* def);
// Adds `child` (new reference, stolen) to `parent` under `name`; -1002 on failure.
int PyShModule_AddChild(PyObject* parent, const char* name, PyObject* child);
