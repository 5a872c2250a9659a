// The stand-in's pixel members of raster images: single pixels, pixel arrays of int32 ARGB values or colours,
// scan lines and rectangles of pixels, and raw data.
#include "images/document_hook.h"
#include "images/images.h"
#include "standin/psdfile/colour_profiles.h"
#include "standin/psdfile/channel_planes.h"

using namespace standin;
using namespace standin::images;

namespace {

// ---- pixel arrays: int32 ARGB values or colours, as the generic managed arrays hold them ----

struct PixelArray {
    const char* type;  // the runtime type of the generic array
    int position;      // its read-back callbacks: the place of its tag on the readback line of generic/instantiations.txt
    bool colours;
};
const PixelArray kArgbArray{runtime_name::int32_array, 41, false};
const PixelArray kColorArray{runtime_name::Color_array, 1, true};

// The pixels an array argument holds (a managed array, a list or a sequence); false with an exception.
bool pixels_of(const VariantArg* arg, const PixelArray& kind, std::vector<uint32_t>& out) {
    if (arg == nullptr || arg->ptr == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'pixels')");
        return false;
    }
    py::Value array = gen::of_array(arg, kind.position, kind.type);
    auto* items = array.tag == py::Value::Tag::Object ? dynamic_cast<coll::Items*>(array.obj) : nullptr;
    if (items == nullptr) {
        if (!py_error_pending()) raise("System.InvalidCastException", "The object is not an array of pixels.");
        return false;
    }
    colours::argb_values(*items, kind.colours, out);
    return !py_error_pending();
}

// A new managed array of the pixels: the int32 values, or their colours (made as they are read), in place.
void* pixel_array(std::vector<int32_t> px, const PixelArray& kind) {
    if (!kind.colours) return coll::new_int32_items(kind.type, true, std::move(px));
    return coll::new_code_items(kind.type, true, std::move(px), colours::kArgbCodec);
}

// A new managed array of the pixels of [x, x + w) x [y, y + h) (inside the image), or of as many default
// pixels (zero: transparent black); null with a managed exception.
void* area_array(void* self, int32_t x, int32_t y, int32_t w, int32_t h, const PixelArray& kind, bool defaults = false) {
    uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    if (!rasters::fits_in_memory(bytes, pixels_text(w, h))) return nullptr;
    try {
        std::vector<int32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (!defaults && !rasters::read_area(self, x, y, w, h, reinterpret_cast<uint32_t*>(px.data()))) return nullptr;
        if (const imaging::icc::ProfileRef samples = defaults ? nullptr : images::argb_profile(self))
            psdfile::argb_to_srgb(samples, reinterpret_cast<uint32_t*>(px.data()), px.size());
        return pixel_array(std::move(px), kind);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(bytes, pixels_text(w, h));
        return nullptr;
    }
}

// The pixels of a rectangle inside the image; false with a managed exception.
bool area_of(Raster& r, const VariantArg* rect, int32_t box[4], const char* parameter = "rectangle") {
    if (!rectangle_of(rect, box, parameter)) return false;
    if (box[0] < 0 || box[1] < 0 || box[2] < 0 || box[3] < 0 || int64_t(box[0]) + box[2] > r.width ||
        int64_t(box[1]) + box[3] > r.height)
        return out_of_range(parameter);
    return true;
}

// The pixels of a rectangle inside the image (or as many default ones) as a new managed array.
void* read_area(void* self, const VariantArg* rect, const PixelArray& kind, bool defaults = false) {
    Raster r;
    int32_t box[4];
    if (!size_only(self, r) || !area_of(r, rect, box)) return nullptr;
    return area_array(self, box[0], box[1], box[2], box[3], kind, defaults);
}

// Pixels written over a rectangle inside the image: straight into the planes where it keeps them and no
// profile's colours are matched to its pixels (only the rows written touched), else through its whole pixels.
bool written_straight(void* self, const int32_t box[4], const uint32_t* px) {
    return images::argb_profile(self) == nullptr && store::write_area(self, box[0], box[1], box[2], box[3], px) != 0;
}

void write_area(void* self, const VariantArg* rect, const VariantArg* pixels, const PixelArray& kind) {
    std::vector<uint32_t> px;
    int32_t box[4];
    Raster size;
    if (!size_only(self, size) || !area_of(size, rect, box) || !pixels_of(pixels, kind, px)) return;
    if (px.size() != static_cast<size_t>(box[2]) * box[3]) {
        raise("System.ArgumentException", "The pixel count does not match the rectangle.");
        return;
    }
    if (written_straight(self, box, px.data())) return;
    transform(self, [&](Raster& r) {
        if (!area_of(r, rect, box)) return false;
        const imaging::icc::ProfileRef samples = images::argb_profile(self);
        size_t k = 0;
        for (int32_t y = box[1]; y < box[1] + box[3]; ++y, k += size_t(box[2])) {
            uint32_t* row = &r.at(box[0], y);
            if (samples != nullptr) psdfile::argb_from_srgb(samples, px.data() + k, row, size_t(box[2]));
            else std::copy(px.data() + k, px.data() + k + box[2], row);
        }
        return true;
    });
}

void* read_line(void* self, int32_t y, const PixelArray& kind) {
    int32_t width = 0, height = 0;
    if (gen::property(self, kPixels) == nullptr) return nullptr;
    raster_size(self, width, height);
    if (y < 0 || y >= height) return out_of_range("scanLineIndex"), nullptr;
    return area_array(self, 0, y, width, 1, kind);
}

void write_line(void* self, int32_t y, const VariantArg* pixels, const PixelArray& kind) {
    std::vector<uint32_t> px;
    Raster size;
    if (!size_only(self, size)) return;
    if (y < 0 || y >= size.height) return void(out_of_range("scanLineIndex"));
    if (!pixels_of(pixels, kind, px)) return;
    if (px.size() != static_cast<size_t>(size.width)) {
        raise("System.ArgumentException", "The pixel count does not match the image width.");
        return;
    }
    if (const int32_t box[4] = {0, y, size.width, 1}; written_straight(self, box, px.data())) return;
    transform(self, [&](Raster& r) {
        if (y < 0 || y >= r.height) return out_of_range("scanLineIndex");
        if (px.size() != static_cast<size_t>(r.width)) {
            raise("System.ArgumentException", "The pixel count does not match the image width.");
            return false;
        }
        uint32_t* row = r.px.data() + static_cast<ptrdiff_t>(y) * r.width;
        if (const imaging::icc::ProfileRef samples = images::argb_profile(self))
            psdfile::argb_from_srgb(samples, px.data(), row, px.size());
        else
            std::copy(px.begin(), px.end(), row);
        return true;
    });
}

bool pixel_at(Raster& r, int32_t x, int32_t y) {
    if (x < 0 || x >= r.width) return out_of_range("x");
    if (y < 0 || y >= r.height) return out_of_range("y");
    return true;
}

}  // namespace

// ---- pixels ----

// A pixel read makes the pixels and keeps them, so that reading them one by one decodes them once (planes
// changed since their view was made give it straight, their view remade where more is read). A drawing
// surface's pixel is the exception: it is made straight alone from the surface, which stays as drawn, since
// making all of them (a whole surface's worth for one pixel) would cost every read between drawings that much.
namespace {
bool read_pixel(void* self, int32_t x, int32_t y, uint32_t& argb) {
    Raster r;
    if (!images::refresh_pixels(self)) return false;
    if (const rasters::PendingPixels* drawn = rasters::pending(self); drawn != nullptr && drawn->drawn()) {
        rasters::size_of(self, r.width, r.height);
        return pixel_at(r, x, y) && drawn->rows(r.width, r.height, x, y, 1, 1, &argb, 1);
    }
    // Planes changed since their view was made: the pixel from them, the view left to the reads that need it.
    if (const py::Value* slot = gen::property(self, kPixels); slot != nullptr) {
        if (const PixelStore* held = store_in(*slot); held != nullptr && held->view_stale && held->deep != nullptr) {
            rasters::size_of(self, r.width, r.height);
            return pixel_at(r, x, y) && rasters::read_area(self, x, y, 1, 1, &argb);
        }
    }
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr || !pixel_at(r, x, y)) return false;
    argb = store->px[static_cast<size_t>(y) * r.width + x];
    return true;
}
bool read_shown_pixel(void* self, int32_t x, int32_t y, uint32_t& argb) {
    if (!read_pixel(self, x, y, argb)) return false;
    if (const imaging::icc::ProfileRef samples = images::argb_profile(self)) psdfile::argb_to_srgb(samples, &argb, 1);
    return true;
}
// Pixel (x, y) of `r` written as `argb` (in sRGB: through the profile of the samples where they have one).
void put_pixel(void* self, Raster& r, int32_t x, int32_t y, uint32_t argb) {
    if (const imaging::icc::ProfileRef samples = images::argb_profile(self))
        psdfile::argb_from_srgb(samples, &argb, &r.at(x, y), 1);
    else
        r.at(x, y) = argb;
}
}  // namespace
int32_t behaviour::RasterImage__GetArgb32Pixel(void* self, int32_t x, int32_t y) {
    uint32_t argb = 0;
    return read_shown_pixel(self, x, y, argb) ? static_cast<int32_t>(argb) : 0;
}
void* behaviour::RasterImage__GetPixel(void* self, int32_t x, int32_t y) {
    uint32_t argb = 0;
    return read_shown_pixel(self, x, y, argb) ? colours::new_argb_color(argb) : nullptr;
}
namespace {
// Pixel (x, y) written as `argb` (in sRGB), inside the image: straight into its planes where they take it.
void set_pixel(void* self, int32_t x, int32_t y, uint32_t argb) {
    if (const int32_t box[4] = {x, y, 1, 1}; written_straight(self, box, &argb)) return;
    transform(self, [&](Raster& r) {
        if (!pixel_at(r, x, y)) return false;
        put_pixel(self, r, x, y, argb);
        return true;
    });
}
}  // namespace
void behaviour::RasterImage__SetArgb32Pixel(void* self, int32_t x, int32_t y, int32_t argb) {
    if (Raster size; size_only(self, size) && pixel_at(size, x, y)) set_pixel(self, x, y, static_cast<uint32_t>(argb));
}
void behaviour::RasterImage__SetPixel(void* self, int32_t x, int32_t y, const VariantArg* color) {
    Raster size;
    if (!size_only(self, size) || !pixel_at(size, x, y)) return;
    const uint32_t argb = colours::argb_of(color != nullptr ? color->ptr : nullptr);
    if (!py_error_pending()) set_pixel(self, x, y, argb);
}
void* behaviour::RasterImage__ToBitmap(void* self) {
    Raster r;
    if (!read_raster(self, r)) return nullptr;
    void* bitmap = gen::new_instance(kBitmap);
    write_raster(bitmap, std::move(r));
    return bitmap;
}

// ---- scan lines and rectangles of pixels ----

void* behaviour::RasterImage__ReadScanLine(void* self, int32_t y) { return read_line(self, y, kColorArray); }
void* behaviour::RasterImage__ReadArgb32ScanLine(void* self, int32_t y) { return read_line(self, y, kArgbArray); }
void behaviour::RasterImage__WriteScanLine(void* self, int32_t y, const VariantArg* pixels) {
    write_line(self, y, pixels, kColorArray);
}
void behaviour::RasterImage__WriteArgb32ScanLine(void* self, int32_t y, const VariantArg* pixels) {
    write_line(self, y, pixels, kArgbArray);
}
void* behaviour::RasterImage__LoadArgb32Pixels(void* self, const VariantArg* rect) {
    return read_area(self, rect, kArgbArray);
}
void* behaviour::RasterImage__LoadPixels(void* self, const VariantArg* rect) { return read_area(self, rect, kColorArray); }
void* behaviour::RasterImage__GetDefaultArgb32Pixels(void* self, const VariantArg* rect) {
    return read_area(self, rect, kArgbArray, true);
}
void behaviour::RasterImage__SaveArgb32Pixels(void* self, const VariantArg* rect, const VariantArg* pixels) {
    write_area(self, rect, pixels, kArgbArray);
}
void behaviour::RasterImage__SavePixels(void* self, const VariantArg* rect, const VariantArg* pixels) {
    write_area(self, rect, pixels, kColorArray);
}

// ---- raw data: four bytes a pixel (little-endian ARGB), rows `LineSize` bytes apart when the settings
// give one, else packed ----

namespace {

int32_t line_size_of(void* settings, int32_t width) {
    int32_t given = settings != nullptr ? int_property(settings, "LineSize") : 0;
    return given > 0 ? given : width * 4;
}

}  // namespace

// A layer that keeps its pixels at depth also hands out and takes raw data in its planes' own format (its
// raw_data_format): their samples interleaved pixel by pixel, little-endian, the colour planes in its mode's
// order (RGB; gray; CMYK as the file holds ink, full scale none; L, a and b) and then alpha where the format has
// a channel for it; rows `LineSize` bytes apart when the settings give one, else packed. Settings of any
// other format (or none) give and take four bytes a pixel of ARGB.
namespace {

// The PixelFormat families of the planes' models.
int32_t family_of(imaging::Model m) {
    switch (m) {
    case imaging::Model::RGB: return 2;
    case imaging::Model::CMYK: return 4;
    case imaging::Model::Lab: return 6;
    default: return 0;
    }
}

struct DeepRaw {
    imaging::DeepImage* planes = nullptr;
    int channels = 0;  // colour planes, and alpha when one more
    int pixel_bytes() const { return channels * planes->bytes; }
};

// Whether the settings ask for raw data in the format of the object's planes; false (with `out.planes`
// null) for any other, and with a managed exception when the planes cannot be made.
bool deep_raw(void* self, void* settings, DeepRaw& out, bool& failed) {
    failed = false;
    py::Value* given = settings != nullptr ? gen::property(settings, "PixelDataFormat") : nullptr;
    if (given == nullptr || given->tag != py::Value::Tag::Object) return false;
    psdfile::Document header;
    if (!rasters::at_depth(self, header)) return false;
    void* format = new_handle(given->obj);
    const int32_t family = int_property(format, "PixelFormat");
    std::vector<int32_t> bits;
    if (py::Value* b = gen::property(format, "ChannelBits"); b != nullptr && b->tag == py::Value::Tag::Object) {
        void* array = new_handle(b->obj);
        if (coll::Items* items = coll::items_of(array))
            for (size_t k = 0; k < items->size(); ++k) bits.push_back(items->number_at<int32_t>(k));
        free_handle(array);
    }
    free_handle(format);
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep(self, planes)) return failed = true, false;
    if (planes == nullptr || family != family_of(planes->model) ||
        (bits.size() != size_t(planes->colours) && bits.size() != size_t(planes->colours) + 1))
        return false;
    for (int32_t b : bits)
        if (b != planes->bytes * 8) return false;
    out.planes = planes, out.channels = int(bits.size());
    return true;
}

// Sample `k` of pixel (x, y) of the planes as little-endian bytes at `to`, and back.
void raw_sample(const imaging::DeepImage& img, int k, int32_t x, int32_t y, uint8_t* to) {
    const size_t at = (size_t(y) * size_t(img.width) + size_t(x)) * img.bytes;
    std::memcpy(to, img.planes[size_t(k)].data() + at, img.bytes);  // the machine's order is little-endian
}
void set_raw_sample(imaging::DeepImage& img, int k, int32_t x, int32_t y, const uint8_t* from) {
    const size_t at = (size_t(y) * size_t(img.width) + size_t(x)) * img.bytes;
    std::memcpy(img.planes[size_t(k)].data() + at, from, img.bytes);
}

int64_t deep_line(void* settings, const DeepRaw& raw, int32_t width) {
    const int32_t given = settings != nullptr ? int_property(settings, "LineSize") : 0;
    return given > 0 ? given : int64_t(width) * raw.pixel_bytes();
}

}  // namespace

void* behaviour::RasterImage__get_RawDataFormat(void* self) {
    psdfile::Document header;
    imaging::DeepImage* planes = nullptr;
    if (rasters::at_depth(self, header) && rasters::deep_held(self, planes)) {
        const int32_t b = psdfile::sample_bytes(header.depth) * 8;
        switch (psdfile::model_of(header.mode)) {
        case imaging::Model::RGB: return behaviour::PixelDataFormat__GetRgba(b);
        case imaging::Model::CMYK: return behaviour::PixelDataFormat__GetCmyka(b, b, b, b, b);
        case imaging::Model::Lab: return behaviour::PixelDataFormat__GetCieLab(b, b, b);
        case imaging::Model::Gray: return behaviour::PixelDataFormat__GetGrayscaleAlpha(b);
        default: break;
        }
    }
    if (py_error_pending()) return nullptr;
    py::Value* slot = gen::property(self, "RawDataFormat");
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

void* behaviour::RasterImage__GetDefaultRawData(void* self, const VariantArg* rect, void* settings) {
    Raster r;
    int32_t box[4];
    if (!size_only(self, r) || !area_of(r, rect, box)) return nullptr;
    const int64_t size = int64_t(line_size_of(settings, box[2])) * box[3];
    if (size > INT32_MAX) return out_of_range("rawDataSettings"), nullptr;
    std::vector<char> zeros(static_cast<size_t>(size), 0);
    return callbacks().bytes_builder(zeros.data(), static_cast<int32_t>(zeros.size()));
}

void behaviour::RasterImage__SaveRawData(void* self, const PyBytesArg* data, int32_t offset, const VariantArg* rect,
                                       void* settings) {
    if (data == nullptr || data->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'data')");
        return;
    }
    int32_t box[4];
    DeepRaw raw;
    bool failed = false;
    if (deep_raw(self, settings, raw, failed)) {
        imaging::DeepImage& img = *raw.planes;
        Raster size{img.width, img.height, {}};
        if (!area_of(size, rect, box)) return;
        if (offset < 0) return void(out_of_range("dataOffset"));
        const int64_t line = deep_line(settings, raw, box[2]);
        if (line < int64_t(box[2]) * raw.pixel_bytes() || offset + line * box[3] > data->length)
            return void(raise("System.ArgumentException", "Offset and length were out of bounds for the array."));
        const auto* bytes = static_cast<const uint8_t*>(data->data) + offset;
        for (int32_t y = 0; y < box[3]; ++y)
            for (int32_t x = 0; x < box[2]; ++x) {
                const uint8_t* from = bytes + y * line + int64_t(x) * raw.pixel_bytes();
                for (int k = 0; k < raw.channels; ++k)
                    set_raw_sample(img, k < img.colours ? k : img.alpha_plane(), box[0] + x, box[1] + y, from + k * img.bytes);
            }
        rasters::deep_changed(self);
        return;
    }
    if (failed) return;
    transform(self, [&](Raster& r) {
        if (!area_of(r, rect, box)) return false;
        if (offset < 0) return out_of_range("dataOffset");
        const int64_t line = line_size_of(settings, box[2]);
        if (line < int64_t(box[2]) * 4 || offset + line * box[3] > data->length) {
            raise("System.ArgumentException", "Offset and length were out of bounds for the array.");
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(data->data) + offset;
        for (int32_t y = 0; y < box[3]; ++y)
            for (int32_t x = 0; x < box[2]; ++x) r.at(box[0] + x, box[1] + y) = le32(bytes + y * line + 4 * x);
        return true;
    });
}

// ---- partial reads: the pixels of a rectangle handed to a loader object in pieces of rows, each read
// straight from the image's pixels (a loaded layer's decoded for those rows only), or the default pixels ----

namespace {

// The managed interface types whose members a loader object answers, as the library's code calls them.
const char kArgbLoaderType[] = "WrpNs_Brimle.WrpNs_PSD.WrpCs_IPartial_2D9B2EE8";    // IPartialArgb32PixelLoader
const char kColourLoaderType[] = "WrpNs_Brimle.WrpNs_PSD.WrpCs_IPartial_720A0661";  // IPartialPixelLoader
const char kRawLoaderType[] = "WrpNs_Brimle.WrpNs_PSD.WrpCs_IPartial_16E68B96";     // IPartialRawDataLoader
using PixelProcess = void (*)(void*, const VariantArg*, const VariantArg*, const VariantArg*, const VariantArg*);
using RawProcess = void (*)(void*, const VariantArg*, const PyBytesArg*, const VariantArg*, const VariantArg*);
// About a million pixels (4 MiB) a piece, one row at least.
constexpr int64_t kPieceBytes = int64_t(4) << 20;

// What a partial read hands its loader, and from where.
struct PartialRead {
    const char* loader_type;       // the loader interface's managed type
    const char* loader_parameter;  // the loader's parameter, as an error names it
    const PixelArray* pixels;      // arrays of these pixels; null: raw data laid out by the settings
    bool defaults;                 // the default pixels (zero) instead of the image's
    const char* rect_parameter = "rectangle";
};

template <class F>
F member_of(const char* type, const char* member) {
    const Type* t = find_type(type);
    auto found = t != nullptr ? t->members().find(member) : decltype(t->members().find(member)){};
    if (t == nullptr || found == t->members().end()) {
        raise("System.MissingMethodException", (std::string("Method '") + member + "' not found.").c_str());
        return nullptr;
    }
    return reinterpret_cast<F>(found->second);
}

// A new value of a struct type with the int32 fields given.
void* struct_value(const char* type, std::initializer_list<std::pair<const char*, int32_t>> fields) {
    void* made = gen::new_instance(type);
    for (const auto& [name, value] : fields)
        if (py::Value* v = made != nullptr ? gen::property(made, name) : nullptr) *v = gen::of_int(value);
    return made;
}

// The loader argument's object; false with ArgumentNullException for none.
bool loader_of(const VariantArg* loader, const char* parameter) {
    if (loader != nullptr && loader->ptr != nullptr) return true;
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}

// The origin of the destination image whose bounds (in this image's coordinates) are given: the points a
// loader is handed are the destination's, so the rectangle read must lie inside those bounds; false with a
// managed exception.
bool destination_origin(const VariantArg* bounds, const int32_t box[4], int32_t origin[2]) {
    int32_t d[4];
    if (!rectangle_of(bounds, d, "destImageBounds")) return false;
    if (d[2] < 0 || d[3] < 0 || box[0] < d[0] || box[1] < d[1] || int64_t(box[0]) + box[2] > int64_t(d[0]) + d[2] ||
        int64_t(box[1]) + box[3] > int64_t(d[1]) + d[3])
        return out_of_range("destImageBounds");
    origin[0] = d[0], origin[1] = d[1];
    return true;
}

// Calls deliver(y, h, rect, start, end) for the rows [y, y + h) of `box`, `rows_a_piece` at a time, with
// the piece's rectangle and its start (top left) and end (past the bottom right) points, the points less
// `origin`, as value records; false as soon as a delivery fails or leaves a managed exception or a Python
// error.
template <class F>
bool in_pieces(const int32_t box[4], const int32_t origin[2], int32_t rows_a_piece, F deliver) {
    for (int32_t y = box[1]; y < box[1] + box[3]; y += rows_a_piece) {
        const int32_t h = std::min(rows_a_piece, box[1] + box[3] - y);
        void* handles[3] = {
            struct_value(runtime_name::Rectangle, {{"X", box[0]}, {"Y", y}, {"Width", box[2]}, {"Height", h}}),
            struct_value(runtime_name::Point, {{"X", box[0] - origin[0]}, {"Y", y - origin[1]}}),
            struct_value(runtime_name::Point, {{"X", box[0] + box[2] - origin[0]}, {"Y", y + h - origin[1]}})};
        bool ok = handles[0] != nullptr && handles[1] != nullptr && handles[2] != nullptr;
        const VariantArg rect{VARIANT_HANDLE_VALUE, handles[0]}, start{VARIANT_HANDLE_VALUE, handles[1]},
            end{VARIANT_HANDLE_VALUE, handles[2]};
        ok = ok && deliver(y, h, &rect, &start, &end) && !py_error_pending();
        for (void* h : handles)
            if (h != nullptr) free_handle(h);
        if (!ok) return false;
    }
    return true;
}

int32_t rows_a_piece(int64_t row_bytes) { return int32_t(std::max<int64_t>(1, kPieceBytes / std::max<int64_t>(1, row_bytes))); }

// Pixel arrays of each piece to the loader's Process.
void pixels_in_pieces(void* self, const int32_t box[4], const int32_t origin[2], const VariantArg* loader,
                      const PartialRead& how) {
    auto process = member_of<PixelProcess>(how.loader_type, "call_000_Process");
    if (process == nullptr) return;
    in_pieces(box, origin, rows_a_piece(int64_t(box[2]) * 4),
              [&](int32_t y, int32_t h, const VariantArg* piece, const VariantArg* start, const VariantArg* end) {
                  void* pixels = area_array(self, box[0], y, box[2], h, *how.pixels, how.defaults);
                  if (pixels == nullptr) return false;
                  const VariantArg array{VARIANT_HANDLE_REFERENCE, pixels};
                  process(loader->ptr, piece, &array, start, end);
                  free_handle(pixels);
                  return true;
              });
}

// The raw data of each piece (as get_default_raw_data lays it out) to the loader's Process.
void raw_data_in_pieces(void* self, const int32_t box[4], const int32_t origin[2], void* settings,
                        const VariantArg* loader, const PartialRead& how) {
    DeepRaw raw;
    bool failed = false;
    if (deep_raw(self, settings, raw, failed)) {
        const int64_t line = deep_line(settings, raw, box[2]);
        if (line < int64_t(box[2]) * raw.pixel_bytes()) return void(out_of_range("rawDataSettings"));
        auto process = member_of<RawProcess>(how.loader_type, "call_000_Process");
        if (process == nullptr) return;
        const int32_t rows = rows_a_piece(line);
        std::vector<uint8_t> bytes(size_t(line) * size_t(std::min(rows, box[3])));
        in_pieces(box, origin, rows, [&](int32_t y, int32_t h, const VariantArg* piece, const VariantArg* start,
                                         const VariantArg* end) {
            const imaging::DeepImage& img = *raw.planes;
            if (!how.defaults)
                for (int32_t k = 0; k < h; ++k)
                    for (int32_t x = 0; x < box[2]; ++x) {
                        uint8_t* to = bytes.data() + size_t(k) * size_t(line) + size_t(x) * size_t(raw.pixel_bytes());
                        for (int c = 0; c < raw.channels; ++c)
                            raw_sample(img, c < img.colours ? c : img.alpha_plane(), box[0] + x, y + k, to + c * img.bytes);
                    }
            const PyBytesArg data{0, int32_t(line * h), bytes.data()};
            process(loader->ptr, piece, &data, start, end);
            return true;
        });
        return;
    }
    if (failed) return;
    const int64_t line = line_size_of(settings, box[2]);
    if (line < int64_t(box[2]) * 4) {
        out_of_range("rawDataSettings");  // a line that cannot hold a row
        return;
    }
    auto process = member_of<RawProcess>(how.loader_type, "call_000_Process");
    if (process == nullptr) return;
    const int32_t rows = rows_a_piece(line);
    std::vector<uint32_t> px;
    std::vector<uint8_t> bytes;  // a line's bytes beyond its row stay zero, and all of them for defaults
    try {
        if (!how.defaults) px.resize(size_t(box[2]) * std::min(rows, box[3]));
        bytes.resize(size_t(line) * std::min(rows, box[3]));
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(line) * std::min(rows, box[3]), "the raw data of " + pixels_text(box[2], box[3]));
        return;
    }
    in_pieces(box, origin, rows, [&](int32_t y, int32_t h, const VariantArg* piece, const VariantArg* start, const VariantArg* end) {
        if (!how.defaults) {
            if (!rasters::read_area(self, box[0], y, box[2], h, px.data())) return false;
            for (int32_t k = 0; k < h; ++k)
                for (int32_t x = 0; x < box[2]; ++x) {
                    uint32_t argb = px[size_t(k) * box[2] + x];
                    uint8_t* to = bytes.data() + size_t(k) * line + size_t(x) * 4;
                    to[0] = uint8_t(argb), to[1] = uint8_t(argb >> 8), to[2] = uint8_t(argb >> 16), to[3] = uint8_t(argb >> 24);
                }
        }
        const PyBytesArg data{0, int32_t(line * h), bytes.data()};
        process(loader->ptr, piece, &data, start, end);
        return true;
    });
}

// The rectangle (inside the image, as every pixel read wants it; inside the destination's bounds when
// given) handed to the loader in pieces of whole rows; nothing for an empty one.
void partial_read(void* self, const VariantArg* rect, const VariantArg* dest_bounds, void* settings,
                  const VariantArg* loader, const PartialRead& how) {
    Raster r;
    int32_t box[4], origin[2] = {0, 0};
    if (!size_only(self, r) || !area_of(r, rect, box, how.rect_parameter)) return;
    if (dest_bounds != nullptr && !destination_origin(dest_bounds, box, origin)) return;
    if (!loader_of(loader, how.loader_parameter) || box[2] == 0 || box[3] == 0) return;
    if (how.pixels != nullptr) pixels_in_pieces(self, box, origin, loader, how);
    else raw_data_in_pieces(self, box, origin, settings, loader, how);
}

const VariantArg kNoBounds{};  // destination bounds not given: refused as null
const PartialRead kArgbPieces{kArgbLoaderType, "partialPixelLoader", &kArgbArray, false};
const PartialRead kColourPieces{kColourLoaderType, "pixelLoader", &kColorArray, false, "desiredRectangle"};
const PartialRead kRawPieces{kRawLoaderType, "rawDataLoader", nullptr, false};
const PartialRead kDefaultArgbPieces{kArgbLoaderType, "partialPixelLoader", &kArgbArray, true};
const PartialRead kDefaultRawPieces{kRawLoaderType, "partialRawDataLoader", nullptr, true};

bool is_raster(void* self) {
    Object* obj = object_of(self);
    const Type* raster = find_type(runtime_name::RasterImage);
    return obj != nullptr && raster != nullptr && obj->type()->is_assignable_to(raster);
}

}  // namespace

// The pixels of the rectangle as int32 ARGB arrays, one a piece, to the loader's Process.
void behaviour::RasterImage__LoadPartialArgb32Pixels(void* self, const VariantArg* rect, const VariantArg* loader) {
    partial_read(self, rect, nullptr, nullptr, loader, kArgbPieces);
}

// The pixels of the rectangle as colour arrays, one a piece, to the loader's Process.
void behaviour::RasterImage__LoadPartialPixels(void* self, const VariantArg* rect, const VariantArg* loader) {
    partial_read(self, rect, nullptr, nullptr, loader, kColourPieces);
}

// The raw data of the rectangle (as get_default_raw_data lays it out), one piece of rows at a time, to the
// loader's Process.
void behaviour::RasterImage__LoadRawData(void* self, const VariantArg* rect, void* settings, const VariantArg* loader) {
    partial_read(self, rect, nullptr, settings, loader, kRawPieces);
}

// The same for a destination image whose bounds, in this image's coordinates, hold the rectangle: each
// piece's rectangle is where it was read, its start and end points where it lies in the destination.
void behaviour::RasterImage__LoadRawData(void* self, const VariantArg* rect, const VariantArg* dest_bounds,
                                         void* settings, const VariantArg* loader) {
    if (dest_bounds == nullptr) dest_bounds = &kNoBounds;
    partial_read(self, rect, dest_bounds, settings, loader, kRawPieces);
}

// The default pixels of the rectangle (as get_default_argb_32_pixels and get_default_raw_data give them),
// in pieces, to the loader's Process.
void behaviour::RasterImage__GetDefaultPixels(void* self, const VariantArg* rect, const VariantArg* loader) {
    partial_read(self, rect, nullptr, nullptr, loader, kDefaultArgbPieces);
}
void behaviour::RasterImage__GetDefaultRawData(void* self, const VariantArg* rect, const VariantArg* loader,
                                               void* settings) {
    partial_read(self, rect, nullptr, settings, loader, kDefaultRawPieces);
}

// A raster image reached through the loader interfaces reads as its own members do.
void behaviour::IRasterImageArgb32PixelLoader__LoadPartialArgb32Pixels(void* self, const VariantArg* rect,
                                                                       const VariantArg* loader) {
    if (is_raster(self)) behaviour::RasterImage__LoadPartialArgb32Pixels(self, rect, loader);
}
void behaviour::IRasterImagePixelLoader__LoadPartialPixels(void* self, const VariantArg* rect, const VariantArg* loader) {
    if (is_raster(self)) behaviour::RasterImage__LoadPartialPixels(self, rect, loader);
}
void behaviour::IRasterImageRawDataLoader__LoadRawData(void* self, const VariantArg* rect, void* settings,
                                                       const VariantArg* loader) {
    if (is_raster(self)) behaviour::RasterImage__LoadRawData(self, rect, settings, loader);
}
