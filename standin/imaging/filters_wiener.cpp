// The Wiener deconvolution every depth shares (the area with a margin of the kernel's size, padded to powers
// of two, through a radix-2 FFT, multiplied by the Wiener filter of the point spread function) and its point
// spread functions, and the motion blur of ARGB pixels.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "filters_common.h"
#include "parallel.h"

namespace imaging {

namespace {

constexpr double kPi = 3.14159265358979323846;

size_t power_of_two(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// In-place FFT of `n` (a power of two) values `step` apart; `inverse` without the 1 / n.
void fft(Complex* a, size_t n, size_t step, bool inverse) {
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i * step], a[j * step]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * kPi / double(len) * (inverse ? 1 : -1);
        const Complex root(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            Complex w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                Complex u = a[(i + k) * step], v = a[(i + k + len / 2) * step] * w;
                a[(i + k) * step] = u + v, a[(i + k + len / 2) * step] = u - v;
                w *= root;
            }
        }
    }
}

void fft2(std::vector<Complex>& a, size_t nx, size_t ny, bool inverse) {
    for (size_t y = 0; y < ny; ++y) fft(&a[y * nx], nx, 1, inverse);
    for (size_t x = 0; x < nx; ++x) fft(&a[x], ny, nx, inverse);
}

}  // namespace

void normalise(Psf& p) {
    double sum = 0;
    for (double v : p.w) sum += v;
    if (sum <= 0) p.at(0, 0) = sum = 1;
    for (double& v : p.w) v /= sum;
}

Deconvolution::Deconvolution(Psf& psf, int32_t w, int32_t h, double snr) : w_(w), h_(h) {
    normalise(psf);
    m_ = psf.radius * 2;
    nx_ = power_of_two(size_t(w + 4 * m_)), ny_ = power_of_two(size_t(h + 4 * m_));  // room to ramp
    // The filter conj(H) / (|H|^2 + 1 / snr), the kernel's centre at the origin.
    filter_.assign(nx_ * ny_, 0.0);
    for (int64_t dy = -psf.radius; dy <= psf.radius; ++dy)
        for (int64_t dx = -psf.radius; dx <= psf.radius; ++dx)
            filter_[size_t((dy + int64_t(ny_)) % int64_t(ny_)) * nx_ + size_t((dx + int64_t(nx_)) % int64_t(nx_))] += psf.at(dx, dy);
    fft2(filter_, nx_, ny_, false);
    const double k = 1.0 / snr;
    for (Complex& c : filter_) c = std::conj(c) / (std::norm(c) + k);
    plane_.resize(nx_ * ny_);
}

void Deconvolution::run(const std::function<double(int64_t, int64_t)>& at, double scale,
                        const std::function<void(int32_t, int32_t, double)>& put) {
    const size_t nx = nx_, ny = ny_, m = size_t(m_);
    std::vector<Complex>& plane = plane_;
    // The area and its margin, then ramps from each row's and column's last value back to its first across
    // the padding, so that the plane wraps round without a step (a step would ring through the deconvolution).
    const size_t w2 = size_t(w_) + 2 * m, h2 = size_t(h_) + 2 * m;
    for (size_t y = 0; y < h2; ++y)
        for (size_t x = 0; x < w2; ++x) plane[y * nx + x] = at(int64_t(x) - m_, int64_t(y) - m_);
    for (size_t y = 0; y < h2; ++y)
        for (size_t x = w2; x < nx; ++x) {
            const double f = double(x - w2 + 1) / double(nx - w2 + 1);
            plane[y * nx + x] = (1 - f) * plane[y * nx + w2 - 1].real() + f * plane[y * nx].real();
        }
    for (size_t y = h2; y < ny; ++y)
        for (size_t x = 0; x < nx; ++x) {
            const double f = double(y - h2 + 1) / double(ny - h2 + 1);
            plane[y * nx + x] = (1 - f) * plane[(h2 - 1) * nx + x].real() + f * plane[x].real();
        }
    fft2(plane, nx, ny, false);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] *= filter_[i];
    fft2(plane, nx, ny, true);
    scale /= double(nx * ny);
    for (int32_t y = 0; y < h_; ++y)
        for (int32_t x = 0; x < w_; ++x) put(x, y, plane[(size_t(y) + m) * nx + size_t(x) + m].real() * scale);
}

uint64_t wiener_bytes(int32_t w, int32_t h, int64_t radius) {
    const uint64_t nx = power_of_two(size_t(w + 8 * radius)), ny = power_of_two(size_t(h + 8 * radius));
    return nx * ny * sizeof(Complex) * 2 + uint64_t(w) * uint64_t(h) * 4;
}

Psf gauss_psf(int64_t radius, double smooth, int32_t width, int32_t height) {
    Psf psf;
    psf.radius = std::min<int64_t>(radius, std::max(width, height));
    psf.w.assign(size_t(2 * psf.radius + 1) * size_t(2 * psf.radius + 1), 0.0);
    for (int64_t dy = -psf.radius; dy <= psf.radius; ++dy)
        for (int64_t dx = -psf.radius; dx <= psf.radius; ++dx)
            psf.at(dx, dy) = smooth > 0 ? falloff(double(dx * dx + dy * dy), 1.0, smooth) : (dx == 0 && dy == 0);
    return psf;
}

int64_t wiener_radius(int64_t size, double smooth, int32_t width, int32_t height) {
    const double reach = double(std::min<int64_t>(size, std::max(width, height))) / 2.0 + 3.0 * std::max(0.0, smooth);
    return int64_t(std::min(std::ceil(reach), double(std::max(width, height))));
}

Psf motion_psf(int32_t width, int32_t height, int64_t& length, double smooth, double angle) {
    length = std::min<int64_t>(length, std::max(width, height));
    Psf psf;
    psf.radius = wiener_radius(length, smooth, width, height);
    psf.w.assign(size_t(2 * psf.radius + 1) * size_t(2 * psf.radius + 1), 0.0);
    const double c = std::cos(angle * kPi / 180.0), s = std::sin(angle * kPi / 180.0), half = double(length - 1) / 2.0;
    for (int64_t dy = -psf.radius; dy <= psf.radius; ++dy)
        for (int64_t dx = -psf.radius; dx <= psf.radius; ++dx) {
            // Distance along the line (clamped to its ends) and across it.
            const double along = double(dx) * c + double(dy) * s, across = -double(dx) * s + double(dy) * c;
            const double beyond = std::max(0.0, std::abs(along) - half);
            const double d2 = beyond * beyond + across * across;
            psf.at(dx, dy) = smooth > 0 ? falloff(d2, 1.0, smooth) : (d2 <= 0.25 ? 1.0 : 0.0);
        }
    return psf;
}

namespace {

// The mean along lines of the area's pixels, in coordinates (u along the lines' main axis, v across it;
// `transposed` when u is y): each line crosses v at v + (u' - u) slope, and its mean is of the 2 h + 1
// columns u' from u - h to u + h, each sampled linearly between the two pixels of its column the line passes.
//
// The lines of one family, v = k + u' slope for each integer k, are summed once each as running totals over
// the columns; a pixel's own line lies between two of them (k and k + 1, at the same fraction for the whole
// column u), so its sum is theirs weighed by that fraction: the time a pixel takes does not depend on h.
template <bool Transposed>
void line_means(const FilterTarget& src, const FilterTarget& t, double slope, int64_t h, uint32_t* out) {
    const int32_t nu = Transposed ? t.h : t.w, nv = Transposed ? t.w : t.h;
    const int64_t u0 = Transposed ? t.y : t.x, v0 = Transposed ? t.x : t.y;
    const int32_t U = Transposed ? src.height : src.width, V = Transposed ? src.width : src.height;
    auto sample = [&](int64_t u, int64_t v) {
        const int32_t cu = clamp_index(u, U), cv = clamp_index(v, V);
        return Transposed ? src.px[ptrdiff_t(cu) * src.stride + cv] : src.px[ptrdiff_t(cv) * src.stride + cu];
    };
    // Each column's offset across (whole pixels and the fraction towards the next) for every line alike.
    const int64_t first = u0 - h, span = int64_t(nu) + 2 * h;
    std::vector<int64_t> shift(static_cast<size_t>(span));
    std::vector<float> frac(static_cast<size_t>(span));
    for (int64_t i = 0; i < span; ++i) {
        const double at = double(first + i) * slope;
        shift[size_t(i)] = int64_t(std::floor(at));
        frac[size_t(i)] = float(at - std::floor(at));
    }
    // A pixel's line: k = v - ceil(u slope), at the fraction ceil(u slope) - u slope towards k + 1.
    std::vector<int64_t> lift(static_cast<size_t>(nu));
    std::vector<double> towards(static_cast<size_t>(nu));
    for (int32_t i = 0; i < nu; ++i) {
        const double at = double(u0 + i) * slope;
        lift[size_t(i)] = int64_t(std::ceil(at));
        towards[size_t(i)] = double(lift[size_t(i)]) - at;
    }
    const int64_t lowest = std::min(lift.front(), lift.back()), highest = std::max(lift.front(), lift.back());
    const int64_t k0 = v0 - highest, k1 = v0 + nv - 1 - lowest;  // the lines the pixels lie on (and k + 1)
    const double norm = 1.0 / double(2 * h + 1);
    constexpr int64_t kLines = 32;
    const size_t chunks = size_t((k1 - k0 + kLines) / kLines);
    const unsigned threads = imaging::work_threads(uint64_t(span) * uint64_t(k1 - k0 + 2) * 4);
    struct Scratch {
        std::vector<double> now, next;  // running totals of a line's columns, four channels each
    };
    std::vector<Scratch> scratch(threads);
    imaging::parallel_indexes(chunks, threads, [&](unsigned thread, size_t chunk) {
        Scratch& s = scratch[thread];
        s.now.resize(size_t(span + 1) * 4), s.next.resize(size_t(span + 1) * 4);
        auto totals = [&](int64_t k, std::vector<double>& p) {
            double run[4] = {0, 0, 0, 0};
            for (int c = 0; c < 4; ++c) p[size_t(c)] = 0;
            for (int64_t i = 0; i < span; ++i) {
                const int64_t v = k + shift[size_t(i)];
                const uint32_t a = sample(first + i, v), b = sample(first + i, v + 1);
                const double f = frac[size_t(i)];
                for (int c = 0; c < 4; ++c) {
                    const double x = double(a >> (8 * c) & 0xFFu), y = double(b >> (8 * c) & 0xFFu);
                    run[c] += x + f * (y - x);
                    p[size_t(i + 1) * 4 + size_t(c)] = run[c];
                }
            }
        };
        const int64_t from = k0 + int64_t(chunk) * kLines, to = std::min(k1, from + kLines - 1);
        totals(from, s.now);
        for (int64_t k = from; k <= to; ++k) {
            totals(k + 1, s.next);
            for (int32_t i = 0; i < nu; ++i) {
                const int64_t v = k + lift[size_t(i)];
                if (v < v0 || v >= v0 + nv) continue;
                const double w = towards[size_t(i)];
                const size_t a = size_t(i) * 4, b = size_t(i + 2 * h + 1) * 4;
                uint32_t px = 0;
                for (int c = 0; c < 4; ++c) {
                    const double here = s.now[b + size_t(c)] - s.now[a + size_t(c)];
                    const double there = s.next[b + size_t(c)] - s.next[a + size_t(c)];
                    px |= byte_of((here + w * (there - here)) * norm) << (8 * c);
                }
                const int64_t x = Transposed ? v : u0 + i, y = Transposed ? u0 + i : v;
                out[size_t(y - t.y) * size_t(t.w) + size_t(x - t.x)] = px;
            }
            std::swap(s.now, s.next);
        }
    });
}

}  // namespace

namespace {

// The longest line whose taps are read one by one (each a pixel of the line); longer ones are running sums.
constexpr int64_t kTappedLength = 32;

// The mean along the line read tap by tap: every pixel of the line weighed alike (of 1 << 16 each).
void tapped_motion(const FilterTarget& t, int64_t length, double angle) {
    Psf psf = motion_psf(t.width, t.height, length, 0, angle);
    normalise(psf);
    // The line's taps only: a line of n pixels costs n reads a pixel, not a square of them.
    struct Tap {
        int64_t dx, dy;
        uint32_t weight;  // of 1 << 16
    };
    std::vector<Tap> taps;
    uint32_t total = 0;
    for (int64_t dy = -psf.radius; dy <= psf.radius; ++dy)
        for (int64_t dx = -psf.radius; dx <= psf.radius; ++dx)
            if (psf.at(dx, dy) > 0) {
                taps.push_back({dx, dy, uint32_t(std::lround(psf.at(dx, dy) * 65536))});
                total += taps.back().weight;
            }
    if (taps.empty()) return;
    taps.front().weight += 65536 - total;  // the weights sum to one exactly: flat areas stay as they are
    Pixels copy;
    const FilterTarget src = premultiplied_source(t, copy);
    AreaSamples out(t);
    for (int32_t y = 0; y < t.h; ++y)
        for (int32_t x = 0; x < t.w; ++x) {
            uint64_t sum[4] = {0, 0, 0, 0};
            for (const Tap& k : taps) {
                const uint32_t p = src.px[ptrdiff_t(clamp_index(int64_t(t.y) + y + k.dy, t.height)) * src.stride +
                                          clamp_index(int64_t(t.x) + x + k.dx, t.width)];
                for (int c = 0; c < 4; ++c) sum[c] += uint64_t(p >> (8 * c) & 255) * k.weight;
            }
            uint32_t v = 0;
            for (int c = 0; c < 4; ++c) v |= uint32_t(std::min<uint64_t>(255, (sum[c] + 32768) >> 16)) << (8 * c);
            out[size_t(y) * size_t(t.w) + size_t(x)] = v;
        }
    store_area(t, out.data(), {}, !copy.empty());
}

}  // namespace

void motion_blur(const FilterTarget& t, int64_t length, double angle) {
    if (length <= 1 || t.w <= 0 || t.h <= 0) return;
    length = std::min<int64_t>(length, std::max(t.width, t.height));
    if (length <= kTappedLength) return tapped_motion(t, length, angle);
    // The line of `length` pixels: its pixels within half a pixel of it, its ends rounded, make 2 h + 1
    // columns (or rows) along its main axis.
    const double c = std::cos(angle * kPi / 180.0), s = std::sin(angle * kPi / 180.0);
    const bool steep = std::fabs(s) > std::fabs(c);
    const int64_t h = int64_t(std::floor(double(length) / 2 * std::fabs(steep ? s : c) + 1e-9));
    if (h <= 0) return;
    Pixels copy;
    const FilterTarget src = premultiplied_source(t, copy);
    AreaSamples out(t);
    if (steep) line_means<true>(src, t, c / s, h, out.data());
    else line_means<false>(src, t, s / c, h, out.data());
    store_area(t, out.data(), {}, !copy.empty());
}

}  // namespace imaging
