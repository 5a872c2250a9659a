// GIF: decoding the first frame into 8-bit RGBA or planes (read here: LZW code sizes up to 11, which giflib refuses),
// placed on its logical screen as Pillow places it, and the encoder through giflib.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "export.h"
#include "palette.h"
#include "raster_decode.h"

namespace psdfile {

namespace {

[[noreturn]] __attribute__((noinline)) void refuse(const std::string& why) {
    throw LoadError("a GIF image that cannot be read: " + why);
}

// The file's bytes read in order; running past their end names what was being read.
struct GifBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte(const char* what) {
        if (at >= size) refuse(std::string("the data ends early, in ") + what);
        return data[at++];
    }
    uint32_t le16(const char* what) {
        uint32_t low = byte(what);
        return low | uint32_t(byte(what)) << 8;
    }
    const uint8_t* take(size_t n, const char* what) {
        if (n > size - at) refuse(std::string("the data ends early, in ") + what);
        at += n;
        return data + at - n;
    }
    // Sub-blocks up to their terminator, passed over.
    void skip_blocks(const char* what) {
        for (uint8_t n; (n = byte(what)) != 0;) take(n, what);
    }
};

// A colour table of 2 << (flags & 7) entries, when the flags say there is one: RGBA with alpha 255.
void read_table(GifBytes& in, uint8_t flags, std::array<uint32_t, 256>& colours, const char* what) {
    const size_t count = size_t(2) << (flags & 7);
    const uint8_t* p = in.take(count * 3, what);
    for (size_t i = 0; i < count; ++i, p += 3)
        colours[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
}

// The frame's LZW data decoded into `width` x `height` indexes, each handed to `put(k, index)` as the k-th
// of the order the file stores them in (an index of more than a byte keeps its low byte, as Pillow keeps it). Codes of up to 12 bits, a
// minimum code size of 1 to 11 (Pillow reads 11, giflib refuses it); data that ends before the pixels and a
// code that names no entry yet are faults.
template <class Put>
void decode_lzw(GifBytes& in, uint32_t width, uint32_t height, Put put) {
    const int minimum = in.byte("the frame's LZW code size");
    if (minimum < 1 || minimum > 11) refuse("an LZW code size of " + std::to_string(minimum) + " (1 to 11 are read)");
    const uint32_t clear = 1u << minimum, end = clear + 1;
    static thread_local uint16_t prefix[4096];
    static thread_local uint8_t suffix[4096], first[4096];
    uint8_t stack[4097];
    for (uint32_t c = 0; c < clear; ++c) prefix[c] = 0xFFFF, suffix[c] = uint8_t(c), first[c] = uint8_t(c);
    const size_t total = size_t(width) * height;
    size_t written = 0;
    uint32_t next = end + 1, bits = uint32_t(minimum) + 1, previous = 0xFFFF, acc = 0, held = 0;
    bool done = false;
    for (uint8_t n; !done && (n = in.byte("the frame's LZW data")) != 0;) {
        const uint8_t* block = in.take(n, "the frame's LZW data");
        for (uint8_t k = 0; k < n && !done; ++k) {
            acc |= uint32_t(block[k]) << held, held += 8;
            while (held >= bits && !done) {
                const uint32_t code = acc & ((1u << bits) - 1);
                acc >>= bits, held -= bits;
                if (code == clear) {
                    next = end + 1, bits = uint32_t(minimum) + 1, previous = 0xFFFF;
                    continue;
                }
                if (code == end) {
                    done = true;
                    break;
                }
                if (code > next || (code == next && previous == 0xFFFF)) refuse("an LZW code that names no entry");
                // The entry's bytes, last first; a code just being made is the previous one and its first byte.
                size_t depth = 0;
                uint32_t c = code == next ? previous : code;
                if (code == next) stack[depth++] = first[previous];
                for (; c != 0xFFFF; c = prefix[c]) stack[depth++] = suffix[c];
                while (depth > 0 && written < total) put(written++, stack[--depth]);
                if (previous != 0xFFFF && next < 4096) {
                    prefix[next] = uint16_t(previous), suffix[next] = first[code == next ? previous : code];
                    first[next] = first[previous];
                    if (++next == (1u << bits) && bits < 12) ++bits;
                }
                previous = code;
                if (written == total) done = true;
            }
        }
    }
    if (written < total)
        refuse("the frame's LZW data ends after " + std::to_string(written) + " of its " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels");
    if (done) in.skip_blocks("the frame's LZW data");
}

// The transparent index a graphic control block names (its flags, delay and index), or `transparent`
// where it names none.
int transparency_of(const uint8_t* block, size_t n, int transparent) {
    if (n < 4 && (n == 0 || (block[0] & 1))) refuse("a graphic control block too short");
    return block[0] & 1 ? block[3] : transparent;
}

void put(uint8_t* out, uint32_t rgba) {
    out[0] = uint8_t(rgba), out[1] = uint8_t(rgba >> 8), out[2] = uint8_t(rgba >> 16), out[3] = uint8_t(rgba >> 24);
}

}  // namespace

Raster8 decode_gif(const uint8_t* data, size_t size, const DecodeOptions& options) {
    if (size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0))
        refuse("no GIF signature");
    GifBytes in{data, size, 6};
    const uint32_t screen_w = in.le16("the logical screen descriptor"), screen_h = in.le16("the logical screen descriptor");
    const uint8_t screen_flags = in.byte("the logical screen descriptor");
    in.take(2, "the logical screen descriptor");  // the background index and the aspect ratio
    // The colour of every index: the frame's table (else the screen's), an index past its end the gray of
    // its own value, the transparent index without alpha.
    std::array<uint32_t, 256> global;
    for (uint32_t i = 0; i < 256; ++i) global[i] = i | i << 8 | i << 16 | 0xFF000000u;
    if (screen_flags & 0x80) read_table(in, screen_flags, global, "the global colour table");
    int transparent = -1;
    for (;;) {
        const uint8_t introducer = in.byte("the blocks before the first frame");
        if (introducer == 0x3B) refuse("a file without a frame");
        if (introducer == 0x21) {
            const uint8_t label = in.byte("an extension");
            if (label == 0xF9) {
                const uint8_t n = in.byte("a graphic control block");
                transparent = transparency_of(in.take(n, "a graphic control block"), n, transparent);
            }
            in.skip_blocks("an extension");
            continue;
        }
        if (introducer != 0x2C) refuse("a block of kind " + std::to_string(introducer) + " before the first frame");
        const uint32_t left = in.le16("the image descriptor"), top = in.le16("the image descriptor");
        const uint32_t w = in.le16("the image descriptor"), h = in.le16("the image descriptor");
        const uint8_t flags = in.byte("the image descriptor");
        if (w == 0 || h == 0) refuse("a frame of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
        // A frame reaching past the screen widens it, as Pillow reads it.
        const uint64_t width = std::max<uint64_t>(uint64_t(left) + w, screen_w);
        const uint64_t height = std::max<uint64_t>(uint64_t(top) + h, screen_h);
        check_raster_size(width, height, size);
        std::array<uint32_t, 256> colours = global;
        if (flags & 0x80) {
            for (uint32_t i = 0; i < 256; ++i) colours[i] = i | i << 8 | i << 16 | 0xFF000000u;
            read_table(in, flags, colours, "the frame's colour table");
        }
        if (transparent >= 0) colours[size_t(transparent)] &= 0x00FFFFFFu;
        Raster8 r;
        r.width = uint32_t(width), r.height = uint32_t(height);
        // What the frame leaves of the screen: the transparent index where there is one, else index 0.
        const uint32_t around = colours[transparent >= 0 ? size_t(transparent) : 0];
        // The row of the screen each stored row goes to: an interlaced frame stores every eighth row from the
        // first, every eighth from the fifth, every fourth from the third, then every second from the second.
        static constexpr uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const bool interlaced = (flags & 0x40) != 0;
        std::vector<uint32_t> rows;
        rows.reserve(h);
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
            for (uint32_t y = interlaced ? kStart[pass] : 0; y < h; y += interlaced ? kStep[pass] : 1) rows.push_back(top + y);
        if (options.planes) {  // each index's colour straight into the planes
            start_planes(r, r.width, r.height);
            uint8_t* planes[4];
            for (int k = 0; k < 4; ++k) {
                planes[k] = r.deep.plane<uint8_t>(k).px;
                std::memset(planes[k], uint8_t(around >> (8 * k)), r.deep.count());
            }
            decode_lzw(in, w, h, [&](size_t k, uint8_t index) {
                const size_t at = size_t(rows[k / w]) * r.width + left + k % w;
                const uint32_t c = colours[index];
                planes[0][at] = uint8_t(c), planes[1][at] = uint8_t(c >> 8), planes[2][at] = uint8_t(c >> 16);
                planes[3][at] = uint8_t(c >> 24);
            });
            return r;
        }
        r.rgba.resize(size_t(width) * height * 4);
        for (size_t p = 0; p < size_t(width) * height; ++p) put(r.rgba.data() + 4 * p, around);
        // Each index straight into its pixel.
        uint8_t* const pixels = r.rgba.data();
        decode_lzw(in, w, h, [&](size_t k, uint8_t index) {
            put(pixels + (size_t(rows[k / w]) * r.width + left + k % w) * 4, colours[index]);
        });
        return r;
    }
}

// ---- encoder --------------------------------------------------------------------------------------

namespace {

int gif_append(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

inline uint32_t key_of(const uint8_t* px) { return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]; }

}  // namespace

// The palette: the image's own colours when there are few enough (256 where no pixel is transparent, else
// 255); else, with palette correction, an adaptive palette of 255 (palette.h), without it a fixed 6x7x6
// cube. Entry 255 stands for the fully transparent pixels where some are. A sorted palette lists its colours
// by how many pixels use them, most first.
std::vector<uint8_t> encode_gif(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, const ExportSettings& s) {
    if (w > 65535 || h > 65535) throw ExportError("image too large for GIF");
    const size_t pixels = size_t(w) * h;
    bool clear = false;  // some pixel is transparent
    for (size_t p = 0; p < pixels && !clear; ++p) clear = rgba[p * 4 + 3] < 128;
    const size_t room = clear ? 255 : 256;
    // Colours by first appearance; the last one looked up is kept, as neighbours mostly share theirs.
    std::unordered_map<uint32_t, uint16_t> own;
    own.reserve(512);
    bool fits = true;
    for (size_t p = 0, last = SIZE_MAX; p < pixels && fits; ++p) {
        const uint8_t* px = &rgba[p * 4];
        const uint32_t key = key_of(px);
        if (px[3] < 128 || key == last) continue;
        last = key;
        if (own.find(key) == own.end()) {
            if (own.size() == room) fits = false;
            else own.emplace(key, uint16_t(own.size()));
        }
    }
    std::vector<GifColorType> colours;
    std::unique_ptr<AdaptivePalette> adaptive;
    if (fits) {
        colours.resize(own.size());
        for (const auto& [key, index] : own) colours[index] = GifColorType{uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    } else if (s.gif_adaptive) {
        adaptive = std::make_unique<AdaptivePalette>(rgba, 255);
        for (const PaletteColour& c : adaptive->colours()) colours.push_back(GifColorType{c.r, c.g, c.b});
    } else {
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b) colours.push_back(GifColorType{uint8_t(r * 51), uint8_t(g * 255 / 6), uint8_t(b * 51)});
    }
    const uint8_t transparent = 255;
    std::vector<GifByteType> indices(pixels);
    {
        // The fixed cube's nearest entry of each colour, looked up once for each cell of 6 bits a channel (its
        // centre).
        std::vector<uint16_t> cube(fits || adaptive ? 0 : size_t(1) << 18, 0xFFFF);
        auto nearest = [&](const uint8_t* px) {
            uint16_t& hit = cube[size_t(px[0] >> 2) << 12 | size_t(px[1] >> 2) << 6 | size_t(px[2] >> 2)];
            if (hit == 0xFFFF) {
                const int r = (px[0] & ~3) + 2, g = (px[1] & ~3) + 2, b = (px[2] & ~3) + 2;
                int best = 0, distance = INT32_MAX;
                for (size_t k = 0; k < colours.size(); ++k) {
                    const GifColorType& c = colours[k];
                    const int d = (c.Red - r) * (c.Red - r) + (c.Green - g) * (c.Green - g) + (c.Blue - b) * (c.Blue - b);
                    if (d < distance) distance = d, best = int(k);
                }
                hit = uint16_t(best);
            }
            return uint8_t(hit);
        };
        uint32_t last_key = 0xFFFFFFFFu;
        uint8_t last_index = 0;
        for (size_t p = 0; p < pixels; ++p) {
            const uint8_t* px = &rgba[p * 4];
            if (px[3] < 128) {
                indices[p] = transparent;
                continue;
            }
            const uint32_t key = key_of(px);
            if (key != last_key)
                last_key = key, last_index = fits ? uint8_t(own.find(key)->second) : adaptive ? adaptive->index_of(px) : nearest(px);
            indices[p] = last_index;
        }
    }
    colours.resize(256, GifColorType{0, 0, 0});
    if (s.gif_sorted) {
        std::array<uint64_t, 256> used{};
        for (GifByteType i : indices) ++used[i];
        std::vector<uint8_t> order(clear ? 255 : 256);  // the transparent entry stays last
        for (size_t k = 0; k < order.size(); ++k) order[k] = uint8_t(k);
        std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return used[a] > used[b]; });
        std::array<uint8_t, 256> place;
        std::vector<GifColorType> sorted(colours);
        for (size_t k = 0; k < order.size(); ++k) place[order[k]] = uint8_t(k), sorted[k] = colours[order[k]];
        if (clear) place[transparent] = transparent;
        colours = std::move(sorted);
        for (GifByteType& i : indices) i = place[i];
    }
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (gif == nullptr) throw ExportError("cannot start the GIF encoder");
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    if (map != nullptr) map->SortFlag = s.gif_sorted;
    bool ok = map != nullptr && EGifPutScreenDesc(gif, int(w), int(h), s.gif_color_resolution, s.gif_background, map) != GIF_ERROR;
    // Graphics control: the transparent index, where some pixel is (else entry 255 may be a colour).
    GifByteType gce[4] = {GifByteType(clear ? 0x01 : 0x00), 0, 0, transparent};
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR;
    ok = ok && EGifPutImageDesc(gif, 0, 0, int(w), int(h), s.gif_interlaced, nullptr) != GIF_ERROR;
    // Interlaced: every eighth row from the first, every eighth from the fifth, every fourth from the
    // third, then every second from the second.
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (s.gif_interlaced ? 4 : 1); ++pass)
        for (uint32_t y = s.gif_interlaced ? kStart[pass] : 0; y < h && ok; y += s.gif_interlaced ? kStep[pass] : 1)
            ok = EGifPutLine(gif, &indices[size_t(y) * w], int(w)) != GIF_ERROR;
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    if (!ok) throw ExportError("the GIF encoder failed");
    // The pixel aspect ratio byte of the logical screen descriptor, which giflib writes as zero.
    if (out.size() > 12) out[12] = uint8_t(s.gif_aspect);
    return out;
}

// Each frame encoded alone, then joined: the first keeps its file's screen and global palette, followed by
// the looping extension; each further frame's palette becomes the local palette of its image.
std::vector<uint8_t> encode_gif_animation(const std::vector<GifFrame>& frames, const ExportSettings& s, int32_t loops) {
    if (frames.empty()) throw ExportError("no frame to write");
    std::vector<uint8_t> out;
    for (size_t k = 0; k < frames.size(); ++k) {
        const GifFrame& f = frames[k];
        if (f.width != frames[0].width || f.height != frames[0].height) throw ExportError("frames of different sizes");
        const std::vector<uint8_t> one = encode_gif(f.rgba, f.width, f.height, s);
        // Header and screen (13 bytes), the global palette the screen's flags give, then the frame's blocks.
        if (one.size() < 14 || !(one[10] & 0x80)) throw ExportError("the GIF encoder gave no palette");
        const size_t table = size_t(3) << ((one[10] & 7) + 1);
        size_t at = 13 + table;
        if (k == 0) {
            out.assign(one.begin(), one.begin() + long(at));
            std::memcpy(out.data(), "GIF89a", 6);
            const uint8_t loop[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                      0x03, 0x01, uint8_t(loops & 0xFF), uint8_t((loops >> 8) & 0xFF), 0x00};
            out.insert(out.end(), loop, loop + sizeof loop);
        }
        // The graphics control extension encode_gif() writes first: the delay and the disposal set in it.
        if (at + 8 > one.size() || one[at] != 0x21 || one[at + 1] != 0xF9) throw ExportError("the GIF encoder gave no control block");
        std::vector<uint8_t> control(one.begin() + long(at), one.begin() + long(at + 8));
        control[3] = uint8_t((control[3] & 0xE3) | ((std::clamp(f.disposal, 0, 3) & 7) << 2));
        control[4] = uint8_t(f.delay & 0xFF), control[5] = uint8_t((f.delay >> 8) & 0xFF);
        out.insert(out.end(), control.begin(), control.end());
        at += 8;
        if (at + 10 > one.size() || one[at] != 0x2C) throw ExportError("the GIF encoder gave no image");
        out.insert(out.end(), one.begin() + long(at), one.begin() + long(at + 10));
        if (k > 0) {  // the frame's own palette, local to its image
            out.back() = uint8_t(out.back() | 0x80 | (one[10] & 7));
            out.insert(out.end(), one.begin() + 13, one.begin() + long(13 + table));
        }
        at += 10;
        out.insert(out.end(), one.begin() + long(at), one.end() - 1);  // the image's data, without the trailer
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace psdfile
