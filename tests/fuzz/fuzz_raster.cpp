// Fuzz target: the raster formats' identification and the dispatch to the five decoders over any bytes. A
// format is told from the first bytes alone; a file that decodes is one whose header the identification
// accepts (what can_load answers), and its pixels are whole and within the budget of its size.
#include <cstdio>
#include <cstdlib>

#include "standin/psdfile/raster_formats.h"

using namespace psdfile;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t prefix = size < kFormatPrefixBytes ? size : kFormatPrefixBytes;
    uint64_t format = identify(data, size);
    if (identify(data, prefix) != format) fail("the format depends on bytes past the prefix");
    bool header = can_decode(data, size);
    if (can_decode(data, prefix) != header) fail("the header test depends on bytes past the prefix");
    if (header && !decodes(format)) fail("a header accepted for a format no decoder reads");
    for (bool strict : {false, true}) {
        DecodeOptions options;
        options.strict = strict;
        Raster8 r;
        try {
            r = decode_raster(data, size, options);
        } catch (const LoadError&) {
            r = Raster8{};
        }
        if (r.width != 0 && !header) fail("a file decodes whose header the identification refuses");
        if (r.width != 0 && (r.height == 0 || r.rgba.size() != size_t(r.width) * r.height * 4))
            fail("the pixels are not the image's size");
        if (r.width != 0) {
            try {
                check_raster_size(r.width, r.height, size);
            } catch (const LoadError&) {
                fail("the pixels are more than the file's size justifies");
            }
        }
        // Decoded straight into planes, a file gives what it gives as RGBA, or fails as it fails.
        options.planes = true;
        Raster8 p;
        try {
            p = decode_raster(data, size, options);
        } catch (const LoadError&) {
            p = Raster8{};
        }
        if ((p.width != 0) != (r.width != 0)) fail("a file decodes into planes or RGBA only");
        if (r.width == 0 || !p.planes_only()) continue;
        if (p.width != r.width || p.height != r.height || p.deep.width != int32_t(r.width) ||
            p.deep.height != int32_t(r.height) || p.deep.plane_count() != 4)
            fail("the planes are not the image's size");
        for (size_t k = 0; k < p.deep.count(); ++k)
            for (int c = 0; c < 4; ++c)
                if (p.deep.planes[size_t(c)].data()[k] != r.rgba[k * 4 + size_t(c)]) fail("the planes differ from the RGBA pixels");
    }
    return 0;
}
