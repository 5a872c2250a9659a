// A gray profile's 8-bit samples of sRGB colours (gray_levels.h): tables of the grays its samples show and of
// the samples of neutral colours, made once a profile; the colours of other pixels through LittleCMS, a run at
// a time.
#include "gray_levels.h"

#include <algorithm>
#include <mutex>

#include "colour_profiles.h"
#include "layer_pixels.h"

namespace psdfile {

namespace icc = imaging::icc;

namespace {

constexpr size_t kRun = 256;

// How far the colour of an RGB word lies from the neutral level `v` (the sum of its components' distances).
int distance(uint32_t rgb, int v) {
    return std::abs(int(rgb >> 16 & 0xFFu) - v) + std::abs(int(rgb >> 8 & 0xFFu) - v) + std::abs(int(rgb & 0xFFu) - v);
}

}  // namespace

GrayLevels::GrayLevels(const icc::ProfileRef& profile)
    : to_gray_(icc::transform(icc::srgb(), 1, profile, 1)), plain_(profile == icc::default_for(icc::Space::Gray, 1)) {
    for (int v = 0; v < 256; ++v) shown_[v] = uint32_t(v) * 0x010101u, neutral_[v] = uint8_t(v);
    if (plain_) return;
    uint8_t levels[256], rgba[256 * 4] = {};
    for (int v = 0; v < 256; ++v) levels[v] = uint8_t(v);
    const void* gray[1] = {levels};
    icc::transform(profile, 1, icc::srgb(), 1)->rgba(gray, rgba, 256);
    for (int s = 0; s < 256; ++s)
        shown_[s] = uint32_t(rgba[s * 4]) << 16 | uint32_t(rgba[s * 4 + 1]) << 8 | rgba[s * 4 + 2];
    // LittleCMS's sample of each neutral level, then of it and the samples a few levels about it the one
    // that shows nearest the level (several samples show one gray where the profile is steeper than sRGB's
    // curve, and a rounding either way can miss it).
    uint8_t same[3][256], got[256];
    for (int c = 0; c < 3; ++c) std::copy(levels, levels + 256, same[c]);
    const void* in[3] = {same[0], same[1], same[2]};
    void* out[1] = {got};
    to_gray_->planes(in, out, 256);
    constexpr int kAbout = 8;
    for (int v = 0; v < 256; ++v) {
        int best = got[v], off = distance(shown_[got[v]], v);
        for (int s = std::max(0, got[v] - kAbout); s <= std::min(255, got[v] + kAbout) && off != 0; ++s)
            if (const int d = distance(shown_[s], v); d < off) best = s, off = d;
        neutral_[v] = uint8_t(best);
    }
}

void GrayLevels::samples(const uint32_t* argb, size_t n, uint8_t* v) const {
    uint8_t rgb[3][kRun], got[kRun];
    uint32_t at[kRun];
    const void* in[3] = {rgb[0], rgb[1], rgb[2]};
    void* out[1] = {got};
    for (size_t from = 0; from < n; from += kRun) {
        const size_t m = std::min(kRun, n - from);
        size_t c = 0;
        for (size_t p = 0; p < m; ++p) {
            const uint32_t px = argb[from + p];
            const uint8_t r = uint8_t(px >> 16), g = uint8_t(px >> 8), b = uint8_t(px);
            if (r == g && g == b) {
                v[from + p] = neutral_[r];
                continue;
            }
            rgb[0][c] = r, rgb[1][c] = g, rgb[2][c] = b, at[c++] = uint32_t(p);
        }
        if (c == 0) continue;
        to_gray_->planes(in, out, c);
        for (size_t j = 0; j < c; ++j) v[from + at[j]] = got[j];
    }
}

void GrayLevels::samples(uint8_t* px, size_t n) const {
    uint32_t argb[kRun];
    uint8_t got[kRun];
    for (size_t from = 0; from < n; from += kRun) {
        const size_t m = std::min(kRun, n - from);
        uint8_t* p = px + from * 4;
        for (size_t i = 0; i < m; ++i) argb[i] = uint32_t(p[i * 4]) << 16 | uint32_t(p[i * 4 + 1]) << 8 | p[i * 4 + 2];
        samples(argb, m, got);
        for (size_t i = 0; i < m; ++i) p[i * 4] = p[i * 4 + 1] = p[i * 4 + 2] = got[i];
    }
}

std::shared_ptr<const GrayLevels> gray_levels(const icc::ProfileRef& profile) {
    static std::mutex lock;
    static std::vector<std::pair<icc::ProfileRef, std::shared_ptr<const GrayLevels>>> kept;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& k : kept)
        if (k.first == profile) return k.second;
    constexpr size_t kKept = 8;
    if (kept.size() == kKept) kept.erase(kept.begin());
    kept.emplace_back(profile, std::make_shared<const GrayLevels>(profile));
    return kept.back().second;
}

std::shared_ptr<const GrayLevels> gray_levels(const Document& doc) {
    if (doc.mode != ColorMode::Grayscale || doc.depth != 8) return nullptr;
    return gray_levels(colour_profile(doc));
}

std::vector<uint8_t> shown_gray_samples(const Document& doc, const Layer& l) {
    const std::shared_ptr<const GrayLevels> levels = gray_levels(doc);
    const Channel* c = l.channel(0);
    const int32_t w = std::max(0, l.width()), h = std::max(0, l.height());
    if (levels == nullptr || levels->plain() || c == nullptr || c->width != w || c->height != h) return {};
    std::vector<uint8_t> out;
    try {
        ChannelRows rows(doc, *c);
        if (!rows.fits()) return {};
        out.resize(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y) std::copy_n(rows.row(uint32_t(y)), size_t(w), out.data() + size_t(y) * size_t(w));
    } catch (const LoadError&) {
        return {};
    }
    return out;
}

void keep_shown_grays(const GrayLevels& levels, const std::vector<uint8_t>& was, const uint32_t* argb, size_t n,
                      uint8_t* out) {
    if (was.size() != n) return;
    for (size_t p = 0; p < n; ++p) {
        if ((argb[p] & 0xFFFFFFu) == levels.shown(was[p])) out[p] = was[p];
    }
}

}  // namespace psdfile
