// The filter mask (filter_mask.h). The filter effects block is a version (4 bytes), then records, each a
// length (8 bytes, the record padded to 4) and: the id (a Pascal string), a version (4), a length (8) of
// the channels' part: their rectangle (top, left, bottom, right), depth and channel count, then for each
// channel and for the user and sheet masks after them a written flag (4) and, where written, a length (8),
// a compression (2) and the data. After that part a flag (1) and, where set, the mask: its rectangle, a
// length (8), a compression (2) and its data, in the channels' codecs.
#include "psd/layers/smartfilters/filter_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "standin/psdfile/bytes.h"
#include "standin/psdfile/codecs.h"

namespace standin::filter_mask {

namespace {

imaging::Rect rect_of(psdfile::Reader& r) {
    const int32_t top = r.i32("filter mask rectangle"), left = r.i32("filter mask rectangle");
    const int32_t bottom = r.i32("filter mask rectangle"), right = r.i32("filter mask rectangle");
    if (bottom < top || right < left || int64_t(bottom) - top > 300000 || int64_t(right) - left > 300000)
        throw psdfile::LoadError("filter mask rectangle out of order");
    return imaging::Rect{left, top, right - left, bottom - top};
}

// Decoded data of `rect` at `depth` (2 bytes of compression first, `length` in all), as 8-bit samples.
std::vector<uint8_t> samples(psdfile::Reader& r, uint64_t length, const imaging::Rect& rect, uint32_t depth, bool large) {
    if (length < 2) throw psdfile::LoadError("filter mask data cut short");
    const uint16_t compression = r.u16("filter mask compression");
    const uint32_t bytes = depth == 16 ? 2 : depth == 32 ? 4 : 1;
    if (depth != 8 && depth != 16 && depth != 32) throw psdfile::LoadError("filter mask of an unknown depth");
    std::vector<uint8_t> data = psdfile::decode_channel(r, compression, uint32_t(rect.height), size_t(rect.width) * bytes,
                                                        uint32_t(rect.width), uint16_t(depth), large, length - 2);
    if (bytes == 1) return data;
    std::vector<uint8_t> out(size_t(rect.width) * size_t(rect.height));
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = &data[i * bytes];
        if (bytes == 2) {
            out[i] = uint8_t((uint32_t(p[0]) << 8 | p[1]) * 255 / 65535);
        } else {
            const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            float f;
            std::memcpy(&f, &bits, 4);
            out[i] = uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255));
        }
    }
    return out;
}

}  // namespace

Mask read_mask(const std::vector<psdfile::TaggedBlock>& blocks, const std::string& id, bool large) {
    Mask out;
    if (id.empty()) return out;
    for (const psdfile::TaggedBlock& b : blocks) {
        if (b.key != "FXid" && b.key != "FEid") continue;
        psdfile::Reader r(b.data.data(), b.data.size());
        r.u32("filter effects version");
        while (r.remaining() >= 8) {
            const uint64_t length = r.u64("filter effects record");
            psdfile::Reader rec = r.sub(length, "filter effects record");
            r.skip(std::min<uint64_t>((4 - length % 4) % 4, r.remaining()), "filter effects padding");
            const uint8_t n = rec.u8("filter effects id");
            rec.need(n, "filter effects id");
            const std::string name(reinterpret_cast<const char*>(rec.here()), n);
            rec.skip(n, "filter effects id");
            if (name != id) continue;
            rec.u32("filter effects version");
            const uint64_t part = rec.u64("filter effects channels");
            psdfile::Reader channels = rec.sub(part, "filter effects channels");
            rect_of(channels);
            const uint32_t depth = channels.u32("filter effects depth");
            (void)depth;
            if (rec.at_end() || rec.u8("filter mask flag") == 0) return out;
            out.rect = rect_of(rec);
            const uint64_t data = rec.u64("filter mask length");
            psdfile::Reader in = rec.sub(data, "filter mask");
            out.px = samples(in, data, out.rect, depth, large);
            out.present = true;
            return out;
        }
    }
    return out;
}

}  // namespace standin::filter_mask
