// What the stand-in's XMP behaviours share: text escaping, text values, the namespace URIs, the schema
// packages, the XML of arrays and language alternatives, and the XMP text of a value object.
#pragma once

#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include <string>
#include <vector>

namespace xmp {

// The namespace URIs: Dublin Core, RDF and XML keep their public ones, the others are the stand-in's own.
constexpr const char kRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char kDublinCore[] = "http://purl.org/dc/elements/1.1/";
constexpr const char kXml[] = "http://www.w3.org/XML/1998/namespace";
constexpr const char kPdf[] = "urn:brimle:xmp:pdf:1.0";
constexpr const char kPhotoshop[] = "urn:brimle:xmp:photoshop:1.0";
constexpr const char kXmpBasic[] = "urn:brimle:xmp:basic:1.0";
constexpr const char kXmpDm[] = "urn:brimle:xmp:dynamic-media:1.0";
constexpr const char kXmpMm[] = "urn:brimle:xmp:media-management:1.0";
constexpr const char kXmpRights[] = "urn:brimle:xmp:rights:1.0";
constexpr const char kGraphics[] = "urn:brimle:xmp:graphics:1.0";
constexpr const char kGraphicsThumbnail[] = "urn:brimle:xmp:graphics-thumbnail:1.0";
constexpr const char kTypeFont[] = "urn:brimle:xmp:type-font:1.0";
constexpr const char kTypeDimensions[] = "urn:brimle:xmp:type-dimensions:1.0";
constexpr const char kTypeResourceRef[] = "urn:brimle:xmp:type-resource-ref:1.0";
constexpr const char kTypeResourceEvent[] = "urn:brimle:xmp:type-resource-event:1.0";
constexpr const char kTypeVersion[] = "urn:brimle:xmp:type-version:1.0";

// The text with the XML special characters as entities (fit for element content and attribute values).
std::string escaped(const std::string& text);
standin::py::Value text_value(const std::string& utf8);

// The XMP text of an XMP value object (its GetXmpRepresentation): the text of a simple value, the
// rdf:Description of a structured one; false when the value is no XMP value object.
bool value_text(const standin::py::Value& v, std::string& out);

const char kLang[] = "lang:";  // the languages of a language alternative live in properties no member names

// A DateTime (ticks with the kind bits) and a Guid (16 bytes) as the texts XMP writes for them.
std::string date_xml(int64_t raw);
std::string guid_xml(const uint8_t* bytes);

std::string utf8_of(const PyStringArg* s);
bool is_null(const PyStringArg* s);
void null_argument(const char* name);

struct Schema {
    const char* runtime;
    const char* prefix;
    const char* uri;
};

// A schema package: its values by qualified key, each the XML element it renders to. The managed
// enumerator walks the keys (the collection's values).
class Package : public standin::coll::Items {
public:
    Package(const standin::Type* type, const Schema& schema) : standin::coll::Items(type, false), schema(schema) {}
    const Schema& schema;
    std::vector<std::string> elements;  // parallel to `values()` (the keys)

    std::string qualified(const std::string& key) const {
        return key.find(':') == std::string::npos ? std::string(schema.prefix) + ":" + key : key;
    }
    void put(const std::string& key, const std::string& element) {
        const std::string name = qualified(key);
        const standin::py::Value k = text_value(name);
        for (size_t i = 0; i < values().size(); ++i) {
            if (standin::coll::values_equal(values()[i], k)) {
                elements[i] = element;
                return;
            }
        }
        values().push_back(k);
        elements.push_back(element);
    }
    void put_text(const std::string& key, const std::string& text) {
        const std::string name = qualified(key);
        put(key, "<" + name + ">" + escaped(text) + "</" + name + ">");
    }
    void put_xml(const std::string& key, const std::string& xml) {
        const std::string name = qualified(key);
        put(key, "<" + name + ">" + xml + "</" + name + ">");
    }
    bool remove(const std::string& key) {
        const standin::py::Value k = text_value(qualified(key));
        for (size_t i = 0; i < values().size(); ++i) {
            if (standin::coll::values_equal(values()[i], k)) {
                values().erase(values().begin() + static_cast<long>(i));
                elements.erase(elements.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
    bool contains(const std::string& key) const {
        const standin::py::Value k = text_value(qualified(key));
        return standin::coll::count_in(this, k) > 0;
    }
    std::string xml() const {
        std::string out = std::string("<rdf:Description rdf:about=\"\" xmlns:") + schema.prefix + "=\"" + schema.uri + "\">";
        for (const std::string& e : elements) out += e;
        return out + "</rdf:Description>";
    }
};

Package* package_of(void* handle);
standin::gen::Instance* instance_of(void* handle);
std::string prop_text(const standin::gen::Instance* inst, const char* name);
// The texts of a string array argument: a managed array, a Python list or another sequence.
bool string_items(const VariantArg* v, std::vector<std::string>& out);
std::string rdf_list(const char* kind, const std::vector<std::string>& items);
const char* rdf_kind(int32_t type);
// A language alternative's and an array's XML from the properties their objects keep (empty when the
// object keeps none).
std::string lang_xml(const standin::gen::Instance* l);
std::string array_xml(const standin::gen::Instance* a);
// The namespace URI of a package value (empty for anything else).
std::string uri_of(const standin::py::Value& v);
void* find_package(const standin::coll::Values& packages, const PyStringArg* uri);
// The XML an IXmlValue or XMP value renders to: packages and elements know theirs; the others are asked
// through the text their classes keep.
std::string value_xml(const standin::py::Value& v);

}  // namespace xmp
