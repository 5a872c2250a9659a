// The headers every generated unit of the module reads first, precompiled once per build (the build
// names this header; no unit includes it): the contract, the converters, the interop types and the
// sibling capsules.
#pragma once

#include "runtime/contract.h"
#include "runtime/clr_object.h"
#include "runtime/number_conv.h"
#include "runtime/string_conv.h"
#include "runtime/bytes_conv.h"
#include "runtime/datetime_conv.h"
#include "runtime/decimal_conv.h"
#include "runtime/variant.h"
#include "runtime/interop_array.h"
#include "runtime/interop_collection.h"
#include "runtime/interop_enumerable.h"
#include "runtime/interop_stream.h"
#include "runtime/interop_types.h"
#include "host/siblings.h"

// datetime.h defines a capsule pointer of its own in every unit, which nothing reads (datetime_conv.h).
// GCC loses the pragma that quiets its unused-variable warning when the header is precompiled; this
// reference keeps the pointer used.
[[maybe_unused]] static PyDateTime_CAPI* const* const wrpPy_unused_datetime_capi = &PyDateTimeAPI;
