// Stand-in of the cast-result sibling brimle.ruvo: the cast-result object and its constructor capsule.
#include <Python.h>
#include <structmember.h>

#include <brimle/siblings_capi.h>

#include "sibling_module.h"

namespace {

// Builds the CastResult type and publishes its constructor through a capsule, so that other native
// modules can make results without going through Python calls. PyInit_ruvo creates the type and
// stores it in g_cast_result_type, which cast_result_new needs, before it adds the capsule. From
// Python a result is read-only, and its truth value and "ok" both say whether the status is
// nonzero.
const char kShort[] = "ruvo";

struct CastResult {
    PyObject_HEAD
    int status;
    // An owned reference, or null when there is no value.
    PyObject* value;
};

PyTypeObject* g_cast_result_type;

void cast_result_dealloc(PyObject* self) {
    Py_XDECREF(reinterpret_cast<CastResult*>(self)->value);
    // The type is read before the memory is freed. Each instance of a heap type holds a reference
    // to it, given back last.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* cast_result_bool(PyObject* self) { return PyBool_FromLong(reinterpret_cast<CastResult*>(self)->status != 0); }

int cast_result_nb_bool(PyObject* self) { return reinterpret_cast<CastResult*>(self)->status != 0; }

PyObject* cast_result_repr(PyObject* self) {
    auto* r = reinterpret_cast<CastResult*>(self);
    return PyUnicode_FromFormat("<CastResult status=%d value=%R>", r->status, r->value ? r->value : Py_None);
}

// T_OBJECT shows a null value as None instead of raising.
PyMemberDef kMembers[] = {{"status", T_INT, offsetof(CastResult, status), READONLY, nullptr},
                          {"value", T_OBJECT, offsetof(CastResult, value), READONLY, nullptr},
                          {nullptr, 0, 0, 0, nullptr}};
PyGetSetDef kGetSet[] = {{"ok", reinterpret_cast<getter>(+[](PyObject* s, void*) { return cast_result_bool(s); }),
                          nullptr, nullptr, nullptr},
                         {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Slot 0: a new cast result; status 0 carries no value.
PyObject* cast_result_new(int status, PyObject* value) {
    // Allocates zeroed memory and takes the instance's reference to the type.
    PyObject* obj = g_cast_result_type->tp_alloc(g_cast_result_type, 0);
    if (obj == nullptr) return nullptr;
    auto* r = reinterpret_cast<CastResult*>(obj);
    r->status = status;
    // The caller keeps its borrowed reference; the result takes its own.
    r->value = status != 0 ? Py_XNewRef(value) : nullptr;
    return obj;
}

void* t_C_APIF[] = {reinterpret_cast<void*>(cast_result_new)};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "brimle.ruvo", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_ruvo() {
    PyObject* m = PyModule_Create(&kModule);
    if (m == nullptr) return nullptr;
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(cast_result_dealloc)},
                           {Py_tp_repr, reinterpret_cast<void*>(cast_result_repr)},
                           {Py_nb_bool, reinterpret_cast<void*>(cast_result_nb_bool)},
                           {Py_tp_members, kMembers},
                           {Py_tp_getset, kGetSet},
                           {0, nullptr}};
    PyType_Spec spec = {"brimle.ruvo.CastResult", static_cast<int>(sizeof(CastResult)), 0, Py_TPFLAGS_DEFAULT, slots};
    g_cast_result_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    // The chain stops at the first failure. PyModule_AddObject takes over a reference on success,
    // so it gets a new one and the global keeps its own.
    bool ok = g_cast_result_type != nullptr && sibling::add_versions(m, kShort, "24.5.3.0", "22.6.0.0") == 0 &&
              PyModule_AddObject(m, "CastResult", Py_NewRef(g_cast_result_type)) == 0 &&
              sibling::add_capsule(m, kShort, "brimle.ruvo._C_APIF", t_C_APIF) == 0;
    if (!ok) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
