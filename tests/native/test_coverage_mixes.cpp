// The drawing's mixes over a soft surface on the vectors against their plain scalar loops, byte for byte, over
// pixels of every kind a surface holds (opaque; clear, with a colour under them; soft; soft of the drawn
// colour; soft and laid premultiplied, whose kept straight value is no longer theirs): an anti-aliased line's
// whole columns (imaging/line_columns.cpp), where the pixels mix with the straight values kept beside them and
// where they do not, steep and shallow, bands of under one to under three pixels across, colours opaque and
// soft; and rows of pixels drawn apart laid over a surface (imaging/laid_rows.cpp), through a mask and not, of
// one colour and not. Where a surface implies its straight values (every soft pixel of the line's colour), the
// line's columns mix as they would with those values held.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "standin/imaging/coverage_mix.h"
#include "standin/imaging/line_columns.h"

#include <algorithm>

namespace {

using imaging::lines::Columns;
using imaging::lines::CoverBlend;
using imaging::lines::kLanes;
using imaging::lines::spread;
using imaging::mixing::premultiplied;

std::vector<CoverBlend> blends_of(uint32_t colour) {
    std::vector<CoverBlend> out(257);
    for (uint32_t cov = 0; cov <= 256; ++cov) {
        const uint64_t add = (spread(colour) * cov >> 8) & kLanes;
        out[cov] = {add, 256 - (add >> 48)};
    }
    return out;
}

struct Surface {
    int32_t width, height, stride;
    std::vector<uint32_t> px, made;
};

// Pixels of each kind, mixed at random; the soft ones of `own` (straight) a quarter of the time.
Surface surface(std::mt19937& rng, int32_t w, int32_t h, uint32_t own) {
    Surface s{w, h, w + int32_t(rng() % 3) * 8, {}, {}};
    s.px.assign(size_t(s.stride) * size_t(h), 0);
    s.made.assign(s.px.size(), 0);
    for (size_t i = 0; i < s.px.size(); ++i) {
        const uint32_t colour = rng() & 0xFFFFFFu, kind = rng() % 6;
        uint32_t straight = 0;
        switch (kind) {
            case 0: straight = 0xFF000000u | colour; break;              // opaque
            case 1: straight = colour; break;                            // clear, a colour under it
            case 2: straight = (1 + rng() % 254) << 24 | (own & 0xFFFFFFu); break;  // soft, the line's colour
            default: straight = (1 + rng() % 254) << 24 | colour; break;  // soft
        }
        s.made[i] = straight;
        s.px[i] = premultiplied(straight);
        if (kind == 5 && (rng() & 1)) {  // laid premultiplied over it: its kept value is stale
            const uint32_t a = 1 + rng() % 254;
            s.px[i] = premultiplied(a << 24 | (rng() & 0xFFFFFFu));
        }
    }
    return s;
}

// A random run of a line's whole columns: along 40 to 130 columns, across 24 to 64 pixels, a band of 0.3 to
// under three pixels inside the surface across all along.
struct LineRun {
    int32_t along, across, u0, u1;
    double thick, lo0;
    int64_t slope;
    static constexpr double kOne = 4294967296.0;
    explicit LineRun(std::mt19937& rng) {
        along = 40 + int32_t(rng() % 90), across = 24 + int32_t(rng() % 40);
        thick = 0.3 + double(rng() % 1000) / 1000.0 * 2.6;
        u0 = int32_t(rng() % 8), u1 = along - int32_t(rng() % 8);
        const double room = across - thick - 0.01;
        lo0 = double(rng() % 10000) / 10000.0 * room;
        const double lo1 = double(rng() % 10000) / 10000.0 * room;
        slope = int64_t((lo1 - lo0) / double(u1 - 1 - u0) * kOne);
    }
    Columns columns(Surface& s, const std::vector<CoverBlend>& blend) const {
        return Columns{s.px.data(), size_t(s.stride), int64_t(lo0 * kOne), int64_t(thick * kOne), slope, across, blend.data()};
    }
};

TEST(LineColumns, VectorsEqualTheScalarLoopWhereThePixelsMixAndWhereTheyDoNot) {
    std::mt19937 rng(20261231);
    const uint32_t colours[] = {0xFFFA2878u, 0x64FA2878u, 0xFF0000FFu, 0x0A10E0C0u};
    int cases = 0, differing = 0;
    for (int round = 0; round < 400; ++round) {
        const bool steep = round % 2 == 0, mixes = round % 5 != 4;
        const uint32_t straight = colours[round % 4];
        const uint32_t colour = premultiplied(straight);
        const LineRun run(rng);
        Surface a = surface(rng, steep ? run.across : run.along, steep ? run.along : run.across, straight), b = a;
        const std::vector<CoverBlend> blend = blends_of(colour);
        auto columns = [&](Surface& s) {
            Columns c = run.columns(s, blend);
            if (mixes) c.made = s.made.data(), c.straight = straight;
            return c;
        };
        imaging::lines::whole_columns(columns(a), steep, run.u0, run.u1);
        imaging::lines::scalar_whole_columns(columns(b), steep, run.u0, run.u1);
        ++cases;
        if (a.px != b.px || a.made != b.made) ++differing;
        EXPECT_EQ(a.px, b.px) << "round " << round;
        EXPECT_EQ(a.made, b.made) << "round " << round;
    }
    EXPECT_EQ(differing, 0) << cases;
}

// Pixels a surface that implies its straight values holds: opaque (of any colour, or the line's), clear, or
// soft of the line's colour; `made` holds the straight values they imply.
Surface implied_surface(std::mt19937& rng, int32_t w, int32_t h, uint32_t own) {
    Surface s{w, h, w + int32_t(rng() % 3) * 8, {}, {}};
    s.px.assign(size_t(s.stride) * size_t(h), 0);
    s.made.assign(s.px.size(), 0);
    for (size_t i = 0; i < s.px.size(); ++i) {
        const uint32_t kind = rng() % 5;
        const uint32_t rgb = kind == 0 ? rng() & 0xFFFFFFu : own & 0xFFFFFFu;
        const uint32_t alpha = kind <= 1 ? 255 : kind == 2 ? 0 : 1 + rng() % 254;
        s.px[i] = premultiplied(alpha == 0 ? 0 : alpha << 24 | rgb);
        s.made[i] = imaging::mixing::implied_kept(s.px[i], own);
    }
    return s;
}

TEST(LineColumns, ImpliedStraightValuesMixAsIfTheyWereHeld) {
    std::mt19937 rng(31122026);
    const uint32_t colours[] = {0xFF0000FFu, 0xFFFA2878u, 0x64FA2878u, 0x0310E0C0u, 0xFFFFFFFFu};
    int differing = 0, keeping = 0;
    for (int round = 0; round < 400; ++round) {
        const bool steep = round % 2 == 0;
        const uint32_t straight = colours[round % 5];
        const LineRun run(rng);
        Surface vec = implied_surface(rng, steep ? run.across : run.along, steep ? run.along : run.across, straight);
        Surface plain = vec, held = vec;
        const std::vector<CoverBlend> blend = blends_of(premultiplied(straight));
        // a colour whose blend keeps its own opaque pixel mixes over it (and over the soft ones) alone
        const bool keeps = imaging::lines::keeps_own(blend.data(), straight);
        keeping += keeps;
        auto columns = [&](Surface& s, bool implied) {
            Columns c = run.columns(s, blend);
            c.straight = straight, c.implied = implied, c.made = implied ? nullptr : s.made.data();
            c.keeps_own = implied && keeps;
            return c;
        };
        imaging::lines::whole_columns(columns(vec, true), steep, run.u0, run.u1);
        imaging::lines::scalar_whole_columns(columns(plain, true), steep, run.u0, run.u1);
        imaging::lines::whole_columns(columns(held, false), steep, run.u0, run.u1);
        EXPECT_EQ(vec.px, plain.px) << "round " << round;
        EXPECT_EQ(vec.px, held.px) << "round " << round;
        // what the mix keeps is still what the pixels imply: soft pixels of the line's colour alone
        size_t implied_kept = 0;
        for (size_t i = 0; i < held.px.size(); ++i)
            if (const uint32_t a = held.px[i] >> 24; a != 0 && a != 255)
                implied_kept += held.made[i] == imaging::mixing::implied_kept(held.px[i], straight);
            else
                ++implied_kept;
        EXPECT_EQ(implied_kept, held.px.size()) << "round " << round;
        differing += vec.px != plain.px || vec.px != held.px;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(keeping, 0);
    EXPECT_LT(keeping, 400);
}

TEST(CoverageMix, AColourOverItselfInWholeNumbersIsTheMix) {
    // every weight k/255, every alpha beneath, every channel value (three apart in the three channels)
    int differing = 0;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t colour = 0xFF000000u | c << 16 | (255 - c) << 8 | (c * 7 & 0xFFu);
        for (uint32_t a = 0; a < 256; ++a) {
            const uint32_t p = premultiplied(a << 24 | (colour & 0xFFFFFFu));
            for (uint32_t k = 0; k < 256; ++k) {
                uint32_t mixed = p, kept = imaging::mixing::implied_kept(p, colour);
                imaging::mixing::mix(mixed, &kept, colour, imaging::mixing::coverage_weight(k, 256));
                differing += imaging::mixing::mixed_over_itself(p, colour, k) != mixed;
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(LaidRows, VectorsEqualThePlainLoop) {
    std::mt19937 rng(1231);
    const uint32_t colours[] = {0xFF1E8CC8u, 0x80C81E28u, 0xFFFFFFFFu, 0x03102030u};
    int differing = 0;
    for (int round = 0; round < 600; ++round) {
        const uint32_t colour = colours[round % 4];
        const bool one_colour = round % 3 != 0, masked = round % 2 == 0;
        const int32_t n = 1 + int32_t(rng() % 45);
        Surface a = surface(rng, n, 1, colour), b = a;
        // drawn pixels: none, the colour at a coverage (cairo's premultiplied value, a level off or not), or any
        std::vector<uint32_t> drawn(static_cast<size_t>(n));
        std::vector<uint8_t> mask(static_cast<size_t>(n));
        for (int32_t x = 0; x < n; ++x) {
            const uint32_t kind = rng() % 4, cov = rng() % 256;
            if (kind == 0) drawn[size_t(x)] = 0;
            else if (kind == 3) drawn[size_t(x)] = premultiplied((1 + rng() % 255) << 24 | (rng() & 0xFFFFFFu));
            else {
                uint32_t p = premultiplied(colour, cov / 255.0);
                if (kind == 2 && (p & 0xFFu) < 254 && (p >> 24) > 2) p += 1 + rng() % 2;  // off in blue
                drawn[size_t(x)] = p;
            }
            mask[size_t(x)] = uint8_t(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? 255 : rng() % 256);
        }
        auto row = [&](Surface& s) {
            return imaging::mixing::LaidRow{s.px.data(), s.made.data(), drawn.data(), masked ? mask.data() : nullptr,
                                            size_t(n), one_colour, colour};
        };
        imaging::mixing::lay_row(row(a));
        imaging::mixing::lay_row_scalar(row(b));
        if (a.px != b.px || a.made != b.made) ++differing;
        EXPECT_EQ(a.px, b.px) << "round " << round;
        EXPECT_EQ(a.made, b.made) << "round " << round;
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
