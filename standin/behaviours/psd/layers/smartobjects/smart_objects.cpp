// The smart-object layers made here: the provider's conversion of layers of a document's flat list into one
// smart-object layer (the list itself is kept by psd/layers/layer_list.cpp), and a layer made of a file's
// bytes. Each places its contents with placed blocks of its own, which its save writes.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "psd/documents.h"
#include "psd/layers/layer_tree.h"
#include "psd/layers/smartobjects/smart_files.h"
#include "psd/psd_documents.h"
#include "images/rasters.h"
#include "standin/psdfile/convert.h"

using namespace standin;
using namespace standin::layer_tree;
using standin::py::py_error_pending;
using rasters::Raster;

// ---- smart objects made of layers of the flat list ----

// The entries of the document's flat list that the chosen ones take along: a group its divider and what
// lies between them, a divider its group likewise; false (with a managed exception) for an entry that is
// not in the list.
static bool chosen_entries(const coll::Values& flat, const std::vector<int64_t>& picks, std::vector<bool>& out) {
    out.assign(flat.size(), false);
    if (picks.empty()) {
        raise("System.ArgumentException", "No layers to convert were given. (Parameter 'layers')");
        return false;
    }
    for (int64_t k : picks) {
        if (k < 0 || static_cast<size_t>(k) >= flat.size()) return out_of_range("layerNumbers");
        Object* obj = is_object(flat[size_t(k)]) ? flat[size_t(k)].obj : nullptr;
        Object* group = is_group(obj) ? obj : nullptr;
        if (is_divider(obj))
            if (GroupLink* link = kept<GroupLink>(obj, kRelated)) group = link->group;
        if (group == nullptr) {
            out[size_t(k)] = true;
            continue;
        }
        Object* divider = kept<Object>(group, kGroupDivider);
        int64_t from = position_of(flat, divider), to = position_of(flat, group);
        if (from < 0 || to < from) from = to = k;
        for (int64_t j = from; j <= to; ++j) out[size_t(j)] = true;
    }
    return true;
}

// The smart object's contents: a document of the canvas's size and resolution holding the chosen entries
// themselves (taken out of the outer document; a smart object among them with the file it shows), as a PSD
// file embedded under a fresh unique id and placed over the canvas; false with a managed exception.
static bool embed_chosen(void* made, Object* doc, const coll::Values& flat, const std::vector<bool>& chosen) {
    void* outer = new_handle(doc);
    const int32_t width = int32_t(get_int(outer, "Width")), height = int32_t(get_int(outer, "Height"));
    const auto mode = int16_t(get_int(outer, "ColorMode")), depth = int16_t(psd_files::get_int(outer, "BitsPerChannel", 8));
    void* inner = documents::new_document(width, height, mode, 0, 1);
    const double dpi[2] = {psd_files::get_double(outer, "HorizontalResolution", 72),
                           psd_files::get_double(outer, "VerticalResolution", 72)};
    free_handle(outer);
    if (inner == nullptr) return false;
    // Contents in the mode and at the depth the layers keep their pixels in, which it is written in.
    if (const auto m = psdfile::ColorMode(mode); psdfile::convertible(m, uint16_t(depth)) && psdfile::keeps_depth(m, uint16_t(depth)))
        psd_files::mark_converted(inner, mode, depth);
    if (dpi[0] > 0 && dpi[0] < 32768 && dpi[1] > 0 && dpi[1] < 32768) {
        psd_files::set(inner, "HorizontalResolution", gen::of_double(dpi[0]));
        psd_files::set(inner, "VerticalResolution", gen::of_double(dpi[1]));
    }
    coll::Values taken;
    for (size_t k = 0; k < flat.size(); ++k)
        if (chosen[k]) taken.push_back(flat[k]);
    psd_files::Saved saved;
    bool ok = adopt(object_of(inner), taken) && psd_files::save(inner, nullptr, saved) && psd_files::finish(saved);
    free_handle(inner);
    if (!ok) return false;
    psdfile::LinkedFile file;
    file.kind = psdfile::LinkedFile::Kind::Embedded;
    file.data = std::move(saved).flat();
    file.file_type = smart_files::file_type_of(file.data);
    file.name = file.file_type == "8BPB" ? u"contents.psb" : u"contents.psd";
    const double canvas[4] = {0, 0, double(width), double(height)};
    return smart_files::place_new(made, std::move(file), canvas, width, height, dpi[0]);
}

// A smart-object layer in place of the chosen entries of the document's flat list (at the topmost one's
// place, named as it): the composite of their visible layers over the rectangle those cover, its contents a
// document of those entries; its handle.
static void* convert_to_smart_object(void* self, const std::vector<int64_t>& picks) {
    GroupLink* link = kept<GroupLink>(object_behind(self), kServedDocument);
    Object* doc = link != nullptr ? link->group : nullptr;
    if (py_error_pending()) return nullptr;
    if (doc == nullptr) {
        raise("System.InvalidOperationException", "The smart object provider's document is no longer there.");
        return nullptr;
    }
    void* doc_handle = new_handle(doc);
    coll::Values flat;
    std::vector<bool> chosen;
    Raster canvas;
    bool ok = flat_list(doc_handle, flat) && chosen_entries(flat, picks, chosen) && rasters::read(doc_handle, canvas);
    free_handle(doc_handle);
    if (!ok) return nullptr;
    std::fill(canvas.px.begin(), canvas.px.end(), 0);
    int64_t left = canvas.width, top = canvas.height, right = 0, bottom = 0;
    size_t topmost = 0;
    for (size_t k = 0; k < flat.size(); ++k) {
        if (!chosen[k]) continue;
        topmost = k;
        Object* obj = is_object(flat[k]) ? flat[k].obj : nullptr;
        if (obj == nullptr || is_group(obj) || is_divider(obj) || !visible_in_group(obj)) continue;
        void* layer = new_handle(obj);
        composite(canvas, 0, 0, layer);
        left = std::min<int64_t>(left, std::max<int64_t>(0, get_int(layer, "Left")));
        top = std::min<int64_t>(top, std::max<int64_t>(0, get_int(layer, "Top")));
        right = std::max<int64_t>(right, std::min<int64_t>(canvas.width, get_int(layer, "Right")));
        bottom = std::max<int64_t>(bottom, std::min<int64_t>(canvas.height, get_int(layer, "Bottom")));
        free_handle(layer);
    }
    if (right <= left || bottom <= top) left = top = right = bottom = 0;
    std::u16string name;
    if (py::Value* n = is_object(flat[topmost]) ? find_prop(flat[topmost].obj, "Name") : nullptr; n != nullptr && n->tag == py::Value::Tag::String)
        name = n->text;
    void* made = new_layer(runtime_name::SmartObjectLayer, int32_t(left), int32_t(top), int32_t(right), int32_t(bottom), name);
    if (made == nullptr) return nullptr;
    Raster r;
    r.width = int32_t(right - left), r.height = int32_t(bottom - top);
    r.px.resize(size_t(r.width) * size_t(r.height));
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) r.at(x, y) = canvas.at(int32_t(left + x), int32_t(top + y));
    rasters::write(made, r);
    coll::Values kept_entries;
    for (size_t k = 0; k < flat.size(); ++k)
        if (!chosen[k])
            kept_entries.push_back(flat[k]);
        else if (k == topmost)
            kept_entries.push_back(gen::of_handle(made));
    if (!adopt(doc, kept_entries) || !embed_chosen(made, doc, flat, chosen)) {
        free_handle(made);
        return nullptr;
    }
    // A document that keeps its layers at depth, or in CMYK or Lab, has the layer drawn from its contents at
    // that depth and in that mode, as a redraw draws it, in place of the 8-bit composite above.
    void* outer = new_handle(doc);
    const auto mode = psdfile::ColorMode(get_int(outer, "ColorMode"));
    const auto depth = uint16_t(psd_files::get_int(outer, "BitsPerChannel", 8));
    free_handle(outer);
    const bool eight = depth <= 8 && (mode == psdfile::ColorMode::RGB || mode == psdfile::ColorMode::Grayscale);
    if (!eight && psdfile::keeps_depth(mode, depth)) {
        behaviour::SmartObjectLayer__UpdateModifiedContent(made);
        if (py_error_pending()) {
            free_handle(made);
            return nullptr;
        }
    }
    return made;
}

// The layers at these indices of the document's flat list.
void* behaviour::SmartObjectProvider__ConvertToSmartObject__int32Array(void* self, const VariantArg* numbers) {
    py::Value list = gen::of_array(numbers, kInt32ReadBack, runtime_name::int32_array);
    if (py_error_pending()) return nullptr;
    const coll::Values* values = gen::array_values(list);
    if (values == nullptr) return argument_null("layerNumbers"), nullptr;
    std::vector<int64_t> picks;
    for (const py::Value& v : *values) picks.push_back(gen::int_of(v));
    return convert_to_smart_object(self, picks);
}

// These layers of the document.
void* behaviour::SmartObjectProvider__ConvertToSmartObject__LayerArray(void* self, const VariantArg* layers) {
    py::Value list = gen::of_array(layers, kLayerReadBack, runtime_name::Layer_array);
    if (py_error_pending()) return nullptr;
    const coll::Values* values = gen::array_values(list);
    GroupLink* link = kept<GroupLink>(object_behind(self), kServedDocument);
    if (values == nullptr) return argument_null("layers"), nullptr;
    coll::Values flat;
    if (link != nullptr && link->group != nullptr) {
        void* doc = new_handle(link->group);
        bool ok = flat_list(doc, flat);
        free_handle(doc);
        if (!ok) return nullptr;
    }
    std::vector<int64_t> picks;
    for (const py::Value& v : *values) {
        int64_t k = is_object(v) ? position_of(flat, v.obj) : -1;
        if (k < 0 && link != nullptr && link->group != nullptr) {
            raise("System.ArgumentException", "A layer to convert is not a layer of this image. (Parameter 'layers')");
            return nullptr;
        }
        picks.push_back(k);
    }
    return convert_to_smart_object(self, picks);
}


// ---- a smart object made of a file ----

// A layer showing the file the stream holds from its position (a raster file or a document, its picture
// drawn), embedded as it is and placed at the canvas's top left corner at its own size.
void* behaviour::SmartObjectLayer__ctor(const VariantArg* stream) {
    files::Bytes bytes;
    Raster r;
    imaging::DeepImage deep;  // a raster file's samples deeper than 8 bits, kept with its pixels
    double dpi_x = 72, dpi_y = 72;
    if (!rasters::read_stream_bytes(stream, bytes) || !rasters::decode_pixels(bytes, r, dpi_x, dpi_y, deep)) return nullptr;
    void* layer = new_layer(runtime_name::SmartObjectLayer, 0, 0, r.width, r.height, u"");
    if (layer == nullptr) return nullptr;
    psdfile::LinkedFile file;
    file.kind = psdfile::LinkedFile::Kind::Embedded;
    file.data.assign(bytes.begin(), bytes.end());
    file.file_type = smart_files::file_type_of(file.data);
    static const std::map<std::string, const char16_t*> kNames = {
        {"8BPS", u"contents.psd"}, {"8BPB", u"contents.psb"}, {"png ", u"contents.png"}, {"JPEG", u"contents.jpg"},
        {"GIFf", u"contents.gif"}, {"BMPf", u"contents.bmp"}, {"TIFF", u"contents.tif"}};
    auto name = kNames.find(file.file_type);
    file.name = name != kNames.end() ? name->second : u"contents";
    const double bounds[4] = {0, 0, double(r.width), double(r.height)};
    rasters::write(layer, std::move(r));
    rasters::keep_planes(layer, std::move(deep));
    if (!smart_files::place_new(layer, std::move(file), bounds, bounds[2], bounds[3], dpi_x)) {
        free_handle(layer);
        return nullptr;
    }
    return layer;
}
