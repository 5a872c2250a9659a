// Class-level attributes the interpreter's own descriptors do not give: read-only static fields, methods
// with a static and an instance form under one name, and method objects installed into classes made at
// run time (the IntEnum classes, whose dictionaries cannot take a PyMethodDef table).
#pragma once

#include <Python.h>

struct PyShCMethodObject;

// One of the six call forms of a method object, chosen when it is made.
using PyShCMethodCall = PyObject* (*)(PyShCMethodObject* method, PyObject* args, PyObject* kwargs);

// _FieldDescrType: a static field; every read calls the getter with a null instance.
struct PyShFieldDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;   // strong
    PyGetSetDef* getset;   // static, not owned
};

// _StaticMethodDescrType: every access returns the same prebuilt method object.
struct PyShStaticMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;          // strong
    PyMethodDef* def;
    PyShCMethodObject* method;    // strong
};

// _InstanceMethodDescrType: an instance access binds a new method object to the instance.
struct PyShInstanceMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;  // strong
    PyMethodDef* def;
};

// _MixMethodDescrType: the static overloads on the class, the instance overloads on an instance.
struct PyShMixMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;                // strong
    PyShCMethodObject* static_method;   // strong
    PyMethodDef* instance_def;
};

// _MethodObjectType: a callable over one PyMethodDef, linked to an object (or static) or unbound.
struct PyShCMethodObject {
    PyObject_HEAD
    PyMethodDef* def;
    PyObject* self;         // strong; null for an unbound or a static method
    PyObject* weakreflist;
    PyTypeObject* owner;    // strong
    PyShCMethodCall call;
};

extern PyTypeObject wrpPye_tyds_FFFFFFFF_FieldDescr;           // "brimle.psd._FieldDescrType"
extern PyTypeObject wrpPye_tyds_FFFFFFFF_StaticMethodDescr;    // "brimle.psd._StaticMethodDescrType"
extern PyTypeObject wrpPye_tyds_FFFFFFFF_InstanceMethodDescr;  // "brimle.psd._InstanceMethodDescrType"
extern PyTypeObject wrpPye_tyds_FFFFFFFF_MixMethodDescr;       // "brimle.psd._MixMethodDescrType"
extern PyTypeObject wrpPye_tyds_FFFFFFFF_MethodObject;         // "brimle.psd._MethodObjectType"

// Readies the three types that no module holds; 0, or -1 with the error of PyType_Ready. The makers
// below ready their types themselves, so calling this first is optional.
int fn_ready_descriptor_types();

// New descriptor (owner referenced), or null with an error set after releasing what was built.
PyObject* PyShDescr_NewStaticField(PyTypeObject* owner, PyGetSetDef* getset);
PyObject* PyShDescr_NewStaticMethod(PyTypeObject* owner, PyMethodDef* def);
PyObject* PyShDescr_NewInstanceMethod(PyTypeObject* owner, PyMethodDef* def);
PyObject* PyShDescr_NewMixedMethod(PyTypeObject* owner, PyMethodDef* static_def, PyMethodDef* instance_def);

// New method object. Linked when `self` is given or `def` is METH_STATIC (self then stays null),
// unbound otherwise; the form follows METH_NOARGS, else METH_O, else arguments and keywords.
PyObject* PyShCMethod_New(PyTypeObject* owner, PyMethodDef* def, PyObject* self);
