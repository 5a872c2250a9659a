// Registry from managed runtime type names (and type keys) to the Python wrapper types that stand for them.
#include "types_map.h"

#include <memory>

#include "../host/clr_hosts.h"

PyWrpTypesMap& PyWrpTypesMap::get_instance() {
    static PyWrpTypesMap map;  // thread-safe once-only construction; destroyed at process exit
    return map;
}

void PyWrpTypesMap::add(const std::u16string& name, PyTypeObject* type) { names_[name] = type; }

bool PyWrpTypesMap::find(const std::u16string& name, PyTypeObject*& out) const {
    auto it = names_.find(name);
    if (it == names_.end()) return false;
    out = it->second;
    return true;
}

void PyWrpTypesMap::add(int64_t key, PyTypeObject* type) {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    keys_[key] = type;
}

bool PyWrpTypesMap::find(int64_t key, PyTypeObject*& out) {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    out = it->second;
    return true;
}

void PyWrpTypesMap::add_weak(int64_t key, PyTypeObject* type) {
    std::lock_guard<std::mutex> lock(weak_mutex_);
    weak_[key] = type;
}

bool PyWrpTypesMap::find_weak(int64_t key, PyTypeObject*& out) {
    std::lock_guard<std::mutex> lock(weak_mutex_);
    auto it = weak_.find(key);
    if (it == weak_.end()) return false;
    out = it->second;
    return true;
}

void PyWrpTypesMap::reserve(int count) {
    names_.reserve(static_cast<size_t>(count));
    std::lock_guard<std::mutex> lock(keys_mutex_);
    keys_.reserve(static_cast<size_t>(count));
}

// Asks the managed side for the runtime type's name; no lock is held meanwhile.
PyTypeObject* PyWrpTypesMap::lookup_by_handle(void* handle) const {
    std::unique_ptr<std::u16string> name(ExchangeHost::get_instance()->get_type_name(handle));
    PyTypeObject* type = nullptr;
    if (name != nullptr) find(*name, type);
    return type;
}

// A cache that cannot take an entry (a failed allocation) leaves the key uncached: the type found stands.
PyTypeObject* PyWrpTypesMap::get_py_type_object_by_obj(void* handle, int64_t key) noexcept {
    PyTypeObject* type = nullptr;
    try {
        if (find(key, type)) return type;
        type = lookup_by_handle(handle);
        if (type != nullptr) add(key, type);
    } catch (...) {
    }
    return type;
}

PyTypeObject* PyWrpTypesMap::get_py_type_weak_object_by_arg(const PyObjectOutArg& record) noexcept {
    PyTypeObject* type = nullptr;
    try {
        if (find_weak(record.type_key, type)) return type;
        type = lookup_by_handle(record.handle);
        add_weak(record.type_key, type);
    } catch (...) {
    }
    return type;
}

PyTypeObject* get_py_type_object_by_obj(void* handle, int64_t key) noexcept {
    return PyWrpTypesMap::get_instance().get_py_type_object_by_obj(handle, key);
}

PyTypeObject* get_py_type_weak_object_by_arg(const PyObjectOutArg& record) noexcept {
    return PyWrpTypesMap::get_instance().get_py_type_weak_object_by_arg(record);
}
