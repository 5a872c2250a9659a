// Merging one layer's pixels into another's: the two composited as the document draws them (the top one by
// its blend mode, opacity and clipping), at the document's depth and in its mode where both keep their
// pixels there, else as 8-bit ARGB; and the plain drawing of pixels over others that drawing an image uses.
#include <standin/generated.h>
#include <standin/python_side.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "psd/layers/layer_tree.h"
#include "images/rasters.h"
#include "standin/imaging/deep.h"
#include "standin/psdfile/composite.h"
#include "standin/psdfile/deep_composite.h"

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

bool merge_into(void* target, void* layer) {
    try {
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
