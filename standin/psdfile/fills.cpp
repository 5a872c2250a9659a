// Reading fills from descriptors and drawing them: a colour fills every pixel, gradients and patterns
// draw from their tables (gradients.cpp, patterns.cpp).
#include "fills.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "colour_profiles.h"
#include "gray_levels.h"
#include "layer_kinds.h"

namespace psdfile {

namespace {

namespace icc = imaging::icc;

// Whether a descriptor's colour is a gray of the document's own ('Grsc'): its level is a sample already.
bool own_gray(const DValue* colour) { return colour != nullptr && colour->klass == "Grsc"; }

// Whether every colour stop of a fill's gradient is a gray of the document's own, or the foreground's or the
// background's (black and white).
bool own_gray_stops(const DValue& d) {
    // A fill with no gradient or no stop list counts as own gray, so read_fill() leaves its
    // colours unconverted.
    const DValue* g = d.object("Grad");
    const DValue* list = g != nullptr ? g->get("Clrs") : nullptr;
    if (list == nullptr || !list->is(DValue::Type::List)) return true;
    // A stop without a 'Clr ' object passes too. One stop of any other colour class makes the
    // answer false, and then the whole ramp is converted, not just that stop's part.
    for (const DValue& s : list->list)
        if (s.is(DValue::Type::Object) && s.object("Clr ") != nullptr && !own_gray(s.object("Clr "))) return false;
    return true;
}

// The RGBA entries `px` (four samples apart: 8-bit, or floats from 0 to 1) each the gray `t` gives its colour
// (samples of the same type both sides: at 8 bits as ARGB words written into the document's layers take them,
// floats unrounded), their alpha kept; a neutral one kept where `keeps_neutral`.
template <class S>
void grays(const icc::Transform& t, bool keeps_neutral, S* px, size_t count) {
    // The transform takes separate planes, so the interleaved entries are gathered in runs of at
    // most kSteps, which keeps the scratch arrays on the stack at a fixed size.
    constexpr size_t kRun = Gradient::kSteps;
    for (size_t from = 0; from < count; from += kRun) {
        const size_t n = std::min(kRun, count - from);
        S rgb[3][kRun], got[kRun];
        size_t at[kRun], m = 0;
        for (size_t i = 0; i < n; ++i) {
            const S* c = px + (from + i) * 4;
            // Skipped entries leave no gap: the planes are packed by m, and at[] remembers which
            // entry each packed colour came from so its gray can be written back there.
            if (keeps_neutral && c[0] == c[1] && c[1] == c[2]) continue;
            rgb[0][m] = c[0], rgb[1][m] = c[1], rgb[2][m] = c[2], at[m++] = from + i;
        }
        if (m == 0) continue;
        const void* in[3] = {rgb[0], rgb[1], rgb[2]};
        void* out[1] = {got};
        t.planes(in, out, m);
        for (size_t j = 0; j < m; ++j) {
            S* c = px + at[j] * 4;
            // The clamp keeps the callers' later rounding to a byte from wrapping: a level of 1.01
            // would round to 258 and be stored as 2.
            c[0] = c[1] = c[2] = std::clamp(got[j], S(0), S(std::is_floating_point_v<S> ? 1 : 255));
        }
    }
}

}  // namespace

void fill_in_document_gray(const Document& doc, Fill& f) {
    if (doc.mode != ColorMode::Grayscale || (doc.depth != 8 && doc.depth != 16 && doc.depth != 32)) return;
    // Patterns are left out because PatternCache::get() has already converted their tiles. The
    // kind must be set before this call, since a fill of kind None is returned unchanged.
    if (f.kind != FillKind::Solid && f.kind != FillKind::Gradient) return;
    const icc::ProfileRef profile = colour_profile(doc);
    // A neutral colour is its own level in the default profile of 8 and 16 bits (the sRGB tone curve), exactly.
    const bool keeps_neutral = profile == icc::default_for(icc::Space::Gray, 1) && doc.depth != 32;
    if (doc.depth == 8) {  // as ARGB words written into its layers take them
        const GrayLevels& levels = *gray_levels(profile);
        if (f.kind == FillKind::Solid) {
            levels.samples(f.colour, 1);
        } else {
            std::vector<uint8_t>& ramp = f.gradient.ramp;
            levels.samples(ramp.data(), ramp.size() / 4);
            std::vector<float>& fine = f.gradient.fine;
            // The float ramp is rebuilt from the converted bytes, so that rows drawn as floats and
            // as 8 bits show the same levels. Left alone, it would still hold the unconverted
            // colours.
            if (fine.size() == ramp.size())
                for (size_t k = 0; k < ramp.size(); ++k) fine[k] = ramp[k] * (1.0f / 255.0f);
        }
        return;
    }
    const icc::TransformRef t = icc::transform(icc::srgb(), 4, profile, 4);
    if (f.kind == FillKind::Solid) {
        // The alpha of 1 only fills the fourth place: grays() neither reads nor writes it, and the
        // fill's own alpha stays in colour[3].
        float c[4] = {f.colour[0] / 255.0f, f.colour[1] / 255.0f, f.colour[2] / 255.0f, 1};
        grays(*t, keeps_neutral, c, 1);
        // A level of 0 or more makes the float fill_rows() use it instead of the byte. A level of
        // 0.5 is drawn as 0.5, where the byte 128 would give about 0.502.
        f.gray = c[0];
        f.colour[0] = f.colour[1] = f.colour[2] = uint8_t(std::lround(c[0] * 255));
    } else {
        std::vector<float>& fine = f.gradient.fine;
        std::vector<uint8_t>& ramp = f.gradient.ramp;
        if (fine.size() != ramp.size()) return;
        grays(*t, keeps_neutral, fine.data(), fine.size() / 4);
        // The 8-bit ramp is taken from the converted floats, after grays(), so both hold the same
        // gradient and differ by rounding alone.
        for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = uint8_t(std::lround(double(fine[k]) * 255));
    }
}

void tile_in_document_gray(const Document& doc, PatternTile& tile) {
    if (doc.mode != ColorMode::Grayscale || (doc.depth != 8 && doc.depth != 16 && doc.depth != 32)) return;
    const size_t n = size_t(tile.width) * size_t(tile.height);
    // The loops below trust four bytes for each pixel, so a tile whose buffer does not match its
    // size is left as it is.
    if (tile.rgba.size() != n * 4) return;
    const icc::ProfileRef profile = colour_profile(doc);
    // At 8 bits `fine` is not filled here; where it is empty, the float fill_rows() widens the
    // 8-bit rows instead.
    if (doc.depth == 8) return gray_levels(profile)->samples(tile.rgba.data(), n);
    tile.fine.resize(n * 4);
    for (size_t k = 0; k < n * 4; ++k) tile.fine[k] = tile.rgba[k] * (1.0f / 255.0f);
    const bool keeps_neutral = profile == icc::default_for(icc::Space::Gray, 1) && doc.depth != 32;
    grays(*icc::transform(icc::srgb(), 4, profile, 4), keeps_neutral, tile.fine.data(), n);
    for (size_t k = 0; k < n * 4; ++k) tile.rgba[k] = uint8_t(std::lround(double(tile.fine[k]) * 255));
}

std::shared_ptr<const PatternTile> PatternCache::get(const Document& doc, const std::string& id) {
    // A null entry is returned like any other, so a pattern the document lacks is searched for
    // once. The identifier alone is the key, so one cache must serve one document.
    for (const auto& t : tiles)
        if (t.first == id) return t.second;
    auto tile = std::make_shared<PatternTile>();
    std::shared_ptr<const PatternTile> found;
    if (find_pattern(doc, id, *tile)) {
        // The tile is converted before it is shared, because from then on its users hold it as
        // const.
        if (doc.mode == ColorMode::Grayscale && !tile->gray) tile_in_document_gray(doc, *tile);
        found = std::move(tile);
    }
    tiles.emplace_back(id, found);
    return found;
}

Fill read_fill(const Document& doc, const DValue& d, const FillBox& box, PatternCache& patterns, FillKind kind) {
    Fill f;
    if (kind == FillKind::None)
        kind = d.object("Grad") ? FillKind::Gradient : d.object("Ptrn") ? FillKind::Pattern : FillKind::Solid;
    if (kind == FillKind::Gradient) {
        if (!read_gradient(d, f.gradient)) return f;
        FillBox canvas{0, 0, double(doc.width), double(doc.height)};
        f.gradient_at = place_gradient(f.gradient, f.gradient.align ? box : canvas);
    } else if (kind == FillKind::Pattern) {
        const DValue* p = d.object("Ptrn");
        if (p == nullptr) return f;
        f.pattern = patterns.get(doc, p->name("Idnt"));
        if (!f.pattern) return f;
        // The scale is a percentage: 50 gives 0.5, a missing one gives 1, and 0 is raised to 0.01.
        // The finiteness test is needed because std::clamp lets a NaN through.
        double scale = d.num("Scl ", 100) / 100;
        f.pattern_at.scale = std::isfinite(scale) ? std::clamp(scale, 0.01, 100.0) : 1;
        double px = 0, py = 0;
        if (const DValue* phase = d.object("phase")) px = phase->num("Hrzn", 0), py = phase->num("Vrtc", 0);
        // Each axis of the phase is checked by itself, so a non-finite value drops the shift on
        // that axis only and the origin stays at the box's corner.
        f.pattern_at.origin_x = std::isfinite(px) ? box.left + std::clamp(px, -1e6, 1e6) : box.left;
        f.pattern_at.origin_y = std::isfinite(py) ? box.top + std::clamp(py, -1e6, 1e6) : box.top;
    } else {
        double rgb[3];
        if (!descriptor_color(d.object("Clr "), rgb)) return f;
        for (int c = 0; c < 3; ++c) f.colour[c] = uint8_t(std::lround(rgb[c] * 255));
    }
    // The kind is set only once everything has been read, so each early return above yields kind
    // None. It must also come before fill_in_document_gray(), which acts on it.
    f.kind = kind;
    // A gray document's fills hold its grays (the levels of its own gray colours as they are).
    if (doc.mode == ColorMode::Grayscale &&
        (kind == FillKind::Solid ? !own_gray(d.object("Clr ")) : kind == FillKind::Gradient && !own_gray_stops(d)))
        fill_in_document_gray(doc, f);
    return f;
}

void fill_rows(const Fill& f, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    switch (f.kind) {
    case FillKind::Solid:
        for (int32_t k = 0; k < count; ++k) std::memcpy(out + size_t(k) * 4, f.colour, 4);
        break;
    case FillKind::Gradient: gradient_row(f.gradient, f.gradient_at, y, x, count, out); break;
    // The pattern is dereferenced unchecked: a fill of kind Pattern must hold a tile, which
    // read_fill() ensures by returning kind None without one.
    case FillKind::Pattern: pattern_row(*f.pattern, f.pattern_at, y, x, count, out); break;
    case FillKind::None: break;
    }
}

void fill_rows(const Fill& f, int32_t y, int32_t x, int32_t count, float* out) {
    if (f.kind == FillKind::Gradient) {
        gradient_row(f.gradient, f.gradient_at, y, x, count, out);
        return;
    }
    if (f.kind == FillKind::Pattern && !f.pattern->fine.empty()) {
        pattern_row(*f.pattern, f.pattern_at, y, x, count, out);
        return;
    }
    if (f.kind == FillKind::Solid && f.gray >= 0) {
        // Only the gray level is held unrounded; alpha comes from the 8-bit colour.
        const float px[4] = {f.gray, f.gray, f.gray, f.colour[3] * (1.0f / 255.0f)};
        for (int32_t k = 0; k < count; ++k) std::memcpy(out + size_t(k) * 4, px, sizeof px);
        return;
    }
    // The 8-bit rows a piece at a time, widened.
    uint8_t bytes[256 * 4];
    for (int32_t k = 0; k < count; k += 256) {
        // A count of 600 is drawn in pieces of 256, 256 and 88 pixels.
        const int32_t n = std::min<int32_t>(256, count - k);
        fill_rows(f, y, x + k, n, bytes);
        // Kind None leaves `bytes` unwritten, so this return must come before the copy, or
        // uninitialised values would reach `out`.
        if (f.kind == FillKind::None) return;
        for (int32_t i = 0; i < n * 4; ++i) out[size_t(k) * 4 + size_t(i)] = bytes[i] * (1.0f / 255.0f);
    }
}

FillBox fill_box(const Document& doc, const Layer& layer) {
    int32_t path[4];
    // Bounds without width or height, such as a straight line's, are passed over in favour of the
    // layer's rectangle.
    if (vector_bounds(layer, doc, path) && path[2] > path[0] && path[3] > path[1])
        return FillBox{double(path[0]), double(path[1]), double(path[2]), double(path[3])};
    if (layer.width() > 0 && layer.height() > 0)
        return FillBox{double(layer.left), double(layer.top), double(layer.right), double(layer.bottom)};
    return FillBox{0, 0, double(doc.width), double(doc.height)};
}

Fill layer_fill(const Document& doc, const Layer& layer, PatternCache& patterns) {
    DValue d;
    const FillBox box = fill_box(doc, layer);
    for (const char* key : {"SoCo", "GdFl", "PtFl"})
        if (const TaggedBlock* b = layer.block(key)) {
            // The first of the three blocks present decides: if its descriptor cannot be read the
            // layer has no fill, and neither the later keys nor 'vscg' are tried.
            if (!read_versioned_descriptor(b->data, 0, d)) return Fill{};
            return read_fill(doc, d, box, patterns, key[0] == 'S' ? FillKind::Solid : key[0] == 'G' ? FillKind::Gradient
                                                                                                     : FillKind::Pattern);
        }
    const TaggedBlock* content = layer.block("vscg");
    if (content == nullptr) return Fill{};
    if (const TaggedBlock* stroke = layer.block("vstk")) {
        DValue s;
        // The fill is off only where the stroke settings can be read and say so; unreadable
        // settings or a missing 'fillEnabled' leave it on.
        if (read_versioned_descriptor(stroke->data, 0, s) && !s.boolean("fillEnabled", true)) return Fill{};
    }
    if (!read_versioned_descriptor(content->data, 4, d)) return Fill{};
    // No kind is passed here, so read_fill() picks it from what the descriptor holds.
    return read_fill(doc, d, box, patterns);
}

bool artboard_fill(const Document& doc, const Layer& layer, int32_t rect[4], Fill& out) {
    // `rect` is handed to artboard_rect() before any check, so its contents mean something only
    // when the result is true.
    if (!artboard_rect(layer, rect) || rect[2] <= rect[0] || rect[3] <= rect[1]) return false;
    const TaggedBlock* b = layer.block("artb");
    if (b == nullptr) b = layer.block("artd");
    if (b == nullptr) b = layer.block("abdd");
    DValue d;
    if (b == nullptr || !read_versioned_descriptor(b->data, 0, d)) return false;
    const double type = d.num("artboardBackgroundType", 1);
    // Resetting `out` clears what an earlier fill left, above all a gray level of 0 or more, which
    // the float rows would draw instead of the colour set below.
    out = Fill{};
    out.kind = FillKind::Solid;
    if (type == 2) {
        out.colour[0] = out.colour[1] = out.colour[2] = 0;
    } else if (type == 4) {
        double rgb[3];
        if (!descriptor_color(d.object("Clr "), rgb)) return false;
        for (int c = 0; c < 3; ++c) out.colour[c] = uint8_t(std::lround(rgb[c] * 255));
        if (doc.mode == ColorMode::Grayscale && !own_gray(d.object("Clr "))) fill_in_document_gray(doc, out);
    } else if (type == 1) {
        out.colour[0] = out.colour[1] = out.colour[2] = 255;
    } else {
        // By now `out` is already a solid black fill, so callers must go by the result and not by
        // its kind; the same holds for an unreadable colour above.
        return false;  // transparent
    }
    return true;
}

}  // namespace psdfile
