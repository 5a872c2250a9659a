// The generic array wrappers _ArrayWrapper_<TAG>: a managed one-dimensional array of one element type as
// a fixed-size Python sequence, one template for every tag. A tag is an element (how one element travels
// in each direction, below) and a binding singleton Host with the sixteen members of the managed array
// type in their order; the generated code instantiates GenericArray<Element, Host, Info> and names its
// functions after the tag.
//
// An element supplies:
//   In, Arg           the record a Python value is converted into, and what the members receive of it
//   Out               what "SqGetItem" writes
//   static int convert(PyObject*, void*)          "O&" converter into In (1, or 0 with an error set)
//   static Arg arg(In&)
//   static PyObject* to_py(Out&)                   consumes what Out owns; null with an error set
//   static void drop(Out&)                         releases what Out owns after a failure
//   template <class H> static PyObject* no_check(const H&, void* handle, int index)   "SqGetItemNoCheck"
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <brimle/siblings_capi.h>

#include "../host/clr_hosts.h"
#include "../host/siblings.h"
#include "../runtime/abi_records.h"
#include "../runtime/clr_object.h"
#include "../runtime/contract.h"
#include "../runtime/number_conv.h"
#include "../runtime/list_item_read.h"
#include "../runtime/list_protocol.h"
#include "../runtime/string_conv.h"
#include "../runtime/variant.h"

namespace generic_array {

inline void release_handle(void* handle) {
    if (handle != nullptr) ExchangeHost::get_instance()->free_instance(handle);
}

template <class N>
__attribute__((always_inline)) inline PyObject* number_to_py(N v) {
    if constexpr (std::is_floating_point_v<N>)
        return fn_iterated_float(v);
    else if constexpr (std::is_signed_v<N> || sizeof(N) < sizeof(int64_t))
        return fn_iterated_int(static_cast<int64_t>(v));  // an item read by index is usually let go at once
    else
        return v < uint64_t(kIteratedIntLimit) ? fn_iterated_int(static_cast<int64_t>(v)) : PyLong_FromUnsignedLongLong(v);
}

// The end of an unchecked read: the element made into a Python object, or released on a pending error.
template <class E>
PyObject* finish_read(typename E::Out& v) {
    if (PyErr_Occurred()) {
        E::drop(v);
        return nullptr;
    }
    return E::to_py(v);
}

template <class T>
int typed_convert(PyObject* obj, void* out, int (*conv)(PyObject*, T*)) {
    return conv(obj, static_cast<T*>(out));
}

// A number passed by value, in its own width.
template <class N, int (*Conv)(PyObject*, N*), PyObject* (*ToPy)(N)>
struct NumberElement {
    using In = N;
    using Arg = N;
    using Out = N;
    static int convert(PyObject* obj, void* out) { return typed_convert<N>(obj, out, Conv); }
    static Arg arg(In& v) { return v; }
    __attribute__((always_inline)) static PyObject* to_py(Out& v) { return ToPy(v); }
    static void drop(Out&) {}
    template <class H>
    static PyObject* no_check(const H& host, void* h, int i) {
        Out v = host.SqGetItemNoCheck(h, i);
        return finish_read<NumberElement>(v);
    }
};

// A managed string: a PyStringArg over the str in, the finished str the managed side built out.
struct StringElement {
    using In = PyStringArg;
    using Arg = PyStringArg*;
    using Out = PyObject*;
    static int convert(PyObject* obj, void* out) {
        auto* record = static_cast<PyStringArg*>(out);
        *record = PyStringArg{-1, 0, nullptr};
        return fn_conv_py_string_to_clr_string(obj, record);
    }
    static Arg arg(In& v) { return &v; }
    static PyObject* to_py(Out& v) { return fn_string_result(v); }
    static void drop(Out& v) { Py_XDECREF(v); }
    template <class H>
    static PyObject* no_check(const H& host, void* h, int i) {
        Out v = host.SqGetItemNoCheck(h, i);
        return finish_read<StringElement>(v);
    }
};

// A managed object passed as its handle: class elements (In is the handle, null for None) and value-type
// and array elements (In is a handle-form or array-form record). Out is a handle the caller owns, made
// into a new wrapper of the declared element type.
template <class R, int (*Conv)(PyObject*, R*), PyObject* (*ToPy)(void*)>
struct HandleElement {
    using In = R;
    using Arg = std::conditional_t<std::is_same_v<R, void*>, void*, R*>;
    using Out = void*;
    static int convert(PyObject* obj, void* out) { return typed_convert<R>(obj, out, Conv); }
    static Arg arg(In& v) {
        if constexpr (std::is_same_v<R, void*>)
            return v;
        else
            return &v;
    }
    static PyObject* to_py(Out& v) { return ToPy(v); }
    static void drop(Out& v) { release_handle(v); }
    template <class H>
    static PyObject* no_check(const H& host, void* h, int i) {
        Out v = host.SqGetItemNoCheck(h, i);
        return finish_read<HandleElement>(v);
    }
};

// A managed object seen through an interface: a handle-form record in, handle and runtime type key out
// (the unchecked read fills the record it is given).
template <int (*Conv)(PyObject*, VariantArg*), PyObject* (*ToPy)(const PyObjectOutArg&)>
struct InterfaceElement {
    using In = VariantArg;
    using Arg = VariantArg*;
    using Out = PyObjectOutArg;
    static int convert(PyObject* obj, void* out) { return typed_convert<VariantArg>(obj, out, Conv); }
    static Arg arg(In& v) { return &v; }
    static PyObject* to_py(Out& v) { return ToPy(v); }
    static void drop(Out& v) { release_handle(v.handle); }
    template <class H>
    static PyObject* no_check(const H& host, void* h, int i) {
        Out v{nullptr, 0};
        host.SqGetItemNoCheck(h, i, &v);
        return finish_read<InterfaceElement>(v);
    }
};

// Any Python value in its variant form (arrays of managed objects, passed in only).
struct VariantElement {
    using In = VariantArg;
    using Arg = VariantArg*;
    using Out = void*;
    static int convert(PyObject* obj, void* out) {
        *static_cast<VariantArg*>(out) = VariantArg{VARIANT_NONE, nullptr};
        return fn_conv_py_variant_to_clr_variant(obj, static_cast<VariantArg*>(out));
    }
};

static_assert(sizeof(PySiblingPointF) <= sizeof(ShlPointFObject) && sizeof(PySiblingColor) <= sizeof(ShlColorObject));

// A sibling converter slot that may be missing: TypeError instead of a call through null.
inline bool sibling_slot_missing(const void* slot) {
    if (slot != nullptr) return false;
    PyErr_SetString(PyExc_TypeError, "the drawing module offers no conversion for this element type");
    return true;
}

// A value of the drawing sibling, crossing as its record: slot 0 of its capsule fills the record from a
// Python value (zeroed first), slot 1 makes a new Python value of a record the managed side filled.
template <class R, PySibling_PyToClr* ToClr, PySibling_ClrToPy* ToPy>
struct RecordElement {
    using In = R;
    using Arg = R*;
    using Out = R;
    static int convert(PyObject* obj, void* out) {
        std::memset(out, 0, sizeof(R));
        if (sibling_slot_missing(reinterpret_cast<const void*>(*ToClr))) return 0;
        return (*ToClr)(obj, out);
    }
    static Arg arg(In& v) { return &v; }
    static PyObject* to_py(Out& v) {
        if (sibling_slot_missing(reinterpret_cast<const void*>(*ToPy))) return nullptr;
        return (*ToPy)(&v);
    }
    static void drop(Out&) {}
    template <class H>
    static PyObject* no_check(const H& host, void* h, int i) {
        Out v{};
        host.SqGetItemNoCheck(h, i, &v);
        return finish_read<RecordElement>(v);
    }
};

// A managed object of the drawing sibling, crossing as its handle through the capsule's two slots; the
// handle goes to slot 1 as it comes, null included.
template <PySibling_PyToClr* ToClr, PySibling_ClrToPy* ToPy>
int sibling_handle_in(PyObject* obj, void** out) {
    *out = nullptr;
    if (sibling_slot_missing(reinterpret_cast<const void*>(*ToClr))) return 0;
    return (*ToClr)(obj, out);
}
template <PySibling_PyToClr* ToClr, PySibling_ClrToPy* ToPy>
PyObject* sibling_handle_out(void* handle) {
    if (sibling_slot_missing(reinterpret_cast<const void*>(*ToPy))) {
        release_handle(handle);
        return nullptr;
    }
    return (*ToPy)(handle);
}

// The list protocol's view of a generic array: fixed size, items in the element's own form.
template <class E, class Host>
struct Binding {
    using In = typename E::In;
    static constexpr bool kDeletes = false;
    static constexpr bool kRepeatReadsAll = true;
    static constexpr Py_ssize_t kRepeatLimit = PY_SSIZE_T_MAX;
    static constexpr bool kSnapshotEverySource = false;
    static constexpr bool kContiguousFromLowest = false;
    static int convert(PyObject* obj, void* out) { return E::convert(obj, out); }

    __attribute__((always_inline)) static const Host& host() { return Host::get_instance(); }

    __attribute__((always_inline)) static Py_ssize_t length(PyObject* self) {
        int n = host().SqLength(fn_handle_of(self));
        if (PyErr_Occurred()) return -1;
        if (n < 0) {
            PyErr_Format(PyExc_RuntimeError, "the managed array reported a negative length (%d)", n);
            return -1;
        }
        return n;
    }
    __attribute__((always_inline)) static int get_item(void* h, int i, void** out) {
        typename E::Out value{};
        int status = list_protocol::checked_status(host().SqGetItem(h, i, &value));
        if (status != 0) {
            E::drop(value);
            return status;
        }
        *out = E::to_py(value);
        return 0;
    }
    static PyObject* get_item_no_check(void* h, int i) { return E::no_check(host(), h, i); }
    static int set_item(void* h, int i, In* v) { return host().SqSetItem(h, i, E::arg(*v)); }
    static void set_item_no_check(void* h, int i, In* v) { host().SqSetItemNoChek(h, i, E::arg(*v)); }
    static int set_items(void* h, VariantArg* src, int start, int count, int step) {
        return host().MpSetItems(h, src, start, count, step);
    }
    static int contains(void* h, In* v) { return host().SqContains(h, E::arg(*v)); }
    static int count_of(void* h, In* v) { return host().CountOf(h, E::arg(*v)); }
    static int index_by(void* h, int hs, int s, int he, int e, In* v) { return host().IndexBy(h, hs, s, he, e, E::arg(*v)); }
    static void sort(void* h, int rev) { host().Sort(h, rev); }
    static void reverse(void* h) { host().Reverse(h); }
};

// The list protocol's view of a generic list: the array's operations and the list mutators.
template <class E, class Host>
struct ListBinding : Binding<E, Host> {
    using typename Binding<E, Host>::In;
    using Binding<E, Host>::host;
    static constexpr bool kDeletes = true;
    static constexpr bool kContiguousFromLowest = true;

    static void add(void* h, In* v) { host().Add(h, E::arg(*v)); }
    static void insert(void* h, int i, In* v) { host().Insert(h, i, E::arg(*v)); }
    static int remove(void* h, In* v) { return host().Remove(h, E::arg(*v)); }
    static int remove_at(void* h, int i) { return host().RemoveAt(h, i); }
    static int pop(void* h, int has_index, int index, void** out) {
        typename E::Out value{};
        int status = host().Pop(h, has_index, index, &value);
        if (status != 0 || PyErr_Occurred()) {
            E::drop(value);
            return status;
        }
        *out = E::to_py(value);
        return 0;
    }
    static void clear(void* h) { host().Clear(h); }
    static int inplace_concat(void* h, VariantArg* src) { return host().SqInplaceConcat(h, src); }
    static void inplace_repeat(void* h, int n) { host().SqInplaceRepeat(h, n); }
    static void remove_items(void* h, int start, int count, int step) { host().MpRemoveItems(h, start, count, step); }
    static bool reserve(void* h, Py_ssize_t n) {
        return list_protocol::reserve_with([h](int k) { host().EnsureCapacity(h, k); }, n);
    }
};

// What the array type of a tag knows of itself.
struct Info {
    PyTypeObject* type;       // _ArrayWrapper_<TAG>, null for an input-only tag
    bool (*invalidate)();     // the tag's validity test
};

// The length, creation and casting services every generic collection type has.
template <class B, class Host, const Info& kInfo>
struct Services {
    static Py_ssize_t sq_length(PyObject* self) { return B::length(self); }
    static PyObject* length(PyObject* self, void*) {
        Py_ssize_t n = sq_length(self);
        return n < 0 ? nullptr : PyLong_FromSsize_t(n);
    }
    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        if (kInfo.invalidate()) return nullptr;
        return fn_new_wrapper(type, args, kwds);
    }
    static PyCasting<Host, PyCastArg::Handle, true> casting() { return {kInfo.type, kInfo.invalidate}; }
    static PyObject* type_of(PyObject*, PyObject*) { return casting().type_of(); }
    static PyObject* cast_to(PyObject*, PyObject* arg) { return casting().cast_to(arg); }
    static PyObject* cast_from(PyObject*, PyObject*) { return fn_not_castable(); }
    static PyObject* reinterpret_obj(PyObject*, PyObject* arg) { return casting().reinterpret_obj(arg); }
    static PyObject* cast_as(PyObject*, PyObject* arg) { return casting().cast_as(arg); }
    static PyObject* is_assignable(PyObject*, PyObject* arg) { return casting().is_assignable(arg); }
};

template <class E, class Host, const Info& kInfo>
struct GenericArray : list_protocol::ListProtocol<Binding<E, Host>>, Services<Binding<E, Host>, Host, kInfo> {
    // ---- the conversion where a managed array of this tag is expected ----
    static int conv_py_to_clr(PyObject* obj, VariantArg* out) noexcept {
        return list_protocol::convert_collection(obj, out, kInfo.type, kInfo.invalidate,
                                                 [](void* h) { return Host::get_instance().btp_IsAssignable(h); },
                                                 "can't build Array value from '%s'");
    }
};

// A managed generic list (_ListWrapper_<TAG>): the array's reading operations plus the list mutators.
template <class E, class Host, const Info& kInfo>
struct GenericList : list_protocol::ListProtocol<ListBinding<E, Host>>, Services<ListBinding<E, Host>, Host, kInfo> {};

// The read-back callbacks by which the managed side reads item `index` of a list (kind 2) or another
// sequence (kind 3) into `out`, in the element's in-form: 0 done, -2 past the end (IndexError pending),
// -1 any other failure. The sequence callback hands the item's reference to the caller through `item_ref`,
// since the converted value may point into it.
template <int (*Convert)(PyObject*, void*)>
struct ReadBack {
    static int list_get_item(PyObject* list, int32_t index, void* out) {
        if (index < 0 || index >= PyList_GET_SIZE(list)) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -2;
        }
        return convert_held_list_item(list, index, [out](PyObject* item) { return Convert(item, out); });
    }
    static int seq_get_item(PyObject* seq, int32_t index, PyObject** item_ref, void* out) {
        // The sequence protocol counts a negative index from the end; the managed side's index is a
        // position, so anything outside 0 <= index < len is past the end.
        Py_ssize_t length = PySequence_Size(seq);
        if (length < 0) return -1;
        if (index < 0 || index >= length) {
            PyErr_SetString(PyExc_IndexError, "sequence index out of range");
            return -2;
        }
        PyObject* item = PySequence_GetItem(seq, static_cast<Py_ssize_t>(index));
        if (item == nullptr) return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
        if (Convert(item, out) != 1) {
            Py_DECREF(item);
            return -1;
        }
        *item_ref = item;
        return 0;
    }
};

}  // namespace generic_array
