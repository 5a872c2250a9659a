// Registration of the stand-in interop assembly's managed types.
#pragma once

#include <standin/runtime.h>

#define INTEROP_ASSEMBLY "WrpInterop.Brimle.PSD"

void register_exchange_host();
void register_object_host();
void register_testing_types();

// Journals a call; returns true (with `status` set) when a test injected its outcome.
inline bool intercepted(const char* type, const char* member, const std::string& args, int& status) {
    return standin::enter(type, member, args, status);
}
