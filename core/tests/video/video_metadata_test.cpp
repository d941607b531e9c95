// Video metadata: files made by ffmpeg checked against ffprobe, and box trees built in code for the
// rotation matrices, the rate formula and the failures.

#include <vantorix/core/video/video_metadata.hpp>

#include "../../../korvel/tests/mp4/mp4_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace vantorix::core {
namespace {

namespace fs = std::filesystem;
namespace mt = korvel::mp4::testing;

std::optional<std::string> run(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    return out;
}

class VideoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vx_video_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string write(const std::string& name, const mt::Bytes& bytes) {
        const auto p = root_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    fs::path root_;
};

#if VANTORIX_ORACLE_TESTS
// ffprobe's display-matrix rotation is counter-clockwise (-180..180); this reader's is the clockwise
// turn that shows the picture upright (0..270), as the track matrix (0, 1, -1, 0) means 90.
int clockwise(int ffprobe_rotation) { return ((-ffprobe_rotation % 360) + 360) % 360; }
#endif

#if VANTORIX_ORACLE_TESTS  // runs an outside program
TEST_F(VideoFiles, AgreesWithFfprobe) {
    if (!run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1")) {
        if (std::getenv("CI")) FAIL() << "ffmpeg/ffprobe (the oracle) is not available";
        GTEST_SKIP() << "ffmpeg/ffprobe not available";
    }
    int checked = 0;
    // The direction ffmpeg gives its "rotate" tag has changed between versions; ffprobe's reading
    // of the matrix is the oracle, and all four quarter turns must occur.
    std::set<int> seen_rotations;
    for (const char* rate : {"25", "30000/1001", "50"}) {
        // One encode per rate; the containers and rotations are remuxes of it.
        const std::string base = (root_ / "base.mov").string();
        ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc=size=176x96:rate=" + std::string(rate) +
                        " -frames:v 12 -c:v mpeg4 " + base));
        for (const char* ext : {"mp4", "MOV"}) {
            for (int rotation : {0, 90, 180, 270}) {
                const std::string file = (root_ / ("clip_" + std::to_string(rotation) + "." + ext)).string();
                ASSERT_TRUE(run("ffmpeg -y -hide_banner -loglevel error -i " + base + " -c copy -metadata:s:v:0 rotate=" +
                                std::to_string(rotation) + " " + file));
                auto probe = run("ffprobe -v error -select_streams v:0 -show_entries "
                                 "stream=width,height,r_frame_rate,duration:stream_side_data=rotation "
                                 "-of default=noprint_wrappers=1 " + file);
                ASSERT_TRUE(probe) << file;
                std::map<std::string, std::string> values;
                std::istringstream lines(*probe);
                for (std::string line; std::getline(lines, line);)
                    if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
                const auto slash = values["r_frame_rate"].find('/');
                const double fps = std::stod(values["r_frame_rate"].substr(0, slash)) /
                                   std::stod(values["r_frame_rate"].substr(slash + 1));
                const int expected_rotation = values.count("rotation") ? clockwise(std::stoi(values["rotation"])) : 0;

                auto md = get_video_metadata(file);
                ASSERT_TRUE(md) << file << ": " << md.error().debug();
                EXPECT_EQ(md->width, std::stoul(values["width"])) << file;
                EXPECT_EQ(md->height, std::stoul(values["height"])) << file;
                EXPECT_NEAR(md->fps, fps, 1e-6) << file;
                EXPECT_NEAR(md->duration_s, std::stod(values["duration"]), 1e-5) << file;
                EXPECT_EQ(md->rotation, expected_rotation) << file;
                seen_rotations.insert(md->rotation);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 24);
    EXPECT_EQ(seen_rotations, (std::set<int>{0, 90, 180, 270}));
}
#endif  // VANTORIX_ORACLE_TESTS

mt::TrackLayout video_track() {
    mt::TrackLayout t;
    t.handler = "vide";
    t.name = "VideoHandler";
    t.sample_entry = "avc1";
    t.width = 1920u << 16;
    t.height = 1080u << 16;
    t.timescale = 1000;
    t.duration = 1001;
    t.stts = {{30, 33}};
    t.sizes = std::vector<std::uint32_t>(30, 10);
    t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 30, 1}};
    t.chunks = std::vector<std::uint64_t>{100};
    return t;
}

mt::Bytes movie(std::initializer_list<mt::TrackLayout> tracks) { return mt::cat({mt::ftyp(), mt::moov(tracks)}); }

TEST_F(VideoFiles, RotationMatrices) {
    struct Case {
        std::array<std::int32_t, 9> matrix;
        std::int32_t rotation;
    } cases[] = {
        {{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}, 0},
        {{0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000}, 90},
        {{-0x10000, 0, 0, 0, -0x10000, 0, 0, 0, 0x40000000}, 180},
        {{0, -0x10000, 0, 0x10000, 0, 0, 0, 0, 0x40000000}, 270},
        {{0, 0x10000, 0, 0x10000, 0, 0, 0, 0, 0x40000000}, 0},     // a mirror, not a turn
        {{-0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}, 0},    // flipped horizontally
        {{0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x40000000}, 0},       // scaled
    };
    for (const auto& c : cases) {
        auto t = video_track();
        t.matrix = c.matrix;
        auto md = get_video_metadata(write("m.mp4", movie({t})));
        ASSERT_TRUE(md) << md.error().debug();
        EXPECT_EQ(md->rotation, c.rotation) << c.matrix[0] << " " << c.matrix[1] << " " << c.matrix[3] << " " << c.matrix[4];
        EXPECT_EQ(rotation_from_matrix(c.matrix), c.rotation);
    }
}

TEST_F(VideoFiles, RateDurationAndTrackChoice) {
    mt::TrackLayout audio;
    audio.handler = "soun";
    audio.name = "SoundHandler";
    audio.sample_entry = "mp4a";
    mt::TrackLayout headless = video_track();  // a video track without a track header is passed over
    auto second = video_track();
    second.width = 640u << 16;
    second.height = 480u << 16;
    second.stts = {{10, 50}, {15, 34}, {5, 1}};  // 30 samples in three runs

    mt::Bytes bytes = movie({audio, second, video_track()});
    auto md = get_video_metadata(write("CLIP.MP4", bytes));
    ASSERT_TRUE(md) << md.error().debug();
    EXPECT_EQ(md->width, 640u);
    EXPECT_EQ(md->height, 480u);
    EXPECT_NEAR(md->fps, 30000.0 / 1001.0, 1e-9);
    EXPECT_DOUBLE_EQ(md->duration_s, 1.001);
    // Without a dot the ending still counts, and the content decides, not the name.
    EXPECT_EQ(get_video_metadata(write("clipmp4", bytes)), md);
    EXPECT_EQ(get_video_metadata(write("x.insv", bytes)), md);
}

TEST_F(VideoFiles, Failures) {
    auto no_rate = video_track();
    no_rate.drop_stts = true;
    auto zero_count = video_track();
    zero_count.stts = {{0, 33}};
    auto zero_duration = video_track();
    zero_duration.duration = 0;
    mt::TrackLayout audio;
    audio.handler = "soun";
    audio.sample_entry = "mp4a";

    struct Case {
        std::string name;
        mt::Bytes bytes;
        std::size_t variant;
    } cases[] = {
        {"clip.avi", movie({video_track()}), 8},                          // UnsupportedFormat
        {"a.mxf", movie({video_track()}), 8},                             // not read yet
        {"b.mp4", {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01}, 8},         // MXF content
        {"c.mp4", movie({no_rate}), 9},                                   // InvalidData: no frame rate
        {"d.mp4", movie({zero_count}), 9},
        {"e.mp4", movie({zero_duration}), 9},
        {"f.mp4", movie({audio}), 12},                                    // IOError: no video track
        {"g.mp4", {0, 0, 0, 0x40, 'm', 'o', 'o', 'v', 1, 2}, 12},        // box runs past the end
        {"h.mp4", {}, 12},
    };
    for (const auto& c : cases) {
        auto md = get_video_metadata(write(c.name, c.bytes));
        ASSERT_FALSE(md) << c.name;
        EXPECT_EQ(md.error().index(), c.variant) << c.name << ": " << md.error().debug();
    }
    EXPECT_EQ(get_video_metadata("clip.avi").error(), CoreError(CoreError::UnsupportedFormat{"clip.avi"}));
    EXPECT_EQ(get_video_metadata("").error(), CoreError(CoreError::UnsupportedFormat{""}));
    auto missing = get_video_metadata((root_ / "missing.mp4").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().get_if<CoreError::FilesystemError>(), nullptr) << missing.error().debug();
    auto no_track = get_video_metadata(write("f.mp4", movie({audio})));
    EXPECT_EQ(no_track.error().get_if<CoreError::IOError>()->error.kind, korvel::IoErrorKind::Other);
}

TEST_F(VideoFiles, RealCameraFile) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    if (!fs::exists(path)) FAIL() << "missing recording " << path;
    auto md = get_video_metadata(path);
    ASSERT_TRUE(md) << md.error().debug();
    EXPECT_GT(md->width, 0u);
    EXPECT_GT(md->fps, 1.0);
    auto probe = run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + path);
    if (probe) {
        EXPECT_EQ(*probe, std::to_string(md->width) + "," + std::to_string(md->height) + "\n");
    }
}

}  // namespace
}  // namespace vantorix::core
