// A shape layer's `update`: its pixels drawn anew from its path, fill and stroke as they are now, by the
// compositor that draws shape layers from their settings: the document is written as a save writes it, and
// the layer's record alone (no pixels of its own, no mask, effects, opacity or blending) is composited over a
// transparent canvas; the layer keeps its bounds.
#include "psd/psd_documents.h"

#include <behaviour/fileformats_psd_layers.h>

#include "psd/layers/layer_tree.h"
#include "standin/psdfile/layer_kinds.h"

using namespace standin;

namespace {

bool no_shape(void* self, const std::string& why) {
    const py::Value* name = psd_files::find(self, "Name");
    std::string text = name != nullptr && name->tag == py::Value::Tag::String ? to_utf8(name->text) : "";
    raise("System.InvalidOperationException", ("The shape layer '" + text + "' cannot be drawn anew: " + why + ".").c_str());
    return false;
}

// The layer's record as the document would be saved now; false with a managed exception.
bool saved_record(void* self, psdfile::Document& doc, size_t& index) {
    Object* owner = layer_tree::document_of(layer_tree::object_behind(self));
    if (owner == nullptr) return no_shape(self, "it is in no document, whose canvas it is drawn in");
    void* d = new_handle(owner);
    coll::Values flat;
    psd_files::Saved saved;
    bool ok = layer_tree::flat_list(d, flat) && psd_files::save(d, nullptr, saved) && psd_files::finish(saved);
    free_handle(d);
    if (!ok) return false;
    int64_t at = layer_tree::position_of(flat, self);
    std::vector<uint8_t> bytes = std::move(saved).flat();
    try {
        doc = psdfile::read(bytes.data(), bytes.size());
    } catch (const psdfile::LoadError& e) {
        return psd_files::load_failed(e);
    }
    // A document that had no layers keeps its picture as a bottom record beneath those added.
    size_t offset = doc.layers.size() == flat.size() + 1 ? 1 : 0;
    index = size_t(at) + offset;
    if (at < 0 || index >= doc.layers.size()) return no_shape(self, "its record is not in the document written");
    if (psdfile::kind_of(doc.layers[index]) != psdfile::LayerKind::Shape) return no_shape(self, "it holds no shape");
    return true;
}

}  // namespace

void behaviour::ShapeLayer__Update(void* self) {
    if (layer_tree::object_behind(self) == nullptr) return;
    psdfile::Document doc;
    size_t index = 0;
    if (!saved_record(self, doc, index)) return;
    psdfile::Layer record = std::move(doc.layers[index]);
    record.channels.clear();  // neither pixels nor masks: the shape alone
    record.mask = psdfile::MaskData{};
    record.opacity = 255, record.clipping = 0, record.flags &= uint8_t(~0x02), record.blend_key = "norm";
    std::vector<psdfile::TaggedBlock> blocks;
    for (psdfile::TaggedBlock& b : record.blocks)
        if (b.key != "lfx2" && b.key != "lrFX" && b.key != "iOpa" && b.key != "lmfx") blocks.push_back(std::move(b));
    record.blocks = std::move(blocks);
    doc.layers.assign(1, std::move(record));
    const int64_t left = layer_tree::get_int(self, "Left"), top = layer_tree::get_int(self, "Top");
    const int64_t width = layer_tree::get_int(self, "Right") - left, height = layer_tree::get_int(self, "Bottom") - top;
    rasters::Raster r;
    r.width = int32_t(std::max<int64_t>(0, width)), r.height = int32_t(std::max<int64_t>(0, height));
    if (!rasters::fits_in_memory(uint64_t(r.width) * uint64_t(r.height) * 4 + uint64_t(doc.width) * 8, "the shape's pixels"))
        return;
    r.px.assign(size_t(r.width) * size_t(r.height), 0);
    try {
        std::vector<psdfile::LayerState> tree = psdfile::states_of(doc);
        psdfile::EditedComposite composite(doc, tree);
        std::vector<uint8_t> rgba(size_t(doc.width) * 4);
        for (int32_t y = 0; y < r.height; ++y) {
            int64_t cy = top + y;
            if (cy < 0 || cy >= int64_t(doc.height)) continue;
            composite.row(int32_t(cy), rgba.data());
            for (int32_t x = 0; x < r.width; ++x) {
                int64_t cx = left + x;
                if (cx < 0 || cx >= int64_t(doc.width)) continue;
                const uint8_t* p = &rgba[size_t(cx) * 4];
                r.at(x, y) = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
    } catch (const psdfile::LoadError& e) {
        psd_files::load_failed(e);
        return;
    }
    rasters::write(self, std::move(r));
}
