// The pixels of the stand-in's raster objects as the behaviours share them: the pixel store every image,
// document and layer keeps its pixels in (store/pixel_store.h), the raster budget, and the files and streams
// images load from.
#pragma once

#include <standin/generated.h>
#include <behaviour/coreexceptions.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/imaging/plane.h"
#include "standin/psdfile/bytes.h"
#include "store/pixel_store.h"
#include "streams/files.h"

namespace standin::rasters {

// Raises the managed ImageLoadException for samples of a file that do not decode; false.
inline bool load_failed(const psdfile::LoadError& e) {
    raise(runtime_name::ImageLoadException, (std::string("Image loading failed: ") + e.what() + ".").c_str());
    return false;
}

// The raster budget (raster_budget.cpp): the most bytes the pixels of one image a load or a replacement
// decodes may take, which `Configuration.buffer_size_hint` sets in MiB.
uint64_t raster_budget();
// false with OutOfMemoryException when `bytes` of `what` are more than the raster budget.
bool within_budget(uint64_t bytes, const std::string& what);

// Whether a new document of `width` x `height` pixels is one the format and memory allow; false with
// ArgumentOutOfRangeException naming the format's limit, or OutOfMemoryException saying the bytes needed.
bool new_document_allowed(int64_t width, int64_t height);

// The bytes of a file or the rest of a stream argument; false with a managed exception.
bool read_file_bytes(const PyStringArg* path, files::Bytes& out);
bool read_stream_bytes(const VariantArg* stream, files::Bytes& out);
// Notes the file an image was loaded from: a save without a target writes it there.
void note_source(void* image, const PyStringArg* path);
void note_source(void* image, const py::Value& path);
// The file an image was loaded from (or saves to), empty for none.
std::string source_path(void* image);
// The export options of the raster format an image was loaded from (PNG, JPEG, BMP, GIF, TIFF): a new
// handle, null for an image of none.
void* format_options(void* image);
// The image a file's bytes hold: a PSD or PSB document, the pixels of a raster file the decoders read (PNG,
// JPEG, BMP, GIF, TIFF), or the stand-in's own container; null with the managed ImageLoadException for
// anything else (naming the format where its signature is known); with load options (null for none) as
// Image.load takes them.
void* open_image(files::Bytes data, void* options = nullptr);
// The pixels such a file holds (a document's picture) and the resolution it names (72 pixels per inch
// where it names none); false with a managed exception as open_image fails.
bool decode_pixels(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y);
// The same, with the file's samples at their depth into `deep` where they are deeper than 8 bits (left
// empty otherwise).
bool decode_pixels(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y, imaging::DeepImage& deep);
// The same, except that a raster file's 8-bit pixels a decoder reads straight into planes are those planes in
// `deep` and `r` holds their size alone (as load_stream gives them).
bool decode_planes(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y, imaging::DeepImage& deep);
// The bytes of the file a stream argument holds from its position, as a load reads them: its first bytes,
// then (only when they name a format a load opens) a PSD document as far as its own lengths reach, another
// file to the stream's end; false with a managed exception (ImageLoadException for a format not opened).
bool read_stream_to_open(const VariantArg* stream, files::Bytes& out);
// The pixels of the file a stream argument holds from its position (read no further than its first bytes
// when they name no format it opens), as decode_pixels gives them, except that a raster file's 8-bit pixels
// a decoder reads straight into planes are those planes in `deep` and `r` holds their size alone (what
// keep_planes takes); false with a managed exception.
bool load_stream(const VariantArg* stream, Raster& r, imaging::DeepImage& deep);

}  // namespace standin::rasters
