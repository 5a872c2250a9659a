// The registry of descriptor structure loaders: one loader for each item type a descriptor holds that the
// stand-in reads (type name "<Class>Loader", "IntegerStructureLoader"; the classes of two types, a
// descriptor's "Objc" and "GlbO", a class's "type" and "GlbC", have a loader for each). A loader tells the item
// at a stream's position by its key (a class identifier: a 4-byte length, then as many bytes, or four for
// length 0) and its four-character type, and loads it, with the items nested in it, into the structure
// classes' values, moving the position past it.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/fileformats_psd_layers_layerresources_typetoolinfostructures.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/properties.h"
#include "library/descriptor_registry.h"
#include "streams/containers.h"

using namespace standin;
using standin::py::Value;
using standin::props::bytes_value;
using standin::props::text_value;
using standin::registries::Registry;

namespace {

constexpr int kDeepest = 64;                  // structures within structures
constexpr uint32_t kLongestName = 1u << 20;  // bytes of a key or class identifier

uint32_t code(const char* four) {
    return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 | uint32_t(uint8_t(four[2])) << 8 |
           uint8_t(four[3]);
}
std::string four_of(uint32_t c) {
    return {char(c >> 24), char(c >> 16 & 0xFF), char(c >> 8 & 0xFF), char(c & 0xFF)};
}

// The item types read, and the structure class each is read as.
struct Kind {
    const char* type;
    const char* runtime;
};
const Kind kKinds[] = {
    {"long", runtime_name::IntegerStructure}, {"doub", runtime_name::DoubleStructure},
    {"bool", runtime_name::BooleanStructure}, {"TEXT", runtime_name::StringStructure},
    {"enum", runtime_name::EnumeratedDescriptorStructure}, {"UntF", runtime_name::UnitStructure},
    {"UnFl", runtime_name::UnitArrayStructure}, {"tdta", runtime_name::RawDataStructure},
    {"type", runtime_name::ClassStructure}, {"GlbC", runtime_name::ClassStructure},
    {"Objc", runtime_name::DescriptorStructure}, {"GlbO", runtime_name::DescriptorStructure},
    {"VlLs", runtime_name::ListStructure}, {"obj ", runtime_name::ReferenceStructure},
    {"ObAr", runtime_name::ObjectArrayStructure},
};

// ---- reading ----------------------------------------------------------------------------------------------

struct Cursor {
    const uint8_t* p;
    size_t n, at = 0;
    bool ok = true;
    std::string unread;  // the type of a nested item no loader reads, when one stopped the reading

    bool need(size_t k) {
        if (ok && n - at < k) ok = false;
        return ok;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
        at += 4;
        return v;
    }
    double f64() {
        if (!need(8)) return 0;
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits = bits << 8 | p[at + size_t(k)];
        at += 8;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    std::vector<uint8_t> bytes(size_t k) {
        if (!need(k)) return {};
        std::vector<uint8_t> out(p + at, p + at + k);
        at += k;
        return out;
    }
    // A class identifier's bytes: a length, then that many bytes, or four for length 0.
    std::vector<uint8_t> id() {
        uint32_t len = u32();
        if (len > kLongestName) ok = false;
        return bytes(len == 0 ? 4 : len);
    }
    // A Unicode string: a count of UTF-16 units, then the units (big-endian); a final null dropped.
    std::u16string unicode() {
        uint32_t count = u32();
        if (!ok || count > (n - at) / 2) {
            ok = false;
            return {};
        }
        std::u16string out;
        for (uint32_t k = 0; k < count; ++k, at += 2) out.push_back(char16_t(p[at] << 8 | p[at + 1]));
        if (!out.empty() && out.back() == 0) out.pop_back();
        return out;
    }
};

void put(void* h, const char* name, Value v) {
    if (Value* slot = gen::property(h, name)) *slot = std::move(v);
}
// A value holding the object behind a new handle (the handle released).
Value held(void* handle) {
    Value v = gen::of_handle(handle);
    if (handle != nullptr) free_handle(handle);
    return v;
}

// A class identifier over its bytes: its bytes, its name (the bytes as text) and their length.
Value class_id(const std::vector<uint8_t>& bytes) {
    void* made = gen::new_instance(runtime_name::ClassID);
    if (made == nullptr) return Value();
    put(made, "Bytes", bytes_value(bytes));
    std::u16string name(bytes.begin(), bytes.end());
    put(made, "ClassName", text_value(name));
    put(made, "Length", gen::of_int(int32_t(bytes.size())));
    return held(made);
}

const char* runtime_of(uint32_t type) {
    for (const Kind& k : kKinds)
        if (code(k.type) == type) return k.runtime;
    return nullptr;
}

void* read_value(Cursor& c, uint32_t type, int depth);

// Items one after another into a managed structure array: `count` of them, each with its key when `keyed`.
Value read_items(Cursor& c, uint32_t count, bool keyed, int depth) {
    coll::Values items;
    for (uint32_t k = 0; k < count && c.ok; ++k) {
        std::vector<uint8_t> key = keyed ? c.id() : std::vector<uint8_t>();
        uint32_t type = c.u32();
        if (!c.ok) break;
        void* item = read_value(c, type, depth + 1);
        if (item == nullptr) {
            if (c.ok && runtime_of(type) == nullptr) c.unread = four_of(type);
            c.ok = false;
            break;
        }
        if (keyed) put(item, "KeyName", class_id(key));
        items.push_back(held(item));
    }
    return held(coll::new_items(runtime_name::OSTypeStructure_array, true, std::move(items)));
}

// A reference's items: each a form ("prop", "Clss", "Enmr", "rele", "Idnt", "indx", "name") and its values.
Value read_reference(Cursor& c) {
    uint32_t count = c.u32();
    coll::Values items;
    for (uint32_t k = 0; k < count && c.ok; ++k) {
        uint32_t form = c.u32();
        void* item = nullptr;
        if (form == code("Idnt") || form == code("indx")) {
            item = gen::new_instance(runtime_name::IntegerStructure);
            put(item, "Value", gen::of_int(int32_t(c.u32())));
        } else {
            std::u16string name = c.unicode();
            Value cls = class_id(c.id());
            const char* runtime = form == code("prop")   ? runtime_name::PropertyStructure
                                  : form == code("Clss") ? runtime_name::ClassStructure
                                  : form == code("Enmr") ? runtime_name::EnumeratedReferenceStructure
                                  : form == code("rele") ? runtime_name::OffsetStructure
                                  : form == code("name") ? runtime_name::NameStructure
                                                         : nullptr;
            if (runtime == nullptr || !c.ok) {
                c.ok = false;
                break;
            }
            item = gen::new_instance(runtime);
            if (item == nullptr) break;
            put(item, "ClassName", text_value(name));
            put(item, "ClassID", cls);
            if (form == code("prop")) put(item, "KeyID", class_id(c.id()));
            if (form == code("Enmr")) put(item, "TypeID", class_id(c.id())), put(item, "EnumName", class_id(c.id()));
            if (form == code("rele")) put(item, "Value", gen::of_int(int32_t(c.u32())));
            if (form == code("name")) put(item, "Value", text_value(c.unicode()));
        }
        if (item == nullptr) break;
        put(item, "Key", gen::of_int(int32_t(form)));
        items.push_back(held(item));
    }
    return held(coll::new_items(runtime_name::OSTypeStructure_array, true, std::move(items)));
}

// The value of an item of the type, as a new structure of its class (null when the bytes do not hold it).
void* read_value(Cursor& c, uint32_t type, int depth) {
    const char* runtime = runtime_of(type);
    if (runtime == nullptr || depth > kDeepest) return nullptr;
    void* s = gen::new_instance(runtime);
    if (s == nullptr) return nullptr;
    const size_t start = c.at;
    const std::string t = four_of(type);
    if (t == "long") {
        put(s, "Value", gen::of_int(int32_t(c.u32())));
    } else if (t == "doub") {
        put(s, "Value", gen::of_double(c.f64()));
    } else if (t == "bool") {
        std::vector<uint8_t> b = c.bytes(1);
        put(s, "Value", gen::of_int(!b.empty() && b[0] != 0 ? 1 : 0));
    } else if (t == "TEXT") {
        put(s, "Value", text_value(c.unicode()));
    } else if (t == "enum") {
        put(s, "TypeID", class_id(c.id()));
        put(s, "EnumName", class_id(c.id()));
    } else if (t == "UntF") {
        put(s, "UnitType", gen::of_int(int32_t(c.u32())));
        put(s, "Value", gen::of_double(c.f64()));
    } else if (t == "UnFl") {
        put(s, "UnitType", gen::of_int(int32_t(c.u32())));
        uint32_t count = c.u32();
        if (count > (c.n - c.at) / 8) c.ok = false;
        coll::Values values;
        for (uint32_t k = 0; k < count && c.ok; ++k) values.push_back(gen::of_double(c.f64()));
        put(s, "ValueCount", gen::of_int(int32_t(values.size())));
        put(s, "Values", held(coll::new_items(runtime_name::double_array, true, std::move(values))));
    } else if (t == "tdta") {
        put(s, "Data", bytes_value(c.bytes(c.u32())));
    } else if (t == "type" || t == "GlbC") {
        put(s, "ClassName", text_value(c.unicode()));
        put(s, "ClassID", class_id(c.id()));
    } else if (t == "Objc" || t == "GlbO") {
        put(s, "ClassName", text_value(c.unicode()));
        put(s, "ClassID", class_id(c.id()));
        put(s, "Structures", read_items(c, c.u32(), true, depth));
    } else if (t == "ObAr") {
        // The count of objects the array holds, then a descriptor's body whose items hold a value for each.
        put(s, "StructureCount", gen::of_int(int32_t(c.u32())));
        put(s, "ClassName", text_value(c.unicode()));
        put(s, "ClassID", class_id(c.id()));
        put(s, "Structures", read_items(c, c.u32(), true, depth));
    } else if (t == "VlLs") {
        uint32_t count = c.u32();
        Value items = read_items(c, count, false, depth);
        put(s, "ItemsCount", gen::of_int(int32_t(count)));
        put(s, "Types", items);
    } else if (t == "obj ") {
        put(s, "Items", read_reference(c));
    }
    if (!c.ok) {
        free_handle(s);
        return nullptr;
    }
    put(s, "Key", gen::of_int(int32_t(type)));
    put(s, "Length", gen::of_int(int32_t(std::min<size_t>(c.at - start, INT32_MAX))));
    return s;
}

// ---- the loaders ------------------------------------------------------------------------------------------

using Source = containers::PositionReader;

// The type of the item at the position (after its key); 0 when the bytes there hold no key and type, or on a
// failure (`failed`, with the exception pending).
uint32_t type_at(const Source& source, bool& failed) {
    std::vector<uint8_t> head;
    failed = !source(4, false, head);
    if (failed || head.size() < 4) return 0;
    uint32_t len = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (len > kLongestName) return 0;
    const size_t at = 4 + (len == 0 ? 4 : len);
    failed = !source(at + 4, false, head);
    if (failed || head.size() < at + 4) return 0;
    return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
}

std::string type_of_loader(const Value& loader) { return registries::text_property(loader, "Key"); }

Registry& loaders() {
    static Registry r = [] {
        Registry made{runtime_name::IOSTypeStructureLoader, runtime_name::IOSTypeStructureLoader_array, {}};
        for (const Kind& k : kKinds) {
            Value loader = registries::new_keyed_descriptor(runtime_name::IOSTypeStructureLoader,
                                                            std::string(std::strrchr(k.runtime, '.') + 1) + "Loader",
                                                            k.type);
            if (loader.obj != nullptr) made.items.push_back(loader);
        }
        return made;
    }();
    return r;
}

bool loads(const Value& loader, const Source& source) {
    bool failed = false;
    uint32_t type = type_at(source, failed);
    return type != 0 && four_of(type) == type_of_loader(loader);
}

Value loader_at(const Source& source) {
    return loaders().first([&](const Value& d) { return loads(d, source); });
}

// The item at the position as a structure of the loader's class, the position moved past it.
void* load_item(const Value& loader, const Source& source) {
    bool failed = false;
    uint32_t type = type_at(source, failed);
    if (failed) return nullptr;
    if (type == 0 || four_of(type) != type_of_loader(loader)) {
        raise("System.ArgumentException",
              ("The bytes at the position are no '" + type_of_loader(loader) + "' structure.").c_str());
        return nullptr;
    }
    std::vector<uint8_t> rest;
    if (!source(SIZE_MAX, false, rest)) return nullptr;
    Cursor c{rest.data(), rest.size()};
    std::vector<uint8_t> key = c.id();
    c.u32();
    void* s = c.ok ? read_value(c, type, 0) : nullptr;
    if (s == nullptr) {
        raise("System.ArgumentException",
              c.unread.empty() ? "The structure at the position runs past the end of the stream."
                               : ("The structure at the position holds an item of type '" + c.unread +
                                  "', which no loader reads.").c_str());
        return nullptr;
    }
    put(s, "KeyName", class_id(key));
    put(s, "Length", gen::of_int(int32_t(std::min<size_t>(c.at, INT32_MAX))));
    std::vector<uint8_t> skipped;
    if (!source(c.at, true, skipped)) {
        free_handle(s);
        return nullptr;
    }
    return s;
}

}  // namespace

uint8_t behaviour::IOSTypeStructureLoader__CanLoad(void* self, void* container) {
    Object* obj = object_of(self);
    if (obj == nullptr) return 0;
    if (container == nullptr) return registries::null_argument("streamContainer"), 0;
    return loads(Value::of_object(obj), containers::reader_of_container(container)) ? 1 : 0;
}

void* behaviour::IOSTypeStructureLoader__Load(void* self, void* container) {
    Object* obj = object_of(self);
    if (obj == nullptr) return nullptr;
    if (container == nullptr) return registries::null_argument("streamContainer"), nullptr;
    return load_item(Value::of_object(obj), containers::reader_of_container(container));
}

void behaviour::OSTypeStructuresRegistry__GetFirstSupportedDescriptorByTypeName(const PyStringArg* name,
                                                                               PyObjectOutArg* out) {
    gen::fill_record(out, loaders().by_type_name(name));
}

void behaviour::OSTypeStructuresRegistry__GetFirstSupportedDescriptor(const VariantArg* stream, PyObjectOutArg* out) {
    gen::fill_record(out, Value());
    Value found = loader_at(containers::reader_of_stream(stream));
    if (!py::py_error_pending()) gen::fill_record(out, found);
}

void* behaviour::OSTypeStructuresRegistry__LoadResourceByFirstSupportedDescriptor(const VariantArg* stream) {
    Source source = containers::reader_of_stream(stream);
    Value found = loader_at(source);
    return found.tag == Value::Tag::Object ? load_item(found, source) : nullptr;
}

void behaviour::OSTypeStructuresRegistry__RegisterOpener(const VariantArg* loader) {
    loaders().add(loader, "openerDescriptor");
}

void behaviour::OSTypeStructuresRegistry__UnregisterOpener(const VariantArg* loader) {
    loaders().remove(loader, "openerDescriptor");
}

void* behaviour::OSTypeStructuresRegistry__getsa_RegisteredDescriptors() { return loaders().array(); }
