// CMYK colour profiles for the output channel of image attributes (drawing_profiles.h): a file the caller
// names, read up to a bound and checked as an ICC profile of CMYK colours by LittleCMS, which then converts
// sRGB pixels to its inks. LittleCMS loads at its first use, like the codec and drawing libraries.
#include "drawing/drawing_profiles.h"

#include <lcms2.h>

#include <standin/runtime.h>

#include "streams/files.h"

using namespace standin;

namespace standin::drawing {

namespace {

constexpr size_t kLargestProfile = size_t(16) << 20;  // larger than any colour profile in use

bool refuse(const std::string& path, const char* why) {
    raise("System.ArgumentException", ("The file '" + path + "' " + why + " (Parameter 'colorProfileFilename')").c_str());
    return false;
}

// The profile and LittleCMS's own sRGB, and the conversion between them; each null when not made.
struct Conversion {
    cmsHPROFILE profile = nullptr, srgb = nullptr;
    cmsHTRANSFORM transform = nullptr;
    explicit Conversion(const std::vector<uint8_t>& bytes) {
        profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
        if (profile == nullptr || cmsGetColorSpace(profile) != cmsSigCmykData) return;
        srgb = cmsCreate_sRGBProfile();
        if (srgb != nullptr)  // ARGB words in memory: blue, green, red, alpha
            transform = cmsCreateTransform(srgb, TYPE_BGRA_8, profile, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    }
    ~Conversion() {
        if (transform != nullptr) cmsDeleteTransform(transform);
        if (srgb != nullptr) cmsCloseProfile(srgb);
        if (profile != nullptr) cmsCloseProfile(profile);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
};

}  // namespace

bool read_cmyk_profile(const std::string& path, std::vector<uint8_t>& out) {
    if (!files::read_prefix(path, kLargestProfile + 1, out)) return false;
    if (out.size() > kLargestProfile) return refuse(path, "is larger than a colour profile can be (16 MiB).");
    // The header: its size first (big-endian), the profile's signature at 36.
    const uint64_t declared = out.size() >= 4 ? uint64_t(out[0]) << 24 | uint64_t(out[1]) << 16 | uint64_t(out[2]) << 8 | out[3] : 0;
    if (out.size() < 132 || std::string(out.begin() + 36, out.begin() + 40) != "acsp" || declared > out.size() || declared < 132)
        return refuse(path, "is not an ICC colour profile.");
    Conversion c(out);
    if (c.profile == nullptr) return refuse(path, "is not an ICC colour profile that can be read.");
    if (cmsGetColorSpace(c.profile) != cmsSigCmykData)
        return refuse(path, "is not a CMYK colour profile: the output channel separates colours into CMYK inks.");
    if (c.transform == nullptr) return refuse(path, "is a CMYK profile that colours cannot be converted to.");
    return true;
}

bool inks_of(const std::vector<uint8_t>& profile, const imaging::Pixels& argb, std::vector<uint8_t>& cmyk) {
    Conversion c(profile);
    if (c.transform == nullptr) {
        raise("System.ArgumentException", "The output channel's colour profile cannot convert colours to CMYK.");
        return false;
    }
    cmyk.resize(argb.size() * 4);
    cmsDoTransform(c.transform, argb.data(), cmyk.data(), cmsUInt32Number(argb.size()));
    return true;
}

}  // namespace standin::drawing
