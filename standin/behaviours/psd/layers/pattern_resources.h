// The patterns of a pattern resource ('Patt', 'Pat2', 'Pat3'): one PattResourceData object per record of
// the block, read from it and written back as read until its pixels, name or identifier change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin::pattern_resources {

// The resource's pattern objects from its payload.
void decode(void* resource, const uint8_t* p, size_t n);
// The payload of the resource's pattern objects, in order.
void encode(void* resource, std::vector<uint8_t>& out);

}  // namespace standin::pattern_resources
