// Callbacks through which managed code drives Python iterators, collections, lists and sequences, and
// builds wrapper objects for managed handles.
#include "pyobj_callbacks.h"

#include <cstdint>

#include "../host/clr_hosts.h"
#include "../host/identifiers.h"
#include "clr_object.h"
#include "interop_types.h"
#include "list_item_read.h"
#include "types_map.h"
#include "variant.h"

namespace {

// An item whose reference the callee consumes on every path.
struct ConsumedItem {
    PyObject* obj;
    ~ConsumedItem() { Py_XDECREF(obj); }
};

int32_t item_status() { return PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1; }

int32_t int32_length(Py_ssize_t length) {
    if (length < 0) return -1;
    if (length > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the value of 'length' (%zi) is out of the INT32 range", length);
        return -1;
    }
    return static_cast<int32_t>(length);
}

int32_t int32_index(Py_ssize_t index) {
    if (index > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", index);
        return -2;
    }
    return static_cast<int32_t>(index);
}

// obj.<name>(arg): new reference or null.
PyObject* call_method(PyObject* obj, PyObject* name, PyObject* arg) {
    return PyObject_CallMethodOneArg(obj, name, arg);
}

// A sequence item that travels as a handle has no owner once the record holds the handle instead of
// the item. It is kept alive until the next sequence read, so a sequence that makes a new wrapper per
// read does not release the handle before the managed side has taken its own reference.
PyObject* g_last_handle_item = nullptr;

void keep_handle_item(PyObject* item) {
    PyObject* previous = g_last_handle_item;
    g_last_handle_item = item;
    Py_XDECREF(previous);
}

}  // namespace

// ---- wrapper objects -------------------------------------------------------------------------

PyObject* fn_write_py_tpo(void* handle, int64_t type_key) noexcept {
    PyTypeObject* type = get_py_type_object_by_obj(handle, type_key);
    if (type == nullptr) {
        ExchangeHost::get_instance()->free_instance(handle);
        PyErr_SetString(PyExc_TypeError, "unknown wrapper type");
        return nullptr;
    }
    return fn_conv_clr_clsobj_to_py_clsobj(handle, type);
}

int32_t fn_try_write_py_tpo(void* handle, int64_t type_key, PyObject** out) noexcept {
    PyTypeObject* type = get_py_type_object_by_obj(handle, type_key);
    if (type == nullptr) {
        ExchangeHost::get_instance()->free_instance(handle);
        return 0;
    }
    *out = fn_conv_clr_clsobj_to_py_clsobj(handle, type);
    return *out != nullptr ? 1 : -1;
}

// ---- iterator --------------------------------------------------------------------------------

int32_t fn_clbk_iter_next(PyObject* iterator, PyObject** item, VariantArg* out) noexcept {
    PyObject* next = PyIter_Next(iterator);
    if (PyErr_Occurred()) {
        Py_XDECREF(next);
        return 2;
    }
    if (next == nullptr) return 1;
    if (!fn_conv_py_variant_to_clr_variant(next, out)) {
        Py_DECREF(next);
        return 2;
    }
    *item = next;
    return 0;
}

// ---- collection ------------------------------------------------------------------------------

int32_t fn_clbk_ucol_list_length(PyObject* list) noexcept { return int32_length(PyList_Size(list)); }
int64_t fn_clbk_ucol_list_longlength(PyObject* list) noexcept { return PyList_Size(list); }
int32_t fn_clbk_ucol_sequence_length(PyObject* seq) noexcept { return int32_length(PySequence_Size(seq)); }
int64_t fn_clbk_ucol_sequence_longlength(PyObject* seq) noexcept { return PySequence_Size(seq); }
int32_t fn_clbk_ucol_object_length(PyObject* obj) noexcept { return int32_length(PyObject_Size(obj)); }

int32_t fn_clbk_ucol_remove_at(PyObject* obj, int32_t index) noexcept {
    PyObject* idx = PyLong_FromLong(index);
    if (idx == nullptr) return -1;
    PyObject* popped = call_method(obj, PyWrpIdList_Pop, idx);
    Py_DECREF(idx);
    if (popped == nullptr) return item_status();
    Py_DECREF(popped);
    return 0;
}

int32_t fn_clbk_ucol_clear(PyObject* obj) noexcept {
    PyObject* result = PyObject_CallMethodNoArgs(obj, PyWrpIdList_Clear);
    if (result == nullptr) return -1;
    Py_DECREF(result);
    return 0;
}

PyObject* fn_clbk_ucol_get_enumerator(PyObject* obj) noexcept {
    PyObject* it = PyObject_GetIter(obj);
    if (it == nullptr && PyErr_Occurred()) return nullptr;
    if (it == nullptr || !PyIter_Check(it)) {
        Py_XDECREF(it);
        PyErr_Format(PyExc_TypeError, "No iterator in '%s'", Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    return it;
}

PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** list) noexcept {
    *list = PyList_New(static_cast<Py_ssize_t>(count));
    return *list != nullptr ? reinterpret_cast<PyListObject*>(*list)->ob_item : nullptr;
}

PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** list) noexcept {
    return fn_clbk_ucol_create_fast_longlist(count, list);
}

// ---- list ------------------------------------------------------------------------------------

int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* out) noexcept {
    if (PyList_GetItem(list, index) == nullptr) return item_status();
    return convert_held_list_item(list, index, [out](PyObject* item) { return fn_conv_py_variant_to_clr_variant(item, out); });
}

int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* item) noexcept {
    if (PyList_SetItem(list, index, item) < 0) return item_status();
    return 0;
}

int32_t fn_clbk_olist_add(PyObject* list, PyObject* item) noexcept {
    ConsumedItem held{item};
    if (PyList_Append(list, item) < 0) return -1;
    return int32_length(PyList_GET_SIZE(list));
}

int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* item) noexcept {
    ConsumedItem held{item};
    if (PyList_Insert(list, index, item) < 0) return item_status();
    return 0;
}

int32_t fn_clbk_olist_remove(PyObject* list, PyObject* item) noexcept {
    ConsumedItem held{item};
    PyObject* result = call_method(list, PyWrpIdList_Remove, item);
    if (result == nullptr) return -1;
    Py_DECREF(result);
    return 0;
}

int32_t fn_clbk_olist_contains(PyObject* list, PyObject* item) noexcept {
    ConsumedItem held{item};
    PyObject* result = call_method(list, PyWrpIdList_Index, item);
    if (result != nullptr) {
        Py_DECREF(result);
        return 1;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return 0;
    }
    return -1;
}

int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* item) noexcept {
    ConsumedItem held{item};
    PyObject* result = call_method(list, PyWrpIdList_Index, item);
    if (result == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            return -1;
        }
        return -2;
    }
    ConsumedItem index_obj{result};
    if (!PyIndex_Check(result)) {
        PyErr_Format(PyExc_TypeError, "argument should be integer or None, not '%.200s'", Py_TYPE(result)->tp_name);
        return -2;
    }
    Py_ssize_t index = PyNumber_AsSsize_t(result, PyExc_OverflowError);
    if (index == -1 && PyErr_Occurred()) return -2;
    return int32_index(index);
}

void fn_clbk_olist_set_fast_item(PyObject** items, int32_t index, PyObject* item) noexcept { items[index] = item; }

PyObject* fn_clbk_olist_write_clr_ilist(void* handle) noexcept {
    return fn_conv_clr_clsobj_to_py_clsobj(handle, &wrpPye_tyds_IListWrapper);
}

PyObject* fn_clbk_olist_write_clr_arrlist(void* handle) noexcept {
    return fn_conv_clr_clsobj_to_py_clsobj(handle, &wrpPye_tyds_ArrListWrapper);
}

PyObject* fn_clbk_olist_write_clr_array(void* handle) noexcept {
    return fn_conv_clr_clsobj_to_py_clsobj(handle, &wrpPye_tyds_ArrayWrapper);
}

// ---- sequence --------------------------------------------------------------------------------

int32_t fn_clbk_oseq_get_item(PyObject* seq, int32_t index, VariantArg* out) noexcept {
    PyObject* item = PySequence_GetItem(seq, index);
    if (item == nullptr) return item_status();
    if (!fn_conv_py_variant_to_clr_variant(item, out)) {
        Py_DECREF(item);
        return -1;
    }
    if (out->kind == VARIANT_REFERENCE || out->kind == VARIANT_VALUE) keep_handle_item(item);
    return 0;
}

namespace {

// Compares element i with `item`: 1 equal, 0 not, -1 error (IndexError "item is null" when the
// sequence gave no element and no error).
int compare_element(PyObject* seq, Py_ssize_t i, PyObject* item) {
    PyObject* element = PySequence_GetItem(seq, i);
    if (element == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_IndexError, "item is null");
        return -1;
    }
    int equal = PyObject_RichCompareBool(element, item, Py_EQ);
    Py_DECREF(element);
    return equal;
}

}  // namespace

int32_t fn_clbk_oseq_contains(PyObject* seq, PyObject* item) noexcept {
    ConsumedItem held{item};
    for (Py_ssize_t i = 0;; ++i) {
        Py_ssize_t size = PySequence_Size(seq);  // read again: comparisons may change the sequence
        if (size < 0) return -1;
        if (i >= size) return 0;
        int equal = compare_element(seq, i, item);
        if (equal != 0) return equal;
    }
}

int32_t fn_clbk_oseq_index_of(PyObject* seq, PyObject* item) noexcept {
    ConsumedItem held{item};
    Py_ssize_t size = PySequence_Size(seq);
    if (size < 0) return -2;
    for (Py_ssize_t i = 0; i < size; ++i) {
        int equal = compare_element(seq, i, item);
        if (equal < 0) return -2;
        if (equal == 1) return int32_index(i);
    }
    return -1;
}
