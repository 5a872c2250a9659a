// The private module brimle.psd._kovrin._generic of the generic wrapper types.
#include "generic_module.h"

#include "../host/module_entry.h"

namespace {

PyMethodDef wrpPygn_mlmd_generic[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef wrpPygn_mlds_generic = {
    PyModuleDef_HEAD_INIT, "brimle.psd._kovrin._generic", nullptr, -1, wrpPygn_mlmd_generic,
    nullptr,               nullptr,                       nullptr, nullptr,
};

}  // namespace

PyObject* wrpPygn_mlit_generic_module() { return PyShModule_Create(&wrpPygn_mlds_generic); }
