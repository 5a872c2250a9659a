// The record of every wrapped managed object and the type slots all wrapper types share.
#include "clr_object.h"
#include "../host/errors.h"

#include <unordered_set>

#include "../host/clr_hosts.h"
#include "../host/identifiers.h"
#include "../host/siblings.h"
#include "contract.h"
#include "marks.h"
#include "types_map.h"

namespace {

// A function-local static is built on first use, so a registration may run during static
// initialisation in whatever order. The set holds bare pointers: registering a type takes no
// reference to it.
std::unordered_set<PyTypeObject*>& own_types() {
    static std::unordered_set<PyTypeObject*> types;
    return types;
}

// Starts at the type itself and follows tp_base, the chain that fixes the instance layout. A
// Python subclass gets the interpreter's own deallocation slot, so it is recognised only when the
// walk reaches its wrapper base.
bool has_wrapper_layout(PyTypeObject* type) {
    for (PyTypeObject* t = type; t != nullptr; t = t->tp_base) {
        if (t->tp_dealloc == wrapClrObject_tp_dealloc || t->tp_dealloc == wrapClrStruct_tp_dealloc) return true;
        if (own_types().count(t) != 0) return true;
    }
    return false;
}

// The release call is a template parameter, so reference and value wrappers share one body and
// differ only in how the handle is given back.
template <void (ExchangeHost::*release)(void*) const>
void dealloc_wrapper(PyObject* self) {
    auto* obj = reinterpret_cast<PyClrObject*>(self);
    if (obj->handle != nullptr) {
        // The field is cleared before the release call, so the object never shows a handle that is
        // already being given back. A null handle, as left by a constructor that failed, skips the
        // release.
        void* handle = obj->handle;
        obj->handle = nullptr;
        (ExchangeHost::get_instance()->*release)(handle);
    }
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

void wrapClrObject_tp_dealloc(PyObject* self) noexcept { dealloc_wrapper<&ExchangeHost::free_instance>(self); }

void wrapClrStruct_tp_dealloc(PyObject* self) { dealloc_wrapper<&ExchangeHost::free_struct>(self); }

// Looks at the object's own slot and nothing else: value wrappers, registered wrappers with their
// own slot and Python subclasses all answer false here, although fn_handle_holder_of may still
// find a handle in them.
bool fn_is_this_module_clr_object(PyObject* obj) { return Py_TYPE(obj)->tp_dealloc == wrapClrObject_tp_dealloc; }

HandleHolder fn_handle_holder_by_mark(PyObject* obj) {
    // The layout test has to come before the mark, because callers cast whatever is not None to
    // PyClrObject and read its handle field.
    if (!has_wrapper_layout(Py_TYPE(obj))) return HandleHolder::None;
    int kind = 0;
    if (!fn_is_instance_has_host_markattr(obj, &kind)) return HandleHolder::None;
    // Mark kind 0 means a reference object; every other kind is treated as a value object.
    return kind == 0 ? HandleHolder::Reference : HandleHolder::Value;
}

// Inserting a type that is already in the set changes nothing.
void fn_register_own_wrapper_type(PyTypeObject* type) { own_types().insert(type); }

namespace {

// Takes over the handle in every case: it ends up in the new wrapper or is released here. Callers
// must not release it afterwards, even when null comes back.
template <void (ExchangeHost::*kRelease)(void*) const>
PyObject* wrap_result_handle(void* handle, PyTypeObject* type) {
    if (handle == nullptr) Py_RETURN_NONE;
    // tp_new is called directly, so tp_init does not run. That is how a type whose tp_init is
    // wrapClrObject_tp_init_fault can still be made for a result.
    PyObject* obj = type->tp_new(type, nullptr, nullptr);
    if (obj == nullptr) {
        (ExchangeHost::get_instance()->*kRelease)(handle);
        return nullptr;
    }
    reinterpret_cast<PyClrObject*>(obj)->handle = handle;
    return obj;
}

}  // namespace

PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* type) {
    return wrap_result_handle<&ExchangeHost::free_instance>(handle, type);
}

PyObject* fn_conv_clr_stcobj_to_py_stcobj(void* handle, PyTypeObject* type) {
    return wrap_result_handle<&ExchangeHost::free_struct>(handle, type);
}

// ---- hash, comparison, repr, construction refusal, get_type -------------------------------------

namespace {

Py_hash_t hash_of(int32_t value) {
    // A failed managed call shows as a pending Python error, and its number then means nothing.
    // This test must precede the use of the value.
    if (PyErr_Occurred()) return -1;
    Py_hash_t h = value;
    // Python reserves -1 for a failed hash, so a managed hash code of -1 is handed out as -2;
    // other values, such as 7, pass unchanged.
    return h == -1 ? -2 : h;
}

template <bool (ObjectHost::*equals)(void*, VariantArg*) const>
PyObject* compare(PyObject* self, PyObject* other, int op) {
    // Ordering operators are left to the other operand; Python raises TypeError when neither side
    // handles them.
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    // Identity is settled without a managed call: x == x is True and x != x is False, whatever the
    // managed equality would say.
    if (self == other) return PyBool_FromLong(op == Py_EQ);
    // The record starts as a null reference, and that is what the managed side receives when the
    // other operand is None.
    VariantArg arg{VARIANT_HANDLE_REFERENCE, nullptr};
    if (other != Py_None) {
        HandleHolder holder = fn_handle_holder_of(other);
        // For an object that holds no managed handle Python tries the reflected comparison, then
        // falls back to identity.
        if (holder == HandleHolder::None) Py_RETURN_NOTIMPLEMENTED;
        arg.kind = holder == HandleHolder::Reference ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE;
        arg.ptr = reinterpret_cast<PyClrObject*>(other)->handle;
    }
    bool equal = (ObjectHost::get_instance()->*equals)(reinterpret_cast<PyClrObject*>(self)->handle, &arg);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

template <int (ObjectHost::*to_string)(void*, void**) const>
PyObject* repr_of(PyObject* self) {
    // The repr may run while an error is being formatted for the managed side: keep that error.
    PyObject *type, *value, *tb;
    // Fetching also clears the error indicator, so the PyErr_Occurred() tests below see only
    // errors raised by this call.
    PyErr_Fetch(&type, &value, &tb);
    void* text = nullptr;
    int rc = (ObjectHost::get_instance()->*to_string)(reinterpret_cast<PyClrObject*>(self)->handle, &text);
    PyObject* result = nullptr;
    // On success the managed side has written a new string reference, which passes straight to the
    // caller.
    if (rc == 1 && text != nullptr) {
        result = static_cast<PyObject*>(text);
    } else {
        // A string written along with another status is dropped. The generic text stands in only
        // when no error is pending; otherwise the result stays null and the error speaks for
        // itself.
        Py_XDECREF(static_cast<PyObject*>(text));
        if (!PyErr_Occurred()) result = PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
    }
    if (type != nullptr) {
        // PyErr_Restore would silently discard a pending error, so a new one is reported as
        // unraisable before the saved one goes back.
        if (PyErr_Occurred()) PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
        PyErr_Restore(type, value, tb);
    }
    return result;
}

template <int (ObjectHost::*type_of)(void*, void**) const>
PyObject* get_type_of(PyObject* self) {
    void* type_handle = nullptr;
    int rc = (ObjectHost::get_instance()->*type_of)(reinterpret_cast<PyClrObject*>(self)->handle, &type_handle);
    // As the casting services' _type_of(): an error pending after the call fails it whatever the status
    // (a type handle written all the same is released), and so does a status of 0 without one.
    return fn_type_result(rc, type_handle, "get_type()");
}

}  // namespace

Py_hash_t wrapClrObject_hash(PyObject* self) noexcept {
    return hash_of(ObjectHost::get_instance()->get_hash_code_of_obj(reinterpret_cast<PyClrObject*>(self)->handle));
}

Py_hash_t wrapClrStruct_hash(PyObject* self) {
    return hash_of(ObjectHost::get_instance()->get_hash_code_of_stc(reinterpret_cast<PyClrObject*>(self)->handle));
}

PyObject* wrapClrObject_tp_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return compare<&ObjectHost::equals_of_obj>(self, other, op);
}

PyObject* wrapClrStruct_tp_richcompare(PyObject* self, PyObject* other, int op) {
    return compare<&ObjectHost::equals_of_stc>(self, other, op);
}

PyObject* wrapClrObject_str(PyObject* self) { return repr_of<&ObjectHost::to_string_of_obj>(self); }
PyObject* wrapClrStruct_str(PyObject* self) { return repr_of<&ObjectHost::to_string_of_stc>(self); }

// Fills tp_init for types that Python code may not construct: it always raises, whatever the
// arguments.
int wrapClrObject_tp_init_fault(PyObject*, PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, "type has no available constructor");
    return -1;
}

PyObject* wrapClrObject_get_type(PyObject* self, PyObject*) noexcept { return get_type_of<&ObjectHost::get_obj_type>(self); }
PyObject* wrapClrStruct_get_type(PyObject* self, PyObject*) { return get_type_of<&ObjectHost::get_stc_type>(self); }

// ---- result wrapping ---------------------------------------------------------------------------

namespace {

// The runtime wrapper type when it lists `requested` among its implicit interfaces, else null.
PyTypeObject* implicit_runtime_type(const PyObjectOutArg& record, PyTypeObject* requested) {
    PyTypeObject* runtime = get_py_type_weak_object_by_arg(record);
    // A type without a dictionary has not been readied, so it cannot be searched for marks; the
    // caller then falls back to the requested type.
    if (runtime == nullptr || runtime->tp_dict == nullptr) return nullptr;
    return fn_contains_implicit_ifc_markattr(runtime, requested) ? runtime : nullptr;
}

}  // namespace

// The record's kind picks the wrapper type and the release function together, so a handle is not
// given back through the wrong one if the wrapper cannot be made.
PyObject* fn_conv_clr_vlarr_to_py_vlarr(const VariantArg& arg, PyTypeObject* class_type, PyTypeObject* value_type) {
    if (arg.kind == VARIANT_HANDLE_REFERENCE) return fn_conv_clr_clsobj_to_py_clsobj(arg.ptr, class_type);
    return fn_conv_clr_stcobj_to_py_stcobj(arg.ptr, value_type);
}

PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl(const PyObjectOutArg& record, PyTypeObject* requested) {
    if (record.handle == nullptr) Py_RETURN_NONE;
    // The concrete wrapper is preferred, but only if it lists the interface as implicit; otherwise
    // the object is shown through the interface's own wrapper.
    PyTypeObject* runtime = implicit_runtime_type(record, requested);
    return fn_conv_clr_clsobj_to_py_clsobj(record.handle, runtime != nullptr ? runtime : requested);
}

PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(const PyCollectionArg& record, PyTypeObject* requested) {
    if (record.out.handle == nullptr) Py_RETURN_NONE;
    // For this kind the handle field is a Python object, not a managed handle. It must be dealt
    // with before the type lookup and the wrapping below, and the caller gets a reference of its
    // own.
    if (record.kind == COLLECTION_PY_OBJECT) return Py_NewRef(static_cast<PyObject*>(record.out.handle));
    PyTypeObject* runtime = implicit_runtime_type(record.out, requested);
    if (runtime != nullptr) return fn_conv_clr_clsobj_to_py_clsobj(record.out.handle, runtime);
    void* handle = record.out.handle;
    if (record.kind == COLLECTION_VALUE) {
        // An interface wrapper always holds a reference object: box the value, drop the value handle.
        ExchangeHost* exchange = ExchangeHost::get_instance();
        // Boxing reads the value, so it comes before the release. The value handle is released
        // whether or not boxing worked; from here on only the boxed handle counts.
        handle = exchange->box_stc_target(record.out.handle);
        exchange->free_struct(record.out.handle);
        if (handle == nullptr) {
            if (!PyErr_Occurred()) PyShlErr_BrokenInvariant("interface result", "the value object could not be boxed");
            return nullptr;
        }
    }
    return fn_conv_clr_clsobj_to_py_clsobj(handle, requested);
}

PyObject* fn_conv_clr_absobj_to_py_absobj(const PyCollectionArg& record, PyTypeObject* declared) {
    if (record.out.handle == nullptr) Py_RETURN_NONE;
    if (record.kind == COLLECTION_PY_OBJECT) return Py_NewRef(static_cast<PyObject*>(record.out.handle));
    // Unlike the interface conversions, this takes whatever runtime type is found, with no test of
    // its implicit interfaces.
    PyTypeObject* runtime = get_py_type_weak_object_by_arg(record.out);
    return fn_conv_clr_clsobj_to_py_clsobj(record.out.handle, runtime != nullptr ? runtime : declared);
}

PyObject* fn_conv_clr_btpobj_to_py_btpobj(const PyCollectionArg& record, PyTypeObject* declared) {
    if (record.out.handle == nullptr) Py_RETURN_NONE;
    if (record.kind == COLLECTION_PY_OBJECT) return Py_NewRef(static_cast<PyObject*>(record.out.handle));
    // The runtime type is looked up only for a value object; a reference object gets the declared
    // wrapper.
    PyTypeObject* runtime = record.kind == COLLECTION_VALUE ? get_py_type_weak_object_by_arg(record.out) : nullptr;
    return fn_conv_clr_clsobj_to_py_clsobj(record.out.handle, runtime != nullptr ? runtime : declared);
}

// ---- argument conversions ------------------------------------------------------------------------

int fn_conv_py_obj_to_clr_gen_handle(PyObject* obj, VariantArg* out) noexcept {
    if (obj == Py_None) {
        out->kind = VARIANT_HANDLE_REFERENCE;
        out->ptr = nullptr;
        return 1;
    }
    HandleHolder holder = fn_handle_holder_of(obj);
    // No error is set here, so the caller can word its own refusal.
    if (holder == HandleHolder::None) return 0;
    out->kind = holder == HandleHolder::Reference ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE;
    // The handle is borrowed from the wrapper, which releases it on deallocation; the object must
    // outlive the use of the record.
    out->ptr = reinterpret_cast<PyClrObject*>(obj)->handle;
    return 1;
}

namespace {

int byref_refused(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "argument should be empty list or list contains default value, not '%.200s'",
                 Py_TYPE(obj)->tp_name);
    return 0;
}

}  // namespace

int fn_conv_py_parbyref_to_clr_parbyref(PyObject* obj, PyParamByRef* out) noexcept {
    // Subclasses of list are refused as well. [] and [None] are accepted without touching the
    // target, while [5] passes 5 to the element converter.
    if (!PyList_CheckExact(obj)) return byref_refused(obj);
    out->list = obj;
    if (PyList_GET_SIZE(obj) == 0) return 1;
    PyObject* first = PyList_GetItem(obj, 0);
    if (first == nullptr) return byref_refused(obj);
    if (first == Py_None) return 1;
    // Only 1 counts as success; another status from the converter becomes 0.
    return out->convert(first, out->target) == 1 ? 1 : 0;
}

// Uses up the caller's reference to the value on success and on failure: PyList_Append takes its
// own, so ours is dropped, while PyList_SetItem steals it. [] becomes [v], and [a, b] becomes [v,
// b].
int fn_push_parbyref_outvalue(PyObject* list, PyObject* value) {
    if (PyList_GET_SIZE(list) == 0) {
        int rc = PyList_Append(list, value);
        Py_DECREF(value);
        return rc < 0 ? -1 : 0;
    }
    return PyList_SetItem(list, 0, value) < 0 ? -1 : 0;
}

int fn_push_parbyref_outvalues(PyObject* const* lists, PyObject* const* values, size_t count) {
    constexpr size_t kMost = 8;  // members take two by-reference parameters at most
    bool appended[kMost] = {};
    if (count > kMost) {
        PyShlErr_BrokenInvariant("by-reference parameters", "too many by-reference parameters");
        return -1;
    }
    for (size_t k = 0; k < count; ++k) {
        // A list passed for two parameters gets room once: the second time its size is 1. Both
        // values then go to item 0 and the later one stays.
        if (PyList_GET_SIZE(lists[k]) != 0) continue;
        if (PyList_Append(lists[k], Py_None) < 0) {
            // Only lists marked as appended are touched. They were empty before, so the
            // placeholder is item 0 and removing the slice 0 to 1 empties them again.
            for (size_t j = k; j-- > 0;)  // take back the room made so far
                if (appended[j]) PyList_SetSlice(lists[j], 0, 1, nullptr);
            return -1;
        }
        appended[k] = true;
    }
    for (size_t k = 0; k < count; ++k) {
        // PyList_SetItem takes over a reference, while the values belong to the caller, hence the
        // extra one.
        Py_INCREF(values[k]);
        PyList_SetItem(lists[k], 0, values[k]);  // steals; item 0 exists now
    }
    return 0;
}

int fn_conv_py_nullable_to_clr_nullable(PyObject* obj, PyNullableArg* out) noexcept {
    // None succeeds without writing has_value or the target, so what the caller put there
    // beforehand stands.
    if (obj == Py_None) return 1;
    if (out->convert(obj, out->target) != 1) return 0;
    // Set only after the conversion has succeeded, so a refused argument does not look like a
    // present value.
    out->has_value = 1;
    return 1;
}
