// The filter mask of a smart object's filter stack: where the filters apply. Its pixels are a record of the
// document's filter effects block ('FXid', or 'FEid' of the older writers) named by the placed layer's
// unique id; the stack's descriptor says whether the mask is enabled and whether it is white (the filters
// apply) or black beyond its rectangle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/imaging/plane.h"
#include "standin/psdfile/document.h"

namespace standin::filter_mask {

struct Mask {
    bool present = false;
    imaging::Rect rect;        // on the canvas
    std::vector<uint8_t> px;   // rect.width * rect.height, 255 where the filters apply in full
};

// The mask of the placed layer `id` among the document's blocks (`large`: a large document's run-length
// counts); no mask where the blocks hold none for it. LoadError for a record that does not read.
Mask read_mask(const std::vector<psdfile::TaggedBlock>& blocks, const std::string& id, bool large);

// The mask's value at canvas pixel (x, y): its sample inside its rectangle, `outside` beyond it (and
// everywhere when it has no pixels).
inline uint8_t level_at(const Mask& mask, uint8_t outside, int64_t x, int64_t y) {
    const int64_t mx = x - mask.rect.x, my = y - mask.rect.y;
    return mask.present && mx >= 0 && my >= 0 && mx < mask.rect.width && my < mask.rect.height
               ? mask.px[size_t(my) * size_t(mask.rect.width) + size_t(mx)]
               : outside;
}

}  // namespace standin::filter_mask
