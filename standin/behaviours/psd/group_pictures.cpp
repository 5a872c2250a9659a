// The picture of a layer group on its own, for a group's save or export: its layers composited as the
// document draws them, over nothing, cut to the rectangle they cover.
#include "psd/psd_documents.h"

#include <algorithm>
#include <string>

using namespace standin;
using rasters::Raster;

namespace standin::psd_files {

namespace {

// The rectangle the layers of a tree cover (groups by their children), grown into `box` (left, top, right,
// bottom).
void covered(const std::vector<psdfile::LayerState>& tree, int64_t* box) {
    psdfile::any_node(tree, [](const psdfile::LayerState& s) { return s.group ? &s.children : nullptr; },
                      [&](const psdfile::LayerState& s) {
                          if (!s.group && s.right > s.left && s.bottom > s.top) {
                              box[0] = std::min<int64_t>(box[0], s.left), box[1] = std::min<int64_t>(box[1], s.top);
                              box[2] = std::max<int64_t>(box[2], s.right), box[3] = std::max<int64_t>(box[3], s.bottom);
                          }
                          return false;  // every node
                      });
}

// The document a group made by the module is drawn in: 8-bit RGB with transparency, wide and tall enough for
// its layers.
psdfile::Document canvas_for(const int64_t* box) {
    psdfile::Document doc;
    doc.version = 1;
    doc.width = uint32_t(std::clamp<int64_t>(box[2], 1, 300000)), doc.height = uint32_t(std::clamp<int64_t>(box[3], 1, 300000));
    doc.channels = 4, doc.depth = 8, doc.mode = psdfile::ColorMode::RGB, doc.merged_alpha = true;
    return doc;
}

}  // namespace

bool group_composite(void* group, Raster& out, int32_t& left, int32_t& top) {
    // The document the group was read from (else one of its layers'), whose records its layers stand for.
    const Record* record = kept_record(group);
    const Source* file = record != nullptr ? record->file() : nullptr;
    psdfile::Document made;
    psdfile::LayerState state;
    if (file == nullptr) {  // first without records, for the rectangle its layers cover
        if (!node_state(nullptr, made, group, state)) return false;
        int64_t box[4] = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        covered(state.children, box);
        made = canvas_for(box);
        state = psdfile::LayerState();
    }
    const psdfile::Document& source = file != nullptr ? file->doc : made;
    if (!node_state(file, source, group, state)) return false;
    int64_t box[4] = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    covered(state.children, box);
    box[0] = std::max<int64_t>(box[0], 0), box[1] = std::max<int64_t>(box[1], 0);
    box[2] = std::min<int64_t>(box[2], source.width), box[3] = std::min<int64_t>(box[3], source.height);
    if (box[2] <= box[0] || box[3] <= box[1]) {
        raise(runtime_name::ImageSaveException, "Image saving failed: the group holds no pixels on the canvas to save.");
        return false;
    }
    const uint32_t width = uint32_t(box[2] - box[0]), height = uint32_t(box[3] - box[1]);
    if (!rasters::fits_in_memory(uint64_t(source.width) * 4 + uint64_t(width) * height * 4,
                                 "the composite of " + std::to_string(width) + " x " + std::to_string(height) + " pixels"))
        return false;
    try {
        std::vector<psdfile::LayerState> tree;
        tree.push_back(std::move(state));
        psdfile::EditedComposite composite(source, tree);
        out.width = int32_t(width), out.height = int32_t(height);
        out.px.resize(size_t(width) * height);
        std::vector<uint8_t> rgba(size_t(source.width) * 4);
        for (uint32_t y = 0; y < height; ++y) {
            composite.row(int32_t(box[1] + y), rgba.data());
            uint32_t* to = &out.px[size_t(y) * width];
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = &rgba[(size_t(box[0]) + x) * 4];
                to[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageSaveException, (std::string("Image saving failed: ") + e.what() + ".").c_str());
        return false;
    } catch (const psdfile::ExportError& e) {
        raise(runtime_name::ImageSaveException, (std::string("Image saving failed: ") + e.what() + ".").c_str());
        return false;
    }
    left = int32_t(box[0]), top = int32_t(box[1]);
    return true;
}

}  // namespace standin::psd_files
