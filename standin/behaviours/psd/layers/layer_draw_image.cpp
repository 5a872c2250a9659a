// A layer's `draw_image`: an image's pixels drawn over the layer's own at a place of the layer (its top left
// corner the origin), normal blending; the layer keeps its bounds, and what falls outside it is left out.
#include <behaviour/fileformats_psd_layers.h>

#include "common/geometry_values.h"
#include "psd/layers/layer_tree.h"

using namespace standin;

void behaviour::Layer__DrawImage(void* self, const VariantArg* location, void* image) {
    if (image == nullptr) return (void)layer_tree::argument_null("image");
    void* at = props::handle_of(location);
    if (at == nullptr) return (void)layer_tree::argument_null("location");
    geometry::Pair place = geometry::read_point(at);
    rasters::Raster picture, own;
    // Both read whole before anything is written: an image drawn onto itself draws its pixels as they were.
    if (!rasters::read(image, picture) || !rasters::read(self, own)) return;
    layer_tree::draw_over(own, picture, place.a, place.b, 255);
    rasters::write(self, std::move(own));
}
