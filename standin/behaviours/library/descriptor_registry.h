// A registry of descriptor objects as the library's registries keep them (the image creators, exporters and
// loaders, the layer resource and structure loaders): the descriptors in registration order, each registered
// once, refused with ArgumentException unless assignable to the registry's descriptor interface, and handed
// out as a fresh managed array.
#pragma once

#include <standin/collections.h>
#include <standin/generated.h>

#include <string>
#include <vector>

namespace standin::registries {

inline void null_argument(const char* name) {
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
}

// The value of a descriptor's property (Null when it has none).
inline py::Value descriptor_property(const py::Value& descriptor, const char* name) {
    auto* inst = dynamic_cast<gen::Instance*>(descriptor.obj);
    if (inst == nullptr) return py::Value();
    auto it = inst->props.find(name);
    return it != inst->props.end() ? it->second : py::Value();
}

// A new descriptor object of the runtime type with its type name (the name the registries find it by).
inline py::Value new_descriptor(const char* type, const char* type_name) {
    const Type* t = gen::runtime_type(type);
    if (t == nullptr) return py::Value();
    auto* obj = new gen::Instance(t);
    if (type_name != nullptr) {
        py::Value name;
        name.tag = py::Value::Tag::String;
        name.text = to_u16(type_name);
        obj->props["TypeName"] = name;
    }
    return py::Value::of_object(obj);
}

// A descriptor's text property ("" when it has none).
inline std::string text_property(const py::Value& descriptor, const char* name) {
    py::Value v = descriptor_property(descriptor, name);
    return v.tag == py::Value::Tag::String ? to_utf8(v.text) : std::string();
}
inline std::string type_name_of(const py::Value& descriptor) { return text_property(descriptor, "TypeName"); }

// A new loader descriptor of the runtime type with its type name and the key (text) of what it loads.
inline py::Value new_keyed_descriptor(const char* type, const std::string& type_name, const std::string& key) {
    py::Value made = new_descriptor(type, type_name.c_str());
    if (made.obj != nullptr) {
        py::Value k;
        k.tag = py::Value::Tag::String;
        k.text = to_u16(key);
        static_cast<gen::Instance*>(made.obj)->props["Key"] = k;
    }
    return made;
}

struct Registry {
    const char* descriptor_type;
    const char* array_type;  // the generic array of the descriptor interface
    std::vector<py::Value> items;

    // The descriptor of a descriptor argument: a managed object assignable to the descriptor interface.
    bool argument(const VariantArg* arg, const char* name, py::Value& out) {
        if (arg == nullptr || arg->ptr == nullptr) {
            null_argument(name);
            return false;
        }
        Object* obj = object_of(arg->ptr);
        if (obj == nullptr) return false;
        if (!obj->type()->is_assignable_to(gen::runtime_type(descriptor_type))) {
            raise("System.ArgumentException", "The object is no descriptor of this registry.");
            return false;
        }
        out = py::Value::of_object(obj);
        return true;
    }
    void add(const VariantArg* arg, const char* name) {
        py::Value d;
        if (!argument(arg, name, d)) return;
        for (const py::Value& v : items)
            if (v.obj == d.obj) return;  // registered once
        items.push_back(d);
    }
    void remove(const VariantArg* arg, const char* name) {
        py::Value d;
        if (!argument(arg, name, d)) return;
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->obj == d.obj) {
                items.erase(it);
                return;
            }
    }
    // The first descriptor of the type name; Null when none (or for a null name).
    py::Value by_type_name(const PyStringArg* name) const {
        if (name == nullptr || name->length < 0) return py::Value();
        std::string wanted = to_utf8(py::text_of(*name));
        for (const py::Value& d : items)
            if (type_name_of(d) == wanted) return d;
        return py::Value();
    }
    // The first descriptor `accepts`; Null when none, or once a test leaves an exception pending.
    template <class Accepts>
    py::Value first(Accepts accepts) const {
        for (const py::Value& d : items) {
            if (accepts(d)) return d;
            if (py::py_error_pending()) break;
        }
        return py::Value();
    }
    void* array() const { return coll::new_items(array_type, true, items); }
};

}  // namespace standin::registries
