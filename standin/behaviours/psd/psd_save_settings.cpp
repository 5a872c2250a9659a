// The settings a save takes from its options and its document: the version and the resolution resource of a
// PSD save, the resolution a raster export names.
#include "psd/psd_documents.h"

using namespace standin;

namespace standin::psd_files {

namespace {

// The resolutions of `obj` (a document or resolution settings), 72 pixels per inch where unset.
void resolutions_of(void* obj, double& horizontal, double& vertical) {
    horizontal = get_double(obj, "HorizontalResolution", 72);
    vertical = get_double(obj, "VerticalResolution", 72);
}

}  // namespace

// The resolution resource a PSD save writes: the options' resolution settings when they carry them, else the
// document's resolutions where they differ from those its file held (a resolution resource changed among the
// image resources is written as changed otherwise). ExportError for resolutions the resource cannot hold.
void save_resolution(void* self, void* options, psdfile::Document& out) {
    double horizontal = 72, vertical = 72, held_h = 72, held_v = 72;
    resolutions_of(self, horizontal, vertical);
    if (const Source* file = file_of(self)) psdfile::resolution(file->doc, held_h, held_v);
    bool write = horizontal != held_h || vertical != held_v;
    const py::Value* settings = options != nullptr ? find(options, "ResolutionSettings") : nullptr;
    if (settings != nullptr && settings->tag == py::Value::Tag::Object) {
        void* handle = new_handle(settings->obj);
        resolutions_of(handle, horizontal, vertical);
        free_handle(handle);
        write = true;
    }
    if (!write) return;
    for (double dpi : {horizontal, vertical})
        if (!(dpi > 0 && dpi < 32768))
            throw psdfile::ExportError("the resolution " + std::to_string(dpi) +
                                       " cannot be written (it must be more than 0 and less than 32768 pixels per inch)");
    psdfile::set_resolution(out, horizontal, vertical);
}

// The resolution a raster export names: the options' resolution settings when they carry them, else the
// image's own.
void export_resolution(void* self, void* options, psdfile::ExportSettings& settings) {
    resolutions_of(self, settings.dpi_x, settings.dpi_y);
    const py::Value* given = options != nullptr ? find(options, "ResolutionSettings") : nullptr;
    if (given != nullptr && given->tag == py::Value::Tag::Object) {
        void* handle = new_handle(given->obj);
        resolutions_of(handle, settings.dpi_x, settings.dpi_y);
        free_handle(handle);
    }
}

// The version a PSD save writes: the options' when they name one, else the document's; ExportError for a
// document larger than that version holds.
void save_version(void* options, psdfile::Document& out) {
    const py::Value* version = options != nullptr ? find(options, "PsdVersion") : nullptr;
    if (version != nullptr && version->tag != py::Value::Tag::Null) out.version = gen::int_of(*version) == 2 ? 2 : 1;
    uint32_t side = psdfile::max_side(out.version);
    if (out.width > side || out.height > side)
        throw psdfile::ExportError("a document of " + std::to_string(out.width) + " x " + std::to_string(out.height) +
                                   " pixels is larger than version " + std::to_string(out.version) + " (" +
                                   (out.version == 2 ? "PSB" : "PSD") + ") holds (" + std::to_string(side) +
                                   " pixels a side); save it as version 2 (PSB)");
}

}  // namespace standin::psd_files
