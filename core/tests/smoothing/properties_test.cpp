// Properties of every smoothing method on synthetic camera paths.
#include "test_paths.hpp"

#include <vantorix/core/smoothing/smoothing.hpp>

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace vantorix::core;
using namespace vantorix::core::testing;

namespace {

// Gives fresh instances on each call, covering joint and per-axis smoothing with and without the
// trim restriction. FixedCamera is absent because its output ignores the input and could not keep
// an arbitrary still orientation.
std::vector<std::unique_ptr<SmoothingMethod>> methods_under_test() {
    std::vector<std::unique_ptr<SmoothingMethod>> v;
    v.push_back(std::make_unique<DefaultAlgo>());
    auto per_axis = std::make_unique<DefaultAlgo>();
    per_axis->per_axis = true;
    v.push_back(std::move(per_axis));
    v.push_back(std::make_unique<Plain3d>());
    auto trimmed = std::make_unique<DefaultAlgo>();
    trimmed->trim_range_only = true;
    v.push_back(std::move(trimmed));
    auto plain_trimmed = std::make_unique<Plain3d>();
    plain_trimmed->trim_range_only = true;
    v.push_back(std::move(plain_trimmed));
    return v;
}

// Reads the flags by name through the base interface. An unknown name reads as 0.0, so Plain3d
// needs no cast and simply gets no "per axis" suffix.
std::string label(const SmoothingMethod& m) {
    return m.get_name() + (m.get_parameter("per_axis") > 0 ? " per axis" : "") +
           (m.get_parameter("trim_range_only") > 0 ? " trim only" : "");
}

}  // namespace

TEST(SmoothingProperties, StillCameraStaysStill) {
    // The axis is normalized because AngleAxisd expects a unit vector; otherwise the quaternion
    // would not have unit length.
    const Quat still = Quat(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
    QuatMap path;
    // Keys are microseconds and durations milliseconds: 2000 samples 1000 us apart span the 2000.0
    // passed to smooth().
    for (int i = 0; i < 2000; ++i) path.insert_or_assign(i * 1000, still);
    StabilizationParams params;
    // Ranges are fractions of the duration. These two leave a stretch before, between and after
    // them, so the trimmed variants both hold an edge and interpolate across a gap.
    params.trim_ranges = {{0.2, 0.4}, {0.6, 0.9}};
    for (const auto& m : methods_under_test()) {
        const QuatMap out = m->smooth(path, 2000.0, params, KeyframeStore{});
        ASSERT_EQ(out.size(), path.size()) << label(*m);
        // same_rotation treats q and -q as equal, so a method may flip the sign of the quaternion.
        for (const auto& [k, q] : out) ASSERT_TRUE(same_rotation(q, still, 1e-12)) << label(*m) << " at " << k;
    }
}

TEST(SmoothingProperties, UnitQuaternionsLessShakeAndSameKeys) {
    const double rate = 1000.0;
    const QuatMap path = shaky_path(10'000, rate);
    const double duration = 10'000.0;
    StabilizationParams params;
    params.trim_ranges = {{0.1, 0.5}, {0.6, 0.95}};
    const double shake_in = high_frequency_energy(path);
    for (const auto& m : methods_under_test()) {
        const QuatMap out = m->smooth(path, duration, params, KeyframeStore{});
        ASSERT_EQ(out.size(), path.size()) << label(*m);
        // Indexing both paths by i relies on the size assertion just above, which ends the test on
        // a mismatch.
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out.items()[i].first, path.items()[i].first) << label(*m);
            // The SLERP is not renormalised; its rounding near convergence stays below 1e-7 (about 5e-8
            // at worst when the state settles onto a held orientation), however long the clip.
            ASSERT_NEAR(out.items()[i].second.norm(), 1.0, 1e-7) << label(*m) << " sample " << i;
        }
        // The energy is a mean squared angle, so a factor of 1e-3 means the shake amplitude falls
        // to about 1/32.
        const double shake_out = high_frequency_energy(out);
        EXPECT_LT(shake_out, shake_in * 1e-3) << label(*m);
    }
}

TEST(SmoothingProperties, FixedCameraIgnoresTheInputOrientations) {
    // The seeds change only the noise. Keys depend on index and rate alone, so both paths share
    // them and the results can be compared whole.
    QuatMap a = shaky_path(500, 500.0, 1), b = shaky_path(500, 500.0, 2);
    FixedCamera f;
    f.roll = 10;
    f.yaw = -20;
    const QuatMap ra = f.smooth(a, 1000.0, {}, {}), rb = f.smooth(b, 1000.0, {}, {});
    EXPECT_EQ(ra, rb);
    // Pitch was never set and counts as 0. The comparison is exact, since no filtering should
    // touch the orientation.
    for (const auto& [k, q] : ra) EXPECT_EQ(q.coeffs(), fixed_orientation(10, 0, -20).coeffs());
}

TEST(SmoothingProperties, DegenerateInputs) {
    const QuatMap path = z_path({0, 5, 1, 7}, 10'000);
    const QuatMap one = z_path({12}, 10'000);
    const QuatMap empty;
    Smoothing s;
    for (const auto& m : s.methods()) {
        EXPECT_TRUE(m->smooth(empty, 40.0, {}, {}).empty()) << m->get_name();
        // A zero or negative duration gives no usable sample rate, so each method, the fixed
        // camera included, hands back its input unchanged.
        for (double duration : {0.0, -5.0}) EXPECT_EQ(m->smooth(path, duration, {}, {}), path) << m->get_name();
        // With a valid duration the fixed camera replaces even a lone sample by its own
        // orientation; for the others a lone sample has no neighbour to blend with.
        if (m->get_name() != "Fixed camera") {
            EXPECT_EQ(m->smooth(one, 10.0, {}, {}), one) << m->get_name();
        }
    }
}

// With all motion weights 0 the first pass is the plain exponential filter with the slow factor;
// with all 1, with the fast factor.
TEST(SmoothingPasses, WeightsSelectTheSlowOrTheFastFactor) {
    const QuatMap path = z_path({0, 2, 6, 4, 5}, 10'000);
    const std::vector<Vec3> zeros(5, Vec3{0, 0, 0}), ones(5, Vec3{1, 1, 1});
    // Five samples in 50 ms are 100 Hz, or 0.01 s per sample. The factor 1 - exp(-0.01 / tc) is
    // then 1 - exp(-0.04) for tc 0.25 and 1 - exp(-1) for tc 0.01, matching the pairs in the loop.
    const double slow = 1 - std::exp(-0.04), fast = 1 - std::exp(-1.0);
    BlendFactors alphas{{}, slow, {}, fast};
    Plain3d p;
    for (auto [weights, tc] : {std::pair{&zeros, 0.25}, std::pair{&ones, 0.01}}) {
        p.time_constant = tc;
        const QuatMap expected = p.smooth(path, 50.0, {}, {});
        // The weights are equal on all three axes, so the per-axis and joint modes must agree.
        for (bool per_axis : {false, true}) {
            const QuatMap f = adaptive_slerp_forward(path, *weights, alphas, per_axis).value();
            // The backward pass takes the forward result, not the original path; together they
            // must reproduce what Plain3d does in one call.
            const QuatMap out = adaptive_slerp_backward(f, *weights, alphas, per_axis).value();
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_NEAR(z_angle(out.items()[i].second), z_angle(expected.items()[i].second), 1e-9)
                    << tc << " " << per_axis;
        }
    }
    // A factor of 1 or more takes the sample itself.
    BlendFactors capped{{}, 5.0, {}, 5.0};
    // Used without a cap, 5.0 would overshoot: from 0 degrees toward the second sample at 2 the
    // state would land on 10.
    const QuatMap f = adaptive_slerp_forward(path, zeros, capped, false).value();
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(z_angle(f.items()[i].second), z_angle(path.items()[i].second), 1e-12);
}

// Each per-axis smoothness belongs to one Euler axis: pitch to X, yaw to Y, roll to Z. A path that
// turns about one axis only depends on that axis's smoothness and on no other.
TEST(DefaultSmoothing, PerAxisSmoothnessFollowsItsAxis) {
    // The pointer to member lets one test body drive whichever slider belongs to the axis.
    struct Case {
        const char* name;
        Eigen::Vector3d axis;
        double DefaultAlgo::*own;
    } cases[] = {
        {"pitch about X", Eigen::Vector3d::UnitX(), &DefaultAlgo::smoothness_pitch},
        {"yaw about Y", Eigen::Vector3d::UnitY(), &DefaultAlgo::smoothness_yaw},
        {"roll about Z", Eigen::Vector3d::UnitZ(), &DefaultAlgo::smoothness_roll},
    };
    double DefaultAlgo::*const all[] = {&DefaultAlgo::smoothness_pitch, &DefaultAlgo::smoothness_yaw,
                                        &DefaultAlgo::smoothness_roll};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuatMap path;
        for (int i = 0; i < 300; ++i) {
            const double t = i / 100.0;
            // The angle stays within 8 + 3 = 11 degrees, far from the 90 degrees where an Euler
            // split becomes ambiguous, so the motion stays on one axis.
            const double a = 8.0 * std::sin(2.0 * std::numbers::pi * 2.5 * t) + 3.0 * std::sin(2.0 * std::numbers::pi * 11.0 * t);
            path.insert_or_assign(i * 10'000, Quat(Eigen::AngleAxisd(rad(a), c.axis)));
        }
        // Gives one value to the slider under test and another to the remaining two, so each
        // comparison below varies just one side.
        auto smoothed = [&](double own, double others) {
            DefaultAlgo d;
            d.per_axis = true;
            for (auto member : all) d.*member = member == c.own ? own : others;
            return d.smooth(path, 3000.0, {}, {});
        };
        const QuatMap base = smoothed(0.2, 0.9);
        // The other two sliders change nothing ...
        const QuatMap others_moved = smoothed(0.2, 0.05);
        double largest = 0.0;
        for (std::size_t i = 0; i < base.size(); ++i)
            largest = std::max(largest, deg(base.items()[i].second.angularDistance(others_moved.items()[i].second)));
        // The bound is in degrees and leaves room only for rounding.
        EXPECT_LT(largest, 1e-9);
        // ... the axis's own slider does.
        const QuatMap own_moved = smoothed(0.9, 0.9);
        // Without this reset, a large difference left from the first comparison could satisfy the
        // second check.
        largest = 0.0;
        for (std::size_t i = 0; i < base.size(); ++i)
            largest = std::max(largest, deg(base.items()[i].second.angularDistance(own_moved.items()[i].second)));
        // Guards against an empty success: a smoother that ignored all three sliders would pass
        // the first check but fail here.
        EXPECT_GT(largest, 0.05);
    }
}

// A duration that is no number would turn every orientation into NaN: each method logs it and
// keeps the input; a series of another length than the path is refused by the passes.
TEST(SmoothingErrors, DurationThatIsNoNumberKeepsTheInput) {
    const QuatMap path = shaky_path(200, 100.0);
    Smoothing s;
    for (const auto& m : s.methods()) {
        // Neither value is <= 0, so a test for zero or negative durations does not catch them.
        for (double duration : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(m->get_name() + " " + std::to_string(duration));
            // A new sink for each duration ties the count of one error to a single smooth() call.
            vantorix::log::CaptureSink sink;
            const QuatMap out = m->smooth(path, duration, {}, {});
            EXPECT_EQ(out, path);
            // "No smoothing" only has to return the input; whether it logs is not checked.
            if (m->get_name() != "No smoothing")
                EXPECT_EQ(sink.filter(vantorix::log::Level::Error, "vantorix_core::smoothing").size(), 1u);
        }
    }
}

TEST(SmoothingErrors, PassSeriesOfAnotherLengthIsAnError) {
    const QuatMap path = z_path({0, 2, 6, 4, 5}, 10'000);
    const std::vector<Vec3> four(4, Vec3{1, 1, 1}), five(5, Vec3{1, 1, 1});
    const std::vector<double> six(6, 0.5);
    // long_slow carries a per-sample slow series of six entries for a five-sample path, while
    // plain leaves both series empty and uses its single factors.
    const BlendFactors plain{{}, 0.1, {}, 0.5}, long_slow{six, 0.1, {}, 0.5};
    vantorix::log::CaptureSink sink;
    // Each of the four calls has one series of the wrong length: four weights, six slow factors,
    // then four entries in the second and in the first series of the weighted passes.
    EXPECT_FALSE(adaptive_slerp_forward(path, four, plain, false));
    EXPECT_FALSE(adaptive_slerp_backward(path, five, long_slow, true));
    EXPECT_FALSE(weighted_slerp_forward(path, five, four, plain, false));
    EXPECT_FALSE(weighted_slerp_backward(path, four, five, plain, true));
    EXPECT_EQ(sink.filter(vantorix::log::Level::Error).size(), 4u);
    // With matching lengths the same pass succeeds, so the refusals above come from the lengths
    // alone.
    ASSERT_TRUE(weighted_slerp_backward(path, five, five, plain, true));
    // An empty path with empty weights has matching lengths: the result is an empty path, not an
    // error.
    EXPECT_EQ(adaptive_slerp_forward(QuatMap{}, {}, plain, false).value(), QuatMap{});
}
