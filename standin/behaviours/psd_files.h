// The stand-in imaging library's files: PSD and PSB documents read into the stand-in's documents and
// layers and written back from them, and raster exports of an image (standin/psdfile does the bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "files.h"
#include "standin/psdfile/document.h"

namespace standin::psd_files {

bool is_psd(const files::Bytes& data);
// A document with its layers, of the PSD document's runtime type, keeping the bytes (their pixels are
// decoded when first read); null with the managed ImageLoadException when the bytes are not a document
// the format allows.
void* open(files::Bytes data);
// Whether saving `self` with `options` (null for none) is a file this module writes: a PSD document, or
// any image with raster export options.
bool writes(void* self, void* options);
// The file's bytes; false with a managed exception pending.
bool save(void* self, void* options, std::vector<uint8_t>& out);
// The additional information blocks of the record a layer object was read from, and the image resource
// blocks of the file a document object was read from, as read; null for objects made otherwise. They live
// while the object holds its file.
const std::vector<psdfile::TaggedBlock>* file_blocks(void* layer);
// Makes a loaded layer's mask object from its record, with its user mask's samples, unless it has its mask
// property already; false with a managed exception when the samples cannot be decoded.
bool mask_made(void* layer);
const std::vector<psdfile::ResourceBlock>* file_resources(void* document);

}  // namespace standin::psd_files
