// Images drawn on the drawing surface: the image attributes (colour matrices with their gray handling,
// thresholds, gammas, colour keys, output channels and remap tables, kept for each adjust type) applied to
// a copy of the source's pixels, which cairo then maps from the source rectangle onto the destination
// rectangle or parallelogram, filtered as the surface's interpolation mode says.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include "common/colour_values.h"
#include "drawing/drawing_profiles.h"
#include "drawing/drawing_surface.h"
#include "images/document_hook.h"
#include "images/rasters.h"
#include "standin/psdfile/colour_profiles.h"

using namespace standin;
using namespace standin::drawing;

namespace {

// ---- image attributes ----------------------------------------------------------------------------------
// Each setting is kept as a property named for it and its adjust type ("Gamma@1"); the default type's
// settings serve a type that has none of its own.

constexpr int kTypes = 5;  // default, bitmap, brush, pen, text

// Returns false after raising, so a caller has to stop on false and store nothing. Types 0 to 4
// pass; -1 and 5 are refused.
bool type_ok(int32_t type) {
    if (type >= 0 && type < kTypes) return true;
    raise("System.ArgumentException", "The color adjust type is not valid. (Parameter 'type')");
    return false;
}
std::string key(const char* name, int32_t type) { return std::string(name) + "@" + std::to_string(type); }
// Setters that store through here need no type check of their own: a bad type raises and leaves
// the attributes as they were. Beside the value it sets the type's "Any" mark, which
// adjustments_of reads to choose between the bitmap type's settings and the default ones.
void keep(void* self, const char* name, int32_t type, py::Value v) {
    if (!type_ok(type)) return;
    *gen::property(self, key(name, type).c_str()) = std::move(v);
    *gen::property(self, key("Any", type).c_str()) = gen::of_int(1);
}
// An empty value stands for "not set", which is what adjustments_of tests for. The "Any" mark is
// left alone, so a type that was once given a setting goes on being read in place of the default
// type after that setting is cleared.
void drop(void* self, const char* name, int32_t type) {
    if (type_ok(type)) *gen::property(self, key(name, type).c_str()) = py::Value();
}
// Flattens the 25 elements row by row, so row r, column c lands at index r * 5 + c; Matrix40, the
// first element of the last row, is at 20. adjusted() relies on this layout. The numbers are
// copied, so a later change to the matrix object does not reach the attributes.
py::Value matrix_value(void* matrix) {
    std::vector<double> m;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) m.push_back(num(matrix, ("Matrix" + std::to_string(r) + std::to_string(c)).c_str()));
    return held(float_array(m));
}
// All arguments are checked before the first keep, so a refused call leaves the earlier matrices
// whole. The flag decides what happens to grays in adjusted(): 0 treats them as any colour, 1
// leaves them out of the matrix, 2 gives them the gray matrix.
void set_matrices(void* self, void* colour, void* gray, int32_t flags, int32_t type) {
    if (null_argument(colour, "newColorMatrix") || !type_ok(type)) return;
    if (flags < 0 || flags > 2) {
        raise("System.ArgumentException", "The color matrix flag is not valid. (Parameter 'flags')");
        return;
    }
    // Flag 2 needs a gray matrix, so the SetColorMatrix overloads, which pass null for it, raise
    // here when called with that flag.
    if (flags == 2 && null_argument(gray, "grayMatrix")) return;
    keep(self, "ColorMatrix", type, matrix_value(colour));
    keep(self, "MatrixFlags", type, gen::of_int(flags));
    // Without a gray matrix an earlier one stays stored. It has no effect, as it is read under
    // flag 2 alone and that flag requires a new one.
    if (gray != nullptr) keep(self, "GrayMatrix", type, matrix_value(gray));
}
// Stores the map as a flat list of old and new colours in turn: two entries give four numbers, old
// at even positions and new at odd ones. The adjust type is checked last, inside keep.
void set_remap(void* self, const VariantArg* map, int32_t type, const char* name) {
    if (null_argument(handle_of(map), "map")) return;
    coll::Values items = array_items(map, kColorMapList, runtime_name::ColorMap_array);
    // Reading the array can leave an error pending; storing a table after that would replace the
    // earlier one with incomplete data.
    if (py::py_error_pending()) return;
    std::vector<uint32_t> pairs;
    for (const py::Value& item : items) {
        // Null entries are skipped as a whole, which keeps the old and new colours in step.
        if (item.obj == nullptr) continue;
        void* h = new_handle(item.obj);
        py::Value from = get_value(h, "OldColor"), to = get_value(h, "NewColor");
        free_handle(h);
        // Argb reads as a signed 32-bit number: through int64 to keep its bits (a negative double has no
        // unsigned value).
        auto argb = [](const py::Value& v) { return v.obj != nullptr ? uint32_t(int64_t(field(v, "Argb"))) : 0u; };
        pairs.push_back(argb(from)), pairs.push_back(argb(to));
    }
    keep(self, name, type, held(colours::new_int_array(pairs)));
}

// The settings that apply to images: the bitmap type's, else the default type's.
struct Adjustments {
    // True means the pixels can be left untouched; adjust_pixels then returns without looping over
    // them.
    bool none = true;
    // Either empty or 25 numbers in the row order of matrix_value; any other size is treated as no
    // matrix.
    std::vector<double> matrix, gray;
    int64_t flags = 0;
    // The starting values mean "off": a threshold below 0 and a gamma of exactly 1 change nothing.
    // A negative threshold set by a caller therefore acts like none at all.
    double threshold = -1, gamma = 1;
    // A separate mark is needed because each 32-bit value is a possible colour, so no value of the
    // bounds could mean "no key".
    bool keyed = false;
    uint32_t key_low = 0, key_high = 0;
    // 0 to 3 picks one ink, with 3 the black one; -1 means the colours stay as they are.
    int64_t channel = -1;
    std::vector<uint8_t> profile;  // the output channel's CMYK profile: its inks in place of the naive split
    // Old and new colours in turn, as set_remap stores them.
    std::vector<uint32_t> remap;
};

// Turns the stored properties into plain numbers once per drawing, so that the loop over the
// pixels does no property lookups. Null attributes give the starting values, with none still true.
Adjustments adjustments_of(void* attributes) {
    Adjustments a;
    if (attributes == nullptr) return a;
    // The choice is made once for the whole set and not per setting. With a gamma kept for type 1
    // and a threshold for type 0, images get the gamma and no threshold.
    int32_t type = get_int(attributes, key("Any", 1).c_str()) != 0 ? 1 : 0;
    auto value = [&](const char* name) { return get_value(attributes, key(name, type).c_str()); };
    // Returning here leaves none true, so the other settings are ignored but stay stored, and
    // clearing NoOp brings them back. The mark is read for the chosen type: one set on type 0 has
    // no say once type 1 is in use.
    if (get_int(attributes, key("NoOp", type).c_str()) != 0) return a;
    auto numbers = [](const py::Value& v) {
        std::vector<double> out;
        if (const coll::Values* items = gen::array_values(v))
            for (const py::Value& x : *items) out.push_back(number_of(x));
        return out;
    };
    a.matrix = numbers(value("ColorMatrix")), a.gray = numbers(value("GrayMatrix"));
    a.flags = get_int(attributes, key("MatrixFlags", type).c_str());
    if (value("Threshold").tag != py::Value::Tag::Null) a.threshold = number_of(value("Threshold"));
    if (value("Gamma").tag != py::Value::Tag::Null) a.gamma = number_of(value("Gamma"));
    // The low bound alone tells whether a key is set, which is why clearing the key needs to drop
    // no more than that one.
    if (value("ColorKeyLow").tag != py::Value::Tag::Null) {
        a.keyed = true;
        a.key_low = uint32_t(get_int(attributes, key("ColorKeyLow", type).c_str()));
        a.key_high = uint32_t(get_int(attributes, key("ColorKeyHigh", type).c_str()));
    }
    if (value("OutputChannel").tag != py::Value::Tag::Null) a.channel = get_int(attributes, key("OutputChannel", type).c_str());
    if (value("OutputChannelProfile").tag == py::Value::Tag::Bytes) a.profile = value("OutputChannelProfile").bytes;
    // The table may come back as signed numbers: -16777216 goes through int64_t to 0xFF000000,
    // where a direct cast of a negative double to an unsigned type would be undefined.
    for (double v : numbers(value("RemapTable"))) a.remap.push_back(uint32_t(int64_t(v)));
    // A gray matrix, matrix flags or a channel profile on their own count as no adjustment, since
    // each acts only together with a colour matrix or an output channel. A new kind of setting has
    // to be added to this test, or it would be skipped when set alone.
    a.none = a.matrix.size() != 25 && a.threshold < 0 && a.gamma == 1 && !a.keyed && a.channel < 0 && a.remap.empty();
    return a;
}

// Works on one colour with straight (not premultiplied) alpha, in a fixed order: remap, colour
// key, matrix, threshold, gamma, output channel. Each step sees the result of the one before, so
// changing the order changes the picture; the colour key, for instance, is compared with the
// remapped colour.
uint32_t adjusted(uint32_t argb, const Adjustments& a) {
    // The whole value has to match, alpha included, so an entry for opaque red does not touch
    // half-transparent red. The first match ends the search: with A to B and B to C in the table,
    // A becomes B and not C, and of two entries for A the earlier one counts.
    for (size_t k = 0; k + 1 < a.remap.size(); k += 2)
        if (argb == a.remap[k]) {
            argb = a.remap[k + 1];
            break;
        }
    // Held as red, green, blue, alpha from 0 to 1, the order of the matrix rows and columns; alpha
    // comes last here though it is the top byte of the number.
    double c[4] = {(argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0, (argb & 0xFF) / 255.0, (argb >> 24) / 255.0};
    if (a.keyed) {
        bool inside = true;
        // Both bounds are inclusive and all three colour bytes must lie within them; alpha is not
        // compared. With bounds 0x000000 and 0x101010, the colour 0x100800 is keyed out, while
        // 0x110000 is kept.
        for (int s : {16, 8, 0})
            inside = inside && (argb >> s & 0xFF) >= (a.key_low >> s & 0xFF) && (argb >> s & 0xFF) <= (a.key_high >> s & 0xFF);
        if (inside) return 0;
    }
    // Exact comparison of doubles is fine here, as equal bytes divided by 255 give equal results.
    const bool grey = c[0] == c[1] && c[1] == c[2];
    const std::vector<double>* m = a.matrix.size() == 25 ? &a.matrix : nullptr;
    if (grey && a.flags == 1) m = nullptr;                               // grays skipped
    if (grey && a.flags == 2 && a.gray.size() == 25) m = &a.gray;        // grays by their own matrix
    if (m != nullptr) {
        double out[4];
        for (int j = 0; j < 4; ++j) {
            // The colour is a row vector, so the fifth row (indexes 20 to 23) is added as an
            // offset. With an identity matrix whose element 20 is 0.2, a red of 0.5 becomes 0.7.
            // The fifth column is not used.
            double v = (*m)[20 + size_t(j)];
            for (int i = 0; i < 4; ++i) v += c[i] * (*m)[size_t(i) * 5 + size_t(j)];
            // Clamped before the later steps, so that pow gets no negative base. An infinite or
            // NaN result counts as 0, because clamping would pass NaN on to the rounding.
            out[j] = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        }
        // The results are gathered in out first, since each output channel needs all four of the
        // input values.
        std::copy(out, out + 4, c);
    }
    for (int j = 0; j < 3; ++j) {
        // The comparison is strict, so a channel equal to the threshold goes to 0. At 0.5, byte
        // 128 (0.502) becomes 255 and byte 127 (0.498) becomes 0. Alpha is left alone.
        if (a.threshold >= 0) c[j] = c[j] > a.threshold ? 1.0 : 0.0;
        // Follows the threshold, whose 0 and 1 no positive power changes, so gamma shows only when
        // no threshold is in force. A gamma of 2 takes 0.5 to 0.25.
        if (a.gamma != 1 && a.gamma > 0) c[j] = std::pow(c[j], a.gamma);
    }
    if (a.channel >= 0 && a.channel <= 3) {  // the ink of one channel as a gray
        // The colour inks are the complements of red, green and blue, and black is the complement
        // of the brightest of them. As more ink gives a darker gray, RGB 51, 102, 153 becomes gray
        // 51 for channel 0 and gray 153 for channel 3.
        double ink = a.channel == 3 ? 1 - std::max({c[0], c[1], c[2]}) : 1 - c[a.channel];
        c[0] = c[1] = c[2] = 1 - ink;
    }
    // Rounds to the nearest byte, so a colour that no step has changed comes back with the same
    // bits.
    auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

}  // namespace

// Reads the pixels and, if the image carries a colour profile, converts them to sRGB, so that the
// adjustments and the drawing work on sRGB values. False means nothing was read and r should not
// be used.
bool drawing::read_shown(void* image, rasters::Raster& r) {
    if (!rasters::read(image, r)) return false;
    if (const imaging::icc::ProfileRef samples = images::argb_profile(image)) psdfile::argb_to_srgb(samples, r.px.data(), r.px.size());
    return true;
}

// Changes the raster in place and returns false only when the channel's profile could not be
// applied. The pixels may be partly adjusted by then, so the caller must drop them, as draw_part
// does.
bool drawing::adjust_pixels(void* attributes, rasters::Raster& r) {
    Adjustments a = adjustments_of(attributes);
    if (a.none) return true;
    // With a profile, the channel's ink is the profile's, of the colours adjusted otherwise.
    const int64_t channel = a.channel;
    const bool profiled = channel >= 0 && channel <= 3 && !a.profile.empty();
    // Switches off the simple ink split in adjusted(), which would otherwise turn the pixels gray
    // before the profile sees their colours.
    if (profiled) a.channel = -1;
    for (uint32_t& v : r.px) v = adjusted(v, a);
    std::vector<uint8_t> inks;
    if (!profiled) return true;
    if (!inks_of(a.profile, r.px, inks)) return false;
    for (size_t k = 0; k < r.px.size(); ++k) {
        // There are four ink bytes per pixel, the chosen one at offset channel. They count up with
        // the amount of ink, so 200 gives gray 55; the pixel's own alpha is kept.
        const uint32_t gray = 255u - inks[k * 4 + size_t(channel)];
        r.px[k] = (r.px[k] & 0xFF000000u) | gray << 16 | gray << 8 | gray;
    }
    return true;
}

void* behaviour::ImageAttributes__ctor() { return gen::new_instance(runtime_name::ImageAttributes); }
void behaviour::ImageAttributes__SetColorMatrix(void* self, void* m) { set_matrices(self, m, nullptr, 0, 0); }
void behaviour::ImageAttributes__SetColorMatrix(void* self, void* m, int32_t f) { set_matrices(self, m, nullptr, f, 0); }
void behaviour::ImageAttributes__SetColorMatrix(void* self, void* m, int32_t f, int32_t t) { set_matrices(self, m, nullptr, f, t); }
void behaviour::ImageAttributes__ClearColorMatrix(void* self) { behaviour::ImageAttributes__ClearColorMatrix(self, 0); }
// The three belong together: flags left behind would apply to the next reading of the matrices.
void behaviour::ImageAttributes__ClearColorMatrix(void* self, int32_t t) {
    drop(self, "ColorMatrix", t), drop(self, "GrayMatrix", t), drop(self, "MatrixFlags", t);
}
void behaviour::ImageAttributes__SetColorMatrices(void* self, void* m, void* g) { set_matrices(self, m, g, 0, 0); }
void behaviour::ImageAttributes__SetColorMatrices(void* self, void* m, void* g, int32_t f) { set_matrices(self, m, g, f, 0); }
void behaviour::ImageAttributes__SetColorMatrices(void* self, void* m, void* g, int32_t f, int32_t t) {
    set_matrices(self, m, g, f, t);
}
void behaviour::ImageAttributes__SetThreshold(void* self, float v) { keep(self, "Threshold", 0, gen::of_double(v)); }
void behaviour::ImageAttributes__SetThreshold(void* self, float v, int32_t t) { keep(self, "Threshold", t, gen::of_double(v)); }
void behaviour::ImageAttributes__ClearThreshold(void* self) { drop(self, "Threshold", 0); }
void behaviour::ImageAttributes__ClearThreshold(void* self, int32_t t) { drop(self, "Threshold", t); }
namespace {
void set_gamma(void* self, float g, int32_t t) {
    // Written as a negated test so that NaN, which fails every comparison, is refused too.
    if (!(g > 0) || !std::isfinite(g)) {
        raise("System.ArgumentException", "The gamma must be a positive number. (Parameter 'gamma')");
        return;
    }
    keep(self, "Gamma", t, gen::of_double(g));
}
// The colours are stored as signed 32-bit numbers; adjustments_of casts them back to unsigned,
// which restores the same bits.
void set_key(void* self, const VariantArg* low, const VariantArg* high, int32_t t) {
    keep(self, "ColorKeyLow", t, gen::of_int(int32_t(colours::argb_of(handle_of(low)))));
    keep(self, "ColorKeyHigh", t, gen::of_int(int32_t(colours::argb_of(handle_of(high)))));
}
void set_channel(void* self, int32_t flags, int32_t t) {
    if (flags < 0 || flags > 3) {
        raise("System.ArgumentException", "The color channel flag is not valid. (Parameter 'flags')");
        return;
    }
    keep(self, "OutputChannel", t, gen::of_int(flags));
}
}  // namespace
void behaviour::ImageAttributes__SetGamma(void* self, float g) { set_gamma(self, g, 0); }
void behaviour::ImageAttributes__SetGamma(void* self, float g, int32_t t) { set_gamma(self, g, t); }
void behaviour::ImageAttributes__ClearGamma(void* self) { drop(self, "Gamma", 0); }
void behaviour::ImageAttributes__ClearGamma(void* self, int32_t t) { drop(self, "Gamma", t); }
// Suspends the type's settings without removing them.
void behaviour::ImageAttributes__SetNoOp(void* self) { keep(self, "NoOp", 0, gen::of_int(1)); }
void behaviour::ImageAttributes__SetNoOp(void* self, int32_t t) { keep(self, "NoOp", t, gen::of_int(1)); }
void behaviour::ImageAttributes__ClearNoOp(void* self) { drop(self, "NoOp", 0); }
void behaviour::ImageAttributes__ClearNoOp(void* self, int32_t t) { drop(self, "NoOp", t); }
void behaviour::ImageAttributes__SetColorKey(void* self, const VariantArg* lo, const VariantArg* hi) { set_key(self, lo, hi, 0); }
void behaviour::ImageAttributes__SetColorKey(void* self, const VariantArg* lo, const VariantArg* hi, int32_t t) {
    set_key(self, lo, hi, t);
}
void behaviour::ImageAttributes__ClearColorKey(void* self) { drop(self, "ColorKeyLow", 0); }
void behaviour::ImageAttributes__ClearColorKey(void* self, int32_t t) { drop(self, "ColorKeyLow", t); }
void behaviour::ImageAttributes__SetOutputChannel(void* self, int32_t f) { set_channel(self, f, 0); }
void behaviour::ImageAttributes__SetOutputChannel(void* self, int32_t f, int32_t t) { set_channel(self, f, t); }
void behaviour::ImageAttributes__ClearOutputChannel(void* self) { drop(self, "OutputChannel", 0); }
void behaviour::ImageAttributes__ClearOutputChannel(void* self, int32_t t) { drop(self, "OutputChannel", t); }
namespace {
// The profile file is read and checked now; it is kept as its bytes (a later change of the file changes
// nothing drawn).
void set_profile(void* self, const PyStringArg* name, int32_t t) {
    if (name == nullptr || name->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'colorProfileFilename')");
        return;
    }
    // Checked before the file is opened, so a bad type costs no reading.
    if (!type_ok(t)) return;
    py::Value bytes;
    bytes.tag = py::Value::Tag::Bytes;
    // If the profile cannot be read, nothing is stored and an earlier profile stays in force.
    if (read_cmyk_profile(to_utf8(py::text_of(*name)), bytes.bytes)) keep(self, "OutputChannelProfile", t, std::move(bytes));
}
}  // namespace
void behaviour::ImageAttributes__SetOutputChannelColorProfile(void* self, const PyStringArg* name) { set_profile(self, name, 0); }
void behaviour::ImageAttributes__SetOutputChannelColorProfile(void* self, const PyStringArg* name, int32_t t) {
    set_profile(self, name, t);
}
// An output channel that is still set goes back to the simple split of adjusted().
void behaviour::ImageAttributes__ClearOutputChannelColorProfile(void* self) { drop(self, "OutputChannelProfile", 0); }
void behaviour::ImageAttributes__ClearOutputChannelColorProfile(void* self, int32_t t) { drop(self, "OutputChannelProfile", t); }
void behaviour::ImageAttributes__SetRemapTable(void* self, const VariantArg* map) { set_remap(self, map, 0, "RemapTable"); }
void behaviour::ImageAttributes__SetRemapTable(void* self, const VariantArg* map, int32_t t) {
    set_remap(self, map, t, "RemapTable");
}
void behaviour::ImageAttributes__ClearRemapTable(void* self) { drop(self, "RemapTable", 0); }
void behaviour::ImageAttributes__ClearRemapTable(void* self, int32_t t) { drop(self, "RemapTable", t); }
// Shares its storage with SetRemapTable for type 2. Images read types 1 and 0, so this table does
// not change how they are drawn.
void behaviour::ImageAttributes__SetBrushRemapTable(void* self, const VariantArg* map) { set_remap(self, map, 2, "RemapTable"); }
void behaviour::ImageAttributes__ClearBrushRemapTable(void* self) { drop(self, "RemapTable", 2); }
// The wrap mode belongs to no adjust type, so it is stored without keep and sets no "Any" mark.
void behaviour::ImageAttributes__SetWrapMode(void* self, int32_t mode) { put_value(self, "WrapModeSet", gen::of_int(mode)); }
void behaviour::ImageAttributes__SetWrapMode(void* self, int32_t mode, const VariantArg*) {
    put_value(self, "WrapModeSet", gen::of_int(mode));
}
void behaviour::ImageAttributes__SetWrapMode(void* self, int32_t mode, const VariantArg*, uint8_t) {
    put_value(self, "WrapModeSet", gen::of_int(mode));
}

// ---- drawing ---------------------------------------------------------------------------------------------

namespace {

// Pixels per unit of a source rectangle.
double unit_scale(int32_t unit) {
    switch (unit) {
        case 3: return 96.0 / 72;
        case 4: return 96.0;
        case 5: return 96.0 / 300;
        case 6: return 96.0 / 25.4;
        default: return 1.0;
    }
}

// Draws the rectangle `src` (source pixels; the whole image when null) of `image` onto the parallelogram
// whose upper left, upper right and lower left corners are `dest`, through the attributes, clipped to
// `clip_box` (drawing coordinates) when given.
void draw_part(void* self, void* image, const Box* src, const Pt dest[3], void* attributes, const Box* clip_box = nullptr) {
    if (null_argument(image, "image")) return;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(dest[k].x) || !std::isfinite(dest[k].y)) return;
    Painting p;
    // Once begin has succeeded, each way out has to go through finish, with drawn false if nothing
    // was painted.
    if (!begin(self, p)) return;
    rasters::Raster r;
    if (!read_shown(image, r)) return finish(p, nullptr, false);  // an image drawn on itself: this copy first
    Box s = src != nullptr ? *src : box_of(0, 0, r.width, r.height);
    // An empty source rectangle would mean dividing by zero further down. Adding the four numbers
    // tests them together, as one infinity or NaN makes the sum non-finite.
    if (!(s.w > 0 && s.h > 0) || r.width == 0 || r.height == 0 || !std::isfinite(s.x + s.y + s.w + s.h))
        return finish(p, nullptr, false);
    if (!adjust_pixels(attributes, r)) return finish(p, nullptr, false);
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.width, r.height);
    if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS) {
        // Cairo returns a surface object even on failure, and that object has to be released as
        // well.
        cairo_surface_destroy(pixels);
        raise("System.OutOfMemoryException", "The image could not be drawn: its pixels could not be held.");
        return finish(p, nullptr, false);
    }
    uint32_t* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pixels));
    // Cairo gives the row length in bytes and may pad rows, so the index uses this count of pixels
    // and not the width.
    const int stride = cairo_image_surface_get_stride(pixels) / 4;
    // Cairo's ARGB32 holds premultiplied colour, while the adjustments need straight colour, so
    // the conversion comes after them. Half-transparent white, 0x80FFFFFF, is stored as
    // 0x80808080.
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) px[size_t(y) * stride + x] = premultiplied(r.at(x, y));
    // The pixels were written behind cairo's back; without this call it could go on using what it
    // had cached of the surface.
    cairo_surface_mark_dirty(pixels);
    // The source rectangle's unit square to the destination's, in surface pixels.
    Pt d0 = p.device.apply(dest[0]), d1 = p.device.apply(dest[1]), d2 = p.device.apply(dest[2]);
    d0.x -= 0.5, d0.y -= 0.5, d1.x -= 0.5, d1.y -= 0.5, d2.x -= 0.5, d2.y -= 0.5;  // pixel corners, not centres
    // One source pixel to the right moves by (d1 - d0) / s.w, one down by (d2 - d0) / s.h. A
    // source 100 wide shown 200 wide gives a first element of 2.
    Affine to_dest{{(d1.x - d0.x) / s.w, (d1.y - d0.y) / s.w, (d2.x - d0.x) / s.h, (d2.y - d0.y) / s.h, 0, 0}};
    // Shifts the source rectangle's corner to the origin before scaling; adding d0 afterwards puts
    // it on the destination's corner. With a source at (10, 20) and a horizontal scale of 2, point
    // (60, 20) lands 100 pixels to the right of d0.
    to_dest = Affine::product(translation(-s.x, -s.y), to_dest);
    to_dest.m[4] += d0.x, to_dest.m[5] += d0.y;
    Affine inverse;
    bool drawn = false;
    cairo_t* cr = p.canvas->cr;
    // Fails when the parallelogram has no area, for example with zero width or three corners in a
    // line. Nothing is painted then, but the surface is still released and the painting still
    // finished.
    if (to_dest.invert(inverse)) {
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(pixels);
        // A cairo pattern matrix leads from the drawing to the pattern, hence the inverse.
        cairo_matrix_t m{inverse.m[0], inverse.m[1], inverse.m[2], inverse.m[3], inverse.m[4], inverse.m[5]};
        cairo_pattern_set_matrix(pattern, &m);
        // When the filter reaches past the image's border it finds the nearest edge pixel again;
        // otherwise it would blend in transparency and the edges would fade.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        int64_t mode = get_int(self, "InterpolationMode");
        cairo_pattern_set_filter(pattern, mode == 5 ? CAIRO_FILTER_NEAREST : mode == 7 || mode == 2 ? CAIRO_FILTER_BEST
                                          : mode == 1 ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD);
        cairo_set_source(cr, pattern);
        // The context holds its own reference to the pattern, and the pattern one to the surface,
        // so both can be released here as soon as they are handed over.
        cairo_pattern_destroy(pattern);
        Outline area;
        add_lines(area, {d0, d1, {d1.x + d2.x - d0.x, d1.y + d2.y - d0.y}, d2}, true);
        trace(cr, area);
        if (clip_box != nullptr) {
            cairo_save(cr);
            // Saving the context does not set the current path aside, so the area traced above has
            // to be removed or it would become part of the clip.
            cairo_new_path(cr);
            Outline box;
            add_rectangle(box, *clip_box);
            // The same half-pixel shift as for the corners, so that the clip and the image line
            // up.
            box.transform(Affine::product(p.device, translation(-0.5, -0.5)));
            trace(cr, box);
            cairo_clip(cr);
            // Clipping uses up the path, so the area is traced again for the painting.
            trace(cr, area);
        }
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // the image's own edges stay on its pixels
        paint_path(p, false);
        if (clip_box != nullptr) cairo_restore(cr);
        drawn = true;
    }
    cairo_surface_destroy(pixels);
    // The bounds cover all four corners, since after a rotation any of them can be the outermost.
    // They describe the whole parallelogram, even when a clip box has cut the painting.
    double xs[4] = {d0.x, d1.x, d2.x, d1.x + d2.x - d0.x}, ys[4] = {d0.y, d1.y, d2.y, d1.y + d2.y - d0.y};
    const double e[4] = {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                         *std::max_element(ys, ys + 4)};
    finish(p, e, drawn);
}

// Passes corners and not a box, so that a rotation or shear in the surface's transform still
// reaches the image.
void draw_rect(void* self, void* image, const Box& d, const Box* src = nullptr, void* attributes = nullptr) {
    const Pt dest[3] = {{d.x, d.y}, {d.x + d.w, d.y}, {d.x, d.y + d.h}};
    draw_part(self, image, src, dest, attributes);
}
// At the image's own size in pixels.
void draw_at(void* self, void* image, double x, double y) {
    // Checked here as well as in draw_part, because the size is read from the image first.
    if (null_argument(image, "image")) return;
    int32_t w = 0, h = 0;
    rasters::size_of(image, w, h);
    draw_rect(self, image, box_of(x, y, w, h));
}
Pt point_arg(const VariantArg* p) { return {num(handle_of(p), "X"), num(handle_of(p), "Y")}; }
Box rect_arg(const VariantArg* r) { return box_of_handle(handle_of(r)); }
bool unit_ok(int32_t unit) {
    if (unit >= 0 && unit <= 6) return true;
    raise("System.ArgumentException", "The graphics unit is not valid. (Parameter 'srcUnit')");
    return false;
}
Box scaled(Box b, int32_t unit) {
    double k = unit_scale(unit);
    return box_of(b.x * k, b.y * k, b.w * k, b.h * k);
}
void draw_rects(void* self, void* image, const VariantArg* src, const VariantArg* dest, int32_t unit, void* attributes) {
    if (!unit_ok(unit)) return;
    Box s = scaled(rect_arg(src), unit);
    draw_rect(self, image, rect_arg(dest), &s, attributes);
}
// The points are taken as upper left, upper right and lower left. The flag whole tells whether
// they are Point or PointF values. The unit scales the source rectangle alone; the points are in
// drawing coordinates.
void draw_points(void* self, void* image, const VariantArg* pts, bool whole, const VariantArg* src, int32_t unit, void* attributes) {
    if (null_argument(handle_of(pts), "destPoints") || !unit_ok(unit)) return;
    py::Value v = gen::of_array(pts, whole ? kPointList : kPointFList, whole ? runtime_name::Point_array : runtime_name::PointF_array);
    // A failed conversion has already raised its error; going on would raise a second one about
    // the number of points.
    if (py::py_error_pending()) return;
    std::vector<Pt> p = points_of(v);
    if (p.size() != 3) {
        raise("System.ArgumentException", "Destination points must be three points. (Parameter 'destPoints')");
        return;
    }
    const Pt dest[3] = {p[0], p[1], p[2]};
    Box s = src != nullptr ? scaled(rect_arg(src), unit) : Box{};
    draw_part(self, image, src != nullptr ? &s : nullptr, dest, attributes);
}

}  // namespace

void behaviour::Graphics__DrawImage__Image_PointF(void* self, void* image, const VariantArg* p) {
    draw_at(self, image, point_arg(p).x, point_arg(p).y);
}
void behaviour::Graphics__DrawImage(void* self, void* image, float x, float y) { draw_at(self, image, x, y); }
void behaviour::Graphics__DrawImage__Image_RectangleF(void* self, void* image, const VariantArg* r) {
    draw_rect(self, image, rect_arg(r));
}
// With no source rectangle there is nothing for the unit to scale, so it is checked and then has
// no further effect.
void behaviour::Graphics__DrawImage__Image_Rectangle_GraphicsUnit(void* self, void* image, const VariantArg* r, int32_t unit) {
    if (unit_ok(unit)) draw_rect(self, image, rect_arg(r));
}
void behaviour::Graphics__DrawImage__Image_RectangleF_GraphicsUnit(void* self, void* image, const VariantArg* r, int32_t unit) {
    if (unit_ok(unit)) draw_rect(self, image, rect_arg(r));
}
void behaviour::Graphics__DrawImage__Image_Rectangle_GraphicsUnit_ImageAttributes(void* self, void* image, const VariantArg* r,
                                                                                  int32_t unit, void* attributes) {
    if (unit_ok(unit)) draw_rect(self, image, rect_arg(r), nullptr, attributes);
}
void behaviour::Graphics__DrawImage__Image_RectangleF_GraphicsUnit_ImageAttributes(void* self, void* image, const VariantArg* r,
                                                                                   int32_t unit, void* attributes) {
    if (unit_ok(unit)) draw_rect(self, image, rect_arg(r), nullptr, attributes);
}
void behaviour::Graphics__DrawImage__Image_Rectangle_Rectangle_GraphicsUnit(void* self, void* image, const VariantArg* src,
                                                                            const VariantArg* dest, int32_t unit) {
    draw_rects(self, image, src, dest, unit, nullptr);
}
void behaviour::Graphics__DrawImage__Image_RectangleF_RectangleF_GraphicsUnit(void* self, void* image, const VariantArg* src,
                                                                              const VariantArg* dest, int32_t unit) {
    draw_rects(self, image, src, dest, unit, nullptr);
}
void behaviour::Graphics__DrawImage__Image_Rectangle_Rectangle_GraphicsUnit_ImageAttributes(
    void* self, void* image, const VariantArg* src, const VariantArg* dest, int32_t unit, void* attributes) {
    draw_rects(self, image, src, dest, unit, attributes);
}
void behaviour::Graphics__DrawImage__Image_RectangleF_RectangleF_GraphicsUnit_ImageAttributes(
    void* self, void* image, const VariantArg* src, const VariantArg* dest, int32_t unit, void* attributes) {
    draw_rects(self, image, src, dest, unit, attributes);
}
// Unit 2 has a scale of 1, so a source rectangle given without a unit is in pixels.
void behaviour::Graphics__DrawImage__Image_PointArray(void* self, void* image, const VariantArg* pts) {
    draw_points(self, image, pts, true, nullptr, 2, nullptr);
}
void behaviour::Graphics__DrawImage__Image_PointArray_Rectangle(void* self, void* image, const VariantArg* pts, const VariantArg* src) {
    draw_points(self, image, pts, true, src, 2, nullptr);
}
void behaviour::Graphics__DrawImage__Image_PointArray_Rectangle_GraphicsUnit(void* self, void* image, const VariantArg* pts,
                                                                             const VariantArg* src, int32_t unit) {
    draw_points(self, image, pts, true, src, unit, nullptr);
}
void behaviour::Graphics__DrawImage__Image_PointArray_Rectangle_GraphicsUnit_ImageAttributes(
    void* self, void* image, const VariantArg* pts, const VariantArg* src, int32_t unit, void* attributes) {
    draw_points(self, image, pts, true, src, unit, attributes);
}
void behaviour::Graphics__DrawImage__Image_PointFArray(void* self, void* image, const VariantArg* pts) {
    draw_points(self, image, pts, false, nullptr, 2, nullptr);
}
void behaviour::Graphics__DrawImage__Image_PointFArray_RectangleF(void* self, void* image, const VariantArg* pts,
                                                                  const VariantArg* src) {
    draw_points(self, image, pts, false, src, 2, nullptr);
}
void behaviour::Graphics__DrawImage__Image_PointFArray_RectangleF_GraphicsUnit(void* self, void* image, const VariantArg* pts,
                                                                               const VariantArg* src, int32_t unit) {
    draw_points(self, image, pts, false, src, unit, nullptr);
}
void behaviour::Graphics__DrawImage__Image_PointFArray_RectangleF_GraphicsUnit_ImageAttributes(
    void* self, void* image, const VariantArg* pts, const VariantArg* src, int32_t unit, void* attributes) {
    draw_points(self, image, pts, false, src, unit, attributes);
}
void behaviour::Graphics__DrawImage(void* self, void* image, float x, float y, float w, float h) {
    draw_rect(self, image, box_of(x, y, w, h));
}
void behaviour::Graphics__DrawImage__Image_Point(void* self, void* image, const VariantArg* p) {
    draw_at(self, image, point_arg(p).x, point_arg(p).y);
}
void behaviour::Graphics__DrawImage(void* self, void* image, int32_t x, int32_t y) { draw_at(self, image, x, y); }
void behaviour::Graphics__DrawImage__Image_Rectangle(void* self, void* image, const VariantArg* r) {
    draw_rect(self, image, rect_arg(r));
}
void behaviour::Graphics__DrawImage(void* self, void* image, int32_t x, int32_t y, int32_t w, int32_t h) {
    draw_rect(self, image, box_of(x, y, w, h));
}
// Unscaled: at the image's own size, whatever size is given.
void behaviour::Graphics__DrawImageUnscaled__Image_Point(void* self, void* image, const VariantArg* p) {
    draw_at(self, image, point_arg(p).x, point_arg(p).y);
}
// Takes the corner from the rectangle and leaves its width and height aside.
void behaviour::Graphics__DrawImageUnscaled__Image_Rectangle(void* self, void* image, const VariantArg* r) {
    draw_at(self, image, rect_arg(r).x, rect_arg(r).y);
}
void behaviour::Graphics__DrawImageUnscaled(void* self, void* image, int32_t x, int32_t y) { draw_at(self, image, x, y); }
void behaviour::Graphics__DrawImageUnscaled(void* self, void* image, int32_t x, int32_t y, int32_t, int32_t) {
    draw_at(self, image, x, y);
}
// At its own size from the rectangle's corner, no further than the rectangle.
void behaviour::Graphics__DrawImageUnscaledAndClipped(void* self, void* image, const VariantArg* r) {
    if (null_argument(image, "image")) return;
    Box box = rect_arg(r);
    int32_t w = 0, h = 0;
    rasters::size_of(image, w, h);
    // The corners use the image's size and the clip uses the rectangle's. An image of 200 by 100
    // in a rectangle of 50 by 50 shows its upper left 50 by 50 units unshrunk; a smaller image is
    // not stretched to fill the rectangle.
    const Pt dest[3] = {{box.x, box.y}, {box.x + w, box.y}, {box.x, box.y + h}};
    draw_part(self, image, nullptr, dest, nullptr, &box);
}
