// The hand-written half of the generated wrapper contract: binding singletons' common part, validity
// states, the class converters, the casting services and the overload dispatch (the module initialisers'
// steps are in contract_init.cpp).
#include "contract.h"
#include "../host/errors.h"

#include "../host/clr_hosts.h"
#include "../host/host_environment.h"
#include "../host/module_entry.h"
#include "../host/identifiers.h"
#include "descriptors.h"
#include "marks.h"
#include "slice.h"
#include "types_map.h"

// ---- binding ---------------------------------------------------------------------------------------

namespace {

// Sets the text of a failed binding or state; an allocation that fails leaves it empty, which
// fn_raise_if_not_valid raises as MemoryError.
template <class F>
void copy_text(std::string& text, F&& make) noexcept {
    // The callers are noexcept, so an exception escaping from here would end the process.
    try {
        text = make();
    } catch (...) {
        text.clear();
    }
}

}  // namespace

// Only records the names; the members are resolved later by bind(), which reads both.
PyHostBinding::PyHostBinding(const char* managed_type)
    : assembly_(ExchangeHost::get_instance()->get_assembly_name()), managed_type_(managed_type) {}

// Binds in list order and stops at the first failure. If the second of three members fails, the
// first slot stays filled, the second is set to null and the third is not touched, so callers must
// go by the result and not by single slots.
bool fn_bind_members(const char* assembly, const char* managed_type, std::initializer_list<PyBindMember> members,
                     std::string& error) noexcept {
    const HostEnvironment* host = HostEnvironment::instance();
    for (const PyBindMember& m : members) {
        int rc = host->try_create_delegate(assembly, managed_type, m.name, m.slot);
        if (rc != 0) {
            *m.slot = nullptr;
            copy_text(error, [&] { return missing_method_error_message(assembly, managed_type, m.name, rc); });
            return false;
        }
    }
    return true;
}

void PyHostBinding::bind(std::initializer_list<Member> members) {
    // The flag is the inverse of the result: the binder returns true on success.
    not_valid_ = !fn_bind_members(assembly_, managed_type_, members, error_);
}

void fn_bind_interop(PyInteropBindingState& state, const char* managed_type, std::initializer_list<PyBindMember> members) {
    state.assembly = ExchangeHost::get_instance()->get_assembly_name();
    state.not_valid = !fn_bind_members(state.assembly, managed_type, members, state.error);
}

// True means the binding failed, the same sense in which the state functions read a dependency's
// answer. The text is written only in that case.
bool fn_interop_binding_text(const PyInteropBindingState& state, std::string& text) noexcept {
    if (state.not_valid) copy_text(text, [&] { return state.error; });
    return state.not_valid;
}

bool fn_binding_text(const PyHostBinding& binding, std::string& text) noexcept {
    if (binding.is_not_valid()) copy_text(text, [&] { return binding.error_msg(); });
    return binding.is_not_valid();
}

PyHostState fn_interop_host_state(const PyInteropBindingState& own, std::initializer_list<PyHostDependency> deps) noexcept {
    PyHostState state;
    // A type's own failure is reported first and the dependencies are not asked. ref_not_valid is
    // not set on this path, so no remark about a referenced type is added when the error is
    // raised.
    if (own.not_valid) {
        state.not_valid = true;
        copy_text(state.error, [&] { return own.error; });
        return state;
    }
    for (auto dep : deps) {
        // The dependency writes its own text into the state. The first one that fails ends the
        // search, so one cause is reported even when several types are broken.
        if (dep(state.error)) {
            state.not_valid = state.ref_not_valid = true;
            break;
        }
    }
    return state;
}

// ---- validity --------------------------------------------------------------------------------------

PyHostState fn_aggregate_host_state(const PyHostBinding& own, std::initializer_list<PyHostDependency> deps) noexcept {
    PyHostState state;
    // Same order as for interop bindings: own failure first, then the first failing dependency.
    if (own.is_not_valid()) {
        state.not_valid = true;
        copy_text(state.error, [&] { return own.error_msg(); });
        return state;
    }
    for (PyHostDependency dep : deps) {
        if (dep(state.error)) {
            state.not_valid = state.ref_not_valid = true;
            break;
        }
    }
    return state;
}

// True means an error has been set and the caller must give up; false leaves the error indicator
// alone.
bool fn_raise_if_not_valid(const PyHostState& state) noexcept {
    if (!state.not_valid) return false;
    if (state.error.empty()) {  // its text could not be made
        PyErr_NoMemory();
        return true;
    }
    PyErr_SetString(PyExc_TypeError, state.error.c_str());
    // The text set just above names the root cause; this adds that it lies in a type this one
    // refers to.
    if (state.ref_not_valid) PyShlErr_ChainFormat(PyExc_TypeError, "one or more refereced type is not initialized");
    return true;
}

bool fn_host_state_text(const PyHostState& state, std::string& text) noexcept {
    if (state.not_valid) copy_text(text, [&] { return state.error; });
    return state.not_valid;
}

// ---- instances -------------------------------------------------------------------------------------

PyObject* fn_new_wrapper(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    PyObject* obj = PyType_GenericNew(type, args, kwds);
    // The handle must be null until a constructor or a result conversion stores one: if tp_init
    // fails, deallocation tests this field to decide whether there is anything to release.
    if (obj != nullptr) reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    return obj;
}

// Takes over the new handle on every path: it is stored in the object or released. value_type must
// match the wrapper's kind, since it selects the release call for both the new and the old handle.
int fn_store_constructed(PyObject* self, void* handle, bool value_type) {
    ExchangeHost* exchange = ExchangeHost::get_instance();
    auto release = [&](void* h) {
        if (h == nullptr) return;
        if (value_type)
            exchange->free_struct(h);
        else
            exchange->free_instance(h);
    };
    // A pending error outweighs a handle that was returned with it; the handle is released and the
    // object keeps what it held before.
    if (PyErr_Occurred()) {
        release(handle);
        return -1;
    }
    if (handle == nullptr) {  // no object and no error: a failure, never an object over a null handle
        PyErr_Format(PyExc_RuntimeError, "the managed constructor of '%s' returned no object", Py_TYPE(self)->tp_name);
        return -1;
    }
    auto* obj = reinterpret_cast<PyClrObject*>(self);
    // Python code may call __init__ again on a finished object, so there can be an older handle.
    // It is released only after the new one is stored, so the field does not name a released
    // handle in between.
    void* old = obj->handle;
    obj->handle = handle;
    release(old);
    return 0;
}

// Returns null so that a caller can release and fail in one return statement. It sets no error
// itself: one must be pending, or be set right after.
PyObject* fn_drop_failed_result(void* handle) {
    if (handle != nullptr) ExchangeHost::get_instance()->free_instance(handle);
    return nullptr;
}

PyObject* fn_drop_failed_struct_result(void* handle) {
    if (handle != nullptr) ExchangeHost::get_instance()->free_struct(handle);
    return nullptr;
}

PyObject* fn_collection_result(const PyCollectionArg& record, PyTypeObject* declared) {
    if (PyErr_Occurred()) {
        // For the Python object kind the field is not a managed handle, so it must not reach the
        // release call.
        if (record.kind != COLLECTION_PY_OBJECT) fn_drop_failed_result(record.out.handle);
        return nullptr;
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(record, declared);
}

// The managed side has already made the Python string, and its reference goes to the caller. Null
// without an error is a managed null string and becomes None; null with an error is a failure.
PyObject* fn_string_result(void* str) {
    auto* obj = static_cast<PyObject*>(str);
    if (PyErr_Occurred()) {
        Py_XDECREF(obj);
        return nullptr;
    }
    if (obj == nullptr) Py_RETURN_NONE;
    return obj;
}

// For attribute setters, which Python calls with a null value on "del obj.name"; -1 is a setter's
// failure result.
int fn_refuse_delete(const char* name) {
    PyErr_Format(PyExc_AttributeError, "can't delete attribute '%s'", name);
    return -1;
}

// ---- conversions -----------------------------------------------------------------------------------

int fn_conv_py_to_clr_class(PyObject* obj, void** out, const PyClassInfo& info) noexcept {
    if (obj == Py_None) {
        *out = nullptr;
        return 1;
    }
    // Python inheritance is proof enough here, so subclasses of the wrapper type pass without a
    // managed call.
    if (PyObject_TypeCheck(obj, info.type)) {
        *out = fn_handle_of(obj);
        return 1;
    }
    // Catches a wrapper that is no Python subclass of the target although its managed object may
    // be assignable. Value wrappers go straight to the refusal.
    if (fn_handle_holder_of(obj) == HandleHolder::Reference) {
        if (info.invalidate()) return 0;
        void* handle = fn_handle_of(obj);
        int assignable = info.is_assignable(handle);
        // The returned number can be trusted only when no error is pending, so this test comes
        // before it is read.
        if (PyErr_Occurred()) return 0;
        if (assignable != 0) {
            *out = handle;
            return 1;
        }
    }
    // The refusal text is used as a format string and must hold exactly one string conversion, for
    // the argument's type name.
    PyErr_Format(PyExc_TypeError, info.refusal, Py_TYPE(obj)->tp_name);
    return 0;
}

namespace {

// The handle record of any wrapped object, kind from its holder; false for other objects.
bool wrapped_record(PyObject* obj, VariantArg* out) {
    // When there is no handle the record is left unwritten.
    HandleHolder holder = fn_handle_holder_of(obj);
    if (holder == HandleHolder::None) return false;
    out->kind = holder == HandleHolder::Reference ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE;
    out->ptr = fn_handle_of(obj);
    return true;
}

int refuse(PyObject* obj, const char* refusal) {
    PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(obj)->tp_name);
    return 0;
}

// The managed assignability test of a record: 1 accepted, 0 refused (error set), for both kinds.
int accept_if_assignable(PyObject* obj, VariantArg* out, const PyValueInfo& info) {
    // The type's own state is checked before its managed test is called; a type that is not valid
    // ends the conversion here.
    if (info.invalidate()) return 0;
    int assignable = info.is_assignable(out);
    if (PyErr_Occurred()) return 0;
    return assignable != 0 ? 1 : refuse(obj, info.refusal);
}

}  // namespace

int fn_conv_py_to_clr_struct(PyObject* obj, VariantArg* out, const PyValueInfo& info) noexcept {
    // Only the exact type takes the short way. An instance of a subclass goes through the general
    // record and the managed test.
    if (Py_TYPE(obj) == info.type) {
        out->kind = VARIANT_HANDLE_VALUE;
        out->ptr = fn_handle_of(obj);
        return 1;
    }
    // None is refused because a value type has no null form; fn_conv_py_obj_to_clr_gen_handle, by
    // contrast, turns it into a null reference.
    if (obj == Py_None || !wrapped_record(obj, out)) return refuse(obj, info.refusal);
    return accept_if_assignable(obj, out, info);
}

int fn_conv_py_to_clr_interface(PyObject* obj, VariantArg* out, const PyValueInfo& info) noexcept {
    if (obj == Py_None) {
        out->kind = VARIANT_HANDLE_REFERENCE;
        out->ptr = nullptr;
        return 1;
    }
    if (Py_TYPE(obj) == info.type) {
        // A wrapper of exactly the interface type holds a reference object, since value results
        // are boxed before they are wrapped that way; the kind therefore needs no lookup.
        out->kind = VARIANT_HANDLE_REFERENCE;
        out->ptr = fn_handle_of(obj);
        return 1;
    }
    if (!wrapped_record(obj, out)) return refuse(obj, info.refusal);
    // The record is already filled at this point, so a match in the object's marks accepts it
    // without a managed call.
    if (fn_contains_additional_ifc_markattr(obj, info.type)) return 1;
    return accept_if_assignable(obj, out, info);
}

int fn_conv_py_to_clr_enum_int64(PyObject* obj, int64_t* out, bool is_unsigned, const PyEnumInfo& info) noexcept {
    PyObject* type = *info.type;
    // The enum class is read through a pointer at call time. While it is still null nothing counts
    // as a member, so the argument is refused. A plain int is refused too, even if its value
    // belongs to a member.
    int is_member = type != nullptr ? PyObject_IsInstance(obj, type) : 0;
    if (is_member < 0) return 0;
    if (is_member == 0) {
        PyErr_Format(PyExc_TypeError, info.refusal, Py_TYPE(obj)->tp_name);
        return 0;
    }
    if (is_unsigned) {
        unsigned long long v = PyLong_AsUnsignedLongLong(obj);
        // The all-ones value is both the error result and a possible member value; only the error
        // indicator tells them apart.
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return 0;
        *out = static_cast<int64_t>(v);
    } else {
        long long v = PyLong_AsLongLong(obj);
        if (v == -1 && PyErr_Occurred()) return 0;
        *out = v;
    }
    return 1;
}

PyObject* fn_conv_clr_to_py_enum_int64(int64_t value, bool is_unsigned, const PyEnumInfo& info) {
    // Reverses the cast made on the way in: an unsigned member 18446744073709551615 travels as -1
    // and is widened back to the same number here.
    PyObject* number = is_unsigned ? PyLong_FromUnsignedLongLong(static_cast<uint64_t>(value))
                                   : PyLong_FromLongLong(value);
    if (number == nullptr) return nullptr;
    // Calling the enum class looks up the member, so the class decides what happens to a number
    // that has none; its error is passed on as null.
    PyObject* member = PyObject_CallOneArg(*info.type, number);
    Py_DECREF(number);
    return member;
}

// ---- indexers ------------------------------------------------------------------------------------------

namespace {

// The indexer callback reports no length, so the largest INT32 value stands in for it when
// negative indexes and slices are resolved.
constexpr Py_ssize_t kIndexerLength = INT32_MAX;

PyObject* managed_failure() {
    // Keeps the rule that a null result comes with an error: a more precise pending one is kept,
    // and this text is set only when there is none.
    if (!PyErr_Occurred()) PyShlErr_BrokenInvariant("indexer", "the managed indexer failed without an error");
    return nullptr;
}

}  // namespace

PyObject* fn_indexer_sq_item(PyObject* self, Py_ssize_t i, PyIndexerItem get) {
    // Must come before the narrowing cast: without it 2147483648 would reach the managed side as
    // -2147483648.
    if (i < INT32_MIN || i > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", i);
        return nullptr;
    }
    PyObject* item = nullptr;
    int status = get(fn_handle_of(self), static_cast<int32_t>(i), true, &item);
    if (status == 0) return item;
    // Status 2 means the index is past the end. If the managed side has set an error of its own,
    // that one is kept instead of the IndexError.
    if (status == 2 && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return managed_failure();
}

PyObject* fn_indexer_subscript(PyObject* self, PyObject* key, PyIndexerItem get) {
    // Accepts int and every other type that defines __index__. A number too large for Py_ssize_t
    // is reported as IndexError.
    if (Py_TYPE(key)->tp_as_number != nullptr && Py_TYPE(key)->tp_as_number->nb_index != nullptr) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) return nullptr;
        if (i < 0) i += kIndexerLength;
        return fn_indexer_sq_item(self, i, get);
    }
    if (!PySlice_Check(key))
        return PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                            Py_TYPE(key)->tp_name);
    Py_ssize_t start, stop, step;
    if (PyShlSlice_Unpack35(key, &start, &stop, &step) < 0) return nullptr;
    // Turns the slice into a first index and a number of reads: [1:4:2] gives start 1 and count 2,
    // so items 1 and 3 are fetched.
    Py_ssize_t count = PyShlSlice_AdjustIndices35(kIndexerLength, &start, &stop, step);
    PyObject* list = PyList_New(0);
    for (Py_ssize_t k = 0; list != nullptr && k < count; ++k) {
        PyObject* item = nullptr;
        int status = get(fn_handle_of(self), static_cast<int32_t>(start + k * step), false, &item);
        // Running off the end is the normal way for an open slice to finish: on five items, [3:]
        // reads 3 and 4, gets status 2 at 5 and returns two items.
        if (status == 2 && !PyErr_Occurred()) break;  // the end of the managed collection
        // Also covers a status of 0 without an item and a failed append. The partial list is
        // dropped, so the caller gets null with an error and not a shortened result.
        if (status != 0 || item == nullptr || PyList_Append(list, item) < 0) {
            Py_XDECREF(item);
            Py_CLEAR(list);
            managed_failure();
            break;
        }
        // The list holds its own reference after the append, so the one from the callback is given
        // up.
        Py_DECREF(item);
    }
    return list;
}

// ---- casting services --------------------------------------------------------------------------------

PyObject* fn_cast_result(int status, PyObject* value) { return PyShCastOpResult_New(status, value); }

// A cast that does not apply is an ordinary result object with status 0 and no value, not an
// exception.
PyObject* fn_not_castable() { return PyShCastOpResult_New(0, nullptr); }

PyObject* fn_type_result(int status, void* type_handle, const char* service) {
    // The pending error is tested before the status, because a managed failure may leave any
    // status behind. A handle written all the same is released.
    if (PyErr_Occurred()) return fn_drop_failed_result(type_handle);
    // A failure reported without an error: never convert the (null) handle as if it were a type.
    if (status == 0) {
        // The service text is printed as it stands, so callers pass it with its parentheses, as in
        // "get_type()".
        fn_drop_failed_result(type_handle);
        PyErr_Format(PyExc_RuntimeError, "%s failed: the managed side gave no type", service);
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type_handle);
}

PyObject* fn_cannot_reinterpret(PyObject* arg, PyTypeObject* type) {
    return PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(arg)->tp_name,
                        type->tp_name);
}

bool fn_object_handle_of(PyObject* arg, const char* service, void** out) {
    if (wrpPyl_trancaps_py_to_clr_359C4ED8_Object(arg, out)) return true;
    // The converter's own error is replaced by one that names the service. Here the parentheses
    // are part of the format, so callers pass the bare name.
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s() expects a .Net Object argument, got a %.100s object", service,
                 Py_TYPE(arg)->tp_name);
    return false;
}

PyObject* fn_cast_from(PyObject* self, PyObject* type, int (*cast_from)(void*, void*, void**)) {
    void* type_handle = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_C08ECFAB_Type(type, &type_handle)) {
        PyErr_Clear();
        return PyErr_Format(PyExc_TypeError, "_cast_from() expects a .Net Type argument, got a %.100s object",
                            Py_TYPE(type)->tp_name);
    }
    void* out = nullptr;
    int status = cast_from(fn_handle_of(self), type_handle, &out);
    // An error raised during the cast outweighs the status, and an object written before it is
    // released.
    if (PyErr_Occurred()) return fn_drop_failed_result(out);
    if (status == 0) return fn_not_castable();
    PyObject* object = wrpPyl_convcaps_clr_to_py_359C4ED8_Object(out);
    if (object == nullptr) return nullptr;
    PyObject* result = fn_cast_result(status, object);
    // Gives up the reference from the conversion whether or not the result object could be made.
    Py_DECREF(object);
    return result;
}

// False comes without an error, so the caller must set one. A wrapper whose handle is still null,
// for instance one made without running its constructor, is refused like None.
bool fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* obj, void** out) noexcept {
    if (obj == Py_None || fn_handle_holder_of(obj) != HandleHolder::Reference) return false;
    *out = fn_handle_of(obj);
    return *out != nullptr;
}

// Same rule for both kinds of wrapper: the record may have been written even when the answer is
// false, so it counts only after true.
bool fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* obj, VariantArg* out) noexcept {
    if (obj == Py_None || !fn_conv_py_obj_to_clr_gen_handle(obj, out)) return false;
    return out->ptr != nullptr;
}

// ---- overload dispatch ----------------------------------------------------------------------------------

PyObject* fn_fetch_parse_error() {
    PyObject *type, *value, *tb;
    // Takes the error of a failed overload off the indicator, so the next overload can be tried
    // without a stale one.
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return Py_NewRef(Py_None);
    // An error may still be a bare type and message; normalising makes the value an exception
    // instance that can be turned into text later.
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    // The result is a new reference in every case, with None standing for "no error", so callers
    // can release saved entries uniformly.
    return value != nullptr ? value : Py_NewRef(Py_None);
}

// Raises one TypeError whose argument is the list of texts, one for each overload in the order
// tried. The saved exceptions remain the caller's to release.
PyObject* fn_raise_overload_errors(PyObject* const* saved, size_t count) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    for (size_t k = 0; list != nullptr && k < count; ++k) {
        PyObject* text = PyObject_Str(saved[k] != nullptr ? saved[k] : Py_None);
        if (text == nullptr) {
            // The list may be only partly filled here; releasing it copes with the empty slots,
            // and the error from making the text stays pending.
            Py_CLEAR(list);
            break;
        }
        // Hands the text's reference to the list, so it is not released here.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), text);
    }
    if (list == nullptr) return nullptr;
    PyErr_SetObject(PyExc_TypeError, list);
    // The exception state holds its own reference to the list by now.
    Py_DECREF(list);
    return nullptr;
}
