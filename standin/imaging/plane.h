// The pixel planes the imaging operations work on: rows of samples over memory the caller owns (views), and
// an owned plane that holds its samples. Pixels are 32-bit ARGB values (alpha in the top byte, colour not
// premultiplied); a mask or a single channel is a plane of bytes. Nothing here knows of any file format.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

// `width` x `height` samples at `px`, rows `stride` samples apart (stride >= width).
template <class T>
struct PlaneOf {
    T* px = nullptr;
    int32_t width = 0, height = 0;
    ptrdiff_t stride = 0;

    T* row(int32_t y) const { return px + static_cast<ptrdiff_t>(y) * stride; }
    T& at(int32_t x, int32_t y) const { return row(y)[x]; }
    size_t count() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    bool empty() const { return width <= 0 || height <= 0; }
    // The same samples, read only.
    operator PlaneOf<const T>() const { return {px, width, height, stride}; }
};

using Plane = PlaneOf<uint32_t>;             // ARGB pixels
using ConstPlane = PlaneOf<const uint32_t>;
using Mask = PlaneOf<uint8_t>;               // one byte a pixel: a mask, a channel, coverage
using ConstMask = PlaneOf<const uint8_t>;

// Faults in the pages of [start, start + bytes) on the row threads, each zeroed by the kernel on the thread that
// asks: for a buffer about to be filled by one thread, most of whose first cost that zeroing is.
void populate(void* start, size_t bytes);

// `count` samples of `fill`. Large buffers ask for huge pages before they are first touched (a fresh 64 MiB
// plane then costs a few dozen page faults instead of sixteen thousand), and have them made on every core.
template <class T>
std::vector<T> new_samples(size_t count, T fill = T()) {
    std::vector<T> v;
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;
    if (count * sizeof(T) >= 4 * kHuge) {
        v.reserve(count);
        const uintptr_t start = reinterpret_cast<uintptr_t>(v.data()), end = start + count * sizeof(T);
        const uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = end & ~(kHuge - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // advice only
        populate(v.data(), count * sizeof(T));
    }
    v.assign(count, fill);
    return v;
}

// A plane that owns its samples, rows packed (stride == width).
template <class T>
struct OwnedPlane {
    int32_t width = 0, height = 0;
    std::vector<T> px;

    OwnedPlane() = default;
    OwnedPlane(int32_t w, int32_t h, T fill = T())
        : width(w), height(h), px(new_samples<T>(static_cast<size_t>(w) * static_cast<size_t>(h), fill)) {}
    PlaneOf<T> view() { return {px.data(), width, height, width}; }
    PlaneOf<const T> view() const { return {px.data(), width, height, width}; }
};

using Image = OwnedPlane<uint32_t>;
using OwnedMask = OwnedPlane<uint8_t>;

// ---- ARGB samples ----

inline uint32_t alpha_of(uint32_t argb) { return argb >> 24; }
inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// The colour scaled by its alpha (rounded as a straight 8-bit product), and back (each colour at most 255).
inline uint32_t premultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    if (a == 0) return 0;
    auto mul = [a](uint32_t c) { uint32_t t = a * c + 128; return (t + (t >> 8)) >> 8; };
    return a << 24 | mul(p >> 16 & 0xFF) << 16 | mul(p >> 8 & 0xFF) << 8 | mul(p & 0xFF);
}
inline uint32_t unpremultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 255 || a == 0) return p;
    auto div = [a](uint32_t c) { uint32_t v = (c * 255 + a / 2) / a; return v > 255 ? 255 : v; };
    return a << 24 | div(p >> 16 & 0xFF) << 16 | div(p >> 8 & 0xFF) << 8 | div(p & 0xFF);
}

// Integer rectangle [x, x + width) x [y, y + height).
struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int64_t right() const { return int64_t(x) + width; }
    int64_t bottom() const { return int64_t(y) + height; }
};

}  // namespace imaging
