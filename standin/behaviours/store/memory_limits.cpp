// The memory a process may hold (its physical memory, or its address-space limit where that is lower), and
// the refusal of pixels beyond it.
#include "store/pixel_store.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>

using namespace standin;

uint64_t rasters::memory_limit() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    uint64_t limit = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : UINT64_MAX;
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) limit = std::min<uint64_t>(limit, space.rlim_cur);
    return limit;
}
void rasters::out_of_memory(uint64_t bytes, const std::string& what) {
    raise("System.OutOfMemoryException", ("Insufficient memory: " + what + " need " + std::to_string(bytes) +
                                          " bytes, more than this process can hold.").c_str());
}
bool rasters::fits_in_memory(uint64_t bytes, const std::string& what) {
    if (bytes <= memory_limit()) return true;
    out_of_memory(bytes, what);
    return false;
}
