// The direct reading of a TIFF image's samples into 8-bit RGBA: the layout of a pixel's samples as the
// directory gives them, strips and tiles, each sample to its RGBA byte.
#include "tiff_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace psdfile::tiff_read {

void refuse(const std::string& why) { throw LoadError("a TIFF image that cannot be read: " + why); }
void refuse_kind(const std::string& kind, const char* reason) {
    std::string why = reason != nullptr ? reason : "";
    if (why.rfind("Sorry, ", 0) == 0) why.erase(0, 7);
    throw LoadError("TIFF with " + kind + " is not read" + (why.empty() ? "" : ": " + why));
}

void check(const TiffSource& s, bool ok, const char* what) {
    if (s.failed) refuse(s.message);
    if (!ok) refuse(what);
}

uint16_t field16(TIFF* t, ttag_t tag) {
    uint16_t v = 0;
    TIFFGetFieldDefaulted(t, tag, &v);
    return v;
}

namespace {

// The photometric interpretation the first directory itself names, 0xFFFF where it names none. libtiff
// takes a palette image whose colour map is missing or has the wrong count for gray or RGB (with at most
// a warning); the file's own entry tells such a case apart.
uint32_t declared_photometric(TIFF* t, const TiffSource& src) {
    const bool big = TIFFIsBigTIFF(t);
    // The file's byte order is the machine's unless libtiff swaps it.
    const bool little = (std::endian::native == std::endian::little) != bool(TIFFIsByteSwapped(t));
    auto get = [&](uint64_t at, int bytes, uint64_t& v) {
        if (at > src.size || uint64_t(bytes) > src.size - at) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(src.data[at + uint64_t(little ? i : bytes - 1 - i)]) << (8 * i);
        return true;
    };
    const uint64_t dir = TIFFCurrentDirOffset(t), entry = big ? 20 : 12;
    uint64_t count = 0;
    if (!get(dir, big ? 8 : 2, count)) return 0xFFFF;
    const uint64_t first = dir + (big ? 8 : 2);
    for (uint64_t i = 0; i < count && i < (src.size - first) / entry; ++i) {
        uint64_t tag = 0, type = 0, value = 0;
        const uint64_t at = first + i * entry;
        if (!get(at, 2, tag) || !get(at + 2, 2, type)) break;
        if (tag != TIFFTAG_PHOTOMETRIC) continue;
        if (type != TIFF_SHORT || !get(at + (big ? 12 : 8), 2, value)) return 0xFFFF;
        return uint32_t(value);
    }
    return 0xFFFF;
}

// A photometric interpretation in words, for the message of a kind that is not read.
std::string photometric_name(uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: return "min-is-white gray";
    case PHOTOMETRIC_MINISBLACK: return "gray";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated (ink)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE Lab";
    case PHOTOMETRIC_ICCLAB: return "ICC Lab";
    case PHOTOMETRIC_ITULAB: return "ITU Lab";
    case PHOTOMETRIC_CFA: return "colour filter array";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "photometric interpretation " + std::to_string(photometric) + " of";
    }
}

}  // namespace

std::string kind_name(uint16_t photometric, uint16_t bits) {
    const bool plain = photometric <= PHOTOMETRIC_ITULAB;
    return (plain ? std::to_string(bits) + "-bit " : std::string()) + photometric_name(photometric) + " samples";
}

namespace {

// The first directory's layout, for the direct reader only.
bool read_layout(TIFF* t, const TiffSource& src, Layout& L, bool inks) {
    L.bits = field16(t, TIFFTAG_BITSPERSAMPLE);
    L.samples = field16(t, TIFFTAG_SAMPLESPERPIXEL);
    L.planar = field16(t, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
    L.format = field16(t, TIFFTAG_SAMPLEFORMAT);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &L.photometric)) refuse("no photometric interpretation");
    const uint16_t compression = field16(t, TIFFTAG_COMPRESSION);
    const bool jpeg = compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
    const bool gray = L.photometric == PHOTOMETRIC_MINISWHITE || L.photometric == PHOTOMETRIC_MINISBLACK;
    if (L.format == SAMPLEFORMAT_INT) {
        // Taken for gray only, one sample a pixel: the RGBA reader would read their bits as unsigned.
        if (!gray || L.samples != 1 || !(L.bits == 8 || L.bits == 16 || L.bits == 32) || jpeg)
            refuse_kind("signed " + kind_name(L.photometric, L.bits));
    } else if (L.format == SAMPLEFORMAT_IEEEFP) {
        // Gray and RGB, with alpha or not, read at depth as floats whose full scale is 1.
        if (!(gray || L.photometric == PHOTOMETRIC_RGB) || !(L.bits == 32 || L.bits == 64) || jpeg)
            refuse_kind("floating-point " + kind_name(L.photometric, L.bits));
    } else if (L.format != SAMPLEFORMAT_UINT) {
        refuse_kind("samples of sample format " + std::to_string(L.format));
    } else if (L.photometric == PHOTOMETRIC_CIELAB) {
        if (jpeg || L.bits != 8 || L.planar) return false;
    } else if (L.photometric == PHOTOMETRIC_SEPARATED) {
        if (!inks || jpeg || L.bits != 8 || L.samples != 4 || field16(t, TIFFTAG_INKSET) == INKSET_MULTIINK) return false;
        L.inks = true;
    } else if (jpeg || !(L.bits == 8 || L.bits == 16 || (L.bits == 12 && gray)) || L.photometric > PHOTOMETRIC_PALETTE) {
        return false;
    }
    int colours;
    switch (L.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: colours = 1; break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_CIELAB: colours = 3; break;
    case PHOTOMETRIC_SEPARATED: colours = 4; break;
    default: refuse("photometric interpretation " + std::to_string(L.photometric) + " is not read");
    }
    if (L.samples < colours || L.samples > 8)
        refuse(std::to_string(L.samples) + " samples per pixel for photometric interpretation " +
               std::to_string(L.photometric));
    // The sample after the colours is the alpha unless the file calls it unspecified; a file that names
    // no extra samples but has one more is taken as unassociated alpha.
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    if (L.samples > colours) {
        const uint16_t kind = extras > 0 && kinds != nullptr ? kinds[0] : EXTRASAMPLE_UNASSALPHA;
        L.alpha = kind != EXTRASAMPLE_UNSPECIFIED;
        L.associated = kind == EXTRASAMPLE_ASSOCALPHA && L.photometric != PHOTOMETRIC_PALETTE;
    }
    L.scaled = L.bits == 16 && L.photometric != PHOTOMETRIC_RGB && L.photometric != PHOTOMETRIC_PALETTE;
    L.colours = colours;
    L.deep = L.photometric != PHOTOMETRIC_PALETTE &&
             (L.format == SAMPLEFORMAT_IEEEFP || (L.format == SAMPLEFORMAT_UINT && L.bits == 16));
    for (int k = 0; k < 8; ++k) L.slot[k] = int8_t(k < colours ? k : k == colours && L.alpha ? 3 : -1);
    if (L.photometric == PHOTOMETRIC_PALETTE
            ? !TIFFGetField(t, TIFFTAG_COLORMAP, &L.map[0], &L.map[1], &L.map[2])
            : declared_photometric(t, src) == PHOTOMETRIC_PALETTE)
        refuse("a palette image without a colour map of its entries");
    check(src, true, "");
    return true;
}

uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);  // libtiff hands samples over in the machine's byte order
    return v;
}

template <class T>
double value_at(const uint8_t* in, size_t index) {
    T v;
    std::memcpy(&v, in + index * sizeof(T), sizeof(T));  // in the machine's byte order, as libtiff hands them
    return double(v);
}

// Sample `index` of a gray row of the kinds one sample a pixel is read of at 8 bits (12-bit, signed) as a
// byte: 12 bits scaled to 8, signed values clipped to 0..255, as Pillow's 8-bit reading of them does.
uint8_t generic_sample(const Layout& L, const uint8_t* in, size_t index) {
    if (L.format == SAMPLEFORMAT_UINT) {  // 12 bits, packed high bits first
        const size_t bit = index * 12;
        const uint8_t* p = in + bit / 8;
        const uint32_t v = bit % 8 == 0 ? uint32_t(p[0]) << 4 | p[1] >> 4 : uint32_t(p[0] & 0x0F) << 8 | p[1];
        return uint8_t((v * 255 + 2047) / 4095);
    }
    const double v = L.bits == 8 ? value_at<int8_t>(in, index) : L.bits == 16 ? value_at<int16_t>(in, index)
                                                                            : value_at<int32_t>(in, index);
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : uint8_t(std::lrint(v));
}

// Samples [first, first + count) of `n` pixels, `count` to a pixel in `in`, into their RGBA bytes at `out`.
// 16-bit samples become their high byte, as Pillow reads 16-bit colour, but gray is scaled as the other
// loaders scale it; a palette index of 16 bits keeps both its bytes (R low, G high) for finish_pixels.
void put_samples(const Layout& L, const uint8_t* in, size_t n, int first, int count, uint8_t* out) {
    if (L.format != SAMPLEFORMAT_UINT || L.bits == 12) {
        for (size_t i = 0; i < n; ++i) out[i * 4] = generic_sample(L, in, i);
        return;
    }
    const bool wide_index = L.photometric == PHOTOMETRIC_PALETTE && L.bits == 16 && first == 0;
    if (L.bits == 8 && count == 4 && L.slot[0] == 0 && L.slot[1] == 1 && L.slot[2] == 2 && L.slot[3] == 3) {
        std::memcpy(out, in, n * 4);  // RGBA as it stands
        return;
    }
    if (L.bits == 8) {
        for (int j = 0; j < count; ++j) {
            const int slot = L.slot[first + j];
            if (slot < 0) continue;
            for (size_t i = 0; i < n; ++i) out[i * 4 + size_t(slot)] = in[i * size_t(count) + size_t(j)];
        }
        return;
    }
    for (int j = 0; j < count; ++j) {
        const int slot = L.slot[first + j];
        if (slot < 0) continue;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = load16(in + 2 * (i * size_t(count) + size_t(j)));
            if (wide_index && j == 0) {
                out[i * 4] = uint8_t(v);
                out[i * 4 + 1] = uint8_t(v >> 8);
            } else {
                out[i * 4 + size_t(slot)] = L.scaled ? uint8_t((uint32_t(v) + 128) / 257) : uint8_t(v >> 8);
            }
        }
    }
}

// An 8-bit CIE Lab pixel (L* scaled to 0..255, a* and b* signed) as sRGB: to XYZ under D50, the colour
// space of such files, then through the D50-adapted sRGB matrix and transfer curve, clipped to the gamut.
void lab_to_srgb(uint8_t* p) {
    const double l = p[0] * (100.0 / 255.0), a = int8_t(p[1]), b = int8_t(p[2]);
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    auto finv = [](double f) { return f > 6.0 / 29 ? f * f * f : 3 * (6.0 / 29) * (6.0 / 29) * (f - 4.0 / 29); };
    const double x = 0.9642 * finv(fx), y = finv(fy), z = 0.8249 * finv(fz);
    const double rgb[3] = {3.1338561 * x - 1.6168667 * y - 0.4906146 * z, -0.9787684 * x + 1.9161415 * y + 0.0334540 * z,
                           0.0719453 * x - 0.2289914 * y + 1.4052427 * z};
    for (int c = 0; c < 3; ++c) {
        const double v = std::clamp(rgb[c], 0.0, 1.0);
        const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        p[c] = uint8_t(std::lrint(s * 255));
    }
}

uint8_t unpremultiply(uint8_t c, uint8_t a) { return uint8_t(std::min(255, c * 255 / a)); }

// From the samples put in place to R G B A: gray spread, palette looked up (its 16-bit entries to their
// high byte), premultiplied colour divided by its alpha, opaque where there is no alpha.
void finish_pixels(const Layout& L, uint8_t* p, size_t n) {
    if (L.photometric == PHOTOMETRIC_RGB && L.alpha && !L.associated) return;  // nothing to do
    if (L.inks) return;  // the profile's
    for (size_t i = 0; i < n; ++i, p += 4) {
        if (L.photometric == PHOTOMETRIC_PALETTE) {
            // The index has the sample's bits and the map 1 << bits entries: it is always in range.
            const size_t index = L.bits == 16 ? size_t(p[0]) | size_t(p[1]) << 8 : p[0];
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(L.map[c][index] >> 8);
        } else if (L.photometric == PHOTOMETRIC_CIELAB) {
            lab_to_srgb(p);
        } else if (L.photometric != PHOTOMETRIC_RGB) {
            const uint8_t g = L.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - p[0]) : p[0];
            p[0] = p[1] = p[2] = g;
        }
        if (!L.alpha) {
            p[3] = 255;
        } else if (L.associated && p[3] != 255) {
            if (p[3] == 0) {
                p[0] = p[1] = p[2] = 0;
            } else {
                for (int c = 0; c < 3; ++c) p[c] = unpremultiply(p[c], p[3]);
            }
        }
    }
}

// Every row of every plane through `put(in, n, first, count, at)`: `n` pixels' samples [first, first +
// count), `count` to a pixel in `in`, for the pixels from index `at` on (rows of the image's width).
template <class Put>
void read_strips(TIFF* t, TiffSource& src, const Layout& L, uint32_t width, uint32_t height, Put put) {
    const int planes = L.planar ? L.samples : 1, count = L.planar ? 1 : L.samples;
    const uint64_t need = (uint64_t(width) * uint64_t(count) * L.bits + 7) / 8;
    const uint64_t line = TIFFScanlineSize64(t);
    check(src, line >= need, "a scanline shorter than its pixels");
    std::vector<uint8_t> row(static_cast<size_t>(line));
    for (int s = 0; s < planes; ++s)
        for (uint32_t y = 0; y < height; ++y) {
            check(src, TIFFReadScanline(t, row.data(), y, uint16_t(s)) == 1, "a strip that cannot be read");
            put(row.data(), size_t(width), s, count, size_t(y) * width);
        }
}

template <class Put>
void read_tiles(TIFF* t, TiffSource& src, const Layout& L, uint32_t width, uint32_t height, size_t file_size, Put put) {
    uint32_t tw = 0, th = 0;
    check(src, TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField(t, TIFFTAG_TILELENGTH, &th) && tw && th,
          "tiles without a size");
    const int planes = L.planar ? L.samples : 1, count = L.planar ? 1 : L.samples;
    const uint64_t tile_row = (uint64_t(tw) * uint64_t(count) * L.bits + 7) / 8;
    const uint64_t tile = TIFFTileSize64(t);
    check(src, tile != 0, "tiles of no size");
    if (tile > raster_byte_budget(file_size) || tile / th < tile_row)
        refuse("tiles of " + std::to_string(tw) + " x " + std::to_string(th) + " pixels");
    std::vector<uint8_t> buf(static_cast<size_t>(tile));
    // 64-bit steps: a tile's width or height near 2^32 must not wrap back into the image.
    for (int s = 0; s < planes; ++s)
        for (uint64_t y0 = 0; y0 < height; y0 += th)
            for (uint64_t x0 = 0; x0 < width; x0 += tw) {
                check(src, TIFFReadTile(t, buf.data(), uint32_t(x0), uint32_t(y0), 0, uint16_t(s)) >= 0,
                      "a tile that cannot be read");
                const uint64_t cols = std::min<uint64_t>(tw, width - x0);
                const uint64_t rows = std::min<uint64_t>(th, height - y0);
                for (uint64_t k = 0; k < rows; ++k)
                    put(buf.data() + k * tile_row, size_t(cols), s, count, size_t(y0 + k) * width + size_t(x0));
            }
}

template <class Put>
void read_samples(TIFF* t, TiffSource& src, const Layout& L, uint32_t width, uint32_t height, size_t file_size, Put put) {
    if (TIFFIsTiled(t)) read_tiles(t, src, L, width, height, file_size, put);
    else read_strips(t, src, L, width, height, put);
}

// A sample of a layout read at depth as a value of the planes' type: 16-bit integers as they are, floats
// (32 or 64 bits) as 32-bit floats, a NaN as 0 and a double beyond a float's range as an infinity.
template <class T>
T deep_sample(const Layout& L, const uint8_t* in, size_t index) {
    if constexpr (std::is_same_v<T, uint16_t>) {
        return load16(in + 2 * index);
    } else {
        const double v = L.bits == 32 ? value_at<float>(in, index) : value_at<double>(in, index);
        constexpr double most = std::numeric_limits<float>::max();
        return v > most ? std::numeric_limits<float>::infinity() : v < -most ? -std::numeric_limits<float>::infinity()
                                                                            : imaging::Sample<float>::of(v);
    }
}

// The samples of a layout read at depth into planes of gray or RGB and alpha: min-is-white gray turned
// round, premultiplied colour divided by its alpha, opaque where there is no alpha.
template <class T>
void read_deep(TIFF* t, TiffSource& src, const Layout& L, Raster8& r, size_t file_size) {
    using imaging::Sample;
    imaging::DeepImage& img = r.deep;
    img = imaging::DeepImage(int32_t(r.width), int32_t(r.height), sizeof(T),
                             L.colours == 1 ? imaging::Model::Gray : imaging::Model::RGB);
    const int alpha = img.alpha_plane();
    read_samples(t, src, L, r.width, r.height, file_size,
                 [&](const uint8_t* in, size_t n, int first, int count, size_t at) {
                     for (int j = 0; j < count; ++j) {
                         const int slot = L.slot[first + j];
                         if (slot < 0) continue;
                         T* out = img.plane<T>(slot == 3 ? alpha : slot).px + at;
                         for (size_t i = 0; i < n; ++i) out[i] = deep_sample<T>(L, in, i * size_t(count) + size_t(j));
                     }
                 });
    const size_t n = img.count();
    constexpr double one = Sample<T>::one;
    if (L.photometric == PHOTOMETRIC_MINISWHITE) {
        T* g = img.plane<T>(0).px;
        for (size_t p = 0; p < n; ++p) g[p] = Sample<T>::of(one - double(g[p]));
    }
    T* a = img.plane<T>(alpha).px;
    if (!L.alpha) {
        std::fill(a, a + n, Sample<T>::full);
    } else if (L.associated) {
        for (int k = 0; k < L.colours; ++k) {
            T* c = img.plane<T>(k).px;
            for (size_t p = 0; p < n; ++p) {
                if (!(double(a[p]) > 0)) c[p] = T(0);
                else if (double(a[p]) < one) c[p] = Sample<T>::of(std::min(one, double(c[p]) * one / double(a[p])));
            }
        }
    }
    view_of_deep(r);
}

}  // namespace

bool direct_layout(TIFF* t, const TiffSource& src, Layout& L, bool inks) { return read_layout(t, src, L, inks); }

void read_direct(TIFF* t, TiffSource& src, const Layout& L, bool planes, Raster8& r, size_t file_size,
                 ProfileRows* profile) {
    if (L.deep) {
        if (L.format == SAMPLEFORMAT_IEEEFP) read_deep<float>(t, src, L, r, file_size);
        else read_deep<uint16_t>(t, src, L, r, file_size);
        return;
    }
    if (planes && !L.planar && !TIFFIsTiled(t)) {
        // Each scanline holds every sample of its pixels: made a row of RGBA (from zeros, as the whole is)
        // and spread into the planes.
        start_planes(r, r.width, r.height);
        std::vector<uint8_t> row(size_t(r.width) * 4);
        read_strips(t, src, L, r.width, r.height, [&](const uint8_t* in, size_t n, int first, int count, size_t at) {
            std::fill(row.begin(), row.end(), uint8_t(0));
            put_samples(L, in, n, first, count, row.data());
            finish_pixels(L, row.data(), n);
            if (profile != nullptr) profile->convert(row.data(), n);
            set_rgba_row(r, uint32_t(at / r.width), row.data());
        });
        return;
    }
    r.rgba.resize(size_t(r.width) * r.height * 4);
    read_samples(t, src, L, r.width, r.height, file_size,
                 [&](const uint8_t* in, size_t n, int first, int count, size_t at) {
                     put_samples(L, in, n, first, count, r.rgba.data() + at * 4);
                 });
    finish_pixels(L, r.rgba.data(), size_t(r.width) * r.height);
    if (profile != nullptr) profile->convert(r.rgba.data(), size_t(r.width) * r.height);
}

}  // namespace psdfile::tiff_read
