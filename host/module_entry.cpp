// The import entry PyInit_psd, its start-up sequence and the packaging-hook function.
#include "module_entry.h"

#include "../runtime/interop_module.h"
#include "../api/psd_module.h"
#include "clr_hosts.h"
#include "errors.h"
#include "identifiers.h"
#include "siblings.h"
#include "version_type.h"

namespace {

// Builds the package when Python imports it: interned strings, sibling modules, the runtime host,
// the package tree and finally the version attributes, in that order. Each step of PyInit_psd that
// fails ends the import with its own code, and once the package exists it is released as well. The
// module definition also offers a function that lists PyInstaller hook folders, worked out from
// the loaded module's file name. The two PyShModule helpers create modules and attach children,
// turning failures into initialisation errors.
const char kPackageName[] = "brimle.psd";

PyObject* fail(int code) { return PyShlErr_ModulePyInitError(kPackageName, code); }

// For failures after the package was created: its reference is still owned here and would leak if
// only the error were returned.
PyObject* fail_and_release(int code, PyObject* package) {
    Py_DECREF(package);
    return fail(code);
}

// join(folder, "__pyinstaller") followed by join(folder, name, "__pyinstaller") for every name.
PyObject* fn_create_pyinstaller_hook_dirs(PyObject* join, PyObject* folder, PyObject* hook_folder,
                                          const char* const* names, int count) {
    // The slots start out null and the list can be released half filled, so the error exits below
    // need only drop the list.
    PyObject* list = PyList_New(1 + count);
    if (list == nullptr) return nullptr;
    PyObject* args = Py_BuildValue("(OO)", folder, hook_folder);
    PyObject* entry = args != nullptr ? PyObject_CallObject(join, args) : nullptr;
    Py_XDECREF(args);
    if (entry == nullptr) {
        Py_DECREF(list);
        return nullptr;
    }
    // The macro takes over the reference to entry, so entry is not released afterwards.
    PyList_SET_ITEM(list, 0, entry);
    // Slot 0 holds the package's own folder, so name k goes to slot 1 + k: five names fill slots 1
    // to 5 of a list of six.
    for (int k = 0; k < count; ++k) {
        args = Py_BuildValue("(OsO)", folder, names[k], hook_folder);
        entry = args != nullptr ? PyObject_CallObject(join, args) : nullptr;
        Py_XDECREF(args);
        if (entry == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, 1 + k, entry);
    }
    return list;
}

PyObject* fn_get_pyinstaller_hook_dirs(const char* const* names, int count, const char* hook_folder_name) {
    // Gives a borrowed reference, which is why module is never released below. The lookup sets no
    // error of its own when it finds nothing, so one is raised unless another is already pending.
    PyObject* module = PyState_FindModule(&wrpPy_mlds_AFE8B5DB_psd);
    if (module == nullptr) {
        if (!PyErr_Occurred()) PyShlErr_BrokenInvariant("get_pyinstaller_hook_dirs", "the module brimle.psd is not loaded");
        return nullptr;
    }
    PyObject* file = PyModule_GetFilenameObject(module);
    if (file == nullptr) return nullptr;
    PyObject* os_path = PyImport_ImportModule("os.path");
    if (os_path == nullptr) {
        Py_DECREF(file);
        return PyShlErr_UnableToImportModule("os.path");
    }
    PyObject* result = nullptr;
    PyObject* folder = nullptr;
    PyObject* hook_folder = nullptr;
    // Each step runs only if the one before succeeded, and a failure leaves the later pointers
    // null. Both outcomes thus share one cleanup, where Py_XDECREF accepts null, and the Python
    // error already set goes to the caller.
    PyObject* dirname = PyObject_GetAttr(os_path, PyWrpIdOsPath_DirName);
    PyObject* join = dirname != nullptr ? PyObject_GetAttr(os_path, PyWrpIdOsPath_Join) : nullptr;
    if (join != nullptr) folder = PyObject_CallOneArg(dirname, file);
    if (folder != nullptr) hook_folder = PyUnicode_FromString(hook_folder_name);
    if (hook_folder != nullptr) result = fn_create_pyinstaller_hook_dirs(join, folder, hook_folder, names, count);
    Py_XDECREF(hook_folder);
    Py_XDECREF(folder);
    Py_XDECREF(join);
    Py_XDECREF(dirname);
    Py_DECREF(os_path);
    Py_DECREF(file);
    return result;
}

PyObject* get_pyinstaller_hook_dirs(PyObject*, PyObject*) noexcept {
    // The count passed below must match this array, since the loop relies on it and not on a
    // terminator.
    static const char* const names[] = {"psd", "sendarlow", "trondelmique", "ruvo", "tolvex"};
    return fn_get_pyinstaller_hook_dirs(names, 5, "__pyinstaller");
}

const char doc_get_pyinstaller_hook_dirs[] =
    "Function required by PyInstaller. Returns paths to module\n"
    "PyInstaller hooks. Not intended to be called explicitly.\n\n";

PyMethodDef wrpPy_mlmd_AFE8B5DB_psd[] = {
    {"get_pyinstaller_hook_dirs", get_pyinstaller_hook_dirs, METH_NOARGS, doc_get_pyinstaller_hook_dirs},
    {nullptr, nullptr, 0, nullptr},
};

bool add_version(PyObject* package, const char* name, int major, int minor, int patch, int sub, const char* text) {
    PyObject* version = PyShVersionAttr_Create(major, minor, patch, sub, text);
    if (version == nullptr) return false;
    // PyModule_AddObject takes over the reference only when it succeeds; on failure version still
    // belongs to this function.
    if (PyModule_AddObject(package, name, version) < 0) {
        Py_DECREF(version);
        return false;
    }
    return true;
}

// Holds the cyclic collector off while the start-up builds its objects, and lets it run again afterwards
// when it ran before. The build makes tens of thousands of long-lived objects (types, their dictionaries
// and descriptors, the enumeration classes and their members) and little garbage, so collections during
// it would only walk the new objects over and over.
class CollectorPause {
public:
    // PyGC_Disable reports whether the collector was running, so a collector the program had
    // switched off itself stays off after the import.
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    // A copy would switch the collector on again when it is destroyed, while the original pause is
    // still meant to hold.
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_;
};

}  // namespace

// The size of -1 says that the module keeps its state in globals, so it does not support
// sub-interpreters.
PyModuleDef wrpPy_mlds_AFE8B5DB_psd = {
    PyModuleDef_HEAD_INIT, kPackageName, nullptr, -1, wrpPy_mlmd_AFE8B5DB_psd, nullptr, nullptr, nullptr, nullptr,
};

PyObject* PyShModule_Create(PyModuleDef* def) {
    PyObject* module = PyModule_Create2(def, 1013);
    if (module == nullptr) PyShlErr_ModuleInitializationInternalError(kErrCreateModule, def->m_name);
    return module;
}

// Takes over the caller's reference to child in both outcomes: the parent owns it on success, and
// it is released here on failure. The caller must not release it again.
int PyShModule_AddChild(PyObject* parent, const char* name, PyObject* child) {
    if (PyModule_AddObject(parent, name, child) < 0) {
        // The message reads the child's name, so it has to be built before the child is released.
        PyShlErr_ModuleInitializationInternalError(kErrAddChildModule, PyModule_GetName(parent),
                                                   PyModule_GetName(child));
        Py_DECREF(child);
        return -1;
    }
    return 0;
}

PyMODINIT_FUNC PyInit_psd() noexcept {
    // Lives until the function returns, so every early exit below also restores the collector.
    CollectorPause pause;
    // Comes first because the identifiers are null pointers until it has run.
    fn_intern_identifiers();
    if (wrpPyl_ciap_AFE8B5DB_psd() < 0) return fail(kErrDrawingSiblings);
    if (PyShImport_ImportCastSibling() < 0) return fail(kErrCastSibling);
    // The host's start-up works on C++ strings and containers: a failed allocation is a MemoryError here.
    if (fn_guarded("PyInit_psd", -1, [] { return initialize_clr_host("", "WrpInterop.Brimle.PSD", false, "brimle", "psd"); }) < 0)
        return fail(kErrClrHost);

    // From here on a failure must go through fail_and_release, as this function owns the package
    // until it returns it.
    PyObject* package = wrpPy_mlit_AFE8B5DB_psd();
    if (package == nullptr) return fail(kErrPackageTree);
    if (wrpPye_mlit_FFFFFFFF_common_wrappers(package) == nullptr) return fail_and_release(kErrInteropPackages, package);
    if (PyShModule_AddType(package, &wrpPye_tyds_FFFFFFFF_ModuleVersion, "_ModuleVersionType") < 0)
        return fail_and_release(kErrVersionType, package);
    if (!add_version(package, "VERSION", 25, 10, 0, 0, "25.10.0.0")) return fail_and_release(kErrAddVersion, package);
    if (!add_version(package, "_BACKWARD_COMPATIBILITY_THRESHOLD", 22, 6, 0, 0, "22.6.0.0"))
        return fail_and_release(kErrAddThreshold, package);
    return package;
}
