// How many row threads an imaging operation runs on: every core for work worth spreading.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

#include "parallel.h"

namespace imaging {

// Threads for work over `bytes` bytes: one below a megabyte, else every core the machine has (the count the
// engine's test control forces, where it does).
inline unsigned threads_for(uint64_t bytes) {
    if (imaging::threads_forced() || bytes < (uint64_t(1) << 20)) return imaging::work_threads(bytes);
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace imaging
