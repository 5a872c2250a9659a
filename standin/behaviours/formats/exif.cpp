// What the stand-in's EXIF data classes do beyond keeping their properties: removing a tag clears the
// property that holds it, and JPEG EXIF data serialises its first image directory as an EXIF block
// ("Exif", two zero bytes, then a little-endian TIFF header and one directory of the tags that are set).
#include <standin/generated.h>
#include <behaviour/exif.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

// Clears EXIF properties by tag number and turns those that are set into a block of bytes. Both
// jobs work from constant tables tying tag numbers to property names: removal searches
// kTagProperties, serialisation walks the shorter kDirectory. The values themselves stay in the
// managed object and are reached by name. The two jobs meet in the null value: removal stores one,
// and field_bytes takes it as not set, so a removed tag drops out of the next serialisation.
// Serialisation gathers the set values first, because their number decides where the data area
// starts.
struct TagProperty {
    uint16_t tag;
    const char* property;
};

// The EXIF tag numbers and the managed properties that hold them.
const TagProperty kTagProperties[] = {
    {256, "ImageWidth"},
    {257, "ImageLength"},
    {258, "BitsPerSample"},
    {259, "Compression"},
    {262, "PhotometricInterpretation"},
    {270, "ImageDescription"},
    {271, "Make"},
    {272, "Model"},
    {274, "Orientation"},
    {277, "SamplesPerPixel"},
    {282, "XResolution"},
    {283, "YResolution"},
    {284, "PlanarConfiguration"},
    {296, "ResolutionUnit"},
    {301, "TransferFunction"},
    {305, "Software"},
    {306, "DateTime"},
    {315, "Artist"},
    {318, "WhitePoint"},
    {319, "PrimaryChromaticities"},
    {529, "YCbCrCoefficients"},
    {530, "YCbCrSubSampling"},
    {531, "YCbCrPositioning"},
    {532, "ReferenceBlackWhite"},
    {33432, "Copyright"},
    {33434, "ExposureTime"},
    {33437, "FNumber"},
    {34850, "ExposureProgram"},
    {34852, "SpectralSensitivity"},
    {34855, "PhotographicSensitivity"},
    {34856, "OECF"},
    {36864, "ExifVersion"},
    {36867, "DateTimeOriginal"},
    {36868, "DateTimeDigitized"},
    {37121, "ComponentsConfiguration"},
    {37122, "CompressedBitsPerPixel"},
    {37377, "ShutterSpeedValue"},
    {37378, "ApertureValue"},
    {37379, "BrightnessValue"},
    {37380, "ExposureBiasValue"},
    {37381, "MaxApertureValue"},
    {37382, "SubjectDistance"},
    {37383, "MeteringMode"},
    {37384, "LightSource"},
    {37385, "Flash"},
    {37386, "FocalLength"},
    {37396, "SubjectArea"},
    {37510, "UserComment"},
    {37520, "SubsecTime"},
    {37521, "SubsecTimeOriginal"},
    {37522, "SubsecTimeDigitized"},
    {40960, "FlashpixVersion"},
    {40961, "ColorSpace"},
    {40964, "RelatedSoundFile"},
    {41483, "FlashEnergy"},
    {41484, "SpatialFrequencyResponse"},
    {41486, "FocalPlaneXResolution"},
    {41487, "FocalPlaneYResolution"},
    {41488, "FocalPlaneResolutionUnit"},
    {41492, "SubjectLocation"},
    {41493, "ExposureIndex"},
    {41495, "SensingMethod"},
    {41728, "FileSource"},
    {41729, "SceneType"},
    {41730, "CFAPattern"},
    {41985, "CustomRendered"},
    {41986, "ExposureMode"},
    {41987, "WhiteBalance"},
    {41988, "DigitalZoomRatio"},
    {41989, "FocalLengthIn35MmFilm"},
    {41990, "SceneCaptureType"},
    {41991, "GainControl"},
    {41992, "Contrast"},
    {41993, "Saturation"},
    {41994, "Sharpness"},
    {41995, "DeviceSettingDescription"},
    {41996, "SubjectDistanceRange"},
    {42016, "ImageUniqueID"},
    {0, "GPSVersionID"},
    {1, "GPSLatitudeRef"},
    {2, "GPSLatitude"},
    {3, "GPSLongitudeRef"},
    {4, "GPSLongitude"},
    {5, "GPSAltitudeRef"},
    {6, "GPSAltitude"},
    {7, "GPSTimestamp"},
    {8, "GPSSatellites"},
    {9, "GPSStatus"},
    {10, "GPSMeasureMode"},
    {11, "GPSDOP"},
    {12, "GPSSpeedRef"},
    {13, "GPSSpeed"},
    {14, "GPSTrackRef"},
    {15, "GPSTrack"},
    {16, "GPSImgDirectionRef"},
    {17, "GPSImgDirection"},
    {18, "GPSMapDatum"},
    {19, "GPSDestLatitudeRef"},
    {20, "GPSDestLatitude"},
    {21, "GPSDestLongitudeRef"},
    {22, "GPSDestLongitude"},
    {23, "GPSDestBearingRef"},
    {24, "GPSDestBearing"},
    {25, "GPSDestDistanceRef"},
    {26, "GPSDestDistance"},
    {27, "GPSProcessingMethod"},
    {28, "GPSAreaInformation"},
    {29, "GPSDateStamp"},
    {30, "GPSDifferential"},
    {40962, "PixelXDimension"},
    {40963, "PixelYDimension"},
    {42240, "Gamma"},
    {34864, "SensitivityType"},
    {34865, "StandardOutputSensitivity"},
    {34866, "RecommendedExposureIndex"},
    {34867, "ISOSpeed"},
    {34868, "ISOSpeedLatitudeYYY"},
    {34869, "ISOSpeedLatitudeZZZ"},
    {42032, "CameraOwnerName"},
    {42033, "BodySerialNumber"},
    {42035, "LensMake"},
    {42036, "LensModel"},
    {42037, "LensSerialNumber"},
    {42034, "LensSpecification"},
    {37500, "MakerNoteRawData"},
};

// The largest EXIF segment of a JPEG file: its 16-bit length counts itself.
constexpr int32_t kMaxExifSegmentSize = 65533;

void remove_tag(void* self, uint16_t tag) {
    // A linear search by number, so the table needs no order, but a number may stand in it only
    // once: the loop returns at the first match, and a second row for the same tag would not be
    // reached.
    for (const TagProperty& t : kTagProperties) {
        if (t.tag != tag) continue;
        // A default Value has the null tag, which is what field_bytes tests for. Removing 271
        // therefore nulls "Make", and the next serialised directory has one entry fewer.
        if (Value* slot = gen::property(self, t.property)) *slot = Value();
        return;
    }
    if (object_of(self) == nullptr) return;
    // A tag no property holds is not present: nothing to remove.
}

// The tags of the first image directory that serialisation writes, with their TIFF field types.
enum Field : uint16_t { Ascii = 2, Short = 3, Long = 4, Rational = 5 };
// A row pairs a property with the field type its value is converted to. Being in kTagProperties is
// not enough to be serialised: 33437 (FNumber) can be removed but has no row here, so it is not
// written.
struct DirectoryTag {
    uint16_t tag;
    const char* property;
    Field field;
};
// Rows must stay in ascending tag order. TIFF requires sorted directory entries, and the
// serialiser writes them in table order without sorting, so a new tag goes in at its numeric
// place.
const DirectoryTag kDirectory[] = {
    {256, "ImageWidth", Long},          {257, "ImageLength", Long},
    {259, "Compression", Short},        {262, "PhotometricInterpretation", Short},
    {270, "ImageDescription", Ascii},   {271, "Make", Ascii},
    {272, "Model", Ascii},              {274, "Orientation", Short},
    {277, "SamplesPerPixel", Short},    {282, "XResolution", Rational},
    {283, "YResolution", Rational},     {284, "PlanarConfiguration", Short},
    {296, "ResolutionUnit", Short},     {305, "Software", Ascii},
    {306, "DateTime", Ascii},           {315, "Artist", Ascii},
    {33432, "Copyright", Ascii},
};

// Low byte first, to agree with the "II" mark in the header: 274 (0x0112) goes out as 12 01. Bits
// above the sixteenth are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, so 38 becomes 26 00 00 00. Swapping the two calls would break each
// offset and count in the block.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The bytes of a property's value in its field type; false when the property is not set.
bool field_bytes(void* self, const DirectoryTag& t, std::vector<uint8_t>& out, uint32_t& count) {
    Value* slot = gen::property(self, t.property);
    // No slot and a null slot both mean that the tag is left out, rather than written with an
    // empty value.
    if (slot == nullptr || slot->tag == Value::Tag::Null) return false;
    out.clear();
    switch (t.field) {
    case Ascii:
        // EXIF text is ASCII, so each UTF-16 unit from 0x80 up turns into one question mark; a
        // character stored as a surrogate pair gives two.
        for (char16_t c : slot->text) out.push_back(c < 0x80 ? static_cast<uint8_t>(c) : '?');
        // The closing zero is part of the value and is counted: "Canon" gives six bytes and a
        // count of 6, and an empty text that is set still gives one byte.
        out.push_back(0);
        count = static_cast<uint32_t>(out.size());
        return true;
    case Short: put16(out, static_cast<uint32_t>(gen::int_of(*slot))); count = 1; return true;
    case Long: put32(out, static_cast<uint32_t>(gen::int_of(*slot))); count = 1; return true;
    case Rational: {
        // A rational must be an object whose properties can be looked up. Anything else counts as
        // not set, so the entry is skipped and the rest of the directory is still written.
        if (slot->tag != Value::Tag::Object || slot->obj == nullptr) return false;
        auto* r = dynamic_cast<gen::Instance*>(slot->obj);
        if (r == nullptr) return false;
        // Reads one half of the fraction, with 0 for a half the object does not carry. The pair
        // makes eight bytes but a count of 1, since TIFF counts values and not bytes.
        auto part = [r](const char* name) {
            auto it = r->props.find(name);
            return it != r->props.end() ? static_cast<uint32_t>(it->second.i) : 0u;
        };
        put32(out, part("Nominator"));
        put32(out, part("Denominator"));
        count = 1;
        return true;
    }
    }
    return false;
}

}  // namespace

void behaviour::ExifData__RemoveTag__ExifProperties(void* self, uint16_t tag) { remove_tag(self, tag); }
void behaviour::ExifData__RemoveTag__uint16(void* self, uint16_t tag_id) { remove_tag(self, tag_id); }

int32_t behaviour::JpegExifData__getsa_MaxExifSegmentSize() { return kMaxExifSegmentSize; }

void* behaviour::JpegExifData__SerializeExifData(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    // One directory entry held back until all are known: the offsets written into the directory
    // depend on how many entries there are.
    struct Written {
        uint16_t tag;
        Field field;
        uint32_t count;
        std::vector<uint8_t> bytes;
    };
    std::vector<Written> entries;
    for (const DirectoryTag& t : kDirectory) {
        Written e{t.tag, t.field, 0, {}};
        if (field_bytes(self, t, e.bytes, e.count)) entries.push_back(std::move(e));
    }
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    // Offsets count from the TIFF header: 8 bytes of header, 2 for the entry count, 12 per entry
    // and 4 for the next-directory offset. Two entries put the data at 8 + 2 + 24 + 4 = 38.
    const uint32_t data_start = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint8_t> data;
    put16(tiff, static_cast<uint32_t>(entries.size()));
    for (const Written& e : entries) {
        put16(tiff, e.tag);
        put16(tiff, e.field);
        put32(tiff, e.count);
        // A value of up to four bytes sits in the entry itself, at the front of the field with
        // zeros after it. Orientation 1 is stored as 01 00 00 00; a reader would take an offset
        // here for the value.
        if (e.bytes.size() <= 4) {
            std::vector<uint8_t> inline_value = e.bytes;
            inline_value.resize(4, 0);
            tiff.insert(tiff.end(), inline_value.begin(), inline_value.end());
        } else {
            // The offset is taken before the bytes are appended, so it points at their start. With
            // Make "Canon" and Orientation set, Make gets offset 38 and the TIFF part ends at 44.
            put32(tiff, data_start + static_cast<uint32_t>(data.size()));
            data.insert(data.end(), e.bytes.begin(), e.bytes.end());
            // Keeps the next value on an even offset, as TIFF asks; data_start is even for any
            // number of entries. The pad byte is not in the entry's count.
            if (data.size() % 2) data.push_back(0);
        }
    }
    put32(tiff, 0);  // no next directory
    tiff.insert(tiff.end(), data.begin(), data.end());
    Value out;
    out.tag = Value::Tag::Bytes;
    // The prefix is added last because the offsets do not include it. Putting it into the tiff
    // buffer earlier would shift each of them by six.
    out.bytes = {'E', 'x', 'i', 'f', 0, 0};
    out.bytes.insert(out.bytes.end(), tiff.begin(), tiff.end());
    // The limit covers the prefix as well as the TIFF part, since both share the one segment.
    if (out.bytes.size() > static_cast<size_t>(kMaxExifSegmentSize)) {
        raise("System.InvalidOperationException", "The EXIF data is larger than one EXIF segment.");
        return nullptr;
    }
    return gen::bytes_result(out);
}
