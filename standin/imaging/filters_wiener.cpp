// The Wiener deconvolution every depth shares (the area with a margin of the kernel's size, padded to powers
// of two, through a radix-2 FFT, multiplied by the Wiener filter of the point spread function) and its point
// spread functions.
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

}  // namespace imaging
