// The tagged blocks of a layer that hold canvas coordinates, carried through a geometric operation: vector
// mask paths ('vmsk', 'vsms': knots as fractions of the canvas), a text layer's transform ('TySh'), a placed
// layer's corners ('PlLd', and the 'Trnf' and 'nonAffineTransform' lists of 'SoLd' and 'SoLE') and a
// gradient fill's angle ('GdFl'). The blocks
// are rewritten through the layer's resources, which the save writes.
#include <standin/collections.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/generic.h>

#include <cmath>
#include <cstring>

#include "psd/layers/geometry_blocks.h"
#include "psd/psd_documents.h"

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
double get_double(const uint8_t* p) {
    const uint64_t bits = uint64_t(be(p, 8));
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
void put_double(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put_be(p, bits, 8);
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
    for (int k = 0; k < 6; ++k) m[k] = get_double(&data[2 + size_t(k) * 8]);
    double a, b, d, e;
    map.linear(a, b, d, e);
    double tx, ty;
    map.apply(m[4], m[5], tx, ty);
    const double out[6] = {a * m[0] + b * m[1], d * m[0] + e * m[1], a * m[2] + b * m[3], d * m[2] + e * m[3], tx, ty};
    for (int k = 0; k < 6; ++k) put_double(&data[2 + size_t(k) * 8], out[k]);
    return true;
}

// Eight doubles at `at` (x, y of four corners), each `step` bytes apart.
void map_corners(std::vector<uint8_t>& data, size_t at, size_t step, const PointMap& map) {
    for (int k = 0; k < 4; ++k) {
        uint8_t* px = &data[at + size_t(2 * k) * step];
        uint8_t* py = &data[at + size_t(2 * k + 1) * step];
        double x, y;
        map.apply(get_double(px), get_double(py), x, y);
        put_double(px, x), put_double(py, y);
    }
}

// A placed layer block: its type and version, the unique id (a Pascal string), four numbers, the corners.
bool map_placed(std::vector<uint8_t>& data, const PointMap& map) {
    if (data.size() < 9) return false;
    const size_t at = 8 + 1 + data[8] + 16;
    if (data.size() < at + 64) return false;
    map_corners(data, at, 8, map);
    return true;
}

// A smart object block's descriptor: its corner lists, found by their keys and types ('VlLs' of eight
// 'doub' values).
bool map_smart(std::vector<uint8_t>& data, const PointMap& map) {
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
bool map_gradient(std::vector<uint8_t>& data, const PointMap& map) {
    const std::string head("\0\0\0\0AnglUntF#Ang", 16);
    const size_t at = std::string_view(reinterpret_cast<const char*>(data.data()), data.size()).find(head);
    if (at == std::string_view::npos || at + head.size() + 8 > data.size()) return false;
    uint8_t* p = &data[at + head.size()];
    const double angle = get_double(p) * 3.14159265358979323846 / 180;
    double a, b, d, e;
    map.linear(a, b, d, e);
    const double vx = std::cos(angle), vy = -std::sin(angle);  // y grows downward
    const double nx = a * vx + b * vy, ny = d * vx + e * vy;
    if (nx == 0 && ny == 0) return false;
    put_double(p, std::atan2(-ny, nx) * 180 / 3.14159265358979323846);
    return true;
}

bool map_block(const std::string& key, std::vector<uint8_t>& data, const PointMap& map) {
    if (key == "GdFl") return map_gradient(data, map);
    if (key == "vmsk" || key == "vsms") return map_paths(data, map);
    if (key == "TySh") return map_text(data, map);
    if (key == "PlLd") return map_placed(data, map);
    if (key == "SoLd" || key == "SoLE") return map_smart(data, map);
    return false;
}

bool holds_coordinates(const std::string& key) {
    return key == "vmsk" || key == "vsms" || key == "TySh" || key == "PlLd" || key == "SoLd" || key == "SoLE" ||
           key == "GdFl";
}

}  // namespace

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
}  // namespace

void set_carried_hook(void (*hook)(void* layer)) { carried_hook = hook; }
void carried(void* layer) {
    if (carried_hook != nullptr) carried_hook(layer);
}

bool map_blocks(void* layer, const PointMap& map) {
    // Only a layer whose file blocks (or resources given since) hold coordinates has its resources made.
    const py::Value* given = psd_files::find(layer, "Resources");
    if (given == nullptr) {
        const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(layer);
        if (blocks == nullptr || std::none_of(blocks->begin(), blocks->end(),
                                              [](const psdfile::TaggedBlock& b) { return holds_coordinates(b.key); }))
            return true;
        void* made = ::behaviour::Layer__get_Resources(layer);
        if (made == nullptr) return !py::py_error_pending();
        free_handle(made);
    }
    const py::Value* slot = psd_files::find(layer, "Resources");
    const coll::Values* items = slot != nullptr ? gen::array_values(*slot) : nullptr;
    if (items == nullptr) return true;
    coll::Values values;
    bool changed = false;
    for (const py::Value& v : *items) {
        std::string signature, key;
        std::vector<uint8_t> payload;
        void* resource = v.tag == py::Value::Tag::Object && v.obj != nullptr ? new_handle(v.obj) : nullptr;
        const bool read = resource != nullptr && psd_resources::layer_block(resource, signature, key, payload);
        if (resource != nullptr) free_handle(resource);
        if (py::py_error_pending()) return false;
        if (!read || !holds_coordinates(key) || !map_block(key, payload, map)) {
            values.push_back(v);
            continue;
        }
        void* remade = psd_resources::layer_resource(signature, key, payload);
        if (remade == nullptr) return false;
        values.push_back(gen::of_handle(remade));
        free_handle(remade);
        changed = true;
    }
    if (!changed) return true;
    void* array = coll::new_items(runtime_name::LayerResource_array, true, std::move(values));
    if (array == nullptr) return false;
    psd_files::set(layer, "Resources", gen::of_handle(array));
    free_handle(array);
    return true;
}

}  // namespace standin::geometry
