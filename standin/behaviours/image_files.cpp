// The stand-in's image loading and saving: save writes the stand-in's own container unless raster export
// options are given (a PSD document writes itself: psd_saves.cpp), and load reads that container, a PSD
// document or a raster file the decoders read (PNG, JPEG, BMP, GIF, TIFF).
//
// The container: the four bytes "BRSI", the width and the height as little-endian uint32, then
// width x height little-endian uint32 ARGB pixels, rows from the top, each row from the left.
// `Image.load` of a PSD file gives the document (psd_files.cpp); of the container or a raster file, an
// object of the runtime type "Brimle.PSD.StandIn.PsdImage", a raster cached image the stand-in alone knows.
//
// `can_load` and `get_file_format` read no more of a file or stream than its first bytes: the signature
// and, for a raster format, the fixed header a decoder starts from (a stream that can seek is put back
// where it was). `load` reads those first and refuses a file of no format it opens before reading on.
#include "images.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/imageoptions.h>
#include <behaviour/imageloadoptions.h>
#include "standin/psdfile/raster_formats.h"

using namespace standin;
using namespace standin::images;

namespace {

// ---- the container ----

const char kMagic[4] = {'B', 'R', 'S', 'I'};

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

bool is_container(const files::Bytes& data) {
    return data.size() >= 12 && std::memcmp(data.data(), kMagic, 4) == 0;
}

// false with a managed exception when the bytes are no complete container.
bool decode(const files::Bytes& data, Raster& r) {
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
bool read_file(const PyStringArg* path, files::Bytes& out) {
    std::string name = path_of(path);
    return !py_error_pending() && files::read_file(name, out);
}

std::vector<files::Span> spans_of(const std::vector<psdfile::Span>& runs) {
    std::vector<files::Span> out;
    out.reserve(runs.size());
    for (const psdfile::Span& s : runs) out.push_back({s.data, s.size});
    return out;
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
bool read_rest(streams::Stream& s, files::Bytes& out) {
    uint8_t chunk[65536];
    for (;;) {
        int32_t got = s.read(chunk, sizeof chunk);
        if (got < 0 || py_error_pending()) return false;
        if (got == 0) return true;
        out.insert(out.end(), chunk, chunk + got);
    }
}
bool read_stream(const VariantArg* stream, files::Bytes& out) {
    return with_stream(stream, [&](streams::Stream& s) { return read_rest(s, out); });
}

// Up to `limit` bytes from the stream's position (fewer at its end); false with an exception pending.
template <class Buffer>
bool read_up_to(streams::Stream& s, size_t limit, Buffer& out) {
    out.resize(limit);
    size_t have = 0;
    while (have < limit) {
        int32_t got = s.read(out.data() + have, static_cast<int32_t>(limit - have));
        if (got < 0 || py_error_pending()) return false;
        if (got == 0) break;
        have += std::min(size_t(got), limit - have);
    }
    out.resize(have);
    return true;
}

// ---- what a file's first bytes make it ----

enum class Opener { None, Document, Container, Raster };
struct FileKind {
    uint64_t format = psdfile::file_format::kUndefined;  // what get_file_format answers (the container: PSD)
    Opener opener = Opener::None;
};

FileKind kind_of(const uint8_t* data, size_t size) {
    if (size >= 12 && std::memcmp(data, kMagic, 4) == 0) return {psdfile::file_format::kPsd, Opener::Container};
    uint64_t format = psdfile::identify(data, size);
    if (format == psdfile::file_format::kPsd) return {format, Opener::Document};
    return {format, psdfile::decodes(format) ? Opener::Raster : Opener::None};
}

bool setting(void* options, const char* name) {
    py::Value* v = gen::property(options, name);
    return v != nullptr && gen::int_of(*v) != 0;
}

// Why load options cannot be honoured for a raster file of the format (empty when they can), and the
// decoder settings they give. A PNG's strict mode makes the damage a reader may pass over fail the load.
std::string refusal(void* options, uint64_t format, psdfile::DecodeOptions& out) {
    if (options == nullptr) return {};
    Object* obj = object_of(options);
    if (obj == nullptr) return "invalid";
    if (setting(options, "UseIccProfileConversion"))
        return std::string("ICC profile conversion is not supported when loading ") + psdfile::format_name(format) +
               " files: their colours would be loaded unconverted.";
    if (obj->type()->full_name == runtime_name::PngLoadOptions && format == psdfile::file_format::kPng)
        out.strict = setting(options, "StrictMode");
    return {};
}

// Whether load opens a file of these first bytes with the options (null for none): a PSD document or the
// container by their signatures, a raster file by its signature and fixed header.
bool can_open(const uint8_t* data, size_t size, void* options) {
    FileKind kind = kind_of(data, size);
    if (kind.opener == Opener::Document || kind.opener == Opener::Container) return true;
    psdfile::DecodeOptions ignored;
    return kind.opener == Opener::Raster && psdfile::can_decode(data, size) &&
           refusal(options, kind.format, ignored).empty() && !py_error_pending();
}

// The first bytes a file's format is told by; false with a managed exception.
bool read_file_prefix(const PyStringArg* path, std::vector<uint8_t>& out) {
    std::string name = path_of(path);
    return !py_error_pending() && files::read_prefix(name, psdfile::kFormatPrefixBytes, out);
}
// The same from a stream, which is put back where it was when it can seek (else left past those bytes).
bool read_stream_prefix(const VariantArg* stream, std::vector<uint8_t>& out) {
    return with_stream(stream, [&](streams::Stream& s) {
        int64_t start = s.can_seek() ? s.position() : -1;
        if (py_error_pending() || !read_up_to(s, psdfile::kFormatPrefixBytes, out)) return false;
        return start < 0 || (s.seek(start, 0), !py_error_pending());
    });
}

void cannot_open(uint64_t format) {
    if (const char* name = psdfile::format_name(format))
        raise(runtime_name::ImageLoadException, ("Image loading failed: " + std::string(name) + " files cannot be opened.").c_str());
    else
        raise(runtime_name::ImageLoadException, "Cannot open an image. The image file format may be not supported at the moment.");
}

// The bytes of a file load opens: its first bytes, then the rest only when they name a format it opens;
// false with a managed exception (the load exception naming the format for one it does not open).
bool read_file_to_load(const PyStringArg* path, files::Bytes& out) {
    std::vector<uint8_t> head;
    if (!read_file_prefix(path, head)) return false;
    FileKind kind = kind_of(head.data(), head.size());
    if (kind.opener == Opener::None) return cannot_open(kind.format), false;
    if (head.size() < psdfile::kFormatPrefixBytes) return out.assign(head.begin(), head.end()), true;
    return read_file(path, out);
}
// The same from a stream: put back where it was when it can seek and the format is refused, else read on
// to its end.
bool read_stream_to_load(const VariantArg* stream, files::Bytes& out) {
    uint64_t refused = UINT64_MAX;
    bool ok = with_stream(stream, [&](streams::Stream& s) {
        int64_t start = s.can_seek() ? s.position() : -1;
        if (py_error_pending() || !read_up_to(s, psdfile::kFormatPrefixBytes, out)) return false;
        FileKind kind = kind_of(out.data(), out.size());
        if (kind.opener != Opener::None) return read_rest(s, out);
        refused = kind.format;
        return start < 0 || (s.seek(start, 0), !py_error_pending());
    });
    if (ok && refused != UINT64_MAX) return cannot_open(refused), false;
    return ok;
}

// ---- the images loaded ----

// ARGB pixels of the decoded RGBA ones; false with OutOfMemoryException.
bool argb_of(const psdfile::Raster8& d, Raster& r) {
    try {
        r.px.resize(size_t(d.width) * d.height);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(d.width) * d.height * 4, pixels_text(int32_t(d.width), int32_t(d.height)));
        return false;
    }
    r.width = int32_t(d.width), r.height = int32_t(d.height);
    const uint8_t* p = d.rgba.data();
    for (uint32_t& px : r.px) {
        px = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        p += 4;
    }
    return true;
}

// The file's pixels through its format's decoder; false with the load exception giving the decoder's reason.
bool decoded(const files::Bytes& data, const psdfile::DecodeOptions& options, psdfile::Raster8& out) {
    try {
        out = psdfile::decode_raster(data.data(), data.size(), options);
        if (out.rgba.size() == size_t(out.width) * out.height * 4 && out.width > 0 && out.height > 0) return true;
        raise(runtime_name::ImageLoadException, "Image loading failed: the decoder gave no pixels of the image's size.");
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageLoadException, (std::string("Image loading failed: ") + e.what() + ".").c_str());
    } catch (const std::bad_alloc&) {
        raise("System.OutOfMemoryException", "Insufficient memory to decode the image.");
    }
    return false;
}

// Resolutions a file names, 72 pixels per inch where it names none (as for made documents).
double resolution_of(double dpi) { return dpi > 0 && std::isfinite(dpi) ? dpi : 72.0; }

void* image_of(Raster&& r, uint64_t format, int32_t bits, double dpi_x, double dpi_y) {
    void* image = gen::new_instance(kPsdImage);
    write_raster(image, std::move(r));
    if (py::Value* v = gen::property(image, "FileFormat")) *v = gen::of_uint(format);
    if (py::Value* v = gen::property(image, "BitsPerPixel")) *v = gen::of_int(bits);
    if (py::Value* v = gen::property(image, "HorizontalResolution")) *v = gen::of_double(dpi_x);
    if (py::Value* v = gen::property(image, "VerticalResolution")) *v = gen::of_double(dpi_y);
    return image;
}

// The image a file's bytes hold (the document of a PSD file); null with a managed exception.
void* loaded(files::Bytes& data, void* options = nullptr) {
    FileKind kind = kind_of(data.data(), data.size());
    switch (kind.opener) {
    case Opener::Document: return psd_files::open(std::move(data));
    case Opener::Container: {
        Raster r;
        if (!decode(data, r)) return nullptr;
        void* image = gen::new_instance(kPsdImage);
        write_raster(image, std::move(r));
        if (py::Value* format = gen::property(image, "FileFormat")) *format = gen::of_uint(64);  // PSD
        if (py::Value* bits = gen::property(image, "BitsPerPixel")) *bits = gen::of_int(32);
        return image;
    }
    case Opener::Raster: {
        psdfile::DecodeOptions settings;
        std::string why = refusal(options, kind.format, settings);
        if (py_error_pending()) return nullptr;
        if (!why.empty()) return raise("System.NotSupportedException", why.c_str()), nullptr;
        psdfile::Raster8 d;
        Raster r;
        if (!decoded(data, settings, d) || !argb_of(d, r)) return nullptr;
        int32_t bits = d.bits_per_pixel != 0 ? int32_t(d.bits_per_pixel) : 32;
        return image_of(std::move(r), kind.format, bits, resolution_of(d.dpi_x), resolution_of(d.dpi_y));
    }
    case Opener::None: break;
    }
    cannot_open(kind.format);
    return nullptr;
}

// The part of `width` x `height` pixels that the rectangle (x, y, width, height) holds (what lies outside
// them left out); false with ArgumentException for a rectangle that holds none of them.
bool holds_some(int32_t width, int32_t height, const int32_t* bounds, int64_t& left, int64_t& top, int64_t& right,
                int64_t& bottom) {
    left = std::max<int64_t>(0, bounds[0]), top = std::max<int64_t>(0, bounds[1]);
    right = std::min<int64_t>(width, int64_t(bounds[0]) + std::max(0, bounds[2]));
    bottom = std::min<int64_t>(height, int64_t(bounds[1]) + std::max(0, bounds[3]));
    if (right > left && bottom > top) return true;
    raise("System.ArgumentException", ("The bounds rectangle holds none of the image's " + pixels_text(width, height) +
                                       ". (Parameter 'boundsRectangle')").c_str());
    return false;
}

bool crop(const uint32_t* px, int32_t width, int32_t height, const int32_t* bounds, Raster& out) {
    int64_t left, top, right, bottom;
    if (!holds_some(width, height, bounds, left, top, right, bottom)) return false;
    out.width = int32_t(right - left), out.height = int32_t(bottom - top);
    out.px.resize(size_t(out.width) * size_t(out.height));
    for (int32_t y = 0; y < out.height; ++y)
        std::copy_n(px + size_t(top + y) * size_t(width) + size_t(left), size_t(out.width), &out.at(0, y));
    return true;
}

// The bytes a save writes: a PSD document or a raster export where the stand-in's file codecs write one
// (options null for none), else the stand-in's own container; false with an exception pending.
bool saved_bytes(void* self, void* options, psd_files::Saved& saved, bool later = false, const int32_t* bounds = nullptr) {
    if (bounds != nullptr) {
        int32_t width = 0, height = 0;
        int64_t left, top, right, bottom;
        raster_size(self, width, height);
        if (!holds_some(width, height, bounds, left, top, right, bottom)) return false;
    }
    if (psd_files::writes(self, options)) {
        if (psd_files::save(self, options, saved, later, bounds)) return true;
        // A save that wrote nothing never passes for one that succeeded.
        if (!py_error_pending())
            raise(runtime_name::ImageSaveException, "Image saving failed: the document could not be written.");
        return false;
    }
    Raster r;
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr) return false;
    if (bounds == nullptr) {
        saved.bytes = encode(store->px, r.width, r.height);
        return true;
    }
    Raster part;
    if (!crop(store->px.data(), r.width, r.height, bounds, part)) return false;
    saved.bytes = encode(part.px, part.width, part.height);
    return true;
}

// A file is written from the saved runs as they are (a document's unchanged channels straight from the
// bytes of the file it was read from); a merged image made anew is composited while the rest is written.
void save_to_name(void* self, const std::string& name, bool over_write, void* options = nullptr,
                  const int32_t* bounds = nullptr) {
    psd_files::Saved saved;
    if (!saved_bytes(self, options, saved, true, bounds)) return;
    if (saved.finished || !saved.document) {  // nothing left to make: the runs in one go
        std::vector<files::Span> all = spans_of(saved.head()), tail = spans_of(saved.tail());
        all.insert(all.end(), tail.begin(), tail.end());
        files::write_file(name, all, over_write);
        return;
    }
    files::write_file(name, spans_of(saved.head()), [&](std::vector<files::Span>& tail) {
        if (!psd_files::finish(saved)) return false;
        tail = spans_of(saved.tail());
        return true;
    }, over_write);
}

void save_to_file(void* self, const PyStringArg* path, bool over_write, void* options = nullptr,
                  const int32_t* bounds = nullptr) {
    std::string name = path_of(path);
    if (!py_error_pending()) save_to_name(self, name, over_write, options, bounds);
}

// The file an image was loaded from, where a save without a target writes it (a property no managed member
// names); null for an image read from a stream or made otherwise.
const char kSourcePath[] = "(source path)";
const py::Value* source_path(void* self) {
    auto* inst = dynamic_cast<gen::Instance*>(object_of(self));
    auto it = inst != nullptr ? inst->props.find(kSourcePath) : decltype(inst->props.end()){};
    return inst != nullptr && it != inst->props.end() && it->second.tag == py::Value::Tag::String ? &it->second : nullptr;
}

// A save without a target: over the file the image was loaded from, or the managed InvalidOperationException
// for an image that has none (a save that writes nothing never passes for one that wrote).
void save_to_source(void* self) {
    if (object_of(self) == nullptr) return;
    const py::Value* source = source_path(self);
    if (source == nullptr) {
        raise("System.InvalidOperationException",
              "The image was not loaded from a file, so it has none to be saved to: give save a path or a stream.");
        return;
    }
    std::string name = to_utf8(source->text);
    save_to_name(self, name, true);
}

// A stream takes the saved bytes in one buffer, so that a failure counts the bytes of the whole save.
void save_to_stream(void* self, const VariantArg* stream, void* options = nullptr, const int32_t* bounds = nullptr) {
    psd_files::Saved saved;
    if (!saved_bytes(self, options, saved, false, bounds)) return;
    std::vector<uint8_t> data = std::move(saved).flat();  // made whole: finish() ran in save()
    with_stream(stream, [&](streams::Stream& s) { return streams::write_all(s, data.data(), data.size()); });
}

}  // namespace

// ---- loading and saving ----

uint8_t behaviour::Image__CanLoad(const PyStringArg* path, void* options) {
    std::vector<uint8_t> head;
    return read_file_prefix(path, head) && can_open(head.data(), head.size(), options) ? 1 : 0;
}
uint8_t behaviour::Image__CanLoad(const VariantArg* stream, void* options) {
    std::vector<uint8_t> head;
    return read_stream_prefix(stream, head) && can_open(head.data(), head.size(), options) ? 1 : 0;
}
uint8_t behaviour::Image__CanLoad(const PyStringArg* path) { return behaviour::Image__CanLoad(path, nullptr); }
uint8_t behaviour::Image__CanLoad(const VariantArg* stream) { return behaviour::Image__CanLoad(stream, nullptr); }
uint64_t behaviour::Image__GetFileFormat(const PyStringArg* path) {
    std::vector<uint8_t> head;
    return read_file_prefix(path, head) ? kind_of(head.data(), head.size()).format : 0;
}
uint64_t behaviour::Image__GetFileFormat(const VariantArg* stream) {
    std::vector<uint8_t> head;
    return read_stream_prefix(stream, head) ? kind_of(head.data(), head.size()).format : 0;
}
void* behaviour::Image__Load(const PyStringArg* path, void* options) {
    files::Bytes data;
    void* image = read_file_to_load(path, data) ? loaded(data, options) : nullptr;
    if (image != nullptr) rasters::note_source(image, path);
    return image;
}
void* behaviour::Image__Load(const VariantArg* stream, void* options) {
    files::Bytes data;
    return read_stream_to_load(stream, data) ? loaded(data, options) : nullptr;
}
void* behaviour::Image__Load(const PyStringArg* path) { return behaviour::Image__Load(path, nullptr); }
void* behaviour::Image__Load(const VariantArg* stream) { return behaviour::Image__Load(stream, nullptr); }
void behaviour::DataStreamSupporter__Save(void* self) { save_to_source(self); }
void behaviour::Image__Save(void* self) { save_to_source(self); }
void behaviour::DataStreamSupporter__Save(void* self, const VariantArg* stream) { save_to_stream(self, stream); }
void behaviour::DataStreamSupporter__Save(void* self, const PyStringArg* path) { save_to_file(self, path, true); }
void behaviour::DataStreamSupporter__Save(void* self, const PyStringArg* path, uint8_t over_write) {
    save_to_file(self, path, over_write != 0);
}

// ---- the save overloads with options and settings: a save journals its options, which choose nothing else ----

void journal_save_options(void* options);  // options.cpp

void behaviour::Image__Save(void* self, const PyStringArg* path, void* options) {
    journal_save_options(options);
    save_to_file(self, path, true, options);
}
void behaviour::Image__Save(void* self, const PyStringArg* path, void* options, const VariantArg* rect) {
    journal_save_options(options);
    int32_t bounds[4];
    if (rectangle_of(rect, bounds, "boundsRectangle")) save_to_file(self, path, true, options, bounds);
}
void behaviour::Image__Save(void* self, const VariantArg* stream, void* options) {
    journal_save_options(options);
    save_to_stream(self, stream, options);
}
void behaviour::Image__Save(void* self, const VariantArg* stream, void* options, const VariantArg* rect) {
    journal_save_options(options);
    int32_t bounds[4];
    if (rectangle_of(rect, bounds, "boundsRectangle")) save_to_stream(self, stream, options, bounds);
}
void behaviour::RasterImage__Save(void* self, const VariantArg* stream, void* options, const VariantArg* rect) {
    journal_save_options(options);
    int32_t bounds[4];
    if (rectangle_of(rect, bounds, "boundsRectangle")) save_to_stream(self, stream, options, bounds);
}

// ---- a layer on its own: an image of its pixels ----

namespace {

bool psd_options(void* options) {
    Object* obj = options != nullptr ? object_of(options) : nullptr;
    return obj != nullptr && obj->type()->full_name == runtime_name::PsdOptions;
}

// What a layer's save writes from: the layer itself (its pixels, or their part in `bounds`, exported with
// raster options; without options the stand-in's container, as every raster image that is no document), or
// with PSD options a document of its one layer (of its pixels within `bounds`); a new handle, null with a
// managed exception.
void* layer_image(void* layer, void* options, const int32_t*& bounds) {
    if (!psd_options(options)) return new_handle(object_of(layer));
    Raster r;
    if (!rasters::read(layer, r)) return nullptr;
    if (bounds != nullptr) {
        Raster part;
        if (!crop(r.px.data(), r.width, r.height, bounds, part)) return nullptr;
        r = std::move(part);
        bounds = nullptr;
    }
    if (r.width <= 0 || r.height <= 0) {
        raise(runtime_name::ImageSaveException, "Image saving failed: the layer has no pixels to save as a document.");
        return nullptr;
    }
    void* pixels = gen::new_instance(kPsdImage);
    write_raster(pixels, std::move(r));
    void* doc = behaviour::PsdImage__ctor(pixels);
    free_handle(pixels);
    return doc;
}

void save_layer(void* self, const PyStringArg* path, const VariantArg* stream, void* options, const VariantArg* rect,
                bool over_write) {
    int32_t given[4];
    const int32_t* bounds = nullptr;
    if (rect != nullptr) {
        if (!rectangle_of(rect, given, "boundsRectangle")) return;
        bounds = given;
    }
    if (object_of(self) == nullptr) return;
    void* image = layer_image(self, options, bounds);
    if (image == nullptr) return;
    if (stream != nullptr || path == nullptr) save_to_stream(image, stream, options, bounds);
    else save_to_file(image, path, over_write, options, bounds);
    free_handle(image);
}

}  // namespace

void behaviour::Layer__Save(void* self, const VariantArg* stream) { save_layer(self, nullptr, stream, nullptr, nullptr, true); }
void behaviour::Layer__Save(void* self, const PyStringArg* path, void* options) {
    journal_save_options(options);
    save_layer(self, path, nullptr, options, nullptr, true);
}
void behaviour::Layer__Save(void* self, const PyStringArg* path, uint8_t over_write) {
    save_layer(self, path, nullptr, nullptr, nullptr, over_write != 0);
}
void behaviour::Layer__Save(void* self, const VariantArg* stream, void* options, const VariantArg* rect) {
    journal_save_options(options);
    save_layer(self, nullptr, stream, options, rect, true);
}
void behaviour::Layer__Save(void* self, const PyStringArg* path, void* options, const VariantArg* rect) {
    journal_save_options(options);
    save_layer(self, path, nullptr, options, rect, true);
}

// ---- the container files the other behaviours share ----

bool rasters::read_file_bytes(const PyStringArg* path, files::Bytes& out) { return read_file(path, out); }
bool rasters::read_stream_bytes(const VariantArg* stream, files::Bytes& out) { return read_stream(stream, out); }
void rasters::note_source(void* image, const PyStringArg* path) {
    if (path == nullptr || path->length < 0) return;
    if (auto* inst = dynamic_cast<gen::Instance*>(object_of(image))) {
        py::Value text;
        text.tag = py::Value::Tag::String;
        text.text = py::text_of(*path);
        inst->props[kSourcePath] = std::move(text);
    }
}
void* rasters::open_image(files::Bytes data) { return loaded(data); }
bool rasters::decode_pixels(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y) {
    dpi_x = dpi_y = 72.0;
    FileKind kind = kind_of(data.data(), data.size());
    if (kind.opener == Opener::Container) return decode(data, r);
    if (kind.opener == Opener::Raster) {
        psdfile::Raster8 d;
        if (!decoded(data, {}, d) || !argb_of(d, r)) return false;
        dpi_x = resolution_of(d.dpi_x), dpi_y = resolution_of(d.dpi_y);
        return true;
    }
    if (kind.opener == Opener::None) return cannot_open(kind.format), false;
    void* doc = psd_files::open(std::move(data));  // a document: its picture, at its resolution
    if (doc == nullptr) return false;
    bool ok = rasters::read(doc, r);
    auto dpi = [&](const char* name) {
        const py::Value* v = gen::property(doc, name);
        return resolution_of(v != nullptr ? gen::double_of(*v) : 0);
    };
    dpi_x = dpi("HorizontalResolution"), dpi_y = dpi("VerticalResolution");
    free_handle(doc);
    return ok;
}
bool rasters::load_stream(const VariantArg* stream, Raster& r) {
    files::Bytes data;
    double dpi_x, dpi_y;
    return read_stream_to_load(stream, data) && decode_pixels(std::move(data), r, dpi_x, dpi_y);
}
