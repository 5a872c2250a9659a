// The private module brimle.psd._kovrin._generic of the generic wrapper types.
#pragma once

#include <Python.h>

// New reference to the module, or null with ImportError set.
PyObject* wrpPygn_mlit_generic_module() noexcept;
