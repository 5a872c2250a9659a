// The stand-in's PSD saves and raster exports: a save rebuilds the records from the layers as they are now,
// writing back every block of the file the document was read from that it does not change.
#include <behaviour/root.h>

#include "psd/psd_documents.h"
#include "images/rasters.h"
#include "psd/argb_profiles.h"
#include "standin/psdfile/channel_planes.h"
#include "psd/layers/adjustmentlayers/adjustment_settings.h"
#include "psd/layers/animation.h"
#include "psd/layers/layereffects/effect_blocks.h"
#include "psd/layers/filllayers/fill_layers.h"
#include "psd/layers/smartobjects/smart_files.h"
#include "standin/psdfile/color.h"
#include "standin/psdfile/composite_inputs.h"
#include "standin/psdfile/convert.h"
#include "standin/imaging/parallel.h"
#include "standin/psdfile/tree_walk.h"

using namespace standin;
using rasters::Raster;

namespace standin::psd_files {

namespace {

// The document a save starts from: the records of the file a document object was read from (their pixels
// still in the file's bytes, decoded only where the save needs them), or the one a document object made
// otherwise began as.
struct Origin {
    void* self = nullptr;
    const Source* file = nullptr;
    psdfile::Document made;
    uint32_t width = 0, height = 0;  // the canvas now (a geometric edit may have changed the file's)
    const psdfile::Document& records() const { return file != nullptr ? file->doc : made; }
    bool canvas_changed() const { return file != nullptr && (width != file->doc.width || height != file->doc.height); }
    // The records as a document to save: the channels and the merged image of a file left encoded in its
    // bytes (written as they are, or decoded where the save needs them), over the canvas as it is now.
    psdfile::Document take_records() { return file != nullptr ? over_canvas(self, file->doc, width, height) : std::move(made); }
};

// false with a managed exception.
bool origin_of(void* self, Origin& origin) {
    origin.self = self;
    if ((origin.file = file_of(self)) != nullptr) return canvas_now(self, origin.file->doc, origin.width, origin.height);
    if (gen::property(self, "Width") == nullptr) return false;
    psdfile::Document& doc = origin.made;
    int64_t width = std::max<int64_t>(0, get_int(self, "Width")), height = std::max<int64_t>(0, get_int(self, "Height"));
    doc.version = static_cast<uint16_t>(get_int(self, "Version", 1) == 2 ? 2 : 1);
    doc.width = uint32_t(std::max<int64_t>(1, width)), doc.height = uint32_t(std::max<int64_t>(1, height));
    origin.width = doc.width, origin.height = doc.height;
    // A document made in grayscale is written in grayscale (gray and alpha); every other mode as 8-bit RGB.
    const bool gray = get_int(self, "ColorMode", 3) == int64_t(psdfile::ColorMode::Grayscale);
    doc.channels = gray ? 2 : 4, doc.depth = 8, doc.mode = gray ? psdfile::ColorMode::Grayscale : psdfile::ColorMode::RGB;
    doc.merged_alpha = true;
    // Pixels written into a made document without layers are its picture, as a file's merged image is: what
    // its save and export keep. (A document made from an image holds them in its layer too.)
    coll::Values layers;
    if (!documents::layers_of(self, layers)) return false;
    // Layers of a made document converted to a deeper mode or depth keep their pixels in it: it is written so.
    int16_t mode = 0, depth = 0;
    if (!layers.empty() && converted_to(self, mode, depth) &&
        psdfile::keeps_depth(psdfile::ColorMode(mode), uint16_t(depth))) {
        doc.mode = psdfile::ColorMode(mode), doc.depth = uint16_t(depth);
        doc.channels = uint16_t(psdfile::colour_channels(doc.mode) + 1);
    }
    size_t count = 0;
    const uint32_t* px = layers.empty() ? rasters::stored(self, count) : nullptr;
    if (px == nullptr || count != size_t(doc.width) * doc.height ||
        std::none_of(px, px + count, [](uint32_t v) { return (v >> 24) != 0; }))
        return true;
    psdfile::set_merged(doc, px, count);  // partly transparent colour over white, as the format keeps it
    return true;
}

// Whether a divider is the one a group read without its end marker was given, as it was made.
bool fresh_divider(const psdfile::LayerState& d) {
    return d.source < 0 && d.name == u"</Layer group>" && d.top == 0 && d.left == 0 && d.bottom == 0 && d.right == 0 &&
           d.opacity == 255 && d.clipping == 0 && d.flags == 0 && d.blend_key == "norm" && !d.blocks_set && d.argb.empty();
}

// Whether a state is as it was, its own fields (its children and end marker's counts among them).
bool same_own_state(const psdfile::LayerState& a, const psdfile::LayerState& b) {
    return !(a.source != b.source || a.name != b.name || a.top != b.top || a.left != b.left || a.bottom != b.bottom ||
             a.right != b.right || a.opacity != b.opacity || a.clipping != b.clipping || a.flags != b.flags ||
             a.blend_key != b.blend_key || a.group != b.group || a.pixels_changed || a.mask_set || a.filler != b.filler ||
             a.has_shown != b.has_shown || a.shown != b.shown ||
             a.children.size() != b.children.size() ||
             (a.end.size() != b.end.size() && !(b.end.empty() && a.end.size() == 1 && fresh_divider(a.end[0]))));
}

// The trees the same, state for state (an explicit stack of the pairs to compare: no stack of their depth).
bool same_state(const psdfile::LayerState& first, const psdfile::LayerState& was) {
    std::vector<std::pair<const psdfile::LayerState*, const psdfile::LayerState*>> todo{{&first, &was}};
    while (!todo.empty()) {
        const auto [a, b] = todo.back();
        todo.pop_back();
        if (!same_own_state(*a, *b)) return false;
        if (a->end.size() == 1 && b->end.size() == 1) todo.emplace_back(&a->end[0], &b->end[0]);
        for (size_t k = 0; k < a->children.size(); ++k) todo.emplace_back(&a->children[k], &b->children[k]);
    }
    return true;
}

// The document's origin and the states of its layers now; false with a managed exception pending.
// `changed` says whether they differ from the records of the file it came from, `picture` whether their
// composite can differ from the file's (always for a document made otherwise).
bool gather(void* self, Origin& origin, std::vector<psdfile::LayerState>& tree, bool& changed, bool& picture) {
    // A loaded document's global layer resources that give other blocks than they were made of are its
    // document-level blocks from now on; a pattern changed so is drawn wherever the layers use it.
    std::vector<psdfile::TaggedBlock> globals;
    bool globals_changed = false, patterns_changed = false;
    if (!psd_resources::global_blocks(self, globals, globals_changed, patterns_changed)) return false;
    if (globals_changed && file_of(self) != nullptr) {
        set_document_blocks(self, globals);
        psd_resources::note_global_blocks(self, globals);
    }
    if (!origin_of(self, origin)) return false;
    const psdfile::Document& source = origin.records();
    if (!states_in(origin.file, source, self, tree)) return false;
    // The records' own states: a file's made once.
    std::vector<psdfile::LayerState> made;
    if (origin.file == nullptr) made = psdfile::states_of(source);
    const std::vector<psdfile::LayerState>& before = origin.file != nullptr ? origin.file->states_as_read() : made;
    changed = tree.size() != before.size() || origin.file == nullptr;
    for (size_t k = 0; !changed && k < tree.size(); ++k) changed = !same_state(tree[k], before[k]);
    picture = origin.file == nullptr || origin.canvas_changed() || patterns_changed ||
              psdfile::composite_changed(source, tree, before);
    changed = changed || origin.canvas_changed();
    return true;
}

// An indexed document holds no layers (its format keeps it flat: a reader would take a layer's samples for
// palette indexes); one given layers is refused with ImageSaveException, naming the way out.
bool flat_if_indexed(const Origin& origin, const std::vector<psdfile::LayerState>& tree) {
    if (origin.records().mode != psdfile::ColorMode::Indexed || tree.empty()) return true;
    raise(runtime_name::ImageSaveException, "Image saving failed: an indexed document holds no layers; convert it to "
                                            "RGB with PsdImage.convert before adding layers.");
    return false;
}

// Whether the pixels a document without layers gives the layers added to it as their backdrop (made whole
// over the canvas) fit in memory; false with OutOfMemoryException.
bool backdrop_fits(const Origin& origin, const std::vector<psdfile::LayerState>& tree) {
    const psdfile::Document& d = origin.records();
    if (origin.file == nullptr || !d.layers.empty() || tree.empty()) return true;
    return rasters::fits_in_memory(uint64_t(d.width) * d.height * 4, "the backdrop of " + std::to_string(d.width) +
                                                                        " x " + std::to_string(d.height) + " pixels");
}

// A document converted to another colour mode or depth: everything written anew in them; whether it was.
bool as_converted(void* self, psdfile::Document& out) {
    int16_t mode = 0, depth = 0;
    if (!converted_to(self, mode, depth) || (int(out.mode) == mode && out.depth == depth)) return false;
    out = psdfile::converted(out, psdfile::ColorMode(mode), uint16_t(depth));
    return true;
}

// The document as it is now; false with a managed exception pending. With `later`, a merged image to be
// made anew is left to make_merged(), over the records and the states kept there.
bool current(void* self, psdfile::Document& out, Saved* later = nullptr) {
    Origin origin;
    std::vector<psdfile::LayerState> tree;
    bool changed = false, picture = false;
    if (!gather(self, origin, tree, changed, picture) || !flat_if_indexed(origin, tree) || !backdrop_fits(origin, tree))
        return false;
    bool failed = false;
    if (origin.file != nullptr && tree.empty() && written_picture(self, origin.file, origin.width, origin.height, out, failed)) {
        if (!psd_resources::apply(self, tree, false, out) || !write_set_profile(self, out) ||
            !animation::write_timeline(self, out))
            return false;
        as_converted(self, out);
        return true;
    }
    if (failed) return false;
    // Channels are written as the file holds them unless they changed; so is the merged image, byte for
    // byte, unless what it shows changed and it is made anew. Made anew, it keeps the extra channels it had
    // (when it decodes): it is decoded only for those.
    psdfile::Document source = origin.take_records();
    // A file without a merged image (its layers' composite in its place) is given one made from its layers.
    bool none = origin.file != nullptr && !source.merged_encoded && !source.layers.empty();
    const bool anew = picture && psdfile::recomposites_merged(source);
    // The file's merged image no longer fits the canvas (one made from the pixels written since does).
    if (origin.canvas_changed() && !anew && source.merged_encoded) none = blank_merged(source);
    // The picture of a document without layers stays among the layers added to it, its planes as they are (at
    // its depth where it keeps one, even where the merged image is made anew).
    const bool backdrop = origin.file != nullptr && source.layers.empty() && !tree.empty() && source.merged_encoded;
    if (origin.file != nullptr && anew && !(backdrop && psdfile::keeps_depth(source.mode, source.depth))) {
        if (psdfile::merged_keeps_channels(source)) decoded_merged(source);
    } else if (backdrop) {
        psdfile::decode_merged(source.source, source.source_size, source);
    } else if (!origin.canvas_changed()) {
        psdfile::check_merged(source);  // written as read: LoadError when it does not decode
    }
    const bool rebuilt = changed || anew;
    std::string why_not;
    out = rebuilt ? psdfile::rebuild(source, tree, anew, later != nullptr) : std::move(source);
    // Pixels written into a loaded document without layers (an operation on its picture) are its merged image.
    size_t count = 0;
    const uint32_t* written = origin.file != nullptr && out.layers.empty() && pixels_written(self)
                                  ? rasters::stored(self, count) : nullptr;
    if (written != nullptr && count == size_t(out.width) * out.height && psdfile::ColourWriter::writable(out, why_not)) {
        if (out.merged_encoded) psdfile::decode_merged(out.source, out.source_size, out);
        psdfile::set_merged(out, written, count);
    }
    if (!psd_resources::apply(self, tree, rebuilt, out) || !write_set_profile(self, out) ||
        !smart_files::linked_blocks(self, out) || !text_stories(self, out) || !animation::write_timeline(self, out))
        return false;
    if (as_converted(self, out)) return true;
    if (out.merged_pending) {  // kept as they are: the states' pixels and the records stay where they lie
        later->source = std::move(source);
        later->tree = std::move(tree);
    }
    // A merged image that is not the composite of the layers saved says so (readers composite the layers):
    // one kept while what the layers show changed.
    // One made anew is: a file that said its merged image was not real now has one.
    bool real = anew || (!picture && (!none || psdfile::merge_layers_anew(out)));
    if (!real || anew) psdfile::set_real_merged_data(out, real);
    return true;
}

// The composite of the layers as they are now over the records they came from (a document without layers:
// over its picture, decoded from its planes as they are), given to `use(composite, records)`.
template <class F>
void edited_composite(Origin& origin, const std::vector<psdfile::LayerState>& tree, F use) {
    // A file's records that stand as they were read are composited where they lie, not copied.
    if (origin.file != nullptr && records_stand(origin.self, origin.file->doc, origin.width, origin.height)) {
        const psdfile::Document& source = origin.file->doc;
        psdfile::EditedComposite composite(source, tree, psdfile::opaque_picture(source), true);
        use(composite, source);
        return;
    }
    psdfile::Document source = origin.take_records();
    if (source.layers.empty() && source.merged_encoded) psdfile::decode_merged(source.source, source.source_size, source);
    // The picture of a document whose file holds it opaque stays opaque, flattened over white as its file's is.
    psdfile::EditedComposite composite(source, tree, psdfile::opaque_picture(source));
    use(composite, source);
}

// A raster export of a document: its merged image while what its layers show is unchanged, else the
// composite of its layers as they are now, made row by row as the encoder takes them; false with a managed
// exception pending. An unchanged picture decodes the merged image alone (the layers when the file holds
// none).
// Whether the file the settings ask for holds gray samples (a grayscale document's own, then).
bool gray_file(const psdfile::ExportSettings& s) {
    using F = psdfile::ExportSettings::Format;
    return (s.format == F::Png && (s.png_color_type == 0 || s.png_color_type == 4)) ||
           (s.format == F::Jpeg && s.jpeg_color == 0) ||
           (s.format == F::Tiff && (s.tiff_photometric == 0 || s.tiff_photometric == 1));
}

bool export_document(void* self, const psdfile::ExportSettings& settings, psdfile::ByteSink& out) {
    Origin origin;
    std::vector<psdfile::LayerState> tree;
    bool changed = false, picture = false;
    if (!gather(self, origin, tree, changed, picture) || !flat_if_indexed(origin, tree)) return false;
    // A document without layers whose own pixels were written since it was read (resized, drawn on) shows
    // them: its file's merged image lies over the canvas it had. A made one shows its own pixels as they
    // are, straight colour and all, as they read.
    const uint32_t* px = nullptr;
    if (tree.empty())
        px = origin.file != nullptr ? written_pixels(self, origin.file, origin.width, origin.height)
             : takes_written_pixels(origin.records()) ? written_pixels(self, origin.records(), origin.width, origin.height)
                                                      : nullptr;
    if (px != nullptr) {
        ArgbRows rows(px, origin.width);
        psdfile::encode(rows, origin.width, origin.height, settings, out);
        return true;
    }
    if (picture) {
        if (!backdrop_fits(origin, tree)) return false;
        // A CMYK or Lab document composites in its own mode, a deep one at its depth, as its pixels read.
        if (reports_export(self)) {
            Raster shown;
            if (exported_view(self, shown)) {
                ArgbRows rows(shown.px.data(), uint32_t(shown.width));
                psdfile::encode(rows, uint32_t(shown.width), uint32_t(shown.height), settings, out);
                return true;
            }
            if (py::py_error_pending()) return false;
        }
        edited_composite(origin, tree, [&](psdfile::EditedComposite& composite, const psdfile::Document& source) {
            // A grayscale document composites its gray at 8 bits, shown through its profile unless the file
            // holds gray.
            const psdfile::ProfiledRows shown(source);
            const bool gray = shown.shows_gray() && !gray_file(settings);
            RowsOf<psdfile::EditedComposite> rows(composite, gray ? &shown : nullptr, source.width);
            psdfile::encode(rows, source.width, source.height, settings, out);
        });
        return true;
    }
    const psdfile::Document& records = origin.records();
    psdfile::Document merged;
    if (origin.file->merged_is_real()) merged = origin.file->merged_image();
    const bool own_gray = records.mode == psdfile::ColorMode::Grayscale && gray_file(settings);
    psdfile::MergedRows image(merged, !own_gray);
    if (image.present()) {
        RowsOf<psdfile::MergedRows> rows(image);
        psdfile::encode(rows, records.width, records.height, settings, out);
        return true;
    }
    const psdfile::Document& source = origin.file->doc;
    std::vector<psdfile::CompositeNode> nodes = psdfile::layer_nodes(source);
    psdfile::Composer composite(source, nodes);
    const psdfile::ProfiledRows shown(source);
    const bool gray = shown.shows_gray() && !own_gray;
    RowsOf<psdfile::Composer> rows(composite, gray ? &shown : nullptr, records.width);
    psdfile::encode(rows, records.width, records.height, settings, out);
    return true;
}

}  // namespace

bool edited_picture(void* self, uint64_t known, bool& edited, uint64_t& key, Raster& out, bool anew, bool compose) {
    Origin origin;
    std::vector<psdfile::LayerState> tree;
    bool changed = false;
    edited = false;
    if (!gather(self, origin, tree, changed, edited)) return false;
    edited = edited || anew;
    if (!edited) return true;
    key = psdfile::picture_digest(tree) ^ (uint64_t(origin.width) << 32 | origin.height) * 0x9E3779B97F4A7C15ull;
    if (key == known && !anew) return true;
    const psdfile::Document& d = origin.records();
    if (!compose) {  // the canvas as it is now: a geometric edit may have changed the file's
        out.width = int32_t(origin.width), out.height = int32_t(origin.height);
        return true;
    }
    if (!backdrop_fits(origin, tree) ||
        !rasters::fits_in_memory(uint64_t(d.width) * d.height * 4, "the composite of " + std::to_string(d.width) +
                                                                      " x " + std::to_string(d.height) + " pixels"))
        return false;
    try {
        edited_composite(origin, tree, [&](psdfile::EditedComposite& composite, const psdfile::Document& source) {
            out.width = int32_t(source.width), out.height = int32_t(source.height);
            out.px.resize(size_t(source.width) * source.height);
            std::vector<uint8_t> rgba(size_t(source.width) * 4);
            // A grayscale document's gray shown through its profile.
            const psdfile::ProfiledRows shown(source);
            const bool gray = shown.shows_gray();
            for (uint32_t y = 0; y < source.height; ++y) {
                composite.row(int32_t(y), rgba.data());
                if (gray) shown.gray_rows(rgba.data(), source.width);
                uint32_t* to = &out.px[size_t(y) * source.width];
                for (size_t x = 0; x < source.width; ++x) {
                    const uint8_t* p = &rgba[x * 4];
                    to[x] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                }
            }
        });
    } catch (const psdfile::LoadError& e) {
        return load_failed(e);
    } catch (const psdfile::ExportError& e) {  // a layer the composite takes from a record the mode cannot hold
        return load_failed(psdfile::LoadError(std::string("the layers cannot be composited: ") + e.what()));
    }
    return true;
}

namespace {

bool is_psd_options(void* options) { return std::strcmp(runtime_type(options), "Brimle.PSD.ImageOptions.PsdOptions") == 0; }

}  // namespace

bool writes(void* self, void* options) {
    if (options != nullptr) {
        if (raster_options(options)) return true;
        return is_psd_options(options) && is_type(self, documents::kDocumentType);
    }
    return is_type(self, documents::kDocumentType);
}

// `make()`'s answer, its failure to write the file the managed ImageSaveException saying why.
template <class F>
bool saving(F make) {
    try {
        return make();
    } catch (const psdfile::BudgetRefused& e) {  // before the buffer was made
        raise("System.OutOfMemoryException", (std::string("Insufficient memory: ") + e.what() + ".").c_str());
    } catch (const psdfile::ExportError& e) {
        raise(runtime_name::ImageSaveException, (std::string("Image saving failed: ") + e.what() + ".").c_str());
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageSaveException, (std::string("Image saving failed: ") + e.what() + ".").c_str());
    } catch (const psdfile::WriteFailed& e) {  // the destination's reason is pending
        if (!py::py_error_pending()) raise("System.IO.IOException", e.what());
    }
    return false;
}

namespace {

// A PSD save of a bounds rectangle (x, y, width, height, within the canvas): the document's file read back
// into a copy, the copy cropped to the rectangle as `crop` crops, and the copy's file. The document itself
// is left as it is.
bool save_part(void* self, void* options, Saved& saved, const int32_t* bounds) {
    Saved whole;
    if (!save(self, options, whole, false, nullptr, nullptr) || !finish(whole)) return false;
    files::Bytes bytes;
    {
        std::vector<uint8_t> flat = std::move(whole).flat();
        bytes.assign(flat.begin(), flat.end());
    }
    void* copy = open(std::move(bytes));
    if (copy == nullptr) return false;
    int32_t width = 0, height = 0;
    rasters::size_of(copy, width, height);
    const int64_t left = std::max<int64_t>(0, bounds[0]), top = std::max<int64_t>(0, bounds[1]);
    const int64_t right = std::min<int64_t>(width, int64_t(bounds[0]) + std::max(0, bounds[2]));
    const int64_t bottom = std::min<int64_t>(height, int64_t(bounds[1]) + std::max(0, bounds[3]));
    bool ok = right > left && bottom > top;
    if (ok && (left > 0 || top > 0 || right < width || bottom < height)) {
        behaviour::RasterImage__Crop(copy, int32_t(left), int32_t(width - right), int32_t(top), int32_t(height - bottom));
        ok = !py::py_error_pending();
    }
    Saved part;
    ok = ok && save(copy, options, part, false, nullptr, nullptr) && finish(part);
    if (ok) {
        saved.bytes = std::move(part).flat();
        saved.document = false, saved.finished = true;
    }
    free_handle(copy);
    return ok;
}

}  // namespace

bool save(void* self, void* options, Saved& saved, bool later, const int32_t* bounds, psdfile::ByteSink* sink) {
    if (bounds != nullptr && (options == nullptr || !raster_options(options))) return save_part(self, options, saved, bounds);
    return saving([&] {
        bool known = options != nullptr && raster_options(options);
        psdfile::ExportSettings settings = known ? export_settings(options) : psdfile::ExportSettings{};
        export_resolution(self, options, settings);
        // The document's own profile, which the encoders of formats that hold one name where the file holds
        // samples of its colour space.
        using Format = psdfile::ExportSettings::Format;
        // A float document's PNG and JPEG hold its colours converted to sRGB (a TIFF keeps its light): they name
        // none.
        psdfile::Document header;
        const int64_t depth = is_type(self, documents::kDocumentType) ? get_int(self, "BitsPerChannel", 8)
                              : rasters::deep_format(self, header)     ? header.depth
                                                                       : 8;
        const bool converted = depth == 32 && settings.format != Format::Tiff;
        if (known && !converted && (settings.format == Format::Png || settings.format == Format::Jpeg || settings.format == Format::Tiff))
            settings.icc_profile = export_profile(self);
        // An 8-bit RGB document's samples of another profile than sRGB, shown in sRGB where the file names none.
        if (known) settings.rows_profile = argb_profile(self);
        if (bounds != nullptr) {
            settings.bounded = true;
            std::copy(bounds, bounds + 4, settings.bounds);
        }
        if (!known) {
            psdfile::Document& doc = saved.doc;
            int16_t mode = 0, depth = 0;
            if (!current(self, doc, later && !converted_to(self, mode, depth) ? &saved : nullptr)) return false;
            save_version(options, doc);
            save_resolution(self, options, doc);
            saved.written = psdfile::write_head(doc);
            saved.document = true;
            return doc.merged_pending || finish(saved);
        }
        // The file goes to the sink as it is made, or is kept whole in the saved bytes.
        psdfile::MemorySink whole;
        psdfile::ByteSink& out = sink != nullptr ? *sink : whole;
        saved.streamed = sink != nullptr;
        auto kept = [&](bool ok) {
            if (ok && sink == nullptr) saved.bytes = std::move(whole.bytes());
            return ok;
        };
        // A picture kept at its document's depth is written at it by the formats that hold it.
        if (settings.format == psdfile::ExportSettings::Format::Png || settings.format == psdfile::ExportSettings::Format::Tiff) {
            std::unique_ptr<psdfile::DeepBands> picture;
            // A CMYK picture's TIFF is of its inks unless the options ask for other samples.
            const bool inks = settings.format == psdfile::ExportSettings::Format::Tiff &&
                              (!settings.tiff_samples_chosen || settings.tiff_photometric == 5);
            // A TIFF holds RGB and gray of any profile as they are; a PNG's are shown in sRGB.
            if (deep_picture(self, picture, inks, settings.format == psdfile::ExportSettings::Format::Tiff)) {
                uint32_t row = 0;
                if (inks && picture->width > 0 && picture->height > 0 &&
                    picture->band(0, row).model == imaging::Model::CMYK) {
                    if (!settings.tiff_samples_chosen) settings.tiff_photometric = 5, settings.tiff_alpha = false;
                }
                try {
                    psdfile::encode_deep(*picture, settings, out);
                } catch (const psdfile::LoadError& e) {  // a band of its rows that does not decode
                    return load_failed(e);
                }
                return kept(true);
            }
            if (py::py_error_pending()) return false;
        }
        // Inks reach a file at depth alone: the 8-bit pixels below are RGB, whatever samples a file makes of them.
        if (psdfile::whole_profile(settings.icc_profile, "CMYK")) settings.icc_profile.clear();
        // So do 16-bit RGB colours of another profile than sRGB's: the 8-bit pixels are their sRGB view.
        if (argb_view_profile(self) != nullptr) settings.icc_profile.clear();
        // A raster export: the document's composite (its merged image while nothing changed), or the pixels.
        if (is_type(self, documents::kDocumentType)) return kept(export_document(self, settings, out));
        // A group's picture is its layers' composite; another layer's, or an image's, its pixels.
        Raster r;
        int32_t left = 0, top = 0;
        if (is_type(self, documents::kGroupType) ? !group_composite(self, r, left, top) : !rasters::read(self, r))
            return false;
        uint32_t width = uint32_t(std::max(0, r.width)), height = uint32_t(std::max(0, r.height));
        psdfile::claim(uint64_t(r.px.size()) * 4, ("an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels").c_str());
        std::vector<uint8_t> rgba(r.px.size() * 4);
        for (size_t p = 0; p < r.px.size(); ++p) {
            uint32_t px = r.px[p];
            rgba[p * 4] = uint8_t(px >> 16), rgba[p * 4 + 1] = uint8_t(px >> 8), rgba[p * 4 + 2] = uint8_t(px);
            rgba[p * 4 + 3] = uint8_t(px >> 24);
        }
        psdfile::encode(rgba, width, height, settings, out);
        return kept(true);
    });
}

namespace {

// The merged image save() left, and its part of the output.
void make_tail(Saved& saved) {
    psdfile::make_merged(saved.doc, saved.source, saved.tree);
    saved.merged = psdfile::write_merged(saved.doc);
}

// The runs before the merged image that are worth writing while it is made on a thread of its own (they
// take longer than the thread takes to start).
constexpr uint64_t kWrittenBeside = uint64_t(8) << 20;

// Whether the merged image save() left may be made on a thread of its own while the runs before it are
// written: its states own every pixel they composite (none lent from a layer's store, which code the writes
// run could change meanwhile), and those runs are long.
bool made_beside(const Saved& saved) {
    if (saved.written.size() < kWrittenBeside) return false;
    return !psdfile::any_node(saved.tree, [](const psdfile::LayerState& s) { return &s.children; },
                              [](const psdfile::LayerState& s) {
                                  return s.pixels_ref != nullptr || s.deep != nullptr ||
                                         (!s.end.empty() && (s.end.front().pixels_ref != nullptr || s.end.front().deep != nullptr));
                              });
}

}  // namespace

bool finish(Saved& saved) {
    if (!saved.document || saved.finished) return true;
    return saving([&] {
        make_tail(saved);
        saved.finished = true;
        return true;
    });
}

bool finish_beside(Saved& saved, const std::function<void()>& meanwhile) {
    if (!saved.document || saved.finished || !made_beside(saved)) {
        if (!finish(saved)) return false;
        meanwhile();
        return true;
    }
    return saving([&] {
        imaging::run_beside([&] {
            make_tail(saved);
            // What only the merged image needed goes there too, not after the writes: the states, the records
            // read and those written (whose bytes the runs hold as their own, or as the file's).
            saved.tree = {};
            saved.source = psdfile::Document{};
            saved.doc.layers = {};
        }, meanwhile);
        saved.finished = true;
        return true;
    });
}

}  // namespace standin::psd_files
