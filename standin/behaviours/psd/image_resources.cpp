// What the stand-in's image resource blocks do beyond keeping their properties, told once for every class
// derived from ResourceBlock (the "ResourceBlock__shape_" behaviours the generator calls for all of them):
// a new block carries its resource id and valid enumeration defaults, and it serialises its fields into the
// payload of its block. `save` writes the block as a document holds it: "8BIM", the big-endian id, the
// Pascal name padded to an even length, the big-endian payload length and the payload padded to an even
// length; `data_size` is the payload length and `size` the whole block's. Blocks whose fields the table
// below does not lay out (working path, XMP, ICC profile, document ids, animation) have an empty payload.
// A block read from a document takes its fields from the payload by the same table (a colour only when it
// is an RGB one) and writes the payload as read until its fields change, and its fields only where writing them gave back
// the payload as read.
#include "streams/containers.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_resources.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/colour_values.h"
#include "interop.h"
#include "psd/psd_resources.h"
#include "standin/psdfile/bytes.h"
#include "standin/psdfile/raster_decode.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr uint32_t kSignature = 0x3842494D;  // "8BIM"

using psd_resources::get_be;
using psd_resources::put_be;
using psd_resources::short_name;
using psd_resources::sign_extend;

// A block's id and the layout of its payload: fields "<kind>:<property>" separated by blanks. Kinds:
// h int16, H uint16, i int32, I uint32, b one byte, p a zero pad byte, f float32, d double, x a
// FixedPointDecimal object as 16.16, w a double as 16.16, B the bytes, U a length-prefixed UTF-16 string,
// a an int16 array, A an int32 array (count first), g the guides (count, then location and direction),
// c a colour (colour space, then four 16-bit components).
struct Layout {
    const char* cls;
    int16_t id;
    const char* fields;
};
const Layout kLayouts[] = {
    {"AnimatedDataSectionResource", 4000, ""},
    {"BackgroundColorResource", 1010, "c:Color"},
    {"BorderInformationResource", 1009, "w:Width h:Unit"},
    {"CaptionDigestResource", 1061, "B:Digest"},
    {"ColorHalftoneInformationResource", 1013, "B:HalftoneData"},
    {"ColorTransferFunctionsResource", 1016, "B:ColorTransferData"},
    {"DocumentSpecificIdsResource", 1044, ""},
    {"GlobalAltitudeResource", 1049, "i:Altitude"},
    {"GlobalAngleResource", 1037, "i:GlobalAngle"},
    {"GridAndGuidesResouce", 1032, "i:HeaderVersion i:GridCycleX i:GridCycleY g:Guides"},
    {"IccProfileResource", 1039, ""},
    {"IccUntaggedResource", 1041, "b:Profile"},
    {"LayerGroupInformationResource", 1026, "a:Groups"},
    {"LayerGroupsEnabledResource", 1072, "B:IDs"},
    {"LayerSelectionIdsResource", 1069, "h:Count A:LayerIds"},
    {"LayerStateInformationResource", 1024, "h:LayerIndex"},
    {"PixelAspectRatioResource", 1064, "i:Version d:AspectRatio"},
    {"PrintFlagsResource", 10000, "h:Version b:CenterCropMark p i:BleedWidth h:BleedScale"},
    {"PrintScaleResource", 1062, "h:Style f:XLocation f:YLocation f:Scale"},
    {"QuickMaskInformationResource", 1022, "h:ChannelId b:IsMaskEmpty"},
    {"ResolutionInfoResource", 1005,
     "x:HDpi h:HResDisplayUnit h:WidthDisplayUnit x:VDpi h:VResDisplayUnit h:HeightDisplayUnit"},
    {"Thumbnail4Resource", 1036,
     "i:Format i:Width i:Height i:WidthBytes i:TotalSize i:SizeAfterCompression h:BitsPixel h:PlanesCount"},
    {"ThumbnailResource", 1033,
     "i:Format i:Width i:Height i:WidthBytes i:TotalSize i:SizeAfterCompression h:BitsPixel h:PlanesCount"},
    {"TransparencyIndexResource", 1047, "h:TransparencyIndex"},
    {"UnicodeAlphaNamesResource", 1045, "U:AlphaNames"},
    {"UnknownResource", 0, "B:Data"},
    {"UrlListResource", 1054, "i:Count"},
    {"VersionInfoResource", 1057, "I:Version b:HasRealMergedData U:WriterName U:ReaderName I:FileVersion"},
    {"WatermarkResource", 1040, "b:IsWatermark"},
    {"WorkingPathResource", 1025, ""},
    {"XmpResource", 1060, ""},
};

bool is_thumbnail(const Layout* l) {
    return std::strcmp(l->cls, "ThumbnailResource") == 0 || std::strcmp(l->cls, "Thumbnail4Resource") == 0;
}

const Layout* layout_of(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr) return nullptr;
    std::string cls = short_name(obj->type()->full_name);
    for (const auto& l : kLayouts)
        if (cls == l.cls) return &l;
    static const Layout kNone = {"", 0, ""};
    return &kNone;
}

int64_t int_property(void* self, const std::string& name) {
    Value* v = gen::property(self, name.c_str());
    return v != nullptr && v->tag != Value::Tag::Null ? gen::int_of(*v) : 0;
}

double double_property(void* self, const std::string& name) {
    Value* v = gen::property(self, name.c_str());
    return v != nullptr && v->tag != Value::Tag::Null ? gen::double_of(*v) : 0.0;
}

void put_fixed(std::vector<uint8_t>& out, double v) {
    if (!std::isfinite(v) || v >= 32768.0 || v < -32768.0) v = 0;
    put_be(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0))), 4);
}

// The properties of an object a property holds, through a handle of its own for the time of the read.
template <typename F>
void with_object(const Value& v, F read) {
    if (v.tag != Value::Tag::Object || v.obj == nullptr) return;
    void* handle = new_handle(v.obj);
    read(handle);
    free_handle(handle);
}

void put_field(void* self, char kind, const std::string& name, std::vector<uint8_t>& out) {
    Value* v = name.empty() ? nullptr : gen::property(self, name.c_str());
    switch (kind) {
    case 'h': case 'H': put_be(out, static_cast<uint64_t>(int_property(self, name)), 2); break;
    case 'i': case 'I': put_be(out, static_cast<uint64_t>(int_property(self, name)), 4); break;
    case 'b': out.push_back(static_cast<uint8_t>(int_property(self, name))); break;
    case 'p': out.push_back(0); break;
    case 'f': {
        float f = static_cast<float>(double_property(self, name));
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        put_be(out, bits, 4);
        break;
    }
    case 'd': {
        double d = double_property(self, name);
        uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        put_be(out, bits, 8);
        break;
    }
    case 'w': put_fixed(out, double_property(self, name)); break;
    case 'x': {
        uint32_t fixed = 0;
        if (v != nullptr)
            with_object(*v, [&](void* h) {
                fixed = (static_cast<uint32_t>(int_property(h, "Integer")) << 16) |
                        (static_cast<uint32_t>(int_property(h, "Fraction")) & 0xFFFF);
            });
        put_be(out, fixed, 4);
        break;
    }
    case 'B':
        if (v != nullptr && v->tag == Value::Tag::Bytes) out.insert(out.end(), v->bytes.begin(), v->bytes.end());
        break;
    case 'U': {
        const std::u16string text = v != nullptr && v->tag == Value::Tag::String ? v->text : std::u16string();
        put_be(out, text.size(), 4);
        for (char16_t c : text) put_be(out, c, 2);
        break;
    }
    case 'a': case 'A': case 'g': {
        const coll::Values* items = v != nullptr ? gen::array_values(*v) : nullptr;
        size_t n = items != nullptr ? items->size() : 0;
        if (kind != 'a') put_be(out, n, 4);
        for (size_t k = 0; k < n; ++k) {
            const Value& item = (*items)[k];
            if (kind == 'g') {
                int64_t location = 0, direction = 0;
                with_object(item, [&](void* h) {
                    location = int_property(h, "Location");
                    direction = int_property(h, "Direction");
                });
                put_be(out, static_cast<uint64_t>(location), 4);
                out.push_back(static_cast<uint8_t>(direction));
            } else {
                put_be(out, static_cast<uint64_t>(item.tag == Value::Tag::Null ? 0 : gen::int_of(item)),
                       kind == 'a' ? 2 : 4);
            }
        }
        break;
    }
    case 'c': {
        put_be(out, 0, 2);  // RGB
        if (v != nullptr && v->tag == Value::Tag::Object) {
            // A colour object: its red, green and blue, then a zero component.
            uint32_t argb = 0;
            with_object(*v, [&](void* h) { argb = colours::argb_of(h); });
            for (int shift : {16, 8, 0}) put_be(out, ((argb >> shift) & 0xFF) * 257u, 2);
            put_be(out, 0, 2);
            break;
        }
        std::vector<uint8_t> record = v != nullptr && v->tag == Value::Tag::Bytes ? v->bytes : std::vector<uint8_t>();
        record.resize(4, 0);
        for (int k = 0; k < 4; ++k) put_be(out, record[static_cast<size_t>(k)] * 257u, 2);
        break;
    }
    default: break;
    }
}

// ---- reading a block's payload into the fields the layout gives ------------------------------------------

// The bytes of a payload, read front to back; a read past the end reads nothing and marks the read short.
struct Cursor {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool short_read = false;
    bool has(size_t count) {
        if (n - at >= count) return true;
        short_read = true;
        return false;
    }
    uint64_t be(int width) {
        if (!has(static_cast<size_t>(width))) return 0;
        uint64_t v = get_be(p + at, width);
        at += static_cast<size_t>(width);
        return v;
    }
};

void set_value(void* self, const std::string& name, Value v) {
    if (Value* slot = gen::property(self, name.c_str())) *slot = std::move(v);
}

// A new managed array of the runtime type holding the values, as a property value.
Value array_value(const char* runtime, coll::Values values) {
    void* array = coll::new_items(runtime, true, std::move(values));
    Value v = gen::of_handle(array);
    if (array != nullptr) free_handle(array);
    return v;
}

// A new object of the runtime type with the integer properties given, as a property value.
Value object_value(const char* runtime, std::initializer_list<std::pair<const char*, int64_t>> props) {
    void* made = gen::new_instance(runtime);
    if (made == nullptr) return Value();
    for (const auto& [name, v] : props) set_value(made, name, gen::of_int(v));
    Value out = gen::of_handle(made);
    free_handle(made);
    return out;
}

// Reads one field; false for a field this file does not read back (the colour), which ends the read.
bool get_field(void* self, const Layout& l, char kind, const std::string& name, Cursor& c) {
    switch (kind) {
    case 'h': set_value(self, name, gen::of_int(sign_extend(c.be(2), 2))); break;
    case 'H': set_value(self, name, gen::of_int(static_cast<int64_t>(c.be(2)))); break;
    case 'i': set_value(self, name, gen::of_int(sign_extend(c.be(4), 4))); break;
    case 'I': set_value(self, name, gen::of_int(static_cast<int64_t>(c.be(4)))); break;
    case 'b': set_value(self, name, gen::of_int(static_cast<int64_t>(c.be(1)))); break;
    case 'p': c.be(1); break;
    case 'f': {
        uint32_t bits = static_cast<uint32_t>(c.be(4));
        float f = 0;
        std::memcpy(&f, &bits, 4);
        set_value(self, name, gen::of_double(f));
        break;
    }
    case 'd': {
        uint64_t bits = c.be(8);
        double d = 0;
        std::memcpy(&d, &bits, 8);
        set_value(self, name, gen::of_double(d));
        break;
    }
    case 'w': set_value(self, name, gen::of_double(static_cast<double>(sign_extend(c.be(4), 4)) / 65536.0)); break;
    case 'x': {
        uint32_t fixed = static_cast<uint32_t>(c.be(4));
        set_value(self, name,
                  object_value(runtime_name::FixedPointDecimal,
                               {{"Integer", sign_extend(fixed >> 16, 2)}, {"Fraction", fixed & 0xFFFF}}));
        break;
    }
    case 'B': {
        Value v;
        v.tag = Value::Tag::Bytes;
        v.bytes.assign(c.p + c.at, c.p + c.n);
        c.at = c.n;
        set_value(self, name, std::move(v));
        break;
    }
    case 'U': {
        uint64_t count = c.be(4);
        Value v;
        v.tag = Value::Tag::String;
        for (uint64_t k = 0; k < count && c.has(2); ++k) v.text.push_back(static_cast<char16_t>(c.be(2)));
        if (!v.text.empty() && v.text.back() == u'\0') v.text.pop_back();
        set_value(self, name, std::move(v));
        break;
    }
    case 'a': {
        coll::Values items;
        while (c.n - c.at >= 2) coll::push_int(items, sign_extend(c.be(2), 2));
        set_value(self, name, array_value(runtime_name::int16_array, std::move(items)));
        break;
    }
    case 'A': {
        // The selected layers' ids follow their 16-bit count; other int32 arrays carry a 32-bit count.
        bool counted_before = std::strcmp(l.cls, "LayerSelectionIdsResource") == 0;
        uint64_t count = counted_before ? static_cast<uint64_t>(int_property(self, "Count")) : c.be(4);
        coll::Values items;
        for (uint64_t k = 0; k < count && c.has(4); ++k) coll::push_int(items, sign_extend(c.be(4), 4));
        set_value(self, name, array_value(runtime_name::int32_array, std::move(items)));
        break;
    }
    case 'g': {
        uint64_t count = c.be(4);
        coll::Values items;
        for (uint64_t k = 0; k < count && c.has(5); ++k) {
            int64_t location = sign_extend(c.be(4), 4);
            int64_t direction = static_cast<int64_t>(c.be(1));
            items.push_back(
                object_value(runtime_name::GuideResource, {{"Location", location}, {"Direction", direction}}));
        }
        set_value(self, name, array_value(runtime_name::GuideResource_array, std::move(items)));
        break;
    }
    case 'c': {
        // An RGB colour (other colour spaces are not read): three 16-bit components and a fourth unused.
        if (c.be(2) != 0 || !c.has(8)) return false;
        uint32_t argb = 0xFF000000u;
        for (int shift : {16, 8, 0}) argb |= static_cast<uint32_t>(c.be(2) >> 8) << shift;
        c.be(2);
        void* colour = colours::new_argb_color(argb);
        if (colour == nullptr) return false;
        set_value(self, name, gen::of_handle(colour));
        free_handle(colour);
        break;
    }
    default: return false;
    }
    return true;
}

void read_fields(void* self, const Layout& l, const uint8_t* p, size_t n) {
    Cursor c{p, n};
    std::string fields = l.fields;
    size_t at = 0;
    while (at < fields.size() && !c.short_read) {
        size_t end = fields.find(' ', at);
        if (end == std::string::npos) end = fields.size();
        std::string field = fields.substr(at, end - at);
        if (!get_field(self, l, field[0], field.size() > 2 ? field.substr(2) : std::string(), c)) break;
        at = end + 1;
    }
}

constexpr char kResourcesNamespace[] = "Brimle.PSD.FileFormats.Psd.Resources.";

// Marks of a block read from a document: "(read)" that its "(payload)" is the payload read, "(writes)" that
// its fields, written, gave back exactly that payload.
constexpr char kRead[] = "(read)";
constexpr char kWrites[] = "(writes)";

void fields_of(void* self, const Layout* l, std::vector<uint8_t>& out);

// The payload a block saves: its fields, or the payload it was read with.
bool payload_of(void* self, std::vector<uint8_t>& out) {
    const Layout* l = layout_of(self);
    if (l == nullptr) return false;
    if (int_property(self, kRead) != 0 && int_property(self, kWrites) == 0) {
        if (!psd_resources::kept_unchanged(self, "image resource " + std::to_string(int_property(self, "ID")) + " block"))
            return false;
        Value* kept = gen::property(self, "(payload)");
        if (kept != nullptr && kept->tag == Value::Tag::Bytes) out = kept->bytes;
        return true;
    }
    fields_of(self, l, out);
    return true;
}

void fields_of(void* self, const Layout* l, std::vector<uint8_t>& out) {
    std::string fields = l->fields;
    size_t at = 0;
    while (at < fields.size()) {
        size_t end = fields.find(' ', at);
        if (end == std::string::npos) end = fields.size();
        std::string field = fields.substr(at, end - at);
        put_field(self, field[0], field.size() > 2 ? field.substr(2) : std::string(), out);
        at = end + 1;
    }
}

// The block as a document holds it.
bool block_of(void* self, std::vector<uint8_t>& out) {
    std::vector<uint8_t> payload;
    if (!payload_of(self, payload)) return false;
    put_be(out, kSignature, 4);
    put_be(out, static_cast<uint64_t>(int_property(self, "ID")), 2);
    Value* name = gen::property(self, "Name");
    std::string text;
    if (name != nullptr && name->tag == Value::Tag::String)
        for (char16_t c : name->text) text.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    if (text.size() > 255) text.resize(255);
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    if ((text.size() + 1) % 2 != 0) out.push_back(0);
    put_be(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0) out.push_back(0);
    return true;
}

}  // namespace

namespace standin::psd_resources {

void* image_resource(uint16_t id, const std::string& name, const std::vector<uint8_t>& payload) {
    const Layout* layout = nullptr;
    for (const auto& l : kLayouts)
        if (l.id != 0 && static_cast<uint16_t>(l.id) == id) layout = &l;
    static const Layout kUnknown = {"UnknownResource", 0, "B:Data"};
    if (layout == nullptr) layout = &kUnknown;
    void* made = gen::new_instance((std::string(kResourcesNamespace) + layout->cls).c_str());
    if (made == nullptr) return nullptr;
    set_value(made, "ID", gen::of_int(static_cast<int16_t>(id)));
    Value text;
    text.tag = Value::Tag::String;
    for (char c : name) text.text.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    set_value(made, "Name", std::move(text));
    read_fields(made, *layout, payload.data(), payload.size());
    Value kept;
    kept.tag = Value::Tag::Bytes;
    kept.bytes = payload;
    set_value(made, "(payload)", std::move(kept));
    set_value(made, kRead, gen::of_int(1));
    std::vector<uint8_t> written;
    fields_of(made, layout, written);
    if (written == payload)
        set_value(made, kWrites, gen::of_int(1));
    else
        psd_resources::keep_as_read(made);
    return made;
}

bool image_block(void* resource, uint16_t& id, std::string& name, std::vector<uint8_t>& payload) {
    if (!payload_of(resource, payload)) return false;
    id = static_cast<uint16_t>(int_property(resource, "ID"));
    name.clear();
    Value* text = gen::property(resource, "Name");
    if (text != nullptr && text->tag == Value::Tag::String)
        for (char16_t c : text->text) name.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    if (name.size() > 255) name.resize(255);
    return true;
}

}  // namespace standin::psd_resources

// Every block a constructor made: its id, and enumeration fields that start at a valid member.
void behaviour::ResourceBlock__shape_made(const char*, void* made) {
    const Layout* l = layout_of(made);
    if (l == nullptr) return;
    if (Value* id = gen::property(made, "ID")) *id = gen::of_int(l->id);
    // The resolution and physical units start at 1 (pixels per inch, inches).
    if (std::strcmp(l->cls, "ResolutionInfoResource") == 0 || std::strcmp(l->cls, "BorderInformationResource") == 0)
        for (const char* unit : {"HResDisplayUnit", "VResDisplayUnit", "WidthDisplayUnit", "HeightDisplayUnit", "Unit"})
            if (Value* slot = gen::property(made, unit)) *slot = gen::of_int(1);
    // A thumbnail is 24 bits a pixel in one plane, the one form the block holds.
    if (is_thumbnail(l))
        for (auto [name, value] : {std::pair{"BitsPixel", 24}, std::pair{"PlanesCount", 1}})
            if (Value* slot = gen::property(made, name)) *slot = gen::of_int(value);
}

namespace {

void refuse_field(const char* field, const std::string& why) {
    raise("System.ArgumentException", (why + " (Parameter '" + field + "')").c_str());
}

}  // namespace

// The values a save writes as they stand: a name of at most 255 Latin-1 characters (its Pascal string); for
// a thumbnail a format of the enumeration, a size that is not negative, 24 bits a pixel in one plane, and
// pixels, where given, of exactly its width times its height. The first field that is not is refused.
void behaviour::ResourceBlock__shape_ValidateValues(const char*, void* self) {
    const Layout* l = layout_of(self);
    if (l == nullptr) return;
    Value* name = gen::property(self, "Name");
    if (name != nullptr && name->tag == Value::Tag::String) {
        if (name->text.size() > 255)
            return refuse_field("Name", "A resource block's name holds at most 255 characters, not " +
                                            std::to_string(name->text.size()) + ".");
        for (char16_t c : name->text)
            if (c > 0xFF) return refuse_field("Name", "A resource block's name holds Latin-1 characters only.");
    }
    if (!is_thumbnail(l)) return;
    int64_t format = int_property(self, "Format");
    if (format != 0 && format != 1)
        return refuse_field("Format", "The thumbnail format " + std::to_string(format) + " is not a ThumbnailFormat.");
    for (const char* size : {"Width", "Height"})
        if (int_property(self, size) < 0)
            return refuse_field(size, std::string("A thumbnail's ") + (std::strcmp(size, "Width") == 0 ? "width" : "height") +
                                          " cannot be negative.");
    if (int_property(self, "BitsPixel") != 24)
        return refuse_field("BitsPixel", "A thumbnail holds 24 bits a pixel, not " + std::to_string(int_property(self, "BitsPixel")) + ".");
    if (int_property(self, "PlanesCount") != 1)
        return refuse_field("PlanesCount", "A thumbnail holds one plane, not " + std::to_string(int_property(self, "PlanesCount")) + ".");
    Value* pixels = gen::property(self, "ThumbnailArgb32Data");
    const coll::Values* items = pixels != nullptr ? gen::array_values(*pixels) : nullptr;
    int64_t area = int_property(self, "Width") * int_property(self, "Height");
    if (items != nullptr && int64_t(items->size()) != area)
        return refuse_field("ThumbnailArgb32Data", "The thumbnail's " + std::to_string(items->size()) +
                                                        " pixels are not its width times its height (" + std::to_string(area) + ").");
}

int32_t behaviour::ResourceBlock__shape_get_DataSize(const char*, void* self) {
    std::vector<uint8_t> payload;
    return payload_of(self, payload) ? static_cast<int32_t>(payload.size()) : 0;
}

int32_t behaviour::ResourceBlock__get_Size(void* self) {
    std::vector<uint8_t> block;
    return block_of(self, block) ? static_cast<int32_t>(block.size()) : 0;
}

// The guides the block holds: as many as its guide list has (a count read from a file that more guides than
// its payload holds were claimed for gave only those it holds).
int32_t behaviour::GridAndGuidesResouce__get_GuideCount(void* self) {
    Value* guides = gen::property(self, "Guides");
    const coll::Values* items = guides != nullptr ? gen::array_values(*guides) : nullptr;
    return items != nullptr ? static_cast<int32_t>(items->size()) : 0;
}

int32_t behaviour::ResourceBlock__get_Signature(void* self) {
    return object_of(self) != nullptr ? static_cast<int32_t>(kSignature) : 0;
}

void behaviour::ResourceBlock__Save(void* self, void* stream) {
    std::vector<uint8_t> block;
    if (!block_of(self, block)) return;
    if (stream == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'stream')");
        return;
    }
    containers::write_to_container(stream, block.data(), block.size());
}

// A 16.16 fixed-point number: its integer part and its fraction in 65536ths.
double behaviour::FixedPointDecimal__ToDouble(void* self) {
    Value* integer = gen::property(self, "Integer");
    Value* fraction = gen::property(self, "Fraction");
    if (integer == nullptr || fraction == nullptr) return 0;
    return double(gen::int_of(*integer)) + double(gen::int_of(*fraction)) / 65536.0;
}

namespace {

void* new_fixed(int64_t integer, int64_t fraction) {
    void* made = gen::new_instance(runtime_name::FixedPointDecimal);
    if (made == nullptr) return nullptr;
    if (Value* slot = gen::property(made, "Integer")) *slot = gen::of_int(integer);
    if (Value* slot = gen::property(made, "Fraction")) *slot = gen::of_int(fraction);
    return made;
}

}  // namespace

void* behaviour::FixedPointDecimal__ctor(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX) {
        raise("System.OverflowException", "Value was either too large or too small for a fixed-point decimal.");
        return nullptr;
    }
    return new_fixed(value, 0);
}
void* behaviour::FixedPointDecimal__ctor(double value) {
    if (!(value >= INT32_MIN && value < double(INT32_MAX) + 1)) {
        raise("System.OverflowException", "Value was either too large or too small for a fixed-point decimal.");
        return nullptr;
    }
    double whole = std::floor(value);
    int64_t fraction = std::llround((value - whole) * 65536.0), integer = int64_t(whole);
    if (fraction == 65536) ++integer, fraction = 0;
    return new_fixed(integer, fraction);
}

// ---- a loaded thumbnail's pixels ------------------------------------------------------------------------

namespace {

constexpr size_t kThumbnailHead = 28;  // the fields before the pixels

// The ARGB pixels of a thumbnail block read from a file: its JPEG data decoded, or its raw rows (RGB; the
// older block's BGR); none for a block that holds none that read, or one made here.
bool thumbnail_pixels(void* self, std::vector<uint32_t>& out) {
    Value* payload = gen::property(self, "(payload)");
    if (payload == nullptr || payload->tag != Value::Tag::Bytes || payload->bytes.size() <= kThumbnailHead) return false;
    const std::vector<uint8_t>& b = payload->bytes;
    const int64_t format = int_property(self, "Format"), width = int_property(self, "Width");
    const int64_t height = int_property(self, "Height"), row = int_property(self, "WidthBytes");
    try {
        if (format == 1) {
            psdfile::Raster8 r = psdfile::decode_jpeg(b.data() + kThumbnailHead, b.size() - kThumbnailHead);
            out.resize(size_t(r.width) * r.height);
            for (size_t k = 0; k < out.size(); ++k) {
                const uint8_t* p = &r.rgba[k * 4];
                out[k] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
            return true;
        }
    } catch (const psdfile::LoadError&) {
        return false;
    }
    if (format != 0 || width <= 0 || height <= 0 || row < width * 3 ||
        uint64_t(row) * uint64_t(height) > b.size() - kThumbnailHead)
        return false;
    const bool bgr = int_property(self, "ID") == 1033;
    out.resize(size_t(width) * size_t(height));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* p = &b[kThumbnailHead + size_t(y * row + x * 3)];
            out[size_t(y * width + x)] = 0xFF000000u | uint32_t(p[bgr ? 2 : 0]) << 16 | uint32_t(p[1]) << 8 | p[bgr ? 0 : 2];
        }
    return true;
}

// The pixels a thumbnail gives: those set on it, else (read from a file) its block's, decoded at each read
// and not kept, so that reading them changes nothing a save writes.
template <typename Make>
void* thumbnail_result(void* self, const char* property, Make make) {
    Value* slot = gen::property(self, property);
    if (slot == nullptr) return nullptr;
    if (slot->tag != Value::Tag::Null) return gen::handle_result(*slot);
    std::vector<uint32_t> argb;
    return thumbnail_pixels(self, argb) ? make(argb) : nullptr;
}

}  // namespace

void* behaviour::ResourceBlock__shape_get_ThumbnailArgb32Data(const char*, void* self) {
    return thumbnail_result(self, "ThumbnailArgb32Data", colours::new_int_array);
}
void* behaviour::ResourceBlock__shape_get_ThumbnailData(const char*, void* self) {
    return thumbnail_result(self, "ThumbnailData", colours::new_color_array);
}
