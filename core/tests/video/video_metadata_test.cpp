// Video metadata: files made by ffmpeg checked against ffprobe, box trees built in code for the
// rotation matrices, the rate formula and the failures, and MXF KLV streams built in code.

#include <vantorix/core/video/video_metadata.hpp>

#include <vantorix/platform/log.hpp>

#include "../../../korvel/tests/blackmagic/fixtures.hpp"
#include "../../../korvel/tests/mp4/mp4_fixture.hpp"
#include "../../../korvel/tests/sony/fixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <fstream>
#include <set>
#include <sstream>

namespace vantorix::core {
namespace {

namespace fs = std::filesystem;
namespace mt = korvel::mp4::testing;
namespace st = korvel::sony::testing;
namespace bt = korvel::blackmagic::testing;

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
// ffprobe's key=value lines of the first video stream.
std::map<std::string, std::string> probe_stream(const std::string& file, const std::string& entries) {
    std::map<std::string, std::string> values;
    auto probe = run("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                     " -of default=noprint_wrappers=1 " + file);
    if (!probe) return values;
    std::istringstream lines(*probe);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

double rate_of(const std::string& fraction) {
    const auto slash = fraction.find('/');
    return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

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
                auto values = probe_stream(file, "stream=width,height,r_frame_rate,duration:stream_side_data=rotation");
                ASSERT_TRUE(values.count("r_frame_rate")) << file;
                const double fps = rate_of(values["r_frame_rate"]);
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
    mt::TrackLayout t = mt::video_track(1920, 1080, 30, 33, 1000);
    t.duration = 1001;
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

// A frame count is the clip's length times its rate rounded up, but not pushed up by the rounding
// error of the division that made the rate.
TEST(FrameCount, LengthTimesRateRoundedUpButNotByRoundingError) {
    const double gopro_fps = 1000000.0 / (((945945.0 * 1000000.0) / 90000.0) / 315.0);
    struct Case {
        double duration_s, fps;
        std::uint64_t frames;
    } cases[] = {
        {945945.0 / 90000.0, gopro_fps, 315},  // 315.00000000000006: the GoPro clip's 315 frames
        {1.001, 30000.0 / 1001.0, 30},
        {10.0, 25.0, 250},
        {10.01, 25.0, 251},  // 250.25: a part of a frame is a frame
        {0.5, 3.0, 2},
        {1.0 + 1e-6, 1000.0, 1001},  // 1000.001 is more than rounding error
        {0.0, 25.0, 0},
        {-1.0, 25.0, 0},
        {std::nan(""), 25.0, 0},
        {1e300, 1e300, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_count_of(c.duration_s, c.fps), c.frames) << c.duration_s << " s at " << c.fps;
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

// A Blackmagic RAW clip: the maker's name in the last 16 KiB makes the clip metadata's "crop_size"
// (two numbers) the picture size over the track header's 4096 x 2160.
TEST_F(VideoFiles, BlackmagicCropSize) {
    const auto point = [](float a, float b) { return mt::cat({bt::be_f32(a), bt::be_f32(b)}); };
    struct Case {
        const char* what;
        std::vector<bt::Item> items;
        bool maker_in_tail;
        std::size_t frame_bytes;
        std::size_t width, height;
    } cases[] = {
        {"crop size", {{"crop_size", 71, point(3840, 2160)}}, true, 8000, 3840, 2160},
        {"a negative number saturates to 0", {{"crop_size", 71, point(-5, 2160)}}, true, 8000, 0, 2160},
        {"no maker in the tail", {{"crop_size", 71, point(3840, 2160)}}, false, 8000, 4096, 2160},
        {"a file of 16 KiB at most has no tail", {{"crop_size", 71, point(3840, 2160)}}, true, 100, 4096, 2160},
        {"not two numbers", {{"crop_size", 1, bt::text("3840x2160")}}, true, 8000, 4096, 2160},
        {"no crop size", {{"manufacturer", 1, bt::text("Blackmagic Design")}}, true, 8000, 4096, 2160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<mt::Bytes> frames(3, mt::Bytes(c.frame_bytes, 0x5A));
        mt::Bytes file = bt::clip(bt::meta_box(c.items), {{bt::video_track(3), frames}});
        // Where the camera writes its name last: a trailing box, as the metadata at a clip's end.
        file = mt::cat({file, mt::box("free", bt::text(c.maker_in_tail ? "Blackmagic Design" : "another maker"))});
        auto md = get_video_metadata(write("clip.braw", file));
        ASSERT_TRUE(md) << md.error().debug();
        EXPECT_EQ(md->width, c.width);
        EXPECT_EQ(md->height, c.height);
        EXPECT_DOUBLE_EQ(md->fps, 25.0);
    }
}

st::Bytes descriptor(std::uint32_t num, std::uint32_t den, std::uint16_t duration_tag, std::uint64_t duration,
                     std::uint32_t width, std::uint32_t height);

// The frame rate comes from the samples the track holds: a time-to-sample table's claimed count
// (2^32 - 16 in a file of a kilobyte) is believed only as far as the sample-size table backs it.
TEST_F(VideoFiles, FrameCountIsTheSampleTables) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;
        std::optional<std::vector<std::uint32_t>> sizes;
        std::uint32_t constant_size, constant_count;
        // Samples the rate must come from: -1 for "as many as the file's bytes hold at 4 bytes".
        std::int64_t samples;
        const char* warning;  // nullptr: no warning
    } cases[] = {
        {"both tables agree", {{10, 1}, {20, 1}}, std::vector<std::uint32_t>(30, 10), 0, 0, 30, nullptr},
        {"2^32 - 16 claimed, 30 held", {{0xFFFFFFF0u, 1}}, std::vector<std::uint32_t>(30, 10), 0, 0, 30,
         "counts 4294967280 samples, its sample table holds 30; using 30"},
        {"a sum past 32 bits", {{0xFFFFFFFFu, 1}, {31, 1}}, std::vector<std::uint32_t>(30, 10), 0, 0, 30,
         "counts 4294967326 samples"},
        {"fewer claimed than held", {{12, 1}}, std::vector<std::uint32_t>(30, 10), 0, 0, 30, "counts 12 samples"},
        {"none claimed, 30 held", {{0, 1}}, std::vector<std::uint32_t>(30, 10), 0, 0, 30, "counts 0 samples"},
        {"one size for 2^32 - 1 samples in a small file", {{0xFFFFFFFFu, 1}}, std::nullopt, 4, 0xFFFFFFFFu, -1,
         "counts 4294967295 samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = video_track();
        t.timescale = 30;
        t.duration = 30;  // one second: the rate is the sample count
        t.stts = c.stts;
        t.sizes = c.sizes;
        t.constant_size = c.constant_size;
        t.constant_count = c.constant_count;
        const mt::Bytes bytes = movie({t});
        const double samples = c.samples >= 0 ? double(c.samples) : double(bytes.size() / 4);
        vantorix::log::CaptureSink sink;
        auto md = get_video_metadata(write("claims.mp4", bytes));
        ASSERT_TRUE(md) << md.error().debug();
        EXPECT_DOUBLE_EQ(md->fps, samples);
        EXPECT_EQ(frame_count_of(md->duration_s, md->fps), std::uint64_t(samples));
        const auto warnings = sink.filter(vantorix::log::Level::Warn, "vantorix_core");
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].message.find(c.warning), std::string::npos) << warnings[0].message;
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
    // Without a sample-size table no sample is backed: no rate.
    auto t = video_track();
    t.sizes.reset();
    auto md = get_video_metadata(write("unbacked.mp4", movie({t})));
    ASSERT_FALSE(md);
    EXPECT_NE(md.error().get_if<CoreError::InvalidData>(), nullptr) << md.error().debug();

    // An MXF picture descriptor's duration is held to the frames its stream's bytes can carry.
    vantorix::log::CaptureSink sink;
    const st::Bytes mxf = st::items({st::klv(st::kCdci, descriptor(25, 1, 0x3002, std::uint64_t{1} << 40, 64, 36))});
    auto claimed = get_video_metadata(write("claims.mxf", mxf));
    ASSERT_TRUE(claimed) << claimed.error().debug();
    EXPECT_EQ(frame_count_of(claimed->duration_s, claimed->fps), mxf.size() / 16);
    EXPECT_TRUE(sink.contains("claims 1099511627776 frames"));
}

TEST_F(VideoFiles, Failures) {
    auto no_rate = video_track();
    no_rate.drop_stts = true;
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
        {"a.braw", movie({no_rate}), 9},                                  // read as QuickTime: no frame rate
        {"c.mp4", movie({no_rate}), 9},                                   // InvalidData: no frame rate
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

#if VANTORIX_ORACLE_TESTS
TEST_F(VideoFiles, MxfAgreesWithFfprobe) {
    if (!run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1")) {
        if (std::getenv("CI")) FAIL() << "ffmpeg/ffprobe (the oracle) is not available";
        GTEST_SKIP() << "ffmpeg/ffprobe not available";
    }
    struct Case {
        const char* rate;
        const char* size;
        int frames;
        const char* name;
    } cases[] = {
        {"25", "256x144", 12, "a.mxf"},
        {"30000/1001", "320x240", 10, "B.MXF"},
        {"50", "384x216", 9, "c.mp4"},  // the content decides, not the name
    };
    for (const auto& c : cases) {
        // DNxHR writes a CDCI picture descriptor and takes any size.
        const std::string file = (root_ / c.name).string();
        ASSERT_TRUE(run(std::string("ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc=size=") + c.size +
                        ":rate=" + c.rate + " -frames:v " + std::to_string(c.frames) +
                        " -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -f mxf " + file));
        auto values = probe_stream(file, "stream=width,height,r_frame_rate,duration");
        ASSERT_TRUE(values.count("r_frame_rate")) << file;
        auto md = get_video_metadata(file);
        ASSERT_TRUE(md) << file << ": " << md.error().debug();
        EXPECT_EQ(md->width, std::stoul(values["width"])) << file;
        EXPECT_EQ(md->height, std::stoul(values["height"])) << file;
        EXPECT_NEAR(md->fps, rate_of(values["r_frame_rate"]), 1e-9) << file;
        // ffmpeg keeps the length in the tracks' sequences only (which ffprobe reads), not in the
        // picture descriptor as cameras do; the descriptor is all this reader looks at.
        EXPECT_GT(std::stod(values["duration"]), 0.0) << file;
        EXPECT_EQ(md->duration_s, 0.0) << file;
        EXPECT_EQ(md->rotation, 0) << file;
    }
}
#endif  // VANTORIX_ORACLE_TESTS

// A picture descriptor local set: the sample rate, a duration, the display size, and an item the
// reader passes over.
st::Bytes descriptor(std::uint32_t num, std::uint32_t den, std::uint16_t duration_tag, std::uint64_t duration,
                     std::uint32_t width, std::uint32_t height) {
    return st::items({st::item(0x3C0A, st::Bytes(16, 0xAB)), st::descriptor_rate(num, den),
                      st::item(duration_tag, mt::W{}.u64(duration).d), st::item(0x3209, mt::W{}.u32(width).d),
                      st::item(0x3208, mt::W{}.u32(height).d)});
}

TEST_F(VideoFiles, MxfStreams) {
    using st::klv;
    const st::Bytes rgba = st::hex("06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 29 00");
    const st::Bytes fill = klv(st::kFill, st::Bytes(40, 0));
    const st::Bytes rate50_anc =
        klv(st::kAnc, st::anc_element(st::items({st::item(0x810B, mt::W{}.u16(100).d),
                                                 st::item(0x8106, mt::W{}.u32(50).u32(1).d)})));
    const st::Bytes no_rate = st::items({st::item(0x3002, mt::W{}.u64(100).d), st::item(0x3209, mt::W{}.u32(640).d),
                                         st::item(0x3208, mt::W{}.u32(480).d)});
    struct Case {
        const char* what;
        st::Bytes bytes;
        VideoMetadata expected;
    } cases[] = {
        {"CDCI 50/1, container duration 500", st::items({fill, klv(st::kCdci, descriptor(50, 1, 0x3002, 500, 1920, 1080)), fill}),
         {1920, 1080, 50.0, 10.0, 0}},
        {"RGBA 30000/1001, duration only", st::items({klv(rgba, descriptor(30000, 1001, 0x0202, 300, 1280, 720))}),
         {1280, 720, 30000.0 / 1001.0, 10.01, 0}},
        {"no sample rate keeps 25", st::items({fill, klv(st::kCdci, no_rate)}), {640, 480, 25.0, 4.0, 0}},
        {"no sample rate takes the RTMD rate", st::items({rate50_anc, klv(st::kCdci, no_rate)}), {640, 480, 50.0, 2.0, 0}},
        {"1/0 is no rate", st::items({klv(st::kCdci, st::items({st::descriptor_rate(1, 0), no_rate}))}),
         {640, 480, 25.0, 4.0, 0}},
        {"the first descriptor ends the walk",
         st::items({klv(st::kCdci, descriptor(50, 1, 0x3002, 500, 1920, 1080)), klv(st::kCdci, no_rate)}),
         {1920, 1080, 50.0, 10.0, 0}},
        {"a cut descriptor is passed over",
         st::items({klv(st::kCdci, st::hex("30 01 00 08 00 00")), klv(st::kCdci, no_rate)}), {640, 480, 25.0, 4.0, 0}},
    };
    // A stream's frames take its bytes: 16 KiB behind the descriptor back the durations here.
    const auto backed = [](st::Bytes b) {
        b.resize(b.size() + 16384, 0);
        return b;
    };
    for (const auto& c : cases) {
        auto md = get_video_metadata(write("clip.mxf", backed(c.bytes)));
        ASSERT_TRUE(md) << c.what << ": " << md.error().debug();
        EXPECT_EQ(md->width, c.expected.width) << c.what;
        EXPECT_EQ(md->height, c.expected.height) << c.what;
        EXPECT_DOUBLE_EQ(md->fps, c.expected.fps) << c.what;
        EXPECT_DOUBLE_EQ(md->duration_s, c.expected.duration_s) << c.what;
        EXPECT_EQ(md->rotation, 0) << c.what;
    }

    // Garbage between two triplets: one warning with the key and where it began, then the walk
    // goes on at the next label.
    {
        vantorix::log::CaptureSink sink;
        const st::Bytes garbage = st::hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 06 0E 2B 06 01");
        auto md = get_video_metadata(
            write("g.mxf", backed(st::items({fill, garbage, klv(st::kCdci, descriptor(25, 1, 0x3002, 50, 720, 576))}))));
        ASSERT_TRUE(md) << md.error().debug();
        EXPECT_EQ(md->width, 720u);
        EXPECT_DOUBLE_EQ(md->duration_s, 2.0);
        auto warnings = sink.filter(vantorix::log::Level::Warn, "korvel::sony::mxf");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message, "Unknown ID 00112233445566778899aabbccddeeff at 0x" +
                                           fmt::format("{:08x}", fill.size()));
    }

    // An MP4 under an MXF name is read as MP4.
    auto as_mp4 = get_video_metadata(write("x.mxf", movie({video_track()})));
    ASSERT_TRUE(as_mp4) << as_mp4.error().debug();
    EXPECT_EQ(as_mp4->width, 1920u);
}

TEST_F(VideoFiles, MxfFailures) {
    using st::klv;
    const st::Bytes fill = klv(st::kFill, st::Bytes(8, 0));
    const st::Bytes cdci_head = st::kCdci;
    constexpr std::size_t kInvalidData = 9, kIoError = 12;
    struct Case {
        const char* what;
        st::Bytes bytes;
        std::size_t variant;
        korvel::IoErrorKind kind = korvel::IoErrorKind::Other;
    } cases[] = {
        // No picture descriptor: nothing describes a picture, which is no success.
        {"only fill", st::items({fill, fill}), kInvalidData},
        {"a cut key", st::items({fill, st::hex("06 0E 2B 34 02 53")}), kInvalidData},
        {"a skip past the end", st::items({fill, st::kFill, st::hex("84 7F FF FF FF")}), kInvalidData},
        {"sample rate 0", st::items({klv(st::kCdci, descriptor(0, 1, 0x3002, 500, 1920, 1080))}), kInvalidData},
        {"RTMD rate 0 and no sample rate",
         st::items({klv(st::kAnc, st::anc_element(st::items({st::item(0x810B, mt::W{}.u16(1).d),
                                                              st::item(0x8106, mt::W{}.u32(0).u32(1).d)}))),
                    klv(st::kCdci, st::item(0x3209, mt::W{}.u32(640).d))}),
         kInvalidData},
        // Lengths checked against the bytes that exist before anything is allocated.
        {"descriptor past the end", st::items({cdci_head, st::hex("83 00 01 00"), st::Bytes(16, 0)}), kIoError,
         korvel::IoErrorKind::UnexpectedEof},
        {"an 8-byte length of 2^63", st::items({cdci_head, st::hex("88 80 00 00 00 00 00 00 00")}), kIoError,
         korvel::IoErrorKind::UnexpectedEof},
        {"ANC past the end", st::items({st::kAnc, st::hex("88 FF FF FF FF FF FF FF F0"), st::Bytes(4, 0)}), kIoError,
         korvel::IoErrorKind::UnexpectedEof},
        {"a length of 9 bytes", st::items({cdci_head, st::hex("89 00 00 00 00 00 00 00 00 10")}), kIoError,
         korvel::IoErrorKind::InvalidData},
        {"a cut length", st::items({cdci_head, st::hex("84 00 00")}), kIoError, korvel::IoErrorKind::UnexpectedEof},
        {"an ANC element the payload reader refuses", st::items({klv(st::kAnc, st::hex("00 05 00 00"))}), kIoError,
         korvel::IoErrorKind::UnexpectedEof},
    };
    for (const auto& c : cases) {
        auto md = get_video_metadata(write("bad.mxf", c.bytes));
        ASSERT_FALSE(md) << c.what;
        EXPECT_EQ(md.error().index(), c.variant) << c.what << ": " << md.error().debug();
        if (const auto* io = md.error().get_if<CoreError::IOError>()) {
            EXPECT_EQ(io->error.kind, c.kind) << c.what;
        }
    }

    // A real MXF stream (header metadata and an audio descriptor, no picture descriptor).
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/mxf/MXF.mxf";
    if (!fs::exists(path)) FAIL() << "missing recording " << path;
    auto real = get_video_metadata(path);
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error(), CoreError(CoreError::InvalidData{})) << real.error().debug();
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
