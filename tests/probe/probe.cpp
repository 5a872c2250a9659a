// Test-only module brimle_standin_probe: reads the stand-in's journal and controls, makes managed
// objects, and drives the callbacks the module handed over as managed code would.
#include <Python.h>

#include <standin/runtime.h>

#include <string>
#include <vector>

using namespace standin;

namespace {

PyObject* journal(PyObject*, PyObject*) {
    const auto& entries = control::journal();
    PyObject* list = PyList_New(0);
    for (const auto& e : entries) {
        PyObject* item = Py_BuildValue("(sss)", e.type.c_str(), e.member.c_str(), e.args.c_str());
        if (item == nullptr || PyList_Append(list, item) < 0) {
            Py_XDECREF(item);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(item);
    }
    return list;
}

PyObject* clear_journal(PyObject*, PyObject*) {
    control::clear_journal();
    Py_RETURN_NONE;
}

PyObject* bindings(PyObject*, PyObject*) {
    PyObject* list = PyList_New(0);
    for (const auto& b : control::bindings()) {
        PyObject* item = Py_BuildValue("(sssi)", b.assembly.c_str(), b.type.c_str(), b.member.c_str(), b.rc);
        PyList_Append(list, item);
        Py_XDECREF(item);
    }
    return list;
}

PyObject* domain_properties(PyObject*, PyObject*) {
    PyObject* list = PyList_New(0);
    for (const auto& p : control::domain_properties()) {
        PyObject* item = Py_BuildValue("(ss)", p.first.c_str(), p.second.c_str());
        PyList_Append(list, item);
        Py_XDECREF(item);
    }
    return list;
}

PyObject* domain_exe_path(PyObject*, PyObject*) { return PyUnicode_FromString(control::domain_exe_path().c_str()); }

PyObject* hide(PyObject*, PyObject* args) {
    const char *type, *member;
    int code;
    if (!PyArg_ParseTuple(args, "ssi", &type, &member, &code)) return nullptr;
    control::hide(type, member, code);
    Py_RETURN_NONE;
}

PyObject* inject_status(PyObject*, PyObject* args) {
    const char *type, *member;
    int status;
    if (!PyArg_ParseTuple(args, "ssi", &type, &member, &status)) return nullptr;
    control::inject_status(type, member, status);
    Py_RETURN_NONE;
}

PyObject* inject_exception(PyObject*, PyObject* args) {
    const char *type, *member, *exc, *message;
    int status = 0;
    if (!PyArg_ParseTuple(args, "ssss|i", &type, &member, &exc, &message, &status)) return nullptr;
    control::inject_exception(type, member, exc, message, status);
    Py_RETURN_NONE;
}

PyObject* set_quiet(PyObject*, PyObject* flag) {
    control::set_quiet(PyObject_IsTrue(flag) == 1);
    Py_RETURN_NONE;
}

PyObject* set_journal(PyObject*, PyObject* flag) {
    int on = PyObject_IsTrue(flag);
    if (on < 0) return nullptr;
    control::set_journal(on == 1);
    Py_RETURN_NONE;
}

PyObject* journal_on(PyObject*, PyObject*) { return PyBool_FromLong(control::journal_on()); }

PyObject* journal_limit(PyObject*, PyObject*) { return PyLong_FromSize_t(control::kJournalLimit); }

PyObject* clear_injections(PyObject*, PyObject*) {
    control::clear_injections();
    Py_RETURN_NONE;
}

PyObject* live_handles(PyObject*, PyObject*) { return PyLong_FromSize_t(live_handle_count()); }

PyObject* unguarded_members(PyObject*, PyObject*) {
    size_t checked = 0;
    std::vector<std::string> names = control::unguarded_members(checked);
    PyObject* list = PyList_New(0);
    for (size_t k = 0; list != nullptr && k < names.size(); ++k) {
        PyObject* name = PyUnicode_FromString(names[k].c_str());
        if (name == nullptr || PyList_Append(list, name) < 0) Py_CLEAR(list);
        Py_XDECREF(name);
    }
    return list != nullptr ? Py_BuildValue("(Nn)", list, static_cast<Py_ssize_t>(checked)) : nullptr;
}

PyObject* unimplemented_members(PyObject*, PyObject*) {
    std::vector<control::DefaultMethod> members = control::unimplemented_members();
    PyObject* list = PyList_New(0);
    for (size_t k = 0; list != nullptr && k < members.size(); ++k) {
        const control::DefaultMethod& m = members[k];
        PyObject* row = Py_BuildValue("(sss)", m.type.c_str(), m.member.c_str(), m.name.c_str());
        if (row == nullptr || PyList_Append(list, row) < 0) Py_CLEAR(list);
        Py_XDECREF(row);
    }
    return list;
}

PyObject* make_object(PyObject*, PyObject* args) {
    const char* type;
    if (!PyArg_ParseTuple(args, "s", &type)) return nullptr;
    Object* obj = control::make_object(type);
    if (obj == nullptr) return PyErr_Format(PyExc_LookupError, "unknown managed type '%s'", type);
    return PyLong_FromUnsignedLongLong(handle_id(new_handle(obj)));
}

PyObject* type_key(PyObject*, PyObject* args) {
    const char* type;
    if (!PyArg_ParseTuple(args, "s", &type)) return nullptr;
    if (find_type(type) == nullptr) return PyErr_Format(PyExc_LookupError, "unknown managed type '%s'", type);
    return PyLong_FromLongLong(type_key_of(type));
}

PyObject* free_handle(PyObject*, PyObject* args) {
    unsigned long long id;
    if (!PyArg_ParseTuple(args, "K", &id)) return nullptr;
    void* h = handle_by_id(id);
    if (h == nullptr) return PyErr_Format(PyExc_LookupError, "no live handle #%llu", id);
    standin::free_handle(h);
    Py_RETURN_NONE;
}

PyObject* handle_address(PyObject*, PyObject* args) {
    unsigned long long id;
    if (!PyArg_ParseTuple(args, "K", &id)) return nullptr;
    void* h = handle_by_id(id);
    if (h == nullptr) return PyErr_Format(PyExc_LookupError, "no live handle #%llu", id);
    return PyLong_FromVoidPtr(h);
}

PyObject* handed_over(PyObject*, PyObject*) {
    const Callbacks& c = callbacks();
    return Py_BuildValue("{sOsOsOsOsOsOsOsOsOsO}", "exception", PyBool_FromLong(c.on_exception != nullptr),
                         "catch_and_clear", PyBool_FromLong(c.catch_and_clear != nullptr), "u16_builder",
                         PyBool_FromLong(c.u16_builder != nullptr), "str_builder",
                         PyBool_FromLong(c.str_builder != nullptr), "unraisable_str_builder",
                         PyBool_FromLong(c.unraisable_str_builder != nullptr), "bytes_builder",
                         PyBool_FromLong(c.bytes_builder != nullptr), "obj_api",
                         PyBool_FromLong(c.obj_api[0] && c.obj_api[1] && c.obj_api[2]), "static_tables",
                         PyBool_FromLong(standin_static_tables != nullptr), "generic_tables",
                         PyBool_FromLong(standin_generic_tables != nullptr), "services_started",
                         PyBool_FromLong(c.services_started));
}

bool require(void* cb, const char* what) {
    if (cb != nullptr) return true;
    PyErr_Format(PyExc_RuntimeError, "the %s callback was not handed over", what);
    return false;
}

// Reads a list of code units.
bool units_of(PyObject* seq, std::u16string& out) {
    PyObject* fast = PySequence_Fast(seq, "expected a sequence of code units");
    if (fast == nullptr) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast); ++i) {
        long u = PyLong_AsLong(PySequence_Fast_GET_ITEM(fast, i));
        if (u == -1 && PyErr_Occurred()) {
            Py_DECREF(fast);
            return false;
        }
        out.push_back(static_cast<char16_t>(u));
    }
    Py_DECREF(fast);
    return true;
}

// raise_managed(type_name, message): what a managed entry point does when an exception escapes.
PyObject* raise_managed(PyObject*, PyObject* args) {
    PyObject *type_name, *message;
    if (!PyArg_ParseTuple(args, "OO", &type_name, &message)) return nullptr;
    if (!require(reinterpret_cast<void*>(callbacks().on_exception), "exception") ||
        !require(reinterpret_cast<void*>(callbacks().str_builder), "str builder"))
        return nullptr;
    auto build = [](PyObject* obj) -> void* {
        if (obj == Py_None) return nullptr;
        return make_py_str(PyUnicode_AsUTF8(obj));
    };
    void* t = build(type_name);
    void* m = build(message);
    callbacks().on_exception(t, m);
    return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
}

// catch_and_clear(callable): calls it and, when it raised, asks the module for the error's text.
// Returns (rc, text, view_text, error_still_pending).
PyObject* catch_and_clear(PyObject*, PyObject* callable) {
    if (!require(reinterpret_cast<void*>(callbacks().catch_and_clear), "catch-and-clear")) return nullptr;
    if (callable != Py_None) {
        PyObject* r = PyObject_CallNoArgs(callable);
        Py_XDECREF(r);
    }
    PyObject* text = nullptr;
    PyStringArg view{-1, 0, nullptr};
    int rc = callbacks().catch_and_clear(reinterpret_cast<void**>(&text), &view);
    bool pending = PyErr_Occurred() != nullptr;
    PyErr_Clear();
    PyObject* view_text = rc == 0 ? PyUnicode_FromKindAndData(view.kind, view.data, view.length) : Py_NewRef(Py_None);
    PyObject* result = Py_BuildValue("(iOOO)", rc, text ? text : Py_None, view_text, pending ? Py_True : Py_False);
    Py_XDECREF(view_text);
    if (text != nullptr) reinterpret_cast<clr_obj_api_ref>(callbacks().obj_api[2])(text);
    return result;
}

// str_builder(units[, length]): the length defaults to the number of units.
PyObject* str_builder(PyObject*, PyObject* args) {
    PyObject* seq;
    int length = -1;
    std::u16string units;
    if (!PyArg_ParseTuple(args, "O|i", &seq, &length) || !units_of(seq, units) ||
        !require(reinterpret_cast<void*>(callbacks().str_builder), "str builder"))
        return nullptr;
    if (PyTuple_GET_SIZE(args) < 2) length = static_cast<int>(units.size());
    return static_cast<PyObject*>(callbacks().str_builder(units.data(), length));
}

// Returns (result or None, error_pending).
PyObject* unraisable_str_builder(PyObject*, PyObject* seq) {
    std::u16string units;
    if (!units_of(seq, units) ||
        !require(reinterpret_cast<void*>(callbacks().unraisable_str_builder), "unraisable str builder"))
        return nullptr;
    auto* r = static_cast<PyObject*>(
        callbacks().unraisable_str_builder(units.data(), static_cast<int32_t>(units.size())));
    bool pending = PyErr_Occurred() != nullptr;
    PyErr_Clear();
    PyObject* result = Py_BuildValue("(OO)", r ? r : Py_None, pending ? Py_True : Py_False);
    Py_XDECREF(r);
    return result;
}

// bytes_builder(data[, length]): the length defaults to the size of data.
PyObject* bytes_builder(PyObject*, PyObject* args) {
    const char* buf;
    Py_ssize_t len;
    int length = -1;
    if (!PyArg_ParseTuple(args, "y#|i", &buf, &len, &length) ||
        !require(reinterpret_cast<void*>(callbacks().bytes_builder), "bytes builder"))
        return nullptr;
    if (PyTuple_GET_SIZE(args) < 2) length = static_cast<int>(len);
    return static_cast<PyObject*>(callbacks().bytes_builder(buf, length));
}

PyObject* u16_buffer(PyObject*, PyObject* seq) {
    std::u16string units;
    if (!units_of(seq, units) || !require(reinterpret_cast<void*>(callbacks().u16_builder), "UTF-16 builder"))
        return nullptr;
    auto* s = static_cast<std::u16string*>(callbacks().u16_builder(units.data(), static_cast<int32_t>(units.size())));
    PyObject* list = PyList_New(0);
    for (char16_t u : *s) {
        PyObject* v = PyLong_FromLong(u);
        PyList_Append(list, v);
        Py_DECREF(v);
    }
    delete s;
    return list;
}

// obj_api(obj): (slot 0 gives None, refcount change after slot 1, after slot 2).
PyObject* obj_api(PyObject*, PyObject* obj) {
    const Callbacks& c = callbacks();
    if (!require(c.obj_api[0], "object API")) return nullptr;
    auto get_none = reinterpret_cast<clr_obj_api_get_none>(c.obj_api[0]);
    auto inc = reinterpret_cast<clr_obj_api_ref>(c.obj_api[1]);
    auto dec = reinterpret_cast<clr_obj_api_ref>(c.obj_api[2]);
    auto* none = static_cast<PyObject*>(get_none());
    bool is_none = none == Py_None;
    Py_XDECREF(none);
    Py_ssize_t before = Py_REFCNT(obj);
    inc(obj);
    Py_ssize_t after_inc = Py_REFCNT(obj);
    dec(obj);
    Py_ssize_t after_dec = Py_REFCNT(obj);
    inc(nullptr);  // null is ignored
    dec(nullptr);
    return Py_BuildValue("(Onn)", is_none ? Py_True : Py_False, after_inc - before, after_dec - before);
}

PyMethodDef kMethods[] = {
    {"journal", journal, METH_NOARGS, "calls the managed side received: (type, member, args)"},
    {"clear_journal", clear_journal, METH_NOARGS, nullptr},
    {"bindings", bindings, METH_NOARGS, "create_delegate requests: (assembly, type, member, rc)"},
    {"domain_properties", domain_properties, METH_NOARGS, nullptr},
    {"domain_exe_path", domain_exe_path, METH_NOARGS, nullptr},
    {"hide", hide, METH_VARARGS, "hide(type, member, code)"},
    {"inject_status", inject_status, METH_VARARGS, "inject_status(type, member, status)"},
    {"inject_exception", inject_exception, METH_VARARGS, "inject_exception(type, member, exc, message[, status])"},
    {"clear_injections", clear_injections, METH_NOARGS, nullptr},
    {"set_journal", set_journal, METH_O, "set_journal(flag): the journal on (keeping the latest calls) or off"},
    {"journal_on", journal_on, METH_NOARGS, "whether the journal records calls"},
    {"journal_limit", journal_limit, METH_NOARGS, "how many of the latest calls the journal keeps"},
    {"set_quiet", set_quiet, METH_O, "set_quiet(flag): generated members skip the journal and injections"},
    {"live_handles", live_handles, METH_NOARGS, nullptr},
    {"unguarded_members", unguarded_members, METH_NOARGS,
     "([Type::Member registered without guarded()], entry points checked)"},
    {"unimplemented_members", unimplemented_members, METH_NOARGS,
     "[(managed wrapper type, native member, 'Class.Member')] of the methods on their default body, by type"},
    {"make_object", make_object, METH_VARARGS, "make_object(type_name) -> handle id"},
    {"type_key", type_key, METH_VARARGS, "type_key(type_name) -> the runtime type key"},
    {"free_handle", free_handle, METH_VARARGS, nullptr},
    {"handle_address", handle_address, METH_VARARGS, "the raw handle of a live handle id"},
    {"handed_over", handed_over, METH_NOARGS, "which callbacks the module handed over"},
    {"raise_managed", raise_managed, METH_VARARGS, nullptr},
    {"catch_and_clear", catch_and_clear, METH_O, nullptr},
    {"str_builder", str_builder, METH_VARARGS, nullptr},
    {"unraisable_str_builder", unraisable_str_builder, METH_O, nullptr},
    {"bytes_builder", bytes_builder, METH_VARARGS, nullptr},
    {"u16_buffer", u16_buffer, METH_O, nullptr},
    {"obj_api", obj_api, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "brimle_standin_probe", nullptr, -1, kMethods,
                       nullptr,               nullptr,                nullptr, nullptr};

}  // namespace

extern PyMethodDef kTableMethods[];

PyMODINIT_FUNC PyInit_brimle_standin_probe() {
    PyObject* module = PyModule_Create(&kModule);
    if (module != nullptr && PyModule_AddFunctions(module, kTableMethods) < 0) Py_CLEAR(module);
    return module;
}
