// The formulas of the blend modes, on colours from 0 to 1, and their 8-bit tables.
#include "blend_modes.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>

namespace psdfile {

namespace {

// Turns a layer record's key into a Blend and computes that blend in doubles, either one channel
// at a time in separable_blend() or on a whole colour in non_separable_blend(). The 8-bit
// functions divide bytes by 255, run the same formulas and round through to8(), which also clamps
// results that leave the range. blend_table() keeps each table it makes in static storage shared
// by its callers, while fill_blend_table() and blend_pixels() write only to the caller's buffer.
struct KeyMode {
    const char* key;
    Blend mode;
};
// Keys match exactly, so the trailing spaces of the shorter ones count: "mul " is found, but "mul"
// falls through to Normal.
const KeyMode kKeys[] = {
    {"norm", Blend::Normal},       {"diss", Blend::Dissolve},     {"dark", Blend::Darken},
    {"mul ", Blend::Multiply},     {"idiv", Blend::ColorBurn},    {"lbrn", Blend::LinearBurn},
    {"dkCl", Blend::DarkerColor},  {"lite", Blend::Lighten},      {"scrn", Blend::Screen},
    {"div ", Blend::ColorDodge},   {"lddg", Blend::LinearDodge},  {"lgCl", Blend::LighterColor},
    {"over", Blend::Overlay},      {"sLit", Blend::SoftLight},    {"hLit", Blend::HardLight},
    {"vLit", Blend::VividLight},   {"lLit", Blend::LinearLight},  {"pLit", Blend::PinLight},
    {"hMix", Blend::HardMix},      {"diff", Blend::Difference},   {"smud", Blend::Exclusion},
    {"fsub", Blend::Subtract},     {"fdiv", Blend::Divide},       {"hue ", Blend::Hue},
    {"sat ", Blend::Saturation},   {"colr", Blend::Color},        {"lum ", Blend::Luminosity},
    {"pass", Blend::PassThrough},
};
// Sizes blend_table()'s arrays, so PassThrough must stay the last enumerator; a mode after it
// would index past them.
constexpr size_t kModes = size_t(Blend::PassThrough) + 1;

// Multiplies by 2 * cs up to the middle and screens with 2 * cs - 1 above it; both halves give cb
// at cs = 0.5. For cb 0.4 and cs 0.75: 1 - 0.6 * 0.5 = 0.7.
double hard_light(double cb, double cs) { return cs <= 0.5 ? cb * 2 * cs : 1 - (1 - cb) * (1 - (2 * cs - 1)); }

double soft_light(double cb, double cs) {
    if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
    // The two curves meet at cb = 0.25, where each gives 0.5, so the result has no step there.
    double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    return cb + (2 * cs - 1) * (d - cb);
}

// The source's extremes win: black burns to black and white dodges to white whatever the backdrop.
double vivid_light(double cb, double cs) {
    if (cs <= 0.5) return cs <= 0 ? 0.0 : 1 - std::min(1.0, (1 - cb) / (2 * cs));
    return cs >= 1 ? 1.0 : std::min(1.0, cb / (2 * (1 - cs)));
}

}  // namespace

double separable_blend(Blend mode, double cb, double cs) {
    switch (mode) {
    case Blend::Multiply: return cb * cs;
    case Blend::Screen: return cb + cs - cb * cs;
    // Hard light with the arguments swapped: here the backdrop chooses between multiplying and
    // screening.
    case Blend::Overlay: return hard_light(cs, cb);
    case Blend::Darken: return std::min(cb, cs);
    case Blend::Lighten: return std::max(cb, cs);
    case Blend::Difference: return std::fabs(cb - cs);
    case Blend::Exclusion: return cb + cs - 2 * cb * cs;
    // The backdrop is tested first, so black stays black even under white, the reverse of
    // vivid_light(); the tests also keep the divisor from being 0.
    case Blend::ColorDodge: return cb == 0 ? 0.0 : cs >= 1 ? 1.0 : std::min(1.0, cb / (1 - cs));
    case Blend::ColorBurn: return cb >= 1 ? 1.0 : cs <= 0 ? 0.0 : 1 - std::min(1.0, (1 - cb) / cs);
    case Blend::HardLight: return hard_light(cb, cs);
    case Blend::SoftLight: return soft_light(cb, cs);
    case Blend::LinearDodge: return cb + cs;
    case Blend::LinearBurn: return cb + cs - 1;
    case Blend::VividLight: return vivid_light(cb, cs);
    case Blend::LinearLight: return cb + 2 * cs - 1;
    case Blend::PinLight: return cs <= 0.5 ? std::min(cb, 2 * cs) : std::max(cb, 2 * cs - 1);
    // On the line cb + cs = 1 the backdrop's half decides.
    case Blend::HardMix: return cb + cs > 1 + 1e-9 ? 1.0 : cb + cs < 1 - 1e-9 ? 0.0 : cb > 0.5 ? 1.0 : 0.0;
    case Blend::Subtract: return cb - cs;
    case Blend::Divide: return cs <= 0 ? (cb <= 0 ? 0.0 : 1.0) : cb / cs;
    default: return cs;
    }
}

namespace {

uint8_t to8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// ---- the non-separable modes, on RGB colours from 0 to 1 ----

struct Rgb {
    double c[3];
};

double lum(const Rgb& c) { return 0.3 * c.c[0] + 0.59 * c.c[1] + 0.11 * c.c[2]; }

// Shrinks the channels' distances from the luminance until the outlying one lands on 0 or 1, which
// keeps the luminance. Colours shifted by set_lum() span at most 1 when the inputs are in range,
// so only one of the two steps applies. The 1e-12 tests keep the divisors away from 0.
Rgb clip_color(Rgb c) {
    double l = lum(c);
    double n = std::min({c.c[0], c.c[1], c.c[2]}), x = std::max({c.c[0], c.c[1], c.c[2]});
    if (n < 0 && l - n > 1e-12)
        for (double& v : c.c) v = l + (v - l) * l / (l - n);
    if (x > 1 && x - l > 1e-12)
        for (double& v : c.c) v = l + (v - l) * (1 - l) / (x - l);
    return c;
}

// The weights in lum() add up to 1, so adding d to each channel raises the luminance by exactly d.
Rgb set_lum(Rgb c, double l) {
    double d = l - lum(c);
    for (double& v : c.c) v += d;
    return clip_color(c);
}

double sat(const Rgb& c) { return std::max({c.c[0], c.c[1], c.c[2]}) - std::min({c.c[0], c.c[1], c.c[2]}); }

// The colour with the hue of `c` and the saturation `s`: its largest channel s, its smallest 0, the middle
// one in proportion.
Rgb set_sat(const Rgb& c, double s) {
    // Three compare-and-swaps sort the channel indices. For (0.2, 0.6, 0.4) and s = 0.5, the
    // middle channel is blue, 0.2 * 0.5 / 0.4 = 0.25, giving (0, 0.5, 0.25).
    int hi = 0, mid = 1, lo = 2;
    if (c.c[lo] > c.c[mid]) std::swap(lo, mid);
    if (c.c[mid] > c.c[hi]) std::swap(mid, hi);
    if (c.c[lo] > c.c[mid]) std::swap(lo, mid);
    Rgb out{{0, 0, 0}};
    // A grey has no hue and would divide by 0; it stays black, and set_lum() then makes it a grey
    // of the wanted luminance.
    if (c.c[hi] > c.c[lo]) {
        out.c[mid] = (c.c[mid] - c.c[lo]) * s / (c.c[hi] - c.c[lo]);
        out.c[hi] = s;
    }
    return out;
}

// Saturation is set before luminance because set_sat() changes the luminance. On equal luminance,
// darker and lighter colour keep the backdrop.
Rgb non_separable_blend(Blend mode, const Rgb& b, const Rgb& s) {
    switch (mode) {
    case Blend::Hue: return set_lum(set_sat(s, sat(b)), lum(b));
    case Blend::Saturation: return set_lum(set_sat(b, sat(s)), lum(b));
    case Blend::Color: return set_lum(s, lum(b));
    case Blend::Luminosity: return set_lum(b, lum(s));
    case Blend::DarkerColor: return lum(s) < lum(b) ? s : b;
    case Blend::LighterColor: return lum(s) > lum(b) ? s : b;
    default: return s;
    }
}

}  // namespace

void non_separable_blend(Blend mode, const double b[3], const double s[3], double out[3]) {
    Rgb v = non_separable_blend(mode, Rgb{{b[0], b[1], b[2]}}, Rgb{{s[0], s[1], s[2]}});
    out[0] = v.c[0], out[1] = v.c[1], out[2] = v.c[2];
}

Blend blend_of(const std::string& key) {
    for (const KeyMode& k : kKeys)
        if (key == k.key) return k.mode;
    return Blend::Normal;
}

// Decides by exclusion: a new mode counts as separable unless it is named here or in
// non_separable(), and without a case in separable_blend() its table would just give the source.
bool separable(Blend mode) {
    return mode != Blend::Normal && mode != Blend::Dissolve && mode != Blend::PassThrough && !non_separable(mode);
}

bool non_separable(Blend mode) {
    return mode == Blend::Hue || mode == Blend::Saturation || mode == Blend::Color || mode == Blend::Luminosity ||
           mode == Blend::DarkerColor || mode == Blend::LighterColor;
}

bool fill_in_blend(Blend mode) {
    switch (mode) {
    case Blend::ColorBurn: case Blend::LinearBurn: case Blend::ColorDodge: case Blend::LinearDodge:
    case Blend::VividLight: case Blend::LinearLight: case Blend::HardMix: case Blend::Difference: return true;
    default: return false;
    }
}

const uint8_t* blend_table(Blend mode) {
    if (!separable(mode)) return nullptr;
    size_t m = size_t(mode);
    static std::once_flag once[kModes];
    static std::unique_ptr<uint8_t[]> tables[kModes];
    // Concurrent first callers wait here until the table is filled. If the allocation throws, the
    // flag stays unset and the next call tries again.
    std::call_once(once[m], [mode, m] {
        auto table = std::make_unique<uint8_t[]>(256 * 256);
        for (int cb = 0; cb < 256; ++cb)
            for (int cs = 0; cs < 256; ++cs) table[size_t(cb) * 256 + size_t(cs)] = to8(separable_blend(mode, cb / 255.0, cs / 255.0));
        tables[m] = std::move(table);
    });
    return tables[m].get();
}

double fill_blend_value(Blend mode, double f, double cb, double cs) {
    // The ramp runs from 0 at cb = f * (1 - cs) to 1 at 1 - f above that. For f 0.5, cs 0.6 and cb
    // 0.5: (0.5 - 0.2) / 0.5 = 0.6. An f of 1 would divide by 0.
    if (mode == Blend::HardMix) return (cb - f * (1 - cs)) / (1 - f);
    double neutral = mode == Blend::ColorBurn || mode == Blend::LinearBurn ? 1.0
                     : mode == Blend::VividLight || mode == Blend::LinearLight ? 0.5 : 0.0;
    // For colour burn with f 0.5 and cs 0.4, the source becomes 1 - 0.6 * 0.5 = 0.7; at f = 0 it
    // is the neutral value itself.
    return separable_blend(mode, cb, neutral + (cs - neutral) * f);
}

uint8_t fill_blend(Blend mode, uint32_t fill, uint32_t b, uint32_t s) {
    return to8(fill_blend_value(mode, fill / 255.0, b / 255.0, s / 255.0));
}

void fill_blend_table(Blend mode, uint32_t fill, uint8_t* out) {
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t s = 0; s < 256; ++s) out[b * 256 + s] = fill_blend(mode, fill, b, s);
}

void blend_pixels(Blend mode, const uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t count, uint8_t* out) {
    constexpr double k = 1 / 255.0;
    for (int32_t i = 0; i < count; ++i, b += 4, s += 4, out += 4) {
        // The coverage only selects pixels and does not weight them: a coverage of 1 gets the full
        // blend. Skipped pixels keep the bytes `out` held, and blend_row_mixed() passes over them
        // too when given the same coverage.
        if (cover[i] == 0) continue;
        Rgb cb{{b[0] * k, b[1] * k, b[2] * k}}, cs{{s[0] * k, s[1] * k, s[2] * k}};
        Rgb v = non_separable_blend(mode, cb, cs);
        out[0] = to8(v.c[0]), out[1] = to8(v.c[1]), out[2] = to8(v.c[2]);
    }
}

}  // namespace psdfile
