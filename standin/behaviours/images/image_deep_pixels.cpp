// The 64-bit ARGB and CMYK pixel members of the stand-in's raster images: a loaded layer whose pixels are still
// its file's, and a loaded document whose pixels are still its merged image, give the file's samples (16-bit
// colour at 16 bits, a CMYK document's ink; floats and a gray of another profile than the default through
// their profile to sRGB, as the 8-bit view shows them), anything else its ARGB
// pixels widened (each byte times 257) or converted to ink as CmykColorHelper converts; CMYK pixels saved are
// stored as their colour.
#include "images/document_hook.h"
#include "images/images.h"
#include "standin/imaging/deep.h"
#include "standin/psdfile/bytes.h"
#include "standin/psdfile/colour_profiles.h"
#include "standin/psdfile/channel_planes.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/generic.h>

using namespace standin;
using images::out_of_range;
using rasters::Raster;

namespace {

// The rectangle argument, inside the object's pixels; false with a managed exception.
bool area(void* self, const VariantArg* rect, int32_t box[4]) {
    Raster r;
    if (!images::size_only(self, r) || !images::rectangle_of(rect, box)) return false;
    if (box[0] < 0 || box[1] < 0 || box[2] < 0 || box[3] < 0 || int64_t(box[0]) + box[2] > r.width ||
        int64_t(box[1]) + box[3] > r.height)
        return out_of_range("rectangle");
    return rasters::fits_in_memory(uint64_t(box[2]) * uint64_t(box[3]) * 8, images::pixels_text(box[2], box[3]));
}

// The samples of the box of a loaded layer whose pixels are still its file's, or of a loaded document whose
// pixels are still its file's merged image, at 16 bits (8-bit samples times 257, 32-bit ones clamped to
// [0, 1]): `colours` colour planes in the document's mode, or red, green and blue where the view converts
// them (wide_view()), and the transparency (65535 without one). false
// when the object is none such (its ARGB pixels serve), or with a managed exception (`failed`) when its
// channels cannot be decoded.
struct FileSamples {
    psdfile::ColorMode mode = psdfile::ColorMode::RGB;
    int colours = 0;
    std::vector<uint16_t> planes[5];
};

int colours_of(const psdfile::Document& doc) {
    const int n = doc.mode == psdfile::ColorMode::RGB ? 3 : doc.mode == psdfile::ColorMode::CMYK ? 4
                : doc.mode == psdfile::ColorMode::Grayscale ? 1 : 0;
    return doc.depth == 8 || doc.depth == 16 || doc.depth == 32 ? n : 0;
}

// The box of `data` (samples of `depth` bits, rows `width` apart; at least `size` bytes of them) at 16 bits.
bool take_box(const std::vector<uint8_t>& data, size_t width, size_t rows, uint16_t depth, const int32_t box[4],
              std::vector<uint16_t>& plane) {
    const size_t bytes = depth / 8;
    if (data.size() < width * rows * bytes) return false;
    plane.resize(size_t(box[2]) * size_t(box[3]));
    const uint8_t* d = data.data();
    for (int32_t y = 0; y < box[3]; ++y)
        for (int32_t x = 0; x < box[2]; ++x) {
            const size_t i = (size_t(box[1] + y) * width + size_t(box[0] + x)) * bytes;
            uint16_t v;
            if (bytes == 1) v = uint16_t(d[i] * 257u);
            else if (bytes == 2) v = uint16_t(d[i] << 8 | d[i + 1]);
            else {
                uint32_t bits = uint32_t(d[i]) << 24 | uint32_t(d[i + 1]) << 16 | uint32_t(d[i + 2]) << 8 | d[i + 3];
                float f;
                std::memcpy(&f, &bits, 4);
                v = imaging::Sample<uint16_t>::of(imaging::finite(f) * 65535.0f);  // NaN 0, never lround(NaN)
            }
            plane[size_t(y) * size_t(box[2]) + size_t(x)] = v;
        }
    return true;
}

// The transform of RGB or gray samples of `bytes` in the document's colours to 16-bit sRGB where their view
// converts them (floats, RGB of another profile than sRGB, and a gray of another profile than the default,
// as the 8-bit view does); null where the samples are their own view.
imaging::icc::TransformRef wide_view(const psdfile::Document& doc, imaging::Model model, int bytes) {
    if (model != imaging::Model::RGB && model != imaging::Model::Gray) return nullptr;
    const imaging::icc::ProfileRef profile = psdfile::colour_profile(doc, model, bytes);
    if (profile == nullptr || ((profile->srgb() || profile == imaging::icc::default_for(imaging::Model::Gray, 1)) && bytes != 4))
        return nullptr;
    // Into floats, rounded here: the 16-bit pipeline LittleCMS would take is levels off near black.
    imaging::icc::TransformRef t = imaging::icc::transform(profile, bytes, imaging::icc::srgb(), 4);
    return t->identity() ? nullptr : t;
}

// A sample at 16 bits (floats clamped to [0, 1] as finite() reads them: NaN 0, +inf full).
template <class T>
uint16_t wide_sample(T v) {
    if constexpr (sizeof(T) == 1) return uint16_t(v * 257u);
    else if constexpr (sizeof(T) == 2) return v;
    else return imaging::Sample<uint16_t>::of(imaging::finite(v) * 65535.0f);
}

// `colours` rows of `box[2]` samples, `box[3]` of them `stride` apart, into 16-bit planes `to`: through `view`
// (to float sRGB) into red, green and blue where it is given, else each sample at 16 bits. The count of
// planes made.
template <class T>
int box_planes(const T* const* rows, ptrdiff_t stride, int colours, const int32_t box[4],
               const imaging::icc::TransformRef& view, std::vector<uint16_t>* to) {
    const size_t count = size_t(box[2]) * size_t(box[3]);
    const int made = view != nullptr ? 3 : colours;
    for (int k = 0; k < made; ++k) to[k].resize(count);
    std::vector<float> rgb[3];
    if (view != nullptr)
        for (std::vector<float>& row : rgb) row.resize(size_t(box[2]));
    for (int32_t y = 0; y < box[3]; ++y) {
        const size_t at = size_t(y) * size_t(box[2]);
        if (view != nullptr) {
            const void* in[4] = {};
            for (int k = 0; k < colours && k < 4; ++k) in[k] = rows[k] + y * stride;
            void* into[3] = {rgb[0].data(), rgb[1].data(), rgb[2].data()};
            view->planes(in, into, size_t(box[2]));
            for (int k = 0; k < 3; ++k)
                for (int32_t x = 0; x < box[2]; ++x) to[k][at + size_t(x)] = wide_sample(rgb[k][size_t(x)]);
            continue;
        }
        for (int k = 0; k < colours; ++k)
            for (int32_t x = 0; x < box[2]; ++x) to[k][at + size_t(x)] = wide_sample(rows[k][y * stride + x]);
    }
    return made;
}

// The box of `data` (big-endian samples of type T, rows `width` apart) in the machine's order; false where
// `data` is short.
template <class T>
bool native_box(const std::vector<uint8_t>& data, size_t width, size_t rows, const int32_t box[4], std::vector<T>& out) {
    if (data.size() < width * rows * sizeof(T)) return false;
    out.resize(size_t(box[2]) * size_t(box[3]));
    for (int32_t y = 0; y < box[3]; ++y)
        for (int32_t x = 0; x < box[2]; ++x)
            out[size_t(y) * size_t(box[2]) + size_t(x)] =
                psdfile::be_sample<T>(data.data() + ((size_t(box[1] + y) * width + size_t(box[0] + x)) * sizeof(T)));
    return true;
}

// The box of a layer that keeps its pixels at depth, from its planes at 16 bits.
bool layer_samples(void* self, const int32_t box[4], FileSamples& out, bool& failed) {
    psdfile::Document header;
    if (!rasters::at_depth(self, header) || colours_of(header) == 0) return false;
    imaging::DeepImage* img = nullptr;
    if (!rasters::deep(self, img)) return failed = true, false;
    if (img == nullptr || img->colours != colours_of(header)) return false;
    out.mode = header.mode;
    const imaging::icc::TransformRef view = wide_view(header, img->model, img->bytes);
    const imaging::DeepImage& planes = *img;
    imaging::with_sample_type(planes.bytes, [&](auto t) {
        using T = decltype(t);
        const T* rows[5] = {};
        for (int k = 0; k <= planes.colours && k < 5; ++k) rows[k] = &planes.plane<T>(k).at(box[0], box[1]);
        const ptrdiff_t stride = planes.plane<T>(0).stride;
        out.colours = box_planes<T>(rows, stride, planes.colours, box, view, out.planes);
        box_planes<T>(rows + planes.alpha_plane(), stride, 1, box, nullptr, out.planes + out.colours);
    });
    return true;
}

bool merged_samples(void* self, const int32_t box[4], FileSamples& out, bool& failed) {
    // A document whose pixels are still its file's merged image (images/document_hook.h).
    psdfile::Document merged;
    const auto merged_image = images::documents().merged_image;
    if (merged_image == nullptr || !merged_image(self, merged, failed)) return false;
    if ((out.colours = colours_of(merged)) == 0 || merged.channels < out.colours) return false;
    out.mode = merged.mode;
    const uint64_t bytes = uint64_t(merged.channels) * merged.width * merged.height * (merged.depth / 8);
    if (!rasters::fits_in_memory(bytes, "the merged image's samples")) return failed = true, false;
    psdfile::decode_merged(merged.source, merged.source_size, merged);
    const int alpha = psdfile::merged_transparency_channel(merged), colours = out.colours;
    bool converted = false;
    if (const imaging::icc::TransformRef view = wide_view(merged, psdfile::model_of(merged.mode), merged.depth / 8)) {
        // The colour samples of the box in the machine's order, through the view.
        const bool whole = imaging::with_sample_type(merged.depth / 8, [&](auto t) {
            using T = decltype(t);
            std::vector<T> native[4];
            const T* rows[4] = {};
            for (int k = 0; k < colours; ++k) {
                if (size_t(k) >= merged.merged.size() ||
                    !native_box(merged.merged[size_t(k)], merged.width, merged.height, box, native[k])) return false;
                rows[k] = native[k].data();
            }
            out.colours = box_planes<T>(rows, box[2], colours, box, view, out.planes);
            return true;
        });
        if (!whole) return false;
        converted = true;
    }
    for (int k = converted ? colours : 0; k <= colours; ++k) {
        const int channel = k == colours ? alpha : k;
        std::vector<uint16_t>& plane = out.planes[k == colours ? out.colours : k];
        if (channel < 0 || size_t(channel) >= merged.merged.size()) {
            plane.assign(size_t(box[2]) * size_t(box[3]), 65535);  // opaque
            continue;
        }
        if (!take_box(merged.merged[size_t(channel)], merged.width, merged.height, merged.depth, box, plane))
            return false;
    }
    return true;
}

bool file_samples(void* self, const int32_t box[4], FileSamples& out, bool& failed) {
    failed = false;
    try {
        if (layer_samples(self, box, out, failed)) return true;
        return !failed && merged_samples(self, box, out, failed);
    } catch (const psdfile::LoadError& e) {
        failed = true;
        return rasters::load_failed(e);
    }
}

// The ARGB pixels of the box; false with a managed exception.
bool argb_area(void* self, const int32_t box[4], std::vector<uint32_t>& px) {
    px.resize(size_t(box[2]) * size_t(box[3]));
    if (!rasters::read_area(self, box[0], box[1], box[2], box[3], px.data())) return false;
    // Samples of an 8-bit RGB document's own profile shown in sRGB, as the 8-bit members show them.
    if (const imaging::icc::ProfileRef samples = images::argb_profile(self)) psdfile::argb_to_srgb(samples, px.data(), px.size());
    return true;
}

uint64_t wide(uint64_t a, uint64_t r, uint64_t g, uint64_t b) { return a << 48 | r << 32 | g << 16 | b; }

void* argb64(void* self, const VariantArg* rect) {
    int32_t box[4];
    if (!area(self, rect, box)) return nullptr;
    const size_t count = size_t(box[2]) * size_t(box[3]);
    FileSamples s;
    bool failed = false;
    std::vector<uint64_t> out(count);
    if (file_samples(self, box, s, failed) && s.mode != psdfile::ColorMode::CMYK) {
        for (size_t k = 0; k < count; ++k) {
            const uint16_t r = s.planes[0][k], g = s.colours == 3 ? s.planes[1][k] : r, b = s.colours == 3 ? s.planes[2][k] : r;
            out[k] = wide(s.planes[s.colours][k], r, g, b);
        }
    } else {
        std::vector<uint32_t> px;
        if (failed || !argb_area(self, box, px)) return nullptr;
        for (size_t k = 0; k < count; ++k)
            out[k] = wide((px[k] >> 24) * 257u, (px[k] >> 16 & 0xFFu) * 257u, (px[k] >> 8 & 0xFFu) * 257u, (px[k] & 0xFFu) * 257u);
    }
    void* made = coll::new_items(runtime_name::int64_array, true);
    coll::Items* items = made != nullptr ? coll::items_of(made) : nullptr;
    if (items == nullptr) return made;
    items->reserve(count);
    for (uint64_t v : out) items->push_int(int64_t(v));
    return made;
}

// The box's ink values, packed as the CMYK helper packs them; false with a managed exception.
bool cmyk_area(void* self, const VariantArg* rect, std::vector<uint32_t>& out) {
    int32_t box[4];
    if (!area(self, rect, box)) return false;
    const size_t count = size_t(box[2]) * size_t(box[3]);
    FileSamples s;
    bool failed = false;
    out.resize(count);
    if (file_samples(self, box, s, failed) && s.mode == psdfile::ColorMode::CMYK) {
        auto ink = [&](int k, size_t i) { return 255u - (uint32_t(s.planes[k][i]) + 128u) / 257u; };  // stored: 255 no ink
        for (size_t i = 0; i < count; ++i) out[i] = ink(0, i) << 24 | ink(1, i) << 16 | ink(2, i) << 8 | ink(3, i);
        return true;
    }
    if (failed || !argb_area(self, box, out)) return false;
    for (uint32_t& v : out) v = colours::cmyk_of_argb(v);
    return true;
}

// Stores packed ink values over the box: as ink into the planes of a CMYK layer that keeps them, else as
// their colours.
void save_cmyk(void* self, const VariantArg* rect, const std::vector<uint32_t>& cmyk) {
    psdfile::Document header;
    imaging::DeepImage* img = nullptr;
    if (rasters::at_depth(self, header) && header.mode == psdfile::ColorMode::CMYK) {
        int32_t box[4];
        if (!rasters::deep(self, img) || img == nullptr || !images::rectangle_of(rect, box)) return;
        if (box[0] < 0 || box[1] < 0 || box[2] < 0 || box[3] < 0 || int64_t(box[0]) + box[2] > img->width ||
            int64_t(box[1]) + box[3] > img->height)
            return void(out_of_range("rectangle"));
        if (cmyk.size() != size_t(box[2]) * size_t(box[3]))
            return void(raise("System.ArgumentException", "The pixel count does not match the rectangle."));
        imaging::with_sample_type(img->bytes, [&](auto t) {
            using T = decltype(t);
            constexpr float one = imaging::Sample<T>::one;
            size_t i = 0;
            for (int32_t y = box[1]; y < box[1] + box[3]; ++y)
                for (int32_t x = box[0]; x < box[0] + box[2]; ++x, ++i) {
                    for (int k = 0; k < 4; ++k) {  // stored as the format stores ink: full scale is none
                        const uint32_t ink = cmyk[i] >> (24 - 8 * k) & 0xFFu;
                        img->plane<T>(k).at(x, y) = imaging::Sample<T>::of(float(255u - ink) * (one / 255.0f));
                    }
                    img->plane<T>(4).at(x, y) = imaging::Sample<T>::full;
                }
        });
        rasters::deep_changed(self);
        return;
    }
    images::transform(self, [&](Raster& r) {
        int32_t box[4];
        if (!images::rectangle_of(rect, box)) return false;
        if (box[0] < 0 || box[1] < 0 || box[2] < 0 || box[3] < 0 || int64_t(box[0]) + box[2] > r.width ||
            int64_t(box[1]) + box[3] > r.height)
            return out_of_range("rectangle");
        if (cmyk.size() != size_t(box[2]) * size_t(box[3])) {
            raise("System.ArgumentException", "The pixel count does not match the rectangle.");
            return false;
        }
        const imaging::icc::ProfileRef samples = images::argb_profile(self);
        size_t k = 0;
        for (int32_t y = box[1]; y < box[1] + box[3]; ++y)
            for (int32_t x = box[0]; x < box[0] + box[2]; ++x) {
                const uint32_t argb = colours::argb_of_cmyk(cmyk[k++]);
                if (samples != nullptr) psdfile::argb_from_srgb(samples, &argb, &r.at(x, y), 1);
                else r.at(x, y) = argb;
            }
        return true;
    });
}

}  // namespace

void* behaviour::RasterImage__LoadArgb64Pixels(void* self, const VariantArg* rect) { return argb64(self, rect); }

void* behaviour::RasterImage__LoadCmyk32Pixels(void* self, const VariantArg* rect) {
    std::vector<uint32_t> cmyk;
    return cmyk_area(self, rect, cmyk) ? colours::new_int_array(cmyk) : nullptr;
}
void* behaviour::RasterImage__LoadCmykPixels(void* self, const VariantArg* rect) {
    std::vector<uint32_t> cmyk;
    return cmyk_area(self, rect, cmyk) ? colours::new_cmyk_array(cmyk) : nullptr;
}

void behaviour::RasterImage__SaveCmyk32Pixels(void* self, const VariantArg* rect, const VariantArg* pixels) {
    std::vector<uint32_t> cmyk;
    if (colours::read_argb_ints(pixels, "pixels", cmyk)) save_cmyk(self, rect, cmyk);
}
void behaviour::RasterImage__SaveCmykPixels(void* self, const VariantArg* rect, const VariantArg* pixels) {
    std::vector<uint32_t> cmyk;
    if (colours::read_cmyk_colors(pixels, "pixels", cmyk)) save_cmyk(self, rect, cmyk);
}
