// Fuzz target: the whole document path as a Python user walks it, in an embedded interpreter with the
// staged package: open the bytes as a PSD document, read every layer's facts, pixels, resources and smart-object
// contents and the document's image resources, export PNG, rename a layer and change another's opacity (so
// that the save composites the layers anew), save PSD and open the saved bytes again. A managed exception
// (RuntimeError) is an answer; any other Python exception, a crash, a sanitizer report or a C++ exception
// is a finding, and so is memory beyond the limits the run gives (-rss_limit_mb, -malloc_limit_mb).
#include "python_driver.h"

namespace {

const char kWalk[] = R"PY(
import io
import brimle.psd as psd

PsdImage = psd.fileformats.psd.PsdImage
LayerGroup = psd.fileformats.psd.layers.LayerGroup
SmartObjectLayer = psd.fileformats.psd.layers.smartobjects.SmartObjectLayer
PngOptions = psd.imageoptions.PngOptions

def managed(step):
    try:
        return step()
    except RuntimeError as e:
        if not str(e).startswith("Proxy error("):
            raise
        return None

def facts(layer):
    (layer.name, layer.left, layer.top, layer.right, layer.bottom, layer.opacity, layer.blend_mode_key,
     layer.flags, layer.clipping, layer.is_visible)
    for r in layer.resources or ():
        managed(lambda: (r.key, r.length))
    width, height = layer.width, layer.height
    if width > 0 and height > 0:
        managed(lambda: layer.load_argb_32_pixels(psd.Rectangle(0, 0, min(width, 256), min(height, 256))))
    if SmartObjectLayer._is_assignable(layer):
        placed = SmartObjectLayer._cast_to(layer).value
        managed(lambda: placed.contents)
        managed(lambda: placed.load_contents(None))

def walk(data):
    doc = managed(lambda: PsdImage(io.BytesIO(data)))
    if doc is None:
        return
    (doc.width, doc.height, doc.color_mode, doc.bits_per_channel)
    for layer in doc.layers:
        managed(lambda: facts(layer))
    for r in managed(lambda: doc.image_resources) or ():
        managed(lambda: (r.id, r.name))
    managed(lambda: doc.load_argb_32_pixels(psd.Rectangle(0, 0, min(doc.width, 64), min(doc.height, 64))))
    managed(lambda: doc.save(io.BytesIO(), PngOptions()))
    if doc.layers:
        managed(lambda: setattr(doc.layers[-1], "name", "edited"))
        # A change the picture shows: the save composites every layer anew (masks, vector masks, shapes).
        managed(lambda: setattr(doc.layers[0], "opacity", doc.layers[0].opacity ^ 1))
    saved = io.BytesIO()
    if managed(lambda: doc.save(saved) or True):
        again = managed(lambda: PsdImage(io.BytesIO(saved.getvalue())))
        if again is not None:
            for layer in again.layers:
                managed(lambda: facts(layer))
)PY";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_driver::start({BRIMLE_STAGE}, kWalk, "walk");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_driver::run(data, size, "only managed exceptions come out of the document path");
    return 0;
}
