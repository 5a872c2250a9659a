// What the stand-in's images do beyond keeping their properties: raster images hold real ARGB pixels
// that the pixel members read and write and the transforms change; save writes the stand-in's own
// container unless raster export options are given, and load reads that container or a PSD document.
//
// The container: the four bytes "BRSI", the width and the height as little-endian uint32, then
// width x height little-endian uint32 ARGB pixels, rows from the top, each row from the left.
// `Image.load` of a PSD file gives the document (psd_files.cpp); of the container, an object of the
// runtime type "Brimle.PSD.StandIn.PsdImage", a raster cached image the stand-in alone knows.
#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "colour_values.h"
#include "files.h"
#include "interop.h"
#include "psd_files.h"
#include "rasters.h"
#include "si_streams.h"

using namespace standin;
using standin::py::py_error_pending;

namespace {

const char kPsdImage[] = "Brimle.PSD.StandIn.PsdImage";
const char kBitmap[] = "System.Drawing.Bitmap";
const char kPixels[] = "ArgbPixels";  // the pixel store: a property no managed member names
const char kMagic[4] = {'B', 'R', 'S', 'I'};
using rasters::kMaxPixels;
using rasters::Raster;  // the pixels of an image object, read from and written back to its properties

int32_t int_property(void* self, const char* name) {
    py::Value* v = gen::property(self, name);
    return v != nullptr ? static_cast<int32_t>(gen::int_of(*v)) : 0;
}

const rasters::PendingPixels* pending_in(const py::Value& store) {
    return store.tag == py::Value::Tag::Object ? dynamic_cast<const rasters::PendingPixels*>(store.obj) : nullptr;
}

// The size of the object's pixels: its Width and Height, none beyond what an object holds.
void raster_size(void* self, int32_t& width, int32_t& height) {
    width = std::max(0, int_property(self, "Width"));
    height = std::max(0, int_property(self, "Height"));
    if (int64_t(width) * height > kMaxPixels) width = height = 0;  // no pixels of their own
}

// false with a managed exception for a bad handle, or for pending pixels that cannot be made.
bool read_raster(void* self, Raster& r) {
    py::Value* store = gen::property(self, kPixels);
    if (store == nullptr) return false;
    raster_size(self, r.width, r.height);
    size_t count = static_cast<size_t>(r.width) * r.height;
    if (const rasters::PendingPixels* pending = pending_in(*store)) {
        Raster made;
        if (!pending->make(made)) return false;
        if (made.width == r.width && made.height == r.height && made.px.size() == count) r.px = std::move(made.px);
        else r.px.assign(count, 0);
        // Made once: the store keeps them from now on.
        py::Value bytes;
        bytes.tag = py::Value::Tag::Bytes;
        bytes.bytes.resize(count * 4);
        if (count != 0) std::memcpy(bytes.bytes.data(), r.px.data(), count * 4);
        *store = std::move(bytes);
        return true;
    }
    r.px.assign(count, 0);
    if (!r.px.empty() && store->tag == py::Value::Tag::Bytes && store->bytes.size() == r.px.size() * 4)
        std::memcpy(r.px.data(), store->bytes.data(), store->bytes.size());
    return true;
}

void write_raster(void* self, const Raster& r) {
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(r.width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(r.height);
    if (py::Value* store = gen::property(self, kPixels)) {
        if (store->tag != py::Value::Tag::Bytes) *store = py::Value();
        store->tag = py::Value::Tag::Bytes;
        store->bytes.resize(r.px.size() * 4);
        if (!r.px.empty()) std::memcpy(store->bytes.data(), r.px.data(), store->bytes.size());
    }
}

bool out_of_range(const char* parameter) {
    raise("System.ArgumentOutOfRangeException",
          ("Specified argument was out of the range of valid values. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}

// Applies `change` to the pixels of `self` and stores them back; nothing on a bad handle.
template <class F>
void transform(void* self, F change) {
    Raster r;
    if (!read_raster(self, r)) return;
    if (!change(r)) return;
    write_raster(self, r);
}

// ---- channels ----

uint32_t channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }
uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
uint32_t clamp8(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); }
uint32_t luminance(uint32_t argb) {
    return (299 * channel(argb, 16) + 587 * channel(argb, 8) + 114 * channel(argb, 0)) / 1000;
}

// ---- geometry ----

bool resize_to(Raster& r, int32_t width, int32_t height) {
    if (width <= 0) return out_of_range("newWidth");
    if (height <= 0) return out_of_range("newHeight");
    if (int64_t(width) * height > kMaxPixels) return out_of_range("newWidth");
    Raster out;
    out.width = width;
    out.height = height;
    out.px.assign(static_cast<size_t>(width) * height, 0);
    if (!r.px.empty()) {  // nearest neighbour
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                out.at(x, y) = r.at(static_cast<int32_t>(int64_t(x) * r.width / width),
                                    static_cast<int32_t>(int64_t(y) * r.height / height));
    }
    r = std::move(out);
    return true;
}

bool crop_to(Raster& r, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || int64_t(left) + width > r.width ||
        int64_t(top) + height > r.height)
        return out_of_range("rectangle");
    Raster out;
    out.width = width;
    out.height = height;
    out.px.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) out.at(x, y) = r.at(left + x, top + y);
    r = std::move(out);
    return true;
}

// Rotation by quarter turns clockwise (the low two bits), then the flips: 4-7 mirror left and right,
// 8-11 top and bottom, 12-15 both.
bool rotate_flip(Raster& r, int32_t type) {
    if (type < 0 || type > 15) return out_of_range("rotateFlipType");
    for (int turn = 0; turn < (type & 3); ++turn) {
        Raster out;
        out.width = r.height;
        out.height = r.width;
        out.px.resize(r.px.size());
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x) out.at(r.height - 1 - y, x) = r.at(x, y);
        r = std::move(out);
    }
    const bool flip_x = (type & 4) != 0, flip_y = (type & 8) != 0;
    for (int32_t y = 0; y < r.height; ++y) {
        if (flip_x) std::reverse(r.px.begin() + static_cast<ptrdiff_t>(y) * r.width,
                                 r.px.begin() + static_cast<ptrdiff_t>(y + 1) * r.width);
    }
    if (flip_y) {
        for (int32_t y = 0; y < r.height / 2; ++y)
            for (int32_t x = 0; x < r.width; ++x) std::swap(r.at(x, y), r.at(x, r.height - 1 - y));
    }
    return true;
}

// ---- colour ----

bool grayscale(Raster& r) {
    for (uint32_t& p : r.px) {
        uint32_t y = luminance(p);
        p = pack(channel(p, 24), y, y, y);
    }
    return true;
}

bool binarize(Raster& r, uint32_t threshold) {
    for (uint32_t& p : r.px) {
        uint32_t v = luminance(p) > threshold ? 255 : 0;
        p = pack(channel(p, 24), v, v, v);
    }
    return true;
}

bool brightness(Raster& r, int32_t amount) {
    for (uint32_t& p : r.px)
        p = pack(channel(p, 24), clamp8(int64_t(channel(p, 16)) + amount), clamp8(int64_t(channel(p, 8)) + amount),
                 clamp8(int64_t(channel(p, 0)) + amount));
    return true;
}

// Each colour channel reduced to 2^bits levels: by threshold (method 0) or with Floyd-Steinberg error
// diffusion (method 1).
bool dither(Raster& r, int32_t method, int32_t bits) {
    if (method != 0 && method != 1) return out_of_range("ditheringMethod");
    if (bits < 1 || bits > 8) return out_of_range("bitsCount");
    const int levels = (1 << bits) - 1;
    auto quantise = [levels](double v) {
        double level = std::round(std::clamp(v, 0.0, 255.0) * levels / 255.0);
        return level * 255.0 / levels;
    };
    for (int shift : {16, 8, 0}) {
        std::vector<double> v(r.px.size());
        for (size_t k = 0; k < v.size(); ++k) v[k] = channel(r.px[k], shift);
        for (int32_t y = 0; y < r.height; ++y) {
            for (int32_t x = 0; x < r.width; ++x) {
                size_t k = static_cast<size_t>(y) * r.width + x;
                double q = quantise(v[k]), err = v[k] - q;
                v[k] = q;
                if (method != 1) continue;
                if (x + 1 < r.width) v[k + 1] += err * 7 / 16;
                if (y + 1 < r.height) {
                    if (x > 0) v[k + r.width - 1] += err * 3 / 16;
                    v[k + r.width] += err * 5 / 16;
                    if (x + 1 < r.width) v[k + r.width + 1] += err * 1 / 16;
                }
            }
        }
        for (size_t k = 0; k < v.size(); ++k)
            r.px[k] = (r.px[k] & ~(0xFFu << shift)) | clamp8(std::lround(v[k])) << shift;
    }
    return true;
}

// ---- values ----

// The rectangle record of an argument: x, y, width and height; false with a managed exception.
bool rectangle_of(const VariantArg* rect, int32_t out[4]) {
    if (rect == nullptr || rect->ptr == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'rectangle')");
        return false;
    }
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k) out[k] = int_property(rect->ptr, names[k]);
    return !py_error_pending();
}

// ---- pixel arrays: int32 ARGB values or colours, as the generic managed arrays hold them ----

struct PixelArray {
    const char* type;  // the runtime type of the generic array
    int position;      // its read-back callbacks: the place of its tag on the readback line of generic/instantiations.txt
    bool colours;
};
const PixelArray kArgbArray{"Brimle.Kovrin.Generic.Array_A4A29720", 41, false};
const PixelArray kColorArray{"Brimle.Kovrin.Generic.Array_342FE80E", 1, true};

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

// A new managed array of the pixels.
void* pixel_array(const std::vector<uint32_t>& px, const PixelArray& kind) {
    coll::Values values;
    for (uint32_t p : px) {
        if (!kind.colours) {
            values.push_back(gen::of_int(static_cast<int32_t>(p)));
            continue;
        }
        void* handle = colours::new_argb_color(p);
        values.push_back(gen::of_handle(handle));
        free_handle(handle);
    }
    return coll::new_items(kind.type, true, std::move(values));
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
    if (!read_raster(self, r) || !area_of(r, rect, box)) return nullptr;
    std::vector<uint32_t> px;
    for (int32_t y = box[1]; y < box[1] + box[3]; ++y)
        for (int32_t x = box[0]; x < box[0] + box[2]; ++x) px.push_back(r.at(x, y));
    return pixel_array(px, kind);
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
    Raster r;
    if (!read_raster(self, r)) return nullptr;
    if (y < 0 || y >= r.height) return out_of_range("scanLineIndex"), nullptr;
    return pixel_array(std::vector<uint32_t>(r.px.begin() + static_cast<ptrdiff_t>(y) * r.width,
                                             r.px.begin() + static_cast<ptrdiff_t>(y + 1) * r.width), kind);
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

// ---- the container ----

std::vector<uint8_t> encode(const Raster& r) {
    std::vector<uint8_t> out(12 + r.px.size() * 4);
    std::memcpy(out.data(), kMagic, 4);
    uint32_t size[2] = {static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height)};
    for (int k = 0; k < 2; ++k)
        for (int b = 0; b < 4; ++b) out[4 + 4 * k + b] = static_cast<uint8_t>(size[k] >> (8 * b));
    for (size_t k = 0; k < r.px.size(); ++k)
        for (int b = 0; b < 4; ++b) out[12 + 4 * k + b] = static_cast<uint8_t>(r.px[k] >> (8 * b));
    return out;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool is_container(const std::vector<uint8_t>& data) {
    return data.size() >= 12 && std::memcmp(data.data(), kMagic, 4) == 0;
}

// false with a managed exception when the bytes are no complete container.
bool decode(const std::vector<uint8_t>& data, Raster& r) {
    if (is_container(data)) {
        int64_t w = le32(&data[4]), h = le32(&data[8]);
        if (w <= INT32_MAX && h <= INT32_MAX && w * h <= kMaxPixels && data.size() == size_t(12 + w * h * 4)) {
            r.width = static_cast<int32_t>(w);
            r.height = static_cast<int32_t>(h);
            r.px.resize(static_cast<size_t>(w * h));
            for (size_t k = 0; k < r.px.size(); ++k) r.px[k] = le32(&data[12 + 4 * k]);
            return true;
        }
    }
    raise("Brimle.PSD.CoreExceptions.ImageLoadException", "Cannot open an image. The image file format may be not supported at the moment.");
    return false;
}

std::string path_of(const PyStringArg* path) {
    if (path == nullptr || path->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'filePath')");
        return {};
    }
    return to_utf8(py::text_of(*path));
}

// The whole file; false with a managed exception.
bool read_file(const PyStringArg* path, std::vector<uint8_t>& out) {
    std::string name = path_of(path);
    return !py_error_pending() && files::read_file(name, out);
}

bool write_file(const PyStringArg* path, const std::vector<uint8_t>& data, bool over_write) {
    std::string name = path_of(path);
    return !py_error_pending() && files::write_file(name, data.data(), data.size(), over_write);
}

// Runs `use` on the managed stream of a stream argument: the stream behind a handle, or one over the
// Python file object for the call; false with an exception pending.
template <class F>
bool with_stream(const VariantArg* arg, F use) {
    if (arg == nullptr || arg->ptr == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'stream')");
        return false;
    }
    streams::Stream* s = arg->kind == VARIANT_HANDLE_PY_DRIVEN ? streams::new_python_stream(arg->ptr)
                                                                : streams::stream_of(arg->ptr);
    if (s == nullptr) return false;
    s->add_ref();
    bool ok = use(*s) && !py_error_pending();
    s->release();
    return ok;
}

// The rest of a stream; false with an exception pending.
bool read_stream(const VariantArg* stream, std::vector<uint8_t>& out) {
    return with_stream(stream, [&](streams::Stream& s) {
        uint8_t chunk[65536];
        for (;;) {
            int32_t got = s.read(chunk, sizeof chunk);
            if (got < 0 || py_error_pending()) return false;
            if (got == 0) return true;
            out.insert(out.end(), chunk, chunk + got);
        }
    });
}

void* loaded(std::vector<uint8_t>& data) {
    if (psd_files::is_psd(data)) return psd_files::open(std::move(data));
    Raster r;
    if (!decode(data, r)) return nullptr;
    void* image = gen::new_instance(kPsdImage);
    write_raster(image, r);
    if (py::Value* format = gen::property(image, "FileFormat")) *format = gen::of_uint(64);  // PSD
    if (py::Value* bits = gen::property(image, "BitsPerPixel")) *bits = gen::of_int(32);
    return image;
}

// The bytes a save writes: a PSD document or a raster export where the stand-in's file codecs write one
// (options null for none), else the stand-in's own container; false with an exception pending.
bool saved_bytes(void* self, void* options, std::vector<uint8_t>& data) {
    if (psd_files::writes(self, options)) return psd_files::save(self, options, data);
    Raster r;
    if (!read_raster(self, r)) return false;
    data = encode(r);
    return true;
}

void save_to_file(void* self, const PyStringArg* path, bool over_write, void* options = nullptr) {
    std::vector<uint8_t> data;
    if (saved_bytes(self, options, data)) write_file(path, data, over_write);
}

void save_to_stream(void* self, const VariantArg* stream, void* options = nullptr) {
    std::vector<uint8_t> data;
    if (!saved_bytes(self, options, data)) return;
    with_stream(stream, [&](streams::Stream& s) { return streams::write_all(s, data.data(), data.size()); });
}

bool pixel_at(Raster& r, int32_t x, int32_t y) {
    if (x < 0 || x >= r.width) return out_of_range("x");
    if (y < 0 || y >= r.height) return out_of_range("y");
    return true;
}

}  // namespace

void register_image_types() {
    register_type("Brimle.PSD", kPsdImage, Kind::Class, "Brimle.PSD.RasterCachedImage");
    register_type("System.Drawing", kBitmap, Kind::Class, "System.Object");
    gen::model_disposal("Brimle.PSD.Image", "Brimle.PSD.DisposableObject");
}

// ---- loading and saving ----

uint8_t Image__call_000_CanLoad(const PyStringArg* path) {
    std::vector<uint8_t> data;
    if (!read_file(path, data)) return 0;
    return is_container(data) || psd_files::is_psd(data) ? 1 : 0;
}
uint8_t Image__call_002_CanLoad(const VariantArg* stream) {
    std::vector<uint8_t> data;
    return read_stream(stream, data) && (is_container(data) || psd_files::is_psd(data)) ? 1 : 0;
}
uint64_t Image__call_000_GetFileFormat(const PyStringArg* path) {
    std::vector<uint8_t> data;  // the container stands for PSD too
    return read_file(path, data) && (is_container(data) || psd_files::is_psd(data)) ? 64 : 0;
}
uint64_t Image__call_001_GetFileFormat(const VariantArg* stream) {
    std::vector<uint8_t> data;
    return read_stream(stream, data) && (is_container(data) || psd_files::is_psd(data)) ? 64 : 0;
}
void* Image__call_001_Load(const PyStringArg* path) {
    std::vector<uint8_t> data;
    return read_file(path, data) ? loaded(data) : nullptr;
}
void* Image__call_003_Load(const VariantArg* stream) {
    std::vector<uint8_t> data;
    return read_stream(stream, data) ? loaded(data) : nullptr;
}
void DataStreamSupporter__call_001_Save(void* self, const VariantArg* stream) { save_to_stream(self, stream); }
void DataStreamSupporter__call_002_Save(void* self, const PyStringArg* path) { save_to_file(self, path, true); }
void DataStreamSupporter__call_003_Save(void* self, const PyStringArg* path, uint8_t over_write) {
    save_to_file(self, path, over_write != 0);
}

// ---- size and bounds ----

void* Image__get_Size(void* self) {
    Raster r;
    if (!read_raster(self, r)) return nullptr;
    void* size = gen::new_instance("Brimle.PSD.Size");
    if (py::Value* w = gen::property(size, "Width")) *w = gen::of_int(r.width);
    if (py::Value* h = gen::property(size, "Height")) *h = gen::of_int(r.height);
    return size;
}
void* Image__get_Bounds(void* self) {
    Raster r;
    if (!read_raster(self, r)) return nullptr;
    void* rect = gen::new_instance("Brimle.PSD.Rectangle");
    const int32_t values[4] = {0, 0, r.width, r.height};
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k)
        if (py::Value* v = gen::property(rect, names[k])) *v = gen::of_int(values[k]);
    return rect;
}

// ---- pixels ----

int32_t RasterImage__call_000_GetArgb32Pixel(void* self, int32_t x, int32_t y) {
    Raster r;
    if (!read_raster(self, r) || !pixel_at(r, x, y)) return 0;
    return static_cast<int32_t>(r.at(x, y));
}
void* RasterImage__call_000_GetPixel(void* self, int32_t x, int32_t y) {
    Raster r;
    if (!read_raster(self, r) || !pixel_at(r, x, y)) return nullptr;
    return colours::new_argb_color(r.at(x, y));
}
void RasterImage__call_000_SetArgb32Pixel(void* self, int32_t x, int32_t y, int32_t argb) {
    transform(self, [&](Raster& r) {
        if (!pixel_at(r, x, y)) return false;
        r.at(x, y) = static_cast<uint32_t>(argb);
        return true;
    });
}
void RasterImage__call_000_SetPixel(void* self, int32_t x, int32_t y, const VariantArg* color) {
    transform(self, [&](Raster& r) {
        if (!pixel_at(r, x, y)) return false;
        r.at(x, y) = colours::argb_of(color != nullptr ? color->ptr : nullptr);
        return !py_error_pending();
    });
}
void* RasterImage__call_000_ToBitmap(void* self) {
    Raster r;
    if (!read_raster(self, r)) return nullptr;
    void* bitmap = gen::new_instance(kBitmap);
    write_raster(bitmap, r);
    return bitmap;
}

// ---- transforms: the same changes whichever class's member is called ----

void Image__call_000_Resize(void* self, int32_t w, int32_t h) {
    transform(self, [&](Raster& r) { return resize_to(r, w, h); });
}
void Image__call_001_Resize(void* self, int32_t w, int32_t h, int32_t) { Image__call_000_Resize(self, w, h); }
void RasterImage__call_000_Resize(void* self, int32_t w, int32_t h, int32_t) { Image__call_000_Resize(self, w, h); }
void RasterCachedImage__call_000_Resize(void* self, int32_t w, int32_t h, int32_t) { Image__call_000_Resize(self, w, h); }

void Image__call_000_RotateFlip(void* self, int32_t type) {
    transform(self, [&](Raster& r) { return rotate_flip(r, type); });
}
void RasterCachedImage__call_000_RotateFlip(void* self, int32_t type) { Image__call_000_RotateFlip(self, type); }

void RasterImage__call_000_Crop(void* self, const VariantArg* rect) {
    int32_t box[4];
    if (!rectangle_of(rect, box)) return;
    transform(self, [&](Raster& r) { return crop_to(r, box[0], box[1], box[2], box[3]); });
}
void RasterCachedImage__call_000_Crop(void* self, const VariantArg* rect) { RasterImage__call_000_Crop(self, rect); }
void RasterImage__call_001_Crop(void* self, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    transform(self, [&](Raster& r) {
        return crop_to(r, left, top, static_cast<int32_t>(int64_t(r.width) - left - right),
                       static_cast<int32_t>(int64_t(r.height) - top - bottom));
    });
}

void RasterImage__call_000_Grayscale(void* self) { transform(self, grayscale); }
void RasterCachedImage__call_000_Grayscale(void* self) { transform(self, grayscale); }

void RasterImage__call_000_BinarizeFixed(void* self, uint8_t threshold) {
    transform(self, [&](Raster& r) { return binarize(r, threshold); });
}
void RasterCachedImage__call_000_BinarizeFixed(void* self, uint8_t threshold) {
    RasterImage__call_000_BinarizeFixed(self, threshold);
}

void RasterImage__call_000_AdjustBrightness(void* self, int32_t amount) {
    transform(self, [&](Raster& r) { return brightness(r, amount); });
}
void RasterCachedImage__call_000_AdjustBrightness(void* self, int32_t amount) {
    RasterImage__call_000_AdjustBrightness(self, amount);
}

void RasterImage__call_000_Dither(void* self, int32_t method, int32_t bits) {
    transform(self, [&](Raster& r) { return dither(r, method, bits); });
}
void RasterImage__call_001_Dither(void* self, int32_t method, int32_t bits, const VariantArg*) {
    RasterImage__call_000_Dither(self, method, bits);
}
void RasterCachedImage__call_000_Dither(void* self, int32_t method, int32_t bits, const VariantArg*) {
    RasterImage__call_000_Dither(self, method, bits);
}

// ---- disposal: the managed disposed state, which the object host's Dispose sets ----
// A disposed image refuses every member but the disposed state (register_image_types).

uint8_t DisposableObject__get_Disposed(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr && obj->disposed() ? 1 : 0;
}

// ---- scan lines and rectangles of pixels ----

void* RasterImage__call_000_ReadScanLine(void* self, int32_t y) { return read_line(self, y, kColorArray); }
void* RasterImage__call_000_ReadArgb32ScanLine(void* self, int32_t y) { return read_line(self, y, kArgbArray); }
void RasterImage__call_000_WriteScanLine(void* self, int32_t y, const VariantArg* pixels) {
    write_line(self, y, pixels, kColorArray);
}
void RasterImage__call_000_WriteArgb32ScanLine(void* self, int32_t y, const VariantArg* pixels) {
    write_line(self, y, pixels, kArgbArray);
}
void* RasterImage__call_000_LoadArgb32Pixels(void* self, const VariantArg* rect) {
    return read_area(self, rect, kArgbArray);
}
void* RasterImage__call_000_LoadPixels(void* self, const VariantArg* rect) { return read_area(self, rect, kColorArray); }
void RasterImage__call_000_SaveArgb32Pixels(void* self, const VariantArg* rect, const VariantArg* pixels) {
    write_area(self, rect, pixels, kArgbArray);
}
void RasterImage__call_000_SavePixels(void* self, const VariantArg* rect, const VariantArg* pixels) {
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

void* RasterImage__call_001_GetDefaultRawData(void* self, const VariantArg* rect, void* settings) {
    Raster r;
    int32_t box[4];
    if (!read_raster(self, r) || !area_of(r, rect, box)) return nullptr;
    const int64_t size = int64_t(line_size_of(settings, box[2])) * box[3];
    if (size > INT32_MAX) return out_of_range("rawDataSettings"), nullptr;
    std::vector<char> zeros(static_cast<size_t>(size), 0);
    return callbacks().bytes_builder(zeros.data(), static_cast<int32_t>(zeros.size()));
}

void RasterImage__call_000_SaveRawData(void* self, const PyBytesArg* data, int32_t offset, const VariantArg* rect,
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

// ---- the overloads with options and settings: a save journals its options, which choose nothing else ----

uint8_t Image__call_001_CanLoad(const PyStringArg* path, void*) { return Image__call_000_CanLoad(path); }
uint8_t Image__call_003_CanLoad(const VariantArg* stream, void*) { return Image__call_002_CanLoad(stream); }
void* Image__call_000_Load(const PyStringArg* path, void*) { return Image__call_001_Load(path); }
void* Image__call_002_Load(const VariantArg* stream, void*) { return Image__call_003_Load(stream); }
void journal_save_options(void* options);  // options.cpp

void Image__call_001_Save(void* self, const PyStringArg* path, void* options) {
    journal_save_options(options);
    save_to_file(self, path, true, options);
}
void Image__call_002_Save(void* self, const PyStringArg* path, void* options, const VariantArg*) {
    journal_save_options(options);
    save_to_file(self, path, true, options);
}
void Image__call_003_Save(void* self, const VariantArg* stream, void* options) {
    journal_save_options(options);
    save_to_stream(self, stream, options);
}
void Image__call_004_Save(void* self, const VariantArg* stream, void* options, const VariantArg*) {
    journal_save_options(options);
    save_to_stream(self, stream, options);
}
void RasterImage__call_000_Save(void* self, const VariantArg* stream, void* options, const VariantArg*) {
    journal_save_options(options);
    save_to_stream(self, stream, options);
}
void Image__call_002_Resize(void* self, int32_t w, int32_t h, void*) { Image__call_000_Resize(self, w, h); }
void RasterImage__call_001_Resize(void* self, int32_t w, int32_t h, void*) { Image__call_000_Resize(self, w, h); }
void RasterCachedImage__call_001_Resize(void* self, int32_t w, int32_t h, void*) { Image__call_000_Resize(self, w, h); }

// Proportional resizing keeps the aspect ratio, rounding the other side to the nearest pixel.
void Image__call_000_ResizeWidthProportionally(void* self, int32_t width) {
    transform(self, [&](Raster& r) {
        if (r.width == 0) return out_of_range("newWidth");
        return resize_to(r, width, static_cast<int32_t>((int64_t(r.height) * width + r.width / 2) / r.width));
    });
}
void Image__call_001_ResizeWidthProportionally(void* self, int32_t width, int32_t) {
    Image__call_000_ResizeWidthProportionally(self, width);
}
void Image__call_002_ResizeWidthProportionally(void* self, int32_t width, void*) {
    Image__call_000_ResizeWidthProportionally(self, width);
}
void Image__call_000_ResizeHeightProportionally(void* self, int32_t height) {
    transform(self, [&](Raster& r) {
        if (r.height == 0) return out_of_range("newHeight");
        return resize_to(r, static_cast<int32_t>((int64_t(r.width) * height + r.height / 2) / r.height), height);
    });
}
void Image__call_001_ResizeHeightProportionally(void* self, int32_t height, int32_t) {
    Image__call_000_ResizeHeightProportionally(self, height);
}
void Image__call_002_ResizeHeightProportionally(void* self, int32_t height, void*) {
    Image__call_000_ResizeHeightProportionally(self, height);
}

// ---- the pixels the other behaviours share ----

bool rasters::read(void* self, Raster& r) { return read_raster(self, r); }
void rasters::write(void* self, const Raster& r) { write_raster(self, r); }
void rasters::defer(void* self, int32_t width, int32_t height, PendingPixels* pixels) {
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(height);
    if (py::Value* store = gen::property(self, kPixels)) *store = py::Value::of_object(pixels);
}
const uint8_t* rasters::stored(void* self, size_t& count) {
    py::Value* store = gen::property(self, kPixels);
    if (store == nullptr || store->tag != py::Value::Tag::Bytes) return nullptr;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    count = static_cast<size_t>(width) * height;
    return count != 0 && store->bytes.size() == count * 4 ? store->bytes.data() : nullptr;
}
const rasters::PendingPixels* rasters::pending(void* self) {
    py::Value* store = gen::property(self, kPixels);
    return store != nullptr ? pending_in(*store) : nullptr;
}
const Type* rasters::kept_type() {
    static const Type type = [] {
        Type t;
        t.assembly = "Brimle.PSD";
        t.full_name = "Brimle.PSD.StandIn.Kept";
        return t;
    }();
    return &type;
}
rasters::PendingPixels::PendingPixels() : Object(kept_type()) {}
bool rasters::load_file(const PyStringArg* path, Raster& r) {
    std::vector<uint8_t> data;
    return read_file(path, data) && decode(data, r);
}
bool rasters::read_file_bytes(const PyStringArg* path, std::vector<uint8_t>& out) { return read_file(path, out); }
bool rasters::read_stream_bytes(const VariantArg* stream, std::vector<uint8_t>& out) { return read_stream(stream, out); }
bool rasters::decode_container(const std::vector<uint8_t>& data, Raster& r) { return decode(data, r); }
bool rasters::load_stream(const VariantArg* stream, Raster& r) {
    std::vector<uint8_t> data;
    return read_stream(stream, data) && decode(data, r);
}
