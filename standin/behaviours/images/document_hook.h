// What the image members ask of the documents they act on: an operation on a document, a layer or a group
// reaches the document's own code (psd/) through this one table, which the documents' behaviours install once
// at start-up (psd/document_operations.cpp). Without it every object is a raster image of its own. Each entry
// is asked once an operation, never a pixel.
#pragma once

#include <cstdint>
#include <functional>

#include "images/geometry_operation.h"
#include "images/image_saves.h"
#include "images/rasters.h"
#include "standin/imaging/icc_profiles.h"
#include "standin/psdfile/byte_sink.h"
#include "standin/psdfile/document.h"
#include "streams/files.h"

namespace standin::images {

// A change of a raster's ARGB pixels given its place in its canvas (image_ops::Change); false with a managed
// exception.
using RasterChange = std::function<bool(rasters::Raster&, int32_t left, int32_t top)>;

struct Documents {
    // ---- geometry (image_geometry.cpp) ----
    // The operation `make` checks against the canvas, applied to a document (its canvas, every layer, their
    // masks and blocks, its resources), a layer (its bounds are its canvas) or a group (its layers together):
    // true where `self` is one of those (applied, or failed with a managed exception), false for anything
    // else, whose own pixels the operation changes.
    bool (*geometry)(void* self, geometry::Make make, const void* args) = nullptr;
    // The size of a layer's canvas (its bounds); false for an object that is no layer.
    bool (*layer_size)(void* self, int32_t& width, int32_t& height) = nullptr;

    // ---- pixels (image_ops.cpp, image_pixels.cpp, image_deep_pixels.cpp, image_members.cpp) ----
    // Calls `each` with a new handle to every raster layer of a document or group (released after), until it
    // answers false; false where it has none (or is neither) or with a managed exception pending.
    bool (*each_raster_layer)(void* self, const std::function<bool(void* layer)>& each) = nullptr;
    // Calls `each` with `self` and, for a document, every layer of its list that holds pixels (groups and their
    // ends hold none), stopping at the first false; false then, or with a managed exception.
    bool (*each_pixel_holder)(void* self, const std::function<bool(void* holder)>& each) = nullptr;
    // The colours the settings of a document's, a group's or a layer's layers hold (fills, shapes, effects,
    // the document's patterns) through a colour operation; nothing for other objects. false with a managed
    // exception.
    bool (*recolour_settings)(void* self, const RasterChange& change) = nullptr;
    // Brings a document's pixels to what its layers show (store::Documents::refresh); false with a managed
    // exception.
    bool (*refresh)(void* self) = nullptr;
    // The profile whose samples the object's 8-bit ARGB pixels hold (psd/argb_profiles.h), null for sRGB.
    imaging::icc::ProfileRef (*argb_profile)(void* self) = nullptr;
    // The profile of the RGB samples of the object's planes where their colours are not sRGB's (a document of 8
    // or 16 bits in another RGB profile, or a layer of one; psd/argb_profiles.h), null otherwise: the colours a
    // colour operation is given are sRGB, as the ARGB members show the pixels, and go in through it.
    imaging::icc::ProfileRef (*rgb_samples_profile)(void* self) = nullptr;
    // A document whose pixels are still its file's merged image: true with `merged` the file's header and the
    // merged image's place in its bytes (psd_files::Source::merged_image); false for anything else, with
    // `failed` where a managed exception is pending.
    bool (*merged_image)(void* self, psdfile::Document& merged, bool& failed) = nullptr;

    // ---- files (image_loads.cpp, image_files.cpp, image_members.cpp) ----
    // A PSD or PSB document of the bytes; null with the managed ImageLoadException (psd_files::open).
    void* (*open)(files::Bytes data) = nullptr;
    // Whether a save of `self` with `options` (null for none) is a file the documents' saves write, and
    // whether the options are a raster export's (psd_files::writes, raster_options).
    bool (*writes)(void* self, void* options) = nullptr;
    bool (*raster_options)(void* options) = nullptr;
    // The save's bytes, and a merged image left to be made (psd_files::save, finish).
    bool (*save)(void* self, void* options, Saved& out, bool later, const int32_t* bounds,
                 psdfile::ByteSink* sink) = nullptr;
    bool (*finish)(Saved& saved) = nullptr;
    // finish() with the runs before the merged image written by `meanwhile` (psd_files::finish_beside).
    bool (*finish_beside)(Saved& saved, const std::function<void()>& meanwhile) = nullptr;
    // A layer group's composite, which its save writes (psd_files::group_composite): its layers over nothing
    // within the rectangle they cover (`left`, `top` its place on the canvas); false with a managed exception.
    bool (*group_composite)(void* group, rasters::Raster& out, int32_t& left, int32_t& top) = nullptr;
};

// The answers installed (entries null before): read inline, a member's call pays no call to find them.
inline Documents installed_documents;
inline const Documents& documents() { return installed_documents; }
// Installs the documents' answers (once, before any member runs).
inline void install(const Documents& documents) { installed_documents = documents; }

// The entries above that have an answer for objects of no document: none of their own.
inline bool document_geometry(void* self, geometry::Make make, const void* args) {
    return documents().geometry != nullptr && documents().geometry(self, make, args);
}
inline bool layer_size(void* self, int32_t& width, int32_t& height) {
    return documents().layer_size != nullptr && documents().layer_size(self, width, height);
}
inline bool writes(void* self, void* options) {
    return documents().writes != nullptr && documents().writes(self, options);
}
inline bool raster_options(void* options) {
    return documents().raster_options != nullptr && documents().raster_options(options);
}
inline bool refresh_pixels(void* self) { return documents().refresh == nullptr || documents().refresh(self); }
inline imaging::icc::ProfileRef argb_profile(void* self) {
    return documents().argb_profile != nullptr ? documents().argb_profile(self) : nullptr;
}
inline imaging::icc::ProfileRef rgb_samples_profile(void* self) {
    return documents().rgb_samples_profile != nullptr ? documents().rgb_samples_profile(self) : nullptr;
}

}  // namespace standin::images
