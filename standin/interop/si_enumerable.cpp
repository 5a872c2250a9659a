// The managed interop types SiApiDisposable, SiApiEnumerator and SiApiEnumerable. (Registered empty until written.)
#include "interop.h"

void register_si_enumerable() {}
