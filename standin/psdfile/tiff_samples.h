// The direct reading of a TIFF image's samples into 8-bit RGBA, or into planes at their depth (16-bit and
// floating-point gray and RGB) with their 8-bit view (what tiff_codec.cpp's decoder takes without libtiff's
// RGBA reader): the bytes libtiff reads from, its reports, and the layout of a pixel's samples.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "raster_decode.h"
#include "raster_profiles.h"

namespace psdfile::tiff_read {

// The file as libtiff reads it, and the first message libtiff reported about it. One per decode, so
// decodes on several threads never share it (libtiff is given per-handle handlers, not the process-wide
// ones).
struct TiffSource {
    const uint8_t* data;
    size_t size;
    uint64_t pos = 0;
    bool strict = false;
    bool failed = false;
    char message[256] = {};
};

// LoadError "a TIFF image that cannot be read: <why>".
[[noreturn]] void refuse(const std::string& why);
// LoadError naming a kind of image no reader here takes, in words ("TIFF with LogLuv samples is not read"),
// and libtiff's reason where it gives one.
[[noreturn]] void refuse_kind(const std::string& kind, const char* reason = nullptr);
// The one place libtiff's reports become the load's error: after each call, whether it failed by its
// return value or only reported (a strict load's warning).
void check(const TiffSource& s, bool ok, const char* what);

uint16_t field16(TIFF* t, ttag_t tag);
// A kind of samples in words: "16-bit RGB samples", "LogLuv samples".
std::string kind_name(uint16_t photometric, uint16_t bits);

// How the samples of a pixel map onto R G B A, as the directory says.
struct Layout {
    uint16_t photometric = 0, bits = 8, samples = 1;
    uint16_t format = SAMPLEFORMAT_UINT;  // unsigned, signed or floating-point samples
    bool planar = false;     // one plane per sample
    bool alpha = false;      // a sample gives the alpha
    bool associated = false; // colour premultiplied by that alpha
    bool scaled = false;     // 16-bit gray samples scaled to 8 bits (v / 257, rounded), not cut to their high byte
    bool deep = false;       // read into planes at their depth: 16-bit unsigned or floating-point gray and RGB
    bool inks = false;       // 8-bit separated CMYK taken as it is (for a conversion through a profile)
    int colours = 1;         // the colour samples of a pixel (gray 1, RGB 3, CMYK 4)
    int8_t slot[8] = {};     // the RGBA byte each sample goes to; -1 for samples passed over
    const uint16_t* map[3] = {};  // a palette's red, green and blue, 1 << bits entries each
};

// The layout of the first directory's samples when the direct reader takes them: 8- and 16-bit unsigned
// gray, RGB and palette samples, 12-bit gray, signed gray and floating-point gray and RGB, in any compression
// but JPEG's; with `inks`, 8-bit separated CMYK of four samples too (its samples left as they are, in
// the RGBA bytes, for the caller's profile); false for the kinds libtiff's RGBA reader is left to. LoadError
// for what neither reads.
bool direct_layout(TIFF* t, const TiffSource& src, Layout& L, bool inks = false);
// The samples of a directory direct_layout took, into `r` (its width and height set): its rgba, or for a
// layout read at depth its planes and their view; with `planes`, 8-bit pixels in strips of whole pixels
// a scanline at a time into planes (DecodeOptions::planes).
// With `profile`, 8-bit CMYK and gray go through it before they are spread.
void read_direct(TIFF* t, TiffSource& src, const Layout& L, bool planes, Raster8& r, size_t file_size,
                 ProfileRows* profile = nullptr);

}  // namespace psdfile::tiff_read
