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
#include <cstring>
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

// Blocks of at least two huge pages are mapped, on a huge page's boundary and a whole number of huge pages
// long, and come from the pool below where it keeps one that holds them: the planes of an 8-bit image whose
// ARGB pixels would be mapped are (four planes of a quarter of their bytes each), so that an operation
// writing new planes finds their pages made, or faults them in a huge page at a time.
constexpr uintptr_t kHuge = uintptr_t(1) << 21;
constexpr size_t kMapped = 2 * kHuge;

inline size_t page_size() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

inline size_t mapped_length(size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }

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

// Asks that the pages of [start, start + bytes) not made yet be made a small page at a time when first written
// (the whole pages inside it; advice only).
inline void small_pages(void* start, size_t bytes) {
    const uintptr_t page = uintptr_t(page_size()), from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
}

// Runs `piece(a, b)` over [start, start + bytes) on the row threads, in pieces of whole huge pages so that no
// two threads wait on the same one (the writes of an operation over rows would otherwise fault each huge page
// on one thread while the others wait for it).
template <class F>
void by_huge_pieces(void* start, size_t bytes, F piece) {
    constexpr uintptr_t kPiece = 2 * kHuge;
    const uintptr_t from = reinterpret_cast<uintptr_t>(start), to = from + bytes;
    const uintptr_t first = from & ~(kPiece - 1);
    const size_t pieces = size_t((to - first + kPiece - 1) / kPiece);
    imaging::parallel_indexes(pieces, threads_for(bytes), [&](unsigned, size_t k) {
        const uintptr_t a = std::max(from, first + k * kPiece), b = std::min(to, first + (k + 1) * kPiece);
        if (a < b) piece(a, b);
    });
}

// Faults in the pages of a mapped block on the row threads.
inline void populate(void* start, size_t bytes) {
    by_huge_pieces(start, bytes, [](uintptr_t a, uintptr_t b) { fault_in(reinterpret_cast<void*>(a), b - a); });
}

// Zeroes a block kept in the pool (its pages made already) on the row threads.
inline void zero(void* start, size_t bytes) {
    by_huge_pieces(start, bytes, [](uintptr_t a, uintptr_t b) { std::memset(reinterpret_cast<void*>(a), 0, b - a); });
}

// Whether the block made now on this thread is for a plane its maker writes whole, faulting its pages in
// itself (each huge page on the thread that writes it): such a plane is made under an Unfilled, and may be
// given a block from the pool holding the samples it held. Any other block is zeros.
inline thread_local bool unfilled = false;
struct Unfilled {
    bool was = unfilled;
    explicit Unfilled(bool whole = true) { unfilled = was || whole; }
    ~Unfilled() { unfilled = was; }
    Unfilled(const Unfilled&) = delete;
    Unfilled& operator=(const Unfilled&) = delete;
};

// The mapped blocks freed, whatever their length or age, kept with their pages made for the blocks asked for
// next: the same operation repeated, or another of the same size, makes no page anew. At most kPoolBlocks, of
// at most pool_bytes() together (an eighth of the machine's memory, at most 512 MB) held as they are, and as
// much again of older ones the kernel may take back when it needs their memory (freed lazily: a block taken
// again whose pages were kept makes none anew, one whose pages were taken makes them as a fresh one does), so
// that a caller who keeps every result of an operation over large images, freeing them all now and then,
// finds their pages for the next. The newest that fit stay. A block is taken whole where one has the length
// asked for, else cut from the smallest that is longer (the rest kept).
//
// Only the bytes bound what is kept: there are slots for as many blocks as twice the largest pool_bytes() holds
// at the least length kept. Cutting and filling make many pieces (a result longer than its source is filled
// from the source's blocks and the rests of blocks cut before), and a bound on their number would unmap the
// oldest while the bytes kept are far below the bound: the next results kept would fault those pages in anew.
constexpr size_t kPoolCap = size_t(512) << 20;
constexpr int kPoolBlocks = int(2 * kPoolCap / kMapped);
inline size_t pool_bytes() {
    static const size_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const size_t eighth = pages > 0 ? size_t(pages) / 8 * page_size() : 0;
        return std::min(kPoolCap, eighth);
    }();
    return bytes;
}
struct Pool {
    std::mutex lock;
    void* block[kPoolBlocks] = {};  // the newest first, the kept ones before the empty slots
    size_t length[kPoolBlocks] = {};
    bool lazy[kPoolBlocks] = {};  // freed lazily (beyond the first pool_bytes() of the newest)
    size_t total = 0;

    void remove(int k) {
        total -= length[k];
        for (int j = k; j + 1 < kPoolBlocks; ++j) block[j] = block[j + 1], length[j] = length[j + 1], lazy[j] = lazy[j + 1];
        block[kPoolBlocks - 1] = nullptr, length[kPoolBlocks - 1] = 0, lazy[kPoolBlocks - 1] = false;
    }

    // A kept block of `bytes` (a mapped length), null for none.
    void* take(size_t bytes) {
        void* rest = nullptr;
        size_t rest_length = 0;
        void* p = nullptr;
        {
            const std::lock_guard<std::mutex> hold(lock);
            int best = -1;
            for (int k = 0; k < kPoolBlocks && block[k] != nullptr; ++k)
                if (length[k] >= bytes && (best < 0 || length[k] < length[best])) {
                    best = k;
                    if (length[k] == bytes) break;
                }
            if (best < 0) return nullptr;
            p = block[best];
            rest_length = length[best] - bytes;
            rest = rest_length != 0 ? static_cast<char*>(p) + bytes : nullptr;
            remove(best);
        }
        if (rest != nullptr) give(rest, rest_length);  // a mapping of its own from now on
        return p;
    }
    // The longest kept block shorter than `bytes` (a mapped length), its length in `length_out`; null for none.
    void* take_shorter(size_t bytes, size_t& length_out) {
        const std::lock_guard<std::mutex> hold(lock);
        int best = -1;
        for (int k = 0; k < kPoolBlocks && block[k] != nullptr; ++k)
            if (length[k] < bytes && (best < 0 || length[k] > length[best])) best = k;
        if (best < 0) return nullptr;
        void* p = block[best];
        length_out = length[best];
        remove(best);
        return p;
    }
    // Keeps the block, unmapping the oldest where that makes more than kPoolBlocks or more than twice
    // pool_bytes() (the bytes bind first), and freeing lazily those beyond the first pool_bytes() of the newest
    // (under the lock, so that no block is taken while the kernel is told it may drop its pages); a block
    // shorter than kMapped or longer than pool_bytes() is unmapped at once.
    void give(void* p, size_t bytes) noexcept {
        if (bytes < kMapped || bytes > pool_bytes()) {
            munmap(p, bytes);
            return;
        }
        void* dropped[kPoolBlocks] = {};
        size_t dropped_length[kPoolBlocks] = {};
        int drops = 0;
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (block[kPoolBlocks - 1] != nullptr) {
                dropped[drops] = block[kPoolBlocks - 1], dropped_length[drops++] = length[kPoolBlocks - 1];
                total -= length[kPoolBlocks - 1];
            }
            for (int j = kPoolBlocks - 1; j > 0; --j) block[j] = block[j - 1], length[j] = length[j - 1], lazy[j] = lazy[j - 1];
            block[0] = p, length[0] = bytes, lazy[0] = false, total += bytes;
            for (int k = kPoolBlocks - 1; k > 0 && total > 2 * pool_bytes(); --k)
                if (block[k] != nullptr) {
                    dropped[drops] = block[k], dropped_length[drops++] = length[k];
                    total -= length[k];
                    block[k] = nullptr, length[k] = 0, lazy[k] = false;
                }
            size_t newer = 0;
            for (int k = 0; k < kPoolBlocks && block[k] != nullptr; ++k) {
                newer += length[k];
                if (newer > pool_bytes() && !lazy[k]) lazy[k] = madvise(block[k], length[k], MADV_FREE) == 0;
            }
        }
        for (int k = 0; k < drops; ++k) munmap(dropped[k], dropped_length[k]);
    }
    // Unmaps every kept block; whether there was one. For a mapping refused (the address space bounded), so that
    // blocks nobody holds never make an allocation fail.
    bool drain() noexcept {
        const std::lock_guard<std::mutex> hold(lock);
        const bool any = block[0] != nullptr;
        for (int k = 0; k < kPoolBlocks && block[k] != nullptr; ++k) {
            munmap(block[k], length[k]);
            block[k] = nullptr, length[k] = 0, lazy[k] = false;
        }
        total = 0;
        return any;
    }
};
inline Pool pool;

// A mapped block of `bytes` (a mapped length) on a huge page's boundary, its pages not made yet.
inline void* map_block(size_t bytes) {
    const auto map = [bytes] { return mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); };
    void* p = map();
    if (p == MAP_FAILED && pool.drain()) p = map();  // refused: again, with the kept blocks given back
    if (p == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(p), from = (start + kHuge - 1) & ~(kHuge - 1);
    if (from > start) munmap(p, from - start);
    if (start + kHuge > from) munmap(reinterpret_cast<void*>(from + bytes), start + kHuge - from);
    madvise(reinterpret_cast<void*>(from), bytes, MADV_HUGEPAGE);  // advice only
    return reinterpret_cast<void*>(from);
}

// A block of at least kMapped bytes for a plane: from the pool (zeroed unless made Unfilled) or mapped anew
// (its pages faulted in on the row threads unless made Unfilled), a shorter pooled block's pages moved into it.
inline void* large_block(size_t bytes) {
    const size_t length = mapped_length(bytes);
    if (void* p = pool.take(length)) {
        if (!unfilled) zero(p, bytes);
        return p;
    }
    // None that long: a new mapping, whose start takes over the pages of the longest shorter block kept (moved
    // there whole, page tables and all), so that only the rest is made anew. A caller that keeps every result of
    // an operation growing its image (its source freed each time) makes the growth alone, not the whole. The rest
    // comes from more kept blocks, each moved after the last (one cut to the rest's length where one is longer):
    // a caller that keeps every result finds the pages of the blocks freed before in pieces. The mapping is made
    // first, so that a refused one can take every kept block back.
    void* p = map_block(length);
    size_t kept = 0;
    for (int more = 0; kept < length && more <= kPoolBlocks; ++more) {
        size_t got = length - kept;
        void* piece = pool.take(got);
        if (piece == nullptr) piece = pool.take_shorter(length - kept, got);
        if (piece == nullptr) break;
        if (mremap(piece, got, got, MREMAP_MAYMOVE | MREMAP_FIXED, static_cast<char*>(p) + kept) == MAP_FAILED) {
            pool.give(piece, got);
            break;
        }
        kept += got;
    }
    if (!unfilled) {
        if (kept != 0) zero(p, std::min(kept, bytes));
        if (bytes > kept) populate(static_cast<char*>(p) + kept, bytes - kept);
    }
    return p;
}
// Gives a block large_block() made back to the pool.
inline void release_large(void* p, size_t bytes) noexcept { pool.give(p, mapped_length(bytes)); }

inline void* fresh(size_t bytes) {
    if (bytes < kMapped) {
        void* p = std::calloc(bytes != 0 ? bytes : 1, 1);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    return large_block(bytes);
}

inline void release(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kMapped) std::free(p);
    else release_large(p, bytes);
}

}  // namespace storage

// Storage for owned samples, zero when fresh: a large block comes from the pool of freed ones (zeroed on every
// core at once) or is mapped anew (huge pages asked for, its pages zeroed by the kernel on every core at once),
// a small one comes zeroed from calloc. Made without a value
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

// Planes of bytes taken as ARGB pixels: three colour planes (red, green, blue) or one (gray, as red, green
// and blue alike) beside an alpha plane, `width` x `height` samples each, rows `stride` apart.
template <class B>
struct BytePixelsOf {
    B* colour[3] = {nullptr, nullptr, nullptr};
    int colours = 3;
    B* alpha = nullptr;
    int32_t width = 0, height = 0;
    ptrdiff_t stride = 0;
};
using BytePixels = BytePixelsOf<const uint8_t>;
using BytePixelsOut = BytePixelsOf<uint8_t>;

// Integer rectangle [x, x + width) x [y, y + height).
struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int64_t right() const { return int64_t(x) + width; }
    int64_t bottom() const { return int64_t(y) + height; }
};

}  // namespace imaging
