// Raster export: the choice of encoder for the settings, the bounds rectangle, and the rows each is given.
#include "export.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "standin/imaging/icc_transforms.h"

namespace psdfile {

namespace {

// The rows of a rectangle of another source's rows, copied into the scratch each is asked for with (an
// encoder may keep the row before while it reads the next).
class CroppedRows final : public RowSource {
public:
    // Borrows `rows`, which must outlive this object. `full_width` is the source's own width, as a
    // source may write a whole row into the scratch it is given, and the caller's holds just
    // `width` pixels.
    CroppedRows(RowSource& rows, uint32_t full_width, uint32_t x, uint32_t y, uint32_t width)
        : rows_(rows), x_(x), y_(y), width_(width), full_(size_t(full_width) * 4) {}
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        // A pointer into `full_` can't be handed out, as the next call may overwrite it. With x_ =
        // 10 and width_ = 5, bytes 40 to 59 of the source row are copied.
        std::memcpy(scratch, rows_.row(y_ + y, full_.data()) + size_t(x_) * 4, size_t(width_) * 4);
        return scratch;
    }

private:
    RowSource& rows_;
    uint32_t x_, y_, width_;
    std::vector<uint8_t> full_;
};

// Another source's rows flattened on white: each colour blended over white by its alpha, made opaque.
class FlattenedRows final : public RowSource {
public:
    FlattenedRows(RowSource& rows, uint32_t width) : rows_(rows), width_(width) {}
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        // `p` may be the scratch itself or the source's own storage. Either way a pixel is read
        // before its place is written, so blending in place works, and a source's own storage is
        // left unchanged.
        const uint8_t* p = rows_.row(y, scratch);
        for (uint32_t x = 0; x < width_; ++x, p += 4) {
            const uint32_t a = p[3];
            if (a == 255) {  // as it is (the rows of an opaque picture come flattened already)
                // Source and target can be the same address, which memcpy does not allow.
                std::memmove(scratch + 4 * x, p, 4);
                continue;
            }
            // Adding 127 before dividing by 255 rounds to nearest. Black at alpha 128 gives (0 +
            // 255 * 127 + 127) / 255 = 127; alpha 0 gives 255 whatever the colour.
            for (int k = 0; k < 3; ++k) scratch[4 * x + k] = uint8_t((p[k] * a + 255 * (255 - a) + 127) / 255);
            scratch[4 * x + 3] = 255;
        }
        return scratch;
    }

private:
    RowSource& rows_;
    uint32_t width_;
};

}  // namespace

// Decides in encode_rows() whether the rows pass through FlattenedRows. GIF and PDF count as
// holding alpha, so their encoders get it unblended.
bool without_alpha(const ExportSettings& s) {
    using Format = ExportSettings::Format;
    switch (s.format) {
    case Format::Jpeg: return true;
    case Format::Bmp: return s.bmp_bits != 32;
    case Format::Png: return s.png_color_type == 0 || s.png_color_type == 2;
    case Format::Tiff: return !s.tiff_alpha;
    default: return false;
    }
}

ExportRect export_rect(const ExportSettings& settings, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) throw ExportError("no pixels to export");
    if (!settings.bounded) return {0, 0, width, height};
    const int32_t* b = settings.bounds;
    // Worked in 64 bits so that x + width can't overflow. In a 100 x 100 image, bounds of -10, 5,
    // 30, 20 give left 0, right 20, top 5 and bottom 25: the part cut off at the left is not made
    // up at the right. A negative width or height counts as 0 and so ends in the error below.
    int64_t left = std::max<int64_t>(0, b[0]), top = std::max<int64_t>(0, b[1]);
    int64_t right = std::min<int64_t>(width, int64_t(b[0]) + std::max(0, b[2]));
    int64_t bottom = std::min<int64_t>(height, int64_t(b[1]) + std::max(0, b[3]));
    if (right <= left || bottom <= top)
        throw ExportError("the bounds rectangle (" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + ", " +
                          std::to_string(b[2]) + " x " + std::to_string(b[3]) + ") holds none of the image's " +
                          std::to_string(width) + " x " + std::to_string(height) + " pixels");
    return {uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

namespace {

// Rows of RGB samples in a profile shown in sRGB through it, a run of pixels at a time (alpha kept).
class SrgbRows final : public RowSource {
public:
    SrgbRows(RowSource& rows, const imaging::icc::ProfileRef& profile, uint32_t width)
        : rows_(rows), to_srgb_(imaging::icc::transform(profile, 1, imaging::icc::srgb(), 1)), width_(width) {}
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        const uint8_t* src = rows_.row(y, scratch);
        constexpr size_t kRun = 256;
        // The run is split into planes before any output is written, because `src` and `scratch`
        // may be the same bytes. A row of 600 pixels goes in runs of 256, 256 and 88.
        uint8_t planes[3][kRun];
        const void* in[3] = {planes[0], planes[1], planes[2]};
        for (size_t at = 0; at < width_; at += kRun) {
            const size_t n = std::min<size_t>(kRun, width_ - at);
            const uint8_t* p = src + at * 4;
            uint8_t* o = scratch + at * 4;
            for (size_t i = 0; i < n; ++i) planes[0][i] = p[i * 4], planes[1][i] = p[i * 4 + 1], planes[2][i] = p[i * 4 + 2];
            // Where the source wrote into `scratch`, the alpha is already in place.
            if (src != scratch)
                for (size_t i = 0; i < n; ++i) o[i * 4 + 3] = p[i * 4 + 3];
            to_srgb_->rgba(in, o, n);
        }
        return scratch;
    }

private:
    RowSource& rows_;
    imaging::icc::TransformRef to_srgb_;
    size_t width_;
};

// Takes up one setting a call, clearing it in a copy of the settings before calling itself with
// wrapped rows, so the recursion ends. Rows are converted to sRGB first, then cropped, then
// flattened, so white is blended in after the conversion. The wrappers live on the stack, for as
// long as the encoder runs.
void encode_rows(RowSource& rows, uint32_t width, uint32_t height, const ExportSettings& settings, ByteSink& out) {
    using Format = ExportSettings::Format;
    if (settings.rows_profile != nullptr) {
        ExportSettings shown = settings;
        shown.rows_profile = nullptr;
        // These formats get the samples unconverted.
        if (settings.format != Format::Bmp && settings.format != Format::Gif && settings.format != Format::Pdf)
            return encode_rows(rows, width, height, shown, out);
        SrgbRows srgb(rows, settings.rows_profile, width);
        return encode_rows(srgb, width, height, shown, out);
    }
    if (settings.bounded) {
        const ExportRect part = export_rect(settings, width, height);
        CroppedRows cropped(rows, width, part.x, part.y, part.width);
        ExportSettings whole = settings;
        // Left set, the rectangle would be applied again to rows that are already cropped.
        whole.bounded = false;
        encode_rows(cropped, part.width, part.height, whole, out);
        return;
    }
    if (width == 0 || height == 0) throw ExportError("no pixels to export");
    if (without_alpha(settings)) {
        FlattenedRows flat(rows, width);
        switch (settings.format) {
        case ExportSettings::Format::Png: return encode_png(flat, width, height, settings, out);
        case ExportSettings::Format::Jpeg: return encode_jpeg(flat, width, height, settings, out);
        case ExportSettings::Format::Bmp: return encode_bmp(flat, width, height, settings, out);
        // Only TIFF gets here, as without_alpha() is true for no format but these four.
        default: return encode_tiff(flat, width, height, settings, out);
        }
    }
    switch (settings.format) {
    case ExportSettings::Format::Png: return encode_png(rows, width, height, settings, out);
    case ExportSettings::Format::Jpeg: return encode_jpeg(rows, width, height, settings, out);
    case ExportSettings::Format::Bmp: return encode_bmp(rows, width, height, settings, out);
    case ExportSettings::Format::Tiff: return encode_tiff(rows, width, height, settings, out);
    // The PDF and GIF encoders return the whole file, which is put in one piece.
    case ExportSettings::Format::Pdf: return out.put(encode_pdf(rows, width, height, settings));
    case ExportSettings::Format::Gif: {
        // The palette needs every pixel before the first is written.
        claim(uint64_t(width) * height * 4, "the GIF's image");
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (uint32_t y = 0; y < height; ++y) {
            // Each row's final place serves as its scratch, so a copy is needed only when the
            // source returns storage of its own.
            uint8_t* at = rgba.data() + size_t(y) * width * 4;
            const uint8_t* src = rows.row(y, at);
            if (src != at) std::memcpy(at, src, size_t(width) * 4);
        }
        return out.put(encode_gif(rgba, width, height, settings));
    }
    }
    throw ExportError("unknown export format");
}

}  // namespace

// The flush stands outside encode_rows() so that it happens once, after all its nested calls, and
// not when one throws.
void encode(RowSource& rows, uint32_t width, uint32_t height, const ExportSettings& settings, ByteSink& out) {
    encode_rows(rows, width, height, settings, out);
    out.flush();
}

void encode(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, const ExportSettings& settings,
            ByteSink& out) {
    if (width == 0 || height == 0 || rgba.size() != size_t(width) * height * 4)
        throw ExportError("no pixels to export");
    // Passes the caller's pixels straight on, sparing the second full-size buffer encode_rows()
    // would fill. Cropping and conversion work on rows, so either one rules this out.
    if (settings.format == ExportSettings::Format::Gif && !settings.bounded && settings.rows_profile == nullptr) {
        out.put(encode_gif(rgba, width, height, settings));
        out.flush();
        return;
    }
    struct Pixels final : RowSource {
        const uint8_t* data;
        size_t row_bytes;
        // Ignores the scratch and points into the caller's vector, which must stay unchanged until
        // encode() returns.
        const uint8_t* row(uint32_t y, uint8_t*) override { return data + size_t(y) * row_bytes; }
    } pixels;
    pixels.data = rgba.data(), pixels.row_bytes = size_t(width) * 4;
    encode(pixels, width, height, settings, out);
}

// Hands the picture over without cropping, converting or flattening it here. Another format throws
// before anything is put into `out`.
void encode_deep(DeepBands& picture, const ExportSettings& settings, ByteSink& out) {
    switch (settings.format) {
    case ExportSettings::Format::Png: encode_png(picture, settings, out); break;
    case ExportSettings::Format::Tiff: encode_tiff(picture, settings, out); break;
    default: throw ExportError("only PNG and TIFF are written from a picture at its own depth");
    }
    out.flush();
}

}  // namespace psdfile
