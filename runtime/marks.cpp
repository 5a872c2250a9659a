// Marks in the dictionaries of wrapper types: handle kind, castability and interface sets.
#include "marks.h"

#include "../host/identifiers.h"

namespace {

// Writing a static type's dictionary behind the interpreter's back needs the method cache reset.
bool set_mark(PyTypeObject* type, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(type->tp_dict, key, value) < 0) return false;
    PyType_Modified(type);
    return true;
}

PyObject* mark_of(PyTypeObject* type, PyObject* key) {
    PyObject* dict = type->tp_dict;
    if (dict == nullptr) return nullptr;
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (value == nullptr && PyErr_Occurred()) PyErr_Clear();
    return value;
}

bool set_contains(PyObject* set, PyTypeObject* ifc) {
    if (set == nullptr || !PyAnySet_Check(set)) return false;
    int found = PySet_Contains(set, reinterpret_cast<PyObject*>(ifc));
    if (found < 0) {
        PyErr_Clear();
        return false;
    }
    return found == 1;
}

}  // namespace

bool fn_set_obj_type_host_markattr(PyTypeObject* type) {
    return set_mark(type, PyWrpIdMarkattr_BrimleClrHost, Py_None);
}

bool fn_set_stc_type_host_markattr(PyTypeObject* type) {
    return set_mark(type, PyWrpIdMarkattr_BrimleClrHost, Py_Ellipsis);
}

bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value) {
    return set_mark(type, PyWrpIdMarkattr_BrimleClrCastableObj, value);
}

bool fn_set_any_ifcs_markattr(PyTypeObject* type, PyObject* key, int n, va_list args) {
    PyObject* set = PySet_New(nullptr);
    if (set == nullptr) return false;
    for (int i = 0; i < n; ++i) {
        PyObject* ifc = va_arg(args, PyObject*);
        if (PySet_Add(set, ifc) < 0) {
            Py_DECREF(set);
            return false;
        }
    }
    bool ok = set_mark(type, key, set);
    Py_DECREF(set);
    return ok;
}

bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int n, ...) {
    va_list args;
    va_start(args, n);
    bool ok = fn_set_any_ifcs_markattr(type, PyWrpIdMarkattr_AdditionalInterfaces, n, args);
    va_end(args);
    return ok;
}

bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int n, ...) {
    va_list args;
    va_start(args, n);
    bool ok = fn_set_any_ifcs_markattr(type, PyWrpIdMarkattr_ImplicitInterfaces, n, args);
    va_end(args);
    return ok;
}

bool fn_set_external_ancestor_markattr(PyTypeObject* type, PyTypeObject* ancestor) {
    return set_mark(type, PyWrpIdMarkattr_ExternalAncestor, reinterpret_cast<PyObject*>(ancestor));
}

bool fn_is_instance_has_host_markattr(PyObject* obj, int* kind) {
    PyObject* mark = mark_of(Py_TYPE(obj), PyWrpIdMarkattr_BrimleClrHost);
    if (mark == Py_None) {
        *kind = 0;
        return true;
    }
    if (mark == Py_Ellipsis) {
        *kind = 1;
        return true;
    }
    return false;
}

bool fn_is_refobj_has_host_markattr(PyObject* obj) {
    return mark_of(Py_TYPE(obj), PyWrpIdMarkattr_BrimleClrHost) == Py_None;
}

bool fn_contains_additional_ifc_markattr(PyObject* obj, PyTypeObject* ifc) {
    return set_contains(mark_of(Py_TYPE(obj), PyWrpIdMarkattr_AdditionalInterfaces), ifc);
}

bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* ifc) {
    return set_contains(mark_of(type, PyWrpIdMarkattr_ImplicitInterfaces), ifc);
}

bool fn_contains_any_ifc_markattr(PyTypeObject* type, PyObject* key, PyTypeObject* ifc) {
    return set_contains(mark_of(type, key), ifc);
}

bool fn_has_external_ancestor_markattr(PyObject* obj, PyTypeObject* type) {
    return mark_of(Py_TYPE(obj), PyWrpIdMarkattr_ExternalAncestor) == reinterpret_cast<PyObject*>(type);
}
