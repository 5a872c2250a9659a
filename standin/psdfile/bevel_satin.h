// Satin and bevel and emboss: their settings read from their descriptors and their coverage made from the
// layer's (the models are in bevel_satin.cpp's opening comment).
#pragma once

#include "descriptor.h"
#include "document.h"
#include "layer_effects.h"

namespace psdfile {

// A satin's shape settings ('blur', 'Dstn' along 'lagl', 'Invr') into `e.shape`.
void read_satin(const DValue& d, EffectPass& e);
// A bevel's shape settings ('bvlS', 'bvlT', 'bvlD', 'srgR', 'blur', 'Sftn', its light) into `e.shape`.
void read_bevel(const Document& doc, const DValue& d, EffectPass& e);
// The rectangle of the canvas a satin or bevel may cover, from the layer's `rect`, into `e`; false where it
// covers none of the canvas.
bool bevel_satin_rect(const int32_t rect[4], int32_t cw, int32_t ch, EffectPass& e);
// The coverage of a satin over that rectangle into `e.coverage`; of a bevel's highlight into `e.coverage` and
// of its shadow into `shadow->coverage` (a pass of the same settings and rectangle; null: not made).
void make_satin(EffectPass& e, const ShapeSource& source);
void make_bevel(EffectPass& e, EffectPass* shadow, const ShapeSource& source);

}  // namespace psdfile
