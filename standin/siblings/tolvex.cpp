// Stand-in of the stream sibling brimle.tolvex: the in-memory stream type BytesAsStream.
#include <Python.h>

#include "sibling_module.h"

namespace {

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "brimle.tolvex", nullptr, -1, nullptr, nullptr, nullptr, nullptr,
                       nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_tolvex() {
    PyObject* m = PyModule_Create(&kModule);
    if (m == nullptr) return nullptr;
    // BytesAsStream is a binary in-memory stream: an io.BytesIO with the family's own name.
    PyObject* io = PyImport_ImportModule("io");
    PyObject* bytes_io = io != nullptr ? PyObject_GetAttrString(io, "BytesIO") : nullptr;
    Py_XDECREF(io);
    PyObject* type = nullptr;
    if (bytes_io != nullptr) {
        PyType_Slot slots[] = {{0, nullptr}};
        PyType_Spec spec = {"brimle.tolvex.BytesAsStream", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        type = PyType_FromSpecWithBases(&spec, bytes_io);
        Py_DECREF(bytes_io);
    }
    if (type == nullptr || sibling::add_versions(m, "tolvex", "24.5.3.0", "22.6.0.0") < 0 ||
        PyModule_AddObject(m, "BytesAsStream", type) < 0) {
        Py_XDECREF(type);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
