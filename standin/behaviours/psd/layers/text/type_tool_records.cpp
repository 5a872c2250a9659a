// The records of the older type tool block, as its bytes hold them (big-endian): a font (its mark, font type,
// its name, family and style as Pascal strings, script, the count of design axes and a design vector value
// for each), a style (mark, face mark, size, tracking, kerning, leading, baseline shift, auto kerning and
// rotation flags) and a line's character (one UTF-16 unit).
#include "streams/containers.h"

#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <standin/python_side.h>

#include <string>
#include <vector>

#include "common/properties.h"
#include "interop.h"
#include "psd/psd_resources.h"

using namespace standin;
using namespace standin::props;
using psd_resources::put_be;

namespace {

constexpr int64_t kMostAxes = 16;  // design axes a font of the format names

void put_pascal(void* self, const char* name, std::vector<uint8_t>& out) {
    py::Value* v = gen::property(self, name);
    std::string text;
    if (v != nullptr && v->tag == py::Value::Tag::String)
        for (char16_t c : v->text) text.push_back(c < 0x100 ? char(c) : '?');
    if (text.size() > 255) text.resize(255);
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

bool font_bytes(void* self, std::vector<uint8_t>& out) {
    const int64_t axes = get_int(self, "DesignAxes");
    if (axes < 0 || axes > kMostAxes) {
        raise("System.ArgumentOutOfRangeException", "A font names 0 to 16 design axes. (Parameter 'DesignAxes')");
        return false;
    }
    put_be(out, uint64_t(get_int(self, "MarkValue")), 2);
    put_be(out, uint64_t(get_int(self, "FontTypeData")), 4);
    for (const char* name : {"FontName", "FontFamily", "FontStyle"}) put_pascal(self, name, out);
    put_be(out, uint64_t(get_int(self, "ScriptValue")), 2);
    put_be(out, uint64_t(axes), 4);
    for (int64_t k = 0; k < axes; ++k) put_be(out, uint64_t(get_int(self, "DesignVectorValue")), 4);
    return true;
}

void style_bytes(void* self, std::vector<uint8_t>& out) {
    put_be(out, uint64_t(get_int(self, "MarkValue")), 2);
    put_be(out, uint64_t(get_int(self, "FaceMarkValue")), 2);
    for (const char* name : {"SizeValue", "TrackingValue", "KerningValue", "LeadingValue", "BaseShiftValue"})
        put_be(out, uint64_t(get_int(self, name)), 4);
    out.push_back(get_int(self, "AutoKern") != 0 ? 1 : 0);
    out.push_back(get_int(self, "RotateDown") != 0 ? 1 : 0);
}

bool write_out(void* stream_container, const std::vector<uint8_t>& bytes) {
    if (stream_container == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'streamContainer')");
        return false;
    }
    return containers::write_to_container(stream_container, bytes.data(), bytes.size());
}

bool version_taken(int32_t psd_version) {
    if (psd_version == 1 || psd_version == 2) return true;
    raise("System.ArgumentOutOfRangeException", "The PSD version is 1 (PSD) or 2 (PSB). (Parameter 'psdVersion')");
    return false;
}

}  // namespace

void behaviour::TypeToolFontInfo__Save(void* self, void* stream_container) {
    std::vector<uint8_t> out;
    if (object_of(self) != nullptr && font_bytes(self, out)) write_out(stream_container, out);
}

int32_t behaviour::TypeToolFontInfo__get_Length(void* self) {
    std::vector<uint8_t> out;
    return object_of(self) != nullptr && font_bytes(self, out) ? int32_t(out.size()) : 0;
}

void behaviour::TypeToolStyleInfo__Save(void* self, void* stream_container, int32_t psd_version) {
    if (object_of(self) == nullptr || !version_taken(psd_version)) return;
    std::vector<uint8_t> out;
    style_bytes(self, out);
    write_out(stream_container, out);
}

void behaviour::TypeToolLineInfo__Save(void* self, void* stream_container, int32_t psd_version) {
    if (object_of(self) == nullptr || !version_taken(psd_version)) return;
    std::vector<uint8_t> out;
    put_be(out, uint64_t(get_int(self, "Char")), 2);
    write_out(stream_container, out);
}
