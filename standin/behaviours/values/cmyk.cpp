// CMYK conversions of the stand-in's colours: CMYK colour values, the CMYK helper's packed ints and byte
// arrays, and the element-by-element conversions of managed int, colour and CMYK colour arrays. A CMYK
// colour keeps the property slots C, M, Y and K and shows "CmykColor [C=1, M=2, Y=3, K=4]".
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

#include "common/colour_values.h"
#include "common/properties.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace standin;
using namespace standin::props;
using colours::channel;
using colours::pack;

namespace {

void* argb_color(uint32_t argb) { return colours::new_argb_color(argb); }

// ---- CMYK -------------------------------------------------------------------------------------------
// Components are bytes (0..255 for 0..100 %). From RGB: k = 255 - max(r, g, b), and each of c, m, y is
// (max - channel) / max scaled to a byte, rounded to nearest; black gives (0, 0, 0, 255). Back to RGB:
// channel = (255 - component) * (255 - k) / 255, rounded to nearest, opaque. Alpha is not kept.
// The packed CMYK int holds c, m, y, k from the high byte to the low byte.

struct Cmyk {
    uint32_t c = 0, m = 0, y = 0, k = 0;
};
uint32_t scaled(uint32_t num, uint32_t den) { return (num * 255u + den / 2u) / den; }
Cmyk cmyk_of(uint32_t argb) {
    uint32_t r = channel(argb, 16), g = channel(argb, 8), b = channel(argb, 0);
    uint32_t max = std::max({r, g, b});
    if (max == 0) return {0, 0, 0, 255};
    return {scaled(max - r, max), scaled(max - g, max), scaled(max - b, max), 255u - max};
}
uint32_t argb_of(const Cmyk& v) {
    auto ch = [&](uint32_t comp) { return ((255u - comp) * (255u - v.k) + 127u) / 255u; };
    return pack(255u, ch(v.c), ch(v.m), ch(v.y));
}
uint32_t packed(const Cmyk& v) { return v.c << 24 | v.m << 16 | v.y << 8 | v.k; }
Cmyk unpacked(uint32_t v) { return {v >> 24 & 0xFFu, v >> 16 & 0xFFu, v >> 8 & 0xFFu, v & 0xFFu}; }

Cmyk read_cmyk(void* h) {
    auto byte = [&](const char* n) { return static_cast<uint32_t>(get_int(h, n)) & 0xFFu; };
    return {byte("C"), byte("M"), byte("Y"), byte("K")};
}
void* new_cmyk(const Cmyk& v) {
    void* made = gen::new_instance(runtime_name::CmykColor);
    if (made == nullptr) return nullptr;
    put_int(made, "C", v.c), put_int(made, "M", v.m), put_int(made, "Y", v.y), put_int(made, "K", v.k);
    return made;
}
// CMYK components must be bytes; otherwise a managed ArgumentOutOfRangeException.
bool components_ok(int32_t c, int32_t m, int32_t y, int32_t k) {
    for (int32_t v : {c, m, y, k})
        if (v < 0 || v > 255) {
            raise("System.ArgumentOutOfRangeException", "A CMYK component must lie in 0..255.");
            return false;
        }
    return true;
}

}  // namespace

// ---- managed arrays ---------------------------------------------------------------------------------
// The array conversions convert element by element as the single-value members do. An array argument is
// read whole before anything is converted; a null array is refused with an ArgumentNullException naming
// the parameter, as a managed array parameter is. Array results are new managed arrays of new values.

namespace {

// One element type of the managed arrays the colour members take and return: its array type, the
// position of its read-back callbacks, and its elements as 32-bit codes (an int as its bits, a colour
// as its ARGB value, a CMYK colour as its packed value).
struct ArrayOf {
    const char* runtime;
    int position;
    uint32_t (*read)(const py::Value& item);
    bool (*write)(uint32_t code, py::Value& item);  // false with a managed exception pending
    const coll::Codec* codec;  // the codec of its arrays kept as codes, or null
};

uint32_t int_item(const py::Value& v) { return static_cast<uint32_t>(gen::int_of(v)); }
bool write_int(uint32_t code, py::Value& item) {
    item = gen::of_int(static_cast<int32_t>(code));
    return true;
}
// A value item read through a handle of its own; a missing item reads as the default value.
template <uint32_t (*Read)(void*)>
uint32_t value_item(const py::Value& v) {
    if (v.tag != py::Value::Tag::Object) return 0;
    void* h = gen::handle_result(v);
    uint32_t code = Read(h);
    free_handle(h);
    return code;
}
uint32_t packed_behind(void* h) { return packed(read_cmyk(h)); }
bool write_color(uint32_t argb, py::Value& item) { return item_of(argb_color(argb), item); }
bool write_cmyk(uint32_t code, py::Value& item) { return item_of(new_cmyk(unpacked(code)), item); }

const ArrayOf kInts{runtime_name::int32_array, 41, int_item, write_int, nullptr};
const ArrayOf kColors{runtime_name::Color_array, 1, value_item<colours::argb_of>, write_color, &colours::kArgbCodec};
const ArrayOf kCmyks{runtime_name::CmykColor_array, 0, value_item<packed_behind>, write_cmyk, nullptr};

// The managed array of an array argument (a list or sequence read into a new one); false with a managed
// exception or a Python error (an item the module could not convert) pending.
bool array_arg(const VariantArg* arg, const ArrayOf& of, const char* param, py::Value& array) {
    if (arg == nullptr || arg->ptr == nullptr) {
        std::string msg = std::string("Value cannot be null. (Parameter '") + param + "')";
        raise("System.ArgumentNullException", msg.c_str());
        return false;
    }
    array = gen::of_array(arg, of.position, of.runtime);
    if (array.tag == py::Value::Tag::Null) return false;
    if (gen::array_items(array) == nullptr || array.obj->type()->full_name != of.runtime) {
        raise("System.InvalidCastException", "The object is not an array of the expected element type.");
        return false;
    }
    return true;
}
// The codes of the elements of an array, read in its compact form where it has one (ints as numbers,
// elements kept as codes as they are); any other element through a handle of its own.
void codes_of(const coll::Items& items, const ArrayOf& of, std::vector<uint32_t>& out) {
    size_t n = items.size();
    out.resize(n);
    if (of.read == int_item) {
        for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint32_t>(items.number_at<int64_t>(k));
        return;
    }
    for (size_t k = 0; k < n; ++k)
        if (of.codec == nullptr || !items.code_at(k, *of.codec, out[k])) out[k] = items.with_item(k, of.read);
}
// The codes of the elements of an array argument.
bool read_array(const VariantArg* arg, const ArrayOf& of, const char* param, std::vector<uint32_t>& out) {
    py::Value array;
    if (!array_arg(arg, of, param, array)) return false;
    codes_of(*gen::array_items(array), of, out);
    return true;
}
void* new_array(const ArrayOf& of, const std::vector<uint32_t>& codes) {
    if (of.codec != nullptr) {  // kept as the codes
        std::vector<int32_t> kept(codes.begin(), codes.end());
        return coll::new_code_items(of.runtime, true, std::move(kept), *of.codec);
    }
    if (of.write == write_int) {  // into the array's compact form
        void* made = coll::new_items(of.runtime, true);
        coll::Items* items = made != nullptr ? coll::items_of(made) : nullptr;
        if (items != nullptr) items->reserve(codes.size());
        for (size_t k = 0; items != nullptr && k < codes.size(); ++k) items->push_int(static_cast<int32_t>(codes[k]));
        return made;
    }
    coll::Values items(codes.size());
    for (size_t k = 0; k < codes.size(); ++k)
        if (!of.write(codes[k], items[k])) return nullptr;
    return coll::new_items(of.runtime, true, std::move(items));
}
// A new array of `to` whose elements are the converted elements of the array argument.
void* convert_array(const VariantArg* arg, const ArrayOf& from, const char* param, uint32_t (*convert)(uint32_t),
                    const ArrayOf& to) {
    std::vector<uint32_t> codes;
    if (!read_array(arg, from, param, codes)) return nullptr;
    for (uint32_t& code : codes) code = convert(code);
    return new_array(to, codes);
}

// The element conversions of the single-value members: ARGB to packed CMYK and back (opaque).
uint32_t cmyk_code(uint32_t argb) { return packed(cmyk_of(argb)); }
uint32_t argb_code(uint32_t cmyk) { return argb_of(unpacked(cmyk)); }

// The CMYK bytes (c, m, y, k for each pixel) of `length` ARGB pixels of an int array from `start`.
void* cmyk_bytes(const VariantArg* arg, const char* param, int32_t start, int32_t length) {
    std::vector<uint32_t> argb;
    if (!read_array(arg, kInts, param, argb)) return nullptr;
    if (start < 0 || length < 0) {
        raise("System.ArgumentOutOfRangeException", start < 0
                  ? "Non-negative number required. (Parameter 'startIndex')"
                  : "Non-negative number required. (Parameter 'length')");
        return nullptr;
    }
    if (static_cast<size_t>(start) + static_cast<size_t>(length) > argb.size()) {
        raise("System.ArgumentException",
              "Offset and length were out of bounds for the array or count is greater than the number of elements "
              "from index to the end of the source collection.");
        return nullptr;
    }
    py::Value out;
    out.tag = py::Value::Tag::Bytes;
    for (int32_t k = 0; k < length; ++k) {
        Cmyk c = cmyk_of(argb[static_cast<size_t>(start + k)]);
        out.bytes.insert(out.bytes.end(), {static_cast<uint8_t>(c.c), static_cast<uint8_t>(c.m),
                                           static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.k)});
    }
    return gen::bytes_result(out);
}

}  // namespace

bool colours::read_argb_ints(const VariantArg* arg, const char* param, std::vector<uint32_t>& out) {
    return read_array(arg, kInts, param, out);
}
bool colours::read_argb_colors(const VariantArg* arg, const char* param, std::vector<uint32_t>& out) {
    return read_array(arg, kColors, param, out);
}
void colours::argb_values(const coll::Items& items, bool colours, std::vector<uint32_t>& out) {
    codes_of(items, colours ? kColors : kInts, out);
}
void* colours::new_int_array(const std::vector<uint32_t>& values) { return new_array(kInts, values); }
bool colours::int_array_arg(const VariantArg* arg, const char* param, py::Value& array) {
    return array_arg(arg, kInts, param, array);
}
void* colours::new_color_array(const std::vector<uint32_t>& argb) { return new_array(kColors, argb); }

void* behaviour::Color__ToCmyk__ColorArray(const VariantArg* p0) {
    return convert_array(p0, kColors, "pixels", cmyk_code, kCmyks);
}
void* behaviour::Color__ToCmyk__Color(const VariantArg* p0) {
    return new_cmyk(cmyk_of(colours::argb_of(handle_of(p0))));
}
// Without profiles the ICC conversions use the plain formula.
void* behaviour::Color__ToCmykIcc__Color(const VariantArg* p0) {
    return new_cmyk(cmyk_of(colours::argb_of(handle_of(p0))));
}
void* behaviour::Color__ToCmykIcc__ColorArray(const VariantArg* p0) { return behaviour::Color__ToCmyk__ColorArray(p0); }
void* behaviour::Color__ToCmykIcc__ColorArray_stream_stream(const VariantArg* p0, const VariantArg*,
                                                            const VariantArg*) {
    return behaviour::Color__ToCmyk__ColorArray(p0);
}
void* behaviour::Color__ToCmykIcc__Color_stream_stream(const VariantArg* p0, const VariantArg*, const VariantArg*) {
    return behaviour::Color__ToCmykIcc__Color(p0);
}
// ==== CmykColor =======================================================================================

void* behaviour::CmykColor__ctor() { return new_cmyk({}); }
void* behaviour::CmykColor__ToCmyk(const VariantArg* p0) {
    return convert_array(p0, kInts, "argbPixels", cmyk_code, kCmyks);
}
void* behaviour::CmykColor__ToCmyk(int32_t p0) { return new_cmyk(cmyk_of(static_cast<uint32_t>(p0))); }
void* behaviour::CmykColor__ToColor__CmykColorArray(const VariantArg* p0) {
    return convert_array(p0, kCmyks, "cmykPixels", argb_code, kColors);
}
void* behaviour::CmykColor__ToColor__CmykColor(const VariantArg* p0) {
    return argb_color(argb_of(read_cmyk(handle_of(p0))));
}
void* behaviour::CmykColor__ToColorIcc__CmykColorArray(const VariantArg* p0) {
    return behaviour::CmykColor__ToColor__CmykColorArray(p0);
}
void* behaviour::CmykColor__ToColorIcc__CmykColor(const VariantArg* p0) {
    return argb_color(argb_of(read_cmyk(handle_of(p0))));
}
void* behaviour::CmykColor__ToColorIcc__CmykColorArray_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                     const VariantArg*) {
    return behaviour::CmykColor__ToColor__CmykColorArray(p0);
}
void* behaviour::CmykColor__ToColorIcc__CmykColor_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                const VariantArg*) {
    return behaviour::CmykColor__ToColorIcc__CmykColor(p0);
}
void* behaviour::CmykColor__FromParams(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    if (!components_ok(p0, p1, p2, p3)) return nullptr;
    return new_cmyk({static_cast<uint32_t>(p0), static_cast<uint32_t>(p1), static_cast<uint32_t>(p2),
                     static_cast<uint32_t>(p3)});
}
void* behaviour::CmykColor__ToArgb32(const VariantArg* p0) {
    return convert_array(p0, kCmyks, "cmykPixels", argb_code, kInts);
}
// The packed CMYK value, unsigned.
int64_t behaviour::CmykColor__ToValue(void* self) { return packed(read_cmyk(self)); }
uint8_t behaviour::CmykColor__get_IsEmpty(void* self) { return packed(read_cmyk(self)) == 0; }
void* behaviour::CmykColor__getsa_Empty() { return new_cmyk({}); }

// ==== CmykColorHelper =================================================================================

void* behaviour::CmykColorHelper__ToCmyk__int32Array(const VariantArg* p0) {
    return convert_array(p0, kInts, "argbPixels", cmyk_code, kInts);
}
int32_t behaviour::CmykColorHelper__ToCmyk(int32_t p0) {
    return static_cast<int32_t>(cmyk_code(static_cast<uint32_t>(p0)));
}
int32_t behaviour::CmykColorHelper__ToCmyk__Color(const VariantArg* p0) {
    return static_cast<int32_t>(cmyk_code(colours::argb_of(handle_of(p0))));
}
void* behaviour::CmykColorHelper__ToCmyk__ColorArray(const VariantArg* p0) {
    return convert_array(p0, kColors, "pixels", cmyk_code, kInts);
}
void* behaviour::CmykColorHelper__ToArgb(const VariantArg* p0) {
    return convert_array(p0, kInts, "cmykPixels", argb_code, kColors);
}
void* behaviour::CmykColorHelper__ToArgb(int32_t p0) { return argb_color(argb_code(static_cast<uint32_t>(p0))); }
void* behaviour::CmykColorHelper__ToArgbIcc(const VariantArg* p0) { return behaviour::CmykColorHelper__ToArgb(p0); }
void* behaviour::CmykColorHelper__ToArgbIcc(const VariantArg* p0, const VariantArg*, const VariantArg*) {
    return behaviour::CmykColorHelper__ToArgb(p0);
}
void* behaviour::CmykColorHelper__ToArgbIcc(int32_t p0) { return behaviour::CmykColorHelper__ToArgb(p0); }
void* behaviour::CmykColorHelper__ToArgbIcc(int32_t p0, const VariantArg*, const VariantArg*) {
    return behaviour::CmykColorHelper__ToArgb(p0);
}
void* behaviour::CmykColorHelper__ToCmykIcc__ColorArray_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                      const VariantArg*) {
    return behaviour::CmykColorHelper__ToCmyk__ColorArray(p0);
}
void* behaviour::CmykColorHelper__ToCmykIcc__ColorArray(const VariantArg* p0) {
    return behaviour::CmykColorHelper__ToCmyk__ColorArray(p0);
}
int32_t behaviour::CmykColorHelper__ToCmykIcc__Color(const VariantArg* p0) {
    return behaviour::CmykColorHelper__ToCmyk__Color(p0);
}
int32_t behaviour::CmykColorHelper__ToCmykIcc__Color_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                   const VariantArg*) {
    return behaviour::CmykColorHelper__ToCmykIcc__Color(p0);
}
int32_t behaviour::CmykColorHelper__GetC(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).c);
}
int32_t behaviour::CmykColorHelper__GetM(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).m);
}
int32_t behaviour::CmykColorHelper__GetY(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).y);
}
int32_t behaviour::CmykColorHelper__GetK(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).k);
}
int32_t behaviour::CmykColorHelper__FromComponents(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    if (!components_ok(p0, p1, p2, p3)) return 0;
    return static_cast<int32_t>(packed({static_cast<uint32_t>(p0), static_cast<uint32_t>(p1),
                                        static_cast<uint32_t>(p2), static_cast<uint32_t>(p3)}));
}
void* behaviour::CmykColorHelper__ToCmykBytes(const VariantArg* p0, int32_t p1, int32_t p2) {
    return cmyk_bytes(p0, "argbPixels", p1, p2);
}
void* behaviour::CmykColorHelper__ToArgb32(const VariantArg* p0) {
    return convert_array(p0, kInts, "cmykPixels", argb_code, kInts);
}
void* behaviour::CmykColorHelper__ToCmykIccBytes(const VariantArg* p0, int32_t p1, int32_t p2, const VariantArg*,
                                               const VariantArg*) {
    return cmyk_bytes(p0, "pixels", p1, p2);
}

namespace {

std::string cmyk_part(void* h, const char* name) { return std::to_string(static_cast<int32_t>(get_int(h, name))); }
std::u16string cmyk_text(void* h) {
    return to_u16("CmykColor [C=" + cmyk_part(h, "C") + ", M=" + cmyk_part(h, "M") + ", Y=" + cmyk_part(h, "Y") +
                ", K=" + cmyk_part(h, "K") + "]");
}

const bool kTextRegistered = [] {
    gen::register_formatter(runtime_name::CmykColor, cmyk_text);
    return true;
}();

}  // namespace

// ---- what the pixel members share (common/colour_values.h) ----

uint32_t colours::cmyk_of_argb(uint32_t argb) { return packed(cmyk_of(argb)); }
uint32_t colours::argb_of_cmyk(uint32_t cmyk) { return argb_of(unpacked(cmyk)); }
bool colours::read_cmyk_colors(const VariantArg* arg, const char* param, std::vector<uint32_t>& out) {
    return read_array(arg, kCmyks, param, out);
}
void* colours::new_cmyk_array(const std::vector<uint32_t>& cmyk) { return new_array(kCmyks, cmyk); }
