// The conversions of the library's drawing objects into the drawing sibling's objects: each makes a new
// object of the sibling's kind that holds the converted values as a snapshot (the sibling's objects show
// them as attributes), read from the library object's settings: a brush's or a pen's colours, widths and
// dashes, a font's family, size, style and unit, a matrix's elements, a path's points and point types, a
// region's rectangles, a colour matrix's rows, an image's size and pixels. Arrays of colours, points and
// colour maps become arrays of the sibling's records and objects.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/extensions.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <brimle/sibling_records.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/colour_values.h"
#include "drawing/drawing_outline.h"
#include "drawing/drawing_surface.h"
#include "images/rasters.h"

using namespace standin;
using namespace standin::drawing;

namespace {

// ---- the sibling's objects --------------------------------------------------------------------------------

// An object of the drawing sibling: its values as the text of a JSON object, which is what it shows.
class SiblingObject final : public Object {
public:
    SiblingObject(const Type* type, std::string values) : Object(type), values_(std::move(values)) {}
    bool to_string(std::u16string& out) const override {
        out = to_u16(values_);
        return true;
    }

private:
    std::string values_;
};

// The runtime type of a sibling kind ("Brush"), registered when first made.
const Type* sibling_type(const std::string& kind) {
    const std::string name = "Brimle.Sendarlow." + kind;
    const Type* t = find_type(name);
    return t != nullptr ? t : register_type("Brimle.Sendarlow", name.c_str(), Kind::Class);
}

void* new_sibling(const char* kind, const std::string& values) {
    return new_handle(new SiblingObject(sibling_type(kind), values));
}

// ---- JSON text ----------------------------------------------------------------------------------------------

struct Json {
    std::string out;
    bool first = true;  // no member written yet at the current level

    void sep() {
        if (!first) out += ',';
        first = false;
    }
    void key(const std::string& k) {
        sep();
        text(k);
        out += ':';
        first = true;
    }
    void number(double v) {
        if (!std::isfinite(v)) {
            out += "null";
        } else if (v == std::floor(v) && std::fabs(v) < 9.0e15) {
            out += std::to_string(static_cast<int64_t>(v));
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.9g", v);
            out += buf;
        }
        first = false;
    }
    void integer(int64_t v) {
        out += std::to_string(v);
        first = false;
    }
    void text(const std::string& s) {
        out += '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                out += '\\', out += static_cast<char>(c);
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
        first = false;
    }
    void open(char c) {
        out += c;
        first = true;
    }
    void close(char c) {
        out += c;
        first = false;
    }
};

// "DashStyle" -> "dash_style", "M11" -> "m11".
std::string snake(const std::string& name) {
    std::string out;
    for (size_t k = 0; k < name.size(); ++k) {
        char c = name[k];
        if (c >= 'A' && c <= 'Z') {
            if (k > 0 && !(name[k - 1] >= 'A' && name[k - 1] <= 'Z') && !(name[k - 1] >= '0' && name[k - 1] <= '9'))
                out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// A managed property name (what the behaviours keep under their own names starts otherwise).
bool public_name(const std::string& name) {
    if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string short_type(const Object* obj) {
    const std::string& full = obj->type()->full_name;
    size_t dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

bool of_type(const Object* obj, const char* runtime) {
    const Type* t = find_type(runtime);
    return t != nullptr && obj->type()->is_assignable_to(t);
}

void put(Json& j, const py::Value& v, int depth);

// The public properties of an object (all when `names` is empty), by their snake-case names.
void put_members(Json& j, const gen::Instance* inst, std::initializer_list<const char*> names, int depth) {
    auto one = [&](const std::string& name, const py::Value& v) {
        if (v.tag == py::Value::Tag::Bytes || v.tag == py::Value::Tag::PyObject) return;
        j.key(snake(name));
        put(j, v, depth);
    };
    if (names.size() == 0) {
        for (const auto& [name, v] : inst->props)
            if (public_name(name)) one(name, v);
        return;
    }
    for (const char* name : names) {
        auto found = inst->props.find(name);
        if (found != inst->props.end()) one(name, found->second);
    }
}

// A value as JSON: numbers, text, colours as their ARGB value, points, sizes and rectangles as lists of
// their numbers, matrices as their six elements, arrays as lists, other objects as their properties
// (images as null: their pixels are the image conversion's to give).
void put(Json& j, const py::Value& v, int depth) {
    using Tag = py::Value::Tag;
    switch (v.tag) {
        case Tag::Bool: j.out += v.i != 0 ? "true" : "false", j.first = false; return;
        case Tag::Int32: case Tag::Int64: case Tag::Char: j.integer(v.i); return;
        case Tag::UInt64: j.number(static_cast<double>(v.u)); return;
        case Tag::Double: j.number(v.d); return;
        case Tag::String: j.text(to_utf8(v.text)); return;
        case Tag::Object: break;
        default: j.out += "null", j.first = false; return;
    }
    Object* obj = v.obj;
    if (auto* e = dynamic_cast<gen::EnumValue*>(obj)) return j.integer(e->value);
    if (auto* items = dynamic_cast<coll::Items*>(obj)) {
        j.open('[');
        for (size_t k = 0; k < items->size(); ++k) {
            j.sep();
            j.first = true;
            put(j, items->at(k), depth);
        }
        return j.close(']');
    }
    auto* inst = dynamic_cast<gen::Instance*>(obj);
    const std::string type = short_type(obj);
    if (inst == nullptr || depth > 3 || of_type(obj, runtime_name::Image)) {
        j.out += "null", j.first = false;
        return;
    }
    if (type == "Color") {
        void* h = new_handle(obj);
        j.integer(colours::argb_of(h));
        free_handle(h);
        return;
    }
    struct Listed {
        const char* type;
        const char* fields[6];
    };
    static const Listed kLists[] = {
        {"PointF", {"X", "Y"}}, {"Point", {"X", "Y"}}, {"SizeF", {"Width", "Height"}}, {"Size", {"Width", "Height"}},
        {"RectangleF", {"X", "Y", "Width", "Height"}}, {"Rectangle", {"X", "Y", "Width", "Height"}},
        {"Matrix", {"M11", "M12", "M21", "M22", "M31", "M32"}}};
    for (const Listed& l : kLists) {
        if (type != l.type) continue;
        j.open('[');
        for (const char* f : l.fields) {
            if (f == nullptr) break;
            j.sep();
            auto found = inst->props.find(f);
            j.number(found != inst->props.end() ? drawing::number_of(found->second) : 0.0);
        }
        return j.close(']');
    }
    j.open('{');
    put_members(j, inst, {}, depth + 1);
    j.close('}');
}

// The library object behind a handle argument as an instance (null, with the managed exception when the
// handle is bad or the object disposed, or for a null handle: then no exception, and no sibling object).
gen::Instance* instance_of(void* handle, const char* owner = nullptr) {
    if (handle == nullptr) return nullptr;
    Object* obj = object_of(handle);
    if (obj == nullptr || (owner != nullptr && gen::refused_when_disposed(handle, owner))) return nullptr;
    auto* inst = dynamic_cast<gen::Instance*>(obj);
    if (inst == nullptr) raise("System.ArgumentException", "The object holds no drawing settings.");
    return inst;
}

// The JSON object of a conversion: the library class's name as "type", then what `body` writes.
template <class Body>
std::string values_of(const gen::Instance* inst, Body body) {
    Json j;
    j.open('{');
    j.key("type");
    j.text(short_type(inst));
    body(j);
    j.close('}');
    return j.out;
}

// A conversion that shows the library object's public properties (those named, or all).
void* settings_copy(void* handle, const char* kind, const char* owner = nullptr,
                    std::initializer_list<const char*> names = {}) {
    gen::Instance* inst = instance_of(handle, owner);
    if (inst == nullptr) return nullptr;
    return new_sibling(kind, values_of(inst, [&](Json& j) { put_members(j, inst, names, 0); }));
}

// The settings an object has not been given, at their defaults.
struct Default {
    const char* name;
    double value;
};
void put_defaults(Json& j, const gen::Instance* inst, std::initializer_list<Default> defaults) {
    for (const Default& d : defaults) {
        auto found = inst->props.find(d.name);
        if (found != inst->props.end() && found->second.tag != py::Value::Tag::Null) continue;
        j.key(snake(d.name));
        j.number(d.value);
    }
}

void put_numbers(Json& j, const std::vector<double>& values) {
    j.open('[');
    for (double v : values) j.sep(), j.number(v);
    j.close(']');
}

// A path's points and their types as the sibling's paths keep them: 0 starts a figure, 1 a line's end, 3 a
// Bezier piece's points, and 0x80 marks the point that closes a figure.
void put_path(Json& j, const Outline& o) {
    std::vector<double> xy;
    std::vector<int> types;
    size_t at = 0;
    for (Step s : o.steps) {
        if (s == Step::Close) {
            if (!types.empty()) types.back() |= 0x80;
            continue;
        }
        int count = s == Step::Curve ? 3 : 1;
        for (int k = 0; k < count && at < o.pts.size(); ++k, ++at) {
            xy.push_back(o.pts[at].x), xy.push_back(o.pts[at].y);
            types.push_back(s == Step::Move ? 0 : s == Step::Line ? 1 : 3);
        }
    }
    j.key("points");
    j.open('[');
    for (size_t k = 0; k + 1 < xy.size(); k += 2) j.sep(), put_numbers(j, {xy[k], xy[k + 1]});
    j.close(']');
    j.key("types");
    j.open('[');
    for (int t : types) j.sep(), j.integer(t);
    j.close(']');
}

// An array argument's elements (none for a null array: the conversion then gives null).
bool array_elements(const VariantArg* arg, int position, const char* type, coll::Values& out) {
    py::Value v = gen::of_array(arg, position, type);
    const coll::Values* items = gen::array_values(v);
    if (items == nullptr) return false;
    out = *items;
    return true;
}

void* record_array(const char* type, coll::Values items) { return coll::new_items(type, true, std::move(items)); }

}  // namespace

void* behaviour::BrushExtensions__ToGdiBrush(void* brush) {
    return settings_copy(brush, "Brush", runtime_name::Brush);
}

void* behaviour::PenExtensions__ToGdiPen(void* pen) {
    gen::Instance* inst = instance_of(pen);
    if (inst == nullptr) return nullptr;
    return new_sibling("Pen", values_of(inst, [&](Json& j) {
        put_members(j, inst, {}, 0);
        put_defaults(j, inst, {{"Width", 1}, {"DashStyle", 0}, {"DashOffset", 0}, {"DashCap", 0}, {"StartCap", 0},
                               {"EndCap", 0}, {"LineJoin", 0}, {"MiterLimit", 10}, {"Alignment", 0}});
    }));
}

void* behaviour::ColorBlendExtensions__ToGdiColorBlend(void* blend) {
    return settings_copy(blend, "ColorBlend", nullptr, {"Colors", "Positions"});
}

void* behaviour::ColorMapExtensions__ToGdiColorMap(void* map) {
    return settings_copy(map, "ColorMap", nullptr, {"OldColor", "NewColor"});
}

void* behaviour::StringFormatExtensions__ToGdiStringFormat(void* format) {
    gen::Instance* inst = instance_of(format, runtime_name::StringFormat);
    if (inst == nullptr) return nullptr;
    return new_sibling("StringFormat", values_of(inst, [&](Json& j) {
        put_members(j, inst, {}, 0);
        put_defaults(j, inst, {{"FormatFlags", 0}, {"Alignment", 0}, {"LineAlignment", 0}, {"Trimming", 0},
                               {"HotkeyPrefix", 0}});
    }));
}

void* behaviour::MatrixExtensions__ToGdiMatrix(void* matrix) {
    gen::Instance* inst = instance_of(matrix);
    if (inst == nullptr) return nullptr;
    const Affine a = read_matrix(matrix);
    return new_sibling("Matrix", values_of(inst, [&](Json& j) {
        j.key("elements");
        put_numbers(j, {a.m, a.m + 6});
    }));
}

void* behaviour::ColorMatrixExtensions__ToGdiColorMatrix(void* matrix) {
    gen::Instance* inst = instance_of(matrix);
    if (inst == nullptr) return nullptr;
    return new_sibling("ColorMatrix", values_of(inst, [&](Json& j) {
        j.key("matrix");
        j.open('[');
        for (int r = 0; r < 5; ++r) {
            std::vector<double> row;
            for (int c = 0; c < 5; ++c) row.push_back(num(matrix, ("Matrix" + std::to_string(r) + std::to_string(c)).c_str()));
            j.sep(), put_numbers(j, row);
        }
        j.close(']');
    }));
}

namespace {
void* font_of(void* font, const int32_t* unit) {
    gen::Instance* inst = instance_of(font);
    if (inst == nullptr) return nullptr;
    if (unit != nullptr && (*unit < 0 || *unit > 6)) {
        raise("System.ArgumentException", "The graphics unit is not valid. (Parameter 'fontUnit')");
        return nullptr;
    }
    return new_sibling("Font", values_of(inst, [&](Json& j) {
        put_members(j, inst, {"Name", "Size", "Style", "Bold", "Italic", "Underline", "Strikeout"}, 0);
        j.key("family");
        put(j, get_value(font, "Name"), 0);
        j.key("unit");
        j.integer(unit != nullptr ? *unit : get_int(font, "Unit"));
    }));
}
}  // namespace

void* behaviour::FontExtensions__ToGdiFont(void* font) { return font_of(font, nullptr); }
void* behaviour::FontExtensions__ToGdiFont(void* font, int32_t unit) { return font_of(font, &unit); }

void* behaviour::GraphicsPathExtensions__ToGdiGraphicsPath(void* path) {
    gen::Instance* inst = instance_of(path);
    if (inst == nullptr) return nullptr;
    const Outline o = outline_of(path);
    return new_sibling("GraphicsPath", values_of(inst, [&](Json& j) {
        j.key("fill_mode");
        j.integer(get_int(path, "FillMode"));
        put_path(j, o);
    }));
}

void* behaviour::RegionExtensions__ToGdiRegion(void* region) {
    gen::Instance* inst = instance_of(region);
    if (inst == nullptr) return nullptr;
    const std::vector<Box> scans = region_scans(region);
    return new_sibling("Region", values_of(inst, [&](Json& j) {
        j.key("rectangles");
        j.open('[');
        for (const Box& b : scans) j.sep(), put_numbers(j, {b.x, b.y, b.w, b.h});
        j.close(']');
    }));
}

// The settings an image attributes object keeps per adjust type ("Gamma@1"), grouped by the type's name.
void* behaviour::ImageAttributesExtensions__ToGdiImageAttributes(void* attributes) {
    gen::Instance* inst = instance_of(attributes);
    if (inst == nullptr) return nullptr;
    static const char* const kTypes[] = {"default", "bitmap", "brush", "pen", "text"};
    return new_sibling("ImageAttributes", values_of(inst, [&](Json& j) {
        for (int t = 0; t < 5; ++t) {
            const std::string suffix = "@" + std::to_string(t);
            j.key(kTypes[t]);
            j.open('{');
            for (const auto& [name, v] : inst->props) {
                if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                    continue;
                std::string setting = name.substr(0, name.size() - suffix.size());
                if (setting == "Any" || !public_name(setting) || v.tag == py::Value::Tag::Null) continue;
                j.key(snake(setting));
                put(j, v, 0);
            }
            j.close('}');
        }
    }));
}

// An image's size and its pixels, ARGB values row by row.
void* behaviour::ImageExtensions__ToGdiImage(void* image) {
    gen::Instance* inst = instance_of(image, runtime_name::Image);
    if (inst == nullptr) return nullptr;
    const uint32_t* px = nullptr;
    int32_t width = 0, height = 0;
    if (!rasters::view(image, px, width, height)) return nullptr;
    return new_sibling("Image", values_of(inst, [&](Json& j) {
        j.key("width"), j.integer(width);
        j.key("height"), j.integer(height);
        j.key("pixels");
        j.open('[');
        const size_t n = px != nullptr ? size_t(width) * size_t(height) : 0;
        j.out.reserve(j.out.size() + n * 11);
        for (size_t k = 0; k < n; ++k) j.sep(), j.integer(px[k]);
        j.close(']');
    }));
}

// ---- arrays ---------------------------------------------------------------------------------------------------

void* behaviour::ColorExtensions__ToGdiColors(const VariantArg* colors) {
    if (colors == nullptr || colors->ptr == nullptr) return nullptr;
    std::vector<uint32_t> argb;
    if (!colours::read_argb_colors(colors, "colors", argb)) return nullptr;
    coll::Values items;
    for (uint32_t c : argb) {
        PySiblingColor record{c, 0, 0};
        items.push_back(gen::of_record(&record, sizeof record));
    }
    return record_array(runtime_name::Color_array_ADFCB9C9, std::move(items));
}

void* behaviour::ColorMapExtensions__ToGdiColorMaps(const VariantArg* maps) {
    coll::Values items;
    if (!array_elements(maps, kColorMapList, runtime_name::ColorMap_array, items)) return nullptr;
    coll::Values made;
    for (const py::Value& item : items) {
        void* h = item.obj != nullptr ? new_handle(item.obj) : nullptr;
        void* converted = h != nullptr ? behaviour::ColorMapExtensions__ToGdiColorMap(h) : nullptr;
        if (h != nullptr) free_handle(h);
        if (h != nullptr && converted == nullptr) return nullptr;
        made.push_back(held(converted));
    }
    return record_array(runtime_name::ColorMap_array_8D7E2A03, std::move(made));
}

void* behaviour::PointExtensions__ToPointsArray(const VariantArg* points) {
    coll::Values items;
    if (!array_elements(points, kPointList, runtime_name::Point_array, items)) return nullptr;
    std::vector<Pt> pts;
    for (const py::Value& item : items) pts.push_back({field(item, "X"), field(item, "Y")});
    return gen::handle_result(point_array(pts));
}

void* behaviour::PointExtensions__ToGdiPoints(const VariantArg* points) {
    coll::Values items;
    if (!array_elements(points, kPointFList, runtime_name::PointF_array, items)) return nullptr;
    coll::Values made;
    for (const py::Value& item : items) {
        PySiblingPointF record{static_cast<float>(field(item, "X")), static_cast<float>(field(item, "Y"))};
        made.push_back(gen::of_record(&record, sizeof record));
    }
    return record_array(runtime_name::PointF_array_2A1D6ECF, std::move(made));
}
