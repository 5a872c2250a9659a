// The pictures of documents and layers at their documents' depth: a layer's planes, a document's merged
// image while it is still what its layers show.
#include "psd/psd_documents.h"

#include "standin/psdfile/deep_channels.h"

namespace standin::psd_files {

bool deep_picture(void* self, imaging::DeepImage& out) {
    psdfile::Document header;
    if (is_type(self, runtime_name::PsdImage)) {
        const Source* file = file_of(self);
        if (file == nullptr || !psdfile::keeps_depth(file->doc.mode, file->doc.depth)) return false;
        int16_t mode = 0, depth = 0;
        if (converted_to(self, mode, depth)) return false;
        if (!shows_merged_image(self)) return false;
        psdfile::Document merged = file->merged_image();
        const psdfile::ColorMode m = merged.mode;
        if (m != psdfile::ColorMode::RGB && m != psdfile::ColorMode::Grayscale) return false;
        try {
            psdfile::decode_merged(merged.source, merged.source_size, merged);
            out = psdfile::deep_merged(merged);
        } catch (const psdfile::LoadError& e) {
            return load_failed(e);
        }
        return !out.empty();
    }
    if (!rasters::deep_format(self, header)) return false;
    if (header.mode != psdfile::ColorMode::RGB && header.mode != psdfile::ColorMode::Grayscale) return false;
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep(self, planes) || planes == nullptr) return false;
    out = *planes;
    return true;
}

}  // namespace standin::psd_files
