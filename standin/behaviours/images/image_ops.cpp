// The pixels an operation acts on: an image's, a layer's, or each raster layer's of a document (which the
// documents name: images/document_hook.h).
#include "images/image_ops.h"
#include "images/document_hook.h"

#include "standin/psdfile/channel_planes.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_filllayers.h>

#include <climits>

using namespace standin;

namespace standin::image_ops {

bool of_type(const Object* obj, const char* full_name) {
    const Type* type = gen::runtime_type(full_name);
    return obj != nullptr && type != nullptr && obj->type()->is_assignable_to(type);
}

bool is_document(void* self) { return of_type(object_of(self), runtime_name::PsdImage); }
bool is_group(void* self) { return of_type(object_of(self), runtime_name::LayerGroup); }
bool is_fill_layer(void* self) { return of_type(object_of(self), runtime_name::FillLayer); }

bool canvas_size(void* self, int32_t& width, int32_t& height) {
    rasters::Raster r;
    if (!images::size_only(self, r)) return false;
    width = r.width, height = r.height;
    return true;
}

namespace {

// Calls `each` with every raster layer of a document or group, as the documents name them; false when it has
// none (or is neither) or a managed exception is pending.
bool each_layer(void* self, const std::function<bool(void* layer)>& each) {
    const images::Documents& documents = images::documents();
    return documents.each_raster_layer != nullptr && documents.each_raster_layer(self, each);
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
    if (const auto recolour = images::documents().recolour_settings) recolour(self, on_colours(deep));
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
