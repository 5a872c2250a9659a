// The class identifiers and descriptor structures as the bytes a descriptor holds them in. A class id is
// its length (0 for the short form of four characters) and its characters; a structure is its key name (a
// class id), its four-character type and its value, laid out by its kind: numbers big-endian, texts as
// their count of UTF-16 units with the closing zero and the units, an object its class name, class id,
// item count and items, a list its count and values without key names. `save_without_key_name` writes the
// type and value alone; `length` counts what `save` writes and `get_header_length` what precedes the value
// (a descriptor's header takes its class name, class id and item count too).
#include "streams/containers.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/fileformats_psd_layers_layerresources_typetoolinfostructures.h>
#include <standin/python_side.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/properties.h"
#include "interop.h"
#include "psd/psd_resources.h"

using namespace standin;
using namespace standin::props;
using standin::py::Value;
using Bytes = std::vector<uint8_t>;
using psd_resources::put_be;

namespace {

constexpr char kZeroLength[] = "(zero length)";
constexpr int kDeepest = 64;         // structures nest no deeper than descriptors do in files
constexpr int kMostItems = 65536;    // nor hold more values (a structure listed in itself stops there)

// ---- class ids --------------------------------------------------------------------------------------------------

void* new_class_id(Bytes id, bool zero_length) {
    void* made = gen::new_instance(runtime_name::ClassID);
    if (made == nullptr) return nullptr;
    Value v;
    v.tag = Value::Tag::Bytes;
    v.bytes = std::move(id);
    put_value(made, "Bytes", std::move(v));
    put_int(made, kZeroLength, zero_length);
    return made;
}

Bytes id_bytes(void* id) {
    Value* v = id != nullptr ? gen::property(id, "Bytes") : nullptr;
    return v != nullptr && v->tag == Value::Tag::Bytes ? v->bytes : Bytes();
}

// A class id as a descriptor holds it; a null one is the short form of "null".
void put_class_id(void* id, Bytes& out) {
    if (id == nullptr || object_of(id) == nullptr) {
        put_be(out, 0, 4);
        out.insert(out.end(), {'n', 'u', 'l', 'l'});
        return;
    }
    Bytes bytes = id_bytes(id);
    const bool zero = get_int(id, kZeroLength) != 0 && bytes.size() == 4;
    put_be(out, zero ? 0 : bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes latin1(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) out.push_back(c < 0x100 ? uint8_t(c) : uint8_t('?'));
    return out;
}

// ---- structures -------------------------------------------------------------------------------------------------

std::string kind_of(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr ? psd_resources::short_name(obj->type()->full_name) : std::string();
}

uint32_t code(const char* four) {
    return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 | uint32_t(uint8_t(four[2])) << 8 |
           uint8_t(four[3]);
}

struct Kind {
    const char* cls;
    const char* type;  // null: the structure's own Key
};
const Kind kKinds[] = {
    {"AliasStructure", "alis"}, {"BooleanStructure", "bool"}, {"DoubleStructure", "doub"},
    {"IntegerStructure", "long"}, {"NameStructure", "name"}, {"ClassStructure", nullptr},
    {"DescriptorStructure", "Objc"}, {"EnumeratedDescriptorStructure", "enum"},
    {"EnumeratedReferenceStructure", "Enmr"}, {"ListStructure", "VlLs"}, {"StringStructure", "TEXT"},
    {"PathStructure", "Pth "}, {"RawDataStructure", "tdta"}, {"UnknownStructure", nullptr},
    {"UnitStructure", "UntF"}, {"UnitArrayStructure", "UnFl"}, {"OffsetStructure", "rele"},
    {"PropertyStructure", "prop"}, {"ReferenceStructure", "obj "}, {"ObjectArrayStructure", "ObAr"},
};

const Kind* kind_entry(const std::string& cls) {
    for (const Kind& k : kKinds)
        if (cls == k.cls) return &k;
    return nullptr;
}

// The four-character type a structure is written with.
uint32_t type_of(void* self) {
    const Kind* k = kind_entry(kind_of(self));
    if (k == nullptr || k->type == nullptr) {
        const int64_t key = get_int(self, "Key");
        return key != 0 ? uint32_t(key) : code(kind_of(self) == "ClassStructure" ? "type" : "tdta");
    }
    return code(k->type);
}

std::u16string text(void* self, const char* name) {
    Value* v = gen::property(self, name);
    return v != nullptr && v->tag == Value::Tag::String ? v->text : std::u16string();
}

void put_unicode(const std::u16string& s, Bytes& out) {
    put_be(out, s.size() + 1, 4);
    for (char16_t c : s) put_be(out, c, 2);
    put_be(out, 0, 2);
}

void put_double(double d, Bytes& out) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    put_be(out, bits, 8);
}

// The object a property holds, as a new handle (null for none).
void* held(void* self, const char* name) {
    Value* v = gen::property(self, name);
    return v != nullptr && v->tag == Value::Tag::Object && v->obj != nullptr ? new_handle(v->obj) : nullptr;
}

void put_held_id(void* self, const char* name, Bytes& out) {
    void* id = held(self, name);
    put_class_id(id, out);
    if (id != nullptr) free_handle(id);
}

bool put_item(void* self, bool with_key, Bytes& out, int depth, int& left);

// The structures of an array property, each with or without its key name; false (with the managed
// exception) for structures nested too deep.
bool put_items(void* self, const char* name, bool with_key, Bytes& out, int depth, int& left) {
    Value* v = gen::property(self, name);
    const coll::Values* items = v != nullptr ? gen::array_values(*v) : nullptr;
    size_t at = out.size();
    put_be(out, 0, 4);
    uint32_t count = 0;
    for (size_t k = 0; items != nullptr && k < items->size(); ++k) {
        const Value& item = (*items)[k];
        if (item.tag != Value::Tag::Object || item.obj == nullptr) continue;
        void* h = new_handle(item.obj);
        bool ok = put_item(h, with_key, out, depth + 1, left);
        free_handle(h);
        if (!ok) return false;
        ++count;
    }
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(count >> (8 * (3 - i)));
    return true;
}

// What follows a descriptor's type before its items: its class name and class id.
void put_class(void* self, Bytes& out) {
    put_unicode(text(self, "ClassName"), out);
    put_held_id(self, "ClassID", out);
}

bool put_value_of(void* self, Bytes& out, int depth, int& left) {
    const std::string cls = kind_of(self);
    if (cls == "IntegerStructure") put_be(out, uint64_t(get_int(self, "Value")), 4);
    else if (cls == "DoubleStructure") put_double(gen::double_of(get_value(self, "Value")), out);
    else if (cls == "BooleanStructure") out.push_back(get_int(self, "Value") != 0 ? 1 : 0);
    else if (cls == "UnitStructure") {
        put_be(out, uint64_t(get_int(self, "UnitType")), 4);
        put_double(gen::double_of(get_value(self, "Value")), out);
    } else if (cls == "StringStructure") put_unicode(text(self, "Value"), out);
    else if (cls == "NameStructure") {
        put_unicode(u"", out), put_class_id(nullptr, out), put_unicode(text(self, "Value"), out);
    } else if (cls == "DescriptorStructure") {
        put_class(self, out);
        return put_items(self, "Structures", true, out, depth, left);
    } else if (cls == "ObjectArrayStructure") {
        put_be(out, 16, 4);
        put_class(self, out);
        return put_items(self, "Structures", true, out, depth, left);
    } else if (cls == "EnumeratedDescriptorStructure") {
        put_held_id(self, "TypeID", out), put_held_id(self, "EnumName", out);
    } else if (cls == "EnumeratedReferenceStructure") {
        put_class(self, out), put_held_id(self, "TypeID", out), put_held_id(self, "EnumName", out);
    } else if (cls == "ListStructure") {
        return put_items(self, "Types", false, out, depth, left);
    } else if (cls == "ReferenceStructure") {
        return put_items(self, "Items", false, out, depth, left);
    } else if (cls == "ClassStructure") {
        put_class(self, out);
    } else if (cls == "OffsetStructure") {
        put_class(self, out), put_be(out, uint64_t(get_int(self, "Value")), 4);
    } else if (cls == "PropertyStructure") {
        put_class(self, out), put_held_id(self, "KeyID", out);
    } else if (cls == "UnitArrayStructure") {
        put_be(out, uint64_t(get_int(self, "UnitType")), 4);
        Value* v = gen::property(self, "Values");
        const coll::Values* values = v != nullptr ? gen::array_values(*v) : nullptr;
        put_be(out, values != nullptr ? values->size() : 0, 4);
        for (size_t k = 0; values != nullptr && k < values->size(); ++k) put_double(gen::double_of((*values)[k]), out);
    } else if (cls == "RawDataStructure" || cls == "UnknownStructure") {
        Value* v = gen::property(self, "Data");
        const Bytes data = v != nullptr && v->tag == Value::Tag::Bytes ? v->bytes : Bytes();
        if (cls == "RawDataStructure") put_be(out, data.size(), 4);
        out.insert(out.end(), data.begin(), data.end());
    } else if (cls == "AliasStructure" || cls == "PathStructure") {
        // The path's characters, the length first (an alias record of the path alone).
        Bytes path = latin1(text(self, cls == "AliasStructure" ? "FullPath" : "Path"));
        put_be(out, path.size(), 4);
        out.insert(out.end(), path.begin(), path.end());
    }
    return true;
}

bool put_item(void* self, bool with_key, Bytes& out, int depth, int& left) {
    if (depth > kDeepest || --left < 0) {
        raise("System.InvalidOperationException", "The structures nest more than 64 levels deep or hold more than 65,536 values.");
        return false;
    }
    if (with_key) put_held_id(self, "KeyName", out);
    put_be(out, type_of(self), 4);
    return put_value_of(self, out, depth, left);
}

// The bytes of a structure (empty, with the managed exception, for one that cannot be written).
bool item_bytes(void* self, bool with_key, Bytes& out) {
    if (object_of(self) == nullptr) return false;
    int left = kMostItems;
    return put_item(self, with_key, out, 0, left);
}

void save_to(void* self, void* stream_container, bool with_key) {
    Bytes out;
    if (!item_bytes(self, with_key, out)) return;
    if (stream_container == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'streamContainer')");
        return;
    }
    containers::write_to_container(stream_container, out.data(), out.size());
}

int32_t length_of(void* self) {
    Bytes out;
    return item_bytes(self, true, out) ? int32_t(out.size()) : 0;
}

int32_t key_name_length(void* self) {
    Bytes out;
    put_held_id(self, "KeyName", out);
    return int32_t(out.size());
}

}  // namespace

// ---- ClassID ------------------------------------------------------------------------------------------------

// An id of four characters takes the short form unless told otherwise.
void* behaviour::ClassID__ctor(const PyBytesArg* id) {
    if (id == nullptr || id->length < 0) return new_class_id(Bytes(), false);
    const auto* p = static_cast<const uint8_t*>(id->data);
    return new_class_id(Bytes(p, p + id->length), id->length == 4);
}
void* behaviour::ClassID__ctor(const PyBytesArg* id, uint8_t is_zero_length) {
    if (id == nullptr || id->length < 0) return new_class_id(Bytes(), false);
    const auto* p = static_cast<const uint8_t*>(id->data);
    if (is_zero_length && id->length != 4) {
        raise("System.ArgumentException", "A class id of zero length is four characters. (Parameter 'classId')");
        return nullptr;
    }
    return new_class_id(Bytes(p, p + id->length), is_zero_length != 0);
}
void* behaviour::ClassID__ctor(int32_t id) {
    Bytes b;
    put_be(b, uint32_t(id), 4);
    return new_class_id(std::move(b), true);
}
void* behaviour::ClassID__ctor(uint32_t id) {
    Bytes b;
    put_be(b, id, 4);
    return new_class_id(std::move(b), true);
}
void* behaviour::ClassID__ctor(const PyStringArg* id, uint8_t is_zero_length) {
    if (id == nullptr || id->length < 0) return new_class_id(Bytes(), false);
    Bytes b = latin1(py::text_of(*id));
    if (is_zero_length && b.size() != 4) {
        raise("System.ArgumentException", "A class id of zero length is four characters. (Parameter 'classId')");
        return nullptr;
    }
    return new_class_id(std::move(b), is_zero_length != 0);
}
void* behaviour::ClassID__ctor(const PyStringArg* id) {
    if (id == nullptr || id->length < 0) return new_class_id(Bytes(), false);
    Bytes b = latin1(py::text_of(*id));
    const bool four = b.size() == 4;
    return new_class_id(std::move(b), four);
}

void* behaviour::ClassID__get_ClassName(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    std::u16string name;
    for (uint8_t c : id_bytes(self)) name.push_back(char16_t(c));
    return gen::string_result(text_value(name));
}

int32_t behaviour::ClassID__get_Length(void* self) {
    if (object_of(self) == nullptr) return 0;
    Bytes out;
    put_class_id(self, out);
    return int32_t(out.size());
}

void behaviour::ClassID__Save(void* self, void* stream_container) {
    if (object_of(self) == nullptr) return;
    if (stream_container == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'streamContainer')");
        return;
    }
    Bytes out;
    put_class_id(self, out);
    containers::write_to_container(stream_container, out.data(), out.size());
}

// ---- structures -------------------------------------------------------------------------------------------------

void behaviour::OSTypeStructure__Save(void* self, void* stream_container) { save_to(self, stream_container, true); }
void behaviour::OSTypeStructure__SaveWithoutKeyName(void* self, void* stream_container) {
    save_to(self, stream_container, false);
}
int32_t behaviour::OSTypeStructure__GetHeaderLength(void* self) {
    return object_of(self) != nullptr ? key_name_length(self) + 4 : 0;
}
// A descriptor's header: its key name, type, class name, class id and item count.
int32_t behaviour::DescriptorStructure__GetHeaderLength(void* self) {
    if (object_of(self) == nullptr) return 0;
    Bytes out;
    put_class(self, out);
    return key_name_length(self) + 4 + int32_t(out.size()) + 4;
}

// The type each kind is written with, and what save writes.
#define STRUCTURE_MEMBERS(Kind)                                                           \
    int32_t behaviour::Kind##__get_Length(void* self) { return length_of(self); }         \
    int32_t behaviour::Kind##__get_Key(void* self) {                                      \
        return object_of(self) != nullptr ? int32_t(type_of(self)) : 0;                   \
    }
STRUCTURE_MEMBERS(AliasStructure)
STRUCTURE_MEMBERS(BooleanStructure)
STRUCTURE_MEMBERS(DoubleStructure)
STRUCTURE_MEMBERS(IntegerStructure)
STRUCTURE_MEMBERS(NameStructure)
STRUCTURE_MEMBERS(DescriptorStructure)
STRUCTURE_MEMBERS(EnumeratedDescriptorStructure)
STRUCTURE_MEMBERS(EnumeratedReferenceStructure)
STRUCTURE_MEMBERS(ListStructure)
STRUCTURE_MEMBERS(StringStructure)
STRUCTURE_MEMBERS(PathStructure)
STRUCTURE_MEMBERS(RawDataStructure)
STRUCTURE_MEMBERS(UnitStructure)
STRUCTURE_MEMBERS(UnitArrayStructure)
STRUCTURE_MEMBERS(OffsetStructure)
STRUCTURE_MEMBERS(PropertyStructure)
STRUCTURE_MEMBERS(ReferenceStructure)
STRUCTURE_MEMBERS(ObjectArrayStructure)
#undef STRUCTURE_MEMBERS
int32_t behaviour::ClassStructure__get_Length(void* self) { return length_of(self); }
int32_t behaviour::UnknownStructure__get_Length(void* self) { return length_of(self); }
int32_t behaviour::OSTypeStructure__get_Length(void* self) { return length_of(self); }
int32_t behaviour::OSTypeStructure__get_Key(void* self) { return object_of(self) != nullptr ? int32_t(type_of(self)) : 0; }
int32_t behaviour::ClassStructure__get_Key(void* self) { return object_of(self) != nullptr ? int32_t(type_of(self)) : 0; }
int32_t behaviour::UnknownStructure__get_Key(void* self) { return object_of(self) != nullptr ? int32_t(type_of(self)) : 0; }

// A class structure's type is the key it is made with ('type', 'GlbC' or 'Clss').
void* behaviour::ClassStructure__ctor(void* key_name, void* class_id, int32_t structure_key) {
    void* made = gen::new_instance(runtime_name::ClassStructure);
    if (made == nullptr) return nullptr;
    put_value(made, "KeyName", gen::of_handle(key_name));
    put_value(made, "ClassID", gen::of_handle(class_id));
    put_int(made, "Key", structure_key);
    return made;
}
