// CMYK conversions of the stand-in's colours: CMYK colour values, the CMYK helper's packed ints and byte
// arrays, and the element-by-element conversions of managed int, colour and CMYK colour arrays. A CMYK
// colour keeps the property slots C, M, Y and K and shows "CmykColor [C=1, M=2, Y=3, K=4]". The ICC members
// convert through colour profiles (LittleCMS): the ones their profile streams hold, else sRGB and the press
// profile.
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

#include "common/colour_values.h"
#include "common/properties.h"
#include "images/image_io.h"
#include "standin/imaging/icc_transforms.h"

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

// ---- through ICC profiles ----
// The ICC members convert 8-bit samples through the transform of their two profiles: RGB from the colour's
// bytes, CMYK from the components turned into stored ink samples (255 - component: the profiles' samples
// run from full ink at 0 to no ink at full scale, the components from no ink at 0). Results are opaque, as
// the formula's are.

namespace icc = imaging::icc;

struct Profiles {
    icc::ProfileRef rgb, cmyk;
};
Profiles default_profiles() { return {icc::srgb(), icc::default_for(icc::Space::CMYK, 1)}; }

// The bytes of the ICC profile a stream holds from its position: its header, then as far as the size the
// header declares (no further: the stream is left past the profile). A size beyond what any profile may hold
// is not read at all (the profile read then refuses it). False with an exception pending.
bool profile_bytes(streams::Stream& s, std::vector<uint8_t>& out) {
    constexpr size_t kHeader = 128, kMost = size_t(64) << 20;
    uint8_t chunk[16384];
    auto read_to = [&](size_t size) {
        while (out.size() < size) {
            int32_t want = int32_t(std::min(sizeof chunk, size - out.size()));
            int32_t got = s.read(chunk, want);
            if (got < 0 || py::py_error_pending()) return false;
            if (got == 0) return true;
            out.insert(out.end(), chunk, chunk + std::min(got, want));
        }
        return true;
    };
    if (!read_to(kHeader)) return false;
    if (out.size() < 4) return true;
    const size_t declared = size_t(out[0]) << 24 | size_t(out[1]) << 16 | size_t(out[2]) << 8 | out[3];
    return declared > kMost || read_to(declared);
}

// The profile of `space` a stream argument holds; false with ArgumentNullException for none, or
// ArgumentException naming the parameter and saying why the stream holds no such profile.
bool profile_arg(const VariantArg* arg, icc::Space space, const char* param, icc::ProfileRef& out) {
    if (arg == nullptr || arg->ptr == nullptr) {
        raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + param + "')").c_str());
        return false;
    }
    std::vector<uint8_t> data;
    if (!images::with_stream(arg, [&](streams::Stream& s) { return profile_bytes(s, data); })) return false;
    std::string why;
    out = icc::read(data.data(), data.size(), space, &why);
    if (out != nullptr) return true;
    const char* name = space == icc::Space::CMYK ? "CMYK" : "RGB";
    raise("System.ArgumentException", (std::string("The stream holds no ICC profile of ") + name + " colours: " + why +
                                       ". (Parameter '" + param + "')").c_str());
    return false;
}
// The profile stream arguments of an ICC member, in the order it takes them; none given: the defaults.
struct Streams {
    const VariantArg *rgb = nullptr, *cmyk = nullptr;
    bool given = false, rgb_first = false;
};
const Streams kDefaults{};
Streams rgb_then_cmyk(const VariantArg* rgb, const VariantArg* cmyk) { return {rgb, cmyk, true, true}; }
Streams cmyk_then_rgb(const VariantArg* cmyk, const VariantArg* rgb) { return {rgb, cmyk, true, false}; }

// The profiles of a member's stream arguments, each checked in the order the member takes them.
bool profiles_of(const Streams& s, Profiles& out) {
    out = default_profiles();
    if (!s.given) return true;
    if (s.rgb_first)
        return profile_arg(s.rgb, icc::Space::RGB, "rgbIccStream", out.rgb) &&
               profile_arg(s.cmyk, icc::Space::CMYK, "cmykIccStream", out.cmyk);
    return profile_arg(s.cmyk, icc::Space::CMYK, "cmykIccStream", out.cmyk) &&
           profile_arg(s.rgb, icc::Space::RGB, "rgbIccStream", out.rgb);
}

// Codes converted in place, a run at a time through buffers on the stack: ARGB to packed CMYK (`to_cmyk`)
// or packed CMYK to opaque ARGB.
bool icc_codes(uint32_t* codes, size_t count, const Profiles& p, bool to_cmyk) {
    constexpr size_t kRun = 256;
    uint8_t in[4][kRun], out[4][kRun];
    const void* in_planes[4] = {in[0], in[1], in[2], in[3]};
    void* out_planes[4] = {out[0], out[1], out[2], out[3]};
    try {
        const icc::TransformRef t = to_cmyk ? icc::transform(p.rgb, 1, p.cmyk, 1) : icc::transform(p.cmyk, 1, p.rgb, 1);
        for (size_t at = 0; at < count; at += kRun) {
            const size_t n = std::min(kRun, count - at);
            uint32_t* run = codes + at;
            for (size_t k = 0; k < n; ++k)  // RGB from the colour's red byte down; ink from c's, inverted
                for (int c = 0; c < (to_cmyk ? 3 : 4); ++c)
                    in[c][k] = to_cmyk ? uint8_t(run[k] >> (16 - 8 * c))
                                       : uint8_t(255u - (run[k] >> (24 - 8 * c) & 0xFFu));
            if (to_cmyk) {
                t->planes(in_planes, out_planes, n);
                for (size_t k = 0; k < n; ++k)
                    run[k] = packed({255u - out[0][k], 255u - out[1][k], 255u - out[2][k], 255u - out[3][k]});
            } else {
                for (size_t k = 0; k < n; ++k) run[k] = 0xFF000000u;
                t->argb(in_planes, run, n);
            }
        }
    } catch (const std::bad_alloc&) {
        raise("System.OutOfMemoryException", "Insufficient memory to convert the colours.");
        return false;
    }
    return true;
}
// One code converted with the profiles of the streams (the value read before them); false with a managed
// exception.
bool icc_code(uint32_t& code, const Streams& streams, bool to_cmyk) {
    Profiles p;
    if (py::py_error_pending() || !profiles_of(streams, p)) return false;
    return icc_codes(&code, 1, p, to_cmyk);
}
// The array conversion through the profiles; the array is read (and refused) before the streams are.
void* convert_array_icc(const VariantArg* arg, const ArrayOf& from, const char* param, const Streams& streams,
                        bool to_cmyk, const ArrayOf& to) {
    std::vector<uint32_t> codes;
    Profiles p;
    if (!read_array(arg, from, param, codes) || !profiles_of(streams, p) ||
        !icc_codes(codes.data(), codes.size(), p, to_cmyk))
        return nullptr;
    return new_array(to, codes);
}

// The element conversions of the single-value members: ARGB to packed CMYK and back (opaque).
uint32_t cmyk_code(uint32_t argb) { return packed(cmyk_of(argb)); }
uint32_t argb_code(uint32_t cmyk) { return argb_of(unpacked(cmyk)); }

// The CMYK bytes (c, m, y, k for each pixel) of `length` ARGB pixels of an int array from `start`: by the
// formula, or with `streams` through their profiles (read after the bounds are checked).
void* cmyk_bytes(const VariantArg* arg, const char* param, int32_t start, int32_t length,
                 const Streams* streams = nullptr) {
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
    std::vector<uint32_t> codes(argb.begin() + start, argb.begin() + start + length);
    Profiles p;
    if (streams != nullptr && (!profiles_of(*streams, p) || !icc_codes(codes.data(), codes.size(), p, true)))
        return nullptr;
    py::Value out;
    out.tag = py::Value::Tag::Bytes;
    out.bytes.reserve(codes.size() * 4);
    for (uint32_t code : codes) {
        Cmyk c = streams != nullptr ? unpacked(code) : cmyk_of(code);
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
// The ICC conversions: with sRGB and the press profile, or with the profiles the streams hold.
namespace {
void* cmyk_icc(const VariantArg* color, const Streams& streams) {
    uint32_t code = colours::argb_of(handle_of(color));
    return icc_code(code, streams, true) ? new_cmyk(unpacked(code)) : nullptr;
}
void* color_icc(const VariantArg* cmyk, const Streams& streams) {
    uint32_t code = packed(read_cmyk(handle_of(cmyk)));
    return icc_code(code, streams, false) ? argb_color(code) : nullptr;
}
}  // namespace

void* behaviour::Color__ToCmykIcc__Color(const VariantArg* p0) { return cmyk_icc(p0, kDefaults); }
void* behaviour::Color__ToCmykIcc__ColorArray(const VariantArg* p0) {
    return convert_array_icc(p0, kColors, "pixels", kDefaults, true, kCmyks);
}
void* behaviour::Color__ToCmykIcc__ColorArray_stream_stream(const VariantArg* p0, const VariantArg* p1,
                                                            const VariantArg* p2) {
    return convert_array_icc(p0, kColors, "pixels", rgb_then_cmyk(p1, p2), true, kCmyks);
}
void* behaviour::Color__ToCmykIcc__Color_stream_stream(const VariantArg* p0, const VariantArg* p1, const VariantArg* p2) {
    return cmyk_icc(p0, rgb_then_cmyk(p1, p2));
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
    return convert_array_icc(p0, kCmyks, "cmykPixels", kDefaults, false, kColors);
}
void* behaviour::CmykColor__ToColorIcc__CmykColor(const VariantArg* p0) { return color_icc(p0, kDefaults); }
void* behaviour::CmykColor__ToColorIcc__CmykColorArray_stream_stream(const VariantArg* p0, const VariantArg* p1,
                                                                     const VariantArg* p2) {
    return convert_array_icc(p0, kCmyks, "cmykPixels", cmyk_then_rgb(p1, p2), false, kColors);
}
void* behaviour::CmykColor__ToColorIcc__CmykColor_stream_stream(const VariantArg* p0, const VariantArg* p1,
                                                                const VariantArg* p2) {
    return color_icc(p0, cmyk_then_rgb(p1, p2));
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
void* behaviour::CmykColorHelper__ToArgbIcc(const VariantArg* p0) {
    return convert_array_icc(p0, kInts, "cmykPixels", kDefaults, false, kColors);
}
void* behaviour::CmykColorHelper__ToArgbIcc(const VariantArg* p0, const VariantArg* p1, const VariantArg* p2) {
    return convert_array_icc(p0, kInts, "cmykPixels", cmyk_then_rgb(p1, p2), false, kColors);
}
void* behaviour::CmykColorHelper__ToArgbIcc(int32_t p0) {
    uint32_t code = static_cast<uint32_t>(p0);
    return icc_code(code, kDefaults, false) ? argb_color(code) : nullptr;
}
void* behaviour::CmykColorHelper__ToArgbIcc(int32_t p0, const VariantArg* p1, const VariantArg* p2) {
    uint32_t code = static_cast<uint32_t>(p0);
    return icc_code(code, cmyk_then_rgb(p1, p2), false) ? argb_color(code) : nullptr;
}
void* behaviour::CmykColorHelper__ToCmykIcc__ColorArray_stream_stream(const VariantArg* p0, const VariantArg* p1,
                                                                      const VariantArg* p2) {
    return convert_array_icc(p0, kColors, "pixels", rgb_then_cmyk(p1, p2), true, kInts);
}
void* behaviour::CmykColorHelper__ToCmykIcc__ColorArray(const VariantArg* p0) {
    return convert_array_icc(p0, kColors, "pixels", kDefaults, true, kInts);
}
int32_t behaviour::CmykColorHelper__ToCmykIcc__Color(const VariantArg* p0) {
    uint32_t code = colours::argb_of(handle_of(p0));
    return icc_code(code, kDefaults, true) ? static_cast<int32_t>(code) : 0;
}
int32_t behaviour::CmykColorHelper__ToCmykIcc__Color_stream_stream(const VariantArg* p0, const VariantArg* p1,
                                                                   const VariantArg* p2) {
    uint32_t code = colours::argb_of(handle_of(p0));
    return icc_code(code, rgb_then_cmyk(p1, p2), true) ? static_cast<int32_t>(code) : 0;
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
void* behaviour::CmykColorHelper__ToCmykIccBytes(const VariantArg* p0, int32_t p1, int32_t p2, const VariantArg* p3,
                                               const VariantArg* p4) {
    const Streams streams = rgb_then_cmyk(p3, p4);
    return cmyk_bytes(p0, "pixels", p1, p2, &streams);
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
