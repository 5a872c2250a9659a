// A handle that holds a second object besides its own for as long as it lives (runtime.cpp): an object read
// from another keeps that one alive while the caller holds it, without the two holding each other.
#pragma once

#include "standin/runtime.h"

namespace standin {

// new_handle(obj), holding `also` too (a reference of its own, released with the handle); `also` may be null.
void* new_handle_holding(Object* obj, Object* also);

}  // namespace standin
