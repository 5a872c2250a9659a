// The colour profile of a document (the one set, its ICC profile resource's, or its mode's default) and the
// conversion of its samples to 8-bit sRGB RGBA rows through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document.h"
#include "standin/imaging/icc_transforms.h"

namespace psdfile {

constexpr uint16_t kIccProfileResource = 1039;

// The colour space of a mode's samples; false for modes whose colours no profile describes (indexed,
// bitmap, duotone, multichannel).
bool profile_space(ColorMode mode, imaging::icc::Space& space);
// The profile of the ICC profile resource where it holds a whole, sound profile of the mode's space; null
// otherwise (none, a profile that does not read, or of another space).
imaging::icc::ProfileRef embedded_profile(const Document& doc);
// The profile the document's colours are in: `doc.profile`, else embedded_profile(), else the mode's
// default at the document's depth. Kept with the document until its resource changes.
imaging::icc::ProfileRef colour_profile(const Document& doc);
// The same for planes of a model and sample size shown as a document's: its profile where its mode's space
// is the model's, else the model's default.
imaging::icc::ProfileRef colour_profile(const Document& doc, imaging::Model model, int bytes);
// Gives `to` (a copy of `from`'s header, without its resources) `from`'s colour profile (every mode that has
// one).
void carry_profile(const Document& from, Document& to);
// The transform of the document's samples at its depth to 8-bit sRGB; null where they are their own sRGB
// view (RGB in an sRGB profile, gray in the default one at 8 and 16 bits, the modes without a profile) and
// for RGB of 8 bits, whose layers and picture keep their samples (rgb_profile_of_samples()).
imaging::icc::TransformRef view_transform(const Document& doc);
// The profile of an RGB document of 8 bits whose colours are not sRGB's: its layers and picture keep its
// samples, which the ARGB members show and take in sRGB through it. Null for every other document (those of
// 16 bits keep their samples as planes, their ARGB pixels the view through the profile).
imaging::icc::ProfileRef rgb_profile_of_samples(const Document& doc);
// `count` ARGB words of 8-bit RGB samples in `profile` shown in sRGB, in place (alpha kept).
void argb_to_srgb(const imaging::icc::ProfileRef& profile, uint32_t* px, size_t count);
// ARGB words written in sRGB over `samples` (8-bit RGB samples in `profile`): each that differs from the
// view of the sample it replaces taken through the profile (the sample whose view is nearest the colour, of
// the one the profile gives and those a level about it); the others, and every alpha written, as they are,
// so that a sample whose view is written back keeps its bits.
void argb_from_srgb(const imaging::icc::ProfileRef& profile, const uint32_t* written, uint32_t* samples, size_t count);

// Rows of a document's colour channels as the file holds them (big-endian samples at its depth) to 8-bit
// RGBA through its view_transform(), a run of pixels at a time.
class ProfiledRows {
public:
    explicit ProfiledRows(const Document& doc);
    // Whether the document's samples convert (view_transform() is not null).
    bool active() const { return transform_ != nullptr; }
    // Pixels [x, x + count) of the colour rows `planes` and the transparency row `alpha` (null: opaque) into
    // RGBA `out`; with `unmatte`, the colour of partly transparent pixels first taken off the mode's white it
    // is stored over (a merged image's), at the document's depth.
    void row(const uint8_t* const* planes, const uint8_t* alpha, size_t x, size_t count, bool unmatte,
             uint8_t* out) const;
    // Whether the 8-bit composite of a grayscale document (its gray as it is) is shown through a profile.
    bool shows_gray() const { return gray8_ != nullptr; }
    // `count` RGBA pixels of a grayscale document's 8-bit composite (its gray, red, green and blue alike)
    // shown in sRGB through its profile in place, their alpha kept.
    void gray_rows(uint8_t* rgba, size_t count) const;

private:
    const Document& doc_;
    imaging::icc::TransformRef transform_, gray8_;
    int colours_ = 0;
};

}  // namespace psdfile
