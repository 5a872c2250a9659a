// A filter effect's mask data as a filter effects block holds one item: its identifier as a Pascal string,
// the item's version (1), the length of its body (eight bytes) and the body: the rectangle (top, left,
// bottom, right), the pixel depth, the channel count and an entry for each channel and for the user and
// sheet masks, then the mask's entry (a flag byte). The channel objects carry no samples, so each entry is
// written as not present (a zero flag): what the item holds of its own is its identifier, rectangle, depth
// and channel count. The resource holds a version (4 bytes) and the items, each after its length (8 bytes,
// the item padded to 4).
#include "psd/layers/filter_effect_masks.h"

#include "streams/containers.h"

#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>
#include <standin/collections.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "common/properties.h"
#include "interop.h"
#include "psd/psd_resources.h"
#include "standin/psdfile/bytes.h"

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

void* rectangle(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    void* rect = gen::new_instance(runtime_name::Rectangle);
    if (rect == nullptr) return nullptr;
    const int64_t values[4] = {left, top, int64_t(right) - left, int64_t(bottom) - top};
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k)
        if (py::Value* v = gen::property(rect, names[k])) *v = gen::of_int(int32_t(std::clamp<int64_t>(values[k], INT32_MIN, INT32_MAX)));
    return rect;
}

void put(void* obj, const char* name, void* value) {
    if (value == nullptr) return;
    if (py::Value* slot = gen::property(obj, name)) *slot = gen::of_handle(value);
    free_handle(value);
}

// One entry of the channels' part: null where it is not written, else a channel of its compression and
// length (the data skipped).
void* channel_entry(psdfile::Reader& r, int16_t id, int64_t depth) {
    if (r.u32("filter effects channel flag") == 0) return nullptr;
    const uint64_t length = r.u64("filter effects channel length");
    r.need(length, "filter effects channel");
    const uint16_t compression = length >= 2 ? uint16_t(r.here()[0] << 8 | r.here()[1]) : 0;
    r.skip(length, "filter effects channel");
    void* channel = gen::new_instance(runtime_name::ChannelInformation);
    if (channel == nullptr) return nullptr;
    put_int(channel, "ChannelID", id), put_int(channel, "CompressionMethod", compression);
    put_int(channel, "Length", int64_t(std::min<uint64_t>(length, INT64_MAX))), put_int(channel, "BitDepth", depth);
    return channel;
}

// One item of the payload as a mask's data.
void* mask_of(psdfile::Reader& rec) {
    const uint8_t n = rec.u8("filter effects id");
    rec.need(n, "filter effects id");
    py::Value guid;
    guid.tag = py::Value::Tag::String;
    for (uint8_t k = 0; k < n; ++k) guid.text.push_back(char16_t(rec.here()[k]));
    rec.skip(n, "filter effects id");
    rec.u32("filter effects version");
    const uint64_t part = rec.u64("filter effects channels");
    psdfile::Reader channels = rec.sub(part, "filter effects channels");
    const int32_t top = channels.i32("filter effects rectangle"), left = channels.i32("filter effects rectangle");
    const int32_t bottom = channels.i32("filter effects rectangle"), right = channels.i32("filter effects rectangle");
    const int64_t depth = channels.u32("filter effects depth");
    const uint32_t count = channels.u32("filter effects channel count");
    if (count > kMostChannels) throw psdfile::LoadError("filter effects channel count");
    void* mask = gen::new_instance(runtime_name::FilterEffectMaskData);
    if (mask == nullptr) return nullptr;
    *gen::property(mask, "GUID") = std::move(guid);
    put(mask, "Rectangle", rectangle(top, left, bottom, right));
    put_int(mask, "PixelsDepth", depth), put_int(mask, "MaxChannels", count);
    coll::Values written;
    for (uint32_t k = 0; k < count && !channels.at_end(); ++k)
        if (void* c = channel_entry(channels, int16_t(k), depth)) {
            written.push_back(gen::of_handle(c));
            free_handle(c);
        }
    put(mask, "Channels", coll::new_items(runtime_name::ChannelInformation_array, true, std::move(written)));
    if (!channels.at_end()) put(mask, "UserMask", channel_entry(channels, -2, depth));
    if (!channels.at_end()) put(mask, "SheetMask", channel_entry(channels, -3, depth));
    if (!rec.at_end() && rec.u8("filter mask flag") != 0) {
        const int32_t mt = rec.i32("filter mask rectangle"), ml = rec.i32("filter mask rectangle");
        const int32_t mb = rec.i32("filter mask rectangle"), mr = rec.i32("filter mask rectangle");
        put(mask, "MaskRectangle", rectangle(mt, ml, mb, mr));
    }
    return mask;
}

}  // namespace

namespace standin::filter_effect_masks {

void decode(void* self, const uint8_t* p, size_t n) {
    coll::Values masks;
    try {
        psdfile::Reader r(p, n);
        put_int(self, "Version", int32_t(r.u32("filter effects version")));
        while (r.remaining() >= 8) {
            const uint64_t length = r.u64("filter effects record");
            psdfile::Reader rec = r.sub(length, "filter effects record");
            r.skip(std::min<uint64_t>((4 - length % 4) % 4, r.remaining()), "filter effects padding");
            void* mask = mask_of(rec);
            if (mask == nullptr) break;
            masks.push_back(gen::of_handle(mask));
            free_handle(mask);
        }
    } catch (const psdfile::LoadError&) {  // the masks that read; the bytes are kept for the save
    }
    put(self, "FilterEffectMasks", coll::new_items(runtime_name::FilterEffectMaskData_array, true, std::move(masks)));
}

void encode(void* self, std::vector<uint8_t>& out) {
    put_be(out, uint64_t(uint32_t(get_int(self, "Version"))), 4);
    py::Value* slot = gen::property(self, "FilterEffectMasks");
    const coll::Values* masks = slot != nullptr ? gen::array_values(*slot) : nullptr;
    if (masks == nullptr) return;
    for (const py::Value& v : *masks) {
        if (v.tag != py::Value::Tag::Object || v.obj == nullptr) continue;
        void* mask = new_handle(v.obj);
        std::vector<uint8_t> item;
        if (item_bytes(mask, item, false)) {
            put_be(out, item.size(), 8);
            out.insert(out.end(), item.begin(), item.end());
            out.resize(out.size() + (4 - item.size() % 4) % 4, 0);
        }
        free_handle(mask);
    }
}

}  // namespace standin::filter_effect_masks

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
