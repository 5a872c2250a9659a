// Colour at depth: conversions of deep images between colour models and sample types, one colour given as
// 8-bit ARGB in a deep image's terms, and the colour operations (gray, brightness, contrast, gamma,
// thresholds, dithering, colour replacement) over deep planes.
//
// Conversions between models (convert(), colour_of(), argb_at()) go through ICC profiles with LittleCMS
// (icc_transforms.h): the ones given, else each model's default at its depth (icc_profiles.h: sRGB, linear
// sRGB for floats, a gray of the sRGB tone curve or linear for floats, the press profile for CMYK, D50 Lab).
// Samples hold what the file's channels hold: ink as the format stores it (full scale is no ink); L as
// L / 100 of full scale, a and b centred at half the range, one unit a sample in 8 bits, 256 samples in 16
// bits (32768 is 0), 1/256 in floats (0.5 is 0). A gray of the default profile takes a neutral colour as its
// own level exactly.
//
// Grayscale, the thresholds, three-value gamma, dithering and colour replacement take CMYK and Lab through the
// default profiles too (each run of pixels to sRGB and the colours they move back; dithering and replacement
// pick by the 8-bit view). The formulas below remain for what names no profile (the ink limit kept by the
// operations on the inks themselves), sRGB-encoded values as doubles:
//  - Gray is the luma of ITU-R BT.601 (0.299 R + 0.587 G + 0.114 B) of the encoded values; a gray reads back
//    as R = G = B.
//  - Lab is CIE L*a*b* under D65 (white X 0.95047, Y 1, Z 1.08883) through the sRGB primaries' XYZ matrix, the
//    common image libraries' rgb2lab/lab2rgb formulas, unclipped where an operation keeps colours outside sRGB.
//  - CMYK is separated with full gray component replacement (K = 1 - max(R, G, B), C = 1 - R / max(R, G, B),
//    ...), total ink at most 300 % (kInkLimit); back to RGB, R = (1 - C)(1 - K).
//  - Multi planes convert by depth alone (to another model, the first plane reads as gray).
// Integer samples round to nearest and clamp; float samples are not clamped where the model keeps them
// (RGB and gray values above 1 pass), except where a model has no room for them (ink, Lab to RGB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deep.h"
#include "dither.h"
#include "icc_profiles.h"

namespace imaging::deep {

// The most ink the separation puts on a pixel: C + M + Y + K, each 0..1.
constexpr double kInkLimit = 3.0;

// ---- colour values (doubles; RGB nominal 0..1) ----

// BT.601 luma.
inline double luma(const double rgb[3]) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }
// CIE Lab (L 0..100, a, b) of sRGB and back (clipped to 0..1), D65.
void rgb_to_lab(const double rgb[3], double lab[3]);
void lab_to_rgb(const double lab[3], double rgb[3]);
// The same without clipping: a colour outside sRGB has values below 0 or above 1, and rgb_to_lab() of them
// is the Lab colour again.
void lab_to_rgb_unclipped(const double lab[3], double rgb[3]);
// The linear light of an sRGB-encoded value, and Lab of linear sRGB (rgb_to_lab's two steps, for tables).
double srgb_linear(double c);
void linear_to_lab(const double lin[3], double lab[3]);
// L, a and b of a Lab pixel's samples as values over the full scale of the type of `bytes` bytes (0..1, a
// and b centred as the type centres them), and those values of L, a and b.
void lab_of_values(const double v[3], int bytes, double lab[3]);
void values_of_lab(const double lab[3], int bytes, double v[3]);
// The separation of RGB (clamped to 0..1) into C, M, Y, K as stored, 1 for no ink; and back.
void separate(const double rgb[3], double cmyk[4]);
void unseparate(const double cmyk[4], double rgb[3]);

// ---- images ----

// `src` in model `to` with samples of `bytes` bytes (1, 2 or 4) into `out` (made anew, of src's size): the
// colour planes converted through RGB where the models differ, by depth alone where they are the same
// (8 to 16 bits is v * 257, 16 to 8 rounds, to floats v / full scale, from floats rounded and clamped; Lab's
// a and b keep their centre, so that colours outside sRGB survive), alpha by depth alone. Throws
// std::bad_alloc.
void convert(const DeepImage& src, Model to, int bytes, DeepImage& out);
// The same through colour profiles: `src`'s colours in `from` into `into`'s (LittleCMS, relative colorimetric
// with black-point compensation), on the row threads; profiles that convert alike change the samples by
// depth alone, as above. The convert() above takes the default profiles of the two models at their depths
// (icc_profiles.h). A multichannel side converts as above.
void convert(const DeepImage& src, const icc::ProfileRef& from, Model to, int bytes, const icc::ProfileRef& into,
             DeepImage& out);

// A colour given as 8-bit ARGB in a deep image's terms: its colour samples then its alpha (colours + 1 of
// them), in the sample scale of the type (0..255, 0..65535, 0..1), unrounded: Sample<T>::of() makes them
// samples.
struct Colour {
    int colours = 3;
    double v[5] = {};
};
Colour colour_of(uint32_t argb, Model model, int bytes);
// The same with the colour separated through `profile` (of the model's space; the model's default at the
// depth above).
Colour colour_of(uint32_t argb, Model model, int bytes, const icc::ProfileRef& profile);
// The same of an sRGB colour given as doubles (0..1) and its alpha (0..1).
Colour colour_of(const double rgb[3], double alpha, Model model, int bytes, const icc::ProfileRef& profile);
// The 8-bit ARGB colour of samples (colour planes then alpha) in that scale, rounded.
uint32_t argb_of(const Colour& c, Model model, int bytes);
// The 8-bit ARGB colour of pixel `index` of an image.
uint32_t argb_at(const DeepImage& image, size_t index);

// ---- colour operations over the colour planes (alpha kept unless said) ----
// On RGB and gray images they change the samples directly; on CMYK and Lab those defined in RGB take each
// pixel to sRGB through the model's default profile, change it there and take what moved back through it
// (brightness, one-curve contrast and gamma act on the inks, or on L, themselves, ink totals kept within the
// image's most). Curves are those of the 8-bit tables (colour_tables.h) as functions of the value: the same at
// every depth.

// Every pixel the gray of its luma.
void grayscale(DeepImage& image);
// `amount` 8-bit levels (amount / 255 of full scale) added, integer samples clamped.
void brightness(DeepImage& image, int32_t amount);
// The contrast stretch of contrast_tables(); false (nothing changed) for a value outside -100..100.
bool contrast(DeepImage& image, float value);
// The gamma curves of gamma_tables() for red, green and blue (a gray image takes the luma of the three);
// false for a gamma that is not a positive finite number.
bool gamma(DeepImage& image, float red, float green, float blue);
// White where the luma (rounded to the sample type as the 8-bit path rounds it) is above `threshold` 8-bit levels scaled to the type,
// else black.
void binarize_fixed(DeepImage& image, uint8_t threshold);
// Adds the pixels' lumas to a histogram of 256 8-bit levels (rounded), for otsu_threshold().
void add_luma_histogram(const DeepImage& image, uint64_t hist[256]);
// Bradley's adaptive threshold of binarize_bradley() (threshold.h) over the lumas at the sample type.
void binarize_bradley(DeepImage& image, double difference, int64_t window);
// Dithering to a palette of 8-bit ARGB colours (not empty), mapped into the sample scale: each pixel the
// nearest entry by RGB distance (threshold), or with Floyd-Steinberg's diffusion of the error in RGB. 8-bit
// RGB and gray planes take the 8-bit levels' arithmetic of ARGB pixels (dither_levels.h), a gray the gray of
// its entry; CMYK and Lab are shown in sRGB through their default profile and take each entry through it,
// a pixel whose 8-bit view is its entry already keeping its samples. `rgb_profile`, where not null, is the
// profile of RGB planes whose colours are not sRGB's (a document's of another profile): they are shown and
// take their entries through it as CMYK and Lab do through theirs (ignored for planes of other models).
void dither(DeepImage& image, DitherMethod method, const std::vector<uint32_t>& palette,
            const icc::ProfileRef& rgb_profile = nullptr);
// Pixels whose 8-bit view (alpha included) lies within `tolerance` levels of `from` in every channel take
// `to` (alpha included); RGB planes of `rgb_profile` as dither() takes them.
void replace_color(DeepImage& image, uint32_t from, uint8_t tolerance, uint32_t to,
                   const icc::ProfileRef& rgb_profile = nullptr);
// Pixels that are not fully transparent take `to`'s colour, keeping their alpha.
void replace_non_transparent(DeepImage& image, uint32_t to, const icc::ProfileRef& rgb_profile = nullptr);

}  // namespace imaging::deep
