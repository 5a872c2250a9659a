// What the stand-in's option classes do beyond keeping their properties: the clone of an image options
// object (a new object of the same runtime type with the same property values), the copy of rasterization
// settings into another options object, the copy constructors of the save options (a null source is the
// managed ArgumentNullException), the PDF page size of a new PDF options object (595 x 842 points), the
// multi-page options of one page, the PNG default compression level, and the journal entry of the options
// an image is saved with (their runtime type and every setting they hold).
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/imageoptions.h>
#include <behaviour/root.h>

#include <algorithm>
#include <string>
#include <vector>

#include <standin/collections.h>
#include <standin/python_side.h>

#include "interop.h"

using namespace standin;

namespace {

// The property values behind an options handle; null (with a managed exception raised) otherwise.
gen::Instance* options_of(void* handle) {
    Object* obj = object_of(handle);
    auto* options = dynamic_cast<gen::Instance*>(obj);
    if (options == nullptr && obj != nullptr) raise("System.InvalidCastException", "The object has no properties.");
    return options;
}

void null_argument(const char* parameter) {
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
}

// A new options object of the runtime type `full_name` with every setting of `source`.
void* copy_of(const char* full_name, void* source, const char* parameter) {
    if (source == nullptr) {
        null_argument(parameter);
        return nullptr;
    }
    gen::Instance* from = options_of(source);
    if (from == nullptr) return nullptr;
    void* made = gen::new_instance(full_name);
    if (auto* copy = dynamic_cast<gen::Instance*>(object_of(made))) copy->props = from->props;
    return made;
}

}  // namespace

void* behaviour::ImageOptionsBase__Clone(void* self) {
    gen::Instance* options = options_of(self);
    if (options == nullptr) return nullptr;
    auto* copy = new gen::Instance(options->type());
    copy->props = options->props;
    return new_handle(copy);
}

// The target takes every property value this object holds; the values only it holds stay.
void behaviour::VectorRasterizationOptions__CopyTo(void* self, void* target) {
    gen::Instance* options = options_of(self);
    if (options == nullptr) return;
    if (target == nullptr) {
        null_argument("vectorRasterizationOptions");
        return;
    }
    gen::Instance* into = options_of(target);
    if (into == nullptr) return;
    for (const auto& [name, value] : options->props) into->props[name] = value;
}

// ---- copy constructors -------------------------------------------------------------------------------------

void* behaviour::BmpOptions__ctor(void* source) {
    return copy_of(runtime_name::BmpOptions, source, "bmpOptions");
}
void* behaviour::GifOptions__ctor(void* source) {
    return copy_of(runtime_name::GifOptions, source, "gifOptions");
}
void* behaviour::Jpeg2000Options__ctor(void* source) {
    return copy_of(runtime_name::Jpeg2000Options, source, "jpeg2000Options");
}
void* behaviour::JpegOptions__ctor(void* source) {
    return copy_of(runtime_name::JpegOptions, source, "jpegOptions");
}
void* behaviour::PngOptions__ctor(void* source) {
    return copy_of(runtime_name::PngOptions, source, "pngOptions");
}
void* behaviour::PsdOptions__ctor__PsdOptions(void* source) {
    return copy_of(runtime_name::PsdOptions, source, "options");
}
void* behaviour::TiffOptions__ctor(void* source) {
    return copy_of(runtime_name::TiffOptions, source, "options");
}

// ---- PdfOptions --------------------------------------------------------------------------------------------

void* behaviour::PdfOptions__ctor() {
    void* made = gen::new_instance(runtime_name::PdfOptions);
    void* size = gen::new_instance(runtime_name::SizeF);
    for (auto [name, value] : {std::pair{"Width", 595.0}, std::pair{"Height", 842.0}})
        if (py::Value* slot = gen::property(size, name)) *slot = gen::of_double(value);
    if (py::Value* slot = gen::property(made, "PageSize")) *slot = py::Value::of_object(object_of(size));
    free_handle(size);
    return made;
}

// ---- MultiPageOptions --------------------------------------------------------------------------------------

namespace {

// Options of the one page `page`: the pages are that page alone, chosen by page number.
void* one_page(int32_t page, const VariantArg* export_area) {
    void* made = gen::new_instance(runtime_name::MultiPageOptions);
    void* pages = coll::new_items(runtime_name::int32_array, true, {gen::of_int(page)});
    if (py::Value* slot = gen::property(made, "Pages")) *slot = py::Value::of_object(object_of(pages));
    free_handle(pages);
    if (py::Value* slot = gen::property(made, "Mode")) *slot = gen::of_int(0);  // MultiPageMode.PAGES
    if (export_area != nullptr)
        if (py::Value* slot = gen::property(made, "ExportArea")) *slot = gen::of_variant(export_area);
    return made;
}

}  // namespace

void* behaviour::MultiPageOptions__ctor(int32_t page) { return one_page(page, nullptr); }
void* behaviour::MultiPageOptions__ctor(int32_t page, const VariantArg* export_area) {
    return one_page(page, export_area);
}

// The pages of ranges: every item of each range in turn, by page number; a null range list (or a null
// range) is refused, and no page is kept twice (the first place of a page stands).
void behaviour::MultiPageOptions__InitPages(void* self, const VariantArg* ranges) {
    if (object_of(self) == nullptr) return;
    py::Value given = gen::of_variant(ranges);
    const coll::Values* items = gen::array_values(given);
    if (items == nullptr) return null_argument("ranges");
    std::vector<int64_t> pages;
    for (const py::Value& range : *items) {
        if (range.tag != py::Value::Tag::Object || range.obj == nullptr) return null_argument("ranges");
        void* handle = new_handle(range.obj);
        void* array = behaviour::IntRange__get_Range(handle);
        free_handle(handle);
        if (array == nullptr) return;  // its managed exception is pending
        py::Value values = gen::of_handle(array);
        free_handle(array);
        if (const coll::Values* numbers = gen::array_values(values))
            for (const py::Value& n : *numbers)
                if (std::find(pages.begin(), pages.end(), gen::int_of(n)) == pages.end()) pages.push_back(gen::int_of(n));
    }
    coll::Values out;
    out.reserve(pages.size());
    for (int64_t page : pages) out.push_back(gen::of_int(int32_t(page)));
    void* array = coll::new_items(runtime_name::int32_array, true, std::move(out));
    if (array == nullptr) return;
    if (py::Value* slot = gen::property(self, "Pages")) *slot = py::Value::of_object(object_of(array));
    free_handle(array);
    if (py::Value* slot = gen::property(self, "Mode")) *slot = gen::of_int(0);  // MultiPageMode.PAGES
}

// Options made of ranges hold the ranges' pages.
void* behaviour::MultiPageOptions__ctor__IntRangeArray(const VariantArg* ranges) {
    return behaviour::MultiPageOptions__ctor__IntRangeArray_Rectangle(ranges, nullptr);
}
void* behaviour::MultiPageOptions__ctor__IntRangeArray_Rectangle(const VariantArg* ranges, const VariantArg* export_area) {
    void* made = gen::new_instance(runtime_name::MultiPageOptions);
    if (made == nullptr) return nullptr;
    behaviour::MultiPageOptions__InitPages(made, ranges);
    if (py::py_error_pending()) {
        free_handle(made);
        return nullptr;
    }
    if (export_area != nullptr)
        if (py::Value* slot = gen::property(made, "ExportArea")) *slot = gen::of_variant(export_area);
    return made;
}

// ---- RdOptimizerSettings -------------------------------------------------------------------------------------

// The settings a new object holds.
void* behaviour::RdOptimizerSettings__Create() { return behaviour::RdOptimizerSettings__ctor(); }

// ---- PNG ---------------------------------------------------------------------------------------------------

int32_t behaviour::PngOptions__getsa_DefaultCompressionLevel() { return 6; }

// ---- the journal entry of a save ---------------------------------------------------------------------------

// Journals the options a save is made with: their runtime type as the entry's type ("null" for none) and
// their settings, "Name=value" in name order, as its arguments.
void journal_save_options(void* options) {
    if (quiet()) return;
    std::string type = "null", settings;
    if (options != nullptr) {
        Object* obj = object_of(options);
        if (obj == nullptr) return;
        type = obj->type()->full_name;
        if (auto* instance = dynamic_cast<gen::Instance*>(obj))
            for (const auto& [name, value] : instance->props)
                settings += (settings.empty() ? "" : ", ") + name + "=" + py::describe(value);
    }
    int st = 0;
    enter(type.c_str(), "SaveOptions", settings, st);
}
