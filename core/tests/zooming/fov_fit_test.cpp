// The per-frame field of view and the adaptive zoom of a clip: the inscribed rectangle of a rolled
// frame, the polygon, the trim rule, the window rules and where the keyframe lookups run.

#include <vantorix/core/zooming/dynamic_zoom.hpp>
#include <vantorix/core/zooming/fov_iterative.hpp>
#include <vantorix/core/zooming/zoom_dynamic.hpp>

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

namespace vantorix::core {
namespace {

using platform::RwLocked;

// A clip with an ideal lens (fisheye with zero coefficients), centred, and no motion.
struct Clip {
    RwLocked<StabilizationParams> params;
    RwLocked<LensProfile> lens;
    RwLocked<KeyframeStore> keyframes;
    SharedGyroSource gyro = std::make_shared<RwLocked<GyroSource>>();

    explicit Clip(std::uint64_t w = 1920, std::uint64_t h = 1080, std::uint64_t frames = 10) {
        auto p = params.write();
        p->size = p->output_size = p->requested_output_size = p->video_size = {w, h};
        p->fps = 30.0;
        p->frame_count = frames;
        auto l = lens.write();
        l->calib_dimension = {w, h};
        l->fisheye_params.camera_matrix = {{1000.0, 0.0, 0.0}, {0.0, 1000.0, 0.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = {0.0, 0.0, 0.0, 0.0};
    }
    ComputeSnapshot snapshot() { return ComputeSnapshot::from_members(params, lens, keyframes, gyro); }
    void zoom() { compute_dynamic_zoom(params, keyframes, snapshot()); }
};

// Width of the largest centred rectangle of aspect a (height / width) inside a w x h rectangle
// turned by theta.
double inscribed_width(double w, double h, double a, double theta) {
    const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
    return 2 * std::min(w / 2 / (c + a * s), h / 2 / (s + a * c));
}

TEST(FovIterative, PolygonRunsClockwiseInsideTheFrame) {
    Clip clip(1924, 1084);
    const FovIterative f(clip.snapshot());
    const auto p = f.frame_edge_polygon();
    ASSERT_EQ(p.size(), 120u);
    EXPECT_EQ(p[0], (Point2f{2.0f, 2.0f}));
    EXPECT_EQ(p[30], (Point2f{1922.0f, 2.0f}));
    EXPECT_EQ(p[60], (Point2f{1922.0f, 1082.0f}));
    EXPECT_EQ(p[90], (Point2f{2.0f, 1082.0f}));
    EXPECT_EQ(p[119], (Point2f{2.0f, 2.0f + 36.0f}));
    EXPECT_EQ(f.centre(), (Point2f{962.0f, 542.0f}));
    EXPECT_FLOAT_EQ(f.aspect, 1084.0f / 1924.0f);
}

TEST(FovIterative, ARolledFrameGetsTheInscribedRectangle) {
    for (double degrees : {0.0, 3.0, 10.0, -17.0, 30.0}) {
        Clip clip(1920, 1080);
        clip.params.write()->video_rotation = degrees;
        const FovIterative f(clip.snapshot());
        const auto polygon = f.frame_edge_polygon();
        const auto fov = f.compute(polygon, f.centre(), std::vector<double>{0.0, 33.3});
        // The polygon is the frame inset by 2 pixels each side.
        const double expected = inscribed_width(1916.0, 1076.0, 1080.0 / 1920.0, degrees * std::numbers::pi / 180.0) / 1920.0;
        ASSERT_EQ(fov.size(), 2u);
        // The edge is sampled (30 points, then 31 between the neighbours of the limiting one), so
        // the fit can only miss the exact contact point outwards, by a fraction of a sample step.
        EXPECT_GE(fov[0], expected - 1e-6) << degrees;
        EXPECT_LE(fov[0], expected + 1e-3) << degrees;
        EXPECT_EQ(fov[0], fov[1]);
    }
}

TEST(FovIterative, ACentreOffsetShrinksTheFit) {
    Clip clip(1920, 1080);
    clip.params.write()->adaptive_zoom_center_offset = {0.1, 0.0};
    const FovIterative f(clip.snapshot());
    const auto fov = f.compute(f.frame_edge_polygon(), f.centre(), std::vector<double>{0.0});
    // Moved right by 192 px: the nearest edge is at 960 - 192 - 2 from the centre.
    EXPECT_NEAR(fov[0], 2.0 * (960.0 - 192.0 - 2.0) / 1920.0, 1e-6);
}

TEST(FovIterative, AFrameWithoutMappableEdgesIsNotZoomed) {
    Clip clip(1920, 1080);
    // A standard lens whose undistortion is refused everywhere away from the centre.
    clip.lens.write()->distortion_model = "opencv_standard";
    clip.lens.write()->fisheye_params.distortion_coeffs = {0, 0, 0, 0, 0, -1e6, 0, 0};
    const FovIterative f(clip.snapshot());
    log::CaptureSink sink;
    const auto fov = f.compute(f.frame_edge_polygon(), f.centre(), std::vector<double>{0.0, 33.3, 66.7});
    EXPECT_EQ(fov, (std::vector<double>{1.0, 1.0, 1.0}));
    const auto warns = sink.filter(log::Level::Warn, "vantorix_core::zooming::fov_iterative");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].message.find("3 of 3 frames"), std::string::npos) << warns[0].message;
}

TEST(FovIterative, KeyframeLookupsStayOnTheCallingThread) {
    Clip clip(640, 360, 400);
    std::mutex m;
    std::set<std::thread::id> askers;
    clip.keyframes.write()->set_custom_provider([&](const KeyframeStore&, KeyframeKind kind, double) -> std::optional<double> {
        std::lock_guard g(m);
        askers.insert(std::this_thread::get_id());
        if (kind == KeyframeKind::ZoomingCenterX) return 0.01;
        if (kind == KeyframeKind::VideoRotation) return 2.0;
        return std::nullopt;
    });
    clip.zoom();
    EXPECT_EQ(askers, (std::set<std::thread::id>{std::this_thread::get_id()}));
    EXPECT_EQ(clip.params.read()->fitted_fovs.size(), 400u);
}

TEST(DynamicZoom, TrimRangesOf101Frames) {
    std::vector<double> fits(101);
    for (std::size_t i = 0; i < fits.size(); ++i) fits[i] = 0.5 + 0.001 * static_cast<double>(i % 40);
    fits[70] = std::nan("");
    const auto before = fits;
    apply_trim_ranges(fits, {{0.25, 0.5}});
    const double top = 0.5 + 0.001 * 39;
    for (std::size_t i = 0; i < fits.size(); ++i) {
        if (i >= 25 && i <= 50)
            EXPECT_EQ(fits[i], before[i]) << i;
        else
            EXPECT_EQ(fits[i], top) << i;
    }
    std::vector<double> one{0.7};
    apply_trim_ranges(one, {{0.9, 0.95}});
    EXPECT_EQ(one[0], 0.7);
}

TEST(DynamicZoom, WindowRulesAndTheStoredMinimum) {
    struct Case {
        double window;
        bool all_one;   // no zoom
        bool all_min;   // static zoom
    } cases[] = {{-1.0, false, true}, {-0.9, true, false}, {0.0, true, false}, {0.0001, true, false}, {1.0, false, false}};
    for (const auto& c : cases) {
        Clip clip(1920, 1080, 30);
        {
            auto p = clip.params.write();
            p->adaptive_zoom_window = c.window;
            p->requested_output_size = {1280, 720};
        }
        clip.lens.write()->optimal_fov = 1.25;
        // A roll that grows over the clip: frame i turned by i/3 degrees.
        clip.keyframes.write()->set(KeyframeKind::VideoRotation, 0, 0.0);
        clip.keyframes.write()->set(KeyframeKind::VideoRotation, 1000000, 10.0);
        clip.zoom();
        const auto p = clip.params.read();
        ASSERT_EQ(p->fitted_fovs.size(), 30u);
        ASSERT_EQ(p->fovs.size(), 30u);
        const double smallest = *std::min_element(p->fitted_fovs.begin(), p->fitted_fovs.end());
        EXPECT_LT(smallest, p->fitted_fovs.front());
        for (std::size_t i = 0; i < 30; ++i) {
            if (c.all_one) {
                EXPECT_EQ(p->fovs[i], 1.0);
            } else {
                EXPECT_LE(p->fovs[i], p->fitted_fovs[i] + 1e-12);
            }
            if (c.all_min) {
                EXPECT_EQ(p->fovs[i], smallest);
            }
        }
        const double stored_min = *std::min_element(p->fovs.begin(), p->fovs.end());
        EXPECT_DOUBLE_EQ(p->min_fov, stored_min * 1.5 / 1.25) << c.window;
    }
}

TEST(DynamicZoom, MethodsEmptyClipsAndOverlongCounts) {
    Clip empty(1920, 1080, 0);
    empty.params.write()->fovs = {0.5};
    empty.zoom();
    EXPECT_TRUE(empty.params.read()->fovs.empty());
    EXPECT_TRUE(empty.params.read()->fitted_fovs.empty());
    EXPECT_EQ(empty.params.read()->min_fov, 1.0);

    Clip zero(1920, 1080, 20), bad(1920, 1080, 20);
    zero.params.write()->video_rotation = 5.0;
    bad.params.write()->video_rotation = 5.0;
    bad.params.write()->adaptive_zoom_method = 2;
    log::CaptureSink sink;
    zero.zoom();
    bad.zoom();
    const auto errors = sink.filter(log::Level::Error, "vantorix_core::zooming");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Invalid zooming method: 2");
    EXPECT_EQ(bad.params.read()->fovs, zero.params.read()->fovs);

    Clip huge(64, 36, kMaxZoomFrames + 1);
    huge.zoom();
    EXPECT_TRUE(huge.params.read()->fovs.empty());
    EXPECT_TRUE(sink.contains("Too many frames for the adaptive zoom"));
}

}  // namespace
}  // namespace vantorix::core
