// Colour conversions between profiles (icc_transforms.h). The planes are copied a run of pixels at a time into
// planar scratch rows on the stack in a layout LittleCMS reads (8- and 16-bit samples as they are, ink
// reversed by the format's flavour; floats, and 16-bit Lab whose a and b the planes centre otherwise than
// LittleCMS, as floats in its units), converted, and copied out; nothing is allocated per call.
#include "icc_transforms.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "colour_planes.h"

namespace imaging::icc {

namespace {

using deep::planes::kCentre;
using deep::planes::kOne;
using deep::planes::kPerUnit;

constexpr size_t kRun = 256;  // pixels a run of the scratch rows holds
constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION;

// How one side's samples lie in the scratch rows: as the planes hold them (`as_is`), or as floats in
// LittleCMS's units.
struct Side {
    Space space;
    int bytes, colours;
    bool as_is;
    cmsUInt32Number format;  // planar

    Side(Space s, int b) : space(s), bytes(b), colours(space_colours(s)) {
        lay(b != 4 && !(s == Space::Lab && b == 2));
    }
    void lay(bool samples_as_is) {
        as_is = samples_as_is;
        static const cmsUInt32Number k8[] = {TYPE_RGB_8, TYPE_GRAY_8, TYPE_CMYK_8_REV, TYPE_Lab_8};
        static const cmsUInt32Number k16[] = {TYPE_RGB_16, TYPE_GRAY_16, TYPE_CMYK_16_REV, TYPE_Lab_16};
        static const cmsUInt32Number kFloat[] = {TYPE_RGB_FLT, TYPE_GRAY_FLT, TYPE_CMYK_FLT, TYPE_Lab_FLT};
        format = (!as_is ? kFloat : bytes == 1 ? k8 : k16)[int(space)] | PLANAR_SH(1);
    }
    size_t scratch_sample() const { return as_is ? size_t(bytes) : sizeof(float); }
};

// LittleCMS's float tone curves are defined on (-1e22, 1e22] and give -1e22 beyond it (+inf, FLT_MAX and
// any huge sample would come out hugely negative), and a matrix may triple a value on the way: units are held
// well inside, so that a huge sample stays a huge one of its sign.
constexpr double kUnitLimit = 1e20;
inline float unit_in_range(double v) { return float(std::clamp(v, -kUnitLimit, kUnitLimit)); }

// Plane k's samples of type T as LittleCMS's float units: RGB and gray 0..1, ink in percent, Lab as L, a, b.
// With `to_integers` (the samples made are integers), float light beyond any a picture holds, the infinities
// among it, reads as the end of the range it points to, as an integer view reads it.
template <class T>
void to_units(Space space, int k, const T* in, float* out, size_t n, bool to_integers) {
    using deep::planes::value;
    if constexpr (std::is_floating_point_v<T>) {
        if (to_integers && (space == Space::RGB || space == Space::Gray)) {
            constexpr double kHuge = 65504.0;
            for (size_t i = 0; i < n; ++i) {
                const double v = value(in[i]);
                out[i] = float(v > kHuge ? 1.0 : v < -kHuge ? 0.0 : v);
            }
            return;
        }
    }
    if (space == Space::CMYK) {
        for (size_t i = 0; i < n; ++i) out[i] = unit_in_range((1.0 - value(in[i]) / kOne<T>) * 100.0);
    } else if (space == Space::Lab && k == 0) {
        for (size_t i = 0; i < n; ++i) out[i] = unit_in_range(value(in[i]) / kOne<T> * 100.0);
    } else if (space == Space::Lab) {
        for (size_t i = 0; i < n; ++i) out[i] = unit_in_range((value(in[i]) - kCentre<T>) / kPerUnit<T>);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = unit_in_range(value(in[i]) / kOne<T>);
    }
}
template <class T>
void from_units(Space space, int k, const float* in, T* out, size_t n) {
    auto put = [&](auto f) {
        for (size_t i = 0; i < n; ++i) out[i] = Sample<T>::of(f(double(in[i])));
    };
    if (space == Space::CMYK) put([](double v) { return (1.0 - v / 100.0) * kOne<T>; });
    else if (space == Space::Lab && k == 0) put([](double v) { return v / 100.0 * kOne<T>; });
    else if (space == Space::Lab) put([](double v) { return v * kPerUnit<T> + kCentre<T>; });
    else put([](double v) { return v * kOne<T>; });
}

// A sample of one type as one of another of the same meaning (Lab's a and b keep their centre).
template <class S, class D>
D redepth(S v, bool centred) {
    using deep::planes::value;
    if (centred) return Sample<D>::of((value(v) - kCentre<S>) / kPerUnit<S> * kPerUnit<D> + kCentre<D>);
    return Sample<D>::of(value(v) / kOne<S> * kOne<D>);
}

class LcmsTransform final : public Transform {
public:
    LcmsTransform(ProfileRef from, int from_bytes, ProfileRef to, int to_bytes)
        : from_(std::move(from)), to_(std::move(to)), in_(from_->space(), from_bytes), out_(to_->space(), to_bytes) {
        same_ = from_->key() == to_->key() || (from_->srgb() && to_->srgb());
        // A gray of the sRGB tone curve is its sRGB gray exactly.
        replicate_ = from_ == default_for(Space::Gray, 1) && to_->srgb();
        if (same_ || replicate_) return;
        planes_ = make(in_.format, out_.format);
        if (planes_ == nullptr && in_.as_is != out_.as_is) {
            // LittleCMS reads and writes integer samples beside floats only in some layouts (not reversed
            // ink): both sides as floats then, rather than no conversion.
            in_.lay(false), out_.lay(false);
            planes_ = make(in_.format, out_.format);
        }
        if (planes_ == nullptr) {  // profiles LittleCMS does not join: their spaces' defaults
            from_ = default_for(in_.space, in_.bytes), to_ = default_for(out_.space, out_.bytes);
            same_ = from_->key() == to_->key();
            if (!same_) planes_ = make(in_.format, out_.format);
        }
    }
    ~LcmsTransform() override {
        for (cmsHTRANSFORM t : {planes_, bgra_, rgba_, colour_, floats_})
            if (t != nullptr) cmsDeleteTransform(t);
    }

    bool identity() const override { return same_; }

    void planes(const void* const* in, void* const* out, size_t count) const override {
        with_sample_type(in_.bytes, [&](auto s) {
            with_sample_type(out_.bytes, [&](auto d) { run<decltype(s), decltype(d)>(in, out, count); });
        });
    }

    void argb(const void* const* in, uint32_t* out, size_t count) const override {
        // ARGB words in the machine's order are bytes blue, green, red, alpha (little-endian).
        with_sample_type(in_.bytes, [&](auto s) {
            run_bytes<decltype(s)>(in, reinterpret_cast<uint8_t*>(out), count, true, bgra_, bgra_once_);
        });
    }
    void rgba(const void* const* in, uint8_t* out, size_t count) const override {
        with_sample_type(in_.bytes, [&](auto s) { run_bytes<decltype(s)>(in, out, count, false, rgba_, rgba_once_); });
    }

    void colour(const double* in, double* out) const override {
        const int n = in_.colours, m = out_.colours;
        if (same_ || replicate_) {
            for (int k = 0; k < m; ++k) out[k] = in[std::min(k, n - 1)];
            return;
        }
        std::call_once(colour_once_, [&] {
            static const cmsUInt32Number kDouble[] = {TYPE_RGB_DBL, TYPE_GRAY_DBL, TYPE_CMYK_DBL, TYPE_Lab_DBL};
            colour_ = make(kDouble[int(in_.space)], kDouble[int(out_.space)]);
        });
        double a[4], b[4] = {};
        for (int k = 0; k < n; ++k) a[k] = in_.space == Space::CMYK ? (1.0 - deep::planes::unit_clamp(in[k])) * 100.0 : finite(in[k]);
        if (colour_ != nullptr) cmsDoTransform(colour_, a, b, 1);
        for (int k = 0; k < m; ++k) out[k] = out_.space == Space::CMYK ? 1.0 - b[k] / 100.0 : b[k];
    }

private:
    cmsHTRANSFORM make(cmsUInt32Number in, cmsUInt32Number out) const {
        return cmsCreateTransform(from_->handle(), in, to_->handle(), out, kIntent, kFlags);
    }

    // The colour planes of a run into the scratch rows in the source side's layout.
    template <class S>
    void gather(const void* const* in, size_t at, size_t n, unsigned char* scratch, bool integers_out) const {
        const size_t stride = kRun * in_.scratch_sample();
        for (int k = 0; k < in_.colours; ++k) {
            const S* from = static_cast<const S*>(in[k]) + at;
            if (in_.as_is) std::memcpy(scratch + size_t(k) * stride, from, n * sizeof(S));
            else to_units(in_.space, k, from, reinterpret_cast<float*>(scratch + size_t(k) * stride), n, integers_out);
        }
    }

    template <class S, class D>
    void run(const void* const* in, void* const* out, size_t count) const {
        if (same_ || replicate_ || planes_ == nullptr) return depth_only<S, D>(in, out, count);
        alignas(16) unsigned char a[4 * kRun * 4], b[4 * kRun * 4];
        const size_t in_stride = kRun * in_.scratch_sample(), out_stride = kRun * out_.scratch_sample();
        for (size_t at = 0; at < count; at += kRun) {
            const size_t n = std::min(kRun, count - at);
            gather<S>(in, at, n, a, out_.bytes != 4);
            cmsDoTransformLineStride(planes_, a, b, cmsUInt32Number(n), 1, cmsUInt32Number(n * in_.scratch_sample()),
                                     cmsUInt32Number(n * out_.scratch_sample()), cmsUInt32Number(in_stride),
                                     cmsUInt32Number(out_stride));
            for (int k = 0; k < out_.colours; ++k) {
                D* to = static_cast<D*>(out[k]) + at;
                if (out_.as_is) std::memcpy(to, b + size_t(k) * out_stride, n * sizeof(D));
                else from_units(out_.space, k, reinterpret_cast<const float*>(b + size_t(k) * out_stride), to, n);
            }
        }
    }

    // Four bytes a pixel, red, green and blue at `bgr` ? 2, 1, 0 : 0, 1, 2, the fourth left as it was.
    template <class S>
    void run_bytes(const void* const* in, uint8_t* out, size_t count, bool bgr, cmsHTRANSFORM& t, std::once_flag& once) const {
        const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
        if (same_ || replicate_) {  // depth alone, red, green and blue alike for a gray
            const S* c[3];
            for (int k = 0; k < 3; ++k) c[k] = static_cast<const S*>(in[std::min(k, in_.colours - 1)]);
            for (size_t i = 0; i < count; ++i, out += 4)
                out[r] = redepth<S, uint8_t>(c[0][i], false), out[1] = redepth<S, uint8_t>(c[1][i], false),
                out[b] = redepth<S, uint8_t>(c[2][i], false);
            return;
        }
        if (sizeof(S) == 2 && in_.space == Space::RGB && in_.as_is) return run_bytes_by_floats<S>(in, out, count, r, b);
        std::call_once(once, [&] { t = make(in_.format, bgr ? TYPE_BGRA_8 : TYPE_RGBA_8); });
        if (t == nullptr) return;
        alignas(16) unsigned char a[4 * kRun * 4];
        const size_t in_stride = kRun * in_.scratch_sample();
        for (size_t at = 0; at < count; at += kRun) {
            const size_t n = std::min(kRun, count - at);
            gather<S>(in, at, n, a, true);
            cmsDoTransformLineStride(t, a, out + at * 4, cmsUInt32Number(n), 1, cmsUInt32Number(n * in_.scratch_sample()),
                                     cmsUInt32Number(n * 4), cmsUInt32Number(in_stride), 0);
        }
    }

    // run_bytes() of 16-bit RGB through float colours, rounded here: the 16-bit pipeline LittleCMS would take
    // into bytes tabulates the pair, levels off near black where the two gamuts' primaries differ.
    template <class S>
    void run_bytes_by_floats(const void* const* in, uint8_t* out, size_t count, int r, int b) const {
        std::call_once(floats_once_, [&] { floats_ = make(in_.format, TYPE_RGB_FLT | PLANAR_SH(1)); });
        if (floats_ == nullptr) return;
        alignas(16) unsigned char a[4 * kRun * 4];
        alignas(16) float f[3][kRun];
        const size_t in_stride = kRun * in_.scratch_sample();
        for (size_t at = 0; at < count; at += kRun) {
            const size_t n = std::min(kRun, count - at);
            gather<S>(in, at, n, a, true);
            cmsDoTransformLineStride(floats_, a, f, cmsUInt32Number(n), 1, cmsUInt32Number(n * in_.scratch_sample()),
                                     cmsUInt32Number(n * sizeof(float)), cmsUInt32Number(in_stride),
                                     cmsUInt32Number(kRun * sizeof(float)));
            uint8_t* o = out + at * 4;
            for (size_t i = 0; i < n; ++i, o += 4)
                o[r] = Sample<uint8_t>::of(double(f[0][i]) * 255.0), o[1] = Sample<uint8_t>::of(double(f[1][i]) * 255.0),
                o[b] = Sample<uint8_t>::of(double(f[2][i]) * 255.0);
        }
    }

    // The samples by depth alone (the two profiles convert alike); a gray into each of RGB's planes.
    template <class S, class D>
    void depth_only(const void* const* in, void* const* out, size_t count) const {
        for (int k = 0; k < out_.colours; ++k) {
            const S* from = static_cast<const S*>(in[std::min(k, in_.colours - 1)]);
            D* to = static_cast<D*>(out[k]);
            const bool centred = out_.space == Space::Lab && k > 0;
            if constexpr (std::is_same_v<S, D> && !std::is_floating_point_v<S>) std::memcpy(to, from, count * sizeof(S));
            else for (size_t i = 0; i < count; ++i) to[i] = redepth<S, D>(from[i], centred);
        }
    }

    ProfileRef from_, to_;
    Side in_, out_;
    bool same_ = false, replicate_ = false;
    cmsHTRANSFORM planes_ = nullptr;
    mutable cmsHTRANSFORM bgra_ = nullptr, rgba_ = nullptr, colour_ = nullptr, floats_ = nullptr;
    mutable std::once_flag bgra_once_, rgba_once_, colour_once_, floats_once_;
};

using Key = std::tuple<uint64_t, int, int, uint64_t, int, int>;

std::mutex& lock() {
    static std::mutex m;
    return m;
}

}  // namespace

TransformRef transform(const ProfileRef& from, int from_bytes, const ProfileRef& to, int to_bytes) {
    static std::map<Key, TransformRef> kept;
    const Key key{from->key(), int(from->space()), from_bytes, to->key(), int(to->space()), to_bytes};
    std::lock_guard<std::mutex> guard(lock());
    if (auto at = kept.find(key); at != kept.end()) return at->second;
    if (kept.size() >= 64) kept.clear();  // those in use stay with their holders
    TransformRef t = std::make_shared<LcmsTransform>(from, from_bytes, to, to_bytes);
    kept.emplace(key, t);
    return t;
}

void convert_colour(const ProfileRef& from, const double* in, const ProfileRef& to, double* out) {
    transform(from, 4, to, 4)->colour(in, out);
}

}  // namespace imaging::icc
