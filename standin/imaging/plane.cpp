// The owned planes' memory (plane.h): a large buffer's pages asked for on every core at once.
#include "plane.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "threads.h"

namespace imaging {

void populate(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Pieces of whole huge pages, so that no two threads fault the same one.
    constexpr uintptr_t kPiece = uintptr_t(4) << 20;
    const uintptr_t from = reinterpret_cast<uintptr_t>(start), to = from + bytes;
    const uintptr_t first = from & ~(kPiece - 1);
    const size_t pieces = size_t((to - first + kPiece - 1) / kPiece);
    const long page = sysconf(_SC_PAGESIZE);
    psdfile::parallel_indexes(pieces, threads_for(bytes), [&](unsigned, size_t k) {
        uintptr_t a = std::max(from, first + k * kPiece), b = std::min(to, first + (k + 1) * kPiece);
        // madvise takes whole pages: the rest of the first page is faulted in too, its bytes unchanged. A kernel
        // that refuses leaves the pages to the first write, as before.
        a &= ~uintptr_t(page - 1);
        if (a < b) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
    });
#else
    (void)start, (void)bytes;
#endif
}

}  // namespace imaging
