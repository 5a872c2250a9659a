// Error raisers of the module and type initialisers, chaining a new error onto a pending one.
#pragma once

#include <Python.h>

// Raises `type` with the formatted text; the pending error becomes its __cause__ and __context__.
PyObject* PyShlErr_ChainFormat(PyObject* type, const char* format, ...);
PyObject* PyShlErr_ChainFormatV(PyObject* type, const char* format, va_list args);
// Chains when an error is pending, else raises plainly.
PyObject* PyShlErr_ChainOrFormat(PyObject* type, const char* format, ...);
PyObject* PyShlErr_ChainOrFormatV(PyObject* type, const char* format, va_list args);

PyObject* PyShlErr_ModuleInitializationInternalError(int code);
PyObject* PyShlErr_ModuleInitializationInternalError(int code, const char* module);
PyObject* PyShlErr_ModuleInitializationInternalError(int code, const char* parent, const char* child);
PyObject* PyShlErr_TypeInitializationInternalError(int code, const char* name);
PyObject* PyShlErr_TypeInitializationInternalError(int code, const char* first, const char* second);
PyObject* PyShlErr_ModulePyInitError(const char* module, int code);
PyObject* PyShlErr_CapsuleImportError(const char* capsule);
PyObject* PyShlErr_EnumTypeInitialization(const char* text, const char* enum_name);

PyObject* PyShlErr_UnableToImportModule(const char* module);
PyObject* PyShlErr_UnableToImportType(PyObject* name, const char* module);
PyObject* PyShlErr_UnableToImportNestedType(const char* type_name, PyObject* name);
PyObject* PyShlErr_DependencyImportError(const char* sibling);

// Readies `type` and adds it to `module` under `name`; 0 or -1 with ImportError (-1015, -1014).
int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name);

// Start-up and initialiser failure codes.
enum BrimleInitCode {
    kErrAddVersion = -1001,
    kErrAddChildModule = -1002,
    kErrCreateModule = -1003,
    kErrVersionType = -1004,
    kErrInteropPackages = -1005,
    kErrPackageTree = -1006,
    kErrClrHost = -1007,
    kErrCastSibling = -1008,
    kErrDrawingSiblings = -1009,
    kErrEnumType = -1013,
    kErrAddType = -1014,
    kErrTypeReady = -1015,
    kErrHostMark = -1016,
    kErrAdditionalInterfaces = -1017,
    kErrImplicitInterfaces = -1018,
    kErrAddThreshold = -1019,
    kErrDescriptor = -1020,
    kErrCastableMark = -1021,
    kErrPackagePath = -1022,
};
