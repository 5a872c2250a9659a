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

// Generated with the generic types (build/gen/api/generic.cpp).
bool wrpPygn_add_generic_types(PyObject* module) noexcept;

PyObject* wrpPygn_mlit_generic_module() noexcept {
    PyObject* module = PyShModule_Create(&wrpPygn_mlds_generic);
    if (module != nullptr && !wrpPygn_add_generic_types(module)) Py_CLEAR(module);
    return module;
}
