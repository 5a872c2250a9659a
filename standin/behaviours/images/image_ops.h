// How the stand-in's pixel operations (colour, thresholds, dithering, filters) reach the pixels they act
// on: an image's or a layer's own pixels, or every raster layer of a document (a document without raster
// layers: its own pixels), whose picture is then composited anew from them.
#pragma once

#include <cstdint>
#include <functional>

#include <standin/collections.h>

#include "images/images.h"
#include "standin/imaging/deep.h"

namespace standin::image_ops {

// A change of one raster's pixels, given the raster and its place in the canvas it lies in (a layer's
// left and top in its document; 0 and 0 for an image or a document's own pixels); false with a managed
// exception, having changed nothing of that raster.
using Change = std::function<bool(rasters::Raster&, int32_t left, int32_t top)>;
// The change of a raster's planes (rasters::deep: at its document's depth and in its mode, 8-bit RGB for one
// in no document) as they stand, changed in place (their size and layout kept).
using DeepChange = std::function<bool(imaging::DeepImage&, int32_t left, int32_t top)>;

// Whether `obj` is of the runtime type `full_name` or one derived from it.
bool of_type(const Object* obj, const char* full_name);
// Whether `self` is a document; a layer group.
bool is_document(void* self);
bool is_group(void* self);
bool is_fill_layer(void* self);
// Calls `each` with every raster layer of a document or group (a handle released after), until it answers
// false; false with a managed exception.
bool each_raster_layer(void* self, const std::function<bool(void* layer)>& each);
// Applies `deep` to the planes of the pixels `self` holds: a document's or a group's raster layers (groups,
// dividers, fill and adjustment layers have none), else its or the image's own pixels. Stops at the first
// failure.
void apply(void* self, const DeepChange& deep);
// Told by a DeepChange that apply() runs: it changed rows [y0, y1) alone of the planes it was given (else
// all of them), whose views are remade there alone.
void changed_rows(int32_t y0, int32_t y1);
// apply(), and on a document, a group or a layer the colours its layers' settings hold too (solid colour and
// gradient fills, a shape's fill and stroke, the effects' colours, the patterns' pixels), each changed as 8-bit
// RGB planes: the colour operations' rule, so that a document greyed is grey when its fill and shape layers are
// drawn anew.
void apply_colours(void* self, const DeepChange& deep);
// Calls `see` with the planes of every raster apply() would change, without changing them; false with a managed
// exception.
bool visit(void* self, const std::function<void(const imaging::DeepImage&)>& see);
// The size of what `self` shows (a document's canvas, an image's or layer's pixels); false for a bad handle.
bool canvas_size(void* self, int32_t& width, int32_t& height);

inline bool argument(const char* message) {
    raise("System.ArgumentException", message);
    return false;
}

}  // namespace standin::image_ops
