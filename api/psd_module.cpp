// Builder of the package module brimle.psd and its tree of submodules.
#include "psd_module.h"

#include "../host/errors.h"
#include "../host/module_entry.h"

namespace {

// "__package__" and "__path__" make the module a package; -1022 on failure.
bool set_package_attributes(PyObject* module, const char* name) {
    PyObject* package = PyUnicode_FromString(name);
    PyObject* path = package != nullptr ? PyList_New(0) : nullptr;
    bool ok = path != nullptr && PyObject_SetAttrString(module, "__package__", package) == 0 &&
              PyObject_SetAttrString(module, "__path__", path) == 0;
    Py_XDECREF(path);
    Py_XDECREF(package);
    if (!ok) PyShlErr_ModuleInitializationInternalError(kErrPackagePath, name);
    return ok;
}

}  // namespace

PyObject* wrpPy_mlit_AFE8B5DB_psd() {
    PyObject* module = PyShModule_Create(&wrpPy_mlds_AFE8B5DB_psd);
    if (module == nullptr) return nullptr;
    if (!set_package_attributes(module, "brimle.psd")) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
