// Indexes taken by a few threads in turn: the process's helper threads, kept waiting between calls.
#include "parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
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

// Helper threads made once and kept: a call wakes as many as it wants instead of starting threads of its own
// (which costs more than a small operation's whole work). One call has them at a time; a call made while they
// are taken (from another thread, or from inside a call's function) starts threads of its own.
class Pool {
public:
    // Runs `job` on the calling thread and up to `helpers` of the pool's; false when the pool is taken.
    bool run(Job& job, unsigned helpers) {
        bool free = false;
        if (on_helper || !taken_.compare_exchange_strong(free, true)) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        while (threads_ < helpers) {
            try {
                std::thread(&Pool::serve, this, threads_ + 1).detach();
            } catch (const std::system_error&) {
                break;  // no more threads: those there are take every index
            }
            ++threads_;
        }
        job_ = &job, taking_ = std::min(helpers, threads_), left_ = taking_, ++generation_;
        lock.unlock();
        wake_.notify_all();
        job.work(0);
        lock.lock();
        done_.wait(lock, [&] { return left_ == 0; });
        job_ = nullptr;
        lock.unlock();
        taken_ = false;
        return true;
    }

private:
    void serve(unsigned index) {
        on_helper = true;
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index > taking_) continue;
            Job* job = job_;
            lock.unlock();
            job->work(index);
            lock.lock();
            if (--left_ == 0) done_.notify_one();
        }
    }

    std::atomic<bool> taken_{false};
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    unsigned threads_ = 0;   // helpers made, numbered 1 to threads_
    Job* job_ = nullptr;     // the call's, while it runs
    unsigned taking_ = 0;    // helpers 1 to taking_ take part in it
    unsigned left_ = 0;      // of those, the ones not yet done
    uint64_t generation_ = 0;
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
            own.emplace_back(&Job::work, &job, t);
        } catch (const std::system_error&) {
            break;  // no more threads: those running take every index
        }
    }
    job.work(0);
    for (std::thread& t : own) t.join();
    job.rethrow();
}

}  // namespace psdfile
