// The managed interop types SiApiArray and SiApiArrayList. (Registered empty until written.)
#include "interop.h"

void register_si_arrays() {}
