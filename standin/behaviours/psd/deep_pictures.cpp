// The pictures of documents and layers at their documents' depth: a layer's planes, a document's merged
// image (the file's while its layers show it, else the one a save composites anew at depth, read a band of
// rows at a time), as RGB or gray planes with straight colour, or a CMYK one's as its inks.
#include "psd/psd_documents.h"
#include "psd/argb_profiles.h"

#include "standin/imaging/colour.h"
#include "standin/psdfile/channel_planes.h"
#include "standin/psdfile/edit.h"
#include "standin/psdfile/layer_pixels.h"

namespace standin::psd_files {

namespace {

// What a band of a merged image's rows holds at most: bands of fewer rows for a wider picture, one row at
// least.
constexpr int64_t kBandBytes = int64_t(8) << 20;

// The planes of the picture an export writes at its depth, whose colours are in `profile`: the planes
// themselves where the file holds their colours as they are (RGB of 8 and 16 bits; gray in the default
// profile there; with `own`, a TIFF's RGB and gray of any profile and depth; with `inks`, CMYK), else their
// colours converted to sRGB at the picture's depth into `rgb` (CMYK, Lab, float RGB's linear light, a gray of
// another profile).
const imaging::DeepImage& as_rgb(const imaging::DeepImage& picture, const imaging::icc::ProfileRef& profile,
                                 imaging::DeepImage& rgb, bool inks = false, bool own = false) {
    namespace icc = imaging::icc;
    const bool deep_float = picture.bytes == 4;
    if (picture.model == imaging::Model::Multi || (inks && picture.model == imaging::Model::CMYK)) return picture;
    if (picture.model == imaging::Model::RGB && (own || !deep_float)) return picture;
    if (picture.model == imaging::Model::Gray && (own || (profile == icc::default_for(icc::Space::Gray, 1) && !deep_float)))
        return picture;
    const icc::ProfileRef& from = profile != nullptr && profile->space() == icc::space_of(picture.model)
                                      ? profile : icc::default_for(picture.model, picture.bytes);
    imaging::deep::convert(picture, from, imaging::Model::RGB, picture.bytes, icc::srgb(), rgb);
    return rgb;
}

// The merged image of a document's file (or of a save made for it, whose bytes are kept here), a band of
// rows at a time as the encoders at depth ask for them: its planes read from the bytes, the colour of
// partly transparent pixels taken back off the white the format flattens them over, CMYK and Lab converted
// to RGB at its depth. No more than one band's planes are held.
class MergedBands final : public psdfile::DeepBands {
public:
    MergedBands(psdfile::Document merged, std::vector<uint8_t> owned, bool inks, bool own)
        : owned_(std::move(owned)), doc_(std::move(merged)), inks_(inks), own_(own) {
        profile_ = psdfile::colour_profile(doc_);
        planes_ = std::make_unique<psdfile::MergedPlanes>(doc_, doc_.source, doc_.source_size);
        const int64_t row = int64_t(doc_.width) * psdfile::sample_bytes(doc_.depth) * (psdfile::colour_channels(doc_.mode) + 1);
        read_ = psdfile::merged_band_layout(doc_, *planes_, int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(1, kBandBytes / std::max<int64_t>(1, row)))));
        width = int32_t(doc_.width), height = int32_t(doc_.height), bytes = read_.bytes;
        matted_ = psdfile::merged_transparency_channel(doc_) >= 0;
    }
    // Whether the file holds a merged image of RGB, gray, CMYK or Lab planes.
    bool shown() const { return !read_.empty() && read_.model != imaging::Model::Multi; }
    const imaging::DeepImage& band(uint32_t y, uint32_t& row) override {
        const uint32_t rows = uint32_t(read_.height), y0 = y - y % rows;
        if (shown_ == nullptr || y0 != y0_) {
            shown_ = nullptr;
            psdfile::merged_band(doc_, *planes_, y0, read_);
            if (matted_) psdfile::unmatte_merged(read_);
            shown_ = &as_rgb(read_, profile_, rgb_, inks_, own_);
            y0_ = y0;
        }
        row = y - y0_;
        return *shown_;
    }

private:
    std::vector<uint8_t> owned_;
    psdfile::Document doc_;
    std::unique_ptr<psdfile::MergedPlanes> planes_;
    imaging::DeepImage read_, rgb_;
    const imaging::DeepImage* shown_ = nullptr;
    uint32_t y0_ = 0;
    bool matted_ = false;
    bool inks_ = false, own_ = false;
    imaging::icc::ProfileRef profile_;
};

// A picture held whole: the planes of an image, or their conversion to RGB held here.
class HeldPicture final : public psdfile::DeepBands {
public:
    HeldPicture(const imaging::DeepImage& planes, const imaging::icc::ProfileRef& profile, bool inks, bool own)
        : shown_(as_rgb(planes, profile, rgb_, inks, own)) {
        width = shown_.width, height = shown_.height, bytes = shown_.bytes;
    }
    const imaging::DeepImage& band(uint32_t y, uint32_t& row) override {
        row = y;
        return shown_;
    }

private:
    imaging::DeepImage rgb_;
    const imaging::DeepImage& shown_;
};

// The file a save of the document as it stands writes, its merged image composited at its depth (made anew
// here where the file's is a placeholder, its writer having saved it without one, or where `anew` asks),
// read back into `doc`
// over `bytes`; false where it holds no merged image, or with a managed exception.
bool saved_picture(void* self, std::vector<uint8_t>& bytes, psdfile::Document& doc, bool anew = false) {
    Saved saved;
    if (!save(self, nullptr, saved) || !finish(saved)) return false;
    bytes = std::move(saved).flat();
    doc = psdfile::read_records(bytes.data(), bytes.size());
    doc.source = bytes.data(), doc.source_size = bytes.size();
    if (!doc.merged_encoded) return false;
    if (doc.layers.empty() || (psdfile::has_real_merged_data(doc) && !anew) || !psdfile::merge_layers_anew(doc)) return true;
    psdfile::set_real_merged_data(doc, true);
    psdfile::Writer whole = psdfile::write_head(doc);
    whole.append_writer(psdfile::write_merged(doc));
    std::vector<uint8_t> made = std::move(whole).flat();
    bytes = std::move(made);
    doc = psdfile::read_records(bytes.data(), bytes.size());
    doc.source = bytes.data(), doc.source_size = bytes.size();
    return doc.merged_encoded;
}

}  // namespace

bool keeps_picture_at_depth(void* self) {
    const Source* file = file_of(self);
    int16_t mode = 0, depth = 0;
    return converted_to(self, mode, depth) ? psdfile::keeps_depth(psdfile::ColorMode(mode), uint16_t(depth))
                                           : file != nullptr && psdfile::keeps_depth(file->doc.mode, file->doc.depth);
}

namespace {

// What `make()` gives, false with the managed exception for a picture that cannot be read or held.
template <class F>
bool at_depth(F make) {
    try {
        return make();
    } catch (const psdfile::LoadError& e) {
        return load_failed(e);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(0, "the picture at its depth");
        return false;
    }
}

}  // namespace

bool merged_planes(void* self, imaging::DeepImage& out) {
    return at_depth([&] {
        std::vector<uint8_t> bytes;
        psdfile::Document doc;
        if (!saved_picture(self, bytes, doc, true)) return false;
        psdfile::decode_merged(doc.source, doc.source_size, doc);
        out = psdfile::deep_merged(doc);
        if (out.empty()) return false;
        if (psdfile::merged_transparency_channel(doc) >= 0) psdfile::unmatte_merged(out);
        return true;
    });
}

bool deep_picture(void* self, std::unique_ptr<psdfile::DeepBands>& out, bool inks, bool own) {
    return at_depth([&] {
        if (is_type(self, runtime_name::PsdImage)) {
            const Source* file = file_of(self);
            int16_t mode = 0, depth = 0;
            const bool converted = converted_to(self, mode, depth);
            if (!keeps_picture_at_depth(self)) return false;
            // Pixels written into a document without layers since it was read (resized, drawn on) are its
            // picture: its planes at its depth where it keeps them, else 8-bit, which the 8-bit export writes.
            uint32_t width = 0, height = 0;
            if (file != nullptr && !converted && canvas_now(self, file->doc, width, height)) {
                const imaging::DeepImage* planes = written_planes(self, file->doc, width, height);
                if (planes != nullptr && planes->model != imaging::Model::Multi) {
                    out = std::make_unique<HeldPicture>(*planes, psdfile::colour_profile(file->doc, planes->model, planes->bytes), inks, own);
                    return true;
                }
                if (planes != nullptr || written_pixels(self, file, width, height) != nullptr) return false;
            }
            std::unique_ptr<MergedBands> bands;
            if (file != nullptr && !converted && shows_merged_image(self)) {
                bands = std::make_unique<MergedBands>(file->merged_image(), std::vector<uint8_t>(), inks, own);
            } else {
                std::vector<uint8_t> bytes;
                psdfile::Document doc;
                if (!saved_picture(self, bytes, doc)) return false;
                bands = std::make_unique<MergedBands>(std::move(doc), std::move(bytes), inks, own);
            }
            if (!bands->shown()) return false;
            out = std::move(bands);
            return true;
        }
        // An 8-bit RGB or gray layer's planes are its ARGB pixels' samples: the 8-bit export writes them.
        psdfile::Document header;
        if (!rasters::at_depth(self, header)) return false;
        imaging::DeepImage* planes = nullptr;
        if (!rasters::deep(self, planes) || planes == nullptr || planes->model == imaging::Model::Multi) return false;
        out = std::make_unique<HeldPicture>(*planes, psdfile::colour_profile(header, planes->model, planes->bytes), inks, own);
        return true;
    });
}

bool reports_export(void* self) {
    const int64_t mode = get_int(self, "ColorMode", 3);
    return mode == int64_t(psdfile::ColorMode::CMYK) || mode == int64_t(psdfile::ColorMode::Lab) ||
           get_int(self, "BitsPerChannel", 8) >= 16;
}

bool exported_view(void* self, Raster& out) {
    // The save that makes a changed document's merged image reads no pixels of the document itself; should
    // one read them while it is made here, it takes the 8-bit composite, not this again.
    static thread_local bool making = false;
    if (making) return false;
    making = true;
    std::unique_ptr<psdfile::DeepBands> picture;
    const bool made = deep_picture(self, picture, false, false);
    making = false;
    if (!made) return false;
    return at_depth([&] {
        const uint32_t width = uint32_t(std::max(0, picture->width)), height = uint32_t(std::max(0, picture->height));
        if (!rasters::fits_in_memory(uint64_t(width) * height * 4, "the picture of " + std::to_string(width) + " x " +
                                                                         std::to_string(height) + " pixels"))
            return false;
        out.width = int32_t(width), out.height = int32_t(height);
        out.px.resize(size_t(width) * height);
        std::vector<uint32_t> view;
        // The bands hold sRGB colours, gray of the default profile (deep_picture() without `own`), or RGB of
        // 16 bits in the document's profile, shown through it.
        psdfile::Document shown;
        shown.profile = argb_view_profile(self);
        if (shown.profile == nullptr) shown.profile = imaging::icc::srgb();
        for (uint32_t y = 0; y < height;) {
            uint32_t row = 0;
            const imaging::DeepImage& band = picture->band(y, row);
            if (band.width != int32_t(width) || row >= uint32_t(band.height)) return false;
            view.resize(band.count());
            psdfile::argb_view(shown, band, view.data());
            const uint32_t rows = std::min(uint32_t(band.height) - row, height - y);
            std::copy_n(view.data() + size_t(row) * width, size_t(rows) * width, out.px.data() + size_t(y) * width);
            y += rows;
        }
        return true;
    });
}

}  // namespace standin::psd_files
