// The tagged blocks of a layer that hold canvas coordinates, carried through a geometric operation: vector
// mask paths ('vmsk', 'vsms': knots as fractions of the canvas), a shape's origination data ('vogk': its
// box, corners, line ends, radii and line weight), a text layer's transform ('TySh'), a placed layer's
// corners ('PlLd', and the 'Trnf' and 'nonAffineTransform' lists of 'SoLd' and 'SoLE'), a gradient fill's
// angle ('GdFl'), the effects' sizes, distances and light angle ('lfx2', 'lmfx', 'lfxs': every pixel length
// scaled with the canvas, the angle turned with it) and a shape's stroke width ('vstk'); and the document's
// guides, global light angle and slices. The blocks are rewritten through the layer's resources, which the save writes.
#include <standin/collections.h>
#include "standin/psdfile/bytes.h"
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/generic.h>

#include <cmath>
#include <functional>
#include <cstring>

#include "psd/layers/geometry_blocks.h"
#include "psd/layers/layereffects/effect_blocks.h"
#include "psd/psd_documents.h"
#include "standin/psdfile/tree_walk.h"
#include "psd/psd_resources.h"
#include "standin/psdfile/descriptor_tree.h"

using namespace standin;

namespace standin::geometry {

namespace {

int64_t be(const uint8_t* p, int n) {
    int64_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | p[k];
    return v;
}
void put_be(uint8_t* p, uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k, v >>= 8) p[k] = uint8_t(v);
}
// Knots of path records: fixed-point 8.24 fractions of the canvas, each point y then x.
bool map_paths(std::vector<uint8_t>& data, const PointMap& map) {
    if (data.size() < 8) return false;
    bool changed = false;
    for (size_t at = 8; at + 26 <= data.size(); at += 26) {
        const int selector = int(be(&data[at], 2));
        if (selector != 1 && selector != 2 && selector != 4 && selector != 5) continue;
        for (int k = 0; k < 3; ++k) {
            uint8_t* p = &data[at + 2 + size_t(k) * 8];
            const double fy = double(int32_t(be(p, 4))) / (1 << 24), fx = double(int32_t(be(p + 4, 4))) / (1 << 24);
            double x, y;
            map.apply(fx * map.width, fy * map.height, x, y);
            auto fixed = [](double v) { return uint32_t(int32_t(std::clamp(std::lround(v * (1 << 24)), -0x7FFFFFFFL, 0x7FFFFFFFL))); };
            put_be(p, fixed(y / map.out_height), 4);
            put_be(p + 4, fixed(x / map.out_width), 4);
            changed = true;
        }
    }
    return changed;
}

// A text layer's transform (after the block's version): xx, xy, yx, yy, tx, ty.
bool map_text(std::vector<uint8_t>& data, const PointMap& map) {
    if (data.size() < 2 + 48) return false;
    double m[6];
    for (int k = 0; k < 6; ++k) m[k] = psdfile::be_double(&data[2 + size_t(k) * 8]);
    double a, b, d, e;
    map.linear(a, b, d, e);
    double tx, ty;
    map.apply(m[4], m[5], tx, ty);
    const double out[6] = {a * m[0] + b * m[1], d * m[0] + e * m[1], a * m[2] + b * m[3], d * m[2] + e * m[3], tx, ty};
    for (int k = 0; k < 6; ++k) psdfile::put_be_double(&data[2 + size_t(k) * 8], out[k]);
    return true;
}

// Where a corner goes: through an operation's map, or by a move.
using CornerMap = std::function<void(double x, double y, double& out_x, double& out_y)>;

// Eight doubles at `at` (x, y of four corners), each `step` bytes apart.
void map_corners(std::vector<uint8_t>& data, size_t at, size_t step, const CornerMap& map) {
    for (int k = 0; k < 4; ++k) {
        uint8_t* px = &data[at + size_t(2 * k) * step];
        uint8_t* py = &data[at + size_t(2 * k + 1) * step];
        double x, y;
        map(psdfile::be_double(px), psdfile::be_double(py), x, y);
        psdfile::put_be_double(px, x), psdfile::put_be_double(py, y);
    }
}

// A placed layer block: its type and version, the unique id (a Pascal string), four numbers, the corners.
bool map_placed(std::vector<uint8_t>& data, const CornerMap& map) {
    if (data.size() < 9) return false;
    const size_t at = 8 + 1 + data[8] + 16;
    if (data.size() < at + 64) return false;
    map_corners(data, at, 8, map);
    return true;
}

// A smart object block's descriptor: its corner lists, found by their keys and types ('VlLs' of eight
// 'doub' values).
bool map_smart(std::vector<uint8_t>& data, const CornerMap& map) {
    bool changed = false;
    for (const std::string& key : {std::string("\0\0\0\0Trnf", 8), std::string("\0\0\0\x12nonAffineTransform", 22)}) {
        const std::string head = key + "VlLs" + std::string("\0\0\0\x08", 4);
        for (size_t at = 0; (at = std::string_view(reinterpret_cast<const char*>(data.data()), data.size()).find(head, at)) !=
                            std::string_view::npos;
             at += head.size()) {
            const size_t first = at + head.size();
            if (first + 8 * 12 > data.size()) break;
            bool doubles = true;
            for (int k = 0; k < 8; ++k) doubles = doubles && std::memcmp(&data[first + size_t(k) * 12], "doub", 4) == 0;
            if (!doubles) continue;
            map_corners(data, first + 4, 12, map);
            changed = true;
        }
    }
    return changed;
}

// A gradient fill's angle ('Angl', degrees counter-clockwise on the screen): its direction through the map.
bool map_angle(double& degrees, const PointMap& map);
bool map_gradient(std::vector<uint8_t>& data, const PointMap& map) {
    const std::string head("\0\0\0\0AnglUntF#Ang", 16);
    const size_t at = std::string_view(reinterpret_cast<const char*>(data.data()), data.size()).find(head);
    if (at == std::string_view::npos || at + head.size() + 8 > data.size()) return false;
    uint8_t* p = &data[at + head.size()];
    double degrees = psdfile::be_double(p);
    if (!map_angle(degrees, map)) return false;
    psdfile::put_be_double(p, degrees);
    return true;
}

// A direction in degrees (counter-clockwise on the screen) through the map's linear part; false where the
// map has none.
bool map_angle(double& degrees, const PointMap& map) {
    constexpr double kPi = 3.14159265358979323846;
    double a, b, d, e;
    map.linear(a, b, d, e);
    const double vx = std::cos(degrees * kPi / 180), vy = -std::sin(degrees * kPi / 180);  // y grows downward
    const double nx = a * vx + b * vy, ny = d * vx + e * vy;
    if (nx == 0 && ny == 0) return false;
    degrees = std::round(std::atan2(-ny, nx) * 180 / kPi * 1e9) / 1e9;  // no rounding noise on an angle kept
    return true;
}

// The map's scale of lengths (the square root of its area scale).
double length_scale(const PointMap& map) {
    double a, b, d, e;
    map.linear(a, b, d, e);
    return std::sqrt(std::fabs(a * e - b * d));
}

// A descriptor block: `skip` bytes of versions, then the descriptor, rewritten by `change` (false: nothing
// changed, the block left as it is).
template <class F>
bool map_descriptor(std::vector<uint8_t>& data, size_t skip, F change) {
    psdfile::DNode root;
    size_t used = 0;
    if (data.size() <= skip || !psdfile::read_tree(data.data() + skip, data.size() - skip, root, &used) || !change(root))
        return false;
    std::vector<uint8_t> out(data.begin(), data.begin() + std::ptrdiff_t(skip));
    psdfile::write_tree(root, out);
    out.insert(out.end(), data.begin() + std::ptrdiff_t(skip + used), data.end());
    data = std::move(out);
    return true;
}

// A point object ('Hrzn', 'Vrtc') through the map.
bool map_point(psdfile::DNode& point, const CornerMap& map) {
    psdfile::DNode *h = point.find("Hrzn"), *v = point.find("Vrtc");
    if (h == nullptr || v == nullptr) return false;
    double x, y;
    map(h->number(), v->number(), x, y);
    h->set_number(x, "doub"), v->set_number(y, "doub");
    return true;
}

bool map_point(psdfile::DNode& point, const PointMap& map) {
    return map_point(point, [&](double x, double y, double& out_x, double& out_y) { map.apply(x, y, out_x, out_y); });
}

// A shape's origination data: each shape's box (the bounds of its turned corners), its box corners and line
// ends (points) through `map`, its corner radii and line weight (lengths) by `scale`.
bool map_origination(std::vector<uint8_t>& data, const CornerMap& map, double scale) {
    return map_descriptor(data, 8, [&](psdfile::DNode& root) {
        psdfile::DNode* list = root.find("keyDescriptorList");
        if (list == nullptr) return false;
        bool changed = false;
        for (psdfile::DNode& shape : list->items) {
            if (psdfile::DNode* box = shape.find("keyOriginShapeBBox")) {
                psdfile::DNode *t = box->find("Top "), *l = box->find("Left"), *b = box->find("Btom"), *r = box->find("Rght");
                if (t != nullptr && l != nullptr && b != nullptr && r != nullptr) {
                    double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
                    for (double cx : {l->number(), r->number()})
                        for (double cy : {t->number(), b->number()}) {
                            double x, y;
                            map(cx, cy, x, y);
                            lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
                        }
                    t->set_number(lo_y, "#Pxl"), l->set_number(lo_x, "#Pxl");
                    b->set_number(hi_y, "#Pxl"), r->set_number(hi_x, "#Pxl");
                    changed = true;
                }
            }
            if (psdfile::DNode* corners = shape.find("keyOriginBoxCorners"))
                for (psdfile::DNode& corner : corners->items) changed = map_point(corner, map) || changed;
            for (const char* key : {"keyOriginLineStart", "keyOriginLineEnd"})
                if (psdfile::DNode* point = shape.find(key)) changed = map_point(*point, map) || changed;
            if (scale != 1) {
                if (psdfile::DNode* radii = shape.find("keyOriginRRectRadii"))
                    for (psdfile::DNode& radius : radii->items)
                        if (radius.type == "UntF" || radius.type == "doub") radius.set_number(radius.number() * scale, "#Pxl");
                if (psdfile::DNode* weight = shape.find("keyOriginLineWeight"))
                    weight->set_number(weight->number() * scale, "doub"), changed = true;
            }
        }
        return changed;
    });
}

// The effects' settings that are percentages, whatever unit a block gives them: a spread or choke (which the
// block holds in pixels), a range, a jitter, an opacity and a noise.
bool is_percentage(const std::string& key) {
    return key == "Ckmt" || key == "Inpr" || key == "ShdN" || key == "Opct" || key == "Nose";
}

// Every length in pixels below `node` scaled (the percentages kept); every local light angle turned: each item
// after the items within it, the walk on an explicit stack (none of the tree's depth).
bool map_effect_values(psdfile::DNode& node, const PointMap& map, double scale) {
    bool changed = false;
    psdfile::walk_tree(node, [](psdfile::DNode& n) -> std::vector<psdfile::DNode>& { return n.items; }, [](psdfile::DNode&) {},
                       [&](psdfile::DNode& item) {
        if (&item == &node) return;
        if (scale != 1 && item.type == "UntF" && item.raw.size() >= 4 && std::memcmp(item.raw.data(), "#Pxl", 4) == 0 &&
            !is_percentage(item.key())) {
            item.set_number(item.number() * scale, "#Pxl");
            changed = true;
        } else if (item.key() == "phase" && item.is_object()) {
            changed = map_point(item, map) || changed;  // a pattern's phase moves with the canvas
        } else if (item.key() == "lagl" && (item.type == "UntF" || item.type == "doub")) {
            double degrees = item.number();
            if (map_angle(degrees, map) && degrees != item.number()) item.set_number(degrees, "#Ang"), changed = true;
        }
    });
    return changed;
}

bool map_effects(std::vector<uint8_t>& data, const PointMap& map) {
    const double scale = length_scale(map);
    return map_descriptor(data, 8, [&](psdfile::DNode& root) { return map_effect_values(root, map, scale); });
}

// A shape's vector stroke (after the block's version): its line width, a length; its dashes and their offset
// are in line widths, and scale with it.
bool map_stroke(std::vector<uint8_t>& data, const PointMap& map) {
    const double scale = length_scale(map);
    if (scale == 1) return false;
    return map_descriptor(data, 4, [&](psdfile::DNode& root) {
        psdfile::DNode* width = root.find("strokeStyleLineWidth");
        if (width == nullptr || (width->type != "UntF" && width->type != "doub")) return false;
        width->set_number(width->number() * scale, "#Pxl");
        return true;
    });
}

// A pattern fill's phase ('PtFl': a version, then the descriptor).
bool map_pattern(std::vector<uint8_t>& data, const PointMap& map) {
    return map_descriptor(data, 4, [&](psdfile::DNode& root) {
        psdfile::DNode* phase = root.find("phase");
        return phase != nullptr && map_point(*phase, map);
    });
}

bool map_block(const std::string& key, std::vector<uint8_t>& data, const PointMap& map) {
    if (key == "GdFl") return map_gradient(data, map);
    if (key == "vmsk" || key == "vsms") return map_paths(data, map);
    if (key == "TySh") return map_text(data, map);
    const CornerMap corner = [&](double x, double y, double& out_x, double& out_y) { map.apply(x, y, out_x, out_y); };
    if (key == "PlLd") return map_placed(data, corner);
    if (key == "SoLd" || key == "SoLE") return map_smart(data, corner);
    if (key == "vogk") return map_origination(data, corner, length_scale(map));
    if (key == "lfx2" || key == "lmfx" || key == "lfxs") return map_effects(data, map);
    if (key == "PtFl") return map_pattern(data, map);
    if (key == "vstk") return map_stroke(data, map);
    return false;
}

bool placed_key(const std::string& key) { return key == "PlLd" || key == "SoLd" || key == "SoLE"; }
// The blocks a move of the layer carries here: the placed corners and a shape's origination data (its vector
// path and text transform move in the engine's own record).
bool moved_key(const std::string& key) { return placed_key(key) || key == "vogk"; }

bool holds_coordinates(const std::string& key) {
    return key == "vmsk" || key == "vsms" || key == "TySh" || key == "PlLd" || key == "SoLd" || key == "SoLE" ||
           key == "GdFl" || key == "vogk" || key == "lfx2" || key == "lmfx" || key == "lfxs" || key == "PtFl" ||
           key == "vstk";
}

// The grid and guides resource (1032): its header, then each guide's place (in 1/32 pixel) and direction (0:
// a vertical line, its place across; 1: a horizontal one). A guide goes where its middle point goes, turned
// to the direction its line takes.
bool map_guides(std::vector<uint8_t>& data, const PointMap& map) {
    if (data.size() < 16) return false;
    const size_t count = size_t(be(&data[12], 4));
    if (data.size() < 16 + count * 5) return false;
    double a, b, d, e;
    map.linear(a, b, d, e);
    for (size_t k = 0; k < count; ++k) {
        uint8_t* g = &data[16 + k * 5];
        const double at = double(int32_t(be(g, 4))) / 32;
        const bool vertical = g[4] == 0;
        double x, y;
        map.apply(vertical ? at : map.width / 2.0, vertical ? map.height / 2.0 : at, x, y);
        // The line's direction after the map: a vertical one's is (b, e), a horizontal one's (a, d).
        const bool now_vertical = vertical ? std::fabs(e) >= std::fabs(b) : std::fabs(d) > std::fabs(a);
        const double place = now_vertical ? x : y;
        put_be(g, uint32_t(int32_t(std::clamp(std::lround(place * 32), -0x7FFFFFFFL, 0x7FFFFFFFL))), 4);
        g[4] = now_vertical ? 0 : 1;
    }
    return count > 0;
}

// The global light angle (1037: degrees, counter-clockwise on the screen, as a 32-bit integer), turned and
// mirrored with the canvas as the effects' own angles are.
bool map_global_angle(std::vector<uint8_t>& data, const PointMap& map) {
    if (data.size() < 4) return false;
    const int32_t was = int32_t(be(&data[0], 4));
    double degrees = was;
    if (!map_angle(degrees, map)) return false;
    const int32_t now = int32_t(std::lround(degrees));
    if (now == was) return false;
    put_be(&data[0], uint32_t(now), 4);
    return true;
}

// A rectangle of the canvas (edges in pixels) through the map: the bounds of its corners' places, kept on the
// new canvas, each edge rounded to the nearest pixel.
void map_rect(double& left, double& top, double& right, double& bottom, const PointMap& map) {
    double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
    for (double cx : {left, right})
        for (double cy : {top, bottom}) {
            double x, y;
            map.apply(cx, cy, x, y);
            lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
        }
    auto held = [](double v, int32_t most) { return double(std::lround(std::clamp(v, 0.0, double(most)))); };
    left = held(lo_x, map.out_width), right = held(hi_x, map.out_width);
    top = held(lo_y, map.out_height), bottom = held(hi_y, map.out_height);
}

// Four 32-bit edges at `p` in the order `order` names them (0 left, 1 top, 2 right, 3 bottom) through the map.
void map_edges(uint8_t* p, const int (&order)[4], const PointMap& map) {
    double e[4];
    for (int k = 0; k < 4; ++k) e[order[k]] = double(int32_t(be(p + 4 * k, 4)));
    map_rect(e[0], e[1], e[2], e[3], map);
    for (int k = 0; k < 4; ++k) put_be(p + 4 * k, uint32_t(int32_t(e[order[k]])), 4);
}

// Every 'bounds' rectangle ('Top ', 'Left', 'Btom', 'Rght') below a descriptor node through the map (the walk
// on an explicit stack, none of the tree's depth).
bool map_bounds(psdfile::DNode& node, const PointMap& map) {
    bool changed = false;
    psdfile::walk_tree(node, [](psdfile::DNode& n) -> std::vector<psdfile::DNode>& { return n.items; }, [&](psdfile::DNode& item) {
        if (&item != &node && item.key() == "bounds" && item.is_object()) {
            psdfile::DNode *t = item.find("Top "), *l = item.find("Left"), *b = item.find("Btom"), *r = item.find("Rght");
            if (t != nullptr && l != nullptr && b != nullptr && r != nullptr) {
                double left = l->number(), top = t->number(), right = r->number(), bottom = b->number();
                map_rect(left, top, right, bottom, map);
                l->set_number(left, "long"), t->set_number(top, "long"), r->set_number(right, "long"), b->set_number(bottom, "long");
                changed = true;
            }
        }
    }, [](psdfile::DNode&) {});
    return changed;
}

// The slices resource (1050). Its descriptor form (versions 7 and 8: the descriptor version, then a
// descriptor whose 'bounds' objects place the slices and their group); the older form (version 6): the
// group's bounds (top, left, bottom, right), its name, then each slice with its id, group, origin (and layer
// id for origin 1), name, type, bounds (left, top, right, bottom), texts, alignments and colour, and perhaps
// a descriptor of its own. False for a payload whose counts or lengths lie (it is kept as read).
bool map_slices(std::vector<uint8_t>& data, const PointMap& map) {
    if (data.size() < 8) return false;
    const uint32_t version = uint32_t(be(&data[0], 4));
    if (version == 7 || version == 8)
        return be(&data[4], 4) == 16 && map_descriptor(data, 8, [&](psdfile::DNode& root) { return map_bounds(root, map); });
    if (version != 6) return false;
    std::vector<uint8_t> out = data;
    size_t at = 4;
    auto need = [&](size_t n) { return at + n <= out.size(); };
    auto text = [&]() {  // a count of UTF-16 units, then the units
        if (!need(4)) return false;
        const uint64_t units = uint64_t(be(&out[at], 4));
        if (units > (out.size() - at - 4) / 2) return false;
        at += 4 + size_t(units) * 2;
        return true;
    };
    if (!need(16)) return false;
    map_edges(&out[at], {1, 0, 3, 2}, map);
    at += 16;
    if (!text() || !need(4)) return false;
    const uint64_t count = uint64_t(be(&out[at], 4));
    at += 4;
    for (uint64_t k = 0; k < count; ++k) {
        if (!need(12)) return false;
        const uint32_t origin = uint32_t(be(&out[at + 8], 4));
        at += 12 + (origin == 1 ? 4 : 0);
        if (!text() || !need(4 + 16)) return false;
        at += 4;
        map_edges(&out[at], {0, 1, 2, 3}, map);
        at += 16;
        for (int t = 0; t < 4; ++t)
            if (!text()) return false;
        if (!need(1)) return false;
        at += 1;
        if (!text() || !need(8 + 4)) return false;
        at += 12;
        if (need(4) && be(&out[at], 4) == 16) {  // the slice's own descriptor
            psdfile::DNode root;
            size_t used = 0;
            if (psdfile::read_tree(out.data() + at + 4, out.size() - at - 4, root, &used)) {
                if (map_bounds(root, map)) {
                    std::vector<uint8_t> written;
                    psdfile::write_tree(root, written);
                    out.erase(out.begin() + std::ptrdiff_t(at + 4), out.begin() + std::ptrdiff_t(at + 4 + used));
                    out.insert(out.begin() + std::ptrdiff_t(at + 4), written.begin(), written.end());
                    used = written.size();
                }
                at += 4 + used;
            }
        }
    }
    data = std::move(out);
    return true;
}

}  // namespace

bool map_resources(void* document, const PointMap& map) {
    const std::vector<psdfile::ResourceBlock>* blocks = psd_files::file_resources(document);
    if (psd_files::find(document, "ImageResources") == nullptr) {
        // Made from the file's blocks first, where one of them holds canvas coordinates or pixels.
        if (blocks == nullptr || std::none_of(blocks->begin(), blocks->end(), [](const psdfile::ResourceBlock& b) {
                return b.id == 1032 || b.id == 1033 || b.id == 1036 || b.id == 1037 || b.id == 1050;
            }))
            return true;
        void* made = ::behaviour::PsdImage__get_ImageResources(document);
        if (made == nullptr) return !py::py_error_pending();
        free_handle(made);
    }
    const py::Value* slot = psd_files::find(document, "ImageResources");
    const coll::Values* items = slot != nullptr ? gen::array_values(*slot) : nullptr;
    if (items == nullptr) return true;
    coll::Values values;
    bool changed = false;
    for (const py::Value& v : *items) {
        uint16_t id = 0;
        std::string name;
        std::vector<uint8_t> payload;
        void* resource = v.tag == py::Value::Tag::Object && v.obj != nullptr ? new_handle(v.obj) : nullptr;
        const bool read = resource != nullptr && psd_resources::image_block(resource, id, name, payload);
        if (resource != nullptr) free_handle(resource);
        if (py::py_error_pending()) return false;
        // The thumbnails show the picture before the change: they are left out (readers make their own).
        if (read && (id == 1033 || id == 1036)) {
            changed = true;
            continue;
        }
        const bool mapped = (id == 1032 && map_guides(payload, map)) || (id == 1037 && map_global_angle(payload, map)) ||
                            (id == 1050 && map_slices(payload, map));
        if (!read || !mapped) {
            values.push_back(v);
            continue;
        }
        void* remade = psd_resources::image_resource(id, name, payload);
        if (remade == nullptr) return false;
        values.push_back(gen::of_handle(remade));
        free_handle(remade);
        changed = true;
    }
    if (!changed) return true;
    void* array = coll::new_items(runtime_name::ResourceBlock_array, true, std::move(values));
    if (array == nullptr) return false;
    psd_files::set(document, "ImageResources", gen::of_handle(array));
    free_handle(array);
    return true;
}

void PointMap::apply(double x, double y, double& out_x, double& out_y) const {
    op->point(x - ox, y - oy, out_x, out_y);
    out_x += nx, out_y += ny;
}

void PointMap::linear(double& a, double& b, double& d, double& e) const {
    double x0, y0, x1, y1, x2, y2;
    apply(0, 0, x0, y0);
    apply(1, 0, x1, y1);
    apply(0, 1, x2, y2);
    a = x1 - x0, d = y1 - y0, b = x2 - x0, e = y2 - y0;
}

namespace {
void (*carried_hook)(void* layer) = nullptr;
bool (*carrying_hook)(void* layer, const PointMap& map) = nullptr;
}  // namespace

void set_carried_hook(void (*hook)(void* layer)) { carried_hook = hook; }
void set_carrying_hook(bool (*hook)(void* layer, const PointMap& map)) { carrying_hook = hook; }
void carried(void* layer) {
    if (carried_hook != nullptr) carried_hook(layer);
}

namespace {

// The layer's resources, made from its record first; null where it has none, or with a managed exception.
const coll::Values* resources_made(void* layer) {
    if (psd_files::find(layer, "Resources") == nullptr) {
        void* made = ::behaviour::Layer__get_Resources(layer);
        if (made == nullptr) return nullptr;
        free_handle(made);
    }
    const py::Value* slot = psd_files::find(layer, "Resources");
    return slot != nullptr ? gen::array_values(*slot) : nullptr;
}

// The layer's resources given anew.
bool store_resources(void* layer, coll::Values values) {
    void* array = coll::new_items(runtime_name::LayerResource_array, true, std::move(values));
    if (array == nullptr) return false;
    psd_files::set(layer, "Resources", gen::of_handle(array));
    free_handle(array);
    return true;
}

bool is_effects(const std::string& key) { return key == "lfx2" || key == "lmfx" || key == "lfxs"; }
bool edit_resources(void* layer, bool (*wants)(const std::string& key), const BlockEdit& edit);

// Puts an effects block among the layer's resources, in the place of the one of its key (added where it has
// none).
bool put_block(void* layer, const psdfile::TaggedBlock& block) {
    bool placed = false;
    const bool ok = edit_resources(layer, is_effects, [&](const std::string& key, std::vector<uint8_t>& payload) {
        if (key != block.key || placed) return false;
        payload = block.data;
        return placed = true;
    });
    if (!ok || placed) return ok;
    const coll::Values* items = resources_made(layer);
    if (items == nullptr) return !py::py_error_pending();
    void* added = psd_resources::layer_resource(block.signature, block.key, block.data);
    if (added == nullptr) return false;
    coll::Values values = *items;
    values.push_back(gen::of_handle(added));
    free_handle(added);
    return store_resources(layer, std::move(values));
}

// The blending options a user read from the layer (a new handle), null where none were read.
void* options_of(void* layer) {
    const py::Value* slot = psd_files::find(layer, "BlendingOptions");
    return slot != nullptr && slot->tag == py::Value::Tag::Object && slot->obj != nullptr ? new_handle(slot->obj) : nullptr;
}

// The options' effects written into the layer's effects block, where they differ from it.
bool fold_effects(void* layer, void* options) {
    psdfile::TaggedBlock now;
    const bool has = effect_blocks::current_block(layer, now);
    std::vector<psdfile::TaggedBlock> out;
    const py::Value* name = psd_files::find(layer, "Name");
    const std::string layer_name = name != nullptr && name->tag == py::Value::Tag::String ? to_utf8(name->text) : "";
    if (!effect_blocks::store(options, has ? &now : nullptr, layer_name, out)) return false;
    return out.empty() || put_block(layer, out.front());
}

}  // namespace

bool edit_blocks(void* layer, bool (*wants)(const std::string& key), const BlockEdit& edit) {
    // Effects a user read into the layer's blending options are its effects: they are written into its effects
    // block first, so that the edit reaches them, and the options read the block back after.
    void* options = wants("lfx2") ? options_of(layer) : nullptr;
    if (options == nullptr) return edit_resources(layer, wants, edit);
    bool ok = fold_effects(layer, options) && edit_resources(layer, wants, edit);
    if (psdfile::TaggedBlock now; ok && effect_blocks::current_block(layer, now)) effect_blocks::reload(options, now);
    free_handle(options);
    return ok;
}

namespace {

bool edit_resources(void* layer, bool (*wants)(const std::string& key), const BlockEdit& edit) {
    // Only a layer whose file blocks (or resources given since) hold such a block has its resources made.
    const py::Value* given = psd_files::find(layer, "Resources");
    if (given == nullptr) {
        const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(layer);
        if (blocks == nullptr ||
            std::none_of(blocks->begin(), blocks->end(), [&](const psdfile::TaggedBlock& b) { return wants(b.key); }))
            return true;
    }
    const coll::Values* items = resources_made(layer);
    if (items == nullptr) return !py::py_error_pending();
    coll::Values values;
    bool changed = false;
    for (const py::Value& v : *items) {
        std::string signature, key;
        std::vector<uint8_t> payload;
        void* resource = v.tag == py::Value::Tag::Object && v.obj != nullptr ? new_handle(v.obj) : nullptr;
        const bool read = resource != nullptr && psd_resources::layer_block(resource, signature, key, payload);
        if (resource != nullptr) free_handle(resource);
        if (py::py_error_pending()) return false;
        if (!read || !wants(key) || !edit(key, payload)) {
            values.push_back(v);
            continue;
        }
        void* remade = psd_resources::layer_resource(signature, key, payload);
        if (remade == nullptr) return false;
        values.push_back(gen::of_handle(remade));
        free_handle(remade);
        changed = true;
    }
    return !changed || store_resources(layer, std::move(values));
}

}  // namespace

bool move_placed(void* layer, double dx, double dy) {
    if (dx == 0 && dy == 0) return true;
    const CornerMap by = [&](double x, double y, double& out_x, double& out_y) { out_x = x + dx, out_y = y + dy; };
    return edit_blocks(layer, moved_key, [&](const std::string& key, std::vector<uint8_t>& data) {
        if (key == "vogk") return map_origination(data, by, 1);
        return key == "PlLd" ? map_placed(data, by) : map_smart(data, by);
    });
}

bool map_payload(const std::string& key, std::vector<uint8_t>& payload, const PointMap& map) {
    return holds_coordinates(key) && map_block(key, payload, map);
}

bool map_blocks(void* layer, const PointMap& map) {
    if (carrying_hook != nullptr && !carrying_hook(layer, map)) return false;
    return edit_blocks(layer, holds_coordinates,
                       [&](const std::string& key, std::vector<uint8_t>& data) { return map_block(key, data, map); });
}

}  // namespace standin::geometry
