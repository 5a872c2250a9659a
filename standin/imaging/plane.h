// The pixel planes the imaging operations work on: rows of samples over memory the caller owns (views), and
// an owned plane that holds its samples. Pixels are 32-bit ARGB values (alpha in the top byte, colour not
// premultiplied); a mask or a single channel is a plane of bytes. Nothing here knows of any file format.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "threads.h"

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

// The storage of owned samples (SampleAllocator), zero when fresh.
namespace storage {

// Blocks of at least four huge pages are mapped: their pages are the kernel's fresh zeros, made on every core
// when the block is, and returned whole when freed.
constexpr uintptr_t kHuge = uintptr_t(1) << 21;
constexpr size_t kMapped = 4 * kHuge;

inline size_t page_size() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

inline size_t mapped_length(size_t bytes) { return (bytes + page_size() - 1) / page_size() * page_size(); }

// Faults in the pages of [start, start + bytes) on this thread, each zeroed by the kernel where it is new (the
// bytes of the first page before `start` are faulted in too, unchanged). A kernel that refuses leaves the
// pages to the first write.
inline void fault_in(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t from = reinterpret_cast<uintptr_t>(start), page = from & ~uintptr_t(page_size() - 1);
    madvise(reinterpret_cast<void*>(page), bytes + (from - page), MADV_POPULATE_WRITE);
#else
    (void)start, (void)bytes;
#endif
}

// Faults in the pages of a mapped block on the row threads, in pieces of whole huge pages so that no two
// threads wait on the same one (the writes of an operation over rows would otherwise fault each huge page on
// one thread while the others wait for it).
inline void populate(void* start, size_t bytes) {
    constexpr uintptr_t kPiece = 2 * kHuge;
    const uintptr_t from = reinterpret_cast<uintptr_t>(start), to = from + bytes;
    const uintptr_t first = from & ~(kPiece - 1);
    const size_t pieces = size_t((to - first + kPiece - 1) / kPiece);
    imaging::parallel_indexes(pieces, threads_for(bytes), [&](unsigned, size_t k) {
        const uintptr_t a = std::max(from, first + k * kPiece), b = std::min(to, first + (k + 1) * kPiece);
        if (a < b) fault_in(reinterpret_cast<void*>(a), b - a);
    });
}

// Whether the block made now on this thread is for a plane its maker writes whole, faulting its pages in
// itself (each huge page on the thread that writes it): such a plane is made under an Unfilled, and may be
// given a block freed lately, still mapped, holding the samples it held. Any other block is fresh zeros.
inline thread_local bool unfilled = false;
struct Unfilled {
    bool was = unfilled;
    explicit Unfilled(bool whole = true) { unfilled = was || whole; }
    ~Unfilled() { unfilled = was; }
    Unfilled(const Unfilled&) = delete;
    Unfilled& operator=(const Unfilled&) = delete;
};

// The mapped blocks freed lately (at most kKeptBlocks, of at most kKeptBytes together), for planes made
// Unfilled: the same operation repeated finds its planes' pages made already (an image of several planes, all
// of them). Only blocks of a length such a plane asked for lately are kept: a process that makes no such plane
// keeps none.
constexpr size_t kKeptBytes = size_t(256) << 20;
constexpr int kKeptBlocks = 8;
struct Kept {
    std::mutex lock;
    void* block[kKeptBlocks] = {};  // the newest first, the kept ones before the empty slots
    size_t length[kKeptBlocks] = {};
    size_t wanted[2] = {0, 0};  // the lengths planes made Unfilled asked for last
    // A block of `length` bytes, null for none; the length is wanted from now on.
    void* take(size_t bytes) {
        const std::lock_guard<std::mutex> hold(lock);
        if (wanted[0] != bytes) wanted[1] = wanted[0], wanted[0] = bytes;
        for (int k = 0; k < kKeptBlocks && block[k] != nullptr; ++k)
            if (length[k] == bytes) {
                void* p = block[k];
                for (int j = k; j + 1 < kKeptBlocks; ++j) block[j] = block[j + 1], length[j] = length[j + 1];
                block[kKeptBlocks - 1] = nullptr, length[kKeptBlocks - 1] = 0;
                return p;
            }
        return nullptr;
    }
    // Keeps the block, unmapping the oldest where that makes more than kKeptBlocks or more than kKeptBytes;
    // false for a block larger than that or of a length not wanted.
    bool keep(void* p, size_t bytes) {
        if (bytes > kKeptBytes) return false;
        void* dropped[kKeptBlocks] = {};
        size_t dropped_length[kKeptBlocks] = {};
        int drops = 0;
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (bytes != wanted[0] && bytes != wanted[1]) return false;
            if (block[kKeptBlocks - 1] != nullptr)
                dropped[drops] = block[kKeptBlocks - 1], dropped_length[drops++] = length[kKeptBlocks - 1];
            for (int j = kKeptBlocks - 1; j > 0; --j) block[j] = block[j - 1], length[j] = length[j - 1];
            block[0] = p, length[0] = bytes;
            // The newest that fit together stay; the older go.
            size_t total = 0;
            int k = 0;
            for (; k < kKeptBlocks && block[k] != nullptr && total + length[k] <= kKeptBytes; ++k) total += length[k];
            for (; k < kKeptBlocks && block[k] != nullptr; ++k) {
                dropped[drops] = block[k], dropped_length[drops++] = length[k];
                block[k] = nullptr, length[k] = 0;
            }
        }
        for (int k = 0; k < drops; ++k) munmap(dropped[k], dropped_length[k]);
        return true;
    }
};
inline Kept kept;

inline void* fresh(size_t bytes) {
    if (bytes < kMapped) {
        void* p = std::calloc(bytes != 0 ? bytes : 1, 1);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    if (unfilled)
        if (void* p = kept.take(mapped_length(bytes))) return p;
    void* p = mmap(nullptr, mapped_length(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(p), end = start + bytes;
    const uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = end & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // advice only
    if (!unfilled) populate(p, bytes);
    return p;
}

inline void release(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kMapped) std::free(p);
    else if (!kept.keep(p, mapped_length(bytes))) munmap(p, mapped_length(bytes));
}

}  // namespace storage

// Storage for owned samples, zero when fresh: a large block is mapped anew (huge pages asked for, its pages
// zeroed by the kernel on every core at once), a small one comes zeroed from calloc. Made without a value
// (`Samples<T> v(n)`, `v.resize(n)`), samples are not written: on fresh storage they read as zeros, and a plane
// that a fast path writes whole costs no fill on one thread first.
//
// The guarantee is the storage's, not the vector's: samples a vector dropped (clear, a shrinking resize or
// assign, erase, pop_back) keep their old values in its capacity, and a later growth without a value would
// show them again. Grow such a vector with a value (`resize(n, 0)`, `assign(n, 0)`) or give it new storage.
template <class T>
struct SampleAllocator {
    using value_type = T;
    SampleAllocator() = default;
    template <class U>
    SampleAllocator(const SampleAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(storage::fresh(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { storage::release(p, n * sizeof(T)); }
    // Without a value: the storage's own bytes (default initialisation); with one: that value.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A>
    void construct(U* p, A&&... a) { ::new (static_cast<void*>(p)) U(std::forward<A>(a)...); }
    friend bool operator==(const SampleAllocator&, const SampleAllocator&) noexcept { return true; }
    friend bool operator!=(const SampleAllocator&, const SampleAllocator&) noexcept { return false; }
};

// The sample vector of owned planes and rasters, and of ARGB pixels.
template <class T>
using Samples = std::vector<T, SampleAllocator<T>>;
using Pixels = Samples<uint32_t>;

// `count` samples of `fill`: zeros are fresh storage, not written.
template <class T>
Samples<T> new_samples(size_t count, T fill = T()) {
    return fill == T() ? Samples<T>(count) : Samples<T>(count, fill);
}

// A plane that owns its samples, rows packed (stride == width).
template <class T>
struct OwnedPlane {
    int32_t width = 0, height = 0;
    Samples<T> px;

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
