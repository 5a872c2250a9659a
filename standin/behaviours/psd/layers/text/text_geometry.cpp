// A text layer under a geometric operation of its document (resize, crop, turn, rotation, flip): its text's
// transform goes through the operation's map (the box, a path's points and the warp stay in the text's own
// coordinates, which the transform maps), so that the text drawn anew stands where the operation put its
// pixels, and the save writes the transform that matches them into the type tool block.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>

#include "psd/documents.h"
#include "psd/layers/geometry_blocks.h"
#include "psd/layers/text/text_model.h"
#include "psd/layers/text/text_runs.h"
#include "psd/psd_documents.h"
#include "standin/psdfile/bytes.h"

using namespace standin;
using Tag = py::Value::Tag;

namespace standin::text_model {

namespace {

// The transform `t` (xx, xy, yx, yy, tx, ty: (x, y) to (xx x + yx y + tx, xy x + yy y + ty)) moved by (dx, dy), then carried through the map.
void carried(const geometry::PointMap& map, const double (&t)[6], double dx, double dy, double (&out)[6]) {
    double a, b, d, e;
    map.linear(a, b, d, e);
    double tx, ty;
    map.apply(t[4] + dx, t[5] + dy, tx, ty);
    const double m[6] = {a * t[0] + b * t[1], d * t[0] + e * t[1], a * t[2] + b * t[3], d * t[2] + e * t[3], tx, ty};
    std::copy(m, m + 6, out);
}

// The transform given to the layer (TransformMatrix), where one of six numbers was.
bool given_transform(void* layer, double (&out)[6]) {
    const py::Value* m = psd_files::find(layer, "TransformMatrix");
    const coll::Values* values = m != nullptr && m->tag == Tag::Object ? gen::array_values(*m) : nullptr;
    if (values == nullptr || values->size() != 6) return false;
    for (size_t k = 0; k < 6; ++k) out[k] = gen::double_of((*values)[k]);
    return true;
}

bool give_transform(void* layer, const double (&t)[6]) {
    coll::Values values;
    for (double v : t) values.push_back(gen::of_double(v));
    void* array = coll::new_items(runtime_name::double_array, true, std::move(values));
    if (array == nullptr) return false;
    psd_files::set(layer, "TransformMatrix", gen::of_handle(array));
    free_handle(array);
    return true;
}

int64_t pair(int64_t a, int64_t b) { return int64_t(uint64_t(uint32_t(a)) << 32 | uint32_t(b)); }

// Carries the text layer's type data through the map, before the operation moves its blocks and bounds (the
// layer still stands where it stood): a loaded layer's block transform, moved first by the move it was given
// since its block's coordinates were its place (which its type tool block then takes too), a transform or an
// update_text place given to it; a made layer's transform (its place and rectangle, else the one given). Where
// the layer's pixels were its drawing of its text, they stay so: the operation resamples them, and the layer is
// drawn anew only when its text changes again. False with a managed exception.
bool carry_text(void* layer, const geometry::PointMap& map) {
    if (!psd_files::is_type(layer, documents::kTextLayerType)) return true;
    const py::Value* kept = psd_files::find(layer, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
    if (runs != nullptr && !runs->whole) return true;  // its block's transform alone goes with the operation
    psdfile::TypeData was, before;
    double dx = 0, dy = 0;
    if (runs != nullptr) {
        was = runs->data();
        const int64_t placed = psd_files::get_int(layer, psd_files::kPlacedAt, pair(runs->left, runs->top));
        dx = double(psd_files::get_int(layer, "Left") - int32_t(uint64_t(placed) >> 32));
        dy = double(psd_files::get_int(layer, "Top") - int32_t(uint32_t(placed)));
    } else {
        keep_made_rectangle(layer);
        int32_t rect[4];
        made_rectangle(layer, rect);
        was.transform[4] = rect[0], was.transform[5] = rect[1];
        double given[6];
        if (given_transform(layer, given)) std::copy(given, given + 6, was.transform);
    }
    double scratch[6];
    const bool placed = given_transform(layer, scratch) || psd_files::find(layer, "(update_text position)") != nullptr;
    // A loaded layer whose text data was never made was never drawn here nor given a place: its block's
    // transform is all it has.
    const py::Value* data = psd_files::find(layer, "TextData");
    const bool edited = runs == nullptr || placed || (data != nullptr && data->tag != Tag::Null);
    if (edited && !current(layer, was, before)) return false;
    const bool drawn = edited && drawn_from(layer, before, dx, dy);
    // What the layer's type data stand at now, carried: the block's own (a loaded layer's) and the one the
    // portions make (a transform or place given to the layer, a made layer's).
    if (runs != nullptr) {
        double at[6];
        carried(map, was.transform, dx, dy, at);
        psd_files::set(layer, text_runs::kProperty, py::Value::of_object(new text_runs::Runs(*runs, at)));
        // The move settled into the type tool block, which the operation then carries as it carried the data.
        if (dx != 0 || dy != 0) {
            const bool moved = geometry::edit_blocks(
                layer, [](const std::string& key) { return key == "TySh"; },
                [&](const std::string&, std::vector<uint8_t>& payload) {
                    if (payload.size() < 2 + 48) return false;
                    psdfile::put_be_double(&payload[2 + 32], psdfile::be_double(&payload[2 + 32]) + dx);
                    psdfile::put_be_double(&payload[2 + 40], psdfile::be_double(&payload[2 + 40]) + dy);
                    return true;
                });
            if (!moved) return false;
        }
        psd_files::set(layer, psd_files::kPlacedAt,
                       gen::of_int(pair(psd_files::get_int(layer, "Left"), psd_files::get_int(layer, "Top"))));
    }
    if (runs == nullptr || placed) {
        double at[6];
        carried(map, before.transform, runs != nullptr ? dx : 0, runs != nullptr ? dy : 0, at);
        if (!give_transform(layer, at)) return false;
        psd_files::set(layer, "(update_text position)", py::Value());
    }
    if (drawn) {
        const py::Value* now_kept = psd_files::find(layer, text_runs::kProperty);
        const auto* now_runs = now_kept != nullptr && now_kept->tag == Tag::Object ? dynamic_cast<const text_runs::Runs*>(now_kept->obj) : nullptr;
        psdfile::TypeData from = now_runs != nullptr ? now_runs->data() : was, after;
        if (now_runs == nullptr) given_transform(layer, from.transform);
        if (!current(layer, from, after)) return false;
        set_drawn_from(layer, after);
    }
    return true;
}

[[maybe_unused]] const bool kCarried = (geometry::set_carrying_hook(carry_text), true);

}  // namespace

}  // namespace standin::text_model
