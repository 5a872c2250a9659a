// The ICC profile a raster export of a document, or of a layer of one, may name: its document's own profile,
// of the colour space of the document's mode.
#include "psd/psd_documents.h"
#include "psd/layers/layer_tree.h"
#include "streams/containers.h"

using namespace standin;

namespace standin::psd_files {

namespace {

constexpr uint16_t kIccProfile = 1039;

// The colour space an ICC header names for a mode's samples, with the profile property that sets one; null
// for a mode whose samples no profile of ours describes.
struct Space {
    const char* icc;
    const char* property;
};
const Space* space_of(psdfile::ColorMode mode) {
    static constexpr Space kRgb{"RGB ", "RgbColorProfile"}, kCmyk{"CMYK", "CmykColorProfile"},
        kGray{"GRAY", "GrayColorProfile"};
    switch (mode) {
    case psdfile::ColorMode::RGB: return &kRgb;
    case psdfile::ColorMode::CMYK: return &kCmyk;
    case psdfile::ColorMode::Grayscale: return &kGray;
    default: return nullptr;
    }
}

// The file's profile resource, where it is a whole profile of `space`.
std::vector<uint8_t> resource_profile(const Source* file, const char* space) {
    if (file == nullptr) return {};
    for (const psdfile::ResourceBlock& r : file->doc.resources)
        if (r.id == kIccProfile && psdfile::whole_profile(r.data, space)) return r.data;
    return {};
}

// The bytes of the profile a user set on the document (a stream source), where they are a whole profile of
// `space`: its header read first, then no more than the size it declares and a byte (a longer stream is no
// whole profile). A source that cannot be read names none: its failure is cleared, the export goes on
// without it.
std::vector<uint8_t> set_profile(void* doc, const char* property, const char* space) {
    const py::Value* given = find(doc, property);
    if (given == nullptr || given->tag != py::Value::Tag::Object) return {};
    std::vector<uint8_t> bytes;
    void* source = new_handle(given->obj);
    void* container = behaviour::Source__GetStreamContainer(source);
    bool read = container != nullptr && containers::head_of_container(container, 132, bytes);
    if (read && bytes.size() == 132 && std::memcmp(&bytes[16], space, 4) == 0) {
        const size_t declared = size_t(bytes[0]) << 24 | size_t(bytes[1]) << 16 | size_t(bytes[2]) << 8 | bytes[3];
        read = containers::head_of_container(container, declared + 1, bytes);
    }
    if (container != nullptr) free_handle(container);
    free_handle(source);
    if (!read || py::py_error_pending()) gen::clear_pending();
    return read && psdfile::whole_profile(bytes, space) ? bytes : std::vector<uint8_t>{};
}

std::vector<uint8_t> document_profile(void* doc) {
    const Space* space = space_of(psdfile::ColorMode(get_int(doc, "ColorMode", 3)));
    if (space == nullptr) return {};
    // The profile a user set is the document's from then on (as its colours are shown through it), else its file's.
    std::vector<uint8_t> set = set_profile(doc, space->property, space->icc);
    return !set.empty() ? set : resource_profile(file_of(doc), space->icc);
}

}  // namespace

std::vector<uint8_t> export_profile(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr) return {};
    if (is_type(self, documents::kDocumentType)) return document_profile(self);
    if (Object* doc = layer_tree::document_of(obj)) {
        void* handle = new_handle(doc);
        std::vector<uint8_t> profile = document_profile(handle);
        free_handle(handle);
        return profile;
    }
    // A loaded layer that outlived its document: its file's profile.
    const Record* record = kept_record(self);
    const Source* file = record != nullptr ? record->file() : nullptr;
    const Space* space = file != nullptr ? space_of(file->doc.mode) : nullptr;
    return space != nullptr ? resource_profile(file, space->icc) : std::vector<uint8_t>{};
}

}  // namespace standin::psd_files
