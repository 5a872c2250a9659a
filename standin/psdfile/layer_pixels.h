// A layer's own pixels read row by row straight from its channels' bytes in the file: no channel is decoded
// whole, so a read costs the rows it asks for and holds one row of each channel at a time. Run-length and raw
// rows are found directly; a deflated channel is inflated from its start up to the row asked for (onwards
// from the last row read, so rows read in order are inflated once).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "document.h"

namespace psdfile {

// The colour channels a document's mode has (one for multichannel, whose count is the document's).
int colour_channels(ColorMode mode);
// The colour channels of a document's layers: its mode's, every channel of a multichannel one.
int colour_channels(const Document& doc);
// The error `e` of layer `index` of `doc`, naming the layer: 'layer N ("name"): ...'.
LoadError layer_error(const Document& doc, size_t index, const LoadError& e);

// `count` pixels from column `x` of one row as interleaved 8-bit RGBA into `out` (count * 4 bytes), from the
// rows of the colour channels (`planes`, the mode's count of them) and of the transparency (`alpha`, null for
// none: opaque), each the row's first sample at the document's depth: through `shown` (the document's
// ProfiledRows where its samples convert, made once by the caller), else the samples as they are (a gray as
// red, green and blue alike).
class ProfiledRows;
void rgba_row(const Document& doc, const ProfiledRows* shown, const uint8_t* const* planes, const uint8_t* alpha,
              int32_t x, int32_t count, uint8_t* out);

// Where the rows of `channel` lie whole in memory as ChannelRows gives them plain() (decoded samples that cover
// its rectangle, or raw rows within the source bytes), and their `row_bytes`; false for any other channel,
// whose ChannelRows says what it holds or why it cannot be read.
bool plain_rows(const Document& doc, const Channel& channel, const uint8_t*& data, size_t& row_bytes);

// The rows of one channel, decoded as they are asked for.
class ChannelRows {
public:
    // The rows of `channel` of a layer of `doc` (left encoded in the document's source bytes by
    // read_records, or decoded); LoadError when its data cannot hold them. fits() is false for decoded
    // samples that do not cover its rectangle.
    ChannelRows(const Document& doc, const Channel& channel);
    // The rows of one plane of a merged image, `width` samples by `rows` at the document's depth: plain rows at
    // `data` (`counts` null), or run-length rows whose counts (2 or 4 bytes each, as the document's version
    // says) stand at `counts` and their bytes at `data` (`size` of them), one after the other.
    ChannelRows(const Document& doc, uint32_t width, uint32_t rows, const uint8_t* data, size_t size,
                const uint8_t* counts);
    ~ChannelRows();
    ChannelRows(const ChannelRows&) = delete;
    ChannelRows& operator=(const ChannelRows&) = delete;
    bool fits() const { return fits_; }
    uint32_t rows() const { return rows_; }
    // Where the rows lie whole in memory (samples decoded, or raw in the source bytes), row_bytes() apart:
    // row(y) is plain() + y * row_bytes(); null for rows decoded as they are read.
    const uint8_t* plain() const { return kind_ == Kind::Plain ? data_ : nullptr; }
    size_t row_bytes() const { return row_bytes_; }
    // Row `y` (below the channel's height): its row_bytes samples, valid until the next call; LoadError when
    // the row's data is not what the format allows.
    const uint8_t* row(uint32_t y);
    // Fails as row(y) would, writing nothing it need not (a run-length row is walked through, not unpacked).
    void check(uint32_t y);

private:
    friend class MergedPlanes;
    ChannelRows(const Document& doc, uint32_t width, uint32_t rows);  // rows of no data yet
    enum class Kind { Plain, Zeros, RunLength, Deflated };
    void inflate_next();
    const uint8_t* run_of(uint32_t y);  // RunLength: where row y's bytes start (their count checked)
    Kind kind_ = Kind::Plain;
    bool fits_ = true;
    const uint8_t* data_ = nullptr;  // Plain: the rows, row_bytes_ apart; RunLength: the rows' bytes; else the encoded data
    size_t data_size_ = 0;
    const uint8_t* counts_ = nullptr;  // RunLength: the rows' counts
    size_t row_bytes_ = 0;
    uint32_t rows_ = 0, width_ = 0;
    uint16_t depth_ = 8;
    bool predicted_ = false;
    // RunLength: the counts are 2 or 4 bytes each; row cursor_row_'s bytes start at data_ + cursor_at_.
    bool large_ = false;
    uint32_t cursor_row_ = 0;
    uint64_t cursor_at_ = 0;
    uint64_t count_of(uint32_t y) const {
        const uint8_t* c = counts_ + size_t(y) * (large_ ? 4 : 2);
        return large_ ? (uint64_t(c[0]) << 24 | uint64_t(c[1]) << 16 | uint64_t(c[2]) << 8 | c[3])
                      : (uint64_t(c[0]) << 8 | c[1]);
    }
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    uint32_t next_ = 0;             // Deflated: the row the inflater gives next
    std::vector<uint8_t> row_, scratch_;
};

// A layer's pixels as 0xAARRGGBB rows (its transparency channel as alpha, opaque without one).
class LayerPixels {
public:
    // LoadError when a channel the pixels take cannot be read; ok() is false when the colour channels do
    // not cover the layer's rectangle (the layer has no pixels of its own).
    LayerPixels(const Document& doc, const Layer& layer);
    ~LayerPixels();
    bool ok() const { return ok_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // `count` pixels of row `y` from column `x` (inside the layer) into `out`; LoadError for a malformed row.
    void row(int32_t y, int32_t x, int32_t count, uint32_t* out);
    // The same as interleaved 8-bit RGBA (count * 4 bytes).
    void rgba(int32_t y, int32_t x, int32_t count, uint8_t* out);
    // Row `y`'s samples of the transparency channel (null without one) and of the colour channels (the
    // mode's count of them into `planes`), at the document's depth, as the channels hold them; each valid
    // until that channel's next row is read. LoadError for a malformed row.
    const uint8_t* alpha_row(int32_t y) { return alpha_ != nullptr ? alpha_->row(uint32_t(y)) : nullptr; }
    void colour_rows(int32_t y, const uint8_t** planes) {
        for (int k = 0; k < colours_; ++k) planes[k] = planes_[k]->row(uint32_t(y));
    }
    // Where every channel's rows lie whole in memory, one stride apart: the colour channels' first rows
    // into `planes`, the transparency's into `alpha` (null without one), the stride into `stride`; false
    // (nothing written) where any is decoded row by row or the strides differ.
    bool plain_planes(const uint8_t** planes, const uint8_t** alpha, size_t& stride) const;

private:
    const Document& doc_;
    int32_t width_ = 0, height_ = 0;
    int colours_ = 0;
    std::unique_ptr<ChannelRows> planes_[4], alpha_;
    std::vector<uint8_t> rgba_;
    std::unique_ptr<ProfiledRows> shown_;  // the document's samples through its profile, where they convert
    const uint8_t* rows_[4] = {};
    const uint8_t* alpha_row_ = nullptr;
    void fetch(int32_t y);  // rows_ and alpha_row_ of row y
    bool ok_ = false;
};

// The channels of the merged image read_records() left encoded in `data` (the `size` bytes it read), each
// read row by row: run-length and raw rows where they lie, a deflated image inflated as its rows are asked
// for (each channel from a copy of the inflater where its rows begin, none inflated whole). No readers when
// the file holds no merged image. LoadError where its counts or sizes are not what the format allows, or
// where a deflated image ends before its last channel begins (a row past that fails when it is read).
class MergedPlanes {
public:
    MergedPlanes(const Document& doc, const uint8_t* data, size_t size);
    ~MergedPlanes();
    MergedPlanes(const MergedPlanes&) = delete;
    MergedPlanes& operator=(const MergedPlanes&) = delete;
    std::vector<std::unique_ptr<ChannelRows>> readers;  // one for each channel
};

// Decodes the merged image the document leaves in its source bytes one row at a time, keeping none: LoadError
// ("merged image: ...") where decoding it would fail, as decode_merged() does; nothing when the document
// holds none.
void check_merged(const Document& doc);

}  // namespace psdfile
