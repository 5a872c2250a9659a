// Plain managed types that tests instantiate through the controls: one class and one value type.
#include "interop.h"

void register_testing_types() {
    standin::register_type(INTEROP_ASSEMBLY, "Brimle.Kovrin.Testing.SampleObject", standin::Kind::Class,
                           "System.Object");
    standin::register_type(INTEROP_ASSEMBLY, "Brimle.Kovrin.Testing.SampleValue", standin::Kind::Struct,
                           "System.ValueType");
}
