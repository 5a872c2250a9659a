// Entry of brimle_conv_probe: interns the identifiers the converters use and publishes every family.
#include "conv_probe.h"

#include "host/identifiers.h"

std::vector<PyMethodDef>& probe_methods() {
    static std::vector<PyMethodDef> methods;
    return methods;
}

namespace {
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "brimle_conv_probe", nullptr, -1, nullptr};
}

PyMODINIT_FUNC PyInit_brimle_conv_probe() {
    fn_intern_identifiers();
    auto& methods = probe_methods();
    methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    PyObject* module = PyModule_Create(&g_def);
    if (module == nullptr) return nullptr;
    if (PyModule_AddFunctions(module, methods.data()) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
