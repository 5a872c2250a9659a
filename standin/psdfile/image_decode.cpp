// PNG through libpng's simplified reader, JPEG through libjpeg-turbo, each checked against its budget once
// its header is read and before any pixel is made.
#include "image_decode.h"

#include <cstdio>  // before jpeglib.h, which names FILE

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "bytes.h"
#include "raster_decode.h"

namespace psdfile {

namespace {

std::vector<uint8_t> decode_png(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        std::string why = image.message;
        png_image_free(&image);
        throw LoadError("a PNG image that cannot be read: " + why);
    }
    try {
        check_raster_size(image.width, image.height, size);
    } catch (...) {
        png_image_free(&image);
        throw;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        throw LoadError("a PNG image that cannot be read: " + why);
    }
    width = image.width, height = image.height;
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// The decode itself, over state its caller holds (nothing here changes between setjmp() and a longjmp()
// but libjpeg's own records): false with the reason in `why`.
bool jpeg_pixels(const uint8_t* data, size_t size, jpeg_decompress_struct& d, JpegError& err,
                 std::vector<uint8_t>& out, std::string& why) {
    if (setjmp(err.jump)) {
        why = std::string("a JPEG image that cannot be read: ") + err.message;
        return false;
    }
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    try {
        check_raster_size(d.image_width, d.image_height, size);
    } catch (const LoadError& e) {
        why = e.what();
        return false;
    }
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    out.resize(size_t(d.output_width) * d.output_height * 4);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + size_t(d.output_scanline) * d.output_width * 4;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    return true;
}

std::vector<uint8_t> decode_jpeg(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr info) {
        auto* e = reinterpret_cast<JpegError*>(info->err);
        e->mgr.format_message(info, e->message);
        std::longjmp(e->jump, 1);
    };
    err.mgr.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&d);
    std::vector<uint8_t> out;
    std::string why;
    bool ok = jpeg_pixels(data, size, d, err, out, why);
    width = d.output_width, height = d.output_height;
    jpeg_destroy_decompress(&d);
    if (!ok) throw LoadError(why);
    return out;
}

}  // namespace

constexpr uint64_t kFloor = uint64_t(64) << 20;
constexpr uint64_t kPerByte = 4160;

uint64_t raster_byte_budget(size_t size) { return kFloor + uint64_t(size) * kPerByte; }

void check_raster_size(uint64_t width, uint64_t height, size_t size) {
    if (width == 0 || height == 0) throw LoadError("an image without pixels");
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > (UINT64_MAX / 8) ||
        width * height * 4 > raster_byte_budget(size))
        throw LoadError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, more than its " + std::to_string(size) + " bytes can justify");
}

ImageFormat image_format(const uint8_t* data, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return ImageFormat::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
    return ImageFormat::None;
}

std::vector<uint8_t> decode_image(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    switch (image_format(data, size)) {
    case ImageFormat::Png: return decode_png(data, size, width, height);
    case ImageFormat::Jpeg: return decode_jpeg(data, size, width, height);
    default: throw LoadError("an image of a format that cannot be read (neither PNG nor JPEG)");
    }
}

Raster8 decode_png(const uint8_t* data, size_t size, const DecodeOptions&) {
    Raster8 r;
    r.rgba = decode_png(data, size, r.width, r.height);
    return r;
}

Raster8 decode_jpeg(const uint8_t* data, size_t size, const DecodeOptions&) {
    Raster8 r;
    r.rgba = decode_jpeg(data, size, r.width, r.height);
    return r;
}

}  // namespace psdfile
