// Telling the seven phone apps apart: the window tests in their order, the recorder's column test
// at the edge of its 200-byte head, and the OpenCamera Sensors side-car search on real folders.

#include "helpers.hpp"
#include "korvel/phone_apps/opencamera_sensors.hpp"
#include "korvel/phone_apps/vx_recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::phone_apps {
namespace {

using testing::bytes_of;
using testing::data_dir;
using testing::ScratchDir;

// The blanks after the commas are part of what is matched in this header and the next one: the
// cases without them are expected to find no app.
constexpr std::string_view kSensorLogger = "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ";
constexpr std::string_view kGyro = "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)";
constexpr std::string_view kRecorder = "Time,Xg,Yg,Zg,Pitch,Roll,Yaw";

// Reduces a detection to the app's name, or nullopt when nothing matches. The default path lies in
// a folder that should not exist, so that the window alone decides and no side-car is found.
std::optional<std::string> app_of(std::string_view window, std::string_view path = "/nowhere/log.csv") {
    auto s = detect(bytes_of(window), path);
    if (!s) return std::nullopt;
    return s->app;
}

TEST(PhoneAppDetect, WindowTestsInOrder) {
    struct Case {
        const char* what;
        std::string window;
        std::optional<std::string> app;
    };
    // Pushes the Sensor Logger header past byte 300 of the window. The 10 bytes in front of the
    // gap, "Time,Xg,Yg", are too few column names to count as the recorder.
    const std::string tail_gap(300, 'q');
    // Windows that hold two headers pin the order of the tests: Sensor Logger wins over the
    // recorder, the recorder over Gyro, and Gyro over Sensor Logger Android. The Film it text
    // gives its length, 26, because it starts with a NUL and would otherwise become an empty
    // string.
    const Case cases[] = {
        {"Sensor Logger header", std::string(kSensorLogger) + "\n1,2,3", "Sensor Logger"},
        {"Sensor Logger header before the recorder columns", std::string(kSensorLogger) + "\n" + std::string(kRecorder),
         "Sensor Logger"},
        {"Sensor Logger header only in the tail", std::string(kRecorder).substr(0, 10) + tail_gap + std::string(kSensorLogger),
         "Sensor Logger"},
        {"Sensor Logger header without the blanks",
         "SamplingTime,AccelerationX,AccelerationY,AccelerationZ,GyroX,GyroY,GyroZ\n", std::nullopt},
        {"recorder columns before the Gyro header", std::string(kRecorder) + "\n" + std::string(kGyro), "VX Recorder"},
        {"Gyro header", std::string(kGyro) + "\n0,1,2,3", "Gyro"},
        {"Gyro header without the blanks", "Time,Rotation Rate (X),Rotation Rate (Y),Rotation Rate (Z)\n", std::nullopt},
        {"Sensor Logger Android header", "time,seconds_elapsed,z,y,x\n1,0,0,0,0", "Sensor Logger Android"},
        {"Sensor Record header", "Timestamp,Milliseconds,X,Y,Z\n", "Sensor Record"},
        {"Film it MIME text", std::string("\0\0\0\x20mettapplication/gyro\0", 26), "Film it"},
        {"Android header after a Gyro header", std::string(kGyro) + "\ntime,seconds_elapsed,z,y,x", "Gyro"},
        {"nothing known", "hello,world\n", std::nullopt},
        {"recorder columns lower-case", "time,xg,yg,zg,pitch,roll,yaw\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app_of(c.window), c.app);
    }
}

TEST(PhoneAppDetect, PathKeptOrEmptiedWhenNotUtf8) {
    auto s = detect(bytes_of(kGyro), "/clips/gyro log.csv");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (PhoneAppSource{"/clips/gyro log.csv", "Gyro"}));
    auto bad = detect(bytes_of(kGyro), std::string_view("/clips/\xff\xfe.csv"));
    ASSERT_TRUE(bad);
    // A path that is not UTF-8 does not prevent detection: the app is still reported, with an
    // empty path.
    EXPECT_EQ(*bad, (PhoneAppSource{"", "Gyro"}));
}

TEST(PhoneAppDetect, RecorderColumnsWithinTheHead) {
    // "Yaw" placed so that it ends at byte `end` (exclusive) of a buffer of `length` bytes.
    const auto buffer = [](std::size_t length, std::size_t end) {
        std::string b = "Time,Xg,Yg,Zg,Pitch,Roll,";
        // Pads up to where "Yaw" must start. The names before it take 25 bytes, so `end` has to be
        // at least 28, or this would cut them off.
        b.resize(end - 3, ' ');
        b += "Yaw";
        // `length` must not be less than `end`, or "Yaw" would be cut.
        b.resize(length, ' ');
        return bytes_of(b);
    };
    struct Case {
        std::size_t length, end;
        bool want;
    };
    // The part looked at is the smaller of 200 and length - 1 bytes. For length 199 that is 198
    // bytes, so a "Yaw" ending at 198 is found and one ending at 199 is not; for length 500 the
    // limit is 200.
    const Case cases[] = {
        {200, 200, false},  // the last byte of a 200-byte buffer is not looked at
        {201, 200, true},   // one more byte: the first 200 are
        {199, 199, false},
        {199, 198, true},
        {500, 200, true},
        {500, 201, false},  // past the 200-byte head
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.end));
        EXPECT_EQ(detect_recorder_csv(buffer(c.length, c.end)), c.want);
    }
    // For an empty buffer length - 1 would wrap around, so this case needs its own answer.
    EXPECT_FALSE(detect_recorder_csv({}));
    // "Timestamp" is enough for "Time": the names are looked up as substrings, not as whole
    // columns.
    EXPECT_TRUE(detect_recorder_csv(bytes_of("Timestamp,Xg,Yg,Zg,Pitch,Roll,Yaw\n")));
    // Neither order nor separators matter. The "!" is there to be the last byte, the one not
    // looked at; without it "Time" would be incomplete.
    EXPECT_TRUE(detect_recorder_csv(bytes_of("YawRollPitchZgYgXgTime!")));
}

// ---- side-car search on real folders (results compared without regard to listing order) ----

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
}

// 200 bytes and more of side-car rows.
std::string numeric_rows(int n = 12) {
    std::string s;
    // A row is 30 bytes long, so the default 12 rows make 360. The product is computed as int and
    // stays in range up to n = 859.
    for (int i = 0; i < n; ++i) s += "0.01,-0.02,0.5," + std::to_string(86400125456789 + i * 2500000) + "\n";
    return s;
}

TEST(PhoneSidecars, SidecarGivenDirectly) {
    ScratchDir dir("sidecar");
    const std::string rows = numeric_rows();
    const auto gyro = dir.write("VID_0001gyro.csv", rows);
    const auto accel = dir.write("VID_0001accel.csv", rows);
    const auto magnetic = dir.write("VID_0001magnetic.csv", rows);
    const auto stamps = dir.write("VID_0001_imu_timestamps.csv", rows);
    // Two decoys that must not be returned: another recording's gyro file, and a name that merely
    // starts like a side-car.
    dir.write("VID_0002gyro.csv", rows);
    dir.write("VID_0001gyro.csv.bak", rows);
    const auto three = sorted({gyro, accel, magnetic});
    EXPECT_EQ(sorted(find_phone_sidecars(gyro)), three);
    EXPECT_EQ(sorted(find_phone_sidecars(magnetic)), three);
    EXPECT_EQ(sorted(find_phone_sidecars(stamps)), three);  // the timestamps file is never returned
    // The rows hold no header text, so this answer has to come from the side-car search on the
    // path.
    EXPECT_EQ(detect(bytes_of(rows), stamps)->app, "OpenCamera Sensors");
}

TEST(PhoneSidecars, ContentTest) {
    ScratchDir dir("content");
    struct Case {
        const char* what;
        std::string text;
        bool found;
    };
    const std::string rows = numeric_rows();
    // The 199 and 200 byte cases mark the least size of a side-car. In the last case the non-ASCII
    // bytes start at offset 200, just behind the part that is checked, and so do no harm.
    const Case cases[] = {
        {"numbers", rows, true},
        {"exponents and blanks", "1.0E-4,\t-2e5 , 3\f\r\n" + rows, true},
        {"a vertical tab", "1.0,\v2,3,4\n" + rows, false},
        {"a plus sign", "+1.0,2,3,4\n" + rows, false},
        {"a header row", "x,y,z,timestamp\n" + rows, false},
        {"fewer than 200 bytes", rows.substr(0, 199), false},
        {"exactly 200 bytes", rows.substr(0, 200), true},
        {"a byte above 0x7F after the head", rows.substr(0, 200) + "\xc2\xb5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same file, the one side-car in this folder, so the search can
        // return one path or none.
        const auto path = dir.write("REC_gyro.csv", c.text);
        EXPECT_EQ(find_phone_sidecars(path).size(), c.found ? 1u : 0u);
    }
    // This function judges characters alone: 21 bytes pass here, so the 200-byte minimum is
    // enforced outside it. The string lists what is accepted; a plus sign and a vertical tab are
    // not among them.
    EXPECT_TRUE(is_numeric_sidecar_head(bytes_of("0123456789\t\n\f\r ,-.Ee")));
    EXPECT_FALSE(is_numeric_sidecar_head(bytes_of("1\v")));
}

TEST(PhoneSidecars, VideoLayouts) {
    const std::string rows = numeric_rows();
    // Zero bytes would fail the numeric test, so the cases that find side-cars also show that the
    // video is not put through it.
    const std::string video(256, '\0');  // the video itself must hold 200 bytes too
    {
        SCOPED_TRACE("the VID_ sub-folder");
        ScratchDir dir("sub");
        const auto mp4 = dir.write("VID_0001.mp4", video);
        const auto g = dir.write("0001/VID_0001gyro.csv", rows);
        const auto a = dir.write("0001/VID_0001accel.csv", rows);
        dir.write("VID_0001gyro.csv", rows);  // the sub-folder wins
        // For VID_0001.mp4 the sub-folder is named 0001, without the VID_ prefix. The missing
        // magnetic file is no obstacle.
        EXPECT_EQ(sorted(find_phone_sidecars(mp4)), sorted({g, a}));
    }
    {
        SCOPED_TRACE("beside the video");
        ScratchDir dir("beside");
        const auto mp4 = dir.write("clip.mp4", video);
        const auto g = dir.write("clipgyro.csv", rows);
        const auto m = dir.write("clipmagnetic.csv", rows);
        // A name without VID_ works too: the side-car names are the video's name without .mp4,
        // plus the sensor.
        EXPECT_EQ(sorted(find_phone_sidecars(mp4)), sorted({g, m}));
    }
    {
        SCOPED_TRACE("a sub-folder lacking the gyro file");
        ScratchDir dir("lacking");
        const auto mp4 = dir.write("VID_0001.mp4", video);
        dir.write("0001/VID_0001accel.csv", rows);
        const auto g = dir.write("VID_0001gyro.csv", rows);
        // The gyro file decides whether the sub-folder is used. Without it the folder is passed
        // over as a whole, and its accel file is not mixed into the result.
        EXPECT_EQ(find_phone_sidecars(mp4), std::vector<std::string>{g});
    }
    {
        SCOPED_TRACE("names that do not end in .mp4, a short video, a header side-car");
        ScratchDir dir("other");
        dir.write("VID_0001gyro.csv", rows);
        // The ending is compared with its case. The valid gyro file next to the video makes sure
        // that the name alone causes the empty result.
        EXPECT_TRUE(find_phone_sidecars(dir.write("VID_0001.MP4", video)).empty());
        EXPECT_TRUE(find_phone_sidecars(dir.write("VID_0001.mov", video)).empty());
        // The next two cases use folders of their own, so that each has a single reason to find
        // nothing: first the video's size, then the side-car's header row.
        ScratchDir small("small");
        small.write("VID_0001gyro.csv", rows);
        EXPECT_TRUE(find_phone_sidecars(small.write("VID_0001.mp4", "tiny")).empty());
        ScratchDir header("header");
        header.write("VID_0001gyro.csv", "x,y,z,timestamp\n" + rows);
        EXPECT_TRUE(find_phone_sidecars(header.write("VID_0001.mp4", video)).empty());
    }
    // A missing folder and an empty path give an empty list rather than an exception.
    EXPECT_TRUE(find_phone_sidecars("/no/such/folder/VID_1.mp4").empty());
    EXPECT_TRUE(find_phone_sidecars("").empty());
}

TEST(PhoneSidecars, SharedRecordings) {
    const std::string sub = data_dir() + "/opencamera/subfolder/";
    const std::string inner = sub + "20240110_143256/";
    // The side-cars come from folder listings, joined with the system's separator (on Windows '\\'
    // after a path written with '/'): compared as the files they name.
    const auto same_form = [](std::vector<std::string> paths) {
        // lexically_normal works on the text alone and does not touch the disk; it brings both
        // sides to the system's separator.
        for (auto& p : paths) p = std::filesystem::path(p).lexically_normal().string();
        return sorted(std::move(paths));
    };
    const auto three = same_form({inner + "VID_20240110_143256gyro.csv", inner + "VID_20240110_143256accel.csv",
                                  inner + "VID_20240110_143256magnetic.csv"});
    // The video, the three sensor files and the timestamps file are equal starting points: from
    // any of them the same three paths must come back.
    for (const std::string& p : {sub + "VID_20240110_143256.mp4", inner + "VID_20240110_143256gyro.csv",
                                 inner + "VID_20240110_143256accel.csv", inner + "VID_20240110_143256magnetic.csv",
                                 inner + "VID_20240110_143256_imu_timestamps.csv"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(same_form(find_phone_sidecars(p)), three);
    }
    EXPECT_TRUE(find_phone_sidecars(data_dir() + "/opencamera/header/VID_20240110_143256gyro.csv").empty());
}

}  // namespace
}  // namespace korvel::phone_apps
