// The filters of 8-bit ARGB pixels that are the deep filters (deep_filters.h) over their u8 planes: the
// pixels split into planes at the edge, the area joined back.
#include "argb_planes.h"
#include "deep_filters.h"
#include "filters.h"
#include "filters_common.h"

namespace imaging {

namespace {

// `op` on the pixels of `t` split into u8 planes, in levels as ARGB pixels are filtered, its area joined back.
template <class F>
void on_planes(const FilterTarget& t, F&& op) {
    if (t.w <= 0 || t.h <= 0) return;
    DeepImage img = planes_of(ConstPlane{t.px, t.width, t.height, t.stride});
    const Rect at{t.x, t.y, t.w, t.h};
    op(deep::DeepTarget{&img, at, true});
    join_planes(img, at, Plane{t.px, t.width, t.height, t.stride});
}

}  // namespace

void running_box_mean(const FilterTarget& t, int64_t size) {
    on_planes(t, [&](const deep::DeepTarget& d) { deep::box_mean(d, size); });
}

void motion_blur(const FilterTarget& t, int64_t length, double angle) {
    on_planes(t, [&](const deep::DeepTarget& d) { deep::motion_blur(d, length, angle); });
}

}  // namespace imaging
