// Argument checks shared by the hand-written list methods, and two trivial converters.
#include "arg_helpers.h"

#include "clr_object.h"

bool fn_check_args_count_out_of_range(Py_ssize_t given, const char* name, Py_ssize_t min, Py_ssize_t max) {
    if (given >= min && given <= max) return false;
    const char* bound_word = min == max ? "exactly" : (given < min ? "at least" : "at most");
    Py_ssize_t bound = given < min ? min : max;
    PyErr_Format(PyExc_TypeError, "%.150s%s takes %s %d argument%s (%zd given)", name != nullptr ? name : "function",
                 name != nullptr ? "()" : "", bound_word, static_cast<int>(bound), bound == 1 ? "" : "s", given);
    return true;
}

bool fn_conv_py_obj_to_ssize_t(PyObject* obj, Py_ssize_t* out) {
    if (!PyIndex_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "argument should be integer or None, not '%.200s'", Py_TYPE(obj)->tp_name);
        return false;
    }
    Py_ssize_t value = PyNumber_AsSsize_t(obj, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

bool fn_conv_py_optional_to_ssize_t(PyObject* args, Py_ssize_t* out) {
    PyObject* item = PyTuple_GET_ITEM(args, 0);
    if (item == Py_None) return true;
    return fn_conv_py_obj_to_ssize_t(item, out);
}

int fn_py_unknown_to_clr_unknown(PyObject* obj, void** out) {
    *out = reinterpret_cast<PyClrObject*>(obj)->handle;
    return 1;
}

PyObject* fn_py_return_none() { Py_RETURN_NONE; }
