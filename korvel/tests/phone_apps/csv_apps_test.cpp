// The four column-mapped CSV apps ("Gyro", "Sensor Logger", "Sensor Record", "VX Recorder"): their
// column maps and time scales, the time origin, the recorder's blank filter and delimiter, field
// counts enforced or free, and the errors.

#include "helpers.hpp"
#include "korvel/phone_apps/vx_recorder.hpp"

#include <gtest/gtest.h>
#include <vantorix/platform/log.hpp>

#include <string>

namespace korvel::phone_apps {
namespace {

using testing::series;
using testing::stream_of;
using testing::tag_count;
using testing::text_tag;
using V = TimeVector3<double>;

// Names the app directly, so detection plays no part; the rows come from the stream and the path
// need not exist.
IoResult<std::vector<SampleInfo>> read_app(std::string_view app, std::string_view text) {
    auto stream = stream_of(text);
    return parse(PhoneAppSource{"/x/log.csv", std::string(app)}, stream, text.size(), nullptr, nullptr);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed parse
// the caller goes on with an empty SampleInfo.
SampleInfo read_one(std::string_view app, std::string_view text) {
    auto r = read_app(app, text);
    EXPECT_TRUE(r) << (r ? "" : r.error().debug_text());
    if (!r || r->size() != 1) return {};
    return std::move(r->front());
}

TEST(PhoneCsvApps, ColumnMapsAndTimeScales) {
    // timestamp and duration are expected in the unit of the app's own time column, while the
    // times in the lists are scaled: Sensor Record's 1000 to 1020 gives a last list time of 0.02
    // but a duration of 20.0.
    struct Case {
        const char* app;
        std::string text;
        Vec_TimeVector3_f64 accel, gyro, magnet;
        double timestamp, duration;
        // Tags are counted even for a sensor whose list is empty: Sensor Record has no
        // magnetometer columns but the same 8 tags as Sensor Logger.
        std::size_t tags;
    };
    // An empty field costs a row only the sensor it belongs to. In Sensor Logger's second row
    // GyroY is blank, so the gyro list has one entry while the other two lists have two; Sensor
    // Record's last row loses its acceleration in the same way.
    const Case cases[] = {
        {"Gyro",
         "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n10.0, 0.1, 0.2, 0.3\n10.5,1,2,3\n",
         {}, {V{0, 0.1, 0.2, 0.3}, V{0.5, 1, 2, 3}}, {}, 10.0, 0.5, 3},
        {"Sensor Logger",
         "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ, MagneticFieldX, "
         "MagneticFieldY, MagneticFieldZ\n5,1,2,3,4,5,6,7,8,9\n6,1,2,3,4,,6,7,8,9\n",
         {V{0, 1, 2, 3}, V{1, 1, 2, 3}}, {V{0, 4, 5, 6}}, {V{0, 7, 8, 9}, V{1, 7, 8, 9}}, 5.0, 1.0, 8},
        {"Sensor Record",
         "Timestamp,Milliseconds,X,Y,Z,AccelerationX,AccelerationY,AccelerationZ\n"
         "t,1000,1,2,3,4,5,6\nt,1010,1,2,3,4,5,6\nt,1020,1,2,3,,,\n",
         {V{0, 4, 5, 6}, V{0.01, 4, 5, 6}}, {V{0, 1, 2, 3}, V{0.01, 1, 2, 3}, V{0.02, 1, 2, 3}}, {}, 1000.0, 20.0, 8},
        {"VX Recorder", "Time,Xg,Yg,Zg,Pitch,Roll,Yaw\n2,0.1,0.2,0.3,10,20,30\n3,0.1,0.2,0.3,11,21,31\n",
         {V{0, 0.1, 0.2, 0.3}, V{1, 0.1, 0.2, 0.3}}, {V{0, 10, 20, 30}, V{1, 11, 21, 31}}, {}, 2.0, 1.0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        const SampleInfo s = read_one(c.app, c.text);
        EXPECT_EQ(series(s, TagGroup::Accelerometer), c.accel);
        EXPECT_EQ(series(s, TagGroup::Gyroscope), c.gyro);
        EXPECT_EQ(series(s, TagGroup::Magnetometer), c.magnet);
        EXPECT_DOUBLE_EQ(s.timestamp_ms, c.timestamp);
        EXPECT_DOUBLE_EQ(s.duration_ms, c.duration);
        EXPECT_EQ(tag_count(s), c.tags);
        // text_tag gives a null pointer for a missing tag, so this has to stop the test before the
        // dereferences below.
        ASSERT_TRUE(text_tag(s, TagGroup::Gyroscope, TagKey::Unit));
        EXPECT_EQ(*text_tag(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
        EXPECT_EQ(*text_tag(s, TagGroup::Gyroscope, TagKey::Orientation), "XYZ");
        // Not every app has these two sensors, so their units are compared just where the tag is
        // present. The escapes are UTF-8: U+00B2 here, and the Greek mu U+03BC, not the micro
        // sign, in the next check.
        if (const auto* u = text_tag(s, TagGroup::Accelerometer, TagKey::Unit)) EXPECT_EQ(*u, "m/s\xc2\xb2");
        if (const auto* u = text_tag(s, TagGroup::Magnetometer, TagKey::Unit)) EXPECT_EQ(*u, "\xce\xbcT");
        EXPECT_EQ(text_tag(s, TagGroup::Magnetometer, TagKey::Orientation), nullptr);
    }
}

TEST(PhoneCsvApps, TimeOrigin) {
    const std::string h = "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n";
    {
        SCOPED_TRACE("header only");
        const SampleInfo s = read_one("Gyro", h);
        EXPECT_TRUE(series(s, TagGroup::Gyroscope).empty());
        EXPECT_EQ(s.timestamp_ms, 0.0);
        EXPECT_EQ(s.duration_ms, 0.0);
        // Without rows the three tags are still written, with an empty list among them.
        EXPECT_EQ(tag_count(s), 3u);
    }
    {
        SCOPED_TRACE("the origin is the first time that is not 0");
        const SampleInfo s = read_one("Gyro", h + "0.0,1,1,1\n0.5,2,2,2\n1.0,3,3,3\n");
        // With the origin at 0.5, the row at 0.0 is placed at 0 rather than at -0.5, and the row
        // at 1.0 lands on 0.5. The duration also runs from the origin: 1.0 - 0.5.
        EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 1, 1}, V{0, 2, 2, 2}, V{0.5, 3, 3, 3}}));
        EXPECT_EQ(s.timestamp_ms, 0.5);
        EXPECT_EQ(s.duration_ms, 0.5);
    }
    {
        SCOPED_TRACE("a time that is no number drops its row and moves no time");
        const SampleInfo s = read_one("Gyro", h + "2.0,1,1,1\nsoon,2,2,2\n2.5,3,3,3\n,4,4,4\n");
        EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 1, 1}, V{0.5, 3, 3, 3}}));
        EXPECT_EQ(s.timestamp_ms, 2.0);
        // The last row has an empty time and is dropped like "soon", so the duration ends at 2.5:
        // 2.5 - 2.0.
        EXPECT_EQ(s.duration_ms, 0.5);
    }
    {
        SCOPED_TRACE("no time column: every row at 0");
        const SampleInfo s = read_one("Gyro", "Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n1,2,3\n4,5,6\n");
        EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{0, 4, 5, 6}}));
        EXPECT_EQ(s.duration_ms, 0.0);
    }
}

TEST(PhoneCsvApps, ColumnsByName) {
    // The rightmost of two "X" columns; Unicode blanks (U+00A0, U+3000) and quotes around fields.
    const SampleInfo s = read_one("Sensor Record",
                                  "Milliseconds,X,Y,Z,X\n1000,9,2,3,1\n\xc2\xa0" "1010\xe3\x80\x80,\"9\",\" 2 \",3,\"1\"\n");
    // In both rows the left X holds 9 and the right one 1, so a 9 here would mean the wrong column
    // was taken. The input literal is split before 1010 because a hex escape would otherwise
    // swallow the digits after it.
    EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{0.01, 1, 2, 3}}));
}

TEST(PhoneCsvApps, FieldCounts) {
    {
        SCOPED_TRACE("enforced: a row of another width is skipped with a Warning naming its line");
        vantorix::log::CaptureSink capture;
        const SampleInfo s = read_one("Gyro", "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n1,2,3,4\n"
                                              "2,3,4\n3,4,5,6,7\n4,5,6,7\n");
        EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 2, 3, 4}, V{3, 5, 6, 7}}));
        const auto warnings = capture.filter(vantorix::log::Level::Warn, "korvel::phone_apps");
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[0].message, "Skipping the CSV row at line 3: 3 fields where the header has 4");
        EXPECT_EQ(warnings[1].message, "Skipping the CSV row at line 4: 5 fields where the header has 4");
    }
    {
        SCOPED_TRACE("free for the recorder: a short row drops only its incomplete sensors");
        const SampleInfo s = read_one("VX Recorder", "Time,Xg,Yg,Zg,Pitch,Roll,Yaw\n1,1,2,3,4,5,6\n2,1,2,3,4\n");
        // The second row ends after Pitch: its acceleration is complete and kept, while the gyro
        // lacks Roll and Yaw and gets no entry for it.
        EXPECT_EQ(series(s, TagGroup::Accelerometer), (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{1, 1, 2, 3}}));
        EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 4, 5, 6}}));
    }
    {
        SCOPED_TRACE("free: a short row falls back to an earlier column of the same name");
        const SampleInfo s = read_one("VX Recorder", "Time,Xg,Yg,Zg,Pitch,Roll,Yaw,Time\n1,1,2,3,4,5,6,9\n2,1,2,3,4,5,6\n");
        // The first row takes its time from the rightmost Time column, so 9 becomes the origin.
        // The second row has no eighth field and falls back to the first column: 2 - 9 = -7, and a
        // negative time is kept as it is.
        EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 4, 5, 6}, V{-7, 4, 5, 6}}));
    }
}

TEST(PhoneCsvApps, Errors) {
    auto unknown = read_app("Gyroscope Pro", "Time\n1\n");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, IoErrorKind::InvalidInput);
    // An unknown app name is told by the error kind alone; the message stays empty.
    EXPECT_TRUE(unknown.error().message.empty());

    // The byte 0xff cannot occur in valid UTF-8, so this text is refused as a whole rather than
    // losing one row.
    auto utf8 = read_app("Sensor Logger", "SamplingTime, GyroX, GyroY, GyroZ\n1,2,3,\xff\n");
    ASSERT_FALSE(utf8);
    EXPECT_EQ(utf8.error().kind, IoErrorKind::Other);
}

TEST(VxRecorder, BlankFilter) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // These cases fit one rule: a blank (space, TAB, CR or FF) is dropped when the byte before it
    // is a blank or an LF, and other bytes pass through. In "a \r\nb\r\n" the first CR follows a
    // space and goes, the second follows b and stays.
    const Case cases[] = {
        {"runs collapse to their first blank", "Time   Xg\t\tYg", "Time Xg\tYg"},
        {"line-leading blanks go, LF stays", "a\n   b\n\n\tc", "a\nb\n\nc"},
        {"a CR after a blank goes", "a \r\nb\r\n", "a \nb\r\n"},
        {"an FF counts as a blank", "a\f \fb", "a\fb"},
        {"blanks at the very start stay (the previous byte starts as 0)", " a", " a"},
        {"no blanks", "abc", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = stream_of(c.in);
        auto got = filter_recorder_text(stream, c.in.size());
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.out);
    }
    auto stream = stream_of("abc");
    // Asking for 10 bytes of a 3-byte stream has to fail rather than return the shorter text.
    auto cut = filter_recorder_text(stream, 10);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, IoErrorKind::UnexpectedEof);
    // More than one read buffer.
    const std::string big(20000, 'x');
    auto big_stream = stream_of(big + "  y");
    // The size covers the x run, both blanks and the y, 20003 bytes in all; one blank is dropped
    // near the end of that.
    EXPECT_EQ(filter_recorder_text(big_stream, big.size() + 3).value(), big + " y");
}

TEST(VxRecorder, Delimiter) {
    {
        SCOPED_TRACE("several blanks between the columns: SPACE");
        // The data row starts with blanks, which the filter removes; otherwise empty fields would
        // push the time out of the first column. One blank remains after 30 and adds an empty last
        // field, which passes because the recorder's field count is free.
        const SampleInfo s = read_one("VX Recorder", "Time   Xg  Yg    Zg Pitch Roll Yaw\n   1  0.5 0.25  1   10 20  30 \n");
        EXPECT_EQ(series(s, TagGroup::Accelerometer), (Vec_TimeVector3_f64{V{0, 0.5, 0.25, 1}}));
        EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 10, 20, 30}}));
        EXPECT_EQ(s.timestamp_ms, 1.0);
    }
    {
        SCOPED_TRACE("TABs: the delimiter stays ',' and the lists stay empty");
        const SampleInfo s = read_one("VX Recorder", "Time\tXg\tYg\tZg\tPitch\tRoll\tYaw\n1\t0.5\t0.25\t1\t10\t20\t30\n");
        // Split at ',' the header is one long field, so no column name matches. The parse still
        // succeeds and writes its 6 tags.
        EXPECT_TRUE(series(s, TagGroup::Accelerometer).empty());
        EXPECT_TRUE(series(s, TagGroup::Gyroscope).empty());
        EXPECT_EQ(tag_count(s), 6u);
    }
}

}  // namespace
}  // namespace korvel::phone_apps
