// The skew of a scanned page: the angle by which its lines of text or rules are turned from the horizontal.
#pragma once

#include "plane.h"

namespace imaging {

// The angle in degrees (clockwise positive, as a rotation turns; within +-45) of the page's dark lines
// from the horizontal, found by projection profiles: the angle whose rows of the turned page gather the
// dark pixels most tightly. 0 for a page with nothing dark on it.
double skew_angle(ConstPlane page);

}  // namespace imaging
