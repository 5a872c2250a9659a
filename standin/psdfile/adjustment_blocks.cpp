// Adjustment blocks of the binary layouts: levels, curves, exposure, hue/saturation, colour balance, photo
// filter, channel mixer, posterize and threshold, selective colour and gradient map; their parses and encodes.
#include "adjustment_blocks.h"

#include <cmath>
#include <cstring>

#include "bytes.h"

namespace psdfile {

namespace {

// Runs a parse over the block's bytes: false for bytes that end early.
template <typename F>
bool parsed(const Bytes& data, F&& body) {
    Reader r(data.data(), data.size());
    try {
        return body(r);
    } catch (const LoadError&) {
        return false;
    }
}

// The bytes of `from` from `at` on (none when it is shorter): what an encode keeps past its layout.
Bytes rest(const Bytes& from, size_t at) { return from.size() > at ? Bytes(from.begin() + long(at), from.end()) : Bytes(); }

// `n` bytes that carry no value: as `from` holds them at `at`, else zeros.
void reserved(Writer& w, const Bytes& from, size_t at, size_t n) {
    for (size_t k = 0; k < n; ++k) w.u8(at + k < from.size() ? from[at + k] : 0);
}

uint16_t s16(int v) { return uint16_t(int16_t(v)); }

int clamp_u16(double v) { return int(std::lround(std::fmin(std::fmax(v, 0.0), 65535.0))); }

float f32(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
uint32_t bits32(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

bool read_levels_record(Reader& r, LevelsRecord& out) {
    out.in_black = r.u16("levels"), out.in_white = r.u16("levels");
    out.out_black = r.u16("levels"), out.out_white = r.u16("levels");
    out.gamma = r.u16("levels") / 100.0;
    return true;
}
void write_levels_record(Writer& w, const LevelsRecord& l) {
    w.u16(uint16_t(l.in_black)), w.u16(uint16_t(l.in_white)), w.u16(uint16_t(l.out_black)), w.u16(uint16_t(l.out_white));
    w.u16(uint16_t(clamp_u16(l.gamma * 100)));
}

// A curve of points (its count first) or of 256 map values.
bool read_curve(Reader& r, bool is_map, CurveChannel& c) {
    if (is_map) {
        r.need(256, "curves");
        c.map.assign(r.here(), r.here() + 256);
        r.skip(256, "curves");
        return true;
    }
    uint16_t n = r.u16("curves");
    r.need(uint64_t(n) * 4, "curves");
    c.points.resize(n);
    for (CurvePoint& p : c.points) p.output = r.u16("curves"), p.input = r.u16("curves");
    return true;
}
void write_curve(Writer& w, bool is_map, const CurveChannel& c) {
    if (is_map) {
        for (size_t k = 0; k < 256; ++k) w.u8(k < c.map.size() ? c.map[k] : uint8_t(k));
        return;
    }
    w.u16(uint16_t(c.points.size()));
    for (const CurvePoint& p : c.points) w.u16(uint16_t(p.output)), w.u16(uint16_t(p.input));
}

}  // namespace

// ---- levels ---------------------------------------------------------------------------------------------------

bool LevelsBlock::parse(const Bytes& data) {
    *this = LevelsBlock{};
    return parsed(data, [&](Reader& r) {
        version = r.u16("levels");
        if (version != 2) return false;
        r.need(29 * 10, "levels");
        records.resize(29);
        for (LevelsRecord& l : records) read_levels_record(r, l);
        if (r.remaining() >= 8 && std::memcmp(r.here(), "Lvls", 4) == 0) {
            r.skip(4, "levels");
            extended = true;
            extra_version = r.u16("levels");
            uint16_t count = r.u16("levels");
            if (count < 29) return false;
            r.need(uint64_t(count - 29) * 10, "levels");
            records.resize(count);
            for (size_t k = 29; k < records.size(); ++k) read_levels_record(r, records[k]);
        }
        tail.assign(r.here(), r.here() + r.remaining());
        return true;
    });
}

Bytes LevelsBlock::encode(const Bytes&) const {
    Writer w;
    w.u16(uint16_t(version));
    for (size_t k = 0; k < 29; ++k) write_levels_record(w, k < records.size() ? records[k] : LevelsRecord{});
    if (extended || records.size() > 29) {
        w.tag("Lvls"), w.u16(uint16_t(extra_version)), w.u16(uint16_t(std::max<size_t>(records.size(), 29)));
        for (size_t k = 29; k < records.size(); ++k) write_levels_record(w, records[k]);
    }
    w.append(tail);
    return std::move(w).flat();
}

LevelsBlock LevelsBlock::identity() {
    LevelsBlock b;
    b.records.assign(29, LevelsRecord{});
    return b;
}

// ---- curves ---------------------------------------------------------------------------------------------------

bool CurvesBlock::parse(const Bytes& data) {
    *this = CurvesBlock{};
    return parsed(data, [&](Reader& r) {
        is_map = r.u8("curves") != 0;
        version = r.u16("curves");
        count_map = r.u32("curves");
        if (version != 1 && version != 4) return false;
        std::vector<int> ids;
        if (version == 1) {
            for (int bit = 0; bit < 32; ++bit)
                if (count_map & (1u << bit)) ids.push_back(bit);
        } else {
            // each curve takes two bytes at least: a count beyond the bytes is refused before it is made
            if (count_map > r.remaining() / 2) return false;
            for (uint32_t k = 0; k < count_map; ++k) ids.push_back(int(k));
        }
        for (int id : ids) {
            CurveChannel c;
            c.channel = id;
            read_curve(r, is_map, c);
            curves.push_back(std::move(c));
        }
        if (version == 1 && r.remaining() >= 10 && std::memcmp(r.here(), "Crv ", 4) == 0) {
            r.skip(4, "curves");
            has_extra = true;
            extra_version = r.u16("curves");
            uint32_t count = r.u32("curves");
            if (count > r.remaining() / 2) return false;
            for (uint32_t k = 0; k < count; ++k) {
                CurveChannel c;
                c.channel = r.u16("curves");
                read_curve(r, is_map, c);
                extra.push_back(std::move(c));
            }
        }
        tail.assign(r.here(), r.here() + r.remaining());
        return true;
    });
}

Bytes CurvesBlock::encode(const Bytes&) const {
    Writer w;
    w.u8(is_map ? 1 : 0), w.u16(uint16_t(version));
    uint32_t header = count_map;
    if (version == 1) {
        header = 0;
        for (const CurveChannel& c : curves)
            if (c.channel >= 0 && c.channel < 32) header |= 1u << c.channel;
    } else {
        header = uint32_t(curves.size());
    }
    w.u32(header);
    for (const CurveChannel& c : curves) write_curve(w, is_map, c);
    if (has_extra) {
        w.tag("Crv "), w.u16(uint16_t(extra_version)), w.u32(uint32_t(extra.size()));
        for (const CurveChannel& c : extra) w.u16(uint16_t(c.channel)), write_curve(w, is_map, c);
    }
    w.append(tail);
    return std::move(w).flat();
}

CurvesBlock CurvesBlock::identity() {
    CurvesBlock b;
    CurveChannel c;
    c.points = {{0, 0}, {255, 255}};
    b.curves.push_back(c);
    b.count_map = 1;
    b.has_extra = true;
    b.extra.push_back(c);
    return b;
}

// ---- exposure -------------------------------------------------------------------------------------------------

bool ExposureBlock::parse(const Bytes& data) {
    *this = ExposureBlock{};
    return parsed(data, [&](Reader& r) {
        version = r.u16("exposure");
        exposure = f32(r.u32("exposure")), offset = f32(r.u32("exposure")), gamma = f32(r.u32("exposure"));
        return true;
    });
}

Bytes ExposureBlock::encode(const Bytes& from) const {
    Writer w;
    w.u16(uint16_t(version)), w.u32(bits32(exposure)), w.u32(bits32(offset)), w.u32(bits32(gamma));
    from.size() > 14 ? w.append(rest(from, 14)) : w.zeros(2);
    return std::move(w).flat();
}

// ---- hue/saturation --------------------------------------------------------------------------------------------

bool HueSaturationBlock::parse(const Bytes& data) {
    *this = HueSaturationBlock{};
    return parsed(data, [&](Reader& r) {
        version = r.u16("hue/saturation");
        colorize = r.u8("hue/saturation") != 0;
        r.skip(1, "hue/saturation");
        colorize_hue = r.i16("hue/saturation"), colorize_saturation = r.i16("hue/saturation");
        colorize_lightness = r.i16("hue/saturation");
        hue = r.i16("hue/saturation"), saturation = r.i16("hue/saturation"), lightness = r.i16("hue/saturation");
        for (HueRange& h : ranges) {
            h.begin_ramp = r.i16("hue/saturation"), h.begin = r.i16("hue/saturation");
            h.end = r.i16("hue/saturation"), h.end_ramp = r.i16("hue/saturation");
            h.hue = r.i16("hue/saturation"), h.saturation = r.i16("hue/saturation"), h.lightness = r.i16("hue/saturation");
        }
        return true;
    });
}

Bytes HueSaturationBlock::encode(const Bytes& from) const {
    Writer w;
    w.u16(uint16_t(version)), w.u8(colorize ? 1 : 0);
    reserved(w, from, 3, 1);
    for (int v : {colorize_hue, colorize_saturation, colorize_lightness, hue, saturation, lightness}) w.u16(s16(v));
    for (const HueRange& h : ranges)
        for (int v : {h.begin_ramp, h.begin, h.end, h.end_ramp, h.hue, h.saturation, h.lightness}) w.u16(s16(v));
    w.append(rest(from, 100));
    return std::move(w).flat();
}

HueSaturationBlock HueSaturationBlock::defaults() {
    HueSaturationBlock b;
    // reds centred on 0, then every 60 degrees: ramps of 30 degrees either side of a 30-degree core
    static const int kBorders[6][4] = {{315, 345, 15, 45},   {15, 45, 75, 105},   {75, 105, 135, 165},
                                       {135, 165, 195, 225}, {195, 225, 255, 285}, {255, 285, 315, 345}};
    for (size_t k = 0; k < 6; ++k)
        b.ranges[k] = HueRange{kBorders[k][0], kBorders[k][1], kBorders[k][2], kBorders[k][3], 0, 0, 0};
    return b;
}

// ---- colour balance ---------------------------------------------------------------------------------------------

bool ColorBalanceBlock::parse(const Bytes& data) {
    *this = ColorBalanceBlock{};
    return parsed(data, [&](Reader& r) {
        for (std::array<int, 3>* part : {&shadows, &midtones, &highlights})
            for (int& v : *part) v = r.i16("colour balance");
        preserve_luminosity = r.u8("colour balance") != 0;
        return true;
    });
}

Bytes ColorBalanceBlock::encode(const Bytes& from) const {
    Writer w;
    for (const std::array<int, 3>* part : {&shadows, &midtones, &highlights})
        for (int v : *part) w.u16(s16(v));
    w.u8(preserve_luminosity ? 1 : 0);
    from.size() > 19 ? w.append(rest(from, 19)) : w.zeros(1);
    return std::move(w).flat();
}

// ---- photo filter -------------------------------------------------------------------------------------------------

bool PhotoFilterBlock::parse(const Bytes& data) {
    *this = PhotoFilterBlock{};
    return parsed(data, [&](Reader& r) {
        version = r.u16("photo filter");
        if (version == 3) {
            for (int32_t& v : xyz) v = r.i32("photo filter");
        } else if (version == 2) {
            color_space = r.u16("photo filter");
            for (uint16_t& v : components) v = r.u16("photo filter");
        } else {
            return false;
        }
        density = int(r.u32("photo filter"));
        preserve_luminosity = r.u8("photo filter") != 0;
        return true;
    });
}

Bytes PhotoFilterBlock::encode(const Bytes& from) const {
    Writer w;
    w.u16(uint16_t(version));
    if (version == 3) {
        for (int32_t v : xyz) w.u32(uint32_t(v));
    } else {
        w.u16(uint16_t(color_space));
        for (uint16_t v : components) w.u16(v);
    }
    w.u32(uint32_t(density)), w.u8(preserve_luminosity ? 1 : 0);
    size_t used = w.size();
    from.size() > used ? w.append(rest(from, used)) : w.zeros((4 - used % 4) % 4);
    return std::move(w).flat();
}

// ---- channel mixer ----------------------------------------------------------------------------------------------

bool ChannelMixerBlock::parse(const Bytes& data) {
    *this = ChannelMixerBlock{};
    return parsed(data, [&](Reader& r) {
        version = r.u16("channel mixer");
        monochrome = r.u16("channel mixer") != 0;
        while (r.remaining() >= 10 && outputs.size() < 4) {
            MixerRecord m;
            for (int& v : m.inputs) v = r.i16("channel mixer");
            m.constant = r.i16("channel mixer");
            outputs.push_back(m);
        }
        tail.assign(r.here(), r.here() + r.remaining());
        return !outputs.empty();
    });
}

Bytes ChannelMixerBlock::encode(const Bytes&) const {
    Writer w;
    w.u16(uint16_t(version)), w.u16(monochrome ? 1 : 0);
    for (const MixerRecord& m : outputs) {
        for (int v : m.inputs) w.u16(s16(v));
        w.u16(s16(m.constant));
    }
    w.append(tail);
    return std::move(w).flat();
}

ChannelMixerBlock ChannelMixerBlock::identity(int channels) {
    ChannelMixerBlock b;
    b.outputs.resize(4);
    for (int k = 0; k < 4; ++k) b.outputs[size_t(k)].inputs[size_t(k)] = k < channels ? 100 : 0;
    if (channels < 4) b.outputs[3].inputs[3] = 100;  // the fourth record as writers leave it in RGB
    return b;
}

// ---- posterize and threshold --------------------------------------------------------------------------------------

bool LevelBlock::parse(const Bytes& data) {
    *this = LevelBlock{};
    return parsed(data, [&](Reader& r) {
        value = r.u16("level");
        return true;
    });
}

Bytes LevelBlock::encode(const Bytes& from) const {
    Writer w;
    w.u16(uint16_t(value));
    from.size() > 2 ? w.append(rest(from, 2)) : w.zeros(2);
    return std::move(w).flat();
}

// ---- selective colour -----------------------------------------------------------------------------------------------

bool SelectiveColorBlock::parse(const Bytes& data) {
    *this = SelectiveColorBlock{};
    return parsed(data, [&](Reader& r) {
        version = r.u16("selective colour");
        method = r.u16("selective colour");
        for (int& v : reserved) v = r.i16("selective colour");
        for (std::array<int, 4>& c : corrections)
            for (int& v : c) v = r.i16("selective colour");
        return true;
    });
}

Bytes SelectiveColorBlock::encode(const Bytes& from) const {
    Writer w;
    w.u16(uint16_t(version)), w.u16(uint16_t(method));
    for (int v : reserved) w.u16(s16(v));
    for (const std::array<int, 4>& c : corrections)
        for (int v : c) w.u16(s16(v));
    w.append(rest(from, 84));
    return std::move(w).flat();
}

// ---- gradient map ---------------------------------------------------------------------------------------------------

bool GradientMapBlock::parse(const Bytes& data) {
    *this = GradientMapBlock{};
    return parsed(data, [&](Reader& r) {
        version = r.u16("gradient map");
        if (version != 1 && version != 3) return false;
        reversed = r.u8("gradient map") != 0, dithered = r.u8("gradient map") != 0;
        if (version == 3) method = r.tag("gradient map");
        uint32_t chars = r.u32("gradient map");
        r.need(uint64_t(chars) * 2, "gradient map");
        for (uint32_t k = 0; k < chars; ++k) name.push_back(char16_t(r.u16("gradient map")));
        uint16_t n = r.u16("gradient map");
        r.need(uint64_t(n) * 20, "gradient map");
        color_stops.resize(n);
        for (GradientMapStop& s : color_stops) {
            s.location = r.u32("gradient map"), s.midpoint = r.u32("gradient map");
            s.color_space = r.u16("gradient map");
            for (uint16_t& c : s.color) c = r.u16("gradient map");
            r.skip(2, "gradient map");
        }
        n = r.u16("gradient map");
        r.need(uint64_t(n) * 10, "gradient map");
        transparency_stops.resize(n);
        for (GradientMapTransparencyStop& s : transparency_stops) {
            s.location = r.u32("gradient map"), s.midpoint = r.u32("gradient map");
            s.opacity = r.u16("gradient map");
        }
        expansion = r.u16("gradient map"), interpolation = r.u16("gradient map");
        length = r.u16("gradient map"), mode = r.u16("gradient map");
        random_seed = r.u32("gradient map");
        show_transparency = r.u16("gradient map"), use_vector_color = r.u16("gradient map");
        roughness = r.u32("gradient map");
        color_model = r.u16("gradient map");
        for (uint16_t& c : minimum_color) c = r.u16("gradient map");
        for (uint16_t& c : maximum_color) c = r.u16("gradient map");
        tail.assign(r.here(), r.here() + r.remaining());
        return true;
    });
}

Bytes GradientMapBlock::encode(const Bytes&) const {
    Writer w;
    w.u16(uint16_t(version)), w.u8(reversed ? 1 : 0), w.u8(dithered ? 1 : 0);
    if (version == 3) w.tag(method.size() == 4 ? method : std::string("Gcls"));
    w.u32(uint32_t(name.size()));
    for (char16_t c : name) w.u16(uint16_t(c));
    w.u16(uint16_t(color_stops.size()));
    for (const GradientMapStop& s : color_stops) {
        w.u32(s.location), w.u32(s.midpoint), w.u16(uint16_t(s.color_space));
        for (uint16_t c : s.color) w.u16(c);
        w.zeros(2);
    }
    w.u16(uint16_t(transparency_stops.size()));
    for (const GradientMapTransparencyStop& s : transparency_stops)
        w.u32(s.location), w.u32(s.midpoint), w.u16(uint16_t(s.opacity));
    w.u16(uint16_t(expansion)), w.u16(uint16_t(interpolation)), w.u16(uint16_t(length)), w.u16(uint16_t(mode));
    w.u32(random_seed), w.u16(uint16_t(show_transparency)), w.u16(uint16_t(use_vector_color));
    w.u32(roughness), w.u16(uint16_t(color_model));
    for (uint16_t c : minimum_color) w.u16(c);
    for (uint16_t c : maximum_color) w.u16(c);
    w.append(tail);
    return std::move(w).flat();
}

GradientMapBlock GradientMapBlock::black_to_white() {
    GradientMapBlock b;
    b.name = u"Black, White";
    b.name.push_back(u'\0');
    GradientMapStop black, white;
    white.location = 4096;
    white.color = {65535, 65535, 65535, 0};
    b.color_stops = {black, white};
    GradientMapTransparencyStop opaque, end;
    end.location = 4096;
    b.transparency_stops = {opaque, end};
    b.maximum_color = {32768, 32768, 32768, 32768};
    b.minimum_color = {0, 0, 0, 0};
    b.tail.assign(2, 0);
    return b;
}

// ---- brightness/contrast, legacy block ------------------------------------------------------------------------------

bool BrightnessContrastBlock::parse_brit(const Bytes& data) {
    *this = BrightnessContrastBlock{};
    return parsed(data, [&](Reader& r) {
        brightness = r.i16("brightness/contrast"), contrast = r.i16("brightness/contrast");
        mean = r.u16("brightness/contrast");
        lab = r.u8("brightness/contrast") != 0;
        use_legacy = true;
        return true;
    });
}

Bytes BrightnessContrastBlock::encode_brit(const Bytes& from) const {
    Writer w;
    w.u16(s16(brightness)), w.u16(s16(contrast)), w.u16(uint16_t(mean)), w.u8(lab ? 1 : 0);
    from.size() > 7 ? w.append(rest(from, 7)) : w.zeros(1);
    return std::move(w).flat();
}

}  // namespace psdfile
