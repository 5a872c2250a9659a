// What the stand-in's colour palettes compute: a palette is a list of ARGB entries with a compact flag.
// The palette helper makes the standard palettes, a copy keeps the entries, and the nearest entry is
// the one at the smallest squared distance over alpha, red, green and blue (the first of equals).
// The palette class and the palette interface answer alike on the same objects. A palette is built from
// ARGB ints or from colours; its entries read back as new arrays, so writes to them leave the palette as
// it is.
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/root.h>

#include "common/colour_values.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace standin;

namespace {

// The object behind each palette handle made here, plain or PSD; the runtime type given to the
// base is what tells the two apart. Its state lives in these C++ fields, so the methods below must
// reach it through palette_of. Entries are 0xAARRGGBB.
class Palette : public gen::Instance {
public:
    // The constructor takes the vector by value and moves it in, so a palette owns its entries
    // alone. It does not check the transparent index; psd_palette does that before any other value
    // than -1 gets here.
    Palette(const Type* type, std::vector<uint32_t> entries, bool compact, int16_t transparent = -1)
        : gen::Instance(type), entries(std::move(entries)), compact(compact), transparent(transparent) {}
    std::vector<uint32_t> entries;
    // Only kept, copied and reported back; no lookup or conversion here depends on it.
    bool compact;
    int16_t transparent;  // a PSD palette's transparent entry, -1 for none
};

// A new palette object held by the value (Null when the runtime type is missing).
py::Value new_palette(std::vector<uint32_t> entries, bool compact = false, const char* runtime = runtime_name::ColorPalette,
                      int16_t transparent = -1) {
    const Type* type = gen::runtime_type(runtime);
    if (type == nullptr) return py::Value();
    return py::Value::of_object(new Palette(type, std::move(entries), compact, transparent));
}

// The palette behind a handle; null with a managed exception for a null handle or another object.
Palette* palette_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    // The test is on the C++ class, not on the runtime type, so a PSD palette passes wherever a
    // plain palette is expected, and a handle to another managed object ends in an exception
    // instead of being read as a palette.
    auto* palette = dynamic_cast<Palette*>(obj);
    if (palette == nullptr) raise("System.InvalidCastException", "The object is not a colour palette.");
    return palette;
}
// For arguments that must not be null. Callers for which a null palette is valid, such as copy_of
// and colours::palette_entries, test for it first and then use the handle overload.
Palette* palette_of(const VariantArg* v) {
    if (v == nullptr || v->ptr == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'palette')");
        return nullptr;
    }
    return palette_of(v->ptr);
}

// The level must lie in 0 to 255, since a larger one would spill into the neighbouring channel.
// Level 0x80 gives 0xFF808080.
uint32_t gray(uint32_t level) { return 0xFF000000u | level << 16 | level << 8 | level; }

// `count` gray levels from black to white, or from white to black when the smallest index is white.
std::vector<uint32_t> grays(uint32_t count, bool min_is_white) {
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < count; ++k) {
        // The count must be at least 2 because count - 1 is the divisor. Multiplying first makes
        // the last level exactly 255: with 16 entries the levels are 0, 17, 34 ... 255, with 256
        // entries the level equals k.
        uint32_t level = k * 255u / (count - 1u);
        out.push_back(gray(min_is_white ? 255u - level : level));
    }
    return out;
}

int32_t nearest(const Palette& p, uint32_t argb) { return colours::nearest_entry(p.entries, argb); }

// Valid indexes run from 0 to size - 1, so an empty palette refuses every index. On failure an
// exception is pending and out is left unwritten.
bool entry_at(const Palette& p, int32_t index, uint32_t& out) {
    if (index < 0 || static_cast<size_t>(index) >= p.entries.size()) {
        std::string msg = "Index " + std::to_string(index) + " lies outside the palette of " +
                          std::to_string(p.entries.size()) + " entries.";
        raise("System.ArgumentOutOfRangeException", msg.c_str());
        return false;
    }
    out = p.entries[static_cast<size_t>(index)];
    return true;
}

// The members both palette types share, on the object behind `self`.
int32_t nearest_index(void* self, uint32_t argb) {
    Palette* p = palette_of(self);
    // Three kinds of answer: an index, -1 when the palette has no entries, and 0 for a bad handle.
    // The last looks like a real index, so only the pending exception tells them apart.
    return p != nullptr ? nearest(*p, argb) : 0;
}
int32_t nearest_index(void* self, const VariantArg* color) {
    Palette* p = palette_of(self);
    return p != nullptr ? nearest(*p, colours::argb_of(color != nullptr ? color->ptr : nullptr)) : 0;
}
int32_t argb_at(void* self, int32_t index) {
    Palette* p = palette_of(self);
    uint32_t argb = 0;
    // The bits are returned unchanged as a signed number, so opaque black 0xFF000000 reads as
    // -16777216. A 0 is either a failure with an exception pending or an entry that really is
    // 0x00000000.
    return p != nullptr && entry_at(*p, index, argb) ? static_cast<int32_t>(argb) : 0;
}
void* color_at(void* self, int32_t index) {
    Palette* p = palette_of(self);
    uint32_t argb = 0;
    // The conditions run in order, so the colour object is made only once both the handle and the
    // index have proved good.
    return p != nullptr && entry_at(*p, index, argb) ? colours::new_argb_color(argb) : nullptr;
}
int32_t entries_count(void* self) {
    Palette* p = palette_of(self);
    return p != nullptr ? static_cast<int32_t>(p->entries.size()) : 0;
}
uint8_t is_compact(void* self) {
    Palette* p = palette_of(self);
    return p != nullptr && p->compact;
}

// A new palette from an int array or a colour array argument (compact as asked).
void* palette_from(const VariantArg* entries, bool colors, bool compact) {
    std::vector<uint32_t> argb;
    // The two readers fill the same ARGB vector, so everything after this line is independent of
    // the argument's kind. When the read fails no palette is made.
    bool ok = colors ? colours::read_argb_colors(entries, "entries", argb)
                     : colours::read_argb_ints(entries, "argb32Entries", argb);
    return ok ? gen::handle_result(new_palette(std::move(argb), compact)) : nullptr;
}
void* argb_entries(void* self) {
    Palette* p = palette_of(self);
    return p != nullptr ? colours::new_int_array(p->entries) : nullptr;
}
void* color_entries(void* self) {
    Palette* p = palette_of(self);
    return p != nullptr ? colours::new_color_array(p->entries) : nullptr;
}

// A copy of a palette (null for a null palette), compact as asked or as the source.
void* copy_of(const VariantArg* source, int compact) {
    // A null source is a valid input and gives null with no exception raised here, unlike a handle
    // to something that is not a palette.
    if (source == nullptr || source->ptr == nullptr) return nullptr;
    Palette* p = palette_of(source->ptr);
    if (p == nullptr) return nullptr;
    // The compact argument has three states: negative keeps the source's flag, 0 clears it,
    // anything else sets it. The result is a plain ColorPalette with no transparent entry, even
    // when the source is a PSD palette; PsdColorPalette__CopyPalette is the one that keeps it.
    return gen::handle_result(new_palette(p->entries, compact < 0 ? p->compact : compact != 0));
}

}  // namespace

// ==== ColorPalette ====================================================================================

void* behaviour::ColorPalette__ctor__int32Array_bool(const VariantArg* p0, uint8_t p1) {
    return palette_from(p0, false, p1 != 0);
}
void* behaviour::ColorPalette__ctor__int32Array(const VariantArg* p0) { return palette_from(p0, false, false); }
void* behaviour::ColorPalette__ctor__ColorArray_bool(const VariantArg* p0, uint8_t p1) {
    return palette_from(p0, true, p1 != 0);
}
void* behaviour::ColorPalette__ctor__ColorArray(const VariantArg* p0) { return palette_from(p0, true, false); }
// The comparison yields 0 or 1, so a caller's flag can never be mistaken for the -1 that means "as
// the source".
void* behaviour::ColorPalette__CopyPalette(const VariantArg* p0, uint8_t p1) { return copy_of(p0, p1 != 0); }
void* behaviour::ColorPalette__CopyPalette(const VariantArg* p0) { return copy_of(p0, -1); }
int32_t behaviour::ColorPalette__GetNearestColorIndex(void* self, int32_t p1) {
    // The signed argument is reinterpreted bit for bit: -1 becomes 0xFFFFFFFF, opaque white.
    return nearest_index(self, static_cast<uint32_t>(p1));
}
int32_t behaviour::ColorPalette__GetNearestColorIndex(void* self, const VariantArg* p1) {
    return nearest_index(self, p1);
}
int32_t behaviour::ColorPalette__GetArgb32Color(void* self, int32_t p1) { return argb_at(self, p1); }
void* behaviour::ColorPalette__GetColor(void* self, int32_t p1) { return color_at(self, p1); }
int32_t behaviour::ColorPalette__get_EntriesCount(void* self) { return entries_count(self); }
void* behaviour::ColorPalette__get_Argb32Entries(void* self) { return argb_entries(self); }
void* behaviour::ColorPalette__get_Entries(void* self) { return color_entries(self); }
uint8_t behaviour::ColorPalette__get_IsCompactPalette(void* self) { return is_compact(self); }

// ==== IColorPalette ===================================================================================

int32_t behaviour::IColorPalette__GetNearestColorIndex(void* self, int32_t p1) {
    return nearest_index(self, static_cast<uint32_t>(p1));
}
int32_t behaviour::IColorPalette__GetNearestColorIndex(void* self, const VariantArg* p1) {
    return nearest_index(self, p1);
}
int32_t behaviour::IColorPalette__GetArgb32Color(void* self, int32_t p1) { return argb_at(self, p1); }
void* behaviour::IColorPalette__GetColor(void* self, int32_t p1) { return color_at(self, p1); }
int32_t behaviour::IColorPalette__get_EntriesCount(void* self) { return entries_count(self); }
void* behaviour::IColorPalette__get_Argb32Entries(void* self) { return argb_entries(self); }
void* behaviour::IColorPalette__get_Entries(void* self) { return color_entries(self); }
uint8_t behaviour::IColorPalette__get_IsCompactPalette(void* self) { return is_compact(self); }

// ==== ColorPaletteHelper ==============================================================================
// Monochrome: black and white. 4 bits: the sixteen colours of the classic display palette. 8 bits:
// three bits of red, three of green and two of blue (index rrrgggbb). Gray palettes: evenly spaced
// levels, black first unless the smallest index is white.

void behaviour::ColorPaletteHelper__CreateMonochrome(PyObjectOutArg* out) {
    gen::fill_record(out, new_palette({0xFF000000u, 0xFFFFFFFFu}));
}
void behaviour::ColorPaletteHelper__Create4Bit(PyObjectOutArg* out) {
    // The position is the colour's index, so the order matters: 1 to 6 are the half-bright
    // colours, 7 the light gray, 8 the darker gray, 9 to 14 the full-bright colours, with black
    // and white at the ends.
    gen::fill_record(out, new_palette({0xFF000000u, 0xFF800000u, 0xFF008000u, 0xFF808000u, 0xFF000080u, 0xFF800080u,
                                       0xFF008080u, 0xFFC0C0C0u, 0xFF808080u, 0xFFFF0000u, 0xFF00FF00u, 0xFFFFFF00u,
                                       0xFF0000FFu, 0xFFFF00FFu, 0xFF00FFFFu, 0xFFFFFFFFu}));
}
void behaviour::ColorPaletteHelper__Create4BitGrayscale(uint8_t p0, PyObjectOutArg* out) {
    gen::fill_record(out, new_palette(grays(16, p0 != 0)));
}
void behaviour::ColorPaletteHelper__Create8Bit(PyObjectOutArg* out) {
    std::vector<uint32_t> entries;
    for (uint32_t k = 0; k < 256; ++k) {
        // Each field is stretched to 0 to 255, multiplying before dividing so that the top value
        // reaches 255. Index 182 is 101 101 10 in binary: red and green are 5 * 255 / 7 = 182 and
        // blue is 2 * 255 / 3 = 170, giving 0xFFB6B6AA.
        uint32_t r = (k >> 5 & 7u) * 255u / 7u, g = (k >> 2 & 7u) * 255u / 7u, b = (k & 3u) * 255u / 3u;
        entries.push_back(0xFF000000u | r << 16 | g << 8 | b);
    }
    gen::fill_record(out, new_palette(std::move(entries)));
}
void behaviour::ColorPaletteHelper__Create8BitGrayscale(uint8_t p0, PyObjectOutArg* out) {
    gen::fill_record(out, new_palette(grays(256, p0 != 0)));
}
// Whether an entry is not fully opaque.
uint8_t behaviour::ColorPaletteHelper__HasTransparentColors(const VariantArg* p0) {
    Palette* p = palette_of(p0);
    if (p == nullptr) return 0;
    // Only the alpha of the entries counts, and 0xFE is already enough. The transparent index of a
    // PSD palette is not looked at.
    for (uint32_t argb : p->entries)
        if ((argb >> 24) != 0xFFu) return 1;
    return 0;
}

// Gives code outside this file access to new_palette, which is local to it. The palette is plain
// and not compact, and the value is Null when the runtime type is missing.
py::Value colours::palette_value(std::vector<uint32_t> entries) { return new_palette(std::move(entries)); }

// A linear scan over all entries; -1 is returned for an empty list. For 0xFF808080 against black
// and white the distances are 3 * 128 * 128 = 49152 and 3 * 127 * 127 = 48387, so white at index 1
// wins.
int32_t colours::nearest_entry(const std::vector<uint32_t>& entries, uint32_t argb) {
    int32_t best = -1;
    uint64_t best_distance = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        uint64_t distance = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            // The bytes are widened to signed numbers before subtracting, because the difference
            // can be negative. Alpha weighs as much as a colour channel, and the sum is at most 4
            // * 255 * 255 = 260100.
            int64_t d = static_cast<int64_t>(argb >> shift & 0xFFu) - static_cast<int64_t>(entries[k] >> shift & 0xFFu);
            distance += static_cast<uint64_t>(d * d);
        }
        // The negative best lets the first entry in whatever its distance; after that the strict
        // comparison keeps the earlier of two equally near entries.
        if (best < 0 || distance < best_distance) best = static_cast<int32_t>(k), best_distance = distance;
    }
    return best;
}

// A null palette counts as success with no entries. False means the handle was bad and an
// exception is pending; out is empty then, since it is cleared first.
bool colours::palette_entries(const VariantArg* palette, std::vector<uint32_t>& out) {
    out.clear();
    if (palette == nullptr || palette->ptr == nullptr) return true;
    Palette* p = palette_of(palette->ptr);
    if (p == nullptr) return false;
    out = p->entries;
    return true;
}

// ==== PsdColorPalette =================================================================================
// A PSD palette is a palette with a transparent entry (-1 for none). Its raw entries are the file's colour
// table: the red samples of every entry, then the green ones, then the blue ones.

namespace {

// All PSD palettes are made through here, which keeps the rule that the transparent index is -1 or
// the index of an existing entry. With 256 entries 255 is accepted and 256 refused; with none only
// -1 is. The check needs the size, so it must come before the entries are moved away.
void* psd_palette(std::vector<uint32_t> entries, bool compact, int16_t transparent) {
    if (transparent < -1 || (transparent >= 0 && size_t(transparent) >= entries.size())) {
        raise("System.ArgumentOutOfRangeException",
              "Specified argument was out of the range of valid values. (Parameter 'transparentIndex')");
        return nullptr;
    }
    return gen::handle_result(new_palette(std::move(entries), compact, runtime_name::PsdColorPalette, transparent));
}
void* psd_of_palette(const VariantArg* source, int16_t transparent) {
    Palette* p = palette_of(source);
    // The transparent entry comes from the argument alone: building from a PSD palette with -1
    // drops the one the source had, while its compact flag is kept.
    return p != nullptr ? psd_palette(p->entries, p->compact, transparent) : nullptr;
}
void* psd_of_entries(const VariantArg* entries, bool colors, bool compact, int16_t transparent) {
    std::vector<uint32_t> argb;
    bool ok = colors ? colours::read_argb_colors(entries, "colorPaletteEntries", argb)
                     : colours::read_argb_ints(entries, "colorPaletteArgb32Entries", argb);
    return ok ? psd_palette(std::move(argb), compact, transparent) : nullptr;
}
void* psd_of_raw(const PyBytesArg* raw, int16_t transparent, bool compact) {
    // A negative length is treated as a null array. A length of 0 is valid and gives an empty
    // palette, in which case the data pointer is never read.
    if (raw == nullptr || raw->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'rawEntriesData')");
        return nullptr;
    }
    if (raw->length % 3 != 0) {
        raise("System.ArgumentException", "The raw entries hold three samples (red, green, blue) for every entry.");
        return nullptr;
    }
    const auto* b = static_cast<const uint8_t*>(raw->data);
    size_t n = size_t(raw->length) / 3;
    std::vector<uint32_t> entries(n);
    // The samples lie in three planes of n bytes, not in triples. For the six bytes 10 20 30 40 50
    // 60 (hex) n is 2, and the entries are 0xFF103050 and 0xFF204060. The table holds no alpha, so
    // every entry becomes opaque.
    for (size_t k = 0; k < n; ++k) entries[k] = 0xFF000000u | uint32_t(b[k]) << 16 | uint32_t(b[n + k]) << 8 | b[2 * n + k];
    return psd_palette(std::move(entries), compact, transparent);
}
// The transparent entry of the PSD palette behind `self`, -1 for none (or a bad handle).
int16_t transparent_of(void* self) {
    Palette* p = palette_of(self);
    return p != nullptr ? p->transparent : -1;
}

}  // namespace

void* behaviour::PsdColorPalette__ctor__IColorPalette(const VariantArg* p0) { return psd_of_palette(p0, -1); }
void* behaviour::PsdColorPalette__ctor__IColorPalette_int16(const VariantArg* p0, int16_t p1) { return psd_of_palette(p0, p1); }
void* behaviour::PsdColorPalette__ctor__ColorArray(const VariantArg* p0) { return psd_of_entries(p0, true, false, -1); }
void* behaviour::PsdColorPalette__ctor__ColorArray_int16(const VariantArg* p0, int16_t p1) {
    return psd_of_entries(p0, true, false, p1);
}
void* behaviour::PsdColorPalette__ctor__ColorArray_bool(const VariantArg* p0, uint8_t p1) {
    return psd_of_entries(p0, true, p1 != 0, -1);
}
// The transparent index comes before the compact flag in this signature but after it in
// psd_of_entries, so the two are passed in swapped order.
void* behaviour::PsdColorPalette__ctor(const VariantArg* p0, int16_t p1, uint8_t p2) { return psd_of_entries(p0, true, p2 != 0, p1); }
void* behaviour::PsdColorPalette__ctor__int32Array_bool(const VariantArg* p0, uint8_t p1) {
    return psd_of_entries(p0, false, p1 != 0, -1);
}
void* behaviour::PsdColorPalette__ctor(const PyBytesArg* p0, uint8_t p1) { return psd_of_raw(p0, -1, p1 != 0); }
void* behaviour::PsdColorPalette__ctor(const PyBytesArg* p0) { return psd_of_raw(p0, -1, false); }
void* behaviour::PsdColorPalette__ctor(const PyBytesArg* p0, int16_t p1, uint8_t p2) { return psd_of_raw(p0, p1, p2 != 0); }
void* behaviour::PsdColorPalette__ctor(const PyBytesArg* p0, int16_t p1) { return psd_of_raw(p0, p1, false); }
// A copy keeps the entries (and a PSD palette's transparent entry); null for a null palette.
void* behaviour::PsdColorPalette__CopyPalette(const VariantArg* p0, uint8_t p1) {
    if (p0 == nullptr || p0->ptr == nullptr) return nullptr;
    Palette* p = palette_of(p0->ptr);
    // The source may be a plain palette; its transparent index is -1, so the copy is a PSD palette
    // without a transparent entry.
    return p != nullptr ? psd_palette(p->entries, p1 != 0, p->transparent) : nullptr;
}
void* behaviour::PsdColorPalette__CopyPalette(const VariantArg* p0) {
    if (p0 == nullptr || p0->ptr == nullptr) return nullptr;
    Palette* p = palette_of(p0->ptr);
    return p != nullptr ? psd_palette(p->entries, p->compact, p->transparent) : nullptr;
}
int32_t behaviour::PsdColorPalette__GetNearestColorIndex(void* self, int32_t p1) { return nearest_index(self, uint32_t(p1)); }
int32_t behaviour::PsdColorPalette__GetNearestColorIndex(void* self, const VariantArg* p1) { return nearest_index(self, p1); }
int32_t behaviour::PsdColorPalette__GetArgb32Color(void* self, int32_t p1) { return argb_at(self, p1); }
void* behaviour::PsdColorPalette__GetColor(void* self, int32_t p1) { return color_at(self, p1); }
int32_t behaviour::PsdColorPalette__get_EntriesCount(void* self) { return entries_count(self); }
void* behaviour::PsdColorPalette__get_Argb32Entries(void* self) { return argb_entries(self); }
void* behaviour::PsdColorPalette__get_Entries(void* self) { return color_entries(self); }
uint8_t behaviour::PsdColorPalette__get_IsCompactPalette(void* self) { return is_compact(self); }
int16_t behaviour::PsdColorPalette__get_TransparentIndex(void* self) { return transparent_of(self); }
// Index 0 is a valid transparent entry, hence the comparison with 0 and not a test for nonzero.
uint8_t behaviour::PsdColorPalette__get_HasTransparentColor(void* self) { return transparent_of(self) >= 0; }
void* behaviour::PsdColorPalette__get_TransparentColor(void* self) {
    int16_t k = transparent_of(self);
    // An index of -1 can mean no transparent entry or a bad handle. The pending exception decides:
    // with one the answer is null, without one it is a colour made from ARGB 0.
    return k >= 0 ? color_at(self, k) : (py::py_error_pending() ? nullptr : colours::new_argb_color(0));
}
void* behaviour::PsdColorPalette__get_RawEntries(void* self) {
    Palette* p = palette_of(self);
    if (p == nullptr) return nullptr;
    size_t n = p->entries.size();
    py::Value raw;
    raw.tag = py::Value::Tag::Bytes;
    raw.bytes.resize(3 * n);
    for (size_t k = 0; k < n; ++k) {
        // The inverse of psd_of_raw: entry k is spread over positions k, n + k and 2 * n + k.
        // Alpha is not written, so an entry 0x80102030 that goes out and back in this way returns
        // as 0xFF102030.
        raw.bytes[k] = uint8_t(p->entries[k] >> 16), raw.bytes[n + k] = uint8_t(p->entries[k] >> 8);
        raw.bytes[2 * n + k] = uint8_t(p->entries[k]);
    }
    return gen::bytes_result(raw);
}
// Counts bytes, not entries, and so matches the length of the raw entries: 256 entries give 768. A
// bad handle gives 0 with an exception pending.
int32_t behaviour::PsdColorPalette__get_RawEntriesCount(void* self) { return 3 * entries_count(self); }
// The interface members forward to the class members, so a change to those holds for both.
int16_t behaviour::IPsdColorPalette__get_TransparentIndex(void* self) { return behaviour::PsdColorPalette__get_TransparentIndex(self); }
uint8_t behaviour::IPsdColorPalette__get_HasTransparentColor(void* self) { return behaviour::PsdColorPalette__get_HasTransparentColor(self); }
void* behaviour::IPsdColorPalette__get_TransparentColor(void* self) { return behaviour::PsdColorPalette__get_TransparentColor(self); }
void* behaviour::IPsdColorPalette__get_RawEntries(void* self) { return behaviour::PsdColorPalette__get_RawEntries(self); }
int32_t behaviour::IPsdColorPalette__get_RawEntriesCount(void* self) { return behaviour::PsdColorPalette__get_RawEntriesCount(self); }
