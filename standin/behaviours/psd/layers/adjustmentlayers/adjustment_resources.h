// The adjustment layer resources whose payloads are values of their own ('curv', 'levl', 'mixr', 'phfl'):
// their values (and the objects that hold them) from a block's payload, and the payload of their values now
// over the payload they were read from (every byte they hold no value for kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin::adjustment_resources {

void decode_curves(void* resource, const uint8_t* p, size_t n);
void encode_curves(void* resource, std::vector<uint8_t>& out);
void decode_levels(void* resource, const uint8_t* p, size_t n);
void encode_levels(void* resource, std::vector<uint8_t>& out);
void decode_mixer(void* resource, const uint8_t* p, size_t n);
void encode_mixer(void* resource, std::vector<uint8_t>& out);
void decode_photo(void* resource, const uint8_t* p, size_t n);
void encode_photo(void* resource, std::vector<uint8_t>& out);

}  // namespace standin::adjustment_resources
