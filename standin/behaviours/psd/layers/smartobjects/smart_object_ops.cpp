// A smart-object layer's operations on the file it shows: replacing it (from an image, or a file the caller
// names), embedding a linked one, linking an embedded one to a file the caller names, relinking, drawing the
// layer anew from it, and the layer's two copies (one sharing the file, one with a file of its own).
//
// The layer keeps its place: new contents are drawn through its placed block's corners, warp and filters
// (smart_drawing.cpp), or into its bounds where it has no placed block; with a resolution setting the
// contents take the size they have at that resolution in the document's, from the layer's top left corner. A linked file is read only where the member's own argument names it; a file a document names is
// never read (its copy in the document stands for it).
#include "psd/psd_documents.h"
#include "psd/layers/smartobjects/smart_drawing.h"
#include "psd/layers/geometry_blocks.h"
#include "psd/layers/smartobjects/placed_values.h"
#include "psd/layers/smartobjects/smart_files.h"

#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/imageoptions.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ctime>

#include "psd/layers/layer_tree.h"
#include "standin/imaging/argb_planes.h"
#include "standin/imaging/colour.h"
#include "standin/imaging/planes_geometry.h"
#include "standin/imaging/resample.h"
#include "standin/psdfile/edit.h"

using namespace standin;
using smart_files::SmartFile;

namespace {

std::string layer_text(void* self) {
    const py::Value* name = psd_files::find(self, "Name");
    return name != nullptr && name->tag == py::Value::Tag::String ? "'" + to_utf8(name->text) + "'" : "''";
}

// The file the layer shows now; false with a managed exception for a layer that shows none.
bool current_file(void* self, psdfile::LinkedFile& out) {
    if (SmartFile* f = smart_files::edited(self)) {
        out = f->file;
        return true;
    }
    bool found = false;
    if (!smart_files::recorded(self, out, found)) {
        if (!py::py_error_pending())
            raise("System.InvalidOperationException",
                  ("The smart object " + layer_text(self) + " shows no file: " +
                   (psd_files::kept_record(self) == nullptr ? "it was not read from a document."
                                                            : "no linked layer block of its document holds it.")).c_str());
        return false;
    }
    return true;
}

std::u16string file_name_of(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    std::u16string out;
    for (unsigned char c : name) out.push_back(c);  // bytes as they are: the name is shown, never opened
    return out;
}

// `width` x `height` samples of `from` by area averaging (the planes' resampler's box filter, premultiplied by
// alpha, so transparent pixels lend no colour). Throws std::bad_alloc.
imaging::DeepImage scaled(const imaging::DeepImage& from, int32_t width, int32_t height) {
    imaging::DeepImage out = from.like(width, height);
    if (!from.empty()) imaging::deep::resample(from, out, imaging::Resampler::Box);
    return out;
}

// The picture of a document's bytes at its depth, as its PNG export at its depth takes it (its merged image,
// or its composite made anew), into `out` (RGB or gray planes with alpha, in the default profile of their
// depth: float RGB as linear light); nothing where it has none at its depth. false with a managed exception.
bool picture_at_depth(const std::vector<uint8_t>& data, imaging::DeepImage& out) {
    void* doc = psd_files::open(files::Bytes(data.begin(), data.end()));
    if (doc == nullptr) return false;
    std::unique_ptr<psdfile::DeepBands> bands;
    bool ok = true;
    try {
        if (psd_files::deep_picture(doc, bands)) {
            uint32_t row = 0;
            const imaging::DeepImage& first = bands->band(0, row);
            out = imaging::DeepImage(bands->width, bands->height, bands->bytes, first.model, first.colours);
            for (int32_t y = 0; y < out.height; ++y) {
                const imaging::DeepImage& band = bands->band(uint32_t(y), row);
                for (int k = 0; k < out.plane_count(); ++k) {
                    const size_t bytes = size_t(out.width) * out.bytes;
                    std::memcpy(out.planes[size_t(k)].data() + size_t(y) * bytes, band.planes[size_t(k)].data() + size_t(row) * bytes, bytes);
                }
            }
            // The bands' float colours are sRGB's, as the PNG shows them: back to the linear light float RGB
            // planes hold, for the drawing and the layer to take them as theirs.
            if (out.bytes == 4 && out.model == imaging::Model::RGB) {
                imaging::DeepImage light;
                imaging::deep::convert(out, imaging::icc::srgb(), imaging::Model::RGB, 4,
                                       imaging::icc::default_for(imaging::Model::RGB, 4), light);
                out = std::move(light);
            }
        } else {
            ok = !py::py_error_pending();
        }
    } catch (const psdfile::LoadError& e) {
        ok = psd_files::load_failed(e);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(bands != nullptr ? bands->width : 0) * 16, "the smart object's contents at their depth");
        ok = false;
    }
    free_handle(doc);
    return ok;
}

// The picture of a file's bytes as 8-bit RGB planes with alpha: a document's composite of its layers made
// anew (its own merged image when it has no layers), a raster file's pixels (and into `deep` its samples
// where they are deeper than 8 bits); false with a managed exception.
bool picture_of(const psdfile::LinkedFile& file, imaging::DeepImage& out, double& dpi, imaging::DeepImage& deep) {
    dpi = 72;
    const std::vector<uint8_t>& data = file.data;
    if (file.file_type == "8BPS" || file.file_type == "8BPB") {
        try {
            psdfile::Document doc = psdfile::read(data.data(), data.size());
            if (doc.depth > 8 && !picture_at_depth(data, deep)) return false;
            double h = 72, v = 72;
            if (psdfile::resolution(doc, h, v)) dpi = h;
            if (!doc.layers.empty()) {
                const std::string what = "the smart object's picture of " + std::to_string(doc.width) + " x " +
                                         std::to_string(doc.height) + " pixels";
                if (!rasters::within_budget(uint64_t(doc.width) * doc.height * 4, what) ||
                    !rasters::fits_in_memory(uint64_t(doc.width) * doc.height * 8, what))
                    return false;
                std::vector<psdfile::LayerState> tree = psdfile::states_of(doc);
                psdfile::EditedComposite composite(doc, tree);
                out = imaging::DeepImage(int32_t(doc.width), int32_t(doc.height), 1, imaging::Model::RGB, 3);
                std::vector<uint8_t> rgba(size_t(out.width) * 4);
                for (int32_t y = 0; y < out.height; ++y) {
                    composite.row(y, rgba.data());
                    imaging::split_rgba(rgba.data(), size_t(out.width), out.plane<uint8_t>(0).row(y), out.plane<uint8_t>(1).row(y),
                                        out.plane<uint8_t>(2).row(y), out.plane<uint8_t>(3).row(y));
                }
                return true;
            }
        } catch (const psdfile::LoadError& e) {
            return psd_files::load_failed(e);
        }
    }
    double dpi_y = 72;
    rasters::Raster r;
    if (!rasters::decode_planes(files::Bytes(data.begin(), data.end()), r, dpi, dpi_y, deep)) return false;
    if (r.px.empty() && deep.bytes == 1 && deep.width == r.width && deep.height == r.height) {
        out = std::move(deep);  // decoded straight into 8-bit planes
        deep = imaging::DeepImage();
        return true;
    }
    out = imaging::planes_of(imaging::ConstPlane{r.px.data(), r.width, r.height, r.width});
    return true;
}

// Draws the layer anew from the file it shows: into its bounds, or (`resolution` > 0) at the size the file
// has at that resolution in the document's; false with a managed exception (the layer unchanged).
bool redraw(void* self, const psdfile::LinkedFile& file, double resolution = 0) {
    if (file.data.empty() || (file.kind != psdfile::LinkedFile::Kind::Embedded && !file.has_copy)) {
        raise(runtime_name::ImageLoadException,
              ("Image loading failed: smart object " + layer_text(self) + " cannot be drawn: its document keeps no "
               "copy of the file it links, '" + to_utf8(file.name) + "' (a file named inside a document is not read).").c_str());
        return false;
    }
    imaging::DeepImage picture, deep;
    double dpi = 72;
    if (!smart_drawing::contents_sound(self, file.data, file.file_type, file.id) || !picture_of(file, picture, dpi, deep))
        return false;
    if (resolution <= 0)  // through the placed block's corners, warp and filters (smart_drawing.cpp)
        switch (smart_drawing::draw_placed(self, picture, deep.empty() ? nullptr : &deep)) {
        case smart_drawing::Drawn::Yes:
        case smart_drawing::Drawn::Kept: return true;
        case smart_drawing::Drawn::Failed: return false;
        case smart_drawing::Drawn::NotPlaced: break;
        }
    int64_t left = layer_tree::get_int(self, "Left"), top = layer_tree::get_int(self, "Top");
    int64_t width = layer_tree::get_int(self, "Right") - left, height = layer_tree::get_int(self, "Bottom") - top;
    if (resolution > 0 || width <= 0 || height <= 0) {
        Object* doc = layer_tree::document_of(layer_tree::object_behind(self));
        double own = 72;
        if (doc != nullptr) {
            void* d = new_handle(doc);
            own = psd_files::get_double(d, "HorizontalResolution", 72);
            free_handle(d);
        }
        double scale = resolution > 0 ? own / resolution : 1.0;
        width = std::max<int64_t>(1, std::llround(picture.width * scale));
        height = std::max<int64_t>(1, std::llround(picture.height * scale));
    }
    if (!rasters::within_budget(uint64_t(width) * uint64_t(height) * 4, "the smart object's pixels of " +
                                std::to_string(width) + " x " + std::to_string(height)))
        return false;
    if (width > rasters::kMaxPixels / height ||
        !rasters::fits_in_memory(uint64_t(width) * uint64_t(height) * 4, "the smart object's pixels"))
        return rasters::fits_in_memory(UINT64_MAX, "the smart object's pixels");
    // The pixels' planes and the contents at depth scaled alike, to the layer's size.
    if (picture.width != width || picture.height != height) {
        picture = scaled(picture, int32_t(width), int32_t(height));
        if (!deep.empty()) deep = scaled(deep, int32_t(width), int32_t(height));
    }
    psd_files::set(self, "Right", gen::of_int(left + width));
    psd_files::set(self, "Bottom", gen::of_int(top + height));
    return smart_drawing::give_drawn(self, std::move(picture), deep);  // contents of the layer's size at their depth
}

// The smart-object layers of the document that holds `self` (itself among them), or `self` alone.
std::vector<void*> layers_sharing(void* self) {
    std::vector<void*> out;
    Object* doc = layer_tree::document_of(layer_tree::object_behind(self));
    coll::Values flat;
    void* d = doc != nullptr ? new_handle(doc) : nullptr;
    if (d != nullptr && layer_tree::flat_list(d, flat)) {
        for (const py::Value& v : flat)
            if (layer_tree::is_object(v) && psd_files::is_type_object(v.obj, runtime_name::SmartObjectLayer))
                out.push_back(new_handle(v.obj));
    }
    if (d != nullptr) free_handle(d);
    if (std::none_of(out.begin(), out.end(), [&](void* h) { return object_of(h) == object_of(self); }))
        out.push_back(new_handle(object_of(self)));
    return out;
}

// Makes the layer show `file` and draws it anew; with `only_this` false, every layer of its document that
// showed the same file shows the new one. A layer that must have a file of its own (`only_this` while others
// share its id) is given a fresh id. False with a managed exception, every layer as it was.
bool show_file(void* self, psdfile::LinkedFile file, bool only_this, double resolution = 0) {
    psdfile::LinkedFile before;
    if (!current_file(self, before)) return false;
    std::vector<void*> layers = layers_sharing(self);
    std::vector<void*> sharing;
    for (void* layer : layers) {
        psdfile::LinkedFile other;
        bool found = false;
        SmartFile* e = smart_files::edited(layer);
        bool same = object_of(layer) == object_of(self) ||
                    (e != nullptr ? e->file.id == before.id : smart_files::recorded(layer, other, found) && other.id == before.id);
        if (same) sharing.push_back(layer);
    }
    file.id = only_this && sharing.size() > 1 ? smart_files::fresh_id(before.id) : before.id;
    if (only_this) sharing.assign(1, self);
    auto* shared = new SmartFile;
    shared->file = std::move(file);
    shared->add_ref();
    bool ok = true;
    // The layer asked for first: a file that cannot be drawn changes nothing.
    std::stable_partition(sharing.begin(), sharing.end(), [&](void* h) { return object_of(h) == object_of(self); });
    for (void* layer : sharing) {
        if (!ok) break;
        ok = redraw(layer, shared->file, resolution);
        if (ok) smart_files::show(layer, shared);
    }
    shared->release();
    for (void* layer : layers) free_handle(layer);
    return ok;
}

// The bytes of the regular file the caller names; false with the managed exception the file system gives.
bool named_file(const PyStringArg* path, const char* parameter, std::string& name, std::vector<uint8_t>& data) {
    if (path == nullptr || path->length < 0) return layer_tree::argument_null(parameter), false;
    name = to_utf8(py::text_of(*path));
    if (name.empty()) {
        raise("System.ArgumentException", ("The path is empty. (Parameter '" + std::string(parameter) + "')").c_str());
        return false;
    }
    return files::read_file(name, data);
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    std::string out = std::string(cwd != nullptr ? cwd : ".") + "/" + path;
    std::free(cwd);
    return out;
}

// A file name's absolute form and its form relative to the document's folder (the file name alone when it
// lies elsewhere).
void link_paths(void* self, const std::string& path, psdfile::LinkedFile& file) {
    std::string absolute = absolute_path(path);
    std::string folder;
    if (Object* doc = layer_tree::document_of(layer_tree::object_behind(self))) {
        const py::Value* source = layer_tree::find_prop(doc, "(source path)");
        if (source != nullptr && source->tag == py::Value::Tag::String) {
            std::string p = absolute_path(to_utf8(source->text));
            folder = p.substr(0, p.find_last_of('/') + 1);
        }
    }
    std::string relative = !folder.empty() && absolute.compare(0, folder.size(), folder) == 0
                               ? absolute.substr(folder.size())
                               : absolute.substr(absolute.find_last_of('/') + 1);
    auto wide = [](const std::string& s) {
        std::u16string out;
        for (unsigned char c : s) out.push_back(c);
        return out;
    };
    file.full_path = u"file://" + wide(absolute);
    file.rel_path = wide(relative);
    file.name = file_name_of(absolute);
    file.stamp = double(std::time(nullptr));  // linked now: each save names the same time
}

// A copy's resources of its own, made anew from the blocks of those it shares with its source (so that
// setting its placed values draws and changes the copy alone); false with a managed exception.
bool own_resources(void* copy) {
    if (psd_files::find(copy, "Resources") == nullptr) return true;  // none read: its record's blocks stand
    auto every = [](const std::string&) { return true; };
    if (!geometry::edit_blocks(copy, every, [](const std::string&, std::vector<uint8_t>&) { return true; })) return false;
    placed_values::relink(copy);
    return true;
}

// The layer's copy above it in its document (the copy alone when it is in none), with the file of `self`
// or with a file of its own; null with a managed exception.
void* copy_above(void* self, bool own_file) {
    psdfile::LinkedFile file;
    if (!current_file(self, file)) return nullptr;
    void* copy = behaviour::Layer__ShallowCopy(self);
    if (copy == nullptr) return nullptr;
    if (!own_resources(copy)) return free_handle(copy), nullptr;
    auto* shown = new SmartFile;
    shown->add_ref();
    if (own_file) {
        shown->file = file;
        shown->file.id = smart_files::fresh_id(file.id);
        smart_files::show(copy, shown);
    } else if (SmartFile* e = smart_files::edited(self)) {
        smart_files::show(copy, e);
    }
    shown->release();
    Object* doc = layer_tree::document_of(layer_tree::object_behind(self));
    if (doc != nullptr) {
        void* d = new_handle(doc);
        coll::Values flat;
        bool ok = layer_tree::flat_list(d, flat);
        free_handle(d);
        int64_t at = ok ? layer_tree::position_of(flat, self) : -1;
        if (at >= 0) {
            flat.insert(flat.begin() + at + 1, py::Value::of_object(object_of(copy)));
            ok = layer_tree::adopt(doc, flat);
        }
        if (!ok) {
            free_handle(copy);
            return nullptr;
        }
    }
    return copy;
}

}  // namespace

// ---- contents replaced ----

void behaviour::SmartObjectLayer__ReplaceContents(void* self, void* image) {
    behaviour::SmartObjectLayer__ReplaceContents(self, image, nullptr);
}

// The image's file becomes the contents: a document as a PSD file, another image as a PNG file.
void behaviour::SmartObjectLayer__ReplaceContents(void* self, void* image, void* resolution) {
    if (image == nullptr) return (void)layer_tree::argument_null("image");
    psdfile::LinkedFile file;
    if (!current_file(self, file)) return;
    bool document = psd_files::is_type(image, runtime_name::PsdImage);
    void* options = document ? nullptr : gen::new_instance(runtime_name::PngOptions);
    psd_files::Saved saved;
    bool ok = psd_files::save(image, options, saved) && psd_files::finish(saved);
    if (options != nullptr) free_handle(options);
    if (!ok) return;
    file.kind = psdfile::LinkedFile::Kind::Embedded;
    file.data = std::move(saved).flat();
    file.has_copy = false;
    file.file_type = document ? "8BPS" : "png ";
    file.name = document ? u"contents.psd" : u"contents.png";
    file.full_path.clear(), file.rel_path.clear();
    double dpi = resolution != nullptr ? psd_files::get_double(resolution, "HorizontalResolution", 0) : 0;
    if (resolution != nullptr && !(dpi > 0 && std::isfinite(dpi))) {
        raise("System.ArgumentOutOfRangeException", "The resolution must be greater than 0. (Parameter 'resolution')");
        return;
    }
    show_file(self, std::move(file), false, dpi);
}

// The file the caller names becomes the contents (a linked layer links it, with its copy in the document).
void behaviour::SmartObjectLayer__ReplaceContents(void* self, const PyStringArg* path, void* resolution, uint8_t only_this) {
    psdfile::LinkedFile file;
    std::string name;
    std::vector<uint8_t> data;
    if (!current_file(self, file) || !named_file(path, "linkedPath", name, data)) return;
    double dpi = resolution != nullptr ? psd_files::get_double(resolution, "HorizontalResolution", 0) : 0;
    if (resolution != nullptr && !(dpi > 0 && std::isfinite(dpi))) {
        raise("System.ArgumentOutOfRangeException", "The resolution must be greater than 0. (Parameter 'resolution')");
        return;
    }
    file.file_type = smart_files::file_type_of(data);
    file.data = std::move(data);
    file.name = file_name_of(name);
    if (file.kind == psdfile::LinkedFile::Kind::Embedded) {
        file.full_path.clear(), file.rel_path.clear();
    } else {
        file.kind = psdfile::LinkedFile::Kind::External;
        file.has_copy = true;
        link_paths(self, name, file);
    }
    show_file(self, std::move(file), only_this != 0, dpi);
}
void behaviour::SmartObjectLayer__ReplaceContents(void* self, const PyStringArg* path, void* resolution) {
    behaviour::SmartObjectLayer__ReplaceContents(self, path, resolution, 0);
}
void behaviour::SmartObjectLayer__ReplaceContents(void* self, const PyStringArg* path) {
    behaviour::SmartObjectLayer__ReplaceContents(self, path, nullptr, 0);
}
void behaviour::SmartObjectLayer__ReplaceContents(void* self, const PyStringArg* path, uint8_t only_this) {
    behaviour::SmartObjectLayer__ReplaceContents(self, path, nullptr, only_this);
}

// ---- embedded and linked ----

// A linked file becomes embedded: the copy the document keeps of it (the file it names is not read).
void behaviour::SmartObjectLayer__EmbedLinked(void* self) {
    psdfile::LinkedFile file;
    if (!current_file(self, file) || file.kind == psdfile::LinkedFile::Kind::Embedded) return;
    if (!file.has_copy) {
        raise("System.InvalidOperationException",
              ("The smart object " + layer_text(self) + " cannot embed the file it links, '" + to_utf8(file.name) +
               "': its document keeps no copy of it, and a file named inside a document is not read; "
               "replace_contents with the file's path embeds it.").c_str());
        return;
    }
    file.kind = psdfile::LinkedFile::Kind::Embedded;
    file.has_copy = false;
    file.full_path.clear(), file.rel_path.clear();
    show_file(self, std::move(file), false);
}

// The contents are written to the file the caller names (a relative name beside the document's own file),
// which the layer then links, keeping a copy in the document.
void behaviour::SmartObjectLayer__ConvertToLinked(void* self, const PyStringArg* path) {
    if (path == nullptr || path->length < 0) return (void)layer_tree::argument_null("linkedPath");
    psdfile::LinkedFile file;
    if (!current_file(self, file)) return;
    std::string name = to_utf8(py::text_of(*path));
    if (name.empty() || name.back() == '/') {
        raise("System.ArgumentException", "The path names no file. (Parameter 'linkedPath')");
        return;
    }
    if (file.data.empty() && file.kind != psdfile::LinkedFile::Kind::Embedded) {
        redraw(self, file);  // raises: no copy of the linked file to write
        return;
    }
    if (name[0] != '/')
        if (Object* doc = layer_tree::document_of(layer_tree::object_behind(self)))
            if (const py::Value* source = layer_tree::find_prop(doc, "(source path)");
                source != nullptr && source->tag == py::Value::Tag::String) {
                std::string p = to_utf8(source->text);
                if (p.find('/') != std::string::npos) name = p.substr(0, p.find_last_of('/') + 1) + name;
            }
    if (!files::write_file(name, file.data.data(), file.data.size())) return;
    file.kind = psdfile::LinkedFile::Kind::External;
    file.has_copy = true;
    link_paths(self, name, file);
    show_file(self, std::move(file), false);
}

// The layer links the file the caller names (which must be there), keeping a copy in the document.
void behaviour::SmartObjectLayer__RelinkToFile(void* self, const PyStringArg* path) {
    psdfile::LinkedFile file;
    std::string name;
    std::vector<uint8_t> data;
    if (!current_file(self, file) || !named_file(path, "linkedPath", name, data)) return;
    file.kind = psdfile::LinkedFile::Kind::External;
    file.file_type = smart_files::file_type_of(data);
    file.data = std::move(data);
    file.has_copy = true;
    link_paths(self, name, file);
    show_file(self, std::move(file), false);
}

// The layer's pixels drawn anew from the file it shows.
void behaviour::SmartObjectLayer__UpdateModifiedContent(void* self) {
    psdfile::LinkedFile file;
    if (current_file(self, file)) redraw(self, file);
}

int32_t behaviour::SmartObjectLayer__get_ContentType(void* self) {
    psdfile::LinkedFile file;
    bool found = false;
    if (SmartFile* e = smart_files::edited(self)) file = e->file;
    else if (!smart_files::recorded(self, file, found)) return 0;
    if (file.kind == psdfile::LinkedFile::Kind::Embedded) return 0;                 // EMBEDDED
    return file.has_copy ? 1 : 2;                                                    // AVAILABLE_ / UNAVAILABLE_LINKED
}

// The contents' rectangle: as set, else what the layer's placed block says its contents are (the size its
// corners place, or its warp's bounds); None for a layer whose blocks hold neither.
void* behaviour::SmartObjectLayer__get_ContentsBounds(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    if (const py::Value* given = psd_files::find(self, "ContentsBounds"); given != nullptr && given->tag != py::Value::Tag::Null)
        return gen::handle_result(*given);
    double left = 0, top = 0, right = 0, bottom = 0;
    void* placed = placed_values::placed_resource(self);
    bool known = placed != nullptr && placed_values::contents_bounds(placed, left, top, right, bottom);
    if (placed != nullptr) free_handle(placed);
    if (!known) return nullptr;
    void* rect = gen::new_instance(runtime_name::Rectangle);
    if (rect == nullptr) return nullptr;
    const double values[4] = {left, top, right - left, bottom - top};
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k)
        if (py::Value* v = gen::property(rect, names[k]))
            *v = gen::of_int(int32_t(std::clamp(std::round(values[k]), double(INT32_MIN), double(INT32_MAX))));
    return rect;
}

// The smart object provider of the layer's document; None for a layer in no document.
void* behaviour::SmartObjectLayer__get_SmartObjectProvider(void* self) {
    Object* doc = object_of(self) != nullptr ? layer_tree::document_of(layer_tree::object_behind(self)) : nullptr;
    if (doc == nullptr) return nullptr;
    void* d = new_handle(doc);
    const py::Value* provider = psd_files::find(d, "SmartObjectProvider");
    void* out = provider != nullptr ? gen::handle_result(*provider) : nullptr;
    free_handle(d);
    return out;
}

// ---- copies ----

void* behaviour::SmartObjectLayer__DuplicateLayer(void* self) { return copy_above(self, false); }
void* behaviour::SmartObjectLayer__NewSmartObjectViaCopy(void* self) { return copy_above(self, true); }

// ---- the smart object provider over every smart-object layer of its document ----

namespace {

// The smart-object layers of the document the provider serves (new handles); false with a managed
// exception when the document is gone.
bool provided_layers(void* provider, std::vector<void*>& out) {
    auto* link = layer_tree::kept<layer_tree::GroupLink>(layer_tree::object_behind(provider), layer_tree::kServedDocument);
    if (py::py_error_pending()) return false;
    if (link == nullptr || link->group == nullptr) {
        raise("System.InvalidOperationException", "The smart object provider's document is no longer there.");
        return false;
    }
    void* doc = new_handle(link->group);
    coll::Values flat;
    bool ok = layer_tree::flat_list(doc, flat);
    free_handle(doc);
    for (const py::Value& v : flat)
        if (ok && layer_tree::is_object(v) && psd_files::is_type_object(v.obj, runtime_name::SmartObjectLayer))
            out.push_back(new_handle(v.obj));
    return ok;
}

// Runs `act` on each layer whose file `wanted` accepts, once every such file was found to serve it
// (`serves`); false with a managed exception, no layer changed.
template <class Wanted, class Serves, class Act>
void for_all(void* provider, Wanted wanted, Serves serves, Act act) {
    std::vector<void*> layers;
    bool ok = provided_layers(provider, layers);
    std::vector<void*> chosen;
    for (void* layer : layers) {
        psdfile::LinkedFile file;
        if (!ok || !current_file(layer, file)) {
            if (ok && !py::py_error_pending()) continue;
            ok = false;
            break;
        }
        if (!wanted(file)) continue;
        if (!serves(layer, file)) {
            ok = false;
            break;
        }
        chosen.push_back(layer);
    }
    for (void* layer : chosen)
        if (ok) ok = act(layer);
    for (void* layer : layers) free_handle(layer);
}

}  // namespace

// Every linked smart object of the document embeds its file (all are refused when one has no copy of it).
void behaviour::SmartObjectProvider__EmbedAllLinked(void* self) {
    for_all(
        self, [](const psdfile::LinkedFile& f) { return f.kind != psdfile::LinkedFile::Kind::Embedded; },
        [](void* layer, const psdfile::LinkedFile& f) {
            if (f.has_copy) return true;
            behaviour::SmartObjectLayer__EmbedLinked(layer);  // raises, naming the layer and its file
            return false;
        },
        [](void* layer) {
            behaviour::SmartObjectLayer__EmbedLinked(layer);
            return !py::py_error_pending();
        });
}

// Every smart object of the document drawn anew from its file (none when one of them cannot be).
void behaviour::SmartObjectProvider__UpdateAllModifiedContent(void* self) {
    for_all(
        self, [](const psdfile::LinkedFile&) { return true; },
        [](void* layer, const psdfile::LinkedFile& f) {
            if (f.kind == psdfile::LinkedFile::Kind::Embedded || f.has_copy) return true;
            return redraw(layer, f);  // raises, naming the layer and its file
        },
        [](void* layer) {
            behaviour::SmartObjectLayer__UpdateModifiedContent(layer);
            return !py::py_error_pending();
        });
}

// A copy of one of the document's smart objects above it, with a file of its own.
void* behaviour::SmartObjectProvider__NewSmartObjectViaCopy(void* self, void* source) {
    if (source == nullptr) return layer_tree::argument_null("sourceLayer"), nullptr;
    std::vector<void*> layers;
    bool ok = provided_layers(self, layers);
    bool ours = std::any_of(layers.begin(), layers.end(), [&](void* h) { return object_of(h) == object_of(source); });
    for (void* layer : layers) free_handle(layer);
    if (!ok) return nullptr;
    if (!ours) {
        raise("System.ArgumentException",
              "The smart object is not a layer of the provider's document. (Parameter 'sourceLayer')");
        return nullptr;
    }
    return copy_above(source, true);
}
