// The pictures of documents and layers at their documents' depth: a layer's planes, a document's merged
// image (the file's while its layers show it, else the one a save composites anew at depth), as RGB or gray
// planes with straight colour.
#include "psd/psd_documents.h"

#include "standin/imaging/deep_colour.h"
#include "standin/psdfile/deep_channels.h"

namespace standin::psd_files {

namespace {

// RGB or gray planes of the picture, at its depth.
void as_rgb(imaging::DeepImage& picture) {
    if (picture.model == imaging::Model::RGB || picture.model == imaging::Model::Gray) return;
    imaging::DeepImage rgb;
    imaging::deep::convert(picture, imaging::Model::RGB, picture.bytes, rgb);
    picture = std::move(rgb);
}

// The merged image of a document read or saved: its planes, the colour of partly transparent pixels taken
// back off the white the format flattens them over.
bool merged_planes(psdfile::Document merged, imaging::DeepImage& out) {
    psdfile::decode_merged(merged.source, merged.source_size, merged);
    out = psdfile::deep_merged(merged);
    if (out.empty() || out.model == imaging::Model::Multi) return false;
    if (psdfile::merged_transparency_channel(merged) < 0) return true;
    as_rgb(out);
    imaging::with_sample_type(out.bytes, [&](auto t) {
        using T = decltype(t);
        constexpr double one = imaging::Sample<T>::one;
        const T* a = out.plane<T>(out.alpha_plane()).px;
        for (int k = 0; k < out.colours; ++k) {
            T* c = out.plane<T>(k).px;
            for (size_t p = 0; p < out.count(); ++p) {
                const double alpha = double(a[p]) / one;
                if (alpha > 0 && alpha < 1) c[p] = imaging::Sample<T>::of((double(c[p]) - (1 - alpha) * one) / alpha);
            }
        }
    });
    return true;
}

}  // namespace

bool deep_picture(void* self, imaging::DeepImage& out) {
    try {
        if (is_type(self, runtime_name::PsdImage)) {
            const Source* file = file_of(self);
            int16_t mode = 0, depth = 0;
            const bool converted = converted_to(self, mode, depth);
            const bool deep = converted ? psdfile::keeps_depth(psdfile::ColorMode(mode), uint16_t(depth))
                                        : file != nullptr && psdfile::keeps_depth(file->doc.mode, file->doc.depth);
            if (!deep) return false;
            // Pixels written into a document without layers since it was read (resized, drawn on) are its
            // picture, and they are 8-bit: the 8-bit export writes them.
            uint32_t width = 0, height = 0;
            if (file != nullptr && !converted && canvas_now(self, file->doc, width, height) &&
                written_pixels(self, file, width, height) != nullptr)
                return false;
            if (file != nullptr && !converted && shows_merged_image(self)) {
                if (!merged_planes(file->merged_image(), out)) return false;
            } else {
                // The merged image a save of the document as it stands composites at its depth.
                Saved saved;
                if (!save(self, nullptr, saved) || !finish(saved)) return false;
                const std::vector<uint8_t> bytes = std::move(saved).flat();
                psdfile::Document doc = psdfile::read_records(bytes.data(), bytes.size());
                doc.source = bytes.data(), doc.source_size = bytes.size();
                if (!doc.merged_encoded || !merged_planes(std::move(doc), out)) return false;
            }
            as_rgb(out);
            return true;
        }
        psdfile::Document header;
        if (!rasters::deep_format(self, header)) return false;
        imaging::DeepImage* planes = nullptr;
        if (!rasters::deep(self, planes) || planes == nullptr || planes->model == imaging::Model::Multi) return false;
        out = *planes;
        as_rgb(out);
        return true;
    } catch (const psdfile::LoadError& e) {
        return load_failed(e);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(0, "the picture at its depth");
        return false;
    }
}

}  // namespace standin::psd_files
