// What the stand-in's XMP schema packages and their collection do: a package keeps its values by
// qualified key, each as the XML element it renders to, and enumerates its keys; the typed setters of
// Dublin Core, PDF, XMP Basic and Rights Management store their values; a collection keeps and enumerates
// packages; the dynamic-media schema's named values (channel and sample types, time formats).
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
#include <standin/python_side.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xmp/xmp_common.h"

using namespace standin;
using namespace xmp;
using standin::py::Value;

namespace {

using Tag = Value::Tag;

const Schema kSchemas[] = {
    {runtime_name::DublinCorePackage, "dc", xmp::kDublinCore},
    {runtime_name::PdfPackage, "pdf", xmp::kPdf},
    {runtime_name::PhotoshopPackage, "photoshop", xmp::kPhotoshop},
    {runtime_name::XmpBasicPackage, "xmp", xmp::kXmpBasic},
    {runtime_name::XmpDynamicMediaPackage, "xmpDM", xmp::kXmpDm},
    {runtime_name::XmpMediaManagementPackage, "xmpMM", xmp::kXmpMm},
    {runtime_name::XmpRightsManagementPackage, "xmpRights", xmp::kXmpRights},
};

void* new_package(const char* runtime) {
    for (const Schema& s : kSchemas) {
        if (std::string(s.runtime) == runtime) {
            const Type* t = gen::runtime_type(runtime);
            return t != nullptr ? new_handle(new Package(t, s)) : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

// ---- packages -----------------------------------------------------------------------------------------

void* behaviour::DublinCorePackage__ctor() { return new_package(runtime_name::DublinCorePackage); }
void* behaviour::PdfPackage__ctor() { return new_package(runtime_name::PdfPackage); }
void* behaviour::PhotoshopPackage__ctor() { return new_package(runtime_name::PhotoshopPackage); }
void* behaviour::XmpBasicPackage__ctor() { return new_package(runtime_name::XmpBasicPackage); }
void* behaviour::XmpDynamicMediaPackage__ctor() { return new_package(runtime_name::XmpDynamicMediaPackage); }
void* behaviour::XmpMediaManagementPackage__ctor() { return new_package(runtime_name::XmpMediaManagementPackage); }
void* behaviour::XmpRightsManagementPackage__ctor() { return new_package(runtime_name::XmpRightsManagementPackage); }

void behaviour::XmpPackage__AddValue(void* self, const PyStringArg* key, const PyStringArg* value) {
    Package* p = package_of(self);
    if (p == nullptr) return;
    if (is_null(key)) return null_argument("key");
    p->put_text(utf8_of(key), utf8_of(value));
}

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
    return p != nullptr && !is_null(key) && p->contains(utf8_of(key)) ? 1 : 0;
}

uint8_t behaviour::XmpBasicPackage__ContainsKey(void* self, const PyStringArg* key) {
    return behaviour::XmpPackage__ContainsKey(self, key);
}

uint8_t behaviour::XmpPackage__Remove(void* self, const PyStringArg* key) {
    Package* p = package_of(self);
    return p != nullptr && !is_null(key) && p->remove(utf8_of(key)) ? 1 : 0;
}

void behaviour::XmpPackage__Clear(void* self) {
    if (Package* p = package_of(self)) {
        p->values().clear();
        p->elements.clear();
    }
}

void behaviour::XmpPackage__SetValue(void* self, const PyStringArg* key, const VariantArg* value) {
    Package* p = package_of(self);
    if (p == nullptr) return;
    if (is_null(key)) return null_argument("key");
    Value v = gen::of_variant(value);
    p->put_xml(utf8_of(key), value_xml(v));
}

void behaviour::XmpBasicPackage__SetValue(void* self, const PyStringArg* key, const VariantArg* value) {
    behaviour::XmpPackage__SetValue(self, key, value);
}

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
    if (Package* p = package_of(self)) p->put_text("dc:title", utf8_of(text));
}
void behaviour::DublinCorePackage__SetDescription(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:description", utf8_of(text));
}
void behaviour::DublinCorePackage__SetSubject(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:subject", utf8_of(text));
}
void behaviour::DublinCorePackage__SetAuthor(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:creator", utf8_of(text));
}
void behaviour::DublinCorePackage__SetPublisher(void* self, const PyStringArg* text) {
    if (Package* p = package_of(self)) p->put_text("dc:publisher", utf8_of(text));
}

void behaviour::DublinCorePackage__SetTitle(void* self, void* alt) {
    if (Package* p = package_of(self)) p->put_xml("dc:title", value_xml(gen::of_handle(alt)));
}
void behaviour::DublinCorePackage__SetDescription(void* self, void* alt) {
    if (Package* p = package_of(self)) p->put_xml("dc:description", value_xml(gen::of_handle(alt)));
}

void behaviour::DublinCorePackage__SetSubject(void* self, const VariantArg* items) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    if (p != nullptr && string_items(items, texts)) p->put_xml("dc:subject", rdf_list("Bag", texts));
}
void behaviour::DublinCorePackage__SetAuthor(void* self, const VariantArg* items) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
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
    if (Package* p = package_of(self)) p->put_text("pdf:Trapped", trapped ? "True" : "False");
}

void behaviour::XmpBasicPackage__SetCreatedDate(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("xmp:CreateDate", utf8_of(v));
}
void behaviour::XmpBasicPackage__SetCreatorTool(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("xmp:CreatorTool", utf8_of(v));
}
void behaviour::XmpBasicPackage__SetLabel(void* self, const PyStringArg* v) {
    if (Package* p = package_of(self)) p->put_text("xmp:Label", utf8_of(v));
}
void behaviour::XmpBasicPackage__SetRating(void* self, int32_t rating) {
    if (Package* p = package_of(self)) p->put_text("xmp:Rating", std::to_string(rating));
}
void behaviour::XmpBasicPackage__SetIdentifier(void* self, const VariantArg* ids) {
    Package* p = package_of(self);
    std::vector<std::string> texts;
    if (p != nullptr && string_items(ids, texts)) p->put_xml("xmp:Identifier", rdf_list("Bag", texts));
}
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
void behaviour::XmpRightsManagementPackage__SetUsageTerms(void* self, void* terms) {
    if (Package* p = package_of(self)) p->put_xml("xmpRights:UsageTerms", value_xml(gen::of_handle(terms)));
}

// ---- the package collection ---------------------------------------------------------------------------

void* behaviour::XmpPackageBaseCollection__ctor() { return coll::new_items(runtime_name::XmpPackageBaseCollection, false); }

void behaviour::XmpPackageBaseCollection__Add(void* self, void* package) {
    coll::Items* items = coll::items_of(self);
    if (items == nullptr) return;
    if (package == nullptr) return null_argument("package");
    items->values().push_back(gen::of_handle(package));
}

void behaviour::XmpPackageBaseCollection__Remove(void* self, void* package) {
    coll::Items* items = coll::items_of(self);
    if (items == nullptr || package == nullptr) return;
    Object* target = object_of(package);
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
    NamedValue(const Type* type, const char* name) : gen::Instance(type), name(name) {}
    std::string name;
    bool equals(const Object* other) const override {
        auto* o = dynamic_cast<const NamedValue*>(other);
        return o != nullptr && o->type() == type() && o->name == name;
    }
    bool to_string(std::u16string& out) const override {
        out = to_u16(name);
        return true;
    }
};

void* named_value(const char* runtime, const char* name) {
    const Type* t = gen::runtime_type(runtime);
    return t != nullptr ? new_handle(new NamedValue(t, name)) : nullptr;
}

}  // namespace

void* behaviour::AudioChannelType__getsa_Mono() { return named_value(runtime_name::AudioChannelType, "Mono"); }
void* behaviour::AudioChannelType__getsa_Stereo() { return named_value(runtime_name::AudioChannelType, "Stereo"); }
void* behaviour::AudioChannelType__getsa_Audio51() { return named_value(runtime_name::AudioChannelType, "Audio51"); }
void* behaviour::AudioChannelType__getsa_Audio71() { return named_value(runtime_name::AudioChannelType, "Audio71"); }
void* behaviour::AudioChannelType__getsa_Audio16Channel() { return named_value(runtime_name::AudioChannelType, "Audio16Channel"); }
void* behaviour::AudioChannelType__getsa_OtherChannel() { return named_value(runtime_name::AudioChannelType, "OtherChannel"); }
void* behaviour::AudioSampleType__getsa_Sample8Int() { return named_value(runtime_name::AudioSampleType, "Sample8Int"); }
void* behaviour::AudioSampleType__getsa_Sample16Int() { return named_value(runtime_name::AudioSampleType, "Sample16Int"); }
void* behaviour::AudioSampleType__getsa_Sample24Int() { return named_value(runtime_name::AudioSampleType, "Sample24Int"); }
void* behaviour::AudioSampleType__getsa_Sample32Int() { return named_value(runtime_name::AudioSampleType, "Sample32Int"); }
void* behaviour::AudioSampleType__getsa_Sample32Float() { return named_value(runtime_name::AudioSampleType, "Sample32Float"); }
void* behaviour::AudioSampleType__getsa_Compressed() { return named_value(runtime_name::AudioSampleType, "Compressed"); }
void* behaviour::AudioSampleType__getsa_Packed() { return named_value(runtime_name::AudioSampleType, "Packed"); }
void* behaviour::TimeFormat__getsa_Timecode24() { return named_value(runtime_name::TimeFormat, "Timecode24"); }
void* behaviour::TimeFormat__getsa_Timecode25() { return named_value(runtime_name::TimeFormat, "Timecode25"); }
void* behaviour::TimeFormat__getsa_DropTimecode2997() { return named_value(runtime_name::TimeFormat, "DropTimecode2997"); }
void* behaviour::TimeFormat__getsa_NonDropTimecode2997() { return named_value(runtime_name::TimeFormat, "NonDropTimecode2997"); }
void* behaviour::TimeFormat__getsa_Timecode30() { return named_value(runtime_name::TimeFormat, "Timecode30"); }
void* behaviour::TimeFormat__getsa_Timecode50() { return named_value(runtime_name::TimeFormat, "Timecode50"); }
void* behaviour::TimeFormat__getsa_DropTimecode5994() { return named_value(runtime_name::TimeFormat, "DropTimecode5994"); }
void* behaviour::TimeFormat__getsa_NonDropTimecode5994() { return named_value(runtime_name::TimeFormat, "NonDropTimecode5994"); }
void* behaviour::TimeFormat__getsa_Timecode60() { return named_value(runtime_name::TimeFormat, "Timecode60"); }
void* behaviour::TimeFormat__getsa_Timecode23976() { return named_value(runtime_name::TimeFormat, "Timecode23976"); }

uint8_t behaviour::TimeFormat__Equals(void* self, void* other) {
    Object* a = object_of(self);
    Object* b = other != nullptr ? object_of(other) : nullptr;
    return a != nullptr && b != nullptr && a->equals(b) ? 1 : 0;
}
