// A 64-bit digest of values and bytes, to tell later whether what it was taken of is still the same (not
// stored in any file: a digest is only compared with one taken in the same process).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace psdfile {

// A hash of what is fed to it, 64 bits at a time on four lanes.
class Digest {
public:
    void add(uint64_t v) {
        uint64_t& lane = lane_[n_++ & 3];
        lane = round(lane, v);
    }
    void add(const void* p, size_t bytes) {
        add(bytes);
        const uint8_t* b = static_cast<const uint8_t*>(p);
        size_t k = 0;
        for (; k + 32 <= bytes; k += 32)
            for (int j = 0; j < 4; ++j) {
                uint64_t v;
                std::memcpy(&v, b + k + 8 * size_t(j), 8);
                lane_[j] = round(lane_[j], v);
            }
        for (; k < bytes; k += 8) {
            uint64_t v = 0;
            std::memcpy(&v, b + k, std::min<size_t>(8, bytes - k));
            add(v);
        }
    }
    uint64_t value() const {
        uint64_t h = uint64_t(n_);
        for (uint64_t l : lane_) h = round(h ^ l, l >> 29);
        return h ^ (h >> 32);
    }

private:
    static uint64_t round(uint64_t acc, uint64_t v) {
        acc += v * 0xC2B2AE3D27D4EB4Full;
        acc = acc << 31 | acc >> 33;
        return acc * 0x9E3779B185EBCA87ull;
    }
    uint64_t lane_[4] = {1, 2, 3, 4};
    size_t n_ = 0;
};

}  // namespace psdfile
