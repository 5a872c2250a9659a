// Indexes taken by a few threads in turn: the process's helper threads, kept waiting between calls.
#include "parallel.h"

#include <cxxabi.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace imaging {

namespace {

long forced_threads() {
    static const long forced = [] {
        const char* text = std::getenv("BRIMLE_STANDIN_COMPOSITE_THREADS");
        return text != nullptr && *text != 0 ? std::clamp(std::strtol(text, nullptr, 10), 1L, 64L) : 0L;
    }();
    return forced;
}

// One call's indexes: each thread that takes part takes the next index not taken until none is left or one
// has failed.
struct Job {
    const std::function<void(unsigned, size_t)>* fn = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::exception_ptr> failed;

    Job(size_t n, const std::function<void(unsigned, size_t)>& f) : fn(&f), count(n), failed(n) {}
    void work(unsigned thread) {
        for (size_t k; !stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < count;) {
            try {
                (*fn)(thread, k);
            } catch (...) {
                failed[k] = std::current_exception();
                stop = true;
            }
        }
    }
    void rethrow() {
        for (std::exception_ptr& e : failed)
            if (e) std::rethrow_exception(e);
    }
};

thread_local bool on_helper = false;  // this thread is one of the pool's

// Where ready_thread() puts the addresses of the thread-local data it makes: a volatile store, which the
// compiler must keep, so the calls that make the data are kept too (both are declared without side effects).
void* volatile made_data = nullptr;

// Readies a new thread for work before it touches any thread-local data: the C library makes a loaded
// library's thread-local data at its first use in each thread and ends the process when it has no memory
// for it, so the memory is asked for first, where a refusal can still be told (false: the thread must
// take no part, and touches nothing), and the data of this library and of the C++ runtime (which each
// exception takes, and which the runtime's __cxa_get_globals makes) is made at once.
bool ready_thread() {
    constexpr size_t kRoom = size_t(256) << 10;  // above what the data takes, and the allocator's own start
    void* room = std::malloc(kRoom);
    if (room == nullptr) return false;
    std::free(room);
    made_data = const_cast<bool*>(&on_helper);
    made_data = abi::__cxa_get_globals();
    return true;
}

// The calling thread's are made when the library loads, while memory is at hand.
[[maybe_unused]] const bool main_thread_ready = ready_thread();

// The C library gives each thread that allocates a malloc arena of its own, up to eight a core, and each
// arena reserves 64 MiB of address space at its start: the pool's helpers alone would reserve half a
// gigabyte for a few megabytes each, which a process under an address-space limit cannot spare. Where the
// process has not chosen a count itself (MALLOC_ARENA_MAX, or the glibc.malloc.arena_max tunable), the count
// is capped when the library loads. That is safe for the host: arenas made before stay, a thread that finds
// none free shares one of those there are under its lock (allocations never fail for want of an arena), and
// the cap only trades some contention between allocating threads for address space; the compositor's
// threads allocate their planes once a band, not in their inner loops.
constexpr int kMostArenas = 4;  // the process's main arena and three for its other threads

bool arenas_capped() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    const char* count = std::getenv("MALLOC_ARENA_MAX");
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if ((count != nullptr && *count != 0) || (tunables != nullptr && std::strstr(tunables, "malloc.arena_max") != nullptr))
        return false;
    return mallopt(M_ARENA_MAX, kMostArenas) == 1;
#else
    return false;
#endif
}
[[maybe_unused]] const bool arenas_bounded = arenas_capped();

// Helper threads made once and kept: a call wakes as many as it wants instead of starting threads of its own
// (which costs more than a small operation's whole work). One call has them at a time; a call made while they
// are taken (from another thread, or from inside a call's function) starts threads of its own.
//
// A call is told to the helpers through one word (its number, and how many helpers take part), which they
// sleep on without a lock. A woken helper enters the call before it takes an index, and only while the call
// is open: once the calling thread finds no index left it closes the call and waits for the helpers inside
// it alone, not for those not yet woken or scheduled (on a busy machine, that can be a time slice after the
// work is done), which find it closed and go back to sleep.
class Pool {
public:
    // Runs `job` on the calling thread and up to `helpers` of the pool's; false when the pool is taken.
    bool run(Job& job, unsigned helpers) {
        bool free = false;
        if (on_helper || !taken_.compare_exchange_strong(free, true)) return false;
        while (threads_ < std::min(helpers, kMostHelpers)) {
            // A helper is counted once it said it is ready; one that is not ends at once.
            started_.store(0, std::memory_order_relaxed);
            try {
                std::thread(&Pool::serve, this, threads_ + 1, call_.load(std::memory_order_relaxed)).detach();
            } catch (const std::system_error&) {
                break;  // no more threads: those there are take every index
            }
            started_.wait(0, std::memory_order_acquire);
            if (started_.load(std::memory_order_acquire) < 0) break;
            ++threads_;
        }
        const uint32_t taking = std::min(helpers, threads_);
        number_ = (number_ + 1) & kNumbers;
        job_ = &job;
        inside_.store(uint64_t(number_) << 32, std::memory_order_relaxed);
        call_.store(number_ << kTakingBits | taking, std::memory_order_release);
        if (taking > 0) call_.notify_all();
        job.work(0);
        uint64_t now = inside_.fetch_or(kClosed, std::memory_order_acq_rel) | kClosed;
        while ((now & kInside) != 0) {
            inside_.wait(now, std::memory_order_acquire);
            now = inside_.load(std::memory_order_acquire);
        }
        job_ = nullptr;
        taken_ = false;
        return true;
    }

private:
    static constexpr unsigned kTakingBits = 12;
    static constexpr uint32_t kMostHelpers = (1u << kTakingBits) - 1;
    static constexpr uint32_t kNumbers = (1u << (32 - kTakingBits)) - 1;
    static constexpr uint64_t kClosed = uint64_t(1) << 31, kInside = kClosed - 1;

    // Helper `index`, made while the word was `seen`; tells whether it is ready (1) or ends (-1).
    void serve(unsigned index, uint32_t seen) {
        bool ready = ready_thread();
        started_.store(ready ? 1 : -1, std::memory_order_release);
        started_.notify_one();
        if (!ready) return;
        on_helper = true;
        for (;;) {
            call_.wait(seen, std::memory_order_acquire);
            seen = call_.load(std::memory_order_acquire);
            if (index > (seen & kMostHelpers)) continue;
            const uint64_t number = seen >> kTakingBits;
            uint64_t s = inside_.load(std::memory_order_acquire);
            bool entered = false;
            while ((s >> 32) == number && (s & kClosed) == 0 &&
                   !(entered = inside_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel))) {
            }
            if (!entered) continue;  // closed (or over) before this helper came
            job_->work(index);
            const uint64_t before = inside_.fetch_sub(1, std::memory_order_acq_rel);
            if ((before & kInside) == 1 && (before & kClosed) != 0) inside_.notify_one();
        }
    }

    std::atomic<bool> taken_{false};
    uint32_t threads_ = 0;               // helpers made, numbered 1 to threads_ (by the caller holding taken_)
    uint32_t number_ = 0;                // the latest call's number (wrapping)
    Job* job_ = nullptr;                 // the call's, while it is open or a helper is inside it
    std::atomic<uint32_t> call_{0};      // the latest call's number, and how many helpers take part (low bits)
    std::atomic<uint64_t> inside_{0};    // the latest call's number (high half), closed, helpers inside it
    std::atomic<int> started_{0};        // the helper being made: 0 until it is ready (1) or has ended (-1)
};

// The pool, made at first use and never destroyed (its threads wait until the process ends). A child of
// fork() has none of its threads: it makes a pool of its own.
std::atomic<Pool*> the_pool{nullptr};

Pool& pool() {
    static const bool forks = [] {
        pthread_atfork(nullptr, nullptr, [] { the_pool = nullptr; });
        return true;
    }();
    (void)forks;
    Pool* p = the_pool.load();
    if (p == nullptr) {
        Pool* made = new Pool;
        if (the_pool.compare_exchange_strong(p, made)) p = made;
        else delete made;
    }
    return *p;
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
    Job job(count, fn);
    if (threads == 1) job.work(0);
    if (threads == 1 || pool().run(job, threads - 1)) return job.rethrow();
    std::vector<std::thread> own;
    own.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            own.emplace_back([&job, t] {
                if (ready_thread()) job.work(t);  // else the others take every index
            });
        } catch (const std::system_error&) {
            break;  // no more threads: those running take every index
        }
    }
    job.work(0);
    for (std::thread& t : own) t.join();
    job.rethrow();
}

void run_beside(const std::function<void()>& apart, const std::function<void()>& here) {
    std::exception_ptr failed;
    bool ran = false;
    std::thread beside;
    try {
        beside = std::thread([&] {
            if (!ready_thread()) return;  // it takes no part: `apart` runs here after
            ran = true;
            try {
                apart();
            } catch (...) {
                failed = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // no thread to be had
    }
    try {
        here();
    } catch (...) {
        if (beside.joinable()) beside.join();
        throw;
    }
    if (beside.joinable()) beside.join();
    if (!ran) apart();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace imaging
