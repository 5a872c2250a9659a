// The adjustment layers whose settings are objects of their own: levels (a channel object per record),
// hue/saturation (a colour range object per range), channel mixers (an object per output channel), selective
// colour (a correction per colour range) and curves (a manager over the curves of every channel), read from
// their blocks, written back into them, and the members that hand them out and edit them.
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_adjustmentlayers.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/root.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "psd/layers/adjustmentlayers/adjustment_parts.h"
#include "common/geometry_values.h"
#include "interop.h"
#include "images/rasters.h"
#include "standin/psdfile/adjustments.h"

using namespace standin;
using namespace standin::adjustment_parts;

namespace {

// Moves adjustment settings between a layer's encoded block and the properties callers see. Each
// load parses the block, or takes default settings when given none, and spreads them over the
// layer and the objects in its slots. Each store parses the old block again, lays the present
// values over it and encodes the result against the old bytes, so an edit reaches the encoded
// block only when the matching store runs. Levels, ranges and corrections sit in numbered slots
// such as "LevelChannel.0". Curves stay whole in one data object behind a manager, whose members
// edit it in place.
std::string slot(const char* name, size_t k) { return std::string(name) + "." + std::to_string(k); }

// The object of `owner`'s property `name` as a result (a new handle), null for none.
void* result_of(void* owner, const std::string& name) {
    // A missing property gives null without raising anything, so a getter built on this returns
    // nothing for a slot that was never filled.
    py::Value* v = gen::property(owner, name.c_str());
    return v != nullptr ? gen::handle_result(*v) : nullptr;
}

// Each object of a list of slots `name.0` ... of `owner`, by `fn(object, k)` (objects never made are passed over).
template <typename F>
void each_held(void* owner, const char* name, size_t count, F fn) {
    for (size_t k = 0; k < count; ++k) {
        // The handle is this loop's own and is freed after the call, so fn must not keep it.
        void* obj = object_in(owner, slot(name, k).c_str());
        if (obj == nullptr) continue;
        fn(obj, k);
        free_handle(obj);
    }
}

// Slot names end in a number, so the count under "LevelChannel.count" cannot collide with a
// channel's slot.
constexpr char kLevelChannel[] = "LevelChannel", kLevelCount[] = "LevelChannel.count";
// The selective colour layer's get and set members build the same "CmykCorrection.N" names through
// correction_slot, so a change of this prefix has to be made there too.
constexpr char kRange[] = "HueRange", kCorrection[] = "CmykCorrection";

}  // namespace

// Returns true after raising, so a caller must leave at once with its empty result. A count of 0
// refuses every index.
bool adjustment_parts::out_of_range(int64_t index, size_t count, const char* param) {
    // The sign is tested before the cast; otherwise -1 would be compared as a huge unsigned
    // number. With a count of 3, indexes 0 to 2 pass.
    if (index >= 0 && uint64_t(index) < count) return false;
    raise("System.ArgumentOutOfRangeException",
          ("Index was out of range. Must be non-negative and less than " + std::to_string(count) + ". (Parameter '" +
           param + "')").c_str());
    return true;
}

// ---- levels ---------------------------------------------------------------------------------------------------

bool adjustment_parts::load_levels(void* layer, const Bytes* data) {
    // With no data the identity settings are what gets loaded. A block that does not parse returns
    // false before the layer is touched.
    psdfile::LevelsBlock b = psdfile::LevelsBlock::identity();
    if (data != nullptr && !b.parse(*data)) return false;
    for (size_t k = 0; k < b.records.size(); ++k) {
        void* ch = held_object(layer, slot(kLevelChannel, k).c_str(), runtime_name::LevelChannel);
        if (ch == nullptr) return false;
        const psdfile::LevelsRecord& r = b.records[k];
        put_int(ch, "InputShadowLevel", r.in_black), put_int(ch, "InputHighlightLevel", r.in_white);
        // The gamma is narrowed to float here, and store_levels relies on that when it decides
        // whether the value was edited.
        put_double(ch, "InputMidtoneLevel", float(r.gamma));
        put_int(ch, "OutputShadowLevel", r.out_black), put_int(ch, "OutputHighlightLevel", r.out_white);
        // Record 0 is also put under MasterChannel. This has to happen before the handle is freed
        // on the next line.
        if (k == 0) put(layer, "MasterChannel", gen::of_handle(ch));
        free_handle(ch);
    }
    // LevelsLayer's GetChannel takes its bound from this count. It is written last, after each
    // record has its object.
    put_int(layer, kLevelCount, int64_t(b.records.size()));
    return true;
}

// The old block is the base: a record whose slot holds no object keeps the values parsed from it,
// and the old bytes go to encode as well.
bool adjustment_parts::store_levels(void* layer, const Bytes& from, Bytes& out) {
    psdfile::LevelsBlock b = psdfile::LevelsBlock::identity();
    if (!from.empty() && !b.parse(from)) return false;
    each_held(layer, kLevelChannel, b.records.size(), [&](void* ch, size_t k) {
        psdfile::LevelsRecord& r = b.records[k];
        // Levels are cut to 16 unsigned bits, so 65537 is stored as 1 and -1 as 65535.
        r.in_black = int(uint16_t(int_of(ch, "InputShadowLevel"))), r.in_white = int(uint16_t(int_of(ch, "InputHighlightLevel")));
        r.out_black = int(uint16_t(int_of(ch, "OutputShadowLevel"))), r.out_white = int(uint16_t(int_of(ch, "OutputHighlightLevel")));
        double gamma = double_of(ch, "InputMidtoneLevel", r.gamma);
        // Compared as floats because a gamma of 1.1 comes back from the object as roughly
        // 1.10000002. Comparing doubles would see an edit and write the rounded number over the
        // block's exact one.
        if (float(gamma) != float(r.gamma)) r.gamma = gamma;  // the float the object holds stands for the file's value
    });
    out = b.encode(from);
    return true;
}

// The index counts records from 0, so index 0 gives the channel that is also the layer's
// MasterChannel.
void* behaviour::LevelsLayer__GetChannel(void* self, int32_t index) {
    if (out_of_range(index, size_t(int_of(self, kLevelCount)), "index")) return nullptr;
    return result_of(self, slot(kLevelChannel, size_t(index)));
}

// ---- hue/saturation: the master (or, colourised, the colourise values) on the layer, six range objects ----------

bool adjustment_parts::load_hue(void* layer, const Bytes* data) {
    psdfile::HueSaturationBlock b = psdfile::HueSaturationBlock::defaults();
    if (data != nullptr && !b.parse(*data)) return false;
    put_int(layer, "Colorize", b.colorize);
    // The layer has one set of hue, saturation and lightness properties for two sets in the block;
    // the colourise flag picks which one is shown.
    put_int(layer, "Hue", b.colorize ? b.colorize_hue : b.hue);
    put_int(layer, "Saturation", b.colorize ? b.colorize_saturation : b.saturation);
    put_int(layer, "Lightness", b.colorize ? b.colorize_lightness : b.lightness);
    for (size_t k = 0; k < b.ranges.size(); ++k) {
        void* r = held_object(layer, slot(kRange, k).c_str(), runtime_name::ColorRangeHsl);
        if (r == nullptr) return false;
        const psdfile::HueRange& h = b.ranges[k];
        put_int(r, "MostLeftBorder", h.begin_ramp), put_int(r, "LeftBorder", h.begin);
        put_int(r, "RightBorder", h.end), put_int(r, "MostRightBorder", h.end_ramp);
        put_int(r, "Hue", h.hue), put_int(r, "Saturation", h.saturation), put_int(r, "Lightness", h.lightness);
        free_handle(r);
    }
    return true;
}

bool adjustment_parts::store_hue(void* layer, const Bytes& from, Bytes& out) {
    psdfile::HueSaturationBlock b = psdfile::HueSaturationBlock::defaults();
    if (!from.empty() && !b.parse(from)) return false;
    // The flag is read before the pointers below are chosen, because they must follow its present
    // value. If a caller turned Colorize on and set Hue to 30, 30 goes to colorize_hue and the
    // block's ordinary hue stays as it was parsed.
    b.colorize = int_of(layer, "Colorize", b.colorize) != 0;
    // Pointers to the three fields in use serve both as the target and as the fallback passed with
    // each read. The set not in use is left alone and is encoded with the values it had.
    int* hsl[3] = {b.colorize ? &b.colorize_hue : &b.hue, b.colorize ? &b.colorize_saturation : &b.saturation,
                   b.colorize ? &b.colorize_lightness : &b.lightness};
    *hsl[0] = int(int16_t(int_of(layer, "Hue", *hsl[0])));
    *hsl[1] = int(int16_t(int_of(layer, "Saturation", *hsl[1])));
    *hsl[2] = int(int16_t(int_of(layer, "Lightness", *hsl[2])));
    each_held(layer, kRange, b.ranges.size(), [&](void* r, size_t k) {
        psdfile::HueRange& h = b.ranges[k];
        // Values are cut to 16 signed bits, so a border of 40000 would be stored as -25536.
        h.begin_ramp = int(int16_t(int_of(r, "MostLeftBorder"))), h.begin = int(int16_t(int_of(r, "LeftBorder")));
        h.end = int(int16_t(int_of(r, "RightBorder"))), h.end_ramp = int(int16_t(int_of(r, "MostRightBorder")));
        h.hue = int(int16_t(int_of(r, "Hue"))), h.saturation = int(int16_t(int_of(r, "Saturation")));
        h.lightness = int(int16_t(int_of(r, "Lightness")));
    });
    out = b.encode(from);
    return true;
}

void* behaviour::HueSaturationLayer__GetRange(void* self, int32_t index) {
    if (out_of_range(index, 6, "index")) return nullptr;  // a block that was not read has none: None
    return result_of(self, slot(kRange, size_t(index)));
}

// ---- channel mixers: one object per output channel --------------------------------------------------------------

namespace {

// The property names that tie a mixer's objects to the block's positions: channels[k] is output k
// and inputs[i] is its input i. A null ends a list of three, and the loops below stop there. The
// order must match the block's, and the layers' GetChannelByIndex members use the same channel
// names.
struct MixerNames {
    const char* type;
    const char* channels[4];
    const char* inputs[4];
};
const MixerNames kRgbMixer = {runtime_name::RgbMixerChannel, {"RedChannel", "GreenChannel", "BlueChannel", nullptr},
                              {"Red", "Green", "Blue", nullptr}};
const MixerNames kCmykMixer = {runtime_name::CmykMixerChannel, {"CyanChannel", "MagentaChannel", "YellowChannel", "BlackChannel"},
                               {"Cyan", "Magenta", "Yellow", "Black"}};
// Chosen by the layer's exact class name; a layer of any class but the CMYK mixer is treated as an
// RGB one.
const MixerNames& mixer_names(void* layer) {
    return std::string(object_of(layer)->type()->full_name) == runtime_name::CmykChannelMixerLayer ? kCmykMixer : kRgbMixer;
}

}  // namespace

bool adjustment_parts::load_mixer(void* layer, const Bytes* data, int channels) {
    psdfile::ChannelMixerBlock b = psdfile::ChannelMixerBlock::identity(channels);
    if (data != nullptr && !b.parse(*data)) return false;
    const MixerNames& names = mixer_names(layer);
    put_int(layer, "Monochrome", b.monochrome);
    // The limit of 4 is tested first so that names.channels is not read past its end. The last
    // test covers a parsed block with fewer outputs than the layer has channels.
    for (size_t k = 0; k < 4 && names.channels[k] != nullptr && k < b.outputs.size(); ++k) {
        void* ch = held_object(layer, names.channels[k], names.type);
        if (ch == nullptr) return false;
        // An RGB mixer has no name for the fourth input, so that input is not shown; store_mixer
        // leaves it as parsed for the same reason.
        for (size_t i = 0; i < 4 && names.inputs[i] != nullptr; ++i) put_int(ch, names.inputs[i], b.outputs[k].inputs[i]);
        put_int(ch, "Constant", b.outputs[k].constant);
        free_handle(ch);
    }
    return true;
}

bool adjustment_parts::store_mixer(void* layer, const Bytes& from, Bytes& out) {
    const MixerNames& names = mixer_names(layer);
    // This compares pointers, not text. It works because mixer_names returns a reference to one of
    // the two tables, so the CMYK table's own pointer comes back. Without an old block the
    // identity has 4 outputs for CMYK and 3 otherwise.
    psdfile::ChannelMixerBlock b = psdfile::ChannelMixerBlock::identity(names.type == kCmykMixer.type ? 4 : 3);
    if (!from.empty() && !b.parse(from)) return false;
    b.monochrome = int_of(layer, "Monochrome", b.monochrome) != 0;
    for (size_t k = 0; k < 4 && names.channels[k] != nullptr && k < b.outputs.size(); ++k) {
        void* ch = object_in(layer, names.channels[k]);
        // An output without an object keeps the values of the parsed block, or of the identity
        // when there was none.
        if (ch == nullptr) continue;
        for (size_t i = 0; i < 4 && names.inputs[i] != nullptr; ++i) b.outputs[k].inputs[i] = int(int16_t(int_of(ch, names.inputs[i])));
        b.outputs[k].constant = int(int16_t(int_of(ch, "Constant")));
        free_handle(ch);
    }
    out = b.encode(from);
    return true;
}

// ---- selective colour: a correction per colour range (SelectiveColorsTypes) ---------------------------------------

bool adjustment_parts::load_selective(void* layer, const Bytes* data) {
    psdfile::SelectiveColorBlock b;
    if (data != nullptr && !b.parse(*data)) return false;
    // The version is shown as a signed 16-bit number, so 65535 would read as -1. The store does
    // not read it back; the block's own version is the one encoded.
    put_int(layer, "CorrectionMethod", b.method), put_int(layer, "Version", int16_t(b.version));
    for (size_t k = 0; k < b.corrections.size(); ++k) {
        void* c = held_object(layer, slot(kCorrection, k).c_str(), runtime_name::CmykCorrection);
        if (c == nullptr) return false;
        const char* parts[4] = {"Cyan", "Magenta", "Yellow", "Black"};
        for (size_t i = 0; i < 4; ++i) put_int(c, parts[i], b.corrections[k][i]);
        free_handle(c);
    }
    return true;
}

bool adjustment_parts::store_selective(void* layer, const Bytes& from, Bytes& out) {
    psdfile::SelectiveColorBlock b;
    if (!from.empty() && !b.parse(from)) return false;
    b.method = int(int_of(layer, "CorrectionMethod", b.method));
    for (size_t k = 0; k < b.corrections.size(); ++k) {
        void* c = object_in(layer, slot(kCorrection, k).c_str());  // none: a range left without correction
        const char* parts[4] = {"Cyan", "Magenta", "Yellow", "Black"};
        // Unlike the other stores, a missing object here writes zeros over the parsed values
        // instead of keeping them, so clearing a range's slot removes its correction from the
        // block.
        for (size_t i = 0; i < 4; ++i) b.corrections[k][i] = c != nullptr ? int(int16_t(int_of(c, parts[i]))) : 0;
        if (c != nullptr) free_handle(c);
    }
    out = b.encode(from);
    return true;
}

// ---- curves: a manager over the block's curves ----------------------------------------------------------------------

namespace {

// The curves a manager edits: the block as read (or the identity curves of a new layer).
class CurveData final : public Object {
public:
    explicit CurveData(psdfile::CurvesBlock b) : Object(rasters::kept_type()), block(std::move(b)) {}
    // The manager's members change this block directly, and store_curves copies it out whole, so
    // there is no separate step that commits an edit.
    psdfile::CurvesBlock block;
};
constexpr char kData[] = "(curves)", kManager[] = "CurvesManager";

// Gives null when the property is absent, is no object or is an object of another class. The
// pointer is borrowed from the manager's property and must not be used after the manager is let
// go.
CurveData* data_of(void* manager) {
    py::Value* v = gen::property(manager, kData);
    return v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<CurveData*>(v->obj) : nullptr;
}

// The curve of channel `ch` in each part of the block (its first part, and its extension where it has one),
// made as the identity curve where `make` and the part holds none; null where it holds none.
void curves_of(psdfile::CurvesBlock& b, int ch, bool make, psdfile::CurveChannel* out[2]) {
    // The extension counts only when has_extra is set; otherwise its entry in out stays null and
    // callers skip it.
    std::vector<psdfile::CurveChannel>* parts[2] = {&b.curves, b.has_extra ? &b.extra : nullptr};
    for (int p = 0; p < 2; ++p) {
        out[p] = nullptr;
        if (parts[p] == nullptr) continue;
        std::vector<psdfile::CurveChannel>& list = *parts[p];
        // Relies on each list being in ascending order of channel. With curves for channels 0 and
        // 2, a search for 1 stops at 2, which is both the proof that 1 is absent and the place to
        // insert it.
        auto at = std::find_if(list.begin(), list.end(), [&](const psdfile::CurveChannel& c) { return c.channel >= ch; });
        if (at != list.end() && at->channel == ch) {
            out[p] = &*at;
        } else if (make) {
            psdfile::CurveChannel c;
            c.channel = ch;
            if (b.is_map) {
                c.map.resize(256);
                for (int k = 0; k < 256; ++k) c.map[size_t(k)] = uint8_t(k);
            } else {
                // A curve point is written output first, then input. The two are equal here, but
                // the order matters wherever points are built below.
                c.points = {{0, 0}, {255, 255}};
            }
            // The result points into the vector, so a later insertion into the same list can leave
            // it dangling. The two parts are separate vectors, so inserting into the second does
            // not disturb the pointer taken from the first.
            out[p] = &*list.insert(at, std::move(c));
        }
    }
}

// The curve a manager reads for channel `ch` (the extension's first); false with the managed exception for a
// channel beyond the manager's count.
bool channel_ok(void* self, int32_t ch) {
    // A manager with a MaxChannelCount of 4 accepts channels 0 to 3.
    return !out_of_range(ch, size_t(int_of(self, "MaxChannelCount")), "channelIndex");
}
const psdfile::CurveChannel* read_curve(void* self, int32_t ch) {
    CurveData* d = data_of(self);
    // Null has two causes: no curve data, where nothing is raised here, and a channel out of
    // range, where the exception is already set. Callers return their empty value in both cases.
    if (d == nullptr || !channel_ok(self, ch)) return nullptr;
    psdfile::CurveChannel* parts[2];
    curves_of(d->block, ch, false, parts);
    // Shared constants stand in for a channel the block holds no curve for, so that merely reading
    // a channel does not add a curve to the block and change what is stored.
    static const psdfile::CurveChannel kIdentity = {0, {{0, 0}, {255, 255}}, {}};
    static const psdfile::CurveChannel kIdentityMap = [] {
        psdfile::CurveChannel c;
        for (int k = 0; k < 256; ++k) c.map.push_back(uint8_t(k));
        return c;
    }();
    return parts[1] != nullptr ? parts[1] : parts[0] != nullptr ? parts[0] : d->block.is_map ? &kIdentityMap : &kIdentity;
}
// Applies `edit` to the curve of channel `ch` in every part of the block.
template <typename F>
void edit_curve(void* self, int32_t ch, F edit) {
    CurveData* d = data_of(self);
    if (d == nullptr || !channel_ok(self, ch)) return;
    psdfile::CurveChannel* parts[2];
    // Missing curves are made as identity curves first, so an edit has something to work on in
    // each part, and both parts receive the same edit.
    curves_of(d->block, ch, true, parts);
    for (psdfile::CurveChannel* c : parts)
        if (c != nullptr && !edit(*c)) return;
}
// The sort is stable, so points with the same input keep their relative order.
void sort_points(psdfile::CurveChannel& c) {
    std::stable_sort(c.points.begin(), c.points.end(),
                     [](const psdfile::CurvePoint& a, const psdfile::CurvePoint& b) { return a.input < b.input; });
}
// The message in AddCurvePoint spells this number out as text and has to change with it.
constexpr size_t kMostPoints = 19;  // what readers of the format take

}  // namespace

bool adjustment_parts::load_curves(void* layer, const Bytes* data, int channels) {
    psdfile::CurvesBlock b = psdfile::CurvesBlock::identity();
    if (data != nullptr && !b.parse(*data)) return false;
    // The form of the block decides the manager's class: a map gets the discrete manager, points
    // get the continuous one.
    void* manager = held_object(layer, kManager, b.is_map ? runtime_name::CurvesDiscreteManager : runtime_name::CurvesContinuousManager);
    if (manager == nullptr) return false;
    // One more than the colour channels given: with 3 channels the manager accepts indexes 0 to 3.
    put_int(manager, "MaxChannelCount", channels + 1);
    // The block is moved into the data object, so b must not be read after this line; the two
    // flags below get the form back through data_of.
    put(manager, kData, py::Value::of_object(new CurveData(std::move(b))));
    put_int(layer, "IsDiscreteManagerUsed", data_of(manager)->block.is_map);
    put_int(layer, "IsContinuousManagerUsed", !data_of(manager)->block.is_map);
    free_handle(manager);
    return true;
}

bool adjustment_parts::store_curves(void* layer, const Bytes& from, Bytes& out) {
    psdfile::CurvesBlock b = psdfile::CurvesBlock::identity();
    // The old block must still parse even though the manager's curves replace it below, so
    // unreadable old bytes make the store fail instead of being overwritten.
    if (!from.empty() && !b.parse(from)) return false;
    void* manager = object_in(layer, kManager);
    // The block is copied while the manager's handle is still held, because d belongs to the
    // manager. A layer without a manager encodes the block just parsed.
    if (CurveData* d = manager != nullptr ? data_of(manager) : nullptr) b = d->block;
    if (manager != nullptr) free_handle(manager);
    out = b.encode(from);
    return true;
}

namespace {

// Whether the points draw the values `map` holds.
bool draws(const std::vector<psdfile::CurvePoint>& points, const std::vector<uint8_t>& map) {
    // The curve is worked out at all 256 inputs and must match exactly. The map has to hold 256
    // values, which points_of_map checks before it comes here.
    psdfile::CurveChannel c;
    c.points = points;
    const std::array<uint8_t, 256> v = psdfile::curve_levels(c);
    return std::equal(v.begin(), v.end(), map.begin());
}

// The points at `inputs` (in order) on the map's values.
std::vector<psdfile::CurvePoint> on_map(std::initializer_list<int> inputs, const std::vector<uint8_t>& map) {
    std::vector<psdfile::CurvePoint> points;
    for (int x : inputs) points.push_back({map[size_t(x)], x});
    return points;
}

// Points, in order of input, whose curve gives the 256 values of `map`. Curves of up to four points are
// searched whole: the ends at 0 and 255, or where the map's first and last runs of one value end (a curve is
// held beyond its ends), with every one and every two points between them, the fewest first. Beyond that, the
// ends first and then the value the curve misses most (the first of equals) until it gives them all, at most
// kMostPoints; then every point the curve keeps its values without is dropped. False where none is found.
bool points_of_map(const std::vector<uint8_t>& map, std::vector<psdfile::CurvePoint>& points) {
    if (map.size() != 256) return false;
    // For a map that is 0 up to input 50 and 255 from input 200, lo ends at 50 and hi at 200. A
    // map of one single value takes lo to 255 and leaves hi there, and that empty span is passed
    // over below.
    int lo = 0, hi = 255;
    while (lo < 255 && map[size_t(lo + 1)] == map[0]) ++lo;
    while (hi > lo && map[size_t(hi - 1)] == map[255]) --hi;
    const std::pair<int, int> ends[2] = {{0, 255}, {lo, hi}};
    for (int inner = 0; inner <= 2; ++inner)
        for (const auto& [a, b] : ends) {
            // There must be room for the inner points: two of them need ends at least 3 apart, so
            // ends at 10 and 12 are skipped when inner is 2.
            if (b - a < inner + 1) continue;
            // The candidate is assigned to points inside the call, so on success the caller's
            // vector already holds the answer. After a failure it holds only the last attempt.
            if (inner == 0 && draws(points = on_map({a, b}, map), map)) return true;
            // The two-point pass is the costly one: ends at 0 and 255 leave 254 inner inputs,
            // hence up to 32131 pairs, each drawing a full curve.
            for (int x = a + 1; inner >= 1 && x < b; ++x) {
                if (inner == 1 && draws(points = on_map({a, x, b}, map), map)) return true;
                for (int y = x + 1; inner == 2 && y < b; ++y)
                    if (draws(points = on_map({a, x, y, b}, map), map)) return true;
            }
        }
    points = on_map({0, 255}, map);
    while (!draws(points, map)) {
        if (points.size() >= kMostPoints) return false;
        psdfile::CurveChannel c;
        c.points = points;
        const std::array<uint8_t, 256> v = psdfile::curve_levels(c);
        // The strict comparison keeps the first of equal misses. The loop is entered only when the
        // curve differs somewhere, so worst is always set to a real input.
        int worst = -1, most = 0;
        for (int x = 0; x < 256; ++x)
            if (std::abs(int(v[size_t(x)]) - int(map[size_t(x)])) > most) most = std::abs(int(v[size_t(x)]) - int(map[size_t(x)])), worst = x;
        // Finds the place that keeps the points in order of input. The point at 255 is never
        // removed in this loop, so there is always one at or after worst.
        const auto at = std::find_if(points.begin(), points.end(), [&](const psdfile::CurvePoint& p) { return p.input >= worst; });
        if (at != points.end() && at->input == worst) return false;  // the curve misses a value it has a point at
        points.insert(at, psdfile::CurvePoint{map[size_t(worst)], worst});
    }
    // After a drop i stays put, because the next point has slid into its place. The end points may
    // go too, but two points are always left.
    for (size_t i = 0; i < points.size() && points.size() > 2;) {
        std::vector<psdfile::CurvePoint> fewer = points;
        fewer.erase(fewer.begin() + ptrdiff_t(i));
        if (draws(fewer, map)) points = std::move(fewer);
        else ++i;
    }
    return true;
}

}  // namespace

bool adjustment_parts::set_curves_form(void* layer, bool map) {
    void* manager = object_in(layer, kManager);
    CurveData* d = manager != nullptr ? data_of(manager) : nullptr;
    if (d == nullptr) {
        if (manager != nullptr) free_handle(manager);
        raise("System.InvalidOperationException", "The resource holds no curves.");
        return false;
    }
    // The conversion works on a copy, so a curve that cannot be converted leaves the layer with
    // its curves as they were.
    psdfile::CurvesBlock b = d->block;
    // The count is read before the handle is freed, since it has to be handed to the manager of
    // the other form.
    const int64_t channels = int_of(manager, "MaxChannelCount");
    free_handle(manager);
    if (b.is_map == map) return true;
    // Every curve of both parts in the other form; the block is changed only once every one of them is.
    for (auto* list : {&b.curves, &b.extra})
        for (psdfile::CurveChannel& c : *list) {
            // A curve becomes a map by being drawn. The points are dropped, so converting back
            // gives points that draw the same 256 values but are not necessarily the ones it
            // started with.
            if (map) {
                const std::array<uint8_t, 256> v = psdfile::curve_levels(c);
                c.map.assign(v.begin(), v.end()), c.points.clear();
                continue;
            }
            std::vector<psdfile::CurvePoint> points;
            if (!points_of_map(c.map, points)) {
                raise("System.InvalidOperationException",
                      ("The map of channel " + std::to_string(c.channel) + " is drawn by no curve of " +
                       std::to_string(kMostPoints) + " points or fewer; the curves stay a map.").c_str());
                return false;
            }
            c.points = std::move(points), c.map.clear();
        }
    b.is_map = map;
    void* made = held_object(layer, kManager, map ? runtime_name::CurvesDiscreteManager : runtime_name::CurvesContinuousManager);
    if (made == nullptr) return false;
    // channel_ok takes its bound from this property, so the manager in the new form needs the old
    // one's count to accept the same channels.
    put_int(made, "MaxChannelCount", channels);
    put(made, kData, py::Value::of_object(new CurveData(std::move(b))));
    put_int(layer, "IsDiscreteManagerUsed", map);
    put_int(layer, "IsContinuousManagerUsed", !map);
    free_handle(made);
    return true;
}

// Writes either the 256 map values or two bytes per point, output before input: a point taking
// input 128 to output 200 becomes 200, 128. On failure out is left untouched.
bool adjustment_parts::curve_values(void* manager, int32_t ch, Bytes& out) {
    const psdfile::CurveChannel* c = read_curve(manager, ch);
    if (c == nullptr) return false;
    out.clear();
    if (c->map.size() == 256) {
        out = c->map;
        return true;
    }
    for (const psdfile::CurvePoint& p : c->points) out.push_back(uint8_t(p.output)), out.push_back(uint8_t(p.input));
    return true;
}

void* behaviour::CurvesLayer__GetCurvesManager(void* self) { return result_of(self, kManager); }

int32_t behaviour::CurvesContinuousManager__GetCurvePointCount(void* self, int32_t ch) {
    const psdfile::CurveChannel* c = read_curve(self, ch);
    return c != nullptr ? int32_t(c->points.size()) : 0;
}

// The stored order is turned round here: X is the input and Y the output.
void* behaviour::CurvesContinuousManager__GetCurvePointByIndex(void* self, int32_t ch, int32_t index) {
    const psdfile::CurveChannel* c = read_curve(self, ch);
    if (c == nullptr || out_of_range(index, c->points.size(), "pointIndex")) return nullptr;
    return geometry::new_point({c->points[size_t(index)].input, c->points[size_t(index)].output});
}

// A point at an input the curve has already moves that point.
void behaviour::CurvesContinuousManager__AddCurvePoint(void* self, int32_t ch, uint8_t x, uint8_t y) {
    const psdfile::CurveChannel* now = read_curve(self, ch);
    if (now == nullptr) return;
    bool known = std::any_of(now->points.begin(), now->points.end(), [&](const psdfile::CurvePoint& p) { return p.input == x; });
    // The limit applies only to a new input. A curve with 19 points refuses a twentieth but still
    // lets any of the 19 be moved.
    if (!known && now->points.size() >= kMostPoints) {
        raise("System.ArgumentException", "A curve holds 19 points at the most.");
        return;
    }
    // The pointer now leads into the block and may dangle once edit_curve inserts a missing curve,
    // so what is needed from it is worked out before this call.
    edit_curve(self, ch, [&](psdfile::CurveChannel& c) {
        auto at = std::find_if(c.points.begin(), c.points.end(), [&](const psdfile::CurvePoint& p) { return p.input == x; });
        if (at != c.points.end()) at->output = y;
        else c.points.push_back({y, x});
        sort_points(c);
        return true;
    });
}

void behaviour::CurvesContinuousManager__UpdateCurvePoint(void* self, int32_t ch, int32_t index, uint8_t x, uint8_t y) {
    const psdfile::CurveChannel* now = read_curve(self, ch);
    if (now == nullptr || out_of_range(index, now->points.size(), "pointIndex")) return;
    edit_curve(self, ch, [&](psdfile::CurveChannel& c) {
        // The index was checked against the curve that is read, and the other part's curve may
        // have fewer points.
        if (size_t(index) >= c.points.size()) return true;
        c.points[size_t(index)] = {y, x};
        // A changed input can change the point's index: with inputs 0, 100, 200 and 255, moving
        // index 1 to 220 makes it index 2. Callers should not reuse an index after an update.
        sort_points(c);
        return true;
    });
}

void behaviour::CurvesContinuousManager__RemoveCurvePoint(void* self, int32_t ch, int32_t index) {
    const psdfile::CurveChannel* now = read_curve(self, ch);
    if (now == nullptr || out_of_range(index, now->points.size(), "pointIndex")) return;
    // Any point may go, an end point included, as long as two remain.
    if (now->points.size() <= 2) {
        raise("System.InvalidOperationException", "A curve keeps two points at the least.");
        return;
    }
    edit_curve(self, ch, [&](psdfile::CurveChannel& c) {
        if (size_t(index) < c.points.size()) c.points.erase(c.points.begin() + index);
        return true;
    });
}

// A manager made by the caller edits curves of its own, for as many channels as it was made for.
void* behaviour::CurvesContinuousManager__ctor(int32_t max_channel_count) {
    // A count below 1 would leave a manager that accepts no channel at all.
    if (max_channel_count < 1) {
        raise("System.ArgumentOutOfRangeException", "A curves manager has one channel at least. (Parameter 'maxChannelCount')");
        return nullptr;
    }
    void* manager = gen::new_instance(runtime_name::CurvesContinuousManager);
    if (manager == nullptr) return nullptr;
    put_int(manager, "MaxChannelCount", max_channel_count);
    put(manager, kData, py::Value::of_object(new CurveData(psdfile::CurvesBlock::identity())));
    return manager;
}

uint8_t behaviour::CurvesDiscreteManager__GetValueInPosition(void* self, int32_t ch, uint8_t position) {
    const psdfile::CurveChannel* c = read_curve(self, ch);
    // 0 is also a valid value, so only the raised exception tells a channel out of range from a
    // position that holds 0.
    if (c == nullptr) return 0;
    return c->map.size() == 256 ? c->map[position] : position;
}

void behaviour::CurvesDiscreteManager__SetValueInPosition(void* self, int32_t ch, uint8_t position, uint8_t value) {
    edit_curve(self, ch, [&](psdfile::CurveChannel& c) {
        // A curve kept as points has no map to write to and is left unchanged.
        if (c.map.size() == 256) c.map[position] = value;
        return true;
    });
}

void behaviour::CurvesDiscreteManager__SetToDefaultValueInPosition(void* self, int32_t ch, uint8_t position) {
    // The default is the identity, so position 200 goes back to 200.
    behaviour::CurvesDiscreteManager__SetValueInPosition(self, ch, position, position);
}

void behaviour::CurvesDiscreteManager__SetValueOfWholeChannel(void* self, int32_t ch, const PyBytesArg* values) {
    if (values == nullptr || values->length < 0 || values->data == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'channelValue')");
        return;
    }
    // The length must be exact, because the copy below takes 256 bytes without looking at it
    // again.
    if (values->length != 256) {
        raise("System.ArgumentException", "A channel's values are 256 bytes, one per position. (Parameter 'channelValue')");
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(values->data);
    std::vector<uint8_t> copy(bytes, bytes + 256);  // lent for the call only
    edit_curve(self, ch, [&](psdfile::CurveChannel& c) {
        // Assigned and not moved, since this may run once for each part and both need the values.
        c.map = copy;
        return true;
    });
}
