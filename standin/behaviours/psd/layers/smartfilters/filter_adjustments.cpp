// A smart filter's adjustment (filter_adjustments.h). Its settings are the adjustment's descriptor: a list
// 'Adjs' of one object a channel (its 'Chnl' reference: the composite, red, green or blue) for levels and
// curves, the master and the six colour ranges ('LclR' 1..6) for hue/saturation, and plain values for the
// others.
#include "psd/layers/smartfilters/filter_adjustments.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace standin::filter_adjustments {

namespace {

using psdfile::DValue;

// The channel a per-channel item adjusts: 0 the composite, 1..3 red, green and blue; -1 for another.
int channel_of(const DValue& item) {
    // An empty name counts as the composite. A name outside the four gives -1, which callers must
    // test before using the result as an index.
    const std::string& c = item.name("Chnl");
    if (c == "Cmps" || c.empty()) return 0;
    if (c == "Rd  ") return 1;
    if (c == "Grn ") return 2;
    if (c == "Bl  ") return 3;
    return -1;
}

// The pointer is borrowed from `settings` and lasts only as long as that does. It is null when
// 'Adjs' is missing or no list, and the callers then encode just their starting block.
const std::vector<DValue>* items_of(const DValue& settings) {
    const DValue* list = settings.get("Adjs");
    return list != nullptr && list->is(DValue::Type::List) ? &list->list : nullptr;
}

// Clamping before rounding keeps the result within an int for huge values. Halves round away from
// zero: 2.5 gives 3 and -2.5 gives -3.
int whole(double v) { return int(std::lround(std::clamp(v, -1e6, 1e6))); }

bool levels(const DValue& s, psdfile::Bytes& out) {
    // Starting from the identity leaves every channel the list doesn't name unchanged.
    psdfile::LevelsBlock b = psdfile::LevelsBlock::identity();
    if (const std::vector<DValue>* items = items_of(s))
        for (const DValue& item : *items) {
            const int c = channel_of(item);
            if (c < 0 || !item.is(DValue::Type::Object)) continue;
            psdfile::LevelsRecord& r = b.records[size_t(c)];
            // A pair is taken only with exactly two entries; otherwise the record keeps the black
            // and white it has.
            if (const DValue* in = item.get("Inpt"); in != nullptr && in->list.size() == 2)
                r.in_black = whole(in->list[0].number), r.in_white = whole(in->list[1].number);
            if (const DValue* o = item.get("Otpt"); o != nullptr && o->list.size() == 2)
                r.out_black = whole(o->list[0].number), r.out_white = whole(o->list[1].number);
            // Unlike the pairs, gamma is set for each item taken: 1.0 when absent, and 12 becomes
            // 9.99.
            r.gamma = std::clamp(item.num("Gmm ", 1.0), 0.1, 9.99);
        }
    out = b.encode();
    return true;
}

bool curves(const DValue& s, psdfile::Bytes& out) {
    psdfile::CurvesBlock b;
    if (const std::vector<DValue>* items = items_of(s))
        for (const DValue& item : *items) {
            const int c = channel_of(item);
            if (c < 0 || !item.is(DValue::Type::Object)) continue;
            psdfile::CurveChannel ch;
            ch.channel = c;
            const DValue* points = item.get("Crv ");
            if (points == nullptr || !points->is(DValue::Type::List)) continue;
            // The initializer goes by position, 'Vrtc' first and 'Hrzn' second; swapping them
            // would exchange the curve's axes. Coordinates are held to 0..255, so 300 becomes 255.
            for (const DValue& p : points->list)
                ch.points.push_back({std::clamp(whole(p.num("Vrtc", 0)), 0, 255), std::clamp(whole(p.num("Hrzn", 0)), 0, 255)});
            // Points come out in rising input order; those with equal input keep their order in
            // the list.
            std::stable_sort(ch.points.begin(), ch.points.end(),
                             [](const psdfile::CurvePoint& a, const psdfile::CurvePoint& z) { return a.input < z.input; });
            // This test precedes the erase, so a curve with too few points doesn't displace an
            // earlier one of its channel.
            if (ch.points.size() < 2) continue;
            // The last usable curve of a channel wins, leaving at most one per channel for the
            // sort below.
            std::erase_if(b.curves, [&](const psdfile::CurveChannel& was) { return was.channel == c; });
            b.curves.push_back(std::move(ch));
        }
    std::sort(b.curves.begin(), b.curves.end(), [](const auto& a, const auto& z) { return a.channel < z.channel; });
    out = b.encode();
    return true;
}

bool hue_saturation(const DValue& s, psdfile::Bytes& out) {
    psdfile::HueSaturationBlock b = psdfile::HueSaturationBlock::defaults();
    // Set before the loop, which picks the master item's fields by it.
    b.colorize = s.boolean("Clrz", false);
    if (const std::vector<DValue>* items = items_of(s))
        for (const DValue& item : *items) {
            if (!item.is(DValue::Type::Object)) continue;
            const int h = whole(item.num("H   ", 0)), sat = whole(item.num("Strt", 0)), l = whole(item.num("Lght", 0));
            // An item without 'LclR' is the master, range 0.
            const int range = item.get("LclR") != nullptr ? whole(item.num("LclR", 0)) : 0;
            if (range == 0 && b.colorize) {
                b.colorize_hue = h, b.colorize_saturation = sat, b.colorize_lightness = l;
            } else if (range == 0) {
                b.hue = h, b.saturation = sat, b.lightness = l;
            } else if (range >= 1 && range <= 6) {
                // Ranges count from 1 and the array from 0: 'LclR' 6 fills ranges[5]. Values
                // outside 0..6 change nothing.
                psdfile::HueRange& r = b.ranges[size_t(range - 1)];
                // Each bound falls back to the value already there, so a partial item keeps the
                // others.
                r.begin_ramp = whole(item.num("BgnR", r.begin_ramp)), r.begin = whole(item.num("BgnS", r.begin));
                r.end = whole(item.num("EndS", r.end)), r.end_ramp = whole(item.num("EndR", r.end_ramp));
                r.hue = h, r.saturation = sat, r.lightness = l;
            }
        }
    out = b.encode();
    return true;
}

}  // namespace

// These are the kinds adjustment_of builds; a new one has to be added in both places.
bool is_adjustment(const std::string& kind) {
    return kind == "Lvls" || kind == "Crvs" || kind == "HStr" || kind == "BrgC" || kind == "Invr" || kind == "Pstr" ||
           kind == "Thrs";
}

// Rewrites the descriptor as the key and bytes of an adjustment block, then has psdfile parse
// them, so both sources share one reader. Any other class gives null.
std::unique_ptr<psdfile::Adjustment> adjustment_of(const DValue& s) {
    const std::string& kind = s.klass;
    psdfile::Bytes data;
    std::string key;
    if (kind == "Lvls") key = "levl", levels(s, data);
    else if (kind == "Crvs") key = "curv", curves(s, data);
    else if (kind == "HStr") key = "hue2", hue_saturation(s, data);
    else if (kind == "BrgC") {
        psdfile::BrightnessContrastBlock b;
        b.brightness = whole(s.num("Brgh", 0)), b.contrast = whole(s.num("Cntr", 0));
        b.use_legacy = s.boolean("useLegacy", false);
        key = "CgEd", data = b.encode_cged();
    } else if (kind == "Invr") {
        // This kind has no settings, so `data` stays empty.
        key = "nvrt";
    } else if (kind == "Pstr" || kind == "Thrs") {
        psdfile::LevelBlock b;
        // Here 'Lvls' is a number inside the settings, not the class name tested above. A
        // posterize value of 1 becomes 2, a threshold of 0 becomes 1.
        b.value = kind == "Pstr" ? std::clamp(whole(s.num("Lvls", 4)), 2, 255) : std::clamp(whole(s.num("Lvl ", 128)), 1, 255);
        key = kind == "Pstr" ? "post" : "thrs", data = b.encode();
    } else {
        return nullptr;
    }
    return psdfile::adjustment_of(key, data, false);
}

// Works in place on four 8-bit planes, one row at a time, through interleaved buffers because
// adjust_pixels takes four bytes a pixel. At width 5, plane 1 of pixel x = 2, y = 3 is read from
// offset 17 and goes to in[9].
void apply(const psdfile::Adjustment& a, imaging::DeepImage& img) {
    std::vector<uint8_t> in(size_t(img.width) * 4), out(in.size());
    uint8_t* planes[4] = {img.plane<uint8_t>(0).px, img.plane<uint8_t>(1).px, img.plane<uint8_t>(2).px,
                          img.plane<uint8_t>(3).px};
    for (int32_t y = 0; y < img.height; ++y) {
        // Widened before multiplying, so large images don't overflow 32 bits. Rows are taken as
        // packed, with no padding.
        const size_t at = size_t(y) * size_t(img.width);
        for (int32_t x = 0; x < img.width; ++x)
            for (int k = 0; k < 4; ++k) in[size_t(x) * 4 + size_t(k)] = planes[k][at + size_t(x)];
        psdfile::adjust_pixels(a, in.data(), out.data(), img.width);
        for (int32_t x = 0; x < img.width; ++x)
            for (int k = 0; k < 4; ++k) planes[k][at + size_t(x)] = out[size_t(x) * 4 + size_t(k)];
    }
}

}  // namespace standin::filter_adjustments
