// Camera intrinsics at a timestamp: the timed lookups, the blend between calibrated lens
// positions and the per-frame lens data.

#include <vantorix/core/lens/lens_at_timestamp.hpp>

#include <gtest/gtest.h>

#include <map>

namespace vantorix::core {
namespace {

// The motion record's per-frame lens entry, as the lookup reads it.
struct TestLensParams {
    std::optional<float> focal_length;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_pitch;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_area_origin;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_area_size;
    std::optional<float> pixel_focal_length;
};
using Positions = std::map<std::int64_t, double>;
using Params = std::map<std::int64_t, TestLensParams>;

LensProfile calibrated(double fx, std::uint64_t w = 1920, std::uint64_t h = 1080) {
    LensProfile p;
    p.calib_dimension = {w, h};
    p.fisheye_params.camera_matrix = {{fx, 0.0, 1.0}, {0.0, fx, 2.0}, {0.0, 0.0, 1.0}};
    p.fisheye_params.distortion_coeffs = {0.1, 0.2, 0.3, 0.4};
    return p;
}

TEST(TimedLookup, NearestWithin100ms) {
    const Positions two{{0, 1.0}, {40000, 2.0}};
    struct Case {
        double ms;
        std::optional<double> value;
    } cases[] = {
        {19.9, 1.0}, {40.0, 2.0}, {20.1, 2.0},
        // Half-way: the earlier one (the lookup must not come back empty between two entries).
        {20.0, 1.0}, {140.0, std::nullopt}, {139.9, 2.0}, {-99.9, 1.0}, {-100.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* e = timed_lookup(two, c.ms);
        if (!c.value) {
            EXPECT_EQ(e, nullptr) << c.ms;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.ms;
        EXPECT_EQ(e->second, *c.value) << c.ms;
    }
    const Positions one{{500000, 7.0}};
    EXPECT_EQ(timed_lookup(one, 400.0), nullptr);
    EXPECT_NE(timed_lookup(one, 400.001), nullptr);
    EXPECT_NE(timed_lookup(one, 599.999), nullptr);
    EXPECT_EQ(timed_lookup(one, 600.0), nullptr);
    // A missing neighbour is infinitely far: an entry shortly after a negative time is found.
    const Positions at_zero{{0, 3.0}};
    EXPECT_NE(timed_lookup(at_zero, -60.0), nullptr);
    EXPECT_EQ(timed_lookup(Positions{}, 0.0), nullptr);
}

TEST(LensAtTimestamp, MatrixFromProfile) {
    LensProfile p = calibrated(1000.0);
    p.crop = 2.0;
    p.fisheye_params.radial_distortion_limit = 1.5;
    p.focal_length = 12.0;
    LensSnapshotView s{&p, 3840, 2160, 1.0, 1.0};
    auto r = lens_profile_at_timestamp(s, Positions{}, Params{}, 0.0);
    // fx / crop, then scaled from 1920 to 3840; the centre is the calibration size's.
    EXPECT_EQ(r.camera_matrix[0][0], 1000.0);
    EXPECT_EQ(r.camera_matrix[1][1], 1000.0);
    EXPECT_EQ(r.camera_matrix[0][2], 1920.0);
    EXPECT_EQ(r.camera_matrix[1][2], 1080.0);
    EXPECT_EQ(r.camera_matrix[2][2], 1.0);
    EXPECT_EQ(r.radial_distortion_limit, 1.5);
    EXPECT_EQ(r.focal_length, 12.0);
    EXPECT_EQ(r.distortion_coeffs[3], 0.4);
    EXPECT_EQ(r.distortion_coeffs[4], 0.0);

    p.asymmetrical = true;
    r = lens_profile_at_timestamp(s, Positions{}, Params{}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][2], 2.0);  // the profile's own centre, scaled by 2
    EXPECT_EQ(r.camera_matrix[1][2], 4.0);

    LensProfile none;
    LensSnapshotView bare{&none, 1920, 1080, 1.0, 1.0};
    r = lens_profile_at_timestamp(bare, Positions{}, Params{}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 1536.0);
    EXPECT_EQ(r.camera_matrix[1][1], 1536.0);
    EXPECT_EQ(r.camera_matrix[0][2], 960.0);
    EXPECT_EQ(r.camera_matrix[1][2], 540.0);
    // The fallback is in video pixels already; a stretch does not scale it again.
    none.input_horizontal_stretch = 2.0;
    r = lens_profile_at_timestamp(bare, Positions{}, Params{}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 1536.0);
    EXPECT_EQ(r.stretch[0], 2.0);

    // A calibration size with a zero side: the video is the reference, the centre the video's.
    LensProfile unsized = calibrated(1000.0, 0, 1080);
    LensSnapshotView us{&unsized, 1920, 1080, 1.0, 1.0};
    r = lens_profile_at_timestamp(us, Positions{}, Params{}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 1000.0);
    EXPECT_EQ(r.camera_matrix[0][2], 960.0);
    EXPECT_EQ(r.camera_matrix[1][2], 540.0);

    LensProfile many = calibrated(1000.0);
    many.fisheye_params.distortion_coeffs.assign(14, 1.0);
    LensSnapshotView ms{&many, 1920, 1080, 1.0, 1.0};
    r = lens_profile_at_timestamp(ms, Positions{}, Params{}, 0.0);
    EXPECT_EQ(r.distortion_coeffs[11], 1.0);
}

TEST(LensAtTimestamp, Stretch) {
    const std::pair<double, double> cases[] = {{0.0, 1.0}, {-1.0, 1.0}, {0.01, 1.0}, {0.02, 0.02}, {1.5, 1.5}};
    for (const auto& [in, out] : cases) {
        LensProfile p = calibrated(1000.0);
        p.input_horizontal_stretch = in;
        p.input_vertical_stretch = 1.0;
        LensSnapshotView s{&p, 1920, 1080, 1.0, 1.0};
        const auto r = lens_profile_at_timestamp(s, Positions{}, Params{}, 0.0);
        EXPECT_EQ(r.stretch[0], out) << in;
        EXPECT_EQ(r.camera_matrix[0][0], 1000.0 * out) << in;
        EXPECT_EQ(r.camera_matrix[0][2], 960.0 * out) << in;
    }
}

TEST(LensAtTimestamp, InterpolationTable) {
    LensProfile p = calibrated(1000.0);
    p.focal_length = 10.0;
    LensProfile a = calibrated(2400.0);
    a.focal_length = 24.0;
    a.fisheye_params.distortion_coeffs = {0.0, 0.0, 0.0, 0.0};
    LensProfile b = calibrated(3500.0, 3840, 2160);
    b.focal_length = 35.0;
    b.crop = 2.0;
    b.fisheye_params.distortion_coeffs = {1.1, 1.1, 1.1, 1.1};
    p.parsed_interpolations = {{24000000, a}, {35000000, b}};
    LensSnapshotView s{&p, 1920, 1080, 1.0, 1.0};

    // Position 28.0 between the keys: t = 4/11.
    const double t = 4.0 / 11.0;
    auto r = lens_profile_at_timestamp(s, Positions{{0, 28.0}}, Params{}, 0.0);
    const double crop = 1.0 * (1 - t) + 2.0 * t;
    const double w = std::round(1920.0 * (1 - t) + 3840.0 * t);  // 2618
    EXPECT_EQ(r.focal_length, 24.0 * (1 - t) + 35.0 * t);
    EXPECT_DOUBLE_EQ(r.camera_matrix[0][0], (2400.0 * (1 - t) + 3500.0 * t) / crop * (1920.0 / w));
    EXPECT_DOUBLE_EQ(r.camera_matrix[0][2], w / 2.0 * (1920.0 / w));
    EXPECT_EQ(r.distortion_coeffs[0], 0.0 * (1 - t) + 1.1 * t);

    // An exact key takes that entry as it is.
    r = lens_profile_at_timestamp(s, Positions{{0, 24.0}}, Params{}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 2400.0);
    EXPECT_EQ(r.focal_length, 24.0);

    // Below the first key: c = first + 1, so t is one step of the key range.
    r = lens_profile_at_timestamp(s, Positions{{0, 10.0}}, Params{}, 0.0);
    const double t1 = 1.0 / 11000000.0;
    EXPECT_DOUBLE_EQ(r.focal_length.value(), 24.0 * (1 - t1) + 35.0 * t1);

    // Coefficient lists of another length are not blended: the snapshot's stay.
    p.parsed_interpolations.at(35000000).fisheye_params.distortion_coeffs = {1.0};
    r = lens_profile_at_timestamp(s, Positions{{0, 28.0}}, Params{}, 0.0);
    EXPECT_EQ(r.distortion_coeffs[0], 0.1);

    // A single entry, or no position near the time: the snapshot's profile.
    LensProfile single = calibrated(1000.0);
    single.parsed_interpolations = {{24000000, a}};
    LensSnapshotView ss{&single, 1920, 1080, 1.0, 1.0};
    EXPECT_EQ(lens_profile_at_timestamp(ss, Positions{{0, 28.0}}, Params{}, 0.0).camera_matrix[0][0], 1000.0);
    EXPECT_EQ(lens_profile_at_timestamp(s, Positions{{0, 28.0}}, Params{}, 500.0).camera_matrix[0][0], 1000.0);
}

TEST(LensAtTimestamp, PerFrameLensData) {
    LensProfile p = calibrated(1000.0);
    p.fisheye_params.distortion_coeffs = {0.1, 0.2};
    p.focal_length = 8.0;
    LensSnapshotView s{&p, 3840, 2160, 1.0, 1.0};

    TestLensParams pixel;
    pixel.pixel_focal_length = 1500.0f;
    auto r = lens_profile_at_timestamp(s, Positions{}, Params{{0, pixel}}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 1500.0);
    EXPECT_EQ(r.camera_matrix[1][1], 1500.0);
    EXPECT_EQ(r.camera_matrix[0][2], 1920.0);
    EXPECT_EQ(r.camera_matrix[1][2], 1080.0);
    EXPECT_EQ(r.focal_length, 8.0);
    LensSnapshotView scaled{&p, 3840, 2160, 1.5, 0.5};
    r = lens_profile_at_timestamp(scaled, Positions{}, Params{{0, pixel}}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 2250.0);
    EXPECT_EQ(r.camera_matrix[1][1], 750.0);

    TestLensParams mm;
    mm.focal_length = 24.0f;
    mm.pixel_pitch = {{3760, 3760}};
    mm.capture_area_size = {{6000, 4000}};
    r = lens_profile_at_timestamp(s, Positions{}, Params{{0, mm}}, 0.0);
    EXPECT_NEAR(r.camera_matrix[0][0], 24.0 / 15.04 * 2160.0, 1e-9);
    EXPECT_NEAR(r.camera_matrix[0][0], 3446.8, 0.05);
    EXPECT_EQ(r.camera_matrix[1][1], r.camera_matrix[0][0]);
    EXPECT_EQ(r.focal_length, 24.0);

    // Millimetres alone set only the focal length; a zero sensor height skips the pixel branch.
    TestLensParams only_mm;
    only_mm.focal_length = 24.0f;
    r = lens_profile_at_timestamp(s, Positions{}, Params{{0, only_mm}}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 2000.0);
    EXPECT_EQ(r.focal_length, 24.0);
    TestLensParams zero = mm;
    zero.pixel_pitch = {{3760, 0}};
    r = lens_profile_at_timestamp(s, Positions{}, Params{{0, zero}}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 2000.0);
    EXPECT_TRUE(std::isfinite(r.camera_matrix[0][0]));

    // Four coefficients: the profile is calibrated in detail and the per-frame data is ignored.
    LensProfile detailed = calibrated(1000.0);
    LensSnapshotView ds{&detailed, 3840, 2160, 1.0, 1.0};
    r = lens_profile_at_timestamp(ds, Positions{}, Params{{0, pixel}}, 0.0);
    EXPECT_EQ(r.camera_matrix[0][0], 2000.0);
}

}  // namespace
}  // namespace vantorix::core

// The same lookup on the motion record's own map types.
#include <vantorix/core/motion/file_metadata.hpp>

namespace vantorix::core {
namespace {

TEST(LensAtTimestamp, OnMotionRecordMaps) {
    TimestampMap<double> positions;
    positions.insert_or_assign(0, 24.0);
    TimestampMap<LensParams> params;
    LensParams lp;
    lp.focal_length = 24.0f;
    lp.pixel_pitch = U32Pair{3760, 3760};
    lp.capture_area_size = U32Pair{6000, 4000};
    params.insert_or_assign(1000, lp);
    LensProfile p;
    p.calib_dimension = {3840, 2160};
    p.fisheye_params.camera_matrix = {{1000.0, 0.0, 0.0}, {0.0, 1000.0, 0.0}, {0.0, 0.0, 1.0}};
    LensSnapshotView s{&p, 3840, 2160, 1.0, 1.0};
    const auto r = lens_profile_at_timestamp(s, positions, params, 1.0);
    EXPECT_NEAR(r.camera_matrix[0][0], 24.0 / 15.04 * 2160.0, 1e-9);
    EXPECT_EQ(r.focal_length, 24.0);
}

}  // namespace
}  // namespace vantorix::core
