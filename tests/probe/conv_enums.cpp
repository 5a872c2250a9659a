// Probe of the enumeration builder: build_enum(name, [(member, value), ...], functional) makes an IntEnum
// class the way the package's builders do (castable mark and eight casting services included, services
// that only echo), either with the members made in C where the interpreter allows it or always through
// the functional form of the enum machinery, so that tests can compare the two.
#include "conv_probe.h"
#include "runtime/contract.h"
#include "runtime/descriptors.h"

#include <string>
#include <vector>

namespace {

PyObject* echo(PyObject* self, PyObject* arg) { return Py_BuildValue("(OO)", self ? self : Py_None, arg ? arg : Py_None); }

PyEnumServices g_services = {
    {"_type_of", echo, METH_NOARGS | METH_STATIC, nullptr},    {"_cast_to", echo, METH_O | METH_STATIC, nullptr},
    {"_cast_from", echo, METH_O, nullptr},                     {"_reinterpret_obj", echo, METH_O | METH_STATIC, nullptr},
    {"_as_uni_enum", echo, METH_NOARGS, nullptr},              {"_cast_as", echo, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", echo, METH_O | METH_STATIC, nullptr},   {"get_type", echo, METH_NOARGS, nullptr},
};

PyObject* build_enum(PyObject*, PyObject* args) {
    const char* name;
    PyObject* pairs;
    int functional = 0, is_unsigned = 0;
    if (!PyArg_ParseTuple(args, "sO!p|p", &name, &PyList_Type, &pairs, &functional, &is_unsigned)) return nullptr;
    if (fn_ready_descriptor_types() < 0) return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(pairs);
    std::vector<std::string> names(static_cast<size_t>(n));
    std::vector<PyEnumMember> members(static_cast<size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        const char* member;
        PyObject* value;
        if (!PyArg_ParseTuple(PyList_GET_ITEM(pairs, k), "sO!", &member, &PyLong_Type, &value)) return nullptr;
        names[k] = member;
        long long v = is_unsigned ? static_cast<long long>(PyLong_AsUnsignedLongLong(value)) : PyLong_AsLongLong(value);
        if (PyErr_Occurred()) return nullptr;
        members[k] = PyEnumMember{names[k].c_str(), v};
    }
    return fn_build_enum(name, name, members.data(), members.size(), is_unsigned != 0, g_services, 0,
                         functional ? PyEnumClassForm::functional : PyEnumClassForm::replayed);
}

ProbeMethods g_methods{PROBE_FN("build_enum", build_enum, METH_VARARGS)};

}  // namespace
