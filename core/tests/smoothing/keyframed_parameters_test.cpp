// How the smoothing methods take their parameters from keyframes and the video speed.
#include "test_paths.hpp"

#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/smoothing/smoothing.hpp>

#include <gtest/gtest.h>

using namespace vantorix::core;
using namespace vantorix::core::testing;

namespace {

const std::function<double(double)> identity = [](double x) { return x; };

void expect_same(const QuatMap& a, const QuatMap& b, double tol, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a.items()[i].first, b.items()[i].first) << what;
        ASSERT_LE((a.items()[i].second.coeffs() - b.items()[i].second.coeffs()).norm(), tol) << what << " sample " << i;
    }
}

}  // namespace

TEST(SmoothingKeyframes, ParameterSeriesAndVideoSpeed) {
    const QuatMap m = z_path({0, 1, 2}, 1000);
    KeyframeStore kf;
    StabilizationParams params;
    // Nothing can vary: empty series.
    EXPECT_TRUE(sample_param_map(m, kf, params, KeyframeKind::SmoothingParamSmoothness, 0.5, identity).empty());
    params.video_speed = 2.0;
    params.video_speed_affects_smoothing = false;
    EXPECT_TRUE(sample_param_map(m, kf, params, KeyframeKind::SmoothingParamSmoothness, 0.5, identity).empty());

    params.video_speed_affects_smoothing = true;
    EXPECT_EQ(sample_param_map(m, kf, params, KeyframeKind::SmoothingParamSmoothness, 0.5, identity),
              (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(sample_param_map(m, kf, params, KeyframeKind::SmoothingParamTimeConstant, 1.0, identity),
              (std::vector<double>{1.5, 1.5, 1.5}));
    EXPECT_EQ(sample_param_map(m, kf, params, KeyframeKind::SmoothingParamTimeConstant2, 0.1, identity),
              (std::vector<double>{0.1 * 1.5, 0.1 * 1.5, 0.1 * 1.5}));

    // Keyframed speed at speed 1.0 still builds the series; without the flag it is ignored.
    params.video_speed = 1.0;
    kf.set(KeyframeKind::VideoSpeed, 0, 3.0);
    EXPECT_EQ(param_value_at_sample(0, KeyframeKind::SmoothingParamSmoothness, 0.5, kf, params, identity), 1.5);
    params.video_speed_affects_smoothing = false;
    EXPECT_EQ(param_value_at_sample(0, KeyframeKind::SmoothingParamSmoothness, 0.5, kf, params, identity), 0.5);
    EXPECT_TRUE(sample_param_map(m, kf, params, KeyframeKind::SmoothingParamSmoothness, 0.5, identity).empty());
}

// Keyframes are video times: the motion key is shifted by the store's sync offset first.
TEST(SmoothingKeyframes, LookupsUseTheSyncOffset) {
    const QuatMap m = z_path({0, 0, 0}, 10'000);
    KeyframeStore kf;
    kf.keyframes[KeyframeKind::SmoothingParamSmoothness] = {{0, {0.0, Easing::NoEasing}}, {100'000, {1.0, Easing::NoEasing}}};
    kf.gyro_offsets.insert_or_assign(0, 50.0);
    kf.gyro_offsets.insert_or_assign(1'000'000, 50.0);
    StabilizationParams params;
    params.video_speed_affects_smoothing = false;
    EXPECT_EQ(sample_param_map(m, kf, params, KeyframeKind::SmoothingParamSmoothness, 9.0, identity),
              (std::vector<double>{0.5, 0.6, 0.7}));
}

TEST(SmoothingKeyframes, StoreTakesTheGyroSourcesOffsets) {
    GyroSource gyro;
    gyro.offsets.insert_or_assign(-5000, 12.0);
    gyro.offsets.insert_or_assign(90'000, -3.5);
    KeyframeStore kf;
    kf.gyro_offsets.insert_or_assign(1, 1.0);
    kf.update_gyro(gyro);
    EXPECT_EQ(kf.gyro_offsets, gyro.offsets);
}

// Plain 3D's time constant: keyframes read through a sync offset of 200 ms equal the same
// keyframes moved 200 ms earlier without an offset.
TEST(SmoothingKeyframes, PlainTimeConstantUsesTheSyncOffset) {
    const QuatMap path = shaky_path(1500, 1000.0);
    KeyframeStore shifted, moved;
    shifted.keyframes[KeyframeKind::SmoothingParamTimeConstant] = {{0, {0.02, Easing::NoEasing}},
                                                                  {1'000'000, {0.5, Easing::EaseInOut}}};
    shifted.gyro_offsets.insert_or_assign(0, 200.0);
    moved.keyframes[KeyframeKind::SmoothingParamTimeConstant] = {{-200'000, {0.02, Easing::NoEasing}},
                                                                {800'000, {0.5, Easing::EaseInOut}}};
    StabilizationParams params;
    Plain3d p;
    const QuatMap a = p.smooth(path, 1500.0, params, shifted);
    expect_same(a, p.smooth(path, 1500.0, params, moved), 0.0, "shifted");
    // And the offset matters: without it the result differs.
    KeyframeStore unshifted = shifted;
    unshifted.gyro_offsets.clear();
    const QuatMap b = p.smooth(path, 1500.0, params, unshifted);
    EXPECT_NE(a, b);
}

TEST(SmoothingKeyframes, VideoSpeedScalesLikeChangedMembers) {
    const QuatMap path = shaky_path(3000, 1000.0);
    StabilizationParams fast;
    fast.video_speed = 2.0;
    StabilizationParams normal;

    // The slow and fast time constants scale by half the speed change, the smoothness by the
    // speed; the velocity smoothing keeps the members' fast factor, so the comparison is with
    // keyframed values rather than changed members.
    DefaultAlgo d;
    KeyframeStore scaled;
    scaled.set(KeyframeKind::SmoothingParamTimeConstant, 0, d.max_smoothness * 1.5);
    scaled.set(KeyframeKind::SmoothingParamTimeConstant2, 0, d.alpha_0_1s * 1.5);
    scaled.set(KeyframeKind::SmoothingParamSmoothness, 0, d.smoothness * 2.0);
    StabilizationParams unscaled;
    unscaled.video_speed_affects_smoothing = false;
    expect_same(d.smooth(path, 3000.0, fast, {}), d.smooth(path, 3000.0, unscaled, scaled), 0.0, "Default");
    DefaultAlgo changed;
    changed.max_smoothness = 1.5;
    changed.alpha_0_1s = 0.15;
    changed.smoothness = 1.0;
    const QuatMap by_members = changed.smooth(path, 3000.0, normal, {});
    const QuatMap by_speed = d.smooth(path, 3000.0, fast, {});
    double largest = 0.0;
    for (std::size_t i = 0; i < path.size(); ++i)
        largest = std::max(largest, (by_members.items()[i].second.coeffs() - by_speed.items()[i].second.coeffs()).norm());
    EXPECT_GT(largest, 0.0);  // the velocity smoothing differs

    Plain3d p, p2;
    p2.time_constant = p.time_constant * 2.0;
    expect_same(p.smooth(path, 3000.0, fast, {}), p2.smooth(path, 3000.0, normal, {}), 0.0, "Plain 3D");

    // A video speed of 0 makes every factor 1: the Default result follows the input.
    StabilizationParams stopped;
    stopped.video_speed = 0.0;
    expect_same(d.smooth(path, 3000.0, stopped, {}), path, 1e-9, "speed 0");
}

TEST(SmoothingKeyframes, KeyframedTimeConstantAndProvider) {
    const QuatMap path = shaky_path(2000, 1000.0);
    KeyframeStore kf;
    kf.set(KeyframeKind::SmoothingParamTimeConstant, 0, 0.05);  // one keyframe: the value everywhere
    Plain3d p, p_member;
    p_member.time_constant = 0.05;
    StabilizationParams params;
    expect_same(p.smooth(path, 2000.0, params, kf), p_member.smooth(path, 2000.0, params, {}), 0.0, "keyframed");

    // A keyframed time constant of 0 gives the factor 1: the path itself.
    KeyframeStore zero;
    zero.set(KeyframeKind::SmoothingParamTimeConstant, 0, 0.0);
    expect_same(p.smooth(path, 2000.0, params, zero), path, 1e-9, "zero");

    // The plug-in's provider answers the same through the host's animation.
    KeyframeStore provided;
    provided.set_custom_provider([](const KeyframeStore&, KeyframeKind kind, double) -> std::optional<double> {
        if (kind == KeyframeKind::SmoothingParamTimeConstant) return 2.0;
        return std::nullopt;
    });
    DefaultAlgo d, d_member;
    d_member.max_smoothness = 2.0;
    expect_same(d.smooth(path, 2000.0, params, provided), d_member.smooth(path, 2000.0, params, {}), 0.0, "provider");

    // A provider that throws is skipped: the result is that of the members.
    KeyframeStore failing;
    failing.set_custom_provider([](const KeyframeStore&, KeyframeKind, double) -> std::optional<double> {
        throw std::runtime_error("gone");
    });
    expect_same(d.smooth(path, 2000.0, params, failing), d.smooth(path, 2000.0, params, {}), 0.0, "failing provider");
}

TEST(SmoothingKeyframes, FixedCameraAngles) {
    const QuatMap path = z_path({0, 0, 0, 0}, 100'000);
    FixedCamera f;
    f.roll = 30;
    f.pitch = -10;
    KeyframeStore kf;
    kf.keyframes[KeyframeKind::SmoothingParamYaw] = {{0, {0.0, Easing::NoEasing}}, {300'000, {90.0, Easing::NoEasing}}};
    kf.gyro_offsets.insert_or_assign(0, 100.0);  // one entry: the offset everywhere
    const QuatMap out = f.smooth(path, 400.0, {}, kf);
    const double yaw_at[] = {30.0, 60.0, 90.0, 90.0};  // video times 100, 200, 300, 400 ms
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(same_rotation(out.items()[i].second, fixed_orientation(30, -10, yaw_at[i]), 1e-14)) << i;
}
