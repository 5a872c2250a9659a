// What the image members do to documents, layers and groups, told them once through their hook
// (images/document_hook.h): which layers hold the pixels an operation changes, the colours the layers' settings
// hold through a colour operation, the pixels a cache makes, a document's merged image as its file holds it,
// and the documents' loads and saves; the geometry is document_geometry.cpp's.
#include "psd/document_operations.h"

#include "interop.h"

#include "images/document_hook.h"
#include "images/image_ops.h"
#include "psd/argb_profiles.h"
#include "psd/layers/filllayers/fill_layers.h"
#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layer_tree.h"
#include "psd/psd_documents.h"
#include "psd/setting_colours.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_adjustmentlayers.h>
#include <behaviour/fileformats_psd_layers_filllayers.h>

#include <functional>
#include <vector>

using namespace standin;
using document_operations::group_layers;

bool document_operations::group_layers(void* group, coll::Values& out) {
    // The groups open, innermost last (an explicit stack: no stack of the tree's depth); a group is listed
    // after its layers.
    struct Level {
        coll::Values children;
        size_t next;
        py::Value group;
    };
    std::vector<Level> levels(1);
    if (!layer_tree::layers_of(group, levels[0].children)) return false;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.children.size()) {
            py::Value done = std::move(level.group);
            levels.pop_back();
            if (!levels.empty()) out.push_back(std::move(done));
            continue;
        }
        const py::Value v = level.children[level.next++];
        if (!layer_tree::is_object(v)) continue;
        if (!image_ops::of_type(v.obj, runtime_name::LayerGroup)) {
            out.push_back(v);
            continue;
        }
        void* inner = layer_tree::handle_of(v);
        if (inner == nullptr) return false;
        coll::Values kids;
        const bool ok = layer_tree::layers_of(inner, kids);
        free_handle(inner);
        if (!ok) return false;
        levels.push_back(Level{std::move(kids), 0, v});
    }
    return true;
}

namespace {

// Whether a layer of a document holds pixels of its own that the operations change.
bool raster_layer(const Object* layer) {
    return !image_ops::of_type(layer, runtime_name::LayerGroup) && !image_ops::of_type(layer, runtime_name::SectionDividerLayer) &&
           !image_ops::of_type(layer, runtime_name::AdjustmentLayer) && !image_ops::of_type(layer, runtime_name::FillLayer);
}

// Calls `each` with a new handle to every raster layer of a document or group (released after), until it
// answers false; false when it has none (or is neither) or a managed exception is pending.
bool each_layer(void* self, const std::function<bool(void* layer)>& each) {
    coll::Values flat;
    if (image_ops::is_group(self)) {
        if (!group_layers(self, flat)) return false;
    } else if (!image_ops::is_document(self) || !layer_tree::flat_list(self, flat)) {
        return false;
    }
    bool any = false;
    for (const py::Value& v : flat) {
        if (!layer_tree::is_object(v) || !raster_layer(v.obj)) continue;
        void* layer = layer_tree::handle_of(v);
        if (layer == nullptr) return false;
        const bool go_on = each(layer);
        free_handle(layer);
        any = true;
        if (!go_on || py::py_error_pending()) break;
    }
    return any;
}

// The colours of one layer's blocks; a fill layer's settings go into its fill block before and read its
// colours after (fill_layers.h), so that the operation recolours what they hold and they read what it made.
bool recolour_blocks(void* layer, const images::RasterChange& change) {
    return geometry::edit_blocks(layer, setting_colours::holds_colours, [&](const std::string& key, std::vector<uint8_t>& data) {
        fill_layers::fold_settings(layer, key, data);
        if (!setting_colours::recolour(key, data, change)) return false;
        fill_layers::take_colours(layer, key, data);
        return true;
    });
}

// The colours the settings hold (setting_colours.cpp): of a layer's own blocks, of every layer below a group, of
// every layer of a document and its patterns.
bool recolour_settings(void* self, const images::RasterChange& change) {
    coll::Values layers;
    if (image_ops::is_group(self)) {
        if (!group_layers(self, layers)) return false;
    } else if (image_ops::is_document(self)) {
        if (!layer_tree::flat_list(self, layers)) return false;
    } else if (image_ops::of_type(object_of(self), runtime_name::Layer)) {
        recolour_blocks(self, change);
        return !py::py_error_pending();
    }
    // The document's patterns are every layer's: a document's operation changes them, a layer's leaves them.
    if (image_ops::is_document(self) && !setting_colours::recolour_patterns(self, change)) return false;
    for (const py::Value& v : layers) {
        if (!layer_tree::is_object(v)) continue;
        void* layer = layer_tree::handle_of(v);
        if (layer == nullptr) return false;
        const bool ok = recolour_blocks(layer, change);
        free_handle(layer);
        if (!ok || py::py_error_pending()) return false;
    }
    return true;
}

// The object and, for a document, every layer of its list that holds pixels (groups and their ends hold
// none): f(handle) for each, stopping at the first false.
bool each_pixel_holder(void* self, const std::function<bool(void* holder)>& f) {
    if (!f(self)) return false;
    coll::Values layers;
    if (!image_ops::is_document(self)) return true;
    if (!layer_tree::flat_list(self, layers)) return false;
    for (const py::Value& v : layers) {
        if (!layer_tree::is_object(v) || layer_tree::is_group(v.obj) || layer_tree::is_divider(v.obj)) continue;
        void* layer = new_handle(v.obj);
        bool ok = f(layer);
        free_handle(layer);
        if (!ok) return false;
    }
    return true;
}

// A document whose pixels are still its file's merged image: the file's header and the merged image's place.
bool merged_image(void* self, psdfile::Document& merged, bool& failed) {
    if (!psd_files::is_type(self, runtime_name::PsdImage)) return false;
    if (!psd_files::shows_merged_image(self)) return failed = py::py_error_pending(), false;
    merged = psd_files::file_of(self)->merged_image();
    return true;
}

}  // namespace

void register_document_operations() {
    images::Documents documents;
    documents.geometry = document_operations::geometry;
    documents.layer_size = document_operations::layer_size;
    documents.each_raster_layer = each_layer;
    documents.each_pixel_holder = each_pixel_holder;
    documents.recolour_settings = recolour_settings;
    documents.refresh = psd_files::refresh_pixels;
    documents.argb_profile = psd_files::argb_profile;
    documents.rgb_samples_profile = psd_files::rgb_samples_profile;
    documents.merged_image = merged_image;
    documents.open = psd_files::open;
    documents.writes = psd_files::writes;
    documents.raster_options = psd_files::raster_options;
    documents.save = psd_files::save;
    documents.finish = psd_files::finish;
    documents.finish_beside = psd_files::finish_beside;
    documents.group_composite = psd_files::group_composite;
    images::install(documents);
}
