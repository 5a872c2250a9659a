// Drawn text's glyphs as masks of coverage (drawing_text.h): each glyph filled once by the font's outline at
// its origin's phase (to a fraction of a pixel) and kept, for the process, in a cache keyed by font, size,
// rendering and glyph (bounded in bytes, shared by every thread under one lock); a text's mask is its
// glyphs' masks added at their places.
#include "drawing/drawing_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace standin::drawing::text {

namespace {

// A glyph's origin is placed to 1/16 of a pixel each way where it is smoothed, and to cairo's own unit of
// 1/256 where it is aliased (whose pixels a shift of less than that would flip).
constexpr int kSmoothPhases = 16, kAliasedPhases = 256;
int phases_of(cairo_antialias_t antialias) { return antialias == CAIRO_ANTIALIAS_NONE ? kAliasedPhases : kSmoothPhases; }
constexpr size_t kCacheBytes = size_t(32) << 20;  // masks kept; past it the cache starts again empty

struct Mask {
    int32_t left = 0, top = 0, width = 0, height = 0;  // from the glyph's whole-pixel origin
    std::vector<uint8_t> cover;                          // width x height, rows packed
};

struct Key {
    const void* face;
    double size, scale;  // the font's em and its scale to pixels
    unsigned long options, index;
    int antialias, phase_x, phase_y;
    bool operator==(const Key& o) const {
        return face == o.face && size == o.size && scale == o.scale && options == o.options && index == o.index &&
               antialias == o.antialias && phase_x == o.phase_x && phase_y == o.phase_y;
    }
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        uint64_t bits, size;
        std::memcpy(&bits, &k.scale, sizeof bits);
        std::memcpy(&size, &k.size, sizeof size);
        uint64_t h = reinterpret_cast<uintptr_t>(k.face) * 0x9E3779B97F4A7C15ull;
        h ^= bits + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= size * 0x94D049BB133111EBull + uint64_t(k.options) + (h << 6) + (h >> 2);
        h ^= uint64_t(k.index) << 16 ^ uint64_t(k.phase_x) << 8 ^ uint64_t(k.phase_y) << 4 ^ uint64_t(k.antialias);
        return size_t(h * 0xBF58476D1CE4E5B9ull);
    }
};

struct Cache {
    std::mutex guard;
    std::unordered_map<Key, std::shared_ptr<const Mask>, KeyHash> masks;
    size_t bytes = 0;
};
Cache& cache() {
    static Cache* c = new Cache;  // held for the process: drawings on other threads may run at exit
    return *c;
}

// The glyph's coverage at phase (px, py) of a pixel, filled by its outline as a path fill of the text fills
// it: `font` scales it by `scale` with no turn, the context's antialiasing `antialias`.
std::shared_ptr<const Mask> filled(cairo_scaled_font_t* font, unsigned long index, double scale, double px, double py,
                                   cairo_antialias_t antialias) {
    auto m = std::make_shared<Mask>();
    const cairo_glyph_t g{index, 0, 0};
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(font, &g, 1, &e);
    if (!(e.width > 0 && e.height > 0) || !std::isfinite(e.x_bearing + e.y_bearing + e.width + e.height)) return m;
    const double x0 = px + e.x_bearing * scale, y0 = py + e.y_bearing * scale;
    m->left = int32_t(std::floor(x0)) - 1, m->top = int32_t(std::floor(y0)) - 1;
    m->width = int32_t(std::ceil(x0 + e.width * scale)) + 1 - m->left;
    m->height = int32_t(std::ceil(y0 + e.height * scale)) + 1 - m->top;
    if (m->width <= 0 || m->height <= 0 || int64_t(m->width) * m->height > (int64_t(1) << 24)) return std::make_shared<Mask>();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, m->width, m->height);
    cairo_t* cr = cairo_create(s);
    cairo_matrix_t at{scale, 0, 0, scale, px - m->left, py - m->top};
    cairo_set_matrix(cr, &at);
    cairo_set_scaled_font(cr, font);
    cairo_set_antialias(cr, antialias);
    cairo_glyph_path(cr, &g, 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && data != nullptr) {
        m->cover.resize(size_t(m->width) * size_t(m->height));
        for (int32_t y = 0; y < m->height; ++y)
            std::memcpy(m->cover.data() + size_t(y) * size_t(m->width), data + size_t(y) * size_t(stride), size_t(m->width));
    } else {
        m->width = m->height = 0;
    }
    cairo_surface_destroy(s);
    return m;
}

// The mask of glyph `index` of `font` at the phase, from the cache where the font lasts for the process
// (`face` names it), else filled for this drawing alone.
std::shared_ptr<const Mask> mask_of(cairo_scaled_font_t* font, const void* face, unsigned long index, double scale,
                                    int phase_x, int phase_y, cairo_antialias_t antialias) {
    const double phases = phases_of(antialias);
    if (face == nullptr) return filled(font, index, scale, phase_x / phases, phase_y / phases, antialias);
    cairo_matrix_t size;
    cairo_scaled_font_get_font_matrix(font, &size);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_scaled_font_get_font_options(font, o);
    const unsigned long options = cairo_font_options_hash(o);
    cairo_font_options_destroy(o);
    const Key key{face, size.xx, scale, options, index, int(antialias), phase_x, phase_y};
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.guard);
        if (auto at = c.masks.find(key); at != c.masks.end()) return at->second;
    }
    std::shared_ptr<const Mask> made = filled(font, index, scale, phase_x / phases, phase_y / phases, antialias);
    std::lock_guard<std::mutex> lock(c.guard);
    const size_t bytes = made->cover.size() + sizeof(Mask) + 64;
    if (c.bytes + bytes > kCacheBytes) c.masks.clear(), c.bytes = 0;  // masks lent out stay alive with their holders
    if (c.masks.emplace(key, made).second) c.bytes += bytes;
    return made;
}

}  // namespace

cairo_surface_t* glyph_coverage(const std::vector<std::pair<uint8_t, cairo_glyph_t>>& placed, Glyphs& glyphs,
                                const cairo_matrix_t& m, cairo_antialias_t antialias, int32_t width, int32_t height,
                                const Extras& extras, int32_t box[4]) {
    struct At {
        std::shared_ptr<const Mask> mask;
        int32_t x, y;
    };
    std::vector<At> laid;
    laid.reserve(placed.size());
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    const double scale = m.xx;
    const int phases = phases_of(antialias);
    for (const auto& [k, g] : placed) {
        const double dx = m.xx * g.x + m.x0, dy = m.yy * g.y + m.y0;
        if (!std::isfinite(dx + dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) continue;
        int64_t ix = int64_t(std::floor(dx)), iy = int64_t(std::floor(dy));
        int qx = int(std::lround((dx - double(ix)) * phases)), qy = int(std::lround((dy - double(iy)) * phases));
        if (qx == phases) qx = 0, ++ix;
        if (qy == phases) qy = 0, ++iy;
        std::shared_ptr<const Mask> mask = mask_of(glyphs.font(k), glyphs.lasting_face(k), g.index, scale, qx, qy, antialias);
        if (mask->width == 0) continue;
        const int64_t l = ix + mask->left, t = iy + mask->top;
        if (l >= width || t >= height || l + mask->width <= 0 || t + mask->height <= 0) continue;
        x0 = std::min(x0, std::max<int64_t>(l, 0)), y0 = std::min(y0, std::max<int64_t>(t, 0));
        x1 = std::max(x1, std::min<int64_t>(l + mask->width, width)), y1 = std::max(y1, std::min<int64_t>(t + mask->height, height));
        laid.push_back({std::move(mask), int32_t(l), int32_t(t)});
    }
    if (extras.rules != nullptr && extras.rules->num_data > 0) {  // the rules' pixels, a pixel either side
        const double* r = extras.rules_extent;
        x0 = std::min<int64_t>(x0, std::clamp<int64_t>(int64_t(std::floor(r[0])) - 1, 0, width));
        y0 = std::min<int64_t>(y0, std::clamp<int64_t>(int64_t(std::floor(r[1])) - 1, 0, height));
        x1 = std::max<int64_t>(x1, std::clamp<int64_t>(int64_t(std::ceil(r[2])) + 1, 0, width));
        y1 = std::max<int64_t>(y1, std::clamp<int64_t>(int64_t(std::ceil(r[3])) + 1, 0, height));
    }
    if (x0 >= x1 || y0 >= y1) return nullptr;
    box[0] = int32_t(x0), box[1] = int32_t(y0), box[2] = int32_t(x1), box[3] = int32_t(y1);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_A8, box[2] - box[0], box[3] - box[1]);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_surface_flush(out);
    unsigned char* data = cairo_image_surface_get_data(out);
    const size_t stride = size_t(cairo_image_surface_get_stride(out));
    // Glyphs that overlap add their coverage, up to all of the pixel.
    for (const At& a : laid) {
        const Mask& mk = *a.mask;
        const int32_t from_y = std::max(a.y, box[1]), to_y = std::min(a.y + mk.height, box[3]);
        const int32_t from_x = std::max(a.x, box[0]), to_x = std::min(a.x + mk.width, box[2]);
        for (int32_t y = from_y; y < to_y; ++y) {
            unsigned char* row = data + size_t(y - box[1]) * stride;
            const uint8_t* src = mk.cover.data() + size_t(y - a.y) * size_t(mk.width);
            for (int32_t x = from_x; x < to_x; ++x) {
                const unsigned v = row[x - box[0]] + src[x - a.x];
                row[x - box[0]] = uint8_t(std::min(v, 255u));
            }
        }
    }
    cairo_surface_mark_dirty(out);
    if ((extras.rules != nullptr && extras.rules->num_data > 0) || extras.clipped) {
        // the rules added as the glyphs are, then everything outside the clip taken away
        cairo_t* cr = cairo_create(out);
        cairo_matrix_t at = m;
        at.x0 -= box[0], at.y0 -= box[1];
        cairo_set_matrix(cr, &at);
        cairo_set_antialias(cr, antialias);
        if (extras.rules != nullptr && extras.rules->num_data > 0) {
            cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
            cairo_append_path(cr, extras.rules);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        }
        if (extras.clipped) {
            cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
            cairo_rectangle(cr, extras.clip[0], extras.clip[1], extras.clip[2], extras.clip[3]);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(out);
    }
    cairo_surface_set_device_offset(out, -box[0], -box[1]);
    return out;
}

}  // namespace standin::drawing::text
