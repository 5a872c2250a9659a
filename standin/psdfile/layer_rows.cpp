// The rows of a layer record's pixels, decoded as they are asked for.
#include "layer_rows.h"

namespace psdfile {

// Serves a layer's pixels by forwarding to the LayerPixels that the constructor builds, with the
// calls that decode wrapped in naming_layer so a LoadError names the layer. That name depends on
// this lookup by address: a copy of a record is not found, and its error passes on unchanged.
size_t record_index(const Document& doc, const Layer& l) {
    return &l >= doc.layers.data() && &l < doc.layers.data() + doc.layers.size() ? size_t(&l - doc.layers.data())
                                                                                   : doc.layers.size();
}

// Keeps references only, so the document and the layer must outlive this object.
LayerRows::LayerRows(const Document& doc, const Layer& l) : doc_(doc), layer_(l) {
    naming_layer(doc, l, [&] { pixels_ = std::make_unique<LayerPixels>(doc, l); });
}

LayerRows::~LayerRows() = default;

bool LayerRows::ok() const { return pixels_->ok(); }

void LayerRows::row(int32_t y, int32_t x, int32_t count, uint8_t* out) {
    naming_layer(doc_, layer_, [&] { pixels_->rgba(y, x, count, out); });
}

bool LayerRows::planar8() const { return doc_.depth == 8 && doc_.mode == ColorMode::RGB; }

// `planes` needs four entries, as the transparency's pointer goes into the fourth.
bool LayerRows::plain_planes(const uint8_t** planes, size_t& stride) const {
    return planar8() && pixels_->plain_planes(planes, planes + 3, stride);
}

// On false, `planes` may already be partly written, while `stride` is left untouched.
bool LayerRows::plain_planes_of(const Document& doc, const Layer& l, const uint8_t** planes, size_t& stride) {
    const int32_t w = l.width(), h = l.height();
    if (doc.depth != 8 || doc.mode != ColorMode::RGB || w <= 0 || h <= 0) return false;
    auto sized = [&](const Channel* c) { return c != nullptr && c->width == w && c->height == h; };
    size_t bytes = 0;
    for (int k = 0; k < 3; ++k)
        if (const Channel* c = l.channel(int16_t(k)); !sized(c) || !plain_rows(doc, *c, planes[k], bytes)) return false;
    // A transparency channel of another size is none, as LayerPixels takes it: opaque.
    const Channel* alpha = l.channel(-1);
    planes[3] = nullptr;
    if (sized(alpha) && !plain_rows(doc, *alpha, planes[3], bytes)) return false;
    // The channels taken share one width and depth, so the last row size found serves them all.
    stride = bytes;
    return true;
}

const uint8_t* LayerRows::alpha_row(int32_t y) {
    const uint8_t* out = nullptr;
    naming_layer(doc_, layer_, [&] { out = pixels_->alpha_row(y); });
    return out;
}

void LayerRows::colour_rows(int32_t y, const uint8_t** rgb) {
    naming_layer(doc_, layer_, [&] { pixels_->colour_rows(y, rgb); });
}

std::vector<uint8_t> layer_rgba(const Document& doc, const Layer& l) {
    LayerRows rows(doc, l);
    if (!rows.ok()) return {};
    int32_t w = l.width(), h = l.height();
    // Widened before multiplying: 30000 x 30000 pixels take 3,600,000,000 bytes, more than a
    // 32-bit int holds.
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) rows.row(y, 0, w, &out[size_t(y) * w * 4]);
    return out;
}

}  // namespace psdfile
