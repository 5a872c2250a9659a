// The pixel budget of a decoded raster: what a file's size justifies, checked once its header is read, and
// no more than the process-wide raster budget.
#include <algorithm>
#include <atomic>
#include <string>

#include "bytes.h"
#include "export.h"
#include "raster_decode.h"

namespace psdfile {

constexpr uint64_t kFloor = uint64_t(64) << 20;
constexpr uint64_t kPerByte = 4160;

namespace {
// Zero also makes claim and within_budget apply no limit at all, while raster_budget puts the
// default in its place.
std::atomic<uint64_t> limit{0};  // 0: kDefaultRasterBudget
}  // namespace

uint64_t raster_budget() {
    // Read once, so the zero test and the value returned agree even if another thread sets the
    // limit in between.
    uint64_t set = limit.load(std::memory_order_relaxed);
    return set != 0 ? set : kDefaultRasterBudget;
}
void set_raster_budget(uint64_t bytes) { limit.store(bytes, std::memory_order_relaxed); }

uint64_t raster_byte_budget(size_t size) {
    // At the default budget a 100,000-byte file gets 67,108,864 + 416,000,000 = 483,108,864 bytes;
    // from 129,056 bytes up the 576 MiB cap decides.
    uint64_t justified = kFloor + uint64_t(size) * kPerByte, budget = kFloor + raster_budget();
    return justified < budget ? justified : budget;
}

BudgetError::BudgetError(uint64_t width, uint64_t height, uint64_t bytes, uint64_t budget)
    : LoadError("an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                std::to_string(bytes) + " bytes, more than the raster budget of " + std::to_string(budget) + " bytes"),
      bytes(bytes) {}

void check_raster_size(uint64_t width, uint64_t height, size_t size, uint64_t pixel_bytes) {
    if (width == 0 || height == 0) throw LoadError("an image without pixels");
    // The side limits come first: they hold width * height below 2^62, so no product here can
    // wrap.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > (UINT64_MAX / 8) ||
        width * height * 4 > kFloor + uint64_t(size) * kPerByte)
        throw LoadError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, more than its " + std::to_string(size) + " bytes can justify");
    // At 4 bytes a pixel 10,000 x 10,000 passes the default 536,870,912; at 8 it needs 800,000,000
    // and throws.
    if (width * height * pixel_bytes > raster_budget())
        throw BudgetError(width, height, width * height * pixel_bytes, raster_budget());
}

BudgetRefused::BudgetRefused(const char* what, uint64_t bytes, uint64_t budget)
    : std::runtime_error(std::string(what) + " needs " + std::to_string(bytes) + " bytes, more than the raster budget of " +
                         std::to_string(budget) + " bytes"),
      bytes(bytes) {}

void claim(uint64_t bytes, const char* what) {
    const uint64_t set = limit.load(std::memory_order_relaxed);
    if (set != 0 && bytes > set) throw BudgetRefused(what, bytes, set);
}

size_t within_budget(size_t bytes, size_t least) {
    const uint64_t set = limit.load(std::memory_order_relaxed);
    // Shrinks the request instead of throwing, and `least` wins over the limit: 10,000 bytes under
    // a limit of 1,000 with `least` 4,096 gives 4,096.
    return set != 0 && bytes > set ? size_t(std::max<uint64_t>(set, least)) : bytes;
}

void grow_to(std::vector<uint8_t>& out, size_t size, const char* what) {
    if (size <= out.capacity()) return;
    // Doubling keeps repeated small growth from copying the bytes each time.
    const size_t room = std::max(size, out.capacity() * 2);
    // Claimed before the reserve, so a refusal leaves `out` as it was.
    claim(room, what);
    out.reserve(room);
}

}  // namespace psdfile
