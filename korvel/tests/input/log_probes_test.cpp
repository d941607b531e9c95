// The probes of the flight-controller and logger formats: one window per probe, and the chain run
// end to end on the real recordings.

#include "korvel/input/telemetry_input.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace korvel {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(LogProbes, OneWindowPerProbe) {
    std::vector<std::uint8_t> dataflash(300, 0);
    const std::string fmt_text = "\xA3\x95\x80\x80" "BBnNZ Type,Length,Name,Format,Columns";
    std::copy(fmt_text.begin(), fmt_text.end(), dataflash.begin());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> window;
        const char* path;
        const char* format;  // nullptr: not recognised
        std::optional<std::string> model;
    };
    const std::vector<Case> cases{
        {"blackbox binary", bytes_of("H Product:Blackbox flight data recorder\nH Firmware revision:BF 4.2\nI"), "a.bbl",
         "BlackBox", "BF 4.2"},
        {"blackbox binary without revision", bytes_of("H Product:Blackbox flight\n"), "a.bfl", "BlackBox", std::nullopt},
        {"blackbox binary and CSV header", bytes_of("loopIteration,time\nH Product:Blackbox\n"), "a.txt", "BlackBox",
         std::nullopt},
        {"blackbox CSV quoted", bytes_of("\"Firmware revision\",\"INAV 9\"\n\"loopIteration\",\"time\"\n"), "a.csv",
         "BlackBox", "INAV 9"},
        {"blackbox CSV plain", bytes_of("loopIteration,time,x\n"), "a.csv", "BlackBox", std::nullopt},
        {"blackbox needs its extension", bytes_of("H Product:Blackbox\n"), "a.mp4", nullptr, std::nullopt},
        {"runcam", bytes_of("time,x,y,z\n1,2,3,4\n"), "Thumb_01.csv", "Runcam", "Thumb"},
        {"runcam any extension", bytes_of("time(ms),x,y,z\n"), "gyroData1.xyz", "Runcam", "iFlight GOCam GR"},
        {"ardupilot binary", dataflash, "log.bin", "ArduPilot", ".bin"},
        {"ardupilot text", bytes_of("FMT, 1\nPARM, 2\nVSTB, 3\n"), "log.log", "ArduPilot", ".log"},
        {"esplog", bytes_of("EspLog0\x01"), "g.bin", "EspLog", std::nullopt},
        {"esplog too short", bytes_of("EspLog0"), "g.bin", nullptr, std::nullopt},
        {"esplog needs bin", bytes_of("EspLog0\x01"), "g.log", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = input::detect_format(c.window, c.path);
        if (!c.format) {
            EXPECT_FALSE(f) << c.name;
            continue;
        }
        ASSERT_TRUE(f) << c.name;
        EXPECT_STREQ(detected_format_name(*f), c.format) << c.name;
        TelemetryInput in{*f, std::nullopt};
        EXPECT_EQ(in.camera_model(), c.model) << c.name;
    }
}

struct Recording {
    const char* file;
    const char* format;
    std::size_t samples;
};

class LogRecordings : public ::testing::TestWithParam<Recording> {};

TEST_P(LogRecordings, ReadThroughTheChain) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/" + GetParam().file;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) {
        if (std::getenv("CI")) FAIL() << "missing " << path;
        GTEST_SKIP();
    }
    const auto size = bytes.size();
    MemoryStream stream(std::move(bytes));
    auto r = TelemetryInput::parse_telemetry_stream(stream, size, path, nullptr, nullptr);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_STREQ(detected_format_name(r->format), GetParam().format);
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(r->samples->size(), GetParam().samples);
}

INSTANTIATE_TEST_SUITE_P(Files, LogRecordings,
                         ::testing::Values(Recording{"blackbox/bf429_gps_3logs.bbl", "BlackBox", 3},
                                           Recording{"blackbox/inav901_3logs.TXT", "BlackBox", 3},
                                           Recording{"ardupilot/copter_imu.bin", "ArduPilot", 1},
                                           Recording{"esplog/esplog_groups.bin", "EspLog", 1}),
                         [](const auto& info) { return std::string(info.param.format) + std::to_string(info.index); });

}  // namespace
}  // namespace korvel
