// The fills, effects and adjustments of the compositor at depth: a fill's colours taken into the document's
// mode, a layer's coverage for its effects' planes, each effect mixed in by its coverage, an adjustment
// applied to the row beneath it; and the conversions of a pixel's colours to RGB and back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "deep_composite_node.h"
#include "standin/imaging/deep_colour.h"

namespace psdfile {

void to_rgb(ColorMode mode, int bytes, const float* s, double rgb[3]) {
    namespace deep = imaging::deep;
    switch (mode) {
    case ColorMode::RGB: rgb[0] = s[0], rgb[1] = s[1], rgb[2] = s[2]; break;
    case ColorMode::CMYK: {
        const double ink[4] = {s[0], s[1], s[2], s[3]};
        deep::unseparate(ink, rgb);
        break;
    }
    case ColorMode::Lab: {
        const double values[3] = {s[0], s[1], s[2]};
        double lab[3];
        deep::lab_of_values(values, bytes, lab);
        deep::lab_to_rgb(lab, rgb);
        break;
    }
    default: rgb[0] = rgb[1] = rgb[2] = s[0]; break;
    }
}

void from_rgb(ColorMode mode, int bytes, const double rgb[3], float* out) {
    namespace deep = imaging::deep;
    double v[4];
    int C = 1;
    switch (mode) {
    case ColorMode::RGB: std::copy(rgb, rgb + 3, v), C = 3; break;
    case ColorMode::CMYK: deep::separate(rgb, v), C = 4; break;
    case ColorMode::Lab: {
        double lab[3];
        deep::rgb_to_lab(rgb, lab);
        deep::values_of_lab(lab, bytes, v);
        C = 3;
        break;
    }
    default: v[0] = deep::luma(rgb); break;
    }
    for (int k = 0; k < C; ++k) out[k] = float(v[k]);
}

// `count` RGBA pixels (floats from 0 to 1) into the document's mode, as many colours and an alpha a pixel.
void DeepComposer::Lane::in_mode(const float* rgba, size_t count, float* out) const {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const ColorMode mode = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    for (size_t k = 0; k < count; ++k) {
        const float* s = rgba + k * 4;
        float* o = out + k * px;
        o[C] = s[3];
        if (mode == ColorMode::RGB) {
            o[0] = s[0], o[1] = s[1], o[2] = s[2];
            continue;
        }
        // A colour met again (a solid fill's, a flat run of a gradient) is separated once.
        if (k > 0 && std::memcmp(s, s - 4, 3 * sizeof(float)) == 0) {
            std::copy(o - px, o - px + C, o);
            continue;
        }
        const double rgb[3] = {s[0], s[1], s[2]};
        from_rgb(mode, bytes, rgb, o);
    }
}

// `count` pixels of a fill over canvas row `y` from column `x` in the document's mode into `out`.
void DeepComposer::Lane::fill_row(const Fill& f, int32_t y, int32_t x, int32_t count, float* out) {
    const size_t px = size_t(c_.colours_) + 1;
    for (int32_t k = 0; k < count;) {  // in pieces no wider than the lane's rows
        const int32_t n = std::min<int32_t>(count - k, int32_t(std::max<size_t>(1, rgba_.size() / 4)));
        fill_rows(f, y, x + k, n, rgba_.data());
        in_mode(rgba_.data(), size_t(n), out + size_t(k) * px);
        k += n;
    }
}

// A layer's coverage (its alpha under its masks, to 8 bits, what the effects' planes are made of) of `count`
// pixels of row `y` from column `x` (on the canvas or beyond), zero beyond its rectangle.
void DeepComposer::Lane::coverage_row(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    std::memset(out, 0, size_t(count));
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    auto masked = [&](const float* src, int32_t at, int32_t n, uint8_t* to) {
        const bool with_mask = mask_row(p, y, at, n);
        for (int32_t k = 0; k < n; ++k)
            to[k] = uint8_t(std::lround(std::clamp(src[size_t(k) * px + size_t(C)] * (with_mask ? mask_[size_t(k)] : 1.0f), 0.0f, 1.0f) * 255));
    };
    if (p.node->group) {  // its layers' row on their own, on the canvas
        const int32_t a = std::max({x, p.left, 0}), b = int32_t(std::min<int64_t>({int64_t(x) + count, p.right, c_.width_}));
        if (y < std::max(0, p.top) || y >= std::min(c_.height_, p.bottom) || a >= b) return;
        std::vector<float>& row = fx_group_[p.level];
        std::fill(row.begin(), row.end(), 0.0f);
        nodes(p.children, p.child_rows, row.data(), y);
        masked(row.data() + size_t(a) * px, a, b - a, out + (a - x));
        return;
    }
    const int64_t from = std::max<int64_t>(x, p.left), to = std::min<int64_t>(int64_t(x) + count, p.right);
    if (!p.drawn || y < p.top || y >= p.bottom || from >= to) return;
    // In pieces no wider than the canvas (the lane's rows), for a layer that is wider.
    const int32_t piece = int32_t(std::max<size_t>(1, mask_.size()));
    for (int64_t a = from; a < to; a += piece) {
        const int32_t n = int32_t(std::min<int64_t>(piece, to - a));
        source(p, y, int32_t(a), n, fx_src_.data());
        masked(fx_src_.data(), int32_t(a), n, out + (a - x));
    }
}

// Row `y` of a layer's effects drawn beneath it (`below`) or over it onto the canvas row, each a source of
// its own blended by its mode: its fill (in the document's mode) over the layer's coverage (an overlay: the
// alpha of the layer's row `src`, over its columns, under its mask; null beyond its rows) or over a coverage
// of its own (the rest), at its opacity and the layer's, not the fill's. A pixel no effect covers is left as
// it is.
void DeepComposer::Lane::effects(const Node& p, const float* src, float* canvas, int32_t y, bool below) {
    LayerEffects& fx = *p.effects;
    if (y < fx.top || y >= fx.bottom || (below && !fx.below)) return;
    if (fx.planes)
        std::call_once(fx.made, [&] {
            make_planes(fx, [&](int32_t row, int32_t x, int32_t count, uint8_t* out) { coverage_row(p, row, x, count, out); });
        });
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    if (src != nullptr) {  // the layer's coverage, unrounded, for its overlays
        const int32_t count = p.x1 - p.x0;
        const bool with_mask = mask_row(p, y, p.x0, count);
        for (int32_t k = 0; k < count; ++k) {
            const float a = std::clamp(src[size_t(k) * px + size_t(C)] * (with_mask ? mask_[size_t(k)] : 1.0f), 0.0f, 1.0f);
            fx_shape_[size_t(k)] = a, fx_bytes_[size_t(k)] = uint8_t(std::lround(a * 255));
        }
    }
    const float opacity = p.node->opacity / 255.0f;
    for (size_t e = 0; e < fx.passes.size(); ++e) {
        const EffectPass& pass = fx.passes[e];
        if (pass.below() != below) continue;
        int32_t x0 = p.x0, x1 = p.x1;
        const uint8_t* base = !pass.overlay() ? pass.coverage_row(y, c_.width_, x0, x1)
                              : src != nullptr ? fx_bytes_.data() : nullptr;
        if (base == nullptr) continue;
        const int32_t count = x1 - x0;
        if (count <= 0) continue;
        effect_fill(pass, base, y, x0, count, rgba_.data());
        in_mode(rgba_.data(), size_t(count), fx_fill_.data());
        const float strength = opacity * (pass.opacity / 255.0f);
        for (int32_t k = 0; k < count; ++k) {
            const float covered = pass.overlay() ? fx_shape_[size_t(k)] : base[k] * (1.0f / 255.0f);
            cover_[size_t(k)] = covered * fx_fill_[size_t(k) * px + size_t(C)] * strength;
        }
        mix(p.effect_modes[e], 1.0f, fx_fill_.data(), cover_.data(), canvas + size_t(x0) * px, x0, count, y);
    }
}

// The pixels of a row over the canvas `in` adjusted into `out` (their alpha as it was): each pixel's colour
// in RGB on the 8-bit scale, as the 8-bit compositor adjusts it, and back in the document's mode (held to
// 0..1 first at the integer depths).
void DeepComposer::Lane::adjusted_row(const Node& p, const float* in, float* out) {
    const Adjustment& a = *p.adjustment;
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    const ColorMode mode = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    const bool clamp = bytes != 4;  // integer samples hold the adjusted RGB to 0..1, as 8-bit pixels hold it
    for (size_t x = 0; x < w; ++x) {
        const float* s = in + x * px;
        float* o = out + x * px;
        o[C] = s[C];
        if (s[C] <= 0.0f) continue;
        double rgb[3];
        to_rgb(mode, bytes, s, rgb);
        for (double& c : rgb) c *= 255.0;
        adjust_colour(a, rgb);
        for (double& c : rgb) c = clamp ? std::clamp(c / 255.0, 0.0, 1.0) : c / 255.0;
        from_rgb(mode, bytes, rgb, o);
    }
}

// Row `y` of an adjustment layer applied to the row beneath it (`canvas`: the canvas's, a group's or a
// clipping base's) through its masks at its opacity and fill opacity, blended by its mode: colour =
// B(cb, adjusted) over the backdrop by the coverage, the backdrop's alpha kept (an adjustment changes
// colours, not where there are pixels).
void DeepComposer::Lane::adjust(const Node& p, float* canvas, int32_t y) {
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    adjusted_row(p, canvas, src_.data());
    const bool masked = mask_row(p, y, 0, int32_t(w)), clamp = c_.doc_.depth != 32;
    const Blend mode = p.mode == Blend::PassThrough ? Blend::Normal : p.mode;
    const ColorMode cm = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    for (size_t x = 0; x < w; ++x) {
        float* b = canvas + x * px;
        const float a = std::clamp((masked ? mask_[x] : 1.0f) * p.opacity, 0.0f, 1.0f);
        if (a <= 0.0f || b[C] <= 0.0f) continue;
        float* s = src_.data() + x * px;
        if (clamp)
            for (int i = 0; i < C; ++i) s[i] = std::clamp(s[i], 0.0f, 1.0f);
        float mixed[4];
        blended(mode, C, clamp, b, s, mixed, cm, bytes);
        for (int i = 0; i < C; ++i) b[i] = mixed[i] * a + b[i] * (1.0f - a);
    }
}

// Row `y` of a clipping group whose base is an adjustment layer: what lies beneath it adjusted whole, the
// layers clipped to it composited onto that, and the result taken to the canvas through the base's masks
// and opacity.
void DeepComposer::Lane::adjusted_clipping(const Node& p, float* canvas, int32_t y) {
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    float* own = own_[p.level].data();
    std::copy(canvas, canvas + w * px, own);
    adjusted_row(p, own, src_.data());
    const bool clamp = c_.doc_.depth != 32;
    const Blend mode = p.mode == Blend::PassThrough ? Blend::Normal : p.mode;
    for (size_t x = 0; x < w; ++x) {
        float* b = own + x * px;
        if (b[C] <= 0.0f) continue;
        float* s = src_.data() + x * px;
        if (clamp)
            for (int i = 0; i < C; ++i) s[i] = std::clamp(s[i], 0.0f, 1.0f);
        blended(mode, C, clamp, b, s, b, c_.doc_.mode, c_.doc_.depth / 8);
    }
    clip_layers(p, own, y);
    toward(p, mask_row(p, y, 0, int32_t(w)), canvas, own);
}

}  // namespace psdfile
