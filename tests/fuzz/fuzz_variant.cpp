// Fuzz target: the variant classifier over any Python value.
#include "harness.h"
#include "runtime/variant.h"

void one_input(PyObject* v, const uint8_t*, size_t) {
    VariantArg out{};
    fuzz::status(fn_conv_py_variant_to_clr_variant(v, &out), "variant");
}
