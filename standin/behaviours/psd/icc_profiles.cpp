// The colour profile properties of a document: the profile its file holds (the ICC profile resource, 1039)
// as a stream source, under the property of the document's colour mode, until a value is set.
#include "psd/psd_documents.h"
#include "streams/containers.h"
#include "streams/stream_containers.h"
#include "standin/psdfile/colour_profiles.h"

#include <behaviour/fileformats_psd.h>

#include <algorithm>
#include <string>

using namespace standin;

namespace {

constexpr uint16_t kIccProfile = 1039;
constexpr char kSetMark[] = "(profile set) ";

// The mode whose profile a property gives.
bool mode_of_property(psdfile::ColorMode mode, const char* property) {
    const std::string name = property;
    if (name == "RgbColorProfile") return mode == psdfile::ColorMode::RGB;
    if (name == "CmykColorProfile") return mode == psdfile::ColorMode::CMYK;
    return mode == psdfile::ColorMode::Grayscale || mode == psdfile::ColorMode::Duotone;
}

// A profile's bytes, checked against the size its header declares (its first four bytes, big-endian);
// false with ImageLoadException for a resource whose size lies.
bool checked_profile(const std::vector<uint8_t>& data) {
    if (data.size() >= 128) {
        const uint64_t declared = uint64_t(data[0]) << 24 | uint64_t(data[1]) << 16 | uint64_t(data[2]) << 8 | data[3];
        if (declared == data.size()) return true;
        raise(runtime_name::ImageLoadException,
              ("Image loading failed: the ICC profile resource holds " + std::to_string(data.size()) +
               " bytes where its profile declares " + std::to_string(declared) + ".").c_str());
        return false;
    }
    raise(runtime_name::ImageLoadException, ("Image loading failed: the ICC profile resource holds " +
                                             std::to_string(data.size()) +
                                             " bytes, less than a profile's 128-byte header.").c_str());
    return false;
}

void* profile(void* self, const char* property) {
    if (object_of(self) == nullptr) return nullptr;
    const py::Value* given = psd_files::find(self, property);
    if (given != nullptr && given->tag == py::Value::Tag::Object) return new_handle(given->obj);
    if (psd_files::find(self, (std::string(kSetMark) + property).c_str()) != nullptr) return nullptr;  // set to None
    const psd_files::Source* file = psd_files::file_of(self);
    if (file == nullptr || !mode_of_property(file->doc.mode, property)) return nullptr;
    for (const psdfile::ResourceBlock& r : file->doc.resources) {
        if (r.id != kIccProfile) continue;
        if (!checked_profile(r.data)) return nullptr;
        return stream_containers::new_bytes_source(r.data);
    }
    return nullptr;
}

// Every byte of the stream of a source given to a profile property (a borrowed handle); false with a managed
// exception where it does not read.
bool source_bytes(void* source, std::vector<uint8_t>& bytes) {
    void* container = behaviour::Source__GetStreamContainer(source);
    const bool read = container != nullptr && containers::contents_of_container(container, bytes);
    if (container != nullptr) free_handle(container);
    return read;
}

// The profile a source given to a profile property holds, of the colour space of the document's mode; null
// for none, a source whose stream does not read, or bytes that are not such a profile (whose colours then
// convert through the mode's default).
imaging::icc::ProfileRef profile_of_source(void* source, psdfile::ColorMode mode) {
    imaging::icc::Space space;
    std::vector<uint8_t> bytes;
    if (source == nullptr || !psdfile::profile_space(mode, space)) return nullptr;
    if (!source_bytes(source, bytes)) {
        gen::clear_pending();
        return nullptr;
    }
    return imaging::icc::read(bytes.data(), bytes.size(), space);
}

void set_profile(void* self, const char* property, void* value) {
    if (object_of(self) == nullptr) return;
    if (py::Value* slot = gen::property(self, property))
        *slot = value != nullptr ? py::Value::of_object(object_of(value)) : py::Value{};
    if (py::Value* mark = gen::property(self, (std::string(kSetMark) + property).c_str())) *mark = gen::of_int(1);
    // The profile of the document's mode is the one its colours are shown and converted through from now on
    // (None: its file's own again).
    const psd_files::Source* file = psd_files::file_of(self);
    if (file == nullptr || !mode_of_property(file->doc.mode, property)) return;
    const_cast<psdfile::Document&>(file->doc).profile = profile_of_source(value, file->doc.mode);
}

}  // namespace

bool psd_files::write_set_profile(void* self, psdfile::Document& out) {
    for (const char* property : {"RgbColorProfile", "CmykColorProfile", "GrayColorProfile"}) {
        if (!mode_of_property(out.mode, property) || psd_files::find(self, (std::string(kSetMark) + property).c_str()) == nullptr)
            continue;
        // The profile set is the document's: written as given, or the resource left out where it was set to
        // None.
        std::vector<uint8_t> bytes;
        const py::Value* given = psd_files::find(self, property);
        if (given != nullptr && given->tag == py::Value::Tag::Object) {
            void* source = new_handle(given->obj);
            const bool read = source_bytes(source, bytes);
            free_handle(source);
            if (!read) return false;
        }
        auto& list = out.resources;
        auto at = std::find_if(list.begin(), list.end(), [](const psdfile::ResourceBlock& r) { return r.id == kIccProfile; });
        if (bytes.empty()) {
            if (at != list.end()) list.erase(at);
        } else if (at != list.end()) {
            at->data = std::move(bytes), at->unpadded = false;
        } else {
            psdfile::ResourceBlock block;
            block.id = kIccProfile, block.data = std::move(bytes);
            list.push_back(std::move(block));
        }
        out.profile = nullptr;
    }
    return true;
}

void* behaviour::PsdImage__get_RgbColorProfile(void* self) { return profile(self, "RgbColorProfile"); }
void* behaviour::PsdImage__get_CmykColorProfile(void* self) { return profile(self, "CmykColorProfile"); }
void* behaviour::PsdImage__get_GrayColorProfile(void* self) { return profile(self, "GrayColorProfile"); }
void behaviour::PsdImage__set_RgbColorProfile(void* self, void* value) { set_profile(self, "RgbColorProfile", value); }
void behaviour::PsdImage__set_CmykColorProfile(void* self, void* value) { set_profile(self, "CmykColorProfile", value); }
void behaviour::PsdImage__set_GrayColorProfile(void* self, void* value) { set_profile(self, "GrayColorProfile", value); }
