#include "test_paths.hpp"

#include <vantorix/core/smoothing/trim_range.hpp>

#include <gtest/gtest.h>

using namespace vantorix::core;
using namespace vantorix::core::testing;

namespace {

// Distinct orientation per sample: rotation about Z by key / 10000 degrees.
QuatMap ramp(std::int64_t first, std::int64_t last, std::int64_t step) {
    QuatMap m;
    for (std::int64_t k = first; k <= last; k += step) m.insert_or_assign(k, about_z(static_cast<double>(k) / 10000.0));
    return m;
}

}  // namespace

TEST(SmoothingSlerp, EndsAndAmbiguousCase) {
    const Quat a = about_z(10), b = about_z(50);
    EXPECT_NEAR(z_angle(*smoothing_slerp(a, b, 0.0)), 10.0, 1e-12);
    EXPECT_NEAR(z_angle(*smoothing_slerp(a, b, 1.0)), 50.0, 1e-12);
    EXPECT_NEAR(z_angle(*smoothing_slerp(a, b, 0.25)), 20.0, 1e-12);
    EXPECT_EQ(smoothing_slerp(a, a, 0.7)->coeffs(), a.coeffs());  // dot >= 1 gives a
    const Quat minus_a(-a.w(), -a.x(), -a.y(), -a.z());
    EXPECT_FALSE(smoothing_slerp(a, minus_a, 0.5));  // opposite four-vectors: no result
    // The step toward -q is the step toward q: the same rotation, no jump.
    Quat s = a;
    slerp_toward(s, Quat(-b.w(), -b.x(), -b.y(), -b.z()), 0.25);
    EXPECT_NEAR(z_angle(s), 20.0, 1e-12);
    // A sample that is the negative of the state is the same rotation: the state stays.
    Quat u = about_z(33);
    slerp_toward(u, Quat(-u.w(), -u.x(), -u.y(), -u.z()), 0.5);
    EXPECT_LT((u.coeffs() - about_z(33).coeffs()).norm(), 1e-15);
    // Non-finite input keeps the state instead of poisoning it.
    Quat t = a;
    slerp_toward(t, Quat(std::nan(""), 0, 0, 0), 0.5);
    EXPECT_EQ(t.coeffs(), a.coeffs());
}

TEST(TrimRangeFill, OffOrWithoutRangesGivesTheInputItself) {
    const QuatMap q = ramp(0, 100'000, 10'000);
    QuatMap storage;
    EXPECT_EQ(&fill_outside_trim_ranges(q, 10.0, false, {{0.2, 0.5}}, storage), &q);
    EXPECT_EQ(&fill_outside_trim_ranges(q, 10.0, true, {}, storage), &q);
}

TEST(TrimRangeFill, OneRangeHoldsTheEdgesOutside) {
    const QuatMap q = ramp(0, 10'000'000, 500'000);  // 10 s clip, every 0.5 s
    QuatMap storage;
    const QuatMap& m = fill_outside_trim_ranges(q, 10'000.0, true, {{0.2, 0.5}}, storage);
    ASSERT_EQ(m.size(), q.size());
    for (const auto& [k, o] : m) {
        double expected = static_cast<double>(k) / 10000.0;
        if (k < 2'000'000) expected = 200.0;        // first sample at or after the start
        if (k > 5'000'000) expected = 450.0;        // last sample strictly before the end
        EXPECT_NEAR(z_angle(o), expected > 180 ? expected - 360 : expected, 1e-9) << k;
    }
}

TEST(TrimRangeFill, GapBetweenRangesInterpolatesInTime) {
    const QuatMap q = ramp(0, 10'000'000, 10'000);  // every 10 ms
    QuatMap storage;
    const QuatMap& m = fill_outside_trim_ranges(q, 10'000.0, true, {{0.1, 0.2}, {0.5, 0.6}}, storage);
    ASSERT_EQ(m.size(), q.size());
    auto at = [&](std::int64_t k) { return m.find(k)->second; };
    EXPECT_NEAR(z_angle(at(2'010'000)), 201.0 - 360.0, 1e-9);  // first sample after the range keeps its own
    // SLERP from 2,010,000 to 5,000,000 with the fraction 1,000,000 / 2,990,000.
    // The two are more than 180 degrees apart as four-vectors, so the second is negated first.
    const Quat from = q.find(2'010'000)->second, to = q.find(5'000'000)->second;
    ASSERT_LT(from.coeffs().dot(to.coeffs()), 0.0);
    const Quat expected = *smoothing_slerp(from, Quat(-to.w(), -to.x(), -to.y(), -to.z()), 1'000'000.0 / 2'990'000.0);
    EXPECT_LT((at(3'010'000).coeffs() - expected.coeffs()).norm(), 1e-15);
    EXPECT_NEAR(z_angle(at(3'010'000)), 201.0 - 61.0 * 1'000'000.0 / 2'990'000.0 - 360.0, 1e-9);  // the short way
    EXPECT_NEAR(z_angle(at(1'500'000)), 150.0, 1e-9);  // inside
    EXPECT_NEAR(z_angle(at(500'000)), 100.0, 1e-9);    // before the first range
    EXPECT_NEAR(z_angle(at(9'000'000)), 599.0 - 720.0, 1e-9);  // after the last: 5,990,000
}

TEST(TrimRangeFill, RangeAfterTheDataAndOddRanges) {
    const QuatMap q = ramp(0, 1'000'000, 100'000);
    QuatMap storage;
    // Second range starts after the last sample: the gap samples have nothing to move toward.
    const QuatMap& m = fill_outside_trim_ranges(q, 1000.0, true, {{0.0, 0.3}, {2.0, 3.0}}, storage);
    ASSERT_EQ(m.size(), q.size());
    for (const auto& [k, o] : m) EXPECT_NEAR(z_angle(o), static_cast<double>(k) / 10000.0, 1e-9) << k;

    // Reversed, overlapping, empty, non-finite and huge ranges never fail and keep the keys.
    const std::vector<std::vector<std::pair<double, double>>> odd = {
        {{0.8, 0.2}}, {{0.1, 0.6}, {0.4, 0.5}}, {{0.5, 0.5}}, {{std::nan(""), 1.0}},
        {{-1e300, 1e300}}, {{0.9, 1.0}, {0.0, 0.1}}};
    for (const auto& ranges : odd) {
        QuatMap st;
        const QuatMap& r = fill_outside_trim_ranges(q, 1000.0, true, ranges, st);
        ASSERT_EQ(r.size(), q.size());
        for (std::size_t i = 0; i < q.size(); ++i) {
            EXPECT_EQ(r.items()[i].first, q.items()[i].first);
            EXPECT_NEAR(r.items()[i].second.norm(), 1.0, 1e-12);
        }
    }
}
