// The stand-in's pixel members of raster images: single pixels, pixel arrays of int32 ARGB values or colours,
// scan lines and rectangles of pixels, and raw data.
#include "images.h"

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
    for (const py::Value& v : items->values()) {
        if (!kind.colours) {
            out.push_back(static_cast<uint32_t>(gen::int_of(v)));
            continue;
        }
        void* handle = gen::handle_result(v);
        out.push_back(handle != nullptr ? colours::argb_of(handle) : 0);
        if (handle != nullptr) free_handle(handle);
    }
    return !py_error_pending();
}

// The colour of an ARGB value, as a colour array's element.
py::Value colour_value(uint32_t argb) {
    void* handle = colours::new_argb_color(argb);
    py::Value v = gen::of_handle(handle);
    if (handle != nullptr) free_handle(handle);
    return v;
}

// A new managed array of the pixels: the int32 values, or their colours (made as they are read), in place.
void* pixel_array(std::vector<int32_t> px, const PixelArray& kind) {
    if (!kind.colours) return coll::new_int32_items(kind.type, true, std::move(px));
    return coll::new_code_items(kind.type, true, std::move(px), colour_value);
}

// A new managed array of the pixels of [x, x + w) x [y, y + h) (inside the image); null with a managed
// exception.
void* area_array(void* self, int32_t x, int32_t y, int32_t w, int32_t h, const PixelArray& kind) {
    uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    if (!rasters::fits_in_memory(bytes, pixels_text(w, h))) return nullptr;
    try {
        std::vector<int32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (!rasters::read_area(self, x, y, w, h, reinterpret_cast<uint32_t*>(px.data()))) return nullptr;
        return pixel_array(std::move(px), kind);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(bytes, pixels_text(w, h));
        return nullptr;
    }
}

// The pixels of a rectangle inside the image; false with a managed exception.
bool area_of(Raster& r, const VariantArg* rect, int32_t box[4]) {
    if (!rectangle_of(rect, box)) return false;
    if (box[0] < 0 || box[1] < 0 || box[2] < 0 || box[3] < 0 || int64_t(box[0]) + box[2] > r.width ||
        int64_t(box[1]) + box[3] > r.height)
        return out_of_range("rectangle");
    return true;
}

void* read_area(void* self, const VariantArg* rect, const PixelArray& kind) {
    Raster r;
    int32_t box[4];
    if (gen::property(self, kPixels) == nullptr) return nullptr;
    raster_size(self, r.width, r.height);
    if (!area_of(r, rect, box)) return nullptr;
    return area_array(self, box[0], box[1], box[2], box[3], kind);
}

void write_area(void* self, const VariantArg* rect, const VariantArg* pixels, const PixelArray& kind) {
    std::vector<uint32_t> px;
    int32_t box[4];
    transform(self, [&](Raster& r) {
        if (!area_of(r, rect, box) || !pixels_of(pixels, kind, px)) return false;
        if (px.size() != static_cast<size_t>(box[2]) * box[3]) {
            raise("System.ArgumentException", "The pixel count does not match the rectangle.");
            return false;
        }
        size_t k = 0;
        for (int32_t y = box[1]; y < box[1] + box[3]; ++y)
            for (int32_t x = box[0]; x < box[0] + box[2]; ++x) r.at(x, y) = px[k++];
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
    transform(self, [&](Raster& r) {
        if (y < 0 || y >= r.height) return out_of_range("scanLineIndex");
        if (!pixels_of(pixels, kind, px)) return false;
        if (px.size() != static_cast<size_t>(r.width)) {
            raise("System.ArgumentException", "The pixel count does not match the image width.");
            return false;
        }
        std::copy(px.begin(), px.end(), r.px.begin() + static_cast<ptrdiff_t>(y) * r.width);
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

// A pixel read makes the pixels and keeps them, so that reading them one by one decodes them once.
int32_t behaviour::RasterImage__GetArgb32Pixel(void* self, int32_t x, int32_t y) {
    Raster r;
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr || !pixel_at(r, x, y)) return 0;
    return static_cast<int32_t>(store->px[static_cast<size_t>(y) * r.width + x]);
}
void* behaviour::RasterImage__GetPixel(void* self, int32_t x, int32_t y) {
    Raster r;
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr || !pixel_at(r, x, y)) return nullptr;
    return colours::new_argb_color(store->px[static_cast<size_t>(y) * r.width + x]);
}
void behaviour::RasterImage__SetArgb32Pixel(void* self, int32_t x, int32_t y, int32_t argb) {
    transform(self, [&](Raster& r) {
        if (!pixel_at(r, x, y)) return false;
        r.at(x, y) = static_cast<uint32_t>(argb);
        return true;
    });
}
void behaviour::RasterImage__SetPixel(void* self, int32_t x, int32_t y, const VariantArg* color) {
    transform(self, [&](Raster& r) {
        if (!pixel_at(r, x, y)) return false;
        uint32_t argb = colours::argb_of(color != nullptr ? color->ptr : nullptr);
        if (py_error_pending()) return false;
        r.at(x, y) = argb;
        return true;
    });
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
