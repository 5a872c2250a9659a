// The pixels an operation acts on: an image's, a layer's, or each raster layer's of a document.
#include "images/image_ops.h"
#include "images/setting_colours.h"

#include "psd/documents.h"
#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layer_tree.h"
#include "standin/psdfile/deep_channels.h"
#include "standin/psdfile/descriptor_tree.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_adjustmentlayers.h>
#include <behaviour/fileformats_psd_layers_filllayers.h>

#include <climits>

using namespace standin;

namespace standin::image_ops {

namespace {

bool of_type(const Object* obj, const char* full_name) {
    const Type* type = gen::runtime_type(full_name);
    return obj != nullptr && type != nullptr && obj->type()->is_assignable_to(type);
}

// Whether a layer of a document holds pixels of its own that the operations change.
bool raster_layer(const Object* layer) {
    return !of_type(layer, runtime_name::LayerGroup) && !of_type(layer, runtime_name::SectionDividerLayer) &&
           !of_type(layer, runtime_name::AdjustmentLayer) && !of_type(layer, runtime_name::FillLayer);
}

}  // namespace

bool is_document(void* self) { return of_type(object_of(self), runtime_name::PsdImage); }
bool is_group(void* self) { return of_type(object_of(self), runtime_name::LayerGroup); }
bool is_fill_layer(void* self) { return of_type(object_of(self), runtime_name::FillLayer); }

bool group_layers(void* group, coll::Values& out) {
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
        if (!of_type(v.obj, runtime_name::LayerGroup)) {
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

bool canvas_size(void* self, int32_t& width, int32_t& height) {
    rasters::Raster r;
    if (!images::size_only(self, r)) return false;
    width = r.width, height = r.height;
    return true;
}

namespace {

// Calls `each` with a new handle to every raster layer of a document or group (released after), until it
// answers false; false when it has none (or is neither) or a managed exception is pending.
bool each_layer(void* self, const std::function<bool(void* layer)>& each) {
    coll::Values flat;
    if (is_group(self)) {
        if (!group_layers(self, flat)) return false;
    } else if (!is_document(self) || !layer_tree::flat_list(self, flat)) {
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

}  // namespace

namespace {

// The rows the change running now said it changed (changed_rows), all of them unless it says.
thread_local int32_t rows_changed[2] = {0, INT32_MAX};

// The change of one raster's planes (none to change for an object without pixels).
bool change_one(void* obj, int32_t left, int32_t top, const DeepChange& deep) {
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep(obj, planes)) return false;
    if (planes == nullptr) return true;
    const int32_t height = planes->height;
    rows_changed[0] = 0, rows_changed[1] = INT32_MAX;
    const bool ok = deep(*planes, left, top);
    if (ok && planes->height == height && rows_changed[1] < height)
        rasters::deep_changed_rows(obj, rows_changed[0], rows_changed[1]);
    else
        rasters::deep_changed(obj);
    return ok;
}

void apply_with(void* self, const DeepChange& deep) {
    const bool layers = each_layer(self, [&](void* layer) {
        const int32_t left = images::int_property(layer, "Left"), top = images::int_property(layer, "Top");
        return change_one(layer, left, top, deep);
    });
    if (layers || py::py_error_pending()) return;
    change_one(self, 0, 0, deep);
}

// A change of planes made a change of ARGB values (a setting's colour, a pattern's pixels): on them as 8-bit RGB
// planes, as a raster image's pixels are changed.
Change on_colours(const DeepChange& deep) {
    return [&deep](rasters::Raster& r, int32_t left, int32_t top) {
        psdfile::Document rgb;
        rgb.mode = psdfile::ColorMode::RGB, rgb.depth = 8;
        imaging::DeepImage planes = psdfile::deep_of_argb(rgb, r.px.data(), r.width, r.height);
        if (!deep(planes, left, top)) return false;
        if (planes.width != r.width || planes.height != r.height) return true;  // a change of size: not of colours
        psdfile::argb_view(rgb, planes, r.px.data());
        return true;
    };
}

void apply_colours_with(void* self, const DeepChange& deep) {
    apply_with(self, deep);
    if (py::py_error_pending()) return;
    const Change change = on_colours(deep);
    coll::Values layers;
    if (is_group(self)) {
        if (!group_layers(self, layers)) return;
    } else if (is_document(self)) {
        if (!layer_tree::flat_list(self, layers)) return;
    } else if (of_type(object_of(self), runtime_name::Layer)) {
        geometry::edit_blocks(self, setting_colours::holds_colours, [&](const std::string& key, std::vector<uint8_t>& data) {
            return setting_colours::recolour(key, data, change);
        });
        return;
    }
    // The document's patterns are every layer's: a document's operation changes them, a layer's leaves them.
    if (is_document(self) && !setting_colours::recolour_patterns(self, change)) return;
    for (const py::Value& v : layers) {
        if (!layer_tree::is_object(v)) continue;
        void* layer = layer_tree::handle_of(v);
        if (layer == nullptr) return;
        const bool ok = geometry::edit_blocks(layer, setting_colours::holds_colours,
                                              [&](const std::string& key, std::vector<uint8_t>& data) {
                                                  return setting_colours::recolour(key, data, change);
                                              });
        free_handle(layer);
        if (!ok || py::py_error_pending()) return;
    }
}

}  // namespace

bool each_raster_layer(void* self, const std::function<bool(void* layer)>& each) {
    each_layer(self, each);
    return !py::py_error_pending();
}

void apply(void* self, const DeepChange& deep) { apply_with(self, deep); }
void changed_rows(int32_t y0, int32_t y1) { rows_changed[0] = y0, rows_changed[1] = y1; }
void apply_colours(void* self, const DeepChange& deep) { apply_colours_with(self, deep); }

namespace {

bool visit_with(void* self, const std::function<void(const imaging::DeepImage&)>& see) {
    auto look = [&](void* obj) {
        imaging::DeepImage* planes = nullptr;
        if (!rasters::deep(obj, planes)) return false;
        if (planes != nullptr) see(*planes);
        return true;
    };
    const bool layers = each_layer(self, look);
    if (py::py_error_pending()) return false;
    return layers || look(self);
}

}  // namespace

bool visit(void* self, const std::function<void(const imaging::DeepImage&)>& see) { return visit_with(self, see); }

}  // namespace standin::image_ops
