// Builder of the package module brimle.psd and its tree of submodules.
#pragma once

#include <Python.h>

// New reference to the package module, or null with ImportError set (the module is released).
PyObject* wrpPy_mlit_AFE8B5DB_psd() noexcept;
