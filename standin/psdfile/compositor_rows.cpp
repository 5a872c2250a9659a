// The arithmetic of the compositor's samples at depth: the colours of the document's mode and an alpha a
// pixel, in floats (the samples scaled to 0..1); a record's channels widened, the masks at the document's
// depth, the blends in the document's mode (CMYK and Lab's non-separable modes through RGB and back), a fill's
// and an effect's colours taken from RGB into the mode for the pixels they cover, an adjustment through RGB;
// and the conversions of a pixel's colours to RGB and back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "color.h"
#include "colour_profiles.h"
#include "compositor_node.h"
#include "layer_pixels.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/colour.h"
#include "standin/imaging/thread_scratch.h"

namespace psdfile {

namespace {

// The samples of a row at a depth (big-endian as the file holds them) as floats from 0 to 1, `stride` apart.
void widen_row(const uint8_t* in, uint16_t depth, size_t count, float* out, size_t stride) {
    if (depth == 8) {
        for (size_t k = 0; k < count; ++k) out[k * stride] = in[k] * (1.0f / 255.0f);
    } else if (depth == 16) {
        for (size_t k = 0; k < count; ++k) out[k * stride] = float(uint32_t(in[2 * k]) << 8 | in[2 * k + 1]) * (1.0f / 65535.0f);
    } else {
        for (size_t k = 0; k < count; ++k) out[k * stride] = imaging::finite(be_sample<float>(in + 4 * k));
    }
}

// One sample of a channel's decoded samples at a depth, from 0 to 1.
float sample_at(const uint8_t* data, size_t index, uint16_t depth) {
    float v;
    widen_row(data + index * (depth / 8), depth, 1, &v, 1);
    return v;
}

// The colours of `n` pixels of a CMYK or Lab document (`s`, `stride` floats apart, its samples scaled to
// 0..1) as sRGB through its profile (`rgb`, three floats a pixel, clipped to 0..1), and back into `o`
// (`stride` apart, colours only), a run at a time.
constexpr size_t kRgbRun = 256;

// A run's colours as float samples of the mode (Lab's a and b about 0.5, 1/256 a unit), planar.
void as_float_samples(ColorMode mode, int bytes, int C, const float* s, size_t stride, size_t n, float (*out)[kRgbRun]) {
    for (size_t k = 0; k < n; ++k) {
        const float* p = s + k * stride;
        if (mode == ColorMode::Lab && bytes != 4) {
            const double v[3] = {p[0], p[1], p[2]};
            double lab[3], f[3];
            imaging::deep::lab_of_values(v, bytes, lab);
            imaging::deep::values_of_lab(lab, 4, f);
            for (int i = 0; i < 3; ++i) out[i][k] = float(f[i]);
        } else {
            for (int i = 0; i < C; ++i) out[i][k] = p[i];
        }
    }
}

// The profile a CMYK, Lab or gray document's planes at depth are in (a gray one's floats its samples' values).
imaging::icc::ProfileRef ink_or_lab_profile(const Document& doc) {
    if (doc.mode == ColorMode::Grayscale) return colour_profile(doc);
    return colour_profile(doc, doc.mode == ColorMode::Lab ? imaging::Model::Lab : imaging::Model::CMYK, 4);
}

void row_to_srgb(const Document& doc, int C, const float* s, size_t stride, size_t n, float* rgb) {
    namespace icc = imaging::icc;
    const int bytes = doc.depth / 8;
    const icc::TransformRef t = icc::transform(ink_or_lab_profile(doc), 4, icc::srgb(), 4);
    float in[4][kRgbRun], out[3][kRgbRun];
    const void* from[4] = {in[0], in[1], in[2], in[3]};
    void* into[3] = {out[0], out[1], out[2]};
    for (size_t at = 0; at < n; at += kRgbRun) {
        const size_t m = std::min(kRgbRun, n - at);
        as_float_samples(doc.mode, bytes, C, s + at * stride, stride, m, in);
        t->planes(from, into, m);
        for (size_t k = 0; k < m; ++k)
            for (int i = 0; i < 3; ++i) rgb[(at + k) * 3 + size_t(i)] = std::clamp(out[i][k], 0.0f, 1.0f);
    }
}

// `n` sRGB colours (`rgb`, `in_stride` floats apart, red, green and blue first) in the document's mode through
// `profile` into `o` (`stride` floats apart, colours only).
void row_from_srgb(const Document& doc, const imaging::icc::ProfileRef& profile, int C, const float* rgb, size_t in_stride,
                   size_t n, float* o, size_t stride) {
    namespace icc = imaging::icc;
    const int bytes = doc.depth / 8;
    const icc::TransformRef t = icc::transform(icc::srgb(), 4, profile, 4);
    float in[3][kRgbRun], out[4][kRgbRun];
    const void* from[3] = {in[0], in[1], in[2]};
    void* into[4] = {out[0], out[1], out[2], out[3]};
    for (size_t at = 0; at < n; at += kRgbRun) {
        const size_t m = std::min(kRgbRun, n - at);
        for (size_t k = 0; k < m; ++k)
            for (int i = 0; i < 3; ++i) in[i][k] = rgb[(at + k) * in_stride + size_t(i)];
        t->planes(from, into, m);
        for (size_t k = 0; k < m; ++k) {
            float* p = o + (at + k) * stride;
            for (int i = 0; i < C; ++i) p[i] = out[i][k];
            if (doc.mode == ColorMode::Lab && bytes != 4) {  // a and b about the centre the samples hold them at
                const double f[3] = {out[0][k], out[1][k], out[2][k]};
                double lab[3], v[3];
                imaging::deep::lab_of_values(f, 4, lab);
                imaging::deep::values_of_lab(lab, bytes, v);
                for (int i = 1; i < 3; ++i) p[i] = float(v[i]);
            }
        }
    }
}

// A row's non-separable blend B(cb, cs) of a CMYK or Lab document in sRGB through its profile, into `out`
// (`stride` floats a pixel, colours only): every pixel's, held to 0..1 where `clamp`.
void blended_row(Blend mode, const Document& doc, int C, bool clamp, const float* b, const float* s, size_t n,
                 size_t stride, float* out) {
    static imaging::ThreadScratch<std::vector<float>> cb_held;
    static imaging::ThreadScratch<std::vector<float>> cs_held;
    std::vector<float>& cb = cb_held.get();
    std::vector<float>& cs = cs_held.get();
    cb.resize(n * 3), cs.resize(n * 3);
    row_to_srgb(doc, C, b, stride, n, cb.data());
    row_to_srgb(doc, C, s, stride, n, cs.data());
    for (size_t k = 0; k < n; ++k) {
        const double bb[3] = {cb[k * 3], cb[k * 3 + 1], cb[k * 3 + 2]}, ss[3] = {cs[k * 3], cs[k * 3 + 1], cs[k * 3 + 2]};
        double v[3];
        non_separable_blend(mode, bb, ss, v);
        for (int i = 0; i < 3; ++i) cb[k * 3 + size_t(i)] = float(clamp ? std::clamp(v[i], 0.0, 1.0) : v[i]);
    }
    row_from_srgb(doc, ink_or_lab_profile(doc), C, cb.data(), 3, n, out, stride);
    if (clamp)
        for (size_t k = 0; k < n; ++k)
            for (int i = 0; i < C; ++i) out[k * stride + size_t(i)] = std::clamp(out[k * stride + size_t(i)], 0.0f, 1.0f);
}

// Whether a tone curve gives every 8-bit level back.
bool keeps_levels(const ToneCurve& c) {
    if (c.kind == ToneCurve::Kind::Identity) return true;
    for (int v = 0; v < 256; ++v)
        if (std::abs(c(double(v)) - v) > 1e-9) return false;
    return true;
}

// Whether an adjustment is levels or curves of the composite alone (every colour channel's own curve keeps
// its levels): in Lab it acts on L alone, a and b kept, so that no colour beyond sRGB's gamut is clipped on a
// way through RGB.
bool on_lightness(const Adjustment& a) {
    using K = ToneCurve::Kind;
    if (a.kind != Adjustment::Kind::Tables || a.keep_lightness) return false;
    const K composite = a.curves[0][1].kind;
    if (composite != K::Levels && composite != K::Points && composite != K::Map) return false;
    for (size_t c = 0; c < 3; ++c)
        if (!keeps_levels(a.curves[c][0])) return false;
    return true;
}

// Whether a blend of the mode passes through sRGB in the document's mode (a non-separable one in CMYK or Lab).
bool through_srgb(Blend mode, ColorMode cm) { return non_separable(mode) && (cm == ColorMode::CMYK || cm == ColorMode::Lab); }

}  // namespace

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

// The blend B(cb, cs) of a backdrop pixel `b` and a source pixel `s` (C colours of `cm`, `bytes` a sample)
// by `mode` into `out`: the source's colours for a mode that does not blend, held to 0..1 where `clamp`; a
// non-separable mode's in RGB (a gray's R = G = B, back as its luma; CMYK and Lab through RGB and back).
void blended(Blend mode, int C, bool clamp, const float* b, const float* s, float* out, ColorMode cm, int bytes) {
    auto held = [clamp](double v) { return float(clamp ? std::clamp(v, 0.0, 1.0) : v); };
    const bool gray = C == 1;
    if (separable(mode)) {
        for (int i = 0; i < C; ++i) out[i] = held(separable_blend(mode, b[i], s[i]));
    } else if (non_separable(mode) && (cm == ColorMode::CMYK || cm == ColorMode::Lab)) {
        double cb[3], cs[3], v[3];
        to_rgb(cm, bytes, b, cb), to_rgb(cm, bytes, s, cs);
        non_separable_blend(mode, cb, cs, v);
        if (clamp)
            for (double& c : v) c = std::clamp(c, 0.0, 1.0);
        from_rgb(cm, bytes, v, out);
        for (int i = 0; i < C; ++i) out[i] = held(out[i]);
    } else if (non_separable(mode)) {
        const double cb[3] = {b[0], b[gray ? 0 : 1], b[gray ? 0 : 2]}, cs[3] = {s[0], s[gray ? 0 : 1], s[gray ? 0 : 2]};
        double v[3];
        non_separable_blend(mode, cb, cs, v);
        for (int i = 0; i < C; ++i) out[i] = held(gray ? 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2] : v[i]);
    } else {
        std::copy(s, s + C, out);
    }
}

// `count` RGBA pixels (floats from 0 to 1) into the document's mode, as many colours and an alpha a pixel:
// from sRGB through the document's profile into CMYK, Lab and float RGB (linear light), as they are into RGB of
// 8 and 16 bits (whatever its profile: a file's settings hold their colours in the document's RGB), and by the
// luma into gray (a gray document's fills hold its own gray: R = G = B the sample).
template <>
void Compositor<float>::Lane::in_mode(const float* rgba, size_t count, float* out) const {
    namespace icc = imaging::icc;
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const ColorMode mode = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    icc::Space space;
    const icc::ProfileRef profile = profile_space(mode, space) && C == icc::space_colours(space) ? colour_profile(c_.doc_) : nullptr;
    if (profile != nullptr && !(mode == ColorMode::RGB && bytes != 4) && mode != ColorMode::Grayscale) {
        row_from_srgb(c_.doc_, profile, C, rgba, 4, count, out, px);
        for (size_t k = 0; k < count; ++k) out[k * px + size_t(C)] = rgba[k * 4 + 3];
        return;
    }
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
template <>
void Compositor<float>::Lane::fill_row(const Fill& f, int32_t y, int32_t x, int32_t count, float* out) {
    const size_t px = size_t(c_.colours_) + 1;
    for (int32_t k = 0; k < count;) {  // in pieces no wider than the lane's rows
        const int32_t n = std::min<int32_t>(count - k, int32_t(std::max<size_t>(1, rgba_.size() / 4)));
        fill_rows(f, y, x + k, n, rgba_.data());
        in_mode(rgba_.data(), size_t(n), out + size_t(k) * px);
        k += n;
    }
}

// `count` pixels of row `y` of a layer's own pixels from column `x` (within its rectangle, on the canvas or
// beyond) into `out` (colours and alpha a pixel), its vector mask's coverage and its stroke on them.
template <>
void Compositor<float>::Lane::source(const Node& p, int32_t y, int32_t x, int32_t count_in, float* out) {
    const CompositeNode& n = *p.node;
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1, count = size_t(count_in);
    const int32_t row_in = int32_t(int64_t(y) - p.top), column_in = int32_t(int64_t(x) - p.left);
    const uint16_t depth = c_.doc_.depth;
    const size_t bytes = depth / 8;
    if (p.from == Node::From::Fill) {
        fill_row(p.own_fill, y, x, count_in, out);
    } else if (p.from == Node::From::Record) {
        const auto& rows = channels_[p.slot];
        for (int k = 0; k < C; ++k) widen_row(rows[size_t(k)]->row(uint32_t(row_in)) + size_t(column_in) * bytes, depth, count, out + k, px);
        if (p.alpha != nullptr)
            widen_row(rows[size_t(C)]->row(uint32_t(row_in)) + size_t(column_in) * bytes, depth, count, out + C, px);
        else
            for (size_t k = 0; k < count; ++k) out[k * px + size_t(C)] = 1.0f;
    } else if (p.from == Node::From::Deep) {
        const imaging::DeepImage& d = *n.deep;
        imaging::with_sample_type(d.bytes, [&](auto t) {
            using T = decltype(t);
            for (int k = 0; k <= C; ++k) {
                const T* in = d.plane<T>(k).row(row_in) + column_in;
                for (size_t x = 0; x < count; ++x) {
                    if constexpr (std::is_floating_point_v<T>) out[x * px + size_t(k)] = imaging::finite(in[x]);
                    else out[x * px + size_t(k)] = float(in[x]) / imaging::Sample<T>::one;
                }
            }
        });
    } else {
        const uint32_t* argb = n.argb + size_t(row_in) * size_t(int64_t(n.right) - n.left) + size_t(column_in);
        const ColourWriter colours(c_.doc_);
        for (int k = 0; k < C; ++k) {
            colours.channel(k, argb, count, bytes_.data());
            for (size_t i = 0; i < count; ++i) out[i * px + size_t(k)] = bytes_[i] * (1.0f / 255.0f);
        }
        for (size_t i = 0; i < count; ++i) out[i * px + size_t(C)] = float(argb[i] >> 24) * (1.0f / 255.0f);
    }
    if (p.shape)
        p.shape->apply(y, x, count_in, out, C, stroke_.data(), [](void* ctx, const Fill& f, int32_t y, int32_t x, int32_t n, float* o) {
            static_cast<Lane*>(ctx)->fill_row(f, y, x, n, o);
        }, this);
}

// The user mask's values (a group's times its vector mask's coverage; nothing beyond an artboard's
// rectangle) over `count` canvas columns of row `y` from column `x0`, into mask_; false for a node without
// masks there.
template <>
bool Compositor<float>::Lane::mask_row(const Node& p, int32_t y, int32_t x0, int32_t count) {
    const bool group_shape = (p.node->group || p.adjustment) && p.shape;
    if (p.mask == nullptr && !group_shape && !p.bounded) return false;
    if (p.mask != nullptr) {
        const Layer& l = *p.node->record;
        const Channel& m = *p.mask;
        const int64_t my = int64_t(y) - l.mask.top;
        const bool inside = my >= 0 && my < m.height;
        for (int32_t k = 0; k < count; ++k) {
            const int64_t mx = int64_t(x0) + k - l.mask.left;
            // A float mask's sample beyond 0..1 covers no more than all and no less than nothing.
            mask_[size_t(k)] =
                inside && mx >= 0 && mx < m.width
                    ? std::clamp(sample_at(m.data.data(), size_t(my) * size_t(m.width) + size_t(mx), c_.doc_.depth), 0.0f, 1.0f)
                    : p.mask_default / 255.0f;
        }
    } else {
        std::fill(mask_.begin(), mask_.begin() + count, 1.0f);
    }
    if (group_shape) {
        std::fill(bytes_.begin(), bytes_.begin() + count, uint8_t(255));
        p.shape->coverage(y, x0, count, bytes_.data());
        for (int32_t k = 0; k < count; ++k) mask_[size_t(k)] *= bytes_[size_t(k)] * (1.0f / 255.0f);
    }
    if (p.bounded)
        for (int32_t k = 0; k < count; ++k) {
            const int64_t x = int64_t(x0) + k;
            if (y < p.bound[1] || y >= p.bound[3] || x < p.bound[0] || x >= p.bound[2]) mask_[size_t(k)] = 0;
        }
    return true;
}

// The canvas row taken toward `own` (a row over the whole canvas) by the node's masks at its opacity, the
// colours weighed by their alphas.
template <>
void Compositor<float>::Lane::toward(const Node& p, float* canvas, const float* own, int32_t y) {
    const size_t w = size_t(c_.width_), px = size_t(c_.colours_) + 1;
    const int C = c_.colours_;
    const bool masked = mask_row(p, y, 0, int32_t(w));
    for (size_t x = 0; x < w; ++x) {
        const float weight = (masked ? mask_[x] : 1.0f) * p.opacity;
        if (weight <= 0.0f) continue;
        float* b = canvas + x * px;
        const float* t = own + x * px;
        const float kb = b[C] * (1.0f - weight), kt = t[C] * weight, ao = kb + kt;
        if (ao <= 0.0f) {
            std::fill(b, b + px, 0.0f);
            continue;
        }
        for (int k = 0; k < C; ++k) b[k] = (b[k] * kb + t[k] * kt) / ao;
        b[C] = ao;
    }
}

// Blends the source pixels `src` (over the node's columns) of row `y` onto the canvas row by the node's
// masks, opacity and mode.
template <>
void Compositor<float>::Lane::blend(const Node& p, const float* src, float* canvas, int32_t y) {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const int32_t count = p.x1 - p.x0;
    const bool masked = mask_row(p, y, p.x0, count);
    for (int32_t k = 0; k < count; ++k)
        cover_[size_t(k)] = src[size_t(k) * px + size_t(C)] * (masked ? mask_[size_t(k)] : 1.0f) * p.opacity;
    mix(p.mode, p.fill, src, cover_.data(), canvas + size_t(p.x0) * px, p.x0, count, y);
}

// Mixes `count` source pixels `src` (their colours; their alpha is in `cover`, their coverage) onto the
// canvas pixels `row` (from column `x0` of row `y`) by `mode`, at a fill opacity `fill` that enters the
// blend: colour = ((1 - ab) cs + ab B(cb, cs)) over the backdrop by the coverage, alpha = as + ab (1 - as).
// Blends are held to 0..1 at the integer depths; floats keep what lies beyond. A pixel of no coverage is
// left as it is.
template <>
void Compositor<float>::Lane::mix(Blend mode, float fill, const float* src, const float* cover, float* row, int32_t x0,
                             int32_t count, int32_t y) {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const bool clamp = c_.doc_.depth != 32;
    const ColorMode cm = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    if (mode == Blend::PassThrough) mode = Blend::Normal;
    auto held = [clamp](double v) { return float(clamp ? std::clamp(v, 0.0, 1.0) : v); };
    // A non-separable mode of CMYK or Lab blends the row's colours in sRGB through the profile at once.
    static imaging::ThreadScratch<std::vector<float>> through_held;
    std::vector<float>& through = through_held.get();
    const bool whole = through_srgb(mode, cm) && fill >= 1.0f && count > 0;
    if (whole) {
        through.resize(size_t(count) * px);
        blended_row(mode, c_.doc_, C, clamp, row, src, size_t(count), px, through.data());
    }
    for (int32_t k = 0; k < count; ++k) {
        const float* s = src + size_t(k) * px;
        float a = std::clamp(cover[k], 0.0f, 1.0f);
        if (mode == Blend::Dissolve)  // each pixel drawn whole or not at all
            a = dissolve_drawn(x0 + k, y, uint32_t(std::lround(a * 255.0f))) ? 1.0f : 0.0f;
        if (!(a > 0.0f)) continue;
        float* b = row + size_t(k) * px;
        const float ab = b[C];
        if (fill < 1.0f) {  // the fill opacity enters the blend
            const float f = fill, ao = ab + a * f * (1 - ab);
            if (ao <= 0.0f) continue;
            for (int i = 0; i < C; ++i) {
                const float value = held(fill_blend_value(mode, f, b[i], s[i]));
                b[i] = ((1 - ab) * a * f * s[i] + ab * ((1 - a) * b[i] + a * value)) / ao;
            }
            b[C] = ao;
            continue;
        }
        float mixed[4];
        if (whole && ab > 0.0f) std::copy_n(&through[size_t(k) * px], C, mixed);
        else blended(ab > 0.0f ? mode : Blend::Normal, C, clamp, b, s, mixed, cm, bytes);
        const float ao = a + ab * (1 - a);
        for (int i = 0; i < C; ++i) b[i] = (a * ((1 - ab) * s[i] + ab * mixed[i]) + (1 - a) * ab * b[i]) / ao;
        b[C] = ao;
    }
}

// The pixels of a row over the canvas `in` adjusted into `out` (their alpha as it was): each pixel's colour
// in RGB on the 8-bit scale, as the compositor adjusts it at 8 bits, and back in the document's mode (held to
// 0..1 first at the integer depths); a CMYK pixel's inks themselves by an adjustment of the inks, a Lab pixel's
// L by levels or curves of the composite alone (on_lightness(), on L's 8-bit scale). A colour the
// adjustment leaves as it was keeps its samples (back from RGB, a Lab colour beyond sRGB would be clipped and
// CMYK separated anew), and one that changes no colour gives the row back as it is.
template <>
void Compositor<float>::Lane::adjusted_row(const Node& p, const float* in, float* out) {
    const Adjustment& a = *p.adjustment;
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    if (a.identity) {
        std::copy(in, in + w * px, out);
        return;
    }
    const ColorMode mode = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    const bool clamp = bytes != 4;  // integer samples hold the adjusted RGB to 0..1, as 8-bit pixels hold it
    const bool inks = a.inks && mode == ColorMode::CMYK;
    if (mode == ColorMode::Lab && on_lightness(a)) {
        const ToneCurve& curve = a.curves[0][1];
        for (size_t x = 0; x < w; ++x) {
            const float* s = in + x * px;
            float* o = out + x * px;
            std::copy(s, s + px, o);
            if (s[C] <= 0.0f) continue;
            const double l = curve(double(s[0]) * 255.0) / 255.0;
            o[0] = float(clamp ? std::clamp(l, 0.0, 1.0) : l);
        }
        return;
    }
    // Closer than this on the 8-bit scale is the colour as it was: far below a 16-bit level, and a 32-bit
    // float's rounding of a value about 1.
    constexpr double kSame = 1e-6;
    // CMYK and Lab colours go to sRGB and back through the document's profile, the row at once; so do a gray
    // document's for an adjustment that carries colours (its tone curves act on the gray itself).
    const bool profiled =
        mode == ColorMode::CMYK || mode == ColorMode::Lab || (mode == ColorMode::Grayscale && carries_colours(a));
    static imaging::ThreadScratch<std::vector<float>> shown_held;
    std::vector<float>& shown = shown_held.get();
    static imaging::ThreadScratch<std::vector<uint8_t>> moved_held;
    std::vector<uint8_t>& moved = moved_held.get();
    if (profiled) {
        shown.resize(w * 3), moved.assign(w, 0);
        row_to_srgb(c_.doc_, C, in, px, w, shown.data());
    }
    for (size_t x = 0; x < w; ++x) {
        const float* s = in + x * px;
        float* o = out + x * px;
        o[C] = s[C];
        if (s[C] <= 0.0f) continue;
        double rgb[3];
        if (profiled)
            for (int i = 0; i < 3; ++i) rgb[i] = shown[x * 3 + size_t(i)];
        if (inks) {
            if (a.kind == Adjustment::Kind::SelectiveColour)
                for (double& c : rgb) c *= 255.0;
            double v[4] = {s[0] * 255.0, s[1] * 255.0, s[2] * 255.0, s[3] * 255.0};
            adjust_inks(a, rgb, v);
            for (int k = 0; k < 4; ++k) o[k] = float(clamp ? std::clamp(v[k] / 255.0, 0.0, 1.0) : v[k] / 255.0);
            continue;
        }
        if (!profiled) to_rgb(mode, bytes, s, rgb);
        for (double& c : rgb) c *= 255.0;
        const double was[3] = {rgb[0], rgb[1], rgb[2]};
        adjust_colour(a, rgb);
        if (std::abs(rgb[0] - was[0]) <= kSame && std::abs(rgb[1] - was[1]) <= kSame && std::abs(rgb[2] - was[2]) <= kSame) {
            std::copy(s, s + C, o);
            continue;
        }
        for (double& c : rgb) c = clamp ? std::clamp(c / 255.0, 0.0, 1.0) : c / 255.0;
        if (profiled) {
            for (int i = 0; i < 3; ++i) shown[x * 3 + size_t(i)] = float(std::clamp(rgb[i], 0.0, 1.0));
            moved[x] = 1;
            continue;
        }
        from_rgb(mode, bytes, rgb, o);
    }
    if (!profiled || inks) return;
    // The changed colours back in the mode, the others kept as they were.
    static imaging::ThreadScratch<std::vector<float>> back_held;
    std::vector<float>& back = back_held.get();
    back.resize(w * px);
    row_from_srgb(c_.doc_, ink_or_lab_profile(c_.doc_), C, shown.data(), 3, w, back.data(), px);
    for (size_t x = 0; x < w; ++x)
        if (moved[x]) std::copy_n(&back[x * px], C, out + x * px);
}

// Row `y` of an adjustment layer applied to the row beneath it (`canvas`: the canvas's, a group's or a
// clipping base's) through its masks at its opacity and fill opacity, blended by its mode: colour =
// B(cb, adjusted) over the backdrop by the coverage, the backdrop's alpha kept (an adjustment changes
// colours, not where there are pixels).
template <>
void Compositor<float>::Lane::adjust(const Node& p, float* canvas, int32_t y) {
    if (passes_over(*p.adjustment, p.mode)) return;
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    adjusted_row(p, canvas, src_.data());
    const bool masked = mask_row(p, y, 0, int32_t(w)), clamp = c_.doc_.depth != 32;
    const Blend mode = p.mode == Blend::PassThrough ? Blend::Normal : p.mode;
    const ColorMode cm = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    if (clamp)
        for (size_t x = 0; x < w; ++x)
            for (int i = 0; i < C; ++i) src_[x * px + size_t(i)] = std::clamp(src_[x * px + size_t(i)], 0.0f, 1.0f);
    // A non-separable mode of CMYK or Lab blends the row's colours in sRGB through the profile at once.
    static imaging::ThreadScratch<std::vector<float>> through_held;
    std::vector<float>& through = through_held.get();
    const bool whole = through_srgb(mode, cm);
    if (whole) {
        through.resize(w * px);
        blended_row(mode, c_.doc_, C, clamp, canvas, src_.data(), w, px, through.data());
    }
    for (size_t x = 0; x < w; ++x) {
        float* b = canvas + x * px;
        const float a = std::clamp((masked ? mask_[x] : 1.0f) * p.opacity, 0.0f, 1.0f);
        if (a <= 0.0f || b[C] <= 0.0f) continue;
        const float* s = src_.data() + x * px;
        float mixed[4];
        if (whole) std::copy_n(&through[x * px], C, mixed);
        else blended(mode, C, clamp, b, s, mixed, cm, bytes);
        for (int i = 0; i < C; ++i) b[i] = mixed[i] * a + b[i] * (1.0f - a);
    }
}

// At depth every layer goes through its source row.
template <>
bool Compositor<float>::Lane::normal_layer(const Node&, float*, int32_t) {
    return false;
}

// The colours of a group that passes through, from its layers over the canvas (`own`) and over nothing
// (`alone`, its alpha): those that, by that alpha over the canvas, give the first (c ag = r ar - cb ab (1 - ag)).
template <>
void Compositor<float>::Lane::group_colours(float* own, const float* canvas, const float* alone) {
    const size_t w = size_t(c_.width_), px = size_t(c_.colours_) + 1;
    const int C = c_.colours_;
    for (size_t x = 0; x < w; ++x) {
        float* r = own + x * px;
        const float* b = canvas + x * px;
        const float ag = alone[x * px + size_t(C)];
        if (ag <= 0.0f) {
            std::fill(r, r + px, 0.0f);
            continue;
        }
        const float keep = b[C] * (1.0f - ag);
        for (int i = 0; i < C; ++i) r[i] = (r[i] * r[C] - b[i] * keep) / ag;
        if (c_.doc_.depth != 32)
            for (int i = 0; i < C; ++i) r[i] = std::clamp(r[i], 0.0f, 1.0f);
        r[C] = ag;
    }
}

// The row `own` adjusted whole, blended by the adjustment's mode (its alpha kept).
template <>
void Compositor<float>::Lane::adjust_whole(const Node& p, float* own) {
    if (passes_over(*p.adjustment, p.mode)) return;
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    adjusted_row(p, own, src_.data());
    const bool clamp = c_.doc_.depth != 32;
    const Blend mode = p.mode == Blend::PassThrough ? Blend::Normal : p.mode;
    if (clamp)
        for (size_t x = 0; x < w; ++x)
            for (int i = 0; i < C; ++i) src_[x * px + size_t(i)] = std::clamp(src_[x * px + size_t(i)], 0.0f, 1.0f);
    if (through_srgb(mode, c_.doc_.mode)) {  // the row's colours blended in sRGB through the profile at once
        static imaging::ThreadScratch<std::vector<float>> through_held;
        std::vector<float>& through = through_held.get();
        through.resize(w * px);
        blended_row(mode, c_.doc_, C, clamp, own, src_.data(), w, px, through.data());
        for (size_t x = 0; x < w; ++x)
            if (own[x * px + size_t(C)] > 0.0f) std::copy_n(&through[x * px], C, own + x * px);
        return;
    }
    for (size_t x = 0; x < w; ++x) {
        float* b = own + x * px;
        if (b[C] <= 0.0f) continue;
        blended(mode, C, clamp, b, src_.data() + x * px, b, c_.doc_.mode, c_.doc_.depth / 8);
    }
}

// The coverage of `count` pixels `src` of a layer's row `y` from column `x0` (their alpha under the layer's
// masks) to 8 bits, what the effects' planes are made of, into `out`.
template <>
void Compositor<float>::Lane::masked(const Node& p, int32_t y, int32_t x0, int32_t count, const float* src, uint8_t* out) {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const bool with_mask = mask_row(p, y, x0, count);
    for (int32_t k = 0; k < count; ++k)
        out[k] = uint8_t(std::lround(std::clamp(src[size_t(k) * px + size_t(C)] * (with_mask ? mask_[size_t(k)] : 1.0f), 0.0f, 1.0f) * 255));
}

// The layer's coverage over its columns (the alpha of its row `src` under its mask), unrounded for its
// overlays, and to 8 bits for their fills.
template <>
const uint8_t* Compositor<float>::Lane::overlay_coverage(const Node& p, const float* src, int32_t y) {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const int32_t count = p.x1 - p.x0;
    const bool with_mask = mask_row(p, y, p.x0, count);
    for (int32_t k = 0; k < count; ++k) {
        const float a = std::clamp(src[size_t(k) * px + size_t(C)] * (with_mask ? mask_[size_t(k)] : 1.0f), 0.0f, 1.0f);
        fx_cover_[size_t(k)] = a, fx_bytes_[size_t(k)] = uint8_t(std::lround(a * 255));
    }
    return fx_bytes_.data();
}

// One effect over `count` columns from `x0`: its fill (in the document's mode) over the coverage `base` (an
// overlay's unrounded), at its opacity and the layer's, mixed by its mode. A pixel it does not cover is left
// as it is.
template <>
void Compositor<float>::Lane::effect_pass(const Node& p, size_t e, const uint8_t* base, float* canvas, int32_t x0,
                                          int32_t count, int32_t y) {
    if (count <= 0) return;
    const EffectPass& pass = p.effects->passes[e];
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    effect_fill(pass, base, y, x0, count, rgba_.data());
    in_mode(rgba_.data(), size_t(count), fx_fill_.data());
    const float opacity = p.node->opacity / 255.0f;
    const float strength = opacity * (pass.opacity / 255.0f);
    for (int32_t k = 0; k < count; ++k) {
        const float covered = pass.overlay() ? fx_cover_[size_t(k)] : base[k] * (1.0f / 255.0f);
        cover_[size_t(k)] = covered * fx_fill_[size_t(k) * px + size_t(C)] * strength;
    }
    mix(p.effect_modes[e].first, 1.0f, fx_fill_.data(), cover_.data(), canvas + size_t(x0) * px, x0, count, y);
}

}  // namespace psdfile
