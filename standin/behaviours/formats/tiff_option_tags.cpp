// The tags a TIFF options object holds of its own (its Tags array): added, replaced, removed, looked up and
// counted; the text properties that are views of their ASCII tags there (one store: `artist` is tag 315);
// and whether the options can be written (Validate, IsValid), the TIFF writer's own check.
#include "psd/psd_documents.h"
#include "formats/tiff_values.h"

#include <behaviour/generic.h>
#include <behaviour/imageoptions.h>

using namespace standin;

namespace {

const coll::Values* tags_of(void* self) {
    const py::Value* slot = psd_files::find(self, "Tags");
    return slot != nullptr ? gen::array_values(*slot) : nullptr;
}

void store_tags(void* self, coll::Values values) {
    void* array = coll::new_items(runtime_name::TiffDataType_array, true, std::move(values));
    if (array == nullptr) return;
    if (py::Value* slot = gen::property(self, "Tags")) *slot = gen::of_handle(array);
    free_handle(array);
}

// The identifier of an entry of the array, -1 for a null item.
int32_t id_of(const py::Value& item) {
    tiff::EntryParts parts;
    return tiff::entry_parts(item, parts) ? int32_t(parts.id) : -1;
}

// The options' tags with `added` in place of any of its identifier, or after them.
void add(void* self, const py::Value& added) {
    const int32_t id = id_of(added);
    coll::Values values;
    if (const coll::Values* now = tags_of(self)) values = *now;
    bool replaced = false;
    for (py::Value& v : values)
        if (id_of(v) == id) v = added, replaced = true;
    if (!replaced) values.push_back(added);
    store_tags(self, std::move(values));
}

// The entry of the tag `id` among the options' tags, or null.
const py::Value* tag_entry(void* self, int32_t id) {
    if (const coll::Values* now = tags_of(self))
        for (const py::Value& v : *now)
            if (id_of(v) == id) return &v;
    return nullptr;
}

// A text property: its tag's value, None while the options hold no such tag.
void* text_tag(void* self, int32_t id) {
    const py::Value* entry = object_of(self) != nullptr ? tag_entry(self, id) : nullptr;
    if (entry == nullptr) return nullptr;
    const py::Value v = tiff::entry_value_of(*entry);
    return v.tag == py::Value::Tag::String ? gen::string_result(v) : nullptr;
}

// Setting it adds or replaces its ASCII tag (the text's UTF-8 bytes and a NUL); None removes the tag.
void set_text_tag(void* self, int32_t id, const PyStringArg* text) {
    if (object_of(self) == nullptr) return;
    const py::Value value = gen::of_string(text);
    if (py::py_error_pending()) return;
    if (value.tag != py::Value::Tag::String) {
        behaviour::TiffOptions__RemoveTag(self, id);
        return;
    }
    const std::string bytes = to_utf8(value.text);
    tiff::EntryParts parts;
    parts.id = uint16_t(id), parts.field = 2, parts.count = uint32_t(bytes.size() + 1);
    parts.data.assign(bytes.begin(), bytes.end());
    parts.data.push_back(0);
    void* entry = tiff::new_entry_of(parts);
    if (entry == nullptr) return;
    add(self, py::Value::of_object(object_of(entry)));
    free_handle(entry);
}

}  // namespace

#define STANDIN_TIFF_TEXT_TAG(Name, id)                                                                          \
    void* behaviour::TiffOptions__get_##Name(void* self) { return text_tag(self, id); }                         \
    void behaviour::TiffOptions__set_##Name(void* self, const PyStringArg* text) { set_text_tag(self, id, text); }
STANDIN_TIFF_TEXT_TAG(DocumentName, 269)
STANDIN_TIFF_TEXT_TAG(ImageDescription, 270)
STANDIN_TIFF_TEXT_TAG(ScannerManufacturer, 271)
STANDIN_TIFF_TEXT_TAG(ScannerModel, 272)
STANDIN_TIFF_TEXT_TAG(PageName, 285)
STANDIN_TIFF_TEXT_TAG(SoftwareType, 305)
STANDIN_TIFF_TEXT_TAG(DateTime, 306)
STANDIN_TIFF_TEXT_TAG(Artist, 315)
STANDIN_TIFF_TEXT_TAG(TargetPrinter, 337)
STANDIN_TIFF_TEXT_TAG(Copyright, 33432)
#undef STANDIN_TIFF_TEXT_TAG

void behaviour::TiffOptions__AddTag(void* self, void* tag) {
    if (object_of(self) == nullptr || !tiff::not_null(tag, "tagToAdd")) return;
    Object* obj = object_of(tag);
    if (obj == nullptr) return;
    py::Value item = py::Value::of_object(obj);
    if (id_of(item) < 0) {
        raise("System.ArgumentException", "The object is not a TIFF tag entry. (Parameter 'tagToAdd')");
        return;
    }
    add(self, item);
}

void behaviour::TiffOptions__AddTags(void* self, const VariantArg* tags) {
    if (object_of(self) == nullptr) return;
    py::Value array = gen::of_array(tags, 29, runtime_name::TiffDataType_array);
    if (py::py_error_pending()) return;
    const coll::Values* items = gen::array_values(array);
    if (!tiff::not_null(items, "tagsToAdd")) return;
    for (const py::Value& item : *items)
        if (id_of(item) < 0) {
            raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'tagsToAdd')");
            return;
        }
    for (const py::Value& item : *items) add(self, item);
}

uint8_t behaviour::TiffOptions__RemoveTag(void* self, int32_t tag) {
    const coll::Values* now = object_of(self) != nullptr ? tags_of(self) : nullptr;
    if (now == nullptr) return 0;
    coll::Values kept;
    for (const py::Value& v : *now)
        if (id_of(v) != tag) kept.push_back(v);
    const bool removed = kept.size() != now->size();
    if (removed) store_tags(self, std::move(kept));
    return removed;
}

uint8_t behaviour::TiffOptions__IsTagPresent(void* self, int32_t tag) {
    const coll::Values* now = object_of(self) != nullptr ? tags_of(self) : nullptr;
    if (now != nullptr)
        for (const py::Value& v : *now)
            if (id_of(v) == tag) return 1;
    return 0;
}

void* behaviour::TiffOptions__GetTagByType(void* self, int32_t tag) {
    const coll::Values* now = object_of(self) != nullptr ? tags_of(self) : nullptr;
    if (now != nullptr)
        for (const py::Value& v : *now)
            if (id_of(v) == tag) return new_handle(v.obj);
    return nullptr;
}

// The entries that are whole: present, of a known field type, holding the bytes their count asks for.
int32_t behaviour::TiffOptions__GetValidTagsCount(const VariantArg* tags) {
    py::Value array = gen::of_array(tags, 29, runtime_name::TiffDataType_array);
    if (py::py_error_pending()) return 0;
    const coll::Values* items = gen::array_values(array);
    if (!tiff::not_null(items, "tags")) return 0;
    int32_t count = 0;
    for (const py::Value& item : *items) {
        tiff::EntryParts parts;
        count += tiff::entry_parts(item, parts) && parts.whole;
    }
    return count;
}
int32_t behaviour::TiffOptionsUtils__GetValidTagsCount(const VariantArg* tags) {
    return behaviour::TiffOptions__GetValidTagsCount(tags);
}

// The options are valid when the TIFF writer takes them: the managed TiffImageException saying why not.
void behaviour::TiffOptions__Validate(void* self) {
    if (object_of(self) == nullptr) return;
    try {
        psd_files::export_settings(self);
    } catch (const psdfile::ExportError& e) {
        raise("Brimle.PSD.CoreExceptions.ImageFormats.TiffImageException",
              (std::string("The TIFF options are not valid: ") + e.what() + ".").c_str());
    }
}
uint8_t behaviour::TiffOptions__get_IsValid(void* self) {
    if (object_of(self) == nullptr) return 0;
    try {
        psd_files::export_settings(self);
        return 1;
    } catch (const psdfile::ExportError&) {
        return 0;
    }
}
