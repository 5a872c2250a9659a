// Compositing the visible layers of a document in 8-bit integers: each blend rounds once to the nearest
// value; a blend mode's formula is tabulated once for every backdrop and source value.
#include "composite.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>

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
constexpr size_t kModeCount = std::size(kModes);

// The blend of a mode for every backdrop and source value, rounded to 8 bits: table[cb * 256 + cs]. Null
// for normal, whose blend is the source.
const uint8_t* blend_table(const std::string& key) {
    size_t mode = 0;
    while (mode < kModeCount && key != kModes[mode].key) ++mode;
    if (mode == 0 || mode == kModeCount) return nullptr;
    static std::once_flag once[kModeCount];
    static std::unique_ptr<uint8_t[]> tables[kModeCount];
    std::call_once(once[mode], [mode] {
        auto table = std::make_unique<uint8_t[]>(256 * 256);
        for (int cb = 0; cb < 256; ++cb)
            for (int cs = 0; cs < 256; ++cs) {
                double v = std::clamp(kModes[mode].fn(cb / 255.0, cs / 255.0), 0.0, 1.0);
                table[size_t(cb) * 256 + size_t(cs)] = static_cast<uint8_t>(std::lround(v * 255.0));
            }
        tables[mode] = std::move(table);
    });
    return tables[mode].get();
}

inline uint32_t div255(uint32_t v) { return (v + 127) / 255; }

// Blends `n` source pixels (RGBA, their coverage in `cover`, `stride` bytes apart) onto the backdrop pixels
// `b` in place: colour = ((1 - ab) cs + ab B(cb, cs)) over the backdrop by the coverage, alpha = as + ab (1 - as).
void blend_row(uint8_t* b, const uint8_t* s, const uint8_t* cover, size_t stride, int32_t n, const uint8_t* table) {
    for (int32_t k = 0; k < n; ++k, b += 4, s += 4, cover += stride) {
        uint32_t as = *cover;
        if (as == 0) continue;
        uint32_t ab = b[3];
        if (ab == 0 || (as == 255 && table == nullptr)) {
            b[0] = s[0], b[1] = s[1], b[2] = s[2], b[3] = static_cast<uint8_t>(as);
            continue;
        }
        if (ab == 255) {
            for (int i = 0; i < 3; ++i) {
                uint32_t mixed = table != nullptr ? table[size_t(b[i]) * 256 + s[i]] : s[i];
                b[i] = static_cast<uint8_t>(div255(as * mixed + (255 - as) * b[i]));
            }
            continue;
        }
        uint32_t ao = as * 255 + ab * (255 - as);  // the result's alpha, times 255
        for (int i = 0; i < 3; ++i) {
            uint32_t blended = table != nullptr ? table[size_t(b[i]) * 256 + s[i]] : s[i];
            uint32_t mixed = (255 - ab) * s[i] + ab * blended;
            b[i] = static_cast<uint8_t>((as * mixed + (255 - as) * ab * b[i] + ao / 2) / ao);
        }
        b[3] = static_cast<uint8_t>(div255(ao));
    }
}

uint8_t fill_opacity(const Layer& l) {
    const TaggedBlock* b = l.block("iOpa");
    return b != nullptr && !b->data.empty() ? b->data[0] : 255;
}

bool is_adjustment(const CompositeNode& n) {
    return !n.group && n.record != nullptr && kind_of(*n.record) == LayerKind::Adjustment;
}

class Compositor {
public:
    Compositor(const Document& doc) : doc_(doc), width_(int32_t(doc.width)), height_(int32_t(doc.height)) {}

    size_t pixels() const { return size_t(width_) * size_t(height_); }

    void nodes(const std::vector<CompositeNode>& list, uint8_t* canvas) {
        // The coverage of the last unclipped layer, for the clipped layers above it: none, full (a group)
        // or per pixel.
        enum { kNone, kFull, kPixels } base = kNone;
        std::vector<uint8_t> base_px;
        for (size_t k = 0; k < list.size(); ++k) {
            const CompositeNode& n = list[k];
            if (!n.visible) {
                if (!n.clipped) base = kNone;
                continue;
            }
            if (n.group) {
                group(n, canvas);
                if (!n.clipped) base = kFull;
                continue;
            }
            if (is_adjustment(n)) continue;  // adjustments are not applied
            if (n.clipped) {
                if (base != kNone) layer(n, canvas, base == kPixels ? base_px.data() : nullptr, nullptr);
                continue;
            }
            if (clipped_follow(list, k)) {
                base_px.assign(pixels(), 0);
                layer(n, canvas, nullptr, base_px.data());
                base = kPixels;
            } else {
                layer(n, canvas, nullptr, nullptr);
                base = kNone;  // no clipped layer uses it
            }
        }
    }

private:
    // Whether a clipped layer clips to the node at `k` (visible adjustments between them do not count).
    static bool clipped_follow(const std::vector<CompositeNode>& list, size_t k) {
        for (size_t j = k + 1; j < list.size(); ++j) {
            if (list[j].clipped) return true;
            if (!(list[j].visible && is_adjustment(list[j]))) return false;
        }
        return false;
    }

    void group(const CompositeNode& n, uint8_t* canvas) {
        if (n.blend_key == "pass" && n.opacity == 255) {
            nodes(n.children, canvas);
            return;
        }
        std::vector<uint8_t> inner(pixels() * 4, 0);
        nodes(n.children, inner.data());
        const uint8_t* table = blend_table(n.blend_key);
        std::vector<uint8_t> cover(static_cast<size_t>(width_));
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* src = &inner[size_t(y) * width_ * 4];
            for (int32_t x = 0; x < width_; ++x) cover[size_t(x)] = uint8_t(div255(src[x * 4 + 3] * uint32_t(n.opacity)));
            blend_row(canvas + size_t(y) * width_ * 4, src, cover.data(), 1, width_, table);
        }
    }

    // Blends a pixel layer onto the canvas, within `clip` (a coverage per canvas pixel) when given; writes
    // its own coverage (before the clip) into `coverage` when given.
    void layer(const CompositeNode& n, uint8_t* canvas, const uint8_t* clip, uint8_t* coverage) {
        int32_t w = n.right - n.left, h = n.bottom - n.top;
        if (w <= 0 || h <= 0) return;
        std::unique_ptr<LayerRows> rows;
        if (n.own_pixels) {
            if (n.argb == nullptr || n.argb_count != size_t(w) * size_t(h)) return;
        } else {
            const Layer* r = n.record;
            if (r == nullptr || r->top != n.top || r->left != n.left || r->bottom != n.bottom || r->right != n.right) return;
            rows = std::make_unique<LayerRows>(doc_, *r);
            if (!rows->ok()) return;
        }
        int32_t x0 = std::max(0, n.left), x1 = std::min(width_, n.right);
        int32_t y0 = std::max(0, n.top), y1 = std::min(height_, n.bottom);
        if (x0 >= x1 || y0 >= y1) return;
        int32_t count = x1 - x0;
        // The layer mask, one value per pixel of the row (the default colour outside its rectangle).
        const Channel* mask = nullptr;
        uint8_t mask_default = 255;
        if (n.record != nullptr && n.record->mask.present && !(n.record->mask.flags & 0x02)) {
            mask = n.record->channel(-2);
            mask_default = n.record->mask.default_color;
        }
        uint32_t opacity = uint32_t(n.opacity) * (n.record != nullptr ? fill_opacity(*n.record) : 255);
        const uint8_t* table = blend_table(n.blend_key);
        bool plain = mask == nullptr && clip == nullptr && coverage == nullptr && opacity == 255 * 255;
        std::vector<uint8_t> src(size_t(count) * 4), cover(static_cast<size_t>(count)), mask_row(mask != nullptr ? size_t(count) : 0);
        for (int32_t y = y0; y < y1; ++y) {
            if (rows) {
                rows->row(y - n.top, x0 - n.left, count, src.data());
            } else {
                const uint32_t* p = n.argb + size_t(y - n.top) * w + (x0 - n.left);
                for (int32_t k = 0; k < count; ++k) {
                    uint32_t v = p[k];
                    uint8_t* d = &src[size_t(k) * 4];
                    d[0] = uint8_t(v >> 16), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v), d[3] = uint8_t(v >> 24);
                }
            }
            size_t at = size_t(y) * width_ + x0;
            if (plain) {  // the source's alpha is its coverage
                blend_row(canvas + at * 4, src.data(), src.data() + 3, 4, count, table);
                continue;
            }
            if (mask != nullptr) mask_values(*n.record, *mask, mask_default, x0, y, mask_row);
            for (int32_t k = 0; k < count; ++k) {
                uint32_t a = src[size_t(k) * 4 + 3];
                if (mask != nullptr) a = div255(a * mask_row[size_t(k)]);
                if (coverage != nullptr) coverage[at + k] = uint8_t(a);
                if (clip != nullptr) a = div255(a * clip[at + k]);
                if (opacity != 255 * 255) a = (a * opacity + 255 * 255 / 2) / (255 * 255);
                cover[size_t(k)] = uint8_t(a);
            }
            blend_row(canvas + at * 4, src.data(), cover.data(), 1, count, table);
        }
    }

    // The mask's values over the canvas row `y` from column `x0`.
    void mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t y,
                     std::vector<uint8_t>& out) const {
        int32_t my = y - l.mask.top;
        size_t bytes = doc_.depth == 16 ? 2 : doc_.depth == 32 ? 4 : 1;
        bool inside = my >= 0 && my < m.height && !m.data.empty() &&
                      m.data.size() >= size_t(m.width) * size_t(m.height) * bytes;
        for (size_t k = 0; k < out.size(); ++k) {
            int32_t mx = x0 + int32_t(k) - l.mask.left;
            out[k] = inside && mx >= 0 && mx < m.width ? sample8(m.data, size_t(my) * m.width + mx, doc_.depth) : fallback;
        }
    }

    const Document& doc_;
    int32_t width_, height_;
};

void nodes_of(const Document& doc, const std::vector<LayerNode>& list, std::vector<CompositeNode>& out) {
    for (const LayerNode& ln : list) {
        const Layer& l = doc.layers[ln.index];
        CompositeNode n;
        n.record = &l;
        n.top = l.top, n.left = l.left, n.bottom = l.bottom, n.right = l.right;
        n.opacity = l.opacity;
        n.clipped = l.clipping != 0;
        n.visible = l.visible();
        LayerKind kind = kind_of(l);
        n.group = kind == LayerKind::Group || kind == LayerKind::Artboard;
        n.blend_key = n.group ? effective_blend_key(l) : l.blend_key;
        if (n.group) nodes_of(doc, ln.children, n.children);
        out.push_back(std::move(n));
    }
}

int colour_channels(ColorMode mode) {
    return mode == ColorMode::RGB || mode == ColorMode::Lab ? 3 : mode == ColorMode::CMYK ? 4 : 1;
}

}  // namespace

bool blend_mode_supported(const std::string& key) {
    for (const Mode& m : kModes)
        if (key == m.key) return true;
    return key == "pass";
}

LayerRows::LayerRows(const Document& doc, const Layer& l) : doc_(doc) {
    int32_t w = std::max(0, l.width()), h = std::max(0, l.height());
    if (size_t(w) * size_t(h) == 0) return;
    width_ = w;
    colours_ = colour_channels(doc.mode);
    size_t bytes = doc.row_bytes(uint32_t(w)) * size_t(h);
    auto fits = [&](const Channel* c) { return c != nullptr && c->width == w && c->height == h && c->data.size() >= bytes; };
    for (int k = 0; k < colours_; ++k) {
        planes_[k] = l.channel(int16_t(k));
        if (!fits(planes_[k])) return;
    }
    alpha_ = l.channel(-1);
    if (!fits(alpha_)) alpha_ = nullptr;
    ok_ = true;
}

void LayerRows::row(int32_t y, int32_t x, int32_t count, uint8_t* out) const {
    size_t at = size_t(y) * size_t(width_) + size_t(x);
    const uint8_t* a = alpha_ != nullptr && doc_.depth == 8 ? alpha_->data.data() + at : nullptr;
    if (doc_.depth == 8 && doc_.mode == ColorMode::RGB) {
        const uint8_t *r = planes_[0]->data.data() + at, *g = planes_[1]->data.data() + at, *b = planes_[2]->data.data() + at;
        for (int32_t k = 0; k < count; ++k, out += 4)
            out[0] = r[k], out[1] = g[k], out[2] = b[k], out[3] = a != nullptr ? a[k] : 255;
        return;
    }
    if (doc_.depth == 8 && colours_ == 1 && doc_.mode != ColorMode::Indexed && doc_.mode != ColorMode::Bitmap) {
        const uint8_t* v = planes_[0]->data.data() + at;
        for (int32_t k = 0; k < count; ++k, out += 4)
            out[0] = out[1] = out[2] = v[k], out[3] = a != nullptr ? a[k] : 255;
        return;
    }
    uint8_t c[4] = {0, 0, 0, 255};
    size_t bit_row = (size_t(width_) + 7) / 8;
    for (int32_t k = 0; k < count; ++k, out += 4) {
        size_t p = at + size_t(k);
        if (doc_.depth == 1) {
            size_t px = size_t(x) + size_t(k);
            c[0] = ((planes_[0]->data[size_t(y) * bit_row + px / 8] >> (7 - px % 8)) & 1) ? 0 : 255;
        } else {
            for (int i = 0; i < colours_; ++i) c[i] = sample8(planes_[i]->data, p, doc_.depth);
        }
        to_rgba(doc_, c, alpha_ != nullptr ? sample8(alpha_->data, p, doc_.depth) : 255, out);
    }
}

std::vector<uint8_t> layer_rgba(const Document& doc, const Layer& l) {
    LayerRows rows(doc, l);
    if (!rows.ok()) return {};
    int32_t w = l.width(), h = l.height();
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) rows.row(y, 0, w, &out[size_t(y) * w * 4]);
    return out;
}

std::vector<uint8_t> composite(const Document& doc, const std::vector<CompositeNode>& tree) {
    Compositor c(doc);
    std::vector<uint8_t> canvas(c.pixels() * 4, 0);
    c.nodes(tree, canvas.data());
    return canvas;
}

std::vector<uint8_t> composite(const Document& doc) {
    std::vector<CompositeNode> tree;
    nodes_of(doc, layer_tree(doc), tree);
    return composite(doc, tree);
}

}  // namespace psdfile
