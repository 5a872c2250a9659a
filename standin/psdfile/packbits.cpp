// PackBits rows over vectors (codecs.h), compiled for each unit Highway's targets name; the widest the
// processor has runs. Packing finds the run at a packet's start and the literal's end many bytes at a time,
// making the packets pack_bits_row_scalar() makes, byte for byte; unpacking writes a short packet as one
// vector and fails where check_bits_row() fails.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/psdfile/packbits.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "standin/psdfile/codecs.h"

HWY_BEFORE_NAMESPACE();
namespace psdfile {
namespace packbits {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Whether a literal ends before `j` (of a row of `size` bytes): a run of three starts there, or a run of two
// ends the row.
HWY_INLINE bool literal_ends(const uint8_t* in, size_t size, size_t j) {
    return j + 1 < size && in[j] == in[j + 1] && (j + 2 >= size || in[j + 1] == in[j + 2]);
}

// The packets of `in` (`size` bytes) at `out`, which has pack_bits_bound(size) bytes; the bytes written.
size_t Pack(const uint8_t* HWY_RESTRICT in, size_t size, uint8_t* HWY_RESTRICT out) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    uint8_t* o = out;
    size_t i = 0;
    while (i < size) {
        const uint8_t first = in[i];
        const size_t most = std::min<size_t>(size - i, 128);
        if (most >= 2 && in[i + 1] == first) {
            // A run: up to the first byte that differs, at most 128 (lanes past the row's end are not read;
            // those past 128 are cut off).
            const auto v = hn::Set(d, first);
            size_t k = 2;
            for (;;) {
                if (k >= most) break;
                if (i + k + lanes > size) {
                    while (k < most && in[i + k] == first) ++k;
                    break;
                }
                const intptr_t f = hn::FindFirstTrue(d, hn::Ne(hn::LoadU(d, in + i + k), v));
                if (f >= 0) {
                    k += size_t(f);
                    break;
                }
                k += lanes;
            }
            k = std::min(k, most);
            *o++ = static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(k)));
            *o++ = first;
            i += k;
            continue;
        }
        // A literal: up to where a run of three starts or a run of two ends the row, at most 128 bytes. It
        // cannot end at its first byte, which differs from the next.
        const size_t end = i + most;
        size_t j = i + 1;
        while (j < end) {
            if (j + 2 + lanes > size) {
                while (j < end && !literal_ends(in, size, j)) ++j;
                break;
            }
            const auto a = hn::LoadU(d, in + j), b = hn::LoadU(d, in + j + 1), c = hn::LoadU(d, in + j + 2);
            const intptr_t f = hn::FindFirstTrue(d, hn::And(hn::Eq(a, b), hn::Eq(b, c)));
            if (f >= 0) {
                j += size_t(f);
                break;
            }
            j += lanes;
        }
        const size_t count = std::min(j, end) - i;
        *o++ = static_cast<uint8_t>(count - 1);
        std::memcpy(o, in + i, count);
        o += count;
        i += count;
    }
    return size_t(o - out);
}

// One PackBits row of `size` bytes at `in` into `out` (`row_bytes` bytes): 0 when it fills the row, else where it
// fails (1 a literal past the row, 2 a repeat past the row, 3 a row shorter than its width). A packet of a
// vector or less is written as one where both rows have the room: the bytes past it lie in the row, ahead of
// where the packets after it write theirs.
int Unpack(const uint8_t* HWY_RESTRICT in, size_t size, uint8_t* HWY_RESTRICT out, size_t row_bytes) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0, o = 0;
    while (i < size && o < row_bytes) {
        const int8_t n = static_cast<int8_t>(in[i++]);
        if (n >= 0) {
            const size_t count = static_cast<size_t>(n) + 1;
            if (i + count > size || o + count > row_bytes) return 1;
            if (count <= lanes && i + lanes <= size && o + lanes <= row_bytes)
                hn::StoreU(hn::LoadU(d, in + i), d, out + o);
            else
                std::memcpy(out + o, in + i, count);
            i += count;
            o += count;
        } else if (n != -128) {
            const size_t count = static_cast<size_t>(1 - n);
            if (i >= size || o + count > row_bytes) return 2;
            const auto v = hn::Set(d, in[i]);
            if (count <= lanes && o + lanes <= row_bytes) {
                hn::StoreU(v, d, out + o);
            } else if (count >= lanes) {
                size_t k = 0;
                for (; k + lanes <= count; k += lanes) hn::StoreU(v, d, out + o + k);
                if (k < count) hn::StoreU(v, d, out + o + count - lanes);  // the last lanes, again
            } else {
                std::memset(out + o, in[i], count);
            }
            ++i;
            o += count;
        }
    }
    return o != row_bytes ? 3 : 0;
}

}  // namespace HWY_NAMESPACE
}  // namespace packbits
}  // namespace psdfile
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"
#include "standin/imaging/thread_scratch.h"

namespace psdfile {
namespace packbits {

size_t pack(const uint8_t* in, size_t size, uint8_t* out) {
    static const auto kernel = IMAGING_VECTOR(Pack);
    return kernel(in, size, out);
}

}  // namespace packbits

std::array<PackBitsLoop, 3> pack_bits_loops() {
    using namespace packbits;
    const int unit = imaging::vector_unit();
    return {unit >= 2 ? IMAGING_AVX2(Pack) : nullptr, unit >= 1 ? IMAGING_SSE4(Pack) : nullptr, &HWY_STATIC_DISPATCH(Pack)};
}

size_t pack_bits(const uint8_t* in, size_t size, uint8_t* out) { return packbits::pack(in, size, out); }

void unpack_bits_row(const uint8_t* in, size_t size, uint8_t* out, size_t row_bytes) {
    using namespace packbits;
    static const auto kernel = IMAGING_VECTOR(Unpack);
    switch (kernel(in, size, out, row_bytes)) {
    case 0: return;
    case 1: throw LoadError("run-length literal past the row");
    case 2: throw LoadError("run-length repeat past the row");
    default: throw LoadError("run-length row shorter than its width");
    }
}

void pack_bits_row(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    // Packed into this thread's scratch (grown once to the widest row), then appended: the output takes
    // only the bytes the row packs to.
    static imaging::ThreadScratch<std::vector<uint8_t>> scratch_held;
    std::vector<uint8_t>& scratch = scratch_held.get();
    const size_t bound = pack_bits_bound(size);
    if (scratch.size() < bound) scratch.resize(bound);
    const size_t n = packbits::pack(in, size, scratch.data());
    out.insert(out.end(), scratch.data(), scratch.data() + n);
}

}  // namespace psdfile

#endif  // HWY_ONCE
