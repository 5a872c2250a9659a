// The raster budget a user sets: `Configuration.buffer_size_hint`, in MiB, bounds the pixels one load or
// replacement may decode (a hint of 0 or less leaves the default budget); a decode beyond it fails with
// OutOfMemoryException naming the bytes it needed, before its pixels are made.
#include <behaviour/memorymanagement.h>

#include <atomic>
#include <string>

#include "images/rasters.h"
#include "standin/psdfile/raster_decode.h"

using namespace standin;

namespace {
std::atomic<int32_t> hint{0};
}  // namespace

int32_t behaviour::Configuration__getsa_BufferSizeHint() { return hint.load(std::memory_order_relaxed); }

void behaviour::Configuration__setsa_BufferSizeHint(int32_t mebibytes) {
    hint.store(mebibytes, std::memory_order_relaxed);
    psdfile::set_raster_budget(mebibytes > 0 ? uint64_t(mebibytes) << 20 : 0);
}

namespace standin::rasters {

uint64_t raster_budget() { return psdfile::raster_budget(); }

bool within_budget(uint64_t bytes, const std::string& what) {
    if (bytes <= psdfile::raster_budget()) return true;
    raise("System.OutOfMemoryException", ("Insufficient memory: " + what + " need " + std::to_string(bytes) +
                                          " bytes, more than the raster budget of " +
                                          std::to_string(psdfile::raster_budget()) + " bytes.").c_str());
    return false;
}

}  // namespace standin::rasters
