#include "korvel/util/numeric.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(Numeric, RoundHalfAwayFromZero) {
    const std::pair<double, double> cases[] = {{2.5, 3.0}, {-2.5, -3.0}, {0.5, 1.0}, {-0.5, -1.0},
                                               {1.4999999999999998, 1.0}, {0.49999999999999994, 0.0}};
    for (auto [x, r] : cases) EXPECT_EQ(round_half_away(x), r) << x;
}

TEST(Numeric, SaturatingToSigned64) {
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
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturating_cast<std::int16_t>(-40000.0), -32768);
    EXPECT_EQ(saturating_cast<std::uint32_t>(kNaN), 0u);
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
