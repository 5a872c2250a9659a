// Interned identifier strings shared by converters, marks, stream callbacks and the version check.
#include "identifiers.h"

#define BRIMLE_DEFINE_IDENTIFIER(name, text) PyObject* name = nullptr;
BRIMLE_IDENTIFIERS(BRIMLE_DEFINE_IDENTIFIER)
#undef BRIMLE_DEFINE_IDENTIFIER

void fn_intern_identifiers() {
#define BRIMLE_INTERN_IDENTIFIER(name, text) name = PyUnicode_InternFromString(text);
    BRIMLE_IDENTIFIERS(BRIMLE_INTERN_IDENTIFIER)
#undef BRIMLE_INTERN_IDENTIFIER
}
