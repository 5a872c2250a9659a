// Entry point of the stand-in interop assembly: registers every managed type it defines.
#include "interop.h"

void register_generated_types();

STANDIN_API void standin_register_assembly() {
    register_exchange_host();
    register_object_host();
    register_testing_types();
    register_generated_types();
}
