// Work spread over a few threads: plain loops over byte buffers that do not depend on one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace imaging {

// How many threads work of `bytes` bytes is spread over when left to choose: the machine's cores, at most
// 8, one for little work. BRIMLE_STANDIN_COMPOSITE_THREADS=N (the stand-in's test control) makes it N
// whatever the work.
unsigned work_threads(uint64_t bytes);
// Whether BRIMLE_STANDIN_COMPOSITE_THREADS sets the count.
bool threads_forced();

// Runs `fn(thread, index)` for every index below `count` on up to `threads` threads (the calling one among
// them, as thread 0; the others are the process's helper threads, kept between calls, or threads of the
// call's own while those are taken): each thread takes the next index not taken, so its own come in
// increasing order. After
// a failure no further index is started; once every thread has stopped, the failure of the lowest index is
// thrown here (every lower index ran to its end).
void parallel_indexes(size_t count, unsigned threads, const std::function<void(unsigned, size_t)>& fn);

// Runs `apart()` on a thread of its own while `here()` runs on the calling thread, and returns once both have
// ended: a failure of `here` is thrown first (`apart` having ended), else one of `apart`. Where no thread can
// be had, `apart()` runs here after `here()`.
void run_beside(const std::function<void()>& apart, const std::function<void()>& here);

}  // namespace imaging
