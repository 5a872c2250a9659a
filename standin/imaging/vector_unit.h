// Which vector unit the imaging loops run on: the choice among the units their Highway code is compiled for
// (the baseline, SSE4 and AVX2 on x86), made from the processor's own report so that no Highway library is
// linked. Include after hwy/highway.h, in a file's HWY_ONCE part.
#pragma once

#include <cstdlib>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

#if HWY_TARGETS & HWY_AVX2
#define IMAGING_AVX2(F) &N_AVX2::F
#else
#define IMAGING_AVX2(F) nullptr
#endif
#if HWY_TARGETS & HWY_SSE4
#define IMAGING_SSE4(F) &N_SSE4::F
#else
#define IMAGING_SSE4(F) nullptr
#endif
// The kernel F (compiled in this file's Highway namespaces) of the widest unit compiled that the processor has.
#define IMAGING_VECTOR(F) \
    ::imaging::pick_unit<decltype(&HWY_STATIC_DISPATCH(F))>(IMAGING_AVX2(F), IMAGING_SSE4(F), &HWY_STATIC_DISPATCH(F))

namespace imaging {

// The unit this processor has: 2 AVX2 (with BMI, BMI2, FMA and F16C, as Highway's AVX2 code uses them), 1
// SSE4 (with CLMUL and AES), 0 the baseline; the system must save the AVX registers for 2.
inline int vector_unit() {
    static const int best = [] {
#if HWY_ARCH_X86
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
        const bool sse4 = (c >> 19 & 1) && (c >> 20 & 1) && (c >> 1 & 1) && (c >> 25 & 1);
        const bool avx = (c >> 27 & 1) && (c >> 28 & 1) && (c >> 12 & 1) && (c >> 29 & 1);
        unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
        const bool avx2 = __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) && (b7 >> 5 & 1) && (b7 >> 3 & 1) && (b7 >> 8 & 1);
        bool saved = false;
        if (avx) {
            unsigned lo = 0, hi = 0;
            __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            saved = (lo & 6u) == 6u;
        }
        return avx && avx2 && saved && sse4 ? 2 : sse4 ? 1 : 0;
#else
        return 0;
#endif
    }();
    return best;
}

// Of a kernel's versions (null where that unit is not compiled), the widest this processor runs.
template <class Fn>
Fn pick_unit(Fn avx2, Fn sse4, Fn base) {
    const int u = vector_unit();
    return u >= 2 && avx2 != nullptr ? avx2 : u >= 1 && sse4 != nullptr ? sse4 : base;
}

// Whether BRIMLE_STANDIN_SCALAR_IMAGING asks for the scalar loops (the tests' control that runs the
// references the vector loops must equal).
inline bool scalar_imaging() {
    const char* v = std::getenv("BRIMLE_STANDIN_SCALAR_IMAGING");
    return v != nullptr && *v != 0 && *v != '0';
}

}  // namespace imaging
