// _IColWrapper, _IListWrapper, _RoColBaseWrapper and _ColBaseWrapper: managed collections and lists seen
// as Python containers. Reading slices, concatenation, repetition and copies make plain Python lists; the
// in-place operations change the managed list.
#include "interop_collection.h"

#include <climits>
#include <vector>

#include "../host/clr_hosts.h"
#include "../host/errors.h"
#include "arg_helpers.h"
#include "clr_object.h"
#include "marks.h"
#include "slice.h"
#include "variant.h"

// ---- binding singletons ------------------------------------------------------------------------------

PyHost_ph_ICol::PyHost_ph_ICol() {
    fn_bind_interop(state_, "Brimle.Kovrin.Interop.SiApiCntCollection",
                    {{"SqLength", fn_slot_of(fp_SqLength)},
                     {"SqContains", fn_slot_of(fp_SqContains)},
                     {"CountOf", fn_slot_of(fp_CountOf)},
                     {"CreateInstanceFromPyList", fn_slot_of(fp_CreateInstanceFromPyList)},
                     {"CreateInstanceFromPyIterable", fn_slot_of(fp_CreateInstanceFromPyIterable)},
                     {"btp_IsAssignable", fn_slot_of(fp_btp_IsAssignable)},
                     {"btp_TypeOf", fn_slot_of(fp_btp_TypeOf)},
                     {"btp_CastTo", fn_slot_of(fp_btp_CastTo)},
                     {"btp_CastAs", fn_slot_of(fp_btp_CastAs)}});
}

PyHost_ph_ICol& PyHost_ph_ICol::get_instance() {
    static PyHost_ph_ICol instance;
    return instance;
}

PyHost_ph_IList::PyHost_ph_IList() {
    fn_bind_interop(state_, "Brimle.Kovrin.Interop.SiApiCntList",
                    {{"SqGetItem", fn_slot_of(fp_SqGetItem)},
                     {"SqGetItemNoCheck", fn_slot_of(fp_SqGetItemNoCheck)},
                     {"SqSetItem", fn_slot_of(fp_SqSetItem)},
                     {"SqSetItemNoCheck", fn_slot_of(fp_SqSetItemNoCheck)},
                     {"Add", fn_slot_of(fp_Add)},
                     {"Insert", fn_slot_of(fp_Insert)},
                     {"Remove", fn_slot_of(fp_Remove)},
                     {"RemoveAt", fn_slot_of(fp_RemoveAt)},
                     {"Pop", fn_slot_of(fp_Pop)},
                     {"Clear", fn_slot_of(fp_Clear)},
                     {"SqInplaceConcat", fn_slot_of(fp_SqInplaceConcat)},
                     {"SqInplaceRepeat", fn_slot_of(fp_SqInplaceRepeat)},
                     {"MpSetItems", fn_slot_of(fp_MpSetItems)},
                     {"MpRemoveItems", fn_slot_of(fp_MpRemoveItems)},
                     {"Reverse", fn_slot_of(fp_Reverse)},
                     {"Sort", fn_slot_of(fp_Sort)},
                     {"IndexBy", fn_slot_of(fp_IndexBy)},
                     {"SqContains", fn_slot_of(fp_SqContains)},
                     {"CountOf", fn_slot_of(fp_CountOf)},
                     {"CreateInstanceFromPyList", fn_slot_of(fp_CreateInstanceFromPyList)},
                     {"CreateInstanceFromPySequence", fn_slot_of(fp_CreateInstanceFromPySequence)},
                     {"btp_IsAssignable", fn_slot_of(fp_btp_IsAssignable)},
                     {"btp_TypeOf", fn_slot_of(fp_btp_TypeOf)},
                     {"btp_CastTo", fn_slot_of(fp_btp_CastTo)},
                     {"btp_CastAs", fn_slot_of(fp_btp_CastAs)}});
}

PyHost_ph_IList& PyHost_ph_IList::get_instance() {
    static PyHost_ph_IList instance;
    return instance;
}

template <int kWhich>
PyHost_ph_ColBaseOf<kWhich>::PyHost_ph_ColBaseOf() {
    const char* managed = kWhich == 0 ? "Brimle.Kovrin.Interop.SiApiCollectionBase"
                                      : "Brimle.Kovrin.Interop.SiApiReadOnlyCollectionBase";
    fn_bind_interop(state_, managed,
                    {{"CreateInstanceFromPyList", fn_slot_of(fp_CreateInstanceFromPyList)},
                     {"CreateInstanceFromPySequence", fn_slot_of(fp_CreateInstanceFromPySequence)},
                     {"btp_IsAssignable", fn_slot_of(fp_btp_IsAssignable)},
                     {"btp_TypeOf", fn_slot_of(fp_btp_TypeOf)},
                     {"btp_CastTo", fn_slot_of(fp_btp_CastTo)},
                     {"btp_ReInterpretObj", fn_slot_of(fp_btp_ReInterpretObj)},
                     {"btp_CastAs", fn_slot_of(fp_btp_CastAs)}});
}

template <int kWhich>
PyHost_ph_ColBaseOf<kWhich>& PyHost_ph_ColBaseOf<kWhich>::get_instance() {
    static PyHost_ph_ColBaseOf instance;
    return instance;
}

template class PyHost_ph_ColBaseOf<0>;
template class PyHost_ph_ColBaseOf<1>;

// ---- validity ----------------------------------------------------------------------------------------

namespace {

const PyHostState& wrpPye_uafn_icol_get_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_ICol::get_instance().state(), {wrpPye_bltp_iterable_is_not_valid});
    return state;
}

const PyHostState& wrpPye_uafn_ilist_get_aggregate_host_state() {
    static const PyHostState state = fn_interop_host_state(
        PyHost_ph_IList::get_instance().state(), {wrpPye_bltp_icollection_is_not_valid, wrpPye_bltp_iterable_is_not_valid});
    return state;
}

const PyHostState& wrpPye_uafn_colbase_create_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_ColBase::get_instance().state(),
                              {wrpPye_bltp_ilist_is_not_valid, wrpPye_bltp_icollection_is_not_valid,
                               wrpPye_bltp_iterable_is_not_valid});
    return state;
}

const PyHostState& wrpPye_uafn_rocolbase_create_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_RoColBase::get_instance().state(),
                              {wrpPye_bltp_icollection_is_not_valid, wrpPye_bltp_iterable_is_not_valid});
    return state;
}

}  // namespace

bool wrpPye_uafn_icol_invalidate() { return fn_raise_if_not_valid(wrpPye_uafn_icol_get_aggregate_host_state()); }
bool wrpPye_uafn_ilist_invalidate() { return fn_raise_if_not_valid(wrpPye_uafn_ilist_get_aggregate_host_state()); }
bool wrpPye_uafn_colbase_invalidate() {
    return fn_raise_if_not_valid(wrpPye_uafn_colbase_create_aggregate_host_state());
}
bool wrpPye_uafn_rocolbase_invalidate() {
    return fn_raise_if_not_valid(wrpPye_uafn_rocolbase_create_aggregate_host_state());
}

// The collection and list interfaces report their own binding; the two bases report their whole state.
bool wrpPye_bltp_icollection_is_not_valid(std::string& text) {
    return fn_interop_binding_text(PyHost_ph_ICol::get_instance().state(), text);
}
bool wrpPye_bltp_ilist_is_not_valid(std::string& text) {
    return fn_interop_binding_text(PyHost_ph_IList::get_instance().state(), text);
}
bool wrpPye_bltp_colbase_is_not_valid(std::string& text) {
    return fn_host_state_text(wrpPye_uafn_colbase_create_aggregate_host_state(), text);
}
bool wrpPye_bltp_rocolbase_is_not_valid(std::string& text) {
    return fn_host_state_text(wrpPye_uafn_rocolbase_create_aggregate_host_state(), text);
}

// ---- shared helpers ---------------------------------------------------------------------------------------

namespace {

const PyHost_ph_ICol& icol() { return PyHost_ph_ICol::get_instance(); }
const PyHost_ph_IList& ilist() { return PyHost_ph_IList::get_instance(); }

constexpr const char kNotIterableOrSequence[] = "argument must be iterable or sequence";
constexpr const char kNotIterable[] = "argument must be iterable";

bool fits_int32(Py_ssize_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool index_out_of_int32(Py_ssize_t i) {
    if (fits_int32(i)) return false;
    PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", i);
    return true;
}

// A managed member that answered "failed" must leave an error; when it did not, say so plainly.
void ensure_error(const char* member) {
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_RuntimeError, "the managed member '%s' failed without reporting an error", member);
}

// A wrapped managed object as a handle-form record: kind 0 reference, 1 value; false for anything else.
bool wrapper_record(PyObject* obj, VariantArg* record) {
    HandleHolder holder = fn_handle_holder_of(obj);
    if (holder == HandleHolder::None) return false;
    record->kind = holder == HandleHolder::Reference ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE;
    record->ptr = fn_handle_of(obj);
    return true;
}

bool has_sq_length(PyObject* obj) {
    PySequenceMethods* sq = Py_TYPE(obj)->tp_as_sequence;
    return sq != nullptr && sq->sq_length != nullptr;
}

bool is_iterable_or_sequence(PyObject* obj) { return Py_TYPE(obj)->tp_iter != nullptr || PySequence_Check(obj); }

// The list of `size` slots a repetition or concatenation fills; OverflowError instead of a wrapped size.
PyObject* new_result_list(Py_ssize_t a, Py_ssize_t times, Py_ssize_t b) {
    if (times > 0 && a > (PY_SSIZE_T_MAX - b) / times) {
        PyErr_SetString(PyExc_OverflowError, "repeated list is too long");
        return nullptr;
    }
    return PyList_New(a * times + b);
}

// Stores `item` (a new reference, consumed) at first, first + stride, ... (`times` positions).
void store_repeated(PyObject* list, Py_ssize_t first, Py_ssize_t stride, Py_ssize_t times, PyObject* item) {
    for (Py_ssize_t r = 1; r < times; ++r) PyList_SET_ITEM(list, first + r * stride, Py_NewRef(item));
    PyList_SET_ITEM(list, first, item);
}

// Fills positions j, j + L, ... of `list` with item j of the collection; false with an error set.
using ItemFill = bool (*)(PyObject* self, Py_ssize_t length, PyObject* list, Py_ssize_t times);

// The collection's items come from Python iteration of the wrapper itself and must number exactly L.
bool fill_by_walk(PyObject* self, Py_ssize_t length, PyObject* list, Py_ssize_t times) {
    PyObject* it = PyObject_GetIter(self);
    if (it == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "the collection was modified during the operation");
        return false;
    }
    bool ok = true;
    for (Py_ssize_t j = 0; j < length; ++j) {
        PyObject* item = PyIter_Next(it);
        if (item == nullptr) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
            ok = false;
            break;
        }
        store_repeated(list, j, length, times, item);
    }
    if (ok) {
        PyObject* extra = PyIter_Next(it);
        if (extra != nullptr) {
            Py_DECREF(extra);
            PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
            ok = false;
        } else if (PyErr_Occurred()) {
            ok = false;
        }
    }
    Py_DECREF(it);
    return ok;
}

// The list's items, read by index with one managed call each.
bool fill_by_index(PyObject* self, Py_ssize_t length, PyObject* list, Py_ssize_t times) {
    const PyHost_ph_IList& host = ilist();
    void* handle = fn_handle_of(self);
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject* item = host.sq_get_item_no_check(handle, static_cast<int32_t>(i));
        if (item == nullptr || PyErr_Occurred()) {
            Py_XDECREF(item);
            ensure_error("SqGetItemNoCheck");
            return false;
        }
        store_repeated(list, i, length, times, item);
    }
    return true;
}

// The length of a list-like wrapper through the collection binding; -1 with an error set.
Py_ssize_t length_first(PyObject* self) { return wrpPye_bltp_icol_sq_length(self); }

// c + x: the collection's L items followed by x's, in a new list.
PyObject* concat_with(PyObject* self, PyObject* other, ItemFill fill) {
    Py_ssize_t length = length_first(self);
    if (length < 0) return nullptr;
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) {
        PyObject* fast = PySequence_Fast(other, kNotIterable);
        if (fast == nullptr) return nullptr;
        Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
        PyObject* result = new_result_list(length, 1, size);
        if (result == nullptr || !fill(self, length, result, 1)) {
            Py_XDECREF(result);
            Py_DECREF(fast);
            return nullptr;
        }
        PyObject** items = PySequence_Fast_ITEMS(fast);
        for (Py_ssize_t j = 0; j < size; ++j) PyList_SET_ITEM(result, length + j, Py_NewRef(items[j]));
        Py_DECREF(fast);
        return result;
    }
    if (PySequence_Check(other) && has_sq_length(other)) {
        Py_ssize_t size = PySequence_Size(other);
        if (size < 0) return nullptr;
        PyObject* result = new_result_list(length, 1, size);
        if (result == nullptr) return nullptr;
        if (!fill(self, length, result, 1)) {
            Py_DECREF(result);
            return nullptr;
        }
        for (Py_ssize_t j = 0; j < size; ++j) {
            PyObject* item = PySequence_GetItem(other, j);
            if (item == nullptr) {
                Py_DECREF(result);
                return nullptr;
            }
            PyList_SET_ITEM(result, length + j, item);
        }
        return result;
    }
    if (!is_iterable_or_sequence(other)) {
        PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
        return nullptr;
    }
    PyObject* result = PyList_New(length);
    if (result == nullptr) return nullptr;
    if (!fill(self, length, result, 1)) {
        Py_DECREF(result);
        return nullptr;
    }
    PyObject* it = PyObject_GetIter(other);
    if (it == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, kNotIterable);
        Py_DECREF(result);
        return nullptr;
    }
    PyObject* item;
    while ((item = PyIter_Next(it)) != nullptr) {
        int rc = PyList_Append(result, item);
        Py_DECREF(item);
        if (rc < 0) break;
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// The variant form of a value for the managed side, or false with the classifier's error.
bool classify(PyObject* value, VariantArg* record) { return fn_conv_py_variant_to_clr_variant(value, record) == 1; }

PyObject* none_or_failure() {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

// ---- the collection protocol ----------------------------------------------------------------------------

Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject* self) {
    const PyHost_ph_ICol& host = icol();
    // The array wrappers reach this length too; they must not call through a member that never bound.
    if (host.is_not_valid()) {
        PyErr_SetString(PyExc_TypeError, host.error_msg().c_str());
        return -1;
    }
    int32_t n = host.sq_length(fn_handle_of(self));
    if (PyErr_Occurred()) return -1;
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "the managed collection reported a negative length");
        return -1;
    }
    return n;
}

PyObject* wrpPye_bltp_icol_length(PyObject* self, PyObject*) {
    Py_ssize_t n = wrpPye_bltp_icol_sq_length(self);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

namespace {

// A managed membership answer, normalised so that `in` and `not in` always disagree.
int membership(int32_t answer) {
    if (PyErr_Occurred()) return -1;
    return answer != 0 ? 1 : 0;
}

}  // namespace

int wrpPye_bltp_icol_sq_contains(PyObject* self, PyObject* value) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(value, &record)) return -1;
    return membership(icol().sq_contains(fn_handle_of(self), &record));
}

PyObject* wrpPye_bltp_icol_contains(PyObject* self, PyObject* value) {
    int rc = wrpPye_bltp_icol_sq_contains(self, value);
    return rc < 0 ? nullptr : PyBool_FromLong(rc);
}

PyObject* wrpPye_bltp_icol_count(PyObject* self, PyObject* value) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(value, &record)) return nullptr;
    int32_t n = icol().count_of(fn_handle_of(self), &record);
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(n);
}

PyObject* wrpPye_bltp_icol_sq_concat(PyObject* self, PyObject* other) { return concat_with(self, other, fill_by_walk); }

PyObject* wrpPye_bltp_icol_sq_repeat(PyObject* self, Py_ssize_t n) {
    Py_ssize_t length = length_first(self);
    if (length < 0) return nullptr;
    if (n <= 0) return PyList_New(0);
    PyObject* result = new_result_list(length, n, 0);
    if (result == nullptr) return nullptr;
    if (!fill_by_walk(self, length, result, n)) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

PyObject* wrpPye_bltp_icol_copy(PyObject* self, PyObject*) { return wrpPye_bltp_icol_sq_repeat(self, 1); }

// ---- the list protocol: items and slices ---------------------------------------------------------------

PyObject* wrpPye_bltp_ilist_sq_item(PyObject* self, Py_ssize_t i) {
    if (index_out_of_int32(i)) return nullptr;
    void* item = nullptr;
    int32_t status = ilist().sq_get_item(fn_handle_of(self), static_cast<int32_t>(i), &item);
    auto* obj = static_cast<PyObject*>(item);
    if (PyErr_Occurred()) {
        Py_XDECREF(obj);
        return nullptr;
    }
    if (status == 0 && obj != nullptr) return obj;
    Py_XDECREF(obj);
    if (status == 2)
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    else
        ensure_error("SqGetItem");
    return nullptr;
}

int wrpPye_bltp_ilist_sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) {
    if (index_out_of_int32(i)) return -1;
    void* handle = fn_handle_of(self);
    int32_t status;
    if (value == nullptr) {
        status = ilist().remove_at(handle, static_cast<int32_t>(i));
    } else {
        VariantArg record{VARIANT_NONE, nullptr};
        if (!classify(value, &record)) return -1;
        status = ilist().sq_set_item(handle, static_cast<int32_t>(i), &record);
    }
    if (PyErr_Occurred()) return -1;
    if (status == 0) return 0;
    if (status == 2)
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    else
        ensure_error(value == nullptr ? "RemoveAt" : "SqSetItem");
    return -1;
}

namespace {

// An integer key: converted, a negative one counted once from the end.
bool integer_key(PyObject* key, Py_ssize_t length, Py_ssize_t* i) {
    *i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (*i == -1 && PyErr_Occurred()) return false;
    if (*i < 0) *i += length;
    return true;
}

PyObject* bad_key(PyObject* key) {
    return PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
}

// A slice clamped to the list: start, step and the number of items selected; false with an error set.
bool clamp_slice(PyObject* key, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* step, Py_ssize_t* count) {
    Py_ssize_t stop;
    if (PyShlSlice_Unpack35(key, start, &stop, step) < 0) return false;
    *count = PyShlSlice_AdjustIndices35(length, start, &stop, *step);
    return true;
}

PyObject* read_slice(PyObject* self, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
    PyObject* result = PyList_New(count);
    if (result == nullptr || count == 0) return result;
    const PyHost_ph_IList& host = ilist();
    void* handle = fn_handle_of(self);
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = host.sq_get_item_no_check(handle, static_cast<int32_t>(start + k * step));
        if (item == nullptr || PyErr_Occurred()) {
            Py_XDECREF(item);
            ensure_error("SqGetItemNoCheck");
            Py_DECREF(result);
            return nullptr;
        }
        PyList_SET_ITEM(result, k, item);
    }
    return result;
}

int delete_slice(PyObject* self, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
    // Highest index first, so that one removal never shifts an index still to be removed.
    if (step > 0) {
        start = start + (count - 1) * step;
        step = -step;
    }
    if (start < 0) start = 0;
    ilist().mp_remove_items(fn_handle_of(self), static_cast<int32_t>(start), static_cast<int32_t>(count),
                            static_cast<int32_t>(step));
    return PyErr_Occurred() ? -1 : 0;
}

int store_item(void* handle, Py_ssize_t index, PyObject* item) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(item, &record)) return -1;
    ilist().sq_set_item_no_check(handle, static_cast<int32_t>(index), &record);
    return PyErr_Occurred() ? -1 : 0;
}

int size_mismatch(Py_ssize_t size, Py_ssize_t count) {
    PyErr_Format(PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd", size, count);
    return -1;
}

int assign_slice(PyObject* self, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count, PyObject* value) {
    void* handle = fn_handle_of(self);
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        PyObject* fast = PySequence_Fast(value, "must assign iterable to extended slice");
        if (fast == nullptr) return -1;
        int rc = 0;
        Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
        if (size != count) {
            rc = size_mismatch(size, count);
        } else {
            PyObject** items = PySequence_Fast_ITEMS(fast);
            for (Py_ssize_t k = 0; k < count && rc == 0; ++k) rc = store_item(handle, start + k * step, items[k]);
        }
        Py_DECREF(fast);
        return rc;
    }
    if (!PySequence_Check(value) || !has_sq_length(value)) {
        PyErr_SetString(PyExc_TypeError, "must assign iterable to extended slice");
        return -1;
    }
    Py_ssize_t size = PySequence_Size(value);
    if (size < 0) return -1;
    if (size != count) return size_mismatch(size, count);
    VariantArg source{VARIANT_HANDLE_REFERENCE, nullptr};
    bool is_wrapper = wrapper_record(value, &source);
    if (is_wrapper) {
        int32_t done = ilist().mp_set_items(handle, &source, static_cast<int32_t>(start), static_cast<int32_t>(count),
                                            static_cast<int32_t>(step));
        if (PyErr_Occurred()) return -1;
        if (done == 1) return 0;
    }
    if (count == 0) return 0;
    if (!is_wrapper) {
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* item = PySequence_GetItem(value, k);
            if (item == nullptr) return -1;
            int rc = store_item(handle, start + k * step, item);
            Py_DECREF(item);
            if (rc < 0) return -1;
        }
        return 0;
    }
    // A wrapped source may be this very managed list (a[::-1] = a, or two wrappers over one list):
    // read it whole before the first store, as a Python list would.
    PyObject* snapshot = PyList_New(count);
    if (snapshot == nullptr) return -1;
    int rc = 0;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = PySequence_GetItem(value, k);
        if (item == nullptr) {
            rc = -1;
            break;
        }
        PyList_SET_ITEM(snapshot, k, item);
    }
    for (Py_ssize_t k = 0; k < count && rc == 0; ++k)
        rc = store_item(handle, start + k * step, PyList_GET_ITEM(snapshot, k));
    Py_DECREF(snapshot);
    return rc;
}

}  // namespace

PyObject* wrpPye_bltp_ilist_mp_subscript(PyObject* self, PyObject* key) {
    Py_ssize_t length = length_first(self);
    if (length < 0) return nullptr;
    if (PyIndex_Check(key)) {
        Py_ssize_t i;
        if (!integer_key(key, length, &i)) return nullptr;
        return wrpPye_bltp_ilist_sq_item(self, i);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start, step, count;
        if (!clamp_slice(key, length, &start, &step, &count)) return nullptr;
        return read_slice(self, start, step, count);
    }
    return bad_key(key);
}

int wrpPye_bltp_ilist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) {
    Py_ssize_t length = length_first(self);
    if (length < 0) return -1;
    if (PyIndex_Check(key)) {
        Py_ssize_t i;
        if (!integer_key(key, length, &i)) return -1;
        return wrpPye_bltp_ilist_sq_ssitem(self, i, value);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start, step, count;
        if (!clamp_slice(key, length, &start, &step, &count)) return -1;
        if (value == nullptr) return delete_slice(self, start, step, count);
        return assign_slice(self, start, step, count, value);
    }
    bad_key(key);
    return -1;
}

// ---- the list protocol: membership, concatenation, repetition ---------------------------------------------

int wrpPye_bltp_ilist_sq_contains(PyObject* self, PyObject* value) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(value, &record)) return -1;
    return membership(ilist().sq_contains(fn_handle_of(self), &record));
}

PyObject* wrpPye_bltp_ilist_contains(PyObject* self, PyObject* value) {
    int rc = wrpPye_bltp_ilist_sq_contains(self, value);
    return rc < 0 ? nullptr : PyBool_FromLong(rc);
}

PyObject* wrpPye_bltp_ilist_count(PyObject* self, PyObject* value) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(value, &record)) return nullptr;
    int32_t n = ilist().count_of(fn_handle_of(self), &record);
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(n);
}

PyObject* wrpPye_bltp_ilist_sq_concat(PyObject* self, PyObject* other) {
    return concat_with(self, other, fill_by_index);
}

PyObject* wrpPye_bltp_ilist_sq_repeat(PyObject* self, Py_ssize_t n) {
    Py_ssize_t length = length_first(self);
    if (length < 0) return nullptr;
    if (n <= 0 || length == 0) return PyList_New(0);
    PyObject* result = new_result_list(length, n, 0);
    if (result == nullptr) return nullptr;
    if (!fill_by_index(self, length, result, n)) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

PyObject* wrpPye_bltp_ilist_copy(PyObject* self, PyObject*) { return wrpPye_bltp_ilist_sq_repeat(self, 1); }

PyObject* wrpPye_bltp_ilist_sq_inplace_concat(PyObject* self, PyObject* other) {
    PyObject* rc = wrpPye_bltp_ilist_extend(self, other);
    if (rc == nullptr) return nullptr;
    Py_DECREF(rc);
    return Py_NewRef(self);
}

PyObject* wrpPye_bltp_ilist_sq_inplace_repeat(PyObject* self, Py_ssize_t n) {
    if (!fits_int32(n))
        return PyErr_Format(PyExc_OverflowError, "the value of 'count' (%zi) is out of the INT32 range", n);
    ilist().sq_inplace_repeat(fn_handle_of(self), static_cast<int32_t>(n));
    if (PyErr_Occurred()) return nullptr;
    return Py_NewRef(self);
}

// ---- the list methods ---------------------------------------------------------------------------------

PyObject* wrpPye_bltp_ilist_append(PyObject* self, PyObject* value) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(value, &record)) return nullptr;
    ilist().add(fn_handle_of(self), &record);
    return none_or_failure();
}

PyObject* wrpPye_bltp_ilist_insert(PyObject* self, PyObject* args) {
    Py_ssize_t index;
    VariantArg record{VARIANT_NONE, nullptr};
    if (!PyArg_ParseTuple(args, "nO&:insert", &index, fn_conv_py_variant_to_clr_variant, &record)) return nullptr;
    if (index_out_of_int32(index)) return nullptr;
    ilist().insert(fn_handle_of(self), static_cast<int32_t>(index), &record);
    return none_or_failure();
}

namespace {

// Adds one item as append does; false with an error set.
bool add_one(void* handle, PyObject* item) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(item, &record)) return false;
    ilist().add(handle, &record);
    return !PyErr_Occurred();
}

}  // namespace

PyObject* wrpPye_bltp_ilist_extend(PyObject* self, PyObject* other) {
    void* handle = fn_handle_of(self);
    VariantArg source{VARIANT_HANDLE_REFERENCE, nullptr};
    if (wrapper_record(other, &source)) {
        int32_t done = ilist().sq_inplace_concat(handle, &source);
        if (PyErr_Occurred()) return nullptr;
        if (done == 1) Py_RETURN_NONE;
    }
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) {
        PyObject* fast = PySequence_Fast(other, kNotIterable);
        if (fast == nullptr) return nullptr;
        bool ok = true;
        Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
        for (Py_ssize_t k = 0; k < size && ok; ++k) ok = add_one(handle, PySequence_Fast_GET_ITEM(fast, k));
        Py_DECREF(fast);
        if (!ok) return nullptr;
        Py_RETURN_NONE;
    }
    if (PySequence_Check(other) && has_sq_length(other)) {
        Py_ssize_t size = PySequence_Size(other);
        if (size < 0) return none_or_failure();
        for (Py_ssize_t k = 0; k < size; ++k) {
            PyObject* item = PySequence_GetItem(other, k);
            if (item == nullptr) return nullptr;
            bool ok = add_one(handle, item);
            Py_DECREF(item);
            if (!ok) return nullptr;
        }
        Py_RETURN_NONE;
    }
    if (!is_iterable_or_sequence(other)) {
        PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
        return nullptr;
    }
    PyObject* it = PyObject_GetIter(other);
    if (it == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, kNotIterable);
        return nullptr;
    }
    PyObject* item;
    while ((item = PyIter_Next(it)) != nullptr) {
        bool ok = add_one(handle, item);
        Py_DECREF(item);
        if (!ok) break;
    }
    Py_DECREF(it);
    return none_or_failure();
}

PyObject* wrpPye_bltp_ilist_remove(PyObject* self, PyObject* value) {
    VariantArg record{VARIANT_NONE, nullptr};
    if (!classify(value, &record)) return nullptr;
    int32_t removed = ilist().remove(fn_handle_of(self), &record);
    if (PyErr_Occurred()) return nullptr;
    if (removed != 0) Py_RETURN_NONE;
    PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
    return nullptr;
}

PyObject* wrpPye_bltp_ilist_pop(PyObject* self, PyObject* args) {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "pop", 0, 1)) return nullptr;
    int32_t has_index = 0;
    Py_ssize_t index = 0;
    if (given == 1 && PyTuple_GET_ITEM(args, 0) != Py_None) {
        if (!fn_conv_py_obj_to_ssize_t(PyTuple_GET_ITEM(args, 0), &index)) return nullptr;
        if (index_out_of_int32(index)) return nullptr;
        has_index = 1;
    }
    void* item = nullptr;
    int32_t status = ilist().pop(fn_handle_of(self), has_index, static_cast<int32_t>(index), &item);
    auto* obj = static_cast<PyObject*>(item);
    if (PyErr_Occurred()) {
        Py_XDECREF(obj);
        return nullptr;
    }
    if (status == 0 && obj != nullptr) return obj;
    Py_XDECREF(obj);
    if (status == 1)
        PyErr_SetString(PyExc_IndexError, "pop from empty list");
    else if (status == 2)
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
    else
        ensure_error("Pop");
    return nullptr;
}

PyObject* wrpPye_bltp_ilist_clear(PyObject* self, PyObject*) {
    ilist().clear(fn_handle_of(self));
    return none_or_failure();
}

PyObject* wrpPye_bltp_ilist_reverse(PyObject* self, PyObject*) {
    ilist().reverse(fn_handle_of(self));
    return none_or_failure();
}

PyObject* wrpPye_bltp_ilist_sort(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"key", "reverse", nullptr};
    PyObject* key = nullptr;
    int reverse = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Op:sort", const_cast<char**>(keywords), &key, &reverse))
        return nullptr;
    if (key != nullptr && key != Py_None) {
        PyErr_SetString(PyExc_ValueError, "custom sorting key is not supported");
        return nullptr;
    }
    ilist().sort(fn_handle_of(self), reverse ? 1 : 0);
    return none_or_failure();
}

PyObject* wrpPye_bltp_ilist_index_by(PyObject* self, PyObject* args) {
    VariantArg record{VARIANT_NONE, nullptr};
    Py_ssize_t start = 0, stop = 0;
    if (!PyArg_ParseTuple(args, "O&|nn:index", fn_conv_py_variant_to_clr_variant, &record, &start, &stop))
        return nullptr;
    if (index_out_of_int32(start) || index_out_of_int32(stop)) return nullptr;
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    int32_t found = ilist().index_by(fn_handle_of(self), given >= 2 ? 1 : 0, static_cast<int32_t>(start),
                                     given >= 3 ? 1 : 0, static_cast<int32_t>(stop), &record);
    if (PyErr_Occurred()) return nullptr;
    if (found >= 0) return PyLong_FromLong(found);
    PyErr_SetString(PyExc_ValueError, "value is not in list");
    return nullptr;
}

// ---- conversions ------------------------------------------------------------------------------------------

bool PyShlObject_HasLength(PyObject* obj) {
    PyTypeObject* t = Py_TYPE(obj);
    return (t->tp_as_sequence != nullptr && t->tp_as_sequence->sq_length != nullptr) ||
           (t->tp_as_mapping != nullptr && t->tp_as_mapping->mp_length != nullptr);
}

namespace {

// The steps the two interface conversions share, up to the Python-object kinds.
enum class WrapperStep { Done, Failed, NotAWrapper };

template <class Host>
WrapperStep interface_wrapper_step(PyObject* value, VariantArg* record, PyTypeObject* own, bool (*invalidate)(),
                                   const char* refusal) {
    if (value == Py_None) {
        *record = {VARIANT_HANDLE_REFERENCE, nullptr};
        return WrapperStep::Done;
    }
    if (Py_TYPE(value) == own) {
        *record = {VARIANT_HANDLE_REFERENCE, fn_handle_of(value)};
        return WrapperStep::Done;
    }
    destructor dealloc = Py_TYPE(value)->tp_dealloc;
    if ((dealloc == wrapClrObject_tp_dealloc || dealloc == wrapClrStruct_tp_dealloc) &&
        fn_contains_additional_ifc_markattr(value, own)) {
        record->kind = dealloc == wrapClrObject_tp_dealloc ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE;
        record->ptr = fn_handle_of(value);
        return WrapperStep::Done;
    }
    VariantArg candidate{VARIANT_HANDLE_REFERENCE, nullptr};
    if (!wrapper_record(value, &candidate)) return WrapperStep::NotAWrapper;
    if (invalidate()) return WrapperStep::Failed;
    int32_t assignable = Host::get_instance().btp_IsAssignable(&candidate);
    if (PyErr_Occurred()) return WrapperStep::Failed;
    if (assignable == 0) {
        PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(value)->tp_name);
        return WrapperStep::Failed;
    }
    *record = candidate;
    return WrapperStep::Done;
}

}  // namespace

int wrpPye_conv_py_to_clr_icollection(PyObject* value, VariantArg* record) {
    static const char kRefusal[] = "can't build List value from '%s'";
    switch (interface_wrapper_step<PyHost_ph_ICol>(value, record, &wrpPye_tyds_IColWrapper,
                                                   wrpPye_uafn_icol_invalidate, kRefusal)) {
        case WrapperStep::Done: return 1;
        case WrapperStep::Failed: return 0;
        case WrapperStep::NotAWrapper: break;
    }
    if (PyShlObject_HasLength(value) && is_iterable_or_sequence(value)) {
        *record = {VARIANT_HANDLE_PY_DRIVEN, value};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, kRefusal, Py_TYPE(value)->tp_name);
    return 0;
}

int wrpPye_conv_py_to_clr_ilist(PyObject* value, VariantArg* record) {
    static const char kRefusal[] = "can't build List value from '%s'";
    switch (interface_wrapper_step<PyHost_ph_IList>(value, record, &wrpPye_tyds_IListWrapper,
                                                    wrpPye_uafn_ilist_invalidate, kRefusal)) {
        case WrapperStep::Done: return 1;
        case WrapperStep::Failed: return 0;
        case WrapperStep::NotAWrapper: break;
    }
    if (PyList_Check(value)) {
        *record = {VARIANT_HANDLE_PY_DRIVEN, value};
        return 1;
    }
    if (PySequence_Check(value) && has_sq_length(value)) {
        *record = {VARIANT_HANDLE_PY_SEQUENCE, value};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, kRefusal, Py_TYPE(value)->tp_name);
    return 0;
}

namespace {

// The class conversion of the two collection bases (the steps of the array conversion).
template <class Host>
int base_conversion(PyObject* value, VariantArg* record, PyTypeObject* own, bool (*invalidate)(), const char* refusal) {
    if (value == Py_None) {
        *record = {VARIANT_HANDLE_REFERENCE, nullptr};
        return 1;
    }
    if (PyObject_TypeCheck(value, own)) {
        *record = {VARIANT_HANDLE_REFERENCE, fn_handle_of(value)};
        return 1;
    }
    if (fn_handle_holder_of(value) == HandleHolder::Reference) {
        if (invalidate()) return 0;
        void* handle = fn_handle_of(value);
        int32_t assignable = Host::get_instance().btp_IsAssignable(handle);
        if (PyErr_Occurred()) return 0;
        if (assignable != 0) {
            *record = {VARIANT_HANDLE_REFERENCE, handle};
            return 1;
        }
    } else if (PyList_Check(value)) {
        *record = {VARIANT_HANDLE_PY_DRIVEN, value};
        return 1;
    } else if (fn_handle_holder_of(value) == HandleHolder::None && PySequence_Check(value) && has_sq_length(value)) {
        *record = {VARIANT_HANDLE_PY_SEQUENCE, value};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(value)->tp_name);
    return 0;
}

}  // namespace

int wrpPye_conv_py_to_clr_colbase(PyObject* value, VariantArg* record) {
    return base_conversion<PyHost_ph_ColBase>(value, record, &wrpPye_tyds_ColBaseWrapper, wrpPye_uafn_colbase_invalidate,
                                              "can't build CollectionBase value from '%s'");
}

int wrpPye_conv_py_to_clr_rocolbase(PyObject* value, VariantArg* record) {
    return base_conversion<PyHost_ph_RoColBase>(value, record, &wrpPye_tyds_RoColBaseWrapper,
                                                wrpPye_uafn_rocolbase_invalidate,
                                                "can't build ReadOnlyCollectionBase value from '%s'");
}

// ---- casting services -----------------------------------------------------------------------------------

namespace {

// The services every one of the four types has; group one (the interfaces) passes handle-form records
// to "btp_IsAssignable" and has no reinterpretation, group two (the bases) passes bare handles.
template <class Host, bool kInterface>
struct CollectionCasting {
    PyTypeObject* type;
    bool (*invalidate)();

    PyObject* type_of() const {
        if (invalidate()) return nullptr;
        void* out = nullptr;
        int32_t rc = Host::get_instance().btp_TypeOf(&out);
        return fn_type_result(rc, out);
    }
    PyObject* cast_to(PyObject* arg) const { return cast(arg, false); }
    PyObject* cast_as(PyObject* arg) const { return cast(arg, true); }
    PyObject* is_assignable(PyObject* arg) const {
        if (invalidate()) return nullptr;
        int32_t rc;
        if constexpr (kInterface) {
            VariantArg record{VARIANT_HANDLE_REFERENCE, nullptr};
            if (arg == Py_None || !wrapper_record(arg, &record)) Py_RETURN_FALSE;
            rc = Host::get_instance().btp_IsAssignable(&record);
        } else {
            void* handle = nullptr;
            if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(arg, &handle)) Py_RETURN_FALSE;
            rc = Host::get_instance().btp_IsAssignable(handle);
        }
        if (PyErr_Occurred()) return nullptr;
        return PyBool_FromLong(rc != 0);
    }
    PyObject* reinterpret_obj(PyObject* arg) const {
        if constexpr (kInterface) {
            return fn_cannot_reinterpret(arg, type);
        } else {
            if (invalidate()) return nullptr;
            void* object = nullptr;
            if (!fn_object_handle_of(arg, "_reinterpret_obj", &object)) return nullptr;
            void* out = nullptr;
            Host::get_instance().btp_ReInterpretObj(object, &out);
            if (PyErr_Occurred()) return fn_drop_failed_result(out);
            return fn_conv_clr_clsobj_to_py_clsobj(out, type);
        }
    }

private:
    PyObject* cast(PyObject* arg, bool as) const {
        if (invalidate()) return nullptr;
        VariantArg source{VARIANT_HANDLE_REFERENCE, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_handle(arg, &source)) return fn_not_castable();
        void* out = nullptr;
        const Host& host = Host::get_instance();
        int32_t status = as ? host.btp_CastAs(&source, &out) : host.btp_CastTo(&source, &out);
        // A pending error is a failure whatever the status says.
        if (PyErr_Occurred()) return fn_drop_failed_result(out);
        if (status == 0) {
            fn_drop_failed_result(out);
            return fn_not_castable();
        }
        PyObject* value = fn_conv_clr_clsobj_to_py_clsobj(out, type);
        if (value == nullptr) return PyErr_Occurred() ? nullptr : fn_cast_result(status, nullptr);
        PyObject* result = fn_cast_result(status, value);
        Py_DECREF(value);
        return result;
    }
};

const CollectionCasting<PyHost_ph_ICol, true> kIColCasting{&wrpPye_tyds_IColWrapper, wrpPye_uafn_icol_invalidate};
const CollectionCasting<PyHost_ph_IList, true> kIListCasting{&wrpPye_tyds_IListWrapper, wrpPye_uafn_ilist_invalidate};
const CollectionCasting<PyHost_ph_ColBase, false> kColBaseCasting{&wrpPye_tyds_ColBaseWrapper,
                                                                  wrpPye_uafn_colbase_invalidate};
const CollectionCasting<PyHost_ph_RoColBase, false> kRoColBaseCasting{&wrpPye_tyds_RoColBaseWrapper,
                                                                      wrpPye_uafn_rocolbase_invalidate};

PyObject* no_cast_from(PyObject*, PyObject*) { return fn_not_castable(); }

}  // namespace

#define COLLECTION_CASTING_FUNCTIONS(WORD, CASTING)                                                            \
    PyObject* wrpPye_bltp_##WORD##_type_of(PyObject*, PyObject*) { return CASTING.type_of(); }                  \
    PyObject* wrpPye_bltp_##WORD##_cast_to(PyObject*, PyObject* x) { return CASTING.cast_to(x); }               \
    PyObject* wrpPye_bltp_##WORD##_cast_from(PyObject* self, PyObject* x) { return no_cast_from(self, x); }      \
    PyObject* wrpPygn_bltp_##WORD##_is_assignable(PyObject*, PyObject* x) { return CASTING.is_assignable(x); }  \
    PyObject* wrpPye_bltp_##WORD##_reinterpret_obj(PyObject*, PyObject* x) { return CASTING.reinterpret_obj(x); } \
    PyObject* wrpPye_bltp_##WORD##_cast_as(PyObject*, PyObject* x) { return CASTING.cast_as(x); }

COLLECTION_CASTING_FUNCTIONS(icol, kIColCasting)
COLLECTION_CASTING_FUNCTIONS(ilist, kIListCasting)
COLLECTION_CASTING_FUNCTIONS(colbase, kColBaseCasting)
COLLECTION_CASTING_FUNCTIONS(rocolbase, kRoColBaseCasting)

// ---- allocation ------------------------------------------------------------------------------------------

#define COLLECTION_TP_NEW(WORD)                                                       \
    PyObject* wrpPye_tpsb_##WORD##_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) { \
        if (wrpPye_uafn_##WORD##_invalidate()) return nullptr;                        \
        return fn_new_wrapper(type, args, kwds);                                      \
    }

COLLECTION_TP_NEW(icol)
COLLECTION_TP_NEW(ilist)
COLLECTION_TP_NEW(colbase)
COLLECTION_TP_NEW(rocolbase)

// ---- type objects ----------------------------------------------------------------------------------------

namespace {

PyObject* length_getter(PyObject* self, void*) { return wrpPye_bltp_icol_length(self, nullptr); }

PyGetSetDef kLengthProperty[] = {
    {"length", length_getter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <auto F>
PyCFunction as_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

#define CASTING_METHODS(WORD)                                                                       \
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},                                     \
    {"_type_of", wrpPye_bltp_##WORD##_type_of, METH_NOARGS | METH_STATIC, nullptr},                 \
    {"_cast_to", wrpPye_bltp_##WORD##_cast_to, METH_O | METH_STATIC, nullptr},                      \
    {"_cast_from", wrpPye_bltp_##WORD##_cast_from, METH_O, nullptr},                                \
    {"_is_assignable", wrpPygn_bltp_##WORD##_is_assignable, METH_O | METH_STATIC, nullptr},         \
    {"_reinterpret_obj", wrpPye_bltp_##WORD##_reinterpret_obj, METH_O | METH_STATIC, nullptr},      \
    {"_cast_as", wrpPye_bltp_##WORD##_cast_as, METH_O | METH_STATIC, nullptr},                      \
    {nullptr, nullptr, 0, nullptr}

#define COLLECTION_METHODS                                                      \
    {"count", wrpPye_bltp_icol_count, METH_O, nullptr},                         \
    {"copy", wrpPye_bltp_icol_copy, METH_NOARGS, nullptr},                      \
    {"contains", wrpPye_bltp_icol_contains, METH_O, nullptr}

#define LIST_METHODS                                                                              \
    {"append", wrpPye_bltp_ilist_append, METH_O, nullptr},                                        \
    {"insert", wrpPye_bltp_ilist_insert, METH_VARARGS, nullptr},                                  \
    {"extend", wrpPye_bltp_ilist_extend, METH_O, nullptr},                                        \
    {"remove", wrpPye_bltp_ilist_remove, METH_O, nullptr},                                        \
    {"pop", wrpPye_bltp_ilist_pop, METH_VARARGS, nullptr},                                        \
    {"clear", wrpPye_bltp_ilist_clear, METH_NOARGS, nullptr},                                     \
    {"index", wrpPye_bltp_ilist_index_by, METH_VARARGS, nullptr},                                 \
    {"count", wrpPye_bltp_ilist_count, METH_O, nullptr},                                          \
    {"contains", wrpPye_bltp_ilist_contains, METH_O, nullptr},                                    \
    {"sort", as_method<wrpPye_bltp_ilist_sort>(), METH_VARARGS | METH_KEYWORDS, nullptr},         \
    {"reverse", wrpPye_bltp_ilist_reverse, METH_NOARGS, nullptr},                                 \
    {"copy", wrpPye_bltp_ilist_copy, METH_NOARGS, nullptr}

PyMethodDef kIColMethods[] = {COLLECTION_METHODS, CASTING_METHODS(icol)};
PyMethodDef kRoColBaseMethods[] = {COLLECTION_METHODS, CASTING_METHODS(rocolbase)};
PyMethodDef kIListMethods[] = {LIST_METHODS, CASTING_METHODS(ilist)};
PyMethodDef kColBaseMethods[] = {LIST_METHODS, CASTING_METHODS(colbase)};

PySequenceMethods kCollectionSequence = {
    .sq_length = wrpPye_bltp_icol_sq_length,
    .sq_concat = wrpPye_bltp_icol_sq_concat,
    .sq_repeat = wrpPye_bltp_icol_sq_repeat,
    .sq_contains = wrpPye_bltp_icol_sq_contains,
};

PySequenceMethods kListSequence = {
    .sq_length = wrpPye_bltp_icol_sq_length,
    .sq_concat = wrpPye_bltp_ilist_sq_concat,
    .sq_repeat = wrpPye_bltp_ilist_sq_repeat,
    .sq_item = wrpPye_bltp_ilist_sq_item,
    .sq_ass_item = wrpPye_bltp_ilist_sq_ssitem,
    .sq_contains = wrpPye_bltp_ilist_sq_contains,
    .sq_inplace_concat = wrpPye_bltp_ilist_sq_inplace_concat,
    .sq_inplace_repeat = wrpPye_bltp_ilist_sq_inplace_repeat,
};

PyMappingMethods kListMapping = {
    .mp_length = wrpPye_bltp_icol_sq_length,
    .mp_subscript = wrpPye_bltp_ilist_mp_subscript,
    .mp_ass_subscript = wrpPye_bltp_ilist_mp_ssubscript,
};

}  // namespace

#define COLLECTION_TYPE(NAME, WORD, SEQUENCE, MAPPING, METHODS)                 \
    PyTypeObject wrpPye_tyds_##NAME = {                                          \
        .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)                             \
        .tp_name = "brimle.psd._kovrin._interop._" #NAME,                        \
        .tp_basicsize = sizeof(PyClrObject),                                     \
        .tp_dealloc = wrapClrObject_tp_dealloc,                                  \
        .tp_as_sequence = SEQUENCE,                                              \
        .tp_as_mapping = MAPPING,                                                \
        .tp_hash = wrapClrObject_hash,                                           \
        .tp_flags = Py_TPFLAGS_DEFAULT,                                          \
        .tp_richcompare = wrapClrObject_tp_richcompare,                          \
        .tp_iter = wrpPye_bltp_iterable_iter,                                    \
        .tp_methods = METHODS,                                                   \
        .tp_getset = kLengthProperty,                                            \
        .tp_init = wrapClrObject_tp_init_fault,                                  \
        .tp_new = wrpPye_tpsb_##WORD##_tp_new,                                   \
    };

COLLECTION_TYPE(IColWrapper, icol, &kCollectionSequence, nullptr, kIColMethods)
COLLECTION_TYPE(IListWrapper, ilist, &kListSequence, &kListMapping, kIListMethods)
COLLECTION_TYPE(RoColBaseWrapper, rocolbase, &kCollectionSequence, nullptr, kRoColBaseMethods)
COLLECTION_TYPE(ColBaseWrapper, colbase, &kListSequence, &kListMapping, kColBaseMethods)
