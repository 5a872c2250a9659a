// Drop shadows, inner shadows, outer glows and inner glows: their settings read from their descriptors and
// their coverage made from the layer's (the model is in shadows_glows.cpp's opening comment).
#pragma once

#include "descriptor.h"
#include "document.h"
#include "layer_effects.h"

namespace psdfile {

// The light the document's effects share: its global angle and altitude resources (1037, 1049), else
// 120 and 30 degrees.
void global_light(const Document& doc, double& angle, double& altitude);
// An effect's light: its own angle ('lagl', altitude 'Lald'), or the document's where it uses the global
// light ('uglg').
void effect_light(const Document& doc, const DValue& d, double& angle, double& altitude);

// The shape settings of a drop or inner shadow or an outer or inner glow (`e.kind` says which) into
// `e.shape`: size ('blur'), spread or choke ('Ckmt'), distance ('Dstn') along the light's angle, a glow's
// technique ('GlwT') and source ('glwS'), whether the layer knocks out its shadow ('layerConceals').
void read_shadow_glow(const Document& doc, const DValue& d, EffectPass& e);
// The rectangle of the canvas the effect may cover, from the layer's `rect`, into `e`; false where it
// covers none of the canvas.
bool shadow_glow_rect(const int32_t rect[4], int32_t cw, int32_t ch, EffectPass& e);
// Its coverage over that rectangle into `e.coverage`.
void make_shadow_glow(EffectPass& e, const ShapeSource& source);

}  // namespace psdfile
