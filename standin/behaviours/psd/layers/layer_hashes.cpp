// LayerHashCalculator: three hashes of one layer, each over what the layer is in one respect, as it stands
// when asked: its channels (its pixels' size and their alpha, red, green and blue, wherever the layer lies; of
// a layer kept at its document's depth, its planes' samples), its blending (blend mode, opacity, fill opacity,
// clipping, how its clipped elements blend, and its effects block) and its content (its kind, its channels
// and the blocks it is drawn from: every block but its name, ids, sheet colour, locks, dates, metadata,
// section and blending blocks). Layers equal in a respect hash equal, a save and a reload keep them, and no
// address or time enters them.
#include "psd/psd_documents.h"
#include "psd/psd_files.h"
#include "psd/psd_resources.h"

#include <behaviour/fileformats_psd_layers.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/rasters.h"
#include "standin/imaging/deep.h"
#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr char kLayer[] = "(layer)";

// FNV-1a over 64 bits, folded to 32 at the end.
struct Hash {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 0x100000001B3ull;
    }
    void add(uint64_t v) { add(&v, sizeof v); }
    void add(const std::string& s) { add(uint64_t(s.size())), add(s.data(), s.size()); }
    int32_t value() const { return int32_t(uint32_t(h ^ (h >> 32))); }
};

// The layer the calculator was made for (a new handle), or null with the managed exception.
void* layer_of(void* self) {
    const Value* v = psd_files::find(self, kLayer);
    if (v == nullptr || v->tag != Value::Tag::Object || v->obj == nullptr) {
        raise("System.InvalidOperationException", "The hash calculator has no layer.");
        return nullptr;
    }
    return new_handle(v->obj);
}

bool add_channels(void* layer, Hash& h) {
    // A layer kept at its document's depth or in another mode: its planes' samples as they are.
    if (psdfile::Document header; rasters::at_depth(layer, header)) {
        imaging::DeepImage* planes = nullptr;
        if (!rasters::deep(layer, planes)) return false;
        if (planes != nullptr) {
            h.add(uint64_t(uint32_t(planes->width)) << 32 | uint32_t(planes->height));
            h.add(uint64_t(planes->bytes) << 32 | uint32_t(planes->colours));
            for (int k = 0; k < planes->plane_count(); ++k) h.add(planes->planes[size_t(k)].data(), planes->count() * planes->bytes);
            return true;
        }
    }
    const uint32_t* px = nullptr;
    int32_t width = 0, height = 0;
    if (!rasters::view(layer, px, width, height)) return false;
    h.add(uint64_t(uint32_t(width)) << 32 | uint32_t(height));
    // the pixels a word at a time: each word holds a pixel's alpha, red, green and blue
    for (size_t k = 0, n = size_t(width) * size_t(height); px != nullptr && k < n; ++k) h.h = (h.h ^ px[k]) * 0x100000001B3ull;
    return true;
}

bool effects_key(const std::string& key) { return key == "lfx2" || key == "lmfx" || key == "lfxs" || key == "lrFX"; }

// Blocks that say nothing of what the layer draws (its effects are its blending's).
bool beside_content(const std::string& key) {
    static const char* const kKeys[] = {"luni", "lyid", "lnsr", "lclr", "lspf", "cust", "shmd", "fxrp", "lsct", "lsdk",
                                        "iOpa", "clbl", "infx", "knko", "brst", "tsly", "lyvr", "FXid", "fxid"};
    for (const char* k : kKeys)
        if (key == k) return true;
    return effects_key(key);
}

// Each block of the layer as it stands (its resources where they were made, else its record's), in order, that
// `wanted`; false with a managed exception.
template <class Wanted>
bool add_blocks(void* layer, Hash& h, Wanted wanted) {
    if (const Value* given = psd_files::find(layer, "Resources")) {
        const coll::Values* items = gen::array_values(*given);
        for (size_t k = 0; items != nullptr && k < items->size(); ++k) {
            const Value& v = (*items)[k];
            if (v.tag != Value::Tag::Object || v.obj == nullptr) continue;
            void* resource = new_handle(v.obj);
            std::string signature, key;
            std::vector<uint8_t> payload;
            const bool read = psd_resources::layer_block(resource, signature, key, payload);
            free_handle(resource);
            if (py::py_error_pending()) return false;
            if (read && wanted(key)) h.add(key), h.add(uint64_t(payload.size())), h.add(payload.data(), payload.size());
        }
    } else if (const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(layer)) {
        for (const psdfile::TaggedBlock& b : *blocks)
            if (wanted(b.key)) h.add(b.key), h.add(uint64_t(b.data.size())), h.add(b.data.data(), b.data.size());
    }
    return true;
}

template <class F>
int32_t hash_of(void* self, F f) {
    void* layer = layer_of(self);
    if (layer == nullptr) return 0;
    Hash h;
    const bool ok = f(layer, h) && !py::py_error_pending();
    free_handle(layer);
    return ok ? h.value() : 0;
}

}  // namespace

void* behaviour::LayerHashCalculator__ctor(void* layer) {
    if (layer == nullptr) return raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'layer')"), nullptr;
    void* made = gen::new_instance(runtime_name::LayerHashCalculator);
    if (made != nullptr) psd_files::set(made, kLayer, gen::of_handle(layer));
    return made;
}

int32_t behaviour::LayerHashCalculator__GetChannelsHash(void* self) {
    return hash_of(self, [](void* layer, Hash& h) { return add_channels(layer, h); });
}

int32_t behaviour::LayerHashCalculator__GetBlendingHash(void* self) {
    return hash_of(self, [](void* layer, Hash& h) {
        h.add(behaviour::Layer__get_BlendModeKey(layer));
        h.add(behaviour::Layer__get_Opacity(layer));
        h.add(uint64_t(uint32_t(behaviour::Layer__get_FillOpacity(layer))));
        h.add(behaviour::Layer__get_Clipping(layer));
        h.add(behaviour::Layer__get_BlendClippedElements(layer));
        return !py::py_error_pending() && add_blocks(layer, h, effects_key);
    });
}

int32_t behaviour::LayerHashCalculator__GetContentHash(void* self) {
    return hash_of(self, [](void* layer, Hash& h) {
        const Object* o = object_of(layer);
        h.add(o != nullptr ? o->type()->full_name : std::string());
        return add_channels(layer, h) && add_blocks(layer, h, [](const std::string& key) { return !beside_content(key); });
    });
}
