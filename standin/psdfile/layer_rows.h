// A layer record's pixels row by row as the compositor takes them, each failure to read them naming the layer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "document.h"
#include "layer_pixels.h"

namespace psdfile {

// A layer's own pixels row by row as interleaved 8-bit RGBA (its transparency channel as alpha, opaque
// without one), before mask and opacity, decoded from its channels as rows are asked for. ok() is false
// when its colour channels do not cover its rectangle; LoadError (naming the layer) when a channel the
// pixels take cannot be read.
class LayerRows {
public:
    LayerRows(const Document& doc, const Layer& layer);
    ~LayerRows();
    bool ok() const;
    // `count` pixels of row `y` from column `x` (both in the layer's rectangle) into `out` (count * 4 bytes).
    void row(int32_t y, int32_t x, int32_t count, uint8_t* out);
    // Whether the layer's rows are 8-bit RGB planes, which alpha_row() and colour_rows() give as they are.
    bool planar8() const;
    // Row `y`'s transparency samples (null for a layer without: opaque), and its red, green and blue
    // samples into `rgb`; each valid until that channel's next row is asked for.
    const uint8_t* alpha_row(int32_t y);
    void colour_rows(int32_t y, const uint8_t** rgb);
    // Where the rows of 8-bit RGB planes lie whole in memory: the first rows of red, green, blue and the
    // transparency (null without one) into `planes`, each row `stride` bytes past the one before, as
    // colour_rows() and alpha_row() give them (which can then neither fail nor differ); false for other layers.
    bool plain_planes(const uint8_t** planes, size_t& stride) const;
    // What plain_planes() gives for `layer`, found without opening its rows; false where that takes opening
    // them (rows decoded as they are read, channels that do not cover the rectangle, data that cannot be read).
    static bool plain_planes_of(const Document& doc, const Layer& layer, const uint8_t** planes, size_t& stride);

private:
    const Document& doc_;
    const Layer& layer_;
    std::unique_ptr<LayerPixels> pixels_;
};

// A layer's own pixels over its rectangle (LayerRows whole); empty when its channels do not cover it.
std::vector<uint8_t> layer_rgba(const Document& doc, const Layer& layer);

// The index of a record among the document's layers (the count when it is none of them).
size_t record_index(const Document& doc, const Layer& l);

// `make` run with its LoadError naming the layer when it is one of the document's.
template <class F>
void naming_layer(const Document& doc, const Layer& l, F make) {
    try {
        make();
    } catch (const LoadError& e) {
        size_t index = record_index(doc, l);
        if (index == doc.layers.size()) throw;
        throw layer_error(doc, index, e);
    }
}

}  // namespace psdfile
