// The stand-in imaging library's files: PSD and PSB documents read into the stand-in's documents and
// layers and written back from them, and raster exports of an image (standin/psdfile does the bytes).
#pragma once

#include <cstdint>
#include <vector>

namespace standin::psd_files {

bool is_psd(const std::vector<uint8_t>& data);
// A document with its layers, of the PSD document's runtime type, keeping the bytes (their pixels are
// decoded when first read); null with the managed ImageLoadException when the bytes are not a document
// the format allows.
void* open(std::vector<uint8_t> data);
// Whether saving `self` with `options` (null for none) is a file this module writes: a PSD document, or
// any image with raster export options.
bool writes(void* self, void* options);
// The file's bytes; false with a managed exception pending.
bool save(void* self, void* options, std::vector<uint8_t>& out);

}  // namespace standin::psd_files
