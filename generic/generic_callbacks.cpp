// The 100 generic read-back callbacks (one-entry tables) handed to managed code at start-up.
#include "generic_callbacks.h"

namespace {
// Entry k < 50 reads a list of array tag k, entry 50 + k a sequence; null until the tag's callback exists.
void** m_all_py_generic_callbacks[100] = {};
}  // namespace

void*** get_all_pygn_generic_callbacks() { return m_all_py_generic_callbacks; }
