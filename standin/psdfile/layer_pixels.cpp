// A layer's pixels row by row from its channels' bytes.
#include "layer_pixels.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs.h"
#include "color.h"
#include "colour_profiles.h"

namespace psdfile {

// Turns the stored channel bytes of a layer or of the merged image into rows of 8-bit RGBA or
// packed ARGB, decoding compressed channels a row at a time. ChannelRows settles from a channel's
// compression how a row is reached; LayerPixels keeps one for each colour channel and one for
// alpha, fetches the same row from them and converts it, mostly through rgba_row. MergedPlanes
// builds one reader per document channel, and check_merged uses them to test the data. Compressed
// rows share their reader's single buffer, so a row pointer lasts until the next row is asked for,
// and rising row order is the cheap one. Bad data raises LoadError.
std::string utf8_of(const std::u16string& text) {
    std::string name;
    for (size_t k = 0; k < text.size(); ++k) {
        uint32_t cp = text[k];
        // A high surrogate counts as a pair only when a low one follows, and the low one is
        // consumed here. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < text.size() && text[k + 1] >= 0xDC00 && text[k + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++k] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;  // a lone surrogate
        if (cp < 0x80) {
            name += char(cp);
        } else if (cp < 0x800) {
            // Six low bits go to the trailing byte and the rest to the lead byte: U+00E9 becomes
            // C3 A9.
            name += char(0xC0 | (cp >> 6)), name += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            name += char(0xE0 | (cp >> 12)), name += char(0x80 | ((cp >> 6) & 0x3F)), name += char(0x80 | (cp & 0x3F));
        } else {
            name += char(0xF0 | (cp >> 18)), name += char(0x80 | ((cp >> 12) & 0x3F));
            name += char(0x80 | ((cp >> 6) & 0x3F)), name += char(0x80 | (cp & 0x3F));
        }
    }
    return name;
}

// Returns the error for the caller to throw. The index must lie within doc.layers, since the name
// is read from there.
LoadError layer_error(const Document& doc, size_t index, const LoadError& e) {
    return LoadError("layer " + std::to_string(index) + " (\"" + utf8_of(layer_name(doc.layers[index])) + "\"): " + e.what());
}

// Every mode but RGB, Lab and CMYK counts as one here, Multichannel too; only the overload taking
// a document looks at the real channel count.
int colour_channels(ColorMode mode) {
    return mode == ColorMode::RGB || mode == ColorMode::Lab ? 3 : mode == ColorMode::CMYK ? 4 : 1;
}

// At least 1 even when a multichannel document states no channels. LayerPixels and rgba_row go by
// the mode alone, so they read one plane of such a document.
int colour_channels(const Document& doc) {
    return doc.mode == ColorMode::Multichannel ? std::max<int>(1, doc.channels) : colour_channels(doc.mode);
}

// The plane and alpha pointers stand at the start of the row, and x is added here, so callers must
// not offset them first. There must be a plane for each colour of the mode, and out needs count *
// 4 bytes. A null alpha means opaque.
void rgba_row(const Document& doc, const ProfiledRows* shown, const uint8_t* const* planes, const uint8_t* alpha,
              int32_t x, int32_t count, uint8_t* out) {
    // With a profile converter at hand it does the whole row, whatever the mode or depth, and the
    // paths below are not used.
    if (shown != nullptr) return shown->row(planes, alpha, size_t(x), size_t(count), false, out);
    const int colours = colour_channels(doc.mode);
    // Only 8-bit alpha can be indexed by byte; at other depths this stays null and sample8 finds
    // the sample by its pixel number.
    const uint8_t* a = alpha != nullptr && doc.depth == 8 ? alpha + x : nullptr;
    if (doc.depth == 8 && doc.mode == ColorMode::RGB) {
        const uint8_t *r = planes[0] + x, *g = planes[1] + x, *b = planes[2] + x;
        for (int32_t k = 0; k < count; ++k, out += 4)
            out[0] = r[k], out[1] = g[k], out[2] = b[k], out[3] = a != nullptr ? a[k] : 255;
        return;
    }
    // Indexed and Bitmap have a single channel too, but their values are not gray levels to copy:
    // they go through to_rgba below.
    if (doc.depth == 8 && colours == 1 && doc.mode != ColorMode::Indexed && doc.mode != ColorMode::Bitmap) {
        const uint8_t* v = planes[0] + x;
        for (int32_t k = 0; k < count; ++k, out += 4)
            out[0] = out[1] = out[2] = v[k], out[3] = a != nullptr ? a[k] : 255;
        return;
    }
    // Four entries are enough, as colour_channels gives at most 4 for a mode.
    uint8_t c[4] = {0, 0, 0, 255};
    for (int32_t k = 0; k < count; ++k, out += 4) {
        size_t p = size_t(x) + size_t(k);
        if (doc.depth == 1) {
            // Bits are packed from the highest down and a set bit is black. Pixel 10 is in byte 1,
            // shifted right by 5.
            c[0] = ((planes[0][p / 8] >> (7 - p % 8)) & 1) ? 0 : 255;
        } else if (rgba_at_depth(doc, planes, p, alpha != nullptr ? sample8(alpha, p, doc.depth) : 255, out)) {
            // A true result means that out is already filled from the deeper samples, so the 8-bit
            // conversion must not run over it.
            continue;
        } else {
            for (int i = 0; i < colours; ++i) c[i] = sample8(planes[i], p, doc.depth);
        }
        to_rgba(doc, c, alpha != nullptr ? sample8(alpha, p, doc.depth) : 255, out);
    }
}

// ---- one channel's rows ----

struct ChannelRows::Inflater {
    z_stream z{};
    // Set only once z is initialised, so that the destructor ends just the streams that hold zlib
    // state.
    bool started = false;
    // Where the rows begin in a stream that holds others before them: a copy of an inflater that stood
    // there, which each pass over the rows starts from.
    z_stream start{};
    // A copied stream has state of its own, apart from z, and so is ended separately.
    bool has_start = false;
    ~Inflater() {
        if (started) inflateEnd(&z);
        if (has_start) inflateEnd(&start);
    }
};

// Finds rows that can be read in place. The pointer borrows from the channel or from the
// document's source and lives no longer than they do. row_bytes is set even on false, and data may
// be, so go by the return value.
bool plain_rows(const Document& doc, const Channel& ch, const uint8_t*& data, size_t& row_bytes) {
    const uint32_t rows = uint32_t(std::max(0, ch.height));
    row_bytes = doc.row_bytes(uint32_t(std::max(0, ch.width)));
    const uint64_t total = channel_size(rows, row_bytes);
    if (!ch.encoded) {
        data = ch.data.data();
        return ch.data.size() >= total;
    }
    // The offset is compared first so that the unsigned subtraction cannot wrap. With a source of
    // 100 bytes, offset 90 and length 20, the 20 exceeds the 10 left and the answer is false.
    if (ch.empty || ch.compression != kRaw || doc.source == nullptr || ch.offset > doc.source_size ||
        ch.length > doc.source_size - ch.offset || total > ch.length)
        return false;
    data = doc.source + ch.offset;
    return true;
}

// Sizes are checked against the bytes present before any row buffer is made, so a false size fails
// early. The reader keeps pointers into the channel or the source, which must outlive it.
ChannelRows::ChannelRows(const Document& doc, const Channel& ch)
    : rows_(uint32_t(std::max(0, ch.height))), width_(uint32_t(std::max(0, ch.width))), depth_(doc.depth) {
    row_bytes_ = doc.row_bytes(width_);
    uint64_t total = channel_size(rows_, row_bytes_);
    if (!ch.encoded) {  // samples decoded already
        data_ = ch.data.data();
        // Decoded samples that are too short do not throw: the caller asks fits(), and LayerPixels
        // treats such a channel as missing.
        fits_ = ch.data.size() >= total;
        return;
    }
    if (ch.empty) {  // no data in the file: zeros
        kind_ = Kind::Zeros;
        // One row of zeros serves for every y.
        row_.assign(row_bytes_, 0);
        return;
    }
    if (doc.source == nullptr || ch.offset > doc.source_size || ch.length > doc.source_size - ch.offset)
        throw LoadError("channel data past the end of the file");
    const uint8_t* in = doc.source + ch.offset;
    const uint64_t length = ch.length;
    switch (ch.compression) {
    case kRaw:
        if (total > length) throw LoadError("unexpected end of data in raw channel");
        data_ = in;
        return;
    case kRle: {
        const bool large = doc.source_large();
        // The table of packed row lengths comes before the rows, 2 bytes for each or 4 in a large
        // document: 100 rows put the first packed byte at 200 or 400.
        const uint64_t counts = uint64_t(rows_) * (large ? 4 : 2);
        if (counts > length) throw LoadError("unexpected end of data in run-length counts");
        if (total > kPackBitsExpansion * (length - counts) + rows_)
            throw LoadError("run-length channel too small for its size");
        kind_ = Kind::RunLength;
        counts_ = in, data_ = in + counts, data_size_ = size_t(length - counts);
        large_ = large;
        row_.resize(row_bytes_);
        return;
    }
    case kZip:
    case kZipPredicted:
        kind_ = Kind::Deflated;
        // No inflater is made for an empty channel, so row() must not be called on it; LayerPixels
        // returns before making readers for an empty layer.
        if (total == 0) return;
        if (total > kDeflateExpansion * length + 64) throw LoadError("compressed channel too small for its size");
        predicted_ = ch.compression == kZipPredicted;
        if (predicted_ && depth_ != 8 && depth_ != 16 && depth_ != 32)
            throw LoadError("prediction at this depth is not defined");
        data_ = in, data_size_ = size_t(length);
        inflater_ = std::make_unique<Inflater>();
        row_.resize(row_bytes_);
        // Only 32-bit prediction needs the second buffer, 4 bytes a sample: 400 bytes for a width
        // of 100.
        scratch_.resize(predicted_ && depth_ == 32 ? size_t(width_) * 4 : 0);
        return;
    default:
        throw LoadError("unknown channel compression " + std::to_string(ch.compression));
    }
}

// For one channel of the merged image, where null counts mean plain rows. Nothing is measured
// against size here, so MergedPlanes checks the totals first.
ChannelRows::ChannelRows(const Document& doc, uint32_t width, uint32_t rows, const uint8_t* data, size_t size,
                         const uint8_t* counts)
    : data_(data), data_size_(size), counts_(counts), rows_(rows), width_(width), depth_(doc.depth) {
    row_bytes_ = doc.row_bytes(width_);
    if (counts == nullptr) return;
    kind_ = Kind::RunLength;
    large_ = doc.source_large();
    row_.resize(row_bytes_);
}

// Sets the measures only; MergedPlanes fills in the kind, the data and the inflater for a deflated
// image.
ChannelRows::ChannelRows(const Document& doc, uint32_t width, uint32_t rows)
    : rows_(rows), width_(width), depth_(doc.depth) {
    row_bytes_ = doc.row_bytes(width_);
}

ChannelRows::~ChannelRows() = default;

// Decodes row number next_ into row_ and steps next_ on. Setting next_ to 0 beforehand is how
// row() asks for a fresh pass.
void ChannelRows::inflate_next() {
    z_stream& z = inflater_->z;
    if (!inflater_->started || next_ == 0) {
        if (inflater_->started) inflateEnd(&z);
        z = z_stream{};
        // Cleared before anything below can throw, or the destructor would end a stream that is
        // already ended.
        inflater_->started = false;
        // The saved stream is copied and never advanced, so it serves every later pass. The copy
        // brings its input position along, which is why only the other branch sets next_in.
        if (inflater_->has_start) {
            if (inflateCopy(&z, &inflater_->start) != Z_OK) throw LoadError("cannot start decompression");
            inflater_->started = true;
        } else {
            if (inflateInit(&z) != Z_OK) throw LoadError("cannot start decompression");
            inflater_->started = true;
            z.next_in = const_cast<Bytef*>(data_);
            z.avail_in = static_cast<uInt>(std::min<size_t>(data_size_, UINT32_MAX));
        }
    }
    z.next_out = row_.data();
    z.avail_out = static_cast<uInt>(row_bytes_);
    while (z.avail_out > 0) {
        int rc = inflate(&z, Z_SYNC_FLUSH);
        if (rc == Z_STREAM_END || rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR ||
            (rc == Z_BUF_ERROR && z.avail_in == 0)) {
            // The stream may end just as the row fills, as the last row usually does; that is
            // success. An end with part of the row still open is an error.
            if (z.avail_out == 0) break;
            throw LoadError("compressed channel does not decode to its size");
        }
    }
    // Prediction is undone on each row by itself, so no row needs the samples of the one before.
    if (predicted_) unpredict_row(row_.data(), width_, depth_, scratch_.data());
    ++next_;
}

// The caller keeps y below rows(), as it is not checked here.
const uint8_t* ChannelRows::row(uint32_t y) {
    switch (kind_) {
    case Kind::Plain: return data_ + size_t(y) * row_bytes_;
    case Kind::Zeros: return row_.data();
    case Kind::RunLength: {
        // Row y's bytes follow those of the rows before it: counted on from the last row asked for.
        unpack_bits_row(run_of(y), size_t(count_of(y)), row_.data(), row_bytes_);
        return row_.data();
    }
    case Kind::Deflated:
        // next_ is one past the row in the buffer. With next_ at 5, row 4 is returned at once, row
        // 6 inflates 5 and 6, and row 2 starts over and inflates 0 to 2.
        if (y + 1 != next_) {
            if (y < next_) next_ = 0;  // behind the inflater: from the start again
            while (next_ <= y) inflate_next();
        }
        return row_.data();
    }
    return nullptr;
}

// Run-length rows are checked without being unpacked to the row buffer. Deflated rows are really
// decoded, and plain rows have nothing left to fail.
void ChannelRows::check(uint32_t y) {
    if (kind_ == Kind::RunLength)
        check_bits_row(run_of(y), size_t(count_of(y)), row_bytes_);
    else
        row(y);
}

const uint8_t* ChannelRows::run_of(uint32_t y) {
    // Row y's bytes follow those of the rows before it: counted on from the last row asked for.
    if (y < cursor_row_) cursor_row_ = 0, cursor_at_ = 0;
    // With counts 10, 12 and 8, row 2 starts at 22. Stepping down a row adds one count, while
    // stepping up adds them all again from row 0.
    for (; cursor_row_ < y; ++cursor_row_) cursor_at_ += count_of(cursor_row_);
    uint64_t n = count_of(y);
    // The start is tested first, so the subtraction after it cannot wrap.
    if (cursor_at_ > data_size_ || n > data_size_ - cursor_at_) throw LoadError("unexpected end of data in run-length row");
    return data_ + cursor_at_;
}

// ---- a layer's rows ----

LayerPixels::~LayerPixels() = default;

// ok_ stays false for a layer without area and for one with a colour channel that is missing,
// short or of another size. Damaged channel data throws from ChannelRows instead.
LayerPixels::LayerPixels(const Document& doc, const Layer& l) : doc_(doc) {
    if (auto shown = std::make_unique<ProfiledRows>(doc); shown->active()) shown_ = std::move(shown);
    int32_t w = std::max(0, l.width()), h = std::max(0, l.height());
    if (size_t(w) * size_t(h) == 0) return;
    width_ = w, height_ = h;
    colours_ = colour_channels(doc.mode);
    auto rows_of = [&](int16_t id) -> std::unique_ptr<ChannelRows> {
        const Channel* c = l.channel(id);
        // All the planes are read with the same x and y, so a channel whose size differs from the
        // layer's cannot be used.
        if (c == nullptr || c->width != w || c->height != h) return nullptr;
        auto rows = std::make_unique<ChannelRows>(doc, *c);
        return rows->fits() ? std::move(rows) : nullptr;
    };
    for (int k = 0; k < colours_; ++k)
        if ((planes_[k] = rows_of(int16_t(k))) == nullptr) return;
    // Channel -1 is the transparency. Unlike a colour channel it may be absent or unfit, and the
    // layer is then opaque.
    alpha_ = rows_of(-1);
    rgba_.resize(size_t(w) * 4);
    ok_ = true;
}

// All or nothing: the outputs are written only when every plane, alpha included, lies unpacked
// with the same row size. Row y of plane k is then at planes[k] + y * stride. planes needs room
// for each colour channel.
bool LayerPixels::plain_planes(const uint8_t** planes, const uint8_t** alpha, size_t& stride) const {
    if (!ok_) return false;
    const size_t bytes = planes_[0]->row_bytes();
    for (int k = 0; k < colours_; ++k)
        if (planes_[k]->plain() == nullptr || planes_[k]->row_bytes() != bytes) return false;
    if (alpha_ != nullptr && (alpha_->plain() == nullptr || alpha_->row_bytes() != bytes)) return false;
    for (int k = 0; k < colours_; ++k) planes[k] = planes_[k]->plain();
    *alpha = alpha_ != nullptr ? alpha_->plain() : nullptr;
    stride = bytes;
    return true;
}

// Every channel has its own reader and buffer, so the pointers hold together until the next fetch.
// Callers need ok_ to be true, as the planes may be null otherwise.
void LayerPixels::fetch(int32_t y) {
    for (int k = 0; k < colours_; ++k) rows_[k] = planes_[k]->row(uint32_t(y));
    alpha_row_ = alpha_ != nullptr ? alpha_->row(uint32_t(y)) : nullptr;
}

void LayerPixels::rgba(int32_t y, int32_t x, int32_t count, uint8_t* out) {
    fetch(y);
    // The compositor's rows: a grayscale document's gray as it is (shown through its profile at the end of
    // the composite), CMYK and Lab in sRGB.
    rgba_row(doc_, doc_.mode == ColorMode::Grayscale ? nullptr : shown_.get(), rows_, alpha_row_, x, count, out);
}

// Packs each pixel as 0xAARRGGBB: alpha 255 with 18, 52, 86 gives 0xFF123456.
void LayerPixels::row(int32_t y, int32_t x, int32_t count, uint32_t* out) {
    fetch(y);
    const uint8_t* const* planes = rows_;
    const uint8_t* a = alpha_row_;
    if (doc_.depth == 8 && doc_.mode == ColorMode::RGB) {  // the common layers, straight to ARGB
        const uint8_t *r = planes[0] + x, *g = planes[1] + x, *b = planes[2] + x;
        if (a != nullptr) {
            a += x;
            for (int32_t k = 0; k < count; ++k)
                out[k] = uint32_t(a[k]) << 24 | uint32_t(r[k]) << 16 | uint32_t(g[k]) << 8 | b[k];
        } else {
            for (int32_t k = 0; k < count; ++k) out[k] = 0xFF000000u | uint32_t(r[k]) << 16 | uint32_t(g[k]) << 8 | b[k];
        }
        return;
    }
    // rgba_ holds one row of the layer's width, so count must not exceed it.
    rgba_row(doc_, shown_.get(), planes, a, x, count, rgba_.data());
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* p = &rgba_[size_t(k) * 4];
        out[k] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
}

// ---- the merged image ----

// Its compression, then the run-length counts of every row of every channel and their rows, channel after
// channel; or raw planes; or one deflated stream of them all.
MergedPlanes::MergedPlanes(const Document& doc, const uint8_t* data, size_t size) {
    // Leaving early keeps readers empty, which callers must take as no image.
    if (data == nullptr || doc.merged_offset > size) return;  // the file ends before it
    Reader r(data + doc.merged_offset, size - size_t(doc.merged_offset));
    if (r.at_end()) return;  // a document without its merged image
    const uint16_t compression = r.u16("merged image");
    // Held in 64 bits so that the products of row size, rows and channels below are not cut to 32.
    const uint64_t row = doc.row_bytes(doc.width), rows = doc.height, planes = doc.channels, plane = row * rows;
    auto add = [&](const uint8_t* at, uint64_t n, const uint8_t* counts) {
        readers.push_back(std::make_unique<ChannelRows>(doc, doc.width, doc.height, at, size_t(n), counts));
    };
    if (compression == kRle) {
        const uint64_t count_bytes = doc.source_large() ? 4 : 2;
        r.need(planes * rows * count_bytes, "merged run-length counts");
        Reader in = r.sub(planes * rows * count_bytes, "merged run-length counts");
        std::vector<uint64_t> starts(planes);  // where each channel's rows start
        uint64_t total = 0;
        for (uint64_t c = 0; c < planes; ++c) {
            // Two channels of three rows with counts 5, 5, 5 and 4, 6, 5 give starts of 0 and 15
            // and a total of 30.
            starts[c] = total;
            for (uint64_t y = 0; y < rows; ++y) total += doc.source_large() ? in.u32("run-length count") : in.u16("run-length count");
        }
        if (total > r.remaining()) throw LoadError("merged image shorter than its run-length counts");
        // Two packed bytes yield at most 128, hence 64 for one. A hundred packed bytes for ten
        // rows of one channel allow 6410 bytes, so a plane of 10000 is refused.
        if (plane * planes > 64 * total + rows * planes) throw LoadError("merged image too small for its size");
        // r already stands past the table, so its start is found by stepping back over it.
        const uint8_t* counts = r.here() - planes * rows * count_bytes;
        // Each reader's size runs to the end of all the packed rows, not of its own channel; its
        // counts keep it to its own rows.
        for (uint64_t c = 0; c < planes; ++c) add(r.here() + starts[c], total - starts[c], counts + c * rows * count_bytes);
    } else if (compression == kRaw) {
        r.need(plane * planes, "merged image");
        for (uint64_t c = 0; c < planes; ++c) add(r.here() + c * plane, plane, nullptr);
    } else if (compression == kZip || compression == kZipPredicted) {
        // The rows of every channel follow one another in one stream. A lead inflater runs through the
        // channels but the last, and each channel's rows are inflated, as they are asked for, from a copy of
        // it where they begin: no channel is ever inflated whole.
        const uint8_t* in = r.here();
        const size_t length = r.remaining();
        if (plane * planes > kDeflateExpansion * length + 64) throw LoadError("compressed channel too small for its size");
        const bool predicted = compression == kZipPredicted;
        if (predicted && doc.width != 0 && doc.depth != 8 && doc.depth != 16 && doc.depth != 32)
            throw LoadError("prediction at this depth is not defined");
        // Held in an Inflater so that a throw inside the loop still ends the stream.
        ChannelRows::Inflater lead;
        z_stream& z = lead.z;
        if (inflateInit(&z) != Z_OK) throw LoadError("cannot start decompression");
        lead.started = true;
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(std::min<size_t>(length, UINT32_MAX));
        // Takes the output that is passed over, at most 256 KiB at a time, so a large plane needs
        // no buffer of its size.
        std::vector<uint8_t> sink(size_t(std::min<uint64_t>(plane, uint64_t(1) << 18)));
        for (uint64_t c = 0; c < planes; ++c) {
            auto rows = std::unique_ptr<ChannelRows>(new ChannelRows(doc, doc.width, doc.height));
            if (plane != 0) {
                rows->kind_ = ChannelRows::Kind::Deflated;
                rows->data_ = in, rows->data_size_ = length;
                rows->predicted_ = predicted;
                rows->inflater_ = std::make_unique<ChannelRows::Inflater>();
                rows->row_.resize(rows->row_bytes_);
                rows->scratch_.resize(predicted && doc.depth == 32 ? size_t(doc.width) * 4 : 0);
                // The first channel begins where the stream does and needs no saved position. For
                // the others the copy must be taken now, while the lead stands at exactly c *
                // plane bytes of output.
                if (c != 0) {
                    if (inflateCopy(&rows->inflater_->start, &z) != Z_OK) throw LoadError("cannot start decompression");
                    rows->inflater_->has_start = true;
                }
            }
            readers.push_back(std::move(rows));
            // On to where the next channel's rows begin.
            for (uint64_t left = c + 1 < planes ? plane : 0; left > 0;) {
                z.next_out = sink.data();
                z.avail_out = static_cast<uInt>(std::min<uint64_t>(sink.size(), left));
                const uInt asked = z.avail_out;
                const int rc = inflate(&z, Z_SYNC_FLUSH);
                left -= asked - z.avail_out;
                // Any result will do once the plane is complete, but a stop with bytes still owed
                // is an error. The last channel is not run through here, so damage in it shows
                // only when its rows are read.
                if (left != 0 && rc != Z_OK) throw LoadError("compressed channel does not decode to its size");
            }
        }
    } else {
        throw LoadError("unknown merged image compression");
    }
}

MergedPlanes::~MergedPlanes() = default;

namespace {

// A deflated merged image inflated to its end a piece at a time, keeping none: LoadError where it does not
// decode to its size.
void check_deflated(Reader& r, const Document& doc, uint16_t compression) {
    uint64_t expected = uint64_t(doc.row_bytes(doc.width)) * doc.height * doc.channels;
    if (expected > kDeflateExpansion * r.remaining() + 64) throw LoadError("compressed channel too small for its size");
    if (compression == kZipPredicted && doc.width != 0 && doc.depth != 8 && doc.depth != 16 && doc.depth != 32)
        throw LoadError("prediction at this depth is not defined");
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw LoadError("cannot start decompression");
    std::vector<uint8_t> out(1 << 16);
    z.next_in = const_cast<Bytef*>(r.here());
    z.avail_in = static_cast<uInt>(std::min<size_t>(r.remaining(), UINT32_MAX));
    uint64_t produced = 0;
    int rc = Z_OK;
    while (produced < expected) {
        z.next_out = out.data();
        // Never asks for more than is still expected, so produced cannot pass expected.
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(out.size(), expected - produced));
        uInt asked = z.avail_out;
        rc = inflate(&z, Z_SYNC_FLUSH);
        produced += asked - z.avail_out;
        if (rc != Z_OK) break;
    }
    // Ended before the test below, which may throw.
    inflateEnd(&z);
    // The byte count decides even when zlib reports no damage: a stream that ends after 200 of 300
    // bytes fails.
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) || produced != expected)
        throw LoadError("compressed channel does not decode to its size");
}

}  // namespace

// Does nothing for a merged image that is not encoded or whose offset lies past the source.
void check_merged(const Document& doc) {
    if (!doc.merged_encoded || doc.source == nullptr || doc.merged_offset > doc.source_size) return;
    Reader r(doc.source + doc.merged_offset, doc.source_size - size_t(doc.merged_offset));
    try {
        if (r.at_end()) return;  // a document without its merged image
        uint16_t compression = r.u16("merged image");
        // Deflated data is tested in one pass over the stream; through the readers, all channels
        // but the last would be inflated twice, by the lead and again by their own reader.
        if (compression == kZip || compression == kZipPredicted) return check_deflated(r, doc, compression);
        MergedPlanes planes(doc, doc.source, doc.source_size);  // the run-length or raw rows where they lie
        // Building the readers has already tested the totals, so this finds run-length rows that
        // do not decode to their width.
        for (auto& reader : planes.readers)
            for (uint32_t y = 0; y < reader->rows(); ++y) reader->check(y);
    } catch (const LoadError& e) {
        throw LoadError(std::string("merged image: ") + e.what());
    }
}

}  // namespace psdfile
