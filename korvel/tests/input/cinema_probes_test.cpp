#include "korvel/input/telemetry_input.hpp"

#include "../camm/fixtures.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using namespace camm::testing;

TEST(CammProbe, ChainPlaceAndExtensionGate) {
    const Bytes file = camm_file({vec3(2, 1, 2, 3)});
    struct Case {
        const char* path;
        bool camm;
    } const cases[] = {{"a.mp4", true}, {"a.MOV", true}, {"a", true}, {"a.insv", false}, {"a.bin", false}};
    for (const auto& c : cases) {
        auto format = input::detect_format(file, c.path);
        EXPECT_EQ(format && std::holds_alternative<format::Camm>(*format), c.camm) << c.path;
    }
    MemoryStream stream(file);
    auto in = TelemetryInput::parse_telemetry_stream(stream, file.size(), "clip.mp4", nullptr, nullptr);
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->samples);
    EXPECT_EQ(in->camera_brand(), "CAMM");
}

}  // namespace
}  // namespace korvel
