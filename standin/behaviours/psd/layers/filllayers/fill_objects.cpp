// Fill settings, gradients and colours made from their descriptors and written back into them.
#include "psd/layers/filllayers/fill_objects.h"

#include <behaviour/coreexceptions.h>
#include <behaviour/fileformats_psd_layers_fillsettings.h>
#include <behaviour/fileformats_psd_layers_gradient.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

#include <cmath>
#include <vector>

#include "psd/layers/adjustmentlayers/adjustment_parts.h"
#include "common/colour_values.h"
#include "interop.h"
#include "common/properties.h"
#include "standin/psdfile/gradients.h"
#include "standin/psdfile/tree_walk.h"

using namespace standin;
using namespace standin::adjustment_parts;
using psdfile::DNode;

namespace {

// Turns fill descriptors into settings, gradient, point and colour objects, and writes those
// objects back into descriptors. Reading fills absent items with defaults; writing goes over the
// tree as it was read and touches an item only where the object no longer agrees with it, so items
// the objects do not hold keep their form. Stop is the common form in which the gradient stops of
// both sides are compared. Block bytes become a tree in read_fill_block and bytes again in
// fill_block. A handle made or fetched here is released once its object has been put or read,
// unless it is returned.
constexpr char kFills[] = "Brimle.PSD.FileFormats.Psd.Layers.FillSettings.";
// The position in this list is the fill type itself: new_fill_settings picks a class by it and
// fill_type_of returns it. The block keys in fill_layers.cpp are indexed by the same number, so
// the order must stay the same in both.
constexpr const char* kFillClasses[] = {"ColorFillSettings", "GradientFillSettings", "PatternFillSettings"};
// GradientType by its descriptor value ('Type', of the type 'GrdT').
constexpr const char* kGradientTypes[] = {"Lnr ", "Rdl ", "Angl", "Rflc", "Dmnd", "shapeburst"};

// One descriptor value as the reader's tree holds it (its items aside).
void own_value(const DNode& n, psdfile::DValue& v) {
    // The key is copied for every value, but a type not matched below, such as a text or a list,
    // keeps the defaults of DValue and so carries no content into the colour conversions.
    v.key = n.key();
    if (n.is_object()) {
        v.type = psdfile::DValue::Type::Object, v.klass = n.class_id();
    } else if (n.type == "long" || n.type == "doub" || n.type == "UntF" || n.type == "comp") {
        v.type = psdfile::DValue::Type::Number, v.number = n.number();
    } else if (n.type == "bool") {
        v.type = psdfile::DValue::Type::Bool, v.flag = n.boolean();
    } else if (n.type == "enum") {
        v.type = psdfile::DValue::Type::Enum, v.klass = n.enum_type(), v.text = n.enum_value();
    }
}

// A descriptor value as the reader's tree (numbers, flags, enumerations, objects), for the colour conversions:
// made level by level from an explicit stack (no stack of the tree's depth), each level in the room reserved
// for it.
psdfile::DValue value_of(const DNode& n) {
    // The copy goes straight into its final place: each stack entry pairs a source object with the
    // already placed value whose items it still has to fill.
    psdfile::DValue v;
    own_value(n, v);
    psdfile::InlineStack<std::pair<const DNode*, psdfile::DValue*>> todo;
    if (n.is_object()) todo.push_back({&n, &v});
    while (!todo.empty()) {
        const auto [from, to] = todo.back();
        todo.pop_back();
        // This room must be reserved before the first item is added. Pointers to elements of this
        // vector go onto the stack below, and a vector that grew would move its elements and leave
        // those pointers dangling.
        to->items.reserve(from->items.size());
        for (const DNode& item : from->items) {
            own_value(item, to->items.emplace_back());
            // Only objects that have items are followed. The pointer stays valid because the
            // reserve above covers all items of this level.
            if (item.is_object() && !item.items.empty()) todo.push_back({&item, &to->items.back()});
        }
    }
    return v;
}

// Sets a number where it differs, keeping the item's own type (`fresh` for a new item: "long", "doub", a unit);
// an item the descriptor lacks is added only for a value other than `absent`, the one its lack stands for.
void put_num(DNode& owner, const char* key, double v, const char* fresh, double absent) {
    // An angle of 90 with no 'Angl' item and an absent value of 90 adds nothing, so a descriptor
    // that relied on the default is not made longer by a save.
    if (owner.find(key) == nullptr && v == absent) return;
    DNode& n = owner.item(key);
    // An item just made by item() has an empty type and is always set. The fallback v + 1 differs
    // from v, so an existing item that yields no number is overwritten too.
    if (n.type.empty() || n.number(v + 1) != v) n.set_number(v, fresh);
}
// The same for a number a property holds rounded: the item keeps its value while it rounds to `v`.
void put_rounded(DNode& owner, const char* key, int64_t v, const char* fresh, double absent) {
    // A scale of 33.4 shows as 33 in its property; while the property still says 33 the item
    // rounds to the same number and keeps its fraction. A missing item counts as its default, so
    // 100 adds no 'Scl '.
    const DNode* n = owner.find(key);
    if (n != nullptr ? std::llround(n->number(double(v) + 1)) == v : std::llround(absent) == v) return;
    put_num(owner, key, double(v), fresh, absent + 1);
}
// The value of `absent` has to match the default that the reader uses for the same key: 'Algn' is
// read as true when missing, so true adds nothing and false adds the item.
void put_flag(DNode& owner, const char* key, bool v, bool absent) {
    if (owner.find(key) == nullptr && v == absent) return;
    DNode& n = owner.item(key);
    if (n.type != "bool" || n.boolean(!v) != v) n.set_bool(v);
}
// The point object of `key` (its items "Hrzn" and "Vrtc"), made where the values are not zero.
void put_point(DNode& owner, const char* key, double h, double v, const char* fresh) {
    // A missing point reads as 0, 0, so it is made only for a real offset. An item of this key
    // that is not an object is turned into one before its coordinates are set.
    if (owner.find(key) == nullptr && h == 0 && v == 0) return;
    DNode& p = owner.item(key);
    if (!p.is_object()) p.set_object("Pnt ");
    put_num(p, "Hrzn", h, fresh, 0), put_num(p, "Vrtc", v, fresh, 0);
}
// Unlike the numbers and flags, a text has no value that stands for its absence: a missing item is
// always added, even for an empty string.
void put_text(DNode& owner, const char* key, const std::u16string& v) {
    DNode& n = owner.item(key);
    if (n.type != "TEXT" || n.text() != v) n.set_text(v);
}
// A property that is missing, null or not a string reads as the empty string.
std::u16string text_property(void* obj, const char* name) {
    py::Value* v = gen::property(obj, name);
    return v != nullptr && v->tag == py::Value::Tag::String ? v->text : std::u16string();
}
void put_text_property(void* obj, const char* name, const std::u16string& v) { put(obj, name, props::text_value(v)); }

// An array of new objects as the value of a property (the handles are released).
void put_array(void* owner, const char* name, const char* array_type, std::vector<void*> items) {
    // The function takes over the handles in `items` and releases each one, also when the array
    // cannot be made afterwards; the caller must not use them again. Null entries, from points
    // that could not be created, are left out, so the array may be shorter than the list.
    coll::Values values;
    for (void* h : items) {
        if (h == nullptr) continue;
        values.push_back(gen::of_handle(h));
        free_handle(h);
    }
    void* array = coll::new_items(array_type, true, std::move(values));
    if (array == nullptr) return;
    put(owner, name, gen::of_handle(array));
    free_handle(array);
}
// The objects an array property holds, as new handles (the caller releases them).
std::vector<void*> array_items(void* owner, const char* name) {
    // Null elements are skipped, so an index into the result need not be the index in the
    // property's array. A property that is missing or holds no array gives an empty list.
    std::vector<void*> out;
    py::Value* v = gen::property(owner, name);
    const coll::Values* values = v != nullptr ? gen::array_values(*v) : nullptr;
    if (values != nullptr)
        for (const py::Value& item : *values)
            if (item.tag == py::Value::Tag::Object && item.obj != nullptr) out.push_back(new_handle(item.obj));
    return out;
}

// The full name must match exactly, so an object of a derived type does not count. Null gives
// false.
bool is_of(void* obj, const char* type) {
    Object* o = obj != nullptr ? object_of(obj) : nullptr;
    return o != nullptr && o->type()->full_name == type;
}

// A gradient stop as both forms hold it: colour (or opacity in percent), location 0..4096, midpoint percent.
struct Stop {
    // A colour stop leaves opacity at 100 and a transparency stop leaves argb at 0, whichever side
    // it is read from. That lets the comparison below look at all four fields for both kinds.
    uint32_t argb = 0;
    double opacity = 100;
    int location = 0, midpoint = 50;
    bool operator==(const Stop& o) const {
        return argb == o.argb && opacity == o.opacity && location == o.location && midpoint == o.midpoint;
    }
};
void* new_color_point(const Stop& s) {
    void* p = gen::new_instance(runtime_name::GradientColorPoint);
    if (p == nullptr) return nullptr;
    void* color = fill_objects::new_color(s.argb);
    put(p, "Color", gen::of_handle(color));
    free_handle(color);
    put_int(p, "Location", s.location), put_int(p, "MedianPointLocation", s.midpoint);
    return p;
}
void* new_transparency_point(const Stop& s) {
    void* p = gen::new_instance(runtime_name::GradientTransparencyPoint);
    if (p == nullptr) return nullptr;
    put_double(p, "Opacity", s.opacity), put_int(p, "Location", s.location), put_int(p, "MedianPointLocation", s.midpoint);
    return p;
}
// The stops of a gradient object's points.
std::vector<Stop> stops_of(void* gradient, bool colours) {
    std::vector<Stop> out;
    for (void* p : array_items(gradient, colours ? "ColorPoints" : "TransparencyPoints")) {
        Stop s;
        // The fallback is opaque black, the same that descriptor_stops gives a colour it cannot
        // read, so such a stop does not look changed when the two sides are compared.
        if (colours) s.argb = fill_objects::color_property(p, "Color", 0xFF000000u);
        else s.opacity = double_of(p, "Opacity", 100);
        s.location = int(int_of(p, "Location")), s.midpoint = int(int_of(p, "MedianPointLocation", 50));
        out.push_back(s);
        free_handle(p);
    }
    return out;
}
// Both arrays are replaced as a whole by new point objects; points that were in them before are
// not reused.
void put_stop_points(void* gradient, const std::vector<Stop>& colours, const std::vector<Stop>& alphas) {
    std::vector<void*> c, a;
    for (const Stop& s : colours) c.push_back(new_color_point(s));
    for (const Stop& s : alphas) a.push_back(new_transparency_point(s));
    put_array(gradient, "ColorPoints", runtime_name::IGradientColorPoint_array, std::move(c));
    put_array(gradient, "TransparencyPoints", runtime_name::IGradientTransparencyPoint_array, std::move(a));
}

// The stops a 'Grad' descriptor lists ('Clrs' of 'Clrt', 'Trns' of 'TrnS').
std::vector<Stop> descriptor_stops(const DNode& grad, bool colours) {
    std::vector<Stop> out;
    const DNode* list = grad.find(colours ? "Clrs" : "Trns");
    // No list, or an item of another type under this key, means no stops. A gradient object
    // without points then compares as equal and no list is added to the descriptor.
    if (list == nullptr || list->type != "VlLs") return out;
    for (const DNode& item : list->items) {
        if (!item.is_object()) continue;
        Stop s;
        // color_of leaves its output alone when it fails, which would keep argb at 0, so black has
        // to be set here.
        if (colours && !fill_objects::color_of(item.find("Clr "), s.argb)) s.argb = 0xFF000000u;
        if (!colours) s.opacity = item.num("Opct", 100);
        // Both values are rounded because the point objects hold whole numbers. A location of
        // 2048.4 becomes 2048 on both sides, the lists compare equal and the descriptor keeps its
        // 2048.4.
        s.location = int(std::lround(item.num("Lctn", 0))), s.midpoint = int(std::lround(item.num("Mdpn", 50)));
        out.push_back(s);
    }
    return out;
}
// Builds a complete stop from nothing, so a rebuilt list holds only these items: its colours are
// all 'RGBC' and of the type 'UsrS', whatever the earlier stops had.
DNode stop_node(const Stop& s, bool colour) {
    DNode n;
    n.set_object(colour ? "Clrt" : "TrnS");
    if (colour) {
        fill_objects::put_color(n, "Clr ", s.argb);
        n.item("Type").set_enum("Clry", "UsrS");
    } else {
        n.item("Opct").set_unit("#Prc", s.opacity);
    }
    n.item("Lctn").set_long(s.location), n.item("Mdpn").set_long(s.midpoint);
    return n;
}

}  // namespace

namespace standin::fill_objects {

// On false `argb` is untouched, and callers rely on it: they load it with their fallback first and
// may ignore the result.
bool color_of(const DNode* color, uint32_t& argb) {
    if (color == nullptr || !color->is_object()) return false;
    psdfile::DValue v = value_of(*color);
    double rgb[3];
    if (!psdfile::descriptor_color(&v, rgb)) return false;
    // Clamping comes before the rounding because a converted colour can lie outside 0..1 and a
    // negative number cast to unsigned would spill into the other channels. 0.5 gives 127.5 and so
    // 128; 1.2 gives 255.
    auto c = [](double x) { return uint32_t(std::lround(std::fmin(std::fmax(x, 0.0), 1.0) * 255)); };
    argb = colours::pack(255, c(rgb[0]), c(rgb[1]), c(rgb[2]));
    return true;
}

void put_color(DNode& owner, const char* key, uint32_t argb) {
    uint32_t now = 0xFF000000u;  // what a colour that cannot be read reads as
    color_of(owner.find(key), now);
    // The comparison is made in 8-bit RGB without alpha. A colour stored in another colour space
    // therefore stays in its own form and precision as long as it still reads as the same RGB
    // value.
    if (owner.find(key) != nullptr && (now & 0xFFFFFFu) == (argb & 0xFFFFFFu)) return;
    DNode& n = owner.item(key);
    // A changed colour is written as RGB with channels from 0 to 255, also where the descriptor
    // held another colour class.
    n.set_object("RGBC");
    n.item("Rd  ").set_double(colours::channel(argb, 16)), n.item("Grn ").set_double(colours::channel(argb, 8));
    n.item("Bl  ").set_double(colours::channel(argb, 0));
}

void* new_color(uint32_t argb) { return colours::new_argb_color(argb); }

// The fallback is for a property that holds no object; a colour object that is there is always
// used as it is.
uint32_t color_property(void* obj, const char* name, uint32_t fallback) {
    void* color = object_in(obj, name);
    if (color == nullptr) return fallback;
    uint32_t argb = colours::argb_of(color);
    free_handle(color);
    return argb;
}

void* new_gradient(const DNode& grad) {
    // Only 'ClNs' makes a noise gradient. A missing 'GrdF' or any other value is read as a solid
    // one.
    bool noise = grad.find("GrdF") != nullptr && grad.find("GrdF")->enum_value() == "ClNs";
    void* g = gen::new_instance(noise ? runtime_name::NoiseGradient : runtime_name::SolidGradient);
    if (g == nullptr) return nullptr;
    put_int(g, "GradientMode", noise ? 1 : 0);
    put_text_property(g, "GradientName", grad.text_of("Nm  "));
    if (noise) {
        // These defaults must agree with the absent values that put_gradient passes for the same
        // keys (0, 2048, false, false); otherwise saving an untouched gradient would add or drop
        // items.
        put_int(g, "RndNumberSeed", int32_t(grad.num("RndS", 0))), put_int(g, "Roughness", int32_t(grad.num("Smth", 2048)));
        put_int(g, "ShowTransparency", grad.flag("ShTr", false)), put_int(g, "UseVectorColor", grad.flag("VctC", false));
        return g;
    }
    put_int(g, "Interpolation", int16_t(std::lround(grad.num("Intr", 4096))));
    put_stop_points(g, descriptor_stops(grad, true), descriptor_stops(grad, false));
    return g;
}

// The class of the gradient object, not its GradientMode property, decides which form is written.
void put_gradient(void* gradient, DNode& grad) {
    if (!grad.is_object()) grad.set_object("Grdn");
    put_text(grad, "Nm  ", text_property(gradient, "GradientName"));
    if (is_of(gradient, runtime_name::NoiseGradient)) {
        if (grad.find("GrdF") == nullptr || grad.find("GrdF")->enum_value() != "ClNs") grad.item("GrdF").set_enum("GrdF", "ClNs");
        put_num(grad, "RndS", double(int_of(gradient, "RndNumberSeed")), "long", 0);
        put_num(grad, "Smth", double(int_of(gradient, "Roughness")), "long", 2048);
        put_flag(grad, "ShTr", int_of(gradient, "ShowTransparency") != 0, false);
        put_flag(grad, "VctC", int_of(gradient, "UseVectorColor") != 0, false);
        // Noise gradients end here: whatever else the descriptor lists for them has no property in
        // the object and stays as it was.
        return;
    }
    if (grad.find("GrdF") == nullptr || grad.find("GrdF")->enum_value() != "CstS") grad.item("GrdF").set_enum("GrdF", "CstS");
    put_num(grad, "Intr", double(int_of(gradient, "Interpolation", 4096)), "doub", 4096);
    for (bool colours : {true, false}) {
        std::vector<Stop> now = stops_of(gradient, colours);
        // Colours and transparencies are judged separately, so moving one opacity stop leaves the
        // colour list as read. Once one stop differs, its whole list is rebuilt, and colours
        // stored in other colour spaces become RGB.
        if (now == descriptor_stops(grad, colours)) continue;
        DNode& list = grad.item(colours ? "Clrs" : "Trns");
        list.set_list();
        for (const Stop& s : now) list.items.push_back(stop_node(s, colours));
    }
}

void* new_map_gradient(const psdfile::GradientMapBlock& b) {
    void* g = gen::new_instance(runtime_name::SolidGradient);
    if (g == nullptr) return nullptr;
    // The block's name can end in zero characters, which are taken off for the property;
    // put_map_gradient does the same before it compares.
    std::u16string name = b.name;
    while (!name.empty() && name.back() == u'\0') name.pop_back();
    put_text_property(g, "GradientName", name);
    put_int(g, "Interpolation", int16_t(b.interpolation));
    std::vector<Stop> colours, alphas;
    for (const psdfile::GradientMapStop& s : b.color_stops)
        colours.push_back({colours::pack(255, colours::from16(s.color[0]), colours::from16(s.color[1]), colours::from16(s.color[2])),
                           100, int(s.location), int(s.midpoint)});
    // Opacity runs from 0 to 255 in the block and is shown in percent with one decimal: 128 gives
    // 501.96, rounded to 502, so 50.2. Writing it back gives 50.2 * 2.55 = 128.01, which rounds to
    // 128 again.
    for (const psdfile::GradientMapTransparencyStop& s : b.transparency_stops)
        alphas.push_back({0, std::round(s.opacity * 1000.0 / 255) / 10, int(s.location), int(s.midpoint)});
    put_stop_points(g, colours, alphas);
    return g;
}

void put_map_gradient(void* gradient, psdfile::GradientMapBlock& b) {
    std::u16string name = text_property(gradient, "GradientName");
    std::u16string was = b.name;
    while (!was.empty() && was.back() == u'\0') was.pop_back();
    // A changed name is stored with one closing zero; an unchanged one keeps exactly the zeros it
    // was read with.
    if (name != was) b.name = name + u'\0';
    b.interpolation = int(int_of(gradient, "Interpolation", b.interpolation));
    psdfile::GradientMapBlock read = b;
    // The block's stops go through the same conversion as the layer's did, to 8-bit colours and
    // one-decimal percentages, so only a real change shows as a difference. Comparing against the
    // 16-bit values directly would report rounding as an edit and lose their precision.
    void* old = new_map_gradient(read);  // the stops as read, to keep them where they did not change
    std::vector<Stop> colours = stops_of(gradient, true), alphas = stops_of(gradient, false);
    // One edited stop rewrites all of them from their 8-bit colours, so the stops beside it lose
    // their finer 16-bit values as well.
    if (colours != stops_of(old, true)) {
        b.color_stops.clear();
        for (const Stop& s : colours)
            b.color_stops.push_back({uint32_t(s.location), uint32_t(s.midpoint), 0,
                                     {colours::to16(colours::channel(s.argb, 16)), colours::to16(colours::channel(s.argb, 8)),
                                      colours::to16(colours::channel(s.argb, 0)), 0}});
    }
    // An opacity outside 0..100 is clamped before it is scaled back to 0..255; 100 gives 255.
    if (alphas != stops_of(old, false)) {
        b.transparency_stops.clear();
        for (const Stop& s : alphas)
            b.transparency_stops.push_back({uint32_t(s.location), uint32_t(s.midpoint),
                                            int(std::lround(std::fmin(std::fmax(s.opacity, 0.0), 100.0) * 2.55))});
    }
    if (old != nullptr) free_handle(old);
}

// Null and objects of other classes give -1, so callers must check the result before they index a
// list with it.
int fill_type_of(void* settings) {
    for (int k = 0; k < 3; ++k)
        if (is_of(settings, (std::string(kFills) + kFillClasses[k]).c_str())) return k;
    return -1;
}

// The descriptor may lack any item: each one read has a default, and these defaults must match the
// absent values in put_fill_settings.
void* new_fill_settings(int fill_type, const DNode& fill) {
    if (fill_type < 0 || fill_type > 2) return nullptr;
    void* s = gen::new_instance((std::string(kFills) + kFillClasses[fill_type]).c_str());
    if (s == nullptr) return nullptr;
    put_int(s, "FillType", fill_type);
    if (fill_type == 0) {
        uint32_t argb = 0xFF000000u;
        // The result is not checked because a missing or unreadable colour leaves the opaque black
        // set above.
        color_of(fill.find("Clr "), argb);
        void* color = new_color(argb);
        put(s, "Color", gen::of_handle(color));
        free_handle(color);
    } else if (fill_type == 1) {
        // The scale of a gradient fill is a whole number in its property, which is why it is
        // written back through put_rounded. The scale of a pattern fill is a double and needs no
        // such care.
        put_double(s, "Angle", fill.num("Angl", 90)), put_int(s, "Scale", int32_t(std::lround(fill.num("Scl ", 100))));
        put_int(s, "Reverse", fill.flag("Rvrs", false)), put_int(s, "Dither", fill.flag("Dthr", false));
        put_int(s, "AlignWithLayer", fill.flag("Algn", true));
        const DNode* type = fill.find("Type");
        int kind = 0;
        // A missing or unknown type leaves kind at 0, the first entry of the list, 'Lnr '.
        for (int k = 0; k < 6; ++k)
            if (type != nullptr && type->enum_value() == kGradientTypes[k]) kind = k;
        put_int(s, "GradientType", kind);
        if (const DNode* offset = fill.find("Ofst"); offset != nullptr && offset->is_object())
            put_double(s, "HorizontalOffset", (*offset).num("Hrzn", 0)), put_double(s, "VerticalOffset", (*offset).num("Vrtc", 0));
        if (const DNode* grad = fill.find("Grad"); grad != nullptr && grad->is_object()) {
            void* g = new_gradient(*grad);
            put(s, "Gradient", gen::of_handle(g));
            if (g != nullptr) free_handle(g);
        }
    } else {
        // The angle of a pattern defaults to 0, that of a gradient to 90.
        put_double(s, "Scale", fill.num("Scl ", 100)), put_double(s, "Angle", fill.num("Angl", 0));
        put_int(s, "AlignWithLayer", fill.flag("Algn", true)), put_int(s, "Linked", fill.flag("Lnkd", true));
        if (const DNode* p = fill.find("Ptrn"); p != nullptr && p->is_object())
            put_text_property(s, "PatternName", (*p).text_of("Nm  ")), put_text_property(s, "PatternId", (*p).text_of("Idnt"));
        // The offsets are rounded to whole numbers here; put_fill_settings compares in the same
        // rounded form so that fractions in the file survive.
        if (const DNode* phase = fill.find("phase"); phase != nullptr && phase->is_object())
            put_int(s, "HorizontalOffset", int32_t(std::lround((*phase).num("Hrzn", 0)))),
                put_int(s, "VerticalOffset", int32_t(std::lround((*phase).num("Vrtc", 0))));
    }
    return s;
}

bool put_fill_settings(void* s, DNode& fill, const std::string& what) {
    // Settings of no known class match no branch below: nothing is written and the result is true,
    // so callers check fill_type_of themselves.
    int type = fill_type_of(s);
    if (type == 0) {
        put_color(fill, "Clr ", color_property(s, "Color", 0xFF000000u));
    } else if (type == 1) {
        put_num(fill, "Angl", double_of(s, "Angle", 90), "#Ang", 90), put_rounded(fill, "Scl ", int_of(s, "Scale", 100), "#Prc", 100);
        put_flag(fill, "Rvrs", int_of(s, "Reverse") != 0, false), put_flag(fill, "Dthr", int_of(s, "Dither") != 0, false);
        put_flag(fill, "Algn", int_of(s, "AlignWithLayer", 1) != 0, true);
        int64_t kind = int_of(s, "GradientType");
        const DNode* was = fill.find("Type");
        // A kind outside 0..5 has no descriptor value, so the type already in the descriptor is
        // left in place.
        if (kind >= 0 && kind < 6 && (was == nullptr || was->enum_value() != kGradientTypes[kind]))
            fill.item("Type").set_enum("GrdT", kGradientTypes[kind]);
        put_point(fill, "Ofst", double_of(s, "HorizontalOffset", 0), double_of(s, "VerticalOffset", 0), "#Prc");
        void* g = object_in(s, "Gradient");
        // Settings without a gradient object leave the descriptor's gradient alone. The handle is
        // released only after put_gradient has read from it.
        if (g != nullptr) put_gradient(g, fill.item("Grad")), free_handle(g);
    } else if (type == 2) {
        // This check runs before the first write to the tree, so a refused save leaves `fill`
        // unchanged. The exception is already raised when false is returned.
        for (const char* unwritten : {"PatternData", "PointType", "Color"})
            if (py::Value* v = gen::property(s, unwritten); v != nullptr && v->tag != py::Value::Tag::Null) {
                raise(runtime_name::ImageSaveException, ("Image saving failed: the pattern fill's " + std::string(unwritten) +
                                                         " cannot be written into the " + what + ": it names its pattern by "
                                                         "its name and identifier only.").c_str());
                return false;
            }
        put_num(fill, "Scl ", double_of(s, "Scale", 100), "#Prc", 100), put_num(fill, "Angl", double_of(s, "Angle", 0), "#Ang", 0);
        put_flag(fill, "Algn", int_of(s, "AlignWithLayer", 1) != 0, true), put_flag(fill, "Lnkd", int_of(s, "Linked", 1) != 0, true);
        DNode& p = fill.item("Ptrn");
        if (!p.is_object()) p.set_object("Ptrn");
        put_text(p, "Nm  ", text_property(s, "PatternName")), put_text(p, "Idnt", text_property(s, "PatternId"));
        const DNode* was = fill.find("phase");
        int64_t h = int_of(s, "HorizontalOffset"), v = int_of(s, "VerticalOffset");
        // With 10.4 and 5.6 in the descriptor the properties read 10 and 6, and while they do the
        // point is not touched. If the second becomes 7, both are written, and 10.4 becomes 10.
        if (was == nullptr || !was->is_object() || std::llround((*was).num("Hrzn", 0)) != h || std::llround((*was).num("Vrtc", 0)) != v)
            put_point(fill, "phase", double(h), double(v), "doub");
    }
    return true;
}

void take_colours(void* s, const DNode& fill) {
    const int type = fill_type_of(s);
    if (type == 0) {
        uint32_t argb = 0xFF000000u;
        color_of(fill.find("Clr "), argb);
        void* color = new_color(argb);
        put(s, "Color", gen::of_handle(color));
        if (color != nullptr) free_handle(color);
        return;
    }
    const DNode* grad = fill.find("Grad");
    void* g = type == 1 ? object_in(s, "Gradient") : nullptr;
    // Pattern settings and unknown objects arrive here with a null g and are left alone, as are
    // gradient settings whose block holds no gradient.
    if (grad == nullptr || !grad->is_object() || g == nullptr) {
        if (g != nullptr) free_handle(g);
        return;
    }
    const bool noise = grad->find("GrdF") != nullptr && grad->find("GrdF")->enum_value() == "ClNs";
    const std::vector<Stop> stops = descriptor_stops(*grad, true);
    std::vector<void*> points = array_items(g, "ColorPoints");
    // With equal counts only the colours are set, in order, on the existing points, so those
    // objects stay in place with their locations and midpoints.
    if (!noise && is_of(g, runtime_name::SolidGradient) && points.size() == stops.size()) {
        for (size_t k = 0; k < points.size(); ++k) {
            void* color = new_color(stops[k].argb);
            put(points[k], "Color", gen::of_handle(color));
            if (color != nullptr) free_handle(color);
        }
    } else if (!noise) {
        // A solid gradient whose stops do not pair up with the object's points, or whose object is
        // of another class, gets a new gradient object. For a noise descriptor neither branch runs
        // and the object stays as it is.
        void* made = new_gradient(*grad);
        put(s, "Gradient", gen::of_handle(made));
        if (made != nullptr) free_handle(made);
    }
    for (void* p : points) free_handle(p);
    free_handle(g);
}

// A type outside 0..2 gives a descriptor without items.
DNode default_fill(int fill_type) {
    DNode fill = psdfile::new_tree("null");
    if (fill_type == 0) {
        put_color(fill, "Clr ", 0xFF000000u);
    } else if (fill_type == 1) {
        DNode& grad = fill.item("Grad");
        grad.set_object("Grdn");
        grad.item("Nm  ").set_text(u"Black, White");
        grad.item("GrdF").set_enum("GrdF", "CstS");
        grad.item("Intr").set_double(4096);
        DNode& colours = grad.item("Clrs");
        colours.set_list();
        // Black at 0 and white at 4096 span the whole range of locations, with each midpoint
        // halfway at 50 percent.
        colours.items = {stop_node({0xFF000000u, 100, 0, 50}, true), stop_node({0xFFFFFFFFu, 100, 4096, 50}, true)};
        DNode& alphas = grad.item("Trns");
        alphas.set_list();
        alphas.items = {stop_node({0, 100, 0, 50}, false), stop_node({0, 100, 4096, 50}, false)};
        // Reverse, dither, alignment and offset are left out for a gradient: their absence already
        // reads as false, false, true and 0.
        fill.item("Type").set_enum("GrdT", "Lnr ");
        fill.item("Angl").set_unit("#Ang", 90);
        fill.item("Scl ").set_unit("#Prc", 100);
    } else if (fill_type == 2) {
        // Every field a pattern fill's readers look for, at the values a new layer has.
        DNode& pattern = fill.item("Ptrn");
        pattern.set_object("Ptrn");
        pattern.item("Nm  ").set_text(u""), pattern.item("Idnt").set_text(u"");
        fill.item("Lnkd").set_bool(true);
        fill.item("Scl ").set_unit("#Prc", 100);
        fill.item("Angl").set_unit("#Ang", 0);
        fill.item("Algn").set_bool(true);
        DNode& phase = fill.item("phase");
        phase.set_object("Pnt ");
        phase.item("Hrzn").set_double(0), phase.item("Vrtc").set_double(0);
    }
    return fill;
}

bool read_fill_block(const psdfile::Bytes& data, DNode& out) {
    // The descriptor is preceded by its version, 16 as a four-byte big-endian number. Shorter data
    // or another version is refused before the tree is read.
    if (data.size() < 4 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 16) return false;
    return psdfile::read_tree(data.data() + 4, data.size() - 4, out);
}

psdfile::Bytes fill_block(const DNode& fill, const psdfile::Bytes& from) {
    psdfile::Bytes out = {0, 0, 0, 16};
    psdfile::write_tree(fill, out);
    DNode read;
    size_t used = 0;
    // Bytes that follow the descriptor in the old block are carried over: if 204 of 206 bytes are
    // version and descriptor, the last two are appended to the new one. Callers compare the result
    // with the old bytes to decide whether anything changed, and dropping this tail would make an
    // untouched block look edited. An empty or unreadable `from` adds nothing.
    if (from.size() > 4 && psdfile::read_tree(from.data() + 4, from.size() - 4, read, &used) && from.size() > used + 4)
        out.insert(out.end(), from.begin() + long(used + 4), from.end());
    return out;
}

}  // namespace standin::fill_objects
