// What the stand-in's warp settings do beyond keeping their properties: new settings render at the
// normal quality (the render qualities start at 4, so a kept zero would be no member).
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_warp.h>
#include <standin/python_side.h>

#include "interop.h"

using namespace standin;

void behaviour::WarpSettings__shape_made(const char*, void* made) {
    if (standin::py::Value* slot = gen::property(made, "RenderQuality")) *slot = gen::of_int(60);  // NORMAL
}
