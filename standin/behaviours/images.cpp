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
#include <behaviour/coreexceptions.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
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

// The pixels an object holds once made or written: made from pending pixels (`origin`, held while they are
// still what those give) or written by a member.
class PixelStore final : public Object {
public:
    PixelStore() : Object(rasters::kept_type()) {}
    ~PixelStore() override { set_origin(nullptr); }
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    std::vector<uint32_t> px;
    const rasters::PendingPixels* origin() const { return origin_; }
    void set_origin(rasters::PendingPixels* from) {
        if (from != nullptr) from->add_ref();
        if (origin_ != nullptr) origin_->release();
        origin_ = from;
    }

private:
    rasters::PendingPixels* origin_ = nullptr;
};

rasters::PendingPixels* pending_in(const py::Value& store) {
    return store.tag == py::Value::Tag::Object ? dynamic_cast<rasters::PendingPixels*>(store.obj) : nullptr;
}
PixelStore* store_in(const py::Value& store) {
    return store.tag == py::Value::Tag::Object ? dynamic_cast<PixelStore*>(store.obj) : nullptr;
}

// The size of the object's pixels: its Width and Height.
void raster_size(void* self, int32_t& width, int32_t& height) {
    width = std::max(0, int_property(self, "Width"));
    height = std::max(0, int_property(self, "Height"));
}

std::string pixels_text(int32_t width, int32_t height) {
    return "the " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// The store of the object's pixels, made now (from its pending pixels, or zeros) when it has none, and
// holding exactly its Width * Height of them; null with a managed exception for a bad handle or pending
// pixels that cannot be made.
PixelStore* pixel_store(void* self, int32_t& width, int32_t& height) {
    py::Value* slot = gen::property(self, kPixels);
    if (slot == nullptr) return nullptr;
    raster_size(self, width, height);
    size_t count = static_cast<size_t>(width) * height;
    if (PixelStore* store = store_in(*slot); store != nullptr && store->px.size() == count) return store;
    // Pixels made now need memory for them: too many fail with the bytes they need.
    if (!rasters::fits_in_memory(uint64_t(count) * 4, pixels_text(width, height))) return nullptr;
    try {
        if (PixelStore* store = store_in(*slot)) {  // pixels of another size are none
            store->px.assign(count, 0);
            store->set_origin(nullptr);
            return store;
        }
        auto* store = new PixelStore;
        if (rasters::PendingPixels* pending = pending_in(*slot)) {
            Raster made;
            if (!pending->make(made)) {
                delete store;
                return nullptr;
            }
            if (made.width == width && made.height == height && made.px.size() == count) {
                store->px = std::move(made.px);
                store->set_origin(pending);
            } else {
                store->px.assign(count, 0);
            }
        } else {
            store->px.assign(count, 0);
        }
        *slot = py::Value::of_object(store);  // made once: the store keeps them from now on
        return store;
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(count) * 4, pixels_text(width, height));
        return nullptr;
    }
}

// A copy of the object's pixels; false with a managed exception.
bool read_raster(void* self, Raster& r) {
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr) return false;
    r.px = store->px;
    return true;
}

void write_raster(void* self, Raster&& r) {
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(r.width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(r.height);
    if (py::Value* slot = gen::property(self, kPixels)) {
        PixelStore* store = store_in(*slot);
        if (store == nullptr) {
            store = new PixelStore;
            *slot = py::Value::of_object(store);
        }
        store->px = std::move(r.px);
        store->set_origin(nullptr);
    }
}

// The size of the object's pixels without making them; false for a bad handle.
bool size_only(void* self, Raster& r) {
    if (gen::property(self, kPixels) == nullptr) return false;
    raster_size(self, r.width, r.height);
    return true;
}

bool out_of_range(const char* parameter) {
    raise("System.ArgumentOutOfRangeException",
          ("Specified argument was out of the range of valid values. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}

// Applies `change` to the pixels of `self` in place and stores them back; nothing on a bad handle. A change
// that fails (with a managed exception) has changed nothing.
template <class F>
void transform(void* self, F change) {
    Raster r;
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr) return;
    store->add_ref();  // held while `change` runs: it may call back into Python
    r.px = std::move(store->px);
    if (change(r)) write_raster(self, std::move(r));
    else store->px = std::move(r.px);
    store->release();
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

// ---- the container ----

std::vector<uint8_t> encode(const std::vector<uint32_t>& px, int32_t width, int32_t height) {
    std::vector<uint8_t> out(12 + px.size() * 4);
    std::memcpy(out.data(), kMagic, 4);
    uint32_t size[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    for (int k = 0; k < 2; ++k)
        for (int b = 0; b < 4; ++b) out[4 + 4 * k + b] = static_cast<uint8_t>(size[k] >> (8 * b));
    for (size_t k = 0; k < px.size(); ++k)
        for (int b = 0; b < 4; ++b) out[12 + 4 * k + b] = static_cast<uint8_t>(px[k] >> (8 * b));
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
    raise(runtime_name::ImageLoadException, "Cannot open an image. The image file format may be not supported at the moment.");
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
    write_raster(image, std::move(r));
    if (py::Value* format = gen::property(image, "FileFormat")) *format = gen::of_uint(64);  // PSD
    if (py::Value* bits = gen::property(image, "BitsPerPixel")) *bits = gen::of_int(32);
    return image;
}

// The bytes a save writes: a PSD document or a raster export where the stand-in's file codecs write one
// (options null for none), else the stand-in's own container; false with an exception pending.
bool saved_bytes(void* self, void* options, std::vector<uint8_t>& data) {
    if (psd_files::writes(self, options)) return psd_files::save(self, options, data);
    Raster r;
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr) return false;
    data = encode(store->px, r.width, r.height);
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
    register_type("Brimle.PSD", kPsdImage, Kind::Class, runtime_name::RasterCachedImage);
    register_type("System.Drawing", kBitmap, Kind::Class, "System.Object");
    gen::model_disposal(runtime_name::Image, runtime_name::DisposableObject);
}

// ---- loading and saving ----

uint8_t behaviour::Image__CanLoad(const PyStringArg* path) {
    std::vector<uint8_t> data;
    if (!read_file(path, data)) return 0;
    return is_container(data) || psd_files::is_psd(data) ? 1 : 0;
}
uint8_t behaviour::Image__CanLoad(const VariantArg* stream) {
    std::vector<uint8_t> data;
    return read_stream(stream, data) && (is_container(data) || psd_files::is_psd(data)) ? 1 : 0;
}
uint64_t behaviour::Image__GetFileFormat(const PyStringArg* path) {
    std::vector<uint8_t> data;  // the container stands for PSD too
    return read_file(path, data) && (is_container(data) || psd_files::is_psd(data)) ? 64 : 0;
}
uint64_t behaviour::Image__GetFileFormat(const VariantArg* stream) {
    std::vector<uint8_t> data;
    return read_stream(stream, data) && (is_container(data) || psd_files::is_psd(data)) ? 64 : 0;
}
void* behaviour::Image__Load(const PyStringArg* path) {
    std::vector<uint8_t> data;
    return read_file(path, data) ? loaded(data) : nullptr;
}
void* behaviour::Image__Load(const VariantArg* stream) {
    std::vector<uint8_t> data;
    return read_stream(stream, data) ? loaded(data) : nullptr;
}
void behaviour::DataStreamSupporter__Save(void* self, const VariantArg* stream) { save_to_stream(self, stream); }
void behaviour::DataStreamSupporter__Save(void* self, const PyStringArg* path) { save_to_file(self, path, true); }
void behaviour::DataStreamSupporter__Save(void* self, const PyStringArg* path, uint8_t over_write) {
    save_to_file(self, path, over_write != 0);
}

// ---- size and bounds ----

void* behaviour::Image__get_Size(void* self) {
    Raster r;
    if (!size_only(self, r)) return nullptr;
    void* size = gen::new_instance(runtime_name::Size);
    if (py::Value* w = gen::property(size, "Width")) *w = gen::of_int(r.width);
    if (py::Value* h = gen::property(size, "Height")) *h = gen::of_int(r.height);
    return size;
}
void* behaviour::Image__get_Bounds(void* self) {
    Raster r;
    if (!size_only(self, r)) return nullptr;
    void* rect = gen::new_instance(runtime_name::Rectangle);
    const int32_t values[4] = {0, 0, r.width, r.height};
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k)
        if (py::Value* v = gen::property(rect, names[k])) *v = gen::of_int(values[k]);
    return rect;
}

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

// ---- transforms: the same changes whichever class's member is called ----

void behaviour::Image__Resize(void* self, int32_t w, int32_t h) {
    transform(self, [&](Raster& r) { return resize_to(r, w, h); });
}
void behaviour::Image__Resize(void* self, int32_t w, int32_t h, int32_t) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterImage__Resize(void* self, int32_t w, int32_t h, int32_t) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterCachedImage__Resize(void* self, int32_t w, int32_t h, int32_t) { behaviour::Image__Resize(self, w, h); }

void behaviour::Image__RotateFlip(void* self, int32_t type) {
    transform(self, [&](Raster& r) { return rotate_flip(r, type); });
}
void behaviour::RasterCachedImage__RotateFlip(void* self, int32_t type) { behaviour::Image__RotateFlip(self, type); }

void behaviour::RasterImage__Crop(void* self, const VariantArg* rect) {
    int32_t box[4];
    if (!rectangle_of(rect, box)) return;
    transform(self, [&](Raster& r) { return crop_to(r, box[0], box[1], box[2], box[3]); });
}
void behaviour::RasterCachedImage__Crop(void* self, const VariantArg* rect) { behaviour::RasterImage__Crop(self, rect); }
void behaviour::RasterImage__Crop(void* self, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    transform(self, [&](Raster& r) {
        return crop_to(r, left, top, static_cast<int32_t>(int64_t(r.width) - left - right),
                       static_cast<int32_t>(int64_t(r.height) - top - bottom));
    });
}

void behaviour::RasterImage__Grayscale(void* self) { transform(self, grayscale); }
void behaviour::RasterCachedImage__Grayscale(void* self) { transform(self, grayscale); }

void behaviour::RasterImage__BinarizeFixed(void* self, uint8_t threshold) {
    transform(self, [&](Raster& r) { return binarize(r, threshold); });
}
void behaviour::RasterCachedImage__BinarizeFixed(void* self, uint8_t threshold) {
    behaviour::RasterImage__BinarizeFixed(self, threshold);
}

void behaviour::RasterImage__AdjustBrightness(void* self, int32_t amount) {
    transform(self, [&](Raster& r) { return brightness(r, amount); });
}
void behaviour::RasterCachedImage__AdjustBrightness(void* self, int32_t amount) {
    behaviour::RasterImage__AdjustBrightness(self, amount);
}

void behaviour::RasterImage__Dither(void* self, int32_t method, int32_t bits) {
    transform(self, [&](Raster& r) { return dither(r, method, bits); });
}
void behaviour::RasterImage__Dither(void* self, int32_t method, int32_t bits, const VariantArg*) {
    behaviour::RasterImage__Dither(self, method, bits);
}
void behaviour::RasterCachedImage__Dither(void* self, int32_t method, int32_t bits, const VariantArg*) {
    behaviour::RasterImage__Dither(self, method, bits);
}

// ---- disposal: the managed disposed state, which the object host's Dispose sets ----
// A disposed image refuses every member but the disposed state (register_image_types).

uint8_t behaviour::DisposableObject__get_Disposed(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr && obj->disposed() ? 1 : 0;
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

// ---- the overloads with options and settings: a save journals its options, which choose nothing else ----

uint8_t behaviour::Image__CanLoad(const PyStringArg* path, void*) { return behaviour::Image__CanLoad(path); }
uint8_t behaviour::Image__CanLoad(const VariantArg* stream, void*) { return behaviour::Image__CanLoad(stream); }
void* behaviour::Image__Load(const PyStringArg* path, void*) { return behaviour::Image__Load(path); }
void* behaviour::Image__Load(const VariantArg* stream, void*) { return behaviour::Image__Load(stream); }
void journal_save_options(void* options);  // options.cpp

void behaviour::Image__Save(void* self, const PyStringArg* path, void* options) {
    journal_save_options(options);
    save_to_file(self, path, true, options);
}
void behaviour::Image__Save(void* self, const PyStringArg* path, void* options, const VariantArg*) {
    journal_save_options(options);
    save_to_file(self, path, true, options);
}
void behaviour::Image__Save(void* self, const VariantArg* stream, void* options) {
    journal_save_options(options);
    save_to_stream(self, stream, options);
}
void behaviour::Image__Save(void* self, const VariantArg* stream, void* options, const VariantArg*) {
    journal_save_options(options);
    save_to_stream(self, stream, options);
}
void behaviour::RasterImage__Save(void* self, const VariantArg* stream, void* options, const VariantArg*) {
    journal_save_options(options);
    save_to_stream(self, stream, options);
}
void behaviour::Image__Resize(void* self, int32_t w, int32_t h, void*) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterImage__Resize(void* self, int32_t w, int32_t h, void*) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterCachedImage__Resize(void* self, int32_t w, int32_t h, void*) { behaviour::Image__Resize(self, w, h); }

// Proportional resizing keeps the aspect ratio, rounding the other side to the nearest pixel.
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width) {
    transform(self, [&](Raster& r) {
        if (r.width == 0) return out_of_range("newWidth");
        return resize_to(r, width, static_cast<int32_t>((int64_t(r.height) * width + r.width / 2) / r.width));
    });
}
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width, int32_t) {
    behaviour::Image__ResizeWidthProportionally(self, width);
}
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width, void*) {
    behaviour::Image__ResizeWidthProportionally(self, width);
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height) {
    transform(self, [&](Raster& r) {
        if (r.height == 0) return out_of_range("newHeight");
        return resize_to(r, static_cast<int32_t>((int64_t(r.width) * height + r.height / 2) / r.height), height);
    });
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height, int32_t) {
    behaviour::Image__ResizeHeightProportionally(self, height);
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height, void*) {
    behaviour::Image__ResizeHeightProportionally(self, height);
}

// ---- the pixels the other behaviours share ----

bool rasters::read(void* self, Raster& r) { return read_raster(self, r); }
bool rasters::view(void* self, const uint32_t*& px, int32_t& width, int32_t& height) {
    PixelStore* store = pixel_store(self, width, height);
    if (store == nullptr) return false;
    px = store->px.data();
    return true;
}
void rasters::size_of(void* self, int32_t& width, int32_t& height) { raster_size(self, width, height); }
bool rasters::read_area(void* self, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out) {
    py::Value* slot = gen::property(self, kPixels);
    if (slot == nullptr) return false;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    if (w <= 0 || h <= 0) return true;
    if (const PendingPixels* pending = pending_in(*slot)) {
        try {
            return pending->rows(width, height, x, y, w, h, out, size_t(w));
        } catch (const std::bad_alloc&) {  // rows that make the whole image first
            out_of_memory(uint64_t(width) * uint64_t(height) * 4, pixels_text(width, height));
            return false;
        }
    }
    const PixelStore* store = store_in(*slot);
    if (store == nullptr || store->px.size() != size_t(width) * height) {  // none (or of another size): zeros
        std::fill(out, out + size_t(w) * size_t(h), 0u);
        return true;
    }
    for (int32_t k = 0; k < h; ++k)
        std::memcpy(out + size_t(k) * w, store->px.data() + size_t(y + k) * width + x, size_t(w) * 4);
    return true;
}
void rasters::write(void* self, const Raster& r) { write_raster(self, Raster(r)); }
void rasters::write(void* self, Raster&& r) { write_raster(self, std::move(r)); }
void rasters::defer(void* self, int32_t width, int32_t height, PendingPixels* pixels) {
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(height);
    if (py::Value* store = gen::property(self, kPixels)) *store = py::Value::of_object(pixels);
}
const uint32_t* rasters::stored(void* self, size_t& count) {
    py::Value* slot = gen::property(self, kPixels);
    const PixelStore* store = slot != nullptr ? store_in(*slot) : nullptr;
    if (store == nullptr) return nullptr;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    count = static_cast<size_t>(width) * height;
    return count != 0 && store->px.size() == count ? store->px.data() : nullptr;
}
const rasters::PendingPixels* rasters::pending(void* self) {
    py::Value* slot = gen::property(self, kPixels);
    return slot != nullptr ? pending_in(*slot) : nullptr;
}
const rasters::PendingPixels* rasters::origin(void* self) {
    py::Value* slot = gen::property(self, kPixels);
    if (slot == nullptr) return nullptr;
    if (const PendingPixels* pending = pending_in(*slot)) return pending;
    const PixelStore* store = store_in(*slot);
    return store != nullptr ? store->origin() : nullptr;
}
uint64_t rasters::memory_limit() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    uint64_t limit = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : UINT64_MAX;
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) limit = std::min<uint64_t>(limit, space.rlim_cur);
    return limit;
}
void rasters::out_of_memory(uint64_t bytes, const std::string& what) {
    raise("System.OutOfMemoryException", ("Insufficient memory: " + what + " need " + std::to_string(bytes) +
                                          " bytes, more than this process can hold.").c_str());
}
bool rasters::fits_in_memory(uint64_t bytes, const std::string& what) {
    if (bytes <= memory_limit()) return true;
    out_of_memory(bytes, what);
    return false;
}
bool rasters::new_document_allowed(int64_t width, int64_t height) {
    // The large document format's largest side (a document beyond a PSD's saves as a PSB).
    constexpr int64_t kSide = 300000;
    for (auto [value, name] : {std::pair<int64_t, const char*>{width, "width"}, {height, "height"}})
        if (value > kSide) {
            raise("System.ArgumentOutOfRangeException",
                  ("A document's " + std::string(name) + " of " + std::to_string(value) +
                   " pixels is more than the format allows (300000 pixels a side). (Parameter '" + name + "')").c_str());
            return false;
        }
    return fits_in_memory(uint64_t(width) * uint64_t(height) * 4, pixels_text(int32_t(width), int32_t(height)));
}
bool rasters::PendingPixels::rows(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h,
                                  uint32_t* out, size_t stride) const {
    Raster made;
    if (!make(made)) return false;
    bool same = made.width == width && made.height == height && made.px.size() == size_t(width) * height;
    for (int32_t k = 0; k < h; ++k) {
        uint32_t* to = out + size_t(k) * stride;
        if (same) std::memcpy(to, made.px.data() + size_t(y + k) * width + x, size_t(w) * 4);
        else std::fill(to, to + w, 0u);
    }
    return true;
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
