// The managed interop types SiApiCntCollection, SiApiCntList, SiApiCollectionBase and SiApiReadOnlyCollectionBase. (Registered empty until written.)
#include "interop.h"

void register_si_collections() {}
