// What the stand-in's layer information resources do beyond keeping their properties, told once for every
// class derived from LayerResource (the "LayerResource__shape_" behaviours the generator calls for all of
// them): a resource knows its four-character key (the key a document's blocks of its class carry, or the
// key it was made with or read with), keeps the payload bytes it was read from, and saves itself as a tagged
// block: the signature ("8BIM", or "8B64" for PSB), the key, the big-endian payload length and the payload.
// A resource read from bytes checks that form and refuses a declared length its bytes cannot hold. The
// resources whose payload this file lays out (id, version, name source, sheet colour, fill opacity, the
// flags, the Unicode name, the protection flags, the reference point, the section divider) read their
// values from it and write them. A resource read from a document's block writes the block as read until
// one of its values changes, and writes its values only where writing them gave back the block as read
// (else it keeps the block). The link resources hand out the link data sources they were made with.
#include "streams/containers.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "interop.h"
#include "psd/layers/adjustmentlayers/adjustment_resources.h"
#include "psd/layers/filter_effect_masks.h"
#include "psd/layers/pattern_resources.h"
#include "psd/layers/smartobjects/placed_values.h"
#include "psd/psd_resources.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr uint32_t kSignature = 0x3842494D;     // "8BIM"
constexpr uint32_t kPsbSignature = 0x38423634;  // "8B64"
constexpr size_t kHeader = 12;                  // signature, key, length

using psd_resources::get_be;
using psd_resources::put_be;
using psd_resources::short_name;
using psd_resources::sign_extend;

// The key a document's block of each class carries, where it is not the class name's first four characters
// (the same letters in another case, or another name).
struct FileKey {
    const char* cls;
    const char* key;
};
const FileKey kFileKeys[] = {
    {"BritResource", "brit"}, {"ExpaResource", "expA"}, {"NvrtResource", "nvrt"}, {"PostResource", "post"},
    {"VibAResource", "vibA"}, {"BlncResource", "blnc"}, {"BlwhResource", "blwh"}, {"CurvResource", "curv"},
    {"LevlResource", "levl"}, {"Hue2Resource", "hue2"}, {"MixrResource", "mixr"}, {"PhflResource", "phfl"},
    {"PhflResourceVersion2", "phfl"}, {"PhflResourceVersion3", "phfl"},
    {"GrdmResource", "grdm"}, {"Lnk2Resource", "lnk2"}, {"Lnk3Resource", "lnk3"}, {"LnkeResource", "lnkE"},
    {"SoLeResource", "SoLE"}, {"Lfx2Resource", "lfx2"}, {"ImfxResource", "lmfx"}, {"FxrpResource", "fxrp"},
    {"AbddResource", "abdd"}, {"ArtBResource", "artb"}, {"ArtDResource", "artd"}, {"LyidResource", "lyid"},
    {"LuniResource", "luni"}, {"LnsrResource", "lnsr"}, {"LyvrResource", "lyvr"}, {"LclrResource", "lclr"},
    {"LspfResource", "lspf"}, {"IopaResource", "iOpa"}, {"ClblResource", "clbl"}, {"InfxResource", "infx"},
    {"KnkoResource", "knko"}, {"LayerSectionResource", "lsct"}, {"LayerSectionResource", "lsdk"},
    {"ShmdResource", "shmd"}, {"CustResource", "cust"}, {"CmlsResource", "cmls"}, {"MlstResource", "mlst"},
    {"LmskResource", "LMsk"}, {"PattResource", "Patt"}, {"PattResource", "Pat2"}, {"PattResource", "Pat3"},
    {"TypeToolInfoResource", "tySh"}, {"TypeToolInfo6Resource", "TySh"}, {"VmskResource", "vmsk"},
    {"VsmsResource", "vsms"}, {"VogkResource", "vogk"}, {"VscgResource", "vscg"}, {"VstkResource", "vstk"},
    {"FXidResource", "FXid"}, {"FXidResource", "FEid"},
};
// The classes whose own key is their name's first four characters, in a document's blocks as well.
const char* const kNamedKeys[] = {
    "CgEdResource", "GdFlResource", "PtFlResource", "SoCoResource", "PlLdResource", "SoLdResource",
    "Lr16Resource", "Lr32Resource", "Txt2Resource",
};

uint32_t code_of(const char* text) {
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint8_t>(text[i] != '\0' ? text[i] : ' ');
    return code;
}

// The key of a class's first four characters (the classes whose blocks carry another key read that one too).
int32_t name_key(const std::string& cls) {
    std::string name = cls;
    name.resize(4, ' ');
    return static_cast<int32_t>(code_of(name.c_str()));
}

// The four-character key of a resource class, as a big-endian code: the key its blocks carry in a document.
int32_t class_key(const char* runtime) {
    std::string name = short_name(runtime);
    for (const auto& k : kFileKeys)
        if (name == k.cls) return static_cast<int32_t>(code_of(k.key));
    return name_key(name);
}

// Whether a block's key belongs to the class: a key its blocks carry, or its name's first four characters.
bool key_of_class(const std::string& cls, int32_t key) {
    if (key == name_key(cls)) return true;
    for (const auto& k : kFileKeys)
        if (cls == k.cls && static_cast<int32_t>(code_of(k.key)) == key) return true;
    return false;
}

// ---- the payloads this file lays out ----------------------------------------------------------------------

int64_t int_property(void* self, const char* name, int64_t fallback = 0) {
    Value* v = gen::property(self, name);
    return v != nullptr && v->tag != Value::Tag::Null ? gen::int_of(*v) : fallback;
}

double double_property(void* self, const char* name) {
    Value* v = gen::property(self, name);
    return v != nullptr && v->tag != Value::Tag::Null ? gen::double_of(*v) : 0.0;
}

void set_property(void* self, const char* name, Value v) {
    if (Value* slot = gen::property(self, name)) *slot = std::move(v);
}

double double_of_bits(uint64_t bits) {
    double d = 0;
    std::memcpy(&d, &bits, 8);
    return d;
}

void put_double(std::vector<uint8_t>& out, double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    put_be(out, bits, 8);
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

// The name sources as a document's block holds them: a four-character code whose position is the value.
const char* const kNameSources[] = {"rend", "cont", "bgnd", "layr"};

void decode_value(const ValueLayout& l, void* self, const uint8_t* p, size_t n) {
    if (n < static_cast<size_t>(l.width)) return;
    int64_t v = sign_extend(get_be(p, l.width), l.width);
    if (l.width == 1) v &= 0xFF;
    if (std::strcmp(l.cls, "LnsrResource") == 0 && n >= 4 && std::isalpha(p[0])) {
        v = 4;  // UNKNOWN
        for (int k = 0; k < 4; ++k)
            if (std::memcmp(p, kNameSources[k], 4) == 0) v = k;
    }
    set_property(self, l.property, gen::of_int(v));
}

void encode_value(const ValueLayout& l, void* self, std::vector<uint8_t>& out) {
    int64_t v = int_property(self, l.property);
    if (std::strcmp(l.cls, "LnsrResource") == 0 && v >= 0 && v < 4) {
        out.insert(out.end(), kNameSources[v], kNameSources[v] + 4);
        return;
    }
    put_be(out, static_cast<uint64_t>(v), l.width);
    out.resize(l.size, 0);
}

// The Unicode name: the count of UTF-16 code units, then the big-endian units.
void decode_luni(void* self, const uint8_t* p, size_t n) {
    if (n < 4) return;
    uint64_t count = std::min<uint64_t>(get_be(p, 4), (n - 4) / 2);
    Value name;
    name.tag = Value::Tag::String;
    for (uint64_t k = 0; k < count; ++k) name.text.push_back(static_cast<char16_t>(get_be(p + 4 + 2 * k, 2)));
    // A name stored with its terminating zero reads without it.
    if (!name.text.empty() && name.text.back() == u'\0') name.text.pop_back();
    set_property(self, "Name", std::move(name));
}

void encode_luni(void* self, std::vector<uint8_t>& out) {
    Value* name = gen::property(self, "Name");
    const std::u16string text = name != nullptr && name->tag == Value::Tag::String ? name->text : std::u16string();
    put_be(out, text.size(), 4);
    for (char16_t c : text) put_be(out, c, 2);
    while (out.size() % 4 != 0) out.push_back(0);
}

// The protection flags: bit 0 transparency, bit 1 composite, bit 2 position; the top bit locks all three.
// The other bits are kept as read ("(flags)"), and the flags as read stand while the locks they give do.
// The lock kind is the union of the three flags.
constexpr const char* kLockFlags[] = {"IsTransparencyProtected", "IsCompositeProtected", "IsPositionProtected"};

uint32_t lock_of(void* self) {
    uint32_t lock = 0;
    for (int k = 0; k < 3; ++k)
        if (int_property(self, kLockFlags[k])) lock |= 1u << k;
    return lock;
}

void set_lock(void* self, uint32_t lock) {
    for (int k = 0; k < 3; ++k) set_property(self, kLockFlags[k], gen::of_int(lock >> k & 1));
}

void decode_lspf(void* self, const uint8_t* p, size_t n) {
    if (n < 4) return;
    uint32_t flags = static_cast<uint32_t>(get_be(p, 4));
    set_lock(self, flags & 0x80000000u ? 7 : flags & 7);
    set_property(self, "(flags)", gen::of_int(flags));
}

void encode_lspf(void* self, std::vector<uint8_t>& out) {
    uint32_t read = static_cast<uint32_t>(int_property(self, "(flags)"));
    uint32_t lock = lock_of(self);
    put_be(out, lock == (read & 0x80000000u ? 7 : read & 7) ? read : (read & ~0x80000007u) | lock, 4);
}

// The reference point: two big-endian doubles, x then y.
void decode_fxrp(void* self, const uint8_t* p, size_t n) {
    if (n < 16) return;
    set_property(self, "X", gen::of_double(double_of_bits(get_be(p, 8))));
    set_property(self, "Y", gen::of_double(double_of_bits(get_be(p + 8, 8))));
}

void encode_fxrp(void* self, std::vector<uint8_t>& out) {
    put_double(out, double_property(self, "X"));
    put_double(out, double_property(self, "Y"));
}

// The section divider: its type; then, when present, "8BIM" and the blend key; then the subtype.
constexpr int64_t kNoSubtype = -1;
void decode_lsct(void* self, const uint8_t* p, size_t n) {
    if (n < 4) return;
    set_property(self, "SectionType", gen::of_int(static_cast<int64_t>(get_be(p, 4))));
    int fields = 1;
    if (n >= 12 && std::memcmp(p + 4, "8BIM", 4) == 0) {
        set_property(self, "BlendModeKey", gen::of_uint(get_be(p + 8, 4)));
        fields = 2;
    }
    set_property(self, "Subtype", gen::of_int(fields == 2 && n >= 16 ? sign_extend(get_be(p + 12, 4), 4) : kNoSubtype));
    if (fields == 2 && n >= 16) fields = 3;
    set_property(self, "(fields)", gen::of_int(fields));
}

void encode_lsct(void* self, std::vector<uint8_t>& out) {
    put_be(out, static_cast<uint64_t>(int_property(self, "SectionType")), 4);
    int64_t subtype = int_property(self, "Subtype", kNoSubtype);
    int64_t fields = std::max<int64_t>(int_property(self, "(fields)", 2), subtype != kNoSubtype ? 3 : 1);
    if (fields < 2) return;
    put_be(out, kSignature, 4);
    put_be(out, static_cast<uint64_t>(int_property(self, "BlendModeKey", code_of("norm"))), 4);
    if (fields >= 3) put_be(out, static_cast<uint64_t>(subtype == kNoSubtype ? 0 : subtype), 4);
}

// The metadata: a count, then per item its signature, key, a copy-on-sheet-duplication byte, three pad
// bytes, the length and the payload; the items become the sub-resources (their copy bytes kept as read).
constexpr size_t kShmdItemHeader = 16;

void decode_shmd(void* self, const uint8_t* p, size_t n) {
    if (n < 4) return;
    uint64_t count = get_be(p, 4);
    size_t at = 4;
    coll::Values items;
    Value copies;
    copies.tag = Value::Tag::Bytes;
    for (uint64_t k = 0; k < count && n - at >= kShmdItemHeader; ++k) {
        const uint8_t* item = p + at;
        uint64_t length = get_be(item + 12, 4);
        if (length > n - at - kShmdItemHeader) break;
        std::string signature(reinterpret_cast<const char*>(item), 4), key(reinterpret_cast<const char*>(item + 4), 4);
        std::vector<uint8_t> payload(item + kShmdItemHeader, item + kShmdItemHeader + length);
        void* sub = psd_resources::layer_resource(signature, key, payload);
        if (sub == nullptr) return;
        items.push_back(gen::of_handle(sub));
        free_handle(sub);
        copies.bytes.push_back(item[8]);
        at += kShmdItemHeader + static_cast<size_t>(length);
    }
    void* array = coll::new_items(runtime_name::LayerResource_array, true, std::move(items));
    if (array == nullptr) return;
    set_property(self, "SubResources", gen::of_handle(array));
    free_handle(array);
    set_property(self, "(copies)", std::move(copies));
}

void encode_shmd(void* self, std::vector<uint8_t>& out) {
    Value* kept = gen::property(self, "SubResources");
    const coll::Values* items = kept != nullptr ? gen::array_values(*kept) : nullptr;
    Value* copies = gen::property(self, "(copies)");
    size_t at = out.size();
    put_be(out, 0, 4);
    uint32_t count = 0;
    for (size_t k = 0; items != nullptr && k < items->size(); ++k) {
        const Value& v = (*items)[k];
        if (v.tag != Value::Tag::Object || v.obj == nullptr) continue;
        void* sub = new_handle(v.obj);
        std::string signature, key;
        std::vector<uint8_t> payload;
        bool ok = psd_resources::layer_block(sub, signature, key, payload);
        free_handle(sub);
        if (!ok) continue;
        out.insert(out.end(), signature.begin(), signature.end());
        out.insert(out.end(), key.begin(), key.end());
        bool copy = copies != nullptr && copies->tag == Value::Tag::Bytes && k < copies->bytes.size() && copies->bytes[k];
        out.push_back(copy ? 1 : 0);
        out.insert(out.end(), 3, 0);
        put_be(out, payload.size(), 4);
        out.insert(out.end(), payload.begin(), payload.end());
        ++count;
    }
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * (3 - i)));
}

struct Codec {
    const char* cls;
    void (*decode)(void* self, const uint8_t* p, size_t n);
    void (*encode)(void* self, std::vector<uint8_t>& out);
};
const Codec kCodecs[] = {
    {"LuniResource", decode_luni, encode_luni},
    {"LspfResource", decode_lspf, encode_lspf},
    {"FxrpResource", decode_fxrp, encode_fxrp},
    {"LayerSectionResource", decode_lsct, encode_lsct},
    {"ShmdResource", decode_shmd, encode_shmd},
    {"SoLdResource", placed_values::decode, placed_values::encode},  // psd/layers/smartobjects/placed_values.cpp
    {"SoLeResource", placed_values::decode, placed_values::encode},
    {"PlLdResource", placed_values::decode, placed_values::encode},
    {"PattResource", pattern_resources::decode, pattern_resources::encode},  // psd/layers/pattern_resources.cpp
    // psd/layers/adjustmentlayers/adjustment_resources.cpp
    {"CurvResource", adjustment_resources::decode_curves, adjustment_resources::encode_curves},
    {"LevlResource", adjustment_resources::decode_levels, adjustment_resources::encode_levels},
    {"MixrResource", adjustment_resources::decode_mixer, adjustment_resources::encode_mixer},
    {"PhflResourceVersion2", adjustment_resources::decode_photo, adjustment_resources::encode_photo},
    {"PhflResourceVersion3", adjustment_resources::decode_photo, adjustment_resources::encode_photo},
    {"FXidResource", filter_effect_masks::decode, filter_effect_masks::encode},  // psd/layers/filter_effect_masks.cpp
};

const Codec* codec_of(const std::string& cls) {
    for (const auto& c : kCodecs)
        if (cls == c.cls) return &c;
    return nullptr;
}

// The values a class lays out, read from a payload (what the payload holds; a short one leaves the rest).
void decode(const std::string& cls, void* self, const uint8_t* p, size_t n) {
    if (const ValueLayout* l = layout_of(cls)) decode_value(*l, self, p, n);
    if (const Codec* c = codec_of(cls)) c->decode(self, p, n);
}

// The payload of a class's values; false for a class whose payload this file does not lay out.
bool encode(const std::string& cls, void* self, std::vector<uint8_t>& out) {
    if (const ValueLayout* l = layout_of(cls)) {
        encode_value(*l, self, out);
        return true;
    }
    if (const Codec* c = codec_of(cls)) {
        c->encode(self, out);
        return true;
    }
    return false;
}

std::string runtime_of(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr ? obj->type()->full_name : std::string();
}

// Marks of a resource read from a document's block: "(read)" that its "Data" is that block's payload,
// "(writes)" that its values, written, gave back exactly that payload.
constexpr char kRead[] = "(read)";
constexpr char kWrites[] = "(writes)";

// The payload a resource saves: its values, or the bytes it was read from.
bool payload_of(void* self, std::vector<uint8_t>& out) {
    std::string runtime = runtime_of(self);
    if (runtime.empty()) return false;
    std::string cls = short_name(runtime.c_str());
    bool read = int_property(self, kRead) != 0;
    if ((!read || int_property(self, kWrites) != 0) && encode(cls, self, out)) return true;
    std::string key(4, ' ');
    uint32_t code = static_cast<uint32_t>(int_property(self, "Key"));
    for (int k = 0; k < 4; ++k) key[static_cast<size_t>(k)] = static_cast<char>(code >> (8 * (3 - k)));
    if (read && !psd_resources::kept_unchanged(self, "'" + key + "' layer block")) return false;
    out.clear();
    if (Value* data = gen::property(self, "Data"); data != nullptr && data->tag == Value::Tag::Bytes) out = data->bytes;
    return true;
}

void set_identity(void* made, uint32_t signature, int32_t key) {
    if (Value* slot = gen::property(made, "Signature")) *slot = gen::of_int(static_cast<int32_t>(signature));
    if (Value* slot = gen::property(made, "Key")) *slot = gen::of_int(key);
}

Value bytes_value(const uint8_t* p, size_t n) {
    Value data;
    data.tag = Value::Tag::Bytes;
    data.bytes.assign(p, p + n);
    return data;
}

// A resource of the class over a payload: its identity, its values and the payload as its "Data".
void* made_of(const char* runtime, uint32_t signature, int32_t key, const uint8_t* p, size_t n) {
    void* made = gen::new_instance(runtime);
    if (made == nullptr) return nullptr;
    set_identity(made, signature, key);
    decode(short_name(runtime), made, p, n);
    set_property(made, "Data", bytes_value(p, n));
    return made;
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

constexpr char kNamespace[] = "Brimle.PSD.FileFormats.Psd.Layers.LayerResources.";
constexpr char kStrokeNamespace[] = "Brimle.PSD.FileFormats.Psd.Layers.LayerResources.StrokeResources.";

// The runtime type of the class whose blocks carry `key`: UnknownResource for a key no class has.
std::string class_for_key(const std::string& key) {
    for (const auto& k : kFileKeys)
        if (key == k.key)
            return std::string(std::strncmp(k.cls, "Vs", 2) == 0 && std::strcmp(k.cls, "VsmsResource") != 0
                                   ? kStrokeNamespace : kNamespace) + k.cls;
    for (const char* cls : kNamedKeys)
        if (key.compare(0, 4, cls, 4) == 0) return std::string(kNamespace) + cls;
    return std::string(kNamespace) + "UnknownResource";
}

}  // namespace

namespace standin::psd_resources {

void* layer_resource(const std::string& signature, const std::string& key, const std::vector<uint8_t>& payload) {
    std::string runtime = class_for_key(key);
    // A photo filter's class is its block's version: 3 holds XYZ, 2 a colour space and its components.
    if (key == "phfl") runtime = std::string(kNamespace) + (payload.size() >= 2 && get_be(payload.data(), 2) == 3
                                                                 ? "PhflResourceVersion3" : "PhflResourceVersion2");
    uint32_t sig = signature.size() == 4 ? code_of(signature.c_str()) : kSignature;
    std::string padded = key;
    padded.resize(4, ' ');
    void* made = made_of(runtime.c_str(), sig, static_cast<int32_t>(code_of(padded.c_str())), payload.data(),
                         payload.size());
    if (made == nullptr) return nullptr;
    set_property(made, kRead, gen::of_int(1));
    std::vector<uint8_t> written;
    if (encode(short_name(runtime.c_str()), made, written) && written == payload)
        set_property(made, kWrites, gen::of_int(1));
    else
        psd_resources::keep_as_read(made);
    return made;
}

const std::vector<ResourceKind>& layer_resource_kinds() {
    static const std::vector<ResourceKind> kinds = [] {
        std::vector<ResourceKind> out;
        for (const auto& k : kFileKeys) out.push_back({class_for_key(k.key), k.key});
        for (const char* cls : kNamedKeys) out.push_back({class_for_key(std::string(cls, 4)), std::string(cls, 4)});
        return out;
    }();
    return kinds;
}

bool layer_block(void* resource, std::string& signature, std::string& key, std::vector<uint8_t>& payload) {
    if (!payload_of(resource, payload)) return false;
    uint32_t sig = static_cast<uint32_t>(int_property(resource, "Signature", kSignature));
    uint32_t code = static_cast<uint32_t>(int_property(resource, "Key"));
    signature = sig == kPsbSignature ? "8B64" : "8BIM";
    key.assign(4, ' ');
    for (int k = 0; k < 4; ++k) key[static_cast<size_t>(k)] = static_cast<char>(code >> (8 * (3 - k)));
    return true;
}

}  // namespace standin::psd_resources

// Every resource a constructor made: its signature and key (the key it was given, else its class's), and
// its one value when the constructor named it by another name (LyidResource(id), LnsrResource(type)).
void behaviour::LayerResource__shape_made(const char* runtime, void* made) {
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
void* behaviour::LayerResource__shape_ctor(const char* runtime, const PyBytesArg* bytes) {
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
    std::string cls = short_name(runtime);
    if (!key_of_class(cls, key)) {
        raise("System.ArgumentException", ("The resource key does not belong to " + cls + ".").c_str());
        return nullptr;
    }
    if (declared > size - kHeader) {
        raise("System.ArgumentException", ("The resource's declared length (" + std::to_string(declared) +
                                           ") does not fit its " + std::to_string(size - kHeader) + " bytes.").c_str());
        return nullptr;
    }
    const ValueLayout* l = layout_of(cls);
    if (l != nullptr && declared < static_cast<size_t>(l->width)) {
        raise("System.ArgumentException", "The resource's payload is too short for its value.");
        return nullptr;
    }
    return made_of(runtime, signature, key, p + kHeader, static_cast<size_t>(declared));
}

// Writes the tagged block into the stream container.
void behaviour::LayerResource__shape_Save(const char*, void* self, void* stream_container, int32_t psd_version) {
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

int32_t behaviour::LayerResource__shape_get_Length(const char*, void* self) {
    std::vector<uint8_t> payload;
    return payload_of(self, payload) ? static_cast<int32_t>(payload.size()) : 0;
}

int32_t behaviour::LayerResource__shape_getsa_TypeToolKey(const char* runtime) { return class_key(runtime); }

int32_t behaviour::LinkResource__get_DataSourceCount(void* self) {
    if (object_of(self) == nullptr) return 0;
    const coll::Values* items = data_sources(self);
    return items != nullptr ? static_cast<int32_t>(items->size()) : 0;
}

uint8_t behaviour::LinkResource__get_IsEmpty(void* self) {
    return behaviour::LinkResource__get_DataSourceCount(self) == 0 ? 1 : 0;
}

// Status 2 past the last data source, checked or not: the slices stop there.
int behaviour::Lnk2Resource__btp_SqGetItem(void* self, int32_t index, void** out) {
    return link_item(self, index, out);
}
int behaviour::Lnk2Resource__btp_SqGetItemNoCheck(void* self, int32_t index, void** out) {
    return link_item(self, index, out);
}
int behaviour::LnkeResource__btp_SqGetItem(void* self, int32_t index, void** out) {
    return link_item(self, index, out);
}
int behaviour::LnkeResource__btp_SqGetItemNoCheck(void* self, int32_t index, void** out) {
    return link_item(self, index, out);
}

int32_t behaviour::LspfResource__get_LockType(void* self) {
    return object_of(self) != nullptr ? static_cast<int32_t>(lock_of(self)) : 0;
}

void behaviour::LspfResource__set_LockType(void* self, int32_t lock) {
    if (object_of(self) != nullptr) set_lock(self, static_cast<uint32_t>(lock) & 7);
}
