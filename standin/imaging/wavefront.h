// Rows of an image run as a wavefront on a few threads, for error diffusion: a pixel that takes error from
// the three pixels above it waits until the row above has passed them, so that every pixel sees what the
// rows one by one would have given it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include "parallel.h"

namespace imaging {

class Wavefront {
public:
    // The row above runs a block ahead of the one below (so that the two seldom share a cache line) and
    // tells its progress once a block.
    static constexpr size_t kLead = 64;
    // A row waits on the one above it, so that a thread the system puts aside holds up every row below it:
    // a few threads keep most of the gain where the machine is shared.
    static constexpr unsigned kMostThreads = 6;

    // Rows of `width` pixels, `height` of them, on up to `threads` threads (at most kMostThreads).
    Wavefront(size_t width, size_t height, unsigned threads)
        : width_(width), height_(height), threads_(std::max(1u, std::min(threads, kMostThreads))),
          done_(new std::atomic<size_t>[height]) {
        for (size_t y = 0; y < height; ++y) done_[y].store(0, std::memory_order_relaxed);
    }

    unsigned threads() const { return threads_; }
    // Buffers a row hands down: row y's own are ring slot y % ring(), the next row's (y + 1) % ring(). A
    // row runs only once every row ring() - 1 above it has ended, so a slot is free when a row takes it.
    size_t ring() const { return size_t(threads_) + 1; }

    // One row's view of the wavefront: before(x) before pixel x reads what the row above handed down,
    // after(x) once pixel x has handed its own down.
    class Cursor {
    public:
        void before(size_t x) {
            if (above_ < std::min(w_.width_, x + 2)) above_ = w_.wait(y_, std::min(w_.width_, x + 2 + kLead));
        }
        void after(size_t x) {
            if ((x & (kLead - 1)) == kLead - 1 || x + 1 == w_.width_) w_.tell(y_, x + 1);
        }

    private:
        friend class Wavefront;
        Cursor(Wavefront& w, size_t y) : w_(w), y_(y), above_(y == 0 ? w.width_ : 0) {}
        Wavefront& w_;
        size_t y_, above_;
    };

    // Runs `row(thread, y, cursor)` for every row, rows taken in order (thread below threads()).
    template <class Row>
    void run(Row row) {
        parallel_indexes(height_, threads_, [&](unsigned thread, size_t y) {
            Cursor cursor(*this, y);
            try {
                row(thread, y, cursor);
            } catch (...) {
                failed_.store(true);  // the rows waiting on this one wake and stop too
                tell(y, width_ + kLead);
                throw;
            }
        });
    }

private:
    // Waits (asleep) until row y - 1 has `need` pixels done and answers its count; throws once a row failed.
    size_t wait(size_t y, size_t need) {
        const std::atomic<size_t>& above = done_[y - 1];
        for (;;) {
            const size_t now = above.load(std::memory_order_acquire);
            if (failed_.load(std::memory_order_relaxed)) throw std::runtime_error("a row of the wavefront failed");
            if (now >= need) return now;
            above.wait(now, std::memory_order_acquire);
        }
    }
    void tell(size_t y, size_t count) {
        done_[y].store(count, std::memory_order_release);
        done_[y].notify_all();
    }

    size_t width_, height_;
    unsigned threads_;
    std::unique_ptr<std::atomic<size_t>[]> done_;
    std::atomic<bool> failed_{false};
};

}  // namespace imaging
