// Registration of the stand-in interop assembly's managed types.
#pragma once

#include <standin/runtime.h>

#define INTEROP_ASSEMBLY "WrpInterop.Brimle.PSD"

void register_exchange_host();
void register_object_host();
void register_testing_types();
// Test-only classes that implement interfaces of the generated types (after those are registered).
void register_testing_implementers();
// The test worker's member "Received": what its loader members were given
// (standin/behaviours/images/pixel_loaders.cpp).
void register_loader_records();
// The non-generic collections' object factories and entry collections (after the generated types).
void register_nongeneric_collections();
// The managed interop types "Brimle.Kovrin.Interop.SiApi...".
void register_si_enumerable();
void register_si_stream();
void register_si_collections();
void register_si_arrays();
// The hand-written behaviours' own types and object factories (standin/behaviours).
void register_stream_behaviours();
void register_registry_behaviours();
// The stand-in's own runtime types of images (registered after the generated ones).
void register_image_types();
// What the pixel store asks of the documents, told it once (behaviours/psd/deep_store.cpp).
void register_document_store();
// What the image members ask of documents, told them once (behaviours/psd/document_operations.cpp).
void register_document_operations();

// Journals a call; returns true (with `status` set) when a test injected its outcome.
inline bool intercepted(const char* type, const char* member, const std::string& args, int& status) {
    return standin::enter(type, member, args, status);
}
