// The stand-in imaging library's files: PSD and PSB documents read into the stand-in's documents and
// layers and written back from them, and raster exports of an image (standin/psdfile does the bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "images/image_saves.h"
#include "streams/files.h"
#include "standin/imaging/deep.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"
#include "standin/psdfile/export.h"

namespace standin::psd_files {

bool is_psd(const files::Bytes& data);
// A document with its layers, of the PSD document's runtime type, keeping the bytes (their pixels are
// decoded when first read); null with the managed ImageLoadException when the bytes are not a document
// the format allows.
void* open(files::Bytes data);
// A loaded document becomes the file `data` holds, its own save (of the same layers in the same order): the
// document and each layer object of its flat list take that file's records, their pixels and masks decoded
// from them when next read. false, with nothing changed, where the file's layers are not the document's
// (a managed exception pending where it does not read).
bool reopen_in_place(void* self, files::Bytes data);
// Brings the pixels of a document read from a file to what its layers show: the merged image while that is
// unchanged, the composite of the layers as they are once an edit changed it (made again only after a
// further change). Nothing for other objects, or pixels written to the document itself. false with a
// managed exception.
bool refresh_pixels(void* self);
// A made document given its first layers: its pixels become their composite, made when next read and again
// whenever they change (as a loaded document's do once edited), until pixels are written into it. Its own
// pixels written before are its picture only while it has no layers.
void follow_layers(void* doc);
// The picture of `self` (a document's composite, a layer's or an image's pixels) at its document's depth,
// when it keeps one there: false with nothing pending when its pixels are 8-bit ARGB alone, false with a
// managed exception when they cannot be made. `out` holds RGB or gray planes with alpha, a document's merged
// image given a band of rows at a time: a CMYK or Lab picture, float RGB and a gray of a profile other than
// the default converted to sRGB at its depth through the picture's profile (with `inks` a CMYK one kept as its
// inks; with `own`, RGB and gray kept as they are, for a file that carries their profile).
// Writes the profile a user set on the property of the document's mode into `out`'s ICC profile resource
// (set to None: the resource left out); false with a managed exception where its source does not read.
bool write_set_profile(void* self, psdfile::Document& out);
bool deep_picture(void* self, std::unique_ptr<psdfile::DeepBands>& out, bool inks = false, bool own = false);
// The composite of a document's layers as a save of it writes its merged image, made anew, as planes at its depth and in its mode with its alpha (opaque, over white, without a
// transparency channel); false with nothing pending for a document that has none, or with a managed
// exception.
bool merged_planes(void* self, imaging::DeepImage& out);
// Whether a document's picture is kept at its depth: its file's (or the mode and depth it was converted to)
// keep layers at depth.
bool keeps_picture_at_depth(void* self);
// Whether the options are those of a raster export (PNG, JPEG, BMP, TIFF, GIF, PDF; JPEG 2000, which is
// refused), and the settings of its encoder they give (formats/export_options.cpp); ExportError naming a setting the
// file would show that the encoder cannot write.
bool raster_options(void* options);
psdfile::ExportSettings export_settings(void* options);
// The ICC profile a raster export of `self` may name for its samples (export_profiles.cpp): for a document,
// or a layer of one, in RGB, CMYK or grayscale, its file's profile resource where that is a whole profile of
// the mode's colour space, else the one a user set for the mode (the same checks), else none; none for
// anything else. The encoders name it only where the file holds samples of that colour space.
std::vector<uint8_t> export_profile(void* self);
// Whether saving `self` with `options` (null for none) is a file this module writes: a PSD document, or
// any image with raster export options.
bool writes(void* self, void* options);
// What a save writes (images/image_saves.h).
using Saved = images::Saved;
// The file's bytes; false with a managed exception pending. `later`: a merged image to be made anew is left
// to finish(). `bounds` (x, y, width, height): the part of the image a raster export writes (a PSD save
// writes the document cropped to it, on a copy). With `sink`, a raster export is put there as it is encoded
// (and flushed), not kept.
bool save(void* self, void* options, Saved& out, bool later = false, const int32_t* bounds = nullptr,
          psdfile::ByteSink* sink = nullptr);
// Makes the merged image save() left and its part of the output; false with the managed exception pending
// (ImageSaveException for a layer that cannot be read).
bool finish(Saved& saved);
// finish(), and `meanwhile()` (the runs before the merged image written): the merged image made on a thread
// of its own while `meanwhile` runs, where that is safe and worth it, else first. false with the managed
// exception pending; a failure of `meanwhile` (WriteFailed) is left pending as the save's.
bool finish_beside(Saved& saved, const std::function<void()>& meanwhile);
// The additional information blocks of the record a layer object was read from, and the image resource
// blocks of the file a document object was read from, as read; null for objects made otherwise. They live
// while the object holds its file.
const std::vector<psdfile::TaggedBlock>* file_blocks(void* layer);
// Makes a loaded layer's mask object from its record, with its user mask's samples, unless it has its mask
// property already; false with a managed exception when the samples cannot be decoded.
bool mask_made(void* layer);
const std::vector<psdfile::ResourceBlock>* file_resources(void* document);

}  // namespace standin::psd_files
