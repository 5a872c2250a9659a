// What the pixel store (store/pixel_store.h) asks of the documents: the depth and mode an object's document
// keeps its layers in, the record a layer was read from and the planes its channels decode to, and a
// document's picture brought up to date.
#include "interop.h"
#include "psd/psd_documents.h"
#include "psd/argb_profiles.h"
#include "psd/layers/layer_tree.h"

#include "standin/imaging/colour.h"
#include "standin/psdfile/colour_profiles.h"
#include "standin/psdfile/channel_planes.h"

using namespace standin;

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

psdfile::Document rgb8() {
    psdfile::Document header;
    header.mode = psdfile::ColorMode::RGB, header.depth = 8;
    return header;
}

bool depth_format(void* self, psdfile::Document& header) {
    Object* doc = document_behind(self);
    const psd_files::Source* file = nullptr;
    if (doc != nullptr) {
        const py::Value* kept = prop_of(doc, psd_files::kSource);
        file = kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const psd_files::Source*>(kept->obj)
                                                                      : nullptr;
    } else if (const psd_files::Record* record = psd_files::kept_record(self)) {
        file = record->file();  // a loaded layer that outlived its document object
    } else if (psd_files::picture_record(self) != nullptr) {
        file = psd_files::file_of(self);  // a document without layers keeping its picture at its depth
    } else if (const imaging::DeepImage* own = rasters::own_planes(self)) {
        const psdfile::Document layout = rasters::layout_of(*own);
        header.mode = layout.mode, header.depth = layout.depth, header.channels = layout.channels;
        return true;
    } else {
        // Anything else holds 8-bit RGB planes: a raster image, a layer out of any document, a document's own
        // pixels (its 8-bit picture; a deep document's is made at its depth where it is exported).
        if (object_of(self) == nullptr) return false;
        header = rgb8();
        return true;
    }
    if (file != nullptr) {
        // A loaded document keeps its layers in its file's mode and depth: a conversion happens as it saves.
        header.mode = file->doc.mode, header.depth = file->doc.depth, header.color_data = file->doc.color_data;
        header.channels = file->doc.channels;
        psdfile::carry_profile(file->doc, header);
    } else {
        header.mode = psdfile::ColorMode(int_of(doc, "ColorMode", 3));
        header.depth = uint16_t(int_of(doc, "BitsPerChannel", 8));
    }
    // The layers of a bitmap, indexed or duotone document hold their 8-bit RGB pixels' planes.
    if (!psdfile::keeps_planes(header.mode, header.depth)) header = rgb8();
    return true;
}

const rasters::PendingPixels* layer_record(void* self) {
    if (const rasters::PendingPixels* record = psd_files::kept_record(self)) return record;
    return psd_files::picture_record(self);
}

}  // namespace

namespace {

// The file of a document object read from one, or of the document a layer is in (or was read from).
const psd_files::Source* file_behind(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr) return nullptr;
    const psd_files::Source* file = nullptr;
    if (obj->type()->is_assignable_to(gen::runtime_type(runtime_name::PsdImage))) {
        file = psd_files::file_of(self);
    } else if (Object* doc = document_behind(self)) {
        const py::Value* kept = prop_of(doc, psd_files::kSource);
        file = kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const psd_files::Source*>(kept->obj)
                                                                      : nullptr;
    } else if (const psd_files::Record* record = psd_files::kept_record(self)) {
        file = record->file();
    }
    return file;
}

}  // namespace

imaging::icc::ProfileRef psd_files::argb_profile(void* self) {
    const psd_files::Source* file = file_behind(self);
    return file != nullptr ? psdfile::rgb_profile_of_samples(file->doc) : nullptr;
}

imaging::icc::ProfileRef psd_files::argb_view_profile(void* self) {
    const psd_files::Source* file = file_behind(self);
    if (file == nullptr || file->doc.mode != psdfile::ColorMode::RGB || file->doc.depth != 16) return nullptr;
    imaging::icc::ProfileRef profile = psdfile::colour_profile(file->doc);
    return profile->srgb() ? nullptr : profile;
}

imaging::icc::ProfileRef psd_files::rgb_samples_profile(void* self) {
    const psd_files::Source* file = file_behind(self);
    if (file == nullptr || file->doc.mode != psdfile::ColorMode::RGB || (file->doc.depth != 8 && file->doc.depth != 16))
        return nullptr;
    imaging::icc::ProfileRef profile = psdfile::colour_profile(file->doc);
    return profile->srgb() ? nullptr : profile;
}

bool psd_files::Record::at_depth() const { return psdfile::keeps_depth(file_->doc.mode, file_->doc.depth); }

bool psd_files::Record::planes(const psdfile::Document& header, imaging::DeepImage& out, bool& held) const {
    const psdfile::Document& doc = file_->doc;
    const bool same = doc.mode == header.mode && doc.depth == header.depth;
    // A layer moved into a document of another mode or depth: its channels decoded at its own file's, then
    // converted (a file that keeps no depth holds none: its 8-bit pixels are widened by the caller).
    held = same || at_depth();
    if (!held) return true;
    try {
        out = psdfile::deep_pixels(doc, doc.layers[index_]);
        if (!same) {
            imaging::DeepImage converted;
            imaging::deep::convert(out, psdfile::model_of(header.mode), psdfile::sample_bytes(header.depth), converted);
            out = std::move(converted);
        }
        return true;
    } catch (const psdfile::LoadError& e) {
        out = imaging::DeepImage();
        return load_failed(psdfile::layer_error(doc, index_, e));
    }
}

void register_document_store() { store::install({psd_files::refresh_pixels, depth_format, layer_record}); }
