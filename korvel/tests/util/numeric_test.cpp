/*
 * Checks rounding, conversion to integers and millisecond keys at the values where plain
 * arithmetic goes wrong. Halves round away from zero, conversions cut the fraction and clamp to
 * the target's range, and NaN becomes 0. The millisecond keys show both sides: they round halves
 * and clamp as well.
 */
#include "korvel/util/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(Numeric, RoundHalfAwayFromZero) {
    // The values next to halves are where C runtimes' std::round have differed.
    const std::pair<double, double> cases[] = {{2.5, 3.0},
                                               {-2.5, -3.0},
                                               {0.5, 1.0},
                                               {-0.5, -1.0},
                                               {1.4999999999999998, 1.0},
                                               {0.49999999999999994, 0.0},
                                               {-0.49999999999999994, -0.0},
                                               {2.4999999999999996, 2.0},
                                               {0.5000000000000001, 1.0},
                                               {4503599627370495.5, 4503599627370496.0},  // 2^52 - 0.5
                                               {-4503599627370495.5, -4503599627370496.0},
                                               {4503599627370497.0, 4503599627370497.0},  // no fraction left
                                               {1e300, 1e300},
                                               {5e-324, 0.0},
                                               {kInf, kInf},
                                               {-kInf, -kInf}};
    for (auto [x, r] : cases) {
        EXPECT_EQ(round_half_away(x), r) << x;
        // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign; -0.49999999999999994
        // must give negative zero.
        EXPECT_EQ(std::signbit(round_half_away(x)), std::signbit(r)) << x;
    }
    // NaN equals nothing, itself included, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(round_half_away(kNaN)));
    // 0.49999997f is the float just below one half, and 8388607.5f (2^23 - 0.5) is the largest
    // float that still has a fraction.
    const std::pair<float, float> floats[] = {{2.5f, 3.0f}, {-2.5f, -3.0f}, {0.49999997f, 0.0f}, {-0.49999997f, -0.0f},
                                              {8388607.5f, 8388608.0f}, {1.5f, 2.0f}};
    for (auto [x, r] : floats) EXPECT_EQ(round_half_away(x), r) << x;
    // Adding 0.5 and truncating would give 1 here, because the sum rounds up to 1.0 in double
    // arithmetic.
    EXPECT_EQ(round_saturating<std::int64_t>(0.49999999999999994), 0);
    EXPECT_EQ(round_saturating<std::int64_t>(-2.5), -3);
}

TEST(Numeric, SaturatingToSigned64) {
    // A plain cast of an out-of-range double is undefined behaviour, so the range has to be tested
    // before converting. 9.2233720368547748e18 is 2^63 - 1024, the largest double below the limit,
    // and must convert exactly.
    const std::pair<double, std::int64_t> cases[] = {
        {kNaN, 0},
        {kInf, kI64Max},
        {-kInf, kI64Min},
        {9.223372036854775807e18, kI64Max},  // 2^63 itself is out of range
        {9.2233720368547748e18, 9223372036854774784},
        {-9.223372036854775808e18, kI64Min},
        {-1e300, kI64Min},
        {-1.9, -1},
        {1.9, 1},
    };
    for (auto [x, r] : cases) EXPECT_EQ(saturating_cast<std::int64_t>(x), r) << x;
}

TEST(Numeric, SaturatingToNarrowAndUnsigned) {
    EXPECT_EQ(saturating_cast<std::uint8_t>(-5.0), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
    // The fraction is cut, so 255.9 gives 255 just as the clamped 300.0 does; -0.5 below gives 0
    // in the same way.
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturating_cast<std::int16_t>(-40000.0), -32768);
    EXPECT_EQ(saturating_cast<std::uint32_t>(kNaN), 0u);
    // This double is 2^64, one more than the largest 64-bit unsigned value.
    EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(-0.5), 0u);
    EXPECT_EQ(saturating_cast<std::int32_t>(3e9f), std::numeric_limits<std::int32_t>::max());
}

TEST(Numeric, MillisecondKeys) {
    EXPECT_EQ(ms_to_us_key(1.0005), 1001);  // the product is 1000.5
    EXPECT_EQ(ms_to_us_key(-0.0005), -1);   // halves away from zero
    EXPECT_EQ(ms_to_us_key(2.0), 2000);
    EXPECT_EQ(ms_to_us_key(kNaN), 0);
    EXPECT_EQ(ms_to_us_key(1e300), kI64Max);
}

}  // namespace
}  // namespace korvel
