// What the geometric members (images/image_geometry.cpp) do to documents, layers and groups: a document's
// canvas, every layer's pixels, bounds and masks and the coordinates its blocks and resources hold change, and
// its picture is composited anew; a layer is a canvas of its own (the document's keeps its size); a group's
// layers are one canvas together.
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>

#include "images/geometry_operation.h"
#include "images/image_geometry.h"
#include "images/image_ops.h"
#include "images/images.h"
#include "psd/document_operations.h"
#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layer_tree.h"
#include "psd/psd_documents.h"
#include "standin/imaging/deep.h"

using namespace standin;
using namespace standin::images;
using document_operations::group_layers;
using geometry::Make;
using geometry::Operation;
using imaging::Rect;

namespace {

bool is_layer(void* self) {
    Object* obj = object_of(self);
    for (const Type* t = obj != nullptr ? obj->type() : nullptr; t != nullptr; t = t->base)
        if (t->full_name == runtime_name::Layer) return true;
    return false;
}

Rect bounds_of(void* layer) {
    const int64_t l = psd_files::get_int(layer, "Left"), t = psd_files::get_int(layer, "Top");
    const int64_t r = psd_files::get_int(layer, "Right"), b = psd_files::get_int(layer, "Bottom");
    return {int32_t(l), int32_t(t), int32_t(std::max<int64_t>(0, r - l)), int32_t(std::max<int64_t>(0, b - t))};
}
void set_bounds(void* obj, Rect r, const char* const names[4]) {
    psd_files::set(obj, names[0], gen::of_int(r.x));
    psd_files::set(obj, names[1], gen::of_int(r.y));
    psd_files::set(obj, names[2], gen::of_int(r.right()));
    psd_files::set(obj, names[3], gen::of_int(r.bottom()));
}
constexpr const char* kEdges[4] = {"Left", "Top", "Right", "Bottom"};
constexpr const char* kRealEdges[4] = {"EnclosingLeft", "EnclosingTop", "EnclosingRight", "EnclosingBottom"};

Rect shifted(Rect r, int64_t dx, int64_t dy) { return {int32_t(r.x + dx), int32_t(r.y + dy), r.width, r.height}; }

// The bytes a mask sample takes in the document `layer` belongs to (its file's depth; 1 for others).
int sample_bytes(void* document) {
    const psd_files::Source* file = document != nullptr ? psd_files::file_of(document) : nullptr;
    return file != nullptr && (file->doc.depth == 16 || file->doc.depth == 32) ? file->doc.depth / 8 : 1;
}

// One mask rectangle and its samples (`data`, the property holding them) moved by the operation; (ox, oy)
// is the layer canvas's place on the document's before and after (0 for a document's own operation).
bool move_mask(void* mask, const Operation& op, const char* const edges[4], const char* data, const char* colour,
               int bytes, int64_t ox, int64_t oy, int64_t nx, int64_t ny) {
    const Rect at{int32_t(psd_files::get_int(mask, edges[0])), int32_t(psd_files::get_int(mask, edges[1])),
                  int32_t(std::max<int64_t>(0, psd_files::get_int(mask, edges[2]) - psd_files::get_int(mask, edges[0]))),
                  int32_t(std::max<int64_t>(0, psd_files::get_int(mask, edges[3]) - psd_files::get_int(mask, edges[1])))};
    const uint8_t fill = uint8_t(psd_files::get_int(mask, colour));
    std::vector<uint8_t> samples;
    const size_t need = size_t(at.width) * size_t(at.height) * size_t(bytes);
    if (const py::Value* given = psd_files::find(mask, data); given != nullptr && given->tag == py::Value::Tag::Bytes)
        samples = given->bytes;
    if (samples.size() != need) samples.assign(need, bytes == 1 ? fill : 0);
    py::Value out;
    out.tag = py::Value::Tag::Bytes;
    Rect landed;
    op.samples(samples, bytes, shifted(at, -ox, -oy), fill, out.bytes, landed);
    set_bounds(mask, shifted(landed, nx, ny), edges);
    psd_files::set(mask, data, out);
    return true;
}

// The samples of a mask's channel `id` kept in its property `data`: given to it, else decoded from the record
// it was read from (empty for neither); false with the managed load exception.
bool mask_samples(void* mask, const char* data, int16_t id) {
    if (const py::Value* given = psd_files::find(mask, data); given != nullptr && given->tag == py::Value::Tag::Bytes)
        return true;
    const py::Value* kept = psd_files::find(mask, psd_files::kMaskSource);
    const auto* record = kept != nullptr && kept->tag == py::Value::Tag::Object
                             ? dynamic_cast<const psd_files::Record*>(kept->obj)
                             : nullptr;
    if (record == nullptr) return true;
    py::Value bytes;
    bytes.tag = py::Value::Tag::Bytes;
    try {
        bytes.bytes = record->file()->mask_channel(record->index(), id);
    } catch (const psdfile::LoadError& e) {
        return psd_files::load_failed(e);
    }
    psd_files::set(mask, data, bytes);
    return true;
}

// The layer's mask (made from its record first) moved with it.
bool move_masks(void* layer, const Operation& op, int bytes, int64_t ox, int64_t oy, int64_t nx, int64_t ny) {
    if (!psd_files::mask_made(layer)) return false;
    const py::Value* slot = psd_files::find(layer, "LayerMaskData");
    if (slot == nullptr || slot->tag != py::Value::Tag::Object) return true;
    void* mask = new_handle(slot->obj);
    const bool full = psd_files::is_type(mask, runtime_name::LayerMaskDataFull);
    const bool ok = mask_samples(mask, "ImageData", -2) && (!full || mask_samples(mask, "UserMaskData", -3)) &&
                    move_mask(mask, op, kEdges, "ImageData", "DefaultColor", bytes, ox, oy, nx, ny) &&
                    (!full || move_mask(mask, op, kRealEdges, "UserMaskData", "BackgroundColor", bytes, ox, oy, nx, ny));
    free_handle(mask);
    return ok;
}


// One layer record under the operation: its pixels, bounds, masks and the coordinates its blocks hold (over
// the document's canvas of `map`, when it has one). (ox, oy) and (nx, ny) as move_mask's; `canvas`: the
// layer's pixels are the canvas the operation changes (they fill the new one).
bool apply_to_layer(void* layer, const Operation& op, int bytes, int64_t ox, int64_t oy, int64_t nx, int64_t ny,
                    bool canvas, const geometry::PointMap* map) {
    const Rect at = bounds_of(layer);
    const Rect local = shifted(at, -ox, -oy);
    Rect to = canvas ? Rect{0, 0, op.out_width, op.out_height} : op.rect_of(local);
    imaging::DeepImage* deep = nullptr;
    if (at.width > 0 && at.height > 0 && !rasters::deep(layer, deep)) return false;
    if (deep != nullptr) {
        if (!move_planes(layer, op, *deep, at.width, at.height, local, to, canvas)) return false;
    } else {
        to = at;  // a layer without pixels (a group, a fill drawn over the canvas) keeps its empty bounds
        to.x -= int32_t(nx), to.y -= int32_t(ny);
    }
    if (!move_masks(layer, op, bytes, ox, oy, nx, ny)) return false;
    if (map != nullptr && !geometry::map_blocks(layer, *map)) return false;
    set_bounds(layer, shifted(to, nx, ny), kEdges);
    // The blocks now place it where its bounds do (a save moves them only by a move that comes after).
    const Rect now = bounds_of(layer);
    psd_files::set(layer, psd_files::kPlacedAt, gen::of_int(int64_t(uint64_t(uint32_t(now.x)) << 32 | uint32_t(now.y))));
    if (deep != nullptr) rasters::deep_changed(layer);
    if (map != nullptr) geometry::carried(layer);
    return true;
}

// Whether the bottom raster layer covers the whole canvas: it then takes a rotation's background.
void* backdrop_layer(const coll::Values& flat, int32_t width, int32_t height) {
    for (const py::Value& v : flat) {
        if (!layer_tree::is_object(v) || layer_tree::is_group(v.obj) || layer_tree::is_divider(v.obj)) continue;
        void* layer = layer_tree::handle_of(v);
        const Rect b = bounds_of(layer);
        free_handle(layer);
        return b.x <= 0 && b.y <= 0 && b.right() >= width && b.bottom() >= height ? v.obj : nullptr;
    }
    return nullptr;
}

// A rotation's background under a document's layers when no layer covered the whole canvas: a new bottom
// layer "Background" over the new canvas, the background colour where the turned canvas leaves it uncovered.
bool add_background(void* self, const Operation& op) {
    // A transparent layer of the old canvas, turned onto the new one by the layers' own path at the document's
    // depth (the background where the turned canvas leaves the new one uncovered).
    void* layer = documents::new_layer(documents::kLayerType, 0, 0, op.width, op.height, u"Background");
    if (layer == nullptr) return false;
    rasters::write(layer, Raster{1, 1, imaging::Pixels(1, 0)});  // its planes' layout told by the document
    ::behaviour::PsdImage__AddLayer(self, layer);
    imaging::DeepImage* planes = nullptr;
    Rect to{0, 0, op.out_width, op.out_height};
    bool ok = !py_error_pending() && rasters::deep(layer, planes) && planes != nullptr;
    if (ok) {
        try {
            *planes = planes->like(op.width, op.height);  // clear
        } catch (const std::bad_alloc&) {
            rasters::out_of_memory(uint64_t(op.width) * uint64_t(op.height) * 8, pixels_text(op.width, op.height));
            ok = false;
        }
    }
    if (ok) rasters::deep_changed(layer);
    ok = ok && move_planes(layer, op, *planes, op.width, op.height, {0, 0, op.width, op.height}, to, true);
    if (ok) {
        set_bounds(layer, to, kEdges);
        rasters::deep_changed(layer);
    }
    free_handle(layer);
    coll::Values top;
    if (!ok || py_error_pending() || !documents::layers_of(self, top) || top.empty()) return false;
    std::rotate(top.begin(), top.end() - 1, top.end());  // from the top of the list to its bottom
    return documents::store_layers(self, std::move(top));
}

// The document's canvas, every record of its layer list, and its own pixels where they are its picture.
bool apply_to_document(void* self, const Operation& op) {
    coll::Values flat;
    if (!layer_tree::flat_list(self, flat)) return false;
    // Everything the layers will hold must fit before anything changes.
    uint64_t bytes = 0;
    for (const py::Value& v : flat) {
        if (!layer_tree::is_object(v)) continue;
        void* layer = layer_tree::handle_of(v);
        const Rect to = op.rect_of(bounds_of(layer));
        free_handle(layer);
        if (int64_t(to.width) * to.height > kMaxPixels) {
            rasters::out_of_memory(uint64_t(to.width) * uint64_t(to.height) * 4, pixels_text(to.width, to.height));
            return false;
        }
        bytes += uint64_t(to.width) * uint64_t(to.height) * 4;
    }
    if (!rasters::fits_in_memory(bytes, "the layers' new pixels")) return false;
    const int depth_bytes = sample_bytes(self);
    const Object* backdrop = op.kind == Operation::Kind::Rotate ? static_cast<const Object*>(
                                                                      backdrop_layer(flat, op.width, op.height))
                                                                : nullptr;
    const geometry::PointMap map{&op, 0, 0, 0, 0, op.width, op.height, op.out_width, op.out_height};
    for (const py::Value& v : flat) {
        if (!layer_tree::is_object(v)) continue;
        void* layer = layer_tree::handle_of(v);
        bool ok = apply_to_layer(layer, op, depth_bytes, 0, 0, 0, 0, v.obj == backdrop, &map);
        free_handle(layer);
        if (!ok) return false;
    }
    if (!geometry::map_resources(self, map)) return false;
    if (op.kind == Operation::Kind::Rotate && backdrop == nullptr && !flat.empty() && (op.background >> 24) != 0 &&
        !add_background(self, op))
        return false;
    // A loaded document's pixels follow its layers (composited anew at the next read); pixels written to it,
    // and a made document's, are its own and change with the canvas.
    const psd_files::Source* file = psd_files::file_of(self);
    if (file == nullptr || rasters::origin(self) == nullptr || flat.empty()) {
        int32_t w = 0, h = 0;
        raster_size(self, w, h);
        if (!move_own(self, op, w, h)) return false;
    } else {
        psd_files::set(self, "Width", gen::of_int(op.out_width));
        psd_files::set(self, "Height", gen::of_int(op.out_height));
        // The picture read before the change (by this very call, as normalize_angle reads it) is stale.
        psd_files::set(self, psd_files::kPictureSeen, py::Value());
    }
    return true;
}

// Where the canvas of an operation on a layer (or a group's layers) lying at `at` goes: it keeps the old one's
// place (its anchor's, a crop's corner, a rotation's or a quarter turn's centre; a resize its top-left corner).
void new_origin(const Operation& op, Rect at, int64_t& nx, int64_t& ny) {
    nx = at.x, ny = at.y;
    if (op.kind == Operation::Kind::Shift || op.kind == Operation::Kind::Crop) nx -= op.dx, ny -= op.dy;
    if (op.kind == Operation::Kind::Rotate || op.kind == Operation::Kind::Turn) {
        nx -= (int64_t(op.out_width) - at.width) / 2;
        ny -= (int64_t(op.out_height) - at.height) / 2;
    }
}

// The size of the document that holds `node` (which keeps its size), and its masks' sample bytes.
void holder_canvas(void* node, int32_t& w, int32_t& h, int& bytes) {
    w = h = 0, bytes = 1;
    Object* doc = layer_tree::document_of(object_of(node));
    if (doc == nullptr) return;
    void* document = new_handle(doc);
    raster_size(document, w, h);
    bytes = sample_bytes(document);
    free_handle(document);
}

// A layer on its own: its bounds are the canvas, and the new one lies at new_origin's place.
bool apply_to_single_layer(void* layer, const Operation& op) {
    const Rect at = bounds_of(layer);
    int64_t nx, ny;
    new_origin(op, at, nx, ny);
    // The coordinates its blocks hold are over the canvas of the document that holds it.
    int32_t w, h;
    int bytes;
    holder_canvas(layer, w, h, bytes);
    if (w == 0 || h == 0) return !py_error_pending() && apply_to_layer(layer, op, 1, at.x, at.y, nx, ny, true, nullptr);
    const geometry::PointMap map{&op, at.x, at.y, nx, ny, w, h, w, h};
    return apply_to_layer(layer, op, bytes, at.x, at.y, nx, ny, true, &map);
}

// A group's layers together, as one canvas: the bounds of those with pixels.
bool group_canvas(const coll::Values& layers, Rect& at) {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const py::Value& v : layers) {
        void* layer = layer_tree::handle_of(v);
        if (layer == nullptr) return false;
        const Rect b = bounds_of(layer);
        free_handle(layer);
        if (b.width <= 0 || b.height <= 0) continue;
        x0 = std::min<int64_t>(x0, b.x), y0 = std::min<int64_t>(y0, b.y);
        x1 = std::max(x1, b.right()), y1 = std::max(y1, b.bottom());
    }
    if (x1 <= x0 || y1 <= y0 || x1 - x0 > INT32_MAX || y1 - y0 > INT32_MAX) return false;
    at = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    return true;
}

// Each layer of a group under the operation on the group's canvas (a group without pixels: nothing to change).
void apply_to_group(void* group, Make make, const void* args) {
    coll::Values layers;
    Rect at;
    if (!group_layers(group, layers) || !group_canvas(layers, at)) return;
    Operation op;
    if (!make(at.width, at.height, args, op)) return;
    int64_t nx, ny;
    new_origin(op, at, nx, ny);
    int32_t w, h;
    int bytes;
    holder_canvas(group, w, h, bytes);
    const geometry::PointMap map{&op, at.x, at.y, nx, ny, w, h, w, h};
    for (const py::Value& v : layers) {
        void* layer = layer_tree::handle_of(v);
        if (layer == nullptr) return;
        const bool ok = apply_to_layer(layer, op, bytes, at.x, at.y, nx, ny, false, w > 0 && h > 0 ? &map : nullptr);
        free_handle(layer);
        if (!ok) return;
    }
}

}  // namespace

bool document_operations::geometry(void* self, Make make, const void* args) {
    Operation op;
    try {
        if (image_ops::is_group(self)) {
            apply_to_group(self, make, args);
        } else if (is_layer(self)) {
            const Rect at = bounds_of(self);
            if (make(at.width, at.height, args, op)) apply_to_single_layer(self, op);
        } else if (psd_files::is_type(self, documents::kDocumentType)) {
            int32_t w = 0, h = 0;
            raster_size(self, w, h);
            if (make(w, h, args, op)) apply_to_document(self, op);
        } else {
            return false;
        }
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(op.out_width) * uint64_t(op.out_height) * 4, pixels_text(op.out_width, op.out_height));
    }
    return true;
}

bool document_operations::layer_size(void* self, int32_t& width, int32_t& height) {
    if (!is_layer(self)) return false;
    const Rect b = bounds_of(self);
    width = b.width, height = b.height;
    return true;
}
