// Colour at depth: the colour values (Lab, the separation), and model conversions through RGB written once
// over the sample type.
#include "colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "colour_planes.h"
#include "icc_transforms.h"
#include "threads.h"

namespace imaging::deep {

using namespace planes;

namespace {

// ---- Lab ----

// XYZ of linear sRGB (the primaries' matrix of the common image libraries) and its inverse, D65 white.
constexpr double kXyzOfRgb[3][3] = {{0.412453, 0.357580, 0.180423},
                                    {0.212671, 0.715160, 0.072169},
                                    {0.019334, 0.119193, 0.950227}};
// The matrix rows sum to 0.950456, 1.0 and 1.088754, close to this white, so equal linear red,
// green and blue come out with a and b near zero: full white gives L 100, a about -0.002, b about
// 0.005. Changing either table alone tints every neutral.
constexpr double kWhite[3] = {0.95047, 1.0, 1.08883};

// Computed from the matrix rather than typed in, so the two directions stay inverse to each other
// when the primaries are edited.
struct Inverse {
    double m[3][3];
    Inverse() {
        const double(&a)[3][3] = kXyzOfRgb;
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // The cofactor of a[c][r], over the determinant.
                const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
                // The cyclic indices already carry the cofactor's sign, so no alternating factor
                // is needed: for r 0, c 1 this is a[2][1] * a[0][2] - a[2][2] * a[0][1], the
                // negated minor.
                m[r][c] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
            }
    }
};
// Filled by a constructor that is not constexpr, so static initialisers in other files must not
// rely on it being ready.
const Inverse kRgbOfXyz;

// Negative input takes the straight segment, so pow never gets a negative base. 0.5 gives about
// 0.214.
double linear(double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; }
// Inverse of linear; the thresholds meet, as 12.92 * 0.0031308 is about 0.04045. Input outside
// 0..1 is not clamped here.
double encoded(double c) { return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c; }
// The straight piece replaces the cube root near zero, where its slope grows without bound. At t 0
// it gives 16/116, which makes L exactly 116 * 16/116 - 16 = 0.
double lab_f(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
// The switch point is lab_f at 0.008856, about 0.2069, so a value returns through the branch it
// came from.
double lab_f_inverse(double f) { return f > 0.2068966 ? f * f * f : (f - 16.0 / 116.0) / 7.787; }


// Model conversions of a multichannel side, through the formulas' RGB.
void by_formula(const DeepImage& src, Model to, int bytes, DeepImage& out);

}  // namespace

// ---- colour values ----

double srgb_linear(double c) { return linear(c); }

// Takes linear light, not encoded values. Encoded gray 0.5 is linear 0.214, f is about 0.598 and L
// about 53.4; a and b are differences of f, so they nearly vanish for grays.
void linear_to_lab(const double lin[3], double lab[3]) {
    double f[3];
    for (int k = 0; k < 3; ++k)
        f[k] = lab_f((kXyzOfRgb[k][0] * lin[0] + kXyzOfRgb[k][1] * lin[1] + kXyzOfRgb[k][2] * lin[2]) / kWhite[k]);
    lab[0] = 116.0 * f[1] - 16.0, lab[1] = 500.0 * (f[0] - f[1]), lab[2] = 200.0 * (f[1] - f[2]);
}

void rgb_to_lab(const double rgb[3], double lab[3]) {
    const double lin[3] = {linear(rgb[0]), linear(rgb[1]), linear(rgb[2])};
    linear_to_lab(lin, lab);
}

void lab_to_rgb(const double lab[3], double rgb[3]) {
    // Keeps f[2] = fy - b / 200 from going below zero. At L 50 the limit is 200 * 66 / 116, about
    // 113.8, so a b of 120 is read as 113.8.
    const double clipped[3] = {lab[0], lab[1], std::min(lab[2], 200.0 * (lab[0] + 16.0) / 116.0)};
    lab_to_rgb_unclipped(clipped, rgb);
    for (int k = 0; k < 3; ++k) rgb[k] = unit_clamp(rgb[k]);
}

// Colours outside sRGB give components below 0 or above 1, left for the caller to handle.
void lab_to_rgb_unclipped(const double lab[3], double rgb[3]) {
    const double fy = (lab[0] + 16.0) / 116.0;
    const double f[3] = {lab[1] / 500.0 + fy, fy, fy - lab[2] / 200.0};
    double xyz[3];
    for (int k = 0; k < 3; ++k) xyz[k] = lab_f_inverse(f[k]) * kWhite[k];
    for (int k = 0; k < 3; ++k) {
        const double* m = kRgbOfXyz.m[k];
        rgb[k] = encoded(m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2]);
    }
}

void lab_of_values(const double v[3], int bytes, double lab[3]) {
    with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        lab[0] = v[0] * 100.0;
        // The fraction goes back to the sample scale first, because the centre and the steps per
        // unit of a and b depend on the sample type; L does not.
        for (int k = 1; k < 3; ++k) lab[k] = (v[k] * kOne<T> - kCentre<T>) / kPerUnit<T>;
    });
}

void values_of_lab(const double lab[3], int bytes, double v[3]) {
    with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        v[0] = lab[0] / 100.0;
        for (int k = 1; k < 3; ++k) v[k] = ab_scale<T>(lab[k]) / kOne<T>;
    });
}

// The values run inverted: 1 is no ink, and the fourth is the largest component. RGB (0.5, 0.25,
// 0) becomes (1, 0.5, 0, 0.5), and unseparate multiplies it back. Black has no ratio to take, so
// it becomes (1, 1, 1, 0).
void separate(const double rgb[3], double cmyk[4]) {
    const double c[3] = {unit_clamp(rgb[0]), unit_clamp(rgb[1]), unit_clamp(rgb[2])};
    const double hi = std::max({c[0], c[1], c[2]});
    cmyk[3] = hi;
    for (int k = 0; k < 3; ++k) cmyk[k] = hi > 0.0 ? std::min(1.0, c[k] / hi) : 1.0;
}

void unseparate(const double cmyk[4], double rgb[3]) {
    const double k = unit_clamp(cmyk[3]);
    for (int c = 0; c < 3; ++c) rgb[c] = unit_clamp(cmyk[c]) * k;
}

// ---- conversion ----

void convert(const DeepImage& src, Model to, int bytes, DeepImage& out) {
    if (src.model == Model::Multi || to == Model::Multi) return by_formula(src, to, bytes, out);
    convert(src, icc::default_for(src.model, src.bytes), to, bytes, icc::default_for(to, bytes), out);
}

void convert(const DeepImage& src, const icc::ProfileRef& from, Model to, int bytes, const icc::ProfileRef& into,
             DeepImage& out) {
    // The null tests must stay ahead of the space tests, which dereference the profiles. A profile
    // whose space does not fit its model is ignored, and so is its partner.
    if (src.model == Model::Multi || to == Model::Multi || from == nullptr || into == nullptr ||
        from->space() != icc::space_of(src.model) || into->space() != icc::space_of(to))
        return by_formula(src, to, bytes, out);
    const icc::TransformRef t = icc::transform(from, src.bytes, into, bytes);
    // `out` is replaced before `src` is read, so the two must not be the same image.
    out = DeepImage(src.width, src.height, bytes, to, model_colours(to));
    with_sample_type(src.bytes, [&](auto s) {
        using S = decltype(s);
        with_sample_type(bytes, [&](auto d) {
            using D = decltype(d);
            in_pieces(src, [&](size_t begin, size_t end) {
                const void* in[4] = {};
                void* into_planes[4] = {};
                // Planes are addressed in bytes here, so the offset is scaled by each side's own
                // sample size: begin 1000 is byte 2000 at 16 bits but 4000 for float.
                for (int k = 0; k < src.colours; ++k) in[k] = src.planes[size_t(k)].data() + begin * sizeof(S);
                for (int k = 0; k < out.colours; ++k) into_planes[k] = out.planes[size_t(k)].data() + begin * sizeof(D);
                t->planes(in, into_planes, end - begin);
                // Alpha is the plane after the last colour and bypasses the profile transform; at
                // an equal integer depth it is copied bit for bit.
                const S* a = reinterpret_cast<const S*>(src.planes[size_t(src.colours)].data());
                D* b = reinterpret_cast<D*>(out.planes[size_t(out.colours)].data());
                if constexpr (std::is_same_v<S, D> && !std::is_floating_point_v<S>) std::copy(a + begin, a + end, b + begin);
                else for (size_t i = begin; i < end; ++i) b[i] = sample<D>(unit(a[i]));
            });
        });
    });
}

namespace {

void by_formula(const DeepImage& src, Model to, int bytes, DeepImage& out) {
    // A multichannel target keeps a multichannel source's plane count; from another model it gets
    // one colour plane.
    const int colours = to == Model::Multi ? (src.model == Model::Multi ? src.colours : 1) : model_colours(to);
    out = DeepImage(src.width, src.height, bytes, to, colours);
    const bool same = src.model == to && src.colours == colours;
    with_sample_type(src.bytes, [&](auto s) {
        using S = decltype(s);
        with_sample_type(bytes, [&](auto d) {
            using D = decltype(d);
            const Planes<S> from(src);
            const Planes<D> into(out);
            // Integer RGB to Lab takes each sample's linear light from a table (the same values as by formula).
            std::vector<double> linear_of;
            // Built once before the pieces start and only read by them. It stays empty for other
            // model pairs and for float, and that emptiness selects the general path below.
            if constexpr (!std::is_floating_point_v<S>)
                if (src.model == Model::RGB && to == Model::Lab)
                    for (size_t v = 0; v <= size_t(Sample<S>::full); ++v) linear_of.push_back(linear(unit(S(v))));
            in_pieces(src, [&](size_t begin, size_t end) {
                // Alpha, and the colour planes of the same model, by depth alone.
                for (int k = same ? 0 : src.colours; k <= src.colours; ++k) {
                    const S* a = from.p[k];
                    // Alpha's index moves with the colour count: RGB to gray takes it from plane 3
                    // to plane 1.
                    D* b = into.p[k == src.colours ? colours : k];
                    // a and b are re-centred for the new depth instead of merely rescaled. The
                    // last test keeps alpha out: with a gray source, alpha is plane 1.
                    if (to == Model::Lab && (k == 1 || k == 2) && k != src.colours) {
                        for (size_t i = begin; i < end; ++i) b[i] = Sample<D>::of(ab_scale<D>(ab_of(a[i])));
                    } else if constexpr (std::is_same_v<S, D> && !std::is_floating_point_v<S>) {
                        std::copy(a + begin, a + end, b + begin);
                    } else {
                        for (size_t i = begin; i < end; ++i) b[i] = sample<D>(unit(a[i]));
                    }
                }
                // Leaves this piece only; the others do the same.
                if (same) return;
                if (!linear_of.empty()) {
                    double lin[3], lab[3];
                    for (size_t i = begin; i < end; ++i) {
                        for (int k = 0; k < 3; ++k) lin[k] = linear_of[size_t(from.p[size_t(k)][i])];
                        linear_to_lab(lin, lab);
                        into.write_lab(i, lab);
                    }
                    return;
                }
                double rgb[3];
                for (size_t i = begin; i < end; ++i) {
                    from.read(i, rgb);
                    into.write(i, rgb);
                }
            });
        });
    });
}

}  // namespace

Colour colour_of(uint32_t argb, Model model, int bytes) {
    return colour_of(argb, model, bytes, model == Model::Multi ? nullptr : icc::default_for(model, bytes));
}

Colour colour_of(uint32_t argb, Model model, int bytes, const icc::ProfileRef& profile) {
    const double rgb[3] = {(argb >> 16 & 0xFFu) / 255.0, (argb >> 8 & 0xFFu) / 255.0, (argb & 0xFFu) / 255.0};
    return colour_of(rgb, (argb >> 24) / 255.0, model, bytes, profile);
}

Colour colour_of(const double rgb[3], double alpha, Model model, int bytes, const icc::ProfileRef& profile) {
    Colour c;
    c.colours = model_colours(model);
    with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        // A neutral colour is its own level in a gray of the default profile (the sRGB tone curve).
        const bool neutral = model == Model::Gray && profile == icc::default_for(Model::Gray, 1) && bytes != 4 &&
                             rgb[0] == rgb[1] && rgb[1] == rgb[2];
        // Skips the transform, so a neutral keeps its level exactly. The three components must be
        // equal as doubles, and 4-byte samples do not take this way.
        if (neutral) {
            c.v[0] = rgb[0] * kOne<T>;
        } else if (profile != nullptr && profile->space() == icc::space_of(model) && model != Model::Multi) {
            double v[4];
            icc::transform(icc::srgb(), 1, profile, bytes)->colour(rgb, v);
            // Lab needs its own scaling because a and b are centred; the other models just scale
            // by kOne.
            if (model == Model::Lab) Planes<T>::lab_values(v, c.v);
            else for (int k = 0; k < c.colours; ++k) c.v[k] = v[k] * kOne<T>;
        } else {
            // An image without pixels, carrying just the model and colour count that the formulas
            // need.
            DeepImage none;
            none.model = model, none.colours = c.colours;
            Planes<T> planes(none);
            planes.values(rgb, c.v);
        }
        c.v[c.colours] = alpha * kOne<T>;
    });
    return c;
}

uint32_t argb_of(const Colour& c, Model model, int bytes) {
    return with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        // One pixel is built so that a single colour goes through the same conversion as image
        // pixels in argb_at.
        DeepImage one(1, 1, bytes, model, model == Model::Multi ? 1 : 0);
        for (int k = 0; k < one.plane_count() && k <= c.colours; ++k)
            one.plane<T>(k).px[0] = Sample<T>::of(c.v[std::min(k, c.colours)]);
        return argb_at(one, 0);
    });
}

uint32_t argb_at(const DeepImage& image, size_t index) {
    return with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        auto byte = [](double u) { return uint32_t(Sample<uint8_t>::of(u * 255.0)); };
        uint32_t px = byte(unit(planes.alpha()[index])) << 24;
        // Multichannel pixels are mixed to RGB by the formulas, with no profile involved.
        if (image.model == Model::Multi) {
            double rgb[3];
            planes.read(index, rgb);
            return px | byte(rgb[0]) << 16 | byte(rgb[1]) << 8 | byte(rgb[2]);
        }
        const void* in[4] = {};
        // These pointers are typed, so the index counts samples, unlike the byte offsets in
        // convert.
        for (int k = 0; k < image.colours && k < 4; ++k) in[k] = planes.p[size_t(k)] + index;
        icc::transform(icc::default_for(image.model, image.bytes), image.bytes, icc::srgb(), 1)->argb(in, &px, 1);
        return px;
    });
}

}  // namespace imaging::deep
