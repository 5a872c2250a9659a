// The hand-written half of the generated wrapper contract: binding singletons' common part, validity
// states, the class converters, the casting services and the steps of the module initialisers.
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
    try {
        text = make();
    } catch (...) {
        text.clear();
    }
}

}  // namespace

PyHostBinding::PyHostBinding(const char* managed_type)
    : assembly_(ExchangeHost::get_instance()->get_assembly_name()), managed_type_(managed_type) {}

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
    not_valid_ = !fn_bind_members(assembly_, managed_type_, members, error_);
}

void fn_bind_interop(PyInteropBindingState& state, const char* managed_type, std::initializer_list<PyBindMember> members) {
    state.assembly = ExchangeHost::get_instance()->get_assembly_name();
    state.not_valid = !fn_bind_members(state.assembly, managed_type, members, state.error);
}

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
    if (own.not_valid) {
        state.not_valid = true;
        copy_text(state.error, [&] { return own.error; });
        return state;
    }
    for (auto dep : deps) {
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

bool fn_raise_if_not_valid(const PyHostState& state) noexcept {
    if (!state.not_valid) return false;
    if (state.error.empty()) {  // its text could not be made
        PyErr_NoMemory();
        return true;
    }
    PyErr_SetString(PyExc_TypeError, state.error.c_str());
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
    if (obj != nullptr) reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    return obj;
}

int fn_store_constructed(PyObject* self, void* handle, bool value_type) {
    ExchangeHost* exchange = ExchangeHost::get_instance();
    auto release = [&](void* h) {
        if (h == nullptr) return;
        if (value_type)
            exchange->free_struct(h);
        else
            exchange->free_instance(h);
    };
    if (PyErr_Occurred()) {
        release(handle);
        return -1;
    }
    if (handle == nullptr) {  // no object and no error: a failure, never an object over a null handle
        PyErr_Format(PyExc_RuntimeError, "the managed constructor of '%s' returned no object", Py_TYPE(self)->tp_name);
        return -1;
    }
    auto* obj = reinterpret_cast<PyClrObject*>(self);
    void* old = obj->handle;
    obj->handle = handle;
    release(old);
    return 0;
}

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
        if (record.kind != COLLECTION_PY_OBJECT) fn_drop_failed_result(record.out.handle);
        return nullptr;
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(record, declared);
}

PyObject* fn_string_result(void* str) {
    auto* obj = static_cast<PyObject*>(str);
    if (PyErr_Occurred()) {
        Py_XDECREF(obj);
        return nullptr;
    }
    if (obj == nullptr) Py_RETURN_NONE;
    return obj;
}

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
    if (PyObject_TypeCheck(obj, info.type)) {
        *out = fn_handle_of(obj);
        return 1;
    }
    if (fn_handle_holder_of(obj) == HandleHolder::Reference) {
        if (info.invalidate()) return 0;
        void* handle = fn_handle_of(obj);
        int assignable = info.is_assignable(handle);
        if (PyErr_Occurred()) return 0;
        if (assignable != 0) {
            *out = handle;
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, info.refusal, Py_TYPE(obj)->tp_name);
    return 0;
}

namespace {

// The handle record of any wrapped object, kind from its holder; false for other objects.
bool wrapped_record(PyObject* obj, VariantArg* out) {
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
    if (info.invalidate()) return 0;
    int assignable = info.is_assignable(out);
    if (PyErr_Occurred()) return 0;
    return assignable != 0 ? 1 : refuse(obj, info.refusal);
}

}  // namespace

int fn_conv_py_to_clr_struct(PyObject* obj, VariantArg* out, const PyValueInfo& info) noexcept {
    if (Py_TYPE(obj) == info.type) {
        out->kind = VARIANT_HANDLE_VALUE;
        out->ptr = fn_handle_of(obj);
        return 1;
    }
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
        out->kind = VARIANT_HANDLE_REFERENCE;
        out->ptr = fn_handle_of(obj);
        return 1;
    }
    if (!wrapped_record(obj, out)) return refuse(obj, info.refusal);
    if (fn_contains_additional_ifc_markattr(obj, info.type)) return 1;
    return accept_if_assignable(obj, out, info);
}

int fn_conv_py_to_clr_enum_int64(PyObject* obj, int64_t* out, bool is_unsigned, const PyEnumInfo& info) noexcept {
    PyObject* type = *info.type;
    int is_member = type != nullptr ? PyObject_IsInstance(obj, type) : 0;
    if (is_member < 0) return 0;
    if (is_member == 0) {
        PyErr_Format(PyExc_TypeError, info.refusal, Py_TYPE(obj)->tp_name);
        return 0;
    }
    if (is_unsigned) {
        unsigned long long v = PyLong_AsUnsignedLongLong(obj);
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
    PyObject* number = is_unsigned ? PyLong_FromUnsignedLongLong(static_cast<uint64_t>(value))
                                   : PyLong_FromLongLong(value);
    if (number == nullptr) return nullptr;
    PyObject* member = PyObject_CallOneArg(*info.type, number);
    Py_DECREF(number);
    return member;
}

// ---- indexers ------------------------------------------------------------------------------------------

namespace {

constexpr Py_ssize_t kIndexerLength = INT32_MAX;

PyObject* managed_failure() {
    if (!PyErr_Occurred()) PyShlErr_BrokenInvariant("indexer", "the managed indexer failed without an error");
    return nullptr;
}

}  // namespace

PyObject* fn_indexer_sq_item(PyObject* self, Py_ssize_t i, PyIndexerItem get) {
    if (i < INT32_MIN || i > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", i);
        return nullptr;
    }
    PyObject* item = nullptr;
    int status = get(fn_handle_of(self), static_cast<int32_t>(i), true, &item);
    if (status == 0) return item;
    if (status == 2 && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return managed_failure();
}

PyObject* fn_indexer_subscript(PyObject* self, PyObject* key, PyIndexerItem get) {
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
    Py_ssize_t count = PyShlSlice_AdjustIndices35(kIndexerLength, &start, &stop, step);
    PyObject* list = PyList_New(0);
    for (Py_ssize_t k = 0; list != nullptr && k < count; ++k) {
        PyObject* item = nullptr;
        int status = get(fn_handle_of(self), static_cast<int32_t>(start + k * step), false, &item);
        if (status == 2 && !PyErr_Occurred()) break;  // the end of the managed collection
        if (status != 0 || item == nullptr || PyList_Append(list, item) < 0) {
            Py_XDECREF(item);
            Py_CLEAR(list);
            managed_failure();
            break;
        }
        Py_DECREF(item);
    }
    return list;
}

// ---- casting services --------------------------------------------------------------------------------

PyObject* fn_cast_result(int status, PyObject* value) { return PyShCastOpResult_New(status, value); }

PyObject* fn_not_castable() { return PyShCastOpResult_New(0, nullptr); }

PyObject* fn_type_result(int status, void* type_handle, const char* service) {
    if (PyErr_Occurred()) return fn_drop_failed_result(type_handle);
    // A failure reported without an error: never convert the (null) handle as if it were a type.
    if (status == 0) {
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
    if (PyErr_Occurred()) return fn_drop_failed_result(out);
    if (status == 0) return fn_not_castable();
    PyObject* object = wrpPyl_convcaps_clr_to_py_359C4ED8_Object(out);
    if (object == nullptr) return nullptr;
    PyObject* result = fn_cast_result(status, object);
    Py_DECREF(object);
    return result;
}

bool fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* obj, void** out) noexcept {
    if (obj == Py_None || fn_handle_holder_of(obj) != HandleHolder::Reference) return false;
    *out = fn_handle_of(obj);
    return *out != nullptr;
}

bool fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* obj, VariantArg* out) noexcept {
    if (obj == Py_None || !fn_conv_py_obj_to_clr_gen_handle(obj, out)) return false;
    return out->ptr != nullptr;
}

// ---- module initialisers -----------------------------------------------------------------------------

bool fn_init_ready_type(PyTypeObject* type) {
    if (PyType_Ready(type) == 0) return true;
    PyShlErr_TypeInitializationInternalError(kErrTypeReady, type->tp_name);
    return false;
}

bool fn_init_add_enum(PyObject* module, PyObject* (*builder)(), const char* full_name, const char* name) {
    PyObject* cls = builder();
    if (cls == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrEnumType, full_name);
        return false;
    }
    if (PyModule_AddObject(module, name, cls) < 0) {
        PyShlErr_TypeInitializationInternalError(kErrAddType, PyModule_GetName(module), full_name);
        Py_DECREF(cls);
        return false;
    }
    return true;
}

bool fn_init_add_nested_enum(PyTypeObject* owner, PyObject* (*builder)(), const char* full_name, const char* name) {
    PyObject* cls = builder();
    if (cls == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrEnumType, full_name);
        return false;
    }
    int rc = PyDict_SetItemString(owner->tp_dict, name, cls);
    Py_DECREF(cls);
    if (rc < 0) {
        PyShlErr_TypeInitializationInternalError(kErrAddType, owner->tp_name, full_name);
        return false;
    }
    PyType_Modified(owner);
    return true;
}

bool fn_init_add_class(PyObject* module, PyTypeObject* type, const char16_t* key, const char* name,
                       bool value_type) {
    if (!BRIMLE_GUARDED(false, PyWrpTypesMap::get_instance().add(std::u16string(key), type); return true;)) return false;
    if (!(value_type ? fn_set_stc_type_host_markattr(type) : fn_set_obj_type_host_markattr(type))) {
        PyShlErr_TypeInitializationInternalError(kErrHostMark, type->tp_name);
        return false;
    }
    if (!fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(kErrCastableMark, type->tp_name);
        return false;
    }
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        PyShlErr_TypeInitializationInternalError(kErrAddType, PyModule_GetName(module), type->tp_name);
        Py_DECREF(type);
        return false;
    }
    return true;
}

namespace {

bool set_interface_set(PyTypeObject* type, PyObject* key, std::initializer_list<PyTypeObject*> types, int code) {
    PyObject* set = PySet_New(nullptr);
    bool ok = set != nullptr;
    for (PyTypeObject* t : types) ok = ok && PySet_Add(set, reinterpret_cast<PyObject*>(t)) == 0;
    ok = ok && PyDict_SetItem(type->tp_dict, key, set) == 0;
    Py_XDECREF(set);
    if (ok) {
        PyType_Modified(type);
    } else {
        PyShlErr_TypeInitializationInternalError(code, type->tp_name);
    }
    return ok;
}

}  // namespace

bool fn_init_interface_marks(PyTypeObject* type, std::initializer_list<PyTypeObject*> additional,
                             std::initializer_list<PyTypeObject*> implicit) {
    return set_interface_set(type, PyWrpIdMarkattr_AdditionalInterfaces, additional, kErrAdditionalInterfaces) &&
           set_interface_set(type, PyWrpIdMarkattr_ImplicitInterfaces, implicit, kErrImplicitInterfaces);
}

bool fn_init_wrapper_type(PyObject* module, PyTypeObject* type, const char* name,
                          std::initializer_list<PyTypeObject*> interfaces, bool marks) {
    if (!fn_init_ready_type(type)) return false;
    if (interfaces.size() != 0 &&
        (!set_interface_set(type, PyWrpIdMarkattr_AdditionalInterfaces, interfaces, kErrAdditionalInterfaces) ||
         !set_interface_set(type, PyWrpIdMarkattr_ImplicitInterfaces, interfaces, kErrImplicitInterfaces)))
        return false;
    if (marks && !fn_set_obj_type_host_markattr(type)) {
        PyShlErr_TypeInitializationInternalError(kErrHostMark, type->tp_name);
        return false;
    }
    if (marks && !fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(kErrCastableMark, type->tp_name);
        return false;
    }
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        PyShlErr_TypeInitializationInternalError(kErrAddType, PyModule_GetName(module), type->tp_name);
        return false;
    }
    return true;
}

PyObject* fn_iterator_end_or_failure(int status) {
    if (status == 1 && !PyErr_Occurred()) {
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    if (!PyErr_Occurred())
        PyShlErr_BrokenInvariant("generic iteration", "the managed enumerator failed (%d) without reporting an error", status);
    return nullptr;
}

bool fn_init_add_child(PyObject* module, PyObject* child, const char* name) {
    return PyShModule_AddChild(module, name, child) == 0;
}

bool fn_init_set_package(PyObject* module, const char* package, bool has_children) {
    PyObject* name = PyUnicode_FromString(package);
    bool ok = name != nullptr && PyObject_SetAttrString(module, "__package__", name) == 0;
    Py_XDECREF(name);
    if (ok && has_children) {
        PyObject* path = PyList_New(0);
        ok = path != nullptr && PyObject_SetAttrString(module, "__path__", path) == 0;
        Py_XDECREF(path);
    }
    if (!ok) PyShlErr_ModuleInitializationInternalError(kErrPackagePath, PyModule_GetName(module));
    return ok;
}

namespace {

bool store_descriptor(PyTypeObject* type, const char* name, PyObject* descr) {
    if (descr == nullptr) return false;
    int rc = PyDict_SetItemString(type->tp_dict, name, descr);
    Py_DECREF(descr);
    if (rc < 0) {
        PyShlErr_TypeInitializationInternalError(kErrDescriptor, type->tp_name, name);
        return false;
    }
    PyType_Modified(type);
    return true;
}

}  // namespace

bool fn_init_static_field(PyTypeObject* type, PyGetSetDef* def) {
    PyObject* descr = PyShDescr_NewStaticField(type, def);
    if (descr == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrDescriptor, type->tp_name, def->name);
        return false;
    }
    return store_descriptor(type, def->name, descr);
}

bool fn_init_mixed_method(PyTypeObject* type, PyMethodDef* static_def, PyMethodDef* instance_def) {
    PyObject* descr = PyShDescr_NewMixedMethod(type, static_def, instance_def);
    if (descr == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrDescriptor, type->tp_name, instance_def->ml_name);
        return false;
    }
    return store_descriptor(type, instance_def->ml_name, descr);
}

namespace {

// The name of a bit set's pseudo-member: the names of the single-bit members that make up `value`, joined
// by "|" in declaration order; None when they do not make it up exactly (0, or bits no member has).
PyObject* combined_name(PyObject* cls, PyObject* number) {
    long long value = PyLong_AsLongLong(number);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    PyObject* members = PyObject_GetAttrString(cls, "_member_map_");
    if (members == nullptr || !PyDict_Check(members)) {
        Py_XDECREF(members);
        return nullptr;
    }
    std::string name;
    unsigned long long covered = 0;
    PyObject *key, *member;
    Py_ssize_t pos = 0;
    while (value > 0 && PyDict_Next(members, &pos, &key, &member)) {
        long long bit = PyLong_AsLongLong(member);
        if (bit == -1 && PyErr_Occurred()) {
            Py_DECREF(members);
            return nullptr;
        }
        if (bit <= 0 || (bit & (bit - 1)) != 0 || (value & bit) == 0 || (covered & bit) != 0) continue;
        const char* text = PyUnicode_AsUTF8(key);
        if (text == nullptr) {
            Py_DECREF(members);
            return nullptr;
        }
        if (!BRIMLE_GUARDED(false, name += (name.empty() ? "" : "|") + std::string(text); return true;)) {
            Py_DECREF(members);
            return nullptr;
        }
        covered |= static_cast<unsigned long long>(bit);
    }
    Py_DECREF(members);
    if (value <= 0 || covered != static_cast<unsigned long long>(value)) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

// The pseudo-member of a bit-set enumeration for `value` (an int within the bounds held in `self`, a
// (lowest, highest) pair): the one made earlier, or a new member-like instance named by combined_name,
// entered in the class's value map so that later lookups give the same object. None for anything else, so
// that the enumeration raises its own ValueError.
PyObject* bitset_missing(PyObject* bounds, PyObject* args) noexcept {
    PyObject *cls, *value;
    if (!PyArg_UnpackTuple(args, "_missing_", 2, 2, &cls, &value)) return nullptr;
    if (!PyLong_Check(value) || !PyType_Check(cls)) Py_RETURN_NONE;
    int low = PyObject_RichCompareBool(value, PyTuple_GET_ITEM(bounds, 0), Py_GE);
    int high = low > 0 ? PyObject_RichCompareBool(value, PyTuple_GET_ITEM(bounds, 1), Py_LE) : 0;
    if (low < 0 || high < 0) return nullptr;
    if (low == 0 || high == 0) Py_RETURN_NONE;
    PyObject* map = PyObject_GetAttrString(cls, "_value2member_map_");
    PyObject* number = map != nullptr ? PyNumber_Long(value) : nullptr;
    PyObject* result = nullptr;
    if (number != nullptr && PyDict_Check(map)) {
        result = PyDict_GetItemWithError(map, number);
        if (result != nullptr) {
            Py_INCREF(result);
        } else if (!PyErr_Occurred()) {
            PyObject* one = PyTuple_Pack(1, number);
            PyObject* pseudo = one != nullptr ? PyLong_Type.tp_new(reinterpret_cast<PyTypeObject*>(cls), one, nullptr)
                                              : nullptr;
            Py_XDECREF(one);
            PyObject* name = pseudo != nullptr ? combined_name(cls, number) : nullptr;
            if (name != nullptr && PyObject_SetAttrString(pseudo, "_name_", name) == 0 &&
                PyObject_SetAttrString(pseudo, "_value_", number) == 0 &&
                PyDict_SetItem(map, number, pseudo) == 0) {
                result = pseudo;
            } else {
                Py_XDECREF(pseudo);
            }
            Py_XDECREF(name);
        }
    } else if (number != nullptr) {
        PyErr_SetString(PyExc_TypeError, "the enumeration has no value map");
    }
    Py_XDECREF(number);
    Py_XDECREF(map);
    return result;
}

PyMethodDef kBitsetMissing = {"_missing_", bitset_missing, METH_VARARGS, nullptr};

// Installs the pseudo-member hook of a bit set whose values are `width` bits wide.
bool install_bitset_hook(PyObject* cls, int width, bool is_unsigned) {
    const int bits = is_unsigned ? width : width - 1;
    PyObject* lowest = is_unsigned ? PyLong_FromLong(0) : PyLong_FromLongLong(bits >= 63 ? INT64_MIN : -(1LL << bits));
    PyObject* highest = bits >= 64 ? PyLong_FromUnsignedLongLong(UINT64_MAX)
                                   : PyLong_FromUnsignedLongLong((1ULL << bits) - 1);
    PyObject* bounds = lowest != nullptr && highest != nullptr ? PyTuple_Pack(2, lowest, highest) : nullptr;
    Py_XDECREF(lowest);
    Py_XDECREF(highest);
    PyObject* fn = bounds != nullptr ? PyCFunction_New(&kBitsetMissing, bounds) : nullptr;
    Py_XDECREF(bounds);
    PyObject* hook = fn != nullptr ? PyClassMethod_New(fn) : nullptr;
    Py_XDECREF(fn);
    bool ok = hook != nullptr && PyObject_SetAttrString(cls, "_missing_", hook) == 0;
    Py_XDECREF(hook);
    return ok;
}

}  // namespace

PyObject* fn_build_enum(const char* name, const char* full_name, const PyEnumMember* members, size_t count,
                        bool is_unsigned, PyEnumServices& services, int bitset_width, PyEnumClassForm form) {
    (void)full_name;
    PyObject* int_enum = PyShImport_ImportType("enum", PyWrpIdTypeName_IntEnum);
    if (int_enum == nullptr) return nullptr;
    PyObject* cls = fn_guarded("fn_build_enum", static_cast<PyObject*>(nullptr),
                               [&] { return fn_make_enum_class(int_enum, name, members, count, is_unsigned, form); });
    Py_DECREF(int_enum);
    if (cls == nullptr) return nullptr;
    if (bitset_width > 0 && !install_bitset_hook(cls, bitset_width, is_unsigned)) {
        Py_DECREF(cls);
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (!fn_set_castable_type_markattr(type, Py_Ellipsis)) {
        PyShlErr_TypeInitializationInternalError(kErrCastableMark, name);
        Py_DECREF(cls);
        return nullptr;
    }
    struct Service {
        PyMethodDef* def;
        bool is_static;
    };
    const Service order[] = {{&services.type_of, true},         {&services.cast_to, true},
                             {&services.cast_from, false},      {&services.reinterpret_obj, true},
                             {&services.as_uni_enum, false},    {&services.cast_as, true},
                             {&services.is_assignable, true},   {&services.get_type, false}};
    for (const Service& s : order) {
        PyObject* descr = s.is_static ? PyShDescr_NewStaticMethod(type, s.def) : PyShDescr_NewInstanceMethod(type, s.def);
        if (!store_descriptor(type, s.def->ml_name, descr)) {
            Py_DECREF(cls);
            return nullptr;
        }
    }
    return cls;
}

// ---- overload dispatch ----------------------------------------------------------------------------------

PyObject* fn_fetch_parse_error() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return Py_NewRef(Py_None);
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value != nullptr ? value : Py_NewRef(Py_None);
}

PyObject* fn_raise_overload_errors(PyObject* const* saved, size_t count) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    for (size_t k = 0; list != nullptr && k < count; ++k) {
        PyObject* text = PyObject_Str(saved[k] != nullptr ? saved[k] : Py_None);
        if (text == nullptr) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), text);
    }
    if (list == nullptr) return nullptr;
    PyErr_SetObject(PyExc_TypeError, list);
    Py_DECREF(list);
    return nullptr;
}
