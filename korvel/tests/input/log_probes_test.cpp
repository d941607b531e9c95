// The probes of the flight-controller and logger formats: one window per probe, and the chain run
// end to end on the real recordings.

#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace korvel {
namespace {

// Takes a string_view, so a literal passed in ends at its first zero byte; windows that need
// zeros, such as dataflash below, are built by hand.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(LogProbes, OneWindowPerProbe) {
    std::vector<std::uint8_t> dataflash(300, 0);
    // The literal is split after \x80 because a hex escape takes in every hex digit that follows,
    // and the B of "BBnNZ" is one.
    const std::string fmt_text = "\xA3\x95\x80\x80" "BBnNZ Type,Length,Name,Format,Columns";
    std::copy(fmt_text.begin(), fmt_text.end(), dataflash.begin());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> window;
        const char* path;
        const char* format;  // nullptr: not recognised
        std::optional<std::string> model;
    };
    // Rows come in pairs where a rule matters: the same kind of header with and without its
    // extension, or "EspLog0" with its eighth byte and without. A model of nullopt is checked too:
    // camera_model() must then be empty.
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
        // The input is built from the detected state alone, with nothing read from a stream, so
        // the model compared here has to come from the probe.
        TelemetryInput in{*f, std::nullopt};
        EXPECT_EQ(in.camera_model(), c.model) << c.name;
    }
}

// Spreadsheet programs and many Windows tools save text with a byte-order mark in front: every
// text log reads with one as it reads without, the first column's name included.
TEST(LogProbes, ALeadingByteOrderMarkReadsAsWithout) {
    std::ifstream wt(std::string(VANTORIX_TEST_DATA_DIR) + "/witmotion/wt_txt.txt", std::ios::binary);
    const std::string witmotion_text{std::istreambuf_iterator<char>(wt), {}};
    // Unlike LogRecordings below, a missing recording fails here instead of skipping, since the
    // table cannot be filled without it.
    ASSERT_FALSE(witmotion_text.empty());
    struct Case {
        const char* name;
        const char* path;
        std::string text;
    };
    // Each text needs at least two gyro readings, because check() rejects shorter results. The
    // WitMotion rows write 0,5 with a decimal comma on purpose, in a layout separated by spaces.
    const Case cases[] = {
        {"generic IMU log", "imu.csv", "CAMERA IMU LOG\nt,gx,gy,gz\n0,1,2,3\n10,4,5,6\n20,7,8,9\n"},
        {"blackbox CSV", "a.csv",
         "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n0,0,1,2,3\n1,1000,4,5,6\n2,2000,7,8,9\n"},
        {"WitMotion text", "wt_txt.txt", witmotion_text},
        {"WitMotion second text layout", "log.txt",
         "Date Time ax ay az wx wy wz AngleX AngleY AngleZ hx hy hz q0 q1 q2 q3\n"
         "2023-07-01 10:15:30.250 0,5 1 2 3 4 5 6 7 8 9 10 11 1 0 0 0\n"
         "2023-07-01 10:15:30.260 0,5 1 2 6 5 4 6 7 8 9 10 11 1 0 0 0\n"},
        {"RunCam", "Thumb_01.csv", "time,x,y,z\n1,2,3,4\n2,3,4,5\n3,4,5,6\n"},
        {"ArduPilot text", "log.log", "FMT, 1\nPARM, 2\nVSTB, 3\nGYR, 1000, 0, 1, 2, 3, 0\nGYR, 2000, 0, 4, 5, 6, 0\n"},
        {"DJI flight log", "flight.csv",
         "Clock:offsetTime,Clock:Tick,IMU_ATTI(0):gyroX,IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ\n0.1,1,1,2,3\n0.2,2,4,5,6\n"},
        {"Sensor Logger", "sl.csv",
         "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ\n"
         "100.00, 0, 9.8, 0, 1, 2, 3\n100.01, 0, 9.8, 0, 4, 5, 6\n"},
    };
    // Parses the case with head put in front; the size passed on includes head, so a marked text
    // is three bytes longer. On failure it records the error and returns nullopt, which leaves it
    // to the caller to stop. The message is evaluated only when the check fails, so r.error() is
    // not called on a success.
    const auto read = [](const Case& c, std::string_view head) {
        const std::string text = std::string(head) + c.text;
        MemoryStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
        auto r = TelemetryInput::parse_telemetry_stream(stream, text.size(), c.path, nullptr, nullptr);
        EXPECT_TRUE(r) << r.error().message;
        return r ? std::optional(std::move(*r)) : std::nullopt;
    };
    // Being a void lambda, check() is all that a failed ASSERT leaves, so the loop below still
    // goes on to the remaining cases.
    const auto check = [&](const Case& c) {
        auto plain = read(c, "");
        auto marked = read(c, "\xEF\xBB\xBF");
        ASSERT_TRUE(plain && marked);
        EXPECT_STREQ(detected_format_name(marked->format), detected_format_name(plain->format));
        // Both inputs are collected with the same orientation, so a difference between the lists
        // can only stem from the mark.
        const auto want = collect_imu_samples(*plain, std::string("XYZ"));
        const auto got = collect_imu_samples(*marked, std::string("XYZ"));
        // Without this lower bound two empty lists would compare equal and the case would pass
        // with nothing read. The size check after it keeps got[i] in range.
        ASSERT_GE(want.size(), 2u);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].timestamp_ms, want[i].timestamp_ms) << i;
            EXPECT_EQ(got[i].gyro, want[i].gyro) << i;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

// samples counts the entries of TelemetryInput::samples, not single gyro readings; one entry's tag
// map can hold a whole vector of those.
struct Recording {
    const char* file;
    const char* format;
    std::size_t samples;
};

class LogRecordings : public ::testing::TestWithParam<Recording> {};

TEST_P(LogRecordings, ReadThroughTheChain) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/" + GetParam().file;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file, so the one
    // emptiness test below covers both.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) {
        // Any value of CI, even an empty one, turns a missing recording into a failure; elsewhere
        // the test is skipped.
        if (std::getenv("CI")) FAIL() << "missing " << path;
        GTEST_SKIP();
    }
    // Taken before the move, as bytes no longer holds a dependable size afterwards.
    const auto size = bytes.size();
    MemoryStream stream(std::move(bytes));
    auto r = TelemetryInput::parse_telemetry_stream(stream, size, path, nullptr, nullptr);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_STREQ(detected_format_name(r->format), GetParam().format);
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(r->samples->size(), GetParam().samples);
}

// The index keeps the generated names unique, as GoogleTest requires: the rows become BlackBox0,
// BlackBox1, ArduPilot2 and EspLog3. Format names used here must stay free of spaces and
// punctuation, since they become part of a test name.
INSTANTIATE_TEST_SUITE_P(Files, LogRecordings,
                         ::testing::Values(Recording{"blackbox/bf429_gps_3logs.bbl", "BlackBox", 3},
                                           Recording{"blackbox/inav901_3logs.TXT", "BlackBox", 3},
                                           Recording{"ardupilot/copter_imu.bin", "ArduPilot", 1},
                                           Recording{"esplog/esplog_groups.bin", "EspLog", 1}),
                         [](const auto& info) { return std::string(info.param.format) + std::to_string(info.index); });

}  // namespace
}  // namespace korvel
