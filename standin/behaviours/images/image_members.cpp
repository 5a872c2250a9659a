// What the root image class computes beside its pixels: proportional sizes, the rectangle that fits an
// image, whether and with which options an image saves, images made from save options, the palette set on
// an image, and the date an image loaded from a file was last written.
#include <behaviour/fileformats_psd.h>
#include <behaviour/imageoptions.h>

#include "common/geometry_values.h"
#include "images/document_hook.h"
#include "images/images.h"

#include <sys/stat.h>

#include <climits>

using namespace standin;
using namespace standin::images;

namespace {

// side * new_other / other, to the nearest integer (halves up), as the proportional resizes round.
int32_t proportional(int32_t side, int32_t other, int32_t new_other, const char* const names[3]) {
    if (side < 0) return out_of_range(names[0]), 0;
    if (other <= 0) return out_of_range(names[1]), 0;
    if (new_other < 0) return out_of_range(names[2]), 0;
    int64_t v = (int64_t(side) * new_other + other / 2) / other;
    if (v > INT32_MAX) return raise("System.OverflowException", "Arithmetic operation resulted in an overflow."), 0;
    return static_cast<int32_t>(v);
}

// The part of `rect` inside an image of width x height; false (ArgumentOutOfRangeException) when none is.
bool fitting(const VariantArg* rect, int32_t width, int32_t height, geometry::Rect& out) {
    int32_t box[4];
    if (!rectangle_of(rect, box)) return false;
    if (width < 0) return out_of_range("width");
    if (height < 0) return out_of_range("height");
    int64_t left = std::max<int64_t>(box[0], 0), top = std::max<int64_t>(box[1], 0);
    int64_t right = std::min<int64_t>(int64_t(box[0]) + box[2], width);
    int64_t bottom = std::min<int64_t>(int64_t(box[1]) + box[3], height);
    if (box[2] <= 0 || box[3] <= 0 || right <= left || bottom <= top) return out_of_range("rectangle");
    out = {left, top, right - left, bottom - top};
    return true;
}

// The runtime type name of the object behind a handle ("" for none).
std::string type_name(void* handle) {
    Object* obj = handle != nullptr ? object_of(handle) : nullptr;
    return obj != nullptr ? obj->type()->full_name : std::string();
}

// The format an export options object writes (a FileFormat value), 0 for options of no format written here.
uint64_t written_format(void* options) {
    std::string name = type_name(options);
    const char* type = name.c_str();
    struct Named {
        const char* suffix;
        uint64_t format;
    };
    static const Named kFormats[] = {{".PngOptions", 16}, {".JpegOptions", 8}, {".BmpOptions", 2},
                                     {".GifOptions", 4},  {".TiffOptions", 32}, {".PdfOptions", 128}};
    size_t n = std::strlen(type);
    for (const Named& f : kFormats) {
        size_t k = std::strlen(f.suffix);
        if (n >= k && std::strcmp(type + n - k, f.suffix) == 0) return f.format;
    }
    return 0;
}

bool is_document(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr && obj->type()->full_name == std::string(runtime_name::PsdImage);
}

int64_t int_or(void* options, const char* name, int64_t fallback) {
    py::Value* v = gen::property(options, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : fallback;
}

void put(void* handle, const char* name, py::Value value) {
    if (py::Value* slot = gen::property(handle, name)) *slot = std::move(value);
}

// The options a document was read or made with: its version, compression, colour mode and channels.
void* document_options(void* self) {
    void* opts = gen::new_instance(runtime_name::PsdOptions);
    if (opts == nullptr) return nullptr;
    int32_t version = behaviour::PsdImage__get_Version(self);
    put(opts, "Version", gen::of_int(version));
    put(opts, "PsdVersion", gen::of_int(version == 2 ? 2 : 1));
    put(opts, "CompressionMethod", gen::of_int(behaviour::PsdImage__get_Compression(self)));
    put(opts, "ColorMode", gen::of_int(behaviour::PsdImage__get_ColorMode(self)));
    put(opts, "ChannelBitsCount", gen::of_int(behaviour::PsdImage__get_BitsPerChannel(self)));
    put(opts, "ChannelsCount", gen::of_int(behaviour::PsdImage__get_ChannelsCount(self)));
    if (py_error_pending()) return free_handle(opts), nullptr;
    return opts;
}

}  // namespace

int32_t behaviour::Image__GetProportionalWidth(int32_t width, int32_t height, int32_t new_height) {
    static const char* const names[3] = {"width", "height", "newHeight"};
    return proportional(width, height, new_height, names);
}
int32_t behaviour::Image__GetProportionalHeight(int32_t width, int32_t height, int32_t new_width) {
    static const char* const names[3] = {"height", "width", "newWidth"};
    return proportional(height, width, new_width, names);
}

void* behaviour::Image__GetFittingRectangle(const VariantArg* rect, int32_t width, int32_t height) {
    geometry::Rect r;
    return fitting(rect, width, height, r) ? geometry::new_rect(r) : nullptr;
}
// Fitting as above, and no taller than the rows the pixels hold at the rectangle's width.
void* behaviour::Image__GetFittingRectangle(const VariantArg* rect, const VariantArg* pixels, int32_t width,
                                            int32_t height) {
    if (pixels == nullptr || pixels->ptr == nullptr) return argument_null("pixels"), nullptr;
    std::vector<uint32_t> px;
    geometry::Rect r;
    if (!colours::read_argb_ints(pixels, "pixels", px) || !fitting(rect, width, height, r)) return nullptr;
    r.h = std::min<int64_t>(r.h, int64_t(px.size()) / r.w);
    if (r.h == 0) return out_of_range("pixels"), nullptr;
    return geometry::new_rect(r);
}

// A save with the options writes their format: a raster export the stand-in encodes, or a PSD document.
uint8_t behaviour::Image__CanSave(void* self, void* options) {
    if (object_of(self) == nullptr) return 0;
    if (options == nullptr) return argument_null("options"), 0;
    if (written_format(options) != 0) return 1;
    return writes(self, options) && !raster_options(options) ? 1 : 0;
}

// The options of the image's own format: a document's PSD options as it was read or made, a raster file's
// format, else PNG (an image made in memory has no format of its own; PNG keeps every pixel).
void* behaviour::Image__GetOriginalOptions(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    if (is_document(self)) return document_options(self);
    if (void* own = rasters::format_options(self)) return own;
    return py_error_pending() ? nullptr : gen::new_instance(runtime_name::PngOptions);
}
// The arguments choose nothing the defaults depend on.
void* behaviour::Image__GetDefaultOptions(void* self, const VariantArg*) { return behaviour::Image__GetOriginalOptions(self); }

// A new image of the size, of the options' format: a PSD document for PSD options (in their colour mode,
// version and compression), a transparent raster image for the raster formats the stand-in writes. A file
// source in the options is where save() writes it.
void* behaviour::Image__Create(void* options, int32_t width, int32_t height) {
    if (options == nullptr) return argument_null("imageOptions"), nullptr;
    if (width <= 0) return out_of_range("width"), nullptr;
    if (height <= 0) return out_of_range("height"), nullptr;
    void* image = nullptr;
    if (type_name(options) == runtime_name::PsdOptions) {
        image = behaviour::PsdImage__ctor(width, height, nullptr, int16_t(int_or(options, "ColorMode", 3)), 8, 4,
                                          int32_t(int_or(options, "Version", 1)),
                                          int16_t(int_or(options, "CompressionMethod", 0)));
    } else if (uint64_t format = written_format(options); format != 0 && format != 128) {
        if (uint64_t(width) * uint64_t(height) > kMaxPixels) return out_of_range("width"), nullptr;
        Raster r;
        r.width = width, r.height = height;
        r.px.assign(size_t(width) * size_t(height), 0);
        image = gen::new_instance(kPsdImage);
        if (image == nullptr) return nullptr;
        write_raster(image, std::move(r));
        put(image, "FileFormat", gen::of_uint(format));
        put(image, "BitsPerPixel", gen::of_int(32));
    } else {
        std::string type = type_name(options);
        raise("System.NotSupportedException",
              ("Images are not created from " + type.substr(type.rfind('.') + 1) +
               ": this library writes no files of that format.").c_str());
        return nullptr;
    }
    if (image == nullptr) return nullptr;
    if (py::Value* source = gen::property(options, "Source"); source != nullptr && source->tag == py::Value::Tag::Object) {
        void* handle = gen::handle_result(*source);
        if (py::Value* path = handle != nullptr ? gen::property(handle, "FilePath") : nullptr)
            rasters::note_source(image, *path);
        if (handle != nullptr) free_handle(handle);
    }
    return image;
}

// The palette is the image's from now on; with update_colors each pixel becomes its nearest entry.
void behaviour::Image__SetPalette(void* self, const VariantArg* palette, uint8_t update_colors) {
    std::vector<uint32_t> entries;
    if (object_of(self) == nullptr || !colours::palette_entries(palette, entries)) return;
    if (update_colors && !entries.empty()) {
        transform(self, [&](Raster& r) {
            for (uint32_t& p : r.px) p = entries[size_t(colours::nearest_entry(entries, p))];
            return true;
        });
        if (py_error_pending()) return;
    }
    put(self, "Palette", palette != nullptr && palette->ptr != nullptr ? gen::of_variant(palette) : py::Value());
}
void behaviour::RasterImage__SetPalette(void* self, const VariantArg* palette, uint8_t update_colors) {
    behaviour::Image__SetPalette(self, palette, update_colors);
}

// The time the file an image was loaded from was last written (UTC), with use_default; else, as for an
// image of no file, the smallest date.
void behaviour::RasterImage__GetModifyDate(void* self, uint8_t use_default, int64_t* out) {
    out[0] = out[1] = 0;
    if (object_of(self) == nullptr || !use_default) return;
    std::string path = rasters::source_path(self);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
    constexpr int64_t kUnixEpoch = 621355968000000000LL;  // 1970-01-01 in ticks of 100 ns
    int64_t ticks = kUnixEpoch + int64_t(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
    out[0] = static_cast<int64_t>(uint64_t(ticks) | (1ULL << 62));  // the UTC kind
}

// ---- caching: the pixels of an image decoded now and kept (a document's layers' too) ----

namespace {

bool is_of(void* self, const char* runtime_type) {
    Object* obj = object_of(self);
    const Type* type = find_type(runtime_type);
    return obj != nullptr && type != nullptr && obj->type()->is_assignable_to(type);
}
bool is_raster_object(void* self) { return is_of(self, runtime_name::RasterImage); }

// The object and, for a document, every layer of its list that holds pixels, as the documents name them:
// f(handle) for each, stopping at the first false.
template <class F>
bool each_pixel_holder(void* self, F f) {
    if (const auto each = documents().each_pixel_holder) return each(self, f);
    return f(self);
}

// The object's pixels made and kept: its planes where it keeps them at depth, else its ARGB pixels.
bool cache_pixels(void* self) {
    psdfile::Document header;
    if (rasters::at_depth(self, header)) {
        imaging::DeepImage* planes = nullptr;
        return rasters::deep(self, planes);
    }
    const uint32_t* px;
    int32_t width, height;
    return rasters::view(self, px, width, height);
}

// Whether the object's pixels (its planes where it keeps them at depth) are made.
bool pixels_cached(void* self) {
    psdfile::Document header;
    imaging::DeepImage* planes = nullptr;
    if (rasters::at_depth(self, header)) return rasters::deep_held(self, planes) && planes != nullptr;
    return rasters::pending(self) == nullptr;
}

}  // namespace

void behaviour::DataStreamSupporter__CacheData(void* self) {
    if (object_of(self) == nullptr || !is_raster_object(self)) return;  // an image of no pixels has nothing to decode
    each_pixel_holder(self, cache_pixels);
}
void behaviour::RasterCachedImage__CacheData(void* self) { behaviour::DataStreamSupporter__CacheData(self); }

// Whether nothing of the image waits to be decoded.
uint8_t behaviour::DataStreamSupporter__get_IsCached(void* self) {
    if (object_of(self) == nullptr) return 0;
    if (!is_raster_object(self)) return 1;
    bool cached = true;
    each_pixel_holder(self, [&](void* holder) { return cached = pixels_cached(holder); });
    return cached && !py_error_pending() ? 1 : 0;
}
uint8_t behaviour::RasterCachedImage__get_IsCached(void* self) { return behaviour::DataStreamSupporter__get_IsCached(self); }
