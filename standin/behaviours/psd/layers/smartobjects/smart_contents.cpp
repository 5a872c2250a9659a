// A loaded smart-object layer's contents: the file its document's linked-layer blocks embed under the unique
// id its placed layer block names, as bytes (`contents`), as an image (`load_contents`) and written to a path
// (`export_contents`). A linked file is never read (a path named inside a document is not opened): asking
// for its contents fails saying so. Contents given to the layer are the embedded file it shows from then on,
// which a save writes (smart_files.h); the pixels stay until the layer is drawn anew from them.
#include "psd/psd_documents.h"
#include "psd/layers/smartobjects/smart_files.h"

#include <behaviour/fileformats_psd_layers_smartobjects.h>

#include "standin/psdfile/linked_layers.h"

using namespace standin;

namespace {

std::string layer_text(void* self) {
    const py::Value* name = psd_files::find(self, "Name");
    return name != nullptr && name->tag == py::Value::Tag::String ? "'" + to_utf8(name->text) + "'" : "''";
}

// The embedded file of a loaded smart-object layer; false with a managed exception.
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
        } else if (out.kind != psdfile::LinkedFile::Kind::Embedded) {
            why = "it links the file '" + to_utf8(out.name) + "', which the document does not embed (a file named "
                  "inside a document is not read)";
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

// The contents as bytes: those of the file its operations gave it, else its embedded file's; false with a
// managed exception.
bool contents_of(void* self, std::vector<uint8_t>& out) {
    if (smart_files::SmartFile* shown = smart_files::edited(self);
        shown != nullptr && shown->file.kind == psdfile::LinkedFile::Kind::Embedded) {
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
// gives them to every layer showing that id); its pixels stay until `update_modified_content` draws them anew.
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
    file.kind = psdfile::LinkedFile::Kind::Embedded;
    file.data.assign(bytes, bytes + data->length);
    file.has_copy = false;
    file.full_path.clear(), file.rel_path.clear();
    auto* shown = new smart_files::SmartFile;
    shown->file = std::move(file);
    smart_files::show(self, shown);
}
