// The private package brimle.psd._kovrin and its module _interop.
#pragma once

#include <Python.h>

// Builds _kovrin and attaches it to `package`; borrowed reference or null with ImportError set.
PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* package) noexcept;
