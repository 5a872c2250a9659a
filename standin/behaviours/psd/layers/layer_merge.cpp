// Merging one layer's pixels into another's: the two composited as the document draws them (the top one with
// its masks and effects, a group with its layers, by its blend mode, opacity and clipping; a layer of another
// document as that document draws it), at the document's depth and in its mode where the bottom one keeps its
// pixels there, else as 8-bit ARGB; and the plain drawing of pixels over others that drawing an image uses.
#include <standin/generated.h>
#include <standin/python_side.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layer_tree.h"
#include "psd/psd_documents.h"
#include "images/rasters.h"
#include "standin/imaging/deep.h"

#include <cstring>
#include "standin/psdfile/composite.h"
#include "standin/psdfile/composite_planes.h"
#include "standin/psdfile/edit.h"

using namespace standin;
using standin::py::py_error_pending;
using rasters::Raster;

namespace standin::layer_tree {

// Draws the pixels of `layer` (at its bounds) over `target`, whose top left corner is at (ox, oy) in the
// document, with the layer's opacity ("normal" blending, straight alpha).
void draw_over(Raster& target, const Raster& src, int64_t left, int64_t top, uint32_t opacity) {
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            int64_t tx = left + x, ty = top + y;
            if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) continue;
            uint32_t s = src.at(x, y), &d = target.at(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
            uint32_t sa = (s >> 24) * opacity / 255, da = d >> 24;
            uint32_t oa = sa + da * (255 - sa) / 255;
            if (oa == 0) {
                d = 0;
                continue;
            }
            uint32_t out = oa << 24;
            for (int shift = 0; shift <= 16; shift += 8) {
                uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                uint32_t c = (sc * sa + dc * da * (255 - sa) / 255) / oa;
                out |= std::min<uint32_t>(c, 255) << shift;
            }
            d = out;
        }
}

// The two nodes a merge composites: the target's pixels over [0, width) x [0, height), and `layer`'s over
// them at (left, top) by its blend mode and opacity (clipped to them where it is clipped); their pixels
// left for the caller to give.
static std::vector<psdfile::CompositeNode> pair_nodes(int32_t width, int32_t height, void* layer, int32_t left, int32_t top,
                                                      int32_t layer_width, int32_t layer_height) {
    std::vector<psdfile::CompositeNode> nodes(2);
    psdfile::CompositeNode& under = nodes[0];
    under.right = width, under.bottom = height, under.own_pixels = true;
    psdfile::CompositeNode& over = nodes[1];
    over.left = left, over.top = top, over.right = left + layer_width, over.bottom = top + layer_height;
    over.own_pixels = true;
    over.opacity = uint8_t(get_int(layer, "Opacity") & 0xFF);
    over.clipped = get_int(layer, "Clipping") != 0;
    const uint32_t key = uint32_t(get_int(layer, "BlendModeKey"));
    over.blend_key = std::string{char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
    if (key == 0 || over.blend_key == "pass") over.blend_key = "norm";
    return nodes;
}

// The pair's composite at the header's depth and in its mode, each pixel's colours and alpha given to
// `put(x, y, sample)`; false where the compositor holds no samples of it.
template <class F>
static bool pair_rows(const psdfile::Document& header, std::vector<psdfile::CompositeNode>& nodes, int32_t width,
                      int32_t height, int colours, F put) {
    psdfile::DeepComposer composer(header, nodes);
    if (!composer.ok()) return false;
    const size_t px = size_t(colours) + 1;
    std::vector<float> row(size_t(width) * px);
    psdfile::DeepComposer::Lane lane(composer);
    for (int32_t y = 0; y < height; ++y) {
        lane.row(y, row.data());
        for (int32_t x = 0; x < width; ++x) put(x, y, &row[size_t(x) * px]);
    }
    return true;
}

// Plane `k` of multichannel planes with their alpha, as gray planes.
static imaging::DeepImage channel_view(const imaging::DeepImage& from, int k) {
    imaging::DeepImage gray(from.width, from.height, from.bytes, imaging::Model::Gray, 1);
    const size_t bytes = from.count() * from.bytes;
    std::memcpy(gray.planes[0].data(), from.planes[size_t(k)].data(), bytes);
    std::memcpy(gray.planes[1].data(), from.planes[size_t(from.alpha_plane())].data(), bytes);
    return gray;
}

// Draws `layer` into the planes of `target` at their depth, in their document's mode (a multichannel one's
// channel by channel, each as a gray plane); false (nothing done, nothing pending) where the two do not both
// keep planes there.
static bool merge_at_depth(void* target, void* layer) {
    psdfile::Document header;
    imaging::DeepImage* under = nullptr;
    imaging::DeepImage* over = nullptr;
    if (!rasters::at_depth(target, header) || !rasters::deep(target, under) || under == nullptr || under->empty() ||
        !rasters::deep(layer, over) || over == nullptr || over->bytes != under->bytes || over->model != under->model ||
        over->colours != under->colours)
        return false;
    const int64_t left = get_int(layer, "Left") - get_int(target, "Left"), top = get_int(layer, "Top") - get_int(target, "Top");
    if (std::abs(left) > INT32_MAX / 2 || std::abs(top) > INT32_MAX / 2) return false;
    header.width = uint32_t(under->width), header.height = uint32_t(under->height);
    header.channels = uint16_t(under->colours + 1);
    std::vector<psdfile::CompositeNode> nodes =
        pair_nodes(under->width, under->height, layer, int32_t(left), int32_t(top), over->width, over->height);
    imaging::DeepImage out = under->like(under->width, under->height);
    bool made = true;
    imaging::with_sample_type(out.bytes, [&](auto t) {
        using T = decltype(t);
        auto sample = [](float v) { return imaging::Sample<T>::of(v * imaging::Sample<T>::one); };
        if (under->model != imaging::Model::Multi) {
            nodes[0].deep = under, nodes[1].deep = over;
            made = pair_rows(header, nodes, out.width, out.height, out.colours, [&](int32_t x, int32_t y, const float* s) {
                for (int k = 0; k <= out.colours; ++k) out.plane<T>(k).row(y)[x] = sample(s[k]);
            });
            return;
        }
        psdfile::Document gray = header;
        gray.mode = psdfile::ColorMode::Grayscale, gray.channels = 2;
        for (int c = 0; c < out.colours && made; ++c) {
            imaging::DeepImage u = channel_view(*under, c), o = channel_view(*over, c);
            nodes[0].deep = &u, nodes[1].deep = &o;
            made = pair_rows(gray, nodes, out.width, out.height, 1, [&](int32_t x, int32_t y, const float* s) {
                out.plane<T>(c).row(y)[x] = sample(s[0]);
                if (c == 0) out.plane<T>(out.alpha_plane()).row(y)[x] = sample(s[1]);
            });
        }
    });
    if (!made) return false;
    *under = std::move(out);
    rasters::deep_changed(target);
    return true;
}

// The top node of `layer` drawn as its document `doc` draws it (its pixels, masks, effects, blend mode,
// opacity and clipping; a group's with its layers), its record made into `one` (records over `doc`'s canvas,
// in its mode and depth: the file the layer was read from, else, where `same` says the two share `doc`, the
// target's file, else a document of the mode and depth the layer keeps its pixels in); false (nothing made)
// for a divider, or with a managed exception pending.
static bool drawn_node(Object* doc, void* target, void* layer, bool same, psdfile::Document& one, psdfile::CompositeNode& out) {
    if (is_divider(object_behind(layer))) return false;
    const psd_files::Record* record = psd_files::kept_record(layer);
    if (record == nullptr && same) record = psd_files::kept_record(target);
    const psd_files::Source* file = record != nullptr ? record->file() : nullptr;
    psdfile::Document made;
    if (file == nullptr) {
        if (!rasters::at_depth(same ? target : layer, made)) made.mode = psdfile::ColorMode::RGB, made.depth = 8;
        made.version = 1;
        made.channels = uint16_t(psdfile::colour_channels(made.mode) + 1);
        made.merged_alpha = true;
    }
    const psdfile::Document& source = file != nullptr ? file->doc : made;
    void* d = new_handle(doc);
    const int64_t width = get_int(d, "Width"), height = get_int(d, "Height");
    free_handle(d);
    if (width <= 0 || height <= 0 || width > INT32_MAX / 4 || height > INT32_MAX / 4) return false;
    if (file == nullptr) made.width = uint32_t(width), made.height = uint32_t(height);
    psdfile::LayerState state;
    if (!psd_files::node_state(file, source, layer, state)) return false;
    std::vector<psdfile::LayerState> tree;
    tree.push_back(std::move(state));
    one = psdfile::rebuild(source, tree, false);
    one.width = uint32_t(width), one.height = uint32_t(height);
    std::vector<psdfile::CompositeNode> nodes = psdfile::layer_nodes(one);
    if (nodes.empty()) return false;
    out = std::move(nodes.back());
    return true;
}

// The records of `one` moved by (dx, dy) onto a canvas grown to `width` x `height` that holds its own at
// (dx, dy): their rectangles and their masks', and every coordinate their blocks hold (a vector mask's knots,
// fractions of the canvas, the phases of patterns and an artboard's rectangle) carried alike, so that they draw as they did.
static void shift_records(psdfile::Document& one, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    geometry::Operation op;
    op.kind = geometry::Operation::Kind::Shift;
    op.width = int32_t(one.width), op.height = int32_t(one.height), op.out_width = width, op.out_height = height;
    op.dx = dx, op.dy = dy;
    geometry::PointMap map;
    map.op = &op, map.width = op.width, map.height = op.height, map.out_width = width, map.out_height = height;
    for (psdfile::Layer& l : one.layers) {
        l.left += dx, l.right += dx, l.top += dy, l.bottom += dy;
        psdfile::MaskData& m = l.mask;
        m.left += dx, m.right += dx, m.top += dy, m.bottom += dy;
        m.real_left += dx, m.real_right += dx, m.real_top += dy, m.real_bottom += dy;
        for (psdfile::TaggedBlock& b : l.blocks) geometry::map_payload(b.key, b.data, map);
        psdfile::move_artboard(l, dx, dy);
    }
    one.width = uint32_t(width), one.height = uint32_t(height);
}

// Whether a record draws layer effects, which may reach anywhere on the canvas.
static bool has_effects(const psdfile::Layer* record) {
    if (record == nullptr) return false;
    for (const psdfile::TaggedBlock& b : record->blocks)
        if (b.key == "lfx2" || b.key == "lrFX" || b.key == "lmfx") return true;
    return false;
}

// A rectangle {left, top, right, bottom} grown to hold another; an empty one takes the other.
static void grow(int32_t* to, const int32_t* by) {
    if (by[2] <= by[0] || by[3] <= by[1]) return;
    if (to[2] <= to[0] || to[3] <= to[1]) return void(std::copy(by, by + 4, to));
    to[0] = std::min(to[0], by[0]), to[1] = std::min(to[1], by[1]);
    to[2] = std::max(to[2], by[2]), to[3] = std::max(to[3], by[3]);
}

// Draws `layer` into `target` as the document composites the two, the top one as its document draws it
// (drawn_node(): a layer or a group, of the target's document or another) over the target's own pixels, at
// that document's depth and in its mode where the target keeps its pixels there (else through 8-bit RGBA).
// The composite's canvas is the top's document's, grown to hold the whole of the target where it reaches
// past it. The target grows to hold what the two show on that document's canvas. `done` false (nothing
// done) where there is no document to draw in or nothing to draw; false with a managed exception.
static bool merge_as_composite(void* target, void* layer, bool& done) {
    done = false;
    Object* doc = document_of(object_behind(layer));
    Object* own_doc = document_of(object_behind(target));
    const bool same = doc == own_doc;
    if (doc == nullptr) doc = own_doc, own_doc = nullptr;
    if (doc == nullptr) return !py_error_pending();
    // A group is not drawn into a layer of its own: the layer would be drawn over itself.
    Object* g = parent_of(object_behind(target));
    for (int depth = 0; g != nullptr && depth < 4096; ++depth, g = parent_of(g))
        if (g == object_behind(layer)) return true;
    psdfile::Document one;
    psdfile::CompositeNode over;
    if (!drawn_node(doc, target, layer, same || own_doc == nullptr, one, over)) return !py_error_pending();
    const int64_t target_left = get_int(target, "Left"), target_top = get_int(target, "Top");
    int32_t w = 0, h = 0;
    rasters::size_of(target, w, h);
    const int64_t canvas_width = one.width, canvas_height = one.height;
    if (w < 0 || h < 0 || std::abs(target_left) > INT32_MAX / 4 || std::abs(target_top) > INT32_MAX / 4) return true;
    // The composite's canvas: the document's, grown to hold the target; (dx, dy) where the document's origin lies on it.
    const int64_t dx = std::max<int64_t>(0, -target_left), dy = std::max<int64_t>(0, -target_top);
    const int64_t width = std::max(canvas_width, target_left + w) + dx, height = std::max(canvas_height, target_top + h) + dy;
    if (width > INT32_MAX / 2 || height > INT32_MAX / 2) return true;
    if (dx != 0 || dy != 0 || width != canvas_width || height != canvas_height) {
        if (!rasters::fits_in_memory(uint64_t(width) * 16, "the merged layer's rows")) return false;
        shift_records(one, int32_t(dx), int32_t(dy), int32_t(width), int32_t(height));
        std::vector<psdfile::CompositeNode> nodes = psdfile::layer_nodes(one);
        if (nodes.empty()) return true;
        over = std::move(nodes.back());
    }
    std::vector<psdfile::CompositeNode> nodes(2);
    psdfile::CompositeNode& under = nodes[0];
    under.left = int32_t(target_left + dx), under.top = int32_t(target_top + dy);
    under.right = under.left + w, under.bottom = under.top + h;
    under.own_pixels = true;
    nodes[1] = std::move(over);
    // Where the two may show: the target's rectangle, the top one's on the document's canvas, the whole canvas
    // for a group or effects.
    const int32_t own[4] = {under.left, under.top, under.right, under.bottom};
    int32_t reach[4] = {own[0], own[1], own[2], own[3]};
    const psdfile::CompositeNode& o = nodes[1];
    const int32_t canvas[4] = {int32_t(dx), int32_t(dy), int32_t(dx + canvas_width), int32_t(dy + canvas_height)};
    const int32_t on_canvas[4] = {std::max(canvas[0], o.left), std::max(canvas[1], o.top), std::min(canvas[2], o.right),
                                  std::min(canvas[3], o.bottom)};
    grow(reach, o.group || has_effects(o.record) ? canvas : on_canvas);
    imaging::DeepImage* planes = nullptr;
    psdfile::Document header;
    const bool deep = rasters::at_depth(target, header) && header.mode == one.mode && header.depth == one.depth;
    if (deep && (!rasters::deep(target, planes) || planes == nullptr)) return !py_error_pending();
    Raster r;
    if (deep) {
        if (planes->width != w || planes->height != h) return true;
        under.deep = planes;
    } else {
        if (!rasters::read(target, r)) return false;
        if (r.width != w || r.height != h) return true;
        under.argb = r.px.data(), under.argb_count = r.px.size();
    }
    // The rectangle the merged pixels take: the target's, grown by what shows beyond it, then those pixels.
    // `rows(y, visit)` composites canvas row y and gives `visit(x, sample, alpha)` each pixel of it.
    int32_t rect[4] = {own[0], own[1], own[2], own[3]};
    auto merge = [&](auto rows, auto make, auto put) {
        if (!std::equal(reach, reach + 4, own))
            for (int32_t y = reach[1]; y < reach[3]; ++y)
                rows(y, [&](int32_t x, auto, bool shows) {
                    if (!shows || x < reach[0] || x >= reach[2] || (x >= own[0] && x < own[2] && y >= own[1] && y < own[3])) return;
                    const int32_t at[4] = {x, y, x + 1, y + 1};
                    grow(rect, at);
                });
        if (rect[2] <= rect[0] || rect[3] <= rect[1]) return;
        auto out = make(rect[2] - rect[0], rect[3] - rect[1]);
        for (int32_t y = rect[1]; y < rect[3]; ++y)
            rows(y, [&](int32_t x, auto sample, bool) {
                if (x >= rect[0] && x < rect[2]) put(out, x - rect[0], y - rect[1], sample);
            });
        if (rect[0] != own[0] || rect[1] != own[1])
            set(target, "Left", gen::of_int(rect[0] - dx)), set(target, "Top", gen::of_int(rect[1] - dy));
        if (rect[2] != own[2] || rect[3] != own[3])
            set(target, "Right", gen::of_int(rect[2] - dx)), set(target, "Bottom", gen::of_int(rect[3] - dy));
        done = true;
    };
    const int32_t row_width = int32_t(width);
    if (deep) {
        psdfile::DeepComposer composer(one, nodes);
        if (!composer.ok()) return true;
        const int colours = planes->colours;
        const size_t px = size_t(colours) + 1;
        std::vector<float> row(size_t(row_width) * px);
        psdfile::DeepComposer::Lane lane(composer);
        imaging::DeepImage out;
        imaging::with_sample_type(planes->bytes, [&](auto t) {
            using T = decltype(t);
            merge([&](int32_t y, auto visit) {
                lane.row(y, row.data());
                for (int32_t x = 0; x < row_width; ++x) visit(x, &row[size_t(x) * px], row[size_t(x) * px + size_t(colours)] > 0);
            }, [&](int32_t ow, int32_t oh) { return &(out = planes->like(ow, oh)); },
            [&](imaging::DeepImage* to, int32_t x, int32_t y, const float* sample) {
                for (int k = 0; k <= colours; ++k)
                    to->plane<T>(k).row(y)[x] = imaging::Sample<T>::of(sample[k] * imaging::Sample<T>::one);
            });
        });
        if (!done) return true;
        *planes = std::move(out);
        rasters::deep_changed(target);
        return true;
    }
    psdfile::Composer composer(one, nodes);
    std::vector<uint8_t> rgba(size_t(row_width) * 4);
    Raster out;
    merge([&](int32_t y, auto visit) {
        composer.row(y, rgba.data());
        for (int32_t x = 0; x < row_width; ++x) visit(x, &rgba[size_t(x) * 4], rgba[size_t(x) * 4 + 3] > 0);
    }, [&](int32_t ow, int32_t oh) {
        out.width = ow, out.height = oh;
        out.px.assign(size_t(ow) * size_t(oh), 0);
        return &out;
    }, [&](Raster* to, int32_t x, int32_t y, const uint8_t* p) {
        to->at(x, y) = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    });
    if (done) rasters::write(target, std::move(out));
    return true;
}

bool merge_into(void* target, void* layer, bool* composited) {
    if (composited != nullptr) *composited = false;
    try {
        bool done = false;
        // A group's divider merges as its group.
        Object* top = object_behind(layer);
        GroupLink* link = is_divider(top) ? kept<GroupLink>(top, kRelated) : nullptr;
        void* group = link != nullptr && link->group != nullptr ? new_handle(link->group) : nullptr;
        const bool merged = merge_as_composite(target, group != nullptr ? group : layer, done);
        if (group != nullptr) free_handle(group);
        if (!merged) return false;
        if (composited != nullptr) *composited = done;
        if (done) return true;
        if (merge_at_depth(target, layer)) return true;
    } catch (const psdfile::LoadError&) {  // a canvas too large to composite: merged as 8-bit ARGB
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(0, "the merged layer at its depth");
        return false;
    }
    if (py_error_pending()) return false;
    Raster r;
    if (!rasters::read(target, r)) return false;
    composite(r, get_int(target, "Left"), get_int(target, "Top"), layer);
    rasters::write(target, r);
    return true;
}

void composite(Raster& target, int64_t ox, int64_t oy, void* layer) {
    Raster src;
    if (!rasters::read(layer, src)) return;
    const int64_t left = get_int(layer, "Left") - ox, top = get_int(layer, "Top") - oy;
    const size_t count = size_t(std::max(0, target.width)) * size_t(std::max(0, target.height));
    if (count == 0 || target.px.size() != count || src.px.size() != size_t(std::max(0, src.width)) * size_t(std::max(0, src.height)) ||
        std::abs(left) > INT32_MAX / 2 || std::abs(top) > INT32_MAX / 2)
        return;
    psdfile::Document canvas;
    canvas.version = 1, canvas.width = uint32_t(target.width), canvas.height = uint32_t(target.height);
    canvas.channels = 4, canvas.depth = 8, canvas.mode = psdfile::ColorMode::RGB, canvas.merged_alpha = true;
    std::vector<psdfile::CompositeNode> nodes = pair_nodes(target.width, target.height, layer, int32_t(left), int32_t(top),
                                                            src.width, src.height);
    psdfile::CompositeNode& over = nodes[1];
    nodes[0].argb = target.px.data(), nodes[0].argb_count = count;
    over.argb = src.px.data(), over.argb_count = src.px.size();
    try {
        std::vector<uint8_t> rgba = psdfile::composite(canvas, nodes);
        for (size_t k = 0; k < count; ++k) {
            const uint8_t* p = &rgba[k * 4];
            target.px[k] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    } catch (const psdfile::LoadError&) {
        draw_over(target, src, left, top, over.opacity);  // a canvas too large to composite: drawn over it plainly
    }
}

}  // namespace standin::layer_tree
