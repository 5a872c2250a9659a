// What the image members do to documents, layers and groups, told them once through their hook
// (images/document_hook.h); the geometry is document_geometry.cpp's.
#include "psd/document_operations.h"

#include "interop.h"

#include "images/document_hook.h"

using namespace standin;

void register_document_operations() {
    images::Documents documents;
    documents.geometry = document_operations::geometry;
    documents.layer_size = document_operations::layer_size;
    images::install(documents);
}
