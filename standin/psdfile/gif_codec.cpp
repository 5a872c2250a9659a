// GIF through giflib: decoding the first frame into 8-bit RGBA, placed on its logical screen as Pillow
// places it, and the encoder.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "export.h"
#include "raster_decode.h"

namespace psdfile {

namespace {

struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int count) {
    auto* source = static_cast<MemorySource*>(gif->UserData);
    size_t n = std::min(size_t(count > 0 ? count : 0), source->size - source->at);
    std::memcpy(out, source->data + source->at, n);
    source->at += n;
    return int(n);
}

// Every giflib failure becomes a LoadError here, with the library's own reason.
[[noreturn]] void fail_gif(int code) {
    const char* why = GifErrorString(code);
    throw LoadError(std::string("a GIF image that cannot be read: ") + (why ? why : "an unknown error"));
}
void check(int result, const GifFileType* gif) {
    if (result == GIF_ERROR) fail_gif(gif->Error);
}

struct CloseGif {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// The colour of every index a pixel can hold: the frame's table, an index past its end (or any index of
// a frame without a table) the grey of its own value, the transparent index without alpha.
std::array<uint32_t, 256> colours_of(const ColorMapObject* map, int transparent) {
    std::array<uint32_t, 256> colours;
    for (uint32_t i = 0; i < 256; ++i) colours[i] = i | i << 8 | i << 16 | 0xFF000000u;
    int count = map ? std::min(map->ColorCount, 256) : 0;
    for (int i = 0; i < count; ++i) {
        const GifColorType& c = map->Colors[i];
        colours[i] = uint32_t(c.Red) | uint32_t(c.Green) << 8 | uint32_t(c.Blue) << 16 | 0xFF000000u;
    }
    if (transparent >= 0) colours[transparent] &= 0x00FFFFFFu;
    return colours;
}

void put(uint8_t* out, uint32_t rgba) {
    out[0] = uint8_t(rgba), out[1] = uint8_t(rgba >> 8), out[2] = uint8_t(rgba >> 16), out[3] = uint8_t(rgba >> 24);
}

// The frame's rows into the screen: an interlaced frame stores every eighth row from the first, every
// eighth from the fifth, every fourth from the third, then every second from the second.
void read_frame(GifFileType* gif, const std::array<uint32_t, 256>& colours, Raster8& r) {
    const GifImageDesc& d = gif->Image;
    std::vector<GifByteType> line(size_t(d.Width));
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
        for (int y = start; y < d.Height; y += step) {
            check(DGifGetLine(gif, line.data(), d.Width), gif);
            uint8_t* out = r.rgba.data() + (size_t(d.Top + y) * r.width + size_t(d.Left)) * 4;
            for (int x = 0; x < d.Width; ++x) put(out + 4 * x, colours[line[size_t(x)]]);
        }
    }
}

// The transparent index a graphic control block names (its flags, delay and index), or `transparent`
// where it names none.
int transparency_of(const GifByteType* block, int transparent) {
    if (block == nullptr || (block[0] < 4 && (block[0] == 0 || (block[1] & 1))))
        throw LoadError("a GIF image that cannot be read: a graphic control block too short");
    return block[1] & 1 ? block[4] : transparent;
}

}  // namespace

Raster8 decode_gif(const uint8_t* data, size_t size, const DecodeOptions&) {
    if (size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0))
        throw LoadError("a GIF image that cannot be read: no GIF signature");
    MemorySource source{data, size};
    int error = 0;
    std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&source, read_memory, &error));
    if (!gif) fail_gif(error);
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        check(DGifGetRecordType(gif.get(), &record), gif.get());
        if (record == TERMINATE_RECORD_TYPE) throw LoadError("a GIF image that cannot be read: a file without a frame");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            check(DGifGetExtension(gif.get(), &code, &block), gif.get());
            if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparency_of(block, transparent);
            while (block != nullptr) check(DGifGetExtensionNext(gif.get(), &block), gif.get());
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        check(DGifGetImageDesc(gif.get()), gif.get());
        const GifImageDesc& d = gif->Image;
        // A frame reaching past the screen widens it, as Pillow reads it.
        uint64_t width = std::max<uint64_t>(uint64_t(d.Left) + uint64_t(d.Width), uint64_t(gif->SWidth));
        uint64_t height = std::max<uint64_t>(uint64_t(d.Top) + uint64_t(d.Height), uint64_t(gif->SHeight));
        check_raster_size(width, height, size);
        std::array<uint32_t, 256> colours = colours_of(d.ColorMap ? d.ColorMap : gif->SColorMap, transparent);
        Raster8 r;
        r.width = uint32_t(width), r.height = uint32_t(height);
        r.rgba.resize(size_t(width) * height * 4);
        // What the frame leaves of the screen: the transparent index where there is one, else index 0.
        const uint32_t around = colours[transparent >= 0 ? size_t(transparent) : 0];
        for (size_t p = 0; p < size_t(width) * height; ++p) put(r.rgba.data() + 4 * p, around);
        read_frame(gif.get(), colours, r);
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

}  // namespace

std::vector<uint8_t> encode_gif(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, const ExportSettings& s) {
    if (w > 65535 || h > 65535) throw ExportError("image too large for GIF");
    // The palette: the image's own colours when there are at most 255, else a 6x7x6 cube; the last
    // entry stands for the fully transparent pixels.
    // Colours by first appearance; the last one looked up is kept, as neighbours mostly share theirs.
    std::unordered_map<uint32_t, uint8_t> own;
    own.reserve(512);
    uint32_t last_key = 0xffffffffu;
    uint8_t last_index = 0;
    auto index_of = [&](uint32_t key) {
        if (key != last_key) last_key = key, last_index = own.find(key)->second;
        return last_index;
    };
    bool fits = true;
    for (size_t p = 0; p < size_t(w) * h && fits; ++p) {
        const uint8_t* px = &rgba[p * 4];
        if (px[3] < 128) continue;
        uint32_t key = (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];
        if (key == last_key) continue;
        if (own.find(key) == own.end()) {
            if (own.size() == 255) fits = false;
            else own.emplace(key, uint8_t(own.size()));
        }
        if (fits) index_of(key);
    }
    std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
    if (fits) {
        for (const auto& [key, index] : own)
            colours[index] = GifColorType{uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    } else {
        for (int r = 0, k = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b, ++k)
                    colours[size_t(k)] = GifColorType{uint8_t(r * 51), uint8_t(g * 255 / 6), uint8_t(b * 51)};
    }
    const uint8_t transparent = 255;
    std::vector<GifByteType> indices(size_t(w) * h);
    for (size_t p = 0; p < indices.size(); ++p) {
        const uint8_t* px = &rgba[p * 4];
        if (px[3] < 128) {
            indices[p] = transparent;
        } else if (fits) {
            indices[p] = index_of((uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2]);
        } else {
            int r = (px[0] * 5 + 127) / 255, g = (px[1] * 6 + 127) / 255, b = (px[2] * 5 + 127) / 255;
            indices[p] = GifByteType(r * 42 + g * 6 + b);
        }
    }
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (gif == nullptr) throw ExportError("cannot start the GIF encoder");
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    if (map != nullptr) map->SortFlag = s.gif_sorted;
    bool ok = map != nullptr && EGifPutScreenDesc(gif, int(w), int(h), s.gif_color_resolution, s.gif_background, map) != GIF_ERROR;
    GifByteType gce[4] = {0x01, 0, 0, transparent};  // graphics control: the transparent index
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR;
    ok = ok && EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, nullptr) != GIF_ERROR;
    for (uint32_t y = 0; y < h && ok; ++y) ok = EGifPutLine(gif, &indices[size_t(y) * w], int(w)) != GIF_ERROR;
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    if (!ok) throw ExportError("the GIF encoder failed");
    // The pixel aspect ratio byte of the logical screen descriptor, which giflib writes as zero.
    if (out.size() > 12) out[12] = uint8_t(s.gif_aspect);
    return out;
}

}  // namespace psdfile
