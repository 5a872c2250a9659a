// A filter effect's mask data as a filter effects block holds one item: its identifier as a Pascal string,
// the item's version (1), the length of its body (eight bytes) and the body: the rectangle (top, left,
// bottom, right), the pixel depth, the channel count and an entry for each channel and for the user and
// sheet masks, then the mask's entry (a flag byte). The channel objects carry no samples, so each entry is
// written as not present (a zero flag): what the item holds of its own is its identifier, rectangle, depth
// and channel count.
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

constexpr int64_t kMostChannels = 56;  // what the format's readers take

// The item's bytes; false for values it cannot hold, with the managed exception where `refuse`.
bool item_bytes(void* self, std::vector<uint8_t>& out, bool refuse) {
    const int64_t channels = get_int(self, "MaxChannels"), depth = get_int(self, "PixelsDepth");
    if ((channels < 0 || channels > kMostChannels) && !refuse) return false;
    if ((depth != 8 && depth != 16 && depth != 32) && !refuse) return false;
    if (channels < 0 || channels > kMostChannels) {
        raise("System.ArgumentOutOfRangeException", "A filter effect's mask holds 0 to 56 channels. (Parameter 'MaxChannels')");
        return false;
    }
    if (depth != 8 && depth != 16 && depth != 32) {
        raise("System.ArgumentOutOfRangeException", "A filter effect's mask is 8, 16 or 32 bits deep. (Parameter 'PixelsDepth')");
        return false;
    }
    py::Value* guid = gen::property(self, "GUID");
    std::string id;
    if (guid != nullptr && guid->tag == py::Value::Tag::String)
        for (char16_t c : guid->text) id.push_back(c < 0x80 ? char(c) : '?');
    if (id.size() > 255) id.resize(255);
    out.push_back(uint8_t(id.size()));
    out.insert(out.end(), id.begin(), id.end());
    put_be(out, 1, 4);
    std::vector<uint8_t> body;
    int64_t x = 0, y = 0, w = 0, h = 0;
    py::Value* rect = gen::property(self, "Rectangle");
    if (rect != nullptr && rect->tag == py::Value::Tag::Object && rect->obj != nullptr) {
        void* r = new_handle(rect->obj);
        x = get_int(r, "X"), y = get_int(r, "Y"), w = get_int(r, "Width"), h = get_int(r, "Height");
        free_handle(r);
    }
    for (int64_t v : {y, x, y + h, x + w}) put_be(body, uint64_t(v), 4);
    put_be(body, uint64_t(depth), 4);
    put_be(body, uint64_t(channels), 4);
    for (int64_t k = 0; k < channels + 2; ++k) put_be(body, 0, 4);
    put_be(out, body.size(), 8);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0);  // no mask entry
    return true;
}

}  // namespace

void behaviour::FilterEffectMaskData__SaveData(void* self, void* stream_container) {
    if (object_of(self) == nullptr) return;
    std::vector<uint8_t> out;
    if (!item_bytes(self, out, true)) return;
    if (stream_container == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'streamContainer')");
        return;
    }
    containers::write_to_container(stream_container, out.data(), out.size());
}

int64_t behaviour::FilterEffectMaskData__get_Length(void* self) {
    std::vector<uint8_t> out;
    return object_of(self) != nullptr && item_bytes(self, out, false) ? int64_t(out.size()) : 0;
}
