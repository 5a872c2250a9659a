// The pictures of documents, layers and images at their documents' depth.
#include "psd/psd_documents.h"

namespace standin::psd_files {

bool deep_picture(void* self, imaging::DeepImage& out) {
    (void)self, (void)out;
    return false;
}

}  // namespace standin::psd_files
