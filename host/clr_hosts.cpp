// The exchange host and object host bindings, and the start of the runtime host with the callback hand-over.
#include <Python.h>

#include "clr_hosts.h"

#include "../generic/generic_callbacks.h"
#include "../runtime/callback_tables.h"
#include "../runtime/callbacks.h"
#include "host_environment.h"
#include "runtime/interop_bindings.h"

namespace {

const char kExchangeHostType[] = BRIMLE_MANAGED_ExchangeHost;
const char kObjectHostType[] = BRIMLE_MANAGED_ObjectHost;

struct MemberSlot {
    const char* member;
    void** slot;
};

template <class F>
void** slot_of(F& field) {
    return reinterpret_cast<void**>(&field);
}
#define MEMBER(name, field) {name, slot_of(field)},

// Binds `members` in order; returns the first member that failed (and its code), or null.
template <size_t N>
const char* bind_members(const char* assembly, const char* type_name, const MemberSlot (&members)[N], int& code) {
    const HostEnvironment* host = HostEnvironment::instance();
    for (const MemberSlot& m : members) {
        code = host->try_create_delegate(assembly, type_name, m.member, m.slot);
        if (code != 0) return m.member;
    }
    return nullptr;
}

}  // namespace

std::string missing_method_error_message(const char* assembly, const char* type_name, const char* member, int code) {
    return std::string("While initializing the host for the '") + type_name + " (Assembly=" + assembly +
           ")' type, an error occurred - Method '" + member + "' not found (error=" + std::to_string(code) + ")";
}

// ---- ExchangeHost -----------------------------------------------------------------------------

ExchangeHost* ExchangeHost::get_instance() {
    static ExchangeHost host;  // thread-safe once-only construction; destroyed at process exit
    return &host;
}

bool ExchangeHost::initialize(const char* assembly) {
    assembly_ = assembly;
    const MemberSlot members[] = {BRIMLE_BIND_EXCHANGE_HOST(MEMBER)};
    int code = 0;
    if (const char* failed = bind_members(assembly, kExchangeHostType, members, code)) {
        error_ = missing_method_error_message(assembly, kExchangeHostType, failed, code);
        return false;
    }
    return true;
}

bool ExchangeHost::set_method_ptr(const char* member, void** slot) {
    int code = HostEnvironment::instance()->try_create_delegate(assembly_, kExchangeHostType, member, slot);
    if (code == 0) return true;
    error_ = missing_method_error_message(assembly_, kExchangeHostType, member, code);
    return false;
}

// ---- ObjectHost -------------------------------------------------------------------------------

ObjectHost::ObjectHost() : assembly_(ExchangeHost::get_instance()->get_assembly_name()) {
    const MemberSlot members[] = {BRIMLE_BIND_OBJECT_HOST(MEMBER)};
    int code = 0;
    if (const char* failed = bind_members(assembly_, kObjectHostType, members, code)) {
        error_ = missing_method_error_message(assembly_, kObjectHostType, failed, code);
        not_valid_ = true;
    }
}

ObjectHost* ObjectHost::get_instance() {
    static ObjectHost host;  // thread-safe once-only construction; destroyed at process exit
    return &host;
}

bool ObjectHost::set_method_ptr(const char* member, void** slot) {
    int code = HostEnvironment::instance()->try_create_delegate(assembly_, kObjectHostType, member, slot);
    if (code == 0) return true;
    error_ = missing_method_error_message(assembly_, kObjectHostType, member, code);
    not_valid_ = true;
    return false;
}

// ---- start-up ---------------------------------------------------------------------------------

int initialize_clr_host(const std::string& first, const char* assembly, bool debug, const std::string& product,
                        const std::string& module) {
    try {
        HostEnvironment::instance(first.c_str(), debug, product.c_str(), module.c_str(), nullptr, nullptr);
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
        return -1;
    }
    ExchangeHost* exchange = ExchangeHost::get_instance();
    if (!exchange->initialize(assembly)) {
        PyErr_SetString(PyExc_TypeError, exchange->error_msg().c_str());
        return -1;
    }
    exchange->set_exception_callback(reinterpret_cast<void*>(&on_clr_exception));
    exchange->set_catch_and_clear_error_callback(reinterpret_cast<void*>(&fn_catch_and_clear_py_error));
    exchange->set_u16_bytes_builder_callback(reinterpret_cast<void*>(&fn_create_u16_buffer));
    exchange->set_py_str_builder_callback(reinterpret_cast<void*>(&fn_conv_clr_string_to_py_string));
    exchange->set_py_unraisable_str_builder(reinterpret_cast<void*>(&fn_conv_clr_string_to_py_unraisable));
    exchange->set_py_obj_api_callbacks(m_py_obj_api_callbacks);
    exchange->set_py_static_callbacks(m_all_py_wrapper_callbacks);
    exchange->set_py_generic_callbacks(get_all_pygn_generic_callbacks());
    exchange->set_py_bytes_builder_callback(reinterpret_cast<void*>(&fn_conv_clr_bytes_to_py_bytes));
    exchange->init_services();

    ObjectHost* objects = ObjectHost::get_instance();
    if (objects->is_not_valid()) {
        PyErr_SetString(PyExc_TypeError, objects->error_msg().c_str());
        return -1;
    }
    return 0;
}
