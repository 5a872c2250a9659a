// What the stand-in's XMP classes do beyond keeping their properties: a packet keeps its header, meta
// element, trailer and schema packages and renders itself (its ToString) as an XMP packet; a package keeps
// its values by qualified key, each as the XML element it renders to, and enumerates its keys; a package
// collection keeps and enumerates packages; elements keep attributes; language alternatives and arrays keep
// their items; the basic text, boolean and integer values give their representation.
//
// The namespace URIs are the stand-in's own (Dublin Core and RDF keep their public ones).
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/xmp.h>
#include <behaviour/xmp_schemas_dublincore.h>
#include <behaviour/xmp_schemas_pdf.h>
#include <behaviour/xmp_schemas_photoshop.h>
#include <behaviour/xmp_schemas_xmpbaseschema.h>
#include <behaviour/xmp_schemas_xmpdm.h>
#include <behaviour/xmp_schemas_xmpmm.h>
#include <behaviour/xmp_schemas_xmprm.h>
#include <behaviour/xmp_types_basic.h>
#include <behaviour/xmp_types_complex_colorant.h>
#include <standin/python_side.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace standin;
using standin::py::Value;

namespace {

using Tag = Value::Tag;

// The prefix also keeps attributes apart from real properties: an attribute called AdobeXmpToolkit
// is stored as "attr:AdobeXmpToolkit" and does not overwrite the toolkit.
const char kAttr[] = "attr:";  // element attributes live in properties no managed member names
// Works like kAttr for the languages of an alternative: the text for "en" is kept under "lang:en".
const char kLang[] = "lang:";
const char kRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char kDefaultGuid[] = "5a0c7e2b-brimle-standin-packet";
const char kDefaultToolkit[] = "Brimle XMP toolkit";

// Ties a package class to the prefix its keys get and the namespace URI it is found by.
struct Schema {
    const char* runtime;
    const char* prefix;
    const char* uri;
};
// One row per package class; new_package searches it by runtime name. Packages keep a reference to
// their row, so the table must live as long as they do, which it does as a global. The URIs must
// stay identical to those the Namespaces members return, because packages are looked up by
// comparing that text.
const Schema kSchemas[] = {
    {runtime_name::DublinCorePackage, "dc", "http://purl.org/dc/elements/1.1/"},
    {runtime_name::PdfPackage, "pdf", "urn:brimle:xmp:pdf:1.0"},
    {runtime_name::PhotoshopPackage, "photoshop", "urn:brimle:xmp:photoshop:1.0"},
    {runtime_name::XmpBasicPackage, "xmp", "urn:brimle:xmp:basic:1.0"},
    {runtime_name::XmpDynamicMediaPackage, "xmpDM", "urn:brimle:xmp:dynamic-media:1.0"},
    {runtime_name::XmpMediaManagementPackage, "xmpMM", "urn:brimle:xmp:media-management:1.0"},
    {runtime_name::XmpRightsManagementPackage, "xmpRights", "urn:brimle:xmp:rights:1.0"},
};

// Wraps UTF-8 text as a string value. Texts are built as UTF-8 in this code and kept as UTF-16 in
// values, so this function and to_utf8 mark the border between the two.
Value text_value(const std::string& utf8) {
    Value v;
    v.tag = Tag::String;
    v.text = to_u16(utf8);
    return v;
}

// A null string, which is a null pointer or a negative length, becomes an empty one. After this
// call null and empty look the same, so members that must refuse null ask is_null first.
std::string utf8_of(const PyStringArg* s) { return s == nullptr || s->length < 0 ? std::string() : to_utf8(py::text_of(*s)); }
bool is_null(const PyStringArg* s) { return s == nullptr || s->length < 0; }

// Replaces the four characters that would end a text or a quoted attribute early. Going byte by
// byte is right for UTF-8, because these characters are ASCII and do not occur inside a longer
// sequence. Input is looked at once, so the ampersand of an entity written here is not escaped
// again.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Returns nothing so that a void member can write "return null_argument(...)" and leave in the
// same statement that reports the error.
void null_argument(const char* name) {
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
}

// A schema package: its values by qualified key, each the XML element it renders to. The managed
// enumerator walks the keys (the collection's values).
class Package : public coll::Items {
public:
    Package(const Type* type, const Schema& schema) : coll::Items(type, false), schema(schema) {}
    // Refers to a row of kSchemas rather than holding a copy, so a Package must not be built from
    // a temporary Schema.
    const Schema& schema;
    // Entry i is the XML for key i, so the two lists must always have equal length and order. put,
    // remove and XmpPackage__Clear are the places that change them, and they change both.
    std::vector<std::string> elements;  // parallel to `values()` (the keys)

    // A key without a colon gets the prefix of the package, and a key with one is taken as it is.
    // In a Dublin Core package "title" and "dc:title" therefore name the same entry.
    std::string qualified(const std::string& key) const {
        return key.find(':') == std::string::npos ? std::string(schema.prefix) + ":" + key : key;
    }
    // Stores one entry per qualified key. A known key has its element replaced in place, so the
    // package renders its entries in the order in which the keys were first added.
    void put(const std::string& key, const std::string& element) {
        const std::string name = qualified(key);
        const Value k = text_value(name);
        for (size_t i = 0; i < values().size(); ++i) {
            if (coll::values_equal(values()[i], k)) {
                elements[i] = element;
                return;
            }
        }
        values().push_back(k);
        elements.push_back(element);
    }
    // For plain text, which is escaped before it is placed between the tags.
    void put_text(const std::string& key, const std::string& text) {
        const std::string name = qualified(key);
        put(key, "<" + name + ">" + escaped(text) + "</" + name + ">");
    }
    // For content that is already XML, such as an RDF list or a language alternative. Escaping it
    // would turn its tags into visible text, so the caller must have escaped the texts inside.
    void put_xml(const std::string& key, const std::string& xml) {
        const std::string name = qualified(key);
        put(key, "<" + name + ">" + xml + "</" + name + ">");
    }
    bool remove(const std::string& key) {
        const Value k = text_value(qualified(key));
        for (size_t i = 0; i < values().size(); ++i) {
            if (coll::values_equal(values()[i], k)) {
                // Both lists lose the same index, which keeps the later keys beside their own
                // elements. The cast gives the signed offset that iterator arithmetic uses.
                values().erase(values().begin() + static_cast<long>(i));
                elements.erase(elements.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
    // Qualifies the key just as put does, so a value stored under "title" is found under
    // "dc:title" and the other way round.
    bool contains(const std::string& key) const {
        const Value k = text_value(qualified(key));
        return coll::count_in(this, k) > 0;
    }
    // Joins the stored elements, in their order, inside one description that declares the prefix
    // of this package. Without entries the description is still written, with nothing in it.
    std::string xml() const {
        std::string out = std::string("<rdf:Description rdf:about=\"\" xmlns:") + schema.prefix + "=\"" + schema.uri + "\">";
        for (const std::string& e : elements) out += e;
        return out + "</rdf:Description>";
    }
};

// Turns a handle into a package. A null object gives null without an error, and an object of
// another class raises an invalid cast and also gives null, so the members need only the one null
// test before they go on.
Package* package_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* p = dynamic_cast<Package*>(obj);
    if (p == nullptr) raise("System.InvalidCastException", "The object is not an XMP package.");
    return p;
}

void* new_package(const char* runtime) {
    // The loop variable must stay a reference: the package keeps it, and a copy would be gone when
    // the loop ends.
    for (const Schema& s : kSchemas) {
        // Compares the characters, not the pointers, so the name may come from anywhere. A class
        // that is not in the table gives null.
        if (std::string(s.runtime) == runtime) {
            const Type* t = gen::runtime_type(runtime);
            return t != nullptr ? new_handle(new Package(t, s)) : nullptr;
        }
    }
    return nullptr;
}

// The same contract as package_of, for objects that keep named properties: null for a null object,
// and an error plus null for an object without properties.
gen::Instance* instance_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* inst = dynamic_cast<gen::Instance*>(obj);
    if (inst == nullptr) raise("System.InvalidCastException", "The object has no properties.");
    return inst;
}

// A missing property and one that is not a string both give the empty text, so callers cannot tell
// them from a string that was set to nothing.
std::string prop_text(const gen::Instance* inst, const char* name) {
    auto it = inst->props.find(name);
    return it != inst->props.end() && it->second.tag == Tag::String ? to_utf8(it->second.text) : std::string();
}

// The texts of a string array argument: a managed array, a Python list or another sequence.
bool string_items(const VariantArg* v, std::vector<std::string>& out) {
    coll::Values values;
    // No argument counts as an empty list and as success. The XmpArray constructor without items
    // relies on this.
    if (v == nullptr || v->ptr == nullptr) return true;
    // The kind tells how the pointer must be read: a Python list and a Python sequence each have
    // their own reader, and everything else is tried as a managed collection.
    bool ok = v->kind == VARIANT_HANDLE_PY_DRIVEN   ? coll::read_python_list(v->ptr, values)
              : v->kind == VARIANT_HANDLE_PY_SEQUENCE ? coll::read_python_sequence(v->ptr, values)
                                                      : coll::source_values(v, values);
    if (!ok) return false;
    // An item that is not a string becomes an empty text instead of being skipped, so the number
    // and positions of the items stay as given.
    for (const Value& x : values) out.push_back(x.tag == Tag::String ? to_utf8(x.text) : std::string());
    return true;
}

// The kind is the name of the RDF container: Bag for unordered items, Seq for ordered ones, Alt
// for alternatives. Item texts are escaped here, so callers pass them plain, and an empty list
// still gives the container.
std::string rdf_list(const char* kind, const std::vector<std::string>& items) {
    std::string out = std::string("<rdf:") + kind + ">";
    for (const std::string& s : items) out += "<rdf:li>" + escaped(s) + "</rdf:li>";
    return out + "</rdf:" + kind + ">";
}

// Maps 1 to Seq, 2 to Alt and everything else, 0 included, to Bag. XmpArrayHelper__GetRdfCode has
// to check the range itself for that reason.
const char* rdf_kind(int32_t type) { return type == 1 ? "Seq" : type == 2 ? "Alt" : "Bag"; }

// A language alternative's and an array's XML from the properties their objects keep (empty when the
// object keeps none).
std::string lang_xml(const gen::Instance* l) {
    std::string out;
    for (const auto& [name, value] : l->props) {
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix. The array size counts the closing zero, hence the minus one: five characters
        // are cut and "lang:en" leaves "en".
        if (name.rfind(kLang, 0) == 0) {
            out += "<rdf:li xml:lang=\"" + escaped(name.substr(sizeof kLang - 1)) + "\">" + escaped(to_utf8(value.text)) +
                   "</rdf:li>";
        }
    }
    // Without languages the result is empty rather than an empty container, because value_xml uses
    // that to recognise an object that is no language alternative.
    return out.empty() ? out : "<rdf:Alt>" + out + "</rdf:Alt>";
}

std::string array_xml(const gen::Instance* a) {
    std::vector<std::string> texts;
    // A missing property, or one that does not hold a collection, leaves the list empty, so an
    // array object always renders as a container.
    auto it = a->props.find("Values");
    if (it != a->props.end()) {
        if (auto* items = dynamic_cast<coll::Items*>(it->second.obj)) {
            for (const Value& v : items->values()) texts.push_back(to_utf8(v.text));
        }
    }
    // An array without a type is treated as type 0 and becomes a Bag.
    auto type = a->props.find("Type");
    return rdf_list(rdf_kind(type != a->props.end() ? static_cast<int32_t>(type->second.i) : 0), texts);
}

// ---- the packet ---------------------------------------------------------------------------------------

std::string header_xml(const gen::Instance* h) {
    std::string guid = prop_text(h, "Guid");
    // The three bytes in the begin attribute are the UTF-8 byte order mark, by which a reader of
    // an XMP packet recognises the encoding. They must stay raw bytes and not pass through escaped
    // or a conversion. The default identifier steps in when the Guid is missing or empty.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"" + escaped(guid.empty() ? kDefaultGuid : guid) + "\"?>";
}

std::string trailer_xml(const gen::Instance* t) {
    auto it = t->props.find("IsWritable");
    // A trailer without the property counts as writable; only a stored zero makes the packet
    // read-only and changes the end mark from w to r.
    const bool writable = it == t->props.end() || it->second.i != 0;
    return std::string("<?xpacket end=\"") + (writable ? "w" : "r") + "\"?>";
}

// Gives the start tag alone, so that the packet can put its RDF inside. Whoever calls it must add
// the closing tag, as Packet::to_string and XmpMeta__GetXmlValue do.
std::string meta_open(const gen::Instance* m) {
    std::string out = "<x:xmpmeta xmlns:x=\"urn:brimle:xmp:meta\" x:xmptk=\"" + escaped(prop_text(m, "AdobeXmpToolkit")) + "\"";
    for (const auto& [name, value] : m->props) {
        // Properties that do not begin with the attribute prefix are passed over. The first five
        // characters are cut, so "attr:x:note" is written as the attribute x:note.
        if (name.rfind(kAttr, 0) == 0) out += " " + name.substr(sizeof kAttr - 1) + "=\"" + escaped(to_utf8(value.text)) + "\"";
    }
    return out + ">";
}

// A packet keeps its three parts as ordinary properties, which makes them reachable by name, and
// its packages in a list of their own.
class Packet : public gen::Instance {
public:
    using gen::Instance::Instance;
    // Holds at most one package per namespace URI, because XmpPacketWrapper__AddPackage replaces a
    // match instead of appending. The order here is the order in the rendered packet.
    coll::Values packages;

    // Gives null when the property is missing, holds no object or holds one without properties.
    // The rendering then leaves that part out.
    gen::Instance* part(const char* name) const {
        auto it = props.find(name);
        return it != props.end() ? dynamic_cast<gen::Instance*>(it->second.obj) : nullptr;
    }
    // Renders the packet from outside to inside and back: header, start of the meta element, RDF
    // with each package, end of the meta element, trailer. The text is built anew on each call, so
    // it shows the present state of the packages.
    bool to_string(std::u16string& out) const override {
        std::string xml;
        if (const gen::Instance* h = part("HeaderPi")) xml += header_xml(h);
        const gen::Instance* m = part("Meta");
        if (m != nullptr) xml += meta_open(m);
        xml += std::string("<rdf:RDF xmlns:rdf=\"") + kRdf + "\">";
        for (const Value& p : packages) {
            if (auto* pkg = dynamic_cast<Package*>(p.obj)) xml += pkg->xml();
        }
        xml += "</rdf:RDF>";
        // The same test as for the start tag, so that the element is closed exactly when it was
        // opened.
        if (m != nullptr) xml += "</x:xmpmeta>";
        if (const gen::Instance* t = part("TrailerPi")) xml += trailer_xml(t);
        out = to_u16(xml);
        return true;
    }
};

// Follows the contract of package_of: null without an error for a null object, and an invalid cast
// for any other class.
Packet* packet_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* p = dynamic_cast<Packet*>(obj);
    if (p == nullptr) raise("System.InvalidCastException", "The object is not an XMP packet.");
    return p;
}

// An unknown runtime name gives an empty value, so its packet is still made and renders without
// that part.
Value new_part(const char* runtime) {
    const Type* t = gen::runtime_type(runtime);
    return t != nullptr ? Value::of_object(new gen::Instance(t)) : Value();
}

// Both constructors end here. The property names must match those that Packet::part is asked for,
// or the parts would disappear from the rendered text.
void* new_packet(Value header, Value trailer, Value meta) {
    const Type* t = gen::runtime_type(runtime_name::XmpPacketWrapper);
    if (t == nullptr) return nullptr;
    auto* p = new Packet(t);
    p->props["HeaderPi"] = header;
    p->props["TrailerPi"] = trailer;
    p->props["Meta"] = meta;
    return new_handle(p);
}

// The namespace URI of a package value (empty for anything else).
std::string uri_of(const Value& v) {
    auto* pkg = dynamic_cast<Package*>(v.obj);
    return pkg != nullptr ? pkg->schema.uri : std::string();
}

// Returns a new handle to the first package whose URI is the wanted text, compared character by
// character, or null. The handle belongs to the caller, who must free it or pass it on.
void* find_package(const coll::Values& packages, const PyStringArg* uri) {
    const std::string wanted = utf8_of(uri);
    for (const Value& p : packages) {
        if (uri_of(p) == wanted) return gen::handle_result(p);
    }
    return nullptr;
}

// The XML an IXmlValue or XMP value renders to: packages and elements know theirs; the others are asked
// through the text their classes keep.
std::string value_xml(const Value& v);

}  // namespace

// ---- XmpPacketWrapper ---------------------------------------------------------------------------------

void* behaviour::XmpPacketWrapper__ctor(void* header, void* trailer, void* meta) {
    return new_packet(gen::of_handle(header), gen::of_handle(trailer), gen::of_handle(meta));
}

void* behaviour::XmpPacketWrapper__ctor() {
    // The meta element is made on its own line because it alone needs a value set, the toolkit
    // name, before it goes into the packet. The cast gives null if the part could not be made.
    Value meta = new_part(runtime_name::XmpMeta);
    if (auto* m = dynamic_cast<gen::Instance*>(meta.obj)) m->props["AdobeXmpToolkit"] = text_value(kDefaultToolkit);
    return new_packet(new_part(runtime_name::XmpHeaderPi), new_part(runtime_name::XmpTrailerPi), meta);
}

void behaviour::XmpPacketWrapper__AddPackage(void* self, void* package) {
    Packet* p = packet_of(self);
    if (p == nullptr) return;
    // The packet is checked first, so a null package is reported only when there is a packet to
    // add it to.
    if (package == nullptr) return null_argument("package");
    Value v = gen::of_handle(package);
    if (v.tag != Tag::Object) return;
    // The list accepts packages alone. Other objects are refused here with an argument error
    // instead of being passed over later by the rendering.
    if (dynamic_cast<Package*>(v.obj) == nullptr) {
        raise("System.ArgumentException", "The object is not an XMP package.");
        return;
    }
    // One package per namespace: a second one takes the first one's place.
    for (Value& old : p->packages) {
        // The match is by namespace, not by object. A second Dublin Core package takes the
        // position of the first, and the order of the packages does not change.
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
    // The search made a handle just to answer the question. It has to be freed here, since nobody
    // else will see it.
    free_handle(found);
    return 1;
}

void behaviour::XmpPacketWrapper__RemovePackage(void* self, void* package) {
    Packet* p = packet_of(self);
    if (p == nullptr || package == nullptr) return;
    // Removal goes by identity: another package with the same namespace URI is not the same object
    // and stays. A package that is not in the list changes nothing.
    Object* target = object_of(package);
    p->packages.erase(std::remove_if(p->packages.begin(), p->packages.end(),
                                     [&](const Value& v) { return v.obj == target; }),
                      p->packages.end());
}

void behaviour::XmpPacketWrapper__ClearPackages(void* self) {
    if (Packet* p = packet_of(self)) p->packages.clear();
}

void* behaviour::XmpPacketWrapper__get_Packages(void* self) {
    Packet* p = packet_of(self);
    // Each call builds a new array object from the present list of packages.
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
    // Stores the value that trailer_xml would assume anyway, so that reading the property also
    // shows the trailer as writable.
    if (Value* slot = gen::property(made, "IsWritable")) *slot = gen::of_int(1);
    return made;
}

void* behaviour::XmpTrailerPi__GetXmlValue(void* self) {
    gen::Instance* t = instance_of(self);
    return t != nullptr ? make_py_str(trailer_xml(t)) : nullptr;
}

void* behaviour::XmpMeta__ctor(const PyStringArg* toolkit_version) {
    void* made = gen::new_instance(runtime_name::XmpMeta);
    // A null version is stored as an empty text, and the start tag then has an empty toolkit
    // attribute.
    if (Value* slot = gen::property(made, "AdobeXmpToolkit")) *slot = text_value(utf8_of(toolkit_version));
    return made;
}

void behaviour::XmpElementBase__AddAttribute(void* self, const PyStringArg* attribute, const PyStringArg* value) {
    gen::Instance* e = instance_of(self);
    if (e == nullptr) return;
    // A null name is an error, while a null value is stored as an empty text. Adding a name twice
    // keeps the later value, because the name is the key.
    if (is_null(attribute)) return null_argument("attribute");
    e->props[kAttr + utf8_of(attribute)] = text_value(utf8_of(value));
}

void behaviour::XmpMeta__AddAttribute(void* self, const PyStringArg* attribute, const PyStringArg* value) {
    behaviour::XmpElementBase__AddAttribute(self, attribute, value);
}

void* behaviour::XmpElementBase__GetAttribute(void* self, const PyStringArg* attribute) {
    gen::Instance* e = instance_of(self);
    if (e == nullptr) return nullptr;
    auto it = e->props.find(kAttr + utf8_of(attribute));
    // An attribute that was never added gives null without an error.
    return it != e->props.end() ? gen::string_result(it->second) : nullptr;
}

void behaviour::XmpElementBase__ClearAttributes(void* self) {
    gen::Instance* e = instance_of(self);
    if (e == nullptr) return;
    // The loop has no step of its own, since erasing makes the iterator invalid: erase hands back
    // the next position, and an entry that stays is stepped over with next. Properties without the
    // attribute prefix are left as they are.
    for (auto it = e->props.begin(); it != e->props.end();) {
        it = it->first.rfind(kAttr, 0) == 0 ? e->props.erase(it) : std::next(it);
    }
}

void* behaviour::XmpMeta__GetXmlValue(void* self) {
    gen::Instance* m = instance_of(self);
    // The element by itself has no content, so the closing tag follows at once; a packet places
    // its RDF between the two.
    return m != nullptr ? make_py_str(meta_open(m) + "</x:xmpmeta>") : nullptr;
}

void* behaviour::XmpRdfRoot__GetXmlValue(void* self) {
    gen::Instance* r = instance_of(self);
    if (r == nullptr) return nullptr;
    std::string out = std::string("<rdf:RDF xmlns:rdf=\"") + kRdf + "\"";
    for (const auto& [name, value] : r->props) {
        // Namespaces lie among the properties under "ns:" plus the prefix. Cutting three
        // characters turns "ns:dc" into the declared prefix dc.
        if (name.rfind("ns:", 0) == 0) out += " xmlns:" + name.substr(3) + "=\"" + escaped(to_utf8(value.text)) + "\"";
    }
    return make_py_str(out + "></rdf:RDF>");
}

void behaviour::XmpRdfRoot__RegisterNamespaceUri(void* self, const PyStringArg* prefix, const PyStringArg* uri) {
    gen::Instance* r = instance_of(self);
    if (r == nullptr) return;
    if (is_null(prefix)) return null_argument("prefix");
    // Registering a prefix again replaces its URI, so a prefix is declared once in the rendered
    // root.
    r->props["ns:" + utf8_of(prefix)] = text_value(utf8_of(uri));
}

void* behaviour::XmpRdfRoot__GetNamespaceUri(void* self, const PyStringArg* prefix) {
    gen::Instance* r = instance_of(self);
    if (r == nullptr) return nullptr;
    auto it = r->props.find("ns:" + utf8_of(prefix));
    return it != r->props.end() ? gen::string_result(it->second) : nullptr;
}

// ---- language alternatives, arrays, namespaces --------------------------------------------------------

void* behaviour::LangAlt__ctor(const PyStringArg* default_value) {
    void* made = gen::new_instance(runtime_name::LangAlt);
    // "x-default" is the language tag XMP uses for the text to take when no other language fits.
    // AddLanguage with that name replaces this text.
    if (Value* slot = gen::property(made, "lang:x-default")) *slot = text_value(utf8_of(default_value));
    return made;
}

void behaviour::LangAlt__AddLanguage(void* self, const PyStringArg* language, const PyStringArg* value) {
    if (is_null(language)) return null_argument("language");
    // The language is the key, so adding it again replaces its text. The prefix must be kLang,
    // since lang_xml finds the entries by it.
    if (Value* slot = gen::property(self, (kLang + utf8_of(language)).c_str())) *slot = text_value(utf8_of(value));
}

void* behaviour::LangAlt__GetXmlValue(void* self) {
    gen::Instance* l = instance_of(self);
    if (l == nullptr) return nullptr;
    const std::string xml = lang_xml(l);
    // Asked directly, an alternative without languages gives an empty container, where lang_xml
    // itself gives no text at all.
    return make_py_str(xml.empty() ? "<rdf:Alt></rdf:Alt>" : xml);
}

void* behaviour::XmpArray__ctor(int32_t type, const VariantArg* items) {
    std::vector<std::string> texts;
    // The items are read before the object is made, so a source that cannot be read ends the call
    // with nothing to release.
    if (!string_items(items, texts)) return nullptr;
    coll::Values values;
    for (const std::string& s : texts) values.push_back(text_value(s));
    void* made = gen::new_instance(runtime_name::XmpArray);
    if (Value* slot = gen::property(made, "Type")) *slot = gen::of_int(type);
    // The texts go into a managed string array that the Values property refers to. The handle was
    // needed only to hand the array over, so it is freed once the property has the object.
    void* array = coll::new_items(runtime_name::string_array, false, values);
    if (Value* slot = gen::property(made, "Values")) *slot = gen::of_handle(array);
    free_handle(array);
    return made;
}

// No items is a valid argument for the constructor above, so this gives an array of the wanted
// type with an empty list.
void* behaviour::XmpArray__ctor(int32_t type) { return behaviour::XmpArray__ctor(type, nullptr); }

void behaviour::XmpArray__AddItem(void* self, const PyStringArg* item) {
    Value* slot = gen::property(self, "Values");
    if (slot == nullptr) return;
    // Appends to the collection that the property already holds, so the next rendering of the
    // array includes the item.
    if (auto* items = dynamic_cast<coll::Items*>(slot->obj)) items->values().push_back(text_value(utf8_of(item)));
}

void* behaviour::XmpArray__GetXmlValue(void* self) {
    gen::Instance* a = instance_of(self);
    return a != nullptr ? make_py_str(array_xml(a)) : nullptr;
}

void* behaviour::XmpArrayHelper__GetRdfCode(int32_t type) {
    // Checked here because rdf_kind would turn an unknown number into Bag. The valid values 0, 1
    // and 2 give rdf:Bag, rdf:Seq and rdf:Alt.
    if (type < 0 || type > 2) {
        raise("System.ArgumentOutOfRangeException", "The array type is not known.");
        return nullptr;
    }
    return make_py_str(std::string("rdf:") + rdf_kind(type));
}

void* behaviour::Namespaces__getsa_Xml() { return make_py_str("http://www.w3.org/XML/1998/namespace"); }
void* behaviour::Namespaces__getsa_Rdf() { return make_py_str("http://www.w3.org/1999/02/22-rdf-syntax-ns#"); }
// This text and those of the other package namespaces must equal the URIs in kSchemas. A caller
// passes them to GetPackage or ContainsPackage, which compare the whole text, so a difference of
// one character would make a package impossible to find.
void* behaviour::Namespaces__getsa_DublinCore() { return make_py_str("http://purl.org/dc/elements/1.1/"); }
void* behaviour::Namespaces__getsa_XmpBasic() { return make_py_str("urn:brimle:xmp:basic:1.0"); }
void* behaviour::Namespaces__getsa_XmpRights() { return make_py_str("urn:brimle:xmp:rights:1.0"); }
void* behaviour::Namespaces__getsa_XmpMm() { return make_py_str("urn:brimle:xmp:media-management:1.0"); }
void* behaviour::Namespaces__getsa_XmpDm() { return make_py_str("urn:brimle:xmp:dynamic-media:1.0"); }
void* behaviour::Namespaces__getsa_Pdf() { return make_py_str("urn:brimle:xmp:pdf:1.0"); }
void* behaviour::Namespaces__getsa_Photoshop() { return make_py_str("urn:brimle:xmp:photoshop:1.0"); }
// No row of kSchemas has this URI, so new_package creates no package for it; the same holds for
// the thumbnail and type namespaces that follow.
void* behaviour::Namespaces__getsa_XmpGraphics() { return make_py_str("urn:brimle:xmp:graphics:1.0"); }
void* behaviour::Namespaces__getsa_XmpGraphicsThumbnail() {
    return make_py_str("urn:brimle:xmp:graphics-thumbnail:1.0");
}
void* behaviour::Namespaces__getsa_XmpTypeFont() { return make_py_str("urn:brimle:xmp:type-font:1.0"); }
void* behaviour::Namespaces__getsa_XmpTypeDimensions() { return make_py_str("urn:brimle:xmp:type-dimensions:1.0"); }
void* behaviour::Namespaces__getsa_XmpTypeResourceRef() { return make_py_str("urn:brimle:xmp:type-resource-ref:1.0"); }
void* behaviour::Namespaces__getsa_XmpTypeResourceEvent() {
    return make_py_str("urn:brimle:xmp:type-resource-event:1.0");
}
void* behaviour::Namespaces__getsa_XmpTypeVersion() { return make_py_str("urn:brimle:xmp:type-version:1.0"); }

// ---- packages -----------------------------------------------------------------------------------------

void* behaviour::DublinCorePackage__ctor() { return new_package(runtime_name::DublinCorePackage); }
void* behaviour::PdfPackage__ctor() { return new_package(runtime_name::PdfPackage); }
void* behaviour::PhotoshopPackage__ctor() { return new_package(runtime_name::PhotoshopPackage); }
void* behaviour::XmpBasicPackage__ctor() { return new_package(runtime_name::XmpBasicPackage); }
void* behaviour::XmpDynamicMediaPackage__ctor() { return new_package(runtime_name::XmpDynamicMediaPackage); }
void* behaviour::XmpMediaManagementPackage__ctor() { return new_package(runtime_name::XmpMediaManagementPackage); }
void* behaviour::XmpRightsManagementPackage__ctor() { return new_package(runtime_name::XmpRightsManagementPackage); }

// Despite the name, a key that is already present has its value replaced. The text is escaped on
// the way in, and a null value gives an element without content.
void behaviour::XmpPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    Package* p = package_of(self);
    if (p == nullptr) return;
    if (is_null(key)) return null_argument("key");
    p->put_text(utf8_of(key), utf8_of(value));
}

// The schema packages share one rule for adding, so their members only pass on their arguments.
// The right prefix comes from the object, not from the member that was called.
void behaviour::DublinCorePackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    behaviour::XmpPackage__AddValue(self, key, value);
}
void behaviour::PdfPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    behaviour::XmpPackage__AddValue(self, key, value);
}
void behaviour::PhotoshopPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    behaviour::XmpPackage__AddValue(self, key, value);
}
void behaviour::XmpBasicPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    behaviour::XmpPackage__AddValue(self, key, value);
}
void behaviour::XmpDynamicMediaPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    behaviour::XmpPackage__AddValue(self, key, value);
}
void behaviour::XmpMediaManagementPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    behaviour::XmpPackage__AddValue(self, key, value);
}
void behaviour::XmpRightsManagementPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    behaviour::XmpPackage__AddValue(self, key, value);
}

uint8_t behaviour::XmpPackage__ContainsKey(void* self, const PyStringArg* key) {
    Package* p = package_of(self);
    // Unlike adding, asking about a null key is no error and gives 0.
    return p != nullptr && !is_null(key) && p->contains(utf8_of(key)) ? 1 : 0;
}

uint8_t behaviour::XmpBasicPackage__ContainsKey(void* self, const PyStringArg* key) {
    return behaviour::XmpPackage__ContainsKey(self, key);
}

uint8_t behaviour::XmpPackage__Remove(void* self, const PyStringArg* key) {
    Package* p = package_of(self);
    // Gives 1 only if an entry was really removed; a null or unknown key gives 0 without an error.
    return p != nullptr && !is_null(key) && p->remove(utf8_of(key)) ? 1 : 0;
}

void behaviour::XmpPackage__Clear(void* self) {
    if (Package* p = package_of(self)) {
        // Both lists are emptied together. Clearing the keys alone would leave old elements in the
        // rendered text and put later keys beside the wrong ones.
        p->values().clear();
        p->elements.clear();
    }
}

void behaviour::XmpPackage__SetValue(void* self, const PyStringArg* key, const VariantArg* value) {
    Package* p = package_of(self);
    if (p == nullptr) return;
    if (is_null(key)) return null_argument("key");
    Value v = gen::of_variant(value);
    // The value is rendered now and kept as text, so changing the object afterwards does not alter
    // the package until it is set again.
    p->put_xml(utf8_of(key), value_xml(v));
}

void behaviour::XmpBasicPackage__SetValue(void* self, const PyStringArg* key, const VariantArg* value) {
    behaviour::XmpPackage__SetValue(self, key, value);
}

// Like SetValue, but for a value that arrives as a handle. It too stores the XML of this moment,
// not a link to the object.
void behaviour::XmpPackage__SetXmpTypeValue(void* self, const PyStringArg* key, void* value) {
    Package* p = package_of(self);
    if (p == nullptr) return;
    if (is_null(key)) return null_argument("key");
    p->put_xml(utf8_of(key), value_xml(gen::of_handle(value)));
}

void* behaviour::XmpPackage__GetXmlValue(void* self) {
    Package* p = package_of(self);
    return p != nullptr ? make_py_str(p->xml()) : nullptr;
}

void* behaviour::XmpPackage__get_XmlNamespace(void* self) {
    Package* p = package_of(self);
    // Gives the declaration as it stands in a start tag, with xmlns, the prefix and the quoted
    // URI, so it can be placed there directly.
    return p != nullptr ? make_py_str(std::string("xmlns:") + p->schema.prefix + "=\"" + p->schema.uri + "\"") : nullptr;
}

void* behaviour::XmpPackage__get_Prefix(void* self) {
    Package* p = package_of(self);
    return p != nullptr ? make_py_str(p->schema.prefix) : nullptr;
}

void* behaviour::XmpPackage__get_NamespaceUri(void* self) {
    Package* p = package_of(self);
    return p != nullptr ? make_py_str(p->schema.uri) : nullptr;
}

// Dublin Core: a text, or its richer form (a language alternative, a bag or sequence of texts).
void behaviour::DublinCorePackage__SetTitle(void* self, const PyStringArg* text) {
    // This form and the language alternative form write to the same key, so the later call wins.
    if (Package* p = package_of(self)) p->put_text("dc:title", utf8_of(text));
}
void behaviour::DublinCorePackage__SetDescription(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:description", utf8_of(text));
}
void behaviour::DublinCorePackage__SetSubject(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:subject", utf8_of(text));
}
// The author is kept under the Dublin Core name creator, so ContainsKey and Remove find it as
// "creator" or "dc:creator", not as "author".
void behaviour::DublinCorePackage__SetAuthor(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:creator", utf8_of(text));
}
void behaviour::DublinCorePackage__SetPublisher(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:publisher", utf8_of(text));
}

// The alternative is rendered by value_xml and stored without further escaping, since its texts
// were escaped while rendering.
void behaviour::DublinCorePackage__SetTitle(void* self, void* alt) {
    if (Package* p = package_of(self)) p->put_xml("dc:title", value_xml(gen::of_handle(alt)));
}
void behaviour::DublinCorePackage__SetDescription(void* self, void* alt) {
    if (Package* p = package_of(self)) p->put_xml("dc:description", value_xml(gen::of_handle(alt)));
}

void behaviour::DublinCorePackage__SetSubject(void* self, const VariantArg* items) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    // The package is tested first, so the items are not read without one. If they cannot be read,
    // the earlier subject stays; a null list replaces it with an empty Bag.
    if (p != nullptr && string_items(items, texts)) p->put_xml("dc:subject", rdf_list("Bag", texts));
}
void behaviour::DublinCorePackage__SetAuthor(void* self, const VariantArg* items) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    // Authors go into a Seq, RDF's ordered container, because their order carries meaning;
    // subjects and publishers use a Bag.
    if (p != nullptr && string_items(items, texts)) p->put_xml("dc:creator", rdf_list("Seq", texts));
}
void behaviour::DublinCorePackage__SetPublisher(void* self, const VariantArg* items) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    if (p != nullptr && string_items(items, texts)) p->put_xml("dc:publisher", rdf_list("Bag", texts));
}

void behaviour::PdfPackage__SetKeywords(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("pdf:Keywords", utf8_of(v));
}
void behaviour::PdfPackage__SetPdfVersion(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("pdf:PDFVersion", utf8_of(v));
}
void behaviour::PdfPackage__SetProducer(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("pdf:Producer", utf8_of(v));
}
void behaviour::PdfPackage__SetTrapped(void* self, uint8_t trapped) {
    // XMP writes truth values as the words True and False with a capital letter, so the number
    // itself is not stored.
    if (Package* p = package_of(self)) p->put_text("pdf:Trapped", trapped ? "True" : "False");
}

void behaviour::XmpBasicPackage__SetCreatedDate(void* self, const PyStringArg* v) {
    // The date is stored as the text it arrives as, without being parsed or checked.
    if (Package* p = package_of(self)) p->put_text("xmp:CreateDate", utf8_of(v));
}
void behaviour::XmpBasicPackage__SetCreatorTool(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("xmp:CreatorTool", utf8_of(v));
}
void behaviour::XmpBasicPackage__SetLabel(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("xmp:Label", utf8_of(v));
}
void behaviour::XmpBasicPackage__SetRating(void* self, int32_t rating) {
    // The number is written in decimal as given; it is not compared with the limits that the
    // getters further down return.
    if (Package* p = package_of(self)) p->put_text("xmp:Rating", std::to_string(rating));
}
void behaviour::XmpBasicPackage__SetIdentifier(void* self, const VariantArg* ids) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    if (p != nullptr && string_items(ids, texts)) p->put_xml("xmp:Identifier", rdf_list("Bag", texts));
}
// Lies outside the range from RatingMin to RatingMax, so a rejected item can be told from one
// rated 0.
int32_t behaviour::XmpBasicPackage__getsa_RatingRejected() { return -1; }
int32_t behaviour::XmpBasicPackage__getsa_RatingMin() { return 0; }
int32_t behaviour::XmpBasicPackage__getsa_RatingMax() { return 5; }
int32_t behaviour::PhotoshopPackage__getsa_UrgencyMax() { return 8; }
int32_t behaviour::PhotoshopPackage__getsa_UrgencyMin() { return 1; }

void behaviour::XmpRightsManagementPackage__SetOwners(void* self, const VariantArg* owners) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    if (p != nullptr && string_items(owners, texts)) p->put_xml("xmpRights:Owner", rdf_list("Bag", texts));
}
// Usage terms arrive as an object, usually a language alternative, and are stored as the XML it
// renders to at this moment.
void behaviour::XmpRightsManagementPackage__SetUsageTerms(void* self, void* terms) {
    if (Package* p = package_of(self)) p->put_xml("xmpRights:UsageTerms", value_xml(gen::of_handle(terms)));
}

// ---- the package collection ---------------------------------------------------------------------------

void* behaviour::XmpPackageBaseCollection__ctor() {
    return coll::new_items(runtime_name::XmpPackageBaseCollection, false);
}

void behaviour::XmpPackageBaseCollection__Add(void* self, void* package) {
    coll::Items* items = coll::items_of(self);
    if (items == nullptr) return;
    if (package == nullptr) return null_argument("package");
    // Appends without comparing namespaces, unlike a packet. With two packages of one URI in the
    // collection, GetPackage finds the one added first.
    items->values().push_back(gen::of_handle(package));
}

void behaviour::XmpPackageBaseCollection__Remove(void* self, void* package) {
    coll::Items* items = coll::items_of(self);
    if (items == nullptr || package == nullptr) return;
    Object* target = object_of(package);
    // Takes out every entry that is this very object, so one added twice disappears completely,
    // while other packages of the same namespace remain.
    items->values().erase(std::remove_if(items->values().begin(), items->values().end(),
                                       [&](const Value& v) { return v.obj == target; }),
                        items->values().end());
}

void* behaviour::XmpPackageBaseCollection__GetPackages(void* self) {
    coll::Items* items = coll::items_of(self);
    return items != nullptr ? coll::new_items(runtime_name::XmpPackage_array, true, items->values()) : nullptr;
}

void* behaviour::XmpPackageBaseCollection__GetPackage(void* self, const PyStringArg* uri) {
    coll::Items* items = coll::items_of(self);
    // Uses the same search as a packet: exact URI, first match, and a new handle or null.
    return items != nullptr ? find_package(items->values(), uri) : nullptr;
}

void behaviour::XmpPackageBaseCollection__Clear(void* self) {
    if (coll::Items* items = coll::items_of(self)) items->values().clear();
}

int32_t behaviour::XmpPackageBaseCollection__get_Count(void* self) {
    coll::Items* items = coll::items_of(self);
    return items != nullptr ? static_cast<int32_t>(items->size()) : 0;
}

// ---- the dynamic-media value classes ------------------------------------------------------------------

namespace {

// A new object of one of the value classes, named by the static field that handed it out; two of one
// name are equal.
class NamedValue : public gen::Instance {
public:
    // The name is copied into the object, which then no longer depends on the text it was made
    // from.
    NamedValue(const Type* type, const char* name) : gen::Instance(type), name(name) {}
    std::string name;
    // Needed because each getter makes a new object, so comparing identities would call two
    // readings of the same field different. The class must match as well as the name.
    bool equals(const Object* other) const override {
        auto* o = dynamic_cast<const NamedValue*>(other);
        return o != nullptr && o->type() == type() && o->name == name;
    }
    bool to_string(std::u16string& out) const override {
        out = to_u16(name);
        return true;
    }
};

// The name serves both as the displayed text and as the identity, so it must differ between the
// fields of one class.
void* named_value(const char* runtime, const char* name) {
    const Type* t = gen::runtime_type(runtime);
    return t != nullptr ? new_handle(new NamedValue(t, name)) : nullptr;
}

}  // namespace

// Reading the field twice gives two objects that are equal by name but not identical.
void* behaviour::AudioChannelType__getsa_Mono() { return named_value(runtime_name::AudioChannelType, "Mono"); }
void* behaviour::AudioChannelType__getsa_Stereo() { return named_value(runtime_name::AudioChannelType, "Stereo"); }
void* behaviour::AudioChannelType__getsa_Audio51() { return named_value(runtime_name::AudioChannelType, "Audio51"); }
void* behaviour::AudioChannelType__getsa_Audio71() { return named_value(runtime_name::AudioChannelType, "Audio71"); }
void* behaviour::AudioChannelType__getsa_Audio16Channel() {
    return named_value(runtime_name::AudioChannelType, "Audio16Channel");
}
void* behaviour::AudioChannelType__getsa_OtherChannel() {
    return named_value(runtime_name::AudioChannelType, "OtherChannel");
}
void* behaviour::AudioSampleType__getsa_Sample8Int() {
    return named_value(runtime_name::AudioSampleType, "Sample8Int");
}
void* behaviour::AudioSampleType__getsa_Sample16Int() {
    return named_value(runtime_name::AudioSampleType, "Sample16Int");
}
void* behaviour::AudioSampleType__getsa_Sample24Int() {
    return named_value(runtime_name::AudioSampleType, "Sample24Int");
}
void* behaviour::AudioSampleType__getsa_Sample32Int() {
    return named_value(runtime_name::AudioSampleType, "Sample32Int");
}
void* behaviour::AudioSampleType__getsa_Sample32Float() {
    return named_value(runtime_name::AudioSampleType, "Sample32Float");
}
void* behaviour::AudioSampleType__getsa_Compressed() {
    return named_value(runtime_name::AudioSampleType, "Compressed");
}
void* behaviour::AudioSampleType__getsa_Packed() { return named_value(runtime_name::AudioSampleType, "Packed"); }
void* behaviour::TimeFormat__getsa_Timecode24() { return named_value(runtime_name::TimeFormat, "Timecode24"); }
void* behaviour::TimeFormat__getsa_Timecode25() { return named_value(runtime_name::TimeFormat, "Timecode25"); }
// Drop-frame and non-drop-frame counting at the same rate are separate values with separate names,
// so they do not compare equal.
void* behaviour::TimeFormat__getsa_DropTimecode2997() {
    return named_value(runtime_name::TimeFormat, "DropTimecode2997");
}
void* behaviour::TimeFormat__getsa_NonDropTimecode2997() {
    return named_value(runtime_name::TimeFormat, "NonDropTimecode2997");
}
void* behaviour::TimeFormat__getsa_Timecode30() { return named_value(runtime_name::TimeFormat, "Timecode30"); }
void* behaviour::TimeFormat__getsa_Timecode50() { return named_value(runtime_name::TimeFormat, "Timecode50"); }
void* behaviour::TimeFormat__getsa_DropTimecode5994() {
    return named_value(runtime_name::TimeFormat, "DropTimecode5994");
}
void* behaviour::TimeFormat__getsa_NonDropTimecode5994() {
    return named_value(runtime_name::TimeFormat, "NonDropTimecode5994");
}
void* behaviour::TimeFormat__getsa_Timecode60() { return named_value(runtime_name::TimeFormat, "Timecode60"); }
void* behaviour::TimeFormat__getsa_Timecode23976() { return named_value(runtime_name::TimeFormat, "Timecode23976"); }

uint8_t behaviour::TimeFormat__Equals(void* self, void* other) {
    Object* a = object_of(self);
    // A null other is a normal question and gives 0; it is tested before the handle is looked up.
    Object* b = other != nullptr ? object_of(other) : nullptr;
    return a != nullptr && b != nullptr && a->equals(b) ? 1 : 0;
}

// ---- basic values -------------------------------------------------------------------------------------

void* behaviour::XmpText__GetXmpRepresentation(void* self) {
    gen::Instance* t = instance_of(self);
    return t != nullptr ? make_py_str(escaped(prop_text(t, "Value"))) : nullptr;
}

void* behaviour::XmpBoolean__GetXmpRepresentation(void* self) {
    Value* v = gen::property(self, "Value");
    // A property that was never set counts as False, and any number other than zero as True.
    return v != nullptr ? make_py_str(v->tag != Tag::Null && v->i != 0 ? "True" : "False") : nullptr;
}

void* behaviour::XmpInteger__GetXmpRepresentation(void* self) {
    Value* v = gen::property(self, "Value");
    return v != nullptr ? make_py_str(std::to_string(v->tag == Tag::String ? std::stoll("0" + to_utf8(v->text)) : v->i)) : nullptr;
}

namespace {

std::string value_xml(const Value& v) {
    // Only objects have a rendered form here; for anything else the result is empty.
    if (v.tag != Tag::Object) return std::string();
    if (auto* pkg = dynamic_cast<Package*>(v.obj)) return pkg->xml();
    auto* inst = dynamic_cast<gen::Instance*>(v.obj);
    if (inst == nullptr) return std::string();
    const std::string type = v.obj->type()->full_name;
    auto has = [&](const char* name) { return inst->props.count(name) != 0; };
    // Any object that keeps a language entry is rendered as a language alternative, whatever its
    // class, and this comes before the other forms. An alternative without languages falls through
    // to the tests below.
    const std::string lang = lang_xml(inst);
    if (!lang.empty()) return lang;
    if (type == runtime_name::XmpArray) return array_xml(inst);
    // The basic value classes keep their content in this one property, so its tag decides the
    // form. Text is escaped, because the result goes into the package as finished XML.
    if (has("Value")) {
        const Value& x = inst->props.at("Value");
        switch (x.tag) {
            case Tag::String: return escaped(to_utf8(x.text));
            case Tag::Bool: return x.i ? "True" : "False";
            case Tag::Int32: case Tag::Int64: return std::to_string(x.i);
            // Six digits after the point are written whatever the number, so 0.5 becomes 0.500000.
            case Tag::Double: return std::to_string(x.d);
            default: break;
        }
    }
    return std::string();
}

}  // namespace

// A colorant's colour mode is that of its class: CMYK 1, RGB 2, Lab 3 (the colorant enumeration's values).
int32_t behaviour::ColorantBase__get_Mode(void* self) {
    Object* obj = self != nullptr ? object_of(self) : nullptr;
    // The choice between a member and a new string yields a temporary, and binding it to a const
    // reference keeps it alive until the function ends.
    const std::string& type = obj != nullptr ? obj->type()->full_name : std::string();
    auto ends = [&type](const char* suffix) {
        size_t n = std::char_traits<char>::length(suffix);
        // The length is tested first because the subtraction is unsigned and would wrap round for
        // a name shorter than the suffix.
        return type.size() >= n && type.compare(type.size() - n, n, suffix) == 0;
    };
    // The dot in the suffix makes the whole class name count, not just its ending. CMYK is the
    // answer for everything else, a null object included.
    return ends(".ColorantRgb") ? 2 : ends(".ColorantLab") ? 3 : 1;
}
