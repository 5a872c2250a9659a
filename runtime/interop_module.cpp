// The private package brimle.psd._kovrin and its module _interop.
#include "interop_module.h"

#include "../generic/generic_module.h"
#include "../host/module_entry.h"
#include "interop_types.h"

namespace {

PyMethodDef wrpPye_mlmd_FFFFFF_common_wrappers[] = {{nullptr, nullptr, 0, nullptr}};
PyMethodDef wrpPye_mlmd_FFFFFF_interop_wrappers[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef wrpPye_mlds_FFFFFF_common_wrappers = {
    PyModuleDef_HEAD_INIT, "brimle.psd._kovrin", nullptr, -1, wrpPye_mlmd_FFFFFF_common_wrappers,
    nullptr,               nullptr,              nullptr, nullptr,
};

PyModuleDef wrpPye_mlds_FFFFFF_interop_wrappers = {
    PyModuleDef_HEAD_INIT, "brimle.psd._kovrin._interop", nullptr, -1, wrpPye_mlmd_FFFFFF_interop_wrappers,
    nullptr,               nullptr,                       nullptr, nullptr,
};

// Builds _interop; its wrapper types are added here as they exist. New reference or null.
PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() {
    if (fn_ready_interop_list_types() < 0) return nullptr;
    return PyShModule_Create(&wrpPye_mlds_FFFFFF_interop_wrappers);
}

}  // namespace

PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* package) {
    PyObject* kovrin = PyShModule_Create(&wrpPye_mlds_FFFFFF_common_wrappers);
    if (kovrin == nullptr) return nullptr;
    PyObject* interop = wrpPye_mlit_FFFFFFFF_interop_wrappers();
    if (interop == nullptr || PyShModule_AddChild(kovrin, "_interop", interop) < 0) {
        Py_DECREF(kovrin);
        return nullptr;
    }
    PyObject* generic = wrpPygn_mlit_generic_module();
    if (generic == nullptr || PyShModule_AddChild(kovrin, "_generic", generic) < 0) {
        Py_DECREF(kovrin);
        return nullptr;
    }
    if (PyShModule_AddChild(package, "_kovrin", kovrin) < 0) return nullptr;
    return kovrin;  // borrowed: the package holds it
}
