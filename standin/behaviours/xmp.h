// What the stand-in's XMP behaviours share: text escaping, text values, the namespace URIs and the XMP
// text of a value object.
#pragma once

#include <standin/python_side.h>

#include <string>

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

}  // namespace xmp
