// The exchange host and object host bindings, and the start of the runtime host with the callback hand-over.
#pragma once

#include <string>

#include "../runtime/abi_records.h"

std::string missing_method_error_message(const char* assembly, const char* type_name, const char* member, int code);

class ExchangeHost {
public:
    static ExchangeHost* get_instance();
    bool initialize(const char* assembly);
    const char* get_assembly_name() const { return assembly_; }
    const std::string& error_msg() const { return error_; }
    bool set_method_ptr(const char* member, void** slot);

    std::u16string* get_type_name(void* handle) const { return get_type_name_(handle); }
    void set_exception_callback(void* cb) const { set_exception_callback_(cb); }
    void set_catch_and_clear_error_callback(void* cb) const { set_catch_and_clear_error_callback_(cb); }
    void set_u16_bytes_builder_callback(void* cb) const { set_u16_str_builder_callback_(cb); }
    void set_py_str_builder_callback(void* cb) const { set_py_str_builder_callback_(cb); }
    void set_py_unraisable_str_builder(void* cb) const { set_py_unraisable_str_builder_callback_(cb); }
    void set_py_bytes_builder_callback(void* cb) const { set_py_bytes_builder_callback_(cb); }
    void set_py_obj_api_callbacks(void** table) const { set_py_obj_api_callbacks_(table); }
    void set_py_static_callbacks(void*** tables) const { set_py_static_callbacks_(tables); }
    void set_py_generic_callbacks(void*** tables) const { set_py_generic_callbacks_(tables); }
    void free_pending_args(VariantArg* args, int count) const { free_pending_args_(args, count); }
    void free_instance(void* handle) const { free_instance_(handle); }
    void free_struct(void* handle) const { free_struct_(handle); }
    void init_services() const { init_services_(); }
    void* box_stc_target(void* handle) const { return box_stc_target_(handle); }

private:
    ExchangeHost() = default;
    // Storage order; the binding order lives in the .cpp.
    std::u16string* (*get_type_name_)(void*) = nullptr;
    int (*set_exception_callback_)(void*) = nullptr;
    int (*set_catch_and_clear_error_callback_)(void*) = nullptr;
    int (*set_u16_str_builder_callback_)(void*) = nullptr;
    int (*set_py_str_builder_callback_)(void*) = nullptr;
    int (*set_py_unraisable_str_builder_callback_)(void*) = nullptr;
    int (*set_py_bytes_builder_callback_)(void*) = nullptr;
    int (*set_py_obj_api_callbacks_)(void**) = nullptr;
    int (*set_py_static_callbacks_)(void***) = nullptr;
    int (*set_py_generic_callbacks_)(void***) = nullptr;
    int (*free_pending_args_)(VariantArg*, int) = nullptr;
    int (*free_instance_)(void*) = nullptr;
    int (*free_struct_)(void*) = nullptr;
    int (*init_services_)() = nullptr;
    void* (*box_stc_target_)(void*) = nullptr;
    const char* assembly_ = nullptr;
    std::string error_;
};

class ObjectHost {
public:
    static ObjectHost* get_instance();
    bool is_not_valid() const { return not_valid_; }
    const std::string& error_msg() const { return error_; }
    bool set_method_ptr(const char* member, void** slot);

    int to_string_of_obj(void* handle, void** out) const { return to_string_of_obj_(handle, out); }
    int to_string_of_stc(void* handle, void** out) const { return to_string_of_stc_(handle, out); }
    int32_t get_hash_code_of_obj(void* handle) const { return get_hash_of_obj_(handle); }
    int32_t get_hash_code_of_stc(void* handle) const { return get_hash_of_stc_(handle); }
    bool equals_of_obj(void* handle, VariantArg* other) const { return (is_equals_of_obj_(handle, other) & 0xFF) != 0; }
    bool equals_of_stc(void* handle, VariantArg* other) const { return (is_equals_of_stc_(handle, other) & 0xFF) != 0; }
    int is_type_of(void* handle, VariantArg* other) const { return is_type_of_(handle, other); }
    int get_type_name(VariantArg* operand, void** out) const { return get_type_name_(operand, out); }
    int get_obj_type(void* handle, void** out) const { return get_obj_type_(handle, out); }
    int get_stc_type(void* handle, void** out) const { return get_stc_type_(handle, out); }
    void dispose(void* handle) const { dispose_(handle); }

private:
    ObjectHost();
    int (*to_string_of_obj_)(void*, void**) = nullptr;
    int (*to_string_of_stc_)(void*, void**) = nullptr;
    int32_t (*get_hash_of_obj_)(void*) = nullptr;
    int32_t (*get_hash_of_stc_)(void*) = nullptr;
    int (*is_equals_of_obj_)(void*, VariantArg*) = nullptr;
    int (*is_equals_of_stc_)(void*, VariantArg*) = nullptr;
    int (*is_type_of_)(void*, VariantArg*) = nullptr;
    int (*get_type_name_)(VariantArg*, void**) = nullptr;
    int (*get_obj_type_)(void*, void**) = nullptr;
    int (*get_stc_type_)(void*, void**) = nullptr;
    int (*dispose_)(void*) = nullptr;
    const char* assembly_ = nullptr;
    bool not_valid_ = false;
    std::string error_;
};

// Start-up step of the runtime host: 0, or -1 with a Python error set.
int initialize_clr_host(const std::string& first, const char* assembly, bool debug, const std::string& product,
                        const std::string& module);
