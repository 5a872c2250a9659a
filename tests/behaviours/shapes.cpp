// What the stand-in's test-only Polygon does beyond the defaults: it is its own outline.
#include <standin/generated.h>

using namespace standin;

void Polygon__call_000_Outline(void* self, PyObjectOutArg* out) {
    gen::fill_record(out, gen::of_handle(self));
}
