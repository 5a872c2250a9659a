// The headers every generated unit of the stand-in's interop library reads first, precompiled once per
// build (the build names this header; no unit includes it): the runtime, its Python-side values and
// collections, and the support of the generated members.
#pragma once

#include <standin/generated.h>
#include "interop.h"
