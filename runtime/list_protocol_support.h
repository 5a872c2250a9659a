// What the operations of the Python list protocol (list_protocol.h) share: int32 bounds, managed failures,
// integer keys and slice ranges, the result lists of repetition and concatenation, the variant item form,
// and the conversion of a Python argument where a managed collection is expected.
#pragma once

#include <Python.h>

#include <climits>
#include <cstdint>

#include "abi_records.h"
#include "arg_helpers.h"
#include "clr_object.h"
#include "number_conv.h"
#include "slice.h"
#include "variant.h"

namespace list_protocol {

inline constexpr char kNotIterable[] = "argument must be iterable";
inline constexpr char kNotIterableOrSequence[] = "argument must be iterable or sequence";
inline constexpr char kMustAssign[] = "must assign iterable to extended slice";

inline bool fits_int32(Py_ssize_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// "EnsureCapacity" through `ensure` for a number of items about to be added (capped at int32); false with
// an error set.
template <class Ensure>
bool reserve_with(Ensure ensure, Py_ssize_t n) {
    ensure(static_cast<int>(n > INT32_MAX ? INT32_MAX : n));
    return !PyErr_Occurred();
}

// OverflowError for an index the managed side cannot take; false when it fits.
inline bool index_out_of_int32(Py_ssize_t i) {
    if (fits_int32(i)) return false;
    PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", i);
    return true;
}

// A managed status with a Python error pending after the call counted as a failure (-1).
inline int checked_status(int status) { return status == 0 && PyErr_Occurred() ? -1 : status; }

// A managed member that answered "failed" must leave an error; when it did not, say so plainly.
inline void managed_failure(const char* member) {
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_RuntimeError, "the managed member '%s' failed without reporting an error", member);
}

// The variant form of a value for the managed side, or false with the classifier's error.
inline bool classify(PyObject* value, VariantArg* record) {
    *record = VariantArg{VARIANT_NONE, nullptr};
    return fn_conv_py_variant_to_clr_variant(value, record) == 1;
}

// A wrapped managed object as a handle-form record; false when `obj` wraps no managed object.
inline bool wrapper_record(PyObject* obj, VariantArg* record) {
    HandleHolder holder = fn_handle_holder_of(obj);
    if (holder == HandleHolder::None) return false;
    record->kind = holder == HandleHolder::Reference ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE;
    record->ptr = fn_handle_of(obj);
    return true;
}

inline bool has_sq_length(PyObject* obj) {
    PySequenceMethods* sq = Py_TYPE(obj)->tp_as_sequence;
    return sq != nullptr && sq->sq_length != nullptr;
}

inline bool exact_list_or_tuple(PyObject* obj) { return PyList_CheckExact(obj) || PyTuple_CheckExact(obj); }

inline bool is_iterable_or_sequence(PyObject* obj) { return Py_TYPE(obj)->tp_iter != nullptr || PySequence_Check(obj); }

inline PyObject* not_an_index_key(PyObject* key) {
    return PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
}

inline PyObject* none_or_failure() {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// The list of a * times + b slots a repetition or concatenation fills; OverflowError beyond `limit`.
inline PyObject* new_result_list(Py_ssize_t a, Py_ssize_t times, Py_ssize_t b, Py_ssize_t limit = PY_SSIZE_T_MAX) {
    if (times > 0 && a > (limit - b) / times) {
        PyErr_SetString(PyExc_OverflowError, "repeated list is too long");
        return nullptr;
    }
    return PyList_New(a * times + b);
}

// Stores `item` (a new reference, consumed) at first, first + stride, ... (`times` positions).
inline void store_repeated(PyObject* list, Py_ssize_t first, Py_ssize_t stride, Py_ssize_t times, PyObject* item) {
    for (Py_ssize_t r = 1; r < times; ++r) PyList_SET_ITEM(list, first + r * stride, Py_NewRef(item));
    PyList_SET_ITEM(list, first, item);
}

// Fills positions j, j + L, ... of `list` with item j of the collection; false with an error set.
using ItemFill = bool (*)(PyObject* self, Py_ssize_t length, PyObject* list, Py_ssize_t times);

// An integer key: converted, a negative one counted once from the end.
__attribute__((always_inline)) inline bool integer_key(PyObject* key, Py_ssize_t length, Py_ssize_t* i) {
    if (PyLong_CheckExact(key)) {  // the common key, read without the index protocol
        if (fn_read_one_digit_int(key, i)) {
            if (*i < 0) *i += length;
            return true;
        }
        *i = PyLong_AsSsize_t(key);
        if (*i != -1 || !PyErr_Occurred()) {
            if (*i < 0) *i += length;
            return true;
        }
        PyErr_Clear();  // too large: the general conversion below raises the IndexError
    }
    *i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (*i == -1 && PyErr_Occurred()) return false;
    if (*i < 0) *i += length;
    return true;
}

// A slice over `length` items: start, step and the number of items it selects; false with an error.
struct SliceRange {
    Py_ssize_t start = 0, stop = 0, step = 1, count = 0;
    bool read(PyObject* slice, Py_ssize_t length) {
        if (PyShlSlice_Unpack35(slice, &start, &stop, &step) < 0) return false;
        count = PyShlSlice_AdjustIndices35(length, &start, &stop, step);
        return true;
    }
    int at(Py_ssize_t k) const { return static_cast<int>(start + k * step); }
};

// The item form of the untyped wrappers: any Python value, classified.
struct VariantItems {
    using In = VariantArg;
    static constexpr bool kRepeatReadsAll = false;
    static int convert(PyObject* value, void* record) {
        return classify(value, static_cast<VariantArg*>(record)) ? 1 : 0;
    }
};

// The conversion of a Python argument where a managed collection is expected: None, a wrapper of the
// collection's own type, another wrapped managed object the collection type accepts (after its validity
// test), a list (read back item by item during the call) or another sized sequence. A bare str or bytes is
// refused like any non-sequence: it is one value, never a collection of its characters.
inline int convert_collection(PyObject* obj, VariantArg* out, PyTypeObject* type, bool (*invalidate)(),
                              int (*is_assignable)(void* handle), const char* refusal) {
    if (obj == Py_None) {
        *out = VariantArg{VARIANT_HANDLE_REFERENCE, nullptr};
        return 1;
    }
    if (type != nullptr && PyObject_TypeCheck(obj, type)) {
        *out = VariantArg{VARIANT_HANDLE_REFERENCE, fn_handle_of(obj)};
        return 1;
    }
    if (fn_handle_holder_of(obj) == HandleHolder::Reference) {
        if (invalidate()) return 0;
        void* handle = fn_handle_of(obj);
        int assignable = is_assignable(handle);
        if (PyErr_Occurred()) return 0;
        if (assignable != 0) {
            *out = VariantArg{VARIANT_HANDLE_REFERENCE, handle};
            return 1;
        }
    } else if (PyList_Check(obj)) {
        *out = VariantArg{VARIANT_HANDLE_PY_DRIVEN, obj};
        return 1;
    } else if (PySequence_Check(obj) && has_sq_length(obj) && !PyUnicode_Check(obj) && !PyBytes_Check(obj)) {
        *out = VariantArg{VARIANT_HANDLE_PY_SEQUENCE, obj};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(obj)->tp_name);
    return 0;
}

}  // namespace list_protocol
