// The placed resources' values (placed_values.h): read from the smart object block's descriptor ('SoLd',
// 'SoLE': 'Trnf', 'nonAffineTransform', 'warp') or the placed layer block ('PlLd': the corners at their
// place, then the warp descriptor), and written back into the block as read, value by value, only where
// they differ from what it holds, so that an unchanged resource gives back its block byte for byte. A
// resource read from a smart-object layer's block keeps a link to the layer (cleared as the layer dies);
// setting its corners, mesh or warp values checks them and draws that layer anew.
#include "psd/layers/smartobjects/placed_values.h"
#include "standin/psdfile/bytes.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/generic.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "psd/layers/layer_tree.h"
#include "psd/psd_documents.h"
#include "psd/psd_resources.h"
#include "standin/imaging/quad_sampling.h"
#include "standin/imaging/warp.h"
#include "standin/psdfile/descriptor_tree.h"

namespace standin::placed_values {

namespace {

using psdfile::DNode;
using py::Value;

constexpr char kOwner[] = "(placed layer)";    // a placed resource's link to the layer it was read from
constexpr char kHold[] = "(placed resources)";  // the layer's hold on that link, which clears it as it dies
constexpr char kStyle[] = "(warp style)";
constexpr char kRotate[] = "(warp rotate)";
constexpr char kSize[] = "(contents size)";  // 'Sz  ': the contents' width and height the corners place
constexpr char kBounds[] = "(warp bounds)";  // the warp's bounds: left, top, right, bottom
constexpr int kDoubles = 39;  // the read-back kind of a double array

class Hold final : public Object {
public:
    explicit Hold(Object* layer) : Object(rasters::kept_type()), link(new layer_tree::GroupLink) {
        link->add_ref();
        link->group = layer;
    }
    ~Hold() override {
        link->group = nullptr;
        link->release();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    layer_tree::GroupLink* const link;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool smart_block(const uint8_t* p, size_t n) { return n >= 16 && (std::memcmp(p, "soLD", 4) == 0) && be32(p + 8) == 16; }
bool placed_block(const uint8_t* p, size_t n) { return n >= 9 && std::memcmp(p, "plcL", 4) == 0; }
// Where a placed layer block's corners lie: after its type, version, id (a Pascal string) and four numbers.
size_t corners_at(const uint8_t* p) { return 8 + 1 + size_t(p[8]) + 16; }

void put_doubles(void* self, const char* name, const std::vector<double>& values) {
    coll::Values items;
    for (double d : values) items.push_back(gen::of_double(d));
    void* array = coll::new_items(runtime_name::double_array, true, std::move(items));
    if (array == nullptr) return;
    if (Value* slot = gen::property(self, name)) *slot = gen::of_handle(array);
    free_handle(array);
}
bool doubles_of(void* self, const char* name, std::vector<double>& out) {
    out.clear();
    const Value* v = psd_files::find(self, name);
    const coll::Values* items = v != nullptr ? gen::array_values(*v) : nullptr;
    if (items == nullptr) return false;
    for (const Value& item : *items) out.push_back(gen::double_of(item));
    return true;
}
void put_text(void* self, const char* name, const std::string& text) {
    Value v;
    v.tag = Value::Tag::String;
    v.text.assign(text.begin(), text.end());
    if (Value* slot = gen::property(self, name)) *slot = v;
}
std::string text_of(void* self, const char* name) {
    const Value* v = psd_files::find(self, name);
    return v != nullptr && v->tag == Value::Tag::String ? to_utf8(v->text) : std::string();
}

// A list of eight (or sixteen) numbers of a descriptor: a 'VlLs' of them, or unit values ('UnFl').
bool numbers_of(const DNode* n, std::vector<double>& out) {
    out.clear();
    if (n == nullptr) return false;
    if (n->type == "VlLs") {
        for (const DNode& item : n->items) out.push_back(item.number(0));
        return true;
    }
    if (n->type == "UnFl" && n->raw.size() >= 8) {
        const size_t count = std::min<size_t>(be32(&n->raw[4]), (n->raw.size() - 8) / 8);
        for (size_t k = 0; k < count; ++k) out.push_back(psdfile::be_double(&n->raw[8 + 8 * k]));
        return true;
    }
    return false;
}
// Where the unit values of `key` lie in an object array's bytes ('ObAr', as the writer saves a mesh: a count,
// the object's class name and id, its items; each of the mesh's a list of unit values): the offset of its
// first number and their count; false where the bytes hold anything else.
bool array_numbers_at(const DNode& n, const char* key, size_t& at, size_t& count) {
    if (n.type != "ObAr") return false;
    const std::vector<uint8_t>& b = n.raw;
    size_t p = 4;
    auto u32 = [&](uint32_t& v) {
        if (p + 4 > b.size()) return false;
        v = be32(&b[p]), p += 4;
        return true;
    };
    auto id = [&](std::string* out) {  // a key or class id: its length, or 0 and four characters
        uint32_t len = 0;
        if (!u32(len)) return false;
        const size_t size = len == 0 ? 4 : len;
        if (size > b.size() - p) return false;
        if (out != nullptr) out->assign(reinterpret_cast<const char*>(&b[p]), size);
        p += size;
        return true;
    };
    uint32_t chars = 0, items = 0;
    if (!u32(chars) || uint64_t(chars) * 2 > b.size() - p) return false;
    p += size_t(chars) * 2;
    if (!id(nullptr) || !u32(items)) return false;
    for (uint32_t k = 0; k < items; ++k) {
        std::string name;
        if (!id(&name) || p + 12 > b.size() || std::memcmp(&b[p], "UnFl", 4) != 0) return false;
        p += 8;  // the type and the unit
        uint32_t values = 0;
        if (!u32(values) || uint64_t(values) * 8 > b.size() - p) return false;
        if (name == key) {
            at = p, count = values;
            return true;
        }
        p += size_t(values) * 8;
    }
    return false;
}

// The mesh's numbers of `key` ("Hrzn", "Vrtc"), in either form the mesh is saved in.
bool mesh_numbers(const DNode* mesh, const char* key, std::vector<double>& out) {
    size_t at = 0, count = 0;
    if (mesh == nullptr || !array_numbers_at(*mesh, key, at, count)) return mesh != nullptr && numbers_of(mesh->find(key), out);
    out.clear();
    for (size_t k = 0; k < count; ++k) out.push_back(psdfile::be_double(&mesh->raw[at + 8 * k]));
    return true;
}

void write_numbers(DNode& n, const std::vector<double>& values) {
    std::vector<double> now;
    if (numbers_of(&n, now) && now == values) return;
    if (n.type == "VlLs" && n.items.size() == values.size()) {
        for (size_t k = 0; k < values.size(); ++k)
            if (n.items[k].number(std::nan("")) != values[k]) n.items[k].set_double(values[k]);
        return;
    }
    n.type = "UnFl";  // the mesh's form: unit values in pixels
    n.items.clear(), n.head.clear();
    n.raw.assign({'#', 'P', 'x', 'l'});
    n.raw.resize(8 + 8 * values.size());
    const uint32_t count = uint32_t(values.size());
    for (int k = 0; k < 4; ++k) n.raw[4 + size_t(k)] = uint8_t(count >> (24 - 8 * k));
    for (size_t k = 0; k < values.size(); ++k) psdfile::put_be_double(&n.raw[8 + 8 * k], values[k]);
}

void read_warp(void* self, const DNode& warp) {
    if (Value* slot = gen::property(self, "Value")) *slot = gen::of_double(warp.num("warpValue", 0));
    if (Value* slot = gen::property(self, "Perspective")) *slot = gen::of_double(warp.num("warpPerspective", 0));
    if (Value* slot = gen::property(self, "PerspectiveOther")) *slot = gen::of_double(warp.num("warpPerspectiveOther", 0));
    put_text(self, kStyle, warp.enum_of("warpStyle"));
    put_text(self, kRotate, warp.enum_of("warpRotate"));
    if (const DNode* b = warp.find("bounds"); b != nullptr && b->is_object())
        put_doubles(self, kBounds, {b->num("Left", 0), b->num("Top ", 0), b->num("Rght", 0), b->num("Btom", 0)});
    const DNode* custom = warp.find("customEnvelopeWarp");
    const DNode* mesh = custom != nullptr ? custom->find("meshPoints") : nullptr;
    std::vector<double> xs, ys;
    if (mesh == nullptr || !mesh_numbers(mesh, "Hrzn", xs) || !mesh_numbers(mesh, "Vrtc", ys) ||
        xs.size() != 16 || ys.size() != 16) {
        // A warp without a mesh of its own: the flat mesh of its bounds, which a custom warp starts from.
        const DNode* b = warp.find("bounds");
        imaging::Point2 flat[16];
        imaging::flat_mesh(b != nullptr ? b->num("Left", 0) : 0, b != nullptr ? b->num("Top ", 0) : 0,
                           b != nullptr ? b->num("Rght", 0) : 0, b != nullptr ? b->num("Btom", 0) : 0, flat);
        xs.clear(), ys.clear();
        for (const imaging::Point2& q : flat) xs.push_back(q.x), ys.push_back(q.y);
    }
    put_doubles(self, "HorizontalMeshPoints", xs);
    put_doubles(self, "VerticalMeshPoints", ys);
}

void write_number(DNode& warp, const char* key, double v) {
    DNode* n = warp.find(key);
    if (n != nullptr ? n->number(std::nan("")) != v : v != 0) warp.item(key).set_number(v, "doub");
}

void write_warp(void* self, DNode& warp) {
    std::vector<double> box;
    if (DNode* b = warp.find("bounds"); b != nullptr && b->is_object() && doubles_of(self, kBounds, box) && box.size() == 4) {
        const char* keys[] = {"Left", "Top ", "Rght", "Btom"};
        for (size_t k = 0; k < 4; ++k)
            if (b->num(keys[k], std::nan("")) != box[k]) b->item(keys[k]).set_number(box[k], "doub");
    }
    write_number(warp, "warpValue", psd_files::get_double(self, "Value", 0));
    write_number(warp, "warpPerspective", psd_files::get_double(self, "Perspective", 0));
    write_number(warp, "warpPerspectiveOther", psd_files::get_double(self, "PerspectiveOther", 0));
    const std::string style = text_of(self, kStyle), rotate = text_of(self, kRotate);
    if (!style.empty() && style != warp.enum_of("warpStyle")) warp.item("warpStyle").set_enum("warpStyle", style.c_str());
    if (!rotate.empty() && rotate != warp.enum_of("warpRotate")) warp.item("warpRotate").set_enum("Ornt", rotate.c_str());
    std::vector<double> xs, ys;
    if (!doubles_of(self, "HorizontalMeshPoints", xs) || !doubles_of(self, "VerticalMeshPoints", ys) || xs.size() != 16 ||
        ys.size() != 16)
        return;
    DNode* custom = warp.find("customEnvelopeWarp");
    if (custom == nullptr) {
        if (style != "warpCustom") return;
        custom = &warp.item("customEnvelopeWarp");
        custom->set_object("customEnvelope");
    }
    DNode* mesh = custom->find("meshPoints");
    if (mesh == nullptr) {
        mesh = &custom->item("meshPoints");
        mesh->set_object("rationalPoint");
    }
    // The writer's object array keeps its form, its numbers written in place.
    size_t hx = 0, nx = 0, vy = 0, ny = 0;
    if (array_numbers_at(*mesh, "Hrzn", hx, nx) && array_numbers_at(*mesh, "Vrtc", vy, ny) && nx == 16 && ny == 16) {
        for (size_t k = 0; k < 16; ++k) {
            if (psdfile::be_double(&mesh->raw[hx + 8 * k]) != xs[k]) psdfile::put_be_double(&mesh->raw[hx + 8 * k], xs[k]);
            if (psdfile::be_double(&mesh->raw[vy + 8 * k]) != ys[k]) psdfile::put_be_double(&mesh->raw[vy + 8 * k], ys[k]);
        }
        return;
    }
    if (!mesh->is_object()) mesh->set_object("rationalPoint");  // a mesh of another form made anew
    write_numbers(mesh->item("Hrzn"), xs);
    write_numbers(mesh->item("Vrtc"), ys);
}

}  // namespace

void decode(void* self, const uint8_t* p, size_t n) {
    if (smart_block(p, n)) {
        DNode root;
        if (!psdfile::read_tree(p + 12, n - 12, root)) return;
        std::vector<double> v;
        if (numbers_of(root.find("Trnf"), v)) put_doubles(self, "TransformMatrix", v);
        if (numbers_of(root.find("nonAffineTransform"), v)) put_doubles(self, "NonAffineTransformMatrix", v);
        if (const DNode* size = root.find("Sz  "); size != nullptr && size->is_object())
            put_doubles(self, kSize, {size->num("Wdth", 0), size->num("Hght", 0)});
        if (const DNode* warp = root.find("warp"); warp != nullptr && warp->is_object()) read_warp(self, *warp);
    } else if (placed_block(p, n)) {
        const size_t at = corners_at(p);
        if (n < at + 64) return;
        std::vector<double> v;
        for (int k = 0; k < 8; ++k) v.push_back(psdfile::be_double(p + at + 8 * size_t(k)));
        put_doubles(self, "TransformMatrix", v);
        DNode warp;
        if (n >= at + 72 && psdfile::read_tree(p + at + 72, n - at - 72, warp)) read_warp(self, warp);
    }
}

void encode(void* self, std::vector<uint8_t>& out) {
    const Value* data = psd_files::find(self, "Data");
    out = data != nullptr && data->tag == Value::Tag::Bytes ? data->bytes : std::vector<uint8_t>();
    const uint8_t* p = out.data();
    const size_t n = out.size();
    std::vector<double> v;
    if (smart_block(p, n)) {
        DNode root;
        size_t used = 0;
        if (!psdfile::read_tree(p + 12, n - 12, root, &used)) return;
        if (doubles_of(self, "TransformMatrix", v) && v.size() == 8 && root.find("Trnf") != nullptr)
            write_numbers(root.item("Trnf"), v);
        if (doubles_of(self, "NonAffineTransformMatrix", v) && root.find("nonAffineTransform") != nullptr)
            write_numbers(root.item("nonAffineTransform"), v);
        if (DNode* size = root.find("Sz  "); size != nullptr && size->is_object() && doubles_of(self, kSize, v) && v.size() == 2) {
            if (size->num("Wdth", std::nan("")) != v[0]) size->item("Wdth").set_number(v[0], "doub");
            if (size->num("Hght", std::nan("")) != v[1]) size->item("Hght").set_number(v[1], "doub");
        }
        if (DNode* warp = root.find("warp"); warp != nullptr && warp->is_object()) write_warp(self, *warp);
        DNode given;
        if (const Value* fx = psd_files::find(self, kFilterStack); fx != nullptr && fx->tag == Value::Tag::Bytes &&
                                                                   psdfile::read_tree(fx->bytes.data(), fx->bytes.size(), given))
            if (const DNode* stack = given.find("filterFX")) root.item("filterFX") = *stack;
        std::vector<uint8_t> written(out.begin(), out.begin() + 12);
        psdfile::write_tree(root, written);
        written.insert(written.end(), out.begin() + 12 + std::ptrdiff_t(used), out.end());
        out = std::move(written);
    } else if (placed_block(p, n)) {
        const size_t at = corners_at(p);
        if (n < at + 64) return;
        if (doubles_of(self, "TransformMatrix", v) && v.size() == 8)
            for (size_t k = 0; k < 8; ++k)
                if (psdfile::be_double(&out[at + 8 * k]) != v[k]) psdfile::put_be_double(&out[at + 8 * k], v[k]);
        DNode warp;
        size_t used = 0;
        if (n < at + 72 || !psdfile::read_tree(p + at + 72, n - at - 72, warp, &used)) return;
        write_warp(self, warp);
        std::vector<uint8_t> written(out.begin(), out.begin() + std::ptrdiff_t(at + 72));
        psdfile::write_tree(warp, written);
        written.insert(written.end(), out.begin() + std::ptrdiff_t(at + 72 + used), out.end());
        out = std::move(written);
    }
}

void* owner_of(void* self) { return linked_layer(psd_files::find(self, kOwner)); }

void* linked_layer(const Value* link) {
    auto* l = link != nullptr && link->tag == Value::Tag::Object ? dynamic_cast<layer_tree::GroupLink*>(link->obj) : nullptr;
    return l != nullptr && l->group != nullptr ? new_handle(l->group) : nullptr;
}

WarpValues warp_of(void* self) { return {text_of(self, kStyle), text_of(self, kRotate)}; }
void set_warp(void* self, const WarpValues& w) {
    put_text(self, kStyle, w.style);
    put_text(self, kRotate, w.rotate);
}

namespace {

bool is_placed(Object* obj) {
    return psd_files::is_type_object(obj, runtime_name::SoLdResource) ||
           psd_files::is_type_object(obj, runtime_name::SoLeResource) ||
           psd_files::is_type_object(obj, runtime_name::PlLdResource);
}

// The layer's hold (made at the first link asked for; a copy's own, not the one it copied).
Hold* hold_of(void* layer) {
    if (auto* hold = layer_tree::kept<Hold>(object_of(layer), kHold); hold != nullptr && hold->link->group == object_of(layer))
        return hold;
    auto* hold = new Hold(object_of(layer));
    psd_files::set(layer, kHold, Value::of_object(hold));
    return hold;
}

// A smart-object layer's resources, just made from its blocks, are linked to it.
void link_resources(void* layer) {
    if (!psd_files::is_type(layer, runtime_name::SmartObjectLayer)) return;
    const Value* given = psd_files::find(layer, "Resources");
    const coll::Values* items = given != nullptr ? gen::array_values(*given) : nullptr;
    if (items == nullptr) return;
    const Value link = layer_link(layer);
    for (const Value& v : *items)
        if (v.tag == Value::Tag::Object && is_placed(v.obj))
            if (auto* inst = dynamic_cast<gen::Instance*>(v.obj)) inst->props[kOwner] = link;
}

}  // namespace

Value layer_link(void* layer) { return Value::of_object(hold_of(layer)->link); }
void relink(void* layer) { link_resources(layer); }

void* placed_resource(void* layer) {
    if (psd_files::kept_record(layer) == nullptr && psd_files::find(layer, "Resources") == nullptr) return nullptr;
    void* made = behaviour::Layer__get_Resources(layer);
    if (made == nullptr) return nullptr;
    free_handle(made);
    const Value* slot = psd_files::find(layer, "Resources");
    const coll::Values* items = slot != nullptr ? gen::array_values(*slot) : nullptr;
    if (items == nullptr) return nullptr;
    // The smart object block is the one drawn where a layer holds both.
    Object* found = nullptr;
    for (const Value& v : *items) {
        if (v.tag != Value::Tag::Object) continue;
        if (psd_files::is_type_object(v.obj, runtime_name::SoLdResource) ||
            psd_files::is_type_object(v.obj, runtime_name::SoLeResource))
            return new_handle(v.obj);
        if (found == nullptr && psd_files::is_type_object(v.obj, runtime_name::PlLdResource)) found = v.obj;
    }
    return found != nullptr ? new_handle(found) : nullptr;
}

namespace {

bool smart_resource(Object* obj) {
    return psd_files::is_type_object(obj, runtime_name::SoLdResource) || psd_files::is_type_object(obj, runtime_name::SoLeResource);
}

// Every placed resource of the layer, new handles (its resources made from its blocks first).
std::vector<void*> placed_resources(void* layer) {
    std::vector<void*> out;
    if (psd_files::kept_record(layer) == nullptr && psd_files::find(layer, "Resources") == nullptr) return out;
    void* made = behaviour::Layer__get_Resources(layer);
    if (made == nullptr) return out;
    free_handle(made);
    const Value* slot = psd_files::find(layer, "Resources");
    if (const coll::Values* items = slot != nullptr ? gen::array_values(*slot) : nullptr)
        for (const Value& v : *items)
            if (v.tag == Value::Tag::Object && is_placed(v.obj)) out.push_back(new_handle(v.obj));
    return out;
}

void copy_value(void* from, void* to, const char* name) {
    const Value* v = psd_files::find(from, name);
    if (v == nullptr) return;
    if (Value* slot = gen::property(to, name)) *slot = *v;
}

}  // namespace

void contents_resized(void* layer, double from_width, double from_height, double width, double height) {
    if (!(from_width > 0) || !(from_height > 0)) return;
    const double fx = width / from_width, fy = height / from_height;
    std::vector<double> v;
    for (void* r : placed_resources(layer)) {
        if (doubles_of(r, kSize, v) && v.size() == 2) put_doubles(r, kSize, {width, height});
        if (doubles_of(r, kBounds, v) && v.size() == 4) put_doubles(r, kBounds, {v[0] * fx, v[1] * fy, v[2] * fx, v[3] * fy});
        if (doubles_of(r, "HorizontalMeshPoints", v)) {
            for (double& d : v) d *= fx;
            put_doubles(r, "HorizontalMeshPoints", v);
        }
        if (doubles_of(r, "VerticalMeshPoints", v)) {
            for (double& d : v) d *= fy;
            put_doubles(r, "VerticalMeshPoints", v);
        }
        free_handle(r);
    }
}

void mirror(void* self) {
    void* layer = owner_of(self);
    if (layer == nullptr) return;
    const bool smart = smart_resource(object_of(self));
    std::vector<double> corners;
    if (!smart || !doubles_of(self, "NonAffineTransformMatrix", corners) || corners.size() != 8)
        doubles_of(self, "TransformMatrix", corners);
    for (void* r : placed_resources(layer)) {
        if (object_of(r) != object_of(self)) {
            if (corners.size() == 8) {
                put_doubles(r, "TransformMatrix", corners);
                if (smart_resource(object_of(r))) put_doubles(r, "NonAffineTransformMatrix", corners);
            }
            for (const char* name : {"HorizontalMeshPoints", "VerticalMeshPoints", "Value", "Perspective", "PerspectiveOther",
                                     kStyle, kRotate, kBounds})
                copy_value(self, r, name);
        }
        free_handle(r);
    }
    free_handle(layer);
}

namespace {

[[maybe_unused]] const bool kLinked = (psd_resources::set_resources_made_hook(link_resources), true);

// The values of an array, refused (ArgumentException naming the parameter) unless they are `count` finite
// numbers; a null array is refused with ArgumentNullException.
bool finite_numbers(const coll::Values* items, size_t count, std::vector<double>& out, const char* what) {
    out.clear();
    if (items == nullptr) return layer_tree::argument_null("value");
    for (const Value& item : *items) out.push_back(gen::double_of(item));
    bool finite = out.size() == count;
    for (double d : out) finite = finite && std::isfinite(d);
    if (finite) return true;
    raise("System.ArgumentException", ("The " + std::string(what) + " must be " + std::to_string(count) +
                                       " finite numbers. (Parameter 'value')").c_str());
    return false;
}
// The values a setter is given, as finite_numbers takes them.
bool finite_values(const VariantArg* p, size_t count, std::vector<double>& out, const char* what) {
    Value v = gen::of_array(p, kDoubles, runtime_name::double_array);
    if (py::py_error_pending()) return false;
    return finite_numbers(gen::array_values(v), count, out, what);
}

// Eight corner coordinates, refused unless they make a quadrilateral that can be drawn.
bool drawable(const std::vector<double>& out) {
    imaging::Quad q;
    for (int k = 0; k < 4; ++k) q.p[k] = {out[size_t(2 * k)], out[size_t(2 * k + 1)]};
    const imaging::QuadFault f = imaging::check_quad(q);
    if (f == imaging::QuadFault::None) return true;
    raise("System.ArgumentException",
          ("The corner coordinates " + std::string(imaging::quad_fault_text(f)) + ": they cannot be drawn. (Parameter 'value')").c_str());
    return false;
}
bool corners(const VariantArg* p, std::vector<double>& out) {
    return finite_values(p, 8, out, "corner coordinates") && drawable(out);
}

}  // namespace

// The contents' rectangle of the resource's block: the size the corners are given for ('Sz  '), else the
// warp's bounds; false where the block holds neither.
bool contents_bounds(void* self, double& left, double& top, double& right, double& bottom) {
    const Value* data = psd_files::find(self, "Data");
    const bool bytes = data != nullptr && data->tag == Value::Tag::Bytes;
    const uint8_t* p = bytes ? data->bytes.data() : nullptr;
    const size_t n = bytes ? data->bytes.size() : 0;
    DNode root;
    const DNode* warp = nullptr;
    left = top = right = bottom = 0;
    if (smart_block(p, n) && psdfile::read_tree(p + 12, n - 12, root)) {
        if (const DNode* size = root.find("Sz  "); size != nullptr && size->is_object())
            right = size->num("Wdth", 0), bottom = size->num("Hght", 0);
        warp = root.find("warp");
    } else if (placed_block(p, n) && n >= corners_at(p) + 72 && psdfile::read_tree(p + corners_at(p) + 72, n - corners_at(p) - 72, root)) {
        warp = root.find("warp") != nullptr ? root.find("warp") : &root;
    }
    const DNode* b = warp != nullptr ? warp->find("bounds") : nullptr;
    if (!(right > 0 && bottom > 0) && b != nullptr)
        left = b->num("Left", 0), top = b->num("Top ", 0), right = b->num("Rght", 0), bottom = b->num("Btom", 0);
    return std::isfinite(left + top + right + bottom) && right > left && bottom > top;
}

namespace {

bool contents_rectangle(void* self, double& left, double& top, double& right, double& bottom) {
    if (contents_bounds(self, left, top, right, bottom)) return true;
    raise("System.ArgumentException",
          "The placed block holds no size of its contents for an affine matrix to place. (Parameter 'value')");
    return false;
}

// What a transform setter is given. On a resource read from a layer (`layer` non-null) it is where the
// contents are drawn: eight corner coordinates, or an affine matrix of six numbers (m11, m12, m21, m22, dx,
// dy) that maps the contents' rectangle onto its corners; other counts are refused before anything changes.
// On a resource on no layer it is kept for read-back as given, a null array as null (`held` false).
bool transform_given(void* self, void* layer, const VariantArg* p, std::vector<double>& out, bool& held) {
    Value v = gen::of_array(p, kDoubles, runtime_name::double_array);
    if (py::py_error_pending()) return false;
    const coll::Values* items = gen::array_values(v);
    held = items != nullptr;
    out.clear();
    if (layer == nullptr) {
        if (items != nullptr)
            for (const Value& item : *items) out.push_back(gen::double_of(item));
        return true;
    }
    if (items == nullptr || items->size() != 6)
        return finite_numbers(items, 8, out, "corner coordinates") && drawable(out);
    if (!finite_numbers(items, 6, out, "affine matrix")) return false;
    double left, top, right, bottom;
    if (!contents_rectangle(self, left, top, right, bottom)) return false;
    const std::vector<double> m = out;
    const double at[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    out.clear();
    for (const auto& c : at) {
        out.push_back(m[0] * c[0] + m[2] * c[1] + m[4]);
        out.push_back(m[1] * c[0] + m[3] * c[1] + m[5]);
    }
    return drawable(out);
}

// Stores the kept array of a transform property (null when none is held).
void put_transform(void* self, const char* name, const std::vector<double>& v, bool held) {
    if (held) return put_doubles(self, name, v);
    if (Value* slot = gen::property(self, name)) *slot = Value{};
}

// The resource's values a setter changes, taken before it changes them.
struct Before {
    std::vector<std::pair<const char*, Value>> values;
    WarpValues warp;
};
Before before(void* self, std::initializer_list<const char*> names) {
    Before b;
    for (const char* name : names)
        if (const Value* v = gen::property(self, name)) b.values.emplace_back(name, *v);
    b.warp = warp_of(self);
    return b;
}

// The resource's values given to the layer's other placed block too (the one drawn may be either), and the
// layer the resource was read from drawn anew through them; where it cannot be (the corners' pixels beyond
// the budget, a mesh that spans nothing), the values taken before are put back in both blocks, so that a
// refusal leaves the resources, the layer and what a save writes as they were.
void redraw_owner(void* self, const Before& b) {
    void* layer = owner_of(self);
    if (layer == nullptr) return;
    mirror(self);
    behaviour::SmartObjectLayer__UpdateModifiedContent(layer);
    free_handle(layer);
    if (!py::py_error_pending()) return;
    for (const auto& [name, v] : b.values)
        if (Value* slot = gen::property(self, name)) *slot = v;
    set_warp(self, b.warp);
    mirror(self);
}

}  // namespace

}  // namespace standin::placed_values

using namespace standin;
using standin::placed_values::redraw_owner;

// The corners a transform setter is given (transform_given), stored, and the layer drawn anew through them; a
// smart object block's non-affine corners are set with them (they are the ones drawn, until given on their
// own).
static void set_transform(void* self, const VariantArg* p1, bool non_affine_too) {
    void* layer = placed_values::owner_of(self);
    std::vector<double> v;
    bool held = false;
    const bool taken = placed_values::transform_given(self, layer, p1, v, held);
    if (layer != nullptr) free_handle(layer);
    if (!taken) return;
    const auto was = placed_values::before(self, {"TransformMatrix", "NonAffineTransformMatrix"});
    placed_values::put_transform(self, "TransformMatrix", v, held);
    if (non_affine_too && (layer != nullptr || v.size() == 8)) placed_values::put_doubles(self, "NonAffineTransformMatrix", v);
    redraw_owner(self, was);
}
void behaviour::SmartObjectResource__set_TransformMatrix(void* self, const VariantArg* p1) { set_transform(self, p1, true); }
void behaviour::SmartObjectResource__set_NonAffineTransformMatrix(void* self, const VariantArg* p1) {
    std::vector<double> v;
    if (!placed_values::corners(p1, v)) return;
    const auto was = placed_values::before(self, {"NonAffineTransformMatrix"});
    placed_values::put_doubles(self, "NonAffineTransformMatrix", v);
    redraw_owner(self, was);
}
void behaviour::PlacedResource__set_TransformMatrix(void* self, const VariantArg* p1) { set_transform(self, p1, false); }

// A custom warp's mesh: sixteen coordinates each way; giving them makes the warp custom.
static void set_mesh(void* self, const VariantArg* p1, const char* name) {
    std::vector<double> v;
    if (!placed_values::finite_values(p1, 16, v, "mesh coordinates")) return;
    const auto was = placed_values::before(self, {name});
    placed_values::put_doubles(self, name, v);
    placed_values::WarpValues w = placed_values::warp_of(self);
    w.style = "warpCustom";
    placed_values::set_warp(self, w);
    redraw_owner(self, was);
}
void behaviour::PlacedResource__set_HorizontalMeshPoints(void* self, const VariantArg* p1) {
    set_mesh(self, p1, "HorizontalMeshPoints");
}
void behaviour::PlacedResource__set_VerticalMeshPoints(void* self, const VariantArg* p1) {
    set_mesh(self, p1, "VerticalMeshPoints");
}

// The warp's bend and distortions.
static void set_warp_number(void* self, const char* name, double v) {
    if (!std::isfinite(v)) {
        raise("System.ArgumentException", "The warp value must be a finite number. (Parameter 'value')");
        return;
    }
    const auto was = placed_values::before(self, {name});
    psd_files::set(self, name, gen::of_double(v));
    redraw_owner(self, was);
}
void behaviour::PlacedResource__set_Value(void* self, double p1) { set_warp_number(self, "Value", p1); }
void behaviour::PlacedResource__set_Perspective(void* self, double p1) { set_warp_number(self, "Perspective", p1); }
void behaviour::PlacedResource__set_PerspectiveOther(void* self, double p1) {
    set_warp_number(self, "PerspectiveOther", p1);
}
