// Sensor Logger Android: one file into the accumulator (columns by name, nanosecond times, the
// uncalibrated rule, field counts), the folder walk, and the real export against Python's csv.

#include "helpers.hpp"

#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>
#include <vantorix/platform/log.hpp>

#include <cstdio>
#include <sstream>
#include <string>

namespace korvel::phone_apps {
namespace {

using testing::data_dir;
using testing::ScratchDir;
using testing::series;
using testing::stream_of;
using testing::tag_count;
using testing::text_tag;
using V = TimeVector3<double>;

constexpr std::string_view kHeader = "time,seconds_elapsed,z,y,x\n";

IoResult<void> add(SensorLoggerAndroidAccumulator& acc, std::string_view name, std::string_view text) {
    auto s = stream_of(text);
    return read_sensor_logger_android_csv(acc, name, s);
}

TEST(SensorLoggerAndroidFile, ColumnsAndTimes) {
    SensorLoggerAndroidAccumulator acc;
    ASSERT_TRUE(add(acc, "Gyroscope.csv", std::string(kHeader) + "1000000000,0,0.3,0.2,0.1\n1010000000,0.01,0.3,0.2,0.1\n"));
    EXPECT_EQ(acc.gyroscope, (Vec_TimeVector3_f64{V{0, 0.1, 0.2, 0.3}, V{(1010000000.0 - 1e9) * 1e-9, 0.1, 0.2, 0.3}}));
    EXPECT_EQ(acc.first_time, 1e9);
    EXPECT_EQ(acc.last_time, 1010000000.0);

    // The second file keeps the first one's origin; the columns may come in any order, padded or quoted.
    ASSERT_TRUE(add(acc, "Accelerometer.csv", "x,time,y,z,extra\n\" 1.5 \",1005000000, 2 ,\"3\",q\n"));
    ASSERT_EQ(acc.accelerometer.size(), 1u);
    EXPECT_DOUBLE_EQ(acc.accelerometer[0].t, 0.005);
    EXPECT_EQ(acc.accelerometer[0].x, 1.5);
    EXPECT_EQ(acc.last_time, 1005000000.0);

    // Another sensor's name adds nothing but still moves the last time; a row with an empty z adds
    // nothing; "x" twice takes the rightmost.
    ASSERT_TRUE(add(acc, "Gravity.csv", std::string(kHeader) + "1020000000,0,1,2,3\n"));
    EXPECT_EQ(acc.last_time, 1020000000.0);
    ASSERT_TRUE(add(acc, "Magnetometer.csv", "time,x,y,z,x\n1030000000,9,2,,1\n1040000000,9,2,3,1\n"));
    EXPECT_EQ(acc.magnetometer, (Vec_TimeVector3_f64{V{(1040000000.0 - 1e9) * 1e-9, 1, 2, 3}}));
}

TEST(SensorLoggerAndroidFile, TimeRules) {
    SensorLoggerAndroidAccumulator acc;
    // A first row at time 0 (and one without a time column) stays at t 0 and leaves the origin unset.
    ASSERT_TRUE(add(acc, "Gyroscope.csv", "x,y,z\n1,2,3\n"));
    ASSERT_TRUE(add(acc, "Gyroscope.csv", std::string(kHeader) + "0,0,3,2,1\n2000000000,0,3,2,1\n"));
    EXPECT_EQ(acc.gyroscope, (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{0, 1, 2, 3}, V{0, 1, 2, 3}}));
    EXPECT_EQ(acc.first_time, 2e9);
    // A later time of 0 keeps the rule: t = -origin, and the last time becomes 0.
    ASSERT_TRUE(add(acc, "Gyroscope.csv", std::string(kHeader) + "0,0,3,2,1\n"));
    EXPECT_EQ(acc.gyroscope.back().t, -2.0);
    EXPECT_EQ(acc.last_time, 0.0);
    // A time text that is no number drops the row and moves no time.
    ASSERT_TRUE(add(acc, "Gyroscope.csv", std::string(kHeader) + "2500000000,0,3,2,1\nlater,0,3,2,1\n,0,3,2,1\n"));
    EXPECT_EQ(acc.gyroscope.size(), 5u);
    EXPECT_DOUBLE_EQ(acc.gyroscope.back().t, 0.5);
    EXPECT_EQ(acc.last_time, 2.5e9);
}

TEST(SensorLoggerAndroidFile, UncalibratedRule) {
    const std::string calibrated = std::string(kHeader) + "1000000000,0,3,2,1\n1010000000,0,3,2,1\n";
    const std::string uncalibrated = std::string(kHeader) + "1020000000,0,6,5,4\n";
    {
        SCOPED_TRACE("uncalibrated after calibrated replaces");
        SensorLoggerAndroidAccumulator acc;
        ASSERT_TRUE(add(acc, "Gyroscope.csv", calibrated));
        ASSERT_TRUE(add(acc, "GyroscopeUncalibrated.csv", uncalibrated));
        EXPECT_EQ(acc.gyroscope, (Vec_TimeVector3_f64{V{(1020000000.0 - 1e9) * 1e-9, 4, 5, 6}}));
    }
    {
        SCOPED_TRACE("calibrated after uncalibrated appends");
        SensorLoggerAndroidAccumulator acc;
        ASSERT_TRUE(add(acc, "GyroscopeUncalibrated.csv", uncalibrated));
        ASSERT_TRUE(add(acc, "Gyroscope.csv", calibrated));
        EXPECT_EQ(acc.gyroscope.size(), 3u);
        EXPECT_EQ(acc.gyroscope[0].x, 4.0);
    }
    {
        SCOPED_TRACE("an empty uncalibrated file empties nothing; a header-only one does");
        SensorLoggerAndroidAccumulator acc;
        ASSERT_TRUE(add(acc, "Accelerometer.csv", calibrated));
        ASSERT_TRUE(add(acc, "AccelerometerUncalibrated.csv", ""));
        EXPECT_EQ(acc.accelerometer.size(), 2u);
        ASSERT_TRUE(add(acc, "AccelerometerUncalibrated.csv", kHeader));
        EXPECT_TRUE(acc.accelerometer.empty());
        EXPECT_EQ(acc.first_time, 1e9);  // times are untouched by the rule
        EXPECT_EQ(acc.last_time, 1010000000.0);
    }
    {
        SCOPED_TRACE("only the first matching branch runs");
        SensorLoggerAndroidAccumulator acc;
        ASSERT_TRUE(add(acc, "Magnetometer.csv", calibrated));
        ASSERT_TRUE(add(acc, "MagnetometerUncalibrated.csv", kHeader));
        EXPECT_TRUE(acc.magnetometer.empty());
    }
}

TEST(SensorLoggerAndroidFile, RowsOfAnotherWidthAreSkippedAndTheRestKept) {
    for (const char* row : {"1000000000,0,3,2,1,9\n", "1000000000,0,3,2\n"}) {
        SCOPED_TRACE(row);
        vantorix::log::CaptureSink capture;
        SensorLoggerAndroidAccumulator acc;
        auto r = add(acc, "Gyroscope.csv", std::string(kHeader) + "1,0,3,2,1\n" + row + "2,0,6,5,4\n");
        ASSERT_TRUE(r) << r.error().debug_text();
        EXPECT_EQ(acc.gyroscope.size(), 2u);
        const auto warnings = capture.filter(vantorix::log::Level::Warn, "korvel::phone_apps");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].message.find("Skipping the CSV row at line 3:"), std::string::npos) << warnings[0].message;
    }
}

TEST(SensorLoggerAndroidFolder, SiblingsAndTags) {
    ScratchDir dir("android");
    const auto gyro = dir.write("Gyroscope.csv", std::string(kHeader) + "1000000000,0,3,2,1\n");
    dir.write("Accelerometer.csv", std::string(kHeader) + "1005000000,0,6,5,4\n");
    dir.write("Barometer.csv", std::string(kHeader) + "1100000000,0,6,5,4\n");  // never read
    dir.write("Metadata.csv", "version,device\n1.68.1,android\n");
    dir.mkdir("Magnetometer.csv");  // a folder of that name cannot be read: skipped

    auto stream = stream_of(std::string(kHeader) + "1000000000,0,3,2,1\n");
    auto r = parse(PhoneAppSource{gyro, "Sensor Logger Android"}, stream, 0, nullptr, nullptr);
    ASSERT_TRUE(r) << r.error().debug_text();
    ASSERT_EQ(r->size(), 1u);
    const SampleInfo& s = r->front();
    EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 2, 3}}));  // read once
    ASSERT_EQ(series(s, TagGroup::Accelerometer).size(), 1u);
    EXPECT_TRUE(series(s, TagGroup::Magnetometer).empty());
    EXPECT_EQ(s.timestamp_ms, 1e9);
    EXPECT_EQ(s.duration_ms, 5000000.0);
    EXPECT_EQ(tag_count(s), 9u);
    EXPECT_EQ(*text_tag(s, TagGroup::Magnetometer, TagKey::Orientation), "XYZ");
    EXPECT_EQ(*text_tag(s, TagGroup::Magnetometer, TagKey::Unit), "\xce\xbcT");

    // A sibling's row of the wrong width is passed over with a Warning; the rest of the folder reads.
    dir.write("AccelerometerUncalibrated.csv", std::string(kHeader) + "1,2\n");
    auto again = stream_of(std::string(kHeader));
    vantorix::log::CaptureSink capture;
    EXPECT_TRUE(parse(PhoneAppSource{gyro, "Sensor Logger Android"}, again, 0, nullptr, nullptr));
    EXPECT_TRUE(capture.contains("Skipping the CSV row at line 2: 2 fields where the header has 5"));
}

TEST(SensorLoggerAndroidFolder, EmptyFolderRead) {
    ScratchDir dir("android-empty");
    const auto gyro = dir.write("Gyroscope.csv", kHeader);
    auto stream = stream_of(kHeader);
    auto r = parse(PhoneAppSource{gyro, "Sensor Logger Android"}, stream, 0, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->front().timestamp_ms, 0.0);
    EXPECT_EQ(r->front().duration_ms, 0.0);
    EXPECT_EQ(tag_count(r->front()), 9u);
}

#if VANTORIX_ORACLE_TESTS
// The real export against Python's csv.DictReader: x, y, z by name, t = (time − first) × 1e-9.
TEST(SensorLoggerAndroidFolder, RealExportAgainstPythonCsv) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("python3"), "python3");
    const std::string folder = data_dir() + "/sensor_logger/android_2026-11-15";
    const std::string file = folder + "/GyroscopeUncalibrated.csv";
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1],newline='')))\n"
        "first=float(rows[0]['time'])\n"
        "print(repr(first), repr(float(rows[-1]['time'])-first))\n"
        "for r in rows: print(repr((float(r['time'])-first)*1e-9), repr(float(r['x'])), repr(float(r['y'])), repr(float(r['z'])))\n";
    const std::string out = testing::run_command("python3 -c \"" + script + "\" '" + file + "'");
    std::istringstream in(out);
    double first = 0, duration = 0;
    ASSERT_TRUE(in >> first >> duration) << out;
    Vec_TimeVector3_f64 want;
    for (V v; in >> v.t >> v.x >> v.y >> v.z;) want.push_back(v);
    ASSERT_EQ(want.size(), 32u);

    auto opened = filesystem::open_file(file);
    ASSERT_TRUE(opened);
    auto r = parse(PhoneAppSource{file, "Sensor Logger Android"}, *opened->stream, opened->size, nullptr, nullptr);
    ASSERT_TRUE(r) << r.error().debug_text();
    const SampleInfo& s = r->front();
    EXPECT_EQ(series(s, TagGroup::Gyroscope), want);
    EXPECT_EQ(s.timestamp_ms, first);
    EXPECT_EQ(s.duration_ms, duration);
    EXPECT_EQ(s.timestamp_ms, 1.7947501943959762e18);
    EXPECT_EQ(s.duration_ms, 310073600.0);
    EXPECT_DOUBLE_EQ(series(s, TagGroup::Gyroscope).back().t, 0.3100736);
    EXPECT_TRUE(series(s, TagGroup::Accelerometer).empty());
}
#endif

}  // namespace
}  // namespace korvel::phone_apps
