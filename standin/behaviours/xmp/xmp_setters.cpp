// The typed setters of the Photoshop, XMP Basic (dates), dynamic-media, media-management and
// rights-management schema packages, each storing its value under the schema's property name; value
// equality of the packet parts, elements, Photoshop layers and timecodes; the XML of any IXmlValue.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/xmp.h>
#include <behaviour/xmp_schemas_photoshop.h>
#include <behaviour/xmp_schemas_xmpbaseschema.h>
#include <behaviour/xmp_schemas_xmpdm.h>
#include <behaviour/xmp_schemas_xmpmm.h>
#include <behaviour/xmp_schemas_xmprm.h>
#include <standin/python_side.h>

#include <string>
#include <vector>

#include "xmp/xmp_common.h"

using namespace standin;
using namespace xmp;
using standin::py::Value;

namespace {

// Stores a caller's string as it comes, without checking its form. When package_of gives no
// package, nothing is stored; the same holds for plain, bag and object.
void text(void* self, const char* key, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text(key, utf8_of(v));
}

// For values that the setter has already turned into text: numbers, dates, GUIDs and True or
// False.
void plain(void* self, const char* key, const std::string& v) {
    if (Package* p = package_of(self)) p->put_text(key, v);
}

void bag(void* self, const char* key, const VariantArg* items) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    // The items are read only once there is a package to hold them, and when string_items fails
    // the property is left as it was. The list goes in through put_xml because rdf_list has
    // already built markup.
    if (p != nullptr && string_items(items, texts)) p->put_xml(key, rdf_list("Bag", texts));
}

// A value object's XML: a structured value's description, or the text of a simple or named value.
void object(void* self, const char* key, void* value) {
    Package* p = package_of(self);
    if (p == nullptr) return;
    const Value v = gen::of_handle(value);
    std::string xml = value_xml(v);
    std::u16string named;
    // An object without XMP text of its own, such as a named value, gives its to_string text
    // instead. That is plain text while put_xml takes markup, so it is escaped here; the result of
    // value_xml must not be escaped a second time.
    if (xml.empty() && v.tag == Value::Tag::Object && v.obj->to_string(named)) xml = escaped(to_utf8(named));
    p->put_xml(key, xml);
}

// Two objects of one class that hold the same values.
uint8_t same_values(void* self, void* other) {
    auto* a = dynamic_cast<gen::Instance*>(object_of(self));
    // A null other is sorted out before object_of is called, so comparing with null just answers
    // 0.
    auto* b = other != nullptr ? dynamic_cast<gen::Instance*>(object_of(other)) : nullptr;
    if (a == nullptr || b == nullptr) return 0;
    if (a == b) return 1;
    // The types have to be the same one, so an object never equals one of a derived class. Equal
    // sizes also make the one-way loop below enough: if each name of a is found in b and the
    // counts agree, b can have no extra name.
    if (a->type() != b->type() || a->props.size() != b->props.size()) return 0;
    for (const auto& [name, value] : a->props) {
        auto it = b->props.find(name);
        // A property stored in one object and missing in the other makes them differ, even when
        // both render alike: a trailer with IsWritable 1 and one without it both end in "w" but
        // are not equal.
        if (it == b->props.end() || !coll::values_equal(value, it->second)) return 0;
    }
    return 1;
}

}  // namespace

// ---- Photoshop ----------------------------------------------------------------------------------------

void behaviour::PhotoshopPackage__SetAuthorsPosition(void* s, const PyStringArg* v) { text(s, "photoshop:AuthorsPosition", v); }
void behaviour::PhotoshopPackage__SetCaptionWriter(void* s, const PyStringArg* v) { text(s, "photoshop:CaptionWriter", v); }
void behaviour::PhotoshopPackage__SetCategory(void* s, const PyStringArg* v) { text(s, "photoshop:Category", v); }
void behaviour::PhotoshopPackage__SetCity(void* s, const PyStringArg* v) { text(s, "photoshop:City", v); }
// to_string promotes the byte to int, so mode 3 is stored as the digit "3", not as the character
// with code 3.
void behaviour::PhotoshopPackage__SetColorMode(void* s, uint8_t mode) { plain(s, "photoshop:ColorMode", std::to_string(mode)); }
void behaviour::PhotoshopPackage__SetCountry(void* s, const PyStringArg* v) { text(s, "photoshop:Country", v); }
void behaviour::PhotoshopPackage__SetCredit(void* s, const PyStringArg* v) { text(s, "photoshop:Credit", v); }
// The date comes as raw DateTime bits, ticks plus kind, and date_xml needs both: the kind decides
// whether the text gets a zone.
void behaviour::PhotoshopPackage__SetCreatedDate(void* s, int64_t date) { plain(s, "photoshop:DateCreated", date_xml(date)); }
// The ancestors become an rdf:Bag, the RDF container whose order carries no meaning.
void behaviour::PhotoshopPackage__SetDocumentAncestors(void* s, const VariantArg* v) { bag(s, "photoshop:DocumentAncestors", v); }
void behaviour::PhotoshopPackage__SetHeadline(void* s, const PyStringArg* v) { text(s, "photoshop:Headline", v); }
void behaviour::PhotoshopPackage__SetHistory(void* s, const PyStringArg* v) { text(s, "photoshop:History", v); }
void behaviour::PhotoshopPackage__SetIccProfile(void* s, const PyStringArg* v) { text(s, "photoshop:ICCProfile", v); }
void behaviour::PhotoshopPackage__SetInstructions(void* s, const PyStringArg* v) { text(s, "photoshop:Instructions", v); }
void behaviour::PhotoshopPackage__SetSource(void* s, const PyStringArg* v) { text(s, "photoshop:Source", v); }
void behaviour::PhotoshopPackage__SetState(void* s, const PyStringArg* v) { text(s, "photoshop:State", v); }
void behaviour::PhotoshopPackage__SetSupplementalCategories(void* s, const VariantArg* v) {
    bag(s, "photoshop:SupplementalCategories", v);
}
void behaviour::PhotoshopPackage__SetTransmissionReference(void* s, const PyStringArg* v) {
    text(s, "photoshop:TransmissionReference", v);
}
// Stored as a decimal number, so 5 becomes "5".
void behaviour::PhotoshopPackage__SetUrgency(void* s, int32_t urgency) { plain(s, "photoshop:Urgency", std::to_string(urgency)); }

// ---- XMP Basic dates ----------------------------------------------------------------------------------

void behaviour::XmpBasicPackage__SetCreatedDate(void* s, int64_t date) { plain(s, "xmp:CreateDate", date_xml(date)); }
void behaviour::XmpBasicPackage__SetMetadataDate(void* s, int64_t date) { plain(s, "xmp:MetadataDate", date_xml(date)); }
// Both overloads write the same key. The int64_t one formats a DateTime, while this one keeps the
// caller's text without parsing it, so the text has to be in the wanted date format already.
void behaviour::XmpBasicPackage__SetMetadataDate(void* s, const PyStringArg* v) { text(s, "xmp:MetadataDate", v); }
void behaviour::XmpBasicPackage__SetModifyDate(void* s, int64_t date) { plain(s, "xmp:ModifyDate", date_xml(date)); }
void behaviour::XmpBasicPackage__SetModifyDate(void* s, const PyStringArg* v) { text(s, "xmp:ModifyDate", v); }

// ---- dynamic media ------------------------------------------------------------------------------------

#define DM_TEXT(member, name) \
    void behaviour::XmpDynamicMediaPackage__##member(void* s, const PyStringArg* v) { text(s, "xmpDM:" name, v); }
// The preprocessor pastes the member name and joins "xmpDM:" with the property name, which must
// therefore be a string literal. DM_OBJECT differs from DM_TEXT in taking a handle, which object()
// renders as a structured or named value.
#define DM_OBJECT(member, name) \
    void behaviour::XmpDynamicMediaPackage__##member(void* s, void* v) { object(s, "xmpDM:" name, v); }

// The first argument must be spelled exactly as the header declares the member, SetAlblum
// included, or the definition has no declaration to match. The second is the schema's name:
// DM_TEXT(SetArtist, "artist") stores under "xmpDM:artist".
DM_TEXT(SetAbsPeakAudioFilePath, "absPeakAudioFilePath")
DM_TEXT(SetAlblum, "album")
DM_TEXT(SetAltTapeName, "altTapeName")
DM_OBJECT(SetAltTimeCode, "altTimecode")
DM_TEXT(SetArtist, "artist")
DM_OBJECT(SetAudioChannelType, "audioChannelType")
DM_OBJECT(SetAudioSampleType, "audioSampleType")
DM_TEXT(SetCameraAngle, "cameraAngle")
DM_TEXT(SetCameraLabel, "cameraLabel")
DM_TEXT(SetCameraMove, "cameraMove")
DM_TEXT(SetClient, "client")
DM_TEXT(SetComment, "comment")
DM_TEXT(SetComposer, "composer")
DM_TEXT(SetDirector, "director")
DM_TEXT(SetDirectorPhotography, "directorPhotography")
DM_OBJECT(SetDuration, "duration")
DM_TEXT(SetEngineer, "engineer")
DM_OBJECT(SetFileDataRate, "fileDataRate")
DM_TEXT(SetGenre, "genre")
DM_TEXT(SetInstrument, "instrument")
DM_OBJECT(SetIntroTime, "introTime")
DM_TEXT(SetKey, "key")
DM_TEXT(SetLogComment, "logComment")

#undef DM_TEXT
#undef DM_OBJECT

void behaviour::XmpDynamicMediaPackage__SetAudioSampleRate(void* s, int32_t rate) {
    // The rate is kept as a bare number without a unit: 44100 becomes "44100".
    plain(s, "xmpDM:audioSampleRate", std::to_string(rate));
}
// Any value other than 0 is True. The capitalised words are the same ones that simple_text writes
// for an XmpBoolean.
void behaviour::XmpDynamicMediaPackage__SetGood(void* s, uint8_t good) { plain(s, "xmpDM:good", good ? "True" : "False"); }

// ---- media and rights management ----------------------------------------------------------------------

void behaviour::XmpMediaManagementPackage__SetDocumentId(void* s, const uint8_t* id) { plain(s, "xmpMM:DocumentID", guid_xml(id)); }
void behaviour::XmpMediaManagementPackage__SetDocumentId(void* s, const PyStringArg* v) { text(s, "xmpMM:DocumentID", v); }
void behaviour::XmpMediaManagementPackage__SetInstanceId(void* s, const uint8_t* id) { plain(s, "xmpMM:InstanceID", guid_xml(id)); }
void behaviour::XmpMediaManagementPackage__SetInstanceId(void* s, const PyStringArg* v) { text(s, "xmpMM:InstanceID", v); }
void behaviour::XmpMediaManagementPackage__SetOriginalDocumentId(void* s, const uint8_t* id) {
    plain(s, "xmpMM:OriginalDocumentID", guid_xml(id));
}
void behaviour::XmpMediaManagementPackage__SetOriginalDocumentId(void* s, const PyStringArg* v) {
    text(s, "xmpMM:OriginalDocumentID", v);
}
// The reference is a structured value, so it goes through object() and is stored as nested markup,
// not as an escaped string.
void behaviour::XmpMediaManagementPackage__SetDerivedFrom(void* s, void* ref) { object(s, "xmpMM:DerivedFrom", ref); }

void behaviour::XmpRightsManagementPackage__SetCertificate(void* s, const PyStringArg* v) { text(s, "xmpRights:Certificate", v); }
void behaviour::XmpRightsManagementPackage__SetMarkedAsRightManagement(void* s, uint8_t marked) {
    plain(s, "xmpRights:Marked", marked ? "True" : "False");
}
void behaviour::XmpRightsManagementPackage__SetWebStatement(void* s, const PyStringArg* v) { text(s, "xmpRights:WebStatement", v); }

// ---- equality and XML ---------------------------------------------------------------------------------

uint8_t behaviour::XmpElementBase__Equals(void* self, void* other) { return same_values(self, other); }
uint8_t behaviour::XmpHeaderPi__Equals(void* self, void* other) { return same_values(self, other); }
uint8_t behaviour::XmpMeta__Equals(void* self, void* other) { return same_values(self, other); }
uint8_t behaviour::XmpTrailerPi__Equals(void* self, void* other) { return same_values(self, other); }
uint8_t behaviour::PhotoshopLayer__Equals(void* self, void* other) { return same_values(self, other); }
uint8_t behaviour::Timecode__Equals(void* self, void* other) { return same_values(self, other); }

// The object's own XML member where its class has one, else the XML its value renders to.
void* behaviour::IXmlValue__GetXmlValue(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr) return nullptr;
    // The name is compared exactly, without a look at base classes, so an object of a class
    // derived from one of these goes on to the general rendering at the end. A class with an XML
    // member of its own needs a line here to be reached through the interface.
    const std::string& type = obj->type()->full_name;
    if (type == runtime_name::XmpHeaderPi) return behaviour::XmpHeaderPi__GetXmlValue(self);
    if (type == runtime_name::XmpTrailerPi) return behaviour::XmpTrailerPi__GetXmlValue(self);
    if (type == runtime_name::XmpMeta) return behaviour::XmpMeta__GetXmlValue(self);
    if (type == runtime_name::XmpRdfRoot) return behaviour::XmpRdfRoot__GetXmlValue(self);
    if (type == runtime_name::LangAlt) return behaviour::LangAlt__GetXmlValue(self);
    if (type == runtime_name::XmpArray) return behaviour::XmpArray__GetXmlValue(self);
    const Value v = gen::of_handle(self);
    std::string xml = value_xml(v);
    std::u16string own;
    // Unlike in object(), the text is not escaped, since to_string may give markup already: a
    // Packet renders itself as a complete XML packet that way. When neither source has a text, the
    // result is an empty string, not null.
    if (xml.empty() && obj->to_string(own)) xml = to_utf8(own);
    return make_py_str(xml);
}
