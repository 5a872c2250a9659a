// The collection, list and collection-base interop wrappers: their binding singletons and the protocol
// functions that other wrapper types (the generated non-generic list and dictionary wrappers, the array
// wrappers) put into their own type tables.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "abi_records.h"
#include "contract.h"
#include "interop_types.h"

// ---- binding singletons ------------------------------------------------------------------------------

// "Brimle.Kovrin.Interop.SiApiCntCollection".
class PyHost_ph_ICol {
public:
    static PyHost_ph_ICol& get_instance();
    bool is_not_valid() const { return state_.not_valid; }
    const std::string& error_msg() const { return state_.error; }
    const PyInteropBindingState& state() const { return state_; }

    int32_t sq_length(void* h) const { return fp_SqLength(h); }
    int32_t sq_contains(void* h, VariantArg* v) const { return fp_SqContains(h, v); }
    int32_t count_of(void* h, VariantArg* v) const { return fp_CountOf(h, v); }
    void* create_instance_from_py_list(void* o) const { return fp_CreateInstanceFromPyList(o); }
    void* create_instance_from_py_iterable(void* o) const { return fp_CreateInstanceFromPyIterable(o); }
    int32_t btp_IsAssignable(const VariantArg* s) const { return fp_btp_IsAssignable(s); }
    int32_t btp_TypeOf(void** out) const { return fp_btp_TypeOf(out); }
    int32_t btp_CastTo(const VariantArg* s, void** out) const { return fp_btp_CastTo(s, out); }
    int32_t btp_CastAs(const VariantArg* s, void** out) const { return fp_btp_CastAs(s, out); }

private:
    __attribute__((noinline, cold)) PyHost_ph_ICol();  // binds once, out of the way of get_instance
    int32_t (*fp_SqLength)(void*) = nullptr;
    int32_t (*fp_SqContains)(void*, VariantArg*) = nullptr;
    int32_t (*fp_CountOf)(void*, VariantArg*) = nullptr;
    void* (*fp_CreateInstanceFromPyList)(void*) = nullptr;
    void* (*fp_CreateInstanceFromPyIterable)(void*) = nullptr;
    int32_t (*fp_btp_IsAssignable)(const VariantArg*) = nullptr;
    int32_t (*fp_btp_TypeOf)(void**) = nullptr;
    int32_t (*fp_btp_CastTo)(const VariantArg*, void**) = nullptr;
    int32_t (*fp_btp_CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state_;
};

// "Brimle.Kovrin.Interop.SiApiCntList".
class PyHost_ph_IList {
public:
    static PyHost_ph_IList& get_instance();
    bool is_not_valid() const { return state_.not_valid; }
    const std::string& error_msg() const { return state_.error; }
    const PyInteropBindingState& state() const { return state_; }

    int32_t sq_get_item(void* h, int32_t i, void** out) const { return fp_SqGetItem(h, i, out); }
    PyObject* sq_get_item_no_check(void* h, int32_t i) const { return fp_SqGetItemNoCheck(h, i); }
    int32_t sq_set_item(void* h, int32_t i, VariantArg* v) const { return fp_SqSetItem(h, i, v); }
    void sq_set_item_no_check(void* h, int32_t i, VariantArg* v) const { fp_SqSetItemNoCheck(h, i, v); }
    void add(void* h, VariantArg* v) const { fp_Add(h, v); }
    void insert(void* h, int32_t i, VariantArg* v) const { fp_Insert(h, i, v); }
    int32_t remove(void* h, VariantArg* v) const { return fp_Remove(h, v); }
    int32_t remove_at(void* h, int32_t i) const { return fp_RemoveAt(h, i); }
    int32_t pop(void* h, int32_t has_index, int32_t i, void** out) const { return fp_Pop(h, has_index, i, out); }
    void clear(void* h) const { fp_Clear(h); }
    int32_t sq_inplace_concat(void* h, VariantArg* s) const { return fp_SqInplaceConcat(h, s); }
    void sq_inplace_repeat(void* h, int32_t n) const { fp_SqInplaceRepeat(h, n); }
    int32_t mp_set_items(void* h, VariantArg* s, int32_t start, int32_t count, int32_t step) const {
        return fp_MpSetItems(h, s, start, count, step);
    }
    void mp_remove_items(void* h, int32_t start, int32_t count, int32_t step) const {
        fp_MpRemoveItems(h, start, count, step);
    }
    void reverse(void* h) const { fp_Reverse(h); }
    void sort(void* h, int32_t reverse) const { fp_Sort(h, reverse); }
    int32_t index_by(void* h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop, VariantArg* v) const {
        return fp_IndexBy(h, has_start, start, has_stop, stop, v);
    }
    int32_t sq_contains(void* h, VariantArg* v) const { return fp_SqContains(h, v); }
    int32_t count_of(void* h, VariantArg* v) const { return fp_CountOf(h, v); }
    void* create_instance_from_py_list(void* o) const { return fp_CreateInstanceFromPyList(o); }
    void* create_instance_from_py_sequence(void* o) const { return fp_CreateInstanceFromPySequence(o); }
    int32_t btp_IsAssignable(const VariantArg* s) const { return fp_btp_IsAssignable(s); }
    int32_t btp_TypeOf(void** out) const { return fp_btp_TypeOf(out); }
    int32_t btp_CastTo(const VariantArg* s, void** out) const { return fp_btp_CastTo(s, out); }
    int32_t btp_CastAs(const VariantArg* s, void** out) const { return fp_btp_CastAs(s, out); }

private:
    __attribute__((noinline, cold)) PyHost_ph_IList();  // binds once, out of the way of get_instance
    int32_t (*fp_SqGetItem)(void*, int32_t, void**) = nullptr;
    PyObject* (*fp_SqGetItemNoCheck)(void*, int32_t) = nullptr;
    int32_t (*fp_SqSetItem)(void*, int32_t, VariantArg*) = nullptr;
    void (*fp_SqSetItemNoCheck)(void*, int32_t, VariantArg*) = nullptr;
    void (*fp_Add)(void*, VariantArg*) = nullptr;
    void (*fp_Insert)(void*, int32_t, VariantArg*) = nullptr;
    int32_t (*fp_Remove)(void*, VariantArg*) = nullptr;
    int32_t (*fp_RemoveAt)(void*, int32_t) = nullptr;
    int32_t (*fp_Pop)(void*, int32_t, int32_t, void**) = nullptr;
    void (*fp_Clear)(void*) = nullptr;
    int32_t (*fp_SqInplaceConcat)(void*, VariantArg*) = nullptr;
    void (*fp_SqInplaceRepeat)(void*, int32_t) = nullptr;
    int32_t (*fp_MpSetItems)(void*, VariantArg*, int32_t, int32_t, int32_t) = nullptr;
    void (*fp_MpRemoveItems)(void*, int32_t, int32_t, int32_t) = nullptr;
    void (*fp_Reverse)(void*) = nullptr;
    void (*fp_Sort)(void*, int32_t) = nullptr;
    int32_t (*fp_IndexBy)(void*, int32_t, int32_t, int32_t, int32_t, VariantArg*) = nullptr;
    int32_t (*fp_SqContains)(void*, VariantArg*) = nullptr;
    int32_t (*fp_CountOf)(void*, VariantArg*) = nullptr;
    void* (*fp_CreateInstanceFromPyList)(void*) = nullptr;
    void* (*fp_CreateInstanceFromPySequence)(void*) = nullptr;
    int32_t (*fp_btp_IsAssignable)(const VariantArg*) = nullptr;
    int32_t (*fp_btp_TypeOf)(void**) = nullptr;
    int32_t (*fp_btp_CastTo)(const VariantArg*, void**) = nullptr;
    int32_t (*fp_btp_CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state_;
};

// "Brimle.Kovrin.Interop.SiApiCollectionBase" and "...SiApiReadOnlyCollectionBase": the same seven members.
// The pointer of "btp_IsAssignable" is declared first; binding follows the managed order.
template <int kWhich>
class PyHost_ph_ColBaseOf {
public:
    static PyHost_ph_ColBaseOf& get_instance();
    bool is_not_valid() const { return state_.not_valid; }
    const std::string& error_msg() const { return state_.error; }
    const PyInteropBindingState& state() const { return state_; }

    void* create_instance_from_py_list(void* o) const { return fp_CreateInstanceFromPyList(o); }
    void* create_instance_from_py_sequence(void* o) const { return fp_CreateInstanceFromPySequence(o); }
    int32_t btp_IsAssignable(void* h) const { return fp_btp_IsAssignable(h); }
    int32_t btp_TypeOf(void** out) const { return fp_btp_TypeOf(out); }
    int32_t btp_CastTo(const VariantArg* s, void** out) const { return fp_btp_CastTo(s, out); }
    int32_t btp_ReInterpretObj(void* o, void** out) const { return fp_btp_ReInterpretObj(o, out); }
    int32_t btp_CastAs(const VariantArg* s, void** out) const { return fp_btp_CastAs(s, out); }

private:
    __attribute__((noinline, cold)) PyHost_ph_ColBaseOf();  // binds once, out of the way of get_instance
    int32_t (*fp_btp_IsAssignable)(void*) = nullptr;
    void* (*fp_CreateInstanceFromPyList)(void*) = nullptr;
    void* (*fp_CreateInstanceFromPySequence)(void*) = nullptr;
    int32_t (*fp_btp_TypeOf)(void**) = nullptr;
    int32_t (*fp_btp_CastTo)(const VariantArg*, void**) = nullptr;
    int32_t (*fp_btp_ReInterpretObj)(void*, void**) = nullptr;
    int32_t (*fp_btp_CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state_;
};
using PyHost_ph_ColBase = PyHost_ph_ColBaseOf<0>;
using PyHost_ph_RoColBase = PyHost_ph_ColBaseOf<1>;

// ---- validity checks (true with the TypeError set when the type is unusable) ----------------------------

bool wrpPye_uafn_icol_invalidate();
bool wrpPye_uafn_ilist_invalidate();
bool wrpPye_uafn_colbase_invalidate();
bool wrpPye_uafn_rocolbase_invalidate();

// ---- conversions ("O&" form: 1 with the record filled, or 0 with a Python error) --------------------------

int wrpPye_conv_py_to_clr_icollection(PyObject* value, VariantArg* record) noexcept;
int wrpPye_conv_py_to_clr_ilist(PyObject* value, VariantArg* record) noexcept;
int wrpPye_conv_py_to_clr_colbase(PyObject* value, VariantArg* record) noexcept;
int wrpPye_conv_py_to_clr_rocolbase(PyObject* value, VariantArg* record) noexcept;
// True when the object's type has a sequence or a mapping length slot.
bool PyShlObject_HasLength(PyObject* obj);

// ---- the collection protocol (any wrapper's handle, through the collection binding) ----------------------

int wrpPye_bltp_icol_sq_contains(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_icol_sq_concat(PyObject* self, PyObject* other) noexcept;
PyObject* wrpPye_bltp_icol_sq_repeat(PyObject* self, Py_ssize_t n) noexcept;
PyObject* wrpPye_bltp_icol_count(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_icol_copy(PyObject* self, PyObject* unused) noexcept;
PyObject* wrpPye_bltp_icol_contains(PyObject* self, PyObject* value) noexcept;

// ---- the list protocol (any wrapper's handle, through the list binding; length through the collection's) --

PyObject* wrpPye_bltp_ilist_sq_item(PyObject* self, Py_ssize_t i) noexcept;
int wrpPye_bltp_ilist_sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) noexcept;
int wrpPye_bltp_ilist_sq_contains(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_ilist_sq_concat(PyObject* self, PyObject* other) noexcept;
PyObject* wrpPye_bltp_ilist_sq_repeat(PyObject* self, Py_ssize_t n) noexcept;
PyObject* wrpPye_bltp_ilist_sq_inplace_concat(PyObject* self, PyObject* other) noexcept;
PyObject* wrpPye_bltp_ilist_sq_inplace_repeat(PyObject* self, Py_ssize_t n) noexcept;
PyObject* wrpPye_bltp_ilist_mp_subscript(PyObject* self, PyObject* key) noexcept;
int wrpPye_bltp_ilist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) noexcept;
PyObject* wrpPye_bltp_ilist_append(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_ilist_insert(PyObject* self, PyObject* args) noexcept;
PyObject* wrpPye_bltp_ilist_extend(PyObject* self, PyObject* other) noexcept;
PyObject* wrpPye_bltp_ilist_remove(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_ilist_pop(PyObject* self, PyObject* args) noexcept;
PyObject* wrpPye_bltp_ilist_clear(PyObject* self, PyObject* unused) noexcept;
PyObject* wrpPye_bltp_ilist_index_by(PyObject* self, PyObject* args) noexcept;
PyObject* wrpPye_bltp_ilist_count(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_ilist_contains(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_ilist_sort(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* wrpPye_bltp_ilist_reverse(PyObject* self, PyObject* unused) noexcept;
PyObject* wrpPye_bltp_ilist_copy(PyObject* self, PyObject* unused) noexcept;
