// What the stand-in's XMP behaviours share (xmp_common.h), and what its language alternatives, arrays and
// namespace URIs do: language alternatives and arrays keep their items and render them as RDF lists. The
// packet and its elements are in xmp_packet.cpp, the schema packages in xmp_packages.cpp, the value
// classes in xmp_values.cpp.
//
// The namespace URIs are the stand-in's own (Dublin Core and RDF keep their public ones).
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/xmp.h>
#include <standin/python_side.h>

#include <string>
#include <vector>

#include "xmp/xmp_common.h"

using namespace standin;
using namespace xmp;
using standin::py::Value;

namespace {

using Tag = Value::Tag;

}  // namespace

Value xmp::text_value(const std::string& utf8) {
    Value v;
    v.tag = Tag::String;
    v.text = to_u16(utf8);
    return v;
}

std::string xmp::escaped(const std::string& text) {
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

std::string xmp::utf8_of(const PyStringArg* s) { return s == nullptr || s->length < 0 ? std::string() : to_utf8(py::text_of(*s)); }
bool xmp::is_null(const PyStringArg* s) { return s == nullptr || s->length < 0; }

void xmp::null_argument(const char* name) {
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
}

Package* xmp::package_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* p = dynamic_cast<Package*>(obj);
    if (p == nullptr) raise("System.InvalidCastException", "The object is not an XMP package.");
    return p;
}

gen::Instance* xmp::instance_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* inst = dynamic_cast<gen::Instance*>(obj);
    if (inst == nullptr) raise("System.InvalidCastException", "The object has no properties.");
    return inst;
}

std::string xmp::prop_text(const gen::Instance* inst, const char* name) {
    auto it = inst->props.find(name);
    return it != inst->props.end() && it->second.tag == Tag::String ? to_utf8(it->second.text) : std::string();
}

bool xmp::string_items(const VariantArg* v, std::vector<std::string>& out) {
    coll::Values values;
    if (v == nullptr || v->ptr == nullptr) return true;
    bool ok = v->kind == VARIANT_HANDLE_PY_DRIVEN   ? coll::read_python_list(v->ptr, values)
              : v->kind == VARIANT_HANDLE_PY_SEQUENCE ? coll::read_python_sequence(v->ptr, values)
                                                      : coll::source_values(v, values);
    if (!ok) return false;
    for (const Value& x : values) out.push_back(x.tag == Tag::String ? to_utf8(x.text) : std::string());
    return true;
}

std::string xmp::rdf_list(const char* kind, const std::vector<std::string>& items) {
    std::string out = std::string("<rdf:") + kind + ">";
    for (const std::string& s : items) out += "<rdf:li>" + escaped(s) + "</rdf:li>";
    return out + "</rdf:" + kind + ">";
}

const char* xmp::rdf_kind(int32_t type) { return type == 1 ? "Seq" : type == 2 ? "Alt" : "Bag"; }

std::string xmp::lang_xml(const gen::Instance* l) {
    std::string out;
    for (const auto& [name, value] : l->props) {
        if (name.rfind(kLang, 0) == 0) {
            out += "<rdf:li xml:lang=\"" + escaped(name.substr(sizeof kLang - 1)) + "\">" + escaped(to_utf8(value.text)) +
                   "</rdf:li>";
        }
    }
    return out.empty() ? out : "<rdf:Alt>" + out + "</rdf:Alt>";
}

std::string xmp::array_xml(const gen::Instance* a) {
    std::vector<std::string> texts;
    auto it = a->props.find("Values");
    if (it != a->props.end()) {
        if (auto* items = dynamic_cast<coll::Items*>(it->second.obj)) {
            for (const Value& v : items->values()) texts.push_back(to_utf8(v.text));
        }
    }
    auto type = a->props.find("Type");
    return rdf_list(rdf_kind(type != a->props.end() ? static_cast<int32_t>(type->second.i) : 0), texts);
}

std::string xmp::uri_of(const Value& v) {
    auto* pkg = dynamic_cast<Package*>(v.obj);
    return pkg != nullptr ? pkg->schema.uri : std::string();
}

void* xmp::find_package(const coll::Values& packages, const PyStringArg* uri) {
    const std::string wanted = utf8_of(uri);
    for (const Value& p : packages) {
        if (uri_of(p) == wanted) return gen::handle_result(p);
    }
    return nullptr;
}

std::string xmp::value_xml(const Value& v) {
    if (v.tag != Tag::Object) return std::string();
    if (auto* pkg = dynamic_cast<Package*>(v.obj)) return pkg->xml();
    auto* inst = dynamic_cast<gen::Instance*>(v.obj);
    if (inst == nullptr) return std::string();
    const std::string lang = lang_xml(inst);
    if (!lang.empty()) return lang;
    if (v.obj->type()->full_name == runtime_name::XmpArray) return array_xml(inst);
    std::string text;
    return xmp::value_text(v, text) ? text : std::string();
}

// ---- language alternatives, arrays, namespaces --------------------------------------------------------


void* behaviour::LangAlt__ctor(const PyStringArg* default_value) {
    void* made = gen::new_instance(runtime_name::LangAlt);
    if (Value* slot = gen::property(made, "lang:x-default")) *slot = text_value(utf8_of(default_value));
    return made;
}

void behaviour::LangAlt__AddLanguage(void* self, const PyStringArg* language, const PyStringArg* value) {
    if (is_null(language)) return null_argument("language");
    if (Value* slot = gen::property(self, (kLang + utf8_of(language)).c_str())) *slot = text_value(utf8_of(value));
}

void* behaviour::LangAlt__GetXmlValue(void* self) {
    gen::Instance* l = instance_of(self);
    if (l == nullptr) return nullptr;
    const std::string xml = lang_xml(l);
    return make_py_str(xml.empty() ? "<rdf:Alt></rdf:Alt>" : xml);
}

void* behaviour::XmpArray__ctor(int32_t type, const VariantArg* items) {
    std::vector<std::string> texts;
    if (!string_items(items, texts)) return nullptr;
    coll::Values values;
    for (const std::string& s : texts) values.push_back(text_value(s));
    void* made = gen::new_instance(runtime_name::XmpArray);
    if (Value* slot = gen::property(made, "Type")) *slot = gen::of_int(type);
    void* array = coll::new_items(runtime_name::string_array, false, values);
    if (Value* slot = gen::property(made, "Values")) *slot = gen::of_handle(array);
    free_handle(array);
    return made;
}

void* behaviour::XmpArray__ctor(int32_t type) { return behaviour::XmpArray__ctor(type, nullptr); }

void behaviour::XmpArray__AddItem(void* self, const PyStringArg* item) {
    Value* slot = gen::property(self, "Values");
    if (slot == nullptr) return;
    if (auto* items = dynamic_cast<coll::Items*>(slot->obj)) items->values().push_back(text_value(utf8_of(item)));
}

void* behaviour::XmpArray__GetXmlValue(void* self) {
    gen::Instance* a = instance_of(self);
    return a != nullptr ? make_py_str(array_xml(a)) : nullptr;
}

void* behaviour::XmpArrayHelper__GetRdfCode(int32_t type) {
    if (type < 0 || type > 2) {
        raise("System.ArgumentOutOfRangeException", "The array type is not known.");
        return nullptr;
    }
    return make_py_str(std::string("rdf:") + rdf_kind(type));
}

void* behaviour::Namespaces__getsa_Xml() { return make_py_str(xmp::kXml); }
void* behaviour::Namespaces__getsa_Rdf() { return make_py_str(xmp::kRdf); }
void* behaviour::Namespaces__getsa_DublinCore() { return make_py_str(xmp::kDublinCore); }
void* behaviour::Namespaces__getsa_XmpBasic() { return make_py_str(xmp::kXmpBasic); }
void* behaviour::Namespaces__getsa_XmpRights() { return make_py_str(xmp::kXmpRights); }
void* behaviour::Namespaces__getsa_XmpMm() { return make_py_str(xmp::kXmpMm); }
void* behaviour::Namespaces__getsa_XmpDm() { return make_py_str(xmp::kXmpDm); }
void* behaviour::Namespaces__getsa_Pdf() { return make_py_str(xmp::kPdf); }
void* behaviour::Namespaces__getsa_Photoshop() { return make_py_str(xmp::kPhotoshop); }
void* behaviour::Namespaces__getsa_XmpGraphics() { return make_py_str(xmp::kGraphics); }
void* behaviour::Namespaces__getsa_XmpGraphicsThumbnail() { return make_py_str(xmp::kGraphicsThumbnail); }
void* behaviour::Namespaces__getsa_XmpTypeFont() { return make_py_str(xmp::kTypeFont); }
void* behaviour::Namespaces__getsa_XmpTypeDimensions() { return make_py_str(xmp::kTypeDimensions); }
void* behaviour::Namespaces__getsa_XmpTypeResourceRef() { return make_py_str(xmp::kTypeResourceRef); }
void* behaviour::Namespaces__getsa_XmpTypeResourceEvent() { return make_py_str(xmp::kTypeResourceEvent); }
void* behaviour::Namespaces__getsa_XmpTypeVersion() { return make_py_str(xmp::kTypeVersion); }
