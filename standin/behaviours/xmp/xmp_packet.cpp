// What the stand-in's XMP packet and its elements do beyond keeping their properties: a packet keeps its
// header, meta element, trailer and schema packages and renders itself (its ToString) as an XMP packet;
// elements keep attributes; the RDF root keeps its namespaces.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/xmp.h>
#include <standin/python_side.h>

#include <algorithm>
#include <string>

#include "xmp/xmp_common.h"

using namespace standin;
using namespace xmp;
using standin::py::Value;

namespace {

using Tag = Value::Tag;

// The prefix keeps attributes apart from the other entries of the same props map, so an attribute
// "lang" is stored as "attr:lang". It has to stay an array: meta_open uses sizeof kAttr - 1, here
// 5, as the prefix length, and the sizeof of a pointer would cut names at the wrong place.
const char kAttr[] = "attr:";  // element attributes live in properties no managed member names
const char kDefaultGuid[] = "5a0c7e2b-brimle-standin-packet";
const char kDefaultToolkit[] = "Brimle XMP toolkit";

// ---- the packet ---------------------------------------------------------------------------------------

std::string header_xml(const gen::Instance* h) {
    // An empty Guid text falls back to kDefaultGuid, so the id is filled either way. The three
    // bytes in begin are U+FEFF in UTF-8, which is why the text has to be handled as UTF-8 until
    // it is converted.
    std::string guid = prop_text(h, "Guid");
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"" + escaped(guid.empty() ? kDefaultGuid : guid) + "\"?>";
}

std::string trailer_xml(const gen::Instance* t) {
    auto it = t->props.find("IsWritable");
    // A trailer without the property counts as writable; a stored 0 is what turns the end mark
    // from "w" into "r".
    const bool writable = it == t->props.end() || it->second.i != 0;
    return std::string("<?xpacket end=\"") + (writable ? "w" : "r") + "\"?>";
}

// Gives the opening tag alone. The caller has to append "</x:xmpmeta>": Packet::to_string does so
// after the RDF part, XmpMeta__GetXmlValue at once.
std::string meta_open(const gen::Instance* m) {
    std::string out = "<x:xmpmeta xmlns:x=\"urn:brimle:xmp:meta\" x:xmptk=\"" + escaped(prop_text(m, "AdobeXmpToolkit")) + "\"";
    for (const auto& [name, value] : m->props) {
        // rfind with position 0 tests for the prefix at the start of the name without searching
        // the rest, so "attr:lang" is written as lang and other properties are passed over.
        if (name.rfind(kAttr, 0) == 0) out += " " + name.substr(sizeof kAttr - 1) + "=\"" + escaped(to_utf8(value.text)) + "\"";
    }
    return out + ">";
}

class Packet : public gen::Instance {
public:
    using gen::Instance::Instance;
    // Kept in the order of adding, which is also the order of rendering. AddPackage keeps at most
    // one entry per namespace URI; code that pushes here directly would have to keep that rule
    // too.
    coll::Values packages;

    // Null when the property is absent or holds no Instance, so to_string can leave out a missing
    // part instead of failing.
    gen::Instance* part(const char* name) const {
        auto it = props.find(name);
        return it != props.end() ? dynamic_cast<gen::Instance*>(it->second.obj) : nullptr;
    }
    bool to_string(std::u16string& out) const override {
        std::string xml;
        // Header, meta element and trailer are each optional, while the rdf:RDF element is written
        // in any case. A packet with none of the three and no packages renders as an empty
        // rdf:RDF.
        if (const gen::Instance* h = part("HeaderPi")) xml += header_xml(h);
        const gen::Instance* m = part("Meta");
        if (m != nullptr) xml += meta_open(m);
        xml += std::string("<rdf:RDF xmlns:rdf=\"") + kRdf + "\">";
        for (const Value& p : packages) {
            if (auto* pkg = dynamic_cast<Package*>(p.obj)) xml += pkg->xml();
        }
        xml += "</rdf:RDF>";
        // The same test as for the opening tag, so that the two stay paired.
        if (m != nullptr) xml += "</x:xmpmeta>";
        if (const gen::Instance* t = part("TrailerPi")) xml += trailer_xml(t);
        out = to_u16(xml);
        return true;
    }
};

// Null means that the call cannot go on: either object_of gave no object, or the object is of
// another class and InvalidCastException has been raised. The members below then return a neutral
// result (null, 0 or nothing).
Packet* packet_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* p = dynamic_cast<Packet*>(obj);
    if (p == nullptr) raise("System.InvalidCastException", "The object is not an XMP packet.");
    return p;
}

Value new_part(const char* runtime) {
    const Type* t = gen::runtime_type(runtime);
    return t != nullptr ? Value::of_object(new gen::Instance(t)) : Value();
}

// Both constructors end here. The three property names must match those that Packet::to_string
// asks part() for, or the part would vanish from the rendered text. The type is looked up before
// the packet is allocated, so a failed lookup leaves nothing behind.
void* new_packet(Value header, Value trailer, Value meta) {
    const Type* t = gen::runtime_type(runtime_name::XmpPacketWrapper);
    if (t == nullptr) return nullptr;
    auto* p = new Packet(t);
    p->props["HeaderPi"] = header;
    p->props["TrailerPi"] = trailer;
    p->props["Meta"] = meta;
    return new_handle(p);
}

}  // namespace

// ---- XmpPacketWrapper ---------------------------------------------------------------------------------

void* behaviour::XmpPacketWrapper__ctor(void* header, void* trailer, void* meta) {
    return new_packet(gen::of_handle(header), gen::of_handle(trailer), gen::of_handle(meta));
}

void* behaviour::XmpPacketWrapper__ctor() {
    Value meta = new_part(runtime_name::XmpMeta);
    // The cast gives null when new_part found no runtime type; the packet is then built without a
    // meta element.
    if (auto* m = dynamic_cast<gen::Instance*>(meta.obj)) m->props["AdobeXmpToolkit"] = text_value(kDefaultToolkit);
    return new_packet(new_part(runtime_name::XmpHeaderPi), new_part(runtime_name::XmpTrailerPi), meta);
}

void behaviour::XmpPacketWrapper__AddPackage(void* self, void* package) {
    Packet* p = packet_of(self);
    if (p == nullptr) return;
    if (package == nullptr) return null_argument("package");
    Value v = gen::of_handle(package);
    // A handle whose value is no object is ignored quietly, while an object of another class
    // raises ArgumentException below.
    if (v.tag != Tag::Object) return;
    if (dynamic_cast<Package*>(v.obj) == nullptr) {
        raise("System.ArgumentException", "The object is not an XMP package.");
        return;
    }
    // One package per namespace: a second one takes the first one's place.
    for (Value& old : p->packages) {
        // The replacement keeps the old position: with packages A and B, adding a new A gives new
        // A, B, and the count stays 2.
        if (uri_of(old) == uri_of(v)) {
            old = v;
            return;
        }
    }
    p->packages.push_back(v);
}

void* behaviour::XmpPacketWrapper__GetPackage(void* self, const PyStringArg* uri) {
    Packet* p = packet_of(self);
    return p != nullptr ? find_package(p->packages, uri) : nullptr;
}

uint8_t behaviour::XmpPacketWrapper__ContainsPackage(void* self, const PyStringArg* uri) {
    Packet* p = packet_of(self);
    if (p == nullptr) return 0;
    void* found = find_package(p->packages, uri);
    if (found == nullptr) return 0;
    // find_package hands out a handle that belongs to the caller. Here it serves as a yes or no,
    // so it is freed; otherwise each successful test would leak one.
    free_handle(found);
    return 1;
}

void behaviour::XmpPacketWrapper__RemovePackage(void* self, void* package) {
    Packet* p = packet_of(self);
    if (p == nullptr || package == nullptr) return;
    Object* target = object_of(package);
    // Matches by object identity, not by namespace: another package object with the same URI
    // stays. A package that is not in the list is no error, and the order of the rest is kept.
    p->packages.erase(std::remove_if(p->packages.begin(), p->packages.end(),
                                     [&](const Value& v) { return v.obj == target; }),
                      p->packages.end());
}

void behaviour::XmpPacketWrapper__ClearPackages(void* self) {
    if (Packet* p = packet_of(self)) p->packages.clear();
}

void* behaviour::XmpPacketWrapper__get_Packages(void* self) {
    Packet* p = packet_of(self);
    return p != nullptr ? coll::new_items(runtime_name::XmpPackage_array, true, p->packages) : nullptr;
}

int32_t behaviour::XmpPacketWrapper__get_PackagesCount(void* self) {
    Packet* p = packet_of(self);
    return p != nullptr ? static_cast<int32_t>(p->packages.size()) : 0;
}

// ---- processing instructions and elements -------------------------------------------------------------

void* behaviour::XmpHeaderPi__GetXmlValue(void* self) {
    gen::Instance* h = instance_of(self);
    return h != nullptr ? make_py_str(header_xml(h)) : nullptr;
}

void* behaviour::XmpTrailerPi__ctor() {
    void* made = gen::new_instance(runtime_name::XmpTrailerPi);
    // trailer_xml already takes a missing IsWritable as writable; storing 1 makes the property
    // itself say the same.
    if (Value* slot = gen::property(made, "IsWritable")) *slot = gen::of_int(1);
    return made;
}

void* behaviour::XmpTrailerPi__GetXmlValue(void* self) {
    gen::Instance* t = instance_of(self);
    return t != nullptr ? make_py_str(trailer_xml(t)) : nullptr;
}

void* behaviour::XmpMeta__ctor(const PyStringArg* toolkit_version) {
    void* made = gen::new_instance(runtime_name::XmpMeta);
    if (Value* slot = gen::property(made, "AdobeXmpToolkit")) *slot = text_value(utf8_of(toolkit_version));
    return made;
}

void behaviour::XmpElementBase__AddAttribute(void* self, const PyStringArg* attribute, const PyStringArg* value) {
    gen::Instance* e = instance_of(self);
    if (e == nullptr) return;
    if (is_null(attribute)) return null_argument("attribute");
    // Adding a name again replaces its value, as the map holds one entry per key.
    e->props[kAttr + utf8_of(attribute)] = text_value(utf8_of(value));
}

void behaviour::XmpMeta__AddAttribute(void* self, const PyStringArg* attribute, const PyStringArg* value) {
    behaviour::XmpElementBase__AddAttribute(self, attribute, value);
}

void* behaviour::XmpElementBase__GetAttribute(void* self, const PyStringArg* attribute) {
    gen::Instance* e = instance_of(self);
    if (e == nullptr) return nullptr;
    auto it = e->props.find(kAttr + utf8_of(attribute));
    // An unknown attribute gives null, not an exception.
    return it != e->props.end() ? gen::string_result(it->second) : nullptr;
}

void behaviour::XmpElementBase__ClearAttributes(void* self) {
    gen::Instance* e = instance_of(self);
    if (e == nullptr) return;
    for (auto it = e->props.begin(); it != e->props.end();) {
        // erase invalidates the iterator it is given, so the loop goes on from the one it returns.
        // Properties without the prefix survive.
        it = it->first.rfind(kAttr, 0) == 0 ? e->props.erase(it) : std::next(it);
    }
}

void* behaviour::XmpMeta__GetXmlValue(void* self) {
    gen::Instance* m = instance_of(self);
    return m != nullptr ? make_py_str(meta_open(m) + "</x:xmpmeta>") : nullptr;
}

void* behaviour::XmpRdfRoot__GetXmlValue(void* self) {
    gen::Instance* r = instance_of(self);
    if (r == nullptr) return nullptr;
    std::string out = std::string("<rdf:RDF xmlns:rdf=\"") + kRdf + "\"";
    for (const auto& [name, value] : r->props) {
        // Registered prefixes are stored as "ns:" plus the prefix, and substr(3) takes that mark
        // off again: "ns:dc" is written as xmlns:dc.
        if (name.rfind("ns:", 0) == 0) out += " xmlns:" + name.substr(3) + "=\"" + escaped(to_utf8(value.text)) + "\"";
    }
    return make_py_str(out + "></rdf:RDF>");
}

void behaviour::XmpRdfRoot__RegisterNamespaceUri(void* self, const PyStringArg* prefix, const PyStringArg* uri) {
    gen::Instance* r = instance_of(self);
    if (r == nullptr) return;
    if (is_null(prefix)) return null_argument("prefix");
    // Registering a prefix again replaces its URI, which keeps the rendered root free of a
    // repeated xmlns declaration for that prefix.
    r->props["ns:" + utf8_of(prefix)] = text_value(utf8_of(uri));
}

void* behaviour::XmpRdfRoot__GetNamespaceUri(void* self, const PyStringArg* prefix) {
    gen::Instance* r = instance_of(self);
    if (r == nullptr) return nullptr;
    auto it = r->props.find("ns:" + utf8_of(prefix));
    return it != r->props.end() ? gen::string_result(it->second) : nullptr;
}
