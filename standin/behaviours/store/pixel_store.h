// The pixel store: the pixels an image, document or layer object holds, as one type beneath the behaviours
// that read and write them. An object keeps its pixels in a property no managed member names: pending pixels
// still to be made (a loaded document's layers decode their channels when first read), or the store made from
// them or written by a member. The operations work on the object's planes, made when first needed: at its
// document's depth and in its mode where the document keeps them, else 8-bit RGB with alpha. Its ARGB pixels
// are their 8-bit view (rounded), made when a member reads them, and ARGB pixels a member writes over that view
// are taken into the planes (the pixels that differ from it). What only the documents know (which depth an
// object's document keeps, the record a layer was read from, a document's picture brought up to date) the
// documents' behaviours tell the store through `Documents`.
#pragma once

#include <standin/generated.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/imaging/deep.h"
#include "standin/imaging/plane.h"
#include "standin/psdfile/document.h"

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
    // Pixels of a record whose document keeps its layers at depth: made as planes (deep()), their ARGB
    // pixels the view of them, so that pixels written over them keep the rest at depth.
    virtual bool at_depth() const { return false; }
    // The planes these pixels are at the depth and in the mode of `header`, decoded from what they were
    // read from (converted from another depth or mode they were read at), with `held`; `held` false, `out`
    // untouched, where they hold none so (none at depth at all). false with a managed exception when they
    // cannot be decoded.
    virtual bool planes(const psdfile::Document& header, imaging::DeepImage& out, bool& held) const {
        (void)header, (void)out;
        held = false;
        return true;
    }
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
// The same, with nothing of what the object held going with them (no planes kept at depth): the pixels of a
// record that stands for the object's own from now on.
void replace_pending(void* self, int32_t width, int32_t height, PendingPixels* pixels);
// The stored pixels of the object behind `self` as they stand (its Width * Height, `count` of them, ARGB
// values), without a copy (drawn pixels made and kept first); null when they are pending, or none or of
// another size. They stay valid until the object's pixels are next written.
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

// The mode and depth planes are laid out in, told by the planes themselves.
psdfile::Document layout_of(const imaging::DeepImage& planes);
// The header the object's planes are in (mode, depth, colour data: the records' of its document; 8-bit RGB for
// an object in no document or in one that keeps no planes of its own mode); false for a bad handle.
bool deep_format(void* self, psdfile::Document& header);
// The same for an object whose planes hold more than its ARGB pixels (a depth above 8 bits, or a mode other than
// RGB and gray): false for one whose planes are its 8-bit RGB or gray samples, which draws, merges, saves and
// exports as its ARGB pixels do.
bool at_depth(void* self, psdfile::Document& header);
// The planes of the object, made now when it has none (from its record's channels, or its ARGB pixels
// widened), ARGB pixels written since taken in; `out` null for an object that keeps 8-bit ARGB alone. They
// stay valid until its pixels are next written or deferred. false with a managed exception.
bool deep(void* self, imaging::DeepImage*& out);
// The same, without making planes the object does not hold yet (`out` null then).
bool deep_held(void* self, imaging::DeepImage*& out);
// The planes of the object made now (deep()), its ARGB pixels their view from now on, without counting as a
// change of its pixels (a document's new mode or depth, whose save converts them alike); false with a managed
// exception.
bool deep_in_place(void* self);
// After the planes deep() gave were changed or replaced in place (a size of their own): the object's size
// follows them and its ARGB pixels become their view when next read (where a view of their size is kept, the
// rows read are remade, not the whole).
void deep_changed(void* self);
// The same after a change of rows [y0, y1) alone of planes that kept their size.
void deep_changed_rows(void* self, int32_t y0, int32_t y1);
// Makes `planes` the object's planes where its document keeps planes of their layout, its ARGB pixels their
// view from now on: `set` false (and `planes` left as they are, the object holding pixels of one pixel) where
// it keeps none of it after all. false with a managed exception.
bool give_planes(void* self, imaging::DeepImage&& planes, bool& set);
// Whether the object's planes are still the samples of the record they were decoded from.
bool deep_as_read(void* self);
// Gives the object, whose ARGB pixels were just written as the view of `planes` (RGB or gray with alpha, 16-bit
// or float samples: a raster file's at their depth), those planes as its own: while it is in no document they
// are its pixels at their depth; in a document they become the document's mode and depth (rounded to 8-bit
// ARGB in an 8-bit one). 8-bit RGB planes (a raster file decoded straight into them) are the pixels of an
// object whose ARGB pixels were written empty: their view is made when a member reads it, and until an
// operation takes the planes, ARGB pixels written replace them whole, as they would pixels never split.
void keep_planes(void* self, imaging::DeepImage&& planes);
// The planes the object keeps as its own (keep_planes), null for none.
const imaging::DeepImage* own_planes(void* self);

}  // namespace standin::rasters

namespace standin::store {

using rasters::PendingPixels;
using rasters::Raster;

const char kPixels[] = "ArgbPixels";  // the property the store lies in

// What the store asks of the documents an object's pixels belong to; the documents' behaviours install it
// once, before any object holds pixels. Without it every object keeps 8-bit ARGB alone.
struct Documents {
    // Brings the pixels of a document read from a file to what its layers show now; nothing for other
    // objects. false with a managed exception.
    bool (*refresh)(void* self) = nullptr;
    // The header of the depth and mode the object's document keeps its layers in; false for an object
    // that keeps 8-bit ARGB alone.
    bool (*format)(void* self, psdfile::Document& header) = nullptr;
    // The pending pixels of the record the object was read from, null for none.
    const PendingPixels* (*record)(void* self) = nullptr;
};
void install(const Documents& documents);

// The rows of a band of a kept view that a change marks, and that a read remakes together.
constexpr int32_t kViewBand = 16;

// The pixels an object holds once made or written: made from pending pixels (`origin`, held while they are
// still what those give) or written by a member.
class PixelStore final : public Object {
public:
    PixelStore() : Object(rasters::kept_type()) {}
    ~PixelStore() override;
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    imaging::Pixels px;
    // The planes of an object that keeps its pixels at its document's depth (rasters::deep), null for one
    // that keeps 8-bit ARGB alone. `px` is then their 8-bit view, made again from them when `view_stale`;
    // `as_read` while they are still the samples of the record they were decoded from.
    std::shared_ptr<imaging::DeepImage> deep;
    bool view_stale = false, view_written = false;  // `px` written since it was last their view
    // While `view_stale` with `px` of the planes' size: the bands of kViewBand rows of `px` that are not their
    // view (the planes changed there since it was made), remade alone when read; empty: every band.
    std::vector<uint8_t> stale_bands;
    uint32_t direct_reads = 0;  // small reads answered from the planes since they last changed
    bool view_exact = false;    // `px` was made from the planes (no pixels written over it since)
    // The planes are the object's own (a raster file's samples deeper than 8 bits), not its document's: they
    // give their own mode and depth while the object is in no document.
    bool own = false;
    // The planes are a raster file's 8-bit pixels as loaded, which no operation has taken yet (keep_planes).
    bool loaded = false;
    const PendingPixels* as_read = nullptr;
    const PendingPixels* origin() const { return origin_; }
    void set_origin(PendingPixels* from) {
        if (from != nullptr) from->add_ref();
        if (origin_ != nullptr) origin_->release();
        origin_ = from;
    }

private:
    PendingPixels* origin_ = nullptr;
};

inline PendingPixels* pending_in(const py::Value& slot) {
    return slot.tag == py::Value::Tag::Object ? dynamic_cast<PendingPixels*>(slot.obj) : nullptr;
}
inline PixelStore* store_in(const py::Value& slot) {
    return slot.tag == py::Value::Tag::Object ? dynamic_cast<PixelStore*>(slot.obj) : nullptr;
}

// The size of the object's pixels: its Width and Height.
void raster_size(void* self, int32_t& width, int32_t& height);
std::string pixels_text(int32_t width, int32_t height);

// The store of the object's pixels, made now (from its pending pixels, or zeros) when it has none, and
// holding exactly its Width * Height of them; null with a managed exception for a bad handle or pending
// pixels that cannot be made.
PixelStore* pixel_store(void* self, int32_t& width, int32_t& height);
// A copy of the object's pixels; false with a managed exception.
bool read_raster(void* self, Raster& r);
// Stores the pixels and their size into the object.
void write_raster(void* self, Raster&& r);
// Brings a document's pixels to what its layers show now (nothing for other objects); false with a managed
// exception.
bool refresh(void* self);
// Writes the ARGB pixels `argb` (rows `w` apart) over [x, x + w) x [y, y + h) (inside the object) where its
// planes take them straight (planes in its document's layout, no pixels written over the view pending): into
// the planes, the samples of the pixels that differ from their view, and into the rows of a view kept whose
// bands are made (a stale band, or a view not made, is made from the planes when read); no other row made or
// compared (pixel_writes.cpp). 1 when written, 0 when the object holds no such planes (the caller writes
// through its whole pixels), -1 with a managed exception.
int write_area(void* self, int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* argb);
// Makes the store's stale ARGB pixels the view of its planes; false with a managed exception.
bool make_view(void* self, PixelStore& store);
// The same of the bands of its view that rows [y0, y1) lie in (the others stay stale where the view is kept).
bool make_view_rows(void* self, PixelStore& store, int32_t y0, int32_t y1);

}  // namespace standin::store
