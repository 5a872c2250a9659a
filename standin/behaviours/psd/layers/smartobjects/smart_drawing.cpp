// A smart-object layer drawn from its contents (smart_drawing.h): the placed block's corners map the
// contents' rectangle onto the canvas (projectively: affine corners are the special case), the warp bends
// that rectangle first, the filter stack runs over the drawn pixels, and the layer's bounds become those of
// the pixels drawn. The placed block is the smart object block ('SoLd', 'SoLE': a descriptor with 'Trnf',
// 'nonAffineTransform', 'Sz  ', 'warp' and 'filterFX') or the older placed layer block ('PlLd': the corners
// and a warp descriptor after them).
#include "psd/layers/smartobjects/smart_drawing.h"
#include "standin/psdfile/bytes.h"

#include <behaviour/fileformats_psd_layers_smartobjects.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layer_tree.h"
#include "psd/layers/smartobjects/placed_values.h"
#include "psd/layers/smartobjects/smart_files.h"
#include "psd/psd_documents.h"
#include "psd/psd_files.h"
#include "psd/psd_resources.h"
#include "standin/imaging/argb_planes.h"
#include "standin/imaging/colour.h"
#include "standin/imaging/planes_geometry.h"
#include "standin/imaging/resample.h"
#include "standin/imaging/warp.h"
#include "standin/psdfile/color.h"
#include "standin/psdfile/channel_planes.h"
#include "standin/psdfile/linked_layers.h"
#include "standin/psdfile/raster_decode.h"

namespace standin::smart_drawing {

namespace {

using psdfile::DValue;

std::string layer_text(void* layer) {
    const py::Value* name = psd_files::find(layer, "Name");
    return name != nullptr && name->tag == py::Value::Tag::String ? "'" + to_utf8(name->text) + "'" : "''";
}

bool placed_key(const std::string& key) { return key == "SoLd" || key == "SoLE" || key == "PlLd" || key == "plLd"; }

// The payload of the layer's placed block as it stands now: a smart object block before a placed layer one.
bool placed_payload(void* layer, std::string& key, std::vector<uint8_t>& payload, bool& found) {
    found = false;
    auto take = [&](const std::string& k, std::vector<uint8_t> data) {
        if (!placed_key(k) || (found && (key == "SoLd" || key == "SoLE"))) return;
        key = k, payload = std::move(data), found = true;
    };
    const py::Value* given = psd_files::find(layer, "Resources");
    const coll::Values* items = given != nullptr ? gen::array_values(*given) : nullptr;
    if (items != nullptr) {
        for (const py::Value& v : *items) {
            if (v.tag != py::Value::Tag::Object || v.obj == nullptr) continue;
            void* resource = new_handle(v.obj);
            std::string signature, k;
            std::vector<uint8_t> data;
            const bool read = psd_resources::layer_block(resource, signature, k, data);
            free_handle(resource);
            if (py::py_error_pending()) return false;
            if (read) take(k, std::move(data));
        }
        return true;
    }
    if (const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(layer))
        for (const psdfile::TaggedBlock& b : *blocks) take(b.key, b.data);
    return true;
}

bool corners_of(const DValue* list, imaging::Quad& q) {
    if (list == nullptr || !list->is(DValue::Type::List) || list->list.size() != 8) return false;
    for (int k = 0; k < 4; ++k) {
        const DValue &x = list->list[size_t(2 * k)], &y = list->list[size_t(2 * k + 1)];
        if (!x.is(DValue::Type::Number) || !y.is(DValue::Type::Number)) return false;
        q.p[k] = {x.number, y.number};
    }
    return true;
}

// A warp descriptor ('warp'): its style, bend, distortions, orientation, bounds and custom mesh. The bend
// is a single number ('warpValue') or a list ('warpValues'): a cylinder's seven numbers are its shape, any
// other style's first number its bend. False for a warp the library does not draw: a style it has no
// formula for, or a custom mesh of more than 4 x 4 points (a mesh the writer split into more cells).
bool read_warp(const DValue& w, double width, double height, imaging::WarpSpec& out) {
    const std::string style = w.name("warpStyle");
    out.style = imaging::warp_style_named(style);
    bool drawn = out.style != imaging::WarpStyle::None || style.empty() || style == "warpNone";
    out.bend = w.num("warpValue", 0);
    if (const DValue* values = w.get("warpValues"); values != nullptr && values->is(DValue::Type::List) && w.get("warpValue") == nullptr) {
        std::vector<double> v;
        for (const DValue& item : values->list) v.push_back(item.is(DValue::Type::Number) ? item.number : std::nan(""));
        if (out.style == imaging::WarpStyle::Cylinder && v.size() == 7) {
            out.cylinder_shape = true;
            std::copy(v.begin(), v.end(), out.cylinder);
        } else if (!v.empty()) {
            out.bend = v[0];
        }
    }
    out.horizontal_distortion = w.num("warpPerspective", 0);
    out.vertical_distortion = w.num("warpPerspectiveOther", 0);
    out.vertical = w.name("warpRotate") == "Vrtc";
    out.left = 0, out.top = 0, out.right = width, out.bottom = height;
    if (const DValue* b = w.object("bounds")) {
        out.left = b->num("Left", 0), out.top = b->num("Top ", 0);
        out.right = b->num("Rght", width), out.bottom = b->num("Btom", height);
    }
    imaging::flat_mesh(out.left, out.top, out.right, out.bottom, out.mesh);
    const DValue* custom = w.object("customEnvelopeWarp");
    const DValue* mesh = custom != nullptr ? custom->object("meshPoints") : nullptr;
    const DValue* xs = mesh != nullptr ? mesh->get("Hrzn") : nullptr;
    const DValue* ys = mesh != nullptr ? mesh->get("Vrtc") : nullptr;
    if (xs != nullptr && ys != nullptr && xs->list.size() == 16 && ys->list.size() == 16)
        for (size_t k = 0; k < 16; ++k) out.mesh[k] = {xs->list[k].number, ys->list[k].number};
    else if (out.style == imaging::WarpStyle::Custom)
        out.mesh[0].x = std::nan("");  // a custom warp without its mesh cannot be drawn
    if (out.style == imaging::WarpStyle::Custom &&
        ((xs != nullptr && ys != nullptr && xs->list.size() == ys->list.size() && xs->list.size() > 16) ||
         (custom != nullptr && (custom->get("quiltSliceX") != nullptr || custom->get("quiltSliceY") != nullptr))))
        drawn = false;
    return drawn;
}

}  // namespace

namespace {

// Whether the layer's document is in a mode of one colour channel, which holds gray as its save writes it
// (CMYK and Lab layers separate the pixels into their planes as they are written).
bool gray_document(void* layer) {
    Object* doc = layer_tree::document_of(layer_tree::object_behind(layer));
    if (doc == nullptr) return false;
    void* d = new_handle(doc);
    const auto mode = psdfile::ColorMode(psd_files::get_int(d, "ColorMode", 3));
    free_handle(d);
    return mode == psdfile::ColorMode::Grayscale || mode == psdfile::ColorMode::Duotone ||
           mode == psdfile::ColorMode::Multichannel;
}

}  // namespace

void in_document_mode(void* layer, rasters::Raster& r) {
    if (!gray_document(layer)) return;
    for (uint32_t& v : r.px) v = (v & 0xFF000000u) | uint32_t(psdfile::gray_of(v)) * 0x010101u;
}

namespace {

// The filter contents are shrunk with before they are sampled.
constexpr imaging::Resampler kShrinking = imaging::Resampler::CatmullRom;

// The size of contents of `width` x `height` pixels as the quad shows them: each side shrunk to the longer of
// the quad's two sides along it, where that is shorter (a perspective's near side keeps its detail), and
// kept where the quad enlarges it. `reach_x` and `reach_y` (at least 1) are how many times the placed box's
// sides the contents' sides are, where a warp draws them into a narrower box (an arc, a squeeze).
void shrunk_size(const imaging::Quad& q, double reach_x, double reach_y, int32_t& width, int32_t& height) {
    auto side = [&](int a, int b) { return std::hypot(q.p[b].x - q.p[a].x, q.p[b].y - q.p[a].y); };
    const double across = std::max(side(0, 1), side(3, 2)) * reach_x;
    const double down = std::max(side(0, 3), side(1, 2)) * reach_y;
    if (across < width - 0.5) width = std::max(1, int32_t(std::ceil(across - 1e-6)));
    if (down < height - 0.5) height = std::max(1, int32_t(std::ceil(down - 1e-6)));
}

bool unreadable(void* layer, const std::string& key, const char* why) {
    raise(runtime_name::ImageLoadException,
          ("Image loading failed: the placed block '" + key + "' of smart object " + layer_text(layer) + " " + why + ".").c_str());
    return false;
}

}  // namespace

bool placement_of(void* layer, Placement& out) {
    out = Placement();
    std::string key;
    std::vector<uint8_t> payload;
    bool found = false;
    if (!placed_payload(layer, key, payload, found)) return false;
    if (!found) return true;
    DValue d;
    std::string id;  // the placed layer's unique id
    if (key == "SoLd" || key == "SoLE") {
        if (!psdfile::read_versioned_descriptor(payload, 8, d))
            return unreadable(layer, key, "is no whole descriptor, or holds more than 65,536 values");
        const bool corners = corners_of(d.get("nonAffineTransform"), out.quad) || corners_of(d.get("Trnf"), out.quad);
        if (!corners) return unreadable(layer, key, "holds no eight corner coordinates");
        if (const DValue* size = d.object("Sz  ")) out.width = size->num("Wdth", 0), out.height = size->num("Hght", 0);
        if (const DValue* fx = d.object("filterFX")) out.filters = filter_stack::read_stack(*fx);
        id = d.name("Idnt");
    } else {
        // Its type and version, the unique id (a Pascal string), four numbers, the corners, the warp.
        if (payload.size() < 9) return unreadable(layer, key, "is cut short");
        const size_t at = 8 + 1 + payload[8] + 16;
        if (payload.size() < at + 64) return unreadable(layer, key, "is cut short");
        id.assign(reinterpret_cast<const char*>(&payload[9]), payload[8]);
        for (int k = 0; k < 4; ++k) out.quad.p[k] = {psdfile::be_double(&payload[at + 16 * k]), psdfile::be_double(&payload[at + 16 * k + 8])};
        if (payload.size() >= at + 64 + 8 && !psdfile::read_descriptor(&payload[at + 72], payload.size() - at - 72, d))
            d = DValue();
    }
    out.found = true;
    if (const DValue* w = d.object("warp")) out.warp_drawn = read_warp(*w, out.width, out.height, out.warp);
    // The filter mask, of the document the layer was read from.
    if (const psd_files::Record* record = psd_files::kept_record(layer); record != nullptr && !out.filters.filters.empty()) {
        try {
            const psdfile::Document& doc = record->file()->doc;
            out.filters.mask = filter_mask::read_mask(doc.blocks, id, doc.source_large());
        } catch (const psdfile::LoadError& e) {
            return unreadable(layer, key, (std::string("has a filter mask that does not read (") + e.what() + ")").c_str());
        }
    }
    return true;
}

bool keep_at_depth(void* layer, const imaging::DeepImage& planes) {
    psdfile::Document header;
    if (planes.empty() || !rasters::at_depth(layer, header)) return true;
    imaging::DeepImage* held = nullptr;
    if (!rasters::deep(layer, held)) return false;
    if (held == nullptr || held->width != planes.width || held->height != planes.height ||
        held->model == imaging::Model::Multi)
        return true;
    try {
        imaging::DeepImage converted;
        imaging::deep::convert(planes, held->model, held->bytes, converted);
        if (!converted.same_layout(*held)) return true;
        *held = std::move(converted);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(planes.count()) * 16, "the pixels of smart object " + layer_text(layer));
        return false;
    }
    rasters::deep_changed(layer);
    return true;
}

bool give_drawn(void* layer, imaging::DeepImage&& planes, const imaging::DeepImage& at_depth) try {
    psdfile::Document header;
    const bool plain = !planes.empty() && rasters::deep_format(layer, header) && header.depth == 8 &&
                       (header.mode == psdfile::ColorMode::RGB || header.mode == psdfile::ColorMode::Grayscale);
    bool set = false;
    if (!plain && !at_depth.empty() && (planes.empty() || (at_depth.width == planes.width && at_depth.height == planes.height)) &&
        rasters::at_depth(layer, header) && (psdfile::model_of(header.mode) != imaging::Model::Multi || header.depth > 8)) {
        // The contents at depth in the document's mode and depth, where they convert to its layout (else the
        // layer keeps its 8-bit pixels widened, as keep_at_depth leaves them); in a multichannel document their
        // gray in each channel, as its ARGB pixels take it.
        imaging::DeepImage converted;
        const imaging::Model model = psdfile::model_of(header.mode);
        imaging::deep::convert(at_depth, model, psdfile::sample_bytes(header.depth), converted);
        if (model == imaging::Model::Multi && converted.colours == 1 && psdfile::colour_channels(header) > 1) {
            const int channels = psdfile::colour_channels(header);
            decltype(converted.planes) each(size_t(channels) + 1, converted.planes[0]);
            each[size_t(channels)] = std::move(converted.planes[1]);
            converted.planes = std::move(each);
            converted.colours = channels;
        }
        if (converted.colours == (model == imaging::Model::Multi ? psdfile::colour_channels(header) : psdfile::colour_channels(header.mode))) {
            if (!rasters::give_planes(layer, std::move(converted), set)) return false;
            if (set) return true;
        }
    }
    if (planes.empty() && !at_depth.empty())  // the drawing at depth alone: its 8-bit view for the ARGB pixels
        imaging::deep::convert(at_depth, imaging::Model::RGB, 1, planes);
    if (plain) {
        const bool gray = header.mode == psdfile::ColorMode::Grayscale;
        if (!gray && gray_document(layer)) {
            // A document converted to a gray mode whose layers keep their RGB planes until it is saved: the
            // luma in each of them, as its save writes it.
            uint8_t *r = planes.plane<uint8_t>(0).px, *g = planes.plane<uint8_t>(1).px, *b = planes.plane<uint8_t>(2).px;
            for (size_t i = 0; i < planes.count(); ++i)
                r[i] = g[i] = b[i] = psdfile::gray_of(uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | uint32_t(b[i]));
        }
        if (gray) {
            // The luma the gray modes' pixels take (in_document_mode), and the alpha as it is.
            imaging::DeepImage luma(planes.width, planes.height, 1, imaging::Model::Gray, 1);
            const uint8_t *r = planes.plane<uint8_t>(0).px, *g = planes.plane<uint8_t>(1).px, *b = planes.plane<uint8_t>(2).px;
            uint8_t* v = luma.plane<uint8_t>(0).px;
            for (size_t i = 0; i < planes.count(); ++i)
                v[i] = psdfile::gray_of(uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | uint32_t(b[i]));
            luma.planes[1] = std::move(planes.planes[3]);
            planes = std::move(luma);
        }
        if (!rasters::give_planes(layer, std::move(planes), set)) return false;  // `planes` left as they are unless set
        if (set) return true;
        if (gray) {  // the document keeps no such planes after all: its ARGB pixels, as gray
            imaging::DeepImage rgb(planes.width, planes.height, 1, imaging::Model::RGB, 3);
            for (int k = 0; k < 3; ++k) rgb.planes[size_t(k)] = planes.planes[0];
            rgb.planes[3] = std::move(planes.planes[1]);
            planes = std::move(rgb);
        }
    }
    rasters::Raster r;
    r.width = planes.width, r.height = planes.height;
    r.px = imaging::Pixels(planes.count());
    if (!planes.empty())
        imaging::join_planes(planes, imaging::Rect{0, 0, r.width, r.height}, imaging::Plane{r.px.data(), r.width, r.height, r.width});
    in_document_mode(layer, r);
    rasters::write(layer, std::move(r));
    return keep_at_depth(layer, at_depth);
} catch (const std::bad_alloc&) {
    rasters::out_of_memory(uint64_t(planes.count()) * 16, "the pixels of smart object " + layer_text(layer));
    return false;
}

namespace {

// 8-bit RGB planes at a depth of `bytes` a sample, each widened as a file's 8-bit samples are (v * 257 at 16
// bits, v / 255 as a float).
imaging::DeepImage widened_of(const imaging::DeepImage& u8, int bytes) {
    imaging::DeepImage out(u8.width, u8.height, bytes, u8.model, u8.colours);
    imaging::with_sample_type(out.bytes, [&](auto t) {
        using T = decltype(t);
        for (int k = 0; k < out.plane_count(); ++k) {
            const uint8_t* in = u8.plane<uint8_t>(k).px;
            T* to = out.plane<T>(k).px;
            for (size_t i = 0; i < out.count(); ++i) {
                if constexpr (sizeof(T) == 1) to[i] = in[i];
                else if constexpr (sizeof(T) == 2) to[i] = T(in[i] * 257u);
                else to[i] = float(in[i]) / 255.0f;
            }
        }
    });
    return out;
}

}  // namespace

Drawn draw_placed(void* layer, const imaging::DeepImage& picture, const imaging::DeepImage* deep) {
    Placement p;
    if (!placement_of(layer, p)) return Drawn::Failed;
    if (!p.found || picture.width <= 0 || picture.height <= 0) return Drawn::NotPlaced;
    if (!p.warp_drawn || filter_stack::undrawable(p.filters) != nullptr) return Drawn::Kept;
    if (const char* key = nullptr; const filter_stack::Filter* f = filter_stack::unsound(p.filters, &key)) {
        raise("System.ArgumentException", ("The smart filter '" + (f->name.empty() ? f->kind : f->name) + "' of smart object " +
                                           layer_text(layer) + " holds a value that is not a finite number ('" + key +
                                           "'): it cannot be drawn, and the layer keeps its pixels.").c_str());
        return Drawn::Failed;
    }
    const double given_width = p.width, given_height = p.height;  // the size its blocks give the contents
    const bool resized = given_width > 0 && given_height > 0 && (given_width != picture.width || given_height != picture.height);
    if (resized) {
        // New contents of another size are drawn in their own units, the warp's bounds and mesh with them, as
        // the blocks will hold them once drawn: a style's shape follows its bounds' sides.
        const double fx = picture.width / given_width, fy = picture.height / given_height;
        p.warp.left *= fx, p.warp.right *= fx, p.warp.top *= fy, p.warp.bottom *= fy;
        for (imaging::Point2& q : p.warp.mesh) q.x *= fx, q.y *= fy;
    }
    if (resized || !(p.width > 0) || !(p.height > 0)) p.width = picture.width, p.height = picture.height;
    if (p.warp.style == imaging::WarpStyle::None || !(p.warp.right > p.warp.left))
        p.warp.left = 0, p.warp.top = 0, p.warp.right = p.width, p.warp.bottom = p.height;
    const imaging::QuadFault fault = imaging::check_quad(p.quad);
    if (fault != imaging::QuadFault::None) {
        raise("System.ArgumentException", ("The corners of smart object " + layer_text(layer) + " " +
                                           imaging::quad_fault_text(fault) + ": it cannot be drawn. (Parameter 'transformMatrix')")
                                              .c_str());
        return Drawn::Failed;
    }
    if (const char* why = imaging::warp_fault(p.warp)) {
        raise("System.ArgumentException",
              ("The warp of smart object " + layer_text(layer) + " cannot be drawn: " + why + ". (Parameter 'warpSettings')").c_str());
        return Drawn::Failed;
    }
    // The contents span the warp's frame (its bounds, which need not start at the origin), where the warp's
    // values and mesh lie; their own rectangle where nothing warps them. The box the warped frame spans (a
    // custom mesh's control points) is what the corners place.
    const imaging::WarpMap warp(p.warp);
    const imaging::Box frame = warp.identity() ? imaging::Box{0, 0, p.width, p.height}
                                               : imaging::Box{p.warp.left, p.warp.top, p.warp.right, p.warp.bottom};
    const imaging::Box box = warp.identity() ? frame : warp.extent(frame.x0, frame.y0, frame.x1, frame.y1);
    if (box.empty()) {
        raise("System.ArgumentException", ("The warp of smart object " + layer_text(layer) +
                                           " cannot be drawn: its mesh's points span no area. (Parameter 'warpSettings')").c_str());
        return Drawn::Failed;
    }
    imaging::Homography place;
    if (!imaging::rect_to_quad(box.x0, box.y0, box.x1, box.y1, p.quad, place)) {
        raise("System.ArgumentException", ("The corners of smart object " + layer_text(layer) +
                                           " cannot be drawn. (Parameter 'transformMatrix')").c_str());
        return Drawn::Failed;
    }
    // The contents' pixels stretched over the frame: the warp's cells are cut by their size.
    const imaging::ConstPlane whole{nullptr, picture.width, picture.height, picture.width};
    imaging::Rect b = warp.identity() ? imaging::bounds_of(p.quad.p, 4)
                                      : imaging::warped_bounds({whole, frame.x0, frame.y0, frame.x1, frame.y1}, warp, place);
    const int32_t margin = filter_stack::reach(p.filters);
    if (b.width <= 0 || b.height <= 0) {
        // A quad within one pixel's edge covers no pixel's centre: the layer is drawn empty where it lies.
        psd_files::set(layer, "Left", gen::of_int(b.x));
        psd_files::set(layer, "Top", gen::of_int(b.y));
        psd_files::set(layer, "Right", gen::of_int(b.x));
        psd_files::set(layer, "Bottom", gen::of_int(b.y));
        rasters::write(layer, rasters::Raster());
        return Drawn::Yes;
    }
    const int64_t w = int64_t(b.width) + 2 * margin, h = int64_t(b.height) + 2 * margin;
    if (w * h > rasters::kMaxPixels) {
        rasters::out_of_memory(uint64_t(std::max<int64_t>(w, 1)) * uint64_t(std::max<int64_t>(h, 1)) * 4,
                               "the pixels of smart object " + layer_text(layer) + " as its corners place them");
        return Drawn::Failed;
    }
    if (!rasters::fits_in_memory(uint64_t(w) * uint64_t(h) * 12, "the pixels of smart object " + layer_text(layer)))
        return Drawn::Failed;
    b.x -= margin, b.y -= margin, b.width = int32_t(w), b.height = int32_t(h);
    try {
        // Contents the quad shrinks are first filtered to the size it gives them (bicubic weights widened by
        // the scale), so that the bilinear taps see every pixel of them; a side the quad enlarges keeps its own.
        int32_t to_width = picture.width, to_height = picture.height;
        shrunk_size(p.quad, std::max(1.0, (frame.x1 - frame.x0) / (box.x1 - box.x0)),
                    std::max(1.0, (frame.y1 - frame.y0) / (box.y1 - box.y0)),
                    to_width, to_height);
        // A layer kept at depth (but in an 8-bit multichannel document, which takes the 8-bit drawing) is drawn
        // from the contents at depth: their own planes, or 8-bit contents' widened (so that a pixel's colour is
        // the contents' and its coverage the alpha), sampled at their depth into planes at their depth. A
        // multichannel document's gray is that of the contents' stored values, as of its ARGB pixels: 16-bit
        // contents as they are, any other widened from their 8-bit view.
        psdfile::Document header;
        const bool kept = rasters::at_depth(layer, header);
        const bool multi = psdfile::model_of(header.mode) == imaging::Model::Multi;
        const bool deep_layer = kept && (!multi || header.depth > 8);
        imaging::DeepImage widened;
        if (deep_layer && (deep == nullptr || deep->width != picture.width || deep->height != picture.height ||
                           (multi && (deep->bytes != 2 || deep->model != imaging::Model::RGB)))) {
            widened = widened_of(picture, header.depth == 8 ? 2 : psdfile::sample_bytes(header.depth));
            deep = &widened;
        }
        const imaging::DeepImage& contents = deep_layer ? *deep : picture;
        imaging::DeepImage small;
        const imaging::DeepImage* src = &contents;
        if (to_width != contents.width || to_height != contents.height) {
            {
                const imaging::storage::Unfilled whole;  // the resampler writes every sample
                small = imaging::deep::shaped_like(contents, to_width, to_height);
            }
            imaging::deep::resample(contents, small, kShrinking);
            src = &small;
        }
        // The perspective sampler writes every pixel; the warp's leaves those no cell covers clear.
        imaging::DeepImage drawn = [&] {
            const imaging::storage::Unfilled whole(warp.identity());
            return src->like(b.width, b.height);
        }();
        if (warp.identity()) {
            imaging::Homography back;
            if (!place.inverse(back)) return Drawn::Failed;
            // Positive over the quad, wherever its horizon lies against the canvas's origin.
            back.positive_at((p.quad.p[0].x + p.quad.p[1].x + p.quad.p[2].x + p.quad.p[3].x) / 4,
                             (p.quad.p[0].y + p.quad.p[1].y + p.quad.p[2].y + p.quad.p[3].y) / 4);
            const double sx = src->width / p.width, sy = src->height / p.height;
            imaging::Homography to_source;
            for (int k = 0; k < 3; ++k) to_source.m[k] = back.m[k] * sx, to_source.m[3 + k] = back.m[3 + k] * sy, to_source.m[6 + k] = back.m[6 + k];
            imaging::sample_projective(*src, drawn, b.x, b.y, to_source, imaging::Interpolation::Bilinear);
        } else {
            imaging::sample_warped(*src, frame, warp, place, drawn, b.x, b.y, imaging::Interpolation::Bilinear);
        }
        // The filter stack is applied over the whole drawn rectangle, at the samples' depth.
        if (!p.filters.filters.empty()) filter_stack::apply(p.filters, drawn, b.x, b.y);
        // The layer's bounds are those of the pixels with ink; a stack that fills the whole rectangle keeps it.
        int32_t x0 = b.width, y0 = b.height, x1 = -1, y1 = -1;
        if (filter_stack::fills_whole(p.filters)) x0 = 0, y0 = 0, x1 = b.width - 1, y1 = b.height - 1;
        else imaging::with_sample_type(drawn.bytes, [&](auto t) {
            using T = decltype(t);
            // Each row is read only as far as it tells something new: left of the leftmost ink found so far,
            // right of the rightmost, and up to its first ink between.
            for (int32_t y = 0; y < b.height; ++y) {
                const T* row = drawn.plane<T>(drawn.alpha_plane()).row(y);
                bool ink = false;
                for (int32_t x = 0; x < x0; ++x)
                    if (row[x] != 0) {
                        x0 = x, ink = true;
                        break;
                    }
                for (int32_t x = b.width - 1; x > x1; --x)
                    if (row[x] != 0) {
                        x1 = x, ink = true;
                        break;
                    }
                for (int32_t x = x0; !ink && x <= x1; ++x) ink = row[x] != 0;
                if (ink) y0 = std::min(y0, y), y1 = y;
            }
        });
        // The pixels with ink moved to the front of each drawn plane (rows only move up), which become the layer's.
        if (x1 >= x0) {
            const int32_t cut_w = x1 - x0 + 1, cut_h = y1 - y0 + 1;
            if (cut_w != b.width || cut_h != b.height) {
                const size_t bytes = drawn.bytes;
                for (auto& plane : drawn.planes) {
                    for (int32_t y = 0; y < cut_h; ++y)
                        std::memmove(plane.data() + size_t(y) * size_t(cut_w) * bytes,
                                     plane.data() + (size_t(y0 + y) * size_t(b.width) + size_t(x0)) * bytes, size_t(cut_w) * bytes);
                    plane.resize(size_t(cut_w) * size_t(cut_h) * bytes);
                }
                drawn.width = cut_w, drawn.height = cut_h;
            }
        } else {
            x0 = y0 = 0;
            drawn = imaging::DeepImage();
        }
        psd_files::set(layer, "Left", gen::of_int(int64_t(b.x) + x0));
        psd_files::set(layer, "Top", gen::of_int(int64_t(b.y) + y0));
        psd_files::set(layer, "Right", gen::of_int(int64_t(b.x) + x0 + drawn.width));
        psd_files::set(layer, "Bottom", gen::of_int(int64_t(b.y) + y0 + drawn.height));
        if (!(deep_layer ? give_drawn(layer, imaging::DeepImage(), drawn) : give_drawn(layer, std::move(drawn), imaging::DeepImage())))
            return Drawn::Failed;
        // New contents of another size: the blocks take it, the warp in its units.
        if (resized)
            placed_values::contents_resized(layer, given_width, given_height, picture.width, picture.height);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(w) * uint64_t(h) * 12, "the pixels of smart object " + layer_text(layer));
        return Drawn::Failed;
    }
    return Drawn::Yes;
}

bool contents_sound(void* layer, const std::vector<uint8_t>& data, const std::string& file_type, const std::string& id) {
    // A document by its type or its signature (contents given as bytes keep the type the file had).
    const bool document = file_type == "8BPS" || file_type == "8BPB" || (data.size() >= 4 && std::memcmp(data.data(), "8BPS", 4) == 0);
    if (!document || data.size() < 26) return true;  // the reader names what is wrong with it
    auto be32 = [&](size_t at) { return uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3]; };
    const uint64_t height = be32(14), width = be32(18);
    if (width * height * 4 > psdfile::raster_byte_budget(data.size())) {
        raise("System.OutOfMemoryException",
              ("Insufficient memory: the contents of smart object " + layer_text(layer) + " are a document of " +
               std::to_string(width) + " x " + std::to_string(height) + " pixels (" + std::to_string(width * height * 4) +
               " bytes) in " + std::to_string(data.size()) + " bytes, more than they can justify.").c_str());
        return false;
    }
    if (id.empty()) return true;
    try {
        psdfile::Document doc = psdfile::read(data.data(), data.size());
        psdfile::LinkedFile inner;
        if (psdfile::find_linked_file(doc, id, inner)) {
            raise("System.ArgumentException", ("The contents of smart object " + layer_text(layer) +
                                               " contain themselves: their document embeds the file '" + id +
                                               "' it is drawn from, so drawing it would never end.").c_str());
            return false;
        }
    } catch (const psdfile::LoadError& e) {
        return psd_files::load_failed(e);
    }
    return true;
}

namespace {

// A smart object moved by a geometric operation, loaded or made here, is drawn anew from its contents through
// the corners the operation carried. Where it cannot be (a linked file its document keeps no copy of, a warp
// or filter the library does not draw, blocks or contents it refuses to draw), it keeps the pixels the
// operation resampled as a raster layer's, and the operation goes on.
void redraw_carried(void* layer) {
    if (!psd_files::is_type(layer, runtime_name::SmartObjectLayer)) return;
    psdfile::LinkedFile file;
    bool found = false;
    if (smart_files::SmartFile* shown = smart_files::edited(layer)) file = shown->file;
    else if (!smart_files::recorded(layer, file, found)) return;
    if (file.data.empty() || (file.kind != psdfile::LinkedFile::Kind::Embedded && !file.has_copy)) return;
    placed_values::relink(layer);
    behaviour::SmartObjectLayer__UpdateModifiedContent(layer);
    if (py::py_error_pending()) gen::clear_pending();
}

[[maybe_unused]] const bool kRedrawn = (geometry::set_carried_hook(redraw_carried), true);

}  // namespace

}  // namespace standin::smart_drawing
