// Pattern records: version 1, image mode, size, name, identifier, a colour table for indexed ones, then the
// channels as a virtual memory array list (version 3: its rectangle, the channel count, and that many
// arrays plus two, each written or not, with its depth, rectangle, sample depth, compression and data).
#include "patterns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "codecs.h"

namespace psdfile {

namespace {

constexpr int32_t kMaxSide = 4096;

// One array's samples scaled to 8 bits over `w` x `h`; empty when it is not written.
std::vector<uint8_t> read_array(Reader& r, int32_t w, int32_t h) {
    if (r.u32("pattern channel") == 0) return {};
    uint32_t length = r.u32("pattern channel");
    if (length == 0) return {};
    Reader body = r.sub(length, "pattern channel");
    body.u32("pattern channel depth");
    int32_t top = body.i32("pattern channel"), left = body.i32("pattern channel");
    int32_t bottom = body.i32("pattern channel"), right = body.i32("pattern channel");
    uint16_t depth = body.u16("pattern channel depth");
    uint8_t compression = body.u8("pattern channel compression");
    if (extent(left, right) != w || extent(top, bottom) != h) throw LoadError("pattern channel of another size");
    if (depth != 8 && depth != 16 && depth != 32) throw LoadError("pattern channel of no known depth");
    size_t bytes = depth / 8;
    std::vector<uint8_t> samples = decode_channel(body, compression, uint32_t(h), size_t(w) * bytes, uint32_t(w), depth,
                                                  false, body.remaining());
    if (bytes == 1) return samples;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (size_t k = 0; k < out.size(); ++k) {
        const uint8_t* s = &samples[k * bytes];
        if (depth == 16) {
            out[k] = uint8_t((((s[0] << 8) | s[1]) * 255 + 32767) / 65535);
        } else {
            uint32_t bits = (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3];
            float f;
            std::memcpy(&f, &bits, 4);
            out[k] = uint8_t(std::lround(std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) * 255 : 0));
        }
    }
    return out;
}

// What a pattern record holds before its pixels: its mode, its name's bytes (count and characters), its
// identifier and an indexed one's colour table.
struct PatternHead {
    uint32_t mode = 0;
    std::vector<uint8_t> name;
    std::string id;
    uint8_t table[256][3] = {};
};

// False for a record of another version.
bool read_head(Reader& r, PatternHead& head) {
    if (r.u32("pattern") != 1) return false;
    head.mode = r.u32("pattern mode");
    r.skip(4, "pattern size");
    const uint8_t* name = r.here();
    r.skip(uint64_t(r.u32("pattern name")) * 2, "pattern name");
    head.name.assign(name, r.here());
    uint8_t n = r.u8("pattern identifier");
    r.need(n, "pattern identifier");
    head.id.assign(reinterpret_cast<const char*>(r.here()), n);
    r.skip(n, "pattern identifier");
    if (head.mode == uint32_t(ColorMode::Indexed)) {
        r.need(256 * 3, "pattern colour table");
        std::memcpy(head.table, r.here(), 256 * 3);
        r.skip(256 * 3 + 4, "pattern colour table");
    }
    return true;
}

// The pixels of the record after its head as a tile; false for a mode, size or layout it cannot be.
bool read_tile(Reader& r, const PatternHead& head, PatternTile& out) {
    const uint32_t mode = head.mode;
    int colours = mode == uint32_t(ColorMode::RGB) ? 3 : mode == uint32_t(ColorMode::CMYK) ? 4
                : mode == uint32_t(ColorMode::Grayscale) || mode == uint32_t(ColorMode::Indexed) ? 1 : 0;
    if (colours == 0) return false;
    if (r.u32("pattern data") != 3) return false;
    Reader list = r.sub(r.u32("pattern data"), "pattern data");
    int32_t top = list.i32("pattern"), left = list.i32("pattern"), bottom = list.i32("pattern"), right = list.i32("pattern");
    int32_t w = extent(left, right), h = extent(top, bottom);
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
    uint32_t count = list.u32("pattern channels");
    if (count < uint32_t(colours) || count > 64) return false;
    std::vector<std::vector<uint8_t>> planes;
    for (uint32_t c = 0; c < count + 2 && list.remaining() >= 4; ++c) {
        std::vector<uint8_t> p = read_array(list, w, h);
        if (!p.empty()) planes.push_back(std::move(p));
    }
    if (planes.size() < size_t(colours)) return false;
    const std::vector<uint8_t>* alpha = planes.size() > size_t(colours) ? &planes.back() : nullptr;
    out.width = w, out.height = h;
    out.gray = colours == 1 && mode != uint32_t(ColorMode::Indexed);
    out.rgba.resize(size_t(w) * size_t(h) * 4);
    for (size_t k = 0; k < size_t(w) * size_t(h); ++k) {
        uint8_t* o = &out.rgba[k * 4];
        if (mode == uint32_t(ColorMode::Indexed)) {
            std::memcpy(o, head.table[planes[0][k]], 3);
        } else if (colours == 1) {
            o[0] = o[1] = o[2] = planes[0][k];
        } else if (colours == 3) {
            o[0] = planes[0][k], o[1] = planes[1][k], o[2] = planes[2][k];
        } else {  // CMYK samples are stored inverted (0 full ink)
            for (int i = 0; i < 3; ++i) o[i] = uint8_t((uint32_t(planes[size_t(i)][k]) * planes[3][k] + 127) / 255);
        }
        o[3] = alpha != nullptr ? (*alpha)[k] : 255;
    }
    return true;
}

// The pattern record in `r` as a tile, when its identifier is `id`.
bool read_pattern(Reader& r, const std::string& id, PatternTile& out) {
    PatternHead head;
    return read_head(r, head) && head.id == id && read_tile(r, head, out);
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 3; k >= 0; --k) out.push_back(uint8_t(v >> (8 * k)));
}

// A record of `head`'s name and identifier holding `tile` as 8-bit samples without compression: gray where
// every pixel is, else RGB; its transparency written where a pixel is not opaque.
std::vector<uint8_t> write_pattern(const PatternHead& head, const PatternTile& tile) {
    const size_t n = size_t(tile.width) * size_t(tile.height);
    bool gray = true, opaque = true;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* p = &tile.rgba[k * 4];
        gray = gray && p[0] == p[1] && p[1] == p[2];
        opaque = opaque && p[3] == 255;
    }
    const int colours = gray ? 1 : 3;
    std::vector<uint8_t> out;
    put_u32(out, 1);
    put_u32(out, uint32_t(gray ? ColorMode::Grayscale : ColorMode::RGB));
    out.push_back(uint8_t(tile.height >> 8)), out.push_back(uint8_t(tile.height));
    out.push_back(uint8_t(tile.width >> 8)), out.push_back(uint8_t(tile.width));
    out.insert(out.end(), head.name.begin(), head.name.end());
    out.push_back(uint8_t(head.id.size()));
    out.insert(out.end(), head.id.begin(), head.id.end());
    std::vector<uint8_t> list;
    for (int32_t v : {0, 0, tile.height, tile.width}) put_u32(list, uint32_t(v));
    put_u32(list, uint32_t(colours));
    auto array = [&](int channel) {  // 0..2 a colour, 3 the transparency
        put_u32(list, 1);
        put_u32(list, uint32_t(4 + 16 + 2 + 1 + n));
        put_u32(list, 8);
        for (int32_t v : {0, 0, tile.height, tile.width}) put_u32(list, uint32_t(v));
        list.push_back(0), list.push_back(8), list.push_back(0);  // 8 bits a sample, raw
        for (size_t k = 0; k < n; ++k) list.push_back(tile.rgba[k * 4 + size_t(channel)]);
    };
    for (int c = 0; c < colours; ++c) array(c);
    if (!opaque) array(3);
    else put_u32(list, 0);
    put_u32(list, 0);  // no sheet mask
    put_u32(out, 3);
    put_u32(out, uint32_t(list.size()));
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

}  // namespace

bool change_patterns(std::vector<uint8_t>& block, const std::function<bool(PatternTile&)>& change) {
    std::vector<uint8_t> out;
    bool changed = false;
    Reader r(block.data(), block.size());
    try {
        while (r.remaining() >= 4) {
            const size_t start = r.position();
            const uint32_t length = r.u32("pattern");
            Reader one = r.sub(length, "pattern");
            r.skip(std::min<uint64_t>((4 - length % 4) % 4, r.remaining()), "pattern");
            const size_t end = r.position();
            PatternHead head;
            PatternTile tile;
            bool remade = false;
            try {
                if (read_head(one, head) && read_tile(one, head, tile)) {
                    const std::vector<uint8_t> before = tile.rgba;
                    remade = change(tile) && tile.rgba != before;
                }
            } catch (const LoadError&) {
                remade = false;  // a record that does not read is kept as it is
            }
            if (!remade) {
                out.insert(out.end(), block.begin() + std::ptrdiff_t(start), block.begin() + std::ptrdiff_t(end));
                continue;
            }
            const std::vector<uint8_t> record = write_pattern(head, tile);
            put_u32(out, uint32_t(record.size()));
            out.insert(out.end(), record.begin(), record.end());
            out.resize(out.size() + (4 - record.size() % 4) % 4, 0);
            changed = true;
        }
    } catch (const LoadError&) {
        return false;  // a block whose records lie is kept whole
    }
    if (!changed) return false;
    out.insert(out.end(), block.begin() + std::ptrdiff_t(r.position()), block.end());
    block = std::move(out);
    return true;
}

std::vector<PatternRecord> pattern_records(const std::vector<uint8_t>& block) {
    std::vector<PatternRecord> out;
    Reader r(block.data(), block.size());
    try {
        while (r.remaining() >= 4) {
            const uint32_t length = r.u32("pattern");
            r.need(length, "pattern");
            PatternRecord rec;
            rec.bytes.assign(r.here(), r.here() + length);
            Reader one = r.sub(length, "pattern");
            r.skip(std::min<uint64_t>((4 - length % 4) % 4, r.remaining()), "pattern");
            try {
                Reader head_reader = one;
                rec.version = head_reader.u32("pattern");
                rec.mode = head_reader.u32("pattern mode");
                rec.height = head_reader.u16("pattern size"), rec.width = head_reader.u16("pattern size");
                PatternHead head;
                if (read_head(one, head)) {
                    for (size_t k = 4; k + 1 < head.name.size(); k += 2)
                        rec.name.push_back(char16_t(head.name[k] << 8 | head.name[k + 1]));
                    if (!rec.name.empty() && rec.name.back() == u'\0') rec.name.pop_back();
                    rec.id = head.id;
                    rec.readable = read_tile(one, head, rec.tile);
                }
            } catch (const LoadError&) {
                rec.readable = false;  // a record that does not read keeps its bytes
            }
            out.push_back(std::move(rec));
        }
    } catch (const LoadError&) {
        // the rest of a block whose lengths lie is not a record
    }
    return out;
}

std::vector<uint8_t> pattern_block(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& record : records) {
        put_u32(out, uint32_t(record.size()));
        out.insert(out.end(), record.begin(), record.end());
        out.resize(out.size() + (4 - record.size() % 4) % 4, 0);
    }
    return out;
}

std::vector<uint8_t> pattern_record(const std::u16string& name, const std::string& id, const PatternTile& tile) {
    PatternHead head;
    put_u32(head.name, uint32_t(name.size() + 1));
    for (char16_t c : name) head.name.push_back(uint8_t(c >> 8)), head.name.push_back(uint8_t(c));
    head.name.push_back(0), head.name.push_back(0);
    head.id = id.substr(0, 255);
    return write_pattern(head, tile);
}

bool find_pattern(const Document& doc, const std::string& id, PatternTile& out) {
    for (const char* key : {"Patt", "Pat2", "Pat3"})
        for (const TaggedBlock& b : doc.blocks) {
            if (b.key != key) continue;
            Reader r(b.data.data(), b.data.size());
            try {
                while (r.remaining() >= 4) {
                    uint32_t length = r.u32("pattern");
                    Reader one = r.sub(length, "pattern");
                    r.skip(std::min<uint64_t>((4 - length % 4) % 4, r.remaining()), "pattern");
                    if (read_pattern(one, id, out)) return true;
                }
            } catch (const LoadError&) {
                out = PatternTile{};  // the rest of a block that lies is not read
            }
        }
    return false;
}

namespace {

// The pixels of `px` (a tile's RGBA, four samples a pixel) along canvas row `y` from column `x` into `out`.
template <class S>
void tile_row(const PatternTile& tile, const S* px, const PatternPlace& at, int32_t y, int32_t x, int32_t count, S* out) {
    const double inv = 1 / at.scale;
    auto wrap = [](double v, int32_t n) {
        double f = std::floor(v);
        int64_t i = std::isfinite(f) && std::fabs(f) < 1e15 ? int64_t(f) % n : 0;
        return int32_t(i < 0 ? i + n : i);
    };
    const S* row = px + size_t(wrap((y - at.origin_y) * inv, tile.height)) * size_t(tile.width) * 4;
    if (at.scale == 1 && at.origin_x == std::floor(at.origin_x)) {
        int32_t u = wrap(double(x) - at.origin_x, tile.width);
        for (int32_t k = 0; k < count; ++k) {
            std::memcpy(out + size_t(k) * 4, row + size_t(u) * 4, 4 * sizeof(S));
            if (++u == tile.width) u = 0;
        }
        return;
    }
    for (int32_t k = 0; k < count; ++k)
        std::memcpy(out + size_t(k) * 4, row + size_t(wrap((double(x) + k - at.origin_x) * inv, tile.width)) * 4, 4 * sizeof(S));
}

}  // namespace

void pattern_row(const PatternTile& tile, const PatternPlace& at, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    tile_row(tile, tile.rgba.data(), at, y, x, count, out);
}

void pattern_row(const PatternTile& tile, const PatternPlace& at, int32_t y, int32_t x, int32_t count, float* out) {
    tile_row(tile, tile.fine.data(), at, y, x, count, out);
}

}  // namespace psdfile
