// The stand-in's TIFF rationals, unsigned and signed: one set of behaviours for both (family TiffRationals).
#include "streams/containers.h"

#include <standin/generated.h>
#include <behaviour/fileformats_tiff.h>
#include <behaviour/fileformats_tiff_filemanagement.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "interop.h"

#include "formats/tiff_values.h"

using namespace standin;
using namespace standin::tiff;

// ---- TiffRational, TiffSRational ----------------------------------------------------------------------------

// One set for both (family TiffRationals): the runtime type tells the unsigned from the signed.
void* behaviour::TiffRationals__shape_ctor(const char* runtime) { return new_rational(runtime, 0, 1); }
// A whole number is stored over a denominator of 1, so 7 becomes 7/1.
void* behaviour::TiffRationals__shape_ctor(const char* runtime, uint32_t value) {
    return new_rational(runtime, value, 1);
}
// Signed counterpart of the overload above, so that -3 arrives as -3/1 instead of being converted
// to a large unsigned number.
void* behaviour::TiffRationals__shape_ctor(const char* runtime, int32_t value) {
    return new_rational(runtime, value, 1);
}
// Both parts go on as given, with no reduction at this point: 2 and 4 are passed as 2 and 4, not
// as 1 and 2.
void* behaviour::TiffRationals__shape_ctor(const char* runtime, uint32_t nominator, uint32_t denominator) {
    return new_rational(runtime, nominator, denominator);
}
void* behaviour::TiffRationals__shape_ctor(const char* runtime, int32_t nominator, int32_t denominator) {
    return new_rational(runtime, nominator, denominator);
}
void* behaviour::TiffRationals__shape_ApproximateFraction(const char* runtime, double value, double epsilon) {
    return approximation(runtime, value, epsilon);
}
// Without a tolerance from the caller, kEpsilon applies, the same constant that getsa_Epsilon
// reports.
void* behaviour::TiffRationals__shape_ApproximateFraction(const char* runtime, double value) {
    return approximation(runtime, value, kEpsilon);
}
// The float's own rounding is part of the input: 0.1f is about 0.1000000015, and that number is
// approximated, not 0.1.
void* behaviour::TiffRationals__shape_ApproximateFraction(const char* runtime, float value, double epsilon) {
    return approximation(runtime, value, epsilon);
}
void* behaviour::TiffRationals__shape_ApproximateFraction(const char* runtime, float value) {
    return approximation(runtime, value, kEpsilon);
}
// Narrows the result that get_ValueD returns in full, so 1/3 keeps only about seven significant
// digits. The runtime name is unused because the handle alone gives the value.
float behaviour::TiffRationals__shape_get_Value(const char*, void* self) { return static_cast<float>(value_of(self)); }
double behaviour::TiffRationals__shape_get_ValueD(const char*, void* self) { return value_of(self); }
double behaviour::TiffRationals__shape_getsa_Epsilon(const char*) { return kEpsilon; }
