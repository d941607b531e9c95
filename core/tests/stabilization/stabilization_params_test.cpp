#include <vantorix/core/stabilization/stabilization_params.hpp>

#include <gtest/gtest.h>

using namespace vantorix::core;

TEST(StabilizationParams, NewRecordHoldsTheDefaults) {
    const StabilizationParams p;
    EXPECT_FALSE(p.fps_scale);
    EXPECT_FALSE(p.speed_remap);
    EXPECT_TRUE(p.fovs.empty());
    EXPECT_TRUE(p.fitted_fovs.empty());
    EXPECT_TRUE(p.trim_ranges.empty());
    const StabilizationParams::Size zero{0, 0};
    EXPECT_EQ(p.size, zero);
    EXPECT_EQ(p.output_size, zero);
    EXPECT_EQ(p.video_size, zero);
    EXPECT_EQ(p.requested_output_size, zero);
    EXPECT_EQ(p.background_color, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(p.frame_readout_time, 0.0);
    EXPECT_EQ(p.adaptive_zoom_window, 4.0);
    EXPECT_EQ(p.adaptive_zoom_center_offset, (std::pair<double, double>{0.0, 0.0}));
    EXPECT_EQ(p.additional_rotation, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(p.additional_translation, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(p.fov, 1.0);
    EXPECT_EQ(p.min_fov, 1.0);
    EXPECT_EQ(p.fps, 0.0);
    EXPECT_EQ(p.video_speed, 1.0);
    EXPECT_EQ(p.frame_count, 0u);
    EXPECT_EQ(p.duration_ms, 0.0);
    EXPECT_EQ(p.video_rotation, 0.0);
    EXPECT_EQ(p.lens_correction_amount, 1.0);
    EXPECT_EQ(p.background_margin, 0.0);
    EXPECT_EQ(p.background_margin_feather, 0.0);
    EXPECT_EQ(p.adaptive_zoom_method, 0);
    EXPECT_FALSE(p.show_overview);
    EXPECT_FALSE(p.show_safe_area);
    EXPECT_TRUE(p.video_speed_affects_smoothing);
    EXPECT_TRUE(p.video_speed_affects_zooming);
    EXPECT_FALSE(p.horizontal_rs);
    EXPECT_FALSE(p.framebuffer_inverted);
    EXPECT_EQ(p.background_mode, 0u);
}
