// The filter effects resource's payload ('FXid', 'FEid' of the older writers): its version and the mask
// records it holds, read into FilterEffectMaskData objects and written back from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin::filter_effect_masks {

// The version and the masks of a payload (what reads of it, as far as it reads).
void decode(void* self, const uint8_t* p, size_t n);
// The payload of the resource's version and masks.
void encode(void* self, std::vector<uint8_t>& out);

}  // namespace standin::filter_effect_masks
