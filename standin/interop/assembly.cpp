// Entry point of the stand-in interop assembly: registers every managed type it defines.
#include <standin/generated.h>

#include "interop.h"

void register_generated_types();
void register_generated_test_types();
void register_generated_generic_types();

STANDIN_API void standin_register_assembly() {
    register_exchange_host();
    register_object_host();
    register_testing_types();
    register_si_enumerable();
    register_si_stream();
    register_si_collections();
    register_si_arrays();
    register_generated_types();
    register_testing_implementers();
    register_nongeneric_collections();
    register_image_types();
    register_document_store();
    register_document_operations();
    register_generated_test_types();
    register_generated_generic_types();
    register_stream_behaviours();
    register_registry_behaviours();
    standin::control::set_object_factory([](const standin::Type* t) -> standin::Object* {
        return new standin::gen::Instance(t);
    });
}
