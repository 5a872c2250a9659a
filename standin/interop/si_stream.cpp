// The managed interop types SiApiStream. (Registered empty until written.)
#include "interop.h"

void register_si_stream() {}
