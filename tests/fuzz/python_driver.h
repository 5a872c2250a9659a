// The fuzz targets that drive the staged package from Python: an embedded interpreter with the given folders
// on its path, a Python function defined by the target's code, called with each input's bytes.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace fuzz_driver {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (PyErr_Occurred()) PyErr_Print();
    std::abort();
}

inline PyObject* g_function = nullptr;

// Starts the interpreter, puts `folders` first on its path, runs `code` and keeps its function `name`.
inline void start(std::initializer_list<const char*> folders, const char* code, const char* name) {
    Py_InitializeEx(0);
    PyObject* path = PySys_GetObject("path");
    for (const char* folder : folders) {
        PyObject* entry = PyUnicode_FromString(folder);
        if (path == nullptr || entry == nullptr || PyList_Insert(path, 0, entry) != 0) fail("the staged tree is on the path");
        Py_DECREF(entry);
    }
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* ran = PyRun_String(code, Py_file_input, globals, globals);
    if (ran == nullptr) fail("the package imports and the driver compiles");
    Py_DECREF(ran);
    g_function = PyDict_GetItemString(globals, name);
    if (g_function == nullptr) fail("the driver is defined");
}

// Calls the function with the input; an exception out of it is a finding, described by `finding`.
inline void run(const uint8_t* data, size_t size, const char* finding) {
    PyObject* result = PyObject_CallFunction(g_function, "y#", reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size));
    if (result == nullptr) fail(finding);
    Py_DECREF(result);
}

}  // namespace fuzz_driver
