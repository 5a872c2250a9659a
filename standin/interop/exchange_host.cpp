// Managed side of the exchange host: takes the module's callbacks, frees handles, names types, boxes values.
#include "interop.h"

using namespace standin;

namespace {

const char kType[] = "Brimle.Kovrin.Interop.ExchangeHost";

std::string pointer_text(const void* p) { return p != nullptr ? "set" : "null"; }

// A boxed copy of a value object: a class object that shares the value's behaviour.
class Boxed : public Object {
public:
    explicit Boxed(Object* value) : Object(value->type()), value_(value) { value_->add_ref(); }
    ~Boxed() override { value_->release(); }
    bool to_string(std::u16string& out) const override { return value_->to_string(out); }
    int32_t hash() const override { return value_->hash(); }
    bool equals(const Object* other) const override {
        auto* b = dynamic_cast<const Boxed*>(other);
        return value_->equals(b != nullptr ? b->value_ : other);
    }

private:
    Object* value_;
};

std::u16string* GetTypeName(void* handle) {
    int st;
    if (intercepted(kType, "GetTypeName", describe_handle(handle), st)) return nullptr;
    Object* obj = object_of(handle);
    if (obj == nullptr || callbacks().u16_builder == nullptr) return nullptr;
    std::u16string name = to_u16(obj->type()->full_name);
    return static_cast<std::u16string*>(callbacks().u16_builder(name.data(), static_cast<int32_t>(name.size())));
}

#define CALLBACK_SETTER(NAME, FIELD, TYPE)                                   \
    int NAME(void* cb) {                                                     \
        int st;                                                              \
        if (intercepted(kType, #NAME, pointer_text(cb), st)) return st;      \
        callbacks().FIELD = reinterpret_cast<TYPE>(cb);                      \
        return 0;                                                            \
    }

CALLBACK_SETTER(SetExceptionCallback, on_exception, clr_exception_callback)
CALLBACK_SETTER(SetCatchAndClearErrorCallback, catch_and_clear, clr_catch_and_clear_callback)
CALLBACK_SETTER(SetU16StrBuilderCallback, u16_builder, clr_u16_buffer_builder)
CALLBACK_SETTER(SetPyStrBuilderCallback, str_builder, clr_str_builder)
CALLBACK_SETTER(SetPyUnraisableStrBuilderCallback, unraisable_str_builder, clr_str_builder)
CALLBACK_SETTER(SetPyBytesBuilderCallback, bytes_builder, clr_bytes_builder)
#undef CALLBACK_SETTER

int SetPyObjApiCallbacks(void** table) {
    int st;
    if (intercepted(kType, "SetPyObjApiCallbacks", pointer_text(table), st)) return st;
    for (int i = 0; i < 3; ++i) callbacks().obj_api[i] = table != nullptr ? table[i] : nullptr;
    return 0;
}

int SetPyStaticCallbacks(void*** tables) {
    int st;
    if (intercepted(kType, "SetPyStaticCallbacks", pointer_text(tables), st)) return st;
    standin_static_tables = tables;
    return 0;
}

int SetPyGenericCallbacks(void*** tables) {
    int st;
    if (intercepted(kType, "SetPyGenericCallbacks", pointer_text(tables), st)) return st;
    standin_generic_tables = tables;
    return 0;
}

int FreePendingArgs(VariantArg*, int count) {
    int st;
    if (intercepted(kType, "FreePendingArgs", std::to_string(count), st)) return st;
    return 0;
}

int FreeInstance(void* handle) {
    int st;
    if (intercepted(kType, "FreeInstance", describe_handle(handle), st)) return st;
    return free_handle(handle) ? 0 : 1;
}

// The struct variant: the same release, journalled with the handle marked as a value's.
int FreeStruct(void* handle) {
    int st;
    if (intercepted(kType, "FreeInstance", "value " + describe_handle(handle), st)) return st;
    return free_handle(handle) ? 0 : 1;
}

int InitServices() {
    int st;
    if (intercepted(kType, "InitServices", "", st)) return st;
    callbacks().services_started = true;
    return 0;
}

void* BoxStcTarget(void* handle) {
    int st;
    if (intercepted(kType, "BoxStcTarget", describe_handle(handle), st)) return nullptr;
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    if (obj->type()->kind != Kind::Struct) {
        raise("System.InvalidCastException", "The handle does not hold a value object.");
        return nullptr;
    }
    return new_handle(new Boxed(obj));
}

}  // namespace

void register_exchange_host() {
    Type* t = register_type(INTEROP_ASSEMBLY, kType, Kind::Class, "System.Object");
#define MEMBER(NAME) add_member(t, #NAME, guarded<&NAME>(kType, #NAME))
    MEMBER(GetTypeName);
    MEMBER(SetExceptionCallback);
    MEMBER(SetCatchAndClearErrorCallback);
    MEMBER(SetU16StrBuilderCallback);
    MEMBER(SetPyUnraisableStrBuilderCallback);
    MEMBER(SetPyStrBuilderCallback);
    MEMBER(SetPyBytesBuilderCallback);
    MEMBER(SetPyObjApiCallbacks);
    MEMBER(SetPyStaticCallbacks);
    MEMBER(SetPyGenericCallbacks);
    MEMBER(FreePendingArgs);
    MEMBER(FreeInstance);
    add_overload(t, "FreeInstance", guarded<&FreeStruct>(kType, "FreeInstance"));
    MEMBER(InitServices);
    MEMBER(BoxStcTarget);
#undef MEMBER
}
