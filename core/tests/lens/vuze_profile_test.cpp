// The lens profile that the Vuze reader builds from a camera's calibration, read back by the
// lens-profile reader: the reader's JSON text must be a profile the engine accepts as written.

#include "vantorix/core/lens/lens_profile.hpp"

#include "korvel/util/json.hpp"
#include "korvel/util/yaml.hpp"
#include "korvel/vuze/vuze.hpp"

#include <gtest/gtest.h>

namespace {

TEST(VuzeLensProfile, ReadBackByTheLensProfileReader) {
    const auto docs = korvel::yaml::documents_to_json(
        "CamModel_V2_Set:\n  CAM_0:\n    K: !!opencv-matrix\n      rows: 3\n      cols: 3\n      dt: d\n"
        "      data: [ 960.5, 0., 955.25, 0., 961., 540.75, 0., 0., 1. ]\n"
        "    DistortionCoeffs: [ 0.1, -0.05, 0.002, -0.0001 ]\n");
    ASSERT_TRUE(docs && docs->size() == 1);
    const auto profile = korvel::vuze::parse_vuze_calibration("XR", (*docs)[0]["CamModel_V2_Set"], 1920, 1080);
    ASSERT_TRUE(profile);
    auto read = vantorix::core::LensProfile::from_json(korvel::write_json_compact(*profile));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->calibrated_by, "Vuze");
    EXPECT_EQ(read->camera_brand, "Vuze");
    EXPECT_EQ(read->camera_model, "XR");
    EXPECT_EQ(read->calib_dimension, (vantorix::core::Dimensions{1920, 1080}));
    EXPECT_EQ(read->orig_dimension, (vantorix::core::Dimensions{1920, 1080}));
    EXPECT_EQ(read->frame_readout_time, 0.0);
    EXPECT_TRUE(read->official);
    EXPECT_EQ(read->calibrator_version, "---");
    ASSERT_EQ(read->fisheye_params.camera_matrix.size(), 3u);
    EXPECT_EQ(read->fisheye_params.camera_matrix[0], (std::array<double, 3>{960.5, 0.0, 955.25}));
    EXPECT_EQ(read->fisheye_params.camera_matrix[1], (std::array<double, 3>{0.0, 961.0, 540.75}));
    EXPECT_EQ(read->fisheye_params.distortion_coeffs, (std::vector<double>{0.1, -0.05, 0.002, -0.0001}));
    // No model written: the reader's default, the OpenCV fisheye model, applies.
    EXPECT_FALSE(read->distortion_model);
    EXPECT_TRUE(read->sync_settings);
}

}  // namespace
