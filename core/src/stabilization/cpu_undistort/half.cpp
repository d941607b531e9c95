// Half-precision conversion: the F16C instructions where the processor has them (detected once),
// else a software conversion with the same results bit for bit.

#include <vantorix/core/stabilization/cpu_undistort.hpp>

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include "cpu_features.hpp"
#define VX_HAVE_F16C_PATH 1
#endif

namespace vantorix::core::cpu_undistort {

// Works on the bit pattern with integers only, so the result does not depend on the current
// floating-point rounding mode. After the exponent is rebiased, infinity and NaN, overflow,
// subnormal and normal results each take their own path.
std::uint16_t f32_to_f16_software(float v) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(v);
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t exp = (x >> 23) & 0xffu;
    const std::uint32_t mant = x & 0x7fffffu;
    if (exp == 0xff) {
        if (mant == 0) return sign | 0x7c00u;                                  // infinity
        // The forced quiet bit also keeps the significand nonzero, so a NaN whose payload sits
        // only in the low 13 bits cannot turn into infinity.
        return static_cast<std::uint16_t>(sign | 0x7e00u | (mant >> 13));     // quiet NaN, top bits kept
    }
    const int e = static_cast<int>(exp) - 127 + 15;
    if (e >= 31) return sign | 0x7c00u;  // beyond the half range
    if (e <= 0) {
        // subnormal half (or zero): shift the full significand, then round to nearest even
        if (e < -10) return sign;
        // At e = -10 the shift is 24 and h starts at 0: exactly 2^-25 is a tie and stays 0, while
        // anything larger in that binade rounds up to 1, the smallest subnormal.
        const std::uint32_t m = mant | 0x800000u;
        const int shift = 14 - e;  // 14..24
        std::uint32_t h = m >> shift;
        const std::uint32_t rest = m & ((1u << shift) - 1u);
        const std::uint32_t half = 1u << (shift - 1);
        if (rest > half || (rest == half && (h & 1u))) ++h;
        // Rounding up from 0x3ff gives 0x400, which is already the encoding of the smallest normal
        // half, so the carry needs no special case.
        return static_cast<std::uint16_t>(sign | h);
    }
    std::uint32_t h = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
    const std::uint32_t rest = mant & 0x1fffu;
    // For 65520, h is 0x7bff and rest is exactly 0x1000; the tie goes to even, giving 0x7c00.
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;  // may carry into the exponent, up to infinity
    return static_cast<std::uint16_t>(sign | h);
}

float f16_to_f32_software(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0x1f) {
        // infinity, or a NaN made quiet as the conversion instruction does
        bits = sign | 0x7f800000u | (mant << 13) | (mant != 0 ? 0x400000u : 0u);
    } else if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Shifts the leading one up to bit 10 and lowers the exponent to match. For h = 1 that
            // takes ten shifts, so e ends at 9 and the exponent field is 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3ffu) << 13);
        }
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(bits);
}

#ifdef VX_HAVE_F16C_PATH
namespace {
// The target attribute enables the instruction for this function alone, so call it only after
// checking g_has_f16c.
__attribute__((target("f16c"))) void f16c_to_half(const float* in, std::uint16_t* out) {
    // The explicit rounding mode overrides the one in MXCSR, which keeps ties going to even as in
    // the software path.
    const __m128i h = _mm_cvtps_ph(_mm_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), h);
}
__attribute__((target("f16c"))) void f16c_to_float(const std::uint16_t* in, float* out) {
    // Loads just eight bytes, the size of four halves, so it does not read past the array.
    _mm_storeu_ps(out, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))));
}
const bool g_has_f16c = cpu_features().f16c;
}  // namespace
#else
namespace {
constexpr bool g_has_f16c = false;
}
#endif

bool uses_f16c() { return g_has_f16c; }

std::array<std::uint16_t, 4> f32x4_to_f16x4(std::array<float, 4> v) {
    std::array<std::uint16_t, 4> out;
#ifdef VX_HAVE_F16C_PATH
    if (g_has_f16c) {
        f16c_to_half(v.data(), out.data());
        return out;
    }
#endif
    for (std::size_t i = 0; i < 4; ++i) out[i] = f32_to_f16_software(v[i]);
    return out;
}

std::array<float, 4> f16x4_to_f32x4(std::array<std::uint16_t, 4> h) {
    std::array<float, 4> out;
#ifdef VX_HAVE_F16C_PATH
    if (g_has_f16c) {
        f16c_to_float(h.data(), out.data());
        return out;
    }
#endif
    for (std::size_t i = 0; i < 4; ++i) out[i] = f16_to_f32_software(h[i]);
    return out;
}

}  // namespace vantorix::core::cpu_undistort
