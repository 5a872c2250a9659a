// The planes a layer of a deep document keeps its pixels in (rasters.h): decoded from its record's channels
// when first asked for, or widened from its ARGB pixels, and the 8-bit view of them its ARGB pixels are.
#include "images/images.h"
#include "psd/psd_documents.h"
#include "psd/layers/layer_tree.h"

#include "standin/imaging/deep_colour.h"
#include "standin/psdfile/deep_channels.h"

using namespace standin;
using images::PixelStore;

namespace {

const py::Value* prop_of(Object* obj, const char* name) {
    auto* inst = dynamic_cast<gen::Instance*>(obj);
    if (inst == nullptr) return nullptr;
    auto it = inst->props.find(name);
    return it != inst->props.end() ? &it->second : nullptr;
}

int64_t int_of(Object* obj, const char* name, int64_t fallback) {
    const py::Value* v = prop_of(obj, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : fallback;
}

// The document an object's pixels belong to: a layer's (in its tree), null for anything else.
Object* document_behind(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr || obj->type()->is_assignable_to(gen::runtime_type(runtime_name::PsdImage))) return nullptr;
    return layer_tree::document_of(obj);
}

PixelStore* store_of(void* self) {
    py::Value* slot = gen::property(self, images::kPixels);
    return slot != nullptr ? images::store_in(*slot) : nullptr;
}

}  // namespace

bool rasters::deep_format(void* self, psdfile::Document& header) {
    Object* doc = document_behind(self);
    const psd_files::Source* file = nullptr;
    if (doc != nullptr) {
        const py::Value* kept = prop_of(doc, psd_files::kSource);
        file = kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const psd_files::Source*>(kept->obj)
                                                                      : nullptr;
    } else if (const psd_files::Record* record = psd_files::kept_record(self)) {
        file = record->file();  // a loaded layer that outlived its document object
    } else if (const imaging::DeepImage* own = own_planes(self)) {
        using psdfile::ColorMode;
        const imaging::Model m = own->model;
        header.mode = m == imaging::Model::Gray ? ColorMode::Grayscale : m == imaging::Model::CMYK ? ColorMode::CMYK
                    : m == imaging::Model::Lab  ? ColorMode::Lab       : ColorMode::RGB;
        header.depth = uint16_t(own->bytes * 8);
        return true;
    } else {
        return false;
    }
    if (file != nullptr) {
        // A loaded document keeps its layers in its file's mode and depth: a conversion happens as it saves.
        header.mode = file->doc.mode, header.depth = file->doc.depth, header.color_data = file->doc.color_data;
        header.channels = file->doc.channels;
    } else {
        header.mode = psdfile::ColorMode(int_of(doc, "ColorMode", 3));
        header.depth = uint16_t(int_of(doc, "BitsPerChannel", 8));
    }
    return psdfile::keeps_depth(header.mode, header.depth);
}

void rasters::keep_planes(void* self, imaging::DeepImage&& planes) {
    PixelStore* store = store_of(self);
    if (store == nullptr || planes.empty()) return;
    store->deep = std::make_shared<imaging::DeepImage>(std::move(planes));
    store->own = true;
    store->view_stale = store->view_written = false;  // the pixels written are their view
    store->as_read = nullptr;
}

const imaging::DeepImage* rasters::own_planes(void* self) {
    const PixelStore* store = store_of(self);
    return store != nullptr && store->own && store->deep != nullptr ? store->deep.get() : nullptr;
}

bool psd_files::Record::at_depth() const { return psdfile::keeps_depth(file_->doc.mode, file_->doc.depth); }

bool rasters::make_view(void* self, PixelStore& store) {
    store.view_stale = store.view_written = false;
    if (store.deep == nullptr) return true;
    psdfile::Document header;
    if (!deep_format(self, header)) header.mode = psdfile::ColorMode::RGB, header.depth = 16;
    const imaging::DeepImage& img = *store.deep;
    if (!fits_in_memory(uint64_t(img.count()) * 4, images::pixels_text(img.width, img.height))) return false;
    try {
        imaging::Pixels px(img.count());
        psdfile::argb_view(header, img, px.data());
        store.px = std::move(px);
        return true;
    } catch (const std::bad_alloc&) {
        out_of_memory(uint64_t(img.count()) * 4, images::pixels_text(img.width, img.height));
        return false;
    }
}

namespace {

// The store's planes brought up to date with ARGB pixels written over their view since.
bool fold_written(void* self, const psdfile::Document& header, PixelStore& store) {
    if (store.view_stale || !store.view_written || store.deep == nullptr) return true;
    store.view_written = false;
    int32_t width = 0, height = 0;
    images::raster_size(self, width, height);
    const size_t count = size_t(width) * size_t(height);
    if (store.px.size() != count) return true;  // no view made, nothing written over it
    imaging::DeepImage& img = *store.deep;
    if (img.width != width || img.height != height) {
        // Pixels of another size written: they are the layer's now, widened.
        img = psdfile::deep_of_argb(header, store.px.data(), width, height);
        store.as_read = nullptr;
    } else if (psdfile::fold_argb(header, store.px.data(), img)) {
        store.as_read = nullptr;
    }
    return true;
}

}  // namespace

bool rasters::deep_held(void* self, imaging::DeepImage*& out) {
    out = nullptr;
    py::Value* slot = gen::property(self, images::kPixels);
    if (const PendingPixels* p = slot != nullptr ? images::pending_in(*slot) : nullptr; p != nullptr && p->deep_kept) {
        int32_t width = 0, height = 0;  // drawn over planes kept at depth: made now, for them to take
        if (images::pixel_store(self, width, height) == nullptr) return false;
    }
    PixelStore* store = store_of(self);
    if (store == nullptr || store->deep == nullptr) return true;
    psdfile::Document header;
    if (!deep_format(self, header)) {
        // No longer in a deep document (taken out of it): its ARGB pixels alone.
        if (store->view_stale && !make_view(self, *store)) return false;
        store->deep.reset();
        store->own = false;
        store->as_read = nullptr;
        return true;
    }
    try {
        if (!fold_written(self, header, *store)) return false;
        imaging::DeepImage& img = *store->deep;
        const imaging::Model model = psdfile::model_of(header.mode);
        const int bytes = psdfile::sample_bytes(header.depth);
        if (img.model != model || img.bytes != bytes || img.colours != psdfile::colour_channels(header.mode)) {
            // Moved into a document of another mode or depth: converted to its.
            imaging::DeepImage converted;
            imaging::deep::convert(img, model, bytes, converted);
            img = std::move(converted);
            deep_changed(self);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory(uint64_t(store->deep->count()) * 8, images::pixels_text(store->deep->width, store->deep->height));
        return false;
    }
    out = store->deep.get();
    return true;
}

bool rasters::deep(void* self, imaging::DeepImage*& out) {
    if (!deep_held(self, out)) return false;
    if (out != nullptr) return true;
    psdfile::Document header;
    if (!deep_format(self, header)) return true;
    int32_t width = 0, height = 0;
    images::raster_size(self, width, height);
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(psdfile::sample_bytes(header.depth)) *
                           uint64_t(psdfile::colour_channels(header.mode) + 1);
    if (!fits_in_memory(bytes, images::pixels_text(width, height))) return false;
    const psd_files::Record* record = psd_files::kept_record(self);
    // From the record's channels while they are the layer's pixels and in this document's mode and depth.
    const bool from_record = record != nullptr && origin(self) == record &&
                             record->file()->doc.mode == header.mode && record->file()->doc.depth == header.depth;
    try {
        auto img = std::make_shared<imaging::DeepImage>();
        if (from_record) {
            const psdfile::Document& doc = record->file()->doc;
            const psdfile::Layer& l = doc.layers[record->index()];
            try {
                *img = psdfile::deep_pixels(doc, l);
            } catch (const psdfile::LoadError& e) {
                return psd_files::load_failed(psdfile::layer_error(doc, record->index(), e));
            }
            if (img->width != width || img->height != height) *img = imaging::DeepImage(width, height,
                psdfile::sample_bytes(header.depth), psdfile::model_of(header.mode), psdfile::colour_channels(header.mode));
        } else {
            const uint32_t* px = nullptr;
            int32_t w = 0, h = 0;
            if (!view(self, px, w, h)) return false;
            *img = psdfile::deep_of_argb(header, px, w, h);
        }
        PixelStore* store = nullptr;
        if (!from_record) {
            store = store_of(self);
        } else {
            // The planes are the layer's pixels from now on; its ARGB pixels their view.
            py::Value* slot = gen::property(self, images::kPixels);
            if (slot == nullptr) return false;
            store = images::store_in(*slot);
            if (store == nullptr) {
                store = new PixelStore;
                *slot = py::Value::of_object(store);
            }
            store->set_origin(nullptr);
            imaging::Pixels().swap(store->px);
            store->view_stale = true;
            store->as_read = record;
        }
        if (store == nullptr) return false;
        store->deep = std::move(img);
        store->own = false;
        out = store->deep.get();
        return true;
    } catch (const std::bad_alloc&) {
        out_of_memory(bytes, images::pixels_text(width, height));
        return false;
    }
}

void rasters::deep_changed(void* self) {
    PixelStore* store = store_of(self);
    if (store == nullptr || store->deep == nullptr) return;
    store->as_read = nullptr;
    store->view_stale = true;
    store->set_origin(nullptr);
    imaging::Pixels().swap(store->px);
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(store->deep->width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(store->deep->height);
}

bool rasters::deep_as_read(void* self) {
    const PixelStore* store = store_of(self);
    return store != nullptr && store->deep != nullptr && store->as_read != nullptr &&
           store->as_read == psd_files::kept_record(self);
}
