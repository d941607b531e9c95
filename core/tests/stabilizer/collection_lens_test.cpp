// A lens of the compiled-in collection chosen by its key, its text or its path inside the
// collection, on any clip; the copy for the video's frame; and a camera video whose identifier no
// profile of the collection carries: the clip loads and keeps the lens it had.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/testing/fixtures.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vantorix::core {
namespace {

const std::string kClip = platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");
constexpr std::string_view kZoom = "lensdb:Canon/Canon EF 17-40mm f/4L USM/crop 1";

std::string collection_text(const std::string& path) {
    for (const auto& folder : embedded_lens_profiles().root)
        for (const auto& e : folder.children)
            if (e.path == path) return std::string(e.bytes());
    return {};
}

// The collection loaded into the Stabilizer `s`, whose database the other Stabilizers share.
class CollectionLens : public ::testing::Test {
protected:
    void SetUp() override {
        s.lens_db().write()->load_all();
        VX_REQUIRE_ORACLE(s.lens_db().read()->find(kZoom) != nullptr,
                          "the lens database built in (liblensfun-data-v1, liblensfun-dev)");
    }
    Stabilizer s;
};

TEST_F(CollectionLens, LoadsByItsKeyAndAClipOfAnotherCameraKeepsIt) {
    // The engine takes a converted profile as a calibration (it names its calibrating source),
    // by its key and as the JSON text a user would load from a file.
    const std::string path = s.lens_db().read()->find(kZoom)->path_to_file;
    const std::string text = collection_text(path);
    ASSERT_FALSE(text.empty()) << path;
    ASSERT_TRUE(s.load_lens_profile(text));
    ASSERT_TRUE(s.load_lens_profile(kZoom));
    {
        const auto lens = s.lens().read();
        EXPECT_EQ(lens->identifier, kZoom);
        EXPECT_EQ(lens->distortion_model, "ptlens");
        EXPECT_GE(lens->parsed_interpolations.size(), 3u);
    }

    std::optional<VideoMetadata> md;
    ASSERT_TRUE(s.load_video_file(filesystem::path_to_url(kClip), md));
    std::string key;
    {
        const auto camera = s.camera_id().read();
        ASSERT_TRUE(camera->has_value());
        key = (*camera)->identifier;
    }
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(s.lens_db().read()->find(key), nullptr) << key;
    // No profile for this camera: the lens chosen before stays.
    EXPECT_EQ(s.lens().read()->identifier, kZoom);
    EXPECT_EQ(md->width, 848u);

    // Without one chosen before, the log says that the lens is guessed.
    Stabilizer fresh;
    fresh.set_lens_db(s.lens_db_handle());
    log::CaptureSink logs;
    ASSERT_TRUE(fresh.load_video_file(filesystem::path_to_url(kClip), md));
    EXPECT_TRUE(logs.contains("No lens profile serves the clip (camera " + key + "); the lens is guessed"));
}

// A clip that names no camera (a plain video, a side-car log) still gets the lens its key names:
// the key loads the collection itself.
TEST(CollectionLensAlone, AKeyIsHonouredWithoutACamera) {
    Stabilizer s;
    ASSERT_FALSE(s.lens_db().read()->loaded);
    s.params().write()->video_size = {1920, 1080};
    const auto r = s.load_lens_profile(kZoom);
    VX_REQUIRE_ORACLE(r || !s.lens_db().read()->find(kZoom), "the lens database built in (liblensfun-data-v1, liblensfun-dev)");
    ASSERT_TRUE(r) << r.error().debug();
    const auto lens = s.lens().read();
    EXPECT_EQ(lens->identifier, std::string(kZoom) + "/16:9");
    EXPECT_GE(lens->parsed_interpolations.size(), 3u);
    EXPECT_TRUE(s.load_notices().empty());
}

// A zoom comes whole (its positions) however it is named: by its key, by its path inside the
// collection (whole trailing parts of it), by its file's text. A text whose calibration differs
// is that profile alone.
TEST_F(CollectionLens, AZoomComesWholeByKeyPathOrText) {
    const std::string path = s.lens_db().read()->find(kZoom)->path_to_file;
    const std::size_t positions = s.lens_db().read()->find(kZoom)->parsed_interpolations.size();
    ASSERT_GE(positions, 3u);
    const std::string text = collection_text(path);
    ASSERT_FALSE(text.empty()) << path;
    // The same file with its first coefficient changed.
    std::string edited = text;
    const std::string list = "\"distortion_coeffs\": [";
    const auto first = edited.find(list) + list.size();
    ASSERT_NE(first, std::string::npos + list.size());
    edited.replace(first, edited.find_first_of(",]", first) - first, "0.0125");

    struct Case {
        const char* what;
        std::string named;
        std::size_t want;
    };
    const Case cases[] = {
        {"key", std::string(kZoom), positions},
        {"path", path, positions},
        {"file name", path.substr(path.find('/') + 1), positions},
        {"text", text, positions},
        {"edited text", edited, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stabilizer t;
        t.set_lens_db(s.lens_db_handle());
        t.params().write()->video_size = {6000, 4000};
        ASSERT_TRUE(t.load_lens_profile(c.named));
        const auto lens = t.lens().read();
        EXPECT_EQ(lens->identifier, kZoom);
        EXPECT_EQ(lens->parsed_interpolations.size(), c.want);
        // The collection's profile is recalibrated for the video's frame; the edited one is not
        // the collection's.
        EXPECT_EQ(lens->calib_dimension.w, c.want ? 6000u : 4608u);
    }
    // A name that is only a part of a file's name names nothing.
    Stabilizer t;
    t.set_lens_db(s.lens_db_handle());
    EXPECT_FALSE(t.load_lens_profile(path.substr(path.size() - 12)));
}

// The copy of the video's aspect serves the frame sizes cameras record, a few tenths of a
// percent off it; an Info line says which profile and copy serve the clip.
TEST_F(CollectionLens, TheCopyForTheFrameCamerasRecord) {
    struct Case {
        std::uint64_t w, h;
        const char* copy;  // suffix of the identifier
    };
    for (const Case c : {Case{848, 480, "/16:9"}, Case{1920, 1088, "/16:9"}, Case{1920, 1080, "/16:9"},
                         Case{4096, 2160, "/17:9"}, Case{6000, 4000, ""}, Case{1440, 1080, ""}, Case{1080, 1920, "/16:9"}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Stabilizer t;
        t.set_lens_db(s.lens_db_handle());
        t.params().write()->video_size = {c.w, c.h};
        log::CaptureSink logs;
        ASSERT_TRUE(t.load_lens_profile(kZoom));
        const LensProfile lens = *t.lens().read();
        EXPECT_EQ(lens.identifier, std::string(kZoom) + c.copy);
        // Square pixels on a frame of the copy's aspect; the engine's own stretch on one a little off.
        const double fx = lens.fisheye_params.camera_matrix[0][0], fy = lens.fisheye_params.camera_matrix[1][1];
        if (c.w * 9 == c.h * 16 || c.w * 2160 == c.h * 4096 || c.w * 2 == c.h * 3 || c.h * 9 == c.w * 16)
            EXPECT_EQ(fx, fy);
        else
            EXPECT_NEAR(fy / fx, 1.0, 0.01);
        EXPECT_TRUE(logs.contains(fmt::format("serves the {}x{} video", c.w, c.h)));
    }
}

// A key that names no profile, a text that does not parse, a file that is not there: each is a
// Warning and a notice for the Status hint, and the lens in place stays.
TEST_F(CollectionLens, AProfileThatFailsIsAWarningAndANotice) {
    for (const std::string named : {std::string("lensdb:Nobody/No lens/crop 1"), std::string("{\"name\": 3"),
                                    platform::testing::system_absolute_path("/no/such/lens.json")}) {
        SCOPED_TRACE(named);
        Stabilizer t;
        t.set_lens_db(s.lens_db_handle());
        t.lens().write()->name = "in place";
        log::CaptureSink logs;
        EXPECT_FALSE(t.load_lens_profile(named));
        const auto notices = t.load_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices[0].starts_with("The lens profile ") && notices[0].ends_with(": the clip keeps the lens it had."))
            << notices[0];
        EXPECT_EQ(logs.filter(log::Level::Warn).size(), 1u);
        EXPECT_EQ(t.lens().read()->name, "in place");
    }
}

}  // namespace
}  // namespace vantorix::core
