// The linear gradient of a painting's cairo source evaluated in double at surface pixels, for painting at depth
// (drawing_surface.h): the pattern's own axis, matrix, stops and extend, read back from cairo, each stretch
// between stops cut into a ramp of colours already in the planes' model and depth.
#include "drawing/drawing_surface.h"

#include <algorithm>

#include "standin/imaging/deep_colour.h"
#include "standin/imaging/icc_profiles.h"
#include "standin/imaging/thread_scratch.h"

namespace standin::drawing {

namespace {

// Ramp points a stretch between two stops: the colour is linear in sRGB along a stretch, its conversion into
// the planes' space smooth, so the ramp's straight pieces stay far within a level of the conversion itself.
constexpr int kSteps = 128;

struct Knot {
    double at;
    double c[4];  // straight red, green, blue and alpha, 0..1
};

}  // namespace

// The knots and each stretch's ramp, kept by the thread between paintings.
struct DeepGradient::Kept {
    std::vector<Knot> knots;
    std::vector<double> at;     // each stretch's start, then the last's end
    std::vector<double> ramp;   // stretch j's point i, sample k at ((j * (kSteps + 1) + i) * width) + k
};

DeepGradient::Kept& DeepGradient::kept() {
    static imaging::ThreadScratch<Kept> held;
    return held.get();
}

bool DeepGradient::make(cairo_pattern_t* source, imaging::Model model, int bytes) {
    if (source == nullptr || cairo_pattern_get_type(source) != CAIRO_PATTERN_TYPE_LINEAR) return false;
    int count = 0;
    double x0, y0, x1, y1;
    if (cairo_pattern_get_color_stop_count(source, &count) != CAIRO_STATUS_SUCCESS || count < 1 ||
        cairo_pattern_get_linear_points(source, &x0, &y0, &x1, &y1) != CAIRO_STATUS_SUCCESS)
        return false;
    extend_ = cairo_pattern_get_extend(source);
    if (extend_ == CAIRO_EXTEND_NONE) return false;  // never given one: the drawn colours serve
    // A surface pixel's centre in pattern space (the pattern locked to the surface's pixels when it was set),
    // and its position along the axis: t = t0 + x tx + y ty.
    cairo_matrix_t m;
    cairo_pattern_get_matrix(source, &m);
    const double ax = x1 - x0, ay = y1 - y0, len2 = ax * ax + ay * ay;
    if (!(len2 > 0) || !std::isfinite(len2)) return false;
    tx_ = (m.xx * ax + m.yx * ay) / len2, ty_ = (m.xy * ax + m.yy * ay) / len2;
    t0_ = ((m.x0 - x0) * ax + (m.y0 - y0) * ay) / len2 + 0.5 * (tx_ + ty_);
    if (!std::isfinite(tx_ + ty_ + t0_)) return false;
    // The knots over [0, 1]: the stops, and at each end the colour the extend gives there.
    Kept& k = kept();
    k.knots.clear();
    for (int i = 0; i < count; ++i) {
        Knot s{};
        cairo_pattern_get_color_stop_rgba(source, i, &s.at, &s.c[0], &s.c[1], &s.c[2], &s.c[3]);
        k.knots.push_back(s);
    }
    const Knot first = k.knots.front(), last = k.knots.back();
    Knot start{0, {}}, end{1, {}};
    if (extend_ == CAIRO_EXTEND_REPEAT) {  // the last stop runs on to the first's place one period on
        const double span = first.at + 1 - last.at, f = span > 0 ? (1 - last.at) / span : 0;
        for (int c = 0; c < 4; ++c) start.c[c] = end.c[c] = last.c[c] + (first.c[c] - last.c[c]) * f;
    } else {  // padded or reflected: the end stops' colours held
        std::copy_n(first.c, 4, start.c), std::copy_n(last.c, 4, end.c);
    }
    k.knots.insert(k.knots.begin(), start);
    k.knots.push_back(end);
    // Each stretch of some length, its ramp's colours in the planes' terms.
    width_ = imaging::model_colours(model);
    const imaging::icc::ProfileRef profile = model == imaging::Model::Multi ? nullptr : imaging::icc::default_for(model, bytes);
    k.at.clear(), k.ramp.clear();
    for (size_t j = 0; j + 1 < k.knots.size(); ++j) {
        const Knot& a = k.knots[j];
        const Knot& b = k.knots[j + 1];
        if (!(b.at > a.at)) continue;
        k.at.push_back(a.at);
        for (int i = 0; i <= kSteps; ++i) {
            const double f = double(i) / kSteps;
            double rgb[3];
            for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(a.c[c] + (b.c[c] - a.c[c]) * f, 0.0, 1.0);
            const imaging::deep::Colour v = imaging::deep::colour_of(rgb, 1.0, model, bytes, profile);
            k.ramp.insert(k.ramp.end(), v.v, v.v + width_);
        }
    }
    if (k.at.empty()) return false;  // every stop at one place: cairo's own colours
    k.at.push_back(1);
    at_ = k.at.data(), ramp_ = k.ramp.data(), stretches_ = int(k.at.size()) - 1;
    return true;
}

void DeepGradient::colour(int32_t x, int32_t y, double* v) const {
    double t = t0_ + x * tx_ + y * ty_;
    if (extend_ == CAIRO_EXTEND_REPEAT) {
        t -= std::floor(t);
    } else if (extend_ == CAIRO_EXTEND_REFLECT) {
        t = std::fabs(t - 2 * std::floor(t / 2));
        if (t > 1) t = 2 - t;
    }
    t = std::clamp(t, 0.0, 1.0);
    // the stretch t lies in: the last whose start is at or before it (a stop's own place is its stretch's start)
    const int j = std::clamp(int(std::upper_bound(at_, at_ + stretches_, t) - at_) - 1, 0, stretches_ - 1);
    const double u = std::clamp((t - at_[j]) / (at_[j + 1] - at_[j]), 0.0, 1.0) * kSteps;
    const int i = std::min(int(u), kSteps - 1);
    const double f = u - i;
    const double* a = ramp_ + (size_t(j) * (kSteps + 1) + size_t(i)) * size_t(width_);
    const double* b = a + width_;
    for (int k = 0; k < width_; ++k) v[k] = a[k] + (b[k] - a[k]) * f;
}

}  // namespace standin::drawing
