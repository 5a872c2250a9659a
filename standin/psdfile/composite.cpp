// Compositing the visible layers of a document.
#include "composite.h"

#include <algorithm>
#include <cmath>

#include "color.h"
#include "layer_kinds.h"

namespace psdfile {

namespace {

using Blend = double (*)(double cb, double cs);

double soft_light(double cb, double cs) {
    if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
    double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    return cb + (2 * cs - 1) * (d - cb);
}
double hard_light(double cb, double cs) { return cs <= 0.5 ? cb * 2 * cs : 1 - (1 - cb) * (1 - (2 * cs - 1)); }

struct Mode {
    const char* key;
    Blend fn;
};
const Mode kModes[] = {
    {"norm", [](double, double cs) { return cs; }},
    {"mul ", [](double cb, double cs) { return cb * cs; }},
    {"scrn", [](double cb, double cs) { return cb + cs - cb * cs; }},
    {"over", [](double cb, double cs) { return hard_light(cs, cb); }},
    {"dark", [](double cb, double cs) { return std::min(cb, cs); }},
    {"lite", [](double cb, double cs) { return std::max(cb, cs); }},
    {"diff", [](double cb, double cs) { return std::fabs(cb - cs); }},
    {"smud", [](double cb, double cs) { return cb + cs - 2 * cb * cs; }},
    {"div ", [](double cb, double cs) { return cb == 0 ? 0.0 : cs >= 1 ? 1.0 : std::min(1.0, cb / (1 - cs)); }},
    {"idiv", [](double cb, double cs) { return cb >= 1 ? 1.0 : cs <= 0 ? 0.0 : 1 - std::min(1.0, (1 - cb) / cs); }},
    {"hLit", hard_light},
    {"sLit", soft_light},
    {"lddg", [](double cb, double cs) { return std::min(1.0, cb + cs); }},
    {"lbrn", [](double cb, double cs) { return std::max(0.0, cb + cs - 1); }},
};

Blend blend_of(const std::string& key) {
    for (const Mode& m : kModes)
        if (key == m.key) return m.fn;
    return kModes[0].fn;
}

struct Canvas {
    int32_t width = 0, height = 0;
    std::vector<double> px;  // RGBA in 0..1, not premultiplied
    Canvas(int32_t w, int32_t h) : width(w), height(h), px(size_t(w) * h * 4, 0.0) {}
};

// Blends a source pixel (colour cs, coverage as) onto a backdrop pixel in place.
void blend_pixel(double* b, const double* cs, double as, Blend fn) {
    if (as <= 0) return;
    double ab = b[3], ao = as + ab * (1 - as);
    for (int i = 0; i < 3; ++i) {
        double mixed = (1 - ab) * cs[i] + ab * std::clamp(fn(b[i], cs[i]), 0.0, 1.0);
        b[i] = (as * mixed + (1 - as) * ab * b[i]) / ao;
    }
    b[3] = ao;
}

uint8_t fill_opacity(const Layer& l) {
    const TaggedBlock* b = l.block("iOpa");
    return b != nullptr && !b->data.empty() ? b->data[0] : 255;
}

// The layer mask's value at a canvas pixel (1 where the mask is off or absent).
double mask_at(const Document& doc, const Layer& l, int32_t x, int32_t y) {
    const Channel* m = l.channel(-2);
    if (m == nullptr || !l.mask.present || (l.mask.flags & 0x02)) return 1.0;
    int32_t mx = x - l.mask.left, my = y - l.mask.top;
    if (mx < 0 || my < 0 || mx >= m->width || my >= m->height || m->data.empty())
        return l.mask.default_color / 255.0;
    return sample8(m->data, size_t(my) * m->width + mx, doc.depth) / 255.0;
}

class Compositor {
public:
    explicit Compositor(const Document& doc) : doc_(doc) {}

    void nodes(const std::vector<LayerNode>& list, Canvas& canvas) {
        std::vector<double> base_alpha;  // the coverage of the last unclipped layer, for the clipped above it
        for (const LayerNode& n : list) {
            const Layer& l = doc_.layers[n.index];
            bool clipped = l.clipping != 0;
            if (!l.visible()) {
                if (!clipped) base_alpha.assign(canvas.px.size() / 4, 0.0);
                continue;
            }
            LayerKind kind = kind_of(l);
            if (kind == LayerKind::Group || kind == LayerKind::Artboard) {
                group(n, l, canvas);
                if (!clipped) base_alpha.assign(canvas.px.size() / 4, 1.0);
                continue;
            }
            if (kind == LayerKind::Adjustment) continue;  // adjustments are not applied
            std::vector<double> coverage = layer(l, canvas, clipped ? &base_alpha : nullptr);
            if (!clipped) base_alpha = std::move(coverage);
        }
    }

private:
    void group(const LayerNode& n, const Layer& l, Canvas& canvas) {
        std::string key = effective_blend_key(l);
        if (key == "pass" && l.opacity == 255) {
            nodes(n.children, canvas);
            return;
        }
        Canvas inner(canvas.width, canvas.height);
        nodes(n.children, inner);
        Blend fn = blend_of(key == "pass" ? "norm" : key);
        double opacity = l.opacity / 255.0;
        for (size_t p = 0; p < inner.px.size(); p += 4)
            blend_pixel(&canvas.px[p], &inner.px[p], inner.px[p + 3] * opacity, fn);
    }

    // Blends a pixel layer onto the canvas; returns its coverage over the canvas.
    std::vector<double> layer(const Layer& l, Canvas& canvas, const std::vector<double>* clip) {
        std::vector<double> coverage(canvas.px.size() / 4, 0.0);
        std::vector<uint8_t> rgba = layer_rgba(doc_, l);
        if (rgba.empty()) return coverage;
        Blend fn = blend_of(l.blend_key);
        double opacity = l.opacity / 255.0 * fill_opacity(l) / 255.0;
        for (int32_t y = std::max(0, l.top); y < std::min(canvas.height, l.bottom); ++y)
            for (int32_t x = std::max(0, l.left); x < std::min(canvas.width, l.right); ++x) {
                const uint8_t* s = &rgba[(size_t(y - l.top) * l.width() + (x - l.left)) * 4];
                size_t p = size_t(y) * canvas.width + x;
                double a = s[3] / 255.0 * mask_at(doc_, l, x, y);
                coverage[p] = a;
                if (clip != nullptr) a *= p < clip->size() ? (*clip)[p] : 0.0;
                double cs[3] = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0};
                blend_pixel(&canvas.px[p * 4], cs, a * opacity, fn);
            }
        return coverage;
    }

    const Document& doc_;
};

}  // namespace

bool blend_mode_supported(const std::string& key) {
    for (const Mode& m : kModes)
        if (key == m.key) return true;
    return key == "pass";
}

std::vector<uint8_t> layer_rgba(const Document& doc, const Layer& l) {
    int32_t w = std::max(0, l.width()), h = std::max(0, l.height());
    size_t n = size_t(w) * h;
    if (n == 0) return {};
    int colours = doc.mode == ColorMode::RGB || doc.mode == ColorMode::Lab ? 3 : doc.mode == ColorMode::CMYK ? 4 : 1;
    const Channel* planes[4] = {};
    for (int k = 0; k < colours; ++k) {
        planes[k] = l.channel(int16_t(k));
        if (planes[k] == nullptr || planes[k]->width != w || planes[k]->height != h) return {};
    }
    const Channel* alpha = l.channel(-1);
    if (alpha != nullptr && (alpha->width != w || alpha->height != h)) alpha = nullptr;
    std::vector<uint8_t> out(n * 4);
    uint8_t c[4] = {0, 0, 0, 255};
    for (size_t p = 0; p < n; ++p) {
        if (doc.depth == 1) {
            size_t row = (size_t(w) + 7) / 8, y = p / w, x = p % w;
            c[0] = ((planes[0]->data[y * row + x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
        } else {
            for (int k = 0; k < colours; ++k) c[k] = sample8(planes[k]->data, p, doc.depth);
        }
        to_rgba(doc, c, alpha != nullptr ? sample8(alpha->data, p, doc.depth) : 255, &out[p * 4]);
    }
    return out;
}

std::vector<uint8_t> composite(const Document& doc) {
    Canvas canvas(int32_t(doc.width), int32_t(doc.height));
    Compositor(doc).nodes(layer_tree(doc), canvas);
    std::vector<uint8_t> out(canvas.px.size());
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<uint8_t>(std::lround(std::clamp(canvas.px[k], 0.0, 1.0) * 255.0));
    return out;
}

}  // namespace psdfile
