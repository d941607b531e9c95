#pragma once
// Which vector instructions the processor and the operating system let the warp use, asked once.
// Read from CPUID and XCR0 directly rather than through __builtin_cpu_supports, which clang 16
// (the fuzz build's compiler) does not know "f16c" in.

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace vantorix::core::cpu_undistort {

struct CpuFeatures {
    bool f16c = false;
    bool avx2 = false;
};

inline CpuFeatures detect_cpu_features() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    // VEX-encoded instructions need the operating system to save the AVX registers.
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return f;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) return f;
    f.f16c = (c & bit_F16C) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.avx2 = (b & bit_AVX2) != 0;
    return f;
}

inline const CpuFeatures& cpu_features() {
    static const CpuFeatures features = detect_cpu_features();
    return features;
}

}  // namespace vantorix::core::cpu_undistort
#endif
