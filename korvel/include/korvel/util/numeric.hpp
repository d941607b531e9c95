#pragma once
// Numeric conversions shared by every reader and the engine: rounding halves away from zero and
// saturating float-to-integer conversion (values beyond the range give the extreme value, NaN gives
// 0, negative values give 0 for unsigned targets).

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace korvel {

// Nearest integer value, halves away from zero (2.5 -> 3, -2.5 -> -3); infinities and NaN come
// back unchanged, the sign of a zero result is kept. Computed from the exact fraction rather than
// with std::round, whose C runtimes disagree near halves (mingw's rounds 0.49999999999999994 to 1).
template <std::floating_point F>
inline F round_half_away(F x) {
    if (!std::isfinite(x)) return x;
    const F whole = std::trunc(x);
    const F fraction = x - whole;  // exact: both share the exponent range of x
    return std::fabs(fraction) >= F(0.5) ? whole + std::copysign(F(1), x) : whole;
}

// Truncates toward zero and saturates: beyond the range gives the extreme value, NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F x) {
    if (x != x) return I{0};
    constexpr I lo = std::numeric_limits<I>::min();
    constexpr I hi = std::numeric_limits<I>::max();
    // The bounds as F: `lo` is exact (0 or a power of two); hi + 1 is a power of two, so compare
    // against that to avoid the rounding of hi itself.
    constexpr F lo_f = static_cast<F>(lo);
    constexpr F hi_plus_one = static_cast<F>(hi / 2 + 1) * F(2);
    if (x <= lo_f) return lo;
    if (x >= hi_plus_one) return hi;
    return static_cast<I>(x);
}

// round_half_away then saturating_cast: the time keys of sample maps (round(t x 1000)).
template <std::integral I, std::floating_point F>
inline I round_saturating(F x) {
    return saturating_cast<I>(round_half_away(x));
}

// A millisecond time as the microsecond key of the motion maps: round(t x 1000), saturating.
inline std::int64_t ms_to_us_key(double timestamp_ms) {
    return round_saturating<std::int64_t>(timestamp_ms * 1000.0);
}

}  // namespace korvel
