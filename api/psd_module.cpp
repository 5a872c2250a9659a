// Builder of the package module brimle.psd and its tree of submodules.
#include "psd_module.h"

#include "../host/errors.h"
#include "../host/module_entry.h"
#include "../runtime/descriptors.h"
#include "api/declarations.h"
#include "../runtime/contract.h"
#include "../runtime/interop_types.h"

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

PyObject* wrpPy_mlit_AFE8B5DB_psd() noexcept {
    PyObject* module = PyShModule_Create(&wrpPy_mlds_AFE8B5DB_psd);
    if (module == nullptr) return nullptr;
    if (PyShModule_AddType(module, &wrpPye_tyds_FFFFFFFF_FieldDescr, "_FieldDescrType") < 0 ||
        PyShModule_AddType(module, &wrpPye_tyds_FFFFFFFF_MixMethodDescr, "_MixMethodDescrType") < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    // The first-level modules of the described namespaces, in alphabetical order.
    struct FirstLevel {
        const char* name;
        PyObject* (*init)();
    };
    static const FirstLevel kFirstLevel[] = {
#define BRIMLE_FIRST_LEVEL_MODULE(name, init) {name, init},
#include "api/modules.inc"
#undef BRIMLE_FIRST_LEVEL_MODULE
    };
    for (const FirstLevel& child : kFirstLevel) {
        PyObject* built = child.init();
        if (built == nullptr || PyShModule_AddChild(module, child.name, built) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    // The interop types that root classes name as interfaces are readied before them (they are added to
    // _kovrin._interop later), then the package's own enumerations and classes.
    for (PyTypeObject* type : {&wrpPye_tyds_IDisposableWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IterableWrapper,
                               &wrpPye_tyds_IListWrapper}) {
        if (!fn_init_ready_type(type)) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    if (!wrpPy_root_add_types_brimle_psd(module) || !set_package_attributes(module, "brimle.psd")) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
