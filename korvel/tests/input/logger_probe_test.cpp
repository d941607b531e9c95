// The WitMotion and SenseFlow probes in the chain: their extension gates, the WitMotion layout
// handed to its reader, and the recordings read end to end through the telemetry input.

#include "../util/test_bytes.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvel;
using korvel::testing::Bytes;

namespace {

const std::string kData = VANTORIX_TEST_DATA_DIR;

// The path is only a name for the probes to judge; the content comes from the bytes. The stream
// ends with this call, so the tests can look only at what the returned input holds.
IoResult<TelemetryInput> load(const Bytes& bytes, std::string_view path) {
    MemoryStream s(bytes);
    return TelemetryInput::parse_telemetry_stream(s, bytes.size(), path, nullptr, nullptr);
}

TEST(LoggerProbes, ExtensionGatesAndFormats) {
    const Bytes packets = korvel::testing::read_file(kData + "/witmotion/wt_stream.bin");
    const Bytes text = korvel::testing::read_file(kData + "/witmotion/wt_txt.txt");
    const Bytes senseflow = korvel::testing::read_file(kData + "/senseflow/sf_log.bin");
    // One missing recording skips the whole test, or fails it under CI, because the table mixes
    // all three.
    if (packets.empty() || text.empty() || senseflow.empty()) {
        if (std::getenv("CI")) FAIL() << "missing recordings in " << kData;
        GTEST_SKIP() << "recordings missing";
    }
    // bytes points at the recordings loaded above, so several rows share one buffer. layout is set
    // only for WitMotion rows; nullopt means there is no layout to compare.
    struct Case {
        const Bytes* bytes;
        const char* path;
        const char* format;  // nullptr: neither logger probe runs
        std::optional<witmotion::WitMotionFormat> layout;
    };
    // The same packets give Binary under .bin, .TXT and no extension, so the layout follows the
    // content while the extension only opens the gate. That gate ignores case, and .txt is open to
    // WitMotion but closed to SenseFlow.
    const Case cases[] = {
        {&packets, "a.bin", "WitMotion", witmotion::WitMotionFormat::Binary},
        {&packets, "a.TXT", "WitMotion", witmotion::WitMotionFormat::Binary},
        {&packets, "a", "WitMotion", witmotion::WitMotionFormat::Binary},
        {&packets, "a.csv", nullptr, std::nullopt},
        {&text, "a.txt", "WitMotion", witmotion::WitMotionFormat::Txt},
        {&text, "a.mp4", nullptr, std::nullopt},
        {&senseflow, "a.bin", "SenseFlow", std::nullopt},
        {&senseflow, "a", "SenseFlow", std::nullopt},
        {&senseflow, "a.txt", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto in = load(*c.bytes, c.path);
        if (!c.format) {
            // Other probes may claim such a file one day; these two must not.
            EXPECT_FALSE(in && (std::holds_alternative<format::WitMotion>(in->format) ||
                                std::holds_alternative<format::SenseFlow>(in->format)));
            continue;
        }
        ASSERT_TRUE(in.has_value());
        EXPECT_STREQ(detected_format_name(in->format), c.format);
        ASSERT_TRUE(in->samples.has_value());
        EXPECT_EQ(in->samples->size(), 1u);
        // std::get throws if the input holds another format, which GoogleTest reports as a failure
        // of this test.
        if (c.layout) {
            EXPECT_EQ(std::get<format::WitMotion>(in->format).format, *c.layout);
        }
    }
}

TEST(LoggerProbes, SecondWitMotionLayoutThroughTheInput) {
    // The header is the second line, so detection has to cope with a preamble in front of it. The
    // single data row must yield one sample.
    const std::string log =
        "Start time: 2023-07-01 10:15:30 recorded by the WitMotion app\n"
        "Date Time ax ay az wx wy wz AngleX AngleY AngleZ hx hy hz q0 q1 q2 q3\n"
        "2023-07-01 10:15:30.250 0,5 1 2 3 4 5 6 7 8 9 10 11 1 0 0 0\n";
    auto in = load(Bytes(log.begin(), log.end()), "log.txt");
    ASSERT_TRUE(in.has_value());
    ASSERT_TRUE(std::holds_alternative<format::WitMotion>(in->format));
    EXPECT_EQ(std::get<format::WitMotion>(in->format).format, witmotion::WitMotionFormat::Txt2);
    ASSERT_TRUE(in->samples.has_value());
    // The clock time is read as UTC and the value is in seconds: 2023-07-01 00:00 is 1688169600,
    // and 10:15:30.250 adds 36930.25. The fraction .25 is exact in binary, so comparing with ==
    // holds.
    EXPECT_EQ(in->samples->front().timestamp_ms, 1688206530.25);
}

}  // namespace
