// The phone-app probe in the chain: it runs for every extension, after WitMotion and before
// ArduPilot, hands its PhoneAppSource to the reader, and the shared recordings read end to end.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace korvel;

namespace {

const std::string kData = VANTORIX_TEST_DATA_DIR;

// Copies the text into the stream, and passes a path that need not exist on disk.
IoResult<TelemetryInput> load_text(std::string_view text, std::string_view path) {
    MemoryStream s(std::vector<std::uint8_t>(text.begin(), text.end()));
    return TelemetryInput::parse_telemetry_stream(s, text.size(), path, nullptr, nullptr);
}

// Hands on the error from opening the file unchanged, so callers see one result type for both
// steps. The real path goes along with the stream, as the tests below expect it back in the state.
IoResult<TelemetryInput> load_file(const std::string& path) {
    auto opened = filesystem::open_file(path);
    if (!opened) return std::unexpected(opened.error());
    return TelemetryInput::parse_telemetry_stream(*opened->stream, opened->size, path, nullptr, nullptr);
}

// Counts gyro readings in the first sample only. The conditions run in order, each making the next
// access valid, so missing samples, an empty list, an absent tag map and an absent gyro tag all
// give 0.
std::size_t gyro_count(const TelemetryInput& input) {
    if (!input.samples || input.samples->empty() || !input.samples->front().tag_map) return 0;
    const auto* v = tag_value_as<Vec_TimeVector3_f64>(*input.samples->front().tag_map, TagGroup::Gyroscope, TagKey::Data);
    return v ? v->size() : 0;
}

TEST(PhoneAppsProbe, InTheChain) {
    // Two data rows under the header, which is where the gyro_count of 2 below comes from.
    const std::string gyro = "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n1,2,3,4\n2,3,4,5\n";
    struct Case {
        std::string text;
        const char* path;
        const char* format;
        const char* app;
    };
    // A null format means that the whole chain must refuse the text; a null app means that only
    // the format name is checked, as that row does not end in a PhoneApps state.
    const Case cases[] = {
        {gyro, "gyro.csv", "PhoneApps", "Gyro"},
        {gyro, "gyro.whatever", "PhoneApps", "Gyro"},  // no extension list
        {gyro, "gyro", "PhoneApps", "Gyro"},
        // WitMotion's text test comes first for its extensions, not for others.
        {gyro + "Time(s) AngleX(deg),,,\n", "log.txt", "WitMotion", nullptr},
        {gyro + "Time(s) AngleX(deg),,,\n", "log.dat", "PhoneApps", "Gyro"},
        {"hello\n", "log.dat", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto input = load_text(c.text, c.path);
        if (!c.format) {
            EXPECT_FALSE(input);
            continue;
        }
        ASSERT_TRUE(input);
        EXPECT_STREQ(detected_format_name(input->format), c.format);
        if (!c.app) continue;
        const auto* state = std::get_if<format::PhoneApps>(&input->format);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->app, c.app);
        // The path must come back exactly as given, whatever its extension.
        EXPECT_EQ(state->path, c.path);
        EXPECT_EQ(input->camera_brand(), "Mobile app");
        EXPECT_EQ(input->camera_model(), c.app);
        EXPECT_EQ(gyro_count(*input), 2u);
    }
}

TEST(PhoneAppsProbe, ReaderErrorKeepsTheFormat) {
    // The header is intact, so the probe still accepts the text; the byte 0xFF, which is never
    // valid in UTF-8, sits in the second data row and makes the reader fail.
    auto input = load_text("Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n1,2,3,4\n2,\xff,4,5\n", "g.csv");
    ASSERT_TRUE(input);
    EXPECT_TRUE(std::holds_alternative<format::PhoneApps>(input->format));
    // The good first row is not kept: an error in the reader leaves samples empty, and the call
    // still succeeds with the error stored in reader_error.
    EXPECT_FALSE(input->samples);
    ASSERT_TRUE(input->reader_error);
    EXPECT_EQ(input->reader_error->kind, IoErrorKind::Other);
}

TEST(PhoneAppsProbe, SharedRecordings) {
    struct Case {
        std::string path;
        const char* app;
        std::size_t gyro;
    };
    // The OpenCamera video and its accel.csv must lead to the same app and the same 12 gyro
    // readings, so either path can be the starting point.
    const Case cases[] = {
        {kData + "/sensor_logger/android_2026-11-15/GyroscopeUncalibrated.csv", "Sensor Logger Android", 32},
        {kData + "/opencamera/subfolder/VID_20240110_143256.mp4", "OpenCamera Sensors", 12},
        {kData + "/opencamera/subfolder/20240110_143256/VID_20240110_143256accel.csv", "OpenCamera Sensors", 12},
        {kData + "/filmit/filmit_gyro.mp4", "Film it", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto input = load_file(c.path);
        ASSERT_TRUE(input) << input.error().debug_text();
        const auto* state = std::get_if<format::PhoneApps>(&input->format);
        ASSERT_TRUE(state) << detected_format_name(input->format);
        // Compares the whole state, path and app together, so a path swapped for a neighbouring
        // file would show up here.
        EXPECT_EQ(*state, (phone_apps::PhoneAppSource{c.path, c.app}));
        EXPECT_EQ(gyro_count(*input), c.gyro);
    }
    // A side-car whose first line is a header row is no OpenCamera Sensors recording.
    auto header = load_file(kData + "/opencamera/header/VID_20240110_143256gyro.csv");
    // Passes on an error or on another format; the || makes sure header-> is reached only when
    // there is a value.
    EXPECT_TRUE(!header || !std::holds_alternative<format::PhoneApps>(header->format));
}

}  // namespace
