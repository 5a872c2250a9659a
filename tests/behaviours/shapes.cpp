// What the stand-in's test-only Polygon does beyond the defaults: it is its own outline.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/shapes.h>

using namespace standin;

void test_behaviour::Polygon__Outline(void* self, PyObjectOutArg* out) {
    gen::fill_record(out, gen::of_handle(self));
}

// A gallery holds three shapes, made on each read.
static int gallery_item(void* self, int32_t index, void** out) {
    if (object_of(self) == nullptr) return -1;
    if (index < 0 || index >= 3) return 2;
    *out = gen::new_instance("Testing.Shapes.Shape");
    return 0;
}

int test_behaviour::Gallery__btp_SqGetItem(void* self, int32_t index, void** out) {
    return gallery_item(self, index, out);
}
int test_behaviour::Gallery__btp_SqGetItemNoCheck(void* self, int32_t index, void** out) {
    return gallery_item(self, index, out);
}

// A counter adds one to the value it is given and makes the kind round.
void test_behaviour::Counter__Bump(void* self, int32_t* value, int32_t* kind) {
    if (object_of(self) == nullptr) return;
    *value += 1;
    *kind = 1;
}

void test_behaviour::Frame__Framed(void* self, PyObjectOutArg* out) { gen::fill_record(out, gen::of_handle(self)); }

// A bag is a managed list: the interop list members work on it.
void* test_behaviour::Bag__ctor() { return coll::new_items("Testing.Shapes.Bag", false); }

// A buffer fills and sums byte ranges, checking the range against the buffer as managed code does.
static bool byte_range(const PyBytesArg* data, int32_t offset, int32_t count) {
    if (data == nullptr || data->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'buffer')");
        return false;
    }
    if (offset < 0 || count < 0) {
        raise("System.ArgumentOutOfRangeException", "Non-negative number required.");
        return false;
    }
    if (int64_t(offset) + count > data->length) {
        raise("System.ArgumentException", "Offset and length were out of bounds for the array.");
        return false;
    }
    return true;
}

void test_behaviour::Buffer__Fill(void* self, const PyBytesArg* data, int32_t offset, int32_t count, uint8_t value) {
    if (object_of(self) == nullptr || !byte_range(data, offset, count)) return;
    for (int32_t k = 0; k < count; ++k) static_cast<uint8_t*>(data->data)[offset + k] = value;
}

int32_t test_behaviour::Buffer__Total(void* self, const PyBytesArg* data, int32_t offset, int32_t count) {
    if (object_of(self) == nullptr || !byte_range(data, offset, count)) return 0;
    int32_t total = 0;
    for (int32_t k = 0; k < count; ++k) total += static_cast<const uint8_t*>(data->data)[offset + k];
    return total;
}

// The stream it is given: a Python file object comes back as itself, a managed stream as a new handle.
void test_behaviour::Buffer__Echo(void* self, const VariantArg* stream, PyCollectionArg* out) {
    if (object_of(self) == nullptr) return;
    if (stream->kind == VARIANT_HANDLE_PY_DRIVEN) {
        out->kind = 2;  // the Python object itself
        out->out.handle = stream->ptr;
        return;
    }
    gen::fill_out(out, gen::of_handle(stream->ptr));
}

// A meter adds the two ints it is given, by either member the benchmarks call.
int32_t test_behaviour::Meter__Add(void* self, int32_t a, int32_t b) {
    return object_of(self) != nullptr ? int32_t(uint32_t(a) + uint32_t(b)) : 0;
}
int32_t test_behaviour::Meter__Pick__int32_int32(void* self, int32_t a, int32_t b) { return test_behaviour::Meter__Add(self, a, b); }
