// The property access the behaviours share: a described object's property slots read and written as
// numbers, texts and values, and the handle a value-type argument carries.
#pragma once

#include <standin/generated.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace standin::props {

// The handle a value-type (struct) argument carries; null for none.
inline void* handle_of(const VariantArg* v) { return v != nullptr ? v->ptr : nullptr; }

// A property's value without making one (a property never set stays absent from the object's record); null
// where the object has none, or is no described object.
inline const py::Value* find(void* obj, const char* name) {
    const gen::Instance* inst = obj != nullptr ? gen::instance_of(object_of(obj)) : nullptr;
    if (inst == nullptr) return nullptr;
    // The name's length taken once, not at every comparison of the lookup; a read leaves the stamp as it is.
    auto it = inst->props.find(std::string_view(name));
    return it != inst->props.end() ? &it->second : nullptr;
}

// The full name of the runtime type of the object behind `handle` ("" for none), and whether it is exactly
// `name`.
inline const char* runtime_type(void* handle) {
    Object* obj = handle != nullptr ? object_of(handle) : nullptr;
    return obj != nullptr ? obj->type()->full_name.c_str() : "";
}
inline bool is_type(void* handle, const char* name) { return std::strcmp(runtime_type(handle), name) == 0; }
inline bool is_type_object(const Object* obj, const char* name) { return obj != nullptr && obj->type()->full_name == name; }

// A property's value; an empty one where the object has no such property.
inline py::Value get_value(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? *slot : py::Value();
}
inline int64_t get_int(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? gen::int_of(*slot) : 0;
}
inline float get_float(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? static_cast<float>(gen::double_of(*slot)) : 0.0f;
}

// Stores into a property (nothing where the object has no such property); numbers as int32 and float32.
inline void put_value(void* h, const char* name, py::Value v) {
    if (py::Value* slot = gen::property(h, name)) *slot = std::move(v);
}
inline void put_int(void* h, const char* name, int64_t v) {
    if (py::Value* slot = gen::property(h, name)) *slot = gen::of_int(static_cast<int32_t>(v));
}
inline void put_float(void* h, const char* name, float v) {
    if (py::Value* slot = gen::property(h, name)) *slot = gen::of_double(v);
}

// The object of a new handle as a value; the handle itself is released. False for a null handle.
inline bool item_of(void* handle, py::Value& item) {
    if (handle == nullptr) return false;
    item = gen::of_handle(handle);
    free_handle(handle);
    return true;
}

// A string value of UTF-16 or UTF-8 text.
inline py::Value text_value(std::u16string text) {
    py::Value v;
    v.tag = py::Value::Tag::String;
    v.text = std::move(text);
    return v;
}
inline py::Value text_value(const std::string& utf8) { return text_value(to_u16(utf8)); }

// A bytes value holding `bytes`.
inline py::Value bytes_value(std::vector<uint8_t> bytes) {
    py::Value v;
    v.tag = py::Value::Tag::Bytes;
    v.bytes = std::move(bytes);
    return v;
}

}  // namespace standin::props
