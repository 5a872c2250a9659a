// Shared pieces of the sibling stand-ins: version objects, capsules and handle-holding object types.
// Test switches, read at import (NAME is the upper-case short module name):
//   BRIMLE_STANDIN_<NAME>_VERSION / _THRESHOLD = "a.b.c.d", "absent" or "foreign"
//   BRIMLE_STANDIN_<NAME>_OMIT_CAPSULES = comma-separated full capsule names
//   BRIMLE_STANDIN_<NAME>_NULL_SLOTS = comma-separated "<full capsule name>:<slot>" published as null
#pragma once

#include <Python.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../host/version_record.h"

namespace sibling {

inline std::string env_name(const char* short_name, const char* what) {
    std::string name = "BRIMLE_STANDIN_";
    for (const char* p = short_name; *p; ++p) name += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
    return name + "_" + what;
}

inline void version_dealloc(PyObject* self) {
    Py_XDECREF(reinterpret_cast<PyShVersionObject*>(self)->text);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

inline PyObject* version_str(PyObject* self) { return Py_NewRef(reinterpret_cast<PyShVersionObject*>(self)->text); }

// The module's own version type "<module>._ModuleVersionType".
inline PyTypeObject* make_version_type(const char* module_name) {
    static std::string names[8];
    static int used = 0;
    std::string& name = names[used++ % 8];
    name = std::string(module_name) + "._ModuleVersionType";
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(version_dealloc)},
        {Py_tp_str, reinterpret_cast<void*>(version_str)},
        {Py_tp_repr, reinterpret_cast<void*>(version_str)},
        {0, nullptr},
    };
    PyType_Spec spec = {name.c_str(), static_cast<int>(sizeof(PyShVersionObject)), 0, Py_TPFLAGS_DEFAULT, slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

inline PyObject* make_version(PyTypeObject* type, const char* text) {
    int parts[4] = {0, 0, 0, 0};
    if (std::sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
        PyErr_Format(PyExc_ValueError, "bad version text '%s'", text);
        return nullptr;
    }
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj == nullptr) return nullptr;
    auto* v = reinterpret_cast<PyShVersionObject*>(obj);
    v->major = parts[0];
    v->minor = parts[1];
    v->patch = parts[2];
    v->sub = parts[3];
    v->text = PyUnicode_FromString(text);
    if (v->text == nullptr) {
        Py_DECREF(obj);
        return nullptr;
    }
    return obj;
}

// Adds VERSION and _BACKWARD_COMPATIBILITY_THRESHOLD, honouring the test switches.
inline int add_versions(PyObject* module, const char* short_name, const char* version, const char* threshold) {
    PyTypeObject* type = make_version_type(PyModule_GetName(module));
    if (type == nullptr) return -1;
    const struct {
        const char* attr;
        const char* env;
        const char* fallback;
    } rows[] = {{"VERSION", "VERSION", version}, {"_BACKWARD_COMPATIBILITY_THRESHOLD", "THRESHOLD", threshold}};
    for (const auto& row : rows) {
        const char* text = ::getenv(env_name(short_name, row.env).c_str());
        if (text == nullptr || *text == '\0') text = row.fallback;
        if (std::strcmp(text, "absent") == 0) continue;
        PyObject* value = std::strcmp(text, "foreign") == 0 ? Py_BuildValue("(iiii)", 99, 0, 0, 0)
                                                            : make_version(type, text);
        if (value == nullptr || PyModule_AddObject(module, row.attr, value) < 0) {
            Py_XDECREF(value);
            Py_DECREF(type);
            return -1;
        }
    }
    return PyModule_AddObject(module, "_ModuleVersionType", reinterpret_cast<PyObject*>(type));
}

// Publishes `table` as the capsule `full_name` on `owner` under its last name part, unless omitted.
template <size_t N>
int add_capsule(PyObject* owner, const char* short_name, const char* full_name, void* (&table)[N]) {
    const char* omit = ::getenv(env_name(short_name, "OMIT_CAPSULES").c_str());
    if (omit != nullptr) {
        std::string list = std::string(",") + omit + ",";
        if (list.find(std::string(",") + full_name + ",") != std::string::npos) return 0;
    }
    void** published = table;
    if (const char* nulls = ::getenv(env_name(short_name, "NULL_SLOTS").c_str())) {
        std::string list = std::string(",") + nulls + ",";
        std::string prefix = std::string(",") + full_name + ":";
        size_t at = list.find(prefix);
        if (at != std::string::npos) {
            size_t slot = static_cast<size_t>(std::atoi(list.c_str() + at + prefix.size()));
            void** copy = new void*[N];  // lives as long as the capsule: the process
            for (size_t i = 0; i < N; ++i) copy[i] = i == slot ? nullptr : table[i];
            published = copy;
        }
    }
    PyObject* capsule = PyCapsule_New(published, full_name, nullptr);
    if (capsule == nullptr) return -1;
    const char* attr = std::strrchr(full_name, '.') + 1;
    if (PyModule_AddObject(owner, attr, capsule) < 0) {
        Py_DECREF(capsule);
        return -1;
    }
    return 0;
}

// ---- objects that own one managed handle ----

struct HandleObject {
    PyObject_HEAD
    void* handle;
    PyObject* values;  // the values the managed object shows, read once (objects made with them only)
};

inline void release_handle(void* handle) {
    using free_fn = int (*)(void*);
    static free_fn free_handle = reinterpret_cast<free_fn>(::dlsym(RTLD_DEFAULT, "standin_free_handle"));
    if (handle != nullptr && free_handle != nullptr) free_handle(handle);
}

inline void handle_dealloc(PyObject* self) {
    Py_CLEAR(reinterpret_cast<HandleObject*>(self)->values);
    release_handle(reinterpret_cast<HandleObject*>(self)->handle);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The values the managed object behind the handle shows (its text, a JSON object), as a dict read at the
// first request and kept: the object is a snapshot the managed side made for this one. A new reference, or
// null with an error set (AttributeError when the object shows none).
inline PyObject* handle_values(PyObject* self) {
    auto* obj = reinterpret_cast<HandleObject*>(self);
    if (obj->values == nullptr) {
        using text_fn = const char* (*)(void*);
        static text_fn text_of = reinterpret_cast<text_fn>(::dlsym(RTLD_DEFAULT, "standin_handle_text"));
        const char* text = obj->handle != nullptr && text_of != nullptr ? text_of(obj->handle) : nullptr;
        if (text == nullptr || text[0] != '{') {
            PyErr_Format(PyExc_AttributeError, "'%s' object shows no values", Py_TYPE(self)->tp_name);
            return nullptr;
        }
        PyObject* json = PyImport_ImportModule("json");
        PyObject* parsed = json != nullptr ? PyObject_CallMethod(json, "loads", "s", text) : nullptr;
        Py_XDECREF(json);
        if (parsed == nullptr) return nullptr;
        if (!PyDict_Check(parsed)) {
            Py_DECREF(parsed);
            PyErr_Format(PyExc_AttributeError, "'%s' object shows no values", Py_TYPE(self)->tp_name);
            return nullptr;
        }
        obj->values = parsed;
    }
    return Py_NewRef(obj->values);
}

// Attributes: the type's own, then the values the managed object shows, by name.
inline PyObject* handle_getattro(PyObject* self, PyObject* name) {
    PyObject* found = PyObject_GenericGetAttr(self, name);
    if (found != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyObject* values = handle_values(self);
    if (values == nullptr) {
        PyErr_Clear();
        PyErr_Restore(type, value, trace);
        return nullptr;
    }
    found = PyDict_GetItemWithError(values, name);
    Py_DECREF(values);
    if (found == nullptr) {
        if (PyErr_Occurred()) {
            Py_XDECREF(type), Py_XDECREF(value), Py_XDECREF(trace);
            return nullptr;
        }
        PyErr_Restore(type, value, trace);
        return nullptr;
    }
    Py_XDECREF(type), Py_XDECREF(value), Py_XDECREF(trace);
    return Py_NewRef(found);
}

// A type whose objects hold a managed handle; created once per module and kind. With `shows_values` its
// objects' attributes include the values the managed object shows (handle_getattro).
inline PyTypeObject* make_handle_type(const char* full_name, bool shows_values = false) {
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(handle_dealloc)},
                           {shows_values ? Py_tp_getattro : 0, reinterpret_cast<void*>(handle_getattro)},
                           {0, nullptr}};
    PyType_Spec spec = {full_name, static_cast<int>(sizeof(HandleObject)), 0, Py_TPFLAGS_DEFAULT, slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

// New object of `type` owning `handle`; None for a null handle.
inline PyObject* wrap_handle(PyTypeObject* type, void* handle) {
    if (handle == nullptr) Py_RETURN_NONE;
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "sibling type is not initialised");
        return nullptr;
    }
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj != nullptr) reinterpret_cast<HandleObject*>(obj)->handle = handle;
    return obj;
}

// O& converter to the borrowed handle of an object of `type`; None is the null handle unless refused.
inline int unwrap_handle(PyTypeObject* type, const char* managed_name, PyObject* obj, void** out,
                         bool none_is_null = true) {
    if (obj == Py_None && none_is_null) {
        *out = nullptr;
        return 1;
    }
    if (type == nullptr || !PyObject_TypeCheck(obj, type)) {
        PyErr_Format(PyExc_TypeError, "can't build %s from '%s'", managed_name, Py_TYPE(obj)->tp_name);
        return 0;
    }
    *out = reinterpret_cast<HandleObject*>(obj)->handle;
    return 1;
}

}  // namespace sibling
