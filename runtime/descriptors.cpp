// The descriptor and method-object types of generated classes.
#include "descriptors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

int ensure_ready(PyTypeObject* type) {
    if (type->tp_flags & Py_TPFLAGS_READY) return 0;
    return PyType_Ready(type);
}

// "__doc__" of every type here: the definition's text, or None when it is missing or empty.
PyObject* doc_or_none(const char* doc) {
    if (doc == nullptr || doc[0] == '\0') Py_RETURN_NONE;
    return PyUnicode_FromString(doc);
}

bool has_keywords(PyObject* kwargs) { return kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0; }

// The type argument of a descriptor read; a direct __get__(obj) leaves it out.
PyObject* type_argument(PyObject* obj, PyObject* type) {
    if (type != nullptr) return type;
    return obj != nullptr ? reinterpret_cast<PyObject*>(Py_TYPE(obj)) : Py_None;
}

bool check_type_argument(const char* name, PyObject* type) {
    if (PyType_Check(type)) return true;
    PyErr_Format(PyExc_TypeError, "descriptor '%s' needs a type, not '%s', as arg 2", name, Py_TYPE(type)->tp_name);
    return false;
}

bool check_instance(const char* name, PyTypeObject* owner, PyObject* obj) {
    if (PyObject_TypeCheck(obj, owner)) return true;
    PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%.100s' objects doesn't apply to a '%.100s' object", name,
                 owner->tp_name, Py_TYPE(obj)->tp_name);
    return false;
}

Py_hash_t pointer_hash(const void* p) {
    constexpr unsigned bits = 8 * sizeof(void*);
    auto y = reinterpret_cast<uintptr_t>(p);
    auto h = static_cast<Py_hash_t>((y >> 4) | (y << (bits - 4)));
    return h == -1 ? -2 : h;
}

// ---- method objects: the six call forms ----

PyObject* call_noargs(PyObject* self, PyMethodDef* def) { return def->ml_meth(self, nullptr); }

PyObject* call_onearg(PyObject* self, PyMethodDef* def, PyObject* arg) { return def->ml_meth(self, arg); }

// A vector-call definition (METH_FASTCALL | METH_KEYWORDS) reads the tuple's items in place, followed by
// the values of the keywords, whose names come as a tuple.
PyObject* call_fast(PyObject* self, PyMethodDef* def, PyObject* args, PyObject* kwargs) {
    using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
    auto fn = reinterpret_cast<Fast>(reinterpret_cast<void (*)()>(def->ml_meth));
    PyObject* const* items = reinterpret_cast<PyTupleObject*>(args)->ob_item;
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (!has_keywords(kwargs)) return fn(self, items, given, nullptr);
    const Py_ssize_t count = PyDict_GET_SIZE(kwargs);
    PyObject* names = PyTuple_New(count);
    PyObject** stack = names != nullptr ? PyMem_New(PyObject*, given + count) : nullptr;
    if (stack == nullptr) {
        Py_XDECREF(names);
        return names != nullptr ? PyErr_NoMemory() : nullptr;
    }
    for (Py_ssize_t i = 0; i < given; ++i) stack[i] = items[i];
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    for (Py_ssize_t k = 0; PyDict_Next(kwargs, &pos, &key, &value); ++k) {
        PyTuple_SET_ITEM(names, k, Py_NewRef(key));
        stack[given + k] = Py_NewRef(value);  // the dict may change while the call runs
    }
    PyObject* result = fn(self, stack, given, names);
    for (Py_ssize_t k = 0; k < count; ++k) Py_DECREF(stack[given + k]);
    PyMem_Free(stack);
    Py_DECREF(names);
    return result;
}

// A definition without METH_KEYWORDS has the two-argument signature and takes no keywords.
PyObject* call_varargs(PyObject* self, PyMethodDef* def, PyObject* args, PyObject* kwargs) {
    if (def->ml_flags & METH_FASTCALL) return call_fast(self, def, args, kwargs);
    if (def->ml_flags & METH_KEYWORDS)
        return reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(def->ml_meth))(self, args,
                                                                                                    kwargs);
    if (has_keywords(kwargs))
        return PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", def->ml_name);
    return def->ml_meth(self, args);
}

PyObject* linked_noargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n > 0) return PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", m->def->ml_name, n);
    if (has_keywords(kwargs))
        return PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", m->def->ml_name);
    return call_noargs(m->self, m->def);
}

PyObject* linked_onearg(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n != 1)
        return PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", m->def->ml_name, n);
    if (has_keywords(kwargs))
        return PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", m->def->ml_name);
    return call_onearg(m->self, m->def, PyTuple_GET_ITEM(args, 0));
}

PyObject* linked_varargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    return call_varargs(m->self, m->def, args, kwargs);
}

// The first positional argument of an unbound call is the instance; null with the error when it is
// missing or of another type.
PyObject* unbound_self(PyShCMethodObject* m, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_Format(PyExc_TypeError, "unbound method %.200s() needs a 'self' argument", m->def->ml_name);
        return nullptr;
    }
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    return check_instance(m->def->ml_name, m->owner, self) ? self : nullptr;
}

PyObject* unbound_noargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    PyObject* self = unbound_self(m, args);
    if (self == nullptr) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(args) - 1;
    if (n > 0) return PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", m->def->ml_name, n);
    if (has_keywords(kwargs))
        return PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", m->def->ml_name);
    return call_noargs(self, m->def);
}

PyObject* unbound_onearg(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    PyObject* self = unbound_self(m, args);
    if (self == nullptr) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(args) - 1;
    if (n != 1)
        return PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", m->def->ml_name, n);
    if (has_keywords(kwargs))
        return PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", m->def->ml_name);
    return call_onearg(self, m->def, PyTuple_GET_ITEM(args, 1));
}

PyObject* unbound_varargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    PyObject* self = unbound_self(m, args);
    if (self == nullptr) return nullptr;
    PyObject* rest = PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args));
    if (rest == nullptr) return nullptr;
    PyObject* result = call_varargs(self, m->def, rest, kwargs);
    Py_DECREF(rest);
    return result;
}

PyObject* method_call(PyObject* obj, PyObject* args, PyObject* kwargs) noexcept {
    auto* m = reinterpret_cast<PyShCMethodObject*>(obj);
    return m->call(m, args, kwargs);
}

void method_dealloc(PyObject* obj) noexcept {
    auto* m = reinterpret_cast<PyShCMethodObject*>(obj);
    PyObject_GC_UnTrack(obj);
    if (m->weakreflist != nullptr) PyObject_ClearWeakRefs(obj);
    Py_XDECREF(m->self);
    Py_XDECREF(m->owner);
    PyObject_GC_Del(obj);
}

int method_traverse(PyObject* obj, visitproc visit, void* arg) noexcept {
    auto* m = reinterpret_cast<PyShCMethodObject*>(obj);
    Py_VISIT(m->owner);
    Py_VISIT(m->self);
    return 0;
}

PyObject* method_repr(PyObject* obj) noexcept {
    auto* m = reinterpret_cast<PyShCMethodObject*>(obj);
    if (m->self != nullptr)
        return PyUnicode_FromFormat("<extension method %s of %s object at %p>", m->def->ml_name,
                                    Py_TYPE(m->self)->tp_name, m->self);
    return PyUnicode_FromFormat("<extension method %s of %s objects>", m->def->ml_name, m->owner->tp_name);
}

Py_hash_t method_hash(PyObject* obj) noexcept {
    auto* m = reinterpret_cast<PyShCMethodObject*>(obj);
    Py_hash_t h1 = m->self != nullptr ? pointer_hash(m->self) : 0;
    Py_hash_t h2 = pointer_hash(reinterpret_cast<const void*>(m->def->ml_meth));
    Py_hash_t h = h1 ^ h2;
    return h == -1 ? -2 : h;
}

PyObject* method_richcompare(PyObject* left, PyObject* right, int op) noexcept {
    if ((op != Py_EQ && op != Py_NE) || !Py_IS_TYPE(left, &wrpPye_tyds_FFFFFFFF_MethodObject) ||
        !Py_IS_TYPE(right, &wrpPye_tyds_FFFFFFFF_MethodObject))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = reinterpret_cast<PyShCMethodObject*>(left);
    auto* b = reinterpret_cast<PyShCMethodObject*>(right);
    bool equal = a->self == b->self && a->def->ml_meth == b->def->ml_meth;
    return PyBool_FromLong(equal == (op == Py_EQ));
}

PyObject* method_doc(PyObject* obj, void*) noexcept { return doc_or_none(reinterpret_cast<PyShCMethodObject*>(obj)->def->ml_doc); }

PyGetSetDef g_method_getset[] = {
    {"__doc__", method_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- _FieldDescrType ----

void field_dealloc(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShFieldDescrObject*>(obj);
    PyObject_GC_UnTrack(obj);
    Py_XDECREF(d->owner);
    PyObject_GC_Del(obj);
}

int field_traverse(PyObject* obj, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<PyShFieldDescrObject*>(obj)->owner);
    return 0;
}

PyObject* field_get(PyObject* obj_descr, PyObject* obj, PyObject* type) noexcept {
    auto* d = reinterpret_cast<PyShFieldDescrObject*>(obj_descr);
    if (!check_type_argument(d->getset->name, type_argument(obj, type))) return nullptr;
    if (d->getset->get == nullptr)
        return PyErr_Format(PyExc_AttributeError, "attribute '%s' of '%s' objects is not readable", d->getset->name,
                            d->owner->tp_name);
    return d->getset->get(nullptr, d->getset->closure);
}

PyObject* field_repr(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShFieldDescrObject*>(obj);
    return PyUnicode_FromFormat("<attribute '%s' of '%s' objects>", d->getset->name, d->owner->tp_name);
}

PyObject* field_doc(PyObject* obj, void*) noexcept {
    return doc_or_none(reinterpret_cast<PyShFieldDescrObject*>(obj)->getset->doc);
}

PyGetSetDef g_field_getset[] = {
    {"__doc__", field_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- _StaticMethodDescrType ----

void static_dealloc(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShStaticMethodDescrObject*>(obj);
    PyObject_GC_UnTrack(obj);
    Py_XDECREF(d->method);
    Py_XDECREF(d->owner);
    PyObject_GC_Del(obj);
}

int static_traverse(PyObject* obj, visitproc visit, void* arg) noexcept {
    auto* d = reinterpret_cast<PyShStaticMethodDescrObject*>(obj);
    Py_VISIT(d->owner);
    Py_VISIT(d->method);
    return 0;
}

PyObject* static_get(PyObject* obj_descr, PyObject* obj, PyObject* type) noexcept {
    auto* d = reinterpret_cast<PyShStaticMethodDescrObject*>(obj_descr);
    if (!check_type_argument(d->def->ml_name, type_argument(obj, type))) return nullptr;
    return Py_NewRef(reinterpret_cast<PyObject*>(d->method));
}

PyObject* static_repr(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShStaticMethodDescrObject*>(obj);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->def->ml_name, d->owner->tp_name);
}

PyObject* static_doc(PyObject* obj, void*) noexcept {
    return doc_or_none(reinterpret_cast<PyShStaticMethodDescrObject*>(obj)->def->ml_doc);
}

PyGetSetDef g_static_getset[] = {
    {"__doc__", static_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- _InstanceMethodDescrType ----

void instance_dealloc(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShInstanceMethodDescrObject*>(obj);
    PyObject_GC_UnTrack(obj);
    Py_XDECREF(d->owner);
    PyObject_GC_Del(obj);
}

int instance_traverse(PyObject* obj, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<PyShInstanceMethodDescrObject*>(obj)->owner);
    return 0;
}

PyObject* instance_get(PyObject* obj_descr, PyObject* obj, PyObject* type) noexcept {
    auto* d = reinterpret_cast<PyShInstanceMethodDescrObject*>(obj_descr);
    if (obj == nullptr) {
        if (!check_type_argument(d->def->ml_name, type_argument(obj, type))) return nullptr;
        return PyShCMethod_New(d->owner, d->def, nullptr);
    }
    if (!check_instance(d->def->ml_name, d->owner, obj)) return nullptr;
    return PyShCMethod_New(d->owner, d->def, obj);
}

PyObject* instance_repr(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShInstanceMethodDescrObject*>(obj);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->def->ml_name, d->owner->tp_name);
}

PyObject* instance_doc(PyObject* obj, void*) noexcept {
    return doc_or_none(reinterpret_cast<PyShInstanceMethodDescrObject*>(obj)->def->ml_doc);
}

PyGetSetDef g_instance_getset[] = {
    {"__doc__", instance_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- _MixMethodDescrType ----

void mix_dealloc(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShMixMethodDescrObject*>(obj);
    PyObject_GC_UnTrack(obj);
    Py_XDECREF(d->static_method);
    Py_XDECREF(d->owner);
    PyObject_GC_Del(obj);
}

int mix_traverse(PyObject* obj, visitproc visit, void* arg) noexcept {
    auto* d = reinterpret_cast<PyShMixMethodDescrObject*>(obj);
    Py_VISIT(d->owner);
    Py_VISIT(d->static_method);
    return 0;
}

PyObject* mix_get(PyObject* obj_descr, PyObject* obj, PyObject* type) noexcept {
    auto* d = reinterpret_cast<PyShMixMethodDescrObject*>(obj_descr);
    if (obj == nullptr) {
        if (!check_type_argument(d->instance_def->ml_name, type_argument(obj, type))) return nullptr;
        return Py_NewRef(reinterpret_cast<PyObject*>(d->static_method));
    }
    if (!check_instance(d->instance_def->ml_name, d->owner, obj)) return nullptr;
    return PyShCMethod_New(d->owner, d->instance_def, obj);
}

PyObject* mix_repr(PyObject* obj) noexcept {
    auto* d = reinterpret_cast<PyShMixMethodDescrObject*>(obj);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->instance_def->ml_name, d->owner->tp_name);
}

PyObject* mix_doc(PyObject* obj, void*) noexcept {
    return doc_or_none(reinterpret_cast<PyShMixMethodDescrObject*>(obj)->instance_def->ml_doc);
}

PyGetSetDef g_mix_getset[] = {
    {"__doc__", mix_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// An untracked object of `type` (readied on first use) with every field after the header zeroed.
template <typename T>
T* allocate(PyTypeObject* type) {
    if (ensure_ready(type) < 0) return nullptr;
    T* obj = PyObject_GC_New(T, type);
    if (obj == nullptr) return nullptr;
    std::memset(reinterpret_cast<char*>(obj) + sizeof(PyObject), 0, sizeof(T) - sizeof(PyObject));
    return obj;
}

template <typename T>
PyObject* track(T* obj) {
    PyObject_GC_Track(obj);
    return reinterpret_cast<PyObject*>(obj);
}

}  // namespace

PyTypeObject wrpPye_tyds_FFFFFFFF_FieldDescr = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._FieldDescrType",
    .tp_basicsize = sizeof(PyShFieldDescrObject),
    .tp_dealloc = field_dealloc,
    .tp_repr = field_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = field_traverse,
    .tp_getset = g_field_getset,
    .tp_descr_get = field_get,
};

PyTypeObject wrpPye_tyds_FFFFFFFF_StaticMethodDescr = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._StaticMethodDescrType",
    .tp_basicsize = sizeof(PyShStaticMethodDescrObject),
    .tp_dealloc = static_dealloc,
    .tp_repr = static_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = static_traverse,
    .tp_getset = g_static_getset,
    .tp_descr_get = static_get,
};

PyTypeObject wrpPye_tyds_FFFFFFFF_InstanceMethodDescr = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._InstanceMethodDescrType",
    .tp_basicsize = sizeof(PyShInstanceMethodDescrObject),
    .tp_dealloc = instance_dealloc,
    .tp_repr = instance_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = instance_traverse,
    .tp_getset = g_instance_getset,
    .tp_descr_get = instance_get,
};

PyTypeObject wrpPye_tyds_FFFFFFFF_MixMethodDescr = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._MixMethodDescrType",
    .tp_basicsize = sizeof(PyShMixMethodDescrObject),
    .tp_dealloc = mix_dealloc,
    .tp_repr = mix_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = mix_traverse,
    .tp_getset = g_mix_getset,
    .tp_descr_get = mix_get,
};

PyTypeObject wrpPye_tyds_FFFFFFFF_MethodObject = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._MethodObjectType",
    .tp_basicsize = sizeof(PyShCMethodObject),
    .tp_dealloc = method_dealloc,
    .tp_repr = method_repr,
    .tp_hash = method_hash,
    .tp_call = method_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = method_traverse,
    .tp_richcompare = method_richcompare,
    .tp_weaklistoffset = offsetof(PyShCMethodObject, weakreflist),
    .tp_getset = g_method_getset,
};

int fn_ready_descriptor_types() {
    if (ensure_ready(&wrpPye_tyds_FFFFFFFF_StaticMethodDescr) < 0) return -1;
    if (ensure_ready(&wrpPye_tyds_FFFFFFFF_InstanceMethodDescr) < 0) return -1;
    if (ensure_ready(&wrpPye_tyds_FFFFFFFF_MethodObject) < 0) return -1;
    return 0;
}

PyObject* PyShCMethod_New(PyTypeObject* owner, PyMethodDef* def, PyObject* self) {
    auto* m = allocate<PyShCMethodObject>(&wrpPye_tyds_FFFFFFFF_MethodObject);
    if (m == nullptr) return nullptr;
    int flags = def->ml_flags;
    bool linked = self != nullptr || (flags & METH_STATIC);
    if (flags & METH_STATIC) self = nullptr;
    m->def = def;
    m->self = Py_XNewRef(self);
    m->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    if (flags & METH_NOARGS)
        m->call = linked ? linked_noargs : unbound_noargs;
    else if (flags & METH_O)
        m->call = linked ? linked_onearg : unbound_onearg;
    else
        m->call = linked ? linked_varargs : unbound_varargs;
    return track(m);
}

PyObject* PyShDescr_NewStaticField(PyTypeObject* owner, PyGetSetDef* getset) {
    auto* d = allocate<PyShFieldDescrObject>(&wrpPye_tyds_FFFFFFFF_FieldDescr);
    if (d == nullptr) return nullptr;
    d->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    d->getset = getset;
    return track(d);
}

PyObject* PyShDescr_NewStaticMethod(PyTypeObject* owner, PyMethodDef* def) {
    PyObject* method = PyShCMethod_New(owner, def, nullptr);
    if (method == nullptr) return nullptr;
    auto* d = allocate<PyShStaticMethodDescrObject>(&wrpPye_tyds_FFFFFFFF_StaticMethodDescr);
    if (d == nullptr) {
        Py_DECREF(method);
        return nullptr;
    }
    d->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    d->def = def;
    d->method = reinterpret_cast<PyShCMethodObject*>(method);
    return track(d);
}

PyObject* PyShDescr_NewInstanceMethod(PyTypeObject* owner, PyMethodDef* def) {
    auto* d = allocate<PyShInstanceMethodDescrObject>(&wrpPye_tyds_FFFFFFFF_InstanceMethodDescr);
    if (d == nullptr) return nullptr;
    d->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    d->def = def;
    return track(d);
}

PyObject* PyShDescr_NewMixedMethod(PyTypeObject* owner, PyMethodDef* static_def, PyMethodDef* instance_def) {
    PyObject* method = PyShCMethod_New(owner, static_def, nullptr);
    if (method == nullptr) return nullptr;
    auto* d = allocate<PyShMixMethodDescrObject>(&wrpPye_tyds_FFFFFFFF_MixMethodDescr);
    if (d == nullptr) {
        Py_DECREF(method);
        return nullptr;
    }
    d->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    d->static_method = reinterpret_cast<PyShCMethodObject*>(method);
    d->instance_def = instance_def;
    return track(d);
}
