// A document's animation timeline. A file's animation resource (an image resource of the plug-in range that
// holds the "AnDs" descriptor) lists the frames (id, delay in hundredths of a second, disposal) and the frame
// set (its id, active frame and loop count); each layer's metadata block ("shmd", key "mlst") gives its states
// and the frames each holds for (visibility, offset, opacity). The timeline's frames hold one state a layer.
// Switching the active frame makes the layers what the frame's states say; saving with GIF options draws
// every frame into an animated GIF, any other options save the document as the active frame shows it.
#include "psd/layers/animation.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/kept_handles.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_animation.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "images/image_io.h"
#include "images/rasters.h"
#include "psd/psd_documents.h"
#include "psd/psd_files.h"
#include "psd/layers/layer_tree.h"
#include "standin/psdfile/descriptor.h"
#include "standin/psdfile/export.h"

using namespace standin;
using psdfile::DValue;
using py::Value;

namespace standin::animation {

namespace {

// A descriptor's number as a whole number within int32 (NaN as 0): no value a file holds converts undefined.
int32_t whole(double v) { return std::isnan(v) ? 0 : int32_t(std::clamp(std::round(v), double(INT32_MIN), double(INT32_MAX))); }

// The writer keeps a frame's disposal as an enumerated value of type 'FrDs': 'None' (keep the frame) or
// 'Disp' (clear it), the methods DO_NOT_DISPOSE and DISPOSE; any other value reads as AUTOMATIC, and a
// number as the method's own value.
constexpr const char* kDisposalNames[] = {"", "None", "Disp"};

int64_t disposal_of(const DValue& info) {
    const std::string& name = info.name("FrDs");
    for (int64_t k = 1; k < 3; ++k)
        if (name == kDisposalNames[k]) return k;
    if (!name.empty()) return 0;
    const int64_t disposal = whole(info.num("FrDs", 0));
    return disposal >= 0 && disposal <= 2 ? disposal : 0;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The "AnDs" descriptor of an animation resource block, and where its bytes lie in the block's data
// ([from, to)); false for a block that holds none that reads.
bool block_descriptor(const psdfile::ResourceBlock& block, DValue& out, size_t& from, size_t& to) {
    const std::vector<uint8_t>& d = block.data;
    if (block.id < 4000 || block.id > 4999 || d.size() < 24 || std::memcmp(d.data(), "maniIRFR", 8) != 0) return false;
    // Its sections after the resource's length: signature, key, length, bytes.
    for (size_t at = 12; at + 12 <= d.size();) {
        const size_t length = be32(&d[at + 8]);
        if (length > d.size() - at - 12) break;
        if (std::memcmp(&d[at], "8BIMAnDs", 8) == 0) {
            from = at + 12, to = at + 12 + length;
            std::vector<uint8_t> body(d.begin() + long(from), d.begin() + long(to));
            return psdfile::read_versioned_descriptor(body, 0, out);
        }
        at += 12 + length + (length & 1);
    }
    return false;
}

// The "AnDs" descriptor of the file's animation resource; false when it holds none that reads.
bool animation_descriptor(const std::vector<psdfile::ResourceBlock>& resources, DValue& out) {
    size_t from, to;
    for (const psdfile::ResourceBlock& block : resources)
        if (block_descriptor(block, out, from, to)) return true;
    return false;
}

// The layer's id (its "lyid" block), 0 for none.
int64_t layer_id(void* layer) {
    if (const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(layer))
        for (const psdfile::TaggedBlock& b : *blocks)
            if (b.key == "lyid" && b.data.size() >= 4) return be32(b.data.data());
    return 0;
}

// The layer's states of the frames ("mlst" of its metadata block); false when it has none that reads.
bool layer_states(void* layer, DValue& out) {
    const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(layer);
    if (blocks == nullptr) return false;
    for (const psdfile::TaggedBlock& b : *blocks) {
        if (b.key != "shmd" || b.data.size() < 4) continue;
        const std::vector<uint8_t>& d = b.data;
        uint32_t count = be32(d.data());
        for (size_t at = 4; count-- > 0 && at + 16 <= d.size();) {
            const size_t length = be32(&d[at + 12]);
            if (length > d.size() - at - 16) break;
            if (std::memcmp(&d[at], "8BIMmlst", 8) == 0) {
                std::vector<uint8_t> body(d.begin() + long(at + 16), d.begin() + long(at + 16 + length));
                return psdfile::read_versioned_descriptor(body, 0, out);
            }
            at += 16 + length;
        }
    }
    return false;
}

// The states of a layer (an "mlst" descriptor) by the frames they hold for, sorted by frame id: the first
// state that names a frame holds for it.
using FrameStates = std::vector<std::pair<int64_t, const DValue*>>;
FrameStates states_by_frame(const DValue& states) {
    FrameStates out;
    if (const DValue* list = states.get("LaSt"))
        for (const DValue& state : list->list)
            if (const DValue* frames = state.get("FrLs"))
                for (const DValue& id : frames->list)
                    if (id.is(DValue::Type::Number)) out.emplace_back(whole(id.number), &state);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The state of `states` that holds for the frame, null for none.
const DValue* state_of_frame(const FrameStates& states, int64_t frame) {
    auto at = std::lower_bound(states.begin(), states.end(), frame, [](const auto& s, int64_t f) { return s.first < f; });
    return at != states.end() && at->first == frame ? at->second : nullptr;
}

void* point(int64_t x, int64_t y) {
    void* p = gen::new_instance(runtime_name::Point);
    if (p != nullptr) psd_files::set(p, "X", gen::of_int(x)), psd_files::set(p, "Y", gen::of_int(y));
    return p;
}

// Stores a new object's handle into a property and lets the handle go.
void put(void* obj, const char* name, void* value) {
    if (value == nullptr) return;
    psd_files::set(obj, name, gen::of_handle(value));
    free_handle(value);
}

// A layer's state in the frame: what its "mlst" state for the frame says, the layer's own settings for what
// that leaves out (or where it has none).
void* layer_state(void* layer, const DValue* state) {
    void* s = gen::new_instance(runtime_name::LayerState);
    if (s == nullptr) return nullptr;
    // A state that leaves out its opacities shows the layer opaque; a layer without states, as it is.
    const double opacity = state != nullptr ? 100.0 : double(psd_files::get_int(layer, "Opacity", 255)) * 100.0 / 255.0;
    const double fill = state != nullptr ? 100.0 : double(psd_files::get_int(layer, "FillOpacity", 255)) * 100.0 / 255.0;
    const DValue* offset = state != nullptr ? state->object("Ofst") : nullptr;
    const DValue* fx = state != nullptr ? state->object("FXRf") : nullptr;
    const DValue* blending = state != nullptr ? state->object("blendOptions") : nullptr;
    psd_files::set(s, "Id", gen::of_int(layer_id(layer)));
    psd_files::set(s, "Enabled", gen::of_uint(state != nullptr ? state->boolean("enab", psd_files::get_int(layer, "IsVisible", 1) != 0)
                                                                 : psd_files::get_int(layer, "IsVisible", 1) != 0));
    psd_files::set(s, "BlendMode", gen::of_uint(uint32_t(psd_files::get_int(layer, "BlendModeKey", 0x6E6F726D))));
    put(s, "PositionOffset", point(offset != nullptr ? whole(offset->num("Hrzn", 0)) : 0,
                                   offset != nullptr ? whole(offset->num("Vrtc", 0)) : 0));
    psd_files::set(s, "HorizontalFXRf", gen::of_double(fx != nullptr ? fx->num("Hrzn", 0) : 0));
    psd_files::set(s, "VerticalFXRf", gen::of_double(fx != nullptr ? fx->num("Vrtc", 0) : 0));
    psd_files::set(s, "Opacity", gen::of_double(blending != nullptr ? blending->num("Opct", opacity) : opacity));
    psd_files::set(s, "FillOpacity", gen::of_double(blending != nullptr ? blending->num("FlOp", fill) : fill));
    return s;
}

// The layers of the document that states are kept for: every layer of its list but the groups' ends.
bool state_layers(void* doc, coll::Values& out) {
    coll::Values flat;
    if (!layer_tree::flat_list(doc, flat)) return false;
    for (const Value& v : flat)
        if (layer_tree::is_object(v) && !layer_tree::is_divider(v.obj)) out.push_back(v);
    return true;
}

void* timeline_of(void* doc) {
    const Value* slot = psd_files::find(doc, "Timeline");
    return slot != nullptr && slot->tag == Value::Tag::Object ? new_handle(slot->obj) : nullptr;
}

// The document a timeline is the document's own (named without being held); null for a timeline made apart.
void* document_of(void* timeline) {
    auto* link = layer_tree::kept<layer_tree::GroupLink>(layer_tree::object_behind(timeline), layer_tree::kServedDocument);
    return link != nullptr && link->group != nullptr ? new_handle(link->group) : nullptr;
}

// The values of an array property (none: an empty list).
coll::Values array_of(void* obj, const char* name) {
    const Value* slot = psd_files::find(obj, name);
    const coll::Values* values = slot != nullptr ? gen::array_values(*slot) : nullptr;
    return values != nullptr ? *values : coll::Values{};
}

struct State {
    int64_t id = 0, x = 0, y = 0;
    bool enabled = true;
    uint32_t blend = 0;
    double opacity = 100, fill = 100;
};

// The states a frame holds, as values.
std::vector<State> states_of(const Value& frame) {
    std::vector<State> out;
    if (!layer_tree::is_object(frame)) return out;
    void* f = new_handle(frame.obj);
    for (const Value& v : array_of(f, "LayerStates")) {
        if (!layer_tree::is_object(v)) continue;
        void* s = new_handle(v.obj);
        State st;
        st.id = psd_files::get_int(s, "Id", 0);
        st.enabled = psd_files::get_int(s, "Enabled", 1) != 0;
        st.blend = uint32_t(psd_files::get_int(s, "BlendMode", 0));
        st.opacity = psd_files::get_double(s, "Opacity", 100);
        st.fill = psd_files::get_double(s, "FillOpacity", 100);
        if (const Value* p = psd_files::find(s, "PositionOffset"); p != nullptr && layer_tree::is_object(*p)) {
            void* ph = new_handle(p->obj);
            st.x = psd_files::get_int(ph, "X", 0), st.y = psd_files::get_int(ph, "Y", 0);
            free_handle(ph);
        }
        free_handle(s);
        out.push_back(st);
    }
    free_handle(f);
    return out;
}

uint8_t to_byte(double percent) {
    const double v = std::isfinite(percent) ? std::round(std::clamp(percent, 0.0, 100.0) * 255.0 / 100.0) : 0.0;
    return uint8_t(v);
}

// Makes the document's layers what the frame's states say, moving each by the difference between its offset
// there and in the frame shown now; the timeline's active frame is then `index`. false with a managed
// exception (an index out of range, a timeline of no document).
bool show_frame(void* timeline, void* doc, int32_t index) {
    coll::Values frames = array_of(timeline, "Frames");
    if (index < 0 || size_t(index) >= frames.size()) {
        raise("System.ArgumentOutOfRangeException",
              "Index was out of range. Must be non-negative and less than the size of the collection. (Parameter 'targetActiveFrameIndex')");
        return false;
    }
    const int64_t active = psd_files::get_int(timeline, "ActiveFrameIndex", 0);
    std::vector<State> now = active >= 0 && size_t(active) < frames.size() ? states_of(frames[size_t(active)]) : std::vector<State>{};
    std::vector<State> next = states_of(frames[size_t(index)]);
    coll::Values layers;
    if (!state_layers(doc, layers)) return false;
    for (const Value& v : layers) {
        void* layer = new_handle(v.obj);
        const int64_t id = layer_id(layer);
        const State* to = nullptr;
        const State* from = nullptr;
        for (const State& s : next) to = to == nullptr && id != 0 && s.id == id ? &s : to;
        for (const State& s : now) from = from == nullptr && id != 0 && s.id == id ? &s : from;
        bool ok = true;
        if (to != nullptr) {
            psd_files::set(layer, "IsVisible", gen::of_uint(to->enabled ? 1 : 0));
            psd_files::set(layer, "Opacity", gen::of_uint(to_byte(to->opacity)));
            psd_files::set(layer, "FillOpacity", gen::of_int(to_byte(to->fill)));
            if (to->blend != 0) psd_files::set(layer, "BlendModeKey", gen::of_uint(to->blend));
            const int64_t dx = to->x - (from != nullptr ? from->x : 0), dy = to->y - (from != nullptr ? from->y : 0);
            const int64_t left = psd_files::get_int(layer, "Left", 0) + dx, top = psd_files::get_int(layer, "Top", 0) + dy;
            if (dx != 0 && left >= INT32_MIN && left <= INT32_MAX) behaviour::Layer__set_Left(layer, int32_t(left));
            if (dy != 0 && top >= INT32_MIN && top <= INT32_MAX) behaviour::Layer__set_Top(layer, int32_t(top));
            ok = !py::py_error_pending();
        }
        free_handle(layer);
        if (!ok) return false;
    }
    psd_files::set(timeline, "ActiveFrameIndex", gen::of_int(index));
    // The layers changed within this call: the document's picture follows them at its next read.
    if (Value* seen = gen::property(doc, psd_files::kPictureSeen)) *seen = Value();
    return true;
}

bool no_document() {
    raise("System.InvalidOperationException",
          "The timeline belongs to no document: only a document's own timeline switches and saves its frames.");
    return false;
}

bool is_gif(void* options) {
    const char* type = options != nullptr ? psd_files::runtime_type(options) : "";
    const size_t n = std::strlen(type);
    return n >= 11 && std::strcmp(type + n - 11, ".GifOptions") == 0;
}

// Every frame drawn into an animated GIF with its delay and disposal, looping as the timeline says; the
// frame shown before is shown again afterwards. false with a managed exception.
bool animated_gif(void* timeline, void* doc, void* options, std::vector<uint8_t>& out) {
    coll::Values frames = array_of(timeline, "Frames");
    if (frames.empty()) {
        raise("System.InvalidOperationException", "The timeline holds no frame to save.");
        return false;
    }
    int32_t width = 0, height = 0;
    rasters::size_of(doc, width, height);
    if (!rasters::fits_in_memory(uint64_t(frames.size()) * uint64_t(width) * uint64_t(height) * 4,
                                 "the " + std::to_string(frames.size()) + " frames of the animation"))
        return false;
    const int32_t shown = int32_t(psd_files::get_int(timeline, "ActiveFrameIndex", 0));
    std::vector<psdfile::GifFrame> drawn;
    bool ok = true;
    for (size_t k = 0; k < frames.size() && ok; ++k) {
        rasters::Raster r;
        ok = show_frame(timeline, doc, int32_t(k)) && psd_files::refresh_pixels(doc) && rasters::read(doc, r);
        if (!ok) break;
        psdfile::GifFrame& f = drawn.emplace_back();
        f.rgba.resize(r.px.size() * 4);
        for (size_t p = 0; p < r.px.size(); ++p) {
            const uint32_t argb = r.px[p];
            f.rgba[p * 4] = uint8_t(argb >> 16), f.rgba[p * 4 + 1] = uint8_t(argb >> 8);
            f.rgba[p * 4 + 2] = uint8_t(argb), f.rgba[p * 4 + 3] = uint8_t(argb >> 24);
        }
        void* frame = new_handle(frames[k].obj);
        f.delay = int32_t(std::clamp<int64_t>(psd_files::get_int(frame, "Delay", 0), 0, 65535));
        f.disposal = int32_t(psd_files::get_int(frame, "DisposalMethod", 0));
        free_handle(frame);
        f.width = uint32_t(r.width), f.height = uint32_t(r.height);
    }
    const bool back = shown >= 0 && size_t(shown) < frames.size() && show_frame(timeline, doc, shown) && psd_files::refresh_pixels(doc);
    if (!ok || !back) return false;
    try {
        psdfile::ExportSettings settings = psd_files::export_settings(options);
        out = psdfile::encode_gif_animation(drawn, settings, int32_t(psd_files::get_int(timeline, "LoopesCount", 0)));
    } catch (const psdfile::ExportError& e) {
        raise(runtime_name::ImageSaveException, (std::string("Image saving failed: ") + e.what() + ".").c_str());
        return false;
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(drawn.size()) * drawn[0].rgba.size(), "the animation's frames");
        return false;
    }
    return true;
}

// What a save of the timeline writes: an animated GIF for GIF options; else the document, as its active
// frame shows it, by the document's own save (`save_document`).
template <class SaveDocument, class Write>
void save(void* timeline, void* options, SaveDocument save_document, Write write) {
    if (object_of(timeline) == nullptr) return;
    void* doc = document_of(timeline);
    if (doc == nullptr) return void(no_document());
    if (options == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'options')");
    } else if (!is_gif(options)) {
        save_document(doc);
    } else {
        std::vector<uint8_t> bytes;
        if (animated_gif(timeline, doc, options, bytes)) write(bytes);
    }
    free_handle(doc);
}

}  // namespace

void read_timeline(void* doc) {
    const std::vector<psdfile::ResourceBlock>* resources = psd_files::file_resources(doc);
    DValue anim;
    if (resources == nullptr || !animation_descriptor(*resources, anim)) return;
    void* timeline = timeline_of(doc);
    if (timeline == nullptr) return;
    psd_files::set(timeline, "AFSt", gen::of_int(whole(anim.num("AFSt", 0))));
    std::vector<int64_t> order;  // the frame set's frames, in its order
    if (const DValue* sets = anim.get("FSts"); sets != nullptr && !sets->list.empty()) {
        const DValue& set = sets->list[0];
        psd_files::set(timeline, "FsID", gen::of_int(whole(set.num("FsID", 0))));
        psd_files::set(timeline, "ActiveFrameIndex", gen::of_int(whole(set.num("AFrm", 0))));
        psd_files::set(timeline, "LoopesCount", gen::of_uint(uint16_t(std::clamp(whole(set.num("LCnt", 0)), 0, 65535))));
        if (const DValue* ids = set.get("FsFr"))
            for (const DValue& id : ids->list) order.push_back(whole(id.number));
    }
    std::vector<const DValue*> infos;
    if (const DValue* list = anim.get("FrIn"))
        for (const DValue& info : list->list) infos.push_back(&info);
    if (!order.empty()) {  // the set's order where it names the frames (each id's frames in file order)
        std::vector<std::pair<int64_t, const DValue*>> by_id;
        by_id.reserve(infos.size());
        for (const DValue* info : infos) by_id.emplace_back(whole(info->num("FrID", -1)), info);
        std::stable_sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<const DValue*> sorted;
        for (int64_t id : order) {
            auto at = std::lower_bound(by_id.begin(), by_id.end(), id, [](const auto& f, int64_t v) { return f.first < v; });
            for (; at != by_id.end() && at->first == id && sorted.size() <= infos.size(); ++at) sorted.push_back(at->second);
        }
        if (sorted.size() == infos.size()) infos = std::move(sorted);
    }
    coll::Values layers;
    std::vector<DValue> states;
    std::vector<FrameStates> by_frame;
    std::vector<bool> has;
    if (state_layers(doc, layers))
        for (const Value& v : layers) {
            void* layer = new_handle(v.obj);
            states.emplace_back();
            has.push_back(layer_states(layer, states.back()));
            free_handle(layer);
        }
    for (const DValue& s : states) by_frame.push_back(states_by_frame(s));
    coll::Values frames;
    for (const DValue* info : infos) {
        void* frame = gen::new_instance(runtime_name::Frame);
        if (frame == nullptr) break;
        const int64_t id = whole(info->num("FrID", 0));
        psd_files::set(frame, "Id", gen::of_int(id));
        psd_files::set(frame, "Delay", gen::of_int(whole(info->num("FrDl", 0))));
        psd_files::set(frame, "DisposalMethod", gen::of_int(disposal_of(*info)));
        coll::Values frame_states;
        for (size_t k = 0; k < layers.size(); ++k) {
            void* layer = new_handle(layers[k].obj);
            void* state = layer_state(layer, has[k] ? state_of_frame(by_frame[k], id) : nullptr);
            free_handle(layer);
            if (state == nullptr) continue;
            frame_states.push_back(gen::of_handle(state));
            free_handle(state);
        }
        put(frame, "LayerStates", coll::new_items(runtime_name::LayerState_array, true, std::move(frame_states)));
        frames.push_back(gen::of_handle(frame));
        free_handle(frame);
    }
    put(timeline, "Frames", coll::new_items(runtime_name::Frame_array, true, std::move(frames)));
    free_handle(timeline);
}

namespace {

// The items "key" of type long in the bytes [from, to) of a descriptor, the k-th written over with
// `values[k]` (one pass over the bytes: those beyond the values are left).
void patch_longs(std::vector<uint8_t>& d, size_t from, size_t to, const char* key, const std::vector<int64_t>& values) {
    char pattern[9];
    std::memcpy(pattern, key, 4), std::memcpy(pattern + 4, "long", 4);
    size_t nth = 0;
    for (size_t at = from; at + 12 <= to && nth < values.size(); ++at) {
        if (std::memcmp(&d[at], pattern, 8) != 0) continue;
        const uint32_t v = uint32_t(int32_t(values[nth++]));
        const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        std::memcpy(&d[at + 8], bytes, 4);
        at += 11;
    }
}

// Where each item "FrDs" of type enum in [from, to) keeps its value, in one pass: the offset of its four
// letters (an enumeration type and value of four letters each, as the writer writes them), 0 for one of
// other lengths.
std::vector<size_t> disposal_places_in(const std::vector<uint8_t>& d, size_t from, size_t to) {
    std::vector<size_t> out;
    for (size_t at = from; at + 24 <= to; ++at) {
        if (std::memcmp(&d[at], "FrDsenum", 8) != 0) continue;
        out.push_back(be32(&d[at + 8]) == 0 && be32(&d[at + 16]) == 0 ? at + 20 : 0);
        at += 23;
    }
    return out;
}

bool not_written(const char* why) {
    raise(runtime_name::ImageSaveException,
          (std::string("Image saving failed: the animation timeline's frames cannot be written: ") + why + ".").c_str());
    return false;
}

}  // namespace

bool write_timeline(void* doc, psdfile::Document& out) {
    void* timeline = timeline_of(doc);
    if (timeline == nullptr) return true;
    const coll::Values frames = array_of(timeline, "Frames");
    std::vector<int64_t> ids, delays, disposals;
    for (const Value& v : frames) {
        if (!layer_tree::is_object(v)) continue;
        void* f = new_handle(v.obj);
        ids.push_back(psd_files::get_int(f, "Id", 0)), delays.push_back(psd_files::get_int(f, "Delay", 0));
        disposals.push_back(psd_files::get_int(f, "DisposalMethod", 0));
        free_handle(f);
    }
    DValue anim;
    psdfile::ResourceBlock* block = nullptr;
    size_t from = 0, to = 0;
    for (psdfile::ResourceBlock& b : out.resources)
        if (block_descriptor(b, anim, from, to)) {
            block = &b;
            break;
        }
    bool ok = true;
    if (block == nullptr) {
        ok = frames.empty() || not_written("the document holds no animation resource");
    } else {
        std::vector<int64_t> file_ids, file_disposals;
        if (const DValue* list = anim.get("FrIn"))
            for (const DValue& info : list->list)
                file_ids.push_back(whole(info.num("FrID", 0))), file_disposals.push_back(disposal_of(info));
        // A changed disposal is written over the frame's own enumerated value; a frame whose resource holds
        // none, or a change to AUTOMATIC (a value whose written form no file shows), is not saved in silence.
        std::vector<size_t> disposal_places(disposals.size(), 0), places;
        bool disposals_written = file_ids == ids;
        for (size_t k = 0; k < disposals.size() && disposals_written; ++k) {
            if (disposals[k] == file_disposals[k]) continue;
            if (places.empty()) places = disposal_places_in(block->data, from, to);
            disposal_places[k] = disposals[k] >= 1 && disposals[k] <= 2 && k < places.size() ? places[k] : 0;
            disposals_written = disposal_places[k] != 0;
        }
        if (file_ids != ids) {
            ok = not_written("they are not the frames its animation resource holds");
        } else if (!disposals_written) {
            ok = not_written("a frame's disposal method has no place in its animation resource to be written");
        } else {
            std::vector<uint8_t>& d = block->data;
            patch_longs(d, from, to, "AFSt", {psd_files::get_int(timeline, "AFSt", 0)});
            patch_longs(d, from, to, "FsID", {psd_files::get_int(timeline, "FsID", 0)});
            patch_longs(d, from, to, "AFrm", {psd_files::get_int(timeline, "ActiveFrameIndex", 0)});
            patch_longs(d, from, to, "LCnt", {psd_files::get_int(timeline, "LoopesCount", 0)});
            patch_longs(d, from, to, "FrDl", delays);
            for (size_t k = 0; k < disposal_places.size(); ++k)
                if (disposal_places[k] != 0) std::memcpy(&d[disposal_places[k]], kDisposalNames[disposals[k]], 4);
        }
    }
    free_handle(timeline);
    return ok;
}

}  // namespace standin::animation

using namespace standin::animation;

// The document's timeline, read so that the document lives as long as the handle does: the document holds
// its timeline and the timeline only names it, so neither holds the other.
void* behaviour::PsdImage__get_Timeline(void* self) {
    const Value* slot = gen::property(self, "Timeline");
    if (slot == nullptr || slot->tag != Value::Tag::Object || slot->obj == nullptr)
        return slot != nullptr ? gen::handle_result(*slot) : nullptr;
    return new_handle_holding(slot->obj, object_of(self));
}

void behaviour::Timeline__SwitchActiveFrame(void* self, int32_t index) {
    if (object_of(self) == nullptr) return;
    void* doc = document_of(self);
    if (doc == nullptr) return void(no_document());
    show_frame(self, doc, index);
    free_handle(doc);
}

// The timeline's frames: an empty collection for a document whose file holds no animation.
void* behaviour::Timeline__get_Frames(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    const Value* slot = psd_files::find(self, "Frames");
    if (slot == nullptr || slot->tag == Value::Tag::Null)
        put(self, "Frames", coll::new_items(runtime_name::Frame_array, true, coll::Values{}));
    slot = psd_files::find(self, "Frames");
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

int32_t behaviour::Timeline__get_ActiveFrameIndex(void* self) {
    return int32_t(psd_files::get_int(self, "ActiveFrameIndex", 0));
}

void behaviour::Timeline__Save(void* self, const PyStringArg* path, void* options) {
    const std::string name = images::path_of(path);
    if (py::py_error_pending()) return;
    save(self, options, [&](void* doc) { behaviour::Image__Save(doc, path, options); },
         [&](const std::vector<uint8_t>& bytes) { files::write_file(name, bytes.data(), bytes.size(), true); });
}

void behaviour::Timeline__Save(void* self, const VariantArg* stream, void* options) {
    save(self, options, [&](void* doc) { behaviour::Image__Save(doc, stream, options); },
         [&](const std::vector<uint8_t>& bytes) {
             images::with_stream(stream, [&](streams::Stream& s) { return streams::write_all(s, bytes.data(), bytes.size()); });
         });
}
