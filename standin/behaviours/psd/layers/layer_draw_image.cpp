// A layer's `draw_image`: an image's pixels drawn over the layer's own at a place of the layer (its top left
// corner the origin), normal blending; the layer keeps its bounds, and what falls outside it is left out.
#include <behaviour/fileformats_psd_layers.h>

#include "common/geometry_values.h"
#include "psd/argb_profiles.h"
#include "psd/layers/layer_tree.h"
#include "standin/psdfile/colour_profiles.h"

using namespace standin;

void behaviour::Layer__DrawImage(void* self, const VariantArg* location, void* image) {
    if (image == nullptr) return (void)layer_tree::argument_null("image");
    void* at = props::handle_of(location);
    if (at == nullptr) return (void)layer_tree::argument_null("location");
    geometry::Pair place = geometry::read_point(at);
    rasters::Raster picture, own;
    // Both read whole before anything is written: an image drawn onto itself draws its pixels as they were.
    if (!rasters::read(image, picture) || !rasters::read(self, own)) return;
    // Drawn in sRGB, as the ARGB members show both: 8-bit samples of another RGB profile shown through it, and
    // the layer's taken back through its own, a pixel the image leaves keeping its sample.
    if (const imaging::icc::ProfileRef theirs = psd_files::argb_profile(image))
        psdfile::argb_to_srgb(theirs, picture.px.data(), picture.px.size());
    const imaging::icc::ProfileRef mine = psd_files::argb_profile(self);
    if (mine == nullptr) {
        layer_tree::draw_over(own, picture, place.a, place.b, 255);
        return rasters::write(self, std::move(own));
    }
    rasters::Raster shown = own;
    psdfile::argb_to_srgb(mine, shown.px.data(), shown.px.size());
    layer_tree::draw_over(shown, picture, place.a, place.b, 255);
    psdfile::argb_from_srgb(mine, shown.px.data(), own.px.data(), own.px.size());
    rasters::write(self, std::move(own));
}
