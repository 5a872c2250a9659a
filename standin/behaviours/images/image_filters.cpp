// The filter member of the stand-in's raster images, documents and layers, and the settings its option
// objects are made with: the rectangle and the options checked before any pixel changes, then the filter
// of standin/imaging over the rectangle of each raster the object holds (a document's rectangle is in its
// canvas: each layer filters the part of it that it covers).
#include "common/properties.h"
#include "images/image_ops.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/imagefilters_filteroptions.h>

#include <cmath>
#include <functional>

#include "standin/imaging/filters.h"

using namespace standin;
using images::out_of_range;
using rasters::Raster;

namespace {

// A property that is missing or holds null reads as 0.0, without an exception. filter_of then
// refuses it where a setting must be positive (a sigma, a factor, the signal-to-noise ratio) and
// takes it as a plain 0 where zero is allowed (a power, Smooth, Angle).
double number(void* options, const char* name) {
    py::Value* v = gen::property(options, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::double_of(*v) : 0.0;
}
// The integer twin of `number`, with the same 0 for a missing or null property. It reads flags
// too: Grayscale counts as set when this is not 0.
int64_t whole(void* options, const char* name) {
    py::Value* v = gen::property(options, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : 0;
}
// Does nothing when the object has no property of that name, so a misspelt name here goes
// unnoticed.
void put(void* made, const char* name, py::Value v) {
    if (py::Value* slot = gen::property(made, name)) *slot = std::move(v);
}

// A filter as it runs over planes, with its settings.
using Filter = std::function<void(const imaging::deep::DeepTarget&)>;

// The filter the options ask for, its settings checked; false with a managed exception.
bool filter_of(void* options, int32_t width, int32_t height, Filter& out) {
    // Comes before the type tests below, which look at the object itself.
    if (options == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'options')");
        return false;
    }
    auto is = [&](const char* type) { return props::is_type(options, type); };
    // NaN fails `v > 0` and infinity fails isfinite, so neither gets into a kernel.
    auto positive = [](double v) { return v > 0 && std::isfinite(v); };
    // Blur and sharpen share their settings and checks, except that the blur gives its extent as
    // Radius and the sharpening as Size; the exception names whichever the caller set.
    if (is(runtime_name::GaussianBlurFilterOptions) || is(runtime_name::SharpenFilterOptions)) {
        const bool blur = is(runtime_name::GaussianBlurFilterOptions);
        const int64_t size = whole(options, blur ? "Radius" : "Size");
        const double sigma = number(options, "Sigma");
        imaging::Scale scale{number(options, "Factor"), int32_t(whole(options, "Bias"))};
        if (size <= 0) return out_of_range(blur ? "radius" : "size");
        if (!positive(sigma)) return out_of_range("sigma");
        if (!positive(scale.factor)) return out_of_range("factor");
        // The lambdas here and below capture by value, because `out` is run by `filter` after this
        // function's locals are gone.
        if (blur)
            out = [=](const imaging::deep::DeepTarget& t) { imaging::deep::gaussian_blur(t, size, sigma, scale); };
        else
            out = [=](const imaging::deep::DeepTarget& t) { imaging::deep::sharpen(t, size, sigma, scale); };
        return true;
    }
    if (is(runtime_name::MedianFilterOptions)) {
        const int64_t size = whole(options, "Size");
        if (size <= 0) return out_of_range("size");
        out = [=](const imaging::deep::DeepTarget& t) { imaging::deep::median(t, size); };
        return true;
    }
    // These two have no settings to check, so this branch cannot fail.
    if (is(runtime_name::SmallRectangularFilterOptions) || is(runtime_name::BigRectangularFilterOptions)) {
        const int64_t size = is(runtime_name::SmallRectangularFilterOptions) ? 3 : 5;  // the window's side
        out = [=](const imaging::deep::DeepTarget& t) { imaging::deep::box_mean(t, size); };
        return true;
    }
    if (is(runtime_name::BilateralSmoothingFilterOptions)) {
        const int64_t size = whole(options, "Size");
        const double sf = number(options, "SpatialFactor"), sp = number(options, "SpatialPower");
        const double cf = number(options, "ColorFactor"), cp = number(options, "ColorPower");
        if (size <= 0) return out_of_range("size");
        if (!positive(sf)) return out_of_range("spatialFactor");
        if (!positive(cf)) return out_of_range("colorFactor");
        // Written as a negated `>=` so that NaN, for which each comparison is false, is refused
        // too. A power may be 0, unlike the factors above.
        if (!(sp >= 0 && std::isfinite(sp))) return out_of_range("spatialPower");
        if (!(cp >= 0 && std::isfinite(cp))) return out_of_range("colorPower");
        out = [=](const imaging::deep::DeepTarget& t) { imaging::deep::bilateral(t, size, sf, sp, cf, cp); };
        return true;
    }
    const bool gauss = is(runtime_name::GaussWienerFilterOptions);
    if (gauss || is(runtime_name::MotionWienerFilterOptions)) {
        // Filled before any check; the values are tested below, before a lambda captures them.
        imaging::Wiener w{number(options, "Snr"), number(options, "Brightness"), whole(options, "Grayscale") != 0};
        const int64_t size = whole(options, gauss ? "Radius" : "Length");
        // The Gaussian form has no angle: its 0 passes the finite test below and is not captured.
        const double smooth = number(options, "Smooth"), angle = gauss ? 0 : number(options, "Angle");
        if (size <= 0) return out_of_range(gauss ? "radius" : "length");
        if (!(smooth >= 0 && std::isfinite(smooth))) return out_of_range("smooth");
        if (!positive(w.snr)) return out_of_range("snr");
        if (!(w.brightness >= 0 && std::isfinite(w.brightness))) return out_of_range("brightness");
        if (!std::isfinite(angle)) return out_of_range("angle");
        // Needs the size and smoothing already checked. The estimate uses the whole canvas's width
        // and height, not the rectangle's, and is made before any pixel is touched.
        const int64_t bound = imaging::wiener_radius(size, smooth, width, height);
        if (!rasters::fits_in_memory(imaging::wiener_bytes(width, height, bound), "a Wiener deconvolution of " +
                                     images::pixels_text(width, height)))
            return false;
        if (gauss)
            out = [=](const imaging::deep::DeepTarget& t) { imaging::deep::wiener_gauss(t, size, smooth, w); };
        else
            out = [=](const imaging::deep::DeepTarget& t) { imaging::deep::wiener_motion(t, size, smooth, angle, w); };
        return true;
    }
    // Reached when no type above matched; like the other refusals it leaves `out` empty, so the
    // caller must not run it.
    return image_ops::argument("The filter options are of no filter this library applies. (Parameter 'options')");
}

// Checks in a fixed order: the rectangle argument, the canvas, the rectangle's range, then the
// options. Each failure returns before `apply`, so a refused call leaves the pixels as they were.
void filter(void* self, const VariantArg* rectangle, void* options) {
    int32_t box[4];
    if (!images::rectangle_of(rectangle, box)) return;
    int32_t width = 0, height = 0;
    if (!image_ops::canvas_size(self, width, height)) return;
    // The box is x, y, width, height. The sums are made in 64 bits, since x = 2147483647 with a
    // width of 1 would overflow 32. Touching the edge is allowed: x 90 and width 10 fit a canvas
    // 100 wide.
    if (box[0] < 0 || box[1] < 0 || box[2] <= 0 || box[3] <= 0 || int64_t(box[0]) + box[2] > width ||
        int64_t(box[1]) + box[3] > height)
        return void(out_of_range("rectangle"));
    Filter run;
    if (!filter_of(options, width, height, run)) return;
    // The rectangle in a raster's own pixels (of `w` x `h`, at `left`, `top`), cut to them; false where it
    // misses them.
    auto area = [&](int32_t w, int32_t h, int32_t left, int32_t top, imaging::Rect& out) {
        // For a box at x 10, 20 wide, a layer 50 wide at left 15 gives x0 = max(0, -5) = 0 and x1
        // = min(50, 15) = 15: its first 15 columns. At left 40, x1 is -10 and the box misses it.
        const int64_t x0 = std::max<int64_t>(0, int64_t(box[0]) - left), y0 = std::max<int64_t>(0, int64_t(box[1]) - top);
        const int64_t x1 = std::min<int64_t>(w, int64_t(box[0]) + box[2] - left);
        const int64_t y1 = std::min<int64_t>(h, int64_t(box[1]) + box[3] - top);
        // Set even on a miss, when the width or height may be zero or negative, so the result must
        // be tested before `out` is used.
        out = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
        return x0 < x1 && y0 < y1;
    };
    image_ops::apply(self, [&](imaging::DeepImage& img, int32_t left, int32_t top) {
        imaging::Rect a;
        // On a miss the rectangle is zeroed, so that changed_rows below gets the empty range 0 to
        // 0 and not a negative extent.
        if (area(img.width, img.height, left, top, a)) run({&img, a, img.argb_samples()});
        else a = {0, 0, 0, 0};
        image_ops::changed_rows(a.y, a.y + a.height);  // a filter writes inside its rectangle alone
        return true;
    });
}

}  // namespace

// Both members take the same path: what `self` holds decides which rasters are filtered, not which
// member was called.
void behaviour::RasterImage__Filter(void* self, const VariantArg* rectangle, void* options) { filter(self, rectangle, options); }
void behaviour::PsdImage__Filter(void* self, const VariantArg* rectangle, void* options) { filter(self, rectangle, options); }

// ---- the settings of option objects made without them ----
// A convolution scales by 1 and adds nothing; a deconvolution assumes a signal-to-noise ratio of 100 and
// keeps the brightness.

namespace {
// Sets what the constructors take no argument for. Without it a null Factor or Snr would read as
// 0, which filter_of refuses.
void* made(const char* type) {
    void* obj = gen::new_instance(type);
    if (obj != nullptr && (std::strcmp(type, runtime_name::GaussianBlurFilterOptions) == 0 ||
                           std::strcmp(type, runtime_name::SharpenFilterOptions) == 0))
        put(obj, "Factor", gen::of_double(1.0));
    if (obj != nullptr && (std::strcmp(type, runtime_name::GaussWienerFilterOptions) == 0 ||
                           std::strcmp(type, runtime_name::MotionWienerFilterOptions) == 0)) {
        put(obj, "Snr", gen::of_double(100.0));
        put(obj, "Brightness", gen::of_double(1.0));
    }
    return obj;
}
// Returns the object it was given, so calls can be nested, and passes null through. Values are
// stored unchecked: a size of 0 is refused by filter_of, when the filter is applied.
void* with_size(void* obj, const char* size_name, int32_t size, const char* second, double value) {
    if (obj == nullptr) return nullptr;
    put(obj, size_name, gen::of_int(size));
    if (second != nullptr) put(obj, second, gen::of_double(value));
    return obj;
}
}  // namespace

void* behaviour::GaussianBlurFilterOptions__ctor(int32_t radius, double sigma) {
    return with_size(made(runtime_name::GaussianBlurFilterOptions), "Radius", radius, "Sigma", sigma);
}
void* behaviour::GaussianBlurFilterOptions__ctor() { return behaviour::GaussianBlurFilterOptions__ctor(2, 0.5); }
void* behaviour::SharpenFilterOptions__ctor(int32_t size, double sigma) {
    return with_size(made(runtime_name::SharpenFilterOptions), "Size", size, "Sigma", sigma);
}
void* behaviour::SharpenFilterOptions__ctor() { return behaviour::SharpenFilterOptions__ctor(3, 1.0); }
void* behaviour::BilateralSmoothingFilterOptions__ctor(int32_t size) {
    // SpatialFactor goes in as the second setting; the other three follow once the object is known
    // to exist.
    void* obj = with_size(made(runtime_name::BilateralSmoothingFilterOptions), "Size", size, "SpatialFactor", 10.0);
    if (obj != nullptr) {
        put(obj, "SpatialPower", gen::of_double(0.5));
        put(obj, "ColorFactor", gen::of_double(12.5));
        put(obj, "ColorPower", gen::of_double(1.0));
    }
    return obj;
}
void* behaviour::BilateralSmoothingFilterOptions__ctor() { return behaviour::BilateralSmoothingFilterOptions__ctor(5); }
void* behaviour::GaussWienerFilterOptions__ctor(int32_t radius, double smooth) {
    return with_size(made(runtime_name::GaussWienerFilterOptions), "Radius", radius, "Smooth", smooth);
}
void* behaviour::GaussWienerFilterOptions__ctor() { return behaviour::GaussWienerFilterOptions__ctor(2, 1.0); }
void* behaviour::MotionWienerFilterOptions__ctor(int32_t length, double smooth, double angle) {
    // with_size takes one setting besides the size, so the outer call adds Angle and writes the
    // same Length again, which changes nothing.
    return with_size(with_size(made(runtime_name::MotionWienerFilterOptions), "Length", length, "Smooth", smooth),
                     "Length", length, "Angle", angle);
}
