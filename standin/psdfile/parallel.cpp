// Indexes taken by a few threads in turn.
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace psdfile {

namespace {

long forced_threads() {
    static const long forced = [] {
        const char* text = std::getenv("BRIMLE_STANDIN_COMPOSITE_THREADS");
        return text != nullptr && *text != 0 ? std::clamp(std::strtol(text, nullptr, 10), 1L, 64L) : 0L;
    }();
    return forced;
}

}  // namespace

bool threads_forced() { return forced_threads() > 0; }

unsigned work_threads(uint64_t bytes) {
    if (forced_threads() > 0) return unsigned(forced_threads());
    if (bytes < (uint64_t(1) << 20)) return 1;  // a thread costs more than the work it would take
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void parallel_indexes(size_t count, unsigned threads, const std::function<void(unsigned, size_t)>& fn) {
    threads = unsigned(std::min<size_t>(std::max(threads, 1u), std::max<size_t>(count, 1)));
    std::vector<std::exception_ptr> failed(count);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&](unsigned thread) {
        for (size_t k; !stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < count;) {
            try {
                fn(thread, k);
            } catch (...) {
                failed[k] = std::current_exception();
                stop = true;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work, t);
        } catch (const std::system_error&) {
            break;  // no more threads: those running take every index
        }
    }
    work(0);
    for (std::thread& t : pool) t.join();
    for (std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace psdfile
