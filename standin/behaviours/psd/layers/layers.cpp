// What the stand-in's PSD documents and layers do beyond keeping their properties: documents are made at
// their declared size and colour mode (a path or stream holds the stand-in's own container: one layer with
// its pixels), and every layer keeps its record (bounds, opacity, blend mode, flags, visibility, clipping,
// mask) and real ARGB pixels sized by its bounds. The document's layer list and the groups' children are
// kept by layer_list.cpp; the documents of real PSD files are read and written by psd/psd_reads.cpp.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_animation.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "psd/documents.h"
#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layer_tree.h"
#include "psd/psd_files.h"
#include "images/rasters.h"
#include "standin/imaging/deep.h"

using namespace standin;
using standin::py::py_error_pending;
using rasters::Raster;

namespace standin::layer_tree {

constexpr int16_t kRgb = 3;
constexpr uint32_t kNormal = 0x6E6F726D;     // 'norm'
constexpr uint32_t kSignature = 0x3842494D;  // '8BIM'

void set(void* obj, const char* name, const py::Value& v) {
    if (py::Value* slot = gen::property(obj, name)) *slot = v;
}
int64_t get_int(void* obj, const char* name) {
    py::Value* v = gen::property(obj, name);
    return v != nullptr ? gen::int_of(*v) : 0;
}

bool argument_null(const char* parameter) {
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}
bool out_of_range(const char* parameter) {
    raise("System.ArgumentOutOfRangeException",
          ("Specified argument was out of the range of valid values. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}

// ---- layer records ----

// The bounds and size properties of a layer, and pixels of that size (kept where the bounds overlap).
bool place(void* layer, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    int64_t width = std::max<int64_t>(0, int64_t(right) - left), height = std::max<int64_t>(0, int64_t(bottom) - top);
    // An extent is an int32 (edges at both ends of their range are 2^32 - 1 apart), whatever the area.
    if (width > INT32_MAX || height > INT32_MAX) return out_of_range("value");
    if (width * height > rasters::kMaxPixels) return out_of_range("bounds");
    Raster old;
    if (!rasters::read(layer, old)) return false;
    int64_t old_left = get_int(layer, "Left"), old_top = get_int(layer, "Top");
    Raster r;
    r.width = static_cast<int32_t>(width);
    r.height = static_cast<int32_t>(height);
    r.px.assign(static_cast<size_t>(width * height), 0);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            int64_t ox = x + left - old_left, oy = y + top - old_top;
            if (ox >= 0 && oy >= 0 && ox < old.width && oy < old.height)
                r.at(x, y) = old.at(static_cast<int32_t>(ox), static_cast<int32_t>(oy));
        }
    set(layer, "Left", gen::of_int(left));
    set(layer, "Top", gen::of_int(top));
    set(layer, "Right", gen::of_int(right));
    set(layer, "Bottom", gen::of_int(bottom));
    rasters::write(layer, r);
    return true;
}

// Whether every edge moved by (dx, dy) stays an int32.
bool moves_within(void* obj, const char* const* edges, int64_t dx, int64_t dy) {
    for (int k = 0; k < 4; ++k) {
        int64_t v = get_int(obj, edges[k]) + (k % 2 == 0 ? dx : dy);
        if (v < INT32_MIN || v > INT32_MAX) return false;
    }
    return true;
}
void shift(void* obj, const char* const* edges, int64_t dx, int64_t dy) {
    for (int k = 0; k < 4; ++k) set(obj, edges[k], gen::of_int(get_int(obj, edges[k]) + (k % 2 == 0 ? dx : dy)));
}

// Moves one layer by (dx, dy), or with `apply` false says whether it can: its bounds and its mask's
// rectangles (the user mask's and the real user mask's) stay within the range of an int32. Pixels are not
// touched; the corners a placed layer's blocks hold move with them.
bool move_one(void* layer, int64_t dx, int64_t dy, bool apply) {
    static const char* const kBounds[] = {"Left", "Top", "Right", "Bottom"};
    static const char* const kReal[] = {"EnclosingLeft", "EnclosingTop", "EnclosingRight", "EnclosingBottom"};
    void* mask = ::behaviour::Layer__get_LayerMaskData(layer);  // a loaded layer's mask is made from its record
    bool full = mask != nullptr && object_of(mask)->type()->full_name == runtime_name::LayerMaskDataFull;
    bool ok = moves_within(layer, kBounds, dx, dy) && (mask == nullptr || moves_within(mask, kBounds, dx, dy)) &&
              (!full || moves_within(mask, kReal, dx, dy));
    if (ok && apply) ok = geometry::move_placed(layer, double(dx), double(dy));
    if (ok && apply) {
        shift(layer, kBounds, dx, dy);
        if (mask != nullptr) shift(mask, kBounds, dx, dy);
        if (full) shift(mask, kReal, dx, dy);
    }
    if (mask != nullptr) free_handle(mask);
    return ok;
}

// The same for a layer and every layer a group holds at any depth, which move with it (an explicit stack of
// the layers still to move, each once: no stack of the tree's depth).
bool move_by(void* layer, int64_t dx, int64_t dy, bool apply) {
    std::vector<void*> todo;  // handles held here
    std::unordered_set<const Object*> seen{object_behind(layer)};
    auto take_children = [&](void* group) {
        coll::Values children;
        if (!layers_of(group, children)) return false;
        for (const py::Value& v : children) {
            if (!is_object(v) || is_divider(v.obj) || !seen.insert(v.obj).second) continue;
            void* child = handle_of(v);
            if (child == nullptr) return false;
            todo.push_back(child);
        }
        return true;
    };
    bool ok = move_one(layer, dx, dy, apply) && (!is_group(object_behind(layer)) || take_children(layer));
    while (!todo.empty()) {
        void* child = todo.back();
        todo.pop_back();
        ok = ok && move_one(child, dx, dy, apply) && (!is_group(object_behind(child)) || take_children(child));
        free_handle(child);
    }
    return ok;
}

// Moves a layer (a group with the layers it holds) by (dx, dy); refused with ArgumentOutOfRangeException,
// changing nothing, where an edge would leave the range of an int32.
bool move(void* layer, int64_t dx, int64_t dy) {
    if (dx == 0 && dy == 0) return true;
    if (!move_by(layer, dx, dy, false)) return py_error_pending() ? false : out_of_range("value");
    return move_by(layer, dx, dy, true);
}

// The bounds and size properties of a layer whose pixels `pixels` make when first read.
bool defer_pixels(void* layer, int32_t left, int32_t top, int32_t right, int32_t bottom, rasters::PendingPixels* pixels) {
    int64_t width = std::max<int64_t>(0, int64_t(right) - left), height = std::max<int64_t>(0, int64_t(bottom) - top);
    set(layer, "Left", gen::of_int(left));
    set(layer, "Top", gen::of_int(top));
    set(layer, "Right", gen::of_int(right));
    set(layer, "Bottom", gen::of_int(bottom));
    // An empty layer's other extent may exceed an int32 (edges at both ends of its range): held to it.
    rasters::defer(layer, static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                   static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)), pixels);
    return true;
}

// A new layer object of the runtime type, with the record of a fresh layer over the given bounds.
void* new_layer(const char* runtime_type, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const std::u16string& name, rasters::PendingPixels* pixels) {
    void* layer = gen::new_instance(runtime_type);
    if (layer == nullptr) return nullptr;
    py::Value text;
    text.tag = py::Value::Tag::String;
    text.text = name;
    set(layer, "Name", text);
    set(layer, "DisplayName", text);
    set(layer, documents::kDisplayNameAsMade, text);
    set(layer, "Opacity", gen::of_uint(255));
    set(layer, "FillOpacity", gen::of_int(255));
    set(layer, "BlendClippedElements", gen::of_uint(1));
    set(layer, "BlendModeKey", gen::of_uint(kNormal));
    set(layer, "BlendModeSignature", gen::of_int(kSignature));
    set(layer, "Flags", gen::of_uint(0));
    set(layer, "Clipping", gen::of_uint(0));
    set(layer, "IsVisible", gen::of_uint(1));
    set(layer, "IsVisibleInGroup", gen::of_uint(1));
    set(layer, "HasAlpha", gen::of_uint(1));
    set(layer, "ChannelsCount", gen::of_uint(4));
    set(layer, "BitsPerPixel", gen::of_int(32));
    if (pixels != nullptr ? !defer_pixels(layer, left, top, right, bottom, pixels) : !place(layer, left, top, right, bottom)) {
        free_handle(layer);
        return nullptr;
    }
    return layer;
}

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ---- documents ----

void* new_document(int32_t width, int32_t height, int16_t color_mode, int16_t compression, int32_t version,
                   rasters::PendingPixels* pixels = nullptr) {
    if (width <= 0) return out_of_range("width"), nullptr;
    if (height <= 0) return out_of_range("height"), nullptr;
    if (pixels == nullptr && !rasters::new_document_allowed(width, height)) return nullptr;
    void* doc = gen::new_instance(runtime_name::PsdImage);
    if (doc == nullptr) return nullptr;
    if (pixels != nullptr) {
        rasters::defer(doc, width, height, pixels);
    } else {
        Raster r;
        r.width = width;
        r.height = height;
        r.px.assign(static_cast<size_t>(width) * height, 0);
        rasters::write(doc, r);
    }
    set(doc, "ColorMode", gen::of_int(color_mode));
    set(doc, "Compression", gen::of_int(compression));
    set(doc, "Version", gen::of_int(version));
    set(doc, "ChannelsCount", gen::of_int(4));
    set(doc, "BitsPerChannel", gen::of_int(8));
    set(doc, "BitsPerPixel", gen::of_int(32));
    set(doc, "FileFormat", gen::of_uint(64));  // PSD
    set(doc, "HasAlpha", gen::of_uint(1));
    set(doc, "HorizontalResolution", gen::of_double(72));
    set(doc, "VerticalResolution", gen::of_double(72));
    for (const char* service : {runtime_name::LinkedLayersManager, runtime_name::SmartObjectProvider, runtime_name::Timeline, runtime_name::GlobalLayerMaskInfo}) {
        void* obj = gen::new_instance(service);
        if (obj == nullptr) continue;
        const char* property = service == runtime_name::LinkedLayersManager ? "LinkedLayersManager"
                               : service == runtime_name::SmartObjectProvider ? "SmartObjectProvider"
                               : service == runtime_name::Timeline           ? "Timeline"
                                                                : "GlobalLayerMaskInfo";
        set(doc, property, gen::of_handle(obj));
        if (service == runtime_name::SmartObjectProvider || service == runtime_name::Timeline) serve(object_of(obj), object_of(doc));
        free_handle(obj);
    }
    store_layers(doc, {});
    return doc;
}

// A document holding `r` as its pixels and as the pixels of one layer named "Background".
void* document_of(const Raster& r, int16_t color_mode, int16_t compression, int32_t version) {
    void* doc = new_document(r.width, r.height, color_mode, compression, version);
    if (doc == nullptr) return nullptr;
    rasters::write(doc, r);
    void* layer = new_layer(runtime_name::Layer, 0, 0, r.width, r.height, u"Background");
    if (layer == nullptr) {
        free_handle(doc);
        return nullptr;
    }
    rasters::write(layer, r);
    store_layers(doc, {gen::of_handle(layer)});
    free_handle(layer);
    return doc;
}

// The document of a file's bytes: a PSD document as it is, else one layer of the pixels of the image the
// file holds, at the file's resolution.
void* loaded_document(files::Bytes data, int16_t mode, int16_t compression, int32_t version) {
    if (psd_files::is_psd(data)) return psd_files::open(std::move(data));  // a real document: its own mode and layers
    Raster r;
    double dpi_x, dpi_y;
    if (!rasters::decode_pixels(std::move(data), r, dpi_x, dpi_y)) return nullptr;
    void* doc = document_of(r, mode, compression, version);
    if (doc != nullptr) {
        set(doc, "HorizontalResolution", gen::of_double(dpi_x));
        set(doc, "VerticalResolution", gen::of_double(dpi_y));
    }
    return doc;
}

// A document of one layer of the image's pixels, at the image's resolution where it has one.
void* converted_document(void* image, int16_t mode, int16_t compression, int32_t version) {
    if (image == nullptr) return argument_null("rasterImage"), nullptr;
    Raster r;
    if (!rasters::read(image, r)) return nullptr;
    if (r.width <= 0 || r.height <= 0) return out_of_range("rasterImage"), nullptr;
    void* doc = document_of(r, mode, compression, version);
    for (const char* name : {"HorizontalResolution", "VerticalResolution"}) {
        const py::Value* dpi = doc != nullptr ? gen::property(image, name) : nullptr;
        if (dpi != nullptr && gen::double_of(*dpi) > 0) set(doc, name, *dpi);
    }
    return doc;
}

// A new layer of the kind over the whole document, appended; its handle.
void* add_new_layer(void* doc, const char* runtime_type, const std::u16string& name) {
    coll::Values values;
    if (!layers_of(doc, values)) return nullptr;
    int32_t width = static_cast<int32_t>(get_int(doc, "Width")), height = static_cast<int32_t>(get_int(doc, "Height"));
    void* layer = new_layer(runtime_type, 0, 0, width, height, name);
    if (layer == nullptr) return nullptr;
    values.push_back(gen::of_handle(layer));
    store_layers(doc, std::move(values));
    return layer;
}

std::u16string numbered(void* doc, const char* stem) {
    coll::Values values;
    layers_of(doc, values);
    return ascii(std::string(stem) + " " + std::to_string(values.size() + 1));
}

bool is_visible(void* layer) { return get_int(layer, "IsVisible") != 0; }

// The handle of the layer value (a new handle), or null.
void* handle_of(const py::Value& v) { return gen::handle_result(v); }

void update_text(void* self, const PyStringArg* text) {
    if (text == nullptr || text->length < 0) {
        argument_null("text");
        return;
    }
    set(self, "Text", gen::of_string(text));
    set(self, "InnerText", gen::of_string(text));
}

}  // namespace standin::layer_tree

using namespace standin::layer_tree;

// ---- PsdImage ----

void* behaviour::PsdImage__ctor(const PyStringArg* path, int16_t mode, int16_t, int16_t, int32_t version, int16_t compression) {
    files::Bytes data;
    if (!rasters::read_file_bytes(path, data)) return nullptr;
    void* doc = loaded_document(std::move(data), mode, compression, version);
    if (doc != nullptr) rasters::note_source(doc, path);  // where save() writes it
    return doc;
}
void* behaviour::PsdImage__ctor(const PyStringArg* path) { return behaviour::PsdImage__ctor(path, kRgb, 8, 4, 1, 0); }
void* behaviour::PsdImage__ctor(const VariantArg* stream, int16_t mode, int16_t, int16_t, int32_t version, int16_t compression) {
    files::Bytes data;
    if (!rasters::read_stream_to_open(stream, data)) return nullptr;
    return loaded_document(std::move(data), mode, compression, version);
}
void* behaviour::PsdImage__ctor(const VariantArg* stream) { return behaviour::PsdImage__ctor(stream, kRgb, 8, 4, 1, 0); }
void* behaviour::PsdImage__ctor(void* image) { return converted_document(image, kRgb, 0, 1); }
void* behaviour::PsdImage__ctor(void* image, int16_t mode, int16_t, int16_t, int32_t version, int16_t compression) {
    return converted_document(image, mode, compression, version);
}
void* behaviour::PsdImage__ctor(int32_t width, int32_t height) { return new_document(width, height, kRgb, 0, 1); }
void* behaviour::PsdImage__ctor(int32_t width, int32_t height, const VariantArg* palette, int16_t mode, int16_t,
                                  int16_t, int32_t version, int16_t compression) {
    void* doc = new_document(width, height, mode, compression, version);
    if (doc != nullptr && palette != nullptr && palette->ptr != nullptr) set(doc, "Palette", gen::of_variant(palette));
    return doc;
}
int32_t behaviour::PsdImage__getsa_DefaultVersion() { return 1; }

void* behaviour::PsdImage__AddRegularLayer(void* self) { return add_new_layer(self, runtime_name::Layer, numbered(self, "Layer")); }
void* behaviour::PsdImage__AddShapeLayer(void* self) { return add_new_layer(self, runtime_name::ShapeLayer, numbered(self, "Shape")); }

void* behaviour::PsdImage__AddTextLayer(void* self, const PyStringArg* text, const VariantArg* rect) {
    if (text == nullptr || text->length < 0) return argument_null("text"), nullptr;
    if (rect == nullptr || rect->ptr == nullptr) return argument_null("rect"), nullptr;
    int64_t x = get_int(rect->ptr, "X"), y = get_int(rect->ptr, "Y");
    int64_t w = get_int(rect->ptr, "Width"), h = get_int(rect->ptr, "Height");
    if (py_error_pending()) return nullptr;
    if (w < 0 || h < 0 || x + w > INT32_MAX || y + h > INT32_MAX) return out_of_range("rect"), nullptr;
    coll::Values values;
    if (!layers_of(self, values)) return nullptr;
    std::u16string name = py::text_of(*text);
    void* layer = new_layer(runtime_name::TextLayer, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
                            static_cast<int32_t>(y + h), name);
    if (layer == nullptr) return nullptr;
    update_text(layer, text);
    values.push_back(gen::of_handle(layer));
    store_layers(self, std::move(values));
    return layer;
}

// ---- Layer ----

void* behaviour::Layer__ctor() { return new_layer(runtime_name::Layer, 0, 0, 0, 0, u""); }

namespace {

// A new pixel layer over (0, 0, width, height) holding `r`'s pixels themselves: made empty, then given them,
// so that no blank copy of its size is made first.
void* layer_of(Raster&& r) {
    void* layer = new_layer(runtime_name::Layer, 0, 0, 0, 0, u"");
    if (layer == nullptr) return nullptr;
    set(layer, "Right", gen::of_int(r.width));
    set(layer, "Bottom", gen::of_int(r.height));
    rasters::write(layer, std::move(r));
    return layer;
}

}  // namespace

void* behaviour::Layer__ctor(void* image, uint8_t) {
    if (image == nullptr) return argument_null("image"), nullptr;
    Raster r;
    if (!rasters::read(image, r)) return nullptr;
    imaging::DeepImage planes;  // an image's own planes at their depth, up to date with what was written since
    if (rasters::own_planes(image) != nullptr) {
        imaging::DeepImage* held = nullptr;
        if (!rasters::deep(image, held)) return nullptr;
        if (held != nullptr) planes = *held;
    }
    void* layer = layer_of(std::move(r));
    if (layer != nullptr) rasters::keep_planes(layer, std::move(planes));
    return layer;
}

void* behaviour::Layer__ctor(const VariantArg* stream) {
    Raster r;
    imaging::DeepImage planes;
    if (!rasters::load_stream(stream, r, planes)) return nullptr;
    void* layer = layer_of(std::move(r));
    if (layer != nullptr) rasters::keep_planes(layer, std::move(planes));
    return layer;
}

// A layer over `bounds` whose pixels are opaque, one byte per pixel and channel.
void* behaviour::Layer__ctor(const VariantArg* bounds, const PyBytesArg* red, const PyBytesArg* green,
                            const PyBytesArg* blue, const PyStringArg* name) {
    if (bounds == nullptr || bounds->ptr == nullptr) return argument_null("bounds"), nullptr;
    int64_t x = get_int(bounds->ptr, "X"), y = get_int(bounds->ptr, "Y");
    int64_t w = get_int(bounds->ptr, "Width"), h = get_int(bounds->ptr, "Height");
    if (py_error_pending()) return nullptr;
    if (w < 0 || h < 0 || x + w > INT32_MAX || y + h > INT32_MAX || w * h > rasters::kMaxPixels)
        return out_of_range("bounds"), nullptr;
    const PyBytesArg* channels[3] = {red, green, blue};
    const char* names[3] = {"redBytes", "greenBytes", "blueBytes"};
    for (int k = 0; k < 3; ++k) {
        if (channels[k] == nullptr || channels[k]->length < 0) return argument_null(names[k]), nullptr;
        if (channels[k]->length != w * h) {
            raise("System.ArgumentException",
                  ("The channel bytes do not match the bounds' size. (Parameter '" + std::string(names[k]) + "')").c_str());
            return nullptr;
        }
    }
    void* layer = new_layer(runtime_name::Layer, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
                            static_cast<int32_t>(y + h), name != nullptr && name->length >= 0 ? py::text_of(*name) : u"");
    if (layer == nullptr) return nullptr;
    Raster r;
    r.width = static_cast<int32_t>(w);
    r.height = static_cast<int32_t>(h);
    r.px.resize(static_cast<size_t>(w * h));
    auto byte = [](const PyBytesArg* b, size_t k) { return static_cast<uint32_t>(static_cast<const uint8_t*>(b->data)[k]); };
    for (size_t k = 0; k < r.px.size(); ++k)
        r.px[k] = 0xFF000000u | byte(red, k) << 16 | byte(green, k) << 8 | byte(blue, k);
    rasters::write(layer, r);
    return layer;
}

// Setting `left` or `top` moves the layer: its size and pixels stay, and its mask moves with it (a group's
// layers with the group). Setting `right` or `bottom` sets its far edge: the pixels inside stay where they
// are, new area is transparent.
void behaviour::Layer__set_Left(void* self, int32_t v) { move(self, int64_t(v) - get_int(self, "Left"), 0); }
void behaviour::Layer__set_Top(void* self, int32_t v) { move(self, 0, int64_t(v) - get_int(self, "Top")); }
void behaviour::Layer__set_Bottom(void* self, int32_t v) {
    place(self, static_cast<int32_t>(get_int(self, "Left")), static_cast<int32_t>(get_int(self, "Top")),
          static_cast<int32_t>(get_int(self, "Right")), v);
}
void behaviour::Layer__set_Right(void* self, int32_t v) {
    place(self, static_cast<int32_t>(get_int(self, "Left")), static_cast<int32_t>(get_int(self, "Top")), v,
          static_cast<int32_t>(get_int(self, "Bottom")));
}

int32_t behaviour::Layer__getsa_LayerHeaderSize() { return 40; }
int32_t behaviour::Layer__getsa_BlendSignature() { return static_cast<int32_t>(kSignature); }

// A copy of the record and the pixels: a layer of the same runtime type.
void* behaviour::Layer__ShallowCopy(void* self) {
    auto* source = dynamic_cast<gen::Instance*>(object_of(self));
    if (source == nullptr) return nullptr;
    auto* copy = new gen::Instance(source->type());
    copy->props = source->props;
    forget_place(copy);
    return new_handle(copy);
}

void behaviour::Layer__AddLayerMask(void* self, void* mask) {
    if (object_behind(self) == nullptr) return;
    set(self, "LayerMaskData", mask != nullptr ? gen::of_handle(mask) : py::Value());
}

// Multiplies the pixels' alpha by the mask and drops the mask: its samples over its rectangle (8 or 16 bits
// a sample; its default colour outside it; inverted when its flags say so), or one byte a pixel of the
// layer. A mask whose samples fit neither stays, refused with ArgumentException.
void behaviour::Layer__ApplyLayerMask(void* self) {
    if (!psd_files::mask_made(self)) return;
    py::Value* slot = gen::property(self, "LayerMaskData");
    if (slot == nullptr || slot->tag != py::Value::Tag::Object) return;
    void* mask = handle_of(*slot);
    py::Value* data = mask != nullptr ? gen::property(mask, "ImageData") : nullptr;
    Raster r;
    bool ok = data != nullptr && rasters::read(self, r);
    if (ok) {
        const std::vector<uint8_t> none;
        const std::vector<uint8_t>& bytes = data->tag == py::Value::Tag::Bytes ? data->bytes : none;
        int64_t m_left = get_int(mask, "Left"), m_top = get_int(mask, "Top");
        int64_t m_width = get_int(mask, "Right") - m_left, m_height = get_int(mask, "Bottom") - m_top;
        int64_t area = m_width > 0 && m_height > 0 ? m_width * m_height : 0;
        size_t sample = area > 0 && bytes.size() == size_t(area) ? 1 : area > 0 && bytes.size() == size_t(area) * 2 ? 2 : 0;
        uint32_t outside = uint32_t(get_int(mask, "DefaultColor") & 0xFF);
        bool inverted = (get_int(mask, "Flags") & 0x04) != 0;
        int64_t left = get_int(self, "Left"), top = get_int(self, "Top");
        if (sample != 0) {
            for (int32_t y = 0; y < r.height; ++y)
                for (int32_t x = 0; x < r.width; ++x) {
                    int64_t mx = left + x - m_left, my = top + y - m_top;
                    uint32_t v = mx >= 0 && my >= 0 && mx < m_width && my < m_height
                                     ? bytes[size_t(my * m_width + mx) * sample] : outside;
                    if (inverted) v = 255 - v;
                    uint32_t& px = r.at(x, y);
                    px = ((px >> 24) * v / 255) << 24 | (px & 0xFFFFFF);
                }
        } else if (bytes.size() == r.px.size()) {
            for (size_t k = 0; k < r.px.size(); ++k)
                r.px[k] = ((r.px[k] >> 24) * bytes[k] / 255) << 24 | (r.px[k] & 0xFFFFFF);
        } else {
            raise("System.ArgumentException", "The layer mask's image data fits neither its rectangle nor the layer.");
            ok = false;
        }
        if (ok) rasters::write(self, r);
    }
    if (mask != nullptr) free_handle(mask);
    if (ok) set(self, "LayerMaskData", py::Value());
}

void behaviour::Layer__MergeLayerTo(void* self, void* target) {
    if (target == nullptr) {
        argument_null("layerToMergeInto");
        return;
    }
    merge_into(target, self);
}

// ---- shape layers ----

void* behaviour::ShapeLayer__ctor() { return new_layer(runtime_name::ShapeLayer, 0, 0, 0, 0, u""); }
// A new shape layer, as the constructor makes one: no path, no pixels.
void* behaviour::ShapeLayer__CreateInstance() { return behaviour::ShapeLayer__ctor(); }

// (A smart-object layer made of a file: psd/layers/smartobjects/smart_objects.cpp.)

// ---- linked layers: a layer's link group is a property of its own ----

int16_t behaviour::LinkedLayersManager__LinkLayers(void* self, const VariantArg* layers) {
    py::Value list = gen::of_array(layers, kLayerReadBack, runtime_name::Layer_array);
    if (py_error_pending() || object_behind(self) == nullptr) return 0;
    const coll::Values* values = gen::array_values(list);
    if (values == nullptr) return argument_null("layers"), 0;
    for (const py::Value& v : *values)
        if (v.tag != py::Value::Tag::Object) return argument_null("layers"), 0;
    int16_t id = static_cast<int16_t>(get_int(self, "LastLinkGroupId") + 1);
    set(self, "LastLinkGroupId", gen::of_int(id));
    for (const py::Value& v : *values) {
        void* layer = handle_of(v);
        set(layer, "LinkGroupId", gen::of_int(id));
        free_handle(layer);
    }
    coll::Values linked;
    if (py::Value* kept = gen::property(self, "Linked"))
        if (const coll::Values* old = gen::array_values(*kept)) linked = *old;
    linked.insert(linked.end(), values->begin(), values->end());
    void* array = coll::new_items(runtime_name::Layer_array, true, std::move(linked));
    set(self, "Linked", gen::of_handle(array));
    free_handle(array);
    return id;
}

void behaviour::LinkedLayersManager__UnlinkLayer(void* self, void* layer) {
    if (layer == nullptr) {
        argument_null("layer");
        return;
    }
    if (object_behind(self) != nullptr && object_behind(layer) != nullptr) set(layer, "LinkGroupId", gen::of_int(0));
}

int16_t behaviour::LinkedLayersManager__GetLinkGroupId(void* self, void* layer) {
    if (layer == nullptr) return argument_null("layer"), 0;
    if (object_behind(self) == nullptr || object_behind(layer) == nullptr) return 0;
    return static_cast<int16_t>(get_int(layer, "LinkGroupId"));
}

void* behaviour::LinkedLayersManager__GetLayersByLinkGroupId(void* self, int16_t id) {
    py::Value* kept = gen::property(self, "Linked");
    if (kept == nullptr) return nullptr;
    coll::Values found;
    if (const coll::Values* linked = gen::array_values(*kept))
        for (const py::Value& v : *linked) {
            void* layer = handle_of(v);
            if (id != 0 && get_int(layer, "LinkGroupId") == id) found.push_back(v);
            free_handle(layer);
        }
    return coll::new_items(runtime_name::Layer_array, true, std::move(found));
}

// ---- what the file codecs borrow (psd/documents.h) ----

namespace standin::documents {
const char* const kDocumentType = runtime_name::PsdImage;
const char* const kLayerType = runtime_name::Layer;
const char* const kGroupType = runtime_name::LayerGroup;
const char* const kTextLayerType = runtime_name::TextLayer;
const char* const kDisplayNameAsMade = "(display name as made)";
const char* const kShapeLayerType = runtime_name::ShapeLayer;
const char* const kSmartObjectLayerType = runtime_name::SmartObjectLayer;
const char* const kDividerType = runtime_name::SectionDividerLayer;
void* new_document(int32_t width, int32_t height, int16_t color_mode, int16_t compression, int32_t version,
                   rasters::PendingPixels* pixels) {
    return layer_tree::new_document(width, height, color_mode, compression, version, pixels);
}
void* new_layer(const char* runtime_type, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const std::u16string& name, rasters::PendingPixels* pixels) {
    return layer_tree::new_layer(runtime_type, left, top, right, bottom, name, pixels);
}
}  // namespace standin::documents
