// Registry from managed runtime type names (and type keys) to the Python wrapper types that stand for them.
#pragma once

#include <Python.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "abi_records.h"

class PyWrpTypesMap {
public:
    static PyWrpTypesMap& get_instance();

    // Name map: written by the module initialisers during the import, read afterwards without a lock.
    void add(const std::u16string& name, PyTypeObject* type);
    bool find(const std::u16string& name, PyTypeObject*& out) const;
    // Key cache of found types.
    void add(int64_t key, PyTypeObject* type);
    bool find(int64_t key, PyTypeObject*& out);
    // Weak cache: also remembers failed lookups (null types).
    void add_weak(int64_t key, PyTypeObject* type);
    bool find_weak(int64_t key, PyTypeObject*& out);
    void reserve(int count);

    // The Python type for a managed object, or null; unregistered types are asked for again each time.
    PyTypeObject* get_py_type_object_by_obj(void* handle, int64_t key) noexcept;
    // The Python type for a result record, or null; the answer is cached either way.
    PyTypeObject* get_py_type_weak_object_by_arg(const PyObjectOutArg& record) noexcept;

private:
    PyWrpTypesMap() = default;
    PyTypeObject* lookup_by_handle(void* handle) const;

    std::unordered_map<std::u16string, PyTypeObject*> names_;
    std::unordered_map<int64_t, PyTypeObject*> keys_;
    std::unordered_map<int64_t, PyTypeObject*> weak_;
    std::mutex keys_mutex_;
    std::mutex weak_mutex_;
};

PyTypeObject* get_py_type_object_by_obj(void* handle, int64_t key) noexcept;
PyTypeObject* get_py_type_weak_object_by_arg(const PyObjectOutArg& record) noexcept;
