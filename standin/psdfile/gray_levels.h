// The 8-bit samples of a grayscale document's profile for sRGB colours, and the sRGB gray each sample shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "document.h"
#include "standin/imaging/icc_transforms.h"

namespace psdfile {

// A gray profile's 8-bit samples against sRGB: a colour's sample is LittleCMS's, a neutral colour's the
// sample whose shown gray is nearest it (LittleCMS's first of equals), so that writing the gray a sample
// shows gives a sample that shows it again. In the default gray profile (the sRGB tone curve) each level is
// its own sample and shows itself, exactly.
class GrayLevels {
public:
    explicit GrayLevels(const imaging::icc::ProfileRef& profile);
    // Whether every sample shows as its own level (the default profile).
    bool plain() const { return plain_; }
    // The sRGB colour sample `s` shows (an RGB word, no alpha).
    uint32_t shown(uint8_t s) const { return shown_[s]; }
    // The samples of `count` ARGB words' colours into `out`, a run at a time (their alpha not read).
    void samples(const uint32_t* argb, size_t count, uint8_t* out) const;
    // The same for RGBA entries `px` four bytes apart, each made R = G = B its sample in place, alpha kept.
    void samples(uint8_t* px, size_t count) const;

private:
    imaging::icc::TransformRef to_gray_;
    uint32_t shown_[256];
    uint8_t neutral_[256];
    bool plain_ = false;
};

// The levels of `profile` (a gray profile), made once for it and kept (a few profiles).
std::shared_ptr<const GrayLevels> gray_levels(const imaging::icc::ProfileRef& profile);
// The levels of an 8-bit grayscale document's profile; null for every other document.
std::shared_ptr<const GrayLevels> gray_levels(const Document& doc);

// The 8-bit gray samples record `l` of an 8-bit grayscale document holds (its channels as read), where they
// show other grays than their own levels (a profile other than the default) and its gray channel reads
// whole; empty otherwise.
std::vector<uint8_t> shown_gray_samples(const Document& doc, const Layer& l);
// Each of `count` gray samples `out` made from ARGB words `argb` kept as `was` held it where the word's colour
// is the gray that sample shows: a pixel read and written back keeps its sample's bits.
void keep_shown_grays(const GrayLevels& levels, const std::vector<uint8_t>& was, const uint32_t* argb, size_t count,
                      uint8_t* out);

}  // namespace psdfile
