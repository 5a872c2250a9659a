// Fuzz target: ICC profiles from any bytes, as a document's profile resource or a member's stream gives
// them. A profile the checks accept must open, join sRGB both ways at every sample size and convert a row of
// pixels and one colour; the same bytes read again must give the same profile. Bytes the checks refuse give
// none, never a crash.
#include <cstdio>
#include <cstdlib>

#include "standin/imaging/icc_transforms.h"

namespace icc = imaging::icc;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    icc::Space space = icc::Space::RGB;
    const icc::ProfileRef p = icc::read_any(data, size, space);
    if (p == nullptr) return 0;
    if (p->space() != space) fail("the profile is of another space than its header's");
    if (icc::read_any(data, size, space) != p) fail("the same bytes read again give another profile");
    // A row of 64 pixels of every sample size, through the profile to sRGB and back.
    alignas(16) static unsigned char in[4][64 * 4], mid[3][64 * 4], back[4][64 * 4];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 64 * 4; ++i) in[k][i] = static_cast<unsigned char>(i * (k + 3) + data[i % size]);
    for (int bytes : {1, 2, 4}) {
        if (bytes == 4)  // floats of 0..1 (the bytes above make any bit pattern, NaN included)
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 64; ++i) reinterpret_cast<float*>(in[k])[i] = float(in[k][i * 4]) / 255.0f;
        const void* src[4] = {in[0], in[1], in[2], in[3]};
        void* rgb[3] = {mid[0], mid[1], mid[2]};
        const void* rgb_in[3] = {mid[0], mid[1], mid[2]};
        void* out[4] = {back[0], back[1], back[2], back[3]};
        icc::transform(p, bytes, icc::srgb(), bytes)->planes(src, rgb, 64);
        icc::transform(icc::srgb(), bytes, p, bytes)->planes(rgb_in, out, 64);
        uint32_t argb[64] = {};
        icc::transform(p, bytes, icc::srgb(), 1)->argb(src, argb, 64);
    }
    const double colour[4] = {0.25, 0.5, 0.75, 1.0};
    double rgb[4];
    icc::convert_colour(p, colour, icc::srgb(), rgb);
    return 0;
}
