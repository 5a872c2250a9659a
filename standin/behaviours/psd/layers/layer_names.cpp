// A layer's names: renaming a layer renames the name it shows too, unless it was given a display name of its
// own since it was made (that one is kept, and saved as its Unicode name).
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <standin/python_side.h>

#include "psd/documents.h"

using namespace standin;

void behaviour::Layer__set_Name(void* self, const PyStringArg* name) {
    py::Value value = gen::of_string(name);
    if (py::py_error_pending()) return;
    py::Value* slot = gen::property(self, "Name");
    if (slot == nullptr) return;
    *slot = value;
    py::Value* shown = gen::property(self, "DisplayName");
    py::Value* made = gen::property(self, documents::kDisplayNameAsMade);
    if (shown == nullptr || made == nullptr) return;
    bool own = shown->tag == py::Value::Tag::String &&
               (made->tag != py::Value::Tag::String || made->text != shown->text);
    if (own) return;
    *shown = value;
    *made = value;
}
