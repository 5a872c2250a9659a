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
#include "list_protocol.h"
#include "slice.h"
#include "variant.h"
#include "runtime/interop_bindings.h"

namespace {

// ---- binding singletons ----------------------------------------------------------------------------

using CreateFrom = void* (*)(void*);

class PyHost_ph_Array {
public:
    static constexpr const char* kManagedType = BRIMLE_MANAGED_SiApiArray;
    __attribute__((always_inline)) static PyHost_ph_Array& get_instance() {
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
    // Binding runs once: kept out of get_instance, which inlines into every call (built inline, its
    // member table would be made before the once-only test on every call).
    __attribute__((noinline, cold)) PyHost_ph_Array() {
        fn_bind_interop(state, kManagedType,
                        {BRIMLE_BIND_ARRAY(BRIMLE_INTEROP_MEMBER)});
    }
};

class PyHost_ph_ArrList {
public:
    static constexpr const char* kManagedType = BRIMLE_MANAGED_SiApiArrayList;
    __attribute__((always_inline)) static PyHost_ph_ArrList& get_instance() {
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
    // Binding runs once: kept out of get_instance, which inlines into every call (built inline, its
    // member table would be made before the once-only test on every call).
    __attribute__((noinline, cold)) PyHost_ph_ArrList() {
        fn_bind_interop(state, kManagedType,
                        {BRIMLE_BIND_ARRAY_LIST(BRIMLE_INTEROP_MEMBER)});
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

// ---- the operations both wrappers share, over one binding ------------------------------------------

using list_protocol::has_sq_length;

// The list protocol's view of one array binding: arrays refuse deletion, array lists add the mutators.
template <class Host, bool kMutable>
struct ArrayBinding : list_protocol::VariantItems {
    static constexpr bool kDeletes = kMutable;
    // The result is indexed like the managed collections: its size must stay within int32.
    static constexpr Py_ssize_t kRepeatLimit = INT32_MAX;
    static constexpr bool kSnapshotEverySource = true;
    static constexpr bool kContiguousFromLowest = true;

    __attribute__((always_inline)) static Host& host() { return Host::get_instance(); }

    __attribute__((always_inline)) static Py_ssize_t length(PyObject* self) {
        int n = host().SqLength(fn_handle_of(self));
        if (PyErr_Occurred()) return -1;
        if (n < 0) {
            PyErr_Format(PyExc_RuntimeError, "the managed collection reported a negative length (%d)", n);
            return -1;
        }
        return n;
    }
    __attribute__((always_inline)) static int get_item(void* h, int i, void** out) { return list_protocol::checked_status(host().SqGetItem(h, i, out)); }
    static PyObject* get_item_no_check(void* h, int i) { return host().SqGetItemNoCheck(h, i); }
    static int set_item(void* h, int i, VariantArg* v) { return host().SqSetItem(h, i, v); }
    static void set_item_no_check(void* h, int i, VariantArg* v) { host().SqSetItemNoChek(h, i, v); }
    static int set_items(void* h, VariantArg* src, int start, int count, int step) {
        return host().MpSetItems(h, src, start, count, step);
    }
    static int contains(void* h, VariantArg* v) { return host().SqContains(h, v); }
    static int count_of(void* h, VariantArg* v) { return host().CountOf(h, v); }
    static int index_by(void* h, int hs, int s, int he, int e, VariantArg* v) { return host().IndexBy(h, hs, s, he, e, v); }
    static void sort(void* h, int rev) { host().Sort(h, rev); }
    static void reverse(void* h) { host().Reverse(h); }
    // The array list's mutators.
    static void add(void* h, VariantArg* v) { host().Add(h, v); }
    static void insert(void* h, int i, VariantArg* v) { host().Insert(h, i, v); }
    static int remove(void* h, VariantArg* v) { return host().Remove(h, v); }
    static int remove_at(void* h, int i) { return host().RemoveAt(h, i); }
    static int pop(void* h, int has_index, int index, void** out) { return host().Pop(h, has_index, index, out); }
    static void clear(void* h) { host().Clear(h); }
    static int inplace_concat(void* h, VariantArg* src) { return host().SqInplaceConcat(h, src); }
    static void inplace_repeat(void* h, int n) { host().SqInplaceRepeat(h, n); }
    static void remove_items(void* h, int start, int count, int step) { host().MpRemoveItems(h, start, count, step); }
    static bool reserve(void* h, Py_ssize_t n) {
        return list_protocol::reserve_with([h](int k) { host().EnsureCapacity(h, k); }, n);
    }
};

template <class Host, bool kMutable>
struct Ops : list_protocol::ListProtocol<ArrayBinding<Host, kMutable>> {
    __attribute__((always_inline)) static Host& host() { return Host::get_instance(); }

    static Py_ssize_t sq_length(PyObject* self) { return ArrayBinding<Host, kMutable>::length(self); }

    static PyObject* length(PyObject* self, void*) {
        Py_ssize_t n = sq_length(self);
        return n < 0 ? nullptr : PyLong_FromSsize_t(n);
    }


    // ---- conversion and casting services ----

    static int convert_arg(PyObject* obj, VariantArg* out, PyTypeObject* type, bool (*invalidate)(), const char* refusal) {
        return list_protocol::convert_collection(obj, out, type, invalidate,
                                                 [](void* h) { return host().IsAssignable(h); }, refusal);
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

using ArrayOps = Ops<PyHost_ph_Array, false>;
using ArrListOps = Ops<PyHost_ph_ArrList, true>;

}  // namespace


// ---- validity (exported) -----------------------------------------------------------------------------

bool wrpPye_uafn_array_invalidate() { return fn_raise_if_not_valid(wrpPye_aufn_array_create_aggregate_host_state()); }
bool wrpPye_uafn_arrlist_invalidate() {
    return fn_raise_if_not_valid(wrpPye_uafn_arrlist_create_aggregate_host_state());
}
bool wrpPye_bltp_array_is_not_valid(std::string& text) noexcept {
    return fn_host_state_text(wrpPye_aufn_array_create_aggregate_host_state(), text);
}
bool wrpPye_bltp_arrlist_is_not_valid(std::string& text) noexcept {
    return fn_host_state_text(wrpPye_uafn_arrlist_create_aggregate_host_state(), text);
}

PyObject* wrpPye_tpsb_array_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    if (wrpPye_uafn_array_invalidate()) return nullptr;
    return fn_new_wrapper(type, args, kwds);
}

PyObject* wrpPye_tpsb_arrlist_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    if (wrpPye_uafn_arrlist_invalidate()) return nullptr;
    return fn_new_wrapper(type, args, kwds);
}

int wrpPye_conv_py_to_clr_array(PyObject* obj, VariantArg* out) noexcept {
    return ArrayOps::convert_arg(obj, out, &wrpPye_tyds_ArrayWrapper, wrpPye_uafn_array_invalidate,
                             "can't build Array value from '%s'");
}

int wrpPye_conv_py_to_clr_arrlist(PyObject* obj, VariantArg* out) noexcept {
    return ArrListOps::convert_arg(obj, out, &wrpPye_tyds_ArrListWrapper, wrpPye_uafn_arrlist_invalidate,
                               "can't build ArrayList value from '%s'");
}

// ---- _ArrayWrapper ---------------------------------------------------------------------------------

namespace {

const PyCasting<PyHost_ph_Array, PyCastArg::Handle, true> kArrayCasting{&wrpPye_tyds_ArrayWrapper,
                                                                       wrpPye_uafn_array_invalidate};

}  // namespace

Py_ssize_t wrpPye_bltp_array_sq_length(PyObject* self) noexcept { return ArrayOps::sq_length(self); }
PyObject* wrpPye_bltp_array_length(PyObject* self, void* closure) noexcept { return ArrayOps::length(self, closure); }
PyObject* wrpPye_bltp_array_sq_item(PyObject* self, Py_ssize_t i) noexcept { return ArrayOps::sq_item(self, i); }
BRIMLE_ITEM_PATH PyObject* wrpPye_bltp_array_mp_subscript(PyObject* self, PyObject* key) noexcept { return ArrayOps::mp_subscript(self, key); }

int wrpPye_bltp_array_sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) noexcept {
    return ArrayOps::sq_ssitem(self, i, value);
}
int wrpPye_bltp_array_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) noexcept {
    return ArrayOps::mp_ssubscript(self, key, value);
}

int wrpPye_bltp_array_sq_contains(PyObject* self, PyObject* value) noexcept { return ArrayOps::sq_contains(self, value); }
PyObject* wrpPye_bltp_array_sq_concat(PyObject* self, PyObject* other) noexcept { return ArrayOps::sq_concat(self, other); }
PyObject* wrpPye_bltp_array_sq_repeat(PyObject* self, Py_ssize_t n) noexcept { return ArrayOps::sq_repeat(self, n); }
PyObject* wrpPye_bltp_array_index(PyObject* self, PyObject* args) noexcept { return ArrayOps::index(self, args); }
PyObject* wrpPye_bltp_array_count(PyObject* self, PyObject* value) noexcept { return ArrayOps::count(self, value); }
PyObject* wrpPye_bltp_array_sort(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return ArrayOps::sort(self, args, kwds);
}
PyObject* wrpPye_bltp_array_reverse(PyObject* self, PyObject* unused) noexcept { return ArrayOps::reverse(self, unused); }
PyObject* wrpPye_bltp_array_copy(PyObject* self, PyObject* unused) noexcept { return ArrayOps::copy(self, unused); }
PyObject* wrpPye_bltp_array_contains(PyObject* self, PyObject* value) noexcept { return ArrayOps::contains(self, value); }
PyObject* wrpPye_bltp_array_type_of(PyObject*, PyObject*) noexcept { return kArrayCasting.type_of(); }
PyObject* wrpPye_bltp_array_cast_to(PyObject*, PyObject* arg) noexcept { return kArrayCasting.cast_to(arg); }
PyObject* wrpPye_bltp_array_cast_from(PyObject*, PyObject*) noexcept { return fn_not_castable(); }
PyObject* wrpPygn_bltp_array_is_assignable(PyObject*, PyObject* arg) noexcept { return kArrayCasting.is_assignable(arg); }
PyObject* wrpPye_bltp_array_reinterpret_obj(PyObject*, PyObject* arg) noexcept { return kArrayCasting.reinterpret_obj(arg); }
PyObject* wrpPye_bltp_array_cast_as(PyObject*, PyObject* arg) noexcept {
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

}  // namespace

Py_ssize_t wrpPye_bltp_arrlist_sq_length(PyObject* self) noexcept { return ArrListOps::sq_length(self); }
PyObject* wrpPye_bltp_arrlist_length(PyObject* self, void* closure) noexcept { return ArrListOps::length(self, closure); }
PyObject* wrpPye_bltp_arrlist_sq_item(PyObject* self, Py_ssize_t i) noexcept { return ArrListOps::sq_item(self, i); }
PyObject* wrpPye_bltp_arrlist_mp_subscript(PyObject* self, PyObject* key) noexcept {
    return ArrListOps::mp_subscript(self, key);
}
int wrpPye_bltp_arrlist_sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) noexcept {
    return ArrListOps::sq_ssitem(self, i, value);
}
int wrpPye_bltp_arrlist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) noexcept {
    return ArrListOps::mp_ssubscript(self, key, value);
}
int wrpPye_bltp_arrlist_sq_contains(PyObject* self, PyObject* value) noexcept { return ArrListOps::sq_contains(self, value); }
PyObject* wrpPye_bltp_arrlist_sq_concat(PyObject* self, PyObject* other) noexcept { return ArrListOps::sq_concat(self, other); }
PyObject* wrpPye_bltp_arrlist_sq_repeat(PyObject* self, Py_ssize_t n) noexcept { return ArrListOps::sq_repeat(self, n); }
PyObject* wrpPye_bltp_arrlist_append(PyObject* self, PyObject* value) noexcept { return ArrListOps::append(self, value); }
PyObject* wrpPye_bltp_arrlist_extend(PyObject* self, PyObject* value) noexcept { return ArrListOps::extend(self, value); }
PyObject* wrpPye_bltp_arrlist_sq_inplace_concat(PyObject* self, PyObject* other) noexcept {
    return ArrListOps::sq_inplace_concat(self, other);
}
PyObject* wrpPye_bltp_arrlist_sq_inplace_repeat(PyObject* self, Py_ssize_t n) noexcept {
    return ArrListOps::sq_inplace_repeat(self, n);
}
PyObject* wrpPye_bltp_arrlist_insert(PyObject* self, PyObject* args) noexcept { return ArrListOps::insert(self, args); }
PyObject* wrpPye_bltp_arrlist_remove(PyObject* self, PyObject* value) noexcept { return ArrListOps::remove(self, value); }
PyObject* wrpPye_bltp_arrlist_pop(PyObject* self, PyObject* args) noexcept { return ArrListOps::pop(self, args); }
PyObject* wrpPye_bltp_arrlist_clear(PyObject* self, PyObject* unused) noexcept { return ArrListOps::clear(self, unused); }

PyObject* wrpPye_bltp_arrlist_index(PyObject* self, PyObject* args) noexcept { return ArrListOps::index(self, args); }
PyObject* wrpPye_bltp_arrlist_count(PyObject* self, PyObject* value) noexcept { return ArrListOps::count(self, value); }
PyObject* wrpPye_bltp_arrlist_sort(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return ArrListOps::sort(self, args, kwds);
}
PyObject* wrpPye_bltp_arrlist_reverse(PyObject* self, PyObject* unused) noexcept { return ArrListOps::reverse(self, unused); }
PyObject* wrpPye_bltp_arrlist_copy(PyObject* self, PyObject* unused) noexcept { return ArrListOps::copy(self, unused); }
PyObject* wrpPye_bltp_arrlist_contains(PyObject* self, PyObject* value) noexcept { return ArrListOps::contains(self, value); }
PyObject* wrpPye_bltp_arrlist_type_of(PyObject*, PyObject*) noexcept { return kArrListCasting.type_of(); }
PyObject* wrpPye_bltp_arrlist_cast_to(PyObject*, PyObject* arg) noexcept { return kArrListCasting.cast_to(arg); }
PyObject* wrpPye_bltp_arrlist_cast_from(PyObject*, PyObject*) noexcept { return fn_not_castable(); }
PyObject* wrpPygn_bltp_arrlist_is_assignable(PyObject*, PyObject* arg) noexcept { return kArrListCasting.is_assignable(arg); }
PyObject* wrpPye_bltp_arrlist_reinterpret_obj(PyObject*, PyObject* arg) noexcept {
    return kArrListCasting.reinterpret_obj(arg);
}
PyObject* wrpPye_bltp_arrlist_cast_as(PyObject*, PyObject* arg) noexcept {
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
