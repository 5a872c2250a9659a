// Whether a new document's pixels are ones the format and memory allow (rasters.h).
#include "images/images.h"

using namespace standin;
using namespace standin::images;

bool rasters::new_document_allowed(int64_t width, int64_t height) {
    // The large document format's largest side (a document beyond a PSD's saves as a PSB).
    constexpr int64_t kSide = 300000;
    for (auto [value, name] : {std::pair<int64_t, const char*>{width, "width"}, {height, "height"}})
        if (value > kSide) {
            raise("System.ArgumentOutOfRangeException",
                  ("A document's " + std::string(name) + " of " + std::to_string(value) +
                   " pixels is more than the format allows (300000 pixels a side). (Parameter '" + name + "')").c_str());
            return false;
        }
    return fits_in_memory(uint64_t(width) * uint64_t(height) * 4, pixels_text(int32_t(width), int32_t(height)));
}
