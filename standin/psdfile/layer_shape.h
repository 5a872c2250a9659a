// A layer's vector mask, shape fill and stroke, and the density and feather of its masks, made once for a
// composite over the part of the canvas the layer covers and applied to its rows of pixels there.
#pragma once

#include <cstdint>
#include <memory>

#include "document.h"
#include "fills.h"
#include "path_coverage.h"
#include "vector_paths.h"

namespace psdfile {

class LayerShape {
public:
    // What the layer's vector settings and mask parameters make over canvas columns [x0, x1) and rows
    // [y0, y1), with its user mask (`user_mask` decoded at the document's depth, `mask_default` beyond its
    // rectangle; null when it has none or it is disabled), a stroke's gradient or pattern from `patterns`;
    // its planes' bytes taken from `room` where given. `fill_drawn`: a shape or fill layer drawn from its
    // fill settings (its path and stroke are drawn here; where its record holds the pixels, they are the
    // shape as the program that saved it drew it, and composite as they are). Null when they change nothing there: no vector mask
    // (or a disabled one) and no density or feather on the user mask, a path cairo could not draw, or planes
    // beyond the room left (the layer's pixels are then composited as they are).
    static std::unique_ptr<LayerShape> make(const Document& doc, const Layer& layer, const Channel* user_mask,
                                            uint8_t mask_default, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                            bool fill_drawn, PatternCache& patterns, uint64_t* room = nullptr);

    // Whether the user mask is applied here (with its density and feather, or the real user mask in place
    // of a rendered one) in place of the compositor's.
    bool applies_user_mask() const { return takes_user_mask_; }

    // `count` RGBA pixels of row `y` from column `x` (the layer's own) as the layer's settings draw them:
    // the vector mask's coverage on their alpha (none beyond the rectangle made for), the stroke over them,
    // the user mask's coverage. `scratch` holds count * 4 bytes meanwhile.
    void apply(int32_t y, int32_t x, int32_t count, uint8_t* rgba, uint8_t* scratch) const;
    // The same over pixels of `colours` colours and an alpha (straight, 0..1) in the document's mode, the
    // stroke's fill given in that mode by `stroke(ctx, fill, y, x, count, out)` (as many floats a pixel).
    using StrokeFillFn = void (*)(void* ctx, const Fill& fill, int32_t y, int32_t x, int32_t count, float* out);
    void apply(int32_t y, int32_t x, int32_t count, float* pixels, int colours, float* scratch, StrokeFillFn stroke,
               void* ctx) const;

    // `count` mask values of canvas row `y` from column `x0` (within the rectangle made for) times the
    // vector mask's and the user mask's coverage there: a group's masks.
    void coverage(int32_t y, int32_t x0, int32_t count, uint8_t* values) const;

    // The bytes its planes hold.
    size_t bytes() const { return vector_.data.size() + stroke_.data.size() + user_.data.size(); }

private:
    CoveragePlane vector_, stroke_, user_;  // each empty when there is none
    Fill stroke_fill_;
    bool takes_user_mask_ = false, blank_ = false;  // blank: draws nothing
    bool by_path_ = false;  // a vector mask applies (nothing covered beyond its plane)
    static std::unique_ptr<LayerShape> blank(bool shape);
};

// Whether a shape's path has a stroke: a shape drawn from its settings is drawn for it where its fill is off.
bool has_path_stroke(const Document& doc, const Layer& layer);

}  // namespace psdfile
