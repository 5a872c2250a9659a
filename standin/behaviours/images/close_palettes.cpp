// The palette of at most N colours close to an image's pixels, and its downscale palette of 256: its
// distinct colours, the most frequent first, when they are few enough, else the average colours of the
// boxes a median cut over alpha, red, green and blue splits them into (each cut across the widest channel
// of the box with the most pixels to spread, at its median).
#include <standin/generated.h>
#include <behaviour/root.h>

#include "common/colour_values.h"
#include "images/document_hook.h"
#include "images/images.h"
#include "standin/psdfile/colour_profiles.h"

#include <algorithm>
#include <map>

using namespace standin;
using namespace standin::images;

namespace {

// The image's pixels as its ARGB members show them: samples of another RGB profile than sRGB in sRGB through it,
// so that a palette made of them dithers the image to the colours it shows.
bool shown_raster(void* image, Raster& r) {
    if (!read_raster(image, r)) return false;
    if (const imaging::icc::ProfileRef samples = argb_profile(image)) psdfile::argb_to_srgb(samples, r.px.data(), r.px.size());
    return true;
}

struct Box {
    std::vector<std::pair<uint32_t, uint64_t>> colours;  // ARGB and how many pixels have it
    int widest = 0;                                      // the channel (shift 0, 8, 16, 24) of widest range
    int range = 0;
    uint64_t pixels = 0;
};

void measure(Box& b) {
    b.range = -1, b.pixels = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int lo = 255, hi = 0;
        for (const auto& [argb, n] : b.colours) lo = std::min<int>(lo, argb >> shift & 0xFF), hi = std::max<int>(hi, argb >> shift & 0xFF);
        if (hi - lo > b.range) b.range = hi - lo, b.widest = shift;
    }
    for (const auto& c : b.colours) b.pixels += c.second;
}

uint32_t average(const Box& b) {
    uint64_t sum[4] = {0, 0, 0, 0};
    for (const auto& [argb, n] : b.colours)
        for (int k = 0; k < 4; ++k) sum[k] += uint64_t(argb >> (8 * k) & 0xFF) * n;
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= uint32_t((sum[k] + b.pixels / 2) / b.pixels) << (8 * k);
    return out;
}

std::vector<uint32_t> close_palette(const imaging::Pixels& px, int32_t count) {
    std::map<uint32_t, uint64_t> seen;
    for (uint32_t p : px) ++seen[p];
    std::vector<std::pair<uint32_t, uint64_t>> colours(seen.begin(), seen.end());
    std::vector<uint32_t> out;
    if (colours.size() <= size_t(count)) {
        std::stable_sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& c : colours) out.push_back(c.first);
        return out;
    }
    std::vector<Box> boxes(1);
    boxes[0].colours = std::move(colours);
    measure(boxes[0]);
    while (boxes.size() < size_t(count)) {
        auto pick = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            return (a.colours.size() > 1 ? uint64_t(a.range) * a.pixels : 0) < (b.colours.size() > 1 ? uint64_t(b.range) * b.pixels : 0);
        });
        if (pick->colours.size() < 2) break;
        int shift = pick->widest;
        std::sort(pick->colours.begin(), pick->colours.end(),
                  [shift](const auto& a, const auto& b) { return (a.first >> shift & 0xFF) < (b.first >> shift & 0xFF); });
        uint64_t half = pick->pixels / 2, run = 0;
        size_t cut = 1;
        for (; cut < pick->colours.size() - 1; ++cut)
            if ((run += pick->colours[cut - 1].second) >= half) break;
        Box upper;
        upper.colours.assign(pick->colours.begin() + cut, pick->colours.end());
        pick->colours.resize(cut);
        measure(*pick);
        measure(upper);
        boxes.push_back(std::move(upper));
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.pixels > b.pixels; });
    for (const Box& b : boxes) out.push_back(average(b));
    return out;
}

void close_image_palette(void* image, const VariantArg* bounds, int32_t count, bool use_image_palette, PyObjectOutArg* out) {
    if (image == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'image')");
        return;
    }
    if (count <= 0) {
        out_of_range("entriesCount");
        return;
    }
    if (use_image_palette) {
        py::Value* own = gen::property(image, "Palette");
        if (own == nullptr) return;
        if (own->tag == py::Value::Tag::Object) {
            VariantArg held{0, gen::handle_result(*own)};
            std::vector<uint32_t> entries;
            bool ok = colours::palette_entries(&held, entries);
            free_handle(held.ptr);
            if (!ok) return;
            if (entries.size() > size_t(count)) entries.resize(size_t(count));
            gen::fill_record(out, colours::palette_value(std::move(entries)));
            return;
        }
    }
    Raster r;
    if (!shown_raster(image, r)) return;
    int32_t box[4] = {0, 0, r.width, r.height};
    if (bounds != nullptr && !rectangle_of(bounds, box, "destBounds")) return;
    int64_t left = std::max<int64_t>(box[0], 0), top = std::max<int64_t>(box[1], 0);
    int64_t right = std::min<int64_t>(int64_t(box[0]) + box[2], r.width);
    int64_t bottom = std::min<int64_t>(int64_t(box[1]) + box[3], r.height);
    if (right <= left || bottom <= top) {
        if (r.width != 0 && r.height != 0) out_of_range("destBounds");
        else gen::fill_record(out, colours::palette_value({}));
        return;
    }
    imaging::Pixels px;
    px.reserve(size_t(right - left) * size_t(bottom - top));
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x) px.push_back(r.px[size_t(y) * size_t(r.width) + size_t(x)]);
    gen::fill_record(out, colours::palette_value(close_palette(px, count)));
}

}  // namespace

void behaviour::ColorPaletteHelper__GetCloseImagePalette(void* image, int32_t count, PyObjectOutArg* out) {
    close_image_palette(image, nullptr, count, false, out);
}
void behaviour::ColorPaletteHelper__GetCloseImagePalette(void* image, const VariantArg* bounds, int32_t count,
                                                        PyObjectOutArg* out) {
    close_image_palette(image, bounds, count, false, out);
}
void behaviour::ColorPaletteHelper__GetCloseImagePalette(void* image, const VariantArg* bounds, int32_t count,
                                                        uint8_t use_image_palette, PyObjectOutArg* out) {
    close_image_palette(image, bounds, count, use_image_palette != 0, out);
}

// The image's colours cut down to a palette of 256 at the most by the same median cut.
void* behaviour::ColorPaletteHelper__GetDownscalePalette(void* image) {
    if (image == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'image')");
        return nullptr;
    }
    Raster r;
    if (!shown_raster(image, r)) return nullptr;
    return gen::handle_result(colours::palette_value(close_palette(r.px, 256)));
}

// A uniform palette of 256 colours for the image: evenly spaced levels of its channels, 256 grays for a
// grayscale document, else three bits of red and green and two of blue (index rrrgggbb).
void* behaviour::ColorPaletteHelper__GetUniformColorPalette(void* image) {
    if (image == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'image')");
        return nullptr;
    }
    if (object_of(image) == nullptr) return nullptr;
    const py::Value* mode = gen::property(image, "ColorMode");
    bool gray = mode != nullptr && mode->tag != py::Value::Tag::Null && gen::int_of(*mode) == 1;  // Grayscale
    std::vector<uint32_t> entries;
    for (uint32_t k = 0; k < 256; ++k) {
        uint32_t r = (k >> 5 & 7u) * 255u / 7u, g = (k >> 2 & 7u) * 255u / 7u, b = (k & 3u) * 255u / 3u;
        entries.push_back(gray ? 0xFF000000u | k << 16 | k << 8 | k : 0xFF000000u | r << 16 | g << 8 | b);
    }
    return gen::handle_result(colours::palette_value(std::move(entries)));
}
