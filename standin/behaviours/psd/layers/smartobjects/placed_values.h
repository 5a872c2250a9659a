// The values a smart object's placed resources lay out ('SoLd', 'SoLE', 'PlLd'): the eight corner
// coordinates, the non-affine corners, and the warp (its style, bend, distortions and custom mesh), read
// from the block and written back into it where they changed; a resource read from a layer's block draws
// that layer anew when one of them is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <standin/python_side.h>

namespace standin::placed_values {

// The resource's values from its payload.
void decode(void* resource, const uint8_t* p, size_t n);
// The payload as read with the resource's values written into it (every other byte as read).
void encode(void* resource, std::vector<uint8_t>& out);

// The layer a placed resource was read from, as a new handle; null when it was not, or the layer is gone.
void* owner_of(void* resource);
// The warp values kept on a placed resource as the warp style's descriptor name ("warpArc"), its
// orientation ("Hrzn", "Vrtc"); set_warp stores them (written by encode()).
struct WarpValues {
    std::string style, rotate;
};
WarpValues warp_of(void* resource);
void set_warp(void* resource, const WarpValues& w);

// The filter stack given to a smart object block's resource: the bytes of a descriptor whose one item is the
// block's new 'filterFX' (written by encode() in place of the block's).
constexpr char kFilterStack[] = "(filter stack)";

// A link to a layer that does not hold it (cleared as the layer dies), for what the layer hands out; and the
// layer a link names, as a new handle (null when there is none, or it is gone).
py::Value layer_link(void* layer);
void* linked_layer(const py::Value* link);

// The layer's placed resource, a new handle (the smart object block's where it holds that and a placed layer
// block), its resources made from its blocks first; null for a layer without one.
void* placed_resource(void* layer);

// The contents' rectangle a placed resource's block holds: the size its corners place ('Sz  '), else its
// warp's bounds; false where it holds neither.
bool contents_bounds(void* resource, double& left, double& top, double& right, double& bottom);

// The contents of the layer became `width` x `height` pixels where its placed blocks say `from_width` x
// `from_height`: its placed resources take the new size ('Sz  '), and the warp's bounds and mesh are scaled
// into its units, so that the corners place the new contents where the old ones were.
void contents_resized(void* layer, double from_width, double from_height, double width, double height);

// The corners, warp and mesh of a placed resource given to the layer's other placed resource (the smart
// object block's to the placed layer block's, and back), so that both blocks agree.
void mirror(void* resource);

// Links the layer's placed resources to it again (after a geometric operation made them anew).
void relink(void* layer);

}  // namespace standin::placed_values
