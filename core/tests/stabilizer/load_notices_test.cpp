// What a load tells the user: the notices a Stabilizer keeps for the Status hint (at most a few,
// the rest counted), and the one warning and notice of each clip whose frames would render
// unstabilized (a video without motion data, a project whose motion or video file is missing or
// unreadable, a project without any motion at all).

#include <vantorix/core/stabilizer/project_file.hpp>
#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>
#include <vantorix/platform/utf8.hpp>

#include "../../../korvel/tests/mp4/mp4_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantorix::core {
namespace {

namespace fs = std::filesystem;
namespace mt = korvel::mp4::testing;
using J = json::Value;

TEST(LoadNotices, KeepsAFewAndCountsTheRest) {
    Stabilizer s;
    for (std::size_t i = 0; i < Stabilizer::kMaxLoadNotices + 3; ++i) s.add_load_notice(fmt::format("notice {}", i));
    const auto notices = s.load_notices();
    ASSERT_EQ(notices.size(), Stabilizer::kMaxLoadNotices + 1);
    EXPECT_EQ(notices.front(), "notice 0");
    EXPECT_EQ(notices[Stabilizer::kMaxLoadNotices - 1], fmt::format("notice {}", Stabilizer::kMaxLoadNotices - 1));
    EXPECT_EQ(notices.back(), "… and 3 more (see the log)");
    s.clear_load_notices();
    EXPECT_TRUE(s.load_notices().empty());
    s.add_load_notice("again");
    EXPECT_EQ(s.load_notices(), std::vector<std::string>{"again"});
}

// 25 frames of 1280 x 720 video and no telemetry.
mt::Bytes plain_video() { return mt::plain_video(1280, 720, 1000, 40, 25); }

class ClipsWithoutMotion : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fmt::format("vx-notices-{}", platform::process_id());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(const std::string& name, const mt::Bytes& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return platform::path_to_utf8(p);
    }
    std::string path(const std::string& name) const { return platform::path_to_utf8(dir / name); }
    // A path as messages name it: through its file URL and back (Windows' separators settle there).
    static std::string shown(const std::string& p) { return filesystem::url_to_path(filesystem::path_to_url(p)); }
    // The one warning of the load, which must be its one notice too.
    static void expect_told(const log::CaptureSink& sink, const Stabilizer& s, const std::string& text) {
        const auto warnings = sink.filter(log::Level::Warn);
        std::string all;
        for (const auto& w : warnings) all += w.message + "\n";
        ASSERT_EQ(warnings.size(), 1u) << all;
        EXPECT_EQ(warnings[0].message, text);
        EXPECT_EQ(s.load_notices(), std::vector<std::string>{text});
    }
    fs::path dir;
};

TEST_F(ClipsWithoutMotion, AVideoWithoutTelemetryIsSaidOnceAndALaterLoadStartsAfresh) {
    const std::string clip = file("plain clip.mp4", plain_video());
    Stabilizer s;
    {
        log::CaptureSink sink;
        std::optional<VideoMetadata> md;
        ASSERT_TRUE(s.load_video_file(filesystem::path_to_url(clip), md));
        expect_told(sink, s,
                    "No motion data in " + shown(clip) + " (Unsupported file format): its frames are not stabilized.");
    }
    // The same Stabilizer loading the next clip keeps nothing of the first one's notices.
    const std::string other = file("other.mp4", plain_video());
    log::CaptureSink sink;
    std::optional<VideoMetadata> md;
    ASSERT_TRUE(s.load_video_file(filesystem::path_to_url(other), md));
    expect_told(sink, s, "No motion data in " + shown(other) + " (Unsupported file format): its frames are not stabilized.");
}

TEST_F(ClipsWithoutMotion, ProjectsSayWhichFileIsMissingOrHoldsNoMotion) {
    const std::string project = path("shot.vantorix");
    const std::string plain = file("plain.mp4", plain_video());
    const std::string not_telemetry = file("notes.csv", mt::Bytes{'h', 'i', '\n'});
    const std::string gone_video = path("gone.mp4"), gone_log = path("gone.bbl");
    const J samples = J::array({{{"timestamp_ms", 0.0}, {"gyro", {0.0, 0.0, 0.0}}, {"accl", {0.0, 0.0, 1.0}}},
                                {{"timestamp_ms", 1000.0}, {"gyro", {0.0, 0.0, 0.0}}, {"accl", {0.0, 0.0, 1.0}}}});
    struct Case {
        const char* what;
        J fragment;        // laid over the project's video_info
        std::string told;  // empty: nothing to tell
    };
    const std::string by = "that the project " + shown(project) + " names";
    const Case cases[] = {
        {"the video, the motion's file, is missing",
         {{"videofile", gone_video}, {"gyro_source", {{"filepath", gone_video}}}},
         "The video file " + shown(gone_video) + " " + by + " is missing: the clip has no motion data."},
        {"a side-car log is missing",
         {{"videofile", plain}, {"gyro_source", {{"filepath", gone_log}}}},
         "The motion file " + shown(gone_log) + " " + by + " is missing: the clip has no motion data."},
        {"the motion file holds no telemetry",
         {{"videofile", plain}, {"gyro_source", {{"filepath", not_telemetry}}}},
         "No motion data in " + shown(not_telemetry) + ", which the project " + shown(project) +
             " names (Unsupported file format): its frames are not stabilized."},
        {"a video and no motion at all",
         {{"videofile", plain}},
         "The project " + shown(project) + " holds no motion data and names no file that does: its frames are not stabilized."},
        // (the host brings the frames: a video moved away loses nothing here)
        {"motion in the project, its video and log gone",
         {{"videofile", gone_video}, {"gyro_source", {{"filepath", gone_log}, {"raw_imu", samples}}}},
         ""},
        {"a preset: settings only", {{"stabilization", {{"fov", 1.2}}}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J text = {{"video_info", {{"width", 1280}, {"height", 720}, {"fps", 25.0}, {"duration_ms", 1000.0}, {"num_frames", 25}}}};
        if (c.fragment.contains("stabilization")) text = J::object();  // a preset has no clip of its own
        for (const auto& [k, v] : c.fragment.items()) text[k] = v;
        Stabilizer s;
        log::CaptureSink sink;
        bool no_video = false;
        auto loaded = load_gyro_data(s, json::to_string(text), filesystem::path_to_url(project), nullptr, no_video);
        ASSERT_TRUE(loaded) << loaded.error().debug();
        if (c.told.empty()) {
            EXPECT_TRUE(sink.filter(log::Level::Warn).empty()) << sink.filter(log::Level::Warn)[0].message;
            EXPECT_TRUE(s.load_notices().empty());
        } else {
            expect_told(sink, s, c.told);
        }
    }
}

}  // namespace
}  // namespace vantorix::core
