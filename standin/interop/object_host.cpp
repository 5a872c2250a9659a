// Managed side of the object host: string form, hash, equality, type and disposal of managed objects.
#include "interop.h"

using namespace standin;

namespace {

const char kType[] = "Brimle.Kovrin.Interop.ObjectHost";

// The object a handle-form argument names; null with an exception raised for a bad one.
Object* operand_object(VariantArg* arg, bool& is_null) {
    is_null = arg == nullptr || arg->ptr == nullptr;
    if (is_null) return nullptr;
    if (arg->kind != VARIANT_HANDLE_REFERENCE && arg->kind != VARIANT_HANDLE_VALUE) {
        raise("System.ArgumentException", "The operand is not a managed object.");
        return nullptr;
    }
    return object_of(arg->ptr);
}

int to_string_of(const char* member, void* handle, void** out) {
    int st;
    *out = nullptr;
    if (intercepted(kType, member, describe_handle(handle), st)) return st;
    Object* obj = object_of(handle);
    if (obj == nullptr) return 0;
    std::u16string text;
    if (!obj->to_string(text) || callbacks().str_builder == nullptr) return 0;
    *out = make_py_str(text);
    return *out != nullptr ? 1 : 0;
}

int32_t hash_of(const char* member, void* handle) {
    int st;
    if (intercepted(kType, member, describe_handle(handle), st)) return st;
    Object* obj = object_of(handle);
    return obj != nullptr ? obj->hash() : 0;
}

int equals_of(const char* member, void* handle, VariantArg* other) {
    int st;
    if (intercepted(kType, member, describe_handle(handle) + ", " + describe_handle(other ? other->ptr : nullptr), st))
        return st;
    Object* obj = object_of(handle);
    if (obj == nullptr) return 0;
    bool other_null = false;
    Object* rhs = operand_object(other, other_null);
    if (other_null) return 0;
    return rhs != nullptr && obj->equals(rhs) ? 1 : 0;
}

int type_of(const char* member, void* handle, void** out) {
    int st;
    *out = nullptr;
    if (intercepted(kType, member, describe_handle(handle), st)) return st;
    Object* obj = object_of(handle);
    if (obj == nullptr) return 0;
    *out = new_handle(new TypeObject(obj->type()));
    return 1;
}

int ToStringOfObj(void* handle, void** out) { return to_string_of("ToStringOfObj", handle, out); }
int ToStringOfStc(void* handle, void** out) { return to_string_of("ToStringOfStc", handle, out); }
int32_t GetHashOfObj(void* handle) { return hash_of("GetHashOfObj", handle); }
int32_t GetHashOfStc(void* handle) { return hash_of("GetHashOfStc", handle); }
int IsEqualsOfObj(void* handle, VariantArg* other) { return equals_of("IsEqualsOfObj", handle, other); }
int IsEqualsOfStc(void* handle, VariantArg* other) { return equals_of("IsEqualsOfStc", handle, other); }
int GetObjType(void* handle, void** out) { return type_of("GetObjType", handle, out); }
int GetStcType(void* handle, void** out) { return type_of("GetStcType", handle, out); }

int IsTypeOf(void* handle, VariantArg* type_arg) {
    int st;
    if (intercepted(kType, "IsTypeOf", describe_handle(handle), st)) return st;
    Object* obj = object_of(handle);
    bool is_null = false;
    auto* t = dynamic_cast<TypeObject*>(operand_object(type_arg, is_null));
    return obj != nullptr && t != nullptr && obj->type()->is_assignable_to(t->named()) ? 1 : 0;
}

int GetTypeName(VariantArg* operand, void** out) {
    int st;
    *out = nullptr;
    if (intercepted(kType, "GetTypeName", describe_handle(operand ? operand->ptr : nullptr), st)) return st;
    bool is_null = false;
    Object* obj = operand_object(operand, is_null);
    if (obj == nullptr) return 0;
    *out = make_py_str(obj->type()->full_name);
    return *out != nullptr ? 1 : 0;
}

int Dispose(void* handle) {
    int st;
    if (intercepted(kType, "Dispose", describe_handle(handle), st)) return st;
    Object* obj = object_of(handle);
    if (obj == nullptr) return 0;
    obj->dispose();
    return 1;
}

}  // namespace

void register_object_host() {
    Type* t = register_type(INTEROP_ASSEMBLY, kType, Kind::Class, "System.Object");
#define MEMBER(NAME) add_member(t, #NAME, guarded<&NAME>(kType, #NAME))
    MEMBER(ToStringOfObj);
    MEMBER(ToStringOfStc);
    MEMBER(GetHashOfObj);
    MEMBER(GetHashOfStc);
    MEMBER(IsEqualsOfObj);
    MEMBER(IsEqualsOfStc);
    MEMBER(IsTypeOf);
    MEMBER(GetTypeName);
    MEMBER(GetObjType);
    MEMBER(GetStcType);
    MEMBER(Dispose);
#undef MEMBER
}
