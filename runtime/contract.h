// The hand-written half of the generated wrapper contract: binding singletons' common part, validity
// states, the class converters and the casting services. Generated wrappers are thin calls into these.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "../host/errors.h"
#include "../host/module_entry.h"
#include "../host/siblings.h"
#include "abi_records.h"
#include "clr_object.h"
#include "enum_members.h"

// ---- validity ------------------------------------------------------------------------------------

struct PyHostState {
    bool not_valid = false;
    bool ref_not_valid = false;  // the failure lies in a dependency
    std::string error;
};

// ---- binding -------------------------------------------------------------------------------------

// One managed member to bind and the pointer it is bound into.
struct PyBindMember {
    const char* name;
    void** slot;
};
template <class F>
void** fn_slot_of(F& field) {
    return reinterpret_cast<void**>(&field);
}
// One entry of a member table of runtime/interop_bindings.h: BRIMLE_BIND_<LIST>(BRIMLE_INTEROP_MEMBER).
#define BRIMLE_INTEROP_MEMBER(name, field) {name, fn_slot_of(field)},
// Binds `members` in order on the managed type and stops at the first that cannot be bound: false, with
// the missing-member text in `error` and the remaining pointers left null.
bool fn_bind_members(const char* assembly, const char* managed_type, std::initializer_list<PyBindMember> members,
                     std::string& error) noexcept;

// Common part of every generated binding singleton: the assembly, the not-valid flag and the first
// failure's text. The generated singleton adds one function pointer per managed member and binds them
// in its constructor.
class PyHostBinding {
public:
    bool is_not_valid() const { return not_valid_; }
    const std::string& error_msg() const { return error_; }

protected:
    using Member = PyBindMember;
    explicit PyHostBinding(const char* managed_type);
    void bind(std::initializer_list<Member> members);
    template <class F>
    static void** slot(F& field) {
        return fn_slot_of(field);
    }

private:
    const char* assembly_;
    bool not_valid_ = false;
    std::string error_;
    const char* managed_type_;
};

// The bookkeeping that an interop binding singleton keeps after its function pointers.
struct PyInteropBindingState {
    const char* assembly = nullptr;
    bool not_valid = false;
    std::string error;
};
// Binds an interop singleton's members (the pattern of the generated ones, bookkeeping kept apart).
void fn_bind_interop(PyInteropBindingState& state, const char* managed_type, std::initializer_list<PyBindMember> members);
// The exported test of an interop type that reports its own binding only.
bool fn_interop_binding_text(const PyInteropBindingState& state, std::string& text) noexcept;
// The exported test of a generic binding (its binding only).
bool fn_binding_text(const PyHostBinding& binding, std::string& text) noexcept;
// The validity state of an interop type: its own binding, then its dependencies in order.
using PyHostDependency = bool (*)(std::string& text) noexcept;
PyHostState fn_interop_host_state(const PyInteropBindingState& own, std::initializer_list<PyHostDependency> deps) noexcept;

// The state of a type from its own binding, then its dependencies in order.
PyHostState fn_aggregate_host_state(const PyHostBinding& own, std::initializer_list<PyHostDependency> deps) noexcept;
// Raises the state's TypeError (chained under the dependency text when a dependency failed); true then.
bool fn_raise_if_not_valid(const PyHostState& state) noexcept;
// Copies the text of a failed state; true when not valid.
bool fn_host_state_text(const PyHostState& state, std::string& text) noexcept;

// ---- instances -------------------------------------------------------------------------------------

inline void* fn_handle_of(PyObject* self) { return reinterpret_cast<PyClrObject*>(self)->handle; }
// tp_new after the validity check: a new instance with a null handle.
PyObject* fn_new_wrapper(PyTypeObject* type, PyObject* args, PyObject* kwds);
// Stores a constructor's handle. With a Python error pending the new handle is released, the old one
// kept, and -1 returned; otherwise the old handle is released and 0 returned.
int fn_store_constructed(PyObject* self, void* handle, bool value_type);
// Releases a handle returned together with a pending error; always null.
PyObject* fn_drop_failed_result(void* handle);
// The same for a value-type handle (the struct release).
PyObject* fn_drop_failed_struct_result(void* handle);
// A string result: the str the managed side built, None for a null string, null on a pending error.
PyObject* fn_string_result(void* str);
// A collection result: its registered type when that implements `declared`, else `declared`; with a
// Python error pending a returned handle is released (a Python object in the record is borrowed).
PyObject* fn_collection_result(const PyCollectionArg& record, PyTypeObject* declared);
// Any Python object the managed side built for a result (a str, a bytearray, a wrapper...): returned as it
// comes, None for a null one, null on a pending error (the object then released).
inline PyObject* fn_object_result(void* obj) { return fn_string_result(obj); }
// Property deletion is refused: AttributeError "can't delete attribute '<name>'"; -1.
int fn_refuse_delete(const char* name);

// ---- conversions -----------------------------------------------------------------------------------

// What a class converter needs of its class.
struct PyClassInfo {
    PyTypeObject* type;
    bool (*invalidate)();
    int (*is_assignable)(void* handle);  // "btp_IsAssignable"
    const char* refusal;                 // "can't build <Name> value from '%s'"
};
int fn_conv_py_to_clr_class(PyObject* obj, void** out, const PyClassInfo& info) noexcept;

// What the converter of a struct or an interface needs of it.
struct PyValueInfo {
    PyTypeObject* type;
    bool (*invalidate)();
    int (*is_assignable)(const VariantArg* record);  // "btp_IsAssignable"
    const char* refusal;
};
int fn_conv_py_to_clr_struct(PyObject* obj, VariantArg* out, const PyValueInfo& info) noexcept;
int fn_conv_py_to_clr_interface(PyObject* obj, VariantArg* out, const PyValueInfo& info) noexcept;

// What an enumeration's conversions need of it.
struct PyEnumInfo {
    PyObject** type;       // the built IntEnum class
    const char* refusal;   // "can't build <Name> value from '%s'"
};
// An IntEnum member (or of a subclass) to its integer; plain ints are refused.
int fn_conv_py_to_clr_enum_int64(PyObject* obj, int64_t* out, bool is_unsigned, const PyEnumInfo& info) noexcept;
PyObject* fn_conv_clr_to_py_enum_int64(int64_t value, bool is_unsigned, const PyEnumInfo& info);

// ---- indexers ------------------------------------------------------------------------------------------

// Reads item `index` through "btp_SqGetItem" (checked) or "btp_SqGetItemNoCheck"; 0 with *item set,
// 2 out of range, anything else a failure.
using PyIndexerItem = int (*)(void* handle, int32_t index, bool checked, PyObject** item);
PyObject* fn_indexer_sq_item(PyObject* self, Py_ssize_t i, PyIndexerItem get);
// Integers (negative ones counted from 2147483647) and slices over a collection of that length; a
// slice is read as items come and ends at the managed side's out-of-range answer.
PyObject* fn_indexer_subscript(PyObject* self, PyObject* key, PyIndexerItem get);

// ---- casting services --------------------------------------------------------------------------------

// The cast-result object; `value` is borrowed.
PyObject* fn_cast_result(int status, PyObject* value);
PyObject* fn_not_castable();
// Wraps a managed Type handle through the reflection sibling; a pending error, or a status of 0 without
// one (RuntimeError naming the service), fails it and releases the handle.
PyObject* fn_type_result(int rc, void* type_handle, const char* service = "_type_of()");
// TypeError "cannot convert from  '...' to '...'" of interfaces and static classes.
PyObject* fn_cannot_reinterpret(PyObject* arg, PyTypeObject* type);
// The reflection Object handle of an argument, or TypeError naming the service.
bool fn_object_handle_of(PyObject* arg, const char* service, void** out);
// "_cast_from(t)" of the classes with a real cast-from: t is a managed Type of the reflection sibling.
PyObject* fn_cast_from(PyObject* self, PyObject* type, int (*cast_from)(void*, void*, void**));
// A wrapper of a managed class ("_brimle_clr_host" None) with a live handle.
bool fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* obj, void** out) noexcept;
bool fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* obj, VariantArg* out) noexcept;

// Casting services of a class, struct or interface whose binding singleton is Host. Classes pass
// handles to "btp_CastAs" and "btp_IsAssignable", structs and interfaces the value record; interfaces
// have no reinterpretation. Each member is the body of one method.
enum class PyCastArg { Handle, Record };

template <class Host, PyCastArg kArg, bool kReinterpret>
struct PyCasting {
    PyTypeObject* type;
    bool (*invalidate)();

    PyObject* type_of() const {
        if (invalidate()) return nullptr;
        void* out = nullptr;
        int rc = Host::get_instance().btp_TypeOf(&out);
        return fn_type_result(rc, out);
    }
    PyObject* cast_to(PyObject* arg) const {
        if (invalidate()) return nullptr;
        VariantArg record{VARIANT_HANDLE_REFERENCE, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_handle(arg, &record)) return fn_not_castable();
        void* out = nullptr;
        int status = Host::get_instance().btp_CastTo(&record, &out);
        return wrap_status(status, out);
    }
    PyObject* reinterpret_obj(PyObject* arg) const {
        if constexpr (!kReinterpret) {
            return fn_cannot_reinterpret(arg, type);
        } else {
            if (invalidate()) return nullptr;
            void* object = nullptr;
            if (!fn_object_handle_of(arg, "_reinterpret_obj", &object)) return nullptr;
            void* out = nullptr;
            Host::get_instance().btp_ReInterpretObj(object, &out);
            if (PyErr_Occurred()) return drop(out);
            return wrap(out);
        }
    }
    PyObject* cast_as(PyObject* arg) const {
        if (invalidate()) return nullptr;
        Operand operand;
        if (!operand.accept(arg)) return fn_not_castable();
        void* out = nullptr;
        int status = Host::get_instance().btp_CastAs(operand.get(), &out);
        return wrap_status(status, out);
    }
    PyObject* is_assignable(PyObject* arg) const {
        if (invalidate()) return nullptr;
        Operand operand;
        if (!operand.accept(arg)) Py_RETURN_FALSE;
        int rc = Host::get_instance().btp_IsAssignable(operand.get());
        if (PyErr_Occurred()) return nullptr;
        return PyBool_FromLong(rc != 0);
    }

private:
    // The argument of "btp_CastAs" and "btp_IsAssignable": a class handle or any wrapped object's record.
    struct Operand {
        void* handle = nullptr;
        VariantArg record{VARIANT_HANDLE_REFERENCE, nullptr};
        bool accept(PyObject* arg) {
            if constexpr (kArg == PyCastArg::Handle)
                return fn_conv_py_obj_to_clr_refobj_not_null_handle(arg, &handle);
            else
                return fn_conv_py_obj_to_clr_gen_not_null_handle(arg, &record);
        }
        auto get() {
            if constexpr (kArg == PyCastArg::Handle)
                return handle;
            else
                return static_cast<const VariantArg*>(&record);
        }
    };
    // Value types (record arguments with reinterpretation) give value handles, released through the
    // struct release on every failure path.
    static constexpr bool kValueType = kArg == PyCastArg::Record && kReinterpret;
    static PyObject* drop(void* out) {
        return kValueType ? fn_drop_failed_struct_result(out) : fn_drop_failed_result(out);
    }
    PyObject* wrap(void* out) const {
        return kValueType ? fn_conv_clr_stcobj_to_py_stcobj(out, type) : fn_conv_clr_clsobj_to_py_clsobj(out, type);
    }
    // A pending error is a failure whatever the status says; an interface result is an instance of
    // the interface type itself.
    PyObject* wrap_status(int status, void* out) const {
        if (PyErr_Occurred()) return drop(out);
        if (status == 0) return fn_not_castable();
        PyObject* value = wrap(out);
        if (value == nullptr) return nullptr;
        PyObject* result = fn_cast_result(status, value);
        Py_DECREF(value);
        return result;
    }
};

// Casting services of an enumeration whose binding singleton is Host and whose value type is V.
template <class Host, class V>
struct PyEnumCasting {
    const PyEnumInfo& info;
    bool (*invalidate)();

    PyObject* type_of() const {
        if (invalidate()) return nullptr;
        void* out = nullptr;
        int rc = Host::get_instance().btp_TypeOf(&out);
        return fn_type_result(rc, out);
    }
    PyObject* cast_to(PyObject* arg) const {
        if (invalidate()) return nullptr;
        VariantArg record{VARIANT_HANDLE_REFERENCE, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_handle(arg, &record)) return fn_not_castable();
        V out = 0;
        int status = Host::get_instance().btp_CastTo(&record, &out);
        return wrap_status(status, out);
    }
    PyObject* reinterpret_obj(PyObject* arg) const {
        if (invalidate()) return nullptr;
        void* object = nullptr;
        if (!fn_object_handle_of(arg, "_reinterpret_obj", &object)) return nullptr;
        V out = 0;
        int status = Host::get_instance().btp_ReInterpretObj(object, &out);
        if (PyErr_Occurred()) return nullptr;
        if (status == 0) Py_RETURN_NONE;  // not reinterpretable: no member, not the member of value 0
        return member(out);
    }
    PyObject* as_uni_enum(PyObject* self) const {
        if (invalidate()) return nullptr;
        V value = 0;
        if (!value_of(self, value)) return nullptr;
        void* out = nullptr;
        Host::get_instance().btp_AsUniEnum(value, &out);
        if (PyErr_Occurred()) return fn_drop_failed_result(out);
        return wrpPyl_convcaps_clr_to_py_738AFABA_Enum(out);
    }
    PyObject* cast_as(PyObject* arg) const {
        if (invalidate()) return nullptr;
        void* handle = nullptr;
        if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(arg, &handle)) return fn_not_castable();
        V out = 0;
        int status = Host::get_instance().btp_CastAs(handle, &out);
        return wrap_status(status, out);
    }
    PyObject* is_assignable(PyObject* arg) const {
        if (invalidate()) return nullptr;
        void* handle = nullptr;
        if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(arg, &handle)) Py_RETURN_FALSE;
        int rc = Host::get_instance().btp_IsAssignable(handle);
        if (PyErr_Occurred()) return nullptr;
        return PyBool_FromLong(rc != 0);
    }
    PyObject* get_type(PyObject* self) const {
        if (invalidate()) return nullptr;
        V value = 0;
        if (!value_of(self, value)) return nullptr;
        void* out = nullptr;
        int rc = Host::get_instance().btp_GetType(value, &out);
        return fn_type_result(rc, out);
    }

private:
    static constexpr bool kUnsigned = static_cast<V>(-1) > 0;
    PyObject* member(V value) const {
        return fn_conv_clr_to_py_enum_int64(static_cast<int64_t>(value), kUnsigned, info);
    }
    static bool value_of(PyObject* self, V& out) {
        if (sizeof(V) == 8 && kUnsigned) {
            unsigned long long v = PyLong_AsUnsignedLongLong(self);
            if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
            out = static_cast<V>(v);
        } else if (kUnsigned) {
            unsigned long v = PyLong_AsUnsignedLong(self);
            if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
            out = static_cast<V>(v);
        } else {
            long v = PyLong_AsLong(self);
            if (v == -1 && PyErr_Occurred()) return false;
            out = static_cast<V>(v);
        }
        return true;
    }
    PyObject* wrap_status(int status, V out) const {
        if (PyErr_Occurred()) return nullptr;
        if (status == 0) return fn_not_castable();
        PyObject* value = member(out);
        if (value == nullptr) return nullptr;
        PyObject* result = fn_cast_result(status, value);
        Py_DECREF(value);
        return result;
    }
};

// ---- module initialisers -------------------------------------------------------------------------------

// Each returns false with the ImportError of its code set.
bool fn_init_ready_type(PyTypeObject* type);                                          // -1015
bool fn_init_add_enum(PyObject* module, PyObject* (*builder)(), const char* full_name,
                      const char* name);                                              // -1013, -1014
bool fn_init_add_class(PyObject* module, PyTypeObject* type, const char16_t* key, const char* name,
                       bool value_type);                                              // -1016, -1021, -1014
// An enumeration kept in a class's dictionary under `name` instead of the module.
bool fn_init_add_nested_enum(PyTypeObject* owner, PyObject* (*builder)(), const char* full_name,
                             const char* name);                                       // -1013, -1014
bool fn_init_add_child(PyObject* module, PyObject* child, const char* name);          // -1002
bool fn_init_set_package(PyObject* module, const char* package, bool has_children);   // -1022
// "_additional_interfaces" (-1017) and "_implicit_interfaces" (-1018) of a class.
bool fn_init_interface_marks(PyTypeObject* type, std::initializer_list<PyTypeObject*> additional,
                             std::initializer_list<PyTypeObject*> implicit);
// Readies an interop or generic wrapper type, sets both interface sets to `interfaces`, marks it as a
// wrapper of reference objects, and adds it to `module` under `name`.
bool fn_init_wrapper_type(PyObject* module, PyTypeObject* type, const char* name,
                          std::initializer_list<PyTypeObject*> interfaces, bool marks = true);
// The end of a managed enumerator's step that wrote no element: StopIteration for status 1; otherwise the
// error the managed side set (a clear one when it set none). Always null.
PyObject* fn_iterator_end_or_failure(int status);
// Stores a static field descriptor for `def` in the type's dictionary (-1020).
bool fn_init_static_field(PyTypeObject* type, PyGetSetDef* def);
// Stores a mixed method descriptor under the instance definition's name (-1020).
bool fn_init_mixed_method(PyTypeObject* type, PyMethodDef* static_def, PyMethodDef* instance_def);

// Enumeration builder: an IntEnum named `name` with the members in order, the castable mark and the
// eight casting services as descriptors. A new reference, or null with an error set. A bit set
// (bitset_width, the width of its values in bits; 0 for other enumerations) also reads every value within
// that width that is no member as a pseudo-member of the class, kept for later calls.
struct PyEnumServices {
    PyMethodDef type_of, cast_to, cast_from, reinterpret_obj, as_uni_enum, cast_as, is_assignable, get_type;
};
PyObject* fn_build_enum(const char* name, const char* full_name, const PyEnumMember* members, size_t count,
                        bool is_unsigned, PyEnumServices& services, int bitset_width = 0,
                        PyEnumClassForm form = PyEnumClassForm::replayed);

// ---- overload dispatch ----------------------------------------------------------------------------------

// The fetched parse error of a refused overload: its normalised value (None when there was none).
PyObject* fn_fetch_parse_error();
// TypeError whose value is the list of str() of the saved errors, in the order tried; null.
PyObject* fn_raise_overload_errors(PyObject* const* saved, size_t count);

// How the refusal list parses one parameter again: its O& converter (a by-reference parameter's: the
// converter of its value) and the kind of variable it fills.
enum class PyParamStore : uint8_t {
    value,   // a trivially destructible variable of at most 16 bytes (number, handle, record, words)
    bytes,   // a PyBytesArgBuilder, which releases the buffer view it took
    by_ref,  // a PyParamByRef over a value
};
using PyConverter = int (*)(PyObject*, void*) noexcept;
struct PyParamParse {
    PyConverter convert;
    PyParamStore store;
};
class PyBytesArgBuilder;
template <auto F>
struct PyParamOf;
// A converter function: called with its own type.
template <class R, class T, R (*F)(PyObject*, T*) noexcept>
struct PyParamOf<F> {
    static constexpr PyParamParse value{&ErasedConverter<R (*)(PyObject*, T*) noexcept>::template call<F>,
                                        std::is_same_v<T, PyBytesArgBuilder> ? PyParamStore::bytes : PyParamStore::value};
};
// A converter a sibling lends at start-up, kept in a pointer: called through it.
template <int (**V)(PyObject*, void*)>
struct PyParamOf<V> {
    static int call(PyObject* obj, void* target) noexcept { return (*V)(obj, target); }
    static constexpr PyParamParse value{&call, PyParamStore::value};
};
#define BRIMLE_PARAM(f) PyParamOf<&f>::value
#define BRIMLE_PARAM_BY_REF(f) PyParamParse{PyParamOf<&f>::value.convert, PyParamStore::by_ref}

// One parameter list (an overload of a set, or a method's only one) as calls bind and the refusals parse
// it: its parameter names and its parameters. In a set's table, `own` marks an overload tried through its
// own function (with a row of its own), which always saves its error.
constexpr size_t kMostOverloadParams = 12;
struct PyOverloadParse {
    std::initializer_list<const char*> names;
    std::initializer_list<PyParamParse> params;
    bool own = false;
};

// The arguments of a call to a generated method or constructor: the positional items, then the keywords,
// either as names whose values follow the items (a vector call, METH_FASTCALL | METH_KEYWORDS) or as the
// dict of a call through a tuple (tp_init). The tuple and dict the parser reads, for a refusal's message,
// are made only when one is raised.
class PyCallArgs {
public:
    PyCallArgs(PyObject* const* items, Py_ssize_t given, PyObject* kwnames) noexcept
        : items_(items != nullptr ? items : bound_), given_(given), kwnames_(kwnames),
          keywords_(kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {}
    PyCallArgs(PyObject* args, PyObject* kwds) noexcept
        : items_(reinterpret_cast<PyTupleObject*>(args)->ob_item), given_(PyTuple_GET_SIZE(args)), tuple_(args),
          dict_(kwds), keywords_(kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {}
    ~PyCallArgs() {
        if (made_) {
            Py_XDECREF(tuple_);
            Py_XDECREF(dict_);
        }
    }
    PyCallArgs(const PyCallArgs&) = delete;
    PyCallArgs& operator=(const PyCallArgs&) = delete;

    // The arguments of the parameters of `o` in parameter order, when the call binds them as
    // the parser would: each parameter given once, by position or by its name, and nothing else. Null,
    // with no error set, when it does not: the parser's own refusal then tells why (fn_refuse_call).
    PyObject* const* take(const PyOverloadParse& o) noexcept {
        const auto n = static_cast<Py_ssize_t>(o.params.size());
        if (!keywords_) return given_ == n ? items_ : nullptr;
        return bind(o.names.begin(), n);
    }
    // The call as the parser reads it (kwds null when there are no keywords); false with an error set
    // when they could not be made.
    bool unpack(PyObject** args, PyObject** kwds) noexcept;

private:
    PyObject* const* bind(const char* const* names, Py_ssize_t n) noexcept;

    PyObject* const* items_;
    Py_ssize_t given_;
    PyObject* kwnames_ = nullptr;  // of a vector call: the names of the values after the items
    PyObject* tuple_ = nullptr;
    PyObject* dict_ = nullptr;
    bool keywords_;
    bool made_ = false;  // tuple_ and dict_ were made here
    PyObject* bound_[kMostOverloadParams];
};

// A converter's answer for parameter `position` (from 1): false when it refused, leaving its error, or
// the parser's SystemError when it set none.
void fn_refused_unspecified(int position) noexcept;
inline bool fn_took(int converted, int position) noexcept {
    if (converted != 0) return true;
    fn_refused_unspecified(position);
    return false;
}
// The parser's own error for a call that the overload `o` does not take (PyCallArgs::take answered
// null): its parse of the call, which refuses it. Null.
PyObject* fn_refuse_call(PyCallArgs& call, const PyOverloadParse& o);

// Every overload of a set refused: the skipped ones (saved[k] null) are parsed from their rows of
// `overloads` for the parser's own message, then the TypeError of fn_raise_overload_errors is raised.
// Null. The cold half of PyDispatchErrors.
PyObject* fn_raise_refused_overloads(PyObject** saved, size_t count, PyCallArgs& call, const PyOverloadParse* overloads);

// The saved parse errors of one dispatch, one slot per overload tried; released with the dispatch. An
// overload whose arguments certainly do not fit (wrong count or names, a type its converter refuses) is
// skipped without a parse; only when every overload refused are the skipped ones parsed for their messages.
template <size_t N>
class PyDispatchErrors {
public:
    PyDispatchErrors() = default;
    ~PyDispatchErrors() {
        for (PyObject* e : saved_) Py_XDECREF(e);
    }
    PyDispatchErrors(const PyDispatchErrors&) = delete;
    PyDispatchErrors& operator=(const PyDispatchErrors&) = delete;
    void save(size_t k) { saved_[k] = fn_fetch_parse_error(); }
    PyObject** slot(size_t k) { return &saved_[k]; }
    bool skipped(size_t k) const { return saved_[k] == nullptr; }
    PyObject* raise() const { return fn_raise_overload_errors(saved_, N); }
    // Raises with the skipped overloads' messages, `overloads` holding the set's N rows.
    PyObject* refuse(PyCallArgs& call, const PyOverloadParse (&overloads)[N]) {
        return fn_raise_refused_overloads(saved_, N, call, overloads);
    }

private:
    PyObject* saved_[N] = {};
};

// Pre-checks: false only when the converter of that kind certainly refuses the object.
inline bool fn_maybe_integer(PyObject* o) { return PyLong_Check(o) && !PyBool_Check(o); }
inline bool fn_maybe_number(PyObject* o) { return PyFloat_Check(o) || fn_maybe_integer(o); }
inline bool fn_maybe_string(PyObject* o) { return o == Py_None || PyUnicode_Check(o); }
inline bool fn_maybe_wrapper(PyObject* o) { return fn_handle_holder_of(o) != HandleHolder::None; }
inline bool fn_maybe_array(PyObject* o) {
    return o == Py_None || PyList_Check(o) || fn_handle_holder_of(o) == HandleHolder::Reference ||
           (PySequence_Check(o) && Py_TYPE(o)->tp_as_sequence->sq_length != nullptr);
}
inline bool fn_maybe_class(PyObject* o) { return o == Py_None || fn_handle_holder_of(o) == HandleHolder::Reference; }
inline bool fn_maybe_enum(PyObject* o, PyObject* cls) {
    if (cls == nullptr) return true;
    // The enumeration classes keep type's own instance check, so the type's hierarchy answers at once; a
    // built-in number or string cannot pretend to another class. Anything else asks isinstance.
    if (PyType_Check(cls) && PyType_IsSubtype(Py_TYPE(o), reinterpret_cast<PyTypeObject*>(cls))) return true;
    if (PyLong_CheckExact(o) || PyBool_Check(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o) || o == Py_None)
        return false;
    int is_member = PyObject_IsInstance(o, cls);
    if (is_member < 0) {
        PyErr_Clear();  // the parse itself will meet the error again
        return true;
    }
    return is_member == 1;
}
