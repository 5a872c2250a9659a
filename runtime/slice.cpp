// The interpreter's slice rules, for every wrapper with slicing.
#include "slice.h"

namespace {

// One slice bound: None gives `none`; else an index-protocol object clamped to the Py_ssize_t range.
bool bound_of(PyObject* value, Py_ssize_t none, Py_ssize_t* out) {
    if (value == Py_None) {
        *out = none;
        return true;
    }
    if (Py_TYPE(value)->tp_as_number == nullptr || Py_TYPE(value)->tp_as_number->nb_index == nullptr) {
        PyErr_SetString(PyExc_TypeError, "slice indices must be integers or None or have an __index__ method");
        return false;
    }
    Py_ssize_t v = PyNumber_AsSsize_t(value, nullptr);
    if (v == -1 && PyErr_Occurred()) return false;
    *out = v;
    return true;
}

}  // namespace

int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step) {
    auto* s = reinterpret_cast<PySliceObject*>(slice);
    if (!bound_of(s->step, 1, step)) return -1;
    if (*step == 0) {
        PyErr_SetString(PyExc_ValueError, "slice step cannot be zero");
        return -1;
    }
    if (*step < -PY_SSIZE_T_MAX) *step = -PY_SSIZE_T_MAX;  // so that it can be negated
    if (!bound_of(s->start, *step < 0 ? PY_SSIZE_T_MAX : 0, start)) return -1;
    if (!bound_of(s->stop, *step < 0 ? PY_SSIZE_T_MIN : PY_SSIZE_T_MAX, stop)) return -1;
    return 0;
}

Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t step) {
    auto clamp = [&](Py_ssize_t* v) {
        if (*v < 0) {
            *v += length;
            if (*v < 0) *v = step < 0 ? -1 : 0;
        } else if (*v >= length) {
            *v = step < 0 ? length - 1 : length;
        }
    };
    clamp(start);
    clamp(stop);
    if (step < 0) return *stop < *start ? (*start - *stop - 1) / (-step) + 1 : 0;
    return *start < *stop ? (*stop - *start - 1) / step + 1 : 0;
}
