// Probe functions of the descriptor and method-object types: small C functions that report what they
// were called with, behind descriptors installed into a test owner type or any class a test makes.
#include <cstring>

#include "conv_probe.h"
#include "runtime/descriptors.h"

namespace {

// Stands in for a missing self or argument in the echoes, so that None stays a value of its own.
PyObject* null_marker() {
    static PyObject* marker = PyUnicode_InternFromString("<null>");
    return marker;
}

PyObject* or_marker(PyObject* obj) { return obj != nullptr ? obj : null_marker(); }

Py_ssize_t g_reads = 0;
char g_closure[] = "closure-tag";

// Static getter: (reads so far, instance, closure text).
PyObject* counter_get(PyObject* self, void* closure) {
    return Py_BuildValue("(nOs)", ++g_reads, or_marker(self), static_cast<const char*>(closure));
}

PyObject* echo_noargs(PyObject* self, PyObject* arg) { return Py_BuildValue("(sOO)", "noargs", or_marker(self), or_marker(arg)); }

PyObject* echo_one(PyObject* self, PyObject* arg) { return Py_BuildValue("(sOO)", "o", or_marker(self), or_marker(arg)); }

PyObject* echo_kw(PyObject* self, PyObject* args, PyObject* kwargs) {
    return Py_BuildValue("(sOOO)", "kw", or_marker(self), args, or_marker(kwargs));
}

PyObject* echo_va(PyObject* self, PyObject* args) { return Py_BuildValue("(sOO)", "va", or_marker(self), args); }

PyObject* echo_mixed_static(PyObject* self, PyObject* args, PyObject* kwargs) {
    return Py_BuildValue("(sOOO)", "static", or_marker(self), args, or_marker(kwargs));
}

PyObject* echo_mixed_instance(PyObject* self, PyObject* arg) {
    return Py_BuildValue("(sOO)", "instance", or_marker(self), arg);
}

template <typename F>
PyCFunction as_cfunction(F fn) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

PyGetSetDef g_counter = {"counter", counter_get, nullptr, "the number of reads", g_closure};
PyGetSetDef g_undocumented = {"undocumented", counter_get, nullptr, "", g_closure};

PyMethodDef g_static_defs[] = {
    {"s_noargs", as_cfunction(echo_noargs), METH_STATIC | METH_NOARGS, "no arguments"},
    {"s_one", as_cfunction(echo_one), METH_STATIC | METH_O, nullptr},
    {"s_kw", as_cfunction(echo_kw), METH_STATIC | METH_VARARGS | METH_KEYWORDS, ""},
};

PyMethodDef g_instance_defs[] = {
    {"i_noargs", as_cfunction(echo_noargs), METH_NOARGS, nullptr},
    {"i_one", as_cfunction(echo_one), METH_O, "echo one"},
    {"i_kw", as_cfunction(echo_kw), METH_VARARGS | METH_KEYWORDS, ""},
    {"i_va", as_cfunction(echo_va), METH_VARARGS, nullptr},
    {"i_static", as_cfunction(echo_one), METH_STATIC | METH_O, nullptr},
};

PyMethodDef g_mixed_static = {"mixed_static", as_cfunction(echo_mixed_static),
                              METH_STATIC | METH_VARARGS | METH_KEYWORDS, "static overloads"};
PyMethodDef g_mixed_instance = {"mixed", as_cfunction(echo_mixed_instance), METH_O, "instance overloads"};

bool put(PyObject* dict, const char* name, PyObject* descr) {
    if (descr == nullptr) return false;
    int rc = PyDict_SetItemString(dict, name, descr);
    Py_DECREF(descr);
    return rc == 0;
}

// A new dict of fresh descriptors over `owner`, one for each test definition.
PyObject* make_descriptors(PyTypeObject* owner) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    bool ok = put(dict, "counter", PyShDescr_NewStaticField(owner, &g_counter)) &&
              put(dict, "undocumented", PyShDescr_NewStaticField(owner, &g_undocumented)) &&
              put(dict, "mixed", PyShDescr_NewMixedMethod(owner, &g_mixed_static, &g_mixed_instance));
    for (auto& def : g_static_defs) ok = ok && put(dict, def.ml_name, PyShDescr_NewStaticMethod(owner, &def));
    for (auto& def : g_instance_defs) ok = ok && put(dict, def.ml_name, PyShDescr_NewInstanceMethod(owner, &def));
    if (!ok) Py_CLEAR(dict);
    return dict;
}

// descriptors(cls) -> {name: new descriptor over cls}, installed nowhere.
PyObject* descriptors(PyObject*, PyObject* args) {
    PyTypeObject* owner;
    if (!PyArg_ParseTuple(args, "O!", &PyType_Type, &owner)) return nullptr;
    return make_descriptors(owner);
}

int install_into(PyTypeObject* owner) {
    PyObject* made = make_descriptors(owner);
    if (made == nullptr) return -1;
    int rc = PyDict_Update(owner->tp_dict, made);
    Py_DECREF(made);
    if (rc == 0) PyType_Modified(owner);
    return rc;
}

// install(cls): writes the descriptors into the class's own dictionary, as the post-initialisers do.
PyObject* install(PyObject*, PyObject* args) {
    PyTypeObject* owner;
    if (!PyArg_ParseTuple(args, "O!", &PyType_Type, &owner)) return nullptr;
    if (install_into(owner) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyTypeObject g_owner_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle_conv_probe.DescrOwner",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_new = PyType_GenericNew,
};

// descr_owner() -> the static owner type, its descriptors installed on the first call.
PyObject* descr_owner(PyObject*, PyObject*) {
    if (!(g_owner_type.tp_flags & Py_TPFLAGS_READY)) {
        if (fn_ready_descriptor_types() < 0 || PyType_Ready(&g_owner_type) < 0 || install_into(&g_owner_type) < 0)
            return nullptr;
    }
    return Py_NewRef(reinterpret_cast<PyObject*>(&g_owner_type));
}

PyMethodDef* find_def(const char* name) {
    for (auto& def : g_static_defs)
        if (std::strcmp(def.ml_name, name) == 0) return &def;
    for (auto& def : g_instance_defs)
        if (std::strcmp(def.ml_name, name) == 0) return &def;
    for (PyMethodDef* def : {&g_mixed_static, &g_mixed_instance})
        if (std::strcmp(def->ml_name, name) == 0) return def;
    PyErr_Format(PyExc_KeyError, "%s", name);
    return nullptr;
}

// function_address(name) -> the address of the C function behind a test method definition.
PyObject* function_address(PyObject*, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
    PyMethodDef* def = find_def(name);
    return def != nullptr ? PyLong_FromVoidPtr(reinterpret_cast<void*>(def->ml_meth)) : nullptr;
}

// method_object(cls, name, self=None) -> PyShCMethod_New over a test definition; None passes no self.
PyObject* method_object(PyObject*, PyObject* args) {
    PyTypeObject* owner;
    const char* name;
    PyObject* self = Py_None;
    if (!PyArg_ParseTuple(args, "O!s|O", &PyType_Type, &owner, &name, &self)) return nullptr;
    PyMethodDef* def = find_def(name);
    return def != nullptr ? PyShCMethod_New(owner, def, self == Py_None ? nullptr : self) : nullptr;
}

ProbeMethods reg{
    PROBE_FN("descriptors", descriptors, METH_VARARGS),
    PROBE_FN("install", install, METH_VARARGS),
    PROBE_FN("descr_owner", descr_owner, METH_NOARGS),
    PROBE_FN("function_address", function_address, METH_VARARGS),
    PROBE_FN("method_object", method_object, METH_VARARGS),
};

}  // namespace
