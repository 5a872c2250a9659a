// The pixels of the stand-in's raster objects as the behaviours share them: images, documents and layers
// keep their ARGB pixels in a property of their own, sized by their Width and Height. An object may hold
// pixels still to be made (a loaded document's layers decode their channels when first read).
#pragma once

#include <standin/generated.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/imaging/plane.h"
#include "streams/files.h"

namespace psdfile { struct Document; }
namespace standin::images { class PixelStore; }
namespace imaging { struct DeepImage; }

namespace standin::rasters {

// The largest pixel count a layer or image made through the members (not read from a file) holds pixels for.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// The most bytes this process can hold: the machine's memory, or the process's address-space limit where
// that is lower.
uint64_t memory_limit();
// Raises OutOfMemoryException saying that `what` needs `bytes` bytes.
void out_of_memory(uint64_t bytes, const std::string& what);
// false with OutOfMemoryException (out_of_memory) when `bytes` are more than memory_limit().
bool fits_in_memory(uint64_t bytes, const std::string& what);
// The raster budget (raster_budget.cpp): the most bytes the pixels of one image a load or a replacement
// decodes may take, which `Configuration.buffer_size_hint` sets in MiB.
uint64_t raster_budget();
// false with OutOfMemoryException when `bytes` of `what` are more than the raster budget.
bool within_budget(uint64_t bytes, const std::string& what);

// Whether a new document of `width` x `height` pixels is one the format and memory allow; false with
// ArgumentOutOfRangeException naming the format's limit, or OutOfMemoryException saying the bytes needed.
bool new_document_allowed(int64_t width, int64_t height);

struct Raster {
    int32_t width = 0, height = 0;
    imaging::Pixels px;
    uint32_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * width + x]; }
    uint32_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// The runtime type of the objects the behaviours keep in properties that no managed member names (pending
// pixels, the file a document was read from): no managed member hands them out.
const Type* kept_type();

// Pixels made when first read: the pixel store holds this object until something needs them kept.
class PendingPixels : public Object {
public:
    PendingPixels();
    // The pixels; false with a managed exception when they cannot be made. Pixels of another size than
    // the object's are none (zeros), as stored pixels of another size are.
    virtual bool make(Raster& r) const = 0;
    // Rows [y, y + h) from column x, w pixels of each, into `out` (rows `stride` pixels apart) for an
    // object of `width` x `height` pixels (the rectangle lies inside), without making the others; false
    // with a managed exception. This one makes the whole and copies the rectangle out.
    virtual bool rows(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out,
                      size_t stride) const;
    // Pixels a drawing surface holds: made and kept whenever the stored pixels are asked for (stored()).
    virtual bool drawn() const { return false; }
    // Pixels of a record whose document keeps its layers at depth: made as planes (rasters::deep), their ARGB
    // pixels the view of them, so that pixels written over them keep the rest at depth.
    virtual bool at_depth() const { return false; }
    // The planes of a layer kept at depth whose pixels these now are (a drawing over them): handed to the
    // store these are made into, which takes what was drawn into them where it differs from their view.
    std::shared_ptr<imaging::DeepImage> deep_kept;
    const PendingPixels* deep_as_read = nullptr;
};

// A copy of the pixels of the object behind `self` (made now when pending, and kept); false with a managed
// exception for a bad handle or pending pixels that cannot be made.
bool read(void* self, Raster& r);
// The pixels of the object behind `self` without a copy (made now when pending, and kept): `width` x
// `height` of them at `px`, valid until its pixels are next written; false as read() fails.
bool view(void* self, const uint32_t*& px, int32_t& width, int32_t& height);
// The size of the object's pixels (none beyond what an object holds), without making them.
void size_of(void* self, int32_t& width, int32_t& height);
// The rectangle [x, x + w) x [y, y + h) of the pixels (inside them) into `out`, rows w apart: from the
// stored pixels, or from pending ones without making and keeping the rest; false as read() fails.
bool read_area(void* self, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out);
// Stores the pixels and the size into the object behind `self`.
void write(void* self, const Raster& r);
void write(void* self, Raster&& r);
// Gives the object behind `self` the size and the pending pixels (the store takes a reference).
void defer(void* self, int32_t width, int32_t height, PendingPixels* pixels);
// The stored pixels of the object behind `self` as they stand (its Width * Height, `count` of them, ARGB
// values), without a copy (drawn pixels made and kept first); null when they are pending, or none or of another size. They stay valid until
// the object's pixels are next written.
const uint32_t* stored(void* self, size_t& count);
// The pending pixels of the object behind `self`, null when its pixels were made or stored.
const PendingPixels* pending(void* self);
// The pending pixels the object's pixels still are: pending, or made from them and not written since;
// null otherwise.
const PendingPixels* origin(void* self);
// Moves the pixels out of the object's store into `px` when they are still those `from` made (none written
// since), for `from` to keep up to date and give again; false, with nothing moved, otherwise. The object
// must be given pending pixels (defer) next.
bool take_made(void* self, const PendingPixels* from, imaging::Pixels& px);
// ---- pixels kept at their document's depth ----
// A layer of a document of 16 or 32 bits, or of a CMYK, Lab or multichannel one, keeps its pixels as planes at
// the document's depth and in its mode; its ARGB pixels are their 8-bit view (rounded), and ARGB pixels a
// member writes over that view are taken into the planes (the pixels that differ from it).

// The header the object's planes are in (mode, depth, colour data: the records' of its document); false
// for an object that keeps 8-bit ARGB alone.
bool deep_format(void* self, psdfile::Document& header);
// The planes of the object, made now when it has none (from its record's channels, or its ARGB pixels
// widened), ARGB pixels written since taken in; `out` null for an object that keeps 8-bit ARGB alone. They
// stay valid until its pixels are next written or deferred. false with a managed exception.
bool deep(void* self, imaging::DeepImage*& out);
// The same, without making planes the object does not hold yet (`out` null then).
bool deep_held(void* self, imaging::DeepImage*& out);
// After the planes deep() gave were changed or replaced in place (a size of their own): the object's size
// follows them and its ARGB pixels become their view when next read.
void deep_changed(void* self);
// Whether the object's planes are still the samples of the record they were decoded from.
bool deep_as_read(void* self);
// Makes the store's stale ARGB pixels the view of its planes; false with a managed exception.
bool make_view(void* self, images::PixelStore& store);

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
// anything else (naming the format where its signature is known).
void* open_image(files::Bytes data);
// The pixels such a file holds (a document's picture) and the resolution it names (72 pixels per inch
// where it names none); false with a managed exception as open_image fails.
bool decode_pixels(files::Bytes data, Raster& r, double& dpi_x, double& dpi_y);
// The bytes of the file a stream argument holds from its position, as a load reads them: its first bytes,
// then (only when they name a format a load opens) a PSD document as far as its own lengths reach, another
// file to the stream's end; false with a managed exception (ImageLoadException for a format not opened).
bool read_stream_to_open(const VariantArg* stream, files::Bytes& out);
// The pixels of the file a stream argument holds from its position (read no further than its first bytes
// when they name no format it opens); false with a managed exception.
bool load_stream(const VariantArg* stream, Raster& r);

}  // namespace standin::rasters
