// Test-only module brimle_contract_probe: the module's runtime with the test-only described types
// (tests/api) instead of the package's namespaces. It starts the runtime host as the package does, so
// it is imported in an interpreter that does not import brimle.psd.
#include <Python.h>

#include "api/declarations.h"
#include "host/clr_hosts.h"
#include "host/identifiers.h"
#include "host/module_entry.h"
#include "host/siblings.h"

namespace {
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "brimle_contract_probe", nullptr, -1, nullptr};
}

PyMODINIT_FUNC PyInit_brimle_contract_probe() {
    fn_intern_identifiers();
    if (wrpPyl_ciap_AFE8B5DB_psd() < 0 || PyShImport_ImportCastSibling() < 0 ||
        initialize_clr_host("", "WrpInterop.Brimle.PSD", false, "brimle", "contract_probe") < 0)
        return nullptr;
    PyObject* module = PyShModule_Create(&g_def);
    if (module == nullptr) return nullptr;
    struct Child {
        const char* name;
        PyObject* (*init)();
    };
    static const Child kChildren[] = {
#define BRIMLE_FIRST_LEVEL_MODULE(name, init) {name, init},
#include "api/modules.inc"
#undef BRIMLE_FIRST_LEVEL_MODULE
    };
    for (const Child& c : kChildren) {
        PyObject* child = c.init();
        if (child == nullptr || PyShModule_AddChild(module, c.name, child) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
