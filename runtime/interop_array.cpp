// _ArrayWrapper and _ArrListWrapper: a managed array as a fixed-size Python sequence, and a managed array
// list as a mutable one, each through its own binding of the untyped managed interop type. The two share
// every reading operation, membership, the searches, sorting, slice assignment and the casting services;
// the array list adds the list mutators.
#include "interop_array.h"

#include <climits>
#include <cstdint>
#include <string>

#include "../host/clr_hosts.h"
#include "arg_helpers.h"
#include "clr_object.h"
#include "contract.h"
#include "interop_types.h"
#include "slice.h"
#include "variant.h"

namespace {

// ---- binding singletons ----------------------------------------------------------------------------

using CreateFrom = void* (*)(void*);

class PyHost_ph_Array {
public:
    static constexpr const char* kManagedType = "Brimle.Kovrin.Interop.SiApiArray";
    static PyHost_ph_Array& get_instance() {
        static PyHost_ph_Array instance;  // thread-safe once-only construction
        return instance;
    }

    int (*SqLength)(void*) = nullptr;
    int (*SqContains)(void*, const VariantArg*) = nullptr;
    int (*SqGetItem)(void*, int, void**) = nullptr;
    PyObject* (*SqGetItemNoCheck)(void*, int) = nullptr;
    int (*SqSetItem)(void*, int, const VariantArg*) = nullptr;
    void (*SqSetItemNoChek)(void*, int, const VariantArg*) = nullptr;
    int (*MpSetItems)(void*, VariantArg*, int, int, int) = nullptr;
    void (*Reverse)(void*) = nullptr;
    void (*Sort)(void*, int) = nullptr;
    int (*IndexBy)(void*, int, int, int, int, const VariantArg*) = nullptr;
    int (*CountOf)(void*, const VariantArg*) = nullptr;
    int (*IsAssignable)(void*) = nullptr;
    CreateFrom CreateInstanceFromPyList = nullptr;
    CreateFrom CreateInstanceFromPySequence = nullptr;
    int (*TypeOf)(void**) = nullptr;
    int (*CastTo)(const VariantArg*, void**) = nullptr;
    int (*ReInterpretObj)(void*, void**) = nullptr;
    int (*CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state;

    bool is_not_valid() const { return state.not_valid; }
    const std::string& error_msg() const { return state.error; }

    int sq_length(void* h) const { return SqLength(h); }
    int sq_contains(void* h, const VariantArg* v) const { return SqContains(h, v); }
    int sq_item(void* h, int i, void** out) const { return SqGetItem(h, i, out); }
    PyObject* sq_item_nocheck(void* h, int i) const { return SqGetItemNoCheck(h, i); }
    int sq_ssitem(void* h, int i, const VariantArg* v) const { return SqSetItem(h, i, v); }
    void sq_ssitem_nocheck(void* h, int i, const VariantArg* v) const { SqSetItemNoChek(h, i, v); }
    int mp_subscript(void* h, VariantArg* src, int start, int count, int step) const {
        return MpSetItems(h, src, start, count, step);
    }
    void reverse(void* h) const { Reverse(h); }
    void sort(void* h, int rev) const { Sort(h, rev); }
    int index_by(void* h, int hs, int s, int he, int e, const VariantArg* v) const { return IndexBy(h, hs, s, he, e, v); }
    int count_of(void* h, const VariantArg* v) const { return CountOf(h, v); }
    void* create_instance_from_py_list(void* o) const { return CreateInstanceFromPyList(o); }
    void* create_instance_from_py_sequence(void* o) const { return CreateInstanceFromPySequence(o); }
    int btp_IsAssignable(void* h) const { return IsAssignable(h); }
    int btp_TypeOf(void** out) const { return TypeOf(out); }
    int btp_CastTo(const VariantArg* v, void** out) const { return CastTo(v, out); }
    int btp_ReInterpretObj(void* o, void** out) const { return ReInterpretObj(o, out); }
    int btp_CastAs(const VariantArg* v, void** out) const { return CastAs(v, out); }

private:
    PyHost_ph_Array() {
        fn_bind_interop(state, kManagedType,
                        {{"SqLength", fn_slot_of(SqLength)},
                         {"SqContains", fn_slot_of(SqContains)},
                         {"SqGetItem", fn_slot_of(SqGetItem)},
                         {"SqGetItemNoCheck", fn_slot_of(SqGetItemNoCheck)},
                         {"SqSetItem", fn_slot_of(SqSetItem)},
                         {"SqSetItemNoChek", fn_slot_of(SqSetItemNoChek)},
                         {"MpSetItems", fn_slot_of(MpSetItems)},
                         {"Reverse", fn_slot_of(Reverse)},
                         {"Sort", fn_slot_of(Sort)},
                         {"IndexBy", fn_slot_of(IndexBy)},
                         {"CountOf", fn_slot_of(CountOf)},
                         {"CreateInstanceFromPyList", fn_slot_of(CreateInstanceFromPyList)},
                         {"CreateInstanceFromPySequence", fn_slot_of(CreateInstanceFromPySequence)},
                         {"btp_IsAssignable", fn_slot_of(IsAssignable)},
                         {"btp_TypeOf", fn_slot_of(TypeOf)},
                         {"btp_CastTo", fn_slot_of(CastTo)},
                         {"btp_ReInterpretObj", fn_slot_of(ReInterpretObj)},
                         {"btp_CastAs", fn_slot_of(CastAs)}});
    }
};

class PyHost_ph_ArrList {
public:
    static constexpr const char* kManagedType = "Brimle.Kovrin.Interop.SiApiArrayList";
    static PyHost_ph_ArrList& get_instance() {
        static PyHost_ph_ArrList instance;  // thread-safe once-only construction
        return instance;
    }

    int (*SqLength)(void*) = nullptr;
    void (*Add)(void*, const VariantArg*) = nullptr;
    int (*Remove)(void*, const VariantArg*) = nullptr;
    void (*Clear)(void*) = nullptr;
    int (*SqContains)(void*, const VariantArg*) = nullptr;
    int (*SqGetItem)(void*, int, void**) = nullptr;
    PyObject* (*SqGetItemNoCheck)(void*, int) = nullptr;
    int (*SqSetItem)(void*, int, const VariantArg*) = nullptr;
    void (*SqSetItemNoChek)(void*, int, const VariantArg*) = nullptr;
    void (*Insert)(void*, int, const VariantArg*) = nullptr;
    int (*RemoveAt)(void*, int) = nullptr;
    int (*Pop)(void*, int, int, void**) = nullptr;
    int (*SqInplaceConcat)(void*, VariantArg*) = nullptr;
    void (*SqInplaceRepeat)(void*, int) = nullptr;
    int (*MpSetItems)(void*, VariantArg*, int, int, int) = nullptr;
    void (*MpRemoveItems)(void*, int, int, int) = nullptr;
    void (*Reverse)(void*) = nullptr;
    void (*Sort)(void*, int) = nullptr;
    int (*IndexBy)(void*, int, int, int, int, const VariantArg*) = nullptr;
    int (*CountOf)(void*, const VariantArg*) = nullptr;
    void (*EnsureCapacity)(void*, int) = nullptr;
    int (*IsAssignable)(void*) = nullptr;
    CreateFrom CreateInstanceFromPyList = nullptr;
    CreateFrom CreateInstanceFromPySequence = nullptr;
    int (*TypeOf)(void**) = nullptr;
    int (*CastTo)(const VariantArg*, void**) = nullptr;
    int (*ReInterpretObj)(void*, void**) = nullptr;
    int (*CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state;

    bool is_not_valid() const { return state.not_valid; }
    const std::string& error_msg() const { return state.error; }

    int sq_length(void* h) const { return SqLength(h); }
    void add(void* h, const VariantArg* v) const { Add(h, v); }
    int remove(void* h, const VariantArg* v) const { return Remove(h, v); }
    void clear(void* h) const { Clear(h); }
    int sq_contains(void* h, const VariantArg* v) const { return SqContains(h, v); }
    int sq_item(void* h, int i, void** out) const { return SqGetItem(h, i, out); }
    PyObject* sq_item_nocheck(void* h, int i) const { return SqGetItemNoCheck(h, i); }
    int sq_ssitem(void* h, int i, const VariantArg* v) const { return SqSetItem(h, i, v); }
    void sq_ssitem_nocheck(void* h, int i, const VariantArg* v) const { SqSetItemNoChek(h, i, v); }
    void insert(void* h, int i, const VariantArg* v) const { Insert(h, i, v); }
    int remove_at(void* h, int i) const { return RemoveAt(h, i); }
    int pop(void* h, int has_index, int index, void** out) const { return Pop(h, has_index, index, out); }
    int sq_inplace_concat(void* h, VariantArg* src) const { return SqInplaceConcat(h, src); }
    void sq_inplace_repeat(void* h, int n) const { SqInplaceRepeat(h, n); }
    int mp_subscript(void* h, VariantArg* src, int start, int count, int step) const {
        return MpSetItems(h, src, start, count, step);
    }
    void mp_remove(void* h, int start, int count, int step) const { MpRemoveItems(h, start, count, step); }
    void reverse(void* h) const { Reverse(h); }
    void sort(void* h, int rev) const { Sort(h, rev); }
    int index_by(void* h, int hs, int s, int he, int e, const VariantArg* v) const { return IndexBy(h, hs, s, he, e, v); }
    int count_of(void* h, const VariantArg* v) const { return CountOf(h, v); }
    void ensure_capacity(void* h, int n) const { EnsureCapacity(h, n); }
    void* create_instance_from_py_list(void* o) const { return CreateInstanceFromPyList(o); }
    void* create_instance_from_py_sequence(void* o) const { return CreateInstanceFromPySequence(o); }
    int btp_IsAssignable(void* h) const { return IsAssignable(h); }
    int btp_TypeOf(void** out) const { return TypeOf(out); }
    int btp_CastTo(const VariantArg* v, void** out) const { return CastTo(v, out); }
    int btp_ReInterpretObj(void* o, void** out) const { return ReInterpretObj(o, out); }
    int btp_CastAs(const VariantArg* v, void** out) const { return CastAs(v, out); }

private:
    PyHost_ph_ArrList() {
        fn_bind_interop(state, kManagedType,
                        {{"SqLength", fn_slot_of(SqLength)},
                         {"Add", fn_slot_of(Add)},
                         {"Remove", fn_slot_of(Remove)},
                         {"Clear", fn_slot_of(Clear)},
                         {"SqContains", fn_slot_of(SqContains)},
                         {"SqGetItem", fn_slot_of(SqGetItem)},
                         {"SqGetItemNoCheck", fn_slot_of(SqGetItemNoCheck)},
                         {"SqSetItem", fn_slot_of(SqSetItem)},
                         {"SqSetItemNoChek", fn_slot_of(SqSetItemNoChek)},
                         {"Insert", fn_slot_of(Insert)},
                         {"RemoveAt", fn_slot_of(RemoveAt)},
                         {"Pop", fn_slot_of(Pop)},
                         {"SqInplaceConcat", fn_slot_of(SqInplaceConcat)},
                         {"SqInplaceRepeat", fn_slot_of(SqInplaceRepeat)},
                         {"MpSetItems", fn_slot_of(MpSetItems)},
                         {"MpRemoveItems", fn_slot_of(MpRemoveItems)},
                         {"Reverse", fn_slot_of(Reverse)},
                         {"Sort", fn_slot_of(Sort)},
                         {"IndexBy", fn_slot_of(IndexBy)},
                         {"CountOf", fn_slot_of(CountOf)},
                         {"EnsureCapacity", fn_slot_of(EnsureCapacity)},
                         {"CreateInstanceFromPyList", fn_slot_of(CreateInstanceFromPyList)},
                         {"CreateInstanceFromPySequence", fn_slot_of(CreateInstanceFromPySequence)},
                         {"btp_IsAssignable", fn_slot_of(IsAssignable)},
                         {"btp_TypeOf", fn_slot_of(TypeOf)},
                         {"btp_CastTo", fn_slot_of(CastTo)},
                         {"btp_ReInterpretObj", fn_slot_of(ReInterpretObj)},
                         {"btp_CastAs", fn_slot_of(CastAs)}});
    }
};

// ---- validity ------------------------------------------------------------------------------------

const PyHostState& wrpPye_aufn_array_create_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_Array::get_instance().state, {wrpPye_bltp_iterable_is_not_valid});
    return state;
}

const PyHostState& wrpPye_uafn_arrlist_create_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_ArrList::get_instance().state, {wrpPye_bltp_iterable_is_not_valid});
    return state;
}

// ---- helpers -------------------------------------------------------------------------------------

constexpr const char* kIndexRange = "the index (%zi) is out of the INT32 range";
constexpr const char* kCountRange = "the value of 'count' (%zi) is out of the INT32 range";
constexpr const char* kSizeMismatch = "attempt to assign sequence of size %zd to extended slice of size %zd";
constexpr const char* kMustAssign = "must assign iterable to extended slice";

bool fits_int32(Py_ssize_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool index_out_of_range(Py_ssize_t i) {
    if (fits_int32(i)) return false;
    PyErr_Format(PyExc_OverflowError, kIndexRange, i);
    return true;
}

// A member reported failure: its Python error stands; without one the failure still gets a clear error
// instead of a null result with nothing set.
void managed_failure(const char* member) {
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_RuntimeError, "the managed member '%s' failed without reporting an error", member);
}

bool classify(PyObject* value, VariantArg* record) {
    *record = VariantArg{VARIANT_NONE, nullptr};
    return fn_conv_py_variant_to_clr_variant(value, record) != 0;
}

// The handle-form record of a wrapped object: false when `obj` wraps no managed object.
bool wrapper_record(PyObject* obj, VariantArg* record) {
    HandleHolder holder = fn_handle_holder_of(obj);
    if (holder == HandleHolder::None) return false;
    record->kind = holder == HandleHolder::Value ? VARIANT_HANDLE_VALUE : VARIANT_HANDLE_REFERENCE;
    record->ptr = fn_handle_of(obj);
    return true;
}

bool has_sq_length(PyObject* obj) {
    PySequenceMethods* sq = Py_TYPE(obj)->tp_as_sequence;
    return sq != nullptr && sq->sq_length != nullptr;
}

bool exact_list_or_tuple(PyObject* obj) { return PyList_CheckExact(obj) || PyTuple_CheckExact(obj); }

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

PyObject* not_an_index_key(PyObject* key) {
    return PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
}

// ---- the operations both wrappers share, over one binding ------------------------------------------

template <class Host>
struct Ops {
    static Host& host() { return Host::get_instance(); }

    static Py_ssize_t sq_length(PyObject* self) {
        int n = host().SqLength(fn_handle_of(self));
        if (PyErr_Occurred()) return -1;
        if (n < 0) {
            PyErr_Format(PyExc_RuntimeError, "the managed collection reported a negative length (%d)", n);
            return -1;
        }
        return n;
    }

    static PyObject* length(PyObject* self, void*) {
        Py_ssize_t n = sq_length(self);
        return n < 0 ? nullptr : PyLong_FromSsize_t(n);
    }

    static PyObject* sq_item(PyObject* self, Py_ssize_t i) {
        if (index_out_of_range(i)) return nullptr;
        void* out = nullptr;
        int status = host().SqGetItem(fn_handle_of(self), static_cast<int>(i), &out);
        auto* item = static_cast<PyObject*>(out);
        if (PyErr_Occurred()) {
            Py_XDECREF(item);
            return nullptr;
        }
        if (status == 0 && item != nullptr) return item;
        Py_XDECREF(item);
        if (status == 2) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        managed_failure("SqGetItem");
        return nullptr;
    }

    // A new list of the items at start, start + step, ... (count of them).
    static PyObject* read_items(PyObject* self, const SliceRange& r) {
        PyObject* list = PyList_New(r.count);
        if (list == nullptr) return nullptr;
        void* h = fn_handle_of(self);
        auto get = host().SqGetItemNoCheck;
        for (Py_ssize_t k = 0; k < r.count; ++k) {
            PyObject* item = get(h, r.at(k));
            if (item == nullptr || PyErr_Occurred()) {
                Py_XDECREF(item);
                Py_DECREF(list);
                managed_failure("SqGetItemNoCheck");
                return nullptr;
            }
            PyList_SET_ITEM(list, k, item);
        }
        return list;
    }

    // Stores the items of `list` (new references kept by the caller) from index 0 on, one by one.
    static PyObject* fill_from_start(PyObject* self, PyObject* list, Py_ssize_t length) {
        void* h = fn_handle_of(self);
        auto get = host().SqGetItemNoCheck;
        for (Py_ssize_t i = 0; i < length; ++i) {
            PyObject* item = get(h, static_cast<int>(i));
            if (item == nullptr || PyErr_Occurred()) {
                Py_XDECREF(item);
                managed_failure("SqGetItemNoCheck");
                return nullptr;
            }
            PyList_SET_ITEM(list, i, item);
        }
        return list;
    }

    static PyObject* mp_subscript(PyObject* self, PyObject* key) {
        Py_ssize_t length = sq_length(self);
        if (length < 0) return nullptr;
        if (PyIndex_Check(key)) {
            Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
            if (i == -1 && PyErr_Occurred()) return nullptr;
            if (i < 0) i += length;
            return sq_item(self, i);
        }
        if (PySlice_Check(key)) {
            SliceRange r;
            if (!r.read(key, length)) return nullptr;
            if (r.count <= 0) return PyList_New(0);
            return read_items(self, r);
        }
        return not_an_index_key(key);
    }

    // Item assignment once the index is known; deletion is the caller's.
    static int store_item(PyObject* self, Py_ssize_t i, PyObject* value) {
        if (index_out_of_range(i)) return -1;
        VariantArg record;
        if (!classify(value, &record)) return -1;
        int status = host().SqSetItem(fn_handle_of(self), static_cast<int>(i), &record);
        return item_status(status, "SqSetItem");
    }

    static int item_status(int status, const char* member) {
        if (PyErr_Occurred()) return -1;
        if (status == 0) return 0;
        if (status == 2) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -1;
        }
        managed_failure(member);
        return -1;
    }

    static int store_one(void* h, int index, PyObject* item) {
        VariantArg record;
        if (!classify(item, &record)) return -1;
        host().SqSetItemNoChek(h, index, &record);
        return PyErr_Occurred() ? -1 : 0;
    }

    // a[s] = v with a source of exactly the slice's size.
    static int assign_slice(PyObject* self, const SliceRange& r, PyObject* value) {
        void* h = fn_handle_of(self);
        if (exact_list_or_tuple(value)) {
            PyObject* fast = PySequence_Fast(value, kMustAssign);
            if (fast == nullptr) return -1;
            Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
            int rc = 0;
            if (size != r.count) {
                PyErr_Format(PyExc_ValueError, kSizeMismatch, size, r.count);
                rc = -1;
            }
            PyObject** items = PySequence_Fast_ITEMS(fast);
            for (Py_ssize_t k = 0; rc == 0 && k < size; ++k) rc = store_one(h, r.at(k), items[k]);
            Py_DECREF(fast);
            return rc;
        }
        if (!PySequence_Check(value) || !has_sq_length(value)) {
            PyErr_SetString(PyExc_TypeError, kMustAssign);
            return -1;
        }
        Py_ssize_t size = PySequence_Size(value);
        if (size < 0) return -1;
        if (size != r.count) {
            PyErr_Format(PyExc_ValueError, kSizeMismatch, size, r.count);
            return -1;
        }
        VariantArg source{VARIANT_HANDLE_REFERENCE, nullptr};
        if (wrapper_record(value, &source)) {
            int done = host().MpSetItems(h, &source, r.at(0), static_cast<int>(r.count), static_cast<int>(r.step));
            if (PyErr_Occurred()) return -1;
            if (done == 1) return 0;
        }
        if (r.count <= 0) return 0;
        // The source is read whole before the first item is stored, so that a source that reads the
        // target itself (a[::-1] = a, or another wrapper over the same managed array) sees the old items.
        PyObject* snapshot = PyList_New(r.count);
        if (snapshot == nullptr) return -1;
        for (Py_ssize_t k = 0; k < r.count; ++k) {
            PyObject* item = PySequence_GetItem(value, k);
            if (item == nullptr) {
                Py_DECREF(snapshot);
                return -1;
            }
            PyList_SET_ITEM(snapshot, k, item);
        }
        int rc = 0;
        for (Py_ssize_t k = 0; rc == 0 && k < r.count; ++k) rc = store_one(h, r.at(k), PyList_GET_ITEM(snapshot, k));
        Py_DECREF(snapshot);
        return rc;
    }

    static int sq_contains(PyObject* self, PyObject* value) {
        VariantArg record;
        if (!classify(value, &record)) return -1;
        int found = host().SqContains(fn_handle_of(self), &record);
        if (PyErr_Occurred()) return -1;
        return found != 0 ? 1 : 0;
    }

    static PyObject* contains(PyObject* self, PyObject* value) {
        int found = sq_contains(self, value);
        return found < 0 ? nullptr : PyBool_FromLong(found);
    }

    static PyObject* sq_concat(PyObject* self, PyObject* other) {
        Py_ssize_t length = sq_length(self);
        if (length < 0) return nullptr;
        if (exact_list_or_tuple(other)) {
            PyObject* fast = PySequence_Fast(other, "argument must be iterable");
            if (fast == nullptr) return nullptr;
            Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
            PyObject* list = PyList_New(length + size);
            if (list != nullptr && fill_from_start(self, list, length) == nullptr) Py_CLEAR(list);
            PyObject** items = PySequence_Fast_ITEMS(fast);
            for (Py_ssize_t j = 0; list != nullptr && j < size; ++j)
                PyList_SET_ITEM(list, length + j, Py_NewRef(items[j]));
            Py_DECREF(fast);
            return list;
        }
        if (PySequence_Check(other) && has_sq_length(other)) {
            Py_ssize_t size = PySequence_Size(other);
            if (size < 0) return nullptr;
            PyObject* list = PyList_New(length + size);
            if (list == nullptr) return nullptr;
            if (fill_from_start(self, list, length) == nullptr) {
                Py_DECREF(list);
                return nullptr;
            }
            for (Py_ssize_t j = 0; j < size; ++j) {
                PyObject* item = PySequence_GetItem(other, j);
                if (item == nullptr) {
                    Py_DECREF(list);
                    return nullptr;
                }
                PyList_SET_ITEM(list, length + j, item);
            }
            return list;
        }
        if (Py_TYPE(other)->tp_iter == nullptr && !PySequence_Check(other)) {
            PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
            return nullptr;
        }
        PyObject* list = PyList_New(length);
        if (list == nullptr) return nullptr;
        if (fill_from_start(self, list, length) == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyObject* it = PyObject_GetIter(other);
        if (it == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "argument must be iterable");
            Py_DECREF(list);
            return nullptr;
        }
        while (PyObject* item = PyIter_Next(it)) {
            int rc = PyList_Append(list, item);
            Py_DECREF(item);
            if (rc < 0) break;
        }
        Py_DECREF(it);
        if (PyErr_Occurred()) Py_CLEAR(list);
        return list;
    }

    static PyObject* sq_repeat(PyObject* self, Py_ssize_t n) {
        Py_ssize_t length = sq_length(self);
        if (length < 0) return nullptr;
        if (n <= 0 || length == 0) return PyList_New(0);
        // The result is indexed like the managed collections: its size must stay within int32.
        if (n > INT32_MAX / length) {
            PyErr_SetString(PyExc_OverflowError, "repeated list is too long");
            return nullptr;
        }
        PyObject* list = PyList_New(length * n);
        if (list == nullptr) return nullptr;
        void* h = fn_handle_of(self);
        auto get = host().SqGetItemNoCheck;
        for (Py_ssize_t i = 0; i < length; ++i) {
            PyObject* item = get(h, static_cast<int>(i));
            if (item == nullptr || PyErr_Occurred()) {
                Py_XDECREF(item);
                Py_DECREF(list);
                managed_failure("SqGetItemNoCheck");
                return nullptr;
            }
            for (Py_ssize_t k = 0; k < n; ++k) PyList_SET_ITEM(list, i + k * length, k == 0 ? item : Py_NewRef(item));
        }
        return list;
    }

    static PyObject* copy(PyObject* self, PyObject*) { return sq_repeat(self, 1); }

    static PyObject* index(PyObject* self, PyObject* args) {
        VariantArg record{VARIANT_NONE, nullptr};
        Py_ssize_t start = 0, stop = 0;
        if (!PyArg_ParseTuple(args, "O&|nn:index", fn_conv_py_variant_to_clr_variant, &record, &start, &stop))
            return nullptr;
        if (index_out_of_range(start) || index_out_of_range(stop)) return nullptr;
        Py_ssize_t given = PyTuple_GET_SIZE(args);
        int at = host().IndexBy(fn_handle_of(self), given >= 2 ? 1 : 0, static_cast<int>(start), given >= 3 ? 1 : 0,
                                static_cast<int>(stop), &record);
        if (PyErr_Occurred()) return nullptr;
        if (at >= 0) return PyLong_FromLong(at);
        PyErr_SetString(PyExc_ValueError, "value is not in list");
        return nullptr;
    }

    static PyObject* count(PyObject* self, PyObject* value) {
        VariantArg record;
        if (!classify(value, &record)) return nullptr;
        int n = host().CountOf(fn_handle_of(self), &record);
        if (PyErr_Occurred()) return nullptr;
        return PyLong_FromLong(n);
    }

    static PyObject* sort(PyObject* self, PyObject* args, PyObject* kwds) {
        static const char* keywords[] = {"key", "reverse", nullptr};
        PyObject* key = nullptr;
        int reverse = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Op:sort", const_cast<char**>(keywords), &key, &reverse))
            return nullptr;
        if (key != nullptr && key != Py_None) {
            PyErr_SetString(PyExc_ValueError, "custom sorting key is not supported");
            return nullptr;
        }
        host().Sort(fn_handle_of(self), reverse ? 1 : 0);
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }

    static PyObject* reverse(PyObject* self, PyObject*) {
        host().Reverse(fn_handle_of(self));
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }

    // ---- conversion and casting services ----

    static int convert(PyObject* obj, VariantArg* out, PyTypeObject* type, bool (*invalidate)(), const char* refusal) {
        if (obj == Py_None) {
            *out = VariantArg{VARIANT_HANDLE_REFERENCE, nullptr};
            return 1;
        }
        if (PyObject_TypeCheck(obj, type)) {
            *out = VariantArg{VARIANT_HANDLE_REFERENCE, fn_handle_of(obj)};
            return 1;
        }
        if (fn_handle_holder_of(obj) == HandleHolder::Reference) {
            if (invalidate()) return 0;
            void* handle = fn_handle_of(obj);
            int assignable = host().IsAssignable(handle);
            if (PyErr_Occurred()) return 0;
            if (assignable != 0) {
                *out = VariantArg{VARIANT_HANDLE_REFERENCE, handle};
                return 1;
            }
        } else if (PyList_Check(obj)) {
            *out = VariantArg{VARIANT_HANDLE_PY_DRIVEN, obj};
            return 1;
        } else if (PySequence_Check(obj) && has_sq_length(obj)) {
            *out = VariantArg{VARIANT_HANDLE_PY_SEQUENCE, obj};
            return 1;
        }
        PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(obj)->tp_name);
        return 0;
    }

    // "_cast_as(x)": the source record as "_cast_to" builds it, through "btp_CastAs".
    static PyObject* cast_as(PyObject* arg, PyTypeObject* type, bool (*invalidate)()) {
        if (invalidate()) return nullptr;
        VariantArg record{VARIANT_HANDLE_REFERENCE, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_handle(arg, &record)) return fn_not_castable();
        void* out = nullptr;
        int status = host().CastAs(&record, &out);
        if (PyErr_Occurred()) return fn_drop_failed_result(out);
        if (status == 0) return fn_not_castable();
        PyObject* value = fn_conv_clr_clsobj_to_py_clsobj(out, type);
        if (value == nullptr) return nullptr;
        PyObject* result = fn_cast_result(status, value);
        Py_DECREF(value);
        return result;
    }
};

using ArrayOps = Ops<PyHost_ph_Array>;
using ArrListOps = Ops<PyHost_ph_ArrList>;

}  // namespace

// ---- validity (exported) -----------------------------------------------------------------------------

bool wrpPye_uafn_array_invalidate() { return fn_raise_if_not_valid(wrpPye_aufn_array_create_aggregate_host_state()); }
bool wrpPye_uafn_arrlist_invalidate() {
    return fn_raise_if_not_valid(wrpPye_uafn_arrlist_create_aggregate_host_state());
}
bool wrpPye_bltp_array_is_not_valid(std::string& text) {
    return fn_host_state_text(wrpPye_aufn_array_create_aggregate_host_state(), text);
}
bool wrpPye_bltp_arrlist_is_not_valid(std::string& text) {
    return fn_host_state_text(wrpPye_uafn_arrlist_create_aggregate_host_state(), text);
}

PyObject* wrpPye_tpsb_array_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (wrpPye_uafn_array_invalidate()) return nullptr;
    return fn_new_wrapper(type, args, kwds);
}

PyObject* wrpPye_tpsb_arrlist_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (wrpPye_uafn_arrlist_invalidate()) return nullptr;
    return fn_new_wrapper(type, args, kwds);
}

int wrpPye_conv_py_to_clr_array(PyObject* obj, VariantArg* out) {
    return ArrayOps::convert(obj, out, &wrpPye_tyds_ArrayWrapper, wrpPye_uafn_array_invalidate,
                             "can't build Array value from '%s'");
}

int wrpPye_conv_py_to_clr_arrlist(PyObject* obj, VariantArg* out) {
    return ArrListOps::convert(obj, out, &wrpPye_tyds_ArrListWrapper, wrpPye_uafn_arrlist_invalidate,
                               "can't build ArrayList value from '%s'");
}

// ---- _ArrayWrapper ---------------------------------------------------------------------------------

namespace {

const PyCasting<PyHost_ph_Array, PyCastArg::Handle, true> kArrayCasting{&wrpPye_tyds_ArrayWrapper,
                                                                       wrpPye_uafn_array_invalidate};

}  // namespace

Py_ssize_t wrpPye_bltp_array_sq_length(PyObject* self) { return ArrayOps::sq_length(self); }
PyObject* wrpPye_bltp_array_length(PyObject* self, void* closure) { return ArrayOps::length(self, closure); }
PyObject* wrpPye_bltp_array_sq_item(PyObject* self, Py_ssize_t i) { return ArrayOps::sq_item(self, i); }
PyObject* wrpPye_bltp_array_mp_subscript(PyObject* self, PyObject* key) { return ArrayOps::mp_subscript(self, key); }

int wrpPye_bltp_array_sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_ValueError, "elements removing not supported");
        return -1;
    }
    return ArrayOps::store_item(self, i, value);
}

int wrpPye_bltp_array_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) {
    Py_ssize_t length = ArrayOps::sq_length(self);
    if (length < 0) return -1;
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) return -1;
        if (i < 0) i += length;
        return wrpPye_bltp_array_sq_ssitem(self, i, value);
    }
    if (PySlice_Check(key)) {
        SliceRange r;
        if (!r.read(key, length)) return -1;
        if (value == nullptr) {
            PyErr_SetString(PyExc_ValueError, "elements removing not supported");
            return -1;
        }
        return ArrayOps::assign_slice(self, r, value);
    }
    not_an_index_key(key);
    return -1;
}

int wrpPye_bltp_array_sq_contains(PyObject* self, PyObject* value) { return ArrayOps::sq_contains(self, value); }
PyObject* wrpPye_bltp_array_sq_concat(PyObject* self, PyObject* other) { return ArrayOps::sq_concat(self, other); }
PyObject* wrpPye_bltp_array_sq_repeat(PyObject* self, Py_ssize_t n) { return ArrayOps::sq_repeat(self, n); }
PyObject* wrpPye_bltp_array_index(PyObject* self, PyObject* args) { return ArrayOps::index(self, args); }
PyObject* wrpPye_bltp_array_count(PyObject* self, PyObject* value) { return ArrayOps::count(self, value); }
PyObject* wrpPye_bltp_array_sort(PyObject* self, PyObject* args, PyObject* kwds) {
    return ArrayOps::sort(self, args, kwds);
}
PyObject* wrpPye_bltp_array_reverse(PyObject* self, PyObject* unused) { return ArrayOps::reverse(self, unused); }
PyObject* wrpPye_bltp_array_copy(PyObject* self, PyObject* unused) { return ArrayOps::copy(self, unused); }
PyObject* wrpPye_bltp_array_contains(PyObject* self, PyObject* value) { return ArrayOps::contains(self, value); }
PyObject* wrpPye_bltp_array_type_of(PyObject*, PyObject*) { return kArrayCasting.type_of(); }
PyObject* wrpPye_bltp_array_cast_to(PyObject*, PyObject* arg) { return kArrayCasting.cast_to(arg); }
PyObject* wrpPye_bltp_array_cast_from(PyObject*, PyObject*) { return fn_not_castable(); }
PyObject* wrpPygn_bltp_array_is_assignable(PyObject*, PyObject* arg) { return kArrayCasting.is_assignable(arg); }
PyObject* wrpPye_bltp_array_reinterpret_obj(PyObject*, PyObject* arg) { return kArrayCasting.reinterpret_obj(arg); }
PyObject* wrpPye_bltp_array_cast_as(PyObject*, PyObject* arg) {
    return ArrayOps::cast_as(arg, &wrpPye_tyds_ArrayWrapper, wrpPye_uafn_array_invalidate);
}

namespace {

PySequenceMethods wrpPye_tysd_ArrayWrapper = {
    .sq_length = wrpPye_bltp_array_sq_length,
    .sq_concat = wrpPye_bltp_array_sq_concat,
    .sq_repeat = wrpPye_bltp_array_sq_repeat,
    .sq_item = wrpPye_bltp_array_sq_item,
    .sq_ass_item = wrpPye_bltp_array_sq_ssitem,
    .sq_contains = wrpPye_bltp_array_sq_contains,
};

PyMappingMethods wrpPye_tygd_ArrayWrapper = {
    .mp_length = wrpPye_bltp_array_sq_length,
    .mp_subscript = wrpPye_bltp_array_mp_subscript,
    .mp_ass_subscript = wrpPye_bltp_array_mp_ssubscript,
};

PyMethodDef wrpPye_tymd_ArrayWrapper[] = {
    {"index", wrpPye_bltp_array_index, METH_VARARGS, nullptr},
    {"count", wrpPye_bltp_array_count, METH_O, nullptr},
    {"sort", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(wrpPye_bltp_array_sort)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", wrpPye_bltp_array_reverse, METH_NOARGS, nullptr},
    {"copy", wrpPye_bltp_array_copy, METH_NOARGS, nullptr},
    {"contains", wrpPye_bltp_array_contains, METH_O, nullptr},
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"_type_of", wrpPye_bltp_array_type_of, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", wrpPye_bltp_array_cast_to, METH_O | METH_STATIC, nullptr},
    {"_cast_from", wrpPye_bltp_array_cast_from, METH_O, nullptr},
    {"_is_assignable", wrpPygn_bltp_array_is_assignable, METH_O | METH_STATIC, nullptr},
    {"_reinterpret_obj", wrpPye_bltp_array_reinterpret_obj, METH_O | METH_STATIC, nullptr},
    {"_cast_as", wrpPye_bltp_array_cast_as, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef wrpPye_typd_ArrayWrapper[] = {
    {"length", wrpPye_bltp_array_length, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_ArrayWrapper = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._kovrin._interop._ArrayWrapper",
    .tp_basicsize = sizeof(PyClrObject),
    .tp_dealloc = wrapClrObject_tp_dealloc,
    .tp_as_sequence = &wrpPye_tysd_ArrayWrapper,
    .tp_as_mapping = &wrpPye_tygd_ArrayWrapper,
    .tp_hash = wrapClrObject_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_richcompare = wrapClrObject_tp_richcompare,
    .tp_iter = wrpPye_bltp_iterable_iter,
    .tp_methods = wrpPye_tymd_ArrayWrapper,
    .tp_getset = wrpPye_typd_ArrayWrapper,
    .tp_init = wrapClrObject_tp_init_fault,
    .tp_new = wrpPye_tpsb_array_tp_new,
};

// ---- _ArrListWrapper -------------------------------------------------------------------------------

namespace {

const PyCasting<PyHost_ph_ArrList, PyCastArg::Handle, true> kArrListCasting{&wrpPye_tyds_ArrListWrapper,
                                                                           wrpPye_uafn_arrlist_invalidate};

PyHost_ph_ArrList& arrlist() { return PyHost_ph_ArrList::get_instance(); }

// Adds one item as append does: 0, or -1 with an error.
int append_one(void* h, PyObject* item) {
    VariantArg record;
    if (!classify(item, &record)) return -1;
    arrlist().Add(h, &record);
    return PyErr_Occurred() ? -1 : 0;
}

// "EnsureCapacity" for a number of items about to be added; false with an error.
bool reserve(void* h, Py_ssize_t n) {
    arrlist().EnsureCapacity(h, static_cast<int>(n > INT32_MAX ? INT32_MAX : n));
    return !PyErr_Occurred();
}

// del a[s]: the range is handed over from its highest index down; a contiguous range by its lowest.
int delete_slice(PyObject* self, const SliceRange& r) {
    Py_ssize_t start = r.start, step = r.step, count = r.count;
    if (step > 0) {
        start = start + (count - 1) * step;
        step = -step;
    }
    if (step == -1) start = start - count + 1;
    if (start < 0) start = 0;
    arrlist().MpRemoveItems(fn_handle_of(self), static_cast<int>(start), static_cast<int>(count),
                            static_cast<int>(step));
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace

Py_ssize_t wrpPye_bltp_arrlist_sq_length(PyObject* self) { return ArrListOps::sq_length(self); }
PyObject* wrpPye_bltp_arrlist_length(PyObject* self, void* closure) { return ArrListOps::length(self, closure); }
PyObject* wrpPye_bltp_arrlist_sq_item(PyObject* self, Py_ssize_t i) { return ArrListOps::sq_item(self, i); }
PyObject* wrpPye_bltp_arrlist_mp_subscript(PyObject* self, PyObject* key) {
    return ArrListOps::mp_subscript(self, key);
}

int wrpPye_bltp_arrlist_sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) {
    if (index_out_of_range(i)) return -1;
    if (value == nullptr) {
        int status = arrlist().RemoveAt(fn_handle_of(self), static_cast<int>(i));
        return ArrListOps::item_status(status, "RemoveAt");
    }
    return ArrListOps::store_item(self, i, value);
}

int wrpPye_bltp_arrlist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) {
    Py_ssize_t length = ArrListOps::sq_length(self);
    if (length < 0) return -1;
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) return -1;
        if (i < 0) i += length;
        return wrpPye_bltp_arrlist_sq_ssitem(self, i, value);
    }
    if (PySlice_Check(key)) {
        SliceRange r;
        if (!r.read(key, length)) return -1;
        if (value == nullptr) return delete_slice(self, r);
        return ArrListOps::assign_slice(self, r, value);
    }
    not_an_index_key(key);
    return -1;
}

int wrpPye_bltp_arrlist_sq_contains(PyObject* self, PyObject* value) { return ArrListOps::sq_contains(self, value); }
PyObject* wrpPye_bltp_arrlist_sq_concat(PyObject* self, PyObject* other) { return ArrListOps::sq_concat(self, other); }
PyObject* wrpPye_bltp_arrlist_sq_repeat(PyObject* self, Py_ssize_t n) { return ArrListOps::sq_repeat(self, n); }

PyObject* wrpPye_bltp_arrlist_append(PyObject* self, PyObject* value) {
    if (append_one(fn_handle_of(self), value) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* wrpPye_bltp_arrlist_extend(PyObject* self, PyObject* value) {
    void* h = fn_handle_of(self);
    VariantArg source{VARIANT_HANDLE_REFERENCE, nullptr};
    if (wrapper_record(value, &source)) {
        int done = arrlist().SqInplaceConcat(h, &source);
        if (PyErr_Occurred()) return nullptr;
        if (done == 1) Py_RETURN_NONE;
    }
    if (exact_list_or_tuple(value)) {
        PyObject* fast = PySequence_Fast(value, "argument must be iterable");
        if (fast == nullptr) return nullptr;
        Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
        int rc = reserve(h, size) ? 0 : -1;
        PyObject** items = PySequence_Fast_ITEMS(fast);
        for (Py_ssize_t k = 0; rc == 0 && k < size; ++k) rc = append_one(h, items[k]);
        Py_DECREF(fast);
        if (rc < 0) return nullptr;
        Py_RETURN_NONE;
    }
    if (PySequence_Check(value) && has_sq_length(value)) {
        Py_ssize_t size = PySequence_Size(value);
        if (size < 0) return nullptr;
        if (!reserve(h, size)) return nullptr;
        for (Py_ssize_t k = 0; k < size; ++k) {
            PyObject* item = PySequence_GetItem(value, k);
            if (item == nullptr) return nullptr;
            int rc = append_one(h, item);
            Py_DECREF(item);
            if (rc < 0) return nullptr;
        }
        Py_RETURN_NONE;
    }
    if (Py_TYPE(value)->tp_iter == nullptr && !PySequence_Check(value)) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return nullptr;
    }
    PyObject* it = PyObject_GetIter(value);
    if (it == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "argument must be iterable");
        return nullptr;
    }
    while (PyObject* item = PyIter_Next(it)) {
        int rc = append_one(h, item);
        Py_DECREF(item);
        if (rc < 0) break;
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* wrpPye_bltp_arrlist_sq_inplace_concat(PyObject* self, PyObject* other) {
    PyObject* done = wrpPye_bltp_arrlist_extend(self, other);
    if (done == nullptr) return nullptr;
    Py_DECREF(done);
    return Py_NewRef(self);
}

PyObject* wrpPye_bltp_arrlist_sq_inplace_repeat(PyObject* self, Py_ssize_t n) {
    if (!fits_int32(n)) return PyErr_Format(PyExc_OverflowError, kCountRange, n);
    arrlist().SqInplaceRepeat(fn_handle_of(self), static_cast<int>(n));
    if (PyErr_Occurred()) return nullptr;
    return Py_NewRef(self);
}

PyObject* wrpPye_bltp_arrlist_insert(PyObject* self, PyObject* args) {
    Py_ssize_t index = 0;
    VariantArg record{VARIANT_NONE, nullptr};
    if (!PyArg_ParseTuple(args, "nO&:insert", &index, fn_conv_py_variant_to_clr_variant, &record)) return nullptr;
    if (index_out_of_range(index)) return nullptr;
    arrlist().Insert(fn_handle_of(self), static_cast<int>(index), &record);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* wrpPye_bltp_arrlist_remove(PyObject* self, PyObject* value) {
    VariantArg record;
    if (!classify(value, &record)) return nullptr;
    int removed = arrlist().Remove(fn_handle_of(self), &record);
    if (PyErr_Occurred()) return nullptr;
    if (removed != 0) Py_RETURN_NONE;
    PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
    return nullptr;
}

PyObject* wrpPye_bltp_arrlist_pop(PyObject* self, PyObject* args) {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "pop", 0, 1)) return nullptr;
    int has_index = 0;
    Py_ssize_t index = 0;
    if (given == 1 && PyTuple_GET_ITEM(args, 0) != Py_None) {
        if (!fn_conv_py_obj_to_ssize_t(PyTuple_GET_ITEM(args, 0), &index)) return nullptr;
        if (index_out_of_range(index)) return nullptr;
        has_index = 1;
    }
    void* out = nullptr;
    int status = arrlist().Pop(fn_handle_of(self), has_index, static_cast<int>(index), &out);
    auto* item = static_cast<PyObject*>(out);
    if (PyErr_Occurred()) {
        Py_XDECREF(item);
        return nullptr;
    }
    if (status == 0 && item != nullptr) return item;
    Py_XDECREF(item);
    if (status == 1) {
        PyErr_SetString(PyExc_IndexError, "pop from empty list");
        return nullptr;
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
        return nullptr;
    }
    managed_failure("Pop");
    return nullptr;
}

PyObject* wrpPye_bltp_arrlist_clear(PyObject* self, PyObject*) {
    arrlist().Clear(fn_handle_of(self));
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* wrpPye_bltp_arrlist_index(PyObject* self, PyObject* args) { return ArrListOps::index(self, args); }
PyObject* wrpPye_bltp_arrlist_count(PyObject* self, PyObject* value) { return ArrListOps::count(self, value); }
PyObject* wrpPye_bltp_arrlist_sort(PyObject* self, PyObject* args, PyObject* kwds) {
    return ArrListOps::sort(self, args, kwds);
}
PyObject* wrpPye_bltp_arrlist_reverse(PyObject* self, PyObject* unused) { return ArrListOps::reverse(self, unused); }
PyObject* wrpPye_bltp_arrlist_copy(PyObject* self, PyObject* unused) { return ArrListOps::copy(self, unused); }
PyObject* wrpPye_bltp_arrlist_contains(PyObject* self, PyObject* value) { return ArrListOps::contains(self, value); }
PyObject* wrpPye_bltp_arrlist_type_of(PyObject*, PyObject*) { return kArrListCasting.type_of(); }
PyObject* wrpPye_bltp_arrlist_cast_to(PyObject*, PyObject* arg) { return kArrListCasting.cast_to(arg); }
PyObject* wrpPye_bltp_arrlist_cast_from(PyObject*, PyObject*) { return fn_not_castable(); }
PyObject* wrpPygn_bltp_arrlist_is_assignable(PyObject*, PyObject* arg) { return kArrListCasting.is_assignable(arg); }
PyObject* wrpPye_bltp_arrlist_reinterpret_obj(PyObject*, PyObject* arg) {
    return kArrListCasting.reinterpret_obj(arg);
}
PyObject* wrpPye_bltp_arrlist_cast_as(PyObject*, PyObject* arg) {
    return ArrListOps::cast_as(arg, &wrpPye_tyds_ArrListWrapper, wrpPye_uafn_arrlist_invalidate);
}

namespace {

PySequenceMethods wrpPye_tysd_ArrListWrapper = {
    .sq_length = wrpPye_bltp_arrlist_sq_length,
    .sq_concat = wrpPye_bltp_arrlist_sq_concat,
    .sq_repeat = wrpPye_bltp_arrlist_sq_repeat,
    .sq_item = wrpPye_bltp_arrlist_sq_item,
    .sq_ass_item = wrpPye_bltp_arrlist_sq_ssitem,
    .sq_contains = wrpPye_bltp_arrlist_sq_contains,
    .sq_inplace_concat = wrpPye_bltp_arrlist_sq_inplace_concat,
    .sq_inplace_repeat = wrpPye_bltp_arrlist_sq_inplace_repeat,
};

PyMappingMethods wrpPye_tygd_ArrListWrapper = {
    .mp_length = wrpPye_bltp_arrlist_sq_length,
    .mp_subscript = wrpPye_bltp_arrlist_mp_subscript,
    .mp_ass_subscript = wrpPye_bltp_arrlist_mp_ssubscript,
};

PyMethodDef wrpPye_tymd_ArrListWrapper[] = {
    {"extend", wrpPye_bltp_arrlist_extend, METH_O, nullptr},
    {"append", wrpPye_bltp_arrlist_append, METH_O, nullptr},
    {"insert", wrpPye_bltp_arrlist_insert, METH_VARARGS, nullptr},
    {"remove", wrpPye_bltp_arrlist_remove, METH_O, nullptr},
    {"pop", wrpPye_bltp_arrlist_pop, METH_VARARGS, nullptr},
    {"clear", wrpPye_bltp_arrlist_clear, METH_NOARGS, nullptr},
    {"index", wrpPye_bltp_arrlist_index, METH_VARARGS, nullptr},
    {"count", wrpPye_bltp_arrlist_count, METH_O, nullptr},
    {"sort", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(wrpPye_bltp_arrlist_sort)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", wrpPye_bltp_arrlist_reverse, METH_NOARGS, nullptr},
    {"copy", wrpPye_bltp_arrlist_copy, METH_NOARGS, nullptr},
    {"contains", wrpPye_bltp_arrlist_contains, METH_O, nullptr},
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"_type_of", wrpPye_bltp_arrlist_type_of, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", wrpPye_bltp_arrlist_cast_to, METH_O | METH_STATIC, nullptr},
    {"_cast_from", wrpPye_bltp_arrlist_cast_from, METH_O, nullptr},
    {"_is_assignable", wrpPygn_bltp_arrlist_is_assignable, METH_O | METH_STATIC, nullptr},
    {"_reinterpret_obj", wrpPye_bltp_arrlist_reinterpret_obj, METH_O | METH_STATIC, nullptr},
    {"_cast_as", wrpPye_bltp_arrlist_cast_as, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef wrpPye_typd_ArrListWrapper[] = {
    {"length", wrpPye_bltp_arrlist_length, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_ArrListWrapper = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._kovrin._interop._ArrListWrapper",
    .tp_basicsize = sizeof(PyClrObject),
    .tp_dealloc = wrapClrObject_tp_dealloc,
    .tp_as_sequence = &wrpPye_tysd_ArrListWrapper,
    .tp_as_mapping = &wrpPye_tygd_ArrListWrapper,
    .tp_hash = wrapClrObject_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_richcompare = wrapClrObject_tp_richcompare,
    .tp_iter = wrpPye_bltp_iterable_iter,
    .tp_methods = wrpPye_tymd_ArrListWrapper,
    .tp_getset = wrpPye_typd_ArrListWrapper,
    .tp_init = wrapClrObject_tp_init_fault,
    .tp_new = wrpPye_tpsb_arrlist_tp_new,
};
