// PDF: the encoder of a one-page document showing the image, its alpha a soft mask.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "export.h"

namespace psdfile {

namespace {

// A PDF text string: UTF-16BE after its byte order mark, in hexadecimal.
std::string pdf_text(const std::string& utf8) {
    std::u16string units;
    for (size_t k = 0; k < utf8.size();) {
        uint32_t c = uint8_t(utf8[k]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
        for (int j = 1; j <= extra && k + j < utf8.size(); ++j) c = (c << 6) | (uint8_t(utf8[k + j]) & 0x3F);
        k += size_t(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(char16_t(0xD800 + (c >> 10))), units.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(char16_t(c));
        }
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "<FEFF";
    for (char16_t u : units)
        for (int shift : {12, 8, 4, 0}) out.push_back(kHex[(u >> shift) & 0xF]);
    return out + ">";
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 6) != Z_OK) throw ExportError("the PDF encoder failed");
    out.resize(size);
    return out;
}

// One page of the settings' size (in points) showing the image scaled to fit it, centred, its alpha a soft
// mask; the document information's texts in its information dictionary.

}  // namespace

std::vector<uint8_t> encode_pdf(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s) {
    claim(uint64_t(w) * h * 3, "the PDF's image");
    std::vector<uint8_t> colour(size_t(w) * h * 3), alpha(size_t(w) * h);
    std::vector<uint8_t> scratch(size_t(w) * 4);
    bool opaque = true;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* p = rgba.row(y, scratch.data());
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            size_t at = size_t(y) * w + x;
            colour[at * 3] = p[0], colour[at * 3 + 1] = p[1], colour[at * 3 + 2] = p[2], alpha[at] = p[3];
            opaque = opaque && p[3] == 255;
        }
    }
    double page_w = s.pdf_page_width > 0 ? s.pdf_page_width : w, page_h = s.pdf_page_height > 0 ? s.pdf_page_height : h;
    double scale = std::min(page_w / w, page_h / h), shown_w = w * scale, shown_h = h * scale;
    char number[64];
    auto num = [&](double v) {
        std::snprintf(number, sizeof number, "%.4f", v);
        return std::string(number);
    };
    std::vector<uint8_t> out;
    std::vector<size_t> offsets;
    auto put = [&](const std::string& text) { out.insert(out.end(), text.begin(), text.end()); };
    auto object = [&](const std::string& body, const std::vector<uint8_t>* stream = nullptr) {
        offsets.push_back(out.size());
        put(std::to_string(offsets.size()) + " 0 obj\n" + body);
        if (stream != nullptr) {
            put("\nstream\n");
            out.insert(out.end(), stream->begin(), stream->end());
            put("\nendstream");
        }
        put("\nendobj\n");
    };
    put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    std::string content = "q " + num(shown_w) + " 0 0 " + num(shown_h) + " " + num((page_w - shown_w) / 2) + " " +
                          num((page_h - shown_h) / 2) + " cm /Im0 Do Q\n";
    std::vector<uint8_t> content_bytes(content.begin(), content.end());
    std::vector<uint8_t> image, mask = opaque ? std::vector<uint8_t>() : deflated(alpha);
    if (s.pdf_jpeg_quality > 0) {  // the colour alone, as JPEG
        struct Colour final : RowSource {
            const std::vector<uint8_t>* rgb;
            uint32_t width;
            const uint8_t* row(uint32_t y, uint8_t* scratch) override {
                const uint8_t* p = rgb->data() + size_t(y) * width * 3;
                for (uint32_t x = 0; x < width; ++x, p += 3)
                    scratch[4 * x] = p[0], scratch[4 * x + 1] = p[1], scratch[4 * x + 2] = p[2], scratch[4 * x + 3] = 255;
                return scratch;
            }
        } rows;
        rows.rgb = &colour, rows.width = w;
        ExportSettings jpeg;
        jpeg.jpeg_quality = s.pdf_jpeg_quality;
        image = in_memory([&](ByteSink& o) { encode_jpeg(rows, w, h, jpeg, o); });
    } else {
        image = deflated(colour);
    }
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page_w) + " " + num(page_h) +
           "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    object("<< /Length " + std::to_string(content_bytes.size()) + " >>", &content_bytes);
    std::string image_dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                             std::to_string(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " +
                             (s.pdf_jpeg_quality > 0 ? "/DCTDecode" : "/FlateDecode");
    object(image_dict + (opaque ? "" : " /SMask 6 0 R") + " /Length " + std::to_string(image.size()) + " >>", &image);
    if (!opaque)
        object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
               " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(mask.size()) +
               " >>", &mask);
    std::string info = "<<";
    for (const auto& [key, text] : s.pdf_info) info += " /" + key + " " + pdf_text(text);
    object(info + " >>");
    size_t xref = out.size();
    char entry[32];
    put("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (size_t at : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        put(entry);
    }
    put("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /Info " + std::to_string(offsets.size()) +
        " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return out;
}

}  // namespace psdfile
