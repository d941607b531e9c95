// Frame-edge undistortion for the zoom: the identity case, the row times of a rolling shutter,
// the blend toward the re-distorted look, and what is read for an empty list.

#include <vantorix/core/stabilization/zoom_undistort.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace vantorix::core {
namespace {

using platform::RwLocked;

struct Clip {
    StabilizationParams params;
    LensProfile lens;
    KeyframeStore keyframes;
    SharedGyroSource gyro = std::make_shared<RwLocked<GyroSource>>();
    Clip(std::uint64_t w, std::uint64_t h, double cx, double cy) {
        params.size = params.output_size = params.requested_output_size = params.video_size = {w, h};
        params.fps = 30.0;
        lens.calib_dimension = {w, h};
        lens.asymmetrical = true;
        lens.fisheye_params.camera_matrix = {{800.0, 0.0, cx}, {0.0, 800.0, cy}, {0.0, 0.0, 1.0}};
        lens.fisheye_params.distortion_coeffs = {0.0, 0.0, 0.0, 0.0};
    }
    ComputeSnapshot snapshot() const { return ComputeSnapshot::from_values(params, lens, keyframes, gyro); }
};

TEST(ZoomUndistort, AnIdealLensOnlyRecentres) {
    const Clip clip(1920, 1080, 900.0, 500.0);
    const std::vector<Point2f> in{{0.0f, 0.0f}, {100.0f, 700.0f}, {1919.0f, 1079.0f}};
    const auto out = undistort_points_for_zoom(in, 0.0, clip.snapshot(), 1.0);
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_NEAR(out[i].x, in[i].x - 900.0f + 960.0f, 1e-3) << i;
        EXPECT_NEAR(out[i].y, in[i].y - 500.0f + 540.0f, 1e-3) << i;
    }
}

TEST(ZoomUndistort, EachPointTakesItsRowsTime) {
    Clip clip(1000, 1000, 500.0, 500.0);
    clip.params.frame_readout_time = 30.0;
    {
        auto g = clip.gyro->write();
        g->duration_ms = 10000.0;
        for (int t = 0; t <= 2000; ++t)
            g->quaternions.insert_or_assign(std::int64_t{t} * 1000, Quat(Eigen::AngleAxisd(2.0 * t / 1000.0, Eigen::Vector3d::UnitZ())));
    }
    // Points 300 px right of the centre, on the middle row (the frame time) and the first row (15 ms
    // earlier): the first is not moved, the second turns by 2 rad/s x 15 ms about the centre.
    const std::vector<Point2f> in{{800.0f, 500.0f}, {800.0f, 0.0f}};
    const auto out = undistort_points_for_zoom(in, 1000.0, clip.snapshot(), 1.0);
    EXPECT_NEAR(out[0].x, 800.0f, 1e-2);
    EXPECT_NEAR(out[0].y, 500.0f, 1e-2);
    const double turned = std::atan2(out[1].y - 500.0, out[1].x - 500.0) - std::atan2(0.0 - 500.0, 800.0 - 500.0);
    EXPECT_NEAR(std::abs(turned), 0.03, 1e-4);
    // With a horizontal rolling shutter the column decides: x = 500 is the frame time.
    clip.params.horizontal_rs = true;
    const auto h = undistort_points_for_zoom(std::vector<Point2f>{{500.0f, 100.0f}}, 1000.0, clip.snapshot(), 1.0);
    EXPECT_NEAR(h[0].x, 500.0f, 1e-2);
    EXPECT_NEAR(h[0].y, 100.0f, 1e-2);
}

TEST(ZoomUndistort, NoCorrectionBlendsBackToTheDistortedPosition) {
    Clip clip(1920, 1080, 960.0, 540.0);
    clip.lens.fisheye_params.distortion_coeffs = {0.05, 0.01, 0.0, 0.0};
    const std::vector<Point2f> in{{100.0f, 100.0f}, {1500.0f, 300.0f}};
    const auto full = undistort_points_for_zoom(in, 0.0, clip.snapshot(), 1.0);
    const auto none = undistort_points_for_zoom(in, 0.0, clip.snapshot(), 0.0);
    const auto half = undistort_points_for_zoom(in, 0.0, clip.snapshot(), 0.5);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Undistorting a barrel lens moves corner points outwards; re-distorting brings them back.
        EXPECT_GT(std::abs(full[i].x - 960.0f), std::abs(in[i].x - 960.0f) + 5.0f);
        EXPECT_NEAR(none[i].x, in[i].x, 0.05);
        EXPECT_NEAR(none[i].y, in[i].y, 0.05);
        EXPECT_NEAR(half[i].x, (full[i].x + none[i].x) / 2, 1e-2);
    }
}

TEST(ZoomUndistort, AnEmptyListReadsNothing) {
    Clip clip(64, 64, 32.0, 32.0);
    int asked = 0;
    clip.keyframes.set_custom_provider([&](const KeyframeStore&, KeyframeKind, double) -> std::optional<double> {
        ++asked;
        return std::nullopt;
    });
    const auto snap = clip.snapshot();
    auto writer = clip.gyro->write();  // a reader of the gyro source would wait for ever
    EXPECT_TRUE(undistort_points_for_zoom(std::vector<Point2f>{}, 0.0, snap, 1.0).empty());
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace vantorix::core
