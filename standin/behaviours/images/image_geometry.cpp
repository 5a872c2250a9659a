// The geometric members of raster images, documents and layers (resize, crop, rotate, rotate_flip, the skew
// and its normalisation): checked once, then applied to what they are called on. An image's pixels are its
// canvas; what they do to a document, a layer or a group is the document's own (psd/document_geometry.cpp).
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>

#include "images/document_hook.h"
#include "images/geometry_operation.h"
#include "images/image_geometry.h"
#include "standin/imaging/planes_geometry.h"
#include "standin/psdfile/channel_planes.h"
#include "standin/psdfile/over_white.h"
#include "images/image_ops.h"
#include "images/images.h"
#include "common/properties.h"
#include "standin/imaging/deskew.h"
#include "standin/imaging/geometry.h"

using namespace standin;
using namespace standin::images;
using geometry::Operation;
using imaging::Rect;

namespace {

// ---- the operations, checked against the canvas they change ----

using geometry::Make;

imaging::Resampler resampler_of(int32_t type, bool shrinking) {
    using R = imaging::Resampler;
    switch (type) {
    case 6: return R::Lanczos;
    case 8: return shrinking ? R::Box : R::CatmullRom;  // adaptive: area averages down, a sharp cubic up
    case 9: return R::Bilinear;
    case 10: return R::Lanczos;                         // high quality: the three-lobe Lanczos
    case 11: return R::CatmullRom;
    case 12: return R::CubicConvolution;
    case 13: return R::CubicBSpline;
    case 14: return R::Mitchell;
    case 15: return R::Sinc;
    case 16: return R::Bell;
    default: return R::Nearest;  // NONE and NEAREST_NEIGHBOUR_RESAMPLE
    }
}

struct ResizeArgs {
    int32_t width, height, type;
};
bool make_resize(int32_t width, int32_t height, const void* args, Operation& op) {
    const auto& a = *static_cast<const ResizeArgs*>(args);
    if (a.width <= 0) return out_of_range("newWidth");
    if (a.height <= 0) return out_of_range("newHeight");
    if (a.type < 0 || a.type > 16) return out_of_range("resizeType");
    if (int64_t(a.width) * a.height > kMaxPixels)
        return rasters::fits_in_memory(uint64_t(a.width) * uint64_t(a.height) * 4, pixels_text(a.width, a.height)) &&
               out_of_range("newWidth");
    op.width = width, op.height = height, op.out_width = a.width, op.out_height = a.height;
    if (a.type >= 1 && a.type <= 5) {  // the canvas alone, its content held at the anchor
        const int64_t gx = int64_t(a.width) - width, gy = int64_t(a.height) - height;
        op.kind = Operation::Kind::Shift;
        op.dx = int32_t(a.type == 2 || a.type == 3 ? gx : a.type == 5 ? (gx >= 0 ? gx / 2 : -((-gx + 1) / 2)) : 0);
        op.dy = int32_t(a.type == 3 || a.type == 4 ? gy : a.type == 5 ? (gy >= 0 ? gy / 2 : -((-gy + 1) / 2)) : 0);
        return true;
    }
    op.kind = width > 0 && height > 0 ? Operation::Kind::Resample : Operation::Kind::Shift;
    op.resampler = resampler_of(a.type, int64_t(a.width) * a.height < int64_t(width) * height);
    return true;
}

struct CropArgs {
    Rect r;
    bool shifts;  // given as shifts from the four edges
};
bool make_crop(int32_t width, int32_t height, const void* args, Operation& op) {
    const auto& a = *static_cast<const CropArgs*>(args);
    if (a.r.x < 0 || a.r.y < 0 || a.r.width <= 0 || a.r.height <= 0 || a.r.right() > width || a.r.bottom() > height)
        return out_of_range(a.shifts ? "leftShift" : "rectangle");
    op.kind = Operation::Kind::Crop;
    op.width = width, op.height = height, op.out_width = a.r.width, op.out_height = a.r.height;
    op.dx = -a.r.x, op.dy = -a.r.y;
    return true;
}

bool make_turn(int32_t width, int32_t height, const void* args, Operation& op) {
    const int32_t kind = *static_cast<const int32_t*>(args);
    if (kind < 0 || kind >= imaging::kRotateFlipKinds) return out_of_range("rotateFlipType");
    op.kind = Operation::Kind::Turn;
    op.width = width, op.height = height, op.turn = kind;
    imaging::rotate_flip_size(kind, width, height, op.out_width, op.out_height);
    return true;
}

struct RotateArgs {
    double degrees;
    bool expand;
    uint32_t background;
};
bool make_rotate(int32_t width, int32_t height, const void* args, Operation& op) {
    const auto& a = *static_cast<const RotateArgs*>(args);
    if (!std::isfinite(a.degrees)) return out_of_range("angle");
    // A multiple of 90 degrees that the canvas takes whole is the exact quarter turn.
    if (const int turns = imaging::quarter_turns(a.degrees); turns >= 0 && (a.expand || turns % 2 == 0 || width == height))
        return make_turn(width, height, &turns, op);
    op.kind = Operation::Kind::Rotate;
    op.width = width, op.height = height, op.background = a.background;
    imaging::rotated_size(a.degrees, width, height, a.expand, op.out_width, op.out_height);
    if (int64_t(op.out_width) * op.out_height > kMaxPixels) {
        rasters::out_of_memory(uint64_t(op.out_width) * uint64_t(op.out_height) * 4, pixels_text(op.out_width, op.out_height));
        return false;
    }
    op.map = imaging::rotation_map(a.degrees, width, height, op.out_width, op.out_height);
    return true;
}

// 8-bit gray planes as the RGB planes of the colour they show: the gray as red, green and blue alike.
imaging::DeepImage coloured(const imaging::DeepImage& gray) {
    imaging::DeepImage rgb;
    rgb.width = gray.width, rgb.height = gray.height, rgb.bytes = 1, rgb.model = imaging::Model::RGB, rgb.colours = 3;
    rgb.planes = {gray.planes[0], gray.planes[0], gray.planes[0], gray.planes[size_t(gray.alpha_plane())]};
    return rgb;
}

// 8-bit RGB planes as the gray planes a grayscale document keeps of their colour: each pixel's luma, rounded
// (psdfile::gray_of), its alpha as it is.
imaging::DeepImage gray_of_colour(imaging::DeepImage rgb) {
    uint8_t* g = rgb.plane<uint8_t>(0).px;
    const uint8_t *r = g, *gr = rgb.plane<uint8_t>(1).px, *b = rgb.plane<uint8_t>(2).px;
    for (size_t p = 0, n = rgb.count(); p < n; ++p) g[p] = uint8_t(psdfile::gray_of(r[p], gr[p], b[p]));
    imaging::DeepImage gray;
    gray.width = rgb.width, gray.height = rgb.height, gray.bytes = 1, gray.model = imaging::Model::Gray, gray.colours = 1;
    gray.planes.push_back(std::move(rgb.planes[0]));
    gray.planes.push_back(std::move(rgb.planes[3]));
    return gray;
}

}  // namespace

// ---- applying one (image_geometry.h) ----

bool images::move_planes(void* obj, const Operation& op, imaging::DeepImage& planes, int32_t width, int32_t height,
                         const Rect& local, Rect& to, bool canvas) {
    imaging::DeepImage out;
    psdfile::Document header;
    geometry::Operation at_depth = op;
    if (canvas && op.kind == Operation::Kind::Rotate && rasters::deep_format(obj, header)) {
        // A transparent background leaves 8-bit pixels as the ARGB rotation leaves them: none at all.
        const uint32_t colour = (op.background >> 24) == 0 && !psdfile::keeps_depth(header.mode, header.depth) ? 0u : op.background;
        const imaging::DeepImage bg = psdfile::deep_of_argb(header, &colour, 1, 1);
        imaging::with_sample_type(bg.bytes, [&](auto t) {
            using T = decltype(t);
            for (int k = 0; k < bg.plane_count(); ++k) at_depth.deep_background.push_back(float(bg.plane<T>(k).px[0]));
        });
    }
    // A gray layer turned onto a background of colour mixes that colour in at its edges: it turns as the
    // colour it shows (its gray as red, green and blue alike), and each pixel keeps the gray of its colour.
    const bool gray_on_colour = canvas && op.kind == Operation::Kind::Rotate && (op.background >> 24) != 0 &&
                                planes.bytes == 1 && planes.model == imaging::Model::Gray &&
                                header.mode == psdfile::ColorMode::Grayscale && header.depth == 8;
    try {
        if (gray_on_colour && planes.width == width && planes.height == height) {
            imaging::DeepImage turned;
            at_depth.deep_background.clear();
            for (const int shift : {16, 8, 0, 24}) at_depth.deep_background.push_back(float(op.background >> shift & 0xFFu));
            at_depth.plane(coloured(planes), local, turned, canvas);
            out = gray_of_colour(std::move(turned));
        } else if (planes.width == width && planes.height == height) {
            at_depth.plane(planes, local, out, canvas);
        } else {
            out = imaging::deep::shaped_like(planes, to.width, to.height);
        }
        if (op.kind == Operation::Kind::Rotate && !canvas) imaging::deep::trim(out, to);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(to.width) * uint64_t(to.height) * 8, pixels_text(to.width, to.height));
        return false;
    }
    planes = std::move(out);
    return true;
}

bool images::move_own(void* self, const Operation& op, int32_t width, int32_t height) {
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep(self, planes)) return false;
    if (planes == nullptr) return true;
    Rect to{0, 0, op.out_width, op.out_height};
    if (!move_planes(self, op, *planes, width, height, {0, 0, width, height}, to, true)) return false;
    rasters::deep_changed(self);
    return true;
}

namespace {

// Checks the operation against what `self` is, then applies it: a document, a layer or a group by the
// document's own code (psd/document_geometry.cpp), anything else to its own pixels; the managed exception on
// failure (bad arguments change nothing).
void apply(void* self, Make make, const void* args) {
    if (object_of(self) == nullptr) return;
    Operation op;
    try {
        if (document_geometry(self, make, args)) return;
        int32_t w = 0, h = 0;
        raster_size(self, w, h);
        if (!make(w, h, args, op)) return;
        move_own(self, op, w, h);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(op.out_width) * uint64_t(op.out_height) * 4, pixels_text(op.out_width, op.out_height));
    }
}

void resize(void* self, int32_t w, int32_t h, int32_t type) {
    const ResizeArgs a{w, h, type};
    apply(self, make_resize, &a);
}
// The resize type settings give (their Mode; 0 where they hold none), -1 for no settings.
int32_t mode_of(void* settings) {
    if (settings == nullptr) return -1;
    const py::Value* v = props::find(settings, "Mode");
    return v != nullptr && v->tag != py::Value::Tag::Null ? int32_t(gen::int_of(*v)) : 0;
}
void resize_with(void* self, int32_t w, int32_t h, void* settings) {
    if (settings == nullptr) {
        argument_null("settings");
        return;
    }
    resize(self, w, h, int32_t(mode_of(settings)));
}
// Proportional resizing keeps the aspect ratio, rounding the other side to the nearest pixel (at least 1).
void resize_width(void* self, int32_t width, int32_t type) {
    int32_t w = 0, h = 0;
    if (!layer_size(self, w, h)) raster_size(self, w, h);
    if (w <= 0 || width <= 0) return void(out_of_range("newWidth"));
    resize(self, width, int32_t(std::max<int64_t>(1, (int64_t(h) * width + w / 2) / w)), type);
}
void resize_height(void* self, int32_t height, int32_t type) {
    int32_t w = 0, h = 0;
    if (!layer_size(self, w, h)) raster_size(self, w, h);
    if (h <= 0 || height <= 0) return void(out_of_range("newHeight"));
    resize(self, int32_t(std::max<int64_t>(1, (int64_t(w) * height + h / 2) / h)), height, type);
}


void crop(void* self, const VariantArg* rect) {
    int32_t box[4];
    if (!rectangle_of(rect, box)) return;
    const CropArgs a{{box[0], box[1], box[2], box[3]}, false};
    apply(self, make_crop, &a);
}
void crop_shifts(void* self, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    int32_t w = 0, h = 0;
    if (!layer_size(self, w, h)) raster_size(self, w, h);
    if (left < 0 || right < 0 || top < 0 || bottom < 0) return void(out_of_range(left < 0 ? "leftShift" : right < 0 ? "rightShift" : top < 0 ? "topShift" : "bottomShift"));
    const CropArgs a{{left, top, int32_t(std::max<int64_t>(0, int64_t(w) - left - right)),
                      int32_t(std::max<int64_t>(0, int64_t(h) - top - bottom))}, true};
    apply(self, make_crop, &a);
}

void rotate_flip(void* self, int32_t kind) { apply(self, make_turn, &kind); }

// A colour argument's ARGB value; none given is transparent.
uint32_t colour_of(const VariantArg* colour) {
    return colour != nullptr && colour->ptr != nullptr ? colours::argb_of(colour->ptr) : 0;
}

void rotate(void* self, double degrees, bool expand, const VariantArg* background) {
    const RotateArgs a{degrees, expand, colour_of(background)};
    apply(self, make_rotate, &a);
}

// The skew of what `self` shows: a document's picture, a layer's or an image's pixels.
bool skew_of(void* self, double& degrees) {
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    if (!rasters::view(self, px, w, h)) return false;
    degrees = imaging::skew_angle(imaging::ConstPlane{px, w, h, w});
    return true;
}

void normalize(void* self, bool expand, const VariantArg* background) {
    double skew = 0;
    if (!skew_of(self, skew) || skew == 0) return;
    const RotateArgs a{-skew, expand, colour_of(background)};
    apply(self, make_rotate, &a);
}

}  // namespace

// ---- the members: the same change whichever class's member is called ----

void behaviour::Image__Resize(void* self, int32_t w, int32_t h) { resize(self, w, h, 7); }
void behaviour::Image__Resize(void* self, int32_t w, int32_t h, int32_t type) { resize(self, w, h, type); }
void behaviour::RasterImage__Resize(void* self, int32_t w, int32_t h, int32_t type) { resize(self, w, h, type); }
void behaviour::RasterCachedImage__Resize(void* self, int32_t w, int32_t h, int32_t type) { resize(self, w, h, type); }
void behaviour::TextLayer__Resize(void* self, int32_t w, int32_t h, int32_t type) { resize(self, w, h, type); }
void behaviour::Image__Resize(void* self, int32_t w, int32_t h, void* settings) { resize_with(self, w, h, settings); }
void behaviour::RasterImage__Resize(void* self, int32_t w, int32_t h, void* settings) { resize_with(self, w, h, settings); }
void behaviour::RasterCachedImage__Resize(void* self, int32_t w, int32_t h, void* settings) {
    resize_with(self, w, h, settings);
}

void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width) { resize_width(self, width, 7); }
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width, int32_t type) { resize_width(self, width, type); }
void behaviour::PsdImage__ResizeWidthProportionally(void* self, int32_t width, int32_t type) {
    resize_width(self, width, type);
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height) { resize_height(self, height, 7); }
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height, int32_t type) {
    resize_height(self, height, type);
}
void behaviour::PsdImage__ResizeHeightProportionally(void* self, int32_t height, int32_t type) {
    resize_height(self, height, type);
}
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width, void* settings) {
    if (settings == nullptr) return void(argument_null("settings"));
    resize_width(self, width, mode_of(settings));
}
void behaviour::PsdImage__ResizeWidthProportionally(void* self, int32_t width, void* settings) {
    behaviour::Image__ResizeWidthProportionally(self, width, settings);
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height, void* settings) {
    if (settings == nullptr) return void(argument_null("settings"));
    resize_height(self, height, mode_of(settings));
}
void behaviour::PsdImage__ResizeHeightProportionally(void* self, int32_t height, void* settings) {
    behaviour::Image__ResizeHeightProportionally(self, height, settings);
}

void behaviour::Image__RotateFlip(void* self, int32_t type) { rotate_flip(self, type); }
void behaviour::RasterCachedImage__RotateFlip(void* self, int32_t type) { rotate_flip(self, type); }

void behaviour::RasterImage__Crop(void* self, const VariantArg* rect) { crop(self, rect); }
void behaviour::RasterCachedImage__Crop(void* self, const VariantArg* rect) { crop(self, rect); }
void behaviour::PsdImage__Crop(void* self, const VariantArg* rect) { crop(self, rect); }
void behaviour::RasterImage__Crop(void* self, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    crop_shifts(self, left, right, top, bottom);
}

// Rotation by an angle alone keeps the canvas and leaves the corners transparent.
void behaviour::RasterImage__Rotate(void* self, float angle) { rotate(self, angle, false, nullptr); }
void behaviour::PsdImage__Rotate(void* self, float angle) { rotate(self, angle, false, nullptr); }
void behaviour::RasterImage__Rotate(void* self, float angle, uint8_t expand, const VariantArg* background) {
    rotate(self, angle, expand != 0, background);
}
void behaviour::RasterCachedImage__Rotate(void* self, float angle, uint8_t expand, const VariantArg* background) {
    rotate(self, angle, expand != 0, background);
}
void behaviour::PsdImage__Rotate(void* self, float angle, uint8_t expand, const VariantArg* background) {
    rotate(self, angle, expand != 0, background);
}

float behaviour::RasterImage__GetSkewAngle(void* self) {
    double skew = 0;
    return skew_of(self, skew) ? float(skew) : 0.0f;
}
void behaviour::RasterImage__NormalizeAngle(void* self) { normalize(self, false, nullptr); }
void behaviour::RasterImage__NormalizeAngle(void* self, uint8_t expand, const VariantArg* background) {
    normalize(self, expand != 0, background);
}
