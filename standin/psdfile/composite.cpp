// Compositing the visible layers of a document in 8-bit integers: each blend rounds once to the nearest
// value; a blend mode's formula is tabulated once for every backdrop and source value.
#include "composite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "color.h"
#include "layer_kinds.h"
#include "layer_pixels.h"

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

// Whether a clipped layer clips to the node at `k` (visible adjustments between them do not count).
bool clipped_follow(const std::vector<CompositeNode>& list, size_t k) {
    for (size_t j = k + 1; j < list.size(); ++j) {
        if (list[j].clipped) return true;
        if (!(list[j].visible && is_adjustment(list[j]))) return false;
    }
    return false;
}

// The index of a record among the document's layers (the count when it is none of them).
size_t index_of(const Document& doc, const Layer& l) {
    return &l >= doc.layers.data() && &l < doc.layers.data() + doc.layers.size() ? size_t(&l - doc.layers.data())
                                                                                   : doc.layers.size();
}

// `make` run with its LoadError naming the layer when it is one of the document's.
template <class F>
void naming(const Document& doc, const Layer& l, F make) {
    try {
        make();
    } catch (const LoadError& e) {
        size_t index = index_of(doc, l);
        if (index == doc.layers.size()) throw;
        throw layer_error(doc, index, e);
    }
}

}  // namespace

// A node made ready once for every row: its blend table, pixel source, mask and opacity; a group's children
// with the rows of their own (the group's isolated row, the coverage their clipped layers clip to).
struct Composer::Node {
    const CompositeNode* node = nullptr;
    const uint8_t* table = nullptr;
    std::unique_ptr<LayerRows> rows;  // the record's pixels (null: the node's own, or none)
    Channel own_mask;                 // a mask the record leaves encoded, decoded
    bool drawn = false;               // a layer with pixels to draw
    bool plain = false;               // no mask and full opacity: its alpha is its coverage
    bool clips_next = false;          // a clipped layer above clips to it
    const Channel* mask = nullptr;
    uint8_t mask_default = 255;
    uint32_t opacity = 255 * 255;     // opacity times fill opacity
    int32_t x0 = 0, x1 = 0;           // the canvas columns it covers
    std::vector<Node> children;
    std::vector<uint8_t> inner, base;  // a group's isolated row and its children's clip coverage
};

Composer::Composer(const Document& doc, const std::vector<CompositeNode>& tree)
    : doc_(doc), width_(int32_t(doc.width)), height_(int32_t(doc.height)) {
    size_t w = size_t(std::max(0, width_));
    src_.resize(w * 4), cover_.resize(w), mask_row_.resize(w), top_base_.resize(w);
    prepare(tree, top_);
}

Composer::~Composer() = default;

void Composer::prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out) {
    out.resize(list.size());
    for (size_t k = 0; k < list.size(); ++k) {
        const CompositeNode& n = list[k];
        Node& p = out[k];
        p.node = &n;
        p.table = blend_table(n.blend_key);
        p.clips_next = !n.clipped && clipped_follow(list, k);
        if (n.group) {
            prepare(n.children, p.children);
            p.base.resize(size_t(std::max(0, width_)));
            if (!(n.blend_key == "pass" && n.opacity == 255)) p.inner.resize(size_t(std::max(0, width_)) * 4);
            continue;
        }
        int32_t w = extent(n.left, n.right), h = extent(n.top, n.bottom);
        if (w <= 0 || h <= 0 || is_adjustment(n)) continue;
        if (n.own_pixels) {
            if (n.argb == nullptr || n.argb_count != size_t(w) * size_t(h)) continue;
        } else {
            const Layer* r = n.record;
            if (r == nullptr || r->top != n.top || r->left != n.left || r->bottom != n.bottom || r->right != n.right) continue;
            p.rows = std::make_unique<LayerRows>(doc_, *r);
            if (!p.rows->ok()) continue;
        }
        p.x0 = std::max(0, n.left), p.x1 = std::min(width_, n.right);
        if (p.x0 >= p.x1) continue;
        if (n.record != nullptr && n.record->mask.present && !(n.record->mask.flags & 0x02)) {
            p.mask = n.record->channel(-2);
            if (p.mask != nullptr && p.mask->encoded) {  // decoded for the compositor, the record left as it is
                p.own_mask = *p.mask;
                naming(doc_, *n.record, [&] { decode(doc_.source, doc_.source_size, doc_, *n.record, p.own_mask); });
                p.mask = &p.own_mask;
            }
            p.mask_default = n.record->mask.default_color;
        }
        p.opacity = uint32_t(n.opacity) * (n.record != nullptr ? fill_opacity(*n.record) : 255);
        p.plain = p.mask == nullptr && p.opacity == 255 * 255;
        p.drawn = true;
    }
}

void Composer::row(int32_t y, uint8_t* out) {
    std::memset(out, 0, size_t(std::max(0, width_)) * 4);
    if (y >= 0 && y < height_) nodes(top_, top_base_.data(), out, y);
}

void Composer::nodes(std::vector<Node>& list, uint8_t* base_px, uint8_t* canvas, int32_t y) {
    // The coverage of the last unclipped layer, for the clipped layers above it: none, full (a group) or
    // per pixel (in base_px).
    enum { kNone, kFull, kPixels } base = kNone;
    for (Node& p : list) {
        const CompositeNode& n = *p.node;
        if (!n.visible) {
            if (!n.clipped) base = kNone;
            continue;
        }
        if (n.group) {
            group(p, canvas, y);
            if (!n.clipped) base = kFull;
            continue;
        }
        if (is_adjustment(n)) continue;  // adjustments are not applied
        if (n.clipped) {
            if (base != kNone) layer(p, canvas, y, base == kPixels ? base_px : nullptr, nullptr);
            continue;
        }
        if (p.clips_next) {
            std::memset(base_px, 0, size_t(width_));
            layer(p, canvas, y, nullptr, base_px);
            base = kPixels;
        } else {
            layer(p, canvas, y, nullptr, nullptr);
            base = kNone;  // no clipped layer uses it
        }
    }
}

void Composer::group(Node& p, uint8_t* canvas, int32_t y) {
    const CompositeNode& n = *p.node;
    if (p.inner.empty()) {  // passes through
        nodes(p.children, p.base.data(), canvas, y);
        return;
    }
    std::memset(p.inner.data(), 0, p.inner.size());
    nodes(p.children, p.base.data(), p.inner.data(), y);
    for (int32_t x = 0; x < width_; ++x) cover_[size_t(x)] = uint8_t(div255(p.inner[size_t(x) * 4 + 3] * uint32_t(n.opacity)));
    blend_row(canvas, p.inner.data(), cover_.data(), 1, width_, p.table);
}

// Blends row `y` of a pixel layer onto the canvas row, within `clip` (a coverage per canvas pixel) when
// given; writes its own coverage (before the clip) into `coverage` when given.
void Composer::layer(Node& p, uint8_t* canvas, int32_t y, const uint8_t* clip, uint8_t* coverage) {
    const CompositeNode& n = *p.node;
    if (!p.drawn || y < n.top || y >= n.bottom) return;
    int32_t count = p.x1 - p.x0;
    uint8_t* src = src_.data();
    // Edges are any int32 a file holds: their differences are taken in 64 bits. A drawn node lies on the
    // canvas, so the row and column within it fit an int32.
    int32_t row_in = int32_t(int64_t(y) - n.top), column_in = int32_t(int64_t(p.x0) - n.left);
    if (p.rows) {
        p.rows->row(row_in, column_in, count, src);
    } else {
        const uint32_t* px = n.argb + size_t(row_in) * size_t(int64_t(n.right) - n.left) + size_t(column_in);
        for (int32_t k = 0; k < count; ++k) {
            uint32_t v = px[k];
            uint8_t* d = src + size_t(k) * 4;
            d[0] = uint8_t(v >> 16), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v), d[3] = uint8_t(v >> 24);
        }
    }
    uint8_t* row = canvas + size_t(p.x0) * 4;
    if (p.plain && clip == nullptr && coverage == nullptr) {  // the source's alpha is its coverage
        blend_row(row, src, src + 3, 4, count, p.table);
        return;
    }
    if (p.mask != nullptr) mask_values(*n.record, *p.mask, p.mask_default, p.x0, count, y);
    for (int32_t k = 0; k < count; ++k) {
        uint32_t a = src[size_t(k) * 4 + 3];
        if (p.mask != nullptr) a = div255(a * mask_row_[size_t(k)]);
        if (coverage != nullptr) coverage[p.x0 + k] = uint8_t(a);
        if (clip != nullptr) a = div255(a * clip[p.x0 + k]);
        if (p.opacity != 255 * 255) a = (a * p.opacity + 255 * 255 / 2) / (255 * 255);
        cover_[size_t(k)] = uint8_t(a);
    }
    blend_row(row, src, cover_.data(), 1, count, p.table);
}

// The mask's values over `count` columns of the canvas row `y` from column `x0`, into mask_row_.
void Composer::mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t count, int32_t y) {
    int64_t my = int64_t(y) - l.mask.top;
    size_t bytes = doc_.depth == 16 ? 2 : doc_.depth == 32 ? 4 : 1;
    bool inside = my >= 0 && my < m.height && !m.data.empty() &&
                  m.data.size() >= size_t(m.width) * size_t(m.height) * bytes;
    for (size_t k = 0; k < size_t(count); ++k) {
        int64_t mx = int64_t(x0) + int64_t(k) - l.mask.left;
        mask_row_[k] = inside && mx >= 0 && mx < m.width ? sample8(m.data, size_t(my) * size_t(m.width) + size_t(mx), doc_.depth)
                                                         : fallback;
    }
}

namespace {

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

}  // namespace

bool blend_mode_supported(const std::string& key) {
    for (const Mode& m : kModes)
        if (key == m.key) return true;
    return key == "pass";
}

LayerRows::LayerRows(const Document& doc, const Layer& l) : doc_(doc), layer_(l) {
    naming(doc, l, [&] { pixels_ = std::make_unique<LayerPixels>(doc, l); });
}

LayerRows::~LayerRows() = default;

bool LayerRows::ok() const { return pixels_->ok(); }

void LayerRows::row(int32_t y, int32_t x, int32_t count, uint8_t* out) {
    naming(doc_, layer_, [&] { pixels_->rgba(y, x, count, out); });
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
    Composer c(doc, tree);
    return whole_rgba(c, doc.width, doc.height);
}

std::vector<CompositeNode> layer_nodes(const Document& doc) {
    std::vector<CompositeNode> tree;
    nodes_of(doc, layer_tree(doc), tree);
    return tree;
}

std::vector<uint8_t> composite(const Document& doc) { return composite(doc, layer_nodes(doc)); }

}  // namespace psdfile
