// The deep filters that weigh a window of neighbours from a working copy of the planes (filters.h):
// bilateral smoothing, the Wiener deconvolutions and the motion blur (a line's mean from running sums along
// lines of its direction), written once over the sample type.
#include <cmath>
#include <cstring>
#include <type_traits>
#include <functional>
#include <vector>

#include "filter_rows.h"
#include "motion_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The sums run over whole rows of samples: vectorised as the optimiser does at its third level.
#pragma GCC optimize("O3")

namespace imaging::deep {

using namespace rows;

void bilateral(const DeepTarget& t, int64_t size, double spatial_factor, double spatial_power, double color_factor,
               double color_power) {
    if (nothing(t)) return;
    with_sample_type(t.img->bytes, [&](auto type) {
        using T = decltype(type);
        const Setup s = setup<T>(t);
        const uint64_t pixels = uint64_t(s.a.width) * uint64_t(s.a.height);
        const BilateralWindow window(size, pixels, std::max(s.img.width, s.img.height), spatial_factor, spatial_power);
        const Working wk = working<T>(s);
        // Colour distances in 8-bit units: a difference of full scale is 255.
        const double unit = 255.0 / double(Sample<T>::one), falloff_k = -color_power * 0.5 / color_factor / color_factor;
        const int planes = s.planes(), colours = s.colours, spread = s.spread();
        // 8-bit samples (premultiplied ones where rounded to levels) differ by whole levels: the weight of each
        // squared distance from a table.
        std::vector<float> table;
        if (std::is_same_v<T, uint8_t> && colours <= 4 && (!s.premultiplied || s.in_levels<T>())) {
            table.resize(size_t(colours * spread) * 255 * 255 + 1);
            for (size_t d = 0; d < table.size(); ++d)
                table[d] = d == 0 || color_power == 0 ? 1.0f : float(std::exp(falloff_k * double(d)));
        }
        const uint64_t work = pixels * uint64_t(window.side * window.side) * 8;
        if (!table.empty() && colours == 3) {
            // Three colour planes of levels (and alpha): the planes' rows read directly, weights from the table.
            const float* p0 = wk.plane(0), *p1 = wk.plane(1), *p2 = wk.plane(2);
            const float* p3 = planes > 3 ? wk.plane(3) : nullptr;
            return by_rows<T>(s, Finish<T>{s}, work, [&](unsigned, int32_t yy, float* const* rows) {
                const int64_t y = int64_t(s.a.y) + yy;
                for (int32_t xx = 0; xx < s.a.width; ++xx) {
                    const int64_t x = int64_t(s.a.x) + xx;
                    const size_t c = size_t(y) * size_t(wk.width) + size_t(x);
                    const int c0 = int(p0[c]), c1 = int(p1[c]), c2 = int(p2[c]);
                    double sum[4] = {}, weight = 0;
                    for (int64_t j = -window.reach; j <= window.reach; ++j) {
                        const size_t row = size_t(clamp_index(y + j * window.step, wk.height)) * size_t(wk.width);
                        const float* sw = &window.spatial[size_t(j + window.reach) * size_t(window.side)] + window.reach;
                        for (int64_t i = -window.reach; i <= window.reach; ++i) {
                            const size_t at = row + size_t(clamp_index(x + i * window.step, wk.width));
                            const int d0 = int(p0[at]) - c0, d1 = int(p1[at]) - c1, d2 = int(p2[at]) - c2;
                            const double wgt = double(sw[i]) * double(table[size_t(d0 * d0 + d1 * d1 + d2 * d2)]);
                            weight += wgt;
                            sum[0] += wgt * double(p0[at]), sum[1] += wgt * double(p1[at]), sum[2] += wgt * double(p2[at]);
                            if (p3 != nullptr) sum[3] += wgt * double(p3[at]);
                        }
                    }
                    for (int p = 0; p < planes; ++p) rows[p][xx] = float(sum[p] / weight);  // the centre weighs 1
                }
            });
        }
        by_rows<T>(s, Finish<T>{s}, work, [&](unsigned, int32_t yy, float* const* rows) {
            const int64_t y = int64_t(s.a.y) + yy;
            for (int32_t xx = 0; xx < s.a.width; ++xx) {
                const int64_t x = int64_t(s.a.x) + xx;
                double centre[kPlanes], sum[kPlanes] = {}, weight = 0;
                for (int p = 0; p < colours; ++p) centre[p] = wk.at(p, x, y);
                for (int64_t j = -window.reach; j <= window.reach; ++j) {
                    const size_t row = size_t(clamp_index(y + j * window.step, wk.height)) * size_t(wk.width);
                    const float* sw = &window.spatial[size_t(j + window.reach) * size_t(window.side)];
                    for (int64_t i = -window.reach; i <= window.reach; ++i) {
                        const size_t at = row + size_t(clamp_index(x + i * window.step, wk.width));
                        double d2 = 0;
                        for (int p = 0; p < colours; ++p) {
                            const double d = (double(wk.planes[size_t(p)][at]) - centre[p]) * unit;
                            d2 += d * d;
                        }
                        d2 *= spread;
                        const double cw = !table.empty() ? double(table[size_t(d2)])
                                          : d2 == 0 || color_power == 0 ? 1.0 : std::exp(falloff_k * d2);
                        const double wgt = double(sw[i + window.reach]) * cw;
                        weight += wgt;
                        for (int p = 0; p < planes; ++p) sum[p] += wgt * double(wk.planes[size_t(p)][at]);
                    }
                }
                for (int p = 0; p < planes; ++p) rows[p][xx] = float(sum[p] / weight);  // the centre weighs 1
            }
        });
    });
}

namespace {

// The luma weights of colour_tables.h's luma, as shares of 1.
constexpr double kLumaR = 19595.0 / 65536.0, kLumaG = 38470.0 / 65536.0, kLumaB = 7471.0 / 65536.0;

template <class T>
void deconvolve(const DeepTarget& t, Psf& psf, Wiener wiener) {
    const Setup s = setup<T>(t);
    const Working wk = working<T>(s);
    Deconvolution deconvolution(psf, s.a.width, s.a.height, wiener.snr);
    const int32_t w = s.a.width, h = s.a.height;
    std::vector<Samples<float>> area(size_t(s.planes()), Samples<float>(size_t(w) * size_t(h)));
    auto run = [&](const std::function<double(int64_t, int64_t)>& at, double scale, Samples<float>& into) {
        deconvolution.run(at, scale, [&](int32_t x, int32_t y, double v) { into[size_t(y) * size_t(w) + size_t(x)] = float(v); });
    };
    auto sample = [&](int k) {
        return [&wk, &s, k](int64_t x, int64_t y) { return double(wk.at(k, int64_t(s.a.x) + x, int64_t(s.a.y) + y)); };
    };
    if (s.premultiplied) run(sample(s.alpha), 1.0, area[size_t(s.alpha)]);
    const double one = Sample<T>::one;
    if (!wiener.gray) {
        for (int k = 0; k < s.colours; ++k) run(sample(k), wiener.brightness, area[size_t(k)]);
    } else {
        const Model m = s.img.model;
        // The neutral value a pixel's colour becomes, premultiplied as the planes are.
        auto gray = [&](int64_t x, int64_t y) {
            const int64_t ix = int64_t(s.a.x) + x, iy = int64_t(s.a.y) + y;
            if (m == Model::RGB) {
                const double y = kLumaR * wk.at(0, ix, iy) + kLumaG * wk.at(1, ix, iy) + kLumaB * wk.at(2, ix, iy);
                return s.levels && std::is_same_v<T, uint8_t> ? std::floor(y + 0.5) : y;  // a level of 8-bit luma
            }
            if (m == Model::Gray || m == Model::Lab) return double(wk.at(0, ix, iy));
            if (m == Model::CMYK) {
                // The colour the inks make (each stored sample the share of no ink), of straight values.
                const double a = s.premultiplied ? double(wk.at(s.alpha, ix, iy)) / one : 1.0;
                if (!(a > 0)) return 0.0;
                const double k = wk.at(3, ix, iy) / one / a;
                const double r = wk.at(0, ix, iy) / one / a * k, g = wk.at(1, ix, iy) / one / a * k, b = wk.at(2, ix, iy) / one / a * k;
                return (kLumaR * r + kLumaG * g + kLumaB * b) * one * a;
            }
            double sum = 0;
            for (int k = 0; k < s.colours; ++k) sum += wk.at(k, ix, iy);
            return sum / double(s.colours);
        };
        Samples<float>& g = area[size_t(m == Model::CMYK ? 3 : 0)];
        run(gray, wiener.brightness, g);
        // The other colour planes: the same gray, or for Lab and CMYK the neutral colour (a and b at their
        // centre, no colour ink), premultiplied by the filtered alpha.
        for (int k = 0; k < s.colours; ++k) {
            Samples<float>& o = area[size_t(k)];
            if (&o == &g) continue;
            const bool fixed = m == Model::Lab || m == Model::CMYK;
            const double level = m == Model::Lab ? (kFloat<T> ? 0.5 : double(Sample<T>::full / 2 + 1)) : one;
            for (size_t i = 0; i < o.size(); ++i)
                o[i] = !fixed ? g[i] : float(level * (s.premultiplied ? double(area[size_t(s.alpha)][i]) / one : 1.0));
        }
    }
    store_areas<T>(s, Finish<T>{s}, area);
}

}  // namespace

void wiener_gauss(const DeepTarget& t, int64_t radius, double smooth, Wiener w) {
    if (nothing(t)) return;
    Psf psf = gauss_psf(radius, smooth, t.img->width, t.img->height);
    with_sample_type(t.img->bytes, [&](auto type) { deconvolve<decltype(type)>(t, psf, w); });
}

void wiener_motion(const DeepTarget& t, int64_t length, double smooth, double angle, Wiener w) {
    if (nothing(t)) return;
    Psf psf = motion_psf(t.img->width, t.img->height, length, smooth, angle);
    with_sample_type(t.img->bytes, [&](auto type) { deconvolve<decltype(type)>(t, psf, w); });
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// A motion blur's line as the walks take it: 2 h + 1 columns along its main axis, the line's length there
// (2 E, E its half) covering the inner 2 h - 1 whole and the two end columns by their share e = E - (h - 1/2)
// each; a window's sum is the 2 h + 1 columns' less `cut` = 1 - e of its two end columns, and `norm` = 1 / 2 E
// makes it the mean.
struct LineWindow {
    int64_t h = 0;
    double cut = 0, norm = 0;
};

// The window's sum from running totals R at its first column (R(q)), the one after it, the one before its
// last and after its last (R(q + 2 h + 1)): the whole window, its end columns taken by their share. With no
// cut, the whole window exactly.
inline double window_sum(double lo, double lo1, double hi1, double hi, double cut) {
    const double whole = hi - lo;
    return cut == 0 ? whole : whole - cut * ((lo1 - lo) + (hi - hi1));
}

// The lines of one family over the area `t` (u along their main axis, v across it; `transposed` when u is
// y): each walk column's offset across (whole pixels and the fraction towards the next) for every line
// alike and its place along (clamped to the image, as a step of `along_step` samples), each pixel column's
// line and fraction, and the lines the pixels lie on.
struct Lines {
    int32_t nu, nv, U, V;
    int64_t u0, v0, first, span, k0 = 0, k1 = 0;
    std::vector<int64_t> shift;
    std::vector<float> frac;
    std::vector<size_t> along;
    std::vector<int64_t> lift;
    std::vector<double> towards;

    Lines(const Rect& t, bool transposed, int32_t W, int32_t H, double slope, int64_t h, size_t along_step)
        : nu(transposed ? t.height : t.width), nv(transposed ? t.width : t.height), U(transposed ? H : W),
          V(transposed ? W : H), u0(transposed ? t.y : t.x), v0(transposed ? t.x : t.y), first(u0 - h),
          span(int64_t(nu) + 2 * h), shift(size_t(span)), frac(size_t(span)), along(size_t(span)), lift(size_t(nu)),
          towards(size_t(nu)) {
        for (int64_t i = 0; i < span; ++i) {
            const double at = double(first + i) * slope;
            shift[size_t(i)] = int64_t(std::floor(at));
            frac[size_t(i)] = float(at - std::floor(at));
            along[size_t(i)] = size_t(clamp_index(first + i, U)) * along_step;
        }
        // A pixel's line: k = v - ceil(u slope), at the fraction ceil(u slope) - u slope towards k + 1.
        for (int32_t i = 0; i < nu; ++i) {
            const double at = double(u0 + i) * slope;
            lift[size_t(i)] = int64_t(std::ceil(at));
            towards[size_t(i)] = double(lift[size_t(i)]) - at;
        }
        const int64_t lowest = std::min(lift.front(), lift.back()), highest = std::max(lift.front(), lift.back());
        k0 = v0 - highest, k1 = v0 + nv - 1 - lowest;  // the lines the pixels lie on (and k + 1)
    }
};

// The mean along lines of the area's pixels into `area`, in coordinates (u along the lines' main axis, v
// across it; `Transposed` when u is y): each line crosses v at v + (u' - u) slope, and its mean is of the 2 h + 1
// columns u' from u - h to u + h, each sampled linearly between the two pixels of its column the line passes.
//
// The lines of one family, v = k + u' slope for each integer k, are summed once each as running totals over
// the columns; a pixel's own line lies between two of them (k and k + 1, at the same fraction for the whole
// column u), so its sum is theirs weighed by that fraction: the time a pixel takes does not depend on h.
template <bool Transposed, class S>
void line_means(const Setup& st, const S* const* plane, int32_t W, int32_t H, double slope, const LineWindow& lw,
                std::vector<Samples<float>>& area) {
    const int64_t h = lw.h;
    const double cut = lw.cut;
    const Rect& t = st.a;
    const int planes = st.planes();
    const Lines g(t, Transposed, W, H, slope, h, Transposed ? size_t(W) : 1);
    const int32_t nu = g.nu, nv = g.nv, V = g.V;
    const int64_t u0 = g.u0, v0 = g.v0, span = g.span, k0 = g.k0, k1 = g.k1;
    const std::vector<int64_t>& shift = g.shift;
    const std::vector<float>& frac = g.frac;
    const std::vector<size_t>& along = g.along;
    const std::vector<int64_t>& lift = g.lift;
    const std::vector<double>& towards = g.towards;
    const size_t across_step = Transposed ? 1 : size_t(W);
    const double norm = lw.norm;
    constexpr int64_t kLines = 32;
    const size_t chunks = size_t((k1 - k0 + kLines) / kLines);
    const unsigned threads = threads_for(uint64_t(span) * uint64_t(k1 - k0 + 2) * uint64_t(planes) * 8);
    constexpr size_t kWalk = 4;  // the lines whose running totals one walk along the columns makes
    struct Scratch {
        std::vector<double> sums;  // running totals of the walk's lines' columns, every plane's
        // Each pixel column's total over its 2 h + 1 columns, lines k to k + kWalk.
        std::vector<double> line[kWalk + 1];
        std::vector<double> now, next;  // along the axis: running totals of a line's columns, and the next's
    };
    std::vector<Scratch> scratch(threads);
    // The work of a chunk of lines for `n` planes (a constant for the usual three and four): lines across the
    // axis, several at a time sharing their rows.
    auto run = [&](auto n, unsigned thread, size_t chunk) {
        const size_t P = n > 0 ? size_t(n) : size_t(planes);
        constexpr size_t M = kWalk;
        Scratch& sc = scratch[thread];
        sc.sums.resize(size_t(span + 1) * P * M);
        for (auto& l : sc.line) l.resize(size_t(nu) * P);
        // The totals over 2 h + 1 columns at each pixel column of lines k to k + M - 1 (each line reading
        // the samples the one before reads towards), from their running totals.
        auto totals = [&](int64_t k, double* const* lines) {
            double* out = sc.sums.data();
            double run[kWalk * kPlanes];
            for (size_t c = 0; c < M * P; ++c) run[c] = 0, out[c] = 0;
            for (int64_t i = 0; i < span; ++i) {
                const int64_t v = k + shift[size_t(i)];
                size_t at[kWalk + 1];
                for (size_t j = 0; j <= M; ++j)
                    at[j] = along[size_t(i)] + size_t(clamp_index(v + int64_t(j), V)) * across_step;
                const double f = double(frac[size_t(i)]);
                double* o = out + size_t(i + 1) * P * M;
                for (size_t c = 0; c < P; ++c) {
                    double x[kWalk + 1];
                    for (size_t j = 0; j <= M; ++j) x[j] = double(plane[c][at[j]]);
                    for (size_t j = 0; j < M; ++j) {
                        run[j * P + c] += x[j] + f * (x[j + 1] - x[j]);
                        o[j * P + c] = run[j * P + c];
                    }
                }
                // The pixel column whose 2 h + 1 columns end here.
                if (i < 2 * h) continue;
                const size_t q = size_t(i - 2 * h);
                const double *back = out + q * P * M, *back1 = back + P * M, *last = o - P * M;
                for (size_t j = 0; j < M; ++j)
                    for (size_t c = 0; c < P; ++c) {
                        const size_t m = j * P + c;
                        lines[j][q * P + c] = window_sum(back[m], back1[m], last[m], o[m], cut);
                    }
            }
        };
        // The pixels of line k, from its totals and those of line k + 1.
        auto means = [&](int64_t k, const double* now, const double* next) {
            for (int32_t i = 0; i < nu; ++i) {
                const int64_t v = k + lift[size_t(i)];
                if (v < v0 || v >= v0 + nv) continue;
                const double w = towards[size_t(i)];
                const size_t a = size_t(i) * P;
                const int64_t x = Transposed ? v : u0 + i, y = Transposed ? u0 + i : v;
                const size_t at = size_t(y - t.y) * size_t(t.width) + size_t(x - t.x);
                for (size_t c = 0; c < P; ++c) {
                    const double here = now[a + c], there = next[a + c];
                    area[c][at] = float((here + w * (there - here)) * norm);
                }
            }
        };
        const int64_t from = k0 + int64_t(chunk) * kLines, to = std::min(k1, from + kLines - 1);
        double* l[kWalk + 1];
        for (size_t j = 0; j <= M; ++j) l[j] = sc.line[j].data();
        // The first walk's lines pair among themselves; each later walk's first line pairs with the line
        // before it.
        totals(from, l);
        for (size_t j = 0; j + 1 < M && from + int64_t(j) <= to; ++j) means(from + int64_t(j), l[j], l[j + 1]);
        std::swap(l[0], l[M - 1]);
        for (int64_t k = from + int64_t(M) - 1; k <= to; k += int64_t(M)) {
            totals(k + 1, l + 1);
            for (size_t j = 0; j < M && k + int64_t(j) <= to; ++j) means(k + int64_t(j), l[j], l[j + 1]);
            std::swap(l[0], l[M]);
        }
    };
    // Lines along the axis: one line at a time, each reading its rows in order.
    auto run_axis = [&](auto n, unsigned thread, size_t chunk) {
        const size_t P = n > 0 ? size_t(n) : size_t(planes);
        Scratch& sc = scratch[thread];
        sc.now.resize(size_t(span + 1) * P), sc.next.resize(size_t(span + 1) * P);
        // The running totals of line k.
        auto totals = [&](int64_t k, std::vector<double>& out) {
            double run[kPlanes];
            for (size_t c = 0; c < P; ++c) run[c] = 0, out[c] = 0;
            for (int64_t i = 0; i < span; ++i) {
                const int64_t v = k + shift[size_t(i)];
                const size_t a = along[size_t(i)] + size_t(clamp_index(v, V)) * across_step;
                const size_t b = along[size_t(i)] + size_t(clamp_index(v + 1, V)) * across_step;
                const double f = double(frac[size_t(i)]);
                double* o = out.data() + size_t(i + 1) * P;
                for (size_t c = 0; c < P; ++c) {
                    const double x = double(plane[c][a]), y = double(plane[c][b]);
                    run[c] += x + f * (y - x);
                    o[c] = run[c];
                }
            }
        };
        const int64_t from = k0 + int64_t(chunk) * kLines, to = std::min(k1, from + kLines - 1);
        totals(from, sc.now);
        for (int64_t k = from; k <= to; ++k) {
            totals(k + 1, sc.next);
            for (int32_t i = 0; i < nu; ++i) {
                const int64_t v = k + lift[size_t(i)];
                if (v < v0 || v >= v0 + nv) continue;
                const double w = towards[size_t(i)];
                const size_t a = size_t(i) * P, b = size_t(i + 2 * h + 1) * P;
                const int64_t x = Transposed ? v : u0 + i, y = Transposed ? u0 + i : v;
                const size_t at = size_t(y - t.y) * size_t(t.width) + size_t(x - t.x);
                const double *now = sc.now.data(), *next = sc.next.data();
                for (size_t c = 0; c < P; ++c) {
                    const double here = window_sum(now[a + c], now[a + P + c], now[b - P + c], now[b + c], cut);
                    const double there = window_sum(next[a + c], next[a + P + c], next[b - P + c], next[b + c], cut);
                    area[c][at] = float((here + w * (there - here)) * norm);
                }
            }
            std::swap(sc.now, sc.next);
        }
    };
    imaging::parallel_indexes(chunks, threads, [&](unsigned thread, size_t chunk) {
        if (slope == 0) {
            if (planes == 3) return run_axis(std::integral_constant<int, 3>{}, thread, chunk);
            if (planes == 4) return run_axis(std::integral_constant<int, 4>{}, thread, chunk);
            return run_axis(0, thread, chunk);
        }
        if (planes == 3) return run(std::integral_constant<int, 3>{}, thread, chunk);
        if (planes == 4) return run(std::integral_constant<int, 4>{}, thread, chunk);
        run(0, thread, chunk);
    });
}

// The line means over the planes as the setup has them.
template <class T>
void line_means_of(const Setup& st, bool steep, double slope, const LineWindow& h, std::vector<Samples<float>>& area) {
    with_source<T>(st, [&](const auto* const* plane) {
        if (steep) line_means<true>(st, plane, st.img.width, st.img.height, slope, h, area);
        else line_means<false>(st, plane, st.img.width, st.img.height, slope, h, area);
    });
}

// Rows of `count` samples of S laid `padded(count)` apart: an odd number of cache lines, so that a column of
// them is spread over every set of the cache.
template <class S>
size_t padded(int64_t count) {
    const size_t lines = (size_t(count) * sizeof(S) + 63) / 64;
    return (lines | 1) * 64 / sizeof(S);
}

// The block of `w` x `h` samples at src (rows `from` apart) turned into out (rows `to` apart): out[x to + y] =
// src[y from + x].
template <class S>
void turn_tile(const S* src, size_t from, S* out, size_t to, int32_t w, int32_t h) {
#if defined(__SSE2__)
    if constexpr (sizeof(S) == 1) {
        if (w == 16 && h == 16) {
            // Four perfect shuffles of the sixteen rows of bytes.
            __m128i r[16], t[16];
            for (int i = 0; i < 16; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(i) * from));
            for (int stage = 0; stage < 4; ++stage) {
                for (int i = 0; i < 8; ++i) {
                    t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
                    t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
                }
                for (int i = 0; i < 16; ++i) r[i] = t[i];
            }
            for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * to), r[i]);
            return;
        }
    }
#endif
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) out[size_t(x) * to + size_t(y)] = src[size_t(y) * from + size_t(x)];
}

// `w` x `h` samples at src (rows `from` apart) turned into out (rows `to` apart), on the row threads.
template <class S>
void turned(const S* src, size_t from, int32_t w, int32_t h, S* out, size_t to) {
    constexpr int32_t kTile = 16;
    const size_t strips = size_t((w + 63) / 64);
    imaging::parallel_indexes(strips, threads_for(uint64_t(w) * uint64_t(h) * sizeof(S) * 2), [&](unsigned, size_t strip) {
        const int32_t x0 = int32_t(strip) * 64, x1 = std::min(w, x0 + 64);
        for (int32_t y = 0; y < h; y += kTile) {
            // The strip's next rows fetched while these are turned: they lie a row apart.
            for (int32_t r = y + kTile; r < std::min(h, y + 2 * kTile); ++r) {
                const char* next = reinterpret_cast<const char*>(src + size_t(r) * from + size_t(x0));
                __builtin_prefetch(next);
                __builtin_prefetch(next + (x1 - x0) * int32_t(sizeof(S)) - 1);
            }
            for (int32_t x = x0; x < x1; x += kTile)
                turn_tile(src + size_t(y) * from + size_t(x), from, out + size_t(x) * to + size_t(y), to,
                          std::min(kTile, x1 - x), std::min(kTile, h - y));
        }
    });
}

// Stores the means (`area[p]`, rows `stride` apart; held turned, the area's column x as row x, where `turn`)
// into the image, as store_areas stores them: integer samples already rounded as the finish rounds (copied,
// or for colour premultiplied in 8-bit levels divided by the alpha's level as the finish divides), floats
// through the finish itself. A band of rows at a time.
template <class T, class S>
void store_means(const Setup& s, const S* const* area, size_t stride, bool turn) {
    constexpr int32_t kRows = 16;
    const int planes = s.planes();
    const int32_t w = s.a.width, h = s.a.height;
    const Finish<T> finish{s};
    const unsigned threads = threads_for(uint64_t(w) * uint64_t(h) * uint64_t(planes) * sizeof(S));
    std::vector<std::vector<S>> scratch(threads);
    const size_t band_stride = padded<S>(w);
    imaging::parallel_indexes(size_t((h + kRows - 1) / kRows), threads, [&](unsigned thread, size_t band) {
        const int32_t y0 = int32_t(band) * kRows, rows = std::min(kRows, h - y0);
        // Row r of plane p of the band: the means' own row, or turned from their columns into scratch.
        auto row = [&](int p, int32_t r) -> S* {
            if (!turn) return const_cast<S*>(area[p]) + size_t(y0 + r) * stride;
            return scratch[thread].data() + (size_t(p) * kRows + size_t(r)) * band_stride;
        };
        if (turn && std::is_same_v<S, T> && !std::is_same_v<S, float> && !s.premultiplied) {
            // The rounded samples as they are: turned straight into the image's rows.
            for (int p = 0; p < planes; ++p) {
                T* into = s.out.plane<T>(p).px + ptrdiff_t(s.a.y + y0) * s.img.width + s.a.x;
                turned(area[p] + y0, stride, rows, w, reinterpret_cast<S*>(into), size_t(s.img.width));
            }
            return;
        }
        if (turn) {
            scratch[thread].resize(size_t(planes) * kRows * band_stride);
            for (int p = 0; p < planes; ++p) turned(area[p] + y0, stride, rows, w, row(p, 0), band_stride);
        }
        for (int32_t r = 0; r < rows; ++r) {
            const ptrdiff_t at = ptrdiff_t(s.a.y + y0 + r) * s.img.width + s.a.x;
            if constexpr (std::is_same_v<S, float>) {
                float* in[kPlanes];
                T* out[kPlanes];
                for (int p = 0; p < planes; ++p) in[p] = row(p, r), out[p] = s.out.plane<T>(p).px + at;
                finish.row(y0 + r, in, out, 0, planes);
            } else if (!s.premultiplied) {
                for (int p = 0; p < planes; ++p) std::memcpy(s.out.plane<T>(p).px + at, row(p, r), size_t(w) * sizeof(T));
            } else if constexpr (std::is_same_v<S, uint8_t>) {
                // 8-bit colour over alpha in levels (the only premultiplied integer means).
                const uint8_t* a = row(s.alpha, r);
                for (int p = 0; p < planes; ++p) {
                    if (p == s.alpha) continue;
                    const uint8_t* c = row(p, r);
                    T* o = s.out.plane<T>(p).px + at;
                    for (int32_t x = 0; x < w; ++x)
                        o[x] = T(straight_level(c[x], a[x]));
                }
                std::memcpy(s.out.plane<T>(s.alpha).px + at, a, size_t(w));
            }
        }
    });
}

// The line means on vectors (motion_lines.h), stored into the image: blocks of neighbouring lines over
// sources whose samples across the lines are contiguous (the planes for steep lines, else the planes turned,
// the means then held turned too), integer means rounded as the finish rounds them. False, having done
// nothing, where the vector loops are off.
template <class T>
bool line_means_on_vectors(const Setup& st, bool steep, double slope, const LineWindow& lw) {
    const int64_t h = lw.h;
    if (!motion::vectors()) return false;
    with_source<T>(st, [&](const auto* const* plane) {
        using S = std::remove_const_t<std::remove_pointer_t<std::remove_reference_t<decltype(plane[0])>>>;
        const int planes = st.planes();
        const int32_t W = st.img.width, H = st.img.height;
        const size_t across = steep ? size_t(W) : padded<S>(H);
        const Lines g(st.a, steep, W, H, slope, h, across);
        const size_t stride = padded<S>(g.nv), turn = steep ? 0 : size_t(W) * across, means = size_t(g.nu) * stride;
        // One block for every plane's turned samples and means (one block, so that the storage pool keeps it
        // for the next call as it is).
        Samples<S> work;
        {
            const storage::Unfilled whole;  // every turned row and every mean written before it is read
            work = Samples<S>((turn + means) * size_t(planes));
        }
        const S* source[kPlanes];
        S* area[kPlanes];
        for (int p = 0; p < planes; ++p) {
            source[p] = plane[p];
            area[p] = work.data() + size_t(p) * (turn + means) + turn;
            if (steep) continue;
            S* turned_plane = work.data() + size_t(p) * (turn + means);
            turned(plane[p], size_t(W), W, H, turned_plane, across);
            source[p] = turned_plane;
        }
        motion::Family f;
        f.h = h, f.shift = g.shift.data(), f.frac = g.frac.data(), f.along = g.along.data();
        f.across = g.V, f.columns = g.nu, f.lift = g.lift.data(), f.towards = g.towards.data();
        f.first = g.v0, f.count = g.nv, f.norm = lw.norm, f.cut = lw.cut;
        constexpr int64_t kMeans = motion::kBlock - 1;  // the lines a block gives the means of
        const size_t blocks = size_t((g.k1 - g.k0 + kMeans) / kMeans);
        const unsigned threads = threads_for(uint64_t(g.span) * uint64_t(g.k1 - g.k0 + 2) * uint64_t(planes) * 8);
        std::vector<std::vector<double>> scratch(threads);
        // A plane's blocks in turn: neighbouring blocks read rows of the same cache lines.
        imaging::parallel_indexes(blocks * size_t(planes), threads, [&](unsigned thread, size_t index) {
            std::vector<double>& sc = scratch[thread];
            if (sc.empty()) sc.resize(motion::scratch_doubles(h));
            const size_t p = index / blocks;
            const int64_t k = g.k0 + int64_t(index % blocks) * kMeans;
            motion::block(f, source[p], k, sc.data(), area[p], stride);
        });
        store_means<T>(st, area, stride, !steep);
    });
    return true;
}

}  // namespace

void motion_blur(const DeepTarget& t, int64_t length, double angle) {
    if (length <= 1 || nothing(t)) return;
    length = std::min<int64_t>(length, std::max(t.img->width, t.img->height));
    // The line of `length` pixels centred on the pixel, at `angle`: along its main axis it spans 2 E columns,
    // the pixel's own and h either side, the last ones covered by their share e (LineWindow).
    const double c = std::cos(angle * kPi / 180.0), s = std::sin(angle * kPi / 180.0);
    const bool steep = std::fabs(s) > std::fabs(c);
    const double half = double(length) / 2 * std::fabs(steep ? s : c);  // E; above 1/2 for any length of 2 or more
    LineWindow lw;
    lw.h = std::max<int64_t>(0, int64_t(std::ceil(half - 0.5 - 1e-9)));
    if (lw.h == 0) return;  // a line within the pixel's own column: its mean is the pixel
    const double share = std::min(1.0, half - (double(lw.h) - 0.5));
    lw.cut = share >= 1 - 1e-9 ? 0.0 : 1 - share;
    // Odd whole spans (the axes' odd lengths) are means of 2 h + 1 columns exactly.
    lw.norm = lw.cut == 0 ? 1.0 / double(2 * lw.h + 1) : 1.0 / (2 * half);
    with_sample_type(t.img->bytes, [&](auto type) {
        using T = decltype(type);
        const Setup st = setup<T>(t);
        const double slope = steep ? c / s : s / c;
        if (line_means_on_vectors<T>(st, steep, slope, lw)) return;
        std::vector<Samples<float>> area(size_t(st.planes()));
        {
            const storage::Unfilled whole;  // every sample of the area written by the line means
            for (auto& p : area) p = Samples<float>(size_t(st.a.width) * size_t(st.a.height));
        }
        line_means_of<T>(st, steep, slope, lw, area);
        store_areas<T>(st, Finish<T>{st}, area);
    });
}

}  // namespace imaging::deep
