// A document's animation: the timeline a file's animation resource and its layers' frame states give, the
// active frame switched, and the frames saved as an animated GIF (animation.cpp).
#pragma once

#include "standin/psdfile/document.h"

namespace standin::animation {

// Gives a document read from a file the timeline its animation resource holds (frames, their delays and
// the layers' states in each, the loop count and the active frame); nothing for a file that holds none.
void read_timeline(void* doc);
// At save: the document's timeline written into its animation resource in `out` (the frame set's active
// frame, loop count, AFSt and FsID, each frame's delay); false with the managed ImageSaveException when its
// frames are no longer the resource's (other frames, or frames given to a document that holds none).
bool write_timeline(void* doc, psdfile::Document& out);

}  // namespace standin::animation
