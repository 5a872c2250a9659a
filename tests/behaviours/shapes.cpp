// What the stand-in's test-only Polygon does beyond the defaults: it is its own outline.
#include <standin/collections.h>
#include <standin/generated.h>

using namespace standin;

void Polygon__call_000_Outline(void* self, PyObjectOutArg* out) {
    gen::fill_record(out, gen::of_handle(self));
}

// A gallery holds three shapes, made on each read.
static int gallery_item(void* self, int32_t index, void** out) {
    if (object_of(self) == nullptr) return -1;
    if (index < 0 || index >= 3) return 2;
    *out = gen::new_instance("Testing.Shapes.Shape");
    return 0;
}

int Gallery__btp_SqGetItem(void* self, int32_t index, void** out) { return gallery_item(self, index, out); }
int Gallery__btp_SqGetItemNoCheck(void* self, int32_t index, void** out) { return gallery_item(self, index, out); }

// A counter adds one to the value it is given and makes the kind round.
void Counter__call_000_Bump(void* self, int32_t* value, int32_t* kind) {
    if (object_of(self) == nullptr) return;
    *value += 1;
    *kind = 1;
}

void Frame__call_000_Framed(void* self, PyObjectOutArg* out) { gen::fill_record(out, gen::of_handle(self)); }

// A bag is a managed list: the interop list members work on it.
void* Bag__ctor_000_Bag() { return coll::new_items("Testing.Shapes.Bag", false); }
