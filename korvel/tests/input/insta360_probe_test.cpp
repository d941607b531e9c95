/*
 * Builds Insta360 trailers in memory and parses them through TelemetryInput, checking that the
 * detected format survives on its own when the trailer yields no samples.
 */
#include "korvel/input/telemetry_input.hpp"

#include "../insta360/trailer_builder.hpp"

#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

namespace korvel::insta360 {
namespace {

using testing::Bytes;

TEST(Insta360Probe, RecognisesTrailersAndKeepsTheStateWithoutSamples) {
    dji::testing::Pb meta;
    meta.str(2, "Insta360 X3").key(25, 1);
    // The double is appended raw behind its key, so it has to follow key(25, 1) directly; it comes
    // back below as a frame_readout_time() of 20.0.
    testing::lef64(meta.d, 20.0);
    const Bytes file = testing::insta360_file({{1, 1, meta.d}, {3, 0, testing::float_imu({{1000, {0, 0, 1, 0, 0, 0}}})}});
    MemoryStream stream(file);
    auto input = TelemetryInput::parse_telemetry_stream(stream, file.size(), "VID_1.insv", {}, {});
    ASSERT_TRUE(input);
    ASSERT_TRUE(std::holds_alternative<format::Insta360>(input->format));
    EXPECT_EQ(input->camera_brand(), "Insta360");
    EXPECT_EQ(input->camera_model(), "Insta360 X3");
    EXPECT_EQ(input->frame_readout_time(), 20.0);
    ASSERT_TRUE(input->samples);
    EXPECT_EQ(input->samples->size(), 1u);

    // 40 bytes ending in the signature: recognised, the walk fails, no samples.
    const std::string tiny = "12345678" "8db42d694ccc4187" "90edff439fe026bf";
    MemoryStream small(std::vector<std::uint8_t>(tiny.begin(), tiny.end()));
    auto none = TelemetryInput::parse_telemetry_stream(small, tiny.size(), "x.mp4", {}, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::holds_alternative<format::Insta360>(none->format));
    EXPECT_FALSE(none->samples);

    // Another extension is not probed for a trailer.
    MemoryStream other(file);
    // The bytes are the ones accepted above, so only the path decides here. Either an error or
    // another format passes, and && keeps r-> from being touched on an error.
    auto r = TelemetryInput::parse_telemetry_stream(other, file.size(), "x.360", {}, {});
    EXPECT_FALSE(r && std::holds_alternative<format::Insta360>(r->format));
}

}  // namespace
}  // namespace korvel::insta360
