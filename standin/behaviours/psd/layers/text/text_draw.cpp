// A text layer drawn anew from its type data (the portions' as they are now): laid out and drawn by the text
// engine (imaging/text_layout.h) through the block's transform; the layer's pixels become the drawing and
// its bounds the drawing's ink. A layer made here stands as point text from its place (its first line
// below it). An empty text leaves an empty layer at its place.
#include "psd/layers/text/text_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "psd/psd_documents.h"
#include "psd/layers/text/text_runs.h"
#include "standin/imaging/colour.h"
#include "standin/psdfile/channel_planes.h"
#include "standin/psdfile/layer_pixels.h"
#include "standin/imaging/text_layout.h"

using namespace standin;
using Tag = py::Value::Tag;

namespace standin::text_model {

namespace {

// Text in a layer kept at depth: its paints (fill and stroke colours) at the depth wherever the text covers a
// pixel, its coverage the alpha. A pixel of text of one paint is that paint. Where there are several, each
// drawn pixel's colour is matched to the paint it is (within what its rounding at 8 bits and its alpha allow),
// else to the mix of the two paints nearest it, and that paint or mix is made of the paints at the depth;
// a pixel no mix of two paints explains keeps its drawn colour, widened. The drawn colour, made straight from
// 8 bits, is a paint only to within 255 / (2 x alpha) levels.
class Paints {
public:
    // The block's paints; none where it has more than kMostPaints.
    explicit Paints(const imaging::text::Block& block) {
        for (const auto& [length, style] : block.styles) {
            if (length == 0) continue;
            if ((style.fill && !add(style.fill_color)) || (style.stroke && !add(style.stroke_color))) {
                count_ = 0;
                return;
            }
        }
    }
    bool any() const { return count_ > 0; }
    // The paints made in the model and at the depth of the planes they are to be mixed into.
    void make_at(imaging::Model model, int bytes) {
        for (size_t k = 0; k < count_; ++k) at_depth_[k] = imaging::deep::colour_of(paints_[k], model, bytes);
    }
    // The colours of the drawn pixels `drawn` (`n` of them), samples [at, at + n) of the planes, made of the
    // paints where the text covers them.
    template <class T>
    void mix(const uint32_t* drawn, imaging::DeepImage& planes, size_t at, size_t n) const {
        for (size_t p = 0; p < n; ++p) {
            const uint32_t c = drawn[p];
            if ((c >> 24) == 0) continue;
            size_t i = 0, j = 0;
            double t = 1;
            if (count_ > 1) {
                const double alpha = double(c >> 24);
                const double near = 0.5 + 127.5 / alpha + 1;
                if (nearest(c, near, i, j, t) > near) continue;
            }
            for (int k = 0; k < planes.colours; ++k)
                planes.plane<T>(k).px[at + p] = imaging::Sample<T>::of(t * at_depth_[i].v[k] + (1 - t) * at_depth_[j].v[k]);
        }
    }

private:
    static constexpr size_t kMostPaints = 16;
    uint32_t paints_[kMostPaints];
    imaging::deep::Colour at_depth_[kMostPaints];
    size_t count_ = 0;

    bool add(uint32_t c) {
        c |= 0xFF000000u;
        if (std::find(paints_, paints_ + count_, c) != paints_ + count_) return true;
        if (count_ == kMostPaints) return false;
        paints_[count_++] = c;
        return true;
    }
    // The mix of paints i and j (t of i) nearest the drawn colour, and how far from it that mix lies; a paint
    // alone where one lies within `near` of it.
    double nearest(uint32_t c, double near, size_t& i, size_t& j, double& t) const {
        double best = HUGE_VAL;
        const double rgb[3] = {double(c >> 16 & 0xFF), double(c >> 8 & 0xFF), double(c & 0xFF)};
        for (size_t a = 0; a < count_; ++a)
            for (size_t b = a; b < count_; ++b) {
                double p[3], q[3], pq = 0, cq = 0;
                for (int k = 0; k < 3; ++k) {
                    p[k] = double(paints_[a] >> (16 - 8 * k) & 0xFF), q[k] = double(paints_[b] >> (16 - 8 * k) & 0xFF);
                    pq += (p[k] - q[k]) * (p[k] - q[k]), cq += (rgb[k] - q[k]) * (p[k] - q[k]);
                }
                const double u = pq > 0 ? std::clamp(cq / pq, 0.0, 1.0) : 1.0;
                double d = 0;
                for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(q[k] + u * (p[k] - q[k]) - rgb[k]));
                if (d < best) best = d, i = a, j = b, t = u;
            }
        double alone = HUGE_VAL;
        for (size_t a = 0; a < count_; ++a) {
            double d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(double(paints_[a] >> (16 - 8 * k) & 0xFF) - rgb[k]));
            if (d <= near && d < alone) alone = d, i = j = a, t = 1;
        }
        return std::min(best, alone);
    }
};

// The drawing made straight into planes of the layout the layer keeps (`header`'s): each row converted as
// ARGB pixels written into the layer are, then, in a layer kept at depth, its colours made of the paints.
class DrawnPlanes final : public imaging::text::Rows {
public:
    DrawnPlanes(const psdfile::Document& header, const Paints* paints) : header_(header), paints_(paints) {}
    imaging::DeepImage planes;
    bool failed = false;  // the planes could not be had

    bool begin(const imaging::text::Drawn& drawn) override {
        try {
            const imaging::storage::Unfilled whole;  // every row written whole
            planes = imaging::DeepImage(drawn.width, drawn.height, psdfile::sample_bytes(header_.depth),
                                        psdfile::model_of(header_.mode), psdfile::colour_channels(header_));
        } catch (const std::bad_alloc&) {
            failed = true;
            return false;
        }
        return true;
    }
    void row(int32_t y, const uint32_t* px) override {
        const size_t at = size_t(y) * size_t(planes.width), n = size_t(planes.width);
        psdfile::argb_into(header_, px, n, planes, at);
        if (paints_ != nullptr)
            imaging::with_sample_type(planes.bytes, [&](auto s) { paints_->mix<decltype(s)>(px, planes, at, n); });
    }
    // A warp's coverage at the depth of planes that keep one (their alpha).
    int deep_bytes() const override {
        return psdfile::keeps_depth(header_.mode, header_.depth) && psdfile::model_of(header_.mode) != imaging::Model::Multi
                   ? psdfile::sample_bytes(header_.depth)
                   : 1;
    }
    void coverage(int32_t y, const float* alpha) override {
        if (planes.bytes == 1 || planes.plane_count() <= planes.colours) return;
        imaging::with_sample_type(planes.bytes, [&](auto s) {
            using T = decltype(s);
            T* to = planes.plane<T>(planes.colours).px + size_t(y) * size_t(planes.width);
            for (int32_t x = 0; x < planes.width; ++x) to[x] = imaging::Sample<T>::of(double(alpha[x]) * imaging::Sample<T>::one);
        });
    }
    // The ink's rectangle of the rows given: each plane's rows of it moved to its start, in place.
    void crop(int32_t x, int32_t y, int32_t width, int32_t height) override {
        if (width <= 0 || height <= 0) {
            planes = imaging::DeepImage();
            return;
        }
        const size_t bytes = planes.bytes, to_stride = size_t(width) * bytes;
        for (auto& plane : planes.planes) {
            uint8_t* px = plane.data();
            for (int32_t r = 0; r < height; ++r)
                std::memmove(px + size_t(r) * to_stride, px + (size_t(y + r) * size_t(planes.width) + size_t(x)) * bytes, to_stride);
            plane.resize(to_stride * size_t(height));
        }
        planes.width = width, planes.height = height;
    }

private:
    const psdfile::Document& header_;
    const Paints* paints_;
};

// Makes the drawn planes the layer's pixels (its ARGB pixels their view), else, where its document keeps none
// of their layout after all, their ARGB view.
bool give_drawing(void* layer, const psdfile::Document& header, imaging::DeepImage&& planes) {
    bool set = false;
    if (!rasters::give_planes(layer, std::move(planes), set)) return false;
    if (set) return true;
    rasters::Raster r;
    r.width = planes.width, r.height = planes.height;
    r.px.resize(planes.count());
    psdfile::argb_view(header, planes, r.px.data());
    rasters::write(layer, std::move(r));
    return true;
}

}  // namespace


namespace {

// A made layer's rectangle when first drawn: left and top, right and bottom, each pair in one number (the
// first in its high 32 bits).
constexpr char kAnchor[] = "(text anchor)", kFarCorner[] = "(text far corner)";
constexpr char kDrawnAt[] = "(text drawn at)";  // the layer's place when it was last drawn
constexpr char kDrawn[] = "(text drawn)";        // what it was last drawn from (Drawn)
constexpr char kAdvanceScale[] = "(text advance scale)";  // a substitute's advances fitted to the writer's widths
constexpr char kHinted[] = "(text hinted)";  // 1 where the writer's drawing of the loaded layer is hinted, else 0

class Drawn final : public Object {
public:
    Drawn(psdfile::TypeData data, double dx, double dy) : Object(rasters::kept_type()), data(std::move(data)), dx(dx), dy(dy) {}
    const psdfile::TypeData data;
    const double dx, dy;
};

int64_t pair(int64_t a, int64_t b) { return int64_t(uint64_t(uint32_t(a)) << 32 | uint32_t(b)); }
int32_t high(int64_t v) { return int32_t(uint64_t(v) >> 32); }
int32_t low(int64_t v) { return int32_t(uint32_t(v)); }

imaging::text::Style style_of(const psdfile::StyleValues& v, const psdfile::TypeData& data) {
    imaging::text::Style s;
    if (v.font >= 0 && size_t(v.font) < data.fonts.size()) s.font = data.fonts[size_t(v.font)].name;
    s.size = v.size > 0 && std::isfinite(v.size) ? v.size : 12;  // as large as the drawing budget allows
    s.auto_leading = v.auto_leading, s.leading = v.leading;
    s.tracking = v.tracking, s.kerning = v.kerning, s.kern = v.auto_kerning;
    s.baseline_shift = v.baseline_shift;
    s.horizontal_scale = v.horizontal_scale > 0 ? v.horizontal_scale : 1;
    s.vertical_scale = v.vertical_scale > 0 ? v.vertical_scale : 1;
    s.faux_bold = v.faux_bold, s.faux_italic = v.faux_italic;
    s.caps = v.font_caps, s.position = v.font_baseline;
    s.underline = v.underline, s.strikethrough = v.strikethrough;
    s.ligatures = v.ligatures, s.discretionary_ligatures = v.discretionary_ligatures;
    s.fill = v.fill, s.stroke = v.stroke;
    s.fill_color = v.fill_color, s.stroke_color = v.stroke_color, s.stroke_width = v.stroke_width;
    return s;
}

imaging::text::Block block_of(const psdfile::TypeData& data, bool made) {
    imaging::text::Block b;
    b.text = data.text;
    for (const psdfile::StyleSpan& s : data.styles) b.styles.emplace_back(s.length, style_of(s.style, data));
    for (const psdfile::ParagraphSpan& p : data.paragraphs) {
        imaging::text::Paragraph q;
        q.justification = p.paragraph.justification;
        q.first_line_indent = p.paragraph.first_line_indent, q.start_indent = p.paragraph.start_indent;
        q.end_indent = p.paragraph.end_indent, q.space_before = p.paragraph.space_before;
        q.space_after = p.paragraph.space_after, q.auto_leading = p.paragraph.auto_leading;
        b.paragraphs.emplace_back(p.length, q);
    }
    b.box = data.box;
    std::copy(data.box_bounds, data.box_bounds + 4, b.box_bounds);
    std::copy(data.transform, data.transform + 6, b.transform);
    b.anti_alias = data.anti_alias;
    b.vertical = data.vertical;
    b.top_anchored = made;
    b.kinsoku = imaging::text::kinsoku_of(data.kinsoku_no_start, data.kinsoku_no_end);
    if (data.on_path && !data.path.empty()) {
        b.path = data.path;
        b.path_range[0] = data.path_range[0], b.path_range[1] = data.path_range[1];
        b.path_offset = data.path_offset;
    }
    if (data.warped) {
        b.warp.style = imaging::warp_style_named(data.warp.style);
        if (data.warp.custom) {
            for (size_t k = 0; k < 16; ++k) b.warp.mesh[k] = {data.warp.mesh[k], data.warp.mesh[16 + k]};
        } else if (b.warp.style == imaging::WarpStyle::Custom) {
            b.warp.mesh[0].x = std::nan("");  // a custom warp without its mesh cannot be drawn: drawn unwarped
        }
        b.warp.bend = data.warp.bend;
        b.warp.horizontal_distortion = data.warp.horizontal, b.warp.vertical_distortion = data.warp.vertical;
        b.warp.vertical = data.warp.rotated;
        b.warp.left = data.warp.bounds[0], b.warp.top = data.warp.bounds[1];
        b.warp.right = data.warp.bounds[2], b.warp.bottom = data.warp.bounds[3];
        // The bounds the block closes with, where it gives them: the warp spans them for every style.
        if (const double* f = data.warp_bounds; f[2] > f[0] && f[3] > f[1]) {
            b.warp.left = f[0], b.warp.top = f[1], b.warp.right = f[2], b.warp.bottom = f[3];
            b.warp_bounds_given = true;
        }
    }
    return b;
}

const py::Value* given(void* obj, const char* name) {
    const py::Value* v = psd_files::find(obj, name);
    return v != nullptr && v->tag != Tag::Null ? v : nullptr;
}

// Whether nothing a user can change of what a loaded text layer draws was given: its text data never made
// (its text and styles are the block's), no transform, box or update_text place set.
bool untouched(void* layer) {
    for (const char* name : {"TextData", "TransformMatrix", "TextBoundBox", "(update_text position)"})
        if (given(layer, name) != nullptr) return false;
    return true;
}

// The advances of the block's runs drawn in a family nearest in kind (not their font) scaled by `scale`.
void scale_substitutes(imaging::text::Block& block, double scale) {
    for (auto& [length, style] : block.styles)
        if (const imaging::text::Face* face = imaging::text::resolve(style.font); face != nullptr && face->by_kind)
            style.advance_scale = scale;
}

// The ink width of a block laid out and drawn with the advances of its substituted runs scaled by `scale`;
// -1 where it draws nothing.
double ink_width(imaging::text::Block block, double scale) {
    scale_substitutes(block, scale);
    imaging::text::Layout layout = imaging::text::lay_out(block);
    imaging::text::Drawn drawn;
    uint64_t needed = 0;
    if (layout.empty || !imaging::text::draw(block, layout, uint64_t(rasters::kMaxPixels), drawn, needed, nullptr)) return -1;
    return drawn.width;
}

// The scales found, by what they were found from: the type data, the faces their fonts resolved to (a face
// resolved again after the font rules changed is a face of its own) and the writer's width. A document
// opened again (a template filled many times) finds its layers' scales here instead of drawing twice more.
struct FoundScale {
    psdfile::TypeData data;
    std::vector<const imaging::text::Face*> faces;
    double writers, scale;
};
std::mutex found_guard;
std::deque<FoundScale> found_scales;  // the latest first, at most kFoundScales
constexpr size_t kFoundScales = 256;

bool same_drawing(const psdfile::TypeData& a, const psdfile::TypeData& b) {
    return a.box == b.box && a.anti_alias == b.anti_alias && psdfile::same_type_data(a, b);
}

// The scale of a loaded layer's substituted runs' advances that makes its own text, laid out again, as wide as
// the writer drew it (the layer's width in the file): found at its first drawing and kept on the layer, so
// that a changed text is laid out with the writer's widths too. 1 where every run's font or a
// metric-compatible substitute is installed, for vertical or warped text, and where the file's width tells
// none.
double advance_scale(void* layer, const psdfile::TypeData& was) {
    if (const py::Value* kept = psd_files::find(layer, kAdvanceScale); kept != nullptr && kept->tag != Tag::Null)
        return gen::double_of(*kept);
    double scale = 1;
    bool substituted = false;
    std::vector<const imaging::text::Face*> faces;
    for (const psdfile::StyleSpan& s : was.styles)
        if (s.style.font >= 0 && size_t(s.style.font) < was.fonts.size())
            if (const imaging::text::Face* face = imaging::text::resolve(was.fonts[size_t(s.style.font)].name)) {
                substituted = substituted || face->by_kind;
                faces.push_back(face);
            }
    const double writers = double(psd_files::get_int(layer, "Right") - psd_files::get_int(layer, "Left"));
    const bool measured = substituted && !was.vertical && !was.warped && writers > 2;
    if (measured) {
        std::lock_guard<std::mutex> lock(found_guard);
        for (const FoundScale& f : found_scales)
            if (f.writers == writers && f.faces == faces && same_drawing(f.data, was)) {
                psd_files::set(layer, kAdvanceScale, gen::of_double(f.scale));
                return f.scale;
            }
    }
    if (measured) {
        imaging::text::Block block = block_of(was, false);
        // The ink's width is the advances' sum scaled and the side bearings: two drawings find both.
        const double at_one = ink_width(block, 1);
        if (at_one > 2) {
            const double first = std::clamp(writers / at_one, 0.5, 2.0);
            const double at_first = ink_width(block, first);
            scale = std::abs(at_first - at_one) > 0.5 ? 1 + (writers - at_one) * (first - 1) / (at_first - at_one) : first;
            if (!std::isfinite(scale)) scale = first;
            scale = std::clamp(scale, 0.5, 2.0);
        }
        std::lock_guard<std::mutex> lock(found_guard);
        found_scales.push_front({was, std::move(faces), writers, scale});
        if (found_scales.size() > kFoundScales) found_scales.pop_back();
    }
    psd_files::set(layer, kAdvanceScale, gen::of_double(scale));
    return scale;
}

// Whether the writer drew a loaded layer hinted: the pixels its file holds for it (whatever was done to the
// layer since) have edges, and every alpha is a multiple of 17 (its 16 levels; an unhinted drawing has 17, in
// steps of 16). Found at the first question and kept on the layer; false for a layer whose pixels do not read.
bool writer_hinted(void* layer) {
    if (const py::Value* kept = psd_files::find(layer, kHinted); kept != nullptr && kept->tag != Tag::Null)
        return gen::int_of(*kept) != 0;
    constexpr int64_t kMostLooked = int64_t(1) << 24;  // pixels: a text layer's drawing is far smaller
    bool hinted = false;
    if (const psd_files::Record* record = psd_files::kept_record(layer)) {
        const psdfile::Layer& l = record->file()->doc.layers[record->index()];
        rasters::Raster r;
        if (int64_t(std::max(0, l.width())) * std::max(0, l.height()) <= kMostLooked && record->make(r)) {
            bool edge = false, steps = true;
            for (size_t k = 0; k < r.px.size() && steps; ++k) {
                const uint32_t a = r.px[k] >> 24;
                edge = edge || (a != 0 && a != 255);
                steps = a % 17 == 0;
            }
            hinted = edge && steps;
        }
        if (py::py_error_pending()) gen::clear_pending();
    }
    psd_files::set(layer, kHinted, gen::of_int(hinted ? 1 : 0));
    return hinted;
}

std::string layer_name(void* layer) {
    const py::Value* name = psd_files::find(layer, "Name");
    return name != nullptr && name->tag == Tag::String ? to_utf8(name->text) : std::string();
}

}  // namespace

bool block_warp(const psdfile::TypeData& data, imaging::WarpSpec& out) {
    imaging::text::Block block = block_of(data, false);
    out = block.warp;
    if (!data.warped) out.style = imaging::WarpStyle::None;
    const bool given = out.right > out.left && out.bottom > out.top;
    if (given && (out.style == imaging::WarpStyle::Custom || block.warp_bounds_given)) {
        if (out.style != imaging::WarpStyle::Custom) imaging::flat_mesh(out.left, out.top, out.right, out.bottom, out.mesh);
        return true;
    }
    // The text's own bounds, as it is laid out.
    const imaging::text::Layout layout = imaging::text::lay_out(block);
    const double* own = layout.bounds[2] > layout.bounds[0] ? layout.bounds : layout.ink;
    out.left = own[0], out.top = own[1], out.right = own[2], out.bottom = own[3];
    if (out.style != imaging::WarpStyle::Custom) imaging::flat_mesh(out.left, out.top, out.right, out.bottom, out.mesh);
    return true;
}

void made_origin(const psdfile::TypeData& data, double out[2]) {
    out[0] = out[1] = 0;
    const imaging::text::Block block = block_of(data, true);
    imaging::text::Block loaded = block;
    loaded.top_anchored = false;
    const imaging::text::Layout anchored = imaging::text::lay_out(block), read = imaging::text::lay_out(loaded);
    if (anchored.glyphs.empty() || read.glyphs.empty()) return;
    // The two layouts differ by the first line's place alone: the move between them, through the transform.
    const double dx = anchored.glyphs[0].x - read.glyphs[0].x, dy = anchored.glyphs[0].y - read.glyphs[0].y;
    const double* m = data.transform;
    out[0] = m[0] * dx + m[2] * dy, out[1] = m[1] * dx + m[3] * dy;
}

void made_rectangle(void* layer, int32_t out[4]) {
    const py::Value* anchor = psd_files::find(layer, kAnchor);
    if (anchor != nullptr && anchor->tag != Tag::Null) {
        // Moved since it was drawn: the rectangle goes along.
        int64_t a = gen::int_of(*anchor), b = psd_files::get_int(layer, kFarCorner), at = psd_files::get_int(layer, kDrawnAt);
        int32_t dx = int32_t(psd_files::get_int(layer, "Left") - high(at)), dy = int32_t(psd_files::get_int(layer, "Top") - low(at));
        out[0] = high(a) + dx, out[1] = low(a) + dy, out[2] = high(b) + dx, out[3] = low(b) + dy;
        return;
    }
    out[0] = int32_t(psd_files::get_int(layer, "Left")), out[1] = int32_t(psd_files::get_int(layer, "Top"));
    out[2] = int32_t(psd_files::get_int(layer, "Right")), out[3] = int32_t(psd_files::get_int(layer, "Bottom"));
}

bool draw_anew(void* layer, bool always) {
    const py::Value* kept = psd_files::find(layer, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
    psdfile::TypeData was, now;
    const bool made = runs == nullptr;
    if (runs != nullptr && !runs->whole) return true;  // kept as the file draws it
    // Text set on a path whose path was not read (the document's frame of its story), or vertical text on
    // one: the file's pixels stand, even for a changed text, rather than the text drawn straight.
    if (runs != nullptr && runs->data().on_path && (runs->data().path.empty() || runs->data().vertical)) return true;
    if (!always && runs != nullptr && given(layer, kDrawn) == nullptr && untouched(layer))
        return true;  // a loaded layer nobody changed: the file's pixels stand
    // How far the layer was moved since its block's coordinates were its place: the drawing goes along.
    double dx = 0, dy = 0;
    if (runs != nullptr) {
        was = runs->data();
        int64_t placed = psd_files::get_int(layer, psd_files::kPlacedAt, pair(runs->left, runs->top));
        dx = double(psd_files::get_int(layer, "Left") - high(placed));
        dy = double(psd_files::get_int(layer, "Top") - low(placed));
    } else {
        int32_t rect[4];
        made_rectangle(layer, rect);
        psd_files::set(layer, kAnchor, gen::of_int(pair(rect[0], rect[1])));
        psd_files::set(layer, kFarCorner, gen::of_int(pair(rect[2], rect[3])));
        psd_files::set(layer, kDrawnAt, gen::of_int(pair(psd_files::get_int(layer, "Left"), psd_files::get_int(layer, "Top"))));
        was.transform[4] = rect[0], was.transform[5] = rect[1];
        if (const py::Value* m = psd_files::find(layer, "TransformMatrix"); m != nullptr && m->tag == Tag::Object)
            if (const coll::Values* values = gen::array_values(*m); values != nullptr && values->size() == 6)
                for (size_t k = 0; k < 6; ++k) was.transform[k] = gen::double_of((*values)[k]);
    }
    if (!current(layer, was, now)) return true;
    // Unchanged since it was last drawn, or a loaded layer never drawn whose type data are its block's (the
    // file's pixels stand, moved with the layer): nothing to draw.
    const py::Value* last = psd_files::find(layer, kDrawn);
    const auto* drawn_from = last != nullptr && last->tag == Tag::Object ? dynamic_cast<const Drawn*>(last->obj) : nullptr;
    if (!always) {
        if (drawn_from != nullptr && drawn_from->dx == dx && drawn_from->dy == dy && psdfile::same_type_data(drawn_from->data, now))
            return true;
        if (drawn_from == nullptr && runs != nullptr && psdfile::same_type_data(was, now)) return true;
    }
    const double scale = made ? 1 : advance_scale(layer, was);
    imaging::text::Block block = block_of(now, made);
    block.transform[4] += dx, block.transform[5] += dy;
    if (!made && block.box) block.whole_pixel_baseline = writer_hinted(layer);
    if (scale != 1) scale_substitutes(block, scale);
    imaging::text::Layout layout = imaging::text::lay_out(block);
    // Drawn straight into planes of the layout the layer keeps, its colours at depth made of its paints.
    psdfile::Document header;
    const bool in_format = rasters::deep_format(layer, header);
    if (!in_format) header.mode = psdfile::ColorMode::RGB, header.depth = 8;
    Paints paints(block);
    const bool mixed = paints.any() && in_format && psdfile::keeps_depth(header.mode, header.depth) &&
                       psdfile::model_of(header.mode) != imaging::Model::Multi;
    if (mixed) paints.make_at(psdfile::model_of(header.mode), psdfile::sample_bytes(header.depth));
    DrawnPlanes planes(header, mixed ? &paints : nullptr);
    imaging::text::Drawn drawn;
    uint64_t needed = 0;
    uint64_t most = uint64_t(rasters::kMaxPixels);
    const bool fits = imaging::text::draw(block, layout, most, drawn, needed, &planes);
    if (!fits && drawn.beyond) {
        raise("System.ArgumentException", ("The text of layer '" + layer_name(layer) +
                                           "' cannot be drawn where its transform places it: beyond the coordinates a "
                                           "layer can have (-2147483648 to 2147483647).").c_str());
        return false;
    }
    if (!fits || !rasters::fits_in_memory(needed * 4, "the text") || planes.failed) {
        rasters::out_of_memory(needed * 4, "drawing the text of layer '" + layer_name(layer) + "' (" +
                                               std::to_string(now.text.size() - (!now.text.empty() && now.text.back() == u'\r' ? 1 : 0)) + " characters)");
        return false;
    }
    psd_files::set(layer, kDrawn, py::Value::of_object(new Drawn(now, dx, dy)));
    if (drawn.width == 0 || drawn.height == 0) {
        // Nothing drawn: an empty layer where the layer stands.
        int64_t left = psd_files::get_int(layer, "Left"), top = psd_files::get_int(layer, "Top");
        psd_files::set(layer, "Right", gen::of_int(left));
        psd_files::set(layer, "Bottom", gen::of_int(top));
        rasters::write(layer, rasters::Raster());
        if (mixed) {  // planes of none, as a drawing at depth leaves
            imaging::DeepImage* none = nullptr;
            if (!rasters::deep(layer, none)) return false;
            if (none != nullptr && none->model != imaging::Model::Multi) rasters::deep_changed(layer);
        }
    } else {
        psd_files::set(layer, "Left", gen::of_int(drawn.left));
        psd_files::set(layer, "Top", gen::of_int(drawn.top));
        psd_files::set(layer, "Right", gen::of_int(int64_t(drawn.left) + drawn.width));
        psd_files::set(layer, "Bottom", gen::of_int(int64_t(drawn.top) + drawn.height));
        if (!give_drawing(layer, header, std::move(planes.planes))) return false;
    }
    // The block's coordinates stay as they are: they are for the place less the move.
    int64_t left = psd_files::get_int(layer, "Left"), top = psd_files::get_int(layer, "Top");
    if (made) psd_files::set(layer, kDrawnAt, gen::of_int(pair(left, top)));
    else psd_files::set(layer, psd_files::kPlacedAt, gen::of_int(pair(left - int64_t(dx), top - int64_t(dy))));
    return true;
}

bool drawn_from(void* layer, const psdfile::TypeData& now, double dx, double dy) {
    const py::Value* last = psd_files::find(layer, kDrawn);
    const auto* drawn = last != nullptr && last->tag == Tag::Object ? dynamic_cast<const Drawn*>(last->obj) : nullptr;
    return drawn != nullptr && drawn->dx == dx && drawn->dy == dy && psdfile::same_type_data(drawn->data, now);
}

void set_drawn_from(void* layer, const psdfile::TypeData& now) {
    psd_files::set(layer, kDrawn, py::Value::of_object(new Drawn(now, 0, 0)));
}

void keep_made_rectangle(void* layer) {
    if (const py::Value* anchor = psd_files::find(layer, kAnchor); anchor != nullptr && anchor->tag != Tag::Null) return;
    int32_t rect[4];
    made_rectangle(layer, rect);
    psd_files::set(layer, kAnchor, gen::of_int(pair(rect[0], rect[1])));
    psd_files::set(layer, kFarCorner, gen::of_int(pair(rect[2], rect[3])));
    psd_files::set(layer, kDrawnAt, gen::of_int(pair(psd_files::get_int(layer, "Left"), psd_files::get_int(layer, "Top"))));
}

}  // namespace standin::text_model
