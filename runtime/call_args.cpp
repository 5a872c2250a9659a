// The arguments of a generated method's call: binding keywords to an overload's parameters, and the tuple
// and dict the parser reads when a call is refused.
#include "contract.h"

namespace {

// Whether the keyword `key` is the parameter name `name` (an ASCII identifier). The usual key, a compact
// ASCII string, is compared in place; a key may hold a NUL, a name ends at its first.
bool names(PyObject* key, const char* name) noexcept {
    if (!PyUnicode_Check(key)) return false;
    if (!PyUnicode_IS_COMPACT_ASCII(key))
        return PyUnicode_CompareWithASCIIString(key, name) == 0;
    const auto* text = static_cast<const char*>(PyUnicode_DATA(key));
    const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    for (Py_ssize_t i = 0; i < length; ++i)
        if (name[i] == '\0' || name[i] != text[i]) return false;
    return name[length] == '\0';
}

}  // namespace

PyObject* const* PyCallArgs::bind(const char* const* names_of, Py_ssize_t n) noexcept {
    if (given_ > n || n > static_cast<Py_ssize_t>(kMostOverloadParams)) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) bound_[i] = i < given_ ? items_[i] : nullptr;
    // Each keyword must name a parameter after the positional ones. A later value of a repeated name
    // replaces the earlier, as in the dict the parser is given.
    auto place = [&](PyObject* key, PyObject* value) noexcept {
        for (Py_ssize_t i = given_; i < n; ++i) {
            if (names(key, names_of[i])) {
                bound_[i] = value;
                return true;
            }
        }
        return false;
    };
    if (kwnames_ != nullptr) {
        const Py_ssize_t count = PyTuple_GET_SIZE(kwnames_);
        for (Py_ssize_t k = 0; k < count; ++k)
            if (!place(PyTuple_GET_ITEM(kwnames_, k), items_[given_ + k])) return nullptr;
    } else {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict_, &pos, &key, &value))
            if (!place(key, value)) return nullptr;
    }
    for (Py_ssize_t i = given_; i < n; ++i)
        if (bound_[i] == nullptr) return nullptr;
    return bound_;
}

bool PyCallArgs::unpack(PyObject** args, PyObject** kwds) noexcept {
    if (tuple_ == nullptr) {
        PyObject* tuple = PyTuple_New(given_);
        PyObject* dict = tuple != nullptr && keywords_ ? PyDict_New() : nullptr;
        if (tuple == nullptr || (keywords_ && dict == nullptr)) {
            Py_XDECREF(tuple);
            return false;
        }
        for (Py_ssize_t i = 0; i < given_; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(items_[i]));
        const Py_ssize_t count = keywords_ ? PyTuple_GET_SIZE(kwnames_) : 0;
        for (Py_ssize_t k = 0; k < count; ++k) {
            if (PyDict_SetItem(dict, PyTuple_GET_ITEM(kwnames_, k), items_[given_ + k]) < 0) {
                Py_DECREF(tuple);
                Py_DECREF(dict);
                return false;
            }
        }
        tuple_ = tuple;
        dict_ = dict;
        made_ = true;
    }
    *args = tuple_;
    *kwds = dict_;
    return true;
}
