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

// A broken invariant found at `site` (the function that found it): SystemError "<site>: <text>"; null.
PyObject* PyShlErr_BrokenInvariant(const char* site, const char* format, ...) noexcept;
#define BRIMLE_BROKEN_INVARIANT(...) PyShlErr_BrokenInvariant(__func__, __VA_ARGS__)
// Within a catch handler: the C++ exception being handled as a Python error, MemoryError for a failed
// allocation, else a broken invariant of `site`; null.
PyObject* PyShlErr_FromCppException(const char* site) noexcept;

// Runs `body`, work of an entry point that allocates in C++ (strings, containers), and gives its result, or
// `failed` with the exception as a Python error (PyShlErr_FromCppException) when it threw: a C++ exception
// never reaches the interpreter.
template <class R, class F>
R fn_guarded(const char* site, R failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        PyShlErr_FromCppException(site);
        return failed;
    }
}
#define BRIMLE_GUARDED(failed, ...) fn_guarded(__func__, failed, [&] { __VA_ARGS__ })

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
