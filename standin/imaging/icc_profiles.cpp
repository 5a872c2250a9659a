// Colour profiles (icc_profiles.h): the checks a profile's bytes pass before LittleCMS opens them, the
// defaults made once, and the profiles read kept by their bytes so that one profile is opened once.
#include "icc_profiles.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

// The press profile CMYK pictures take where they name none (profiles/FOGRA39L.icc, built into the library
// by icc_default_profiles.S).
extern "C" const uint8_t brimle_default_cmyk_profile[];
extern "C" const uint8_t brimle_default_cmyk_profile_end[];

namespace imaging::icc {

namespace {

// A profile larger than this is no profile a picture carries (the largest device links are a few MiB).
constexpr size_t kMostBytes = size_t(64) << 20;
constexpr size_t kHeader = 128;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint64_t hash_of(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a, eight bytes a step
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t v;
        std::memcpy(&v, data + i, 8);
        h = (h ^ v) * 1099511628211ull;
        h ^= h >> 29;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h ^ size;
}

bool space_of_signature(uint32_t sig, Space& space) {
    switch (sig) {
    case cmsSigRgbData: space = Space::RGB; return true;
    case cmsSigGrayData: space = Space::Gray; return true;
    case cmsSigCmykData: space = Space::CMYK; return true;
    case cmsSigLabData: space = Space::Lab; return true;
    default: return false;
    }
}

const char* space_name(Space s) {
    return s == Space::RGB ? "RGB" : s == Space::Gray ? "gray" : s == Space::CMYK ? "CMYK" : "Lab";
}

// The size of the profile the bytes hold (its header's), after the header and the tag table have shown that
// every size they give lies within it; 0 with the reason in `why`.
size_t checked_size(const uint8_t* data, size_t size, std::string& why) {
    if (data == nullptr || size < kHeader + 4) return why = "it is shorter than an ICC profile's header", 0;
    const size_t declared = be32(data);
    if (declared < kHeader + 4 || declared > size)
        return why = "its header declares " + std::to_string(declared) + " bytes where " + std::to_string(size) +
                     " are held", 0;
    if (declared > kMostBytes) return why = "it is larger than " + std::to_string(kMostBytes >> 20) + " MiB", 0;
    if (std::memcmp(data + 36, "acsp", 4) != 0) return why = "its header lacks the profile signature", 0;
    const uint64_t tags = be32(data + kHeader);
    if (tags == 0 || tags > (declared - kHeader - 4) / 12) return why = "its tag table does not fit in it", 0;
    for (uint64_t t = 0; t < tags; ++t) {
        const uint8_t* entry = data + kHeader + 4 + 12 * t;
        const uint64_t offset = be32(entry + 4), length = be32(entry + 8);
        if (offset < kHeader + 4 + 12 * tags || length < 8 || offset + length > declared)
            return why = "a tag lies outside it", 0;
    }
    return declared;
}

// Whether LittleCMS converts with the profile both ways, relative colorimetric, by making the transforms
// to and from Lab once (which reads every tag they take).
bool converts(cmsHPROFILE p, Space space) {
    if (!cmsIsIntentSupported(p, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT) ||
        !cmsIsIntentSupported(p, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT))
        return false;
    static const cmsUInt32Number kFormat[] = {TYPE_RGB_16, TYPE_GRAY_16, TYPE_CMYK_16, TYPE_Lab_16};
    const cmsUInt32Number device = kFormat[int(space)];
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    if (lab == nullptr) return false;
    bool ok = true;
    for (int way = 0; way < 2 && ok; ++way) {
        cmsHTRANSFORM t = way == 0 ? cmsCreateTransform(p, device, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)
                                   : cmsCreateTransform(lab, TYPE_Lab_16, p, device, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        ok = t != nullptr;
        if (t != nullptr) cmsDeleteTransform(t);
    }
    cmsCloseProfile(lab);
    return ok;
}

// The bytes LittleCMS writes of a profile it made.
std::vector<uint8_t> saved(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    if (p == nullptr || !cmsSaveProfileToMem(p, nullptr, &n) || n == 0) return {};
    std::vector<uint8_t> out(n);
    if (!cmsSaveProfileToMem(p, out.data(), &n)) return {};
    out.resize(n);
    return out;
}

std::mutex& lock() {
    static std::mutex m;
    return m;
}

// The profiles read, by key: each lives while a picture or transform holds it.
std::multimap<uint64_t, std::weak_ptr<const Profile>>& opened() {
    static std::multimap<uint64_t, std::weak_ptr<const Profile>> m;
    return m;
}

// Whether every colour of an RGB profile converts to the same sRGB colour within a level of 2^8 at 16 bits
// (the writer's own sRGB profile, of a matrix rounded otherwise, lies just beyond half a level), on a grid of
// 9 points an axis.
bool same_as_srgb(cmsHPROFILE p) {
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    if (s == nullptr) return false;
    cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_RGB_16, s, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(s);
    if (t == nullptr) return false;
    constexpr int n = 9;
    cmsUInt16Number in[n * n * n * 3], out[n * n * n * 3];
    for (int i = 0; i < n * n * n; ++i)
        for (int k = 0, v = i; k < 3; ++k, v /= n) in[i * 3 + k] = cmsUInt16Number(std::min(65535, (v % n) * 65536 / (n - 1)));
    cmsDoTransform(t, in, out, n * n * n);
    cmsDeleteTransform(t);
    for (int i = 0; i < n * n * n * 3; ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 256) return false;
    return true;
}

}  // namespace

Profile::Profile(Space space, std::vector<uint8_t> bytes, void* handle, bool srgb, bool made)
    : space_(space), bytes_(std::move(bytes)), handle_(handle), key_(hash_of(bytes_.data(), bytes_.size())),
      srgb_(srgb), made_(made) {}

Profile::~Profile() {
    if (handle_ != nullptr) cmsCloseProfile(handle_);
}

namespace {

// The profiles the models take where a picture names none, each made at its first use.
ProfileRef made(Space space, cmsHPROFILE h, bool is_srgb) {
    if (h == nullptr) throw std::bad_alloc();
    return std::make_shared<Profile>(space, saved(h), h, is_srgb, true);
}

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
const cmsCIExyYTRIPLE kPrimaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};

// A gray of a tone curve (gamma 1, or sRGB's) under D50.
ProfileRef gray_of_curve(bool srgb_curve) {
    const cmsFloat64Number curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* t = srgb_curve ? cmsBuildParametricToneCurve(nullptr, 4, curve) : cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE h = t != nullptr ? cmsCreateGrayProfile(cmsD50_xyY(), t) : nullptr;
    if (t != nullptr) cmsFreeToneCurve(t);
    return made(Space::Gray, h, false);
}

ProfileRef linear_srgb() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE h = linear != nullptr ? cmsCreateRGBProfile(&kD65, &kPrimaries, curves) : nullptr;
    if (linear != nullptr) cmsFreeToneCurve(linear);
    return made(Space::RGB, h, false);
}

ProfileRef press() {
    const size_t n = size_t(brimle_default_cmyk_profile_end - brimle_default_cmyk_profile);
    cmsHPROFILE h = cmsOpenProfileFromMem(brimle_default_cmyk_profile, cmsUInt32Number(n));
    if (h == nullptr) throw std::bad_alloc();
    return std::make_shared<Profile>(Space::CMYK, std::vector<uint8_t>(brimle_default_cmyk_profile, brimle_default_cmyk_profile + n),
                                     h, false, true);
}

}  // namespace

const ProfileRef& srgb() {
    static const ProfileRef p = made(Space::RGB, cmsCreate_sRGBProfile(), true);
    return p;
}
const ProfileRef& lab_d50() {
    static const ProfileRef p = made(Space::Lab, cmsCreateLab4Profile(nullptr), false);
    return p;
}

const ProfileRef& default_for(Space space, int bytes) {
    switch (space) {
    case Space::RGB: {
        if (bytes != 4) return srgb();
        static const ProfileRef linear = linear_srgb();
        return linear;
    }
    case Space::Gray: {
        static const ProfileRef gray = gray_of_curve(true), linear = gray_of_curve(false);
        return bytes == 4 ? linear : gray;
    }
    case Space::CMYK: {
        static const ProfileRef cmyk = press();
        return cmyk;
    }
    default: return lab_d50();
    }
}

bool header_space(const uint8_t* data, size_t size, Space& space) {
    return data != nullptr && size >= kHeader && space_of_signature(be32(data + 16), space);
}

ProfileRef read_any(const uint8_t* data, size_t size, Space& space, std::string* why) {
    std::string reason;
    size_t n = checked_size(data, size, reason);
    if (n != 0 && !header_space(data, n, space)) reason = "its colour space is none of RGB, gray, CMYK and Lab", n = 0;
    if (n == 0) {
        if (why != nullptr) *why = reason;
        return nullptr;
    }
    const uint64_t key = hash_of(data, n);
    std::lock_guard<std::mutex> guard(lock());
    auto& kept = opened();
    for (auto [at, end] = kept.equal_range(key); at != end;) {
        ProfileRef p = at->second.lock();
        if (p == nullptr) {
            at = kept.erase(at);
            continue;
        }
        if (p->bytes().size() == n && std::memcmp(p->bytes().data(), data, n) == 0) return p;
        ++at;
    }
    cmsHPROFILE h = cmsOpenProfileFromMem(data, cmsUInt32Number(n));
    if (h == nullptr || !space_of_signature(cmsGetColorSpace(h), space) || !converts(h, space)) {
        if (h != nullptr) cmsCloseProfile(h);
        if (why != nullptr) *why = "LittleCMS cannot convert colours with it";
        return nullptr;
    }
    auto p = std::make_shared<Profile>(space, std::vector<uint8_t>(data, data + n), h,
                                       space == Space::RGB && same_as_srgb(h), false);
    if (kept.size() > 64)  // forget the profiles no picture holds any more
        for (auto at = kept.begin(); at != kept.end();) at = at->second.expired() ? kept.erase(at) : std::next(at);
    kept.emplace(key, p);
    return p;
}

ProfileRef read(const uint8_t* data, size_t size, Space space, std::string* why) {
    Space held = space;
    ProfileRef p = read_any(data, size, held, why);
    if (p != nullptr && held != space) {
        if (why != nullptr) *why = std::string("it is a profile of ") + space_name(held) + " colours, not " + space_name(space);
        return nullptr;
    }
    return p;
}

std::string description(const Profile& p) {
    char text[256] = {};
    const cmsUInt32Number n = cmsGetProfileInfoASCII(p.handle(), cmsInfoDescription, "en", "US", text, sizeof text);
    return n == 0 ? std::string() : std::string(text);
}

}  // namespace imaging::icc
