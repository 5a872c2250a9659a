// What the stand-in's pixel types do beyond keeping their properties: the predefined pixel data formats
// and the format factories, the pixel block's clone, and the colour converters' work on the buffers.
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

using namespace standin;

namespace {

// Values of the PixelFormat enumeration.
enum Family : int32_t { GRAYSCALE = 0, BGR = 1, RGB = 2, Y_CB_CR = 3, CMYK = 4, YCCK = 5, CIE_LAB = 6 };

// A format's properties: its family, the bits of each channel (their sum is the bits per pixel unless
// `bits` says otherwise) and a caption.
struct Layout {
    int32_t family;
    std::vector<int32_t> channels;
    std::string caption;
    int32_t bits = 0;
};

py::Value text_value(const std::string& text) {
    py::Value v;
    v.tag = py::Value::Tag::String;
    v.text = to_u16(text);
    return v;
}

// A new format object with the layout's properties, as a handle.
void* make_format(const Layout& layout) {
    void* handle = gen::new_instance(runtime_name::PixelDataFormat);
    int32_t sum = 0;
    for (int32_t c : layout.channels) sum += c;
    *gen::property(handle, "PixelFormat") = gen::of_int(layout.family);
    *gen::property(handle, "BitsPerPixel") = gen::of_int(layout.bits != 0 ? layout.bits : sum);
    *gen::property(handle, "ChannelsCount") = gen::of_int(static_cast<int64_t>(layout.channels.size()));
    *gen::property(handle, "Caption") = text_value(layout.caption);
    coll::Values bits;
    for (int32_t c : layout.channels) {
        bits.push_back(gen::of_int(c));
        bits.back().tag = py::Value::Tag::Int32;
    }
    void* array = coll::new_items(runtime_name::int32_array, true, std::move(bits));
    *gen::property(handle, "ChannelBits") = py::Value::of_object(object_of(array));
    free_handle(array);
    return handle;
}

// A factory's format, or null with ArgumentOutOfRangeException when a channel count is not 1 to 32.
void* factory(int32_t family, const std::string& name, std::vector<int32_t> channels) {
    for (int32_t bits : channels) {
        if (bits < 1 || bits > 32) {
            raise("System.ArgumentOutOfRangeException", "The bits of a channel must lie between 1 and 32.");
            return nullptr;
        }
    }
    std::string caption = name;
    for (size_t k = 0; k < channels.size(); ++k) caption += (k ? "-" : " ") + std::to_string(channels[k]);
    return make_format({family, std::move(channels), caption});
}

// The predefined formats, in the order of their static fields.
const Layout kPredefined[] = {
    {RGB, {8, 8, 8, 8}, "RGB 32 bpp"},  // Rgb32Bpp
    {CMYK, {8, 8, 8, 8}, "CMYK 32 bpp"},  // Cmyk
    {CMYK, {8, 8, 8, 8, 8}, "CMYKA 40 bpp"},  // Cmyka
    {RGB, {8, 8, 8}, "RGB 24 bpp"},  // Rgb24Bpp
    {RGB, {5, 5, 5}, "RGB 16 bpp 555", 16},  // Rgb16Bpp555
    {RGB, {5, 6, 5}, "RGB 16 bpp 565"},  // Rgb16Bpp565
    {RGB, {8}, "RGB indexed 8 bpp"},  // RgbIndexed8Bpp
    {RGB, {4}, "RGB indexed 4 bpp"},  // RgbIndexed4Bpp
    {RGB, {2}, "RGB indexed 2 bpp"},  // RgbIndexed2Bpp
    {RGB, {1}, "RGB indexed 1 bpp"},  // RgbIndexed1Bpp
    {Y_CB_CR, {8, 8, 8}, "YCbCr 24 bpp"},  // YCbCr
    {GRAYSCALE, {8}, "Grayscale 8 bpp"},  // Grayscale
    {YCCK, {8, 8, 8, 8}, "YCCK 32 bpp"},  // Ycck
    {RGB, {8, 8, 8, 8}, "RGBA 32 bpp"},  // Rgba32Bpp
    {RGB, {16, 16, 16, 16}, "RGBA 64 bpp"},  // Rgba64Bpp
    {RGB, {8, 8, 8}, "RGB 24 bpp PNG"},  // Rgb24BppPng
    {GRAYSCALE, {8, 8}, "Grayscale alpha 16 bpp"},  // GrayscaleAlpha
};

// One object per predefined format, made at its first read and kept; every read is a new handle to it,
// so two reads give distinct wrappers over equal managed values.
void* predefined(size_t index) {
    static Object* kept[std::size(kPredefined)] = {};
    if (kept[index] == nullptr) {
        void* handle = make_format(kPredefined[index]);
        kept[index] = object_of(handle);
        kept[index]->add_ref();
        free_handle(handle);
    }
    return new_handle(kept[index]);
}

}  // namespace

void* behaviour::PixelDataFormat__getsa_Rgb32Bpp() { return predefined(0); }
void* behaviour::PixelDataFormat__getsa_Cmyk() { return predefined(1); }
void* behaviour::PixelDataFormat__getsa_Cmyka() { return predefined(2); }
void* behaviour::PixelDataFormat__getsa_Rgb24Bpp() { return predefined(3); }
void* behaviour::PixelDataFormat__getsa_Rgb16Bpp555() { return predefined(4); }
void* behaviour::PixelDataFormat__getsa_Rgb16Bpp565() { return predefined(5); }
void* behaviour::PixelDataFormat__getsa_RgbIndexed8Bpp() { return predefined(6); }
void* behaviour::PixelDataFormat__getsa_RgbIndexed4Bpp() { return predefined(7); }
void* behaviour::PixelDataFormat__getsa_RgbIndexed2Bpp() { return predefined(8); }
void* behaviour::PixelDataFormat__getsa_RgbIndexed1Bpp() { return predefined(9); }
void* behaviour::PixelDataFormat__getsa_YCbCr() { return predefined(10); }
void* behaviour::PixelDataFormat__getsa_Grayscale() { return predefined(11); }
void* behaviour::PixelDataFormat__getsa_Ycck() { return predefined(12); }
void* behaviour::PixelDataFormat__getsa_Rgba32Bpp() { return predefined(13); }
void* behaviour::PixelDataFormat__getsa_Rgba64Bpp() { return predefined(14); }
void* behaviour::PixelDataFormat__getsa_Rgb24BppPng() { return predefined(15); }
void* behaviour::PixelDataFormat__getsa_GrayscaleAlpha() { return predefined(16); }

// ---- factories: one bit count for every channel, or one per channel ----

void* behaviour::PixelDataFormat__GetGrayscaleAlpha(int32_t b) { return factory(GRAYSCALE, "Grayscale alpha", {b, b}); }
void* behaviour::PixelDataFormat__GetGrayscaleAlpha(int32_t b, int32_t a) {
    return factory(GRAYSCALE, "Grayscale alpha", {b, a});
}
void* behaviour::PixelDataFormat__GetRgb(int32_t b) { return factory(RGB, "RGB", {b, b, b}); }
void* behaviour::PixelDataFormat__GetRgb(int32_t r, int32_t g, int32_t b) { return factory(RGB, "RGB", {r, g, b}); }
void* behaviour::PixelDataFormat__GetRgba(int32_t b) { return factory(RGB, "RGBA", {b, b, b, b}); }
void* behaviour::PixelDataFormat__GetRgba(int32_t r, int32_t g, int32_t b, int32_t a) {
    return factory(RGB, "RGBA", {r, g, b, a});
}
void* behaviour::PixelDataFormat__GetYCbCr(int32_t b) { return factory(Y_CB_CR, "YCbCr", {b, b, b}); }
void* behaviour::PixelDataFormat__GetYCbCr(int32_t y, int32_t cb, int32_t cr) {
    return factory(Y_CB_CR, "YCbCr", {y, cb, cr});
}
void* behaviour::PixelDataFormat__GetCmyk(int32_t b) { return factory(CMYK, "CMYK", {b, b, b, b}); }
void* behaviour::PixelDataFormat__GetCmyk(int32_t c, int32_t m, int32_t y, int32_t k) {
    return factory(CMYK, "CMYK", {c, m, y, k});
}
void* behaviour::PixelDataFormat__GetGrayscale(int32_t b) { return factory(GRAYSCALE, "Grayscale", {b}); }
void* behaviour::PixelDataFormat__GetRgbIndexed(int32_t b) { return factory(RGB, "RGB indexed", {b}); }
void* behaviour::PixelDataFormat__GetBgra(int32_t b) { return factory(BGR, "BGRA", {b, b, b, b}); }
void* behaviour::PixelDataFormat__GetBgr(int32_t b) { return factory(BGR, "BGR", {b, b, b}); }
void* behaviour::PixelDataFormat__GetCmyka(int32_t c, int32_t m, int32_t y, int32_t k, int32_t a) {
    return factory(CMYK, "CMYKA", {c, m, y, k, a});
}
void* behaviour::PixelDataFormat__GetYcck(int32_t b) { return factory(YCCK, "YCCK", {b, b, b, b}); }
void* behaviour::PixelDataFormat__GetCieLab(int32_t l, int32_t a, int32_t b) {
    return factory(CIE_LAB, "CIE Lab", {l, a, b});
}

// ---- pixel block ----

// The clone is a new pixel block with the same properties, handed back as the Python object for it.
void* behaviour::PixelsData__Clone(void* self) {
    auto* source = dynamic_cast<gen::Instance*>(object_of(self));
    if (source == nullptr) return nullptr;
    auto* copy = new gen::Instance(gen::runtime_type(runtime_name::PixelsData));
    copy->props = source->props;
    return gen::object_result(py::Value::of_object(copy));
}

// ---- colour converters ----

namespace {

// Whether [offset, offset + count) lies inside a buffer of `length` bytes; ArgumentOutOfRangeException
// otherwise (a null buffer has no bytes).
bool in_buffer(const PyBytesArg* buffer, int64_t offset, int64_t count, const char* name) {
    int64_t length = buffer == nullptr || buffer->length < 0 ? 0 : buffer->length;
    if (offset < 0 || count < 0 || offset + count > length) {
        raise("System.ArgumentOutOfRangeException", (std::string(name) + " lies outside the buffer.").c_str());
        return false;
    }
    return true;
}

}  // namespace

// Copies samples_count x lines_count bytes from data[offset] to output_data[output_offset] (the stand-in
// converts nothing) and answers the number of bytes written. Both formats are required.
int32_t behaviour::IColorConverter__Convert(void* self, void* source_format, const PyBytesArg* data, int32_t offset,
                                          int32_t bit_start, int32_t samples_count, int32_t lines_count,
                                          void* dest_format, const PyBytesArg* output_data, int32_t output_offset) {
    (void)bit_start;
    if (object_of(self) == nullptr) return 0;
    if (source_format == nullptr || dest_format == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'format')");
        return 0;
    }
    int64_t count = static_cast<int64_t>(samples_count) * lines_count;
    if (!in_buffer(data, offset, count, "data") || !in_buffer(output_data, output_offset, count, "outputData"))
        return 0;
    if (count > 0)  // an empty buffer may have no memory at all
        std::memmove(static_cast<uint8_t*>(output_data->data) + output_offset,
                     static_cast<const uint8_t*>(data->data) + offset, static_cast<size_t>(count));
    return static_cast<int32_t>(count);
}

// Fills the map with the identity: entry i maps index i to itself.
void behaviour::IIndexedColorConverter__FillIndexedtoIndexedMap(void* self, const PyBytesArg* map, void* source_format,
                                                              void* dest_format) {
    (void)source_format;
    (void)dest_format;
    if (object_of(self) == nullptr) return;
    if (map == nullptr || map->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'map')");
        return;
    }
    auto* bytes = static_cast<uint8_t*>(map->data);
    for (int32_t k = 0; k < map->length; ++k) bytes[k] = static_cast<uint8_t>(k);
}

// The length given must not exceed the buffer's.
void behaviour::IBufferProcessor__ProcessBuffer(void* self, const PyBytesArg* buffer, int32_t buffer_length) {
    if (object_of(self) == nullptr) return;
    in_buffer(buffer, 0, buffer_length, "bufferLength");
}
