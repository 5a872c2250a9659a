// A layer's vector path as items: `ShapeLayer.path` reads the layer's vector mask block ('vmsk', else
// 'vsms') into a VectorPath of PathShapes (one a subpath: its length record) of BezierKnotRecords (one a knot:
// its three points as fractions of the canvas, as the block holds them, and in canvas pixels). A path read
// from a layer stays linked to it: `set_items` and its flag setters write the whole path back into the
// layer's block (a shape layer in a document is then drawn anew from it). A knot, a length record or the
// path's other records the user left as read are written back as read, byte for byte.
#include "psd/psd_documents.h"
#include "psd/psd_files.h"
#include "psd/psd_resources.h"

#include <behaviour/fileformats_core_vectorpaths.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/geometry_values.h"
#include "interop.h"
#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layer_tree.h"
#include "standin/psdfile/descriptor_tree.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr size_t kRecord = 26;
constexpr double kFixed = double(1 << 24);  // 8.24 fixed point

// A path's hidden state: the layer it was read from, its shapes, the records other than subpaths and the
// initial fill rule (fill rule, clipboard) as read, the flag bits it has no property for, what followed the
// last whole record.
constexpr char kLayer[] = "(layer)";
constexpr char kShapes[] = "(shapes)";
constexpr char kRecords[] = "(records)";
constexpr char kFlags[] = "(flags)";
constexpr char kTail[] = "(tail)";
constexpr char kKey[] = "(key)";
// A shape's: its knots, its length record as read, and whether that record joined it to the shape before it
// (an operation of -1).
constexpr char kKnots[] = "(knots)";
constexpr char kLength[] = "(length)";
constexpr char kJoins[] = "(joins)";
// A knot's: its record as read.
constexpr char kRaw[] = "(raw)";

uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | p[k];
    return v;
}
void put_be(uint8_t* p, uint32_t v, int n) {
    for (int k = n - 1; k >= 0; --k, v >>= 8) p[k] = uint8_t(v);
}

Value bytes_value(const uint8_t* p, size_t n) {
    Value v;
    v.tag = Value::Tag::Bytes;
    v.bytes.assign(p, p + n);
    return v;
}
const std::vector<uint8_t>* bytes_of(void* obj, const char* name) {
    const Value* v = psd_files::find(obj, name);
    return v != nullptr && v->tag == Value::Tag::Bytes ? &v->bytes : nullptr;
}
bool flag(void* obj, const char* name) { return psd_files::get_int(obj, name) != 0; }
void put(void* obj, const char* name, Value v) { psd_files::set(obj, name, v); }
void put_int(void* obj, const char* name, int64_t v) { put(obj, name, gen::of_int(int32_t(v))); }

bool is_type(void* obj, const char* type) { return obj != nullptr && gen::is_assignable(type, obj) != 0; }

void argument(const char* text) { raise("System.ArgumentException", text); }

// A handle to the object a value holds (new), or null.
void* held(const Value* v) { return v != nullptr && v->tag == Value::Tag::Object && v->obj != nullptr ? new_handle(v->obj) : nullptr; }

// The array a property holds, made empty of `type` first where it holds none.
void* array_in(void* obj, const char* name, const char* type) {
    const Value* v = psd_files::find(obj, name);
    if (v == nullptr || v->tag != Value::Tag::Object) {
        void* made = coll::new_items(type, true, {});
        if (made == nullptr) return nullptr;
        put(obj, name, gen::of_handle(made));
        return made;
    }
    return held(v);
}

// ---- the canvas --------------------------------------------------------------------------------------------

struct Canvas {
    double width = 0, height = 0;
    bool known() const { return width > 0 && height > 0; }
};

// The canvas of the layer's document (of the file it was read from, where it is in none).
Canvas canvas_of(void* layer) {
    Canvas c;
    if (layer == nullptr) return c;
    if (Object* owner = layer_tree::document_of(layer_tree::object_behind(layer))) {
        void* doc = new_handle(owner);
        c.width = double(psd_files::get_int(doc, "Width")), c.height = double(psd_files::get_int(doc, "Height"));
        free_handle(doc);
    } else if (const psd_files::Record* r = psd_files::kept_record(layer)) {
        c.width = r->file()->doc.width, c.height = r->file()->doc.height;
    }
    return c;
}

// ---- knots -------------------------------------------------------------------------------------------------

// The three points of a knot record (before, anchor, after), x then y, as fractions of the canvas.
void fractions_of(const uint8_t* r, double (&out)[6]) {
    for (int k = 0; k < 3; ++k) {
        out[2 * k + 1] = int32_t(be(r + 2 + 8 * k, 4)) / kFixed;
        out[2 * k] = int32_t(be(r + 6 + 8 * k, 4)) / kFixed;
    }
}

void* point_array(const double (&f)[6], bool pixels, const Canvas& c) {
    coll::Values values;
    for (int k = 0; k < 3; ++k) {
        void* p = pixels ? geometry::new_point({geometry::round_of(float(f[2 * k] * c.width)),
                                                geometry::round_of(float(f[2 * k + 1] * c.height))})
                         : geometry::new_point_f({float(f[2 * k]), float(f[2 * k + 1])});
        if (p == nullptr) return nullptr;
        values.push_back(gen::of_handle(p));
        free_handle(p);
    }
    return coll::new_items(pixels ? runtime_name::Point_array : runtime_name::PointF_array, true, std::move(values));
}

bool put_array(void* obj, const char* name, void* array) {
    if (array == nullptr) return false;
    put(obj, name, gen::of_handle(array));
    free_handle(array);
    return true;
}

// A knot record's values from its 26 bytes; its pixel points where the canvas is known.
bool read_knot(void* knot, const uint8_t* r, const Canvas& c) {
    const int selector = int(be(r, 2));
    double f[6];
    fractions_of(r, f);
    put_int(knot, "Type", selector);
    put_int(knot, "IsClosed", selector == 1 || selector == 2);
    put_int(knot, "IsOpen", selector == 4 || selector == 5);
    put_int(knot, "IsLinked", selector == 1 || selector == 4);
    put(knot, kRaw, bytes_value(r, kRecord));
    return put_array(knot, "PathPoints", point_array(f, false, c)) && (!c.known() || put_array(knot, "Points", point_array(f, true, c)));
}

// The points an array property holds, as (x, y) pairs; false where it holds no three points.
template <class Read>
bool three_points(void* obj, const char* name, double (&out)[6], Read read) {
    const Value* v = psd_files::find(obj, name);
    const coll::Values* items = v != nullptr ? gen::array_values(*v) : nullptr;
    if (items == nullptr || items->size() != 3) return false;
    for (size_t k = 0; k < 3; ++k) {
        void* p = held(&(*items)[k]);
        if (p == nullptr) return false;
        read(p, out[2 * k], out[2 * k + 1]);
        free_handle(p);
    }
    return true;
}

bool same(const double (&a)[6], const double (&b)[6]) { return std::memcmp(a, b, sizeof a) == 0; }

// The 26 bytes of a knot of a closed or open subpath: as read where its points and kind are as read, else
// its fractions where they changed, else its pixel points over the canvas. False with ArgumentException.
bool write_knot(void* knot, bool closed, const Canvas& c, uint8_t* out) {
    const int selector = closed ? (flag(knot, "IsLinked") ? 1 : 2) : (flag(knot, "IsLinked") ? 4 : 5);
    const std::vector<uint8_t>* raw = bytes_of(knot, kRaw);
    double read_f[6] = {}, read_px[6] = {}, f[6] = {}, px[6] = {};
    if (raw != nullptr && raw->size() == kRecord) {
        fractions_of(raw->data(), read_f);
        for (int k = 0; k < 6; k += 2) {
            read_px[k] = double(geometry::round_of(float(read_f[k] * c.width)));
            read_px[k + 1] = double(geometry::round_of(float(read_f[k + 1] * c.height)));
        }
        for (double& v : read_f) v = double(float(v));  // as the float points the knot reports hold them
    }
    const bool has_f = three_points(knot, "PathPoints", f, [](void* p, double& x, double& y) {
        x = geometry::get_float(p, "X"), y = geometry::get_float(p, "Y");
    });
    const bool has_px = three_points(knot, "Points", px, [](void* p, double& x, double& y) {
        x = double(geometry::get_int(p, "X")), y = double(geometry::get_int(p, "Y"));
    });
    const bool as_read = raw != nullptr && raw->size() == kRecord;
    if (as_read && (!has_f || same(f, read_f)) && (!has_px || !c.known() || same(px, read_px))) {
        std::memcpy(out, raw->data(), kRecord);
        put_be(out, uint32_t(selector), 2);
        return true;
    }
    if (!(has_f && (!as_read || !same(f, read_f)))) {
        if (!has_px) return argument("A knot's path points are three points. (Parameter 'bezierPoints')"), false;
        if (!c.known()) return argument("A knot given in pixels needs its layer's canvas. (Parameter 'bezierPoints')"), false;
        for (int k = 0; k < 3; ++k) f[2 * k] = px[2 * k] / c.width, f[2 * k + 1] = px[2 * k + 1] / c.height;
    }
    std::memset(out, 0, kRecord);
    put_be(out, uint32_t(selector), 2);
    for (int k = 0; k < 6; ++k) {
        const double v = std::nearbyint(f[k] * kFixed);
        if (!(std::fabs(v) < 2147483648.0)) return argument("A knot lies beyond what a path record holds. (Parameter 'bezierPoints')"), false;
        // y then x, as the record holds each point
        put_be(out + 2 + 8 * (k / 2) + (k % 2 == 0 ? 4 : 0), uint32_t(int32_t(v)), 4);
    }
    return true;
}

// ---- shapes ------------------------------------------------------------------------------------------------

// A new shape of a length record's 26 bytes (its operation `op`, -1 taking the shape before it's).
void* read_shape(const uint8_t* r, int op, bool joins) {
    void* shape = gen::new_instance(runtime_name::PathShape);
    if (shape == nullptr) return nullptr;
    put_int(shape, "IsClosed", be(r, 2) == 0);
    put_int(shape, "PathOperations", op);
    put_int(shape, "ShapeIndex", be(r + 12, 4) & 0xFFFF);
    put_int(shape, kJoins, joins);
    put(shape, kLength, bytes_value(r, kRecord));
    return shape;
}

// The records of one shape: its length record (its operation `op`) and its knots; false with a managed
// exception.
bool write_shape(void* shape, int op, const Canvas& c, std::vector<uint8_t>& out) {
    const bool closed = flag(shape, "IsClosed");
    const Value* v = psd_files::find(shape, kKnots);
    const coll::Values* knots = v != nullptr && v->tag == Value::Tag::Object ? gen::array_values(*v) : nullptr;
    const size_t count = knots != nullptr ? knots->size() : 0;
    if (count > 0xFFFF) return argument("A shape holds at most 65535 knots. (Parameter 'shapes')"), false;
    uint8_t length[kRecord] = {};
    if (const std::vector<uint8_t>* was = bytes_of(shape, kLength); was != nullptr && was->size() == kRecord)
        std::memcpy(length, was->data(), kRecord);
    else
        length[7] = 1;  // the word that follows the operation in the records writers make
    put_be(length, closed ? 0 : 3, 2);
    put_be(length + 2, uint32_t(count), 2);
    put_be(length + 4, uint32_t(uint16_t(int16_t(op))), 2);
    put_be(length + 12, uint32_t(psd_files::get_int(shape, "ShapeIndex") & 0xFFFF), 4);
    out.insert(out.end(), length, length + kRecord);
    for (size_t k = 0; k < count; ++k) {
        void* knot = held(&(*knots)[k]);
        if (!is_type(knot, runtime_name::BezierKnotRecord)) {
            if (knot != nullptr) free_handle(knot);
            return argument("A shape's items are Bezier knot records. (Parameter 'shapes')"), false;
        }
        uint8_t record[kRecord];
        const bool ok = write_knot(knot, closed, c, record);
        free_handle(knot);
        if (!ok) return false;
        out.insert(out.end(), record, record + kRecord);
    }
    return true;
}

// ---- paths -------------------------------------------------------------------------------------------------

bool vector_key(const std::string& key) { return key == "vmsk" || key == "vsms"; }

// The layer's vector mask block as it stands now (its resources, where they were made, else its record's
// blocks): 'vmsk', else 'vsms'. False where it has none.
bool current_block(void* layer, std::string& key, std::vector<uint8_t>& payload) {
    bool found = false;
    auto take = [&](const std::string& k, const std::vector<uint8_t>& data) {
        if (!vector_key(k) || (found && key == "vmsk")) return;
        key = k, payload = data, found = true;
    };
    if (const Value* given = psd_files::find(layer, "Resources")) {
        const coll::Values* items = gen::array_values(*given);
        for (size_t k = 0; items != nullptr && k < items->size(); ++k) {
            void* resource = held(&(*items)[k]);
            std::string signature, kk;
            std::vector<uint8_t> data;
            if (resource != nullptr && psd_resources::layer_block(resource, signature, kk, data)) take(kk, data);
            if (resource != nullptr) free_handle(resource);
        }
    } else if (const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(layer)) {
        for (const psdfile::TaggedBlock& b : *blocks) take(b.key, b.data);
    }
    return found;
}

// A new path of a block's payload (empty where it is none), linked to `layer`; null with a managed exception.
void* read_path(void* layer, const std::string& key, const std::vector<uint8_t>* payload) {
    void* path = gen::new_instance(runtime_name::VectorPath);
    if (path == nullptr) return nullptr;
    put_int(path, "Version", 3);
    if (layer != nullptr) put(path, kLayer, gen::of_handle(layer));
    put(path, kKey, props::text_value(key));
    const Canvas c = canvas_of(layer);
    coll::Values shapes;
    std::vector<uint8_t> others;
    if (payload != nullptr && payload->size() >= 8) {
        const uint8_t* d = payload->data();
        const uint32_t flags = be(d + 4, 4);
        put_int(path, "Version", int32_t(be(d, 4)));
        put_int(path, "IsInverted", (flags & 1) != 0), put_int(path, "IsNotLinked", (flags & 2) != 0);
        put_int(path, "IsDisabled", (flags & 4) != 0), put_int(path, kFlags, int32_t(flags & ~7u));
        const size_t records = (payload->size() - 8) / kRecord;
        put(path, kTail, bytes_value(d + 8 + records * kRecord, payload->size() - 8 - records * kRecord));
        void* shape = nullptr;   // the shape whose knots follow, held
        coll::Values knots;
        size_t expected = 0;
        int op = 1;
        auto close_shape = [&]() {
            if (shape == nullptr) return true;
            void* array = coll::new_items(runtime_name::BezierKnotRecord_array, true, std::move(knots));
            knots.clear();
            const bool ok = put_array(shape, kKnots, array);
            shapes.push_back(gen::of_handle(shape));
            free_handle(shape);
            shape = nullptr;
            return ok;
        };
        for (size_t k = 0; k < records; ++k) {
            const uint8_t* r = d + 8 + k * kRecord;
            const uint32_t selector = be(r, 2);
            if (selector == 0 || selector == 3) {
                if (!close_shape()) return free_handle(path), nullptr;
                const int16_t raw_op = int16_t(be(r + 4, 2));
                if (raw_op >= 0 && raw_op <= 3) op = raw_op;
                shape = read_shape(r, op, raw_op == -1);
                if (shape == nullptr) return free_handle(path), nullptr;
                expected = be(r + 2, 2);
            } else if (selector == 1 || selector == 2 || selector == 4 || selector == 5) {
                if (shape == nullptr || expected == 0) continue;  // beyond what its length record counts
                void* knot = gen::new_instance(runtime_name::BezierKnotRecord);
                if (knot == nullptr || !read_knot(knot, r, c)) {
                    if (knot != nullptr) free_handle(knot);
                    if (shape != nullptr) free_handle(shape);
                    return free_handle(path), nullptr;
                }
                knots.push_back(gen::of_handle(knot));
                free_handle(knot);
                --expected;
            } else if (selector == 8) {
                put_int(path, "IsFillStartsWithAllPixels", be(r + 2, 2) != 0);
            } else {
                others.insert(others.end(), r, r + kRecord);  // fill rule, clipboard: kept as read
            }
        }
        if (!close_shape()) return free_handle(path), nullptr;
    }
    put(path, kRecords, bytes_value(others.data(), others.size()));
    void* array = coll::new_items(runtime_name::IPathShape_array, true, std::move(shapes));
    if (!put_array(path, kShapes, array)) return free_handle(path), nullptr;
    return path;
}

// The payload of a path's block, from its values and shapes as they are now; false with a managed exception.
bool write_path(void* path, const coll::Values& shapes, const Canvas& c, std::vector<uint8_t>& out) {
    out.assign(8, 0);
    put_be(out.data(), uint32_t(psd_files::get_int(path, "Version")), 4);
    const uint32_t flags = uint32_t(psd_files::get_int(path, kFlags)) | (flag(path, "IsInverted") ? 1 : 0) |
                           (flag(path, "IsNotLinked") ? 2 : 0) | (flag(path, "IsDisabled") ? 4 : 0);
    put_be(out.data() + 4, flags, 4);
    const std::vector<uint8_t>* others = bytes_of(path, kRecords);
    bool fill_rule = false;
    for (size_t k = 0; others != nullptr && k + kRecord <= others->size(); k += kRecord) fill_rule = fill_rule || be(&(*others)[k], 2) == 6;
    if (!fill_rule) out.resize(out.size() + kRecord, 0), out[8 + 1] = 6;
    if (others != nullptr) out.insert(out.end(), others->begin(), others->end());
    uint8_t initial[kRecord] = {0, 8};
    put_be(initial + 2, flag(path, "IsFillStartsWithAllPixels") ? 1 : 0, 2);
    out.insert(out.end(), initial, initial + kRecord);
    int previous = -2;
    for (const Value& v : shapes) {
        void* shape = held(&v);
        if (!is_type(shape, runtime_name::PathShape)) {
            if (shape != nullptr) free_handle(shape);
            return argument("A path's items are path shapes. (Parameter 'shapes')"), false;
        }
        const int op = int(psd_files::get_int(shape, "PathOperations"));
        const bool ok = op >= 0 && op <= 3 && write_shape(shape, flag(shape, kJoins) && op == previous ? -1 : op, c, out);
        if (!ok && !py::py_error_pending()) argument("A shape's path operation is one of PathOperations. (Parameter 'shapes')");
        free_handle(shape);
        if (!ok) return false;
        previous = op;
    }
    if (const std::vector<uint8_t>* tail = bytes_of(path, kTail)) out.insert(out.end(), tail->begin(), tail->end());
    return true;
}

// The records of each subpath of a path block's payload by its shape index, with the canvas bounds of its
// anchors (left, top, right, bottom).
struct Subpaths {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
    std::vector<std::array<double, 4>> bounds;
};
Subpaths subpaths_of(const std::vector<uint8_t>& payload, const Canvas& c) {
    Subpaths out;
    for (size_t at = 8; at + kRecord <= payload.size(); at += kRecord) {
        const uint8_t* r = &payload[at];
        const uint32_t selector = be(r, 2);
        if (selector == 0 || selector == 3) {
            out.records.push_back({be(r + 12, 4) & 0xFFFF, {}});
            out.bounds.push_back({HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL});
        } else if (selector == 1 || selector == 2 || selector == 4 || selector == 5) {
            if (out.records.empty()) continue;
            double f[6];
            fractions_of(r, f);
            std::array<double, 4>& b = out.bounds.back();
            b[0] = std::min(b[0], f[2] * c.width), b[1] = std::min(b[1], f[3] * c.height);
            b[2] = std::max(b[2], f[2] * c.width), b[3] = std::max(b[3], f[3] * c.height);
        } else {
            continue;
        }
        if (!out.records.empty()) out.records.back().second.insert(out.records.back().second.end(), r, r + kRecord);
    }
    return out;
}

// The origination data of the shapes whose subpaths changed ('vogk', where the layer has one): each such shape
// is no longer the live shape it was drawn as (its 'keyShapeInvalidated'), and its box is its anchors'
// bounds. False with a managed exception.
bool invalidate_origins(void* layer, const std::vector<uint8_t>& was, const std::vector<uint8_t>& now, const Canvas& c) {
    const Subpaths before = subpaths_of(was, c), after = subpaths_of(now, c);
    std::vector<std::pair<uint32_t, std::array<double, 4>>> changed;
    for (size_t k = 0; k < after.records.size(); ++k) {
        const bool same = std::any_of(before.records.begin(), before.records.end(),
                                      [&](const auto& b) { return b == after.records[k]; });
        if (!same) changed.push_back({after.records[k].first, after.bounds[k]});
    }
    if (changed.empty()) return true;
    return geometry::edit_blocks(layer, [](const std::string& k) { return k == "vogk"; },
                                 [&](const std::string&, std::vector<uint8_t>& data) {
        psdfile::DNode root;
        size_t used = 0;
        if (data.size() <= 8 || !psdfile::read_tree(data.data() + 8, data.size() - 8, root, &used)) return false;
        psdfile::DNode* list = root.find("keyDescriptorList");
        bool edited = false;
        for (size_t k = 0; list != nullptr && k < list->items.size(); ++k) {
            psdfile::DNode& shape = list->items[k];
            const psdfile::DNode* index = shape.find("keyOriginIndex");
            const uint32_t at = index != nullptr ? uint32_t(index->number()) : uint32_t(k);
            for (const auto& [shape_index, b] : changed) {
                if (shape_index != at) continue;
                shape.item("keyShapeInvalidated").set_bool(true);
                if (psdfile::DNode* box = shape.find("keyOriginShapeBBox"); box != nullptr && b[0] <= b[2] && b[1] <= b[3]) {
                    const char* keys[4] = {"Left", "Top ", "Rght", "Btom"};
                    for (int e = 0; e < 4; ++e)
                        if (psdfile::DNode* v = box->find(keys[e])) v->set_unit("#Pxl", b[e]);
                }
                edited = true;
            }
        }
        if (!edited) return false;
        std::vector<uint8_t> out(data.begin(), data.begin() + 8);
        psdfile::write_tree(root, out);
        out.insert(out.end(), data.begin() + std::ptrdiff_t(8 + used), data.end());
        data = std::move(out);
        return true;
    });
}

// Puts the block among the layer's resources, in the place of its key's (added where it has none).
bool store_block(void* layer, const std::string& key, const std::vector<uint8_t>& payload) {
    bool placed = false;
    const bool ok = geometry::edit_blocks(layer, [](const std::string& k) { return vector_key(k); },
                                          [&](const std::string& k, std::vector<uint8_t>& data) {
                                              if (placed || k != key) return false;
                                              data = payload;
                                              return placed = true;
                                          });
    if (!ok || placed) return ok;
    void* made = behaviour::Layer__get_Resources(layer);
    if (made == nullptr && py::py_error_pending()) return false;
    if (made != nullptr) free_handle(made);
    const Value* slot = psd_files::find(layer, "Resources");
    const coll::Values* items = slot != nullptr ? gen::array_values(*slot) : nullptr;
    coll::Values values = items != nullptr ? *items : coll::Values();
    void* added = psd_resources::layer_resource("8BIM", key, payload);
    if (added == nullptr) return false;
    values.push_back(gen::of_handle(added));
    free_handle(added);
    void* array = coll::new_items(runtime_name::LayerResource_array, true, std::move(values));
    if (array == nullptr) return false;
    psd_files::set(layer, "Resources", gen::of_handle(array));
    free_handle(array);
    return true;
}

// The whole path written into the block of the layer it was read from, where it was read from one (and the
// origination data of the shapes it changed); a shape layer in a document is drawn anew. False with a managed
// exception.
bool write_back(void* path, const coll::Values& shapes) {
    void* layer = held(psd_files::find(path, kLayer));
    if (layer == nullptr) return true;
    std::vector<uint8_t> payload;
    const Value* key = psd_files::find(path, kKey);
    const std::string k = key != nullptr && key->tag == Value::Tag::String && !key->text.empty() ? to_utf8(key->text) : "vmsk";
    const Canvas c = canvas_of(layer);
    bool ok = write_path(path, shapes, c, payload);
    std::string now_key;
    std::vector<uint8_t> now;
    if (ok && current_block(layer, now_key, now) && now_key == k && now == payload) {
        free_handle(layer);
        return true;  // the block holds the path as it is: nothing to write or draw
    }
    ok = ok && store_block(layer, k, payload) && invalidate_origins(layer, now, payload, c);
    if (ok && is_type(layer, runtime_name::ShapeLayer) && layer_tree::document_of(layer_tree::object_behind(layer)) != nullptr) {
        behaviour::ShapeLayer__Update(layer);
        ok = !py::py_error_pending();
    }
    free_handle(layer);
    return ok;
}

bool write_back(void* path) {
    const Value* v = psd_files::find(path, kShapes);
    const coll::Values* shapes = v != nullptr ? gen::array_values(*v) : nullptr;
    return write_back(path, shapes != nullptr ? *shapes : coll::Values());
}

void path_of_layer(void* layer, PyObjectOutArg* out) {
    std::string key = "vmsk";
    std::vector<uint8_t> payload;
    const bool found = current_block(layer, key, payload);
    void* path = read_path(layer, key, found ? &payload : nullptr);
    if (path == nullptr) return;
    gen::fill_out(out, gen::of_handle(path));
    free_handle(path);
}

void set_path_flag(void* path, const char* name, uint8_t value) {
    const Value was = props::get_value(path, name);
    put_int(path, name, value != 0);
    if (!write_back(path)) put(path, name, was);
}

// The items of an array argument, each an object of `item_type`; false with ArgumentNullException for a null
// array, ArgumentException (`wrong`) for another item.
bool items_given(const VariantArg* arg, int position, const char* array_type, const char* item_type,
                 const char* null_text, const char* wrong, coll::Values& out) {
    Value given = gen::of_array(arg, position, array_type);
    if (py::py_error_pending()) return false;
    const coll::Values* items = gen::array_values(given);
    if (items == nullptr) return raise("System.ArgumentNullException", null_text), false;
    for (const Value& v : *items) {
        void* item = held(&v);
        const bool ok = is_type(item, item_type);
        if (item != nullptr) free_handle(item);
        if (!ok) return argument(wrong), false;
    }
    out = *items;  // the owner keeps its own array of the items given
    return true;
}

}  // namespace

// ---- the members -------------------------------------------------------------------------------------------

void behaviour::ShapeLayer__get_Path(void* self, PyObjectOutArg* out) { path_of_layer(self, out); }
void behaviour::IShapeLayer__get_Path(void* self, PyObjectOutArg* out) { path_of_layer(self, out); }

void* behaviour::VectorPath__ctor() { return read_path(nullptr, "vmsk", nullptr); }

void* behaviour::VectorPath__GetItems(void* self) { return array_in(self, kShapes, runtime_name::IPathShape_array); }
void* behaviour::IPath__GetItems(void* self) { return behaviour::VectorPath__GetItems(self); }

void behaviour::VectorPath__SetItems(void* self, const VariantArg* shapes) {
    coll::Values values;
    if (!items_given(shapes, 18, runtime_name::IPathShape_array, runtime_name::PathShape,
                     "Value cannot be null. (Parameter 'shapes')", "A path's items are path shapes. (Parameter 'shapes')", values) ||
        !write_back(self, values))
        return;
    put_array(self, kShapes, coll::new_items(runtime_name::IPathShape_array, true, std::move(values)));
}
void behaviour::IPath__SetItems(void* self, const VariantArg* shapes) { behaviour::VectorPath__SetItems(self, shapes); }

void behaviour::VectorPath__set_IsFillStartsWithAllPixels(void* self, uint8_t v) { set_path_flag(self, "IsFillStartsWithAllPixels", v); }
void behaviour::VectorPath__set_IsInverted(void* self, uint8_t v) { set_path_flag(self, "IsInverted", v); }
void behaviour::VectorPath__set_IsNotLinked(void* self, uint8_t v) { set_path_flag(self, "IsNotLinked", v); }
void behaviour::VectorPath__set_IsDisabled(void* self, uint8_t v) { set_path_flag(self, "IsDisabled", v); }
void behaviour::IPath__set_IsInverted(void* self, uint8_t v) { set_path_flag(self, "IsInverted", v); }
void behaviour::IPath__set_IsNotLinked(void* self, uint8_t v) { set_path_flag(self, "IsNotLinked", v); }
void behaviour::IPath__set_IsDisabled(void* self, uint8_t v) { set_path_flag(self, "IsDisabled", v); }

// A new shape is a closed one that combines with the shapes before it.
void* behaviour::PathShape__ctor() {
    void* shape = gen::new_instance(runtime_name::PathShape);
    if (shape != nullptr) put_int(shape, "IsClosed", 1), put_int(shape, "PathOperations", 1);
    return shape;
}

// A shape of a length record (its kind, operation and shape index; a null one as a new shape's) and knots.
void* behaviour::PathShape__ctor(void* length_record, const VariantArg* knots) {
    Value given = gen::of_array(knots, 4, runtime_name::BezierKnotRecord_array);
    if (py::py_error_pending()) return nullptr;
    void* shape = behaviour::PathShape__ctor();
    if (shape == nullptr) return nullptr;
    if (length_record != nullptr) {
        put_int(shape, "IsClosed", !flag(length_record, "IsOpen") && psd_files::get_int(length_record, "Type") != 3);
        put_int(shape, "PathOperations", psd_files::get_int(length_record, "PathOperations"));
        put_int(shape, "ShapeIndex", psd_files::get_int(length_record, "ShapeIndex") & 0xFFFF);
    }
    if (const coll::Values* items = gen::array_values(given))
        put_array(shape, kKnots, coll::new_items(runtime_name::BezierKnotRecord_array, true, *items));
    return shape;
}

void* behaviour::PathShape__GetItems(void* self) { return array_in(self, kKnots, runtime_name::BezierKnotRecord_array); }
void* behaviour::IPathShape__GetItems(void* self) { return behaviour::PathShape__GetItems(self); }

void behaviour::PathShape__SetItems(void* self, const VariantArg* knots) {
    coll::Values values;
    if (!items_given(knots, 4, runtime_name::BezierKnotRecord_array, runtime_name::BezierKnotRecord,
                     "Value cannot be null. (Parameter 'bezierPoints')",
                     "A shape's items are Bezier knot records. (Parameter 'bezierPoints')", values))
        return;
    put_array(self, kKnots, coll::new_items(runtime_name::BezierKnotRecord_array, true, std::move(values)));
}
void behaviour::IPathShape__SetItems(void* self, const VariantArg* knots) { behaviour::PathShape__SetItems(self, knots); }

// The shape as path records: its length record, then a record of each knot (its kind the shape's).
void behaviour::PathShape__ToVectorPathRecords(void* self, PyCollectionArg* out) {
    const bool closed = flag(self, "IsClosed");
    void* knots_array = behaviour::PathShape__GetItems(self);
    if (knots_array == nullptr) return;
    const Value held_knots = gen::of_handle(knots_array);
    free_handle(knots_array);
    const coll::Values* knots = gen::array_values(held_knots);
    coll::Values records;
    void* length = gen::new_instance(runtime_name::LengthRecord);
    if (length == nullptr) return;
    const size_t count = knots != nullptr ? knots->size() : 0;
    put_int(length, "Type", closed ? 0 : 3), put_int(length, "IsClosed", closed), put_int(length, "IsOpen", !closed);
    put_int(length, "RecordCount", int32_t(count)), put_int(length, "BezierKnotRecordsCount", int32_t(count));
    put_int(length, "PathOperations", psd_files::get_int(self, "PathOperations"));
    put_int(length, "ShapeIndex", psd_files::get_int(self, "ShapeIndex"));
    records.push_back(gen::of_handle(length));
    free_handle(length);
    for (size_t k = 0; k < count; ++k) {
        void* knot = held(&(*knots)[k]);
        if (knot == nullptr) return argument("A shape's items are Bezier knot records.");
        void* record = gen::new_instance(runtime_name::BezierKnotRecord);
        if (record == nullptr) {
            free_handle(knot);
            return;
        }
        const bool linked = flag(knot, "IsLinked");
        put_int(record, "Type", closed ? (linked ? 1 : 2) : (linked ? 4 : 5));
        put_int(record, "IsClosed", closed), put_int(record, "IsOpen", !closed), put_int(record, "IsLinked", linked);
        for (const char* name : {"PathPoints", "Points", kRaw}) put(record, name, props::get_value(knot, name));
        free_handle(knot);
        records.push_back(gen::of_handle(record));
        free_handle(record);
    }
    void* array = coll::new_items(runtime_name::VectorPathRecord_array, true, std::move(records));
    if (array == nullptr) return;
    gen::fill_out(out, gen::of_handle(array));
    free_handle(array);
}
