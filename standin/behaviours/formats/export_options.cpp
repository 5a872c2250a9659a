// What a raster export takes from its save options: each format's settings that its file shows, read from the
// options object, a setting the stand-in cannot write refused (an ExportError naming it, which the save
// raises as ImageSaveException) rather than left out, and the settings the TIFF options' expected formats
// stand for.
#include "psd/psd_documents.h"
#include "formats/tiff_values.h"

#include <behaviour/generic.h>
#include <behaviour/imageoptions.h>

#include <cstring>

using namespace standin;

namespace standin::psd_files {

namespace {

// The value an options object was given for a setting: present and not null (a getter read leaves a null).
const py::Value* given(void* options, const char* name) {
    // Callers can treat an absent setting and a null one alike, and fall back to their own default
    // for both.
    const py::Value* v = find(options, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? v : nullptr;
}

// Throws, so a refusal abandons the whole export and no half-filled settings reach the writer. The
// text reads like "PNG setting BitDepth cannot be written: 4 (8 and 16 bits a sample are
// written)".
[[noreturn]] void refuse(const std::string& format, const std::string& setting, const std::string& why) {
    throw psdfile::ExportError(format + " setting " + setting + " cannot be written: " + why);
}

// A value that is no array gives an empty list, and a null element counts as 0, so positions in
// the list stay those of the array.
std::vector<int64_t> numbers(const py::Value& v) {
    std::vector<int64_t> out;
    if (const coll::Values* items = gen::array_values(v))
        for (const py::Value& item : *items) out.push_back(item.tag == py::Value::Tag::Null ? 0 : gen::int_of(item));
    return out;
}

// A value that is not a string reads as empty, which the callers collecting texts treat as nothing
// to write.
std::string text(const py::Value& v) { return v.tag == py::Value::Tag::String ? to_utf8(v.text) : std::string(); }

std::string list_text(const std::vector<int64_t>& values) {
    std::string out = "[";
    for (size_t k = 0; k < values.size(); ++k) out += (k ? ", " : "") + std::to_string(values[k]);
    return out + "]";
}

// Settings the file would show that no setting of this export writes: refused once given a value other than
// the one that changes nothing (`neutral`, -1 for none).
struct Unwritten {
    const char* property;
    int64_t neutral;
    const char* why;
};

// Works through the exceptions in turn: a setting passes when it is not given, is a number equal
// to its neutral value, or is an empty array or string. Orientation 1 passes and 6 is refused. A
// neutral of -1 matches no number, so any number given is then refused.
void refuse_unwritten(void* options, const char* format, std::initializer_list<Unwritten> settings) {
    for (const Unwritten& u : settings) {
        const py::Value* v = given(options, u.property);
        if (v == nullptr) continue;
        // Booleans count as numbers so that a flag can have a neutral value: HasTrailer with
        // neutral 1 passes when true and is refused when false.
        bool number = v->tag == py::Value::Tag::Int32 || v->tag == py::Value::Tag::Int64 || v->tag == py::Value::Tag::UInt64 ||
                      v->tag == py::Value::Tag::Bool;
        if (number && u.neutral >= 0 && gen::int_of(*v) == u.neutral) continue;
        if (const coll::Values* items = gen::array_values(*v); items != nullptr && items->empty()) continue;
        if (v->tag == py::Value::Tag::String && v->text.empty()) continue;
        refuse(format, u.property, u.why);
    }
}

constexpr char kNotWritten[] = "this library does not write it";

// ---- TIFF ----

double rational(void* options, const char* name) {
    // Gives 0 when the setting is absent, is no object or has a zero denominator, so 0 stands for
    // no usable resolution. A denominator the object lacks counts as 1: 300 over nothing is 300.
    const py::Value* v = given(options, name);
    if (v == nullptr || v->tag != py::Value::Tag::Object) return 0;
    void* handle = new_handle(v->obj);
    double n = double(get_int(handle, "Nominator")), d = double(get_int(handle, "Denominator", 1));
    free_handle(handle);
    return d != 0 ? n / d : 0;
}

void tiff_settings(void* options, psdfile::ExportSettings& s) {
    const char* f = "TIFF";
    refuse_unwritten(options, f, {
        {"Orientation", 1, "the pixels are written top row first, left column first"},
        {"FillOrder", 1, "bits are written most significant first"},
        {"PlanarConfiguration", 1, "samples are written interleaved"},
        {"TileWidth", 0, "the image is written in strips"}, {"TileLength", 0, "the image is written in strips"},
        {"YCbCrSubsampling", -1, kNotWritten}, {"YCbCrCoefficients", -1, kNotWritten}, {"ColorMap", -1, kNotWritten},
        {"Palette", -1, kNotWritten}, {"HalfToneHints", -1, kNotWritten}, {"MinSampleValue", -1, kNotWritten},
        {"MaxSampleValue", -1, kNotWritten}, {"SminSampleValue", -1, kNotWritten}, {"SmaxSampleValue", -1, kNotWritten},
        {"StripOffsets", -1, "they are the writer's own"}, {"StripByteCounts", -1, "they are the writer's own"},
        {"TileOffsets", -1, "they are the writer's own"}, {"TileByteCounts", -1, "they are the writer's own"},
        {"Threshholding", 1, kNotWritten}, {"SubFileType", 0, kNotWritten}, {"Xposition", -1, kNotWritten},
        {"Yposition", -1, kNotWritten}, {"InkNames", -1, kNotWritten}, {"XPTitle", -1, kNotWritten},
        {"XPComment", -1, kNotWritten}, {"XPAuthor", -1, kNotWritten}, {"XPKeywords", -1, kNotWritten},
        {"XPSubject", -1, kNotWritten}, {"XmpData", -1, kNotWritten},
    });
    // An absent compression means 1, none. The value is only screened for JPEG here; the other
    // checks have to wait until the bits per sample are known.
    int64_t compression = given(options, "Compression") ? get_int(options, "Compression") : 1;
    // Tested before the photometric interpretation so that the message names the real obstacle: an
    // expected format of JPEG with YCbCr carries photometric 6, which would otherwise be refused
    // first.
    if (compression == 7 || compression == 6)
        refuse(f, "Compression", std::to_string(compression) + " (JPEG): this library writes no JPEG into TIFF");
    const py::Value* photometric = given(options, "Photometric");
    const py::Value* bits = given(options, "BitsPerSample");
    std::vector<int64_t> depth = bits != nullptr ? numbers(*bits) : std::vector<int64_t>{};
    // RGB (2) is assumed when none is given. Whether one was given still matters below: RGB asked
    // for by name gets three samples, RGB by default gets a fourth for alpha.
    s.tiff_photometric = photometric != nullptr ? int(gen::int_of(*photometric)) : 2;
    s.tiff_samples_chosen = photometric != nullptr || bits != nullptr;
    // Without bits per sample: RGB with alpha unless a photometric interpretation says otherwise, at the
    // picture's depth (0).
    if (depth.empty()) depth = s.tiff_photometric == 2 ? std::vector<int64_t>(photometric ? 3 : 4, 0)
                                : s.tiff_photometric == 5 ? std::vector<int64_t>(4, 0) : std::vector<int64_t>{0};
    // The colour samples without alpha. Comparing the list's length with this number is what tells
    // alpha apart: four samples are RGB and alpha under photometric 2, but plain CMYK under 5.
    size_t colours = s.tiff_photometric == 2 ? 3 : s.tiff_photometric == 5 ? 4 : 1;
    bool same = std::all_of(depth.begin(), depth.end(), [&](int64_t b) { return b == depth[0]; });
    bool known = s.tiff_photometric == 0 || s.tiff_photometric == 1 || s.tiff_photometric == 2 || s.tiff_photometric == 5;
    if (!known)
        refuse(f, "Photometric", std::to_string(s.tiff_photometric) + " (white or black is zero, RGB and separated CMYK are)");
    // All samples must share one depth, and there may be at most one beyond the colours. With
    // photometric 2, 8,8,8 and 8,8,8,8 pass while 5,6,5 fails. One bit is accepted only for a
    // single sample, so black and white has no alpha.
    if (!same || (depth.size() != colours && depth.size() != colours + 1) ||
        !(depth[0] == 0 || depth[0] == 8 || depth[0] == 16 || depth[0] == 32 ||
          (depth[0] == 1 && colours == 1 && depth.size() == 1)))
        refuse(f, "BitsPerSample", list_text(depth) + " with photometric " + std::to_string(s.tiff_photometric) +
                                       " (8, 16 and 32 (floating-point) bits a sample are, and 1 for black and white)");
    // 0 is kept as it is and means the picture's own depth, which is not known at this point.
    s.tiff_bits = int(depth[0]);
    // A sample format, when given, is the one written: unsigned integers up to 16 bits, floats of 32.
    if (const py::Value* format = given(options, "SampleFormat")) {
        std::vector<int64_t> formats = numbers(*format);
        const int64_t written = s.tiff_bits == 32 ? 3 : 1;
        // A sample format cannot be confirmed while the depth is still 0, so giving one without
        // bits per sample is refused. At 16 bits a list of ones passes and a list of threes does
        // not; at 32 bits it is the other way round.
        const bool says = s.tiff_bits != 0 && std::all_of(formats.begin(), formats.end(), [&](int64_t v) { return v == written; });
        if (!formats.empty() && !says)
            refuse(f, "SampleFormat", list_text(formats) + (bits != nullptr ? " with bits per sample " + list_text(depth)
                                                                            : std::string(" without bits per sample")) +
                                          " (samples are written as unsigned integers, and as floating point at 32 bits "
                                          "a sample: BitsPerSample says which)");
    }
    s.tiff_alpha = depth.size() == colours + 1;
    int64_t storage = get_int(options, "AlphaStorage", 0);
    // A storage of 1 asks for premultiplied colours outright. Only the unspecified 0 lets
    // PremultiplyComponents decide; 2, which expected_options sets for RGBA, overrides that flag.
    s.tiff_associated_alpha = storage == 1 || (storage == 0 && get_int(options, "PremultiplyComponents", 0) != 0);
    bool bilevel = s.tiff_bits == 1;
    // Must follow the depth check, because bilevel comes from the validated bits. It also catches
    // a CCITT compression given without bits per sample, where the depth is 0.
    if ((compression >= 2 && compression <= 4) && !bilevel)
        refuse(f, "Compression", std::to_string(compression) + " (CCITT): it takes black and white images of 1 bit a sample");
    if (compression != 1 && compression != 5 && compression != 8 && compression != 32946 && compression != 32773 &&
        !(compression >= 2 && compression <= 4))
        refuse(f, "Compression", std::to_string(compression) + ": none, CCITT, LZW, deflate and PackBits are written");
    // 32946 is the older number for deflate, so the writer has only 8 to deal with. The predictor
    // check below still uses the number as given and therefore names both.
    s.tiff_compression = compression == 32946 ? 8 : int(compression);
    s.tiff_predictor = int(get_int(options, "Predictor", 1));
    // Kept apart from the next check so that 32-bit images get the reason that applies to them,
    // whatever their compression.
    if (s.tiff_predictor != 1 && s.tiff_bits == 32)
        refuse(f, "Predictor", std::to_string(s.tiff_predictor) + " (horizontal differences are written for integer samples, not floating point)");
    // Predictor 1 is none and passes anywhere. Predictor 2 needs LZW or deflate and more than one
    // bit: with compression 5 at 8 bits it is accepted, with PackBits (32773) refused.
    if (s.tiff_predictor != 1 && (s.tiff_predictor != 2 || bilevel || (compression != 5 && compression != 8 && compression != 32946)))
        refuse(f, "Predictor", std::to_string(s.tiff_predictor) + " (horizontal differences are written for 8- and 16-bit LZW and deflate)");
    // The values are TIFF's two byte-order marks, 19789 being "MM" and 18761 "II". Anything other
    // than 19789 is written little-endian.
    s.tiff_big_endian = get_int(options, "ByteOrder", 18761) == 19789;
    s.tiff_rows_per_strip = uint32_t(get_int(options, "RowsPerStrip", 0));
    if (const py::Value* g3 = given(options, "FaxT4Options")) s.tiff_group3_options = gen::int_of(*g3);
    s.tiff_x_resolution = rational(options, "Xresolution"), s.tiff_y_resolution = rational(options, "Yresolution");
    if (const py::Value* unit = given(options, "ResolutionUnit")) s.tiff_resolution_unit = int(gen::int_of(*unit));
    if (const py::Value* pages = given(options, "PageNumber")) {
        std::vector<int64_t> page = numbers(*pages);
        // Exactly two numbers are needed, since both are indexed right after. Without the setting,
        // tiff_page keeps its initial value.
        if (page.size() != 2) refuse(f, "PageNumber", list_text(page) + " (it holds the page and the page count)");
        s.tiff_page[0] = int(page[0]), s.tiff_page[1] = int(page[1]);
    }
    // Pairs each text property with the tag that carries it. A text that is empty or not a string
    // adds no entry.
    static const std::pair<const char*, uint32_t> kTexts[] = {
        {"DocumentName", 269}, {"ImageDescription", 270}, {"ScannerManufacturer", 271}, {"ScannerModel", 272},
        {"PageName", 285},     {"SoftwareType", 305},     {"DateTime", 306},            {"Artist", 315},
        {"TargetPrinter", 337}, {"Copyright", 33432},
    };
    for (const auto& [name, tag] : kTexts)
        if (const py::Value* v = given(options, name); v != nullptr && !text(*v).empty()) s.tiff_texts.emplace_back(tag, text(*v));
    if (const py::Value* tags = given(options, "Tags"))
        if (const coll::Values* items = gen::array_values(*tags))
            for (const py::Value& item : *items) {
                // Declared inside the loop because its data is moved into the settings at the end;
                // each item needs a fresh one.
                tiff::EntryParts e;
                // An item that cannot be read as a tag entry is passed over, while one that can be
                // read but whose data does not fit its type and count stops the export.
                if (!tiff::entry_parts(item, e)) continue;
                if (!e.whole)
                    refuse(f, "Tags", "tag " + std::to_string(e.id) + " holds " + std::to_string(e.data.size()) +
                                          " bytes, not the values its type and count ask for");
                s.tiff_tags.push_back({e.id, e.field, e.count, std::move(e.data)});
            }
}

// ---- the other formats ----

void png_settings(void* options, psdfile::ExportSettings& s) {
    refuse_unwritten(options, "PNG", {{"XmpData", -1, kNotWritten}});
    s.png_interlaced = get_int(options, "Progressive", 0) != 0;
    s.png_color_type = int(get_int(options, "ColorType", 6));
    s.png_compression = int(get_int(options, "CompressionLevel", 6));
    // Without a bit depth, the picture's: 8 bits a sample of an 8-bit picture, else 16.
    const py::Value* bits = given(options, "BitDepth");
    // 0 stands for the picture's depth, whether the setting is absent or was itself given as 0.
    const int64_t depth = bits != nullptr ? gen::int_of(*bits) : 0;
    if (depth != 8 && depth != 16 && depth != 0)
        refuse("PNG", "BitDepth", std::to_string(depth) + " (8 and 16 bits a sample are written)");
    s.png_bits = int(depth);
    int64_t filter = get_int(options, "FilterType", 5);
    // PNG has five filter types, 0 to 4, and those pass through. Any other number, the default 5
    // included, becomes -1, so no single filter is fixed.
    s.png_filter = filter >= 0 && filter <= 4 ? int(filter) : -1;
}

void jpeg_settings(void* options, psdfile::ExportSettings& s) {
    const char* f = "JPEG";
    refuse_unwritten(options, f, {{"XmpData", -1, kNotWritten}, {"ExifData", -1, kNotWritten}, {"Jfif", -1, kNotWritten},
                                  {"RgbColorProfile", -1, kNotWritten}, {"CmykColorProfile", -1, kNotWritten},
                                  {"HorizontalSampling", -1, kNotWritten}, {"VerticalSampling", -1, kNotWritten}});
    int64_t q = get_int(options, "Quality", 0);
    if (q < 0 || q > 100) refuse(f, "Quality", std::to_string(q) + " (1 to 100)");
    // Here 0 means that no quality was chosen and turns into 75. The setter
    // JpegOptions__set_Quality refuses 0, so it does not come in that way.
    s.jpeg_quality = q > 0 ? int(q) : 75;
    int64_t mode = get_int(options, "CompressionType", 0);
    if (mode != 0 && mode != 1) refuse(f, "CompressionType", std::to_string(mode) + " (baseline and progressive are written)");
    s.jpeg_progressive = mode == 1;
    int64_t colour = get_int(options, "ColorType", 1);
    if (colour != 0 && colour != 1 && colour != 4)
        refuse(f, "ColorType", std::to_string(colour) + " (grayscale, YCbCr and RGB are written)");
    s.jpeg_color = int(colour);
    int64_t bits = get_int(options, "BitsPerChannel", 8);
    // 0 is let through beside 8 as "not chosen"; neither is stored, because the writer has only
    // the one depth.
    if (bits != 8 && bits != 0) refuse(f, "BitsPerChannel", std::to_string(bits) + " (8 bits a channel are written)");
    if (const py::Value* comment = given(options, "Comment")) s.jpeg_comment = text(*comment);
}

void bmp_settings(void* options, psdfile::ExportSettings& s) {
    int64_t bits = get_int(options, "BitsPerPixel", 0);
    // Has to be settled before the compression check, which depends on it: bit fields (3) without
    // a given depth are refused, as 24 bits are then assumed.
    s.bmp_bits = bits > 0 ? int(bits) : 24;
    int64_t compression = get_int(options, "Compression", 0);
    if (compression != 0 && !(compression == 3 && s.bmp_bits == 32))
        refuse("BMP", "Compression", std::to_string(compression) + " (uncompressed pixels are written, with bit fields at 32 bits)");
}

void gif_settings(void* options, psdfile::ExportSettings& s) {
    refuse_unwritten(options, "GIF", {{"HasTrailer", 1, "the file always ends with its trailer"},
                                      {"MaxDiff", 0, "the pixels are written losslessly"},
                                      {"Palette", -1, "the palette is made from the image's own colours"},
                                      {"XmpData", -1, kNotWritten}});
    s.gif_interlaced = get_int(options, "Interlaced", 0) != 0;
    // Palette correction, unless turned off, makes the palette of an image of more than 255 colours for it.
    const py::Value* correction = given(options, "DoPaletteCorrection");
    // On by default: only a value given as false turns it off. An absent or null setting leaves
    // the adaptive palette in use.
    s.gif_adaptive = correction == nullptr || gen::int_of(*correction) != 0;
    s.gif_background = int(get_int(options, "BackgroundColorIndex", 0));
    s.gif_aspect = int(get_int(options, "PixelAspectRatio", 0));
    int64_t resolution = get_int(options, "ColorResolution", 0);
    if (resolution < 0 || resolution > 8)
        refuse("GIF", "ColorResolution", std::to_string(resolution) + " (1 to 8 bits a primary colour)");
    // 0 means not chosen and becomes 8, so the settings hold 1 to 8 from here on.
    s.gif_color_resolution = resolution > 0 ? int(resolution) : 8;
    s.gif_sorted = get_int(options, "IsPaletteSorted", 0) != 0;
}

// The page size (points), the document information's texts and the JPEG quality of the PDF core options.
void pdf_settings(void* options, psdfile::ExportSettings& s) {
    // Runs `read` on a nested options object through a handle of its own. If the setting is absent
    // or no object, `read` is not called and the fields it would fill keep their initial values.
    auto with = [](const py::Value* v, auto read) {
        if (v == nullptr || v->tag != py::Value::Tag::Object) return;
        void* handle = new_handle(v->obj);
        read(handle);
        free_handle(handle);
    };
    with(given(options, "PageSize"), [&](void* size) {
        s.pdf_page_width = get_double(size, "Width", 0), s.pdf_page_height = get_double(size, "Height", 0);
    });
    // Written as a negated range so that a NaN side is refused too, since each comparison with NaN
    // is false. A side of 0 passes and 14,400 itself does not.
    if (!(s.pdf_page_width >= 0 && s.pdf_page_width < 14400 && s.pdf_page_height >= 0 && s.pdf_page_height < 14400))
        refuse("PDF", "PageSize", "a page is more than 0 and less than 14,400 points a side");
    with(given(options, "PdfDocumentInfo"), [&](void* info) {
        for (const char* key : {"Title", "Author", "Subject", "Keywords"})
            if (const py::Value* v = given(info, key); v != nullptr && !text(*v).empty()) s.pdf_info.emplace_back(key, text(*v));
    });
    with(given(options, "PdfCoreOptions"), [&](void* core) {
        int64_t compliance = get_int(core, "PdfCompliance", 0);
        if (compliance != 0) refuse("PDF", "PdfCompliance", std::to_string(compliance) + " (PDF 1.5 is written, no PDF/A)");
        int64_t quality = get_int(core, "JpegQuality", 0);
        if (quality < 0 || quality > 100) refuse("PDF", "JpegQuality", std::to_string(quality) + " (1 to 100)");
        // Unlike the JPEG export, 0 is handed on unchanged and no default is put in its place
        // here.
        s.pdf_jpeg_quality = int(quality);
    });
    refuse_unwritten(options, "PDF", {{"XmpData", -1, kNotWritten}});
}

// Whether the runtime type of the options object ends in `suffix` (its class name after the namespace).
bool options_of(void* options, const char* suffix) {
    const char* type = runtime_type(options);
    // The length test comes first because the comparison starts k characters before the end, which
    // would lie outside a shorter type name. The suffixes passed in begin with a dot, so only a
    // whole class name matches.
    size_t n = std::strlen(type), k = std::strlen(suffix);
    return n >= k && std::strcmp(type + n - k, suffix) == 0;
}

}  // namespace

// JPEG 2000 options count among them, so that a save with them fails saying why instead of writing
// another format.
bool raster_options(void* options) {
    // Keep this list in step with the chain in export_settings: a new format needs an entry in
    // both.
    for (const char* suffix : {".PngOptions", ".JpegOptions", ".BmpOptions", ".TiffOptions", ".GifOptions", ".PdfOptions",
                               ".Jpeg2000Options"})
        if (options_of(options, suffix)) return true;
    return false;
}

// Expects an options object that raster_options has accepted. The last branch takes whatever the
// others did not match for JPEG 2000, so another type would be refused with that message.
psdfile::ExportSettings export_settings(void* options) {
    using Format = psdfile::ExportSettings::Format;
    psdfile::ExportSettings s;
    // The comma joins the two steps into one statement, so both belong to the `if`. The format
    // functions throw on a setting they refuse, and then no settings are returned.
    if (options_of(options, ".PngOptions")) s.format = Format::Png, png_settings(options, s);
    else if (options_of(options, ".JpegOptions")) s.format = Format::Jpeg, jpeg_settings(options, s);
    else if (options_of(options, ".BmpOptions")) s.format = Format::Bmp, bmp_settings(options, s);
    else if (options_of(options, ".TiffOptions")) s.format = Format::Tiff, tiff_settings(options, s);
    else if (options_of(options, ".GifOptions")) s.format = Format::Gif, gif_settings(options, s);
    else if (options_of(options, ".PdfOptions")) s.format = Format::Pdf, pdf_settings(options, s);
    else throw psdfile::ExportError("JPEG 2000 files are not written by this library");
    return s;
}

}  // namespace standin::psd_files

// ---- the TIFF expected formats ----

namespace {

// What each expected format stands for: its compression, photometric interpretation and bits per sample
// (none set for the default, the stand-in's RGB with alpha, uncompressed).
struct Expected {
    int compression, photometric;
    // `bits` counts one sample, not a pixel: 3 samples of 8 bits make 24 bits a pixel.
    int samples, bits;
};
// The row number is the expected format's value, so rows must not be reordered and new ones go at
// the end. A compression of 0 marks the default, which is no TIFF compression number.
constexpr Expected kExpected[] = {
    {0, 0, 0, 0},  // DEFAULT
    {5, 1, 1, 1},   {5, 2, 3, 8},   {5, 2, 4, 8},   {5, 5, 4, 8},  // LZW: black and white, RGB, RGBA, CMYK
    {3, 0, 1, 1},   {4, 0, 1, 1},                                  // CCITT fax 3 and 4
    {8, 1, 1, 1},   {8, 2, 3, 8},   {8, 2, 4, 8},                  // deflate: black and white, RGB, RGBA
    {2, 0, 1, 1},                                                  // CCITT run lengths
    {7, 2, 3, 8},   {7, 6, 3, 8},                                  // JPEG: RGB, YCbCr
    {1, 1, 1, 1},   {1, 2, 3, 8},   {1, 2, 4, 8},                  // none: black and white, RGB, RGBA
};

void* expected_options(int32_t format, int32_t byte_order) {
    // The sign is tested before the cast, which would turn a negative format into a huge index.
    if (format < 0 || size_t(format) >= std::size(kExpected)) {
        raise("System.ArgumentOutOfRangeException", "Specified argument was out of the range of valid values. (Parameter 'expectedFormat')");
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::TiffOptions);
    if (made == nullptr) return nullptr;
    auto set = [made](const char* name, py::Value v) {
        // A name the new object has no property for is passed over silently, so a misspelt name
        // would go unnoticed.
        if (py::Value* slot = gen::property(made, name)) *slot = std::move(v);
    };
    set("ByteOrder", gen::of_int(byte_order));
    const Expected& e = kExpected[format];
    // The default carries only its byte order. With the rest unset, tiff_settings falls back to no
    // compression and RGB with alpha at the picture's depth.
    if (e.compression == 0) return made;
    set("Compression", gen::of_uint(uint64_t(e.compression)));
    set("Photometric", gen::of_uint(uint64_t(e.photometric)));
    coll::Values bits;
    // One element per sample, as tiff_settings expects. Format 3 (LZW, RGBA) gives 8,8,8,8, which
    // is one more than the three RGB colours and is thus read back as alpha.
    for (int k = 0; k < e.samples; ++k) bits.push_back(gen::of_uint(uint64_t(e.bits)));
    void* array = coll::new_items(runtime_name::uint16_array, true, std::move(bits));
    set("BitsPerSample", gen::of_handle(array));
    // The handle is released only after the property's value was made from it; releasing it
    // earlier would leave of_handle with a dead handle.
    if (array != nullptr) free_handle(array);
    set("SamplesPerPixel", gen::of_uint(uint64_t(e.samples)));
    set("BitsPerPixel", gen::of_int(e.samples * e.bits));
    // Four samples alone do not show alpha, as CMYK has four too; only RGB (photometric 2) with
    // four has an extra one.
    bool alpha = e.samples == 4 && e.photometric == 2;
    set("IsExtraSamplesPresent", gen::of_uint(alpha ? 1 : 0));
    if (alpha) set("AlphaStorage", gen::of_uint(2));  // unassociated
    set("PlanarConfiguration", gen::of_uint(1));
    // The JPEG rows produce an options object like any other. It is the save that refuses them,
    // when tiff_settings reads the compression.
    return made;
}

}  // namespace

void* behaviour::TiffOptions__ctor(int32_t format, int32_t byte_order) { return expected_options(format, byte_order); }
// Leaves the byte order at the value tiff_settings also assumes when none is given.
void* behaviour::TiffOptions__ctor(int32_t format) { return expected_options(format, 18761); }  // little-endian

// The JPEG quality is 1 to 100: another value is refused where it is given, not written as another.
void behaviour::JpegOptions__set_Quality(void* self, int32_t quality) {
    if (object_of(self) == nullptr) return;
    // Both ends are allowed: 1 and 100 are stored, 0 and 101 raise. The property is not touched on
    // a refusal, so it keeps its earlier value.
    if (quality < 1 || quality > 100) {
        raise("System.ArgumentOutOfRangeException",
              ("The JPEG quality must be from 1 to 100; " + std::to_string(quality) + " was given. (Parameter 'value')").c_str());
        return;
    }
    if (py::Value* slot = gen::property(self, "Quality")) *slot = gen::of_int(quality);
}
