// The record of every wrapped managed object and the type slots all wrapper types share.
#pragma once

#include <Python.h>

#include "abi_records.h"

struct PyClrObject {
    PyObject_HEAD
    void* handle;  // owned; null until a constructor or a result conversion stores one
};

extern "C" {
void wrapClrObject_tp_dealloc(PyObject* self) noexcept;
void wrapClrStruct_tp_dealloc(PyObject* self);
}

// True when the object is a wrapped reference object of this module.
bool fn_is_this_module_clr_object(PyObject* obj);

// How an object holds a managed handle: not at all, as a reference object or as a value object.
enum class HandleHolder { None, Reference, Value };
// Wrapper detection by deallocation slot first, then by the host mark of the object's type. A mark is
// believed only on a type whose instances are laid out as PyClrObject (one of ours, or derived from
// one), so a plain Python class that copies the mark never has a "handle" read out of it. The slot test
// is inline: every argument of a wrapper type passes it.
HandleHolder fn_handle_holder_by_mark(PyObject* obj);
inline HandleHolder fn_handle_holder_of(PyObject* obj) {
    destructor dealloc = Py_TYPE(obj)->tp_dealloc;
    if (dealloc == wrapClrObject_tp_dealloc) return HandleHolder::Reference;
    if (dealloc == wrapClrStruct_tp_dealloc) return HandleHolder::Value;
    return fn_handle_holder_by_mark(obj);
}
// Types of this module whose instances are PyClrObject records but that have a deallocation slot of
// their own (the interop and generic wrappers); called once per type when it is readied.
void fn_register_own_wrapper_type(PyTypeObject* type);

// A new instance of exactly `type` holding `handle` (None for a null handle). The instance is made by
// the type's own tp_new with null arguments; when that fails the handle is released.
PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* type);
// The same for a value-type handle, released through the struct release when no wrapper can be made.
PyObject* fn_conv_clr_stcobj_to_py_stcobj(void* handle, PyTypeObject* type);

// PyCollectionArg and its kinds: abi_records.h (the stand-in fills the record too).

// By-reference parameter: the caller's list, the element converter and where it writes.
struct PyParamByRef {
    PyObject* list;
    int (*convert)(PyObject*, void*);
    void* target;
};

// Parameter of a nullable value type.
struct PyNullableArg {
    int32_t has_value;
    int (*convert)(PyObject*, void*);
    void* target;
};

// The element converter F of either record, behind the untyped signature the records keep: F is called
// with its own type (never through a pointer of another function type).
template <class F>
struct ErasedConverter;
template <class R, class T>
struct ErasedConverter<R (*)(PyObject*, T*) noexcept> {
    template <R (*F)(PyObject*, T*) noexcept>
    static int call(PyObject* obj, void* target) noexcept { return static_cast<int>(F(obj, static_cast<T*>(target))); }
};
#define BRIMLE_ERASED_CONVERTER(f) (&ErasedConverter<decltype(&f)>::template call<&f>)

// The converted out-values of a method with by-reference parameters, released unless handed on.
template <size_t N>
class PyTrPyObjStack {
public:
    PyTrPyObjStack() = default;
    ~PyTrPyObjStack() {
        for (size_t k = handed_; k < N; ++k) Py_XDECREF(items_[k]);
    }
    PyTrPyObjStack(const PyTrPyObjStack&) = delete;
    PyTrPyObjStack& operator=(const PyTrPyObjStack&) = delete;
    PyObject*& operator[](size_t k) { return items_[k]; }
    PyTrPyObjStack& operator++() {
        ++handed_;
        return *this;
    }
    PyObject** get_buffer() { return items_; }

private:
    PyObject* items_[N] = {};
    size_t handed_ = 0;
};

// ---- shared slots of the wrapper types ----
extern "C" {
Py_hash_t wrapClrObject_hash(PyObject* self) noexcept;
Py_hash_t wrapClrStruct_hash(PyObject* self);
PyObject* wrapClrObject_tp_richcompare(PyObject* self, PyObject* other, int op) noexcept;
PyObject* wrapClrStruct_tp_richcompare(PyObject* self, PyObject* other, int op);
PyObject* wrapClrObject_str(PyObject* self);
PyObject* wrapClrStruct_str(PyObject* self);
int wrapClrObject_tp_init_fault(PyObject* self, PyObject* args, PyObject* kwds) noexcept;
PyObject* wrapClrObject_get_type(PyObject* self, PyObject* unused) noexcept;
PyObject* wrapClrStruct_get_type(PyObject* self, PyObject* unused);
}

// ---- result wrapping (new reference, or null with an error set) ----
PyObject* fn_conv_clr_vlarr_to_py_vlarr(const VariantArg& arg, PyTypeObject* class_type, PyTypeObject* value_type);
PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl(const PyObjectOutArg& record, PyTypeObject* requested);
PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(const PyCollectionArg& record, PyTypeObject* requested);
PyObject* fn_conv_clr_absobj_to_py_absobj(const PyCollectionArg& record, PyTypeObject* declared);
PyObject* fn_conv_clr_btpobj_to_py_btpobj(const PyCollectionArg& record, PyTypeObject* declared);

// ---- argument conversions ----
// Handle form of any wrapped object: 1 filled (None gives a null reference), 0 not ours (no error).
int fn_conv_py_obj_to_clr_gen_handle(PyObject* obj, VariantArg* out) noexcept;
int fn_conv_py_parbyref_to_clr_parbyref(PyObject* obj, PyParamByRef* out) noexcept;
int fn_push_parbyref_outvalue(PyObject* list, PyObject* value);
// Hands the out-values of a call to the callers' lists in parameter order (item 0 replaced, or appended to
// an empty list), all or none: room is made in every empty list first, and a failure there takes the
// room made back, so no list changes unless every one does. The values are borrowed. 0, or -1 with an
// error set.
int fn_push_parbyref_outvalues(PyObject* const* lists, PyObject* const* values, size_t count);
int fn_conv_py_nullable_to_clr_nullable(PyObject* obj, PyNullableArg* out) noexcept;
