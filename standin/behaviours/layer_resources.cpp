// What the stand-in's layer information resources do beyond keeping their properties, told once for every
// class derived from LayerResource (the "LayerResource__shape_" behaviours the generator calls for all of
// them): a resource knows its four-character key (the first four characters of its class name, or the key
// it was made with), keeps the payload bytes it was read from, and saves itself as a tagged block: the
// signature ("8BIM", or "8B64" for PSB), the key, the big-endian payload length and the payload. A
// resource read from bytes checks that form and refuses a declared length its bytes cannot hold. The few
// resources whose payload is one value (id, version, name source, sheet colour, fill opacity, the flags)
// write and read that value. The link resources hand out the link data sources they were made with.
#include "containers.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include <cstring>
#include <string>
#include <vector>

#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr uint32_t kSignature = 0x3842494D;     // "8BIM"
constexpr uint32_t kPsbSignature = 0x38423634;  // "8B64"
constexpr size_t kHeader = 12;                  // signature, key, length

std::string short_name(const char* runtime) {
    std::string name(runtime);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The four-character key of a resource class, as a big-endian code.
int32_t class_key(const char* runtime) {
    std::string name = short_name(runtime);
    static const struct { const char* cls; const char* key; } kOwnKeys[] = {
        {"LayerSectionResource", "lsct"}, {"TypeToolInfoResource", "tySh"}, {"TypeToolInfo6Resource", "TySh"}};
    for (const auto& k : kOwnKeys)
        if (name == k.cls) name = k.key;
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint8_t>(i < name.size() ? name[i] : ' ');
    return static_cast<int32_t>(code);
}

// A resource whose payload is one value: the property that holds it and its width in bytes (the payload
// is padded to four bytes; the sheet colour takes eight).
struct ValueLayout {
    const char* cls;
    const char* property;
    int width;
    size_t size;
};
const ValueLayout kValueLayouts[] = {
    {"LyidResource", "Value", 4, 4},        {"LyvrResource", "Version", 4, 4},
    {"LnsrResource", "Value", 4, 4},        {"LclrResource", "Color", 2, 8},
    {"IopaResource", "FillOpacity", 1, 4},  {"ClblResource", "BlendClippedElements", 1, 4},
    {"InfxResource", "BlendInteriorElements", 1, 4}, {"KnkoResource", "Knockout", 1, 4},
};

const ValueLayout* layout_of(const std::string& cls) {
    for (const auto& l : kValueLayouts)
        if (cls == l.cls) return &l;
    return nullptr;
}

void put_be(std::vector<uint8_t>& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get_be(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

int64_t sign_extend(uint64_t v, int width) {
    if (width >= 8) return static_cast<int64_t>(v);
    uint64_t sign = uint64_t{1} << (8 * width - 1);
    return static_cast<int64_t>((v ^ sign) - sign);
}

std::string runtime_of(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr ? obj->type()->full_name : std::string();
}

// The payload a resource saves: its one value, or the bytes it was read from.
bool payload_of(void* self, std::vector<uint8_t>& out) {
    std::string runtime = runtime_of(self);
    if (runtime.empty()) return false;
    if (const ValueLayout* l = layout_of(short_name(runtime.c_str()))) {
        Value* v = gen::property(self, l->property);
        put_be(out, v != nullptr ? static_cast<uint64_t>(gen::int_of(*v)) : 0, l->width);
        out.resize(l->size, 0);
        return true;
    }
    if (Value* data = gen::property(self, "Data")) out = data->bytes;
    return true;
}

void set_identity(void* made, uint32_t signature, int32_t key) {
    if (Value* slot = gen::property(made, "Signature")) *slot = gen::of_int(static_cast<int32_t>(signature));
    if (Value* slot = gen::property(made, "Key")) *slot = gen::of_int(key);
}

// The link data sources a link resource was made with (none for the ones made empty).
const coll::Values* data_sources(void* self) {
    Value* kept = gen::property(self, "(data_sources)");
    return kept != nullptr ? gen::array_values(*kept) : nullptr;
}

int link_item(void* self, int32_t index, void** out) {
    if (object_of(self) == nullptr) return -1;
    const coll::Values* items = data_sources(self);
    if (index < 0 || items == nullptr || static_cast<size_t>(index) >= items->size()) return 2;
    *out = gen::handle_result((*items)[static_cast<size_t>(index)]);
    return 0;
}

}  // namespace

// Every resource a constructor made: its signature and key (the key it was given, else its class's), and
// its one value when the constructor named it by another name (LyidResource(id), LnsrResource(type)).
void LayerResource__shape_made(const char* runtime, void* made) {
    Value* given = gen::property(made, "(key)");
    int32_t key = given != nullptr && given->tag != Value::Tag::Null ? static_cast<int32_t>(gen::int_of(*given))
                                                                      : class_key(runtime);
    Value* signature = gen::property(made, "Signature");
    set_identity(made, signature != nullptr && signature->tag != Value::Tag::Null
                           ? static_cast<uint32_t>(gen::int_of(*signature)) : kSignature, key);
    for (const char* arg : {"(id)", "(lnsr_resource_type)"}) {
        Value* v = gen::property(made, arg);
        if (v != nullptr && v->tag != Value::Tag::Null) *gen::property(made, "Value") = *v;
    }
}

// A resource read from its saved form.
void* LayerResource__shape_ctor_bytes(const char* runtime, const PyBytesArg* bytes) {
    if (bytes == nullptr || bytes->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'bytes')");
        return nullptr;
    }
    const auto* p = static_cast<const uint8_t*>(bytes->data);
    size_t size = static_cast<size_t>(bytes->length);
    if (size < kHeader) {
        raise("System.ArgumentException", ("The resource needs 12 header bytes, got " + std::to_string(size) + ".").c_str());
        return nullptr;
    }
    uint32_t signature = static_cast<uint32_t>(get_be(p, 4));
    int32_t key = static_cast<int32_t>(get_be(p + 4, 4));
    uint64_t declared = get_be(p + 8, 4);
    if (signature != kSignature && signature != kPsbSignature) {
        raise("System.ArgumentException", "The resource signature is neither 8BIM nor 8B64.");
        return nullptr;
    }
    if (key != class_key(runtime)) {
        raise("System.ArgumentException", ("The resource key does not belong to " + short_name(runtime) + ".").c_str());
        return nullptr;
    }
    if (declared > size - kHeader) {
        raise("System.ArgumentException", ("The resource's declared length (" + std::to_string(declared) +
                                           ") does not fit its " + std::to_string(size - kHeader) + " bytes.").c_str());
        return nullptr;
    }
    std::vector<uint8_t> payload(p + kHeader, p + kHeader + declared);
    const ValueLayout* l = layout_of(short_name(runtime));
    if (l != nullptr && payload.size() < static_cast<size_t>(l->width)) {
        raise("System.ArgumentException", "The resource's payload is too short for its value.");
        return nullptr;
    }
    void* made = gen::new_instance(runtime);
    if (made == nullptr) return nullptr;
    set_identity(made, signature, key);
    if (l != nullptr) {
        int64_t v = sign_extend(get_be(payload.data(), l->width), l->width);
        if (l->width == 1) v &= 0xFF;
        *gen::property(made, l->property) = gen::of_int(v);
    }
    Value data;
    data.tag = Value::Tag::Bytes;
    data.bytes = std::move(payload);
    *gen::property(made, "Data") = data;
    return made;
}

// Writes the tagged block into the stream container.
void LayerResource__shape_call_000_Save(const char*, void* self, void* stream_container, int32_t psd_version) {
    std::vector<uint8_t> payload;
    if (!payload_of(self, payload)) return;
    if (stream_container == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'streamContainer')");
        return;
    }
    if (psd_version != 1 && psd_version != 2) {
        raise("System.ArgumentOutOfRangeException", "The PSD version is 1 (PSD) or 2 (PSB). (Parameter 'psdVersion')");
        return;
    }
    Value* key = gen::property(self, "Key");
    std::vector<uint8_t> block;
    put_be(block, psd_version == 2 ? kPsbSignature : kSignature, 4);
    put_be(block, key != nullptr ? static_cast<uint32_t>(gen::int_of(*key)) : 0, 4);
    put_be(block, payload.size(), 4);
    block.insert(block.end(), payload.begin(), payload.end());
    containers::write_to_container(stream_container, block.data(), block.size());
}

int32_t LayerResource__shape_get_Length(const char*, void* self) {
    std::vector<uint8_t> payload;
    return payload_of(self, payload) ? static_cast<int32_t>(payload.size()) : 0;
}

int32_t LayerResource__shape_getsa_TypeToolKey(const char* runtime) { return class_key(runtime); }

int32_t LinkResource__get_DataSourceCount(void* self) {
    if (object_of(self) == nullptr) return 0;
    const coll::Values* items = data_sources(self);
    return items != nullptr ? static_cast<int32_t>(items->size()) : 0;
}

uint8_t LinkResource__get_IsEmpty(void* self) { return LinkResource__get_DataSourceCount(self) == 0 ? 1 : 0; }

// Status 2 past the last data source, checked or not: the slices stop there.
int Lnk2Resource__btp_SqGetItem(void* self, int32_t index, void** out) { return link_item(self, index, out); }
int Lnk2Resource__btp_SqGetItemNoCheck(void* self, int32_t index, void** out) { return link_item(self, index, out); }
int LnkeResource__btp_SqGetItem(void* self, int32_t index, void** out) { return link_item(self, index, out); }
int LnkeResource__btp_SqGetItemNoCheck(void* self, int32_t index, void** out) { return link_item(self, index, out); }
