// Reading the drawn layer effects (shadows and glows: shadows_glows.cpp; satin and bevel: bevel_satin.cpp)
// and making a stroke's coverage: the layer's coverage, its distance to the layer's edge on either side (an
// exact Euclidean distance transform, in time linear in the pixels whatever the stroke's width), and the
// band of the stroke's width outside, inside or across that edge.
#include "layer_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bevel_satin.h"
#include "layer_kinds.h"
#include "parallel.h"
#include "shadows_glows.h"

namespace psdfile {

namespace {

// The kind of an effect of class `klass` (false for one that is not drawn).
bool kind_of_class(const std::string& klass, EffectKind& kind) {
    static const std::pair<const char*, EffectKind> kKinds[] = {
        {"DrSh", EffectKind::DropShadow}, {"OrGl", EffectKind::OuterGlow}, {"patternFill", EffectKind::PatternOverlay},
        {"GrFl", EffectKind::GradientOverlay}, {"SoFi", EffectKind::ColourOverlay}, {"ChFX", EffectKind::Satin},
        {"IrGl", EffectKind::InnerGlow}, {"IrSh", EffectKind::InnerShadow}, {"FrFX", EffectKind::Stroke},
        {"ebbl", EffectKind::BevelHighlight}};
    for (const auto& [k, v] : kKinds)
        if (klass == k) return kind = v, true;
    return false;
}

// The layer's reference point of its effects ('fxrp': two doubles, a canvas point), where a pattern of an
// effect repeats from (moved by its phase); false for a layer without one.
bool reference_point(const Layer& layer, double& x, double& y) {
    const TaggedBlock* b = layer.block("fxrp");
    if (b == nullptr || b->data.size() < 16) return false;
    auto number = [&](size_t at) {
        uint64_t bits = 0;
        for (size_t k = 0; k < 8; ++k) bits = bits << 8 | b->data[at + k];
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    };
    x = number(0), y = number(8);
    return std::isfinite(x) && std::isfinite(y) && std::abs(x) < 1e7 && std::abs(y) < 1e7;
}

// What a stroke's coverage may take whatever the document's size (its memory budget starts above it).
constexpr uint64_t kFloor = uint64_t(16) << 20;

double band(double width, double squared) {
    return std::clamp(width + 1 - std::sqrt(double(squared)), 0.0, 1.0);
}

// The rectangle a stroke's coverage is made over, into `s`: where its band, reaching `reach` beyond the
// layer's rectangle, shows on the canvas, and the layer's pixels (and a pixel beyond them) that shape the
// band there, those within `reach` of the canvas. False where it does not show.
bool stroke_rect(const int32_t rect[4], int64_t reach, int32_t cw, int32_t ch, EffectPass& s) {
    int64_t shown[4] = {std::max<int64_t>(0, rect[0] - reach), std::max<int64_t>(0, rect[1] - reach),
                        std::min<int64_t>(cw, int64_t(rect[2]) + reach), std::min<int64_t>(ch, int64_t(rect[3]) + reach)};
    if (shown[2] <= shown[0] || shown[3] <= shown[1]) return false;
    int64_t edge[4] = {std::max<int64_t>(-reach, int64_t(rect[0]) - 1), std::max<int64_t>(-reach, int64_t(rect[1]) - 1),
                       std::min<int64_t>(cw + reach, int64_t(rect[2]) + 1), std::min<int64_t>(ch + reach, int64_t(rect[3]) + 1)};
    if (edge[2] > edge[0] && edge[3] > edge[1])
        shown[0] = std::min(shown[0], edge[0]), shown[1] = std::min(shown[1], edge[1]),
        shown[2] = std::max(shown[2], edge[2]), shown[3] = std::max(shown[3], edge[3]);
    s.left = int32_t(shown[0]), s.top = int32_t(shown[1]), s.right = int32_t(shown[2]), s.bottom = int32_t(shown[3]);
    return true;
}

// The box a stroke's gradient spans: the layer's grown by as far as the band reaches beyond its edge (its
// width outside, half of it centred, none inside), so that the ramp runs from the stroke's one outer edge
// to the other as the writer draws it.
FillBox stroke_box(const FillBox& layer, const EffectPass& s) {
    const double out = s.position == StrokePosition::Outside ? s.size : s.position == StrokePosition::Centre ? s.size / 2 : 0;
    return FillBox{layer.left - out, layer.top - out, layer.right + out, layer.bottom + out};
}

void make_stroke(EffectPass& s, ShapeRowFn fn, void* ctx) {
    int32_t w = s.right - s.left, h = s.bottom - s.top;
    if (w <= 0 || h <= 0) return;
    size_t n = size_t(w) * size_t(h);
    std::vector<uint8_t> shape(n);
    for (int32_t y = 0; y < h; ++y) fn(ctx, s.top + y, s.left, w, &shape[size_t(y) * size_t(w)]);
    std::vector<float> d(n);
    s.coverage.assign(n, 0);
    double width = s.position == StrokePosition::Centre ? s.size / 2 : s.size;
    if (s.position != StrokePosition::Inside) {  // the band outside the edge, less the layer's own coverage
        squared_distances(d, w, h, [&](size_t k) { return shape[k] >= 128; });
        for (size_t k = 0; k < n; ++k)
            s.coverage[k] = uint8_t(std::lround(std::max(0.0, band(width, d[k]) - shape[k] / 255.0) * 255));
    }
    if (s.position != StrokePosition::Outside) {  // the band inside it, within the layer's coverage
        squared_distances(d, w, h, [&](size_t k) { return shape[k] < 128; });
        for (size_t k = 0; k < n; ++k) {
            long inside = std::lround(std::min(shape[k] / 255.0, band(width, d[k])) * 255);
            s.coverage[k] = uint8_t(std::min<long>(255, s.coverage[k] + inside));
        }
    }
}

}  // namespace

std::unique_ptr<LayerEffects> read_effects(const Document& doc, const Layer& layer, const int32_t rect[4],
                                           PatternCache& patterns, uint64_t byte_limit) {
    const TaggedBlock* b = layer.block("lfx2");
    if (b == nullptr) b = layer.block("lmfx");
    if (b == nullptr) b = layer.block("lfxs");
    if (b == nullptr) return nullptr;
    DValue d;
    if (!read_versioned_descriptor(b->data, 4, d) || !d.boolean("masterFXSwitch", false)) return nullptr;
    std::vector<std::pair<EffectKind, const DValue*>> found;
    for (const DValue& v : d.items) {
        auto take = [&](const DValue& e) {
            EffectKind kind;
            if (e.is(DValue::Type::Object) && e.boolean("enab", false) && kind_of_class(e.klass, kind))
                found.emplace_back(kind, &e);
        };
        if (v.is(DValue::Type::List)) {
            for (const DValue& e : v.list) take(e);
        } else {
            take(v);
        }
    }
    // A bevel is two effects, its shadow and its highlight.
    for (size_t k = 0, n = found.size(); k < n; ++k)
        if (found[k].first == EffectKind::BevelHighlight) found.emplace_back(EffectKind::BevelShadow, found[k].second);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto fx = std::make_unique<LayerEffects>();
    const int32_t cw = int32_t(std::min<uint32_t>(doc.width, INT32_MAX)), ch = int32_t(std::min<uint32_t>(doc.height, INT32_MAX));
    const uint64_t canvas_area = uint64_t(cw) * uint64_t(ch);
    const uint64_t layer_area = uint64_t(std::max<int64_t>(0, int64_t(rect[2]) - rect[0])) *
                                uint64_t(std::max<int64_t>(0, int64_t(rect[3]) - rect[1]));
    fx->left = std::max(0, rect[0]), fx->top = std::max(0, rect[1]);
    fx->right = std::min(cw, rect[2]), fx->bottom = std::min(ch, rect[3]);
    const FillBox box{double(rect[0]), double(rect[1]), double(rect[2]), double(rect[3])};
    // Patterns repeat from the layer's reference point where it has one (it moves with the layer), else
    // from its rectangle's corner.
    FillBox pattern_box = box;
    if (double x, y; reference_point(layer, x, y)) pattern_box.left = x, pattern_box.top = y;
    uint64_t bytes = 0;
    for (const auto& [kind, e] : found) {
        EffectPass pass;
        pass.kind = kind;
        const bool bevel = kind == EffectKind::BevelHighlight || kind == EffectKind::BevelShadow;
        const bool highlight = kind == EffectKind::BevelHighlight;
        pass.blend_key = descriptor_blend_key(e->name(!bevel ? "Md  " : highlight ? "hglM" : "sdwM"));
        double opacity = e->num(!bevel ? "Opct" : highlight ? "hglO" : "sdwO", bevel ? 75 : 100);
        pass.opacity = uint8_t(std::lround(std::isfinite(opacity) ? std::clamp(opacity, 0.0, 100.0) * 2.55 : 255));
        FillKind fill = kind == EffectKind::GradientOverlay ? FillKind::Gradient
                      : kind == EffectKind::PatternOverlay  ? FillKind::Pattern : FillKind::Solid;
        // Where its coverage shows on the canvas (and, for a stroke, the layer's edge that shapes it).
        uint64_t window = 0;
        if (kind == EffectKind::Stroke) {
            const std::string& paint = e->name("PntT");
            fill = paint == "GrFl" ? FillKind::Gradient : paint == "Ptrn" ? FillKind::Pattern : FillKind::Solid;
            const std::string& style = e->name("Styl");
            pass.position = style == "InsF" ? StrokePosition::Inside : style == "CtrF" ? StrokePosition::Centre
                                                                                        : StrokePosition::Outside;
            double size = e->num("Sz  ", 1);
            pass.size = std::isfinite(size) ? std::clamp(size, 0.0, double(std::max(cw, ch)) + 2) : 0;
            if (!stroke_rect(rect, int64_t(std::ceil(pass.size)) + 2, cw, ch, pass)) continue;
            window = uint64_t(int64_t(pass.right) - pass.left) * uint64_t(int64_t(pass.bottom) - pass.top) * 6;
        } else if (!pass.overlay()) {
            bool shows;
            if (bevel || kind == EffectKind::Satin) {
                bevel ? read_bevel(doc, *e, pass) : read_satin(*e, pass);
                shows = bevel_satin_rect(rect, cw, ch, pass);
            } else {
                read_shadow_glow(doc, *e, pass);
                shows = shadow_glow_rect(rect, cw, ch, pass);
            }
            if (!shows) continue;
            // Its planes, of four bytes a pixel, a few at a time, over its rectangle and the margin its
            // size takes.
            const uint64_t reach = uint64_t(std::ceil(pass.shape.size + pass.shape.soften)) + 3 +
                                   uint64_t(std::max(std::abs(pass.shape.dx), std::abs(pass.shape.dy)));
            window = (uint64_t(pass.right - pass.left) + 2 * reach) * (uint64_t(pass.bottom - pass.top) + 2 * reach) * 20;
        }
        if (!pass.overlay()) {
            // Made, it takes that many bytes for a while (no more than the canvas, its merged image and the
            // layer may take decoded, or 16 MiB) and keeps one a pixel. A shadow's or glow's planes lie within
            // the canvas and the margin of its size (at most 253 pixels; its distance moves what they read,
            // not them): bounded by the canvas whatever the file says, it is drawn however much of the canvas
            // the layer covers.
            const bool within_canvas = kind == EffectKind::DropShadow || kind == EffectKind::InnerShadow ||
                                       kind == EffectKind::OuterGlow || kind == EffectKind::InnerGlow;
            uint64_t area = uint64_t(int64_t(pass.right) - pass.left) * uint64_t(int64_t(pass.bottom) - pass.top);
            if ((!within_canvas && window > std::max(kFloor, 8 * canvas_area + 4 * layer_area)) || bytes + area > byte_limit + kFloor)
                continue;
            bytes += area;
        }
        if (bevel) {
            double rgb[3];
            if (!descriptor_color(e->object(highlight ? "hglC" : "sdwC"), rgb)) {
                rgb[0] = rgb[1] = rgb[2] = highlight ? 1 : 0;
            }
            pass.fill.kind = FillKind::Solid;
            for (int c = 0; c < 3; ++c) pass.fill.colour[c] = uint8_t(std::lround(rgb[c] * 255));
            // Into a gray document as its gray, but for one of its own grays (and the default white or black).
            const DValue* c = e->object(highlight ? "hglC" : "sdwC");
            if (c != nullptr && c->klass != "Grsc") fill_in_document_gray(doc, pass.fill);
        } else {
            const bool glow = kind == EffectKind::OuterGlow || kind == EffectKind::InnerGlow;
            if (glow && e->object("Grad") != nullptr) fill = FillKind::Gradient, pass.by_coverage = true;
            pass.fill = read_fill(doc, *e, fill == FillKind::Pattern ? pattern_box : kind == EffectKind::Stroke ? stroke_box(box, pass)
                                                                                                              : box,
                                  patterns, fill);
        }
        if (pass.fill.kind == FillKind::None || pass.opacity == 0) continue;
        if (!pass.overlay()) {
            fx->planes = true;
            fx->below = fx->below || pass.below();
            fx->left = std::min(fx->left, std::max(0, pass.left)), fx->top = std::min(fx->top, std::max(0, pass.top));
            fx->right = std::max(fx->right, std::min(cw, pass.right));
            fx->bottom = std::max(fx->bottom, std::min(ch, pass.bottom));
        }
        fx->passes.push_back(std::move(pass));
    }
    if (fx->passes.empty() || fx->right <= fx->left || fx->bottom <= fx->top) return nullptr;
    return fx;
}

void make_planes(LayerEffects& fx, ShapeRowFn fn, void* ctx) {
    // Strokes from the layer's rows; the rest from one plane of the layer's coverage over all they need, where
    // it takes no more than twice what theirs would, and then each on a thread of its own.
    std::vector<size_t> made, shadows;
    int64_t box[4] = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    uint64_t areas = 0;
    for (size_t k = 0; k < fx.passes.size(); ++k) {
        EffectPass& p = fx.passes[k];
        if (p.kind == EffectKind::Stroke) make_stroke(p, fn, ctx);
        if (p.kind == EffectKind::Stroke || p.overlay()) continue;
        if (p.kind == EffectKind::BevelShadow) {
            shadows.push_back(k);
            continue;
        }
        made.push_back(k);
        const int64_t reach = int64_t(std::ceil(p.shape.size + p.shape.soften)) + 3 +
                              3 * int64_t(std::max(std::abs(p.shape.dx), std::abs(p.shape.dy)));
        const int64_t r[4] = {int64_t(p.left) - reach, int64_t(p.top) - reach, int64_t(p.right) + reach, int64_t(p.bottom) + reach};
        box[0] = std::min(box[0], r[0]), box[1] = std::min(box[1], r[1]);
        box[2] = std::max(box[2], r[2]), box[3] = std::max(box[3], r[3]);
        areas += uint64_t(r[2] - r[0]) * uint64_t(r[3] - r[1]);
    }
    if (made.empty()) return;
    // A bevel's shadow is made with its highlight, the n-th shadow with the n-th highlight.
    std::vector<EffectPass*> pair(fx.passes.size(), nullptr);
    size_t next = 0;
    for (size_t k : made)
        if (fx.passes[k].kind == EffectKind::BevelHighlight && next < shadows.size()) pair[k] = &fx.passes[shadows[next++]];
    auto make = [&](size_t k, const ShapeSource& source) {
        EffectPass& p = fx.passes[k];
        if (p.kind == EffectKind::Satin) make_satin(p, source);
        else if (p.kind == EffectKind::BevelHighlight) make_bevel(p, pair[k], source);
        else make_shadow_glow(p, source);
    };
    const uint64_t shared = uint64_t(box[2] - box[0]) * uint64_t(box[3] - box[1]);
    if (made.size() == 1 || shared > 2 * areas) {
        for (size_t k : made) make(k, ShapeSource{fn, ctx, nullptr});
        return;
    }
    const Plane plane = shape_plane(fn, ctx, int32_t(box[0]), int32_t(box[1]), int32_t(box[2] - box[0]),
                                    int32_t(box[3] - box[1]), 0, 0);
    parallel_indexes(made.size(), unsigned(std::min<size_t>(made.size(), work_threads(shared * 64))),
                     [&](unsigned, size_t i) { make(made[i], ShapeSource{nullptr, nullptr, &plane}); });
}

void effect_fill(const EffectPass& e, const uint8_t* cover, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    if (!e.by_coverage) {
        fill_rows(e.fill, y, x, count, out);
        return;
    }
    const std::vector<uint8_t>& ramp = e.fill.gradient.ramp;
    const size_t steps = ramp.size() / 4;
    for (int32_t k = 0; k < count; ++k) {
        const size_t at = steps == 0 ? 0 : size_t(255 - cover[k]) * (steps - 1) / 255;
        if (steps == 0)
            std::memset(out + size_t(k) * 4, 0, 4);
        else
            std::memcpy(out + size_t(k) * 4, &ramp[at * 4], 4);
    }
}

void effect_fill(const EffectPass& e, const uint8_t* cover, int32_t y, int32_t x, int32_t count, float* out) {
    if (!e.by_coverage) {
        fill_rows(e.fill, y, x, count, out);
        return;
    }
    for (int32_t k = 0; k < count; ++k) ramp_at(e.fill.gradient, (255 - cover[k]) / 255.0, out + size_t(k) * 4);
}

}  // namespace psdfile
