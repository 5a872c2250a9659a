// The stand-in's image saving, and the files and streams its load members share (image_loads.cpp): save
// writes the stand-in's own container unless raster export options are given (a PSD document writes itself, and
// the raster exports are encoded, by the documents' saves: psd/psd_saves.cpp, reached through
// images/document_hook.h; an image loaded from a raster file writes its format again).
//
// The container: the four bytes "BRSI", the width and the height as little-endian uint32, then
// width x height little-endian uint32 ARGB pixels, rows from the top, each row from the left.
#include "common/properties.h"
#include "images/document_hook.h"
#include "images/image_io.h"
#include "streams/sinks.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/imageoptions.h>

using namespace standin;
using namespace standin::images;

namespace {

// ---- the container ----

const char kMagic[4] = {'B', 'R', 'S', 'I'};

std::vector<uint8_t> encode(const imaging::Pixels& px, int32_t width, int32_t height) {
    std::vector<uint8_t> out(12 + px.size() * 4);
    std::memcpy(out.data(), kMagic, 4);
    uint32_t size[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    for (int k = 0; k < 2; ++k)
        for (int b = 0; b < 4; ++b) out[4 + 4 * k + b] = static_cast<uint8_t>(size[k] >> (8 * b));
    for (size_t k = 0; k < px.size(); ++k)
        for (int b = 0; b < 4; ++b) out[12 + 4 * k + b] = static_cast<uint8_t>(px[k] >> (8 * b));
    return out;
}

}  // namespace

// ---- the files and streams the load members share (image_io.h) ----

bool images::is_container(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, kMagic, 4) == 0;
}

bool images::decode_container(const files::Bytes& data, Raster& r) {
    if (is_container(data.data(), data.size())) {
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

std::string images::path_of(const PyStringArg* path) {
    if (path == nullptr || path->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'filePath')");
        return {};
    }
    return to_utf8(py::text_of(*path));
}

bool images::read_file(const PyStringArg* path, files::Bytes& out) {
    std::string name = path_of(path);
    return !py_error_pending() && files::read_file(name, out);
}

bool images::with_stream(const VariantArg* arg, const std::function<bool(streams::Stream&)>& use) {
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

bool images::read_rest(streams::Stream& s, files::Bytes& out) {
    // Straight into `out`, 64 KiB at a time: no buffer on the stack, which a host's thread may hold small.
    constexpr int32_t kPiece = 65536;
    for (;;) {
        const size_t had = out.size();
        out.resize(had + kPiece);
        const int32_t got = s.read(out.data() + had, kPiece);
        out.resize(had + size_t(std::clamp(got, 0, kPiece)));
        if (got < 0 || py_error_pending()) return false;
        if (got == 0) return true;
    }
}
bool images::read_stream(const VariantArg* stream, files::Bytes& out) {
    return with_stream(stream, [&](streams::Stream& s) { return read_rest(s, out); });
}

namespace {

std::vector<files::Span> spans_of(const std::vector<psdfile::Span>& runs) {
    std::vector<files::Span> out;
    out.reserve(runs.size());
    for (const psdfile::Span& s : runs) out.push_back({s.data, s.size});
    return out;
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
// The export options of the raster format an image was loaded from (PNG, JPEG, BMP, GIF, TIFF): a new
// handle, null for an image of none. Saved without options, such an image writes that format again, so
// that a save over its file never puts the stand-in's container in its place.
// Another raster image that is no document, of no format of its own, writes PNG; one read from the
// stand-in's container writes that again.
void* own_format_options(void* self) {
    Object* obj = self != nullptr ? object_of(self) : nullptr;
    if (obj == nullptr || props::is_type(self, runtime_name::PsdImage)) return nullptr;
    py::Value* format = obj->type()->full_name == kPsdImage ? gen::property(self, "FileFormat") : nullptr;
    switch (format != nullptr ? gen::int_of(*format) : 0) {
    case 64: return nullptr;
    case 8: return gen::new_instance(runtime_name::JpegOptions);
    case 2: return gen::new_instance(runtime_name::BmpOptions);
    case 4: return gen::new_instance(runtime_name::GifOptions);
    case 32: return gen::new_instance(runtime_name::TiffOptions);
    default: return gen::new_instance(runtime_name::PngOptions);
    }
}

// Whether an object is a layer (of any layer class).
bool is_layer(void* self) {
    Object* obj = object_of(self);
    for (const Type* t = obj != nullptr ? obj->type() : nullptr; t != nullptr; t = t->base)
        if (t->full_name == runtime_name::Layer) return true;
    return false;
}

void* layer_image(void* layer, void* options, const int32_t*& bounds);

// With `sink`, a raster export is put there as it is encoded (saved.streamed).
bool saved_bytes(void* self, void* options, Saved& saved, bool later = false, const int32_t* bounds = nullptr,
                 psdfile::ByteSink* sink = nullptr) {
    if (options == nullptr && is_layer(self)) {  // a layer without options: a document of it
        void* image = layer_image(self, nullptr, bounds);
        bool ok = image != nullptr && saved_bytes(image, nullptr, saved, false, bounds);  // whole before it goes
        if (image != nullptr) free_handle(image);
        return ok;
    }
    if (void* own = options == nullptr ? own_format_options(self) : nullptr) {
        bool ok = saved_bytes(self, own, saved, later, bounds, sink);
        free_handle(own);
        return ok;
    }
    if (bounds != nullptr) {
        int32_t width = 0, height = 0;
        int64_t left, top, right, bottom;
        raster_size(self, width, height);
        if (!holds_some(width, height, bounds, left, top, right, bottom)) return false;
    }
    if (writes(self, options)) {
        if (documents().save(self, options, saved, later, bounds, sink)) return true;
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

// The saved runs into a sink, the long ones from where they lie (a document's unchanged channels straight
// from the file read); WriteFailed with the sink's reason pending.
void put_runs(const Saved& saved, psdfile::ByteSink& sink) {
    for (const psdfile::Span& s : saved.head()) sink.put_lasting(s.data, s.size);
    for (const psdfile::Span& s : saved.tail()) sink.put_lasting(s.data, s.size);
    sink.flush();
}

// Whether a save with these options is a raster export, encoded into its destination as it is made.
bool streams_export(void* options) { return options != nullptr && raster_options(options); }

// The saved bytes into a sink: a raster export encoded there, anything else put there once made whole;
// false with a managed exception pending.
bool save_into(void* self, void* options, const int32_t* bounds, psdfile::ByteSink& sink) {
    Saved saved;
    if (!saved_bytes(self, options, saved, false, bounds, &sink)) return false;
    if (saved.streamed) return true;
    try {
        put_runs(saved, sink);
    } catch (const psdfile::WriteFailed&) {  // the sink's reason is pending
        return false;
    }
    return true;
}

// A file is written from the saved runs as they are (a document's unchanged channels straight from the
// bytes of the file it was read from); a merged image made anew is composited while the rest is written.
// A raster export is encoded into the new file, a chunk written each time one fills.
void save_to_name(void* self, const std::string& name, bool over_write, void* options = nullptr,
                  const int32_t* bounds = nullptr) {
    if (streams_export(options)) {
        files::write_file(name, [&](int fd, size_t& size) {
            sinks::FileSink sink(fd, name);
            if (!save_into(self, options, bounds, sink)) return false;
            size = size_t(sink.size());
            return true;
        }, over_write);
        return;
    }
    Saved saved;
    if (!saved_bytes(self, options, saved, true, bounds)) return;
    if (saved.finished || !saved.document) {  // nothing left to make: the runs in one go
        std::vector<files::Span> all = spans_of(saved.head()), tail = spans_of(saved.tail());
        all.insert(all.end(), tail.begin(), tail.end());
        files::write_file(name, all, over_write);
        return;
    }
    files::write_file(name, spans_of(saved.head()), [&](std::vector<files::Span>& tail) {
        if (!documents().finish(saved)) return false;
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

// A stream takes the saved runs in order, short ones gathered into chunks and long ones as they lie (never
// the file made whole first), and is asked nothing but to write; a merged image made anew may be composited
// while the runs before it are written. A raster export is written through it a chunk at a time as it is
// encoded (a TIFF into a stream that cannot seek made whole first).
void save_to_stream(void* self, const VariantArg* stream, void* options = nullptr, const int32_t* bounds = nullptr) {
    if (streams_export(options)) {
        with_stream(stream, [&](streams::Stream& s) {
            sinks::StreamSink sink(s);
            return !py_error_pending() && save_into(self, options, bounds, sink);
        });
        return;
    }
    Saved saved;
    if (!saved_bytes(self, options, saved, true, bounds)) return;
    with_stream(stream, [&](streams::Stream& s) {
        sinks::StreamSink sink(s, false);
        try {
            if (!documents().finish_beside(saved, [&] {
                    for (const psdfile::Span& run : saved.head()) sink.put_lasting(run.data, run.size);
                }))
                return false;
            for (const psdfile::Span& run : saved.tail()) sink.put_lasting(run.data, run.size);
            sink.flush();
        } catch (const psdfile::WriteFailed&) {  // the stream's reason is pending
            return false;
        }
        return true;
    });
}

}  // namespace

// ---- saving ----

void behaviour::DataStreamSupporter__Save(void* self) { save_to_source(self); }
void behaviour::Image__Save(void* self) { save_to_source(self); }
void behaviour::DataStreamSupporter__Save(void* self, const VariantArg* stream) { save_to_stream(self, stream); }
void behaviour::DataStreamSupporter__Save(void* self, const PyStringArg* path) { save_to_file(self, path, true); }
void behaviour::DataStreamSupporter__Save(void* self, const PyStringArg* path, uint8_t over_write) {
    save_to_file(self, path, over_write != 0);
}

// ---- the save overloads with options and settings: a save journals its options, which choose nothing else ----

void journal_save_options(void* options);  // formats/options.cpp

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
// raster options: a group's composite), or without options and with PSD options a document of its one layer
// (of its pixels within `bounds`; a group's composite); a new handle, null with a managed exception.
void* layer_image(void* layer, void* options, const int32_t*& bounds) {
    if (options != nullptr && !psd_options(options)) return new_handle(object_of(layer));
    Raster r;
    int32_t left = 0, top = 0;
    bool group = props::is_type(layer, runtime_name::LayerGroup);
    if (group ? !documents().group_composite(layer, r, left, top) : !rasters::read(layer, r)) return nullptr;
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

// ---- the files the other behaviours share ----

bool rasters::read_file_bytes(const PyStringArg* path, files::Bytes& out) { return read_file(path, out); }
bool rasters::read_stream_bytes(const VariantArg* stream, files::Bytes& out) { return read_stream(stream, out); }
void rasters::note_source(void* image, const PyStringArg* path) {
    if (path == nullptr || path->length < 0) return;
    py::Value text;
    text.tag = py::Value::Tag::String;
    text.text = py::text_of(*path);
    note_source(image, text);
}
void rasters::note_source(void* image, const py::Value& path) {
    if (path.tag != py::Value::Tag::String) return;
    if (auto* inst = dynamic_cast<gen::Instance*>(object_of(image))) inst->props[kSourcePath] = path;
}
std::string rasters::source_path(void* image) {
    const py::Value* path = ::source_path(image);
    return path != nullptr ? to_utf8(path->text) : std::string();
}
void* rasters::format_options(void* image) { return own_format_options(image); }
