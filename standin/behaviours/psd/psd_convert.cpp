// PsdImage.convert: the colour mode and depth a document takes from PSD options, which its properties then
// report and its saves write (every layer, mask and the merged image anew: standin/psdfile/convert.cpp); a
// loaded document becomes that save's file at once; a conversion to grayscale makes the layers' pixels gray as
// the document keeps gray.
#include "images/image_ops.h"
#include "psd/psd_documents.h"

#include <memory>

#include <behaviour/imageoptions.h>

#include "standin/psdfile/color.h"
#include "standin/psdfile/digest.h"
#include "standin/psdfile/convert.h"
#include "standin/psdfile/channel_planes.h"
#include "standin/imaging/colour.h"
#include "psd/layers/layer_tree.h"

using namespace standin;

namespace {
const char kConverted[] = "ConvertedTo";  // mode * 100 + depth, kept where no managed member names it

const char kGrayedFrom[] = "(grayed from)";  // ColourBeforeGray: what convert grayed the layer's pixels from

void release_all(std::vector<void*>& handles) {
    for (void* h : handles) free_handle(h);
    handles.clear();
}

// The digest of a layer's pixels as they stand (its planes where it holds them, else its ARGB pixels); false
// for pixels still pending.
bool pixels_digest(void* layer, uint64_t& out) {
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep_held(layer, planes)) return false;
    psdfile::Digest d;
    if (planes != nullptr) {
        d.add(uint64_t(uint32_t(planes->width)) << 32 | uint32_t(planes->height));
        for (const auto& plane : planes->planes) d.add(plane.data(), planes->count() * size_t(planes->bytes));
    } else {
        size_t count = 0;
        const uint32_t* px = rasters::stored(layer, count);
        if (px == nullptr) return false;
        d.add(px, count * 4);
    }
    out = d.value();
    return true;
}

// The colour a layer of a loaded 8-bit document held before a conversion to gray at a higher depth grayed
// it at 8 bits: its record's (nothing copied) or the pixels it held then, and the digest of the gray pixels
// that conversion left, while the layer still shows them.
class ColourBeforeGray final : public Object {
public:
    ColourBeforeGray(const psd_files::Record* record) : Object(rasters::kept_type()), record(record) {
        if (record != nullptr) const_cast<psd_files::Record*>(record)->add_ref();
    }
    ~ColourBeforeGray() override {
        if (record != nullptr) const_cast<psd_files::Record*>(record)->release();
    }
    ColourBeforeGray(const ColourBeforeGray&) = delete;
    ColourBeforeGray& operator=(const ColourBeforeGray&) = delete;
    const psd_files::Record* record;  // the colour is its channels', unless copied below
    bool copied = false;
    std::shared_ptr<const imaging::DeepImage> planes;  // the colour planes copied (where it held planes)
    imaging::Pixels argb;                              // the colour pixels copied (or the planes' 8-bit view)
    uint64_t gray = 0;
};

// What a raster layer of a loaded 8-bit document is about to be grayed from; null with a managed exception.
std::unique_ptr<ColourBeforeGray> colour_now(void* layer) {
    const psd_files::Record* record = psd_files::kept_record(layer);
    auto kept = std::make_unique<ColourBeforeGray>(record);
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep_held(layer, planes)) return nullptr;
    const bool as_read = record != nullptr && (planes != nullptr ? rasters::deep_as_read(layer) : rasters::origin(layer) == record);
    if (!as_read) {
        rasters::Raster r;
        if (!rasters::read(layer, r) || !rasters::deep_held(layer, planes)) return nullptr;
        kept->argb = std::move(r.px);
        if (planes != nullptr) kept->planes = std::make_shared<const imaging::DeepImage>(*planes);
        kept->copied = true;
    }
    return kept;
}

// The layers of a document and what each is about to be grayed from, their handles held until it goes.
struct GrayedLayers {
    std::vector<std::pair<void*, std::unique_ptr<ColourBeforeGray>>> layers;
    GrayedLayers() = default;
    GrayedLayers(const GrayedLayers&) = delete;
    GrayedLayers& operator=(const GrayedLayers&) = delete;
    ~GrayedLayers() {
        for (auto& held : layers) free_handle(held.first);
    }
};
}  // namespace

bool psd_files::colour_before_gray(void* layer, const Record* record, psdfile::LayerState& s, bool& taken) {
    taken = false;
    const py::Value* v = find(layer, kGrayedFrom);
    const auto* kept = v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<const ColourBeforeGray*>(v->obj) : nullptr;
    uint64_t now = 0;
    if (kept == nullptr || kept->record != kept_record(layer) || !pixels_digest(layer, now) || now != kept->gray) return true;
    if (!kept->copied) {
        if (record == nullptr || record != kept->record) return true;
        taken = true;  // its record's channels as they are
        return true;
    }
    s.argb = kept->argb;
    if (kept->planes != nullptr) s.deep = kept->planes;
    s.pixels_changed = true;
    taken = true;
    return true;
}

void psd_files::mark_converted(void* self, int16_t mode, int16_t depth) {
    const int64_t alpha = psd_files::get_int(self, "ChannelsCount", 4) > (mode == 3 || mode == 9 ? 3 : mode == 4 ? 4 : 1) ? 1 : 0;
    const int64_t channels = (mode == 3 || mode == 9 ? 3 : mode == 4 ? 4 : 1) + alpha;
    psd_files::set(self, "ColorMode", gen::of_int(mode));
    psd_files::set(self, "BitsPerChannel", gen::of_int(depth));
    psd_files::set(self, "ChannelsCount", gen::of_int(channels));
    psd_files::set(self, "BitsPerPixel", gen::of_int(depth * channels));
    psd_files::set(self, kConverted, gen::of_int(int64_t(mode) * 100 + depth));
}

namespace {
thread_local const void* as_read_document = nullptr;  // the object an AsRead holds to its file's mode
}

psd_files::AsRead::AsRead(void* self) : was_(as_read_document) {
    if (file_of(self) != nullptr) as_read_document = object_of(self);
}
psd_files::AsRead::~AsRead() { as_read_document = was_; }

bool psd_files::converted_to(void* self, int16_t& mode, int16_t& depth) {
    if (as_read_document != nullptr && self != nullptr && object_of(self) == as_read_document) return false;
    const py::Value* v = find(self, kConverted);
    if (v == nullptr || v->tag == py::Value::Tag::Null) return false;
    const int64_t code = gen::int_of(*v);
    mode = int16_t(code / 100), depth = int16_t(code % 100);
    return true;
}

namespace {
// A loaded document converted becomes the file its save writes in the new mode and depth: its layers' pixels,
// masks and merged image are read from that file's records from then on, so that every later call works in
// them (filters, drawing and composites at the new depth, in the new mode) as on the file reopened. Where that
// save cannot be made, the document keeps its file and the conversion is left to its saves, which report why.
void converted_in_memory(void* self) {
    psd_files::Saved saved;
    if (!psd_files::save(self, nullptr, saved) || !psd_files::finish(saved)) return gen::clear_pending();
    std::vector<uint8_t> flat = std::move(saved).flat();
    files::Bytes bytes(flat.begin(), flat.end());
    std::vector<uint8_t>().swap(flat);
    if (!psd_files::reopen_in_place(self, std::move(bytes))) return gen::clear_pending();
    psd_files::set(self, kConverted, py::Value());
    image_ops::each_raster_layer(self, [](void* layer) {
        if (psd_files::find(layer, kGrayedFrom) != nullptr) psd_files::set(layer, kGrayedFrom, py::Value());
        return true;
    });
}
}  // namespace

void behaviour::PsdImage__Convert(void* self, void* options) {
    if (options == nullptr) return void(raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'newOptions')"));
    if (!psd_files::is_type(options, runtime_name::PsdOptions))
        return void(image_ops::argument("The options are no PSD options. (Parameter 'newOptions')"));
    // What the options leave unset stays as the document has it.
    const int64_t mode = psd_files::find(options, "ColorMode") != nullptr ? psd_files::get_int(options, "ColorMode")
                                                                           : psd_files::get_int(self, "ColorMode", 3);
    int64_t depth = psd_files::get_int(options, "ChannelBitsCount", 0);
    if (depth == 0) depth = psd_files::get_int(self, "BitsPerChannel", 8);
    if (depth != 8 && depth != 16 && depth != 32) return void(images::out_of_range("channelBitsCount"));
    if (!psdfile::convertible(psdfile::ColorMode(mode), uint16_t(depth))) {
        const std::string text = "A document cannot be converted to colour mode " + std::to_string(mode) +
                                 " (RGB, grayscale, CMYK and Lab can be). (Parameter 'newOptions')";
        return void(image_ops::argument(text.c_str()));
    }
    const void* from_file = psd_files::file_of(self);
    const int64_t from_depth = psd_files::get_int(self, "BitsPerChannel", 8);
    // A loaded 8-bit document converted to gray at a higher depth: each layer keeps what it is grayed from,
    // which its save converts at that depth in its place while the layer still shows this gray (a conversion
    // since forgets it).
    image_ops::each_raster_layer(self, [](void* layer) {
        if (psd_files::find(layer, kGrayedFrom) != nullptr) psd_files::set(layer, kGrayedFrom, py::Value());
        return true;
    });
    GrayedLayers grayed;
    if (mode == int64_t(psdfile::ColorMode::Grayscale) && from_file != nullptr && from_depth <= 8 && depth > 8) {
        image_ops::each_raster_layer(self, [&](void* layer) {
            std::unique_ptr<ColourBeforeGray> colour = colour_now(layer);
            if (colour == nullptr) return false;
            grayed.layers.emplace_back(new_handle(object_of(layer)), std::move(colour));
            return true;
        });
        if (py::py_error_pending()) return;
    }
    // Gray from now on: an 8-bit loaded document's layers are grayed now (at their depth where they keep
    // one), a made document's too when the new depth is 8; a made document's take their gray at a higher new
    // depth from the colour they hold (below); a deeper loaded document's are grayed by the save's conversion
    // from its samples.
    if (mode == int64_t(psdfile::ColorMode::Grayscale) &&
        (from_file == nullptr ? depth <= 8 : from_depth <= 8)) {
        // The gray the document's profile gives each colour (its save's), shown as red, green and blue alike.
        const psd_files::Source* source = psd_files::file_of(self);
        image_ops::apply(self, [&](imaging::DeepImage& planes, int32_t, int32_t) {
            if (planes.model != imaging::Model::RGB) {
                imaging::deep::grayscale(planes);
                return true;
            }
            const imaging::icc::ProfileRef from = source != nullptr && source->doc.mode == psdfile::ColorMode::RGB
                                                      ? psdfile::colour_profile(source->doc, planes.model, planes.bytes)
                                                      : imaging::icc::default_for(planes.model, planes.bytes);
            imaging::DeepImage gray;
            imaging::deep::convert(planes, from,
                                   imaging::Model::Gray, planes.bytes, imaging::icc::default_for(imaging::Model::Gray, planes.bytes), gray);
            for (int k = 0; k < 3; ++k) planes.planes[size_t(k)] = gray.planes[0];
            return true;
        });
        if (py::py_error_pending()) return;
    }
    for (auto& [layer, colour] : grayed.layers)
        if (pixels_digest(layer, colour->gray)) psd_files::set(layer, kGrayedFrom, py::Value::of_object(colour.release()));
    if (py::py_error_pending()) return;
    // A made document's layers keep their planes in its mode and depth as they are now: the planes they hold
    // are converted with it (a loaded document's stay in its file's, converted as it saves).
    std::vector<void*> held;
    coll::Values flat;
    if (psd_files::file_of(self) == nullptr && layer_tree::flat_list(self, flat))
        for (const py::Value& v : flat) {
            imaging::DeepImage* planes = nullptr;
            void* layer = layer_tree::is_object(v) ? layer_tree::handle_of(v) : nullptr;
            if (layer != nullptr && rasters::deep_held(layer, planes) && planes != nullptr) held.push_back(layer);
            else if (layer != nullptr) free_handle(layer);
        }
    if (py::py_error_pending()) return release_all(held);
    psd_files::mark_converted(self, int16_t(mode), int16_t(depth));
    for (void* layer : held) {
        imaging::DeepImage* planes = nullptr;
        if (!psdfile::keeps_depth(psdfile::ColorMode(mode), uint16_t(depth))) {
            rasters::deep_held(layer, planes);  // no longer kept at depth: their 8-bit view stays
            continue;
        }
        const auto* store = images::store_in(*gen::property(layer, images::kPixels));
        if (store == nullptr || store->deep == nullptr) continue;
        try {
            imaging::DeepImage out;
            imaging::deep::convert(*store->deep, psdfile::model_of(psdfile::ColorMode(mode)),
                                   psdfile::sample_bytes(uint16_t(depth)), out);
            *store->deep = std::move(out);
            rasters::deep_changed(layer);
        } catch (const std::bad_alloc&) {
            rasters::out_of_memory(uint64_t(store->deep->count()) * 20, "the layers' converted pixels");
            break;
        }
    }
    release_all(held);
    if (py::py_error_pending()) return;
    // Gray at a higher depth than 8 bits, for a made document: its layers' planes made now at the new depth
    // from the colour they show (the luma in double precision), so that their 8-bit view is gray at once.
    if (mode == int64_t(psdfile::ColorMode::Grayscale) && depth > 8 && from_file == nullptr) {
        image_ops::each_raster_layer(self, [](void* layer) { return rasters::deep_in_place(layer); });
    }
    if (from_file != nullptr) converted_in_memory(self);
}
