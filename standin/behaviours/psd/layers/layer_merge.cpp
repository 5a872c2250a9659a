// Merging one layer's pixels into another's: the two composited as the document draws them (the top one with
// its masks and effects, by its blend mode, opacity and clipping), at the document's depth and in its mode
// where the bottom one keeps its pixels there, else as 8-bit ARGB; and the plain drawing of pixels over others that drawing an image uses.
#include <standin/generated.h>
#include <standin/python_side.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "psd/layers/layer_tree.h"
#include "psd/psd_documents.h"
#include "images/rasters.h"
#include "standin/imaging/deep.h"
#include "standin/psdfile/composite.h"
#include "standin/psdfile/deep_composite.h"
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

// Draws `layer` into the planes of `target` at their depth, in their document's mode; false (nothing done,
// nothing pending) where the two do not both keep planes there.
static bool merge_at_depth(void* target, void* layer) {
    psdfile::Document header;
    imaging::DeepImage* under = nullptr;
    imaging::DeepImage* over = nullptr;
    if (!rasters::deep_format(target, header) || !rasters::deep(target, under) || under == nullptr || under->empty() ||
        !rasters::deep(layer, over) || over == nullptr || over->bytes != under->bytes || over->model != under->model ||
        over->colours != under->colours)
        return false;
    const int64_t left = get_int(layer, "Left") - get_int(target, "Left"), top = get_int(layer, "Top") - get_int(target, "Top");
    if (std::abs(left) > INT32_MAX / 2 || std::abs(top) > INT32_MAX / 2) return false;
    header.width = uint32_t(under->width), header.height = uint32_t(under->height);
    header.channels = uint16_t(under->colours + 1);
    std::vector<psdfile::CompositeNode> nodes =
        pair_nodes(under->width, under->height, layer, int32_t(left), int32_t(top), over->width, over->height);
    nodes[0].deep = under, nodes[1].deep = over;
    psdfile::DeepComposer composer(header, nodes);
    if (!composer.ok()) return false;
    imaging::DeepImage out = under->like(under->width, under->height);
    const size_t px = size_t(out.colours) + 1;
    std::vector<float> row(size_t(out.width) * px);
    psdfile::DeepComposer::Lane lane(composer);
    imaging::with_sample_type(out.bytes, [&](auto t) {
        using T = decltype(t);
        for (int32_t y = 0; y < out.height; ++y) {
            lane.row(y, row.data());
            for (int k = 0; k <= out.colours; ++k) {
                T* to = out.plane<T>(k).row(y);
                for (int32_t x = 0; x < out.width; ++x)
                    to[x] = imaging::Sample<T>::of(row[size_t(x) * px + size_t(k)] * imaging::Sample<T>::one);
            }
        }
    });
    *under = std::move(out);
    rasters::deep_changed(target);
    return true;
}

// The top node of `layer` drawn as its document draws it (its pixels, masks, effects, blend mode, opacity and
// clipping), its record made into `one` (records over `doc`'s canvas, in its document's mode and depth);
// false (nothing made) for a group, or with a managed exception pending.
static bool drawn_node(Object* doc, void* target, void* layer, psdfile::Document& one, psdfile::CompositeNode& out) {
    if (is_group(object_behind(layer)) || is_divider(object_behind(layer))) return false;
    // The file the layers were read from (their records' document), else a document of the mode and depth
    // the target keeps its pixels in.
    const psd_files::Record* record = psd_files::kept_record(layer);
    if (record == nullptr) record = psd_files::kept_record(target);
    const psd_files::Source* file = record != nullptr ? record->file() : nullptr;
    psdfile::Document made;
    if (file == nullptr) {
        if (!rasters::deep_format(target, made)) made.mode = psdfile::ColorMode::RGB, made.depth = 8;
        made.version = 1;
        made.channels = uint16_t(psdfile::colour_channels(made.mode) + 1);
        made.merged_alpha = true;
    }
    const psdfile::Document& source = file != nullptr ? file->doc : made;
    void* d = new_handle(doc);
    const int64_t width = get_int(d, "Width"), height = get_int(d, "Height");
    free_handle(d);
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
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

// Draws `layer` into `target` as their document composites the two, the top one as the document draws it
// (drawn_node()) over the target's own pixels, at the document's depth and in its mode where the target
// keeps its pixels there. `done` false (nothing done) where they are not two layers of one document, the
// target's rectangle does not lie on the canvas, or `layer` is a group. false with a managed exception.
static bool merge_as_composite(void* target, void* layer, bool& done) {
    done = false;
    Object* doc = document_of(object_behind(target));
    if (doc == nullptr || doc != document_of(object_behind(layer))) return !py_error_pending();
    psdfile::Document one;
    psdfile::CompositeNode over;
    if (!drawn_node(doc, target, layer, one, over)) return !py_error_pending();
    const int64_t left = get_int(target, "Left"), top = get_int(target, "Top");
    int32_t w = 0, h = 0;
    rasters::size_of(target, w, h);
    if (left < 0 || top < 0 || w <= 0 || h <= 0 || left + w > int64_t(one.width) || top + h > int64_t(one.height)) return true;
    std::vector<psdfile::CompositeNode> nodes(2);
    psdfile::CompositeNode& under = nodes[0];
    under.left = int32_t(left), under.top = int32_t(top), under.right = int32_t(left + w), under.bottom = int32_t(top + h);
    under.own_pixels = true;
    nodes[1] = std::move(over);
    imaging::DeepImage* planes = nullptr;
    psdfile::Document header;
    const bool deep = rasters::deep_format(target, header) && header.mode == one.mode && header.depth == one.depth;
    if (deep && (!rasters::deep(target, planes) || planes == nullptr)) return !py_error_pending();
    if (deep) {
        if (planes->width != w || planes->height != h) return true;
        under.deep = planes;
        psdfile::DeepComposer composer(one, nodes);
        if (!composer.ok()) return true;
        imaging::DeepImage out = planes->like(w, h);
        const size_t px = size_t(out.colours) + 1;
        std::vector<float> row(size_t(one.width) * px);
        psdfile::DeepComposer::Lane lane(composer);
        imaging::with_sample_type(out.bytes, [&](auto t) {
            using T = decltype(t);
            for (int32_t y = 0; y < h; ++y) {
                lane.row(int32_t(top) + y, row.data());
                const float* from = row.data() + size_t(left) * px;
                for (int k = 0; k <= out.colours; ++k) {
                    T* to = out.plane<T>(k).row(y);
                    for (int32_t x = 0; x < w; ++x)
                        to[x] = imaging::Sample<T>::of(from[size_t(x) * px + size_t(k)] * imaging::Sample<T>::one);
                }
            }
        });
        *planes = std::move(out);
        rasters::deep_changed(target);
        done = true;
        return true;
    }
    Raster r;
    if (!rasters::read(target, r)) return false;
    if (r.width != w || r.height != h) return true;
    under.argb = r.px.data(), under.argb_count = r.px.size();
    psdfile::Composer composer(one, nodes);
    std::vector<uint8_t> rgba(size_t(one.width) * 4);
    Raster out;
    out.width = w, out.height = h;
    out.px.resize(r.px.size());
    for (int32_t y = 0; y < h; ++y) {
        composer.row(int32_t(top) + y, rgba.data());
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[(size_t(left) + size_t(x)) * 4];
            out.px[size_t(y) * size_t(w) + size_t(x)] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    rasters::write(target, std::move(out));
    done = true;
    return true;
}

bool merge_into(void* target, void* layer) {
    try {
        bool done = false;
        if (!merge_as_composite(target, layer, done)) return false;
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
