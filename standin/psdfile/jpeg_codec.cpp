// JPEG through libjpeg-turbo: decoding into 8-bit RGBA or a scanline at a time into planes (baseline, progressive, grayscale, CMYK and YCCK,
// inverted where an Adobe marker says so, the JFIF density as the resolution; ink and gray through the file's
// ICC profile where the load asks for it) and the encoder.
#include <cstdio>  // before jpeglib.h, which names FILE

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "export.h"
#include "raster_decode.h"
#include "raster_profiles.h"

namespace psdfile {

namespace {

// More scans than any encoder writes: a file of many tiny scans over a large image would take minutes.
constexpr int kMaxScans = 500;

// Everything the guarded steps touch: plain data only, so a longjmp out of libjpeg skips no destructor.
struct JpegRead {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    bool created = false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    uint8_t* out = nullptr;  // output_height rows of output_width x 4 bytes
    Raster8* into = nullptr;  // or one such row, each spread into these planes as it is read
    bool keep_icc = false;    // the ICC profile's APP2 markers kept, for a load through the profile
    JOCTET* icc = nullptr;    // the profile they hold (libjpeg's allocation), null for none
    unsigned int icc_size = 0;
    ProfileRows* profile = nullptr;  // ink or gray converted through it, else ink by the formula
};

JpegRead& read_of(j_common_ptr info) { return *static_cast<JpegRead*>(info->client_data); }

[[noreturn]] void fail(JpegRead& r, const char* why) {
    std::snprintf(r.message, sizeof r.message, "%s", why);
    std::longjmp(r.jump, 1);
}

[[noreturn]] void on_error(j_common_ptr info) {
    JpegRead& r = read_of(info);
    char why[JMSG_LENGTH_MAX];
    info->err->format_message(info, why);
    fail(r, why);
}

// Warnings that mean entropy-coded data was lost (the pixels would not be the file's) fail the load; the
// others (stray bytes between markers, an odd progression, an unknown marker version) are passed over.
bool data_lost(int code) {
    return code == JWRN_JPEG_EOF || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
           code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC;
}

void on_message(j_common_ptr info, int level) {
    if (level < 0 && data_lost(info->err->msg_code)) on_error(info);  // level >= 0: trace output
}

void on_progress(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) fail(read_of(info), "more scans than a JPEG image has");
}

// The one place a longjmp lands: false with the reason in r.message. `step` holds no C++ object.
bool guarded(JpegRead& r, void (*step)(JpegRead&)) {
    if (setjmp(r.jump)) return false;
    step(r);
    return true;
}

void run(JpegRead& r, void (*step)(JpegRead&)) {
    if (!guarded(r, step)) throw LoadError(std::string("a JPEG image that cannot be read: ") + r.message);
}

void read_header(JpegRead& r) {
    r.d.err = jpeg_std_error(&r.err);
    r.err.error_exit = on_error;
    r.err.emit_message = on_message;
    r.d.client_data = &r;
    jpeg_create_decompress(&r.d);
    r.created = true;
    uint64_t budget = raster_byte_budget(r.size);
    r.d.mem->max_memory_to_use = budget < uint64_t(LONG_MAX) ? long(budget) : LONG_MAX;
    r.progress.progress_monitor = on_progress;
    r.d.progress = &r.progress;
    jpeg_mem_src(&r.d, r.data, static_cast<unsigned long>(r.size));
    if (r.keep_icc) jpeg_save_markers(&r.d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&r.d, TRUE);
    // A profile whose markers are missing, repeated or out of sequence is none: the default is taken.
    if (r.keep_icc && !jpeg_read_icc_profile(&r.d, &r.icc, &r.icc_size)) r.icc = nullptr, r.icc_size = 0;
}

// (a * b) / 255, rounded, as the common readers compute it.
inline int mul_div_255(int a, int b) {
    int t = a * b + 128;
    return ((t >> 8) + t) >> 8;
}

// Ink amounts into RGB in place; files with an Adobe marker store each amount inverted.
void inks_to_rgb(uint8_t* px, size_t count, bool inverted) {
    for (size_t i = 0; i < count; ++i, px += 4) {
        int c = px[0], m = px[1], y = px[2], k = px[3];
        if (inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        int paper = 255 - k;
        px[0] = uint8_t(paper - mul_div_255(c, paper));
        px[1] = uint8_t(paper - mul_div_255(m, paper));
        px[2] = uint8_t(paper - mul_div_255(y, paper));
        px[3] = 255;
    }
}

void read_pixels(JpegRead& r) {
    bool inks = r.d.jpeg_color_space == JCS_CMYK || r.d.jpeg_color_space == JCS_YCCK;
    r.d.out_color_space = inks ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&r.d);
    if (r.d.output_components != 4 || r.d.output_width != r.d.image_width || r.d.output_height != r.d.image_height)
        fail(r, "an unexpected pixel layout");
    size_t stride = size_t(r.d.output_width) * 4;
    while (r.d.output_scanline < r.d.output_height) {
        const JDIMENSION y = r.d.output_scanline;
        JSAMPROW row = r.out + (r.into != nullptr ? 0 : size_t(y) * stride);
        jpeg_read_scanlines(&r.d, &row, 1);
        if (r.into == nullptr) continue;
        if (r.profile != nullptr) r.profile->convert(row, r.d.output_width);
        else if (r.d.out_color_space == JCS_CMYK) inks_to_rgb(row, r.d.output_width, r.d.saw_Adobe_marker);
        set_rgba_row(*r.into, y, row);
    }
}

struct JpegStructs {
    JpegRead& r;
    ~JpegStructs() {
        if (r.created) jpeg_destroy_decompress(&r.d);
        std::free(r.icc);
    }
};

}  // namespace

// No option applies but `planes` and `profiles`: a strict load is a PNG's.
Raster8 decode_jpeg(const uint8_t* data, size_t size, const DecodeOptions& options) {
    JpegRead r;
    std::memset(&r.d, 0, sizeof r.d);
    std::memset(&r.err, 0, sizeof r.err);
    std::memset(&r.progress, 0, sizeof r.progress);
    r.data = data, r.size = size;
    r.keep_icc = options.profiles;
    JpegStructs owner{r};
    run(r, read_header);
    check_raster_size(r.d.image_width, r.d.image_height, size);
    Raster8 image;
    image.width = r.d.image_width, image.height = r.d.image_height;
    image.bits_per_pixel = uint32_t(r.d.num_components * r.d.data_precision);
    std::vector<uint8_t> row;
    r.out = pixel_rows(image, image.width, image.height, options.planes, row);
    r.into = options.planes ? &image : nullptr;
    // Ink and gray through the profile: made before the pixels are read (no C++ object within the guarded steps).
    const bool inks = r.d.jpeg_color_space == JCS_CMYK || r.d.jpeg_color_space == JCS_YCCK;
    std::unique_ptr<ProfileRows> profile;
    if (options.profiles && (inks || r.d.jpeg_color_space == JCS_GRAYSCALE))
        profile = std::make_unique<ProfileRows>(inks ? 4 : 1, r.icc, r.icc_size, r.d.saw_Adobe_marker, image.width);
    r.profile = options.planes ? profile.get() : nullptr;
    run(r, read_pixels);
    if (r.into == nullptr && profile != nullptr)
        profile->convert(r.out, image.rgba.size() / 4);
    else if (r.into == nullptr && r.d.out_color_space == JCS_CMYK)
        inks_to_rgb(r.out, image.rgba.size() / 4, r.d.saw_Adobe_marker);
    if (r.d.saw_JFIF_marker && r.d.X_density != 0 && r.d.Y_density != 0) {
        double scale = r.d.density_unit == 1 ? 1.0 : r.d.density_unit == 2 ? 2.54 : 0.0;
        image.dpi_x = r.d.X_density * scale, image.dpi_y = r.d.Y_density * scale;
    }
    return image;
}

// ---- encoder --------------------------------------------------------------------------------------

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The encoder's output, through a buffer of 64 KiB to the sink: a failure of the sink (a refusal of the
// memory budget, a destination that takes no more) is kept and ends the encoding as libjpeg's own errors do.
struct SinkDestination {
    jpeg_destination_mgr pub;
    ByteSink* sink;
    std::exception_ptr failure;
    JOCTET buffer[65536];

    static SinkDestination& of(j_compress_ptr c) { return *reinterpret_cast<SinkDestination*>(c->dest); }
    static void send(j_compress_ptr c, size_t n) {
        SinkDestination& d = of(c);
        try {
            d.sink->put(d.buffer, n);
        } catch (...) {
            d.failure = std::current_exception();
        }
        if (d.failure) ERREXIT(c, JERR_FILE_WRITE);  // out of libjpeg, once the exception is kept
        d.pub.next_output_byte = d.buffer;
        d.pub.free_in_buffer = sizeof d.buffer;
    }
    static void init(j_compress_ptr c) {
        SinkDestination& d = of(c);
        d.pub.next_output_byte = d.buffer;
        d.pub.free_in_buffer = sizeof d.buffer;
    }
    static boolean empty(j_compress_ptr c) {
        send(c, sizeof of(c).buffer);
        return TRUE;
    }
    static void term(j_compress_ptr c) { send(c, sizeof of(c).buffer - of(c).pub.free_in_buffer); }
};

}  // namespace

void encode_jpeg(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out) {
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); };
    out.what = "the JPEG file";
    auto destination = std::make_unique<SinkDestination>();
    destination->sink = &out;
    destination->pub.init_destination = SinkDestination::init;
    destination->pub.empty_output_buffer = SinkDestination::empty;
    destination->pub.term_destination = SinkDestination::term;
    std::vector<uint8_t> scratch(size_t(w) * 4);
    if (s.jpeg_comment.size() > 65533) throw ExportError("a JPEG comment of more than 65,533 bytes");
    if (setjmp(err.jump)) {
        bool memory = err.mgr.msg_code == JERR_OUT_OF_MEMORY;
        jpeg_destroy_compress(&c);
        if (destination->failure) std::rethrow_exception(destination->failure);
        if (memory) throw std::bad_alloc();
        throw ExportError("the JPEG encoder failed");
    }
    jpeg_create_compress(&c);
    c.dest = &destination->pub;
    // The RGBA rows as they are (flattened on white already): the encoder reads the colour and leaves the alpha.
    c.image_width = w, c.image_height = h, c.input_components = 4, c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    if (s.jpeg_color == 0) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    else if (s.jpeg_color == 4) jpeg_set_colorspace(&c, JCS_RGB);
    jpeg_set_quality(&c, std::clamp(s.jpeg_quality, 1, 100), TRUE);
    if (s.dpi_x > 0 && s.dpi_y > 0) {  // the JFIF density, in dots per inch
        c.density_unit = 1;
        c.X_density = uint16_t(std::clamp(std::lround(s.dpi_x), 1L, 65535L));
        c.Y_density = uint16_t(std::clamp(std::lround(s.dpi_y), 1L, 65535L));
    }
    if (s.jpeg_progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // The profile in APP2 markers of 65,519 bytes at most, numbered from 1 (255 of them at most).
    const std::vector<uint8_t>* icc = profile_for(s, s.jpeg_color == 0 ? "GRAY" : "RGB ");
    if (icc != nullptr && icc->size() <= size_t(255) * 65519)
        jpeg_write_icc_profile(&c, icc->data(), unsigned(icc->size()));
    if (!s.jpeg_comment.empty())
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(s.jpeg_comment.data()),
                          unsigned(s.jpeg_comment.size()));
    while (c.next_scanline < h) {
        const uint8_t* row = rgba.row(c.next_scanline, scratch.data());
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

}  // namespace psdfile
