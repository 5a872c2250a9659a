// What one geometric operation does to the rectangles, points and planes of a canvas (geometry_operation.h).
#include "images/geometry_operation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "standin/imaging/planes_geometry.h"
#include "standin/imaging/geometry.h"

namespace standin::geometry {

using imaging::Rect;

namespace {

// The scale of one side, rounded to whole pixels: the destination pixels whose centres fall on the side (as
// nearest-neighbour sampling of the whole canvas takes them); a rectangle with pixels keeps at least one.
int64_t scaled_edge(int64_t v, int32_t in, int32_t out) {
    // ceil(v * out / in - 1/2), exactly
    const int64_t n = 2 * v * out - in, d = 2 * int64_t(in);
    return n >= 0 ? (n + d - 1) / d : -((-n) / d);
}
void scale_side(int32_t from, int32_t length, int32_t in, int32_t out, int32_t& at, int32_t& size) {
    const int64_t a = scaled_edge(from, in, out), b = scaled_edge(int64_t(from) + length, in, out);
    at = int32_t(std::clamp<int64_t>(a, INT32_MIN, INT32_MAX));
    size = int32_t(std::clamp<int64_t>(b - a, length > 0 ? 1 : 0, INT32_MAX));
}

Rect intersect(Rect a, Rect b) {
    const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
    if (x1 <= x0 || y1 <= y0) return {int32_t(std::clamp<int64_t>(x0, INT32_MIN, INT32_MAX)),
                                      int32_t(std::clamp<int64_t>(y0, INT32_MIN, INT32_MAX)), 0, 0};
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// `count` samples of 2 or 4 bytes from `from` to `to` with their bytes in the other order.
void swap_bytes(const uint8_t* from, uint8_t* to, size_t count, int bytes) {
    if (bytes == 2) {
        for (size_t k = 0; k < count; ++k) {
            uint16_t v;
            std::memcpy(&v, from + 2 * k, 2);
            v = uint16_t(v << 8 | v >> 8);
            std::memcpy(to + 2 * k, &v, 2);
        }
        return;
    }
    for (size_t k = 0; k < count; ++k) {
        uint32_t v;
        std::memcpy(&v, from + 4 * k, 4);
        v = __builtin_bswap32(v);
        std::memcpy(to + 4 * k, &v, 4);
    }
}
// Samples of 2 or 4 bytes, big-endian, as a one-plane image at their depth (alpha alone), and back.
imaging::DeepImage mask_image(const std::vector<uint8_t>& src, int bytes, Rect at) {
    imaging::DeepImage m;
    {
        const imaging::storage::Unfilled whole;  // every sample written below
        m = imaging::deep::alpha_only(at.width, at.height, bytes);
    }
    swap_bytes(src.data(), m.planes[0].data(), m.count(), bytes);
    return m;
}
void store_mask(const imaging::DeepImage& m, int bytes, std::vector<uint8_t>& out) {
    out.resize(m.count() * size_t(bytes));
    swap_bytes(m.planes[0].data(), out.data(), m.count(), bytes);
}
// A mask's colour of 0 to 255 in the scale of samples of `bytes` bytes.
float sample_of_fill(uint8_t fill, int bytes) {
    return bytes == 1 ? float(fill) : bytes == 2 ? float(fill) * 257.0f : float(fill) / 255.0f;
}

// The bounds (within `at`'s size) of the samples for which `differs(x, y)`; false for none.
template <class F>
bool bounds_where(Rect at, F differs, Rect& box) {
    int32_t x0 = at.width, y0 = at.height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < at.height; ++y)
        for (int32_t x = 0; x < at.width; ++x)
            if (differs(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0) return false;
    box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return true;
}

template <class V>
void cut(V& samples, Rect& at, Rect box) {
    if (box.width == at.width && box.height == at.height) return;
    V out(size_t(box.width) * size_t(box.height));
    for (int32_t y = 0; y < box.height; ++y)
        std::copy_n(&samples[size_t(y + box.y) * size_t(at.width) + size_t(box.x)], size_t(box.width),
                    &out[size_t(y) * size_t(box.width)]);
    samples = std::move(out);
    at = {at.x + box.x, at.y + box.y, box.width, box.height};
}

}  // namespace

void trim(std::vector<uint8_t>& samples, Rect& at, uint8_t outside) {
    Rect box;
    if (samples.size() != size_t(at.width) * size_t(at.height) ||
        !bounds_where(at, [&](int32_t x, int32_t y) { return samples[size_t(y) * size_t(at.width) + size_t(x)] != outside; }, box))
        return;
    cut(samples, at, box);
}

Rect Operation::rect_of(Rect r) const {
    switch (kind) {
    case Kind::Resample: {
        Rect o;
        scale_side(r.x, r.width, width, out_width, o.x, o.width);
        scale_side(r.y, r.height, height, out_height, o.y, o.height);
        if (resampler == imaging::Resampler::Nearest || r.width <= 0 || r.height <= 0) return o;
        // A filter spreads the plane's edges: the fringe it reaches (within the canvas) is the plane's too.
        const double support = imaging::support_of(resampler);
        const int64_t mx = int64_t(std::ceil(support * std::max(1.0, double(out_width) / width)));
        const int64_t my = int64_t(std::ceil(support * std::max(1.0, double(out_height) / height)));
        const int64_t x0 = std::min<int64_t>(o.x, std::max<int64_t>(0, o.x - mx));
        const int64_t y0 = std::min<int64_t>(o.y, std::max<int64_t>(0, o.y - my));
        const int64_t x1 = std::max(o.right(), std::min<int64_t>(out_width, o.right() + mx));
        const int64_t y1 = std::max(o.bottom(), std::min<int64_t>(out_height, o.bottom() + my));
        return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    }
    case Kind::Shift: return {int32_t(r.x + int64_t(dx)), int32_t(r.y + int64_t(dy)), r.width, r.height};
    case Kind::Crop:
        return intersect({int32_t(r.x + int64_t(dx)), int32_t(r.y + int64_t(dy)), r.width, r.height},
                         {0, 0, out_width, out_height});
    case Kind::Turn: return imaging::rotate_flip_rect(turn, width, height, r);
    case Kind::Rotate: {
        if (r.width <= 0 || r.height <= 0) {
            double x, y;
            point(r.x, r.y, x, y);
            return {int32_t(std::lround(x)), int32_t(std::lround(y)), 0, 0};
        }
        double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
        for (double cx : {double(r.x), double(r.right())})
            for (double cy : {double(r.y), double(r.bottom())}) {
                double x, y;
                point(cx, cy, x, y);
                lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
            }
        // Rounding noise of a millionth of a pixel does not grow the bounds.
        const int32_t x0 = int32_t(std::floor(lo_x + 1e-6)), y0 = int32_t(std::floor(lo_y + 1e-6));
        return {x0, y0, int32_t(std::ceil(hi_x - 1e-6)) - x0, int32_t(std::ceil(hi_y - 1e-6)) - y0};
    }
    }
    return r;
}

void Operation::point(double x, double y, double& ox, double& oy) const {
    switch (kind) {
    case Kind::Resample: ox = x * out_width / width, oy = y * out_height / height; return;
    case Kind::Shift: case Kind::Crop: ox = x + dx, oy = y + dy; return;
    case Kind::Turn: {
        // The map is affine: where the origin and the two unit steps land (as empty rectangles, corners).
        const Rect o = imaging::rotate_flip_rect(turn, width, height, {0, 0, 0, 0});
        const Rect ex = imaging::rotate_flip_rect(turn, width, height, {1, 0, 0, 0});
        const Rect ey = imaging::rotate_flip_rect(turn, width, height, {0, 1, 0, 0});
        ox = o.x + double(ex.x - o.x) * x + double(ey.x - o.x) * y;
        oy = o.y + double(ex.y - o.y) * x + double(ey.y - o.y) * y;
        return;
    }
    case Kind::Rotate: map.apply(x, y, ox, oy); return;
    }
    ox = x, oy = y;
}

imaging::SourceBox Operation::source_box(Rect at, Rect to) const {
    const double sx = double(width) / out_width, sy = double(height) / out_height;
    // The picture's edges, in the plane's pixels: the canvas's, and the plane's own where it reaches past them
    // (a layer's pixels outside the canvas are resampled as its own edges have them).
    auto edge0 = [](int32_t p) { return int32_t(std::min<int64_t>(0, -int64_t(p))); };
    auto edge1 = [](int32_t p, int32_t side, int32_t canvas) {
        return int32_t(std::clamp<int64_t>(std::max<int64_t>(int64_t(canvas) - p, side), INT32_MIN, INT32_MAX));
    };
    return {to.x * sx - at.x, to.y * sy - at.y, (double(to.x) + to.width) * sx - at.x, (double(to.y) + to.height) * sy - at.y,
            edge0(at.x), edge0(at.y), edge1(at.x, at.width, width), edge1(at.y, at.height, height)};
}

void Operation::samples(const std::vector<uint8_t>& src, int bytes, Rect at, uint8_t fill, std::vector<uint8_t>& out,
                        Rect& landed) const {
    landed = rect_of(at);
    const size_t in_count = size_t(std::max(0, at.width)) * size_t(std::max(0, at.height));
    const size_t out_count = size_t(std::max(0, landed.width)) * size_t(std::max(0, landed.height));
    out.assign(out_count * size_t(bytes), 0);
    if (out_count == 0 || src.size() != in_count * size_t(bytes)) return;
    // Exact kinds move whole samples of any width, as their bits; the others filter them at their depth.
    if (kind == Kind::Turn || kind == Kind::Shift || kind == Kind::Crop) {
        auto exact = [&](auto bits) {
            using B = decltype(bits);
            const imaging::PlaneOf<const B> from{reinterpret_cast<const B*>(src.data()), at.width, at.height, at.width};
            const imaging::PlaneOf<B> to{reinterpret_cast<B*>(out.data()), landed.width, landed.height, landed.width};
            if (kind == Kind::Turn) return imaging::rotate_flip(from, to, turn);
            imaging::place(from, to, int32_t(at.x + int64_t(dx) - landed.x), int32_t(at.y + int64_t(dy) - landed.y));
        };
        if (bytes == 1) exact(uint8_t{});
        else if (bytes == 2) exact(uint16_t{});
        else exact(uint32_t{});
        return;
    }
    // Outside its rectangle a mask is its colour, not transparent: a resample first gives that colour to the
    // samples the filter reaches there (within the canvas), the rectangle `padded` then holding them.
    Rect padded = at;
    if (kind == Kind::Resample && fill != 0) {
        const double reach = imaging::support_of(resampler) *
                                 std::max({1.0, double(width) / out_width, double(height) / out_height}) + 2;
        const int64_t m = int64_t(std::ceil(reach));
        const int64_t x0 = std::max<int64_t>(std::min<int64_t>(0, at.x), at.x - m);
        const int64_t y0 = std::max<int64_t>(std::min<int64_t>(0, at.y), at.y - m);
        const int64_t x1 = std::min<int64_t>(std::max<int64_t>(width, at.right()), at.right() + m);
        const int64_t y1 = std::min<int64_t>(std::max<int64_t>(height, at.bottom()), at.bottom() + m);
        padded = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    }
    if (bytes != 1) {
        // Masks of 2 and 4 bytes at their own depth, as one-plane images.
        const imaging::DeepImage in = mask_image(src, bytes, at);
        imaging::DeepImage to;
        {
            // A rotation and a resample of samples write every one of `to`'s.
            const imaging::storage::Unfilled whole(in_count > 0);
            to = imaging::deep::alpha_only(landed.width, landed.height, bytes);
        }
        const float back = sample_of_fill(fill, bytes);
        if (kind == Kind::Rotate) {
            imaging::deep::rotate(in, at.x, at.y, to, landed.x, landed.y, map, &back);
            imaging::deep::trim(to, landed, back);
        } else if (padded.width == at.width && padded.height == at.height) {
            imaging::deep::resample(in, to, resampler, source_box(at, landed));
        } else {
            imaging::DeepImage wide = imaging::deep::alpha_only(padded.width, padded.height, bytes);
            imaging::with_sample_type(bytes, [&](auto t) {
                using T = decltype(t);
                T* p = wide.plane<T>(0).px;
                std::fill(p, p + wide.count(), imaging::Sample<T>::of(back));
            });
            imaging::deep::place(in, wide, at.x - padded.x, at.y - padded.y);
            imaging::deep::resample(wide, to, resampler, source_box(padded, landed));
        }
        store_mask(to, bytes, out);
        return;
    }
    const imaging::Mask to{out.data(), landed.width, landed.height, landed.width};
    if (kind == Kind::Rotate) {
        imaging::rotate(imaging::ConstMask{src.data(), at.width, at.height, at.width}, at.x, at.y, to, landed.x, landed.y,
                        map, fill);
        trim(out, landed, fill);
    } else if (padded.width == at.width && padded.height == at.height) {
        imaging::resample(imaging::ConstMask{src.data(), at.width, at.height, at.width}, to, resampler,
                          source_box(at, landed));
    } else {
        std::vector<uint8_t> wide(size_t(padded.width) * size_t(padded.height), fill);
        for (int32_t y = 0; y < at.height; ++y)
            std::memcpy(&wide[size_t(y + at.y - padded.y) * size_t(padded.width) + size_t(at.x - padded.x)],
                        &src[size_t(y) * size_t(at.width)], size_t(at.width));
        imaging::resample(imaging::ConstMask{wide.data(), padded.width, padded.height, padded.width}, to, resampler,
                          source_box(padded, landed));
    }
}

void Operation::plane(const imaging::DeepImage& src, Rect at, imaging::DeepImage& out, bool canvas) const {
    const Rect to = canvas ? Rect{0, 0, out_width, out_height} : rect_of(at);
    {
        // A rotation, a resample, a turn and a crop write every sample of every plane, and so does a shift
        // whose source covers the new canvas.
        const int64_t sx = at.x + int64_t(dx) - to.x, sy = at.y + int64_t(dy) - to.y;
        const bool covered = kind == Kind::Shift && sx <= 0 && sy <= 0 && sx + src.width >= to.width &&
                             sy + src.height >= to.height;
        const imaging::storage::Unfilled whole((kind == Kind::Rotate || kind == Kind::Resample || kind == Kind::Turn ||
                                                kind == Kind::Crop || covered) && !src.empty());
        out = imaging::deep::shaped_like(src, to.width, to.height);
    }
    if (out.empty() || src.empty()) return;
    switch (kind) {
    case Kind::Resample: imaging::deep::resample(src, out, resampler, source_box(at, to)); return;
    case Kind::Shift:
    case Kind::Crop:
        imaging::deep::place(src, out, int32_t(at.x + int64_t(dx) - to.x), int32_t(at.y + int64_t(dy) - to.y));
        return;
    case Kind::Turn: imaging::deep::rotate_flip(src, out, turn); return;
    case Kind::Rotate: {
        const float* back = nullptr;
        if (canvas && !deep_background.empty()) {
            if (deep_background.size() != size_t(src.plane_count()))
                throw std::invalid_argument("a rotation background of another number of planes than the image");
            back = deep_background.data();
        }
        imaging::deep::rotate(src, at.x, at.y, out, to.x, to.y, map, back);
        return;
    }
    }
}

}  // namespace standin::geometry
