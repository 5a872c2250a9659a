// The stand-in's integer range: its start, count and delta, its items as a managed int array, one item by
// index, and the static range of numbers it makes.
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

#include "common/colour_values.h"
#include "common/properties.h"

#include <cstdint>
#include <new>
#include <vector>

using namespace standin;
using namespace standin::props;

// ==== IntRange ========================================================================================
// The items of a range: start, start + step, ... (wrapping to 32 bits) for a count, a negative count
// being refused, or the int array given. The counted form is kept as start, count and step until its
// items are first needed; the items then live in an int array which the range property returns itself,
// so that writes to it are writes to the range.

namespace {

void* new_range(int32_t start, int32_t count, int32_t delta) {
    if (count < 0) {
        raise("System.ArgumentOutOfRangeException", "The count of a range cannot be negative.");
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::IntRange);
    if (made != nullptr) put_int(made, "Start", start), put_int(made, "Count", count), put_int(made, "Delta", delta);
    return made;
}

// The slot of the range's item array, made from the counted form on first use; null with a managed
// exception pending.
py::Value* range_slot(void* self) {
    py::Value* slot = gen::property(self, "Range");
    if (slot == nullptr || slot->tag != py::Value::Tag::Null) return slot;
    int64_t start = get_int(self, "Start"), count = get_int(self, "Count"), delta = get_int(self, "Delta");
    try {
        std::vector<uint32_t> items;
        for (int64_t k = 0; k < count; ++k) items.push_back(static_cast<uint32_t>(start + k * delta));
        return item_of(colours::new_int_array(items), *slot) ? slot : nullptr;
    } catch (const std::bad_alloc&) {
        raise("System.OutOfMemoryException", "The items of the range do not fit in memory.");
        return nullptr;
    }
}

}  // namespace

void* behaviour::IntRange__ctor(int32_t p0, int32_t p1) { return new_range(p0, p1, 1); }
void* behaviour::IntRange__ctor(int32_t p0, int32_t p1, int32_t p2) { return new_range(p0, p1, p2); }
void* behaviour::IntRange__ctor(const VariantArg* p0) {
    py::Value array;
    if (!colours::int_array_arg(p0, "range", array)) return nullptr;
    void* made = gen::new_instance(runtime_name::IntRange);
    if (py::Value* slot = made != nullptr ? gen::property(made, "Range") : nullptr) *slot = array;
    return made;
}
// A new int array holding the item at `index`.
void* behaviour::IntRange__GetArrayOneItemFromIndex(void* self, int32_t p1) {
    py::Value* slot = range_slot(self);
    if (slot == nullptr) return nullptr;
    const coll::Values& items = *gen::array_values(*slot);
    if (!coll::in_range(items, p1)) {
        coll::raise_out_of_range();
        return nullptr;
    }
    return colours::new_int_array({static_cast<uint32_t>(gen::int_of(items[static_cast<size_t>(p1)]))});
}
void* behaviour::IntRange__get_Range(void* self) {
    py::Value* slot = range_slot(self);
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}
void behaviour::IntRange__set_Range(void* self, const VariantArg* p1) {
    py::Value array;
    if (!colours::int_array_arg(p1, "value", array)) return;
    if (py::Value* slot = gen::property(self, "Range")) *slot = array;
}
// The items start, start + delta, ... (count of them, wrapping to 32 bits) as a managed enumerable of int.
void behaviour::IntRange__GetRange(int32_t start, int32_t count, int32_t delta, PyCollectionArg* out) {
    if (count < 0) return raise("System.ArgumentOutOfRangeException", "The count of a range cannot be negative.");
    const Type* type = find_type("Brimle.Kovrin.Generic.Enumerable_A4A29720");
    if (type == nullptr) return raise("System.InvalidOperationException", "No enumerable of int.");
    std::vector<py::Value> items;
    for (int64_t k = 0; k < count; ++k)
        items.push_back(gen::of_int(static_cast<int32_t>(static_cast<uint32_t>(start + k * static_cast<int64_t>(delta)))));
    gen::fill_out(out, py::Value::of_object(new gen::Sequence(type, std::move(items))));
}
