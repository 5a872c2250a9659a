// Samples of every depth and colour mode as 8-bit RGBA: the merged image of a document, or a layer's
// channels over its rectangle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document.h"

namespace imaging::icc {
class Transform;
}

namespace psdfile {

class ChannelRows;
class MergedPlanes;
class ProfiledRows;

// The merged image as interleaved RGBA rows (alpha 255 where the document has no transparency channel, the
// white matte taken out of partly transparent pixels), one row at a time in any order: decoded row by row
// straight from the document's source bytes while read_records() left it there (a deflated one inflated
// whole first), else from its decoded planes. present() is false for a document without one (its rows are
// zeros). LoadError ("merged image: ...") where its counts or sizes are not what the format allows, here
// or for a row. The document must outlive it.
class MergedRows {
public:
    // `shown`: its colours shown in sRGB through the document's profile; else the samples' own (a grayscale
    // document's gray for a file of gray).
    explicit MergedRows(const Document& doc, bool shown = true);
    ~MergedRows();
    MergedRows(const MergedRows&) = delete;
    MergedRows& operator=(const MergedRows&) = delete;
    bool present() const { return present_; }
    // Row `y` as RGBA into `out` (width * 4 bytes).
    void row(int32_t y, uint8_t* out);

private:
    void pixels(uint32_t y, uint8_t* out);
    // Rows [y, y + a band) converted through the profile on the row threads into `band_`.
    void profiled_band(uint32_t y);
    const Document& doc_;
    std::vector<uint8_t> band_, raw_;  // the band's RGBA rows, and the samples they were made of
    uint32_t band_top_ = 0, band_rows_ = 0;
    std::unique_ptr<ProfiledRows> profiled_;  // the document's samples through its profile, where they convert
    bool present_ = false, plain_ = false;
    int colours_ = 0;
    int alpha_ = -1;  // the transparency channel, -1 for an opaque image
    ChannelRows* planes_[4] = {};    // the colour planes the mode takes
    ChannelRows* alpha_rows_ = nullptr;  // and the transparency, from:
    std::unique_ptr<MergedPlanes> source_;                // the source bytes,
    std::vector<std::unique_ptr<ChannelRows>> decoded_;  // or the decoded planes
};
// The whole image of a row maker (`rows.row(y, out)` writes row y's width * 4 RGBA bytes), row after row.
template <class Rows>
std::vector<uint8_t> whole_rgba(Rows& rows, uint32_t width, uint32_t height) {
    size_t row = size_t(width) * 4;
    std::vector<uint8_t> out(row * height);
    for (uint32_t y = 0; y < height; ++y) rows.row(int32_t(y), out.data() + y * row);
    return out;
}
// The merged image as interleaved RGBA, width * height * 4 bytes (MergedRows whole).
std::vector<uint8_t> merged_rgba(const Document& doc);
// One sample of a channel at `index`, scaled to 8 bits.
uint8_t sample8(const uint8_t* samples, size_t index, uint16_t depth);
inline uint8_t sample8(const std::vector<uint8_t>& channel, size_t index, uint16_t depth) {
    return sample8(channel.data(), index, depth);
}
// RGBA of pixel `index` of the colour channels of a 16- or 32-bit CMYK or Lab document from its samples at
// that depth (as its conversion to 8-bit RGB makes it) and alpha `a`; false, with nothing written, for other
// documents, which take to_rgba() of their 8-bit samples.
bool rgba_at_depth(const Document& doc, const uint8_t* const* planes, size_t index, uint8_t a, uint8_t* out);
// RGBA of the colour channels `c` (in the document's mode, 8-bit samples) and alpha `a`.
void to_rgba(const Document& doc, const uint8_t* c, uint8_t a, uint8_t* out);
// The gray a grayscale document keeps for an ARGB colour (its luma, rounded).
uint8_t gray_of(uint32_t argb);

class GrayLevels;

// The other way: the document's colour channels of RGB pixels, the inverse of to_rgba() where the mode has one
// (the nearest palette entry of an indexed document, gray for the one-channel modes, 0 black and 255 white
// in a bitmap document's 8-bit values). A grayscale document of 8 bits, or of the default gray profile, takes
// the sample its profile gives each sRGB colour (GrayLevels: a neutral one the sample that shows it); the other
// one-channel modes the luma, gray_of().
class ColourWriter {
public:
    explicit ColourWriter(const Document& doc);
    // Whether layers' pixels can be written in the document's mode and depth; false with the reason in
    // `why` ("... cannot be written: ...").
    static bool writable(const Document& doc, std::string& why);
    int channels() const { return channels_; }
    // The 8-bit samples of colour channel `k` (below channels()) of `count` pixels 0xAARRGGBB into `out`.
    void channel(int k, const uint32_t* argb, size_t count, uint8_t* out) const;

private:
    ColorMode mode_;
    int channels_ = 1;
    std::shared_ptr<const GrayLevels> gray_;  // the samples of sRGB colours, for a grayscale document
    const std::vector<uint8_t>& palette_;  // an indexed document's colour data: 256 reds, greens, blues
};

}  // namespace psdfile
