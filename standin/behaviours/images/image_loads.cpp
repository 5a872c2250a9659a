// The stand-in's image loading: `Image.load` reads the stand-in's own container (image_files.cpp), a PSD
// document or a raster file the decoders read (PNG, JPEG, BMP, GIF, TIFF). `Image.load` of a PSD file gives
// the document (psd/psd_reads.cpp); of the container or a raster file, an object of the runtime type
// "Brimle.PSD.StandIn.PsdImage", a raster cached image the stand-in alone knows.
//
// With `use_icc_profile_conversion` a CMYK or gray PSD document, JPEG or TIFF file loads in RGB: its colours
// converted through its own ICC profile (the mode's default where it embeds none that reads).
//
// `can_load` and `get_file_format` read no more of a file or stream than its first bytes: the signature
// and, for a raster format, the fixed header a decoder starts from (a stream that can seek is put back
// where it was). `load` reads those first and refuses a file of no format it opens before reading on.
#include "images/document_hook.h"
#include "images/image_io.h"

#include <behaviour/imageloadoptions.h>
#include "standin/psdfile/convert.h"
#include "standin/psdfile/raster_formats.h"

using namespace standin;
using namespace standin::images;

namespace {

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
    if (is_container(data, size)) return {psdfile::file_format::kPsd, Opener::Container};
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
    if (setting(options, "UseIccProfileConversion")) {
        if (format != psdfile::file_format::kJpeg && format != psdfile::file_format::kTiff)
            return std::string("ICC profile conversion is not supported when loading ") + psdfile::format_name(format) +
                   " files: their colours would be loaded unconverted.";
        out.profiles = true;
    }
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

// Appends to `out` from the stream until it holds `size` bytes or the stream ends; false with an exception
// pending. Read a chunk at a time, so a length the stream does not back is never allocated up front.
bool read_until(streams::Stream& s, uint64_t size, files::Bytes& out) {
    // Straight into `out`, 64 KiB at a time: no buffer on the stack, which a host's thread may hold small.
    while (out.size() < size) {
        const size_t had = out.size();
        const int32_t want = int32_t(std::min<uint64_t>(65536, size - had));
        out.resize(had + size_t(want));
        const int32_t got = s.read(out.data() + had, want);
        out.resize(had + size_t(std::clamp(got, 0, want)));
        if (got < 0 || py_error_pending()) return false;
        if (got == 0) return true;
    }
    return true;
}

// The unsigned big-endian number of `width` bytes at `at` of `out`, 0 past its end.
uint64_t number_at(const files::Bytes& out, uint64_t at, int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = v << 8 | (at + k < out.size() ? out[at + k] : 0);
    return v;
}

// The rest of a PSD document whose first bytes `out` holds, read no further than its own lengths reach: the
// header, the three sections its length fields give and the merged image its header and compression
// call for (a deflated one at most as long as its stored form could be). A stream that ends sooner stops
// the read there (the parser then says what is missing); false with an exception pending.
bool read_document_rest(streams::Stream& s, files::Bytes& out) {
    constexpr uint64_t kHeader = 26;
    const bool big = number_at(out, 4, 2) == 2;
    uint64_t at = kHeader;
    auto section = [&](int width) {
        if (!read_until(s, at + width, out)) return false;
        const uint64_t length = number_at(out, at, width);
        at = length > UINT64_MAX - at - width ? UINT64_MAX : at + width + length;
        return true;
    };
    if (!read_until(s, kHeader, out) || !section(4) || !section(4) || !section(big ? 8 : 4)) return false;
    if (at > UINT64_MAX - 2) return read_until(s, UINT64_MAX, out);  // lengths beyond any stream
    if (!read_until(s, at + 2, out)) return false;
    const uint64_t channels = number_at(out, 12, 2), height = number_at(out, 14, 4), width = number_at(out, 18, 4),
                   depth = number_at(out, 22, 2), compression = number_at(out, at, 2);
    at += 2;
    // Every factor is at most 32 bits wide, so none of these products wraps.
    const unsigned __int128 rows = (unsigned __int128)channels * height;
    const unsigned __int128 stored = rows * ((width * depth + 7) / 8);
    unsigned __int128 end = at;
    if (compression == 0) {
        end += stored;
    } else if (compression == 1) {
        const int count = big ? 4 : 2;
        const unsigned __int128 table = rows * count;
        if (table > UINT64_MAX - at || !read_until(s, uint64_t(at + table), out)) return false;
        unsigned __int128 sum = 0;
        for (uint64_t k = 0; k < uint64_t(rows) && at + k * count < out.size(); ++k)
            sum += number_at(out, at + k * count, count);
        end += table + sum;
    } else if (compression == 2 || compression == 3) {
        // Deflate's stored blocks add 5 bytes for each 65,535 and the stream's wrapper 6: far below this.
        end += stored + stored / 1024 + 64;
    }
    return read_until(s, end > UINT64_MAX ? UINT64_MAX : uint64_t(end), out);
}

// The rest of a raster file whose first bytes `out` holds, read no further than its format's own lengths
// reach (psdfile::RasterExtent); bytes its first read took past its end are dropped. A stream that ends sooner stops the
// read there (the decoder then says what is missing); false with an exception pending.
bool read_raster_rest(streams::Stream& s, files::Bytes& out) {
    psdfile::RasterExtent extent;
    for (;;) {
        extent.walk(out.data(), out.size());
        if (extent.done) {
            if (extent.need < out.size()) out.resize(size_t(extent.need));
            return extent.need <= out.size() ? true : read_until(s, extent.need, out);
        }
        const size_t before = out.size();
        if (!read_until(s, std::max<uint64_t>(extent.need, before + 1), out)) return false;
        if (out.size() < extent.need || out.size() == before) return true;  // the stream ended
    }
}

// The rest of the stand-in's container: its pixels, as many as its width and height give.
bool read_container_rest(streams::Stream& s, files::Bytes& out) {
    const uint64_t pixels = uint64_t(le32(&out[4])) * le32(&out[8]);
    return read_until(s, pixels > uint64_t(kMaxPixels) ? out.size() : 12 + pixels * 4, out);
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
// as far as the file's own lengths reach.
bool read_stream_to_load(const VariantArg* stream, files::Bytes& out) {
    uint64_t refused = UINT64_MAX;
    bool ok = with_stream(stream, [&](streams::Stream& s) {
        int64_t start = s.can_seek() ? s.position() : -1;
        if (py_error_pending() || !read_up_to(s, psdfile::kFormatPrefixBytes, out)) return false;
        FileKind kind = kind_of(out.data(), out.size());
        if (kind.opener == Opener::Document) return read_document_rest(s, out);
        if (kind.opener == Opener::Raster) {
            // A stream that can seek is left at the file's end (its first bytes may have been read past it).
            if (!read_raster_rest(s, out)) return false;
            return start < 0 || streams::seek_past(s, start, out.size());
        }
        if (kind.opener == Opener::Container) return read_container_rest(s, out);
        refused = kind.format;
        return start < 0 || (s.seek(start, 0), !py_error_pending());
    });
    if (ok && refused != UINT64_MAX) return cannot_open(refused), false;
    return ok;
}

// ---- the images loaded ----

// ARGB pixels of the decoded RGBA ones, converted where they lie: the decoded words become the pixels, so a
// load holds one image's pixels at a time. Pixels decoded into planes stay there: `r` then holds none.
bool argb_of(psdfile::Raster8& d, Raster& r) {
    r.width = int32_t(d.width), r.height = int32_t(d.height);
    if (d.planes_only()) return true;
    uint8_t* p = d.rgba.data();
    const size_t count = size_t(d.width) * d.height;
    for (size_t k = 0; k < count; ++k, p += 4) {
        const uint32_t px = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        std::memcpy(p, &px, 4);
    }
    r.px = d.rgba.take_words();
    return true;
}

// The file's pixels through its format's decoder; false with the load exception giving the decoder's reason,
// or OutOfMemoryException for pixels beyond the raster budget.
bool decoded(const files::Bytes& data, const psdfile::DecodeOptions& options, psdfile::Raster8& out) {
    try {
        out = psdfile::decode_raster(data.data(), data.size(), options);
        const bool deep_fits = uint32_t(out.deep.width) == out.width && uint32_t(out.deep.height) == out.height;
        if (out.width > 0 && out.height > 0 &&
            (out.planes_only() ? deep_fits
                               : out.rgba.size() == size_t(out.width) * out.height * 4 && (out.deep.empty() || deep_fits)))
            return true;
        raise(runtime_name::ImageLoadException, "Image loading failed: the decoder gave no pixels of the image's size.");
    } catch (const psdfile::BudgetError& e) {  // before any pixel was made
        raise("System.OutOfMemoryException", (std::string("Insufficient memory: ") + e.what() + ".").c_str());
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageLoadException, (std::string("Image loading failed: ") + e.what() + ".").c_str());
    } catch (const std::bad_alloc&) {
        raise("System.OutOfMemoryException", "Insufficient memory to decode the image.");
    }
    return false;
}

// Resolutions a file names, 72 pixels per inch where it names none (as for made documents).
double resolution_of(double dpi) { return dpi > 0 && std::isfinite(dpi) ? dpi : 72.0; }

void* image_of(Raster&& r, imaging::DeepImage&& deep, uint64_t format, int32_t bits, double dpi_x, double dpi_y) {
    void* image = gen::new_instance(kPsdImage);
    write_raster(image, std::move(r));
    rasters::keep_planes(image, std::move(deep));
    if (py::Value* v = gen::property(image, "FileFormat")) *v = gen::of_uint(format);
    if (py::Value* v = gen::property(image, "BitsPerPixel")) *v = gen::of_int(bits);
    if (py::Value* v = gen::property(image, "HorizontalResolution")) *v = gen::of_double(dpi_x);
    if (py::Value* v = gen::property(image, "VerticalResolution")) *v = gen::of_double(dpi_y);
    return image;
}

// A PSD document loaded through its colour profile: a CMYK or gray one converted to RGB at its depth (every
// layer and the merged image, as PsdImage.convert converts them) and opened as the file that conversion
// writes; any other as it is. Null with a managed exception.
void* document_in_rgb(files::Bytes& data) {
    // The header's mode (bytes 24 and 25): a document of another mode is opened without reading it twice.
    const uint64_t mode = number_at(data, 24, 2);
    if (mode != uint64_t(psdfile::ColorMode::CMYK) && mode != uint64_t(psdfile::ColorMode::Grayscale))
        return documents().open(std::move(data));
    files::Bytes rgb;
    try {
        const psdfile::Document doc = psdfile::read_records(data.data(), data.size());
        const bool converts = doc.mode == psdfile::ColorMode::CMYK || doc.mode == psdfile::ColorMode::Grayscale;
        if (converts && psdfile::convertible(psdfile::ColorMode::RGB, doc.depth)) {
            const std::vector<uint8_t> written = psdfile::write(psdfile::converted(doc, psdfile::ColorMode::RGB, doc.depth));
            rgb.assign(written.begin(), written.end());
        }
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageLoadException, (std::string("Image loading failed: ") + e.what() + ".").c_str());
        return nullptr;
    } catch (const std::bad_alloc&) {
        raise("System.OutOfMemoryException", "Insufficient memory to convert the document's colours.");
        return nullptr;
    }
    return documents().open(rgb.empty() ? std::move(data) : std::move(rgb));
}

// The image a file's bytes hold (the document of a PSD file); null with a managed exception.
void* loaded(files::Bytes& data, void* options = nullptr) {
    FileKind kind = kind_of(data.data(), data.size());
    switch (kind.opener) {
    case Opener::Document:
        if (options != nullptr && object_of(options) != nullptr && setting(options, "UseIccProfileConversion"))
            return document_in_rgb(data);
        return documents().open(std::move(data));
    case Opener::Container: {
        Raster r;
        if (!decode_container(data, r)) return nullptr;
        void* image = gen::new_instance(kPsdImage);
        write_raster(image, std::move(r));
        if (py::Value* format = gen::property(image, "FileFormat")) *format = gen::of_uint(64);  // PSD
        if (py::Value* bits = gen::property(image, "BitsPerPixel")) *bits = gen::of_int(32);
        return image;
    }
    case Opener::Raster: {
        psdfile::DecodeOptions settings;
        settings.planes = true;  // the image's pixels are its planes
        std::string why = refusal(options, kind.format, settings);
        if (py_error_pending()) return nullptr;
        if (!why.empty()) return raise("System.NotSupportedException", why.c_str()), nullptr;
        psdfile::Raster8 d;
        Raster r;
        if (!decoded(data, settings, d) || !argb_of(d, r)) return nullptr;
        int32_t bits = d.bits_per_pixel != 0 ? int32_t(d.bits_per_pixel) : 32;
        return image_of(std::move(r), std::move(d.deep), kind.format, bits, resolution_of(d.dpi_x), resolution_of(d.dpi_y));
    }
    case Opener::None: break;
    }
    cannot_open(kind.format);
    return nullptr;
}

}  // namespace

// ---- loading ----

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

// ---- the files the other behaviours share ----

namespace {

// decode_pixels, a raster file's 8-bit pixels into planes where `settings` ask for them.
bool pixels_of(files::Bytes data, const psdfile::DecodeOptions& settings, Raster& r, double& dpi_x, double& dpi_y,
               imaging::DeepImage& deep) {
    dpi_x = dpi_y = 72.0;
    FileKind kind = kind_of(data.data(), data.size());
    if (kind.opener == Opener::Container) return decode_container(data, r);
    if (kind.opener == Opener::Raster) {
        psdfile::Raster8 d;
        if (!decoded(data, settings, d) || !argb_of(d, r)) return false;
        dpi_x = resolution_of(d.dpi_x), dpi_y = resolution_of(d.dpi_y);
        deep = std::move(d.deep);
        return true;
    }
    if (kind.opener == Opener::None) return cannot_open(kind.format), false;
    void* doc = documents().open(std::move(data));  // a document: its picture, at its resolution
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

}  // namespace

void* rasters::open_image(files::Bytes data, void* options) { return loaded(data, options); }
bool rasters::decode_pixels(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y) {
    imaging::DeepImage deep;
    return pixels_of(std::move(data), {}, r, dpi_x, dpi_y, deep);
}
bool rasters::decode_pixels(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y, imaging::DeepImage& deep) {
    return pixels_of(std::move(data), {}, r, dpi_x, dpi_y, deep);
}
bool rasters::decode_planes(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y, imaging::DeepImage& deep) {
    psdfile::DecodeOptions settings;
    settings.planes = true;
    return pixels_of(std::move(data), settings, r, dpi_x, dpi_y, deep);
}
bool rasters::read_stream_to_open(const VariantArg* stream, files::Bytes& out) {
    return read_stream_to_load(stream, out);
}
bool rasters::load_stream(const VariantArg* stream, Raster& r, imaging::DeepImage& deep) {
    files::Bytes data;
    double dpi_x, dpi_y;
    psdfile::DecodeOptions settings;
    settings.planes = true;
    return read_stream_to_load(stream, data) && pixels_of(std::move(data), settings, r, dpi_x, dpi_y, deep);
}
