// PsdImage.convert: the colour mode and depth a document takes from PSD options, which its properties then
// report and its saves write (every layer, mask and the merged image anew: standin/psdfile/convert.cpp);
// a conversion to grayscale makes the layers' pixels gray as the document keeps gray.
#include "images/image_ops.h"
#include "psd/psd_documents.h"

#include <behaviour/imageoptions.h>

#include "standin/psdfile/color.h"
#include "standin/psdfile/convert.h"

using namespace standin;

namespace {
const char kConverted[] = "ConvertedTo";  // mode * 100 + depth, kept where no managed member names it
}  // namespace

bool psd_files::converted_to(void* self, int16_t& mode, int16_t& depth) {
    const py::Value* v = find(self, kConverted);
    if (v == nullptr || v->tag == py::Value::Tag::Null) return false;
    const int64_t code = gen::int_of(*v);
    mode = int16_t(code / 100), depth = int16_t(code % 100);
    return true;
}

void behaviour::PsdImage__Convert(void* self, void* options) {
    if (options == nullptr) return void(raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'newOptions')"));
    if (!psd_files::is_type(options, runtime_name::PsdOptions))
        return void(image_ops::argument("The options are no PSD options. (Parameter 'newOptions')"));
    // What the options leave unset stays as the document has it.
    const int64_t mode = psd_files::find(options, "ColorMode") != nullptr ? psd_files::get_int(options, "ColorMode")
                                                                           : psd_files::get_int(self, "ColorMode", 3);
    int64_t depth = psd_files::get_int(options, "ChannelBitsCount", 0);
    if (depth == 0) depth = psd_files::get_int(self, "BitsPerChannel", 8);
    if (depth != 8 && depth != 16 && depth != 32) return void(images::out_of_range("channelBitsCount"));
    if (!psdfile::convertible(psdfile::ColorMode(mode), uint16_t(depth))) {
        const std::string text = "A document cannot be converted to colour mode " + std::to_string(mode) +
                                 " (RGB, grayscale, CMYK and Lab can be). (Parameter 'newOptions')";
        return void(image_ops::argument(text.c_str()));
    }
    // A deeper document's layers are grayed at their depth by the save's conversion (their 8-bit pixels would
    // lose their samples).
    if (mode == int64_t(psdfile::ColorMode::Grayscale) && psd_files::get_int(self, "BitsPerChannel", 8) <= 8) {
        image_ops::apply(self, [](rasters::Raster& r, int32_t, int32_t) {
            for (uint32_t& v : r.px) v = (v & 0xFF000000u) | uint32_t(psdfile::gray_of(v)) * 0x010101u;
            return true;
        });
        if (py::py_error_pending()) return;
    }
    const int64_t alpha = psd_files::get_int(self, "ChannelsCount", 4) > (mode == 3 || mode == 9 ? 3 : mode == 4 ? 4 : 1) ? 1 : 0;
    const int64_t channels = (mode == 3 || mode == 9 ? 3 : mode == 4 ? 4 : 1) + alpha;
    psd_files::set(self, "ColorMode", gen::of_int(mode));
    psd_files::set(self, "BitsPerChannel", gen::of_int(depth));
    psd_files::set(self, "ChannelsCount", gen::of_int(channels));
    psd_files::set(self, "BitsPerPixel", gen::of_int(depth * channels));
    psd_files::set(self, kConverted, gen::of_int(mode * 100 + depth));
}
