// PNG and TIFF exports of pictures at their own depth (psdfile/export.h), read back by libpng and libtiff here:
// 16-bit samples and floats (beyond 1.0 too) come back exactly, at every option that changes how the rows are
// stored; 8-bit files of deep pictures round; 16-bit and float files of 8-bit pixels hold v * 257 and v / 255;
// gray, flattened and premultiplied samples are those of a double-precision reference, rounded once.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin/imaging/deep.h"
#include "standin/psdfile/export.h"

namespace {

using imaging::DeepImage;
using imaging::Model;
using psdfile::ExportSettings;

// ---- pictures ----

uint32_t next(uint32_t& state) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed repeats its sequence on any platform.
    // The shift drops the low eight bits, the least random ones of such a generator, and leaves 0
    // to 16777215. The caller's state advances by reference.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A picture of random samples: 16-bit ones never a multiple of 257 (so that no 8-bit value stands behind
// them), floats from 0 to 1.25 in colour and 0 to 1 in alpha; alpha full when `opaque`.
DeepImage picture(int w, int h, int bytes, Model model, bool opaque, uint32_t seed = 1) {
    // The seed is a copy and runs on from plane to plane: equal arguments give equal pictures,
    // while the planes of one picture differ from each other.
    DeepImage p(w, h, bytes, model);
    for (int k = 0; k < p.plane_count(); ++k) {
        const bool alpha = k == p.alpha_plane();
        // The lambda's argument is used for its type alone, through decltype, so one body fills
        // bytes, 16-bit words and floats.
        imaging::with_sample_type(bytes, [&](auto t) {
            using T = decltype(t);
            T* s = p.plane<T>(k).px;
            for (size_t i = 0; i < p.count(); ++i) {
                const uint32_t r = next(seed);
                if constexpr (std::is_same_v<T, float>) {
                    s[i] = alpha ? float(r % 100001) / 100000.0f : float(r % 125001) / 100000.0f;
                } else if constexpr (std::is_same_v<T, uint16_t>) {
                    // The cast keeps the low 16 of the 24 random bits. Flipping the lowest bit
                    // moves a multiple of 257 to a neighbour that is not one: 0 becomes 1, 257
                    // becomes 256, 65535 becomes 65534. An encoder that went through 8 bits on the
                    // way would therefore lose something the tests can see.
                    uint16_t v = uint16_t(r);
                    if (v % 257 == 0) v ^= 1;
                    s[i] = v;
                } else {
                    s[i] = uint8_t(r);
                }
            }
        });
        // Comes after the plane is filled, so the random alpha is drawn and then replaced.
        if (alpha && opaque) p.opaque();
    }
    return p;
}

// Sample k (a plane) of pixel i as a double in the picture's scale.
double sample(const DeepImage& p, int k, size_t i) {
    // The explicit double return type gives the lambda one result type whatever the sample type
    // is.
    return imaging::with_sample_type(p.bytes, [&](auto t) -> double {
        using T = decltype(t);
        return double(p.plane<T>(k).px[i]);
    });
}

// For floats this is the value of white and of full alpha, not a maximum: colours from picture()
// reach 1.25.
double full(const DeepImage& p) { return p.bytes == 1 ? 255.0 : p.bytes == 2 ? 65535.0 : 1.0; }

// ---- reading back ----

struct Read {
    // Samples keep the file's own scale, for instance 0 to 65535 at 16 bits. `format` and `extra`
    // are filled from TIFF tags and keep their defaults for a PNG; `extra` stays -1 unless the
    // file declares exactly one extra sample.
    uint32_t width = 0, height = 0;
    int bits = 0, channels = 0, format = SAMPLEFORMAT_UINT, extra = -1;
    std::vector<double> samples;  // every sample, pixel by pixel
};

// One object serves as both libpng's read source and its error target, so the two callbacks share
// it. `data` is borrowed and must outlive the reading.
struct PngMemory {
    const std::vector<uint8_t>* data;
    size_t pos;
    std::jmp_buf jump;
    char why[200];
};

void png_from_memory(png_structp png, png_bytep to, size_t n) {
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    // `pos` never passes the size, so the subtraction cannot wrap. png_error does not return: it
    // reaches png_failed, which jumps away before the copy below.
    if (n > m->data->size() - m->pos) png_error(png, "short");
    std::memcpy(to, m->data->data() + m->pos, n);
    m->pos += n;
}

// libpng requires that an error handler does not return. The message is copied first, cut to 199
// characters if longer, because its text may not outlive the jump.
void png_failed(png_structp png, png_const_charp why) {
    auto* m = static_cast<PngMemory*>(png_get_error_ptr(png));
    std::snprintf(m->why, sizeof m->why, "%s", why);
    std::longjmp(m->jump, 1);
}

// The file's samples through libpng's own reader, Adam7 passes joined, 16-bit samples as libpng gives them
// (big-endian bytes).
bool read_png_rows(PngMemory& m, png_structp png, png_infop info, Read& r, std::vector<uint8_t>& bytes) {
    // An error raised in any call below lands here a second time, with a non-zero value, and
    // becomes a plain false. The structs belong to read_png, which destroys them on either
    // outcome.
    if (setjmp(m.jump)) return false;
    png_set_read_fn(png, &m, png_from_memory);
    png_read_info(png, info);
    r.width = png_get_image_width(png, info), r.height = png_get_image_height(png, info);
    r.bits = png_get_bit_depth(png, info), r.channels = png_get_channels(png, info);
    // Has to precede png_read_update_info, so that png_read_image runs all seven passes of an
    // interlaced file and leaves complete rows. Without interlacing it changes nothing.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Asked after the update, when the row size is final: 301 pixels of RGBA at 16 bits take 301 *
    // 4 * 2 = 2408 bytes.
    const size_t row = png_get_rowbytes(png, info);
    bytes.assign(row * r.height, 0);
    std::vector<png_bytep> rows(r.height);
    for (uint32_t y = 0; y < r.height; ++y) rows[y] = bytes.data() + y * row;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file whose pixels are whole but whose tail is damaged or cut
    // off still fails.
    png_read_end(png, nullptr);
    return true;
}

Read read_png(const std::vector<uint8_t>& file) {
    Read r;
    // The zeroed message keeps the failure text below printable even where no error was recorded.
    PngMemory m{&file, 0, {}, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m, png_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> bytes;
    const bool ok = read_png_rows(m, png, info, r, bytes);
    png_destroy_read_struct(&png, &info, nullptr);
    EXPECT_TRUE(ok) << "libpng refused the file: " << m.why;
    // Steps one byte at 8 bits and two at 16, so it relies on a depth of 8 or 16. The bytes 0x12
    // 0x34 become 0x1234 = 4660. A refused file yields no samples.
    for (size_t i = 0; ok && i < bytes.size(); i += size_t(r.bits / 8))
        r.samples.push_back(r.bits == 16 ? double(bytes[i] << 8 | bytes[i + 1]) : double(bytes[i]));
    return r;
}

Read read_tiff(const std::vector<uint8_t>& file) {
    Read r;
    // A writable array rather than a literal, because mkstemp replaces the X's in place with the
    // name it chose.
    char path[] = "/tmp/deep-export-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
    close(fd);
    TIFF* t = TIFFOpen(path, "r");
    // The name goes as soon as the file is open; the open handle keeps the contents readable, and
    // nothing stays behind on the early return either.
    unlink(path);
    EXPECT_NE(t, nullptr) << "libtiff refused the file";
    if (t == nullptr) return r;
    // TIFFGetField is variadic and writes through the pointers unchecked, so these must be the
    // 16-bit types libtiff expects. The int fields of Read are filled from them afterwards.
    uint16_t bits = 0, channels = 0, format = SAMPLEFORMAT_UINT, extras = 0;
    uint16_t* kinds = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &channels);
    // The defaulted getter matters here: a file without the tag counts as unsigned integers, which
    // is what the TIFF standard says of it.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    // The array behind `kinds` belongs to libtiff and is read before TIFFClose.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras == 1) r.extra = kinds[0];
    r.bits = bits, r.channels = channels, r.format = format;
    std::vector<uint8_t> row(size_t(TIFFScanlineSize64(t)));
    for (uint32_t y = 0; y < r.height; ++y) {
        EXPECT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
        // One scanline is taken to hold all channels interleaved. libtiff has already swapped the
        // words to the host's order, so the casts below serve files of both byte orders.
        for (size_t i = 0; i < size_t(r.width) * channels; ++i) {
            if (bits == 8) r.samples.push_back(row[i]);
            else if (bits == 16) r.samples.push_back(reinterpret_cast<const uint16_t*>(row.data())[i]);
            else r.samples.push_back(reinterpret_cast<const float*>(row.data())[i]);
        }
    }
    TIFFClose(t);
    return r;
}

// A PNG or TIFF file's samples, by its signature.
Read read_back(const std::vector<uint8_t>& file) {
    // The size check comes first and keeps the three signature bytes within a short or empty
    // vector.
    return file.size() > 4 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G' ? read_png(file) : read_tiff(file);
}

// The samples a file must hold of each pixel of a picture (in the picture's scale, before the file's).
using Expected = std::vector<double> (*)(const DeepImage&, size_t);

// Alpha comes last. The references below build on that order: they drop or read it with pop_back()
// and back().
std::vector<double> same(const DeepImage& p, size_t i) {
    std::vector<double> v;
    for (int k = 0; k < p.plane_count(); ++k) v.push_back(sample(p, k, i));
    return v;
}
std::vector<double> colour_alone(const DeepImage& p, size_t i) {
    std::vector<double> v = same(p, i);
    v.pop_back();
    return v;
}
// The weights add up to 1, so white keeps its full value in any scale: 255 in each channel gives
// 255.
double luma(const DeepImage& p, const std::vector<double>& c) {
    return p.model == Model::Gray ? c[0] : 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}
// Alpha is limited to 0..1 but colour is not, so float light above 1 stays above 1. At 8 bits,
// colour 100 with alpha 51 has a = 0.2 and gives 100 * 0.2 + 255 * 0.8 = 224.
std::vector<double> over_white(const DeepImage& p, size_t i) {
    std::vector<double> v = colour_alone(p, i);
    const double a = std::clamp(sample(p, p.alpha_plane(), i) / full(p), 0.0, 1.0);
    for (double& c : v) c = c * a + full(p) * (1 - a);
    return v;
}
// Flattens first and then takes the luma, both unrounded; the rounding is left to expect_samples,
// so it happens once.
std::vector<double> gray_over_white(const DeepImage& p, size_t i) { return {luma(p, over_white(p, i))}; }
std::vector<double> premultiplied(const DeepImage& p, size_t i) {
    std::vector<double> v = same(p, i);
    const double a = std::clamp(v.back() / full(p), 0.0, 1.0);
    // Stops before the last element, so alpha itself is not multiplied.
    for (size_t k = 0; k + 1 < v.size(); ++k) v[k] *= a;
    return v;
}
std::vector<double> inks(const DeepImage& p, size_t i) {
    std::vector<double> v = same(p, i);
    // Ink is the complement of light: a full red sample gives 0 cyan, a zero one gives full cyan.
    // Alpha is left as it is.
    for (size_t k = 0; k + 1 < v.size(); ++k) v[k] = full(p) - v[k];
    // Black goes in just before alpha, which makes the file's order cyan, magenta, yellow, black,
    // alpha.
    v.insert(v.end() - 1, 0.0);  // no black
    return v;
}
// Inverted after flattening, so a fully transparent pixel, white by then, is stored as 0.
std::vector<double> white_zero_over_white(const DeepImage& p, size_t i) { return {full(p) - gray_over_white(p, i)[0]}; }

// Every sample of the file against the picture's, in the file's scale (`bits`: 8, 16, or 32 for floats):
// integers rounded to nearest from the reference, floats the same float.
void expect_samples(const Read& r, const DeepImage& p, int bits, Expected expected, int x0 = 0, int y0 = 0) {
    // From the picture's scale to the file's: 255 / 65535 = 1/257 from 16 bits to 8, 257 from 8 to
    // 16, 1/255 from 8 bits to floats.
    const double scale = (bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0) / full(p);
    size_t at = 0, wrong = 0;
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) {
            // Rows advance by the picture's width, not the file's, so a cut-out file is compared
            // from its own origin. With x0 = 7, y0 = 11 and a picture 40 wide, the first pixel is
            // 11 * 40 + 7 = 447.
            const size_t i = size_t(y0 + int(y)) * size_t(p.width) + size_t(x0 + int(x));
            for (double want : expected(p, i)) {
                want *= scale;
                // Clamped before rounding, as an integer file cannot hold light above 1: a float
                // 1.25 becomes 81918.75, then 65535. For float files the reference is narrowed to
                // single precision instead, since a double such as 1.0 / 255 would not equal the
                // stored float.
                if (bits != 32) want = std::floor(std::clamp(want, 0.0, bits == 8 ? 255.0 : 65535.0) + 0.5);
                else want = double(float(want));
                // A file with too few samples ends the comparison here, before the vector is read
                // past its end.
                ASSERT_LT(at, r.samples.size());
                // Mismatches are all counted but only the first five are printed, so a wholly
                // wrong file does not flood the log.
                if (r.samples[at++] != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << r.samples[at - 1] << " for " << want;
            }
        }
    // Catches samples left over, such as a channel the reference does not have.
    EXPECT_EQ(at, r.samples.size());
    EXPECT_EQ(wrong, 0u);
}

// A case's name as a test name: its words joined by underscores.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    // GoogleTest accepts only letters, digits and underscores here and needs distinct names, so
    // two cases must not differ in punctuation alone.
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// ---- PNG ----

struct PngCase {
    const char* name;
    int bytes;
    Model model;
    bool opaque;
    // Colour types are PNG's own numbers: 0 gray, 2 RGB, 4 gray with alpha, 6 RGB with alpha.
    int type, bits;  // the settings' colour type and bit depth (0: the picture's)
    // Float pictures expect 16 even where the settings leave the depth to the picture, since PNG
    // has no float samples.
    int written;     // the depth the file holds
    Expected expected;
};

// Where the file has no alpha, an opaque picture must keep its colours unchanged and a translucent
// one must come out blended over white, so each route has its own row.
const PngCase kPngCases[] = {
    {"rgba16", 2, Model::RGB, false, 6, 0, 16, same},
    {"rgb16 opaque", 2, Model::RGB, true, 2, 0, 16, colour_alone},
    {"rgb16 over white", 2, Model::RGB, false, 2, 16, 16, over_white},
    {"gray16 with alpha", 2, Model::Gray, false, 4, 0, 16, same},
    {"gray16 opaque", 2, Model::Gray, true, 0, 0, 16, colour_alone},
    {"gray16 of rgb16", 2, Model::RGB, false, 0, 0, 16, gray_over_white},
    {"float at 16 bits", 4, Model::RGB, false, 6, 0, 16, same},
    {"gray float at 16 bits", 4, Model::Gray, false, 4, 16, 16, same},
    {"rgba16 rounded to 8 bits", 2, Model::RGB, false, 6, 8, 8, same},
    {"float rounded to 8 bits", 4, Model::RGB, false, 6, 8, 8, same},
    {"rgba8 asked 16 bits", 1, Model::RGB, false, 6, 16, 16, same},
    {"rgba8 at its own", 1, Model::RGB, false, 6, 0, 8, same},
};

class DeepPng : public testing::TestWithParam<PngCase> {};

TEST_P(DeepPng, EverySampleComesBackAtTheDepthWritten) {
    const PngCase& c = GetParam();
    // 301 x 157 RGBA16 is more than two IDAT chunks; the small one has rows shorter than a vector step.
    for (auto [w, h] : {std::pair{301, 157}, std::pair{5, 3}}) {
        const DeepImage p = picture(w, h, c.bytes, c.model, c.opaque, uint32_t(w));
        for (bool interlaced : {false, true})
            for (int filter : {-1, 4}) {
                // Fresh settings for each combination, so nothing carries over from the previous
                // one.
                ExportSettings s;
                s.png_color_type = c.type, s.png_bits = c.bits, s.png_interlaced = interlaced, s.png_filter = filter;
                const Read r = read_png(psdfile::encode_png(p, s));
                SCOPED_TRACE(std::to_string(w) + (interlaced ? " interlaced" : "") + " filter " + std::to_string(filter));
                // The size is settled before the samples, because expect_samples walks the file's
                // width and height and uses them to index the picture.
                ASSERT_EQ(r.width, uint32_t(w));
                ASSERT_EQ(r.height, uint32_t(h));
                ASSERT_EQ(r.bits, c.written);
                ASSERT_EQ(r.channels, c.type == 0 ? 1 : c.type == 2 ? 3 : c.type == 4 ? 2 : 4);
                expect_samples(r, p, c.written, c.expected);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepPng, testing::ValuesIn(kPngCases), case_name<PngCase>);

// The 8-bit encoder's rows at 16 bits: each sample the 8-bit file's, times 257, gray and flattening included.
TEST(DeepExport, SixteenBitPngOfEightBitPixelsHoldsTheEightBitFileTimes257) {
    const DeepImage p = picture(67, 29, 1, Model::RGB, false, 7);
    std::vector<uint8_t> rgba(p.count() * 4);
    // Indexing a plane by pixel works because this picture has one byte per sample. The result is
    // the interleaved RGBA that psdfile::encode takes.
    for (size_t i = 0; i < p.count(); ++i)
        for (int k = 0; k < 4; ++k) rgba[i * 4 + size_t(k)] = p.planes[size_t(k)][i];
    for (int type : {0, 2, 4, 6})
        for (bool interlaced : {false, true}) {
            ExportSettings s;
            s.png_color_type = type, s.png_interlaced = interlaced;
            const Read eight = read_png(psdfile::encode(rgba, 67, 29, s));
            // The same settings object with just the depth changed, so the two files differ in
            // nothing else.
            s.png_bits = 16;
            const Read sixteen = read_png(psdfile::encode(rgba, 67, 29, s));
            ASSERT_EQ(eight.bits, 8);
            ASSERT_EQ(sixteen.bits, 16);
            ASSERT_EQ(sixteen.samples.size(), eight.samples.size());
            // Gray and flattened values are thus rounded at 8 bits and then widened: 200 must
            // become 51400, and a finer 16-bit result in between would fail.
            for (size_t i = 0; i < eight.samples.size(); ++i)
                ASSERT_EQ(sixteen.samples[i], eight.samples[i] * 257) << "type " << type << " sample " << i;
        }
}

// ---- TIFF ----

struct TiffCase {
    const char* name;
    int bytes;
    Model model;
    // Photometric values are TIFF's own: 0 gray with white as zero, 1 gray with black as zero, 2
    // RGB, 5 inks.
    int photometric, bits;  // the settings'; bits 0: the picture's
    // Without `alpha` the expected colours are flattened over white; `associated` means they are
    // stored multiplied by alpha.
    bool alpha, associated;
    int written;
    Expected expected;
};

// Unlike PNG, a float picture left at its own depth is expected as 32-bit floats, values above 1
// included; the integer rows of float pictures expect them clamped.
const TiffCase kTiffCases[] = {
    {"rgba16", 2, Model::RGB, 2, 0, true, false, 16, same},
    {"rgb16 over white", 2, Model::RGB, 2, 16, false, false, 16, over_white},
    {"rgba16 premultiplied", 2, Model::RGB, 2, 0, true, true, 16, premultiplied},
    {"gray16 with alpha", 2, Model::Gray, 1, 0, true, false, 16, same},
    {"gray16 of rgb16", 2, Model::RGB, 1, 0, false, false, 16, gray_over_white},
    {"white zero gray16", 2, Model::Gray, 0, 0, false, false, 16, white_zero_over_white},
    {"cmyk16 inks", 2, Model::RGB, 5, 0, true, false, 16, inks},
    {"float", 4, Model::RGB, 2, 0, true, false, 32, same},
    {"gray float", 4, Model::Gray, 1, 32, true, false, 32, same},
    {"float premultiplied", 4, Model::RGB, 2, 0, true, true, 32, premultiplied},
    {"float at 16 bits", 4, Model::RGB, 2, 16, true, false, 16, same},
    {"rgba16 rounded to 8 bits", 2, Model::RGB, 2, 8, true, false, 8, same},
    {"float rounded to 8 bits", 4, Model::Gray, 1, 8, true, false, 8, same},
    {"rgba8 as floats", 1, Model::RGB, 2, 32, true, false, 32, same},
};

class DeepTiff : public testing::TestWithParam<TiffCase> {};

TEST_P(DeepTiff, EverySampleComesBackAtTheDepthWritten) {
    const TiffCase& c = GetParam();
    const DeepImage p = picture(131, 43, c.bytes, c.model, false, 3);
    // Each compression, a predictor for the integers, both byte orders, strips of a few rows.
    struct Storage {
        int compression, predictor;
        bool big;
        uint32_t strip;
    };
    // The compressions are none, LZW, Deflate and PackBits by their TIFF numbers. Strips of 7 and
    // 3 rows both leave a last strip of a single row, as 43 = 6 * 7 + 1 = 14 * 3 + 1.
    for (Storage st : {Storage{1, 1, false, 0}, Storage{5, 2, true, 7}, Storage{8, 2, false, 0}, Storage{32773, 1, true, 3}}) {
        ExportSettings s;
        s.format = ExportSettings::Format::Tiff;
        s.tiff_photometric = c.photometric, s.tiff_bits = c.bits, s.tiff_alpha = c.alpha;
        s.tiff_associated_alpha = c.associated, s.tiff_compression = st.compression, s.tiff_big_endian = st.big;
        // Float files fall back to predictor 1, because the encoder refuses horizontal differences
        // of floats.
        s.tiff_predictor = c.written == 32 ? 1 : st.predictor, s.tiff_rows_per_strip = st.strip;
        s.tiff_x_resolution = 300, s.tiff_y_resolution = 300, s.tiff_resolution_unit = 2;
        const Read r = read_tiff(psdfile::encode_deep(p, s));
        SCOPED_TRACE("compression " + std::to_string(st.compression));
        ASSERT_EQ(r.width, 131u);
        ASSERT_EQ(r.bits, c.written);
        // The bit count alone would not tell 32-bit floats from 32-bit integers.
        ASSERT_EQ(r.format, c.written == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        // Inks with alpha, for example, make 4 + 1 = 5 channels.
        ASSERT_EQ(r.channels, (c.photometric == 2 ? 3 : c.photometric == 5 ? 4 : 1) + (c.alpha ? 1 : 0));
        EXPECT_EQ(r.extra, c.alpha ? (c.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA) : -1);
        expect_samples(r, p, c.written, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepTiff, testing::ValuesIn(kTiffCases), case_name<TiffCase>);

TEST(DeepExport, FloatsBeyondOneComeBackUnclampedAndNaNWritesZero) {
    DeepImage p = picture(4, 1, 4, Model::RGB, true);
    float* red = p.plane<float>(0).px;
    // The three numbers are exact in binary, so they can be compared for equality after the round
    // trip.
    red[0] = 1.25f, red[1] = 17.5f, red[2] = -0.25f, red[3] = std::nanf("");
    ExportSettings s;
    s.format = ExportSettings::Format::Tiff;
    const Read floats = read_tiff(psdfile::encode_deep(p, s));
    ASSERT_EQ(floats.bits, 32);
    // Four samples per pixel, so the red of pixel n is at 4 * n.
    EXPECT_EQ(floats.samples[0], 1.25);
    EXPECT_EQ(floats.samples[4], 17.5);
    EXPECT_EQ(floats.samples[8], -0.25);
    EXPECT_EQ(floats.samples[12], 0.0);
    // The same picture and settings with another format: PNG has to bring the floats down to
    // 16-bit integers.
    s.format = ExportSettings::Format::Png;
    const Read png = read_png(psdfile::encode_deep(p, s));
    ASSERT_EQ(png.bits, 16);
    EXPECT_EQ(png.samples[0], 65535);  // clamped to the integers' full scale
    EXPECT_EQ(png.samples[8], 0);
    EXPECT_EQ(png.samples[12], 0);
}

// 8 bits of 16 round (v / 257): 128 is 0.498 (0), 129 is 0.502 (1), 65406 is 254.498 (254), 65407 is 254.502 (255).
TEST(DeepExport, EightBitsOfSixteenRoundToNearest) {
    DeepImage p(4, 1, 2, Model::Gray);
    p.opaque();
    uint16_t* g = p.plane<uint16_t>(0).px;
    g[0] = 128, g[1] = 129, g[2] = 65406, g[3] = 65407;
    for (auto format : {ExportSettings::Format::Png, ExportSettings::Format::Tiff}) {
        ExportSettings s;
        // One gray channel and no alpha in either format, so the file holds exactly four samples;
        // the picture is opaque, so flattening leaves them as they are.
        s.format = format, s.png_color_type = 0, s.png_bits = 8, s.tiff_photometric = 1, s.tiff_bits = 8, s.tiff_alpha = false;
        const Read r = read_back(psdfile::encode_deep(p, s));
        EXPECT_EQ(r.samples, (std::vector<double>{0, 1, 254, 255}));
    }
}

TEST(DeepExport, ABoundsRectangleWritesItsPartAtDepth) {
    const DeepImage p = picture(40, 30, 2, Model::RGB, false, 9);
    ExportSettings s;
    s.bounded = true;
    // Left, top, width and height. 7 + 50 passes the picture's 40 columns, so 33 remain; 11 + 5
    // fits within its 30 rows.
    s.bounds[0] = 7, s.bounds[1] = 11, s.bounds[2] = 50, s.bounds[3] = 5;  // reaches past the right edge
    for (auto format : {ExportSettings::Format::Png, ExportSettings::Format::Tiff}) {
        s.format = format;
        const Read r = read_back(psdfile::encode_deep(p, s));
        ASSERT_EQ(r.width, 33u);
        ASSERT_EQ(r.height, 5u);
        expect_samples(r, p, 16, same, 7, 11);
    }
    // Column 40 is one past the last, so no pixel is left and the export is refused rather than
    // written empty.
    s.bounds[0] = 40;
    EXPECT_THROW(psdfile::encode_deep(p, s), psdfile::ExportError);
}

TEST(DeepExport, WhatCannotBeWrittenIsRefused) {
    const DeepImage rgb = picture(3, 3, 2, Model::RGB, true), floats = picture(3, 3, 4, Model::RGB, true);
    const DeepImage cmyk = picture(3, 3, 2, Model::CMYK, true);
    ExportSettings png, tiff;
    tiff.format = ExportSettings::Format::Tiff;
    EXPECT_THROW(psdfile::encode_deep(cmyk, png), psdfile::ExportError);
    png.png_bits = 12;
    EXPECT_THROW(psdfile::encode_deep(rgb, png), psdfile::ExportError);
    // Refused even though the picture itself is in floats.
    png.png_bits = 32;
    EXPECT_THROW(psdfile::encode_deep(floats, png), psdfile::ExportError);
    tiff.tiff_compression = 5, tiff.tiff_predictor = 2;  // horizontal differences of floats
    EXPECT_THROW(psdfile::encode_deep(floats, tiff), psdfile::ExportError);
    // The same settings pass with 16-bit integers, which ties the refusal above to the floats and
    // not to the compression or predictor alone.
    EXPECT_NO_THROW(psdfile::encode_deep(rgb, tiff));
    ExportSettings jpeg;
    jpeg.format = ExportSettings::Format::Jpeg;
    EXPECT_THROW(psdfile::encode_deep(rgb, jpeg), psdfile::ExportError);
    DeepImage short_plane = rgb;
    short_plane.planes[1] = imaging::Samples<uint8_t>(4);
    EXPECT_THROW(psdfile::encode_deep(short_plane, png), psdfile::ExportError);
}

}  // namespace
