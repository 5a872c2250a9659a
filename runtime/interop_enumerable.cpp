// _IDisposableWrapper, _IterWrapper and _IterableWrapper: the untyped managed disposable, enumerator
// and enumerable interfaces, their bindings, validity, casting services and converters.
#include "interop_enumerable.h"

#include "../host/clr_hosts.h"
#include "../host/errors.h"
#include "../host/siblings.h"
#include "clr_object.h"
#include "contract.h"
#include "interop_types.h"
#include "item_path.h"
#include "marks.h"
#include "runtime/interop_bindings.h"

namespace {

// ---- bindings ----------------------------------------------------------------------------------------

class PyHost_ph_Disposable {
public:
    static PyHost_ph_Disposable& get_instance() {
        static PyHost_ph_Disposable instance;
        return instance;
    }
    int32_t (*btp_IsAssignable)(VariantArg*) = nullptr;
    int32_t (*btp_TypeOf)(void**) = nullptr;
    int32_t (*btp_CastTo)(const VariantArg*, void**) = nullptr;
    int32_t (*btp_CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state;

private:
    // Binding runs once: kept out of get_instance, which inlines into every call (built inline, its
    // member table would be made before the once-only test on every call).
    __attribute__((noinline, cold)) PyHost_ph_Disposable() {
        fn_bind_interop(state, BRIMLE_MANAGED_SiApiDisposable,
                        {BRIMLE_BIND_DISPOSABLE(BRIMLE_INTEROP_MEMBER)});
    }
};

class PyHost_ph_Iter {
public:
    __attribute__((always_inline)) static PyHost_ph_Iter& get_instance() {
        static PyHost_ph_Iter instance;
        return instance;
    }
    int32_t move_next(void* handle, void** out) const { return MoveNext(handle, out); }

    int32_t (*MoveNext)(void*, void**) = nullptr;
    int32_t (*btp_IsAssignable)(VariantArg*) = nullptr;
    int32_t (*btp_TypeOf)(void**) = nullptr;
    int32_t (*btp_CastTo)(const VariantArg*, void**) = nullptr;
    int32_t (*btp_CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state;

private:
    // Binding runs once: kept out of get_instance, which inlines into every call (built inline, its
    // member table would be made before the once-only test on every call).
    __attribute__((noinline, cold)) PyHost_ph_Iter() {
        fn_bind_interop(state, BRIMLE_MANAGED_SiApiEnumerator,
                        {BRIMLE_BIND_ENUMERATOR(BRIMLE_INTEROP_MEMBER)});
    }
};

class PyHost_ph_Iterable {
public:
    static PyHost_ph_Iterable& get_instance() {
        static PyHost_ph_Iterable instance;
        return instance;
    }
    int32_t get_enumerator(void* handle, PyObjectOutArg* out) const { return GetEnumerator(handle, out); }
    void* create_instance_from_py_iterable(void* obj) const { return CreateInstanceFromPyIterable(obj); }

    int32_t (*GetEnumerator)(void*, PyObjectOutArg*) = nullptr;
    void* (*CreateInstanceFromPyIterable)(void*) = nullptr;
    int32_t (*btp_IsAssignable)(VariantArg*) = nullptr;
    int32_t (*btp_TypeOf)(void**) = nullptr;
    int32_t (*btp_CastTo)(const VariantArg*, void**) = nullptr;
    int32_t (*btp_CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state;

private:
    // Binding runs once: kept out of get_instance, which inlines into every call (built inline, its
    // member table would be made before the once-only test on every call).
    __attribute__((noinline, cold)) PyHost_ph_Iterable() {
        fn_bind_interop(state, BRIMLE_MANAGED_SiApiEnumerable,
                        {BRIMLE_BIND_ENUMERABLE(BRIMLE_INTEROP_MEMBER)});
    }
};

// ---- validity: the own binding only, no dependencies ---------------------------------------------

template <class Host>
bool invalidate_by_binding() {
    static const PyHostState state = fn_interop_host_state(Host::get_instance().state, {});
    return fn_raise_if_not_valid(state);
}

bool wrpPye_uafn_idisposable_invalidate() { return invalidate_by_binding<PyHost_ph_Disposable>(); }
bool wrpPye_uafn_iter_invalidate() { return invalidate_by_binding<PyHost_ph_Iter>(); }
bool wrpPye_uafn_iterable_invalidate() { return invalidate_by_binding<PyHost_ph_Iterable>(); }

// A managed call that reported failure must leave an error behind.
PyObject* managed_failure(const char* what, int status) {
    if (!PyErr_Occurred())
        PyShlErr_BrokenInvariant("interop iteration", "the managed %s failed (status %d) without an error", what, status);
    return nullptr;
}

// ---- creation slots -------------------------------------------------------------------------------

template <bool (*invalidate)()>
PyObject* checked_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (invalidate()) return nullptr;
    return fn_new_wrapper(type, args, kwds);
}

PyObject* wrpPye_tpsb_idisposable_tp_new(PyTypeObject* t, PyObject* a, PyObject* k) {
    return checked_new<wrpPye_uafn_idisposable_invalidate>(t, a, k);
}
PyObject* wrpPye_tpsb_iter_tp_new(PyTypeObject* t, PyObject* a, PyObject* k) {
    return checked_new<wrpPye_uafn_iter_invalidate>(t, a, k);
}
PyObject* wrpPye_tpsb_iterable_tp_new(PyTypeObject* t, PyObject* a, PyObject* k) {
    return checked_new<wrpPye_uafn_iterable_invalidate>(t, a, k);
}

// ---- enumerator protocol ----------------------------------------------------------------------------

PyObject* wrpPye_bltp_iter_iter(PyObject* self) { return Py_NewRef(self); }

BRIMLE_ITEM_PATH PyObject* wrpPye_bltp_iter_iternext(PyObject* self) {
    void* out = nullptr;
    int32_t status = PyHost_ph_Iter::get_instance().move_next(fn_handle_of(self), &out);
    auto* item = static_cast<PyObject*>(out);
    if (status == 0 && item != nullptr && !PyErr_Occurred()) return item;
    Py_XDECREF(item);
    if (PyErr_Occurred()) return nullptr;
    if (status == 1) {
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    return managed_failure("enumerator", status);
}

// ---- casting services ---------------------------------------------------------------------------------

// "_is_assignable(x)" of the group whose managed test takes the candidate's record.
PyObject* is_assignable_by_record(int32_t (*test)(VariantArg*), PyObject* arg) {
    HandleHolder holder = fn_handle_holder_of(arg);
    if (holder == HandleHolder::None) Py_RETURN_FALSE;
    VariantArg record{holder == HandleHolder::Reference ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE,
                      fn_handle_of(arg)};
    int32_t rc = test(&record);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(rc != 0);
}

template <class Host, PyTypeObject* kType, bool (*invalidate)()>
struct Casting {
    static PyObject* type_of(PyObject*, PyObject*) {
        return fn_interop_type_of(invalidate, Host::get_instance().btp_TypeOf);
    }
    static PyObject* cast_to(PyObject*, PyObject* arg) {
        if (invalidate()) return nullptr;
        return fn_interop_cast(kType, arg, Host::get_instance().btp_CastTo);
    }
    static PyObject* cast_as(PyObject*, PyObject* arg) {
        if (invalidate()) return nullptr;
        return fn_interop_cast(kType, arg, Host::get_instance().btp_CastAs);
    }
    static PyObject* cast_from(PyObject*, PyObject*) { return fn_not_castable(); }
    static PyObject* is_assignable(PyObject*, PyObject* arg) {
        if (invalidate()) return nullptr;
        return is_assignable_by_record(Host::get_instance().btp_IsAssignable, arg);
    }
    static PyObject* reinterpret_obj(PyObject*, PyObject* arg) { return fn_cannot_reinterpret(arg, kType); }
};

using DisposableCasting =
    Casting<PyHost_ph_Disposable, &wrpPye_tyds_IDisposableWrapper, wrpPye_uafn_idisposable_invalidate>;
using IterCasting = Casting<PyHost_ph_Iter, &wrpPye_tyds_IterWrapper, wrpPye_uafn_iter_invalidate>;
using IterableCasting = Casting<PyHost_ph_Iterable, &wrpPye_tyds_IterableWrapper, wrpPye_uafn_iterable_invalidate>;

PyObject* wrpPye_bltp_idisposable_type_of(PyObject* s, PyObject* a) noexcept { return DisposableCasting::type_of(s, a); }
PyObject* wrpPye_bltp_idisposable_cast_to(PyObject* s, PyObject* a) noexcept { return DisposableCasting::cast_to(s, a); }
PyObject* wrpPye_bltp_idisposable_cast_from(PyObject* s, PyObject* a) noexcept { return DisposableCasting::cast_from(s, a); }
PyObject* wrpPygn_bltp_idisposable_is_assignable(PyObject* s, PyObject* a) noexcept { return DisposableCasting::is_assignable(s, a); }
PyObject* wrpPye_bltp_idisposable_reinterpret_obj(PyObject* s, PyObject* a) noexcept { return DisposableCasting::reinterpret_obj(s, a); }
PyObject* wrpPye_bltp_idisposable_cast_as(PyObject* s, PyObject* a) noexcept { return DisposableCasting::cast_as(s, a); }

PyObject* wrpPye_bltp_iter_type_of(PyObject* s, PyObject* a) noexcept { return IterCasting::type_of(s, a); }
PyObject* wrpPye_bltp_iter_cast_to(PyObject* s, PyObject* a) noexcept { return IterCasting::cast_to(s, a); }
PyObject* wrpPye_bltp_iter_cast_from(PyObject* s, PyObject* a) noexcept { return IterCasting::cast_from(s, a); }
PyObject* wrpPygn_bltp_iter_is_assignable(PyObject* s, PyObject* a) noexcept { return IterCasting::is_assignable(s, a); }
PyObject* wrpPye_bltp_iter_reinterpret_obj(PyObject* s, PyObject* a) noexcept { return IterCasting::reinterpret_obj(s, a); }
PyObject* wrpPye_bltp_iter_cast_as(PyObject* s, PyObject* a) noexcept { return IterCasting::cast_as(s, a); }

PyObject* wrpPye_bltp_iterable_type_of(PyObject* s, PyObject* a) noexcept { return IterableCasting::type_of(s, a); }
PyObject* wrpPye_bltp_iterable_cast_to(PyObject* s, PyObject* a) noexcept { return IterableCasting::cast_to(s, a); }
PyObject* wrpPye_bltp_iterable_cast_from(PyObject* s, PyObject* a) noexcept { return IterableCasting::cast_from(s, a); }
PyObject* wrpPygn_bltp_iterable_is_assignable(PyObject* s, PyObject* a) noexcept { return IterableCasting::is_assignable(s, a); }
PyObject* wrpPye_bltp_iterable_reinterpret_obj(PyObject* s, PyObject* a) noexcept { return IterableCasting::reinterpret_obj(s, a); }
PyObject* wrpPye_bltp_iterable_cast_as(PyObject* s, PyObject* a) noexcept { return IterableCasting::cast_as(s, a); }

// ---- method tables ------------------------------------------------------------------------------------

constexpr int kStaticNone = METH_STATIC | METH_NOARGS;
constexpr int kStaticOne = METH_STATIC | METH_O;

PyMethodDef wrpPygn_tymd_IDisposableWrapper[] = {
    {"__enter__", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr},
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"_type_of", wrpPye_bltp_idisposable_type_of, kStaticNone, nullptr},
    {"_cast_to", wrpPye_bltp_idisposable_cast_to, kStaticOne, nullptr},
    {"_cast_from", wrpPye_bltp_idisposable_cast_from, METH_O, nullptr},
    {"_is_assignable", wrpPygn_bltp_idisposable_is_assignable, kStaticOne, nullptr},
    {"_reinterpret_obj", wrpPye_bltp_idisposable_reinterpret_obj, kStaticOne, nullptr},
    {"_cast_as", wrpPye_bltp_idisposable_cast_as, kStaticOne, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef wrpPye_tymd_IterWrapper[] = {
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"_type_of", wrpPye_bltp_iter_type_of, kStaticNone, nullptr},
    {"_cast_to", wrpPye_bltp_iter_cast_to, kStaticOne, nullptr},
    {"_cast_from", wrpPye_bltp_iter_cast_from, METH_O, nullptr},
    {"_is_assignable", wrpPygn_bltp_iter_is_assignable, kStaticOne, nullptr},
    {"_reinterpret_obj", wrpPye_bltp_iter_reinterpret_obj, kStaticOne, nullptr},
    {"_cast_as", wrpPye_bltp_iter_cast_as, kStaticOne, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef wrpPye_tymd_IterableWrapper[] = {
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"_type_of", wrpPye_bltp_iterable_type_of, kStaticNone, nullptr},
    {"_cast_to", wrpPye_bltp_iterable_cast_to, kStaticOne, nullptr},
    {"_cast_from", wrpPye_bltp_iterable_cast_from, METH_O, nullptr},
    {"_is_assignable", wrpPygn_bltp_iterable_is_assignable, kStaticOne, nullptr},
    {"_reinterpret_obj", wrpPye_bltp_iterable_reinterpret_obj, kStaticOne, nullptr},
    {"_cast_as", wrpPye_bltp_iterable_cast_as, kStaticOne, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- converters ------------------------------------------------------------------------------------

struct ConvTarget {
    PyTypeObject* type;
    bool (*invalidate)();
    int32_t (*is_assignable)(VariantArg*);
    const char* refusal;
    bool (*accepts_python)(PyObject*);  // the kind-2 step, or null
};

int refuse(PyObject* obj, const char* refusal) {
    PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(obj)->tp_name);
    return 0;
}

bool contains_additional(PyObject* obj, PyTypeObject* target) {
    bool found = fn_contains_additional_ifc_markattr(obj, target);
    if (PyErr_Occurred()) {
        PyErr_Clear();  // a failing containment test leaves the decision to the managed side
        return false;
    }
    return found;
}

int convert(PyObject* obj, VariantArg* out, const ConvTarget& target) {
    if (obj == Py_None) {
        *out = VariantArg{VARIANT_HANDLE_REFERENCE, nullptr};
        return 1;
    }
    if (Py_TYPE(obj) == target.type) {
        *out = VariantArg{VARIANT_HANDLE_REFERENCE, fn_handle_of(obj)};
        return 1;
    }
    int kind = 0;
    if (fn_is_this_module_clr_instance(obj, &kind) && contains_additional(obj, target.type)) {
        *out = VariantArg{kind, fn_handle_of(obj)};
        return 1;
    }
    HandleHolder holder = fn_handle_holder_of(obj);
    if (holder != HandleHolder::None) {
        VariantArg record{holder == HandleHolder::Reference ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE,
                          fn_handle_of(obj)};
        if (target.invalidate()) return 0;
        int32_t assignable = target.is_assignable(&record);
        if (PyErr_Occurred()) return 0;
        if (assignable == 0) return refuse(obj, target.refusal);
        *out = record;
        return 1;
    }
    if (target.accepts_python != nullptr && target.accepts_python(obj)) {
        *out = VariantArg{VARIANT_HANDLE_PY_DRIVEN, obj};
        return 1;
    }
    return refuse(obj, target.refusal);
}

int32_t disposable_is_assignable(VariantArg* r) { return PyHost_ph_Disposable::get_instance().btp_IsAssignable(r); }
int32_t iter_is_assignable(VariantArg* r) { return PyHost_ph_Iter::get_instance().btp_IsAssignable(r); }
int32_t iterable_is_assignable(VariantArg* r) { return PyHost_ph_Iterable::get_instance().btp_IsAssignable(r); }
bool is_python_iterator(PyObject* obj) { return PyIter_Check(obj) != 0; }

}  // namespace

// ---- type objects ---------------------------------------------------------------------------------------

#define INTEROP_ENUMERABLE_TYPE(NAME, NEW, METHODS, ITER, NEXT)    \
    PyTypeObject wrpPye_tyds_##NAME = {                            \
        .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)               \
        .tp_name = "brimle.psd._kovrin._interop._" #NAME,          \
        .tp_basicsize = sizeof(PyClrObject),                       \
        .tp_dealloc = wrapClrObject_tp_dealloc,                    \
        .tp_hash = wrapClrObject_hash,                             \
        .tp_flags = Py_TPFLAGS_DEFAULT,                            \
        .tp_richcompare = wrapClrObject_tp_richcompare,            \
        .tp_iter = ITER,                                           \
        .tp_iternext = NEXT,                                       \
        .tp_methods = METHODS,                                     \
        .tp_init = wrapClrObject_tp_init_fault,                    \
        .tp_new = NEW,                                             \
    };

INTEROP_ENUMERABLE_TYPE(IDisposableWrapper, wrpPye_tpsb_idisposable_tp_new, wrpPygn_tymd_IDisposableWrapper, nullptr,
                        nullptr)
INTEROP_ENUMERABLE_TYPE(IterWrapper, wrpPye_tpsb_iter_tp_new, wrpPye_tymd_IterWrapper, wrpPye_bltp_iter_iter,
                        wrpPye_bltp_iter_iternext)
INTEROP_ENUMERABLE_TYPE(IterableWrapper, wrpPye_tpsb_iterable_tp_new, wrpPye_tymd_IterableWrapper,
                        wrpPye_bltp_iterable_iter, nullptr)
#undef INTEROP_ENUMERABLE_TYPE

// ---- exported -------------------------------------------------------------------------------------------

bool wrpPye_bltp_idisposable_is_not_valid(std::string& text) noexcept {
    return fn_interop_binding_text(PyHost_ph_Disposable::get_instance().state, text);
}
bool wrpPye_bltp_iter_is_not_valid(std::string& text) noexcept {
    return fn_interop_binding_text(PyHost_ph_Iter::get_instance().state, text);
}
bool wrpPye_bltp_iterable_is_not_valid(std::string& text) noexcept {
    return fn_interop_binding_text(PyHost_ph_Iterable::get_instance().state, text);
}

PyObject* wrpPye_bltp_iterable_iter(PyObject* self) noexcept {
    const PyHost_ph_Iterable& host = PyHost_ph_Iterable::get_instance();
    if (host.GetEnumerator == nullptr) {
        // Only reachable through a type whose own check does not cover the enumerable binding.
        PyErr_SetString(PyExc_TypeError, host.state.error.c_str());
        return nullptr;
    }
    PyObjectOutArg record{nullptr, 0};
    int32_t status = host.get_enumerator(fn_handle_of(self), &record);
    if (status < 0 || PyErr_Occurred()) {
        fn_drop_failed_result(record.handle);
        return managed_failure("enumerable", status);
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(record, &wrpPye_tyds_IterWrapper);
}

PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject*) noexcept { return Py_NewRef(self); }

PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject*) noexcept {
    ObjectHost::get_instance()->dispose(fn_handle_of(self));
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

int wrpPye_conv_py_to_clr_idisposable(PyObject* obj, VariantArg* out) noexcept {
    static const ConvTarget target{&wrpPye_tyds_IDisposableWrapper, wrpPye_uafn_idisposable_invalidate,
                                   disposable_is_assignable, "can't build IDisposable value from '%s'", nullptr};
    return convert(obj, out, target);
}

int wrpPye_conv_py_to_clr_iter(PyObject* obj, VariantArg* out) noexcept {
    static const ConvTarget target{&wrpPye_tyds_IterWrapper, wrpPye_uafn_iter_invalidate, iter_is_assignable,
                                   "can't build IEnumerator value from '%s'", is_python_iterator};
    return convert(obj, out, target);
}

int wrpPye_conv_py_to_clr_iterable(PyObject* obj, VariantArg* out) noexcept {
    static const ConvTarget target{&wrpPye_tyds_IterableWrapper, wrpPye_uafn_iterable_invalidate,
                                   iterable_is_assignable, "can't build IEnumerable value from '%s'",
                                   PyShlObject_HasIter};
    return convert(obj, out, target);
}

bool fn_is_this_module_clr_instance(PyObject* obj, int* kind) {
    destructor dealloc = Py_TYPE(obj)->tp_dealloc;
    if (dealloc == wrapClrObject_tp_dealloc) {
        *kind = 0;
        return true;
    }
    if (dealloc == wrapClrStruct_tp_dealloc) {
        *kind = 1;
        return true;
    }
    return false;
}

bool PyShlObject_HasIter(PyObject* obj) { return Py_TYPE(obj)->tp_iter != nullptr || PySequence_Check(obj); }

PyObject* fn_interop_type_of(bool (*invalidate)(), int32_t (*type_of)(void**)) {
    if (invalidate()) return nullptr;
    void* out = nullptr;
    int32_t rc = type_of(&out);
    return fn_type_result(rc, out);
}

PyObject* fn_interop_cast(PyTypeObject* type, PyObject* arg, PyInteropCast cast) {
    VariantArg record{VARIANT_HANDLE_REFERENCE, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(arg, &record)) return fn_not_castable();
    void* out = nullptr;
    int32_t status = cast(&record, &out);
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
