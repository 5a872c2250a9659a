// A loaded smart-object layer's contents: the file its document's linked-layer blocks embed under the unique
// id its placed layer block names, as bytes (`contents`), as an image (`load_contents`) and written to a path
// (`export_contents`), and the source the file is described by. A linked file is never read (a path named
// inside a document is not opened): its contents are the copy the document keeps of it, and asking for those
// of one without a copy fails saying so. Contents given to the layer are the embedded file it shows from then
// on, which a save writes (smart_files.h); the pixels stay until the layer is drawn anew from them.
#include "common/properties.h"
#include "psd/psd_documents.h"
#include "psd/layers/smartobjects/smart_files.h"

#include <behaviour/fileformats_psd_layers_smartobjects.h>

#include <cctype>

#include "standin/psdfile/linked_layers.h"

using namespace standin;

namespace {

std::string layer_text(void* self) {
    const py::Value* name = psd_files::find(self, "Name");
    return name != nullptr && name->tag == py::Value::Tag::String ? "'" + to_utf8(name->text) + "'" : "''";
}

// The file a loaded smart-object layer's record shows: embedded, or linked with the copy its document keeps;
// false with a managed exception.
bool embedded_file(void* self, psdfile::LinkedFile& out) {
    const psd_files::Record* record = psd_files::kept_record(self);
    if (record == nullptr) {
        raise("System.InvalidOperationException",
              ("The smart object " + layer_text(self) + " holds no contents: it was not read from a document.").c_str());
        return false;
    }
    const psdfile::Document& doc = record->file()->doc;
    std::string why;
    try {
        std::string id = psdfile::placed_id(doc.layers[record->index()]);
        if (id.empty()) {
            why = "its placed layer block names no unique id";
        } else if (!psdfile::find_linked_file(doc, id, out)) {
            why = "no linked layer block of the document holds the file of its unique id '" + id + "'";
        } else if (out.kind != psdfile::LinkedFile::Kind::Embedded && !out.has_copy) {
            why = "it links the file '" + to_utf8(out.name) + "', which the document does not embed nor keeps a "
                  "copy of (a file named inside a document is not read)";
        }
    } catch (const psdfile::LoadError& e) {
        why = e.what();
    } catch (const std::bad_alloc&) {
        raise("System.OutOfMemoryException", "Insufficient memory to copy the smart object's contents.");
        return false;
    }
    if (why.empty()) return true;
    raise(runtime_name::ImageLoadException,
          ("Image loading failed: the contents of smart object " + layer_text(self) + " cannot be read: " + why + ".").c_str());
    return false;
}

// The contents as bytes: those of the file its operations gave it (embedded, or linked with a copy kept),
// else those of its record's file; false with a managed exception.
bool contents_of(void* self, std::vector<uint8_t>& out) {
    if (smart_files::SmartFile* shown = smart_files::edited(self);
        shown != nullptr && (shown->file.kind == psdfile::LinkedFile::Kind::Embedded || shown->file.has_copy)) {
        out = shown->file.data;
        return true;
    }
    psdfile::LinkedFile file;
    if (!embedded_file(self, file)) return false;
    out = std::move(file.data);
    return true;
}

}  // namespace

void* behaviour::SmartObjectLayer__get_Contents(void* self) {
    if (psd_files::kept_record(self) == nullptr && smart_files::edited(self) == nullptr)
        return gen::bytes_result(py::Value());  // a smart object made here: none given
    py::Value bytes;
    bytes.tag = py::Value::Tag::Bytes;
    if (!contents_of(self, bytes.bytes)) return nullptr;
    return gen::bytes_result(bytes);
}

void* behaviour::SmartObjectLayer__LoadContents(void* self, void*) {
    std::vector<uint8_t> data;
    if (!contents_of(self, data)) return nullptr;
    return rasters::open_image(files::Bytes(data.begin(), data.end()));
}

void behaviour::SmartObjectLayer__ExportContents(void* self, const PyStringArg* path) {
    if (path == nullptr || path->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'filePath')");
        return;
    }
    std::vector<uint8_t> data;
    if (!contents_of(self, data)) return;
    files::write_file(to_utf8(py::text_of(*path)), data.data(), data.size());
}

// Bytes given are the embedded file the layer shows from then on, written under its id (so the saved file
// gives them to every layer showing that id) with the type their first bytes name; its pixels stay until
// `update_modified_content` draws them anew.
void behaviour::SmartObjectLayer__set_Contents(void* self, const PyBytesArg* data) {
    if (data == nullptr || data->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'value')");
        return;
    }
    psdfile::LinkedFile file;
    bool found = false;
    if (smart_files::SmartFile* shown = smart_files::edited(self)) file = shown->file;
    else if (!smart_files::recorded(self, file, found) && py::py_error_pending()) return;
    if (file.id.empty() && psd_files::kept_record(self) != nullptr) {
        std::vector<uint8_t> ignored;
        if (!contents_of(self, ignored)) return;  // names why the record shows no file
    }
    const auto* bytes = static_cast<const uint8_t*>(data->data);
    if (file.id.empty()) file.id = smart_files::fresh_id();  // a layer made here without a file
    file.kind = psdfile::LinkedFile::Kind::Embedded;
    file.data.assign(bytes, bytes + data->length);
    file.file_type = smart_files::file_type_of(file.data);  // drawn as what they are, not as the file they replace
    file.has_copy = false;
    file.full_path.clear(), file.rel_path.clear();
    auto* shown = new smart_files::SmartFile;
    shown->file = std::move(file);
    smart_files::show(self, shown);
}

// ---- the source of the contents ----

namespace {

py::Value text(const std::u16string& s) { return props::text_value(s); }

// A new data source describing `file`: an embedded one with its bytes, a linked one with its paths (and the
// size of the copy its document keeps).
void* source_of(const psdfile::LinkedFile& file) {
    const bool embedded = file.kind == psdfile::LinkedFile::Kind::Embedded;
    void* out = gen::new_instance(embedded ? runtime_name::LiFdDataSource : runtime_name::LiFeDataSource);
    if (out == nullptr) return nullptr;
    props::put_value(out, "Type", gen::of_int(embedded ? 1 : file.kind == psdfile::LinkedFile::Kind::External ? 2 : 3));
    if (uint8_t guid[16]; smart_files::guid_of(file.id, guid)) props::put_value(out, "UniqueId", gen::of_guid(guid));
    props::put_value(out, "OriginalFileName", text(file.name));
    props::put_value(out, "FileType", props::text_value(file.file_type));
    props::put_value(out, "Length", gen::of_int(int64_t(file.data.size())));
    if (embedded) {
        py::Value bytes;
        bytes.tag = py::Value::Tag::Bytes;
        bytes.bytes = file.data;
        props::put_value(out, "Data", std::move(bytes));
    } else {
        props::put_value(out, "FileName", text(file.name));
        props::put_value(out, "FullPath", text(file.full_path));
        props::put_value(out, "RelativePath", text(file.rel_path));
        props::put_value(out, "FileSize", gen::of_int(int64_t(file.data.size())));
    }
    return out;
}

}  // namespace

// The source given to the layer, else one describing the file it shows now (None for a layer that shows
// none). The layer's operations on its file describe the new one (smart_files::show forgets a source given).
void* behaviour::SmartObjectLayer__get_ContentsSource(void* self) {
    py::Value given = props::get_value(self, "ContentsSource");
    if (given.tag == py::Value::Tag::Object) return gen::handle_result(given);
    psdfile::LinkedFile file;
    bool found = false;
    if (smart_files::SmartFile* shown = smart_files::edited(self)) file = shown->file;
    else if (!smart_files::recorded(self, file, found)) return nullptr;  // none, or blocks that lie (raised)
    return source_of(file);
}
