// Error raisers of the module and type initialisers, chaining a new error onto a pending one.
#include "errors.h"

#include <exception>
#include <new>

PyObject* PyShlErr_ChainFormatV(PyObject* type, const char* format, va_list args) {
    PyObject *old_type, *old_value, *old_tb;
    PyErr_Fetch(&old_type, &old_value, &old_tb);
    PyErr_NormalizeException(&old_type, &old_value, &old_tb);
    if (old_tb != nullptr) {
        if (old_value != nullptr) PyException_SetTraceback(old_value, old_tb);
        Py_DECREF(old_tb);
    }
    Py_XDECREF(old_type);

    PyErr_FormatV(type, format, args);

    PyObject *new_type, *new_value, *new_tb;
    PyErr_Fetch(&new_type, &new_value, &new_tb);
    PyErr_NormalizeException(&new_type, &new_value, &new_tb);
    if (old_value != nullptr && new_value != nullptr) {
        Py_INCREF(old_value);
        PyException_SetCause(new_value, old_value);   // steals the new reference
        PyException_SetContext(new_value, old_value);  // steals the fetched reference
    } else {
        Py_XDECREF(old_value);
    }
    PyErr_Restore(new_type, new_value, new_tb);
    return nullptr;
}

PyObject* PyShlErr_ChainFormat(PyObject* type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PyShlErr_ChainFormatV(type, format, args);
    va_end(args);
    return nullptr;
}

PyObject* PyShlErr_ChainOrFormatV(PyObject* type, const char* format, va_list args) {
    if (PyErr_Occurred())
        PyShlErr_ChainFormatV(type, format, args);
    else
        PyErr_FormatV(type, format, args);
    return nullptr;
}

PyObject* PyShlErr_ChainOrFormat(PyObject* type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PyShlErr_ChainOrFormatV(type, format, args);
    va_end(args);
    return nullptr;
}

PyObject* PyShlErr_ModuleInitializationInternalError(int code) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "Module initialization internal error (%i)", code);
}

PyObject* PyShlErr_ModuleInitializationInternalError(int code, const char* module) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "Module initialization internal error (%i) <%s>", code, module);
}

PyObject* PyShlErr_ModuleInitializationInternalError(int code, const char* parent, const char* child) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "Module initialization internal error (%i) <%s,%s>", code,
                                  parent, child);
}

PyObject* PyShlErr_TypeInitializationInternalError(int code, const char* name) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "Type initialization internal error (%i) <%s>", code, name);
}

PyObject* PyShlErr_TypeInitializationInternalError(int code, const char* first, const char* second) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "Type initialization internal error (%i) <%s,%s>", code, first,
                                  second);
}

PyObject* PyShlErr_ModulePyInitError(const char* module, int code) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "One or more errors occurred while loading the module '%s' (%i)",
                                  module, code);
}

PyObject* PyShlErr_CapsuleImportError(const char* capsule) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "can't import capsule '%s'", capsule);
}

PyObject* PyShlErr_EnumTypeInitialization(const char* text, const char* enum_name) {
    PyErr_SetString(PyExc_TypeError, text);
    return PyShlErr_ChainFormat(PyExc_ImportError, "enum type '%s' is not initialized", enum_name);
}

PyObject* PyShlErr_UnableToImportModule(const char* module) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError,
                                  "Unable to import the specified module %s. The module not found or errors occurred "
                                  "while initializing it.",
                                  module);
}

PyObject* PyShlErr_UnableToImportType(PyObject* name, const char* module) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError,
                                  "Unable to import the specified type %U from the module %s. The type not found or "
                                  "errors occurred while initializing it.",
                                  name, module);
}

PyObject* PyShlErr_UnableToImportNestedType(const char* type_name, PyObject* name) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError, "%s does not contain nested type %U", type_name, name);
}

PyObject* PyShlErr_DependencyImportError(const char* sibling) {
    return PyShlErr_ChainOrFormat(PyExc_ImportError,
                                  "Unable to import module dependencies. Cannot import the %s module. The module not "
                                  "found or errors occurred while initializing it.",
                                  sibling);
}

int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name) {
    if (PyType_Ready(type) < 0) {
        PyShlErr_TypeInitializationInternalError(kErrTypeReady, type->tp_name);
        return -1;
    }
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        PyModuleDef* def = PyModule_GetDef(module);
        PyShlErr_TypeInitializationInternalError(kErrAddType, def != nullptr ? def->m_name : "?", type->tp_name);
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

PyObject* PyShlErr_BrokenInvariant(const char* site, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    PyObject* text = PyUnicode_FromFormatV(format, args);
    va_end(args);
    if (text == nullptr) return nullptr;
    PyErr_Format(PyExc_SystemError, "%s: %U", site, text);
    Py_DECREF(text);
    return nullptr;
}

PyObject* PyShlErr_FromCppException(const char* site) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyShlErr_BrokenInvariant(site, "%s", e.what());
    } catch (...) {
        PyShlErr_BrokenInvariant(site, "an unknown C++ exception");
    }
    return nullptr;
}
