// The managed interop types SiApiDisposable, SiApiEnumerator and SiApiEnumerable, the managed interfaces
// they stand for, an enumerator over the stand-in's managed collections, and the test-only type
// Enumerables that builds such collections for tests.
#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include "interop.h"

using namespace standin;
using namespace standin::py;

namespace {

const char kDisposable[] = "Brimle.Kovrin.Interop.SiApiDisposable";
const char kEnumerator[] = "Brimle.Kovrin.Interop.SiApiEnumerator";
const char kEnumerable[] = "Brimle.Kovrin.Interop.SiApiEnumerable";
const char kEnumerables[] = "Brimle.Kovrin.Testing.Enumerables";

const char kIDisposable[] = "System.IDisposable";
const char kIEnumerator[] = "System.Collections.IEnumerator";
const char kIEnumerable[] = "System.Collections.IEnumerable";
const char kValueList[] = "Brimle.Kovrin.Testing.ValueList";
const char kValueEnumerator[] = "Brimle.Kovrin.Testing.ValueEnumerator";

// Journals the call and answers an injected outcome (skipped while a benchmark runs quietly).
#define INTERCEPT(TYPE, MEMBER, ARGS, RESULT)                                   \
    do {                                                                        \
        int st_ = 0;                                                            \
        if (!quiet() && intercepted(TYPE, MEMBER, ARGS, st_)) return RESULT;    \
    } while (0)

// An enumerator over a managed collection; it keeps the collection alive.
class ValueEnumerator final : public Object {
public:
    ValueEnumerator(const Type* type, coll::Items* source) : Object(type), source(source) { source->add_ref(); }
    ~ValueEnumerator() override { source->release(); }
    coll::Items* source;
    size_t next = 0;
};

// ---- SiApiDisposable, and the casting members of the three interfaces ----

template <const char* kInterface, const char* kApi>
struct InterfaceCasting {
    static int32_t btp_IsAssignable(VariantArg* value) {
        INTERCEPT(kApi, "btp_IsAssignable", gen::arg_text(value), st_);
        return gen::is_assignable(kInterface, value);
    }
    static int32_t btp_TypeOf(void** out) {
        INTERCEPT(kApi, "btp_TypeOf", "", st_);
        return gen::type_of(kInterface, out);
    }
    static int32_t btp_CastTo(const VariantArg* value, void** out) {
        INTERCEPT(kApi, "btp_CastTo", gen::arg_text(value), st_);
        return gen::cast_to(kInterface, value, out);
    }
    static int32_t btp_CastAs(const VariantArg* value, void** out) {
        INTERCEPT(kApi, "btp_CastAs", gen::arg_text(value), st_);
        return gen::cast_as(kInterface, value, out);
    }
    static void add_to(Type* api) {
        add_member(api, "btp_IsAssignable", guarded<&btp_IsAssignable>(kApi, "btp_IsAssignable"));
        add_member(api, "btp_TypeOf", guarded<&btp_TypeOf>(kApi, "btp_TypeOf"));
        add_member(api, "btp_CastTo", guarded<&btp_CastTo>(kApi, "btp_CastTo"));
        add_member(api, "btp_CastAs", guarded<&btp_CastAs>(kApi, "btp_CastAs"));
    }
};

// ---- SiApiEnumerator ----

// One step of an enumerator: its next item written out (by `Write`) into *out (0), or 1 at the end.
template <void* (*Write)(const coll::Items&, size_t)>
int32_t step(ValueEnumerator& e, void** out) {
    const coll::Items& items = *e.source;
    if (e.next >= items.size()) return 1;
    void* item = Write(items, e.next);
    if (item == nullptr) return 2;
    ++e.next;
    *out = item;
    return 0;
}

int32_t MoveNext(void* handle, void** out) {
    if (!quiet()) [[unlikely]]
        if (auto st = gen::intercepted_call(kEnumerator, "MoveNext", [=] { return describe_handle(handle); })) return *st;
    Object* obj = live_object(handle);
    if (obj == nullptr) return 2;
    // The class is final: one comparison of the dynamic type stands for the cast.
    auto* e = typeid(*obj) == typeid(ValueEnumerator) ? static_cast<ValueEnumerator*>(obj) : nullptr;
    if (e == nullptr) {
        raise("System.InvalidCastException", "The object is not an enumerator.");
        return 2;
    }
    // live_object made this handle the live one found last: the next step finds the enumerator at once.
    if (standin_last_live.handle == handle) standin_last_live.enumerator = e;
    return step<coll::write_item>(*e, out);
}

// The steps of a loop: answered at once while nothing is journalled, the enumerator is the handle found
// last (by an earlier step) and its collection keeps its numbers compact.
int32_t MoveNext_fast(void* handle, void** out) noexcept {
    auto* e = quiet() && handle == standin_last_live.handle ? static_cast<ValueEnumerator*>(standin_last_live.enumerator)
                                                            : nullptr;
    if (e == nullptr || !coll::keeps_numbers(*e->source)) [[unlikely]]
        return full_path<&MoveNext>(handle, out);
    return step<coll::write_number>(*e, out);
}

// ---- SiApiEnumerable ----

int32_t GetEnumerator(void* handle, PyObjectOutArg* out) {
    INTERCEPT(kEnumerable, "GetEnumerator", describe_handle(handle), st_);
    coll::Items* items = coll::items_of(handle);
    if (items == nullptr) return -1;
    auto* e = new ValueEnumerator(find_type(kValueEnumerator), items);
    out->handle = new_handle(e);
    out->type_key = e->type()->key;
    return 0;
}

// Values of a Python iterable walked through the module's tables; false with a Python error pending.
bool read_iterable(void* obj, coll::Values& out) {
    void* it = collection_table()->get_enumerator(obj);
    if (it == nullptr) return false;
    bool ok = true;
    for (;;) {
        void* item = nullptr;
        VariantArg arg{0, nullptr};
        int32_t st = iter_table()->next(it, &item, &arg);
        if (st == 1) break;
        if (st != 0) {
            ok = false;
            break;
        }
        Value v;
        ok = read_variant(arg, v);
        py_decref(item);
        if (!ok) break;
        out.push_back(v);
    }
    py_decref(it);
    return ok;
}

// A new managed collection of the values of a Python iterable.
void* CreateInstanceFromPyIterable(void* obj) {
    INTERCEPT(kEnumerable, "CreateInstanceFromPyIterable", "", nullptr);
    coll::Values values;
    if (!read_iterable(obj, values)) return nullptr;
    return coll::new_items(kValueList, false, std::move(values));
}

// ---- the test-only type Enumerables: every member is (object, object, int64) -> object ----

void* id_result(void* handle) {
    if (handle == nullptr) return nullptr;
    return write_table()->int64(static_cast<int64_t>(handle_id(handle)));
}

// A managed collection over the values of a Python iterable `a`; its handle id.
void* Values(void* a, void*, int64_t) {
    INTERCEPT(kEnumerables, "Values", "", nullptr);
    coll::Values values;
    if (!read_iterable(a, values)) return nullptr;
    return id_result(coll::new_items(kValueList, false, std::move(values)));
}

// A managed collection of the int32 values 0 .. n-1; its handle id.
void* Range(void*, void*, int64_t n) {
    INTERCEPT(kEnumerables, "Range", std::to_string(n), nullptr);
    coll::Values values(static_cast<size_t>(n > 0 ? n : 0));
    for (size_t k = 0; k < values.size(); ++k) {
        values[k].tag = Value::Tag::Int32;
        values[k].i = static_cast<int64_t>(k);
    }
    return id_result(coll::new_items(kValueList, false, std::move(values)));
}

// Whether the object behind handle id `n` was disposed.
void* IsDisposed(void*, void*, int64_t n) {
    Object* obj = object_of(handle_by_id(static_cast<uint64_t>(n)));
    if (obj == nullptr) return nullptr;
    return write_table()->boolean(obj->disposed() ? 1 : 0);
}

}  // namespace

void register_si_enumerable() {
    register_type("System.Private.CoreLib", kIDisposable, Kind::Interface);
    register_type("System.Private.CoreLib", kIEnumerator, Kind::Interface);
    register_type("System.Private.CoreLib", kIEnumerable, Kind::Interface);
    // Its values are kept compact while they are all integers of one tag within int32 (Range's), as a list
    // of numbers would keep them, and turn general with the first value of another kind.
    coll::register_form(register_type(INTEROP_ASSEMBLY, kValueList, Kind::Class, "System.Object"), coll::Form::Int32);
    add_interface(kValueList, kIEnumerable);
    register_type(INTEROP_ASSEMBLY, kValueEnumerator, Kind::Class, "System.Object");
    add_interface(kValueEnumerator, kIEnumerator);
    add_interface(kValueEnumerator, kIDisposable);
    control::set_type_factory(kValueList, [](const Type* t) -> Object* { return new coll::Items(t, false); });

    // Members in binding order.
    Type* disposable = register_type(INTEROP_ASSEMBLY, kDisposable, Kind::Class, "System.Object");
    InterfaceCasting<kIDisposable, kDisposable>::add_to(disposable);

    Type* enumerator = register_type(INTEROP_ASSEMBLY, kEnumerator, Kind::Class, "System.Object");
    add_member(enumerator, "MoveNext", guarded_with_fast_path<&MoveNext_fast, &MoveNext>(kEnumerator, "MoveNext"));
    InterfaceCasting<kIEnumerator, kEnumerator>::add_to(enumerator);

    Type* enumerable = register_type(INTEROP_ASSEMBLY, kEnumerable, Kind::Class, "System.Object");
    add_member(enumerable, "GetEnumerator", guarded<&GetEnumerator>(kEnumerable, "GetEnumerator"));
    add_member(enumerable, "CreateInstanceFromPyIterable", guarded<&CreateInstanceFromPyIterable>(kEnumerable, "CreateInstanceFromPyIterable"));
    InterfaceCasting<kIEnumerable, kEnumerable>::add_to(enumerable);

    Type* testing = register_type(INTEROP_ASSEMBLY, kEnumerables, Kind::Class, "System.Object");
    add_member(testing, "Values", guarded<&Values>(kEnumerables, "Values"));
    add_member(testing, "Range", guarded<&Range>(kEnumerables, "Range"));
    add_member(testing, "IsDisposed", guarded<&IsDisposed>(kEnumerables, "IsDisposed"));
}
