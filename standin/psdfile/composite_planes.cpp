// The merged image of a document made anew at its depth and in its mode: the compositor's rows (at depth, or at
// 8 bits converted to the document's mode), over the mode's white, packed as a save writes them.
#include "composite_planes.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "codecs.h"
#include "color.h"
#include "merged_cut.h"
#include "over_white.h"
#include "parallel.h"
#include "standin/imaging/deep.h"

namespace psdfile {


// The channel count is checked too, so a document with fewer channels than its mode has colours
// answers false. An 8-bit CMYK document with four channels answers true, an 8-bit RGB one false,
// since `deep` holds only for 16 and 32 bits.
bool composites_at_depth(const Document& doc) {
    const bool deep = doc.depth == 16 || doc.depth == 32;
    switch (doc.mode) {
    case ColorMode::RGB: case ColorMode::Grayscale: return deep && doc.channels >= colour_channels(doc.mode);
    case ColorMode::CMYK: case ColorMode::Lab:
        return (deep || doc.depth == 8) && doc.channels >= colour_channels(doc.mode);
    default: return false;
    }
}

// ---- the merged image made from the composite ----

PackedImage packed_merged_at_depth(const Document& doc, const Document& over, const std::vector<CompositeNode>& nodes,
                                   const std::vector<std::vector<uint8_t>>& extra, bool* at_depth, MergedCut* cut) {
    DeepComposer deep(over, nodes);
    if (at_depth != nullptr) *at_depth = deep.ok();
    const int C = colour_channels(doc.mode);
    // A composited pixel is the mode's colours and then alpha: 5 values for CMYK, 2 for grayscale.
    // The fixed arrays of 5 in the band below rely on this bound.
    const size_t px = size_t(C) + 1, width = doc.width;
    const uint32_t height = doc.height;
    const uint16_t channels = doc.channels;
    const int transparency = merged_transparency_channel(doc);
    const size_t row = doc.row_bytes(doc.width), plane = row * height;
    // The mode's white, as the channels hold it.
    float white[4] = {1, 1, 1, 1};
    // The channels are held as 0 to 1 here, so the neutral a and b of Lab lie at 0.5, while L
    // stays at 1.
    if (doc.mode == ColorMode::Lab) white[1] = white[2] = 0.5f;
    std::vector<uint8_t> white_row(row);
    // One full row at the document's sample size, which stands in for an extra channel that
    // `extra` does not hold.
    imaging::with_sample_type(doc.depth / 8, [&](auto t) {
        for (size_t x = 0; x < width; ++x) store_sample<decltype(t)>(1.0f, &white_row[x * sizeof(t)]);
    });
    const unsigned threads = work_threads(uint64_t(width) * height * px * 4);
    // About four bands per thread, rounded up: 1000 rows on 8 threads give (1000 + 31) / 32 = 32
    // rows a band and 32 bands, the last of 8 rows. The minimum of 1 keeps the division for
    // `count` valid when the height is 0.
    const int32_t rows = std::max<int32_t>(1, int32_t((int64_t(height) + threads * 4 - 1) / (threads * 4)));
    const size_t count = height == 0 ? 0 : size_t((int64_t(height) + rows - 1) / rows);
    PackedImage out;
    out.counts.assign(size_t(channels) * height, 0);
    // Sized before the threads start, so that each band fills its own element and no vector here
    // grows while others are in use.
    std::vector<std::vector<std::vector<uint8_t>>> bands(count, std::vector<std::vector<uint8_t>>(channels));
    const ColourWriter colours(doc);
    // One body for both compositors: the lane's type decides at compile time whether the row
    // arrives as floats or as 8-bit RGBA, and the buffers of the other path stay empty.
    auto band = [&](auto& lane, size_t index, int32_t y0, int32_t y1) {
        constexpr bool eight = std::is_same_v<std::decay_t<decltype(lane)>, Composer::Lane>;
        std::vector<float> pixels(eight ? 0 : width * px);
        std::vector<uint8_t> rgba(eight ? width * 4 : 0), samples(eight ? width * px : 0), bytes(row * px);
        std::vector<uint32_t> argb(eight ? width : 0);
        const uint8_t* planes[5] = {};
        uint8_t* narrowed[5] = {};
        for (size_t k = 0; k < px; ++k) {
            if (eight) planes[k] = &samples[k * width];
            narrowed[k] = &bytes[k * row];
        }
        std::vector<std::vector<uint8_t>>& packed = bands[index];
        // Room for PackBits at its worst, one header byte per 128 literal bytes: a row of 1000
        // bytes reserves 1000 + 7 + 2 = 1009.
        for (std::vector<uint8_t>& p : packed) p.reserve(size_t(y1 - y0) * (row + row / 128 + 2));
        const int bytes_per = doc.depth / 8;
        for (int32_t y = y0; y < y1; ++y) {
            // Stored over white, as the merged image of a document with transparency is.
            if constexpr (!eight) {
                if (cut != nullptr) cut->row(lane, y, pixels.data(), pixels.size());
                else lane.row(y, pixels.data());
                floats_over_white(pixels.data(), C, width, bytes_per, white, narrowed);
            } else {  // the 8-bit composite in the document's mode, widened
                if (cut != nullptr) cut->row(lane, y, rgba.data(), rgba.size());
                else lane.row(y, rgba.data());
                uint8_t* alpha = &samples[size_t(C) * width];
                for (size_t x = 0; x < width; ++x) {
                    const uint8_t* p = &rgba[x * 4];
                    // The converter takes ARGB words, so the bytes 0x11, 0x22, 0x33, 0xFF become
                    // 0xFF112233.
                    argb[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    alpha[x] = p[3];
                }
                for (int k = 0; k < C; ++k) colours.channel(k, argb.data(), width, &samples[size_t(k) * width]);
                bytes_over_white(planes, C, width, bytes_per, white, narrowed);
            }
            for (uint16_t c = 0; c < channels; ++c) {
                const uint8_t* at = c < C ? narrowed[c] : int(c) == transparency ? narrowed[C] : nullptr;
                // An extra channel is used only when its size is exactly that of a whole plane, so
                // the row offset into it stays within bounds.
                if (at == nullptr)
                    at = c < extra.size() && extra[c].size() == plane ? &extra[c][size_t(y) * row] : white_row.data();
                pack_merged_row(out, packed[c], at, row, c, height, y);
            }
        }
    };
    if (deep.ok()) {
        deep.bands(threads, rows, band);
    } else {
        // Given the same `threads` and `rows` as the deep path, because `bands` was sized from
        // them.
        Composer eight(over, nodes);
        eight.bands(threads, rows, band);
    }
    gather_bands(out, bands);
    return out;
}

// ---- the merged image made from the 8-bit composite ----

PackedImage packed_merged(const Document& doc, const Document& over, const std::vector<CompositeNode>& nodes,
                          const std::vector<std::vector<uint8_t>>& extra, MergedCut* cut) {
    Composer composer(over, nodes);
    const bool rgb = doc.mode == ColorMode::RGB;
    const uint16_t colours = rgb ? 3 : 1, channels = doc.channels;
    const size_t width = doc.width, n = width * doc.height;
    const uint32_t height = doc.height;
    const int transparency = merged_transparency_channel(doc);
    size_t count = 0;
    int32_t band_rows = 0;
    unsigned threads = 1;
    // Asked with the same zero arguments as bands() below, so that the band indices handed out
    // there fit the `count` elements made here.
    composer.band_layout(0, 0, count, band_rows, threads);
    PackedImage out;
    out.counts.assign(size_t(channels) * height, 0);
    std::vector<std::vector<std::vector<uint8_t>>> bands(count, std::vector<std::vector<uint8_t>>(channels));
    const std::vector<uint8_t> white(width, 255);
    // A run of rows at a time, each layer over all its rows in it.
    const int32_t run = 16;
    composer.bands(0, 0, [&](Composer::Lane& lane, size_t band, int32_t y0, int32_t y1) {
        std::vector<uint8_t> rgba(width * 4 * size_t(run)), planes(width * colours), alpha(width);
        std::vector<std::vector<uint8_t>>& packed = bands[band];
        for (std::vector<uint8_t>& p : packed) p.reserve(size_t(y1 - y0) * (width + width / 128 + 2));
        for (int32_t y = y0; y < y1; ++y) {
            // The buffer is refilled at every 16th row of the band and read in between. A band of
            // rows 100 to 119 composites 100 to 115 at y = 100, then 116 to 119 at y = 116, cut
            // short by `y1`.
            const int32_t at = (y - y0) % run;
            if (at == 0 && cut != nullptr) cut->rows(lane, y, std::min(y1, y + run), rgba.data(), width * 4);
            else if (at == 0) lane.rows(y, std::min(y1, y + run), rgba.data());
            // Stored over white, as the merged image of a document with transparency is.
            const uint8_t* __restrict px = rgba.data() + size_t(at) * width * 4;
            if (rgb) {
                rgba_over_white(px, width, planes.data(), alpha.data());
            } else {
                rgba_gray_over_white(px, width, planes.data(), alpha.data());
            }
            for (uint16_t c = 0; c < channels; ++c) {
                const uint8_t* samples = c < colours ? &planes[size_t(c) * width]
                                         : c == transparency ? alpha.data()
                                         : c < extra.size() && extra[c].size() == n ? &extra[c][size_t(y) * width]
                                                                                   : white.data();
                pack_merged_row(out, packed[c], samples, width, c, height, y);
            }
        }
    });
    gather_bands(out, bands);
    return out;
}

void pack_merged_row(PackedImage& out, std::vector<uint8_t>& piece, const uint8_t* samples, size_t bytes, size_t channel,
                     uint32_t height, int32_t y) {
    // `piece` already holds the band's earlier rows of this channel, so the row's packed size is
    // the growth. The counts run channel by channel: row 5 of channel 2 at height 100 goes to
    // index 205.
    const size_t before = piece.size();
    pack_bits_row(samples, bytes, piece);
    out.counts[channel * height + size_t(y)] = uint32_t(piece.size() - before);
}

// Moves the pieces out, leaving `bands` without its data, so it must run after every band is
// packed. Two channels in three bands come out as channel 0 of bands 0, 1, 2, then channel 1 of
// the same, matching the order of `counts`. No bands (a height of 0) give no pieces.
void gather_bands(PackedImage& out, std::vector<std::vector<std::vector<uint8_t>>>& bands) {
    const size_t channels = bands.empty() ? 0 : bands.front().size();
    out.pieces.reserve(channels * bands.size());
    for (size_t c = 0; c < channels; ++c)
        for (auto& band : bands) out.pieces.push_back(std::move(band[c]));
}

}  // namespace psdfile
