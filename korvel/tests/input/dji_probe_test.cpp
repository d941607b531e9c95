/*
 * Builds a one-frame DJI clip in memory and checks that the telemetry input takes it as DJI and
 * reads its brand, model, readout time and sample. The same bytes under an .insv name must not
 * come out as DJI, and neither must a geotag CSV from the test data that carries DJI in its name.
 */
#include "korvel/input/telemetry_input.hpp"

#include "../dji/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel::dji {
namespace {

using testing::Bytes;
using testing::Pb;
using testing::quat;

TEST(DjiProbe, TelemetryInputRecognisesAndReads) {
    Bytes file = testing::djmd_file({Pb{}.msg(1, testing::clip_part("DJI Mini 4 Pro", 16'000'000, 1000, {1, 2, 3, 4}, 30))
                                         .msg(2, testing::stream_part(30))
                                         .bytes(testing::frame_sample(1, {quat(1, 0, 0, 0)}).d)});
    MemoryStream stream(file);
    auto input = TelemetryInput::parse_telemetry_stream(stream, file.size(), "clip.MP4", {}, {});
    ASSERT_TRUE(input);
    ASSERT_TRUE(std::holds_alternative<format::Dji>(input->format));
    EXPECT_EQ(input->camera_brand(), "DJI");
    EXPECT_EQ(input->camera_model(), "Mini 4 Pro");
    EXPECT_EQ(input->frame_readout_time(), 16.0);
    ASSERT_TRUE(input->samples);
    EXPECT_EQ(input->samples->size(), 1u);

    MemoryStream again(file);
    auto insv = TelemetryInput::parse_telemetry_stream(again, file.size(), "clip.insv", {}, {});
    // Holds both when the read fails and when it settles on another format.
    EXPECT_FALSE(insv && std::holds_alternative<format::Dji>(insv->format));
}

TEST(DjiProbe, GeotagExportIsNoDjiFile) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/dji/Geotag_DJI_2020-12-02.csv";
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // An unopened or empty file would let the check below pass without testing anything.
    ASSERT_FALSE(bytes.empty());
    auto format = input::detect_format(bytes, path);
    EXPECT_FALSE(format && std::holds_alternative<format::Dji>(*format));
}

}  // namespace
}  // namespace korvel::dji
