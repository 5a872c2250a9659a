// Rotation by inverse mapping: each destination pixel's centre is taken back into the source and sampled
// bilinearly from the four pixels around it, those outside the source counting as the background.
#include "rotate.h"

#include <algorithm>
#include <cmath>

#include "standin/psdfile/parallel.h"

namespace imaging {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The cosine and sine of a clockwise turn by `degrees`, exact at the quarter turns.
void turn_of(double degrees, double& cos_t, double& sin_t) {
    const double r = std::fmod(degrees, 360.0);
    const double q = r / 90.0;
    if (q == std::floor(q)) {
        static const double c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
        const int k = ((int(q) % 4) + 4) % 4;
        cos_t = c[k], sin_t = s[k];
        return;
    }
    cos_t = std::cos(r * kPi / 180.0), sin_t = std::sin(r * kPi / 180.0);
}

struct ArgbSampler {
    ConstPlane src;
    uint32_t background, outside;  // premultiplied, and as given
    uint32_t at(int32_t x, int32_t y) const {
        return x < 0 || y < 0 || x >= src.width || y >= src.height ? background : premultiply(src.row(y)[x]);
    }
    uint32_t mix(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, int fx, int fy) const {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int c00 = p00 >> shift & 0xFF, c10 = p10 >> shift & 0xFF, c01 = p01 >> shift & 0xFF,
                      c11 = p11 >> shift & 0xFF;
            const int top = c00 * (256 - fx) + c10 * fx, bottom = c01 * (256 - fx) + c11 * fx;
            out |= uint32_t((top * (256 - fy) + bottom * fy + 32768) >> 16) << shift;
        }
        return unpremultiply(out);
    }
};

struct MaskSampler {
    ConstMask src;
    uint8_t background, outside;
    uint8_t at(int32_t x, int32_t y) const {
        return x < 0 || y < 0 || x >= src.width || y >= src.height ? background : src.row(y)[x];
    }
    uint8_t mix(int c00, int c10, int c01, int c11, int fx, int fy) const {
        const int top = c00 * (256 - fx) + c10 * fx, bottom = c01 * (256 - fx) + c11 * fx;
        return uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
    }
};

template <class T, class Sampler>
void rotate_plane(const Sampler& s, int32_t src_x, int32_t src_y, PlaneOf<T> dst, int32_t dst_x, int32_t dst_y,
                  const Affine& to) {
    // The inverse of `to` (a rotation with a translation): source = R^T (dest - t).
    const Affine& m = to;
    const double det = m.a * m.e - m.b * m.d;
    const double ia = m.e / det, ib = -m.b / det, id = -m.d / det, ie = m.a / det;
    const double ic = -(ia * m.c + ib * m.f), iff = -(id * m.c + ie * m.f);
    const unsigned threads = psdfile::work_threads(uint64_t(dst.count()) * sizeof(T) * 4);
    psdfile::parallel_indexes(size_t(dst.height), threads, [&](unsigned, size_t row) {
        T* out = dst.row(int32_t(row));
        const double py = double(row) + dst_y + 0.5;
        for (int32_t x = 0; x < dst.width; ++x) {
            const double px = double(x) + dst_x + 0.5;
            // The source point in the plane's own coordinates, less half a pixel: pixel centres at integers.
            const double sx = ia * px + ib * py + ic - src_x - 0.5, sy = id * px + ie * py + iff - src_y - 0.5;
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            if (fx0 < -2 || fy0 < -2 || fx0 > s.src.width + 1 || fy0 > s.src.height + 1) {
                out[x] = s.outside;
                continue;
            }
            const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
            const int fx = int((sx - fx0) * 256 + 0.5), fy = int((sy - fy0) * 256 + 0.5);
            out[x] = s.mix(s.at(x0, y0), s.at(x0 + 1, y0), s.at(x0, y0 + 1), s.at(x0 + 1, y0 + 1), fx, fy);
        }
    });
}

}  // namespace

void rotated_size(double degrees, int32_t width, int32_t height, bool expand, int32_t& out_width, int32_t& out_height) {
    out_width = width, out_height = height;
    if (!expand) return;
    double c, s;
    turn_of(degrees, c, s);
    // The turned corners about the centre span `extent`: the canvas is that, rounded up to a whole pixel
    // (rounded to 12 places first, so that exact sides gain no pixel of noise).
    auto side = [](double extent) { return int32_t(std::max(1.0, std::ceil(std::round(extent * 1e12) / 1e12))); };
    out_width = side(std::fabs(c) * width + std::fabs(s) * height);
    out_height = side(std::fabs(s) * width + std::fabs(c) * height);
}

int quarter_turns(double degrees) {
    const double q = std::fmod(degrees, 360.0) / 90.0;
    if (q != std::floor(q)) return -1;
    return ((int(q) % 4) + 4) % 4;
}

Affine rotation_map(double degrees, int32_t width, int32_t height, int32_t out_width, int32_t out_height) {
    double c, s;
    turn_of(degrees, c, s);
    // Clockwise on screen (y down): (x, y) about the centre goes to (c x - s y, s x + c y).
    const double cx = width / 2.0, cy = height / 2.0, ox = out_width / 2.0, oy = out_height / 2.0;
    Affine m;
    m.a = c, m.b = -s, m.d = s, m.e = c;
    m.c = ox - (c * cx - s * cy);
    m.f = oy - (s * cx + c * cy);
    return m;
}

void rotate(ConstPlane src, int32_t src_x, int32_t src_y, Plane dst, int32_t dst_x, int32_t dst_y, const Affine& to,
            uint32_t background) {
    rotate_plane<uint32_t>(ArgbSampler{src, premultiply(background), background}, src_x, src_y, dst, dst_x, dst_y, to);
}

void rotate(ConstMask src, int32_t src_x, int32_t src_y, Mask dst, int32_t dst_x, int32_t dst_y, const Affine& to,
            uint8_t background) {
    rotate_plane<uint8_t>(MaskSampler{src, background, background}, src_x, src_y, dst, dst_x, dst_y, to);
}

}  // namespace imaging
