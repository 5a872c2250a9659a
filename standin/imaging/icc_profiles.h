// Colour profiles: ICC profiles read from bytes and checked before LittleCMS opens them, the profile each
// colour model takes where a picture names none, and whether an RGB profile is sRGB in all but its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deep.h"

namespace imaging::icc {

// The colour space a profile's device side is in.
enum class Space : uint8_t { RGB, Gray, CMYK, Lab };

// The space of a model's colour planes (a multichannel image's planes read as gray).
inline Space space_of(Model m) {
    return m == Model::RGB ? Space::RGB : m == Model::CMYK ? Space::CMYK : m == Model::Lab ? Space::Lab : Space::Gray;
}
// The colour planes of a space.
inline int space_colours(Space s) { return s == Space::CMYK ? 4 : s == Space::Gray ? 1 : 3; }

// An open profile: its bytes and LittleCMS's handle of them, shared by every picture and transform that
// uses it and never changed once made.
class Profile {
public:
    // Takes `handle` (a cmsHPROFILE of `bytes`) over.
    Profile(Space space, std::vector<uint8_t> bytes, void* handle, bool srgb, bool made);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    Space space() const { return space_; }
    // The profile as ICC bytes: as read, or as LittleCMS writes a profile made here.
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Two profiles of one key convert alike (a hash of the bytes).
    uint64_t key() const { return key_; }
    // An RGB profile whose every colour is its sRGB colour (within a 16-bit level of 2^8): the profile of
    // sRGB under another name, whose samples need no conversion to or from sRGB.
    bool srgb() const { return srgb_; }
    // A profile made here for a model's default rather than read from a picture.
    bool made() const { return made_; }
    void* handle() const { return handle_; }  // cmsHPROFILE

private:
    Space space_;
    std::vector<uint8_t> bytes_;
    void* handle_;
    uint64_t key_;
    bool srgb_, made_;
};
using ProfileRef = std::shared_ptr<const Profile>;

// sRGB, as LittleCMS makes it.
const ProfileRef& srgb();
// CIE Lab under the profile connection space's D50 white.
const ProfileRef& lab_d50();
// The profile of a model's pictures at a sample size (1, 2 or 4 bytes) where they name none: sRGB (linear
// sRGB for floats), a gray of the sRGB tone curve (linear for floats), the press profile the library ships
// for CMYK, and Lab under D50.
const ProfileRef& default_for(Space space, int bytes);
inline const ProfileRef& default_for(Model model, int bytes) { return default_for(space_of(model), bytes); }

// The profile of `space` that `size` bytes hold; null, with the reason in `why` where given, for bytes that
// are not a whole, sound ICC profile of that space (too short or too long, a header or tag table that lies
// about its sizes, tags past the end, a profile LittleCMS cannot convert with). The same bytes read again give
// the same profile.
ProfileRef read(const uint8_t* data, size_t size, Space space, std::string* why = nullptr);
// The same for a profile of any of the four spaces (its header's), `space` set to it.
ProfileRef read_any(const uint8_t* data, size_t size, Space& space, std::string* why = nullptr);
// The space a profile's header names, false for bytes too short to hold a header or a space of none of the four.
bool header_space(const uint8_t* data, size_t size, Space& space);
// The profile's description (its 'desc' tag in English), empty where it has none.
std::string description(const Profile& p);

}  // namespace imaging::icc
