// OpenCamera Sensors side-cars read one file at a time: four-field rows, nanosecond times on one
// base, field counts fixed by the first row, and the errors.

#include "helpers.hpp"
#include "korvel/phone_apps/opencamera_sensors.hpp"

#include <gtest/gtest.h>
#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <string>

namespace korvel::phone_apps {
namespace {

using testing::data_dir;
using testing::ScratchDir;
using testing::series;
using testing::tag_count;
using testing::text_tag;
using V = TimeVector3<double>;

// A gyroscope side-car alone in its folder (so the listing order cannot matter), with empty lines
// after its first row so that the 200 bytes the content test reads hold only that row.
IoResult<std::vector<SampleInfo>> read_gyro(const ScratchDir& dir, std::string text) {
    text.insert(text.find('\n'), std::string(200, '\n'));
    return opencamera_sensors::parse(dir.write("Rgyro.csv", text));
}

TEST(OpenCameraSensors, RowsAndTimes) {
    ScratchDir dir("oc-rows");
    {
        SCOPED_TRACE("values as written, t from the base");
        auto r = read_gyro(dir, "0.01,-0.02,0.5,1000000000\n0.01,-0.02,0.5,1500000000\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(series(r->front(), TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 0.01, -0.02, 0.5}, V{0.5, 0.01, -0.02, 0.5}}));
        EXPECT_EQ(r->front().timestamp_ms, 1.0);
        EXPECT_EQ(r->front().duration_ms, 0.5);
    }
    {
        SCOPED_TRACE("time 0 before the base: t 0; time 0 after it: t = -base, still kept");
        auto r = read_gyro(dir, "1,2,3,0\n1,2,3,2000000000\n4,5,6,0\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(series(r->front(), TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{0, 1, 2, 3}, V{-2, 4, 5, 6}}));
        EXPECT_EQ(r->front().timestamp_ms, 2.0);
        EXPECT_EQ(r->front().duration_ms, -2.0);
    }
    {
        SCOPED_TRACE("a time that is no number drops the row and moves no time; a bad axis drops the sample");
        auto r = read_gyro(dir, "1,2,3,2000000000\n1,2,3,soon\n1,,3,2500000000\n1,2,3,\"2600000000\"\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(series(r->front(), TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{2.6 - 2.0, 1, 2, 3}}));
        EXPECT_EQ(r->front().duration_ms, 2.6 - 2.0);
    }
    {
        SCOPED_TRACE("rows of three fields give nothing and no error, only a Warning each");
        auto r = read_gyro(dir, "1,2,3\n4,5,6\n");
        ASSERT_TRUE(r);
        EXPECT_TRUE(series(r->front(), TagGroup::Gyroscope).empty());
        EXPECT_EQ(r->front().timestamp_ms, 0.0);
    }
    {
        SCOPED_TRACE("a row of five fields among rows of four is skipped with a Warning, the rest kept");
        vantorix::log::CaptureSink capture;
        auto r = read_gyro(dir, "1,2,3,1000000000\n1,2,3,1000000000,5\n4,5,6,2000000000\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(series(r->front(), TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{1, 4, 5, 6}}));
        const auto warnings = capture.filter(vantorix::log::Level::Warn, "korvel::phone_apps");
        ASSERT_EQ(warnings.size(), 1u);
        // read_gyro puts 200 empty lines after the first row.
        EXPECT_EQ(warnings[0].message, "Skipping the CSV row at line 202: 5 fields where a side-car row has 4");
    }
}

TEST(OpenCameraSensors, SiblingFiles) {
    ScratchDir dir("oc-siblings");
    std::string gyro_rows = "1,2,3,1000000000\n";
    gyro_rows.resize(200, '\n');
    const auto gyro = dir.write("Rgyro.csv", gyro_rows);
    // A header row of four names: read as a row whose time is no number (dropped); it fixes the
    // file's field count.
    dir.write("Raccel.csv", "x,y,z,timestamp\n4,5,6,1000000000\n");
    auto r = opencamera_sensors::parse(gyro);
    ASSERT_TRUE(r);
    const SampleInfo& s = r->front();
    EXPECT_EQ(series(s, TagGroup::Accelerometer), (Vec_TimeVector3_f64{V{0, 4, 5, 6}}));
    EXPECT_TRUE(series(s, TagGroup::Magnetometer).empty());  // no magnetometer file: still tagged
    EXPECT_EQ(tag_count(s), 9u);
    EXPECT_EQ(*text_tag(s, TagGroup::Magnetometer, TagKey::Unit), "\xce\xbcT");
    EXPECT_EQ(*text_tag(s, TagGroup::Accelerometer, TagKey::Unit), "m/s\xc2\xb2");
    EXPECT_EQ(*text_tag(s, TagGroup::Magnetometer, TagKey::Orientation), "XYZ");

    // A side-car that cannot be read ends the reader.
    dir.mkdir("Rmagnetic.csv");
    EXPECT_FALSE(opencamera_sensors::parse(gyro));
}

TEST(OpenCameraSensors, NoSidecars) {
    auto r = opencamera_sensors::parse("/no/such/VID_1.mp4");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(tag_count(r->front()), 9u);
    EXPECT_TRUE(series(r->front(), TagGroup::Gyroscope).empty());
    EXPECT_EQ(r->front().timestamp_ms, 0.0);
    EXPECT_EQ(r->front().duration_ms, 0.0);
}

}  // namespace
}  // namespace korvel::phone_apps
