// RunCam-family logs: side-car names in a real folder, model detection, rows, and a large log
// read whole from the stream.

#include "korvel/runcam/runcam.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace korvel::runcam {
namespace {

namespace stdfs = std::filesystem;

// Owns one folder with a random suffix for the length of a scope, so loops below can start each
// case with no files from the last.
class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = stdfs::temp_directory_path() / ("vx_runcam_" + std::to_string(rd()));
        stdfs::create_directories(path_);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    ~TempFolder() {
        std::error_code ec;
        stdfs::remove_all(path_, ec);
    }
    // The default content is a complete small log, a header and one row, so a test that is only
    // about names need not supply any. The temporary stream closes the file before the path is
    // returned.
    std::string file(const std::string& name, const std::string& content = "time,x,y,z\n1000,1,2,3\n") const {
        std::ofstream(path_ / name, std::ios::binary) << content;
        return (path_ / name).string();
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    stdfs::path path_;
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Sidecar, NamesByCamera) {
    // For RC_ videos the first number is used exactly as written, so 0012 does not find a file
    // numbered 12, and the .mp4.csv form is preferred to .csv. For IF-RC01 videos gyroDate is
    // tried before gyroData, and AB is looked up as ab. Thumb names swap a lower-case .mp4 for
    // .csv; Thumb in another case, or .MP4, finds nothing.
    struct Case {
        const char* video;
        std::vector<const char*> present;
        const char* expected;  // nullptr: none
    };
    const std::vector<Case> cases{
        {"RC_0012_0001.mp4", {"RC_GyroData0012.csv"}, "RC_GyroData0012.csv"},
        {"RC_0012.mp4", {"RC_GyroData0012.mp4.csv", "RC_GyroData0012.csv"}, "RC_GyroData0012.mp4.csv"},
        {"RC_0012_0001.mp4", {"RC_GyroData12.csv"}, nullptr},
        {"IF-RC01_0005.MP4", {"gyroData0005.csv", "gyroDate0005.csv"}, "gyroDate0005.csv"},
        {"IF-RC01_0005.MP4", {"gyroData0005.csv"}, "gyroData0005.csv"},
        {"IF-RC01_AB.mp4", {"gyroDataab.csv"}, "gyroDataab.csv"},
        {"Thumb_0001.mp4", {"Thumb_0001.csv"}, "Thumb_0001.csv"},
        {"Thumb_0001.MP4", {"Thumb_0001.csv", "Thumb_0001.MP4"}, nullptr},
        {"thumb_0001.mp4", {"thumb_0001.csv"}, nullptr},
        {"GX010001.mp4", {"GX010001.csv"}, nullptr},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        for (const char* f : c.present) dir.file(f);
        // The video need not exist: most cases create only the candidates, and the search works
        // from the video's path and name.
        const auto got = find_runcam_sidecar(dir.path(c.video), c.video);
        if (c.expected) {
            EXPECT_EQ(got, dir.path(c.expected)) << c.video;
        } else {
            EXPECT_FALSE(got) << c.video;
        }
    }
}

TEST(Sidecar, OnlyRegularFilesAndUnreadableOnesGiveNothing) {
    TempFolder dir;
    // The folder has exactly the name the search wants, so only its kind can rule it out.
    stdfs::create_directories(dir.path("RC_GyroData0012.csv"));
    EXPECT_FALSE(find_runcam_sidecar(dir.path("RC_0012_0001.mp4"), "RC_0012_0001.mp4"));
    // A folder as a side-car is passed over, so the video's own window is tested (and refused).
    EXPECT_FALSE(detect(bytes_of("not a log"), dir.path("RC_0012_0001.mp4")));
}

TEST(Detect, ModelsAndHeaders) {
    // The header must begin with lower-case time at the very first byte: a capital letter or a
    // leading space is refused. A log with an unknown name is still accepted, but without a model.
    struct Case {
        const char* name;
        std::string log;
        bool accepted;
        std::optional<std::string> model;
    };
    const std::vector<Case> cases{
        {"gyroData7.csv", "time,x,y,z\n", true, "iFlight GOCam GR"},
        {"notes.csv", "time,x,y,z,ax,ay,az\n", true, std::nullopt},
        {"RC_x.csv", "time(ms),x,y,z\n", true, "Runcam 5 Orange"},
        {"Thumb.csv", "time,rx,ry,rz,ax,ay,az,temp\n", true, "Mobius Maxi 4K"},
        {"Thumb1.csv", "time,x,y,z\n", true, "Thumb"},
        {"a.csv", "Time,x,y,z\n", false, std::nullopt},
        {"a.csv", " time,x,y,z\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The folder is empty, so there is no side-car to find and the window itself is judged.
        TempFolder dir;
        const auto src = detect(bytes_of(c.log), dir.path(c.name));
        ASSERT_EQ(src.has_value(), c.accepted) << c.name << " " << c.log;
        if (src) {
            EXPECT_EQ(src->model, c.model) << c.name;
        }
    }
}

// Returns a reference into the sample's tag map, so the sample must outlive it. The tag has to be
// present, since the pointer is dereferenced unchecked.
const Vec_TimeVector3_f64& series(const SampleInfo& s, TagGroup g) {
    return *tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, g, TagKey::Data);
}

TEST(Reader, SidecarOfAVideo) {
    TempFolder dir;
    // Mixes the row forms the reader must cope with: CRLF and LF endings, a blank line, a row with
    // only four columns, and a last row that is one value short.
    dir.file("RC_GyroData0012.csv", "time,x,y,z,ax,ay,az\r\n1000,10,20,30,1,2,3\r\n\r\n2000,1,2,3\r\n3000,1,2\n");
    const std::string video = dir.file("RC_0012_0001.mp4", "not a log");
    auto src = detect(bytes_of("not a log"), video);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->model, "Runcam 5 Orange");
    // The side-car's bytes already sit in the source, so the stream can stay empty.
    MemoryStream unused;
    auto r = parse(*src, unused, nullptr);
    ASSERT_TRUE(r);
    const auto& s = (*r)[0];
    // Times go from milliseconds to seconds. The blank line and the three-column row leave no
    // entry.
    EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{{1.0, 10, 20, 30}, {2.0, 1, 2, 3}}));
    // The accelerometer axes are rearranged to second, third, minus first: 1, 2, 3 becomes 2, 3,
    // -1. The four-column row adds no entry here.
    EXPECT_EQ(series(s, TagGroup::Accelerometer), (Vec_TimeVector3_f64{{1.0, 2, 3, -1}}));
    EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Gyroscope, TagKey::Orientation), "xzY");
    EXPECT_EQ(*tag_value_as<double>(*s.tag_map, TagGroup::Gyroscope, TagKey::Scale), 65.536);
    EXPECT_EQ(*tag_value_as<double>(*s.tag_map, TagGroup::Accelerometer, TagKey::Scale), 16384.0);
}

TEST(Reader, ValuesThatAreNotNumbersFail) {
    // The bad value sits in the time, in a gyroscope column and in the last accelerometer column
    // in turn. The lone abc fails although its row is short, whereas a short row of numbers was
    // passed over above.
    for (const char* log : {"time,x,y,z\nabc\n", "time,x,y,z\n1,2,x,4\n", "time,x,y,z\n1,2,3,4,5,6,q\n"}) {
        MemoryStream unused;
        auto r = parse(RuncamSource{bytes_of(log), std::nullopt}, unused, nullptr);
        ASSERT_FALSE(r) << log;
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    }
    MemoryStream unused;
    auto thumb = parse(RuncamSource{bytes_of("time,x,y,z\n"), "Thumb"}, unused, nullptr);
    ASSERT_TRUE(thumb);
    // A header without rows is a valid log: the series is empty, yet scale and orientation are
    // still set.
    EXPECT_TRUE(series((*thumb)[0], TagGroup::Gyroscope).empty());
    EXPECT_EQ(*tag_value_as<double>(*(*thumb)[0].tag_map, TagGroup::Gyroscope, TagKey::Scale), 32.768);
    EXPECT_EQ(*tag_value_as<std::string>(*(*thumb)[0].tag_map, TagGroup::Gyroscope, TagKey::Orientation), "Yxz");
}

// A 20 MB log opened by itself: the probe window holds only its head and tail, so the reader reads
// the stream whole instead of the joined window.
TEST(Reader, LargeLogIsReadWholeFromTheStream) {
    std::string log = "time,x,y,z,ax,ay,az\n";
    std::size_t rows = 0;
    while (log.size() < 20u << 20) {
        // The time equals the row number and the third column cycles through 0 to 976, so a lost
        // or shifted row shows up in the checks at the end.
        log += std::to_string(rows) + ",-12," + std::to_string(rows % 977) + ",3.25,100,-200,16384\n";
        ++rows;
    }
    const std::size_t n = 4u << 20;
    // Joins the first and last 4 MiB. Parsing this window directly would lose the rows in between
    // and could run two cut rows together at the seam.
    std::vector<std::uint8_t> window(log.begin(), log.begin() + n);
    window.insert(window.end(), log.end() - n, log.end());
    TempFolder dir;
    // The full size is passed along with the 8 MiB window, which is how detect can tell that the
    // window is not the whole log.
    auto src = detect(window, dir.path("big.csv"), log.size());
    ASSERT_TRUE(src);
    EXPECT_TRUE(src->data.empty());
    MemoryStream stream(bytes_of(log));
    auto r = parse(std::move(*src), stream, nullptr);
    ASSERT_TRUE(r) << r.error().message;
    const auto& gyro = series((*r)[0], TagGroup::Gyroscope);
    // The last row is also in the window, so the count, not the last time, proves that the middle
    // was read.
    ASSERT_EQ(gyro.size(), rows);
    EXPECT_EQ(gyro.back().t, static_cast<double>(rows - 1) / 1000.0);
    EXPECT_EQ(gyro[1000].y, 1000 % 977);
}

}  // namespace
}  // namespace korvel::runcam
