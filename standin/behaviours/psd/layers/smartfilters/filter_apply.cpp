// A smart filter applied by itself (filter_apply.h): to a raster image's pixels (an image's or a layer's, a
// document's raster layers) or to a layer's mask, by the stack's own filter code (filter_stack.h), at the
// filter's opacity and in its blend mode.
#include "psd/layers/smartfilters/filter_apply.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_smartfilters.h>
#include <behaviour/fileformats_psd_layers_smartfilters_rendering.h>

#include <algorithm>
#include <string>
#include <vector>

#include "images/image_ops.h"
#include "images/rasters.h"
#include "psd/psd_documents.h"
#include "psd/psd_files.h"
#include "standin/imaging/argb_planes.h"
#include "standin/imaging/colour.h"

using namespace standin;
using py::Value;

namespace standin::filter_apply {

namespace {

constexpr char kKept[] = "(filter settings)";  // the settings of a stack's filter (no member names them)

class KeptFilter final : public Object {
public:
    explicit KeptFilter(filter_stack::Filter f) : Object(rasters::kept_type()), filter(std::move(f)) {}
    const filter_stack::Filter filter;
};

psdfile::DValue item(const char* key, double number) {
    psdfile::DValue v;
    v.key = key, v.type = psdfile::DValue::Type::Number, v.number = number;
    return v;
}

bool ends_with(const std::string& s, const char* tail) {
    const std::string t = tail;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

void argument_null(const char* parameter) {
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
}

// The filter over 8-bit ARGB pixels: on their u8 planes, joined back. Throws std::bad_alloc.
void filter_planes(const filter_stack::Filter& f, imaging::Plane px) {
    imaging::DeepImage planes = imaging::planes_of(imaging::ConstPlane{px.px, px.width, px.height, px.stride});
    filter_stack::apply_filter(f, planes);
    imaging::join_planes(planes, imaging::Rect{0, 0, px.width, px.height}, px);
}

}  // namespace

void keep(void* filter, const filter_stack::Filter& f) { psd_files::set(filter, kKept, Value::of_object(new KeptFilter(f))); }

bool filter_of(void* filter, filter_stack::Filter& out) {
    Object* obj = object_of(filter);
    if (obj == nullptr) return false;
    const std::string runtime = obj->type()->full_name;
    out = filter_stack::Filter();
    const Value* kept = psd_files::find(filter, kKept);
    const auto* held = kept != nullptr && kept->tag == Value::Tag::Object ? dynamic_cast<const KeptFilter*>(kept->obj) : nullptr;
    if (ends_with(runtime, ".GaussianBlurSmartFilter")) {
        out.kind = "GsnB";
        out.settings.items.push_back(item("Rds ", psd_files::get_double(filter, "Radius", 1)));
    } else if (ends_with(runtime, ".AddNoiseSmartFilter")) {
        out.kind = "AdNs";
        out.settings.items.push_back(item("Nose", psd_files::get_double(filter, "AmountNoise", 10)));
        psdfile::DValue d;
        d.key = "Dstr", d.type = psdfile::DValue::Type::Enum, d.klass = "Dstr";
        d.text = psd_files::get_int(filter, "Distribution", 0) == 1 ? "Gsn " : "Unfr";
        out.settings.items.push_back(d);
        psdfile::DValue mono;
        mono.key = "Mnch", mono.type = psdfile::DValue::Type::Bool, mono.flag = psd_files::get_int(filter, "IsMonochromatic", 0) != 0;
        out.settings.items.push_back(mono);
    } else if (ends_with(runtime, ".SharpenSmartFilter")) {
        out.kind = "Shrp";
    } else if (held != nullptr) {
        out = held->filter;
    }
    out.settings.type = psdfile::DValue::Type::Object;
    if (!out.kind.empty() && out.settings.klass.empty()) out.settings.klass = out.kind;
    if (out.kind.empty() || filter_stack::drawn_kind(out.kind).empty()) {
        // The name the block gives it (the filter's name says it is not drawn), else its kind.
        const Value* name = psd_files::find(filter, "Name");
        const std::string shown = !out.name.empty() ? out.name
                                  : name != nullptr && name->tag == Value::Tag::String && held == nullptr ? to_utf8(name->text)
                                                                                                          : out.kind;
        raise("System.NotSupportedException",
              ("The smart filter '" + shown + "' cannot be applied: the library does not draw its kind.").c_str());
        return false;
    }
    out.enabled = psd_files::get_int(filter, "IsEnabled", 1) != 0;
    out.opacity = psd_files::get_double(filter, "Opacity", 100);
    if (const char* key = filter_stack::non_finite(out)) {
        raise("System.ArgumentException", ("The smart filter '" + filter_stack::drawn_kind(out.kind) +
                                           "' holds a value that is not a finite number ('" + key + "'): it cannot be applied.").c_str());
        return false;
    }
    out.blend = psd_files::key_text(uint32_t(psd_files::get_int(filter, "BlendMode", 0x6E6F726D)));
    return true;
}

}  // namespace standin::filter_apply

// The filter over every pixel of the raster (an image's or a layer's own, each raster layer of a document or
// a group), whether or not it is enabled in a stack: the call asks for it.
void behaviour::SmartFilter__Apply(void* self, void* raster) {
    if (raster == nullptr) return filter_apply::argument_null("rasterImage");
    filter_stack::Filter f;
    if (!filter_apply::filter_of(self, f)) return;
    image_ops::apply(raster, [&](imaging::DeepImage& planes, int32_t, int32_t) {
        try {
            // Filtered where they are at their depth, made RGB for a filter that works on colour and then back to
            // their model (multichannel planes channel by channel, each as a gray plane).
            const imaging::Model model = planes.model;
            filter_stack::apply_filter(f, planes);
            if (planes.model != model) {
                imaging::DeepImage back;
                imaging::deep::convert(planes, model, planes.bytes, back);
                planes = std::move(back);
            }
        } catch (const std::bad_alloc&) {
            rasters::out_of_memory(uint64_t(planes.count()) * 16, "the smart filter's pixels");
            return false;
        }
        return true;
    });
}

// The filter over the layer's mask: its samples (8 bits, over the mask's rectangle) filtered as gray pixels
// and stored back; the mask's default colour and flags as they were.
void behaviour::SmartFilter__ApplyToMask(void* self, void* layer) {
    if (layer == nullptr) return filter_apply::argument_null("layerWithMask");
    filter_stack::Filter f;
    if (!filter_apply::filter_of(self, f) || !psd_files::mask_made(layer)) return;
    Value* slot = gen::property(layer, "LayerMaskData");
    void* mask = slot != nullptr && slot->tag == Value::Tag::Object && slot->obj != nullptr ? new_handle(slot->obj) : nullptr;
    Value* data = mask != nullptr ? gen::property(mask, "ImageData") : nullptr;
    const int64_t w = mask != nullptr ? psd_files::get_int(mask, "Right") - psd_files::get_int(mask, "Left") : 0;
    const int64_t h = mask != nullptr ? psd_files::get_int(mask, "Bottom") - psd_files::get_int(mask, "Top") : 0;
    if (data == nullptr || data->tag != Value::Tag::Bytes || w <= 0 || h <= 0 || data->bytes.size() != size_t(w * h)) {
        raise("System.ArgumentException", data == nullptr || data->tag != Value::Tag::Bytes || w <= 0 || h <= 0
                                              ? "The layer has no mask to filter. (Parameter 'layerWithMask')"
                                              : "The layer mask's samples are not one byte a pixel of its rectangle. (Parameter 'layerWithMask')");
        if (mask != nullptr) free_handle(mask);
        return;
    }
    try {
        // Opaque 8-bit RGB planes of the samples' gray, each plane the samples themselves.
        imaging::DeepImage gray(int32_t(w), int32_t(h), 1, imaging::Model::RGB);
        for (int k = 0; k < 3; ++k) std::copy(data->bytes.begin(), data->bytes.end(), gray.plane<uint8_t>(k).px);
        gray.opaque();
        filter_stack::apply_filter(f, gray);
        Value out;
        out.tag = Value::Tag::Bytes;
        out.bytes.resize(data->bytes.size());
        // The gray the filter left: the mean of its three channels.
        const uint8_t *r = gray.plane<uint8_t>(0).px, *g = gray.plane<uint8_t>(1).px, *b = gray.plane<uint8_t>(2).px;
        for (size_t k = 0; k < out.bytes.size(); ++k) out.bytes[k] = uint8_t((r[k] + g[k] + b[k] + 1) / 3);
        *data = std::move(out);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(w) * uint64_t(h) * 8, "the smart filter's mask pixels");
    }
    free_handle(mask);
}

// A renderer draws its smart filter over a block of pixels: the filter of the object it is (an object that
// is no smart filter the library draws refuses, as apply does), over the pixels of the block's bounds, into
// a new block of the same bounds. The block given keeps its pixels.
void* behaviour::ISmartFilterRenderer__Render(void* self, void* pixels_data) {
    if (pixels_data == nullptr) return filter_apply::argument_null("pixelsData"), nullptr;
    filter_stack::Filter f;
    if (!filter_apply::filter_of(self, f)) return nullptr;
    const Value* bounds = psd_files::find(pixels_data, "Bounds");
    void* box = bounds != nullptr ? gen::handle_result(*bounds) : nullptr;
    const int64_t w = box != nullptr ? psd_files::get_int(box, "Width") : 0, h = box != nullptr ? psd_files::get_int(box, "Height") : 0;
    if (box != nullptr) free_handle(box);
    const Value* given = psd_files::find(pixels_data, "Pixels");
    coll::Items* items = given != nullptr ? gen::array_items(*given) : nullptr;
    if (items == nullptr || w <= 0 || h <= 0 || items->size() != size_t(w) * size_t(h)) {
        raise("System.ArgumentException",
              "The pixels do not cover the block's bounds, one a pixel. (Parameter 'pixelsData')");
        return nullptr;
    }
    std::vector<int32_t> drawn;
    try {
        imaging::Image image{int32_t(w), int32_t(h)};
        for (size_t k = 0; k < image.px.size(); ++k) image.px[k] = uint32_t(items->number_at<int32_t>(k));
        filter_apply::filter_planes(f, image.view());
        drawn.assign(image.px.begin(), image.px.end());
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(w) * uint64_t(h) * 8, "the smart filter's pixels");
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::PixelsData);
    void* array = made != nullptr ? coll::new_int32_items(runtime_name::int32_array, true, std::move(drawn)) : nullptr;
    if (array == nullptr) {
        if (made != nullptr) free_handle(made);
        return nullptr;
    }
    psd_files::set(made, "Bounds", *bounds);
    psd_files::set(made, "Pixels", gen::of_handle(array));
    free_handle(array);
    return made;
}
